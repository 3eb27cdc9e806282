/*
 * Supplies the data that adapts the shared CEV76C5x0 driver to this sensor, including a set-up
 * list that goes out before the shutter list. The base class keeps a reference to kVariant and
 * reads it during Init, timing, gain and exposure calls.
 */
#include "sensors/EV76C570.h"

#include "tavo_camera_status.h"

namespace {

constexpr unsigned short kSetup[] = {
    0x87, 0x0A06, 0xBA, 0x80AF, 0xBF, 0x1E1E, 0xC7, 0x034F, 0xC8, 0xFFFD, 0xC9, 0x8D6F,
    0xCA, 0xBAC8, 0xCB, 0x0127, 0xCC, 0x0B1E, 0xCD, 0x161C, 0xCE, 0xA0B9, 0xCF, 0x0124,
    0xD1, 0x308C, 0xD2, 0x8383, 0xD3, 0x053D, 0xD4, 0x6F8C, 0xD5, 0x053C, 0xD6, 0x3F44,
    0xD7, 0x3F4E, 0xD8, 0x053C, 0xD9, 0x708B, 0xDA, 0x0760, 0xDB, 0x053D, 0xDC, 0x6F8C,
    0xDE, 0x5257, 0xE7, 0x4452, 0xE8, 0x0541, 0xE9, 0x5471, 0xEA, 0x0941, 0xEB, 0x5470,
    0xEC, 0x0871, 0xEE, 0x0941, 0xEF, 0x0745, 0xF0, 0x0541, 0xF1, 0x5471, 0xF3, 0x5053,
    0xF9, 0x2000, 0xFA, 0x308A, 0xFB, 0x0101};
constexpr unsigned short kGlobalShutter[] = {0xC1, 0x9922, 0xC6, 0x4300, 0xED, 0x516E};
// The rolling-shutter and one-line modes share one list on this sensor.
constexpr unsigned short kRollingShutter[] = {0xC1, 0x9905, 0xC6, 0x4222, 0xED, 0x4C5C};
static_assert(sizeof kSetup / sizeof kSetup[0] == 2 * 39, "39 pairs");

// At full window, speed 2 gives 96000000 / 1600 / 1200 = 50 frames per second, or 22 on board 305.
// The flags 0x8800 leave 0x7FF as the largest clock word.
const EvVariant kVariant{
    SENSOR_EV76C570C, SENSOR_EV76C570M, "EV76C570", "src/EV76C570", 0x0900,
    10, 9600, 1600, 1200,
    kSetup, kGlobalShutter, kRollingShutter, kRollingShutter,
    116, 232, 0x8800, 1200,
    {23040000, 48000000, 96000000}, {9600000, 19200000, 42240000}, 19200000,
    true, false, 50, true};

}  // namespace

const EvVariant& CEV76C570::Variant() { return kVariant; }

CEV76C570::CEV76C570(SensorTypeE type, imginf* inf) : CEV76C5x0(type, inf, kVariant) {}

// Sends the list alone; Init sends the same one through kVariant once the sensor is in standby.
int CEV76C570::SetSensorSetup() { return SetSensorRegs(kSetup); }

int CEV76C570::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_EV76C570C && type != SENSOR_EV76C570M) return CAMERA_STATUS_NO_SENSOR;
  return SensorInf::GetSensorType(type, tag);
}

int CEV76C570::Check(SensorTypeE type, imginf* inf) {
  // The probe resets the sensor, so settings programmed earlier must be sent again through Init.
  CEV76C570 probe(type, inf);
  return CheckChip(probe, inf, kVariant.chipId);
}
