// Helpers shared by every pixel path of the image processor (plain and
// vector): the saturating conversion, the bounded copy, the output-format
// decode and the frame check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "TavoAssert.h"
#include "tavo_camera_types.h"

namespace tavo::isp {

// Media types the dispatch and the table sizing name beside the public ones.
constexpr uint32_t kMediaYuv422_8 = 0x0210001Fu;

// Bayer GR8/GR12 frames are checked against these before any row is read.
constexpr uint32_t kMinFrameSide = 4;
constexpr uint32_t kMinSharpenHeight = 8;  // one sharpened pair needs a pair above and below
constexpr uint32_t kMaxFrameSide = 1u << 16;  // bounds the line rings a frame can ask for

// Gains beyond this already saturate every non-zero sample (255 x 32767 >> 7
// is above 255); clamping keeps 32-bit products and the weighted sum exact.
constexpr unsigned kMaxGain = 32767;
// Coefficients beyond +-2^21 saturate any non-zero term; clamping keeps
// three 8-bit products inside int32.
constexpr int kMaxMatrixCoeff = 1 << 21;

// The one saturating conversion: value limited to 0..hi and converted,
// truncating toward zero (NaN gives 0). Floating values are limited before the
// conversion, so no out-of-range conversion can happen.
template <typename T>
constexpr int Saturate(T v, int hi = 255) {
  if (!(v > T(0))) return 0;
  if (v >= T(hi)) return hi;
  return static_cast<int>(v);
}

// The one bounded copy: `count` elements into a destination that holds
// `capacity`. A longer copy is a programming error.
template <typename T>
inline void BoundedCopy(T* dst, size_t capacity, const T* src, size_t count) {
  static_assert(std::is_trivially_copyable_v<T>, "plain values only");
  TAVO_ASSERT("isp/CameraISP", count <= capacity);
  if (count) std::memcpy(dst, src, count * sizeof(T));
}

// Output format as every path decodes it: bytes per pixel from the
// bits-per-pixel byte, a format id from the low byte (20 R,G,B; 21 B,G,R;
// 0 mono). -4 when the format cannot be decoded.
int DecodeOutFormat(uint32_t format, int& bytesPerPixel, int& outFormatId);

// What the Bayer-to-colour members can write: 1 byte gray, or 3/4 bytes in
// R,G,B or B,G,R order. -4 for everything else (2-byte outputs included), so
// that nothing is written for a layout no kernel packs.
int DecodeColourOutFormat(uint32_t format, int& bytesPerPixel, int& outFormatId);

// Checks a Bayer frame before processing: both sides even, at least 4
// (8 rows when sharpening), at most kMaxFrameSide, `uBytes` holding
// width x height samples and the output size fitting its 32-bit field.
// Logs and returns -6 when the frame is refused.
int CheckBayerFrame(const _stImageInfo& in, int bytesPerSample, bool sharpen, int bytesPerPixel);

// Effective colour matrix: the identity when `matrixOn` is false, else the
// camera's matrix with the saturation folded in (diagonal + s, others - s/2,
// s = saturation - 128), each coefficient limited to +-kMaxMatrixCoeff.
void EffectiveColourMatrix(const int32_t matrix[9], int saturation, bool matrixOn, int32_t out[9]);

inline unsigned ClampGain(unsigned g) { return g > kMaxGain ? kMaxGain : g; }

// Gray from colour: Y = (76 R + 150 G + 29 B) >> 8.
constexpr int kGrayR = 76, kGrayG = 150, kGrayB = 29;
inline int Gray(int r, int g, int b) { return (kGrayR * r + kGrayG * g + kGrayB * b) >> 8; }

}  // namespace tavo::isp
