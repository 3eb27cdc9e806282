/*
 * Holds what several sensor drivers share: board reset steps, gain coding, accessors over the
 * protected members, and helpers that turn a resolution request into window geometry and line
 * timing. A driver keeps the request with SetImageResolution, calls TakeWindow, sets its frame
 * length, and can then have TimeLines work out line and frame times. The getters return kept
 * members and read nothing back from the sensor, so a driver must update a member whenever it
 * writes the register behind it. SetFrameTime and SetResolution do nothing here and report
 * success.
 */
#include "sensors/MT9SensorBase.h"

#include <cstring>

#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace tavo {
namespace sensor {

// Stops at the first failure without undoing earlier steps: if a run fails after pulling a pin
// low, the pin stays low. Waits cannot fail.
int RunResetSteps(imginf& device, std::initializer_list<ResetStep> steps) {
  for (const ResetStep& s : steps) {
    int st = CAMERA_STATUS_SUCCESS;
    switch (s.kind) {
      case ResetStep::kGpio:
        st = device.SetGpioDir(s.pin, 0);
        if (st == CAMERA_STATUS_SUCCESS)
          st = device.SetGpioVal(s.pin, static_cast<unsigned char>(s.value));
        break;
      case ResetStep::kGpioVal:
        st = device.SetGpioVal(s.pin, static_cast<unsigned char>(s.value));
        break;
      case ResetStep::kGpioDir:
        st = device.SetGpioDir(s.pin, static_cast<unsigned char>(s.value));
        break;
      case ResetStep::kWait:
        Sleep(s.value);
        break;
      case ResetStep::kFpgaPulse:
        st = PulseFpgaReset(device);
        break;
    }
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return CAMERA_STATUS_SUCCESS;
}

// Three ranges with growing steps: 1/8x below 4.25x, 1/4x up to 8x, then 1x. Requests round down
// to a step: 1300 gives 10, 5000 gives 20 + 0x40 = 0x54, and 10500 gives 0x60 + 2 * 256 = 0x260.
uint32_t Mt9GainCode(uint32_t gain) {
  constexpr uint32_t kMaxCoarseSteps = 0xFF;  // the code's high byte
  if (gain < 4250) return gain * 8 / 1000;
  if (gain <= 8000) return gain * 4 / 1000 + 0x40;
  const uint32_t steps = (gain - 8000) / 1000;
  return 0x60 + 256 * (steps > kMaxCoarseSteps ? kMaxCoarseSteps : steps);
}

// Inverse for the codes Mt9GainCode makes: 0x54 gives (84000 - 64000) / 4 = 5000 and 0x260 gives 2
// * 1000 + 8000 = 10000. From 256 up the low byte is ignored, as it is 0x60 in those codes.
uint32_t Mt9GainDecode(uint32_t code) {
  if (code >= 256) return (code >> 8) * 1000 + 8000;
  if (code <= 0x50) return code * 1000 / 8;
  return (code * 1000 - 64000) / 4;
}

}  // namespace sensor
}  // namespace tavo

using tavo::SaturateCast;

int CMT9SensorBase::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// Gives the line time in nanoseconds, while GetExposureLineTime gives it in microseconds.
int CMT9SensorBase::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(m_line_time);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::GetExposure(double* us) {
  if (us) *us = m_exp_time;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::GetExposureLineTime(double* us) {
  if (us) *us = m_line_time_us;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

// Before a driver has worked out its timing this returns 200000 us, from the member's initial
// value.
int CMT9SensorBase::GetFrameTime(double* us) {
  if (us) *us = m_frame_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::GetFrameSpeed(int* speed) {
  if (speed) *speed = m_frame_speed;
  return CAMERA_STATUS_SUCCESS;
}

// Leaves both outputs untouched, so a caller must preset them unless the driver overrides this.
int CMT9SensorBase::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }

int CMT9SensorBase::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

int CMT9SensorBase::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

// A null output is skipped as the other getters do.
int CMT9SensorBase::GetGain(unsigned int* gain) {
  if (gain) *gain = m_gain;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(m_black_level);
  return CAMERA_STATUS_SUCCESS;
}

// Unlike the value getters, a null pointer is an error here, as it is in GetSensorCfg and
// GetImageInfo.
int CMT9SensorBase::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = m_sensor_type;
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::GetImageInfo(_stImageInfo* info) { return FillImageInfo(info, m_width); }

int CMT9SensorBase::FillImageInfo(_stImageInfo* info, uint32_t width) const {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  // Bits 16..23 of the format hold the bits per pixel: 0x01080008 has 8 there and takes one byte,
  // 0x01100010 has 16 and takes two.
  const uint64_t bytesPerPixel = ((m_outPixelFormat >> 16) & 0xFF) != 8 ? 2 : 1;
  info->uWidth = width;
  info->uHeight = m_height;
  // Multiplied in 64 bits so that a large product saturates instead of wrapping; 2592 x 1944 at
  // two bytes is 10077696.
  info->uBytes = SaturateCast<uint32_t>(uint64_t{width} * m_height * bytesPerPixel);
  info->uMediaType = m_outPixelFormat;
  info->dExposureTime = m_exp_time;
  info->dLineTime = m_line_time_us;
  info->uAnalogGain = m_gain;
  return CAMERA_STATUS_SUCCESS;
}

// Changes only the kept request. GetImageResolution reports the geometry members, so a new size
// shows there once the driver has run TakeWindow.
int CMT9SensorBase::SetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::KeepResolutionRequest(res, m_resolution);
  return CAMERA_STATUS_SUCCESS;
}

int CMT9SensorBase::GetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::ReportResolution({m_width, m_height, m_fov_width, m_fov_height, m_h_offset,
                                  m_v_offset, m_row_mode},
                                 res);
  return CAMERA_STATUS_SUCCESS;
}

