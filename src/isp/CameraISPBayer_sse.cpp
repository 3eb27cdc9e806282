// Vector Bayer GR8/GR12 frame members: eight samples per 128-bit register.
#include "isp/CameraISP.h"
#include "isp/IspPixelSse.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace sse = tavo::isp::sse;
using tavo::isp::BoundedCopy;
using tavo::isp::Saturate;

namespace {

constexpr int kDeadThreshold = 30;       // a sample must exceed this and each neighbour by more
constexpr int kBalanceNear = 10;         // green balancing: differences below this
constexpr int kBalanceBright = 200;      // green balancing: bright cells
constexpr double kCompensationUnity = 32640.0;  // 255 x 128: weighted gains of 1.0
constexpr int kMaxSharpenFactor = 1 << 22;       // keeps k x 255 inside int32; larger saturates alike

inline int MinInt(int a, int b) { return a < b ? a : b; }

// 0xFFFF in the even lane of each of the first n cells.
inline __m128i CellMask(int n) {
  alignas(16) static const int32_t kMasks[5][4] = {
      {0, 0, 0, 0},
      {0xFFFF, 0, 0, 0},
      {0xFFFF, 0xFFFF, 0, 0},
      {0xFFFF, 0xFFFF, 0xFFFF, 0},
      {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[n < 0 ? 0 : n]));
}

// Green balancing of four cells. a: first row (Gr, R, ...), c: second row
// (B, Gb, ...), b: second row one sample on (Gb, B of the next cell, ...).
// `cells` marks the cells inside the row, `paired` those with a cell to their
// right (only they take part in the odd-lane tests).
inline void GreenBalance(__m128i& a, __m128i& c, __m128i b, __m128i cells, __m128i paired) {
  const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
  const __m128i near = _mm_set1_epi16(kBalanceNear), bright = _mm_set1_epi16(kBalanceBright);
  const __m128i d = _mm_abs_epi16(_mm_sub_epi16(a, b));
  // Per cell, in its even lane: |Gr - Gb| < 10, |Gr - Gb| < Gr >> 3, or a bright cell.
  __m128i balance = _mm_or_si128(_mm_cmplt_epi16(d, near), _mm_cmplt_epi16(d, _mm_srli_epi16(a, 3)));
  const __m128i aHi = _mm_cmpgt_epi16(a, bright), cHi = _mm_cmpgt_epi16(c, bright), bHi = _mm_cmpgt_epi16(b, bright);
  const __m128i brightCell = _mm_and_si128(_mm_and_si128(_mm_srli_epi32(aHi, 16), cHi), _mm_or_si128(aHi, bHi));
  balance = _mm_and_si128(_mm_or_si128(balance, brightCell), cells);
  // Odd lanes: |R - B of the next cell|; one below 10 opens the second test.
  const __m128i oddNear = _mm_and_si128(_mm_cmplt_epi16(d, near), _mm_slli_epi32(paired, 16));
  if (!_mm_testz_si128(oddNear, oddNear)) {
    const __m128i avgRB = _mm_srli_epi32(_mm_avg_epu16(a, b), 16);
    const __m128i nearGr = _mm_cmplt_epi16(_mm_abs_epi16(_mm_sub_epi16(avgRB, a)), near);
    const __m128i nearGb = _mm_cmplt_epi16(_mm_abs_epi16(_mm_sub_epi16(avgRB, b)), near);
    balance = _mm_or_si128(balance, _mm_and_si128(_mm_or_si128(nearGr, nearGb), paired));
  }
  const __m128i g = _mm_and_si128(_mm_avg_epu16(a, b), lowHalf);  // (Gr + Gb + 1) >> 1
  a = _mm_blendv_epi8(a, g, balance);
  c = _mm_blendv_epi8(c, _mm_slli_epi32(g, 16), _mm_slli_epi32(balance, 16));
}

inline __m128i BlackLevel(__m128i v, int black) {
  if (black > 0) return _mm_subs_epu16(v, _mm_set1_epi16(int16_t(MinInt(black, 0xFFFF))));
  const int64_t lift = -int64_t(black);
  const __m128i up = _mm_adds_epu16(v, _mm_set1_epi16(int16_t(lift > 0xFFFF ? 0xFFFF : lift)));
  return _mm_min_epu16(up, _mm_set1_epi16(255));
}

inline __m128i Clamp255x32(__m128i v) {
  return _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(255));
}

