// TEST_LABELS: unit
// AR0234 driver against the recording fake hardware: bring-up on its four
// boards, the clock lists and pixel clocks, skip and binning words, the joined
// board's sensor selection, gain, trigger and stream words, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/AR0234.h"
#include "tavo_camera_status.h"

namespace {

using sensor_trace::Cat;
using sensor_trace::ListOf;
using sensor_trace::Param;
using sensor_trace::Trace;
using sensor_trace::Window;
using tavo_test::FakeImgInf;
using Pairs = std::vector<std::pair<int, int>>;

// The colour sensor tests use the Bayer words and the mono ones use kMono8. On the joined board a
// 12-bit request still ends up as the 8-bit format.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// The first register list of Init, the same on the boards in the scenario table. The repeated 31E0
// entry is part of the sequence and must stay, because the text is compared whole.
const std::string kStart =
    "REGS 301A=00D9 P100 3F4C=121F 3F4E=121F 3F50=0B81 31E0=0003 31E0=0003 31AC=0A0A";
// The last three register lists of Init. The middle one is shortened to its first pair and a
// count, so its contents are checked separately against kAnalog.
const std::vector<std::string> kTail = {"REGS 3044=0410 3094=03D4 3096=0480 30BA=7602 30FE=002A",
                                        "REGS 31DE=0410 .. x32", "REGS 3060=000D"};
// The window for 1920x1200 at offset 0. The ends are inclusive from a start of 8: 8 + 1920 - 1 =
// 1927 = 0x0787. The frame length 300A is 1200 + 22 = 1222 = 0x04C6. 300C holds 612, a quarter of
// the 2448 used in the line time formulas.
const std::string kFullWindow1222 =
    "REGS 3002=0008 3004=0008 3006=04B7 3008=0787 3064=1802 30A2=0001 30A6=0001 300A=04C6 "
    "300C=0264 3012=02DC";

// Register 3030 is the multiplier M. The expected pixel clocks fit 27 MHz x M / 302E / (302C x
// 302A), so this list gives 27 x 138 / 9 / 10 = 41.4 MHz.
const Pairs kClock201 = {{0x31AE, 0x0204}, {0x3030, 0x008A}, {0x302E, 9},      {0x302C, 2},
                         {0x302A, 5},      {0x3038, 2},      {0x3036, 0x000A}, {0x31B0, 0x0069},
                         {0x31B2, 0x004E}, {0x31B4, 0x4207}, {0x31B6, 0x21D2}, {0x31B8, 0x704A},
                         {0x31BA, 0x0289}, {0x31BC, 0x8B87}, {0x31D0, 0}};
// Used when several sensors are joined. By the same sum, 27 x 100 / 6 / 20 = 22.5 MHz.
const Pairs kClockJoined = {{0x31AE, 0x0204}, {0x3030, 0x0064}, {0x302E, 6},      {0x302C, 4},
                            {0x302A, 5},      {0x3038, 4},      {0x3036, 0x000A}, {0x31B0, 0x002F},
                            {0x31B2, 0x002C}, {0x31B4, 0x1144}, {0x31B6, 0x00C7}, {0x31B8, 0x3047},
                            {0x31BA, 0x0103}, {0x31BC, 0x8583}, {0x31D0, 0}};
// Order and repeats matter, so don't sort this or remove duplicates: 3ECC is written as 6E42 and
// then 0E42, 3ED2 first gets FA86 and later AA86, and 3EE8 gets the same value three times.
const Pairs kAnalog = {
    {0x31DE, 0x0410}, {0x3ED6, 0x1435}, {0x3ED8, 0x9865}, {0x3EDA, 0x7698}, {0x3EDC, 0x99FF},
    {0x3EE2, 0xBB88}, {0x3EE4, 0x8836}, {0x3EF0, 0x1CF0}, {0x3EF2, 0x0000}, {0x3EF8, 0x6166},
    {0x3EFA, 0x3333}, {0x3EFC, 0x6634}, {0x3276, 0x05DC}, {0x3F00, 0x9D05}, {0x3ED2, 0xFA86},
    {0x3EEE, 0xA4FE}, {0x30BA, 0x7602}, {0x3180, 0xC24F}, {0x3ECC, 0x6E42}, {0x3ECC, 0x0E42},
    {0x3EEC, 0x0C0C}, {0x3EE8, 0xAAE4}, {0x3EE6, 0x3363}, {0x3EE6, 0x3363}, {0x3EE8, 0xAAE4},
    {0x3EE8, 0xAAE4}, {0x3102, 0x5000}, {0x3060, 0x000D}, {0x3ED0, 0xFF44}, {0x3ED2, 0xAA86},
    {0x3ED4, 0x031F}, {0x3EEE, 0xA4AA}};

// One Init run with what it should send and report. An empty clockList skips the separate clock
// check, which board 305 doesn't need because its trace already spells out the clock registers.
struct Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  double lineTimeNs;
  uint32_t imageWidth, imageBytes;
  Pairs clockList;  // the second list Init sends
};

