// PYTHON1300 (1280 x 1024 global shutter, colour and mono): brought up by
// its own power-up sequence, exposure and frame period in units of a
// programmable timer.
#pragma once

#include <cstdint>

#include "sensors/SensorInf.h"

// Keeps the sensor's state between calls, with Init filling the window and clock members that
// SetFrameSpeed, SetExposure and the reporting methods then work from. Timing members are in
// nanoseconds unless named Us, and gains are in thousandths, so 1000 is 1x.
class CPYTHON1300 : public SensorInf {
 public:
  CPYTHON1300(SensorTypeE type, imginf* inf);

  // Resets the device and reads its ID registers, whereas the static GetSensorType below needs no
  // hardware.
  static int Check(SensorTypeE type, imginf* inf);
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
  int GetCapability(SensorCapability& cap) override;

  // The sensor's power-up and power-down sequences.
  int EnableClockMngmnt1();
  int EnableClockMngmnt2();
  int DisableClockMngmnt2();
  int DisableClockMngmnt1();
  int RequiredUploads();
  int SoftPowerUp();
  int SoftPowerDown();
  int InitializeZeroROT();
  int InitializeNormalROT();

  // State the tests read back.
  uint16_t MultTimer() const { return mMultTimer; }
  uint16_t FrameLength() const { return mFrameLength; }
  uint32_t ExpLines() const { return m_expLines; }
  double LineTimeNs() const { return mLineTimeNs; }

 private:
  bool SupportedBoard();
  void RecomputeTiming();
  int FpgaInputWord(unsigned short flowBits);

  uint32_t mImageMode = 9;
  uint16_t mCropVStart = 0;
  uint16_t mCropHStart = 0;
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint16_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  // Stands at 200 ms until SetFrameSpeed works out the real period.
  double mFrameTimeNs = 200000000.0;
  // Follows the unit set by SetFrameSpeed, and is not changed when a long exposure stretches
  // mMultTimer.
  double mLineTimeNs = 0;
  double mClockPeriodNs = 0;
  // Sensor clocks in one timer unit: 72 at 72 MHz gives 1 us.
  uint16_t mMultTimer = 1;
  uint16_t mFrameLength = 0;
  uint32_t m_expLines = 0;
  uint32_t mSensorClock = 36000000;
  uint32_t mBlackLevel = 0;
  uint32_t mFovWidth = 0;
  uint32_t mFovHeight = 0;
  double mExposureUs = 0;
  double mLineTimeUs = 0;
  // The gain after rounding to the register code, which can be a little under the request.
  uint32_t mAnalogGain = 0;
  uint32_t mFrameSpeed = 2;
  SensorType_Tag mSensorType{};
  _tSensorCfg mSensorCfg{};
  // The last request as given; mWidth, mHeight and the offsets take their values from it in Init.
  _tSdkImageResolution mResolution{};
  uint16_t mFpgaInputBits = 0;
  // Zero until Init sets it to 1, and merged into the FPGA input words sent after that.
  uint16_t mFpgaInputExtra = 0;
};
