/*
 * Holds what sensors timed through an FPGA input word have in common: reset, window bookkeeping,
 * line timing, exposure, gain, stream control and reporting. A requested resolution is first kept
 * in mResolution and becomes the working window when TakeWindow runs. RecomputeTiming turns clock,
 * HMAX and VMAX into the line time that exposure conversion needs, so it must follow a change of
 * any of them and precede SetExposure. Stream and trigger calls touch the hardware on the boards
 * listed in the traits.
 */
#include "sensors/ImxFpgaTimed.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "platform/TextCopy.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;

constexpr unsigned short kRegGainLow = 0x0009;
constexpr unsigned short kRegGainHigh = 0x000A;
constexpr unsigned short kRegShrLow = 0x000B;
constexpr unsigned short kRegShrHigh = 0x000C;
constexpr unsigned short kRegSvrLow = 0x000D;
constexpr unsigned short kRegSvrHigh = 0x000E;
constexpr unsigned short kRegDigitalGain = 0x0011;

constexpr unsigned short kFpgaWordFlowing = 0xC0;
constexpr unsigned short kFpgaWordStopped = 0x140;
constexpr int kMinWindow = 32;
constexpr uint32_t kMaxSvr = 0xFFFF;  // SVR is a 16-bit field

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

}  // namespace

CImxFpgaTimed::CImxFpgaTimed(SensorTypeE type, imginf* inf, const ImxFpgaTimedTraits& traits)
    : SensorInf(type, inf), m_traits(traits), mImageMode(traits.imageMode) {
  SetOutPixelFormat(kMediaBayerGR8);
  mSensorType.uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(mSensorType.acName, sizeof mSensorType.acName, traits.name);
  tavo::CopyText(mSensorType.acSizeClass, sizeof mSensorType.acSizeClass, traits.sizeClass);
  mSensorCfg.sExpose = traits.expose;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = traits.sensorHeight;
  r.iHeightMin = kMinWindow;
  r.iWidthMax = traits.sensorWidth;
  r.iWidthMin = kMinWindow;
  r.uModeMask0 = 7;
}

// Zero entries in the board list are empty slots, so a board type of 0 never matches.
bool CImxFpgaTimed::SupportedBoard() const {
  const int board = m_pInf->Fpga_GetType();
  for (int b : m_traits.boards)
    if (b != 0 && b == board) return true;
  return false;
}

int CImxFpgaTimed::CheckWindow(const _tSdkImageResolution& r) const {
  return tavo::sensor::CheckWindow(r, m_traits.sensorWidth, m_traits.sensorHeight, kMinWindow);
}

// --------------------------------------------------------------- bring-up

