/*
 * Runs a 640 x 480 sensor with 8-bit register addresses behind an FPGA input. Init resets the
 * chip, derives the window through SetSensorImage and sends window and tuning values in one list;
 * SetFrameSpeed then picks one of three pixel clocks, and the exposure comes after it because its
 * time rests on the new line time. Line and frame times come from fixed totals of 784 clocks and
 * 510 lines, not from m_line_length and m_frame_length, which here size the window registers.
 * Enable and Disable switch the FPGA input word.
 */
#include "sensors/OV7725.h"

#include <algorithm>

#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::RegPairs;
using tavo::sensor::ResetStep;
using tavo::sensor::RunResetSteps;

constexpr unsigned short P = kSensorRegPause;

constexpr unsigned short kRegChipId = 0x0A;
constexpr unsigned short kChipId = 0x77;
constexpr unsigned short kRegCom7 = 0x12;
constexpr unsigned short kCom7Reset = 0x80;

constexpr uint16_t kFirstRow = 15;
constexpr uint16_t kFirstCol = 136;
constexpr uint32_t kLineClocks = 784;
constexpr uint32_t kFrameLines = 510;
constexpr uint32_t kMaxExposureLines = 0xFFFF;  // high byte 0x08, low byte 0x10
constexpr uint32_t kMaxGain = 32000;
constexpr uint32_t kMaxFineGain = 15;  // four bits per gain octave

// Order matters: 0x13 appears twice, first as 0xF0 and further on as 0x00, and the later value is
// the one that stays.
constexpr unsigned short kTuning[] = {
    0x42, 0x7F, 0x4D, 0x09,
    0x63, 0xF0, 0x64, 0xFF, 0x65, 0x00, 0x66, 0x00, 0x67, 0x02, 0x13, 0xF0, 0x0D, 0x41,
    0x0F, 0xC5, 0x14, 0x11, 0x24, 0x40, 0x25, 0x30, 0x26, 0xA1, 0x2B, 0x00, 0x6B, 0xAA,
    0x13, 0x00,
    0x90, 0x05, 0x91, 0x01, 0x92, 0x05, 0x93, 0x00, 0x94, 0x78, 0x95, 0x64, 0x96, 0x14,
    0x97, 0x12, 0x98, 0x72, 0x99, 0x84, 0x9A, 0x1E, 0x9B, 0x08, 0x9C, 0x20, 0x9E, 0x00,
    0x9F, 0x00, 0xA6, 0x04,
    0x7E, 0x0C, 0x7F, 0x16, 0x80, 0x2A, 0x81, 0x4E, 0x82, 0x61, 0x83, 0x6F, 0x84, 0x7B,
    0x85, 0x86, 0x86, 0x8E, 0x87, 0x97, 0x88, 0xA4, 0x89, 0xAF, 0x8A, 0xC5,
    0x8B, 0xD7, 0x8C, 0xE8, 0x8D, 0x20};
static_assert(sizeof(kTuning) / sizeof(kTuning[0]) == 2 * 49, "49 pairs after the window");

struct SpeedList {
  unsigned short prescaler, rateLow, rateHigh;
  uint32_t pixelClockHz;
};
// Indexed by frame speed. Each clock is 24 MHz / (prescaler + 1), so prescaler 3 gives 6 MHz.
constexpr SpeedList kSpeeds[3] = {
    {0x03, 0x3F, 0x07, 6000000}, {0x01, 0x7F, 0x03, 12000000}, {0x00, 0xFF, 0x01, 24000000}};

}  // namespace

COV7725::COV7725(SensorTypeE type, imginf* inf) : CMT9SensorBase(type, inf) {
  mImageMode = 1;
  SetOutPixelFormat(tavo::sensor::kMediaBayerGR8);
  m_pclk = 24000000;
  m_img_pad_h = 18;
  m_img_pad_v = 8;
  if (type == SENSOR_OV7725) FillIdentity(type, "OV7725", "CMOS_36W");
  SetExposeLimits(60, 160, 0, kMaxGain, kFrameLines);
  SetRangeLimits(480, 640, 7);
}

