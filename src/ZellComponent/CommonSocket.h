// Base of the component's sockets: the descriptor, its open and bound state,
// binding and socket options. Copies share the descriptor; no destructor
// closes it (only Close does), so owners close explicitly or hold a
// ScopedClose.
#pragma once

#include <sys/socket.h>

#include <string>

namespace ZellComponent {

class CommonSocket {
 public:
  explicit CommonSocket(int socketType);
  CommonSocket(const CommonSocket&) = default;
  CommonSocket& operator=(const CommonSocket&) = default;
  virtual ~CommonSocket();

  virtual int BindOnPort(unsigned int port);
  virtual int BindOnIpAndPort(const std::string& ip, unsigned int port);
  virtual int BindOnIpAndPort(unsigned int ip, unsigned int port);

  // Creates the descriptor unless opened; throws "[open] Cannot create socket".
  void Open();
  // Shuts down and closes the descriptor when opened; always clears the flags.
  void Close();

  bool IsOpened() const { return m_opened; }
  bool IsBinded() const { return m_binded; }
  int GetSocketId() const { return m_socketId; }

  // Options: the result of the last system call made (0 or -1), 0 when none.
  int SetBroadcast(bool on);
  int SetBuffsize(int sendSize, int receiveSize);
  int GetBuffsize(int* sendSize, int* receiveSize);
  int SetDontfragment(bool on);
  int SetOption(int level, int option, const void* value, socklen_t length);
  int GetOption(int level, int option, void* value, socklen_t* length);
  int SetNonblock(bool on);
  int SetTtl(int ttl);
  int GetTtl(int& ttl);
  int SetMulticastTtl(int ttl);
  int SetTos(int tos);
  int GetTos(int& tos);
  // Send and receive time-outs in milliseconds; a negative value leaves that
  // option alone.
  int SetTimeout(int sendMs, int receiveMs);
  int GetTimeout(int* sendMs, int* receiveMs);

 protected:
  int BindTo(const std::string& ip, unsigned int port);

  int m_socketId;
  int m_socketType;
  bool m_opened;
  bool m_binded;
};

// Closes a socket (through the given object, which may be a copy) when the
// scope ends, so every path out of a function releases the descriptor.
template <class Socket>
class ScopedClose {
 public:
  explicit ScopedClose(Socket& socket) : m_socket(socket) {}
  ~ScopedClose() { m_socket.Close(); }
  ScopedClose(const ScopedClose&) = delete;
  ScopedClose& operator=(const ScopedClose&) = delete;

 private:
  Socket& m_socket;
};

}  // namespace ZellComponent
