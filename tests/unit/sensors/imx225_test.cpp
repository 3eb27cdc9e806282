// TEST_LABELS: unit
// IMX225 driver against the recording fake hardware: bring-up by board,
// format and preset with the device calls written by hand, the exposure and
// gain examples (board 8's slow clock and stretched lines included), sweeps
// that must never wrap a register, and fault injection.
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
#include "sensors/IMX225.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;

constexpr unsigned kBayerGRBG8 = 0x01080008;
constexpr unsigned kBayerGRBG12 = 0x01100010;

using sony_trace::Cat;
using sony_trace::Hex;
using sony_trace::Param;
using sony_trace::Window;
using sony_trace::Trace;

const std::vector<std::string> kGpio28 = {"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 52 18"};
const std::vector<std::string> kGpio23 = {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1", "I2C 52 18"};
// FPGA register 15 reads 0x12345: bit 16 cleared, then set, other bits kept.
const std::vector<std::string> kFpgaReset = {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345",
                                             "I2C 52 18"};
const std::string kCommon = "REGS 3000=01 .. x40";
const std::string kClock8 = "REGS 305C=20 305D=10 305E=20 305F=10";
const std::string kClock12 = "REGS 305C=10 305D=10 305E=10 305F=10";
const std::string kClock1MHz = "REGS 305C=08 305D=10 305E=08 305F=10";
const std::string kAdc10 = "REGS 3044=E0 3005=00";
const std::string kAdc12 = "REGS 3044=E1 3005=01";
const std::string kBlack = "REGS 300A=00 300B=00";
const std::string kFinal = "REGS 30E8=00 30E9=00 3058=F6 3059=0D 305A=00";
// SetExposureLines(2000) longer than the frame: VMAX 2003, SHS1 2.
const std::string kLong2000 = "REGS 3018=D3 3019=07 301A=00 3020=02 3021=00 3022=00";

struct Scenario {
  const char* name;
  int board;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  uint32_t hmax, vmax;
  double lineTimeNs;
  uint32_t imageBytes;
  uint32_t expLinesMax;
};

std::vector<Scenario> Scenarios() {
  return {
      {"board 100, 1280X960, 8-bit, speed 2", 100,
       Param(Window(5, 1280, 960, 0, 0), kBayerGRBG8, 2),
       Cat({kGpio28,
            {"PLL 27 1 1 1 10 13 13 6", "IN 0x41", "TRIG 0 0 1 0", kCommon, kClock8, kAdc10,
             "REGS 3006=00 3007=40", kBlack,
             // VMAX 1100, HMAX 1125
             "REG 3009=00", "REGS 3018=4C 3019=04 301A=00 301B=65 301C=04",
             // window starts 8 and 24, height 960, width 1284
             "REGS 3036=10 3038=08 3039=00 303A=C0 303B=03 303C=18 303D=00 303E=04 303F=05",
             "IMG 5 17 1280 960 1280 960 8", "MEM 0 134217728 2097152 0", "FMT 0x01080008",
             kFinal, "REG 3014=00", "REG 3015=00", "REG 3009=00", kLong2000}}),
       1125, 1100, 7575.758, 1280 * 960, 7680},
      {"board 201, 1280X720 lower down, 12-bit, speed 1", 201,
       Param(Window(4, 1280, 720, 0, 121), kBayerGRBG12, 1, 2),
       Cat({kFpgaReset,
            {"PLL 18 1 1 1 48 12 5 27", "IN 0x64", "TRIG 0 0 1 0", kCommon, kClock12, kAdc12,
             "REGS 3006=00 3007=10", kBlack,
             // 12-bit output: VMAX 2200, HMAX 2250 on the halved clock
             "REG 3009=01", "REGS 3018=98 3019=08 301A=00 301B=CA 301C=08",
             "REGS 3036=10 3038=80 3039=00 303A=D0 303B=02 303C=18 303D=00 303E=04 303F=05",
             "IMG 17 11 1280 720 1280 720 16", "MEM 0 134217728 2097152 2", "FMT 0x01100010",
             kFinal, "REG 3014=00", "REG 3015=00", "REG 3009=01",
             // 2000 lines fit: SHS1 = 2200 - 2000 - 1 = 199
             "REGS 3020=C7 3021=00 3022=00"}}),
       2250, 2200, 30303.030, 1280 * 720 * 2, 7680},
      {"board 8, 640X480 at (320, 240), 8-bit, speed 0", 8,
       Param(Window(1, 640, 480, 320, 240), kBayerGRBG8, 0),
       Cat({kGpio23,
            // no clock to program; the converter runs at 12 bits
            {"IN 0x44", "TRIG 0 0 1 0", kCommon, kClock8, kAdc12,
             "REGS 3005=00 3006=22 3007=00", kBlack,
             // VMAX 550 doubled, HMAX 9000
             "REG 3009=02", "REGS 3018=4C 3019=04 301A=00 301B=28 301C=23",
             "REGS 3036=10 3038=F8 3039=00 303A=E0 303B=01 303C=58 303D=01 303E=84 303F=02",
             "IMG 9 13 640 480 640 480 8", "MEM 0 134217728 1048576 0", "FMT 0x01080008",
             kFinal, "REG 3014=00", "REG 3015=00", "REG 3009=02", kLong2000}}),
       9000, 1100, 93750.0, 640 * 480, 21333333},
      {"board 100, custom 300x200 at (101, 51), 8-bit, speed 1", 100,
       Param(Window(255, 300, 200, 101, 51), kBayerGRBG8, 1),
       Cat({kGpio28,
            {"PLL 27 1 1 1 10 13 13 6", "IN 0x41", "TRIG 0 0 1 0", kCommon, kClock8, kAdc10,
             "REGS 3006=00 3007=40", kBlack,
             "REG 3009=01", "REGS 3018=4C 3019=04 301A=00 301B=CA 301C=08",
             // offsets 100, 50: starts 58 and 124; height 304, width 372 at least
             "REGS 3036=10 3038=3A 3039=00 303A=30 303B=01 303C=7C 303D=00 303E=74 303F=01",
             "IMG 5 17 300 200 300 200 8", "MEM 0 134217728 1048576 0", "FMT 0x01080008",
             kFinal, "REG 3014=00", "REG 3015=00", "REG 3009=01", kLong2000}}),
       2250, 1100, 15151.515, 300 * 200, 7680},
  };
}

TEST(Imx225Init, ScenarioTable) {
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    dev.SetFpgaRegValue(15, 0x12345);
    CIMX225 drv(SENSOR_IMX225C, &dev);
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv.HMax(), s.hmax);
    EXPECT_EQ(drv.VMax(), s.vmax);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 0.001);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uAnalogGain, 1000u);
    EXPECT_NEAR(info.dExposureTime, 2000 * s.lineTimeNs / 1000, 0.01);
    _tSensorCfg cfg{};
    drv.GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, s.expLinesMax);
  }
}

