/*
 * Runs a 752 x 480 sensor through its 16-bit registers, together with the FPGA input, PLL and GPIO
 * lines of the board it sits on. The board number from Fpga_GetType picks the reset steps, clock,
 * blanking and trigger path, so several methods branch on it. Init has to come before streaming:
 * it resets the device, fixes the window, writes the table and leaves the line time in
 * m_line_time. The exposure methods turn microseconds into lines with that value, and the control
 * register switches the sensor between stopped, running and triggered.
 */
#include "sensors/MT9V024.h"

#include <algorithm>

#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::RegPairs;
using tavo::sensor::ResetStep;
using tavo::sensor::RunResetSteps;

constexpr const char* kSource = "src/MT9V024";
constexpr unsigned short P = kSensorRegPause;

constexpr unsigned short kRegChipId = 0x0000;
constexpr unsigned short kChipId = 0x1324;
constexpr unsigned short kRegControl = 0x0007;
constexpr unsigned short kRegShutterWidth = 0x000B;  // 16 bits
constexpr unsigned short kRegGain = 0x0035;
constexpr unsigned short kRegBlackLevel = 0x004B;
constexpr unsigned short kRegRowNoise = 0x0072;

// The three values differ only in bits 3 and 4: 0x0190 has bit 4, 0x0188 has bit 3, and 0x0198 has
// both.
constexpr unsigned short kControlStopped = 0x0190;
constexpr unsigned short kControlRunning = 0x0188;
constexpr unsigned short kControlTriggered = 0x0198;

constexpr uint32_t kMaxShutterLines = 0xFFFF;
constexpr uint32_t kMaxGainCode = 0x40;  // 4x in steps of 1/16

// The initialisation table has 151 rows; only these are known. They are
// written in their place in the table's order: the first rows, the start
// values named among 0x0001..0x003C, the rows from 0x0046 to 0x0098, and the
// last row. Rows 0x0099..0x00D9 and the other start values are not carried.
constexpr unsigned short kInitKnownRows[] = {
    0x000C, 3,      P,      10,     0x0001, 1,      0x0002, 4,      0x0003, 0x01E0,
    0x0004, 0x02F0, 0x0005, 0x005E, 0x0006, 0x002D, 0x0007, 0x0190, 0x000B, 0x1278,
    0x000D, 0x0300, 0x0020, 0x03C7, 0x0046, 0x231D, 0x0047, 0x0080, 0x004C, 0x0002,
    0x0070, 0,      0x0071, 0x002A, 0x0072, 0,      0x007F, 0,
    0x0080, 0x04F4, 0x0081, 0x04F4, 0x0082, 0x04F4, 0x0083, 0x04F4, 0x0084, 0x04F4,
    0x0085, 0x04F4, 0x0086, 0x04F4, 0x0087, 0x04F4, 0x0088, 0x04F4, 0x0089, 0x04F4,
    0x008A, 0x04F4, 0x008B, 0x04F4, 0x008C, 0x04F4, 0x008D, 0x04F4, 0x008E, 0x04F4,
    0x008F, 0x04F4, 0x0090, 0x04F4, 0x0091, 0x04F4, 0x0092, 0x04F4, 0x0093, 0x04F4,
    0x0094, 0x04F4, 0x0095, 0x04F4, 0x0096, 0x04F4, 0x0097, 0x04F4, 0x0098, 0x04F4,
    0x000C, 0};
// Addresses and values alternate in one flat array, so a lost number would shift every later pair;
// the count catches that at build time. The pause counts as a row.
static_assert(sizeof(kInitKnownRows) / sizeof(kInitKnownRows[0]) == 2 * 45, "45 known rows");
static_assert(45 <= CMT9V024::kInitTableRows, "a part of the table");

// Boards that take their trigger and input word through the FPGA. Init, Enable, Disable,
// SetSnapshotMode and SnapshotTrigger branch on this set, so a new board number has to fit all of
// them.
bool IsTriggerBoard(int board) {
  return (board >= 1 && board <= 3) || board == 200 || board == 201 || board == 203 ||
         (board >= 300 && board <= 302) || board == 305;
}

const char* PartName(SensorTypeE type) {
  switch (type) {
    case SENSOR_MT9V024C:
      return "MT9V024C";
    case SENSOR_MT9V024M:
      return "MT9V024M";
    default:
      return nullptr;
  }
}

}  // namespace

SensorRegList CMT9V024::KnownInitRows() { return kInitKnownRows; }

CMT9V024::CMT9V024(SensorTypeE type, imginf* inf) : CMT9SensorBase(type, inf) {
  mImageMode = 12;
  SetOutPixelFormat(type == SENSOR_MT9V024M ? tavo::sensor::kMediaMono8
                                            : tavo::sensor::kMediaBayerGR8);
  m_pclk = 24000000;
  m_img_pad_h = 500;
  m_img_pad_v = 50;
  FillIdentity(type, PartName(type), "CMOS_0.36M");
  // 1000 and 4000 are the gain range in thousandths, which SetGain maps to codes 0x10 to 0x40.
  SetExposeLimits(10, 160, 1000, 4000, 7680);
  SetRangeLimits(480, 752, 1);
}

