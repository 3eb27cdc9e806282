/*
 * Runs an image sensor whose frame length is programmed into the FPGA and whose super-long
 * exposures are timed on the host by opening and closing a gate. Model differences come from a
 * traits record. BeginInit resets the sensor and takes the window and clock; SetFrameSpeed then
 * derives the line time that the exposure calls need to convert between microseconds and lines.
 * For super-long exposures a timer callback steps through a small state machine, sharing atomic
 * state and the open time with application threads, while mTimerLock guards the timer pointer.
 */
#include "sensors/SonySlaveSensor.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;

constexpr unsigned short kFpgaWordBase = 0x40;
constexpr unsigned short kFpgaWordFlowing = 0xC0;
constexpr unsigned short kFpgaWordStopped = 0x140;

// FPGA registers of board 107: frame sync and the exposure gate line.
constexpr unsigned short kFpgaFrameLow = 35;
constexpr unsigned short kFpgaLine = 36;
constexpr unsigned short kFpgaFrameHigh = 37;
constexpr unsigned short kFpgaGate = 39;
constexpr unsigned int kGateClosed = 1;
constexpr unsigned int kGateReadout = 9;  // bit 3 pulsed: a frame is read out
constexpr unsigned int kGateOpen = 7;
constexpr unsigned int kGateNormal = 8;

// Used both for the reported range and for the window checks, so the limits an application reads
// are the ones enforced.
constexpr int kMinWindow = 32;
// Kept in seconds because the matching line count depends on the line time; SetFrameSpeed converts
// it.
constexpr double kMaxExposureSeconds = 2000.0;

constexpr unsigned int kMediaBayerGRBG8 = 0x01080008;
constexpr unsigned int kMediaBayerGRBG12 = 0x01100010;

// Forwards to the process-wide timer manager. Going through the interface lets the constructor
// take another timer source without changes to the exposure cycle.
class ProcessTimerOps : public ExposureTimerOps {
 public:
  CTimer* CreateTimer(TimerCallback callback, int32_t intervalMs, void* user) override {
    return CTimerMng::GetInstance()->CreateTimer(callback, intervalMs, user);
  }
  void ChangeIntervalTime(CTimer* timer, int32_t intervalMs) override {
    CTimerMng::GetInstance()->ChangeIntervalTime(timer, intervalMs);
  }
  void DestroyTimer(CTimer* timer) override { CTimerMng::GetInstance()->DestroyTimer(timer); }
};

}  // namespace

ExposureTimerOps& ExposureTimerOps::Process() {
  // Created on first use and kept until the process ends, so drivers can hold a reference to it.
  static ProcessTimerOps ops;
  return ops;
}

// A null timers argument selects the process timers. A supplied object is held by reference and
// must outlive the driver, because the destructor may still destroy a timer through it.
CSonySlaveSensor::CSonySlaveSensor(SensorTypeE type, imginf* inf, const SlaveSensorTraits& traits,
                                   ExposureTimerOps* timers)
    : SensorInf(type, inf),
      mTraits(traits),
      mTimers(timers ? *timers : ExposureTimerOps::Process()),
      mImageMode(traits.imageMode),
      mHMax(traits.hmax),
      mVMax(traits.vmax) {
  // This calls GetCapability during construction, when virtual dispatch stops at this class, so a
  // derived override is not reached. That version reads mTraits, which the initializer list has
  // already set. GRBG8 is in both of its format lists and is therefore taken as requested.
  SetOutPixelFormat(kMediaBayerGRBG8);
  mSensorType.uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(mSensorType.acName, sizeof mSensorType.acName, traits.name);
  tavo::CopyText(mSensorType.acSizeClass, sizeof mSensorType.acSizeClass, traits.sizeClass);
  // These are starting limits: SetFrameSpeed replaces uExpLinesMax once the line time is known.
  mSensorCfg.sExpose = traits.expose;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = traits.sensorHeight;
  r.iHeightMin = kMinWindow;
  r.iWidthMax = traits.sensorWidth;
  r.iWidthMin = kMinWindow;
  r.uModeMask0 = 7;
}

