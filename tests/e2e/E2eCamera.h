// The simulated camera of the end-to-end tests, the demo and the benchmark:
// a colour IMX290 on a GigE board (board 0xAA310003) as the factory stores
// it, and a rig that serves it in-process on the test's private network.
//
// The stored blocks are written with the simulator's own encoders and with
// the offsets of the stored layout, never with the library's records.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/gige/FlashBlockBuilder.h"
#include "sim/gige/GigeSimCamera.h"
#include "sim/gige/GvspStreamer.h"

namespace tavo_e2e {

constexpr uint32_t kBoardGigeImx290 = 0xAA310003;  // FPGA type 201
constexpr uint32_t kSensorImx290C = 14;
constexpr uint16_t kDeviceClassGige = 0x2001;
constexpr uint32_t kMediaBgr8 = 0x02180015;
constexpr int32_t kLayoutVersion = 4106;

// Offsets of the stored property block (712 bytes) that the factory fills.
namespace prop {
constexpr size_t kGainLimits = 0;  // R min, R max, G min, G max, B min, B max (percent)
constexpr size_t kSaturation = 24, kGamma = 32, kContrast = 40, kSharpness = 48;  // min, max
constexpr size_t kWbOnePush = 60, kWbAuto = 64, kAeSwitch = 68;
constexpr size_t kTriggerCount = 112, kTriggerMask = 116;
constexpr size_t kIspOutCount = 144, kIspOutMask = 148;
constexpr size_t kFrameSpeedCount = 152, kFrameSpeedMask = 156;
constexpr size_t kOutputLines = 168, kInputLines = 172;
constexpr size_t kNameListCCount = 176, kNameListCMask = 180;
constexpr size_t kUserDataSize = 184, kParameterMode = 188;
constexpr size_t kBayerAlgCount = 208, kDefBayerAlg = 212;
constexpr size_t kLoadMode = 224;  // the camera's default settings, 240 bytes
constexpr size_t kContrastLut = 508;  // min, max
}  // namespace prop

// Offsets inside the default settings block.
namespace load {
constexpr size_t kAeState = 0, kExposure = 8 /* double, us */, kAnalogGain = 16, kAeTarget = 20;
constexpr size_t kAeExposureMin = 32, kAeExposureMax = 40;  // doubles, -1 = default
constexpr size_t kAeGainMin = 48, kAeGainMax = 52, kLightFrequency = 60, kAeWindow = 64;
constexpr size_t kWbMode = 80, kGainR = 84, kGainG = 88, kGainB = 92, kWbWindow = 96;
constexpr size_t kColorMatrix = 112, kTriggerMode = 148, kIspOutFormat = 156;
constexpr size_t kFrameSpeed = 160, kSharpness = 164, kSaturation = 168, kContrast = 172;
constexpr size_t kLutMode = 176, kGamma = 180, kContrastLut = 184;
}  // namespace load

inline void PutLeDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// What the factory writes for this camera. `aeOn` is the default of auto
// exposure; the default exposure is 10 ms at unity gain.
struct Imx290Defaults {
  bool aeOn = true;
  double exposureUs = 10000.0;
  uint32_t analogGain = 1000;
  uint32_t wbMode = 0;  // manual, unity gains
  int frameSpeed = 1;
};

inline tavo_sim::PropertyImage Imx290Property(const Imx290Defaults& d = Imx290Defaults(),
                                              uint32_t boardId = kBoardGigeImx290) {
  using namespace prop;
  tavo_sim::PropertyImage p = tavo_sim::PropertyImage::Factory(boardId);
  p.LayoutVersion(kLayoutVersion);
  const uint32_t gains[6] = {0, 400, 0, 400, 0, 400};
  for (size_t i = 0; i < 6; ++i) p.SetWord(kGainLimits + 4 * i, gains[i]);
  p.SetWord(kSaturation, 0).SetWord(kSaturation + 4, 200);
  p.SetWord(kGamma, 0).SetWord(kGamma + 4, 1000);
  p.SetWord(kContrast, 0).SetWord(kContrast + 4, 200);
  p.SetWord(kSharpness, 0).SetWord(kSharpness + 4, 100);
  p.SetWord(kContrastLut, 0).SetWord(kContrastLut + 4, 200);
  p.SetWord(kWbOnePush, 1).SetWord(kWbAuto, 1).SetWord(kAeSwitch, 1);
  p.SetWord(kTriggerCount, 3).SetWord(kTriggerMask, 7);
  p.SetWord(kIspOutCount, 5).SetWord(kIspOutMask, 0x1F);
  p.SetWord(kFrameSpeedCount, 3).SetWord(kFrameSpeedMask, 7);
  p.SetWord(kOutputLines, 2).SetWord(kInputLines, 1);
  p.SetWord(kNameListCCount, 3).SetWord(kNameListCMask, 7);
  p.SetWord(kUserDataSize, 4096).SetWord(kParameterMode, 0);
  p.SetWord(kBayerAlgCount, 1).SetWord(kDefBayerAlg, 0);

  const size_t m = kLoadMode;
  p.SetWord(m + load::kAeState, d.aeOn ? 1 : 0);
  PutLeDouble(p.bytes.data() + m + load::kExposure, d.exposureUs);
  p.SetWord(m + load::kAnalogGain, d.analogGain);
  p.SetWord(m + load::kAeTarget, 120);
  PutLeDouble(p.bytes.data() + m + load::kAeExposureMin, -1.0);
  PutLeDouble(p.bytes.data() + m + load::kAeExposureMax, -1.0);
  p.SetWord(m + load::kAeGainMin, 0xFFFFFFFFu).SetWord(m + load::kAeGainMax, 0xFFFFFFFFu);
  p.SetWord(m + load::kLightFrequency, 1);
  p.SetWord(m + load::kWbMode, d.wbMode);
  p.SetWord(m + load::kGainR, 128).SetWord(m + load::kGainG, 128).SetWord(m + load::kGainB, 128);
  for (int i = 0; i < 3; ++i) p.SetWord(m + load::kColorMatrix + 16 * i, 256);  // identity
  p.SetWord(m + load::kTriggerMode, 0).SetWord(m + load::kIspOutFormat, kMediaBgr8);
  p.SetWord(m + load::kFrameSpeed, static_cast<uint32_t>(d.frameSpeed));
  // A camera's neutral settings: saturation 128, contrast 50.
  p.SetWord(m + load::kSaturation, 128).SetWord(m + load::kContrast, 50);
  p.SetWord(m + load::kLutMode, 0).SetWord(m + load::kGamma, 100);
  p.SetWord(m + load::kContrastLut, 100);
  return p;
}

inline tavo_sim::StoredIdentity Imx290Identity(const std::string& serial,
                                               const Imx290Defaults& d = Imx290Defaults()) {
  tavo_sim::StoredIdentity id;
  id.serial[0] = serial;
  id.serial[1] = serial;
  id.serial[2] = serial;
  id.friendlyName = "cam-" + serial;
  id.productSeries = "TVG";
  id.productName = "TV-GE290C";
  id.portType = "GIGE";
  id.deviceId = tavo_sim::MakeDeviceId(kDeviceClassGige, kSensorImx290C);
  id.sensorType = kSensorImx290C;
  id.property = Imx290Property(d);
  return id;
}

// The same camera with the mono IMX290 (sensor type 37), as the factory
// stores it for a port ("GIGE", "USB2.0"), device class and board.
constexpr uint32_t kSensorImx290M = 37;
inline tavo_sim::StoredIdentity Imx290MonoIdentity(const std::string& serial, const char* port,
                                                   uint16_t deviceClass, uint32_t boardId) {
  tavo_sim::StoredIdentity id = Imx290Identity(serial);
  id.productName = "TV-GE290M";
  id.portType = port;
  id.sensorType = kSensorImx290M;
  id.deviceId = tavo_sim::MakeDeviceId(deviceClass, kSensorImx290M);
  id.property = Imx290Property(Imx290Defaults(), boardId);
  return id;
}

inline std::vector<uint8_t> Imx290Flash(const std::string& serial,
                                        const Imx290Defaults& d = Imx290Defaults()) {
  return tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige)
      .Identity(Imx290Identity(serial, d))
      .Build();
}

