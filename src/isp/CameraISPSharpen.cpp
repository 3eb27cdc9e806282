// Sharpening members of the image processor that work outside the frame
// pipelines: unsharp masking of raw Bayer and mono frames and of packed
// images, written to the work buffer and copied back over the input.
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "isp/CameraISP.h"
#include "isp/IspSharpen.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using tavo::isp::SharpImage;
using tavo::isp::SharpPercentStep;

namespace {

// The radius fixes both the 7 x 7 window that PackedMeanKernel averages and the size of its weight
// array, so the two change together.
constexpr int kGaussRadius = 3;
constexpr int kGaussSide = 2 * kGaussRadius + 1;

// Samples on lines yLo..yHi and columns xLo..xHi become c + trunc((c - mean) s / 100),
// the mean taken over the (2 reach + 1)^2 same-colour samples `step` apart.
void MeanSharpen(const SharpImage& im, ptrdiff_t step, ptrdiff_t reach, ptrdiff_t yLo, ptrdiff_t yHi,
                 ptrdiff_t xLo, ptrdiff_t xHi, int s) {
  const ptrdiff_t side = 2 * reach + 1;
  // The caller picks bounds that keep reach x step inside the frame. The types are signed, so a
  // frame too small for the window gives an upper bound below the lower one and nothing is
  // written.
  for (ptrdiff_t y = yLo; y <= yHi; ++y) {
    for (ptrdiff_t x = xLo; x <= xHi; ++x) {
      int sum = 0;
      for (ptrdiff_t dy = -reach; dy <= reach; ++dy)
        for (ptrdiff_t dx = -reach; dx <= reach; ++dx) sum += im.in[im.At(y + dy * step, x + dx * step, 0)];
      const int c = im.in[im.At(y, x, 0)];
      // Reads come from im.in and writes go to im.out, so no mean includes a sample that is
      // already sharpened. With c = 120, mean 100 and s = 50 the result is 120 + 10 = 130.
      im.out[im.At(y, x, 0)] = SharpPercentStep(c, c - sum / int(side * side), s);
    }
  }
}

}  // namespace

