/*
 * Drives the sensor over register lists, with separate paths for boards 8, 100 and 201. Init
 * resets, sets clock and ADC depth, writes the mode and window, and then lets SetFrameSpeed,
 * SetGain and SetExposureLines fill in the rest; Enable starts the stream. mSensorClock, mHMax and
 * mVMax are the source of the timing, and RetakeTiming has to follow a change to them, since
 * exposures are turned into lines with its results. On board 8 long exposures also lengthen the
 * line and slow the clock, so SetExposure_long changes state that the other methods share.
 */
#include "sensors/IMX225.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;

// Stands in the register place of a pair: in kCommon it makes a 10 ms pause after 0x3000 and
// 0x3001, before the other registers.
constexpr unsigned short P = kSensorRegPause;

// ---- register tables: (register, value) pairs, pauses as (0xFFFF, ms) -------

constexpr unsigned short kCommon[] = {
    0x3000, 0x01, 0x3001, 0x00, P,      10,   0x300F, 0x00, 0x3012, 0x2C, 0x3013, 0x01,
    0x3016, 0x09, 0x301D, 0xC2, 0x3054, 0x67, 0x3070, 0x02, 0x3071, 0x01, 0x309E, 0x22,
    0x30A5, 0xFB, 0x30A6, 0x02, 0x30B3, 0xFF, 0x30B4, 0x01, 0x30B5, 0x42, 0x30B8, 0x10,
    0x30C2, 0x01, 0x310F, 0x0F, 0x3110, 0x0E, 0x3111, 0xE7, 0x3112, 0x9C, 0x3113, 0x83,
    0x3114, 0x10, 0x3115, 0x42, 0x3128, 0x1E, 0x31ED, 0x38, 0x320C, 0xCF, 0x324C, 0x40,
    0x324D, 0x03, 0x3261, 0xE0, 0x3262, 0x02, 0x326E, 0x2F, 0x326F, 0x30, 0x3270, 0x03,
    0x3298, 0x00, 0x329A, 0x12, 0x329B, 0xF1, 0x329C, 0x0C};
constexpr unsigned short kClock8Bit[] = {0x305C, 0x20, 0x305D, 0x10, 0x305E, 0x20, 0x305F, 0x10};
// Halves the 0x20 of the 8-bit list to 0x10, and the code that writes this list halves
// mSensorClock to match.
constexpr unsigned short kClock12Bit[] = {0x305C, 0x10, 0x305D, 0x10, 0x305E, 0x10, 0x305F, 0x10};
// Goes with kSlowClock; SwitchClock writes it for exposures above 20 s on board 8.
constexpr unsigned short kClock1MHz[] = {0x305C, 0x08, 0x305D, 0x10, 0x305E, 0x08, 0x305F, 0x10};
constexpr unsigned short kAdc12Bit[] = {0x3044, 0xE1, 0x3005, 0x01};
constexpr unsigned short kAdc10Bit[] = {0x3044, 0xE0, 0x3005, 0x00};
constexpr unsigned short kMode720[] = {0x3006, 0x00, 0x3007, 0x10};
// Writes 0x3005 too, which the ADC list has set just before, so in this mode the value here is the
// one that stands.
constexpr unsigned short kMode480[] = {0x3005, 0x00, 0x3006, 0x22, 0x3007, 0x00};
constexpr unsigned short kModeWindow[] = {0x3006, 0x00, 0x3007, 0x40};
constexpr unsigned short kBlackLevel[] = {0x300A, 0x00, 0x300B, 0x00};
constexpr unsigned short kFinal[] = {0x30E8, 0x00, 0x30E9, 0x00, 0x3058, 0xF6,
                                     0x3059, 0x0D, 0x305A, 0x00};

// Counts pairs at compile time; a table with an odd number of entries, which would shift registers
// against values, does not build.
template <size_t N>
constexpr size_t Pairs(const unsigned short (&)[N]) {
  static_assert(N % 2 == 0, "tables hold (register, value) pairs");
  return N / 2;
}
// The 40 includes the pause, which takes up a pair like a register does.
static_assert(Pairs(kCommon) == 40 && Pairs(kFinal) == 5 && Pairs(kMode480) == 3, "");

