// TEST_LABELS: unit
// The MT9P031, MT9T001, MT9J003, MT9M001, MT9V024, OV7725 and OV5640 drivers against
// the recording fake hardware: scenarios with the device calls written by
// hand, the worked examples and edge lists, exposure and gain sweeps that
// must never wrap a register field, and fault injection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/MT9J003.h"
#include "sensors/MT9M001.h"
#include "sensors/MT9P031.h"
#include "sensors/MT9T001.h"
#include "sensors/MT9V024.h"
#include "sensors/OV5640.h"
#include "sensors/OV7725.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using sensor_trace::Window;
using sensor_trace::Param;
using sensor_trace::Cat;
using Pairs = std::vector<std::pair<unsigned short, unsigned short>>;

// In these media types the third byte is the storage per pixel: 0x08 for the 8-bit formats and
// 0x10 for the 12-bit ones. That is why the 12-bit scenarios below expect 16 in the IMG line and
// two bytes per pixel in the image size.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;
// A pair with this register number is a delay inside a sensor list, not a register write. Traces
// print it as P and the time, such as P100, and it counts as a pair: the 17 of "REGS 0007=0000 ..
// x17" include one pause.
constexpr unsigned short P = kSensorRegPause;

// The device calls, one line each; sensor lists longer than 8 pairs by their
// first pair and length (those tables are pinned whole on their own).
std::vector<std::string> Trace(FakeImgInf& dev) {
  sensor_trace::TraceStyle style;
  // A list of exactly 8 pairs, such as the MT9P031 window list, is still printed whole. One of 11
  // shrinks to its first pair and "x11", so a wrong value further in does not change the trace and
  // has to be caught through ListWrite.
  style.wholePairs = 8;
  style.i2cHex = false;
  // These two calls never reach a trace, so the expected lists below say nothing about whether,
  // when or how often a driver makes them.
  style.hidden = {"GetTriggerCfg", "SetFpgaOutputSyncParam"};
  return sensor_trace::Trace(dev, style);
}

// The pairs of the n-th sensor list write (0-based).
Pairs ListWrite(FakeImgInf& dev, size_t n) {
  // Counts WriteSensorRegs calls alone: single WriteSensorReg writes, shown as REG in the traces,
  // do not move the index. It starts from the last ClearRecords, so a new list early in a driver's
  // Init shifts the indexes used by the tests.
  Pairs out;
  const auto lists = dev.Calls("WriteSensorRegs");
  // A list that was not written comes back empty, so the caller sees a plain mismatch instead of a
  // read past the end.
  if (n >= lists.size()) return out;
  // The fake stores a list flat as register, value, register, value, so the loop after this takes
  // two arguments at a time.
  const auto& a = lists[n].args;
  for (size_t i = 0; i + 1 < a.size(); i += 2)
    out.emplace_back(static_cast<unsigned short>(a[i]), static_cast<unsigned short>(a[i + 1]));
  return out;
}

// Gains are in thousandths, so 1000 is 1x. The reported value can be lower than the one asked
// because it is worked back from the register code: on the MT9P031, 4249 gives code 33, and 33
// steps of 125 read back as 4125.
struct GainRow {
  unsigned gain, code, reported;
};

// Each gain set writes its code into sensor register `reg` and reads back as
// the gain reported.
template <class Driver>
void ExpectGainCodes(Driver& drv, FakeImgInf& dev, unsigned short reg,
                     const std::vector<GainRow>& rows) {
  // The rows run in order on one driver, so each also shows that a gain does not depend on the one
  // set before it.
  for (const GainRow& r : rows) {
    // ASSERT_EQ returns from this helper alone, not from the test that called it. Callers that
    // must stop as well wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(drv.SetGain(r.gain), 0);
    EXPECT_EQ(dev.SensorReg(reg), r.code) << r.gain;
    unsigned g = 0;
    drv.GetGain(&g);
    EXPECT_EQ(g, r.reported) << r.gain;
  }
}

// ============================================================== MT9P031

const std::vector<std::string> kP031Defaults = {"REGS 000C=0000 .. x11", "REGS 0029=0481 .. x30"};

// One Init run: the board and window to set up, the device calls expected in order, and the timing
// and image size the driver must report afterwards. The line time is written as a formula so that
// its parts can be checked by hand.
struct P031Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  double lineTimeNs;
  uint32_t bytes;
};

// Window words follow from the scenario: row start is 52 plus the even-rounded y offset, column
// start 12 plus the x offset, and the sizes are written minus one. For 1280x720 at (0, 0) that
// gives 0034, 000C, 02CF (719) and 04FF (1279). In the skip scenario the sizes come from the
// 1280x960 area, not from the 640x480 output.
TEST(Mt9p031, InitScenarios) {
  const std::vector<P031Scenario> scenarios = {
      {"GigE board 201 (24 MHz family), full 2592x1944, 12-bit, speed 2", 201, SENSOR_MT9P031C,
       Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR12, 2),
       {"FPGA-RD 15", "FPGA 15=0x0", "FPGA 15=0x10000", "I2C 144 33",
        "PLL 18 1 2 2 27 12 27 27", "IN 0x6C", "TRIG 0 0 1 0",
        "REGS 0007=1F80 000D=0001", "REGS 000D=0000 P100 0007=1F83",
        "REGS 0010=0051 0011=1801 0012=0002", "REG 0010=0053",
        "REGS 0001=0034 0002=000C 0022=0000 0023=0000 0003=0797 0004=0A1F 0005=012C 0006=0002",
        // 2592 x 1944 x 2 + 256 rounds up to 10 MiB: 12 slots in 128 MiB
        "IMG 0 0 2592 1944 2592 1944 16", "MEM 0 125829120 10485760 0", "FMT 0x01100010",
        kP031Defaults[0], kP031Defaults[1]},
       // W 1296, line length max(486, 1597) = 1597 at 96 MHz
       2.0 * (1e9 / 96e6) * 1597, 2592 * 1944 * 2},
      {"board 2 (12 MHz family), 1280x720, 8-bit, speed 1, transfer mode 2", 2, SENSOR_MT9P031C,
       Param(Window(1280, 720, 1280, 720, 0, 0), kBayerGR8, 1, 2),
       {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 23 0", "GPIO 23 1", "I2C 144 33",
        "PLL 26 1 2 2 13 26 13 13", "IN 0x4C", "TRIG 0 0 1 0",
        "REGS 0007=1F80 000D=0001", "REGS 000D=0000 P100 0007=1F83",
        "REGS 0010=0051 0011=1401 0012=0009", "REG 0010=0053",
        "REGS 0001=0034 0002=000C 0022=0000 0023=0000 0003=02CF 0004=04FF 0005=012C 0006=0002",
        "IMG 0 0 1280 720 1280 720 8", "MEM 0 134217728 1048576 2", "FMT 0x01080008",
        kP031Defaults[0], kP031Defaults[1]},
       2.0 * (1e9 / 24e6) * 941, 1280 * 720},
      {"board 0 (no FPGA trigger), mono skip 640x480 of 1280x960 at (3, 5), speed 0", 0,
       SENSOR_MT9P031M, Param(Window(640, 480, 1280, 960, 3, 5, 1), kMono8, 0),
       {"GPIO-DIR 66 0", "GPIO 66 0", "GPIO-DIR 65 0", "GPIO 65 1", "GPIO-DIR 66 0", "GPIO 66 1",
        "I2C 144 33", "GPIO-DIR 67 0", "GPIO 67 0",
        "REGS 0007=1F80 000D=0001", "REGS 000D=0000 P100 0007=1F83",
        "REGS 0010=0051 0011=1401 0012=000F", "REG 0010=0053",
        // offsets 2, 4: row start 56, column start 14; FPGA image not taken on board 0
        "REGS 0001=0038 0002=000E 0022=0001 0023=0001 0003=03BF 0004=04FF 0005=012C 0006=000A",
        kP031Defaults[0], kP031Defaults[1]},
       // W = 1280 / 4 = 320: line length max(832, 621) = 832 at 15 MHz
       2.0 * (1e9 / 15e6) * 832, 640 * 480},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A new fake for each scenario keeps register values and call records of one board out of the
    // next.
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    CMT9P031 drv(s.type, &dev);
    // Drops whatever the constructor sent, so the trace holds the calls of Init and nothing before
    // them.
    dev.ClearRecords();
    // Init takes a pointer to a parameter block it may change, as the MT9J003 does with uParam108,
    // so the scenario hands over a copy and keeps its own for the checks below.
    InitCameraParam_Tag param = s.param;
    ASSERT_EQ(drv.Init(&param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 1e-6);
    double us = 0;
    drv.GetExposure(&us);
    // The 100 lines are the value the defaults list writes to register 0x09. Straight after Init
    // they are reported in full, while an exposure set later is reported less 426 pixel clocks, as
    // the sweep test shows.
    EXPECT_NEAR(us, 100 * s.lineTimeNs / 1000.0, 1e-9);
    unsigned gain = 0;
    drv.GetGain(&gain);
    EXPECT_EQ(gain, 1000u);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, static_cast<uint32_t>(s.param.sResolution.iWidth));
    EXPECT_EQ(info.uBytes, s.bytes);
  }
}

// Compares the two long lists pair by pair, since the scenario traces show no more than their
// first pair and length.
TEST(Mt9p031, InitTablesAreWrittenWhole) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CMT9P031 drv(SENSOR_MT9P031C, &dev);
  InitCameraParam_Tag param = Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&param), 0);
  const Pairs defaults = {{0x0C, 0}, {0x0A, 0}, {0x20, 0x40}, {0x49, 0}, {0x08, 0}, {0x09, 100},
                          {0x2B, 8}, {0x2C, 8}, {0x2D, 8},    {0x2E, 8}, {0x35, 8}};
  const Pairs tuning = {
      {0x29, 0x0481}, {0x3E, 0x0087}, {0x3F, 0x0007}, {0x41, 0x0003}, {0x42, 0x0003},
      {0x43, 0x0003}, {0x4F, 0x0014}, {0x48, 0x0018}, {0x5D, 0x2D13}, {0x5E, 0x41FF},
      {0x5F, 0x1C16}, {0x57, 0x0007}, {0x70, 0x005C}, {0x71, 0x5B00}, {0x72, 0x5900},
      {0x73, 0x0200}, {0x74, 0x0200}, {0x75, 0x2800}, {0x76, 0x3E29}, {0x77, 0x3E29},
      {0x78, 0x583F}, {0x79, 0x5B00}, {0x7A, 0x5A00}, {0x7B, 0x5900}, {0x7C, 0x5900},
      {0x7E, 0x5900}, {0x7F, 0x5900}, {0x07, 0x1F82}, {0x1E, 0x4006}, {0x0B, 0x0001}};
  // Four lists come first: two for the reset, the clock set-up and the window. The defaults are
  // therefore list 4 and the tuning list 5. The single write of register 0x10 between them is not
  // counted.
  EXPECT_EQ(ListWrite(dev, 4), defaults);
  EXPECT_EQ(ListWrite(dev, 5), tuning);
  // board 100: PLL of the 24 MHz family row, vertical blanking 10
  EXPECT_EQ(dev.Calls("PLL_Setting").at(0).args,
            (std::vector<int64_t>{0x18, 1, 2, 2, 0x0D, 0x1A, 0x0D, 0x06}));
  EXPECT_EQ(drv.PadV(), 10u);
}

// The rows cover three ranges. Below 4250 the code is the gain in whole steps of 125. From 4250
// bit 0x40 is set and a step is 250, so 4250 is 0x40 + 17 = 0x51. Above 8000 the low byte stays
// 0x60 and the high byte counts further steps of 1000, so 10000 is 0x0260. The high byte ends at
// 255, which gives 8000 + 255000 = 263000.
TEST(Mt9p031, GainCodesAndReportedGain) {
  const std::vector<GainRow> rows = {{1000, 8, 1000},          {4249, 33, 4125},
                      {4250, 0x51, 4250},       {8000, 0x60, 8000},
                      {10000, 0x260, 10000},    {0, 0, 0},
                      // the 1x steps above 8x saturate in the code's high byte
                      {263000, 0xFF60, 263000}, {300000, 0xFF60, 263000},
                      {0xFFFFFFFF, 0xFF60, 263000}};
  FakeImgInf dev;
  CMT9P031 drv(SENSOR_MT9P031C, &dev);
  // Without this wrapper a refused SetGain would end the helper early and the test would carry on
  // with the null-pointer check.
  ASSERT_NO_FATAL_FAILURE(ExpectGainCodes(drv, dev, 0x35, rows));
  EXPECT_EQ(drv.GetGain(nullptr), 0);  // skipped like the other getters
}

