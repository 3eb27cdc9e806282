// TEST_LABELS: unit
// IMX178 driver against the recording fake hardware: bring-up by board,
// format and window with the device calls written by hand, the exposure,
// gain and black-level examples, sweeps that must never wrap a register,
// and fault injection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SonyDriverTrace.h"
#include "platform/Clock.h"
#include "sensors/IMX178.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;

// The format decides the ADC list and the bytes per pixel, and on board 104 also the clock: 54 MHz
// for 8 bits, 27 MHz for 12.
constexpr unsigned kBayerGRBG8 = 0x01080008;
constexpr unsigned kBayerGRBG12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

using sony_trace::Cat;
using sony_trace::Hex;
using sony_trace::Param;
using sony_trace::Window;
using sony_trace::Trace;

// The reset line is pulled low and released before the sensor's bus is configured. The FPGA
// variant below does the same with a register bit.
const std::vector<std::string> kGpio28 = {"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 52 18"};
// FPGA register 15 reads 0x12345: bit 16 cleared, then set, other bits kept.
const std::vector<std::string> kFpgaReset = {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345",
                                             "I2C 52 18"};
// The 13 counts the pause entry inside the settings list as a row.
// SettingsListHoldsExactlyTheKnownRows checks what the shortened form hides.
const std::vector<std::string> kSettingsAndStart = {"REGS 3000=07 .. x13", "REGS 3015=00 3016=00"};
// Differs from the 1080 list in 0x300E and 0x3066 only. The 1280x720 case uses this one too, so a
// smaller window does not by itself select the other mode.
const std::string kModeFull = "REGS 305B=00 305C=00 300E=00 300F=00 3010=00 3066=06";
const std::string kMode1080 = "REGS 305B=00 305C=00 300E=01 300F=00 3010=00 3066=03";
// 8-bit output is read with the 10-bit ADC list and 12-bit output with the other; only 0x300D and
// 0x3059 differ.
const std::string kAdc10 = "REGS 300D=00 3059=10 3003=00 3004=01 3101=30";
const std::string kAdc12 = "REGS 300D=05 3059=11 3003=00 3004=01 3101=30";
// Nine pairs starting at 0x301F. FailuresAreReported recognises this list by its 18 numbers and
// that first address, so a change here must be made there as well.
const std::string kFinal =
    "REGS 301F=00 3020=00 3041=00 3042=00 3043=00 3044=00 3034=F6 3035=0D 3036=00";

// A bring-up case with the sensor timing it must produce. Line time is HMAX over the clock: 604 /
// 54 MHz = 11185.185 ns, and twice that at 27 MHz.
struct Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  uint32_t hmax, vmax;
  double lineTimeNs;
  uint32_t imageBytes;
};

