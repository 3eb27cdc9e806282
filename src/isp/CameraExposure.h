// Per-camera auto exposure: measures the mean luminance of raw frames and
// steps exposure lines and analog gain towards the AE target (exposure before
// gain when brightening, gain before exposure when darkening), optionally in
// whole periods of the mains light. Setters record pending values from any
// thread; the frame thread applies them at the start of the next frame.
#pragma once

#include <cstdint>
#include <mutex>

#include "tavo_camera_types.h"

// Number of histogram bins of the luminance statistics.
#define RGBRANGE 256

// One populated luminance range found by the histogram analysis.
typedef struct CURY_RANGE {
  int32_t iStart;    // lowest luminance of the range
  int32_t iEnd;      // highest luminance
  int32_t iMean;     // mean luminance
  int32_t iCount;    // samples
  int32_t iPercent;  // share of the samples in percent
  int32_t iWeight;
} CURY_RANGE;

class CameraExposure {
 public:
  CameraExposure();
  virtual ~CameraExposure();
  CameraExposure(const CameraExposure&) = delete;
  CameraExposure& operator=(const CameraExposure&) = delete;

  // Loads limits and settings and restarts the measurement.
  void CameraExposureInit(_tExpose* limits, _tIspAe* settings, unsigned blackLevel);
  // White-balance gains (128 = 1.0) that the histogram statistics apply.
  int AEGetWhiteBalance(unsigned r, unsigned g, unsigned b);
  // One frame: writes the exposure lines and analog gain to use from now on.
  int AEProcess(_stImageInfo* info, uint8_t* data, int statMode, unsigned* expLines,
                unsigned* gain);
  int CE_GetCameraCurY(uint8_t* y);
  int CE_GetCameraAvgRgb(uint8_t* r, uint8_t* gr, uint8_t* gb, uint8_t* b);

  // Setters: record a pending value and the command; applied next frame.
  int CE_CameraSetAeState(int state);
  int CE_CameraSetAeTarget(unsigned short target);
  int CE_CameraSetAnalogGain(unsigned short gain);
  int CE_CameraSetAeWindow(unsigned x, unsigned y, unsigned w, unsigned h);
  int CE_CameraSetAntiFlick(int on);
  int CE_CameraSetLightFrequency(int frequency);
  int SetCameraFrame(double frameTime);
  int CameraSetBlackLevel(int level);
  int CameraSetAeAnalogGainRange(int min, int max);
  int CameraSetAeExposureRange(double min, double max);
  int CameraSetAeExposureMode(int mode);
  // The next measurement waits for frames taken with new manual values.
  int CameraSetStatisticYStart();

  // Getters of the applied settings; a null pointer is skipped.
  int CE_CameraGetAeState(int* state);
  int CE_CameraGetAeTarget(unsigned short* target);
  int CE_CameraGetAnalogGain(unsigned short* gain);
  int CE_CameraGetAeWindow(unsigned* x, unsigned* y, unsigned* w, unsigned* h);
  int CE_CameraGetAntiFlick(int* on);
  int CE_CameraGetLightFrequency(int* frequency);
  int CameraGetAeExposureMode(int* mode);
  int CameraGetAeExposureRange(double* min, double* max);
  int CameraGetAeAnalogGainRange(int* min, int* max);
  int CE_CameraGetExposureLineTime(double* lineTime);

  // Luminance measurements of a raw frame (0..255).
  int StatisticsAvg(uint8_t* data, _stImageInfo* info, uint8_t* y);
  int StatisticsWindow(uint8_t* data, _stImageInfo* info, uint8_t flag, uint8_t* y);
  int StatisticsHist(uint8_t* data, _stImageInfo* info, uint8_t* y);
  int StatisticsReferWindow(uint8_t* data, _stImageInfo* info, uint8_t* y);
  // Luminance of a 256-bin histogram of width x height samples.
  int CurY_StatisticsCalculate(unsigned width, unsigned height, unsigned* hist256,
                               uint8_t* rangeCount, CURY_RANGE* ranges);

  // Pushes y into the luminance history and returns the history's mean.
  uint8_t GetAvgCurY(uint8_t y);
  // The correction decision of AEProcess on the luminance already measured.
  void AutoExposureCtl();

 private:
  // Applied and pending settings. In the pending copy uAnalogGain and
  // uExposureLines are the targets of one correction step (never applied).
  struct Settings {
    uint32_t uAeState = 0;
    uint16_t uAeTarget = 0;
    uint32_t uAnalogGain = 0;
    uint32_t uExposureLines = 0;
    uint8_t bAeWindowOn = 0;
    uint8_t bAeWindowChanged = 0;
    uint32_t uAeWindow[4] = {0, 0, 0, 0};
    uint32_t bAntiFlick = 0;
    uint8_t iLightFrequency = 1;
    double dFrameTime = 200000.0;
    uint32_t uBlackLevel = 0;
    uint32_t iAeExposureMode = 0;
    double dAeExposureMin = -1.0;
    double dAeExposureMax = -1.0;
    int32_t iAeGainMin = 0;
    int32_t iAeGainMax = 0;
  };

  // Pending commands: the number of the last setter.
  enum Command : uint16_t {
    kCmdNone = 0,
    kCmdAeState = 1,
    kCmdAeTarget = 2,
    kCmdAnalogGain = 3,
    kCmdAeWindow = 5,
    kCmdAntiFlick = 6,
    kCmdLightFrequency = 7,
    kCmdFrameTime = 8,
    kCmdBlackLevel = 9,
    kCmdGainRange = 10,
    kCmdExposureRange = 11,
    kCmdExposureMode = 12,
  };

  struct Limits {
    uint32_t maxLines;
    uint32_t minLines;
  };

  void AECtlCmdHandle();
  int ExposureStatistics(_stImageInfo* info, uint8_t* data, int statMode, int* out);
  void ExposureAddCtl(double ratio);
  void ExposureSubCtl(double ratio);
  void ExposureParamSet(unsigned* expLines, unsigned* gain);

  uint32_t& TargetGain() { return m_pending.uAnalogGain; }
  uint32_t& TargetLines() { return m_pending.uExposureLines; }
  bool FlickerOn() const;
  Limits ExposureLimits() const;
  uint32_t FlickerRoundDown(uint32_t lines) const;
  void SetFlickerPeriod(uint8_t frequency);
  int HistogramOver(const uint8_t* data, const _stImageInfo* info, bool window, uint8_t* y);

  std::recursive_mutex m_mutex;  // pending settings, command word, init
  Settings m_applied;
  Settings m_pending;
  uint16_t m_command = kCmdNone;
  _tExpose m_limits = {0, 255, 1000, 1000, 1, 1};

  // Measurement and control state, touched by the frame thread only (the
  // frame counter and step scale also by CameraSetStatisticYStart, so all
  // their uses hold the lock).
  double m_dLineTime = 0.0;
  uint8_t m_uCurY = 128;
  uint8_t m_uYHistCount = 0;
  uint8_t m_uYHist[4] = {0, 0, 0, 0};
  double m_dFlickerPeriod = 10000.0;
  uint32_t m_iStepScale = 1;
  uint32_t m_iFrameCount = 2;
  uint32_t m_wbGain[3] = {128, 128, 128};
  // Channel averages R, G, Gr, Gb, B of the last histogram measurement.
  uint8_t m_avgR = 0;
  uint8_t m_avgG = 0;
  uint8_t m_avgGr = 0;
  uint8_t m_avgGb = 0;
  uint8_t m_avgB = 0;
};
