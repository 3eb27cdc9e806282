#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

const std::vector<SensorTypeFacts>& SensorTypesA() {
  static const std::vector<SensorTypeFacts> kRows = {};
  return kRows;
}

}  // namespace tavo_sim
