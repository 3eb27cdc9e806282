// Sony IMX265 (2048 x 1536 global shutter): the IMX264 driver with its own
// constants, a further initialisation pair, and 14 us added to the exposure
// it reports.
#pragma once

#include "sensors/IMX264.h"

class CIMX265 : public CIMX264 {
 public:
  CIMX265(SensorTypeE type, imginf* inf);

  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxGlobalShutter::GetSensorType;

  int SetSnapshotMode(int mode) override;
};
