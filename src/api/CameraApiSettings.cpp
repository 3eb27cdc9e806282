// Per-camera exports of exposure, white balance, lookup tables and image
// processing. Every export here takes the camera handle first and follows the
// rules of CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

using tavo_api::FromBool;
using tavo_api::GetBool;
using tavo_api::WithCamera;

extern "C" {

// ---- exposure ---------------------------------------------------------------------------------

TAVO_API int CameraSetAeState(void* hCamera, int bAuto) {
  // __func__ is read here, outside the lambda, so it names this export; inside the lambda it would
  // name the lambda's own call operator.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAeState(FromBool(bAuto)); });
}

TAVO_API int CameraGetAeState(void* hCamera, int* pbAuto) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // The caller passes an int pointer and the controller writes a bool, so the lambda gets the
    // bool pointer and GetBool stands between the two types.
    return GetBool(pbAuto, [&](bool* v) { return cam.CameraGetAeState(v); });
  });
}

TAVO_API int CameraSetAnalogGain(void* hCamera, unsigned int uGain) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAnalogGain(uGain); });
}

TAVO_API int CameraGetAnalogGain(void* hCamera, unsigned int* puGain) {
  // The types already match, so the caller's pointer goes straight to the controller.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetAnalogGain(puGain); });
}

TAVO_API int CameraSetExposureTime(void* hCamera, double dMicroseconds) {
  // Nothing is rounded on the way: 100.5 reaches the controller as 100.5.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetExposureTime(dMicroseconds); });
}

TAVO_API int CameraGetExposureTime(void* hCamera, double* pdMicroseconds) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetExposureTime(pdMicroseconds); });
}

// ---- image processing ---------------------------------------------------------------------------

TAVO_API int CameraSetIspOutFormat(void* hCamera, int iMediaType) {
  // The format crosses the interface as a signed int, so a code with its top bit set looks
  // negative here; OutFormat2CapacityIndex casts to uint32_t before it compares such codes.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetIspOutFormat(iMediaType); });
}

TAVO_API int CameraGetIspOutFormat(void* hCamera, int* piMediaType) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetIspOutFormat(piMediaType); });
}

}  // extern "C"
