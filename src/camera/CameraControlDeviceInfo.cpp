// What the open camera is and the data kept on it: serial numbers, user data,
// friendly name, version texts, the current settings as one record, the
// firmware upgrade, the integer values and the setting-page stubs.
#include <cstdio>
#include <cstring>

#include "camera/CameraControl.h"
#include "platform/Log.h"
#include "platform/TextCopy.h"
#include "tavo_camera_status.h"

namespace {

// Answers what it can from the records cached in m_devInfo, m_devMiscInfo, m_devProperty and
// m_cameraParam, and passes the rest to the UD_ and Img_ calls. The friendly name and the integer
// values sent straight to the camera are cached after the call succeeds, so a refused value does
// not reach the cache. Both user data transfers go through one range check. One integer value is
// different: it closes the camera, changes the start settings and restarts.
constexpr size_t kNameBytes = 32;     // friendly name handed out
constexpr size_t kVersionBytes = 31;  // version texts: at most 31 bytes written

}  // namespace

int CameraControl::CameraWriteSN(unsigned char* sn, int level) {
  if (!sn) return CAMERA_STATUS_PARAMETER_INVALID;
  return UD_DevWriteSN(sn, level);
}

// Level 0 is answered from the cached device record without asking the camera; other levels are
// read through UD_DevReadSN.
int CameraControl::CameraReadSN(unsigned char* sn, int level) {
  if (!sn) return CAMERA_STATUS_PARAMETER_INVALID;
  if (level == 0) {
    // The stored number may fill its field without a NUL.
    const size_t n = strnlen(m_devInfo.acDevSn, sizeof m_devInfo.acDevSn);
    std::memcpy(sn, m_devInfo.acDevSn, n);
    // n can equal the whole field size, so the caller's buffer needs one byte more than acDevSn.
    sn[n] = 0;
    return CAMERA_STATUS_SUCCESS;
  }
  return UD_DevReadSN(sn, level);
}

