#include "upgrade/UpgradeU2Camera.h"

#include <vector>

#include "platform/Log.h"
#include "tavo_camera_status.h"
#include "usb/UsbCamera.h"

using namespace upgrade;

CUpgradeU2Camera::CUpgradeU2Camera(CUsbCamera* camera) : CUpgrade(camera), m_camera(camera) {}

int CUpgradeU2Camera::Upgrade(const char* path, UpgradeProgressFn progress, void* user) {
  return RunUpgrade(path, progress, user);
}

int CUpgradeU2Camera::UpdateFw_by_TavoDriver(uint32_t address, uint32_t size,
                                             const unsigned char* data,
                                             CUpgradeProgress& progress) {
  if (size < 1) return 0;
  std::vector<unsigned char> piece(kU2EepromChunk);
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = size - done < kU2EepromChunk ? size - done : kU2EepromChunk;
    piece.assign(data + done, data + done + n);
    if (m_camera->WriteEEProm(address + done, piece.data(), n) != CAMERA_STATUS_SUCCESS) return -1;
    progress(n);
    done += n;
  }
  return 0;
}

int CUpgradeU2Camera::UpdateUsbFw_by_TavoDriver(uint32_t size, const unsigned char* data,
                                                CUpgradeProgress& progress) {
  return UpdateFw_by_TavoDriver(0, size, data, progress);
}

int CUpgradeU2Camera::CheckElement(uint32_t type, uint32_t size, const unsigned char*) {
  switch (type) {
    case kU2Eeprom:
      if (size > kU2EepromImageLimit) {
        TLOG_Q("EEPROM image of %u bytes reaches the camera's identity at 0x%x\n",
               static_cast<unsigned>(size), static_cast<unsigned>(kU2EepromImageLimit));
        return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
      }
      return 0;
    case kU2Cpld:
    case kU2FpgaFlash:
      TLOG_Q("flash type %u is not programmed on this camera\n", static_cast<unsigned>(type));
      return CAMERA_STATUS_NOT_SUPPORTED;
    default:
      return 0;
  }
}

int CUpgradeU2Camera::WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                                   CUpgradeProgress& progress, bool* known) {
  if (type != kU2Eeprom) {
    *known = false;
    return 0;
  }
  return UpdateUsbFw_by_TavoDriver(size, data, progress);
}
