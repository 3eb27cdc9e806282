// TEST_LABELS: unit
// EV76C560 and EV76C570 drivers against the recording fake hardware: bring-up
// by board, the frame length from the pixel budget, the register lists, gain
// coding, long exposures through the stretched clock word, trigger and stream
// words, chip checks and fault paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/EV76C560.h"
#include "sensors/EV76C570.h"
#include "tavo_camera_status.h"

namespace {

using sensor_trace::Cat;
using sensor_trace::ListOf;
using sensor_trace::Param;
using sensor_trace::Trace;
using sensor_trace::Window;
using tavo_test::FakeImgInf;
using Pairs = std::vector<std::pair<int, int>>;

// The media type sets more than the output format: in the cases below a 12-bit format runs the
// sensor at 28.5 MHz instead of 57 MHz and takes two bytes per pixel, so line time, frame length
// and buffer size all change with it.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kBayerGR12 = 0x01100010;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// Lets one table hold rows for both chips. Any type other than the two EV76C560 ones falls through
// to the EV76C570 class. The driver is handed the address of dev, so dev must outlive the returned
// pointer.
std::unique_ptr<CEV76C5x0> Make(SensorTypeE type, FakeImgInf& dev) {
  if (type == SENSOR_EV76C560C || type == SENSOR_EV76C560M)
    return std::make_unique<CEV76C560>(type, &dev);
  return std::make_unique<CEV76C570>(type, &dev);
}

// These stand in the trace before the single register writes, and the order matters: the 39-pair
// list sets 0x87 to 0x0A06, and Init then writes 0x3E01 or 0x3A01 over it. Sent later, the list
// would undo the format setting.
const std::vector<std::string> k570Lists = {"REGS 0087=0A06 .. x39",
                                            "REGS 00C1=9922 00C6=4300 00ED=516E"};

// One complete bring-up: board, sensor and start parameters go in, and the full device trace and
// the derived timing must come out. Traces are compared whole, so an extra, missing or reordered
// device call fails the case.
struct Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  // Lines per frame, rounded down. The same value must appear in the trace as register 0x8C, for
  // example 1060 = 0x0424.
  uint32_t frameLength;
  // Eight times the clock word over the pixel clock: word 0x8070 without its top bit is 112, so a
  // line is 896 clocks, or 15719.3 ns at 57 MHz.
  double lineTimeNs;
  // For the EV76C560 this comes to two seconds of lines: 2 x 57,000,000 / 896 = 127232, and half
  // of that at 28.5 MHz. The EV76C570 rows expect 9600 whatever the line time.
  uint32_t expLinesMax;
};

