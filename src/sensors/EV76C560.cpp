/*
 * Supplies the register lists, limits and pixel budgets that adapt the shared CEV76C5x0 driver to
 * this sensor. The constructor hands kVariant to the base class, which keeps a reference to it and
 * does the register work, while the static functions filter the two sensor types and test the chip
 * ID.
 */
#include "sensors/EV76C560.h"

#include "tavo_camera_status.h"

namespace {

constexpr unsigned short kGlobalShutter[] = {
    0xB9, 0x0880, 0xC1, 0x9E37, 0xC6, 0x0300, 0xC7, 0x0013, 0xC8, 0x7D55, 0xCA, 0x8EAF,
    0xCC, 0x3C57, 0xCD, 0x016F, 0xCE, 0x798D, 0xCF, 0x5557, 0xD0, 0x5057, 0xD1, 0x0207,
    0xD2, 0x017B, 0xD3, 0x0540, 0xD5, 0x053C, 0xD6, 0x3F59, 0xD7, 0x4042, 0xD8, 0x053C,
    0xDA, 0x0758, 0xDB, 0x0542, 0xDE, 0x5A5C, 0xFA, 0x0004};
constexpr unsigned short kRollingShutter[] = {0x8B, 0x0025, 0xC1, 0x9605, 0xC6, 0x0200,
                                              0xC7, 0x0013, 0xC8, 0x7D55, 0xE4, 0x0101,
                                              0xFA, 0x0004};
// Also programs a one-row window (0x92 = 200, 0x93 = 1), so sending it replaces the window
// registers that Init wrote.
constexpr unsigned short kOneLine[] = {0x84, 0x1070, 0x87, 0x0B01, 0x8B, 0x0025, 0x92, 0x00C8,
                                       0x93, 0x0001, 0xB9, 0x0880, 0xC1, 0x9605, 0xC6, 0x0200,
                                       0xC7, 0x0013, 0xC8, 0x7D55, 0xE4, 0x0101, 0xFA, 0x0004};
// A dropped entry would turn later values into register addresses; the counts catch that at build
// time.
static_assert(sizeof kGlobalShutter / sizeof kGlobalShutter[0] == 2 * 22, "22 pairs");
static_assert(sizeof kRollingShutter / sizeof kRollingShutter[0] == 2 * 7, "7 pairs");
static_assert(sizeof kOneLine / sizeof kOneLine[0] == 2 * 12, "12 pairs");

// Budgets are pixels per second: 78643200 / 1280 / 1024 gives 60 frames per second at speed 2. The
// set-up list is empty, so Init skips that step.
const EvVariant kVariant{
    SENSOR_EV76C560C, SENSOR_EV76C560M, "EV76C560", "src/EV76C560", 0x0800,
    9, 65535, 1280, 1024,
    SensorRegList(), kGlobalShutter, kRollingShutter, kOneLine,
    112, 112, 0x8000, 1033,
    {19660800, 39321600, 78643200}, {10485760, 19660800, 44564480}, 19660800,
    false, true, 10, false};

}  // namespace

const EvVariant& CEV76C560::Variant() { return kVariant; }

CEV76C560::CEV76C560(SensorTypeE type, imginf* inf) : CEV76C5x0(type, inf, kVariant) {}

int CEV76C560::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_EV76C560C && type != SENSOR_EV76C560M) return CAMERA_STATUS_NO_SENSOR;
  return SensorInf::GetSensorType(type, tag);
}

int CEV76C560::Check(SensorTypeE type, imginf* inf) {
  CEV76C560 probe(type, inf);
  return CheckChip(probe, inf, kVariant.chipId);
}
