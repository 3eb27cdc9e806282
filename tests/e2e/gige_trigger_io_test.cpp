// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports: the trigger modes gate the frames of the
// simulated GigE camera (IMX290 on board 201), strobe and output line
// settings reach its FPGA registers, its input line reads back, and the
// frame speed sets the rate it streams at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "E2eSdk.h"
#include "WaitFor.h"

namespace {

using tavo_e2e::SimulatedCamera;

// FPGA registers of the GigE board.
constexpr uint32_t kRegTriggerCfg = 20;
constexpr uint32_t kRegTriggerCount = 22;
constexpr uint32_t kRegTriggerJitter = 23;
constexpr uint32_t kRegTriggerDelay = 24;
constexpr uint32_t kRegLine0Width = 25, kRegLine0Delay = 26;
constexpr uint32_t kRegLine1Width = 27, kRegLine1Delay = 28;

// Fields of the trigger configuration register.
uint32_t TriggerSource(uint32_t cfg) { return (cfg >> 1) & 7; }
bool TriggerInput(uint32_t cfg) { return (cfg & 1) != 0; }
uint32_t LineMode(uint32_t cfg, int line) { return (cfg >> (line == 0 ? 6 : 11)) & 7; }
bool LinePolarity(uint32_t cfg, int line) { return ((cfg >> (line == 0 ? 10 : 15)) & 1) != 0; }

constexpr unsigned kNoFrameWaitMs = 500;  // long enough for a frame that should not come
constexpr unsigned kFrameWaitMs = 5000;

class GigeTriggerIo : public ::testing::Test {
 protected:
  void Start(const std::string& serial, const std::string& ip) {
    cam = std::make_unique<SimulatedCamera>(serial, ip);
    std::string why;
    ASSERT_TRUE(cam->Start(&why)) << why;
    // A machine loaded hard may time an opening out; the camera takes
    // control back and the next attempt goes through.
    int r = 0;
    for (int attempt = 0; attempt < 3 && !h; ++attempt) {
      ASSERT_TRUE(tavo_test::WaitFor([&] { return cam->sim().ControlOwner().empty(); }));
      h = tavo_e2e::OpenCamera(serial, &r);
    }
    ASSERT_NE(h, nullptr) << r;
  }
  // Triggered frames are small (preset 8, 320 x 240): a burst fits the
  // receive buffer the kernel grants, so a loaded machine loses none.
  void SmallFrames() { ASSERT_EQ(CameraSetResolution(h, 8), 0); }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    cam.reset();
  }
  uint32_t Fpga(uint32_t reg) { return cam->sim().FpgaReg(reg); }
  uint64_t Sent() { return cam->streamer().Stats().framesSent; }
  // Frames the library received complete.
  int Captured() {
    _FrameStatistic stat;
    std::memset(&stat, 0, sizeof stat);
    EXPECT_EQ(CameraGetFrameStatistic(h, &stat), 0);
    return stat.iCapturedFrames;
  }

  // After `act`, exactly `n` frames arrive, the newest intact, then no
  // further one; the camera sent no more than that either. (Frames of a
  // burst that arrive before the reader asks are handed out as the newest
  // one only, so they are counted, not fetched one by one.)
  void ExpectFrames(int n, const std::function<void()>& act = [] {}) {
    const uint64_t sent = Sent();
    const int captured = Captured();
    act();
    ASSERT_TRUE(tavo_test::WaitFor([&] { return Captured() >= captured + n; }))
        << Captured() - captured << " of " << n;
    if (n > 0) {
      EXPECT_GE(tavo_e2e::FetchCheckedFrame(h, kFrameWaitMs), 0);
    }
    void* frame = nullptr;
    EXPECT_NE(CameraGetRawImageBuffer(h, &frame, kNoFrameWaitMs), 0) << "a frame nobody triggered";
    if (frame) CameraReleaseFrameHandle(h, frame);
    EXPECT_EQ(Captured(), captured + n);
    EXPECT_EQ(Sent(), sent + n);
  }
  void ExpectNoFrame() { ExpectFrames(0); }