// The common table is given whole: every pair is pinned.
TEST(Imx225Init, CommonTableWhole) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CIMX225 drv(SENSOR_IMX225C, &dev);
  auto p = Param(Window(5, 1280, 960, 0, 0), kBayerGRBG8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  const std::vector<int64_t> expected = {
      0x3000, 0x01, 0x3001, 0x00, 0xFFFF, 10,   0x300F, 0x00, 0x3012, 0x2C, 0x3013, 0x01,
      0x3016, 0x09, 0x301D, 0xC2, 0x3054, 0x67, 0x3070, 0x02, 0x3071, 0x01, 0x309E, 0x22,
      0x30A5, 0xFB, 0x30A6, 0x02, 0x30B3, 0xFF, 0x30B4, 0x01, 0x30B5, 0x42, 0x30B8, 0x10,
      0x30C2, 0x01, 0x310F, 0x0F, 0x3110, 0x0E, 0x3111, 0xE7, 0x3112, 0x9C, 0x3113, 0x83,
      0x3114, 0x10, 0x3115, 0x42, 0x3128, 0x1E, 0x31ED, 0x38, 0x320C, 0xCF, 0x324C, 0x40,
      0x324D, 0x03, 0x3261, 0xE0, 0x3262, 0x02, 0x326E, 0x2F, 0x326F, 0x30, 0x3270, 0x03,
      0x3298, 0x00, 0x329A, 0x12, 0x329B, 0xF1, 0x329C, 0x0C};
  const auto lists = dev.Calls("WriteSensorRegs");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists[0].args, expected);
}