int CImxFpgaTimed::ResetWith(int pin) {
  // A positive pin is pulsed as a GPIO; 0 or less selects the FPGA's own reset.
  int st = pin > 0 ? tavo::sensor::PulseGpioReset(*m_pInf, static_cast<unsigned char>(pin))
                   : tavo::sensor::PulseFpgaReset(*m_pInf);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The sensor gets 10 ms after the reset before the I2C set-up, and another 20 ms before the
  // caller's first register access.
  Sleep(10);
  st = SetSensorI2CCfg(129, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

void CImxFpgaTimed::TakeWindow() {
  mHeight = static_cast<uint32_t>(mResolution.iHeight);
  mWidth = static_cast<uint32_t>(mResolution.iWidth);
  mFovHeight = static_cast<uint32_t>(mResolution.iHeightFOV);
  mFovWidth = static_cast<uint32_t>(mResolution.iWidthFOV);
  // Offsets are rounded down to even values, 101 to 100, so that a window starts on the same
  // colour of the 2 x 2 Bayer pattern. mResolution keeps the offset as requested.
  mHOffset = static_cast<uint16_t>(mResolution.iHOffset & ~1);
  mVOffset = static_cast<uint16_t>(mResolution.iVOffset & ~1);
  mReadMode = static_cast<uint16_t>(mResolution.uReadMode);
}

// The whole word is rewritten on each call, so the format and input bits must be set before the
// stream is switched; otherwise it starts with the former format.
int CImxFpgaTimed::FpgaInputWord(unsigned short flowBits) {
  return SetFpgaInputCfg(
      static_cast<unsigned short>(mFpgaInputExtra | m_fpgaFormatBits | mFpgaInputBits | flowBits));
}

// The exposure limit is eight frames less 10 lines: VMAX 3000 gives 23990. The test for more than
// 10 keeps the unsigned subtraction from wrapping while VMAX is still 0. mExposureUs is not
// converted here, so set the exposure again after a timing change.
void CImxFpgaTimed::RecomputeTiming() {
  const auto t = tavo::sensor::ComputeLineTiming(mSensorClock, mHMax, mVMax);
  mClockPeriodNs = t.clockPeriodNs;
  mLineTimeNs = t.lineTimeNs;
  mFrameTimeNs = t.frameTimeNs;
  mLineTimeUs = t.lineTimeUs;
  const uint64_t maxLines = uint64_t{mVMax} * 8;
  mSensorCfg.sExpose.uExpLinesMax =
      maxLines > 10 ? SaturateCast<uint32_t>(maxLines - 10) : 0;
}

void CImxFpgaTimed::VerticalWindowPairs(RegPairs& regs, uint32_t vstart, uint32_t height) {
  // Heights up to 1748 share the floor of 1750. The vertical start is sent in units of two lines,
  // and so is e, the rest up to 3500: height 2160 gives d = 2162, e = 1338 and the value 669,
  // written as 0x9D and 2.
  const uint32_t d = std::max<uint32_t>(height + 2, 1750);
  const uint32_t e = d < 3500 ? 3500 - d : 0;
  regs.Add(0x006F, (vstart >> 1) & 0xFF)
      .Add(0x0070, (vstart >> 9) & 0xF)
      .Add(0x0071, (e / 2) & 0xFF)
      .Add(0x0072, ((e / 2) >> 8) & 7);
}

void CImxFpgaTimed::HorizontalWindowPairs(RegPairs& regs, uint32_t hstart, uint32_t width,
                                          uint32_t widthPad) {
  // The start is rounded down to a multiple of 8, and the extra 8 columns make up for that at the
  // right edge. Start 100 and width 640 without padding give w = 648, a read from 96 and an end at
  // 744, which covers the requested end at 740.
  uint32_t w = width + (hstart % 8 != 0 ? 8 : 0) + widthPad;
  w = std::max<uint32_t>(w, 240);
  w = (w + 7) / 8 * 8;
  const uint32_t x = (hstart & 0xFFF8) + w;
  regs.Add(0x00F8, hstart & 0xF8)
      .Add(0x00F9, (hstart >> 8) & 0x1F)
      .Add(0x00FA, x & 0xFF)
      .Add(0x00FB, (x >> 8) & 0x1F)
      .Add(0x00FC, 1);
}

// These four succeed without changing anything; GetFrameParam leaves both outputs as the caller
// had them.
int CImxFpgaTimed::Uninit() { return CAMERA_STATUS_SUCCESS; }
int CImxFpgaTimed::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }
int CImxFpgaTimed::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CImxFpgaTimed::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

int CImxFpgaTimed::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------- exposure

int CImxFpgaTimed::SetExposure(double us) {
  // Going through SetExposureLines applies the same limits to times as to line counts. The
  // conversion uses the current line time.
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, mLineTimeNs, 2));
}

