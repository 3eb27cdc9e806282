// EV76C560 (1280 x 1024 global shutter), colour and mono, on boards 100,
// 201, 203 and 305.
#pragma once

#include "sensors/EV76C5x0.h"

class CEV76C560 : public CEV76C5x0 {
 public:
  CEV76C560(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CEV76C5x0::GetSensorType;

  static const EvVariant& Variant();
};
