/*
 * Resets, configures and runs the MT9P031, with the board type from Fpga_GetType choosing reset
 * pins, PLL bytes, clock words and the trigger path. Init does the bring-up: it resets the board,
 * derives the geometry, sets the clock through SetFrameSpeed, then writes window, defaults and
 * tuning. The line time that SetFrameSpeed works out feeds both exposure setters, so they need
 * Init first. Enable and Disable then switch the output, and the snapshot methods use the FPGA or
 * the restart register. Check needs no Init: it reads the chip ID through an object of its own.
 */
#include "sensors/MT9P031.h"

#include <algorithm>

#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;
using tavo::sensor::ResetStep;
using tavo::sensor::RunResetSteps;

constexpr const char* kSource = "src/MT9P031";
constexpr unsigned short P = kSensorRegPause;

constexpr unsigned short kRegChipId = 0x0000;
constexpr unsigned short kChipId = 0x1801;
constexpr unsigned short kRegOutputControl = 0x0007;
constexpr unsigned short kRegRestart = 0x000B;
constexpr unsigned short kRegReadMode1 = 0x001E;
constexpr unsigned short kRegGlobalGain = 0x0035;
constexpr unsigned short kRegBlackLevel = 0x004B;

constexpr uint16_t kFirstActiveRow = 52;
constexpr uint16_t kFirstActiveCol = 12;
constexpr uint32_t kPadH = 300;
constexpr uint32_t kShutterOverlap = 213;  // pixel clocks, twice over

// Register and value pairs that Init writes last. Their order matters: the closing pairs set
// output control, read mode 1 and restart, and 0x1F82 there replaces the 0x1F83 that Init wrote
// earlier.
constexpr unsigned short kTuning[] = {
    0x29, 0x0481, 0x3E, 0x0087, 0x3F, 0x0007, 0x41, 0x0003, 0x42, 0x0003, 0x43, 0x0003,
    0x4F, 0x0014, 0x48, 0x0018, 0x5D, 0x2D13, 0x5E, 0x41FF, 0x5F, 0x1C16, 0x57, 0x0007,
    0x70, 0x005C, 0x71, 0x5B00, 0x72, 0x5900, 0x73, 0x0200, 0x74, 0x0200, 0x75, 0x2800,
    0x76, 0x3E29, 0x77, 0x3E29, 0x78, 0x583F, 0x79, 0x5B00, 0x7A, 0x5A00, 0x7B, 0x5900,
    0x7C, 0x5900, 0x7E, 0x5900, 0x7F, 0x5900, 0x07, 0x1F82, 0x1E, 0x4006, 0x0B, 0x0001};
static_assert(sizeof(kTuning) / sizeof(kTuning[0]) == 2 * 30, "30 pairs");

// Init mirrors some of these pairs in members: 100 lines (0x0008, 0x0009) and gain code 8
// (0x0035). Change both places together, or the getters report values the sensor does not have.
constexpr unsigned short kDefaults[] = {0x000C, 0,      0x000A, 0, 0x0020, 0x0040, 0x0049, 0,
                                        0x0008, 0,      0x0009, 100, 0x002B, 8, 0x002C, 8,
                                        0x002D, 8,      0x002E, 8, 0x0035, 8};
static_assert(sizeof(kDefaults) / sizeof(kDefaults[0]) == 2 * 11, "11 pairs");

// SetFrameSpeed picks its clock table by these two families. They must stay disjoint, since the
// 24-MHz test comes first and would win for a board listed in both.
bool Is24MhzFamily(int board) { return board == 100 || board == 200 || board == 201 || board == 203; }
bool Is12MhzFamily(int board) {
  return (board >= 1 && board <= 3) || (board >= 300 && board <= 302) || board == 305;
}
// Init gives these same boards a PLL setting and FPGA input words, so a board added to a family
// needs a branch there too.
bool IsTriggerBoard(int board) { return Is24MhzFamily(board) || Is12MhzFamily(board); }

// Words for registers 0x0011 and 0x0012 and the pixel clock they stand for, indexed by frame speed
// 0..2. In each table (reg12 + 1) times the clock is constant: 12 * 24 = 6 * 48 = 3 * 96 = 288 MHz
// in the first, 240 MHz in the other two. A changed word needs its frequency changed as well, or
// line time and exposure come out wrong.
struct SpeedClock {
  unsigned short reg11;
  unsigned short reg12[3];
  double pixelClockHz[3];
};
constexpr SpeedClock k24MhzClock{0x1801, {0x000B, 0x0005, 0x0002}, {24e6, 48e6, 96e6}};
constexpr SpeedClock k12MhzClock{0x1401, {0x0013, 0x0009, 0x0004}, {12e6, 24e6, 48e6}};
constexpr SpeedClock kOtherClock{0x1401, {0x000F, 0x000B, 0x0005}, {15e6, 20e6, 40e6}};

