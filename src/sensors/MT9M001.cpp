/*
 * Runs a 1.3-megapixel sensor in mono and colour variants on several boards, told apart by the
 * FPGA type number. Init resets the sensor, sets the board clock, computes the window and line
 * length, then writes the start-up table, speed, window and gain. Frame speed works in two ways:
 * board 0 stretches the blanking at a fixed clock, while boards with a PLL change the pixel clock.
 * Exposure arithmetic uses the resulting line time, so the speed must be set before the exposure.
 * Init leaves the output off until Enable turns it on.
 */
#include "sensors/MT9M001.h"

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

constexpr const char* kSource = "src/MT9M001";
constexpr unsigned short P = kSensorRegPause;

constexpr unsigned short kRegChipId = 0x0000;
constexpr unsigned short kChipIdMono = 0x8431;
constexpr unsigned short kChipIdColour = 0x8421;
constexpr unsigned short kRegOutputControl = 0x0007;
constexpr unsigned short kRegShutterWidth = 0x0009;  // 16 bits
constexpr unsigned short kRegRestart = 0x000B;
constexpr unsigned short kRegReadMode1 = 0x001E;
constexpr unsigned short kRegReadMode2 = 0x0020;
constexpr unsigned short kRegGlobalGain = 0x0035;
constexpr unsigned short kRegBlackLevel = 0x004B;

constexpr uint32_t kMaxShutterLines = 0xFFFF;
// Clocks by which an exposure falls short of lines times line time: SetExposureLines subtracts
// them, and SetExposure adds them to the request before converting.
constexpr double kShutterOverheadClocks = 180.0;
// Clocks a line takes beyond the image width and pad: 1280 + 225 + 10 makes 1515 clocks, about
// 31.6 microseconds at 48 MHz.
constexpr uint32_t kHorizontalOverhead = 225;

// Output control is set to 0 here and stays so until Enable writes 2. The closing 50 is the
// shutter width, which Init mirrors in m_exp_lines.
constexpr unsigned short kStartup[] = {0x0062, 0x8498, 0x0007, 0, P, 100, 0x001E, 0x8000,
                                       0x0020, 0x1104, 0x000C, 0, 0x0009, 50};
static_assert(sizeof(kStartup) / sizeof(kStartup[0]) == 2 * 7, "7 pairs");

bool IsTriggerBoard(int board) {
  return (board >= 1 && board <= 3) || board == 200 || board == 201 || board == 203 ||
         (board >= 300 && board <= 302) || board == 305;
}

}  // namespace

CMT9M001::CMT9M001(SensorTypeE type, imginf* inf) : CMT9SensorBase(type, inf) {
  mImageMode = 12;
  SetOutPixelFormat(type == SENSOR_MT9M001 ? tavo::sensor::kMediaMono8
                                           : tavo::sensor::kMediaBayerGR8);
  m_pclk = 48000000;
  // These pads are replaced by 10 and 10 in Init on boards with a PLL, and by SetFrameSpeed's
  // choice on board 0.
  m_img_pad_h = 280;
  m_img_pad_v = 60;
  // The colour variant has no identity texts: its record carries the type alone.
  if (type == SENSOR_MT9M001)
    FillIdentity(type, "MT9M001", "CMOS_1.3M");
  else
    FillIdentity(type, nullptr, nullptr);
  SetExposeLimits(10, 160, 1000, 8000, 8192);
  SetRangeLimits(1024, 1280, 1);
}

int CMT9M001::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  // The colour type is refused too, since only the mono part has identity texts to report.
  if (type != SENSOR_MT9M001) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "MT9M001");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_1.3M");
  return CAMERA_STATUS_SUCCESS;
}

// Mono and colour chips carry different IDs, so a mono chip probed as colour is a mismatch. Reset
// comes first because it sets up the I2C access for the read.
int CMT9M001::Check(SensorTypeE type, imginf* inf) {
  CMT9M001 probe(type, inf);
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = probe.GetSensorReg(kRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  const bool match = (type == SENSOR_MT9M001 && id == kChipIdMono) ||
                     (type == SENSOR_MT9M001C && id == kChipIdColour);
  return match ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CMT9M001::GetCapability(SensorCapability& cap) {
  const bool mono = m_sensorType == SENSOR_MT9M001;
  TAVO_ASSERT(kSource, mono || m_sensorType == SENSOR_MT9M001C);
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 9;
  cap.uResolutionMask = 0x333F;
  cap.uDefGainR = cap.uDefGainG = cap.uDefGainB = 128;
  using namespace tavo::sensor;
  if (Fpga_GetType() == 0)
    cap.vecMediaTypes = {mono ? kMediaMono8 : kMediaBayerGR8};
  else if (mono)
    cap.vecMediaTypes = {kMediaMono8, kMediaMono12};
  else
    cap.vecMediaTypes = {kMediaBayerGR8, kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

// Board types without a branch go straight to the I2C setup. The 300 series toggles GPIO 23 and 71
// together and pulls 65 low before the final wait.
int CMT9M001::Reset() {
  using S = ResetStep;
  int st = CAMERA_STATUS_SUCCESS;
  const int board = Fpga_GetType();
  if (board >= 1 && board <= 3)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kWait, 0, 10}, {S::kGpio, 23, 1},
                                 {S::kWait, 0, 10}});
  else if ((board >= 300 && board <= 302) || board == 305)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kGpio, 71, 0}, {S::kWait, 0, 10},
                                 {S::kGpio, 23, 1}, {S::kGpio, 71, 1}, {S::kGpio, 65, 0},
                                 {S::kWait, 0, 10}});
  else if (board == 0)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 66, 0}, {S::kGpio, 65, 0}, {S::kWait, 0, 100},
                                 {S::kGpio, 66, 1}, {S::kWait, 0, 10}});
  else if (board == 200 || board == 201 || board == 203)
    st = RunResetSteps(*m_pInf, {{S::kFpgaPulse, 0, 0}, {S::kWait, 0, 10}});
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetSensorI2CCfg(0xBA, 0x21)) != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

