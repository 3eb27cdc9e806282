// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports: exposure, gain and image-processing
// settings of the simulated GigE camera (IMX290) reach its sensor registers
// and show in the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "E2eSdk.h"

namespace {

using tavo_e2e::SimulatedCamera;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint16_t kRegGain = 0x3014;  // 0.3 dB steps
constexpr uint32_t kMediaRgb8 = 0x02180014;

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

  // The stream's brightness follows the sensor registers from now on.
  void FollowSensor(double linesAt100) {
    gigesim::SimCamera* sim = &cam->sim();
    cam->streamer().FollowSensor([sim] { return sim->SensorRegs(tavo_e2e::SceneLight::kSensorDevice); },
                                 linesAt100);
  }

  std::unique_ptr<SimulatedCamera> cam;
  void* h = nullptr;
};

// Sensor register values replayed from the camera's write log: the
// exposure lines programmed when the gain was first raised, and at the end.
struct AeHistory {
  uint32_t linesAtFirstGain = 0;
  uint32_t finalLines = 0;
  uint32_t finalGainCode = 0;
};
AeHistory ReplaySensorWrites(const gigesim::SimCamera& sim) {
  std::map<uint16_t, uint32_t> regs;
  auto lines = [&] {
    const uint32_t vmax = regs[0x3018] | regs[0x3019] << 8 | (regs[0x301A] & 0x0F) << 16;
    const uint32_t shs1 = regs[0x3020] | regs[0x3021] << 8 | (regs[0x3022] & 0x01) << 16;
    return vmax > shs1 ? vmax - shs1 : 0;
  };
  AeHistory h;
  for (const auto& w : sim.SensorWrites(tavo_e2e::SceneLight::kSensorDevice)) {
    regs[w.first] = w.second & 0xFF;
    if (w.first == kRegGain && regs[kRegGain] != 0 && h.linesAtFirstGain == 0)
      h.linesAtFirstGain = lines();
  }
  h.finalLines = lines();
  h.finalGainCode = regs[kRegGain];
  return h;
}

// Channel means of a processed BGR frame (B, G, R), below the header row.
struct Means {
  double b = 0, g = 0, r = 0;
  double Spread() const {
    const double hi = std::max({b, g, r}), lo = std::min({b, g, r});
    return lo > 0 ? hi / lo : 1e9;
  }
};
bool ProcessedMeans(void* h, Means* m) {
  _stImageInfo info{};
  const unsigned char* out = CameraGetImageBufferEx(h, &info, 2000);
  if (!out || info.uBytes != kWidth * kHeight * 3) return false;
  uint64_t sum[3] = {0, 0, 0};
  for (size_t i = size_t{kWidth} * 3; i < size_t{info.uBytes}; i += 3)
    for (int c = 0; c < 3; ++c) sum[c] += out[i + c];
  const double n = double{kWidth} * (kHeight - 1);
  m->b = sum[0] / n;
  m->g = sum[1] / n;
  m->r = sum[2] / n;
  return true;
}

