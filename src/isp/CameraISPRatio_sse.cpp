// The ratio demosaic of 8-bit Bayer GR frames, vector form: row by row, eight
// pixels a step, every branch a lane mask. Weights and colour ratios round to
// nearest in single precision. The first and last line pair and the two
// outermost pixels of every row go to the 8-bit border kernels.
#include <mutex>

#include "isp/CameraISP.h"
#include "isp/IspPixelSse.h"
#include "isp/IspRatio.h"
#include "tavo_camera_status.h"

namespace sse = tavo::isp::sse;
using sse::kLanes;

namespace {

// m_pSimdBuf rows: greens and the red interpolated at the green sites of the
// last even row, greens and the blue interpolated at those of the last odd row.
enum SimdRow { kEvenGreen, kEvenRed, kOddGreen, kOddBlue, kSimdRows };

inline __m128i Abs16(__m128i a, __m128i b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }

// round(num / den) per lane in single precision (ties to even, whatever the
// caller's rounding mode), for 16-bit lanes with den > 0.
inline __m128i DivRound(__m128i num, __m128i den) {
  auto half = [](__m128i n, __m128i d) {
    const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d));
    return _mm_cvttps_epi32(_mm_round_ps(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  };
  const __m128i lo = half(_mm_cvtepu16_epi32(num), _mm_cvtepu16_epi32(den));
  const __m128i hi = half(_mm_cvtepu16_epi32(_mm_srli_si128(num, 8)), _mm_cvtepu16_epi32(_mm_srli_si128(den, 8)));
  return _mm_packus_epi32(lo, hi);
}

// 128 d1 / (d1 + d2), rounded; 64 where both are 0.
inline __m128i RoundedWeight(__m128i d1, __m128i d2) {
  const __m128i sum = _mm_add_epi16(d1, d2);
  const __m128i none = _mm_cmpeq_epi16(sum, _mm_setzero_si128());
  const __m128i w = DivRound(_mm_slli_epi16(d1, 7), _mm_or_si128(sum, _mm_and_si128(none, _mm_set1_epi16(1))));
  return _mm_blendv_epi8(w, _mm_set1_epi16(tavo::isp::kRatioHalfWeight), none);
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) { return _mm_blendv_epi8(no, yes, mask); }

inline __m128i NonZero(__m128i v) {
  return _mm_xor_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(-1));
}

// Gh where it is non-zero, else Gv.
inline __m128i FirstNonZero(__m128i gh, __m128i gv) { return Select(NonZero(gh), gh, gv); }

// (128 - k) a + k b, >> 7.
inline __m128i Mix(__m128i a, __m128i b, __m128i k) {
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(128), k), a), _mm_mullo_epi16(k, b));
  return _mm_srli_epi16(sum, 7);
}

// Centre rule w(a, c, b) per lane: the weight of b into wb, of a into wa.
inline void _mm_radio_epi16(__m128i c, __m128i a, __m128i b, __m128i& wb, __m128i& wa) {
  const __m128i da = Abs16(c, a), db = Abs16(c, b);
  const __m128i above = _mm_and_si128(_mm_cmpgt_epi16(c, a), _mm_cmpgt_epi16(c, b));
  const __m128i below = _mm_and_si128(_mm_cmplt_epi16(c, a), _mm_cmplt_epi16(c, b));
  const __m128i far = _mm_cmpgt_epi16(Abs16(da, db), _mm_set1_epi16(tavo::isp::kRatioEdge));
  const __m128i oneSide = _mm_and_si128(_mm_or_si128(above, below), far);
  const __m128i side = _mm_and_si128(_mm_cmpgt_epi16(da, db), _mm_set1_epi16(tavo::isp::kRatioWeightSum));
  wb = Select(oneSide, side, RoundedWeight(da, db));
  wa = _mm_sub_epi16(_mm_set1_epi16(tavo::isp::kRatioWeightSum), wb);
}

