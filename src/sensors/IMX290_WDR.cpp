/*
 * Drives an IMX290C module that does its own image processing and, with WDR on, picks its own
 * exposure, so the host sends short register codes instead of sensor line timing. Init has to come
 * first: it resets the FPGA, starts the clock, waits for the module, loads the set-up table and,
 * through SetFrameSpeed, sets the line time that the exposure conversion depends on. The WDR flag
 * is shared state that decides whether an exposure reaches the module and which registers take the
 * brightness target. Several setters merely store or ignore their value, and the getters answer
 * from stored values without reading the hardware.
 */
#include "sensors/IMX290_WDR.h"

#include "platform/TextCopy.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;

constexpr unsigned short kRegWdrSwitch = 0x8168;
constexpr unsigned short kRegExposureMode = 0x803D;
constexpr unsigned short kRegExposureStep = 0x803C;
constexpr unsigned short kRegAeTarget = 0x803F;
constexpr unsigned short kRegWdrAeTarget = 0x8090;
constexpr unsigned short kRegWdrAeTargetHigh = 0x808E;
constexpr unsigned short kWdrOn = 3;
constexpr unsigned short kWdrTargetSpan = 16;  // the WDR upper target lies 16 above

// One line lasts 20 us whatever frame speed is chosen, so 100 lines make 2 ms.
constexpr double kLineTimeNs = 20000.0;
constexpr uint32_t kSensorClock = 24000000;
constexpr unsigned int kMediaBayerGRBG8 = 0x01080008;

// Module set-up after power-up, in order: WDR off, exposure mode, the
// module's processing, exposure step and target, white-balance mode and gains.
struct ModuleReg {
  unsigned short reg;
  unsigned short value;
};
// Rows are sent from top to bottom, and 0x803D appears three times, so the order matters: it ends
// at 8 and stays there until SetExposureLines writes 0. The 39 in 0x803F matches the default
// target that GetCapability reports.
constexpr ModuleReg kModuleSetup[] = {
    {0x8168, 0},    {0x803D, 0},   {0x306E, 1},    {0x82C1, 3},   {0x82CA, 0xFF}, {0x82CB, 0xFF},
    {0x82CC, 0xFF}, {0x82CD, 0xFF}, {0x8197, 1},   {0x8198, 10},  {0x819A, 1},    {0x81B0, 1},
    {0x81B1, 10},   {0x8307, 1},   {0x8308, 163},  {0x803D, 8},   {0x803C, 64},   {0x803F, 39},
    {0x803D, 8},    {0x806E, 25},  {0x8075, 100},  {0x8076, 100},
};

// Exposure steps: the first row whose bound the exposure lies below.
struct ExposureStep {
  double belowNs;
  unsigned short code;
};
// The bounds must rise, because the search stops at the first match. The codes fall from 74 to 65
// and then jump to 75, so a code cannot be calculated from its row. A bound itself belongs to the
// next row: one line of exactly 20000 ns gives 73, not 74.
constexpr ExposureStep kExposureSteps[] = {
    {20000, 74},    {100000, 73},   {200000, 72},   {500000, 71},
    {1000000, 70},  {3000000, 69},  {5000000, 68},  {10000000, 67},
    {20000000, 66}, {40000000, 65}, {80000000, 75},
};
// Used from 80 ms upwards, for example for 4000 lines of 20 us.
constexpr unsigned short kLongestExposureStep = 76;

}  // namespace

CIMX290_WDR::CIMX290_WDR(SensorTypeE type, imginf* inf) : SensorInf(type, inf) {
  SetOutPixelFormat(kMediaBayerGRBG8);
  if (type == SENSOR_IMX290C_WDR) GetSensorType(type, &mSensorType);
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 1;
  e.uAeTargetMax = 100;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 30000;
  e.uExpLinesMin = 1;
  // At 20 us a line this is 172.8 ms.
  e.uExpLinesMax = 8640;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = 1080;
  r.iHeightMin = 32;
  r.iWidthMax = 1920;
  r.iWidthMin = 32;
  r.uModeMask0 = 7;
}

int CIMX290_WDR::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

// The type is tested before the pointer, so a wrong type with a null tag reports a missing sensor.
// The tag is cleared before it is filled, which leaves no old contents in fields that are not set
// here.
int CIMX290_WDR::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_IMX290C_WDR) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "IMX290C WDR");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_2M");
  return CAMERA_STATUS_SUCCESS;
}

unsigned short CIMX290_WDR::ExposureStepCode(double ns) {
  for (const auto& step : kExposureSteps)
    if (ns < step.belowNs) return step.code;
  return kLongestExposureStep;
}

