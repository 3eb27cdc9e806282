/*
 * Drives a 10-megapixel sensor in colour and mono variants on several camera boards, with the FPGA
 * type number choosing reset steps, clocks and trigger path. Init does the main work in a fixed
 * order: reset, pixel format, board clocks, window arithmetic, start-up and window registers, FPGA
 * window, then first exposure and gain. Later calls change one setting and keep the base class's
 * members in step with it, so exposure times depend on the line time computed for the current
 * speed. Init leaves the sensor stopped; Enable starts the stream.
 */
#include "sensors/MT9J003.h"

#include <algorithm>
#include <bitset>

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

constexpr const char* kSource = "src/MT9J003";
constexpr unsigned short P = kSensorRegPause;

constexpr unsigned short kRegChipId = 0x0000;
constexpr unsigned short kChipId = 0x2C01;
constexpr unsigned short kRegResetControl = 0x301A;
constexpr unsigned short kRegCoarseIntegration = 0x0202;  // 16 bits
constexpr unsigned short kRegGlobalGain = 0x305E;
constexpr unsigned short kRegRowSpeed = 0x3016;
constexpr unsigned short kRegTriggerMode = 0x315E;
constexpr unsigned short kFpgaRegSensorSelect = 0x28;

constexpr int kDualSensorBoard = 7;
constexpr uint32_t kMaxIntegrationLines = 0xFFFF;
constexpr unsigned int kMaxFineGain = 0x7F;  // the gain code's 7-bit step field

// P takes the place of a register address and marks a pause, its length in the next word. The last
// pair writes the same 0x90D8 to 0x301A as Disable, so the sensor stays stopped until Enable
// writes 0x10DE.
constexpr unsigned short kStartup[] = {0x0103, 0x0001, P,      20,     0x301A, 0x0001, P, 20,
                                       0x301A, 0x0010, 0x3064, 0x0805, 0x301E, 0x0000,
                                       0x301A, 0x90D8};
static_assert(sizeof(kStartup) / sizeof(kStartup[0]) == 2 * 8, "8 entries");

constexpr unsigned short kTuningHead[] = {
    0x3ECC, 0x0FE4, 0x316C, 0x0429, 0x3174, 0x8000, 0x3E40, 0xDC05, 0x3E42, 0x6E22,
    0x3E44, 0xDC22, 0x3E46, 0xFF00, 0x3ED4, 0xF998, 0x3ED6, 0x9789, 0x3EDE, 0xE41A,
    0x3EE0, 0xA43F, 0x3EE2, 0xA4BF, 0x3EEC, 0x1C21, 0x31AE, 0x0301, 0x3040, 0x0041,
    0x0400, 0x0000, 0x0404, 0x0010};
static_assert(sizeof(kTuningHead) / sizeof(kTuningHead[0]) == 2 * 17, "17 fixed pairs");

// These are the boards for which Init programs a clock. Reset, Init and SetFrameSpeed test board
// numbers themselves, so a new board type has to be added there as well as here.
bool IsTriggerBoard(int board) {
  return (board >= 1 && board <= 3) || board == kDualSensorBoard || board == 100 ||
         board == 200 || board == 201 || board == 203 || (board >= 300 && board <= 302) ||
         board == 305;
}
bool IsSeries300(int board) { return (board >= 300 && board <= 302) || board == 305; }
bool IsGigeBoard(int board) { return board == 200 || board == 201 || board == 203; }

const char* PartName(SensorTypeE type) {
  switch (type) {
    case SENSOR_MT9J003C:
      return "MT9J003C";
    case SENSOR_MT9J003M:
      return "MT9J003M";
    default:
      return nullptr;
  }
}

}  // namespace

CMT9J003::CMT9J003(SensorTypeE type, imginf* inf) : CMT9SensorBase(type, inf) {
  mImageMode = 12;
  SetOutPixelFormat(type == SENSOR_MT9J003M ? tavo::sensor::kMediaMono8
                                            : tavo::sensor::kMediaBayerGR8);
  m_pclk = 36000000;
  m_img_pad_h = 500;
  m_img_pad_v = 50;
  if (const char* name = PartName(type)) FillIdentity(type, name, "CMOS_10M");
  SetExposeLimits(10, 160, 1000, 8000, 10992);
  SetRangeLimits(2748, 3664, 7);
}

int CMT9J003::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  const char* name = PartName(type);
  if (!name) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, name);
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_10M");
  return CAMERA_STATUS_SUCCESS;
}

