/*
 * Drives the sensor over two channels: sensor registers, written with the SensorInf helpers, and
 * an FPGA that takes the clock, trigger and image settings. Init comes first: it resets, chooses
 * the clock for the board, powers the sensor up, sets the window and ends with frame speed, gain
 * and exposure, in that order because exposure counts in the timer unit that SetFrameSpeed
 * defines. The setters keep their results in members, and the getters answer from those without
 * reading the device. SetSnapshotMode sets the sequencer running, Enable changes the FPGA's flow
 * bits, and Disable idles the sequencer and powers down.
 */
#include "sensors/PYTHON1300.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::RegPairs;

// The tables are flat runs of register address and value pairs. Their order matters across tables
// too: register 32 climbs 0x7004, 0x7006, 0x7007 through the two clock lists and kSoftPowerUp, and
// the power-down lists step it back the same way.
constexpr unsigned short kClockMngmnt1On[] = {2,  0x0000, 8,  0x0000, 16, 0x0003, 17, 0x2113,
                                              20, 0x0000, 26, 0x2280, 27, 0x3D2D, 32, 0x7004};
constexpr unsigned short kClockMngmnt2On[] = {9, 0x0000, 32, 0x7006, 34, 0x0001, 128, 0x0000};
constexpr unsigned short kClockMngmnt2Off[] = {9, 0x0000, 32, 0x7004, 34, 0x0000};
constexpr unsigned short kClockMngmnt1Off[] = {8, 0x0099, 16, 0x0000};
// The required uploads hold 124 pairs; these are the ones known: the first
// twelve and the last five.
constexpr size_t kRequiredUploadsPairs = 124;
constexpr unsigned short kRequiredUploads[] = {
    41,  0x085F, 42,  0x4110, 43,  0x0008, 65,  0x382B, 66,  0x53C8, 67,  0x0665,
    68,  0x0085, 70,  0x1111, 72,  0x0017, 128, 0x4714, 129, 0x8001, 171, 0x1002,
    474, 0x10BF, 475, 0x10B2, 476, 0x10B4, 477, 0x00B1, 478, 0x0030};
// A pair is two 16-bit values, 4 bytes, so the division counts pairs. A shorter list compiles; one
// longer than the full count does not.
static_assert(sizeof kRequiredUploads / 4 <= kRequiredUploadsPairs, "");
constexpr unsigned short kSoftPowerUp[] = {10, 0x0000, 32, 0x7007, 40, 0x0003, 42, 0x4113,
                                           48, 0x0001, 64, 0x0001, 72, 0x0017, 112, 0x0007};
// The first pair idles the sequencer (register 192) before the registers raised by kSoftPowerUp
// are taken down.
constexpr unsigned short kSoftPowerDown[] = {192, 0x080C, 10, 0x0999, 32, 0x7006,
                                             40,  0x0000, 42, 0x4110, 48, 0x0000,
                                             64,  0x0000, 72, 0x0010, 112, 0x0000};

constexpr unsigned short kRegChipId = 0;
constexpr unsigned short kRegChipRevision = 1;
constexpr unsigned short kRegSequencer = 192;
constexpr unsigned short kRegMultTimer = 199;
constexpr unsigned short kRegFrameLength = 200;
constexpr unsigned short kRegExposure = 201;
constexpr unsigned short kRegGainStage = 204;
constexpr unsigned short kRegDigitalGain = 205;
constexpr unsigned short kRegExposureUpdate = 206;
constexpr unsigned short kRegWindowH = 256;
constexpr unsigned short kRegWindowVStart = 257;
constexpr unsigned short kRegWindowVEnd = 258;

// Run differs from idle in bit 0, and triggered is run with bit 4 added.
constexpr unsigned short kSequencerIdle = 0x080C;
constexpr unsigned short kSequencerRun = 0x080D;
constexpr unsigned short kSequencerTriggered = 0x081D;
constexpr unsigned short kGainStage1x = 0x01E1;
constexpr unsigned short kGainStage18x = 0x01E4;

constexpr uint32_t kLongestTimerLines = 60000;  // exposure register beyond which the unit grows
constexpr uint64_t kFullFramePixels = 1280 * 1024;
constexpr int kSensorWidth = 1280;
constexpr int kSensorHeight = 1024;
constexpr int kMinWindow = 4;

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

bool IsMonoType(SensorTypeE type) { return type == SENSOR_PYTHON1300M; }

}  // namespace