// Exposure on a 24 MHz board at speed 2: line 33270.83 ns, pixel 10.417 ns.
TEST(Mt9p031, ExposureSweepNeverWraps) {
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CMT9P031 drv(SENSOR_MT9P031C, &dev);
  InitCameraParam_Tag param = Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&param), 0);
  // The expected values use the driver's own line time, so the next assertion first ties it to the
  // hand-worked 2 x 10.417 ns x 1597.
  const double line = drv.LineTimeNs(), pclk = 1e9 / 96e6;
  ASSERT_NEAR(line, 33270.833, 1e-3);

  // Zero must not program zero lines: the shutter is held at one line as the shortest exposure.
  ASSERT_EQ(drv.SetExposure(0.0), 0);
  EXPECT_EQ(dev.SensorReg(0x08), 0);
  EXPECT_EQ(dev.SensorReg(0x09), 1);  // one line

  // The requests rise, so the programmed line count may never fall. A count that wrapped in its 32
  // bits would show up as a drop against the previous one.
  uint64_t previous = 0;
  for (double us : {1.0, 33.27, 1000.0, 1e5, 1e7, 1e9, 1e12, 1e300,
                    std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(us);
    ASSERT_EQ(drv.SetExposure(us), 0);
    // The line count is split over two 16-bit registers, 0x08 with the upper half and 0x09 with
    // the lower. Both are read back, because a lost carry between them would not show in either
    // one alone.
    const uint64_t programmed = (uint64_t{dev.SensorReg(0x08)} << 16) | dev.SensorReg(0x09);
    EXPECT_EQ(programmed, drv.ExposureLines());
    EXPECT_GE(programmed, previous);
    previous = programmed;
    // The reported time keeps the fraction of this quotient rather than using the whole lines in
    // the register. For 1000 us it is 30.056 + 0.5 = 30.556 lines, which less 426 pixel clocks
    // reads back as about 1012.2 us. The upper bound is the largest 32-bit line count, so infinity
    // ends there too.
    const double q = std::min(us * 1000.0 / line + 0.5, 4294967295.0);
    double reported = 0;
    drv.GetExposure(&reported);
    // The tolerance grows with the value because the longest exposure is about 1.4e11 us, where
    // neighbouring doubles are further apart than 1e-9. The fixed part covers the short exposures.
    EXPECT_NEAR(reported, (q * line - 2 * 213 * pclk) / 1000.0, std::fabs(reported) * 1e-12 + 1e-9);
  }
  EXPECT_EQ(previous, 0xFFFFFFFFu);

  // Set in lines there is no rounding: the report is exactly 1000 lines less the 426 pixel clocks.
  ASSERT_EQ(drv.SetExposureLines(1000), 0);
  EXPECT_EQ(dev.SensorReg(0x09), 1000);
  double reported = 0;
  drv.GetExposure(&reported);
  EXPECT_NEAR(reported, (1000 * line - 426 * pclk) / 1000.0, 1e-9);
}

TEST(Mt9p031, FrameSpeedBoundsAndClockTable) {
  FakeImgInf dev;
  dev.SetFpgaType(305);
  CMT9P031 drv(SENSOR_MT9P031C, &dev);
  InitCameraParam_Tag param = Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR8, 1);
  // Speed 1 is set through Init so that a refused speed can be told from one that was stored: the
  // getter must still answer 1 afterwards.
  ASSERT_EQ(drv.Init(&param), 0);
  dev.ClearRecords();
  EXPECT_EQ(drv.SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv.SetFrameSpeed(-1), CAMERA_STATUS_PARAMETER_INVALID);
  int speed = -1;
  drv.GetFrameSpeed(&speed);
  EXPECT_EQ(speed, 1);
  EXPECT_TRUE(dev.Calls().empty() || dev.Count("WriteSensorRegs") == 0);
  ASSERT_EQ(drv.SetFrameSpeed(0), 0);
  // The records were cleared before the two refused speeds, so this exact trace also shows that
  // they sent nothing Trace would print. An accepted speed rewrites the clock words and then
  // switches register 0x10 from 0x51 to 0x53.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REGS 0010=0051 0011=1401 0012=0013",
                                                  "REG 0010=0053"}));
  // 12 MHz: line 2 x 83.33 x 1597, frame 1946 lines (vertical blanking 2)
  EXPECT_NEAR(drv.LineTimeNs(), 2.0 * (1e9 / 12e6) * 1597, 1e-6);
  double frameUs = 0;
  drv.GetFrameTime(&frameUs);
  EXPECT_NEAR(frameUs, 1946 * 2.0 * (1e9 / 12e6) * 1597 / 1000.0, 1e-6);
}

TEST(Mt9p031, CheckAndFaults) {
  struct Row {
    unsigned short id;
    int expected;
  };
  for (const Row& r : {Row{0x1801, 0}, Row{0x1401, CAMERA_STATUS_DEVICE_MISMATCH}}) {
    FakeImgInf dev;
    dev.SetSensorRegValue(0x0000, r.id);
    EXPECT_EQ(CMT9P031::Check(SENSOR_MT9P031C, &dev), r.expected) << r.id;
  }
  {
    FakeImgInf dev;
    dev.SetSensorRegValue(0x0000, 0x1801);
    // The chip id is right here, so a result other than the read's own status would mean that a
    // failed read had been judged by its value.
    dev.Fail("ReadSensorReg", CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(CMT9P031::Check(SENSOR_MT9P031C, &dev), CAMERA_STATUS_IO_ERROR);
  }
  {
    // The window list (fourth) fails: Init stops there with its status.
    FakeImgInf dev;
    dev.SetFpgaType(201);
    CMT9P031 drv(SENSOR_MT9P031C, &dev);
    // The third argument is the number of matching calls that still succeed. With 3 the fourth
    // list fails, the one with the window.
    dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 3);
    InitCameraParam_Tag param = Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR8, 2);
    EXPECT_EQ(drv.Init(&param), CAMERA_STATUS_IO_ERROR);
    // The FPGA image set-up comes after the window list, so its absence shows that Init returned
    // at once instead of noting the error and going on.
    EXPECT_EQ(dev.Count("SetFpgaInputImgParam"), 0u);
  }
  {
    // A failed black-level write is reported; the low 8 bits are kept.
    FakeImgInf dev;
    CMT9P031 drv(SENSOR_MT9P031C, &dev);
    // The arguments 0 and 1 fail the first matching write and no other, which is why the same
    // SetBlackLevel succeeds a few lines further down.
    dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
    EXPECT_EQ(drv.SetBlackLevel(0x1A5), CAMERA_STATUS_IO_ERROR);
    int level = 0;
    drv.GetBlackLevel(&level);
    // 0x1A5 is cut to 0xA5 before it is stored, and it is stored even though the write failed.
    // After an error the getter therefore tells what was asked, not what the sensor holds.
    EXPECT_EQ(level, 0xA5);
    EXPECT_EQ(drv.SetBlackLevel(0x1A5), 0);
    EXPECT_EQ(dev.SensorReg(0x4B), 0xA5);
  }
}

// On board 0 a mode changes sensor registers alone. On board 201 the trigger words, and the pulse
// where the mode has one, go to the FPGA before the sensor is switched. Mode 7 sends nothing and
// still returns 0.
TEST(Mt9p031, TriggerAndStream) {
  struct Row {
    int board;
    int mode;
    std::vector<std::string> trace;
  };
  const std::vector<Row> rows = {
      {201, 0, {"TRIG 264 0 1 0", "REGS 001E=4012 000B=0001"}},
      {201, 1, {"TRIG 264 6 1 1", "PULSE 100 50000", "REG 001E=4312"}},
      // the fake's second trigger word reads 0
      {201, 2, {"TRIG 264 0 1 1", "PULSE 100 50000", "REG 001E=4312"}},
      {0, 1, {"REG 001E=4312"}},
      {0, 7, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.board) + " mode " + std::to_string(r.mode));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CMT9P031 drv(SENSOR_MT9P031C, &dev);
    // Each row has its own fake, so mode 2 finds no trigger word left by mode 1. In the MT9T001
    // test the modes share one device, and there mode 2 sends 6 instead of 0.
    dev.ClearRecords();
    EXPECT_EQ(drv.SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(dev), r.trace);
  }
  FakeImgInf dev;
  CMT9P031 drv(SENSOR_MT9P031C, &dev);
  dev.ClearRecords();
  EXPECT_EQ(drv.SnapshotTrigger(), 0);
  EXPECT_EQ(drv.Enable(), 0);
  EXPECT_EQ(drv.Disable(), 0);
  // Here the software trigger is a pulse the driver makes itself: register 0x0B is set to 4 and
  // must be put back to 0, or the request would stay set.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 000B=0004", "REG 000B=0000", "REG 0007=1F82",
                                                  "REG 0007=1F80"}));
  FakeImgInf trig;
  trig.SetFpgaType(3);
  CMT9P031 t(SENSOR_MT9P031C, &trig);
  trig.ClearRecords();
  EXPECT_EQ(t.SnapshotTrigger(), 0);
  EXPECT_EQ(t.Enable(), 0);
  EXPECT_EQ(t.Disable(), 0);
  // On board 3 the trigger goes through the FPGA instead of register 0x0B. Enable sets the FPGA
  // input before the sensor starts, and Disable stops the sensor before it changes the input and
  // turns the PLL off. The MT9M001 and MT9T001 start the sensor first, so the order cannot be
  // copied between drivers.
  EXPECT_EQ(Trace(trig), (std::vector<std::string>{"SOFT", "IN 0xCC", "REG 0007=1F82",
                                                   "REG 0007=1F80", "IN 0x14C", "PLL-EN 0"}));
}

}  // namespace

