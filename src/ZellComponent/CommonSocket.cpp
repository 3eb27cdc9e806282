/*
 * Manages one IPv4 descriptor with two flags that say whether it is open and bound. The public
 * bind calls meet in BindTo, which opens the socket on demand, and the option helpers go through
 * SetOption and GetOption. Options do not open anything, so Open or a bind has to come first.
 * Failing to create a descriptor throws, while a refused bind or option returns -1.
 */
#include "ZellComponent/CommonSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/time.h>
#include <unistd.h>

#include "ZellComponent/Address.h"
#include "ZellComponent/SocketException.h"

namespace ZellComponent {
namespace {

// Parts below a millisecond are dropped: 1 s and 500900 us give 1500.
int MsFromTimeval(const timeval& tv) {
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

}  // namespace

CommonSocket::CommonSocket(int socketType)
    : m_socketId(-1), m_socketType(socketType), m_opened(false), m_binded(false) {}

CommonSocket::~CommonSocket() = default;

void CommonSocket::Open() {
  if (m_opened) return;
  const int fd = ::socket(AF_INET, m_socketType, 0);
  if (fd == -1) throw SocketException("[open] Cannot create socket");
  m_socketId = fd;
  m_opened = true;
}

void CommonSocket::Close() {
  if (m_opened) {
    ::shutdown(m_socketId, SHUT_RDWR);
    ::close(m_socketId);
  }
  // Only this object's flags are cleared. Copies keep their own flags and the old descriptor
  // number, so one owner should do the closing.
  m_opened = false;
  m_binded = false;
}

int CommonSocket::BindTo(const std::string& ip, unsigned int port) {
  if (!m_opened) Open();
  const Address addr(ip, port);  // may throw for a bad text
  // A refused bind leaves the descriptor open and m_binded false, so the caller can try another
  // port or must still call Close.
  if (::bind(m_socketId, addr.SockAddr(), Address::SockAddrLen()) != 0) return -1;
  m_binded = true;
  return 0;
}

int CommonSocket::BindOnPort(unsigned int port) {
  // A second bind is refused here before any system call; the overloads taking an address leave
  // that decision to bind itself.
  if (m_binded) return -1;
  return BindTo("0.0.0.0", port);
}

int CommonSocket::BindOnIpAndPort(const std::string& ip, unsigned int port) {
  return BindTo(ip, port);
}

int CommonSocket::BindOnIpAndPort(unsigned int ip, unsigned int port) {
  return BindTo(IpToText(ip), port);
}

int CommonSocket::SetOption(int level, int option, const void* value, socklen_t length) {
  return ::setsockopt(m_socketId, level, option, value, length) == 0 ? 0 : -1;
}

int CommonSocket::GetOption(int level, int option, void* value, socklen_t* length) {
  return ::getsockopt(m_socketId, level, option, value, length) == 0 ? 0 : -1;
}

int CommonSocket::SetBroadcast(bool on) {
  const int v = on ? 1 : 0;
  return SetOption(SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
}

int CommonSocket::SetBuffsize(int sendSize, int receiveSize) {
  // Sizes below 1 leave that buffer alone. Linux doubles the value it is given, so a request for
  // 65536 reads back as 131072 unless the system limit caps it.
  if (sendSize >= 1 && SetOption(SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof sendSize) != 0)
    return -1;
  if (receiveSize >= 1 &&
      SetOption(SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof receiveSize) != 0)
    return -1;
  return 0;
}

int CommonSocket::GetBuffsize(int* sendSize, int* receiveSize) {
  socklen_t len = sizeof(int);
  if (GetOption(SOL_SOCKET, SO_SNDBUF, sendSize, &len) != 0) return -1;
  // getsockopt writes the length it used back into len, so it is set again before the second call.
  len = sizeof(int);
  return GetOption(SOL_SOCKET, SO_RCVBUF, receiveSize, &len);
}

int CommonSocket::SetDontfragment(bool) { return 0; }

int CommonSocket::SetNonblock(bool on) {
  const int flags = ::fcntl(m_socketId, F_GETFL, 0);
  if (flags == -1) return -1;
  // The other status flags are read first and kept. They belong to the open socket and not to this
  // object, so copies sharing the descriptor change mode as well.
  const int next = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(m_socketId, F_SETFL, next) == -1 ? -1 : 0;
}

int CommonSocket::SetTtl(int ttl) { return SetOption(IPPROTO_IP, IP_TTL, &ttl, sizeof ttl); }

int CommonSocket::GetTtl(int& ttl) {
  socklen_t len = sizeof ttl;
  return GetOption(IPPROTO_IP, IP_TTL, &ttl, &len);
}

int CommonSocket::SetMulticastTtl(int ttl) {
  return SetOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

int CommonSocket::SetTos(int tos) { return SetOption(IPPROTO_IP, IP_TOS, &tos, sizeof tos); }

int CommonSocket::GetTos(int& tos) {
  socklen_t len = sizeof tos;
  return GetOption(IPPROTO_IP, IP_TOS, &tos, &len);
}

int CommonSocket::SetTimeout(int sendMs, int receiveMs) {
  int r = 0;
  if (sendMs >= 0) {
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. Zero
    // passes the test above and means no time limit to the kernel.
    const timeval tv{sendMs / 1000, (sendMs % 1000) * 1000};
    r = SetOption(SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (receiveMs >= 0) {
    const timeval tv{receiveMs / 1000, (receiveMs % 1000) * 1000};
    r = SetOption(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  return r;
}

int CommonSocket::GetTimeout(int* sendMs, int* receiveMs) {
  int r = 0;
  if (sendMs) {
    timeval tv{};
    socklen_t len = sizeof tv;
    r = GetOption(SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    if (r == 0) *sendMs = MsFromTimeval(tv);
  }
  if (receiveMs) {
    timeval tv{};
    socklen_t len = sizeof tv;
    r = GetOption(SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    if (r == 0) *receiveMs = MsFromTimeval(tv);
  }
  return r;
}

}  // namespace ZellComponent
