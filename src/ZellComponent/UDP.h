// Datagram socket of the socket component. Sends and receives refuse more
// than kMaxDataLength bytes; failures throw SocketException with the texts
// the GigE transport and its tests know.
#pragma once

#include <string>

#include "ZellComponent/Address.h"
#include "ZellComponent/CommonSocket.h"

namespace ZellComponent {

// Largest length a send or receive accepts.
constexpr unsigned long kMaxDataLength = 65536;

// What the receive operations without a caller buffer return.
struct Datagram {
  Address address;
  std::string data;  // received bytes up to the first zero byte
  int received_bytes = 0;
  unsigned int received_len = 0;
};

class UDP : public CommonSocket {
 public:
  UDP();
  UDP(const UDP& other);
  UDP& operator=(const UDP& other) = default;
  ~UDP() override;

  long Send(const std::string& ip, unsigned int port, const char* data, unsigned long length);
  long Send(const Address& to, const char* data, unsigned long length);
  // The payload's characters and its terminating zero byte.
  long Send(const std::string& ip, unsigned int port, const std::string& payload);
  long Send(const Address& to, const std::string& payload);

  // Wait without limit for one datagram (opens the socket if needed).
  int Receive(Address& from, char* buffer, unsigned int& length);
  int Receive(Address& from, char* buffer, unsigned int length, unsigned int& count);
  Datagram Receive();

  // Wait up to `ms` for one datagram; 0 on time-out with the outputs left
  // alone. This form requires an opened, bound socket.
  int ReceiveTimeout(unsigned int ms, Address& from, char* buffer, unsigned int& length);
  // The same, but opens the socket if needed.
  int ReceiveTimeout(unsigned int ms, Address& from, char* buffer, unsigned int length,
                     unsigned int& count);
  Datagram ReceiveTimeout(unsigned int ms);

  Address GetLocalAddress();
  unsigned int GetAddressPort();
  std::string GetAddressIp();
  int SetReuseaddr(bool on);

 private:
  int TimedReceive(unsigned int ms, Address& from, char* buffer, unsigned int& length);
  Datagram ToDatagram(int count, const Address& from, const char* buffer);
};

}  // namespace ZellComponent