// Per lane a b / c, the product modulo 65536, rounded and saturated to
// 0..65535; a where c is 0.
inline __m128i _mm_Rg_Bg_Alg_epi16(__m128i a, __m128i b, __m128i c) {
  const __m128i none = _mm_cmpeq_epi16(c, _mm_setzero_si128());
  const __m128i prod = _mm_mullo_epi16(a, b);
  auto half = [](__m128i n, __m128i d) {
    const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d));
    const __m128 r = _mm_round_ps(_mm_min_ps(q, _mm_set1_ps(65535.0f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm_cvttps_epi32(r);
  };
  const __m128i den = _mm_or_si128(c, _mm_and_si128(none, _mm_set1_epi16(1)));
  const __m128i lo = half(_mm_cvtepu16_epi32(prod), _mm_cvtepu16_epi32(den));
  const __m128i hi = half(_mm_cvtepu16_epi32(_mm_srli_si128(prod, 8)), _mm_cvtepu16_epi32(_mm_srli_si128(den, 8)));
  return Select(none, a, _mm_packus_epi32(lo, hi));
}

// Green decision at red or blue sites. `meanLanes` selects the lanes that
// take the mean where neither direction has an edge; returns the lanes with
// an edge across the row only (Gv taken).
inline __m128i GreenDecision(__m128i c, __m128i left, __m128i right, const __m128i& up, const __m128i& down,
                             const __m128i& gh, const __m128i& gv, __m128i& out, __m128i meanLanes) {
  const __m128i ten = _mm_set1_epi16(tavo::isp::kRatioEdge + 1);
  const __m128i hSmall = _mm_cmplt_epi16(Abs16(left, right), ten);
  const __m128i vSmall = _mm_cmplt_epi16(Abs16(up, down), ten);
  const __m128i both = _mm_and_si128(NonZero(gh), NonZero(gv));
  const __m128i mean = Select(both, _mm_srli_epi16(_mm_add_epi16(gh, gv), 1), FirstNonZero(gh, gv));
  const __m128i mh = _mm_min_epi16(Abs16(c, left), Abs16(c, right));
  const __m128i mv = _mm_min_epi16(Abs16(c, up), Abs16(c, down));
  const __m128i mixed = Select(both, Mix(gh, gv, RoundedWeight(mh, mv)), FirstNonZero(gh, gv));
  const __m128i hOnly = _mm_andnot_si128(vSmall, hSmall);
  const __m128i vOnly = _mm_andnot_si128(hSmall, vSmall);
  __m128i g = mixed;
  g = Select(hOnly, gh, g);
  g = Select(vOnly, gv, g);
  g = Select(_mm_and_si128(hSmall, vSmall), _mm_and_si128(mean, meanLanes), g);
  out = g;
  return vOnly;
}

// A function, not a global: nothing of this unit may run at load time.
inline __m128i OddLanes() { return _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1); }

// Red sites of an even row sit in the odd lanes.
inline __m128i _mm_4VectorR_epi16(__m128i c, __m128i left, __m128i right, const __m128i& up, const __m128i& down,
                                  const __m128i& gh, const __m128i& gv, __m128i& out) {
  return GreenDecision(c, left, right, up, down, gh, gv, out, OddLanes());
}

// Blue sites of an odd row sit in the even lanes.
inline __m128i _mm_4VectorB_epi16(__m128i c, __m128i left, __m128i right, const __m128i& up, const __m128i& down,
                                  const __m128i& gh, const __m128i& gv, __m128i& out) {
  return GreenDecision(c, left, right, up, down, gh, gv, out, _mm_xor_si128(OddLanes(), _mm_set1_epi16(-1)));
}

// Eight samples of row `dy` (relative to the group's row) at column offset dx.
struct Window {
  const uint8_t* row[5];  // rows -2 .. +2, at the group's first column
  __m128i At(int dy, int dx) const { return sse::LoadRaw(row[dy + 2] + dx); }
};

struct Pixels {
  __m128i r, g, b;
};

