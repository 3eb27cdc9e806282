// TEST_LABELS: unit
// The Sony global-shutter drivers (IMX264, IMX265, IMX287, IMX297, IMX296,
// IMX392, IMX335) against the recording fake hardware: a scenario table per
// driver with the device calls written by hand, the complete register
// tables pinned pair by pair, the worked examples and edge cases, exposure
// and gain sweeps, trigger modes and fault injection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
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
using sensor_trace::Cat;
using Words = std::vector<unsigned short>;

// Media types as they stand in uMediaType. The scenarios expect one byte per pixel for the 8-bit
// pair and two for the 12-bit pair: 400 x 300 in kMono12 gives 240000 bytes.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// The argument travels through varargs as a long long, so fmt must hold one conversion with the ll
// length. Text beyond 31 characters is cut, not overrun.
std::string Hex(const char* fmt, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The device calls a driver made, one compact line each. Sensor lists of up
// to 17 pairs are shown whole, longer ones by their first pair and length
// (those are pinned whole by TablesArePinnedPairByPair).
std::vector<std::string> Trace(FakeImgInf& dev) {
  // The pair limit of 17 is the length of the IMX335 crop list, the longest list the scenarios
  // spell out. Register values print as two hex digits, so an expected "0210=28" is the byte 0x28,
  // while the I2C arguments print in decimal.
  sensor_trace::TraceStyle style;
  style.wholePairs = 17;
  style.value = "%02llX";
  style.i2cHex = false;
  // These calls are left out of the trace, so a change in how a driver makes them does not fail
  // the trace comparisons here.
  style.hidden = {"SetFpgaMemoryCfgParam", "SetFpgaOutPixelFormat", "SetFpgaOutputSyncParam"};
  return sensor_trace::Trace(dev, style);
}

// A negative area size means "same as the window", so a test that needs a truly negative area has
// to set the field after the call. The index defaults to 255; preset 32 is passed explicitly where
// the IMX335 has to see it.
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

// param108 is the sensor mask of the multi-sensor IMX392 board, one bit per sensor; the default 1
// selects a single sensor. The resolution is copied in, so one window can serve several
// parameters.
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
  // The board type is set before the factory runs, so the driver finds it from its first call on.
  // No Init happens here: tests that use a bare Rig see a driver in its constructed state, with
  // its initial limits and no timing.
  explicit Rig(SensorTypeE type, int board) {
    dev.SetFpgaType(board);
    dev.SetFpgaRegValue(15, 0x12345);
    drv.reset(SensorInf::SensorNew(type, &dev));
    // A borrowed pointer to the object drv owns. It is null when the factory returns a driver
    // outside the family, which RunScenarios asserts against before it uses HMax and the other
    // inspection calls.
    gs = dynamic_cast<CImxGlobalShutter*>(drv.get());
  }
  // Init, then a clean log for the step under test.
  int Init(InitCameraParam_Tag p) {
    // p is this function's own copy, so what the driver writes back, such as the IMX392's reduced
    // sensor mask, is lost to the caller. Tests that check the write-back call drv->Init directly.
    const int st = drv->Init(&p);
    dev.ClearRecords();
    return st;
  }
  // Declared before drv because the driver is built on this object's address. Members are
  // destroyed in reverse order, so the driver goes first and its device outlives it.
  FakeImgInf dev;
  std::unique_ptr<SensorInf> drv;
  CImxGlobalShutter* gs = nullptr;
};