// Constants of the white-balance and matrix step, built once per frame.
struct WbCcm {
  __m128i grGain, rGain, bGain, gbGain;  // (gain, 0) or (0, gain) 16-bit pairs
  bool narrow = true;                    // every coefficient fits 16 bits
  __m128i pair[3], single[3];            // narrow: (m[3i], m[3i+1]) and (m[3i+2], 0)
  __m128i wide[9];                       // otherwise: each coefficient in all lanes
  bool compensate = false;
  __m128i factor;  // (F, 0)
};

// Two 16-bit values in every 32-bit lane: lo in the low half, hi in the high half.
inline __m128i Pair16(int lo, int hi) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)));
}

}  // namespace

// Per-frame values of the vector members.
struct CameraISP::VectorFrame {
  int width = 0, height = 0;
  ptrdiff_t stride = 0;
  int bpp = 0, outId = 0, colourFlag = 0;
  sse::PackLayout pack = sse::kPackNone;
  bool colour = true, gray = false, lookup = false, sharpen = false, contrast = false, compensate = false;
  bool dead = false, mirrorH = false, mirrorV = false;
  int d = 2, black = 0, F = 128;
  int32_t k = 0;
  float factor = 1.0f, centreR = 0, centreG = 0, centreB = 0;
  int32_t gainR = 128, gainG = 128, gainB = 128;
  int32_t m[9] = {};
  const uint16_t* lut[3] = {};
  WbCcm wb;
  tavo::isp::CellKernelState cell;
};

int CameraISP::SetupVectorFrame(VectorFrame& f, _stImageInfo* in, _stImageInfo* out, int bytesPerSample,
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

  f.width = int(in->uWidth);
  f.height = int(in->uHeight);
  f.bpp = bpp;
  f.outId = id;
  f.stride = ptrdiff_t(f.width) * bpp;
  f.pack = sse::PackLayoutOf(bpp, id);
  f.colour = m_bMonoCamera != 1;
  m_sCurrent.iChannels = f.colour ? 4 : 3;
  const int saturation = f.colour ? s.iSaturation : 0;
  const bool matrixOn = s.bMonochrome == 0 && bpp > 1 && saturation != 0;
  f.colourFlag = matrixOn ? 1 : 0;
  f.gray = f.colour && (bpp == 1 || saturation == 0 || s.bMonochrome != 0);
  tavo::isp::EffectiveColourMatrix(m_iColorMatrix, saturation, matrixOn, f.m);

  f.gainR = int32_t(tavo::isp::ClampGain(gainR));
  f.gainG = int32_t(tavo::isp::ClampGain(gainG));
  f.gainB = int32_t(tavo::isp::ClampGain(gainB));
  const unsigned weighted = unsigned(tavo::isp::kGrayR * f.gainR + tavo::isp::kGrayG * f.gainG +
                                     tavo::isp::kGrayB * f.gainB);
  const int c = int((kCompensationUnity - weighted) * 128.0 / kCompensationUnity);
  f.compensate = c > 1;
  f.F = c + 128 >= 256 ? 255 : c + 128;

  WbCcm& wb = f.wb;
  wb.grGain = Pair16(f.gainG, 0);
  wb.rGain = Pair16(0, f.gainR);
  wb.bGain = Pair16(f.gainB, 0);
  wb.gbGain = Pair16(0, f.gainG);
  for (int i = 0; i < 9; ++i) {
    wb.narrow = wb.narrow && f.m[i] >= INT16_MIN && f.m[i] <= INT16_MAX;
    wb.wide[i] = _mm_set1_epi32(f.m[i]);
  }
  for (int row = 0; row < 3; ++row) {
    wb.pair[row] = Pair16(f.m[3 * row], f.m[3 * row + 1]);
    wb.single[row] = Pair16(f.m[3 * row + 2], 0);
  }
  wb.compensate = f.compensate;
  wb.factor = Pair16(f.F, 0);

  f.lookup = s.bInited != 0 && !(s.iLutMode == LUT_MODE_DYNAMIC && s.iGamma == 100 && s.iContrastLut == 100);
  const int64_t k = int64_t(s.iSharpness) * 128 / 25;
  f.k = int32_t(k > kMaxSharpenFactor ? kMaxSharpenFactor : k < -kMaxSharpenFactor ? -kMaxSharpenFactor : k);
  f.contrast = s.iContrast != tavo::isp::kNeutralContrast;
  f.factor = float(2LL * s.iContrast) / 100.0f;
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  f.centreR = float(m_iAvgR);
  f.centreG = float(f.colour ? m_iAvgG : m_iAvgR);
  f.centreB = float(f.colour ? m_iAvgB : m_iAvgR);
  f.dead = s.bDeadPixel != 0;
  f.d = f.colour ? 2 : 1;
  f.black = s.iBlackLevel;
  f.mirrorH = s.bMirrorH != 0;
  f.mirrorV = s.bMirrorV != 0;
  for (int i = 0; i < 3; ++i) f.lut[i] = m_pLutWork[i].get();
  // The cell kernel's state, as the border cell member derives it, taken once
  // so that bands running side by side read nothing of the processor.
  tavo::isp::CellKernelState& st = f.cell;
  st.mono = s.iChannels == 3;
  st.contrast = f.contrast;
  st.factor = double(f.factor);
  st.centreR = m_iAvgR;
  st.centreG = m_iAvgG;
  st.centreB = m_iAvgB;
  st.gray = f.colourFlag == 0 && s.iChannels == 4;
  st.mirrorH = f.mirrorH;
  return CAMERA_STATUS_SUCCESS;
}