TEST(Imx225Init, UnsupportedBoardsBadSpeedAndFailures) {
  for (int board : {0, 5, 104, 107, 200, 303}) {
    SCOPED_TRACE(board);
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CIMX225 drv(SENSOR_IMX225C, &dev);
    auto p = Param(Window(5, 1280, 960, 0, 0), kBayerGRBG8, 2);
    dev.ClearRecords();
    EXPECT_EQ(drv.Reset(), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.SetFrameSpeed(2), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.Disable(), 0);
    EXPECT_EQ(drv.SetSnapshotMode(1), 0);
    EXPECT_EQ(drv.SnapshotTrigger(), 0);
    EXPECT_TRUE(Trace(dev).empty());
  }
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CIMX225 drv(SENSOR_IMX225C, &dev);
  auto p = Param(Window(5, 1280, 960, 0, 0), kBayerGRBG8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  dev.ClearRecords();
  EXPECT_EQ(drv.SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(Trace(dev).empty());
  auto bad = Param(Window(255, 1280, 960, 2, 0), kBayerGRBG8, 2);
  EXPECT_EQ(drv.Init(&bad), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(Trace(dev).empty());

  // Lists in Init order: common, clock, converter, mode, black level, timing,
  // window, final, exposure. Timing, window, gain and exposure let the
  // bring-up go on but fail it.
  struct Row {
    const char* op;
    int skip;
    bool reachesFinal;
  } rows[] = {
      {"PLL_Setting", 0, false},     {"SetTriggerCfg", 0, false},
      {"WriteSensorRegs", 0, false}, {"WriteSensorRegs", 3, false},
      {"WriteSensorRegs", 5, true},  {"WriteSensorRegs", 6, true},
      {"WriteSensorRegs", 7, true},  {"WriteSensorRegs", 8, true},
      {"WriteSensorReg", 1, true},   {"SetFpgaMemoryCfgParam", 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " after " + std::to_string(r.skip));
    FakeImgInf d2;
    d2.SetFpgaType(100);
    CIMX225 drv2(SENSOR_IMX225C, &d2);
    d2.Fail(r.op, CAMERA_STATUS_IO_ERROR, r.skip, 1);
    EXPECT_EQ(drv2.Init(&p), CAMERA_STATUS_IO_ERROR);
    bool finalTried = false;
    for (const auto& c : d2.Calls("WriteSensorRegs"))
      finalTried |= c.args.size() == 10 && c.args[0] == 0x30E8;
    EXPECT_EQ(finalTried, r.reachesFinal);
  }
}

// ----------------------------------------------------------- frame speed

TEST(Imx225FrameSpeed, TableByBoardAndOutput) {
  struct Row {
    int board;
    unsigned media;
    int preset, w, h, speed;
    uint32_t vmax, hmax;
    uint8_t f;
    double frameMs;
  } rows[] = {
      {100, kBayerGRBG8, 5, 1280, 960, 2, 1100, 1125, 0, 8.333},
      {100, kBayerGRBG8, 5, 1280, 960, 1, 1100, 2250, 1, 16.667},
      {100, kBayerGRBG8, 5, 1280, 960, 0, 1100, 4500, 2, 33.333},
      {201, kBayerGRBG8, 5, 1280, 960, 2, 1320, 1125, 0, 10.0},
      {201, kBayerGRBG12, 5, 1280, 960, 2, 2640, 1125, 0, 40.0},
      {201, kBayerGRBG12, 5, 1280, 960, 0, 2200, 4500, 2, 133.333},
      // board 8 scales what Init set: 1280X960 gives VMAX 1100, HMAX 4500
      {8, kBayerGRBG8, 5, 1280, 960, 0, 2200, 4500, 2, 103.125},
      {8, kBayerGRBG8, 5, 1280, 960, 1, 1100, 4500, 2, 51.5625},
      {8, kBayerGRBG8, 4, 1280, 720, 2, 750, 2250, 1, 17.578},
      // 12-bit output halves board 8's clock to 48 MHz
      {8, kBayerGRBG12, 5, 1280, 960, 2, 1100, 2250, 1, 51.5625},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.board) + " speed " + std::to_string(r.speed) + " preset " +
                 std::to_string(r.preset));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CIMX225 drv(SENSOR_IMX225C, &dev);
    auto p = Param(Window(r.preset, r.w, r.h, 0, 0), r.media, r.speed);
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(drv.VMax(), r.vmax);
    EXPECT_EQ(drv.HMax(), r.hmax);
    EXPECT_EQ(drv.Reg3009() & 0x3, r.f);
    double us = 0;
    drv.GetFrameTime(&us);
    EXPECT_NEAR(us / 1000, r.frameMs, 0.001);
    int speed = -1;
    drv.GetFrameSpeed(&speed);
    EXPECT_EQ(speed, r.speed);
  }
}

// A custom window takes VMAX = h x 1100 / 960 and HMAX = w x 4500 / 1280,
// with floors of 348 lines below a height of 304 and 2250 clocks below a
// width of 640. Board 8 at speed 1 keeps them as Init sets them.
TEST(Imx225FrameSpeed, SmallWindowFloors) {
  struct Row {
    int w, h;
    uint32_t vmax, hmax;
  } rows[] = {
      {640, 32, 348, 2250},
      {640, 303, 348, 2250},  // 347.2 lines without the floor
      {640, 304, 348, 2250},  // 348.3
      {640, 305, 349, 2250},  // 349.5
      {639, 480, 550, 2250},  // 2246.5 clocks without the floor
      {641, 480, 550, 2253},  // 2253.5
      {1000, 700, 802, 3515},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    FakeImgInf dev;
    dev.SetFpgaType(8);
    CIMX225 drv(SENSOR_IMX225C, &dev);
    auto p = Param(Window(255, r.w, r.h, 0, 0), kBayerGRBG8, 1);
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(drv.VMax(), r.vmax);
    EXPECT_EQ(drv.HMax(), r.hmax);
  }
}

// --------------------------------------------------------------- exposure

struct Driver {
  FakeImgInf dev;
  CIMX225 drv;
  explicit Driver(int board = 100, int speed = 2, unsigned media = kBayerGRBG8)
      : drv(SENSOR_IMX225C, &dev) {
    dev.SetFpgaType(board);
    auto p = Param(Window(5, 1280, 960, 0, 0), media, speed);
    EXPECT_EQ(drv.Init(&p), 0);
    dev.ClearRecords();
  }
  // Exposure lines as the sensor holds them: VMAX - SHS1 - 1.
  uint32_t ProgrammedLines() const {
    auto r = [&](unsigned short reg) { return uint32_t{dev.SensorReg(reg)}; };
    const uint32_t vmax = r(0x3018) | r(0x3019) << 8 | r(0x301A) << 16;
    const uint32_t shs = r(0x3020) | r(0x3021) << 8 | r(0x3022) << 16;
    return vmax - shs - 1;
  }
};

TEST(Imx225Exposure, WorkedExamples) {
  Driver d;
  struct Step {
    double us;
    std::vector<std::string> trace;
    uint32_t lines;
    bool stretched;
  } steps[] = {
      // 660 lines, SHS1 = 1100 - 660 - 1 = 439; Init's 2000 lines had
      // stretched the frame, so VMAX 1100 comes back
      {5000, {"REGS 3020=B7 3021=01 3022=00", "REGS 3018=4C 3019=04 301A=00"}, 660, false},
      // 1320 lines: VMAX 1323, SHS1 2
      {10000, {"REGS 3018=2B 3019=05 301A=00 3020=02 3021=00 3022=00"}, 1320, true},
      {5000, {"REGS 3020=B7 3021=01 3022=00", "REGS 3018=4C 3019=04 301A=00"}, 660, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.us);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetExposure(s.us), 0);
    EXPECT_EQ(Trace(d.dev), s.trace);
    EXPECT_EQ(d.drv.ExposureLines(), s.lines);
    EXPECT_EQ(d.drv.LongExposure(), s.stretched);
    EXPECT_EQ(d.ProgrammedLines(), s.lines);
  }
  d.dev.ClearRecords();
  ASSERT_EQ(d.drv.SetExposureLines(200000), 0);
  EXPECT_EQ(Trace(d.dev),
            (std::vector<std::string>{"REGS 3018=FF 3019=FF 301A=01 3020=02 3021=00 3022=00"}));
  EXPECT_EQ(d.drv.ExposureLines(), 131068u);
  EXPECT_EQ(d.ProgrammedLines(), 131068u);
  double us = 0;
  d.drv.GetExposure(&us);
  EXPECT_NEAR(us, 131068 * (1125e9 / 148.5e6) / 1000, 1e-6);
}

