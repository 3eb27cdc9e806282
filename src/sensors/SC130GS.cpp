/*
 * Runs the sensor by register writes while an FPGA takes the clock, trigger and image setup. Init
 * resets, sets the board's clock, derives the window from the kept resolution, loads the settings
 * and then applies the frame speed, whose line time the exposure methods need. Exposure is held in
 * eighths of a line and gain as a coarse stage with a fine step, both rounded to what the
 * registers can hold and reported from members afterwards. Enable and Disable steer the data
 * through the FPGA input word, and SetSnapshotMode chooses between free running and triggered
 * frames.
 */
#include "sensors/SC130GS.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::RegPairs;

constexpr unsigned short P = kSensorRegPause;

// Clears the stream register before the common settings load; the second entry is a pause marker
// standing where a register address would.
constexpr unsigned short kStartUp[] = {0x0100, 0x00, P, 10};
// The common settings hold 84 pairs; these are the ones known: the first
// six, the exposure and gain defaults inside, and the last five.
constexpr size_t kCommonSettingsPairs = 84;
constexpr unsigned short kCommonSettings[] = {
    0x3000, 0x00, 0x3001, 0x00, 0x3018, 0x70, 0x3019, 0x00, 0x3022, 0x10, 0x302B, 0x80,
    0x3E01, 0x20, 0x3E02, 0x50, 0x3E08, 0x03, 0x3E09, 0x20,
    0x5000, 0x01, 0x5B00, 0x02, 0x5B01, 0x03, 0x5B02, 0x01, 0x5B03, 0x01};
// A pair takes 4 bytes, so this compares pair counts and lets the list be shorter than the full
// set, never longer.
static_assert(sizeof kCommonSettings / 4 <= kCommonSettingsPairs, "");

constexpr unsigned short kRegStream = 0x0100;
constexpr unsigned short kRegTriggerMode = 0x3234;
constexpr unsigned short kRegExposureHigh = 0x3E01;
constexpr unsigned short kRegExposureLow = 0x3E02;
constexpr unsigned short kRegGainStage = 0x3E08;
constexpr unsigned short kRegGainFine = 0x3E09;
constexpr uint32_t kMaxExposureValue = 0xFFFF;  // 16 bits in 0x3E01/0x3E02
constexpr uint32_t kEighthsPerLine = 8;

constexpr int kSensorWidth = 1280;
constexpr int kSensorHeight = 1024;
constexpr int kMinWindow = 32;
constexpr uint32_t kClockUsb = 47880000;
constexpr uint32_t kClockBoard9 = 201479040;

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

// Gain stages: below `below` thousandths, the stage code and its factor in
// thousandths.
struct GainStage {
  uint32_t below;
  unsigned short code;
  uint32_t factor;
};
// The factor of a stage equals the bound of the stage before it, so the fine code starts again at
// 32 when a stage is entered. UINT32_MAX in the last row ends the search in SetGain.
constexpr GainStage kGainStages[] = {
    {1950, 0x03, 1000}, {3840, 0x07, 1950}, {7040, 0x0F, 3840}, {UINT32_MAX, 0x1F, 7040}};

bool IsMonoType(SensorTypeE type) { return type == SENSOR_SC130GSM; }

}  // namespace

CSC130GS::CSC130GS(SensorTypeE type, imginf* inf) : SensorInf(type, inf) {
  SetOutPixelFormat(kMediaBayerGR8);
  // Another type leaves the name and size class unset, while the limits below apply regardless.
  if (type == SENSOR_SC130GSC || type == SENSOR_SC130GSM) {
    mSensorType.uSensorType = static_cast<uint32_t>(type);
    tavo::CopyText(mSensorType.acName, sizeof mSensorType.acName,
                   IsMonoType(type) ? "SC130GSM" : "SC130GSC");
    tavo::CopyText(mSensorType.acSizeClass, sizeof mSensorType.acSizeClass, "CMOS_1.3M");
  }
  mSensorCfg.sExpose = {10, 160, 1000, 10000, 1, 7168};
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = kSensorHeight;
  r.iHeightMin = kMinWindow;
  r.iWidthMax = kSensorWidth;
  r.iWidthMin = kMinWindow;
  r.uModeMask0 = 1;
}

// Accepts without touching the device, so success here says nothing about which chip is connected.
int CSC130GS::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

