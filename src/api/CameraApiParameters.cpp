// Per-camera exports of parameter groups and parameter files, device
// information and on-camera data. Every export here takes the camera handle
// first and follows the rules of CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

using tavo_api::FromBool;
using tavo_api::GetBool;
using tavo_api::WithCamera;

extern "C" {

TAVO_API int CameraSetParameterMode(void* hCamera, int iMode) {
  // iMode is forwarded as a plain int with no range test, so an unknown mode gets the controller's
  // answer.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetParameterMode(iMode); });
}

TAVO_API int CameraGetParameterMode(void* hCamera, int* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetParameterMode(piMode); });
}

TAVO_API int CameraSaveParameter(void* hCamera, int iTeam) {
  // iTeam is not compared with the number of groups here; a negative or too large value arrives at
  // the controller unchanged.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSaveParameter(iTeam); });
}

TAVO_API int CameraSaveParameterToFile(void* hCamera, const char* pPath) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSaveParameterToFile(pPath); });
}

TAVO_API int CameraReadParameterFromFile(void* hCamera, const char* pPath) {
  // A null or unreadable path is not caught at this level. The pin lasts until the controller
  // returns, so the camera cannot go away halfway through the file.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraReadParameterFromFile(pPath); });
}

TAVO_API int CameraLoadParameter(void* hCamera, int iTeam) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraLoadParameter(iTeam); });
}

TAVO_API int CameraGetCurrentParameterGroup(void* hCamera, int* piTeam) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetCurrentParameterGroup(piTeam); });
}

// ---- device information and on-camera data ----------------------------------------------------

TAVO_API int CameraWriteSN(void* hCamera, unsigned char* pSn, int iLevel) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // Levels 1 and 2 can be written; level 0 is refused here although CameraReadSN accepts it. The
    // test sits inside the lambda, so the handle is checked before the level.
    if (iLevel != 1 && iLevel != 2) return CAMERA_STATUS_PARAMETER_INVALID;
    return cam.CameraWriteSN(pSn, iLevel);
  });
}

TAVO_API int CameraReadSN(void* hCamera, unsigned char* pSn, int iLevel) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // One level more than for writing: 0, 1 and 2 are passed on, while -1 and 3 are refused before
    // the controller is reached.
    if (iLevel < 0 || iLevel > 2) return CAMERA_STATUS_PARAMETER_INVALID;
    // pSn comes without a length, so the caller has to provide room for whatever the controller
    // stores.
    return cam.CameraReadSN(pSn, iLevel);
  });
}

TAVO_API int CameraSaveUserData(void* hCamera, unsigned int uStart, unsigned char* pData,
                                int iLength) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // uStart is unsigned and iLength signed, and neither is tested here: a negative length reaches
    // the controller as a negative number. Code that adds the two must first rule that out, since
    // the sum would be computed as unsigned.
    return cam.CameraSaveUserData(uStart, pData, iLength);
  });
}

TAVO_API int CameraLoadUserData(void* hCamera, unsigned int uStart, unsigned char* pData,
                                int iLength) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // Takes the offset and length in the same order and types as CameraSaveUserData, so a block is
    // read back with the arguments it was saved with.
    return cam.CameraLoadUserData(uStart, pData, iLength);
  });
}

TAVO_API int CameraGetFriendlyName(void* hCamera, char* pName) {
  // No buffer size is passed with pName, so this level cannot limit how much is written there.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetFriendlyName(pName); });
}

TAVO_API int CameraSetFriendlyName(void* hCamera, char* pName) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetFriendlyName(pName); });
}

TAVO_API int CameraCheckFwUpdate(void* hCamera, int* pbNeeded) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // *pbNeeded ends as 0 or 1 whatever the status. A 0 after a failed call therefore does not
    // mean that no update is needed; the status decides whether the flag counts. With a null
    // pbNeeded the controller receives null and answers by its own rule.
    return GetBool(pbNeeded, [&](bool* v) { return cam.CameraCheckFwUpdate(v); });
  });
}

TAVO_API int CameraGetFirmwareVision(void* hCamera, char* pVersion) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetFirmwareVision(pVersion); });
}

TAVO_API int CameraGetDeviceType(void* hCamera, unsigned int* puType) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetDeviceType(puType); });
}

TAVO_API int CameraGetInerfaceVersion(void* hCamera, char* pVersion) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetInerfaceVersion(pVersion); });
}

TAVO_API int CameraGetCurDevInfo(void* hCamera, _tDevLoadInfo* pInfo) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetCurDevInfo(pInfo); });
}

TAVO_API int CameraUpgrade(void* hCamera, const char* pPath, CameraUpgradeProgress pProgress,
                           void* pContext) {
  // The pin covers the entire upgrade, so the controller outlives the progress calls made before
  // CameraUpgrade returns. pProgress and pContext are forwarded untouched, null included.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraUpgrade(pPath, pProgress, pContext);
  });
}

TAVO_API int CameraSetIntValue(void* hCamera, emSdkValueType iType, int iValue) {
  // iType selects which value is meant; neither it nor iValue is tested here, so an unknown type
  // is answered by the controller.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetIntValue(iType, iValue); });
}

TAVO_API int CameraGetIntValue(void* hCamera, emSdkValueType iType, int* piValue) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetIntValue(iType, piValue); });
}

TAVO_API int CameraShowSettingPage(void* hCamera, int bShow) {
  // FromBool makes a bShow of 1, 2 or -1 the same true, so the controller does not see the raw
  // int.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraShowSettingPage(FromBool(bShow)); });
}

TAVO_API int CameraSetActivePage(void* hCamera, long iPage, int iArgument) {
  // iPage is a long, which is 64 bits wide on 64-bit Linux and 32 bits on Windows; callers from
  // other languages must declare it to match the platform.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetActivePage(iPage, iArgument); });
}

TAVO_API int CameraCreateSettingPageEx(void* hCamera, ...) {
  // The variable arguments are not read: there is no va_start, and the controller gets nullptr
  // whatever the caller added. The handle is the one argument with an effect.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraCreateSettingPageEx(nullptr); });
}

TAVO_API int CameraCustomizeResolution(void* hCamera, _tSdkImageResolution* pResolution) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraCustomizeResolution(pResolution); });
}

TAVO_API int CameraCustomizeReferWin(void* hCamera, int iArg, int* piX, int* piY, int* piWidth,
                                     int* piHeight) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // The four pointers are adjacent and of one type, so the compiler would not notice a swapped
    // pair; keep them in the order x, y, width, height.
    return cam.CameraCustomizeReferWin(iArg, piX, piY, piWidth, piHeight);
  });
}

}  // extern "C"