// The reset pulse of board 100: pin 28 is configured, driven low, then released. The IMX392 uses
// the same pulse on board 106.
const std::vector<std::string> kGpio28 = {"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1"};
// The same pulse on pin 23, seen on board 9. Board 306 drives pins 23 and 71 together and is
// written out in its own row.
const std::vector<std::string> kGpio23 = {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1"};
// Register 15 reads 0x12345: bit 16 cleared, then set, other bits kept.
const std::vector<std::string> kFpgaReset = {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345"};

// One Init call and what it must leave behind. For a refused Init the timing and image fields are
// 0, while expLinesMax holds the limit the driver was constructed with. The trace is compared in
// order, so an added, dropped or moved device call fails the row.
struct Scenario {
  const char* name;
  SensorTypeE type;
  int board;
  InitCameraParam_Tag param;
  int status;
  std::vector<std::string> trace;
  uint32_t hmax, vmax;
  // This is HMAX divided by the sensor clock. 996 counts at 74.25 MHz give 13414.141 ns.
  double lineTimeNs;
  // The width of the whole image delivered, which is the window width times the number of sensors:
  // four IMX392 at 1920 give 7680.
  uint32_t imageWidth, imageBytes;
  uint32_t expLinesMax;  // uExpLinesMax after Init
};

// A failed ASSERT leaves this function, so later rows of the same table do not run. SCOPED_TRACE
// names the row in the messages.
void RunScenarios(const std::vector<Scenario>& table) {
  for (const Scenario& s : table) {
    SCOPED_TRACE(s.name);
    Rig rig(s.type, s.board);
    ASSERT_NE(rig.gs, nullptr);
    // Init takes a pointer to writable parameters and the IMX392 changes them, so the table row is
    // copied first.
    InitCameraParam_Tag p = s.param;
    ASSERT_EQ(rig.drv->Init(&p), s.status);
    // The trace is taken before the getters run, so it holds Init's calls alone.
    EXPECT_EQ(Trace(rig.dev), s.trace);
    EXPECT_EQ(rig.gs->HMax(), s.hmax);
    EXPECT_EQ(rig.gs->VMax(), s.vmax);
    EXPECT_NEAR(rig.gs->LineTimeNs(), s.lineTimeNs, 0.01);
    _stImageInfo info{};
    ASSERT_EQ(rig.drv->GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, s.imageWidth);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uMediaType, p.uMediaType);
    // The image info carries the line time in microseconds, LineTimeNs in nanoseconds.
    EXPECT_NEAR(info.dLineTime, s.lineTimeNs / 1000.0, 1e-5);
    _tSensorCfg cfg{};
    // Read after Init because the limit can change there: the IMX296 starts at 8640 lines and ends
    // at 99441 or 198883, depending on its line time. The IMX264 and IMX265 keep their starting
    // value.
    ASSERT_EQ(rig.drv->GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, s.expLinesMax);
  }
}

// ------------------------------------------------------------ IMX264, IMX265

const std::string k264Common =
    "REGS 0200=01 0201=D0 0202=AA 0F02=6E 1203=55 0F04=E3 1004=9D 0FE6=AE 0FE7=01 03EA=00";
// The IMX264 list with one pair more, 120D=B8, placed before 0FE6. The position matters since
// lists are compared as ordered text.
const std::string k265Common =
    "REGS 0200=01 0201=D0 0202=AA 0F02=6E 1203=55 0F04=E3 1004=9D 120D=B8 0FE6=AE 0FE7=01 03EA=00";
// The IMX265 rows expect this list as well, so a change made for one of the two sensors shows up
// in both.
const std::string k264Mode =
    "REGS 020D=00 0219=00 0289=16 028A=00 028B=16 028C=00 029E=08 02A0=04 02AF=0E 0454=F0 0455=00";
// SetGain(1000) and SetExposureLines(2) close Init.
std::vector<std::string> GainAndTwoLines(const char* shs) {
  // Gain 1000 is a factor of 1.0 and codes 0, hence the two zero bytes. The caller passes the
  // shutter bytes because they depend on the frame: SHS1 is VMAX less 2 lines, low byte first.
  return {"REG 0404=00", "REG 0405=00", std::string("REGS ") + shs};
}

// Multi-byte fields go out low byte first: 0210=28 0211=08 is VMAX 0x0828 = 2088, and 0214=E4
// 0215=03 is HMAX 0x03E4 = 996. VMAX is the window height plus 40, times 1, 2 or 3 for speeds 2, 1
// and 0.
TEST(Imx264Init, ScenarioTable) {
  // A full frame writes the single register 0500=00, a smaller window the crop list instead.
  // Offsets are first rounded down to even and the horizontal start then gets 1 added: (101, 51)
  // becomes 101 and 50, (10, 20) becomes 11 and 20. Here 12-bit output doubles HMAX, as in 846 x 2
  // = 1692.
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
// Beside the values shared with the IMX287 list this one has 138C and 1314, and it lacks 0205,
// 021B and 021C. The two are kept apart for that reason.
const std::string k297Mode =
    "REGS 0289=B0 028A=0F 028B=B0 028C=0C 138C=A8 1314=C5 0412=09 020E=00 0454=3C 0455=00";

// Unlike the IMX264 rows, Init ends with the image parameters: these drivers write neither a gain
// nor an exposure there. The crop start is the even offset without the extra 1, so (33, 17) is
// written as 32 and 16.
TEST(Imx287Init, ScenarioTable) {
  // The two IMX297 rows reach the same line time by different routes: 1070 counts at 37.125 MHz on
  // board 201, and 2140 at 74.25 MHz on board 100, both 28821.549 ns. With equal line times the
  // one-second limit is 34696 lines in both.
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

// VMAX adds 38 lines to the full frame (1080 + 38 = 1118) but 30 to a cropped one (600 + 30 = 630,
// doubled to 1260 at speed 1). The registers sit at 30xx addresses with the same low-byte-first
// layout as on the IMX264.
TEST(Imx296Init, ScenarioTable) {
  // HMAX stays 1120 in all served rows, 12-bit included, so the clock alone decides the line time:
  // 30168.350 ns at 37.125 MHz and half of that at 74.25 MHz. The exposure limit follows it: 3 s /
  // 30168.350 ns = 99441 whole lines.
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

// The mask is cut to its low four bits before it is written to FPGA register 40: 0x1F gives 0xF
// and four sensors, 0x13 gives 0x3 and two. The bit count then multiplies the image width, while
// the IMG call still carries the width of one sensor's window.
TEST(Imx392Init, ScenarioTable) {
  // VMAX does not shrink with the window: the 300-line row still starts from 1244 and triples it
  // to 3732 at speed 0. For the narrow window 1420 + 516 = 1936 is the end of the columns read.
  // The image stays 2 x 400 = 800 pixels wide, not 2 x 516.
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
// Written last, after the image parameters, with the same bytes in all four served rows. 30E8 and
// 30E9 are the gain registers and 3058 to 305A the shutter, so a gain or exposure set before Init
// does not survive it.
const std::string k335Final = "REGS 30E8=00 30E9=00 3058=F6 3059=0D 305A=00";
const std::string k335Interface =
    "REGS 300C=42 300D=2E 314C=B0 314D=00 315A=02 3168=8F 316A=7E 319E=01";
// Expected on board 9 with preset 32 and on board 306. The other served rows, at HMAX 418, use
// k335Interface.
const std::string k335InterfaceSlow =
    "REGS 300C=3B 300D=2A 314C=C6 314D=00 315A=02 3168=A0 316A=7E 319E=01";
// Goes with 8-bit output; k335Depth0 is its 12-bit counterpart.
const std::string k335Depth1 = "REGS 3050=00 319D=00 341C=FF 341D=01";
const std::string k335Depth0 = "REGS 3050=01 319D=01 341C=47 341D=00";

// VMAX follows the number of lines on boards 201 and 9 but stays 4500 on board 100, even for a
// 100-line window. Both boards use HMAX 418; board 201 runs at half the clock, so its lines take
// 11259.259 ns against 5629.630 ns.
TEST(Imx335Init, ScenarioTable) {
  // The crop list is derived from the window. For 1280 x 720 at (100, 40) the horizontal start is
  // 100 + 48 = 148 (0x94), the height 720 + 20 = 740 (0x2E4) and Y twice that, 1480 (0x5C8). V is
  // 176 + 2 x 40 = 256. Z is 256 + 1480 + 208 = 1944; the full frame would reach 4312 and is held
  // at 4172.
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

// The read width X of the crop list: whole steps of 24 pixels with 48 more
// below a width of 800, 24 more from 800 on; widths below 312 read 312.
TEST(Imx335Init, CropWidthSteps) {
  // The rows sit on both sides of the changes. 335 is 13 whole steps, 312 + 48 = 360; 336 is 14,
  // 336 + 48 = 384. At the 800 border the width read drops: 799 gives 792 + 48 = 840, but 800
  // gives 792 + 24 = 816.
  struct Row {
    unsigned width, x;
  } rows[] = {{200, 360}, {311, 360}, {312, 360},  {335, 360},  {336, 384},
              {798, 840}, {799, 840}, {800, 816},  {801, 816},  {823, 840},
              {824, 840}, {2591, 2592}, {2592, 2616}};
  Rig rig(SENSOR_IMX335C, 201);
  ASSERT_EQ(rig.Init(Param(Window(2592, 1944), kBayerGR8, 2)), 0);
  // SetCropWindow is called on the concrete class, past the window checks of Init, so widths can
  // be stepped without a full set-up for each one.
  auto* drv = dynamic_cast<CIMX335*>(rig.drv.get());
  ASSERT_NE(drv, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.width);
    // The first argument is the start as it goes into the register: a window offset of 0 has
    // already become 48.
    ASSERT_EQ(drv->SetCropWindow(48, 0, r.width, 1944), 0);
    EXPECT_EQ(rig.dev.SensorReg(0x302E), r.x & 0xFF);
    EXPECT_EQ(rig.dev.SensorReg(0x302F), r.x >> 8);
  }
}

// ------------------------------------------------------ tables pinned whole

// Complete tables as the sensors' settings give them, typed pair by pair.
const Words k287CommonTable = {0x0200, 0x01, 0x0C00, 0x80, 0x020D, 0x28, 0x1214, 0x1C, 0x041A, 0x00, 0x0426, 0x02, 0x0A32, 0xF5, 0x0A33, 0x00, 0x0F48, 0xA3, 0x0F49, 0x00, 0x0F4A, 0x85, 0x0F4B, 0x00, 0x0958, 0xA3, 0x0959, 0x00, 0x095A, 0x85, 0x095B, 0x00, 0x0279, 0x08, 0x0AA2, 0xF6, 0x0AA3, 0x00, 0x02AF, 0x0D, 0x12C1, 0xF6, 0x12C7, 0x0F, 0x12C8, 0x00, 0x03C8, 0xF3, 0x03D0, 0xF4};
// Address and value alternate, so a list of n pairs has 2n words. Order counts, since the test
// compares position by position.
const Words k297CommonTable = {0x0200, 0x01, 0x0C00, 0x80, 0x0205, 0xF0, 0x070B, 0x7F, 0x020D, 0x28, 0x120E, 0x58, 0x1214, 0x1C, 0x0716, 0x77, 0x041A, 0x00, 0x0426, 0x02, 0x0A32, 0xF5, 0x0A33, 0x00, 0x0741, 0x72, 0x1241, 0x2A, 0x0F48, 0xA3, 0x0F49, 0x00, 0x0F4A, 0x85, 0x0F4B, 0x00, 0x0456, 0x01, 0x0958, 0xA3, 0x0959, 0x00, 0x095A, 0x85, 0x095B, 0x00, 0x0365, 0x00, 0x0369, 0x10, 0x036A, 0x02, 0x1374, 0x00, 0x0279, 0x08, 0x1382, 0x20, 0x1383, 0x02, 0x0290, 0x04, 0x0294, 0x04, 0x0298, 0x04, 0x029E, 0x04, 0x02A0, 0x04, 0x02A1, 0x3C, 0x0AA2, 0xF6, 0x0AA3, 0x00, 0x12A2, 0x06, 0x02A4, 0x5F, 0x02A8, 0x63, 0x02AC, 0x28, 0x02AF, 0x09, 0x12C1, 0xF6, 0x12C7, 0x0F, 0x12C8, 0x00, 0x03C8, 0xF3, 0x03D0, 0xF4, 0x02DF, 0x00};
// Largely the IMX297 list with 0x2E00 added to the addresses: 0200 becomes 3000 and 120E becomes
// 400E. It differs in 30A8=91 (there 63), has 3010=5E in place of 020D=28, and has no counterpart
// to 1382 and 1383, hence 47 pairs instead of 49. A change to one list does not carry over to the
// other.
const Words k296CommonTable = {0x3000, 0x01, 0x3A00, 0x80, 0x3005, 0xF0, 0x350B, 0x7F, 0x400E, 0x58, 0x3010, 0x5E, 0x4014, 0x1C, 0x3516, 0x77, 0x321A, 0x00, 0x3226, 0x02, 0x3832, 0xF5, 0x3833, 0x00, 0x3541, 0x72, 0x4041, 0x2A, 0x3D48, 0xA3, 0x3D49, 0x00, 0x3D4A, 0x85, 0x3D4B, 0x00, 0x3256, 0x01, 0x3758, 0xA3, 0x3759, 0x00, 0x375A, 0x85, 0x375B, 0x00, 0x3165, 0x00, 0x3169, 0x10, 0x316A, 0x02, 0x4174, 0x00, 0x3079, 0x08, 0x3090, 0x04, 0x3094, 0x04, 0x3098, 0x04, 0x309E, 0x04, 0x30A0, 0x04, 0x30A1, 0x3C, 0x38A2, 0xF6, 0x38A3, 0x00, 0x40A2, 0x06, 0x30A4, 0x5F, 0x30A8, 0x91, 0x30AC, 0x28, 0x30AF, 0x09, 0x40C1, 0xF6, 0x40C7, 0x0F, 0x40C8, 0x00, 0x31C8, 0xF3, 0x31D0, 0xF4, 0x30DF, 0x00};
const Words k392CommonTable = {0x3000, 0x01, 0x3502, 0x82, 0x3503, 0x2B, 0x3D0C, 0x49, 0x3D0E, 0x44, 0x3224, 0x45, 0x3226, 0x03, 0x322A, 0x20, 0x3830, 0xF3, 0x3831, 0x00, 0x3832, 0x06, 0x4040, 0x06, 0x3541, 0x72, 0x3848, 0x5F, 0x4049, 0x00, 0x384A, 0x8E, 0x404A, 0x41, 0x3D54, 0x49, 0x3170, 0x4A, 0x3172, 0x01, 0x3276, 0x90, 0x3277, 0x07, 0x3079, 0x08, 0x317A, 0x01, 0x3890, 0x5E, 0x3892, 0x8F, 0x3198, 0x4A, 0x319A, 0x01, 0x38A0, 0xF2, 0x38A1, 0x00, 0x31A2, 0x01, 0x38A2, 0x07, 0x40BB, 0x02, 0x40C0, 0x10, 0x31C8, 0xFE, 0x31C9, 0x00, 0x31D0, 0xFF, 0x31D1, 0x00};
// The IMX335's second list; the short k335Common goes out before it, so the table test looks for
// this one at index 1.
const Words k335SecondTable = {0x3078, 0x01, 0x3079, 0x02, 0x307A, 0xFF, 0x307B, 0x02, 0x307C, 0x00, 0x307D, 0x00, 0x307E, 0x00, 0x307F, 0x00, 0x3080, 0x01, 0x3081, 0x02, 0x3082, 0xFF, 0x3083, 0x02, 0x3084, 0x00, 0x3085, 0x00, 0x3086, 0x00, 0x3087, 0x00, 0x30A4, 0x33, 0x30A8, 0x10, 0x30A9, 0x04, 0x30AC, 0x00, 0x30AD, 0x00, 0x30B0, 0x10, 0x30B1, 0x08, 0x30B4, 0x00, 0x30B5, 0x00, 0x30B6, 0x00, 0x30B7, 0x00, 0x3112, 0x08, 0x3113, 0x00, 0x3116, 0x08, 0x3117, 0x00, 0x3199, 0x00};

// The lists of up to 17 pairs are pinned whole by the scenario traces; these
// are the longer ones, compared word by word with the list Init writes.
TEST(ImxTables, TablesArePinnedPairByPair) {
  // listIndex counts WriteSensorRegs calls only. Single-register writes and FPGA calls in between
  // do not shift it.
  struct Row {
    SensorTypeE type;
    int board;
    size_t listIndex;  // which sensor list write of Init
    const Words* table;
    size_t pairs;
  };
  // The boards are ones the driver serves, since a refused Init would write no list at all.
  const Row rows[] = {
      {SENSOR_IMX287C, 100, 0, &k287CommonTable, 25}, {SENSOR_IMX297C, 201, 0, &k297CommonTable, 49},
      {SENSOR_IMX296C, 9, 0, &k296CommonTable, 47},   {SENSOR_IMX392C, 106, 0, &k392CommonTable, 38},
      {SENSOR_IMX335C, 201, 1, &k335SecondTable, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type));
    // Checks the typed table against its stated length first, so a pair dropped while editing is
    // reported as such and not as a long run of mismatches.
    ASSERT_EQ(r.table->size(), 2 * r.pairs);
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    std::unique_ptr<SensorInf> drv(SensorInf::SensorNew(r.type, &dev));
    // A 32 x 32 window is the smallest the family takes, and mask 1 gives the IMX392 its single
    // sensor. The pinned lists come before the window is programmed, so its size does not matter
    // to them.
    InitCameraParam_Tag p = Param(Window(32, 32), kBayerGR8, 2, 1);
    ASSERT_EQ(drv->Init(&p), 0);
    const auto lists = dev.Calls("WriteSensorRegs");
    ASSERT_GT(lists.size(), r.listIndex);
    const auto& words = lists[r.listIndex].args;
    // Must be an ASSERT: the loop below indexes both lists by the same i and would run past the
    // shorter one.
    ASSERT_EQ(words.size(), r.table->size());
    // Goes on after a mismatch, so one run shows all differing pairs. The message counts pairs
    // from 1.
    for (size_t i = 0; i < words.size(); i += 2)
      EXPECT_TRUE(words[i] == (*r.table)[i] && words[i + 1] == (*r.table)[i + 1])
          << "pair " << i / 2 + 1 << Hex(": %04llX", words[i]) << Hex("=%02llX", words[i + 1]);
  }
}

// ------------------------------------------------------------------- exposure

struct Family {
  // What differs between the drivers when an exposure is set, so that one sweep can check them all
  // by the same equations.
  SensorTypeE type;
  int board;
  // The first of three consecutive byte registers, low byte first, as Reg3 reads them.
  unsigned short vmaxReg, shsReg;
  // A normal exposure is at most VMAX less this margin. A longer one stretches the frame to lines
  // + margin and pins the shutter register at the margin.
  uint32_t margin;       // lines a frame needs beyond the exposure
  uint32_t frameMask;    // the VMAX field
  // The IMX265 reports 14 us more than its lines amount to; the other drivers report the plain
  // line time.
  double offsetUs;       // added to the reported exposure
  unsigned param108;
};
// The IMX335 stands apart with margin 9 and a 17-bit frame field. The IMX392 runs with four
// sensors so that its slower line timing is swept too.
const Family kFamilies[] = {
    {SENSOR_IMX264C, 100, 0x0210, 0x028D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX265M, 201, 0x0210, 0x028D, 8, 0xFFFFF, 14, 1},
    {SENSOR_IMX287C, 201, 0x0210, 0x028D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX297M, 100, 0x0210, 0x028D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX296C, 9, 0x3010, 0x308D, 8, 0xFFFFF, 0, 1},
    {SENSOR_IMX392C, 106, 0x3010, 0x308D, 8, 0xFFFFF, 0, 0xF},
    {SENSOR_IMX335C, 201, 0x3030, 0x3058, 9, 0x1FFFF, 0, 1},
};

// Bytes 28, 08 and 00 read back as 0x000828 = 2088.
uint32_t Reg3(FakeImgInf& dev, unsigned short first) {
  return dev.SensorReg(first) | dev.SensorReg(first + 1) << 8 | uint32_t{dev.SensorReg(first + 2)} << 16;
}

// From no exposure to absurd ones: every register keeps to its byte, the
// frame (VMAX) holds the exposure exactly as the shutter line says, the
// exposure only grows, and what is reported is what was programmed.
TEST(ImxExposure, SweepNeverWrapsAField) {
  // The values must stay in ascending order, as the loop requires the line count never to drop;
  // the NaN at the end is handled apart. 14 and 15 us lie around the 14 us most of these drivers
  // take off first, and the top values exceed what a 32-bit line count can hold.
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
      // NaN gives a small line count right after infinity gave the largest, so the check for
      // growth has to start over.
      if (std::isnan(us)) previous = 0;  // not a number counts as the shortest exposure
      ASSERT_EQ(rig.drv->SetExposure(us), 0);
      const uint32_t lines = rig.gs->ExposureLines();
      EXPECT_GE(lines, previous);
      previous = lines;
      const uint32_t v = Reg3(rig.dev, f.vmaxReg);
      const uint32_t shs = Reg3(rig.dev, f.shsReg);
      EXPECT_LE(v, f.frameMask);
      // In a long exposure the frame follows the lines; in a normal one the frame keeps Init's
      // VMAX and only the shutter moves. Reading both registers back catches a driver whose fields
      // and registers disagree.
      if (rig.gs->LongExposure()) {
        EXPECT_EQ(shs, f.margin);
        EXPECT_EQ(v, lines + f.margin);
      } else {
        // In this branch the way back from a long exposure is covered as well: the NaN step
        // follows a stretched frame, so VMAX must have been restored.
        EXPECT_EQ(v, vmax);
        EXPECT_EQ(vmax - shs, lines);
      }
      double reported = 0;
      ASSERT_EQ(rig.drv->GetExposure(&reported), 0);
      // The tolerance grows with the value because the longest exposures reach many seconds in
      // microseconds; the small constant is a floor for the shortest ones.
      EXPECT_NEAR(reported, lines * lineNs / 1000.0 + f.offsetUs, 1e-6 * reported + 1e-9);
    }
    // A byte register handed more than 0xFF would mean that a wider value was not split.
    for (const auto& w : rig.dev.SensorWrites()) EXPECT_LE(w.second, 0xFF) << Hex("%04llX", w.first);
  }
}

// The boundary between a normal and a long exposure, the way back, and the
// 20-bit frame limit (IMX264, full frame on board 100: VMAX 2088).
TEST(ImxExposure, LinesAgainstTheFrameLength) {
  Rig rig(SENSOR_IMX264C, 100);
  ASSERT_EQ(rig.Init(Param(Window(2448, 2048), kBayerGR8, 2)), 0);
  // HMAX 996 at 74.25 MHz, worked out here independently of the driver.
  const double lineNs = 996 * 1e9 / 74.25e6;
  // The worked example: 13.414 us per line, 28.009 ms per frame.
  double lineUs = 0, frameUs = 0;
  rig.drv->GetExposureLineTime(&lineUs);
  rig.drv->GetFrameTime(&frameUs);
  EXPECT_NEAR(lineUs, 13.414, 5e-4);
  EXPECT_NEAR(frameUs, 28009.0, 0.5);
  // The steps share one driver and build on each other: the 100-line step restores VMAX only
  // because the step before stretched it. Reordering the rows changes the expected traces.
  struct Step {
    unsigned lines;
    std::vector<std::string> trace;
    bool longExposure;
    uint32_t reportedLines;
  };
  // 2081 lines need a frame of 2081 + 8 = 2089 = 0x829, so VMAX and shutter go out together in one
  // list. On the way back the shutter is written first and VMAX in a second list. The limit is
  // 0xFFFFF - 8 = 0xFFFF7 lines, and asking for more is accepted but cut to it.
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
    // A stretched frame is kept only in the sensor's register. VMax() must go on giving the
    // frame-speed value, as the next normal exposure is computed from it.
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
  // Line times in nanoseconds, each HMAX over its clock: 74.25 MHz for the IMX264 and IMX265 rows,
  // 37.125 MHz for the IMX296 on board 9 and the IMX335 on board 201.
  const double l264 = 996 * 1e9 / 74.25e6, l265 = 1254 * 1e9 / 74.25e6;
  const double l296 = 1120 * 1e9 / 37.125e6, l335 = 418 * 1e9 / 37.125e6;
  // The reported time comes from the whole lines, not from the request: 1000 us on the IMX264
  // becomes 74 lines and reads back as 992.65 us. An exposure of 10 us is below the 14 us taken
  // off and lands on the minimum.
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
    // The full frame leaves enough lines in the frame for the exposures tested, so no row enters a
    // long exposure.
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
  {
    // 5.630 us per line at 74.25 MHz and HMAX 418; 25.33 ms per 4500-line frame.
    Rig usb(SENSOR_IMX335C, 100);
    // Speed 1 gives the same 4500 lines here as speed 0 would, since board 100 does not scale VMAX
    // at these speeds.
    ASSERT_EQ(usb.Init(Param(Window(2592, 1944), kBayerGR8, 1)), 0);
    double lineUs = 0, frameUs = 0;
    usb.drv->GetExposureLineTime(&lineUs);
    usb.drv->GetFrameTime(&frameUs);
    EXPECT_NEAR(lineUs, 5.630, 5e-4);
    EXPECT_NEAR(frameUs, 25330.0, 5.0);
  }
  Rig rig(SENSOR_IMX335C, 201);
  ASSERT_EQ(rig.Init(Param(Window(2592, 1944), kBayerGR8, 2)), 0);  // VMAX 4024
  struct Step {
    unsigned lines;
    std::vector<std::string> trace;
    uint32_t reportedLines;
  };
  // The last row guards the order of arithmetic: 0xFFFFFFFF + 9 in 32 bits wraps to 8, so the
  // lines have to be limited before the margin is added.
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
  // Started after Init, so the messages searched for below come from the steps.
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
  // The shutter bytes of the 24-line step, high byte first: 4000 = 0x000FA0.
  EXPECT_TRUE(log.Contains("val:0,f,a0"));
}

// ----------------------------------------------------------------------- gain

TEST(ImxGain, DecibelStepsAndTheCap) {
  // The code is spread over two single-register writes, reg for the low eight bits and reg + 1 for
  // the rest.
  struct Row {
    SensorTypeE type;
    int board;
    unsigned short reg;
    double stepTenths;
  };
  const Row rows[] = {{SENSOR_IMX264C, 100, 0x0404, 1}, {SENSOR_IMX287M, 201, 0x0404, 1},
                      {SENSOR_IMX296C, 9, 0x3204, 1},   {SENSOR_IMX392C, 106, 0x3204, 1},
                      {SENSOR_IMX335C, 100, 0x30E8, 3}};
  // The values lie around the ends of the range, 1000 and 30000. 1122 checks truncation: 200
  // log10(1.122) is 9.9986, which must code 9 and not 10. 0xFFFFFFFF must be cut to 30000 like
  // 30001.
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
      // The gain is reported as requested after the cap, not recomputed from the code: 999 stays
      // 999 although it codes 0.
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

// -------------------------------------------------------------- frame speed

TEST(ImxFrameSpeed, TimingByBoardSpeedAndOutput) {
  // Expected HMAX and VMAX worked out by hand. The window carries its own area size because the
  // IMX335 takes its frame length from the area, not from the window.
  struct Row {
    const char* name;
    SensorTypeE type;
    int board;
    unsigned media;
    _tSdkImageResolution window;
    int speed;
    unsigned param108;
    uint32_t hmax, vmax;
  };
  // The IMX335 rows scale by area lines / 1944 and truncate before multiplying: 1000 x 4024 / 1944
  // = 2069.96 gives 2069, times 2 at speed 1 = 4138. On board 9 an area of 972 lines halves 4500
  // to 2250, times 3 = 6750, although the window has only 100 lines. 12-bit output on board 201
  // doubles 4024 to 8048.
  const Row rows[] = {
      {"IMX264 speed 0 triples VMAX", SENSOR_IMX264C, 100, kBayerGR8, Window(2448, 2048), 0, 1, 996, 6264},
      {"IMX264 speed 1 doubles VMAX", SENSOR_IMX264C, 100, kBayerGR8, Window(2448, 2048), 1, 1, 996, 4176},
      {"IMX264 12-bit doubles HMAX", SENSOR_IMX264M, 100, kMono12, Window(2448, 2048), 2, 1, 1992, 2088},
      {"IMX265 cropped on GigE", SENSOR_IMX265C, 201, kBayerGR8, Window(100, 100), 2, 1, 1254, 140},
      {"IMX287 speed 0", SENSOR_IMX287C, 100, kBayerGR8, Window(720, 540), 0, 1, 824, 1758},
      {"IMX297 12-bit on GigE keeps HMAX", SENSOR_IMX297C, 201, kBayerGR12, Window(720, 540), 2, 1, 1070, 574},
      {"IMX296 12-bit on board 9 keeps HMAX", SENSOR_IMX296C, 9, kBayerGR12, Window(1440, 1080), 0, 1, 1120, 3354},
      {"IMX392 three sensors", SENSOR_IMX392C, 106, kBayerGR8, Window(1920, 1200), 1, 0x7, 1772, 2484},
      {"IMX335 board 201, 12-bit", SENSOR_IMX335C, 201, kBayerGR12, Window(2592, 1944), 2, 1, 418, 8048},
      {"IMX335 board 201, 1000 lines, speed 1", SENSOR_IMX335C, 201, kBayerGR8, Window(1000, 1000), 1, 1, 418, 4138},
      {"IMX335 board 100, speed 0", SENSOR_IMX335C, 100, kBayerGR8, Window(2592, 1944), 0, 1, 418, 4500},
      {"IMX335 board 100, speed 1", SENSOR_IMX335C, 100, kBayerGR12, Window(100, 100), 1, 1, 418, 4500},
      {"IMX335 board 9, area 972 lines, speed 0", SENSOR_IMX335M, 9, kMono8, Window(100, 100, 0, 0, 1000, 972), 0, 1, 550, 6750},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.type, r.board);
    ASSERT_EQ(rig.Init(Param(r.window, r.media, r.speed, r.param108)), 0);
    EXPECT_EQ(rig.gs->HMax(), r.hmax);
    EXPECT_EQ(rig.gs->VMax(), r.vmax);
    int speed = -1;
    rig.drv->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, r.speed);
    double frameUs = 0;
    rig.drv->GetFrameTime(&frameUs);
    EXPECT_NEAR(frameUs, r.vmax * rig.gs->LineTimeNs() / 1000.0, 1e-6);
    unsigned lineNs = 0;
    rig.drv->GetExpParam(&lineNs);
    // GetExpParam gives whole nanoseconds with the fraction dropped, 13414 for 13414.141.
    EXPECT_EQ(lineNs, static_cast<unsigned>(rig.gs->LineTimeNs()));
  }
}

TEST(ImxFrameSpeed, RefusedSpeedsAndBoardsChangeNothing) {
  for (SensorTypeE type : {SENSOR_IMX264C, SENSOR_IMX287C, SENSOR_IMX296C, SENSOR_IMX335C}) {
    SCOPED_TRACE(type);
    Rig rig(type, 201);
    ASSERT_EQ(rig.Init(Param(Window(64, 64), kBayerGR8, 2)), 0);
    const uint32_t vmax = rig.gs->VMax();
    // Only 0, 1 and 2 are speeds. Both neighbours of that range are tried, and the write count
    // after Init's cleared log proves that nothing reached the sensor.
    for (int speed : {-1, 3, 100}) EXPECT_EQ(rig.drv->SetFrameSpeed(speed), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(rig.dev.Count("WriteSensorRegs"), 0u);
    EXPECT_EQ(rig.gs->VMax(), vmax);
    // Board 0 is served by none of these drivers. There was no Init, so the refusal has to come
    // from SetFrameSpeed itself.
    Rig other(type, 0);
    EXPECT_EQ(other.drv->SetFrameSpeed(2), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(other.dev.Count("WriteSensorRegs"), 0u);
  }
}

// -------------------------------------------------------------------- trigger

struct TriggerStep {
  const char* what;
  // 0 is continuous, 1 software and 2 hardware trigger; other values are accepted with status 0
  // but must change nothing.
  int mode;        // -1: SetExposure(us) instead
  double us;
  std::vector<std::string> trace;
  bool trigger;
  double reportedUs;  // < 0: not checked
};

// The steps run on one driver without a reset in between, so each starts in the mode and exposure
// its predecessors left.
void RunTriggerSteps(Rig& rig, const std::vector<TriggerStep>& steps) {
  for (const TriggerStep& s : steps) {
    SCOPED_TRACE(s.what);
    rig.dev.ClearRecords();
    ASSERT_EQ(s.mode >= 0 ? rig.drv->SetSnapshotMode(s.mode) : rig.drv->SetExposure(s.us), 0);
    EXPECT_EQ(Trace(rig.dev), s.trace);
    EXPECT_EQ(rig.gs->TriggerExposureMode(), s.trigger);
    double us = 0;
    rig.drv->GetExposure(&us);
    // The exposure is read in any case but compared only where the row gives a value.
    if (s.reportedUs >= 0) {
      EXPECT_NEAR(us, s.reportedUs, 1e-3);
    }
  }
}

TEST(ImxTrigger, Imx264AndImx265TakeTheExposureAsPulseWidth) {
  // The pulse width is split into two 16-bit words, low word first, in whole microseconds: 26.828
  // becomes 26 0. While a trigger mode is on, SetExposure writes only this pulse and no shutter
  // register.
  Rig a(SENSOR_IMX264C, 100);
  ASSERT_EQ(a.Init(Param(Window(2448, 2048), kBayerGR8, 2)), 0);  // 2 lines: 26.828 us
  // The saturated pulse is 0xFFFF in both words, yet the reported exposure stays 1e12 - 14. The
  // hardware trigger step takes over the 36 lines set in continuous mode: 36 x 13.414 = 482.9 us,
  // pulse 482.
  RunTriggerSteps(a, {
      {"software trigger", 1, 0, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 26 0", "REG 02AE=01", "REG 020B=01"}, true, 26.828},
      {"exposure less 14 us", -1, 1000.9, {"PULSE 986 0"}, true, 986.9},
      // A pulse beyond 32 bits saturates instead of wrapping.
      {"absurd exposure", -1, 1e12, {"PULSE 65535 65535"}, true, 1e12 - 14},
      {"continuous", 0, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 02AE=00", "REG 020B=00"}, false, -1},
      // 486 us = 36.23 lines; SHS1 = 2088 - 36 = 2052
      {"exposure in lines again", -1, 500, {"REGS 028D=04 028E=08 028F=00"}, false, 36 * 996 / 74.25},
      {"hardware trigger", 2, 0, {"TRIG-RD", "TRIG 264 0 1 1", "PULSE 482 0", "REG 02AE=01", "REG 020B=01"}, true, -1},
      {"unknown mode", 5, 0, {}, true, -1},
  });
  // IMX265: the width is the exposure less 14 us, and the software trigger
  // sets the exposure again (2 lines: 33.778 + 14 us).
  Rig b(SENSOR_IMX265C, 203);
  ASSERT_EQ(b.Init(Param(Window(2048, 1536), kBayerGR8, 1)), 0);
  // The 14 us offset returns in the report: 2 lines are 33.778 us and read as 47.778. An exposure
  // of 10 us is less than the offset, so the pulse is 0 and the report 14.0 rather than a negative
  // time.
  RunTriggerSteps(b, {
      {"software trigger", 1, 0,
       {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 33 0", "REG 02AE=01", "REG 020B=01", "PULSE 33 0"}, true, 47.778},
      {"short exposure", -1, 10, {"PULSE 0 0"}, true, 14.0},
  });
  // Off the family's boards only the sensor registers change.
  Rig c(SENSOR_IMX264M, 0);
  RunTriggerSteps(c, {{"no FPGA part", 1, 0, {"REG 02AE=01", "REG 020B=01"}, true, -1}});
}

TEST(ImxTrigger, Imx287AndImx297SetThePulseOnlyFromTheExposure) {
  Rig a(SENSOR_IMX287C, 201);
  ASSERT_EQ(a.Init(Param(Window(720, 540), kBayerGR8, 2)), 0);
  // The reported exposure is 0 throughout because Init sets none on this driver and the trigger
  // path does not store the one it is given. The pulse still follows the request, 1000 - 14 = 986.
  RunTriggerSteps(a, {
      {"software trigger", 1, 0, {"TRIG-RD", "TRIG 264 6 1 1", "REG 02AE=01", "REG 020B=01"}, true, 0},
      {"exposure", -1, 1000, {"PULSE 986 0"}, true, 0},  // the reported exposure stays
      {"continuous", 0, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 020B=00"}, false, 0},
  });
  // The IMX287 clears only 020B on return to continuous mode, while the IMX297 below clears both
  // registers.
  EXPECT_EQ(a.dev.SensorReg(0x02AE), 1);  // left as it was
  Rig b(SENSOR_IMX297M, 100);
  ASSERT_EQ(b.Init(Param(Window(720, 540), kMono8, 2)), 0);
  // The IMX297 goes straight to the hardware trigger; no exposure is set between, so no pulse is
  // expected.
  RunTriggerSteps(b, {
      {"hardware trigger", 2, 0, {"TRIG-RD", "TRIG 264 0 1 1", "REG 02AE=01", "REG 020B=01"}, true, 0},
      {"continuous", 0, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 02AE=00", "REG 020B=00"}, false, 0},
  });
}

// In a trigger mode the IMX296 (and IMX392) count the exposure in
// microseconds, 15 to 1 000 000; back in continuous mode the line limits
// return.
TEST(ImxTrigger, Imx296SwitchesItsLimitsAndRestoresThem) {
  Rig rig(SENSOR_IMX296C, 9);
  ASSERT_EQ(rig.Init(Param(Window(1440, 1080), kBayerGR8, 2)), 0);
  // The limits are read through GetSensorCfg, as an application would, so a driver that switches
  // only its internal state fails here.
  auto limits = [&] {
    _tSensorCfg cfg{};
    rig.drv->GetSensorCfg(&cfg);
    return std::make_pair(cfg.sExpose.uExpLinesMin, cfg.sExpose.uExpLinesMax);
  };
  auto lineUs = [&] {
    double us = 0;
    rig.drv->GetExposureLineTime(&us);
    return us;
  };
  EXPECT_EQ(limits(), std::make_pair(1u, 99441u));
  // The minimum is applied before the 14 us are taken off: 10 becomes 15, pulse 1. The long pulse
  // needs the high word: 0x18692 is 1 x 65536 + 34450.
  RunTriggerSteps(rig, {
      {"hardware trigger", 2, 0, {"TRIG-RD", "TRIG 264 0 1 1", "REG 30AE=01", "REG 300B=01"}, true, -1},
      {"at least 15 us", -1, 10.0, {"PULSE 1 0"}, true, 15.0},
      // 99 986 us = 0x18692
      {"long pulse", -1, 100000.7, {"PULSE 34450 1"}, true, 100000.7},
  });
  EXPECT_EQ(limits(), std::make_pair(15u, 1000000u));
  // With a line time of 1 us, code that multiplies lines by line time still gets microseconds in a
  // trigger mode.
  EXPECT_EQ(lineUs(), 1.0);
  // An unknown mode must neither leave the trigger mode nor restore the limits; the step after it
  // does both.
  RunTriggerSteps(rig, {{"unknown mode", 7, 0, {}, true, -1},
                        {"continuous", 0, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 30AE=00", "REG 300B=00"}, false, -1}});
  EXPECT_EQ(limits(), std::make_pair(1u, 99441u));
  EXPECT_NEAR(lineUs(), 30.168, 1e-3);
  // The same request from continuous mode: it must not bring in the trigger limits either.
  RunTriggerSteps(rig, {{"unknown mode outside a trigger mode", 7, 0, {}, false, -1}});
  EXPECT_EQ(limits(), std::make_pair(1u, 99441u));
}

TEST(ImxTrigger, Imx335ConfiguresOnlyTheFpga) {
  Rig rig(SENSOR_IMX335C, 201);
  ASSERT_EQ(rig.Init(Param(Window(2592, 1944), kBayerGR8, 2)), 0);
  // The second round expects the same traces as the first, which would fail if the first had left
  // some state behind. The pulse is a fixed pair here and does not follow the exposure.
  for (int i = 0; i < 2; ++i) {  // no sensor register and no driver field changes
    RunTriggerSteps(rig, {
        {"software trigger", 1, 0, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 10 50000"}, false, -1},
        {"continuous", 0, 0, {"TRIG-RD", "TRIG 264 0 1 0"}, false, -1},
        {"hardware trigger", 2, 0, {"TRIG-RD", "TRIG 264 0 1 1", "PULSE 10 50000"}, false, -1},
        {"unknown mode", 3, 0, {}, false, -1},
    });
  }
  Rig other(SENSOR_IMX335C, 0);
  RunTriggerSteps(other, {{"other board", 1, 0, {}, false, -1}});
}

// The soft trigger's status is the caller's answer.
TEST(ImxTrigger, SnapshotTriggerReturnsTheSoftTriggerStatus) {
  const std::pair<SensorTypeE, int> drivers[] = {
      {SENSOR_IMX264C, 203}, {SENSOR_IMX265M, 100}, {SENSOR_IMX287C, 201}, {SENSOR_IMX297C, 100},
      {SENSOR_IMX296M, 9},   {SENSOR_IMX392C, 106}, {SENSOR_IMX335C, 306}};
  // No Init is needed: the board type alone decides whether a soft trigger is passed on. On a
  // board the driver does not serve, the call returns 0 without touching the device.
  for (const auto& d : drivers) {
    SCOPED_TRACE(d.first);
    Rig rig(d.first, d.second);
    EXPECT_EQ(rig.drv->SnapshotTrigger(), 0);
    EXPECT_EQ(rig.dev.Count("SetSoftTrigger"), 1u);
    rig.dev.Fail("SetSoftTrigger", CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(rig.drv->SnapshotTrigger(), CAMERA_STATUS_IO_ERROR);
    Rig other(d.first, 0);
    EXPECT_EQ(other.drv->SnapshotTrigger(), 0);
    EXPECT_EQ(other.dev.Count("SetSoftTrigger"), 0u);
  }
}

// ---------------------------------------------------------- black level, stream

TEST(ImxBlackLevel, RegistersByDriver) {
  struct Row {
    SensorTypeE type;
    int level;
    std::vector<std::string> trace;
    int reported;
  };
  // 0x1234 is cut to its low byte, and the cut value 0x34 is what is reported. The IMX296
  // multiplies by ten before splitting, 255 x 10 = 2550 = 0x9F6, but reports the level as given.
  // An empty trace means that no register is written, which says nothing about the report: 0 on
  // the IMX392, 60 on the IMX335M row.
  const Row rows[] = {
      {SENSOR_IMX264C, 0x1234, {"REG 0454=34", "REG 0455=00"}, 0x34},
      {SENSOR_IMX287M, 60, {"REG 0454=3C", "REG 0455=00"}, 60},
      // tenths, bit 0 clear: 600 = 0x258, 2550 = 0x9F6
      {SENSOR_IMX296C, 60, {"REG 3254=58", "REG 3255=02"}, 60},
      {SENSOR_IMX296M, 255, {"REG 3254=F6", "REG 3255=09"}, 255},
      {SENSOR_IMX392C, 60, {}, 0},
      {SENSOR_IMX335C, 0x1FF, {"REG 3302=FF", "REG 3303=00"}, 0xFF},
      {SENSOR_IMX335M, 60, {}, 60},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    Rig rig(r.type, 201);
    ASSERT_EQ(rig.drv->SetBlackLevel(r.level), 0);
    EXPECT_EQ(Trace(rig.dev), r.trace);
    int level = -1;
    rig.drv->GetBlackLevel(&level);
    EXPECT_EQ(level, r.reported);
  }
}

TEST(ImxStream, EnableAndDisableWords) {
  struct Row {
    const char* name;
    SensorTypeE type;
    int board;
    InitCameraParam_Tag param;
    bool init;
    std::vector<std::string> enable, disable;
  };
  // Enable sends Init's input word plus 0x80, Disable the same word plus 0x100: 0x44 gives 0xC4
  // and 0x144. The IMX264 and IMX335 set the FPGA input before the sensor is started, the others
  // after. Disable has one order for all: FPGA input, sensor, clock. The preset-32 row carries
  // 0x1000 in the Enable word only.
  const Row rows[] = {
      {"IMX264 board 100", SENSOR_IMX264C, 100, Param(Window(64, 64), kBayerGR8, 2), true,
       {"IN 0xC4", "REG 0200=00", "REG 020A=00"},
       {"IN 0x144", "REG 0200=01", "REG 020A=01", "PLL-EN 0"}},
      {"IMX264 other board", SENSOR_IMX264C, 0, Param(Window(64, 64), kBayerGR8, 2), false,
       {"REG 0200=00", "REG 020A=00"}, {}},
      {"IMX287 board 201, 8-bit", SENSOR_IMX287C, 201, Param(Window(64, 64), kBayerGR8, 2), true,
       {"REG 0200=00", "REG 020A=00", "IN 0xC6"},
       {"IN 0x146", "REG 0200=01", "REG 020A=01", "PLL-EN 0"}},
      {"IMX296 board 9, 12-bit", SENSOR_IMX296M, 9, Param(Window(64, 64), kMono12, 2), true,
       {"REG 3000=00", "REG 300A=00", "IN 0xE5"},
       {"IN 0x165", "REG 3000=01", "REG 300A=01", "PLL-EN 0"}},
      {"IMX392 board 106, 12-bit", SENSOR_IMX392C, 106, Param(Window(64, 64), kBayerGR12, 2), true,
       {"REG 3000=00", "REG 300A=00", "IN 0xE4"},
       {"IN 0x164", "REG 3000=01", "REG 300A=01", "PLL-EN 0"}},
      {"IMX335 board 9, preset 32", SENSOR_IMX335M, 9,
       Param(Window(64, 64, 0, 0, -1, -1, 32), kMono8, 2), true,
       {"IN 0x10C4", "REG 3000=00", "REG 3002=00"},
       {"IN 0x144", "REG 3000=01", "REG 3002=01", "PLL-EN 0"}},
      {"IMX335 board 100", SENSOR_IMX335C, 100, Param(Window(64, 64), kBayerGR8, 2), true,
       {"IN 0xC1", "REG 3000=00", "REG 3002=00"},
       {"IN 0x141", "REG 3000=01", "REG 3002=01", "PLL-EN 0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.type, r.board);
    // Without Init the driver on a foreign board still writes the sensor's start registers in
    // Enable and does nothing in Disable.
    if (r.init) {
      ASSERT_EQ(rig.Init(r.param), 0);
    }
    ASSERT_EQ(rig.drv->Enable(), 0);
    EXPECT_EQ(Trace(rig.dev), r.enable);
    rig.dev.ClearRecords();
    // The failure stays armed during Disable, which must still return 0 after its last step fails.
    rig.dev.Fail("PLL_enable", CAMERA_STATUS_IO_ERROR);  // the clock may already be off
    ASSERT_EQ(rig.drv->Disable(), 0);
    EXPECT_EQ(Trace(rig.dev), r.disable);
  }
}

// ------------------------------------------------------------------- IMX392

TEST(Imx392, SensorMaskOfTheMultiSensorBoard) {
  tavo_test::LogCapture log;
  Rig empty(SENSOR_IMX392C, 106);
  // 0x10 has no bit among the four sensor bits, so it reduces to 0 and no sensor is left to run.
  // The refusal comes after the reset and the I2C set-up, but before the mask is written to the
  // FPGA.
  InitCameraParam_Tag p = Param(Window(1920, 1200), kBayerGR8, 2, 0x10);
  EXPECT_EQ(empty.drv->Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(Trace(empty.dev), Cat({kGpio28, {"I2C 52 18"}}));
  EXPECT_EQ(p.uParam108, 0u);

  Rig two(SENSOR_IMX392C, 106);
  p = Param(Window(1920, 1200), kBayerGR8, 2, 0x13);
  ASSERT_EQ(two.drv->Init(&p), 0);
  // The caller sees the reduced mask: 0x13 becomes 3.
  EXPECT_EQ(p.uParam108, 3u);
  EXPECT_EQ(two.gs->SensorCount(), 2);

  // The window start moves under a register hold; the window fields stay.
  _tSdkImageResolution before{}, after{};
  two.drv->GetImageResolution(&before);
  two.dev.ClearRecords();
  ASSERT_EQ(two.drv->SetImageResolutionOffset(8, 4), 0);
  // One list opens and closes the hold, 3008=01 first and 3008=00 last, so both coordinates take
  // effect together.
  EXPECT_EQ(Trace(two.dev), (std::vector<std::string>{"REGS 3008=01 3310=08 3311=00 3312=04 3313=00 3008=00"}));
  two.drv->GetImageResolution(&after);
  // Both structures were zeroed before the call, so a field the getter does not fill compares
  // equal and the bytes can be compared whole.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  two.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(two.drv->SetImageResolutionOffset(0x7FF, 0x7FF), CAMERA_STATUS_IO_ERROR);
}

// Boards 100, 201 and 9 have no line timing for this sensor: the stream is
// refused rather than run with a line time of 0, and nothing divides by it.
TEST(Imx392, NoStreamWithoutLineTiming) {
  for (int board : {100, 201, 9}) {
    SCOPED_TRACE(board);
    tavo_test::LogCapture log;
    Rig rig(SENSOR_IMX392C, board);
    InitCameraParam_Tag p = Param(Window(1920, 1200), kBayerGR8, 2);
    EXPECT_EQ(rig.drv->Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(log.Contains("no line timing is known for FPGA type " + std::to_string(board)));
    // Init gives up before the clock is set, not merely before the first register list.
    EXPECT_EQ(rig.dev.Count("PLL_Setting"), 0u);
    rig.dev.ClearRecords();
    EXPECT_EQ(rig.drv->SetFrameSpeed(2), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(rig.dev.Count("WriteSensorRegs"), 0u);
    // Setting an exposure still succeeds but reads back as 0, because the line time is 0.
    ASSERT_EQ(rig.drv->SetExposure(1000.0), 0);
    double us = -1;
    rig.drv->GetExposure(&us);
    EXPECT_EQ(us, 0.0);
    _tSensorCfg cfg{};
    rig.drv->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, 9600u);
  }
}

// ------------------------------------------------------------------- faults

TEST(ImxFaults, TheFirstFailingCallIsReturned) {
  struct Row {
    const char* name;
    SensorTypeE type;
    int board;
    // The window decides which calls Init makes: a full frame uses the single-register write, 64 x
    // 64 the crop list. It therefore also fixes what the skip count refers to.
    _tSdkImageResolution window;
    const char* op;
    // How many calls of op succeed before one fails. Calls after that succeed again, so a driver
    // that ignores the failure can run to its end.
    int skip;
    int status;              // Init's result
    // Tells how far Init got: 0 if it stopped before the image parameters, 1 if it reached them.
    size_t imageParamCalls;  // SetFpgaInputImgParam calls made
  };
  const int io = CAMERA_STATUS_IO_ERROR;
  // The skip counts follow the scenario traces. On the IMX264, list 0 is the common one, 1 the
  // mode, 2 the crop and 3 the timing; on the IMX335 timing is 5, crop 6 and final 7. Inserting a
  // list in a driver shifts these numbers. A status of 0 records that the driver deliberately goes
  // on past that failure.
  const Row rows[] = {
      {"IMX264 common list", SENSOR_IMX264C, 100, Window(64, 64), "WriteSensorRegs", 0, io, 0},
      {"IMX264 crop list is not checked", SENSOR_IMX264C, 100, Window(64, 64), "WriteSensorRegs", 2, 0, 1},
      {"IMX264 full-frame write", SENSOR_IMX264C, 100, Window(2448, 2048), "WriteSensorReg", 0, io, 0},
      {"IMX264 frame speed is not checked", SENSOR_IMX264C, 201, Window(64, 64), "WriteSensorRegs", 3, 0, 1},
      {"IMX264 image parameters", SENSOR_IMX264C, 201, Window(64, 64), "SetFpgaInputImgParam", 0, io, 1},
      {"IMX264 clock", SENSOR_IMX264C, 100, Window(64, 64), "PLL_Setting", 0, io, 0},
      {"IMX264 I2C set-up", SENSOR_IMX264C, 100, Window(64, 64), "SetSensorI2CCfg", 0, io, 0},
      {"IMX264 reset pulse", SENSOR_IMX264C, 201, Window(64, 64), "WriteFpgaReg", 1, io, 0},
      {"IMX287 trigger set-up", SENSOR_IMX287C, 100, Window(64, 64), "SetTriggerCfg", 0, io, 0},
      {"IMX287 bit-depth list", SENSOR_IMX287C, 100, Window(64, 64), "WriteSensorRegs", 1, io, 0},
      {"IMX297 input word", SENSOR_IMX297C, 201, Window(64, 64), "SetFpgaInputCfg", 0, io, 0},
      {"IMX296 clock of board 9 is not checked", SENSOR_IMX296C, 9, Window(64, 64), "PLL_Setting", 0, 0, 1},
      {"IMX296 clock of board 100", SENSOR_IMX296C, 100, Window(64, 64), "PLL_Setting", 0, io, 0},
      {"IMX296 image parameters", SENSOR_IMX296C, 201, Window(64, 64), "SetFpgaInputImgParam", 0, io, 1},
      {"IMX392 mask write is not checked", SENSOR_IMX392C, 106, Window(64, 64), "WriteFpgaReg", 0, 0, 1},
      {"IMX392 output list", SENSOR_IMX392C, 106, Window(64, 64), "WriteSensorRegs", 3, io, 0},
      {"IMX335 common list", SENSOR_IMX335C, 201, Window(64, 64), "WriteSensorRegs", 0, io, 0},
      {"IMX335 timing is not checked", SENSOR_IMX335C, 201, Window(64, 64), "WriteSensorRegs", 5, 0, 1},
      {"IMX335 crop list is not checked", SENSOR_IMX335C, 201, Window(64, 64), "WriteSensorRegs", 6, 0, 1},
      {"IMX335 final list", SENSOR_IMX335C, 201, Window(64, 64), "WriteSensorRegs", 7, io, 1},
      {"IMX335 clock of board 306 is not checked", SENSOR_IMX335C, 306, Window(64, 64), "PLL_Setting", 0, 0, 1},
      {"IMX335 clock of board 201", SENSOR_IMX335C, 201, Window(64, 64), "PLL_Setting", 0, io, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.type, r.board);
    // Armed after the constructor and before Init, so calls made while building the driver are not
    // counted.
    rig.dev.Fail(r.op, io, r.skip, 1);
    InitCameraParam_Tag p = Param(r.window, kBayerGR8, 2, 1);
    EXPECT_EQ(rig.drv->Init(&p), r.status);
    EXPECT_EQ(rig.dev.Count("SetFpgaInputImgParam"), r.imageParamCalls);
  }
}

TEST(ImxFaults, FailedWritesKeepTheReportedState) {
  // A failed timing write: IMX296 keeps its timing, IMX264 reports the failure.
  Rig a(SENSOR_IMX296C, 9);
  ASSERT_EQ(a.Init(Param(Window(1440, 1080), kBayerGR8, 2)), 0);
  // Only the next list write fails. The line time and the exposure limit must stay those of speed
  // 2, as that is what the sensor still runs at.
  a.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(a.drv->SetFrameSpeed(0), CAMERA_STATUS_IO_ERROR);
  EXPECT_NEAR(a.gs->LineTimeNs(), 30168.350, 0.01);
  _tSensorCfg cfg{};
  a.drv->GetSensorCfg(&cfg);
  EXPECT_EQ(cfg.sExpose.uExpLinesMax, 99441u);

  Rig b(SENSOR_IMX264C, 100);
  ASSERT_EQ(b.Init(Param(Window(2448, 2048), kBayerGR8, 2)), 0);
  b.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(b.drv->SetFrameSpeed(2), CAMERA_STATUS_IO_ERROR);
  b.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(b.drv->SetExposureLines(5000), CAMERA_STATUS_IO_ERROR);
  // 5000 lines need a longer frame than 2088, but the write failed, so the driver must not believe
  // the frame is stretched.
  EXPECT_FALSE(b.gs->LongExposure());
  // A failed VMAX restore leaves the long exposure to be undone next time.
  ASSERT_EQ(b.drv->SetExposureLines(5000), 0);
  // Leaving a long exposure takes two list writes, the shutter and then VMAX. Skipping one hits
  // the second, so the shutter is already short while the frame is still long.
  b.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(b.drv->SetExposureLines(10), CAMERA_STATUS_IO_ERROR);
  // The flag has to stay set; if it were cleared, the next call would write only the shutter and
  // the frame would stay stretched.
  EXPECT_TRUE(b.gs->LongExposure());
  ASSERT_EQ(b.drv->SetExposureLines(10), 0);
  EXPECT_FALSE(b.gs->LongExposure());

  ASSERT_EQ(b.drv->SetGain(2000), 0);
  // The low gain byte goes through and the high one fails. The reported gain must remain the last
  // one written completely.
  b.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(b.drv->SetGain(20000), CAMERA_STATUS_IO_ERROR);
  unsigned gain = 0;
  b.drv->GetGain(&gain);
  EXPECT_EQ(gain, 2000u);

  // The FPGA is configured before the sensor's trigger registers, so a failure here has to leave
  // the driver in continuous mode.
  b.dev.Fail("SetTriggerCfg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(b.drv->SetSnapshotMode(1), CAMERA_STATUS_IO_ERROR);
  EXPECT_FALSE(b.gs->TriggerExposureMode());
  b.dev.Fail("SetSensorRegs", 0);
  b.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(b.drv->Enable(), CAMERA_STATUS_IO_ERROR);
  b.dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(b.drv->Disable(), CAMERA_STATUS_IO_ERROR);
}

// Windows from applications: sizes and offsets outside the sensor are
// refused before anything is programmed.
TEST(ImxFaults, WindowsOutsideTheSensorAreRefused) {
  _tSdkImageResolution negativeArea = Window(64, 64);
  // Set by hand because Window() would replace a negative area by the window height.
  negativeArea.iHeightFOV = -1;
  // One rule is broken per entry: above the maximum, below the minimum of 32, a negative offset in
  // either direction, an area too wide, negative sizes, and an offset far off the sensor.
  const _tSdkImageResolution bad[] = {
      Window(2449, 2048), Window(16, 64),         Window(64, 2049),         Window(64, 64, -2, 0),
      Window(64, 64, 0, -2), Window(64, 64, 0, 0, 4000, 64), negativeArea,
      Window(-64, 64),    Window(64, 64, 1 << 30, 0)};
  for (const auto& w : bad) {
    SCOPED_TRACE(std::to_string(w.iWidth) + "x" + std::to_string(w.iHeight));
    tavo_test::LogCapture log;
    Rig rig(SENSOR_IMX264C, 100);
    InitCameraParam_Tag p = Param(w, kBayerGR8, 2);
    EXPECT_EQ(rig.drv->Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
    // An empty trace means that not even the reset pulse was sent, unlike for a board refused
    // later in Init.
    EXPECT_EQ(Trace(rig.dev), std::vector<std::string>{});
    EXPECT_TRUE(log.Contains("lies outside the sensor"));
  }
  Rig rig(SENSOR_IMX335C, 201);
  // A missing parameter block gets the same status as a bad window.
  EXPECT_EQ(rig.drv->Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

// A window is on the sensor only with its offset: one that starts on the
// sensor but ends past its edge is refused before anything is programmed,
// on every driver of the family; one that ends on the edge is taken.
TEST(ImxFaults, WindowsEndingPastTheEdgeAreRefused) {
  struct Row {
    SensorTypeE type;
    int board;
    int width, height;  // the sensor
  };
  const Row rows[] = {
      {SENSOR_IMX264C, 100, 2448, 2048}, {SENSOR_IMX265M, 201, 2048, 1536},
      {SENSOR_IMX287C, 100, 720, 540},   {SENSOR_IMX297M, 201, 720, 540},
      {SENSOR_IMX296C, 9, 1440, 1080},   {SENSOR_IMX392C, 106, 1920, 1200},
      {SENSOR_IMX335C, 201, 2592, 1944},
  };
  struct Case {
    const char* name;
    _tSdkImageResolution window;
    int status;
  };
  for (const Row& r : rows) {
    const int w = r.width, h = r.height;
    // A width of 600 keeps clear of the IMX392's special case below 516 pixels. The offsets one
    // past the edge are odd: on the IMX264, 1849 + 600 = 2449 is refused although rounding down to
    // 1848 would make it fit, so the check uses the offset as asked. In the area case the window
    // itself ends 40 pixels inside, but its 660-pixel area ends 20 outside.
    const Case cases[] = {
        {"ends on the corner", Window(600, 64, w - 600, h - 64), 0},
        {"one column past the edge", Window(600, 64, w - 599, 0), CAMERA_STATUS_PARAMETER_INVALID},
        {"one line past the edge", Window(600, 64, 0, h - 63), CAMERA_STATUS_PARAMETER_INVALID},
        {"sensor area past the edge", Window(600, 64, w - 640, 0, 660, 64),
         CAMERA_STATUS_PARAMETER_INVALID},
        {"offset on the edge", Window(600, 32, w, h), CAMERA_STATUS_PARAMETER_INVALID},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("type " + std::to_string(r.type) + ": " + c.name);
      tavo_test::LogCapture log;
      Rig rig(r.type, r.board);
      InitCameraParam_Tag p = Param(c.window, kBayerGR8, 2, 1);
      EXPECT_EQ(rig.drv->Init(&p), c.status);
      // The log text is checked as well, so a refusal for some other reason with the same status
      // does not pass.
      if (c.status != 0) {
        EXPECT_EQ(Trace(rig.dev), std::vector<std::string>{});
        EXPECT_TRUE(log.Contains("lies outside the sensor"));
      }
    }
  }
  // The IMX392 reads a window narrower than 516 pixels from a start it keeps
  // on the sensor: such a window may reach past the edge, its start may not.
  const Case narrow[] = {
      {"400 wide at 1600", Window(400, 300, 1600, 100), 0},
      {"400 wide at 1920", Window(400, 300, 1920, 100), 0},
      {"400 wide at 1922", Window(400, 300, 1922, 100), CAMERA_STATUS_PARAMETER_INVALID},
      {"400 wide, lines past the edge", Window(400, 300, 1600, 901),
       CAMERA_STATUS_PARAMETER_INVALID},
      {"400 wide, area 600 wide", Window(400, 300, 1600, 100, 600, 300),
       CAMERA_STATUS_PARAMETER_INVALID},
      {"516 wide at 1600", Window(516, 300, 1600, 100), CAMERA_STATUS_PARAMETER_INVALID},
  };
  for (const Case& c : narrow) {
    SCOPED_TRACE(std::string("IMX392: ") + c.name);
    Rig rig(SENSOR_IMX392M, 106);
    InitCameraParam_Tag p = Param(c.window, kMono8, 2, 1);
    EXPECT_EQ(rig.drv->Init(&p), c.status);
  }
  // 1000 x 800 at (2400, 2000) would put crop start 2401 into an 11-bit field.
  Rig rig(SENSOR_IMX264C, 100);
  InitCameraParam_Tag p = Param(Window(1000, 800, 2400, 2000), kBayerGR8, 2);
  EXPECT_EQ(rig.drv->Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(rig.dev.Count("WriteSensorRegs"), 0u);
}

// ---------------------------------------------------------------- reporting

TEST(ImxReport, CapabilityByTypeAndBoard) {
  // The expected report for a driver that has had no Init, so it depends on the sensor type and
  // the board alone.
  struct Row {
    SensorTypeE type;
    int board;
    uint8_t mono;
    uint32_t defaultResolution;
    // Bit n stands for preset n, so the mask holds the default preset: 23 gives 0x800000. The
    // colour IMX335 on board 9 adds preset 32, which is why the field needs 64 bits.
    uint64_t mask;
    uint32_t r, g, b;
    std::vector<uint32_t> formats;
    uint32_t propertyValue;
  };
  const std::vector<uint32_t> colour = {kBayerGR8, kBayerGR12}, mono = {kMono8, kMono12};
  // On a board the driver does not serve it offers its 8-bit format alone, as on board 0 for the
  // IMX264M or 203 for the IMX287C. A propertyValue of 0 marks drivers that leave the field as it
  // was.
  const Row rows[] = {
      {SENSOR_IMX264C, 100, 0, 23, 0x800000, 244, 128, 234, colour, 0},
      {SENSOR_IMX264M, 0, 1, 23, 0x800000, 128, 128, 128, {kMono8}, 0},
      {SENSOR_IMX265C, 201, 0, 7, 0x80, 184, 128, 262, colour, 0},
      {SENSOR_IMX265M, 203, 1, 7, 0x80, 128, 128, 128, mono, 0},
      {SENSOR_IMX287C, 201, 0, 29, 0x20000000, 184, 128, 262, colour, 0},
      {SENSOR_IMX287C, 203, 0, 29, 0x20000000, 184, 128, 262, {kBayerGR8}, 0},
      {SENSOR_IMX297M, 100, 1, 29, 0x20000000, 128, 128, 128, mono, 0},
      {SENSOR_IMX296C, 9, 0, 30, 0x40000000, 184, 128, 262, colour, 60},
      {SENSOR_IMX296M, 106, 1, 30, 0x40000000, 128, 128, 128, {kMono8}, 60},
      // Unity white balance for the colour IMX392.
      {SENSOR_IMX392C, 106, 0, 21, 0x200000, 128, 128, 128, colour, 60},
      {SENSOR_IMX392C, 203, 0, 21, 0x200000, 128, 128, 128, {kBayerGR8}, 60},
      {SENSOR_IMX335C, 9, 0, 11, 0x100000800ull, 220, 128, 239, colour, 0},
      {SENSOR_IMX335M, 306, 1, 11, 0x800, 128, 128, 128, mono, 0},
      {SENSOR_IMX335C, 203, 0, 11, 0x800, 220, 128, 239, {kBayerGR8}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " on " + std::to_string(r.board));
    Rig rig(r.type, r.board);
    SensorCapability cap;
    // A recognisable value, so the test can tell "not set" from "set to 0".
    cap.uPropertyValue = 7;  // left as prepared unless the driver sets it
    ASSERT_EQ(rig.drv->GetCapability(cap), 0);
    EXPECT_EQ(cap.bMonoSensor, r.mono);
    EXPECT_EQ(cap.uDefaultResolution, r.defaultResolution);
    EXPECT_EQ(cap.uResolutionMask, r.mask);
    EXPECT_EQ(cap.uDefGainR, r.r);
    EXPECT_EQ(cap.uDefGainG, r.g);
    EXPECT_EQ(cap.uDefGainB, r.b);
    EXPECT_EQ(cap.vecMediaTypes, r.formats);
    EXPECT_EQ(cap.uPropertyValue, r.propertyValue ? r.propertyValue : 7u);
    EXPECT_EQ(rig.drv->OutPixelFormat(), r.mono ? kMono8 : kBayerGR8);
    EXPECT_EQ(rig.gs->ImageMode(), r.defaultResolution);
  }
}

TEST(ImxReport, IdentityAndLimits) {
  // The two names differ: the object reports the bare part, the static function the part with C or
  // M for the type it was asked about.
  struct Row {
    SensorTypeE type;
    const char* part;
    const char* staticName;
    const char* sizeClass;
    // These are the limits before any Init. The IMX297's 4320 lines here become 34696 once its
    // timing is known.
    _tExpose expose;
    _tResolutionRange range;
  };
  const Row rows[] = {
      {SENSOR_IMX264C, "IMX264", "IMX264C", "CMOS_5M", {60, 160, 1000, 30000, 1, 16384}, {2048, 32, 2448, 32, 3, 0, 0, 0}},
      {SENSOR_IMX265M, "IMX265", "IMX265M", "CMOS_3M", {60, 160, 1000, 30000, 1, 12288}, {1536, 32, 2048, 32, 3, 0, 0, 0}},
      {SENSOR_IMX287C, "IMX287", "IMX287C", "CMOS_0.4M", {60, 160, 1000, 30000, 1, 4320}, {540, 32, 720, 32, 3, 0, 0, 0}},
      {SENSOR_IMX297M, "IMX297", "IMX297M", "CMOS_0.4M", {60, 160, 1000, 30000, 1, 4320}, {540, 32, 720, 32, 3, 0, 0, 0}},
      {SENSOR_IMX296C, "IMX296", "IMX296C", "CMOS_1.6M10B", {60, 160, 1000, 30000, 1, 8640}, {1080, 32, 1440, 32, 3, 0, 0, 0}},
      {SENSOR_IMX392M, "IMX392", "IMX392M", "CMOS_2.3M", {60, 160, 1000, 30000, 1, 9600}, {1200, 32, 1920, 32, 3, 0, 0, 0}},
      {SENSOR_IMX335C, "IMX335", "IMX335C", "CMOS_5M", {60, 160, 1000, 30000, 1, 108864}, {1944, 32, 2592, 32, 3, 0, 0, 0}},
  };
  using StaticFn = int (*)(SensorTypeE, SensorType_Tag*);
  // Paired with rows by index, so both lists must keep the same order.
  const StaticFn statics[] = {&CIMX264::GetSensorType, &CIMX265::GetSensorType, &CIMX287::GetSensorType,
                              &CIMX297::GetSensorType, &CIMX296::GetSensorType, &CIMX392::GetSensorType,
                              &CIMX335::GetSensorType};
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.part);
    Rig rig(r.type, 201);
    SensorType_Tag tag{};
    ASSERT_EQ(rig.drv->GetSensorType(&tag), 0);
    EXPECT_EQ(tag.uSensorType, static_cast<uint32_t>(r.type));
    EXPECT_STREQ(tag.acName, r.part);
    EXPECT_STREQ(tag.acSizeClass, r.sizeClass);
    EXPECT_EQ(rig.drv->GetSensorType(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    ASSERT_EQ(statics[i](r.type, &tag), 0);
    EXPECT_STREQ(tag.acName, r.staticName);
    EXPECT_STREQ(tag.acSizeClass, r.sizeClass);
    // Each class answers only for its own types; the IMX290 belongs to none of them.
    EXPECT_EQ(statics[i](SENSOR_IMX290C, &tag), CAMERA_STATUS_NO_SENSOR);
    EXPECT_EQ(statics[i](r.type, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    _tSensorCfg cfg{};
    ASSERT_EQ(rig.drv->GetSensorCfg(&cfg), 0);
    // A byte comparison, so the expected values cover all fields of the structure, including ones
    // added later.
    EXPECT_EQ(std::memcmp(&cfg.sExpose, &r.expose, sizeof r.expose), 0);
    EXPECT_EQ(std::memcmp(&cfg.sResolutionRange, &r.range, sizeof r.range), 0);
    EXPECT_EQ(rig.drv->GetSensorCfg(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    unsigned mn = 0, mx = 0;
    rig.drv->GetGainParam(&mn, &mx);
    EXPECT_EQ(mn, 1000u);
    EXPECT_EQ(mx, 30000u);
    EXPECT_EQ(rig.drv->GetGainParam(nullptr, nullptr), 0);
    EXPECT_EQ(rig.drv->GetImageInfo(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    // The factory makes the class without asking the sensor anything.
    EXPECT_TRUE(SensorInf::SensorVerify(r.type, &rig.dev));
    // Held in a smart pointer, as SensorManualSet returns a driver the caller owns. It goes before
    // the rig at the end of the loop body, so its device is still there.
    std::unique_ptr<SensorInf> checked(SensorInf::SensorManualSet(r.type, &rig.dev));
    EXPECT_NE(checked, nullptr);
    // Covers both calls above: neither SensorVerify nor SensorManualSet read a sensor register to
    // identify the chip.
    EXPECT_EQ(rig.dev.Count("ReadSensorReg"), 0u);
  }
}

TEST(ImxReport, ResolutionIsReportedAsProgrammed) {
  Rig rig(SENSOR_IMX264C, 100);
  // Odd sizes and offsets with an area larger than the window, so that a mix-up between the fields
  // or a rounding of the wrong one would show. Sizes come back unrounded, offsets as even numbers.
  InitCameraParam_Tag p = Param(Window(401, 301, 101, 51, 601, 501), kBayerGR12, 2, 1, 2);
  ASSERT_EQ(rig.drv->Init(&p), 0);
  _tSdkImageResolution r{};
  r.iIndex = 77;
  ASSERT_EQ(rig.drv->GetImageResolution(&r), 0);
  EXPECT_EQ(r.iIndex, 77);  // untouched
  EXPECT_EQ(r.iWidth, 401);
  EXPECT_EQ(r.iHeight, 301);
  EXPECT_EQ(r.iWidthFOV, 601);
  EXPECT_EQ(r.iHeightFOV, 501);
  EXPECT_EQ(r.iHOffset, 100);  // rounded down to even
  EXPECT_EQ(r.iVOffset, 50);
  // The column start in the register is one more than the reported offset, 100 + 1; the line start
  // is the offset itself.
  EXPECT_EQ(rig.gs->CropHStart(), 101);
  EXPECT_EQ(rig.gs->CropVStart(), 50);
  // A null pointer is accepted here with status 0, whereas GetImageInfo and GetSensorCfg refuse
  // it.
  EXPECT_EQ(rig.drv->GetImageResolution(nullptr), 0);
  rig.dev.ClearRecords();
  // Moving the window while running is something the IMX392 does; this driver answers 0 and writes
  // no list.
  EXPECT_EQ(rig.drv->SetImageResolutionOffset(3, 3), 0);
  EXPECT_EQ(rig.dev.Count("WriteSensorRegs"), 0u);
}

}  // namespace
