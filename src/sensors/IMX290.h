// Sony IMX290 (1920 x 1080 rolling shutter) in its colour, mono and Brenn
// variants, on the single-sensor boards and the boards that combine up to
// four sensors side by side.
#pragma once

#include <cstdint>

#include "sensors/SensorInf.h"

// Implements the SensorInf interface for this sensor family. The public overrides are what the
// camera layer calls, the inline getters expose the stored timing and clock values, and the
// private helpers divide set-up by board kind and keep window, HMAX and clock changes in separate
// steps.
class CIMX290 : public SensorInf {
 public:
  CIMX290(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  // Static, so it can be called with a type before an object exists. The one-argument override
  // further down is a separate overload that needs an instance.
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

  // State the tests read back.
  uint32_t HMax() const { return m_dHMax; }
  // These getters return the driver's stored copy and do not read the sensor, so they show what
  // was last computed or set here.
  uint32_t VMax() const { return mVMax; }
  double LineTimeNs() const { return mLineTimeNs; }
  double ClockPeriodNs() const { return mClockPeriodNs; }
  uint32_t PixelClock() const { return mPixelClock; }
  uint32_t SensorClock() const { return mSensorClock; }
  uint16_t CropHStart() const { return mCropHStart; }
  uint16_t CropVStart() const { return mCropVStart; }
  uint16_t FpgaInputBits() const { return mFpgaInputBits; }
  uint16_t SkipBits() const { return mSkipBits; }
  uint16_t Adc10Bit() const { return mAdc10Bit; }
  uint8_t ChannelCount() const { return mChannelCount; }
  // The flag is kept as a byte and any nonzero value counts as true.
  bool LongExposure() const { return mLongExposure != 0; }
  bool SlowClock() const { return mSlowClock != 0; }
  uint32_t SavedHMax() const { return mSavedHMax; }
  uint32_t ExposureLines() const { return mExposureLines; }
  uint8_t Reg3009() const { return mReg3009; }
  uint32_t GainCode() const { return mGainCode; }

 private:
  bool IsBrenn() const;
  bool IsMono() const;
  bool SupportedBoard() const;
  bool GroupP() const;
  bool MultiSensorBoard() const;
  // Asks the FPGA layer on each call instead of caching the answer. It is not const, so the const
  // predicates above cannot call it.
  int Board() { return Fpga_GetType(); }

  int SetupBoard(InitCameraParam_Tag* param);
  int InitMultiSensor(InitCameraParam_Tag* param);
  int InitParallel(InitCameraParam_Tag* param);
  int WriteOutputTables();
  void TakeWindow();
  void ComputeWindowTiming(uint32_t* w, uint32_t* h);
  int WriteWindowRegs(uint32_t w, uint32_t h);
  int WriteFpgaInputWord(unsigned short word);
  int WriteHMax();
  int StretchHMax(double us, double* lines);
  int SetNormalClock();
  int SetSlowClock();
  void RecomputeTiming();

  uint32_t mImageMode = 15;
  // The crop and offset fields are 16 bits wide while the sizes below have 32. A larger value
  // assigned here loses its upper bits: 65540 would become 4.
  uint16_t mCropVStart = 0;
  uint16_t mCropHStart = 0;
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint16_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t m_dHMax = 0;
  uint32_t mVMax = 0;
  // Nanoseconds: the starting value is 200 ms, or 5 frames per second. GetFrameTime hands out
  // microseconds, so a factor of 1000 lies between the two.
  double mFrameTimeNs = 200000000.0;
  // Zero until the timing has been worked out, so it must not be used as a divisor before then.
  double mLineTimeNs = 0;
  double mClockPeriodNs = 0;
  uint32_t mGainCode = 0;
  uint32_t mExposureLines = 0;
  uint32_t mSensorClock = 0;
  uint32_t mPixelClock = 146824000;
  uint32_t mBlackLevel = 0;
  uint32_t mFovWidth = 0;
  uint32_t mFovHeight = 0;
  // Microseconds, unlike the nanosecond timing fields above; mixing the two puts a result out by a
  // factor of 1000.
  double mExposureUs = 0;
  double mLineTimeUs = 0;
  uint32_t mAnalogGain = 0;
  uint32_t mFrameSpeed = 2;
  // The braces value-initialise these structures, so they hold defined contents even before the
  // constructor body runs.
  SensorType_Tag mSensorType{};
  _tSensorCfg mSensorCfg{};
  _tSdkImageResolution mResolution{};
  uint8_t mLongExposure = 0;
  uint8_t mSlowClock = 0;
  uint16_t mFpgaInputBits = 0;
  uint8_t mReg3009 = 0;
  uint16_t mAdc10Bit = 0;
  uint16_t mSkipBits = 0;
  // Starts at 0 while mFrameSpeed starts at 2, so the two fields are not interchangeable.
  uint32_t mRequestedSpeed = 0;
  uint32_t mSavedHMax = 0;
  uint8_t mEnabled = 0;
  uint8_t mChannelCount = 1;
  // The FPGA input word last written, restored after a window move.
  unsigned short mFpgaInputWord = 0;
};
