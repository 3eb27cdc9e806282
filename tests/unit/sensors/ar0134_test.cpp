// TEST_LABELS: unit
// AR0134 driver against the recording fake hardware: bring-up by board, the
// sequencer and column-correction tables, frame speeds, the 0x30B0 copy that
// gain and trigger changes share, chip check and fault paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/AR0134.h"
#include "tavo_camera_status.h"

namespace {

using sensor_trace::Cat;
using sensor_trace::Param;
using sensor_trace::Trace;
using sensor_trace::Window;
using tavo_test::FakeImgInf;

// The tests bring a CAR0134 up on a fake board and compare the recorded calls, line by line, with
// what that board and sensor type should get. Much of the checking turns on register 0x30B0, which
// gain, trigger mode and frame speed all write, so the driver keeps a copy and changes just its
// own bits in it. The copy may move only when a write is accepted, which the fault cases check.
// Init forwards some failures and passes over others, and one table lists which.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// Init sends these two lists one after the other, so they are WriteSensorRegs calls 0 and 1 in the
// failure table. A failure of the first ends Init; a failure of the second does not.
const std::vector<std::string> kStart = {
    "REGS 301A=0001 P10 301A=00D8 3032=0020 3064=1802 3028=0000",
    "REGS 3088=8000 3086=3227 3086=0101 3086=0F25 3086=2A27 3086=083F 3086=2C00"};
const std::string kFullWindow =
    "REGS 3058=0020 305A=0020 300C=0596 300A=03D6 3004=0000 3002=0002 3008=04FF 3006=03C1 "
    "30A2=0001 30A6=0001 3040=0000";
const std::string kDigital = "REGS 3032=0020 3064=1802 3028=0000 3046=0100";
// 100 lines of exposure and a fine gain of 0x20, which stands for a factor of 1.
const std::string kStartExposure = "REGS 3012=0064 305E=0020";

// The frame speed list carries 0x30B0 as well, so it has to send the driver's current copy or it
// would wipe the gain and trigger bits. 0x80 is that copy at a gain of 1000 with the trigger bit
// clear.
std::string ClockList(int divider, int pre, int mul, int reg30b0 = 0x80) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "REGS 301A=00D8 31D0=0001 302C=%04X 302A=0008 302E=%04X 3030=%04X 30B0=%04X "
                "301A=00D8",
                divider, pre, mul, reg30b0);
  return buf;
}

struct Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  // Pixel clock in Hz and line length in clocks; their ratio is the line time. Board 9 at speed 2
  // has 1680 clocks at 48 MHz, which makes 35 us.
  uint32_t pixelClock, lineLength;
};

// Here the FPGA image parameters go out before the digital and clock lists. The offsets 101 and 51
// drop to 100 and 50, which gives column 100 (0x0064) and row 52 (0x0034), ending at 739 (0x02E3)
// and 531 (0x0213). In the MEM line a 12-bit full frame of 2457600 bytes rounds up to 3 MiB, and
// 132120576 is 42 times that, the largest multiple that fits in 128 MiB; the smaller frames divide
// 128 MiB evenly.
std::vector<Scenario> Scenarios() {
  return {
      {"board 100, mono 12-bit, 1280x960, speed 0", 100, SENSOR_AR0134M,
       Param(Window(1280, 960, 1280, 960, 0, 0), kMono12, 0),
       Cat({{"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 0x20 0x22",
             "PLL 24 1 2 2 13 13 13 8", "IN 0x2C", "TRIG 0 0 1 0"},
            kStart,
            {kFullWindow, "IMG 0 0 1280 960 1280 960 16", "MEM 0 132120576 3145728 0",
             "FMT 0x01100005", kDigital, ClockList(4, 8, 99), kStartExposure}}),
       18562500, 1430},
      {"board 300, colour 8-bit, 1280x960, speed 1", 300, SENSOR_AR0134C,
       Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 1),
       Cat({{"GPIO-DIR 23 0", "GPIO 23 0", "GPIO-DIR 71 0", "GPIO 71 0", "GPIO 23 1",
             "GPIO 71 1", "GPIO-DIR 65 0", "GPIO 65 0", "I2C 0x20 0x22",
             "PLL 12 1 11 8 11 23 23 23", "IN 0xC", "TRIG 0 0 1 0"},
            kStart,
            {kFullWindow, "IMG 0 0 1280 960 1280 960 8", "MEM 0 134217728 2097152 0",
             "FMT 0x01080008", kDigital, ClockList(2, 4, 36), kStartExposure}}),
       27000000, 1430},
      {"board 9 (no reset pulse, no FPGA trigger), mono, speed 2", 9, SENSOR_AR0134M,
       Param(Window(1280, 960, 1280, 960, 0, 0), kMono8, 2),
       Cat({{"I2C 0x20 0x22", "GPIO-DIR 67 0", "GPIO 67 0"},
            kStart,
            // construction padding 400: line 1680
            {"REGS 3058=0020 305A=0020 300C=0690 300A=03D6 3004=0000 3002=0002 3008=04FF "
             "3006=03C1 30A2=0001 30A6=0001 3040=0000",
             "IMG 0 0 1280 960 1280 960 8", "MEM 0 134217728 2097152 0", "FMT 0x01080000",
             kDigital, ClockList(1, 4, 32), kStartExposure}}),
       48000000, 1680},
      {"board 201 (GigE), colour 12-bit, 640x480 at (101, 51), speed 2", 201, SENSOR_AR0134C,
       Param(Window(640, 480, 640, 480, 101, 51), kBayerGR12, 2),
       Cat({{"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0x20 0x22",
             "PLL 24 1 3 3 18 16 36 36", "IN 0x2C", "TRIG 0 0 1 0"},
            kStart,
            // offsets 100, 50: column 100, row 52; frame 480 + 12 + 10
            {"REGS 3058=0020 305A=0020 300C=0596 300A=01F6 3004=0064 3002=0034 3008=02E3 "
             "3006=0213 30A2=0001 30A6=0001 3040=0000",
             "IMG 0 0 640 480 640 480 16", "MEM 0 134217728 1048576 0", "FMT 0x01100010",
             kDigital, ClockList(1, 8, 99), kStartExposure}}),
       74250000, 1430},
  };
}

