// Frame speed, preset and custom resolutions, the sensor's output format and
// the GigE stream's packet size and delay. What the stream can take only at
// its start is recorded and applied by closing and reopening the stream.
#include <cstdint>
#include <cstring>

#include "camera/CameraControl.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

int ReadyCheck(bool initialized, bool devCfgValid) {
  if (!initialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!devCfgValid) return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

// The record as the stream would run it if only its start offsets changed.
bool OnlyOffsetsDiffer(const _tSdkImageResolution& r, const _tSdkImageResolution& cur) {
  _tSdkImageResolution moved = r;
  moved.iHOffset = cur.iHOffset;
  moved.iVOffset = cur.iVOffset;
  return std::memcmp(&moved, &cur, sizeof moved) == 0;
}

}  // namespace

// ---- frame speed and frame time -------------------------------------------------------------

int CameraControl::CameraSetFrameSpeed(int speed) {
  CtrlLock lock(m_ctrlLock);
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  if (!Rules().FrameSpeed(speed)) return CAMERA_STATUS_PARAMETER_INVALID;
  if (speed == m_cameraParam.sLoadMode.iFrameSpeed) return CAMERA_STATUS_SUCCESS;
  const CameraParam03 before = m_cameraParam;
  CloseCameraDevice();
  m_cameraParam.sLoadMode.iFrameSpeed = speed;
  TLOG_T("CameraSetFrameSpeed:%d\n", speed);
  return RestartOrRollBack(before, false);
}

