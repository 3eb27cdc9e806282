// TEST_LABELS: unit concurrency
// IMX294 and IMX533 drivers against the recording fake hardware and a fake
// timer that fires on demand: bring-up by board, format and window with the
// device calls written by hand, the exposure modes and the super-long
// exposure's timer cycle, gain codes, sweeps that must never wrap a field,
// fault injection, and the timer shared with the real timer thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SonyDriverTrace.h"
#include "platform/Clock.h"
#include "sensors/IMX294.h"
#include "sensors/IMX533.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;

// The third and fourth hex digits give the bits a pixel takes in memory: 08 here and 10, which is
// 16, in the next code. The 12-bit format therefore needs width x height x 2 bytes, as the
// scenarios for board 201 expect.
constexpr unsigned kBayerGRBG8 = 0x01080008;
constexpr unsigned kBayerGRBG12 = 0x01100010;

using sony_trace::Cat;
using sony_trace::Hex;
using sony_trace::Param;
using sony_trace::Window;
// 14 pairs is the longest register list the expectations spell out in full, the IMX294 exposure
// table. Lists of 23, 25 and 30 pairs appear as their first pair and a count, so a wrong value
// deep inside one of them does not show in a trace; the table tests compare those raw.
std::vector<std::string> Trace(FakeImgInf& dev) { return sony_trace::Trace(dev, 14); }

// Timer operations recorded; the callback runs when the test fires it.
class FakeTimers : public ExposureTimerOps {
 public:
  // The fake owns the timer and the driver gets only a plain pointer, which it must hand back
  // through DestroyTimer. No thread starts: the interval is only stored and logged, and time
  // passes when Fire is called.
  CTimer* CreateTimer(TimerCallback callback, int32_t intervalMs, void* user) override {
    timer = std::make_unique<CTimer>(callback, intervalMs, user);
    log.push_back("create " + std::to_string(intervalMs));
    return timer.get();
  }
  // The pointer check catches a driver that still uses the handle of a timer already destroyed or
  // replaced.
  void ChangeIntervalTime(CTimer* t, int32_t intervalMs) override {
    EXPECT_EQ(t, timer.get());
    t->m_interval = intervalMs;
    log.push_back("interval " + std::to_string(intervalMs));
  }
  void DestroyTimer(CTimer* t) override {
    EXPECT_EQ(t, timer.get());
    timer.reset();
    log.push_back("destroy");
  }
  // Runs one tick on the calling thread, whatever the interval says, so the device calls it makes
  // are recorded before Fire returns. Without a timer the assertion ends this function only, not
  // the test that called it.
  void Fire() {
    ASSERT_TRUE(timer);
    timer->m_callback(timer.get(), timer->m_user);
  }
  std::unique_ptr<CTimer> timer;
  std::vector<std::string> log;
};

