// The Sony rolling-shutter sensors that run as timing slaves of the FPGA
// (IMX183, IMX226, IMX206): the FPGA makes HMAX clocks per line and VMAX
// lines per frame, the sensor holds read mode, shutter (SHR) and the frame
// periods an exposure spans (SVR). The drivers share fields, gain, trigger,
// stream and reporting; each adds its boards, clocks, lists and exposure.
#pragma once

#include <cstdint>

#include "sensors/SensorCommon.h"
#include "sensors/SensorInf.h"

// What differs between the drivers of the family besides their Init.
struct ImxFpgaTimedTraits {
  const char* source;        // file name the capability assertion names
  SensorTypeE colourType;
  SensorTypeE monoType;      // the colour type again when there is no mono variant
  const char* name;          // identity of the member record
  const char* sizeClass;
  uint32_t imageMode;
  _tExpose expose;
  int sensorWidth, sensorHeight;
  uint32_t defaultResolution;
  uint64_t resolutionMask;
  uint32_t gainR, gainG, gainB;  // default colour gains (mono: 128 each)
  // 12-bit formats on every board with a non-zero FPGA type; otherwise only
  // on the supported boards.
  bool twelveBitOnAnyBoard;
  int boards[5];  // FPGA types served, unused slots 0
};

class CImxFpgaTimed : public SensorInf {
 public:
  CImxFpgaTimed(SensorTypeE type, imginf* inf, const ImxFpgaTimedTraits& traits);

  int Uninit() override;
  int SetImageMode(unsigned int mode) override;
  int GetExpParam(unsigned int* lineTimeNs) override;
  int SetExposure(double us) override;
  int GetExposure(double* us) override;
  int GetExposureLineTime(double* us) override;
  int SetFrameTime(double time) override;
  int GetFrameTime(double* us) override;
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
  uint32_t HMax() const { return mHMax; }
  uint32_t VMax() const { return mVMax; }
  double LineTimeNs() const { return mLineTimeNs; }
  uint32_t SensorClock() const { return mSensorClock; }
  uint32_t ExposureLines() const { return mExposureLines; }
  uint16_t Svr() const { return mSvr; }
  uint16_t CropHStart() const { return mCropHStart; }
  uint16_t CropVStart() const { return mCropVStart; }
  uint16_t FpgaInputExtra() const { return mFpgaInputExtra; }
  uint16_t FpgaInputBits() const { return mFpgaInputBits; }

 protected:
  bool SupportedBoard() const;
  // Crop starts that follow an offset move (the IMX226 keeps them on the
  // sensor window; the others leave them as Init set them).
  virtual void MoveCropStarts() {}

  bool IsMono() const {
    return m_traits.monoType != m_traits.colourType && m_sensorType == m_traits.monoType;
  }
  bool TwelveBit() const { return m_fpgaFormatBits == 32; }
  int Board() { return Fpga_GetType(); }
  // A window the sensor can read: 0, else -6 and a log line.
  int CheckWindow(const _tSdkImageResolution& r) const;

  // Reset pulse (a GPIO pin, or the FPGA reset bit when pin is 0), then the
  // sensor bus and the waits of the family.
  int ResetWith(int pin);
  void TakeWindow();
  int FpgaInputWord(unsigned short flowBits);
  void RecomputeTiming();
  // Exposure in frame periods (SVR) and shutter (SHR) for `lines`; SHR
  // below `minShr` takes one more frame period.
  int SetSvrExposureLines(unsigned int lines, uint32_t minShr, bool hexLog);
  // The sensor's vertical window pairs (0x006F..0x0072) for a start and
  // height, and the horizontal ones (0x00F8..0x00FC) for a start and width
  // padded by `widthPad` before it is rounded.
  static void VerticalWindowPairs(tavo::sensor::RegPairs& regs, uint32_t vstart,
                                  uint32_t height);
  static void HorizontalWindowPairs(tavo::sensor::RegPairs& regs, uint32_t hstart,
                                    uint32_t width, uint32_t widthPad);

  const ImxFpgaTimedTraits& m_traits;

  uint32_t mImageMode;
  uint16_t mCropVStart = 0;
  uint16_t mCropHStart = 0;
  uint16_t mHOffset = 0;
  uint16_t mVOffset = 0;
  uint16_t mReadMode = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mHMax = 0;
  uint32_t mVMax = 0;
  double mFrameTimeNs = 200000000.0;
  double mLineTimeNs = 0;
  double mClockPeriodNs = 0;
  uint32_t mExposureLines = 0;
  uint16_t mSvr = 0;
  uint32_t mSensorClock = 72000000;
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
  uint16_t mFpgaInputBits = 0;
  uint16_t mFpgaInputExtra = 0;
};