// White balance, colour matrix and gain compensation of four cells, in 32-bit
// lanes (one cell each), back to their Bayer positions. Samples, gains and
// usual coefficients fit 16 bits, so products are formed with pmaddwd; a
// matrix with larger coefficients takes 32-bit multiplies.
__attribute__((always_inline)) // Returns the four cells' 8-bit results in Bayer order, both rows: bytes
// 0..7 Gr, R, Gr, R ..., bytes 8..15 B, Gb, B, Gb ...
static inline __m128i WhiteBalanceMatrix(__m128i a, __m128i c, const WbCcm& k) {
  const __m128i max255 = _mm_set1_epi32(255);
  auto gain = [&](__m128i v, __m128i g) { return _mm_min_epi32(_mm_srli_epi32(_mm_madd_epi16(v, g), 7), max255); };
  const __m128i gr = gain(a, k.grGain), r = gain(a, k.rGain), b = gain(c, k.bGain), gb = gain(c, k.gbGain);
  const __m128i gm = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(gr, gb), _mm_set1_epi32(1)), 1);
  __m128i red, greenR, greenB, blue;
  if (k.narrow) {
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi32(gm, 16));
    const __m128i blueGreenRow = _mm_madd_epi16(b, k.single[1]);
    red = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, k.pair[0]), _mm_madd_epi16(b, k.single[0])), 8);
    greenR = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_or_si128(r, _mm_slli_epi32(gr, 16)), k.pair[1]), blueGreenRow), 8);
    greenB = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_or_si128(r, _mm_slli_epi32(gb, 16)), k.pair[1]), blueGreenRow), 8);
    blue = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, k.pair[2]), _mm_madd_epi16(b, k.single[2])), 8);
  } else {
    auto mul = [&](int i, __m128i v) { return _mm_mullo_epi32(k.wide[i], v); };
    red = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(mul(0, r), mul(1, gm)), mul(2, b)), 8);
    const __m128i rowGreen = _mm_add_epi32(mul(3, r), mul(5, b));
    greenR = _mm_srai_epi32(_mm_add_epi32(rowGreen, mul(4, gr)), 8);
    greenB = _mm_srai_epi32(_mm_add_epi32(rowGreen, mul(4, gb)), 8);
    blue = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(mul(6, r), mul(7, gm)), mul(8, b)), 8);
  }
  if (k.compensate) {
    auto comp = [&](__m128i v) { return _mm_srli_epi32(_mm_madd_epi16(Clamp255x32(v), k.factor), 7); };
    red = comp(red);
    greenR = comp(greenR);
    greenB = comp(greenB);
    blue = comp(blue);
  }
  // Signed saturation to 16 bits keeps the order, unsigned saturation to 8
  // bits then limits to 0..255: the clamp, packed.
  const __m128i planes = _mm_packus_epi16(_mm_packs_epi32(greenR, red), _mm_packs_epi32(blue, greenB));
  alignas(16) static const uint8_t kBayerOrder[16] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15};
  return _mm_shuffle_epi8(planes, _mm_load_si128(reinterpret_cast<const __m128i*>(kBayerOrder)));
}