// Values wider than a byte are spread over registers with the low byte first: VMAX 2980 = 0x0BA4
// goes out as A4 0B 00, HMAX 604 = 0x025C as 5C 02. The buffer is the frame size in whole MiB plus
// one, so 3072x2048 at exactly 6 MiB takes 7 MiB, and 18 x 7 = 126 MiB is the most that fits in
// 128. The fourth argument of Param comes out as the last MEM number.
std::vector<Scenario> Scenarios() {
  return {
      {"board 104, colour 3072x2048, 8-bit, speed 2", 104, SENSOR_IMX178C,
       Param(Window(20, 3072, 2048, 0, 0), kBayerGRBG8, 2),
       Cat({kGpio28, {"PLL 27 1 1 1 10 13 13 6", "IN 0x41", "TRIG 0 0 1 0"}, kSettingsAndStart,
            // window: area + 4 = 3076 x 2052
            {"REGS 319C=00 319D=00 319E=04 319F=0C 31A0=00 31A1=00 31A2=04 31A3=08 31A4=01 31A5=01",
             kModeFull, kAdc10,
             // VMAX 2980, HMAX 604
             "REGS 302C=A4 302D=0B 302E=00 302F=5C 3030=02",
             "IMG 1 17 3072 2048 3072 2048 8", "MEM 0 132120576 7340032 0", "FMT 0x01080008",
             kFinal}}),
       604, 2980, 11185.185, 3072 * 2048},
      {"board 201, mono 1920x1080 at odd offsets, 12-bit, speed 0", 201, SENSOR_IMX178M,
       Param(Window(255, 1920, 1080, 577, 485), kMono12, 0, 1),
       Cat({kFpgaReset, {"PLL 18 1 1 1 12 12 4 27", "IN 0x60", "TRIG 0 0 1 0"}, kSettingsAndStart,
            // offsets 576, 484; area + 4 = 1924 x 1084
            {"REGS 319C=40 319D=02 319E=84 319F=07 31A0=E4 31A1=01 31A2=3C 31A3=04 31A4=01 31A5=01",
             kMode1080, kAdc12,
             // VMAX 9619, HMAX 1224
             "REGS 302C=93 302D=25 302E=00 302F=C8 3030=04",
             "IMG 1 17 1920 1080 1920 1080 16", "MEM 0 134217728 4194304 1", "FMT 0x01100005",
             kFinal}}),
       1224, 9619, 22666.667, 1920 * 1080 * 2},
      {"board 104, colour 2592x1944, 12-bit (27 MHz), speed 1", 104, SENSOR_IMX178C,
       Param(Window(11, 2592, 1944, 240, 52), kBayerGRBG12, 1),
       Cat({kGpio28, {"PLL 27 1 1 1 10 26 13 6", "IN 0x60", "TRIG 0 0 1 0"}, kSettingsAndStart,
            {"REGS 319C=F0 319D=00 319E=24 319F=0A 31A0=34 31A1=00 31A2=9C 31A3=07 31A4=01 31A5=01",
             kModeFull, kAdc12,
             // VMAX 5960
             "REGS 302C=48 302D=17 302E=00 302F=5C 3030=02",
             "IMG 1 17 2592 1944 2592 1944 16", "MEM 0 125829120 10485760 0", "FMT 0x01100010",
             kFinal}}),
       604, 5960, 22370.370, 2592 * 1944 * 2},
      {"board 203, mono 1280x720, 8-bit, speed 1", 203, SENSOR_IMX178M,
       Param(Window(4, 1280, 720, 896, 664), kMono8, 1),
       Cat({kFpgaReset, {"PLL 18 1 2 2 12 12 4 27", "IN 0x41", "TRIG 0 0 1 0"}, kSettingsAndStart,
            // offsets 896 = 0x380, 664 = 0x298; area + 4 = 1284 x 724
            {"REGS 319C=80 319D=03 319E=04 319F=05 31A0=98 31A1=02 31A2=D4 31A3=02 31A4=01 31A5=01",
             kModeFull, kAdc10,
             // VMAX 4809
             "REGS 302C=C9 302D=12 302E=00 302F=C8 3030=04",
             "IMG 1 17 1280 720 1280 720 8", "MEM 0 134217728 1048576 0", "FMT 0x01080000",
             kFinal}}),
       1224, 4809, 22666.667, 1280 * 720},
  };
}

TEST(Imx178Init, ScenarioTable) {
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Read by the boards that reset through the FPGA; the GPIO boards ignore it.
    dev.SetFpgaRegValue(15, 0x12345);
    CIMX178 drv(s.type, &dev);
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv.HMax(), s.hmax);
    EXPECT_EQ(drv.VMax(), s.vmax);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 0.001);
    double frameUs = 0;
    ASSERT_EQ(drv.GetFrameTime(&frameUs), 0);
    // A frame lasts VMAX lines: 2980 x 11.185 us is about 33.3 ms, or 30 frames per second.
    EXPECT_NEAR(frameUs, s.vmax * s.lineTimeNs / 1000, 0.01);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, static_cast<uint32_t>(s.param.sResolution.iWidth));
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uMediaType, s.param.uMediaType);
    // Init sets neither gain nor exposure.
    EXPECT_EQ(info.uAnalogGain, 0u);
    // Exposure and gain stay at zero until the caller sets them, unlike the EV76C5x0 drivers,
    // whose Init sets both.
    EXPECT_EQ(info.dExposureTime, 0.0);
    _tSdkImageResolution got{};
    got.iIndex = 77;
    ASSERT_EQ(drv.GetImageResolution(&got), 0);
    EXPECT_EQ(got.iIndex, 77);  // untouched
    // Offsets are rounded down to even values, and the rounded ones are reported: 577 becomes 576
    // and 485 becomes 484.
    EXPECT_EQ(got.iHOffset, s.param.sResolution.iHOffset & ~1);
    EXPECT_EQ(got.iVOffset, s.param.sResolution.iVOffset & ~1);
  }
}