CPYTHON1300::CPYTHON1300(SensorTypeE type, imginf* inf) : SensorInf(type, inf) {
  SetOutPixelFormat(kMediaBayerGR8);
  mSensorType.uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(mSensorType.acName, sizeof mSensorType.acName, "PYTHON1300");
  tavo::CopyText(mSensorType.acSizeClass, sizeof mSensorType.acSizeClass, "CMOS_1.3M");
  // SetGain cuts requests to the uAnalogGainMax held in this block and GetGainParam reports its
  // limits, so a change here moves both.
  mSensorCfg.sExpose = {60, 160, 1000, 8000, 1, 1000000};
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = kSensorHeight;
  r.iHeightMin = kMinWindow;
  r.iWidthMax = kSensorWidth;
  r.iWidthMin = kMinWindow;
  r.uModeMask0 = 7;
}

// Resets the hardware through a temporary object, since the ID registers can be read only once the
// bus is configured. The device must not be streaming for another object, and inf must not be null
// because it is dereferenced here.
int CPYTHON1300::Check(SensorTypeE type, imginf* inf) {
  CPYTHON1300 probe(type, inf);
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0, revision = 0;
  if ((st = inf->ReadSensorReg(kRegChipId, &id)) != 0) return st;
  if ((st = inf->ReadSensorReg(kRegChipRevision, &revision)) != 0) return st;
  if (id != 0x50D0 || revision != 1) {
    TLOG_Q("chip id 0x%x revision %d is no PYTHON1300\n", id, revision);
    return CAMERA_STATUS_DEVICE_MISMATCH;
  }
  return CAMERA_STATUS_SUCCESS;
}

// The type is tested before the pointer, so a foreign type gives CAMERA_STATUS_NO_SENSOR even with
// a null tag.
int CPYTHON1300::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_PYTHON1300C && type != SENSOR_PYTHON1300M) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, IsMonoType(type) ? "PYTHON1300M" : "PYTHON1300C");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_1.2M");
  return CAMERA_STATUS_SUCCESS;
}

// The boards for which Reset knows a reset line and Init a clock setting. On others Init and
// SetFrameSpeed refuse, while Enable and SnapshotTrigger do nothing and report success.
bool CPYTHON1300::SupportedBoard() {
  const int board = Fpga_GetType();
  return board == 100 || board == 201 || board == 203;
}

// The whole word is rebuilt on each call, so the format bits and the extra bit set by Init survive
// a change of flow bits. With format bits 32 and extra 1, Enable's 0xD0 goes out as 0xF1.
int CPYTHON1300::FpgaInputWord(unsigned short flowBits) {
  return SetFpgaInputCfg(
      static_cast<unsigned short>(mFpgaInputExtra | m_fpgaFormatBits | mFpgaInputBits | flowBits));
}

// ---------------------------------------------------------- power sequences

int CPYTHON1300::EnableClockMngmnt1() { return SetSensorRegs(kClockMngmnt1On); }
int CPYTHON1300::EnableClockMngmnt2() { return SetSensorRegs(kClockMngmnt2On); }
int CPYTHON1300::DisableClockMngmnt2() { return SetSensorRegs(kClockMngmnt2Off); }
int CPYTHON1300::DisableClockMngmnt1() { return SetSensorRegs(kClockMngmnt1Off); }
int CPYTHON1300::RequiredUploads() { return SetSensorRegs(kRequiredUploads); }
int CPYTHON1300::SoftPowerUp() { return SetSensorRegs(kSoftPowerUp); }
int CPYTHON1300::SoftPowerDown() { return SetSensorRegs(kSoftPowerDown); }

// The same three steps stand inline in Init, so a change to one belongs in the other. Write
// failures are not reported: the result is success whatever the registers answered.
int CPYTHON1300::InitializeZeroROT() {
  SetSensorReg(kRegSequencer, kSequencerIdle);
  RequiredUploads();
  SetSensorReg(kRegGainStage, kGainStage1x);
  return CAMERA_STATUS_SUCCESS;
}

