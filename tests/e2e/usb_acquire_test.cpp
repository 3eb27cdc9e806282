// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: a simulated USB 2.0 camera (IMX290)
// behind the real libusb on a umockdev testbed, opened and streaming.
#include <gtest/gtest.h>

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

TEST(UsbAcquire, RawFramesArriveIntactInOrderAndProcessToBgr) {
  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-0001";
  tavo_e2e::PlugUsbCamera(4, spec);

  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera("E2E-USB-0001", &h));
  ASSERT_EQ(CameraPlay(h), 0);
  int64_t last = -1;
  int frames = 0;
  for (int i = 0; i < 30 && frames < 20; ++i) {
    void* frame = nullptr;
    if (CameraGetRawImageBuffer(h, &frame, 2000) != 0) continue;
    _stImageInfo info;
    std::memset(&info, 0, sizeof info);
    const unsigned char* data = CameraGetImageInfo(h, frame, &info);
    ASSERT_NE(data, nullptr);
    uint32_t counter = 0;
    EXPECT_TRUE(usbsim::CheckFrame(data, info.uBytes, &counter)) << "torn frame after " << last;
    EXPECT_GT(int64_t{counter}, last);
    last = counter;
    ++frames;
    EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
  }
  EXPECT_EQ(frames, 20);

  // A new scan makes new device objects: the open camera is still known as
  // open, by serial number and by index.
  int count = 0;
  ASSERT_EQ(CameraEnumerateDevice(&count), 0);
  void* second = nullptr;
  EXPECT_EQ(CameraInitEx3(&second, "E2E-USB-0001"), CAMERA_STATUS_DEVICE_IS_OPENED);
  EXPECT_EQ(second, nullptr);
  for (int i = 0; i < count; ++i) {
    _tDevEnumInfo e;
    std::memset(&e, 0, sizeof e);
    ASSERT_EQ(CameraGetEnumIndexInfo(i, &e), 0);
    if (std::strncmp(e.sDevInfo.acDevSn, "E2E-USB-0001", 32) != 0) continue;
    EXPECT_EQ(CameraInit(&second, i), CAMERA_STATUS_DEVICE_IS_OPENED);
    EXPECT_EQ(second, nullptr);
  }

  _stImageInfo info;
  const unsigned char* image = nullptr;
  for (int i = 0; i < 5 && !image; ++i) image = CameraGetImageBufferEx(h, &info, 2000);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
  EXPECT_EQ(info.uBytes, info.uWidth * info.uHeight * 3);
  EXPECT_EQ(CameraUnInit(h), 0);
}

}  // namespace