int CIMX290_WDR::GetCapability(SensorCapability& cap) {
  if (m_sensorType != SENSOR_IMX290C_WDR) return CAMERA_STATUS_NO_SENSOR;
  cap.bMonoSensor = 0;
  cap.uDefaultResolution = 15;
  // Bit 15 alone, which agrees with the default resolution index of 15; change the two together.
  cap.uResolutionMask = 0x8000;
  cap.uDefGainR = cap.uDefGainG = cap.uDefGainB = 128;
  cap.vecMediaTypes = {kMediaBayerGRBG8};
  cap.bPropertyFlag1 = 1;
  cap.bPropertyFlag2 = 1;
  cap.uDefAeTarget = 39;
  return CAMERA_STATUS_SUCCESS;
}

// The I2C set-up follows the reset pulse and precedes any register write, with a pause after each
// step. Init relies on this order, since its register table goes out over that bus.
int CIMX290_WDR::Reset() {
  if (!OnBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  int st = tavo::sensor::PulseFpgaReset(*m_pInf);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  st = SetSensorI2CCfg(0, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  // The window comes from the application: one the module cannot give
  // would be reported as a frame of any size.
  const _tResolutionRange& range = mSensorCfg.sResolutionRange;
  // Checked before Reset, so a rejected window leaves the hardware and the current state
  // untouched. iHeightMin is not passed; it equals iWidthMin at 32, and changing it alone would
  // have no effect here.
  int st = tavo::sensor::CheckWindow(param->sResolution, range.iWidthMax, range.iHeightMax,
                                     range.iWidthMin);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetOutPixelFormat(param->uMediaType);
  // Cleared so that the input words built here, in Enable and in Disable start from the format
  // bits alone.
  mFpgaExtraBits = 0;

  st = PLL_Setting(18, 1, 2, 2, 12, 12, 5, 27);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  mSensorClock = kSensorClock;
  Sleep(20);
  st = SetFpgaInputCfg(mFpgaExtraBits | m_fpgaFormatBits | 0x40);
  if (st == CAMERA_STATUS_SUCCESS) st = SetTriggerCfg(0, 0, 1, 0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(1000);  // the module starts up

  // Stores the request in mResolution, which the lines below read, so it must come before them.
  SetImageResolution(&param->sResolution);
  mHeight = static_cast<uint32_t>(mResolution.iHeight);
  mWidth = static_cast<uint32_t>(mResolution.iWidth);
  mFovHeight = static_cast<uint32_t>(mResolution.iHeightFOV);
  mFovWidth = static_cast<uint32_t>(mResolution.iWidthFOV);
  // Clearing the lowest bit rounds an odd offset down, 101 to 100. Even offsets keep the
  // two-by-two Bayer pattern in phase.
  mHOffset = static_cast<uint16_t>(mResolution.iHOffset & ~1);
  mVOffset = static_cast<uint16_t>(mResolution.iVOffset & ~1);
  mReadMode = static_cast<uint16_t>(mResolution.uReadMode);

  // Every module register is written; a failure is reported once all are.
  tavo::sensor::FirstFailure first;
  for (const auto& r : kModuleSetup) first(SetSensorReg(r.reg, r.value));
  if (first.Status() != CAMERA_STATUS_SUCCESS) return first.Status();

  // Sets the line time. Without it SetExposure would convert with whatever value the field held
  // before.
  SetFrameSpeed(param->iFrameSpeed);
  Sleep(10);
  return SetFpgaImageParam(0, 0, SaturateCast<unsigned short>(mWidth),
                           SaturateCast<unsigned short>(mHeight),
                           SaturateCast<unsigned short>(mFovWidth),
                           SaturateCast<unsigned short>(mFovHeight),
                           tavo::sensor::kFrameMemoryBytes,
                           static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
}

int CIMX290_WDR::Uninit() { return CAMERA_STATUS_SUCCESS; }

int CIMX290_WDR::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::SetExposure(double us) {
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, mLineTimeNs, 1));
}

// Keeps the exposure as whole lines, so GetExposure reports the rounded time and not the one
// requested. For example, 100 lines give 2000000 ns, stored as 2000 us and sent as code 69. With
// WDR on the value is recorded but not sent.
int CIMX290_WDR::SetExposureLines(unsigned int lines) {
  const double ns = lines * mLineTimeNs;
  mExposureUs = ns / 1000.0;
  // With WDR on the module chooses its own exposure.
  if (mWdrOn) return CAMERA_STATUS_SUCCESS;
  // Manual mode has to be selected before the step; if this write fails, the step is not sent.
  const int st = SetSensorReg(kRegExposureMode, 0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetSensorReg(kRegExposureStep, ExposureStepCode(ns));
}

int CIMX290_WDR::GetExposure(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetExposureLineTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CIMX290_WDR::GetFrameTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

// The index does not change the module's timing.
int CIMX290_WDR::SetFrameSpeed(int speed) {
  mFrameSpeed = static_cast<uint32_t>(speed);
  // The exposure functions multiply and divide by this value, and nothing else in the file assigns
  // it.
  mLineTimeNs = kLineTimeNs;
  mLineTimeUs = kLineTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetFrameSpeed(int* speed) {
  if (!speed) return CAMERA_STATUS_PARAMETER_INVALID;
  *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CIMX290_WDR::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

int CIMX290_WDR::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

// The module sets its own gain; the value is only kept for reporting.
int CIMX290_WDR::SetGain(unsigned int gain) {
  // Capped at 30000, with no lower bound: a gain of 500 is kept as it is.
  mAnalogGain = std::min(gain, mSensorCfg.sExpose.uAnalogGainMax);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetGain(unsigned int* gain) {
  if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
  *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::SetBlackLevel(int level) {
  // Keeps the low byte, so 300 is stored as 44 and -1 as 255.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetBlackLevel(int* level) {
  if (!level) return CAMERA_STATUS_PARAMETER_INVALID;
  *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// Any nonzero argument turns WDR on. If the switch register cannot be written, the flag keeps its
// old value and later calls go on using the registers of the old mode.
int CIMX290_WDR::SetWdrState(int on) {
  const int st = SetSensorReg(kRegWdrSwitch, on ? kWdrOn : 0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Must be updated before the call below, because SetAeTarget picks its registers by this flag.
  mWdrOn = on ? 1 : 0;
  // The target moves to the register of the new mode.
  return SetAeTarget(static_cast<int>(mAeTarget));
}

int CIMX290_WDR::GetWdrState(int* on) {
  if (on) *on = static_cast<int>(mWdrOn);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::SetAeTarget(int target) {
  // Stored in full, so SetWdrState can send the same target again after a mode change.
  mAeTarget = SaturateCast<uint32_t>(target);
  const auto value = SaturateCast<uint8_t>(target);
  if (!mWdrOn) return SetSensorReg(kRegAeTarget, value);
  RegPairs regs;
  regs.Add(kRegWdrAeTarget, value).Pause(100);
  // The sum is formed in 64 bits, so a target near the int limit cannot overflow before it is
  // narrowed. A target of 39 writes 39 to the lower register and 55 to this one.
  regs.Add(kRegWdrAeTargetHigh, SaturateCast<uint8_t>(int64_t{target} + kWdrTargetSpan));
  return SetSensorRegs(regs);
}

int CIMX290_WDR::Enable() {
  if (!OnBoard()) return CAMERA_STATUS_SUCCESS;
  // Replaces the whole input word. Compared with the 0x40 from Init it adds bits 0x80 and 0x04;
  // Disable drops both and sets 0x100 instead.
  return SetFpgaInputCfg(mFpgaExtraBits | m_fpgaFormatBits | 0xC4);
}

int CIMX290_WDR::Disable() {
  if (!OnBoard()) return CAMERA_STATUS_SUCCESS;
  const int st = SetFpgaInputCfg(mFpgaExtraBits | m_fpgaFormatBits | 0x140);
  // The pause runs even when the write failed; the status is returned afterwards.
  Sleep(10);
  return st;
}

int CIMX290_WDR::SetSnapshotMode(int mode) {
  // A mode outside 0 to 2 is ignored and still reports success, as does a call without a board.
  if (!OnBoard() || mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const int st = tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode);
  // Mode 0 needs no pulse width, so it ends here.
  if (st != CAMERA_STATUS_SUCCESS || mode == 0) return st;
  return SetTriggerPulseWidth(10, 0xFFFF);
}

int CIMX290_WDR::SnapshotTrigger() {
  // Unlike Enable and Disable, this reports an error without a board, so the caller does not wait
  // for a frame that was never triggered.
  if (!OnBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  return SetSoftTrigger();
}

int CIMX290_WDR::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  info->uWidth = mWidth;
  info->uHeight = mHeight;
  // One byte per pixel: 1920 x 1080 gives 2073600. The product is formed in 64 bits before it is
  // narrowed.
  info->uBytes = SaturateCast<uint32_t>(uint64_t{mWidth} * mHeight);
  info->uMediaType = m_outPixelFormat;
  info->dExposureTime = mExposureUs;
  info->dLineTime = mLineTimeUs;
  info->uAnalogGain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

// Only the request is kept. The size, offset and read mode that GetImageResolution reports change
// at the next Init.
int CIMX290_WDR::SetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::GetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290_WDR::SetImageResolutionOffset(int, int) { return CAMERA_STATUS_SUCCESS; }