int CMT9V024::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  const char* name = PartName(type);
  // An unknown type is reported before a null tag, and *tag is written only once both tests have
  // passed.
  if (!name) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, name);
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_0.36M");
  return CAMERA_STATUS_SUCCESS;
}

int CMT9V024::Check(SensorTypeE type, imginf* inf) {
  // The probe runs Reset before it reads the ID, so a check can interrupt a running sensor. Mono
  // and colour are tested against the same ID, so a match does not tell which of the two is
  // fitted.
  CMT9V024 probe(type, inf);
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = probe.GetSensorReg(kRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == kChipId ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CMT9V024::GetCapability(SensorCapability& cap) {
  const bool mono = m_sensorType == SENSOR_MT9V024M;
  TAVO_ASSERT(kSource, mono || m_sensorType == SENSOR_MT9V024C);
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 12;
  cap.uResolutionMask = 0x1103;
  cap.uDefGainR = mono ? 128 : 175;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 202;
  using namespace tavo::sensor;
  if (Fpga_GetType() == 0)
    cap.vecMediaTypes = {mono ? kMediaMono8 : kMediaBayerGR8};
  else if (mono)
    cap.vecMediaTypes = {kMediaMono8, kMediaMono12};
  else
    cap.vecMediaTypes = {kMediaBayerGR8, kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

int CMT9V024::Reset() {
  using S = ResetStep;
  // Starts at success because a board in none of the lists below runs no reset step and goes
  // straight to the I2C setup.
  int st = CAMERA_STATUS_SUCCESS;
  const int board = Fpga_GetType();
  if (board >= 1 && board <= 3)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kWait, 0, 10}, {S::kGpio, 23, 1},
                                 {S::kWait, 0, 10}});
  else if ((board >= 300 && board <= 302) || board == 305)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kGpio, 71, 0}, {S::kWait, 0, 10},
                                 {S::kGpio, 23, 1}, {S::kGpio, 71, 1}, {S::kWait, 0, 10},
                                 {S::kGpio, 65, 0}});
  else if (board == 200 || board == 201 || board == 203)
    st = RunResetSteps(*m_pInf, {{S::kFpgaPulse, 0, 0}, {S::kWait, 0, 10}});
  else if (board == 0)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 66, 0}, {S::kGpio, 65, 0}, {S::kWait, 0, 100},
                                 {S::kGpio, 66, 1}});
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetSensorI2CCfg(0xB8, 0x21)) != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9V024::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != CAMERA_STATUS_SUCCESS) return st;

  const int board = Fpga_GetType();
  const bool series300 = (board >= 300 && board <= 302) || board == 305;
  // Clock and blanking have to be chosen before the line and frame lengths are summed below. For a
  // 752 x 480 window the totals are 846 x 525 here and 1082 x 535 in the other branch.
  if (IsTriggerBoard(board)) {
    m_pclk = 48000000;
    m_img_pad_h = 94;
    m_img_pad_v = 45;
    if (!series300) {
      st = board <= 3 ? PLL_Setting(0x1A, 1, 2, 2, 0x0D, 0x0D, 0x0D, 0x0D)
                      : PLL_Setting(0x18, 1, 3, 3, 0x12, 0x10, 0x24, 0x24);
      if (st != CAMERA_STATUS_SUCCESS) return st;
      Sleep(20);
    }
    if ((st = SetFpgaInputCfg(m_fpgaFormatBits | (series300 ? 0x0C : 0x0D))) != 0) return st;
    if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;
  } else {
    m_pclk = 24000000;
    m_img_pad_h = 330;
    m_img_pad_v = 55;
    // GPIO 67 idles low, so that SnapshotTrigger can make a pulse by raising and lowering it.
    if ((st = SetGpioDir(67, 0)) != 0 || (st = SetGpioVal(67, 0)) != 0) return st;
  }

  SetImageResolution(&param->sResolution);
  TakeWindow(5, 1);
  m_line_length = m_width + m_img_pad_h;
  m_frame_length = m_height + m_img_pad_v;
  m_exp_lines = 400;

  // The table goes out before the window, exposure and control writes because it holds values for
  // the same registers: 0x0001 to 0x0007, 0x000B and 0x000D. Written later, it would overwrite the
  // real settings and stop the sensor with 0x0190.
  if ((st = SetSensorRegs(kInitKnownRows)) != 0) return st;
  // Needs m_pclk and m_line_length from above, and supplies the line time used for m_exp_time
  // below.
  if ((st = SetFrameSpeed(param->iFrameSpeed)) != 0) return st;
  Sleep(10);
  if ((st = SetSensorRegs(RegPairs{}.Add(0x0002, m_row_start).Add(0x0001, m_col_start))) != 0)
    return st;
  if ((st = SetSensorReg(kRegRowNoise, board == 0 && m_col_mode != 1 ? 0x10 : 0)) != 0) return st;
  RegPairs window;
  // Column mode starts at bit 2 with row mode below it: 1 and 1 give 5. The write also clears the
  // 0x0300 that the table put into 0x000D.
  window.Add(0x000D, ((m_col_mode << 2) | m_row_mode) & 0xFF)
      .Add(0x0003, m_fov_height)
      .Add(0x0004, m_fov_width)
      .Add(0x0005, m_img_pad_h)
      .Add(0x0006, m_img_pad_v);
  if ((st = SetSensorRegs(window)) != 0) return st;
  if ((st = WriteFpgaWindow(m_width, param->iTransferMode)) != 0) return st;

  m_gain_code = 0x10;
  m_exp_lines = std::min(m_exp_lines, kMaxShutterLines);
  // 400 lines replace the table's 0x1278, and code 0x10 is 1x, which is why m_gain ends at 1000.
  if ((st = SetSensorRegs(RegPairs{}.Add(kRegShutterWidth, m_exp_lines).Add(kRegGain, 0x10))) != 0)
    return st;
  // Started last, so that the first frames already use the window, exposure and gain written
  // above.
  if ((st = SetSensorReg(kRegControl, kControlRunning)) != 0) return st;
  Sleep(10);
  // Nanoseconds per line times lines, divided by 1000, gives microseconds: 400 lines of 20000 ns
  // are 8000 us.
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = 1000;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9V024::Uninit() {
  SetSensorReg(kRegControl, kControlStopped);  // status ignored
  return CAMERA_STATUS_SUCCESS;
}

