// Waits for a datagram on any of several sockets (discovery listens on the
// sockets of every interface at once). Holds copies that share the
// descriptors; it never opens, binds or closes one.
#pragma once

#include <vector>

#include "ZellComponent/Address.h"
#include "ZellComponent/CommonSocket.h"

namespace ZellComponent {

class AsyncCtrl {
 public:
  // Refuses a socket that is not opened or not bound (throws).
  void Append(CommonSocket& socket);
  void Clear();

  // Waits up to `ms`; receives from the first ready socket in list order.
  // 0 on time-out. `which`, when given, gets the receiving descriptor.
  int ReceiveTimeout(unsigned int ms, Address& from, char* buffer, unsigned int& length,
                     int* which);

 private:
  std::vector<CommonSocket> m_sockets;
};

}  // namespace ZellComponent
