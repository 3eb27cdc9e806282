// Per-type facts of the image sensors the simulated cameras carry: what the
// chip-ID registers answer and the default geometry. The rows are kept in
// three files by driver group (SimSensorTypesA/B/C.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace tavo_sim {

struct SensorIdRegister {
  uint16_t device;  // I2C device word as the driver addresses it (GigE only)
  uint16_t reg;
  uint16_t value;
};

struct SensorTypeFacts {
  uint32_t sensorType = 0;                  // SensorTypeE value stored in the camera
  std::vector<SensorIdRegister> idRegisters;  // preloaded at power-up
  uint32_t width = 0, height = 0;           // the driver's default resolution
  bool mono = false;
  // Relative exposure x gain from the sensor registers (1.0: the reference
  // scene); null when the family does not model it.
  double (*response)(const std::map<uint16_t, uint16_t>& sensorRegs) = nullptr;
};

// IMX294, IMX533, IMX225, IMX178, IMX264, IMX265, IMX287, IMX297, IMX296,
// IMX392, IMX335.
const std::vector<SensorTypeFacts>& SensorTypesA();
// IMX183, IMX226, IMX206, PYTHON1300, SC130GS, AR0130, AR0134, AR0144,
// AR0234, EV76C560, EV76C570.
const std::vector<SensorTypeFacts>& SensorTypesB();
// MT9P031, MT9T001, MT9J003, MT9M001, MT9V024, OV7725, OV5640.
const std::vector<SensorTypeFacts>& SensorTypesC();

// The facts of one stored type, or null when no family lists it.
const SensorTypeFacts* FindSensorType(uint32_t sensorType);

}  // namespace tavo_sim
