/*
 * Brings up the IMX533 behind the FPGA's frame sync and sets its window, exposure and gain. Init
 * writes the start lists in a fixed order with waits between them and ends in normal exposure.
 * SetExposureLines then moves between three modes kept in mExposureMode: shutter inside the normal
 * frame, stretched frame, and timer-driven gate. The mode left behind decides what must be
 * restored on the next change, so it is updated only once the register writes have succeeded.
 */
#include "sensors/IMX533.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;

// ---- register tables: (register, value) pairs -------------------------------------

constexpr unsigned short kStartA[] = {
    0x019E, 0x01, 0x0133, 0x8D, 0x0368, 0xE1, 0x0000, 0x04, 0x0028, 0x04, 0x0029, 0x00,
    0x00C6, 0x08, 0x01C0, 0x0A, 0x01C5, 0x12, 0x01C6, 0x12, 0x01C9, 0xDF, 0x04AA, 0x03,
    0x04AB, 0x28, 0x04CF, 0x02, 0x067A, 0x33, 0x00AE, 0x01, 0x0001, 0x40, 0x0002, 0x10,
    0x0005, 0x01, 0x0187, 0x02, 0x00A5, 0x01, 0x0046, 0x07, 0x00AE, 0x01};
constexpr unsigned short kStartB[] = {
    0x0040, 0x0A, 0x0041, 0x00, 0x0042, 0x0A, 0x0043, 0x00, 0x0053, 0x04, 0x005B, 0x00,
    0x0111, 0x02, 0x0113, 0x00, 0x004E, 0x00, 0x00A4, 0x00, 0x00D4, 0x00, 0x0501, 0x08,
    0x0502, 0x05, 0x0503, 0x00, 0x00A5, 0x00, 0x00A6, 0x00, 0x00A7, 0x00, 0x0187, 0x00,
    0x018C, 0x00, 0x018D, 0x00, 0x0120, 0x00, 0x0121, 0x01, 0x0122, 0x00, 0x0123, 0x00,
    0x00AE, 0x01};
// The settings list holds CIMX533::kSettingsPairs rows on the sensor; only
// its first and last rows are known, and only those are written.
constexpr unsigned short kSettingsHead[] = {0x0001, 0x40, 0x0025, 0x0A, 0x0052, 0x9B,
                                            0x0058, 0x8A, 0x0059, 0x04};
constexpr unsigned short kSettingsTail[] = {0x068A, 0x20, 0x0A2F, 0x73, 0x0A36, 0x73,
                                            0x00AE, 0x01};
// Registers 0x0030, 0x0031 and 0x003E start at 0, which is a gain of 1.0x in GainFor's terms.
constexpr unsigned short kStartC[] = {0x0016, 0xF1, 0x0017, 0x05, 0x0030, 0x00, 0x0031, 0x00,
                                      0x003E, 0x00, 0x002D, 0x01, 0x004D, 0x08, 0x01C3, 0x12,
                                      0x01C4, 0x12, 0x01C5, 0x12, 0x01C6, 0x12};
// 0x05F1 is 1521, half of SHR 3042. With the frame of 3049 lines this starts the sensor at 7 lines
// of exposure, and frame code 0 leaves the frame unstretched.
constexpr unsigned short kStartD[] = {0x0012, 0x00, 0x0013, 0x00, 0x0014, 0x00,
                                      0x0015, 0x00, 0x0016, 0xF1, 0x0017, 0x05};
constexpr unsigned short kStartE[] = {0x0000, 0x01, 0x019E, 0x01, 0x0000, 0x00};

// Counts the rows of a table at compile time; a table with an odd number of entries does not
// compile.
template <size_t N>
constexpr size_t Pairs(const unsigned short (&)[N]) {
  static_assert(N % 2 == 0, "tables hold (register, value) pairs");
  return N / 2;
}
static_assert(Pairs(kStartA) == 23 && Pairs(kStartB) == 25 && Pairs(kStartC) == 11, "");
static_assert(Pairs(kStartD) == 6 && Pairs(kStartE) == 3, "");

constexpr unsigned short kRegStandby = 0x0000;
constexpr unsigned short kRegShr = 0x0016;        // SHR / 2, 15 bits, low first
constexpr unsigned short kRegFrameCode = 0x0012;  // 0x0013 follows
constexpr unsigned short kRegDigitalGain = 0x003E;
constexpr unsigned short kRegGainLow = 0x0030;
constexpr unsigned short kRegGainHigh = 0x0031;

constexpr uint32_t kMinLines = 4;
constexpr uint32_t kFrameMargin = 4;  // lines of a frame beyond the exposure
// The limit applies to the length before any division, so 65531 lines (plus 4 = 0xFFFF) is the
// longest exposure made by stretching the frame.
constexpr uint64_t kMaxLongFrame = 0xFFFF;