// Reset has to come first because it also sets up the I2C access for the ID read. Colour and mono
// share one chip ID, so success confirms the part but not the variant.
int CMT9J003::Check(SensorTypeE type, imginf* inf) {
  CMT9J003 probe(type, inf);
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = probe.GetSensorReg(kRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == kChipId ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CMT9J003::GetCapability(SensorCapability& cap) {
  const bool mono = m_sensorType == SENSOR_MT9J003M;
  TAVO_ASSERT(kSource, mono || m_sensorType == SENSOR_MT9J003C);
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 14;
  cap.uResolutionMask = 0x647E;
  cap.uDefGainR = mono ? 128 : 224;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 156;
  using namespace tavo::sensor;
  const int board = Fpga_GetType();
  if (board == 0 || IsSeries300(board))
    cap.vecMediaTypes = {mono ? kMediaMono8 : kMediaBayerGR8};
  else if (mono)
    cap.vecMediaTypes = {kMediaMono8, kMediaMono12};
  else
    cap.vecMediaTypes = {kMediaBayerGR8, kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

// A board type with no branch skips the reset steps, keeps the success status and still gets the
// I2C setup. The 200 series uses an FPGA pulse instead of GPIO lines.
int CMT9J003::Reset() {
  using S = ResetStep;
  int st = CAMERA_STATUS_SUCCESS;
  const int board = Fpga_GetType();
  if (board == 100)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 28, 0}, {S::kWait, 0, 10}, {S::kGpio, 28, 1},
                                 {S::kWait, 0, 10}});
  else if ((board >= 1 && board <= 3) || board == kDualSensorBoard)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kWait, 0, 10}, {S::kGpio, 23, 1},
                                 {S::kWait, 0, 10}});
  else if (IsSeries300(board))
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kGpio, 71, 0}, {S::kWait, 0, 10},
                                 {S::kGpio, 23, 1}, {S::kGpio, 71, 1}, {S::kWait, 0, 10},
                                 {S::kGpio, 65, 0}});
  else if (board == 0)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 66, 0}, {S::kGpio, 65, 0}, {S::kWait, 0, 100},
                                 {S::kGpio, 66, 1}, {S::kWait, 0, 20}});
  else if (IsGigeBoard(board))
    st = RunResetSteps(*m_pInf, {{S::kFpgaPulse, 0, 0}, {S::kWait, 0, 10}});
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetSensorI2CCfg(0x20, 0x22);
}