// One group of eight pixels of an inner row of a colour camera. `ratioIn`
// holds the green and the interpolated colour of the row above at these
// columns; `ratioOut` receives this row's.
Pixels RatioGroup(const Window& win, bool oddRow, const int16_t* const ratioIn[2], int16_t* const ratioOut[2]) {
  const __m128i c = win.At(0, 0), l1 = win.At(0, -1), r1 = win.At(0, 1), l2 = win.At(0, -2), r2 = win.At(0, 2);
  const __m128i u1 = win.At(-1, 0), d1 = win.At(1, 0), u2 = win.At(-2, 0), d2 = win.At(2, 0);
  __m128i wR, wL, wD, wU;
  _mm_radio_epi16(c, l2, r2, wR, wL);
  _mm_radio_epi16(c, u2, d2, wD, wU);
  const __m128i h = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(wL, l1), _mm_mullo_epi16(wR, r1)), 7);
  const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(wU, u1), _mm_mullo_epi16(wD, d1)), 7);
  // Diagonal: sum of ((wh wv) >> 8) x sample over the four corners, >> 6.
  auto corner = [](__m128i wh, __m128i wv, __m128i s) { return _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(wh, wv), 8), s); };
  const __m128i diag = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(corner(wL, wU, win.At(-1, -1)), corner(wL, wD, win.At(1, -1))),
                    _mm_add_epi16(corner(wR, wU, win.At(-1, 1)), corner(wR, wD, win.At(1, 1)))),
      6);
  __m128i g;
  const __m128i ratioLanes = oddRow ? _mm_4VectorB_epi16(c, l2, r2, u2, d2, h, v, g)
                                    : _mm_4VectorR_epi16(c, l2, r2, u2, d2, h, v, g);
  const __m128i limit = _mm_set1_epi16(255);
  g = _mm_min_epu16(g, limit);
  const __m128i ratio =
      _mm_min_epu16(_mm_Rg_Bg_Alg_epi16(sse::Load16(ratioIn[1]), g, sse::Load16(ratioIn[0])), limit);
  const __m128i other = _mm_min_epu16(Select(ratioLanes, ratio, diag), limit);  // B at red, R at blue sites
  const __m128i hl = _mm_min_epu16(h, limit), vl = _mm_min_epu16(v, limit);
  sse::Store16(ratioOut[0], c);
  sse::Store16(ratioOut[1], hl);
  Pixels px;
  if (!oddRow) {  // green sites in the even lanes, red in the odd ones
    px.r = sse::Interleave(hl, c);
    px.g = sse::Interleave(c, g);
    px.b = sse::Interleave(vl, other);
  } else {  // blue sites in the even lanes, green in the odd ones
    px.r = sse::Interleave(other, vl);
    px.g = sse::Interleave(g, c);
    px.b = sse::Interleave(c, hl);
  }
  return px;
}

}  // namespace

