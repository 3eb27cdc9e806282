/*
 * Keeps the window, timing, exposure and gain state that the AR drivers share and answers the
 * getters from it without reading the sensor. A resolution request is first stored, then turned
 * into geometry by SetSensorImage, and the driver's clock code derives the line and frame times
 * from those lengths. Exposure is programmed in whole lines, so it relies on that line time being
 * current. Lengths are in clocks or lines, the internal times in nanoseconds, and the exposure in
 * microseconds.
 */
#include "sensors/ArSensor.h"

#include <cstring>

#include "platform/Log.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

using tavo::SaturateCast;
namespace ts = tavo::sensor;

CArSensor::CArSensor(SensorTypeE type, imginf* inf, const GeometryRule& rule)
    : SensorInf(type, inf), m_rule(rule) {
  SensorInf::GetSensorType(type, &m_sensor_type);
}

int CArSensor::Uninit() {
  SetSensorReg(ts::kArRegResetMode, 0x0058);
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(m_line_time);
  return CAMERA_STATUS_SUCCESS;
}

// The reported time is computed from the line count and the line time of this moment: 676 lines of
// 14782.6 ns are about 9993 us. Saturating before both uses keeps register and report equal.
int CArSensor::SetExposureLines(unsigned int lines) {
  // The integration register holds 16 bits; longer requests saturate so the
  // reported exposure is the one programmed.
  if (lines > 0xFFFF) lines = 0xFFFF;
  m_exp_lines = lines;
  m_exp_time = lines * m_line_time / 1000.0;
  return SetSensorReg(ts::kArRegIntegration, static_cast<unsigned short>(lines));
}

int CArSensor::SetExposure(double us) {
  return SetExposureLines(ts::ExposureUsToLines(us, m_line_time, 1));
}

