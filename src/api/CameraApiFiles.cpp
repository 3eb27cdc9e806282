// Per-camera exports of snapshot files and AVI recording. Every export here
// takes the camera handle first and follows the rules of CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

using tavo_api::WithCamera;

extern "C" {

TAVO_API int CameraSaveImage(void* hCamera, const char* pPath, const unsigned char* pData,
                             const _stImageInfo* pInfo, unsigned int uFileType,
                             unsigned char ucQuality) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSaveImage(pPath, pData, pInfo, uFileType, ucQuality);
  });
}

TAVO_API int CameraStartRecord(void* hCamera, const char* pPath, int iArg1, int iArg2,
                               int iFrameRate) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraStartRecord(pPath, iArg1, iArg2, iFrameRate);
  });
}

TAVO_API int CameraPushOneFrame(void* hCamera, const unsigned char* pData,
                                const _stImageInfo* pInfo) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraPushOneFrame(pData, pInfo); });
}

TAVO_API int CameraStopRecord(void* hCamera) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraStopRecord(); });
}

}  // extern "C"
