// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 300
// TEST_NETNS
// End to end through the exports, one row per sensor type of the MT9 and OV
// drivers: a simulated GigE camera (FPGA type 201) that stores the type and
// answers its chip-ID reads opens, delivers frames of the driver's default
// resolution, and a manual exposure and gain arrive in its sensor registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "E2eSdk.h"
#include "sim/gige/SimSensorTypes.h"

namespace {

using Regs = std::function<uint16_t(uint16_t)>;

// Requested through the exports: 10 ms at twice the unity gain.
constexpr double kExposureUs = 10000.0;
constexpr unsigned kGain = 2000;

struct SensorRow {
  const char* name;
  uint32_t type;
  uint32_t frameWidth, frameHeight;  // what the driver reports for its frames
  bool geometryFromDriver;           // the driver programs the FPGA image size
  // Sensor registers after the request, by hand from each sensor's line time
  // on this board at frame speed 2 and its gain coding; empty: no register.
  std::map<uint16_t, uint16_t> expected;
};

// Line times at frame speed 2 on FPGA type 201:
//   MT9T001 2048 + 369 + 10 clocks at 48 MHz = 50.5625 us: 198 lines;
//   MT9P031 2 x 1597 clocks at 96 MHz = 33.2708 us: 301 lines;
//   MT9V024 752 + 94 clocks at 48 MHz = 17.625 us: 567 lines;
//   MT9M001 1280 + 225 + 10 clocks at 48 MHz = 31.5625 us, plus 180 clocks: 317 lines;
//   MT9J003 (3664 + 3684 + 100) / 2 clocks at 80 MHz = 46.55 us: 215 lines;
//   OV7725 784 clocks of 41 ns = 32.144 us: 311 lines.
// Gain 2x: MT9 global gain code 0x10 (MT9V024 0x20 in its 1/16 steps),
// MT9J003 0x1840, OV7725 0x10.
const std::vector<SensorRow>& Rows() {
  static const std::vector<SensorRow> kRows = {
      {"MT9T001", 1, 2048, 1536, true, {{0x08, 0}, {0x09, 198}, {0x35, 0x10}}},
      {"MT9P031C", 3, 2592, 1944, true, {{0x08, 0}, {0x09, 301}, {0x35, 0x10}}},
      {"MT9P031M", 4, 2592, 1944, true, {{0x08, 0}, {0x09, 301}, {0x35, 0x10}}},
      {"MT9V024C", 5, 752, 480, true, {{0x0B, 567}, {0x35, 0x20}}},
      {"MT9V024M", 6, 752, 480, true, {{0x0B, 567}, {0x35, 0x20}}},
      {"MT9M001", 7, 1280, 1024, true, {{0x09, 317}, {0x35, 0x10}}},
      {"MT9J003C", 8, 3664, 2748, true, {{0x0202, 215}, {0x305E, 0x1840}}},
      {"MT9J003M", 9, 3664, 2748, true, {{0x0202, 215}, {0x305E, 0x1840}}},
      {"MT9M001C", 12, 1280, 1024, true, {{0x09, 317}, {0x35, 0x10}}},
      {"OV5640", 15, 1280, 720, false, {}},
      // twice the output width in bytes
      {"OV7725", 18, 1280, 480, false, {{0x08, 1}, {0x10, 311}, {0x00, 0x10}}},
  };
  return kRows;
}

class SensorTypes : public ::testing::TestWithParam<size_t> {
 protected:
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    if (sim) sim->Stop();
    if (streamer) streamer->Stop();
  }

  std::unique_ptr<gigesim::SimCamera> sim;
  std::unique_ptr<gigesim::GvspStreamer> streamer;
  void* h = nullptr;
};

TEST_P(SensorTypes, OpensStreamsAndTakesManualExposureAndGain) {
  const SensorRow& row = Rows()[GetParam()];
  const tavo_sim::SensorTypeFacts* facts = tavo_sim::FindSensorType(row.type);
  ASSERT_NE(facts, nullptr);
  const std::string serial = "E2E-S31-" + std::to_string(row.type);
  const std::string ip = "127.0.0." + std::to_string(40 + GetParam());

  // The factory's settings: manual 3 ms at unity gain, frame speed 2.
  tavo_e2e::Imx290Defaults d;
  d.aeOn = false;
  d.exposureUs = 3000.0;
  d.frameSpeed = 2;
  tavo_sim::StoredIdentity id = tavo_e2e::Imx290Identity(serial, d);
  id.productName = std::string("TV-GE-") + row.name;
  id.deviceId = tavo_sim::MakeDeviceId(tavo_e2e::kDeviceClassGige, static_cast<uint16_t>(row.type));
  id.sensorType = row.type;
  gigesim::SimConfig config = tavo_e2e::Imx290Config(serial, ip);
  config.id.model = id.productName;
  config.id.sensorType = row.type;
  gigesim::StreamerConfig stream = tavo_e2e::Imx290Stream(ip, 15.0);
  if (!row.geometryFromDriver) {
    // No FPGA image size is programmed: the camera sends its sensor's frames.
    stream.width = row.frameWidth;
    stream.height = row.frameHeight;
  }
  sim = std::make_unique<gigesim::SimCamera>(config);
  streamer = std::make_unique<gigesim::GvspStreamer>(stream);
  sim->LoadFlash(0,
                 tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige).Identity(id).Build());
  std::string why;
  ASSERT_TRUE(streamer->Start(&why)) << why;
  sim->AttachStreamer(streamer.get());
  ASSERT_TRUE(sim->Start(&why)) << why;

  int r = 0;
  h = tavo_e2e::OpenCamera(serial, &r);
  ASSERT_NE(h, nullptr) << r;
  _tSdkCameraCapbility cap{};
  ASSERT_EQ(CameraGetCapability(h, &cap), 0);
  EXPECT_EQ(cap.bMonoSensor != 0, facts->mono);

  ASSERT_EQ(CameraPlay(h), 0);
  _stImageInfo info{};
  int64_t counter = -1;
  for (int i = 0; i < 20 && counter < 0; ++i) counter = tavo_e2e::FetchCheckedFrame(h, 2000, &info);
  ASSERT_GE(counter, 0);
  EXPECT_EQ(info.uWidth, row.frameWidth);
  EXPECT_EQ(info.uHeight, row.frameHeight);
  if (row.geometryFromDriver) {
    EXPECT_EQ(info.uWidth, facts->width);
    EXPECT_EQ(info.uHeight, facts->height);
  }

  const size_t writesBefore = tavo_e2e::SensorWriteCount(*sim);
  ASSERT_EQ(CameraSetAeState(h, 0), 0);
  ASSERT_EQ(CameraSetExposureTime(h, kExposureUs), 0);
  ASSERT_EQ(CameraSetAnalogGain(h, kGain), 0);
  for (const auto& [reg, value] : row.expected)
    EXPECT_EQ(sim->SensorReg(0, reg), value) << std::hex << "register 0x" << reg;
  // A driver without register access leaves the sensor untouched from power-up on.
  if (row.expected.empty()) {
    EXPECT_EQ(tavo_e2e::SensorWriteCount(*sim), 0u);
  } else {
    EXPECT_GT(tavo_e2e::SensorWriteCount(*sim), writesBefore);
  }
  unsigned gain = 0;
  EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
  EXPECT_EQ(gain, kGain);
}

INSTANTIATE_TEST_SUITE_P(Mt9AndOv, SensorTypes, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                           return std::string(Rows()[p.param].name);
                         });

}  // namespace