// Board 107 resets the sensor with a low-high pulse on GPIO 45, after setting its direction; board
// 201 gets the same pulse from bit 16 of an FPGA register. Init starts with one of the two.
const std::vector<std::string> kGpio45 = {"GPIO-DIR 45 0", "GPIO 45 0", "GPIO 45 1"};
// FPGA register 15 reads 0x12345: bit 16 cleared, then set, other bits kept.
const std::vector<std::string> kFpgaReset = {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345"};

// ------------------------------------------------------------------- IMX294

const std::vector<std::string> kImx294Start = {
    "REGS 3033=10 303C=02",
    "REGS 3111=00 31E8=F0 31E9=00 3122=02 3129=90 312A=02 311F=00 3123=01 3124=00 3125=01 "
    "3127=02 312D=02 3AC4=01",
    // the known rows of the settings list
    "REGS 3000=12 310B=00 3134=77 3135=00 3136=67 3A43=01 3A3B=00 3010=00 3011=00 3146=00",
    "REGS 302B=01 3042=08 302B=00"};
// Gain code 0 and digital step 0. The writes stand between 302B=01 and 302B=00, as the exposure
// and window lists of this sensor do, and a list that lost its closing 302B=00 would fail the
// comparison.
const std::string kImx294UnityGain = "REGS 302B=01 3092=01 300A=00 300B=00 3012=00 302B=00";
// SetExposureLines(1): 4 lines, SHS 1446 - 4 = 1442
const std::string kImx294Shs1442 =
    "REGS 302B=01 302C=A2 302D=05 332C=FF 332D=00 334A=FF 334B=00 35B6=FF 35B7=00 35B8=FA "
    "35B9=00 36BC=FF 36BD=00 302B=00";
// Init sends this sequence right after the window registers and then programs the frame sync a
// second time, so a full IMX294 trace holds the sync twice, on either board.
const std::string kImx294Restart =
    "REGS 3000=01 3033=10 303C=02 3000=12 310B=00 P20 3000=02 35E5=9A 3000=00 P15 3033=10";
// VMAX 1446 and HMAX 874 on board 107's FPGA
const std::vector<std::string> kSync107 = {"FPGA 35=0x5A5", "FPGA 36=0x357", "FPGA 37=0x0"};
// Closes the exposure gate and leaves FPGA register 39 at 0 after a pulse of 8. It is expected in
// Init and again whenever an IMX294 exposure is set that needs no timer. Board 201 sends only the
// sensor write during Init.
const std::vector<std::string> kExit107 = {"REG 3111=00", "FPGA 39=0x1", "FPGA 39=0x8",
                                           "FPGA 39=0x0"};

// One complete bring-up: the input parameters, the exact device calls they must cause in order,
// and the figures the driver must report afterwards.
struct Scenario {
  const char* name;
  int board;
  SensorTypeE type;
  InitCameraParam_Tag param;
  std::vector<std::string> trace;
  // Line time does not follow from HMAX alone, because the count rate differs between modes: 874
  // counts in 36416.667 ns are 24 per microsecond, 1022 in 47314.815 ns are 21.6, and 1188 in
  // 16500 ns are 72.
  uint32_t hmax, vmax;
  double lineTimeNs;
  uint32_t imageBytes;
  // Rounded down: 2000 s at 16500 ns a line is 121212121.2 lines, expected as 121212121.
  uint32_t expLinesMax;
};

// Board 107 takes the frame sync as FPGA registers, with the frame length less one in 35 and HMAX
// less 19 in 36: 1446 gives 0x5A5 and 874 gives 0x357. Board 201 takes one SYNC call with the
// plain numbers. The odd offsets 1001 and 901 check that starts are rounded down to even ones.
std::vector<Scenario> Scenarios() {
  // In the MEM steps the third number is the image size raised to the next whole mebibyte, and one
  // more if it is already whole: 4194304 bytes give 5242880. The second number is a whole multiple
  // of the third, here 10, 25, 14 and 42 times.
  return {
      {"IMX294 board 107, 4144X2822, 8-bit, speed 2", 107, SENSOR_IMX294C,
       Param(Window(28, 4144, 2822, 0, 0), kBayerGRBG8, 2),
       Cat({kGpio45, {"I2C 52 18", "IN 0x40", "TRIG 0 0 1 0"}, kImx294Start,
            {"REGS 302B=01 .. x30", kImx294UnityGain}, kSync107, {kImx294Shs1442}, kExit107,
            // full height: no vertical start or pad; window 48 .. 4192
            {"REGS 302B=01 3035=01 30DD=01 3036=30 3037=00 3038=60 3039=10 30E0=00 30E1=00 "
             "30DE=00 30DF=00 302B=00",
             "REGS 302B=01 3130=44 3131=0B 3132=34 3133=0B 302B=00", kImx294Restart},
            kSync107,
            {"IMG 48 0 4144 2822 4144 2822 8", "MEM 0 125829120 12582912 0", "FMT 0x01080008"}}),
       874, 1446, 36416.667, 4144 * 2822, 54919908},
      {"IMX294 board 201, 2048x1024 at (1001, 901), 12-bit, speed 0", 201, SENSOR_IMX294C,
       Param(Window(255, 2048, 1024, 1001, 901), kBayerGRBG12, 0, 1),
       Cat({kFpgaReset, {"I2C 52 18", "IN 0x63", "TRIG 0 0 1 0"}, kImx294Start,
            {"REGS 302B=01 .. x30", kImx294UnityGain, "SYNC 1446 1022 18",
             kImx294Shs1442, "REG 3111=00",
             // window 1048 .. 3096, vertical start 900, pad (2822 - 1024) / 2 = 899
             "REGS 302B=01 3035=01 30DD=01 3036=18 3037=04 3038=18 3039=0C 30E0=84 30E1=03 "
             "30DE=83 30DF=03 302B=00",
             "REGS 302B=01 3130=3E 3131=04 3132=2E 3133=04 302B=00", kImx294Restart,
             "SYNC 1446 1022 18", "IMG 48 0 2048 1024 2048 1024 16",
             "MEM 0 131072000 5242880 1", "FMT 0x01100010"}}),
       1022, 1446, 47314.815, 2048 * 1024 * 2, 42270058},
      {"IMX533 board 107, 3008X3008, 8-bit, speed 1", 107, SENSOR_IMX533C,
       Param(Window(25, 3008, 3008, 0, 0), kBayerGRBG8, 1),
       Cat({kGpio45,
            // the converter always runs at 12 bits
            {"I2C 129 18", "IN 0x43", "TRIG 0 0 1 0", "REGS 019E=01 .. x23", "REGS 0040=0A .. x25",
             "REGS 0001=40 0025=0A 0052=9B 0058=8A 0059=04 068A=20 0A2F=73 0A36=73 00AE=01",
             "REGS 0016=F1 0017=05 0030=00 0031=00 003E=00 002D=01 004D=08 01C3=12 01C4=12 "
             "01C5=12 01C6=12",
             "REG 0000=01",
             // starts 0 and 15, width 3008, height + 2
             "REGS 0005=01 00A5=01 00A6=00 00A7=00 0006=0F 0007=00 0187=02 018C=C0 018D=0B "
             "0008=C2 0009=0B",
             "REGS 0012=00 0013=00 0014=00 0015=00 0016=F1 0017=05",
             "REGS 0000=01 019E=01 0000=00",
             // VMAX 3049, HMAX 1188
             "FPGA 35=0xBE8", "FPGA 36=0x491", "FPGA 37=0x0", "IMG 1 18 3008 3008 3008 3008 8",
             "MEM 0 132120576 9437184 0", "FMT 0x01080008"}}),
       1188, 3049, 16500.0, 3008 * 3008, 121212121},
      {"IMX533 board 201, 1024x1024 at (1001, 500), 12-bit, speed 2", 201, SENSOR_IMX533C,
       Param(Window(255, 1024, 1024, 1001, 500), kBayerGRBG12, 2),
       Cat({kFpgaReset,
            {"I2C 129 18", "IN 0x63", "TRIG 0 0 1 0", "REGS 019E=01 .. x23", "REGS 0040=0A .. x25",
             "REGS 0001=40 0025=0A 0052=9B 0058=8A 0059=04 068A=20 0A2F=73 0A36=73 00AE=01",
             "REGS 0016=F1 0017=05 0030=00 0031=00 003E=00 002D=01 004D=08 01C3=12 01C4=12 "
             "01C5=12 01C6=12",
             "REG 0000=01",
             // horizontal start 1000 in steps of 16, vertical start 515
             "REGS 0005=01 00A5=01 00A6=3E 00A7=00 0006=03 0007=02 0187=02 018C=00 018D=04 "
             "0008=02 0009=04",
             "REGS 0012=00 0013=00 0014=00 0015=00 0016=F1 0017=05",
             "REGS 0000=01 019E=01 0000=00", "SYNC 3049 1188 18",
             "IMG 1 18 1024 1024 1024 1024 16", "MEM 0 132120576 3145728 0", "FMT 0x01100010"}}),
       1188, 3049, 16500.0, 1024 * 1024 * 2, 121212121},
  };
}

// Any type other than SENSOR_IMX294C yields an IMX533. The driver keeps using the device and the
// timers, so both must outlive it; callers declare them first so that the driver is destroyed
// before them.
std::unique_ptr<CSonySlaveSensor> Make(SensorTypeE type, FakeImgInf* dev, FakeTimers* timers) {
  if (type == SENSOR_IMX294C) return std::make_unique<CIMX294>(type, dev, timers);
  return std::make_unique<CIMX533>(type, dev, timers);
}

TEST(Imx294Imx533Init, ScenarioTable) {
  for (auto s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    // The board type is set before the driver is made. Register 15 is preset for board 201, whose
    // reset reads it and must give back the other bits unchanged; board 107 never touches it.
    dev.SetFpgaType(s.board);
    dev.SetFpgaRegValue(15, 0x12345);
    FakeTimers timers;
    auto drv = Make(s.type, &dev, &timers);
    // Drops whatever the constructor recorded, so the trace below is that of Init alone.
    dev.ClearRecords();
    ASSERT_EQ(drv->Init(&s.param), 0);
    // Compares the whole list, so an extra, missing or swapped call fails as surely as a wrong
    // value.
    EXPECT_EQ(Trace(dev), s.trace);
    EXPECT_EQ(drv->HMax(), s.hmax);
    EXPECT_EQ(drv->VMax(), s.vmax);
    EXPECT_NEAR(drv->LineTimeNs(), s.lineTimeNs, 0.001);
    // The exposure of 4 lines that Init sets must not start the super-long timer.
    EXPECT_TRUE(timers.log.empty());
    _stImageInfo info{};
    ASSERT_EQ(drv->GetImageInfo(&info), 0);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uMediaType, s.param.uMediaType);
    _tSensorCfg cfg{};
    ASSERT_EQ(drv->GetSensorCfg(&cfg), 0);
    EXPECT_EQ(cfg.sExpose.uExpLinesMax, s.expLinesMax);  // lines in 2000 s
    _tSdkImageResolution got{};
    drv->GetImageResolution(&got);
    // The offset reported back is the even one, 1000 for a request of 1001, even on the IMX533,
    // whose start register counts in steps of 16 and so really begins at 992.
    EXPECT_EQ(got.iHOffset, s.param.sResolution.iHOffset & ~1);
  }
}

