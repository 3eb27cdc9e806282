#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

const std::vector<SensorTypeFacts>& SensorTypesA() {
  static const std::vector<SensorTypeFacts> kRows = {
      // Sony global-shutter family (IMX264 to IMX335): no chip-ID register is
      // read; the default preset's size, colour then mono.
      {32, {}, 2448, 2048, false},
      {33, {}, 2448, 2048, true},
      {34, {}, 2048, 1536, false},
      {35, {}, 2048, 1536, true},
      {46, {}, 720, 540, false},
      {47, {}, 720, 540, true},
      {42, {}, 720, 540, false},
      {43, {}, 720, 540, true},
      {48, {}, 1440, 1080, false},
      {49, {}, 1440, 1080, true},
      {55, {}, 1920, 1200, false},
      {56, {}, 1920, 1200, true},
      {40, {}, 2592, 1944, false},
      {41, {}, 2592, 1944, true},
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