// Board 8, speed 2 at 1280X960 (HMAX 2250): beyond 20 s the 1 MHz clock,
// beyond 131 068 lines a longer line, and back.
TEST(Imx225Exposure, Board8SlowClockAndStretchedLines) {
  Driver d(8, 2);
  ASSERT_EQ(d.drv.HMax(), 2250u);
  struct Step {
    double us;
    std::vector<std::string> trace;
    uint32_t clock, hmax, savedHMax, lines, expLinesMax;
  } steps[] = {
      {30e6,
       {"IN 0x44", "REG 3000=01", "REG 3002=01", kClock1MHz, "IN 0x10C4", "REG 3000=00",
        "REG 3002=00",
        // 13 333 lines of 2250 us: VMAX 13 336
        "REGS 3018=18 3019=34 301A=00 3020=02 3021=00 3022=00"},
       1000000, 2250, 0, 13333, 888888},
      {400e6,
       {// HMAX 3052 = 400 s / 131 056 lines; 131 062 lines: VMAX 131 065
        "REGS 301B=EC 301C=0B", "REGS 3018=F9 3019=FF 301A=01 3020=02 3021=00 3022=00"},
       1000000, 3052, 2250, 131062, 655307},
      {10e6,
       {"IN 0x1044", "REG 3000=01", "REG 3002=01", kClock8, "IN 0xC4", "REG 3000=00",
        "REG 3002=00",
        // 10 s at 96 MHz still needs a longer line: HMAX 7325, 131 058 lines
        "REGS 301B=9D 301C=1C", "REGS 3018=F5 3019=FF 301A=01 3020=02 3021=00 3022=00"},
       96000000, 7325, 2250, 131058, 26211604},
      {1000,
       {// the saved line comes back: 43 lines of 23.4375 us, SHS1 1056, VMAX 1100 again
        "REGS 301B=CA 301C=08", "REGS 3020=20 3021=04 3022=00", "REGS 3018=4C 3019=04 301A=00"},
       96000000, 2250, 0, 43, 85333333},
      // the same lines again: nothing to write
      {1000, {}, 96000000, 2250, 0, 43, 85333333},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.us);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetExposure(s.us), 0);
    EXPECT_EQ(Trace(d.dev), s.trace);
    EXPECT_EQ(d.drv.SensorClock(), s.clock);
    EXPECT_EQ(d.drv.HMax(), s.hmax);
    EXPECT_EQ(d.drv.SavedHMax(), s.savedHMax);
    EXPECT_EQ(d.drv.ExposureLines(), s.lines);
    _tSensorCfg cfg{};
    d.drv.GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, s.expLinesMax);
  }
  d.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(d.drv.SetExposure(30e6), CAMERA_STATUS_IO_ERROR);
}

