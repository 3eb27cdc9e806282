// The single-pass correction on groups of eight columns of a line pair:
// 16-bit lanes for dead pixels, a cell per 32-bit lane from the green
// balance on. A last group narrower than eight runs on a padded copy.
#include <smmintrin.h>

#include <mutex>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "isp/IspSinglePass.h"
#include "tavo_camera_status.h"

namespace {

constexpr ptrdiff_t kGroup = 8;
constexpr int kBrightMinQ = 2;

inline __m128i Load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// Up to eight samples of a line, the rest zero.
inline __m128i LoadN(const uint8_t* p, ptrdiff_t n) {
  if (n == kGroup) return Load8(p);
  alignas(16) uint8_t staged[kGroup] = {};
  tavo::isp::BoundedCopy(staged, size_t(kGroup), p, size_t(n));
  return Load8(staged);
}
inline void StoreN(uint8_t* p, __m128i v, ptrdiff_t n) {
  if (n == kGroup) return Store8(p, v);
  alignas(16) uint8_t staged[kGroup];
  Store8(staged, v);
  tavo::isp::BoundedCopy(p, size_t(n), staged, size_t(n));
}

inline __m128i Abs32(__m128i a, __m128i b) { return _mm_abs_epi32(_mm_sub_epi32(a, b)); }

// Strict test on eight samples: p > 30 and p - n > 30 for all four
// neighbours; such a sample takes min(max(left, right), max(up, down)).
inline __m128i CorrectDead(__m128i p, __m128i up, __m128i down, __m128i left, __m128i right) {
  const __m128i t = _mm_set1_epi16(tavo::isp::kScsDeadThreshold);
  __m128i dead = _mm_cmpgt_epi16(p, t);
  for (__m128i n : {up, down, left, right}) dead = _mm_and_si128(dead, _mm_cmpgt_epi16(_mm_sub_epi16(p, n), t));
  const __m128i fix = _mm_min_epi16(_mm_max_epi16(left, right), _mm_max_epi16(up, down));
  return _mm_blendv_epi8(p, fix, dead);
}

inline __m128i Min255(__m128i v) { return _mm_min_epi32(v, _mm_set1_epi32(255)); }
inline __m128i Clamp255(__m128i v) { return _mm_max_epi32(Min255(v), _mm_setzero_si128()); }

// (v x gain) >> 7, at most 255.
inline __m128i Gain(__m128i v, unsigned gain) {
  return Min255(_mm_srli_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(int(gain))), 7));
}

// (a R + b G + c B) >> 8, arithmetic.
inline __m128i MatrixRow(const int32_t* m, __m128i r, __m128i g, __m128i b) {
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(m[0])),
                                                  _mm_mullo_epi32(g, _mm_set1_epi32(m[1]))),
                                    _mm_mullo_epi32(b, _mm_set1_epi32(m[2])));
  return _mm_srai_epi32(sum, 8);
}

}  // namespace