std::vector<Scenario> Scenarios() {
  return {
      {"EV76C560 colour, board 100, 8-bit, 1280x1024, speed 2", 100, SENSOR_EV76C560C,
       Param(Window(1280, 1024, 1280, 1024, 0, 0), kBayerGR8, 2),
       {"GPIO-DIR 28 0", "GPIO 28 0", "GPIO 28 1", "I2C 0x86 0x21", "PLL 24 1 2 2 10 26 13 6",
        "IN 0x1D", "TRIG 0 0 1 0", "REG 008B=0005", "REGS 00B9=0880 .. x22", "REG 0084=8070",
        "REG 0087=3E01", "REG 0089=634B", "REG 0088=CF21", "REG 00C4=5C00",
        // 60 frames per second: 57,000,000 / 896 / 60 = 1060 lines
        "REG 008C=0424", "REG 0092=0006", "REG 0093=0400", "REG 0094=0006", "REG 0095=0500",
        "IMG 0 0 1280 1024 1280 1024 8", "MEM 0 134217728 2097152 0", "FMT 0x01080008",
        // unity gain, then 1 ms = 64 lines
        "REG 0091=0000", "REG 0084=8070", "REG 008E=0040"},
       1060, 896 * 1e9 / 57e6, 127232},
      {"EV76C560 mono, board 203, 12-bit, 640x480, speed 1", 203, SENSOR_EV76C560M,
       Param(Window(640, 480, 640, 480, 0, 0), kMono12, 1),
       {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0x86 0x21",
        "PLL 18 1 2 2 27 16 27 27", "IN 0x3D", "TRIG 0 0 1 0", "REG 008B=0005",
        "REGS 00B9=0880 .. x22", "REG 0084=8070", "REG 0087=3A01", "REG 0089=634B",
        "REG 0088=CF42", "REG 00C4=5C00",
        // 128 frames per second at 28.5 MHz: 248 lines
        "REG 008C=00F8", "REG 0092=0006", "REG 0093=01E0", "REG 0094=0006", "REG 0095=0280",
        "IMG 0 0 640 480 640 480 16", "MEM 0 134217728 1048576 0", "FMT 0x01100005",
        "REG 0091=0000", "REG 0084=8070", "REG 008E=0020"},
       248, 896 * 1e9 / 28.5e6, 63616},
      {"EV76C570 colour, board 201, 8-bit, 1600x1200, speed 2", 201, SENSOR_EV76C570C,
       Param(Window(1600, 1200, 1600, 1200, 0, 0), kBayerGR8, 2),
       Cat({{"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0x86 0x21",
             "PLL 18 1 2 2 27 16 27 27", "IN 0x1D", "TRIG 0 0 1 0", "REG 008B=0005"},
            k570Lists,
            {"REG 0084=8874", "REG 0087=3E01", "REG 0089=634B", "REG 0088=CF21",
             "REG 00C4=5C00",
             // 50 frames per second: 1228 lines
             "REG 008C=04CC", "REG 0092=0006", "REG 0093=04B0", "REG 0094=0006",
             "REG 0095=0640", "IMG 0 0 1600 1200 1600 1200 8", "MEM 0 134217728 2097152 0",
             "FMT 0x01080008", "REG 0091=0000", "REG 0084=8874", "REG 008E=003D"}}),
       1228, 928 * 1e9 / 57e6, 9600},
      {"EV76C570 mono, board 305, 12-bit, 1280x1024 at (3, 5), speed 2", 305, SENSOR_EV76C570M,
       Param(Window(1280, 1024, 1280, 1024, 3, 5), kMono12, 2),
       Cat({{"GPIO-DIR 23 0", "GPIO 23 0", "GPIO 23 1", "I2C 0x86 0x21",
             "PLL 12 1 11 8 23 23 23 23", "IN 0x3D", "TRIG 0 0 1 0", "REG 008B=0005"},
            k570Lists,
            // clock word 232 on this board, line 1856
            {"REG 0084=88E8", "REG 0087=3A01", "REG 0089=634B", "REG 0088=CF42",
             "REG 00C4=5C00",
             // 12-bit budget 19,200,000: 14 frames per second, 1096 lines
             "REG 008C=0448", "REG 0092=000A", "REG 0093=0400", "REG 0094=0008",
             "REG 0095=0500", "IMG 0 0 1280 1024 1280 1024 16", "MEM 0 132120576 3145728 0",
             "FMT 0x01100005", "REG 0091=0000", "REG 0084=88E8", "REG 008E=000F"}}),
       1096, 1856 * 1e9 / 28.5e6, 9600},
  };
}

TEST(Ev76c5x0Init, ScenarioTable) {
  // Each row is copied because Init is given a pointer to the parameters and the rows belong to a
  // temporary vector.
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(s.board);
    // Only boards 201 and 203 read this register in the table. Bit 16 is cleared and set again,
    // and the low bits 0x2345 show that the other bits survive the pulse.
    dev.SetFpgaRegValue(15, 0x12345);
    auto drv = Make(s.type, dev);
    // Drops whatever the constructor may have recorded, so that the trace holds the work of Init
    // alone.
    dev.ClearRecords();
    ASSERT_EQ(drv->Init(&s.param), 0);
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv->FrameLength(), s.frameLength);
    EXPECT_NEAR(drv->LineTimeNs(), s.lineTimeNs, 1e-6);
    _tSensorCfg cfg{};
    drv->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, s.expLinesMax);
    _stImageInfo info{};
    ASSERT_EQ(drv->GetImageInfo(&info), 0);
    // kMono12 is the only 12-bit format in the table, so this one comparison is enough. A new row
    // with kBayerGR12 would need it widened.
    const bool deep = s.param.uMediaType == kMono12;
    EXPECT_EQ(info.uWidth, static_cast<uint32_t>(s.param.sResolution.iWidth));
    EXPECT_EQ(info.uBytes, info.uWidth * info.uHeight * (deep ? 2u : 1u));
    EXPECT_EQ(info.uAnalogGain, 1000u);
    // Image info reports times in microseconds while LineTimeNs gives nanoseconds, hence the
    // division by 1000 here and in the exposure check.
    EXPECT_NEAR(info.dLineTime, s.lineTimeNs / 1000, 1e-9);
    EXPECT_NEAR(info.dExposureTime, drv->ExposureLines() * s.lineTimeNs / 1000, 1e-6);
  }
  EXPECT_NEAR(896 * 1e9 / 57e6, 15719.3, 0.05);  // the worked example's line time
}