TEST_F(GigeSettings, ManualExposureAndGainReachTheSensorAndTheFrames) {
  tavo_e2e::Imx290Defaults d;
  d.aeOn = false;  // 10 ms at unity gain
  ASSERT_NO_FATAL_FAILURE(Start("E2E00021", "127.0.0.21", d));
  const uint32_t lines10ms = tavo_e2e::ProgrammedLines(cam->sim());
  ASSERT_GT(lines10ms, 100u);
  // The scene at its nominal levels for 10 ms at unity gain.
  FollowSensor(lines10ms);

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

TEST_F(GigeSettings, AutoExposureRaisesExposureThenGainAndSettles) {
  tavo_e2e::Imx290Defaults d;
  d.exposureUs = 1500.0;
  ASSERT_NO_FATAL_FAILURE(Start("E2E00023", "127.0.0.23", d));
  // A scene so dark that even the longest exposure of a frame needs gain.
  const uint32_t startLines = tavo_e2e::ProgrammedLines(cam->sim());
  ASSERT_GT(startLines, 10u);
  FollowSensor(startLines * 60.0);
  ASSERT_EQ(CameraPlay(h), 0);
  size_t writes = tavo_e2e::SensorWriteCount(cam->sim());
  int quiet = 0;
  for (int i = 0; i < 400 && quiet < 15; ++i) {
    _stImageInfo info;
    if (!CameraGetImageBufferEx(h, &info, 2000)) continue;
    const size_t now = tavo_e2e::SensorWriteCount(cam->sim());
    quiet = now == writes ? quiet + 1 : 0;
    writes = now;
  }
  EXPECT_GE(quiet, 15) << "auto exposure never settled";
  const AeHistory hist = ReplaySensorWrites(cam->sim());
  EXPECT_GT(hist.finalLines, startLines * 5);
  EXPECT_GT(hist.finalGainCode, 0u);
  // The gain rose only once the exposure had come close to its final length.
  EXPECT_GE(hist.linesAtFirstGain * 10, hist.finalLines * 9) << hist.linesAtFirstGain;
  // The getters read what the sensor holds now.
  double us = 0;
  unsigned int gain = 0;
  EXPECT_EQ(CameraGetExposureTime(h, &us), 0);
  EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
  EXPECT_GT(gain, 1000u);
  EXPECT_GT(us, 1500.0 * 5);
}

TEST_F(GigeSettings, WhiteBalanceBringsTheChannelsOfATintedSceneTogether) {
  tavo_e2e::Imx290Defaults d;
  d.aeOn = false;
  ASSERT_NO_FATAL_FAILURE(Start("E2E00024", "127.0.0.24", d));
  ASSERT_EQ(CameraPlay(h), 0);
  // The scene is a grey card under a warm light: R 170, G 110, B 60.
  Means m;
  ASSERT_TRUE(ProcessedMeans(h, &m));
  const double tinted = m.Spread();
  EXPECT_GT(tinted, 1.5) << m.r << " " << m.g << " " << m.b;
  unsigned short r0 = 0, g0 = 0, b0 = 0;
  EXPECT_EQ(CameraGetGain(h, &r0, &g0, &b0), 0);

  // One push measures once on a frame processed meanwhile: the gains move
  // and then stay.
  std::atomic<bool> done{false};
  std::thread push([&] {
    EXPECT_EQ(CameraSetOnceWB(h), 0);
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) ProcessedMeans(h, &m);
  push.join();
  unsigned short r1 = 0, g1 = 0, b1 = 0;
  EXPECT_EQ(CameraGetGain(h, &r1, &g1, &b1), 0);
  EXPECT_NE(std::vector<int>({r0, g0, b0}), std::vector<int>({r1, g1, b1}));
  for (int i = 0; i < 5; ++i) ProcessedMeans(h, &m);
  unsigned short r2 = 0, g2 = 0, b2 = 0;
  EXPECT_EQ(CameraGetGain(h, &r2, &g2, &b2), 0);
  EXPECT_EQ(std::vector<int>({r1, g1, b1}), std::vector<int>({r2, g2, b2}));
  ASSERT_TRUE(ProcessedMeans(h, &m));
  EXPECT_LT(m.Spread(), 1.1) << m.r << " " << m.g << " " << m.b;

  // Back to unity gains, then automatic white balance gets there by itself.
  ASSERT_EQ(CameraSetGain(h, 100, 100, 100), 0);
  ASSERT_TRUE(ProcessedMeans(h, &m));
  EXPECT_GT(m.Spread(), 1.5);
  ASSERT_EQ(CameraSetWbMode(h, 1), 0);
  EXPECT_EQ(CameraSetGain(h, 100, 100, 100), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetOnceWB(h), CAMERA_STATUS_PARAMETER_INVALID);
  double spread = 1e9;
  for (int i = 0; i < 100 && spread >= 1.1; ++i)
    if (ProcessedMeans(h, &m)) spread = m.Spread();
  EXPECT_LT(spread, 1.1) << m.r << " " << m.g << " " << m.b;
}

// One raw frame processed again and again with other settings.
class RawFrame {
 public:
  bool Fetch(void* h) {
    void* frame = nullptr;
    for (int i = 0; i < 5 && !frame; ++i)
      if (CameraGetRawImageBuffer(h, &frame, 2000) != CAMERA_STATUS_SUCCESS) frame = nullptr;
    if (!frame) return false;
    const unsigned char* data = CameraGetImageInfo(h, frame, &info_);
    if (data) raw_.assign(data, data + info_.uBytes);
    CameraReleaseFrameHandle(h, frame);
    return data != nullptr;
  }
  // The RGB24 image of the frame with the settings in force now.
  std::vector<unsigned char> Process(void* h) {
    std::vector<unsigned char> in = raw_, out(size_t{kWidth} * kHeight * 3);
    _stImageInfo info = info_;
    EXPECT_EQ(CameraGetOutImageBuffer(h, &info, in.data(), out.data()), 0);
    return out;
  }

 private:
  _stImageInfo info_{};
  std::vector<unsigned char> raw_;
};

const unsigned char* Pixel(const std::vector<unsigned char>& img, uint32_t x, uint32_t y) {
  return &img[(size_t{y} * kWidth + x) * 3];
}

TEST_F(GigeSettings, ProcessingSettingsChangeTheImage) {
  tavo_e2e::Imx290Defaults d;
  d.aeOn = false;
  ASSERT_NO_FATAL_FAILURE(Start("E2E00025", "127.0.0.25", d));
  ASSERT_EQ(CameraSetIspOutFormat(h, static_cast<int>(kMediaRgb8)), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  RawFrame raw;
  ASSERT_TRUE(raw.Fetch(h));
  const auto plain = raw.Process(h);
  const uint32_t xs[] = {0, 1, 2, 101, 960, 1917, 1918, 1919};
  const uint32_t ys[] = {1, 2, 540, 1078, 1079};

  // Mirrored left to right: the mirror image of the unmirrored output.
  ASSERT_EQ(CameraSetMirror(h, 0, 1), 0);
  int on = 0;
  EXPECT_EQ(CameraGetMirror(h, 0, &on), 0);
  EXPECT_EQ(on, 1);
  const auto mirrored = raw.Process(h);
  for (uint32_t y : ys)
    for (uint32_t x : xs)
      EXPECT_EQ(std::memcmp(Pixel(mirrored, x, y), Pixel(plain, kWidth - 1 - x, y), 3), 0)
          << x << "," << y;
  ASSERT_EQ(CameraSetMirror(h, 0, 0), 0);
  EXPECT_EQ(CameraSetMirror(h, 2, 1), CAMERA_STATUS_PARAMETER_INVALID);

  // No saturation, and monochrome: grey pixels.
  auto expectGrey = [&](const std::vector<unsigned char>& img) {
    for (uint32_t y : ys)
      for (uint32_t x : xs) {
        const unsigned char* p = Pixel(img, x, y);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
      }
  };
  EXPECT_FALSE(Pixel(plain, 960, 540)[0] == Pixel(plain, 960, 540)[2]);
  ASSERT_EQ(CameraSetSaturation(h, 0), 0);
  expectGrey(raw.Process(h));
  ASSERT_EQ(CameraSetSaturation(h, 100), 0);
  ASSERT_EQ(CameraSetMonochrome(h, 1), 0);
  expectGrey(raw.Process(h));
  ASSERT_EQ(CameraSetMonochrome(h, 0), 0);

  // A custom curve of one level: master 1600 of 4095 is 100 in the 8-bit
  // working table (1600 / 16), and a flat field stays flat through the
  // demosaic and the colour matrix (its rows sum to 256); contrast 50 passes
  // values unchanged.
  ASSERT_EQ(CameraSetContrast(h, 50), 0);
  ASSERT_EQ(CameraSetLutMode(h, LUT_MODE_CUSTOM), 0);
  raw.Process(h);  // applies the mode
  std::vector<unsigned short> curve(4096, 1600);
  ASSERT_EQ(CameraSetCustomLut(h, 0, curve.data()), 0);
  std::vector<unsigned short> back(4096, 0);
  EXPECT_EQ(CameraGetCustomLut(h, 2, back.data()), 0);
  EXPECT_EQ(back, curve);
  // The working tables follow the masters when the mode is chosen again.
  ASSERT_EQ(CameraSetLutMode(h, LUT_MODE_DYNAMIC), 0);
  raw.Process(h);
  ASSERT_EQ(CameraSetLutMode(h, LUT_MODE_CUSTOM), 0);
  const auto flat = raw.Process(h);
  size_t other = 0;
  for (unsigned char v : flat) other += v != 100;
  EXPECT_EQ(other, 0u);
  int mode = -1;
  EXPECT_EQ(CameraGetLutMode(h, &mode), 0);
  EXPECT_EQ(mode, LUT_MODE_CUSTOM);

  // Back to the dynamic curve. Gamma 2.0: entry i = 4095 (i / 4095)^2,
  // truncated; the image darkens.
  ASSERT_EQ(CameraSetLutMode(h, LUT_MODE_DYNAMIC), 0);
  raw.Process(h);
  ASSERT_EQ(CameraSetGamma(h, 200), 0);
  std::vector<unsigned short> lut(4096, 0);
  ASSERT_EQ(CameraGetCurrentLut(h, 0, lut.data()), 0);
  EXPECT_EQ(lut[1024], 256);
  EXPECT_EQ(lut[2048], 1024);
  EXPECT_EQ(lut[3000], 2197);
  auto sum = [](const std::vector<unsigned char>& img) {
    uint64_t total = 0;
    for (unsigned char v : img) total += v;
    return total;
  };
  EXPECT_LT(sum(raw.Process(h)), sum(plain));
  // LUT contrast 2.0 at gamma 1.0: exponent 0.5 around 2047, so
  // 1023 -> 2047 - sqrt(1024 / 2047) 2047 = 599 and 3071 -> 3494.
  ASSERT_EQ(CameraSetGamma(h, 100), 0);
  raw.Process(h);
  ASSERT_EQ(CameraSetContrastLut(h, 200), 0);
  ASSERT_EQ(CameraGetCurrentLut(h, 0, lut.data()), 0);
  EXPECT_EQ(lut[1023], 599);
  EXPECT_EQ(lut[3071], 3494);
  int value = 0;
  EXPECT_EQ(CameraGetContrastLut(h, &value), 0);
  EXPECT_EQ(value, 200);
}

TEST_F(GigeSettings, ValuesOutsideTheCapabilityAreClampedOrRefused) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00026", "127.0.0.26"));
  // The factory's limits: saturation and contrast 0..200, gamma 0..1000,
  // sharpness 0..100, colour gains 0..400 percent.
  struct Case {
    const char* name;
    int (*set)(void*, int);
    int (*get)(void*, int*);
    int value;
    int stored;
  } cases[] = {
      {"saturation", CameraSetSaturation, CameraGetSaturation, 500, 200},
      {"contrast", CameraSetContrast, CameraGetContrast, -1, 200},
      {"sharpness", CameraSetSharpness, CameraGetSharpness, 150, 100},
      {"gamma", CameraSetGamma, CameraGetGamma, 5000, 1000},
      {"black level", CameraSetBlackLevel, CameraGetBlackLevel, 12, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set(h, c.value), 0);
    int v = -1;
    EXPECT_EQ(c.get(h, &v), 0);
    EXPECT_EQ(v, c.stored);
  }
  ASSERT_EQ(CameraSetWbMode(h, 0), 0);
  ASSERT_EQ(CameraSetGain(h, 101, 600, 0), 0);
  unsigned short r = 0, g = 0, b = 0;
  EXPECT_EQ(CameraGetGain(h, &r, &g, &b), 0);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({100, 400, 0}));
  // With auto exposure on, the ranges of auto exposure can be set.
  ASSERT_EQ(CameraSetAeState(h, 1), 0);
  EXPECT_EQ(CameraSetAeAnalogGainRange(h, 3000, 2000), CAMERA_STATUS_PARAMETER_INVALID);
  _tSdkCameraCapbility cap{};
  ASSERT_EQ(CameraGetCapability(h, &cap), 0);
  const int gainMax = static_cast<int>(cap.sSensorCfg.sExpose.uAnalogGainMax);
  EXPECT_EQ(CameraSetAeAnalogGainRange(h, 2000, gainMax + 5000), 0);
  int lo = 0, hi = 0;
  EXPECT_EQ(CameraGetAeAnalogGainRange(h, &lo, &hi), 0);
  EXPECT_EQ(lo, 2000);
  EXPECT_EQ(hi, gainMax);
  double lineUs = 0;
  ASSERT_EQ(CameraGetExposureLineTime(h, &lineUs), 0);
  ASSERT_GT(lineUs, 0.0);
  EXPECT_EQ(CameraGetExposureLineTime(h, nullptr), CAMERA_STATUS_FAILED);
  EXPECT_EQ(CameraSetAeTarget(h, 60), 0);
  unsigned short target = 0;
  EXPECT_EQ(CameraGetAeTarget(h, &target), 0);
  EXPECT_EQ(target, 60);
}

}  // namespace
