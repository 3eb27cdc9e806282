// The simulated USB 2.0 IMX290 camera's factory EEPROM, shared by the USB
// end-to-end tests.
#pragma once

#include <cstdint>
#include <vector>

#include "E2eCamera.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UsbSimBoards.h"

namespace tavo_e2e {

// The factory's identity with the settings defaults of the GigE camera
// (BGR24 output, unity colour matrix) in its property block.
inline std::vector<uint8_t> UsbFactoryEeprom(const usbsim::SimCameraSpec& spec) {
  tavo_sim::StoredIdentity id = Imx290Identity(spec.serial);
  id.portType = "USB2.0";
  id.deviceId = 0x1201u << 16 | spec.sensorType;
  id.property = Imx290Property(Imx290Defaults(), spec.boardId);
  return tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Identity(id).Build();
}

}  // namespace tavo_e2e
