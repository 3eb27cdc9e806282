// TEST_LABELS: unit
// AR0130 driver against the recording fake hardware: bring-up by board, the
// initialisation table, gain steps, window moves, trigger modes, chip check
// and fault paths; and the exposure conversion all AR drivers share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/AR0130_C.h"
#include "sensors/AR0134.h"
#include "sensors/AR0144.h"
#include "sensors/AR0234.h"
#include "tavo_camera_status.h"

namespace {

using sensor_trace::Cat;
using sensor_trace::Param;
using sensor_trace::Trace;
using sensor_trace::Window;
using tavo_test::FakeImgInf;

// The tests put a driver on a FakeImgInf that plays a numbered board, run it, and compare the
// device calls the fake recorded with lists of text lines. The board number is set before Init,
// because it picks the reset pins, clock words, line padding and FPGA set-up. ClearRecords between
// steps keeps a trace down to the calls of the step under test. Fail makes a chosen call return an
// error, which shows where a sequence stops and what state the driver keeps. The last test runs
// four AR drivers through SensorInf and holds them to one exposure rule.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;

// Sensor start, initialisation table and the restart around it.
const std::vector<std::string> kStartAndTable = {
    "REG 301A=0001", "REG 301A=10D8", "REGS 3088=8000 .. x28", "REG 301A=10D8"};
// 0x3032 goes out twice, first alone and then at the head of a list, so this step uses one
// WriteSensorReg and one WriteSensorRegs. The skip indexes of the failure test depend on that
// split.
const std::vector<std::string> kDigital = {"REG 3032=0000",
                                           "REGS 3032=0000 3064=1802 3028=0000"};
// 0x0064 is 100 lines, which ScenarioTable expects back as an exposure of 100 line times.
// 30B0=0000 with 3EE4=D208 is the pair the gain test expects for a gain of 1000.
const std::vector<std::string> kStartExposure = {"REGS 3012=0064 305E=0020 30B0=0000 3EE4=D208"};

// Builds the one list a frame speed change sends. Arguments are decimal and print as four hex
// digits, so a mul of 99 appears as 3030=0063. The divider follows the speed: 4 for speed 0, 2 for
// speed 1 and 1 for speed 2, while pre and mul depend on the board.
std::string ClockList(int divider, int pre, int mul) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "REGS 301A=10D8 31D0=0001 302C=%04X 302A=0008 302E=%04X 3030=%04X 30B0=1300 "
                "301A=10D8",
                divider, pre, mul);
  return buf;
}

// One bring-up: the board and request that go in, then the full call trace and the timing and
// image report that must come out.
struct Scenario {
  const char* name;
  int board;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  // Line length is the larger of 1430 and the width plus a padding that depends on the board;
  // frame length is the height plus 22. For 1280x960 on board 0 that gives 1280 + 400 = 1680
  // (0x0690) and 960 + 22 = 982 (0x03D6).
  uint32_t lineLength, frameLength;
  double lineTimeNs;
  // These follow what the driver settled on, not what was asked. Board 303 reports a 640-pixel
  // 12-bit line as width 1280, board 1 reports the same line as 640, and board 0 turns a 12-bit
  // request into the 8-bit format with one byte a pixel.
  uint32_t imageWidth, imageBytes, media;
};