TEST(Ar0134Init, ScenarioTable) {
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Needed by the GigE board, whose reset clears bit 16 of this register and sets it again while
    // keeping the rest.
    dev.SetFpgaRegValue(15, 0x12345);
    CAR0134 drv(s.type, &dev);
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv.PixelClock(), s.pixelClock);
    EXPECT_EQ(drv.LineLength(), s.lineLength);
    EXPECT_NEAR(drv.LineTimeNs(), s.lineLength * 1e9 / s.pixelClock, 1e-6);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    // Either 12-bit format takes two bytes a pixel, so the byte count doubles while the reported
    // width stays in pixels.
    const bool deep = s.param.uMediaType == kMono12 || s.param.uMediaType == kBayerGR12;
    EXPECT_EQ(info.uWidth, static_cast<uint32_t>(s.param.sResolution.iWidth));
    EXPECT_EQ(info.uBytes, info.uWidth * info.uHeight * (deep ? 2u : 1u));
    EXPECT_NEAR(info.dExposureTime, 100 * drv.LineTimeNs() / 1000, 1e-6);
    EXPECT_EQ(info.uAnalogGain, 1000u);
  }
}

// Calls the two table senders directly, without Init, so list 0 is the sequencer and list 1 the
// correction. The correction list clears bit 15 of 0x30D4 (0x6007) and later sets it again
// (0xE007). Around each of those writes 0x301A goes to 0x00D8 first and to 0x00DC afterwards, so
// the order of the pairs is part of what is checked.
TEST(Ar0134Tables, SequencerAndColumnCorrectionAreSentWhole) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CAR0134 drv(SENSOR_AR0134C, &dev);
  drv.AR0134_optimized();
  drv.ColCorrectRetrigger();
  const std::vector<std::pair<int, int>> sequencer = {
      {0x3088, 0x8000}, {0x3086, 0x3227}, {0x3086, 0x0101}, {0x3086, 0x0F25},
      {0x3086, 0x2A27}, {0x3086, 0x083F}, {0x3086, 0x2C00}};
  const std::vector<std::pair<int, int>> correction = {
      {0x301A, 0x00D8}, {0x30D4, 0x6007}, {0xFFFF, 20}, {0x301A, 0x00DC}, {0xFFFF, 20},
      {0x301A, 0x00D8}, {0x30D4, 0xE007}, {0xFFFF, 20}, {0x301A, 0x00DC}};
  EXPECT_EQ(sensor_trace::ListOf(dev, 0), sequencer);
  EXPECT_EQ(sensor_trace::ListOf(dev, 1), correction);
  EXPECT_EQ(CAR0134::kSequencerTablePairs, 134u);
  EXPECT_EQ(CAR0134::kSequencerWords, 133u);
  // Neither looks at the status.
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  drv.AR0134_optimized();
  drv.ColCorrectRetrigger();
}

