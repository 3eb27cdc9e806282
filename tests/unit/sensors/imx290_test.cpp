// TEST_LABELS: unit
// IMX290 and IMX290 WDR drivers against the recording fake hardware: one
// scenario per board group and window class with the device calls written
// by hand, the worked examples, exposure and gain sweeps, fault injection,
// and the invariants every driver the factory builds must hold.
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
#include "sensors/IMX290.h"
#include "sensors/IMX290_WDR.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using sensor_trace::Cat;
using sensor_trace::Window;
using sensor_trace::Param;

// Bits 16 to 23 give the storage bits per pixel, which the invariants test at the end decodes:
// 0x01080008 gives 8, while 0x01100010 gives 16, so a 12-bit image takes two bytes per pixel.
constexpr unsigned kBayerGRBG8 = 0x01080008;
constexpr unsigned kBayerGRBG12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// The format must consume exactly one long long, as "%02llX" does, since the value is passed
// through varargs. Text beyond 31 characters is cut off by snprintf.
std::string Hex(const char* fmt, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The device calls a driver made, one compact line each. Sensor lists of up
// to 8 pairs are shown whole, longer ones by their first pair and length.
std::vector<std::string> Trace(FakeImgInf& dev) {
  // These settings fix the spelling of the expected strings below: two-digit hexadecimal values,
  // I2C arguments in decimal. Changing one means rewriting the traces in this file.
  sensor_trace::TraceStyle style;
  style.wholePairs = 8;
  style.value = "%02llX";
  style.i2cHex = false;
  return sensor_trace::Trace(dev, style);
}

// Written on all boards in the scenario table after the PLL, input and trigger set-up. P50 marks a
// 50 ms pause inside the register list, and "x43" is the pair count of kTabCommonSettings, whose
// last register, 0x3480, is then read back.
const std::vector<std::string> kCommonTables = {
    "REGS 3000=01 3002=01 P50 3055=00 3005=01 3007=00 3009=00",
    "REGS 300A=00 300B=00",
    "REGS 3070=02 .. x43",
    "RD 3480",
};
// Sent as two separate lists, so two strings are expected. The multi-sensor boards 106 and 204 get
// one list of 18 pairs in their place.
const std::vector<std::string> kParallel = {"REGS 300F=00 .. x10", "REGS 305E=20 305F=10"};
const std::vector<std::string> kWindowEnd = {"REGS 305C=18 3129=00 317C=00 31EC=0E"};
// The pin is made an output, pulled low and raised before the I2C set-up. The scenarios on boards
// 102, 105 and 106 use pin 28, those on boards 4 and 9 pin 23.
const std::vector<std::string> kGpio28 = {"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 52 18"};
const std::vector<std::string> kGpio23 = {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1", "I2C 52 18"};
// FPGA register 15 reads 0x12345: bit 16 cleared, then set, other bits kept.
const std::vector<std::string> kFpgaReset = {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345",
                                             "I2C 52 18"};
// SetGain(1000) then SetExposureLines(2000), longer than VMAX in most
// scenarios here: the frame is stretched to 2000 lines.
std::vector<std::string> GainAndLongExposure(const char* reg3009) {
  // Init ends with these writes. Gain 1000 is code 0, and 2000 lines is 0x7D0, so the frame length
  // registers get D0, 07, 00 and the shutter registers 0x3020 to 0x3022 become 0. Register 0x3009
  // is rewritten with the gain and also carries the frame-rate select in its low bits, hence the
  // parameter.
  return {"REG 3014=00", std::string("REG 3009=") + reg3009,
          "REGS 3018=D0 3019=07 301A=00 3020=00 3021=00 3022=00"};
}

// One Init call with its full expected device trace and the figures the driver must report
// afterwards.
struct Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  // Passed to Init by non-const pointer. On multi-sensor boards Init writes the reduced sensor
  // mask back into uParam108.
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  // Values after the frame speed is applied but before Init's long exposure stretches the frame:
  // the first scenario expects VMAX 1125 although the registers end up holding 2000.
  uint32_t hmax, vmax;
  // HMAX divided by the pixel clock. For board 102, 4400 / 146823528 Hz is 29967.949 ns; on board
  // 201 the same HMAX gives 30555.556 ns, which corresponds to a 144 MHz clock.
  double lineTimeNs;
  // The width covers the sensors side by side, so two at 1920 give 3840. The byte count includes
  // the second byte per pixel of the 12-bit formats.
  uint32_t imageWidth, imageBytes;
};

// Traces are literal on purpose, so an error in the driver's arithmetic cannot also slip into the
// expectation. Multi-byte registers are mostly listed low byte first: 3018=65 3019=04 is 0x465, or
// 1125 lines, and 301C=30 301D=11 is 0x1130, or HMAX 4400. The third MEM number is the image size
// rounded up to whole MiB: 1920 x 1080 x 2 = 4147200 bytes becomes 4194304.
std::vector<Scenario> Scenarios() {
  return {
      {"board 102 (group P), 1920x1080, 12-bit, speed 1", 102, SENSOR_IMX290C,
       Param(Window(1920, 1080, 1920, 1080, 0, 0), kBayerGRBG12, 1),
       Cat({kGpio28,
            {"PLL 24 1 2 2 13 17 13 8", "IN 0x60", "TRIG 0 0 1 0"},
            kCommonTables, kParallel,
            {"REG 3007=00", "REG 3005=01", "REGS 3046=F1 305D=00"}, kWindowEnd,
            {"REG 3009=02", "REGS 3018=65 3019=04 301A=00 301C=30 301D=11",
             "IMG 13 13 1920 1080 1920 1080 16", "MEM 0 134217728 4194304 0", "FMT 0x01100010"},
            GainAndLongExposure("02")}),
       4400, 1125, 29967.949, 1920, 1920 * 1080 * 2},
      {"board 4, 1280x720, 10-bit, speed 2", 4, SENSOR_IMX290C,
       Param(Window(1280, 720, 1280, 720, 0, 0), kBayerGRBG8, 2),
       Cat({kGpio23,
            {"PLL 26 1 2 2 13 17 13 8", "IN 0x4D", "TRIG 0 0 1 0"},
            kCommonTables, kParallel,
            {"REGS 3007=10 3009=00 3018=EE", "REGS 3005=00 3046=00 305D=00",
             "REGS 305C=20 3129=1D 317C=12 31EC=37",
             // VMAX 750 x 30 / 23 = 978
             "REG 3009=02", "REGS 3018=D2 3019=03 301A=00 301C=C8 301D=19",
             "IMG 13 14 1280 720 1280 720 8", "MEM 0 134217728 1048576 0", "FMT 0x01080008"},
            GainAndLongExposure("02")}),
       6600, 978, 44951.924, 1280, 1280 * 720},
      {"board 201 (GigE, group P), mono 640x360 skip, 10-bit, speed 0", 201, SENSOR_IMX290M,
       Param(Window(640, 360, 1920, 1080, 0, 0, 2), kMono8, 0, 1),
       Cat({kFpgaReset,
            {"PLL 18 1 2 2 18 16 4 27", "IN 0x41", "TRIG 0 0 1 0"},
            kCommonTables, kParallel,
            {"REGS 3007=00", "REGS 3009=00 3018=65 3019=04 301C=98 301D=08",
             "REGS 3005=00 3046=F0 305D=00"},
            kWindowEnd,
            // VMAX 1125 x 30 / 15 = 2250
            {"REG 3009=02", "REGS 3018=CA 3019=08 301A=00 301C=30 301D=11",
             "IMG 13 13 640 360 1920 1080 8", "MEM 0 134217728 1048576 1", "FMT 0x01080000",
             "REG 3014=00", "REG 3009=02",
             // 2000 lines fit the 2250-line frame: SHS1 = 250, high byte first
             "REGS 3022=00 3021=00 3020=FA"}}),
       4400, 2250, 30555.556, 640, 640 * 360},
      {"board 9, custom 100x100 at (11, 21), 12-bit, speed 1", 9, SENSOR_IMX290C,
       Param(Window(100, 100, 100, 100, 11, 21), kBayerGRBG12, 1),
       Cat({kGpio23,
            // no pause, no trigger set-up on this board
            {"PLL 3 8 48 0 0 0 0 0", "IN 0x6C"},
            kCommonTables, kParallel,
            // w8 = h8 = 108: W 368, H 304, offsets rounded down to 10, 20
            {"REG 3007=40",
             "REGS 3040=0A 3041=00 3042=70 3043=01 303C=14 303D=00 303E=30 303F=01",
             "REG 3005=01", "REGS 3046=01 305D=00"},
            kWindowEnd,
            // HMAX 2000, VMAX 563 x 30 / 10 = 1689, even 1688
            {"REG 3009=02", "REGS 3018=98 3019=06 301A=00 301C=D0 301D=07",
             "IMG 1 12 100 100 100 100 16", "MEM 0 134217728 1048576 0", "FMT 0x01100010"},
            GainAndLongExposure("02")}),
       2000, 1688, 27777.778, 100, 100 * 100 * 2},
      {"board 204 (GigE, multi-sensor), two sensors, 1920x1080, speed 2", 204, SENSOR_IMX290C,
       Param(Window(1920, 1080, 1920, 1080, 0, 0), kBayerGRBG8, 2, 0, 0x13),
       Cat({kFpgaReset,
            {"FPGA 37=0x3", "PLL 18 1 1 1 40 16 6 27", "IN 0x45", "TRIG 0 0 1 0"},
            kCommonTables,
            {"REGS 300F=00 .. x18", "REGS 3007=00 3418=49 3419=04 3472=9C 3473=07",
             "REGS 3005=00 3046=00 3129=1D 317C=12 31EC=37 3441=0A 3442=0A",
             // two sensors, speed 2: HMAX / 2, F = 1 and its lane timing
             "REGS 3405=10 .. x17", "REG 3009=01", "REGS 3018=65 3019=04 301A=00 301C=98 301D=08",
             "IMG 1 0 3840 1080 1920 1080 8", "MEM 0 134217728 4194304 0", "FMT 0x01080008"},
            GainAndLongExposure("01")}),
       2200, 1125, 33950.617, 3840, 3840 * 1080},
      {"board 106 (multi-sensor), one sensor, custom 800x600, speed 0", 106, SENSOR_IMX290C,
       Param(Window(800, 600, 800, 600, 560, 240), kBayerGRBG8, 0, 0, 0x4),
       Cat({kGpio28,
            {"FPGA 40=0x4", "PLL 24 1 1 1 10 17 13 6", "IN 0x45", "TRIG 0 0 1 0"},
            kCommonTables,
            {"REGS 300F=00 .. x18", "REG 3007=40",
             // w8 808, h8 608: HMAX 2176, VMAX 663; 0x3472 holds W + 28
             "REGS 3418=60 3419=02 3472=44 3473=03",
             "REGS 3040=30 3041=02 3042=28 3043=03 303C=F0 303D=00 303E=60 303F=02",
             "REGS 3005=00 3046=00 3129=1D 317C=12 31EC=37 3441=0A 3442=0A",
             "REGS 3405=20 .. x17", "REG 3009=02", "REGS 3018=97 3019=02 301A=00 301C=80 301D=08",
             "IMG 1 0 800 600 800 600 8", "MEM 0 134217728 1048576 0", "FMT 0x01080008"},
            GainAndLongExposure("02")}),
       2176, 663, 2176 * 1e9 / 146823528.0, 800, 800 * 600},
      {"board 105 (group P), Brenn 1280x720 takes the custom path, 12-bit, speed 2", 105,
       SENSOR_IMX290C_BRENN, Param(Window(1280, 720, 1280, 720, 320, 180), kBayerGRBG12, 2),
       Cat({kGpio28,
            {"PLL 24 1 1 1 10 17 13 6", "IN 0x60", "TRIG 0 0 1 0"},
            kCommonTables, kParallel,
            {"REG 3007=40",
             "REGS 3040=40 3041=01 3042=08 3043=05 303C=B4 303D=00 303E=D8 303F=02",
             "REG 3005=01", "REGS 3046=F1 305D=00"},
            kWindowEnd,
            // HMAX 3136 / 2 = 1568, F = 1; VMAX 783
            {"REG 3009=01", "REGS 3018=0F 3019=03 301A=00 301C=20 301D=06",
             "IMG 3 13 1280 720 1280 720 16", "MEM 0 134217728 2097152 0", "FMT 0x01100010"},
            GainAndLongExposure("01")}),
       1568, 783, 1568 * 1e9 / 146823528.0, 1280, 1280 * 720 * 2},
  };
}

TEST(Imx290Init, ScenarioTable) {
  // Taken by value because Init needs a writable parameter block.
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Seeds the register that boards 201 and 204 read, modify and write back, so kFpgaReset can
    // show that the other bits survive.
    dev.SetFpgaRegValue(15, 0x12345);
    CIMX290 drv(s.type, &dev);
    // Drops whatever the constructor recorded, leaving Init's calls alone in the trace.
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv.HMax(), s.hmax);
    EXPECT_EQ(drv.VMax(), s.vmax);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 0.001);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, s.imageWidth);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uMediaType, s.param.uMediaType);
    // GetImageInfo reports microseconds while the driver's LineTimeNs is in nanoseconds, hence the
    // division by 1000.
    EXPECT_NEAR(info.dLineTime, s.lineTimeNs / 1000, 1e-6);
    EXPECT_EQ(info.uAnalogGain, 1000u);
    // Init leaves 2000 lines programmed. On board 102 that is 2000 x 29.968 us, about 59936 us.
    EXPECT_NEAR(info.dExposureTime, 2000 * s.lineTimeNs / 1000, 0.01);
  }
}

