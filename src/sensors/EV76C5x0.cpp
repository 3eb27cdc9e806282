/*
 * Drives both sensors from one body of code, with an EvVariant supplying their differences. Init
 * resets the chip, starts the board clock, takes the requested window and then derives timing in a
 * chain: clock word, line length, frame length, line time. Exposure and gain come last because
 * exposure is counted in lines and needs the line time that SetFrameSpeed computes. The setters
 * keep what was programmed in members, and the getters answer from those members without reading
 * the sensor. Board type selects the reset method, PLL values and pixel budgets.
 */
#include "sensors/EV76C5x0.h"

#include <cmath>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace ts = tavo::sensor;
using tavo::SaturateCast;

namespace {

constexpr unsigned short kRegChipId = 0x7F;
// Shared register: the clock word sits in the low bits and the variant's flags above it, so each
// write has to combine both.
constexpr unsigned short kRegClockWord = 0x84;
constexpr unsigned short kRegMode = 0x8B;
constexpr unsigned short kRegFrameLength = 0x8C;
constexpr unsigned short kRegIntegration = 0x8E;
constexpr unsigned short kRegGain = 0x91;
constexpr unsigned short kRegRowStart = 0x92;
constexpr unsigned short kRegHeight = 0x93;
constexpr unsigned short kRegColStart = 0x94;
constexpr unsigned short kRegWidth = 0x95;

constexpr unsigned short kModeStandby = 5;
constexpr uint32_t kLongExposureLines = 65536;
// Long exposures aim at about 60000 lines rather than 65535, which leaves room for the error made
// by rounding the clock word.
constexpr double kStretchUnitLines = 60000.0;
// Added to both window offsets, so a request at offset 0 starts at row and column 6.
constexpr uint16_t kWindowStartExtra = 6;
constexpr double kExpLinesMaxSeconds = 2.0;

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

}  // namespace

// The variant is held by reference and must outlive the object; both drivers pass a constant of
// static lifetime. IsMono works in the body because the base class and m_variant are already
// initialised.
CEV76C5x0::CEV76C5x0(SensorTypeE type, imginf* inf, const EvVariant& variant)
    : SensorInf(type, inf), m_variant(variant) {
  SetOutPixelFormat(IsMono() ? kMediaMono8 : kMediaBayerGR8);
  mImageMode = variant.imageMode;
  m_sensor_type.uSensorType = static_cast<uint32_t>(type);
  SensorType_Tag listed{};
  SensorInf::GetSensorType(type, &listed);
  // The object reports the part name without a colour letter, while the size class comes from the
  // entry looked up for this type.
  tavo::CopyText(m_sensor_type.acName, sizeof m_sensor_type.acName, variant.identity);
  std::memcpy(m_sensor_type.acSizeClass, listed.acSizeClass, sizeof listed.acSizeClass);
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 60;
  e.uAeTargetMax = 160;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 30000;
  e.uExpLinesMin = 1;
  e.uExpLinesMax = variant.expLinesMax;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = variant.heightMax;
  r.iHeightMin = 32;
  r.iWidthMax = variant.widthMax;
  r.iWidthMin = 32;
  r.uModeMask0 = 7;
}

