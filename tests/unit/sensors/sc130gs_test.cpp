// TEST_LABELS: unit
// SC130GS against the recording fake hardware: Init by board, format,
// window and speed with the device calls written by hand, the known rows of
// the common settings, exposure in eighths of a line (worked examples and a
// sweep that must never wrap the 16-bit field), gain stages, stream and
// trigger, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/SC130GS.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using sensor_trace::Cat;

// The second byte of each code gives the storage per pixel: 0x08 is 8 bits, 0x10 is 16. The 12-bit
// formats therefore take two bytes per pixel, which the expected image size, memory slots and FPGA
// input word below depend on.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// The arguments reach snprintf as long long, so each conversion in fmt needs the ll length, as in
// %02llX. A format with one conversion ignores b. Text beyond 47 characters is cut off, which is
// ample for the register pairs built here.
std::string Fmt(const char* fmt, long long a, long long b = 0) {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// Device calls one line each; sensor lists of up to 9 pairs whole.
std::vector<std::string> Trace(FakeImgInf& dev) {
  // Every expected trace in this file depends on these settings. Hidden calls never reach a trace,
  // so an empty trace proves only that no listed call was made. Raising or lowering wholePairs
  // changes which register lists are abbreviated and so breaks the expected strings.
  sensor_trace::TraceStyle style;
  style.wholePairs = 9;
  style.value = "%02llX";
  style.i2cHex = false;
  style.pauses = false;
  style.hidden = {"ReadSensorReg", "PLL_enable", "SetFpgaOutputSyncParam"};
  return sensor_trace::Trace(dev, style);
}

InitCameraParam_Tag Param(int w, int h, int hoff, int voff, unsigned media, int speed,
                          int transferMode = 0) {
  // Value initialisation leaves every field not set below at zero. The field of view always equals
  // the window, so these tests cover no scaled resolution.
  InitCameraParam_Tag p{};
  p.sResolution.iIndex = 9;
  p.sResolution.iWidth = p.sResolution.iWidthFOV = w;
  p.sResolution.iHeight = p.sResolution.iHeightFOV = h;
  p.sResolution.iHOffset = hoff;
  p.sResolution.iVOffset = voff;
  p.iFrameSpeed = speed;
  p.uMediaType = media;
  p.iTransferMode = transferMode;
  return p;
}

// Both lists are the same for every board and window. The second has 15 pairs, more than the 9
// printed whole, so only its first pair and its count appear; KnownRowsOfTheCommonSettings checks
// the full contents.
const std::vector<std::string> kLists = {"REGS 0100=00 FFFF=0A", "REGS 3000=00 .. x15"};

// The line time follows from hmax: 1500 clocks at 47.88 MHz last 31328.32 ns. The registers take
// half of hmax and vmax, split into a low and a high byte, so 1064 lines are sent as 532 = 0x0214,
// or 320F=14 320E=02.
struct Scenario {
  const char* name;
  SensorTypeE type;
  int board;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  uint32_t hmax, vmax;
  double lineTimeNs;
};

// The rows differ in board, format and speed together. At offset (3, 5) the odd offsets drop to
// even before the fixed starts are added: 2 + 12 = 14 (0E) and 4 + 5 = 9. Mono12 adds 0x20 to the
// input word 0xD, giving 0x2D. Its 640 x 480 x 2 bytes fit a 1 MiB slot, while 1280 x 1024 bytes
// need 2 MiB. Board 201 resets through bit 16 of FPGA register 15 instead of a GPIO line. Going
// from speed 2 to speed 1 doubles VMAX from 1064 to 2128 and leaves HMAX alone.
std::vector<Scenario> Scenarios() {
  return {
      {"board 100, full frame, 8-bit, speed 2", SENSOR_SC130GSC, 100,
       Param(1280, 1024, 0, 0, kBayerGR8, 2),
       Cat({{"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 96 18", "PLL 24 1 2 2 13 13 13 8",
             "IN 0xD", "TRIG 0 0 1 0"},
            kLists,
            // starts 0 + 12 and 0 + 5
            {"REGS 3211=0C 3210=00 3209=00 3208=05 3213=05 3212=00 320B=00 320A=04",
             "IMG 0 0 1280 1024 1280 1024 8", "MEM 0 134217728 2097152 0", "FMT 0x01080008",
             // halves: 532 and 750
             "REGS 320F=14 320E=02 320D=EE 320C=02"}}),
       1500, 1064, 31328.3208},
      {"board 9, mono 640x480 at (3, 5), 12-bit, speed 0", SENSOR_SC130GSM, 9,
       Param(640, 480, 3, 5, kMono12, 0, 2),
       Cat({{"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1", "I2C 96 18", "PLL 9 16 32 0 0 0 0 0",
             "IN 0x2D", "TRIG 0 0 1 0"},
            kLists,
            {"REGS 3211=0E 3210=00 3209=80 3208=02 3213=09 3212=00 320B=E0 320A=01",
             "IMG 0 0 640 480 640 480 16", "MEM 0 134217728 1048576 2", "FMT 0x01100005",
             // VMAX 3156, HMAX 11200 for 12-bit output
             "REGS 320F=2A 320E=06 320D=E0 320C=15"}}),
       11200, 3156, 55588.9089},
      {"board 201, 8-bit, speed 1", SENSOR_SC130GSC, 201, Param(1280, 1024, 0, 0, kBayerGR8, 1),
       Cat({{"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 96 18",
             "PLL 24 1 3 3 18 16 36 36", "IN 0xD", "TRIG 0 0 1 0"},
            kLists,
            {"REGS 3211=0C 3210=00 3209=00 3208=05 3213=05 3212=00 320B=00 320A=04",
             "IMG 0 0 1280 1024 1280 1024 8", "MEM 0 134217728 2097152 0", "FMT 0x01080008",
             "REGS 320F=28 320E=04 320D=EE 320C=02"}}),
       1500, 2128, 31328.3208},
  };
}

TEST(Sc130gsInit, ScenarioTable) {
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Bit 16 is set here beforehand, so the reset on board 201 shows as 0x2345 and then 0x12345.
    // The low bits must survive both writes, which proves a read-modify-write.
    dev.SetFpgaRegValue(15, 0x12345);
    CSC130GS drv(s.type, &dev);
    // Anything recorded during construction is dropped, so the trace starts with the first call of
    // Init.
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv.HMax(), s.hmax);
    EXPECT_EQ(drv.VMax(), s.vmax);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 0.001);
    EXPECT_EQ(drv.ExposureValue(), 100u);
    int speed = -1;
    drv.GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 2);  // whatever speed was set
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    const auto& r = s.param.sResolution;
    // Mono12 is the only two-byte format in the table: 640 x 480 x 2 = 614400 bytes, against
    // 1310720 for the full 8-bit frame. A row with another 12-bit format would have to be included
    // here.
    const bool twelve = s.param.uMediaType == kMono12;
    EXPECT_EQ(info.uBytes, static_cast<uint32_t>(r.iWidth * r.iHeight * (twelve ? 2 : 1)));
    EXPECT_EQ(info.uAnalogGain, 1000u);
    EXPECT_NEAR(info.dExposureTime, 100 * s.lineTimeNs / 1000, 1e-3);
    EXPECT_NEAR(info.dLineTime, s.lineTimeNs / 1000, 1e-6);
  }
}