int CameraControl::CheckUserDataRange(unsigned int address, int length) const {
  const int64_t size = m_devCfg.iUserDataSize;
  if (size <= 0) return CAMERA_STATUS_NOT_SUPPORTED;
  // The length is compared with the space left, in 64 bits, so a large address cannot wrap the
  // sum. With a size of 512 and address 500, length 12 passes and 13 is refused; address 512
  // passes with length 0.
  if (length < 0 || int64_t(address) > size || int64_t(length) > size - int64_t(address)) {
    TLOG_Q("user data %u+%d beyond %d\n", address, length, m_devCfg.iUserDataSize);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSaveUserData(unsigned int address, unsigned char* data, int length) {
  // The range comes first, so a camera without user data answers NOT_SUPPORTED even when data is
  // null.
  const int r = CheckUserDataRange(address, length);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  if (!data) return CAMERA_STATUS_PARAMETER_INVALID;
  return UD_DevSaveUserData(address, data, length);
}

int CameraControl::CameraLoadUserData(unsigned int address, unsigned char* data, int length) {
  const int r = CheckUserDataRange(address, length);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  if (!data) return CAMERA_STATUS_PARAMETER_INVALID;
  return UD_DevLoadUserData(address, data, length);
}

int CameraControl::CameraGetFriendlyName(char* out) {
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!out) return CAMERA_STATUS_SUCCESS;
  // The buffer size is not passed in, so the caller must provide at least kNameBytes.
  tavo::CopyText(out, kNameBytes, m_devInfo.acDevFriendlyName);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetFriendlyName(char* name) {
  if (!name) return CAMERA_STATUS_PARAMETER_INVALID;
  const int r = UD_DevSetFriendlyName(name);
  // A name the camera refused is reported, and the cached one stays.
  if (r != CAMERA_STATUS_SUCCESS) return r;
  tavo::CopyText(m_devInfo.acDevFriendlyName, kNameBytes, name);
  // Clears what an earlier, longer name left behind the first 32 bytes. The subtraction is
  // unsigned, so the field must not be shorter than kNameBytes.
  std::memset(m_devInfo.acDevFriendlyName + kNameBytes, 0,
              sizeof m_devInfo.acDevFriendlyName - kNameBytes);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraCheckFwUpdate(bool* needed) {
  // The answer is false without asking the camera.
  if (needed) *needed = false;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetFirmwareVision(char* out) {
  if (!out) return CAMERA_STATUS_SUCCESS;
  // The stored text may fill its field without a NUL.
  char text[sizeof m_devMiscInfo.acFwVersion + 1];
  tavo::CopyText(text, sizeof text, m_devMiscInfo.acFwVersion);
  tavo::CopyText(out, kVersionBytes, text);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetDeviceType(unsigned int* type) {
  if (type) *type = m_devInfo.uDeviceClass;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetInerfaceVersion(char* out) {
  if (!out) return CAMERA_STATUS_SUCCESS;
  const unsigned v = static_cast<unsigned>(m_devProperty.iLayoutVersion);
  char text[kVersionBytes];
  std::snprintf(text, sizeof text, "V%u.%u.%u.%u", (v >> 12) & 15, (v >> 8) & 15, (v >> 4) & 15,
                v & 15);
  tavo::CopyText(out, kVersionBytes, text);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetCurDevInfo(_tDevLoadInfo* info) {
  if (!info) return CAMERA_STATUS_SUCCESS;
  info->sDevInfo = m_devInfo;
  info->uValid = 1;
  // Works on a copy, so the windows, limits and rescaled gains below do not change the live
  // settings.
  _tDevLoadMode mode = m_cameraParam.sLoadMode;
  unsigned int w[4] = {};
  CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]);
  std::memcpy(mode.sIspAe.uAeWindow, w, sizeof w);
  CameraGetWbWindow(&w[0], &w[1], &w[2], &w[3]);
  std::memcpy(mode.sIspWb.uWbWindow, w, sizeof w);
  double min = 0, max = 0;
  // If the range cannot be read, the limits copied from m_cameraParam stay.
  if (CameraGetAeExposureRange(&min, &max) == CAMERA_STATUS_SUCCESS) {
    mode.sIspAe.dAeExposureMin = min;
    mode.sIspAe.dAeExposureMax = max;
  }
  // Turns a gain where 128 means one into percent: 192 * 100 >> 7 is 150. Multiplying before the
  // shift keeps the fraction from being lost early.
  mode.sIspWb.uGainR = mode.sIspWb.uGainR * 100 >> 7;
  mode.sIspWb.uGainG = mode.sIspWb.uGainG * 100 >> 7;
  mode.sIspWb.uGainB = mode.sIspWb.uGainB * 100 >> 7;
  info->sLoadMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraUpgrade(const char* path, CameraUpgradeProgress progress, void* context) {
  return UD_Upgrade(path, progress, context);
}

int CameraControl::CameraSetIntValue(emSdkValueType type, int value) {
  switch (static_cast<unsigned>(type)) {
    case 0: {
      if (value == 0) return CAMERA_STATUS_PARAMETER_INVALID;
      CtrlLock lock(m_ctrlLock);
      // The snapshot must be taken before iStartValue changes, since RestartOrRollBack receives it
      // as the earlier settings. The lock is held from here through the restart.
      const CameraParam03 before = m_cameraParam;
      CloseCameraDevice();
      m_cameraParam.iStartValue = value;
      return RestartOrRollBack(before, false);
    }
    case 1:
    case 3: {
      const int r = UD_SetIntValue(type, value);
      if (r != CAMERA_STATUS_SUCCESS) return r;
      (type == 1 ? m_intValue1 : m_intValue3) = value;
      return CAMERA_STATUS_SUCCESS;
    }
    case 2: {
      const int r = Img_SetWdrState(value);
      if (r != CAMERA_STATUS_SUCCESS) return r;
      // Kept in the load mode, which CameraGetCurDevInfo copies into its record.
      m_cameraParam.sLoadMode.bWdrState = static_cast<uint8_t>(value);
      return CAMERA_STATUS_SUCCESS;
    }
    default:
      return CAMERA_STATUS_PARAMETER_INVALID;
  }
}

int CameraControl::CameraSetStringValue(const char*, const char*) {
  return CAMERA_STATUS_PARAMETER_INVALID;
}

int CameraControl::CameraGetStringValue(const char*, const char*) {
  return CAMERA_STATUS_PARAMETER_INVALID;
}

int CameraControl::CameraShowSettingPage(bool) { return CAMERA_STATUS_SUCCESS; }

int CameraControl::CameraCreateSettingPageEx(void* window) {
  // Just the pointer is kept; no page is created here.
  m_settingPageWindow = window;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetActivePage(long page, int argument) {
  m_settingPage[1] = static_cast<int32_t>(page);
  m_settingPage[2] = argument;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraCustomizeResolution(_tSdkImageResolution* resolution) {
  // Both outcomes are errors, and the resolution is neither read nor written.
  return resolution ? CAMERA_STATUS_FAILED : CAMERA_STATUS_PARAMETER_INVALID;
}

int CameraControl::CameraCustomizeReferWin(int, int*, int*, int*, int*) {
  return CAMERA_STATUS_FAILED;
}
