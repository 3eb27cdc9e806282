/*
 * Runs a global-shutter sensor and the FPGA behind it from a table of constants, while derived
 * drivers supply the board set-up and register lists. Init fixes the order the rest relies on:
 * check the window, reset, program clock and FPGA, derive the window, then let SetFrameSpeed turn
 * the base HMAX and VMAX into registers and line times. Exposure in lines is computed from that
 * line time and placed inside the frame, or the frame is stretched when it does not fit. In a
 * trigger mode SetExposure programs a pulse width in microseconds instead, so mTriggerExposure
 * decides which unit applies.
 */
#include "sensors/ImxGlobalShutter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

// ORed with the format and board bits to form the FPGA input word: the base in Init, the flowing
// value in Enable, the stopped value in Disable. A 12-bit format adds 32, so the word of Init is
// then at least 0x64.
constexpr unsigned short kFpgaWordBase = 0x44;
constexpr unsigned short kFpgaWordFlowing = 0xC0;
constexpr unsigned short kFpgaWordStopped = 0x140;

constexpr uint32_t kMaxExposureLines = 0xFFFF8;
constexpr uint32_t kLongExposureMargin = 8;  // lines a frame needs beyond the exposure
constexpr uint32_t kMaxFrameLines = 0xFFFFF;  // 20-bit VMAX
constexpr double kSensorOffsetUs = 14.0;     // the sensor exposes 14 us beyond the shutter
constexpr double kMinTriggerExposureUs = 15.0;
// These replace the line limits in mSensorCfg while a model with triggerLimitsInUs is in a trigger
// mode.
constexpr uint32_t kTriggerLinesMin = 15;         // us in a trigger mode
constexpr uint32_t kTriggerLinesMax = 1000000;
constexpr int kMinWindow = 32;

}  // namespace

// The model is held by reference and must outlive the object. Its exposure limits are copied into
// mSensorCfg, so SetSnapshotMode can change the copy and RestoreLineLimits can still go back to
// the model's values.
CImxGlobalShutter::CImxGlobalShutter(SensorTypeE type, imginf* inf,
                                     const tavo::sensor::ImxGsModel& model)
    : SensorInf(type, inf), m_model(model) {
  mImageMode = model.defaultMode;
  mSensorClock = model.sensorClockHz;
  mSensorCfg.sExpose = model.expose;
  mSensorCfg.sResolutionRange = model.range;
  mSensorType.uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(mSensorType.acName, sizeof mSensorType.acName, model.partName);
  tavo::CopyText(mSensorType.acSizeClass, sizeof mSensorType.acSizeClass, model.sizeClass);
  // A mono sensor lists no Bayer format: it starts with its 8-bit default.
  SetOutPixelFormat(IsColour() ? kMediaBayerGR8 : kMediaMono8);
}

int CImxGlobalShutter::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

int CImxGlobalShutter::SensorTypeOf(SensorTypeE type, SensorType_Tag* tag, SensorTypeE colour,
                                    SensorTypeE mono) {
  // The type is tested before the pointer, so a foreign type gives the no-sensor status even with
  // a null tag.
  if (type != colour && type != mono) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  return SensorInf::GetSensorType(type, tag);
}

bool CImxGlobalShutter::StreamBoard() const {
  const int board = m_pInf->Fpga_GetType();
  // Zero slots are skipped, which means a board type of 0 matches nothing.
  for (int b : m_model.streamBoards)
    if (b != 0 && b == board) return true;
  return false;
}

int CImxGlobalShutter::PllSetting(const unsigned char (&b)[8]) {
  return SensorInf::PLL_Setting(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

int CImxGlobalShutter::SetBoardClock(const tavo::sensor::BoardClock* rows, size_t count) {
  const int board = Board();
  // The first row naming the board wins. When a checked row fails or no row matches, mSensorClock
  // keeps its previous value; an unchecked row takes its clock whatever the synthesiser call
  // returned.
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].board != board) continue;
    const int st = PllSetting(rows[i].pll);
    if (rows[i].checked && st != CAMERA_STATUS_SUCCESS) return st;
    mSensorClock = rows[i].sensorClockHz;
    return CAMERA_STATUS_SUCCESS;
  }
  return CAMERA_STATUS_NOT_SUPPORTED;
}