// The mode tables are given whole: every pair is pinned.
TEST(Imx294Imx533Init, Imx294ModeTablesWhole) {
  // The table is a flat list of address, value, address, value. Both rows use the same window and
  // speed, so only the pixel format can choose between the two tables.
  struct Row {
    unsigned media;
    std::vector<int64_t> table;
  } rows[] = {
      {kBayerGRBG8,
       {0x302B, 0x01, 0x3004, 0x00, 0x3005, 0x06, 0x3006, 0x00, 0x3007, 0xA0, 0x3030, 0x77,
        0x3068, 0x1A, 0x3069, 0x00, 0x3080, 0x00, 0x3081, 0x01, 0x30A8, 0x02, 0x357F, 0x0C,
        0x3580, 0x0A, 0x3581, 0x08, 0x3583, 0x72, 0x3846, 0x00, 0x3847, 0x00, 0x384A, 0x00,
        0x384B, 0x00, 0x3E7E, 0x00, 0x3E7F, 0x08, 0x3ED0, 0x80, 0x3ED1, 0x10, 0x302B, 0x00,
        0x302B, 0x01, 0x3084, 0x40, 0x3085, 0x0A, 0x3086, 0x40, 0x3087, 0x0A, 0x302B, 0x00}},
      {kBayerGRBG12,
       {0x302B, 0x01, 0x3004, 0x00, 0x3005, 0x0B, 0x3006, 0x00, 0x3007, 0xA0, 0x3030, 0x77,
        0x3068, 0x44, 0x3069, 0x00, 0x3080, 0x00, 0x3081, 0x01, 0x30A8, 0x02, 0x357F, 0x0A,
        0x3580, 0x09, 0x3581, 0x07, 0x3583, 0x51, 0x3846, 0x00, 0x3847, 0x00, 0x384A, 0x00,
        0x384B, 0x00, 0x3E7E, 0x00, 0x3E7F, 0x08, 0x3ED0, 0x80, 0x3ED1, 0x10, 0x302B, 0x00,
        0x302B, 0x01, 0x3084, 0xFB, 0x3085, 0x0B, 0x3086, 0xFB, 0x3087, 0x0B, 0x302B, 0x00}},
  };
  for (const auto& r : rows) {
    FakeImgInf dev;
    dev.SetFpgaType(107);
    CIMX294 drv(SENSOR_IMX294C, &dev);
    auto p = Param(Window(28, 4144, 2822, 0, 0), r.media, 2);
    ASSERT_EQ(drv.Init(&p), 0);
    const auto lists = dev.Calls("WriteSensorRegs");
    // Must stop the test here, since indexing a shorter list would be out of bounds. The mode
    // table is the fifth list Init writes, after the four in kImx294Start; a new list ahead of it
    // would shift the index.
    ASSERT_GE(lists.size(), 5u);
    EXPECT_EQ(lists[4].args, r.table);
  }
  EXPECT_EQ(CIMX294::kSettingsPairs, 174);
  EXPECT_EQ(CIMX533::kSettingsPairs, 74);
}

// The two long tables that the scenarios show only as x23 and x25. They are the first two lists
// after the reset. The 8-bit format is used here although the converter stays at 12 bits.
TEST(Imx294Imx533Init, Imx533StartTablesWhole) {
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CIMX533 drv(SENSOR_IMX533C, &dev);
  auto p = Param(Window(25, 3008, 3008, 0, 0), kBayerGRBG8, 2);
  ASSERT_EQ(drv.Init(&p), 0);
  const auto lists = dev.Calls("WriteSensorRegs");
  ASSERT_GE(lists.size(), 2u);
  EXPECT_EQ(lists[0].args,
            (std::vector<int64_t>{0x019E, 0x01, 0x0133, 0x8D, 0x0368, 0xE1, 0x0000, 0x04,
                                  0x0028, 0x04, 0x0029, 0x00, 0x00C6, 0x08, 0x01C0, 0x0A,
                                  0x01C5, 0x12, 0x01C6, 0x12, 0x01C9, 0xDF, 0x04AA, 0x03,
                                  0x04AB, 0x28, 0x04CF, 0x02, 0x067A, 0x33, 0x00AE, 0x01,
                                  0x0001, 0x40, 0x0002, 0x10, 0x0005, 0x01, 0x0187, 0x02,
                                  0x00A5, 0x01, 0x0046, 0x07, 0x00AE, 0x01}));
  EXPECT_EQ(lists[1].args,
            (std::vector<int64_t>{0x0040, 0x0A, 0x0041, 0x00, 0x0042, 0x0A, 0x0043, 0x00,
                                  0x0053, 0x04, 0x005B, 0x00, 0x0111, 0x02, 0x0113, 0x00,
                                  0x004E, 0x00, 0x00A4, 0x00, 0x00D4, 0x00, 0x0501, 0x08,
                                  0x0502, 0x05, 0x0503, 0x00, 0x00A5, 0x00, 0x00A6, 0x00,
                                  0x00A7, 0x00, 0x0187, 0x00, 0x018C, 0x00, 0x018D, 0x00,
                                  0x0120, 0x00, 0x0121, 0x01, 0x0122, 0x00, 0x0123, 0x00,
                                  0x00AE, 0x01}));
}

