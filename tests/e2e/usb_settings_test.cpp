// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: a manual exposure and gain set on a
// simulated USB 2.0 camera (IMX290) behind the real libusb reach its sensor
// registers, and the next frames' levels follow them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "E2eCamera.h"
#include "E2eUsbCamera.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

using tavo_e2e::UsbSim;

// The brightest sample of a raw frame below its stamp row, or -1.
int BrightestSample(void* h) {
  void* frame = nullptr;
  if (CameraGetRawImageBuffer(h, &frame, 2000) != CAMERA_STATUS_SUCCESS) return -1;
  _stImageInfo info{};
  const unsigned char* data = CameraGetImageInfo(h, frame, &info);
  int best = -1;
  if (data && info.uWidth > 0 && info.uBytes > info.uWidth)
    best = *std::max_element(data + info.uWidth, data + info.uBytes);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), CAMERA_STATUS_SUCCESS);
  return best;
}

// Frames until the brightest sample is `level`; the last one seen.
int WaitForLevel(void* h, int level) {
  int seen = -1;
  for (int i = 0; i < 40 && seen != level; ++i) seen = BrightestSample(h);
  return seen;
}

TEST(UsbSettings, ManualExposureAndGainReachTheSensorAndTheFrames) {
  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-0020";
  UsbSim& cam = tavo_e2e::PlugUsbCamera(5, spec);

  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera("E2E-USB-0020", &h));
  // The factory default has auto exposure on: manual values are refused.
  EXPECT_EQ(CameraSetExposureTime(h, 4000.0), CAMERA_STATUS_PARAMETER_INVALID);
  ASSERT_EQ(CameraSetAeState(h, 0), 0);
  ASSERT_EQ(CameraPlay(h), 0);

  // The brightest sample: the red site of the chart's white patch (0.9 of
  // the warm light's red, 1.0) at 0.37 of the nominal exposure 1.33 for 1000
  // lines at unity gain, scaled by lines and gain (0.3 dB steps in 0x3014),
  // plus the ripple's top of 3.
  auto brightest = [](uint32_t lines, uint32_t gainCode) {
    const double light =
        0.9 * 0.37 * 1.33 * lines / 1000.0 * std::pow(10.0, 0.3 * gainCode / 20.0);
    return std::min(255, static_cast<int>(std::lround(light * 255)) + 3);
  };

  ASSERT_EQ(CameraSetExposureTime(h, 4000.0), 0);
  ASSERT_EQ(CameraSetAnalogGain(h, 2000), 0);
  EXPECT_EQ(cam.Reg(0x3014), 20u);  // 6.02 dB
  const uint32_t lines = cam.Lines();
  double us = 0;
  ASSERT_EQ(CameraGetExposureTime(h, &us), 0);
  EXPECT_NEAR(us, 4000.0, us / lines / 2 + 1e-6);
  unsigned int gain = 0;
  EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
  EXPECT_EQ(gain, 2000u);
  EXPECT_EQ(WaitForLevel(h, brightest(lines, 20)), brightest(lines, 20)) << lines;

  // Unity gain: the levels drop by half.
  ASSERT_EQ(CameraSetAnalogGain(h, 1000), 0);
  EXPECT_EQ(cam.Reg(0x3014), 0u);
  EXPECT_EQ(WaitForLevel(h, brightest(lines, 0)), brightest(lines, 0));

  // Twice the exposure: twice the lines.
  ASSERT_EQ(CameraSetExposureTime(h, 8000.0), 0);
  const uint32_t lines2 = cam.Lines();
  EXPECT_NEAR(lines2, 2.0 * lines, 2.0);
  EXPECT_EQ(WaitForLevel(h, brightest(lines2, 0)), brightest(lines2, 0));
  EXPECT_EQ(CameraUnInit(h), 0);
}

}  // namespace
