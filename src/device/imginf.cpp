/*
 * Plays a sensor register list in order, handing register pairs to the caller's write function and
 * sleeping on pause pairs.
 */
#include "device/imginf.h"

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "tavo_camera_status.h"

int WriteSensorRegPairs(SensorRegList regs,
                        const std::function<int(unsigned short, unsigned short)>& write) {
  if (regs.empty() || regs.size() % 2 != 0) {
    TLOG_T("sensor register list of %zu words refused\r\n", regs.size());
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  for (size_t i = 0; i < regs.size(); i += 2) {
    const unsigned short reg = regs[i];
    const unsigned short value = regs[i + 1];
    // For example {0x0100, 1, 0xFFFF, 20, 0x0101, 0} writes 1, sleeps 20 ms, then writes 0.
    if (reg == kSensorRegPause) {
      if (value) Sleep(value);
      continue;
    }
    const int status = write(reg, value);
    // Pairs already written are not undone.
    if (status != CAMERA_STATUS_SUCCESS) return status;
  }
  return CAMERA_STATUS_SUCCESS;
}
