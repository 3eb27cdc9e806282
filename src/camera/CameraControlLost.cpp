// Lost cameras: when a controller declares its camera lost (no frame for too
// long in continuous mode, a device-lost error from the stream, a camera that
// no longer answers in trigger mode), what it does then, and how the
// keep-alive watcher lets it find its camera again and resume acquisition.
#include <algorithm>
#include <cmath>

#include "camera/CameraControl.h"
#include "device/FrameBucket.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace {

constexpr int64_t kShortSilenceMs = 5000;     // for frame and exposure times below 2.5 s
constexpr double kLongTimeMs = 2500.0;
constexpr double kVeryLongTimeMs = 5000.0;
constexpr double kMaxSilenceMs = 1e12;  // far beyond any real exposure

}  // namespace

int64_t CameraControl::AllowedSilenceMs(double t) {
  if (!(t >= kLongTimeMs)) return kShortSilenceMs;  // also NaN
  const double allowed = t < kVeryLongTimeMs ? 2.0 * t + 500.0 : t + 4000.0;
  return static_cast<int64_t>(std::min(allowed, kMaxSilenceMs));
}

void CameraControl::EnterLostState() {
  CloseCameraDevice();
  // Closed for good before the watcher can open the camera again.
  UD_CloseLostDevice();
  DetachDevice();
  KLive_RegisterDev(static_cast<CDevKeepAliveObj*>(this));
}

int CameraControl::NoFrameRule(int r) {
  // Lost already (another fetch found it): nothing more to report.
  if (KLive_IsRegister()) return CAMERA_STATUS_TIME_OUT;
  // Silence counts only while the camera plays.
  if (!m_bPlaying && r != CAMERA_STATUS_DEVICE_LOST) return CAMERA_STATUS_TIME_OUT;

  double frameTime = 0.0, exposure = 0.0;
  if (Img_GetFrameTime(&frameTime) != CAMERA_STATUS_SUCCESS) frameTime = 0.0;
  if (Img_GetExposure(&exposure) != CAMERA_STATUS_SUCCESS) exposure = 0.0;
  const double t = std::max(frameTime, exposure) / 1000.0;
  const int64_t allowed = AllowedSilenceMs(t);

  bool lost;
  if (r == CAMERA_STATUS_DEVICE_LOST) {
    lost = true;  // the transport saw the camera go
  } else if (m_cameraParam.sLoadMode.iTriggerMode == TRIGGER_MODE_CONTINUOUS) {
    // A camera whose frames still arrive, if only to be dropped, is there.
    auto last = m_lastFrameTime;
    if (m_pFrameBucket) last = std::max(last, m_pFrameBucket->LastActivity());
    const auto silent = tavo::Clock::Instance().now() - last;
    lost = r == CAMERA_STATUS_TIME_OUT && silent >= std::chrono::milliseconds(allowed);
  } else {
    // Triggered cameras may wait for ever: only one that stopped answering
    // is lost.
    lost = !UD_IsOnline();
  }
  if (lost) {
    EnterLostState();
    m_lastFrameTime = tavo::Clock::Instance().now();
    TLOG_T("lost device register!!!!\n");
  }
  return CAMERA_STATUS_TIME_OUT;
}

int CameraControl::DevKeepAliveCheck(std::list<std::shared_ptr<CQuorDevice>>& devices) {
  if (devices.empty()) return CAMERA_STATUS_FAILED;
  // The watcher calls with its own lock held, and a closing camera holds
  // m_ctrlLock while it unregisters: never wait here. A busy controller is
  // offered the list again on the next pass.
  CtrlLock lock(m_ctrlLock, std::try_to_lock);
  if (!lock.owns_lock() || m_closing) return CAMERA_STATUS_FAILED;
  for (auto& dev : devices) {
    if (!isSameDevice(dev)) continue;
    AttachDevice(dev);
    if (CameraStartPlay(true) == CAMERA_STATUS_SUCCESS) {
      KLive_UnregisterDev(static_cast<CDevKeepAliveObj*>(this));
      return CAMERA_STATUS_SUCCESS;
    }
    TLOG_T("reconnect device err\n");
    DetachDevice();
    return CAMERA_STATUS_SUCCESS;
  }
  return CAMERA_STATUS_FAILED;
}
