// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports: exposure, gain and image-processing
// settings of the simulated GigE camera (IMX290) reach its sensor registers
// and show in the frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "E2eSdk.h"

namespace {

using tavo_e2e::SimulatedCamera;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint16_t kRegGain = 0x3014;  // 0.3 dB steps

// Mean sample of a raw frame below the scene's header row; -1 without one.
double RawMean(void* h) {
  void* frame = nullptr;
  if (CameraGetRawImageBuffer(h, &frame, 2000) != CAMERA_STATUS_SUCCESS) return -1;
  _stImageInfo info{};
  const unsigned char* data = CameraGetImageInfo(h, frame, &info);
  double mean = -1;
  if (data && info.uWidth == kWidth && info.uHeight == kHeight) {
    uint64_t sum = 0;
    for (size_t i = kWidth; i < size_t{kWidth} * kHeight; ++i) sum += data[i];
    mean = static_cast<double>(sum) / (size_t{kWidth} * (kHeight - 1));
  }
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), CAMERA_STATUS_SUCCESS);
  return mean;
}

// Fetches raw frames until one's mean lies in [lo, hi]; the last mean seen.
double WaitForMean(void* h, double lo, double hi) {
  double mean = -1;
  for (int i = 0; i < 60; ++i) {
    mean = RawMean(h);
    if (mean >= lo && mean <= hi) break;
  }
  return mean;
}

class GigeSettings : public ::testing::Test {
 protected:
  void Start(const std::string& serial, const std::string& ip,
             const tavo_e2e::Imx290Defaults& d = tavo_e2e::Imx290Defaults()) {
    cam = std::make_unique<SimulatedCamera>(serial, ip, d);
    std::string why;
    ASSERT_TRUE(cam->Start(&why)) << why;
    int r = 0;
    h = tavo_e2e::OpenCamera(serial, &r);
    ASSERT_NE(h, nullptr) << r;
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    cam.reset();
  }

  std::unique_ptr<SimulatedCamera> cam;
  void* h = nullptr;
};

TEST_F(GigeSettings, ManualExposureAndGainReachTheSensorAndTheFrames) {
  tavo_e2e::Imx290Defaults d;
  d.aeOn = false;  // 10 ms at unity gain
  ASSERT_NO_FATAL_FAILURE(Start("E2E00021", "127.0.0.21", d));
  const uint32_t lines10ms = tavo_e2e::ProgrammedLines(cam->sim());
  ASSERT_GT(lines10ms, 100u);
  // The scene at its nominal levels for 10 ms at unity gain.
  cam->FollowExposure(lines10ms);

  // Manual values are refused while auto exposure is on, and nothing is written.
  ASSERT_EQ(CameraSetAeState(h, 1), 0);
  const size_t writes = tavo_e2e::SensorWriteCount(cam->sim());
  EXPECT_EQ(CameraSetExposureTime(h, 5000.0), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(tavo_e2e::SensorWriteCount(cam->sim()), writes);
  ASSERT_EQ(CameraSetAeState(h, 0), 0);
  int on = -1;
  EXPECT_EQ(CameraGetAeState(h, &on), 0);
  EXPECT_EQ(on, 0);

  ASSERT_EQ(CameraPlay(h), 0);
  // R G G B levels 170 110 110 60 and a ramp of mean 7.5: about 120.
  EXPECT_NEAR(WaitForMean(h, 112, 128), 120, 8);

  // Half the exposure: half the lines, within the rounding to a whole line.
  ASSERT_EQ(CameraSetExposureTime(h, 5000.0), 0);
  const uint32_t lines5ms = tavo_e2e::ProgrammedLines(cam->sim());
  EXPECT_NEAR(2.0 * lines5ms, lines10ms, 2.0);
  double us = 0;
  EXPECT_EQ(CameraGetExposureTime(h, &us), 0);
  const double lineUs = us / lines5ms;
  EXPECT_NEAR(us, 5000.0, lineUs / 2 + 1e-6);
  // Levels at 49-50 %: 83..85, 53..55, 29..30, plus the ramp: 62..64.
  EXPECT_NEAR(WaitForMean(h, 59, 67), 63, 4);

  // Twice the gain: 6.02 dB, 20 steps of 0.3 dB; the light is back near
  // the nominal (99 % of it: levels 168 108 108 59).
  ASSERT_EQ(CameraSetAnalogGain(h, 2000), 0);
  EXPECT_EQ(cam->sim().SensorReg(tavo_e2e::SceneLight::kSensorDevice, kRegGain) & 0xFF, 20);
  unsigned int gain = 0;
  EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
  EXPECT_EQ(gain, 2000u);
  EXPECT_NEAR(WaitForMean(h, 112, 126), 118, 6);

  // Beyond the sensor's range the gain is clamped to its maximum.
  _tSdkCameraCapbility cap{};
  ASSERT_EQ(CameraGetCapability(h, &cap), 0);
  const unsigned int gainMax = cap.sSensorCfg.sExpose.uAnalogGainMax;
  ASSERT_EQ(CameraSetAnalogGain(h, gainMax + 1000), 0);
  EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
  EXPECT_EQ(gain, gainMax);
}

TEST_F(GigeSettings, MonoOutputFormatGivesOneByteAPixel) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00022", "127.0.0.22"));
  ASSERT_EQ(CameraSetIspOutFormat(h, static_cast<int>(CAMERA_MEDIA_TYPE_MONO)), 0);
  int format = 0;
  EXPECT_EQ(CameraGetIspOutFormat(h, &format), 0);
  EXPECT_EQ(static_cast<uint32_t>(format), CAMERA_MEDIA_TYPE_MONO8);
  ASSERT_EQ(CameraPlay(h), 0);
  _stImageInfo info{};
  unsigned char* out = nullptr;
  for (int i = 0; i < 5 && !out; ++i) out = CameraGetImageBufferEx(h, &info, 2000);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_MONO8);
  EXPECT_EQ(info.uBytes, kWidth * kHeight);
}

}  // namespace
