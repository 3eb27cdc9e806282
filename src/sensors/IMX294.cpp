/*
 * Brings the sensor up with fixed register lists, then turns crop, exposure and gain requests into
 * register values. Init has to come first: it picks the 10-bit or 12-bit mode and with it the line
 * and frame lengths that the exposure code reads. An exposure is counted in lines and stretches
 * the frame when it doesn't fit. From kSuperLongUs upwards a fixed list and a timer take over from
 * the shutter register. Register groups sit between a write of 1 and a write of 0 to the hold
 * register.
 */
#include "sensors/IMX294.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;

constexpr unsigned short P = kSensorRegPause;

// ---- register tables: (register, value) pairs, pauses as (0xFFFF, ms) -------

constexpr unsigned short kStartA[] = {0x3033, 0x10, 0x303C, 0x02};
constexpr unsigned short kStartB[] = {0x3111, 0x00, 0x31E8, 0xF0, 0x31E9, 0x00, 0x3122, 0x02,
                                      0x3129, 0x90, 0x312A, 0x02, 0x311F, 0x00, 0x3123, 0x01,
                                      0x3124, 0x00, 0x3125, 0x01, 0x3127, 0x02, 0x312D, 0x02,
                                      0x3AC4, 0x01};
// The settings list holds CIMX294::kSettingsPairs rows on the sensor; only
// its first and last rows are known, and only those are written.
constexpr unsigned short kSettingsHead[] = {0x3000, 0x12, 0x310B, 0x00, 0x3134, 0x77,
                                            0x3135, 0x00, 0x3136, 0x67};
constexpr unsigned short kSettingsTail[] = {0x3A43, 0x01, 0x3A3B, 0x00, 0x3010, 0x00,
                                            0x3011, 0x00, 0x3146, 0x00};
constexpr unsigned short kStartC[] = {0x302B, 0x01, 0x3042, 0x08, 0x302B, 0x00};
constexpr unsigned short kMode10Bit[] = {
    0x302B, 0x01, 0x3004, 0x00, 0x3005, 0x06, 0x3006, 0x00, 0x3007, 0xA0, 0x3030, 0x77,
    0x3068, 0x1A, 0x3069, 0x00, 0x3080, 0x00, 0x3081, 0x01, 0x30A8, 0x02, 0x357F, 0x0C,
    0x3580, 0x0A, 0x3581, 0x08, 0x3583, 0x72, 0x3846, 0x00, 0x3847, 0x00, 0x384A, 0x00,
    0x384B, 0x00, 0x3E7E, 0x00, 0x3E7F, 0x08, 0x3ED0, 0x80, 0x3ED1, 0x10, 0x302B, 0x00,
    0x302B, 0x01, 0x3084, 0x40, 0x3085, 0x0A, 0x3086, 0x40, 0x3087, 0x0A, 0x302B, 0x00};
constexpr unsigned short kMode12Bit[] = {
    0x302B, 0x01, 0x3004, 0x00, 0x3005, 0x0B, 0x3006, 0x00, 0x3007, 0xA0, 0x3030, 0x77,
    0x3068, 0x44, 0x3069, 0x00, 0x3080, 0x00, 0x3081, 0x01, 0x30A8, 0x02, 0x357F, 0x0A,
    0x3580, 0x09, 0x3581, 0x07, 0x3583, 0x51, 0x3846, 0x00, 0x3847, 0x00, 0x384A, 0x00,
    0x384B, 0x00, 0x3E7E, 0x00, 0x3E7F, 0x08, 0x3ED0, 0x80, 0x3ED1, 0x10, 0x302B, 0x00,
    0x302B, 0x01, 0x3084, 0xFB, 0x3085, 0x0B, 0x3086, 0xFB, 0x3087, 0x0B, 0x302B, 0x00};
constexpr unsigned short kRestart[] = {0x3000, 0x01, 0x3033, 0x10, 0x303C, 0x02, 0x3000, 0x12,
                                       0x310B, 0x00, P,      20,   0x3000, 0x02, 0x35E5, 0x9A,
                                       0x3000, 0x00, P,      15,   0x3033, 0x10};
constexpr unsigned short kSuperLongExposure[] = {
    0x302B, 0x01, 0x302C, 0x19, 0x302D, 0x00, 0x332C, 0xFE, 0x332D, 0xFF, 0x334A, 0xFE,
    0x334B, 0xFF, 0x35B6, 0xFE, 0x35B7, 0xFF, 0x35B8, 0xF9, 0x35B9, 0xFF, 0x36BC, 0xFE,
    0x36BD, 0xFF, 0x302B, 0x00};

