// Helpers shared by every pixel path of the image processor (plain and
// vector): the saturating conversion, the bounded copy, the output-format
// decode and the frame check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_types.h"

// The helpers below have internal linkage: the vector units are compiled with
// other instruction-set flags, and an out-of-line copy made there must never
// be the one that baseline code links to.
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
static constexpr int Saturate(T v, int hi = 255) {
  if (!(v > T(0))) return 0;
  if (v >= T(hi)) return hi;
  return static_cast<int>(v);
}

// The one bounded copy: `count` elements into a destination that holds
// `capacity`. A longer copy is a programming error.
template <typename T>
static inline void BoundedCopy(T* dst, size_t capacity, const T* src, size_t count) {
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

static inline unsigned ClampGain(unsigned g) { return g > kMaxGain ? kMaxGain : g; }

// Gray from colour: Y = (76 R + 150 G + 29 B) >> 8.
constexpr int kGrayR = 76, kGrayG = 150, kGrayB = 29;
static inline int Gray(int r, int g, int b) { return (kGrayR * r + kGrayG * g + kGrayB * b) >> 8; }

constexpr int kFormatRgb = 20;  // R, G, B byte order
constexpr int kFormatBgr = 21;  // B, G, R byte order
constexpr uint8_t kAlpha = 255;
constexpr int kNeutralContrast = 50;

// R,G,B or B,G,R bytes by format id, 255 as the fourth byte with 4 bytes per
// pixel; other ids write nothing.
static inline void PutOrdered(uint8_t* p, int bytesPerPixel, int outFormatId, int r, int g, int b) {
  if (outFormatId == kFormatRgb) {
    p[0] = static_cast<uint8_t>(r);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(b);
  } else if (outFormatId == kFormatBgr) {
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
  } else {
    return;
  }
  if (bytesPerPixel == 4) p[3] = kAlpha;
}

// What the cell kernels of both paths read of the processor.
struct CellKernelState {
  bool mono = false;      // iChannels 3: the samples stand for themselves
  bool contrast = false;  // iContrast != 50
  double factor = 1.0;    // (float)(2 x iContrast) / 100, widened
  int centreR = 0, centreG = 0, centreB = 0;  // a mono camera uses centreR for all
  bool gray = false;      // colourFlag 0 with iChannels 4
  bool mirrorH = false;
};

// One row of one 2 x 2 cell, as both cell kernels write it. Row 0 (src at
// the Gr sample) gives (R, Gr, B), (R, Gm, B); row 1 (src at the B sample,
// the row above `width` samples back) gives (R, Gm, B), (R, Gb, B), with
// Gm = (Gr + Gb) >> 1. Contrast truncates in double precision.
static inline void CellKernelRow(const CellKernelState& st, const int16_t* src, int row, int width, uint8_t* dst,
                                 int bytesPerPixel, int outFormatId) {
  int px[2][3];
  if (!st.mono) {
    const bool first = (row & 1) == 0;
    const int gr = first ? src[0] : src[-width], r = first ? src[1] : src[1 - width];
    const int b = first ? src[width] : src[0], gb = first ? src[width + 1] : src[1];
    const int gm = (gr + gb) >> 1;
    const int g0 = first ? gr : gm, g1 = first ? gm : gb;
    const int greens[2] = {g0, g1};
    for (int i = 0; i < 2; ++i) {
      px[i][0] = r;
      px[i][1] = greens[i];
      px[i][2] = b;
      if (st.contrast) {
        px[i][0] = Saturate((px[i][0] - st.centreR) * st.factor + st.centreR);
        px[i][1] = Saturate((px[i][1] - st.centreG) * st.factor + st.centreG);
        px[i][2] = Saturate((px[i][2] - st.centreB) * st.factor + st.centreB);
      }
    }
  } else {
    for (int i = 0; i < 2; ++i) {
      const int v = st.contrast ? Saturate((src[i] - st.centreR) * st.factor + st.centreR) : src[i];
      px[i][0] = px[i][1] = px[i][2] = v;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (st.gray) px[i][0] = px[i][1] = px[i][2] = Gray(px[i][0], px[i][1], px[i][2]);
    uint8_t* p = dst + ((i == 0) != st.mirrorH ? 0 : bytesPerPixel);
    if (bytesPerPixel == 1) {
      p[0] = static_cast<uint8_t>(st.mono || st.gray ? px[i][0] : Gray(px[i][0], px[i][1], px[i][2]));
    } else if (bytesPerPixel == 3 || bytesPerPixel == 4) {
      PutOrdered(p, bytesPerPixel, outFormatId, px[i][0], px[i][1], px[i][2]);
    }
  }
}

// 12-bit samples are little-endian words read and corrected in place, so
// their frame must be word-aligned; false, with a log line, when it is not.
static inline bool WordAlignedFrame(const unsigned char* data) {
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) == 0) return true;
  TLOG_Q("isp 12-bit frame data %p not aligned\n", static_cast<const void*>(data));
  return false;
}

