// Per-camera exports of parameter groups and parameter files. Every export
// here takes the camera handle first and follows the rules of CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

using tavo_api::WithCamera;

extern "C" {

TAVO_API int CameraSetParameterMode(void* hCamera, int iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetParameterMode(iMode); });
}

TAVO_API int CameraGetParameterMode(void* hCamera, int* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetParameterMode(piMode); });
}

TAVO_API int CameraSaveParameter(void* hCamera, int iTeam) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSaveParameter(iTeam); });
}

TAVO_API int CameraSaveParameterToFile(void* hCamera, const char* pPath) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSaveParameterToFile(pPath); });
}

TAVO_API int CameraReadParameterFromFile(void* hCamera, const char* pPath) {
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

}  // extern "C"