const char* PartName(SensorTypeE type) {
  switch (type) {
    case SENSOR_MT9P031C:
      return "MT9P031C";
    case SENSOR_MT9P031M:
      return "MT9P031M";
    default:
      return nullptr;
  }
}

}  // namespace

CMT9P031::CMT9P031(SensorTypeE type, imginf* inf) : CMT9SensorBase(type, inf) {
  mImageMode = 11;
  SetOutPixelFormat(type == SENSOR_MT9P031M ? tavo::sensor::kMediaMono8
                                            : tavo::sensor::kMediaBayerGR8);
  m_pclk = 40000000;
  m_img_pad_h = kPadH;
  m_img_pad_v = 10;
  // A type without a name here keeps the empty identity record.
  if (const char* name = PartName(type)) FillIdentity(type, name, "CMOS_5M");
  // Gain limits are in thousandths, 1x to 8x, and 15552 lines are eight full heights of 1944. The
  // setters below do not clamp to these limits.
  SetExposeLimits(10, 160, 1000, 8000, 15552);
  SetRangeLimits(1944, 2592, 7);
}

int CMT9P031::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  const char* name = PartName(type);
  if (!name) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, name);
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_5M");
  return CAMERA_STATUS_SUCCESS;
}

// Resets the board as a side effect, so run it before Init, not on a configured sensor. A failed
// read returns its own status; a readable but different ID returns DEVICE_MISMATCH.
int CMT9P031::Check(SensorTypeE type, imginf* inf) {
  CMT9P031 probe(type, inf);
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = probe.GetSensorReg(kRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == kChipId ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CMT9P031::GetCapability(SensorCapability& cap) {
  const bool mono = m_sensorType == SENSOR_MT9P031M;
  TAVO_ASSERT(kSource, m_sensorType == SENSOR_MT9P031C || mono);
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 11;
  cap.uResolutionMask = 0x2FFF;
  cap.uDefGainR = mono ? 128 : 186;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 200;
  using namespace tavo::sensor;
  if (Fpga_GetType() == 0)
    cap.vecMediaTypes = {mono ? kMediaMono8 : kMediaBayerGR8};
  else if (mono)
    cap.vecMediaTypes = {kMediaMono8, kMediaMono12};
  else
    cap.vecMediaTypes = {kMediaBayerGR8, kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

// Pulls the reset low for 10 ms (100 ms on board 0) and releases it, by the pins or the FPGA pulse
// that the board has. The I2C setup and the 20 ms wait follow the pulse, and Check and Init count
// on both before their first register access.
int CMT9P031::Reset() {
  using S = ResetStep;
  int st = CAMERA_STATUS_SUCCESS;
  switch (const int board = Fpga_GetType()) {
    case 100:
      st = RunResetSteps(*m_pInf, {{S::kGpio, 28, 0}, {S::kWait, 0, 10}, {S::kGpio, 28, 1},
                                   {S::kWait, 0, 10}});
      break;
    case 1:
    case 2:
    case 3:
      st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kWait, 0, 10}, {S::kGpio, 23, 1},
                                   {S::kWait, 0, 10}});
      break;
    case 300:
    case 301:
    case 302:
      st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kGpio, 71, 0}, {S::kWait, 0, 10},
                                   {S::kGpio, 23, 1}, {S::kGpio, 71, 1}, {S::kWait, 0, 10},
                                   {S::kGpio, 65, 1}});
      break;
    case 305:
      st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kWait, 0, 10}, {S::kGpio, 23, 1},
                                   {S::kWait, 0, 10}, {S::kGpio, 65, 1}});
      break;
    case 0:
      st = RunResetSteps(*m_pInf, {{S::kGpio, 66, 0}, {S::kGpio, 65, 1}, {S::kWait, 0, 100},
                                   {S::kGpio, 66, 1}});
      break;
    // A board with no reset steps here goes straight to the I2C setup.
    default:
      if (board == 200 || board == 201 || board == 203)
        st = RunResetSteps(*m_pInf, {{S::kFpgaPulse, 0, 0}, {S::kWait, 0, 10}});
      break;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  st = SetSensorI2CCfg(0x90, 0x21);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9P031::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != CAMERA_STATUS_SUCCESS) return st;

  const int board = Fpga_GetType();
  m_img_pad_h = kPadH;
  struct Pll {
    unsigned char b[8];
  } pll{};
  // Stays true for the boards of IsTriggerBoard. The rest get no PLL or FPGA input setup and have
  // GPIO 67 set to 0 instead.
  bool clocked = true;
  if (board == 100) {
    m_img_pad_v = 10;
    pll = {{0x18, 1, 2, 2, 0x0D, 0x1A, 0x0D, 0x06}};
  } else if (board >= 1 && board <= 3) {
    m_img_pad_v = 2;
    pll = {{0x1A, 1, 2, 2, 0x0D, 0x1A, 0x0D, 0x0D}};
  } else if ((board >= 300 && board <= 302) || board == 305) {
    m_img_pad_v = 2;
    pll = {{0x0C, 1, 0x0B, 0x08, 0x17, 0x17, 0x17, 0x17}};
  } else if (board == 200 || board == 201 || board == 203) {
    m_img_pad_v = 2;
    pll = {{0x12, 1, 2, 2, 0x1B, 0x0C, 0x1B, 0x1B}};
  } else {
    m_img_pad_v = 10;
    clocked = false;
  }
  if (clocked) {
    const auto& b = pll.b;
    if ((st = PLL_Setting(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7])) != 0) return st;
    Sleep(10);
    // Base word for the FPGA input: Enable adds bit 7 to it (0xCC), Disable adds bit 8 instead
    // (0x14C).
    if ((st = SetFpgaInputCfg(m_fpgaFormatBits | 0x4C)) != 0) return st;
    if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;
  } else {
    if ((st = SetGpioDir(67, 0)) != 0 || (st = SetGpioVal(67, 0)) != 0) return st;
  }

  // This order is needed: SetSensorImage derives the geometry from the request kept here and from
  // the paddings chosen above, and SetFrameSpeed then needs the field of view and the frame
  // length.
  SetImageResolution(&param->sResolution);
  SetSensorImage();

  if ((st = SetSensorRegs(RegPairs{kRegOutputControl, 0x1F80, 0x000D, 0x0001})) != 0) return st;
  Sleep(10);
  if ((st = SetSensorRegs(RegPairs{0x000D, 0x0000, P, 100, kRegOutputControl, 0x1F83})) != 0)
    return st;
  Sleep(10);

  if ((st = SetFrameSpeed(param->iFrameSpeed)) != 0) return st;
  Sleep(10);

  // The size registers take size - 1, so a field of view 2592 wide is written as 2591. The sensor
  // gets the field of view, while WriteFpgaWindow gets the output width and height.
  RegPairs window;
  window.Add(0x0001, m_row_start)
      .Add(0x0002, m_col_start)
      .Add(0x0022, m_row_mode)
      .Add(0x0023, m_col_mode)
      .Add(0x0003, m_fov_height - 1)
      .Add(0x0004, m_fov_width - 1)
      .Add(0x0005, m_img_pad_h)
      .Add(0x0006, m_img_pad_v);
  if ((st = SetSensorRegs(window)) != 0) return st;
  if ((st = WriteFpgaWindow(m_width, param->iTransferMode)) != 0) return st;

  m_shutter_delay = 0;
  m_exp_lines = 100;
  m_gain_code = 8;
  if ((st = SetSensorRegs(kDefaults)) != 0) return st;
  Sleep(10);
  if ((st = SetSensorRegs(kTuning)) != 0) return st;

  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = tavo::sensor::Mt9GainDecode(m_gain_code);
  return CAMERA_STATUS_SUCCESS;
}