int CMT9J003::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != CAMERA_STATUS_SUCCESS) return st;
  SetImageResolution(&param->sResolution);

  const int board = Fpga_GetType();
  const uint32_t w = SaturateCast<uint32_t>(param->sResolution.iWidth);
  struct BoardClock {
    uint32_t padH, padV;
    unsigned char pll[8];
    unsigned int waitMs;
  };
  // These values serve boards without a clock branch, which need pads but skip the PLL, FPGA input
  // and trigger setup. The horizontal pad grows with the width: for 3664 pixels on board 1 it is
  // 3964, so SetSensorImage gets a line of 3664 + 3964 + 100 = 7728.
  BoardClock c{w + 300, 250, {}, 0};
  bool clocked = true;
  if (board == 100)
    c = {w + 20, 180, {0x19, 1, 2, 2, 0x0D, 0x41, 0x0E, 0x08}, 10};
  else if ((board >= 1 && board <= 3) || board == kDualSensorBoard)
    c = {w + 300, 250, {0x1A, 1, 2, 2, 0x0D, 0x1A, 0x0D, 0x08}, 20};
  else if (IsSeries300(board))
    c = {w + 300, 250, {0x0C, 1, 0x0B, 0x08, 0x17, 0x17, 0x17, 0x17}, 20};
  else if (IsGigeBoard(board))
    c = {w + 20, 180, {0x0A, 1, 1, 1, 0x24, 0x06, 0x24, 0x24}, 10};
  else
    clocked = false;
  m_img_pad_h = c.padH;
  m_img_pad_v = c.padV;
  if (clocked) {
    const unsigned char* b = c.pll;
    if ((st = PLL_Setting(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7])) != 0) return st;
    Sleep(c.waitMs);
    if ((st = SetFpgaInputCfg(m_fpgaFormatBits | 0x1C)) != 0) return st;
    if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;
  }

  // The two-sensor board: one bit per active sensor in the low two bits.
  m_sensor_count = 1;
  if (board == kDualSensorBoard) {
    param->uParam108 &= 3;
    // A uParam108 of 3 counts two sensors, 1 or 2 counts one, and 4 is masked to 0 and rejected.
    // The mask is written back to the caller's structure.
    m_sensor_count = static_cast<uint8_t>(std::bitset<2>(param->uParam108).count());
    if (m_sensor_count == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  }
  // Has to follow the pads and the sensor count, and precede SetFrameSpeed and the tuning table,
  // which use the line length, ends and increments computed here.
  SetSensorImage();

  // The start-up, speed and tuning steps ignore their statuses: the checked
  // FPGA window and exposure writes below report a camera that stopped.
  SetSensorRegs(kStartup);
  SetFrameSpeed(param->iFrameSpeed);
  Sleep(10);
  RegPairs tuning;
  tuning.Append(kTuningHead)
      .Add(0x3002, m_row_start)
      .Add(0x3004, m_col_start)
      .Add(0x3006, m_row_end)
      .Add(0x3008, m_col_end)
      .Add(0x0382, m_col_inc)
      .Add(0x0386, m_row_inc)
      .Add(0x0342, m_line_length)
      .Add(0x0340, m_frame_length)
      .Add(0x034C, m_width)
      .Add(0x034E, m_height);
  SetSensorRegs(tuning);
  if (board == kDualSensorBoard) WriteFpgaReg(kFpgaRegSensorSelect, param->uParam108);
  // The FPGA receives the combined line of the active sensors, so two sensors of 3664 pixels give
  // 7328. GetImageInfo reports the same width.
  if ((st = WriteFpgaWindow(m_sensor_count * m_width, param->iTransferMode)) != 0) return st;

  Sleep(10);
  m_exp_lines = std::min(m_width, kMaxIntegrationLines);
  RegPairs exposure{0x3170, 0x0071, 0x3010, 0x009C, 0x3014, 0x03F2, 0x3018, 0x0000};
  exposure.Add(kRegCoarseIntegration, m_exp_lines).Add(0x30D4, 0xB080);
  if ((st = SetSensorRegs(exposure)) != 0) return st;
  // SetGain produces this code for a request of 1000, hence the m_gain of 1000 below: the low
  // seven bits are 96, and (96 * 1000 - 32000) / 64 = 1000.
  m_gain_code = 0x1060;
  if ((st = SetSensorReg(kRegGlobalGain, 0x1060)) != 0) return st;
  Sleep(10);
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = 1000;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9J003::SetSensorImage() {
  TakeWindow(8, 112);
  const uint16_t inc = m_resolution.uReadMode == 1 ? 3 : m_resolution.uReadMode == 3 ? 7 : 1;
  m_col_inc = m_row_inc = inc;
  // The end is the last address read, so one increment is taken off: a start of 100 and a field
  // width of 3664 end at 3763 with increment 1, and at 3761 with increment 3.
  m_col_end = static_cast<uint16_t>(m_col_start + m_fov_width - inc);
  m_row_end = static_cast<uint16_t>(m_row_start + m_fov_height - inc);
  m_line_length = m_width + m_img_pad_h + 100;
  m_frame_length = m_height + m_img_pad_v;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9J003::Uninit() { return CAMERA_STATUS_SUCCESS; }
int CMT9J003::SetBlackLevel(int) { return CAMERA_STATUS_SUCCESS; }

// The clock registers are written before the speed is checked, so an invalid speed returns an
// error with the row speed, m_frame_speed and line timing unchanged. Each branch's pixelClock must
// agree with the registers it writes.
int CMT9J003::SetFrameSpeed(int speed) {
  SetSensorRegs(RegPairs{0x0300, 4, 0x0302, 2});
  const int board = Fpga_GetType();
  double pixelClock = 36e6;
  if (board == 100 || IsGigeBoard(board)) {
    pixelClock = 80e6;
    SetSensorRegs(RegPairs{0x0300, 2, 0x0302, 2, 0x0304, 1, 0x0306, 0x40, 0x0308, 8, 0x030A, 1});
  } else if ((board >= 1 && board <= 3) || board == kDualSensorBoard || IsSeries300(board)) {
    pixelClock = 48e6;
    SetSensorRegs(RegPairs{0x0300, 4, 0x0302, 2, 0x0304, 2, 0x0306, 0x48, 0x0308, 8, 0x030A, 2});
  } else {
    SetSensorRegs(RegPairs{0x0300, 4, 0x0302, 2, 0x0304, 3, 0x0306, 0x48, 0x0308, 8, 0x030A, 2});
  }
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  // Two active sensors on board type 7 keep the slower row speed even at speed 2. A line length of
  // 7728 then counts as 7728 clocks, against 3864 in the single case.
  const bool single = speed == 2 && !(board == kDualSensorBoard && m_sensor_count == 2);
  SetSensorReg(kRegRowSpeed, single ? 0x0121 : 0x0222);
  const double factor = single ? 1.0 : 2.0;
  m_frame_speed = speed;
  TimeLines(pixelClock, (m_line_length >> 1) * factor);
  return CAMERA_STATUS_SUCCESS;
}

// The integration register holds 16 bits: longer requests give the longest.
int CMT9J003::SetExposureLines(unsigned int lines) {
  // Clamping comes before the cast to 16 bits, where 65536 would wrap to 0. The members take the
  // new exposure even if the register write fails.
  m_exp_lines = std::min(lines, kMaxIntegrationLines);
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  return SetSensorReg(kRegCoarseIntegration, static_cast<unsigned short>(m_exp_lines));
}

int CMT9J003::SetExposure(double us) {
  return SetExposureLines(
      tavo::sensor::ExposureUsToLines(us, m_line_time, 1, kMaxIntegrationLines));
}

// Coarse range in the code's upper bits, a 7-bit step below; the step is
// capped so a large gain stays in the top range.
int CMT9J003::SetGain(unsigned int gain) {
  // Needs 64 bits because g * 64 would overflow 32 bits from 67108864 upwards.
  const uint64_t g = gain;
  unsigned int code;
  // Each upper range starts at step 64: 2000 gives 0x1840, 4000 gives 0x1C40, 8000 gives 0x1CC0
  // and 16000 gives 0x1DC0. Below 2000 the clamp rules: requests under 1000 give 0x1060, and those
  // from 1485 to 1999 give 0x107F, a gain of 1484.
  if (g < 2000)
    code = tavo::Clamp<unsigned int>(static_cast<unsigned int>(g * 64 / 1000 + 0x1020), 0x1060,
                                     0x107F);
  else if (g < 4000)
    code = static_cast<unsigned int>(g * 64 / 2000) + 0x1800;
  else if (g < 8000)
    code = static_cast<unsigned int>(g * 64 / 4000) + 0x1C00;
  else if (g < 16000)
    code = static_cast<unsigned int>(g * 64 / 8000) + 0x1C80;
  else
    code = static_cast<unsigned int>(std::min<uint64_t>(g * 64 / 16000, kMaxFineGain)) + 0x1D80;
  m_gain_code = code;
  const int st = SetSensorReg(kRegGlobalGain, static_cast<unsigned short>(code));
  // m_gain is worked back from the code, so it holds the gain reached: 3999 becomes 0x187F and
  // reads back as 3968. The 0xD00 test must precede the 0xC80 test, because a top-range code such
  // as 0x1DC0 passes both.
  const unsigned int n = code & 0x7F;
  if ((code & 0xC00) == 0)
    m_gain = (n * 1000 - 32000) / 64;
  else if ((code & 0xD00) == 0xD00)
    m_gain = n * 250;
  else if ((code & 0xC80) == 0xC80)
    m_gain = n * 125;
  else if ((code & 0xC00) == 0x800)
    m_gain = n * 2000 / 64;
  else
    m_gain = n * 4000 / 64;
  return st;
}

// Statuses ignored: stopping and starting follow the camera's own state.
int CMT9J003::Enable() {
  // 0x9C is Init's 0x1C with bit 7 added; Disable sets bit 8 instead. The FPGA input is configured
  // before the sensor starts, so it is ready for the first frame.
  if (IsTriggerBoard(Fpga_GetType())) SetFpgaInputCfg(m_fpgaFormatBits | 0x9C);
  SetSensorReg(kRegResetControl, 0x10DE);
  return CAMERA_STATUS_SUCCESS;
}

// Works in the opposite order to Enable: the sensor is stopped and given 100 ms before the FPGA
// input changes and the PLL goes off.
int CMT9J003::Disable() {
  SetSensorReg(kRegResetControl, 0x90D8);
  Sleep(100);
  if (IsTriggerBoard(Fpga_GetType())) {
    SetFpgaInputCfg(m_fpgaFormatBits | 0x11C);
    PLL_enable(0);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CMT9J003::SetSnapshotMode(int mode) {
  // A mode outside 0 to 2 is ignored and reports success, whereas a valid mode 1 or 2 on a board
  // without a trigger is refused.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const bool trigger = IsTriggerBoard(Fpga_GetType());
  if (!trigger && mode != 0) return CAMERA_STATUS_NOT_SUPPORTED;
  if (trigger) {
    const int st = TriggerBoardSnapshot(mode, 1, 10);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  // The sensor's own trigger register gets 0 in triggered modes too, since the FPGA does the
  // triggering.
  return SetSensorReg(kRegTriggerMode, 0);
}

int CMT9J003::SnapshotTrigger() {
  if (IsTriggerBoard(Fpga_GetType())) return SetSoftTrigger();
  return CAMERA_STATUS_NOT_SUPPORTED;
}

int CMT9J003::GetImageInfo(_stImageInfo* info) {
  const uint32_t count = Fpga_GetType() == kDualSensorBoard ? m_sensor_count : 1;
  return FillImageInfo(info, m_width * count);
}
