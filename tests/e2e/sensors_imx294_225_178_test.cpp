// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 300
// TEST_NETNS
// End to end through the exports, once per sensor type of the IMX294,
// IMX533, IMX225 and IMX178 drivers: a simulated GigE camera (board 201)
// that stores the type opens, streams frames of the driver's default
// resolution, and shows a manual exposure and gain in its sensor registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "E2eSdk.h"
#include "sim/gige/SimSensorTypes.h"

namespace {

constexpr uint32_t kMediaMono8 = 0x01080000;

struct TypeCase {
  uint32_t sensorType;
  const char* serial;
  const char* ip;
  double exposureUs;
  unsigned gain;  // requested, thousandths
  unsigned reportedGain;
  // Sensor registers with the values the exposure and gain give, by hand.
  std::map<uint16_t, uint16_t> registers;
};

// Board 201 at frame speed 2, where the controller starts these cameras.
const std::vector<TypeCase> kCases = {
    // IMX294: line 874 / 21.6 MHz = 40.463 us; 20 ms = 494 lines, SHS 1446 - 494 = 952;
    // gain 20x: code 1843 with one digital step, 19.98x achieved
    {39, "E2E-294", "127.0.0.31", 20000, 20000, 19980,
     {{0x302C, 0xB8}, {0x302D, 0x03}, {0x300A, 0x33}, {0x300B, 0x07}, {0x3012, 0x01}}},
    // IMX533: line 1188 / 72 MHz = 16.5 us; 20 ms = 1212 lines, SHR 3049 - 1212 = 1837
    // written halved; the gain stays at unity
    {38, "E2E-533", "127.0.0.32", 20000, 4000, 1000,
     {{0x0016, 0x96}, {0x0017, 0x03}, {0x003E, 0x00}, {0x0031, 0x00}, {0x0030, 0x00}}},
    // IMX225: VMAX 1320, HMAX 1125 at 148.5 MHz = 7.576 us; the 10 ms of the open
    // stretched the frame, 5 ms = 660 lines gives SHS1 1320 - 660 - 1 = 659 and
    // VMAX 1320 back; 2x = 6.02 dB, code 60
    {51, "E2E-225", "127.0.0.33", 5000, 2000, 2000,
     {{0x3020, 0x93}, {0x3021, 0x02}, {0x3022, 0x00}, {0x3018, 0x28}, {0x3019, 0x05},
      {0x301A, 0x00}, {0x3014, 0x3C}, {0x3015, 0x00}}},
    // IMX178: VMAX 2405, line 1224 / 54 MHz = 22.667 us; 20 ms = 882 lines,
    // SHS1 2405 - 882 = 1523; 4x = 12.04 dB, code 120
    {17, "E2E-178C", "127.0.0.34", 20000, 4000, 4000,
     {{0x3034, 0xF3}, {0x3035, 0x05}, {0x3036, 0x00}, {0x301F, 0x78}, {0x3020, 0x00}}},
    {21, "E2E-178M", "127.0.0.35", 20000, 4000, 4000,
     {{0x3034, 0xF3}, {0x3035, 0x05}, {0x3036, 0x00}, {0x301F, 0x78}, {0x3020, 0x00}}},
};

// The simulated camera of one case: the factory's blocks with the case's
// sensor type, served in this process.
struct Rig {
  std::unique_ptr<gigesim::SimCamera> sim;
  std::unique_ptr<gigesim::GvspStreamer> streamer;