// The end registers are start plus size minus one: column 32 with width 640 ends at 671 (0x029F),
// row 18 with height 480 at 497 (0x01F1). The third MEM number is the frame size rounded up to
// whole MiB: 1280 x 960 = 1228800 bytes become 2097152, and 640 x 480 x 2 = 614400 become 1048576.
// The last MEM number is 1 just in the board 201 case, which passes 1 as the fourth Param
// argument.
std::vector<Scenario> Scenarios() {
  return {
      {"board 100, 1280x960, 8-bit, speed 2", 100,
       Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 2),
       Cat({{"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 0x20 0x22",
             "PLL 24 1 2 2 13 13 13 8", "IN 0xC", "TRIG 0 0 1 0"},
            kStartAndTable,
            // line max(1430, 1280 + 10), frame 960 + 12 + 10, row start 2
            {"REGS 3058=0020 305A=0020 30BA=0000 3012=02A0 3032=0000 300C=0596 300A=03D6 "
             "3004=0000 3002=0002 3008=04FF 3006=03C1"},
            kDigital,
            {ClockList(1, 8, 99), "IMG 0 0 1280 960 1280 960 8", "MEM 0 134217728 2097152 0",
             "FMT 0x01080008"},
            kStartExposure}),
       1430, 982, 1430 * 1e9 / 48e6, 1280, 1280 * 960, kBayerGR8},
      {"board 303 doubles the line, 640x480 at (33, 17), 12-bit, speed 1", 303,
       Param(Window(640, 480, 640, 480, 33, 17), kBayerGR12, 1),
       Cat({{"GPIO-DIR 65 0", "GPIO 65 0", "GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 71 0",
             "GPIO 71 0", "GPIO 23 1", "GPIO 71 1", "I2C 0x20 0x22",
             // no clock, input word 0, no trigger set-up
             "IN 0x0"},
            kStartAndTable,
            // offsets 32 and 16: column 32, row 18; line max(1430, 640 + 200)
            {"REGS 3058=0020 305A=0020 30BA=0000 3012=02A0 3032=0000 300C=0596 300A=01F6 "
             "3004=0020 3002=0012 3008=029F 3006=01F1"},
            kDigital,
            // this board takes no FPGA image parameters
            {ClockList(2, 4, 32)},
            kStartExposure}),
       1430, 502, 1430 * 1e9 / 24e6, 1280, 2 * 640 * 480, kBayerGR12},
      {"board 201 (GigE), 1280x960, 8-bit, speed 0", 201,
       Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 0, 1),
       Cat({{"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0x20 0x22",
             "PLL 24 1 3 3 18 16 36 36", "IN 0xC", "TRIG 0 0 1 0"},
            kStartAndTable,
            {"REGS 3058=0020 305A=0020 30BA=0000 3012=02A0 3032=0000 300C=0596 300A=03D6 "
             "3004=0000 3002=0002 3008=04FF 3006=03C1"},
            kDigital,
            {ClockList(4, 8, 99), "IMG 0 0 1280 960 1280 960 8", "MEM 0 134217728 2097152 1",
             "FMT 0x01080008"},
            kStartExposure}),
       1430, 982, 1430 * 1e9 / 12e6, 1280, 1280 * 960, kBayerGR8},
      {"board 1, 640x480, 12-bit, speed 2: the line stays at 1430", 1,
       Param(Window(640, 480, 640, 480, 0, 0), kBayerGR12, 2),
       Cat({{"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1", "I2C 0x20 0x22",
             "PLL 26 1 2 2 13 13 13 11", "IN 0x2C", "TRIG 0 0 1 0"},
            kStartAndTable,
            {"REGS 3058=0020 305A=0020 30BA=0000 3012=02A0 3032=0000 300C=0596 300A=01F6 "
             "3004=0000 3002=0002 3008=027F 3006=01E1"},
            kDigital,
            {ClockList(1, 4, 36), "IMG 0 0 640 480 640 480 16", "MEM 0 134217728 1048576 0",
             "FMT 0x01100010"},
            kStartExposure}),
       1430, 502, 1430 * 1e9 / 48e6, 640, 640 * 480 * 2, kBayerGR12},
      {"board 0 (no FPGA trigger), 12-bit asked, 1280x960, speed 2", 0,
       Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR12, 2),
       Cat({{"GPIO-DIR 66 0", "GPIO 66 0", "GPIO-DIR 65 0", "GPIO 65 0", "GPIO 66 1",
             "I2C 0x20 0x22", "GPIO-DIR 67 0", "GPIO 67 0"},
            kStartAndTable,
            // padding 400: line 1680
            {"REGS 3058=0020 305A=0020 30BA=0000 3012=02A0 3032=0000 300C=0690 300A=03D6 "
             "3004=0000 3002=0002 3008=04FF 3006=03C1"},
            kDigital,
            {ClockList(1, 4, 32)},
            kStartExposure}),
       1680, 982, 1680 * 1e9 / 48e6, 1280, 1280 * 960, kBayerGR8},
  };
}