// ---------------------------------------------------------------------- reset

int CImxGlobalShutter::Reset() {
  const int board = Board();
  // A board has to pass this test and also have a case below; being listed in the model is not
  // enough.
  if (!StreamBoard() && (m_model.extraResetBoard == 0 || board != m_model.extraResetBoard))
    return CAMERA_STATUS_NOT_SUPPORTED;
  int st = CAMERA_STATUS_SUCCESS;
  switch (board) {
    case 100:
    case 106:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 28);
      break;
    case 201:
    case 203:
      st = tavo::sensor::PulseFpgaReset(*m_pInf);
      break;
    case 9:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 23);
      break;
    case 306: {
      // Two reset lines, released one after the other.
      tavo::sensor::FirstFailure first;
      // Both pins are at 0 before the single wait starts, so each line is held low for at least 10
      // ms.
      for (unsigned char pin : {23, 71})
        if (first(SetGpioDir(pin, 0)) != 0 || first(SetGpioVal(pin, 0)) != 0) return first.Status();
      Sleep(10);
      if (first(SetGpioVal(23, 1)) != 0) return first.Status();
      st = SetGpioVal(71, 1);
      break;
    }
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  // The bus is configured only once the reset is released, and the waits on either side keep the
  // first register writes away from a sensor that is still starting.
  st = SetSensorI2CCfg(m_model.i2cAddress, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

// Windows come from applications: the whole window, offset included, lies
// on the sensor, so that no crop register wraps and no frame is sized from a
// wrapped value.
int CImxGlobalShutter::CheckRequestedWindow(const _tSdkImageResolution& r) {
  return tavo::sensor::CheckWindow(r, static_cast<int>(m_model.fullWidth),
                                   static_cast<int>(m_model.fullHeight), kMinWindow);
}

int CImxGlobalShutter::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CAMERA_STATUS_SUCCESS;
  // Checked ahead of Reset so that a bad window leaves the hardware untouched. Boards outside the
  // stream list skip the check.
  if (StreamBoard() && (st = CheckRequestedWindow(param->sResolution)) != 0) return st;
  if ((st = Reset()) != 0) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != 0) return st;
  // Set back to 1 before SetupBoard, which can raise it for a multi-sensor board; a repeated Init
  // does not inherit the earlier count.
  mSensorCount = 1;
  if ((st = SetupBoard(*param)) != 0) return st;
  Sleep(20);
  // Kept for the words of Enable and Disable. The word written here does not need it, because 0x44
  // already contains the value 4.
  mFpgaInputBits = 4;
  if ((st = SetFpgaInputCfg(mFpgaInputExtra | m_fpgaFormatBits | kFpgaWordBase)) != 0) return st;
  if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  // Order matters from here: the request is kept, SetSensorImage derives the fields from it, and
  // SetupWindow reads those fields to choose between full frame and crop.
  SetImageResolution(&param->sResolution);
  SetSensorImage();
  if ((st = WriteInitLists()) != 0) return st;
  if ((st = SetupWindow()) != 0) return st;

  // Has to follow SetupWindow, because FrameTiming scales the base HMAX and VMAX in place.
  SetFrameSpeed(param->iFrameSpeed);
  Sleep(10);
  // The FPGA sees the sensors side by side as one image: two sensors of 1024 columns give a width
  // of 2048. Sizes saturate at 16 bits instead of wrapping to a small image.
  st = SetFpgaImageParam(mFpgaHStart, mFpgaVStart, SaturateCast<unsigned short>(mWidth * mSensorCount),
                         SaturateCast<unsigned short>(mHeight), SaturateCast<unsigned short>(mFovWidth),
                         SaturateCast<unsigned short>(mFovHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(
                             static_cast<emImageTransferMode>(param->iTransferMode))));
  if (st != CAMERA_STATUS_SUCCESS || !m_model.initSetsGainAndExposure) return st;
  // These defaults come last since SetExposureLines needs the VMAX and line time that
  // SetFrameSpeed has just settled.
  SetGain(1000);
  SetExposureLines(2);
  return CAMERA_STATUS_SUCCESS;
}

