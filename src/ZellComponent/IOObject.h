// Abstract I/O object of the socket component. Nothing in the library
// derives from it or creates it; it is kept as part of the component.
#pragma once

#include <cstdint>

namespace ZellComponent {

class CIOObject {
 public:
  explicit CIOObject(uint32_t value = 0) : m_value(value) {}
  virtual ~CIOObject() = default;

  virtual int Read(void* buffer, unsigned int length) = 0;
  virtual int Write(const void* data, unsigned int length) = 0;

  void SetValue(uint32_t value) { m_value = value; }
  uint32_t GetValue() const { return m_value; }

 private:
  uint32_t m_value;
};

}  // namespace ZellComponent
