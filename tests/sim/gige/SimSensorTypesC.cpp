#include "sim/gige/SimSensorTypes.h"

namespace tavo_sim {

// MT9P031, MT9T001, MT9J003, MT9M001, MT9V024, OV7725 and OV5640: chip IDs
// at register 0x0000 (OV7725: 0x0A; the OV5640 is never read), geometry of
// each driver's default resolution (the OV5640 always gives 1280 x 720).
const std::vector<SensorTypeFacts>& SensorTypesC() {
  static const std::vector<SensorTypeFacts> kRows = {
      {1, {{0, 0x0000, 0x1621}}, 2048, 1536, false},   // MT9T001
      {3, {{0, 0x0000, 0x1801}}, 2592, 1944, false},   // MT9P031C
      {4, {{0, 0x0000, 0x1801}}, 2592, 1944, true},    // MT9P031M
      {5, {{0, 0x0000, 0x1324}}, 752, 480, false},     // MT9V024C
      {6, {{0, 0x0000, 0x1324}}, 752, 480, true},      // MT9V024M
      {7, {{0, 0x0000, 0x8431}}, 1280, 1024, true},    // MT9M001
      {8, {{0, 0x0000, 0x2C01}}, 3664, 2748, false},   // MT9J003C
      {9, {{0, 0x0000, 0x2C01}}, 3664, 2748, true},    // MT9J003M
      {12, {{0, 0x0000, 0x8421}}, 1280, 1024, false},  // MT9M001C
      {15, {}, 1280, 720, false},                      // OV5640
      {18, {{0, 0x000A, 0x0077}}, 640, 480, false},    // OV7725
  };
  return kRows;
}

}  // namespace tavo_sim
