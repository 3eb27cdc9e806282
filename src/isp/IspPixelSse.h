// Vector helpers shared by the SSE4.1/SSSE3 units of the image processor
// (include only from *_sse.cpp). Everything here has internal linkage, so no
// out-of-line copy built with these instruction sets can reach baseline code.
// Loads and stores cover exactly the samples and pixels asked for.
#pragma once

#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "isp/IspPixel.h"

namespace tavo::isp::sse {

constexpr int kLanes = 8;  // 16-bit lanes of one register

// ---- loads ------------------------------------------------------------------

// Eight raw samples widened to 16 bits (12-bit words as they are).
static inline __m128i LoadRaw(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
static inline __m128i LoadRaw(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight samples as the pipeline sees them: 8 bits; 12-bit words drop their
// low 4 bits, a word above 12 bits is limited to 255 instead of wrapping.
static inline __m128i LoadSamples(const uint8_t* p) { return LoadRaw(p); }
static inline __m128i LoadSamples(const uint16_t* p) {
  return _mm_min_epu16(_mm_srli_epi16(LoadRaw(p), 4), _mm_set1_epi16(255));
}

static inline __m128i Load16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
static inline void Store16(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

static inline void StoreRaw(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}
static inline void StoreRaw(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ---- arithmetic ----------------------------------------------------------------

static inline __m128i Limit255(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Contrast of eight values: round((v - centre) x f + centre) in single
// precision, to nearest (ties to even) whatever the caller's rounding mode,
// limited to 0..max (255, or 4095 for 12-bit words).
static inline __m128 ContrastHalf(__m128i v32, __m128 centre, __m128 factor, __m128 max) {
  const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(v32), centre), factor), centre);
  const __m128 limited = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), max);
  return _mm_round_ps(limited, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
static inline __m128i Contrast(__m128i v, __m128 centre, __m128 factor, __m128 max) {
  const __m128 lo = ContrastHalf(_mm_cvtepi16_epi32(v), centre, factor, max);
  const __m128 hi = ContrastHalf(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)), centre, factor, max);
  return _mm_packs_epi32(_mm_cvttps_epi32(lo), _mm_cvttps_epi32(hi));
}
static inline __m128i Contrast(__m128i v, __m128 centre, __m128 factor) {
  return Contrast(v, centre, factor, _mm_set1_ps(255.0f));
}

// Y = (76 R + 150 G + 29 B) >> 8 in 16-bit unsigned arithmetic (at most 65025).
static inline __m128i Gray(__m128i r, __m128i g, __m128i b) {
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(kGrayR)),
                                                  _mm_mullo_epi16(g, _mm_set1_epi16(kGrayG))),
                                    _mm_mullo_epi16(b, _mm_set1_epi16(kGrayB)));
  return _mm_srli_epi16(sum, 8);
}

// Lane i of `even` for even i, of `odd` for odd i.
static inline __m128i Interleave(__m128i even, __m128i odd) { return _mm_blend_epi16(even, odd, 0xAA); }

// ---- packing --------------------------------------------------------------------

enum PackLayout { kPackMono1, kPackBgr3, kPackRgb3, kPackBgra4, kPackRgba4, kPackNone };

static inline PackLayout PackLayoutOf(int bytesPerPixel, int outFormatId) {
  if (bytesPerPixel == 1) return kPackMono1;
  if (bytesPerPixel != 3 && bytesPerPixel != 4) return kPackNone;
  if (outFormatId == 20) return bytesPerPixel == 3 ? kPackRgb3 : kPackRgba4;
  if (outFormatId == 21) return bytesPerPixel == 3 ? kPackBgr3 : kPackBgra4;
  return kPackNone;
}

static inline int PackBytes(PackLayout l) { return l == kPackMono1 ? 1 : (l == kPackBgr3 || l == kPackRgb3) ? 3 : 4; }

