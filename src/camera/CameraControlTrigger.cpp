// The software trigger (the sensor's own, or emulated by running the stream
// only while a trigger is pending), the snapshot resolution and the snapshot
// to buffer, which fetches one frame, if need be at its own resolution,
// starting and stopping capture around it.
#include <algorithm>
#include <climits>
#include <cmath>

#include "camera/CameraControl.h"
#include "device/FrameBucket.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace {

// As waitMs this value skips the deadline: each request may wait INT_MAX milliseconds, and the
// loop ends only on a frame, a reported timeout, closing or a lost device.
constexpr unsigned int kWaitForever = 0xFFFFFFFFu;
// A bucket request that neither delivers nor times out is asked again after
// this pause, so that a persistent error does not spin.
constexpr auto kRetryPause = std::chrono::milliseconds(5);

// The index is not compared, so a snapshot resolution that differs only in its index is served
// from the running stream without reopening it.
bool SameSize(const _tSdkImageResolution& a, const _tSdkImageResolution& b) {
  return a.iWidth == b.iWidth && a.iHeight == b.iHeight;
}

}  // namespace

// CameraSnapToBuffer calls this with the control lock already held, so that lock must let the same
// thread take it again. When emulated, the trigger is a started stream plus a raised pending
// count, which ConsumeSnapshotTrigger lowers once the snapshot has its frame.
int CameraControl::CameraSoftTrigger() {
  CtrlLock lock(m_ctrlLock);
  if (m_cameraParam.sLoadMode.iTriggerMode != TRIGGER_MODE_SOFTWARE) return CAMERA_STATUS_FAILED;
  if (!m_bEmulateSoftTrigger) return Img_SnapshotTrigger();
  Img_Enable();
  tavo::Clock::Instance().sleep_for(std::chrono::milliseconds(10));
  UD_StartStream();
  ++m_softTriggerCount;
  return CAMERA_STATUS_SUCCESS;
}

// Only records the choice; CameraSnapToBuffer applies it later. The caller's structure is
// rewritten too: its index and sizes may come back changed.
int CameraControl::CameraSetResolutionForSnap(_tSdkImageResolution* rec) {
  CtrlLock lock(m_ctrlLock);
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  if (!rec) return CAMERA_STATUS_PARAMETER_INVALID;
  const CameraSettingRules rules = Rules();
  if (!rules.ResolutionModes(*rec)) return CAMERA_STATUS_PARAMETER_INVALID;

  const int recorded = m_cameraParam.sLoadMode.iResolutionIndex;
  if (rec->iWidth == 0 || rec->iHeight == 0) {
    // No size: the running resolution's index decides.
    rec->iIndex = recorded;
    if (recorded == TAVO_RESOLUTION_CUSTOM) {
      // A width of 0 stored here means no separate snapshot size: CameraSnapToBuffer then does not
      // switch, and CameraGetResolutionForSnap answers with the current resolution.
      m_cameraParam.sSnapResolution = *rec;
    } else if (const _tSdkImageResolution* preset =
                   PresetAllowed(recorded) ? FindPreset(m_devCfg, recorded) : nullptr) {
      m_cameraParam.sSnapResolution = *preset;
    }
    return CAMERA_STATUS_SUCCESS;
  }

  CameraSettingRules::NormaliseSizes(*rec);
  rec->iWidthOut = 0;
  rec->iHeightOut = 0;
  // The image and the area read must lie on the sensor.
  if (!rules.Geometry(*rec)) return CAMERA_STATUS_PARAMETER_INVALID;

  const _tSdkImageResolution* preset = nullptr;
  if (rec->iIndex != TAVO_RESOLUTION_CUSTOM && PresetAllowed(rec->iIndex))
    preset = FindPreset(m_devCfg, rec->iIndex);
  // An index counts only if the size agrees with its preset. If preset 3 is 1280x960 and the
  // caller passes index 3 with 640x480, the request is stored as custom.
  if (preset && SameSize(*preset, *rec)) {
    m_cameraParam.sSnapResolution = *preset;
  } else {
    rec->iIndex = TAVO_RESOLUTION_CUSTOM;
    m_cameraParam.sSnapResolution = *rec;
  }
  return CAMERA_STATUS_SUCCESS;
}

// A null pointer is accepted as a call with nothing to do, and returns success.
int CameraControl::CameraGetResolutionForSnap(_tSdkImageResolution* out) {
  if (!out) return CAMERA_STATUS_SUCCESS;
  CtrlLock lock(m_ctrlLock);
  *out = m_cameraParam.sSnapResolution.iWidth != 0 ? m_cameraParam.sSnapResolution
                                                   : m_curResolution;
  return CAMERA_STATUS_SUCCESS;
}

void CameraControl::ConsumeSnapshotTrigger() {
  // The snapshot's frame answers the trigger it sent, as a fetch would.
  if (m_cameraParam.sLoadMode.iTriggerMode == TRIGGER_MODE_SOFTWARE && m_bEmulateSoftTrigger &&
      m_softTriggerCount > 0)
    --m_softTriggerCount;
}