void CImxGlobalShutter::SetSensorImage() {
  mHeight = static_cast<uint32_t>(mResolution.iHeight);
  mWidth = static_cast<uint32_t>(mResolution.iWidth);
  mFovHeight = static_cast<uint32_t>(mResolution.iHeightFOV);
  mFovWidth = static_cast<uint32_t>(mResolution.iWidthFOV);
  // Clearing the lowest bit makes offsets even, so a crop starts on the same Bayer colour as the
  // full frame: 101 becomes 100.
  mHOffset = static_cast<uint16_t>(mResolution.iHOffset & ~1);
  mVOffset = static_cast<uint16_t>(mResolution.iVOffset & ~1);
  mCropVStart = mVOffset;
  // Only the crop start carries the model's shift; mHOffset stays in image coordinates, as
  // GetImageResolution reports it.
  mCropHStart = static_cast<uint16_t>(mHOffset + m_model.cropHStartOffset);
  mReadMode = static_cast<uint16_t>(mResolution.uReadMode);
}

// Each value is split into a low byte and three high bits, which limits it to 2047: a width of
// 1936 (0x790) is written as 0x90 and 7. The pairs go out horizontal first, then vertical, not in
// address order.
int CImxGlobalShutter::SetCropWindow(unsigned hstart, unsigned vstart, unsigned width,
                                     unsigned height) {
  const unsigned short c = m_model.regs.crop;
  RegPairs regs;
  regs.Add(m_model.regs.windowMode, 3);
  regs.Add(c, hstart & 0xFF).Add(c + 1, (hstart >> 8) & 7);
  regs.Add(c + 4, width & 0xFF).Add(c + 5, (width >> 8) & 7);
  regs.Add(c + 2, vstart & 0xFF).Add(c + 3, (vstart >> 8) & 7);
  regs.Add(c + 6, height & 0xFF).Add(c + 7, (height >> 8) & 7);
  return SetSensorRegs(regs);
}

