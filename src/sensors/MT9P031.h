// Aptina MT9P031 (2592 x 1944 rolling shutter), colour and mono, on the
// 24-MHz and 12-MHz board families and the boards without FPGA triggers.
#pragma once

#include "sensors/MT9SensorBase.h"

class CMT9P031 : public CMT9SensorBase {
 public:
  CMT9P031(SensorTypeE type, imginf* inf);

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

  // The geometry of Init from the kept resolution; no register is written.
  int SetSensorImage();

 private:
  int WriteExposure(uint32_t lines);

  uint16_t m_shutter_delay = 0;
};
