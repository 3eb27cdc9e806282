// Firmware upgrade of USB 3.0 cameras: the USB controller firmware and the
// FPGA configuration in the serial flash, erased, written and verified.
#pragma once

#include <cstdint>

#include "upgrade/Upgrade.h"

namespace upgrade {

constexpr uint32_t kU3BlockSize = 1024;
constexpr uint32_t kU3UsbFwAddress = 0x0;
constexpr uint32_t kU3FpgaAddress = 0x20000;
// The configuration block follows the controller firmware.
constexpr uint32_t kU3UsbFwLimit = 0x10000;

enum U3ElementType : uint32_t { kU3UsbFw = 1, kU3Fpga = 2 };

}  // namespace upgrade

class CUpgradeU3Camera : public CUpgrade {
 public:
  explicit CUpgradeU3Camera(CQuorDevice* device);
  int Upgrade(const char* path, UpgradeProgressFn progress, void* user) override;

  int UpdateUsbFw_by_TavoDriver(uint32_t size, const unsigned char* data, CUpgradeProgress& progress);
  int UpdateFpgaFw_by_TavoDriver(uint32_t size, const unsigned char* data,
                                 CUpgradeProgress& progress);
  // Erases, writes and verifies one region: 0 or -1.
  int UpdateFw_by_TavoDriver(uint32_t address, uint32_t size, const unsigned char* data,
                             CUpgradeProgress& progress);

 protected:
  int CheckElement(uint32_t type, uint32_t size, const unsigned char* data) override;
  int WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                   CUpgradeProgress& progress, bool* known) override;
};

class CUsbCamera;

// The USB device's upgrade by its device type word (0x1201 or 0x1301).
int UpgradeUsbCameraDevice(CUsbCamera* camera, unsigned short deviceType, const char* path,
                           UpgradeProgressFn progress, void* user);