// Covers three kinds of refusal: a board neither driver knows, arguments out of range, and a
// device call that fails part way through Init.
TEST(Imx294Imx533Init, UnsupportedBoardsBadSpeedAndFailures) {
  for (auto type : {SENSOR_IMX294C, SENSOR_IMX533C}) {
    // 106, 108 and 200 lie right beside the supported 107 and 201, so a range comparison in place
    // of an exact match would be caught.
    for (int board : {0, 5, 100, 106, 108, 200, 303}) {
      SCOPED_TRACE(std::to_string(type) + " on " + std::to_string(board));
      FakeImgInf dev;
      dev.SetFpgaType(board);
      FakeTimers timers;
      auto drv = Make(type, &dev, &timers);
      auto p = Param(Window(255, 1024, 1024, 0, 0), kBayerGRBG8, 2);
      dev.ClearRecords();
      EXPECT_EQ(drv->Reset(), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(drv->SetFrameSpeed(2), CAMERA_STATUS_NOT_SUPPORTED);
      // Calls that have nothing to do on an unknown board still return 0, while the ones that
      // would have to program it report NOT_SUPPORTED. Neither kind may reach the device, as the
      // empty trace shows.
      EXPECT_EQ(drv->Enable(), 0);
      EXPECT_EQ(drv->Disable(), 0);
      EXPECT_EQ(drv->SetSnapshotMode(1), 0);
      EXPECT_TRUE(Trace(dev).empty());
    }
    FakeImgInf dev;
    dev.SetFpgaType(107);
    FakeTimers timers;
    auto drv = Make(type, &dev, &timers);
    auto p = Param(Window(255, 1024, 1024, 0, 0), kBayerGRBG8, 2);
    ASSERT_EQ(drv->Init(&p), 0);
    // Kept to prove that the refused speed leaves the timing as it was. A driver that stored the
    // speed before checking it would report a wrong line time or speed below.
    const double line = drv->LineTimeNs();
    dev.ClearRecords();
    EXPECT_EQ(drv->SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv->LineTimeNs(), line);
    int speed = -1;
    drv->GetFrameSpeed(&speed);
    EXPECT_EQ(speed, 2);
    // 4000 + 1024 = 5024 is wider than either sensor (4144 and 3008). Below, 3000 + 1024 = 4024 is
    // likewise taller than 2822 and 3008. Both must be refused before the first device call.
    auto bad = Param(Window(255, 1024, 1024, 4000, 0), kBayerGRBG8, 2);
    EXPECT_EQ(drv->Init(&bad), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(drv->SetImageResolutionOffset(0, 3000), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(Trace(dev).empty());
  }
  // Failures: the first one is Init's result, wherever it stops.
  struct Row {
    SensorTypeE type;
    int board;
    const char* op;
    // How many calls of this operation succeed before one fails. It counts along the Init trace:
    // on board 107 the IMX294 writes FPGA registers three times for the sync, three for the gate
    // and three for the second sync, so 7 hits the middle of the last group.
    int skip;
  } rows[] = {
      {SENSOR_IMX294C, 107, "SetGpioVal", 0},      {SENSOR_IMX294C, 107, "WriteSensorRegs", 0},
      {SENSOR_IMX294C, 107, "WriteSensorRegs", 4},  // mode table: Init goes on
      {SENSOR_IMX294C, 107, "WriteSensorRegs", 7},  // window: Init goes on
      {SENSOR_IMX294C, 107, "WriteFpgaReg", 7},     // last frame sync
      {SENSOR_IMX294C, 201, "SetFpgaOutputSyncParam", 1},
      {SENSOR_IMX294C, 201, "SetFpgaInputImgParam", 0},
      {SENSOR_IMX533C, 107, "WriteSensorRegs", 4},  // window: Init goes on
      {SENSOR_IMX533C, 107, "WriteSensorReg", 0},
      {SENSOR_IMX533C, 201, "SetFpgaOutputSyncParam", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " after " + std::to_string(r.skip) + " on " +
                 std::to_string(r.board));
    FakeImgInf dev;
    dev.SetFpgaType(r.board);
    FakeTimers timers;
    auto drv = Make(r.type, &dev, &timers);
    auto p = Param(Window(255, 1024, 1024, 0, 0), kBayerGRBG8, 2);
    // Just one call fails and all later ones succeed. Where Init carries on after an error, it
    // must therefore remember that error and not return the status of its last call.
    dev.Fail(r.op, CAMERA_STATUS_IO_ERROR, r.skip, 1);
    EXPECT_EQ(drv->Init(&p), CAMERA_STATUS_IO_ERROR);
  }
}

// ------------------------------------------------------------ exposure

struct Rig {
  // Members are destroyed in reverse order, so the driver goes first and can still stop its timer
  // and reach its device. Moving drv above the other two would leave it with dangling pointers in
  // its destructor.
  FakeImgInf dev;
  FakeTimers timers;
  std::unique_ptr<CSonySlaveSensor> drv;
  // Brings the driver up with a 1024x1024 window and then clears both logs, so the first Step or
  // Timer shows only what the test itself caused. Init is checked with EXPECT because a fatal
  // assertion cannot be used in a constructor.
  explicit Rig(SensorTypeE type, int board = 107, int speed = 2) {
    dev.SetFpgaType(board);
    drv = Make(type, &dev, &timers);
    auto p = Param(Window(255, 1024, 1024, 0, 0), kBayerGRBG8, speed);
    EXPECT_EQ(drv->Init(&p), 0);
    dev.ClearRecords();
    timers.log.clear();
  }
  // Returns the device calls since the previous Step and forgets them. Calling it without looking
  // at the result is how the tests skip calls they do not care about.
  std::vector<std::string> Step() {
    auto t = Trace(dev);
    dev.ClearRecords();
    return t;
  }
  // The same for the timer operations; the two logs are separate, so the order between a device
  // call and a timer call is not checked.
  std::vector<std::string> Timer() {
    auto t = timers.log;
    timers.log.clear();
    return t;
  }
};

using Lines = std::vector<std::string>;

TEST(Imx294Exposure, FrameLengthSuperLongTimerAndBack) {
  Rig r(SENSOR_IMX294C);
  // 0.5 s: 13 730 lines, 13 755 in the FPGA's frame, SHS 25, no timer
  ASSERT_EQ(r.drv->SetExposure(500000), 0);
  // 500000 us / 36.416667 us = 13729.98, rounded to the nearest line. The frame must hold 25 lines
  // more than the exposure, 13755, and is sent less one as 0x35BA. SHS is frame minus exposure,
  // hence 25 = 0x19.
  EXPECT_EQ(r.drv->ExposureLines(), 13730u);
  EXPECT_EQ(r.Step(),
            Cat({{"FPGA 35=0x35BA", "FPGA 36=0x357", "FPGA 37=0x0",
                  "REGS 302B=01 302C=19 302D=00 332C=FF 332D=00 334A=FF 334B=00 35B6=FF "
                  "35B7=00 35B8=FA 35B9=00 36BC=FF 36BD=00 302B=00"},
                 kExit107}));
  EXPECT_TRUE(r.Timer().empty());

  // 1 s: 27 460 lines, the super-long table and the timer at 100 ms
  ASSERT_EQ(r.drv->SetExposure(1e6), 0);
  EXPECT_EQ(r.drv->ExposureLines(), 27460u);
  // Against the normal table the low and high bytes now form 0xFFFE in place of 0x00FF, and 0xFFF9
  // in place of 0x00FA. The gate's idle sequence is absent because from here on the timer drives
  // the gate.
  EXPECT_EQ(r.Step(), (Lines{"FPGA 35=0x6B5C", "FPGA 36=0x357", "FPGA 37=0x0",
                             "REGS 302B=01 302C=19 302D=00 332C=FE 332D=FF 334A=FE 334B=FF "
                             "35B6=FE 35B7=FF 35B8=F9 35B9=FF 36BC=FE 36BD=FF 302B=00"}));
  EXPECT_EQ(r.Timer(), (Lines{"create 100"}));
  // State 0 means the cycle has started but no tick has come yet; ticks then alternate between 2,
  // gate closed, and 1, gate open.
  EXPECT_EQ(r.drv->TimerState(), 0u);

  // First tick closes the gate and pulses the read-out; the next opens it
  // for the exposure (27 460 lines = 1000.0017 ms); then closed again.
  struct Tick {
    Lines device, timer;
    uint32_t state;
  } ticks[] = {
      {{"REG 3111=00", "FPGA 39=0x1", "FPGA 39=0x9", "FPGA 39=0x1"}, {"interval 100"}, 2},
      {{"REG 3111=01", "FPGA 39=0x7"}, {"interval 1000"}, 1},
      {{"REG 3111=00", "FPGA 39=0x1", "FPGA 39=0x9", "FPGA 39=0x1"}, {"interval 100"}, 2},
      {{"REG 3111=01", "FPGA 39=0x7"}, {"interval 1000"}, 1},
  };
  // Two full rounds are fired, so the return from open to closed is covered as well as the first
  // tick. The interval set in a tick is how long the phase just entered lasts: 100 ms closed, 1000
  // ms open, the fraction dropped.
  for (const auto& t : ticks) {
    r.timers.Fire();
    EXPECT_EQ(r.Step(), t.device);
    EXPECT_EQ(r.Timer(), t.timer);
    EXPECT_EQ(r.drv->TimerState(), t.state);
  }
  // A soft trigger starts the cycle over and reports the trigger's status.
  r.dev.Fail("SetSoftTrigger", CAMERA_STATUS_TIME_OUT, 0, 1);
  EXPECT_EQ(r.drv->SnapshotTrigger(), CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(r.Timer(), (Lines{"interval 100"}));
  EXPECT_EQ(r.drv->TimerState(), 0u);
  r.Step();

  // 10 ms: the timer goes, the gate idles and the FPGA's line is pulsed with 8.
  ASSERT_EQ(r.drv->SetExposure(10000), 0);
  // 10000 / 36.416667 = 274.6, rounded to 275. With 25 lines added this is still below 1446, so
  // the frame returns to VMAX.
  EXPECT_EQ(r.drv->ExposureLines(), 275u);
  EXPECT_EQ(r.Timer(), (Lines{"destroy"}));
  const Lines step = r.Step();
  // Three sync registers, the exposure list, then the four gate steps. The size is asserted first
  // because the lines below index into the list.
  ASSERT_EQ(step.size(), 8u);
  EXPECT_EQ(Lines(step.begin() + 4, step.end()), kExit107);
  // SHS 1446 - 275 = 1171
  EXPECT_EQ(step[3].substr(0, 30), "REGS 302B=01 302C=93 302D=04 3");
  EXPECT_FALSE(r.drv->HasTimer());
}

TEST(Imx294Exposure, TimerNeverOutlivesTheStream) {
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each is a way of
    // leaving continuous super-long exposure.
    int (*end)(CSonySlaveSensor&);
  } rows[] = {
      {"Uninit", [](CSonySlaveSensor& d) { return d.Uninit(); }},
      {"software trigger mode", [](CSonySlaveSensor& d) { return d.SetSnapshotMode(1); }},
      {"hardware trigger mode", [](CSonySlaveSensor& d) { return d.SetSnapshotMode(2); }},
      {"reopen", [](CSonySlaveSensor& d) {
         auto p = Param(Window(255, 1024, 1024, 0, 0), kBayerGRBG8, 2);
         return d.Init(&p);
       }},
  };
  for (auto type : {SENSOR_IMX294C, SENSOR_IMX533C}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(type));
      Rig r(type);
      // 200000 lines last over a second on both sensors, 7.3 s on the IMX294 and 3.3 s on the
      // IMX533, and exceed 16 bits, so either driver has to use the timer.
      ASSERT_EQ(r.drv->SetExposureLines(200000), 0);
      ASSERT_TRUE(r.drv->HasTimer());
      ASSERT_EQ(row.end(*r.drv), 0);
      EXPECT_FALSE(r.drv->HasTimer());
      // The driver's own view and the fake's are both checked: clearing the driver's pointer
      // without calling DestroyTimer would satisfy HasTimer but leave the fake's timer alive.
      EXPECT_EQ(r.timers.log.back(), "destroy");
      EXPECT_FALSE(r.timers.timer);
    }
    // The destructor, too.
    FakeTimers timers;
    {
      // The device and driver live in this inner scope and the timers outside it, so the fake can
      // still be examined after the destructor has run.
      FakeImgInf dev;
      dev.SetFpgaType(201);
      auto drv = Make(type, &dev, &timers);
      auto p = Param(Window(255, 1024, 1024, 0, 0), kBayerGRBG8, 2);
      ASSERT_EQ(drv->Init(&p), 0);
      ASSERT_EQ(drv->SetExposureLines(200000), 0);
      ASSERT_TRUE(timers.timer);
    }
    EXPECT_FALSE(timers.timer);
  }
}

TEST(Imx533Exposure, NormalLongAndSuperLongModes) {
  Rig r(SENSOR_IMX533C);
  // VMAX 3049 less one, and HMAX 1188 less 19: the IMX533's normal frame on board 107.
  const Lines syncVMax = {"FPGA 35=0xBE8", "FPGA 36=0x491", "FPGA 37=0x0"};
  // The rows build on one another: each is judged from the state the row before it left, so their
  // order matters. 80000 writes nothing to the device only because 70000 already made the exposure
  // super-long. Mode 0 is an exposure within VMAX, 1 a longer frame, 2 the timer cycle.
  struct Step {
    unsigned lines;
    Lines device, timer;
    uint32_t mode;
  } steps[] = {
      // 20 000 lines: frame 20 004 halved to 10 002, code 2
      {20000,
       {"FPGA 35=0x2711", "FPGA 36=0x491", "FPGA 37=0x0", "REGS 0016=02 0017=00 0012=02 0013=00"},
       {},
       1},
      // 40 000 lines: frame 40 004 quartered to 10 001, code 3
      {40000,
       {"FPGA 35=0x2710", "FPGA 36=0x491", "FPGA 37=0x0", "REGS 0016=02 0017=00 0012=03 0013=00"},
       {},
       1},
      // 70 000 lines: super-long, frame back to VMAX, timer started
      {70000, Cat({syncVMax, {"REGS 0016=02 0017=00 0012=00 0013=00"}}), {"create 100"}, 2},
      // still super-long: only the cycle restarts
      {80000, {}, {"interval 100"}, 2},
      // 8000 lines: frame 8004 with code 0, the timer goes
      {8000,
       Cat({{"FPGA 35=0x1F43", "FPGA 36=0x491", "FPGA 37=0x0",
             "REGS 0016=02 0017=00 0012=00 0013=00", "REG 019E=01", "FPGA 39=0x1", "FPGA 39=0x8",
             "FPGA 39=0x0"}}),
       {"destroy"},
       1},
      // 1000 lines: SHR 2049 written halved, the frame back to VMAX
      {1000, Cat({{"REGS 0016=00 0017=04 0012=00 0013=00"}, syncVMax}), {}, 0},
      // 3045 lines still fit the frame: SHR 4
      {3045, {"REGS 0016=02 0017=00 0012=00 0013=00"}, {}, 0},
      // 0 is 4 lines: SHR 3045
      {0, {"REGS 0016=F2 0017=05 0012=00 0013=00"}, {}, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.lines);
    // In mode 0 SHR is VMAX minus the lines and is written halved, rounded down: 1000 lines give
    // 2049, written as 1024 = 0x400. In the other modes SHR is 4, written as 2, and the frame is
    // the lines plus 4.
    ASSERT_EQ(r.drv->SetExposureLines(s.lines), 0);
    EXPECT_EQ(r.Step(), s.device);
    EXPECT_EQ(r.Timer(), s.timer);
    // ExposureMode belongs to CIMX533 and not to the common base, and the cast holds because this
    // rig was made with the IMX533 type.
    EXPECT_EQ(static_cast<CIMX533&>(*r.drv).ExposureMode(), s.mode);
    EXPECT_EQ(r.drv->ExposureLines(), std::max(4u, s.lines));
  }

  // The super-long cycle: IMX533 opens its gate with 4 and closes it after
  // the exposure with the FPGA's line first.
  ASSERT_EQ(r.drv->SetExposureLines(80000), 0);  // 1320 ms
  // The start of the cycle was checked in the table above, so its calls are dropped here and only
  // the ticks remain.
  r.Step();
  r.Timer();
  struct Tick {
    Lines device, timer;
  } ticks[] = {
      {{"REG 019E=00", "FPGA 39=0x1", "FPGA 39=0x9", "FPGA 39=0x1"}, {"interval 100"}},
      {{"REG 019E=04", "FPGA 39=0x7"}, {"interval 1320"}},
      {{"FPGA 39=0x1", "REG 019E=00", "FPGA 39=0x9", "FPGA 39=0x1"}, {"interval 100"}},
  };
  // Closing appears in two orders: on the first tick the sensor's gate register is written before
  // FPGA register 39, after an exposure the FPGA comes first. Comparing lists in order keeps the
  // two apart.
  for (const auto& t : ticks) {
    r.timers.Fire();
    EXPECT_EQ(r.Step(), t.device);
    EXPECT_EQ(r.Timer(), t.timer);
  }
  EXPECT_EQ(r.drv->SnapshotTrigger(), 0);
  // Unlike the IMX294, which restarts with 100 ms, this driver restarts its cycle with the
  // exposure time, 80000 lines x 16.5 us = 1320 ms.
  EXPECT_EQ(r.Timer(), (Lines{"interval 1320"}));
  EXPECT_EQ(r.drv->TimerState(), 0u);
  // Failing writes are reported.
  r.dev.Fail("WriteFpgaReg", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(r.drv->SetExposureLines(20000), CAMERA_STATUS_IO_ERROR);
  r.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(r.drv->SetExposureLines(1000), CAMERA_STATUS_IO_ERROR);
}

// The frame code's edges: the stretched frame must fit 16 bits.
TEST(Imx533Exposure, FrameCodeEdges) {
  Rig r(SENSOR_IMX533C);
  // Each pair of rows straddles a limit of the frame, which is the lines plus 4. Up to 0x3FFF it
  // is sent whole with code 0, up to 0x7FFF halved with code 2, up to 0xFFFF quartered with code
  // 3, and beyond that the exposure is super-long. 16379 gives 16383 and stays whole; 16380 gives
  // 16384, halved to 8192 and sent less one as 0x1FFF.
  struct Step {
    unsigned lines;
    Lines device;
    uint32_t mode;
  } steps[] = {
      {16379, {"FPGA 35=0x3FFE", "FPGA 36=0x491", "FPGA 37=0x0",
               "REGS 0016=02 0017=00 0012=00 0013=00"}, 1},
      {16380, {"FPGA 35=0x1FFF", "FPGA 36=0x491", "FPGA 37=0x0",
               "REGS 0016=02 0017=00 0012=02 0013=00"}, 1},
      {32763, {"FPGA 35=0x3FFE", "FPGA 36=0x491", "FPGA 37=0x0",
               "REGS 0016=02 0017=00 0012=02 0013=00"}, 1},
      {32764, {"FPGA 35=0x1FFF", "FPGA 36=0x491", "FPGA 37=0x0",
               "REGS 0016=02 0017=00 0012=03 0013=00"}, 1},
      {65531, {"FPGA 35=0x3FFE", "FPGA 36=0x491", "FPGA 37=0x0",
               "REGS 0016=02 0017=00 0012=03 0013=00"}, 1},
      {65532, {"FPGA 35=0xBE8", "FPGA 36=0x491", "FPGA 37=0x0",
               "REGS 0016=02 0017=00 0012=00 0013=00"}, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.lines);
    ASSERT_EQ(r.drv->SetExposureLines(s.lines), 0);
    EXPECT_EQ(r.Step(), s.device);
    EXPECT_EQ(static_cast<CIMX533&>(*r.drv).ExposureMode(), s.mode);
  }
  EXPECT_TRUE(r.drv->HasTimer());
}

// Exposures from the application arrive unclamped: no field wraps, and
// what is reported is what was programmed.
TEST(Imx294Imx533Exposure, SweepNeverWrapsAField) {
  for (auto type : {SENSOR_IMX294C, SENSOR_IMX533C}) {
    for (int board : {107, 201}) {
      SCOPED_TRACE(std::to_string(type) + " on " + std::to_string(board));
      // One rig serves the whole sweep, so each value is also a change from the one before, such
      // as from NaN straight back to 100 us.
      Rig r(type, board);
      const double inf = std::numeric_limits<double>::infinity();
      // Negative, infinite and NaN values have no valid conversion to an unsigned line count, so
      // the driver has to limit them before converting. They are accepted with status 0 and must
      // still give at least 4 lines.
      for (double us : {-1.0, 0.0, 20.0, 49000.0, 51000.0, 999999.0, 1e6, 3e6, 2e9, 1e12, 1e300,
                        inf, std::nan(""), 100.0}) {
        SCOPED_TRACE(us);
        r.dev.ClearRecords();
        ASSERT_EQ(r.drv->SetExposure(us), 0);
        // Sensor registers are one byte wide, so a value above 0xFF would mean that a field was
        // not split properly.
        for (const auto& w : r.dev.SensorWrites()) EXPECT_LE(w.second, 0xFF);
        // IMX294: the sync's frame holds the exposure and 25 lines more, at
        // most the 16 bits the device's parameter takes.
        for (const auto& c : r.dev.Calls("SetFpgaOutputSyncParam")) {
          EXPECT_GE(c.args[0], 1);
          if (type == SENSOR_IMX294C) {
            // The sum is made in 64 bits, since adding 25 to a line count near the 32-bit limit
            // would wrap to a tiny frame and make the expectation itself wrong.
            const uint64_t frame = std::max<uint64_t>(r.drv->ExposureLines() + uint64_t{25}, 1446);
            EXPECT_EQ(c.args[0], static_cast<int64_t>(std::min<uint64_t>(frame, 0xFFFF)));
          }
        }
        // Puts the 32-bit frame together from register 35, the low half, and 37, the high half.
        // Since 35 assigns and 37 adds to it, this relies on 35 being written first in each sync,
        // and the last sync wins.
        uint64_t frame = 0;
        for (const auto& w : r.dev.FpgaWrites()) {
          if (w.first == 35) frame = w.second;
          if (w.first == 37) frame |= uint64_t{w.second} << 16;
        }
        // IMX294: the FPGA's frame holds the exposure and 25 lines more.
        if (type == SENSOR_IMX294C && board == 107 && !r.dev.FpgaWrites().empty()) {
          // One is added because the register holds the frame less one. The check is skipped when
          // nothing was written, as the frame would then read 0.
          EXPECT_GE(frame + 1, std::min<uint64_t>(r.drv->ExposureLines(), 0xFFFFFFFFu - 25));
        }
        double got = 0;
        r.drv->GetExposure(&got);
        // The tolerance grows with the exposure, because a fixed one would be too tight for the
        // huge values; the small constant covers the shortest.
        EXPECT_NEAR(got, r.drv->ExposureLines() * r.drv->LineTimeNs() / 1000, 1e-6 * got + 1e-9);
        EXPECT_GE(r.drv->ExposureLines(), 4u);
        // One second is enough for the IMX294, but the IMX533 must also outgrow its 16-bit frame.
        // With 16.5 us lines, 1 s is 60606 lines, which still fits, so the IMX533 runs it without
        // a timer.
        EXPECT_EQ(r.drv->HasTimer(), got >= 1e6 && (type == SENSOR_IMX294C ||
                                                    uint64_t{r.drv->ExposureLines()} + 4 > 0xFFFF));
        if (r.timers.timer) {
          // The interval is a signed 32-bit number of milliseconds; an exposure too long for it
          // could show up as a negative one.
          EXPECT_GE(r.timers.timer->m_interval, 0);
        }
      }
      // The last line count of each IMX533 mode and frame code beside the first of the next: 3045
      // + 4 = 3049 still fits VMAX and 3046 does not. 0xFFFFFFFF checks that adding the margin
      // does not wrap to a frame of nearly nothing.
      for (unsigned lines : {0u, 3045u, 3046u, 0x3FFBu, 0x3FFCu, 0x7FFBu, 0x7FFCu, 0xFFFBu,
                             0xFFFCu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(lines);
        ASSERT_EQ(r.drv->SetExposureLines(lines), 0);
        for (const auto& c : r.dev.Calls("SetFpgaOutputSyncParam")) EXPECT_GE(c.args[0], 1);
      }
    }
  }
}

// ---------------------------------------------------------------- gain

TEST(Imx294Imx533Gain, CodesAndAchievedGains) {
  // Gains are in thousandths. The analogue part is 2048 / (2048 - code) and each digital step
  // doubles it: code 1843 gives 9.990, doubled to 19980. A digital step is added once the analogue
  // part would pass 16, so 16001 becomes 8 x 2. At the last step, 3, the code may go higher: 1956
  // gives 22.26 x 8 = 178086.
  struct Row294 {
    unsigned request, max;
    CIMX294::GainSetting expected;
  } rows294[] = {
      {20000, 179000, {1843, 1, 19980}},  {1000, 179000, {0, 0, 1000}},
      {16000, 179000, {1920, 0, 16000}},  {16001, 179000, {1792, 1, 16000}},
      {32000, 179000, {1920, 1, 32000}},  {64000, 179000, {1920, 2, 64000}},
      {179000, 179000, {1956, 3, 178086}}, {500000, 179000, {1956, 3, 178086}},
      {0, 179000, {0, 0, 1000}},
  };
  for (const auto& r : rows294) {
    // The request is limited to the range from 1000 to max before coding: 0 gives unity and 500000
    // the same setting as 179000. What is achieved is rounded down, so it can lie a little below
    // the request.
    SCOPED_TRACE(r.request);
    const auto s = CIMX294::GainFor(r.request, r.max);
    EXPECT_EQ(s.code, r.expected.code);
    EXPECT_EQ(s.digital, r.expected.digital);
    EXPECT_EQ(s.achieved, r.expected.achieved);
  }
  // Here the analogue part is 4095 / (4095 - code), and 16, 32 and 48 stand for gains of 2, 4 and
  // 8 on top: 4095 / 410 = 9.9878, doubled to 19975. The highest code, 0xEFF, gives 15.996, so
  // 128000 ends at 127968.
  struct Row533 {
    unsigned request, max;
    CIMX533::GainSetting expected;
  } rows533[] = {
      {5000, 1000, {0, 0, 1000}},         {20000, 200000, {16, 3685, 19975}},
      {40000, 200000, {32, 3685, 39951}}, {100000, 200000, {48, 3767, 99878}},
      {128000, 200000, {48, 0xEFF, 127968}}, {0, 1000, {0, 0, 1000}},
  };
  for (const auto& r : rows533) {
    SCOPED_TRACE(r.request);
    const auto s = CIMX533::GainFor(r.request, r.max);
    EXPECT_EQ(s.digital, r.expected.digital);
    EXPECT_EQ(s.code, r.expected.code);
    EXPECT_EQ(s.achieved, r.expected.achieved);
  }

  Rig a(SENSOR_IMX294C);
  ASSERT_EQ(a.drv->SetGain(20000), 0);
  // Code 1843 is 0x733, low byte first in 300A and 300B, with the digital step in 3012.
  EXPECT_EQ(a.Step(), (Lines{"REGS 302B=01 3092=01 300A=33 300B=07 3012=01 302B=00"}));
  unsigned g = 0;
  a.drv->GetGain(&g);
  EXPECT_EQ(g, 19980u);
  // A failed write must leave the reported gain at the last one that reached the sensor, 19980,
  // and not at the 1000 just asked for.
  a.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(a.drv->SetGain(1000), CAMERA_STATUS_IO_ERROR);
  a.drv->GetGain(&g);
  EXPECT_EQ(g, 19980u);

  Rig b(SENSOR_IMX533C);
  ASSERT_EQ(b.drv->SetGain(5000), 0);
  // The capability limits this sensor to a gain of 1000, so 5000 is programmed and reported as
  // unity.
  EXPECT_EQ(b.Step(), (Lines{"REG 003E=00", "REG 0031=00", "REG 0030=00"}));
  b.drv->GetGain(&g);
  EXPECT_EQ(g, 1000u);
  // The second of the three writes fails. The failed call is still recorded, but the third must
  // not follow, which is why the trace ends after two.
  b.dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR, 1, 1);
  EXPECT_EQ(b.drv->SetGain(1000), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(b.Step(), (Lines{"REG 003E=00", "REG 0031=00"}));
}

// ---------------------------------------------------- stream, trigger, reports

TEST(Imx294Imx533Stream, EnableDisableAndSnapshotModes) {
  // The streaming calls expected for each sensor. Enable adds 0x80 to the input configuration that
  // Init left, 0x40 or 0x43, and Disable puts 0x100 in place of that 0x80.
  struct Row {
    SensorTypeE type;
    Lines stream;
  } rows[] = {
      {SENSOR_IMX294C, {"IN 0xC0", "REG 3000=1B", "IN 0x140", "PLL-EN 0"}},
      {SENSOR_IMX533C, {"IN 0xC3", "REG 0000=01", "IN 0x143", "PLL-EN 0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    Rig r(row.type);
    ASSERT_EQ(r.drv->Enable(), 0);
    ASSERT_EQ(r.drv->Disable(), 0);
    EXPECT_EQ(r.Step(), row.stream);
    r.dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR, 0, 1);
    EXPECT_EQ(r.drv->Disable(), CAMERA_STATUS_IO_ERROR);
    r.Step();

    ASSERT_EQ(r.drv->SetExposure(5000), 0);
    // Presets what the driver reads back: a mode change reads the trigger configuration first,
    // seen as TRIG-RD, before it writes a new one.
    r.dev.SetTriggerCfg(0x20, 3, 0, 0);
    r.Step();
    ASSERT_EQ(r.drv->SetSnapshotMode(1), 0);
    EXPECT_EQ(r.Step(), (Lines{"TRIG-RD", "TRIG 296 6 1 1", "PULSE 10 50000"}));
    ASSERT_EQ(r.drv->SetSnapshotMode(2), 0);
    EXPECT_EQ(r.Step(), (Lines{"TRIG-RD", "TRIG 296 6 1 1", "PULSE 10 50000"}));
    // Continuous again: the exposure as it was set is programmed once more.
    const uint32_t lines = r.drv->ExposureLines();
    ASSERT_EQ(r.drv->SetSnapshotMode(0), 0);
    const Lines back = r.Step();
    // Beyond the read and the write there must be at least one more call, the exposure being
    // programmed again. The calls differ between the sensors, so only their presence is checked
    // here.
    ASSERT_GE(back.size(), 3u);
    EXPECT_EQ(back[1], "TRIG 296 0 1 0");
    EXPECT_EQ(r.drv->ExposureLines(), lines);
    // An unknown mode is ignored: it returns 0 and touches nothing, not even to read the trigger
    // configuration.
    EXPECT_EQ(r.drv->SetSnapshotMode(7), 0);
    EXPECT_TRUE(r.Step().empty());
    r.dev.Fail("GetTriggerCfg", CAMERA_STATUS_IO_ERROR, 0, 1);
    EXPECT_EQ(r.drv->SetSnapshotMode(1), CAMERA_STATUS_IO_ERROR);
    // Without a super-long exposure the trigger only triggers.
    r.Step();
    // The exposure is 5 ms, so no gate cycle runs and the trigger must not create or restart a
    // timer.
    EXPECT_EQ(r.drv->SnapshotTrigger(), 0);
    EXPECT_EQ(r.Step(), (Lines{"SOFT"}));
    EXPECT_TRUE(r.Timer().empty());
  }
}

TEST(Imx294Imx533Report, IdentityCapabilityLimitsAndWindowMoves) {
  struct Row {
    SensorTypeE type;
    // The name differs by route: a driver object calls itself IMX294, while the static lookup by
    // type gives IMX294C. Both are pinned because callers may compare the text.
    const char *own, *stat, *size;
    uint32_t defRes;
    // The bit at the position of the default resolution index: 1 << 28 is 0x10000000 and 1 << 25
    // is 0x2000000.
    uint64_t mask;
    // In the order of the comparison below: exposure target, gain and line count, minimum then
    // maximum of each. These drivers have not been through Init, so the last figure is the limit
    // that holds before it, such as 22576 where an initialised IMX294 reports 54919908.
    std::vector<uint32_t> expose;
    int w, h;
  } rows[] = {
      {SENSOR_IMX294C, "IMX294", "IMX294C", "CMOS_10M", 28, 0x10000000,
       {10, 160, 1000, 179000, 4, 22576}, 4144, 2822},
      {SENSOR_IMX533C, "IMX533", "IMX533C", "CMOS_9M", 25, 0x2000000,
       {10, 160, 1000, 1000, 4, 24064}, 3008, 3008},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.own);
    for (int board : {107, 201, 0}) {
      FakeImgInf dev;
      dev.SetFpgaType(board);
      FakeTimers timers;
      auto drv = Make(r.type, &dev, &timers);
      SensorCapability cap;
      ASSERT_EQ(drv->GetCapability(cap), 0);
      // On a board the driver does not know, only the 8-bit format is offered; the other figures
      // checked here are the same on all three.
      EXPECT_EQ(cap.vecMediaTypes, board ? std::vector<unsigned>({kBayerGRBG8, kBayerGRBG12})
                                         : std::vector<unsigned>({kBayerGRBG8}));
      EXPECT_EQ(std::vector<uint32_t>({cap.bMonoSensor, cap.uDefGainR, cap.uDefGainG,
                                       cap.uDefGainB}),
                std::vector<uint32_t>({0, 220, 128, 227}));
      EXPECT_EQ(cap.uDefaultResolution, r.defRes);
      EXPECT_EQ(cap.uResolutionMask, r.mask);
      SensorType_Tag own{}, stat{};
      ASSERT_EQ(drv->GetSensorType(&own), 0);
      EXPECT_EQ(own.uSensorType, static_cast<uint32_t>(r.type));
      EXPECT_STREQ(own.acName, r.own);
      EXPECT_STREQ(own.acSizeClass, r.size);
      ASSERT_EQ(SensorInf::GetSensorType(r.type, &stat), 0);
      EXPECT_STREQ(stat.acName, r.stat);
      _tSensorCfg cfg{};
      ASSERT_EQ(drv->GetSensorCfg(&cfg), 0);
      const _tExpose& e = cfg.sExpose;
      EXPECT_EQ(std::vector<uint32_t>({e.uAeTargetMin, e.uAeTargetMax, e.uAnalogGainMin,
                                       e.uAnalogGainMax, e.uExpLinesMin, e.uExpLinesMax}),
                r.expose);
      const _tResolutionRange& rr = cfg.sResolutionRange;
      EXPECT_EQ(std::vector<int64_t>({rr.iHeightMax, rr.iHeightMin, rr.iWidthMax, rr.iWidthMin,
                                      rr.uModeMask0}),
                std::vector<int64_t>({r.h, 32, r.w, 32, 7}));
      // Only the low byte is kept, so 0x1F0 reads back as 0xF0.
      EXPECT_EQ(drv->SetBlackLevel(0x1F0), 0);
      int level = 0;
      drv->GetBlackLevel(&level);
      EXPECT_EQ(level, 0xF0);
      EXPECT_TRUE(Trace(dev).empty());  // kept, not sent
    }
    FakeImgInf dev;
    // The caller owns the object returned. Choosing the type by hand must not probe the chip,
    // hence no sensor register may be read.
    std::unique_ptr<SensorInf> drv(SensorInf::SensorManualSet(r.type, &dev));
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(dev.Count("ReadSensorReg"), 0u);
  }
  // A window move: IMX294 takes the new starts, IMX533 also writes them.
  Rig a(SENSOR_IMX294C);
  // Offsets are rounded down to even, then the sensor's own margin is added: 101 becomes 100 + 48
  // = 148 and 51 becomes 50 + 0. The IMX294 only remembers the new starts.
  ASSERT_EQ(a.drv->SetImageResolutionOffset(101, 51), 0);
  EXPECT_EQ(a.drv->CropHStart(), 148);
  EXPECT_EQ(a.drv->CropVStart(), 50);
  EXPECT_TRUE(a.Step().empty());
  Rig b(SENSOR_IMX533C);
  // Here the vertical margin is 15, so 51 becomes 50 + 15 = 65 = 0x41. The horizontal start is
  // kept as 1000 but written in steps of 16, rounded down to 62 = 0x3E.
  ASSERT_EQ(b.drv->SetImageResolutionOffset(1001, 51), 0);
  EXPECT_EQ(b.drv->CropHStart(), 1000);
  EXPECT_EQ(b.drv->CropVStart(), 65);
  EXPECT_EQ(b.Step(), (Lines{"REGS 0005=01 00A5=01 00A6=3E 00A7=00 0006=41 0007=00 0187=02 "
                             "018C=00 018D=04 0008=02 0009=04"}));
  b.dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(b.drv->SetImageResolutionOffset(0, 0), CAMERA_STATUS_IO_ERROR);
}

// ------------------------------------------------ the real timer thread

// Device calls serialised, as the devices serialise them; the recording
// fake itself is not made for two threads.
class SerialFake : public FakeImgInf {
 public:
  // The gate opens with a single write of 1 to 0x3111, so counting those writes counts the
  // exposures started. The lock is not recursive: these overrides must call the base class
  // directly and never one another, or the thread would block on itself.
  int WriteSensorReg(unsigned short reg, unsigned short value) override {
    std::lock_guard<std::mutex> l(m);
    if (reg == 0x3111 && value == 1) ++opens;
    return FakeImgInf::WriteSensorReg(reg, value);
  }
  int WriteSensorRegs(SensorRegList regs) override {
    std::lock_guard<std::mutex> l(m);
    return FakeImgInf::WriteSensorRegs(regs);
  }
  int WriteFpgaReg(unsigned short reg, unsigned int value) override {
    std::lock_guard<std::mutex> l(m);
    return FakeImgInf::WriteFpgaReg(reg, value);
  }
  int SetSoftTrigger() override {
    std::lock_guard<std::mutex> l(m);
    return FakeImgInf::SetSoftTrigger();
  }
  int Fpga_GetType() override {
    std::lock_guard<std::mutex> l(m);
    return FakeImgInf::Fpga_GetType();
  }
  std::mutex m;
  // Atomic because the test thread polls it while the timer thread counts, without taking the
  // mutex.
  std::atomic<int> opens{0};
};

// The timer thread runs the gate cycle while an application thread
// restarts, shortens and lengthens the exposure; at the end no timer is
// left and the state machine stands where the last call put it.
TEST(Imx294Concurrency, TimerThreadAndApplicationShareTheState) {
  // Declared outside the inner scope, so the device is still there while the driver's destructor
  // stops the timer thread.
  SerialFake dev;
  dev.SetFpgaType(107);
  {
    CIMX294 drv(SENSOR_IMX294C, &dev);  // the process timer service
    auto p = Param(Window(28, 4144, 2822, 0, 0), kBayerGRBG8, 2);
    ASSERT_EQ(drv.Init(&p), 0);
    // Clock speed 50: 100 ms of timer time pass in 2 ms.
    const auto waitOpens = [&](int n) {
      // A limit in real time, so a gate that never opens fails the test after a minute and does
      // not hang it.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (dev.opens.load() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return dev.opens.load() >= n;
    };
    ASSERT_EQ(drv.SetExposure(1e6), 0);
    // Makes sure the timer thread is really cycling before the application calls start to compete
    // with it.
    ASSERT_TRUE(waitOpens(1));
    // The four calls restart the cycle, lengthen it, end it and begin it again. The last round is
    // 199, and 199 % 4 = 3, so the loop ends with a 1 s exposure and the timer must be running
    // afterwards.
    for (int i = 0; i < 200; ++i) {
      switch (i % 4) {
        case 0: EXPECT_EQ(drv.SnapshotTrigger(), 0); break;
        case 1: EXPECT_EQ(drv.SetExposure(1.2e6), 0); break;
        case 2: EXPECT_EQ(drv.SetExposure(5000), 0); break;
        default: EXPECT_EQ(drv.SetExposure(1e6), 0); break;
      }
    }
    const int before = dev.opens.load();
    // Waiting for two more openings shows that a whole cycle still completes, since a single one
    // could come from a tick already under way.
    ASSERT_TRUE(waitOpens(before + 2));  // still cycling
    EXPECT_TRUE(drv.HasTimer());
    ASSERT_EQ(drv.SetExposure(5000), 0);
    EXPECT_FALSE(drv.HasTimer());
    const int after = dev.opens.load();
    // 20 ms are 1000 ms of timer time at speed 50, ten of the 100 ms intervals. By the time
    // SetExposure returned, no callback may be running or waiting, so the count must stand still.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dev.opens.load(), after);  // no callback runs any more
  }
  // With the driver gone nothing uses the timer service, and its thread must have ended as well.
  EXPECT_FALSE(CTimerMng::GetInstance()->HasTimerThread());
}

}  // namespace