TEST(Imx225Exposure, SweepNeverWrapsARegister) {
  for (int board : {100, 8}) {
    SCOPED_TRACE(board);
    Driver d(board, 2);
    const double inf = std::numeric_limits<double>::infinity();
    for (double us : {-1.0, 0.0, 7.0, 8300.0, 8400.0, 2e7, 2.0001e7, 5e8, 3e9, 1e13, inf,
                      std::nan(""), 1000.0}) {
      SCOPED_TRACE(us);
      d.dev.ClearRecords();
      ASSERT_EQ(d.drv.SetExposure(us), 0);
      for (const auto& w : d.dev.SensorWrites()) EXPECT_LE(w.second, 0xFF) << std::hex << w.first;
      EXPECT_LE(d.dev.SensorReg(0x301A), 1);
      EXPECT_LE(d.dev.SensorReg(0x3022), 1);
      EXPECT_LE(d.dev.SensorReg(0x301C), 0x3F);
      const uint32_t lines = d.ProgrammedLines();
      EXPECT_EQ(d.drv.ExposureLines(), lines);
      EXPECT_LE(lines, 131068u);
      double got = 0;
      d.drv.GetExposure(&got);
      EXPECT_NEAR(got, lines * d.drv.LineTimeNs() / 1000, 1e-6);
    }
  }
}