// ---- sensor registers and limits ------------------------------------------------

constexpr unsigned short kRegStandby = 0x3000;
// Written 0 as the last step of starting and 1 when the sensor is stopped.
constexpr unsigned short kRegMaster = 0x3002;
constexpr unsigned short kReg3009 = 0x3009;  // frame-rate select, high conversion gain
constexpr unsigned short kRegBlackLevel = 0x300A;
constexpr unsigned short kRegGain = 0x3014;  // 0.1 dB steps, bits 8-9 in 0x3015
constexpr unsigned short kRegVMax = 0x3018;  // 3 bytes, low first
constexpr unsigned short kRegHMax = 0x301B;  // 2 bytes, low first
constexpr unsigned short kRegShs1 = 0x3020;  // 3 bytes, low first

// One bit in kReg3009, which also holds the frame-rate select. mReg3009 keeps the whole byte so
// that SetGain can change this bit alone.
constexpr uint8_t kHighConversionGain = 0x10;
constexpr uint32_t kMinExposureLines = 2;
constexpr tavo::sensor::SonyShutter kShutter{131068, 3, 1, 2, 131066, 131068};
constexpr double kMaxShutterLines = 131068;
// 12 lines below kMaxShutterLines. HMAX is rounded down when a line is stretched, which raises the
// line count a little, and this leaves room for it.
constexpr double kStretchDivisor = 131056;
// 14 bits, matching the 0x3F mask on the high byte wherever HMAX is written.
constexpr uint32_t kMaxHMax = 16383;
// At 96 MHz the longest line, 16383 clocks or about 170.7 us, times 131068 lines reaches about
// 22.4 s, so the fast clock still covers 20 s.
constexpr double kSlowClockThresholdUs = 20000000.0;  // 20 s
constexpr double kMaxExposureSeconds = 2000.0;

constexpr unsigned short kFpgaWordBase = 0x40;
// The base word plus 0x80; the stopped word below is the base plus 0x100.
constexpr unsigned short kFpgaWordFlowing = 0xC0;
constexpr unsigned short kFpgaWordStopped = 0x140;
constexpr unsigned short kSlowClockFpgaBits = 0x1000;

constexpr uint32_t kBoard8Clock = 96000000;
constexpr uint32_t kSlowClock = 1000000;

constexpr int kSensorWidth = 1280;
constexpr int kSensorHeight = 960;
constexpr int kMinWindow = 32;

constexpr unsigned int kMediaBayerGRBG8 = 0x01080008;
constexpr unsigned int kMediaBayerGRBG12 = 0x01100010;

}  // namespace

// ------------------------------------------------------------------- identity

CIMX225::CIMX225(SensorTypeE type, imginf* inf) : SensorInf(type, inf) {
  // Gives the object a valid format before Init replaces it with the requested one.
  SetOutPixelFormat(kMediaBayerGRBG8);
  mSensorType.uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(mSensorType.acName, sizeof mSensorType.acName, "IMX225");
  tavo::CopyText(mSensorType.acSizeClass, sizeof mSensorType.acSizeClass, "CMOS_1.2M");
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 60;
  e.uAeTargetMax = 160;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 30000;
  e.uExpLinesMin = 1;
  // A starting value: on board 8 RetakeTiming replaces it whenever the line time changes.
  e.uExpLinesMax = 7680;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = kSensorHeight;
  r.iHeightMin = kMinWindow;
  r.iWidthMax = kSensorWidth;
  r.iWidthMin = kMinWindow;
  r.uModeMask0 = 3;
}

int CIMX225::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

