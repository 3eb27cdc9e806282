// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 400
// TEST_NETNS
// End to end through the exports, one row per stored sensor type: a
// simulated GigE camera (board 201) carrying an IMX183, IMX226, IMX206,
// PYTHON1300 or SC130GS opens, delivers intact frames of the driver's
// default resolution, and shows a manual exposure and gain in its sensor
// registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "E2eSdk.h"

namespace {

using tavo_e2e::SceneLight;

struct Reg {
  uint16_t reg, value;
};

struct SensorRow {
  const char* name;
  uint32_t sensorType;
  uint32_t width, height;
  // The registers after CameraSetExposureTime(5000 us) and
  // CameraSetAnalogGain(2000), from the driver's line time at the camera's
  // default frame speed (2) on this board.
  std::vector<Reg> exposure;
  std::vector<Reg> gain;
};

// Line times at speed 2, 8-bit output: IMX183 900 clocks of 21.6 MHz
// (41.667 us, VMAX 4000); IMX226 780 of 24 MHz (32.5 us, VMAX 3080); IMX206
// 1680 of 46.285714 MHz (36.296 us, VMAX 3575); PYTHON1300 one timer unit of
// 36 clocks (1 us); SC130GS 1500 of 47.88 MHz (31.328 us).
const std::vector<SensorRow>& Rows() {
  // The Sony gain code for 2.0x: (1 - 1/2) x 2048 = 1024.
  static const std::vector<Reg> kSonyGain = {{0x0011, 0x00}, {0x000A, 0x04}, {0x0009, 0x00}};
  static const std::vector<SensorRow> kRows = {
      // 120 lines: SVR 0, SHR 4000 - 120 = 3880
      {"IMX183C", 22, 5472, 3648, {{0x000D, 0}, {0x000C, 0x0F}, {0x000B, 0x28}}, kSonyGain},
      {"IMX183M", 23, 5472, 3648, {{0x000D, 0}, {0x000C, 0x0F}, {0x000B, 0x28}}, kSonyGain},
      // 154 lines: SHR 3080 - 154 = 2926
      {"IMX226C", 30, 4000, 3000, {{0x000B, 0x6E}, {0x000C, 0x0B}}, kSonyGain},
      {"IMX226M", 31, 4000, 3000, {{0x000B, 0x6E}, {0x000C, 0x0B}}, kSonyGain},
      // 138 lines: SHR 3575 - 138 = 3437
      {"IMX206", 16, 4608, 3456, {{0x000D, 0}, {0x000C, 0x0D}, {0x000B, 0x6D}}, kSonyGain},
      // 5000 units of 1 us; 2.0x is the 1.8x stage and 2000 x 128 / 1800 = 142
      {"PYTHON1300C", 28, 1280, 1024, {{199, 36}, {201, 5000}, {206, 0x037F}},
       {{204, 0x01E4}, {205, 142}}},
      {"PYTHON1300M", 29, 1280, 1024, {{199, 36}, {201, 5000}, {206, 0x037F}},
       {{204, 0x01E4}, {205, 142}}},
      // 5000 / 31.328 x 8 = 1276 eighths; 2.0x is stage 0x07 with 2000 x 32 / 1950 = 32
      {"SC130GSC", 53, 1280, 1024, {{0x3E01, 0x04}, {0x3E02, 0xFC}}, {{0x3E08, 0x07}, {0x3E09, 32}}},
      {"SC130GSM", 54, 1280, 1024, {{0x3E01, 0x04}, {0x3E02, 0xFC}}, {{0x3E08, 0x07}, {0x3E09, 32}}},
  };
  return kRows;
}

// The factory's camera with another sensor on the same GigE board.
class SensorCamera {
 public:
  SensorCamera(const SensorRow& row, const std::string& serial, const std::string& ip) {
    gigesim::SimConfig config = tavo_e2e::Imx290Config(serial, ip);
    config.id.sensorType = row.sensorType;
    m_sim = std::make_unique<gigesim::SimCamera>(config);
    // Large frames are paced slower: a frame every quarter second at most.
    gigesim::StreamerConfig stream = tavo_e2e::Imx290Stream(ip, 4.0);
    m_streamer = std::make_unique<gigesim::GvspStreamer>(stream);
    tavo_e2e::Imx290Defaults defaults;
    defaults.aeOn = false;
    tavo_sim::StoredIdentity id = tavo_e2e::Imx290Identity(serial, defaults);
    id.sensorType = row.sensorType;
    id.deviceId = tavo_sim::MakeDeviceId(tavo_e2e::kDeviceClassGige, row.sensorType);
    id.productName = std::string("TV-GE-") + row.name;
    m_sim->LoadFlash(0, tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige)
                            .Identity(id)
                            .Build());
  }
  ~SensorCamera() {
    m_sim->Stop();
    m_streamer->Stop();
  }
  bool Start(std::string* why) {
    if (!m_streamer->Start(why)) return false;
    m_sim->AttachStreamer(m_streamer.get());
    return m_sim->Start(why);
  }
  uint16_t Reg(uint16_t reg) const { return m_sim->SensorReg(SceneLight::kSensorDevice, reg); }

 private:
  std::unique_ptr<gigesim::SimCamera> m_sim;
  std::unique_ptr<gigesim::GvspStreamer> m_streamer;
};

class SensorsFpgaTimed : public ::testing::TestWithParam<size_t> {};

TEST_P(SensorsFpgaTimed, OpensStreamsAndTakesManualExposureAndGain) {
  const size_t n = GetParam();
  const SensorRow& row = Rows()[n];
  const std::string serial = "E2E300" + std::to_string(10 + n);
  const std::string ip = "127.0.0." + std::to_string(30 + n);
  SensorCamera cam(row, serial, ip);
  std::string why;
  ASSERT_TRUE(cam.Start(&why)) << why;
  int r = 0;
  void* h = tavo_e2e::OpenCamera(serial, &r);
  ASSERT_NE(h, nullptr) << r;

  EXPECT_EQ(CameraPlay(h), 0);
  int intact = 0;
  _stImageInfo info{};
  for (int i = 0; i < 20 && intact < 2; ++i)
    if (tavo_e2e::FetchCheckedFrame(h, 5000, &info) >= 0) ++intact;
  EXPECT_EQ(intact, 2);
  EXPECT_EQ(info.uWidth, row.width);
  EXPECT_EQ(info.uHeight, row.height);

  EXPECT_EQ(CameraSetAeState(h, 0), 0);
  EXPECT_EQ(CameraSetExposureTime(h, 5000.0), 0);
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), 0);
  for (const Reg& e : row.exposure) EXPECT_EQ(cam.Reg(e.reg), e.value) << "register " << e.reg;
  for (const Reg& g : row.gain) EXPECT_EQ(cam.Reg(g.reg), g.value) << "register " << g.reg;
  double us = 0;
  EXPECT_EQ(CameraGetExposureTime(h, &us), 0);
  EXPECT_NEAR(us, 5000.0, 40.0);  // within half of the longest line here
  EXPECT_EQ(CameraUnInit(h), 0);
}

INSTANTIATE_TEST_SUITE_P(SensorTypes, SensorsFpgaTimed, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Rows()[info.param].name);
                         });

}  // namespace
