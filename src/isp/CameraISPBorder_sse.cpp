// Border kernels of the vector Bayer path: the first and last line pair of a
// frame, and the two outermost pixels of every other row.
#include "isp/CameraISP.h"
#include "isp/IspPixelSse.h"

namespace sse = tavo::isp::sse;

namespace {

// Byte shuffles that repeat one sample of every cell in both of its lanes.
alignas(16) const uint8_t kEvenLanesTwice[16] = {0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13};
alignas(16) const uint8_t kOddLanesTwice[16] = {2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15};

inline __m128i Shuffle(__m128i v, const uint8_t* mask) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

// Up to eight samples of a line, widened to 16 bits, the rest zero: from a
// 16-bit line-pair buffer or straight from an 8-bit frame.
inline __m128i LoadLine(const int16_t* p, int n) { return n == sse::kLanes ? sse::Load16(p) : sse::LoadPartial16(p, n); }
inline __m128i LoadLine(const uint8_t* p, int n) {
  if (n == sse::kLanes) return sse::LoadRaw(p);
  alignas(16) uint8_t staged[sse::kLanes] = {};
  tavo::isp::BoundedCopy(staged, size_t(sse::kLanes), p, size_t(n));
  return sse::LoadRaw(staged);
}

}  // namespace

// Converts one line pair in blocks of four cells. Colour cells repeat their
// red and blue over both pixels of a row, each row keeping its own green;
// gray rows carry (76 R + 150 G + 29 B) >> 8 with that green; a mono camera's
// samples stand for themselves.
void CameraISP::IspBayerToBayerDoubleLine_SSE_Src16(short* src, unsigned char* dst, int width, int dstStride,
                                                    int bytesPerPixel, int outFormatId, int colourFlag) {
  BorderDoubleLine<int16_t>(src, dst, width, dstStride, bytesPerPixel, outFormatId, colourFlag);
}

// The same kernel reading the two rows straight from an 8-bit frame.
void CameraISP::IspBayerToBayerDoubleLine(unsigned char* src, unsigned char* dst, int width, int dstStride,
                                          int bytesPerPixel, int outFormatId, int colourFlag) {
  BorderDoubleLine<uint8_t>(src, dst, width, dstStride, bytesPerPixel, outFormatId, colourFlag);
}

template <typename Sample>
void CameraISP::BorderDoubleLine(const Sample* src, unsigned char* dst, int width, int dstStride, int bytesPerPixel,
                                 int outFormatId, int colourFlag) {
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  const int w = width & ~1;  // whole cells only
  if (w <= 0) return;
  const _tIspSettings& s = m_sCurrent;
  const bool monoCentres = s.iChannels == 3;
  const bool gray = colourFlag == 0 && s.iChannels == 4;
  const bool colourCells = m_bMonoCamera == 0 && !gray;
  sse::PackLayout layout = sse::PackLayoutOf(bytesPerPixel, outFormatId);
  if (layout == sse::kPackNone && !colourCells && (bytesPerPixel == 3 || bytesPerPixel == 4))
    layout = bytesPerPixel == 3 ? sse::kPackBgr3 : sse::kPackBgra4;  // equal channels: any order
  if (layout == sse::kPackNone) return;

  const bool contrast = s.iContrast != tavo::isp::kNeutralContrast;
  const __m128 factor = _mm_set1_ps(float(2LL * s.iContrast) / 100.0f);
  const float cR = float(m_iAvgR);
  const float cG = monoCentres ? cR : float(m_iAvgG), cB = monoCentres ? cR : float(m_iAvgB);
  const __m128 centre0 = _mm_setr_ps(cG, cR, cG, cR);  // Gr, R
  const __m128 centre1 = _mm_setr_ps(cB, cG, cB, cG);        // B, Gb

  const bool mirrorH = s.bMirrorH != 0;
  const ptrdiff_t line = s.bMirrorV ? -ptrdiff_t(dstStride) : ptrdiff_t(dstStride);
  const Sample* r0 = src;
  const Sample* r1 = src + width;
  uint8_t* out0 = dst;
  uint8_t* out1 = dst + line;
  for (int x = 0; x < w; x += sse::kLanes) {
    const int n = w - x < sse::kLanes ? w - x : sse::kLanes;
    __m128i a = LoadLine(r0 + x, n);
    __m128i b = LoadLine(r1 + x, n);
    a = sse::Limit255(a);
    b = sse::Limit255(b);
    if (contrast) {
      a = sse::Contrast(a, centre0, factor);
      b = sse::Contrast(b, centre1, factor);
    }
    __m128i p0r, p0g, p0b, p1r, p1g, p1b;
    if (gray || colourCells) {
      const __m128i red = Shuffle(a, kOddLanesTwice), blue = Shuffle(b, kEvenLanesTwice);
      const __m128i gr = Shuffle(a, kEvenLanesTwice), gb = Shuffle(b, kOddLanesTwice);
      if (gray) {
        p0r = p0g = p0b = sse::Gray(red, gr, blue);
        p1r = p1g = p1b = sse::Gray(red, gb, blue);
      } else {
        p0r = p1r = red;
        p0b = p1b = blue;
        p0g = gr;
        p1g = gb;
      }
    } else {
      p0r = p0g = p0b = a;
      p1r = p1g = p1b = b;
    }
    const ptrdiff_t at = ptrdiff_t(mirrorH ? w - x - n : x) * bytesPerPixel;
    sse::StorePixelsN(out0 + at, n, p0r, p0g, p0b, layout, mirrorH);
    sse::StorePixelsN(out1 + at, n, p1r, p1g, p1b, layout, mirrorH);
  }
}

void CameraISP::IspBayerToBayer2X2_SSE_Src16(short* src, unsigned char* dst, int row, int width, int bytesPerPixel,
                                             int outFormatId, int colourFlag) {
  BorderCell(src, dst, row, width, bytesPerPixel, outFormatId, colourFlag);
}

// The cell kernel on an 8-bit frame: the two samples of this row and the two
// of the other row of its cell, widened, fed to the same kernel.
void CameraISP::IspBayerToBayer2X2(unsigned char* src, unsigned char* dst, int row, int width, int bytesPerPixel,
                                   int outFormatId, int colourFlag) {
  const bool first = (row & 1) == 0;
  const unsigned char* top = first ? src : src - width;
  int16_t cell[4] = {top[0], top[1], top[width], top[width + 1]};
  BorderCell(first ? cell : cell + 2, dst, row, 2, bytesPerPixel, outFormatId, colourFlag);
}

void CameraISP::BorderCell(const int16_t* src, unsigned char* dst, int row, int width, int bytesPerPixel,
                           int outFormatId, int colourFlag) {
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  const _tIspSettings& s = m_sCurrent;
  tavo::isp::CellKernelState st;
  st.mono = s.iChannels == 3;
  st.contrast = s.iContrast != tavo::isp::kNeutralContrast;
  st.factor = double(float(2LL * s.iContrast) / 100.0f);
  st.centreR = m_iAvgR;
  st.centreG = m_iAvgG;
  st.centreB = m_iAvgB;
  st.gray = colourFlag == 0 && s.iChannels == 4;
  st.mirrorH = s.bMirrorH != 0;
  tavo::isp::CellKernelRow(st, src, row, width, dst, bytesPerPixel, outFormatId);
}