// The bring-up traces shorten long lists to their first pair and a count, so a wrong value in the
// middle would pass there. Here every pair is compared, in order.
TEST(Ev76c5x0Lists, EveryListIsSentWhole) {
  const Pairs global560 = {{0xB9, 0x0880}, {0xC1, 0x9E37}, {0xC6, 0x0300}, {0xC7, 0x0013},
                           {0xC8, 0x7D55}, {0xCA, 0x8EAF}, {0xCC, 0x3C57}, {0xCD, 0x016F},
                           {0xCE, 0x798D}, {0xCF, 0x5557}, {0xD0, 0x5057}, {0xD1, 0x0207},
                           {0xD2, 0x017B}, {0xD3, 0x0540}, {0xD5, 0x053C}, {0xD6, 0x3F59},
                           {0xD7, 0x4042}, {0xD8, 0x053C}, {0xDA, 0x0758}, {0xDB, 0x0542},
                           {0xDE, 0x5A5C}, {0xFA, 0x0004}};
  const Pairs rolling560 = {{0x8B, 0x0025}, {0xC1, 0x9605}, {0xC6, 0x0200}, {0xC7, 0x0013},
                            {0xC8, 0x7D55}, {0xE4, 0x0101}, {0xFA, 0x0004}};
  // Holds every pair of the rolling-shutter list and adds five more. Among them 0x92 and 0x93, the
  // window's first row and height, select a single row at 200.
  const Pairs oneLine560 = {{0x84, 0x1070}, {0x87, 0x0B01}, {0x8B, 0x0025}, {0x92, 0x00C8},
                            {0x93, 0x0001}, {0xB9, 0x0880}, {0xC1, 0x9605}, {0xC6, 0x0200},
                            {0xC7, 0x0013}, {0xC8, 0x7D55}, {0xE4, 0x0101}, {0xFA, 0x0004}};
  const Pairs setup570 = {
      {0x87, 0x0A06}, {0xBA, 0x80AF}, {0xBF, 0x1E1E}, {0xC7, 0x034F}, {0xC8, 0xFFFD},
      {0xC9, 0x8D6F}, {0xCA, 0xBAC8}, {0xCB, 0x0127}, {0xCC, 0x0B1E}, {0xCD, 0x161C},
      {0xCE, 0xA0B9}, {0xCF, 0x0124}, {0xD1, 0x308C}, {0xD2, 0x8383}, {0xD3, 0x053D},
      {0xD4, 0x6F8C}, {0xD5, 0x053C}, {0xD6, 0x3F44}, {0xD7, 0x3F4E}, {0xD8, 0x053C},
      {0xD9, 0x708B}, {0xDA, 0x0760}, {0xDB, 0x053D}, {0xDC, 0x6F8C}, {0xDE, 0x5257},
      {0xE7, 0x4452}, {0xE8, 0x0541}, {0xE9, 0x5471}, {0xEA, 0x0941}, {0xEB, 0x5470},
      {0xEC, 0x0871}, {0xEE, 0x0941}, {0xEF, 0x0745}, {0xF0, 0x0541}, {0xF1, 0x5471},
      {0xF3, 0x5053}, {0xF9, 0x2000}, {0xFA, 0x308A}, {0xFB, 0x0101}};
  const Pairs global570 = {{0xC1, 0x9922}, {0xC6, 0x4300}, {0xED, 0x516E}};
  const Pairs rolling570 = {{0xC1, 0x9905}, {0xC6, 0x4222}, {0xED, 0x4C5C}};

  FakeImgInf dev;
  dev.SetFpgaType(100);
  CEV76C560 a(SENSOR_EV76C560C, &dev);
  // The list methods are called on a driver that has not run Init: they need no window, format or
  // speed. The order of the calls fixes the index that ListOf uses below.
  EXPECT_EQ(a.SetSensorGlobalShutter(), 0);
  EXPECT_EQ(a.SetSensorRollingShutter(), 0);
  EXPECT_EQ(a.SetSensorOneLine(), 0);
  EXPECT_EQ(ListOf(dev, 0), global560);
  EXPECT_EQ(ListOf(dev, 1), rolling560);
  EXPECT_EQ(ListOf(dev, 2), oneLine560);
  dev.ClearRecords();
  CEV76C570 b(SENSOR_EV76C570M, &dev);
  EXPECT_EQ(b.SetSensorSetup(), 0);
  EXPECT_EQ(b.SetSensorGlobalShutter(), 0);
  EXPECT_EQ(b.SetSensorRollingShutter(), 0);
  EXPECT_EQ(b.SetSensorOneLine(), 0);
  EXPECT_EQ(ListOf(dev, 0), setup570);
  EXPECT_EQ(ListOf(dev, 1), global570);
  EXPECT_EQ(ListOf(dev, 2), rolling570);
  // On the EV76C570 the one-line mode sends the same list as the rolling shutter, whereas the
  // EV76C560 has a list of its own for it.
  EXPECT_EQ(ListOf(dev, 3), rolling570);
  // Init sends the set-up list before the global-shutter list.
  dev.ClearRecords();
  dev.SetFpgaType(201);
  auto p = Param(Window(1600, 1200, 1600, 1200, 0, 0), kMono8, 2);
  ASSERT_EQ(b.Init(&p), 0);
  EXPECT_EQ(ListOf(dev, 0), setup570);
  EXPECT_EQ(ListOf(dev, 1), global570);
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  // A direct caller gets the status of the list write. Init treats its own global-shutter list
  // differently, as WhichFailuresEndInit shows.
  EXPECT_EQ(b.SetSensorRollingShutter(), CAMERA_STATUS_IO_ERROR);
}