namespace {

// ============================================================== MT9M001

TEST(Mt9m001, CheckByTypeAndChip) {
  // Both variants share one driver but not one chip id. Each type has to refuse the id of the
  // other, otherwise a mono sensor could be run as colour or the reverse.
  struct Row {
    SensorTypeE type;
    unsigned short id;
    int expected;
  };
  const Row rows[] = {{SENSOR_MT9M001, 0x8431, 0},
                      {SENSOR_MT9M001, 0x8421, CAMERA_STATUS_DEVICE_MISMATCH},
                      {SENSOR_MT9M001C, 0x8421, 0},
                      {SENSOR_MT9M001C, 0x8431, CAMERA_STATUS_DEVICE_MISMATCH}};
  for (const Row& r : rows) {
    FakeImgInf dev;
    dev.SetSensorRegValue(0x0000, r.id);
    EXPECT_EQ(CMT9M001::Check(r.type, &dev), r.expected) << r.type << " " << r.id;
  }
}

// Follows one driver on board 1 through Init, exposure and frame speed, so later steps start from
// the state the earlier ones left. Two more devices at the end compare how the boards slow the
// sensor down.
TEST(Mt9m001, InitOnBoard1AndEdgeCases) {
  FakeImgInf dev;
  dev.SetFpgaType(1);
  CMT9M001 drv(SENSOR_MT9M001, &dev);
  dev.ClearRecords();
  InitCameraParam_Tag param = Param(Window(1280, 1024, 1280, 1024, 0, 0), kMono8, 0);
  ASSERT_EQ(drv.Init(&param), 0);
  EXPECT_EQ(Trace(dev),
            (std::vector<std::string>{
                "GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 23 0", "GPIO 23 1", "I2C 186 33",
                "PLL 26 1 2 2 13 52 13 13", "IN 0xD", "TRIG 0 0 1 0",
                "REGS 000D=0001 P10 000D=0000 P20",
                "REGS 0062=8498 0007=0000 P100 001E=8000 0020=1104 000C=0000 0009=0032",
                "REGS 0001=0010 0002=0018 0003=03FF 0004=04FF 0005=000A 0006=000A",
                "IMG 0 0 1280 1024 1280 1024 8", "MEM 0 134217728 2097152 0", "FMT 0x01080000",
                "REG 0035=0010"}));
  unsigned gain = 0;
  drv.GetGain(&gain);
  // Init ends by writing 0x10 to gain register 0x35, and the driver has to report that as 2x, not
  // as the 1x the MT9P031 starts with.
  EXPECT_EQ(gain, 2000u);
  // speed 0 on board 1: 12 MHz, line length 1280 + 225 + 10
  const double pclk = 1e9 / 12e6;
  // The 10 is the horizontal blanking that Init wrote to register 0x05. At 12 MHz the 1515 clocks
  // take 126.25 us.
  EXPECT_NEAR(drv.LineTimeNs(), 1515 * pclk, 1e-6);

  ASSERT_EQ(drv.SetExposureLines(1), 0);
  double us = 0;
  drv.GetExposure(&us);
  // An exposure set in lines is reported less 180 pixel clocks: one line gives 1335 clocks, or
  // 111.25 us.
  EXPECT_NEAR(us, (1515 * pclk - 180 * pclk) / 1000.0, 1e-9);
  ASSERT_EQ(drv.SetExposure(0.0), 0);
  EXPECT_EQ(dev.SensorReg(0x09), 1);
  // the 16-bit shutter register saturates instead of wrapping
  for (double big : {1e7, 1e12, std::numeric_limits<double>::infinity()}) {
    // The longest exposure is 65535 lines of 126.25 us, about 8.27 s, so even the smallest request
    // here, 10 s, lies beyond it.
    ASSERT_EQ(drv.SetExposure(big), 0);
    EXPECT_EQ(dev.SensorReg(0x09), 0xFFFF);
    drv.GetExposure(&us);
    // After SetExposure the time is the full line count with no 180 clocks taken off, unlike the
    // report after SetExposureLines above.
    EXPECT_NEAR(us, 0xFFFF * 1515 * pclk / 1000.0, 1e-6);
  }
  // There is no second register for upper bits, so 0x12345 has to become 0xFFFF. Cutting it to 16
  // bits would give 0x2345, a far shorter exposure than asked.
  ASSERT_EQ(drv.SetExposureLines(0x12345), 0);
  EXPECT_EQ(dev.SensorReg(0x09), 0xFFFF);

  ASSERT_EQ(drv.SetFrameSpeed(1), 0);
  int speed = -1;
  drv.GetFrameSpeed(&speed);
  EXPECT_EQ(speed, 1);

  // On a fake with its default board type, speed 0 keeps the 48 MHz pixel clock and lengthens the
  // line through blanking register 0x05.
  FakeImgInf plain;
  CMT9M001 p(SENSOR_MT9M001, &plain);
  plain.ClearRecords();
  ASSERT_EQ(p.SetFrameSpeed(0), 0);
  EXPECT_EQ(plain.SensorReg(0x05), 1840);
  EXPECT_NEAR(p.PixelClockPeriodNs(), 1e9 / 48e6, 1e-9);
  FakeImgInf one;
  one.SetFpgaType(1);
  CMT9M001 o(SENSOR_MT9M001, &one);
  one.ClearRecords();
  ASSERT_EQ(o.SetFrameSpeed(0), 0);
  // On board 1 the same speed lowers the pixel clock to 12 MHz and writes no sensor register at
  // all. Line time has to be worked out from both clock and blanking, since each board changes a
  // different one.
  EXPECT_EQ(one.Count("WriteSensorRegs") + one.Count("WriteSensorReg"), 0u);
  EXPECT_NEAR(o.PixelClockPeriodNs(), 1e9 / 12e6, 1e-9);
}

// The third trigger value is 0 here, where the MT9P031 and MT9T001 send 1 for the same mode. Board
// 301 also shows no PLL call on Disable, unlike board 1 with the MT9T001.
TEST(Mt9m001, TriggerInputIsZeroForTriggeredModes) {
  FakeImgInf dev;
  dev.SetFpgaType(301);
  CMT9M001 drv(SENSOR_MT9M001, &dev);
  dev.ClearRecords();
  EXPECT_EQ(drv.SetSnapshotMode(1), 0);
  EXPECT_EQ(drv.Enable(), 0);
  EXPECT_EQ(drv.Disable(), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"TRIG 264 6 0 1", "PULSE 10 50000",
                                                  "REG 001E=8700", "REG 0007=0002", "IN 0x8C",
                                                  "REG 0007=0000", "IN 0x10C"}));
}

// ============================================================== MT9V024

TEST(Mt9v024, GainSaturatesAtFourTimes) {
  // The code is the gain in sixteenths, cut to whole steps: 3999 gives 63, which reads back as 63
  // / 16 = 3937. From 4000 on it stays at 64, the largest code.
  const std::vector<GainRow> rows = {{1000, 16, 1000}, {3999, 63, 3937}, {4000, 0x40, 4000},
                      {100000, 0x40, 4000}, {0xFFFFFFFF, 0x40, 4000}};
  FakeImgInf dev;
  CMT9V024 drv(SENSOR_MT9V024C, &dev);
  ExpectGainCodes(drv, dev, 0x35, rows);
}

TEST(Mt9v024, InitTimingTriggerAndKnownTableRows) {
  FakeImgInf dev;
  dev.SetFpgaType(0);
  // Another family member's id is tried first on the same fake, so the accepting check that
  // follows depends on the register value alone.
  dev.SetSensorRegValue(0x0000, 0x1801);
  EXPECT_EQ(CMT9V024::Check(SENSOR_MT9V024C, &dev), CAMERA_STATUS_DEVICE_MISMATCH);
  dev.SetSensorRegValue(0x0000, 0x1324);
  EXPECT_EQ(CMT9V024::Check(SENSOR_MT9V024C, &dev), 0);

  CMT9V024 drv(SENSOR_MT9V024M, &dev);
  dev.ClearRecords();
  InitCameraParam_Tag param = Param(Window(376, 240, 752, 480, 0, 0, 1), kMono8, 0);
  ASSERT_EQ(drv.Init(&param), 0);
  // board 0: 24 MHz, blanking 330 x 55; skip mode 1 in both directions
  EXPECT_EQ(dev.SensorReg(0x0D), 5);
  // Registers 0x03 and 0x04 hold the 752x480 area read from the array, not the 376x240 output.
  EXPECT_EQ(dev.SensorReg(0x03), 480);
  EXPECT_EQ(dev.SensorReg(0x04), 752);
  // The table of Init writes 0x1278 here, 0x0190 to 0x07 and 0x0300 to 0x0D. The values read back,
  // 400, 0x0188 and 5, come from later steps, so the table has to be sent before them.
  EXPECT_EQ(dev.SensorReg(0x0B), 400);
  EXPECT_EQ(dev.SensorReg(0x07), 0x0188);
  EXPECT_EQ(dev.SensorReg(0x72), 0);
  // The line is counted from the output width: 376 + 330 = 706 clocks, about 29.4 us.
  const double line = (376 + 330) * (1e9 / 24e6);
  EXPECT_NEAR(drv.LineTimeNs(), line, 1e-6);
  ASSERT_EQ(drv.SetFrameSpeed(2), 0);
  // On board 0 a frame speed is stored and reported but leaves the timing as it was, so code that
  // reads GetFrameSpeed must not work out a line time from it.
  EXPECT_NEAR(drv.LineTimeNs(), line, 1e-6);
  int speed = -1;
  drv.GetFrameSpeed(&speed);
  EXPECT_EQ(speed, 2);

  // The known rows of the initialisation table, in order; the whole table
  // has 151 rows.
  const Pairs known = ListWrite(dev, 0);
  // The rows split into 2 opening ones, 17 pinned in the starts list, 25 equal words for registers
  // 0x80 to 0x98 and 1 closing row, 45 in all. The offsets 2 and 19 below rest on that split.
  ASSERT_EQ(known.size(), 45u);
  EXPECT_EQ(CMT9V024::kInitTableRows, 151u);
  using Pair = std::pair<unsigned short, unsigned short>;
  EXPECT_EQ(known.front(), Pair(0x0C, 3));
  EXPECT_EQ(known[1], Pair(P, 10));
  // Register 0x0C is set to 3 first, followed by a pause, and cleared in the last row, so a row
  // appended to the table would fall after that clear.
  EXPECT_EQ(known.back(), Pair(0x0C, 0));
  const Pairs starts = {{0x01, 1},      {0x02, 4},      {0x03, 0x01E0}, {0x04, 0x02F0},
                        {0x05, 0x005E}, {0x06, 0x002D}, {0x07, 0x0190}, {0x0B, 0x1278},
                        {0x0D, 0x0300}, {0x20, 0x03C7}, {0x46, 0x231D}, {0x47, 0x0080},
                        {0x4C, 0x0002}, {0x70, 0},      {0x71, 0x002A}, {0x72, 0},
                        {0x7F, 0}};
  EXPECT_EQ(Pairs(known.begin() + 2, known.begin() + 19), starts);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(known[19 + i], std::make_pair(static_cast<unsigned short>(0x80 + i),
                                            static_cast<unsigned short>(0x04F4)));

  dev.ClearRecords();
  EXPECT_EQ(drv.SnapshotTrigger(), 0);
  // On board 0 the software trigger is a pulse on GPIO 67, high and then low, and no sensor
  // register is written.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"GPIO 67 1", "GPIO 67 0"}));
  ASSERT_EQ(drv.SetExposure(1e12), 0);
  EXPECT_EQ(dev.SensorReg(0x0B), 0xFFFF);
}

// ============================================================== MT9J003

// The tuning list of Init, pinned whole: fixed words, then the window.
Pairs J003TuningList(unsigned short rowStart, unsigned short colStart, unsigned short rowEnd,
                     unsigned short colEnd, unsigned short inc, unsigned short lineLength,
                     unsigned short frameLength, unsigned short width, unsigned short height) {
  // The order counts as much as the values. The scenario test reads the frame length as entry 24
  // and the output width as entry 25, so a pair added before them means moving those indexes.
  return {{0x3ECC, 0x0FE4}, {0x316C, 0x0429}, {0x3174, 0x8000}, {0x3E40, 0xDC05},
          {0x3E42, 0x6E22}, {0x3E44, 0xDC22}, {0x3E46, 0xFF00}, {0x3ED4, 0xF998},
          {0x3ED6, 0x9789}, {0x3EDE, 0xE41A}, {0x3EE0, 0xA43F}, {0x3EE2, 0xA4BF},
          {0x3EEC, 0x1C21}, {0x31AE, 0x0301}, {0x3040, 0x0041}, {0x0400, 0x0000},
          {0x0404, 0x0010}, {0x3002, rowStart}, {0x3004, colStart}, {0x3006, rowEnd},
          {0x3008, colEnd}, {0x0382, inc},     {0x0386, inc},     {0x0342, lineLength},
          {0x0340, frameLength}, {0x034C, width}, {0x034E, height}};
}

// Unlike the other scenario types this one has an image width of its own, since with two sensors
// the image is twice as wide as the window.
struct J003Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  Pairs tuning;
  double lineTimeNs;
  uint32_t imageWidth, bytes;
};

