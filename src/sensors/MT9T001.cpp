/*
 * Drives the MT9T001, whose frame time can be set as well as its frame speed. Init resets the
 * board, sets PLL and FPGA input by board group and writes the window with the output off; Enable
 * then starts it. SetFrameSpeed derives the timing from the clock divider and the two blankings,
 * and SetFrameTime searches those same three values for the frame nearest a request, step by step
 * through FitStep. Both leave the line time in m_line_time, which the exposure methods read, so
 * the same line count means another time after either call.
 */
#include "sensors/MT9T001.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>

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

constexpr const char* kSource = "src/MT9T001";
constexpr unsigned short P = kSensorRegPause;

constexpr unsigned short kRegChipId = 0x0000;
constexpr unsigned short kChipId = 0x1621;
constexpr unsigned short kRegOutputControl = 0x0007;
constexpr unsigned short kRegPixelClock = 0x000A;
constexpr unsigned short kRegRestart = 0x000B;
constexpr unsigned short kRegReadMode = 0x001E;
constexpr unsigned short kRegGlobalGain = 0x0035;
constexpr unsigned short kRegBlackLevel = 0x0049;

// The two read modes differ in bit 8 alone.
constexpr unsigned short kReadModeFree = 0xC640;
constexpr unsigned short kReadModeTriggered = 0xC740;

constexpr uint32_t kSensorClockHz = 48000000;
constexpr uint16_t kFirstActiveRow = 20;
constexpr uint16_t kFirstActiveCol = 32;
constexpr uint32_t kLineOverhead = 369;  // pixel clocks of a line beyond width and blanking
constexpr uint32_t kPadVMin = 3;
constexpr uint32_t kPadVMax = 2047;
constexpr uint32_t kPadHMin = 21;
constexpr uint32_t kPadHMax = 2047;
constexpr uint32_t kDividerLimit = 64;  // dividers stay below
constexpr uint32_t kSlowestDivider = kDividerLimit / 2;  // the last doubling below the limit
constexpr double kFrameTimeMinUs = 83333;
constexpr double kFrameTimeMaxUs = 2000000000;
constexpr uint32_t kMaxGainCode = 0xFFFF;  // the register's width

// Board 100 is not in this list, though the MT9P031 driver counts it as a trigger board.
bool IsTriggerBoard(int board) {
  return (board >= 1 && board <= 3) || board == 200 || board == 201 || board == 203 ||
         (board >= 300 && board <= 302) || board == 305;
}

// Matches Mt9GainCode up to 8x. Beyond that, each 1x adds one to the code itself, not to its high
// byte: 10500 gives 2 + 0x60 = 0x62, where Mt9GainCode gives 0x260.
uint32_t CodeOfGain(uint32_t gain) {
  if (gain < 4250) return gain * 8 / 1000;
  if (gain <= 8000) return gain * 4 / 1000 + 0x40;
  return std::min<uint32_t>((gain - 8000) / 1000 + 0x60, kMaxGainCode);
}

// Inverse of CodeOfGain: 0x62 is 98, and 98000 - 88000 = 10000. At 0x60 the last two formulas both
// give 8000, so those ranges join without a jump.
uint32_t GainOf(uint32_t code) {
  if (code <= 0x50) return code * 1000 / 8;
  if (code < 0x60) return (code * 1000 - 64000) / 4;
  return code * 1000 - 88000;
}

}  // namespace

CMT9T001::CMT9T001(SensorTypeE type, imginf* inf) : CMT9SensorBase(type, inf) {
  mImageMode = 7;
  SetOutPixelFormat(tavo::sensor::kMediaBayerGR8);
  m_pclk = kSensorClockHz;
  m_pclk_div = 0;
  m_img_pad_h = 255;
  m_img_pad_v = 100;
  if (type == SENSOR_MT9T001) FillIdentity(type, "MT9T001", "CMOS_3M");
  SetExposeLimits(10, 160, 1000, 32000, 12288);
  SetRangeLimits(1536, 2048, 7);
}

// Divider 0 leaves the 48 MHz undivided and a larger d divides by 2d: 1 gives 24 MHz, 2 gives 12
// MHz, 32 gives 750 kHz.
uint32_t CMT9T001::PixelClockOf(uint32_t d) {
  return d == 0 ? kSensorClockHz : kSensorClockHz / (2 * d);
}

int CMT9T001::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_MT9T001) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "MT9T001");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_3M");
  return CAMERA_STATUS_SUCCESS;
}

