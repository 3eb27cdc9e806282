// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports: settings of the simulated GigE camera
// saved as a parameter group and as a named file come back, into the
// sensor registers too, when the group or the file is loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "E2eSdk.h"

namespace {

constexpr uint16_t kRegGain = 0x3014;  // 0.3 dB steps

class GigeParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    // Group files land in the directory the process runs in.
    char tmpl[] = "/tmp/gige_params_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;
    cam = std::make_unique<tavo_e2e::SimulatedCamera>("E2E00041", "127.0.0.41", d);
    std::string why;
    ASSERT_TRUE(cam->Start(&why)) << why;
    int r = 0;
    h = tavo_e2e::OpenCamera("E2E00041", &r);
    ASSERT_NE(h, nullptr) << r;
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    cam.reset();
    EXPECT_EQ(::chdir(oldDir.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  uint32_t GainCode() const {
    return cam->sim().SensorReg(tavo_e2e::SceneLight::kSensorDevice, kRegGain) & 0xFF;
  }
  void Set(double us, unsigned gain, int gamma) {
    ASSERT_EQ(CameraSetExposureTime(h, us), 0);
    ASSERT_EQ(CameraSetAnalogGain(h, gain), 0);
    ASSERT_EQ(CameraSetGamma(h, gamma), 0);
  }
  // The settings of Set(5000, 2000, 150) on the camera and in the library.
  void ExpectSaved(uint32_t lines) {
    EXPECT_EQ(tavo_e2e::ProgrammedLines(cam->sim()), lines);
    EXPECT_EQ(GainCode(), 20u);  // 6 dB
    unsigned gain = 0;
    EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
    EXPECT_EQ(gain, 2000u);
    int gamma = 0;
    EXPECT_EQ(CameraGetGamma(h, &gamma), 0);
    EXPECT_EQ(gamma, 150);
  }

  std::string dir, oldDir;
  std::unique_ptr<tavo_e2e::SimulatedCamera> cam;
  void* h = nullptr;
};

TEST_F(GigeParameters, GroupAndNamedFileRoundTrips) {
  Set(5000.0, 2000, 150);
  const uint32_t lines = tavo_e2e::ProgrammedLines(cam->sim());
  ASSERT_EQ(CameraSetParameterMode(h, 2), 0);  // named by serial number
  ASSERT_EQ(CameraSaveParameter(h, 1), 0);
  EXPECT_TRUE(std::ifstream(dir + "/E2E00041_Cfg_B.bin").good());

  Set(10000.0, 1000, 80);
  ASSERT_EQ(GainCode(), 0u);
  ASSERT_EQ(CameraLoadParameter(h, 1), 0);
  ExpectSaved(lines);
  int team = -1;
  EXPECT_EQ(CameraGetCurrentParameterGroup(h, &team), 0);
  EXPECT_EQ(team, 1);

  const std::string path = dir + "/named.bin";
  ASSERT_EQ(CameraSaveParameterToFile(h, path.c_str()), 0);
  Set(10000.0, 1000, 80);
  ASSERT_EQ(CameraReadParameterFromFile(h, path.c_str()), 0);
  ExpectSaved(lines);

  // A damaged file changes nothing.
  {
    std::ofstream bad(dir + "/bad.bin", std::ios::binary);
    bad << "short";
  }
  EXPECT_EQ(CameraReadParameterFromFile(h, (dir + "/bad.bin").c_str()), -1);
  ExpectSaved(lines);
}

}  // namespace
