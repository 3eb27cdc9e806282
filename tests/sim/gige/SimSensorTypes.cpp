#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

const SensorTypeFacts* FindSensorType(uint32_t sensorType) {
  for (const auto* family : {&SonySensorTypes(), &OnsemiSensorTypes(), &OtherSensorTypes()})
    for (const SensorTypeFacts& f : *family)
      if (f.sensorType == sensorType) return &f;
  return nullptr;
}

}  // namespace tavo_sim