// The type is tested before the pointer, so a foreign type gives NO_SENSOR even with a null tag.
int CIMX225::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_IMX225C) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "IMX225C");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_1.2M");
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetCapability(SensorCapability& cap) {
  cap.bMonoSensor = 0;
  cap.uDefGainR = 163;
  cap.uDefGainG = 163;
  cap.uDefGainB = 163;
  cap.uDefaultResolution = 5;
  // Bits 1, 4 and 5 are set: presets 1 and 4 have their own cases in Init, and 5, the default,
  // takes the window branch.
  cap.uResolutionMask = 0x32;
  if (SupportedBoard())
    cap.vecMediaTypes = {kMediaBayerGRBG8, kMediaBayerGRBG12};
  else
    cap.vecMediaTypes = {kMediaBayerGRBG8};
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  // Copies the current state, so on board 8 the exposure limit in it may differ from one call to
  // the next.
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- reset, init

int CIMX225::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  // Boards 100 and 8 pulse a GPIO, each with its own number, while board 201 resets through the
  // FPGA. Any other board is refused before the I2C setup.
  switch (Fpga_GetType()) {
    case 100:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 28);
      break;
    case 8:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 23);
      break;
    case 201:
      st = tavo::sensor::PulseFpgaReset(*m_pInf);
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  st = SetSensorI2CCfg(52, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

// Joins the stored input, format, clock and ADC bits with the flow word of the caller. Those
// members must be up to date first, as the word is built afresh at each call.
unsigned short CIMX225::FpgaWord(unsigned short flow) const {
  return static_cast<unsigned short>(mFpgaInputBits | m_fpgaFormatBits | mSlowClockBits |
                                     mAdc10Bit | flow);
}

void CIMX225::TakeWindow() {
  const auto w = tavo::sensor::TakeProgrammedWindow(mResolution);
  mWidth = w.width;
  mHeight = w.height;
  mFovWidth = w.fovWidth;
  mFovHeight = w.fovHeight;
  mHOffset = static_cast<uint16_t>(w.hOffset);
  mVOffset = static_cast<uint16_t>(w.vOffset);
  // The sensor's crop starts 8 rows and 24 columns beyond the requested offset, so a window at 0,
  // 0 is read from row 8 and column 24.
  mCropVStart = static_cast<uint16_t>(mVOffset + 8);
  mCropHStart = static_cast<uint16_t>(mHOffset + 24);
  mReadMode = static_cast<uint16_t>(w.readMode);
}

int CIMX225::WriteWindow() {
  RegPairs regs;
  regs.Add(0x3036, 0x10);
  regs.AddLowFirst(0x3038, mCropVStart, 2, 0x03);
  // The sensor is told to read at least 304 rows and 372 columns, even when the window is smaller:
  // a 32 x 32 window still reads 304 x 372.
  regs.AddLowFirst(0x303A, std::max<uint32_t>(mHeight, 304), 2, 0x03);
  regs.AddLowFirst(0x303C, mCropHStart, 2, 0x07);
  // Four columns more than the image: 1280 gives 1284 = 0x0504, sent as 0x04 and then 0x05.
  regs.AddLowFirst(0x303E, std::max<uint32_t>(mWidth + 4, 372), 2, 0x07);
  return SetSensorRegs(regs);
}

int CIMX225::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  const int board = Fpga_GetType();
  // Checked before the reset, so a bad window is refused with the sensor untouched.
  if (SupportedBoard(board)) {
    const int st =
        tavo::sensor::CheckWindow(param->sResolution, kSensorWidth, kSensorHeight, kMinWindow);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetOutPixelFormat(param->uMediaType);
  // Forgets the line length kept by an earlier long exposure; otherwise SetExposure_long could put
  // it back over the HMAX chosen below.
  mSavedHMax = 0;
  // The 10-bit ADC is used when the format bits are not 32 and the board is not 8. The flag is
  // also a bit of FpgaWord, so it is set before the first word goes out.
  mAdc10Bit = m_fpgaFormatBits != 32 && board != 8 ? 1 : 0;

  if (board == 100) {
    st = PLL_Setting(27, 1, 1, 1, 10, 13, 13, 6);
  } else if (board == 201) {
    st = mAdc10Bit ? PLL_Setting(18, 1, 2, 2, 48, 12, 5, 27)
                   : PLL_Setting(18, 1, 1, 1, 48, 12, 5, 27);
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Set anew on each Init, so the halving for 12 bits below starts from the full clock.
  mSensorClock = board == 8 ? kBoard8Clock : 148500000;
  Sleep(20);
  mFpgaInputBits = board == 100 ? 0 : 4;
  // Cleared before FpgaWord is called, so a slow clock left from a long exposure does not reach
  // the FPGA.
  mSlowClockBits = 0;
  if ((st = SetFpgaInputCfg(FpgaWord(kFpgaWordBase))) != 0 ||
      (st = SetTriggerCfg(0, 0, 1, 0)) != 0)
    return st;

  // Only stores the request; TakeWindow then turns it into the sizes and offsets that the mode and
  // WriteWindow use.
  SetImageResolution(&param->sResolution);
  TakeWindow();
  if ((st = SetSensorRegs(kCommon)) != 0) return st;
  if (m_fpgaFormatBits == 32) {
    if ((st = SetSensorRegs(kClock12Bit)) != 0) return st;
    // 148.5 MHz becomes 74.25 MHz, and 96 MHz on board 8 becomes 48 MHz.
    mSensorClock /= 2;
  } else if ((st = SetSensorRegs(kClock8Bit)) != 0) {
    return st;
  }
  if ((st = SetSensorRegs(mAdc10Bit ? SensorRegList(kAdc10Bit) : SensorRegList(kAdc12Bit))) != 0)
    return st;

  // The HMAX and VMAX set here last only on board 8, where SetFrameSpeed scales them; on the other
  // boards it puts its own in their place.
  switch (mResolution.iIndex) {
    case 4:  // 1280X720
      st = SetSensorRegs(kMode720);
      mVMax = 750;
      mHMax = 4500;
      mFpgaStartA = 17;
      mFpgaStartB = 11;
      break;
    case 1:  // 640X480
      st = SetSensorRegs(kMode480);
      mVMax = 550;
      mHMax = 9000;
      mFpgaStartA = 9;
      mFpgaStartB = 13;
      break;
    default:
      st = SetSensorRegs(kModeWindow);
      // 1100 lines for 960 rows, scaled with the height and never below 348: 480 rows give 550.
      // The limit 334080 is 348 x 960, so the test agrees with the division.
      mVMax = mHeight * 1100 < 334080 ? 348 : mHeight * 1100 / 960;
      // 4500 for 1280 columns, scaled with the width: 800 columns give 2812. Widths below 640 stay
      // at 2250, as 640 x 4500 = 2880000.
      mHMax = mWidth * 4500 < 2880000 ? 2250 : mWidth * 4500 / 1280;
      mFpgaStartA = 5;
      mFpgaStartB = 17;
      break;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetSensorRegs(kBlackLevel)) != 0) return st;
  // Steps whose failure does not stop the bring-up still fail it.
  tavo::sensor::FirstFailure late;
  // Writes HMAX and VMAX to the sensor and computes the line time, so it must follow the mode
  // switch and come before the exposure.
  late(SetFrameSpeed(param->iFrameSpeed));
  late(WriteWindow());
  Sleep(10);
  st = SetFpgaImageParam(mFpgaStartA, mFpgaStartB, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight),
                         static_cast<unsigned short>(mFovWidth),
                         static_cast<unsigned short>(mFovHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = SetSensorRegs(kFinal)) != 0) return st;
  // Comes after SetFrameSpeed, which rewrites mReg3009 as a whole; SetGain then changes only its
  // own bit in it.
  late(SetGain(1000));
  late(SetExposureLines(2000));
  // Gives SUCCESS only if none of the four late steps failed.
  return late.Status();
}