TEST(Mt9j003, InitScenarios) {
  const std::string kStartup =
      "REGS 0103=0001 P20 301A=0001 P20 301A=0010 3064=0805 301E=0000 301A=90D8";
  // This list goes out before each of the three clock lists below, which then set 0300 and 0302
  // again. SetFrameSpeed therefore writes two lists per call.
  const std::string kClockBase = "REGS 0300=0004 0302=0002";
  const std::string kClock80 = "REGS 0300=0002 0302=0002 0304=0001 0306=0040 0308=0008 030A=0001";
  const std::string kClock48 = "REGS 0300=0004 0302=0002 0304=0002 0306=0048 0308=0008 030A=0002";
  const std::string kClock36 = "REGS 0300=0004 0302=0002 0304=0003 0306=0048 0308=0008 030A=0002";
  const std::string kTuning = "REGS 3ECC=0FE4 .. x27";
  const std::vector<std::string> kGpio23 = {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 23 0",
                                            "GPIO 23 1", "I2C 32 34"};
  // the exposure list with the window width as lines, then the gain of 1.0x
  auto exposure = [](const char* lines) {
    return std::vector<std::string>{
        std::string("REGS 3170=0071 3010=009C 3014=03F2 3018=0000 0202=") + lines + " 30D4=B080",
        "REG 305E=1060"};
  };
  // Line length is W + extra + 100. The 80 MHz boards take extra W + 20 and 180 blanking lines,
  // the others W + 300 and 250, so board 1 has 1024 + 1324 + 100 = 2448 clocks and 768 + 250 =
  // 1018 lines. A line lasts half that many clocks, doubled when register 3016 holds 0222, the
  // slow row speed.
  const std::vector<J003Scenario> scenarios = {
      {"USB board 100, colour 1000x800, 8-bit, speed 2 (80 MHz)", 100, SENSOR_MT9J003C,
       Param(Window(1000, 800, 1000, 800, 0, 0), kBayerGR8, 2),
       Cat({{"GPIO-DIR 28 0", "GPIO 28 0", "GPIO-DIR 28 0", "GPIO 28 1", "I2C 32 34",
             "PLL 25 1 2 2 13 65 14 8", "IN 0x1C", "TRIG 0 0 1 0", kStartup, kClockBase,
             kClock80, "REG 3016=0121", kTuning, "IMG 0 0 1000 800 1000 800 8",
             "MEM 0 134217728 1048576 0", "FMT 0x01080008"},
            exposure("03E8")}),
       // extra 1000 + 20, line length 1000 + 1020 + 100, frame 800 + 180
       J003TuningList(8, 112, 807, 1111, 1, 2120, 980, 1000, 800),
       // (2120 >> 1) clocks of 12.5 ns
       1060 * 12.5, 1000, 1000 * 800},
      {"board 1, mono skip 1024x768 of 2048x1536 at (3, 5), 12-bit, speed 1", 1, SENSOR_MT9J003M,
       Param(Window(1024, 768, 2048, 1536, 3, 5, 3), kMono12, 1, 1),
       Cat({kGpio23,
            {"PLL 26 1 2 2 13 26 13 8", "IN 0x3C", "TRIG 0 0 1 0", kStartup, kClockBase,
             kClock48, "REG 3016=0222", kTuning, "IMG 0 0 1024 768 1024 768 16",
             // 1024 x 768 x 2 + 256 rounds up to 2 MiB
             "MEM 0 134217728 2097152 1", "FMT 0x01100005"},
            exposure("0400")}),
       // offsets 2, 4; read mode 3 steps by 7: ends 114 + 2048 - 7 and 12 + 1536 - 7
       J003TuningList(12, 114, 1541, 2155, 7, 2448, 1018, 1024, 768),
       // (2448 >> 1) clocks of 1/48 us, twice for the slow row speed
       1224 * (1e9 / 48e6) * 2, 1024, 1024 * 768 * 2},
      {"two-sensor board 7, both sensors, colour 1600x1200, 8-bit, speed 2", 7, SENSOR_MT9J003C,
       Param(Window(1600, 1200, 1600, 1200, 0, 0), kBayerGR8, 2, 0, 3),
       Cat({kGpio23,
            {"PLL 26 1 2 2 13 26 13 8", "IN 0x1C", "TRIG 0 0 1 0", kStartup, kClockBase,
             kClock48,
             // two sensors take the slow row speed even at speed 2
             "REG 3016=0222", kTuning, "FPGA 40=0x3", "IMG 0 0 3200 1200 1600 1200 8",
             "MEM 0 134217728 4194304 0", "FMT 0x01080008"},
            exposure("0640")}),
       J003TuningList(8, 112, 1207, 1711, 1, 3600, 1450, 1600, 1200),
       1800 * (1e9 / 48e6) * 2, 3200, 3200 * 1200},
      {"GigE board 201, mono 640x480, 12-bit, speed 0, transfer mode 2", 201, SENSOR_MT9J003M,
       Param(Window(640, 480, 640, 480, 0, 0), kMono12, 0, 2),
       Cat({{"FPGA-RD 15", "FPGA 15=0x0", "FPGA 15=0x10000", "I2C 32 34",
             "PLL 10 1 1 1 36 6 36 36", "IN 0x3C", "TRIG 0 0 1 0", kStartup, kClockBase,
             kClock80, "REG 3016=0222", kTuning, "IMG 0 0 640 480 640 480 16",
             "MEM 0 134217728 1048576 2", "FMT 0x01100005"},
            exposure("0280")}),
       J003TuningList(8, 112, 487, 751, 1, 1400, 660, 640, 480), 700 * 12.5 * 2, 640,
       640 * 480 * 2},
      {"board 301, colour 800x600, 12-bit asked: 8-bit only, speed 2", 301, SENSOR_MT9J003C,
       Param(Window(800, 600, 800, 600, 0, 0), kBayerGR12, 2),
       Cat({{"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 71 0", "GPIO 71 0", "GPIO-DIR 23 0",
             "GPIO 23 1", "GPIO-DIR 71 0", "GPIO 71 1", "GPIO-DIR 65 0", "GPIO 65 0", "I2C 32 34",
             "PLL 12 1 11 8 23 23 23 23", "IN 0x1C", "TRIG 0 0 1 0", kStartup, kClockBase,
             kClock48, "REG 3016=0121", kTuning, "IMG 0 0 800 600 800 600 8",
             "MEM 0 134217728 1048576 0", "FMT 0x01080008"},
            exposure("0320")}),
       J003TuningList(8, 112, 607, 911, 1, 2000, 850, 800, 600), 1000 * (1e9 / 48e6), 800,
       800 * 600},
      {"board 0 (no FPGA set-up): 36 MHz, extra W + 300", 0, SENSOR_MT9J003C,
       Param(Window(1000, 800, 1000, 800, 0, 0), kBayerGR8, 2),
       Cat({{"GPIO-DIR 66 0", "GPIO 66 0", "GPIO-DIR 65 0", "GPIO 65 0", "GPIO-DIR 66 0",
             "GPIO 66 1", "I2C 32 34", kStartup, kClockBase, kClock36, "REG 3016=0121", kTuning},
            exposure("03E8")}),
       J003TuningList(8, 112, 807, 1111, 1, 2400, 1050, 1000, 800), 1200 * (1e9 / 36e6), 1000,
       1000 * 800},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    CMT9J003 drv(s.type, &dev);
    dev.ClearRecords();
    InitCameraParam_Tag param = s.param;
    ASSERT_EQ(drv.Init(&param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    // The start-up list, the clock base and the clock list come before it, so the tuning list is
    // number 3.
    EXPECT_EQ(ListWrite(dev, 3), s.tuning);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 1e-6);
    unsigned lineNs = 0;
    drv.GetExpParam(&lineNs);
    // GetExpParam reports whole nanoseconds with the fraction cut off: board 0 has a line of
    // 33333.33 ns and answers 33333.
    EXPECT_EQ(lineNs, static_cast<unsigned>(s.lineTimeNs));
    double us = 0;
    drv.GetFrameTime(&us);
    // Entry 24 of the tuning list is the frame length in lines, so the reported frame time is held
    // against the word actually sent to register 0x0340.
    EXPECT_NEAR(us, s.tuning[24].second * s.lineTimeNs / 1000.0, 1e-6);
    drv.GetExposure(&us);
    // Entry 25 is the output width. Init uses the width as its first exposure in lines, so a
    // 1000-pixel window starts at 1000 lines (03E8).
    EXPECT_NEAR(us, s.tuning[25].second * s.lineTimeNs / 1000.0, 1e-6);
    unsigned gain = 0;
    drv.GetGain(&gain);
    EXPECT_EQ(gain, 1000u);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    // Board 7 with both sensors selected reports 3200 for a window of 1600, and the byte count
    // doubles with it.
    EXPECT_EQ(info.uWidth, s.imageWidth);
    EXPECT_EQ(info.uBytes, s.bytes);
  }
}

TEST(Mt9j003, IdentityAndCapability) {
  struct Row {
    SensorTypeE type;
    int board;
    unsigned char mono;
    unsigned gainR, gainB;
    std::vector<unsigned> formats;
    const char* name;
  };
  // Boards 0, 300 and 305 offer the 8-bit format alone, the others the 12-bit one as well. This
  // agrees with the board 301 scenario above, where a 12-bit request ends up as 8-bit.
  const Row rows[] = {
      {SENSOR_MT9J003C, 1, 0, 224, 156, {kBayerGR8, kBayerGR12}, "MT9J003C"},
      {SENSOR_MT9J003C, 7, 0, 224, 156, {kBayerGR8, kBayerGR12}, "MT9J003C"},
      {SENSOR_MT9J003M, 201, 1, 128, 128, {kMono8, kMono12}, "MT9J003M"},
      {SENSOR_MT9J003C, 0, 0, 224, 156, {kBayerGR8}, "MT9J003C"},
      {SENSOR_MT9J003C, 300, 0, 224, 156, {kBayerGR8}, "MT9J003C"},
      {SENSOR_MT9J003M, 305, 1, 128, 128, {kMono8}, "MT9J003M"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " on board " + std::to_string(r.board));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CMT9J003 drv(r.type, &dev);
    SensorCapability cap;
    ASSERT_EQ(drv.GetCapability(cap), 0);
    EXPECT_EQ(cap.bMonoSensor, r.mono);
    EXPECT_EQ(cap.uDefaultResolution, 14u);
    EXPECT_EQ(cap.uResolutionMask, 0x647Eu);
    EXPECT_EQ(cap.uDefGainR, r.gainR);
    EXPECT_EQ(cap.uDefGainG, 128u);
    EXPECT_EQ(cap.uDefGainB, r.gainB);
    EXPECT_EQ(cap.vecMediaTypes, r.formats);
    _tSensorCfg cfg{};
    ASSERT_EQ(drv.GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uAeTargetMin, 10u);
    EXPECT_EQ(cfg.sExpose.uAeTargetMax, 160u);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMin, 1000u);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 8000u);
    EXPECT_EQ(cfg.sExpose.uExpLinesMin, 1u);
    // This is four times the full height of 2748 lines.
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, 10992u);
    EXPECT_EQ(cfg.sResolutionRange.iHeightMax, 2748);
    EXPECT_EQ(cfg.sResolutionRange.iHeightMin, 32);
    EXPECT_EQ(cfg.sResolutionRange.iWidthMax, 3664);
    EXPECT_EQ(cfg.sResolutionRange.iWidthMin, 32);
    EXPECT_EQ(cfg.sResolutionRange.uModeMask0, 7u);
    SensorType_Tag tag{};
    ASSERT_EQ(drv.GetSensorType(&tag), 0);
    EXPECT_EQ(tag.uSensorType, static_cast<unsigned>(r.type));
    EXPECT_STREQ(tag.acName, r.name);
    EXPECT_STREQ(tag.acSizeClass, "CMOS_10M");
    SensorType_Tag fromType{};
    ASSERT_EQ(CMT9J003::GetSensorType(r.type, &fromType), 0);
    EXPECT_STREQ(fromType.acName, r.name);
  }
  SensorType_Tag tag{};
  // A type this driver does not handle is refused with "no sensor" instead of being given a
  // default name.
  EXPECT_EQ(CMT9J003::GetSensorType(SENSOR_MT9T001, &tag), CAMERA_STATUS_NO_SENSOR);
  // the chip answers 0x2C01 at register 0 once its bus is set up
  FakeImgInf dev;
  dev.SetFpgaType(1);
  dev.SetSensorRegValue(0x0000, 0x2C01);
  EXPECT_EQ(CMT9J003::Check(SENSOR_MT9J003C, &dev), 0);
  // Reset and I2C set-up have to come before the id read, as the chip answers only once its bus is
  // ready. Check therefore resets the sensor and is no passive query.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 23 0",
                                                  "GPIO 23 1", "I2C 32 34", "RD 0000"}));
}