// Shuffles from four B,G,R,A pixels to the layout; 0x80 gives a zero byte.
// The mirrored masks reverse the four pixels.
alignas(16) static const uint8_t kPackMasks[kPackNone][2][16] = {
    {{0x00, 0x04, 0x08, 0x0c, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
     {0x0c, 0x08, 0x04, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {{0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x0e, 0x80, 0x80, 0x80, 0x80},
     {0x0c, 0x0d, 0x0e, 0x08, 0x09, 0x0a, 0x04, 0x05, 0x06, 0x00, 0x01, 0x02, 0x80, 0x80, 0x80, 0x80}},
    {{0x02, 0x01, 0x00, 0x06, 0x05, 0x04, 0x0a, 0x09, 0x08, 0x0e, 0x0d, 0x0c, 0x80, 0x80, 0x80, 0x80},
     {0x0e, 0x0d, 0x0c, 0x0a, 0x09, 0x08, 0x06, 0x05, 0x04, 0x02, 0x01, 0x00, 0x80, 0x80, 0x80, 0x80}},
    {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
     {0x0c, 0x0d, 0x0e, 0x0f, 0x08, 0x09, 0x0a, 0x0b, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03}},
    {{0x02, 0x01, 0x00, 0x03, 0x06, 0x05, 0x04, 0x07, 0x0a, 0x09, 0x08, 0x0b, 0x0e, 0x0d, 0x0c, 0x0f},
     {0x0e, 0x0d, 0x0c, 0x0f, 0x0a, 0x09, 0x08, 0x0b, 0x06, 0x05, 0x04, 0x07, 0x02, 0x01, 0x00, 0x03}},
};

// Eight pixels (16-bit R, G, B lanes, values 0..255) in the layout at `out`,
// in source order or reversed. Exactly 8 x bytes-per-pixel bytes are written.
static inline void StorePixels(uint8_t* out, __m128i r, __m128i g, __m128i b, PackLayout layout, bool reverse) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b8 = _mm_packus_epi16(b, zero), g8 = _mm_packus_epi16(g, zero);
  const __m128i r8 = _mm_packus_epi16(r, zero);
  const __m128i bg = _mm_unpacklo_epi8(b8, g8);
  const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(-1));
  __m128i first = _mm_unpacklo_epi16(bg, ra);  // pixels 0..3 as B,G,R,A
  __m128i second = _mm_unpackhi_epi16(bg, ra);  // pixels 4..7
  if (reverse) {
    const __m128i t = first;
    first = second;
    second = t;
  }
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kPackMasks[layout][reverse ? 1 : 0]));
  const __m128i o0 = _mm_shuffle_epi8(first, mask), o1 = _mm_shuffle_epi8(second, mask);
  switch (layout) {
    case kPackMono1:
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(o0, o1));
      break;
    case kPackBgr3:
    case kPackRgb3:  // 12 + 12 bytes: one 16-byte and one 8-byte store
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(o0, _mm_slli_si128(o1, 12)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(o1, 4));
      break;
    case kPackBgra4:
    case kPackRgba4:
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
      break;
    default:
      break;
  }
}

// The first `n` source pixels of a block of eight, placed as they appear in
// the output: at `out` in order, or reversed so that `out` receives pixel n-1.
static inline void StorePixelsN(uint8_t* out, int n, __m128i r, __m128i g, __m128i b, PackLayout layout,
                                bool reverse) {
  if (n == kLanes) {
    StorePixels(out, r, g, b, layout, reverse);
    return;
  }
  alignas(16) uint8_t staged[kLanes * 4];
  StorePixels(staged, r, g, b, layout, reverse);
  const int bpp = PackBytes(layout);
  const uint8_t* from = reverse ? staged + (kLanes - n) * bpp : staged;
  BoundedCopy(out, size_t(n) * size_t(bpp), from, size_t(n) * size_t(bpp));
}

// Up to eight 16-bit values from `src` (n of them), the rest zero.
static inline __m128i LoadPartial16(const int16_t* src, int n) {
  alignas(16) int16_t staged[kLanes] = {};
  BoundedCopy(staged, size_t(kLanes), src, size_t(n));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(staged));
}

// Dead-pixel correction of eight raw samples in place: a sample above
// `threshold` and more than `threshold` above each neighbour d away becomes
// the smaller of the two neighbour maxima. All eight are tested before any is
// replaced.
template <typename Sample>
static inline void DeadPixelGroup(Sample* p, ptrdiff_t stride, int d, int threshold) {
  const __m128i c = LoadRaw(p);
  const __m128i up = LoadRaw(p - d * stride), down = LoadRaw(p + d * stride);
  const __m128i left = LoadRaw(p - d), right = LoadRaw(p + d);
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(threshold));
  // c - n > t <=> c > n + t; the saturating forms hold for all 16-bit values.
  auto above = [&](__m128i n) { return _mm_subs_epu16(c, _mm_adds_epu16(n, t)); };
  __m128i margin = _mm_min_epu16(_mm_subs_epu16(c, t), above(up));
  margin = _mm_min_epu16(margin, _mm_min_epu16(above(down), _mm_min_epu16(above(left), above(right))));
  const __m128i dead = _mm_xor_si128(_mm_cmpeq_epi16(margin, _mm_setzero_si128()), _mm_set1_epi16(-1));
  if (_mm_testz_si128(dead, dead)) return;
  const __m128i repl = _mm_min_epu16(_mm_max_epu16(up, down), _mm_max_epu16(left, right));
  StoreRaw(p, _mm_blendv_epi8(c, repl, dead));
}

}  // namespace tavo::isp::sse