// The start exposure is 10 ms rounded to the nearest line: 676.5 lines is just under the half and
// gives 676 (0x02A4), 372.6 gives 373 (0x0175), and 367.6 on board 106 gives 368 (0x0170). On
// board 106 the selection 0x13 keeps just its low four bits, so FPGA register 40 gets 0x3 and two
// 1920 images make a 3840 wide one.
std::vector<Scenario> Scenarios() {
  return {
      {"board 201, colour 8-bit, 1920x1200, speed 2", 201, SENSOR_AR0234C,
       Param(Window(1920, 1200, 1920, 1200, 0, 0), kBayerGR8, 2),
       Cat({{"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0x20 0x22",
             "PLL 18 1 1 1 24 12 4 27", "IN 0x45", "TRIG 0 0 1 0", kStart, "REG 30B0=0028",
             "REGS 31AE=0204 .. x15", kFullWindow1222, "REG 3786=0006"},
            kTail,
            // 10 ms: 676 lines of 14782.6 ns; unity gain code 128
            {"IMG 0 0 1920 1200 1920 1200 8", "MEM 0 132120576 3145728 0", "FMT 0x01080008",
             "REG 3012=02A4", "REG 305E=0080"}}),
       2448 * (1e9 / 41.4e6) * 0.25, 1920, 1920 * 1200, kClock201},
      {"board 305, mono 8-bit, 1280x720, speed 1", 305, SENSOR_AR0234M,
       Param(Window(1280, 720, 1280, 720, 0, 0), kMono8, 1),
       Cat({{"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 71 0", "GPIO 71 0", "GPIO 23 1",
             "GPIO 71 1", "GPIO-DIR 65 0", "GPIO 65 0", "I2C 0x20 0x22",
             "PLL 12 1 11 7 23 23 23 23", "IN 0xD", "TRIG 0 0 1 0", kStart, "REG 30B0=00A8",
             "REGS 3088=81C6 3086=3D02 3028=0000",
             // M = 72960 / 1280 = 57
             "REGS 3030=0039 302E=0003 302C=0001 302A=0005 3038=0001 3036=000A 30B0=0028 "
             "31AE=0200 31D0=0000",
             // frame (720 + 22) x 2
             "REGS 3002=0008 3004=0008 3006=02D7 3008=0507 3064=1802 30A2=0001 30A6=0001 "
             "300A=05CC 300C=0264 3012=02DC"},
            kTail,
            // no quarter line on this board: 373 lines of 26842.1 ns
            {"IMG 0 0 1280 720 1280 720 8", "MEM 0 134217728 1048576 0", "FMT 0x01080000",
             "REG 3012=0175", "REG 305E=0080"}}),
       2448 * 1e9 / 91.2e6, 1280, 1280 * 720, {}},
      {"board 106 joins sensors 1 and 2 (0x13), 1920x1200, speed 2", 106, SENSOR_AR0234C,
       Param(Window(1920, 1200, 1920, 1200, 0, 0), kBayerGR12, 2, 0, 0x13),
       Cat({{"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 0x20 0x22",
             // only the 8-bit format on this board
             "PLL 27 1 1 1 8 26 13 6", "IN 0x45", "TRIG 0 0 1 0", "FPGA 40=0x3", kStart,
             "REG 30B0=0028", "REGS 31AE=0204 .. x15", kFullWindow1222, "REG 3786=0006"},
            kTail,
            {"IMG 0 0 3840 1200 1920 1200 8", "MEM 0 131072000 5242880 0", "FMT 0x01080008",
             "REG 3012=0170", "REG 305E=0080"}}),
       2448 * (1e9 / 22.5e6) * 0.25, 3840, 3840 * 1200, kClockJoined},
  };
}