// Gives back a driver after a full-size 8-bit Init at speed 2, with its calls cleared. The fake
// has to live longer than the driver.
std::unique_ptr<CAR0134> Ready(FakeImgInf& dev, int board = 100,
                               SensorTypeE type = SENSOR_AR0134C) {
  dev.SetFpgaType(board);
  auto drv = std::make_unique<CAR0134>(type, &dev);
  auto p = Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 2);
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

// The clocks in these rows fit 6 MHz x mul / pre / divider. Board 100 at speed 0 gives 6 x 99 / 8
// / 4 = 18.5625 MHz, and board 305 at speed 2 gives 6 x 36 / 4 = 54 MHz. A change to one of the
// words therefore has to come with a change to the clock the driver reports.
TEST(Ar0134FrameSpeed, PixelClockByBoardAndSpeed) {
  struct Row {
    int board, speed;
    uint32_t clock;
    int divider, pre, mul;
  };
  const Row rows[] = {
      {100, 0, 18562500, 4, 8, 99}, {203, 1, 37125000, 2, 8, 99}, {201, 2, 74250000, 1, 8, 99},
      {2, 0, 13500000, 4, 4, 36},   {305, 2, 54000000, 1, 4, 36}, {0, 1, 24000000, 2, 4, 32},
      {9, 0, 12000000, 4, 4, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("board " + std::to_string(r.board) + " speed " + std::to_string(r.speed));
    FakeImgInf dev;
    auto drv = Ready(dev, r.board);
    ASSERT_EQ(drv->SetFrameSpeed(r.speed), 0);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{ClockList(r.divider, r.pre, r.mul)});
    EXPECT_EQ(drv->PixelClock(), r.clock);
    EXPECT_NEAR(drv->PixelClockPeriodNs(), 1e9 / r.clock, 1e-9);
  }
  FakeImgInf dev;
  auto drv = Ready(dev);
  for (int speed : {-1, 3}) {
    // Refused before the list is built, so nothing reaches the sensor.
    EXPECT_EQ(drv->SetFrameSpeed(speed), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(Trace(dev).empty());
  }
}

// The coarse factor of 1, 2, 4 or 8 sits in bits 4 and 5 of 0x30B0, and 0x305E holds the fine
// part, where 0x28 over 0x20 is 40 / 32 = 1.25. A request of 2600 drops to 2500: coarse 0x10 for
// 2, fine 0x28 for 1.25.
TEST(Ar0134Gain, StepsSetTheCoarseBitsAndTheFineRegister) {
  struct Row {
    unsigned request, reported, coarse, fine;
  };
  const Row rows[] = {
      {0, 1000, 0x00, 0x20},     {1249, 1000, 0x00, 0x20},  {1250, 1250, 0x00, 0x28},
      {2000, 2000, 0x10, 0x20},  {2600, 2500, 0x10, 0x28},  {4999, 4000, 0x20, 0x20},
      {5000, 5000, 0x20, 0x28},  {8000, 8000, 0x30, 0x20},  {10000, 10000, 0x30, 0x28},
      {4000000000u, 10000, 0x30, 0x28},
  };
  FakeImgInf dev;
  auto drv = Ready(dev);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    dev.ClearRecords();
    ASSERT_EQ(drv->SetGain(r.request), 0);
    char want[64];
    // Bit 7 has to stay set in each gain write, so 0x80 is combined with the coarse bits.
    std::snprintf(want, sizeof want, "REGS 30B0=%04X 305E=%04X", 0x80 | r.coarse, r.fine);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{want});
    unsigned gain = 0;
    drv->GetGain(&gain);
    EXPECT_EQ(gain, r.reported);
  }
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SetGain(1000), CAMERA_STATUS_IO_ERROR);
  // 0x30 is left from the row before, which asked for the top gain; the refused request for 1000
  // must not clear it.
  EXPECT_EQ(drv->Reg30B0(), 0x80 | 0x30);  // the copy follows what the sensor holds
}