// In the lowest range a step is 1/64 and the code ends at 0x107F, so 1999 reads back as 1 + 31/64
// = 1484. In the top range the low 7 bits count steps of 250: 0x40 is 16000 and 0x7F is 31750. The
// step must stop there, since one more would carry into the range bits. A gain below 1x is raised
// to 1x.
TEST(Mt9j003, GainCodesAndCap) {
  const std::vector<GainRow> rows = {{1000, 0x1060, 1000},   {1999, 0x107F, 1484},  {2000, 0x1840, 2000},
                      {4000, 0x1C40, 4000},   {8000, 0x1CC0, 8000},  {16000, 0x1DC0, 16000},
                      // the 7-bit step stays in the top range
                      {40000, 0x1DFF, 31750}, {0xFFFFFFFF, 0x1DFF, 31750}, {0, 0x1060, 1000}};
  FakeImgInf dev;
  CMT9J003 drv(SENSOR_MT9J003C, &dev);
  ExpectGainCodes(drv, dev, 0x305E, rows);
}

TEST(Mt9j003, DualSensorSelectionAndWindow) {
  {
    FakeImgInf dev;
    dev.SetFpgaType(7);
    CMT9J003 drv(SENSOR_MT9J003C, &dev);
    InitCameraParam_Tag param = Param(Window(1000, 800, 1000, 800, 0, 0, 1), kBayerGR8, 2, 0, 6);
    ASSERT_EQ(drv.Init(&param), 0);
    // The driver writes the selection it really uses back into the caller's parameters: 6 becomes
    // 2, one sensor. A request of 4, which has neither of the two low bits set, is refused in the
    // next block.
    EXPECT_EQ(param.uParam108, 2u);
    EXPECT_EQ(drv.SensorCount(), 1);
    ASSERT_EQ(dev.Calls("WriteFpgaReg").size(), 1u);
    // FPGA register 0x28 is the 40 seen in the board 7 trace, where selecting both sensors wrote
    // 3.
    EXPECT_EQ(dev.Calls("WriteFpgaReg")[0].args, (std::vector<int64_t>{0x28, 2}));
    // read mode 1: increments 3, ends = start + area - 3
    EXPECT_EQ(drv.ColInc(), 3);
    EXPECT_EQ(drv.ColEnd(), 112 + 1000 - 3);
    EXPECT_EQ(drv.RowEnd(), 8 + 800 - 3);
    EXPECT_EQ(dev.SensorReg(0x0202), 1000);
  }
  {
    FakeImgInf dev;
    dev.SetFpgaType(7);
    CMT9J003 drv(SENSOR_MT9J003C, &dev);
    InitCameraParam_Tag param = Param(Window(1000, 800, 1000, 800, 0, 0), kBayerGR8, 2, 0, 4);
    EXPECT_EQ(drv.Init(&param), CAMERA_STATUS_PARAMETER_INVALID);
  }
  {
    FakeImgInf dev;
    dev.SetFpgaType(1);
    dev.SetSensorRegValue(0, 0x1801);
    EXPECT_EQ(CMT9J003::Check(SENSOR_MT9J003C, &dev), CAMERA_STATUS_DEVICE_MISMATCH);
    CMT9J003 drv(SENSOR_MT9J003C, &dev);
    InitCameraParam_Tag param = Param(Window(1000, 800, 1000, 800, 0, 0), kBayerGR8, 2);
    // The chip id on this fake is still the wrong one, yet Init succeeds: it does not look at the
    // id, so a caller that cares has to call Check first.
    ASSERT_EQ(drv.Init(&param), 0);
    dev.ClearRecords();
    EXPECT_EQ(drv.SetFrameSpeed(5), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(dev.Count("WriteSensorRegs"), 2u);  // both clock lists already written
    ASSERT_EQ(drv.SetExposure(1e12), 0);
    // The exposure register is 16 bits wide, so a request far too long has to stop at 65535 lines.
    EXPECT_EQ(dev.SensorReg(0x0202), 0xFFFF);
  }
}

// ============================================================== OV7725

TEST(Ov7725, InitWritesTheWholeListForTheFullWindow) {
  // Board 303 is chosen because it is the one with a reset sequence. The end of the test shows
  // that another board gets the I2C set-up alone.
  FakeImgInf dev;
  dev.SetFpgaType(303);
  CMT9SensorBase* base = nullptr;
  COV7725 drv(SENSOR_OV7725, &dev);
  base = &drv;
  dev.ClearRecords();
  InitCameraParam_Tag param = Param(Window(640, 480, 640, 480, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&param), 0);
  const Pairs expected = {
      {0x12, 0x80}, {P, 10},      {0x12, 0x03}, {0x15, 0x02}, {0x0C, 0x00}, {0x3D, 0x03},
      {0x17, 0x22}, {0x18, 0xA4}, {0x19, 0x07}, {0x1A, 0xF4}, {0x32, 0x42}, {0x29, 0xA0},
      {0x2C, 0xF0}, {0x2A, 0x00}, {0x42, 0x7F}, {0x4D, 0x09}, {0x63, 0xF0}, {0x64, 0xFF},
      {0x65, 0x00}, {0x66, 0x00}, {0x67, 0x02}, {0x13, 0xF0}, {0x0D, 0x41}, {0x0F, 0xC5},
      {0x14, 0x11}, {0x24, 0x40}, {0x25, 0x30}, {0x26, 0xA1}, {0x2B, 0x00}, {0x6B, 0xAA},
      {0x13, 0x00}, {0x90, 0x05}, {0x91, 0x01}, {0x92, 0x05}, {0x93, 0x00}, {0x94, 0x78},
      {0x95, 0x64}, {0x96, 0x14}, {0x97, 0x12}, {0x98, 0x72}, {0x99, 0x84}, {0x9A, 0x1E},
      {0x9B, 0x08}, {0x9C, 0x20}, {0x9E, 0x00}, {0x9F, 0x00}, {0xA6, 0x04}, {0x7E, 0x0C},
      {0x7F, 0x16}, {0x80, 0x2A}, {0x81, 0x4E}, {0x82, 0x61}, {0x83, 0x6F}, {0x84, 0x7B},
      {0x85, 0x86}, {0x86, 0x8E}, {0x87, 0x97}, {0x88, 0xA4}, {0x89, 0xAF}, {0x8A, 0xC5},
      {0x8B, 0xD7}, {0x8C, 0xE8}, {0x8D, 0x20}};
  // Guards the hand-typed table itself, so a row lost here is reported as such and not as a driver
  // error.
  ASSERT_EQ(expected.size(), 63u);
  EXPECT_EQ(ListWrite(dev, 0), expected);
  EXPECT_EQ(dev.Count("SetFpgaInputImgParam"), 0u);
  EXPECT_EQ(dev.Calls("SetFpgaInputCfg").at(0).args, (std::vector<int64_t>{0}));
  _stImageInfo info{};
  // Called through the base class pointer, the way code that knows only the common interface would
  // reach it.
  ASSERT_EQ(base->GetImageInfo(&info), 0);
  // The width reported is twice the 640 pixels of the window, and the size follows from it: 1280 x
  // 480 = 614400 bytes.
  EXPECT_EQ(info.uWidth, 1280u);
  EXPECT_EQ(info.uBytes, 614400u);
  EXPECT_EQ(dev.SensorReg(0x10), 10);  // the final exposure set-up

  // odd offsets are rounded down: 3, 5 gives the window of 2, 4
  FakeImgInf a, b;
  COV7725 da(SENSOR_OV7725, &a), db(SENSOR_OV7725, &b);
  InitCameraParam_Tag pa = Param(Window(320, 240, 320, 240, 3, 5), kBayerGR8, 2);
  InitCameraParam_Tag pb = Param(Window(320, 240, 320, 240, 2, 4), kBayerGR8, 2);
  ASSERT_EQ(da.Init(&pa), 0);
  ASSERT_EQ(db.Init(&pb), 0);
  // Comparing the complete write records of the two devices shows that nothing else in Init
  // depends on the unrounded offset either.
  EXPECT_EQ(a.SensorWrites(), b.SensorWrites());
  // only board 303 has a reset sequence
  FakeImgInf plain;
  COV7725 p(SENSOR_OV7725, &plain);
  plain.ClearRecords();
  ASSERT_EQ(p.Reset(), 0);
  EXPECT_EQ(Trace(plain), (std::vector<std::string>{"I2C 66 17"}));
}

TEST(Ov7725, GainTableWithTheFineFieldCapped) {
  // Below 1x the gain register stays 0 and channel registers 0x01 and 0x03 drop from 128 in
  // proportion: 500 gives 64, 999 gives 127. From 1x up they stay at 128. The reported gain is the
  // one asked, not one worked back from the code, so 1999 reads back as 1999. The cap at 32000 is
  // the exception.
  struct Row {
    unsigned gain, code, channel, reported;
  };
  // Each octave: its first gain, one in the middle and its last, with the
  // fine step trunc((g / base - 1) x 16) under the octave's bits.
  const Row rows[] = {{500, 0x00, 64, 500},     {999, 0x00, 127, 999},
                      {1000, 0x00, 128, 1000},  {1500, 0x08, 128, 1500},  {1999, 0x0F, 128, 1999},
                      {2000, 0x10, 128, 2000},  {3000, 0x18, 128, 3000},  {3999, 0x1F, 128, 3999},
                      // 4x: bits 0x30
                      {4000, 0x30, 128, 4000},  {6000, 0x38, 128, 6000},  {7999, 0x3F, 128, 7999},
                      // 8x: bits 0x70
                      {8000, 0x70, 128, 8000},  {12000, 0x78, 128, 12000}, {15999, 0x7F, 128, 15999},
                      {16000, 0xF0, 128, 16000}, {24000, 0xF8, 128, 24000}, {31999, 0xFF, 128, 31999},
                      // the top of the last octave stays the largest gain
                      {32000, 0xFF, 128, 32000}, {40000, 0xFF, 128, 32000}};
  FakeImgInf dev;
  COV7725 drv(SENSOR_OV7725, &dev);
  for (const Row& r : rows) {
    ASSERT_EQ(drv.SetGain(r.gain), 0);
    EXPECT_EQ(dev.SensorReg(0x00), r.code) << r.gain;
    EXPECT_EQ(dev.SensorReg(0x01), r.channel) << r.gain;
    EXPECT_EQ(dev.SensorReg(0x03), r.channel) << r.gain;
    unsigned g = 0;
    drv.GetGain(&g);
    EXPECT_EQ(g, r.reported) << r.gain;
  }
  // A gain goes out as a register list, so the failure is set on WriteSensorRegs and not on the
  // single write used by the MT9 tests.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SetGain(2000), CAMERA_STATUS_IO_ERROR);
}

TEST(Ov7725, FrameSpeedsAndExposure) {
  struct Row {
    int speed;
    const char* list;
    double lineUs, frameUs;
    int reported;
  };
  // The frame time is 510 lines at each speed: 510 x 32.144 = 16393.44 us. Speed 5 is not refused:
  // it gets the registers and timing of speed 1, but the getter still reports 5.
  const Row rows[] = {{2, "REGS 0011=0000 0022=00FF 0023=0001", 32.144, 16393.44, 2},
                      {1, "REGS 0011=0001 0022=007F 0023=0003", 65.072, 33186.72, 1},
                      {0, "REGS 0011=0003 0022=003F 0023=0007", 130.144, 66373.44, 0},
                      {5, "REGS 0011=0001 0022=007F 0023=0003", 65.072, 33186.72, 5}};
  for (const Row& r : rows) {
    FakeImgInf dev;
    COV7725 drv(SENSOR_OV7725, &dev);
    dev.ClearRecords();
    ASSERT_EQ(drv.SetFrameSpeed(r.speed), 0);
    EXPECT_EQ(Trace(dev), (std::vector<std::string>{r.list}));
    double line = 0, frame = 0;
    drv.GetExposureLineTime(&line);
    drv.GetFrameTime(&frame);
    EXPECT_NEAR(line, r.lineUs, 1e-9);
    EXPECT_NEAR(frame, r.frameUs, 1e-6);
    int speed = -1;
    drv.GetFrameSpeed(&speed);
    EXPECT_EQ(speed, r.reported);
    ASSERT_EQ(drv.SetExposure(0), 0);
    // A zero exposure is held at one line, as with the other sensors.
    EXPECT_EQ(dev.SensorReg(0x10), 1);
    ASSERT_EQ(drv.SetExposure(1e12), 0);
    EXPECT_EQ(dev.SensorReg(0x08), 0xFF);
    EXPECT_EQ(dev.SensorReg(0x10), 0xFFFF);
  }
  FakeImgInf dev;
  dev.SetSensorRegValue(0x0A, 0x76);
  EXPECT_EQ(COV7725::Check(SENSOR_OV7725, &dev), CAMERA_STATUS_DEVICE_MISMATCH);
  dev.SetSensorRegValue(0x0A, 0x77);
  EXPECT_EQ(COV7725::Check(SENSOR_OV7725, &dev), 0);
}

// ============================================================== OV5640

TEST(Ov5640, BookkeepingOnlyAndNoDeviceAccess) {
  // The records are never cleared in this test, so the last check covers Check, the constructor
  // and each call after them.
  FakeImgInf dev;
  dev.SetFpgaType(201);
  EXPECT_EQ(COV5640::Check(SENSOR_OV5640, &dev), 0);
  COV5640 drv(SENSOR_OV5640, &dev);
  for (int speed : {0, 1, 2, 7}) {
    // The window and the 12-bit format asked for are ignored: the image information always
    // describes 1280x720 in the 8-bit format. Speed 7 is accepted like the others and changes
    // nothing in the timing.
    InitCameraParam_Tag param = Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR12, speed);
    ASSERT_EQ(drv.Init(&param), 0);
    double line = 0, frame = 0;
    drv.GetExposureLineTime(&line);
    drv.GetFrameTime(&frame);
    EXPECT_NEAR(line, 31.6, 1e-9);
    // 730 lines of 31.6 us.
    EXPECT_NEAR(frame, 23068.0, 1e-6);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, 1280u);
    EXPECT_EQ(info.uHeight, 720u);
    EXPECT_EQ(info.uMediaType, kBayerGR8);
  }
  struct Row {
    unsigned gain, code, reported;
  };
  // The same three ranges as the MT9P031: 9000 is 352, or 0x0160, and 16000 is 2144, or 0x0860.
  // Above 8000 the gain is cut to whole steps of 1000, so 8500 still gives the code of 8000.
  const Row rows[] = {{1000, 8, 1000},    {4249, 33, 4125},   {4250, 81, 4250},
                      {8000, 96, 8000},   {8500, 96, 8000},   {9000, 352, 9000},
                      {16000, 2144, 16000}, {0xFFFFFFFF, 0xFF60, 263000}};
  for (const Row& r : rows) {
    ASSERT_EQ(drv.SetGain(r.gain), 0);
    // The code is read from the driver because it is not written to any register of the device.
    EXPECT_EQ(drv.GainCode(), r.code) << r.gain;
    unsigned g = 0;
    drv.GetGain(&g);
    EXPECT_EQ(g, r.reported) << r.gain;
  }
  // 316 us is exactly 10 lines of 31.6 us, so rounding to whole lines cannot disturb the
  // comparison.
  ASSERT_EQ(drv.SetExposure(316.0), 0);
  double before = 0, after = 0;
  drv.GetExposure(&before);
  EXPECT_NEAR(before, 316.0, 1e-9);
  ASSERT_EQ(drv.SetExposureLines(50), 0);
  drv.GetExposure(&after);
  // Setting the exposure in lines reports success but leaves the stored time alone; 50 lines would
  // otherwise read back as 1580 us.
  EXPECT_EQ(after, before);
  // The plain | runs each of the calls, where || would stop at the first non-zero status. One
  // non-zero status is enough to make the result differ from 0.
  EXPECT_EQ(drv.Reset() | drv.Enable() | drv.Disable() | drv.SetSnapshotMode(1) |
                drv.SnapshotTrigger() | drv.SetBlackLevel(3) | drv.Uninit(),
            0);
  // The message is built only when the check fails, that is when there is at least one call, so
  // front() is not reached on an empty list.
  EXPECT_TRUE(dev.Calls().empty()) << dev.Calls().front().op;
}

}  // namespace