// Needs m_resolution and both paddings set beforehand. TimeLines uses the frame length from here,
// but SetFrameSpeed works out its own line length and does not read m_line_length.
int CMT9P031::SetSensorImage() {
  TakeWindow(kFirstActiveRow, kFirstActiveCol);
  m_line_length = m_width + m_img_pad_h;
  m_frame_length = m_height + m_img_pad_v;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9P031::Uninit() { return CAMERA_STATUS_SUCCESS; }

int CMT9P031::SetFrameSpeed(int speed) {
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  TAVO_ASSERT(kSource, mSensorCfg.sResolutionRange.uBinSumModeMask == 0);
  TAVO_ASSERT(kSource, m_img_pad_h == 300);
  const int board = Fpga_GetType();
  const SpeedClock& clock = Is24MhzFamily(board)   ? k24MhzClock
                            : Is12MhzFamily(board) ? k12MhzClock
                                                   : kOtherClock;
  m_frame_speed = speed;
  // Register 0x0010 gets 0x0051 ahead of the clock words, and 0x0053, which adds bit 1, only after
  // the 10 ms wait. The timing members change once both writes have succeeded.
  int st = SetSensorRegs(RegPairs{0x0010, 0x0051, 0x0011, clock.reg11, 0x0012, clock.reg12[speed]});
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  if ((st = SetSensorReg(0x0010, 0x0053)) != CAMERA_STATUS_SUCCESS) return st;

  const uint32_t w = m_fov_width / (2u * m_col_mode + 2u);
  // A line lasts twice the larger of a floor set by the row mode and the reduced width plus
  // blanking. For 2592 columns in mode 0: 1296 + 300 + 1 = 1597 beats 486, so a line is 3194
  // clocks, or 33.27 us at 96 MHz.
  const uint32_t lineLength = std::max<uint32_t>(346u * m_row_mode + 486u, w + m_img_pad_h + 1);
  TimeLines(clock.pixelClockHz[speed], 2.0 * lineLength);
  return CAMERA_STATUS_SUCCESS;
}

// Splits the count over two 16-bit registers: 70000 lines become 1 in 0x0008 and 4464 in 0x0009.
int CMT9P031::WriteExposure(uint32_t lines) {
  return SetSensorRegs(RegPairs{}.Add(0x0008, lines >> 16).Add(0x0009, lines & 0xFFFF));
}

int CMT9P031::SetExposureLines(unsigned int lines) {
  m_exp_lines = lines;
  // The shutter overlap comes off the line total: 100 lines of 33.27 us are 3327.1 us, less 2 *
  // 213 clocks at 96 MHz (4.4 us), which leaves 3322.6 us.
  m_exp_time = (static_cast<double>(lines) * m_line_time - 2.0 * (m_shutter_delay + kShutterOverlap) * m_pclk_period) /
               1000.0;
  return WriteExposure(lines);
}

int CMT9P031::SetExposure(double us) {
  // q saturates at the largest line count the two registers hold.
  double q = tavo::SafeDiv(us * 1000.0, m_line_time) + 0.5;
  // Written as a negated test so that a NaN also becomes 0. The line count is then raised to 1,
  // the smallest this method writes.
  if (!(q >= 0.0)) q = 0.0;
  q = std::min(q, static_cast<double>(UINT32_MAX));
  m_exp_lines = std::max<uint32_t>(1, SaturateCast<uint32_t>(q));
  m_exp_time = (q * m_line_time - 2.0 * (m_shutter_delay + kShutterOverlap) * m_pclk_period) / 1000.0;
  return WriteExposure(m_exp_lines);
}

// Keeps the gain that the code really gives, not the request: 1300 becomes code 10, and GetGain
// then returns 1250.
int CMT9P031::SetGain(unsigned int gain) {
  m_gain_code = tavo::sensor::Mt9GainCode(gain) & 0xFFFF;
  const int st = SetSensorReg(kRegGlobalGain, static_cast<unsigned short>(m_gain_code));
  m_gain = tavo::sensor::Mt9GainDecode(m_gain_code);
  return st;
}

// Keeps the low 8 bits, so values outside 0..255 wrap: 300 is written and reported as 44.
int CMT9P031::SetBlackLevel(int level) {
  m_black_level = static_cast<uint32_t>(level) & 0xFF;
  return SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(m_black_level));
}