TEST(Ar0234Init, ScenarioTable) {
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Board 201 reads register 15 and writes it back with bit 16 cleared and then set, so its
    // expected trace depends on this seed.
    dev.SetFpgaRegValue(15, 0x12345);
    CAR0234 drv(s.type, &dev);
    // Leaves out what the constructor recorded, so the trace and the list indexes count from the
    // start of Init.
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineTimeNs, 1e-6);
    if (!s.clockList.empty()) {
      // Index 1 is the second list, right after kStart. The trace shows only its first pair and
      // length, so the values are compared here.
      EXPECT_EQ(ListOf(dev, 1), s.clockList);
    }
    // The analog list is pinned whole wherever it falls.
    const auto lists = dev.Calls("WriteSensorRegs");
    // Finds the analog list by length, since each pair takes two arguments, 64 in all. Its index
    // isn't fixed: board 305 sends an extra list before its clock registers, which moves the
    // analog list from index 4 to 5.
    size_t analog = 0;
    while (analog < lists.size() && lists[analog].args.size() != 2 * kAnalog.size()) ++analog;
    EXPECT_EQ(ListOf(dev, analog), kAnalog);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    EXPECT_EQ(info.uWidth, s.imageWidth);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uAnalogGain, 1000u);
  }
  EXPECT_NEAR(2448 * (1e9 / 41.4e6) * 0.25, 14782.6, 0.1);  // the worked example
}

// The low four bits of uParam108 select sensors and Init writes the accepted mask back. 0x30 has
// none of them, so it becomes 0 and is refused before any FPGA register is written. 0x1F becomes
// 0xF, all four sensors.
TEST(Ar0234Init, JoinedBoardSelection) {
  FakeImgInf dev;
  dev.SetFpgaType(106);
  CAR0234 drv(SENSOR_AR0234M, &dev);
  auto p = Param(Window(1920, 1200, 1920, 1200, 0, 0), kMono8, 2, 0, 0x30);
  EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(p.uParam108, 0u);
  EXPECT_EQ(dev.Count("WriteFpgaReg"), 0u);
  p.uParam108 = 0x1F;
  ASSERT_EQ(drv.Init(&p), 0);
  EXPECT_EQ(p.uParam108, 0xFu);
  EXPECT_EQ(drv.SensorCount(), 4);
  // One sensor on the joined board takes the single-sensor clock (M 232).
  p.uParam108 = 0x4;
  dev.ClearRecords();
  ASSERT_EQ(drv.Init(&p), 0);
  EXPECT_EQ(drv.SensorCount(), 1);
  EXPECT_EQ(drv.PixelClock(), 69600000u);
  // The single-sensor list differs from the board 201 list in M alone, the second entry: 27 x 232
  // / 9 / 10 = 69.6 MHz.
  Pairs single = kClock201;
  single[1].second = 0x00E8;
  EXPECT_EQ(ListOf(dev, 1), single);
}

