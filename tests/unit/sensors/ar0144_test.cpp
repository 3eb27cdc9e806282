// TEST_LABELS: unit
// AR0144 driver against the recording fake hardware: the four-sensor board's
// bring-up, its clocks, the coarse/fine gain coding, trigger and stream words,
// refusals on other boards and fault paths.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "platform/Clock.h"
#include "sensors/AR0144.h"
#include "tavo_camera_status.h"

namespace {

using sensor_trace::Param;
using sensor_trace::Trace;
using sensor_trace::Window;
using tavo_test::FakeImgInf;

// These words go to the driver as the requested format and come back in the FMT entry. kMono12
// images take two bytes per pixel: 2560 x 480 x 2 in the second scenario.
constexpr unsigned kBayerGR8 = 0x01080008;
constexpr unsigned kMono8 = 0x01080000;
constexpr unsigned kMono12 = 0x01100005;

// Builds the full expected Init trace for the four-sensor board. The six arguments are the entries
// that differ between scenarios, and the rest is fixed. The result is compared as an ordered
// vector, so moving an entry here means the driver must make its calls in that new order too.
std::vector<std::string> Bringup(const char* input, const char* clock, const char* window,
                                 const char* image, const char* memory, const char* format) {
  // FPGA register 15 is read, written back with bit 16 cleared, then written with it set again.
  // With the seeded value 0x12345 that gives 0x2345 and then 0x12345, so the other bits have to
  // survive.
  return {"FPGA-RD 15", "FPGA 15=0x2345", "FPGA 15=0x12345", "I2C 0x20 0x22",
          "PLL 18 1 2 2 24 12 4 27", input, "TRIG 0 0 1 0",
          "REG 301A=0059", "REG 301A=0058", "REGS 3F4C=003F 3F4E=0018 3F50=17DF",
          "REG 31AE=0202", "REG 31AC=0C0C", "REG 3354=002C", clock,
          "REGS 30B0=0028 31B0=005A 31B2=002E 31B4=2633 31B6=210E 31B8=20C7 31BA=0105 "
          "31BC=0004",
          window, image, memory, format};
}

// Runs Init for two windows and checks the ordered hardware trace first, then the values the
// driver reports, so a timing getter that disagrees with the registers it wrote shows up here.
TEST(Ar0144Init, ScenarioTable) {
  struct Scenario {
    const char* name;
    InitCameraParam_Tag param;
    std::vector<std::string> trace;
    uint32_t pixelClock, lineLength, frameLength, imageBytes;
  };
  // In the second row the odd offsets become even: 11 gives 10, plus 4 is column start 0x000E, and
  // 9 gives row start 0x0008. The ends are inclusive: 14 + 640 - 1 = 653 = 0x028D. The MEM sizes
  // match a frame rounded up to whole MiB, 2457600 bytes to 3145728, and the largest multiple of
  // that within 128 MiB, 42 x 3 = 126 MiB.
  const Scenario scenarios[] = {
      {"1280x800, 8-bit, speed 2",
       Param(Window(1280, 800, 1280, 800, 0, 0), kMono8, 2, 0, 1),
       // column start offset + 4, row start the offset; line 1280 + 208, frame 800 + 27
       Bringup("IN 0x4", "REGS 302C=0001 302A=0006 302E=0008 3030=001E 3036=000C 3038=0001",
               "REGS 300C=05D0 300A=033B 3004=0004 3002=0000 3008=0503 3006=031F 306E=9010 "
               "30A2=0001 30A6=0001 3082=0003 3040=0000 31D0=0000 311C=033B",
               "IMG 0 0 5120 800 1280 800 8", "MEM 0 134217728 4194304 0", "FMT 0x01080000"),
       16875000, 1488, 827, 5120 * 800},
      {"640x480 at (11, 9), 12-bit, speed 1, transfer mode 2",
       Param(Window(640, 480, 640, 480, 11, 9), kMono12, 1, 2, 1),
       // line max(1430, 640 + 208)
       Bringup("IN 0x24", "REGS 302C=0002 302A=0006 302E=0008 3030=001E 3036=000C 3038=0002",
               "REGS 300C=0596 300A=01FB 3004=000E 3002=0008 3008=028D 3006=01E7 306E=9010 "
               "30A2=0001 30A6=0001 3082=0003 3040=0000 31D0=0000 311C=033B",
               "IMG 0 0 2560 480 640 480 16", "MEM 0 132120576 3145728 2", "FMT 0x01100005"),
       8437500, 1430, 507, 2560 * 480 * 2},
  };
  // Each row is copied because Init writes to the parameter block it is given, and the table is
  // const.
  for (auto s : scenarios) {
    SCOPED_TRACE(s.name);
    FakeImgInf dev;
    dev.SetFpgaType(201);
    dev.SetFpgaRegValue(15, 0x12345);
    CAR0144 drv(SENSOR_AR0144, &dev);
    // Drops whatever construction recorded, so the trace starts with the first call Init makes.
    dev.ClearRecords();
    ASSERT_EQ(drv.Init(&s.param), 0);
    // The window list has 13 pairs, the longest one here, and the expected trace spells it out in
    // full.
    EXPECT_EQ(Trace(dev, 13), s.trace);
    // The block asked for 1, and Init writes back the mask of the sensors it really drives.
    EXPECT_EQ(s.param.uParam108, 0x0Fu);  // all four sensors
    EXPECT_EQ(drv.SensorCount(), 4);
    EXPECT_EQ(drv.PixelClock(), s.pixelClock);
    EXPECT_EQ(drv.LineLength(), s.lineLength);
    EXPECT_EQ(drv.FrameLength(), s.frameLength);
    // Line time is pixels per line over the pixel clock: 1488 x 1e9 / 16875000 is about 88177.8
    // ns.
    const double line = s.lineLength * 1e9 / s.pixelClock;
    EXPECT_NEAR(drv.LineTimeNs(), line, 1e-6);
    _stImageInfo info{};
    ASSERT_EQ(drv.GetImageInfo(&info), 0);
    // The four sensor images lie side by side, so a 1280 window gives a 5120 wide image while the
    // height stays that of one sensor.
    EXPECT_EQ(info.uWidth, 4u * s.param.sResolution.iWidth);
    EXPECT_EQ(info.uBytes, s.imageBytes);
    EXPECT_EQ(info.uAnalogGain, 1000u);
    // The exposure before any exposure call is the start value, 100 lines.
    EXPECT_EQ(drv.ExposureLines(), 100u);
    // The line time is in nanoseconds and the reported exposure in microseconds, hence the
    // division: 100 lines of 88177.8 ns are about 8817.8.
    EXPECT_NEAR(info.dExposureTime, 100 * line / 1000, 1e-6);
  }
}

// Returns a driver initialised at 1280x800, 8-bit, speed 2, with the records cleared so tests see
// just their own calls. The driver is built on a pointer to dev, so declare dev before the
// returned pointer. Init is checked with EXPECT because ASSERT macros can't be used in a function
// that returns a value.
std::unique_ptr<CAR0144> Ready(FakeImgInf& dev) {
  dev.SetFpgaType(201);
  auto drv = std::make_unique<CAR0144>(SENSOR_AR0144, &dev);
  auto p = Param(Window(1280, 800, 1280, 800, 0, 0), kMono8, 2);
  EXPECT_EQ(drv->Init(&p), 0);
  dev.ClearRecords();
  return drv;
}

TEST(Ar0144FrameSpeed, FourSensorClockAndRefusals) {
  FakeImgInf dev;
  auto drv = Ready(dev);
  // Each speed step doubles the clock, from 4.21875 MHz to 16.875 MHz. The line stays 1488 pixels,
  // so its time halves with each step.
  const uint32_t clocks[] = {4218750, 8437500, 16875000};
  for (int speed = 0; speed <= 2; ++speed) {
    ASSERT_EQ(drv->SetFrameSpeed(speed), 0);
    EXPECT_EQ(drv->PixelClock(), clocks[speed]);
    EXPECT_NEAR(drv->LineTimeNs(), 1488 * 1e9 / clocks[speed], 1e-6);
  }
  dev.ClearRecords();
  EXPECT_EQ(drv->SetFrameSpeed(3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(drv->SetFrameSpeed(-1), CAMERA_STATUS_PARAMETER_INVALID);
  // The range check comes before any hardware access, so a refused speed leaves no trace.
  EXPECT_TRUE(Trace(dev).empty());
  dev.Fail("WriteSensorRegs", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SetFrameSpeed(0), CAMERA_STATUS_IO_ERROR);
  // The loop ended on speed 2, so this is its clock. The stored clock may change only after the
  // register list has been accepted.
  EXPECT_EQ(drv->PixelClock(), 16875000u);  // unchanged by the refused list
}

// Gain is in thousandths. The high digit of the code is a power of two and the low digit counts
// sixteenths: 10000 is 8 x (1 + 4/16), so 0x34. Fractions are cut off, so 1999 becomes 0x0F, which
// is 1937.5 and is reported as 1937.
TEST(Ar0144Gain, CoarseAndFineCodes) {
  struct Row {
    unsigned request, code, reported;
  };
  const Row rows[] = {
      {1000, 0x00, 1000},  {1500, 0x08, 1500},   {1999, 0x0F, 1937},  {2000, 0x10, 2000},
      {3999, 0x1F, 3875},  {10000, 0x34, 10000}, {127999, 0x6F, 124000},
      {200000, 0x79, 200000},
      // below unity: the sensor's least gain
      {999, 0x00, 1000},   {0, 0x00, 1000},
      // beyond the top step the fine field saturates instead of running into the coarse bits
      {256000, 0x7F, 248000}, {std::numeric_limits<unsigned>::max(), 0x7F, 248000},
  };
  FakeImgInf dev;
  auto drv = Ready(dev);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    dev.ClearRecords();
    ASSERT_EQ(drv->SetGain(r.request), 0);
    char want[32];
    std::snprintf(want, sizeof want, "REG 3060=%04X", r.code);
    // Comparing the whole trace also proves that one gain call makes exactly one register write.
    EXPECT_EQ(Trace(dev), std::vector<std::string>{want});
    unsigned gain = 0;
    drv->GetGain(&gain);
    EXPECT_EQ(gain, r.reported);
  }
  dev.Fail("WriteSensorReg", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->SetGain(1500), CAMERA_STATUS_IO_ERROR);
  unsigned gain = 0;
  drv->GetGain(&gain);
  // The last row left 0x7F, and the failed write must not replace the gain that is reported.
  EXPECT_EQ(gain, 248000u);
}

// On these boards Init still sets up the I2C addresses before it refuses, and it leaves the sensor
// mask at 1 instead of 0x0F.
TEST(Ar0144Boards, OtherBoardsAreRefusedAfterTheReset) {
  for (int board : {0, 1, 100, 200, 203, 305}) {
    SCOPED_TRACE(board);
    FakeImgInf dev;
    dev.SetFpgaType(board);
    CAR0144 drv(SENSOR_AR0144, &dev);
    auto p = Param(Window(1280, 800, 1280, 800, 0, 0), kMono8, 2);
    dev.ClearRecords();
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Trace(dev), std::vector<std::string>{"I2C 0x20 0x22"});
    EXPECT_EQ(p.uParam108, 1u);
    EXPECT_EQ(drv.SetFrameSpeed(1), CAMERA_STATUS_NOT_SUPPORTED);
    dev.ClearRecords();
    EXPECT_EQ(drv.SnapshotTrigger(), 0);
    EXPECT_EQ(drv.Enable(), 0);
    EXPECT_EQ(drv.SetSnapshotMode(1), 0);
    EXPECT_EQ(drv.Disable(), 0);
    // All four calls report success, yet together they leave just two 301A writes, with no input,
    // trigger, pulse or PLL entry.
    EXPECT_EQ(Trace(dev), (std::vector<std::string>{"REG 301A=0058", "REG 301A=0058"}));
  }
}

TEST(Ar0144Trigger, ModesStreamAndSoftTrigger) {
  struct Row {
    int mode;
    std::vector<std::string> trace;
  };
  // Mode 0 sets bit 2 of 301A (005C against 0058). Modes 1 and 2 leave it clear and add a pulse
  // entry. Mode 3 is unknown: it returns 0 and touches nothing.
  const Row rows[] = {
      {0, {"TRIG-RD", "TRIG 264 0 1 0", "REG 301A=005C"}},
      {1, {"TRIG-RD", "TRIG 264 6 1 1", "PULSE 1 50000", "REG 301A=0058"}},
      {2, {"TRIG-RD", "TRIG 264 0 1 1", "PULSE 2000 50000", "REG 301A=0058"}},
      {3, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    // A fresh device for each mode keeps one mode's register state from leaking into the next row.
    FakeImgInf dev;
    auto drv = Ready(dev);
    EXPECT_EQ(drv->SetSnapshotMode(r.mode), 0);
    EXPECT_EQ(Trace(dev), r.trace);
  }
  FakeImgInf dev;
  auto drv = Ready(dev);
  EXPECT_EQ(drv->Enable(), 0);
  EXPECT_EQ(drv->Disable(), 0);
  EXPECT_EQ(drv->SnapshotTrigger(), 0);
  // Enable and Disable keep the low digit that Init sent with IN 0x4 and change the bits above it.
  EXPECT_EQ(Trace(dev), (std::vector<std::string>{"IN 0xC4", "REG 301A=0058", "IN 0x144",
                                                  "PLL-EN 0", "SOFT"}));
  dev.ClearRecords();
  dev.Fail("SetFpgaInputCfg", CAMERA_STATUS_IO_ERROR);
  dev.Fail("SetSoftTrigger", CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(drv->Enable(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(drv->Disable(), CAMERA_STATUS_IO_ERROR);
  // Disable stops at the failed input write, so the PLL step that normally follows isn't reached.
  EXPECT_EQ(dev.Count("PLL_enable"), 0u);
  EXPECT_EQ(drv->SnapshotTrigger(), CAMERA_STATUS_COMM_ERROR);
}

// Fails one chosen call during Init. skip is how many calls of that operation succeed first, so
// WriteSensorReg with skip 1 hits the second 301A write in the Bringup order.
TEST(Ar0144Init, WhichFailuresEndInit) {
  struct Row {
    const char* op;
    int skip;
    int expected;
  };
  const Row rows[] = {
      {"WriteFpgaReg", 0, CAMERA_STATUS_IO_ERROR},    {"SetSensorI2CCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"PLL_Setting", 0, CAMERA_STATUS_IO_ERROR},     {"SetFpgaInputCfg", 0, CAMERA_STATUS_IO_ERROR},
      {"SetTriggerCfg", 0, CAMERA_STATUS_IO_ERROR},   {"WriteSensorReg", 0, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorReg", 1, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorReg", 2, 0},  // 0x31AE: not looked at
      {"WriteSensorReg", 4, 0},  // 0x3354: not looked at
      {"WriteSensorRegs", 0, CAMERA_STATUS_IO_ERROR}, {"WriteSensorRegs", 1, CAMERA_STATUS_IO_ERROR},
      {"WriteSensorRegs", 2, CAMERA_STATUS_IO_ERROR}, {"WriteSensorRegs", 3, CAMERA_STATUS_IO_ERROR},
      {"SetFpgaInputImgParam", 0, CAMERA_STATUS_IO_ERROR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " #" + std::to_string(r.skip));
    FakeImgInf dev;
    dev.SetFpgaType(201);
    CAR0144 drv(SENSOR_AR0144, &dev);
    auto p = Param(Window(1280, 800, 1280, 800, 0, 0), kMono8, 2);
    dev.Fail(r.op, CAMERA_STATUS_IO_ERROR, r.skip, 1);
    EXPECT_EQ(drv.Init(&p), r.expected);
    if (r.expected != 0) {
      // Had Init gone on past the failure, a later call of the same operation could push the count
      // above skip + 1.
      EXPECT_EQ(dev.Count(r.op), static_cast<size_t>(r.skip + 1));
    }
  }
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CAR0144 drv(SENSOR_AR0144, &dev);
  // 1282 is two above the widest supported window. It is refused before the I2C setup, earlier
  // than an unsupported board is.
  auto wide = Param(Window(1282, 800, 1282, 800, 0, 0), kMono8, 2);
  EXPECT_EQ(drv.Init(&wide), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(dev.Count("SetSensorI2CCfg"), 0u);
}

TEST(Ar0144Report, ChipCheckIdentityAndCapability) {
  // Only the identity in register 0x3000 differs between the two runs, so it alone decides the
  // result.
  for (unsigned short id : {0x0356, 0x2406}) {
    FakeImgInf dev;
    dev.SetFpgaType(201);
    dev.SetSensorRegValue(0x3000, id);
    EXPECT_EQ(CAR0144::Check(SENSOR_AR0144, &dev),
              id == 0x0356 ? 0 : CAMERA_STATUS_DEVICE_MISMATCH);
  }
  FakeImgInf dev;
  dev.SetFpgaType(201);
  CAR0144 drv(SENSOR_AR0144, &dev);
  // A mono sensor starts on its mono format.
  EXPECT_EQ(drv.OutPixelFormat(), kMono8);
  // Asking a mono sensor for a Bayer format is silently ignored and the current format stays.
  drv.SetOutPixelFormat(kBayerGR8);
  EXPECT_EQ(drv.OutPixelFormat(), kMono8);
  SensorCapability cap;
  drv.GetCapability(cap);
  EXPECT_EQ(cap.bMonoSensor, 1);
  EXPECT_EQ(cap.uDefaultResolution, 31u);
  // Bit 31 alone is set, which agrees with the default resolution index 31.
  EXPECT_EQ(cap.uResolutionMask, 0x80000000u);
  EXPECT_EQ(cap.vecMediaTypes, (std::vector<uint32_t>{kMono8, kMono12}));
  SensorType_Tag tag{};
  drv.GetSensorType(&tag);
  EXPECT_STREQ(tag.acName, "AR0144");
  EXPECT_STREQ(tag.acSizeClass, "CMOS_1M");
  _tSensorCfg cfg{};
  drv.GetSensorCfg(&cfg);
  EXPECT_EQ(cfg.sExpose.uExpLinesMax, 6400u);
  EXPECT_EQ(cfg.sResolutionRange.iHeightMax, 800);
  EXPECT_EQ(cfg.sResolutionRange.iWidthMax, 1280);
}

}  // namespace
