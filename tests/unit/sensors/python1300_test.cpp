// TEST_LABELS: unit
// PYTHON1300 against the recording fake hardware: the chip check, Init by
// board, format, window and speed with the device calls written by hand,
// the power sequences whole, frame length and timer-unit exposure (the
// worked examples and sweeps), gain codes, stream and trigger, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/PYTHON1300.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using sensor_trace::Cat;

// Bits 16 to 23 give the storage size of a pixel: 0x08 is 8 bits, while 0x10 is 16, so a 12-bit
// pixel occupies two bytes. The byte counts and the last IMG value in the tables follow from this.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// The variadic call does no conversion, so a format must read its values as long long (%lld,
// %04llX). A format with one conversion leaves b unread, which printf permits. Text beyond 47
// characters would be cut off.
std::string Fmt(const char* fmt, long long a, long long b = 0) {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// Device calls one line each; the sensor's 9-bit registers in decimal as
// its documentation numbers them, values in hex. Lists of up to 9 pairs are
// shown whole.
std::vector<std::string> Trace(FakeImgInf& dev) {
  sensor_trace::TraceStyle style;
  // Nine is the length of the longest list written out below, the soft power-down starting at 192.
  // The 17-pair upload exceeds it and shrinks to its first pair and a count, "REGS 41=085F ..
  // x17".
  style.wholePairs = 9;
  style.reg = "%lld";
  style.i2cHex = false;
  style.pauses = false;
  // Calls named here leave no line in the trace, so an expected or empty trace says nothing about
  // them.
  style.hidden = {"SetFpgaOutputSyncParam"};
  return sensor_trace::Trace(dev, style);
}

// Field of view and output size are set equal, and value-initialisation zeroes whatever is not
// assigned, so a case depends on nothing but its arguments.
InitCameraParam_Tag Param(int w, int h, int hoff, int voff, unsigned media, int speed) {
  InitCameraParam_Tag p{};
  p.sResolution.iIndex = 255;
  p.sResolution.iWidth = p.sResolution.iWidthFOV = w;
  p.sResolution.iHeight = p.sResolution.iHeightFOV = h;
  p.sResolution.iHOffset = hoff;
  p.sResolution.iVOffset = voff;
  p.iFrameSpeed = speed;
  p.uMediaType = media;
  p.iTransferMode = 1;  // not used: memory mode 0
  return p;
}

// The part of Init that is the same for each scenario, between the trigger reset and the window
// writes. Its middle three entries (192, the 17 pairs, 204=01E1) are the sequence
// InitializeZeroROT produces in PowerSequencesWhole. The order is part of the expectation, since
// traces are compared element by element.
const std::vector<std::string> kPowerUp = {
    "REGS 2=0000 8=0000 16=0003 17=2113 20=0000 26=2280 27=3D2D 32=7004",
    "REGS 9=0000 32=7006 34=0001 128=0000", "REG 192=080C", "REGS 41=085F .. x17",
    "REG 204=01E1", "REGS 10=0000 32=7007 40=0003 42=4113 48=0001 64=0001 72=0017 112=0007"};

// One Init call with its expected outcome. Frame length and frame time carry the same number
// because a timer unit lasts 1 us; they are separate since one checks the register value and the
// other the reported time.
struct Scenario {
  const char* name;
  SensorTypeE type;
  int board;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  uint16_t frameLength;
  double frameTimeUs;
};

// Register 256 packs the last 8-pixel column group in its high byte and the first in its low byte:
// 159 and 0 give 9F00. Rows are rounded down to even, so offset 3 starts at 2 (257=0002) and ends
// at 2 + 512 = 514 (258=0202). In the second case the column start of 8 falls back to group 0 on
// the sensor, and the IMG line carries the remaining offset of 8.
std::vector<Scenario> Scenarios() {
  // Registers 199, 200 and 201 hold the timer unit in clock ticks, the frame length and the
  // exposure: 0x48 = 72, 0x129A = 4762 and 0x3E8 = 1000. The frame length is the full-frame value
  // scaled by area, so 640x512 is a quarter of 40000, or 10000. The third MEM value must hold a
  // frame: 1280 x 1024 bytes exceed 1048576 and get 2097152, while 1000 x 1000 fit into the
  // smaller size.
  return {
      {"board 100, full frame, 8-bit, speed 2", SENSOR_PYTHON1300C, 100,
       Param(1280, 1024, 0, 0, kBayerGR8, 2),
       Cat({{"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 0 34", "PLL 36 1 2 2 12 13 13 4",
             "IN 0x11", "TRIG 0 0 1 0"},
            kPowerUp,
            // end ceil(1280 / 8) - 1 = 159, start 0
            {"REG 256=9F00", "REG 257=0000", "REG 258=0400", "REG 199=0048", "REG 200=129A",
             "IMG 0 0 1280 1024 1280 1024 8", "MEM 0 134217728 2097152 0", "FMT 0x01080008",
             "REGS 204=01E1 205=0080", "REG 206=0377", "REG 199=0048", "REG 201=03E8",
             "REG 206=037F"}}),
       4762, 4762.0},
      {"board 201, mono 640x512 at (9, 3), 12-bit, speed 0", SENSOR_PYTHON1300M, 201,
       Param(640, 512, 9, 3, kMono12, 0),
       Cat({{"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0 34",
             "PLL 18 1 1 1 18 12 4 27", "IN 0x31", "TRIG 0 0 1 0"},
            kPowerUp,
            // start 8: end ceil(648 / 8) - 1 = 80, start 8 / 8 = 1 with bit 0 cleared
            {"REG 256=5000", "REG 257=0002", "REG 258=0202", "REG 199=0024", "REG 200=2710",
             "IMG 8 0 640 512 640 512 16", "MEM 0 134217728 1048576 0", "FMT 0x01100005",
             "REGS 204=01E1 205=0080", "REG 206=0377", "REG 199=0024", "REG 201=03E8",
             "REG 206=037F"}}),
       10000, 10000.0},
      {"board 203, 1000x1000 at (8, 0), 8-bit, speed 1", SENSOR_PYTHON1300C, 203,
       Param(1000, 1000, 8, 0, kBayerGR8, 1),
       Cat({{"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0 34",
             "PLL 18 1 1 1 18 12 4 27", "IN 0x11", "TRIG 0 0 1 0"},
            kPowerUp,
            // 1 000 000 x 20000 / 1310720 = 15258
            {"REG 256=7D00", "REG 257=0000", "REG 258=03E8", "REG 199=0024", "REG 200=3B9A",
             "IMG 8 0 1000 1000 1000 1000 8", "MEM 0 134217728 1048576 0", "FMT 0x01080008",
             "REGS 204=01E1 205=0080", "REG 206=0377", "REG 199=0024", "REG 201=03E8",
             "REG 206=037F"}}),
       15258, 15258.0},
  };
}

TEST(Python1300Init, ScenarioTable) {
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Boards 201 and 203 pulse bit 16 of this register low and high again. Preloading the other
    // bits shows that they survive: 0x12345 becomes 0x2345, then 0x12345. Board 100 makes the same
    // low-high step on GPIO 28 and does not read the register.
    dev.SetFpgaRegValue(15, 0x12345);
    CPYTHON1300 drv(s.type, &dev);
    // Drops whatever the constructor recorded, so the trace starts with the first call of Init.
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv.FrameLength(), s.frameLength);
    EXPECT_NEAR(drv.LineTimeNs(), 1000.0, 1e-6);  // one timer unit is 1 us
    double us = 0;
    drv.GetFrameTime(&us);
    EXPECT_NEAR(us, s.frameTimeUs, 1e-6);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    const auto& r = s.param.sResolution;
    const bool twelve = s.param.uMediaType == kMono12;
    EXPECT_EQ(info.uBytes, static_cast<uint32_t>(r.iWidth * r.iHeight * (twelve ? 2 : 1)));
    // Gain and exposure come from Init's own closing writes: 205=0080 is a gain of 1000, and
    // 201=03E8 is 1000 units of 1 us.
    EXPECT_EQ(info.uAnalogGain, 1000u);
    EXPECT_NEAR(info.dExposureTime, 1000.0, 1e-6);
  }
}