// Speed is set through the frame length, not the clock: the base length, 1200 + 22 = 1222, is
// doubled at speed 1 and doubled again at speed 0, giving 2444 and 4888.
TEST(Ar0234FrameSpeed, FrameLengthAndClocks) {
  struct Row {
    int board, speed;
    unsigned media;
    int fovWidth;
    uint32_t frameLength, pixelClock;
  };
  // On board 305 the clock follows the window width. M is 72960 / width, cut to a whole number,
  // and each unit adds 1.6 MHz in 8-bit mode: 1920 gives 38 and 60.8 MHz, 1600 gives 45 and 72
  // MHz. Width 640 would give 114, but the clock stays at the 91.2 MHz of M 57. The 12-bit row
  // runs slower.
  const Row rows[] = {
      {201, 0, kBayerGR8, 1920, 4888, 41400000}, {201, 1, kBayerGR12, 1920, 2444, 41400000},
      {201, 2, kBayerGR8, 1920, 1222, 41400000}, {100, 2, kBayerGR8, 1920, 1222, 69600000},
      {305, 2, kBayerGR8, 1920, 1222, 60800000}, {305, 2, kBayerGR8, 1600, 1222, 72000000},
      {305, 2, kBayerGR8, 640, 1222, 91200000},  {305, 0, kBayerGR12, 1920, 4888, 28800000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("board " + std::to_string(r.board) + " speed " + std::to_string(r.speed) +
                 " area " + std::to_string(r.fovWidth));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CAR0234 drv(SENSOR_AR0234C, &dev);
    auto p = Param(Window(r.fovWidth, 1200, r.fovWidth, 1200, 0, 0), r.media, r.speed);
    ASSERT_EQ(drv.Init(&p), 0);
    EXPECT_EQ(drv.FrameLength(), r.frameLength);
    // Checks the register as well as the getter, so the sensor and the driver's own idea of the
    // frame length can't drift apart.
    EXPECT_EQ(dev.SensorReg(0x300A), r.frameLength);
    EXPECT_EQ(drv.PixelClock(), r.pixelClock);
    // A second call does not lengthen the frame again.
    ASSERT_EQ(drv.SetFrameSpeed(r.speed), 0);
    EXPECT_EQ(drv.FrameLength(), r.frameLength);
  }
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CAR0234 drv(SENSOR_AR0234C, &dev);
  auto p = Param(Window(1920, 1200, 1920, 1200, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  dev.ClearRecords();
  // A bad speed is refused after the clock list.
  EXPECT_EQ(drv.SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
  // The one list sent is the clock list. No new frame length follows, and the driver keeps the old
  // one.
  EXPECT_EQ(dev.Count("WriteSensorRegs"), 1u);
  EXPECT_EQ(drv.FrameLength(), 1222u);
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.SetFrameSpeed(0), CAMERA_STATUS_IO_ERROR);
  // The clock list is the first write, so its failure ends the call before the frame length can
  // grow to the 4888 of speed 0.
  EXPECT_EQ(drv.FrameLength(), 1222u);
}

// Each of the three mode words sends its own list, in the order read, bin, bin sum. Word 1 gives
// 0003 in 30A2 and 30A6, word 3 gives 0007, and 2 and 4 send nothing. The lists write the same
// registers, so the last one wins: for {3, 1, 0} the sensor ends with 3040=3000 and 0003.
TEST(Ar0234Modes, SkipAndBinningWords) {
  struct Row {
    unsigned read, bin, binSum;
    std::vector<std::string> lists;
  };
  const Row rows[] = {
      {0, 1, 0, {"REGS 3040=3000 30A2=0003 30A6=0003"}},
      {1, 0, 0, {"REGS 3040=0000 30A2=0003 30A6=0003"}},
      {3, 1, 0, {"REGS 3040=0000 30A2=0007 30A6=0007", "REGS 3040=3000 30A2=0003 30A6=0003"}},
      {0, 3, 1,
       {"REGS 3040=3000 30A2=0007 30A6=0007", "REGS 3040=3020 30A2=0003 30A6=0003"}},
      {0, 0, 3, {"REGS 3040=3020 30A2=0007 30A6=0007"}},
      {2, 2, 4, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.read) + " " + std::to_string(r.bin) + " " +
                 std::to_string(r.binSum));
    FakeImgInf dev;
    dev.SetFpgaType(201);
    CAR0234 drv(SENSOR_AR0234M, &dev);
    auto w = Window(960, 600, 1920, 1200, 0, 0, r.read);
    w.uBinMode = r.bin;
    w.uBinSumMode = r.binSum;
    auto p = Param(w, kMono8, 2);
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&p), 0);
    const auto trace = Trace(dev);
    // The mode lists fall between the window list and the 3786 write, so those two entries mark
    // the span to compare. rfind with position 0 matches only at the start of the string.
    auto from = std::find_if(trace.begin(), trace.end(),
                             [](const std::string& s) { return s.rfind("REGS 3002=", 0) == 0; });
    auto to = std::find(trace.begin(), trace.end(), "REG 3786=0006");
    // This has to be an ASSERT: if an entry wasn't found, from + 1 below would step past the end
    // of the vector.
    ASSERT_TRUE(from != trace.end() && to != trace.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, to), r.lists);
    _tSdkImageResolution res{};
    // A marker value, to show that GetImageResolution leaves this field as the caller set it.
    res.uBinSumMode = 77;
    drv.GetImageResolution(&res);
    EXPECT_EQ(res.uBinMode, r.bin);
    EXPECT_EQ(res.uReadMode, 0u);  // the row mode, always 0 here
    EXPECT_EQ(res.uBinSumMode, 77u);
    EXPECT_EQ(res.iWidthFOV, 1920);
  }
}

