// Sony IMX296 (1440 x 1080 global shutter), colour and mono, on USB boards
// 100 and 9 and GigE board 201. In a trigger mode its exposure control works
// in microseconds.
#pragma once

#include "sensors/ImxGlobalShutter.h"

class CIMX296 : public CImxGlobalShutter {
 public:
  CIMX296(SensorTypeE type, imginf* inf);

  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxGlobalShutter::GetSensorType;

  int SetBlackLevel(int level) override;

 protected:
  int SetupBoard(InitCameraParam_Tag& param) override;
  int WriteInitLists() override;
};
