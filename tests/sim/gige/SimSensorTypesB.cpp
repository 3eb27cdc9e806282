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
  };
  return kRows;
}

}  // namespace tavo_sim
