// Vector mono output: eight pixels of a row at a time, contrast in single
// precision rounded to nearest. The last pixels of a row go through a padded
// copy, so no load or store leaves the row.
#include <smmintrin.h>

#include <cstring>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "tavo_camera_status.h"

namespace {

constexpr ptrdiff_t kGroup = 8;

// Eight samples reversed (for the horizontal mirror).
inline __m128i Reverse8(__m128i v) { return _mm_shuffle_epi8(v, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15)); }

// centre + factor (v - centre), rounded to nearest even and limited to 0..255;
// independent of the caller's rounding mode.
inline __m128 ContrastLanes(__m128i v32, __m128 factor, __m128 centre) {
  const __m128 x = _mm_add_ps(centre, _mm_mul_ps(factor, _mm_sub_ps(_mm_cvtepi32_ps(v32), centre)));
  const __m128 r = _mm_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set1_ps(255.0f));
}

inline __m128i Contrast8(__m128i v, __m128 factor, __m128 centre) {
  const __m128i lo = _mm_cvttps_epi32(ContrastLanes(_mm_cvtepu8_epi32(v), factor, centre));
  const __m128i hi = _mm_cvttps_epi32(ContrastLanes(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), factor, centre));
  return _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
}

}  // namespace

int CameraISP::IspMono_Out_SSE(unsigned char* src, unsigned char* dst, _stImageInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  const int st = CheckMonoOut(src, dst, info);
  if (st) return st < 0 ? st : CAMERA_STATUS_SUCCESS;
  const ptrdiff_t w = info->uWidth, h = info->uHeight;
  const bool contrast = m_sCurrent.iContrast != tavo::isp::kNeutralContrast;
  const bool mirrorH = m_sCurrent.bMirrorH != 0;
  const __m128 factor = _mm_set1_ps(float(2 * m_sCurrent.iContrast) / 100.0f);
  const __m128 centre = _mm_set1_ps(float(m_iAvgR));
  for (ptrdiff_t y = 0; y < h; ++y) {
    const uint8_t* in = src + y * w;
    uint8_t* out = dst + (m_sCurrent.bMirrorV ? h - 1 - y : y) * w;
    for (ptrdiff_t x = 0; x < w; x += kGroup) {
      const ptrdiff_t n = w - x < kGroup ? w - x : kGroup;
      // Output pixels x .. x + n - 1 come from source x .. x + n - 1, or
      // mirrored from w - x - n .. w - 1 - x read backwards.
      const uint8_t* from = mirrorH ? in + (w - x - n) : in + x;
      uint8_t pad[16] = {};
      if (n < kGroup) std::memcpy(pad + (mirrorH ? kGroup - n : 0), from, size_t(n));
      __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(n == kGroup ? from : pad));
      if (mirrorH) v = Reverse8(v);
      if (contrast) v = Contrast8(v, factor, centre);
      if (n == kGroup) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), v);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pad), v);
        std::memcpy(out + x, pad, size_t(n));
      }
    }
  }
  return CAMERA_STATUS_SUCCESS;
}
