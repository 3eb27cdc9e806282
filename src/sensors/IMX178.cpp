/*
 * Drives this sensor on boards 104, 201 and 203. Init resets the chip, sets the PLL from the
 * board's timing row, and sends register lists in an order where later ones override earlier ones.
 * SetFrameSpeed then chooses the frame length and derives the line time, which the exposure calls
 * depend on. Register values wider than a byte are split across consecutive addresses, low byte
 * first. Shutter, gain and window arithmetic is left to shared helpers, while members hold the
 * current state that the getters report.
 */
#include "sensors/IMX178.h"

#include <cstring>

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

// The settings list holds CIMX178::kSettingsPairs rows on the sensor; only
// its first and last rows are known, and only those are written.
constexpr unsigned short kSettingsHead[] = {0x3000, 0x07, 0x3003, 0x40, 0x3004, 0x01,
                                            0x3008, 0x01, P,      50,   0x300D, 0x00,
                                            0x300F, 0x00, 0x3010, 0x00, 0x310C, 0x01};
constexpr unsigned short kSettingsTail[] = {0x336E, 0x11, 0x33B4, 0xFE, 0x33B5, 0x06,
                                            0x33B9, 0x00};
constexpr unsigned short kStart[] = {0x3015, 0x00, 0x3016, 0x00};
// Differs from the full mode list only in 0x300E and 0x3066.
constexpr unsigned short kMode1080[] = {0x305B, 0x00, 0x305C, 0x00, 0x300E, 0x01,
                                        0x300F, 0x00, 0x3010, 0x00, 0x3066, 0x03};
constexpr unsigned short kModeFull[] = {0x305B, 0x00, 0x305C, 0x00, 0x300E, 0x00,
                                        0x300F, 0x00, 0x3010, 0x00, 0x3066, 0x06};
// Must follow the settings list, because it overwrites 0x3003 and 0x300D from there. The 12-bit
// list differs only in 0x300D and 0x3059.
constexpr unsigned short kAdc10Bit[] = {0x300D, 0x00, 0x3059, 0x10, 0x3003, 0x00,
                                        0x3004, 0x01, 0x3101, 0x30};
constexpr unsigned short kAdc12Bit[] = {0x300D, 0x05, 0x3059, 0x11, 0x3003, 0x00,
                                        0x3004, 0x01, 0x3101, 0x30};
// Sets the gain code to 0 and the shutter register to 0x000DF6 = 3574. The list bypasses SetGain
// and SetExposureLines, so the members behind GetGain and GetExposure do not follow it.
constexpr unsigned short kFinal[] = {0x301F, 0x00, 0x3020, 0x00, 0x3041, 0x00,
                                     0x3042, 0x00, 0x3043, 0x00, 0x3044, 0x00,
                                     0x3034, 0xF6, 0x3035, 0x0D, 0x3036, 0x00};

// ---- sensor registers and limits ------------------------------------------------

constexpr unsigned short kRegStandby = 0x3000;
constexpr unsigned short kRegMaster = 0x3008;
constexpr unsigned short kRegBlackLevel = 0x300A;
constexpr unsigned short kRegGain = 0x301F;
constexpr unsigned short kRegGainHigh = 0x3020;
constexpr unsigned short kRegVMax = 0x302C;  // 3 bytes, low first
constexpr unsigned short kRegShs1 = 0x3034;  // 3 bytes, low first

constexpr uint32_t kMinExposureLines = 2;
constexpr tavo::sensor::SonyShutter kShutter{131064, 8, 0, 8, 131064, 131063};

// The other two words keep this 0x40 and add one bit each: 0x80 while data flows, 0x100 when
// stopped.
constexpr unsigned short kFpgaWordBase = 0x40;
constexpr unsigned short kFpgaWordFlowing = 0xC0;
constexpr unsigned short kFpgaWordStopped = 0x140;

constexpr int kSensorWidth = 3072;
constexpr int kSensorHeight = 2048;
constexpr int kMinWindow = 32;

constexpr unsigned int kMediaBayerGRBG8 = 0x01080008;
constexpr unsigned int kMediaBayerGRBG12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

// ---- boards -----------------------------------------------------------------------

struct BoardTiming {
  unsigned char pll10[8];  // converter at 10 bits
  unsigned char pll12[8];
  uint32_t clock10, clock12;
  // Frame rate is the clock divided by hmax * vmax. On board 104 at 10 bits, 54000000 / (604 *
  // 2980) gives about 30 frames per second at speed 2, with 15 and 7.5 at the lower speeds. The
  // 12-bit clock is half that, and so are the rates.
  uint32_t hmax;
  uint32_t vmax[3];  // by frame speed
};