namespace {

// ============================================================== MT9T001

// The start-up list of Init, pinned whole: fixed words, then the window.
Pairs T001StartList(unsigned short rowStart, unsigned short colStart, unsigned short mode,
                    unsigned short fovH, unsigned short fovW) {
  // The 0x0177 exposure lines are temporary: the list sent last in Init sets 10 lines. Gain word
  // 0x0010 stays and is the 2000 the scenarios expect. Sizes go in minus one, and the skip mode is
  // written for rows and columns alike.
  return {{0x07, 0},      {0x08, 0},        {0x09, 0x0177},   {0x07, 0},        {0x1E, 0xC740},
          {0x07, 0},      {0x08, 0},        {0x09, 0x0177},   {0x35, 0x0010},   {P, 10},
          {0x01, rowStart}, {0x02, colStart}, {0x22, mode},    {0x23, mode},     {0x03, fovH - 1},
          {0x04, fovW - 1}, {0x07, 0}};
}

// One Init run of this sensor, like the MT9P031 scenarios, with the 17-pair start-up list kept
// apart because the trace shortens it.
struct T001Scenario {
  const char* name;
  int board;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  Pairs startList;
  double lineTimeNs;
  uint32_t bytes;
};

TEST(Mt9t001, InitScenarios) {
  const std::string kStart = "REGS 0007=0000 .. x17";
  const std::string kReset = "REGS 000D=0001 P10 000D=0000 P10 0049=0000";
  const std::string kExposure = "REGS 0008=0000 0009=000A 0007=0000 001E=C640";
  // Register 000A holds the clock divider: 0 gives 48 MHz, 1 gives 24 MHz and 2 gives 12 MHz. The
  // line is the output width + 369 + blanking, so the skip scenario has 1024 + 379 = 1403 clocks
  // although it reads 2048 columns. Offsets are used as they are: (3, 5) gives column 35 and row
  // 25, where the MT9P031 would round them to even.
  const std::vector<T001Scenario> scenarios = {
      {"USB board 1, full 2048x1536, 8-bit, speed 2 (48 MHz)", 1,
       Param(Window(2048, 1536, 2048, 1536, 0, 0), kBayerGR8, 2),
       {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 23 0", "GPIO 23 1", "I2C 186 33",
        "PLL 26 1 2 2 13 13 13 11", "IN 0xD", "TRIG 0 0 1 0", kReset, "REG 000A=0000",
        "REGS 0005=000A 0006=0002", kStart, "IMG 0 0 2048 1536 2048 1536 8",
        "MEM 0 134217728 4194304 0", "FMT 0x01080008", kExposure},
       T001StartList(20, 32, 0, 1536, 2048),
       // line length 2048 + 369 + 10 pixel clocks of 1/48 us
       2427 * (1e9 / 48e6), 2048 * 1536},
      {"board 301, skip 1024x768 of the full area at (3, 5) unrounded, 12-bit, speed 1", 301,
       Param(Window(1024, 768, 2048, 1536, 3, 5, 1), kBayerGR12, 1, 1),
       {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 71 0", "GPIO 71 0", "GPIO-DIR 23 0", "GPIO 23 1",
        "GPIO-DIR 71 0", "GPIO 71 1", "GPIO-DIR 65 0", "GPIO 65 0", "I2C 186 33", "IN 0x2C",
        "TRIG 0 0 1 0", kReset, "REG 000A=0001", "REGS 0005=000A 0006=0002", kStart,
        // 1024 x 768 x 2 + 256 rounds up to 2 MiB: 64 slots
        "IMG 0 0 1024 768 1024 768 16", "MEM 0 134217728 2097152 1", "FMT 0x01100010",
        kExposure},
       T001StartList(25, 35, 1, 1536, 2048), 1403 * (1e9 / 24e6), 1024 * 768 * 2},
      {"GigE board 201, 640x480, 8-bit, speed 0 (12 MHz), transfer mode 2", 201,
       Param(Window(640, 480, 640, 480, 0, 0), kBayerGR8, 0, 2),
       {"FPGA-RD 15", "FPGA 15=0x0", "FPGA 15=0x10000", "I2C 186 33", "PLL 12 1 1 1 9 9 36 36",
        "IN 0xD", "TRIG 0 0 1 0", kReset, "REG 000A=0002", "REGS 0005=000A 0006=0002", kStart,
        "IMG 0 0 640 480 640 480 8", "MEM 0 134217728 1048576 2", "FMT 0x01080008", kExposure},
       T001StartList(20, 32, 0, 480, 640), 1019 * (1e9 / 12e6), 640 * 480},
      {"board 0 (no FPGA trigger): blanking 255 / 10, no clock set-up", 0,
       Param(Window(2048, 1536, 2048, 1536, 0, 0), kBayerGR8, 2),
       {"GPIO-DIR 66 0", "GPIO 66 0", "GPIO-DIR 65 0", "GPIO 65 0", "GPIO-DIR 66 0", "GPIO 66 1",
        "I2C 186 33", kReset, "REG 000A=0000", "REGS 0005=00FF 0006=000A", kStart, kExposure},
       T001StartList(20, 32, 0, 1536, 2048), 2672 * (1e9 / 48e6), 2048 * 1536},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    CMT9T001 drv(SENSOR_MT9T001, &dev);
    dev.ClearRecords();
    InitCameraParam_Tag param = s.param;
    ASSERT_EQ(drv.Init(&param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    // The reset list is number 0 and the blanking list number 1, so the start-up list is number 2.
    // The fault table further down counts in the same way.
    EXPECT_EQ(ListWrite(dev, 2), s.startList);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 1e-6);
    double us = 0;
    drv.GetExposure(&us);
    // Ten lines come from the last list of Init, with no pixel clocks taken off as on the MT9P031.
    EXPECT_NEAR(us, 10 * s.lineTimeNs / 1000.0, 1e-9);
    unsigned gain = 0;
    drv.GetGain(&gain);
    EXPECT_EQ(gain, 2000u);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uBytes, s.bytes);
  }
}

TEST(Mt9t001, IdentityCheckAndCapability) {
  struct Row {
    unsigned short id;
    int expected;
  };
  for (const Row& r : {Row{0x1621, 0}, Row{0x1801, CAMERA_STATUS_DEVICE_MISMATCH}}) {
    FakeImgInf dev;
    dev.SetSensorRegValue(0x0000, r.id);
    EXPECT_EQ(CMT9T001::Check(SENSOR_MT9T001, &dev), r.expected) << r.id;
  }
  // Both the bus set-up and the id read can fail. The right id is in place, so the I/O status has
  // to come from the failing call and not from a mismatch.
  for (const char* op : {"ReadSensorReg", "SetSensorI2CCfg"}) {
    FakeImgInf dev;
    dev.SetSensorRegValue(0x0000, 0x1621);
    dev.Fail(op, CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(CMT9T001::Check(SENSOR_MT9T001, &dev), CAMERA_STATUS_IO_ERROR) << op;
  }
  SensorType_Tag tag{};
  EXPECT_EQ(CMT9T001::GetSensorType(SENSOR_MT9P031C, &tag), CAMERA_STATUS_NO_SENSOR);
  ASSERT_EQ(CMT9T001::GetSensorType(SENSOR_MT9T001, &tag), 0);
  EXPECT_STREQ(tag.acName, "MT9T001");
  EXPECT_STREQ(tag.acSizeClass, "CMOS_3M");

  for (int board : {0, 1}) {
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CMT9T001 drv(SENSOR_MT9T001, &dev);
    SensorCapability cap;
    ASSERT_EQ(drv.GetCapability(cap), 0);
    EXPECT_EQ(cap.uDefaultResolution, 7u);
    EXPECT_EQ(cap.uResolutionMask, 0x27FFu);
    EXPECT_EQ(cap.uDefGainR, 161u);
    EXPECT_EQ(cap.uDefGainG, 128u);
    EXPECT_EQ(cap.uDefGainB, 161u);
    // Board 0 has no 12-bit output, so offering that format there would promise something the
    // set-up cannot deliver.
    const std::vector<unsigned> formats = board == 0
                                              ? std::vector<unsigned>{kBayerGR8}
                                              : std::vector<unsigned>{kBayerGR8, kBayerGR12};
    EXPECT_EQ(cap.vecMediaTypes, formats);
    _tSensorCfg cfg{};
    ASSERT_EQ(drv.GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 32000u);
    // Eight times the full height of 1536 lines.
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, 12288u);
    EXPECT_EQ(cfg.sResolutionRange.iWidthMax, 2048);
    EXPECT_EQ(cfg.sResolutionRange.iHeightMax, 1536);
    unsigned lo = 0;
    // Either pointer may be null and is then skipped. The lower limit is already 83333 us on a
    // driver that has not been through Init.
    EXPECT_EQ(drv.GetFrameParam(&lo, nullptr), 0);
    EXPECT_EQ(lo, 83333u);
    EXPECT_EQ(drv.GetFrameParam(nullptr, nullptr), 0);
  }
}

TEST(Mt9t001, GainCodesSaturateAtTheRegisterWidth) {
  // Up to 8x the codes match the MT9P031. Above that each step of 1000 adds 1 to 0x60, so 9000 is
  // 0x61 and 32000 is 0x78. A gain of 65448000 would need 96 + 65440 = 65536, the first code that
  // no longer fits in 16 bits, and it therefore stays at 0xFFFF, which is 65447000.
  const std::vector<GainRow> rows = {
      {0, 0, 0},
      {1000, 8, 1000},
      {4249, 33, 4125},
      {4250, 0x51, 4250},
      {8000, 0x60, 8000},
      {8999, 0x60, 8000},
      {9000, 0x61, 9000},
      {32000, 0x78, 32000},
      // beyond the 16-bit register the code stays at its largest instead of wrapping to 0
      {65448000, 0xFFFF, 65447000},
      {UINT32_MAX, 0xFFFF, 65447000},
  };
  FakeImgInf dev;
  CMT9T001 drv(SENSOR_MT9T001, &dev);
  ASSERT_NO_FATAL_FAILURE(ExpectGainCodes(drv, dev, 0x35, rows));
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SetGain(1000), CAMERA_STATUS_IO_ERROR);
}