// The FPGA input is opened before the sensor output starts; Disable goes the other way round,
// sensor first, then FPGA input and PLL.
int CMT9P031::Enable() {
  if (IsTriggerBoard(Fpga_GetType())) {
    const int st = SetFpgaInputCfg(m_fpgaFormatBits | 0xCC);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorReg(kRegOutputControl, 0x1F82);
}

int CMT9P031::Disable() {
  int st = SetSensorReg(kRegOutputControl, 0x1F80);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (IsTriggerBoard(Fpga_GetType())) {
    if ((st = SetFpgaInputCfg(m_fpgaFormatBits | 0x14C)) != CAMERA_STATUS_SUCCESS) return st;
    return PLL_enable(0);
  }
  return CAMERA_STATUS_SUCCESS;
}

// A mode outside 0..2 is ignored with success. The sensor gets the same word for modes 1 and 2;
// they can differ only in the FPGA trigger setup.
int CMT9P031::SetSnapshotMode(int mode) {
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  int st = CAMERA_STATUS_SUCCESS;
  if (IsTriggerBoard(Fpga_GetType())) {
    if ((st = TriggerBoardSnapshot(mode, 1, 100)) != CAMERA_STATUS_SUCCESS) return st;
  }
  if (mode == 0) return SetSensorRegs(RegPairs{kRegReadMode1, 0x4012, kRegRestart, 0x0001});
  if ((st = SetSensorReg(kRegReadMode1, 0x4312)) != CAMERA_STATUS_SUCCESS) return st;
  Sleep(300);
  return CAMERA_STATUS_SUCCESS;
}

// Without FPGA triggers the shot is a 1 ms pulse of bit 2 in the restart register; the closing 0
// lets the next call raise it again.
int CMT9P031::SnapshotTrigger() {
  if (IsTriggerBoard(Fpga_GetType())) return SetSoftTrigger();
  const int st = SetSensorReg(kRegRestart, 4);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(1);
  return SetSensorReg(kRegRestart, 0);
}
