/*
 * Sends and receives single datagrams, with or without a time limit. The send overloads end in the
 * one taking text, port and bytes, which opens the socket on demand. Receiving needs an earlier
 * bind; the timed forms share TimedReceive, and the forms returning a Datagram wrap the buffer
 * forms through ToDatagram. Where length is passed by reference it is the buffer size going in and
 * the received size coming out.
 */
#include "ZellComponent/UDP.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "ZellComponent/SocketException.h"
#include "ZellComponent/SocketWait.h"

namespace ZellComponent {
namespace {

static_assert(kMaxDataLength == 65536, "the refusal texts name 65536");

// One recvfrom that never blocks; -1 with errno on failure.
long RecvFromNow(int fd, Address& from, char* buffer, unsigned int length, int flags) {
  // Blocking depends on the flags: Receive passes 0 and waits on a blocking socket, while
  // TimedReceive passes MSG_DONTWAIT.
  for (;;) {
    // recvfrom overwrites len, so it is set again for each attempt.
    socklen_t len = Address::SockAddrLen();
    const long n = ::recvfrom(fd, buffer, length, flags, from.SockAddr(), &len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

UDP::UDP() : CommonSocket(SOCK_DGRAM) {}

UDP::UDP(const UDP& other) = default;

UDP::~UDP() = default;

long UDP::Send(const std::string& ip, unsigned int port, const char* data, unsigned long length) {
  // Sending makes the kernel choose a local port but leaves m_binded false, so a socket that has
  // only sent is still refused by the receive calls.
  if (!m_opened) Open();
  // This is the component's own limit. An IPv4 UDP datagram holds at most 65507 bytes, so 65508 to
  // 65536 pass here and fail in sendto.
  if (length > kMaxDataLength)
    throw SocketException("[send] with [ip=" + ip + "] [port=" + std::to_string(port) +
                          "] [len=" + std::to_string(length) + detail::LenTail());
  const Address to(ip, port);
  for (;;) {
    const long n = ::sendto(m_socketId, data, length, MSG_NOSIGNAL, to.SockAddr(),
                            Address::SockAddrLen());
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    throw SocketException("[send] with [ip=" + ip + "] [port=" + std::to_string(port) +
                          "] [data=" + detail::TextOf(data, length) +
                          "] [len=" + std::to_string(length) + "] Cannot send");
  }
}

long UDP::Send(const Address& to, const char* data, unsigned long length) {
  return Send(to.GetAddressIp(), to.GetAddressPort(), data, length);
}

long UDP::Send(const std::string& ip, unsigned int port, const std::string& payload) {
  // The closing zero is sent too: "abc" goes out as 4 bytes.
  return Send(ip, port, payload.c_str(), payload.size() + 1);
}

long UDP::Send(const Address& to, const std::string& payload) {
  return Send(to.GetAddressIp(), to.GetAddressPort(), payload.c_str(), payload.size() + 1);
}

int UDP::Receive(Address& from, char* buffer, unsigned int& length) {
  if (!m_opened) Open();
  if (!m_binded) throw SocketException("[receive] Make the socket listening before receiving");
  if (length > kMaxDataLength)
    throw SocketException("[receive] with [buffer=" + detail::TextOf(buffer, length) +
                          "] [len=" + std::to_string(length) + detail::LengthTail());
  // A datagram larger than the buffer is cut and the remainder lost: 1500 bytes into a buffer of
  // 576 give 576.
  const long n = RecvFromNow(m_socketId, from, buffer, length, 0);
  if (n < 0) throw SocketException("[receive] Cannot receive");
  length = static_cast<unsigned int>(n);
  return static_cast<int>(n);
}

int UDP::Receive(Address& from, char* buffer, unsigned int length, unsigned int& count) {
  // The by-value length is a local copy that the inner call overwrites with the received size,
  // leaving the caller's variable alone.
  const int n = Receive(from, buffer, length);
  count = length;
  return n;
}

Datagram UDP::ToDatagram(int count, const Address& from, const char* buffer) {
  Datagram d;
  if (count > 0) {
    d.address = from;
    d.received_bytes = count;
    d.received_len = static_cast<unsigned int>(count);
    // The text stops at the first zero while the counts keep the full size. A string payload "abc"
    // arrives as 4 received bytes with data "abc".
    d.data = detail::TextOf(buffer, static_cast<unsigned long>(count));
  }
  return d;
}

Datagram UDP::Receive() {
  // Sized to the largest accepted length, so the length check passes and no datagram is cut.
  std::vector<char> buffer(kMaxDataLength);
  Address from;
  unsigned int length = static_cast<unsigned int>(buffer.size());
  const int n = Receive(from, buffer.data(), length);
  return ToDatagram(n, from, buffer.data());
}

int UDP::TimedReceive(unsigned int ms, Address& from, char* buffer, unsigned int& length) {
  if (length > kMaxDataLength)
    throw SocketException("[receive_timeout] with [buffer=" + detail::TextOf(buffer, length) +
                          "] [len=" + std::to_string(length) + detail::LengthTail());
  using clock = std::chrono::steady_clock;
  // One deadline covers all rounds, so repeated false wake-ups cannot extend the wait beyond ms.
  const auto deadline = clock::now() + std::chrono::milliseconds(ms);
  unsigned int left = ms;
  for (;;) {
    pollfd p{m_socketId, POLLIN, 0};
    const int r = detail::PollFor(&p, 1, left);
    if (r < 0 || (p.revents & POLLNVAL))
      throw SocketException("[receive_timeout] select() return SOCKET_ERROR");
    if (r == 0) return 0;
    // Received into a local, so the caller's from stays unchanged on a time-out or error.
    Address sender;
    const long n = RecvFromNow(m_socketId, sender, buffer, length, MSG_DONTWAIT);
    if (n >= 0) {
      from = sender;
      length = static_cast<unsigned int>(n);
      return static_cast<int>(n);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      throw SocketException("[receive_timeout] Cannot receive");
    // Readiness without a datagram (a checksum failure): wait out the rest.
    const auto now = clock::now();
    if (now >= deadline) return 0;
    left = static_cast<unsigned int>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
  }
}

int UDP::ReceiveTimeout(unsigned int ms, Address& from, char* buffer, unsigned int& length) {
  // A closed socket is reported as such here; the overload with count opens it first and then
  // reports the missing bind.
  if (!m_opened) throw SocketException("[receive_timeout] Not open");
  if (!m_binded)
    throw SocketException("[receive_timeout] Make the socket listening before receiving");
  return TimedReceive(ms, from, buffer, length);
}

int UDP::ReceiveTimeout(unsigned int ms, Address& from, char* buffer, unsigned int length,
                        unsigned int& count) {
  if (!m_opened) Open();
  if (!m_binded)
    throw SocketException("[receive_timeout] Make the socket listening before receiving");
  const int n = TimedReceive(ms, from, buffer, length);
  // A time-out or an empty datagram leaves count untouched, so callers set it beforehand or rely
  // on the return value.
  if (n > 0) count = length;
  return n;
}

Datagram UDP::ReceiveTimeout(unsigned int ms) {
  std::vector<char> buffer(kMaxDataLength);
  Address from;
  unsigned int count = 0;
  const int n = ReceiveTimeout(ms, from, buffer.data(),
                               static_cast<unsigned int>(buffer.size()), count);
  return ToDatagram(n, from, buffer.data());
}

Address UDP::GetLocalAddress() {
  Address local;
  socklen_t len = Address::SockAddrLen();
  // After a bind to port 0 this is how to learn the port the kernel chose; a socket bound to all
  // interfaces still reports 0.0.0.0.
  if (::getsockname(m_socketId, local.SockAddr(), &len) != 0)
    throw SocketException("[get_address] getsockname() error");
  return local;
}

unsigned int UDP::GetAddressPort() { return GetLocalAddress().GetAddressPort(); }

std::string UDP::GetAddressIp() { return GetLocalAddress().GetAddressIp(); }

int UDP::SetReuseaddr(bool on) {
  const int v = on ? 1 : 0;
  // Takes effect only for a later bind, and needs an open descriptor, so call Open first.
  return SetOption(SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
}

}  // namespace ZellComponent
