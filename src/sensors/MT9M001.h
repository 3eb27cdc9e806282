// Aptina MT9M001 (1280 x 1024), mono (type 7) and its colour variant
// (type 12, which has no identity texts of its own).
#pragma once

#include "sensors/MT9SensorBase.h"

class CMT9M001 : public CMT9SensorBase {
 public:
  CMT9M001(SensorTypeE type, imginf* inf);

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
  int GetCapability(SensorCapability& cap) override;

 private:
  uint16_t m_shutter_delay = 0;
};