TEST(Mt9t001, ExposureSweepNeverWraps) {
  FakeImgInf dev;
  dev.SetFpgaType(1);
  CMT9T001 drv(SENSOR_MT9T001, &dev);
  InitCameraParam_Tag param = Param(Window(2048, 1536, 2048, 1536, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&param), 0);
  const double line = 2427 * (1e9 / 48e6);  // 50562.5 ns
  struct Row {
    double us;
    uint32_t lines;
  };
  // Times are rounded to whole lines and then kept between 1 and the largest 32-bit count. 25 us
  // is 0.49 lines and would round to 0; 1e12 us would need about 2e10 lines, more than 32 bits
  // hold. A negative time counts as the shortest.
  const Row rows[] = {
      {0.0, 1},
      {-5.0, 1},
      {25.0, 1},
      {1000.0, 20},  // 19.78 lines rounded
      {1e6, 19778},  // 19777.503 lines rounded
      {1e9, 19777503},
      {1e12, UINT32_MAX},
      {std::numeric_limits<double>::infinity(), UINT32_MAX},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(drv.SetExposure(r.us), 0);
    const uint32_t programmed = (uint32_t{dev.SensorReg(0x08)} << 16) | dev.SensorReg(0x09);
    EXPECT_EQ(programmed, r.lines) << r.us;
    double us = 0;
    drv.GetExposure(&us);
    // The reported time is the whole line count times the line time, so it matches the registers
    // exactly. The tolerance grows with the line count to leave room for floating-point error.
    EXPECT_NEAR(us, r.lines * line / 1000.0, 1e-6 * r.lines) << r.us;
  }
  ASSERT_EQ(drv.SetExposureLines(0x12345), 0);
  // With two registers for the exposure, 0x12345 lines are split into 1 and 0x2345. The MT9M001
  // has one register and has to saturate at this value.
  EXPECT_EQ(dev.SensorReg(0x08), 1);
  EXPECT_EQ(dev.SensorReg(0x09), 0x2345);
}