// Line rings of the Bayer members: pairs of `width` samples per row.
static inline int LineRingSlots(bool sharpen) { return sharpen ? 4 : 3; }
constexpr int kSharpRingSlots = 3;

// The line-pair schedule every Bayer member follows. Pair n is prepared into
// ring slot n % slots; the first and the last pair go to the border kernel
// unsharpened; each inner pair is written once, with the pair above and below
// it. With sharpening the sharpened ring holds pairs n-3 .. n-1 (pair 0 copied
// unsharpened), so every inner pair but the last sees sharpened neighbours.
//   prepare(n, slot)   sharpen(above, pair, below, outPair)
//   inner(above, pair, below, dst)   border(pair, dst)
template <typename Prepare, typename Sharpen, typename Inner, typename Border>
static void WalkLinePairs(int height, bool sharpen, int16_t* ring, int16_t* sharp, size_t pairLen,
                          unsigned char* dst, ptrdiff_t step, Prepare&& prepare, Sharpen&& sharpenPair,
                          Inner&& inner, Border&& border) {
  const int slots = LineRingSlots(sharpen);
  auto ringPair = [&](int n) { return ring + size_t(n % slots) * pairLen; };
  auto sharpPair = [&](int n) { return sharp + size_t(n % kSharpRingSlots) * pairLen; };
  const int last = height / 2 - 1;
  prepare(0, ringPair(0));
  prepare(1, ringPair(1));
  if (sharpen) prepare(2, ringPair(2));
  border(ringPair(0), dst);
  dst += step;
  if (!sharpen) {
    for (int n = 2; n <= last; ++n) {
      prepare(n, ringPair(n));
      inner(ringPair(n - 2), ringPair(n - 1), ringPair(n), dst);
      dst += step;
    }
  } else {
    for (int n = 3; n <= last; ++n) {
      prepare(n, ringPair(n));
      if (n == 3) {
        BoundedCopy(sharpPair(0), pairLen, ringPair(0), pairLen);
        sharpenPair(ringPair(0), ringPair(1), ringPair(2), sharpPair(1));
      }
      sharpenPair(ringPair(n - 2), ringPair(n - 1), ringPair(n), sharpPair(n - 1));
      inner(sharpPair(n - 3), sharpPair(n - 2), sharpPair(n - 1), dst);
      dst += step;
      if (n == last) {
        inner(sharpPair(n - 2), sharpPair(n - 1), ringPair(n), dst);
        dst += step;
      }
    }
  }
  border(ringPair(last), dst);
}


// Pairs first .. end - 1 of the schedule above on rings of their own, giving
// the bytes the whole walk writes there, so bands of a frame can run side by
// side. The pairs a band's neighbourhood needs (one above and below, two
// when sharpening) are prepared again, so `prepare` must only read the
// frame. dst is where pair 0 goes; pair n goes n steps on.
template <typename Prepare, typename Sharpen, typename Inner, typename Border>
static void WalkBandPairs(int height, int first, int end, bool sharpen, int16_t* ring, int16_t* sharp,
                          size_t pairLen, unsigned char* dst, ptrdiff_t step, Prepare&& prepare,
                          Sharpen&& sharpenPair, Inner&& inner, Border&& border) {
  const int slots = LineRingSlots(sharpen);
  const int last = height / 2 - 1;
  auto ringPair = [&](int n) { return ring + size_t(n % slots) * pairLen; };
  auto sharpPair = [&](int n) { return sharp + size_t(n % kSharpRingSlots) * pairLen; };
  // Prepared and sharpened pairs are made once each, in order, on demand.
  const int reach = sharpen ? 2 : 1;
  int prepared = (first > reach ? first - reach : 0) - 1;
  auto pairAt = [&](int n) {
    while (prepared < n) {
      ++prepared;
      prepare(prepared, ringPair(prepared));
    }
    return ringPair(n);
  };
  int sharpened = (first > 1 ? first - 1 : 0) - 1;
  // The first and last pair stay unsharpened.
  auto sharpAt = [&](int n) {
    while (sharpened < n) {
      const int k = ++sharpened;
      if (k == 0 || k == last) {
        BoundedCopy(sharpPair(k), pairLen, pairAt(k), pairLen);
      } else {
        const int16_t* below = pairAt(k + 1);
        sharpenPair(ringPair(k - 1), ringPair(k), below, sharpPair(k));
      }
    }
    return sharpPair(n);
  };
  for (int n = first; n < end; ++n) {
    unsigned char* d = dst + ptrdiff_t(n) * step;
    if (n == 0 || n == last) {
      border(pairAt(n), d);
    } else if (!sharpen) {
      const int16_t* below = pairAt(n + 1);
      inner(ringPair(n - 1), ringPair(n), below, d);
    } else {
      const int16_t* below = sharpAt(n + 1);
      inner(sharpPair(n - 1), sharpPair(n), below, d);
    }
  }
}

}  // namespace tavo::isp