// The settings list is known by its first and last rows only: exactly those
// are written, in order, with the pause where it stands.
TEST(Imx178Init, SettingsListHoldsExactlyTheKnownRows) {
  FakeImgInf dev;
  dev.SetFpgaType(104);
  CIMX178 drv(SENSOR_IMX178C, &dev);
  auto p = Param(Window(20, 3072, 2048, 0, 0), kBayerGRBG8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  const auto lists = dev.Calls("WriteSensorRegs");
  ASSERT_FALSE(lists.empty());
  const std::vector<int64_t> expected = {
      0x3000, 0x07, 0x3003, 0x40, 0x3004, 0x01, 0x3008, 0x01, 0xFFFF, 50, 0x300D, 0x00,
      0x300F, 0x00, 0x3010, 0x00, 0x310C, 0x01, 0x336E, 0x11, 0x33B4, 0xFE, 0x33B5, 0x06,
      0x33B9, 0x00};
  // The raw arguments alternate address and value. The pair 0xFFFF, 50 is the pause and must stay
  // between 0x3008 and 0x300D.
  EXPECT_EQ(lists[0].args, expected);
  EXPECT_EQ(CIMX178::kSettingsPairs, 93);
}

// Refusals must come before any device access, and a refused call must leave the running timing as
// it was.
TEST(Imx178Init, UnsupportedBoardsBadSpeedAndWindows) {
  for (int board : {0, 5, 100, 200, 303}) {
    SCOPED_TRACE(board);
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CIMX178 drv(SENSOR_IMX178C, &dev);
    auto p = Param(Window(20, 3072, 2048, 0, 0), kBayerGRBG8, 2);
    dev.ClearRecords();
    EXPECT_EQ(drv.Reset(), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.SetFrameSpeed(1), CAMERA_STATUS_NOT_SUPPORTED);
    // Without a known board the stream and trigger calls succeed and do nothing, so stopping such
    // a device is not an error.
    EXPECT_EQ(drv.Disable(), 0);
    EXPECT_EQ(drv.SetSnapshotMode(1), 0);
    EXPECT_EQ(drv.SnapshotTrigger(), 0);
    EXPECT_TRUE(Trace(dev).empty());
  }
  FakeImgInf dev;
  dev.SetFpgaType(104);
  CIMX178 drv(SENSOR_IMX178C, &dev);
  auto p = Param(Window(20, 3072, 2048, 0, 0), kBayerGRBG8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  dev.ClearRecords();
  EXPECT_EQ(drv.SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv.SetFrameSpeed(-1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv.HMax(), 604u);
  EXPECT_EQ(drv.VMax(), 2980u);
  EXPECT_TRUE(Trace(dev).empty());
  // Windows come from applications: one off the sensor is refused untouched.
  for (auto bad : {Window(255, 3072, 2048, 2, 0), Window(255, 4000, 100, 0, 0),
                   Window(255, 16, 16, 0, 0), Window(255, 100, 100, -2, 0)}) {
    auto q = Param(bad, kBayerGRBG8, 2);
    EXPECT_EQ(drv.Init(&q), CAMERA_STATUS_PARAMETER_INVALID);
  }
  EXPECT_EQ(drv.Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(Trace(dev).empty());
}

// Steps that stop Init return their status at once; the window and the
// frame speed let the bring-up go on but still fail it.
TEST(Imx178Init, FailuresAreReported) {
  // skip picks one list out of the order in which Init sends them: settings, start, window, mode,
  // ADC, frame speed, final. A list added in between moves the later numbers.
  struct Row {
    const char* op;
    int skip;
    bool reachesFinal;
  } rows[] = {
      {"PLL_Setting", 0, false},        {"SetFpgaInputCfg", 0, false},
      {"SetTriggerCfg", 0, false},      {"WriteSensorRegs", 0, false},  // settings
      {"WriteSensorRegs", 1, false},    // start
      {"WriteSensorRegs", 2, true},     // window
      {"WriteSensorRegs", 3, false},    // mode
      {"WriteSensorRegs", 5, true},     // frame speed
      {"SetFpgaInputImgParam", 0, false}, {"WriteSensorRegs", 6, true},  // final
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " after " + std::to_string(r.skip));
    FakeImgInf dev;
    dev.SetFpgaType(104);
    CIMX178 drv(SENSOR_IMX178C, &dev);
    auto p = Param(Window(20, 3072, 2048, 0, 0), kBayerGRBG8, 2);
    dev.Fail(r.op, CAMERA_STATUS_IO_ERROR, r.skip, 1);
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_IO_ERROR);
    const auto lists = dev.Calls("WriteSensorRegs");
    // The fake records a call even when it is told to fail it, so the last row, where the final
    // list itself fails, still counts as reached.
    const bool finalTried = !lists.empty() && lists.back().args.size() == 18 &&
                            lists.back().args[0] == 0x301F;
    EXPECT_EQ(finalTried, r.reachesFinal);
  }
}

// ---------------------------------------------------------------- exposure

struct Driver {
  FakeImgInf dev;
  CIMX178 drv;
  explicit Driver(int board = 104, SensorTypeE type = SENSOR_IMX178C, int speed = 2,
                  unsigned media = kBayerGRBG8)
      : drv(type, &dev) {
    dev.SetFpgaType(board);
    auto p = Param(Window(20, 3072, 2048, 0, 0), media, speed);
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
    // failed Init is recorded but the test goes on.
    EXPECT_EQ(drv.Init(&p), 0);
    dev.ClearRecords();
  }
  // Exposure lines as the sensor holds them: VMAX - SHS1.
  uint32_t ProgrammedLines() const {
    auto r = [&](unsigned short reg) { return uint32_t{dev.SensorReg(reg)}; };
    const uint32_t vmax = r(0x302C) | r(0x302D) << 8 | r(0x302E) << 16;
    const uint32_t shs = r(0x3034) | r(0x3035) << 8 | r(0x3036) << 16;
    return vmax - shs;
  }
};

// The steps build on one another: the third shows the way back from a stretched frame and needs
// the second before it. Entering the stretch sends VMAX and SHS1 in one list, while leaving it
// takes two, with SHS1 first.
TEST(Imx178Exposure, WorkedExamples) {
  Driver d;
  struct Step {
    double us;
    std::vector<std::string> trace;
    uint32_t lines;
    bool stretched;
  } steps[] = {
      // 10 ms: 894 lines, SHS1 = 2980 - 894 = 2086
      {10000, {"REGS 3034=26 3035=08 3036=00"}, 894, false},
      // 1 s: 89 404 lines, VMAX 89 412 = 0x15D44, SHS1 8
      {1e6, {"REGS 302C=44 302D=5D 302E=01 3034=08 3035=00 3036=00"}, 89404, true},
      // back to 10 ms: SHS1, then VMAX 2980 restored
      {10000, {"REGS 3034=26 3035=08 3036=00", "REGS 302C=A4 302D=0B 302E=00"}, 894, false},
      // 2.5 us is the shortest: 2 lines
      {0, {"REGS 3034=A2 3035=0B 3036=00"}, 2, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.us);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetExposure(s.us), 0);
    EXPECT_EQ(Trace(d.dev), s.trace);
    // The driver's own count and the one read back from the registers are checked separately, so
    // neither can drift from the other.
    EXPECT_EQ(d.drv.ExposureLines(), s.lines);
    EXPECT_EQ(d.drv.LongExposure(), s.stretched);
    EXPECT_EQ(d.ProgrammedLines(), s.lines);
    double us = 0;
    d.drv.GetExposure(&us);
    EXPECT_NEAR(us, s.lines * (604e3 / 54) / 1000, 1e-6);
  }
  // The longest frame the register holds.
  d.dev.ClearRecords();
  // 140000 lines would need a VMAX of 140008, but the register ends at 0x1FFFF = 131071. With SHS1
  // at 8 that leaves 131063 lines.
  ASSERT_EQ(d.drv.SetExposureLines(140000), 0);
  EXPECT_EQ(Trace(d.dev),
            (std::vector<std::string>{"REGS 302C=FF 302D=FF 302E=01 3034=08 3035=00 3036=00"}));
  EXPECT_EQ(d.drv.ExposureLines(), 131063u);
  EXPECT_EQ(d.ProgrammedLines(), 131063u);
  // A frame-speed change rewrites VMAX and ends the stretch.
  ASSERT_EQ(d.drv.SetFrameSpeed(1), 0);
  EXPECT_FALSE(d.drv.LongExposure());
}

TEST(Imx178Exposure, SweepNeverWrapsARegister) {
  Driver d;
  const double inf = std::numeric_limits<double>::infinity();
  // 1.466e6 us is already 131066 lines, just past the limit of 131063. Values far beyond it,
  // infinity and NaN must be clamped before they are turned into an integer.
  for (double us : {-5.0, 0.0, 1.0, 33333.0, 1e6, 1.466e6, 1.4661e6, 1e7, 1e9, 1e15, inf,
                    std::nan("")}) {
    SCOPED_TRACE(us);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetExposure(us), 0);
    // Sensor registers are 8 bits wide, so a larger value here means that a byte was not masked
    // when it was split off.
    for (const auto& w : d.dev.SensorWrites()) EXPECT_LE(w.second, 0xFF) << std::hex << w.first;
    // VMAX and SHS1 end at 17 bits, so their top bytes can be only 0 or 1.
    EXPECT_LE(d.dev.SensorReg(0x302E), 1);
    EXPECT_LE(d.dev.SensorReg(0x3036), 1);
    const uint32_t lines = d.ProgrammedLines();
    EXPECT_EQ(d.drv.ExposureLines(), lines);
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 131063u);
    double got = 0;
    d.drv.GetExposure(&got);
    EXPECT_NEAR(got, lines * d.drv.LineTimeNs() / 1000, 1e-6);
  }
  // 2972 is the normal VMAX of 2980 less 8, the SHS1 value of a stretched frame, and 131063 is the
  // overall limit; both are tried with their neighbours. The largest unsigned value would wrap to
  // 7 if 8 were added before clamping.
  for (unsigned lines : {0u, 1u, 2972u, 2973u, 131063u, 131064u, 131065u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(lines);
    ASSERT_EQ(d.drv.SetExposureLines(lines), 0);
    EXPECT_EQ(d.drv.ExposureLines(), d.ProgrammedLines());
    EXPECT_LE(d.dev.SensorReg(0x302E), 1);
  }
}

