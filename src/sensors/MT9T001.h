// Aptina MT9T001 (2048 x 1536 rolling shutter, colour). Fits any frame time
// by changing the pixel clock divider and both blanking registers.
#pragma once

#include "sensors/MT9SensorBase.h"

class CMT9T001 : public CMT9SensorBase {
 public:
  CMT9T001(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CMT9SensorBase::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int Uninit() override;
  int SetExposureLines(unsigned int lines) override;
  int SetExposure(double us) override;
  int SetFrameTime(double us) override;
  int SetFrameSpeed(int speed) override;
  int GetFrameParam(unsigned int* minUs, unsigned int* maxUs) override;
  int SetGain(unsigned int gain) override;
  int SetBlackLevel(int level) override;
  int Enable() override;
  int Disable() override;
  int SetSnapshotMode(int mode) override;
  int SnapshotTrigger() override;
  int GetCapability(SensorCapability& cap) override;

  // Pixel clock in Hz of divider register value d.
  static uint32_t PixelClockOf(uint32_t d);

 private:
  // What the frame-time fit changes.
  struct FrameFit {
    uint8_t divider;
    double pclkPeriod;
    uint32_t lineLength;
    uint32_t padH;
    uint32_t padV;
    double lineTime;
  };
  FrameFit SavedFit() const;
  void RestoreFit(const FrameFit& fit);
  // One step of the fit towards `frameNs`: the blanking at the present
  // divider, or one move of the divider, or the line length at a limit.
  void FitStep(double frameNs);
  // Shortest and longest frame of the present window, in ns.
  double ShortestFrameNs() const;
  double LongestFrameNs() const;
  // Holds the vertical blanking at `padV` and takes the line length whose
  // frame comes nearest `frameNs`, with the horizontal blanking in its limits.
  void FitLineLength(uint32_t padV, double frameNs);
  // A new divider: the line time of the present line length at its clock,
  // then the blanking that comes nearest `frameNs`.
  void RefitClock(uint32_t divider, double frameNs);
};
