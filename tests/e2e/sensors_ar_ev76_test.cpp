// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 300
// TEST_NETNS
// End to end through the exports, once per sensor type of the AR0130,
// AR0134, AR0144, AR0234, EV76C560 and EV76C570 drivers: a simulated GigE
// camera (FPGA type 201) storing the type and answering its chip-ID reads
// opens, streams frames of the driver's default resolution, and a manual
// exposure and gain arrive in its sensor registers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "E2eSdk.h"
#include "sim/gige/SimSensorTypes.h"

namespace {

using RegWrites = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr uint16_t kSensorDevice = tavo_e2e::SceneLight::kSensorDevice;
constexpr int kFrameSpeed = 2;
constexpr double kExposureUs = 5000.0;
constexpr unsigned kGain = 2000;

struct SensorRow {
  const char* name;
  uint32_t sensorType;
  uint32_t joined;  // sensors the board places side by side
  // What 5 ms and a gain of 2.0 write, in order, at frame speed 2: the
  // lines nearest to 5 ms at the driver's line time, and the gain coding.
  RegWrites settings;
  unsigned reportedGain;
};

// Line times at speed 2 on FPGA type 201 (default windows):
//  AR0130 1430 / 48 MHz = 29.79 us -> 168 lines; AR0134 1430 / 74.25 MHz =
//  19.26 us -> 260; AR0144 1488 / 16.875 MHz = 88.18 us -> 57; AR0234
//  2448 / 41.4 MHz / 4 = 14.78 us -> 338; EV76C560 896 / 57 MHz = 15.72 us
//  -> 318; EV76C570 928 / 57 MHz = 16.28 us -> 307.
const SensorRow kRows[] = {
    {"AR0130", 2, 1, {{0x3012, 168}, {0x30B0, 0x0010}, {0x3EE4, 0xD208}}, 2000},
    {"AR0134M", 10, 1, {{0x3012, 260}, {0x30B0, 0x0090}, {0x305E, 0x0020}}, 2000},
    {"AR0134C", 11, 1, {{0x3012, 260}, {0x30B0, 0x0090}, {0x305E, 0x0020}}, 2000},
    {"AR0144", 52, 4, {{0x3012, 57}, {0x3060, 0x0010}}, 2000},
    {"AR0234M", 19, 1, {{0x3012, 338}, {0x305E, 0x0100}}, 2000},
    {"AR0234C", 20, 1, {{0x3012, 338}, {0x305E, 0x0100}}, 2000},
    {"EV76C560C", 24, 1, {{0x84, 0x8070}, {0x8E, 318}, {0x91, 0x0115}}, 1992},
    {"EV76C560M", 25, 1, {{0x84, 0x8070}, {0x8E, 318}, {0x91, 0x0115}}, 1992},
    {"EV76C570C", 26, 1, {{0x84, 0x8874}, {0x8E, 307}, {0x91, 0x0200}}, 2000},
    {"EV76C570M", 27, 1, {{0x84, 0x8874}, {0x8E, 307}, {0x91, 0x0200}}, 2000},
};

// A GigE camera of the IMX290 rig, storing another sensor type.
class TypedCamera {
 public:
  TypedCamera(uint32_t sensorType, const std::string& serial, const std::string& ip) {
    gigesim::SimConfig config = tavo_e2e::Imx290Config(serial, ip);
    config.id.sensorType = sensorType;
    m_sim = std::make_unique<gigesim::SimCamera>(config);
    m_streamer = std::make_unique<gigesim::GvspStreamer>(tavo_e2e::Imx290Stream(ip, 30.0));
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;
    d.frameSpeed = kFrameSpeed;
    tavo_sim::StoredIdentity id = tavo_e2e::Imx290Identity(serial, d);
    id.sensorType = sensorType;
    id.deviceId = tavo_sim::MakeDeviceId(tavo_e2e::kDeviceClassGige,
                                         static_cast<uint16_t>(sensorType));
    m_sim->LoadFlash(
        0, tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige).Identity(id).Build());
  }
  ~TypedCamera() {
    m_sim->Stop();
    m_streamer->Stop();
  }
  bool Start(std::string* why) {
    if (!m_streamer->Start(why)) return false;
    m_sim->AttachStreamer(m_streamer.get());
    return m_sim->Start(why);
  }
  gigesim::SimCamera& sim() { return *m_sim; }

 private:
  std::unique_ptr<gigesim::SimCamera> m_sim;
  std::unique_ptr<gigesim::GvspStreamer> m_streamer;
};

TEST(SensorsArEv76, EachTypeOpensStreamsAndTakesManualExposureAndGain) {
  int n = 0;
  for (const SensorRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const tavo_sim::SensorTypeFacts* facts = tavo_sim::FindSensorType(row.sensorType);
    ASSERT_NE(facts, nullptr);
    const std::string serial = "AREV" + std::to_string(1000 + n);
    const std::string ip = "127.0.0." + std::to_string(40 + n);
    ++n;
    TypedCamera cam(row.sensorType, serial, ip);
    std::string why;
    ASSERT_TRUE(cam.Start(&why)) << why;
    int status = 0;
    void* h = tavo_e2e::OpenCamera(serial, &status);
    ASSERT_NE(h, nullptr) << status;
    // The driver asked the chip who it is before it was built.
    bool idRead = false;
    for (const auto& r : cam.sim().RequestsOf(gigesim::kCmdI2CRead)) idRead = idRead || !r.dropped;
    EXPECT_TRUE(idRead);

    ASSERT_EQ(CameraPlay(h), 0);
    int intact = 0;
    for (int i = 0; i < 20 && intact < 3; ++i) {
      _stImageInfo info{};
      const int64_t counter = tavo_e2e::FetchCheckedFrame(h, 3000, &info);
      if (counter < 0) continue;
      ++intact;
      EXPECT_EQ(info.uWidth, facts->width * row.joined);
      EXPECT_EQ(info.uHeight, facts->height);
      EXPECT_EQ(info.uMediaType, facts->mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
      EXPECT_EQ(info.uBytes, info.uWidth * info.uHeight);
    }
    EXPECT_EQ(intact, 3);

    ASSERT_EQ(CameraSetAeState(h, 0), 0);
    const size_t before = cam.sim().SensorWrites(kSensorDevice).size();
    ASSERT_EQ(CameraSetExposureTime(h, kExposureUs), 0);
    ASSERT_EQ(CameraSetAnalogGain(h, kGain), 0);
    const auto writes = cam.sim().SensorWrites(kSensorDevice);
    ASSERT_GE(writes.size(), before);
    EXPECT_EQ(RegWrites(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()),
              row.settings);
    for (const auto& [reg, value] : row.settings)
      EXPECT_EQ(cam.sim().SensorReg(kSensorDevice, reg), value) << std::hex << reg;
    unsigned gain = 0;
    EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
    EXPECT_EQ(gain, row.reportedGain);
    double us = 0;
    EXPECT_EQ(CameraGetExposureTime(h, &us), 0);
    EXPECT_NEAR(us, kExposureUs, 90.0);  // within half a line of the longest line time
    // Frames keep coming with the new settings.
    EXPECT_GE(tavo_e2e::FetchCheckedFrame(h, 3000), -2);
    EXPECT_EQ(CameraUnInit(h), 0);
  }
}

}  // namespace
