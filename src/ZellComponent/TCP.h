// Stream socket of the socket component: listen, connect, accept (at most
// kMaxClients through the client list), sends and receives with time-outs.
// The library itself uses only UDP; TCP completes the component.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ZellComponent/Address.h"
#include "ZellComponent/CommonSocket.h"

namespace ZellComponent {

class TCP : public CommonSocket {
 public:
  static constexpr size_t kMaxClients = 1024;

  struct Client {
    int descriptor;
    Address address;
  };

  TCP();
  TCP(const TCP& other);  // copies the client list, not the mutex
  TCP& operator=(const TCP& other);
  ~TCP() override;

  void ListenOnPort(unsigned int port, unsigned int listeners);
  void ConnectTo(const Address& address);
  // Throws "[accept_client] Cannot accept" when the system refuses.
  TCP AcceptClient();
  // The accepted descriptor, or -1 (client list full, or the system refused).
  int AcceptClient(TCP& client);

  long Send(const char* data, unsigned long length);
  // Bytes received; -2 when the peer closed or reset the connection; -1 on
  // another receive error.
  long Receive(char* buffer, unsigned long length);
  // Bytes sent; 0 on time-out; -1 when the socket did not become writable.
  long SendTimeout(unsigned int ms, const char* data, unsigned long length);
  // Bytes received; 0 on time-out; -1 when not readable or on a receive
  // error; -2 when the peer closed or reset the connection.
  long ReceiveTimeout(unsigned int ms, char* buffer, unsigned long length);

  int SetLingerOff();
  int SetLingerOn(short seconds);
  int SetReuseaddr(bool on);

  // Closes the own descriptor and every listed client's.
  void Close();

  Address GetAddress();
  unsigned int GetAddressPort();
  std::string GetAddressIp();

  size_t ClientCount() const;

 private:
  void CheckUsable(const char* op, unsigned long length);
  int AcceptInto(TCP& client);
  long ReceiveNow(char* buffer, unsigned long length);

  Address m_address;
  bool m_addressKnown;
  std::vector<Client> m_clients;
  mutable std::mutex m_clientMutex;
};

}  // namespace ZellComponent