// Runs each sequence directly, without Init, in an order whose list writes can be told apart: one
// per call, six in total.
TEST(Python1300Init, PowerSequencesWhole) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
  dev.ClearRecords();
  drv.RequiredUploads();
  drv.SoftPowerDown();
  drv.DisableClockMngmnt2();
  drv.DisableClockMngmnt1();
  EXPECT_EQ(drv.InitializeZeroROT(), 0);
  EXPECT_EQ(drv.InitializeNormalROT(), 0);
  // The uploads as far as they are known: the first twelve and last five
  // of the 124 pairs.
  const std::string uploads =
      "REGS 41=085F 42=4110 43=0008 65=382B 66=53C8 67=0665 68=0085 70=1111 72=0017 128=4714 "
      "129=8001 171=1002 474=10BF 475=10B2 476=10B4 477=00B1 478=0030";
  // The raw arguments are read here because the trace style would abbreviate this 17-pair list.
  // The count is asserted first, so calls[0] exists.
  const auto calls = dev.Calls("WriteSensorRegs");
  ASSERT_EQ(calls.size(), 6u);
  std::string first = "REGS";
  // Arguments alternate between register and value, hence the step of two.
  for (size_t i = 0; i < calls[0].args.size(); i += 2)
    first += Fmt(" %lld=%04llX", calls[0].args[i], calls[0].args[i + 1]);
  EXPECT_EQ(first, uploads);
  auto trace = Trace(dev);
  // The first line is the shortened RequiredUploads list, already compared in full above.
  trace.erase(trace.begin());
  // The two ROT set-ups share the 17-pair list and differ in the writes around it: 192=080C and
  // 204=01E1 for zero ROT, 192=0800 and 204=01E3 for normal ROT.
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "REGS 192=080C 10=0999 32=7006 40=0000 42=4110 48=0000 64=0000 72=0010 "
                       "112=0000",
                       "REGS 9=0000 32=7004 34=0000", "REGS 8=0099 16=0000", "REG 192=080C",
                       "REGS 41=085F .. x17", "REG 204=01E1", "REG 192=0800",
                       "REGS 41=085F .. x17", "REG 204=01E3"}));
}

