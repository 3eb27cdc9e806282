// Per-camera exports of exposure, white balance, lookup tables and image
// processing. Every export here takes the camera handle first and follows the
// rules of CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

using tavo_api::FromBool;
using tavo_api::GetBool;
using tavo_api::WithCamera;

extern "C" {

// ---- auto exposure on/off, manual exposure and gain -----------------------------------------

TAVO_API int CameraSetAeState(void* hCamera, int bAuto) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAeState(FromBool(bAuto)); });
}

TAVO_API int CameraGetAeState(void* hCamera, int* pbAuto) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbAuto, [&](bool* v) { return cam.CameraGetAeState(v); });
  });
}

TAVO_API int CameraSetAnalogGain(void* hCamera, unsigned int uGain) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAnalogGain(uGain); });
}

TAVO_API int CameraGetAnalogGain(void* hCamera, unsigned int* puGain) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetAnalogGain(puGain); });
}

TAVO_API int CameraSetExposureTime(void* hCamera, double dMicroseconds) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetExposureTime(dMicroseconds); });
}

TAVO_API int CameraGetExposureTime(void* hCamera, double* pdMicroseconds) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetExposureTime(pdMicroseconds); });
}

// ---- image processor output -----------------------------------------------------------------

TAVO_API int CameraSetIspOutFormat(void* hCamera, int iMediaType) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetIspOutFormat(iMediaType); });
}

TAVO_API int CameraGetIspOutFormat(void* hCamera, int* piMediaType) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetIspOutFormat(piMediaType); });
}

// ---- auto exposure --------------------------------------------------------------------------

TAVO_API int CameraSetAeTarget(void* hCamera, unsigned short usTarget) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAeTarget(usTarget); });
}

TAVO_API int CameraGetAeTarget(void* hCamera, unsigned short* pusTarget) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetAeTarget(pusTarget); });
}

TAVO_API int CameraSetAeWindow(void* hCamera, unsigned int uX, unsigned int uY, unsigned int uWidth,
                               unsigned int uHeight) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetAeWindow(uX, uY, uWidth, uHeight);
  });
}

TAVO_API int CameraGetAeWindow(void* hCamera, unsigned int* puX, unsigned int* puY,
                               unsigned int* puWidth, unsigned int* puHeight) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetAeWindow(puX, puY, puWidth, puHeight);
  });
}

TAVO_API int CameraSetAeWinVisible(void* hCamera, int bVisible) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetAeWinVisible(FromBool(bVisible));
  });
}

TAVO_API int CameraGetAeWinVisible(void* hCamera, int* pbVisible) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbVisible, [&](bool* v) { return cam.CameraGetAeWinVisible(v); });
  });
}

TAVO_API int CameraSetAntiFlick(void* hCamera, int bEnable) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAntiFlick(FromBool(bEnable)); });
}

TAVO_API int CameraGetAntiFlick(void* hCamera, int* pbEnable) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbEnable, [&](bool* v) { return cam.CameraGetAntiFlick(v); });
  });
}

TAVO_API int CameraSetLightFrequency(void* hCamera, int iFrequency) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetLightFrequency(iFrequency); });
}

TAVO_API int CameraGetLightFrequency(void* hCamera, int* piFrequency) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetLightFrequency(piFrequency); });
}

TAVO_API int CameraGetExposureLineTime(void* hCamera, double* pdLineTime) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetExposureLineTime(pdLineTime); });
}

TAVO_API int CameraSetAeExposureMode(void* hCamera, int iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAeExposureMode(iMode); });
}

TAVO_API int CameraGetAeExposureMode(void* hCamera, int* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetAeExposureMode(piMode); });
}

TAVO_API int CameraSetAeExposureRange(void* hCamera, double dMin, double dMax) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAeExposureRange(dMin, dMax); });
}

TAVO_API int CameraGetAeExposureRange(void* hCamera, double* pdMin, double* pdMax) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetAeExposureRange(pdMin, pdMax); });
}

TAVO_API int CameraSetAeAnalogGainRange(void* hCamera, int iMin, int iMax) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetAeAnalogGainRange(iMin, iMax); });
}

TAVO_API int CameraGetAeAnalogGainRange(void* hCamera, int* piMin, int* piMax) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetAeAnalogGainRange(piMin, piMax);
  });
}

// ---- white balance --------------------------------------------------------------------------

TAVO_API int CameraSetWbMode(void* hCamera, int bAuto) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetWbMode(FromBool(bAuto)); });
}

TAVO_API int CameraGetWbMode(void* hCamera, int* pbAuto) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbAuto, [&](bool* v) { return cam.CameraGetWbMode(v); });
  });
}

TAVO_API int CameraSetGain(void* hCamera, unsigned short usR, unsigned short usG,
                           unsigned short usB) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetGain(usR, usG, usB); });
}

TAVO_API int CameraGetGain(void* hCamera, unsigned short* pusR, unsigned short* pusG,
                           unsigned short* pusB) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetGain(pusR, pusG, pusB); });
}

