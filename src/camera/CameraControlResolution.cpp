// Frame speed, preset and custom resolutions, the sensor's output format and
// the GigE stream's packet size and delay. What the stream can take only at
// its start is recorded and applied by closing and reopening the stream.
#include <cstdint>
#include <cstring>

#include "camera/CameraControl.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

constexpr int kMaskBits = 32;
constexpr unsigned int kPacketSizeMin = 1500;
constexpr unsigned int kPacketSizeMax = 9000;
constexpr unsigned int kPacketDelayMax = 1000;

int ReadyCheck(bool initialized, bool devCfgValid) {
  if (!initialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!devCfgValid) return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

// A non-zero mode word v needs bit v - 1 of its mask; words past the mask
// have no bit.
bool ModeAllowed(uint32_t value, uint32_t mask) {
  if (value == 0) return true;
  if (value > static_cast<uint32_t>(kMaskBits)) return false;
  return (mask >> (value - 1)) & 1u;
}

int EvenDown(int v) { return v - v % 2; }
int FourDown(int v) { return v - v % 4; }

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
  if (speed < 0 || speed >= kMaskBits || !((m_devProperty.uFrameSpeedMask >> speed) & 1u))
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (speed == m_cameraParam.sLoadMode.iFrameSpeed) return CAMERA_STATUS_SUCCESS;
  CloseCameraDevice();
  m_cameraParam.sLoadMode.iFrameSpeed = speed;
  TLOG_T("CameraSetFrameSpeed:%d\n", speed);
  return CameraStartPlay(true);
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
  const bool usable = index == TAVO_RESOLUTION_CUSTOM
                          ? m_cameraParam.sCustomResolution.iWidth != 0
                          : PresetAllowed(index);
  if (!usable) return CAMERA_STATUS_PARAMETER_INVALID;
  const int streamed = m_cameraParam.sLoadMode.iResolutionIndex;
  // Reopened even for the current index: the stream picks the preset up
  // afresh.
  CloseCameraDevice();
  m_cameraParam.sLoadMode.iResolutionIndex = index;
  TLOG_T("CameraSetResolution mid!!!\n");
  const int r = CameraStartPlay(true);
  if (r != CAMERA_STATUS_SUCCESS) {
    // The camera did not take it: back to the resolution that streamed.
    m_cameraParam.sLoadMode.iResolutionIndex = streamed;
    CloseCameraDevice();
    CameraStartPlay(true);
  }
  TLOG_T("CameraSetResolution ok ResolutionMode:%d!!!\n",
         m_cameraParam.sLoadMode.iResolutionIndex);
  return r;
}

bool CameraControl::ResolutionModesAllowed(const _tSdkImageResolution& r,
                                           const _tResolutionRange& range) {
  return ModeAllowed(r.uReadMode, range.uModeMask0) && ModeAllowed(r.uBinMode, range.uModeMask2) &&
         ModeAllowed(r.uBinSumMode, range.uBinSumModeMask);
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
  // What streamed, for a resolution the camera does not take.
  const int streamedIndex = m_cameraParam.sLoadMode.iResolutionIndex;
  const _tSdkImageResolution streamedCustom = m_cameraParam.sCustomResolution;
  const _tSdkImageResolution streamedCur = m_curResolution;
  const auto keepStreamed = [&] {
    m_cameraParam.sLoadMode.iResolutionIndex = streamedIndex;
    m_cameraParam.sCustomResolution = streamedCustom;
    m_curResolution = streamedCur;
  };
  const _tResolutionRange range = m_devCfg.sSensorCfg.sResolutionRange;
  if (!ResolutionModesAllowed(*r, range)) return CAMERA_STATUS_PARAMETER_INVALID;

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

  r->iWidthFOV = EvenDown(r->iWidthFOV);
  r->iHeightFOV = EvenDown(r->iHeightFOV);
  r->iWidth = FourDown(r->iWidth);
  r->iHeight = EvenDown(r->iHeight);

  const int64_t f = int64_t{r->uBinSumMode} + r->uBinMode + r->uReadMode + 1;
  const int64_t w = r->iWidth, h = r->iHeight, fovW = r->iWidthFOV, fovH = r->iHeightFOV;
  // In this order; the first that holds refuses the record.
  const bool refused[] = {
      fovW != w * f,          fovH != h * f,           h < range.iHeightMin,
      w > range.iWidthMax,    w < range.iWidthMin,     h > range.iHeightMax,
      y + h > range.iHeightMax, x + w > range.iWidthMax, fovH < range.iHeightMin,
      fovW > range.iWidthMax, fovW < range.iWidthMin,  fovH > range.iHeightMax,
  };
  for (bool refusal : refused)
    if (refusal) return CAMERA_STATUS_PARAMETER_INVALID;

  r->iHeightOut = EvenDown(r->iHeightOut);
  r->iWidthOut = FourDown(r->iWidthOut);

  const _tSdkImageResolution* preset = nullptr;
  if (r->iIndex != TAVO_RESOLUTION_CUSTOM && PresetAllowed(r->iIndex))
    preset = FindPreset(m_devCfg, r->iIndex);
  if (preset && preset->iWidth == r->iWidth && preset->iHeight == r->iHeight) {
    m_cameraParam.sLoadMode.iResolutionIndex = r->iIndex;
  } else {
    r->iIndex = TAVO_RESOLUTION_CUSTOM;
    m_cameraParam.sLoadMode.iResolutionIndex = TAVO_RESOLUTION_CUSTOM;
    m_cameraParam.sCustomResolution = *r;
    if (OnlyOffsetsDiffer(*r, m_curResolution)) {
      TLOG_T("=============================== just startx and starty is different\r\n");
      const int moved = Img_SetImageResolutionOffset(r->iHOffset, r->iVOffset);
      // The current resolution follows the moved window, so that statistics
      // windows are mapped against the new position.
      if (moved == CAMERA_STATUS_SUCCESS) {
        m_curResolution.iHOffset = r->iHOffset;
        m_curResolution.iVOffset = r->iVOffset;
      } else {
        keepStreamed();
      }
      return moved;
    }
  }

  CloseCameraDevice();
  TLOG_T("CameraSetResolution mid!!!\n");
  const int result = CameraStartPlay(true);
  if (result != CAMERA_STATUS_SUCCESS) {
    keepStreamed();
    CloseCameraDevice();
    CameraStartPlay(true);
  }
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
  CloseCameraDevice();
  m_cameraParam.uSensorOutFormat = mediaType;
  return CameraStartPlay(true);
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
  size &= ~3u;
  if (size < kPacketSizeMin) size = kPacketSizeMin;
  if (size > kPacketSizeMax) size = kPacketSizeMax;
  if (size == m_cameraParam.uGigePacketSize) return CAMERA_STATUS_SUCCESS;
  CloseCameraDevice();
  m_cameraParam.uGigePacketSize = size;
  return CameraStartPlay(true);
}

int CameraControl::CameraGigeGetTransPacketSize(unsigned int* size) {
  if (!size) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t inEffect = m_packetSizeInEffect;
  *size = inEffect ? inEffect : m_cameraParam.uGigePacketSize;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGigeSetPacketDelayTime(unsigned int delay) {
  if (delay > kPacketDelayMax) delay = kPacketDelayMax;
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
