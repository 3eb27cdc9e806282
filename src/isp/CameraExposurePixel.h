// Raw-frame access shared by the exposure and white-balance statistics: the
// four raw media types they measure, checked frame views and sample loads.
// Internal to CameraExposure and CameraWhiteBalance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "isp/IspPixel.h"
#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

namespace tavo {
namespace aepix {

// Luminance weights of the image processor (tavo::isp::Gray); they add up
// to 255.
constexpr uint64_t kLumaR = tavo::isp::kGrayR;
constexpr uint64_t kLumaG = tavo::isp::kGrayG;
constexpr uint64_t kLumaB = tavo::isp::kGrayB;
// Largest value of a 12-bit sample; samples above it (outside the media
// type's contract) are read as this value so no table index can overflow.
constexpr uint32_t kMax12 = 4095;

// Samples of 8-bit media types.
struct Px8 {
  static constexpr bool kWide = false;
  static uint32_t At(const uint8_t* row, size_t x) { return row[x]; }
  // To the 8-bit scale.
  static uint32_t To8(uint32_t v) { return v; }
};

// Samples of 12-bit media types: one little-endian 16-bit word each, read
// bytewise so that an odd buffer address is never a misaligned load.
struct Px12 {
  static constexpr bool kWide = true;
  static uint32_t At(const uint8_t* row, size_t x) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, sizeof v);
    return std::min<uint32_t>(v, kMax12);
  }
  static uint32_t To8(uint32_t v) { return v / 16; }
};

// A raw frame whose buffer has been checked to hold width x height samples.
struct FrameView {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool wide = false;   // 16-bit words of 12-bit samples
  bool bayer = false;  // GR Bayer pattern

  size_t RowBytes() const { return static_cast<size_t>(width) * (wide ? 2 : 1); }
  const uint8_t* Row(size_t y) const { return data + y * RowBytes(); }
};

// Fills `view` for the four measured media types. Null data or info -6;
// another media type -4; an empty frame or a buffer smaller than its
// samples -6.
inline int MakeFrameView(const uint8_t* data, const _stImageInfo* info, FrameView* view) {
  if (data == nullptr || info == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  switch (info->uMediaType) {
    case CAMERA_MEDIA_TYPE_MONO8: view->wide = false; view->bayer = false; break;
    case CAMERA_MEDIA_TYPE_BAYGR8: view->wide = false; view->bayer = true; break;
    case CAMERA_MEDIA_TYPE_MONO12: view->wide = true; view->bayer = false; break;
    case CAMERA_MEDIA_TYPE_BAYGR12: view->wide = true; view->bayer = true; break;
    default: return CAMERA_STATUS_NOT_SUPPORTED;
  }
  const uint64_t samples = uint64_t{info->uWidth} * info->uHeight;
  if (samples == 0 || info->uBytes < samples * (view->wide ? 2 : 1))
    return CAMERA_STATUS_PARAMETER_INVALID;
  view->data = data;
  view->width = info->uWidth;
  view->height = info->uHeight;
  return CAMERA_STATUS_SUCCESS;
}

// Half-open range [begin, end) of one axis.
struct Span {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t Size() const { return end > begin ? end - begin : 0; }
};

// [pos, pos + len) cut to [0, limit), in 64 bits so no sum wraps.
inline Span Clip(uint64_t pos, uint64_t len, uint32_t limit) {
  Span s;
  s.begin = static_cast<uint32_t>(std::min<uint64_t>(pos, limit));
  s.end = static_cast<uint32_t>(std::min<uint64_t>(pos + len, limit));
  return s;
}

// v minus the black level, 0 at or below it.
inline uint32_t LessBlack(uint32_t v, uint32_t black) { return v > black ? v - black : 0; }

}  // namespace aepix
}  // namespace tavo