// Eight 8-bit samples of a row (a 64-bit word, first sample lowest) through
// the working tables, lanes taking `even` and `odd` in turn, as 16-bit lanes.
// The lookups are gathered in two words so the row takes one vector store.
__attribute__((always_inline)) static inline __m128i LookUpRow(const uint8_t* i, const uint16_t* even,
                                                              const uint16_t* odd) {
  auto four = [&](const uint8_t* p) {
    return uint64_t(even[p[0]]) | uint64_t(odd[p[1]]) << 16 | uint64_t(even[p[2]]) << 32 | uint64_t(odd[p[3]]) << 48;
  };
  return _mm_set_epi64x(int64_t(four(i + 4)), int64_t(four(i)));
}



template <typename Sample>
void CameraISP::VectorPreparePair(const VectorFrame& f, Sample* data, int pair, int16_t* slot) {
  const int w = f.width;
  Sample* r0 = data + size_t(2 * pair) * size_t(w);
  Sample* r1 = r0 + w;
  int16_t* s0 = slot;
  int16_t* s1 = slot + w;
  const bool deadPair = f.dead && pair > 0 && 2 * pair < f.height - 2;
  const int deadEnd = sse::kLanes * (w / sse::kLanes) - sse::kLanes;
  for (int x = 0; x < w; x += sse::kLanes) {
    const int n = MinInt(sse::kLanes, w - x);
    if (deadPair && x >= sse::kLanes && x < deadEnd) {
      sse::DeadPixelGroup(r0 + x, w, f.d, kDeadThreshold);
      sse::DeadPixelGroup(r1 + x, w, f.d, kDeadThreshold);
    }
    // The block, and the second row one sample on; the block that reaches
    // the row's end is staged so nothing past the row is read.
    __m128i a, c, b;
    const bool rowEnd = x + sse::kLanes >= w;
    if (!rowEnd) {
      a = sse::LoadSamples(r0 + x);
      c = sse::LoadSamples(r1 + x);
      b = sse::LoadSamples(r1 + x + 1);
    } else {
      Sample t0[sse::kLanes] = {}, t1[sse::kLanes + 1] = {};
      BoundedCopy(t0, size_t(sse::kLanes), r0 + x, size_t(n));
      BoundedCopy(t1, size_t(sse::kLanes + 1), r1 + x, size_t(n));
      a = sse::LoadSamples(t0);
      c = sse::LoadSamples(t1);
      b = sse::LoadSamples(t1 + 1);
    }
    if (f.colour) GreenBalance(a, c, b, CellMask(n / 2), CellMask(rowEnd ? n / 2 - 1 : n / 2));
    if (f.black != 0) {
      a = BlackLevel(a, f.black);
      c = BlackLevel(c, f.black);
    }
    const uint16_t *red = f.lut[0], *green = f.lut[1], *blue = f.lut[2];
    if (f.colour) {
      const __m128i rows = WhiteBalanceMatrix(a, c, f.wb);
      if (f.lookup) {
        alignas(16) uint8_t i[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), rows);
        a = LookUpRow(i, green, red);
        c = LookUpRow(i + 8, blue, green);
      } else {
        a = _mm_cvtepu8_epi16(rows);
        c = _mm_cvtepu8_epi16(_mm_srli_si128(rows, 8));
      }
    } else if (f.lookup) {  // a mono camera's samples, 0..255 already
      alignas(16) uint8_t i[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(i), _mm_packus_epi16(a, c));
      a = LookUpRow(i, green, red);
      c = LookUpRow(i + 8, blue, green);
    }
    if (n == sse::kLanes) {
      sse::Store16(s0 + x, a);
      sse::Store16(s1 + x, c);
    } else {
      alignas(16) int16_t va[sse::kLanes], vc[sse::kLanes];
      _mm_store_si128(reinterpret_cast<__m128i*>(va), a);
      _mm_store_si128(reinterpret_cast<__m128i*>(vc), c);
      BoundedCopy(s0 + x, size_t(n), va, size_t(n));
      BoundedCopy(s1 + x, size_t(n), vc, size_t(n));
    }
  }
}

