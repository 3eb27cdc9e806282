// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 240
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports on a simulated USB 2.0 camera (IMX290)
// behind the real libusb: the same checks of settings and files as on the
// GigE camera. Values a setter refuses are refused by files and groups too,
// the camera keeps streaming and opens again when its stored record cannot
// be used, and the settings it takes show in the frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "E2eCamera.h"
#include "E2eSettingChecks.h"
#include "E2eUsbCamera.h"
#include "E2eWorkDir.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

constexpr const char* kSerial = "E2E-USB-0071";

class UsbSettingChecks : public tavo_e2e::UsbCameraTest {
 protected:
  static constexpr uint32_t kOtherClass = 0x2001;

  static void SetUpTestSuite() {
    usbsim::SimCameraSpec spec;
    spec.serial = kSerial;
    tavo_e2e::PlugUsbCamera(7, spec);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(work.Enter("/tmp/usb_checks_XXXXXX"));
    h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CameraSetAeState(h, 0), 0);
    ASSERT_EQ(CameraPlay(h), 0);
  }
  void TearDown() override {
    UsbCameraTest::TearDown();
    work.Leave();
  }
  // Opens the camera, waiting (10 s at most) while it is still listed as
  // streaming from the handle closed just before.
  static void* Open() {
    int r = CAMERA_STATUS_DEVICE_IS_OPENED;
    void* handle = nullptr;
    for (int i = 0; i < 50 && r == CAMERA_STATUS_DEVICE_IS_OPENED; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      int count = 0;
      CameraEnumerateDevice(&count);
      r = CameraInitEx3(&handle, kSerial);
    }
    EXPECT_EQ(r, 0);
    return r == 0 ? handle : nullptr;
  }
  static std::string Serial() { return kSerial; }
  void* Reopen() { return Open(); }

  tavo_e2e::WorkDir work;
};

TAVO_E2E_SETTING_CHECK_TESTS(UsbSettingChecks)

}  // namespace
