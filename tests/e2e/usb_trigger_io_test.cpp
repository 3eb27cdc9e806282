// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 300
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: a simulated USB 2.0 camera (IMX290 on
// FPGA board 4) behind the real libusb. Soft triggers and trigger edges
// gate its frames, the strobe and line settings reach the registers of its
// logic, its input line reads back, and the frame speed sets the frame
// period its sensor runs at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "E2eCamera.h"
#include "E2eUsbCamera.h"
#include "WaitFor.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

using usbsim::TriggerSource;

struct UsbSim {
  usbsim::SimCameraSpec spec;
  usbsim::UsbCameraModel model;
  explicit UsbSim(usbsim::SimCameraSpec s) : spec(std::move(s)), model(usbsim::BoardConfig(spec)) {
    const std::vector<uint8_t> eeprom = tavo_e2e::UsbFactoryEeprom(spec);
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
  }
  uint16_t Word() const { return model.FpgaReg(16); }  // trigger configuration, board 4
};

constexpr char kSerial[] = "E2E-USB-0071";

// The bus and the camera live as long as the process: the library's
// manager does too and still talks to the camera when it goes.
UsbSim& Cam() {
  static UsbSim* cam = [] {
    usbsim::SimCameraSpec spec;
    spec.serial = kSerial;
    auto* c = new UsbSim(spec);
    static auto* bus = new usbsim::UmockdevUsbBus;
    usbsim::UsbDeviceSpec at;
    at.address = 7;
    bus->Add(&c->model, at);
    return c;
  }();
  return *cam;
}

class UsbTriggerIo : public ::testing::Test {
 protected:
  void SetUp() override {
    Cam();  // on the bus before the library's first call
    int count = 0;
    ASSERT_EQ(CameraEnumerateDevice(&count), 0);
    ASSERT_EQ(CameraInitEx3(&h_, kSerial), 0);
    ASSERT_EQ(CameraPlay(h_), 0);
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(CameraUnInit(h_), 0);
    }
  }

  // Frames the library received so far.
  int Captured() {
    _FrameStatistic s{};
    EXPECT_EQ(CameraGetFrameStatistic(h_, &s), 0);
    return s.iCapturedFrames;
  }
  // One raw frame: its stamped counter, -1 for none in `waitMs`, -2 torn.
  int64_t Fetch(unsigned waitMs) {
    void* frame = nullptr;
    const int r = CameraGetRawImageBuffer(h_, &frame, waitMs);
    if (r != 0) {
      EXPECT_EQ(r, CAMERA_STATUS_TIME_OUT);
      return -1;
    }
    _stImageInfo info{};
    const unsigned char* data = CameraGetImageInfo(h_, frame, &info);
    uint32_t counter = 0;
    const bool intact = data && usbsim::CheckFrame(data, info.uBytes, &counter);
    EXPECT_EQ(CameraReleaseFrameHandle(h_, frame), 0);
    return intact ? static_cast<int64_t>(counter) : int64_t{-2};
  }
  // Waits until the library has received `frames` more than `from`; then
  // nothing more may come within a few frame periods.
  void ExpectExactly(int from, int frames, uint32_t startedFrom) {
    UsbSim& c = Cam();
    EXPECT_TRUE(tavo_test::WaitFor([&] { return Captured() >= from + frames; },
                                   std::chrono::seconds(20)))
        << Captured() - from << " of " << frames;
    EXPECT_EQ(c.model.PendingTriggeredFrames(), 0u);
    std::this_thread::sleep_for(3 * c.model.FramePeriod() + std::chrono::milliseconds(100));
    EXPECT_EQ(Captured(), from + frames);
    EXPECT_EQ(c.model.FramesStarted(), startedFrom + frames);
  }
  // Fetches until a wait of `quietMs` brings nothing (at most 20 frames);
  // the frames fetched.
  int Drain(unsigned quietMs) {
    int n = 0;
    while (n < 20 && Fetch(quietMs) != -1) ++n;
    return n;
  }

  void* h_ = nullptr;
};