// Gives a driver after a successful 8-bit, speed 2 Init with the records cleared, so that a test
// sees only its own calls. The window is the largest one of each chip. The Bayer format is used
// for the mono types as well, which Init accepts.
std::unique_ptr<CEV76C5x0> Ready(FakeImgInf& dev, SensorTypeE type, int board = 100) {
  dev.SetFpgaType(board);
  auto drv = Make(type, dev);
  const bool big = type == SENSOR_EV76C570C || type == SENSOR_EV76C570M;
  auto p = big ? Param(Window(1600, 1200, 1600, 1200, 0, 0), kBayerGR8, 2)
               : Param(Window(1280, 1024, 1280, 1024, 0, 0), kBayerGR8, 2);
  // EXPECT is used because a gtest ASSERT returns void and cannot stand in a function that returns
  // a value.
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

TEST(Ev76c5x0Gain, AnalogStepsAndDigitalFine) {
  struct Row {
    unsigned request;
    unsigned short code560;
    unsigned reported560;
    unsigned short code570;
    unsigned reported570;
  };
  // The odd requests pin the edges: exact steps, the 30000 ceiling, values under unity and the
  // largest unsigned, which must clamp and not overflow in the scaling.
  const Row rows[] = {
      {2000, 0x0115, 1992, 0x0200, 2000},   {40000, 0x0678, 30000, 0x0678, 30000},
      {30000, 0x0678, 30000, 0x0678, 30000}, {1500, 0x0020, 1500, 0x0100, 1500},
      {1000, 0x0000, 1000, 0x0000, 1000},   {3000, 0x0220, 3000, 0x0300, 3000},
      {8000, 0x0515, 7968, 0x0600, 8000},   {12000, 0x0620, 12000, 0x0620, 12000},
      // below unity: clamped to the least gain
      {999, 0x0000, 1000, 0x0000, 1000},    {0, 0x0000, 1000, 0x0000, 1000},
      {std::numeric_limits<unsigned>::max(), 0x0678, 30000, 0x0678, 30000},
  };
  FakeImgInf d560, d570;
  auto a = Ready(d560, SENSOR_EV76C560C);
  auto b = Ready(d570, SENSOR_EV76C570C, 201);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    d560.ClearRecords();
    d570.ClearRecords();
    ASSERT_EQ(a->SetGain(r.request), 0);
    ASSERT_EQ(b->SetGain(r.request), 0);
    // Comparing the whole list also proves that a gain change costs exactly one register write.
    EXPECT_EQ(d560.SensorWrites(), (std::vector<FakeImgInf::RegPair>{{0x91, r.code560}}));
    EXPECT_EQ(d570.SensorWrites(), (std::vector<FakeImgInf::RegPair>{{0x91, r.code570}}));
    unsigned g = 0;
    a->GetGain(&g);
    EXPECT_EQ(g, r.reported560);
    b->GetGain(&g);
    EXPECT_EQ(g, r.reported570);
  }
  // The write's status is the result, and a refused gain is not reported.
  d560.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(a->SetGain(2000), CAMERA_STATUS_IO_ERROR);
  unsigned g = 0;
  a->GetGain(&g);
  // 30000 is left over from the last table row. The driver stores a new gain only once the write
  // has succeeded.
  EXPECT_EQ(g, 30000u);
}

// The line register 0x8E holds 16 bits. Up to 65535 lines the normal clock word stays. Beyond that
// the word grows so that the count lands near 60000, and the lines are worked out again from the
// requested time: 70000 x 896 / 1040 = 60307.7, written as 60308.
TEST(Ev76c5x0Exposure, LongExposuresStretchTheClockWord) {
  struct Row {
    SensorTypeE type;
    int board;
    unsigned lines;
    unsigned short word, programmed;
    double exposureUs;
  };
  const Row rows[] = {
      {SENSOR_EV76C560C, 100, 64, 0x8070, 64, 64 * 896 / 57.0},
      {SENSOR_EV76C560C, 100, 65535, 0x8070, 65535, 65535 * 896 / 57.0},
      // 112 x 70000 / 60000 = 130 clocks; 60308 lines of 8 x 130 clocks
      {SENSOR_EV76C560C, 100, 70000, 0x8082, 60308, 60308 * 8 * 130 / 57.0},
      {SENSOR_EV76C570C, 201, 61, 0x8874, 61, 61 * 928 / 57.0},
      // 116 x 70000 / 60000 = 135 clocks; 60148 lines of 8 x 135 clocks
      {SENSOR_EV76C570C, 201, 70000, 0x8887, 60148, 60148 * 8 * 135 / 57.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lines);
    FakeImgInf dev;
    auto drv = Ready(dev, r.type, r.board);
    ASSERT_EQ(drv->SetExposureLines(r.lines), 0);
    // The clock word is written before the line count, and it is written even when it has not
    // changed.
    EXPECT_EQ(dev.SensorWrites(),
              (std::vector<FakeImgInf::RegPair>{{0x84, r.word}, {0x8E, r.programmed}}));
    double us = 0;
    drv->GetExposure(&us);
    EXPECT_NEAR(us, r.exposureUs, 1e-6 * r.exposureUs);
    // After a stretch the driver reports the lines it programmed, not the number asked for,
    // because these lines are longer ones.
    EXPECT_EQ(drv->ExposureLines(), r.programmed);
  }
}

