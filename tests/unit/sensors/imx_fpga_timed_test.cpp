// TEST_LABELS: unit
// IMX183, IMX226 and IMX206 (the FPGA-timed Sony family) against the
// recording fake hardware: Init scenarios by board, format, preset and
// speed with the device calls written by hand, the start-up tables whole,
// shutter and frame-period coding, gain codes, sweeps that must never wrap a
// field, and fault injection.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/IMX183.h"
#include "sensors/IMX206.h"
#include "sensors/IMX226.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using sensor_trace::Cat;

constexpr unsigned kBayerGR8 = 0x01080008;
// 12-bit pixels are stored in 16 bits each. This is why the 12-bit scenarios end their IMG line in
// 16 instead of 8 and why uBytes is expected to be twice the pixel count.
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// The format must consume exactly one long long, as %02llX does, because v is the only argument
// passed. The text is cut at 31 characters by the buffer size, which is ample for the register
// lines the gain test builds.
std::string Hex(const char* fmt, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The device calls a driver made, one line each. Sensor lists of up to 9
// pairs are shown whole, longer ones by their first pair and length.
std::vector<std::string> Trace(FakeImgInf& dev) {
  // The expected strings below depend on these settings. The limit of 9 pairs keeps the IMX206
  // window list (006F to 00FC, nine registers) readable in full, while the 27, 32 and 50 pair
  // tables shrink to their first pair and a count. Changing a setting means rewriting the
  // hand-written traces.
  sensor_trace::TraceStyle style;
  style.wholePairs = 9;
  style.value = "%02llX";
  style.i2cHex = false;
  style.pauses = false;
  return sensor_trace::Trace(dev, style);
}

// Fields not set here stay zero, and the field of view equals the output size, so no test asks for
// scaling. Index 255 is used throughout for custom windows; other indices select a preset.
_tSdkImageResolution Window(int index, int w, int h, int hoff = 0, int voff = 0) {
  _tSdkImageResolution r{};
  r.iIndex = index;
  r.iWidth = r.iWidthFOV = w;
  r.iHeight = r.iHeightFOV = h;
  r.iHOffset = hoff;
  r.iVOffset = voff;
  return r;
}

// Everything but these four fields is zero. The transfer mode surfaces as the last number of the
// MEM line: the second scenario passes 1 and expects "MEM 0 122683392 40894464 1", while the
// others end in 0.
InitCameraParam_Tag Param(const _tSdkImageResolution& res, unsigned media, int speed,
                          int transferMode = 0) {
  InitCameraParam_Tag p{};
  p.sResolution = res;
  p.iFrameSpeed = speed;
  p.uMediaType = media;
  p.iTransferMode = transferMode;
  return p;
}

// Any type that is neither IMX183 nor IMX226 gets a CIMX206, so a new sensor type needs its own
// branch here. The driver receives a raw pointer and the device stays with the caller; tests
// declare dev before drv so that the driver is destroyed first.
std::unique_ptr<CImxFpgaTimed> Make(SensorTypeE type, FakeImgInf* dev) {
  if (type == SENSOR_IMX183C || type == SENSOR_IMX183M) return std::make_unique<CIMX183>(type, dev);
  if (type == SENSOR_IMX226C || type == SENSOR_IMX226M) return std::make_unique<CIMX226>(type, dev);
  return std::make_unique<CIMX206>(type, dev);
}

const std::vector<std::string> kGpio28 = {"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 129 18"};
const std::vector<std::string> kGpio23 = {"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1", "I2C 129 18"};
// FPGA register 15 reads 0x12345: bit 16 cleared, then set again.
const std::vector<std::string> kFpgaReset = {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345",
                                             "I2C 129 18"};
// These are sensor lists 0 to 3 of an IMX183 Init. The mode list that depends on the preset
// follows as number 4, which is why it stands separately in each scenario. The fault-injection
// test addresses lists by these positions, so adding or moving one shifts its indices too.
const std::vector<std::string> kStart183 = {
    "REGS 000D=00 000E=00 000F=00 0010=00 0008=00", "REGS 000B=11 000C=0D",
    "REGS 0011=00 0009=00 000A=00", "REGS 0058=37 .. x27"};
// Lists 5 to 11 of an IMX183 Init, the same for each preset and depth in the table. Register 0000
// is written twice, 02 and then 00, so both writes must stay separate lines and in this order. The
// closing exposure is list 12.
const std::vector<std::string> kClose183 = {
    "REGS 0045=00", "REGS 006F=00 0070=00 0071=00 0072=00", "REGS 0003=00", "REGS 0000=02",
    "REGS 0000=00", "REGS 0001=01", "REGS 0002=01"};
// One constant serves both depths because the 50-pair mode list is shown by its first pair only,
// and that pair does not vary. The value that does vary, register 0005, is checked by
// StartUpTablesWhole. The eleven lists are numbers 0 to 10, and the exposure is 11.
const std::vector<std::string> kStart226 = {
    "REGS 000D=00 000E=00 000F=00 0010=00", "REGS 000B=11 000C=0D",
    "REGS 0011=00 0009=00 000A=00", "REGS 004D=10 .. x32", "REGS 0004=00 .. x50",
    "REGS 0045=00", "REGS 0003=00", "REGS 0000=02", "REGS 0000=00", "REGS 0001=11",
    "REGS 0002=01"};
// Lists 0 to 3 for the IMX206. After them come the mode list (4), register 0045 (5), the window
// (6) and the 007C list (7), all spelled out per scenario because they hold values worked out from
// the preset or the window.
const std::vector<std::string> kStart206 = {"REGS 000D=00 000E=00 0008=00", "REGS 05A2=10",
                                            "REGS 000B=11 000C=0D",
                                            "REGS 0011=00 0009=00 000A=00"};
// Lists 8 to 12, leaving 13 for the closing exposure. Register 0001 ends at 01 as on the IMX183,
// whereas the IMX226 expects 11.
const std::vector<std::string> kClose206 = {"REGS 0003=00", "REGS 0000=02", "REGS 0000=00",
                                            "REGS 0001=01", "REGS 0002=01"};
// A gain of 1000 has code 0, so all three registers are cleared. They go out as single register
// writes and not as a list, so fault injection counts them under WriteSensorReg as calls 0, 1 and
// 2.
const std::vector<std::string> kUnityGain = {"REG 0011=00", "REG 000A=00", "REG 0009=00"};

// One Init call with all that must follow from it: the device calls in order, then the timing the
// driver reports. The numbers are written by hand and not computed with the driver's own formulas,
// so a mistake in a formula cannot hide in the expectation.
struct Scenario {
  const char* name;
  SensorTypeE type;
  int board;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  // These three are tied together: the line time is hmax divided by the sensor clock. For the
  // first row, 900 / 72222222 Hz = 12461.5385 ns. The first two also appear in the SYNC line, vmax
  // first.
  uint32_t hmax, vmax, sensorClock;
  double lineTimeNs;
  // Equals the lowest bit of the IN word: 0x6D goes with 1 and 0x6C with 0. In the same word
  // 12-bit output adds 0x20, as 0x4C and 0x6C show for the IMX183.
  uint16_t fpgaInputExtra;
};

// Two sums recur in the rows. The memory slot is the frame's bytes rounded up to whole MiB, and as
// many slots are used as fit in 128 MiB: 5472 x 3648 x 2 bytes need 39 MiB, so three slots make
// 122683392. The closing shutter is VMAX minus 4 lines: 24000 - 4 = 23996 = 0x5DBC, split over
// registers 000C and 000B.
std::vector<Scenario> Scenarios() {
  return {
      {"IMX183 board 100, preset 22, 8-bit, speed 2", SENSOR_IMX183C, 100,
       Param(Window(22, 5472, 3648), kBayerGR8, 2),
       Cat({kGpio28,
            {"PLL 50 1 2 2 13 18 13 10", "IN 0x4C", "TRIG 0 0 1 0"}, kStart183,
            {"REGS 0004=00 0005=03 0006=10 0007=00 0008=00 001A=00"}, kClose183,
            // 5472 x 3648 bytes take 20 MiB slots, six of them
            {"SYNC 4000 900 18", "IMG 97 18 5472 3648 5472 3648 8", "MEM 0 125829120 20971520 0",
             "FMT 0x01080008"},
            kUnityGain,
            // 4 lines: SHR 3996, high byte first; SVR stays 0
            {"REGS 000C=0F 000B=9C"}}),
       900, 4000, 72222222, 12461.5385, 0},
      {"IMX183 mono, board 201, preset 22, 12-bit, speed 0", SENSOR_IMX183M, 201,
       Param(Window(22, 5472, 3648), kMono12, 0, 1),
       Cat({kFpgaReset,
            {"PLL 18 1 1 1 30 12 4 27", "IN 0x6C", "TRIG 0 0 1 0"}, kStart183,
            {"REGS 0004=00 0005=03 0006=10 0007=00 0008=00 001A=00"}, kClose183,
            // VMAX 4000 x 6 / 2 = 12000, doubled for 12-bit output
            {"SYNC 24000 900 18", "IMG 97 18 5472 3648 5472 3648 16",
             "MEM 0 122683392 40894464 1", "FMT 0x01100005"},
            kUnityGain, {"REGS 000C=5D 000B=BC"}}),
       900, 24000, 21600000, 41666.6667, 0},
      {"IMX183 board 203, preset 27, 8-bit, speed 1", SENSOR_IMX183C, 203,
       Param(Window(27, 2736, 1824), kBayerGR8, 1),
       Cat({kFpgaReset,
            {"PLL 18 1 1 1 30 12 4 27", "IN 0x4C", "TRIG 0 0 1 0"}, kStart183,
            {"REGS 0004=19 0005=11 0006=50 0007=00 0008=00 001A=00"}, kClose183,
            // VMAX 3713 x 6 >> 2 = 5569
            {"SYNC 5569 362 18", "IMG 49 10 2736 1824 2736 1824 8", "MEM 0 131072000 5242880 0",
             "FMT 0x01080008"},
            kUnityGain, {"REGS 000C=15 000B=BD"}}),
       362, 5569, 21600000, 16759.2593, 0},
      {"IMX183 board 100, preset 26, 12-bit, speed 0", SENSOR_IMX183C, 100,
       Param(Window(26, 1824, 1216), kBayerGR12, 0),
       Cat({kGpio28,
            {"PLL 50 1 2 2 13 44 13 10", "IN 0x6D", "TRIG 0 0 1 0"}, kStart183,
            {"REGS 0004=54 0005=41 0006=00 0007=00 0008=00 001A=00"}, kClose183,
            // VMAX 2200 x 30 / 10
            {"SYNC 6600 580 18", "IMG 97 18 1824 1216 1824 1216 16", "MEM 0 131072000 5242880 0",
             "FMT 0x01100010"},
            kUnityGain, {"REGS 000C=19 000B=C4"}}),
       580, 6600, 29545454, 19630.7696, 1},
      {"IMX226 board 100, full frame, 8-bit, speed 2", SENSOR_IMX226C, 100,
       Param(Window(24, 4000, 3000), kBayerGR8, 2),
       Cat({kGpio28, {"PLL 24 1 1 1 8 9 13 6", "IN 0x4D", "TRIG 0 0 1 0"}, kStart226,
            {"SYNC 3080 780 18", "IMG 133 58 4000 3000 4000 3000 8", "MEM 0 125829120 12582912 0",
             "FMT 0x01080008"},
            // SHR 3076 low byte first
            kUnityGain, {"REGS 000B=04 000C=0C"}}),
       780, 3080, 69333333, 11250.0001, 1},
      {"IMX226 mono, board 201, 1000x800 at (9, 5), 12-bit, speed 0", SENSOR_IMX226M, 201,
       Param(Window(255, 1000, 800, 9, 5), kMono12, 0),
       Cat({kFpgaReset, {"PLL 18 1 2 2 54 12 5 27", "IN 0x6C", "TRIG 0 0 1 0"}, kStart226,
            // VMAX 3080 x 6 >> 1; crop starts 8 + 133, 4 + 58
            {"SYNC 9240 780 18", "IMG 141 62 1000 800 1000 800 16", "MEM 0 134217728 2097152 0",
             "FMT 0x01100005"},
            kUnityGain, {"REGS 000B=14 000C=24"}}),
       780, 9240, 12000000, 65000.0, 0},
      {"IMX206 board 201, preset 18, 12-bit, speed 0", SENSOR_IMX206, 201,
       Param(Window(18, 4608, 3456), kBayerGR12, 0),
       Cat({kFpgaReset, {"PLL 18 1 2 2 54 12 16 27", "IN 0x64", "TRIG 0 0 1 0"}, kStart206,
            {"REGS 0004=00 0005=03 0006=30 0007=00 0008=00 001A=00", "REGS 0045=00",
             // E = 3500 - 3458 = 42; W = 4608 + 2, rounded to 4616
             "REGS 006F=00 0070=00 0071=15 0072=00 00F8=00 00F9=00 00FA=08 00FB=12 00FC=01",
             "REGS 007C=90 007D=06 000D=00 000E=00"},
            kClose206,
            {"SYNC 3728 3360 18", "IMG 97 16 4608 3456 4608 3456 16", "MEM 0 130023424 32505856 0",
             "FMT 0x01100010"},
            kUnityGain, {"REGS 000C=0E 000B=8C"}}),
       3360, 3728, 12000000, 280000.0, 0},
      {"IMX206 board 103, preset 16, 8-bit, speed 2", SENSOR_IMX206, 103,
       Param(Window(16, 2304, 1728), kBayerGR8, 2),
       Cat({kGpio28, {"PLL 36 1 2 2 12 13 13 4", "IN 0x45", "TRIG 0 0 1 0"}, kStart206,
            {"REGS 0004=10 0005=11 0006=20 0007=09 0008=00 001A=00", "REGS 0045=00",
             "REGS 006F=6C 0070=00 0071=D8 0072=00 00F8=00 00F9=00 00FA=00 00FB=00 00FC=00",
             "REGS 007C=B8 007D=01 000D=00 000E=00"},
            kClose206,
            {"SYNC 1365 880 18", "IMG 49 8 2304 1728 2304 1728 8", "MEM 0 134217728 4194304 0",
             "FMT 0x01080008"},
            kUnityGain, {"REGS 000C=05 000B=51"}}),
       880, 1365, 72000000, 12222.2222, 1},
      {"IMX206 board 200, preset 17, 8-bit, speed 1", SENSOR_IMX206, 200,
       Param(Window(17, 2304, 1728), kBayerGR8, 1),
       Cat({kFpgaReset, {"PLL 18 1 2 2 27 12 8 27", "IN 0x45", "TRIG 0 0 1 0"}, kStart206,
            {"REGS 0004=10 0005=11 0006=20 0007=09 0008=00 001A=00", "REGS 0045=00",
             "REGS 006F=00 0070=00 0071=00 0072=00 00F8=00 00F9=00 00FA=00 00FB=00 00FC=00",
             "REGS 007C=94 007D=02 000D=00 000E=00"},
            kClose206,
            {"SYNC 1820 1320 18", "IMG 49 8 2304 1728 2304 1728 8", "MEM 0 134217728 4194304 0",
             "FMT 0x01080008"},
            kUnityGain, {"REGS 000C=07 000B=18"}}),
       1320, 1820, 24000000, 55000.0, 1},
      {"IMX206 board 6, custom 1000x800 at (4, 6), 12-bit, speed 1", SENSOR_IMX206, 6,
       Param(Window(255, 1000, 800, 4, 6), kBayerGR12, 1),
       Cat({kGpio23, {"PLL 26 1 2 2 13 46 13 10", "IN 0x65", "TRIG 0 0 1 0"}, kStart206,
            {"REGS 0004=00 0005=01 0006=20 0007=00 0008=00 001A=00", "REGS 0045=00",
             // E / 2 = 875; W = 1000 + 8 + 2 = 1010, rounded to 1016 = X
             "REGS 006F=03 0070=00 0071=6B 0072=03 00F8=00 00F9=00 00FA=F8 00FB=03 00FC=01",
             "REGS 007C=48 007D=03 000D=00 000E=00"},
            kClose206,
            {"SYNC 3575 1680 18", "IMG 97 16 1000 800 1000 800 16", "MEM 0 134217728 2097152 0",
             "FMT 0x01100010"},
            kUnityGain, {"REGS 000C=0D 000B=F3"}}),
       1680, 3575, 13565217, 123846.1574, 1},
  };
}

TEST(ImxFpgaTimedInit, ScenarioTable) {
  // Each row is copied so that Init can be handed the address of a param that is not const.
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // The value has bits set besides bit 16, so the trace also shows that the reset through this
    // register keeps them. Boards that reset by GPIO do not read it in these scenarios.
    dev.SetFpgaRegValue(15, 0x12345);
    auto drv = Make(s.type, &dev);
    // Clearing after construction keeps anything the constructor did out of the trace, which must
    // hold the calls of Init alone.
    dev.ClearRecords();
    ASSERT_EQ(drv->Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv->HMax(), s.hmax);
    EXPECT_EQ(drv->VMax(), s.vmax);
    EXPECT_EQ(drv->SensorClock(), s.sensorClock);
    EXPECT_NEAR(drv->LineTimeNs(), s.lineTimeNs, 0.001);
    EXPECT_EQ(drv->FpgaInputExtra(), s.fpgaInputExtra);
    _tSensorCfg cfg{};
    ASSERT_EQ(drv->GetSensorCfg(&cfg), 0);
    // After Init the longest exposure follows the frame in use and not the sensor's height: VMAX
    // 4000 gives 4000 x 8 - 10 = 31990. Before Init the limit is a different one, checked in
    // CapabilityAndIdentity.
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, s.vmax * 8 - 10);
    _stImageInfo info{};
    ASSERT_EQ(drv->GetImageInfo(&info), 0);
    const uint32_t w = static_cast<uint32_t>(s.param.sResolution.iWidth);
    const uint32_t h = static_cast<uint32_t>(s.param.sResolution.iHeight);
    const bool twelve = s.param.uMediaType == kBayerGR12 || s.param.uMediaType == kMono12;
    EXPECT_EQ(info.uWidth, w);
    EXPECT_EQ(info.uBytes, w * h * (twelve ? 2 : 1));
    EXPECT_EQ(info.uMediaType, s.param.uMediaType);
    EXPECT_EQ(info.uAnalogGain, 1000u);
    // Init leaves the exposure at 4 lines, and the report is in microseconds: 4 x 12461.5385 ns is
    // about 49.846 us in the first row.
    EXPECT_NEAR(info.dExposureTime, 4 * s.lineTimeNs / 1000, 1e-3);
    EXPECT_NEAR(info.dLineTime, s.lineTimeNs / 1000, 1e-6);
  }
}

