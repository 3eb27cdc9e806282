// OmniVision OV7725 (640 x 480 colour) with 8-bit registers; no trigger
// modes, no clock synthesiser, and the FPGA image parameters left alone.
#pragma once

#include "sensors/MT9SensorBase.h"

class COV7725 : public CMT9SensorBase {
 public:
  COV7725(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CMT9SensorBase::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int Uninit() override;
  int SetExposureLines(unsigned int lines) override;
  int SetExposure(double us) override;
  int SetFrameSpeed(int speed) override;
  int SetGain(unsigned int gain) override;
  int SetBlackLevel(int level) override;
  int Enable() override;
  int Disable() override;
  int SetSnapshotMode(int mode) override;
  int SnapshotTrigger() override;
  int GetImageInfo(_stImageInfo* info) override;
  int SetImageResolutionOffset(int h, int v) override;
  int GetCapability(SensorCapability& cap) override;

  // The window members from the kept resolution, as Init derives them.
  int SetSensorImage();

 private:
  uint16_t m_shutter_delay = 0;
};
