// Plain Bayer GR8/GR12 frame members and their border kernels.
#include <algorithm>
#include <cstring>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using tavo::isp::BoundedCopy;
using tavo::isp::Gray;
using tavo::isp::Saturate;

namespace {

// Pixel layouts the frame members pack, chosen once per frame.
enum Layout { kGray1, kGray3, kGray4, kRgb3, kBgr3, kRgba4, kBgra4 };

using tavo::isp::kAlpha;
using tavo::isp::kFormatBgr;
using tavo::isp::kFormatRgb;
using tavo::isp::kNeutralContrast;
using tavo::isp::PutOrdered;

constexpr int kFormatBayerGR8 = 8;
constexpr int kDeadThreshold = 29;   // a sample must exceed this and each neighbour by more
constexpr double kBrightnessUnity = 32640.0;  // 255 x 128: weighted gains of 1.0

// A colour flag of zero selects a gray layout whatever the output id. With colour on, an id other
// than kFormatRgb gives blue-first order, and a byte count other than 1 or 4 is treated as three.
int LayoutOf(int bytesPerPixel, int outFormatId, int colourFlag) {
  if (bytesPerPixel == 1) return kGray1;
  const bool four = bytesPerPixel == 4;
  if (!colourFlag) return four ? kGray4 : kGray3;
  if (outFormatId == kFormatRgb) return four ? kRgba4 : kRgb3;
  return four ? kBgra4 : kBgr3;
}

// The layout is a template argument, so the choice is made at compile time and costs no test per
// pixel. Gray layouts use only y, the others only r, g and b. Values must already lie in 0..255,
// because the casts wrap: 256 would be stored as 0.
template <int L>
inline void Put(uint8_t* p, int r, int g, int b, int y) {
  if constexpr (L == kGray1) {
    p[0] = static_cast<uint8_t>(y);
  } else if constexpr (L == kGray3 || L == kGray4) {
    p[0] = p[1] = p[2] = static_cast<uint8_t>(y);
    if constexpr (L == kGray4) p[3] = kAlpha;
  } else if constexpr (L == kRgb3 || L == kRgba4) {
    p[0] = static_cast<uint8_t>(r);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(b);
    if constexpr (L == kRgba4) p[3] = kAlpha;
  } else {
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
    if constexpr (L == kBgra4) p[3] = kAlpha;
  }
}

// Stretches the distance from the centre, which itself stays put. With centre 100 and factor 1.5,
// 140 becomes 160, while 220 would reach 280 and is saturated.
inline int Contrast(int v, int centre, double factor) { return Saturate((v - centre) * factor + centre); }

// Sample of a raw frame as the pipeline sees it: 8 bits. 12-bit samples
// drop their low 4 bits; a sample above 12 bits is limited, not wrapped.
inline int LoadSample(uint8_t v) { return v; }
// 4095 >> 4 is 255, the top of the range; a stray 5000 gives 312 and is held at 255. The bound
// matters because a mono sample can go straight into a table as its index.
inline int LoadSample(uint16_t v) { return std::min(v >> 4, 255); }

// A bright outlier above all four same-colour neighbours becomes the smaller
// of the two neighbour maxima.
template <typename Sample>
inline void FixDeadSample(Sample* p, ptrdiff_t stride, int d) {
  // Reads d samples to either side and d lines up and down, so the caller must keep p that far
  // inside the frame.
  const int v = p[0];
  const int up = p[-d * stride], down = p[d * stride], left = p[-d], right = p[d];
  // With v = 100, up 60, down 65, left 50 and right 70, the smallest difference is 30, so the
  // sample counts as an outlier. Samples are never negative, so the first test follows from the
  // others and merely ends dark samples early.
  if (v > kDeadThreshold && v - up > kDeadThreshold && v - down > kDeadThreshold && v - left > kDeadThreshold &&
      v - right > kDeadThreshold) {
    // For those neighbours the maxima are 65 vertically and 70 horizontally, so 65 is stored. The
    // write goes into the raw frame itself, and samples examined later see the corrected value.
    p[0] = static_cast<Sample>(std::min(std::max(up, down), std::max(left, right)));
  }
}

}  // namespace