// Just the low four bits of the mask select sensors. 0x30 is cut to 0, which is written back and
// refused before the PLL is touched; 0xFF is cut to 0xF, giving four channels and an image 4 x
// 1920 = 7680 pixels wide.
TEST(Imx290Init, MultiSensorMaskIsWrittenBackAndRefusedWhenEmpty) {
  FakeImgInf dev;
  dev.SetFpgaType(204);
  CIMX290 drv(SENSOR_IMX290C, &dev);
  auto p = Param(Window(1920, 1080, 1920, 1080, 0, 0), kBayerGRBG8, 1, 0, 0x30);
  EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(p.uParam108, 0u);
  EXPECT_EQ(dev.Count("PLL_Setting"), 0u);
  p.uParam108 = 0xFF;
  ASSERT_EQ(drv.Init(&p), 0);
  EXPECT_EQ(p.uParam108, 0xFu);
  EXPECT_EQ(drv.ChannelCount(), 4);
  _stImageInfo info{};
  drv.GetImageInfo(&info);
  EXPECT_EQ(info.uWidth, 4u * 1920);
}

// Refusals must come before the first device call, so the checks pair the returned status with an
// empty trace. On unsupported boards the stream and trigger calls still return 0, which lets a
// caller use them without checking the board first.
TEST(Imx290Init, UnsupportedBoardsAndBadArguments) {
  for (int board : {0, 1, 100, 101, 103, 203, 300, 303}) {
    SCOPED_TRACE(board);
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CIMX290 drv(SENSOR_IMX290C, &dev);
    auto p = Param(Window(1920, 1080, 1920, 1080, 0, 0), kBayerGRBG8, 1);
    dev.ClearRecords();
    EXPECT_EQ(drv.Reset(), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.SetFrameSpeed(1), CAMERA_STATUS_NOT_SUPPORTED);
    // Stream and trigger calls touch nothing on such boards.
    EXPECT_EQ(drv.Enable(), 0);
    EXPECT_EQ(drv.Disable(), 0);
    EXPECT_EQ(drv.SetSnapshotMode(1), 0);
    EXPECT_TRUE(Trace(dev).empty());
  }
  FakeImgInf dev;
  dev.SetFpgaType(102);
  CIMX290 drv(SENSOR_IMX290C, &dev);
  EXPECT_EQ(drv.Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Speeds 0, 1 and 2 are the accepted ones; the values tried here lie just outside that range and
  // far above it.
  for (int speed : {-1, 3, 1000}) {
    dev.ClearRecords();
    EXPECT_EQ(drv.SetFrameSpeed(speed), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(Trace(dev).empty());
  }
  // Windows the sensor cannot read are refused before anything is written.
  const _tSdkImageResolution bad[] = {
      Window(0, 100, 0, 100, 0, 0),          Window(1922, 1080, 1922, 1080, 0, 0),
      Window(100, 100, 100, 100, -2, 0),     Window(1280, 720, 1280, 720, 700, 0),
      Window(100, 100, 100, 100, 0, 1000),   Window(64, 64, 4000, 64, 0, 0),
      Window(0x7FFFFFFF, 64, 64, 64, 0, 0),  Window(640, 360, 1920, 1080, 2, 0, 2),
  };
  // Offsets count toward the limits: 700 + 1280 = 1980 exceeds 1920 columns and 1000 + 100 = 1100
  // exceeds 1080 rows. In the last window the output is just 640 wide, but the 1920 columns read
  // from the sensor plus offset 2 pass the edge. The 0x7FFFFFFF width checks that rounding or
  // adding does not overflow into an accepted value.
  for (const auto& w : bad) {
    auto p = Param(w, kBayerGRBG8, 1);
    dev.ClearRecords();
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(Trace(dev).empty());
  }
}

// Runs Init again and again, letting a growing number of calls of one kind succeed before one
// fails, so each error return on board 102's full HD path is exercised without counting the calls
// by hand.
TEST(Imx290Init, TheFirstFailingDeviceCallEndsInit) {
  // The names must match the recorder's spelling. A name with no recorded calls leaves the inner
  // loop at skip 0 without testing a failure.
  const char* ops[] = {"SetGpioDir", "SetGpioVal", "SetSensorI2CCfg", "PLL_Setting",
                       "SetFpgaInputCfg", "SetTriggerCfg", "WriteSensorRegs", "ReadSensorReg",
                       "WriteSensorReg", "SetFpgaInputImgParam", "SetFpgaMemoryCfgParam",
                       "SetFpgaOutPixelFormat"};
  for (const char* op : ops) {
    // Fail each call of the kind in turn.
    for (int skip = 0;; ++skip) {
      // A fresh device and driver per round keep the call count and the armed failure from
      // carrying over.
      FakeImgInf dev;
      dev.SetFpgaType(102);
      CIMX290 drv(SENSOR_IMX290C, &dev);
      auto p = Param(Window(1920, 1080, 1920, 1080, 0, 0), kBayerGRBG12, 1);
      dev.ClearRecords();
      // The last two arguments let skip calls through and then fail one.
      dev.Fail(op, CAMERA_STATUS_IO_ERROR, skip, 1);
      const int st = drv.Init(&p);
      const size_t calls = dev.Count(op);
      // The failing call is counted too, so a count no larger than skip means the failure was not
      // reached. With two SetGpioVal calls, skip 0 records 1 call, skip 1 records 2, and skip 2
      // still records 2, which ends the loop.
      if (static_cast<int>(calls) <= skip) {
        EXPECT_EQ(st, 0);  // every call of the kind passed
        break;
      }
      SCOPED_TRACE(std::string(op) + " #" + std::to_string(skip));
      EXPECT_EQ(st, CAMERA_STATUS_IO_ERROR);
      // Nothing of the kind is tried after the failure.
      EXPECT_EQ(calls, static_cast<size_t>(skip + 1));
    }
  }
}

// ------------------------------------------------------------- register tables

using Regs = std::vector<unsigned>;  // (register, value) flat, pauses as (P, ms)
// Stands in the register position of a pair; the value next to it is then a delay in milliseconds,
// not a byte to write.
constexpr unsigned P = kSensorRegPause;

// Every list written with one SetSensorRegs call, in order.
std::vector<Regs> RegLists(FakeImgInf& dev) {
  std::vector<Regs> out;
  // Single-register writes are recorded under another name, WriteSensorReg, and are left out here.
  // That is why 0x3005 does not appear in the output-format tables for full HD and custom windows:
  // it is sent on its own.
  for (const auto& c : dev.Calls())
    if (c.op == "WriteSensorRegs") out.emplace_back(c.args.begin(), c.args.end());
  return out;
}

// The scenario traces show long lists by their first pair and length. The tables from here on
// spell out the contents, so a wrong value in the middle of a list is caught as well.
const Regs kTabCommonStart = {0x3000, 0x01, 0x3002, 0x01, P, 50, 0x3055, 0x00,
                              0x3005, 0x01, 0x3007, 0x00, 0x3009, 0x00};
const Regs kTabBlackLevelStart = {0x300A, 0x00, 0x300B, 0x00};
const Regs kTabCommonSettings = {
    0x3070, 0x02, 0x3071, 0x11, 0x309B, 0x10, 0x309C, 0x22, 0x30A2, 0x02, 0x30A6, 0x20,
    0x30A8, 0x20, 0x30AA, 0x20, 0x30AC, 0x20, 0x30B0, 0x43, 0x3119, 0x9E, 0x311C, 0x1E,
    0x311E, 0x08, 0x3128, 0x05, 0x3129, 0x00, 0x313D, 0x83, 0x3150, 0x03, 0x315E, 0x1A,
    0x3164, 0x1A, 0x317C, 0x00, 0x317E, 0x00, 0x31EC, 0x0E, 0x32B8, 0x50, 0x32B9, 0x10,
    0x32BA, 0x00, 0x32BB, 0x04, 0x32C8, 0x50, 0x32C9, 0x10, 0x32CA, 0x00, 0x32CB, 0x04,
    0x332C, 0xD3, 0x332D, 0x10, 0x332E, 0x0D, 0x3358, 0x06, 0x3359, 0xE1, 0x335A, 0x11,
    0x3360, 0x1E, 0x3361, 0x61, 0x3362, 0x10, 0x33B0, 0x50, 0x33B2, 0x1A, 0x33B3, 0x04,
    0x3480, 0x49};
// Used by the multi-sensor boards instead of kTabParallel and kTabParallelEnd. It already includes
// 0x305E and 0x305F, which the other boards get in a list of their own.
const Regs kTabMultiInterface = {
    0x300F, 0x00, 0x3010, 0x21, 0x3012, 0x64, 0x3013, 0x00, 0x3016, 0x09, 0x304B, 0x0A,
    0x315E, 0x1A, 0x3164, 0x1A, 0x305C, 0x18, 0x305D, 0x03, 0x305E, 0x20, 0x305F, 0x10,
    0x3407, 0x03, 0x3414, 0x0A, 0x3443, 0x03, 0x3444, 0x20, 0x3445, 0x25, 0x3480, 0x49};
// Two 16-bit values, low byte first: 0x0449 is 1097, or 1080 + 17, and 0x079C is 1948, or 1920 +
// 28.
const Regs kTabMultiFullHd = {0x3007, 0x00, 0x3418, 0x49, 0x3419, 0x04,
                              0x3472, 0x9C, 0x3473, 0x07};
// Gives 0x3129, 0x317C and 0x31EC the same values as kTab720pEnd, replacing those from
// kTabCommonSettings. It has to follow that table to take effect.
const Regs kTabMulti10Bit = {0x3005, 0x00, 0x3046, 0x00, 0x3129, 0x1D, 0x317C, 0x12,
                             0x31EC, 0x37, 0x3441, 0x0A, 0x3442, 0x0A};
// The 0x3046 and 0x305D values here are provisional: a later output-format table rewrites both,
// for example 0x3046 from E1 to F1 for 12-bit full HD on board 102.
const Regs kTabParallel = {0x300F, 0x00, 0x3010, 0x21, 0x3012, 0x64, 0x3016, 0x09,
                           0x3046, 0xE1, 0x304B, 0x0A, 0x315E, 0x1A, 0x3164, 0x1A,
                           0x305C, 0x18, 0x305D, 0x00};
// Kept apart from kTabParallel because the driver sends it in a second call and the test compares
// whole lists.
const Regs kTabParallelEnd = {0x305E, 0x20, 0x305F, 0x10};
const Regs kTab720pMode = {0x3007, 0x10, 0x3009, 0x00, 0x3018, 0xEE};
// The four 720p variants differ in two ways. 0x3005 and the low bit of 0x3046 are 1 for 12-bit and
// 0 for 10-bit output; the high digit of 0x3046 is E on the group P boards and 0 on the others.
const Regs kTab720pP12 = {0x3005, 0x01, 0x3046, 0xE1, 0x305D, 0x00};
const Regs kTab720pP10 = {0x3005, 0x00, 0x3046, 0xE0, 0x305D, 0x00};
const Regs kTab720pOther12 = {0x3005, 0x01, 0x3046, 0x01, 0x305D, 0x00};
const Regs kTab720pOther10 = {0x3005, 0x00, 0x3046, 0x00, 0x305D, 0x00};
const Regs kTab720pEnd = {0x305C, 0x20, 0x3129, 0x1D, 0x317C, 0x12, 0x31EC, 0x37};
const Regs kTabSkipMode = {0x3007, 0x00};
// Interim timing, low byte first: frame length 0x465 = 1125 and HMAX 0x898 = 2200. The frame speed
// step writes both again later, as in the board 201 scenario, which ends with 2250 and 4400.
const Regs kTabSkipTiming = {0x3009, 0x00, 0x3018, 0x65, 0x3019, 0x04, 0x301C, 0x98,
                             0x301D, 0x08};
// Like the 720p variants, except that 0x3046 has the high digit F on the group P boards. Board 5
// is also expected to use this pair in skip mode, while boards 4 and 202 use the other one.
const Regs kTabSkipP12 = {0x3005, 0x01, 0x3046, 0xF1, 0x305D, 0x00};
const Regs kTabSkipP10 = {0x3005, 0x00, 0x3046, 0xF0, 0x305D, 0x00};
const Regs kTabSkipOther12 = {0x3005, 0x01, 0x3046, 0x01, 0x305D, 0x00};
const Regs kTabSkipOther10 = {0x3005, 0x00, 0x3046, 0x00, 0x305D, 0x00};
// Sets 0x3129, 0x317C and 0x31EC to the values kTabCommonSettings gave them, where kTab720pEnd and
// kTabMulti10Bit choose different ones. Full HD, custom and skip windows on the parallel boards
// end with it.
const Regs kTabWindowEnd = {0x305C, 0x18, 0x3129, 0x00, 0x317C, 0x00, 0x31EC, 0x0E};
// Full HD and custom windows share these four lists. 0x3005, which the 720p and skip tables
// include, is written separately before them.
const Regs kTabOutP12Bits0 = {0x3046, 0xF1, 0x305D, 0x00};
const Regs kTabOutP10Bits0 = {0x3046, 0xF0, 0x305D, 0x00};
const Regs kTabOutOther12 = {0x3046, 0x01, 0x305D, 0x00};
const Regs kTabOutOther10 = {0x3046, 0x00, 0x305D, 0x00};

// Lane timing by frame-rate select F: 0x3405, then 0x3446..0x3455 ascending,
// the odd (high-byte) registers 0x00.
Regs LaneTiming(unsigned r3405, std::initializer_list<unsigned> low) {
  Regs t = {0x3405, r3405};
  unsigned reg = 0x3446;
  for (unsigned v : low) {
    // One input value makes two pairs, so eight values fill sixteen registers. The first value of
    // kTabLaneF2, 0x47, becomes 3446=47 3447=00, and the next starts at 0x3448.
    t.insert(t.end(), {reg, v, reg + 1, 0x00});
    reg += 2;
  }
  return t;
}
// The upper digit of 0x3405 equals F, and the table has to match the select written to 0x3009. The
// two-sensor scenario at speed 2 runs with F = 1 and therefore expects 3405=10.
const Regs kTabLaneF2 = LaneTiming(0x20, {0x47, 0x1F, 0x17, 0x0F, 0x17, 0x47, 0x0F, 0x0F});
const Regs kTabLaneF1 = LaneTiming(0x10, {0x57, 0x37, 0x1F, 0x1F, 0x1F, 0x77, 0x1F, 0x17});
const Regs kTabLaneF0 = LaneTiming(0x00, {0x77, 0x67, 0x47, 0x37, 0x3F, 0xFF, 0x3F, 0x37});

TEST(Imx290Tables, EveryReachableTableIsWrittenWhole) {
  // Checks the helper itself before its tables are trusted: 1 + 8 x 2 = 17 pairs, with the
  // seventeenth ending at register 0x3455.
  ASSERT_EQ(kTabLaneF2.size(), 2u * 17);
  ASSERT_EQ(kTabLaneF0[2 * 16], 0x3455u);
  struct Row {
    const char* name;
    int board;
    _tSdkImageResolution window;
    unsigned media;
    int speed;
    std::vector<const Regs*> tables;  // in the order written
  };
  const auto full = Window(1920, 1080, 1920, 1080, 0, 0);
  const auto hd = Window(1280, 720, 1280, 720, 0, 0);
  const auto skip = Window(640, 360, 1920, 1080, 0, 0, 2);
  const auto custom = Window(800, 600, 800, 600, 0, 0);
  // The opening lists shared by the parallel boards. The multi-sensor rows spell out their own
  // sequence, since kTabMultiInterface replaces the last two entries.
  const std::vector<const Regs*> start = {&kTabCommonStart, &kTabBlackLevelStart,
                                          &kTabCommonSettings, &kTabParallel,
                                          &kTabParallelEnd};
  // Works on a copy of the shared opening, so a row cannot alter the lists of the next.
  auto with = [&](std::vector<const Regs*> tail) {
    std::vector<const Regs*> all = start;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Row rows[] = {
      {"102 full HD 12-bit", 102, full, kBayerGRBG12, 1, with({&kTabOutP12Bits0, &kTabWindowEnd})},
      {"102 full HD 10-bit", 102, full, kBayerGRBG8, 1, with({&kTabOutP10Bits0, &kTabWindowEnd})},
      {"105 custom 10-bit", 105, custom, kBayerGRBG8, 1, with({&kTabOutP10Bits0, &kTabWindowEnd})},
      {"4 full HD 12-bit", 4, full, kBayerGRBG12, 1, with({&kTabOutOther12, &kTabWindowEnd})},
      {"4 full HD 10-bit", 4, full, kBayerGRBG8, 1, with({&kTabOutOther10, &kTabWindowEnd})},
      {"102 720p 12-bit", 102, hd, kBayerGRBG12, 1,
       with({&kTab720pMode, &kTab720pP12, &kTab720pEnd})},
      {"108 720p 10-bit", 108, hd, kBayerGRBG8, 1,
       with({&kTab720pMode, &kTab720pP10, &kTab720pEnd})},
      {"4 720p 12-bit", 4, hd, kBayerGRBG12, 1,
       with({&kTab720pMode, &kTab720pOther12, &kTab720pEnd})},
      {"200 720p 10-bit", 200, hd, kBayerGRBG8, 1,
       with({&kTab720pMode, &kTab720pOther10, &kTab720pEnd})},
      {"102 skip 12-bit", 102, skip, kBayerGRBG12, 1,
       with({&kTabSkipMode, &kTabSkipTiming, &kTabSkipP12, &kTabWindowEnd})},
      {"201 skip 10-bit", 201, skip, kBayerGRBG8, 1,
       with({&kTabSkipMode, &kTabSkipTiming, &kTabSkipP10, &kTabWindowEnd})},
      {"5 skip 12-bit", 5, skip, kBayerGRBG12, 1,
       with({&kTabSkipMode, &kTabSkipTiming, &kTabSkipP12, &kTabWindowEnd})},
      {"4 skip 12-bit", 4, skip, kBayerGRBG12, 1,
       with({&kTabSkipMode, &kTabSkipTiming, &kTabSkipOther12, &kTabWindowEnd})},
      {"202 skip 10-bit", 202, skip, kBayerGRBG8, 1,
       with({&kTabSkipMode, &kTabSkipTiming, &kTabSkipOther10, &kTabWindowEnd})},
      // one sensor: speeds 0, 1, 2 select F = 2, 1, 0
      {"204 speed 0", 204, full, kBayerGRBG8, 0,
       {&kTabCommonStart, &kTabBlackLevelStart, &kTabCommonSettings, &kTabMultiInterface,
        &kTabMultiFullHd, &kTabMulti10Bit, &kTabLaneF2}},
      {"204 speed 1", 204, full, kBayerGRBG8, 1,
       {&kTabCommonStart, &kTabBlackLevelStart, &kTabCommonSettings, &kTabMultiInterface,
        &kTabMultiFullHd, &kTabMulti10Bit, &kTabLaneF1}},
      {"106 speed 2", 106, full, kBayerGRBG8, 2,
       {&kTabCommonStart, &kTabBlackLevelStart, &kTabCommonSettings, &kTabMultiInterface,
        &kTabMultiFullHd, &kTabMulti10Bit, &kTabLaneF0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CIMX290 drv(SENSOR_IMX290C, &dev);
    auto p = Param(r.window, r.media, r.speed);
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&p), 0);
    // Each table is one list, whole, after the one before it.
    const auto lists = RegLists(dev);
    // The cursor moves forward only. Unlisted writes, such as the window and timing registers, may
    // stand between two tables, but a table sent too early or out of order is not found and the
    // test stops there.
    size_t at = 0;
    for (const Regs* t : r.tables) {
      while (at < lists.size() && lists[at] != *t) ++at;
      ASSERT_LT(at, lists.size()) << "missing table starting " << Hex("%04llX", (*t)[0])
                                  << Hex("=%02llX", (*t)[1]) << " of " << t->size() / 2
                                  << " pairs";
      // Steps past the match, so one write cannot satisfy two expected tables.
      ++at;
    }
  }
}

// ------------------------------------------------------------------- exposure

std::unique_ptr<CIMX290> ReadyDriver(FakeImgInf& dev, SensorTypeE type, int board = 102,
                                     unsigned media = kBayerGRBG12, int speed = 1) {
  // Prepares a full HD driver that has been through Init but is still stopped, with Init's calls
  // cleared from the record. With the default arguments it has HMAX 4400, VMAX 1125 and a
  // 2000-line exposure that has stretched the frame. The driver keeps using the device it is
  // given, so callers declare the device first and it is destroyed last.
  dev.SetFpgaType(board);
  auto drv = std::make_unique<CIMX290>(type, &dev);
  auto p = Param(Window(1920, 1080, 1920, 1080, 0, 0), media, speed);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and cannot
  // be used in a function that returns one.
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

// An exposure shorter than the frame sets SHS1 = VMAX - lines: 100 lines give 1125 - 100 = 1025 =
// 0x401. From 1125 lines on, the frame itself is stretched to the exposure and SHS1 becomes 0. The
// steps depend on their order, because VMAX is rewritten for a short exposure just when the one
// before it was long.
TEST(Imx290Exposure, LinesAgainstTheFrameLength) {
  FakeImgInf dev;
  auto drv = ReadyDriver(dev, SENSOR_IMX290C);  // VMAX 1125, left stretched by Init
  tavo_test::LogCapture log;
  struct Step {
    unsigned lines;
    std::vector<std::string> trace;
    bool longExposure;
    unsigned stored;
  };
  const Step steps[] = {
      // 0 is raised to 2: SHS1 = 1123, after restoring VMAX from Init's 2000
      {0, {"REGS 3018=65 3019=04 301A=00", "REGS 3022=00 3021=04 3020=63"}, false, 2},
      {1125, {"REGS 3018=65 3019=04 301A=00 3020=00 3021=00 3022=00"}, true, 1125},
      {100, {"REGS 3018=65 3019=04 301A=00", "REGS 3022=00 3021=04 3020=01"}, false, 100},
      {1124, {"REGS 3022=00 3021=00 3020=01"}, false, 1124},
      // capped at 0x3FFFF
      {0xFFFFFFFF, {"REGS 3018=FF 3019=FF 301A=03 3020=00 3021=00 3022=00"}, true, 0x3FFFF},
  };
  // The 1124-line step follows a short exposure, so it writes SHS1 = 1 and leaves VMAX alone. The
  // last step ends at 0x3FFFF, the largest value the three frame length registers are given: FF,
  // FF, 03.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.lines);
    dev.ClearRecords();
    EXPECT_EQ(drv->SetExposureLines(s.lines), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv->LongExposure(), s.longExposure);
    EXPECT_EQ(drv->ExposureLines(), s.stored);
    double us = 0;
    drv->GetExposure(&us);
    EXPECT_NEAR(us, s.stored * drv->LineTimeNs() / 1000, 1e-6);
  }
  // The log holds the macro name, the quotes and a backslash followed by n as plain characters,
  // which explains the doubled escapes.
  EXPECT_TRUE(log.Contains("__T(\"explines:2\\n\")"));
  EXPECT_TRUE(log.Contains("__T(\"explines:1125\\n\")"));
}

// Negative, tiny, huge, infinite and NaN requests must all succeed with a clamped line count. The
// Brenn type is included because it also changes the clock and HMAX for long exposures, which
// gives more values that could overflow.
TEST(Imx290Exposure, SweepNeverWrapsARegister) {
  const double requests[] = {-1e9, -1, 0, 0.001, 29.9, 30, 1000, 33000, 1e6, 7.8e6, 1e9,
                             1e12, 1e300, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  for (SensorTypeE type : {SENSOR_IMX290C, SENSOR_IMX290C_BRENN}) {
    FakeImgInf dev;
    auto drv = ReadyDriver(dev, type);
    ASSERT_EQ(drv->Enable(), 0);
    for (double us : requests) {
      SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(us));
      dev.ClearRecords();
      EXPECT_EQ(drv->SetExposure(us), 0);
      for (const auto& [reg, value] : dev.SensorWrites()) {
        // A pause entry carries a delay in milliseconds, so the 8-bit limit does not apply to it.
        if (reg != kSensorRegPause) {
          EXPECT_LE(value, 0xFF) << std::hex << reg;
        }
      }
      EXPECT_GE(drv->ExposureLines(), 2u);
      EXPECT_LE(drv->ExposureLines(), 0x3FFFFu);
      // HMAX is sent as two bytes, 0x301C and 0x301D, so a larger value would lose its top bits.
      EXPECT_LE(drv->HMax(), 0xFFFFu);
      // What is reported is what was programmed.
      double got = 0;
      drv->GetExposure(&got);
      EXPECT_NEAR(got, drv->ExposureLines() * drv->LineTimeNs() / 1000, 1e-3);
      _stImageInfo info{};
      drv->GetImageInfo(&info);
      // Compared exactly: both getters must report the same figure, not two separately rounded
      // ones.
      EXPECT_EQ(info.dExposureTime, got);
    }
  }
}

TEST(Imx290Exposure, NormalVariantRoundsToTheNearestLine) {
  FakeImgInf dev;
  auto drv = ReadyDriver(dev, SENSOR_IMX290C);
  const double line = drv->LineTimeNs() / 1000;  // 29.968 us
  struct Row {
    double us;
    unsigned lines;
  };
  // 10.49 lines round down to 10 and 10.5 round up to 11, while a request of 0 is raised to the
  // minimum of 2 lines.
  const Row rows[] = {{0, 2}, {line * 10.49, 10}, {line * 10.5, 11}, {line * 1000, 1000}};
  for (const auto& r : rows) {
    drv->SetExposure(r.us);
    EXPECT_EQ(drv->ExposureLines(), r.lines) << r.us;
  }
}

// Follows one driver into a 150 s exposure and back to 1 s. Going long must save the normal HMAX,
// and coming back must restore the clock, HMAX and reported limits, so the order of the two
// requests matters.
TEST(Imx290Exposure, BrennLongExposureUsesTheSlowClockAndStretchedLines) {
  FakeImgInf dev;
  auto drv = ReadyDriver(dev, SENSOR_IMX290C_BRENN);  // board 102, HMAX 4400
  _tSensorCfg cfg{};
  drv->GetSensorCfg(&cfg);
  EXPECT_EQ(cfg.sExpose.uExpLinesMax, 60064170u);  // lines in 1800 s at 29.968 us
  ASSERT_EQ(drv->Enable(), 0);
  tavo_test::LogCapture log;
  dev.ClearRecords();

  // At 16 MHz the normal HMAX of 4400 makes a line of 275 us, and 150 s would need 545455 of them,
  // more than the 262143 the registers can take. HMAX is therefore scaled up: 4400 x 545455 /
  // 262143 is 9155 after truncation, or 0x23C3. The PLL is set first; the sensor registers are
  // then written between the output stop word and the restart word.
  ASSERT_EQ(drv->SetExposure(150e6), 0);
  EXPECT_EQ(Trace(dev),
            (std::vector<std::string>{
                "PLL 12 1 1 1 5 78 6 3",  // 4 MHz sensor clock, 16 MHz pixel clock
                "IN 0x160", "REGS 3000=01 3002=01",
                // 545 455 lines of 275 us would be needed: HMAX 9155 (572.1875 us)
                "REGS 301C=C3 301D=23",
                // 262 152 lines, capped at 262 143
                "REGS 3018=FF 3019=FF 301A=03 3020=00 3021=00 3022=00",
                "REGS 3000=00 P50 3002=00", "IN 0xE0"}));
  EXPECT_TRUE(drv->SlowClock());
  EXPECT_EQ(drv->PixelClock(), 16000000u);
  EXPECT_EQ(drv->HMax(), 9155u);
  // Holds the HMAX to return to. It goes back to 0 once the normal line length is restored, as
  // checked further down.
  EXPECT_EQ(drv->SavedHMax(), 4400u);
  EXPECT_EQ(drv->ExposureLines(), 262143u);
  EXPECT_NEAR(drv->LineTimeNs(), 572187.5, 1e-6);
  drv->GetSensorCfg(&cfg);
  // The same 1800 s limit expressed in the longer lines: 1800 s / 572.1875 us = 3145821.
  EXPECT_EQ(cfg.sExpose.uExpLinesMax, 3145821u);
  EXPECT_TRUE(log.Contains("__T(\"m_dHMax:23c3\\n\")"));
  EXPECT_TRUE(log.Contains("__T(\"explines:262152\\n\")"));

  // Back to 1 s: the Init clock of speed 1 and the saved HMAX return.
  dev.ClearRecords();
  ASSERT_EQ(drv->SetExposure(1e6), 0);
  const auto t = Trace(dev);
  ASSERT_GE(t.size(), 4u);
  // The PLL arguments equal those Init wrote for board 102 at speed 1. Index 3 is the HMAX write,
  // which comes after the stop word and the 3000/3002 list.
  EXPECT_EQ(t[0], "PLL 24 1 2 2 13 17 13 8");
  EXPECT_EQ(t[3], "REGS 301C=30 301D=11");
  EXPECT_FALSE(drv->SlowClock());
  EXPECT_EQ(drv->HMax(), 4400u);
  EXPECT_EQ(drv->SavedHMax(), 0u);
  EXPECT_EQ(drv->PixelClock(), 146823528u);
  EXPECT_EQ(drv->ExposureLines(), 33369u);  // 1 s / 29.968 us, rounded
  drv->GetSensorCfg(&cfg);
  EXPECT_EQ(cfg.sExpose.uExpLinesMax, 60064170u);
  // The same request again writes nothing.
  dev.ClearRecords();
  EXPECT_EQ(drv->SetExposure(1e6), 0);
  EXPECT_TRUE(Trace(dev).empty());
}

// The restart word 0xE0 may be sent just when the stream was running before the change. Otherwise
// setting an exposure on a stopped camera would start its output.
TEST(Imx290Exposure, BrennChangeWhileStoppedLeavesTheOutputStopped) {
  FakeImgInf dev;
  auto drv = ReadyDriver(dev, SENSOR_IMX290C_BRENN);
  ASSERT_EQ(drv->SetExposure(10000), 0);
  const auto t = Trace(dev);
  EXPECT_EQ(dev.Count("SetFpgaInputCfg"), 1u);  // the stop word only
  EXPECT_EQ(t.front(), "IN 0x160");
  EXPECT_NE(t.back(), "IN 0xE0");
}

TEST(Imx290Exposure, BrennFailuresAreReported) {
  FakeImgInf dev;
  auto drv = ReadyDriver(dev, SENSOR_IMX290C_BRENN);
  ASSERT_EQ(drv->Enable(), 0);
  // Arming the failure before ClearRecords works because clearing the record leaves it armed.
  dev.Fail("PLL_Setting", CAMERA_STATUS_IO_ERROR, 0, 1);
  dev.ClearRecords();
  EXPECT_EQ(drv->SetExposure(150e6), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(dev.Count("SetFpgaInputCfg"), 0u);  // failed before the output was stopped
  EXPECT_FALSE(drv->SlowClock());
  // A failed exposure write still restarts the output, and is reported.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(drv->SetExposure(5000), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(Trace(dev).back(), "IN 0xE0");
}

// ----------------------------------------------------------------------- gain

TEST(Imx290Gain, CodesInThreeTenthDecibelSteps) {
  FakeImgInf dev;
  auto drv = ReadyDriver(dev, SENSOR_IMX290C);
  struct Row {
    unsigned gain, code, reported;
  };
  // The code is 20 log10(gain / 1000) / 0.3, rounded down: gain 5000 is 13.98 dB, or 46.6 steps,
  // giving 46. Requests are first held to 1000..30000, so 31623, which is 30 dB and would be code
  // 100, stays at 98. The reported gain is the limited request, not the gain of the code: 1001
  // uses code 0 but reads back as 1001.
  const Row rows[] = {
      {0, 0, 1000},         {999, 0, 1000},       {1000, 0, 1000},      {1001, 0, 1001},
      {2000, 20, 2000},     {5000, 46, 5000},     {10000, 66, 10000},   {30000, 98, 30000},
      {31623, 98, 30000},   {0xFFFFFFFF, 98, 30000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.gain);
    dev.ClearRecords();
    ASSERT_EQ(drv->SetGain(r.gain), 0);
    EXPECT_EQ(Trace(dev), (std::vector<std::string>{Hex("REG 3014=%02llX", r.code), "REG 3009=02"}));
    EXPECT_EQ(drv->GainCode(), r.code);
    EXPECT_EQ(drv->Reg3009() & 0x10, 0);  // high conversion gain never reached
    unsigned got = 0;
    drv->GetGain(&got);
    EXPECT_EQ(got, r.reported);
  }
  // A failed write must not change the reported gain, which stays at the 30000 set by the last
  // row.
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv->SetGain(5000), CAMERA_STATUS_IO_ERROR);
  unsigned got = 0;
  drv->GetGain(&got);
  EXPECT_EQ(got, 30000u);
}

// ------------------------------------------------------------ speed, window

TEST(Imx290FrameSpeed, TableByBoardAndOutput) {
  struct Row {
    int board;
    unsigned media;
    // Sensor mask for the multi-sensor boards: 1, 3, 7 and 0xF select one to four sensors, and
    // more sensors mean a longer frame or line at the same speed.
    unsigned param108;
    int speed;
    uint32_t hmax, vmax;
    // Low two bits of register 0x3009. In these rows 2 goes with HMAX 4400, 1 with 2200 and 0 with
    // 1100.
    uint8_t f;
  };
  // 1920 x 1080 (HMAX 4400, VMAX 1125) before the frame speed.
  const Row rows[] = {
      {102, kBayerGRBG12, 1, 0, 4400, 3374, 2}, {102, kBayerGRBG12, 1, 1, 4400, 1125, 2},
      {108, kBayerGRBG12, 1, 2, 2200, 1125, 1}, {105, kBayerGRBG8, 1, 0, 4400, 1125, 2},
      {105, kBayerGRBG8, 1, 1, 2200, 1125, 1},  {108, kBayerGRBG8, 1, 2, 1100, 1125, 0},
      {201, kBayerGRBG12, 1, 0, 4400, 2250, 2}, {201, kBayerGRBG12, 1, 2, 4400, 1125, 2},
      {201, kBayerGRBG8, 1, 1, 4400, 1125, 2},  {201, kBayerGRBG8, 1, 2, 2200, 1184, 1},
      {204, kBayerGRBG8, 1, 2, 1100, 1125, 0},  {106, kBayerGRBG8, 3, 0, 4400, 2250, 2},
      {106, kBayerGRBG8, 7, 0, 4400, 3374, 2},  {204, kBayerGRBG8, 0xF, 1, 4400, 1686, 2},
      {204, kBayerGRBG8, 0xF, 2, 4400, 1124, 2}, {200, kBayerGRBG8, 1, 1, 4400, 1686, 2},
      {202, kBayerGRBG8, 1, 2, 4400, 1124, 2},  {4, kBayerGRBG8, 1, 0, 4400, 6750, 2},
      {5, kBayerGRBG8, 1, 1, 4400, 3374, 2},    {304, kBayerGRBG12, 1, 2, 4400, 1466, 2},
      {9, kBayerGRBG8, 1, 2, 4400, 1466, 2},
  };
  // Slower speeds stretch VMAX and drop to an even value: 1125 x 30 / 10 = 3375 becomes 3374, and
  // 1125 x 30 / 23 = 1467 becomes 1466. Where no stretch is needed the odd 1125 is kept.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.board) + " speed " + std::to_string(r.speed));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CIMX290 drv(SENSOR_IMX290C, &dev);
    auto p = Param(Window(1920, 1080, 1920, 1080, 0, 0), r.media, r.speed, 0, r.param108);
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(drv.HMax(), r.hmax);
    EXPECT_EQ(drv.VMax(), r.vmax);
    EXPECT_EQ(drv.Reg3009() & 3, r.f);
    int speed = -1;
    drv.GetFrameSpeed(&speed);
    EXPECT_EQ(speed, r.speed);
    double frame = 0;
    drv.GetFrameTime(&frame);
    // The frame time uses the frame length of the speed setting, not the 2000 lines to which
    // Init's exposure has stretched the frame.
    EXPECT_NEAR(frame, r.vmax * drv.LineTimeNs() / 1000, 1e-6);
  }
}

// Offsets are rounded down to even, so (101, 33) becomes (100, 32), or 0x64 and 0x20. The window
// size registers are sent again unchanged at 808 x 608, eight more than the 800 x 600 image in
// each direction.
TEST(Imx290Window, OffsetMoveKeepsTheTimingAndTheStreamState) {
  FakeImgInf dev;
  dev.SetFpgaType(102);
  CIMX290 drv(SENSOR_IMX290C, &dev);
  auto p = Param(Window(800, 600, 800, 600, 560, 240), kBayerGRBG8, 1);
  ASSERT_EQ(drv.Init(&p), 0);
  const uint32_t hmax = drv.HMax(), vmax = drv.VMax();
  ASSERT_EQ(drv.Enable(), 0);
  dev.ClearRecords();
  ASSERT_EQ(drv.SetImageResolutionOffset(101, 33), 0);
  // The registers are written between a stop and a restart word. Both derive from the 0x41 input
  // word of 10-bit output on this board: with 0x100 added it is 0x141, with 0x80 it is 0xC1.
  EXPECT_EQ(Trace(dev),
            (std::vector<std::string>{
                "IN 0x141",
                "REGS 3040=64 3041=00 3042=28 3043=03 303C=20 303D=00 303E=60 303F=02",
                "IN 0xC1"}));
  EXPECT_EQ(drv.HMax(), hmax);
  EXPECT_EQ(drv.VMax(), vmax);
  _tSdkImageResolution r{};
  drv.GetImageResolution(&r);
  EXPECT_EQ(r.iHOffset, 100);
  EXPECT_EQ(r.iVOffset, 32);
  EXPECT_EQ(r.iWidth, 800);

  // While stopped the data stays stopped.
  ASSERT_EQ(drv.Disable(), 0);
  dev.ClearRecords();
  ASSERT_EQ(drv.SetImageResolutionOffset(0, 0), 0);
  EXPECT_EQ(Trace(dev).back(), "IN 0x141");
  // Outside the sensor: refused, nothing written.
  dev.ClearRecords();
  // 1200 + 800 = 2000 columns would pass the 1920 available.
  EXPECT_EQ(drv.SetImageResolutionOffset(1200, 0), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(Trace(dev).empty());

  // Full HD and the 720p preset have nothing to move.
  FakeImgInf dev2;
  // Such a call succeeds without device traffic, so callers need not check which kind of window is
  // active.
  auto full = ReadyDriver(dev2, SENSOR_IMX290C);
  EXPECT_EQ(full->SetImageResolutionOffset(0, 0), 0);
  EXPECT_TRUE(Trace(dev2).empty());
}

// ------------------------------------------------------------ stream, trigger

TEST(Imx290Trigger, SnapshotModes) {
  FakeImgInf dev;
  auto drv = ReadyDriver(dev, SENSOR_IMX290C);
  struct Row {
    int mode;
    std::vector<std::string> trace;
  };
  // The rows depend on their order. Mode 2 sends back the second trigger word it has just read,
  // which is 0 because mode 0 was set before it; mode 1 replaces it with 6. Modes outside 0 to 2
  // return 0 and reach no device call.
  const Row rows[] = {
      {0, {"TRIG-RD", "TRIG 264 0 1 0"}},
      // the second word as the device holds it (0 after mode 0)
      {2, {"TRIG-RD", "TRIG 264 0 1 1", "PULSE 10 65535"}},
      {1, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 10 65535"}},
      {3, {}},
      {-1, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    dev.ClearRecords();
    EXPECT_EQ(drv->SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(dev), r.trace);
  }
  dev.ClearRecords();
  EXPECT_EQ(drv->SnapshotTrigger(), 0);
  // A software trigger restarts the sensor around the pulse: output stopped, sensor halted,
  // trigger sent, sensor started again, output on. The words are those of 12-bit output on board
  // 102, 0x60 with 0x100 or 0x80 added.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"IN 0x160", "REGS 3000=01 3002=01", "SOFT",
                                                  "REGS 3000=00 P50 3002=00", "IN 0xE0"}));
  dev.Fail("SetSoftTrigger", CAMERA_STATUS_COMM_ERROR, 0, 1);
  EXPECT_EQ(drv->SnapshotTrigger(), CAMERA_STATUS_COMM_ERROR);
  // Mode 1 writes the trigger words before the pulse width, so this failure comes from the last of
  // its calls.
  dev.Fail("SetTriggerPulseWidth", CAMERA_STATUS_COMM_ERROR, 0, 1);
  EXPECT_EQ(drv->SetSnapshotMode(1), CAMERA_STATUS_COMM_ERROR);
}

// Enable starts the sensor and pauses 50 ms before the output is switched on; Disable goes the
// other way and stops the output first. The skip bits 0x2000 appear just in the enable word, 0x41
// + 0x80 + 0x2000 = 0x20C1, and not in the stop word 0x141.
TEST(Imx290Stream, EnableAndDisableWords) {
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CIMX290 drv(SENSOR_IMX290M, &dev);
  auto p = Param(Window(640, 360, 1920, 1080, 0, 0, 2), kMono8, 1);
  ASSERT_EQ(drv.Init(&p), 0);
  EXPECT_EQ(drv.SkipBits(), 0x2000);
  dev.ClearRecords();
  ASSERT_EQ(drv.Enable(), 0);
  ASSERT_EQ(drv.Disable(), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REGS 3000=00 P50 3002=00", "IN 0x20C1",
                                                  "IN 0x141", "REGS 3000=01 3002=01"}));
}

