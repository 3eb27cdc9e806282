// A fresh directory a test runs the process in: the library writes its
// parameter groups into the directory the process runs in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavo_e2e {

struct WorkDir {
  std::string dir, oldDir;

  // Makes the directory from `tmpl` ("/tmp/name_XXXXXX") and moves into it.
  void Enter(std::string tmpl) {
    ASSERT_NE(::mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
  }
  // Back where the process ran before; the directory goes.
  void Leave() {
    EXPECT_EQ(::chdir(oldDir.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

}  // namespace tavo_e2e
