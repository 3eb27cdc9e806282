// Per-camera exports of the controller's lifecycle. Every export here takes
// the camera handle first and follows the rules of CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

extern "C" {

TAVO_API int CameraGetCapability(void* hCamera, _tSdkCameraCapbility* pCapability) {
  return tavo_api::WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetCapability(pCapability);
  });
}

}  // extern "C"