// The discovery side of the same camera.
inline gigesim::SimConfig Imx290Config(const std::string& serial, const std::string& ip) {
  gigesim::SimConfig c;
  c.id.ip = ip;
  c.id.serial = serial;
  // Each camera its own MAC address, as on a real network: FORCEIP picks the
  // camera by it.
  uint32_t h = 2166136261u;
  for (const char ch : serial) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
  for (int i = 0; i < 3; ++i) c.id.mac[3 + i] = static_cast<uint8_t>(h >> (8 * i));
  c.id.userName = "cam-" + serial;
  c.id.series = "TVG";
  c.id.model = "TV-GE290C";
  c.id.sensorType = kSensorImx290C;
  c.id.deviceClass = kDeviceClassGige;
  return c;
}

// The stream side: geometry from what the driver programmed, paced.
inline gigesim::StreamerConfig Imx290Stream(const std::string& ip, double frameRate) {
  gigesim::StreamerConfig c;
  c.ip = ip;
  c.frameRate = frameRate;
  c.bytesPerSecond = 200e6;
  return c;
}

// The scene in front of the camera: its brightness follows the exposure and
// gain the driver programmed into the IMX290 (exposure VMAX - SHS1 lines,
// gain 0.3 dB steps in 0x3014, 6 dB more with bit 4 of 0x3009), so auto
// exposure can be seen to converge. `linesAt100` lines at unity gain give
// the scene's nominal levels (mean about 120). As on a real sensor, the
// exposure a frame gets is latched when the frame starts, from one copy of
// the registers.
class SceneLight {
 public:
  static constexpr uint16_t kSensorDevice = 0;