void CMT9SensorBase::TakeWindow(uint16_t firstRow, uint16_t firstCol, bool evenOffsets) {
  const _tSdkImageResolution& r = m_resolution;
  m_width = SaturateCast<uint32_t>(r.iWidth);
  m_height = SaturateCast<uint32_t>(r.iHeight);
  m_fov_width = SaturateCast<uint32_t>(r.iWidthFOV);
  m_fov_height = SaturateCast<uint32_t>(r.iHeightFOV);
  // The mask clears bit 0 before the start is added: offset 101 becomes 100, and with a first
  // active column of 12 the start is 112.
  const uint16_t even = evenOffsets ? 0xFFFE : 0xFFFF;
  m_h_offset = SaturateCast<uint16_t>(r.iHOffset) & even;
  m_v_offset = SaturateCast<uint16_t>(r.iVOffset) & even;
  m_row_start = static_cast<uint16_t>(m_v_offset + firstRow);
  m_col_start = static_cast<uint16_t>(m_h_offset + firstCol);
  m_row_mode = m_col_mode = SaturateCast<uint16_t>(r.uReadMode);
}

int CMT9SensorBase::WriteFpgaWindow(uint32_t fpgaWidth, emImageTransferMode transferMode) {
  constexpr unsigned int kMemorySize = 0x8000000;
  // The first width may differ from m_width, which is passed as well. Sizes above 65535 saturate
  // rather than wrap in the 16-bit arguments.
  return SetFpgaImageParam(0, 0, SaturateCast<unsigned short>(fpgaWidth),
                           SaturateCast<unsigned short>(m_height),
                           SaturateCast<unsigned short>(m_width),
                           SaturateCast<unsigned short>(m_height), kMemorySize,
                           static_cast<unsigned char>(GetCapReadMode(transferMode)));
}

void CMT9SensorBase::FillIdentity(SensorTypeE type, const char* name, const char* sizeClass) {
  // Cleared first, so a null name or size class leaves empty text rather than an earlier one.
  m_sensor_type = SensorType_Tag{};
  m_sensor_type.uSensorType = static_cast<uint32_t>(type);
  if (name) tavo::CopyText(m_sensor_type.acName, sizeof m_sensor_type.acName, name);
  if (sizeClass)
    tavo::CopyText(m_sensor_type.acSizeClass, sizeof m_sensor_type.acSizeClass, sizeClass);
}

void CMT9SensorBase::SetExposeLimits(uint32_t aeMin, uint32_t aeMax, uint32_t gainMin,
                                     uint32_t gainMax, uint32_t linesMax) {
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = aeMin;
  e.uAeTargetMax = aeMax;
  e.uAnalogGainMin = gainMin;
  e.uAnalogGainMax = gainMax;
  e.uExpLinesMin = 1;
  e.uExpLinesMax = linesMax;
}

void CMT9SensorBase::SetRangeLimits(int heightMax, int widthMax, uint32_t modeMask0) {
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = heightMax;
  r.iHeightMin = 32;
  r.iWidthMax = widthMax;
  r.iWidthMin = 32;
  r.uModeMask0 = modeMask0;
  // CMT9P031::SetFrameSpeed asserts that this mask is 0.
  r.uBinSumModeMask = 0;
  r.uModeMask2 = 0;
  r.uModeMask3 = 0;
}

void CMT9SensorBase::TimeLines(double pixelClockHz, double lineClocks) {
  m_pclk_period = tavo::SafeDiv(1e9, pixelClockHz);
  m_line_time = lineClocks * m_pclk_period;
  m_frame_time = m_frame_length * m_line_time;
  m_line_time_us = m_line_time / 1000.0;
}

int CMT9SensorBase::TriggerBoardSnapshot(int mode, unsigned short input,
                                         unsigned short pulseWidth) {
  constexpr unsigned short kPulsePeriod = 50000;
  const int st = tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode, input);
  // Mode 0 ends here with the status of the trigger setup, since it has no pulse to size.
  if (st != CAMERA_STATUS_SUCCESS || mode == 0) return st;
  return SetTriggerPulseWidth(pulseWidth, kPulsePeriod);
}
