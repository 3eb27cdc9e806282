// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: preset and custom resolutions of a
// simulated USB 2.0 camera (IMX290; presets 8 = 320 x 240, 4 = 1280 x 720
// and 15 = 1920 x 1080) behind the real libusb change the size of the raw
// and processed frames that arrive; the GigE packet delay is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "E2eCamera.h"
#include "E2eUsbCamera.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

_tSdkImageResolution Custom(int hOff, int vOff, int fovW, int fovH, int w, int h) {
  _tSdkImageResolution r;
  std::memset(&r, 0, sizeof r);
  r.iIndex = 255;
  r.iHOffset = hOff;
  r.iVOffset = vOff;
  r.iWidthFOV = fovW;
  r.iHeightFOV = fovH;
  r.iWidth = w;
  r.iHeight = h;
  return r;
}

TEST(UsbResolution, PresetAndCustomResolutionsSetTheFrameSize) {
  struct Case {
    const char* name;
    int preset;  // -1: the custom record below
    _tSdkImageResolution custom;
    int index;
    uint32_t width, height;
  } cases[] = {
      {"preset 8", 8, {}, 8, 320, 240},
      {"preset 4", 4, {}, 4, 1280, 720},
      {"custom window", -1, Custom(8, 4, 1280, 720, 1280, 720), 255, 1280, 720},
      {"custom, odd sizes made even", -1, Custom(0, 0, 641, 481, 642, 481), 255, 640, 480},
      {"back to the full preset", 15, {}, 15, 1920, 1080},
  };
  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-0061";
  tavo_e2e::PlugUsbCamera(6, spec, usbsim::BoardConfig(spec), tavo_e2e::UsbFactoryEeprom(spec));

  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera("E2E-USB-0061", &h));
  ASSERT_EQ(CameraPlay(h), 0);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.preset >= 0) {
      ASSERT_EQ(CameraSetResolution(h, c.preset), 0);
    } else {
      ASSERT_EQ(CameraSetResolutionEx(h, &c.custom), 0);
    }
    int index = -1;
    EXPECT_EQ(CameraGetResolution(h, &index), 0);
    EXPECT_EQ(index, c.index);

    void* frame = nullptr;
    ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 5000), 0);
    _stImageInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_NE(CameraGetImageInfo(h, frame, &info), nullptr);
    EXPECT_EQ(info.uWidth, c.width);
    EXPECT_EQ(info.uHeight, c.height);
    EXPECT_EQ(info.uBytes, c.width * c.height);  // 8-bit Bayer
    EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);

    std::memset(&info, 0, sizeof info);
    ASSERT_NE(CameraGetImageBufferEx(h, &info, 5000), nullptr);
    EXPECT_EQ(info.uWidth, c.width);
    EXPECT_EQ(info.uHeight, c.height);
  }

  // A USB camera has no packet delay: refused, nothing recorded.
  unsigned int delay = 77;
  ASSERT_EQ(CameraGigeGetPacketDelayTime(h, &delay), 0);
  EXPECT_EQ(CameraGigeSetPacketDelayTime(h, 5000), CAMERA_STATUS_NOT_SUPPORTED);
  unsigned int after = 78;
  EXPECT_EQ(CameraGigeGetPacketDelayTime(h, &after), 0);
  EXPECT_EQ(after, delay);
  EXPECT_EQ(CameraUnInit(h), 0);
}

}  // namespace
