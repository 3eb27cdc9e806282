// Sony IMX178 (3072 x 2048 rolling shutter), colour and mono, on USB board
// 104 and GigE boards 201 and 203.
#pragma once

#include <cstdint>

#include "sensors/SensorInf.h"

// Drives one colour or mono sensor behind the SensorInf interface. The overrides for bring-up,
// timing, exposure, gain, streaming and window work on one set of cached members, so a call that
// changes the clock or the line length affects what later exposure calls must reckon with. The
// inline accessors hand out those cached values and read no register. Most members start at zero,
// so timing figures mean something only after the sensor has been set up.
class CIMX178 : public SensorInf {
 public:
  CIMX178(SensorTypeE type, imginf* inf);

  // Static, like the two-argument GetSensorType, so a caller can ask about a type before it has an
  // object.
  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);

  // Rows of the settings list as the sensor is brought up with it.
  static constexpr int kSettingsPairs = 93;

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

  // State the tests read back.
  uint32_t HMax() const { return mHMax; }
  uint32_t VMax() const { return mVMax; }
  double LineTimeNs() const { return mLineTimeNs; }
  uint32_t SensorClock() const { return mSensorClock; }
  uint32_t ExposureLines() const { return mExposureLines; }
  uint32_t GainCode() const { return mGainCode; }
  bool LongExposure() const { return mLongExposure != 0; }
  uint16_t Adc10Bit() const { return mAdc10Bit; }

 private:
  // Compares the base class's m_sensorType, not the mSensorType tag kept below.
  bool IsMono() const { return m_sensorType == SENSOR_IMX178M; }
  // Asks for the board type on each call; a caller that already holds the number can use the
  // static overload instead.
  bool SupportedBoard() { return SupportedBoard(Fpga_GetType()); }
  static bool SupportedBoard(int board) { return board == 104 || board == 201 || board == 203; }
  void TakeWindow();
  int WriteWindow();

  uint32_t mImageMode = 20;
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint16_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mHMax = 0;
  uint32_t mVMax = 0;
  // Starts at 200,000,000 ns, which is 200 ms or 5 frames a second, while the line times below
  // start at 0.
  double mFrameTimeNs = 200000000.0;
  double mLineTimeNs = 0;
  double mClockPeriodNs = 0;
  uint32_t mGainCode = 0;
  uint32_t mExposureLines = 0;
  // In Hz: 54,000,000 gives a clock period of about 18.5 ns, though mClockPeriodNs itself starts
  // at 0.
  uint32_t mSensorClock = 54000000;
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
  uint8_t mLongExposure = 0;
  uint16_t mAdc10Bit = 0;
};
