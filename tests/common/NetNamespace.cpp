/*
 * Moves the calling process into a fresh network namespace and sets up its loopback with ioctls on
 * short-lived UDP sockets. EnterPrivateNetNamespace unshares, raises lo, adds the test addresses
 * through AddLoopbackAddress and lets OnlyPrivateInterfaces give the final verdict. A failed step
 * leaves its reason in the caller's string and undoes nothing, so the process may already have
 * changed namespace.
 */
#include "NetNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavo_test {
namespace {

// Opens without O_CREAT because the targets are existing /proc files. The text goes out in a
// single write, as the kernel accepts an id map only once.
bool WriteFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool SetAddress(int fd, const char* name, const char* ip, const char* mask) {
  struct ifreq ifr {};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  if (inet_pton(AF_INET, ip, &sin->sin_addr) != 1) return false;
  if (::ioctl(fd, SIOCSIFADDR, &ifr) != 0) return false;
  // The address and the netmask share a union in ifreq, so the same storage is cleared and
  // refilled, and `sin` stays valid for both.
  std::memset(&ifr.ifr_addr, 0, sizeof ifr.ifr_addr);
  sin->sin_family = AF_INET;
  inet_pton(AF_INET, mask, &sin->sin_addr);
  return ::ioctl(fd, SIOCSIFNETMASK, &ifr) == 0;
}

// Gives each alias its own label: the first call makes lo:1, the next lo:2. A failed call still
// uses up its number.
std::atomic<int> g_aliasCount{0};

}  // namespace

bool AddLoopbackAddress(const char* ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  char name[IFNAMSIZ];
  std::snprintf(name, sizeof name, "lo:%d", ++g_aliasCount);
  const bool ok = SetAddress(fd, name, ip, "255.0.0.0");
  ::close(fd);
  return ok;
}

bool EnterPrivateNetNamespace(std::string* why) {
  // The ids are read before unshare, because in a new user namespace without maps they would read
  // as the overflow id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) {
      *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return false;
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      *why = std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + std::strerror(errno);
      return false;
    }
    // Without privileges the kernel refuses a gid_map until setgroups is denied, so this comes
    // first.
    WriteFile("/proc/self/setgroups", "deny");
    // With uid 1000 the line is "0 1000 1": one id, root inside and 1000 outside.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      *why = "cannot write the user namespace maps";
      return false;
    }
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    *why = "socket() failed";
    return false;
  }
  struct ifreq ifr {};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  if (!ok) {
    *why = "cannot bring lo up";
    return false;
  }
  for (int host = 2; host <= 9 && ok; ++host) {
    const std::string ip = "127.0.0." + std::to_string(host);
    ok = AddLoopbackAddress(ip.c_str());
  }
  if (!ok) {
    *why = "cannot add the test addresses to lo";
    return false;
  }
  return OnlyPrivateInterfaces(why);
}

bool OnlyPrivateInterfaces(std::string* offending) {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    *offending = "getifaddrs failed";
    return false;
  }
  bool ok = true;
  for (auto* p = list; p; p = p->ifa_next) {
    const std::string name = p->ifa_name ? p->ifa_name : "";
    // rfind from position 0 tests the prefix, so "lo:3" passes and "eth0" does not.
    if (name == "lo" || name.rfind("lo:", 0) == 0 || name.rfind("tveth", 0) == 0) continue;
    *offending = "interface " + name + " present";
    ok = false;
    break;
  }
  ::freeifaddrs(list);
  return ok;
}

}  // namespace tavo_test