// Per-frame values the plain members derive from the applied settings.
struct CameraISP::PlainFrame {
  int width = 0, height = 0;
  ptrdiff_t stride = 0;  // output bytes per line
  int bpp = 0, outId = 0, colourFlag = 0, layout = kGray1;
  bool mono = false, lookup = false, bright = false, sharpen = false, contrast = false, dead = false;
  bool mirrorH = false, mirrorV = false;
  // brightF is a percentage, d the distance between samples filtered together, and black may be
  // negative, which lifts the samples instead of lowering them.
  int brightF = 100, d = 2, black = 0;
  int64_t k = 0;
  double c = 1.0;
  // Gains carry seven fractional bits: 128 is 1.0 and 160 is 1.25.
  unsigned gainR = 128, gainG = 128, gainB = 128;
  // Row-major 3 x 3 matrix with eight fractional bits, so 256 stands for 1.0.
  int32_t m[9] = {};
  // Borrowed pointers to the working tables in the order red, green, blue; the frame does not own
  // them.
  const uint16_t* lut[3] = {};
};

// Validates the request, then fills f and the output description. Both checks come before the copy
// into *out, so a rejected frame leaves that description untouched. It also updates iChannels and
// the average green in the processor, which the border kernels read later, so it must run before
// any line is processed.
int CameraISP::SetupPlainFrame(PlainFrame& f, _stImageInfo* in, _stImageInfo* out, int bytesPerSample,
                               unsigned gainR, unsigned gainG, unsigned gainB) {
  const _tIspSettings& s = m_sCurrent;
  int bpp = 0, id = 0;
  if (tavo::isp::DecodeColourOutFormat(s.uIspOutFormat, bpp, id) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_NOT_SUPPORTED;
  f.sharpen = s.iSharpness != 0;
  if (tavo::isp::CheckBayerFrame(*in, bytesPerSample, f.sharpen, bpp) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_PARAMETER_INVALID;

  *out = *in;
  out->uBytes = in->uWidth * in->uHeight * uint32_t(bpp);
  out->uMediaType = s.uIspOutFormat;

  f.width = static_cast<int>(in->uWidth);
  f.height = static_cast<int>(in->uHeight);
  f.bpp = bpp;
  f.outId = id;
  // Output lines are packed without padding, so the output buffer needs width x height x bpp
  // bytes.
  f.stride = ptrdiff_t(f.width) * bpp;
  f.mono = m_bMonoCamera == 1;
  // The cell kernel takes 3 as its mono mark and 4 as leave to form gray from colour, so this must
  // be set before the first pair is written.
  m_sCurrent.iChannels = f.mono ? 3 : 4;
  // The tables are bypassed until they are initialised, and also in dynamic mode when gamma and
  // table contrast are both 100.
  f.lookup = s.bInited != 0 && !(s.iLutMode == LUT_MODE_DYNAMIC && s.iGamma == 100 && s.iContrastLut == 100);
  // One flag steers both the pixel layout and the matrix. Zero saturation, monochrome mode, a mono
  // camera or one-byte output each turn colour off.
  f.colourFlag = (!f.mono && s.iSaturation != 0 && bpp > 1 && s.bMonochrome == 0) ? 1 : 0;
  f.layout = LayoutOf(bpp, id, f.colourFlag);
  tavo::isp::EffectiveColourMatrix(m_iColorMatrix, s.iSaturation, f.colourFlag != 0, f.m);

  f.gainR = tavo::isp::ClampGain(gainR);
  f.gainG = tavo::isp::ClampGain(gainG);
  f.gainB = tavo::isp::ClampGain(gainB);
  const unsigned weighted = tavo::isp::kGrayR * f.gainR + tavo::isp::kGrayG * f.gainG + tavo::isp::kGrayB * f.gainB;
  // Shortfall of the weighted gains in percent. Gains of 96 throughout give 24480, so a = 25 and
  // brightF = 125. Gains above unity make a negative, and f.bright then stays off, so they are not
  // dimmed again.
  const int a = static_cast<int>((kBrightnessUnity - weighted) * 100.0 / kBrightnessUnity);
  f.bright = a > 0;
  f.brightF = a + 100;

  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  // A sharpness of 25 gives k = 128. The sharpening step divides by 100, so that setting adds 1.28
  // times the difference from the local mean.
  f.k = int64_t(s.iSharpness) * 128 / 25;
  f.contrast = s.iContrast != kNeutralContrast;
  f.c = (double(s.iContrast) + double(s.iContrast)) / 100.0;
  // On a mono sensor the adjacent sample is comparable; in the Bayer mosaic the same colour
  // returns only every second column and line.
  f.d = f.mono ? 1 : 2;
  f.dead = s.bDeadPixel != 0;
  f.black = s.iBlackLevel;
  f.mirrorH = s.bMirrorH != 0;
  f.mirrorV = s.bMirrorV != 0;
  for (int i = 0; i < 3; ++i) f.lut[i] = m_pLutWork[i].get();
  return CAMERA_STATUS_SUCCESS;
}

// Turns two raw lines into two lines of 16-bit samples in slot, still in mosaic order. The order
// is fixed: outliers, black level, gains, matrix, brightness, lookup. Dead-sample correction
// writes into data, so the input buffer must be writable.
template <typename Sample>
void CameraISP::PlainPreparePair(const PlainFrame& f, Sample* data, int pair, int16_t* slot) {
  const int w = f.width;
  Sample* r0 = data + size_t(2 * pair) * size_t(w);
  Sample* r1 = r0 + w;
  if (f.dead && pair > 0 && 2 * pair < f.height - 2) {
    for (int x = 2; x < w - 2; x += 2) {
      FixDeadSample(r0 + x, w, f.d);
      FixDeadSample(r0 + x + 1, w, f.d);
      FixDeadSample(r1 + x, w, f.d);
      FixDeadSample(r1 + x + 1, w, f.d);
    }
  }
  int16_t* s0 = slot;
  int16_t* s1 = slot + w;
  for (int x = 0; x < w; x += 2) {
    int gr = LoadSample(r0[x]), r = LoadSample(r0[x + 1]), b = LoadSample(r1[x]), gb = LoadSample(r1[x + 1]);
    // Saturation keeps the samples usable as table indices: with black 16 a sample of 10 becomes
    // 0, with black -16 a sample of 250 becomes 255. The 64-bit difference cannot overflow for an
    // extreme setting.
    if (f.black != 0) {
      gr = Saturate(int64_t(gr) - f.black);
      r = Saturate(int64_t(r) - f.black);
      b = Saturate(int64_t(b) - f.black);
      gb = Saturate(int64_t(gb) - f.black);
    }
    if (!f.mono) {
      const unsigned r1v = unsigned(r) * f.gainR >> 7;
      const unsigned g1 = unsigned(gr) * f.gainG >> 7;
      const unsigned g2 = unsigned(gb) * f.gainG >> 7;
      const unsigned b1v = unsigned(b) * f.gainB >> 7;
      // The mean is taken from the greens before they are limited. Greens of 300 and 100 average
      // to 200, where limiting first would give 177. Sums of 512 and more would pass 255 and are
      // held there.
      const int gm = g1 + g2 < 512 ? int((g1 + g2) >> 1) : 255;
      const int rl = int(std::min(r1v, 255u)), g1l = int(std::min(g1, 255u));
      const int g2l = int(std::min(g2, 255u)), bl = int(std::min(b1v, 255u));
      const int32_t* m = f.m;
      // Red and blue are computed from the mean green of the cell, while each green site uses its
      // own green with the same matrix row, so detail between Gr and Gb survives.
      int rr = (m[0] * rl + m[1] * gm + m[2] * bl) >> 8;
      int grr = (m[3] * rl + m[4] * g1l + m[5] * bl) >> 8;
      int gbb = (m[3] * rl + m[4] * g2l + m[5] * bl) >> 8;
      int bb = (m[6] * rl + m[7] * gm + m[8] * bl) >> 8;
      // Brightness is applied to the unlimited matrix results; the saturation below then brings
      // negative and oversized values into table range.
      if (f.bright) {
        rr = rr * f.brightF / 100;
        grr = grr * f.brightF / 100;
        gbb = gbb * f.brightF / 100;
        bb = bb * f.brightF / 100;
      }
      r = Saturate(rr);
      gr = Saturate(grr);
      gb = Saturate(gbb);
      b = Saturate(bb);
    }
    if (f.lookup) {
      r = f.lut[0][r];
      gr = f.lut[1][gr];
      gb = f.lut[1][gb];
      b = f.lut[2][b];
    }
    s0[x] = int16_t(gr);
    s0[x + 1] = int16_t(r);
    s1[x] = int16_t(b);
    s1[x + 1] = int16_t(gb);
  }
}

// 3 x 3 same-colour unsharp mask of both lines of a pair.
void CameraISP::PlainSharpenPair(const PlainFrame& f, const int16_t* above, const int16_t* pair,
                                 const int16_t* below, int16_t* outPair) {
  // The result goes to a separate buffer because each window must see unsharpened neighbours;
  // writing in place would feed sharpened samples into the next windows.
  const int w = f.width, d = f.d;
  for (int line = 0; line < 2; ++line) {
    const int16_t* c = pair + line * w;
    const int16_t* a;
    const int16_t* b;
    // For a colour sensor the same line of the neighbouring pair is two rows away and holds the
    // same colours. For mono the directly adjacent rows are used, one of which lies in the pair
    // itself.
    if (!f.mono) {
      a = above + line * w;
      b = below + line * w;
    } else {
      a = line == 0 ? above + w : pair;
      b = line == 0 ? pair + w : below;
    }
    int16_t* o = outPair + line * w;
    // A line too narrow to hold a full window is passed through. With d = 2 this is the case up to
    // width 4.
    if (d >= w - d) {
      BoundedCopy(o, size_t(w), c, size_t(w));
      continue;
    }
    // The outer d columns on each side have no complete window and are copied unsharpened.
    BoundedCopy(o, size_t(d), c, size_t(d));
    BoundedCopy(o + w - d, size_t(d), c + w - d, size_t(d));
    for (int x = d; x < w - d; ++x) {
      const int s9 = a[x - d] + a[x] + a[x + d] + c[x - d] + c[x] + c[x + d] + b[x - d] + b[x] + b[x + d];
      const int s = c[x];
      // A centre of 120 among eight samples of 102 sums to 936, mean 104. With k = 128 the
      // difference of 16 adds 20, giving 140. A negative k pulls the sample towards the mean
      // instead.
      o[x] = int16_t(Saturate(s + (int64_t(s - s9 / 9) * f.k) / 100));
    }
  }
}

// Bilinear demosaic, contrast and packing of the inner cells of a pair
// (columns 2 .. width - 3) into the output lines at dst and dst +- stride.
template <int L>
void CameraISP::PlainInnerRow(const PlainFrame& f, const int16_t* above, const int16_t* pair, const int16_t* below,
                              unsigned char* dst) {
  const int w = f.width, bpp = f.bpp;
  const int16_t* rm1 = above + w;
  const int16_t* r0 = pair;
  const int16_t* r1 = pair + w;
  const int16_t* r2 = below;
  // With vertical mirroring dst is the lower of the two output lines, and the second source line
  // goes to the one before it in memory.
  const ptrdiff_t line = f.mirrorV ? -f.stride : f.stride;
  const ptrdiff_t left = f.mirrorH ? bpp : 0, right = f.mirrorH ? 0 : bpp;
  const int cR = m_iAvgR, cG = m_iAvgG, cB = m_iAvgB;
  // The neighbourhood spans columns x - 1 to x + 2, so this range never reads outside a line.
  for (int x = 2; x < w - 2; x += 2) {
    // At width 8, source column 2 belongs to output cell 1, or to cell 2 when mirrored. The pixels
    // inside the cell are swapped separately through left and right.
    const int j = f.mirrorH ? (w - 2 - x) / 2 : x / 2;
    uint8_t* cell = dst + ptrdiff_t(2) * j * bpp;
    if (f.mono) {
      int v0 = r0[x], v1 = r0[x + 1], v2 = r1[x], v3 = r1[x + 1];
      if (f.contrast) {
        v0 = Contrast(v0, cG, f.c);
        v1 = Contrast(v1, cR, f.c);
        v2 = Contrast(v2, cB, f.c);
        v3 = Contrast(v3, cG, f.c);
      }
      Put<L>(cell + left, v0, v0, v0, v0);
      Put<L>(cell + right, v1, v1, v1, v1);
      Put<L>(cell + line + left, v2, v2, v2, v2);
      Put<L>(cell + line + right, v3, v3, v3, v3);
      continue;
    }
    // Sites keep their own red or blue sample and average the missing colours from nearby sites.
    // At green sites green is smoothed too: a Gr of 100 with four diagonal greens of 110 gives 540
    // / 5 = 108.
    int px[4][3] = {
        // Gr site
        {(r0[x - 1] + r0[x + 1]) >> 1, (r0[x] + rm1[x - 1] + rm1[x + 1] + r1[x - 1] + r1[x + 1]) / 5,
         (rm1[x] + r1[x]) >> 1},
        // R site
        {r0[x + 1], (((r0[x] + r0[x + 2]) >> 1) + ((rm1[x + 1] + r1[x + 1]) >> 1)) >> 1,
         (rm1[x] + rm1[x + 2] + r1[x] + r1[x + 2]) >> 2},
        // B site
        {(r0[x - 1] + r0[x + 1] + r2[x - 1] + r2[x + 1]) >> 2,
         (((r1[x - 1] + r1[x + 1]) >> 1) + ((r0[x] + r2[x]) >> 1)) >> 1, r1[x]},
        // Gb site
        {(r0[x + 1] + r2[x + 1]) >> 1, (r1[x + 1] + r0[x] + r0[x + 2] + r2[x] + r2[x + 2]) / 5,
         (r1[x] + r1[x + 2]) >> 1},
    };
    // Contrast follows the interpolation here, so each finished channel is stretched around its
    // own average.
    if (f.contrast) {
      for (auto& p : px) {
        p[0] = Contrast(p[0], cR, f.c);
        p[1] = Contrast(p[1], cG, f.c);
        p[2] = Contrast(p[2], cB, f.c);
      }
    }
    uint8_t* const at[4] = {cell + left, cell + right, cell + line + left, cell + line + right};
    for (int i = 0; i < 4; ++i) {
      int y = 0;
      // Gray is worked out only for layouts that store it; elsewhere y stays 0 and Put ignores it.
      if constexpr (L == kGray1 || L == kGray3 || L == kGray4) y = Gray(px[i][0], px[i][1], px[i][2]);
      Put<L>(at[i], px[i][0], px[i][1], px[i][2], y);
    }
  }
}

// Inner pair: its two border cells through the cell kernel, the rest here.
void CameraISP::PlainInnerPair(const PlainFrame& f, const int16_t* above, const int16_t* pair,
                               const int16_t* below, unsigned char* dst) {
  const int w = f.width, bpp = f.bpp;
  auto cellAt = [&](int srcX) {
    const int j = f.mirrorH ? (w - 2 - srcX) / 2 : srcX / 2;
    return dst + ptrdiff_t(2) * j * bpp;
  };
  // The kernel's signature wants a non-const pointer, but it only passes the samples on for
  // reading.
  short* p = const_cast<short*>(pair);
  IspBayerToBayer2X2_Src16(p, cellAt(0), w, int(f.stride), bpp, f.outId, f.colourFlag);
  // Up to width 4 the border cells already cover the whole line.
  if (w > 4) {
    switch (f.layout) {
      case kGray1: PlainInnerRow<kGray1>(f, above, pair, below, dst); break;
      case kGray3: PlainInnerRow<kGray3>(f, above, pair, below, dst); break;
      case kGray4: PlainInnerRow<kGray4>(f, above, pair, below, dst); break;
      case kRgb3: PlainInnerRow<kRgb3>(f, above, pair, below, dst); break;
      case kBgr3: PlainInnerRow<kBgr3>(f, above, pair, below, dst); break;
      case kRgba4: PlainInnerRow<kRgba4>(f, above, pair, below, dst); break;
      default: PlainInnerRow<kBgra4>(f, above, pair, below, dst); break;
    }
  }
  IspBayerToBayer2X2_Src16(p + w - 2, cellAt(w - 2), w, int(f.stride), bpp, f.outId, f.colourFlag);
}

// Common path for both depths; the type of data selects how samples are loaded. Setup comes first,
// and its error is returned before line buffers are reserved or pixels written.
template <typename Sample>
int CameraISP::PlainBayerFrame(_stImageInfo* in, Sample* data, _stImageInfo* out, unsigned char* outData,
                               unsigned gainR, unsigned gainG, unsigned gainB) {
  PlainFrame f;
  const int rc = SetupPlainFrame(f, in, out, int(sizeof(Sample)), gainR, gainG, gainB);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;

  const int w = f.width;
  const size_t pairLen = size_t(2) * size_t(w);
  int16_t* sharp = nullptr;
  int16_t* ring = ReserveRings(w, f.sharpen, &sharp);
  uint8_t* dst = f.mirrorV ? outData + size_t(f.height - 1) * size_t(f.stride) : outData;
  const ptrdiff_t step = f.mirrorV ? -2 * f.stride : 2 * f.stride;
  tavo::isp::WalkLinePairs(
      f.height, f.sharpen, ring, sharp, pairLen, dst, step,
      [&](int n, int16_t* slot) { PlainPreparePair(f, data, n, slot); },
      [&](const int16_t* a, const int16_t* p, const int16_t* b, int16_t* o) { PlainSharpenPair(f, a, p, b, o); },
      [&](const int16_t* a, const int16_t* p, const int16_t* b, uint8_t* d) { PlainInnerPair(f, a, p, b, d); },
      [&](int16_t* p, uint8_t* d) {
        // This writer builds its pixels from the pair alone, so it suits pairs that lack a
        // neighbour above or below.
        IspBayerGRToOutFormatDoubleLine_Src16(p, d, w, int(f.stride), f.bpp, f.outId, f.colourFlag);
      });
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISPProcess_BAYGR8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                 unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  return PlainBayerFrame(in, inData, out, outData, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BAYGR12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                  unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  // The frame is read, and by the dead-sample step also written, as 16-bit words, so alignment
  // must be settled before the cast.
  if (!tavo::isp::WordAlignedFrame(inData)) return CAMERA_STATUS_PARAMETER_INVALID;
  return PlainBayerFrame(in, reinterpret_cast<uint16_t*>(inData), out, outData, gainR, gainG, gainB);
}

// ---- border kernels ---------------------------------------------------------------

void CameraISP::IspBayerGRToOutFormatDoubleLine_Src16(short* src, unsigned char* dst, int width, int dstStride,
                                                      int bytesPerPixel, int outFormatId, int colourFlag) {
  // Refreshed ahead of the width test, so even a call with no columns updates the average green.
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  if (width <= 0) return;
  const _tIspSettings& s = m_sCurrent;
  const bool mono = m_bMonoCamera != 0;
  // With iChannels at 3 the first channel is taken as the gray value directly, without weighting.
  const bool grayFromColour = s.iChannels != 3;
  const bool contrast = s.iContrast != kNeutralContrast;
  const double k = 2.0 * s.iContrast / 100.0;
  const ptrdiff_t line = s.bMirrorV ? -ptrdiff_t(dstStride) : ptrdiff_t(dstStride);
  const bool mirrorH = s.bMirrorH != 0;
  const int b = bytesPerPixel;
  const ptrdiff_t offs[4] = {mirrorH ? b : 0, mirrorH ? 0 : b, line + (mirrorH ? b : 0), line + (mirrorH ? 0 : b)};
  for (int cellIdx = 0; cellIdx < width / 2; ++cellIdx) {
    // Mirroring reads cells from the right while output advances from the left: at width 8, cell 0
    // comes from column 6.
    const int x = mirrorH ? width - 2 - 2 * cellIdx : 2 * cellIdx;
    const int tl = src[x], tr = src[x + 1], bl = src[width + x], br = src[width + x + 1];
    // Per pixel (TL, TR, BL, BR): red, green, blue.
    int px[4][3];
    int site[4];  // the pixel's own Bayer sample after contrast
    if (!mono) {
      // No neighbouring lines are consulted: all four pixels share the cell's red and blue, green
      // sites keep their own green, and the other two take the mean of both.
      const int gm = (tl + br) >> 1;
      const int greens[4] = {tl, gm, gm, br};
      int rr = tr, bb = bl;
      if (contrast) {
        rr = Contrast(rr, m_iAvgR, k);
        bb = Contrast(bb, m_iAvgB, k);
      }
      for (int i = 0; i < 4; ++i) {
        px[i][0] = rr;
        px[i][1] = contrast ? Contrast(greens[i], m_iAvgG, k) : greens[i];
        px[i][2] = bb;
      }
      site[0] = px[0][1];
      site[1] = rr;
      site[2] = bb;
      site[3] = px[3][1];
    } else {
      const int v[4] = {tl, tr, bl, br};
      const int centre[4] = {m_iAvgG, m_iAvgR, m_iAvgB, m_iAvgG};
      for (int i = 0; i < 4; ++i) {
        const int c = contrast ? Contrast(v[i], centre[i], k) : v[i];
        px[i][0] = px[i][1] = px[i][2] = site[i] = c;
      }
    }
    uint8_t* cell = dst + ptrdiff_t(2) * cellIdx * b;
    for (int i = 0; i < 4; ++i) {
      uint8_t* p = cell + offs[i];
      const int y = grayFromColour ? Gray(px[i][0], px[i][1], px[i][2]) : px[i][0];
      if (b == 1) {
        // For this id a colour camera's single byte is the pixel's own mosaic sample, so the
        // output remains a Bayer pattern; otherwise the byte is gray.
        p[0] = static_cast<uint8_t>((!mono && outFormatId == kFormatBayerGR8) ? site[i] : y);
      } else if (b == 3 || b == 4) {
        if (!colourFlag) {
          p[0] = p[1] = p[2] = static_cast<uint8_t>(y);
          if (b == 4) p[3] = kAlpha;
        } else {
          PutOrdered(p, b, outFormatId, px[i][0], px[i][1], px[i][2]);
        }
      }
    }
  }
}

// Handles a single cell, but width must still be the full line length, because the second row is
// found at src + width. The settings are gathered anew on each call, and iChannels must already be
// set for the current frame.
void CameraISP::IspBayerToBayer2X2_Src16(short* src, unsigned char* dst, int width, int dstStride,
                                         int bytesPerPixel, int outFormatId, int colourFlag) {
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  const _tIspSettings& s = m_sCurrent;
  tavo::isp::CellKernelState st;
  st.mono = s.iChannels == 3;
  st.contrast = s.iContrast != kNeutralContrast;
  // Single-precision division yields the same factor as SetupVectorFrame, and the 64-bit product
  // cannot overflow.
  st.factor = double(float(2LL * s.iContrast) / 100.0f);
  st.centreR = m_iAvgR;  // the averages are bytes: exact in single precision too
  st.centreG = m_iAvgG;
  st.centreB = m_iAvgB;
  st.gray = colourFlag == 0 && s.iChannels == 4;
  st.mirrorH = s.bMirrorH != 0;
  const ptrdiff_t line = s.bMirrorV ? -ptrdiff_t(dstStride) : ptrdiff_t(dstStride);
  tavo::isp::CellKernelRow(st, src, 0, width, dst, bytesPerPixel, outFormatId);
  tavo::isp::CellKernelRow(st, src + width, 1, width, dst + line, bytesPerPixel, outFormatId);
}

// Fills the output description from the input and the selected format, changing *out only once the
// pointers and the format are accepted.
int CameraISP::IspGetOutFormat(int& bytesPerPixel, int& outFormatId, _stImageInfo* in, _stImageInfo* out) {
  if (!in || !out) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t format = m_sCurrent.uIspOutFormat;
  if (tavo::isp::DecodeOutFormat(format, bytesPerPixel, outFormatId) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_NOT_SUPPORTED;
  *out = *in;
  out->uBytes = in->uWidth * in->uHeight * uint32_t(bytesPerPixel);
  out->uMediaType = format;
  return CAMERA_STATUS_SUCCESS;
}

void CameraISP::IspBayerMonoToOutFormatOneLine_Src16(short* src, unsigned char* dst, int width, int /*unused*/,
                                                     int bytesPerPixel, int outFormatId) {
  const _tIspSettings& s = m_sCurrent;
  const bool contrast = s.iContrast != kNeutralContrast;
  const double k = 2.0 * s.iContrast / 100.0;
  // Two-byte output keeps the wider curve range; the limit is applied only together with contrast.
  const int hi = bytesPerPixel == 2 ? kIspCurveMax : 255;
  for (int i = 0; i < width; ++i) {
    int v = src[s.bMirrorH ? width - 1 - i : i];
    if (contrast) v = Saturate((v - m_iAvgG) * k + m_iAvgG, hi);
    if (outFormatId == kFormatRgb || outFormatId == kFormatBgr) {
      // Three bytes need a pixel that holds them.
      if (bytesPerPixel >= 3) {
        dst[0] = dst[1] = dst[2] = static_cast<uint8_t>(v);
        if (bytesPerPixel == 4) dst[3] = kAlpha;
      }
    } else if (outFormatId == 0 && bytesPerPixel == 1) {
      dst[0] = static_cast<uint8_t>(v);
    } else if (outFormatId == 0 && bytesPerPixel == 2) {
      const uint16_t word = static_cast<uint16_t>(v);
      // Copied bytewise because dst need not be aligned for a 16-bit store.
      std::memcpy(dst, &word, sizeof(word));
    }
    // The position advances even when the format and byte count match no branch, leaving those
    // output bytes as they were.
    dst += bytesPerPixel;
  }
}