TEST(Sc130gsInit, KnownRowsOfTheCommonSettings) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CSC130GS drv(SENSOR_SC130GSC, &dev);
  auto p = Param(1280, 1024, 0, 0, kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  // Lists are recorded in the order sent, so index 0 is the two-pair list and index 1 the common
  // settings. The size check has to stop the test before calls[1] is read.
  const auto calls = dev.Calls("WriteSensorRegs");
  ASSERT_GE(calls.size(), 2u);
  std::string list = "REGS";
  // The arguments are flat, register and value in turn, hence the step of two. In the result
  // 3E01=20 3E02=50 is 0x2050 = 8272, or 1034 lines in eighths, and 3E08=03 3E09=20 is the code
  // for gain 1000.
  for (size_t i = 0; i < calls[1].args.size(); i += 2)
    list += Fmt(" %04llX=%02llX", calls[1].args[i], calls[1].args[i + 1]);
  // The first six, the exposure and gain defaults, the last five.
  EXPECT_EQ(list,
            "REGS 3000=00 3001=00 3018=70 3019=00 3022=10 302B=80 3E01=20 3E02=50 3E08=03 "
            "3E09=20 5000=01 5B00=02 5B01=03 5B02=01 5B03=01");
}

TEST(Sc130gsInit, BoardsAndFailures) {
  // A board without a reset line still gets its sensor bus, then Init ends.
  FakeImgInf other;
  other.SetFpgaType(303);
  CSC130GS drv(SENSOR_SC130GSC, &other);
  auto p = Param(1280, 1024, 0, 0, kBayerGR8, 2);
  // Each of the two bus entries expected below belongs to one call, the first to Reset and the
  // second to Init. Init must stop there, so no register list follows.
  other.ClearRecords();
  EXPECT_EQ(drv.Reset(), 0);
  EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(drv.SetFrameSpeed(2), CAMERA_STATUS_PARAMETER_INVALID);  // -6 on this sensor
  EXPECT_EQ(Trace(other), (std::vector<std::string>{"I2C 96 18", "I2C 96 18"}));

  FakeImgInf dev;
  dev.SetFpgaType(100);
  CSC130GS d(SENSOR_SC130GSC, &dev);
  EXPECT_EQ(d.Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  for (int speed : {-1, 3}) EXPECT_EQ(d.SetFrameSpeed(speed), CAMERA_STATUS_PARAMETER_INVALID);
  // Each window breaks one rule: a width of 16, a horizontal offset of 2 that moves the right edge
  // to 1282, and a negative vertical offset. Init has to reject them before its first listed
  // device call, so a bad request leaves the running setup alone.
  for (auto bad : {Param(16, 1024, 0, 0, kBayerGR8, 2), Param(1280, 1024, 2, 0, kBayerGR8, 2),
                   Param(640, 480, 0, -1, kBayerGR8, 2)}) {
    dev.ClearRecords();
    EXPECT_EQ(d.Init(&bad), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(Trace(dev).empty());
  }
  // Checked steps end Init with their status; the window list and the frame
  // speed do not.
  for (const char* op : {"SetGpioDir", "SetGpioVal", "SetSensorI2CCfg", "PLL_Setting",
                         "SetFpgaInputCfg", "SetTriggerCfg", "SetFpgaInputImgParam",
                         "SetFpgaMemoryCfgParam", "SetFpgaOutPixelFormat"}) {
    FakeImgInf failing;
    failing.SetFpgaType(100);
    CSC130GS f(SENSOR_SC130GSC, &failing);
    // The last two numbers are how many matching calls succeed first and how many then fail. Here
    // the first call of each operation fails, once.
    failing.Fail(op, CAMERA_STATUS_IO_ERROR, 0, 1);
    EXPECT_EQ(f.Init(&p), CAMERA_STATUS_IO_ERROR) << op;
  }
  // Init sends four register lists, and skip picks the one that fails: 0 and 1 are the fixed
  // lists, 2 is the window, 3 the frame speed. Only the first two decide the result.
  const struct {
    int skip;
    int expected;
  } lists[] = {{0, CAMERA_STATUS_IO_ERROR}, {1, CAMERA_STATUS_IO_ERROR}, {2, 0}, {3, 0}};
  for (const auto& l : lists) {
    FakeImgInf failing;
    failing.SetFpgaType(100);
    CSC130GS f(SENSOR_SC130GSC, &failing);
    failing.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, l.skip, 1);
    EXPECT_EQ(f.Init(&p), l.expected) << l.skip;
  }
  // The clock chip of board 9 answers no status.
  FakeImgInf board9;
  board9.SetFpgaType(9);
  CSC130GS b9(SENSOR_SC130GSC, &board9);
  // Without counts the failure applies to each PLL_Setting call, and Init must still return 0. On
  // board 100 the same failure ends Init, as the loop above shows.
  board9.Fail("PLL_Setting", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(b9.Init(&p), 0);
}

// ------------------------------------------------------------- exposure

TEST(Sc130gsExposure, EighthsOfALineNeverWrap) {
  FakeImgInf dev;
  dev.SetFpgaType(100);  // 31.328 us lines
  CSC130GS drv(SENSOR_SC130GSC, &dev);
  auto p = Param(1280, 1024, 0, 0, kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  // This is the line time in nanoseconds for HMAX 1500, the value that 8-bit output at speed 2
  // gives on this board.
  const double line = 1500 * 1e9 / 47880000;
  // The field holds lines x 8. 8191 lines give 65528 and still fit; 8192 would give 65536, which
  // wraps to 0 in 16 bits, so it is held at 0xFFFF. Times are truncated to whole eighths and kept
  // at 1 or more, while SetExposureLines lets 0 through. The ceiling in time is 65535 / 8 x 31.328
  // us, about 256.6 ms.
  const struct {
    bool lines;  // SetExposureLines, else SetExposure in us
    double arg;
    uint32_t value;
  } rows[] = {
      {true, 1034, 8272},  // the default of the common settings
      {true, 0, 0},
      {true, 8191, 65528},
      {true, 8192, 0xFFFF},
      {true, std::numeric_limits<unsigned>::max(), 0xFFFF},
      {false, 0.01, 1},
      {false, -5, 1},
      {false, 1000, 255},  // 1000 us / 31.328 us x 8 = 255.4
      {false, 256000, 65372},
      {false, 300000, 0xFFFF},  // beyond about 256 ms: the longest the field holds
      {false, 1e300, 0xFFFF},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.lines) + " " + std::to_string(r.arg));
    dev.ClearRecords();
    if (r.lines)
      ASSERT_EQ(drv.SetExposureLines(static_cast<unsigned>(r.arg)), 0);
    else
      ASSERT_EQ(drv.SetExposure(r.arg), 0);
    // Both bytes must go out in one list, high byte first: 8272 = 0x2050 becomes 3E01=20 3E02=50.
    EXPECT_EQ(Trace(dev),
              std::vector<std::string>{Fmt("REGS 3E01=%02llX 3E02=%02llX", r.value >> 8, r.value & 0xFF)});
    EXPECT_EQ(drv.ExposureValue(), r.value);
    double us = 0;
    drv.GetExposure(&us);
    // The divisor combines 1000 for ns to us with 8 for the eighths. GetExposure reports what was
    // reached: after a request for 1000 us, value 255 reads back as about 998.59 us.
    EXPECT_NEAR(us, r.value * line / 8000, 1e-6);
  }
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 2);
  EXPECT_EQ(drv.SetExposure(500), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.SetExposureLines(500), CAMERA_STATUS_IO_ERROR);
}