// Bits 4 and 5 of 0x30B0 belong to the gain and bit 10 to the trigger. The word goes 0x0090 at
// gain 2500, 0x0490 in mode 1, 0x04B0 at gain 8000, 0x00B0 back in mode 0, 0x04B0 in mode 2 and
// 0x0480 at gain 1250. If either setter wrote a fixed word instead of editing the copy, it would
// undo the other's last change.
TEST(Ar0134Shadow, GainAndTriggerBitsSurviveEachOther) {
  FakeImgInf dev;
  auto drv = Ready(dev, 100);
  ASSERT_EQ(drv->SetGain(2600), 0);
  ASSERT_EQ(drv->SetSnapshotMode(1), 0);
  ASSERT_EQ(drv->SetGain(8000), 0);
  ASSERT_EQ(drv->SetSnapshotMode(0), 0);
  ASSERT_EQ(drv->SetSnapshotMode(2), 0);
  ASSERT_EQ(drv->SetGain(1250), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{
                            "REGS 30B0=0090 305E=0028",
                            "TRIG-RD", "TRIG 264 6 1 1", "PULSE 2000 50000",
                            "REGS 30B0=0490 301A=1D90",
                            "REGS 30B0=04B0 305E=0020",
                            "TRIG-RD", "TRIG 264 0 1 0", "REGS 30B0=00B0 301A=1D94",
                            "TRIG-RD", "TRIG 264 0 1 1", "PULSE 2000 50000",
                            "REG 30B0=04B0", "REG 301A=1D90",
                            "REGS 30B0=0480 305E=0028"}));
  // A new Init reports unity gain and programs it; the trigger bit stays.
  ASSERT_EQ(drv->SetGain(10000), 0);
  dev.ClearRecords();
  auto p = Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 2);
  ASSERT_EQ(drv->Init(&p), 0);
  // Index 4 is the fifth list of Init, the clock list. Its arguments are register and value in
  // turn and 0x30B0 is the seventh pair, so the value stands at 2 x 6 + 1 = 13.
  EXPECT_EQ(dev.Calls("WriteSensorRegs")[4].args[13], 0x0480);
  unsigned gain = 0;
  drv->GetGain(&gain);
  EXPECT_EQ(gain, 1000u);
}