TEST(Ev76c5x0Exposure, SweepKeepsTheFlagBitsAndTheRequestedTime) {
  // The list must stay in rising order, since the loop checks that reported times never fall.
  // 1.0301e6 us lies just under the 65535-line limit of the EV76C560's normal line (about 1.03018
  // s), and the last values check that infinity and NaN still give valid registers.
  const double requests[] = {-1.0, 0.0, 1.0, 100.0, 1e4, 1e6, 1.0301e6, 4.5e6, 1e7, 1.6e7,
                             3e7, 2e8, 1e12, 1e300, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  struct Variant {
    SensorTypeE type;
    int board;
    // The flag bits must survive in every clock word, and maxWord is what remains for the clock.
    // The EV76C570 has only 11 bits for it, so it saturates much earlier.
    unsigned short flags, maxWord;
    double accurateUpToUs;  // beyond this the clock word saturates
  };
  // The limits follow from about 60000 lines of the longest line: 32767 x 8 / 57 = 4599 us gives
  // some 276 s, and 2047 x 8 / 57 = 287 us gives some 17.2 s.
  const Variant variants[] = {{SENSOR_EV76C560M, 100, 0x8000, 0x7FFF, 2.7e8},
                              {SENSOR_EV76C570M, 305, 0x8800, 0x07FF, 1.7e7}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.type);
    FakeImgInf dev;
    auto drv = Ready(dev, v.type, v.board);
    double previous = 0;
    for (double us : requests) {
      SCOPED_TRACE(us);
      dev.ClearRecords();
      ASSERT_EQ(drv->SetExposure(us), 0);
      const auto writes = dev.SensorWrites();
      ASSERT_EQ(writes.size(), 2u);
      ASSERT_EQ(writes[0].first, 0x84);
      const unsigned short word = writes[0].second;
      EXPECT_EQ(word & v.flags, v.flags);
      // A clock of zero would mean a line without length, so even negative and NaN requests must
      // leave at least 1 here.
      const unsigned clock = word & ~v.flags & 0xFFFF;
      EXPECT_GE(clock, 1u);
      EXPECT_LE(clock, v.maxWord);
      EXPECT_EQ(writes[1].first, 0x8E);
      EXPECT_EQ(writes[1].second, drv->ExposureLines());
      double reported = 0;
      drv->GetExposure(&reported);
      // The time the registers give: lines of 8 x clock pixel clocks.
      const double lineUs = 8.0 * clock / 57.0;
      EXPECT_NEAR(reported, writes[1].second * lineUs, 1e-6 * reported + 1e-9);
      // NaN has to pass the register checks above, but it has no place in an ordering and no time
      // to be close to.
      if (std::isnan(us)) continue;
      EXPECT_GE(reported, previous);
      previous = reported;
      if (us > 0 && us <= v.accurateUpToUs) {
        // One line of tolerance covers the rounding to whole lines and the shortest exposures. It
        // grows with the stretch because the line itself is longer.
        EXPECT_NEAR(reported, us, lineUs);
      }
    }
  }
}