  std::unique_ptr<SimulatedCamera> cam;
  void* h = nullptr;
};

TEST_F(GigeTriggerIo, OneSoftTriggerGivesOneFrameAndNoneComeWithout) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00061", "127.0.0.61"));
  ASSERT_NO_FATAL_FAILURE(SmallFrames());
  ASSERT_EQ(CameraPlay(h), 0);
  EXPECT_GE(tavo_e2e::FetchCheckedFrame(h, kFrameWaitMs), 0);  // continuous at first
  ASSERT_EQ(CameraSetTriggerMode(h, TRIGGER_MODE_SOFTWARE), 0);
  // The driver's software trigger set-up: trigger input on, source 6.
  EXPECT_TRUE(TriggerInput(Fpga(kRegTriggerCfg)));
  EXPECT_EQ(TriggerSource(Fpga(kRegTriggerCfg)), 6u);
  ExpectNoFrame();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectFrames(1, [&] { ASSERT_EQ(CameraSoftTrigger(h), 0); });
  }
  EXPECT_EQ(cam->sim().CountOfSimple(gigesim::kCmdSoftTrigger), 3);
  // Back to continuous: frames flow without triggers.
  ASSERT_EQ(CameraSetTriggerMode(h, TRIGGER_MODE_CONTINUOUS), 0);
  EXPECT_FALSE(TriggerInput(Fpga(kRegTriggerCfg)));
  for (int i = 0; i < 3; ++i) EXPECT_GE(tavo_e2e::FetchCheckedFrame(h, kFrameWaitMs), 0);
}

TEST_F(GigeTriggerIo, AnInputEdgeGivesOneFrameAndTheCountGivesThatMany) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00062", "127.0.0.62"));
  ASSERT_NO_FATAL_FAILURE(SmallFrames());
  ASSERT_EQ(CameraSetTriggerDelayTime(h, 500), 0);
  ASSERT_EQ(CameraSetTriggerJitterTime(h, 0, 20), 0);
  ASSERT_EQ(CameraSetTriggerMode(h, TRIGGER_MODE_HARDWARE), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  // The recorded signal type goes to the source field plus one.
  emExtTrigSignal type = -1;
  ASSERT_EQ(CameraGetTriggerSignalType(h, 0, &type), 0);
  EXPECT_TRUE(TriggerInput(Fpga(kRegTriggerCfg)));
  EXPECT_EQ(TriggerSource(Fpga(kRegTriggerCfg)), static_cast<uint32_t>(type) + 1);
  EXPECT_EQ(Fpga(kRegTriggerDelay), 500u);
  EXPECT_EQ(Fpga(kRegTriggerJitter), 20u);
  ExpectNoFrame();

  ExpectFrames(1, [&] { cam->sim().PulseInputLine(); });

  ASSERT_EQ(CameraSetTriggerFrameCount(h, 3), 0);
  EXPECT_EQ(Fpga(kRegTriggerCount), 3u);
  int count = 0;
  EXPECT_EQ(CameraGetTriggerFrameCount(h, &count), 0);
  EXPECT_EQ(count, 3);
  ExpectFrames(3, [&] { cam->sim().PulseInputLine(); });

  // Signal types 0 and 1 (fields 1 and 2) are the two edges: one of them
  // triggers, the other not.
  ASSERT_EQ(CameraSetTriggerSignalType(h, 0, 0), 0);
  EXPECT_EQ(TriggerSource(Fpga(kRegTriggerCfg)), 1u);
  ExpectFrames(3, [&] { cam->sim().SetInputLine(true); });
  ExpectFrames(0, [&] { cam->sim().SetInputLine(false); });
  ASSERT_EQ(CameraSetTriggerSignalType(h, 0, 1), 0);
  EXPECT_EQ(TriggerSource(Fpga(kRegTriggerCfg)), 2u);
  ExpectFrames(0, [&] { cam->sim().SetInputLine(true); });
  ExpectFrames(3, [&] { cam->sim().SetInputLine(false); });
}

