/*
 * Searches the three driver groups in order, so the first row with a matching type wins.
 */
#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

const SensorTypeFacts* FindSensorType(uint32_t sensorType) {
  for (const auto* group : {&SensorTypesA(), &SensorTypesB(), &SensorTypesC()})
    for (const SensorTypeFacts& f : *group)
      if (f.sensorType == sensorType) return &f;
  return nullptr;
}

}  // namespace tavo_sim