TEST(Ar0130Init, ScenarioTable) {
  // Taken by value so that Init can be handed a pointer to a writable request record.
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Board 201 resets the sensor through this FPGA register instead of a GPIO. The driver reads
    // 0x12345, writes it back with bit 16 cleared (0x2345) and then set again, so a nonzero start
    // value also proves that the other bits are preserved.
    dev.SetFpgaRegValue(15, 0x12345);
    CAR0130C drv(SENSOR_AR0130, &dev);
    // Drops whatever construction recorded, so the trace starts with Init's first call.
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv.LineLength(), s.lineLength);
    EXPECT_EQ(drv.FrameLength(), s.frameLength);
    // For 1430 clocks at 48 MHz this is about 29791.67 ns, and the frame time is that times the
    // frame length.
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 1e-6);
    EXPECT_NEAR(drv.FrameTimeNs(), s.frameLength * s.lineTimeNs, 1e-3);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, s.imageWidth);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uMediaType, s.media);
    EXPECT_EQ(info.uAnalogGain, 1000u);
    // The report is in microseconds while LineTimeNs is in nanoseconds, hence the division by
    // 1000: 100 lines of 29791.67 ns are about 2979.17 us.
    EXPECT_NEAR(info.dExposureTime, 100 * s.lineTimeNs / 1000, 1e-6);
    EXPECT_NEAR(info.dLineTime, s.lineTimeNs / 1000, 1e-9);
  }
}

// The scenario traces shorten this list to its first pair and its length, so a wrong value in the
// middle would pass there. This test compares it pair by pair. The order matters too: 0x3086 is
// written several times in a row with different words, so the pairs can't be sorted or merged.
TEST(Ar0130Init, InitialisationTableIsSentWholeAsFarAsItIsKnown) {
  const std::vector<std::pair<int, int>> expected = {
      {0x3088, 0x8000}, {0x3086, 0x0225}, {0x3086, 0x5050}, {0x3086, 0x2D26},
      {0x3086, 0x2C2C}, {0x3086, 0x2C2C}, {0x309E, 0x0000}, {0x30E4, 0x6372},
      {0x30E2, 0x7253}, {0x30E0, 0x5470}, {0x30E6, 0xC4CC}, {0x30E8, 0x8050},
      {0xFFFF, 10},     {0x3082, 0x0029}, {0x301E, 0x00C8}, {0x3EDA, 0x0F03},
      {0x3EDE, 0xC005}, {0x3ED8, 0x09EF}, {0x3EE2, 0xA46B}, {0x3EE0, 0x047D},
      {0x3EDC, 0x0070}, {0x3044, 0x0404}, {0x3EE6, 0x8303}, {0x3EE4, 0xD208},
      {0x3ED6, 0x00BD}, {0x30B0, 0x1300}, {0x30D4, 0xE007}, {0x301A, 0x10D8}};
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CAR0130C drv(SENSOR_AR0130, &dev);
  auto p = Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  // Index 0 picks the first register list sent, which is the table because the window, digital,
  // clock and exposure lists follow it.
  EXPECT_EQ(sensor_trace::ListOf(dev, 0), expected);
  EXPECT_EQ(CAR0130C::kInitTablePairs, 102u);
  EXPECT_EQ(CAR0130C::kSequencerWords, 79u);
  // The table is stored flat, register and value in turn, so its 28 pairs take 56 entries.
  EXPECT_EQ(CAR0130C::InitTable().size(), 2 * expected.size());
}

// Returns a driver already brought up at 1280x960, 8-bit, with the records cleared, so a test sees
// just its own calls. The fake must outlive the driver, which goes on using it; callers therefore
// declare the fake first. EXPECT_EQ is used because the ASSERT macros can't be used in a function
// that returns a value.
std::unique_ptr<CAR0130C> Ready(FakeImgInf& dev, int board = 100, int speed = 2) {
  dev.SetFpgaType(board);
  auto drv = std::make_unique<CAR0130C>(SENSOR_AR0130, &dev);
  auto p = Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, speed);
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

