// Raw Bayer output members: the GR mosaic corrected cell by cell (sharpening,
// gains, colour matrix, brightness, lookup, contrast) and written in the same
// layout at 8 or 12 bits. No dead pixels, no mirror, no buffers.
#include <algorithm>
#include <cstdint>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "tavo_camera_status.h"

using tavo::isp::Saturate;

namespace {

constexpr double kBrightnessUnity = 32640.0;  // 255 x 128: weighted gains of 1.0
constexpr int kContrastPivot8 = 128;

// Input and output sample depths. 12-bit words are limited to 12 bits on
// reading, so a stray high bit never reaches the table.
template <typename T>
struct Depth;
template <>
struct Depth<uint8_t> {
  static constexpr int kMax = 255;
  static int Read(uint8_t v) { return v; }
};
template <>
struct Depth<uint16_t> {
  static constexpr int kMax = 4095;
  static int Read(uint16_t v) { return std::min<int>(v, kMax); }
};

// The value at processing depth into output sample `index`: a byte, or a
// little-endian word written bytewise (the output need not be aligned).
template <typename In, typename Out>
inline void Store(unsigned char* outData, size_t index, int v) {
  if constexpr (sizeof(Out) == 1) {
    outData[index] = static_cast<uint8_t>(sizeof(In) == 1 ? v : v >> 4);
  } else {
    const int word = sizeof(In) == 2 ? v : v * 16;
    outData[2 * index] = static_cast<uint8_t>(word);
    outData[2 * index + 1] = static_cast<uint8_t>(word >> 8);
  }
}

// Per-frame values of the Bayer output members.
struct BayerOutFrame {
  int width = 0, height = 0, max = 255;
  bool lookup = false, sharpen = false, bright = false, contrast = false;
  int64_t k = 0;
  int brightF = 100;
  double c = 1.0;
  int pivot = kContrastPivot8;
  unsigned gainR = 128, gainG = 128, gainB = 128;
  int32_t m[9] = {};
  const uint16_t* lut[3] = {};
};

// v + (((v - mean of the eight same-colour neighbours) x k) >> 7), at least 0.
template <typename In>
inline int64_t Sharpen(const In* p, ptrdiff_t w, int64_t k) {
  const int64_t v = Depth<In>::Read(p[0]);
  int64_t sum = 0;
  for (ptrdiff_t dy = -2; dy <= 2; dy += 2)
    for (ptrdiff_t dx = -2; dx <= 2; dx += 2)
      if (dy || dx) sum += Depth<In>::Read(p[dy * w + dx]);
  const int64_t s = v + (((v - (sum >> 3)) * k) >> 7);
  return s < 0 ? 0 : s;
}

inline int64_t Limit(int64_t v, int64_t max) { return v > max ? max : v; }

// Lookup at processing depth: 8-bit values index the 256-entry table; 12-bit
// values index it with their top 8 bits and keep the low four.
inline int Lookup(const uint16_t* table, int v, int max) {
  if (max == 255) return table[v];
  return (v & 15) | (table[v >> 4] << 4);
}

}  // namespace