int CImxGlobalShutter::SetupWindow() {
  mFpgaHStart = 0;
  mFpgaVStart = 0;
  // Both dimensions must match; a full-width window with fewer rows is already a crop.
  if (mWidth == m_model.fullWidth && mHeight == m_model.fullHeight) {
    mHMax = m_model.fullHMax;
    mVMax = m_model.fullVMax;
    return SetSensorRegs(m_model.fullFrameList);
  }
  SetCropWindow(mCropHStart, mCropVStart, mWidth, mHeight);  // status not checked
  mHMax = m_model.cropHMax;
  // The frame length follows the height while HMAX is fixed, so fewer rows raise the frame rate
  // but a narrower window does not. With a margin of 30, 480 rows would take 510 lines.
  mVMax = mHeight + m_model.cropVMargin;
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::Uninit() { return CAMERA_STATUS_SUCCESS; }

// Only recorded; no register or window field follows from it here.
int CImxGlobalShutter::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

void CImxGlobalShutter::RecomputeTiming() {
  // Must run again whenever the clock, HMAX or VMAX changes, because the exposure code converts
  // with the stored line time.
  const auto t = tavo::sensor::ComputeLineTiming(mSensorClock, mHMax, mVMax);
  mClockPeriodNs = t.clockPeriodNs;
  mLineTimeNs = t.lineTimeNs;
  mFrameTimeNs = t.frameTimeNs;
  mLineTimeUs = t.lineTimeUs;
}

bool CImxGlobalShutter::SpeedFactor(int speed, uint32_t* factor) {
  if (speed < 0 || speed > 2) return false;
  *factor = static_cast<uint32_t>(3 - speed);
  return true;
}

int CImxGlobalShutter::FrameTiming(int speed) {
  if (!StreamBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  uint32_t factor = 1;
  if (!SpeedFactor(speed, &factor)) return CAMERA_STATUS_PARAMETER_INVALID;
  // A slower speed adds lines to the frame and leaves the line time alone, so exposure steps keep
  // their size: a VMAX of 1125 becomes 2250 at speed 1 and 3375 at speed 0.
  mVMax *= factor;
  // Here the line itself gets longer, which gives the wider 12-bit pixels twice the clocks to
  // leave the sensor.
  if (m_model.doubleHMaxFor12BitOn100 && Board() == 100 && Is12Bit()) mHMax *= 2;
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::WriteTiming() {
  RegPairs regs;
  // The low byte goes first: a VMAX of 0x1194 is sent as 0x94, 0x11, 0. The model's mask limits
  // the third byte.
  regs.AddLowFirst(m_model.regs.vmax, mVMax, 3, m_model.vmaxTopMask)
      .AddLowFirst(m_model.regs.hmax, mHMax, 2);
  return SetSensorRegs(regs);
}

void CImxGlobalShutter::RestoreLineLimits() {
  _tExpose& e = mSensorCfg.sExpose;
  // The model's limits come back first, then the maximum is replaced if the model limits exposure
  // by time. A limit of 1 s at 10 us a line gives about 100000 lines. The test on mLineTimeUs
  // keeps out a line time of zero, as before Init.
  e.uExpLinesMin = m_model.expose.uExpLinesMin;
  e.uExpLinesMax = m_model.expose.uExpLinesMax;
  if (m_model.exposureLimitSeconds > 0 && mLineTimeUs > 0)
    e.uExpLinesMax = tavo::sensor::LinesIn(m_model.exposureLimitSeconds, mLineTimeUs);
}

int CImxGlobalShutter::SetFrameSpeed(int speed) {
  int st = FrameTiming(speed);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mFrameSpeed = static_cast<uint32_t>(speed);
  // WriteTiming puts the unstretched VMAX into the sensor, so the long-exposure state ends here.
  // The shutter position counts within VMAX, so callers set the exposure again after a speed
  // change.
  mLongExposure = 0;
  st = WriteTiming();
  // With recomputeAfterFailedTiming the times follow the new HMAX and VMAX even when the write
  // failed, and the failure is still returned; otherwise the old times stay.
  if (st != CAMERA_STATUS_SUCCESS && !m_model.recomputeAfterFailedTiming) return st;
  RecomputeTiming();
  if (st == CAMERA_STATUS_SUCCESS && m_model.exposureLimitSeconds > 0)
    mSensorCfg.sExpose.uExpLinesMax =
        tavo::sensor::LinesIn(m_model.exposureLimitSeconds, mLineTimeUs);
  return st;
}

int CImxGlobalShutter::GetFrameSpeed(int* speed) {
  if (speed) *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

// Accepted without effect: the frame time results from the window and the frame speed.
int CImxGlobalShutter::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CImxGlobalShutter::GetFrameTime(double* us) {
  // This is the time of the nominal frame. A frame stretched by SetExposureLines does not change
  // mVMax and is not counted.
  if (us) *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::GetFrameParam(unsigned int*, unsigned int*) {
  return CAMERA_STATUS_SUCCESS;
}
int CImxGlobalShutter::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

// ------------------------------------------------------------------- exposure

int CImxGlobalShutter::SetExposureLines(unsigned int lines) {
  TLOG_Q("explines:%d", static_cast<int>(lines));
  const tavo::sensor::ImxGsRegisters& r = m_model.regs;
  uint32_t l = std::min<uint32_t>(lines, kMaxExposureLines);
  mExposureLines = l;
  // 100 lines of 14815 ns, for example, are 1481.5 us before the report offset is added.
  mExposureUs = l * mLineTimeNs / 1000.0 + m_model.reportOffsetUs;

  // The first test stops the unsigned subtraction from wrapping when VMAX is below 8. With a VMAX
  // of 1125, up to 1117 lines fit; 1118 lines take the stretched path.
  if (mVMax >= kLongExposureMargin && l <= mVMax - kLongExposureMargin) {
    // Exposure runs from the shutter line to the end of the frame, so a longer exposure means a
    // smaller value: 1117 of 1125 lines give 8.
    const uint32_t shs = mVMax - l;
    TLOG_Q("VMax:%d,shs1:%d", static_cast<int>(mVMax), static_cast<int>(shs));
    int st = SetSensorRegs(RegPairs().AddLowFirst(r.shutter, shs, 3, 0x0F));
    // VMAX is written back only after a stretched frame. The flag is cleared only when that write
    // succeeds, so the next short exposure tries again.
    if (st == CAMERA_STATUS_SUCCESS && mLongExposure) {
      st = SetSensorRegs(RegPairs().AddLowFirst(r.vmax, mVMax, 3, m_model.vmaxTopMask));
      if (st == CAMERA_STATUS_SUCCESS) mLongExposure = 0;
    }
    return st;
  }
  // The frame is stretched to hold the exposure; VMAX stays 20 bits.
  uint32_t v = l + kLongExposureMargin;
  // The capped request of 0xFFFF8 lines would need 0x100000, one more than 20 bits hold. The frame
  // then stays at 0xFFFFF and the exposure drops to 0xFFFF7 lines, with the reported time computed
  // again.
  if (v > kMaxFrameLines) {
    v = kMaxFrameLines;
    l = v - kLongExposureMargin;
    mExposureLines = l;
    mExposureUs = mLineTimeNs * l / 1000.0 + m_model.reportOffsetUs;
  }
  RegPairs regs;
  // The stretched length goes to the sensor but not into mVMax, which remains the nominal frame
  // that a later short exposure returns to.
  regs.AddLowFirst(r.vmax, v, 3, m_model.vmaxTopMask).AddLowFirst(r.shutter, kLongExposureMargin, 3);
  const int st = SetSensorRegs(regs);
  if (st == CAMERA_STATUS_SUCCESS) mLongExposure = 1;
  return st;
}

int CImxGlobalShutter::SetPulseWidthUs(double us) {
  // The FPGA takes the low half first: 70000 us is 0x11170, passed as 0x1170 and 1.
  const uint32_t width = SaturateCast<uint32_t>(us);
  return SetTriggerPulseWidth(static_cast<unsigned short>(width & 0xFFFF),
                              static_cast<unsigned short>(width >> 16));
}

int CImxGlobalShutter::SetExposure(double us) {
  // Not a number counts as no exposure at all.
  const double reduced = us > kSensorOffsetUs ? us - kSensorOffsetUs : 0.0;
  if (mTriggerExposure) {
    switch (m_model.triggerExposure) {
      case tavo::sensor::TriggerExposure::kStoreReduced:
        mExposureUs = reduced + m_model.reportOffsetUs;
        return SetPulseWidthUs(reduced);
      case tavo::sensor::TriggerExposure::kUnchanged:
        return SetPulseWidthUs(reduced);
      case tavo::sensor::TriggerExposure::kAtLeast15: {
        // The floor leaves a pulse of at least 1 us after the offset: a request of 10 us is stored
        // as 15. The comparison is false for a value that is not a number, which also ends up at
        // 15.
        const double t = us > kMinTriggerExposureUs ? us : kMinTriggerExposureUs;
        mExposureUs = t;
        return SetPulseWidthUs(t - kSensorOffsetUs);
      }
    }
  }
  // A request of 1014 us at 10000 ns a line becomes 100 lines. With a report offset of 14 the
  // stored exposure is 1014 us again.
  return SetExposureLines(
      tavo::sensor::ExposureUsToLines(reduced, mLineTimeNs, m_model.minExposureLines));
}

int CImxGlobalShutter::GetExposure(double* us) {
  if (us) *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::GetExposureLineTime(double* us) {
  // With microsecond limits one "line" counts as 1 us, so callers that multiply the limits by the
  // line time still get the right range.
  if (us) *us = m_model.triggerLimitsInUs && mTriggerExposure ? 1.0 : mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CImxGlobalShutter::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::SetGain(unsigned int gain) {
  // Gains below 1.0 are kept as asked; their code saturates at 0.
  const unsigned int g = std::min(gain, mSensorCfg.sExpose.uAnalogGainMax);
  // The register takes decibel steps, not a factor: doubling the gain is about 6.02 dB, near code
  // 60 at 0.1 dB a step. The code is limited to nine bits.
  const uint32_t code = tavo::sensor::DbToStepCode(tavo::sensor::GainToDb(g),
                                                    m_model.gainStepTenths, 0x1FF);
  int st = SetSensorReg(m_model.regs.gain, static_cast<unsigned short>(code & 0xFF));
  // Bit 8 goes into the following register: code 300 (0x12C) is written as 0x2C and 1.
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorReg(m_model.regs.gain + 1, static_cast<unsigned short>((code >> 8) & 1));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Stored only after both writes succeed, so GetGain returns the last gain written completely,
  // after limiting to the maximum.
  mGainCode = code & 0xFFFF;
  mAnalogGain = g;
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::GetGain(unsigned int* gain) {
  if (gain) *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::SetBlackLevel(int level) {
  // One byte is kept, and GetBlackLevel returns that byte: 300 reads back as 44.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  int st = SetSensorReg(m_model.regs.blackLevel, static_cast<unsigned short>(mBlackLevel));
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorReg(m_model.regs.blackLevel + 1, 0);
  return st;
}

int CImxGlobalShutter::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CImxGlobalShutter::Enable() {
  const unsigned short word = static_cast<unsigned short>(
      mFpgaInputExtra | m_fpgaFormatBits | mFpgaInputBits | mFpgaInputMode | kFpgaWordFlowing);
  int st = CAMERA_STATUS_SUCCESS;
  // Models with enableFpgaFirst have the FPGA receiving before the sensor sends; the others switch
  // it on after the sensor has started. Boards outside the stream list get the sensor writes
  // alone.
  if (m_model.enableFpgaFirst && StreamBoard() && (st = SetFpgaInputCfg(word)) != 0) return st;
  // The sensor leaves standby before its master start, with the model's waits in between to let it
  // settle.
  if ((st = SetSensorReg(m_model.regs.standby, 0)) != 0) return st;
  if (m_model.enableStandbyWaitMs) Sleep(m_model.enableStandbyWaitMs);
  if ((st = SetSensorReg(m_model.regs.master, 0)) != 0) return st;
  if (m_model.enableMasterWaitMs) Sleep(m_model.enableMasterWaitMs);
  if (!m_model.enableFpgaFirst && StreamBoard()) st = SetFpgaInputCfg(word);
  return st;
}

int CImxGlobalShutter::Disable() {
  if (!StreamBoard()) return CAMERA_STATUS_SUCCESS;
  // The FPGA stops taking data before the sensor is put to sleep. The clock goes off last, and a
  // failed step returns early with it still running.
  int st = SetFpgaInputCfg(
      static_cast<unsigned short>(mFpgaInputExtra | m_fpgaFormatBits | mFpgaInputBits |
                                  kFpgaWordStopped));
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorReg(m_model.regs.standby, 1);
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorReg(m_model.regs.master, 1);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  PLL_enable(0);  // the clock may already be off
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::SetSnapshotMode(int mode) {
  _tExpose& e = mSensorCfg.sExpose;
  // A mode outside 0 to 2 writes no register and keeps the current mode; at most the microsecond
  // limits are set again.
  if (mode < 0 || mode > 2) {
    if (m_model.triggerLimitsInUs && mTriggerExposure) {
      e.uExpLinesMin = kTriggerLinesMin;
      e.uExpLinesMax = kTriggerLinesMax;
    }
    return CAMERA_STATUS_SUCCESS;
  }
  const tavo::sensor::ImxGsRegisters& r = m_model.regs;
  tavo::sensor::FirstFailure first;
  // The FPGA side goes first, and its failure returns before the sensor or mTriggerExposure
  // changes. Later failures do not stop the remaining writes; the first one is returned.
  if (StreamBoard() && first(tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode)) != 0)
    return first.Status();
  if (mode == 0) {
    if (m_model.mode0ClearsTriggerB) first(SetSensorReg(r.triggerB, 0));
    first(SetSensorReg(r.triggerA, 0));
    // Remembered before the flag is cleared, so the line limits are restored only when a trigger
    // mode is really left.
    const bool wasTrigger = mTriggerExposure != 0;
    mTriggerExposure = 0;
    // Back to lines: the microsecond limits of the trigger modes do not hold.
    if (m_model.triggerLimitsInUs && wasTrigger) RestoreLineLimits();
    return first.Status();
  }
  if (m_model.pulseOnTriggerMode && StreamBoard()) {
    // mExposureUs includes the report offset, which is taken off again to get the pulse: 1014 us
    // with an offset of 14 gives 1000 us. The test keeps the width from going negative.
    const double width = mExposureUs > m_model.reportOffsetUs ? mExposureUs - m_model.reportOffsetUs
                                                              : 0.0;
    first(SetPulseWidthUs(width));
  }
  first(SetSensorReg(r.triggerB, 1));
  first(SetSensorReg(r.triggerA, 1));
  mTriggerExposure = 1;
  if (m_model.triggerLimitsInUs) {
    e.uExpLinesMin = kTriggerLinesMin;
    e.uExpLinesMax = kTriggerLinesMax;
  }
  return first.Status();
}

int CImxGlobalShutter::SnapshotTrigger() {
  // Other boards have no trigger to fire here, and the call still succeeds.
  if (!StreamBoard()) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}

// --------------------------------------------------------------------- report

int CImxGlobalShutter::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

// The copy includes the exposure limits of the moment. They can change with SetSnapshotMode,
// SetFrameSpeed and RestoreLineLimits, so callers read them again after a mode or speed change.
int CImxGlobalShutter::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  // Computed in 64 bits so that the byte count below saturates instead of overflowing. The width
  // covers all sensors of the board.
  const uint64_t width = uint64_t{mWidth} * mSensorCount;
  // Bits 16 to 23 of the media type hold the bits per pixel: 0x01080008 gives 8, one byte;
  // 0x01100010 gives 16, two bytes for a 12-bit pixel.
  const uint64_t bytesPerPixel = ((m_outPixelFormat >> 16) & 0xFF) == 8 ? 1 : 2;
  info->uWidth = SaturateCast<uint32_t>(width);
  info->uHeight = mHeight;
  info->uBytes = SaturateCast<uint32_t>(width * mHeight * bytesPerPixel);
  info->uMediaType = m_outPixelFormat;
  info->dExposureTime = mExposureUs;
  info->dLineTime = mLineTimeUs;
  info->uAnalogGain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

// Keeps the request only; it reaches the window fields when SetSensorImage runs.
int CImxGlobalShutter::SetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::GetImageResolution(_tSdkImageResolution* res) {
  // Reports the derived fields, not the request, so a requested offset of 101 comes back as 100.
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CImxGlobalShutter::GetCapability(SensorCapability& cap) {
  const bool ownType = m_sensorType == m_model.colourType || m_sensorType == m_model.monoType;
  // The string literal is always true, so the assertion depends on ownType alone; the text is
  // there to appear in the message.
  TAVO_ASSERT(m_model.source, ownType && "GetCapability");
  const bool colour = IsColour();
  cap.bMonoSensor = colour ? 0 : 1;
  cap.uDefaultResolution = m_model.defaultMode;
  cap.uResolutionMask = m_model.resolutionMask;
  cap.uDefGainR = colour ? m_model.gainR : 128;
  cap.uDefGainG = colour ? m_model.gainG : 128;
  cap.uDefGainB = colour ? m_model.gainB : 128;
  // Zero leaves the caller's prepared value in place.
  if (m_model.propertyValue != 0) cap.uPropertyValue = m_model.propertyValue;
  // 12-bit formats are offered only where the FPGA parts run. The 8-bit format comes first, the
  // same one the constructor selects.
  if (StreamBoard())
    cap.vecMediaTypes = colour ? std::vector<uint32_t>{kMediaBayerGR8, kMediaBayerGR12}
                               : std::vector<uint32_t>{kMediaMono8, kMediaMono12};
  else
    cap.vecMediaTypes = {colour ? kMediaBayerGR8 : kMediaMono8};
  return CAMERA_STATUS_SUCCESS;
}
