// The one error type of the socket component. The GigE transport catches it
// around every call into the component and turns it into a status code.
#pragma once

#include <exception>
#include <ostream>
#include <string>

namespace ZellComponent {

class SocketException : public std::exception {
 public:
  explicit SocketException(const std::string& message);
  ~SocketException() override;

  const char* what() const noexcept override;

  // The current system error number; `text` gets its description.
  static int GetSystemError(std::string& text);

 private:
  std::string m_message;
};

// what(), then " (" errno ", " description ")" with the error current now:
// the exception does not store it.
std::ostream& operator<<(std::ostream& out, const SocketException& e);

}  // namespace ZellComponent