// The code is request x 128 / 1000 cut to a whole number, so 1001 still gives 128. It stops at
// 2048, a gain of 16. The largest unsigned request must land there too, so the product must not
// wrap in 32 bits. Unlike on the AR0144 there is no lower limit: 0 gives code 0.
TEST(Ar0234Gain, CodeInUnitsOf1Over128) {
  struct Row {
    unsigned request, code, reported;
  };
  const Row rows[] = {{1000, 128, 1000},    {1500, 192, 1500},   {1001, 128, 1000},
                      {16000, 2048, 16000}, {20000, 2048, 16000}, {0xFFFFFFFFu, 2048, 16000},
                      {0, 0, 0}};
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CAR0234 drv(SENSOR_AR0234C, &dev);
  for (const Row& r : rows) {
    dev.ClearRecords();
    ASSERT_EQ(drv.SetGain(r.request), 0);
    EXPECT_EQ(dev.SensorWrites(), (std::vector<FakeImgInf::RegPair>{
                                      {0x305E, static_cast<unsigned short>(r.code)}}))
        << r.request;
    // Starts at 1 so that the 0 expected in the last row must come from GetGain.
    unsigned gain = 1;
    drv.GetGain(&gain);
    EXPECT_EQ(gain, r.reported) << r.request;
  }
}