TEST(Imx178Exposure, FailedWriteIsReportedAndStateFollowsTheSensor) {
  Driver d;
  ASSERT_EQ(d.drv.SetExposure(1e6), 0);
  ASSERT_TRUE(d.drv.LongExposure());
  // SHS1 written, VMAX restore fails: the frame is still stretched.
  d.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(d.drv.SetExposure(10000), CAMERA_STATUS_IO_ERROR);
  // If the flag were cleared here, later calls would take VMAX for restored and the frame would
  // stay long. Keeping it makes the next successful call restore VMAX, as the end of this test
  // shows.
  EXPECT_TRUE(d.drv.LongExposure());
  d.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(d.drv.SetExposure(5000), CAMERA_STATUS_IO_ERROR);
  ASSERT_EQ(d.drv.SetExposure(10000), 0);
  EXPECT_FALSE(d.drv.LongExposure());
  EXPECT_EQ(d.ProgrammedLines(), 894u);
}

// ------------------------------------------------------- gain, black level

TEST(Imx178Gain, CodesInTenthDecibelSteps) {
  Driver d;
  struct Row {
    unsigned request, gain;
    std::vector<std::string> trace;
    uint32_t code;
  } rows[] = {
      {30000, 30000, {"REG 301F=27", "REG 3020=01"}, 295},
      {2000, 2000, {"REG 301F=3C", "REG 3020=00"}, 60},
      {50000, 30000, {"REG 301F=27", "REG 3020=01"}, 295},
      {1000, 1000, {"REG 301F=00", "REG 3020=00"}, 0},
      {0, 1000, {"REG 301F=00", "REG 3020=00"}, 0},
      {0xFFFFFFFFu, 30000, {"REG 301F=27", "REG 3020=01"}, 295},
      // 20 log10(16) = 24.08 dB: code 240
      {16000, 16000, {"REG 301F=F0", "REG 3020=00"}, 240},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.request);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetGain(r.request), 0);
    EXPECT_EQ(Trace(d.dev), r.trace);
    EXPECT_EQ(d.drv.GainCode(), r.code);
    unsigned g = 0;
    d.drv.GetGain(&g);
    EXPECT_EQ(g, r.gain);
  }
  // Lets the low byte through and fails the high one. The reported gain stays at the last row's
  // 16000 although one of its two registers has been rewritten.
  d.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(d.drv.SetGain(2000), CAMERA_STATUS_IO_ERROR);
  unsigned g = 0;
  d.drv.GetGain(&g);
  EXPECT_EQ(g, 16000u);  // unchanged
}