// Frame rate is the pixel budget over the window area, rounded down, and frame length is the line
// rate over that. With 96,000,000 pixels per second, 1600x1200 gives 50 frames and 32x32 gives
// 93750. The latter leaves 61422 / 93750 lines, which truncates to 0.
TEST(Ev76c5x0FrameSpeed, BudgetsGuardsAndRefusals) {
  struct Row {
    SensorTypeE type;
    int board, speed;
    unsigned media;
    int w, h;
    uint32_t frameLength;
  };
  const Row rows[] = {
      {SENSOR_EV76C560C, 100, 0, kBayerGR8, 1280, 1024, 4241},   // 15 fps
      {SENSOR_EV76C560C, 305, 2, kBayerGR8, 1280, 1024, 1871},   // 34 fps
      {SENSOR_EV76C560C, 305, 2, kBayerGR12, 1280, 1024, 2120},  // 15 fps at 28.5 MHz
      {SENSOR_EV76C570C, 203, 1, kBayerGR8, 1600, 1200, 2456},   // 25 fps
      {SENSOR_EV76C570C, 305, 0, kBayerGR8, 1600, 1200, 6142},   // 5 fps, line 1856
      {SENSOR_EV76C570C, 201, 2, kBayerGR8, 32, 32, 0},          // 93750 fps: no whole line
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.board) + " speed " + std::to_string(r.speed));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    auto drv = Make(r.type, dev);
    auto p = Param(Window(r.w, r.h, r.w, r.h, 0, 0), r.media, r.speed);
    ASSERT_EQ(drv->Init(&p), 0);
    EXPECT_EQ(drv->FrameLength(), r.frameLength);
    // Reading the register back ties the reported length to what the sensor was sent, the zero
    // length included.
    EXPECT_EQ(dev.SensorReg(0x8C), r.frameLength);
  }
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CEV76C560 fresh(SENSOR_EV76C560C, &dev);
  // Before a window is set there is nothing to divide by.
  EXPECT_EQ(fresh.SetFrameSpeed(2), CAMERA_STATUS_PARAMETER_INVALID);
  // The refusal comes before any register write, so an early call leaves the sensor as it was.
  EXPECT_EQ(dev.Count("WriteSensorReg"), 0u);
  auto drv = Ready(dev, SENSOR_EV76C560C);
  EXPECT_EQ(drv->SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv->SetFrameSpeed(-1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(Trace(dev).empty());
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SetFrameSpeed(1), CAMERA_STATUS_IO_ERROR);
  int speed = -1;
  drv->GetFrameSpeed(&speed);
  // The speed is kept even though its write failed; Ready had set 2. Gain behaves the other way
  // round and keeps the old value.
  EXPECT_EQ(speed, 1);
}

// Bring-up and frame speed need board-specific clocks and refuse a board they do not know. Stream
// enable and soft trigger return 0 without touching the device, so a caller cannot tell from their
// status that nothing happened.
TEST(Ev76c5x0Boards, UnsupportedBoardsAreRefused) {
  for (int board : {0, 1, 102, 106, 200, 300, 303}) {
    SCOPED_TRACE(board);
    for (SensorTypeE type : {SENSOR_EV76C560C, SENSOR_EV76C570M}) {
      FakeImgInf dev;
      dev.SetFpgaType(board);
      auto drv = Make(type, dev);
      auto p = Param(Window(640, 480, 640, 480, 0, 0), kBayerGR8, 2);
      dev.ClearRecords();
      EXPECT_EQ(drv->Reset(), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->SetFrameSpeed(1), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->SnapshotTrigger(), 0);
      EXPECT_EQ(drv->Enable(), 0);
      EXPECT_TRUE(Trace(dev).empty());
      // Snapshot modes still set the sensor's mode register.
      EXPECT_EQ(drv->SetSnapshotMode(1), 0);
      EXPECT_EQ(Trace(dev), std::vector<std::string>{"REG 008B=0144"});
      SensorCapability cap;
      drv->GetCapability(cap);
      // Only the 8-bit format is offered here; on board 305 the same drivers list a 12-bit one as
      // well.
      EXPECT_EQ(cap.vecMediaTypes.size(), 1u);
    }
  }
}

TEST(Ev76c5x0Trigger, ModesStreamAndStatuses) {
  struct Row {
    SensorTypeE type;
    int board, mode;
    std::vector<std::string> trace;
  };
  // Mode 0 puts 0x4E into the sensor's mode register, modes 1 and 2 put 0x0144 and also set a
  // pulse width. An unknown mode such as 5 returns 0 and does nothing.
  const Row rows[] = {
      {SENSOR_EV76C560C, 100, 0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 008B=004E"}},
      {SENSOR_EV76C560C, 305, 1, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 10 50000", "REG 008B=0144"}},
      {SENSOR_EV76C570C, 201, 2, {"TRIG-RD", "TRIG 264 0 1 1", "PULSE 50 50000", "REG 008B=0144"}},
      {SENSOR_EV76C570C, 203, 1, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 50 50000", "REG 008B=0144"}},
      {SENSOR_EV76C570C, 203, 5, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.board) + " mode " + std::to_string(r.mode));
    FakeImgInf dev;
    auto drv = Ready(dev, r.type, r.board);
    EXPECT_EQ(drv->SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(dev), r.trace);
  }
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_EV76C560M);
  EXPECT_EQ(drv->Enable(), 0);
  EXPECT_EQ(drv->Disable(), 0);
  EXPECT_EQ(drv->SnapshotTrigger(), 0);
  // Enable accounts for the first entry alone. Disable puts the mode register back to its bring-up
  // value 0x0005, then changes the FPGA input and stops the clock last.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"IN 0xDD", "REG 008B=0005", "IN 0x14D",
                                                  "PLL-EN 0", "SOFT"}));
  // Failures are reported, the soft trigger's included.
  dev.ClearRecords();
  dev.Fail("SetSoftTrigger", CAMERA_STATUS_COMM_ERROR);
  dev.Fail("SetTriggerPulseWidth", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SnapshotTrigger(), CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(drv->SetSnapshotMode(1), CAMERA_STATUS_IO_ERROR);
  // The pulse width comes before the mode register, so when it fails the sensor keeps its former
  // mode.
  EXPECT_EQ(dev.Count("WriteSensorReg"), 0u);
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->Disable(), CAMERA_STATUS_IO_ERROR);
  // A failed mode write ends Disable before the FPGA input is changed.
  EXPECT_EQ(dev.Count("SetFpgaInputCfg"), 0u);
}