// One pixel clock per board: the speed index changes nothing and is not kept.
int CMT9V024::SetFrameSpeed(int) {
  TimeLines(m_pclk, m_line_length);
  return CAMERA_STATUS_SUCCESS;
}

// The shutter width register holds 16 bits: longer requests give the longest.
int CMT9V024::SetExposureLines(unsigned int lines) {
  m_exp_lines = std::min(lines, kMaxShutterLines);
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  return SetSensorReg(kRegShutterWidth, static_cast<unsigned short>(m_exp_lines));
}

int CMT9V024::SetExposure(double us) {
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, m_line_time, 1, kMaxShutterLines));
}

int CMT9V024::SetGain(unsigned int gain) {
  // Integer division rounds down: 1100 gives 17600 / 1000 = 17, and m_gain then reads 17 * 1000 /
  // 16 = 1062, the gain of the code and not of the request. Testing against 4000 first also keeps
  // gain * 16 from overflowing.
  m_gain_code = gain < 4000 ? gain * 16 / 1000 : kMaxGainCode;
  const int st = SetSensorReg(kRegGain, static_cast<unsigned short>(m_gain_code));
  m_gain = m_gain_code * 1000 / 16;
  return st;
}

int CMT9V024::SetBlackLevel(int level) {
  // Only the low byte is kept, so values wrap rather than clamp: 256 becomes 0 and -1 becomes 255.
  m_black_level = static_cast<uint32_t>(level) & 0xFF;
  return SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(m_black_level));
}

int CMT9V024::Enable() {
  const int board = Fpga_GetType();
  if (!IsTriggerBoard(board)) return CAMERA_STATUS_SUCCESS;
  return SetFpgaInputCfg(m_fpgaFormatBits | InputCfgWord(board, 0x9D));
}

int CMT9V024::Disable() {
  SetSensorReg(kRegControl, kControlStopped);  // status ignored
  const int board = Fpga_GetType();
  if (!IsTriggerBoard(board)) return CAMERA_STATUS_SUCCESS;
  const int st = SetFpgaInputCfg(m_fpgaFormatBits | InputCfgWord(board, 0x10D));
  // Boards 301 and 302 finish with the FPGA write. On the rest the PLL is switched off last, and
  // only if that write succeeded.
  if (st != CAMERA_STATUS_SUCCESS || board == 301 || board == 302) return st;
  return PLL_enable(0);
}

int CMT9V024::SetSnapshotMode(int mode) {
  // A mode outside 0 to 2 is ignored and still reported as success.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (IsTriggerBoard(Fpga_GetType())) {
    // The FPGA side is switched first; if that fails, the sensor's control register is left alone.
    // Modes 1 and 2 write the same control value, so any difference between them lies in this
    // call.
    const int st = TriggerBoardSnapshot(mode, 1, 10);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorReg(kRegControl, mode == 0 ? kControlRunning : kControlTriggered);
}

// Boards without FPGA triggers take the trigger on GPIO 67: high, then low.
int CMT9V024::SnapshotTrigger() {
  if (IsTriggerBoard(Fpga_GetType())) return SetSoftTrigger();
  const int st = SetGpioVal(67, 1);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetGpioVal(67, 0);
}
