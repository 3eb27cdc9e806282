// Vector Mono8/Mono12 members: eight samples per 128-bit register. The first
// and last rows are written as the plain members write them.
#include "isp/CameraISP.h"
#include "isp/IspMono.h"
#include "isp/IspPixelSse.h"
#include "tavo_camera_status.h"

namespace sse = tavo::isp::sse;
using tavo::isp::BoundedCopy;
using tavo::isp::MonoFrame;
using tavo::isp::Saturate;

namespace {

constexpr int kDeadThreshold = 30;          // a sample must exceed this and each neighbour by more
constexpr int kMax12 = 4095;
constexpr int kMaxSharpenFactor = 1 << 22;  // keeps k x 255 inside int32; larger saturates alike

inline int MinInt(int a, int b) { return a < b ? a : b; }

// Groups at x = 8, 16 .. below (width rounded down to 8) - 8, on rows whose
// neighbours lie inside the frame.
template <typename Sample>
void CorrectRow(const MonoFrame& f, Sample* data, int q) {
  if (q < f.d || q >= f.height - f.d) return;
  const ptrdiff_t w = f.width;
  const int w8 = f.width / sse::kLanes * sse::kLanes;
  Sample* row = data + ptrdiff_t(q) * w;
  for (int x = sse::kLanes; x < w8 - sse::kLanes; x += sse::kLanes)
    sse::DeadPixelGroup(row + x, w, f.d, kDeadThreshold);
}

// Preparing row r corrects rows r and r + 1 (2 <= r < height - 2), then
// takes row r to 8 bits: 12-bit samples pass black level and lookup at
// 12 bits (the table has 4096 entries) and are then shifted by 4.
template <typename Sample>
void PrepareVectorRow(const MonoFrame& f, Sample* data, int r, int16_t* slot) {
  if (f.dead && r >= 2 && r < f.height - 2) {
    CorrectRow(f, data, r);
    CorrectRow(f, data, r + 1);
  }
  const Sample* row = data + ptrdiff_t(r) * f.width;
  const int w = f.width;
  const int max = f.twelve ? kMax12 : 255;
  const int64_t black = f.twelve ? int64_t(f.black) * 16 : int64_t(f.black);
  int x = 0;
  if (!f.lookup && black == 0) {  // widening (and the shift) eight at a time
    for (; x + sse::kLanes <= w; x += sse::kLanes) {
      __m128i v = sse::LoadRaw(row + x);
      if (f.twelve) v = _mm_srli_epi16(_mm_min_epu16(v, _mm_set1_epi16(kMax12)), 4);
      sse::Store16(slot + x, v);
    }
  }
  const uint16_t* lut = f.lut;
  const int lutLast = f.lutSize - 1;
  const bool lookup = f.lookup, twelve = f.twelve;
  for (; x < w; ++x) {
    int v = MinInt(row[x], max);
    if (black != 0) v = Saturate(v - black, max);
    if (lookup) v = lut[MinInt(v, lutLast)];
    if (twelve) v = MinInt(v, kMax12) >> 4;
    slot[x] = int16_t(v);
  }
}

// 16-term mean (15 samples of the three rows at -2d', -d', 0, d', 2d' and the
// centre once more) >> 4; c + ((k x limit(c - mean, +-255)) >> 7), 0..255.
// The first 2d' samples, and samples whose window would pass the row end,
// are copied.
void SharpenVectorRow(const MonoFrame& f, int step, const int16_t* a, const int16_t* c, const int16_t* b,
                      int16_t* o) {
  const int w = f.width;
  const int reach = 2 * step;
  const int groupsEnd = reach + sse::kLanes * ((w - reach) / sse::kLanes);
  const int32_t k32 = int32_t(f.k > kMaxSharpenFactor ? kMaxSharpenFactor : f.k < -kMaxSharpenFactor ? -kMaxSharpenFactor : f.k);
  const __m128i k = _mm_set1_epi32(k32);
  const __m128i lim = _mm_set1_epi16(255), negLim = _mm_set1_epi16(-255);
  BoundedCopy(o, size_t(w), c, size_t(w));
  int x = reach;
  for (; x + sse::kLanes <= groupsEnd && x + sse::kLanes - 1 + reach <= w - 1; x += sse::kLanes) {
    auto five = [&](const int16_t* r) {
      return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(sse::Load16(r + x - reach), sse::Load16(r + x - step)),
                                         _mm_add_epi16(sse::Load16(r + x), sse::Load16(r + x + step))),
                           sse::Load16(r + x + reach));
    };
    const __m128i cv = sse::Load16(c + x);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(five(a), five(c)), _mm_add_epi16(five(b), cv));
    const __m128i d = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(cv, _mm_srai_epi16(sum, 4)), negLim), lim);
    const __m128i lo = _mm_add_epi32(_mm_cvtepi16_epi32(cv), _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(d), k), 7));
    const __m128i hi = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(cv, 8)),
                                     _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(d, 8)), k), 7));
    sse::Store16(o + x, sse::Limit255(_mm_packs_epi32(lo, hi)));
  }
  for (; x < groupsEnd && x + reach <= w - 1; ++x) {
    int sum = c[x];
    for (const int16_t* r : {a, c, b}) sum += r[x - reach] + r[x - step] + r[x] + r[x + step] + r[x + reach];
    int d = c[x] - (sum >> 4);
    d = d > 255 ? 255 : d < -255 ? -255 : d;
    o[x] = int16_t(Saturate(c[x] + ((int64_t(k32) * d) >> 7)));
  }
}

