// TEST_LABELS: unit
// The Sony global-shutter drivers (IMX264, IMX265, IMX287, IMX297, IMX296,
// IMX392, IMX335) against the recording fake hardware: a scenario table per
// driver with the device calls written by hand, the complete register
// tables pinned pair by pair, the worked examples and edge cases, exposure
// and gain sweeps, trigger modes and fault injection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "LogCapture.h"
#include "platform/Clock.h"
#include "sensors/IMX264.h"
#include "sensors/IMX265.h"
#include "sensors/IMX287.h"
#include "sensors/IMX296.h"
#include "sensors/IMX297.h"
#include "sensors/IMX335.h"
#include "sensors/IMX392.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using Words = std::vector<unsigned short>;

constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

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

// The device calls a driver made, one compact line each. Sensor lists of up
// to 17 pairs are shown whole, longer ones by their first pair and length
// (those are pinned whole by TablesArePinnedPairByPair).
std::vector<std::string> Trace(FakeImgInf& dev) {
  std::vector<std::string> out;
  for (const auto& c : dev.Calls()) {
    const auto& a = c.args;
    auto join = [&]() {
      std::string s;
      for (size_t i = 0; i < a.size(); ++i) s += (i ? " " : "") + std::to_string(a[i]);
      return s;
    };
    if (c.op == "SetGpioDir") out.push_back("GPIO-DIR " + join());
    else if (c.op == "SetGpioVal") out.push_back("GPIO " + join());
    else if (c.op == "ReadFpgaReg") out.push_back("FPGA-RD " + join());
    else if (c.op == "WriteFpgaReg") out.push_back("FPGA " + std::to_string(a[0]) + Hex("=0x%llX", a[1]));
    else if (c.op == "SetSensorI2CCfg") out.push_back("I2C " + join());
    else if (c.op == "PLL_Setting") out.push_back("PLL " + join());
    else if (c.op == "PLL_enable") out.push_back("PLL-EN " + join());
    else if (c.op == "SetFpgaInputCfg") out.push_back(Hex("IN 0x%llX", a[0]));
    else if (c.op == "SetTriggerCfg") out.push_back("TRIG " + join());
    else if (c.op == "GetTriggerCfg") out.push_back("TRIG-RD");
    else if (c.op == "SetTriggerPulseWidth") out.push_back("PULSE " + join());
    else if (c.op == "SetSoftTrigger") out.push_back("SOFT");
    else if (c.op == "ReadSensorReg") out.push_back(Hex("RD %04llX", a[0]));
    else if (c.op == "WriteSensorReg") out.push_back(Hex("REG %04llX", a[0]) + Hex("=%02llX", a[1]));
    else if (c.op == "SetFpgaInputImgParam") out.push_back("IMG " + join());
    else if (c.op == "WriteSensorRegs") {
      std::string s = "REGS";
      const size_t pairs = a.size() / 2;
      for (size_t i = 0; i < a.size() && (pairs <= 17 || i < 2); i += 2) {
        if (a[i] == kSensorRegPause)
          s += " P" + std::to_string(a[i + 1]);
        else
          s += Hex(" %04llX", a[i]) + Hex("=%02llX", a[i + 1]);
      }
      if (pairs > 17) s += " .. x" + std::to_string(pairs);
      out.push_back(s);
    }
  }
  return out;
}

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

_tSdkImageResolution Window(int w, int h, int hoff = 0, int voff = 0, int fovW = -1,
                            int fovH = -1, int index = 255) {
  _tSdkImageResolution r{};
  r.iIndex = index;
  r.iWidth = w;
  r.iHeight = h;
  r.iWidthFOV = fovW < 0 ? w : fovW;
  r.iHeightFOV = fovH < 0 ? h : fovH;
  r.iHOffset = hoff;
  r.iVOffset = voff;
  return r;
}

InitCameraParam_Tag Param(const _tSdkImageResolution& res, unsigned media, int speed,
                          unsigned param108 = 1, int transferMode = 0) {
  InitCameraParam_Tag p{};
  p.sResolution = res;
  p.iFrameSpeed = speed;
  p.uMediaType = media;
  p.iTransferMode = transferMode;
  p.uParam108 = param108;
  return p;
}

// A driver of `type` from the factory, on a fake board whose FPGA register
// 15 reads 0x12345.
struct Rig {
  explicit Rig(SensorTypeE type, int board) {
    dev.SetFpgaType(board);
    dev.SetFpgaRegValue(15, 0x12345);
    drv.reset(SensorInf::SensorNew(type, &dev));
    gs = dynamic_cast<CImxGlobalShutter*>(drv.get());
  }
  // Init, then a clean log for the step under test.
  int Init(InitCameraParam_Tag p) {
    const int st = drv->Init(&p);
    dev.ClearRecords();
    return st;
  }
  FakeImgInf dev;
  std::unique_ptr<SensorInf> drv;
  CImxGlobalShutter* gs = nullptr;
};