// A gain is a coarse factor of 1, 2, 4 or 8 in bits 4 and 5 of 0x30B0, times 1.25 when 0x3EE4
// holds 0xD308 instead of 0xD208. The request, in thousandths, drops to the nearest step at or
// below it: 7999 becomes 5000, coarse 0x20 with column 0xD308. Requests under 1000 give 1000 and
// those over 10000 give 10000.
TEST(Ar0130Gain, SnapsDownToEightSteps) {
  struct Row {
    unsigned request, reported, coarse, column;
  };
  // The rows sit on both sides of the step edges, such as 1249 and 1250, so a comparison that is
  // off by one fails. The largest unsigned value checks that the search doesn't wrap.
  const Row rows[] = {
      {0, 1000, 0x0000, 0xD208},      {999, 1000, 0x0000, 0xD208},
      {1249, 1000, 0x0000, 0xD208},   {1250, 1250, 0x0000, 0xD308},
      {1999, 1250, 0x0000, 0xD308},   {2000, 2000, 0x0010, 0xD208},
      {2499, 2000, 0x0010, 0xD208},   {2500, 2500, 0x0010, 0xD308},
      {3999, 2500, 0x0010, 0xD308},   {4000, 4000, 0x0020, 0xD208},
      {5000, 5000, 0x0020, 0xD308},   {7999, 5000, 0x0020, 0xD308},
      {8000, 8000, 0x0030, 0xD208},   {9999, 8000, 0x0030, 0xD208},
      {10000, 10000, 0x0030, 0xD308}, {50000, 10000, 0x0030, 0xD308},
      {std::numeric_limits<unsigned>::max(), 10000, 0x0030, 0xD308},
  };
  FakeImgInf dev;
  auto drv = Ready(dev);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    dev.ClearRecords();
    ASSERT_EQ(drv->SetGain(r.request), 0);
    char want[64];
    std::snprintf(want, sizeof want, "REGS 30B0=%04X 3EE4=%04X", r.coarse, r.column);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{want});
    unsigned gain = 0;
    drv->GetGain(&gain);
    EXPECT_EQ(gain, r.reported);
    // 0x20 is also what the start exposure list writes to 0x305E, a register that the SetGain list
    // leaves out.
    EXPECT_EQ(drv->GainCode(), 0x20u);  // kept from Init
  }
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  // The last accepted request was the largest unsigned value, so 10000 must still be reported
  // after this one fails.
  EXPECT_EQ(drv->SetGain(2000), CAMERA_STATUS_IO_ERROR);
  unsigned gain = 0;
  drv->GetGain(&gain);
  EXPECT_EQ(gain, 10000u);  // a refused write reports the gain still programmed
}

// The expected clock depends on the divider alone: 48 MHz over 1, 2 or 4 gives 48, 24 or 12 MHz in
// these rows. Line length doesn't change with speed, so line time grows as the clock slows.
TEST(Ar0130FrameSpeed, ClockWordsByBoardAndRefusals) {
  struct Row {
    int board, speed, pre, mul, divider;
    double clockHz;
  };
  const Row rows[] = {
      {100, 2, 8, 99, 1, 48e6}, {203, 1, 8, 99, 2, 24e6}, {305, 0, 4, 36, 4, 12e6},
      {9, 2, 4, 36, 1, 48e6},   {303, 2, 4, 32, 1, 48e6}, {0, 1, 4, 32, 2, 24e6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("board " + std::to_string(r.board) + " speed " + std::to_string(r.speed));
    FakeImgInf dev;
    auto drv = Ready(dev, r.board);
    // Ready has already run Init at speed 2, so the rows with speed 0 or 1 also show that the
    // earlier setting is replaced.
    ASSERT_EQ(drv->SetFrameSpeed(r.speed), 0);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{ClockList(r.divider, r.pre, r.mul)});
    EXPECT_NEAR(drv->PixelClockPeriodNs(), 1e9 / r.clockHz, 1e-9);
    EXPECT_NEAR(drv->LineTimeNs(), drv->LineLength() * 1e9 / r.clockHz, 1e-6);
    // Starts at a value that is no valid speed, so a getter that stored nothing would fail the
    // check.
    int speed = -1;
    drv->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, r.speed);
  }
  FakeImgInf dev;
  auto drv = Ready(dev);
  const double line = drv->LineTimeNs();
  for (int speed : {-1, 3, 100}) {
    // The range check comes before any device call, which is why the trace stays empty.
    EXPECT_EQ(drv->SetFrameSpeed(speed), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(Trace(dev).empty());
  }
  // A refused clock list leaves the timing as it was.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SetFrameSpeed(0), CAMERA_STATUS_IO_ERROR);
  // The driver may take over the new period only once the list is accepted. Otherwise exposure
  // times would be worked out for a clock the sensor isn't running at.
  EXPECT_DOUBLE_EQ(drv->LineTimeNs(), line);
}

