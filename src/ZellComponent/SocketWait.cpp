/*
 * Supplies the poll wait and the message pieces shared by the socket classes. PollFor measures
 * against a steady clock, so changes to the system time do not stretch or shorten a wait.
 */
#include "ZellComponent/SocketWait.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace ZellComponent {
namespace detail {

int PollFor(pollfd* fds, nfds_t n, unsigned int ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms);
  long long left = ms;
  for (;;) {
    // poll takes an int and treats a negative one as no limit, so longer waits are cut up:
    // 3000000000 ms runs as 2147483647 and then about 852516353.
    const int slice = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    const int r = ::poll(fds, n, slice);
    if (r > 0) return r;
    if (r < 0 && errno != EINTR) return -1;
    const auto now = clock::now();
    if (now >= deadline) return 0;
    left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // A slice shorter than the whole wait ended (INT_MAX cap or EINTR): go on.
  }
}

std::string LenTail() { return "] Data length higher then max buffer len (65536)"; }

std::string LengthTail() { return "] Data length higher then max buffer length (65536)"; }

std::string TextOf(const char* data, unsigned long len) {
  if (!data) return std::string();
  // The search stops at len, so the data needs no closing zero; the bytes "AB", 0, "C" with len 4
  // give "AB".
  const void* zero = std::memchr(data, 0, len);
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : len;
  return std::string(data, n);
}

}  // namespace detail
}  // namespace ZellComponent