// Exposes over n + 1 frames, where SVR holds n and SHR the lines that pass before the shutter
// opens: lines = (n + 1) x VMAX - SHR. With VMAX 3000, 7000 lines give n = 2 and SHR = 9000 - 7000
// = 2000.
int CImxFpgaTimed::SetSvrExposureLines(unsigned int lines, uint32_t minShr, bool hexLog) {
  if (hexLog)
    TLOG_T("explines:%x\n", lines);
  else
    TLOG_T("explines:%d\n", static_cast<int>(lines));
  const uint64_t v = mVMax;
  // VMAX divides the line count below, so a zero has to be turned away here.
  if (v == 0) {
    TLOG_Q("no frame length before Init\n");
    return CAMERA_STATUS_FAILED;
  }
  // SVR is 16 bits: the longest exposure spans 0x10000 frames less the
  // shortest shutter.
  const uint64_t maxLines = std::min<uint64_t>((kMaxSvr + 1) * v - minShr, UINT32_MAX);
  const uint64_t l = tavo::Clamp<uint64_t>(lines, 4, maxLines);
  // The clamped value is kept, so GetExposure reports the exposure after limiting rather than the
  // request.
  mExposureLines = static_cast<uint32_t>(l);
  mExposureUs = l * mLineTimeNs / 1000.0;

  uint64_t n = l / v;
  uint64_t shr = (n + 1) * v - l;
  // Too small an SHR is avoided by adding one frame. With VMAX 3000 and minShr 8, 5998 lines first
  // give n = 1 and SHR 2, then n = 2 and SHR 3002: the same exposure in a longer period.
  if (shr < minShr) {
    ++n;
    shr = (n + 1) * v - l;
  }
  if (n != mSvr) {
    mSvr = static_cast<uint16_t>(n);
    const int st = SetSensorRegs(RegPairs().Add(kRegSvrLow, n & 0xFF).Add(kRegSvrHigh, (n >> 8) & 0xFF));
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorRegs(
      RegPairs().Add(kRegShrHigh, (shr >> 8) & 0xFF).Add(kRegShrLow, shr & 0xFF));
}

// This getter and the ones down to GetFrameSpeed, like those for gain and black level, skip a null
// pointer and still report success.
int CImxFpgaTimed::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetExposure(double* us) {
  if (us) *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetExposureLineTime(double* us) {
  if (us) *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetFrameTime(double* us) {
  if (us) *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetFrameSpeed(int* speed) {
  if (speed) *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------------- gain

int CImxFpgaTimed::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::SetGain(unsigned int gain) {
  // Below 1.0x the code (1 - 1/g) x 2048 would be negative (and 1/0 at 0).
  const _tExpose& e = mSensorCfg.sExpose;
  gain = tavo::Clamp(gain, std::max(e.uAnalogGainMin, 1000u), e.uAnalogGainMax);
  const double g = gain / 1000.0;
  // 4000 gives (1 - 1/4) x 2048 = 1536, written as 6 and 0. The cap of 2047 keeps 2048 - code, the
  // divisor below, at 1 or more.
  const uint32_t code = tavo::Clamp(SaturateCast<uint32_t>((1.0 - 1.0 / g) * 2048.0), 0u, 2047u);
  // The digital gain is cleared first so that the analog code alone makes up the gain.
  int st = SetSensorReg(kRegDigitalGain, 0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  st = SetSensorReg(kRegGainHigh, static_cast<unsigned short>((code >> 8) & 0xFF));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  st = SetSensorReg(kRegGainLow, static_cast<unsigned short>(code & 0xFF));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The gain is worked back from the code in whole numbers, so it can fall just short of the
  // request: 3000 gives code 1365 and 2998.
  mAnalogGain = 2048000u / (2048u - code);
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetGain(unsigned int* gain) {
  if (gain) *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

// Keeps the low eight bits for GetBlackLevel; no register is written here.
int CImxFpgaTimed::SetBlackLevel(int level) {
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// -------------------------------------------------------- stream, trigger

int CImxFpgaTimed::Enable() {
  // On a board outside the traits list, starting and stopping succeed without touching the FPGA.
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return FpgaInputWord(kFpgaWordFlowing);
}

int CImxFpgaTimed::Disable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // The data is stopped before its clock; if this write fails, the clock is left running.
  const int st = FpgaInputWord(kFpgaWordStopped);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  PLL_enable(0);  // the clock stops with the data; nothing to report
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::SetSnapshotMode(int mode) {
  // Modes outside 0 to 2 are ignored and still report success. Mode 0 needs no trigger pulse, so
  // the width is set for modes 1 and 2.
  if (!SupportedBoard() || mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const int st = tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode);
  if (st != CAMERA_STATUS_SUCCESS || mode == 0) return st;
  return SetTriggerPulseWidth(10, 50000);
}

int CImxFpgaTimed::SnapshotTrigger() {
  // Unlike the stream calls, a trigger on an unsupported board is an error, since the caller would
  // otherwise wait for a frame that was not requested.
  if (!SupportedBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  return SetSoftTrigger();
}

// -------------------------------------------------------------- reporting

int CImxFpgaTimed::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetImageInfo(_stImageInfo* info) {
  return tavo::sensor::FillImageInfo(info, mWidth, mHeight, m_outPixelFormat, mExposureUs,
                                     mLineTimeUs, mAnalogGain);
}

int CImxFpgaTimed::SetImageResolution(_tSdkImageResolution* res) {
  // This just keeps the request. The working size and offsets, and with them GetImageResolution,
  // change when TakeWindow runs.
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  if (res) mResolution.iIndex = res->iIndex;
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::SetImageResolutionOffset(int h, int v) {
  // The move is tried on a copy, so a refused offset leaves the kept request and the window as
  // they were.
  _tSdkImageResolution moved = mResolution;
  moved.iHOffset = h;
  moved.iVOffset = v;
  const int st = CheckWindow(moved);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mResolution = moved;
  TakeWindow();
  // Runs after TakeWindow, when mHOffset and mVOffset hold the new even offsets.
  MoveCropStarts();
  return CAMERA_STATUS_SUCCESS;
}

int CImxFpgaTimed::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT(m_traits.source, m_sensorType == m_traits.colourType ||
                                   m_sensorType == m_traits.monoType);
  const bool mono = IsMono();
  const int board = m_pInf->Fpga_GetType();
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = m_traits.defaultResolution;
  cap.uResolutionMask = m_traits.resolutionMask;
  // A mono sensor has no colours to balance, so it reports 128 for all three gains whatever the
  // traits say.
  cap.uDefGainR = mono ? 128 : m_traits.gainR;
  cap.uDefGainG = mono ? 128 : m_traits.gainG;
  cap.uDefGainB = mono ? 128 : m_traits.gainB;
  // With the trait set, any nonzero board type offers the 12-bit format; without it, just the
  // boards in the traits list do.
  const bool twelve = m_traits.twelveBitOnAnyBoard ? board != 0 : SupportedBoard();
  if (mono)
    cap.vecMediaTypes = twelve ? std::vector<uint32_t>{kMediaMono8, kMediaMono12}
                               : std::vector<uint32_t>{kMediaMono8};
  else
    cap.vecMediaTypes = twelve ? std::vector<uint32_t>{kMediaBayerGR8, kMediaBayerGR12}
                               : std::vector<uint32_t>{kMediaBayerGR8};
  return CAMERA_STATUS_SUCCESS;
}