// Resets the board through a temporary object, so it belongs before Init. DEVICE_MISMATCH means
// the read worked but gave another chip ID.
int CMT9T001::Check(SensorTypeE type, imginf* inf) {
  CMT9T001 probe(type, inf);
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = probe.GetSensorReg(kRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == kChipId ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CMT9T001::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT(kSource, m_sensorType == SENSOR_MT9T001);
  cap.bMonoSensor = 0;
  cap.uDefaultResolution = 7;
  cap.uResolutionMask = 0x27FF;
  cap.uDefGainR = 161;
  cap.uDefGainG = 128;
  cap.uDefGainB = 161;
  using namespace tavo::sensor;
  if (Fpga_GetType() == 0)
    cap.vecMediaTypes = {kMediaBayerGR8};
  else
    cap.vecMediaTypes = {kMediaBayerGR8, kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

// A board in none of these groups, 100 among them, gets no reset pulse. A failed step returns
// before the I2C setup, so Check and Init do not go on with a sensor whose reset broke off.
int CMT9T001::Reset() {
  using S = ResetStep;
  int st = CAMERA_STATUS_SUCCESS;
  const int board = Fpga_GetType();
  if (board >= 1 && board <= 3)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kWait, 0, 10}, {S::kGpio, 23, 1},
                                 {S::kWait, 0, 10}});
  else if ((board >= 300 && board <= 302) || board == 305)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 23, 0}, {S::kGpio, 71, 0}, {S::kWait, 0, 10},
                                 {S::kGpio, 23, 1}, {S::kGpio, 71, 1}, {S::kWait, 0, 10},
                                 {S::kGpio, 65, 0}});
  else if (board == 0)
    st = RunResetSteps(*m_pInf, {{S::kGpio, 66, 0}, {S::kGpio, 65, 0}, {S::kWait, 0, 100},
                                 {S::kGpio, 66, 1}});
  else if (board == 200 || board == 201 || board == 203)
    st = RunResetSteps(*m_pInf, {{S::kFpgaPulse, 0, 0}, {S::kWait, 0, 10}});
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetSensorI2CCfg(0xBA, 0x21)) != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9T001::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != CAMERA_STATUS_SUCCESS) return st;

  const int board = Fpga_GetType();
  const unsigned char* pll = nullptr;
  // Zero marks a board without FPGA input setup; the wider blankings and the skipped trigger setup
  // below follow from it. Boards 300 to 302 and 305 have an input word but no PLL bytes, so pll
  // and input are tested apart.
  unsigned short input = 0;
  static constexpr unsigned char kPllUsb[8] = {0x1A, 1, 2, 2, 0x0D, 0x0D, 0x0D, 0x0B};
  static constexpr unsigned char kPllGige[8] = {0x0C, 1, 1, 1, 0x09, 0x09, 0x24, 0x24};
  if (board >= 1 && board <= 3) {
    pll = kPllUsb;
    input = 0x0D;
  } else if ((board >= 300 && board <= 302) || board == 305) {
    input = 0x0C;
  } else if (board == 200 || board == 201 || board == 203) {
    pll = kPllGige;
    input = 0x0D;
  }
  // At full width the small blanking makes a line of 2048 + 369 + 10 = 2427 clocks, the large one
  // 2672.
  m_img_pad_h = input ? 10 : 255;
  m_img_pad_v = input ? 2 : 10;
  if (pll) {
    if ((st = PLL_Setting(pll[0], pll[1], pll[2], pll[3], pll[4], pll[5], pll[6], pll[7])) != 0)
      return st;
    Sleep(10);
  }
  if (input) {
    if ((st = SetFpgaInputCfg(m_fpgaFormatBits | input)) != 0) return st;
    if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;
  }

  SetImageResolution(&param->sResolution);
  // With false, odd offsets are kept: offset 101 gives column start 133. The blankings must be
  // chosen before the two lengths below are formed.
  TakeWindow(kFirstActiveRow, kFirstActiveCol, false);
  m_line_length = m_width + kLineOverhead + m_img_pad_h;
  m_frame_length = m_height + m_img_pad_v;
  m_black_level = 0;

  if ((st = SetSensorRegs(RegPairs{0x000D, 1, P, 10, 0x000D, 0, P, 10, kRegBlackLevel, 0})) != 0)
    return st;
  // A speed outside 0..2 is the one failure SetFrameSpeed reports, and Init returns it as
  // NOT_SUPPORTED.
  if (SetFrameSpeed(param->iFrameSpeed) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_NOT_SUPPORTED;
  m_frame_speed = param->iFrameSpeed;
  m_gain_code = 0x10;

  // The window is written with output control 0 and the triggered read mode; the free-running mode
  // follows in Init's last write, once the FPGA has the window too.
  RegPairs start{0x07, 0, 0x08, 0, 0x09, 0x0177, 0x07, 0, 0x1E, kReadModeTriggered,
                 0x07, 0, 0x08, 0, 0x09, 0x0177, kRegGlobalGain, 0x0010, P, 10};
  start.Add(0x01, m_row_start)
      .Add(0x02, m_col_start)
      .Add(0x22, m_row_mode)
      .Add(0x23, m_col_mode)
      .Add(0x03, m_fov_height - 1)
      .Add(0x04, m_fov_width - 1)
      .Add(kRegOutputControl, 0);
  if ((st = SetSensorRegs(start)) != 0) return st;
  if ((st = WriteFpgaWindow(m_width, param->iTransferMode)) != 0) return st;

  // Mirrors the exposure written just below, as gain code 0x10 mirrors the start list; that code
  // decodes to 2000, or 2x. Change member and register value together.
  m_exp_lines = 10;
  if ((st = SetSensorRegs(RegPairs{0x08, 0, 0x09, 10, kRegOutputControl, 0, kRegReadMode,
                                   kReadModeFree})) != 0)
    return st;
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = GainOf(m_gain_code);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9T001::Uninit() {
  SetSensorReg(kRegOutputControl, 0);  // status ignored: the stream is going anyway
  return CAMERA_STATUS_SUCCESS;
}

// Replaces the divider but keeps the present blankings, including those fitted by SetFrameTime, so
// the frame time scales with the clock. With 2427 clocks and 1538 lines, speed 2 gives a line of
// 50.56 us and a frame of 77.8 ms.
int CMT9T001::SetFrameSpeed(int speed) {
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  m_frame_speed = speed;
  m_line_length = m_width + kLineOverhead + m_img_pad_h;
  m_frame_length = m_height + m_img_pad_v;
  const uint32_t d = static_cast<uint32_t>(2 - speed);  // 12, 24 or 48 MHz
  m_pclk_period = 1e9 / PixelClockOf(d);
  m_line_time = m_line_length * m_pclk_period;
  m_frame_time = m_frame_length * m_line_time;
  m_pclk_div = static_cast<uint8_t>(d);
  SetSensorReg(kRegPixelClock, static_cast<unsigned short>(d));
  Sleep(10);
  m_pclk = PixelClockOf(d);
  SetSensorRegs(RegPairs{}.Add(0x0005, m_img_pad_h).Add(0x0006, m_img_pad_v));
  m_line_time_us = m_line_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

// Full window: 1539 lines of 2048 + 369 + 21 = 2438 clocks at 48 MHz take 78.2 ms, less than
// kFrameTimeMinUs, so GetFrameParam reports 83333 us.
double CMT9T001::ShortestFrameNs() const {
  const double lines = static_cast<double>(m_height) + kPadVMin;
  return lines * (m_width + kLineOverhead + kPadHMin) * (1e9 / PixelClockOf(0));
}

// Full window: 3583 lines of 4464 clocks at 750 kHz take about 21.3 s.
double CMT9T001::LongestFrameNs() const {
  const double lines = static_cast<double>(m_height) + kPadVMax;
  return lines * (m_width + kLineOverhead + kPadHMax) * (1e9 / PixelClockOf(kSlowestDivider));
}

// The limits the fit reaches with the present window: no shorter than the
// shortest request taken, no longer than the slowest clock with both
// blankings at their largest.
int CMT9T001::GetFrameParam(unsigned int* minUs, unsigned int* maxUs) {
  // The lower limit is rounded up and the upper one down, so that whole microseconds stay inside
  // what the fit can reach.
  const double shortest = std::max(kFrameTimeMinUs, std::ceil(ShortestFrameNs() / 1000.0));
  const double longest = std::min(kFrameTimeMaxUs, std::floor(LongestFrameNs() / 1000.0));
  if (minUs) *minUs = SaturateCast<unsigned int>(shortest);
  if (maxUs) *maxUs = SaturateCast<unsigned int>(std::max(shortest, longest));
  return CAMERA_STATUS_SUCCESS;
}

// Fixes the vertical blanking and meets the request with the line length alone. Needs
// m_pclk_period set for the present divider. It leaves m_frame_length alone; FitStep updates that
// at its end.
void CMT9T001::FitLineLength(uint32_t padV, double frameNs) {
  m_img_pad_v = padV;
  // The frame of height + padV lines is linear in the line length: the
  // nearest whole length gives the nearest frame.
  const double lines = static_cast<double>(m_height) + padV;
  const double length = std::floor(tavo::SafeDiv(frameNs, lines * m_pclk_period) + 0.5);
  // Example: 500 ms over 3583 lines at 24 MHz needs 3349 clocks a line, so the blanking is 3349 -
  // 2048 - 369 = 932. When the clamp takes effect the frame misses the request, and SetFrameTime
  // measures by how much.
  const double padH = tavo::Clamp(length - m_width - kLineOverhead,
                                  static_cast<double>(kPadHMin), static_cast<double>(kPadHMax));
  m_img_pad_h = static_cast<uint32_t>(padH);
  m_line_length = m_width + kLineOverhead + m_img_pad_h;
  m_line_time = m_pclk_period * m_line_length;
}

// Switches the clock with the line length kept and lets the vertical blanking make up the time. If
// that falls outside 3..2047, it is held at the nearer limit and the line length is fitted
// instead.
void CMT9T001::RefitClock(uint32_t divider, double frameNs) {
  m_pclk_div = static_cast<uint8_t>(divider);
  m_pclk_period = 1e9 / PixelClockOf(divider);
  m_line_time = m_line_length * m_pclk_period;
  // Signed, because a short request can need fewer lines than the window has. Example: 500 ms with
  // 2427 clocks at divider 1 is 4944 lines of 101125 ns; less 1536 that is 3408, above 2047.
  const int64_t vb = SaturateCast<int64_t>(tavo::SafeDiv(frameNs, m_line_time)) - m_height;
  if (vb < kPadVMin)
    FitLineLength(kPadVMin, frameNs);
  else if (vb > kPadVMax)
    FitLineLength(kPadVMax, frameNs);
  else
    m_img_pad_v = static_cast<uint32_t>(vb);
}

// The frame length is left out because RestoreFit rebuilds it from the height and the vertical
// blanking. Another member changed by the fit would have to join both methods, or the restored
// setting would be mixed.
CMT9T001::FrameFit CMT9T001::SavedFit() const {
  return {m_pclk_div, m_pclk_period, m_line_length, m_img_pad_h, m_img_pad_v, m_line_time};
}

void CMT9T001::RestoreFit(const FrameFit& fit) {
  m_pclk_div = fit.divider;
  m_pclk_period = fit.pclkPeriod;
  m_line_length = fit.lineLength;
  m_img_pad_h = fit.padH;
  m_img_pad_v = fit.padV;
  m_line_time = fit.lineTime;
  m_frame_length = m_height + m_img_pad_v;
}

// One move towards a frame of t ns, trying the cheapest change first: vertical blanking, then the
// clock divider, then the line length once the divider is at its end.
void CMT9T001::FitStep(double t) {
  const int64_t n = SaturateCast<int64_t>(tavo::SafeDiv(t, m_line_time) + 0.5);
  const int64_t vb = n - m_height;
  const uint32_t d = m_pclk_div;
  if (static_cast<int64_t>(m_frame_length) < n) {
    if (vb <= kPadVMax) {
      m_img_pad_v = static_cast<uint32_t>(vb);
    } else {
      // Doubling 0 would stay at 0, so the first slower step is 1. From 32 the next would be 64,
      // which is at the limit, and the line is stretched instead.
      const uint32_t doubled = d == 0 ? 1 : 2 * d;
      if (doubled < kDividerLimit)
        RefitClock(doubled, t);
      else
        FitLineLength(kPadVMax, t);
    }
  } else if (vb >= kPadVMin) {
    // Needs no upper check: n is at most m_frame_length here, so the new blanking is no larger
    // than the present one.
    m_img_pad_v = static_cast<uint32_t>(vb);
  } else if (d == 0) {
    // The clock is already at its fastest, so just the line length is left to shorten.
    FitLineLength(kPadVMin, t);
  } else {
    RefitClock(d / 2, t);
  }
  m_frame_length = m_height + m_img_pad_v;
}

// Starts from the present setting. With height 1536 and lines of 50562.5 ns, 100 ms asks for 1978
// lines: the vertical blanking becomes 442, the divider stays at 0 and one step is enough.
int CMT9T001::SetFrameTime(double us) {
  // Requests are clamped into the frame-time limits (not a number: the shortest).
  const double clamped = std::isnan(us) ? kFrameTimeMinUs
                                        : tavo::Clamp(us, kFrameTimeMinUs, kFrameTimeMaxUs);
  const double t = clamped * 1000.0;
  // A step moves the divider at most once: steps go on while it moves, each
  // divider tried once, and the setting nearest the request is kept.
  std::bitset<128> tried;
  FrameFit best = SavedFit();
  // Infinity lets the first step replace the starting setting, however far from the request it
  // lands.
  double bestMiss = std::numeric_limits<double>::infinity();
  for (;;) {
    const uint8_t before = m_pclk_div;
    tried.set(before & 0x7F);
    FitStep(t);
    const double miss = std::fabs(m_frame_length * m_line_time - t);
    if (miss < bestMiss) {
      bestMiss = miss;
      best = SavedFit();
    }
    // The second test stops two dividers from alternating without end. For 500 ms from divider 0,
    // the first step moves to 1, the second stays there and the loop ends about 22 us short of the
    // request.
    if (m_pclk_div == before || tried.test(m_pclk_div & 0x7F)) break;
  }
  // The loop changes members alone. The sensor gets the chosen setting in the writes below, not
  // the steps tried on the way.
  RestoreFit(best);

  m_frame_time = m_frame_length * m_line_time;
  m_pclk_div &= 0x7F;
  SetSensorReg(kRegPixelClock, m_pclk_div);  // status ignored; the blanking write reports
  Sleep(10);
  m_pclk = PixelClockOf(m_pclk_div);
  const int st = SetSensorRegs(RegPairs{}.Add(0x0005, m_img_pad_h).Add(0x0006, m_img_pad_v));
  if (st == CAMERA_STATUS_SUCCESS) m_line_time_us = m_line_time / 1000.0;
  return st;
}

// Sets the kept time from the present line time, 100 lines of 50.56 us being 5056 us, and splits
// the count into high and low 16 bits.
int CMT9T001::SetExposureLines(unsigned int lines) {
  m_exp_lines = lines;
  m_exp_time = static_cast<double>(lines) * m_line_time / 1000.0;
  return SetSensorRegs(RegPairs{}.Add(0x0008, lines >> 16).Add(0x0009, lines & 0xFFFF));
}

// Goes through SetExposureLines, so GetExposure returns the time of the whole lines used, not the
// request.
int CMT9T001::SetExposure(double us) {
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, m_line_time, 1));
}