// The long start-up tables as the sensor receives them, every pair.
std::vector<std::pair<unsigned short, unsigned short>> ListOfLength(FakeImgInf& dev, size_t pairs,
                                                                    int nth = 0) {
  // The recorded arguments are a flat run of register, value, register, value, so a list of n
  // pairs has 2n arguments. Length alone identifies a table, which works because the lengths asked
  // for (27, 32 and 50) each belong to one list of an Init.
  for (const auto& c : dev.Calls("WriteSensorRegs")) {
    // The order of the two conditions matters: nth is counted down only for lists of the wanted
    // length, since the first condition cuts the test short for the others. With nth 0 the first
    // match is returned.
    if (c.args.size() != 2 * pairs || nth-- > 0) continue;
    std::vector<std::pair<unsigned short, unsigned short>> out;
    for (size_t i = 0; i < c.args.size(); i += 2)
      out.emplace_back(static_cast<unsigned short>(c.args[i]),
                       static_cast<unsigned short>(c.args[i + 1]));
    return out;
  }
  // No match gives an empty list, so the caller's comparison with the expected table fails and
  // does not read past anything.
  return {};
}

using Pairs = std::vector<std::pair<unsigned short, unsigned short>>;
// Both ends are included: 0x0026 to 0x0028 adds three pairs. The counter is wider than the
// register type, so a range ending at 0xFFFF would still finish.
void Range(Pairs& p, unsigned short from, unsigned short to, unsigned short value) {
  for (unsigned reg = from; reg <= to; ++reg) p.emplace_back(static_cast<unsigned short>(reg), value);
}

