// SC130GS (1280 x 1024 global shutter, colour and mono): exposure counted in
// eighths of a line, frame and line lengths written as half values, gain as
// a coarse stage and a 6-bit fine code.
#pragma once

#include <cstdint>

#include "sensors/SensorInf.h"

// One class serves both the colour and the mono type: the factory table lists it under
// SENSOR_SC130GSC and SENSOR_SC130GSM, and the type given to the constructor tells them apart.
class CSC130GS : public SensorInf {
 public:
  // The factory's MakeDriver template calls this with exactly (type, device), so a changed
  // signature breaks the table rows.
  CSC130GS(SensorTypeE type, imginf* inf);

  // Static because SensorManualSet calls it before an object exists; any result but
  // CAMERA_STATUS_SUCCESS stops the creation.
  static int Check(SensorTypeE type, imginf* inf);
  // Answers for a type without an object; the one-argument override below belongs to a live
  // driver.
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);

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

  // Window fields from the kept resolution, as Init takes them.
  void SetSensorImage();
  // The 8-pair window list of Init.
  int SetCropWindow(uint32_t hstart, uint32_t vstart, uint32_t width, uint32_t height);

  // State the tests read back.
  uint32_t HMax() const { return mHMax; }
  uint32_t VMax() const { return mVMax; }
  // Nanoseconds, while mLineTimeUs holds microseconds; the two need to change together.
  double LineTimeNs() const { return mLineTimeNs; }
  uint32_t ExposureValue() const { return mExposureValue; }
  uint16_t CropHStart() const { return mCropHStart; }
  uint16_t CropVStart() const { return mCropVStart; }

 private:
  bool TriggerBoard();

  uint32_t mImageMode = 9;
  uint16_t mCropVStart = 0;
  uint16_t mCropHStart = 0;
  // 16 bits wide, so an offset must lie in 0 to 65535 before it is stored here.
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint32_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mHMax = 0;
  uint32_t mVMax = 0;
  // Starts at 200 ms, which is 5 frames per second.
  double mFrameTimeNs = 200000000.0;
  double mLineTimeNs = 0;
  double mClockPeriodNs = 0;
  uint32_t mExposureValue = 0;
  uint32_t mBlackLevel = 0;
  uint32_t mFovWidth = 0;
  uint32_t mFovHeight = 0;
  double mExposureUs = 0;
  double mLineTimeUs = 0;
  uint32_t mAnalogGain = 0;
  uint32_t mFrameSpeed = 2;
  SensorType_Tag mSensorType{};
  _tSensorCfg mSensorCfg{};
  // Starts as all zeros, and a width of 0 fails CheckWindow for any positive minimum, so a real
  // window has to be stored first.
  _tSdkImageResolution mResolution{};
};
