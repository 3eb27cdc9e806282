// Aptina MT9V024 (752 x 480 global shutter), colour and mono, at one fixed
// pixel clock per board.
#pragma once

#include "sensors/MT9SensorBase.h"

class CMT9V024 : public CMT9SensorBase {
 public:
  CMT9V024(SensorTypeE type, imginf* inf);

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

  // The rows of the initialisation table this driver carries, and the
  // number of rows the whole table has.
  static SensorRegList KnownInitRows();
  static constexpr size_t kInitTableRows = 151;

 private:
  uint16_t m_shutter_delay = 0;
};