// The scenario traces cut these tables down to a first pair and a count, so a wrong value in the
// middle would pass there. Here each pair is compared, in order.
TEST(ImxFpgaTimedInit, StartUpTablesWhole) {
  const Pairs settings183 = {
      {0x0058, 0x37}, {0x005A, 0x2B}, {0x0312, 0x11}, {0x0355, 0x00}, {0x0381, 0x00},
      {0x052E, 0x02}, {0x0530, 0x0B}, {0x0531, 0x0B}, {0x0532, 0x0B}, {0x0533, 0x0B},
      {0x0534, 0x0B}, {0x0535, 0x0B}, {0x053F, 0x1D}, {0x0541, 0x1D}, {0x0545, 0x00},
      {0x0549, 0x02}, {0x054B, 0x00}, {0x0555, 0x02}, {0x0563, 0x05}, {0x05A4, 0x00},
      {0x05A5, 0x07}, {0x05AA, 0x00}, {0x05D1, 0x16}, {0x05D2, 0x15}, {0x05D3, 0x14},
      {0x065C, 0x01}, {0x065E, 0x01}};
  const Pairs settings226 = {
      {0x004D, 0x10}, {0x0054, 0x04}, {0x0057, 0x24}, {0x0210, 0x0A}, {0x0211, 0x00},
      {0x0212, 0x31}, {0x0213, 0x01}, {0x021C, 0x64}, {0x021D, 0x00}, {0x021E, 0xEF},
      {0x021F, 0x00}, {0x0222, 0x30}, {0x0223, 0x01}, {0x0313, 0x10}, {0x0366, 0x01},
      {0x0371, 0x01}, {0x0528, 0x0F}, {0x0529, 0x0F}, {0x052C, 0x1F}, {0x052D, 0x01},
      {0x052E, 0x04}, {0x0534, 0x10}, {0x057A, 0x0B}, {0x057B, 0x00}, {0x057D, 0x0A},
      {0x057E, 0x00}, {0x0582, 0x07}, {0x0617, 0x10}, {0x0650, 0x00}, {0x065C, 0x07},
      {0x0700, 0x19}, {0x0701, 0x19}};
  // The 50 pairs are 5 fixed ones, 3 for 0026 to 0028, 2 for 007E and 007F, 8 for 0080 to 0087, 8
  // for 0095 to 009C, 1 for 00B6, 22 for 00B7 to 00CC and 1 for 00CE. Only register 0005 depends
  // on the pixel depth, hence the single parameter.
  auto mode226 = [](unsigned short reg5) {
    Pairs p = {{0x0004, 0x00}, {0x0005, reg5}, {0x0006, 0x00}, {0x0007, 0x00}, {0x001A, 0x00}};
    Range(p, 0x0026, 0x0028, 0x74);
    p.insert(p.end(), {{0x007E, 0x20}, {0x007F, 0x01}});
    Range(p, 0x0080, 0x0087, 0x00);
    Range(p, 0x0095, 0x009C, 0x00);
    p.emplace_back(0x00B6, 0x47);
    Range(p, 0x00B7, 0x00CC, 0x00);
    p.emplace_back(0x00CE, 0x0E);
    return p;
  };
  {
    FakeImgInf dev;
    dev.SetFpgaType(100);
    CIMX183 drv(SENSOR_IMX183C, &dev);
    auto p = Param(Window(22, 5472, 3648), kBayerGR8, 2);
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(ListOfLength(dev, 27), settings183);
  }
  // Both depths run because the mode list differs between them, 0x01 for 8-bit and 0x07 for 12-bit
  // in register 0005, while the 32-pair settings table must stay the same.
  for (unsigned media : {kBayerGR8, kBayerGR12}) {
    FakeImgInf dev;
    dev.SetFpgaType(201);
    CIMX226 drv(SENSOR_IMX226C, &dev);
    auto p = Param(Window(24, 4000, 3000), media, 2);
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(ListOfLength(dev, 32), settings226);
    EXPECT_EQ(ListOfLength(dev, 50), mode226(media == kBayerGR8 ? 0x01 : 0x07));
  }
}