// Unsharp mask of both lines of a pair: 16-term window (15 same-colour
// samples and the centre once more), c + ((k x (c - S/16)) >> 7).
void CameraISP::VectorSharpenPair(const VectorFrame& f, const int16_t* above, const int16_t* pair,
                                  const int16_t* below, int16_t* outPair) {
  const int w = f.width;
  const int step = f.colour ? 2 : 1;  // same-colour column distance
  const int reach = 2 * step;
  const int blocksEnd = reach + sse::kLanes * ((w - reach) / sse::kLanes);
  const __m128i k = _mm_set1_epi32(f.k);
  const __m128i lim = _mm_set1_epi16(255), negLim = _mm_set1_epi16(-255);
  for (int line = 0; line < 2; ++line) {
    const int16_t* c = pair + line * w;
    const int16_t* a = f.colour ? above + line * w : (line == 0 ? above + w : pair);
    const int16_t* b = f.colour ? below + line * w : (line == 0 ? pair + w : below);
    int16_t* o = outPair + line * w;
    BoundedCopy(o, size_t(w), c, size_t(w));
    int x = reach;
    // Whole blocks whose window stays inside the row.
    for (; x + sse::kLanes <= blocksEnd && x + sse::kLanes - 1 + reach <= w - 1; x += sse::kLanes) {
      auto five = [&](const int16_t* r) {
        return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(sse::Load16(r + x - reach), sse::Load16(r + x - step)),
                                           _mm_add_epi16(sse::Load16(r + x), sse::Load16(r + x + step))),
                             sse::Load16(r + x + reach));
      };
      const __m128i cv = sse::Load16(c + x);
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(five(a), five(c)), _mm_add_epi16(five(b), cv));
      const __m128i d = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(cv, _mm_srli_epi16(sum, 4)), negLim), lim);
      const __m128i lo = _mm_add_epi32(_mm_cvtepi16_epi32(cv),
                                       _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(d), k), 7));
      const __m128i hi = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(cv, 8)),
                                       _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(d, 8)), k), 7));
      sse::Store16(o + x, sse::Limit255(_mm_packs_epi32(lo, hi)));
    }
    // The rest of the last block, sample by sample, while the window fits.
    for (; x < blocksEnd && x + reach <= w - 1; ++x) {
      int sum = c[x];
      for (const int16_t* r : {a, c, b})
        sum += r[x - reach] + r[x - step] + r[x] + r[x + step] + r[x + reach];
      const int d = c[x] - (sum >> 4);
      o[x] = int16_t(Saturate(c[x] + ((int64_t(f.k) * d) >> 7)));
    }
  }
}

namespace {

struct Rgb8 {
  __m128i r, g, b;
};

// Demosaic of eight pixels of a row from the row and the rows above and below
// (pointers at the block's first column; columns -1 .. 8 are read).
// From the sample c, the mean of the vertical neighbours ed, of the four
// diagonal ones ee and of the horizontal ones ef.
inline Rgb8 DemosaicTerms(__m128i c, __m128i ed, __m128i ee, __m128i ef, bool firstRow) {
  const __m128i cee = _mm_srli_epi16(_mm_add_epi16(c, ee), 1);
  const __m128i edf = _mm_srli_epi16(_mm_add_epi16(ed, ef), 1);
  if (firstRow) return {sse::Interleave(ef, c), sse::Interleave(cee, edf), sse::Interleave(ed, ee)};  // Gr, R
  return {sse::Interleave(ee, ed), sse::Interleave(edf, cee), sse::Interleave(c, ef)};              // B, Gb
}

inline Rgb8 DemosaicBlock(const int16_t* cen, const int16_t* up, const int16_t* dn, bool firstRow) {
  const __m128i c = sse::Load16(cen);
  const __m128i ed = _mm_srli_epi16(_mm_add_epi16(sse::Load16(up), sse::Load16(dn)), 1);
  const __m128i ee = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sse::Load16(up - 1), sse::Load16(up + 1)),
                                                  _mm_add_epi16(sse::Load16(dn - 1), sse::Load16(dn + 1))),
                                    2);
  const __m128i ef = _mm_srli_epi16(_mm_add_epi16(sse::Load16(cen - 1), sse::Load16(cen + 1)), 1);
  return DemosaicTerms(c, ed, ee, ef, firstRow);
}

}  // namespace