TEST(Ev76c5x0Window, CropWindowAndKeptLevels) {
  FakeImgInf dev;
  auto drv = Ready(dev, SENSOR_EV76C570C, 201);
  EXPECT_EQ(drv->SetCropWindow(10, 20, 300, 400), 0);
  // The crop window is written exactly as given, in the order row start, height, column start,
  // width. The rounding and the added 6 of the bring-up window are not applied.
  EXPECT_EQ(dev.SensorWrites(), (std::vector<FakeImgInf::RegPair>{
                                    {0x92, 20}, {0x93, 400}, {0x94, 10}, {0x95, 300}}));
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 1, 1);
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 1, 1);
  // A single failed write among the four is enough to fail the call.
  EXPECT_EQ(drv->SetCropWindow(10, 20, 300, 400), CAMERA_STATUS_IO_ERROR);
  dev.ClearRecords();
  EXPECT_EQ(drv->SetBlackLevel(300), 0);
  int level = 0;
  drv->GetBlackLevel(&level);
  // The level is kept in 8 bits, 300 - 256 = 44, and the empty trace below shows that it never
  // reaches the sensor.
  EXPECT_EQ(level, 44);
  EXPECT_EQ(drv->SetImageResolutionOffset(100, 100), 0);
  EXPECT_TRUE(Trace(dev).empty());
  _tSdkImageResolution res{};
  // A marker value: GetImageResolution must leave this field of the caller alone while it fills in
  // the size and offsets.
  res.uBinMode = 9;
  drv->GetImageResolution(&res);
  EXPECT_EQ(res.iWidth, 1600);
  EXPECT_EQ(res.iHOffset, 0);
  EXPECT_EQ(res.uBinMode, 9u);
}