constexpr BoardTiming kBoard104{{27, 1, 1, 1, 10, 13, 13, 6}, {27, 1, 1, 1, 10, 26, 13, 6},
                                54000000, 27000000, 604, {11920, 5960, 2980}};
constexpr BoardTiming kBoardGige{{18, 1, 2, 2, 12, 12, 4, 27}, {18, 1, 1, 1, 12, 12, 4, 27},
                                 54000000, 54000000, 1224, {9619, 4809, 2405}};

// Returns null for other boards. Init relies on Reset accepting exactly the same boards, so a new
// board has to be added in both places.
const BoardTiming* TimingOf(int board) {
  if (board == 104) return &kBoard104;
  if (board == 201 || board == 203) return &kBoardGige;
  return nullptr;
}

int PllSetting(imginf& dev, const unsigned char (&b)[8]) {
  return dev.PLL_Setting(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

}  // namespace

// ------------------------------------------------------------------- identity

CIMX178::CIMX178(SensorTypeE type, imginf* inf) : SensorInf(type, inf) {
  SetOutPixelFormat(kMediaBayerGRBG8);
  mSensorType.uSensorType = static_cast<uint32_t>(type);
  // The object's own name carries no colour letter, unlike the names from the static
  // GetSensorType.
  tavo::CopyText(mSensorType.acName, sizeof mSensorType.acName, "IMX178");
  tavo::CopyText(mSensorType.acSizeClass, sizeof mSensorType.acSizeClass, "CMOS_6M");
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 60;
  e.uAeTargetMax = 160;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 30000;
  e.uExpLinesMin = 1;
  e.uExpLinesMax = 16384;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = kSensorHeight;
  r.iHeightMin = kMinWindow;
  r.iWidthMax = kSensorWidth;
  r.iWidthMin = kMinWindow;
  r.uModeMask0 = 3;
}

int CIMX178::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

// The type is tested before the pointer, so a foreign type returns NO_SENSOR even when tag is
// null.
int CIMX178::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_IMX178C && type != SENSOR_IMX178M) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName,
                 type == SENSOR_IMX178C ? "IMX178C" : "IMX178M");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_6M");
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetCapability(SensorCapability& cap) {
  const bool mono = IsMono();
  cap.bMonoSensor = mono ? 1 : 0;
  // Colour sensors start with raised red and blue gains to balance against green; mono needs no
  // balance, so its three values are equal.
  cap.uDefGainR = mono ? 128 : 220;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 239;
  cap.uDefaultResolution = 20;
  // Bits 4, 6, 11 and 20 are set, one per preset; the default preset 20 has to stay among them.
  cap.uResolutionMask = 0x100850;
  const unsigned int first = mono ? kMediaMono8 : kMediaBayerGRBG8;
  if (SupportedBoard())
    cap.vecMediaTypes = {first, mono ? kMediaMono12 : kMediaBayerGRBG12};
  else
    cap.vecMediaTypes = {first};
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- reset, init

int CIMX178::Reset() {
  const int board = Fpga_GetType();
  int st = CAMERA_STATUS_SUCCESS;
  // Board 104 resets through a GPIO pin, the other two through the FPGA. Any other board returns
  // before anything is sent.
  if (board == 104)
    st = tavo::sensor::PulseGpioReset(*m_pInf, 28);
  else if (board == 201 || board == 203)
    st = tavo::sensor::PulseFpgaReset(*m_pInf);
  else
    return CAMERA_STATUS_NOT_SUPPORTED;
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // These waits let the sensor leave reset before I2C is configured and before registers are
  // written.
  Sleep(10);
  st = SetSensorI2CCfg(52, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

void CIMX178::TakeWindow() {
  // Copies the kept request into the members used by WriteWindow, Init and the getters. It has to
  // run after SetImageResolution, and it writes no registers.
  const auto w = tavo::sensor::TakeProgrammedWindow(mResolution);
  mWidth = w.width;
  mHeight = w.height;
  mFovWidth = w.fovWidth;
  mFovHeight = w.fovHeight;
  mHOffset = static_cast<uint16_t>(w.hOffset);
  mVOffset = static_cast<uint16_t>(w.vOffset);
  mReadMode = static_cast<uint16_t>(w.readMode);
}

int CIMX178::WriteWindow() {
  // The sensor is given the field of view plus 4 in each direction rather than the output size. A
  // width of 3072 becomes 3076 = 0xC04, sent as 0x04 and then 0x0C.
  RegPairs regs;
  regs.AddLowFirst(0x319C, mHOffset, 2, 0x0F).AddLowFirst(0x319E, mFovWidth + 4, 2, 0x0F);
  regs.AddLowFirst(0x31A0, mVOffset, 2, 0x0F).AddLowFirst(0x31A2, mFovHeight + 4, 2, 0x0F);
  regs.Add(0x31A4, 0x01).Add(0x31A5, 0x01);
  return SetSensorRegs(regs);
}

int CIMX178::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  const BoardTiming* board = TimingOf(Fpga_GetType());
  // On an unsupported board, the window check is skipped and Reset below returns NOT_SUPPORTED, so
  // board is not null once the PLL is set.
  if (board) {
    const int st =
        tavo::sensor::CheckWindow(param->sResolution, kSensorWidth, kSensorHeight, kMinWindow);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetOutPixelFormat(param->uMediaType);
  // Used both as a flag and as bit 0 of the FPGA input words, so it must be exactly 0 or 1.
  mAdc10Bit = m_fpgaFormatBits != 32 ? 1 : 0;

  st = PllSetting(*m_pInf, mAdc10Bit ? board->pll10 : board->pll12);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // SetFrameSpeed computes its times from this clock, so it has to be set before that call.
  mSensorClock = mAdc10Bit ? board->clock10 : board->clock12;
  Sleep(20);
  if ((st = SetFpgaInputCfg(mAdc10Bit | m_fpgaFormatBits | kFpgaWordBase)) != 0 ||
      (st = SetTriggerCfg(0, 0, 1, 0)) != 0)
    return st;

  SetImageResolution(&param->sResolution);
  TakeWindow();
  // The general settings go first because the mode and converter lists below replace some of their
  // values.
  if ((st = SetSensorRegs(RegPairs().Append(kSettingsHead).Append(kSettingsTail))) != 0 ||
      (st = SetSensorRegs(kStart)) != 0)
    return st;
  // Steps whose failure does not stop the bring-up still fail it.
  tavo::sensor::FirstFailure late;
  late(WriteWindow());
  // Only an exact 1920 x 1080 window uses the special mode; other sizes use the full mode with the
  // window registers.
  const bool fullHd = mWidth == 1920 && mHeight == 1080;
  if ((st = SetSensorRegs(fullHd ? SensorRegList(kMode1080) : SensorRegList(kModeFull))) != 0 ||
      (st = SetSensorRegs(mAdc10Bit ? SensorRegList(kAdc10Bit) : SensorRegList(kAdc12Bit))) != 0)
    return st;
  // A speed outside 0 to 2 lets the bring-up finish but makes Init return PARAMETER_INVALID.
  late(SetFrameSpeed(param->iFrameSpeed));
  Sleep(10);
  st = SetFpgaImageParam(1, 17, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight),
                         static_cast<unsigned short>(mFovWidth),
                         static_cast<unsigned short>(mFovHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetSensorRegs(kFinal)) != 0) return st;
  return late.Status();
}

int CIMX178::Uninit() { return CAMERA_STATUS_SUCCESS; }

int CIMX178::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

int CIMX178::SetFrameSpeed(int speed) {
  const BoardTiming* board = TimingOf(Fpga_GetType());
  if (!board) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  // These members change before the register write, whereas the times below change only if it
  // succeeds.
  mHMax = board->hmax;
  mVMax = board->vmax[speed];
  mFrameSpeed = static_cast<uint32_t>(speed);
  // The normal frame length is written again here, which ends any stretched frame left by a long
  // exposure.
  mLongExposure = 0;
  RegPairs regs;
  // The table values fit in 16 bits, so the third byte is 0. For 2980 = 0x0BA4 the bytes are 0xA4,
  // 0x0B, 0x00.
  regs.Add(kRegVMax, mVMax & 0xFF).Add(kRegVMax + 1, (mVMax >> 8) & 0xFF).Add(kRegVMax + 2, 0);
  regs.Add(0x302F, mHMax & 0xFF).Add(0x3030, (mHMax >> 8) & 0xFF);
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The shutter register is not rewritten for the new frame length, so the exposure has to be set
  // again after a speed change.
  const auto t = tavo::sensor::ComputeLineTiming(mSensorClock, mHMax, mVMax);
  mClockPeriodNs = t.clockPeriodNs;
  mLineTimeNs = t.lineTimeNs;
  mFrameTimeNs = t.frameTimeNs;
  mLineTimeUs = t.lineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetFrameSpeed(int* speed) {
  if (!speed) return CAMERA_STATUS_PARAMETER_INVALID;
  *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetExpParam(unsigned int* lineTimeNs) {
  // A null pointer is ignored here, while GetFrameSpeed and GetFrameTime reject one.
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CIMX178::GetFrameTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

// This and SetResolution accept the call without effect and leave the arguments untouched.
int CIMX178::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CIMX178::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

// ------------------------------------------------------------------- exposure

int CIMX178::SetExposureLines(unsigned int lines) {
  TLOG_T("explines:%d\n", SaturateCast<int>(lines));
  // The shutter position depends on the frame length as well as the line count, so SetFrameSpeed
  // must have set mVMax first. The result also says whether the frame has to be stretched to hold
  // the exposure.
  const auto s = tavo::sensor::ComputeSonyShutter(kShutter, lines, mVMax);
  // Stored before the write, from the lines the helper settled on rather than from the request.
  mExposureLines = s.lines;
  mExposureUs = s.lines * mLineTimeNs / 1000.0;
  if (!s.stretched) {
    TLOG_T("VMax:%d,shs1:%x\n", static_cast<int>(mVMax), s.shs);
    TLOG_T("val:%x,%x,%x\n", (s.shs >> 16) & 0x1, (s.shs >> 8) & 0xFF, s.shs & 0xFF);
  }
  return tavo::sensor::WriteSonyShutter(*m_pInf, kRegVMax, kRegShs1, s, mVMax, mLongExposure);
}

int CIMX178::SetExposure(double us) {
  // Needs the line time from SetFrameSpeed; the minimum passed for conversion is two lines.
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, mLineTimeNs, kMinExposureLines));
}

int CIMX178::GetExposure(double* us) {
  if (us) *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetExposureLineTime(double* us) {
  if (us) *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CIMX178::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::SetGain(unsigned int gain) {
  const _tExpose& e = mSensorCfg.sExpose;
  // Clamping to at least 1000, which is a gain of one, keeps the decibel value from going
  // negative.
  gain = tavo::Clamp(gain, e.uAnalogGainMin, e.uAnalogGainMax);
  // 0.1 dB steps; bit 8 of the code goes to its own register.
  const uint32_t code = tavo::sensor::DbToStepCode(tavo::sensor::GainToDb(gain), 1.0, 0x1FF);
  // A gain of 30000 is about 29.5 dB, so the code is 295 = 0x127: 0x27 goes to the low register
  // and 1 to the high one. A gain of 10000 is 20 dB, code 200, and the high register gets 0.
  int st = SetSensorReg(kRegGain, static_cast<unsigned short>(code & 0xFF));
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorReg(kRegGainHigh, (code & 0x100) ? 1 : 0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Updated only when both writes succeed. GetGain then returns the clamped request, not the value
  // rounded to a 0.1 dB step.
  mGainCode = code;
  mAnalogGain = gain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetGain(unsigned int* gain) {
  if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
  *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::SetBlackLevel(int level) {
  // Only the low eight bits are kept, so 256 becomes 0. On a mono sensor the value is stored and
  // no register is written.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  if (IsMono()) return CAMERA_STATUS_SUCCESS;
  return SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(mBlackLevel));
}

int CIMX178::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CIMX178::Enable() {
  int st = CAMERA_STATUS_SUCCESS;
  // The FPGA is switched to receiving before the sensor leaves standby, so it is ready when the
  // first data arrives.
  if (SupportedBoard() &&
      (st = SetFpgaInputCfg(mAdc10Bit | m_fpgaFormatBits | kFpgaWordFlowing)) != 0)
    return st;
  if ((st = SetSensorReg(kRegStandby, 0)) != 0) return st;
  return SetSensorReg(kRegMaster, 0);
}

int CIMX178::Disable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // Runs in the same order as Enable, FPGA first and then the sensor. The PLL goes last, so the
  // sensor still has its clock while it takes the standby writes; a failed step returns early and
  // leaves the clock on.
  int st = SetFpgaInputCfg(mAdc10Bit | m_fpgaFormatBits | kFpgaWordStopped);
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorReg(kRegStandby, 7);
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorReg(kRegMaster, 1);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  PLL_enable(0);  // the clock may already be off
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::SetSnapshotMode(int mode) {
  // On other boards this reports success without doing anything, as SnapshotTrigger does.
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return tavo::sensor::SetSnapshotModeWithPulse(*m_pInf, mode, 10, 50000);
}

int CIMX178::SnapshotTrigger() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}

// --------------------------------------------------------------------- images

int CIMX178::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  tavo::sensor::FillImageInfo(*info, mWidth, mHeight, m_outPixelFormat, mExposureUs, mLineTimeUs,
                              mAnalogGain);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::SetImageResolution(_tSdkImageResolution* res) {
  // Keeps the request only; it reaches the sensor when Init calls TakeWindow and WriteWindow.
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX178::GetImageResolution(_tSdkImageResolution* res) {
  // Reports the window taken by the last Init, not a newer request that is still waiting.
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}
