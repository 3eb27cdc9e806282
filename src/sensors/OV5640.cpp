/*
 * Keeps the window, timing, exposure and gain figures of a fixed 1280 x 720 image as members and
 * reports them through the shared sensor interface. Init calls SetSensorImage and then
 * SetFrameSpeed, in that order, because the line time is the line length times a constant pixel
 * period. SetExposure in turn builds on that line time.
 */
#include "sensors/OV5640.h"

#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr double kPixelPeriodNs = 20.0;

}  // namespace

COV5640::COV5640(SensorTypeE type, imginf* inf) : CMT9SensorBase(type, inf) {
  mImageMode = 11;
  SetOutPixelFormat(tavo::sensor::kMediaBayerGR8);
  m_pclk = 48000000;
  m_img_pad_h = 300;
  m_img_pad_v = 10;
  if (type == SENSOR_OV5640) FillIdentity(type, "OV5640", "CMOS_5M");
  SetExposeLimits(10, 160, 1000, 8000, 15552);
  SetRangeLimits(1944, 2592, 7);
}

int COV5640::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_OV5640) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "OV5640");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_5M");
  return CAMERA_STATUS_SUCCESS;
}

// Answers without asking the device, so success does not show that a sensor is present.
int COV5640::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

int COV5640::GetCapability(SensorCapability& cap) {
  cap.bMonoSensor = 0;
  cap.uDefaultResolution = 11;
  cap.uResolutionMask = 0x800;
  cap.uDefGainR = cap.uDefGainG = cap.uDefGainB = 128;
  cap.vecMediaTypes = {tavo::sensor::kMediaBayerGR8};
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::Reset() { return CAMERA_STATUS_SUCCESS; }
int COV5640::Uninit() { return CAMERA_STATUS_SUCCESS; }
int COV5640::Enable() { return CAMERA_STATUS_SUCCESS; }
int COV5640::Disable() { return CAMERA_STATUS_SUCCESS; }
int COV5640::SetSnapshotMode(int) { return CAMERA_STATUS_SUCCESS; }
int COV5640::SnapshotTrigger() { return CAMERA_STATUS_SUCCESS; }

int COV5640::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  SetOutPixelFormat(param->uMediaType);
  SetImageResolution(&param->sResolution);
  SetSensorImage();
  SetFrameSpeed(param->iFrameSpeed);
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::SetSensorImage() {
  TakeWindow(52, 12);
  // TakeWindow has to run first: the fixed size then replaces whatever width and height it left,
  // while the field of view and offsets stay for GetImageResolution.
  m_width = kWidth;
  m_height = kHeight;
  m_line_length = kWidth + m_img_pad_h;
  m_frame_length = kHeight + m_img_pad_v;
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::SetFrameSpeed(int speed) {
  m_pclk_period = kPixelPeriodNs;
  // With the pads from the constructor a line is 1280 + 300 = 1580 pixels, or 31600 ns, and a
  // frame of 730 lines takes 23.068 ms. The speed is kept but changes none of this.
  m_line_time = m_line_length * kPixelPeriodNs;
  m_frame_time = m_frame_length * m_line_time;
  m_line_time_us = m_line_time / 1000.0;
  m_frame_speed = speed;
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::SetExposureLines(unsigned int lines) {
  m_exp_lines = lines;
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::SetExposure(double us) {
  m_exp_lines = tavo::sensor::ExposureUsToLines(us, m_line_time, 1);
  // Computed back from the line count, so the kept time can differ from the request.
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::SetGain(unsigned int gain) {
  m_gain_code = tavo::sensor::Mt9GainCode(gain) & 0xFFFF;
  // Decoded from the code, so m_gain shows what the code stands for and not the request.
  m_gain = tavo::sensor::Mt9GainDecode(m_gain_code);
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::SetBlackLevel(int level) {
  m_black_level = static_cast<uint32_t>(level) & 0xFF;
  return CAMERA_STATUS_SUCCESS;
}

int COV5640::GetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::ReportResolution(
      {kWidth, kHeight, m_fov_width, m_fov_height, m_h_offset, m_v_offset, m_row_mode}, res);
  return CAMERA_STATUS_SUCCESS;
}
