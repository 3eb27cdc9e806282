// The shared implementation of the Sony global-shutter drivers (IMX264 and
// its family): fields, timing relations, exposure by shutter line with a
// stretched frame for long exposures, gain in decibel steps, trigger modes
// and reporting. Each driver supplies its constants as a model and overrides
// the steps in which it differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sensors/SensorInf.h"

namespace tavo {
namespace sensor {

// Sensor registers the family's algorithms use.
struct ImxGsRegisters {
  unsigned short standby;     // 1 stops, 0 runs
  unsigned short master;      // master start: 1 stops, 0 starts
  unsigned short vmax;        // 3 bytes, low first
  unsigned short hmax;        // 2 bytes, low first
  unsigned short shutter;     // SHS1: 3 bytes, low first
  unsigned short gain;        // code bits 0-7, then bit 8 in the next register
  unsigned short blackLevel;  // low byte, then high byte
  unsigned short triggerA;    // trigger-mode pair: 1 in a trigger mode
  unsigned short triggerB;
  unsigned short windowMode;  // 0 full frame, 3 cropped
  unsigned short crop;        // h start, v start, width, height: 2 bytes each
};

// How SetExposure treats a trigger mode.
enum class TriggerExposure {
  kStoreReduced,  // mExposureUs = t - 14 (plus the report offset), pulse t - 14
  kUnchanged,     // mExposureUs kept, pulse t - 14
  kAtLeast15,     // mExposureUs = max(t, 15), pulse that minus 14
};

// Clock synthesiser bytes and sensor clock of one board.
struct BoardClock {
  int board;
  unsigned char pll[8];
  double sensorClockHz;
  bool checked;  // false: the board reports no usable status
};

struct ImxGsModel {
  const char* source = "";     // file name the assertions report
  const char* partName = "";   // identity record of the object
  const char* sizeClass = "";
  SensorTypeE colourType{};
  SensorTypeE monoType{};
  ImxGsRegisters regs{};
  _tExpose expose{};
  _tResolutionRange range{};
  uint32_t fullWidth = 0;
  uint32_t fullHeight = 0;
  uint32_t defaultMode = 0;  // image mode and default preset
  uint64_t resolutionMask = 0;
  uint32_t gainR = 128, gainG = 128, gainB = 128;  // colour type
  uint32_t propertyValue = 0;                      // 0: left as prepared
  double sensorClockHz = 74250000.0;               // before Init sets the board's clock
  int streamBoards[4] = {0, 0, 0, 0};  // FPGA types served (0 ends the list)
  int extraResetBoard = 0;             // a board Reset serves beyond those
  unsigned char i2cAddress = 0;        // first argument of SetSensorI2CCfg
  uint16_t cropHStartOffset = 0;       // added to the even horizontal offset
  double reportOffsetUs = 0;           // added to the reported exposure
  uint32_t minExposureLines = 2;
  TriggerExposure triggerExposure = TriggerExposure::kStoreReduced;
  bool pulseOnTriggerMode = false;    // SetSnapshotMode sets the pulse width
  bool mode0ClearsTriggerB = true;    // continuous mode clears both trigger registers
  bool triggerLimitsInUs = false;     // trigger modes switch the line limits to us
  bool initSetsGainAndExposure = false;
  bool recomputeAfterFailedTiming = true;  // timing relations follow a failed write
  double exposureLimitSeconds = 0;         // SetFrameSpeed sets uExpLinesMax; 0: no
  unsigned enableStandbyWaitMs = 0;        // after the standby write of Enable
  unsigned enableMasterWaitMs = 0;
  bool enableFpgaFirst = true;             // the FPGA word before the sensor writes
  double gainStepTenths = 1.0;             // gain code steps in tenths of a dB
  unsigned short vmaxTopMask = 0x0F;       // bits of the third VMAX register
  // The 2.121 window: full-frame and cropped HMAX / VMAX, the full-frame list.
  uint32_t fullHMax = 0, fullVMax = 0, cropHMax = 0, cropVMargin = 0;
  SensorRegList fullFrameList;
  bool doubleHMaxFor12BitOn100 = false;
};

}  // namespace sensor
}  // namespace tavo

class CImxGlobalShutter : public SensorInf {
 public:
  CImxGlobalShutter(SensorTypeE type, imginf* inf, const tavo::sensor::ImxGsModel& model);

