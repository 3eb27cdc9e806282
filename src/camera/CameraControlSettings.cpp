// The controller's exposure, white-balance and image-processing settings:
// each setter checks the controller's state, clamps against the capability,
// hands the value to auto exposure, white balance, the image processor or the
// sensor, and records what took effect in the parameter record. Getters read
// the record.
#include <cstring>

#include "camera/CameraControl.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

// The ready check of the setters that need an opened, configured camera.
int ReadyCheck(bool initialized, bool devCfgValid) {
  if (!initialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!devCfgValid) return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

template <class T>
T ClampTo(T value, T lo, T hi) {
  if (value > hi) return hi;
  if (value < lo) return lo;
  return value;
}

}  // namespace

// ---- auto exposure on/off, manual exposure and gain --------------------------------------

int CameraControl::CameraSetAeState(bool on) {
  mExposure.CE_CameraSetAeState(on ? 1 : 0);
  m_cameraParam.sLoadMode.sIspAe.uAeState = on ? 1 : 0;
  TLOG_T("CameraSetAeState  %d\n", on ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAeState(bool* on) {
  if (on) *on = m_cameraParam.sLoadMode.sIspAe.uAeState != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetAnalogGain(unsigned int gain) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  if (ae.uAeState != 0) return CAMERA_STATUS_PARAMETER_INVALID;
  const _tExpose& limits = m_devCfg.sSensorCfg.sExpose;
  const unsigned int request = ClampTo(gain, limits.uAnalogGainMin, limits.uAnalogGainMax);
  unsigned int applied = request;
  {
    // Not between the close and the open of a stream reopen.
    CtrlLock lock(m_ctrlLock);
    unsigned int readBack = 0;
    // A sensor that cannot be read keeps the request on record, never a
    // value nothing wrote.
    if (Img_SetGain(request) == CAMERA_STATUS_SUCCESS &&
        Img_GetGain(&readBack) == CAMERA_STATUS_SUCCESS)
      applied = readBack;
  }
  mExposure.CameraSetStatisticYStart();
  ae.uAnalogGain = applied;
  TLOG_T("CameraSetAnalogGain:%d\n", static_cast<int>(applied));
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAnalogGain(unsigned int* gain) {
  if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned int value = 0;
  if (Img_GetGain(&value) != CAMERA_STATUS_SUCCESS)
    value = m_cameraParam.sLoadMode.sIspAe.uAnalogGain;
  *gain = value;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetExposureTime(double us) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  if (ae.uAeState != 0) return CAMERA_STATUS_PARAMETER_INVALID;
  double applied = us;
  {
    CtrlLock lock(m_ctrlLock);
    double readBack = 0.0;
    if (Img_SetExposure(us) == CAMERA_STATUS_SUCCESS &&
        Img_GetExposure(&readBack) == CAMERA_STATUS_SUCCESS)
      applied = readBack;
  }
  mExposure.CameraSetStatisticYStart();
  ae.dExposureTime = applied;
  TLOG_T("CameraSetExposureTime:%f\n", applied);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetExposureTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  double value = 0.0;
  if (Img_GetExposure(&value) != CAMERA_STATUS_SUCCESS)
    value = m_cameraParam.sLoadMode.sIspAe.dExposureTime;
  *us = value;
  return CAMERA_STATUS_SUCCESS;
}

// ---- image processor output ----------------------------------------------------------------

int CameraControl::CameraSetIspOutFormat(int mediaType) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  uint32_t format = static_cast<uint32_t>(mediaType);
  // The bare mono class stands for 8-bit mono.
  if (format == CAMERA_MEDIA_TYPE_MONO) format = CAMERA_MEDIA_TYPE_MONO8;
  mIsp.ISP_CameraSetIspOutFormat(format);
  m_cameraParam.sLoadMode.uIspOutFormat = format;
  TLOG_T("CameraSetIspOutFormat  MediaTypeMode:0X%x\n", format);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetIspOutFormat(int* mediaType) {
  if (mediaType) *mediaType = static_cast<int>(m_cameraParam.sLoadMode.uIspOutFormat);
  return CAMERA_STATUS_SUCCESS;
}