TEST_F(GigeTriggerIo, StrobeAndOutputLineSettingsReachTheirRegisters) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00063", "127.0.0.63"));
  // The recorded defaults: line 0 a strobe of polarity 1, line 1 a general
  // output, low (field 3).
  struct Step {
    const char* name;
    int (*set)(void*);
    uint32_t reg;      // a register to look at, 0: only register 20
    uint32_t value;    // its value
    uint32_t mode[2];  // line modes in register 20 afterwards
    bool polarity[2];
  };
  const Step steps[] = {
      {"defaults", [](void*) { return 0; }, 0, 0, {0, 3}, {true, false}},
      {"line 0 strobe control 1", [](void* c) { return CameraSetStrobeMode(c, 0, 1); }, 0, 0,
       {1, 3}, {true, false}},
      {"line 0 polarity 0", [](void* c) { return CameraSetStrobePolarity(c, 0, 0); }, 0, 0, {1, 3},
       {false, false}},
      {"line 0 delay", [](void* c) { return CameraSetStrobeDelayTime(c, 0, 1234); }, kRegLine0Delay,
       1234, {1, 3}, {false, false}},
      {"line 0 width", [](void* c) { return CameraSetStrobePulseWidth(c, 0, 567); }, kRegLine0Width,
       567, {1, 3}, {false, false}},
      // Strobe values of a general output are only recorded ...
      {"line 1 delay recorded", [](void* c) { return CameraSetStrobeDelayTime(c, 1, 89); },
       kRegLine1Delay, 0, {1, 3}, {false, false}},
      {"line 1 width recorded", [](void* c) { return CameraSetStrobePulseWidth(c, 1, 45); },
       kRegLine1Width, 0, {1, 3}, {false, false}},
      {"line 1 polarity recorded", [](void* c) { return CameraSetStrobePolarity(c, 1, 1); }, 0, 0,
       {1, 3}, {false, false}},
      {"line 1 high", [](void* c) { return CameraSetOutputIOState(c, 1, 1); }, 0, 0, {1, 2},
       {false, false}},
      // ... and sent when the line becomes a strobe.
      {"line 1 strobe", [](void* c) { return CameraSetOutputIOMode(c, 1, OUTPUT_IO_MODE_STROBE); },
       kRegLine1Delay, 89, {1, 0}, {false, true}},
      {"line 1 width sent", [](void*) { return 0; }, kRegLine1Width, 45, {1, 0}, {false, true}},
      // PWM values of a strobe line are recorded ...
      {"line 0 PWM recorded", [](void* c) { return CameraSetOutputIOPWM(c, 0, 1000, 250); },
       kRegLine0Delay, 1234, {1, 0}, {false, true}},
      // ... and sent with the mode: the period to the delay register, the
      // high time to the width register (field 4).
      {"line 0 PWM", [](void* c) { return CameraSetOutputIOMode(c, 0, OUTPUT_IO_MODE_PWM); },
       kRegLine0Width, 250, {4, 0}, {false, true}},
      {"line 0 PWM period", [](void*) { return 0; }, kRegLine0Delay, 1000, {4, 0}, {false, true}},
      // Back to a general output, with its recorded high level.
      {"line 1 general", [](void* c) { return CameraSetOutputIOMode(c, 1, OUTPUT_IO_MODE_GENERAL); },
       0, 0, {4, 2}, {false, true}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(s.set(h), 0);
    const uint32_t cfg = Fpga(kRegTriggerCfg);
    if (s.reg != 0) {
      EXPECT_EQ(Fpga(s.reg), s.value);
    }
    for (int line = 0; line < 2; ++line) {
      EXPECT_EQ(LineMode(cfg, line), s.mode[line]) << "line " << line;
      EXPECT_EQ(LinePolarity(cfg, line), s.polarity[line]) << "line " << line;
      // The camera's own reading of the same registers.
      const gigesim::OutputLineState state = cam->sim().OutputLine(line);
      EXPECT_EQ(state.mode, s.mode[line]);
      EXPECT_EQ(state.polarity, s.polarity[line]);
    }
  }
  const gigesim::OutputLineState line1 = cam->sim().OutputLine(1);
  EXPECT_EQ(line1.delay, 89u);
  EXPECT_EQ(line1.pulseWidth, 45u);
  int state = -1;
  EXPECT_EQ(CameraGetOutputIOState(h, 1, &state), 0);
  EXPECT_EQ(state, 1);
}

