// Per-type facts of the image sensors the simulated cameras carry: what the
// chip-ID registers answer and the default geometry. Each sensor family
// keeps its rows in its own file (SimSensorTypes<Family>.cpp).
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

// Rows of each family.
const std::vector<SensorTypeFacts>& SonySensorTypes();
const std::vector<SensorTypeFacts>& OnsemiSensorTypes();   // Aptina/onsemi, e2v, Python
const std::vector<SensorTypeFacts>& OtherSensorTypes();    // OmniVision, SmartSens

// The facts of one stored type, or null when no family lists it.
const SensorTypeFacts* FindSensorType(uint32_t sensorType);

}  // namespace tavo_sim