TEST_F(UsbTriggerIo, SoftTriggerGivesOneFrameAndNoneComeWithoutIt) {
  UsbSim& c = Cam();
  EXPECT_EQ(CameraSoftTrigger(h_), CAMERA_STATUS_FAILED);  // not in trigger mode
  ASSERT_GE(Fetch(5000), 0);                                // running free

  ASSERT_EQ(CameraSetTriggerMode(h_, TRIGGER_MODE_SOFTWARE), 0);
  // Bit 0: the input triggers; bits 3..1 = 6: the trigger is the software's.
  EXPECT_EQ(c.Word() & 0x000F, 0x000D);
  EXPECT_EQ(c.model.TriggerIo().source, TriggerSource::kSoftware);
  EXPECT_EQ(Fetch(600), -1);  // nothing without a trigger

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int captured = Captured();
    const uint32_t started = c.model.FramesStarted();
    const uint32_t triggers = c.model.SoftTriggerCount();
    ASSERT_EQ(CameraSoftTrigger(h_), 0);
    EXPECT_EQ(c.model.SoftTriggerCount(), triggers + 1);
    EXPECT_GE(Fetch(5000), 0);
    ExpectExactly(captured, 1, started);
    EXPECT_EQ(Fetch(300), -1);
  }

  // Back to continuous: frames run free again.
  ASSERT_EQ(CameraSetTriggerMode(h_, TRIGGER_MODE_CONTINUOUS), 0);
  EXPECT_EQ(c.Word() & 0x0001, 0);
  EXPECT_GE(Fetch(5000), 0);
  EXPECT_GE(Fetch(5000), 0);
}

TEST_F(UsbTriggerIo, HardwareEdgeGivesOneFrameAndACountOfNGivesN) {
  UsbSim& c = Cam();
  ASSERT_EQ(CameraSetTriggerMode(h_, TRIGGER_MODE_HARDWARE), 0);
  const usbsim::TriggerIoState t = c.model.TriggerIo();
  // The stored input line: signal type 1 (field 2), debounce 50000.
  EXPECT_EQ(t.source, TriggerSource::kHardware);
  EXPECT_EQ(t.signalField, 2);
  EXPECT_EQ(t.jitter, 50000u);
  EXPECT_EQ(c.model.FpgaReg(13), 50000);
  EXPECT_EQ(t.frameCount, 1u);
  EXPECT_EQ(Fetch(600), -1);

  // A soft trigger is not the trigger now.
  EXPECT_EQ(CameraSoftTrigger(h_), CAMERA_STATUS_FAILED);
  EXPECT_EQ(Fetch(300), -1);

  int captured = Captured();
  uint32_t started = c.model.FramesStarted();
  c.model.TriggerEdge();
  EXPECT_GE(Fetch(5000), 0);
  ExpectExactly(captured, 1, started);

  // Three frames per trigger: registers 10 and 11 hold the count's halves.
  ASSERT_EQ(CameraSetTriggerFrameCount(h_, 3), 0);
  EXPECT_EQ(c.model.FpgaReg(10), 0);
  EXPECT_EQ(c.model.FpgaReg(11), 3);
  int count = 0;
  EXPECT_EQ(CameraGetTriggerFrameCount(h_, &count), 0);
  EXPECT_EQ(count, 3);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    captured = Captured();
    started = c.model.FramesStarted();
    c.model.TriggerEdge();
    ExpectExactly(captured, 3, started);
    const int fetched = Drain(300);
    EXPECT_GE(fetched, 1);
    EXPECT_LE(fetched, 3);
  }

  // Signal type, debounce and delay of the trigger input.
  ASSERT_EQ(CameraSetTriggerSignalType(h_, 0, 3), 0);
  EXPECT_EQ(c.Word() & 0x000F, 0x0009);  // bits 3..1 = type + 1, bit 0 kept
  ASSERT_EQ(CameraSetTriggerJitterTime(h_, 0, 0x12345), 0);
  EXPECT_EQ(c.model.FpgaReg(12), 0x0001);
  EXPECT_EQ(c.model.FpgaReg(13), 0x2345);
  ASSERT_EQ(CameraSetTriggerDelayTime(h_, 0x10203), 0);
  EXPECT_EQ(c.model.FpgaReg(14), 0x0001);
  EXPECT_EQ(c.model.FpgaReg(15), 0x0203);
  EXPECT_EQ(c.model.TriggerIo().delay, 0x10203u);

  // Still gated on the new signal type: one edge, three frames.
  captured = Captured();
  started = c.model.FramesStarted();
  c.model.TriggerEdge();
  ExpectExactly(captured, 3, started);
  Drain(300);

  ASSERT_EQ(CameraSetTriggerFrameCount(h_, 1), 0);
  ASSERT_EQ(CameraSetTriggerMode(h_, TRIGGER_MODE_CONTINUOUS), 0);
  EXPECT_EQ(c.model.TriggerIo().source, TriggerSource::kContinuous);
  EXPECT_GE(Fetch(5000), 0);
}

