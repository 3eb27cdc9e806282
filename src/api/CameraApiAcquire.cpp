// Per-camera exports of acquisition and frame retrieval, soft trigger and
// snapshot to buffer. Every export here takes the camera handle first and
// follows the rules of CameraApi.h.
#include "api/CameraApi.h"
#include "camera/CameraControl.h"

using tavo_api::WithCamera;
using tavo_api::WithCameraPtr;

extern "C" {

// ---- acquisition and frame retrieval ----------------------------------------------

TAVO_API int CameraPlay(void* hCamera) {
  // __func__ is taken here, outside the lambda, because inside it the name would be that of the
  // lambda's call operator; it prefixes the log line when the controller throws.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraPlay(); });
}

TAVO_API int CameraPause(void* hCamera) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraPause(); });
}

TAVO_API int CameraSetCallbackFunction(void* hCamera, CameraFrameCallback pCallback,
                                       void* pContext, CameraFrameCallback* pPrevious) {
  // The callback, its context and pPrevious are handed over unchecked, so a null pCallback or a
  // null pPrevious gets the controller's own answer.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetCallbackFunction(pCallback, pContext, pPrevious);
  });
}

TAVO_API int CameraGetRawImageBuffer(void* hCamera, void** phFrame, unsigned int uWaitMs) {
  // The pin is held for the whole call, the uWaitMs wait included, so closing the camera from
  // another thread cannot free the controller under a caller that is still waiting.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetRawImageBuffer(phFrame, uWaitMs);
  });
}

TAVO_API unsigned char* CameraGetImageInfo(void* hCamera, void* hFrame, _stImageInfo* pInfo) {
  // The element type is spelled out because T appears in the return type alone and cannot be
  // deduced. A refused handle, an exception and a null from the controller all arrive as NULL; an
  // exception also leaves a log line.
  return WithCameraPtr<unsigned char>(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetImageInfo(hFrame, pInfo);
  });
}

TAVO_API int CameraGetImageTimestamp(void* hCamera, void* hFrame,
                                     unsigned long long* puTimestamp) {
  // The refusals in WithCamera concern hCamera alone; hFrame goes through as given and is judged
  // by the controller.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetImageTimestamp(hFrame, puTimestamp);
  });
}

TAVO_API int CameraGetFrameStatistic(void* hCamera, _FrameStatistic* pStatistic) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetFrameStatistic(pStatistic); });
}

TAVO_API int CameraReleaseFrameHandle(void* hCamera, void* hFrame) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraReleaseFrameHandle(hFrame); });
}

TAVO_API int CameraGetOutImageBuffer(void* hCamera, _stImageInfo* pInfo, unsigned char* pInData,
                                     unsigned char* pOutData) {
  // Neither buffer comes with a length argument, so nothing at this level can compare pOutData
  // with the size of the image written to it.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetOutImageBuffer(pInfo, pInData, pOutData);
  });
}

TAVO_API unsigned char* CameraGetImageBufferEx(void* hCamera, _stImageInfo* pInfo,
                                               unsigned int uWaitMs) {
  // The pin ends before the caller sees the pointer, so it does not keep the controller alive
  // while the image is being read. CameraGetImageBufferEx1 takes a buffer from the caller instead
  // and can therefore return a status.
  return WithCameraPtr<unsigned char>(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetImageBufferEx(pInfo, uWaitMs);
  });
}

TAVO_API int CameraGetImageBufferEx1(void* hCamera, unsigned char* pOutData, _stImageInfo* pInfo,
                                     unsigned int uWaitMs) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetImageBufferEx1(pOutData, pInfo, uWaitMs);
  });
}

TAVO_API int CameraGetImageBufferEx2(void* hCamera, unsigned char* pOutData, _stImageInfo* pInfo,
                                     unsigned long long* puTimestamp, unsigned int uWaitMs) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetImageBufferEx2(pOutData, pInfo, puTimestamp, uWaitMs);
  });
}

TAVO_API int CameraResetTimestamp(void* hCamera) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraResetTimestamp(); });
}

TAVO_API int CameraSetImageTransferMode(void* hCamera, int iMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetImageTransferMode(iMode); });
}

TAVO_API int CameraGetImageTransferMode(void* hCamera, int* piMode) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraGetImageTransferMode(piMode); });
}

TAVO_API int CameraRequestTransferImage(void* hCamera) {
  // The controller's method ends in Frame, not Image, so a search for the export's name does not
  // lead to it.
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraRequestTransferFrame(); });
}

TAVO_API int CameraSetDisplayCallbackFun(void* hCamera, CameraDisplayCallback pCallback,
                                         void* pContext, CameraDisplayCallback* pPrevious) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetDisplayCallbackFun(pCallback, pContext, pPrevious);
  });
}

// ---- snapshot, snapshot resolution, soft trigger ---------------------------------------

TAVO_API int CameraSnapToBuffer(void* hCamera, void** phFrame, _stImageInfo* pInfo,
                                unsigned char** ppData, unsigned int uWaitMs) {
  // None of the three outputs is written at this level; what they hold after a failure is whatever
  // the controller left there.
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSnapToBuffer(phFrame, pInfo, ppData, uWaitMs);
  });
}

TAVO_API int CameraSetResolutionForSnap(void* hCamera, _tSdkImageResolution* pResolution) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetResolutionForSnap(pResolution);
  });
}

TAVO_API int CameraGetResolutionForSnap(void* hCamera, _tSdkImageResolution* pResolution) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetResolutionForSnap(pResolution);
  });
}

TAVO_API int CameraSoftTrigger(void* hCamera) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraSoftTrigger(); });
}

}  // extern "C"

// ---- routines the library does not export --------------------------------------------

unsigned char* CameraGetImageBufferEx3(void* hCamera, _stImageInfo* pInfo,
                                       unsigned long long* pTimestamp, unsigned int uWaitMs) {
  // Defined outside the extern "C" block and without TAVO_API, yet the handle goes through the
  // same pin and exception guard as in the exports above.
  return WithCameraPtr<unsigned char>(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraGetImageBufferEx3(pInfo, pTimestamp, uWaitMs);
  });
}

int CameraGetReconnectCount(void* hCamera, int* piCount) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // The controller returns the count by value, so the null test has to be made here. A null
    // piCount skips the store and still gives success, which lets a caller use the function as a
    // plain test that the handle is open.
    if (piCount) *piCount = cam.CameraGetReconnectCount();
    return CAMERA_STATUS_SUCCESS;
  });
}