// 1188 and 3049 appear again in Init as HMAX and VMAX; keep both places equal.
const SlaveSensorTraits kTraits{
    "IMX533", "CMOS_9M", 25, 3008, 3008, 0, 15, 129, kRegStandby, 0x01, 0x019E, 4, 1, true,
    1188,     3049,      72000000, 72000000,
    {10, 160, 1000, 1000, 4, 24064},
    25,       0x2000000};

}  // namespace

CIMX533::CIMX533(SensorTypeE type, imginf* inf, ExposureTimerOps* timers)
    : CSonySlaveSensor(type, inf, kTraits, timers) {
  mAdcBits = 3;
}

int CIMX533::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

// The type is tested before the pointer, so another type gives NO_SENSOR even with a null tag. The
// tag is not touched on failure.
int CIMX533::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_IMX533C) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "IMX533C");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_9M");
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

int CIMX533::WriteWindow() {
  RegPairs regs;
  regs.Add(0x0005, 0x01).Add(0x00A5, 0x01);
  // The horizontal start is sent in units of 16 columns, so its low four bits drop out: 160 is
  // written as 10, and 170 as well.
  regs.Add(0x00A6, (mCropHStart >> 4) & 0xFF).Add(0x00A7, (mCropHStart >> 12) & 0x1);
  regs.Add(0x0006, mCropVStart & 0xFF).Add(0x0007, (mCropVStart >> 8) & 0x3F);
  regs.Add(0x0187, 0x02);
  regs.Add(0x018C, mWidth & 0xFF).Add(0x018D, (mWidth >> 8) & 0x7F);
  // The sensor is given two lines more than the requested height: 3008 becomes 3010 = 0xBC2,
  // written as 0xC2 and 0x0B.
  regs.Add(0x0008, (mHeight + 2) & 0xFF).Add(0x0009, ((mHeight + 2) >> 8) & 0x3F);
  return SetSensorRegs(regs);
}