// Both offsets drop to an even number, so the window keeps its place in the two-by-two Bayer
// pattern; an odd shift would swap the colours. The row register also gets 2 added: 17 becomes 16
// and then row 18. Unlike Init, a move writes six single registers, the lengths first, then the
// starts, then the ends.
TEST(Ar0130Window, OffsetMoveRoundsToEvenAndWritesTheWindow) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CAR0130C drv(SENSOR_AR0130, &dev);
  auto p = Param(Window(640, 480, 640, 480, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  dev.ClearRecords();
  ASSERT_EQ(drv.SetImageResolutionOffset(33, 17), 0);
  EXPECT_EQ(drv.ColStart(), 32);
  EXPECT_EQ(drv.RowStart(), 18);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 300C=0596", "REG 300A=01F6",
                                                  "REG 3004=0020", "REG 3002=0012",
                                                  "REG 3008=029F", "REG 3006=01F1"}));
  _tSdkImageResolution res{};
  drv.GetImageResolution(&res);
  // The caller gets the rounded offsets back without the 2 rows added for the register, so 16 here
  // goes with RowStart 18.
  EXPECT_EQ(res.iHOffset, 32);
  EXPECT_EQ(res.iVOffset, 16);
  EXPECT_EQ(res.iWidth, 640);
  // Statuses of the moves are not looked at.
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.SetImageResolutionOffset(0, 0), 0);
  // A window pushed off the sensor is refused with nothing written.
  dev.ClearRecords();
  // 700 + 640 = 1340 goes past the 1280 columns of the sensor.
  EXPECT_EQ(drv.SetImageResolutionOffset(700, 0), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv.SetImageResolutionOffset(0, -2), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(Trace(dev).empty());
  // The driver still holds the 0 stored by the earlier move, whose register writes were set to
  // fail; the two refused calls left it as it was.
  EXPECT_EQ(drv.ColStart(), 0);
}