namespace tavo::isp {

int CheckSharpImage(const unsigned char* data, const _stImageInfo& info, int n, size_t& bytes) {
  const uint64_t size = uint64_t(info.uWidth) * info.uHeight * uint64_t(n);
  // A zero width or height passes with size 0, which SharpInPlace treats as nothing to do. The
  // SIZE_MAX / 2 limit counts where size_t has 32 bits and keeps offsets within ptrdiff_t.
  if (!data || size > info.uBytes || size > SIZE_MAX / 2) {
    TLOG_Q("sharpen refused: %ux%u x %d, %u bytes\n", info.uWidth, info.uHeight, n, info.uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  bytes = size_t(size);
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace tavo::isp


namespace {

// Same-colour Laplacian cell by cell (lines and columns from 2, two apart); a
// sample with no neighbour below or to the right inside the frame stands in
// for it.
void CellKernel(const SharpImage& im, int s) {
  for (ptrdiff_t i = 2; i + 1 < im.h; i += 2) {
    for (ptrdiff_t j = 2; j + 1 < im.w; j += 2) {
      for (ptrdiff_t y = i; y < i + 2; ++y) {
        for (ptrdiff_t x = j; x < j + 2; ++x) {
          const int c = im.in[im.At(y, x, 0)];
          const int up = im.in[im.At(y - 2, x, 0)], left = im.in[im.At(y, x - 2, 0)];
          // Using c for a missing neighbour makes its difference zero, so a flat area still has a
          // Laplacian of 0 at the lower and right edges.
          const int down = y + 2 < im.h ? im.in[im.At(y + 2, x, 0)] : c;
          const int right = x + 2 < im.w ? im.in[im.At(y, x + 2, 0)] : c;
          im.out[im.At(y, x, 0)] = SharpPercentStep(c, 4 * c - up - down - left - right, s);
        }
      }
    }
  }
}

// The window reaches 2 samples x step 2 = 4 lines, hence the bounds 4 and h - 5; a frame under 9
// lines or columns is left as it was.
void BayerMeanKernel(const SharpImage& im, int s) { MeanSharpen(im, 2, 2, 4, im.h - 5, 4, im.w - 5, s); }
void MonoMeanKernel(const SharpImage& im, int s) { MeanSharpen(im, 1, 2, 2, im.h - 3, 2, im.w - 3, s); }

// Colour channels of a packed pixel; a 4-byte pixel keeps its alpha byte.
inline ptrdiff_t ColourChannels(const SharpImage& im) { return im.n < 3 ? im.n : 3; }

void PackedLaplacianKernel(const SharpImage& im, int s) {
  for (ptrdiff_t y = 1; y + 1 < im.h; ++y) {
    // The outermost ring of pixels lacks a full set of neighbours and keeps its copied values.
    for (ptrdiff_t x = 1; x + 1 < im.w; ++x) {
      for (ptrdiff_t ch = 0; ch < ColourChannels(im); ++ch) {
        const int c = im.in[im.At(y, x, ch)];
        const int lap = 4 * c - im.in[im.At(y - 1, x, ch)] - im.in[im.At(y + 1, x, ch)] -
                        im.in[im.At(y, x - 1, ch)] - im.in[im.At(y, x + 1, ch)];
        im.out[im.At(y, x, ch)] = SharpPercentStep(c, lap, s);
      }
    }
  }
}

void PackedMeanKernel(const SharpImage& im, int s) {
  // Built as the member always has; the weights take no part in the result.
  double weights[kGaussSide * kGaussSide];
  Gauss_WeightMatrixAlg(kGaussRadius, weights);
  // The centre runs from 4 to h - 4, where the window touches line h - 1, so the first four and
  // last three lines and columns keep their input.
  for (ptrdiff_t y = kGaussRadius + 1; y + kGaussRadius + 1 <= im.h; ++y) {
    for (ptrdiff_t x = kGaussRadius + 1; x + kGaussRadius + 1 <= im.w; ++x) {
      for (ptrdiff_t ch = 0; ch < ColourChannels(im); ++ch) {
        double sum = 0.0;
        for (ptrdiff_t dy = -kGaussRadius; dy <= kGaussRadius; ++dy)
          for (ptrdiff_t dx = -kGaussRadius; dx <= kGaussRadius; ++dx) sum += im.in[im.At(y + dy, x + dx, ch)];
        const int c = im.in[im.At(y, x, ch)];
        // The mean is the unweighted sum over 49, truncated: a sum of 4999 gives 102.
        const int mean = int(sum / (kGaussSide * kGaussSide));
        im.out[im.At(y, x, ch)] = SharpPercentStep(c, c - mean, s);
      }
    }
  }
}

}  // namespace

// Runs a kernel that reads the caller's image and writes m_pFrameBuf, then copies the result back.
// The lock covers the settings and that shared buffer. Sharpness 0 succeeds before the arguments
// are looked at, so even a null info is accepted then.
int CameraISP::SharpInPlace(unsigned char* data, _stImageInfo* info, int n, tavo::isp::SharpKernel kernel) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int s = m_sCurrent.iSharpness;
  if (s == 0) return CAMERA_STATUS_SUCCESS;
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  size_t bytes = 0;
  if (int st = tavo::isp::CheckSharpImage(data, *info, n, bytes)) return st;
  if (bytes == 0) return CAMERA_STATUS_SUCCESS;
  uint8_t* work = nullptr;
  // A failed allocation becomes a status code here, before the image has been touched.
  try {
    work = m_pFrameBuf.Reserve(bytes);
  } catch (const std::bad_alloc&) {
    TLOG_Q("sharpen work buffer of %zu bytes not allocated\n", bytes);
    return CAMERA_STATUS_FAILED;
  }
  // The kernels skip borders and the alpha byte; this copy gives those bytes their input values,
  // and without it the copy back would write stale buffer contents over them.
  std::memcpy(work, data, bytes);
  kernel(SharpImage{data, work, ptrdiff_t(info->uWidth), ptrdiff_t(info->uHeight), n}, s);
  std::memcpy(data, work, bytes);
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::IspSharpProcess(unsigned char* data, _stImageInfo* info) {
  return SharpInPlace(data, info, 1, BayerMeanKernel);
}

int CameraISP::IspSharpProcessMono(unsigned char* data, _stImageInfo* info) {
  return SharpInPlace(data, info, 1, MonoMeanKernel);
}

int CameraISP::IspSharpProcess1(unsigned char* data, _stImageInfo* info) {
  return SharpInPlace(data, info, 1, CellKernel);
}

int CameraISP::IspSharpProcess_RGB1(unsigned char* data, _stImageInfo* info) {
  // SharpInPlace locks again, which the recursive mutex allows; holding it from here keeps the
  // format and sharpness the same for the whole call.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_sCurrent.iSharpness == 0) return CAMERA_STATUS_SUCCESS;
  const int st = SharpInPlace(data, info, tavo::isp::SharpBytesPerPixel(m_sCurrent.uIspOutFormat),
                              PackedLaplacianKernel);
  if (st == CAMERA_STATUS_SUCCESS) TLOG_T("====sharp:%d,%d\n", 0, 0);
  return st;
}

int CameraISP::IspSharpProcess_RGB(unsigned char* data, _stImageInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_sCurrent.iSharpness == 0) return CAMERA_STATUS_SUCCESS;
  const int st = SharpInPlace(data, info, tavo::isp::SharpBytesPerPixel(m_sCurrent.uIspOutFormat),
                              PackedMeanKernel);
  if (st == CAMERA_STATUS_SUCCESS) TLOG_T("====sharp:%d,%d\n", 0, 0);
  return st;
}

double Gauss_GetWeight(int radius, int x, int y) {
  // Radius 3 gives sigma 3.5 and an exponent of -dist2 / 49. The constant factor in front cancels
  // when Gauss_WeightMatrixAlg divides by the sum.
  const double sigma = (2 * radius + 1) / 2.0;
  const int dist2 = x * x + y * y;
  const double weight = std::exp(-dist2 / ((2 * sigma) * (2 * sigma))) / (2 * M_PI * sigma * sigma);
  TLOG_T("%f, ", weight);
  return weight;
}

// Fills (2 radius + 1)^2 row-major doubles, which the caller must provide. A negative radius or
// null matrix leaves the output untouched.
void Gauss_WeightMatrixAlg(int radius, double* matrix) {
  const int n = 2 * radius + 1;
  if (n < 1 || !matrix) {
    TLOG_T("weightSum=%f\n", 0.0);
    return;
  }
  double sum = 0.0;
  for (int r = 0; r < n; ++r) {
    for (int k = 0; k < n; ++k) {
      const double w = Gauss_GetWeight(radius, k - radius, r - radius);
      matrix[r * n + k] = w;
      sum += w;
    }
  }
  TLOG_T("weightSum=%f\n", sum);
  // Scaling needs the complete sum, so it takes a second pass; afterwards the weights add up to 1
  // within rounding.
  for (int r = 0; r < n; ++r) {
    for (int k = 0; k < n; ++k) {
      matrix[r * n + k] /= sum;
      TLOG_T("%f, ", matrix[r * n + k]);
    }
    TLOG_T("\n");
  }
}