// Differs from InitializeZeroROT in the sequencer value (0x0800, bits 2 and 3 clear) and in the
// gain stage code.
int CPYTHON1300::InitializeNormalROT() {
  SetSensorReg(kRegSequencer, 0x0800);
  RequiredUploads();
  SetSensorReg(kRegGainStage, 0x01E3);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------- bring-up

int CPYTHON1300::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  // An unknown board leaves here before the bus is configured, which is also how Init comes to
  // refuse it.
  switch (Fpga_GetType()) {
    case 100:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 28);
      break;
    case 201:
    case 203:
      st = tavo::sensor::PulseFpgaReset(*m_pInf);
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The pauses let the sensor come out of reset before the bus is configured, and let the bus
  // settle before the first register access.
  Sleep(10);
  if ((st = SetSensorI2CCfg(0, 34)) != 0) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CAMERA_STATUS_SUCCESS;
  // A bad window is refused before Reset, so the hardware keeps its present state.
  if (SupportedBoard() &&
      (st = tavo::sensor::CheckWindow(param->sResolution, kSensorWidth, kSensorHeight,
                                      kMinWindow)) != 0)
    return st;
  if ((st = Reset()) != 0) return st;
  // Set ahead of the steps that read m_fpgaFormatBits: the PLL choice, the FPGA input word and the
  // frame period table.
  SetOutPixelFormat(param->uMediaType);
  mFpgaInputExtra = 1;

  const int board = Fpga_GetType();
  if (board == 100) {
    st = m_fpgaFormatBits == 32 ? PLL_Setting(36, 1, 1, 1, 12, 13, 13, 4)
                                : PLL_Setting(36, 1, 2, 2, 12, 13, 13, 4);
    // Must match the PLL setting above it: SetFrameSpeed divides this clock by 1000000 to get a
    // timer unit of 1 us, 72 clocks here and 36 on the other boards.
    mSensorClock = 72000000;
  } else if (board == 201 || board == 203) {
    st = PLL_Setting(18, 1, 1, 1, 18, 12, 4, 27);
    mSensorClock = 36000000;
  } else {
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  if ((st = FpgaInputWord(0x10)) != 0 || (st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  // Stores the request in mResolution, from which the window members below are derived.
  SetImageResolution(&param->sResolution);
  mHeight = static_cast<uint32_t>(mResolution.iHeight);
  mWidth = static_cast<uint32_t>(mResolution.iWidth);
  mFovHeight = static_cast<uint32_t>(mResolution.iHeightFOV);
  mFovWidth = static_cast<uint32_t>(mResolution.iWidthFOV);
  // Odd offsets drop to the even value below, 13 to 12, which keeps the colour pattern of the
  // Bayer mosaic in the same phase.
  mHOffset = mCropHStart = static_cast<uint16_t>(mResolution.iHOffset & ~1);
  mVOffset = mCropVStart = static_cast<uint16_t>(mResolution.iVOffset & ~1);
  mReadMode = static_cast<uint16_t>(mResolution.uReadMode);

  // Power-up and window: a failed write shows in the frames, as it always has.
  EnableClockMngmnt1();
  EnableClockMngmnt2();
  SetSensorReg(kRegSequencer, kSequencerIdle);
  RequiredUploads();
  SetSensorReg(kRegGainStage, kGainStage1x);
  SoftPowerUp();
  // The window register counts in blocks of 8 pixels, last block in the high byte and first block
  // in the low one. The mask makes the first block even, so the sensor starts on a multiple of 16.
  // For start 24 and width 640 the end is 664: last block 82, first block 3 masked to 2, giving
  // 0x5202.
  const uint32_t hs = mCropHStart;
  const uint32_t end = hs + mWidth;
  const uint32_t hwin = ((((end + 7) / 8 - 1) << 8) | (hs >> 3)) & 0xFFFE;
  SetSensorReg(kRegWindowH, static_cast<unsigned short>(hwin));
  SetSensorReg(kRegWindowVStart, mCropVStart);
  SetSensorReg(kRegWindowVEnd, static_cast<unsigned short>(mCropVStart + mHeight));

  // Needs mWidth, mHeight and mSensorClock from above, and sets the mLineTimeNs that SetExposure
  // divides by below.
  SetFrameSpeed(param->iFrameSpeed);
  Sleep(10);
  // The first argument is the part of the start that the 16-pixel step left over: for start 24 the
  // sensor begins at 16 and the FPGA is given 8.
  st = SetFpgaImageParam(static_cast<unsigned short>(hs & 0xF), 0,
                         static_cast<unsigned short>(mWidth), static_cast<unsigned short>(mHeight),
                         static_cast<unsigned short>(mFovWidth),
                         static_cast<unsigned short>(mFovHeight), tavo::sensor::kFrameMemoryBytes,
                         0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetGain(1000);
  SetExposure(1000.0);
  return CAMERA_STATUS_SUCCESS;
}

// These four accept the call without acting. GetFrameParam leaves its outputs as the caller had
// them.
int CPYTHON1300::Uninit() { return CAMERA_STATUS_SUCCESS; }
int CPYTHON1300::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }
int CPYTHON1300::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CPYTHON1300::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

int CPYTHON1300::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// -------------------------------------------------------------------- timing

void CPYTHON1300::RecomputeTiming() {
  // At 72 MHz a clock lasts about 13.9 ns, and 72 of them make a line time of 1000 ns. A "line" in
  // this class is this timer unit, not a row of the image.
  mClockPeriodNs = tavo::SafeDiv(1e9, static_cast<double>(mSensorClock));
  mLineTimeNs = mMultTimer * mClockPeriodNs;
  mFrameTimeNs = mFrameLength * mLineTimeNs;
  mLineTimeUs = mLineTimeNs / 1000.0;
}

int CPYTHON1300::SetFrameSpeed(int speed) {
  // Puts the unit back to 1 us after a long exposure may have stretched it. The exposure register
  // is not rewritten here, so the exposure has to be set after the frame speed, as Init does.
  mMultTimer = static_cast<uint16_t>(mSensorClock / 1000000);
  const int board = Fpga_GetType();
  if (!SupportedBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  // Frame period in timer units of the full 1280 x 1024 frame.
  static const uint32_t kUsb[3][2] = {{20000, 20000}, {10000, 20000}, {4762, 9524}};
  static const uint32_t kGige[3][2] = {{40000, 40000}, {20000, 33333}, {11111, 22222}};
  // Column 1 holds the periods used with format bits 32; they are equal to or longer than those in
  // column 0.
  const int depth = m_fpgaFormatBits == 32 ? 1 : 0;
  const uint64_t k = (board == 100 ? kUsb : kGige)[speed][depth];
  // Scales the full-frame period by the window's area: 640 x 512 is a quarter of the frame, so
  // 9524 becomes 2381 units, or 2.381 ms. The product is taken in 64 bits because 1280 x 1024 x
  // 40000 exceeds 32.
  const uint64_t length = uint64_t{mHeight} * mWidth * k / kFullFramePixels;
  mFrameLength = tavo::SaturateCast<uint16_t>(length);
  mFrameSpeed = static_cast<uint32_t>(speed);
  tavo::sensor::FirstFailure first;
  first(SetSensorReg(kRegMultTimer, mMultTimer));
  first(SetSensorReg(kRegFrameLength, mFrameLength));
  RecomputeTiming();
  return first.Status();
}

int CPYTHON1300::GetFrameSpeed(int* speed) {
  if (speed) *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = tavo::SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetFrameTime(double* us) {
  if (us) *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------------ exposure

int CPYTHON1300::SetExposureLines(unsigned int n) {
  TLOG_T("explines:%d\n", static_cast<int>(n));
  const double clockMHz = mSensorClock / 1000000.0;
  // Up to 65535 the count fits the register as it is, with the unit at 1 us.
  if (n < 65536) {
    mMultTimer = static_cast<uint16_t>(mSensorClock / 1000000);
    m_expLines = n;
  } else {
    // A coarser timer unit keeps the exposure near n us; the unit register
    // holds 16 bits, which bounds the longest exposure.
    const double longest = std::floor(65535.0 * kLongestTimerLines / clockMHz);
    if (n > longest) n = static_cast<unsigned int>(longest);
    // At 72 MHz a request of 120000 gives 72 x 2 = 144 clocks, a 2 us unit, and 60000 of those
    // make 120000 us. The limit above keeps this result within 16 bits.
    const double mult = std::trunc(clockMHz * (n / static_cast<double>(kLongestTimerLines)));
    mMultTimer = tavo::SaturateCast<uint16_t>(mult);
    m_expLines = kLongestTimerLines;
  }
  // RecomputeTiming is deliberately absent from this path: mLineTimeNs has to stay at the 1 us
  // base, because n and the next SetExposure are counted in it, not in the stretched unit.
  mExposureUs = n * mLineTimeNs / 1000.0;
  TLOG_T("mult_timer:%d, m_expLines:%d\n", mMultTimer, static_cast<int>(m_expLines));
  // Every write runs so the update bracket closes; the first failure counts.
  tavo::sensor::FirstFailure first;
  // Unit and count only make sense together, since a new unit with the old count would be a
  // different exposure. The opening and closing values differ in bit 3.
  first(SetSensorReg(kRegExposureUpdate, 0x0377));
  first(SetSensorReg(kRegMultTimer, mMultTimer));
  first(SetSensorReg(kRegExposure, static_cast<unsigned short>(m_expLines & 0xFFFF)));
  first(SetSensorReg(kRegExposureUpdate, 0x037F));
  return first.Status();
}

int CPYTHON1300::SetExposure(double us) {
  // With the line time at 1000 ns, the line count equals the exposure in microseconds.
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, mLineTimeNs, 1));
}

int CPYTHON1300::GetExposure(double* us) {
  if (us) *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetExposureLineTime(double* us) {
  if (us) *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------------- gain

int CPYTHON1300::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::SetGain(unsigned int gain) {
  // Requests are in thousandths. The cut also keeps gain * 128 below within 32 bits; there is no
  // lower bound, so 0 writes a digital code of 0.
  gain = std::min(gain, mSensorCfg.sExpose.uAnalogGainMax);
  // Above 1.8x the analog stage gives 1.8x and the digital gain the rest;
  // codes are trunc(digital x 128), worked in whole numbers.
  const bool high = gain > 1800;
  const unsigned short stage = high ? kGainStage18x : kGainStage1x;
  const uint32_t stageTenths = high ? 18 : 10;
  // 3600 takes the 1.8x stage and code 256, a digital 2x. 1100 stays on the 1x stage with code
  // 140, cut from 140.8.
  const uint32_t code = gain * 128u / (stageTenths * 100u);
  const unsigned short regs[] = {kRegGainStage, stage, kRegDigitalGain,
                                 static_cast<unsigned short>(code)};
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Works the gain back from the truncated code, so GetGain reports what was written: 1093 after a
  // request for 1100. A failed write leaves the earlier value standing.
  mAnalogGain = static_cast<uint32_t>(uint64_t{stageTenths} * code * 1000 / (10 * 128));
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetGain(unsigned int* gain) {
  if (gain) *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::SetBlackLevel(int level) {
  // Kept for GetBlackLevel and not written to the sensor. The low byte alone survives, so 300
  // reads back as 44.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetBlackLevel(int* level) {
  if (level) *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------- stream, trigger

int CPYTHON1300::Enable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // Touches the FPGA word and nothing in the sensor; the sequencer is started by SetSnapshotMode.
  return FpgaInputWord(0xD0);
}

int CPYTHON1300::Disable() {
  // The sequencer stops first, then the FPGA flow, then the clock. A failure in either of the
  // first two returns early, with the sensor still powered.
  int st = SetSensorReg(kRegSequencer, kSequencerIdle);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (SupportedBoard()) {
    if ((st = FpgaInputWord(0x140)) != 0) return st;
    PLL_enable(0);
  }
  // Powering the sensor down is best effort: the data has stopped already.
  SoftPowerDown();
  DisableClockMngmnt2();
  DisableClockMngmnt1();
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::SetSnapshotMode(int mode) {
  // Modes outside 0 to 2 are ignored and still answer success.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (SupportedBoard()) {
    int st = tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode);
    if (st == CAMERA_STATUS_SUCCESS && mode != 0) st = SetTriggerPulseWidth(10, 50000);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  // Written last, so the FPGA's trigger setup is in place before the sequencer runs. Mode 0 runs
  // freely; modes 1 and 2 share the triggered value and differ in the FPGA setup alone.
  return SetSensorReg(kRegSequencer, mode == 0 ? kSequencerRun : kSequencerTriggered);
}

int CPYTHON1300::SnapshotTrigger() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}

// ----------------------------------------------------------------- reporting

int CPYTHON1300::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  // A plain byte copy, so _tSensorCfg has to stay trivially copyable.
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetImageInfo(_stImageInfo* info) {
  return tavo::sensor::FillImageInfo(info, mWidth, mHeight, m_outPixelFormat, mExposureUs,
                                     mLineTimeUs, mAnalogGain);
}

int CPYTHON1300::SetImageResolution(_tSdkImageResolution* res) {
  // Only the request is stored. The registers and the size reported by GetImageResolution change
  // at the next Init.
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetImageResolution(_tSdkImageResolution* res) {
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CPYTHON1300::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT("src/PYTHON1300",
              m_sensorType == SENSOR_PYTHON1300C || m_sensorType == SENSOR_PYTHON1300M);
  const bool mono = IsMonoType(m_sensorType);
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 9;
  // 0x200 is bit 9, the one entry that uDefaultResolution names, so the two change together.
  cap.uResolutionMask = 0x200;
  cap.uDefGainR = cap.uDefGainG = cap.uDefGainB = 128;
  const bool twelve = SupportedBoard();
  if (mono)
    cap.vecMediaTypes = twelve ? std::vector<uint32_t>{kMediaMono8, kMediaMono12}
                               : std::vector<uint32_t>{kMediaMono8};
  else
    cap.vecMediaTypes = twelve ? std::vector<uint32_t>{kMediaBayerGR8, kMediaBayerGR12}
                               : std::vector<uint32_t>{kMediaBayerGR8};
  return CAMERA_STATUS_SUCCESS;
}
