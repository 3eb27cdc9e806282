// Sony IMX225 (1280 x 960 rolling shutter, colour) on USB board 100, GigE
// board 201 and board 8, whose fixed clock reaches exposures beyond 20 s
// through a slow sensor clock and stretched lines.
#pragma once

#include <cstdint>

#include "sensors/SensorInf.h"

// Keeps the whole camera state in cached fields that start from fixed defaults. The public getters
// under the long-exposure call return those fields directly, so they show what the driver last
// stored, not what the sensor reports.
class CIMX225 : public SensorInf {
 public:
  CIMX225(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  // Static, so a type can be looked up without an object; the override of the same name further
  // down takes only the tag and is chosen by argument count.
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
  // Fills a reference, so unlike the pointer outputs above there is no null argument to handle.
  int GetCapability(SensorCapability& cap) override;

  // Board 8: exposures beyond 20 s on the 1 MHz clock, lines beyond the
  // shutter's reach by a longer line.
  int SetExposure_long(double us);

  // State the tests read back.
  uint32_t HMax() const { return mHMax; }
  uint32_t VMax() const { return mVMax; }
  double LineTimeNs() const { return mLineTimeNs; }
  uint32_t SensorClock() const { return mSensorClock; }
  uint32_t ExposureLines() const { return mExposureLines; }
  uint32_t GainCode() const { return mGainCode; }
  uint8_t Reg3009() const { return mReg3009; }
  // Any nonzero flag value counts as long exposure.
  bool LongExposure() const { return mLongExposure != 0; }
  uint32_t SavedHMax() const { return mSavedHMax; }
  uint16_t SlowClockBits() const { return mSlowClockBits; }
  uint16_t Adc10Bit() const { return mAdc10Bit; }

 private:
  // Asks the FPGA for its board type on every call, then leaves the decision to the static
  // overload.
  bool SupportedBoard() { return SupportedBoard(Fpga_GetType()); }
  // Works on a board number that is already known, without an object; 203, for example, gives
  // false.
  static bool SupportedBoard(int board) { return board == 100 || board == 201 || board == 8; }
  unsigned short FpgaWord(unsigned short flow) const;
  void TakeWindow();
  int WriteWindow();
  int WriteHMax();
  void RetakeTiming();
  int SwitchClock(bool slow);

  uint32_t mImageMode = 5;
  uint16_t mCropVStart = 0;
  uint16_t mCropHStart = 0;
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint16_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mHMax = 0;
  uint32_t mVMax = 0;
  // 200,000,000 ns is 200 ms a frame, or 5 frames a second, until a new frame time is stored.
  double mFrameTimeNs = 200000000.0;
  // Zero until the timing is worked out, and LineTimeNs() returns that zero unchanged.
  double mLineTimeNs = 0;
  double mClockPeriodNs = 0;
  uint32_t mGainCode = 0;
  uint32_t mExposureLines = 0;
  // At 37,125,000 Hz one tick lasts about 26.94 ns. mClockPeriodNs starts at 0, so the two fields
  // agree only once the period has been set.
  uint32_t mSensorClock = 37125000;
  uint32_t mBlackLevel = 0;
  uint32_t mFovWidth = 0;
  uint32_t mFovHeight = 0;
  double mExposureUs = 0;
  double mLineTimeUs = 0;
  uint32_t mAnalogGain = 0;
  uint32_t mFrameSpeed = 2;
  // The empty braces value-initialise this struct and the two below, so plain members do not start
  // with indeterminate contents.
  SensorType_Tag mSensorType{};
  _tSensorCfg mSensorCfg{};
  _tSdkImageResolution mResolution{};
  uint8_t mLongExposure = 0;
  uint16_t mFpgaInputBits = 0;
  uint8_t mReg3009 = 0;
  uint16_t mAdc10Bit = 0;
  uint32_t mSavedHMax = 0;
  uint16_t mSlowClockBits = 0;
  // FPGA image window start (a, b) of the preset Init programmed.
  unsigned short mFpgaStartA = 0;
  unsigned short mFpgaStartB = 0;
};
