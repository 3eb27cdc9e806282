// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// A simulated USB camera behind the real libusb refuses every control
// request: a setting it did not take answers the failure and the values
// read back stay what the camera holds; once it answers again the same
// settings take effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "E2eUsbCamera.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

using tavo_e2e::UsbSim;

_tSdkImageResolution Window(int w, int h) {
  _tSdkImageResolution r;
  std::memset(&r, 0, sizeof r);
  r.iIndex = 255;
  r.iWidthFOV = r.iWidth = w;
  r.iHeightFOV = r.iHeight = h;
  return r;
}

// The size of the next raw frame, or 0 x 0 when none comes.
void FrameSize(void* h, uint32_t* w, uint32_t* ht) {
  *w = *ht = 0;
  for (int i = 0; i < 5; ++i) {
    void* frame = nullptr;
    if (CameraGetRawImageBuffer(h, &frame, 2000) != CAMERA_STATUS_SUCCESS) continue;
    _stImageInfo info;
    std::memset(&info, 0, sizeof info);
    const unsigned char* data = CameraGetImageInfo(h, frame, &info);
    EXPECT_TRUE(data && usbsim::CheckFrame(data, info.uBytes, nullptr));
    *w = info.uWidth;
    *ht = info.uHeight;
    EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
    return;
  }
}

TEST(UsbControlFault, ASettingTheCameraDidNotTakeFailsAndIsNotRecorded) {
  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-CTRL";
  UsbSim& cam = tavo_e2e::PlugUsbCamera(4, spec);

  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera("E2E-USB-CTRL", &h));
  ASSERT_EQ(CameraSetAeState(h, 0), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  uint32_t w = 0, ht = 0;
  FrameSize(h, &w, &ht);
  ASSERT_EQ(w, 1920u);
  ASSERT_EQ(ht, 1080u);
  double exposure = 0.0;
  unsigned int gain = 0;
  ASSERT_EQ(CameraGetExposureTime(h, &exposure), 0);
  ASSERT_EQ(CameraGetAnalogGain(h, &gain), 0);
  ASSERT_GT(std::fabs(exposure - 30000.0), 1000.0);
  ASSERT_NE(gain, 2000u);

  usbsim::FaultRule stall;
  stall.times = -1;
  cam.model.InjectFault(stall);
  EXPECT_EQ(CameraSetExposureTime(h, 30000.0), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), CAMERA_STATUS_IO_ERROR);
  _tSdkImageResolution r = Window(1280, 720);
  EXPECT_EQ(CameraSetResolutionEx(h, &r), CAMERA_STATUS_FAILED);

  double exposureNow = 0.0;
  unsigned int gainNow = 0;
  EXPECT_EQ(CameraGetExposureTime(h, &exposureNow), 0);
  EXPECT_DOUBLE_EQ(exposureNow, exposure);
  EXPECT_EQ(CameraGetAnalogGain(h, &gainNow), 0);
  EXPECT_EQ(gainNow, gain);
  _tSdkImageResolution cur;
  std::memset(&cur, 0, sizeof cur);
  EXPECT_EQ(CameraGetCurResolution(h, &cur), 0);
  EXPECT_EQ(cur.iWidth, 1920);
  EXPECT_EQ(cur.iHeight, 1080);

  // The camera answers again: the same settings take.
  cam.model.ClearFaults();
  r = Window(1280, 720);
  EXPECT_EQ(CameraSetResolutionEx(h, &r), 0);
  EXPECT_EQ(CameraSetExposureTime(h, 30000.0), 0);
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), 0);
  EXPECT_EQ(CameraGetExposureTime(h, &exposureNow), 0);
  EXPECT_NEAR(exposureNow, 30000.0, 100.0);
  EXPECT_EQ(CameraGetAnalogGain(h, &gainNow), 0);
  EXPECT_NEAR(gainNow, 2000u, 50u);
  FrameSize(h, &w, &ht);
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(ht, 720u);
  EXPECT_EQ(CameraUnInit(h), 0);
}

}  // namespace
