// In-place impulse-noise filter of 8-bit raw frames: each pixel against the
// 3 x 3 window of its same-colour neighbours (two rows and columns away).
#include <cstdint>

#include "isp/CameraISP.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

constexpr int kReach = 2;          // same-colour distance in a Bayer mosaic
constexpr int kDarkest = 31;       // pixels outside 31..199 are left alone
constexpr int kBrightest = 199;
constexpr int kSnapDistance = 4;   // mode 0: within this of the median snaps to it
constexpr int kExtremeMargin = 6;  // an extreme by this much is replaced

}  // namespace

// Each pass pair carries the largest remaining value right, then the
// smallest remaining value left.
void Sort_MaoPao(int* values, int n) {
  if (!values || n < 2) return;
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    for (int i = lo; i < hi; ++i) {
      if (values[i] > values[i + 1]) {
        const int t = values[i];
        values[i] = values[i + 1];
        values[i + 1] = t;
      }
    }
    --hi;
    for (int i = hi; i > lo; --i) {
      if (values[i - 1] > values[i]) {
        const int t = values[i];
        values[i] = values[i - 1];
        values[i - 1] = t;
      }
    }
    ++lo;
  }
}

int CameraISP::ISP_FilterProcess(unsigned char* data, _stImageInfo* info, int mode) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const int64_t w = info->uWidth, h = info->uHeight;
  if (w <= 0 || h <= 0) return CAMERA_STATUS_SUCCESS;
  // One byte a pixel: a record that promises fewer bytes is refused.
  if (!data || uint64_t(w) * uint64_t(h) > info->uBytes) {
    TLOG_Q("isp filter frame refused: %ux%u, %u bytes\n", info->uWidth, info->uHeight, info->uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  const ptrdiff_t stride = ptrdiff_t(w);
  for (int64_t y = kReach; y < h - kReach; ++y) {
    for (int64_t x = kReach; x < w - kReach; ++x) {
      unsigned char* p = data + y * stride + x;
      const int v = *p;
      if (v < kDarkest || v > kBrightest) continue;
      int s[9];
      int n = 0;
      for (ptrdiff_t dy = -kReach; dy <= kReach; dy += kReach)
        for (ptrdiff_t dx = -kReach; dx <= kReach; dx += kReach) s[n++] = p[dy * stride + dx];
      Sort_MaoPao(s, 9);
      const int median = s[4];
      const int diff = v > median ? v - median : median - v;
      if (mode == 0 && diff <= kSnapDistance) {
        *p = static_cast<unsigned char>(median);
      } else if (v == s[0]) {
        if (s[1] - v >= kExtremeMargin) *p = static_cast<unsigned char>(median);
      } else if (v == s[8] && v - s[7] >= kExtremeMargin) {
        *p = static_cast<unsigned char>(median);
      }
    }
  }
  return CAMERA_STATUS_SUCCESS;
}