const std::vector<std::string> kGpio28 = {"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1"};
const std::vector<std::string> kGpio23 = {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1"};
// Register 15 reads 0x12345: bit 16 cleared, then set, other bits kept.
const std::vector<std::string> kFpgaReset = {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345"};

struct Scenario {
  const char* name;
  SensorTypeE type;
  int board;
  InitCameraParam_Tag param;
  int status;
  std::vector<std::string> trace;
  uint32_t hmax, vmax;
  double lineTimeNs;
  uint32_t imageWidth, imageBytes;
  uint32_t expLinesMax;  // uExpLinesMax after Init
};

void RunScenarios(const std::vector<Scenario>& table) {
  for (const Scenario& s : table) {
    SCOPED_TRACE(s.name);
    Rig rig(s.type, s.board);
    ASSERT_NE(rig.gs, nullptr);
    InitCameraParam_Tag p = s.param;
    ASSERT_EQ(rig.drv->Init(&p), s.status);
    EXPECT_EQ(Trace(rig.dev), s.trace);
    EXPECT_EQ(rig.gs->HMax(), s.hmax);
    EXPECT_EQ(rig.gs->VMax(), s.vmax);
    EXPECT_NEAR(rig.gs->LineTimeNs(), s.lineTimeNs, 0.01);
    _stImageInfo info{};
    ASSERT_EQ(rig.drv->GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, s.imageWidth);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uMediaType, p.uMediaType);
    EXPECT_NEAR(info.dLineTime, s.lineTimeNs / 1000.0, 1e-5);
    _tSensorCfg cfg{};
    ASSERT_EQ(rig.drv->GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, s.expLinesMax);
  }
}

// ------------------------------------------------------------ IMX264, IMX265

const std::string k264Common =
    "REGS 0200=01 0201=D0 0202=AA 0F02=6E 1203=55 0F04=E3 1004=9D 0FE6=AE 0FE7=01 03EA=00";
const std::string k265Common =
    "REGS 0200=01 0201=D0 0202=AA 0F02=6E 1203=55 0F04=E3 1004=9D 120D=B8 0FE6=AE 0FE7=01 03EA=00";
const std::string k264Mode =
    "REGS 020D=00 0219=00 0289=16 028A=00 028B=16 028C=00 029E=08 02A0=04 02AF=0E 0454=F0 0455=00";
// SetGain(1000) and SetExposureLines(2) close Init.
std::vector<std::string> GainAndTwoLines(const char* shs) {
  return {"REG 0404=00", "REG 0405=00", std::string("REGS ") + shs};
}

TEST(Imx264Init, ScenarioTable) {
  RunScenarios({
      // The worked example: 13.414 us per line, 28.009 ms per frame.
      {"IMX264 colour, board 100, full frame, 8-bit, speed 2", SENSOR_IMX264C, 100,
       Param(Window(2448, 2048), kBayerGR8, 2), 0,
       Cat({kGpio28,
            {"I2C 0 18", "PLL 27 1 1 1 10 13 13 6", "IN 0x44", "TRIG 0 0 1 0", k264Common,
             k264Mode, "REG 0500=00", "REGS 0210=28 0211=08 0212=00 0214=E4 0215=03",
             "IMG 9 15 2448 2048 2448 2048 8"},
            // SHS1 = 2088 - 2 = 2086
            GainAndTwoLines("028D=26 028E=08 028F=00")}),
       996, 2088, 13414.141, 2448, 2448 * 2048, 16384},
      {"IMX264 mono, board 201, 400x300 at (101, 51), 12-bit, speed 0", SENSOR_IMX264M, 201,
       Param(Window(400, 300, 101, 51), kMono12, 0), 0,
       Cat({kFpgaReset,
            {"I2C 0 18", "PLL 18 1 1 1 12 12 4 27", "IN 0x64", "TRIG 0 0 1 0", k264Common,
             k264Mode,
             // starts 100 + 1 and 50, width 400, height 300
             "REGS 0500=03 0510=65 0511=00 0514=90 0515=01 0512=32 0513=00 0516=2C 0517=01",
             // VMAX (300 + 40) x 3 = 1020, HMAX 1482 x 2 = 2964
             "REGS 0210=FC 0211=03 0212=00 0214=94 0215=0B", "IMG 0 11 400 300 400 300 16"},
            GainAndTwoLines("028D=FA 028E=03 028F=00")}),
       2964, 1020, 39919.192, 400, 400 * 300 * 2, 16384},
      {"IMX265 colour, board 203, full frame, 8-bit, speed 1", SENSOR_IMX265C, 203,
       Param(Window(2048, 1536), kBayerGR8, 1), 0,
       Cat({kFpgaReset,
            {"I2C 0 18", "PLL 18 1 1 1 12 12 4 27", "IN 0x44", "TRIG 0 0 1 0", k265Common,
             k264Mode, "REG 0500=00",
             // VMAX 1576 x 2 = 3152, HMAX 1254
             "REGS 0210=50 0211=0C 0212=00 0214=E6 0215=04", "IMG 9 15 2048 1536 2048 1536 8"},
            GainAndTwoLines("028D=4E 028E=0C 028F=00")}),
       1254, 3152, 16888.889, 2048, 2048 * 1536, 12288},
      {"IMX265 mono, board 100, 640x480 at (10, 20), 12-bit, speed 2", SENSOR_IMX265M, 100,
       Param(Window(640, 480, 10, 20), kMono12, 2), 0,
       Cat({kGpio28,
            {"I2C 0 18", "PLL 27 1 1 1 10 13 13 6", "IN 0x64", "TRIG 0 0 1 0", k265Common,
             k264Mode,
             "REGS 0500=03 0510=0B 0511=00 0514=80 0515=02 0512=14 0513=00 0516=E0 0517=01",
             // VMAX 520, HMAX 846 x 2 = 1692
             "REGS 0210=08 0211=02 0212=00 0214=9C 0215=06", "IMG 0 11 640 480 640 480 16"},
            GainAndTwoLines("028D=06 028E=02 028F=00")}),
       1692, 520, 22787.879, 640, 640 * 480 * 2, 12288},
      // Board 106 is not one of the family's: Reset refuses it before any call.
      {"IMX264 on board 106", SENSOR_IMX264C, 106, Param(Window(2448, 2048), kBayerGR8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, {}, 0, 0, 0, 0, 0, 16384},
  });
}

// ------------------------------------------------------------ IMX287, IMX297

const std::string k287Mode =
    "REGS 0289=B0 028A=0F 028B=B0 028C=0C 0412=09 020E=00 0205=21 021B=01 021C=30 0454=3C 0455=00";
const std::string k297Mode =
    "REGS 0289=B0 028A=0F 028B=B0 028C=0C 138C=A8 1314=C5 0412=09 020E=00 0454=3C 0455=00";

TEST(Imx287Init, ScenarioTable) {
  RunScenarios({
      // 12-bit on board 100: input extra 0, the two-pair list, HMAX 824 doubled.
      {"IMX287 colour, board 100, full frame, 12-bit, speed 2", SENSOR_IMX287C, 100,
       Param(Window(720, 540), kBayerGR12, 2), 0,
       Cat({kGpio28,
            {"I2C 0 18", "PLL 27 1 1 1 10 13 13 6", "IN 0x64", "TRIG 0 0 1 0",
             "REGS 0200=01 .. x25", "REGS 020C=01 0216=01", k287Mode, "REGS 0500=00",
             "REGS 0210=4A 0211=02 0212=00 0214=70 0215=06", "IMG 0 0 720 540 720 540 16"}}),
       1648, 586, 22195.286, 720, 720 * 540 * 2, 4320},
      {"IMX287 mono, board 201, 320x240 at (33, 17), 8-bit, speed 1", SENSOR_IMX287M, 201,
       Param(Window(320, 240, 33, 17), kMono8, 1), 0,
       Cat({kFpgaReset,
            {"I2C 0 18", "PLL 18 1 1 1 24 12 6 27", "IN 0x46", "TRIG 0 0 1 0",
             "REGS 0200=01 .. x25",
             "REGS 020C=02 120E=58 1241=2A 0216=02 0365=00 0369=10 036A=02 0382=01 12A2=06",
             k287Mode,
             // the start is the even offset itself
             "REGS 0500=03 0510=20 0511=00 0514=40 0515=01 0512=10 0513=00 0516=F0 0517=00",
             // VMAX (240 + 42) x 2 = 564, HMAX 444
             "REGS 0210=34 0211=02 0212=00 0214=BC 0215=01", "IMG 0 0 320 240 320 240 8"}}),
       444, 564, 11959.596, 320, 320 * 240, 4320},
      // 34 696 whole lines in one second.
      {"IMX297 colour, board 201, full frame, 8-bit, speed 2", SENSOR_IMX297C, 201,
       Param(Window(720, 540), kBayerGR8, 2), 0,
       Cat({kFpgaReset,
            {"I2C 0 18", "PLL 18 1 2 2 24 12 6 27", "IN 0x45", "TRIG 0 0 1 0",
             "REGS 0200=01 .. x49", k297Mode, "REGS 0500=00",
             "REGS 0210=3E 0211=02 0212=00 0214=2E 0215=04", "IMG 0 0 720 540 720 540 8"}}),
       1070, 574, 28821.549, 720, 720 * 540, 34696},
      {"IMX297 mono, board 100, 100x100, 12-bit, speed 0", SENSOR_IMX297M, 100,
       Param(Window(100, 100), kMono12, 0), 0,
       Cat({kGpio28,
            {"I2C 0 18", "PLL 27 1 1 1 10 13 13 6", "IN 0x65", "TRIG 0 0 1 0",
             "REGS 0200=01 .. x49", k297Mode,
             "REGS 0500=03 0510=00 0511=00 0514=64 0515=00 0512=00 0513=00 0516=64 0517=00",
             // VMAX (100 + 30) x 3 = 390, HMAX 1070 x 2 = 2140
             "REGS 0210=86 0211=01 0212=00 0214=5C 0215=08", "IMG 0 0 100 100 100 100 16"}}),
       2140, 390, 28821.549, 100, 100 * 100 * 2, 34696},
      // Board 203 is not served; the IMX297's Reset takes board 9 but Init does not.
      {"IMX287 on board 203", SENSOR_IMX287C, 203, Param(Window(720, 540), kBayerGR8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, {}, 0, 0, 0, 0, 0, 4320},
      {"IMX297 on board 9", SENSOR_IMX297C, 9, Param(Window(720, 540), kBayerGR8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, Cat({kGpio23, {"I2C 0 18"}}), 0, 0, 0, 0, 0, 4320},
  });
}

// -------------------------------------------------------------------- IMX296

const std::string k296Mode =
    "REGS 3089=B0 308A=0F 308B=B0 308C=0C 418C=A8 4114=45 3212=08 300E=00 3254=3C 3255=00";

TEST(Imx296Init, ScenarioTable) {
  RunScenarios({
      // 30.168 us per line at 37.125 MHz, 99 441 lines in three seconds.
      {"IMX296 colour, board 9, full frame, 8-bit, speed 2", SENSOR_IMX296C, 9,
       Param(Window(1440, 1080), kBayerGR8, 2), 0,
       Cat({kGpio23,
            {"I2C 52 18", "PLL 1 8 128 0 0 0 0 0", "IN 0x45", "TRIG 0 0 1 0", "REGS 3000=01 .. x47",
             k296Mode, "REGS 3300=00", "REGS 3010=5E 3011=04 3012=00 3014=60 3015=04",
             "IMG 0 0 1440 1080 1440 1080 8"}}),
       1120, 1118, 30168.350, 1440, 1440 * 1080, 99441},
      // 198 883 lines in three seconds at 74.25 MHz.
      {"IMX296 mono, board 100, 800x600 at (3, 5), 8-bit, speed 1", SENSOR_IMX296M, 100,
       Param(Window(800, 600, 3, 5), kMono8, 1), 0,
       Cat({kGpio28,
            {"I2C 52 18", "PLL 27 1 1 1 10 13 13 6", "IN 0x45", "TRIG 0 0 1 0",
             "REGS 3000=01 .. x47", k296Mode,
             "REGS 3300=03 3310=02 3311=00 3314=20 3315=03 3312=04 3313=00 3316=58 3317=02",
             // VMAX (600 + 30) x 2 = 1260
             "REGS 3010=EC 3011=04 3012=00 3014=60 3015=04", "IMG 0 0 800 600 800 600 8"}}),
       1120, 1260, 15084.175, 800, 800 * 600, 198883},
      {"IMX296 colour, board 201, full frame, 12-bit, speed 2", SENSOR_IMX296C, 201,
       Param(Window(1440, 1080), kBayerGR12, 2), 0,
       Cat({kFpgaReset,
            {"I2C 52 18", "PLL 18 1 2 2 24 12 6 27", "IN 0x65", "TRIG 0 0 1 0",
             "REGS 3000=01 .. x47", k296Mode, "REGS 3300=00",
             "REGS 3010=5E 3011=04 3012=00 3014=60 3015=04", "IMG 0 0 1440 1080 1440 1080 16"}}),
       1120, 1118, 30168.350, 1440, 1440 * 1080 * 2, 99441},
      {"IMX296 on board 203", SENSOR_IMX296C, 203, Param(Window(1440, 1080), kBayerGR8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, {}, 0, 0, 0, 0, 0, 8640},
  });
}

// -------------------------------------------------------------------- IMX392

const std::string k392Mode =
    "REGS 3089=B0 308A=0C 308B=B0 308C=0C 3005=20 301C=30 3212=08 300E=00 301B=00";

TEST(Imx392Init, ScenarioTable) {
  RunScenarios({
      // Four sensors, 12-bit: 33 MHz, HMAX 1772, one 7680-pixel-wide image.
      {"IMX392 colour, board 106, four sensors, full frame, 12-bit, speed 2", SENSOR_IMX392C, 106,
       Param(Window(1920, 1200), kBayerGR12, 2, 0x1F), 0,
       Cat({kGpio28,
            {"I2C 52 18", "FPGA 40=0xF", "PLL 24 1 1 1 7 26 13 13", "IN 0x64", "TRIG 0 0 1 0",
             "REGS 3000=01 .. x38", k392Mode, "REGS 309E=04 30A0=04 30AF=0B",
             "REGS 4014=16 40A2=0A 300C=01 3016=01 3254=F0 3255=00", "REGS 300D=00",
             "REGS 3010=DA 3011=04 3012=00 3014=EC 3015=06", "IMG 8 19 7680 1200 1920 1200 16"}}),
       1772, 1242, 53696.970, 7680, 7680 * 1200 * 2, 55869},
      // A window narrower than 516 is read 516 wide, its start moved back to 1420.
      {"IMX392 mono, board 106, mask 0x13 (two sensors), 400x300 at (1600, 100), 8-bit, speed 0",
       SENSOR_IMX392M, 106, Param(Window(400, 300, 1600, 100), kMono8, 0, 0x13), 0,
       Cat({kGpio28,
            {"I2C 52 18", "FPGA 40=0x3", "PLL 27 1 1 1 10 13 13 8", "IN 0x46", "TRIG 0 0 1 0",
             "REGS 3000=01 .. x38", k392Mode, "REGS 309E=06 30A0=06 30AF=0D",
             "REGS 4010=FC 4011=0B 3165=40 3169=50 3182=01 300C=02 3016=02 3254=0F 3255=00",
             "REGS 3300=03 3310=8C 3311=05 3314=04 3315=02 3312=64 3313=00 3316=2C 3317=01",
             // VMAX 1244 x 3 = 3732, HMAX 994
             "REGS 3010=94 3011=0E 3012=00 3014=E2 3015=03", "IMG 0 11 800 300 400 300 8"}}),
       994, 3732, 13387.205, 800, 800 * 300, 224094},
      {"IMX392 colour, board 106, one sensor, full frame, 12-bit, speed 2", SENSOR_IMX392C, 106,
       Param(Window(1920, 1200), kBayerGR12, 2, 0x4), 0,
       Cat({kGpio28,
            {"I2C 52 18", "FPGA 40=0x4", "PLL 27 1 1 1 10 13 13 8", "IN 0x64", "TRIG 0 0 1 0",
             "REGS 3000=01 .. x38", k392Mode, "REGS 309E=04 30A0=04 30AF=0B",
             "REGS 4014=16 40A2=0A 300C=01 3016=01 3254=F0 3255=00", "REGS 300D=00",
             "REGS 3010=DC 3011=04 3012=00 3014=E2 3015=03", "IMG 8 19 1920 1200 1920 1200 16"}}),
       994, 1244, 13387.205, 1920, 1920 * 1200 * 2, 224094},
      // Boards whose line timing is unknown: refused after the reset, nothing programmed.
      {"IMX392 on board 201", SENSOR_IMX392C, 201, Param(Window(1920, 1200), kBayerGR8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, Cat({kFpgaReset, {"I2C 52 18"}}), 0, 0, 0, 0, 0, 9600},
      {"IMX392 on board 100", SENSOR_IMX392M, 100, Param(Window(1920, 1200), kMono8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, Cat({kGpio28, {"I2C 52 18"}}), 0, 0, 0, 0, 0, 9600},
      {"IMX392 on board 9", SENSOR_IMX392C, 9, Param(Window(1920, 1200), kBayerGR8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, Cat({kGpio23, {"I2C 52 18"}}), 0, 0, 0, 0, 0, 9600},
  });
}

// -------------------------------------------------------------------- IMX335

const std::string k335Common =
    "REGS 3000=01 3001=00 P10 304C=14 304E=00 304F=00 3288=21 328A=02 3414=05 3416=18 3648=01 "
    "3A01=03";
const std::string k335Final = "REGS 30E8=00 30E9=00 3058=F6 3059=0D 305A=00";
const std::string k335Interface =
    "REGS 300C=42 300D=2E 314C=B0 314D=00 315A=02 3168=8F 316A=7E 319E=01";
const std::string k335InterfaceSlow =
    "REGS 300C=3B 300D=2A 314C=C6 314D=00 315A=02 3168=A0 316A=7E 319E=01";
const std::string k335Depth1 = "REGS 3050=00 319D=00 341C=FF 341D=01";
const std::string k335Depth0 = "REGS 3050=01 319D=01 341C=47 341D=00";

TEST(Imx335Init, ScenarioTable) {
  RunScenarios({
      // 1944 lines at speed 2 on board 201: VMAX 4024.
      {"IMX335 colour, board 201, full frame, 8-bit, speed 2", SENSOR_IMX335C, 201,
       Param(Window(2592, 1944), kBayerGR8, 2), 0,
       Cat({kFpgaReset,
            {"I2C 52 18", "PLL 18 1 2 2 48 12 5 27", "IN 0x45", "TRIG 0 0 1 0", k335Common,
             "REGS 3078=01 .. x32", k335Depth1, k335Interface, "REGS 3302=00 3303=00",
             "REGS 3030=B8 3031=0F 3032=00 3034=A2 3035=01",
             // hstart 0 + 48, X 2616, Y 3928, V 176, Z capped at 4172, small start
             "REGS 3018=04 302C=30 302D=00 302E=38 302F=0A 3056=AC 3057=07 3074=B0 3075=00 "
             "3076=58 3077=0F 30D8=4C 30D9=10 30C6=00 30C7=00 30CE=00 30CF=00",
             "IMG 12 8 2592 1944 2592 1944 8", k335Final}}),
       418, 4024, 11259.259, 2592, 2592 * 1944, 108864},
      // 5.630 us per line, 25.33 ms per 4500-line frame; 200 x 100 reads 312 x 372.
      {"IMX335 colour, board 100, 200x100 at (0, 50), 8-bit, speed 0", SENSOR_IMX335C, 100,
       Param(Window(200, 100, 0, 50), kBayerGR8, 0), 0,
       Cat({kGpio28,
            {"I2C 52 18", "PLL 27 1 1 1 10 13 13 6", "IN 0x41", "TRIG 0 0 1 0", k335Common,
             "REGS 3078=01 .. x32", k335Depth1, k335Interface, "REGS 3302=00 3303=00",
             "REGS 3030=94 3031=11 3032=00 3034=A2 3035=01",
             // X 360, Y 784, V 276 (not a small start), Z 1264
             "REGS 3018=04 302C=30 302D=00 302E=68 302F=01 3056=88 3057=01 3074=10 3075=01 "
             "3076=10 3077=03 30D8=F0 30D9=04 30C6=12 30C7=00 30CE=64 30CF=00",
             "IMG 12 8 200 100 200 100 8", k335Final}}),
       418, 4500, 5629.630, 200, 200 * 100, 108864},
      // Preset 32 on board 9: the 46.4 MHz clock and input mode 0x1000.
      {"IMX335 mono, board 9, preset 32, 1280x720 at (100, 40), 12-bit, speed 1", SENSOR_IMX335M,
       9, Param(Window(1280, 720, 100, 40, -1, -1, 32), kMono12, 1), 0,
       Cat({kGpio23,
            {"I2C 52 18", "PLL 5 16 64 0 0 0 0 0", "IN 0x64", "TRIG 0 0 1 0", k335Common,
             "REGS 3078=01 .. x32", k335Depth0, k335InterfaceSlow, "REGS 3302=00 3303=00",
             // HMAX 1200 (12-bit), VMAX trunc(720 x 4500 / 1944) x 2 = 3332
             "REGS 3030=04 3031=0D 3032=00 3034=B0 3035=04",
             "REGS 3018=04 302C=94 302D=00 302E=10 302F=05 3056=E4 3057=02 3074=00 3075=01 "
             "3076=C8 3077=05 30D8=98 30D9=07 30C6=00 30C7=00 30CE=00 30CF=00",
             "IMG 12 8 1280 720 1280 720 16", k335Final}}),
       1200, 3332, 25858.586, 1280, 1280 * 720 * 2, 108864},
      // Board 306: two reset lines, the slow clock, VMAX doubled for 12-bit.
      {"IMX335 colour, board 306, full frame, 12-bit, speed 2", SENSOR_IMX335C, 306,
       Param(Window(2592, 1944), kBayerGR12, 2), 0,
       {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 71 0", "GPIO 71 0", "GPIO 23 1", "GPIO 71 1",
        "I2C 52 18", "PLL 1 8 128 0 0 0 0 0", "IN 0x64", "TRIG 0 0 1 0", k335Common,
        "REGS 3078=01 .. x32", k335Depth0, k335InterfaceSlow, "REGS 3302=00 3303=00",
        // VMAX 4500 x 2 = 9000, HMAX 550
        "REGS 3030=28 3031=23 3032=00 3034=26 3035=02",
        "REGS 3018=04 302C=30 302D=00 302E=38 302F=0A 3056=AC 3057=07 3074=B0 3075=00 "
        "3076=58 3077=0F 30D8=4C 30D9=10 30C6=00 30C7=00 30CE=00 30CF=00",
        "IMG 12 8 2592 1944 2592 1944 16", k335Final},
       550, 9000, 550 * 1e9 / 18562500.0, 2592, 2592 * 1944 * 2, 108864},
      {"IMX335 on board 203", SENSOR_IMX335C, 203, Param(Window(2592, 1944), kBayerGR8, 2),
       CAMERA_STATUS_NOT_SUPPORTED, {}, 0, 0, 0, 0, 0, 108864},
  });
}

// ------------------------------------------------------ tables pinned whole

// Complete tables as the sensors' settings give them, typed pair by pair.
const Words k287CommonTable = {0x0200, 0x01, 0x0C00, 0x80, 0x020D, 0x28, 0x1214, 0x1C, 0x041A, 0x00, 0x0426, 0x02, 0x0A32, 0xF5, 0x0A33, 0x00, 0x0F48, 0xA3, 0x0F49, 0x00, 0x0F4A, 0x85, 0x0F4B, 0x00, 0x0958, 0xA3, 0x0959, 0x00, 0x095A, 0x85, 0x095B, 0x00, 0x0279, 0x08, 0x0AA2, 0xF6, 0x0AA3, 0x00, 0x02AF, 0x0D, 0x12C1, 0xF6, 0x12C7, 0x0F, 0x12C8, 0x00, 0x03C8, 0xF3, 0x03D0, 0xF4};
const Words k297CommonTable = {0x0200, 0x01, 0x0C00, 0x80, 0x0205, 0xF0, 0x070B, 0x7F, 0x020D, 0x28, 0x120E, 0x58, 0x1214, 0x1C, 0x0716, 0x77, 0x041A, 0x00, 0x0426, 0x02, 0x0A32, 0xF5, 0x0A33, 0x00, 0x0741, 0x72, 0x1241, 0x2A, 0x0F48, 0xA3, 0x0F49, 0x00, 0x0F4A, 0x85, 0x0F4B, 0x00, 0x0456, 0x01, 0x0958, 0xA3, 0x0959, 0x00, 0x095A, 0x85, 0x095B, 0x00, 0x0365, 0x00, 0x0369, 0x10, 0x036A, 0x02, 0x1374, 0x00, 0x0279, 0x08, 0x1382, 0x20, 0x1383, 0x02, 0x0290, 0x04, 0x0294, 0x04, 0x0298, 0x04, 0x029E, 0x04, 0x02A0, 0x04, 0x02A1, 0x3C, 0x0AA2, 0xF6, 0x0AA3, 0x00, 0x12A2, 0x06, 0x02A4, 0x5F, 0x02A8, 0x63, 0x02AC, 0x28, 0x02AF, 0x09, 0x12C1, 0xF6, 0x12C7, 0x0F, 0x12C8, 0x00, 0x03C8, 0xF3, 0x03D0, 0xF4, 0x02DF, 0x00};
const Words k296CommonTable = {0x3000, 0x01, 0x3A00, 0x80, 0x3005, 0xF0, 0x350B, 0x7F, 0x400E, 0x58, 0x3010, 0x5E, 0x4014, 0x1C, 0x3516, 0x77, 0x321A, 0x00, 0x3226, 0x02, 0x3832, 0xF5, 0x3833, 0x00, 0x3541, 0x72, 0x4041, 0x2A, 0x3D48, 0xA3, 0x3D49, 0x00, 0x3D4A, 0x85, 0x3D4B, 0x00, 0x3256, 0x01, 0x3758, 0xA3, 0x3759, 0x00, 0x375A, 0x85, 0x375B, 0x00, 0x3165, 0x00, 0x3169, 0x10, 0x316A, 0x02, 0x4174, 0x00, 0x3079, 0x08, 0x3090, 0x04, 0x3094, 0x04, 0x3098, 0x04, 0x309E, 0x04, 0x30A0, 0x04, 0x30A1, 0x3C, 0x38A2, 0xF6, 0x38A3, 0x00, 0x40A2, 0x06, 0x30A4, 0x5F, 0x30A8, 0x91, 0x30AC, 0x28, 0x30AF, 0x09, 0x40C1, 0xF6, 0x40C7, 0x0F, 0x40C8, 0x00, 0x31C8, 0xF3, 0x31D0, 0xF4, 0x30DF, 0x00};
const Words k392CommonTable = {0x3000, 0x01, 0x3502, 0x82, 0x3503, 0x2B, 0x3D0C, 0x49, 0x3D0E, 0x44, 0x3224, 0x45, 0x3226, 0x03, 0x322A, 0x20, 0x3830, 0xF3, 0x3831, 0x00, 0x3832, 0x06, 0x4040, 0x06, 0x3541, 0x72, 0x3848, 0x5F, 0x4049, 0x00, 0x384A, 0x8E, 0x404A, 0x41, 0x3D54, 0x49, 0x3170, 0x4A, 0x3172, 0x01, 0x3276, 0x90, 0x3277, 0x07, 0x3079, 0x08, 0x317A, 0x01, 0x3890, 0x5E, 0x3892, 0x8F, 0x3198, 0x4A, 0x319A, 0x01, 0x38A0, 0xF2, 0x38A1, 0x00, 0x31A2, 0x01, 0x38A2, 0x07, 0x40BB, 0x02, 0x40C0, 0x10, 0x31C8, 0xFE, 0x31C9, 0x00, 0x31D0, 0xFF, 0x31D1, 0x00};
const Words k335SecondTable = {0x3078, 0x01, 0x3079, 0x02, 0x307A, 0xFF, 0x307B, 0x02, 0x307C, 0x00, 0x307D, 0x00, 0x307E, 0x00, 0x307F, 0x00, 0x3080, 0x01, 0x3081, 0x02, 0x3082, 0xFF, 0x3083, 0x02, 0x3084, 0x00, 0x3085, 0x00, 0x3086, 0x00, 0x3087, 0x00, 0x30A4, 0x33, 0x30A8, 0x10, 0x30A9, 0x04, 0x30AC, 0x00, 0x30AD, 0x00, 0x30B0, 0x10, 0x30B1, 0x08, 0x30B4, 0x00, 0x30B5, 0x00, 0x30B6, 0x00, 0x30B7, 0x00, 0x3112, 0x08, 0x3113, 0x00, 0x3116, 0x08, 0x3117, 0x00, 0x3199, 0x00};

// The lists of up to 17 pairs are pinned whole by the scenario traces; these
// are the longer ones, compared word by word with the list Init writes.
TEST(ImxTables, TablesArePinnedPairByPair) {
  struct Row {
    SensorTypeE type;
    int board;
    size_t listIndex;  // which sensor list write of Init
    const Words* table;
    size_t pairs;
  };
  const Row rows[] = {
      {SENSOR_IMX287C, 100, 0, &k287CommonTable, 25}, {SENSOR_IMX297C, 201, 0, &k297CommonTable, 49},
      {SENSOR_IMX296C, 9, 0, &k296CommonTable, 47},   {SENSOR_IMX392C, 106, 0, &k392CommonTable, 38},
      {SENSOR_IMX335C, 201, 1, &k335SecondTable, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type));
    ASSERT_EQ(r.table->size(), 2 * r.pairs);
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    std::unique_ptr<SensorInf> drv(SensorInf::SensorNew(r.type, &dev));
    InitCameraParam_Tag p = Param(Window(32, 32), kBayerGR8, 2, 1);
    ASSERT_EQ(drv->Init(&p), 0);
    const auto lists = dev.Calls("WriteSensorRegs");
    ASSERT_GT(lists.size(), r.listIndex);
    const auto& words = lists[r.listIndex].args;
    ASSERT_EQ(words.size(), r.table->size());
    for (size_t i = 0; i < words.size(); i += 2)
      EXPECT_TRUE(words[i] == (*r.table)[i] && words[i + 1] == (*r.table)[i + 1])
          << "pair " << i / 2 + 1 << Hex(": %04llX", words[i]) << Hex("=%02llX", words[i + 1]);
  }
}

// ------------------------------------------------------------------- exposure

struct Family {
  SensorTypeE type;
  int board;
  unsigned short vmaxReg, shsReg;
  uint32_t margin;       // lines a frame needs beyond the exposure
  uint32_t frameMask;    // the VMAX field
  double offsetUs;       // added to the reported exposure
  unsigned param108;
};
const Family kFamilies[] = {
    {SENSOR_IMX264C, 100, 0x0210, 0x028D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX265M, 201, 0x0210, 0x028D, 8, 0xFFFFF, 14, 1},
    {SENSOR_IMX287C, 201, 0x0210, 0x028D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX297M, 100, 0x0210, 0x028D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX296C, 9, 0x3010, 0x308D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX392C, 106, 0x3010, 0x308D, 8, 0xFFFFF, 0, 0xF},
    {SENSOR_IMX335C, 201, 0x3030, 0x3058, 9, 0x1FFFF, 0, 1},
};

uint32_t Reg3(FakeImgInf& dev, unsigned short first) {
  return dev.SensorReg(first) | dev.SensorReg(first + 1) << 8 | uint32_t{dev.SensorReg(first + 2)} << 16;
}

// From no exposure to absurd ones: every register keeps to its byte, the
// frame (VMAX) holds the exposure exactly as the shutter line says, the
// exposure only grows, and what is reported is what was programmed.
TEST(ImxExposure, SweepNeverWrapsAField) {
  const double kUs[] = {-5.0, 0.0, 1.0, 10.0, 14.0, 15.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7,
                        1e8, 1e9, 1e10, 1e12, 1e300, std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()};
  for (const Family& f : kFamilies) {
    SCOPED_TRACE("type " + std::to_string(f.type));
    Rig rig(f.type, f.board);
    ASSERT_EQ(rig.Init(Param(Window(512, 256), kBayerGR8, 2, f.param108)), 0);
    const uint32_t vmax = rig.gs->VMax();
    const double lineNs = rig.gs->LineTimeNs();
    uint32_t previous = 0;
    for (double us : kUs) {
      SCOPED_TRACE(us);
      if (std::isnan(us)) previous = 0;  // not a number counts as the shortest exposure
      ASSERT_EQ(rig.drv->SetExposure(us), 0);
      const uint32_t lines = rig.gs->ExposureLines();
      EXPECT_GE(lines, previous);
      previous = lines;
      const uint32_t v = Reg3(rig.dev, f.vmaxReg);
      const uint32_t shs = Reg3(rig.dev, f.shsReg);
      EXPECT_LE(v, f.frameMask);
      if (rig.gs->LongExposure()) {
        EXPECT_EQ(shs, f.margin);
        EXPECT_EQ(v, lines + f.margin);
      } else {
        EXPECT_EQ(v, vmax);
        EXPECT_EQ(vmax - shs, lines);
      }
      double reported = 0;
      ASSERT_EQ(rig.drv->GetExposure(&reported), 0);
      EXPECT_NEAR(reported, lines * lineNs / 1000.0 + f.offsetUs, 1e-6 * reported + 1e-9);
    }
    for (const auto& w : rig.dev.SensorWrites()) EXPECT_LE(w.second, 0xFF) << Hex("%04llX", w.first);
  }
}

// The boundary between a normal and a long exposure, the way back, and the
// 20-bit frame limit (IMX264, full frame on board 100: VMAX 2088).
TEST(ImxExposure, LinesAgainstTheFrameLength) {
  Rig rig(SENSOR_IMX264C, 100);
  ASSERT_EQ(rig.Init(Param(Window(2448, 2048), kBayerGR8, 2)), 0);
  const double lineNs = 996 * 1e9 / 74.25e6;
  struct Step {
    unsigned lines;
    std::vector<std::string> trace;
    bool longExposure;
    uint32_t reportedLines;
  };
  const Step steps[] = {
      {2080, {"REGS 028D=08 028E=00 028F=00"}, false, 2080},                 // VMAX - 8
      {2081, {"REGS 0210=29 0211=08 0212=00 028D=08 028E=00 028F=00"}, true, 2081},  // VMAX - 7
      // SHS1 = 1988, then VMAX back to 2088
      {100, {"REGS 028D=C4 028E=07 028F=00", "REGS 0210=28 0211=08 0212=00"}, false, 100},
      {2000000, {"REGS 0210=FF 0211=FF 0212=0F 028D=08 028E=00 028F=00"}, true, 0xFFFF7},
      {0xFFFF8, {"REGS 0210=FF 0211=FF 0212=0F 028D=08 028E=00 028F=00"}, true, 0xFFFF7},
      {0xFFFF7, {"REGS 0210=FF 0211=FF 0212=0F 028D=08 028E=00 028F=00"}, true, 0xFFFF7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.lines);
    rig.dev.ClearRecords();
    ASSERT_EQ(rig.drv->SetExposureLines(s.lines), 0);
    EXPECT_EQ(Trace(rig.dev), s.trace);
    EXPECT_EQ(rig.gs->LongExposure(), s.longExposure);
    EXPECT_EQ(rig.gs->ExposureLines(), s.reportedLines);
    double us = 0;
    rig.drv->GetExposure(&us);
    EXPECT_NEAR(us, s.reportedLines * lineNs / 1000.0, 1e-6);
    EXPECT_EQ(rig.gs->VMax(), 2088u);  // the frame-speed value stays
  }
}

TEST(ImxExposure, MicrosecondsToLines) {
  struct Row {
    SensorTypeE type;
    int board;
    double us;
    uint32_t lines;
    double reportedUs;
  };
  const double l264 = 996 * 1e9 / 74.25e6, l265 = 1254 * 1e9 / 74.25e6;
  const double l296 = 1120 * 1e9 / 37.125e6, l335 = 418 * 1e9 / 37.125e6;
  const Row rows[] = {
      // 14 us are taken off first; at least 2 lines (IMX296: 1).
      {SENSOR_IMX264C, 100, 10.0, 2, 2 * l264 / 1000},
      {SENSOR_IMX264C, 100, 1000.0, 74, 74 * l264 / 1000},  // 986 us = 73.50 lines, rounded
      {SENSOR_IMX265C, 203, 10.0, 2, 2 * l265 / 1000 + 14},
      {SENSOR_IMX296C, 9, 10.0, 1, l296 / 1000},
      {SENSOR_IMX296C, 9, 1000.0, 33, 33 * l296 / 1000},  // 986 us = 32.68 lines
      // No offset on the IMX335: 1000 us = 88.82 lines.
      {SENSOR_IMX335C, 201, 1000.0, 89, 89 * l335 / 1000},
      {SENSOR_IMX335C, 201, 1.0, 2, 2 * l335 / 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.us));
    Rig rig(r.type, r.board);
    const _tSdkImageResolution full = r.type == SENSOR_IMX264C   ? Window(2448, 2048)
                                      : r.type == SENSOR_IMX265C ? Window(2048, 1536)
                                      : r.type == SENSOR_IMX296C ? Window(1440, 1080)
                                                                 : Window(2592, 1944);
    ASSERT_EQ(rig.Init(Param(full, kBayerGR8, r.type == SENSOR_IMX265C ? 1 : 2)), 0);
    ASSERT_EQ(rig.drv->SetExposure(r.us), 0);
    EXPECT_EQ(rig.gs->ExposureLines(), r.lines);
    double us = 0;
    rig.drv->GetExposure(&us);
    EXPECT_NEAR(us, r.reportedUs, 1e-6);
  }
}

// The IMX335's frame length has 17 bits: VMAX - 9 lines stay normal with
// SHR0 = 9, VMAX - 8 stretch the frame to lines + 9, and no exposure may
// stretch it past 0x1FFFF.
TEST(ImxExposure, Imx335LongExposureKeepsTheFrameIn17Bits) {
  Rig rig(SENSOR_IMX335C, 201);
  ASSERT_EQ(rig.Init(Param(Window(2592, 1944), kBayerGR8, 2)), 0);  // VMAX 4024
  struct Step {
    unsigned lines;
    std::vector<std::string> trace;
    uint32_t reportedLines;
  };
  const Step steps[] = {
      {4015, {"REGS 3058=09 3059=00 305A=00"}, 4015},
      {4016, {"REGS 3030=B9 3031=0F 3032=00 3058=09 3059=00 305A=00"}, 4016},
      // SHR0 = 4024 - 24 = 4000, then VMAX back
      {24, {"REGS 3058=A0 3059=0F 305A=00", "REGS 3030=B8 3031=0F 3032=00"}, 24},
      // 131 062 + 9 = 0x1FFFF: the longest frame the field holds
      {131062, {"REGS 3030=FF 3031=FF 3032=01 3058=09 3059=00 305A=00"}, 131062},
      {131064, {"REGS 3030=FF 3031=FF 3032=01 3058=09 3059=00 305A=00"}, 131062},
      {0xFFFFFFFF, {"REGS 3030=FF 3031=FF 3032=01 3058=09 3059=00 305A=00"}, 131062},
  };
  tavo_test::LogCapture log;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.lines);
    rig.dev.ClearRecords();
    ASSERT_EQ(rig.drv->SetExposureLines(s.lines), 0);
    EXPECT_EQ(Trace(rig.dev), s.trace);
    EXPECT_EQ(rig.gs->ExposureLines(), s.reportedLines);
  }
  EXPECT_TRUE(log.Contains("explines:4015"));
  EXPECT_TRUE(log.Contains("VMax:4024,shs1:9"));
  EXPECT_TRUE(log.Contains("val:0,f,a0"));
}

// ----------------------------------------------------------------------- gain

TEST(ImxGain, DecibelStepsAndTheCap) {
  struct Row {
    SensorTypeE type;
    int board;
    unsigned short reg;
    double stepTenths;
  };
  const Row rows[] = {{SENSOR_IMX264C, 100, 0x0404, 1}, {SENSOR_IMX287M, 201, 0x0404, 1},
                      {SENSOR_IMX296C, 9, 0x3204, 1},   {SENSOR_IMX392C, 106, 0x3204, 1},
                      {SENSOR_IMX335C, 100, 0x30E8, 3}};
  const unsigned kGains[] = {0, 1, 999, 1000, 1001, 1122, 2000, 10000, 29999, 30000, 30001,
                             50000, 0xFFFFFFFF};
  for (const Row& r : rows) {
    Rig rig(r.type, r.board);
    ASSERT_EQ(rig.Init(Param(Window(64, 64), kBayerGR8, 2, 1)), 0);
    for (unsigned g : kGains) {
      SCOPED_TRACE(std::to_string(r.type) + " gain " + std::to_string(g));
      rig.dev.ClearRecords();
      ASSERT_EQ(rig.drv->SetGain(g), 0);
      const unsigned kept = std::min(g, 30000u);
      // 200 log10(g / 1000) tenths of a dB in steps of 1 (IMX335: 3); a gain
      // below 1.0 is kept as asked and codes 0.
      const unsigned code =
          kept < 1000 ? 0 : static_cast<unsigned>(200 * std::log10(kept / 1000.0) / r.stepTenths);
      EXPECT_EQ(Trace(rig.dev), (std::vector<std::string>{Hex("REG %04llX", r.reg) + Hex("=%02llX", code & 0xFF),
                                                           Hex("REG %04llX", r.reg + 1) + Hex("=%02llX", code >> 8)}));
      EXPECT_EQ(rig.gs->GainCode(), code);
      unsigned got = 0;
      rig.drv->GetGain(&got);
      EXPECT_EQ(got, kept);
    }
  }
  // The worked values: 30.0x is code 295 (0x27 and bit 8), or 98 on the IMX335.
  Rig a(SENSOR_IMX265C, 201), b(SENSOR_IMX335M, 9);
  a.drv->SetGain(50000);
  b.drv->SetGain(30000);
  EXPECT_EQ(a.gs->GainCode(), 295u);
  EXPECT_EQ(a.dev.SensorReg(0x0404), 0x27);
  EXPECT_EQ(a.dev.SensorReg(0x0405), 1);
  EXPECT_EQ(b.gs->GainCode(), 98u);
}

}  // namespace
