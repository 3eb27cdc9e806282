// What the IMX294 and IMX533 drivers share: Sony sensors that run as timing
// slaves of the FPGA (frame and line sync made by the FPGA), on board 107
// (USB) and 201 (GigE). Exposures of a second and more are timed by a
// periodic timer that opens and closes the sensor's exposure gate.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/TimerMng.h"
#include "sensors/SensorInf.h"

// The timer operations of the super-long exposure; the process timer service
// unless a test hands in its own.
class ExposureTimerOps {
 public:
  virtual ~ExposureTimerOps() = default;
  virtual CTimer* CreateTimer(TimerCallback callback, int32_t intervalMs, void* user) = 0;
  virtual void ChangeIntervalTime(CTimer* timer, int32_t intervalMs) = 0;
  virtual void DestroyTimer(CTimer* timer) = 0;
  static ExposureTimerOps& Process();
};

// Per-class constants of the family.
struct SlaveSensorTraits {
  const char* name;       // the driver's own identity record
  const char* sizeClass;
  uint32_t imageMode;
  int sensorWidth, sensorHeight;
  uint16_t cropHExtra, cropVExtra;  // sensor window start = offset + extra
  unsigned char i2cAddress;
  unsigned short standbyReg, standbyValue;
  unsigned short gateReg, gateOpen, gateIdle;  // the gate closes with 0
  bool fpgaBeforeGateAtExposureEnd;
  uint32_t hmax, vmax, sensorClock107, sensorClock201;
  _tExpose expose;
  uint32_t defaultResolution;
  uint64_t resolutionMask;
};

class CSonySlaveSensor : public SensorInf {
 public:
  CSonySlaveSensor(SensorTypeE type, imginf* inf, const SlaveSensorTraits& traits,
                   ExposureTimerOps* timers);
  ~CSonySlaveSensor() override;

  static constexpr int32_t kGateClosedMs = 100;  // time to read a frame out
  static constexpr double kSuperLongUs = 1000000.0;

  int Reset() override;
  int Uninit() override;
  int SetImageMode(unsigned int mode) override;
  int GetExpParam(unsigned int* lineTimeNs) override;
  int SetExposure(double us) override;
  int GetExposure(double* us) override;
  int GetExposureLineTime(double* us) override;
  int SetFrameTime(double time) override;
  int GetFrameTime(double* us) override;
  int SetFrameSpeed(int speed) override;
  int GetFrameSpeed(int* speed) override;
  int GetFrameParam(unsigned int* a, unsigned int* b) override;
  int SetResolution(int width, int height) override;
  int GetGainParam(unsigned int* min, unsigned int* max) override;
  int GetGain(unsigned int* gain) override;
  int SetBlackLevel(int level) override;
  int GetBlackLevel(int* level) override;
  int Enable() override;
  int Disable() override;
  int SetSnapshotMode(int mode) override;
  int SnapshotTrigger() override;
  int GetSensorType(SensorType_Tag* tag) override;
  int GetSensorCfg(_tSensorCfg* cfg) override;
  int GetImageInfo(_stImageInfo* info) override;
  int SetImageResolution(_tSdkImageResolution* res) override;
  int GetImageResolution(_tSdkImageResolution* res) override;
  int SetImageResolutionOffset(int h, int v) override;
  int GetCapability(SensorCapability& cap) override;

  // Ends a super-long exposure: no timer, gate idle, the FPGA's gate line
  // pulsed back to normal on board 107.
  int ExitSuperLongExposureMode();
  // The timer's callback; `user` is the driver.
  static void ExposureCtlTimerFunc(CTimer* timer, void* user);

  // State the tests read back.
  uint32_t HMax() const { return mHMax; }
  uint32_t VMax() const { return mVMax; }
  double LineTimeNs() const { return mLineTimeNs; }
  uint32_t SensorClock() const { return mSensorClock; }
  uint32_t ExposureLines() const { return mExposureLines; }
  uint16_t AdcBits() const { return mAdcBits; }
  uint16_t CropHStart() const { return mCropHStart; }
  uint16_t CropVStart() const { return mCropVStart; }
  uint32_t TimerState() const { return mTimerState.load(); }
  bool HasTimer();

 protected:
  static bool SupportedBoard(int board) { return board == 107 || board == 201; }
  bool SupportedBoard() { return SupportedBoard(Fpga_GetType()); }
  // Init's first steps: reset, format, window, sensor clock; a timer left by
  // an earlier stream is stopped first.
  int BeginInit(InitCameraParam_Tag* param);
  // Pause, FPGA input word, trigger set-up.
  int StartFpgaInput();
  void TakeWindow();
  // Frame and line sync of the FPGA for `frameLines` lines of mHMax.
  int WriteFrameSync(uint64_t frameLines);
  int WriteGate(unsigned short value);
  // Exposure timer (re)started at `intervalMs` with the cycle from its start.
  void StartExposureTimer(int32_t intervalMs);
  // As StartExposureTimer, but only for a timer that exists.
  void RestartExposureTimer(int32_t intervalMs);
  void StopExposureTimer();
  // mExposureLines and mExposureUs from `lines`, and the gate time of the
  // timer that follows.
  void KeepExposure(uint32_t lines);
  // What SnapshotTrigger does to a running super-long exposure.
  virtual void RestartCycleForTrigger() = 0;
  virtual bool InSuperLongExposure() = 0;
  unsigned short FpgaWord(unsigned short flow) const {
    return static_cast<unsigned short>(mAdcBits | m_fpgaFormatBits | flow);
  }

  const SlaveSensorTraits& mTraits;
  ExposureTimerOps& mTimers;

  uint32_t mImageMode;
  uint16_t mCropVStart = 0;
  uint16_t mCropHStart = 0;
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint16_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mHMax;
  uint32_t mVMax;
  double mFrameTimeNs = 200000000.0;
  double mLineTimeNs = 0;
  double mClockPeriodNs = 0;
  uint32_t mExposureLines = 0;
  uint32_t mSensorClock = 0;
  uint32_t mBlackLevel = 0;
  uint32_t mFovWidth = 0;
  uint32_t mFovHeight = 0;
  double mExposureUs = 0;
  double mLineTimeUs = 0;
  uint32_t mAnalogGain = 0;
  uint32_t mFrameSpeed = 2;
  SensorType_Tag mSensorType{};
  _tSensorCfg mSensorCfg{};
  _tSdkImageResolution mResolution{};
  uint16_t mAdcBits = 0;

 private:
  void OnTimer(CTimer* timer);
  void CloseGate(bool fpgaFirst);
  void LogCycle(bool exposureEnd, CTimer* timer);

  // The timer handle is created, changed and destroyed by application
  // threads under mTimerLock; the callback uses the handle it is given. The
  // state machine and what the callback reads are atomics.
  std::mutex mTimerLock;
  CTimer* mTimer = nullptr;
  std::atomic<uint32_t> mTimerState{1};
  std::atomic<uint32_t> mLastTick{0};
  std::atomic<int32_t> mGateOpenMs{0};
};