TAVO_API int CameraSetOnceWB(void* hCamera) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraSetOnceWB(); });
}

TAVO_API int CameraSetWbWindow(void* hCamera, unsigned int uX, unsigned int uY, unsigned int uWidth,
                               unsigned int uHeight) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetWbWindow(uX, uY, uWidth, uHeight);
  });
}

TAVO_API int CameraGetWbWindow(void* hCamera, unsigned int* puX, unsigned int* puY,
                               unsigned int* puWidth, unsigned int* puHeight) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetWbWindow(puX, puY, puWidth, puHeight);
  });
}

TAVO_API int CameraSetWbWinVisible(void* hCamera, int bVisible) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetWbWinVisible(FromBool(bVisible));
  });
}

TAVO_API int CameraGetWbWinVisible(void* hCamera, int* pbVisible) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbVisible, [&](bool* v) { return cam.CameraGetWbWinVisible(v); });
  });
}

// ---- lookup tables --------------------------------------------------------------------------

TAVO_API int CameraSetLutMode(void* hCamera, int iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetLutMode(iMode); });
}

TAVO_API int CameraGetLutMode(void* hCamera, int* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetLutMode(piMode); });
}

TAVO_API int CameraSetGamma(void* hCamera, int iGamma) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetGamma(iGamma); });
}

TAVO_API int CameraGetGamma(void* hCamera, int* piGamma) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetGamma(piGamma); });
}

TAVO_API int CameraSetContrastLut(void* hCamera, int iContrast) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetContrastLut(iContrast); });
}

TAVO_API int CameraGetContrastLut(void* hCamera, int* piContrast) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetContrastLut(piContrast); });
}

TAVO_API int CameraSelectLutPreset(void* hCamera, int iPreset) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSelectLutPreset(iPreset); });
}

TAVO_API int CameraGetLutPresetSel(void* hCamera, int* piPreset) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetLutPresetSel(piPreset); });
}

TAVO_API int CameraSetCustomLut(void* hCamera, int iChannel, unsigned short* pLut) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetCustomLut(iChannel, pLut); });
}

TAVO_API int CameraGetCustomLut(void* hCamera, int iChannel, unsigned short* pLut) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetCustomLut(iChannel, pLut); });
}

TAVO_API int CameraGetCurrentLut(void* hCamera, int iChannel, unsigned short* pLut) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetCurrentLut(iChannel, pLut); });
}

// ---- image processing -----------------------------------------------------------------------

TAVO_API int CameraSetSharpness(void* hCamera, int iSharpness) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetSharpness(iSharpness); });
}

TAVO_API int CameraGetSharpness(void* hCamera, int* piSharpness) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetSharpness(piSharpness); });
}

TAVO_API int CameraSetSaturation(void* hCamera, int iSaturation) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetSaturation(iSaturation); });
}

TAVO_API int CameraGetSaturation(void* hCamera, int* piSaturation) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetSaturation(piSaturation); });
}

TAVO_API int CameraSetContrast(void* hCamera, int iContrast) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetContrast(iContrast); });
}

TAVO_API int CameraGetContrast(void* hCamera, int* piContrast) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetContrast(piContrast); });
}

TAVO_API int CameraSetBayerAlgMode(void* hCamera, int iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetBayerAlgMode(iMode); });
}

TAVO_API int CameraGetBayerAlgMode(void* hCamera, int* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetBayerAlgMode(piMode); });
}

TAVO_API int CameraSetBayerAlgThreshold(void* hCamera, int iThreshold) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetBayerAlgThreshold(iThreshold); });
}

TAVO_API int CameraSetMirror(void* hCamera, int iDirection, int bEnable) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetMirror(iDirection, FromBool(bEnable));
  });
}

TAVO_API int CameraGetMirror(void* hCamera, int iDirection, int* pbEnable) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbEnable, [&](bool* v) { return cam.CameraGetMirror(iDirection, v); });
  });
}

TAVO_API int CameraSetMonochrome(void* hCamera, int bEnable) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetMonochrome(FromBool(bEnable)); });
}

TAVO_API int CameraGetMonochrome(void* hCamera, int* pbEnable) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbEnable, [&](bool* v) { return cam.CameraGetMonochrome(v); });
  });
}

TAVO_API int CameraSetCorrectDeadPixel(void* hCamera, int bEnable) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetCorrectDeadPixel(FromBool(bEnable));
  });
}

TAVO_API int CameraGetCorrectDeadPixel(void* hCamera, int* pbEnable) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return GetBool(pbEnable, [&](bool* v) { return cam.CameraGetCorrectDeadPixel(v); });
  });
}

TAVO_API int CameraSetBlackLevel(void* hCamera, int iBlackLevel) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetBlackLevel(iBlackLevel); });
}

TAVO_API int CameraGetBlackLevel(void* hCamera, int* piBlackLevel) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetBlackLevel(piBlackLevel); });
}

}  // extern "C"
