// Per-camera exports of frame speed, resolution, sensor output format,
// trigger, strobe, the input and output lines and the GigE stream. Every
// export here takes the camera handle first and follows the rules of
// CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

using tavo_api::WithCamera;

extern "C" {

// ---- frame speed, frame time and resolution -------------------------------------------------

TAVO_API int CameraGetFrameTime(void* hCamera, double* pdFrameTime) {
  // Goes to CameraGetFrame: the controller's method lacks the Time of the export's name.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetFrame(pdFrameTime); });
}

TAVO_API int CameraSetFrameSpeed(void* hCamera, int iSpeed) {
  // iSpeed is not compared with the speeds the camera offers; an index out of range arrives at the
  // controller unchanged.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetFrameSpeed(iSpeed); });
}

TAVO_API int CameraGetFrameSpeed(void* hCamera, int* piSpeed) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetFrameSpeed(piSpeed); });
}

TAVO_API int CameraSetResolution(void* hCamera, int iIndex) {
  // Takes an index where CameraSetResolutionEx takes a structure. Neither export examines its
  // argument, so a bad index or a null structure is answered by the controller.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetResolution(iIndex); });
}

TAVO_API int CameraGetResolution(void* hCamera, int* piIndex) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetResolution(piIndex); });
}

TAVO_API int CameraSetResolutionEx(void* hCamera, _tSdkImageResolution* pResolution) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetResolutionEx(pResolution); });
}

TAVO_API int CameraGetResolutionEx(void* hCamera, int iIndex, _tSdkImageResolution* pResolution) {
  // Index and pointer are forwarded together, so when both are bad it is the controller that
  // decides which one is reported.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetResolutionEx(iIndex, pResolution);
  });
}

TAVO_API int CameraGetCurResolution(void* hCamera, _tSdkImageResolution* pResolution) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetCurResolution(pResolution); });
}

TAVO_API int CameraGetOutImageSize(void* hCamera, unsigned int* puWidth, unsigned int* puHeight) {
  // Both sizes come from one controller call; fetching them in two calls could pair a width with
  // the height of another setting.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetOutImageSize(puWidth, puHeight);
  });
}

TAVO_API int CameraSetSensorOutPixelFormat(void* hCamera, unsigned int uMediaType) {
  // The format code is forwarded without a test against the formats the camera supports.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetSensorOutPixelFormat(uMediaType);
  });
}

TAVO_API int CameraGetSensorOutPixelFormat(void* hCamera, unsigned int* puMediaType) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetSensorOutPixelFormat(puMediaType);
  });
}

// ---- trigger --------------------------------------------------------------------------------

TAVO_API int CameraSetTriggerMode(void* hCamera, int iMode) {
  // The mode stays a plain int, and a negative or unknown value is not filtered out here.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetTriggerMode(iMode); });
}

TAVO_API int CameraGetTriggerMode(void* hCamera, int* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetTriggerMode(piMode); });
}

TAVO_API int CameraSetTriggerFrameCount(void* hCamera, int iCount) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetTriggerFrameCount(iCount); });
}

TAVO_API int CameraGetTriggerFrameCount(void* hCamera, int* piCount) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetTriggerFrameCount(piCount); });
}

TAVO_API int CameraSetTriggerDelayTime(void* hCamera, unsigned int uDelay) {
  // The delay is unsigned: a caller passing -1 hands over 4294967295, and that is the number the
  // controller gets.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetTriggerDelayTime(uDelay); });
}

TAVO_API int CameraGetTriggerDelayTime(void* hCamera, unsigned int* puDelay) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetTriggerDelayTime(puDelay); });
}

TAVO_API int CameraSetTriggerJitterTime(void* hCamera, int iLine, unsigned int uTime) {
  // Line and time are both integers that convert silently, so exchanging them would still compile;
  // the line comes first here and in the other per-line exports.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetTriggerJitterTime(iLine, uTime);
  });
}

TAVO_API int CameraGetTriggerJitterTime(void* hCamera, int iLine, unsigned int* puTime) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetTriggerJitterTime(iLine, puTime);
  });
}

TAVO_API int CameraSetTriggerSignalType(void* hCamera, int iLine, emExtTrigSignal iType) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetTriggerSignalType(iLine, iType);
  });
}

TAVO_API int CameraGetTriggerSignalType(void* hCamera, int iLine, emExtTrigSignal* piType) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // A null pointer is passed on instead of being refused here, so the controller's own rule for
    // null decides the status.
    if (!piType) return cam.CameraGetTriggerSignalType(iLine, nullptr);
    // The controller writes into this local, not into the caller's variable. The plain 0 compiles
    // because the type is not a C++ enumeration, which would need a cast.
    emExtTrigSignal value = 0;
    const int r = cam.CameraGetTriggerSignalType(iLine, &value);
    // Stored on success alone: after a failure *piType keeps its former value, even if the
    // controller had already written to the local. GetBool behaves differently and stores 0 or 1
    // whatever the result.
    if (r == CAMERA_STATUS_SUCCESS) *piType = value;
    return r;
  });
}

// ---- strobe ---------------------------------------------------------------------------------

TAVO_API int CameraSetStrobeMode(void* hCamera, int iLine, emStrobeControl iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetStrobeMode(iLine, iMode); });
}

