// An IPv4 socket address. The object is exactly one sockaddr_in, so it is
// handed to the system calls as the address and filled in by them.
// Addresses given as numbers are in network byte order; ports in host order.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace ZellComponent {

class Address {
 public:
  Address();
  explicit Address(unsigned int port);
  Address(const std::string& ip, unsigned int port);
  Address(unsigned int ip, unsigned int port);
  explicit Address(const sockaddr_in& addr);
  Address(const Address& other);
  Address& operator=(const Address& other);

  // Stores the address unchanged (network byte order); returns its dotted text.
  std::string SetAddressIp(unsigned long ip);
  // Stores the low 16 bits of the port; returns them.
  unsigned int SetAddressPort(unsigned int port);
  unsigned int GetAddressPort() const;

  // The address as a number in network byte order, and as dotted text.
  uint32_t GetAddressIpValue() const { return m_addr.sin_addr.s_addr; }
  std::string GetAddressIp() const;

  bool operator==(const Address& other) const;
  bool operator!=(const Address& other) const { return !(*this == other); }

  sockaddr* SockAddr() { return reinterpret_cast<sockaddr*>(&m_addr); }
  const sockaddr* SockAddr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
  static constexpr socklen_t SockAddrLen() { return sizeof(sockaddr_in); }

 private:
  // Parses as inet_aton does (short forms too); throws on a text that does
  // not parse. Returns the stored address as dotted text.
  std::string SetAddress(const std::string& ip, unsigned int port);

  sockaddr_in m_addr;
};

static_assert(sizeof(Address) == sizeof(sockaddr_in), "Address is one socket address");

// Dotted address, ":" and the decimal port, e.g. 192.168.1.10:13956.
std::ostream& operator<<(std::ostream& out, const Address& addr);

// Dotted text of an address in network byte order ("0.0.0.0" when it cannot
// be formatted).
std::string IpToText(uint32_t ip);

}  // namespace ZellComponent