// ----------------------------------------------------------------- gain

TEST(Sc130gsGain, StagesAndFineCode) {
  // Gains are in thousandths. The stage starts at 1000, 1950, 3840 or 7040, and the fine code is
  // gain x 32 / start, truncated. For 3000 that is 3000 x 32 / 1950 = 49, and reading back gives
  // 49 x 1950 / 32 = 2985. Each step between stages is tested on both sides, such as 1949 and
  // 1950. Requests above 10000 are treated as 10000.
  const struct {
    unsigned gain;
    unsigned stage, fine, reached;
  } rows[] = {{0, 0x03, 0, 0},        {1000, 0x03, 32, 1000}, {1949, 0x03, 62, 1937},
              {1950, 0x07, 32, 1950}, {3000, 0x07, 49, 2985}, {3840, 0x0F, 32, 3840},
              {7039, 0x0F, 58, 6960}, {7040, 0x1F, 32, 7040}, {10000, 0x1F, 45, 9900},
              {20000, 0x1F, 45, 9900}, {std::numeric_limits<unsigned>::max(), 0x1F, 45, 9900}};
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CSC130GS drv(SENSOR_SC130GSM, &dev);
  for (const auto& r : rows) {
    dev.ClearRecords();
    ASSERT_EQ(drv.SetGain(r.gain), 0);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{Fmt("REGS 3E08=%02llX 3E09=%02llX", r.stage, r.fine)})
        << r.gain;
    unsigned reached = 0;
    drv.GetGain(&reached);
    EXPECT_EQ(reached, r.reached) << r.gain;
  }
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SetGain(1000), CAMERA_STATUS_IO_ERROR);
  // A failed write must not change the stored gain, so this still reads 9900 from the last table
  // row and not the 1000 just refused.
  unsigned reached = 0;
  drv.GetGain(&reached);
  EXPECT_EQ(reached, 9900u);
}

