// Firmware upgrade of USB 2.0 cameras: the USB controller's boot EEPROM, the
// MachXO2 CPLD from a JEDEC text (sysCONFIG over the I2C bridge) and the
// self-loading FPGA's embedded flash (the JTAG-instruction bridge), through
// the command primitives of the USB camera.
#pragma once

#include <cstdint>

#include "upgrade/Upgrade.h"

class CUsbCamera;

namespace upgrade {

constexpr uint32_t kU2EepromChunk = 1024;
// The camera's identity and configuration start here (as the EEPROM
// storage lays them out); a boot image must end before it.
constexpr uint32_t kU2EepromImageLimit = 0x3800;

enum U2ElementType : uint32_t { kU2Eeprom = 1, kU2Cpld = 3, kU2FpgaFlash = 4 };

}  // namespace upgrade

class CUpgradeU2Camera : public CUpgrade {
 public:
  explicit CUpgradeU2Camera(CUsbCamera* camera);
  int Upgrade(const char* path, UpgradeProgressFn progress, void* user) override;

  int UpdateUsbFw_by_TavoDriver(uint32_t size, const unsigned char* data, CUpgradeProgress& progress);
  // Writes an EEPROM image from `address` in 1024-byte pieces: 0 or -1.
  int UpdateFw_by_TavoDriver(uint32_t address, uint32_t size, const unsigned char* data,
                             CUpgradeProgress& progress);
  // Programs and verifies the CPLD from JEDEC text: 0 or -1.
  int Cpld_cfg(uint32_t size, const unsigned char* data, CUpgradeProgress& progress);
  // Erases and writes the FPGA's embedded flash, then reloads the FPGA: 0 or -13.
  int gw_configEFlash(uint32_t size, const unsigned char* data, CUpgradeProgress& progress);

 protected:
  int CheckElement(uint32_t type, uint32_t size, const unsigned char* data) override;
  int WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                   CUpgradeProgress& progress, bool* known) override;

 private:
  CUsbCamera* m_camera;
};