// Reset has to come first because it also sets up the I2C access that the ID read uses. A
// different ID gives DEVICE_MISMATCH, whereas a failed reset or read returns its own status.
int CEV76C5x0::CheckChip(CEV76C5x0& probe, imginf* inf, unsigned short expected) {
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = inf->ReadSensorReg(kRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == expected ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

bool CEV76C5x0::SupportedBoard() {
  switch (Fpga_GetType()) {
    case 100: case 201: case 203: case 305:
      return true;
    default:
      return false;
  }
}

int CEV76C5x0::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT(m_variant.source,
              m_sensorType == m_variant.colourType || m_sensorType == m_variant.monoType);
  const bool mono = IsMono();
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = m_variant.imageMode;
  // One bit per preset, so only the default is offered: mode 9 gives 0x200 and mode 10 gives
  // 0x400. The 64-bit one keeps the shift valid for modes above 31.
  cap.uResolutionMask = uint64_t{1} << m_variant.imageMode;
  cap.uDefGainR = cap.uDefGainG = cap.uDefGainB = 128;
  const unsigned int eight = mono ? kMediaMono8 : kMediaBayerGR8;
  // The 12-bit format is offered only on boards that Init can bring up.
  if (SupportedBoard())
    cap.vecMediaTypes = {eight, mono ? kMediaMono12 : kMediaBayerGR12};
  else
    cap.vecMediaTypes = {eight};
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------------- reset

int CEV76C5x0::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  // The reset line is wired differently per board: a GPIO pin on 100 and 305, the FPGA on 201 and
  // 203. An unknown board returns before anything is sent.
  switch (Fpga_GetType()) {
    case 100:
      st = ts::PulseGpioReset(*m_pInf, 28);
      break;
    case 201: case 203:
      st = ts::PulseFpgaReset(*m_pInf);
      break;
    case 305:
      st = ts::PulseGpioReset(*m_pInf, 23);
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The waits give the sensor time to leave reset before I2C is configured, and again before the
  // first register access.
  Sleep(10);
  if ((st = SetSensorI2CCfg(0x86, 0x21)) != 0) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

int CEV76C5x0::SetSensorImage() {
  // Turns the request kept by SetImageResolution into the members that Init programs, so it must
  // run after that call. It writes no registers itself.
  const _tSdkImageResolution& r = m_resolution;
  m_height = SaturateCast<uint32_t>(r.iHeight);
  m_width = SaturateCast<uint32_t>(r.iWidth);
  m_fov_height = SaturateCast<uint32_t>(r.iHeightFOV);
  m_fov_width = SaturateCast<uint32_t>(r.iWidthFOV);
  // Clearing bit 0 makes offsets even, which keeps the Bayer pattern in phase. An offset of 101
  // becomes 100, and the window start becomes 106.
  m_h_offset = static_cast<uint16_t>(SaturateCast<uint16_t>(r.iHOffset) & ~1u);
  m_v_offset = static_cast<uint16_t>(SaturateCast<uint16_t>(r.iVOffset) & ~1u);
  m_row_start = static_cast<uint16_t>(m_v_offset + kWindowStartExtra);
  m_col_start = static_cast<uint16_t>(m_h_offset + kWindowStartExtra);
  m_read_mode = static_cast<uint16_t>(r.uReadMode);
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  const _tResolutionRange& range = mSensorCfg.sResolutionRange;
  // The window is checked before the reset, so a bad request leaves a running sensor untouched.
  int st = ts::CheckWindow(param->sResolution, range.iWidthMax, range.iHeightMax,
                           range.iWidthMin);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);
  // Becomes bit 0 of the FPGA input words that Enable and Disable send; it is 0 until Init has
  // run.
  m_data_mode = 1;

  const int board = Fpga_GetType();
  const bool deep = m_fpgaFormatBits == 32;  // 12-bit output
  switch (board) {
    case 100:
      st = PLL_Setting(24, 1, 2, 2, 10, 26, 13, 6);
      break;
    case 201: case 203:
      st = PLL_Setting(18, 1, 2, 2, 27, 16, 27, 27);
      break;
    case 305:
      st = PLL_Setting(12, 1, 11, 8, 23, 23, 23, 23);
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  if ((st = SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x1D))) != 0) return st;
  if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  SetImageResolution(&param->sResolution);
  SetSensorImage();

  // The register lists and timing values below are loaded while the sensor is in standby.
  if ((st = SetSensorReg(kRegMode, kModeStandby)) != 0) return st;
  Sleep(10);
  if (!m_variant.setup.empty()) SetSensorRegs(m_variant.setup);
  SetSensorGlobalShutter();

  // The line length must be known before SetFrameSpeed, which divides by it and refuses to run
  // while it is zero. A clock word of 112 makes a line of 896 pixel clocks.
  m_exp_clock = board == 305 ? m_variant.expClock305 : m_variant.expClock;
  m_line_length = 8u * m_exp_clock;
  if ((st = SetSensorReg(kRegClockWord, m_exp_clock | m_variant.clockFlags)) != 0) return st;

  // A starting value only; SetFrameSpeed below replaces it with one computed from the window.
  m_frame_length = m_variant.frameLength;
  if ((st = SetSensorReg(0x87, IsMono() ? 0x3A01 : 0x3E01)) != 0) return st;
  if ((st = SetSensorReg(0x89, 0x634B)) != 0) return st;
  if ((st = SetSensorReg(0x88, deep ? 0xCF42 : 0xCF21)) != 0) return st;
  // 12-bit output halves the pixel clock, so the same 896-clock line takes about 31.4 us instead
  // of 15.7 us.
  m_pclk = deep ? 28500000 : 57000000;
  if ((st = SetSensorReg(0xC4, 0x5C00)) != 0) return st;

  SetFrameSpeed(param->iFrameSpeed);
  Sleep(10);
  SetSensorReg(kRegRowStart, m_row_start);
  SetSensorReg(kRegHeight, static_cast<unsigned short>(m_height));
  SetSensorReg(kRegColStart, m_col_start);
  SetSensorReg(kRegWidth, static_cast<unsigned short>(m_width));
  st = SetFpgaImageParam(0, 0, static_cast<unsigned short>(m_width),
                         static_cast<unsigned short>(m_height),
                         static_cast<unsigned short>(m_fov_width),
                         static_cast<unsigned short>(m_fov_height), ts::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetGain(1000);
  // Needs the line time from SetFrameSpeed to convert microseconds to lines.
  SetExposure(1000.0);
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::Uninit() { return CAMERA_STATUS_SUCCESS; }

int CEV76C5x0::SetImageMode(unsigned int mode) {
  // Only recorded; the window comes from the resolution request instead.
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::SetSensorGlobalShutter() { return SetSensorRegs(m_variant.globalShutter); }
int CEV76C5x0::SetSensorRollingShutter() { return SetSensorRegs(m_variant.rollingShutter); }
int CEV76C5x0::SetSensorOneLine() { return SetSensorRegs(m_variant.oneLine); }

int CEV76C5x0::SetCropWindow(unsigned short x, unsigned short y, unsigned short w,
                             unsigned short h) {
  // All four writes are attempted even after a failure. Values go out as given, without the extra
  // 6, and the window members stay as they were, so GetImageInfo keeps reporting the earlier
  // window.
  ts::FirstFailure first;
  first(SetSensorReg(kRegRowStart, y));
  first(SetSensorReg(kRegHeight, h));
  first(SetSensorReg(kRegColStart, x));
  first(SetSensorReg(kRegWidth, w));
  return first.Status();
}

// --------------------------------------------------------------------- timing

int CEV76C5x0::SetFrameSpeed(int speed) {
  // Converts a pixel budget into a frame rate for the current window, then into a frame length in
  // lines. Smaller windows therefore run faster at the same speed setting.
  const int board = Fpga_GetType();
  if (!SupportedBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  if (m_width == 0 || m_height == 0 || m_line_length == 0) {
    TLOG_Q("frame speed %d asked before a window is set\n", speed);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  uint32_t budget = board == 305 ? m_variant.budgets305[speed] : m_variant.budgets[speed];
  // Only the fastest setting on board 305 has a separate budget for 12-bit output.
  if (board == 305 && speed == 2 && m_fpgaFormatBits == 32) budget = m_variant.budget305Deep;
  m_frame_speed = speed;
  // A window larger than the budget still runs at one frame per second.
  uint32_t fps = budget / m_width / m_height;
  if (fps == 0) fps = 1;
  // For 1280 x 1024 at 60 frames per second with 8-bit output: 57000000 / 896 = 63616 lines per
  // second, and 63616 / 60 = 1060 lines per frame. Even at one frame per second, 63616 fits the
  // 16-bit register.
  m_frame_length = m_pclk / m_line_length / fps;
  const int st = SetSensorReg(kRegFrameLength, static_cast<unsigned short>(m_frame_length));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The times are updated only after the register write succeeds. Period, line and frame time are
  // in nanoseconds, m_line_time_us in microseconds.
  m_pclk_period = tavo::SafeDiv(1e9, static_cast<double>(m_pclk));
  m_line_time = m_line_length * m_pclk_period;
  m_frame_time = m_frame_length * m_line_time;
  m_line_time_us = m_line_time / 1000.0;
  // Where this applies, the limit reported by GetSensorCfg changes with the line time, so callers
  // must read it again after a speed change.
  if (m_variant.updatesExpLinesMax)
    mSensorCfg.sExpose.uExpLinesMax = ts::LinesIn(kExpLinesMaxSeconds, m_line_time_us);
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetFrameSpeed(int* speed) {
  if (speed) *speed = m_frame_speed;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(m_line_time);
  return CAMERA_STATUS_SUCCESS;
}

// Accepted without effect; the frame time follows from SetFrameSpeed.
int CEV76C5x0::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CEV76C5x0::GetFrameTime(double* us) {
  // Until a frame speed is set, this reports the initial 200000 us.
  if (us) *us = m_frame_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CEV76C5x0::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

// ------------------------------------------------------------------- exposure

unsigned short CEV76C5x0::MaxClockWord() const {
  // The clock word must stay below the lowest flag bit of register 0x84.
  const unsigned short flags = m_variant.clockFlags;
  return static_cast<unsigned short>((flags & -flags) - 1);
}

int CEV76C5x0::SetExposureLines(unsigned int lines) {
  TLOG_T("explines:%d\n", static_cast<int>(lines));
  // m_exp_clock stays unchanged during stretching, so the next short exposure returns to the
  // normal clock word.
  unsigned short clockWord = m_exp_clock;
  uint32_t programmed = lines;
  double expTime = lines * m_line_time / 1000.0;
  if (lines >= kLongExposureLines) {
    // The integration line is stretched by a larger clock word so that the
    // lines fit the 16-bit register.
    const double stretched = m_exp_clock * (lines / kStretchUnitLines);
    // The upper limit keeps a very long exposure from spilling into the flag bits.
    clockWord = tavo::Clamp(SaturateCast<unsigned short>(stretched),
                            static_cast<unsigned short>(1), MaxClockWord());
    const double lineNs = 8.0 * clockWord * m_pclk_period;
    const double exposureNs = static_cast<double>(lines) * m_line_time;
    // The line count is recomputed from the clock word really used, which absorbs its rounding.
    // Beyond the largest word the count stops at 0xFFFF, and the exposure is shortened.
    programmed = tavo::Clamp(SaturateCast<uint32_t>(tavo::SafeDiv(exposureNs, lineNs) + 0.5), 0u,
                             0xFFFFu);
    // Reports the time that was programmed, which can differ slightly from the request.
    expTime = programmed * lineNs / 1000.0;
  }
  const auto word = static_cast<unsigned short>(clockWord | m_variant.clockFlags);
  // Decides whether m_exp_time already holds the new value if the clock word write fails.
  // m_exp_lines is stored before the writes in either case.
  const bool membersFirst = m_variant.writeMembersFirst || lines >= kLongExposureLines;
  m_exp_lines = programmed;
  if (membersFirst) m_exp_time = expTime;
  int st = SetSensorReg(kRegClockWord, word);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_exp_time = expTime;
  return SetSensorReg(kRegIntegration, static_cast<unsigned short>(programmed));
}

int CEV76C5x0::SetExposure(double us) {
  // A request shorter than one line is meant to give one line; the conversion uses the line time
  // of the current frame speed.
  return SetExposureLines(ts::ExposureUsToLines(us, m_line_time, 1));
}

int CEV76C5x0::GetExposure(double* us) {
  if (us) *us = m_exp_time;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetExposureLineTime(double* us) {
  if (us) *us = m_line_time_us;
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CEV76C5x0::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::SetGain(unsigned int gain) {
  // Splits the gain into the largest analog step below it, a power of two and a fine part in 1/64
  // steps. For 5000, the analog factor is 4 and the rest 1.25, so fine is 16 and the register gets
  // 0x410.
  const _tExpose& e = mSensorCfg.sExpose;
  // Below unity the digital fine part would go negative.
  double b = tavo::Clamp(gain, e.uAnalogGainMin, e.uAnalogGainMax) / 1000.0;

  struct Step {
    double bound;
    unsigned code;
    double factor;
  };
  constexpr Step kSteps[] = {{8, 6, 8}, {6, 5, 6}, {4, 4, 4}, {3, 3, 3}, {2, 2, 2}, {1.5, 1, 1.5}};
  unsigned analog = 0;
  double factor = 1;
  for (const Step& s : kSteps) {
    // The comparison matters exactly on a bound. For 8000, the inclusive form picks factor 8 and
    // gives 8000; the strict form picks 6, and 21/64 on top gives just under 8000.
    if (m_variant.inclusiveSteps ? b >= s.bound : b > s.bound) {
      analog = s.code;
      factor = s.factor;
      break;
    }
  }
  b /= factor;
  unsigned power = 0;
  double fine = 0;
  // Each doubling of the power halves the scale of the fine part, so fine runs from 0 up to 64 in
  // each range. A gain of 30000 leaves 3.75 after factor 8: power 1, fine 56, code 0x678.
  if (b >= 8)
    power = 3, fine = (b - 8) * 8;
  else if (b >= 4)
    power = 2, fine = (b - 4) * 16;
  else if (b >= 2)
    power = 1, fine = (b - 2) * 32;
  else
    fine = (b - 1) * 64;
  const auto f = SaturateCast<unsigned>(fine);
  const unsigned code = ((power << 6) & 0xFF) | analog << 8 | (f & 0x3F);
  const int st = SetSensorReg(kRegGain, static_cast<unsigned short>(code));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Rebuilt from the coded parts, so GetGain returns the gain the sensor applies rather than the
  // one requested.
  m_gain = SaturateCast<uint32_t>(((f & 0xFF) / 64.0 + 1) * (1u << power) * factor * 1000);
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetGain(unsigned int* gain) {
  if (gain) *gain = m_gain;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::SetBlackLevel(int level) {
  // Only the low eight bits are kept, and only in the member: 256 is stored as 0 and no register
  // is written.
  m_black_level = static_cast<uint32_t>(level) & 0xFF;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(m_black_level);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CEV76C5x0::Enable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // With the data mode bit set by Init, the fixed part becomes 0xDD; Disable sends 0x14D in the
  // same way.
  return SetFpgaInputCfg(static_cast<unsigned short>(m_data_mode | m_fpgaFormatBits | 0xDC));
}

int CEV76C5x0::Disable() {
  // The sensor goes to standby first and the PLL is switched off last, so the clock still runs
  // during the register write.
  int st = SetSensorReg(kRegMode, kModeStandby);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (SupportedBoard()) {
    st = SetFpgaInputCfg(static_cast<unsigned short>(m_data_mode | m_fpgaFormatBits | 0x14C));
    if (st != CAMERA_STATUS_SUCCESS) return st;
    PLL_enable(0);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::SetSnapshotMode(int mode) {
  // Unknown modes are ignored and still report success.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (SupportedBoard()) {
    // The board's trigger is configured before the sensor changes mode. Mode 0 needs no pulse
    // width; modes 1 and 2 share one sensor mode value and differ only in the board set-up.
    int st = ts::SetSnapshotTriggerCfg(*m_pInf, mode);
    if (st == CAMERA_STATUS_SUCCESS && mode != 0)
      st = SetTriggerPulseWidth(m_variant.pulseWidth, 50000);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorReg(kRegMode, mode == 0 ? 0x004E : 0x0144);
}

int CEV76C5x0::SnapshotTrigger() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}

// --------------------------------------------------------------------- report

int CEV76C5x0::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = m_sensor_type;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  // Bits 16 to 23 of the format hold the bits per pixel: 0x01080008 gives 8 and one byte,
  // 0x01100010 gives 16 and two bytes.
  const uint64_t bytesPerPixel = ((m_outPixelFormat >> 16) & 0xFF) != 8 ? 2 : 1;
  info->uWidth = m_width;
  info->uHeight = m_height;
  info->uMediaType = m_outPixelFormat;
  // Multiplied in 64 bits so that the product cannot wrap before it is limited to 32.
  info->uBytes = SaturateCast<uint32_t>(uint64_t{m_width} * m_height * bytesPerPixel);
  info->dExposureTime = m_exp_time;
  info->dLineTime = m_line_time_us;
  info->uAnalogGain = m_gain;
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::SetImageResolution(_tSdkImageResolution* res) {
  // Keeps the request only; SetSensorImage turns it into window members, which Init then programs.
  ts::KeepResolutionRequest(res, m_resolution);
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::GetImageResolution(_tSdkImageResolution* res) {
  ts::ReportResolution(
      {m_width, m_height, m_fov_width, m_fov_height, m_h_offset, m_v_offset, m_read_mode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CEV76C5x0::SetImageResolutionOffset(int, int) { return CAMERA_STATUS_SUCCESS; }
