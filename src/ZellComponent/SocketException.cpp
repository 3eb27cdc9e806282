/*
 * Carries the message of a failed socket operation and adds the system error only when the
 * exception is printed.
 */
#include "ZellComponent/SocketException.h"

#include <cerrno>
#include <cstring>

namespace ZellComponent {

SocketException::SocketException(const std::string& message) : m_message(message) {}

SocketException::~SocketException() = default;

const char* SocketException::what() const noexcept { return m_message.c_str(); }

int SocketException::GetSystemError(std::string& text) {
  // errno is saved before strerror_r runs, since a library call may change it.
  const int err = errno;
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  text = ::strerror_r(err, buf, sizeof buf);
  return err;
}

std::ostream& operator<<(std::ostream& out, const SocketException& e) {
  std::string text;
  // Fetched before any output, because writing to the stream can change errno.
  const int err = SocketException::GetSystemError(text);
  return out << e.what() << " (" << err << ", " << text << ")";
}

}  // namespace ZellComponent
