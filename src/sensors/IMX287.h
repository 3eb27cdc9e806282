// Sony IMX287 (720 x 540 global shutter), colour and mono, on USB board 100
// and GigE board 201.
#pragma once

#include "sensors/ImxGlobalShutter.h"

class CIMX287 : public CImxGlobalShutter {
 public:
  CIMX287(SensorTypeE type, imginf* inf);

  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxGlobalShutter::GetSensorType;

 protected:
  int SetupBoard(InitCameraParam_Tag& param) override;
  int WriteInitLists() override;
};