int CSC130GS::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_SC130GSC && type != SENSOR_SC130GSM) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, IsMonoType(type) ? "SC130GSM" : "SC130GSC");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_1.3M");
  return CAMERA_STATUS_SUCCESS;
}

// The boards that Init can clock and SetFrameSpeed accepts. On others the trigger and FPGA steps
// of the later methods are skipped.
bool CSC130GS::TriggerBoard() {
  const int board = Fpga_GetType();
  return board == 100 || board == 201 || board == 9;
}

int CSC130GS::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  bool pulsed = true;
  switch (Fpga_GetType()) {
    case 100:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 28);
      break;
    case 9:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 23);
      break;
    case 201:
      st = tavo::sensor::PulseFpgaReset(*m_pInf);
      break;
    default:
      pulsed = false;  // no reset line known: the bus is set up all the same
      break;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The wait belongs to the reset pulse, so a board that had none goes straight to the bus setup.
  if (pulsed) Sleep(10);
  st = SetSensorI2CCfg(96, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  return CAMERA_STATUS_SUCCESS;
}

// Reads mResolution, so SetImageResolution has to run before it and SetCropWindow after it.
void CSC130GS::SetSensorImage() {
  mHeight = static_cast<uint32_t>(mResolution.iHeight);
  mWidth = static_cast<uint32_t>(mResolution.iWidth);
  mFovHeight = static_cast<uint32_t>(mResolution.iHeightFOV);
  mFovWidth = static_cast<uint32_t>(mResolution.iWidthFOV);
  // Offsets are made even, 101 to 100, to keep the Bayer colour order. These are the values
  // GetImageResolution reports.
  mHOffset = static_cast<uint16_t>(mResolution.iHOffset & ~1);
  mVOffset = static_cast<uint16_t>(mResolution.iVOffset & ~1);
  // The sensor's own coordinates begin 12 columns and 5 rows further in, so offset 100 becomes
  // column 112. The shift stays out of the reported offsets.
  mCropHStart = static_cast<uint16_t>(mHOffset + 12);
  mCropVStart = static_cast<uint16_t>(mVOffset + 5);
  mReadMode = 0;
}

int CSC130GS::SetCropWindow(uint32_t hstart, uint32_t vstart, uint32_t width, uint32_t height) {
  // Every value is split into a low byte and three high bits, which limits it to 2047. Width 1280
  // is 0x500: 0x00 goes to 0x3209 and 5 to 0x3208.
  RegPairs r;
  r.Add(0x3211, hstart & 0xFF).Add(0x3210, (hstart >> 8) & 7);
  r.Add(0x3209, width & 0xFF).Add(0x3208, (width >> 8) & 7);
  r.Add(0x3213, vstart & 0xFF).Add(0x3212, (vstart >> 8) & 7);
  r.Add(0x320B, height & 0xFF).Add(0x320A, (height >> 8) & 7);
  return SetSensorRegs(r);
}

int CSC130GS::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CAMERA_STATUS_SUCCESS;
  // Tested before Reset, so a refused window leaves the running setup alone.
  if (TriggerBoard() &&
      (st = tavo::sensor::CheckWindow(param->sResolution, kSensorWidth, kSensorHeight,
                                      kMinWindow)) != 0)
    return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);

  // The sensor's clock has to be running before its registers are loaded below, hence the pause
  // after each setting. Boards that Reset let through without a reset line are refused here.
  switch (Fpga_GetType()) {
    case 100:
      if ((st = PLL_Setting(24, 1, 2, 2, 13, 13, 13, 8)) != 0) return st;
      Sleep(20);
      break;
    case 201:
      if ((st = PLL_Setting(24, 1, 3, 3, 18, 16, 36, 36)) != 0) return st;
      Sleep(10);
      break;
    case 9:
      PLL_Setting(9, 16, 32, 0, 0, 0, 0, 0);  // this board's clock chip answers no status
      Sleep(10);
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  // The low bits 0x0D return in the words of Enable and Disable, which add bit 7 or bit 8 to them.
  if ((st = SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x0D))) != 0 ||
      (st = SetTriggerCfg(0, 0, 1, 0)) != 0)
    return st;

  SetImageResolution(&param->sResolution);
  // Fills the crop start and size used by SetCropWindow and the FPGA setup below.
  SetSensorImage();

  if ((st = SetSensorRegs(kStartUp)) != 0 || (st = SetSensorRegs(kCommonSettings)) != 0) return st;
  SetCropWindow(mCropHStart, mCropVStart, mWidth, mHeight);  // checked by the frames it gives

  // Offsets are zero because the sensor has already cut the window, and the FPGA receives the same
  // size for image and field of view.
  st = SetFpgaImageParam(0, 0, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(
                             GetCapReadMode(static_cast<emImageTransferMode>(param->iTransferMode))));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Sets mLineTimeNs, so it has to come before the exposure time worked out from it below.
  SetFrameSpeed(param->iFrameSpeed);

  mExposureValue = 100;
  mExposureUs = 100 * mLineTimeNs / 1000.0;
  mLineTimeUs = mLineTimeNs / 1000.0;
  mAnalogGain = 1000;
  return CAMERA_STATUS_SUCCESS;
}