TEST_F(GigeTriggerIo, TheInputLineStateReadsBack) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00064", "127.0.0.64"));
  for (const bool high : {true, false, true}) {
    cam->sim().SetInputLine(high);
    int state = -1;
    ASSERT_EQ(CameraGetInputIOState(h, 0, &state), 0);
    EXPECT_EQ(state, high ? 1 : 0);
  }
  // Only bit 0 is the line: the register's other bits do not count.
  cam->sim().SetFpgaReg(gigesim::SimCamera::kFpgaInputState, 0xFFFFFFFE);
  int state = -1;
  ASSERT_EQ(CameraGetInputIOState(h, 0, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(CameraGetInputIOState(h, 1, &state), CAMERA_STATUS_NOT_SUPPORTED);  // one input line
  EXPECT_EQ(CameraGetInputIOState(h, 0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

// The camera streams at the frame time the driver programs for each frame
// speed: 1920 x 1080 at 8 bits on board 201 with the sensor clocked at
// 36 MHz (HMAX counts four times that): speed 0 VMAX 2250 x HMAX 4400,
// speed 1 1125 x 4400, speed 2 1184 x 2200 (V x 60/57 made even, H / 2).
TEST_F(GigeTriggerIo, FrameSpeedSetsTheRateTheCameraStreamsAt) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00065", "127.0.0.65"));
  ASSERT_EQ(CameraPlay(h), 0);
  struct Row {
    int speed;
    double frameTimeUs;
  } rows[] = {
      {1, 1125.0 * 4400 / 144.0},  // 34 375 us
      {2, 1184.0 * 2200 / 144.0},  // 18 088.9 us
      {0, 2250.0 * 4400 / 144.0},  // 68 750 us
  };
  constexpr size_t kFrames = 10;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.speed);
    ASSERT_EQ(CameraSetFrameSpeed(h, r.speed), 0);
    double frameTime = 0;
    ASSERT_EQ(CameraGetFrameTime(h, &frameTime), 0);
    EXPECT_NEAR(frameTime, r.frameTimeUs, 0.5);
    EXPECT_NEAR(cam->sim().SensorFrameTimeNs() / 1000.0, r.frameTimeUs, 0.5);
    EXPECT_NEAR(cam->streamer().FramePeriodNs() / 1000.0, r.frameTimeUs, 0.5);
    // The frames that start from now on, at this speed.
    const auto since = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::time_point> starts;
    ASSERT_TRUE(tavo_test::WaitFor([&] {
      starts.clear();
      for (const auto& t : cam->streamer().FrameStarts())
        if (t >= since) starts.push_back(t);
      return starts.size() >= kFrames;
    }));
    const double meanUs =
        std::chrono::duration<double, std::micro>(starts.back() - starts.front()).count() /
        double(starts.size() - 1);
    // Frames keep to the programmed time: never faster (each starts one
    // period after the previous one's scheduled start, so only the first
    // may be late and shorten one interval); slower only on a loaded
    // machine, which this does not assert on.
    EXPECT_GE(meanUs, (1.0 - 1.0 / double(kFrames - 1)) * r.frameTimeUs * 0.99);
  }
}

}  // namespace