TEST(Python1300Init, UnsupportedBoardsAndBadArguments) {
  // The parameters are valid, so the board alone causes the refusal. Enable and SnapshotTrigger
  // report success here, and the empty trace shows that none of the five calls reached the device.
  for (int board : {0, 9, 101, 200, 202, 303}) {
    SCOPED_TRACE(board);
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
    auto p = Param(1280, 1024, 0, 0, kBayerGR8, 2);
    dev.ClearRecords();
    EXPECT_EQ(drv.Reset(), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.SetFrameSpeed(2), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.Enable(), 0);
    EXPECT_EQ(drv.SnapshotTrigger(), 0);
    EXPECT_TRUE(Trace(dev).empty());
  }
  // A supported board is needed from here on, otherwise the board check would answer before the
  // arguments are looked at.
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
  EXPECT_EQ(drv.Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // The cases are a width below the minimum of 4, a width above 1280, an offset that pushes the
  // right edge to 642 + 640 = 1282, and a negative offset. Each must be refused before the first
  // device call.
  for (auto p : {Param(2, 1024, 0, 0, kBayerGR8, 2), Param(1282, 1024, 0, 0, kBayerGR8, 2),
                 Param(640, 512, 642, 0, kBayerGR8, 2), Param(640, 512, 0, -2, kBayerGR8, 2)}) {
    dev.ClearRecords();
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(Trace(dev).empty());
  }
  for (int speed : {-1, 3}) EXPECT_EQ(drv.SetFrameSpeed(speed), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST(Python1300Init, UncheckedPowerUpButCheckedBringUp) {
  // The power-up, window and speed writes show their failures in later
  // frames; everything before and the FPGA set-up after end Init.
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
  auto p = Param(1280, 1024, 0, 0, kBayerGR8, 2);
  // With no range given, the failure applies to every later call, so all sensor register writes of
  // Init fail and it still returns 0.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.Init(&p), 0);
  for (const char* op : {"SetGpioDir", "SetGpioVal", "SetSensorI2CCfg", "PLL_Setting",
                         "SetFpgaInputCfg", "SetTriggerCfg", "SetFpgaInputImgParam",
                         "SetFpgaMemoryCfgParam", "SetFpgaOutPixelFormat"}) {
    FakeImgInf failing;
    failing.SetFpgaType(100);
    CPYTHON1300 d(SENSOR_PYTHON1300C, &failing);
    // The last two arguments are how many calls to let pass and how many to fail, so 0, 1 hits
    // just the first call. Each operation gets its own fake, which keeps one injected failure from
    // affecting the next.
    failing.Fail(op, CAMERA_STATUS_IO_ERROR, 0, 1);
    EXPECT_EQ(d.Init(&p), CAMERA_STATUS_IO_ERROR) << op;
  }
}

TEST(Python1300Check, ChipIdentity) {
  // A match needs both register 0 = 0x50D0 and register 1 = 1. A failed read must come back as an
  // I/O error and not as a mismatch, and an unsupported board is refused even when the chip values
  // are right.
  const struct {
    int board;
    unsigned short id, revision;
    const char* failRead;
    int expected;
  } rows[] = {{100, 0x50D0, 1, nullptr, 0},
              {201, 0x50D0, 1, nullptr, 0},
              {100, 0x50D0, 2, nullptr, CAMERA_STATUS_DEVICE_MISMATCH},
              {100, 0x1234, 1, nullptr, CAMERA_STATUS_DEVICE_MISMATCH},
              {100, 0x50D0, 1, "ReadSensorReg", CAMERA_STATUS_IO_ERROR},
              {100, 0x50D0, 1, "SetSensorI2CCfg", CAMERA_STATUS_IO_ERROR},
              {0, 0x50D0, 1, nullptr, CAMERA_STATUS_NOT_SUPPORTED}};
  for (const auto& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    dev.SetSensorRegValue(0, r.id);
    dev.SetSensorRegValue(1, r.revision);
    // Left without a limit so that the failure also holds for SensorManualSet, which uses the same
    // fake after Check.
    if (r.failRead) dev.Fail(r.failRead, CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(CPYTHON1300::Check(SENSOR_PYTHON1300M, &dev), r.expected)
        << r.board << " " << r.id << " " << r.revision;
    // The caller owns the returned driver, which is null when the chip check fails. Declared after
    // the fake, it is destroyed before the device it points to.
    std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(SENSOR_PYTHON1300M, &dev));
    EXPECT_EQ(drv != nullptr, r.expected == 0);
    if (r.expected == 0) {
      EXPECT_NE(dynamic_cast<CPYTHON1300*>(drv.get()), nullptr);
    }
  }
}

// ---------------------------------------------------------------- timing

TEST(Python1300FrameSpeed, FrameLengthInSixtyFourBits) {
  // Length is width x height x full-frame length / 1310720, so 640x512 at speed 0 on board 100
  // gives 20000 / 4 = 5000. A higher speed index shortens the frame, and 12-bit data lengthens it:
  // 9524 against 4762 at speed 2. The result has to fit the 16-bit length.
  const struct {
    int board;
    unsigned media;
    int w, h, speed;
    uint16_t length;
  } rows[] = {
      {100, kBayerGR8, 1280, 1024, 2, 4762},  {100, kBayerGR8, 640, 512, 0, 5000},
      {100, kBayerGR12, 1280, 1024, 2, 9524}, {100, kBayerGR12, 1280, 1024, 1, 20000},
      {100, kBayerGR8, 1280, 1024, 0, 20000}, {201, kBayerGR12, 1280, 1024, 2, 22222},
      {203, kBayerGR12, 1280, 1024, 1, 33333},
      // 1280 x 1024 x 40000 is beyond 32 bits
      {201, kBayerGR8, 1280, 1024, 0, 40000},
  };
  for (const auto& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
    auto p = Param(r.w, r.h, 0, 0, r.media, r.speed);
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(drv.FrameLength(), r.length) << r.board << " " << r.w << " " << r.speed;
  }
}

// ------------------------------------------------------------- exposure

TEST(Python1300Exposure, TimerUnitsAndTheCoarserUnit) {
  // Up to 65535 the count is the exposure itself and the unit stays at 1 us. Beyond that the count
  // is fixed at 60000 and the unit grows: 65536 x 72 / 60000 = 78.6, cut to 78. At the cap, 65535
  // x 60000 / 72 gives 54612500 us, and a clock of 36 ticks per us doubles it.
  const struct {
    int board;
    unsigned lines;
    uint16_t mult;
    uint32_t expLines;
    double reportedUs;
  } rows[] = {
      {100, 0, 72, 0, 0},
      {100, 1000, 72, 1000, 1000},
      {100, 65535, 72, 65535, 65535},
      {100, 65536, 78, 60000, 65536},
      // n / 60000 is a real division: 70 ms stay 70 ms, not 60
      {100, 70000, 84, 60000, 70000},
      {100, 120000, 144, 60000, 120000},
      // the unit register holds 16 bits: the longest exposure it reaches
      {100, std::numeric_limits<unsigned>::max(), 65535, 60000, 54612500},
      {201, std::numeric_limits<unsigned>::max(), 65535, 60000, 109225000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.board) + " " + std::to_string(r.lines));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
    auto p = Param(1280, 1024, 0, 0, kBayerGR8, 2);
    ASSERT_EQ(drv.Init(&p), 0);
    dev.ClearRecords();
    ASSERT_EQ(drv.SetExposureLines(r.lines), 0);
    // Bit 3 of register 206 is cleared before the unit and the count change and set again
    // afterwards. A changed order fails the comparison.
    EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 206=0377", Fmt("REG 199=%04llX", r.mult),
                                                    Fmt("REG 201=%04llX", r.expLines),
                                                    "REG 206=037F"}));
    EXPECT_EQ(drv.MultTimer(), r.mult);
    EXPECT_EQ(drv.ExpLines(), r.expLines);
    double us = 0;
    drv.GetExposure(&us);
    EXPECT_NEAR(us, r.reportedUs, 1e-6);
    // What the sensor counts lies within one coarse step below the report.
    const double clockMHz = r.board == 100 ? 72 : 36;
    // For 65536 this is 60000 x 78 / 72 = 65000 us, while the report keeps the requested 65536.
    // Cutting the unit to a whole tick loses less than one tick per count, here 60000 / 72 = 833
    // us, hence the strict lower bound.
    const double programmed = r.expLines * r.mult / clockMHz;
    EXPECT_LE(programmed, us + 1e-6);
    EXPECT_GT(programmed, us - 60000 / clockMHz);
  }
}

