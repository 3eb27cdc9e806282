// What the plain and the vector single-pass routines share: the checked
// frame, the colour matrix with the saturation folded in, the brightness
// compensation and the two line buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isp/CameraISP.h"

struct CameraISP::ScsFrame {
  uint8_t* data = nullptr;
  ptrdiff_t w = 0, h = 0;
  bool mono = false;         // a mono camera: dead pixels and black level only
  bool deadPixel = false;
  int blackLevel = 0;        // limited to +-kMaxScsBlackLevel
  int32_t matrix[9] = {};    // the working copy, coefficients limited
  unsigned gainR = 0, gainG = 0, gainB = 0;  // limited to kMaxGain
  double brightness = 0.0;   // x = (32640 - S) x 100 / 32640
  double brightnessQ = 0.0;  // (32640 - S) x 128 / 32640, the vector form
  uint8_t* lineA = nullptr;  // the line pair above, for the dead-pixel test
  uint8_t* lineB = nullptr;
  uint8_t* Row(ptrdiff_t y) const { return data + y * w; }
};

namespace tavo::isp {

// Dead pixels: a sample this far above all four neighbours is replaced.
constexpr int kScsDeadThreshold = 30;
// S of neutral gains: 76 x 128 + 150 x 128 + 29 x 128.
constexpr double kNeutralGainSum = 32640.0;
// Black levels beyond this already clear every sample; limiting keeps the
// gained products inside 32 bits.
constexpr int kMaxScsBlackLevel = 65535;

}  // namespace tavo::isp