TEST(Mt9t001, FrameSpeedBlackLevelAndFaults) {
  FakeImgInf dev;
  dev.SetFpgaType(1);
  CMT9T001 drv(SENSOR_MT9T001, &dev);
  // A valid speed is set first, so that the getter shows whether the refused ones left it alone.
  ASSERT_EQ(drv.SetFrameSpeed(1), 0);
  dev.ClearRecords();
  for (int bad : {-1, 3}) EXPECT_EQ(drv.SetFrameSpeed(bad), CAMERA_STATUS_PARAMETER_INVALID);
  int speed = -1;
  drv.GetFrameSpeed(&speed);
  EXPECT_EQ(speed, 1);
  // The speed has to be checked before the device is touched: half a speed change would leave the
  // registers and the reported timing apart.
  EXPECT_TRUE(dev.Calls().empty());

  EXPECT_EQ(drv.SetBlackLevel(0x1FF), 0);
  // The level is cut to 8 bits and shifted up by four: 0x1FF becomes 0xFF, and 0x0FF0 goes into
  // the register. The getter returns the unshifted 0xFF.
  EXPECT_EQ(dev.SensorReg(0x49), 0x0FF0);
  int level = 0;
  drv.GetBlackLevel(&level);
  EXPECT_EQ(level, 0xFF);
  // a failed black-level write is reported
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SetBlackLevel(0x12), CAMERA_STATUS_IO_ERROR);

  // Init on board 1: which failures end it with their status and which are ignored.
  struct Fault {
    // A failure is named by the device call and by how many calls of that name succeed first, so
    // {"WriteSensorRegs", 2} fails the third list, the start-up list.
    const char* op;
    int skip;
    int expected;
  };
  const Fault faults[] = {
      {"SetSensorI2CCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"PLL_Setting", 0, CAMERA_STATUS_IO_ERROR},
      {"SetFpgaInputCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"SetTriggerCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 0, CAMERA_STATUS_IO_ERROR},  // reset pulse list
      {"WriteSensorReg", 0, 0},                        // clock divider: not reported
      {"WriteSensorRegs", 1, 0},                       // blanking of the frame speed: not reported
      {"WriteSensorRegs", 2, CAMERA_STATUS_IO_ERROR},  // start-up list
      {"SetFpgaInputImgParam", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 3, CAMERA_STATUS_IO_ERROR},  // exposure list
  };
  for (const Fault& f : faults) {
    FakeImgInf hw;
    hw.SetFpgaType(1);
    CMT9T001 d(SENSOR_MT9T001, &hw);
    // One call fails and later ones succeed again, so an expected result of 0 means that this
    // single failure was passed over and not that Init gave up quietly.
    hw.Fail(f.op, CAMERA_STATUS_IO_ERROR, f.skip, 1);
    InitCameraParam_Tag param = Param(Window(2048, 1536, 2048, 1536, 0, 0), kBayerGR8, 2);
    EXPECT_EQ(d.Init(&param), f.expected) << f.op << " " << f.skip;
    // nothing is sent after the first failure
    if (f.expected != 0) {
      // The last recorded call is the one that failed, so Init returned without sending anything
      // further to a device in an unknown state.
      EXPECT_EQ(hw.Calls().back().op, f.op) << f.skip;
    }
  }
  // a frame speed the sensor does not take makes Init report "not supported"
  FakeImgInf hw;
  hw.SetFpgaType(1);
  CMT9T001 d(SENSOR_MT9T001, &hw);
  InitCameraParam_Tag param = Param(Window(2048, 1536, 2048, 1536, 0, 0), kBayerGR8, 3);
  // SetFrameSpeed itself answers "parameter invalid" for speed 3, but Init reports "not supported"
  // and stops before the image set-up. A failed write inside the speed change is not reported, as
  // the fault table shows, so Init tells the two cases apart.
  EXPECT_EQ(d.Init(&param), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(hw.Count("SetFpgaInputImgParam"), 0u);
}

// The frame-time fit from a driver initialised on `board` at `speed`.
struct T001Fit {
  // The device has to stay declared before the driver: members are built in this order and the
  // driver is given the device's address.
  FakeImgInf dev;
  CMT9T001 drv{SENSOR_MT9T001, &dev};
  T001Fit(int board, int speed, int width = 2048, int height = 1536) {
    // The driver already exists when the board type is set, so the board has to take effect in
    // Init or later. The board 0 rows, which start with a blanking of 255, depend on that.
    dev.SetFpgaType(board);
    InitCameraParam_Tag param = Param(Window(width, height, width, height, 0, 0), kBayerGR8, speed);
    // EXPECT is used because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(drv.Init(&param), 0);
  }
  double FrameUs() {
    double us = 0;
    drv.GetFrameTime(&us);
    return us;
  }
  // The fit the driver reports and the registers it programmed: divider
  // (0x0A), blankings (0x05, 0x06) and the frame time.
  void ExpectFit(unsigned divider, uint32_t padH, uint32_t padV, double frameUs) {
    // The driver's own values and the registers are checked side by side, so a fit that was worked
    // out but not sent, or sent but not remembered, is caught.
    EXPECT_EQ(drv.PixelClockDivider(), divider);
    EXPECT_EQ(drv.PadH(), padH);
    EXPECT_EQ(drv.PadV(), padV);
    EXPECT_NEAR(FrameUs(), frameUs, 1e-6 * frameUs);
    EXPECT_EQ(dev.SensorReg(0x0A), divider);
    EXPECT_EQ(dev.SensorReg(0x05), padH);
    EXPECT_EQ(dev.SensorReg(0x06), padV);
  }
};

// Worked values, by hand from the fitting rules on a full window
// (2048 x 1536, line length 2427 + blanking, pixel clock 48 MHz / 2d).
TEST(Mt9t001, FrameTimeWorkedValues) {
  struct Row {
    const char* name;
    int board;
    int speed;
    // The requests run one after another on the same driver. Each fit starts from the divider and
    // blanking the last one left, so the end result depends on the path and not on the last
    // request alone.
    std::vector<double> requestsUs;
    unsigned divider;
    uint32_t padH;
    uint32_t padV;
    double frameUs;
    // Just the last row sets its own height. With 1650 lines the halved clock leaves room for a
    // single blanking line, which brings the lower limit of 3 into play.
    int height = 1536;
  };
  // The line is 2048 + 369 + horizontal blanking: 10 gives 2427 clocks, the limits 21 and 2047
  // give 2438 and 4464, and the fitted 182 gives 2599. The frame is the height plus the vertical
  // blanking, times that line, with the clock in MHz giving microseconds.
  const Row rows[] = {
      // N = round(1e8 / 50562.5) = 1978 lines: vertical blanking 442
      {"longer, blanking enough", 1, 2, {100000}, 0, 10, 442, 1978 * 50.5625},
      // 3956 lines need 2420 blanking lines: divider 1 (24 MHz), where 1977.75 lines of
      // 101.125 us round to 1978
      {"longer, divider doubled", 1, 2, {200000}, 1, 10, 442, 1978 * 101.125},
      {"below the shortest acts as 83333 us", 1, 2, {10}, 0, 10, 112, 1648 * 50.5625},
      // and back to 48 MHz: trunc(83333000 / 50562.5) = 1648 lines
      {"shorter, divider halved", 1, 2, {200000, 83333}, 0, 10, 112, 1648 * 50.5625},
      // 2e9 us needs more than any divider gives: divider 32 (750 kHz), both blankings at
      // 2047, 3583 lines of 4464 clocks, in one call
      {"above the longest acts as 2e9 us", 1, 2, {3e9}, 32, 2047, 2047, 3583 * 4464 / 0.75},
      // the divider doubles once a call up to 32; 64 is never reached
      {"divider stops below 64", 1, 2, {2e9, 2e9, 2e9, 2e9, 2e9, 2e9, 2e9, 2e9}, 32, 2047, 2047,
       3583 * 4464 / 0.75},
      // board 0: line 2672 clocks, 1536 lines take 85.5 ms already at 48 MHz: blanking held at 3,
      // 83333000 / (1539 lines x 20.833 ns) = 2599.1 clocks a line
      {"shorter at 48 MHz, line length fitted", 0, 2, {83333}, 0, 182, 3, 1539 * 2599 / 48.0},
      // at 12 MHz: halved to 24 MHz, still too long with the line at its shortest (2438
      // clocks), halved again: 83333000 / 50791.67 ns = 1640.68 lines round to 1641
      {"shorter, halved twice, line at its limit", 1, 0, {83333}, 0, 21, 105, 1641 * 2438 / 48.0},
      // 1650 lines at 24 MHz: halved, 1651 whole lines leave 1 blanking line, so it is held at 3
      {"shorter, halved, blanking held at 3", 1, 1, {83479}, 0, 21, 3, 1653 * 2438 / 48.0, 1650},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    T001Fit f(r.board, r.speed, 2048, r.height);
    for (double us : r.requestsUs) ASSERT_EQ(f.drv.SetFrameTime(us), 0);
    f.ExpectFit(r.divider, r.padH, r.padV, r.frameUs);
    // Divider 0 means the full 48 MHz and has to be handled apart, as the formula would divide by
    // zero. Divider 32 gives 48 MHz / 64 = 750 kHz.
    EXPECT_EQ(f.drv.PixelClock(), r.divider == 0 ? 48000000u : 48000000u / (2 * r.divider));
  }
}

// One call reaches the frame time nearest the request: the divider moves as
// often as it must, and the limits reported are the ones the fit reaches.
TEST(Mt9t001, FrameTimeReachedInOneCall) {
  struct Row {
    const char* name;
    std::vector<double> requestsUs;
    unsigned divider;
    uint32_t padH;
    uint32_t padV;
    double frameUs;
  };
  // From Init on board 1, 2048 x 1536, speed 2 (48 MHz, line 2427 clocks).
  const Row rows[] = {
      // beyond what divider 32 gives with both blankings at 2047: the longest frame
      {"1e8 us", {1e8}, 32, 2047, 2047, 3583 * 4464 / 0.75},
      // from the longest frame down: the line falls to 2438 clocks on the way, then
      // 1e8 / 50791.67 ns = 1968.83 lines round to 1969 at 48 MHz
      {"longest, then 100000 us", {2e9, 100000}, 0, 21, 433, 1969 * 2438 / 48.0},
      // 83333000 / 50791.67 ns = 1640.68 lines: 1641
      {"longest, 100000 us, then 83333 us", {2e9, 100000, 83333}, 0, 21, 105, 1641 * 2438 / 48.0},
      // 10 s: the line at 4464 clocks from divider 1 on; at divider 16 (1.5 MHz) 1e10 /
      // 2976000 ns = 3360.2 lines, blanking 1824
      {"10 s", {1e7}, 16, 2047, 1824, 3360 * 4464 / 1.5},
      // 3 s: divider 8 (3 MHz), 3e9 / 1488000 ns = 2016.1 lines, blanking 480
      {"3 s", {3e6}, 8, 2047, 480, 2016 * 4464 / 3.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    T001Fit f(1, 2);
    for (double us : r.requestsUs) ASSERT_EQ(f.drv.SetFrameTime(us), 0);
    f.ExpectFit(r.divider, r.padH, r.padV, r.frameUs);
  }

  struct Limits {
    int width, height;
    unsigned minUs, maxUs;
  };
  // The reported limits are rounded inwards: the shortest time goes up (101735.8 to 101736) and
  // the longest goes down (10296682.7 to 10296682), so that both can really be reached. The
  // shortest is never below 83333, even where the window would allow less.
  const Limits limits[] = {
      // (1536 + 3) x 2438 / 48 MHz = 78168 us: 83333 is reachable;
      // (1536 + 2047) x 4464 / 750 kHz = 21326016 us
      {2048, 1536, 83333, 21326016},
      // (480 + 2047) x 3056 / 750 kHz = 10296682.7 us
      {640, 480, 83333, 10296682},
      // (2000 + 3) x 2438 / 48 MHz = 101735.8 us: the shortest this window gives
      {2048, 2000, 101736, 24087744},
  };
  for (const Limits& l : limits) {
    SCOPED_TRACE(std::to_string(l.width) + "x" + std::to_string(l.height));
    T001Fit f(1, 2, l.width, l.height);
    unsigned lo = 0, hi = 0;
    // The limits are read after Init, as they depend on the window size; before it only the fixed
    // 83333 has been checked.
    ASSERT_EQ(f.drv.GetFrameParam(&lo, &hi), 0);
    EXPECT_EQ(lo, l.minUs);
    EXPECT_EQ(hi, l.maxUs);
    // both limits are reached, from either side
    ASSERT_EQ(f.drv.SetFrameTime(hi), 0);
    // One microsecond is allowed because the limit was rounded to a whole number.
    EXPECT_NEAR(f.FrameUs(), hi, 1.0);
    ASSERT_EQ(f.drv.SetFrameTime(1e12), 0);
    EXPECT_NEAR(f.FrameUs(), hi, 1.0);
    ASSERT_EQ(f.drv.SetFrameTime(lo), 0);
    // A line time in nanoseconds divided by 2000 is half a line in microseconds, the most that
    // rounding to whole lines can miss by. The extra 1.0 again covers the rounded limit.
    EXPECT_LE(std::fabs(f.FrameUs() - lo), f.drv.LineTimeNs() / 2000.0 + 1.0);
    ASSERT_EQ(f.drv.SetFrameTime(0), 0);
    EXPECT_LE(std::fabs(f.FrameUs() - lo), f.drv.LineTimeNs() / 2000.0 + 1.0);
  }
}

// Whatever the request, the fit keeps every limit and lands within one step
// of the request, or at the limit on the request's side.
TEST(Mt9t001, FrameTimeFitInvariants) {
  struct Start {
    int board;
    int speed;
    int width;
    int height;
  };
  // The starts mix boards with different first blankings, a small window, the smallest one of
  // 32x32 and one of 2000 lines whose shortest frame is longer than 83333 us.
  const Start starts[] = {{1, 2, 2048, 1536}, {1, 0, 2048, 1536}, {0, 2, 2048, 1536},
                          {201, 1, 640, 480}, {0, 2, 2048, 2000}, {1, 2, 32, 32}};
  // The values jump up and down on purpose. Each start runs the whole list on one driver, so the
  // fit has to cope with whatever divider and blanking the request before left behind.
  const double requests[] = {0,      83333,  90000, 120000, 250000, 333333, 1e6,
                             3.3e6,  1e7,    84000, 5e8,    2e9,    83333,  150000,
                             2e5,    1e6,    1e5,   85000,  4e9};
  for (const Start& s : starts) {
    T001Fit f(s.board, s.speed, s.width, s.height);
    for (double us : requests) {
      SCOPED_TRACE("board " + std::to_string(s.board) + " " + std::to_string(s.width) + "x" +
                   std::to_string(s.height) + " speed " + std::to_string(s.speed) + " request " +
                   std::to_string(us));
      // Init can leave a horizontal blanking of 10, below the fit's own minimum of 21. The range
      // is therefore checked only where the fit has changed the value.
      const uint32_t padHBefore = f.drv.PadH();
      ASSERT_EQ(f.drv.SetFrameTime(us), 0);
      // The request as the driver should see it: held between 83333 us and 2e9 us, then turned
      // into nanoseconds.
      const double t = std::min(std::max(us, 83333.0), 2e9) * 1000.0;
      const unsigned d = f.drv.PixelClockDivider();
      const uint32_t padH = f.drv.PadH(), padV = f.drv.PadV();
      EXPECT_LT(d, 64u);
      // Init programs 2 blanking lines on board 1, so even a request that needs no other change
      // has to lift this to 3.
      EXPECT_GE(padV, 3u);
      EXPECT_LE(padV, 2047u);
      if (padH != padHBefore) {
        EXPECT_GE(padH, 21u);
        EXPECT_LE(padH, 2047u);
      }
      EXPECT_EQ(f.dev.SensorReg(0x0A), d);
      EXPECT_EQ(f.dev.SensorReg(0x05), padH);
      EXPECT_EQ(f.dev.SensorReg(0x06), padV);
      // the frame the registers describe is the one reported
      const double period = 1e9 / (d == 0 ? 48000000 : 48000000 / (2 * d));
      const double line = (s.width + 369.0 + padH) * period;
      const double frame = (s.height + padV) * line;
      EXPECT_NEAR(f.drv.LineTimeNs(), line, 1e-6 * line);
      EXPECT_NEAR(f.FrameUs() * 1000.0, frame, 1e-6 * frame);
      double lineUs = 0;
      f.drv.GetExposureLineTime(&lineUs);
      EXPECT_NEAR(lineUs * 1000.0, line, 1e-6 * line);
      // nearest: within a line, or within half a clock a line when the line was fitted
      const bool lineFitted = padH != padHBefore && padH > 21 && padH < 2047;
      // A fitted line is rounded to a whole clock, so each line is off by at most half a clock and
      // the frame by that times its line count. Otherwise the vertical blanking does the fitting,
      // and one line is allowed.
      const double step = lineFitted ? (s.height + padV) * period / 2 : line;
      const bool atTop = padV == 2047 && padH == 2047;
      const bool atBottom = padV == 3 && padH == 21;
      // A miss is accepted only on the side where both blankings are at their limit: a frame too
      // short with both at 2047, or too long with 3 and 21. Anywhere else the fit could have come
      // nearer.
      if (!((frame < t && atTop) || (frame > t && atBottom))) {
        EXPECT_LE(std::fabs(frame - t), step * (1 + 1e-9)) << frame;
      }
    }
  }
}

TEST(Mt9t001, TriggerAndStream) {
  struct Row {
    int board;
    std::vector<std::string> trace;
  };
  // Per board: modes 0, 1, 2 and 7, a software trigger, Enable, Disable, Uninit.
  // Mode 2 reads back the second word mode 1 stored (6).
  const std::vector<Row> rows = {
      {1,
       {"TRIG 264 0 1 0", "REG 001E=C640", "TRIG 264 6 1 1", "PULSE 1000 50000", "REG 001E=C740",
        "TRIG 264 6 1 1", "PULSE 1000 50000", "REG 001E=C740", "SOFT", "REG 0007=0002", "IN 0x8D",
        "REG 0007=0000", "IN 0x10D", "PLL-EN 0", "REG 0007=0000"}},
      {302,
       {"TRIG 264 0 1 0", "REG 001E=C640", "TRIG 264 6 1 1", "PULSE 1000 50000", "REG 001E=C740",
        "TRIG 264 6 1 1", "PULSE 1000 50000", "REG 001E=C740", "SOFT", "REG 0007=0002", "IN 0x8C",
        "REG 0007=0000", "IN 0x10C", "REG 0007=0000"}},
      {0,
       {"REG 001E=C640", "REG 001E=C740", "REG 001E=C740", "REG 000B=0001", "REG 0007=0002",
        "REG 0007=0000", "REG 0007=0000"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.board);
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CMT9T001 drv(SENSOR_MT9T001, &dev);
    dev.ClearRecords();
    // Modes 0, 1, 2 and 7 share one device and run in this order, because mode 2 uses the trigger
    // word that mode 1 stored. Mode 7 leaves no entry in the traces.
    for (int mode : {0, 1, 2, 7}) EXPECT_EQ(drv.SetSnapshotMode(mode), 0);
    EXPECT_EQ(drv.SnapshotTrigger(), 0);
    EXPECT_EQ(drv.Enable(), 0);
    EXPECT_EQ(drv.Disable(), 0);
    EXPECT_EQ(drv.Uninit(), 0);
    // Board 302 differs from board 1 in two ways: its input words end in C instead of D, and
    // Disable makes no PLL call. Uninit stops the sensor once more even though Disable has already
    // done so.
    EXPECT_EQ(Trace(dev), r.trace);
  }
  // Enable, Disable and Uninit ignore their statuses and still do every step.
  FakeImgInf dev;
  dev.SetFpgaType(1);
  CMT9T001 drv(SENSOR_MT9T001, &dev);
  // With no count given the failure stays on, so each register write and input set-up of the three
  // calls fails.
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.Enable(), 0);
  EXPECT_EQ(drv.Disable(), 0);
  EXPECT_EQ(drv.Uninit(), 0);
  // Disable reaches the PLL as its last step, so this call shows that the failures before it did
  // not cut the shutdown short.
  EXPECT_EQ(dev.Count("PLL_enable"), 1u);
  // a failing trigger word is returned before the sensor is touched
  dev.ClearRecords();
  dev.Fail("SetTriggerCfg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.SetSnapshotMode(1), CAMERA_STATUS_IO_ERROR);
  // The FPGA trigger words go first. When they fail, the sensor keeps its old mode instead of
  // waiting for triggers the FPGA was not set up to send.
  EXPECT_EQ(dev.Count("WriteSensorReg"), 0u);
}

}  // namespace