TAVO_API int CameraGetStrobeMode(void* hCamera, int iLine, emStrobeControl* piMode) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // Has to come before the local is used: with a null piMode the store below would write through
    // a null pointer.
    if (!piMode) return cam.CameraGetStrobeMode(iLine, nullptr);
    emStrobeControl value = 0;
    const int r = cam.CameraGetStrobeMode(iLine, &value);
    // The same rule as in CameraGetTriggerSignalType: a failed call leaves the caller's former
    // mode in place.
    if (r == CAMERA_STATUS_SUCCESS) *piMode = value;
    return r;
  });
}

TAVO_API int CameraSetStrobeDelayTime(void* hCamera, int iLine, unsigned int uDelay) {
  // The line is signed and the delay unsigned; both go on without a range test, so a line the
  // camera does not have is the controller's to refuse.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetStrobeDelayTime(iLine, uDelay);
  });
}

TAVO_API int CameraGetStrobeDelayTime(void* hCamera, int iLine, unsigned int* puDelay) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetStrobeDelayTime(iLine, puDelay);
  });
}

TAVO_API int CameraSetStrobePulseWidth(void* hCamera, int iLine, unsigned int uWidth) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetStrobePulseWidth(iLine, uWidth);
  });
}

TAVO_API int CameraGetStrobePulseWidth(void* hCamera, int iLine, unsigned int* puWidth) {
  // puWidth is the caller's own pointer, without a local in between, so anything the controller
  // stores before failing is visible to the caller.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetStrobePulseWidth(iLine, puWidth);
  });
}

TAVO_API int CameraSetStrobePolarity(void* hCamera, int iLine, int iPolarity) {
  // The polarity is not a BOOL and does not pass through FromBool: a 2 arrives as 2, not as true.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetStrobePolarity(iLine, iPolarity);
  });
}

TAVO_API int CameraGetStrobePolarity(void* hCamera, int iLine, int* piPolarity) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetStrobePolarity(iLine, piPolarity);
  });
}

// ---- input and output lines -----------------------------------------------------------------

TAVO_API int CameraSetOutputIOMode(void* hCamera, int iLine, emSdkOutputIOMode iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetOutputIOMode(iLine, iMode); });
}

TAVO_API int CameraGetOutputIOMode(void* hCamera, int iLine, emSdkOutputIOMode* piMode) {
  // Unlike CameraGetStrobeMode, this hands the caller's pointer straight to the controller, so
  // whether *piMode survives a failure depends on the controller.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetOutputIOMode(iLine, piMode); });
}

TAVO_API int CameraSetInputIOMode(void* hCamera, int iLine, emSdkInputIOMode iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetInputIOMode(iLine, iMode); });
}

TAVO_API int CameraGetInputIOMode(void* hCamera, int iLine, emSdkInputIOMode* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetInputIOMode(iLine, piMode); });
}

TAVO_API int CameraSetOutputIOState(void* hCamera, int iLine, int iState) {
  // iState is forwarded as it came, without being reduced to 0 or 1; a 5 reaches the controller as
  // 5.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetOutputIOState(iLine, iState); });
}

TAVO_API int CameraGetOutputIOState(void* hCamera, int iLine, int* piState) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // A null piState is left to the controller here, while CameraGetInputIOState refuses it before
    // the call.
    return cam.CameraGetOutputIOState(iLine, piState);
  });
}

TAVO_API int CameraSetOutputIOPWM(void* hCamera, int iLine, unsigned int uPeriod,
                                  unsigned int uHighTime) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // The controller's method is named without the IO. Period comes before high time, and as both
    // are unsigned a swap would compile unnoticed.
    return cam.CameraSetOutputPWM(iLine, uPeriod, uHighTime);
  });
}

TAVO_API int CameraGetOutputIOPWM(void* hCamera, int iLine, int* piPeriod, int* piHighTime) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // The outputs are int although CameraSetOutputIOPWM takes unsigned values, so a caller
    // comparing what was set with what is read has to convert one side.
    return cam.CameraGetOutputPWM(iLine, piPeriod, piHighTime);
  });
}

TAVO_API int CameraGetInputIOState(void* hCamera, int iLine, int* piState) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // Runs after the handle check and gives the same -6, so the status alone does not tell a null
    // piState from a handle that is not open.
    if (!piState) return CAMERA_STATUS_PARAMETER_INVALID;
    return cam.CameraGetInputIOState(iLine, piState);
  });
}

// ---- GigE stream ----------------------------------------------------------------------------

TAVO_API int CameraGigeGetTransPacketSize(void* hCamera, unsigned int* puSize) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // Refused here, so the controller's method is not entered with a null pointer; keep the test
    // if the body is changed to use puSize directly.
    if (!puSize) return CAMERA_STATUS_PARAMETER_INVALID;
    return cam.CameraGigeGetTransPacketSize(puSize);
  });
}

TAVO_API int CameraGigeSetTransPacketSize(void* hCamera, unsigned int uSize) {
  // The size is not limited at this level; 0 or a value too large for the network goes on to the
  // controller.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGigeSetTransPacketSize(uSize); });
}

TAVO_API int CameraGigeGetPacketDelayTime(void* hCamera, unsigned int* puDelay) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // The same null rule as for the packet size: -6 without reaching the controller.
    if (!puDelay) return CAMERA_STATUS_PARAMETER_INVALID;
    return cam.CameraGigeGetPacketDelayTime(puDelay);
  });
}

TAVO_API int CameraGigeSetPacketDelayTime(void* hCamera, unsigned int uDelay) {
  // No upper limit is applied to the delay here, and 0 is forwarded like other values.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGigeSetPacketDelayTime(uDelay); });
}

}  // extern "C"
