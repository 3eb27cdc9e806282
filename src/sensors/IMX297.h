// Sony IMX297 (720 x 540 global shutter), colour and mono, on USB board 100
// and GigE board 201; its exposure limit is one second of lines.
#pragma once

#include "sensors/ImxGlobalShutter.h"

class CIMX297 : public CImxGlobalShutter {
 public:
  CIMX297(SensorTypeE type, imginf* inf);

  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxGlobalShutter::GetSensorType;

 protected:
  int SetupBoard(InitCameraParam_Tag& param) override;
  int WriteInitLists() override;
};
