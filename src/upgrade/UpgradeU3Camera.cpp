/*
 * Writes a USB 3.0 camera's controller firmware and FPGA configuration to fixed flash addresses,
 * and chooses the upgrade class for a USB camera. WriteElement maps the element type to an
 * address, and both kinds end in UpdateFw_by_TavoDriver, which leaves the block work to the
 * inherited WriteFlashRegion.
 */
#include "upgrade/UpgradeU3Camera.h"

#include "platform/Log.h"
#include "tavo_camera_status.h"
#include "upgrade/UpgradeU2Camera.h"
#include "usb/UsbCamera.h"

using namespace upgrade;

CUpgradeU3Camera::CUpgradeU3Camera(CQuorDevice* device) : CUpgrade(device) {}

int CUpgradeU3Camera::Upgrade(const char* path, UpgradeProgressFn progress, void* user) {
  return RunUpgrade(path, progress, user);
}

int CUpgradeU3Camera::UpdateFw_by_TavoDriver(uint32_t address, uint32_t size,
                                             const unsigned char* data,
                                             CUpgradeProgress& progress) {
  if (size == 0) return 0;
  // Any negative status becomes -1, so the particular cause does not reach the caller.
  return WriteFlashRegion(address, size, data, kU3BlockSize, progress) < 0 ? -1 : 0;
}

int CUpgradeU3Camera::UpdateUsbFw_by_TavoDriver(uint32_t size, const unsigned char* data,
                                                CUpgradeProgress& progress) {
  return UpdateFw_by_TavoDriver(kU3UsbFwAddress, size, data, progress);
}

int CUpgradeU3Camera::UpdateFpgaFw_by_TavoDriver(uint32_t size, const unsigned char* data,
                                                 CUpgradeProgress& progress) {
  return UpdateFw_by_TavoDriver(kU3FpgaAddress, size, data, progress);
}

int CUpgradeU3Camera::CheckElement(uint32_t type, uint32_t size, const unsigned char*) {
  // The firmware may fill 0x10000 = 65536 bytes; one more would overwrite the configuration block.
  // FPGA images are not bounded here.
  if (type == kU3UsbFw && size > kU3UsbFwLimit - kU3UsbFwAddress) {
    TLOG_Q("USB firmware of %u bytes reaches the configuration block\r\n",
           static_cast<unsigned>(size));
    return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
  }
  return 0;
}

int CUpgradeU3Camera::WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                                   CUpgradeProgress& progress, bool* known) {
  switch (type) {
    case kU3UsbFw: return UpdateUsbFw_by_TavoDriver(size, data, progress);
    case kU3Fpga: return UpdateFpgaFw_by_TavoDriver(size, data, progress);
    // Returns 0 as well, so `known` is what tells an unhandled type from a successful write.
    default: *known = false; return 0;
  }
}

int UpgradeUsbCameraDevice(CUsbCamera* camera, unsigned short deviceType, const char* path,
                           UpgradeProgressFn progress, void* user) {
  // Any word other than 0x1201 takes the USB 3.0 path, not just 0x1301.
  if (deviceType == 0x1201) {
    CUpgradeU2Camera up(camera);
    return up.Upgrade(path, progress, user);
  }
  CUpgradeU3Camera up(camera);
  return up.Upgrade(path, progress, user);
}