// Inner pair: per row the two border cells through the cell kernel, columns
// 2 .. width - 3 here in blocks of eight.
void CameraISP::VectorInnerPair(const VectorFrame& f, const int16_t* above, const int16_t* pair, const int16_t* below,
                                unsigned char* dst) {
  const int w = f.width, bpp = f.bpp;
  const ptrdiff_t line = f.mirrorV ? -f.stride : f.stride;
  const __m128 factor = _mm_set1_ps(f.factor);
  const __m128 cR = _mm_set1_ps(f.centreR), cG = _mm_set1_ps(f.centreG), cB = _mm_set1_ps(f.centreB);
  auto finish = [&](Rgb8& p) __attribute__((always_inline)) {
    if (f.contrast) {
      if (f.colour) {
        p.r = sse::Contrast(p.r, cR, factor);
        p.g = sse::Contrast(p.g, cG, factor);
        p.b = sse::Contrast(p.b, cB, factor);
      } else {
        p.r = p.g = p.b = sse::Contrast(p.r, cR, factor);
      }
    }
    if (f.gray) p.r = p.g = p.b = sse::Gray(p.r, p.g, p.b);
  };
  // Whole blocks of a colour pair, both rows at once: the sums of a row's
  // horizontal neighbours serve that row and the rows above and below it.
  const int fusedEnd = f.colour && w > 4 ? 2 + sse::kLanes * ((w - 4) / sse::kLanes) : 2;
  {
    const int16_t *rm1 = above + w, *r0 = pair, *r1 = pair + w, *r2 = below;
    uint8_t* out0 = dst;
    uint8_t* out1 = dst + line;
    auto sides = [](const int16_t* r) { return _mm_add_epi16(sse::Load16(r - 1), sse::Load16(r + 1)); };
    for (int x = 2; x < fusedEnd; x += sse::kLanes) {
      const __m128i vm1 = sse::Load16(rm1 + x), v0 = sse::Load16(r0 + x), v1 = sse::Load16(r1 + x);
      const __m128i v2 = sse::Load16(r2 + x);
      const __m128i hm1 = sides(rm1 + x), h0 = sides(r0 + x), h1 = sides(r1 + x), h2 = sides(r2 + x);
      Rgb8 p0 = DemosaicTerms(v0, _mm_srli_epi16(_mm_add_epi16(vm1, v1), 1),
                              _mm_srli_epi16(_mm_add_epi16(hm1, h1), 2), _mm_srli_epi16(h0, 1), true);
      Rgb8 p1 = DemosaicTerms(v1, _mm_srli_epi16(_mm_add_epi16(v0, v2), 1), _mm_srli_epi16(_mm_add_epi16(h0, h2), 2),
                              _mm_srli_epi16(h1, 1), false);
      finish(p0);
      finish(p1);
      const ptrdiff_t at = ptrdiff_t(f.mirrorH ? w - x - sse::kLanes : x) * bpp;
      sse::StorePixels(out0 + at, p0.r, p0.g, p0.b, f.pack, f.mirrorH);
      sse::StorePixels(out1 + at, p1.r, p1.g, p1.b, f.pack, f.mirrorH);
    }
  }
  for (int row = 0; row < 2; ++row) {
    const int16_t* cen = pair + row * w;
    const int16_t* up = row == 0 ? above + w : pair;
    const int16_t* dn = row == 0 ? pair + w : below;
    uint8_t* out = dst + row * line;
    tavo::isp::CellKernelRow(f.cell, cen + (f.mirrorH ? w - 2 : 0), row, w, out, bpp, f.outId);
    for (int x = fusedEnd; w > 4 && x <= w - 3; x += sse::kLanes) {
      const int n = MinInt(sse::kLanes, w - 2 - x);
      Rgb8 p;
      if (!f.colour) {  // a mono camera's samples are its pixels
        const __m128i c = n == sse::kLanes ? sse::Load16(cen + x) : sse::LoadPartial16(cen + x, n);
        p = {c, c, c};
      } else if (n == sse::kLanes) {
        p = DemosaicBlock(cen + x, up + x, dn + x, row == 0);
      } else {  // columns x - 1 .. x + n of the three rows, staged
        int16_t tc[sse::kLanes + 2] = {}, tu[sse::kLanes + 2] = {}, td[sse::kLanes + 2] = {};
        const size_t len = size_t(n) + 2;
        BoundedCopy(tc, size_t(sse::kLanes + 2), cen + x - 1, len);
        BoundedCopy(tu, size_t(sse::kLanes + 2), up + x - 1, len);
        BoundedCopy(td, size_t(sse::kLanes + 2), dn + x - 1, len);
        p = DemosaicBlock(tc + 1, tu + 1, td + 1, row == 0);
      }
      finish(p);
      uint8_t* at = out + ptrdiff_t(f.mirrorH ? w - x - n : x) * bpp;
      sse::StorePixelsN(at, n, p.r, p.g, p.b, f.pack, f.mirrorH);
    }
    tavo::isp::CellKernelRow(f.cell, cen + (f.mirrorH ? 0 : w - 2), row, w, out + ptrdiff_t(w - 2) * bpp, bpp,
                             f.outId);
  }
}

