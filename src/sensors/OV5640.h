// OmniVision OV5640 behind a board that drives it itself: the driver keeps
// only the bookkeeping of a fixed 1280 x 720 output and never touches the
// device.
#pragma once

#include "sensors/MT9SensorBase.h"

class COV5640 : public CMT9SensorBase {
 public:
  COV5640(SensorTypeE type, imginf* inf);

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
  int GetImageResolution(_tSdkImageResolution* res) override;
  int GetCapability(SensorCapability& cap) override;

  // The window members from the kept resolution, as Init derives them.
  int SetSensorImage();
};