TEST(Ar0134Trigger, BoardsWithoutFpgaTriggerAndFailures) {
  FakeImgInf dev;
  auto drv = Ready(dev, 9, SENSOR_AR0134M);
  // With no FPGA trigger on this board, the mode change is down to the sensor list alone.
  ASSERT_EQ(drv->SetSnapshotMode(1), 0);
  EXPECT_EQ(Trace(dev), std::vector<std::string>{"REGS 30B0=0480 301A=1D90"});
  dev.ClearRecords();
  // An unknown mode counts as success and makes no call, so a caller can't tell from the status
  // that nothing changed.
  EXPECT_EQ(drv->SetSnapshotMode(7), 0);
  EXPECT_TRUE(Trace(dev).empty());
  EXPECT_EQ(drv->SnapshotTrigger(), 0);
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"GPIO 67 1", "GPIO 67 0"}));
  dev.ClearRecords();
  dev.Fail("SetGpioVal", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(drv->SnapshotTrigger(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(dev.Count("SetGpioVal"), 1u);

  FakeImgInf gige;
  auto g = Ready(gige, 201);
  EXPECT_EQ(g->SnapshotTrigger(), 0);
  EXPECT_EQ(Trace(gige), std::vector<std::string>{"SOFT"});
  gige.ClearRecords();
  gige.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(g->SetSnapshotMode(2), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(gige.Count("WriteSensorReg"), 1u);  // 0x301A not written after 0x30B0 failed
  // The trigger bit was not accepted, so the copy must not show it; otherwise the next gain change
  // would switch it on.
  EXPECT_EQ(g->Reg30B0(), 0x0080);
}

// The 12-bit input word 0x2C gets 0x80 added to start and 0x100 to stop. Stopping goes from the
// sensor to the FPGA input and then the clock.
TEST(Ar0134Stream, EnableAndDisable) {
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CAR0134 drv(SENSOR_AR0134M, &dev);
  auto p = Param(Window(1280, 960, 1280, 960, 0, 0), kMono12, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  dev.ClearRecords();
  EXPECT_EQ(drv.Enable(), 0);
  EXPECT_EQ(drv.Disable(), 0);
  EXPECT_EQ(Trace(dev),
            (std::vector<std::string>{"IN 0xAC", "REG 301A=0058", "IN 0x12C", "PLL-EN 0"}));
  dev.ClearRecords();
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.Disable(), CAMERA_STATUS_IO_ERROR);
  // The sensor may still be sending after a failed stop, so the FPGA input is left as it is.
  EXPECT_EQ(dev.Count("SetFpgaInputCfg"), 0u);
  // A stream that cannot be started is not reported as started.
  dev.ClearRecords();
  dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv.Enable(), CAMERA_STATUS_IO_ERROR);
  FakeImgInf plain;
  auto other = Ready(plain, 0);
  EXPECT_EQ(other->Enable(), 0);
  // Board 0 has no FPGA input to switch on, so Enable succeeds without a call.
  EXPECT_TRUE(Trace(plain).empty());
}

TEST(Ar0134Init, WhichFailuresEndInit) {
  struct Row {
    const char* op;
    int skip;
    int expected;
  };
  // The WriteSensorRegs indexes are the position of each list in Init, so a list added or moved
  // there changes what these rows test.
  const Row rows[] = {
      {"SetGpioVal", 0, CAMERA_STATUS_IO_ERROR},
      {"SetSensorI2CCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"PLL_Setting", 0, CAMERA_STATUS_IO_ERROR},
      {"SetFpgaInputCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"SetTriggerCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 0, CAMERA_STATUS_IO_ERROR},  // start
      {"WriteSensorRegs", 1, 0},                       // sequencer: not looked at
      {"WriteSensorRegs", 2, CAMERA_STATUS_IO_ERROR},  // window
      {"WriteSensorRegs", 3, CAMERA_STATUS_IO_ERROR},  // digital
      {"WriteSensorRegs", 4, 0},                       // frame speed: not looked at
      {"WriteSensorRegs", 5, CAMERA_STATUS_IO_ERROR},  // exposure
      {"SetFpgaMemoryCfgParam", 0, CAMERA_STATUS_IO_ERROR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " #" + std::to_string(r.skip));
    FakeImgInf dev;
    dev.SetFpgaType(100);
    CAR0134 drv(SENSOR_AR0134C, &dev);
    auto p = Param(Window(1280, 960, 1280, 960, 0, 0), kBayerGR8, 2);
    // The fault lasts for one call. In the rows where Init goes on, a lasting fault would also hit
    // the next list and end Init there, hiding that the first failure was passed over.
    dev.Fail(r.op, CAMERA_STATUS_IO_ERROR, r.skip, 1);
    EXPECT_EQ(drv.Init(&p), r.expected);
    // The count is checked just where Init must stop; in the tolerated rows later lists add to it.
    if (r.expected != 0) {
      EXPECT_EQ(dev.Count(r.op), static_cast<size_t>(r.skip + 1));
    }
  }
}

TEST(Ar0134Check, ChipIdentityAndReport) {
  struct Row {
    unsigned short id;
    int expected;
  };
  for (const Row& r : {Row{0x2406, 0}, Row{0x2402, CAMERA_STATUS_DEVICE_MISMATCH}}) {
    FakeImgInf dev;
    dev.SetFpgaType(201);
    dev.SetSensorRegValue(0x3000, r.id);
    EXPECT_EQ(CAR0134::Check(SENSOR_AR0134M, &dev), r.expected);
    // The factory with a forced type still checks the chip, and returns null when the identity
    // doesn't match.
    std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(SENSOR_AR0134M, &dev));
    EXPECT_EQ(drv != nullptr, r.expected == 0);
  }
  struct Cap {
    SensorTypeE type;
    int board;
    uint8_t mono;
    uint32_t r, b;
    std::vector<uint32_t> formats;
    const char* name;
  };
  // Colour types start with red and blue gains of 177 and mono types with 128. The 12-bit format
  // is offered on boards 100 and 303 but not on board 0, for mono and colour alike.
  const Cap caps[] = {
      {SENSOR_AR0134M, 0, 1, 128, 128, {kMono8}, "AR0134M"},
      {SENSOR_AR0134M, 100, 1, 128, 128, {kMono8, kMono12}, "AR0134M"},
      {SENSOR_AR0134C, 0, 0, 177, 177, {kBayerGR8}, "AR0134C"},
      {SENSOR_AR0134C, 303, 0, 177, 177, {kBayerGR8, kBayerGR12}, "AR0134C"},
  };
  for (const Cap& c : caps) {
    FakeImgInf dev;
    dev.SetFpgaType(c.board);
    CAR0134 drv(c.type, &dev);
    SensorCapability cap;
    drv.GetCapability(cap);
    EXPECT_EQ(cap.bMonoSensor, c.mono);
    EXPECT_EQ(cap.uDefGainR, c.r);
    EXPECT_EQ(cap.uDefGainB, c.b);
    EXPECT_EQ(cap.vecMediaTypes, c.formats);
    EXPECT_EQ(cap.uResolutionMask, 0x213Fu);
    SensorType_Tag tag{};
    drv.GetSensorType(&tag);
    EXPECT_STREQ(tag.acName, c.name);
    // Init hasn't run here, so the copy already holds bit 7 from construction.
    EXPECT_EQ(drv.Reg30B0(), 0x0080);
  }
}

}  // namespace
