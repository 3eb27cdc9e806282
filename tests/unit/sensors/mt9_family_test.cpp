// TEST_LABELS: unit
// The MT9P031, MT9J003, MT9M001, MT9V024, OV7725 and OV5640 drivers against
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
#include "platform/Clock.h"
#include "sensors/MT9J003.h"
#include "sensors/MT9M001.h"
#include "sensors/MT9P031.h"
#include "sensors/MT9V024.h"
#include "sensors/OV5640.h"
#include "sensors/OV7725.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using Pairs = std::vector<std::pair<unsigned short, unsigned short>>;

constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned short P = kSensorRegPause;

class FastClock : public ::testing::Environment {
 public:
  void SetUp() override { tavo::Clock::Instance().SetSpeedFactor(50); }
};
const auto* const kFastClock = ::testing::AddGlobalTestEnvironment(new FastClock);

std::string Hex(const char* fmt, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The device calls, one line each; sensor lists longer than 8 pairs by their
// first pair and length (those tables are pinned whole on their own).
std::vector<std::string> Trace(FakeImgInf& dev) {
  std::vector<std::string> out;
  for (const auto& c : dev.Calls()) {
    const auto& a = c.args;
    auto join = [&](size_t from) {
      std::string s;
      for (size_t i = from; i < a.size(); ++i) s += (s.empty() ? "" : " ") + std::to_string(a[i]);
      return s;
    };
    if (c.op == "SetGpioDir") out.push_back("GPIO-DIR " + join(0));
    else if (c.op == "SetGpioVal") out.push_back("GPIO " + join(0));
    else if (c.op == "ReadFpgaReg") out.push_back("FPGA-RD " + join(0));
    else if (c.op == "WriteFpgaReg") out.push_back("FPGA " + std::to_string(a[0]) + Hex("=0x%llX", a[1]));
    else if (c.op == "SetSensorI2CCfg") out.push_back("I2C " + join(0));
    else if (c.op == "PLL_Setting") out.push_back("PLL " + join(0));
    else if (c.op == "SetFpgaInputCfg") out.push_back(Hex("IN 0x%llX", a[0]));
    else if (c.op == "SetTriggerCfg") out.push_back("TRIG " + join(0));
    else if (c.op == "SetTriggerPulseWidth") out.push_back("PULSE " + join(0));
    else if (c.op == "SetSoftTrigger") out.push_back("SOFT");
    else if (c.op == "ReadSensorReg") out.push_back(Hex("RD %04llX", a[0]));
    else if (c.op == "WriteSensorReg") out.push_back(Hex("REG %04llX", a[0]) + Hex("=%04llX", a[1]));
    else if (c.op == "WriteSensorRegs") {
      std::string s = "REGS";
      const size_t pairs = a.size() / 2;
      for (size_t i = 0; i < a.size() && (pairs <= 8 || i < 2); i += 2) {
        if (a[i] == kSensorRegPause)
          s += " P" + std::to_string(a[i + 1]);
        else
          s += Hex(" %04llX", a[i]) + Hex("=%04llX", a[i + 1]);
      }
      if (pairs > 8) s += " .. x" + std::to_string(pairs);
      out.push_back(s);
    } else if (c.op == "SetFpgaInputImgParam") out.push_back("IMG " + join(0));
    else if (c.op == "SetFpgaMemoryCfgParam") out.push_back("MEM " + join(0));
    else if (c.op == "SetFpgaOutPixelFormat") out.push_back(Hex("FMT 0x%08llX", a[0]));
    else if (c.op == "PLL_enable") out.push_back("PLL-EN " + join(0));
  }
  return out;
}

// The pairs of the n-th sensor list write (0-based).
Pairs ListWrite(FakeImgInf& dev, size_t n) {
  Pairs out;
  const auto lists = dev.Calls("WriteSensorRegs");
  if (n >= lists.size()) return out;
  const auto& a = lists[n].args;
  for (size_t i = 0; i + 1 < a.size(); i += 2)
    out.emplace_back(static_cast<unsigned short>(a[i]), static_cast<unsigned short>(a[i + 1]));
  return out;
}

_tSdkImageResolution Window(int w, int h, int fovW, int fovH, int hoff, int voff,
                            unsigned readMode = 0) {
  _tSdkImageResolution r{};
  r.iIndex = 255;
  r.iWidth = w;
  r.iHeight = h;
  r.iWidthFOV = fovW;
  r.iHeightFOV = fovH;
  r.iHOffset = hoff;
  r.iVOffset = voff;
  r.uReadMode = readMode;
  return r;
}

InitCameraParam_Tag Param(const _tSdkImageResolution& res, unsigned media, int speed,
                          int transferMode = 0, unsigned param108 = 1) {
  InitCameraParam_Tag p{};
  p.sResolution = res;
  p.iFrameSpeed = speed;
  p.uMediaType = media;
  p.iTransferMode = transferMode;
  p.uParam108 = param108;
  return p;
}

// ============================================================== MT9P031

const std::vector<std::string> kP031Defaults = {"REGS 000C=0000 .. x11", "REGS 0029=0481 .. x30"};

struct P031Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  double lineTimeNs;
  uint32_t bytes;
};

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
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    CMT9P031 drv(s.type, &dev);
    dev.ClearRecords();
    InitCameraParam_Tag param = s.param;
    ASSERT_EQ(drv.Init(&param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 1e-6);
    double us = 0;
    drv.GetExposure(&us);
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
  EXPECT_EQ(ListWrite(dev, 4), defaults);
  EXPECT_EQ(ListWrite(dev, 5), tuning);
  // board 100: PLL of the 24 MHz family row, vertical blanking 10
  EXPECT_EQ(dev.Calls("PLL_Setting").at(0).args,
            (std::vector<int64_t>{0x18, 1, 2, 2, 0x0D, 0x1A, 0x0D, 0x06}));
  EXPECT_EQ(drv.PadV(), 10u);
}

