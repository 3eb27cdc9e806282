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

using tavo_e2e::UsbSim;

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
  UsbSim& cam = tavo_e2e::PlugUsbCamera(6, spec);

  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera("E2E-USB-0042", &h));
  ASSERT_EQ(CameraSetAeState(h, 0), 0);

  Set(h, 4000.0, 2000, 150);
  const uint32_t lines = cam.Lines();
  ASSERT_EQ(cam.Reg(0x3014), 20u);  // 6 dB
  ASSERT_EQ(CameraSetParameterMode(h, 2), 0);  // named by serial number
  ASSERT_EQ(CameraSaveParameter(h, 1), 0);
  EXPECT_TRUE(std::ifstream(dir + "/E2E-USB-0042_Cfg_B.bin").good());
  const std::string path = dir + "/named.bin";
  ASSERT_EQ(CameraSaveParameterToFile(h, path.c_str()), 0);

  auto expectSaved = [&] {
    EXPECT_EQ(cam.Lines(), lines);
    EXPECT_EQ(cam.Reg(0x3014), 20u);
    unsigned gain = 0;
    EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
    EXPECT_EQ(gain, 2000u);
    int gamma = 0;
    EXPECT_EQ(CameraGetGamma(h, &gamma), 0);
    EXPECT_EQ(gamma, 150);
  };
  Set(h, 8000.0, 1000, 80);
  ASSERT_EQ(cam.Reg(0x3014), 0u);
  ASSERT_EQ(CameraLoadParameter(h, 1), 0);
  expectSaved();

  Set(h, 8000.0, 1000, 80);
  ASSERT_EQ(CameraReadParameterFromFile(h, path.c_str()), 0);
  expectSaved();

  EXPECT_EQ(CameraUnInit(h), 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