// ------------------------------------------------------------------- gain

TEST(Imx225Gain, CodesInTenthDecibelSteps) {
  Driver d;
  struct Row {
    unsigned request, gain;
    std::vector<std::string> trace;
    uint32_t code;
  } rows[] = {
      {2000, 2000, {"REG 3014=3C", "REG 3015=00", "REG 3009=00"}, 60},
      {30000, 30000, {"REG 3014=27", "REG 3015=01", "REG 3009=00"}, 295},
      {40000, 30000, {"REG 3014=27", "REG 3015=01", "REG 3009=00"}, 295},
      {0, 1000, {"REG 3014=00", "REG 3015=00", "REG 3009=00"}, 0},
      {0xFFFFFFFFu, 30000, {"REG 3014=27", "REG 3015=01", "REG 3009=00"}, 295},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.request);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetGain(r.request), 0);
    EXPECT_EQ(Trace(d.dev), r.trace);
    EXPECT_EQ(d.drv.GainCode(), r.code);
    EXPECT_EQ(d.drv.Reg3009() & 0x10, 0);
    unsigned g = 0;
    d.drv.GetGain(&g);
    EXPECT_EQ(g, r.gain);
  }
  // The frame-rate select in 0x3009 is kept beside the gain bit.
  Driver slow(100, 0);
  slow.dev.ClearRecords();
  ASSERT_EQ(slow.drv.SetGain(2000), 0);
  EXPECT_EQ(slow.dev.SensorReg(0x3009), 2);
  slow.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 2, 1);
  EXPECT_EQ(slow.drv.SetGain(4000), CAMERA_STATUS_IO_ERROR);
  unsigned g = 0;
  slow.drv.GetGain(&g);
  EXPECT_EQ(g, 2000u);
}

// --------------------------------------------------- stream and trigger