// On a board the driver has no set-up for, the calls that need the hardware report NOT_SUPPORTED,
// while Enable, Disable and SetSnapshotMode return 0 without doing anything. The empty trace at
// the end covers all of them together.
TEST(ImxFpgaTimedInit, UnsupportedBoardsTouchNothing) {
  const struct {
    SensorTypeE type;
    // Support is decided per driver and not for the family: board 103 is refused by the IMX183 but
    // runs the IMX206, and board 100 the other way round.
    std::vector<int> boards;
  } rows[] = {{SENSOR_IMX183C, {0, 6, 101, 103, 200, 202, 303}},
              {SENSOR_IMX226M, {0, 6, 103, 200, 204}},
              {SENSOR_IMX206, {0, 9, 100, 102, 202, 303}}};
  for (const auto& r : rows) {
    for (int board : r.boards) {
      SCOPED_TRACE(std::to_string(r.type) + " on " + std::to_string(board));
      FakeImgInf dev;
      dev.SetFpgaType(board);
      auto drv = Make(r.type, &dev);
      // A small window that fits all three sensors, so the refusal can come only from the board.
      auto p = Param(Window(255, 640, 480), kBayerGR8, 2);
      dev.ClearRecords();
      EXPECT_EQ(drv->Reset(), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->SetFrameSpeed(1), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->SnapshotTrigger(), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->Enable(), 0);
      EXPECT_EQ(drv->Disable(), 0);
      EXPECT_EQ(drv->SetSnapshotMode(1), 0);
      EXPECT_TRUE(Trace(dev).empty());
    }
  }
}

