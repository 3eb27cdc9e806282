/*
 * Keeps a list of bound sockets and waits on all of them with one poll, then reads one datagram
 * from the first that is ready. Append fills the list, ReceiveTimeout builds the poll set from it
 * on each call, and Clear only forgets the copies.
 */
#include "ZellComponent/AsyncCtrl.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "ZellComponent/SocketException.h"
#include "ZellComponent/SocketWait.h"
#include "ZellComponent/UDP.h"

namespace ZellComponent {

void AsyncCtrl::Append(CommonSocket& socket) {
  if (!socket.IsOpened()) throw SocketException("[receive_timeout] Not open");
  if (!socket.IsBinded())
    throw SocketException("[receive_timeout] Make the socket listening before receiving");
  // The copy is a plain CommonSocket holding the descriptor number and flags of this moment. A
  // later Close on the caller's socket does not reach it, so call Clear before closing the
  // sockets.
  m_sockets.push_back(socket);
}

void AsyncCtrl::Clear() { m_sockets.clear(); }

int AsyncCtrl::ReceiveTimeout(unsigned int ms, Address& from, char* buffer,
                              unsigned int& length, int* which) {
  if (length > kMaxDataLength)
    throw SocketException("[receive_timeout] with [buffer=" + detail::TextOf(buffer, length) +
                          "] [len=" + std::to_string(length) + detail::LengthTail());
  std::vector<pollfd> fds;
  fds.reserve(m_sockets.size());
  // With an empty list the poll set is empty too, and the call just sleeps for ms and returns 0.
  for (const auto& s : m_sockets) fds.push_back(pollfd{s.GetSocketId(), POLLIN, 0});

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms);
  unsigned int left = ms;
  for (;;) {
    for (auto& p : fds) p.revents = 0;
    const int r = detail::PollFor(fds.data(), fds.size(), left);
    if (r < 0) throw SocketException("[receive_timeout] select() return SOCKET_ERROR");
    if (r == 0) return 0;
    for (const auto& p : fds) {
      if (p.revents & POLLNVAL)
        throw SocketException("[receive_timeout] select() return SOCKET_ERROR");
      if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) continue;
      Address sender;
      socklen_t alen = Address::SockAddrLen();
      long n;
      do {
        // MSG_DONTWAIT keeps a descriptor whose datagram has vanished since poll from blocking the
        // wait on the others.
        n = ::recvfrom(p.fd, buffer, length, MSG_DONTWAIT, sender.SockAddr(), &alen);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;  // readiness went away
        throw SocketException("[receive_timeout] Cannot receive");
      }
      // The outputs are written only once a datagram has arrived. An empty datagram also returns
      // 0, but unlike a time-out it sets length to 0 and fills which.
      from = sender;
      length = static_cast<unsigned int>(n);
      if (which) *which = p.fd;
      return static_cast<int>(n);
    }
    const auto now = clock::now();
    if (now >= deadline) return 0;
    // Rounding up keeps a rest of 0.4 ms as a wait of 1 ms, where truncation would give 0 and
    // spin.
    left = static_cast<unsigned int>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
  }
}

}  // namespace ZellComponent