TEST(Python1300Exposure, MicrosecondsAndFailures) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
  auto p = Param(1280, 1024, 0, 0, kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  // Microseconds round half up to whole units with a floor of 1, unlike SetExposureLines, which
  // accepts 0. The value 1e300 has to be limited while still a double, because converting it to an
  // integer type is undefined.
  const struct {
    double us;
    uint32_t expLines;
  } rows[] = {{-1.0, 1}, {0.2, 1}, {10.4, 10}, {10.5, 11}, {1e300, 60000}};
  for (const auto& r : rows) {
    ASSERT_EQ(drv.SetExposure(r.us), 0);
    EXPECT_EQ(drv.ExpLines(), r.expLines) << r.us;
  }
  // Every write of the update runs; the first failure is the result, also
  // when only the closing bracket fails.
  for (int failing : {0, 1, 2, 3}) {
    dev.ClearRecords();
    dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, failing, 1);
    EXPECT_EQ(drv.SetExposureLines(500), CAMERA_STATUS_IO_ERROR) << failing;
    EXPECT_EQ(dev.Count("WriteSensorReg"), 4u);
  }
  dev.ClearRecords();
  // A different status on the second write shows that the device's own code is passed on, not a
  // fixed I/O error.
  dev.Fail("WriteSensorReg", CAMERA_STATUS_PARAMETER_INVALID, 1, 1);
  EXPECT_EQ(drv.SetExposureLines(500), CAMERA_STATUS_PARAMETER_INVALID);
}

