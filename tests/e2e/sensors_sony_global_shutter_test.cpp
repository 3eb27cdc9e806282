// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 300
// TEST_NETNS
// End to end through the exports, one simulated GigE camera (board 201) per
// Sony global-shutter sensor type: it opens, delivers frames of the
// driver's default preset, and a manual exposure and gain arrive in its
// sensor registers. The IMX392 has no line timing on this board and its
// stream is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "E2eSdk.h"

namespace {

using namespace tavo_e2e;

struct SensorRow {
  const char* name;
  uint32_t type;
  bool opens;
  uint32_t width, height;  // the default preset
  bool mono;
  uint16_t vmaxReg, shsReg, gainReg;
  // Lines for 5000 us on board 201 with 8-bit output: the line time is
  // HMAX / sensor clock, and the 14 us the sensor adds are taken off first
  // (not on the IMX335).
  uint32_t lines5ms;
  uint32_t gainCode2x;  // 2.0x: 60 steps of 0.1 dB, or 20 of 0.3 dB
};

const SensorRow kRows[] = {
    // HMAX 1482 at 74.25 MHz: 19.960 us; 4986 us = 249.8 lines
    {"IMX264C", 32, true, 2448, 2048, false, 0x0210, 0x028D, 0x0404, 250, 60},
    // HMAX 1254 at 74.25 MHz: 16.889 us; 295.2 lines
    {"IMX265M", 35, true, 2048, 1536, true, 0x0210, 0x028D, 0x0404, 295, 60},
    // HMAX 824 at 37.125 MHz: 22.195 us; 224.6 lines
    {"IMX287C", 46, true, 720, 540, false, 0x0210, 0x028D, 0x0404, 225, 60},
    // HMAX 1070 at 37.125 MHz: 28.822 us; 173.0 lines
    {"IMX297M", 43, true, 720, 540, true, 0x0210, 0x028D, 0x0404, 173, 60},
    // HMAX 1120 at 37.125 MHz: 30.168 us; 165.3 lines
    {"IMX296C", 48, true, 1440, 1080, false, 0x3010, 0x308D, 0x3204, 165, 60},
    {"IMX392C", 55, false, 1920, 1200, false, 0, 0, 0, 0, 0},
    // HMAX 418 at 37.125 MHz: 11.259 us; 5000 us = 444.1 lines
    {"IMX335C", 40, true, 2592, 1944, false, 0x3030, 0x3058, 0x30E8, 444, 20},
};

// A camera of the IMX290 rig's board and settings with another sensor type
// stored.
class SonyCamera {
 public:
  SonyCamera(const SensorRow& row, const std::string& serial, const std::string& ip) {
    gigesim::SimConfig config = Imx290Config(serial, ip);
    config.id.sensorType = row.type;
    config.id.model = std::string("TV-GE") + row.name;
    m_sim = std::make_unique<gigesim::SimCamera>(config);
    m_streamer = std::make_unique<gigesim::GvspStreamer>(Imx290Stream(ip, 30.0));
    Imx290Defaults d;
    d.aeOn = false;  // 10 ms at unity gain
    tavo_sim::StoredIdentity id = Imx290Identity(serial, d);
    id.productName = config.id.model;
    id.deviceId = tavo_sim::MakeDeviceId(kDeviceClassGige, static_cast<uint16_t>(row.type));
    id.sensorType = row.type;
    m_sim->LoadFlash(0, tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige).Identity(id).Build());
  }
  ~SonyCamera() {
    m_sim->Stop();
    m_streamer->Stop();
  }
  bool Start(std::string* why) {
    if (!m_streamer->Start(why)) return false;
    m_sim->AttachStreamer(m_streamer.get());
    return m_sim->Start(why);
  }
  uint32_t Reg3(uint16_t first, uint32_t topMask) const {
    auto reg = [&](uint16_t r) { return uint32_t{m_sim->SensorReg(SceneLight::kSensorDevice, r)} & 0xFF; };
    return reg(first) | reg(first + 1) << 8 | (reg(first + 2) & topMask) << 16;
  }
  uint16_t Reg(uint16_t r) const { return m_sim->SensorReg(SceneLight::kSensorDevice, r); }

 private:
  std::unique_ptr<gigesim::SimCamera> m_sim;
  std::unique_ptr<gigesim::GvspStreamer> m_streamer;
};

TEST(SonyGlobalShutter, EachTypeOpensStreamsAndTakesManualExposureAndGain) {
  int index = 0;
  for (const SensorRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string serial = "E2EGS" + std::to_string(10 + index);
    const std::string ip = "127.0.0." + std::to_string(40 + index);
    ++index;
    SonyCamera cam(row, serial, ip);
    std::string why;
    ASSERT_TRUE(cam.Start(&why)) << why;
    int status = 0;
    void* h = OpenCamera(serial, &status);
    if (!row.opens) {
      EXPECT_EQ(h, nullptr);
      EXPECT_NE(status, CAMERA_STATUS_SUCCESS);
      if (h) CameraUnInit(h);
      continue;
    }
    ASSERT_NE(h, nullptr) << status;

    ASSERT_EQ(CameraPlay(h), 0);
    int frames = 0;
    for (int i = 0; i < 20 && frames < 3; ++i) {
      _stImageInfo info;
      std::memset(&info, 0, sizeof info);
      const int64_t counter = FetchCheckedFrame(h, 3000, &info);
      ASSERT_NE(counter, -2) << "torn frame";
      if (counter < 0) continue;
      ++frames;
      EXPECT_EQ(info.uWidth, row.width);
      EXPECT_EQ(info.uHeight, row.height);
      EXPECT_EQ(info.uBytes, row.width * row.height);
      EXPECT_EQ(info.uMediaType, row.mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
    }
    EXPECT_EQ(frames, 3);

    ASSERT_EQ(CameraSetAeState(h, 0), 0);
    ASSERT_EQ(CameraSetExposureTime(h, 5000.0), 0);
    ASSERT_EQ(CameraSetAnalogGain(h, 2000), 0);
    const uint32_t vmax = cam.Reg3(row.vmaxReg, 0x0F);
    const uint32_t shs = cam.Reg3(row.shsReg, 0x0F);
    ASSERT_GT(vmax, shs);
    EXPECT_EQ(vmax - shs, row.lines5ms);
    EXPECT_EQ(cam.Reg(row.gainReg), row.gainCode2x);
    EXPECT_EQ(cam.Reg(row.gainReg + 1), 0);
    unsigned int gain = 0;
    EXPECT_EQ(CameraGetAnalogGain(h, &gain), 0);
    EXPECT_EQ(gain, 2000u);

    // Frames keep coming with the new settings.
    int after = 0;
    for (int i = 0; i < 20 && after < 2; ++i)
      if (FetchCheckedFrame(h, 3000) >= 0) ++after;
    EXPECT_EQ(after, 2);
    EXPECT_EQ(CameraUnInit(h), 0);
  }
}

}  // namespace
