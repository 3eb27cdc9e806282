// Firmware upgrade of USB 2.0 cameras: the USB controller's boot EEPROM.
// Files that also carry CPLD (JEDEC) or FPGA embedded-flash elements are
// refused whole, before anything is written, since those parts are not
// programmed here.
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

 protected:
  int CheckElement(uint32_t type, uint32_t size, const unsigned char* data) override;
  int WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                   CUpgradeProgress& progress, bool* known) override;

 private:
  CUsbCamera* m_camera;
};