int COV7725::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_OV7725) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "OV7725");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_36W");
  return CAMERA_STATUS_SUCCESS;
}

int COV7725::Check(SensorTypeE type, imginf* inf) {
  COV7725 probe(type, inf);
  // Reset has to come first, because it sets up the I2C access that the ID read uses.
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = probe.GetSensorReg(kRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == kChipId ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int COV7725::GetCapability(SensorCapability& cap) {
  cap.bMonoSensor = 0;
  cap.uDefaultResolution = 1;
  cap.uResolutionMask = 0x2;
  cap.uDefGainR = cap.uDefGainG = cap.uDefGainB = 128;
  cap.vecMediaTypes = {tavo::sensor::kMediaBayerGR8};
  return CAMERA_STATUS_SUCCESS;
}

int COV7725::Reset() {
  using S = ResetStep;
  // Only board 303 has GPIO steps: 23 and 71 go low, wait, and go high again, with each direction
  // set before its level. Other boards get the I2C setup alone.
  if (Fpga_GetType() == 303) {
    const int st = RunResetSteps(
        *m_pInf, {{S::kGpioDir, 23, 0}, {S::kGpioVal, 23, 0}, {S::kGpioDir, 71, 0},
                  {S::kGpioVal, 71, 0}, {S::kWait, 0, 10}, {S::kGpioVal, 23, 1},
                  {S::kGpioVal, 71, 1}, {S::kWait, 0, 10}, {S::kGpioDir, 65, 0},
                  {S::kGpioVal, 65, 0}});
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorI2CCfg(0x42, 0x11);
}

int COV7725::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != CAMERA_STATUS_SUCCESS) return st;
  SetImageResolution(&param->sResolution);
  SetSensorImage();
  // The FPGA input word is zero while the sensor is being set up; Enable writes the working one.
  if ((st = SetFpgaInputCfg(0)) != CAMERA_STATUS_SUCCESS) return st;

  // Window registers: starts and sizes in units of 4 pixels / 2 lines, the
  // low bits gathered in 0x32 and 0x2A.
  RegPairs regs{kRegCom7, kCom7Reset, P, 10, kRegCom7, 0x03, 0x15, 0x02, 0x0C, 0x00, 0x3D, 0x03};
  // The list starts with the chip reset and a pause, as a reset would wipe out registers written
  // before it. Example with starts 136 and 15, m_line_length 658 and m_frame_length 488: 0x17 gets
  // 34, 0x18 gets 164, 0x19 gets 7, 0x1A gets 244, and the leftover bits 2 and 0x40 make 0x32 =
  // 0x42.
  regs.Add(0x17, m_col_start >> 2)
      .Add(0x18, m_line_length >> 2)
      .Add(0x19, m_row_start >> 1)
      .Add(0x1A, m_frame_length >> 1)
      .Add(0x32, (m_line_length & 3) | ((m_col_start << 4) & 0x30) | ((m_row_start << 6) & 0x40) |
                     ((m_frame_length & 1) << 2))
      .Add(0x29, m_width >> 2)
      .Add(0x2C, m_height >> 1)
      .Add(0x2A, (m_width & 3) | ((m_height & 1) << 2))
      .Append(kTuning);
  if ((st = SetSensorRegs(regs)) != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetFrameSpeed(param->iFrameSpeed)) != CAMERA_STATUS_SUCCESS) return st;
  SetExposureLines(10);  // result not checked: the stream runs with any exposure
  return CAMERA_STATUS_SUCCESS;
}

int COV7725::SetSensorImage() {
  TakeWindow(kFirstRow, kFirstCol);
  m_line_length = m_width + m_img_pad_h;
  m_frame_length = m_height + m_img_pad_v;
  return CAMERA_STATUS_SUCCESS;
}

int COV7725::SetImageResolutionOffset(int h, int v) {
  m_resolution.iHOffset = h;
  m_resolution.iVOffset = v;
  return SetSensorImage();
}

int COV7725::Uninit() { return CAMERA_STATUS_SUCCESS; }
int COV7725::SetSnapshotMode(int) { return CAMERA_STATUS_SUCCESS; }
int COV7725::SnapshotTrigger() { return CAMERA_STATUS_SUCCESS; }

