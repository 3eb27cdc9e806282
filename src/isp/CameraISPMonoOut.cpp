// Mono output of a mono camera's 8-bit frame (one byte a pixel, contrast
// about the red average, mirrors), one packed 24-bit pixel, and the 3 x 3
// neighbourhood helpers. No frame path calls them.
#include <cstdint>
#include <cstdlib>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using tavo::isp::Saturate;

namespace {
constexpr int kMonoChannels = 3;
constexpr int kColourChannels = 4;
constexpr int kVectorOutLevel = 4;  // this chooser's own threshold
}  // namespace

int CameraISP::CheckMonoOut(const unsigned char* src, const unsigned char* dst, const _stImageInfo* info) {
  if (m_bMonoCamera != 1) return CAMERA_STATUS_FAILED;
  m_sCurrent.iChannels = kMonoChannels;
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint64_t w = info->uWidth, h = info->uHeight;
  if (h == 0 || w == 0) return 1;
  // Line pairs and 2 x 2 cells: odd sides would reach past the frame.
  if (!src || !dst || (w & 1) || (h & 1) || w * h > info->uBytes) {
    TLOG_Q("mono output refused: %ux%u, %u bytes\n", info->uWidth, info->uHeight, info->uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::IspBayerToYUVProcess(unsigned char* src, unsigned char* dst, _stImageInfo* info) {
  return m_iSimdLevel < kVectorOutLevel ? IspMono_Out(src, dst, info) : IspMono_Out_SSE(src, dst, info);
}

// Cell by cell from the left end of each source row, or from its right end
// with the horizontal mirror; bottom-up with the vertical mirror. Both rows of
// a pair land on the same output rows as a whole-row copy would put them.
int CameraISP::IspMono_Out(unsigned char* src, unsigned char* dst, _stImageInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int st = CheckMonoOut(src, dst, info);
  if (st) return st < 0 ? st : CAMERA_STATUS_SUCCESS;
  const ptrdiff_t w = info->uWidth, h = info->uHeight;
  const bool contrast = m_sCurrent.iContrast != tavo::isp::kNeutralContrast;
  const double k = 2.0 * m_sCurrent.iContrast / 100.0;
  const int centre = m_iAvgR;
  for (ptrdiff_t y = 0; y < h; ++y) {
    const uint8_t* in = src + y * w;
    uint8_t* out = dst + (m_sCurrent.bMirrorV ? h - 1 - y : y) * w;
    for (ptrdiff_t x = 0; x < w; ++x) {
      int v = in[m_sCurrent.bMirrorH ? w - 1 - x : x];
      if (contrast) v = Saturate((v - centre) * k + centre);
      out[x] = uint8_t(v);
    }
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::RgbFormatOut24(unsigned char* buf, int r, int g, int b, int gray, int colourFlag, int outFormatId,
                              int offset) {
  if (!buf) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned char* p = buf + offset;
  if (colourFlag) {
    if (outFormatId != tavo::isp::kFormatRgb && outFormatId != tavo::isp::kFormatBgr) return CAMERA_STATUS_NOT_SUPPORTED;
    tavo::isp::PutOrdered(p, 3, outFormatId, r, g, b);
    return CAMERA_STATUS_SUCCESS;
  }
  const int y = m_sCurrent.iChannels == kColourChannels ? tavo::isp::Gray(r, g, b) : gray;
  p[0] = p[1] = p[2] = static_cast<unsigned char>(y);
  return CAMERA_STATUS_SUCCESS;
}

void GetPiexl3X3(unsigned char* data, int pos, int, int stride, int* out9, int* minDiff, int* maxDiff) {
  const ptrdiff_t centre = pos;
  const int c = data[centre];
  int n = 0;
  for (ptrdiff_t dy = -1; dy <= 1; ++dy) {
    for (ptrdiff_t dx = -1; dx <= 1; ++dx) {
      const int v = data[centre + dy * stride + dx * 2];
      out9[n++] = v;
      if (dy == 0 && dx == 0) continue;
      const int d = std::abs(v - c);
      if (d < *minDiff) *minDiff = d;
      if (d > *maxDiff) *maxDiff = d;
    }
  }
}

int PiexlGrads(int* a, int* b) {
  uint32_t sum = 0;  // wraps as 32-bit arithmetic does
  for (int i = 0; i < 9; ++i) sum += uint32_t(a[i]) * uint32_t(b[i]);
  const int32_t s = int32_t(sum);
  return s < 0 ? int32_t(0u - sum) : s;
}
