// Frame timing of the simulated camera's sensor: the clock the board's clock
// synthesiser gives the sensor from the eight bytes the driver programmed,
// and the frame time the sensor's own timing registers make of it. Only
// sensors whose timing is modelled have one; the others report 0.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace tavo_sim {

// The GigE boards' clock synthesiser: a 36 MHz reference, times the
// feedback multiplier m over the input divider d, divided by output 2's
// divider, clocks the sensor. Bytes in the programming order m, d, o0..o5;
// 0 when a divider is 0.
double GigeSensorClockHz(const std::array<uint8_t, 8>& pll);

// The frame time (ns) a sensor of `sensorType` runs at with these register
// values and input clock; 0 when the type's timing is not modelled or the
// registers do not give one yet.
double SensorFrameTimeNs(uint32_t sensorType, const std::map<uint16_t, uint16_t>& regs,
                         double sensorClockHz);

}  // namespace tavo_sim
