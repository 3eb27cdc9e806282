/*
 * Runs stream connections on top of CommonSocket, both as listener and as connecting side. A
 * server calls ListenOnPort and then AcceptClient; a client calls ConnectTo; after that either end
 * uses the send and receive calls, which first pass CheckUsable. Accepted peers can be recorded in
 * m_clients, which the mutex guards while accepting, listening and counting, and Close releases
 * the recorded descriptors with the listener's own.
 */
#include "ZellComponent/TCP.h"

#include <poll.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "ZellComponent/SocketException.h"
#include "ZellComponent/SocketWait.h"
#include "ZellComponent/UDP.h"

namespace ZellComponent {

TCP::TCP() : CommonSocket(SOCK_STREAM), m_address(), m_addressKnown(false) {}

TCP::TCP(const TCP& other)
    : CommonSocket(other), m_address(other.m_address), m_addressKnown(other.m_addressKnown) {
  m_clients = other.m_clients;
}

TCP& TCP::operator=(const TCP& other) {
  if (this == &other) return *this;
  CommonSocket::operator=(other);
  m_address = other.m_address;
  m_addressKnown = other.m_addressKnown;
  m_clients = other.m_clients;
  return *this;
}

TCP::~TCP() = default;

void TCP::ListenOnPort(unsigned int port, unsigned int listeners) {
  if (m_binded) {
    // The bound port reads back as 16 bits, so the request is reduced the same way before
    // comparing.
    if (GetAddressPort() != (port & 0xFFFFu))
      throw SocketException("[listen_on_port] Socket listen to a port different from binded");
  } else {
    BindOnPort(port);  // a refused bind shows in listen below
  }
  if (::listen(m_socketId, static_cast<int>(listeners)) != 0)
    throw SocketException("[listen_on_port] with [port=" + std::to_string(port) +
                          "] [listeners=" + std::to_string(listeners) + "] Cannot listen");
  std::lock_guard<std::mutex> lock(m_clientMutex);
  m_clients.clear();
  // Room for the full list is taken now, so accepting up to kMaxClients entries does not
  // reallocate.
  m_clients.reserve(kMaxClients);
}

void TCP::ConnectTo(const Address& address) {
  if (!m_opened) Open();
  int r;
  do {
    r = ::connect(m_socketId, address.SockAddr(), Address::SockAddrLen());
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    std::string text = address.GetAddressIp() + ":" + std::to_string(address.GetAddressPort());
    throw SocketException("[connect_to] with [address=" + text +
                          "] Cannot connect to the specified address");
  }
  // The kernel picks a local address during connect, so the socket counts as bound; CheckUsable
  // would refuse every transfer without this.
  m_binded = true;
}

int TCP::AcceptInto(TCP& client) {
  Address peer;
  socklen_t len = Address::SockAddrLen();
  int fd;
  do {
    fd = ::accept(m_socketId, peer.SockAddr(), &len);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The fields of client are overwritten and a descriptor it already held is not closed, so pass a
  // fresh or closed object.
  client.m_socketId = fd;
  client.m_opened = true;
  client.m_binded = true;
  client.m_address = peer;
  client.m_addressKnown = true;
  return fd;
}

TCP TCP::AcceptClient() {
  TCP client;
  // This form does not enter the client in m_clients, so the caller has to close the returned
  // socket.
  if (AcceptInto(client) < 0) throw SocketException("[accept_client] Cannot accept");
  return client;
}

int TCP::AcceptClient(TCP& client) {
  {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    // A full list is refused before accept, which leaves the connection waiting in the system's
    // queue. The lock ends here because accept may block, and ClientCount must not wait for it.
    if (m_clients.size() >= kMaxClients) return -1;
  }
  const int fd = AcceptInto(client);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(m_clientMutex);
  m_clients.push_back(Client{fd, client.m_address});
  return fd;
}

void TCP::CheckUsable(const char* op, unsigned long length) {
  const std::string tag = std::string("[") + op + "]";
  // Checked before m_opened, so a fresh or closed socket reports "not binded". A length of exactly
  // 65536 passes and 65537 is refused.
  if (!m_binded) throw SocketException(tag + " Socket not binded");
  if (!m_opened) throw SocketException(tag + " Socket not opened");
  if (length > kMaxDataLength)
    throw SocketException(tag + " [len=" + std::to_string(length) + detail::LenTail());
}

long TCP::Send(const char* data, unsigned long length) {
  CheckUsable("send", length);
  long n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would by
    // default end the process. Fewer bytes than asked may be taken, so callers send the rest
    // themselves.
    n = ::send(m_socketId, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw SocketException("[send] Cannot send");
  return n;
}

long TCP::ReceiveNow(char* buffer, unsigned long length) {
  long n;
  do {
    n = ::recv(m_socketId, buffer, length, 0);
  } while (n < 0 && errno == EINTR);
  // The end of the stream gets its own code because ReceiveTimeout already uses 0 for a time-out.
  if (n == 0) return -2;
  if (n < 0) return errno == ECONNRESET ? -2 : -1;
  return n;
}

long TCP::Receive(char* buffer, unsigned long length) {
  CheckUsable("receive", length);
  return ReceiveNow(buffer, length);
}

long TCP::SendTimeout(unsigned int ms, const char* data, unsigned long length) {
  CheckUsable("send_timeout", length);
  pollfd p{m_socketId, POLLOUT, 0};
  const int r = detail::PollFor(&p, 1, ms);
  if (r < 0 || (p.revents & POLLNVAL))
    throw SocketException("[send_timeout] select() return SOCKET_ERROR");
  if (r == 0) return 0;
  // Reached when poll reports only an error or hang-up.
  if (!(p.revents & POLLOUT)) return -1;
  long n;
  do {
    // The time limit covers the wait for writability only; on a blocking socket this send can
    // still wait for buffer space.
    n = ::send(m_socketId, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw SocketException("[send_timeout] Cannot send");
  return n;
}

long TCP::ReceiveTimeout(unsigned int ms, char* buffer, unsigned long length) {
  CheckUsable("receive_timeout", length);
  pollfd p{m_socketId, POLLIN, 0};
  const int r = detail::PollFor(&p, 1, ms);
  if (r < 0 || (p.revents & POLLNVAL))
    throw SocketException("[receive_timeout] select() return SOCKET_ERROR");
  if (r == 0) return 0;
  // A closed or reset peer also makes the socket readable; recv tells which.
  if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return -1;
  return ReceiveNow(buffer, length);
}

int TCP::SetLingerOff() {
  const linger l{0, 0};
  return SetOption(SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int TCP::SetLingerOn(short seconds) {
  // With zero seconds, close drops unsent data and resets the connection; a positive value lets
  // close wait that long for delivery.
  const linger l{1, seconds};
  return SetOption(SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int TCP::SetReuseaddr(bool on) {
  // The option is consulted at bind time, so call Open, then this, then bind or listen.
  const int v = on ? 1 : 0;
  return SetOption(SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
}

void TCP::Close() {
  // Close is not virtual: called through a CommonSocket reference, the base version runs and the
  // listed clients stay open.
  if (m_opened) {
    ::shutdown(m_socketId, SHUT_RDWR);
    ::close(m_socketId);
    for (const auto& c : m_clients) {
      ::shutdown(c.descriptor, SHUT_RDWR);
      ::close(c.descriptor);
    }
    m_clients.clear();
  }
  m_opened = false;
  m_binded = false;
}

Address TCP::GetAddress() {
  // For an accepted socket this is the peer's address, stored by AcceptInto. Other sockets ask the
  // kernel for their local address on each call, so a later bind is noticed.
  if (!m_addressKnown) {
    Address local;
    socklen_t len = Address::SockAddrLen();
    if (::getsockname(m_socketId, local.SockAddr(), &len) != 0)
      throw SocketException("[get_address] getsockname() error");
    m_address = local;
  }
  return m_address;
}

unsigned int TCP::GetAddressPort() { return GetAddress().GetAddressPort(); }

std::string TCP::GetAddressIp() { return GetAddress().GetAddressIp(); }

size_t TCP::ClientCount() const {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  return m_clients.size();
}

}  // namespace ZellComponent