template <typename In, typename Out>
int CameraISP::BayerToBayer(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData,
                            unsigned gainR, unsigned gainG, unsigned gainB) {
  const _tIspSettings& s = m_sCurrent;
  int bpp = 0, id = 0;
  if (tavo::isp::DecodeOutFormat(s.uIspOutFormat, bpp, id) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_NOT_SUPPORTED;
  if (int(sizeof(Out)) != bpp) return CAMERA_STATUS_NOT_SUPPORTED;  // the dispatch picks by output format
  if (tavo::isp::CheckBayerFrame(*in, int(sizeof(In)), false, bpp) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (sizeof(In) == 2 && !tavo::isp::WordAlignedFrame(inData)) return CAMERA_STATUS_PARAMETER_INVALID;

  *out = *in;
  out->uBytes = in->uWidth * in->uHeight * uint32_t(bpp);
  out->uMediaType = s.uIspOutFormat;

  const bool mono = m_bMonoCamera == 1;
  m_sCurrent.iChannels = mono ? 3 : 4;
  if (sizeof(In) == 2) m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;

  BayerOutFrame f;
  f.width = int(in->uWidth);
  f.height = int(in->uHeight);
  f.max = Depth<In>::kMax;
  f.lookup = s.bInited != 0 && !(s.iLutMode == LUT_MODE_DYNAMIC && s.iGamma == 100 && s.iContrastLut == 100);
  const bool matrixOn = !mono && s.iSaturation != 0 && s.bMonochrome == 0 && (sizeof(In) == 1 || bpp > 1);
  tavo::isp::EffectiveColourMatrix(m_iColorMatrix, s.iSaturation, matrixOn, f.m);
  f.gainR = tavo::isp::ClampGain(gainR);
  f.gainG = tavo::isp::ClampGain(gainG);
  f.gainB = tavo::isp::ClampGain(gainB);
  const unsigned weighted = tavo::isp::kGrayR * f.gainR + tavo::isp::kGrayG * f.gainG + tavo::isp::kGrayB * f.gainB;
  const int a = static_cast<int>((kBrightnessUnity - weighted) * 100.0 / kBrightnessUnity);
  f.bright = a > 0;
  f.brightF = a + 100;
  f.sharpen = s.iSharpness > 0;
  f.k = int64_t(s.iSharpness) * 128 / 25;
  f.contrast = s.iContrast != tavo::isp::kNeutralContrast;
  f.c = s.iContrast / 50.0;
  f.pivot = f.max == 255 ? kContrastPivot8 : kContrastPivot8 * 16;
  for (int i = 0; i < 3; ++i) f.lut[i] = m_pLutWork[i].get();

  const In* src = reinterpret_cast<const In*>(inData);
  const ptrdiff_t w = f.width;
  const int64_t max = f.max;
  for (int i = 0; i < f.height; i += 2) {
    for (int j = 0; j < f.width; j += 2) {
      const In* p = src + ptrdiff_t(i) * w + j;
      int64_t gr, r, b, gb;
      if (f.sharpen && i > 0 && j > 0 && f.width - j > 3 && f.height - i > 3) {
        gr = Sharpen(p, w, f.k);
        r = Sharpen(p + 1, w, f.k);
        b = Sharpen(p + w, w, f.k);
        gb = Sharpen(p + w + 1, w, f.k);
      } else {
        gr = Depth<In>::Read(p[0]);
        r = Depth<In>::Read(p[1]);
        b = Depth<In>::Read(p[w]);
        gb = Depth<In>::Read(p[w + 1]);
      }
      // Sharpened values may exceed the depth; limit before the gains so the
      // products stay far inside 64 bits.
      gr = Limit(gr, INT32_MAX);
      r = Limit(r, INT32_MAX);
      b = Limit(b, INT32_MAX);
      gb = Limit(gb, INT32_MAX);
      const int64_t rl = Limit((r * f.gainR) >> 7, max);
      const int64_t bl = Limit((b * f.gainB) >> 7, max);
      const int64_t g1 = gr * f.gainG, g2 = gb * f.gainG;
      int64_t gm = (g1 >> 7) + (g2 >> 7);
      gm = gm > 2 * max + 1 ? max : gm >> 1;
      const int64_t g1l = Limit(g1 >> 7, max), g2l = Limit(g2 >> 7, max);
      const int32_t* m = f.m;
      int64_t v[4] = {
          (m[3] * rl + m[4] * g1l + m[5] * bl) >> 8,  // Gr
          (m[0] * rl + m[1] * gm + m[2] * bl) >> 8,   // R
          (m[6] * rl + m[7] * gm + m[8] * bl) >> 8,   // B
          (m[3] * rl + m[4] * g2l + m[5] * bl) >> 8,  // Gb
      };
      static constexpr int kTableOf[4] = {1, 0, 2, 1};
      const size_t top = size_t(i) * size_t(w) + size_t(j), bottom = top + size_t(w);
      const size_t at[4] = {top, top + 1, bottom, bottom + 1};
      for (int n = 0; n < 4; ++n) {
        if (f.bright) v[n] = v[n] * f.brightF / 100;
        int x = Saturate(v[n], f.max);
        if (f.lookup) x = Lookup(f.lut[kTableOf[n]], x, f.max);
        if (f.contrast) x = Saturate((x - f.pivot) * f.c + f.pivot, f.max);
        Store<In, Out>(outData, at[n], x);
      }
    }
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISPProcess_BAYGR8_to_BAYGR8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                           unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  return BayerToBayer<uint8_t, uint8_t>(in, inData, out, outData, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BAYGR8_to_BAYGR12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                            unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  return BayerToBayer<uint8_t, uint16_t>(in, inData, out, outData, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BAYGR12_to_BAYGR12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                             unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  return BayerToBayer<uint16_t, uint16_t>(in, inData, out, outData, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BAYGR12_to_BAYGR8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                            unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  return BayerToBayer<uint16_t, uint8_t>(in, inData, out, outData, gainR, gainG, gainB);
}