// Codes beyond the register's 16 bits saturate: a large gain gives the largest.
int CMT9T001::SetGain(unsigned int gain) {
  m_gain_code = CodeOfGain(gain);
  const int st = SetSensorReg(kRegGlobalGain, static_cast<unsigned short>(m_gain_code));
  // Decoded from the code, so GetGain returns the step reached: a request of 10500 reads back as
  // 10000.
  m_gain = GainOf(m_gain_code);
  return st;
}

// The register takes the level shifted up by 4 bits, so 10 is written as 160, while the member
// keeps the unshifted 10 for GetBlackLevel. Only the low 8 bits of the request count.
int CMT9T001::SetBlackLevel(int level) {
  m_black_level = static_cast<uint32_t>(level) & 0xFF;
  return SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(m_black_level << 4));
}

// Adds bit 7 to the input word 0x0D; InputCfgWord clears bit 0 for boards 301 and 302, which get
// 0x8C. The write statuses are not passed on.
int CMT9T001::Enable() {
  SetSensorReg(kRegOutputControl, 2);
  const int board = Fpga_GetType();
  if (IsTriggerBoard(board)) SetFpgaInputCfg(m_fpgaFormatBits | InputCfgWord(board, 0x8D));
  return CAMERA_STATUS_SUCCESS;
}

int CMT9T001::Disable() {
  SetSensorReg(kRegOutputControl, 0);
  const int board = Fpga_GetType();
  if (IsTriggerBoard(board)) {
    SetFpgaInputCfg(m_fpgaFormatBits | InputCfgWord(board, 0x10D));
    // Boards 301 and 302 leave the PLL alone; Init gave them no PLL bytes.
    if (board != 301 && board != 302) PLL_enable(0);
  }
  return CAMERA_STATUS_SUCCESS;
}

// Modes outside 0..2 are ignored with success. The FPGA side is set first, and a failure there
// leaves the sensor's read mode as it was.
int CMT9T001::SetSnapshotMode(int mode) {
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (IsTriggerBoard(Fpga_GetType())) {
    const int st = TriggerBoardSnapshot(mode, 1, 1000);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorReg(kRegReadMode, mode == 0 ? kReadModeFree : kReadModeTriggered);
}

// Boards with FPGA triggers fire through the FPGA; on the rest a single write of 1 to the restart
// register starts the shot.
int CMT9T001::SnapshotTrigger() {
  if (IsTriggerBoard(Fpga_GetType())) return SetSoftTrigger();
  return SetSensorReg(kRegRestart, 1);
}