TEST_F(UsbTriggerIo, StrobeAndOutputLineSettingsReachTheLogicRegisters) {
  UsbSim& c = Cam();
  // Output settings sit in bits 15..6 of the configuration word: output 0
  // mode bits 8..6 and polarity bit 10, output 1 mode bits 13..11 and
  // polarity bit 15. Modes: 0/1 strobe, 2 output set, 3 output cleared,
  // 4 PWM, 6 disabled.
  struct Row {
    const char* name;
    std::function<int(void*)> set;
    uint16_t wordMask, wordValue;
    std::vector<std::pair<uint16_t, uint16_t>> regs;
  };
  const std::vector<Row> rows = {
      // Line 1 starts as a general output; as a strobe it gets the stored
      // strobe settings: mode 0, polarity 1, no delay, a width of 1000.
      {"line 1 a strobe output",
       [](void* h) { return CameraSetOutputIOMode(h, 1, OUTPUT_IO_MODE_STROBE); }, 0xB800, 0x8000,
       {{31, 0}, {32, 0}, {29, 0}, {30, 1000}}},
      {"strobe mode 1 on line 1", [](void* h) { return CameraSetStrobeMode(h, 1, 1); }, 0x3800,
       0x0800, {}},
      {"strobe polarity 0 on line 1", [](void* h) { return CameraSetStrobePolarity(h, 1, 0); },
       0x8000, 0x0000, {}},
      {"strobe polarity 0 on line 0", [](void* h) { return CameraSetStrobePolarity(h, 0, 0); },
       0x0400, 0x0000, {}},
      {"strobe polarity 1 on line 0", [](void* h) { return CameraSetStrobePolarity(h, 0, 1); },
       0x0400, 0x0400, {}},
      {"strobe delay on line 0", [](void* h) { return CameraSetStrobeDelayTime(h, 0, 0x123456); },
       0, 0, {{22, 0x0012}, {23, 0x3456}}},
      {"strobe width on line 0", [](void* h) { return CameraSetStrobePulseWidth(h, 0, 0x789ABC); },
       0, 0, {{20, 0x0078}, {21, 0x9ABC}}},
      {"strobe delay on line 1", [](void* h) { return CameraSetStrobeDelayTime(h, 1, 0xABCDEF); },
       0, 0, {{31, 0x00AB}, {32, 0xCDEF}}},
      {"strobe width on line 1", [](void* h) { return CameraSetStrobePulseWidth(h, 1, 0x10002); },
       0, 0, {{29, 0x0001}, {30, 0x0002}}},
      {"line 0 a general output, set",
       [](void* h) {
         const int r = CameraSetOutputIOState(h, 0, 1);
         return r ? r : CameraSetOutputIOMode(h, 0, OUTPUT_IO_MODE_GENERAL);
       },
       0x01C0, 0x0080, {}},
      {"line 0 cleared", [](void* h) { return CameraSetOutputIOState(h, 0, 0); }, 0x01C0, 0x00C0,
       {}},
      {"line 0 set again", [](void* h) { return CameraSetOutputIOState(h, 0, 1); }, 0x01C0, 0x0080,
       {}},
      {"line 1 PWM",
       [](void* h) {
         const int r = CameraSetOutputIOPWM(h, 1, 1000, 300);
         return r ? r : CameraSetOutputIOMode(h, 1, OUTPUT_IO_MODE_PWM);
       },
       0x3800, 0x2000, {{31, 0}, {32, 1000}, {29, 0}, {30, 300}}},
      {"line 0 disabled", [](void* h) { return CameraSetOutputIOMode(h, 0, OUTPUT_IO_MODE_DISABLE); },
       0x01C0, 0x0180, {}},
      {"line 0 a strobe again, its settings restored",
       [](void* h) { return CameraSetOutputIOMode(h, 0, OUTPUT_IO_MODE_STROBE); }, 0x05C0, 0x0400,
       {{22, 0x0012}, {23, 0x3456}, {20, 0x0078}, {21, 0x9ABC}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.set(h_), 0);
    EXPECT_EQ(c.Word() & row.wordMask, row.wordValue) << std::hex << c.Word();
    for (const auto& [reg, value] : row.regs) EXPECT_EQ(c.model.FpgaReg(reg), value) << reg;
  }
  // The model reads the same settings back from its registers.
  const usbsim::TriggerIoState t = c.model.TriggerIo();
  EXPECT_EQ(t.outputs[0].mode, usbsim::kOutputStrobe0);
  EXPECT_TRUE(t.outputs[0].polarity);
  EXPECT_FALSE(t.outputs[1].polarity);
  EXPECT_EQ(t.outputs[0].delay, 0x123456u);
  EXPECT_EQ(t.outputs[0].width, 0x789ABCu);
  EXPECT_EQ(t.outputs[1].mode, usbsim::kOutputPwm);
  EXPECT_EQ(t.outputs[1].delay, 1000u);
  EXPECT_EQ(t.outputs[1].width, 300u);
  // The frames keep running through all of it.
  EXPECT_GE(Fetch(5000), 0);
}

TEST_F(UsbTriggerIo, InputLineStateReadsBack) {
  UsbSim& c = Cam();
  for (uint16_t level : {1, 0, 1}) {
    c.model.SetInputLines(level);
    int state = -1;
    ASSERT_EQ(CameraGetInputIOState(h_, 0, &state), 0);
    EXPECT_EQ(state, level);
  }
  int state = -1;
  EXPECT_EQ(CameraGetInputIOState(h_, 1, &state), CAMERA_STATUS_NOT_SUPPORTED);  // one input line
  c.model.SetInputLines(0);
}

TEST_F(UsbTriggerIo, FrameSpeedSetsTheSensorsFramePeriod) {
  UsbSim& c = Cam();
  // A short manual exposure, so that no frame is stretched by it.
  ASSERT_EQ(CameraSetAeState(h_, 0), 0);
  ASSERT_EQ(CameraSetExposureTime(h_, 5000.0), 0);
  // Board 4 feeds the sensor 36 705 882 Hz: 4 x that counts HMAX 4400 per
  // line. VMAX 1125 becomes 1125 x 30/5 = 6750 lines at speed 0, 1125 x
  // 30/10 = 3375 -> 3374 at speed 1 and 1125 x 30/23 = 1467 -> 1466 at
  // speed 2 (rounded down to even).
  struct Case {
    int speed;
    double periodUs;
  } cases[] = {
      {0, 6750 * 4400 * 1e6 / 146823528.0},  // 202 283 us
      {2, 1466 * 4400 * 1e6 / 146823528.0},  // 43 933 us
      {1, 3374 * 4400 * 1e6 / 146823528.0},  // 101 114 us
  };
  double periods[3] = {};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.speed);
    ASSERT_EQ(CameraSetFrameSpeed(h_, k.speed), 0);
    EXPECT_GE(Fetch(5000), 0);
    EXPECT_GE(Fetch(5000), 0);  // a frame started after the change
    const double us = static_cast<double>(c.model.FramePeriod().count());
    EXPECT_NEAR(us, k.periodUs, 2.0);
    double libraryUs = 0;
    ASSERT_EQ(CameraGetFrameTime(h_, &libraryUs), 0);
    EXPECT_NEAR(libraryUs, k.periodUs, 2.0);  // what the driver says it programmed
    periods[k.speed] = us;
    // The camera starts its frames a period apart. A frame the host reads
    // late began up to a period before the read (the ones before it were
    // overwritten), so frames begun over a stretch of time span at most one
    // period more than it: two more frames than it has periods.
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t s0 = c.model.FramesStarted();
    for (int i = 0; i < 5; ++i) EXPECT_GE(Fetch(5000), 0);  // two may have begun before
    const uint32_t s1 = c.model.FramesStarted();
    const double elapsedUs = std::chrono::duration<double, std::micro>(
                                 std::chrono::steady_clock::now() - t0).count();
    ASSERT_GE(s1 - s0, 3u);
    EXPECT_LE((s1 - s0 - 2) * k.periodUs, elapsedUs + 1000.0) << s1 - s0 << " frames";
  }
  EXPECT_GT(periods[0], 4 * periods[2]);
  EXPECT_GT(periods[1], 2 * periods[2]);
  ASSERT_EQ(CameraSetAeState(h_, 1), 0);
}