// Both variants keep the low byte of the request, so 0x1F0 reads back as 0xF0 even on the type
// that writes no register.
TEST(Imx290BlackLevel, OnlyTheBrennVariantsWriteIt) {
  for (SensorTypeE type : {SENSOR_IMX290C, SENSOR_IMX290M_BRENN}) {
    FakeImgInf dev;
    auto drv = ReadyDriver(dev, type);
    ASSERT_EQ(drv->SetBlackLevel(0x1F0), 0);
    int level = 0;
    drv->GetBlackLevel(&level);
    EXPECT_EQ(level, 0xF0);
    EXPECT_EQ(Trace(dev), type == SENSOR_IMX290C ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"REG 300A=F0"});
  }
}

// ------------------------------------------------------------------ reporting

TEST(Imx290Report, CapabilityByVariantAndBoard) {
  struct Row {
    SensorTypeE type;
    int board;
    uint8_t mono;
    uint64_t mask;
    unsigned r, b;
    std::vector<uint32_t> formats;
  };
  // The mask has one bit per preset: 0x8110 is bits 15, 8 and 4, the Brenn types lack bit 4, and
  // the mono type on multi-sensor board 106 keeps just bit 15. That mono row also expects the
  // Bayer format code, not kMono8. Boards without support still report the 8-bit format, so the
  // list is not empty.
  const Row rows[] = {
      {SENSOR_IMX290C, 102, 0, 0x8110, 231, 253, {kBayerGRBG8, kBayerGRBG12}},
      {SENSOR_IMX290C_BRENN, 102, 0, 0x8100, 231, 253, {kBayerGRBG8, kBayerGRBG12}},
      {SENSOR_IMX290M, 102, 1, 0x8110, 128, 128, {kMono8, kMono12}},
      {SENSOR_IMX290M_BRENN, 201, 1, 0x8100, 128, 128, {kMono8, kMono12}},
      {SENSOR_IMX290M, 106, 1, 0x8000, 128, 128, {kBayerGRBG8}},
      {SENSOR_IMX290C, 204, 0, 0x8110, 231, 253, {kBayerGRBG8}},
      {SENSOR_IMX290C, 0, 0, 0x8110, 231, 253, {kBayerGRBG8}},
      {SENSOR_IMX290M, 0, 1, 0x8110, 128, 128, {kMono8}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " on " + std::to_string(r.board));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CIMX290 drv(r.type, &dev);
    SensorCapability cap;
    ASSERT_EQ(drv.GetCapability(cap), 0);
    EXPECT_EQ(cap.bMonoSensor, r.mono);
    EXPECT_EQ(cap.uDefaultResolution, 15u);
    EXPECT_EQ(cap.uResolutionMask, r.mask);
    EXPECT_EQ(cap.uDefGainR, r.r);
    EXPECT_EQ(cap.uDefGainG, 128u);
    EXPECT_EQ(cap.uDefGainB, r.b);
    EXPECT_EQ(cap.vecMediaTypes, r.formats);
    // Checked before Init: a new driver already has its first listed format selected.
    EXPECT_EQ(drv.OutPixelFormat(), r.formats.front());
    EXPECT_EQ(cap.uDefAeTarget, 100u);  // left as prepared
  }
}