// A failed step returns at once and nothing already written is rolled back. The window registers
// come after SetFrameSpeed because on board 0 that call changes the pads they carry.
int CMT9M001::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != CAMERA_STATUS_SUCCESS) return st;

  // Clock bytes by board, X and Y by frame speed 0, 1, 2 (or any other).
  const int board = Fpga_GetType();
  // The x bytes about halve from one speed to the next, such as 0x34, 0x1A, 0x0D, while the pixel
  // clock in SetFrameSpeed doubles from 12 to 24 to 48 MHz; keep the two in step. Board 1 at speed
  // 1 gets 0x1A, 1, 2, 2, 0x0D, 0x1A, 0x0D, 0x0D.
  const int s = param->iFrameSpeed == 0 ? 0 : param->iFrameSpeed == 1 ? 1 : 2;
  unsigned char b[8] = {};
  bool clocked = true;
  if (board >= 1 && board <= 3) {
    const unsigned char x[3] = {0x34, 0x1A, 0x0D}, y[3] = {0x0D, 0x0D, 0x0B};
    const unsigned char pll[8] = {0x1A, 1, 2, 2, 0x0D, x[s], 0x0D, y[s]};
    std::copy(pll, pll + 8, b);
  } else if ((board >= 300 && board <= 302) || board == 305) {
    const unsigned char x[3] = {0x2F, 0x17, 0x0B};
    const unsigned char pll[8] = {0x0C, 1, 0x0B, 0x08, x[s], 0x17, 0x17, 0x17};
    std::copy(pll, pll + 8, b);
  } else if (board == 200 || board == 201 || board == 203) {
    const unsigned char x[3] = {0x48, 0x24, 0x12};
    const unsigned char pll[8] = {0x18, 1, 3, 3, x[s], 0x10, 0x24, 0x24};
    std::copy(pll, pll + 8, b);
  } else {
    clocked = false;
  }
  if (clocked) {
    m_img_pad_h = 10;
    m_img_pad_v = 10;
    if ((st = PLL_Setting(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7])) != 0) return st;
    Sleep(10);
    if ((st = SetFpgaInputCfg(m_fpgaFormatBits | 0x0D)) != 0) return st;
    if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;
  } else if ((st = SetGpioDir(67, 0)) != 0 || (st = SetGpioVal(67, 0)) != 0) {
    return st;
  }

  SetImageResolution(&param->sResolution);
  TakeWindow(16, 24);
  m_line_length = m_width + kHorizontalOverhead + m_img_pad_h;
  m_frame_length = m_height + m_img_pad_v;

  if ((st = SetSensorRegs(RegPairs{0x000D, 1, P, 10, 0x000D, 0, P, 20})) != 0) return st;
  m_exp_lines = 50;
  if ((st = SetSensorRegs(kStartup)) != 0) return st;
  if ((st = SetFrameSpeed(param->iFrameSpeed)) != 0) return st;

  RegPairs window;
  // The sensor takes height and width less one, so a field of 1280 columns is written as 1279.
  window.Add(0x0001, m_row_start)
      .Add(0x0002, m_col_start)
      .Add(0x0003, m_fov_height - 1)
      .Add(0x0004, m_fov_width - 1)
      .Add(0x0005, m_img_pad_h)
      .Add(0x0006, m_img_pad_v);
  if ((st = SetSensorRegs(window)) != 0) return st;
  const bool rowSkip = m_row_mode == 1, colSkip = m_col_mode == 1;
  if (rowSkip || colSkip) {
    // Each value is the start-up table's 0x1104 with skip bits added: 0x10 for rows and 0x08 for
    // columns, together 0x111C. Without skipping, the start-up value stands.
    const unsigned short mode = rowSkip && colSkip ? 0x111C : rowSkip ? 0x1114 : 0x110C;
    if ((st = SetSensorReg(kRegReadMode2, mode)) != 0) return st;
  }
  if ((st = WriteFpgaWindow(m_width, param->iTransferMode)) != 0) return st;

  m_gain_code = 0x10;
  if ((st = SetSensorReg(kRegGlobalGain, 0x10)) != 0) return st;
  Sleep(10);
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = tavo::sensor::Mt9GainDecode(m_gain_code);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9M001::Uninit() {
  SetSensorReg(kRegOutputControl, 0);  // status ignored: the stream is going anyway
  return CAMERA_STATUS_SUCCESS;
}