int CameraISP::ISP_SCSProcess_SSE(unsigned char* data, _stImageInfo* info, unsigned gainR, unsigned gainG,
                                  unsigned gainB) {
  // Recursive: ISPProcess_old already holds it; direct callers share the line buffers.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ScsFrame f;
  if (int st = SetupScsFrame(f, data, info, gainR, gainG, gainB)) return st;
  const ptrdiff_t w = f.w, h = f.h;
  const ptrdiff_t fullGroups = w / kGroup;
  const int q = int(f.brightnessQ);
  const bool bright = q >= kBrightMinQ;
  const __m128i brightFactor = _mm_set1_epi32(q + 128 < 255 ? q + 128 : 255);
  const __m128i black16 = _mm_set1_epi16(int16_t(uint16_t(f.blackLevel & 0xFFFF)));
  const __m128i black32 = _mm_set1_epi32(f.blackLevel & 0xFFFF);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128i ten = _mm_set1_epi32(10), bright200 = _mm_set1_epi32(200);
  const int32_t* m = f.matrix;

  for (ptrdiff_t i = 0; i < h; i += 2) {
    uint8_t* l0 = f.Row(i);
    uint8_t* l1 = f.Row(i + 1);
    const bool deadRows = f.deadPixel && i > 0 && i < h - 2;
    __m128i prev0 = _mm_setzero_si128(), prev1 = _mm_setzero_si128();  // the last full group, corrected
    for (ptrdiff_t x = 0; x < w; x += kGroup) {
      const ptrdiff_t n = w - x < kGroup ? w - x : kGroup;
      const ptrdiff_t g = x / kGroup;
      const __m128i a = LoadN(l0 + x, n), b = LoadN(l1 + x, n);
      __m128i a2 = a, b2 = b;
      // Neither the first, the last full nor a partial group.
      if (deadRows && n == kGroup && g >= 1 && g <= fullGroups - 2) {
        if (!f.mono) {
          a2 = CorrectDead(a, Load8(f.lineA + x), Load8(f.Row(i + 2) + x), _mm_alignr_epi8(a, prev0, 12),
                           Load8(l0 + x + 2));
          b2 = CorrectDead(b, Load8(f.lineB + x), Load8(f.Row(i + 3) + x), _mm_alignr_epi8(b, prev1, 12),
                           Load8(l1 + x + 2));
        } else {
          a2 = CorrectDead(a, Load8(f.lineA + x), b, _mm_alignr_epi8(a, prev0, 14), Load8(l0 + x + 1));
          b2 = CorrectDead(b, a, Load8(f.Row(i + 2) + x), _mm_alignr_epi8(b, prev1, 14), Load8(l1 + x + 1));
        }
      }
      if (n == kGroup) {
        Store8(f.lineA + x, f.mono ? b2 : a2);
        Store8(f.lineB + x, f.mono ? a : b2);
        prev0 = a2;
        prev1 = b2;
      }
      if (f.mono) {
        __m128i o0 = a2, o1 = b2;
        if (f.blackLevel != 0) {
          o0 = _mm_subs_epu16(o0, black16);
          o1 = _mm_subs_epu16(o1, black16);
        }
        StoreN(l0 + x, o0, n);
        StoreN(l1 + x, o1, n);
        continue;
      }

      // One cell per 32-bit lane.
      __m128i G0 = _mm_and_si128(a2, low16), R = _mm_srli_epi32(a2, 16);
      __m128i B = _mm_and_si128(b2, low16), G1 = _mm_srli_epi32(b2, 16);
      // Cells k with a cell k + 1 in the line pair R(k) with B(k + 1).
      const int cells = int(n / 2);
      const bool nextCell = x + kGroup < w;
      const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
      const __m128i paired = _mm_cmplt_epi32(lane, _mm_set1_epi32(nextCell ? 4 : cells - 1));
      __m128i bNext = _mm_srli_si128(B, 4);
      if (nextCell) bNext = _mm_insert_epi32(bNext, l1[x + kGroup], 3);
      const __m128i gd = Abs32(G0, G1);
      __m128i balance = _mm_or_si128(_mm_cmplt_epi32(gd, ten), _mm_cmplt_epi32(gd, _mm_srli_epi32(G0, 3)));
      balance = _mm_or_si128(
          balance, _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(R, bright200), _mm_cmpgt_epi32(B, bright200)),
                                 _mm_or_si128(_mm_cmpgt_epi32(G0, bright200), _mm_cmpgt_epi32(G1, bright200))));
      const __m128i rbClose = _mm_and_si128(paired, _mm_cmplt_epi32(Abs32(R, bNext), ten));
      if (_mm_movemask_ps(_mm_castsi128_ps(rbClose)) != 0) {
        const __m128i mean = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(R, bNext), _mm_set1_epi32(1)), 1);
        const __m128i near = _mm_or_si128(_mm_cmplt_epi32(Abs32(mean, G0), ten), _mm_cmplt_epi32(Abs32(mean, G1), ten));
        balance = _mm_or_si128(balance, _mm_and_si128(paired, near));
      }
      const __m128i gBal = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(G0, G1), _mm_set1_epi32(1)), 1);
      G0 = _mm_blendv_epi8(G0, gBal, balance);
      G1 = _mm_blendv_epi8(G1, gBal, balance);

      if (f.blackLevel != 0) {
        for (__m128i* v : {&G0, &R, &B, &G1}) *v = _mm_max_epi32(_mm_sub_epi32(*v, black32), _mm_setzero_si128());
      }
      const __m128i Rg = Gain(R, f.gainR), Bg = Gain(B, f.gainB);
      const __m128i G0g = Gain(G0, f.gainG), G1g = Gain(G1, f.gainG);
      const __m128i Gm = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(G0g, G1g), _mm_set1_epi32(1)), 1);
      __m128i out[4] = {MatrixRow(m + 3, Rg, G0g, Bg), MatrixRow(m, Rg, Gm, Bg), MatrixRow(m + 6, Rg, Gm, Bg),
                        MatrixRow(m + 3, Rg, G1g, Bg)};
      for (__m128i& v : out) {
        if (bright) v = _mm_srli_epi32(_mm_mullo_epi32(Clamp255(v), brightFactor), 7);
        v = Clamp255(v);
      }
      // Back to lines: G0 R G0 R ... and B G1 B G1 ...
      StoreN(l0 + x, _mm_or_si128(out[0], _mm_slli_epi32(out[1], 16)), n);
      StoreN(l1 + x, _mm_or_si128(out[2], _mm_slli_epi32(out[3], 16)), n);
    }
  }
  return CAMERA_STATUS_SUCCESS;
}