TEST(Imx290Report, IdentityAndLimits) {
  struct Row {
    SensorTypeE type;
    const char* name;
  };
  const Row rows[] = {{SENSOR_IMX290C_BRENN, "IMX290C_BRENN"},
                      {SENSOR_IMX290C, "IMX290C"},
                      {SENSOR_IMX290M_BRENN, "IMX290M_BRENN"},
                      {SENSOR_IMX290M, "IMX290M"}};
  for (const auto& r : rows) {
    FakeImgInf dev;
    CIMX290 drv(r.type, &dev);
    SensorType_Tag tag{};
    ASSERT_EQ(drv.GetSensorType(&tag), 0);
    EXPECT_EQ(tag.uSensorType, static_cast<uint32_t>(r.type));
    EXPECT_STREQ(tag.acName, r.name);
    EXPECT_STREQ(tag.acSizeClass, "CMOS_2M");
    SensorType_Tag stat{};
    ASSERT_EQ(CIMX290::GetSensorType(r.type, &stat), 0);
    // Both structs start zeroed, so the comparison also covers what follows the end of the name
    // strings. The static and the member function must fill them alike.
    EXPECT_EQ(0, std::memcmp(&tag, &stat, sizeof tag));
    _tSensorCfg cfg{};
    ASSERT_EQ(drv.GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uAeTargetMin, 60u);
    EXPECT_EQ(cfg.sExpose.uAeTargetMax, 160u);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMin, 1000u);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 30000u);
    EXPECT_EQ(cfg.sExpose.uExpLinesMin, 1u);
    // The limit before Init. Once a line time is known the driver computes its own, as the long
    // exposure test shows with 60064170.
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, 8640u);
    EXPECT_EQ(cfg.sResolutionRange.iHeightMax, 1080);
    EXPECT_EQ(cfg.sResolutionRange.iWidthMin, 32);
    EXPECT_EQ(cfg.sResolutionRange.uModeMask0, 7u);
    EXPECT_EQ(CIMX290::Check(r.type, &dev), 0);
    EXPECT_EQ(drv.GetSensorType(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv.GetSensorCfg(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv.GetImageInfo(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  }
  SensorType_Tag untouched{};
  untouched.uSensorType = 99;
  // The WDR type belongs to the other class. It is refused here and the caller's struct is left as
  // it was.
  EXPECT_EQ(CIMX290::GetSensorType(SENSOR_IMX290C_WDR, &untouched), CAMERA_STATUS_NO_SENSOR);
  EXPECT_EQ(untouched.uSensorType, 99u);
  FakeImgInf dev;
  CIMX290 drv(SENSOR_IMX290C, &dev);
  int wdr = 5;
  EXPECT_EQ(drv.GetWdrState(&wdr), CAMERA_STATUS_NOT_SUPPORTED);
  // The output is set to 0 even though the call reports that WDR is not supported, so a caller
  // that ignores the status still reads "off".
  EXPECT_EQ(wdr, 0);
  EXPECT_EQ(drv.SetWdrState(1), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(drv.SetAeTarget(50), CAMERA_STATUS_NOT_SUPPORTED);
}

// -------------------------------------------------------------------- WDR

std::unique_ptr<CIMX290_WDR> ReadyWdr(FakeImgInf& dev) {
  // Board 201 is the one on which these tests expect the WDR driver to work. EXPECT is used for
  // the same reason as in ReadyDriver.
  dev.SetFpgaType(201);
  auto drv = std::make_unique<CIMX290_WDR>(SENSOR_IMX290C_WDR, &dev);
  auto p = Param(Window(1920, 1080, 1920, 1080, 0, 0), kBayerGRBG8, 1);
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

TEST(Imx290Wdr, InitSetsUpTheModule) {
  FakeImgInf dev;
  dev.SetFpgaType(201);
  dev.SetFpgaRegValue(15, 0x12345);
  CIMX290_WDR drv(SENSOR_IMX290C_WDR, &dev);
  auto p = Param(Window(1920, 1080, 1920, 1080, 0, 0), kBayerGRBG8, 0);
  dev.ClearRecords();
  ASSERT_EQ(drv.Init(&p), 0);
  EXPECT_EQ(Trace(dev),
            (std::vector<std::string>{
                "FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0 18",
                "PLL 18 1 2 2 12 12 5 27", "IN 0x40", "TRIG 0 0 1 0",
                "REG 8168=00", "REG 803D=00", "REG 306E=01", "REG 82C1=03", "REG 82CA=FF",
                "REG 82CB=FF", "REG 82CC=FF", "REG 82CD=FF", "REG 8197=01", "REG 8198=0A",
                "REG 819A=01", "REG 81B0=01", "REG 81B1=0A", "REG 8307=01", "REG 8308=A3",
                "REG 803D=08", "REG 803C=40", "REG 803F=27", "REG 803D=08", "REG 806E=19",
                "REG 8075=64", "REG 8076=64",
                "IMG 0 0 1920 1080 1920 1080 8", "MEM 0 134217728 2097152 0", "FMT 0x01080008"}));
  EXPECT_EQ(drv.SensorClock(), 24000000u);
  int speed = -1;
  drv.GetFrameSpeed(&speed);
  EXPECT_EQ(speed, 0);
  unsigned ns = 0;
  drv.GetExpParam(&ns);
  // Line time in nanoseconds. GetImageInfo reports the same kind of figure as 20.0 us.
  EXPECT_EQ(ns, 20000u);
  double frame = 0;
  drv.GetFrameTime(&frame);
  EXPECT_EQ(frame, 200000.0);

  // Other boards are not served.
  for (int board : {0, 102, 200, 204}) {
    FakeImgInf other;
    other.SetFpgaType(board);
    CIMX290_WDR d(SENSOR_IMX290C_WDR, &other);
    other.ClearRecords();
    EXPECT_EQ(d.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(d.SnapshotTrigger(), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(d.Enable(), 0);
    EXPECT_EQ(d.Disable(), 0);
    EXPECT_EQ(d.SetSnapshotMode(2), 0);
    EXPECT_TRUE(Trace(other).empty());
  }
  // A failed module write fails the bring-up once all are written.
  FakeImgInf failing;
  failing.SetFpgaType(201);
  CIMX290_WDR d(SENSOR_IMX290C_WDR, &failing);
  // Three writes pass and the fourth fails, yet the full set of 22 is still sent. The error then
  // stops Init before the image parameters, unlike CIMX290, whose Init ends at the failing call
  // itself.
  failing.Fail("WriteSensorReg", CAMERA_STATUS_COMM_ERROR, 3, 1);
  EXPECT_EQ(d.Init(&p), CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(failing.Count("WriteSensorReg"), 22u);
  EXPECT_EQ(failing.Count("SetFpgaInputImgParam"), 0u);
}

TEST(Imx290Wdr, ExposureSteps) {
  struct Row {
    double us;
    unsigned short code;
  };
  const Row rows[] = {
      {10, 73},  // 1 line = 20 000 ns: not below 20 000
      {0, 73},   {99, 72},    {110, 72},    {199.9, 71},  {400, 71},    {999, 69},
      {2990, 68}, {4990, 67}, {9990, 66},   {19990, 65},  {39990, 75},  {79990, 76},
      {1e6, 76},  {-5, 73},
  };
  FakeImgInf dev;
  auto drv = ReadyWdr(dev);
  // The time is rounded to whole 20 us lines, at least one, before the step is chosen. 79990 us is
  // 3999.5 lines, which rounds to 4000, or 80 ms, and so already gets code 76. The codes do not
  // rise with the exposure: they fall from 73 to 65 and then jump to 75 and 76.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.us);
    dev.ClearRecords();
    ASSERT_EQ(drv->SetExposure(r.us), 0);
    EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 803D=00",
                                                    Hex("REG 803C=%02llX", r.code)}));
  }
  // The static function takes nanoseconds, and these calls pin the exact edges. Code 74, for less
  // than 20000 ns, does not come up in the rows above because one 20 us line is the shortest
  // exposure there.
  EXPECT_EQ(CIMX290_WDR::ExposureStepCode(19999.9), 74);
  EXPECT_EQ(CIMX290_WDR::ExposureStepCode(20000), 73);
  EXPECT_EQ(CIMX290_WDR::ExposureStepCode(79999999), 75);
  EXPECT_EQ(CIMX290_WDR::ExposureStepCode(80000000), 76);
  // The exposure write's failure is reported.
  dev.Fail("WriteSensorReg", CAMERA_STATUS_COMM_ERROR, 1, 1);
  EXPECT_EQ(drv->SetExposure(5000), CAMERA_STATUS_COMM_ERROR);
}

// The state carries through the whole test. The brightness target goes to 0x803F while WDR is off
// and to 0x8090 while it is on, so switching the mode must send the stored target to the register
// now in use.
TEST(Imx290Wdr, WdrStateAndTarget) {
  FakeImgInf dev;
  auto drv = ReadyWdr(dev);
  ASSERT_EQ(drv->SetAeTarget(50), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 803F=32"}));
  dev.ClearRecords();
  ASSERT_EQ(drv->SetWdrState(1), 0);
  // 0x808E gets a larger value derived from the target: 66 (0x42) for 50. At the same ratio a
  // target of 250 would need 330, which is why the later check expects it capped at FF.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 8168=03", "REGS 8090=32 P100 808E=42"}));
  int on = 0;
  ASSERT_EQ(drv->GetWdrState(&on), 0);
  EXPECT_EQ(on, 1);
  // With WDR on the module picks its exposure: nothing is written.
  dev.ClearRecords();
  ASSERT_EQ(drv->SetExposure(1e6), 0);
  EXPECT_TRUE(Trace(dev).empty());
  double us = 0;
  drv->GetExposure(&us);
  // The request is remembered and reported although it was not written.
  EXPECT_EQ(us, 1e6);
  // Off again: the target goes back to its own register.
  dev.ClearRecords();
  ASSERT_EQ(drv->SetWdrState(0), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 8168=00", "REG 803F=32"}));
  // Register values stay 8-bit.
  ASSERT_EQ(drv->SetWdrState(7), 0);
  dev.ClearRecords();
  ASSERT_EQ(drv->SetAeTarget(250), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REGS 8090=FA P100 808E=FF"}));
  // Failures are reported.
  dev.Fail("WriteSensorReg", CAMERA_STATUS_COMM_ERROR, 0, 1);
  // The register write comes first, so when it fails the stored state stays on.
  EXPECT_EQ(drv->SetWdrState(0), CAMERA_STATUS_COMM_ERROR);
  drv->GetWdrState(&on);
  EXPECT_EQ(on, 1);
  // Armed on the list write because WDR is still on and the target then goes out as a list.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_COMM_ERROR, 0, 1);
  EXPECT_EQ(drv->SetAeTarget(40), CAMERA_STATUS_COMM_ERROR);
}

TEST(Imx290Wdr, ReportingAndStream) {
  FakeImgInf dev;
  auto drv = ReadyWdr(dev);
  SensorCapability cap;
  ASSERT_EQ(drv->GetCapability(cap), 0);
  EXPECT_EQ(cap.uResolutionMask, 0x8000u);
  EXPECT_EQ(cap.vecMediaTypes, std::vector<uint32_t>{kBayerGRBG8});
  EXPECT_EQ(cap.bPropertyFlag1, 1);
  EXPECT_EQ(cap.bPropertyFlag2, 1);
  // Equals the 0x27 that Init writes to 0x803F. The driver's own stored target, checked below,
  // starts at 48 instead.
  EXPECT_EQ(cap.uDefAeTarget, 39u);
  EXPECT_EQ(cap.uDefGainR, 128u);
  SensorType_Tag tag{};
  ASSERT_EQ(drv->GetSensorType(&tag), 0);
  EXPECT_EQ(tag.uSensorType, 50u);
  EXPECT_STREQ(tag.acName, "IMX290C WDR");
  EXPECT_STREQ(tag.acSizeClass, "CMOS_2M");
  _tSensorCfg cfg{};
  drv->GetSensorCfg(&cfg);
  EXPECT_EQ(cfg.sExpose.uAeTargetMin, 1u);
  EXPECT_EQ(cfg.sExpose.uAeTargetMax, 100u);
  EXPECT_EQ(drv->AeTarget(), 48u);
  ASSERT_EQ(drv->SetGain(50000), 0);
  unsigned gain = 0;
  drv->GetGain(&gain);
  EXPECT_EQ(gain, 30000u);
  // Gain is limited to 30000 and stored, but no device call is made for it, nor for the queries
  // above.
  EXPECT_TRUE(Trace(dev).empty());
  _stImageInfo info{};
  ASSERT_EQ(drv->GetImageInfo(&info), 0);
  EXPECT_EQ(info.uBytes, 1920u * 1080);
  EXPECT_EQ(info.dLineTime, 20.0);
  ASSERT_EQ(drv->Enable(), 0);
  ASSERT_EQ(drv->Disable(), 0);
  ASSERT_EQ(drv->SnapshotTrigger(), 0);
  // Enable and Disable change just the FPGA input word here and send no sensor registers. The base
  // word is 0x40: 0x40 + 0x84 = 0xC4 and 0x40 + 0x100 = 0x140.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"IN 0xC4", "IN 0x140", "SOFT"}));
  // Before any frame speed the line time is 0 and an exposure is one line.
  FakeImgInf fresh;
  fresh.SetFpgaType(201);
  CIMX290_WDR d(SENSOR_IMX290C_WDR, &fresh);
  int speed = -1;
  d.GetFrameSpeed(&speed);
  EXPECT_EQ(speed, 2);
  // With a line time of 0 the request cannot be divided into lines, so this checks that the driver
  // handles the case without an error.
  ASSERT_EQ(d.SetExposure(1e6), 0);
}

// ---------------------------------------------------- factory and invariants

TEST(SensorFactory, BuildsTheImx290Classes) {
  FakeImgInf dev;
  dev.SetFpgaType(201);
  for (SensorTypeE type : {SENSOR_IMX290C_BRENN, SENSOR_IMX290C, SENSOR_IMX290M_BRENN,
                           SENSOR_IMX290M}) {
    dev.ClearRecords();
    // The factory returns a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(type, &dev));
    ASSERT_NE(dynamic_cast<CIMX290*>(drv.get()), nullptr) << type;
    EXPECT_EQ(dev.Count("ReadSensorReg"), 0u);  // no identity check
    EXPECT_TRUE(SensorInf::SensorVerify(type, &dev));
  }
  std::unique_ptr<SensorInf> wdr(SensorInf::SensorNew(SENSOR_IMX290C_WDR, &dev));
  EXPECT_NE(dynamic_cast<CIMX290_WDR*>(wdr.get()), nullptr);
}

// Every driver the factory can build, on a few boards: what it reports must
// hang together. Drivers added to the factory are covered without changes.
TEST(SensorInvariants, EveryBuiltDriverReportsConsistently) {
  // Counts the drivers built, so the test cannot pass by skipping every type.
  int built = 0;
  // The upper bound is a fixed number: a sensor type above 57 is covered once it is raised. Board
  // 0 and other unsupported boards are included because the reports must be consistent there too.
  for (int t = 0; t <= 57; ++t) {
    for (int board : {0, 100, 102, 106, 201, 204, 303}) {
      FakeImgInf dev;
      dev.SetFpgaType(board);
      std::unique_ptr<SensorInf> drv(SensorInf::SensorNew(static_cast<SensorTypeE>(t), &dev));
      // The factory returns null for types it does not build, and those are skipped.
      if (!drv) continue;
      ++built;
      SCOPED_TRACE("type " + std::to_string(t) + " on board " + std::to_string(board));
      SensorCapability cap;
      ASSERT_EQ(drv->GetCapability(cap), 0);
      ASSERT_FALSE(cap.vecMediaTypes.empty());
      EXPECT_EQ(drv->OutPixelFormat(), cap.vecMediaTypes.front());
      // Must stop the test on failure, because the next line shifts by this value and a shift of
      // 64 or more is undefined for a 64-bit integer.
      ASSERT_LT(cap.uDefaultResolution, 64u);
      EXPECT_NE(cap.uResolutionMask & (uint64_t{1} << cap.uDefaultResolution), 0u);
      EXPECT_GE(cap.uDefGainR, 64u);
      EXPECT_GE(cap.uDefGainG, 64u);
      EXPECT_GE(cap.uDefGainB, 64u);
      _tSensorCfg cfg{};
      ASSERT_EQ(drv->GetSensorCfg(&cfg), 0);
      EXPECT_LE(cfg.sExpose.uAeTargetMin, cfg.sExpose.uAeTargetMax);
      EXPECT_LE(cfg.sExpose.uAnalogGainMin, cfg.sExpose.uAnalogGainMax);
      EXPECT_LE(cfg.sExpose.uExpLinesMin, cfg.sExpose.uExpLinesMax);
      EXPECT_LE(cfg.sResolutionRange.iWidthMin, cfg.sResolutionRange.iWidthMax);
      EXPECT_LE(cfg.sResolutionRange.iHeightMin, cfg.sResolutionRange.iHeightMax);
      SensorType_Tag tag{};
      ASSERT_EQ(drv->GetSensorType(&tag), 0);
      EXPECT_EQ(tag.uSensorType, static_cast<uint32_t>(t));
      _stImageInfo info{};
      // Asked before Init, so the constructor alone has to leave a consistent format, size and
      // byte count.
      ASSERT_EQ(drv->GetImageInfo(&info), 0);
      EXPECT_EQ(info.uMediaType, drv->OutPixelFormat());
      const uint32_t bpp = (info.uMediaType >> 16) & 0xFF;
      // Widened before multiplying, so a large size cannot wrap in 32 bits and match a wrong byte
      // count.
      const uint64_t pixels = uint64_t{info.uWidth} * info.uHeight;
      // Formats with 8 bits per pixel must take exactly one byte per pixel. The others may report
      // one or two, so 1920 x 1080 in a 16-bit format passes with 2073600 or 4147200 bytes.
      EXPECT_TRUE(info.uBytes == pixels || (bpp != 8 && info.uBytes == 2 * pixels))
          << info.uBytes;
    }
  }
  EXPECT_GT(built, 0);
}

}  // namespace