int CIMX533::Init(InitCameraParam_Tag* param) {
  int st = BeginInit(param);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mExposureMode = 0;
  mAdcBits = 3;
  if ((st = StartFpgaInput()) != 0) return st;

  // This list writes 0x00AE twice, so its rows are a sequence, not a set; do not sort or merge
  // them.
  if ((st = SetSensorRegs(kStartA)) != 0) return st;
  Sleep(140);
  if ((st = SetSensorRegs(kStartB)) != 0) return st;
  Sleep(20);
  if ((st = SetSensorRegs(RegPairs().Append(kSettingsHead).Append(kSettingsTail))) != 0)
    return st;
  Sleep(10);
  // Standby is set here and released by the last row of kStartE, so the window and kStartD are
  // written in between, with the sensor in standby.
  if ((st = SetSensorRegs(kStartC)) != 0 || (st = SetSensorReg(kRegStandby, 0x01)) != 0)
    return st;
  Sleep(5);
  // A failed window does not stop the bring-up but still fails it.
  tavo::sensor::FirstFailure late;
  late(WriteWindow());
  // The frame length has to be in place before WriteFrameSync below sends it to the FPGA.
  mVMax = 3049;
  mHMax = 1188;
  if ((st = SetSensorRegs(kStartD)) != 0 || (st = SetSensorRegs(kStartE)) != 0 ||
      (st = SetFrameSpeed(param->iFrameSpeed)) != 0 || (st = WriteFrameSync(mVMax)) != 0)
    return st;
  st = SetFpgaImageParam(1, 18, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // A later failure has already been returned in place of the window's, which is reported when all
  // else succeeded.
  return late.Status();
}

int CIMX533::SetImageResolutionOffset(int h, int v) {
  const int st = CSonySlaveSensor::SetImageResolutionOffset(h, v);
  // If the base class refuses the offset, the sensor keeps its old window.
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return WriteWindow();
}

// ------------------------------------------------------------------- exposure

int CIMX533::WriteLongExposure(unsigned short frameCode) {
  RegPairs regs;
  // SHR is fixed at 4 lines (field value 2), the same as kFrameMargin, so the frame length alone
  // sets the exposure: lines + 4 - 4.
  regs.Add(kRegShr, 0x02).Add(kRegShr + 1, 0x00).Add(kRegFrameCode, frameCode);
  regs.Add(kRegFrameCode + 1, 0x00);
  return SetSensorRegs(regs);
}

int CIMX533::SetExposureLines(unsigned int lines) {
  TLOG_T("explines:%d\n", SaturateCast<int>(lines));
  lines = std::max(lines, kMinLines);
  KeepExposure(lines);
  const uint32_t previous = mExposureMode;
  int st = CAMERA_STATUS_SUCCESS;

  // The sum is formed in 64 bits because a request near the 32-bit limit would wrap and pass as
  // short. With VMAX 3049, 1000 lines give SHR 2049, sent halved as 1024: 0x00, then 0x04.
  if (uint64_t{lines} + kFrameMargin <= mVMax) {
    const uint32_t shr = mVMax - lines;
    RegPairs regs;
    regs.Add(kRegShr, (shr >> 1) & 0xFF).Add(kRegShr + 1, (shr >> 9) & 0x7F);
    regs.Add(kRegFrameCode, 0x00).Add(kRegFrameCode + 1, 0x00);
    if ((st = SetSensorRegs(regs)) != 0) return st;
    // Both other modes may have left a different frame sync or frame code behind; coming from
    // normal mode the sync is already right.
    if (previous != 0 && (st = WriteFrameSync(mVMax)) != 0) return st;
    mExposureMode = 0;
    // The mode is changed before the exit call, so InSuperLongExposure already answers false while
    // it runs.
    if (previous == 2) return ExitSuperLongExposureMode();
    return CAMERA_STATUS_SUCCESS;
  }

  // The frame is stretched in steps of 1, 2 or 4 lines; beyond 16 bits the
  // gate is timed instead.
  uint64_t frame = uint64_t{lines} + kFrameMargin;
  unsigned short code = 0;
  // 20000 lines make a frame of 20004, sent as 10002 with code 2; 40000 lines make 40004, sent as
  // 10001 with code 3.
  if (frame >= 0x8000) {
    frame /= 4;
    code = 3;
  } else if (frame >= 0x4000) {
    frame /= 2;
    code = 2;
  }
  if (uint64_t{lines} + kFrameMargin > kMaxLongFrame) {
    // On entry the normal frame sync and code 0 are put back. When the mode is already super-long
    // the registers stay, and just the timer starts again with the new exposure kept above.
    if (previous != 2) {
      if ((st = WriteFrameSync(mVMax)) != 0 || (st = WriteLongExposure(0)) != 0) return st;
    }
    StartExposureTimer(kGateClosedMs);
    mExposureMode = 2;
    return CAMERA_STATUS_SUCCESS;
  }
  if ((st = WriteFrameSync(frame)) != 0 || (st = WriteLongExposure(code)) != 0) return st;
  mExposureMode = 1;
  if (previous == 2) return ExitSuperLongExposureMode();
  return CAMERA_STATUS_SUCCESS;
}

void CIMX533::RestartCycleForTrigger() {
  // The timer takes milliseconds: 1500000 us starts it with 1500. In the other modes there is no
  // gate to restart.
  if (mExposureMode == 2) StartExposureTimer(SaturateCast<int32_t>(mExposureUs / 1000.0));
}

// ----------------------------------------------------------------------- gain

CIMX533::GainSetting CIMX533::GainFor(uint32_t gain, uint32_t maxGain) {
  // Raising the upper limit to at least 1000 keeps the clamp's bounds in order and g at 1.0 or
  // more, so the division below is defined.
  const double g = tavo::Clamp(gain, 1000u, std::max(maxGain, 1000u)) / 1000.0;
  if (g >= 128.0) return {48, 0xEFF, 127968};
  uint32_t step = 0;
  while (step < 3 && g > 16.0 * (1u << step)) ++step;
  // The loop took the smallest digital step whose 16x analog range reaches g. A request of 32000
  // gives step 1, so steps = 2, code 3839 and an achieved gain of 31992; the cap of 4094 keeps the
  // divisor above 0.
  const double steps = 1u << step;
  const uint32_t c = std::min<uint32_t>(SaturateCast<uint32_t>((1.0 - steps / g) * 4095), 4094);
  const uint32_t achieved = SaturateCast<uint32_t>(4095000.0 * steps / (4095 - c));
  return {16 * step, c, achieved};
}

int CIMX533::SetGain(unsigned int gain) {
  const GainSetting s = GainFor(gain, mSensorCfg.sExpose.uAnalogGainMax);
  int st = SetSensorReg(kRegDigitalGain, static_cast<unsigned short>(s.digital));
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorReg(kRegGainHigh, static_cast<unsigned short>((s.code >> 8) & 0xF));
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorReg(kRegGainLow, static_cast<unsigned short>(s.code & 0xFF));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Keeps the gain the code really gives, not the request, and does so after all three writes have
  // succeeded.
  mAnalogGain = s.achieved;
  return CAMERA_STATUS_SUCCESS;
}
