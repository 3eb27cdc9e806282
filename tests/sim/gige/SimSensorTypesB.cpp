#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

const std::vector<SensorTypeFacts>& SensorTypesB() {
  static const std::vector<SensorTypeFacts> kRows = {
      // AR0130, AR0134, AR0144, AR0234: chip ID at 0x3000. The AR0144 board
      // joins four 1280 x 800 images side by side.
      {2, {{0, 0x3000, 0x2402}}, 1280, 960, false},
      {10, {{0, 0x3000, 0x2406}}, 1280, 960, true},
      {11, {{0, 0x3000, 0x2406}}, 1280, 960, false},
      {52, {{0, 0x3000, 0x0356}}, 1280, 800, true},
      {19, {{0, 0x3000, 0x0A56}}, 1920, 1200, true},
      {20, {{0, 0x3000, 0x0A56}}, 1920, 1200, false},
      // EV76C560, EV76C570: chip ID at 0x7F.
      {24, {{0, 0x7F, 0x0800}}, 1280, 1024, false},
      {25, {{0, 0x7F, 0x0800}}, 1280, 1024, true},
      {26, {{0, 0x7F, 0x0900}}, 1600, 1200, false},
      {27, {{0, 0x7F, 0x0900}}, 1600, 1200, true},
  };
  return kRows;
}

}  // namespace tavo_sim
