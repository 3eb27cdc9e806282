// Private network namespace for tests that open sockets: only `lo` (and veths
// the test makes) exist, so nothing of ours reaches a real network.
#pragma once

#include <string>

namespace tavo_test {

// Host address of the tests and the first simulated camera.
constexpr const char* kHostIp = "127.0.0.2";
constexpr const char* kCameraIp = "127.0.0.3";

// Enters a new network namespace (as root: CLONE_NEWNET, else with a user
// namespace), brings lo up and adds 127.0.0.2-127.0.0.9/8. Must run before
// any thread starts. Returns false with a reason when it cannot.
bool EnterPrivateNetNamespace(std::string* why);

// Adds one more IPv4 address to lo (as an alias). Returns false on failure.
bool AddLoopbackAddress(const char* ip);

// True when the current namespace holds no interface but lo and veths.
bool OnlyPrivateInterfaces(std::string* offending);

}  // namespace tavo_test
