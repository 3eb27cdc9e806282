// Vector sharpening of raw Bayer and mono frames: the same-colour Laplacian,
// sixteen samples of a line per step, the scalar rule finishing each line.
#include <smmintrin.h>

#include "isp/CameraISP.h"
#include "isp/IspSharpen.h"

using tavo::isp::SharpImage;
using tavo::isp::SharpScalarRule;
using tavo::isp::SharpVectorRule;

namespace {

constexpr ptrdiff_t kGroup = 16;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight 16-bit Laplacians limited to +-255, times b, >> 7, plus c: four
// 32-bit lanes at a time.
inline __m128i SharpenHalf(__m128i c, __m128i lap, __m128i b) {
  const __m128i l = _mm_max_epi16(_mm_min_epi16(lap, _mm_set1_epi16(255)), _mm_set1_epi16(-255));
  const __m128i lo = _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(l), b), 7);
  const __m128i hi = _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(l, 8)), b), 7);
  return _mm_adds_epi16(c, _mm_packs_epi32(lo, hi));
}

// Sixteen samples at p whose same-colour neighbours lie d samples and d
// lines away, all inside the frame.
inline void SharpenGroup(const uint8_t* p, uint8_t* out, ptrdiff_t line, ptrdiff_t d, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v[5] = {Load(p), Load(p - d * line), Load(p + d * line), Load(p - d), Load(p + d)};
  __m128i half[2];
  for (int k = 0; k < 2; ++k) {
    __m128i w[5];
    for (int i = 0; i < 5; ++i) w[i] = k ? _mm_unpackhi_epi8(v[i], zero) : _mm_unpacklo_epi8(v[i], zero);
    __m128i lap = _mm_slli_epi16(w[0], 2);
    for (int i = 1; i < 5; ++i) lap = _mm_sub_epi16(lap, w[i]);
    half[k] = SharpenHalf(w[0], lap, b);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(half[0], half[1]));
}

inline int Laplacian(const SharpImage& im, ptrdiff_t y, ptrdiff_t x, ptrdiff_t d) {
  const int c = im.in[im.At(y, x, 0)];
  return 4 * c - im.in[im.At(y - d, x, 0)] - im.in[im.At(y + d, x, 0)] - im.in[im.At(y, x - d, 0)] -
         im.in[im.At(y, x + d, 0)];
}

// Lines d .. h - 1 - d; on each, columns d .. N - 1 by the vector rule in
// groups of 16 and the rest up to w - 1 - d by the scalar rule, N as the
// members have always split a line. The first and last d lines and columns
// stay as they are. Where the last group would reach the last d columns
// (widths 2 or 3 above a multiple of 16 for Bayer, 1 for mono) the vector
// rule stops before them, so no neighbour comes from the next line.
template <ptrdiff_t D>
void LaplacianKernel(const SharpImage& im, int s) {
  if (im.h < 2 * D + 1 || im.w < 2 * D + 1) return;
  const int gain = tavo::isp::SharpGain(s);
  const __m128i b = _mm_set1_epi32(gain);
  ptrdiff_t split = D + kGroup * ((im.w - D) / kGroup) - (im.w % kGroup == 0 ? kGroup : 0);
  if (split < D) split = D;  // width 16: no vector range, the scalar rule throughout
  const ptrdiff_t innerEnd = im.w - D;
  const ptrdiff_t vectorEnd = split < innerEnd ? split : innerEnd;
  for (ptrdiff_t y = D; y < im.h - D; ++y) {
    ptrdiff_t x = D;
    for (; x + kGroup <= vectorEnd; x += kGroup) SharpenGroup(im.in + im.At(y, x, 0), im.out + im.At(y, x, 0), im.w, D, b);
    for (; x < vectorEnd; ++x) im.out[im.At(y, x, 0)] = SharpVectorRule(im.in[im.At(y, x, 0)], Laplacian(im, y, x, D), gain);
    for (; x < innerEnd; ++x) im.out[im.At(y, x, 0)] = SharpScalarRule(im.in[im.At(y, x, 0)], Laplacian(im, y, x, D), gain);
  }
}

}  // namespace

int CameraISP::IspSharpProcess_SSE(unsigned char* data, _stImageInfo* info) {
  return SharpInPlace(data, info, 1, LaplacianKernel<2>);
}

int CameraISP::IspSharpProcessMono_SSE(unsigned char* data, _stImageInfo* info) {
  return SharpInPlace(data, info, 1, LaplacianKernel<1>);
}
