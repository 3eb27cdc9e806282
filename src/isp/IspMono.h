// Per-frame values and the row schedule shared by the plain and the vector
// mono members (CameraISPMono.cpp, CameraISPMono_sse.cpp). Everything here
// has internal linkage, as in IspPixel.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isp/IspPixel.h"

namespace tavo::isp {

// What a mono row can be packed into; other outputs are refused up front.
enum MonoPack { kMonoGray1, kMonoWord2, kMonoGray3, kMonoGray4 };

struct MonoFrame {
  int width = 0, height = 0;
  ptrdiff_t stride = 0;  // output bytes per row
  int bpp = 1;
  MonoPack pack = kMonoGray1;
  bool twelve = false;  // 12-bit input
  bool lookup = false, sharpen = false, contrast = false, dead = false, mirrorH = false, mirrorV = false;
  int d = 1;       // dead-pixel neighbour distance: 1 mono camera, 2 colour camera
  int black = 0;
  int64_t k = 0;   // sharpening strength
  double c = 1.0;  // contrast factor (double precision)
  int centre = 0;  // m_iAvgG
  float factorF = 1.0f, centreF = 0.0f;  // vector inner rows: single precision, m_iAvgR
  const uint16_t* lut = nullptr;
  int lutSize = 0;
};

// Rings of single rows: 3 prepared rows (4 with sharpening) and 3 sharpened.
static inline int MonoRingSlots(bool sharpen) { return sharpen ? 4 : 3; }
constexpr int kMonoSharpSlots = 3;

// Rows are prepared in order, each one as soon as the row it feeds is due:
// row y needs y - 1 .. y + 1 (and y + 2 prepared beforehand when sharpening,
// as the ring schedule has it). Rows 0 and height - 1 are output unsharpened,
// the others from the sharpened ring when sharpening.
//   prepare(r, slot)   sharpen(above, row, below, outRow)   output(y, row)
template <typename Prepare, typename Sharpen, typename Output>
static void WalkMonoRows(const MonoFrame& f, int16_t* ring, int16_t* sharp, Prepare&& prepare,
                         Sharpen&& sharpenRow, Output&& output) {
  const int slots = MonoRingSlots(f.sharpen);
  const size_t w = size_t(f.width);
  auto slot = [&](int r) { return ring + size_t(r % slots) * w; };
  int prepared = -1;
  for (int y = 0; y < f.height; ++y) {
    const int ahead = y + 1 + (f.sharpen ? 1 : 0);
    const int need = ahead < f.height - 1 ? ahead : f.height - 1;
    while (prepared < need) {
      ++prepared;
      prepare(prepared, slot(prepared));
    }
    if (f.sharpen && y > 0 && y < f.height - 1) {
      int16_t* s = sharp + size_t(y % kMonoSharpSlots) * w;
      sharpenRow(slot(y - 1), slot(y), slot(y + 1), s);
      output(y, s);
    } else {
      output(y, slot(y));
    }
  }
}

// One output pixel of value v (already at its output depth).
static inline void PutMono(uint8_t* p, MonoPack pack, int v) {
  switch (pack) {
    case kMonoGray1:
      p[0] = static_cast<uint8_t>(v);
      break;
    case kMonoWord2:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    case kMonoGray3:
    case kMonoGray4:
      p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
      if (pack == kMonoGray4) p[3] = kAlpha;
      break;
  }
}

// Contrast limits a value to 12 bits for 12-bit data or a 2-byte output,
// else to 8 bits.
static inline int MonoOutputMax(const MonoFrame& f, bool twelveBit) {
  return (twelveBit || f.pack == kMonoWord2) ? 4095 : 255;
}

// A row written as the plain members write it: contrast in double precision
// about m_iAvgG, truncated and limited by MonoOutputMax; 12-bit values reach
// one-byte channels shifted by 4.
static inline void PlainMonoRow(const MonoFrame& f, bool twelveBit, const int16_t* row, uint8_t* dst) {
  const int w = f.width, bpp = f.bpp;
  const int max = MonoOutputMax(f, twelveBit);
  for (int x = 0; x < w; ++x) {
    int v = row[f.mirrorH ? w - 1 - x : x];
    if (f.contrast) v = Saturate((v - f.centre) * f.c + f.centre, max);
    if (twelveBit && f.pack != kMonoWord2) v >>= 4;
    PutMono(dst + ptrdiff_t(x) * bpp, f.pack, v);
  }
}

}  // namespace tavo::isp