// The timer holds a raw pointer to this object, so it has to be gone before the members are
// destroyed.
CSonySlaveSensor::~CSonySlaveSensor() { StopExposureTimer(); }

// ------------------------------------------------------------------- reporting

int CSonySlaveSensor::GetCapability(SensorCapability& cap) {
  cap.bMonoSensor = 0;
  // With 128 as 1.0, the defaults are about 1.72 for red and 1.77 for blue.
  cap.uDefGainR = 220;
  cap.uDefGainG = 128;
  cap.uDefGainB = 227;
  cap.uDefaultResolution = mTraits.defaultResolution;
  cap.uResolutionMask = mTraits.resolutionMask;
  // The 12-bit format is offered on supported boards alone. GRBG8 stays first in both lists
  // because SetOutPixelFormat falls back to the first entry.
  if (SupportedBoard())
    cap.vecMediaTypes = {kMediaBayerGRBG8, kMediaBayerGRBG12};
  else
    cap.vecMediaTypes = {kMediaBayerGRBG8};
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  // Copies the limits as they stand now; uExpLinesMax changes with SetFrameSpeed, so an earlier
  // copy can be out of date.
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  tavo::sensor::FillImageInfo(*info, mWidth, mHeight, m_outPixelFormat, mExposureUs, mLineTimeUs,
                              mAnalogGain);
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::SetImageResolution(_tSdkImageResolution* res) {
  // Stores the request without touching the live window; mWidth, mHeight and the offsets change
  // when TakeWindow runs.
  if (res) mResolution.iIndex = res->iIndex;
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetImageResolution(_tSdkImageResolution* res) {
  // Answers from the fields TakeWindow filled, so a request that was just stored does not show
  // here yet.
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::SetImageResolutionOffset(int h, int v) {
  // Works on a copy, so a window that would leave the sensor area is refused with the stored
  // request and the live window unchanged. No sensor register is written here.
  _tSdkImageResolution moved = mResolution;
  moved.iHOffset = h;
  moved.iVOffset = v;
  const int st = tavo::sensor::CheckWindow(moved, mTraits.sensorWidth, mTraits.sensorHeight,
                                           kMinWindow);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mResolution = moved;
  TakeWindow();
  return CAMERA_STATUS_SUCCESS;
}

void CSonySlaveSensor::TakeWindow() {
  const auto w = tavo::sensor::TakeProgrammedWindow(mResolution);
  mWidth = w.width;
  mHeight = w.height;
  mFovWidth = w.fovWidth;
  mFovHeight = w.fovHeight;
  mHOffset = static_cast<uint16_t>(w.hOffset);
  mVOffset = static_cast<uint16_t>(w.vOffset);
  // The crop start is the window offset plus a fixed extra from the traits: an offset of 16 with
  // an extra of 12 starts at 28. The reported offset stays 16.
  mCropVStart = static_cast<uint16_t>(mVOffset + mTraits.cropVExtra);
  mCropHStart = static_cast<uint16_t>(mHOffset + mTraits.cropHExtra);
  mReadMode = static_cast<uint16_t>(w.readMode);
}

// ---------------------------------------------------------------- reset, init

int CSonySlaveSensor::Reset() {
  // The two boards pulse the reset by different paths, and other boards are refused before any
  // hardware is touched. The I2C setup follows the reset, with a pause on either side, so the
  // sensor has time to settle before the next register access.
  const int board = Fpga_GetType();
  int st = CAMERA_STATUS_SUCCESS;
  if (board == 107)
    st = tavo::sensor::PulseGpioReset(*m_pInf, 45);
  else if (board == 201)
    st = tavo::sensor::PulseFpgaReset(*m_pInf);
  else
    return CAMERA_STATUS_NOT_SUPPORTED;
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  st = SetSensorI2CCfg(mTraits.i2cAddress, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::BeginInit(InitCameraParam_Tag* param) {
  // A driver kept across a stream reopen starts without the old timer.
  StopExposureTimer();
  // Leaves the cycle in a defined state while no timer exists; StartExposureTimer sets 0 before
  // the first tick.
  mTimerState = 1;
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  const int board = Fpga_GetType();
  // The window is checked before the reset, so a refused one leaves the sensor running as it was
  // and the old window in place, though the exposure timer has already been stopped.
  if (SupportedBoard(board)) {
    const int st = tavo::sensor::CheckWindow(param->sResolution, mTraits.sensorWidth,
                                             mTraits.sensorHeight, kMinWindow);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  const int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetOutPixelFormat(param->uMediaType);
  SetImageResolution(&param->sResolution);
  // Has to follow SetImageResolution, since it builds the live window from the request stored
  // there.
  TakeWindow();
  // Reset has let through just boards 107 and 201, so the second clock means 201. SetFrameSpeed
  // computes from this value and must run afterwards.
  mSensorClock = board == 107 ? mTraits.sensorClock107 : mTraits.sensorClock201;
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::StartFpgaInput() {
  Sleep(10);
  const int st = SetFpgaInputCfg(FpgaWord(kFpgaWordBase));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetTriggerCfg(0, 0, 1, 0);
}

int CSonySlaveSensor::Uninit() {
  // Just the host timer is ended here; the sensor and FPGA are stopped by Disable.
  StopExposureTimer();
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

int CSonySlaveSensor::SetFrameSpeed(int speed) {
  if (!SupportedBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  mFrameSpeed = static_cast<uint32_t>(speed);
  // The timing comes from mSensorClock, mHMax and mVMax, so these must hold their final values
  // before this call.
  const auto t = tavo::sensor::ComputeLineTiming(mSensorClock, mHMax, mVMax);
  mClockPeriodNs = t.clockPeriodNs;
  mLineTimeNs = t.lineTimeNs;
  mFrameTimeNs = t.frameTimeNs;
  mLineTimeUs = t.lineTimeUs;
  // The longest exposure is fixed in time, so its line count has to be recomputed whenever the
  // line time changes: longer lines mean fewer of them.
  mSensorCfg.sExpose.uExpLinesMax = tavo::sensor::LinesIn(kMaxExposureSeconds, mLineTimeUs);
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetFrameSpeed(int* speed) {
  if (!speed) return CAMERA_STATUS_PARAMETER_INVALID;
  *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

// Accepted without effect: the frame time follows from the line timing.
int CSonySlaveSensor::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CSonySlaveSensor::GetFrameTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CSonySlaveSensor::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

int CSonySlaveSensor::WriteFrameSync(uint64_t frameLines) {
  // At least one line, because the registers take the count minus one and 0 would wrap to
  // 0xFFFFFFFF.
  const uint32_t frame = SaturateCast<uint32_t>(std::max<uint64_t>(frameLines, 1));
  if (Fpga_GetType() == 107) {
    // The count minus one is split over two registers: 70,000 lines give 69,999 = 0x1116F, so the
    // low register gets 0x116F and the high one gets 1. The first failed write ends the sequence.
    int st = WriteFpgaReg(kFpgaFrameLow, (frame - 1) & 0xFFFF);
    if (st == CAMERA_STATUS_SUCCESS) st = WriteFpgaReg(kFpgaLine, mHMax - 19);
    if (st == CAMERA_STATUS_SUCCESS) st = WriteFpgaReg(kFpgaFrameHigh, (frame - 1) >> 16);
    return st;
  }
  // The device's sync parameter holds 16 bits: longer frames take its longest.
  return SetFpgaOutputSyncParam(static_cast<unsigned short>(std::min<uint32_t>(frame, 0xFFFF)),
                                static_cast<unsigned short>(mHMax), 18);
}

// ------------------------------------------------------------------- exposure

int CSonySlaveSensor::SetExposure(double us) {
  // Needs the line time from SetFrameSpeed, since the exposure is handled in whole lines from here
  // on.
  return SetExposureLines(tavo::sensor::ExposureUsToLines(us, mLineTimeNs, 2));
}

void CSonySlaveSensor::KeepExposure(uint32_t lines) {
  mExposureLines = lines;
  // Recomputed from the lines, so GetExposure reports what whole lines amount to, not the
  // requested time. For example, 100,000 lines of 10,000 ns give 1,000,000 us and a gate time of
  // 1000 ms.
  mExposureUs = lines * mLineTimeNs / 1000.0;
  mGateOpenMs = SaturateCast<int32_t>(mExposureUs / 1000.0);
}

int CSonySlaveSensor::GetExposure(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetExposureLineTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetGain(unsigned int* gain) {
  if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
  *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::SetBlackLevel(int level) {
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;  // kept, not sent
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::GetBlackLevel(int* level) {
  if (!level) return CAMERA_STATUS_PARAMETER_INVALID;
  *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CSonySlaveSensor::Enable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  return SetFpgaInputCfg(FpgaWord(kFpgaWordFlowing));
}

int CSonySlaveSensor::Disable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // The sensor goes to standby first, then the FPGA input stops, and the PLL is switched off last.
  // A failed step ends the sequence and leaves the later ones undone.
  int st = SetSensorReg(mTraits.standbyReg, mTraits.standbyValue);
  if (st == CAMERA_STATUS_SUCCESS) st = SetFpgaInputCfg(FpgaWord(kFpgaWordStopped));
  if (st == CAMERA_STATUS_SUCCESS) st = PLL_enable(0);
  return st;
}

int CSonySlaveSensor::SetSnapshotMode(int mode) {
  // An unsupported board or a mode outside 0 to 2 changes nothing and still reports success.
  if (!SupportedBoard() || mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const int st = tavo::sensor::SetSnapshotModeWithPulse(*m_pInf, mode, 10, 50000);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (mode == 0) {
    SetExposure(mExposureUs);  // continuous again: the exposure as it was set
    return CAMERA_STATUS_SUCCESS;
  }
  // Triggered frames end a running super-long exposure.
  if (InSuperLongExposure()) return ExitSuperLongExposureMode();
  return CAMERA_STATUS_SUCCESS;
}

int CSonySlaveSensor::SnapshotTrigger() {
  // The cycle is restarted before the trigger goes out; the returned status is that of the trigger
  // alone.
  RestartCycleForTrigger();
  return SetSoftTrigger();
}

// --------------------------------------------------------- super-long exposure

bool CSonySlaveSensor::HasTimer() {
  // The answer can be outdated once the lock is released, which is why RestartExposureTimer checks
  // the pointer again under its own lock.
  std::lock_guard<std::mutex> lock(mTimerLock);
  return mTimer != nullptr;
}

void CSonySlaveSensor::StartExposureTimer(int32_t intervalMs) {
  std::lock_guard<std::mutex> lock(mTimerLock);
  // Set before the timer is created or re-timed, so the next tick begins with closing the gate. An
  // existing timer is reused, which keeps it to one timer per driver.
  mTimerState = 0;
  if (mTimer)
    mTimers.ChangeIntervalTime(mTimer, intervalMs);
  else
    mTimer = mTimers.CreateTimer(&CSonySlaveSensor::ExposureCtlTimerFunc, intervalMs, this);
}

void CSonySlaveSensor::RestartExposureTimer(int32_t intervalMs) {
  std::lock_guard<std::mutex> lock(mTimerLock);
  // Unlike StartExposureTimer, this never creates a timer: without a running cycle there is
  // nothing to restart.
  if (!mTimer) return;
  mTimerState = 0;
  mTimers.ChangeIntervalTime(mTimer, intervalMs);
}

void CSonySlaveSensor::StopExposureTimer() {
  // The lock is held until DestroyTimer has finished with the callback. The callback path must
  // therefore never take mTimerLock or call this method, or the two would wait for each other
  // forever.
  std::lock_guard<std::mutex> lock(mTimerLock);
  if (!mTimer) return;
  // Once this returns the callback neither runs nor will run again.
  mTimers.DestroyTimer(mTimer);
  mTimer = nullptr;
}

int CSonySlaveSensor::WriteGate(unsigned short value) {
  return SetSensorReg(mTraits.gateReg, value);
}

int CSonySlaveSensor::ExitSuperLongExposureMode() {
  // Stopped first, so no late tick can write the gate again after the idle value below.
  StopExposureTimer();
  // Every step runs even when an earlier one failed, so the gate is brought as close to idle as
  // possible.
  tavo::sensor::FirstFailure first;
  first(WriteGate(mTraits.gateIdle));
  const bool usb = Fpga_GetType() == 107;
  if (usb) first(WriteFpgaReg(kFpgaGate, kGateClosed));
  Sleep(15);
  if (usb) {
    // Writing 8 and then 0 pulses bit 3 with bit 0 clear and leaves the register at 0, whereas
    // CloseGate ends with bit 0 set.
    first(WriteFpgaReg(kFpgaGate, kGateNormal));
    first(WriteFpgaReg(kFpgaGate, 0));
  }
  return first.Status();
}

void CSonySlaveSensor::ExposureCtlTimerFunc(CTimer* timer, void* user) {
  // The user pointer is the driver that StartExposureTimer passed to CreateTimer.
  static_cast<CSonySlaveSensor*>(user)->OnTimer(timer);
}

// Closes the sensor gate and, on board 107, the FPGA gate, in the order the caller asks for. Other
// boards get the sensor write and the wait alone.
void CSonySlaveSensor::CloseGate(bool fpgaFirst) {
  const bool usb = Fpga_GetType() == 107;
  if (usb && fpgaFirst) WriteFpgaReg(kFpgaGate, kGateClosed);
  WriteGate(0);
  if (usb && !fpgaFirst) WriteFpgaReg(kFpgaGate, kGateClosed);
  // The wait lies between closing and the readout pulse; the pulse then writes 9 and 1, toggling
  // bit 3 while bit 0 keeps the gate closed.
  Sleep(15);
  if (usb) {
    WriteFpgaReg(kFpgaGate, kGateReadout);
    WriteFpgaReg(kFpgaGate, kGateClosed);
  }
}

void CSonySlaveSensor::LogCycle(bool exposureEnd, CTimer* timer) {
  const uint32_t now = GetTickCount();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives
  // 32 ms.
  const unsigned int sinceLast = now - mLastTick.load();
  if (exposureEnd)
    TLOG_Q("exposure finish, %p, %p, %u\n", static_cast<void*>(this), static_cast<void*>(timer),
           sinceLast);
  else
    TLOG_Q("acquire frame finish, %p, %p, %u\n", static_cast<void*>(this),
           static_cast<void*>(timer), sinceLast);
  mLastTick = now;
}

// Runs on the timer thread. An application thread may restart the cycle
// (state 0) meanwhile: the state moves on only from the value this pass
// acted on, and the restart sets its own interval after this pass returns.
void CSonySlaveSensor::OnTimer(CTimer* timer) {
  // State 0 occurs once per start; after it the cycle alternates between 2 and 1. A run goes 0, 2,
  // 1, 2, 1, with the gate closed for kGateClosedMs after states 0 and 1 and open for mGateOpenMs
  // after state 2.
  uint32_t state = mTimerState.load();
  switch (state) {
    case 0:  // just started: close the gate and read the frame out
      CloseGate(false);
      if (mTimerState.compare_exchange_strong(state, 2))
        mTimers.ChangeIntervalTime(timer, kGateClosedMs);
      break;
    case 2:  // open the gate for the exposure
      WriteGate(mTraits.gateOpen);
      if (Fpga_GetType() == 107) WriteFpgaReg(kFpgaGate, kGateOpen);
      // The open time is read here, so an exposure changed while the gate is open applies from the
      // next opening.
      if (mTimerState.compare_exchange_strong(state, 1)) {
        mTimers.ChangeIntervalTime(timer, mGateOpenMs.load());
        LogCycle(false, timer);
      }
      break;
    case 1:  // exposure done
      // The model's traits decide which gate closes first here, while the start in state 0 closes
      // the sensor's first.
      CloseGate(mTraits.fpgaBeforeGateAtExposureEnd);
      // CloseGate sleeps 15 ms, long enough for a restart to store 0. The exchange then fails, the
      // interval is left to the restart, and the next tick begins again at state 0.
      if (mTimerState.compare_exchange_strong(state, 2)) {
        mTimers.ChangeIntervalTime(timer, kGateClosedMs);
        LogCycle(true, timer);
      }
      break;
    default:
      break;
  }
}
