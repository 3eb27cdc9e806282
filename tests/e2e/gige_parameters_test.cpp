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

#include "E2eGigeTest.h"
#include "E2eSdk.h"
#include "E2eWorkDir.h"

namespace {

constexpr uint16_t kRegGain = 0x3014;  // 0.3 dB steps

class GigeParameters : public tavo_e2e::GigeCameraTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(work.Enter("/tmp/gige_params_XXXXXX"));
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;
    Start("E2E00041", "127.0.0.41", d);
  }
  void TearDown() override {
    GigeCameraTest::TearDown();
    work.Leave();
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

  tavo_e2e::WorkDir work;
};

TEST_F(GigeParameters, GroupAndNamedFileRoundTrips) {
  Set(5000.0, 2000, 150);
  const uint32_t lines = tavo_e2e::ProgrammedLines(cam->sim());
  ASSERT_EQ(CameraSetParameterMode(h, 2), 0);  // named by serial number
  ASSERT_EQ(CameraSaveParameter(h, 1), 0);
  EXPECT_TRUE(std::ifstream(work.dir + "/E2E00041_Cfg_B.bin").good());

  Set(10000.0, 1000, 80);
  ASSERT_EQ(GainCode(), 0u);
  ASSERT_EQ(CameraLoadParameter(h, 1), 0);
  ExpectSaved(lines);
  int team = -1;
  EXPECT_EQ(CameraGetCurrentParameterGroup(h, &team), 0);
  EXPECT_EQ(team, 1);

  const std::string path = work.dir + "/named.bin";
  ASSERT_EQ(CameraSaveParameterToFile(h, path.c_str()), 0);
  Set(10000.0, 1000, 80);
  ASSERT_EQ(CameraReadParameterFromFile(h, path.c_str()), 0);
  ExpectSaved(lines);

  // A damaged file changes nothing.
  {
    std::ofstream bad(work.dir + "/bad.bin", std::ios::binary);
    bad << "short";
  }
  EXPECT_EQ(CameraReadParameterFromFile(h, (work.dir + "/bad.bin").c_str()), -1);
  ExpectSaved(lines);
}

}  // namespace
