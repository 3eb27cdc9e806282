/*
 * Runs four mono sensors whose images the FPGA joins side by side into one frame. Init resets,
 * sets the PLL and the input word, fixes the sensor count at four, then sends the analog, clock,
 * interface and window settings. The count must be set before SetFrameSpeed, which picks its clock
 * factors by it. Only boards accepted by OwnBoard are supported: on others Init and SetFrameSpeed
 * refuse, while Enable, Disable and SnapshotTrigger report success without touching an FPGA.
 */
#include "sensors/AR0144.h"

#include "platform/PlatformShim.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace ts = tavo::sensor;

namespace {

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

constexpr unsigned short kRegGain = 0x3060;  // coarse bits 4-6, fine bits 0-3
// The fine field counts sixteenths: code f multiplies the coarse gain by (16 + f) / 16.
constexpr uint32_t kFineSteps = 16;

constexpr CArSensor::GeometryRule kGeometry{0, 4, 1430, 0};

// Exposure before the first exposure call: the lines the AR drivers start with.
constexpr uint32_t kStartExposureLines = 100;

}  // namespace

CAR0144::CAR0144(SensorTypeE type, imginf* inf) : CArSensor(type, inf, kGeometry) {
  // The Bayer start format is not among a mono sensor's formats; the base
  // picks the sensor's default (Mono8) for it.
  SetOutPixelFormat(kMediaBayerGR8);
  mImageMode = 31;
  // Clock of a single sensor at speed 2, from 66 * 27 MHz / 4 / 6. SetFrameSpeed replaces it when
  // sensors are joined.
  m_pclk = 74250000;
  m_img_pad_h = 208;
  m_img_pad_v = 27;
  m_exp_lines = kStartExposureLines;
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 10;
  e.uAeTargetMax = 160;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 10000;
  e.uExpLinesMin = 1;
  // Eight times the 800 lines of the full frame.
  e.uExpLinesMax = 6400;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = 800;
  r.iHeightMin = 32;
  r.iWidthMax = 1280;
  r.iWidthMin = 32;
  r.uModeMask0 = 1;
}

int CAR0144::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_AR0144) return CAMERA_STATUS_NO_SENSOR;
  return SensorInf::GetSensorType(type, tag);
}