// On the trigger boards the FPGA is set up first and the sensor's 0x301A is written last; other
// boards get just the 0x301A write. Bit 2 of that word is set in mode 0 alone (0x1D94), and bit 12
// is clear in mode 1 alone (0x0D90). Modes outside 0 to 2 return 0 and touch nothing.
TEST(Ar0130Trigger, SnapshotModesAndSoftTrigger) {
  struct Row {
    int board, mode;
    std::vector<std::string> trace;
  };
  const Row rows[] = {
      {1, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 301A=1D94"}},
      {305, 1, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 1 50000", "REG 301A=0D90"}},
      {201, 2, {"TRIG-RD", "TRIG 264 0 1 1", "PULSE 2000 50000", "REG 301A=1D90"}},
      // board 100 is no trigger board of this sensor
      {100, 1, {"REG 301A=0D90"}},
      {0, 1, {"REG 301A=0D90"}},
      {303, 2, {"REG 301A=1D90"}},
      {201, 3, {}},
      {201, -1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("board " + std::to_string(r.board) + " mode " + std::to_string(r.mode));
    FakeImgInf dev;
    auto drv = Ready(dev, r.board);
    EXPECT_EQ(drv->SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(dev), r.trace);
  }
  FakeImgInf dev;
  auto drv = Ready(dev, 201);
  dev.Fail("SetTriggerCfg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SetSnapshotMode(1), CAMERA_STATUS_IO_ERROR);
  // The sensor keeps its old mode when the FPGA refuses the new one, so the two don't end up in
  // different modes.
  EXPECT_EQ(dev.Count("WriteSensorReg"), 0u);

  // Soft trigger: the FPGA's on trigger boards, a GPIO 67 pulse elsewhere.
  dev.ClearRecords();
  EXPECT_EQ(drv->SnapshotTrigger(), 0);
  EXPECT_EQ(Trace(dev), std::vector<std::string>{"SOFT"});
  FakeImgInf plain;
  auto other = Ready(plain, 100);
  EXPECT_EQ(other->SnapshotTrigger(), 0);
  EXPECT_EQ(Trace(plain), (std::vector<std::string>{"GPIO 67 1", "GPIO 67 0"}));
  plain.ClearRecords();
  plain.Fail("SetGpioVal", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(other->SnapshotTrigger(), CAMERA_STATUS_IO_ERROR);
  // When the rising edge fails the falling edge isn't tried, and the caller gets the error.
  EXPECT_EQ(plain.Count("SetGpioVal"), 1u);
}

// Enable repeats the input word from Init with 0x80 added: 0x2C becomes 0xAC in 12-bit and 0x0C
// becomes 0x8C in 8-bit. Disable uses 0x100 instead, giving 0x12C and 0x10C. It stops the sensor
// first, then the FPGA input, then the clock. Board 303 has its own words and no clock to switch
// off, and board 100 makes no FPGA call at all.
TEST(Ar0130Stream, EnableAndDisableByBoard) {
  struct Row {
    int board;
    unsigned media;
    std::vector<std::string> enable, disable;
  };
  const Row rows[] = {
      {1, kBayerGR12, {"IN 0xAC"}, {"REG 301A=0058", "IN 0x12C", "PLL-EN 0"}},
      {201, kBayerGR8, {"IN 0x8C"}, {"REG 301A=0058", "IN 0x10C", "PLL-EN 0"}},
      {303, kBayerGR8, {"IN 0x84"}, {"REG 301A=0058", "IN 0x0"}},
      {100, kBayerGR8, {}, {"REG 301A=0058"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.board);
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CAR0130C drv(SENSOR_AR0130, &dev);
    auto p = Param(Window(1280, 960, 1280, 960, 0, 0), r.media, 2);
    ASSERT_EQ(drv.Init(&p), 0);
    dev.ClearRecords();
    EXPECT_EQ(drv.Enable(), 0);
    EXPECT_EQ(Trace(dev), r.enable);
    dev.ClearRecords();
    EXPECT_EQ(drv.Disable(), 0);
    EXPECT_EQ(Trace(dev), r.disable);
    dev.ClearRecords();
    // Uninit repeats the sensor stop even after Disable, and leaves the FPGA input and clock
    // alone.
    EXPECT_EQ(drv.Uninit(), 0);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{"REG 301A=0058"});
  }
  // A stream that cannot be started is not reported as started.
  FakeImgInf dev;
  auto drv = Ready(dev, 201);
  dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->Enable(), CAMERA_STATUS_IO_ERROR);
}

// The identity is read from register 0x3000 and must be 0x2402; 0x2406 is the value the AR0134
// check accepts. The last row has the right identity but a failing read, so the read status must
// win over the value.
TEST(Ar0130Check, ChipIdentity) {
  struct Row {
    unsigned short id;
    int readFailure;
    int expected;
  };
  const Row rows[] = {{0x2402, 0, 0},
                      {0x2406, 0, CAMERA_STATUS_DEVICE_MISMATCH},
                      {0x0000, 0, CAMERA_STATUS_DEVICE_MISMATCH},
                      {0x2402, CAMERA_STATUS_IO_ERROR, CAMERA_STATUS_IO_ERROR}};
  for (const Row& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(100);
    dev.SetSensorRegValue(0x3000, r.id);
    if (r.readFailure) dev.Fail("ReadSensorReg", r.readFailure);
    EXPECT_EQ(CAR0130C::Check(SENSOR_AR0130, &dev), r.expected) << r.id;
    EXPECT_EQ(dev.Count("SetSensorI2CCfg"), 1u);  // after the reset
    // Verify runs after the count above, because it makes device calls of its own. It reduces the
    // status to a yes or no, so a mismatch and a failed read look the same to its caller.
    EXPECT_EQ(SensorInf::SensorVerify(SENSOR_AR0130, &dev), r.expected == 0);
  }
  FakeImgInf dev;
  dev.SetFpgaType(100);
  dev.Fail("SetGpioVal", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(CAR0130C::Check(SENSOR_AR0130, &dev), CAMERA_STATUS_IO_ERROR);
  // A failed reset ends the check before the identity is read.
  EXPECT_EQ(dev.Count("ReadSensorReg"), 0u);
}

TEST(Ar0130Report, IdentityLimitsAndCapability) {
  FakeImgInf dev;
  dev.SetFpgaType(0);
  std::unique_ptr<SensorInf> drv(SensorInf::SensorNew(SENSOR_AR0130, &dev));
  // Confirms that the factory picked this driver for the sensor type, since the pointer it returns
  // is just a SensorInf.
  ASSERT_NE(dynamic_cast<CAR0130C*>(drv.get()), nullptr);
  SensorType_Tag tag{};
  ASSERT_EQ(drv->GetSensorType(&tag), 0);
  EXPECT_STREQ(tag.acName, "AR0130");
  EXPECT_STREQ(tag.acSizeClass, "CMOS_1.2M");
  // The static form refuses a type that belongs to another driver.
  EXPECT_EQ(CAR0130C::GetSensorType(SENSOR_AR0134C, &tag), CAMERA_STATUS_NO_SENSOR);
  _tSensorCfg cfg{};
  ASSERT_EQ(drv->GetSensorCfg(&cfg), 0);
  EXPECT_EQ(cfg.sExpose.uAeTargetMin, 10u);
  EXPECT_EQ(cfg.sExpose.uAeTargetMax, 160u);
  EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 10000u);
  // This is a figure for the caller. The driver doesn't clamp to it: the exposure sweep below
  // expects up to 65535 lines.
  EXPECT_EQ(cfg.sExpose.uExpLinesMax, 7680u);
  EXPECT_EQ(cfg.sResolutionRange.iWidthMax, 1280);
  EXPECT_EQ(cfg.sResolutionRange.iHeightMax, 960);
  EXPECT_EQ(cfg.sResolutionRange.uModeMask0, 1u);
  SensorCapability cap;
  drv->GetCapability(cap);
  EXPECT_EQ(cap.uResolutionMask, 0x213Fu);
  EXPECT_EQ(cap.uDefaultResolution, 5u);
  EXPECT_EQ(cap.uDefGainR, 177u);
  EXPECT_EQ(cap.uDefGainB, 177u);
  EXPECT_EQ(cap.vecMediaTypes, std::vector<uint32_t>{kBayerGR8});
  // The board is changed on a living driver, and the formats follow, so the capability looks at
  // the board on each call. Board 0 offers 8-bit alone, which fits the scenario where its 12-bit
  // request falls back.
  dev.SetFpgaType(305);
  SensorCapability cap305;
  drv->GetCapability(cap305);
  EXPECT_EQ(cap305.vecMediaTypes, (std::vector<uint32_t>{kBayerGR8, kBayerGR12}));
  // Null pointers: -6 where the record is the result, skipped elsewhere.
  EXPECT_EQ(drv->GetSensorType(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv->GetImageInfo(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv->GetGain(nullptr), 0);
  EXPECT_EQ(drv->GetExposure(nullptr), 0);
  // Setting a black level succeeds without effect: 300 is accepted, yet 0 is read back.
  EXPECT_EQ(drv->SetBlackLevel(300), 0);
  int level = -1;
  drv->GetBlackLevel(&level);
  EXPECT_EQ(level, 0);
}

TEST(Ar0130Init, FailuresAreReturnedWhereTheSequenceStops) {
  // (call, index among calls of its kind, expected Init result)
  struct Row {
    const char* op;
    int skip;
    int expected;
  };
  // The indexes follow the order of the trace on board 100. SetGpioVal 1 is the edge that ends the
  // reset. WriteSensorReg 0 is the first start write and 3 the single 0x3032 write.
  // WriteSensorRegs 0 is the table, 1 the window, 2 the digital list, 3 the clock and 4 the
  // exposure. Adding a write to Init shifts them.
  const Row rows[] = {
      {"SetGpioDir", 0, CAMERA_STATUS_IO_ERROR},   {"SetGpioVal", 1, CAMERA_STATUS_IO_ERROR},
      {"SetSensorI2CCfg", 0, CAMERA_STATUS_IO_ERROR}, {"PLL_Setting", 0, CAMERA_STATUS_IO_ERROR},
      {"SetFpgaInputCfg", 0, CAMERA_STATUS_IO_ERROR}, {"SetTriggerCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorReg", 0, CAMERA_STATUS_IO_ERROR},  {"WriteSensorReg", 3, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 0, CAMERA_STATUS_IO_ERROR}, {"WriteSensorRegs", 3, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 4, CAMERA_STATUS_IO_ERROR},
      {"SetFpgaInputImgParam", 0, CAMERA_STATUS_IO_ERROR},
      {"SetFpgaOutPixelFormat", 0, CAMERA_STATUS_IO_ERROR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " #" + std::to_string(r.skip));
    FakeImgInf dev;
    dev.SetFpgaType(100);
    CAR0130C drv(SENSOR_AR0130, &dev);
    auto p = Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 2);
    // Lets the first r.skip calls of this kind pass and fails the next one once.
    dev.Fail(r.op, r.expected, r.skip, 1);
    EXPECT_EQ(drv.Init(&p), r.expected);
    // A count of skip + 1 means that no call of this kind followed the failed one.
    EXPECT_EQ(dev.Count(r.op), static_cast<size_t>(r.skip + 1));
  }
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CAR0130C drv(SENSOR_AR0130, &dev);
  EXPECT_EQ(drv.Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Two columns wider than the sensor's 1280, so the window check must refuse it.
  auto bad = Param(Window(1282, 960, 1282, 960, 0, 0), kBayerGR8, 2);
  EXPECT_EQ(drv.Init(&bad), CAMERA_STATUS_PARAMETER_INVALID);
  bad = Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 3);
  EXPECT_EQ(drv.Init(&bad), CAMERA_STATUS_PARAMETER_INVALID);  // the frame speed's -6
}

// ---- the exposure conversion of every AR driver ---------------------------

struct ArDriver {
  const char* name;
  SensorTypeE type;
  // Chooses the board's clock and padding, and with them the line time the sweep divides by.
  int board;
  InitCameraParam_Tag param;
};

// Does the work of Ready for any AR type, going through the factory so that the test depends on
// SensorInf alone. The request is copied because the description is const and Init takes a
// writable pointer.
std::unique_ptr<SensorInf> MakeReady(FakeImgInf& dev, const ArDriver& d) {
  dev.SetFpgaType(d.board);
  std::unique_ptr<SensorInf> drv(SensorInf::SensorNew(d.type, &dev));
  auto p = d.param;
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

// 0x3012 holds 16 bits, so a long exposure cut down to that size would come out short. With a line
// of about 29.79 us on the AR0130, 1000 us is 33.57 lines and becomes 34, while 10 us is 0.34 and
// is raised to 1. Ten seconds would need about 335664 lines and stays at 65535.
TEST(ArFamilyExposure, SweepNeverWrapsTheIntegrationRegister) {
  const ArDriver drivers[] = {
      {"AR0130", SENSOR_AR0130, 100, Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 2)},
      {"AR0134", SENSOR_AR0134C, 201, Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 1)},
      {"AR0144", SENSOR_AR0144, 201, Param(Window(1280, 800, 1280, 800, 0, 0), kBayerGR8, 2)},
      {"AR0234", SENSOR_AR0234C, 201,
       Param(Window(1920, 1200, 1920, 1200, 0, 0), kBayerGR8, 2)},
  };
  // Sorted upwards so that the line count can be compared with the one before; the value that is
  // not a number comes last because it has no place in that order.
  const double requests[] = {-5.0, 0.0, 0.4, 1.0, 10.0, 1000.0, 33333.3, 1e6, 1e7, 1e9,
                             1e12, 1e300, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  for (const ArDriver& d : drivers) {
    SCOPED_TRACE(d.name);
    FakeImgInf dev;
    auto drv = MakeReady(dev, d);
    unsigned lineNs = 0;
    drv->GetExpParam(&lineNs);
    double lineUs = 0;
    drv->GetExposureLineTime(&lineUs);
    // The sweep divides by the line time, so going on with zero would make the later checks
    // meaningless.
    ASSERT_GT(lineUs, 0.0);
    unsigned previous = 0;
    for (double us : requests) {
      SCOPED_TRACE(us);
      dev.ClearRecords();
      ASSERT_EQ(drv->SetExposure(us), 0);
      const auto writes = dev.SensorWrites();
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].first, 0x3012);
      const unsigned lines = writes[0].second;
      // Whole lines nearest to the request, at least one, at most 0xFFFF.
      const double exact = std::isnan(us) ? 0 : us / lineUs;
      // The clamp is done in double and the conversion to an integer comes afterwards, since
      // converting infinity or 1e300 straight to unsigned is undefined in C++.
      const double want = std::max(1.0, std::min(65535.0, std::floor(exact + 0.5)));
      EXPECT_EQ(lines, static_cast<unsigned>(want));
      // NaN is expected to give one line, which comes after 65535 and would break the rising
      // order.
      if (!std::isnan(us)) {
        EXPECT_GE(lines, previous);
        previous = lines;
      }
      double reported = 0;
      drv->GetExposure(&reported);
      // The driver reports the time it really set, a whole number of lines, and not the request.
      // The tolerance grows with the value so that long exposures aren't held to an absolute
      // error.
      EXPECT_NEAR(reported, lines * lineUs, 1e-6 * lines * lineUs);
    }
    // Lines asked directly saturate the same way.
    dev.ClearRecords();
    ASSERT_EQ(drv->SetExposureLines(70000), 0);
    // Keeping just the low 16 bits of 70000 would give 4464 lines.
    EXPECT_EQ(dev.SensorWrites().back().second, 0xFFFF);
    ASSERT_EQ(drv->SetExposureLines(0), 0);
    // Zero lines are passed on as they are here; the minimum of one line applies to SetExposure
    // alone.
    EXPECT_EQ(dev.SensorWrites().back().second, 0);
    dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(drv->SetExposure(500.0), CAMERA_STATUS_IO_ERROR);
  }
}

}  // namespace
