// Shared main of the test binaries. Binaries built with TAVO_TEST_NETNS enter a
// private network namespace before any thread starts; binaries built with
// TAVO_TEST_UMOCKDEV re-run themselves under umockdev-wrapper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NetNamespace.h"

namespace {

[[maybe_unused]] bool UnderUmockdev() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "umockdev-preload");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TAVO_TEST_UMOCKDEV
  if (!UnderUmockdev()) {
    std::vector<char*> args;
    args.push_back(const_cast<char*>("umockdev-wrapper"));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("umockdev-wrapper", args.data());
    std::fprintf(stderr, "cannot run umockdev-wrapper: install umockdev\n");
    return 1;
  }
#endif
#ifdef TAVO_TEST_NETNS
  std::string why;
  if (!tavo_test::EnterPrivateNetNamespace(&why)) {
    std::fprintf(stderr, "refusing to run outside a private network namespace: %s\n", why.c_str());
    return 1;
  }
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