  // No chip test: the family is made from the stored type alone.
  static int Check(SensorTypeE type, imginf* inf);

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

  // Derives the window fields from the kept resolution.
  void SetSensorImage();
  // The nine-pair crop list: window mode 3, then start, width and height.
  int SetCropWindow(unsigned hstart, unsigned vstart, unsigned width, unsigned height);

  // State the tests read back.
  uint32_t HMax() const { return mHMax; }
  uint32_t VMax() const { return mVMax; }
  double LineTimeNs() const { return mLineTimeNs; }
  double SensorClock() const { return mSensorClock; }
  uint32_t ExposureLines() const { return mExposureLines; }
  uint32_t GainCode() const { return mGainCode; }
  bool LongExposure() const { return mLongExposure != 0; }
  bool TriggerExposureMode() const { return mTriggerExposure != 0; }
  uint16_t CropHStart() const { return mCropHStart; }
  uint16_t CropVStart() const { return mCropVStart; }
  uint16_t FpgaInputExtra() const { return mFpgaInputExtra; }
  uint16_t FpgaInputBits() const { return mFpgaInputBits; }
  uint8_t SensorCount() const { return mSensorCount; }
  uint32_t ImageMode() const { return mImageMode; }

 protected:
  // Identity texts of the class's two types; -57 for any other type.
  static int SensorTypeOf(SensorTypeE type, SensorType_Tag* tag, SensorTypeE colour,
                          SensorTypeE mono);

  // ---- steps a driver supplies ---------------------------------------------------
  // Clock and board set-up of Init: mFpgaInputExtra, the clock synthesiser,
  // mSensorClock; -4 for a board the driver does not serve.
  virtual int SetupBoard(InitCameraParam_Tag& param) = 0;
  // The register lists Init writes before the window.
  virtual int WriteInitLists() = 0;
  // Window registers, FPGA starts and the base HMAX / VMAX; returns the
  // status of the steps that are checked.
  virtual int SetupWindow();
  // New HMAX / VMAX for a frame speed; -4 or -6 before anything changes.
  virtual int FrameTiming(int speed);

  // ---- shared pieces ------------------------------------------------------------------
  const tavo::sensor::ImxGsModel& Model() const { return m_model; }
  bool IsColour() const { return m_sensorType == m_model.colourType; }
  bool Is12Bit() const { return m_fpgaFormatBits == 32; }
  bool StreamBoard() const;  // the FPGA parts run on this board
  int Board() { return Fpga_GetType(); }
  int PllSetting(const unsigned char (&bytes)[8]);
  // Programs the clock of this board's row and takes its sensor clock; -4
  // when no row names the board.
  template <size_t N>
  int SetBoardClock(const tavo::sensor::BoardClock (&rows)[N]) {
    return SetBoardClock(rows, N);
  }
  int SetBoardClock(const tavo::sensor::BoardClock* rows, size_t count);
  // Speed 2 keeps, 1 doubles, 0 triples; false for another speed.
  static bool SpeedFactor(int speed, uint32_t* factor);
  int WriteTiming();
  void RecomputeTiming();
  // The line limits outside a trigger mode.
  void RestoreLineLimits();
  // Pulse width of a trigger mode in whole microseconds, saturated to the
  // 32 bits of the two 16-bit halves.
  int SetPulseWidthUs(double us);
  // The window of an Init request lies on the sensor; -6 with a log line
  // before anything is programmed.
  virtual int CheckRequestedWindow(const _tSdkImageResolution& r);

  uint32_t mImageMode = 0;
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
  uint32_t mGainCode = 0;
  uint32_t mExposureLines = 0;
  double mSensorClock = 0;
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
  uint16_t mFpgaInputBits = 0;
  uint16_t mFpgaInputExtra = 0;
  uint8_t mTriggerExposure = 0;
  uint8_t mSensorCount = 1;      // sensors side by side on a multi-sensor board
  uint16_t mFpgaInputMode = 0;   // further input bits of the streaming word
  uint16_t mFpgaHStart = 0;      // FPGA image start chosen by the window
  uint16_t mFpgaVStart = 0;

 private:
  const tavo::sensor::ImxGsModel& m_model;
};
