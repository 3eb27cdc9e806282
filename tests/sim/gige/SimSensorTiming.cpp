/*
 * Derives a frame time in two stateless steps, PLL bytes to sensor clock, then clock and registers
 * to nanoseconds; a clock of 0 from the first makes the second return 0 too.
 */
#include "sim/gige/SimSensorTiming.h"

#include <cstddef>

namespace tavo_sim {
namespace {

constexpr double kGigeReferenceHz = 36e6;
constexpr size_t kPllMultiplier = 0, kPllInputDivider = 1, kPllSensorOutput = 4;

uint32_t Byte(const std::map<uint16_t, uint16_t>& regs, uint16_t reg) {
  const auto it = regs.find(reg);
  return it == regs.end() ? 0u : uint32_t{it->second} & 0xFF;
}

bool IsImx290(uint32_t sensorType) {
  return sensorType == 13 || sensorType == 14 || sensorType == 36 || sensorType == 37;
}

// IMX290: a frame is VMAX lines (0x3018..0x301A, 20 bits, low byte first);
// a line is HMAX (0x301C..0x301D) periods of four times the input clock.
double Imx290FrameTimeNs(const std::map<uint16_t, uint16_t>& regs, double inckHz) {
  const uint32_t vmax = Byte(regs, 0x3018) | Byte(regs, 0x3019) << 8 | (Byte(regs, 0x301A) & 0x0F) << 16;
  const uint32_t hmax = Byte(regs, 0x301C) | Byte(regs, 0x301D) << 8;
  // Registers missing from the map read as 0 and end here; the negated test also rejects a NaN
  // clock.
  if (vmax == 0 || hmax == 0 || !(inckHz > 0)) return 0;
  // Widening vmax to double first keeps the product from wrapping at 32 bits; 1125 lines of 4400
  // at 37.125 MHz give about 33.3 ms.
  return double(vmax) * hmax * 1e9 / (4.0 * inckHz);
}

}  // namespace

double GigeSensorClockHz(const std::array<uint8_t, 8>& pll) {
  const uint32_t d = pll[kPllInputDivider], out = pll[kPllSensorOutput];
  if (d == 0 || out == 0) return 0;
  return kGigeReferenceHz * pll[kPllMultiplier] / d / out;
}

double SensorFrameTimeNs(uint32_t sensorType, const std::map<uint16_t, uint16_t>& regs,
                         double sensorClockHz) {
  if (IsImx290(sensorType)) return Imx290FrameTimeNs(regs, sensorClockHz);
  return 0;
}

}  // namespace tavo_sim