TEST(Imx178BlackLevel, ColourWritesItMonoKeepsIt) {
  for (auto type : {SENSOR_IMX178C, SENSOR_IMX178M}) {
    Driver d(104, type, 2, type == SENSOR_IMX178C ? kBayerGRBG8 : kMono8);
    ASSERT_EQ(d.drv.SetBlackLevel(0x1F0), 0);
    int level = 0;
    d.drv.GetBlackLevel(&level);
    // Only the low 8 bits of the level are kept, on both variants, so 0x1F0 reads back as 0xF0.
    EXPECT_EQ(level, 0xF0);
    if (type == SENSOR_IMX178C)
      EXPECT_EQ(Trace(d.dev), (std::vector<std::string>{"REG 300A=F0"}));
    else
      EXPECT_TRUE(Trace(d.dev).empty());
  }
}

// ---------------------------------------------------- stream and trigger

TEST(Imx178Stream, EnableDisableAndTrigger) {
  // The 12-bit format gives the FPGA input word 0x60. Enable adds 0x80 to it and Disable adds
  // 0x100, which is where 0xE0 and 0x160 come from.
  Driver d(201, SENSOR_IMX178C, 2, kBayerGRBG12);
  ASSERT_EQ(d.drv.Enable(), 0);
  ASSERT_EQ(d.drv.Disable(), 0);
  EXPECT_EQ(Trace(d.dev), (std::vector<std::string>{"IN 0xE0", "REG 3000=00", "REG 3008=00",
                                                    "IN 0x160", "REG 3000=07", "REG 3008=01",
                                                    "PLL-EN 0"}));
  d.dev.Fail("PLL_enable", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(d.drv.Disable(), 0);  // the clock may already be off
  d.dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(d.drv.Enable(), CAMERA_STATUS_IO_ERROR);

  struct Row {
    int mode;
    std::vector<std::string> trace;
  } rows[] = {
      // the first word keeps its bits, mode 2 passes the second on
      {0, {"TRIG-RD", "TRIG 296 0 1 0"}},
      {1, {"TRIG-RD", "TRIG 296 6 1 1", "PULSE 10 50000"}},
      {2, {"TRIG-RD", "TRIG 296 3 1 1", "PULSE 10 50000"}},
      {3, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    // Seeds known trigger words, then clears the record of doing so. The first word shows what is
    // kept: 0x20 with 0x108 set is 296. The second becomes 0 in mode 0 and 6 in mode 1, and stays
    // 3 in mode 2.
    d.dev.SetTriggerCfg(0x20, 3, 0, 0);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(d.dev), r.trace);
  }
  d.dev.Fail("SetTriggerPulseWidth", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(d.drv.SetSnapshotMode(1), CAMERA_STATUS_IO_ERROR);
  // The soft trigger's own status reaches the caller.
  EXPECT_EQ(d.drv.SnapshotTrigger(), 0);
  d.dev.Fail("SetSoftTrigger", CAMERA_STATUS_TIME_OUT, 0, 1);
  EXPECT_EQ(d.drv.SnapshotTrigger(), CAMERA_STATUS_TIME_OUT);
}

// ------------------------------------------------------------- reporting

TEST(Imx178Report, IdentityCapabilityAndLimits) {
  // A board without bring-up support, 100 or 0 here, is offered only the 8-bit format. The three
  // colour gains depend on the sensor type and not on the board.
  struct Row {
    SensorTypeE type;
    int board;
    const char* staticName;
    std::vector<unsigned> formats;
    uint8_t mono;
    uint32_t r, g, b;
  } rows[] = {
      {SENSOR_IMX178C, 104, "IMX178C", {kBayerGRBG8, kBayerGRBG12}, 0, 220, 128, 239},
      {SENSOR_IMX178C, 100, "IMX178C", {kBayerGRBG8}, 0, 220, 128, 239},
      {SENSOR_IMX178M, 203, "IMX178M", {kMono8, kMono12}, 1, 128, 128, 128},
      {SENSOR_IMX178M, 0, "IMX178M", {kMono8}, 1, 128, 128, 128},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.staticName + std::to_string(r.board));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CIMX178 drv(r.type, &dev);
    EXPECT_EQ(drv.OutPixelFormat(), r.formats.front());
    SensorCapability cap;
    ASSERT_EQ(drv.GetCapability(cap), 0);
    EXPECT_EQ(cap.vecMediaTypes, r.formats);
    EXPECT_EQ(cap.bMonoSensor, r.mono);
    EXPECT_EQ(cap.uDefGainR, r.r);
    EXPECT_EQ(cap.uDefGainG, r.g);
    EXPECT_EQ(cap.uDefGainB, r.b);
    EXPECT_EQ(cap.uDefaultResolution, 20u);
    // Bits 4, 6, 11 and 20 are set. Three of them are indices that the bring-up cases pass to
    // Window, and bit 20 is the default resolution.
    EXPECT_EQ(cap.uResolutionMask, 0x100850u);
    SensorType_Tag own{}, stat{};
    ASSERT_EQ(drv.GetSensorType(&own), 0);
    EXPECT_EQ(own.uSensorType, static_cast<uint32_t>(r.type));
    EXPECT_STREQ(own.acName, "IMX178");
    EXPECT_STREQ(own.acSizeClass, "CMOS_6M");
    ASSERT_EQ(CIMX178::GetSensorType(r.type, &stat), 0);
    EXPECT_STREQ(stat.acName, r.staticName);
    ASSERT_EQ(SensorInf::GetSensorType(r.type, &stat), 0);
    EXPECT_STREQ(stat.acName, r.staticName);
    _tSensorCfg cfg{};
    ASSERT_EQ(drv.GetSensorCfg(&cfg), 0);
    const _tExpose& e = cfg.sExpose;
    // Comparing the limits as one list makes a failure print all of them together.
    EXPECT_EQ(std::vector<uint32_t>({e.uAeTargetMin, e.uAeTargetMax, e.uAnalogGainMin,
                                     e.uAnalogGainMax, e.uExpLinesMin, e.uExpLinesMax}),
              std::vector<uint32_t>({60, 160, 1000, 30000, 1, 16384}));
    const _tResolutionRange& rr = cfg.sResolutionRange;
    EXPECT_EQ(std::vector<int64_t>({rr.iHeightMax, rr.iHeightMin, rr.iWidthMax, rr.iWidthMin,
                                    rr.uModeMask0}),
              std::vector<int64_t>({2048, 32, 3072, 32, 3}));
    EXPECT_EQ(drv.GetSensorCfg(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv.GetSensorType(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv.GetImageInfo(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    // The check passes even on boards that Init refuses, so success here does not mean that the
    // sensor can be brought up.
    EXPECT_EQ(CIMX178::Check(r.type, &dev), 0);
  }
  FakeImgInf dev;
  for (auto type : {SENSOR_IMX178C, SENSOR_IMX178M}) {
    std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(type, &dev));
    EXPECT_NE(dynamic_cast<CIMX178*>(drv.get()), nullptr);
  }
  // The factory builds this driver on the requested type alone. A wrong sensor is therefore not
  // noticed at this point, unlike with the EV76C5x0 types, which read an ID.
  EXPECT_EQ(dev.Count("ReadSensorReg"), 0u);  // no chip check
}

}  // namespace