  explicit Rig(const TypeCase& c) {
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;
    tavo_sim::StoredIdentity id = tavo_e2e::Imx290Identity(c.serial, d);
    id.productName = "TV-GE-SIM";
    id.deviceId = tavo_sim::MakeDeviceId(tavo_e2e::kDeviceClassGige, c.sensorType);
    id.sensorType = c.sensorType;
    gigesim::SimConfig config = tavo_e2e::Imx290Config(c.serial, c.ip);
    config.id.sensorType = c.sensorType;
    config.id.model = "TV-GE-SIM";
    sim = std::make_unique<gigesim::SimCamera>(config);
    sim->LoadFlash(0, tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige)
                          .Identity(id)
                          .Build());
    gigesim::StreamerConfig s = tavo_e2e::Imx290Stream(c.ip, 10.0);
    s.bytesPerSecond = 400e6;
    streamer = std::make_unique<gigesim::GvspStreamer>(s);
  }
  bool Start(std::string* why) {
    if (!streamer->Start(why)) return false;
    sim->AttachStreamer(streamer.get());
    return sim->Start(why);
  }
  ~Rig() {
    sim->Stop();
    streamer->Stop();
  }
};

class SensorTypesEndToEnd : public ::testing::TestWithParam<TypeCase> {};

TEST_P(SensorTypesEndToEnd, OpensStreamsAndTakesManualExposureAndGain) {
  const TypeCase& c = GetParam();
  const tavo_sim::SensorTypeFacts* facts = tavo_sim::FindSensorType(c.sensorType);
  ASSERT_NE(facts, nullptr);
  Rig rig(c);
  std::string why;
  ASSERT_TRUE(rig.Start(&why)) << why;
  int r = 0;
  void* h = tavo_e2e::OpenCamera(c.serial, &r);
  ASSERT_NE(h, nullptr) << r;

  ASSERT_EQ(CameraPlay(h), 0);
  int frames = 0;
  for (int i = 0; i < 20 && frames < 3; ++i) {
    _stImageInfo info{};
    const int64_t counter = tavo_e2e::FetchCheckedFrame(h, 3000, &info);
    ASSERT_NE(counter, -2) << "torn frame";
    if (counter < 0) continue;
    ++frames;
    EXPECT_EQ(info.uWidth, facts->width);
    EXPECT_EQ(info.uHeight, facts->height);
    EXPECT_EQ(info.uBytes, facts->width * facts->height);
    if (facts->mono) EXPECT_EQ(info.uMediaType, kMediaMono8);
    else EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
  }
  EXPECT_EQ(frames, 3);

  const size_t before = tavo_e2e::SensorWriteCount(*rig.sim);
  ASSERT_EQ(CameraSetAeState(h, 0), 0);  // manual exposure
  ASSERT_EQ(CameraSetExposureTime(h, c.exposureUs), 0);
  ASSERT_EQ(CameraSetAnalogGain(h, c.gain), 0);
  const auto writes = rig.sim->SensorWrites(tavo_e2e::SceneLight::kSensorDevice);
  std::map<uint16_t, uint16_t> written;
  for (size_t i = before; i < writes.size(); ++i) written[writes[i].first] = writes[i].second;
  for (const auto& [reg, value] : c.registers) {
    SCOPED_TRACE(reg);
    ASSERT_EQ(written.count(reg), 1u) << "not written";
    EXPECT_EQ(written[reg], value);
    EXPECT_EQ(rig.sim->SensorReg(tavo_e2e::SceneLight::kSensorDevice, reg), value);
  }
  unsigned gain = 0;
  ASSERT_EQ(CameraGetAnalogGain(h, &gain), 0);
  EXPECT_EQ(gain, c.reportedGain);
  double us = 0;
  ASSERT_EQ(CameraGetExposureTime(h, &us), 0);
  EXPECT_NEAR(us, c.exposureUs, 25.0);  // whole lines

  // Frames still come after the change.
  int after = 0;
  for (int i = 0; i < 10 && after < 1; ++i)
    if (tavo_e2e::FetchCheckedFrame(h, 3000) >= 0) ++after;
  EXPECT_EQ(after, 1);
  EXPECT_EQ(CameraPause(h), 0);
  EXPECT_EQ(CameraUnInit(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, SensorTypesEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                           return "type" + std::to_string(info.param.sensorType);
                         });

}  // namespace