// Board 201 is supported by all three drivers, so here the status can come only from the argument.
// Each refused window or speed must also leave the trace empty: the check has to come before the
// reset, or the sensor would be left half configured.
TEST(ImxFpgaTimedInit, BadArgumentsAreRefusedBeforeAnyWrite) {
  for (SensorTypeE type : {SENSOR_IMX183C, SENSOR_IMX226C, SENSOR_IMX206}) {
    SCOPED_TRACE(type);
    FakeImgInf dev;
    dev.SetFpgaType(201);
    auto drv = Make(type, &dev);
    EXPECT_EQ(drv->Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    // In turn: zero width, a negative offset, a width beyond the largest sensor (5472), a vertical
    // offset beyond the last row, and the largest int as width. The last one would overflow if an
    // offset or margin were added to it before the comparison.
    const _tSdkImageResolution bad[] = {Window(255, 0, 100), Window(255, 100, 100, -2, 0),
                                        Window(255, 6000, 100), Window(255, 100, 100, 0, 4000),
                                        Window(255, 0x7FFFFFFF, 64)};
    for (const auto& w : bad) {
      auto p = Param(w, kBayerGR8, 1);
      dev.ClearRecords();
      EXPECT_EQ(drv->Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
      EXPECT_TRUE(Trace(dev).empty());
    }
    // Valid speeds are 0 to 2, so -1 and 3 sit just outside. This strictness belongs to
    // SetFrameSpeed: Init of an IMX206 accepts speed 7, as the clock table further down shows.
    for (int speed : {-1, 3, 1000}) {
      dev.ClearRecords();
      EXPECT_EQ(drv->SetFrameSpeed(speed), CAMERA_STATUS_PARAMETER_INVALID);
      EXPECT_TRUE(Trace(dev).empty());
    }
    EXPECT_EQ(drv->SetImageResolutionOffset(-2, 0), CAMERA_STATUS_PARAMETER_INVALID);
  }
}

// Each device call of Init is made to fail once, in a run of its own. A checked call must end Init
// at once with its status; a call in the ignored set must leave Init successful.
TEST(ImxFpgaTimedInit, TheFirstCheckedFailureEndsInit) {
  // Calls whose status Init leaves to later frames: the read-mode list, the
  // computed window of IMX206 custom windows, the closing gain and exposure.
  const struct {
    SensorTypeE type;
    int board;
    int preset;
    // Pairs of call name and zero-based position among the calls of that name. WriteSensorRegs 4
    // is the mode list, and the highest number is the closing exposure: 12 for the IMX183, 11 for
    // the IMX226, 13 for the IMX206. Position 6 appears only in the preset 18 row, where the
    // window is computed.
    std::set<std::pair<std::string, int>> ignored;
  } rows[] = {
      {SENSOR_IMX183C, 201, 22,
       {{"WriteSensorRegs", 4}, {"WriteSensorRegs", 12}, {"WriteSensorReg", 0},
        {"WriteSensorReg", 1}, {"WriteSensorReg", 2}}},
      {SENSOR_IMX226C, 100, 24,
       {{"WriteSensorRegs", 4}, {"WriteSensorRegs", 11}, {"WriteSensorReg", 0},
        {"WriteSensorReg", 1}, {"WriteSensorReg", 2}}},
      {SENSOR_IMX206, 201, 18,
       {{"WriteSensorRegs", 4}, {"WriteSensorRegs", 6}, {"WriteSensorRegs", 13},
        {"WriteSensorReg", 0}, {"WriteSensorReg", 1}, {"WriteSensorReg", 2}}},
      {SENSOR_IMX206, 103, 16,
       {{"WriteSensorRegs", 4}, {"WriteSensorRegs", 13}, {"WriteSensorReg", 0},
        {"WriteSensorReg", 1}, {"WriteSensorReg", 2}}},
  };
  // The device calls an Init can make on these boards. One that a board does not use, such as
  // ReadFpgaReg on board 100, ends its loop at the first round with no calls counted.
  const char* ops[] = {"SetGpioDir", "SetGpioVal", "ReadFpgaReg", "WriteFpgaReg",
                       "SetSensorI2CCfg", "PLL_Setting", "SetFpgaInputCfg", "SetTriggerCfg",
                       "WriteSensorRegs", "WriteSensorReg", "SetFpgaOutputSyncParam",
                       "SetFpgaInputImgParam", "SetFpgaMemoryCfgParam", "SetFpgaOutPixelFormat"};
  for (const auto& r : rows) {
    for (const char* op : ops) {
      // There is no upper limit because the number of calls differs by driver and board. The loop
      // ends at the first position Init does not reach.
      for (int skip = 0;; ++skip) {
        // A new device and driver per round, so that neither a leftover failure nor state from the
        // previous Init can influence the count.
        FakeImgInf dev;
        dev.SetFpgaType(r.board);
        auto drv = Make(r.type, &dev);
        auto p = Param(Window(r.preset, 1024, 768), kBayerGR12, 2);
        dev.ClearRecords();
        // Lets skip calls of this name pass and fails the one after them, once. Calls after that
        // succeed again, so an Init that carried on would show up as a higher count.
        dev.Fail(op, CAMERA_STATUS_IO_ERROR, skip, 1);
        const int st = drv->Init(&p);
        const size_t calls = dev.Count(op);
        // The armed failure was not reached, which means all positions of this call have been
        // tried. That last run has to succeed, or the table would be testing a set-up that fails
        // by itself.
        if (static_cast<int>(calls) <= skip) {
          EXPECT_EQ(st, 0);
          break;
        }
        SCOPED_TRACE(std::to_string(r.type) + " " + op + " #" + std::to_string(skip));
        if (r.ignored.count({op, skip})) {
          EXPECT_EQ(st, 0);
        } else {
          EXPECT_EQ(st, CAMERA_STATUS_IO_ERROR);
          // The failing call must be the last of its name: position 3 failing means exactly 4
          // calls. One more would mean that Init retried or went on.
          EXPECT_EQ(calls, static_cast<size_t>(skip + 1));
        }
      }
    }
  }
}

// Calls SetCropWindow directly, without Init, because the method only has to turn the window into
// a register list. Nothing else is expected in the trace.
TEST(ImxFpgaTimedInit, CropWindowLists) {
  // The sensor-side window of the family's SetCropWindow: the IMX226 list
  // (which the IMX206 shares) pads the width only for an unaligned start;
  // a custom window in IMX206 Init adds 2 more (see the scenario table).
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CIMX183 imx183(SENSOR_IMX183C, &dev);
  CIMX226 imx226(SENSOR_IMX226C, &dev);
  CIMX206 imx206(SENSOR_IMX206, &dev);
  dev.ClearRecords();
  // D = 2002, E = 1498: 749 in 0x0071/0x0072
  ASSERT_EQ(imx183.SetCropWindow(0, 6, 5000, 2000), 0);
  // start 8, width 1000: X = 1008
  ASSERT_EQ(imx226.SetCropWindow(8, 4, 1000, 800), 0);
  // start 4, width 1000 + 8 = 1008
  ASSERT_EQ(imx206.SetCropWindow(4, 6, 1000, 800), 0);
  // narrow windows take at least 240 pixels: X = (0x10C & 0xFFF8) + 240
  ASSERT_EQ(imx226.SetCropWindow(0x10C, 0x300, 16, 3400), 0);
  // Registers 006F and 0070 hold half the vertical start, low byte first: 0x300 becomes 0x180.
  // 0071 and 0072 hold E / 2; for 800 rows that is 0x036B = 875, so E is 1750 where 3500 - 802
  // would give 2698. 00F8 and 00F9 hold the horizontal start rounded down to a multiple of 8,
  // 0x10C to 0x108, and 00FA and 00FB the end X.
  EXPECT_EQ(Trace(dev),
            (std::vector<std::string>{
                "REGS 006F=03 0070=00 0071=ED 0072=02",
                "REGS 006F=02 0070=00 0071=6B 0072=03 00F8=08 00F9=00 00FA=F0 00FB=03 00FC=01",
                "REGS 006F=03 0070=00 0071=6B 0072=03 00F8=00 00F9=00 00FA=F0 00FB=03 00FC=01",
                "REGS 006F=80 0070=01 0071=31 0072=00 00F8=08 00F9=01 00FA=F8 00FB=01 00FC=01"}));
}

// ------------------------------------------------------------ exposure

std::unique_ptr<CImxFpgaTimed> Ready(FakeImgInf& dev, SensorTypeE type, int board, int preset,
                                     unsigned media = kBayerGR8, int speed = 2) {
  // Returns an initialised driver with an empty record, so that a test's trace starts after Init.
  // It can be called again on the same device; the new call sets the board anew and clears what
  // the earlier driver recorded.
  dev.SetFpgaType(board);
  auto drv = Make(type, &dev);
  auto p = Param(Window(preset, 1024, 768), media, speed);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

// The rows follow SHR = (SVR + 1) x VMAX - lines, with the smallest SVR that keeps SHR at or above
// the shortest shutter. For 3993 lines one frame would leave 7, below 8, so SVR becomes 1 and SHR
// 8000 - 3993 = 4007 = 0x0FA7. A request for 0 lines is raised to 4.
TEST(ImxFpgaTimedExposure, FramePeriodsAndShutter) {
  // IMX183 preset 22 on board 100 (VMAX 4000, shortest shutter 8) and
  // IMX206 preset 16 on board 103 (VMAX 1365, shortest shutter 10).
  const struct {
    SensorTypeE type;
    int board, preset;
    unsigned lines;
    std::vector<std::string> trace;
    // The exposure in lines as the driver reports it after clamping. The largest request ends at
    // 65536 x 4000 - 8 = 262143992 for the IMX183, because SVR has 16 bits.
    uint32_t reported;
  } rows[] = {
      {SENSOR_IMX183C, 100, 22, 0, {"REGS 000C=0F 000B=9C"}, 4},
      {SENSOR_IMX183C, 100, 22, 3992, {"REGS 000C=00 000B=08"}, 3992},
      // SHR would be 7: one more frame period, SHR = 2 x 4000 - 3993
      {SENSOR_IMX183C, 100, 22, 3993, {"REGS 000D=01 000E=00", "REGS 000C=0F 000B=A7"}, 3993},
      // 2.5 frames: SVR 2, SHR half a frame
      {SENSOR_IMX183C, 100, 22, 10000, {"REGS 000D=02 000E=00", "REGS 000C=07 000B=D0"}, 10000},
      // 0x10000 frames less the shortest shutter is the longest SVR holds
      {SENSOR_IMX183C, 100, 22, 262143992, {"REGS 000D=FF 000E=FF", "REGS 000C=00 000B=08"},
       262143992},
      {SENSOR_IMX183C, 100, 22, std::numeric_limits<unsigned>::max(),
       {"REGS 000D=FF 000E=FF", "REGS 000C=00 000B=08"}, 262143992},
      {SENSOR_IMX206, 103, 16, 1355, {"REGS 000C=00 000B=0A"}, 1355},
      // SHR 9: SVR 1, SHR = 1365 + 9
      {SENSOR_IMX206, 103, 16, 1356, {"REGS 000D=01 000E=00", "REGS 000C=05 000B=5E"}, 1356},
      {SENSOR_IMX206, 103, 16, std::numeric_limits<unsigned>::max(),
       {"REGS 000D=FF 000E=FF", "REGS 000C=00 000B=0A"}, 65536u * 1365 - 10},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.lines));
    FakeImgInf dev;
    auto drv = Ready(dev, r.type, r.board, r.preset);
    ASSERT_EQ(drv->SetExposureLines(r.lines), 0);
    EXPECT_EQ(Trace(dev), r.trace);
    EXPECT_EQ(drv->ExposureLines(), r.reported);
    double us = 0;
    drv->GetExposure(&us);
    // The tolerance grows with the exposure, since the longest rows reach billions of
    // microseconds; the small constant covers the short ones.
    EXPECT_NEAR(us, r.reported * drv->LineTimeNs() / 1000, 1e-6 * us + 1e-9);
  }
}

// Going from 10000 to 10500 lines stays at SVR 2, so only SHR is sent: 12000 - 10500 = 1500 =
// 0x05DC. Going down to 100 must send SVR 0 again, before SHR, or the sensor would go on exposing
// over three frames.
TEST(ImxFpgaTimedExposure, SvrIsWrittenOnlyWhenItChanges) {
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_IMX183C, 100, 22);
  ASSERT_EQ(drv->SetExposureLines(10000), 0);
  ASSERT_EQ(drv->SetExposureLines(10500), 0);
  ASSERT_EQ(drv->SetExposureLines(100), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REGS 000D=02 000E=00", "REGS 000C=07 000B=D0",
                                                  "REGS 000C=05 000B=DC", "REGS 000D=00 000E=00",
                                                  "REGS 000C=0F 000B=3C"}));
}