// ------------------------------------------------------ stream, trigger

TEST(Sc130gsStream, EnableDisableAndTrigger) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CSC130GS drv(SENSOR_SC130GSC, &dev);
  auto p = Param(1280, 1024, 0, 0, kBayerGR12, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  // Init with a 12-bit format leaves 0x2D as the base of the input word. Enable adds 0x80 to make
  // 0xAD, and Disable adds 0x100 to make 0x12D. Of the three mode calls one returns 0 and leaves
  // nothing in the trace, which is why only two groups of trigger words are expected.
  dev.ClearRecords();
  ASSERT_EQ(drv.Enable(), 0);
  ASSERT_EQ(drv.Disable(), 0);
  ASSERT_EQ(drv.SetSnapshotMode(0), 0);
  ASSERT_EQ(drv.SetSnapshotMode(1), 0);
  ASSERT_EQ(drv.SetSnapshotMode(9), 0);
  ASSERT_EQ(drv.SnapshotTrigger(), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{
                            // Disable writes 1 like Enable; the FPGA word stops the data
                            "REG 0100=01", "IN 0xAD", "REG 0100=01", "IN 0x12D", "TRIG-RD",
                            "TRIG 264 0 1 0", "REG 3234=30", "TRIG-RD", "TRIG 264 6 1 1",
                            "PULSE 200 50000", "REG 3234=B0", "SOFT"}));
  // Every failure is reported; Enable still sets the FPGA word.
  dev.ClearRecords();
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.Enable(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(dev.Count("SetFpgaInputCfg"), 1u);
  // Two failures are armed, one for the Enable and one for the Disable that follow, so both calls
  // use them up before the next Fail.
  dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR, 0, 2);
  EXPECT_EQ(drv.Enable(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.Disable(), CAMERA_STATUS_IO_ERROR);
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.Disable(), CAMERA_STATUS_IO_ERROR);
  dev.Fail("SetSoftTrigger", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SnapshotTrigger(), CAMERA_STATUS_IO_ERROR);
  dev.ClearRecords();
  dev.Fail("SetTriggerPulseWidth", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv.SetSnapshotMode(2), CAMERA_STATUS_IO_ERROR);
  // The pulse width is set before the sensor's trigger register, so its failure must end the mode
  // change with that register untouched.
  EXPECT_EQ(dev.Count("WriteSensorReg"), 0u);

  // Other boards: the sensor's trigger register only.
  FakeImgInf other;
  other.SetFpgaType(303);
  // Init is not called because it refuses this board. SnapshotTrigger still returns 0 but adds
  // nothing to the trace, and Enable writes the sensor register without an FPGA word.
  CSC130GS plain(SENSOR_SC130GSC, &other);
  other.ClearRecords();
  ASSERT_EQ(plain.SetSnapshotMode(2), 0);
  ASSERT_EQ(plain.SnapshotTrigger(), 0);
  ASSERT_EQ(plain.Enable(), 0);
  EXPECT_EQ(Trace(other), (std::vector<std::string>{"REG 3234=B0", "REG 0100=01"}));
}

