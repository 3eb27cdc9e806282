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
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

constexpr const char* kSerial = "E2E-USB-0071";

struct UsbSim {
  usbsim::SimCameraSpec spec;
  usbsim::UsbCameraModel model;
  explicit UsbSim(usbsim::SimCameraSpec s) : spec(std::move(s)), model(Config(spec)) {
    const std::vector<uint8_t> eeprom = tavo_e2e::UsbFactoryEeprom(spec);
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
  }
  static usbsim::CameraConfig Config(const usbsim::SimCameraSpec& s) {
    usbsim::CameraConfig cfg = usbsim::BoardConfig(s);
    cfg.scene.response = usbsim::Imx290Response;
    return cfg;
  }
};

usbsim::UmockdevUsbBus& Bus() {
  static auto* bus = new usbsim::UmockdevUsbBus;
  return *bus;
}

class UsbSettingChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    usbsim::SimCameraSpec spec;
    spec.serial = kSerial;
    static auto* cam = new UsbSim(spec);  // outlives the bus, as the bus needs
    usbsim::UsbDeviceSpec at;
    at.address = 7;
    Bus().Add(&cam->model, at);
  }
  void SetUp() override {
    // Group files land in the directory the process runs in.
    char tmpl[] = "/tmp/usb_checks_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CameraSetAeState(h, 0), 0);
    ASSERT_EQ(CameraPlay(h), 0);
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    EXPECT_EQ(::chdir(oldDir.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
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

  std::string dir, oldDir;
  void* h = nullptr;
};

TEST_F(UsbSettingChecks, FilesWithRefusedValuesChangeNothing) {
  tavo_e2e::ExpectRefusedFilesChangeNothing(h, dir);
}

TEST_F(UsbSettingChecks, SettersRefuseValuesOutsideTheCameraLists) {
  tavo_e2e::ExpectSettersRefuseUnknownValues(h);
}

TEST_F(UsbSettingChecks, GroupOfAnotherKindOfCameraIsRefused) {
  tavo_e2e::ExpectGroupOfAnotherKindRefused(h, dir, kSerial, 0x2001);
}

TEST_F(UsbSettingChecks, StoredRecordThatCannotBeUsedIsSetAside) {
  tavo_e2e::ExpectStoredRecordSetAside(h, dir, [] { return Open(); });
}

TEST_F(UsbSettingChecks, NewCustomCurveShowsInTheNextFrame) {
  tavo_e2e::ExpectCustomCurveShowsNextFrame(h);
}

TEST_F(UsbSettingChecks, SharpnessAndDeadPixelCorrectionShowInTheFrame) {
  tavo_e2e::ExpectSharpnessAndDeadPixelShow(h);
}

}  // namespace