TEST(ImxFpgaTimedExposure, MicrosecondsRoundToLines) {
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_IMX226C, 100, 24);  // 11.25 us lines
  // Rounding is to the nearest line: 56 / 11.25 is 4.98 and gives 5, where cutting off would give
  // 4, and 1130 / 11.25 is 100.4 and gives 100. Negative and zero times end at the minimum of 4.
  // The value 1e300 has to be limited while still a double, because converting it to an integer is
  // undefined.
  const struct {
    double us;
    uint32_t lines;
  } rows[] = {{-5.0, 4}, {0.0, 4}, {56.0, 5}, {1125.0, 100}, {1130.0, 100},
              {1e300, 65524}};
  for (const auto& r : rows) {
    ASSERT_EQ(drv->SetExposure(r.us), 0) << r.us;
    EXPECT_EQ(drv->ExposureLines(), r.lines) << r.us;
  }
}

// Past VMAX - 8 = 3072 lines the IMX226 keeps SHR at 8 and lengthens the FPGA frame to lines + 8.
// The SYNC value is that frame divided by 1, 2 or 4, paired with 0, 2 or 3 in register 000D: 20000
// lines make 20008 / 2 = 10004 with code 2, and 40000 make 40008 / 4 = 10002 with code 3. The
// limit is 4 x 16383 = 65532 lines of frame, hence 65524 of exposure.
TEST(ImxFpgaTimedExposure, Imx226StretchesTheFpgaFrame) {
  const struct {
    unsigned lines;
    std::vector<std::string> trace;
    uint32_t reported;
  } rows[] = {
      {3072, {"REGS 000B=08 000C=00"}, 3072},
      // one line more: the FPGA frame becomes VMAX + 1
      {3073, {"SYNC 3081 780 18", "REGS 000B=08 000C=00 000D=00 000E=00"}, 3073},
      // the frame codes change where the stretched frame (lines + 8) reaches
      // 0x4000, 0x8000 and 0x10000 lines
      {16375, {"SYNC 16383 780 18", "REGS 000B=08 000C=00 000D=00 000E=00"}, 16375},
      {16376, {"SYNC 8192 780 18", "REGS 000B=08 000C=00 000D=02 000E=00"}, 16376},
      {20000, {"SYNC 10004 780 18", "REGS 000B=08 000C=00 000D=02 000E=00"}, 20000},
      {32759, {"SYNC 16383 780 18", "REGS 000B=08 000C=00 000D=02 000E=00"}, 32759},
      {32760, {"SYNC 8192 780 18", "REGS 000B=08 000C=00 000D=03 000E=00"}, 32760},
      {40000, {"SYNC 10002 780 18", "REGS 000B=08 000C=00 000D=03 000E=00"}, 40000},
      {65527, {"SYNC 16383 780 18", "REGS 000B=08 000C=00 000D=03 000E=00"}, 65527},
      {65528, {"SYNC 16383 780 18", "REGS 000B=08 000C=00 000D=03 000E=00"}, 65524},
      {70000, {"SYNC 16383 780 18", "REGS 000B=08 000C=00 000D=03 000E=00"}, 65524},
      {std::numeric_limits<unsigned>::max(),
       {"SYNC 16383 780 18", "REGS 000B=08 000C=00 000D=03 000E=00"}, 65524},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lines);
    FakeImgInf dev;
    auto drv = Ready(dev, SENSOR_IMX226C, 100, 24);
    ASSERT_EQ(drv->SetExposureLines(r.lines), 0);
    EXPECT_EQ(Trace(dev), r.trace);
    EXPECT_EQ(drv->ExposureLines(), r.reported);
    double us = 0;
    drv->GetExposure(&us);
    EXPECT_NEAR(us, r.reported * 11.25, 1e-6 * r.reported);
  }
  // Back to a normal exposure the frame is restored once.
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_IMX226C, 100, 24);
  ASSERT_EQ(drv->SetExposureLines(20000), 0);
  dev.ClearRecords();
  ASSERT_EQ(drv->SetExposureLines(100), 0);
  ASSERT_EQ(drv->SetExposureLines(100), 0);
  // 3080 - 100 = 2980 = 0x0BA4. The first short exposure writes the shutter and then puts the
  // frame back to 3080; the second finds it already restored and sends the shutter alone.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REGS 000B=A4 000C=0B", "SYNC 3080 780 18",
                                                  "REGS 000B=A4 000C=0B"}));
  // A failed restore is tried again on the next exposure.
  ASSERT_EQ(drv->SetExposureLines(20000), 0);
  dev.ClearRecords();
  dev.Fail("SetFpgaOutputSyncParam", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv->SetExposureLines(100), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SetExposureLines(100), 0);
  // Two calls: the failed one and its repeat. The driver may mark the frame as restored only after
  // the device accepted it, otherwise the FPGA would stay on the long frame.
  EXPECT_EQ(dev.Count("SetFpgaOutputSyncParam"), 2u);
}

TEST(ImxFpgaTimedExposure, FailuresAreReturned) {
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_IMX183C, 100, 22);
  // 10000 lines need a new SVR, so the first list sent is the SVR one and that is the one failing.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv->SetExposureLines(10000), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(dev.Count("WriteSensorRegs"), 1u);  // SHR is not written after a failed SVR
  auto imx226 = Ready(dev, SENSOR_IMX226C, 100, 24);
  dev.Fail("SetFpgaOutputSyncParam", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(imx226->SetExposureLines(20000), CAMERA_STATUS_IO_ERROR);
  // In the stretched case the FPGA frame is set before the sensor's shutter, so a failure there
  // must leave the sensor with no new list. Ready cleared the records, so the count starts after
  // Init.
  EXPECT_EQ(dev.Count("WriteSensorRegs"), 0u);
}

// ----------------------------------------------------------- frame speed

