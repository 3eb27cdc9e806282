// IMX290 camera module with its own processor for exposure control and
// wide-dynamic-range merging (GigE board 201 only). The driver sets up the
// module through the processor's registers and picks fixed exposure steps.
#pragma once

#include <cstdint>

#include "sensors/SensorInf.h"

// Declares a driver that answers the SensorInf calls from a set of cached settings: image mode,
// window, offsets, frame and line time, exposure, gain, black level, WDR state and exposure
// target. The static calls work from a sensor type without needing an instance, while the
// overrides act on the state of one camera. Two inline getters hand out the exposure target and
// the sensor clock directly.
class CIMX290_WDR : public SensorInf {
 public:
  CIMX290_WDR(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);

  // Step code of register 0x803C for an exposure of `ns` nanoseconds.
  static unsigned short ExposureStepCode(double ns);

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int Uninit() override;
  int SetImageMode(unsigned int mode) override;
  int GetExpParam(unsigned int* lineTimeNs) override;
  int SetExposureLines(unsigned int lines) override;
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
  int SetGain(unsigned int gain) override;
  int GetGain(unsigned int* gain) override;
  int SetBlackLevel(int level) override;
  int GetBlackLevel(int* level) override;
  int SetWdrState(int on) override;
  int GetWdrState(int* on) override;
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
  int SetAeTarget(int target) override;
  int GetCapability(SensorCapability& cap) override;

  uint32_t AeTarget() const { return mAeTarget; }
  uint32_t SensorClock() const { return mSensorClock; }

 private:
  // Asks the FPGA for its type at each call instead of caching the answer, and matches board 201
  // alone.
  bool OnBoard() { return Fpga_GetType() == kBoard; }
  static constexpr int kBoard = 201;

  uint32_t mImageMode = 15;
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint16_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  // Kept in nanoseconds, unlike the microseconds of GetFrameTime's parameter. The start value of
  // 200000000 ns is 200 ms, or five frames a second.
  double mFrameTimeNs = 200000000.0;
  double mLineTimeNs = 0;
  uint32_t mSensorClock = 0;
  uint32_t mBlackLevel = 0;
  uint32_t mFovWidth = 0;
  uint32_t mFovHeight = 0;
  double mExposureUs = 0;
  // The same quantity as mLineTimeNs in another unit, so a change to one has to be carried over to
  // the other.
  double mLineTimeUs = 0;
  uint32_t mAnalogGain = 0;
  uint32_t mFrameSpeed = 2;
  SensorType_Tag mSensorType{};
  _tSensorCfg mSensorCfg{};
  _tSdkImageResolution mResolution{};
  uint16_t mFpgaExtraBits = 0;
  uint32_t mWdrOn = 0;
  // Starts at 48, which AeTarget() returns until another target is stored.
  uint32_t mAeTarget = 48;
};