TEST(Mt9p031, GainCodesAndReportedGain) {
  struct Row {
    unsigned gain, code, reported;
  };
  const Row rows[] = {{1000, 8, 1000},          {4249, 33, 4125},
                      {4250, 0x51, 4250},       {8000, 0x60, 8000},
                      {10000, 0x260, 10000},    {0, 0, 0},
                      // the 1x steps above 8x saturate in the code's high byte
                      {263000, 0xFF60, 263000}, {300000, 0xFF60, 263000},
                      {0xFFFFFFFF, 0xFF60, 263000}};
  FakeImgInf dev;
  CMT9P031 drv(SENSOR_MT9P031C, &dev);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.gain);
    ASSERT_EQ(drv.SetGain(r.gain), 0);
    EXPECT_EQ(dev.SensorReg(0x35), r.code);
    unsigned gain = 0;
    drv.GetGain(&gain);
    EXPECT_EQ(gain, r.reported);
  }
  EXPECT_EQ(drv.GetGain(nullptr), 0);  // skipped like the other getters
}

// Exposure on a 24 MHz board at speed 2: line 33270.83 ns, pixel 10.417 ns.
TEST(Mt9p031, ExposureSweepNeverWraps) {
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CMT9P031 drv(SENSOR_MT9P031C, &dev);
  InitCameraParam_Tag param = Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&param), 0);
  const double line = drv.LineTimeNs(), pclk = 1e9 / 96e6;
  ASSERT_NEAR(line, 33270.833, 1e-3);

  ASSERT_EQ(drv.SetExposure(0.0), 0);
  EXPECT_EQ(dev.SensorReg(0x08), 0);
  EXPECT_EQ(dev.SensorReg(0x09), 1);  // one line

  uint64_t previous = 0;
  for (double us : {1.0, 33.27, 1000.0, 1e5, 1e7, 1e9, 1e12, 1e300,
                    std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(us);
    ASSERT_EQ(drv.SetExposure(us), 0);
    const uint64_t programmed = (uint64_t{dev.SensorReg(0x08)} << 16) | dev.SensorReg(0x09);
    EXPECT_EQ(programmed, drv.ExposureLines());
    EXPECT_GE(programmed, previous);
    previous = programmed;
    const double q = std::min(us * 1000.0 / line + 0.5, 4294967295.0);
    double reported = 0;
    drv.GetExposure(&reported);
    EXPECT_NEAR(reported, (q * line - 2 * 213 * pclk) / 1000.0, std::fabs(reported) * 1e-12 + 1e-9);
  }
  EXPECT_EQ(previous, 0xFFFFFFFFu);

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
  ASSERT_EQ(drv.Init(&param), 0);
  dev.ClearRecords();
  EXPECT_EQ(drv.SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv.SetFrameSpeed(-1), CAMERA_STATUS_PARAMETER_INVALID);
  int speed = -1;
  drv.GetFrameSpeed(&speed);
  EXPECT_EQ(speed, 1);
  EXPECT_TRUE(dev.Calls().empty() || dev.Count("WriteSensorRegs") == 0);
  ASSERT_EQ(drv.SetFrameSpeed(0), 0);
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
    dev.Fail("ReadSensorReg", CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(CMT9P031::Check(SENSOR_MT9P031C, &dev), CAMERA_STATUS_IO_ERROR);
  }
  {
    // The window list (fourth) fails: Init stops there with its status.
    FakeImgInf dev;
    dev.SetFpgaType(201);
    CMT9P031 drv(SENSOR_MT9P031C, &dev);
    dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 3);
    InitCameraParam_Tag param = Param(Window(2592, 1944, 2592, 1944, 0, 0), kBayerGR8, 2);
    EXPECT_EQ(drv.Init(&param), CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(dev.Count("SetFpgaInputImgParam"), 0u);
  }
  {
    // A failed black-level write is reported; the low 8 bits are kept.
    FakeImgInf dev;
    CMT9P031 drv(SENSOR_MT9P031C, &dev);
    dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
    EXPECT_EQ(drv.SetBlackLevel(0x1A5), CAMERA_STATUS_IO_ERROR);
    int level = 0;
    drv.GetBlackLevel(&level);
    EXPECT_EQ(level, 0xA5);
    EXPECT_EQ(drv.SetBlackLevel(0x1A5), 0);
    EXPECT_EQ(dev.SensorReg(0x4B), 0xA5);
  }
}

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
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 000B=0004", "REG 000B=0000", "REG 0007=1F82",
                                                  "REG 0007=1F80"}));
  FakeImgInf trig;
  trig.SetFpgaType(3);
  CMT9P031 t(SENSOR_MT9P031C, &trig);
  trig.ClearRecords();
  EXPECT_EQ(t.SnapshotTrigger(), 0);
  EXPECT_EQ(t.Enable(), 0);
  EXPECT_EQ(t.Disable(), 0);
  EXPECT_EQ(Trace(trig), (std::vector<std::string>{"SOFT", "IN 0xCC", "REG 0007=1F82",
                                                   "REG 0007=1F80", "IN 0x14C", "PLL-EN 0"}));
}

}  // namespace
