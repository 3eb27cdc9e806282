// EV76C570 (1600 x 1200 global shutter), colour and mono, on boards 100,
// 201, 203 and 305.
#pragma once

#include "sensors/EV76C5x0.h"

class CEV76C570 : public CEV76C5x0 {
 public:
  CEV76C570(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CEV76C5x0::GetSensorType;

  // Sends the set-up list Init uses before the global-shutter list; the
  // list's status.
  int SetSensorSetup();

  static const EvVariant& Variant();
};