// One frame's bands: band b writes line pairs [b x pairs / bands, (b + 1) x
// pairs / bands) from rings of its own.
template <typename Sample>
struct CameraISP::VectorBandJob {
  CameraISP* isp;
  const VectorFrame* f;
  Sample* data;
  uint8_t* dst;
  ptrdiff_t step;
  int bands;
  int16_t* rings;
  size_t bandLen;  // ring samples of one band
};

template <typename Sample>
void CameraISP::RunVectorBand(void* context, int band) {
  const auto& job = *static_cast<const VectorBandJob<Sample>*>(context);
  CameraISP& isp = *job.isp;
  const VectorFrame& f = *job.f;
  const int w = f.width;
  const size_t pairLen = size_t(2) * size_t(w);
  const int pairs = f.height / 2;
  const int first = int(int64_t(band) * pairs / job.bands), end = int(int64_t(band + 1) * pairs / job.bands);
  int16_t* ring = job.rings + size_t(band) * job.bandLen;
  int16_t* sharp = f.sharpen ? ring + size_t(tavo::isp::LineRingSlots(true)) * pairLen : nullptr;
  Sample* data = job.data;
  tavo::isp::WalkBandPairs(
      f.height, first, end, f.sharpen, ring, sharp, pairLen, job.dst, job.step,
      [&](int n, int16_t* slot) { isp.VectorPreparePair(f, data, n, slot); },
      [&](const int16_t* a, const int16_t* p, const int16_t* b, int16_t* o) { isp.VectorSharpenPair(f, a, p, b, o); },
      [&](const int16_t* a, const int16_t* p, const int16_t* b, uint8_t* d) { isp.VectorInnerPair(f, a, p, b, d); },
      [&](int16_t* p, uint8_t* d) {
        // Side by side, the caller writes the first and last pair afterwards:
        // the border member updates the processor's average green.
        if (job.bands == 1) isp.IspBayerToBayerDoubleLine_SSE_Src16(p, d, w, int(f.stride), f.bpp, f.outId, f.colourFlag);
      });
}

template <typename Sample>
int CameraISP::VectorBayerFrame(_stImageInfo* in, Sample* data, _stImageInfo* out, unsigned char* outData,
                                unsigned gainR, unsigned gainG, unsigned gainB) {
  VectorFrame f;
  const int rc = SetupVectorFrame(f, in, out, int(sizeof(Sample)), gainR, gainG, gainB);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  const int bands = VectorBandCount(f.width, f.height, f.dead);
  const size_t pairLen = size_t(2) * size_t(f.width);
  const int slots = tavo::isp::LineRingSlots(f.sharpen) + (f.sharpen ? tavo::isp::kSharpRingSlots : 0);
  const size_t bandLen = size_t(slots) * pairLen;
  int16_t* rings = m_pLineRing.Reserve(size_t(bands) * bandLen);
  uint8_t* dst = f.mirrorV ? outData + size_t(f.height - 1) * size_t(f.stride) : outData;
  const ptrdiff_t step = f.mirrorV ? -2 * f.stride : 2 * f.stride;
  VectorBandJob<Sample> job{this, &f, data, dst, step, bands, rings, bandLen};
  RunBands(bands, &RunVectorBand<Sample>, &job);
  if (bands > 1) {
    for (const int n : {0, f.height / 2 - 1}) {
      VectorPreparePair(f, data, n, rings);
      IspBayerToBayerDoubleLine_SSE_Src16(rings, dst + ptrdiff_t(n) * step, f.width, int(f.stride), f.bpp, f.outId,
                                          f.colourFlag);
    }
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISPProcess_BAYGR8_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                     unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  return VectorBayerFrame(in, inData, out, outData, gainR, gainG, gainB);
}

int CameraISP::ISPProcess_BAYGR12_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                      unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB) {
  if (!tavo::isp::WordAlignedFrame(inData)) return CAMERA_STATUS_PARAMETER_INVALID;
  return VectorBayerFrame(in, reinterpret_cast<uint16_t*>(inData), out, outData, gainR, gainG, gainB);
}