int CAR0144::Check(SensorTypeE type, imginf* inf) {
  CAR0144 probe(type, inf);
  // Sets the I2C configuration the ID read needs. It also works on boards that Init refuses, so
  // the sensor can be identified there.
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = inf->ReadSensorReg(ts::kArRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == 0x0356 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CAR0144::GetCapability(SensorCapability& cap) {
  cap.bMonoSensor = 1;
  cap.uDefaultResolution = 31;
  cap.uResolutionMask = 0x80000000u;  // the 1280 x 800 preset alone
  cap.uDefGainR = cap.uDefGainG = cap.uDefGainB = 128;
  if (m_sensorType == SENSOR_AR0144) cap.vecMediaTypes = {kMediaMono8, kMediaMono12};
  return CAMERA_STATUS_SUCCESS;
}

int CAR0144::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  // Only the driver's own board has an FPGA reset to pulse; the I2C configuration is set on any
  // board.
  if (OwnBoard()) {
    if ((st = ts::PulseFpgaReset(*m_pInf)) != 0) return st;
    Sleep(10);
  }
  if ((st = SetSensorI2CCfg(0x20, 0x22)) != 0) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

int CAR0144::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CheckWindow(param->sResolution);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);
  m_data_mode = 0;
  // The refusal comes after the reset and the format change, so both have taken effect when this
  // status is returned.
  if (!OwnBoard()) return CAMERA_STATUS_NOT_SUPPORTED;

  m_img_pad_h = 208;
  m_img_pad_v = 27;
  // The FPGA's PLL comes first and gets 20 ms to settle before the input word is sent.
  if ((st = PLL_Setting(0x12, 1, 2, 2, 0x18, 0x0C, 0x04, 0x1B)) != 0) return st;
  Sleep(20);
  m_pclk = 74250000;
  m_input_cfg = 4;
  if ((st = SetFpgaInputCfg(InputWord(0))) != 0) return st;
  if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  // Written back into the caller's structure, one bit per sensor.
  param->uParam108 = 0x0F;  // all four sensors
  m_sensor_count = 4;

  SetImageResolution(&param->sResolution);
  SetSensorImage();

  // 0x0059 is 0x0058 with bit 0 added: the sensor is put into reset for 1 ms, released, then given
  // 10 ms before the settings follow.
  if ((st = SetSensorReg(ts::kArRegResetMode, 0x0059)) != 0) return st;
  Sleep(1);
  if ((st = SetSensorReg(ts::kArRegResetMode, 0x0058)) != 0) return st;
  Sleep(10);
  constexpr unsigned short kAnalog[] = {0x3F4C, 0x003F, 0x3F4E, 0x0018, 0x3F50, 0x17DF};
  if ((st = SetSensorRegs(kAnalog)) != 0) return st;
  SetSensorReg(0x31AE, 0x0202);
  if (m_data_mode == 0) {  // 12-bit data format
    SetSensorReg(0x31AC, 0x0C0C);
    SetSensorReg(0x3354, 0x002C);
  }
  if ((st = SetFrameSpeed(param->iFrameSpeed)) != 0) return st;

  constexpr unsigned short kInterface[] = {0x30B0, 0x0028, 0x31B0, 0x005A, 0x31B2, 0x002E,
                                           0x31B4, 0x2633, 0x31B6, 0x210E, 0x31B8, 0x20C7,
                                           0x31BA, 0x0105, 0x31BC, 0x0004};
  if ((st = SetSensorRegs(kInterface)) != 0) return st;
  ts::RegPairs window;
  // Column and row ends are inclusive: a start of 0 and a width of 1280 give 1279. Each sensor
  // receives the same single-sensor window.
  window.Add(ts::kArRegLineLength, m_line_length)
      .Add(ts::kArRegFrameLength, m_frame_length)
      .Add(ts::kArRegColStart, m_col_start)
      .Add(ts::kArRegRowStart, m_row_start)
      .Add(ts::kArRegColEnd, m_col_start + m_width - 1)
      .Add(ts::kArRegRowEnd, m_row_start + m_height - 1)
      .Add(0x306E, 0x9010).Add(0x30A2, 0x0001).Add(0x30A6, 0x0001).Add(0x3082, 0x0003)
      .Add(0x3040, 0x0000).Add(0x31D0, 0x0000).Add(0x311C, 0x033B);
  if ((st = SetSensorRegs(window)) != 0) return st;
  // The whole frame is as wide as all sensors together, 4 * 1280 = 5120, while the second width
  // stays that of one sensor.
  st = SetFpgaImageParam(0, 0, static_cast<unsigned short>(m_sensor_count * m_width),
                         static_cast<unsigned short>(m_height), static_cast<unsigned short>(m_width),
                         static_cast<unsigned short>(m_height), ts::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Nanoseconds per line become microseconds of exposure. Init assigns no line count itself; the
  // constructor starts it at 100.
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = 1000;
  return CAMERA_STATUS_SUCCESS;
}

int CAR0144::SetFrameSpeed(int speed) {
  if (!OwnBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  const bool joined = m_sensor_count > 1;
  const unsigned short mul = joined ? 30 : 66;
  const unsigned short pre = joined ? 8 : 4;
  // Joined sensors get 30 * 27 MHz / 8 / 6 = 16.875 MHz, a single one 66 * 27 MHz / 4 / 6 = 74.25
  // MHz. The 6 is the value sent to 0x302A, so the two must agree.
  uint32_t clock = static_cast<uint32_t>(uint64_t{mul} * 27000000 / pre / 6);
  // Follows kDivider: speed 1 halves once and speed 0 twice, so 16875000 becomes 4218750 at speed
  // 0.
  for (int s = speed; s < 2; ++s) clock /= 2;
  constexpr unsigned short kDivider[] = {4, 2, 1};
  m_frame_speed = speed;
  ts::RegPairs regs;
  regs.Add(0x302C, kDivider[speed]).Add(0x302A, 0x0006).Add(0x302E, pre).Add(0x3030, mul)
      .Add(0x3036, 0x000C).Add(0x3038, kDivider[speed]);
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Reached only when the sensor took the new dividers, so a failed write leaves the old clock in
  // force.
  m_pclk = clock;
  ApplyPixelClock(clock);
  return CAMERA_STATUS_SUCCESS;
}

int CAR0144::SetGain(unsigned int gain) {
  // Below unity the fine part would go negative; the sensor's least gain is 1.0.
  if (gain < 1000) gain = 1000;
  // Counts doublings, at most 7. For a gain of 5000 the loop passes 2000 and 4000 and stops at
  // 8000, leaving coarse at 2.
  uint32_t coarse = 0;
  while (coarse < 7 && gain >= (2000u << coarse)) ++coarse;
  // Remainder above the coarse gain, in sixteenths: 5000 / 4000 - 1 is 0.25, so fine is 4 and the
  // code becomes 0x24.
  const double fine = (gain / (1000.0 * (1u << coarse)) - 1.0) * kFineSteps;
  // The fine field holds 4 bits; requests beyond the top step saturate.
  const uint32_t f = tavo::Clamp(tavo::SaturateCast<uint32_t>(fine), 0u, kFineSteps - 1);
  const uint32_t code = coarse << 4 | f;
  const int st = SetSensorReg(kRegGain, static_cast<unsigned short>(code));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_gain_code = code;
  // Recomputes the gain from the code actually sent: (4 + 16) * 4 * 1000 / 16 = 5000. The top code
  // gives 31 * 128 * 1000 / 16 = 248000, however large the request.
  m_gain = (f + kFineSteps) * (1u << coarse) * 1000 / kFineSteps;
  return CAMERA_STATUS_SUCCESS;
}

int CAR0144::Enable() {
  if (!OwnBoard()) return CAMERA_STATUS_SUCCESS;
  // Init sends the word with 0 and streaming adds 0xC0. Disable passes 0x140, which keeps 0x40 and
  // has 0x100 in place of 0x80.
  return SetFpgaInputCfg(InputWord(0xC0));
}

int CAR0144::Disable() {
  // Its status is ignored so that the FPGA is still stopped when the sensor does not answer. A
  // refused input word, however, returns before the PLL is switched off.
  SetSensorReg(ts::kArRegResetMode, 0x0058);
  if (!OwnBoard()) return CAMERA_STATUS_SUCCESS;
  const int st = SetFpgaInputCfg(InputWord(0x140));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  PLL_enable(0);
  return CAMERA_STATUS_SUCCESS;
}

int CAR0144::SetSnapshotMode(int mode) {
  // Only mode 0 sets bit 2 (0x005C); both triggered modes use 0x0058, so the difference between
  // them lies in the FPGA trigger setup.
  constexpr unsigned short kResetModeOf[] = {0x005C, 0x0058, 0x0058};
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (OwnBoard()) {
    // The trigger setup goes first; on failure the sensor's mode register is not written.
    const int st = SnapshotTriggerSetup(mode, 1, 2000);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorReg(ts::kArRegResetMode, kResetModeOf[mode]);
}

int CAR0144::SnapshotTrigger() {
  if (!OwnBoard()) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}