int CArSensor::GetExposure(double* us) {
  if (us) *us = m_exp_time;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetExposureLineTime(double* us) {
  if (us) *us = m_line_time_us;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CArSensor::GetFrameTime(double* us) {
  if (us) *us = m_frame_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetFrameSpeed(int* speed) {
  if (speed) *speed = m_frame_speed;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CArSensor::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

int CArSensor::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetGain(unsigned int* gain) {
  if (gain) *gain = m_gain;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::SetBlackLevel(int) { return CAMERA_STATUS_SUCCESS; }

int CArSensor::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(m_black_level);
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = m_sensor_type;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint64_t width = ReportedWidth();
  // Bits 16 to 23 of the format hold the bits per pixel: 0x01080000 has 8 there and takes one
  // byte, 0x01100005 has 16 and takes two.
  const bool deep = ((m_outPixelFormat >> 16) & 0xFF) != 8;
  const uint64_t bytesPerPixel = deep && !BytesIgnoreDepth() ? 2 : 1;
  info->uWidth = SaturateCast<uint32_t>(width);
  info->uHeight = m_height;
  // The product is formed in 64 bits and saturated, so a large size cannot wrap. A 1920 x 1200
  // image at two bytes gives 4608000.
  info->uBytes = SaturateCast<uint32_t>(width * m_height * bytesPerPixel);
  info->uMediaType = m_outPixelFormat;
  info->dExposureTime = m_exp_time;
  info->dLineTime = m_line_time_us;
  info->uAnalogGain = m_gain;
  return CAMERA_STATUS_SUCCESS;
}

// Stores the request only; the geometry members keep their old values until SetSensorImage runs. A
// null request changes nothing and counts as success.
int CArSensor::SetImageResolution(_tSdkImageResolution* res) {
  if (!res) return CAMERA_STATUS_SUCCESS;
  ts::KeepResolutionRequest(res, m_resolution);
  KeepExtraModes(*res);
  return CAMERA_STATUS_SUCCESS;
}

// Reports the geometry derived by SetSensorImage, not a request that was merely stored.
int CArSensor::GetImageResolution(_tSdkImageResolution* res) {
  ts::ReportResolution({m_width, m_height, m_fov_width, m_fov_height, m_h_offset, m_v_offset,
                        m_row_mode},
                       res);
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::SetSensorImage() {
  const _tSdkImageResolution& r = m_resolution;
  m_width = SaturateCast<uint32_t>(r.iWidth);
  m_height = SaturateCast<uint32_t>(r.iHeight);
  m_fov_width = SaturateCast<uint32_t>(r.iWidthFOV);
  m_fov_height = SaturateCast<uint32_t>(r.iHeightFOV);
  // Offsets are rounded down to even values, so 101 becomes 100; on colour sensors this keeps the
  // Bayer pattern in phase.
  m_h_offset = static_cast<uint16_t>(SaturateCast<uint16_t>(r.iHOffset) & ~1u);
  m_v_offset = static_cast<uint16_t>(SaturateCast<uint16_t>(r.iVOffset) & ~1u);
  m_col_start = static_cast<uint16_t>(m_h_offset + m_rule.colStartExtra);
  m_row_start = static_cast<uint16_t>(m_v_offset + m_rule.rowStartExtra);
  m_row_mode = 0;
  m_col_mode = 0;
  const uint32_t line = m_width + m_img_pad_h;
  m_line_length = line < m_rule.minLineLength ? m_rule.minLineLength : line;
  // Computed afresh from the height on each call, so a driver that stretches the frame must apply
  // its factor afterwards.
  m_frame_length = m_height + m_rule.frameExtraLines + m_img_pad_v;
  return CAMERA_STATUS_SUCCESS;
}

int CArSensor::CheckWindow(const _tSdkImageResolution& r) const {
  const _tResolutionRange& range = mSensorCfg.sResolutionRange;
  return ts::CheckWindow(r, range.iWidthMax, range.iHeightMax, range.iWidthMin);
}

void CArSensor::WriteMovedWindow() {
  SetSensorReg(ts::kArRegLineLength, static_cast<unsigned short>(m_line_length));
  SetSensorReg(ts::kArRegFrameLength, static_cast<unsigned short>(m_frame_length));
  SetSensorReg(ts::kArRegColStart, m_col_start);
  SetSensorReg(ts::kArRegRowStart, m_row_start);
  SetSensorReg(ts::kArRegColEnd, static_cast<unsigned short>(m_col_start + m_width - 1));
  SetSensorReg(ts::kArRegRowEnd, static_cast<unsigned short>(m_row_start + m_height - 1));
}

// The move is tried on a copy, so a refused window leaves the stored request and the registers
// untouched.
int CArSensor::SetImageResolutionOffset(int x, int y) {
  _tSdkImageResolution moved = m_resolution;
  moved.iHOffset = x;
  moved.iVOffset = y;
  const int st = CheckWindow(moved);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_resolution = moved;
  SetSensorImage();
  WriteMovedWindow();
  return CAMERA_STATUS_SUCCESS;
}

// The lengths must be up to date, so SetSensorImage has to run first. At 50 MHz a period is 20 ns,
// and 2000 clocks with factor 1 make a 40000 ns line.
void CArSensor::ApplyPixelClock(double pixelClockHz, double lineFactor) {
  m_pclk_period = tavo::SafeDiv(1e9, pixelClockHz);
  m_line_time = m_line_length * m_pclk_period * lineFactor;
  m_frame_time = m_frame_length * m_line_time;
  m_line_time_us = m_line_time / 1000.0;
}

int CArSensor::SnapshotTriggerSetup(int mode, unsigned short pulseMode1,
                                   unsigned short pulseMode2) {
  const int st = ts::SetSnapshotTriggerCfg(*m_pInf, mode);
  // Mode 0 needs no pulse width and ends here, as does a failed configuration.
  if (st != CAMERA_STATUS_SUCCESS || mode == 0) return st;
  return SetTriggerPulseWidth(mode == 1 ? pulseMode1 : pulseMode2, 50000);
}

namespace tavo {
namespace sensor {

namespace {
constexpr uint32_t kGainStepThresholds[] = {1000, 1250, 2000, 2500, 4000, 5000, 8000, 10000};
}

int ArGainStep(unsigned int gainThousandths) {
  int step = 0;
  // The search starts at 1, so requests below 1000 also yield step 0. The table must stay
  // ascending: 3000 passes 1250, 2000 and 2500 and gives step 3, whose value is 2500.
  for (int i = 1; i < 8; ++i)
    if (gainThousandths >= kGainStepThresholds[i]) step = i;
  return step;
}

// Clamping keeps an out-of-range step from indexing past the table.
uint32_t ArGainStepValue(int step) { return kGainStepThresholds[Clamp(step, 0, 7)]; }

int SetGpioLevels(imginf& device, std::initializer_list<unsigned char> pins, unsigned char level,
                  bool setDirection) {
  constexpr unsigned char kOutput = 0;
  // Pins are handled in the given order and the first failure ends the loop, leaving earlier pins
  // at the new level.
  for (unsigned char pin : pins) {
    int st = setDirection ? device.SetGpioDir(pin, kOutput) : CAMERA_STATUS_SUCCESS;
    if (st == CAMERA_STATUS_SUCCESS) st = device.SetGpioVal(pin, level);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace sensor
}  // namespace tavo