TEST(Ev76c5x0Init, WhichFailuresEndInit) {
  struct Row {
    const char* op;
    int skip;
    int expected;
  };
  // skip counts the calls let through before the failing one, so the numbers depend on the order
  // of the writes in Init: 0 is the mode register, 1 to 5 clock and format, 6 the frame length, 7
  // to 10 the window, 11 the gain. Adding a write to Init shifts every later row.
  const Row rows[] = {
      {"SetGpioVal", 1, CAMERA_STATUS_IO_ERROR},     {"SetSensorI2CCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"PLL_Setting", 0, CAMERA_STATUS_IO_ERROR},    {"SetFpgaInputCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"SetTriggerCfg", 0, CAMERA_STATUS_IO_ERROR},  {"WriteSensorReg", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 0, 0},  // the global-shutter list: not looked at
      {"WriteSensorReg", 1, CAMERA_STATUS_IO_ERROR}, {"WriteSensorReg", 5, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorReg", 6, 0},  // the frame length: not looked at
      {"WriteSensorReg", 8, 0},  // the window: not looked at
      {"SetFpgaInputImgParam", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorReg", 11, 0},  // the start gain: not looked at
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " #" + std::to_string(r.skip));
    FakeImgInf dev;
    dev.SetFpgaType(100);
    CEV76C560 drv(SENSOR_EV76C560C, &dev);
    auto p = Param(Window(1280, 1024, 1280, 1024, 0, 0), kBayerGR8, 2);
    dev.Fail(r.op, CAMERA_STATUS_IO_ERROR, r.skip, 1);
    EXPECT_EQ(drv.Init(&p), r.expected);
    if (r.expected != 0) {
      // The failed call is counted too, so skip + 1 means that Init stopped there and tried no
      // further call of that kind.
      EXPECT_EQ(dev.Count(r.op), static_cast<size_t>(r.skip + 1));
    }
  }
  FakeImgInf dev;
  dev.SetFpgaType(100);
  CEV76C560 drv(SENSOR_EV76C560C, &dev);
  auto wide = Param(Window(1600, 1200, 1600, 1200, 0, 0), kBayerGR8, 2);
  EXPECT_EQ(drv.Init(&wide), CAMERA_STATUS_PARAMETER_INVALID);
  // 1600x1200 fits only the EV76C570. The window is checked before the bus is set up, so a bad one
  // costs no bring-up.
  EXPECT_EQ(dev.Count("SetSensorI2CCfg"), 0u);
  EXPECT_EQ(drv.Init(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST(Ev76c5x0Report, ChipCheckIdentityAndCapability) {
  struct Row {
    SensorTypeE type;
    unsigned short id;
    int expected;
  };
  const Row rows[] = {{SENSOR_EV76C560C, 0x0800, 0},
                      {SENSOR_EV76C560M, 0x0900, CAMERA_STATUS_DEVICE_MISMATCH},
                      {SENSOR_EV76C570C, 0x0900, 0},
                      {SENSOR_EV76C570M, 0x0800, CAMERA_STATUS_DEVICE_MISMATCH}};
  for (const Row& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(203);
    // Register 0x7F holds the chip ID, 0x0800 for the EV76C560 and 0x0900 for the EV76C570. Colour
    // and mono share an ID, so the check cannot tell them apart.
    dev.SetSensorRegValue(0x7F, r.id);
    // The factory hands over ownership and returns null when the chip check fails.
    std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(r.type, &dev));
    EXPECT_EQ(drv != nullptr, r.expected == 0) << r.type;
    EXPECT_EQ(dev.Count("ReadSensorReg"), 1u);
  }
  FakeImgInf dev;
  dev.SetFpgaType(100);
  dev.Fail("ReadSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(CEV76C560::Check(SENSOR_EV76C560C, &dev), CAMERA_STATUS_IO_ERROR);
  dev.SetFpgaType(0);
  EXPECT_EQ(CEV76C570::Check(SENSOR_EV76C570C, &dev), CAMERA_STATUS_NOT_SUPPORTED);

  struct Cap {
    SensorTypeE type;
    const char* own;
    const char* listed;
    const char* size;
    uint8_t mono;
    uint32_t def;
    std::vector<uint32_t> formats;
    unsigned expLinesMax;
    int widthMax, heightMax;
  };
  // These drivers have not run Init, so the exposure limit is the starting one: 65535 for the
  // EV76C560, which a bring-up replaces with a value worked out from the line time.
  const Cap caps[] = {
      {SENSOR_EV76C560C, "EV76C560", "EV76C560C", "CMOS_1.3M10B", 0, 9, {kBayerGR8, kBayerGR12},
       65535, 1280, 1024},
      {SENSOR_EV76C560M, "EV76C560", "EV76C560M", "CMOS_1.3M10B", 1, 9, {kMono8, kMono12},
       65535, 1280, 1024},
      {SENSOR_EV76C570C, "EV76C570", "EV76C570C", "CMOS_2M10B", 0, 10, {kBayerGR8, kBayerGR12},
       9600, 1600, 1200},
      {SENSOR_EV76C570M, "EV76C570", "EV76C570M", "CMOS_2M10B", 1, 10, {kMono8, kMono12}, 9600,
       1600, 1200},
  };
  for (const Cap& c : caps) {
    FakeImgInf d;
    d.SetFpgaType(305);
    auto drv = Make(c.type, d);
    SensorType_Tag tag{};
    ASSERT_EQ(drv->GetSensorType(&tag), 0);
    EXPECT_EQ(tag.uSensorType, static_cast<uint32_t>(c.type));
    // The driver's own name leaves out the colour or mono letter, while the static lookup by type
    // includes it.
    EXPECT_STREQ(tag.acName, c.own);
    EXPECT_STREQ(tag.acSizeClass, c.size);
    ASSERT_EQ(SensorInf::GetSensorType(c.type, &tag), 0);
    EXPECT_STREQ(tag.acName, c.listed);
    SensorCapability cap;
    drv->GetCapability(cap);
    EXPECT_EQ(cap.bMonoSensor, c.mono);
    EXPECT_EQ(cap.uDefaultResolution, c.def);
    EXPECT_EQ(cap.uResolutionMask, uint64_t{1} << c.def);
    EXPECT_EQ(cap.vecMediaTypes, c.formats);
    EXPECT_EQ(drv->OutPixelFormat(), c.formats.front());
    _tSensorCfg cfg{};
    drv->GetSensorCfg(&cfg);
    EXPECT_EQ(cfg.sExpose.uAeTargetMin, 60u);
    EXPECT_EQ(cfg.sExpose.uAnalogGainMax, 30000u);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, c.expLinesMax);
    EXPECT_EQ(cfg.sResolutionRange.iWidthMax, c.widthMax);
    EXPECT_EQ(cfg.sResolutionRange.iHeightMax, c.heightMax);
    EXPECT_EQ(cfg.sResolutionRange.uModeMask0, 7u);
  }
}

}  // namespace
