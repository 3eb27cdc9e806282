// The four mask builders of the line-pair packing (SSE2 stores only, so they
// build in baseline code).
#include <cstdint>

#include "isp/IspRatioMasks.h"

namespace {

constexpr uint8_t kZero = 0x80;  // a control byte that writes 0
constexpr int kCellBytes = 4;
constexpr int kHighCells = 8;  // cells 2 and 3 lie 8 bytes on
// Byte of each sample within a cell.
constexpr uint8_t kB = 0, kGb = 1, kGr = 2, kR = 3;

enum class Order { kRgb, kBgr };

// One row's mask: two cells (four for one byte a pixel), two pixels each;
// mirrored, from the last cell backwards with the pixels swapped.
__m128i RowMask(int row, int bytesPerPixel, Order order, bool gray, bool mirror) {
  alignas(16) uint8_t m[16];
  for (uint8_t& b : m) b = kZero;
  const int cells = bytesPerPixel == 1 ? 4 : 2;
  int at = 0;
  for (int k = 0; k < cells; ++k) {
    const int cell = mirror ? 3 - k : k;
    for (int i = 0; i < 2; ++i) {
      const int pixel = mirror ? 1 - i : i;
      const uint8_t base = uint8_t(cell * kCellBytes);
      // The pixel's own sample: Gr, R on the first row, B, Gb on the second.
      const uint8_t own = uint8_t(base + (row == 0 ? (pixel == 0 ? kGr : kR) : (pixel == 0 ? kB : kGb)));
      if (bytesPerPixel == 1) {
        m[at++] = own;
        continue;
      }
      const uint8_t green = uint8_t(base + (row == 0 ? kGr : kGb));
      const uint8_t r = gray ? own : uint8_t(base + kR), g = gray ? own : green, b = gray ? own : uint8_t(base + kB);
      const uint8_t bytes[3] = {order == Order::kRgb ? r : b, g, order == Order::kRgb ? b : r};
      for (uint8_t v : bytes) m[at++] = v;
      if (bytesPerPixel == 4) m[at++] = kZero;  // the fourth byte, 255 added after the shuffle
    }
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// The mask with `delta` added to every control byte. Adding keeps a zeroing
// byte zeroing (80 becomes 88); subtracting would turn 80 into 78, a byte
// select, so zeroing bytes are left as they are then.
__m128i Moved(__m128i mask, int delta) {
  alignas(16) uint8_t m[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(m), mask);
  for (uint8_t& b : m)
    if (delta > 0 || !(b & kZero)) b = uint8_t(b + delta);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

void Build(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int bytesPerPixel, Order order,
           int gray, int mirror, bool alwaysAdd) {
  const int delta = mirror && !alwaysAdd ? -kHighCells : kHighCells;
  const __m128i m0 = RowMask(0, bytesPerPixel, order, gray != 0, mirror != 0);
  const __m128i m1 = RowMask(1, bytesPerPixel, order, gray != 0, mirror != 0);
  // A shuffle reads the low four bits of a control byte, so with the mirror
  // +8 selects the same source byte as -8.
  if (row0) *row0 = m0;
  if (row0High) *row0High = Moved(m0, delta);
  if (row1) *row1 = m1;
  if (row1High) *row1High = Moved(m1, delta);
}

}  // namespace

void BayerToRGB32_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror) {
  Build(row0, row0High, row1, row1High, 4, Order::kRgb, gray, mirror, false);
}
void BayerToBGR32_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror) {
  Build(row0, row0High, row1, row1High, 4, Order::kBgr, gray, mirror, false);
}
void BayerToRGB24_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror) {
  Build(row0, row0High, row1, row1High, 3, Order::kRgb, gray, mirror, false);
}
void BayerToBGR24_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror) {
  Build(row0, row0High, row1, row1High, 3, Order::kBgr, gray, mirror, true);
}
