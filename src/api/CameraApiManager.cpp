// Exports of the library and the manager level: they take no camera handle
// and reach the process-wide manager, creating it on first use.
#include <cstring>

#include "api/CameraApi.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"

namespace {

constexpr char kVersion[] = "V1.8.1.0";
// strncpy pads with zeros: the 8 characters of the version are followed by 23 zero bytes, and the
// 32nd byte of the caller's buffer is left alone.
constexpr size_t kVersionField = 31;  // the caller provides at least 32 bytes

// Get() may create the manager, so code that must not start it uses Peek() instead, as PinCamera
// and CameraUnInit do.
QuorCameraMgr& Manager() { return *mCamMgrFactory.Get(); }

}  // namespace

CHandleRegistry::Pin tavo_api::PinCamera(void* handle) {
  QuorCameraMgr* mgr = mCamMgrFactory.Peek();
  // An empty pin tests false, which WithCamera turns into -6 and WithCameraPtr into NULL.
  if (!mgr || !handle) return CHandleRegistry::Pin();
  return mgr->Handles().Acquire(handle);
}

extern "C" {

TAVO_API int CameraSdkGetVersionString(char* pVersion) {
  // Exactly 31 bytes: the text, then NULs.
  if (pVersion) std::strncpy(pVersion, kVersion, kVersionField);
  // A null pVersion is not an error: the copy is skipped and the answer is still success.
  return CAMERA_STATUS_SUCCESS;
}

TAVO_API int CameraEnumerateDevice(int* piCount) {
  // Manager() is called inside the guarded lambda, so an exception thrown while the manager is
  // being created also ends as -1 instead of crossing the C edge.
  return tavo_api::Export(__func__, [&] { return Manager().CameraEnumerateDevice(piCount); });
}

TAVO_API int CameraEnumerateDeviceFromOpenedDevList(int* piCount, int iNum, int* piFds,
                                                    int* piVidPids, char** ppPaths) {
  return tavo_api::Export(__func__, [&] {
    return Manager().CameraEnumerateDeviceFromOpenedDevList(piCount, iNum, piFds, piVidPids,
                                                            ppPaths);
  });
}

TAVO_API int CameraGetEnumIndexInfo(int iIndex, _tDevEnumInfo* pInfo) {
  return tavo_api::Export(__func__,
                          [&] { return Manager().CameraGetEnumIndexInfo(iIndex, pInfo); });
}

TAVO_API int CameraInit(void** phCamera, int iIndex) {
  return tavo_api::Export(__func__, [&] { return Manager().CameraInit(phCamera, iIndex); });
}

TAVO_API int CameraInitEx(void** phCamera, int iIndex, int iParamMode, int iParamTeam) {
  return tavo_api::Export(__func__, [&] {
    return Manager().CameraInitEx(phCamera, iIndex, iParamMode, iParamTeam);
  });
}

TAVO_API int CameraInitEx2(void** phCamera, const char* pFriendlyName) {
  return tavo_api::Export(__func__,
                          [&] { return Manager().CameraInitEx2(phCamera, pFriendlyName); });
}

TAVO_API int CameraInitEx3(void** phCamera, const char* pSerial) {
  return tavo_api::Export(__func__, [&] { return Manager().CameraInitEx3(phCamera, pSerial); });
}

TAVO_API int CameraUnInit(void* hCamera) {
  return tavo_api::Export(__func__, [&] {
    // Without a manager no camera is open: the answer is the manager's own,
    // without starting the transports for it.
    QuorCameraMgr* mgr = mCamMgrFactory.Peek();
    if (!mgr) {
      TLOG_Q("CameraDevUnInit %p\r\n", hCamera);
      return CAMERA_STATUS_PARAMETER_INVALID;
    }
    // The handle goes to the manager as it came, without a pin: this call ends the camera's life
    // rather than using it.
    return mgr->CameraDevUnInit(hCamera);
  });
}

TAVO_API int CameraGigeGetIp(const char* pSerial, _tGigeNetworkInfo* pInfo) {
  return tavo_api::Export(__func__, [&] {
    // Tested before Manager(), so a call without a serial does not create the manager. pInfo is
    // not tested here and reaches the manager as given.
    if (!pSerial) return CAMERA_STATUS_PARAMETER_INVALID;
    return Manager().CameraGigeGetIp(pSerial, pInfo);
  });
}

TAVO_API int CameraGigeSetIp(const char* pSerial, const _tGigeNetworkInfo* pInfo) {
  return tavo_api::Export(__func__, [&] {
    // The same order as in CameraGigeGetIp: a null serial is refused before the manager can be
    // created.
    if (!pSerial) return CAMERA_STATUS_PARAMETER_INVALID;
    return Manager().CameraGigeSetIp(pSerial, pInfo);
  });
}

}  // extern "C"