TEST(Imx225Stream, EnableDisableBlackLevelAndTrigger) {
  Driver d(201, 2, kBayerGRBG12);
  ASSERT_EQ(d.drv.Enable(), 0);
  ASSERT_EQ(d.drv.Disable(), 0);
  ASSERT_EQ(d.drv.SetBlackLevel(0x1F0), 0);
  EXPECT_EQ(Trace(d.dev),
            (std::vector<std::string>{"IN 0xE4", "REG 3000=00", "REG 3002=00", "IN 0x164",
                                      "REG 3000=01", "REG 3002=01", "REG 300A=F0",
                                      "REG 300B=00"}));
  int level = 0;
  d.drv.GetBlackLevel(&level);
  EXPECT_EQ(level, 0xF0);
  d.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(d.drv.Disable(), CAMERA_STATUS_IO_ERROR);
  d.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(d.drv.SetBlackLevel(3), CAMERA_STATUS_IO_ERROR);

  struct Row {
    int mode;
    std::vector<std::string> trace;
  } rows[] = {
      // the first word keeps its bits, mode 2 passes the second on
      {0, {"TRIG-RD", "TRIG 296 0 1 0"}},
      {1, {"TRIG-RD", "TRIG 296 6 1 1", "PULSE 10 50000"}},
      {2, {"TRIG-RD", "TRIG 296 3 1 1", "PULSE 10 50000"}},
      {-1, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    d.dev.SetTriggerCfg(0x20, 3, 0, 0);
    d.dev.ClearRecords();
    ASSERT_EQ(d.drv.SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(d.dev), r.trace);
  }
  d.dev.Fail("GetTriggerCfg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(d.drv.SetSnapshotMode(2), CAMERA_STATUS_IO_ERROR);
  d.dev.Fail("SetSoftTrigger", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(d.drv.SnapshotTrigger(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(d.drv.SnapshotTrigger(), 0);
}

TEST(Imx225Report, IdentityCapabilityAndLimits) {
  for (int board : {100, 8, 0}) {
    SCOPED_TRACE(board);
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CIMX225 drv(SENSOR_IMX225C, &dev);
    SensorCapability cap;
    ASSERT_EQ(drv.GetCapability(cap), 0);
    EXPECT_EQ(cap.vecMediaTypes, board ? std::vector<unsigned>({kBayerGRBG8, kBayerGRBG12})
                                       : std::vector<unsigned>({kBayerGRBG8}));
    EXPECT_EQ(cap.bMonoSensor, 0);
    EXPECT_EQ(std::vector<uint32_t>({cap.uDefGainR, cap.uDefGainG, cap.uDefGainB}),
              std::vector<uint32_t>({163, 163, 163}));
    EXPECT_EQ(cap.uDefaultResolution, 5u);
    EXPECT_EQ(cap.uResolutionMask, 0x32u);
    SensorType_Tag own{}, stat{};
    ASSERT_EQ(drv.GetSensorType(&own), 0);
    EXPECT_EQ(own.uSensorType, 51u);
    EXPECT_STREQ(own.acName, "IMX225");
    EXPECT_STREQ(own.acSizeClass, "CMOS_1.2M");
    ASSERT_EQ(SensorInf::GetSensorType(SENSOR_IMX225C, &stat), 0);
    EXPECT_STREQ(stat.acName, "IMX225C");
    _tSensorCfg cfg{};
    ASSERT_EQ(drv.GetSensorCfg(&cfg), 0);
    const _tExpose& e = cfg.sExpose;
    EXPECT_EQ(std::vector<uint32_t>({e.uAeTargetMin, e.uAeTargetMax, e.uAnalogGainMin,
                                     e.uAnalogGainMax, e.uExpLinesMin, e.uExpLinesMax}),
              std::vector<uint32_t>({60, 160, 1000, 30000, 1, 7680}));
    const _tResolutionRange& rr = cfg.sResolutionRange;
    EXPECT_EQ(std::vector<int64_t>({rr.iHeightMax, rr.iHeightMin, rr.iWidthMax, rr.iWidthMin,
                                    rr.uModeMask0}),
              std::vector<int64_t>({960, 32, 1280, 32, 3}));
  }
  FakeImgInf dev;
  std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(SENSOR_IMX225C, &dev));
  EXPECT_NE(dynamic_cast<CIMX225*>(drv.get()), nullptr);
  EXPECT_EQ(dev.Count("ReadSensorReg"), 0u);
}

}  // namespace