template <size_t N>
constexpr size_t Pairs(const unsigned short (&)[N]) {
  static_assert(N % 2 == 0, "tables hold (register, value) pairs");
  return N / 2;
}
// The counts catch a row lost or added by mistake. The two pause rows of kRestart count as pairs
// too, which makes 9 register writes and 2 pauses.
static_assert(Pairs(kStartB) == 13 && Pairs(kMode10Bit) == 30 && Pairs(kMode12Bit) == 30, "");
static_assert(Pairs(kRestart) == 11 && Pairs(kSuperLongExposure) == 14, "");

constexpr unsigned short kRegHold = 0x302B;
constexpr uint32_t kMinLines = 4;
constexpr uint32_t kShsMin = 25;  // also the frame's lines beyond the exposure
constexpr uint32_t kFullHeight = 2822;

const SlaveSensorTraits kTraits{
    "IMX294", "CMOS_10M", 28, 4144, kFullHeight, 48, 0, 52, 0x3000, 0x1B, 0x3111, 1, 0, false,
    874,      1446,       24000000, 21600000,
    {10, 160, 1000, 179000, 4, 22576},
    28,       0x10000000};

}  // namespace

CIMX294::CIMX294(SensorTypeE type, imginf* inf, ExposureTimerOps* timers)
    : CSonySlaveSensor(type, inf, kTraits, timers) {}

int CIMX294::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

int CIMX294::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  // The type is tested before the pointer, so a wrong type gives CAMERA_STATUS_NO_SENSOR even when
  // tag is null.
  if (type != SENSOR_IMX294C) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "IMX294C");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_10M");
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

int CIMX294::SetCropWindow(uint16_t hs, uint16_t vs, uint32_t w, uint32_t h) {
  // Height alone decides this. At 2822 lines the requested vertical start is ignored and both
  // vertical values are 0.
  const bool full = h == kFullHeight;
  const uint32_t v = full ? 0 : vs;
  // Half of the lines cut away: a height of 2000 gives (2822 - 2000) / 2 = 411. The subtraction is
  // unsigned, so h must not exceed 2822.
  const uint32_t p = full ? 0 : (kFullHeight - h) / 2;
  RegPairs window;
  window.Add(kRegHold, 1).Add(0x3035, 1).Add(0x30DD, 1);
  window.Add(0x3036, hs & 0xFF).Add(0x3037, hs >> 8);
  // The end column is exclusive and goes out as two bytes. A start of 0 and a width of 4144
  // (0x1030) give 0x30, then 0x10.
  window.Add(0x3038, (hs + w) & 0xFF).Add(0x3039, ((hs + w) >> 8) & 0xFF);
  window.Add(0x30E0, v & 0xFF).Add(0x30E1, (v >> 8) & 0xFF);
  window.Add(0x30DE, p & 0xFF).Add(0x30DF, (p >> 8) & 0xFF);
  window.Add(kRegHold, 0);
  RegPairs lines;
  // Both line counts follow the height, so they must be rewritten with each new crop: 2822 lines
  // give 2884 and 2868.
  lines.Add(kRegHold, 1).AddLowFirst(0x3130, h + 62, 2).AddLowFirst(0x3132, h + 46, 2);
  lines.Add(kRegHold, 0);
  // All three lists are sent even if an earlier one fails, so the restart still runs after a
  // failed window write. The caller gets the failure afterwards.
  tavo::sensor::FirstFailure first;
  first(SetSensorRegs(window));
  first(SetSensorRegs(lines));
  first(SetSensorRegs(kRestart));
  return first.Status();
}

