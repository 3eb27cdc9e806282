/*
 * Converts between dotted text, numbers and the one sockaddr_in held by an address object. Apart
 * from copying, every constructor ends in SetAddress, so each of them parses text and the family
 * is AF_INET. The setters change one field in place, and the getters read back from the same
 * structure.
 */
#include "ZellComponent/Address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "ZellComponent/SocketException.h"

namespace ZellComponent {

std::string IpToText(uint32_t ip) {
  in_addr a{};
  a.s_addr = ip;
  char buf[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &a, buf, sizeof buf)) return "0.0.0.0";
  return buf;
}

Address::Address() : Address(std::string("0.0.0.0"), 0) {}

Address::Address(unsigned int port) : Address(std::string("0.0.0.0"), port) {}

Address::Address(const std::string& ip, unsigned int port) : m_addr{} { SetAddress(ip, port); }

Address::Address(unsigned int ip, unsigned int port) : m_addr{} {
  unsigned char b[4];
  std::memcpy(b, &ip, sizeof b);  // first byte in memory is the first part
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  SetAddress(text, port);
}

Address::Address(const sockaddr_in& addr) : m_addr{} {
  SetAddress(IpToText(addr.sin_addr.s_addr), ntohs(addr.sin_port));
}

Address::Address(const Address& other) : m_addr{} {
  // Only the three meaningful fields are copied, the same three that operator== compares; the
  // padding stays zero from m_addr{}.
  m_addr.sin_family = other.m_addr.sin_family;
  m_addr.sin_port = other.m_addr.sin_port;
  m_addr.sin_addr = other.m_addr.sin_addr;
}

Address& Address::operator=(const Address& other) {
  m_addr.sin_family = other.m_addr.sin_family;
  m_addr.sin_port = other.m_addr.sin_port;
  m_addr.sin_addr = other.m_addr.sin_addr;
  return *this;
}

std::string Address::SetAddress(const std::string& ip, unsigned int port) {
  m_addr.sin_family = AF_INET;
  in_addr parsed{};
  if (::inet_aton(ip.c_str(), &parsed) == 0)
    throw SocketException("[ip] with [ip=" + ip + "] Invalid ip address provided");
  m_addr.sin_addr = parsed;
  // The cast keeps the low 16 bits, so 65616 is stored as port 80.
  m_addr.sin_port = htons(static_cast<uint16_t>(port));
  return IpToText(parsed.s_addr);
}

std::string Address::SetAddressIp(unsigned long ip) {
  m_addr.sin_addr.s_addr = static_cast<uint32_t>(ip);
  return IpToText(m_addr.sin_addr.s_addr);
}

unsigned int Address::SetAddressPort(unsigned int port) {
  m_addr.sin_port = htons(static_cast<uint16_t>(port));
  return port & 0xFFFFu;
}

unsigned int Address::GetAddressPort() const { return ntohs(m_addr.sin_port); }

std::string Address::GetAddressIp() const { return IpToText(m_addr.sin_addr.s_addr); }

bool Address::operator==(const Address& other) const {
  return m_addr.sin_family == other.m_addr.sin_family && m_addr.sin_port == other.m_addr.sin_port &&
         m_addr.sin_addr.s_addr == other.m_addr.sin_addr.s_addr;
}

std::ostream& operator<<(std::ostream& out, const Address& addr) {
  return out << addr.GetAddressIp() << ":" << addr.GetAddressPort();
}

}  // namespace ZellComponent