int CIMX225::Uninit() { return CAMERA_STATUS_SUCCESS; }

int CIMX225::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

void CIMX225::RetakeTiming() {
  // Must run after a change to the clock, HMAX or VMAX; until then the line count of an exposure
  // is worked out from the old line time.
  const auto t = tavo::sensor::ComputeLineTiming(mSensorClock, mHMax, mVMax);
  mClockPeriodNs = t.clockPeriodNs;
  mLineTimeNs = t.lineTimeNs;
  mFrameTimeNs = t.frameTimeNs;
  mLineTimeUs = t.lineTimeUs;
  // On board 8 the limit is a time, 2000 s, turned into lines: a 46.875 us line allows about 42.7
  // million. The test keeps a zero line time out of the division.
  if (Fpga_GetType() == 8 && mLineTimeUs > 0)
    mSensorCfg.sExpose.uExpLinesMax = tavo::sensor::LinesIn(kMaxExposureSeconds, mLineTimeUs);
}

int CIMX225::SetFrameSpeed(int speed) {
  const int board = Fpga_GetType();
  if (!SupportedBoard(board)) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;

  uint8_t f = 0;
  // The comma puts both assignments under the one if. A full window with VMAX 1100 and HMAX 4500
  // gets 2200 lines at speed 0, keeps both values at speed 1 and gets HMAX 2250 at speed 2.
  if (board == 8) {
    // Scales what Init set for the window, as often as it is called.
    if (speed == 0) mVMax *= 2, f = 2;
    if (speed == 1) f = 2;
    if (speed == 2) mHMax /= 2, f = 1;
  } else {
    static constexpr uint32_t kHMax[3] = {4500, 2250, 1125};
    // HMAX halves with each step up in speed, while the select value in the next line runs 2, 1,
    // 0.
    mHMax = kHMax[speed];
    f = static_cast<uint8_t>(2 - speed);
    // Board 201 takes longer frames at the top speed, 1320 lines in place of 1100, and twice the
    // lines in 12 bits.
    mVMax = board == 201 && speed == 2 ? 1320 : 1100;
    if (board == 201 && m_fpgaFormatBits == 32) mVMax *= 2;
  }
  mFrameSpeed = static_cast<uint32_t>(speed);
  mReg3009 = f;
  int st = SetSensorReg(kReg3009, mReg3009);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The frame length is written back to mVMax just below, so the long-exposure flag handed to
  // WriteSonyShutter starts again from zero.
  mLongExposure = 0;
  RegPairs timing;
  // Low byte first, with the last byte masked to the bits in use: VMAX 1100 = 0x00044C goes out as
  // 0x4C, 0x04, 0x00, and HMAX 4500 = 0x1194 as 0x94, 0x11.
  timing.AddLowFirst(kRegVMax, mVMax, 3, 0x01).AddLowFirst(kRegHMax, mHMax, 2, 0x3F);
  if ((st = SetSensorRegs(timing)) != 0) return st;
  RetakeTiming();
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetFrameSpeed(int* speed) {
  if (!speed) return CAMERA_STATUS_PARAMETER_INVALID;
  *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetExpParam(unsigned int* lineTimeNs) {
  // A null pointer is passed over and still reports success, unlike in the getters that return
  // PARAMETER_INVALID.
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

// Accepts a value and changes nothing; the frame time follows from clock, HMAX and VMAX.
int CIMX225::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CIMX225::GetFrameTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

// Reports success but leaves both outputs as they were, so a caller has to set them beforehand.
int CIMX225::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CIMX225::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

// ------------------------------------------------------------------- exposure

int CIMX225::SetExposureLines(unsigned int lines) {
  TLOG_T("explines:%d\n", SaturateCast<int>(lines));
  // Fits the request to the shutter limits and the frame length. The lines it gives back are
  // stored in place of the request, so GetExposure reports what was set.
  const auto s = tavo::sensor::ComputeSonyShutter(kShutter, lines, mVMax);
  mExposureLines = s.lines;
  // Needs the line time of the present mode: 2000 lines of 15.15 us, from HMAX 2250 at 148.5 MHz,
  // make about 30.3 ms.
  mExposureUs = s.lines * mLineTimeNs / 1000.0;
  return tavo::sensor::WriteSonyShutter(*m_pInf, kRegVMax, kRegShs1, s, mVMax, mLongExposure);
}

int CIMX225::SetExposure(double us) {
  // Only board 8 can stretch the line and slow the clock; the others turn the time into at least 2
  // lines.
  if (Fpga_GetType() == 8) return SetExposure_long(us);
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, mLineTimeNs, kMinExposureLines));
}

// Leaves the timing members alone, so each caller runs RetakeTiming after it.
int CIMX225::WriteHMax() { return SetSensorRegs(RegPairs().AddLowFirst(kRegHMax, mHMax, 2, 0x3F)); }

// The sensor is held in standby and stopped around a clock change.
int CIMX225::SwitchClock(bool slow) {
  // Sent with the old clock bits and without the flowing bit; the new clock bits go out only after
  // the sensor has its new table.
  int st = SetFpgaInputCfg(FpgaWord(kFpgaWordBase));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SensorRegList table = kClock8Bit;
  if (slow) {
    mSensorClock = kSlowClock;
    mSlowClockBits = kSlowClockFpgaBits;
    table = kClock1MHz;
  } else {
    mSensorClock = kBoard8Clock;
    mSlowClockBits = 0;
    // Going back to the fast clock has to repeat the 12-bit choice of Init, both the table and the
    // halved rate.
    if (m_fpgaFormatBits == 32) {
      table = kClock12Bit;
      mSensorClock /= 2;
    }
  }
  if ((st = SetSensorReg(kRegStandby, 1)) != 0) return st;
  Sleep(10);
  if ((st = SetSensorReg(kRegMaster, 1)) != 0 || (st = SetSensorRegs(table)) != 0) return st;
  // HMAX is unchanged, so the line time grows with the clock period: 4500 clocks take 46.875 us at
  // 96 MHz but 4.5 ms at 1 MHz.
  RetakeTiming();
  if ((st = SetFpgaInputCfg(FpgaWord(kFpgaWordFlowing))) != 0) return st;
  if (!slow) Sleep(10);
  if ((st = SetSensorReg(kRegStandby, 0)) != 0) return st;
  Sleep(20);
  // Ends with the same steps as Enable, so the sensor is running when this returns.
  return SetSensorReg(kRegMaster, 0);
}

// Works in three steps: pick the clock by the 20 s threshold, bring back a stretched line if the
// exposure now fits without it, then stretch the line if the count is still too high. The line
// count is worked out again after each change of timing.
int CIMX225::SetExposure_long(double us) {
  const double ns = us * 1000.0;
  int st = CAMERA_STATUS_SUCCESS;
  double lines = 0;
  if (us > kSlowClockThresholdUs && !mSlowClockBits) {
    if ((st = SwitchClock(true)) != 0) return st;
    lines = tavo::SafeDiv(ns, mLineTimeNs) + 0.5;
  } else if (us <= kSlowClockThresholdUs && mSlowClockBits) {
    if ((st = SwitchClock(false)) != 0) return st;
    lines = tavo::SafeDiv(ns, mLineTimeNs) + 0.5;
  } else {
    lines = std::max(2.0, tavo::SafeDiv(ns, mLineTimeNs) + 0.5);
    // Clock and line count are already right, so no register is written. After a clock switch this
    // test is left out, since an equal count would then mean another time.
    if (SaturateCast<uint32_t>(lines) == mExposureLines) return CAMERA_STATUS_SUCCESS;
  }

  double divisor = kStretchDivisor;
  // The count was made with the stretched line. With the normal HMAX back it rises, and it may
  // pass the limit and enter the next block, this time with the larger divisor.
  if (lines < kMaxShutterLines && mSavedHMax != 0) {
    mHMax = mSavedHMax;
    mSavedHMax = 0;
    if ((st = WriteHMax()) != 0) return st;
    RetakeTiming();
    lines = tavo::SafeDiv(ns, mLineTimeNs) + 0.5;
    divisor = kMaxShutterLines;
  }
  if (lines >= kMaxShutterLines) {
    // Saves only the normal HMAX; a second stretch in a row must not store a stretched one over
    // it.
    if (mSavedHMax == 0) mSavedHMax = mHMax;
    // Picks the line length that spreads the exposure over just under the most lines: 1000 s at 1
    // MHz gives 7630 clocks, and then about 131062 lines.
    mHMax = std::min(kMaxHMax, SaturateCast<uint32_t>(tavo::SafeDiv(ns / divisor, mClockPeriodNs)));
    if ((st = WriteHMax()) != 0) return st;
    RetakeTiming();
    lines = tavo::SafeDiv(ns, mLineTimeNs) + 0.5;
  }
  return SetExposureLines(SaturateCast<uint32_t>(lines));
}

int CIMX225::GetExposure(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetExposureLineTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CIMX225::GetGainParam(unsigned int* min, unsigned int* max) {
  // Either pointer may be null when only one limit is wanted.
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::SetGain(unsigned int gain) {
  const _tExpose& e = mSensorCfg.sExpose;
  // Out-of-range gains are pulled to the limits rather than refused, and the clamped value is what
  // GetGain returns later.
  gain = tavo::Clamp(gain, e.uAnalogGainMin, e.uAnalogGainMax);
  const double db = tavo::sensor::GainToDb(gain);
  uint32_t code = 0;
  // 0.1 dB steps; above 30 dB the high conversion gain adds 6.
  if (db > 30.0) {
    code = tavo::sensor::DbToStepCode(db - 6.0, 1.0, 0x3FF);
    mReg3009 = static_cast<uint8_t>(mReg3009 | kHighConversionGain);
  } else {
    code = tavo::sensor::DbToStepCode(db, 1.0, 0x3FF);
    mReg3009 = static_cast<uint8_t>(mReg3009 & ~kHighConversionGain);
  }
  // The code is split over two registers: 29 dB is 290 = 0x122, so 0x22 goes here and 0x1 into the
  // next one.
  int st = SetSensorReg(kRegGain, static_cast<unsigned short>(code & 0xFF));
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorReg(kRegGain + 1, static_cast<unsigned short>((code >> 8) & 0x3));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Stored once both gain bytes are written; mAnalogGain waits for the conversion gain write as
  // well, so a failure leaves the old gain reported.
  mGainCode = code;
  if ((st = SetSensorReg(kReg3009, mReg3009)) != 0) return st;
  mAnalogGain = gain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetGain(unsigned int* gain) {
  if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
  *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::SetBlackLevel(int level) {
  // Keeps the low 8 bits, so 300 is stored as 44. The member changes before the write and stands
  // even if that fails.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  const int st = SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(mBlackLevel));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetSensorReg(kRegBlackLevel + 1, 0);
}

int CIMX225::GetBlackLevel(int* level) {
  if (!level) return CAMERA_STATUS_PARAMETER_INVALID;
  *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CIMX225::Enable() {
  int st = CAMERA_STATUS_SUCCESS;
  // The FPGA is set to flowing before the sensor leaves standby, so it is ready when the first
  // frame comes.
  if (SupportedBoard() && (st = SetFpgaInputCfg(FpgaWord(kFpgaWordFlowing))) != 0) return st;
  if ((st = SetSensorReg(kRegStandby, 0)) != 0) return st;
  // Gives the sensor 20 ms out of standby before kRegMaster is cleared.
  Sleep(20);
  return SetSensorReg(kRegMaster, 0);
}

int CIMX225::Disable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // The FPGA is stopped first and the sensor goes to standby 10 ms later, so the FPGA is no longer
  // taking data when the sensor halts.
  int st = SetFpgaInputCfg(FpgaWord(kFpgaWordStopped));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  if ((st = SetSensorReg(kRegStandby, 1)) != 0) return st;
  Sleep(20);
  return SetSensorReg(kRegMaster, 1);
}

int CIMX225::SetSnapshotMode(int mode) {
  // On other boards this does nothing and reports success, as Disable and SnapshotTrigger do.
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return tavo::sensor::SetSnapshotModeWithPulse(*m_pInf, mode, 10, 50000);
}

int CIMX225::SnapshotTrigger() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}

// --------------------------------------------------------------------- images

int CIMX225::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  tavo::sensor::FillImageInfo(*info, mWidth, mHeight, m_outPixelFormat, mExposureUs, mLineTimeUs,
                              mAnalogGain);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::SetImageResolution(_tSdkImageResolution* res) {
  // Takes over the preset index first, and a null request keeps the one in place. Nothing is
  // written to the sensor; the request takes effect at the next Init.
  if (res) mResolution.iIndex = res->iIndex;
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX225::GetImageResolution(_tSdkImageResolution* res) {
  // Reports the window TakeWindow worked out, so a request stored since the last Init does not
  // show in the sizes yet.
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}
