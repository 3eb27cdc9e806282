#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

const std::vector<SensorTypeFacts>& SensorTypesA() {
  static const std::vector<SensorTypeFacts> kRows = {
      // IMX294, IMX533, IMX225, IMX178: their drivers read no chip ID.
      {39, {}, 4144, 2822, false},  // IMX294C
      {38, {}, 3008, 3008, false},  // IMX533C
      {51, {}, 1280, 960, false},   // IMX225C
      {17, {}, 3072, 2048, false},  // IMX178C
      {21, {}, 3072, 2048, true},   // IMX178M
  };
  return kRows;
}

}  // namespace tavo_sim