// Runs in four stages: start capture if it is stopped, reopen the stream if the snapshot size
// differs, request until a frame or an end condition comes, then undo the first two. Failures
// after the switch must reach the undo part, so they set result instead of returning.
int CameraControl::CameraSnapToBuffer(void** frame, _stImageInfo* info, unsigned char** data,
                                      unsigned int waitMs) {
  CtrlLock lock(m_ctrlLock);
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  if (!frame) return CAMERA_STATUS_PARAMETER_INVALID;
  *frame = nullptr;
  if (data) *data = nullptr;

  const _tSdkImageResolution previous = m_curResolution;
  const int previousIndex = m_cameraParam.sLoadMode.iResolutionIndex;
  const bool wasPlaying = m_bPlaying;
  // Read before any switch of resolution, because the exposure, line time and gain reported with
  // the frame are those of the running setup.
  _stImageInfo current{};
  Img_GetImageInfo(&current);

  if (!wasPlaying) {
    if (UD_StartCapture() != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FAILED;
    m_bPlaying = true;
  }

  int result = CAMERA_STATUS_SUCCESS;
  bool switched = false;
  const _tSdkImageResolution snap = m_cameraParam.sSnapResolution;
  if (snap.iWidth != 0 && !SameSize(snap, m_curResolution)) {
    m_curResolution = snap;
    m_cameraParam.sLoadMode.iResolutionIndex = snap.iIndex;
    CloseCameraDevice();
    TLOG_T("CameraSnapToBuffer 1!!!\n");
    // Set before the open is tried, so that a failed open still restores the previous resolution
    // below.
    switched = true;
    // The snapshot resolution itself, also when it is a custom one.
    if (OpenStreamAtCurrentResolution(false) != CAMERA_STATUS_SUCCESS)
      result = CAMERA_STATUS_FAILED;
  }

  if (result == CAMERA_STATUS_SUCCESS) {
    // The wait is raised for long frames and exposures, and it bounds the
    // whole request loop.
    const bool forever = waitMs == kWaitForever;
    auto& clock = tavo::Clock::Instance();
    tavo::Clock::time_point deadline{};
    for (bool first = true;; first = false) {
      int wait = INT_MAX;
      if (!forever) {
        double frameTime = 0.0, exposure = 0.0;
        if (Img_GetFrameTime(&frameTime) != CAMERA_STATUS_SUCCESS) frameTime = 0.0;
        if (Img_GetExposure(&exposure) != CAMERA_STATUS_SUCCESS) exposure = 0.0;
        // The quotient is compared with waitMs as milliseconds. With waitMs 100, a frame time of
        // 60000 and an exposure of 30000, longest is 200 and the wait becomes 200.
        const double longest = std::max(frameTime, exposure) / 300.0;
        const double w = std::min<double>(std::max<double>(waitMs, longest), INT_MAX);
        // The deadline is fixed on the first pass. Later passes only count down to it, so retries
        // cannot stretch the total wait.
        if (first) deadline = clock.now() + std::chrono::milliseconds(static_cast<int64_t>(std::ceil(w)));
        const int64_t left = tavo::CeilMs(deadline - clock.now());
        // The first pass is exempt, so even a wait of 0 makes one request.
        if (!first && left <= 0) {
          result = CAMERA_STATUS_TIME_OUT;
          break;
        }
        wait = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
      }
      if (m_cameraParam.sLoadMode.iTriggerMode == TRIGGER_MODE_SOFTWARE) CameraSoftTrigger();
      FrameBufferPtr buf;
      const int r = m_pBucketClient ? m_pBucketClient->RequestFullFrame(buf, wait)
                                    : CAMERA_STATUS_FAILED;
      if (r == CAMERA_STATUS_SUCCESS && buf) {
        ConsumeSnapshotTrigger();
        // The caller gets raw pointers that outlive the local buf, so the frame has to be held
        // before they are handed out.
        HoldFrame(buf);
        *frame = buf.get();
        if (data) *data = buf->GetFrameData(nullptr);
        if (info) {
          buf->GetFrameInfo(*info);
          info->dExposureTime = current.dExposureTime;
          info->dLineTime = current.dLineTime;
          info->uAnalogGain = current.uAnalogGain;
        }
        break;
      }
      // Closing takes precedence over a timeout, so a caller woken by shutdown sees
      // CAMERA_STATUS_NOT_INITIALIZED.
      if (r == CAMERA_STATUS_TIME_OUT || m_closing) {
        result = m_closing ? CAMERA_STATUS_NOT_INITIALIZED : CAMERA_STATUS_TIME_OUT;
        break;
      }
      // The loss is handled here through EnterLostState, while the caller sees an ordinary
      // timeout.
      if (r == CAMERA_STATUS_DEVICE_LOST) {
        EnterLostState();
        TLOG_T("lost device register!!!!\n");
        result = CAMERA_STATUS_TIME_OUT;
        break;
      }
      clock.sleep_for(kRetryPause);
    }
  }

  if (result != CAMERA_STATUS_SUCCESS) {
    *frame = nullptr;
    if (data) *data = nullptr;
  }
  if (!wasPlaying) {
    UD_StopCapture();
    m_bPlaying = false;
  }
  if (switched) {
    m_curResolution = previous;
    m_cameraParam.sLoadMode.iResolutionIndex = previousIndex;
    CloseCameraDevice();
    TLOG_T("CameraSnapToBuffer 1!!!\n");
    // While closing, the stream stays shut. A failed reopening changes the camera's state but not
    // the result, so a frame already fetched is still returned.
    if (!m_closing && OpenStreamAtCurrentResolution(true) != CAMERA_STATUS_SUCCESS) EnterLostState();
  }
  return result;
}