// Speeds outside 0..2 run as speed 1 but are kept as given.
int COV7725::SetFrameSpeed(int speed) {
  const SpeedList& s = kSpeeds[speed >= 0 && speed <= 2 ? speed : 1];
  const int st = SetSensorRegs(RegPairs{0x11, s.prescaler, 0x22, s.rateLow, 0x23, s.rateHigh});
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The integer division drops the fraction: 24 MHz gives 41 ns, hence 32144 ns a line and about
  // 16.39 ms a frame. A failed write returns above and leaves the old timing in place.
  m_pclk_period = static_cast<double>(1000000000u / s.pixelClockHz);
  m_line_time = m_pclk_period * kLineClocks;
  m_frame_time = kFrameLines * m_line_time;
  m_line_time_us = m_line_time / 1000.0;
  m_frame_speed = speed;
  return CAMERA_STATUS_SUCCESS;
}

// The line count is kept even when the write fails; the time only on success.
int COV7725::SetExposureLines(unsigned int lines) {
  m_exp_lines = std::min(lines, kMaxExposureLines);
  const int st = SetSensorRegs(RegPairs{}.Add(0x08, m_exp_lines >> 8).Add(0x10, m_exp_lines));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_exp_time = m_exp_lines * m_line_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int COV7725::SetExposure(double us) {
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, m_line_time, 1, kMaxExposureLines));
}

// Register 0x00 holds one bit per gain octave above 1x and a 4-bit fine
// step inside the octave; the fine step is capped so the top of an octave
// never carries into the next bit.
int COV7725::SetGain(unsigned int gain) {
  struct Octave {
    uint32_t base;
    unsigned int bits;
  };
  // Searched from the highest base down, so the first fit is the right octave. 3000 falls to base
  // 2000: fine (1.5 - 1) * 16 = 8, code 0x18. At 32000 the fine step would be 16 and is held at
  // 15, giving 0xFF.
  constexpr Octave kOctaves[] = {{16000, 0xF0}, {8000, 0x70}, {4000, 0x30}, {2000, 0x10},
                                 {1000, 0x00}};
  // Gains above kMaxGain skip both branches below and keep this full code, with m_gain held at
  // 32000.
  unsigned int code = 0xFF;
  unsigned int channel = 128;
  if (gain < 1000) {
    code = 0;
    // Below 1x the three channel registers do the scaling, with 128 standing for 1x: 500 gives 64.
    channel = gain * 128 / 1000;
  } else if (gain <= kMaxGain) {
    for (const Octave& o : kOctaves) {
      if (gain < o.base) continue;
      const auto fine = static_cast<unsigned int>((gain / static_cast<double>(o.base) - 1.0) * 16.0);
      code = (std::min(fine, kMaxFineGain) | o.bits) & 0xFF;
      break;
    }
  }
  m_gain_code = code;
  m_gain = std::min(gain, kMaxGain);
  return SetSensorRegs(RegPairs{}.Add(0x00, code).Add(0x01, channel).Add(0x02, channel).Add(0x03, channel));
}

int COV7725::SetBlackLevel(int level) {
  // Kept as a member only; no register is written.
  m_black_level = static_cast<uint32_t>(level) & 0xFF;
  return CAMERA_STATUS_SUCCESS;
}

// 0x84 is the word of Disable with bit 7 added.
int COV7725::Enable() { return SetFpgaInputCfg(0x84); }

int COV7725::Disable() {
  SetSensorReg(kRegCom7, kCom7Reset);  // status ignored: the FPGA side stops the stream
  return SetFpgaInputCfg(4);
}

// The frame is twice the output width: two bytes per pixel on the bus.
int COV7725::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t width = 2 * m_width;
  FillImageInfo(info, width);
  // Multiplied in 64 bits before the cast, so the product cannot wrap in 32 bits. 640 x 480 gives
  // 1280 * 480 = 614400 bytes.
  info->uBytes = tavo::SaturateCast<uint32_t>(uint64_t{width} * m_height);
  return CAMERA_STATUS_SUCCESS;
}
