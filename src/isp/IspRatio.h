// What the plain and the vector ratio demosaic share: the checked frame and
// the output placement of a source pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "isp/CameraISP.h"
#include "platform/Log.h"

struct CameraISP::RatioFrame {
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  ptrdiff_t w = 0, h = 0;
  int bytesPerPixel = 1;
  int outFormatId = 0;  // 20 or 21 whenever three or four bytes are written
  int colourFlag = 0;
  bool mono = false;  // mono camera: every pixel is its own sample
  bool mirrorH = false, mirrorV = false;
  ptrdiff_t Stride() const { return w * bytesPerPixel; }
  const uint8_t* Row(ptrdiff_t y) const { return src + y * w; }
  // Output address of source pixel (x, y) under the mirrors.
  uint8_t* Out(ptrdiff_t x, ptrdiff_t y) const {
    return dst + (mirrorV ? h - 1 - y : y) * Stride() + (mirrorH ? w - 1 - x : x) * bytesPerPixel;
  }
};

namespace tavo::isp {

// Weights 0..128 of the ratio demosaic: a pair of neighbours shares 128.
constexpr int kRatioWeightSum = 128;
constexpr int kRatioHalfWeight = 64;
// Differences above this count as an edge.
constexpr int kRatioEdge = 9;
// The vector routine converts rows 2 .. height - 3 when height - 2 reaches this.
constexpr int kRatioMinInnerRows = 3;

}  // namespace tavo::isp

namespace tavo::isp {

// Grows a processor scratch; null with a log line when memory runs out, so
// no allocation failure leaves through the C interface.
template <typename T>
static inline T* ReserveScratch(IspScratch<T>& scratch, size_t count) {
  try {
    return scratch.Reserve(count);
  } catch (const std::bad_alloc&) {
    TLOG_Q("isp work buffer of %zu entries not allocated\n", count);
    return nullptr;
  }
}

}  // namespace tavo::isp