// The model's reading of the boards whose layout differs from board 4's,
// with register values the logic holds after the writes the layout gives.
TEST(UsbSimTriggerMap, OtherBoardGroupsKeepTheirSettingsWhereTheirLayoutSays) {
  auto modelOf = [](int fpgaType) {
    usbsim::SimCameraSpec spec;
    spec.fpgaType = fpgaType;
    return std::make_unique<usbsim::UsbCameraModel>(usbsim::BoardConfig(spec));
  };
  // Board 300: configuration in register 10, one output whose two 24-bit
  // times share register 7 for their high bytes (delay 0x123456, width
  // 0x789ABC), frame count in 3, delay in 5 (bits 23..16) and 6.
  auto a = modelOf(300);
  a->SetFpgaReg(10, 0x000D);
  a->SetFpgaReg(7, 0x1278);
  a->SetFpgaReg(9, 0x3456);
  a->SetFpgaReg(8, 0x9ABC);
  a->SetFpgaReg(3, 4);
  a->SetFpgaReg(5, 0x12);
  a->SetFpgaReg(6, 0x3456);
  usbsim::TriggerIoState t = a->TriggerIo();
  EXPECT_EQ(t.source, TriggerSource::kSoftware);
  EXPECT_EQ(t.outputs[0].delay, 0x123456u);
  EXPECT_EQ(t.outputs[0].width, 0x789ABCu);
  EXPECT_EQ(t.outputs[1].delay, 0u);
  EXPECT_EQ(t.frameCount, 4u);
  EXPECT_EQ(t.delay, 0x123456u);
  EXPECT_EQ(a->FpgaReg(16), 0);  // not a trigger register there

  // Board 306: configuration in register 6, frame count in its high byte;
  // a hardware trigger on signal type 1.
  auto b = modelOf(306);
  b->SetFpgaReg(6, 0x0305);
  t = b->TriggerIo();
  EXPECT_EQ(t.source, TriggerSource::kHardware);
  EXPECT_EQ(t.signalField, 2);
  EXPECT_EQ(t.frameCount, 3u);

  // Board 8 has no frame count: one frame per trigger.
  auto c = modelOf(8);
  c->SetFpgaReg(10, 0x0003);
  c->SetFpgaReg(3, 9);
  EXPECT_EQ(c->TriggerIo().frameCount, 1u);
}

}  // namespace