int CameraISP::IspBayerToRGB_InterpolationRadio_Skip_Ex_SSE(unsigned char* src, unsigned char* dst,
                                                            _stImageInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  RatioFrame f;
  const int st = SetupRatioFrame(f, src, dst, info);
  if (st) return st < 0 ? st : CAMERA_STATUS_SUCCESS;
  const ptrdiff_t w = f.w, h = f.h;
  int16_t* simd = tavo::isp::ReserveScratch(m_pSimdBuf, size_t(kSimdRows) * size_t(w));
  if (!simd) return CAMERA_STATUS_FAILED;
  auto simdRow = [simd, w](int k) { return simd + k * w; };

  const _tIspSettings& s = m_sCurrent;
  const int bpp = f.bytesPerPixel;
  const ptrdiff_t stride = f.Stride();
  sse::PackLayout layout = sse::PackLayoutOf(bpp, f.outFormatId);
  const bool gray = !f.colourFlag;
  const bool contrast = s.iContrast != tavo::isp::kNeutralContrast;
  const __m128 factor = _mm_set1_ps(float(2LL * s.iContrast) / 100.0f);
  const __m128 cR = _mm_set1_ps(float(m_iAvgR));
  const __m128 cG = f.mono ? cR : _mm_set1_ps(float(m_iAvgG)), cB = f.mono ? cR : _mm_set1_ps(float(m_iAvgB));

  // The line pair kernel writes the pair's second row one output line on,
  // or back with the vertical mirror: its first row's output line is passed.
  auto linePair = [&](ptrdiff_t y) {
    IspBayerToBayerDoubleLine(src + y * w, f.dst + (f.mirrorV ? h - 1 - y : y) * stride, int(w), int(stride), bpp,
                              f.outFormatId, f.colourFlag);
  };
  linePair(0);
  // Row 1 as the border kernel shows it: the cell's blue at each green site.
  for (ptrdiff_t x = 0; x < w; ++x) {
    simdRow(kOddGreen)[x] = f.Row(1)[x];
    simdRow(kOddBlue)[x] = f.Row(1)[x & ~ptrdiff_t(1)];
  }

  for (ptrdiff_t y = 2; h - 2 >= tavo::isp::kRatioMinInnerRows && y <= h - 3; ++y) {
    const bool odd = (y & 1) != 0;
    const uint8_t* row = f.Row(y);
    IspBayerToBayer2X2(const_cast<uint8_t*>(row), f.Out(f.mirrorH ? 1 : 0, y), int(y), int(w), bpp, f.outFormatId,
                       f.colourFlag);
    const int16_t* ratioIn[2] = {simdRow(odd ? kEvenGreen : kOddGreen), simdRow(odd ? kEvenRed : kOddBlue)};
    int16_t* ratioOut[2] = {simdRow(odd ? kOddGreen : kEvenGreen), simdRow(odd ? kOddBlue : kEvenRed)};
    for (ptrdiff_t x = 2; x < w - 2; x += kLanes) {
      const int n = int(w - 2 - x < kLanes ? w - 2 - x : kLanes);
      Pixels px;
      if (f.mono) {
        alignas(16) uint8_t staged[kLanes] = {};
        if (n < kLanes) tavo::isp::BoundedCopy(staged, size_t(kLanes), row + x, size_t(n));
        px.r = px.g = px.b = sse::LoadRaw(n == kLanes ? row + x : staged);
      } else if (n == kLanes) {
        const Window win{{row - 2 * w + x, row - w + x, row + x, row + w + x, row + 2 * w + x}};
        const int16_t* in[2] = {ratioIn[0] + x, ratioIn[1] + x};
        int16_t* out[2] = {ratioOut[0] + x, ratioOut[1] + x};
        px = RatioGroup(win, odd, in, out);
      } else {
        // A partial last group runs on a padded copy of its window, so no
        // load reaches past a row or a buffer.
        constexpr int kReach = 2;
        alignas(16) uint8_t staged[5][kLanes + 2 * kReach + 8] = {};
        Window win{};
        for (int k = 0; k < 5; ++k) {
          tavo::isp::BoundedCopy(staged[k], sizeof(staged[k]), row + (k - 2) * w + x - kReach, size_t(n + 2 * kReach));
          win.row[k] = staged[k] + kReach;
        }
        alignas(16) int16_t inStaged[2][kLanes] = {}, outStaged[2][kLanes];
        for (int k = 0; k < 2; ++k) tavo::isp::BoundedCopy(inStaged[k], size_t(kLanes), ratioIn[k] + x, size_t(n));
        const int16_t* in[2] = {inStaged[0], inStaged[1]};
        int16_t* out[2] = {outStaged[0], outStaged[1]};
        px = RatioGroup(win, odd, in, out);
        for (int k = 0; k < 2; ++k) tavo::isp::BoundedCopy(ratioOut[k] + x, size_t(n), outStaged[k], size_t(n));
      }
      if (contrast) {
        px.r = sse::Contrast(px.r, cR, factor);
        px.g = sse::Contrast(px.g, cG, factor);
        px.b = sse::Contrast(px.b, cB, factor);
      }
      if (gray && !f.mono) px.r = px.g = px.b = sse::Gray(px.r, px.g, px.b);
      // Source pixels x .. x + n - 1; mirrored, the output starts at the last.
      sse::StorePixelsN(f.Out(f.mirrorH ? x + n - 1 : x, y), n, px.r, px.g, px.b, layout, f.mirrorH);
    }
    IspBayerToBayer2X2(const_cast<uint8_t*>(row + w - 2), f.Out(f.mirrorH ? w - 1 : w - 2, y), int(y), int(w), bpp,
                       f.outFormatId, f.colourFlag);
  }
  if (h > 2) linePair(h - 2);
  return CAMERA_STATUS_SUCCESS;
}