TEST(ImxFpgaTimedFrameSpeed, TableByDriverBoardAndDepth) {
  // Speeds 2, 1 and 0 lengthen the base frame by 1, 1.5 and 3 on the IMX183 and IMX226, with
  // integer arithmetic that drops any half line. The IMX183 on boards 201 and 203 doubles the
  // result for 12-bit output. The IMX206 keeps its base frame.
  const struct {
    SensorTypeE type;
    int board, preset;
    unsigned media;
    int speed;
    uint32_t vmax;
  } rows[] = {
      {SENSOR_IMX183C, 100, 22, kBayerGR8, 2, 4000},
      {SENSOR_IMX183C, 100, 22, kBayerGR12, 1, 6000},   // 4000 x 30 / 20
      {SENSOR_IMX183C, 100, 27, kBayerGR8, 0, 11139},   // 3713 x 3
      {SENSOR_IMX183C, 201, 22, kBayerGR8, 1, 6000},    // 4000 x 6 >> 2
      {SENSOR_IMX183C, 203, 26, kBayerGR12, 2, 4400},   // 2200 doubled
      {SENSOR_IMX183C, 201, 22, kBayerGR12, 0, 24000},  // 4000 x 3 x 2
      {SENSOR_IMX226C, 100, 24, kBayerGR12, 1, 4620},   // 3080 x 6 >> 2, no doubling
      {SENSOR_IMX226C, 203, 24, kBayerGR8, 0, 9240},
      {SENSOR_IMX206, 201, 16, kBayerGR8, 0, 1365},     // the clock carries the speed
      {SENSOR_IMX206, 6, 17, kBayerGR12, 1, 1820},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " board " + std::to_string(r.board) + " speed " +
                 std::to_string(r.speed));
    FakeImgInf dev;
    auto drv = Ready(dev, r.type, r.board, r.preset, r.media, r.speed);
    EXPECT_EQ(drv->VMax(), r.vmax);
    // Starts at -1, which is not a valid speed, so a getter that wrote nothing would be noticed.
    int speed = -1;
    drv->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, r.speed);
  }
  // IMX206: the clock follows the speed Init was given; SetFrameSpeed later
  // changes neither the clock nor VMAX, and an unknown speed keeps the clock.
  const struct {
    int board, speed;
    uint32_t clock;
  } clocks[] = {{201, 0, 12000000}, {201, 2, 46285714}, {103, 1, 48000000}, {6, 0, 6000000},
                {201, 7, 72000000}};
  for (const auto& c : clocks) {
    FakeImgInf dev;
    auto drv = Ready(dev, SENSOR_IMX206, c.board, 18, kBayerGR8, c.speed);
    EXPECT_EQ(drv->SensorClock(), c.clock) << c.board << " " << c.speed;
    // For the IMX206 the call succeeds and stores a speed, but the empty trace and the unchanged
    // 3575 show that the running timing is left alone.
    ASSERT_EQ(drv->SetFrameSpeed(1), 0);
    EXPECT_EQ(drv->VMax(), 3575u);
    EXPECT_TRUE(Trace(dev).empty());
  }
}

// A failing mode list is ignored by Init, and this must not disturb the base frame kept by the
// driver. If the second Init started from the stretched 4620 and not from 3080, it would arrive at
// 4620 x 6 >> 2 = 6930.
TEST(ImxFpgaTimedFrameSpeed, Imx226BaseFrameSurvivesAFailedModeList) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CIMX226 drv(SENSOR_IMX226C, &dev);
  for (int round = 0; round < 2; ++round) {
    auto p = Param(Window(24, 4000, 3000), kBayerGR8, 1);
    dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 4, 1);  // the mode list
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(drv.VMax(), 4620u) << round;  // 3080 x 6 >> 2, never compounded
    // Drops whatever is still armed, so that the next round starts with only its own failure.
    dev.Log().ClearFailures();
  }
}

// ------------------------------------------------------------------ gain

TEST(ImxFpgaTimedGain, CodesAndReachedGain) {
  // The code is 2048 - 2048 x 1000 / gain, cut to an integer, and the reached gain is computed
  // back from it. For 1500: 2048 - 1365.33 gives 682, and 2048000 / (2048 - 682) gives 1499.
  // Requests below 1000 are raised to it and those above 16000 are lowered; the largest unsigned
  // value checks that no product wraps first.
  const struct {
    unsigned gain;
    unsigned code, reached;
  } rows[] = {{0, 0, 1000},        {999, 0, 1000},      {1000, 0, 1000},
              {1500, 682, 1499},   {2000, 1024, 2000},  {16000, 1920, 16000},
              {20000, 1920, 16000}, {std::numeric_limits<unsigned>::max(), 1920, 16000}};
  for (SensorTypeE type : {SENSOR_IMX183M, SENSOR_IMX226C, SENSOR_IMX206}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::to_string(type) + " gain " + std::to_string(r.gain));
      FakeImgInf dev;
      auto drv = Ready(dev, type, 201, 18);
      ASSERT_EQ(drv->SetGain(r.gain), 0);
      // The code is split into a high and a low byte, sent high first: 1920 = 0x780 becomes 07 in
      // 000A and 80 in 0009. Register 0011 is cleared ahead of both.
      EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 0011=00", Hex("REG 000A=%02llX", r.code >> 8),
                                                      Hex("REG 0009=%02llX", r.code & 0xFF)}));
      unsigned reached = 0;
      drv->GetGain(&reached);
      EXPECT_EQ(reached, r.reached);
    }
  }
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_IMX183C, 100, 22);
  // Fails the second of the three writes, the high byte. The low byte must then not be sent, so
  // two calls are counted, and the stored gain may change only after all writes succeeded.
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(drv->SetGain(2000), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(dev.Count("WriteSensorReg"), 2u);
  unsigned reached = 0;
  drv->GetGain(&reached);
  EXPECT_EQ(reached, 1000u);  // still what the sensor has
}

// ------------------------------------------------- stream, trigger, report