TEST(Sc130gsReport, CapabilityAndIdentity) {
  const struct {
    SensorTypeE type;
    int board;
    // The list depends on the board as well as the sensor type: board 0 offers 8-bit only. Its
    // first entry is also the output format before any Init, as checked through OutPixelFormat
    // below.
    std::vector<uint32_t> formats;
    uint32_t r, b;
    const char* name;
  } rows[] = {{SENSOR_SC130GSC, 100, {kBayerGR8, kBayerGR12}, 236, 192, "SC130GSC"},
              {SENSOR_SC130GSM, 9, {kMono8, kMono12}, 128, 128, "SC130GSM"},
              {SENSOR_SC130GSC, 0, {kBayerGR8}, 236, 192, "SC130GSC"},
              {SENSOR_SC130GSM, 303, {kMono8, kMono12}, 128, 128, "SC130GSM"}};
  for (const auto& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CSC130GS drv(r.type, &dev);
    SensorCapability cap;
    ASSERT_EQ(drv.GetCapability(cap), 0);
    EXPECT_EQ(cap.bMonoSensor, r.type == SENSOR_SC130GSM ? 1 : 0);
    EXPECT_EQ(cap.uDefaultResolution, 9u);
    // The mask has one bit per resolution index, so 0x200 is 1 << 9 and matches the default index
    // 9.
    EXPECT_EQ(cap.uResolutionMask, 0x200u);
    EXPECT_EQ(cap.uDefGainR, r.r);
    EXPECT_EQ(cap.uDefGainG, 128u);
    EXPECT_EQ(cap.uDefGainB, r.b);
    EXPECT_EQ(cap.vecMediaTypes, r.formats);
    EXPECT_EQ(drv.OutPixelFormat(), r.formats.front());
    SensorType_Tag tag{};
    ASSERT_EQ(drv.GetSensorType(&tag), 0);
    EXPECT_STREQ(tag.acName, r.name);
    EXPECT_STREQ(tag.acSizeClass, "CMOS_1.3M");
    _tSensorCfg cfg{};
    ASSERT_EQ(drv.GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 10000u);
    // 7168 lines are 57344 eighths, so the advertised maximum stays inside the 16-bit exposure
    // field.
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, 7168u);
    EXPECT_EQ(cfg.sResolutionRange.uModeMask0, 1u);
    // The factory hands over a raw pointer that the caller owns. A null result also fails the next
    // check, since dynamic_cast of null gives null.
    std::unique_ptr<SensorInf> made(SensorInf::SensorManualSet(r.type, &dev));
    EXPECT_NE(dynamic_cast<CSC130GS*>(made.get()), nullptr);
  }
}

}  // namespace