int CIMX294::Init(InitCameraParam_Tag* param) {
  int st = BeginInit(param);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Code 3 selects the 12-bit mode further down and is used only when the format bits are 32.
  mAdcBits = m_fpgaFormatBits == 32 ? 3 : 0;
  if ((st = StartFpgaInput()) != 0) return st;

  if ((st = SetSensorRegs(kStartA)) != 0) return st;
  Sleep(20);
  if ((st = SetSensorRegs(kStartB)) != 0 ||
      (st = SetSensorRegs(RegPairs().Append(kSettingsHead).Append(kSettingsTail))) != 0)
    return st;
  Sleep(150);
  if ((st = SetSensorRegs(kStartC)) != 0) return st;

  // Steps whose failure does not stop the bring-up still fail it.
  tavo::sensor::FirstFailure late;
  const bool adc12 = mAdcBits == 3;
  // The line length is set whether or not the mode list is accepted, while the frame length and
  // the FPGA start column change only when it is.
  mHMax = adc12 ? 1022 : 874;
  if (late(SetSensorRegs(adc12 ? SensorRegList(kMode12Bit) : SensorRegList(kMode10Bit))) == 0) {
    mVMax = 1446;
    mFpgaHStart = 48;
  }
  // 1000 is unity gain: GainFor gives code 0, digital step 0 and an achieved gain of 1000.
  late(SetGain(1000));
  // Raised to the minimum of 4 lines. With a frame of 1446 lines the shutter value becomes 1442.
  // This has to follow the mode step, which sets mVMax.
  late(SetExposureLines(1));
  late(SetCropWindow(mCropHStart, mCropVStart, mWidth, mHeight));
  // From here on a failure ends Init at once and its status wins over one collected in late.
  if ((st = SetFrameSpeed(param->iFrameSpeed)) != 0) return st;
  Sleep(150);
  if ((st = WriteFrameSync(mVMax)) != 0) return st;
  st = SetFpgaImageParam(mFpgaHStart, mFpgaVStart, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return late.Status();
}

// ------------------------------------------------------------------- exposure

int CIMX294::SetExposureLines(unsigned int lines) {
  TLOG_T("explines:%d\n", SaturateCast<int>(lines));
  // The raised count replaces the request for everything below, including what KeepExposure gets.
  lines = std::max(lines, kMinLines);
  KeepExposure(lines);
  // Summed in 64 bits because a line count near the 32-bit limit would wrap and give a far too
  // short frame.
  const uint64_t frame = std::max<uint64_t>(uint64_t{lines} + kShsMin, mVMax);
  // In both cases the shutter value is the frame length minus the exposure. With mVMax at 1446,
  // 1000 lines keep the frame at 1446 and give 446, while 2000 lines stretch it to 2025 and give
  // 25. The last count that fits is 1421.
  const uint32_t shs = mVMax < uint64_t{lines} + kShsMin ? kShsMin : mVMax - lines;
  int st = WriteFrameSync(frame);
  if (st != CAMERA_STATUS_SUCCESS) return st;

  // A super-long exposure doesn't use shs: its list carries fixed shutter bytes and the timer sets
  // the length.
  const bool superLong = mExposureUs >= kSuperLongUs;
  if (superLong) {
    st = SetSensorRegs(kSuperLongExposure);
  } else {
    RegPairs regs;
    regs.Add(kRegHold, 1).AddLowFirst(0x302C, shs, 2);
    // The super-long list leaves other values in these registers, so the normal path writes them
    // back each time.
    regs.Add(0x332C, 0xFF).Add(0x332D, 0x00).Add(0x334A, 0xFF).Add(0x334B, 0x00);
    regs.Add(0x35B6, 0xFF).Add(0x35B7, 0x00).Add(0x35B8, 0xFA).Add(0x35B9, 0x00);
    regs.Add(0x36BC, 0xFF).Add(0x36BD, 0x00).Add(kRegHold, 0);
    st = SetSensorRegs(regs);
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The mode is left only after the normal values have been written, and in the same way the timer
  // starts only after the super-long list has gone through.
  if (!superLong) return ExitSuperLongExposureMode();
  StartExposureTimer(kGateClosedMs);
  return CAMERA_STATUS_SUCCESS;
}

void CIMX294::RestartCycleForTrigger() {
  RestartExposureTimer(kGateClosedMs);
}

// ----------------------------------------------------------------------- gain

CIMX294::GainSetting CIMX294::GainFor(uint32_t gain, uint32_t maxGain) {
  // The upper limit is raised to at least 1000, so the range can't turn upside down when maxGain
  // is smaller, for example 0.
  const double g = tavo::Clamp(gain, 1000u, std::max(maxGain, 1000u)) / 1000.0;
  // Above 16x the digital gain doubles per step and the analog code makes up
  // the rest.
  uint32_t d = 0;
  while (d < 3 && g > 16.0 * (1u << d)) ++d;
  // A request of 20000 with enough headroom gives g = 20 and d = 1, so steps is 2. The code is (1
  // - 2 / 20) * 2048, about 1843, and the achieved gain is 4096000 / 205, about 19980.
  const double steps = 1u << d;
  // The cap at 2047 keeps 2048 - c at 1 or more, so the division on the next line can't be by
  // zero.
  const uint32_t c = std::min<uint32_t>(SaturateCast<uint32_t>((1.0 - steps / g) * 2048), 2047);
  const uint32_t achieved = SaturateCast<uint32_t>(2048000.0 * steps / (2048 - c));
  return {c, d, achieved};
}

int CIMX294::SetGain(unsigned int gain) {
  const GainSetting s = GainFor(gain, mSensorCfg.sExpose.uAnalogGainMax);
  RegPairs regs;
  // The 11-bit code is split into a low byte and three high bits: 1843 (0x733) goes out as 0x33
  // and 0x07.
  regs.Add(kRegHold, 1).Add(0x3092, 1).Add(0x300A, s.code & 0xFF).Add(0x300B, (s.code >> 8) & 0x7);
  regs.Add(0x3012, s.digital).Add(kRegHold, 0);
  const int st = SetSensorRegs(regs);
  // The achieved gain is stored rather than the request, and a failed write leaves the previous
  // value in place.
  if (st == CAMERA_STATUS_SUCCESS) mAnalogGain = s.achieved;
  return st;
}
