#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

const std::vector<SensorTypeFacts>& SensorTypesB() {
  static const std::vector<SensorTypeFacts> kRows = {
      // FPGA-timed Sony sensors, PYTHON1300, SC130GS. Only the PYTHON1300 is
      // asked for its chip: register 0 holds 0x50D0 and register 1 holds 1.
      {22, {}, 5472, 3648, false},  // IMX183C, preset 22
      {23, {}, 5472, 3648, true},   // IMX183M
      {30, {}, 4000, 3000, false},  // IMX226C, preset 24
      {31, {}, 4000, 3000, true},   // IMX226M
      {16, {}, 4608, 3456, false},  // IMX206, preset 18
      {28, {{0, 0, 0x50D0}, {0, 1, 1}}, 1280, 1024, false},  // PYTHON1300C, preset 9
      {29, {{0, 0, 0x50D0}, {0, 1, 1}}, 1280, 1024, true},   // PYTHON1300M
      {53, {}, 1280, 1024, false},  // SC130GSC, preset 9
      {54, {}, 1280, 1024, true},   // SC130GSM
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