TEST(Ar0234Boards, TriggerStreamAndRefusals) {
  struct Row {
    int board;
    int mode;
    std::vector<std::string> trigger, enable, disable;
  };
  // Within a board, the trigger modes differ from mode 0 in 301A by clearing bit 2 and setting bit
  // 8: 205C becomes 2158, and 30DC becomes 31D8. Board 305 sets 0x1080 on top of that. Disable
  // writes 2058 on the three boards here, but only boards 100 and 201 then turn the PLL off.
  const Row rows[] = {
      {100, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 301A=205C"}, {"IN 0xC5"},
       {"REG 301A=2058", "IN 0x145", "PLL-EN 0"}},
      {201, 1, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 2000 50000", "REG 301A=2158"}, {"IN 0xC5"},
       {"REG 301A=2058", "IN 0x145", "PLL-EN 0"}},
      {305, 2, {"TRIG-RD", "TRIG 264 0 1 1", "PULSE 2000 50000", "REG 301A=31D8"}, {"IN 0x8D"},
       {"REG 301A=2058", "IN 0x4D"}},
      {305, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 301A=30DC"}, {"IN 0x8D"},
       {"REG 301A=2058", "IN 0x4D"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("board " + std::to_string(r.board) + " mode " + std::to_string(r.mode));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    CAR0234 drv(SENSOR_AR0234C, &dev);
    auto p = Param(Window(1920, 1200, 1920, 1200, 0, 0), kBayerGR8, 2);
    ASSERT_EQ(drv.Init(&p), 0);
    dev.ClearRecords();
    EXPECT_EQ(drv.SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(dev), r.trigger);
    dev.ClearRecords();
    EXPECT_EQ(drv.Enable(), 0);
    EXPECT_EQ(Trace(dev), r.enable);
    dev.ClearRecords();
    EXPECT_EQ(drv.Disable(), 0);
    EXPECT_EQ(Trace(dev), r.disable);
    dev.ClearRecords();
    // The failure is set after the stream checks, so it affects the soft trigger alone, whose
    // status has to reach the caller.
    dev.Fail("SetSoftTrigger", CAMERA_STATUS_COMM_ERROR);
    EXPECT_EQ(drv.SnapshotTrigger(), CAMERA_STATUS_COMM_ERROR);
  }
  for (int board : {0, 1, 102, 200, 203, 300}) {
    SCOPED_TRACE(board);
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CAR0234 drv(SENSOR_AR0234M, &dev);
    auto p = Param(Window(1920, 1200, 1920, 1200, 0, 0), kMono8, 2);
    dev.ClearRecords();
    // Reset, Init and Check refuse these boards, while the trigger and stream calls return 0. None
    // of them may touch the hardware, so the trace is empty at the end, without even the I2C
    // setup.
    EXPECT_EQ(drv.Reset(), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(CAR0234::Check(SENSOR_AR0234M, &dev), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(drv.SetSnapshotMode(1), 0);
    EXPECT_EQ(drv.SnapshotTrigger(), 0);
    EXPECT_EQ(drv.Enable(), 0);
    EXPECT_TRUE(Trace(dev).empty());
  }
}

TEST(Ar0234Check, ChipIdentityAndJoinedBoard) {
  struct Row {
    int board;
    unsigned short id;
    int expected;
    size_t reads;
  };
  // The joined board is accepted without reading the chip: its identity is left at 0 and the
  // expected number of reads is 0.
  const Row rows[] = {{201, 0x0A56, 0, 1},
                      {100, 0x2406, CAMERA_STATUS_DEVICE_MISMATCH, 1},
                      {106, 0x0000, 0, 0}};
  for (const Row& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    dev.SetSensorRegValue(0x3000, r.id);
    EXPECT_EQ(CAR0234::Check(SENSOR_AR0234C, &dev), r.expected) << r.board;
    EXPECT_EQ(dev.Count("ReadSensorReg"), r.reads);
  }
  FakeImgInf dev;
  dev.SetFpgaType(106);
  CAR0234 drv(SENSOR_AR0234M, &dev);
  SensorCapability cap;
  drv.GetCapability(cap);
  // Bits 21 and 33 are set. Bit 33 needs the 64-bit literal and would be lost in a 32-bit mask.
  EXPECT_EQ(cap.uResolutionMask, 0x0000000200200000ull);
  EXPECT_EQ(cap.vecMediaTypes, std::vector<uint32_t>{kMono8});
  // The same fake now reports board 201, where the colour sensor offers both 8-bit and 12-bit
  // formats.
  dev.SetFpgaType(201);
  CAR0234 colour(SENSOR_AR0234C, &dev);
  SensorCapability c;
  colour.GetCapability(c);
  EXPECT_EQ(c.vecMediaTypes, (std::vector<uint32_t>{kBayerGR8, kBayerGR12}));
  EXPECT_EQ(c.uDefGainR, 161u);
  EXPECT_EQ(c.uDefGainB, 193u);
  _tSensorCfg cfg{};
  drv.GetSensorCfg(&cfg);
  EXPECT_EQ(cfg.sResolutionRange.uBinSumModeMask, 5u);
  EXPECT_EQ(cfg.sResolutionRange.uModeMask2, 5u);
  colour.GetSensorCfg(&cfg);
  // cfg still holds the mono sensor's 5 from the call above, so this 0 shows that the field is
  // overwritten, not merely left alone.
  EXPECT_EQ(cfg.sResolutionRange.uBinSumModeMask, 0u);
  EXPECT_EQ(cfg.sExpose.uExpLinesMax, 9600u);
  SensorType_Tag tag{};
  colour.GetSensorType(&tag);
  EXPECT_STREQ(tag.acName, "AR0234C");
  EXPECT_STREQ(tag.acSizeClass, "CMOS_2M10B");
  (void)kMono12;
}

// Fails one call at a time to separate the steps that end Init from those it tolerates.
// SetFrameSpeed returns an error when called directly, yet Init carries on after the same failure.
TEST(Ar0234Init, WhichFailuresEndInit) {
  struct Row {
    const char* op;
    int skip;
    int expected;
  };
  // skip counts earlier calls of the same operation on board 201. For WriteSensorRegs that is
  // kStart, clock, window and then the three kTail lists. For WriteSensorReg it is 30B0, 3786 and
  // then the start exposure.
  const Row rows[] = {
      {"WriteFpgaReg", 0, CAMERA_STATUS_IO_ERROR},    {"SetSensorI2CCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"PLL_Setting", 0, CAMERA_STATUS_IO_ERROR},     {"SetFpgaInputCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"SetTriggerCfg", 0, CAMERA_STATUS_IO_ERROR},   {"WriteSensorRegs", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorReg", 0, CAMERA_STATUS_IO_ERROR},  // 0x30B0
      {"WriteSensorRegs", 1, 0},                      // the frame speed: not looked at
      {"WriteSensorRegs", 2, CAMERA_STATUS_IO_ERROR}, {"WriteSensorReg", 1, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 3, CAMERA_STATUS_IO_ERROR}, {"WriteSensorRegs", 4, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 5, CAMERA_STATUS_IO_ERROR},
      {"SetFpgaInputImgParam", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorReg", 2, 0},  // the start exposure: not looked at
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " #" + std::to_string(r.skip));
    FakeImgInf dev;
    dev.SetFpgaType(201);
    CAR0234 drv(SENSOR_AR0234C, &dev);
    auto p = Param(Window(1920, 1200, 1920, 1200, 0, 0), kBayerGR8, 2);
    // The last argument limits the failure to a single call, so the tolerated rows can go on to a
    // successful finish.
    dev.Fail(r.op, CAMERA_STATUS_IO_ERROR, r.skip, 1);
    EXPECT_EQ(drv.Init(&p), r.expected);
    if (r.expected != 0) {
      // The failing call has to be the last of its kind, which shows that Init stopped there.
      EXPECT_EQ(dev.Count(r.op), static_cast<size_t>(r.skip + 1));
    }
  }
}

}  // namespace