// These six accept their arguments and drop them, so no call here changes the black level that
// GetBlackLevel returns.
int CSC130GS::Uninit() { return CAMERA_STATUS_SUCCESS; }
int CSC130GS::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }
int CSC130GS::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CSC130GS::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }
int CSC130GS::SetImageResolutionOffset(int, int) { return CAMERA_STATUS_SUCCESS; }
int CSC130GS::SetBlackLevel(int) { return CAMERA_STATUS_SUCCESS; }

int CSC130GS::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------------ timing

int CSC130GS::SetFrameSpeed(int speed) {
  const int board = Fpga_GetType();
  if (speed < 0 || speed > 2 || !TriggerBoard()) return CAMERA_STATUS_PARAMETER_INVALID;
  uint32_t clock = kClockUsb, hmax = 1500, vmax = 1064;
  if (board == 9) {
    clock = kClockBoard9;
    hmax = m_fpgaFormatBits == 32 ? 11200 : 5600;
    vmax = 1052;
  }
  // Stretching the frame in rows leaves the line time alone, so an exposure already set keeps its
  // length when the speed changes. On boards 100 and 201 a line is 1500 / 47.88 MHz = 31.33 us,
  // and 1064 lines give 30 frames a second at speed 2, 15 at speed 1 and 10 at speed 0.
  vmax *= static_cast<uint32_t>(3 - speed);  // speed 2: the base, 1: twice, 0: three times
  RegPairs r;
  // The registers take half of each count, low byte first: 1064 becomes 532, or 0x214, sent as
  // 0x14 and 0x02. That is why the high byte is a shift by 9, not 8.
  r.Add(0x320F, (vmax >> 1) & 0xFF).Add(0x320E, vmax >> 9);
  r.Add(0x320D, (hmax >> 1) & 0xFF).Add(0x320C, hmax >> 9);
  const int st = SetSensorRegs(r);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Members change after the write has succeeded, so the line time used for exposure matches what
  // the sensor was given.
  mHMax = hmax;
  mVMax = vmax;
  const auto t = tavo::sensor::ComputeLineTiming(clock, hmax, vmax);
  mClockPeriodNs = t.clockPeriodNs;
  mLineTimeNs = t.lineTimeNs;
  mFrameTimeNs = t.frameTimeNs;
  mLineTimeUs = t.lineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetFrameSpeed(int* speed) {
  if (speed) *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = tavo::SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetFrameTime(double* us) {
  if (us) *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- exposure

namespace {
int WriteExposureValue(imginf& dev, uint32_t v) {
  // High and low byte go out in one list, so both halves of the value come from the same request.
  const unsigned short regs[] = {kRegExposureHigh, static_cast<unsigned short>((v >> 8) & 0xFF),
                                 kRegExposureLow, static_cast<unsigned short>(v & 0xFF)};
  return dev.WriteSensorRegs(regs);
}
}  // namespace

int CSC130GS::SetExposureLines(unsigned int lines) {
  const uint32_t v = tavo::sensor::ScaledExposureValue(lines, kEighthsPerLine, kMaxExposureValue);
  mExposureValue = v;
  // The divisor joins 8 eighths per line with 1000 ns per us: a value of 800 is 100 lines, about
  // 3133 us at a 31.33 us line.
  mExposureUs = v * mLineTimeNs / 8000.0;
  return WriteExposureValue(*m_pInf, v);
}

int CSC130GS::SetExposure(double us) {
  // Eighths of a line, truncated, at least one; beyond 16 bits (about
  // 256 ms on the USB boards) the longest exposure the field holds.
  const double eighths = tavo::SafeDiv(us * 1000.0, mLineTimeNs) * kEighthsPerLine;
  uint32_t v = tavo::SaturateCast<uint32_t>(eighths);
  // Runs after the saturating cast, so an exposure of zero still writes 1. On a 31.33 us line,
  // 1000 us is 255.36 eighths, written as 255 and reported as about 998.6 us.
  v = tavo::Clamp(v, 1u, kMaxExposureValue);
  mExposureValue = v;
  mExposureUs = v * mLineTimeNs / 8000.0;
  return WriteExposureValue(*m_pInf, v);
}

int CSC130GS::GetExposure(double* us) {
  if (us) *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetExposureLineTime(double* us) {
  if (us) *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

// -------------------------------------------------------------------- gain

int CSC130GS::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::SetGain(unsigned int gain) {
  gain = std::min(gain, mSensorCfg.sExpose.uAnalogGainMax);
  // Finds the first stage whose bound lies above the gain. A gain equal to a bound moves on: 1950
  // takes the second stage, with fine code 32.
  const GainStage* stage = &kGainStages[0];
  while (gain >= stage->below) ++stage;
  // trunc(x / factor x 32) with x = gain / 1000, in whole numbers.
  const uint32_t fine = std::min<uint64_t>(uint64_t{gain} * 32 / stage->factor, 63);
  const unsigned short regs[] = {kRegGainStage, stage->code, kRegGainFine,
                                 static_cast<unsigned short>(fine)};
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Recomputed from the codes sent: a request for 5000 uses factor 3840 and fine code 41, cut from
  // 41.67, so GetGain answers 4920.
  mAnalogGain = fine * stage->factor / 32;
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetGain(unsigned int* gain) {
  if (gain) *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------- stream, trigger

int CSC130GS::Enable() {
  // Both writes are attempted even if the first fails, and the earliest failure is returned.
  tavo::sensor::FirstFailure first;
  first(SetSensorReg(kRegStream, 1));
  // Init's word with bit 7 added; Disable sends bit 8 in its place.
  if (TriggerBoard()) first(SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x8D)));
  return first.Status();
}

int CSC130GS::Disable() {
  // The sensor register gets 1 as in Enable: the FPGA word alone stops the data.
  const int st = SetSensorReg(kRegStream, 1);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (TriggerBoard()) return SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x10D));
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::SetSnapshotMode(int mode) {
  // Unknown modes are ignored and reported as success.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (TriggerBoard()) {
    int st = tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode);
    // The pulse width matters to triggered modes, so free running skips it.
    if (st == CAMERA_STATUS_SUCCESS && mode != 0) st = SetTriggerPulseWidth(200, 50000);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  // Bit 7 selects triggered frames. Modes 1 and 2 look the same to the sensor and differ in the
  // FPGA's trigger setup.
  return SetSensorReg(kRegTriggerMode, mode == 0 ? 0x30 : 0xB0);
}

int CSC130GS::SnapshotTrigger() {
  if (!TriggerBoard()) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}

// --------------------------------------------------------------- reporting

int CSC130GS::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  // Copies raw bytes, which holds as long as _tSensorCfg is trivially copyable.
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetImageInfo(_stImageInfo* info) {
  return tavo::sensor::FillImageInfo(info, mWidth, mHeight, m_outPixelFormat, mExposureUs,
                                     mLineTimeUs, mAnalogGain);
}

int CSC130GS::SetImageResolution(_tSdkImageResolution* res) {
  // Stores the request and nothing else; the window and the size that GetImageResolution reports
  // follow at the next Init.
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CSC130GS::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT("src/SC130GS", m_sensorType == SENSOR_SC130GSC || m_sensorType == SENSOR_SC130GSM);
  const bool mono = IsMonoType(m_sensorType);
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 9;
  cap.uResolutionMask = 0x200;
  // The colour type starts with red and blue raised above green, 236 and 192 against 128, while
  // mono keeps the three equal.
  cap.uDefGainR = mono ? 128 : 236;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 192;
  // A wider test than TriggerBoard: a board type other than 0 is enough for the 12-bit formats to
  // be listed.
  const bool twelve = Fpga_GetType() != 0;
  if (mono)
    cap.vecMediaTypes = twelve ? std::vector<uint32_t>{kMediaMono8, kMediaMono12}
                               : std::vector<uint32_t>{kMediaMono8};
  else
    cap.vecMediaTypes = twelve ? std::vector<uint32_t>{kMediaBayerGR8, kMediaBayerGR12}
                               : std::vector<uint32_t>{kMediaBayerGR8};
  return CAMERA_STATUS_SUCCESS;
}