// ----------------------------------------------------------------- gain

TEST(Python1300Gain, StageAndDigitalCode) {
  // Register 204 selects a stage of 1x (01E1) or 1.8x (01E4), and 205 is a factor in 128ths. Both
  // divisions truncate: 1800 gives 1800 x 128 / 1000 = 230 = 0xE6, which reads back as 1796. From
  // 1801 the 1.8x stage takes over with code 128. Requests above 8000 are limited first, giving
  // code 568 and 7987; without that limit the largest unsigned value times 128 would overflow 32
  // bits.
  const struct {
    unsigned gain;
    const char* regs;
    unsigned reached;
  } rows[] = {{0, "REGS 204=01E1 205=0000", 0},       {1000, "REGS 204=01E1 205=0080", 1000},
              {1800, "REGS 204=01E1 205=00E6", 1796}, {1801, "REGS 204=01E4 205=0080", 1800},
              {3600, "REGS 204=01E4 205=0100", 3600}, {8000, "REGS 204=01E4 205=0238", 7987},
              {20000, "REGS 204=01E4 205=0238", 7987},
              {std::numeric_limits<unsigned>::max(), "REGS 204=01E4 205=0238", 7987}};
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
  for (const auto& r : rows) {
    dev.ClearRecords();
    ASSERT_EQ(drv.SetGain(r.gain), 0);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{r.regs}) << r.gain;
    unsigned reached = 0;
    drv.GetGain(&reached);
    EXPECT_EQ(reached, r.reached) << r.gain;
  }
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SetGain(1000), CAMERA_STATUS_IO_ERROR);
  unsigned reached = 0;
  drv.GetGain(&reached);
  // A failed write leaves the reported gain at the last one that was accepted, 7987 from the end
  // of the table, not the 1000 just requested.
  EXPECT_EQ(reached, 7987u);
}