  SceneLight(gigesim::SimCamera& sim, gigesim::GvspStreamer& streamer, double linesAt100)
      : m_sim(sim), m_streamer(streamer), m_linesAt100(linesAt100) {}
  ~SceneLight() { Stop(); }

  void Start() {
    gigesim::SimCamera* sim = &m_sim;
    m_streamer.FollowSensor([sim] { return sim->SensorRegs(kSensorDevice); }, m_linesAt100);
  }
  void Stop() { m_streamer.FollowSensor(nullptr, 0); }
  uint32_t Brightness() const { return m_streamer.Brightness(); }

 private:
  gigesim::SimCamera& m_sim;
  gigesim::GvspStreamer& m_streamer;
  const double m_linesAt100;
};

// One simulated camera (control and stream side) served on threads of the
// test process.
class SimulatedCamera {
 public:
  explicit SimulatedCamera(const std::string& serial = "SIM00001",
                           const std::string& ip = "127.0.0.3",
                           const Imx290Defaults& d = Imx290Defaults(), double frameRate = 30.0)
      : m_sim(std::make_unique<gigesim::SimCamera>(Imx290Config(serial, ip))),
        m_streamer(std::make_unique<gigesim::GvspStreamer>(Imx290Stream(ip, frameRate))) {
    m_sim->LoadFlash(0, Imx290Flash(serial, d));
  }
  // The scene follows the programmed exposure from now on.
  void FollowExposure(double linesAt100) {
    m_light = std::make_unique<SceneLight>(*m_sim, *m_streamer, linesAt100);
    m_light->Start();
  }
  SceneLight* light() { return m_light.get(); }
  ~SimulatedCamera() { Stop(); }
  SimulatedCamera(const SimulatedCamera&) = delete;
  SimulatedCamera& operator=(const SimulatedCamera&) = delete;

  bool Start(std::string* why = nullptr) {
    if (!m_streamer->Start(why)) return false;
    m_sim->AttachStreamer(m_streamer.get());
    return m_sim->Start(why);
  }
  void Stop() {
    if (m_light) m_light->Stop();
    m_sim->Stop();
    m_streamer->Stop();
  }
  gigesim::SimCamera& sim() { return *m_sim; }
  gigesim::GvspStreamer& streamer() { return *m_streamer; }

 private:
  std::unique_ptr<gigesim::SimCamera> m_sim;
  std::unique_ptr<gigesim::GvspStreamer> m_streamer;
  std::unique_ptr<SceneLight> m_light;
};

}  // namespace tavo_e2e
