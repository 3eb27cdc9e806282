// The one bounded text copy of the library: fixed text fields are filled
// with at most size - 1 characters, always terminated, the rest zeroed. The
// source may be an unterminated field of the same size.
#pragma once

#include <cstddef>
#include <cstring>

namespace tavo {

inline void CopyText(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  const size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  std::memset(dst + n, 0, size - n);
}

}  // namespace tavo
