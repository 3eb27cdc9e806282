// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: exposure, gain and gamma of a simulated
// USB 2.0 camera (IMX290) behind the real libusb, saved as a parameter group
// and as a named file, come back into its sensor registers when loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "E2eCamera.h"
#include "E2eUsbCamera.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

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
  uint32_t Reg(uint16_t r) const { return model.SensorReg(r) & 0xFF; }
  // Exposure lines programmed now: VMAX - SHS1.
  uint32_t Lines() const {
    const uint32_t vmax = Reg(0x3018) | Reg(0x3019) << 8 | (Reg(0x301A) & 0x03) << 16;
    const uint32_t shs1 = Reg(0x3020) | Reg(0x3021) << 8 | (Reg(0x3022) & 0x03) << 16;
    return vmax > shs1 ? vmax - shs1 : 1;
  }
};

usbsim::UmockdevUsbBus& Bus() {
  static auto* bus = new usbsim::UmockdevUsbBus;
  return *bus;
}

void Set(void* h, double us, unsigned gain, int gamma) {
  ASSERT_EQ(CameraSetExposureTime(h, us), 0);
  ASSERT_EQ(CameraSetAnalogGain(h, gain), 0);
  ASSERT_EQ(CameraSetGamma(h, gamma), 0);
}

TEST(UsbParameters, GroupAndNamedFileRoundTrips) {
  // Group files land in the directory the process runs in.
  char tmpl[] = "/tmp/usb_params_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(::chdir(dir.c_str()), 0);

  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-0042";
  static auto* cam = new UsbSim(spec);  // outlives the bus, as the bus needs
  usbsim::UsbDeviceSpec at;
  at.address = 6;
  Bus().Add(&cam->model, at);

  int count = 0;
  ASSERT_EQ(CameraEnumerateDevice(&count), 0);
  void* h = nullptr;
  ASSERT_EQ(CameraInitEx3(&h, "E2E-USB-0042"), 0);
  ASSERT_EQ(CameraSetAeState(h, 0), 0);

  Set(h, 4000.0, 2000, 150);
  const uint32_t lines = cam->Lines();
  ASSERT_EQ(cam->Reg(0x3014), 20u);  // 6 dB
  ASSERT_EQ(CameraSetParameterMode(h, 2), 0);  // named by serial number
  ASSERT_EQ(CameraSaveParameter(h, 1), 0);
  EXPECT_TRUE(std::ifstream(dir + "/E2E-USB-0042_Cfg_B.bin").good());
  const std::string path = dir + "/named.bin";
  ASSERT_EQ(CameraSaveParameterToFile(h, path.c_str()), 0);

  auto expectSaved = [&] {
    EXPECT_EQ(cam->Lines(), lines);
    EXPECT_EQ(cam->Reg(0x3014), 20u);
    unsigned gain = 0;
    EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
    EXPECT_EQ(gain, 2000u);
    int gamma = 0;
    EXPECT_EQ(CameraGetGamma(h, &gamma), 0);
    EXPECT_EQ(gamma, 150);
  };
  Set(h, 8000.0, 1000, 80);
  ASSERT_EQ(cam->Reg(0x3014), 0u);
  ASSERT_EQ(CameraLoadParameter(h, 1), 0);
  expectSaved();

  Set(h, 8000.0, 1000, 80);
  ASSERT_EQ(CameraReadParameterFromFile(h, path.c_str()), 0);
  expectSaved();

  EXPECT_EQ(CameraUnInit(h), 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
