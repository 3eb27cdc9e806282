// Helpers of the sharpening members, plain and vector: image checks, the
// gain of the Laplacian members and their two rounding rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavo_camera_types.h"

namespace tavo::isp {

// Gains beyond this saturate every non-zero Laplacian (255 x 2^22 >> 7 is far
// above 255); limiting keeps the 32-bit vector products exact.
constexpr int kMaxSharpGain = 1 << 22;

// The image being sharpened: the input as it was and the work buffer, which
// starts as a copy of it.
struct SharpImage {
  const uint8_t* in;
  uint8_t* out;
  ptrdiff_t w, h, n;  // pixels per line, lines, bytes per pixel
  ptrdiff_t Line() const { return w * n; }
  ptrdiff_t At(ptrdiff_t y, ptrdiff_t x, ptrdiff_t ch) const { return y * Line() + x * n + ch; }
};

// Bytes per pixel of a packed image to be sharpened: 3 for 24 bits, 4 for 32
// bits, otherwise 1 for the mono colour class and 3 for the rest.
static inline int SharpBytesPerPixel(uint32_t format) {
  const uint32_t bits = (format >> 16) & 0xFFu;
  if (bits == 0x18) return 3;
  if (bits == 0x20) return 4;
  return (format >> 24) == 0x01 ? 1 : 3;
}

// b = trunc(128 s / 25), limited to +-kMaxSharpGain.
static inline int SharpGain(int sharpness) {
  const int64_t b = int64_t(128) * sharpness / 25;
  if (b > kMaxSharpGain) return kMaxSharpGain;
  if (b < -kMaxSharpGain) return -kMaxSharpGain;
  return int(b);
}

static inline uint8_t ClampByte(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Vector rule: L limited to +-255, times b, shifted right arithmetically by 7.
static inline uint8_t SharpVectorRule(int c, int lap, int b) {
  const int l = lap < -255 ? -255 : lap > 255 ? 255 : lap;
  return ClampByte(int64_t(c) + ((l * b) >> 7));
}

// Scalar rule: c + trunc(L b / 128) with L as it is.
static inline uint8_t SharpScalarRule(int c, int lap, int b) {
  return ClampByte(int64_t(c) + int64_t(lap) * b / 128);
}

// c + trunc(x s / 100), the step of the mean and cell members.
static inline uint8_t SharpPercentStep(int c, int64_t x, int sharpness) {
  return ClampByte(int64_t(c) + x * sharpness / 100);
}

// Checks an image of width x height pixels of n bytes against its record:
// -6 with a log line when the data is missing or uBytes holds less. `bytes`
// is the image size.
int CheckSharpImage(const unsigned char* data, const _stImageInfo& info, int n, size_t& bytes);

}  // namespace tavo::isp