int CameraControl::CameraGetFrameSpeed(int* speed) {
  if (speed) *speed = m_cameraParam.sLoadMode.iFrameSpeed;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetFrame(double* frameTime) {
  double us = 0.0;
  const int r = Img_GetFrameTime(&us);
  // A frame time that could not be read is neither handed out nor given to
  // auto exposure.
  if (r != CAMERA_STATUS_SUCCESS) return r;
  if (frameTime) *frameTime = us;
  mExposure.SetCameraFrame(us);
  TLOG_T("==CameraGetFrame==%f\n", us);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetFrame(double frameTime) {
  CtrlLock lock(m_ctrlLock);
  const _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  Img_Disable();
  Img_SetFrameTime(frameTime);
  Img_SetExposure(ae.dExposureTime);
  Img_SetGain(ae.uAnalogGain);
  Img_Enable();
  double us = 0.0;
  if (Img_GetFrameTime(&us) == CAMERA_STATUS_SUCCESS) mExposure.SetCameraFrame(us);
  return CAMERA_STATUS_SUCCESS;
}

// ---- resolution -----------------------------------------------------------------------------

int CameraControl::CameraSetResolution(int index) {
  CtrlLock lock(m_ctrlLock);
  TLOG_T("CameraSetResolution start!!!\n");
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  if (!Rules().ResolutionIndex(index, m_cameraParam.sCustomResolution))
    return CAMERA_STATUS_PARAMETER_INVALID;
  // Reopened even for the current index: the stream picks the preset up
  // afresh.
  const CameraParam03 before = m_cameraParam;
  CloseCameraDevice();
  m_cameraParam.sLoadMode.iResolutionIndex = index;
  TLOG_T("CameraSetResolution mid!!!\n");
  const int r = RestartOrRollBack(before, false);
  TLOG_T("CameraSetResolution ok ResolutionMode:%d!!!\n",
         m_cameraParam.sLoadMode.iResolutionIndex);
  return r;
}

int CameraControl::CameraGetResolution(int* index) {
  if (index) *index = m_cameraParam.sLoadMode.iResolutionIndex;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetResolutionEx(_tSdkImageResolution* r) {
  CtrlLock lock(m_ctrlLock);
  TLOG_T("CameraSetResolution start!!!\n");
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  if (!r) return CAMERA_STATUS_PARAMETER_INVALID;
  const CameraSettingRules rules = Rules();
  const _tResolutionRange range = m_devCfg.sSensorCfg.sResolutionRange;
  if (!rules.ResolutionModes(*r)) return CAMERA_STATUS_PARAMETER_INVALID;

  if (r->iWidthOut == 0 || r->iHeightOut == 0) r->iWidthOut = r->iHeightOut = 0;

  // The start offsets on the sensor, the mirrors undone. In 64 bits: the
  // record comes from the application.
  const _tDevLoadMode& mode = m_cameraParam.sLoadMode;
  const int64_t x = mode.bMirrorH ? int64_t{range.iWidthMax} - r->iHOffset - r->iWidthFOV
                                  : int64_t{r->iHOffset};
  const int64_t y = mode.bMirrorV ? int64_t{range.iHeightMax} - r->iVOffset - r->iHeightFOV
                                  : int64_t{r->iVOffset};
  if (x < 0 || y < 0 || x > INT32_MAX || y > INT32_MAX) return CAMERA_STATUS_PARAMETER_INVALID;
  r->iHOffset = static_cast<int>(x);
  r->iVOffset = static_cast<int>(y);

  CameraSettingRules::NormaliseSizes(*r);
  // The image and the area read both lie on the sensor: nothing changes
  // when they do not.
  if (!rules.Geometry(*r)) return CAMERA_STATUS_PARAMETER_INVALID;
  CameraSettingRules::NormaliseOutputSize(*r);

  const CameraParam03 before = m_cameraParam;
  const _tSdkImageResolution* preset = nullptr;
  if (r->iIndex != TAVO_RESOLUTION_CUSTOM && PresetAllowed(r->iIndex))
    preset = FindPreset(m_devCfg, r->iIndex);
  if (preset && preset->iWidth == r->iWidth && preset->iHeight == r->iHeight) {
    m_cameraParam.sLoadMode.iResolutionIndex = r->iIndex;
  } else {
    r->iIndex = TAVO_RESOLUTION_CUSTOM;
    if (OnlyOffsetsDiffer(*r, m_curResolution)) {
      TLOG_T("=============================== just startx and starty is different\r\n");
      const int moved = Img_SetImageResolutionOffset(r->iHOffset, r->iVOffset);
      // Recorded only once the sensor took them: a later reopen must not
      // bring back offsets it refused. The current resolution follows the
      // moved window, so that statistics windows are mapped against it.
      if (moved == CAMERA_STATUS_SUCCESS) {
        m_cameraParam.sLoadMode.iResolutionIndex = TAVO_RESOLUTION_CUSTOM;
        m_cameraParam.sCustomResolution = *r;
        m_curResolution.iHOffset = r->iHOffset;
        m_curResolution.iVOffset = r->iVOffset;
      }
      return moved;
    }
    m_cameraParam.sLoadMode.iResolutionIndex = TAVO_RESOLUTION_CUSTOM;
    m_cameraParam.sCustomResolution = *r;
  }

  CloseCameraDevice();
  TLOG_T("CameraSetResolution mid!!!\n");
  const int result = RestartOrRollBack(before, false);
  TLOG_T("CameraSetResolution ok,ResolutionMode:%d,width:%d,height:%d\n",
         m_cameraParam.sLoadMode.iResolutionIndex, m_cameraParam.sCustomResolution.iWidth,
         m_cameraParam.sCustomResolution.iHeight);
  return result;
}

int CameraControl::CameraGetResolutionEx(int index, _tSdkImageResolution* out) {
  _tSdkImageResolution found{};
  const int r = GetResolution(index, &found, &m_devCfg);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  if (out) *out = found;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetCurResolution(_tSdkImageResolution* out) {
  if (out) *out = m_curResolution;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetOutImageSize(unsigned int* width, unsigned int* height) {
  if (!width && !height) return CAMERA_STATUS_SUCCESS;
  _stImageInfo info{};
  const int r = Img_GetImageInfo(&info);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  if (width) *width = info.uWidth;
  if (height) *height = info.uHeight;
  return CAMERA_STATUS_SUCCESS;
}

// ---- sensor output format -------------------------------------------------------------------

int CameraControl::CameraSetSensorOutPixelFormat(unsigned int mediaType) {
  CtrlLock lock(m_ctrlLock);
  if (mediaType == m_cameraParam.uSensorOutFormat) return CAMERA_STATUS_SUCCESS;
  // Only a type of the camera's list: another would be recorded while the
  // frames keep their format.
  if (!Rules().SensorOutFormat(mediaType)) return CAMERA_STATUS_PARAMETER_INVALID;
  const CameraParam03 before = m_cameraParam;
  CloseCameraDevice();
  m_cameraParam.uSensorOutFormat = mediaType;
  return RestartOrRollBack(before, false);
}

int CameraControl::CameraGetSensorOutPixelFormat(unsigned int* mediaType) {
  if (!mediaType) return CAMERA_STATUS_PARAMETER_INVALID;
  *mediaType = m_cameraParam.uSensorOutFormat;
  return CAMERA_STATUS_SUCCESS;
}

// ---- GigE stream ----------------------------------------------------------------------------

int CameraControl::CameraGigeSetTransPacketSize(unsigned int size) {
  CtrlLock lock(m_ctrlLock);
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  size = CameraSettingRules::PacketSize(size);
  if (size == m_cameraParam.uGigePacketSize) return CAMERA_STATUS_SUCCESS;
  const CameraParam03 before = m_cameraParam;
  CloseCameraDevice();
  m_cameraParam.uGigePacketSize = size;
  return RestartOrRollBack(before, false);
}

int CameraControl::CameraGigeGetTransPacketSize(unsigned int* size) {
  if (!size) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t inEffect = m_packetSizeInEffect;
  *size = inEffect ? inEffect : m_cameraParam.uGigePacketSize;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGigeSetPacketDelayTime(unsigned int delay) {
  delay = CameraSettingRules::PacketDelay(delay);
  if (delay == m_cameraParam.uGigePacketDelay) return CAMERA_STATUS_SUCCESS;
  const int r = UD_GigeSetPacketDelayTime(delay);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  m_cameraParam.uGigePacketDelay = delay;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGigeGetPacketDelayTime(unsigned int* delay) {
  if (!delay) return CAMERA_STATUS_PARAMETER_INVALID;
  *delay = m_cameraParam.uGigePacketDelay;
  return CAMERA_STATUS_SUCCESS;
}