// ------------------------------------------------------ stream, trigger

TEST(Python1300Stream, EnableDisableAndTrigger) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CPYTHON1300 drv(SENSOR_PYTHON1300C, &dev);
  auto p = Param(1280, 1024, 0, 0, kBayerGR12, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  dev.ClearRecords();
  ASSERT_EQ(drv.Enable(), 0);
  ASSERT_EQ(drv.Disable(), 0);
  ASSERT_EQ(drv.SetSnapshotMode(0), 0);
  ASSERT_EQ(drv.SetSnapshotMode(1), 0);
  ASSERT_EQ(drv.SetSnapshotMode(5), 0);
  ASSERT_EQ(drv.SnapshotTrigger(), 0);
  // Enable accounts for the first entry. Disable stops the sequencer (192=080C) before it changes
  // the FPGA input, switches off the PLL and sends the three power-down lists. In register 192,
  // bit 0 runs the sequencer and bit 4 selects triggered operation: 080D against 081D. The three
  // mode calls leave two groups of trigger writes, so a result of 0 does not prove that the device
  // was touched.
  EXPECT_EQ(Trace(dev),
            (std::vector<std::string>{
                "IN 0xF1", "REG 192=080C", "IN 0x161", "PLL-EN 0",
                "REGS 192=080C 10=0999 32=7006 40=0000 42=4110 48=0000 64=0000 72=0010 112=0000",
                "REGS 9=0000 32=7004 34=0000", "REGS 8=0099 16=0000", "TRIG-RD", "TRIG 264 0 1 0",
                "REG 192=080D", "TRIG-RD", "TRIG 264 6 1 1", "PULSE 10 50000", "REG 192=081D",
                "SOFT"}));
  // Failures come back; the power-down after a stopped stream does not count.
  dev.ClearRecords();
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.Disable(), CAMERA_STATUS_IO_ERROR);
  // The sequencer write comes first, and its failure ends Disable before the FPGA input is
  // changed.
  EXPECT_EQ(dev.Count("SetFpgaInputCfg"), 0u);
  // Three failures cover the three power-down lists, while the single-register stop write still
  // succeeds.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 3);
  EXPECT_EQ(drv.Disable(), 0);
  dev.Fail("SetSoftTrigger", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SnapshotTrigger(), CAMERA_STATUS_IO_ERROR);
  dev.Fail("SetTriggerCfg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SetSnapshotMode(2), CAMERA_STATUS_IO_ERROR);
  // The trigger configuration precedes the pulse width, so its failure must leave the pulse
  // unwritten.
  EXPECT_EQ(dev.Count("SetTriggerPulseWidth"), 0u);

  // A board without FPGA triggers only switches the sequencer.
  FakeImgInf other;
  other.SetFpgaType(9);
  CPYTHON1300 plain(SENSOR_PYTHON1300C, &other);
  other.ClearRecords();
  ASSERT_EQ(plain.SetSnapshotMode(2), 0);
  EXPECT_EQ(Trace(other), std::vector<std::string>{"REG 192=081D"});
}

