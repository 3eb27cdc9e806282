// A veth pair inside the test's private network namespace (the names start
// with "tveth", which the namespace check allows).
//
// By default both ends stay here: two more host interfaces, tveth0 at
// 10.77.0.1/24 and tveth1 at 10.77.0.2/24. With FarEnd::Apart the far end
// tveth1 (10.77.0.2/24) moves into a network namespace of its own, so what
// runs there (a simulated camera) is reached only across the link and hears
// only the broadcasts sent out of tveth0, as on a real network. Both ends
// then carry a broadcast address.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace tavo_test {

inline bool RunCommand(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

class VethPair {
 public:
  enum class FarEnd { Here, Apart };

  explicit VethPair(FarEnd farEnd = FarEnd::Here) {
    if (farEnd == FarEnd::Here) {
      ok_ = RunCommand("ip link add tveth0 type veth peer name tveth1") &&
            RunCommand("ip addr add 10.77.0.1/24 dev tveth0") &&
            RunCommand("ip addr add 10.77.0.2/24 dev tveth1") &&
            RunCommand("ip link set tveth0 up") && RunCommand("ip link set tveth1 up");
      return;
    }
    // unshare on a thread of its own: only that thread changes namespace,
    // and the descriptor keeps the namespace alive after it ends.
    std::thread([this] {
      if (::unshare(CLONE_NEWNET) == 0)
        farNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    ok_ = farNs_ >= 0 &&
          RunCommand("ip link add tveth0 type veth peer name tveth1 netns " + FarNsPath()) &&
          RunCommand("ip addr add 10.77.0.1/24 brd + dev tveth0") &&
          RunCommand("ip link set tveth0 up") &&
          FarEndCommand(
              "ip link set lo up && ip addr add 10.77.0.2/24 brd + dev tveth1 && "
              "ip link set tveth1 up");
  }
  ~VethPair() {
    RunCommand("ip link del tveth0 2>/dev/null");  // takes its peer along
    if (farNs_ >= 0) ::close(farNs_);
  }
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool Ok() const { return ok_; }

  // Runs `fn` on a thread inside the far end's namespace and waits for it.
  // Sockets and threads it makes stay in that namespace. False when the far
  // end is not apart or the namespace cannot be entered.
  bool RunOnFarEnd(const std::function<void()>& fn) const {
    if (farNs_ < 0) return false;
    bool entered = false;
    std::thread([&] {
      entered = ::setns(farNs_, CLONE_NEWNET) == 0;
      if (entered) fn();
    }).join();
    return entered;
  }

  // A shell command run inside the far end's namespace.
  bool FarEndCommand(const std::string& cmd) const {
    bool ok = false;
    return RunOnFarEnd([&] { ok = RunCommand(cmd); }) && ok;
  }

 private:
  std::string FarNsPath() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(farNs_);
  }

  bool ok_ = false;
  int farNs_ = -1;
};

}  // namespace tavo_test