TEST(ImxFpgaTimedStream, EnableDisableTriggerAndBlackLevel) {
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_IMX183C, 100, 26, kBayerGR12);  // extra 1, bits 12, 12-bit
  // The IN word left by Init is 0x6D here. Enable adds 0x80 to it (0xED); Disable sends it with
  // 0x100 and without 0x80 (0x16D) and then turns the PLL off.
  ASSERT_EQ(drv->Enable(), 0);
  ASSERT_EQ(drv->Disable(), 0);
  ASSERT_EQ(drv->SetSnapshotMode(0), 0);
  ASSERT_EQ(drv->SetSnapshotMode(1), 0);
  ASSERT_EQ(drv->SetSnapshotMode(2), 0);
  // Mode 3 returns 0 but adds nothing to the trace. Modes 1 and 2 give the same calls: read the
  // trigger set-up, write it back changed, then set the pulse width.
  ASSERT_EQ(drv->SetSnapshotMode(3), 0);
  ASSERT_EQ(drv->SnapshotTrigger(), 0);
  ASSERT_EQ(drv->SetBlackLevel(300), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{
                            "IN 0xED", "IN 0x16D", "PLL-EN 0", "TRIG-RD", "TRIG 264 0 1 0",
                            "TRIG-RD", "TRIG 264 6 1 1", "PULSE 10 50000", "TRIG-RD",
                            // the second word as the device answers it
                            "TRIG 264 6 1 1", "PULSE 10 50000", "SOFT"}));
  int level = 0;
  drv->GetBlackLevel(&level);
  // Only the low byte is kept: 300 - 256 = 44. The IMX183 stores the level without a device call,
  // which is why the trace above ends with SOFT; the IMX226 below sends the same byte, 0x2C.
  EXPECT_EQ(level, 44);

  // IMX226 writes its black level.
  auto imx226 = Ready(dev, SENSOR_IMX226C, 100, 24);
  ASSERT_EQ(imx226->SetBlackLevel(300), 0);
  EXPECT_EQ(Trace(dev), std::vector<std::string>{"REG 0045=2C"});

  // Failures come back.
  dev.ClearRecords();
  // Two failures are armed, one for Enable and one for Disable. Disable must give up at the IN
  // word, so the PLL call is not made.
  dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR, 0, 2);
  EXPECT_EQ(drv->Enable(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->Disable(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(dev.Count("PLL_enable"), 0u);
  dev.Fail("SetSoftTrigger", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv->SnapshotTrigger(), CAMERA_STATUS_IO_ERROR);
  dev.Fail("SetTriggerPulseWidth", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv->SetSnapshotMode(1), CAMERA_STATUS_IO_ERROR);
}

// Offsets are rounded down to even numbers: 11 becomes 10 and 7 becomes 6. On the IMX226 the FPGA
// crop starts move along, to 133 + 10 = 143 and 58 + 6 = 64, while on the IMX183 only the reported
// window changes.
TEST(ImxFpgaTimedReport, OffsetsMoveTheReportedWindow) {
  FakeImgInf dev;
  auto imx226 = Ready(dev, SENSOR_IMX226C, 100, 24);
  ASSERT_EQ(imx226->SetImageResolutionOffset(11, 7), 0);
  _tSdkImageResolution res{};
  imx226->GetImageResolution(&res);
  EXPECT_EQ(res.iHOffset, 10);
  EXPECT_EQ(res.iVOffset, 6);
  EXPECT_EQ(res.iWidth, 1024);
  EXPECT_EQ(imx226->CropHStart(), 143);
  EXPECT_EQ(imx226->CropVStart(), 64);
  auto imx183 = Ready(dev, SENSOR_IMX183C, 100, 27);
  ASSERT_EQ(imx183->SetImageResolutionOffset(11, 7), 0);
  EXPECT_EQ(imx183->CropHStart(), 49);  // the FPGA starts stay as Init set them
  EXPECT_EQ(imx183->CropVStart(), 10);
  EXPECT_TRUE(Trace(dev).empty());
}

// Reads a driver that was constructed but not initialised, as a caller does when choosing a mode.
// The board decides whether 12-bit is offered, and this is separate from Init's support check:
// board 9 offers it for the IMX206 although Init refuses that board.
TEST(ImxFpgaTimedReport, CapabilityAndIdentity) {
  const struct {
    SensorTypeE type;
    int board;
    uint32_t def;
    uint64_t mask;
    // Bit n stands for preset n: 0xC400000 has bits 22, 26 and 27, 0x1000000 has bit 24, and
    // 0x70000 has bits 16 to 18. The default resolution must be one of the set bits.
    uint32_t r, g, b;
    std::vector<uint32_t> formats;
    const char* name;
    const char* sizeClass;
    // Before Init the limit is 8 times the full sensor height: 3648 x 8 = 29184, 3000 x 8 = 24000
    // and 3456 x 8 = 27648.
    uint32_t expLinesMax;
  } rows[] = {
      {SENSOR_IMX183C, 100, 22, 0xC400000, 273, 128, 222, {kBayerGR8, kBayerGR12}, "IMX183", "CMOS_20M", 29184},
      {SENSOR_IMX183M, 203, 22, 0xC400000, 128, 128, 128, {kMono8, kMono12}, "IMX183", "CMOS_20M", 29184},
      {SENSOR_IMX183C, 103, 22, 0xC400000, 273, 128, 222, {kBayerGR8}, "IMX183", "CMOS_20M", 29184},
      {SENSOR_IMX226C, 201, 24, 0x1000000, 261, 128, 225, {kBayerGR8, kBayerGR12}, "IMX226", "CMOS_12M", 24000},
      {SENSOR_IMX226M, 0, 24, 0x1000000, 128, 128, 128, {kMono8}, "IMX226", "CMOS_12M", 24000},
      {SENSOR_IMX206, 9, 18, 0x70000, 171, 128, 194, {kBayerGR8, kBayerGR12}, "IMX206", "CMOS_16M", 27648},
      {SENSOR_IMX206, 0, 18, 0x70000, 171, 128, 194, {kBayerGR8}, "IMX206", "CMOS_16M", 27648},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " on " + std::to_string(r.board));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    auto drv = Make(r.type, &dev);
    SensorCapability cap;
    ASSERT_EQ(drv->GetCapability(cap), 0);
    EXPECT_EQ(cap.uDefaultResolution, r.def);
    EXPECT_EQ(cap.uResolutionMask, r.mask);
    EXPECT_EQ(cap.uDefGainR, r.r);
    EXPECT_EQ(cap.uDefGainG, r.g);
    EXPECT_EQ(cap.uDefGainB, r.b);
    EXPECT_EQ(cap.vecMediaTypes, r.formats);
    // Until Init chooses one, the output format is the first of the list, so the order of the
    // formats is part of what is tested.
    EXPECT_EQ(drv->OutPixelFormat(), r.formats.front());
    SensorType_Tag tag{};
    ASSERT_EQ(drv->GetSensorType(&tag), 0);
    EXPECT_STREQ(tag.acName, r.name);
    EXPECT_STREQ(tag.acSizeClass, r.sizeClass);
    _tSensorCfg cfg{};
    ASSERT_EQ(drv->GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, r.expLinesMax);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 16000u);
    EXPECT_EQ(cfg.sExpose.uExpLinesMin, 4u);
    // Calls that fill a whole structure refuse a null pointer, unlike the plain value getters
    // below, which skip it and return 0.
    EXPECT_EQ(drv->GetSensorType(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv->GetSensorCfg(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv->GetImageInfo(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    // Getters ignore null pointers.
    EXPECT_EQ(drv->GetExposure(nullptr), 0);
    EXPECT_EQ(drv->GetGainParam(nullptr, nullptr), 0);
  }
}

// The type is given by the caller, so the factory must build the driver and confirm the type
// without reading a sensor register. This matters because the sensor has not been reset or clocked
// at this point.
TEST(ImxFpgaTimedFactory, BuildsTheFamilyWithoutAskingTheChip) {
  FakeImgInf dev;
  dev.SetFpgaType(201);
  const struct {
    SensorTypeE type;
    // Plain function pointers suffice because the lambdas capture nothing. The cast also succeeds
    // for a class derived from the one named.
    bool (*is)(SensorInf*);
  } rows[] = {
      {SENSOR_IMX183C, [](SensorInf* s) { return dynamic_cast<CIMX183*>(s) != nullptr; }},
      {SENSOR_IMX183M, [](SensorInf* s) { return dynamic_cast<CIMX183*>(s) != nullptr; }},
      {SENSOR_IMX226C, [](SensorInf* s) { return dynamic_cast<CIMX226*>(s) != nullptr; }},
      {SENSOR_IMX226M, [](SensorInf* s) { return dynamic_cast<CIMX226*>(s) != nullptr; }},
      {SENSOR_IMX206, [](SensorInf* s) { return dynamic_cast<CIMX206*>(s) != nullptr; }},
  };
  for (const auto& r : rows) {
    dev.ClearRecords();
    // The factory hands over a raw pointer that the caller owns; wrapping it at once frees the
    // driver at the end of each round, even if an expectation fails.
    std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(r.type, &dev));
    EXPECT_TRUE(r.is(drv.get())) << r.type;
    EXPECT_TRUE(SensorInf::SensorVerify(r.type, &dev));
    EXPECT_EQ(dev.Count("ReadSensorReg"), 0u);
  }
}

}  // namespace