// Board 9 offers 8-bit alone, the other two boards add 12-bit. The mask 0x200 is bit 9, matching
// the default resolution index, and 128 per colour is the same unity factor as in the gain code.
TEST(Python1300Report, CapabilityAndIdentity) {
  const struct {
    SensorTypeE type;
    int board;
    std::vector<uint32_t> formats;
    const char* staticName;
  } rows[] = {{SENSOR_PYTHON1300C, 100, {kBayerGR8, kBayerGR12}, "PYTHON1300C"},
              {SENSOR_PYTHON1300M, 203, {kMono8, kMono12}, "PYTHON1300M"},
              {SENSOR_PYTHON1300M, 9, {kMono8}, "PYTHON1300M"}};
  for (const auto& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CPYTHON1300 drv(r.type, &dev);
    SensorCapability cap;
    ASSERT_EQ(drv.GetCapability(cap), 0);
    EXPECT_EQ(cap.bMonoSensor, r.type == SENSOR_PYTHON1300M ? 1 : 0);
    EXPECT_EQ(cap.uDefaultResolution, 9u);
    EXPECT_EQ(cap.uResolutionMask, 0x200u);
    EXPECT_EQ(cap.uDefGainR + cap.uDefGainG + cap.uDefGainB, 3u * 128);
    EXPECT_EQ(cap.vecMediaTypes, r.formats);
    SensorType_Tag tag{};
    ASSERT_EQ(drv.GetSensorType(&tag), 0);
    EXPECT_STREQ(tag.acName, "PYTHON1300");
    EXPECT_STREQ(tag.acSizeClass, "CMOS_1.3M");
    // The static overload works without a driver and names the variant from the type. Its name and
    // size class differ from those of the instance method, so the two are checked separately.
    ASSERT_EQ(CPYTHON1300::GetSensorType(r.type, &tag), 0);
    EXPECT_STREQ(tag.acName, r.staticName);
    EXPECT_STREQ(tag.acSizeClass, "CMOS_1.2M");
    _tSensorCfg cfg{};
    ASSERT_EQ(drv.GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uAeTargetMin, 60u);
    // The upper limits agree with the driver's own range: SetGain saturates at 8000, and 1000000
    // units of 1 us are one second.
    EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 8000u);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, 1000000u);
    EXPECT_EQ(cfg.sResolutionRange.iWidthMin, 4);
  }
}

}  // namespace