// Board 0 stays at 48 MHz and slows down by blanking: at width 1280, speed 0 gives 1280 + 225 +
// 1840 = 3345 clocks a line and speed 2 gives 1855. Other boards write no register here; the clock
// is picked to match Init's PLL bytes, and a speed other than 0 or 1 counts as 48 MHz.
int CMT9M001::SetFrameSpeed(int speed) {
  m_frame_speed = speed;
  double pixelClock = 48e6;
  if (Fpga_GetType() == 0) {
    m_img_pad_h = speed == 0 ? 1840 : speed == 2 ? 350 : 1000;
    m_img_pad_v = 10;
    const int st = SetSensorRegs(RegPairs{}.Add(0x0005, m_img_pad_h).Add(0x0006, m_img_pad_v));
    if (st != CAMERA_STATUS_SUCCESS) return st;
    m_line_length = m_width + kHorizontalOverhead + m_img_pad_h;
    m_frame_length = m_height + m_img_pad_v;
  } else if (speed == 0) {
    pixelClock = 12e6;
  } else if (speed == 1) {
    pixelClock = 24e6;
  }
  TimeLines(pixelClock, m_line_length);
  return CAMERA_STATUS_SUCCESS;
}

// The shutter width register holds 16 bits: longer requests give the longest.
int CMT9M001::SetExposureLines(unsigned int lines) {
  m_exp_lines = std::min(lines, kMaxShutterLines);
  // With a line time of 30000 ns and a clock period of 20 ns, 50 lines last (1500000 - 3600) /
  // 1000 = 1496.4 microseconds.
  m_exp_time = (m_exp_lines * m_line_time - kShutterOverheadClocks * m_pclk_period) / 1000.0;
  return SetSensorReg(kRegShutterWidth, static_cast<unsigned short>(m_exp_lines));
}

int CMT9M001::SetExposure(double us) {
  const double overheadUs = kShutterOverheadClocks * m_pclk_period / 1000.0;
  m_exp_lines = tavo::sensor::ExposureUsToLines(us + overheadUs, m_line_time, 1, kMaxShutterLines);
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  return SetSensorReg(kRegShutterWidth, static_cast<unsigned short>(m_exp_lines));
}

int CMT9M001::SetGain(unsigned int gain) {
  m_gain_code = tavo::sensor::Mt9GainCode(gain) & 0xFFFF;
  const int st = SetSensorReg(kRegGlobalGain, static_cast<unsigned short>(m_gain_code));
  // Decoding the code makes m_gain reflect the value sent to the register rather than the request.
  m_gain = tavo::sensor::Mt9GainDecode(m_gain_code);
  return st;
}

int CMT9M001::SetBlackLevel(int level) {
  // Only the low eight bits survive: 300 becomes 44 and -1 becomes 255.
  m_black_level = static_cast<uint32_t>(level) & 0xFF;
  return SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(m_black_level));
}

// The sensor output goes on first, and a failure there leaves the FPGA untouched. 0x8D is Init's
// 0x0D with bit 7 added; Disable uses bit 8 instead.
int CMT9M001::Enable() {
  const int st = SetSensorReg(kRegOutputControl, 2);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  const int board = Fpga_GetType();
  if (IsTriggerBoard(board)) SetFpgaInputCfg(m_fpgaFormatBits | InputCfgWord(board, 0x8D));
  return CAMERA_STATUS_SUCCESS;
}

int CMT9M001::Disable() {
  const int st = SetSensorReg(kRegOutputControl, 0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  const int board = Fpga_GetType();
  if (IsTriggerBoard(board)) {
    SetFpgaInputCfg(m_fpgaFormatBits | InputCfgWord(board, 0x10D));
    // Boards 301 and 302 keep their PLL running while the stream is stopped.
    if (board != 301 && board != 302) PLL_enable(0);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CMT9M001::SetSnapshotMode(int mode) {
  // A mode out of range changes nothing and still reports success.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (IsTriggerBoard(Fpga_GetType())) {
    constexpr unsigned short kTriggerInput = 0;  // this sensor's boards take input 0
    const int st = TriggerBoardSnapshot(mode, mode == 0 ? 1 : kTriggerInput, 10);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  // Reached only once a trigger board has accepted the mode, so a refusal leaves the sensor as it
  // was. The two values differ in bit 8 alone, set for modes 1 and 2.
  return SetSensorReg(kRegReadMode1, mode == 0 ? 0x8600 : 0x8700);
}

// Boards without an FPGA trigger can still take a snapshot, through the sensor's own restart
// register.
int CMT9M001::SnapshotTrigger() {
  if (IsTriggerBoard(Fpga_GetType())) return SetSoftTrigger();
  return SetSensorReg(kRegRestart, 1);
}