// An inner row: contrast in single precision about m_iAvgR, rounded to
// nearest and limited as the plain member limits it (12 bits in a 2-byte
// output), then packed eight pixels at a time (groups reversed and taken
// from the right end with the horizontal mirror).
void VectorInnerRow(const MonoFrame& f, const int16_t* row, uint8_t* dst) {
  const int w = f.width, bpp = f.bpp;
  const __m128 factor = _mm_set1_ps(f.factorF), centre = _mm_set1_ps(f.centreF);
  const __m128 max = _mm_set1_ps(float(tavo::isp::MonoOutputMax(f, false)));
  const sse::PackLayout layout = f.pack == tavo::isp::kMonoGray1   ? sse::kPackMono1
                                 : f.pack == tavo::isp::kMonoGray3 ? sse::kPackRgb3
                                 : f.pack == tavo::isp::kMonoGray4 ? sse::kPackRgba4
                                                                   : sse::kPackNone;
  for (int x = 0; x < w; x += sse::kLanes) {
    const int n = MinInt(sse::kLanes, w - x);
    __m128i v = n == sse::kLanes ? sse::Load16(row + x) : sse::LoadPartial16(row + x, n);
    if (f.contrast) v = sse::Contrast(v, centre, factor, max);
    uint8_t* at = dst + ptrdiff_t(f.mirrorH ? w - x - n : x) * bpp;
    if (layout != sse::kPackNone) {
      sse::StorePixelsN(at, n, v, v, v, layout, f.mirrorH);
      continue;
    }
    alignas(16) int16_t lanes[sse::kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    for (int i = 0; i < n; ++i) tavo::isp::PutMono(at + 2 * i, f.pack, lanes[f.mirrorH ? n - 1 - i : i]);
  }
}

}  // namespace

template <typename Sample>
int CameraISP::VectorMonoFrame(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData) {
  MonoFrame f;
  const bool twelve = sizeof(Sample) == 2;
  if (twelve && !tavo::isp::WordAlignedFrame(inData)) return CAMERA_STATUS_PARAMETER_INVALID;
  const int rc = SetupMonoFrame(f, in, out, twelve, true);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  Sample* data = reinterpret_cast<Sample*>(inData);
  const size_t w = size_t(f.width);
  int16_t* ring = m_pLineRing.Reserve(size_t(tavo::isp::MonoRingSlots(f.sharpen)) * w);
  int16_t* sharp = f.sharpen ? m_pSharpBuf.Reserve(size_t(tavo::isp::kMonoSharpSlots) * w) : nullptr;
  const int step = m_bMonoCamera == 1 ? 1 : 2;
  tavo::isp::WalkMonoRows(
      f, ring, sharp, [&](int r, int16_t* slot) { PrepareVectorRow(f, data, r, slot); },
      [&](const int16_t* a, const int16_t* c, const int16_t* b, int16_t* o) { SharpenVectorRow(f, step, a, c, b, o); },
      [&](int y, const int16_t* row) {
        uint8_t* dst = outData + size_t(f.mirrorV ? f.height - 1 - y : y) * size_t(f.stride);
        if (y == 0 || y == f.height - 1) {
          tavo::isp::PlainMonoRow(f, false, row, dst);
        } else {
          VectorInnerRow(f, row, dst);
        }
      });
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISPProcess_Mono8_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                    unsigned char* outData) {
  return VectorMonoFrame<uint8_t>(in, inData, out, outData);
}

int CameraISP::ISPProcess_Mono12_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                     unsigned char* outData) {
  return VectorMonoFrame<uint16_t>(in, inData, out, outData);
}
