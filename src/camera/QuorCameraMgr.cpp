#include "camera/QuorCameraMgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "camera/CameraControl.h"
#include "camera/DefaultCameraFactories.h"
#include "device/QuorDevice.h"
#include "isp/CameraISP.h"
#include "platform/Clock.h"
#include "platform/Log.h"

QuorCameraMgrFactory mCamMgrFactory;

namespace {

// -1: the level the CPU allows.
std::atomic<int> g_forcedSimdLevel{-1};
// The level of the manager that exists now, for the image processor.
std::atomic<int> g_managerSimdLevel{QuorCameraMgr::kSimdLevelPlain};

// The image processor's source while a manager exists: never makes one.
int ManagerSimdLevel() {
  const int forced = g_forcedSimdLevel.load();
  return forced >= 0 ? forced : g_managerSimdLevel.load();
}

constexpr int kDefaultParamMode = -1;
constexpr int kDefaultParamTeam = -1;

bool Kept(int r) {
  return r == CAMERA_STATUS_SUCCESS || r == CAMERA_STATUS_INIT_WITHOUT_CONFIG ||
         r == CAMERA_STATUS_NO_DEVICE_CONFIG;
}

// A whole-string match of `key` against a text field of `size` bytes that
// need not end in a NUL (a serial number may fill all 32).
bool FieldEquals(const char* field, size_t size, const char* key) {
  const size_t len = strnlen(field, size);
  return std::strlen(key) == len && std::memcmp(field, key, len) == 0;
}

void DestroyManagerAtExit() { mCamMgrFactory.Free(); }

}  // namespace

// ---- holder -------------------------------------------------------------------------

QuorCameraMgr* QuorCameraMgrFactory::Get() {
  QuorCameraMgr* mgr = m_instance.load(std::memory_order_acquire);
  if (mgr) return mgr;
  std::lock_guard<std::mutex> lock(m_lock);
  mgr = m_instance.load(std::memory_order_relaxed);
  if (!mgr) {
    mgr = new QuorCameraMgr();
    m_instance.store(mgr, std::memory_order_release);
    // The log and the clock exist before the exit handler is registered, so
    // they outlive it; so does every load-time object of the library (the
    // timer service among them).
    TLOG_Q("camera manager %p created\n", static_cast<void*>(mgr));
    tavo::Clock::Instance();
    std::atexit(DestroyManagerAtExit);
  }
  return mgr;
}

void QuorCameraMgrFactory::Free() {
  std::lock_guard<std::mutex> lock(m_lock);
  QuorCameraMgr* mgr = m_instance.exchange(nullptr, std::memory_order_acq_rel);
  delete mgr;
}

void QuorCameraMgrFactory::InstallForTest(QuorCameraMgr* mgr) {
  std::lock_guard<std::mutex> lock(m_lock);
  QuorCameraMgr* old = m_instance.exchange(mgr, std::memory_order_acq_rel);
  delete old;
}

void FreeCamMgrFactory() { mCamMgrFactory.Free(); }

// ---- SIMD level ---------------------------------------------------------------------

int QuorCameraMgr::DetectSimdLevel() {
  __builtin_cpu_init();
  const bool vector = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return vector ? kSimdLevelVector : kSimdLevelPlain;
}

int QuorCameraMgr::ProcessingSimdLevel() {
  const int forced = g_forcedSimdLevel.load();
  if (forced >= 0) return forced;
  return mCamMgrFactory.Get()->SimdLevel();
}

void QuorCameraMgr::ForceSimdLevel(int level) { g_forcedSimdLevel = level < 0 ? -1 : level; }

// ---- construction ---------------------------------------------------------------------

QuorCameraMgr::QuorCameraMgr()
    : CQuorDeviceMgr(MakeDefaultCameraFactories()), m_simdLevel(DetectSimdLevel()) {
  InitCameraList();
}

QuorCameraMgr::QuorCameraMgr(CameraFactories factories)
    : CQuorDeviceMgr(std::move(factories)), m_simdLevel(DetectSimdLevel()) {
  InitCameraList();
}

void QuorCameraMgr::InitCameraList() {
  // The image processor asks this manager for its level from now on.
  g_managerSimdLevel = m_simdLevel;
  tavo::isp::SetSimdLevelSource(&ManagerSimdLevel);
}

QuorCameraMgr::~QuorCameraMgr() {
  tavo::isp::SetSimdLevelSource(nullptr);
  // Cameras still open are closed before the device manager goes: their
  // threads and streams must not outlive the transports they run on.
  std::vector<std::shared_ptr<CameraControl>> open;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
    m_cameraCtrlList.RemoveAll(open);
    for (auto it = m_abandoned.rbegin(); it != m_abandoned.rend(); ++it) open.push_back(*it);
    m_abandoned.clear();
  }
  open.clear();
  // No camera is left to register, so the watcher can stop here, while this
  // object is still whole: stopped only by the base destructors, it could
  // call a virtual function as their destruction changes the object's type.
  DestoryKeepAliveThr();
}

// ---- enumeration ------------------------------------------------------------------------

int QuorCameraMgr::Enumerated(int* count) {
  const int n = GetDeviceNum();
  if (count) *count = n;
  if (n == 0) {
    TLOG_T("No camera was found!!!!");
    return CAMERA_STATUS_NO_DEVICE_FOUND;
  }
  return CAMERA_STATUS_SUCCESS;
}

int QuorCameraMgr::CameraEnumerateDevice(int* count) {
  if (!count) return CAMERA_STATUS_PARAMETER_INVALID;
  ScanDevice();
  return Enumerated(count);
}

int QuorCameraMgr::CameraEnumerateDeviceFromOpenedDevList(int* count, int n, int* fds,
                                                          int* vidPids, char** paths) {
  if (!count || n < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  if (n > 0 && (!fds || !vidPids || !paths)) return CAMERA_STATUS_PARAMETER_INVALID;
  ScanDevice_withfd(n, fds, vidPids, paths);  // the count decides, not the scan's result
  return Enumerated(count);
}

int QuorCameraMgr::CameraGetEnumIndexInfo(int index, _tDevEnumInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
  const int n = GetDeviceNum();
  if (!info || index >= n) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memset(info, 0, sizeof *info);
  const int r = UD_GetDeviceInfo(static_cast<unsigned int>(index), &info->sDevInfo, nullptr);
  info->uOpened = IsStreamOpen(index) ? 1u : 0u;
  return r;
}

int QuorCameraMgr::FindIndex(Field field, const char* key) {
  for (int i = 0; i < GetDeviceNum(); ++i) {
    _tDevEnumInfo info;
    if (CameraGetEnumIndexInfo(i, &info) != CAMERA_STATUS_SUCCESS) continue;
    const _tDevInfo& d = info.sDevInfo;
    const bool match = field == Field::kSerial
                           ? FieldEquals(d.acDevSn, sizeof d.acDevSn, key)
                           : FieldEquals(d.acDevFriendlyName, sizeof d.acDevFriendlyName, key);
    if (match) return i;
  }
  return -1;
}

// ---- opening ----------------------------------------------------------------------------

bool QuorCameraMgr::InUseByHandle(const CQuorDevice* dev) const {
  // By identity: a later scan makes a new object for the same camera.
  for (const CQuorDevice* closing : m_closingDevices)
    if (closing->IsSameCamera(*dev)) return true;
  for (void* h : m_cameraCtrlList.Handles()) {
    const CQuorDevice* attached = static_cast<const CameraControl*>(h)->AttachedDevice();
    if (attached && attached->IsSameCamera(*dev)) return true;
  }
  return false;
}

int QuorCameraMgr::ClaimDevice(int index, std::shared_ptr<CQuorDevice>& dev) {
  std::shared_ptr<CQuorDevice> found;
  const int r = GetDevice(static_cast<unsigned int>(index), found);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  const bool opening = std::any_of(m_openingDevices.begin(), m_openingDevices.end(),
                                   [&](const auto& d) { return d->IsSameCamera(*found); });
  if (opening || InUseByHandle(found.get())) return CAMERA_STATUS_DEVICE_IS_OPENED;
  m_openingDevices.push_back(found);
  dev = std::move(found);
  return CAMERA_STATUS_SUCCESS;
}

void QuorCameraMgr::ReleaseClaim(const std::shared_ptr<CQuorDevice>& dev) {
  auto it = std::find(m_openingDevices.begin(), m_openingDevices.end(), dev);
  if (it != m_openingDevices.end()) m_openingDevices.erase(it);
}

int QuorCameraMgr::InitController(std::shared_ptr<CQuorDevice>& dev, int paramMode,
                                  int paramTeam, std::shared_ptr<CameraControl>& ctrl) {
  auto made = std::make_shared<CameraControl>(this);
  const int r = made->CameraInit(dev, paramMode, paramTeam);
  if (Kept(r)) ctrl = std::move(made);
  // Otherwise the controller is destroyed here, which stops and detaches it.
  return r;
}

int QuorCameraMgr::CameraInit(void** handle, int index) {
  if (!handle) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
  std::shared_ptr<CQuorDevice> dev;
  int r = ClaimDevice(index, dev);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  std::shared_ptr<CameraControl> ctrl;
  r = InitController(dev, kDefaultParamMode, kDefaultParamTeam, ctrl);
  if (ctrl) {
    *handle = CHandleRegistry::HandleOf(ctrl.get());
    m_cameraCtrlList.Add(ctrl);
    TLOG_T("CameraInit, camera control:%p\n", *handle);
  }
  ReleaseClaim(dev);
  return r;
}

int QuorCameraMgr::OpenClaimed(void** handle, std::shared_ptr<CQuorDevice>& dev, int paramMode,
                               int paramTeam, const char* logText) {
  std::shared_ptr<CameraControl> ctrl;
  // Without the manager lock: other cameras open meanwhile.
  const int r = InitController(dev, paramMode, paramTeam, ctrl);
  void* h = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
    if (ctrl) {
      h = CHandleRegistry::HandleOf(ctrl.get());
      *handle = h;
      m_cameraCtrlList.Add(ctrl);
    }
    ReleaseClaim(dev);
  }
  if (h && logText) TLOG_T("%s, camera control:%p\n", logText, h);
  return r;
}

int QuorCameraMgr::OpenUnlocked(void** handle, int index, int paramMode, int paramTeam,
                                const char* logText) {
  std::shared_ptr<CQuorDevice> dev;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
    const int r = ClaimDevice(index, dev);
    if (r != CAMERA_STATUS_SUCCESS) return r;
  }
  return OpenClaimed(handle, dev, paramMode, paramTeam, logText);
}

int QuorCameraMgr::CameraInitEx(void** handle, int index, int paramMode, int paramTeam) {
  if (!handle) return CAMERA_STATUS_PARAMETER_INVALID;
  return OpenUnlocked(handle, index, paramMode, paramTeam, "CameraInitEx");
}

int QuorCameraMgr::CameraInitEx2(void** handle, const char* friendlyName) {
  if (!handle || !friendlyName) return CAMERA_STATUS_PARAMETER_INVALID;
  std::shared_ptr<CQuorDevice> dev;
  {
    // The device is taken at match time, so a scan that runs meanwhile
    // cannot hand the open another camera.
    std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
    const int index = FindIndex(Field::kFriendlyName, friendlyName);
    if (index < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    const int r = ClaimDevice(index, dev);
    if (r != CAMERA_STATUS_SUCCESS) return r;
  }
  return OpenClaimed(handle, dev, kDefaultParamMode, kDefaultParamTeam, nullptr);
}

int QuorCameraMgr::CameraInitEx3(void** handle, const char* serial) {
  if (!handle || !serial) return CAMERA_STATUS_PARAMETER_INVALID;
  std::shared_ptr<CQuorDevice> dev;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
    const int index = FindIndex(Field::kSerial, serial);
    if (index < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    const int r = ClaimDevice(index, dev);
    if (r != CAMERA_STATUS_SUCCESS) return r;
  }
  return OpenClaimed(handle, dev, kDefaultParamMode, kDefaultParamTeam, nullptr);
}

// ---- closing ----------------------------------------------------------------------------

int QuorCameraMgr::CameraDevUnInit(void* handle) {
  const CQuorDevice* device = nullptr;
  CameraControl* closing = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
    TLOG_Q("CameraDevUnInit %p\r\n", handle);
    if (!handle) return CAMERA_STATUS_PARAMETER_INVALID;
    {
      CHandleRegistry::Pin cam = m_cameraCtrlList.Acquire(handle);
      if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
      // The camera's own thread would wait for itself.
      if (cam->OnAcquisitionThread()) return CAMERA_STATUS_FAILED;
      device = cam->AttachedDevice();
      closing = cam.get();  // kept alive by the registry until WaitUnpinned
    }
    switch (m_cameraCtrlList.Unlist(handle)) {
      case CHandleRegistry::UnlistResult::kUnlisted:
        break;
      case CHandleRegistry::UnlistResult::kPinnedByCaller:
        return CAMERA_STATUS_FAILED;
      case CHandleRegistry::UnlistResult::kUnknown:
        return CAMERA_STATUS_PARAMETER_INVALID;
    }
    if (device) m_closingDevices.push_back(device);
  }
  // Calls blocked in a wait for a frame return now instead of at their
  // time-out (or never, for an endless wait in trigger mode).
  closing->BeginClose();
  // Calls still running on the handle finish first; the controller is then
  // destroyed here, without the manager lock, so a frame callback that calls
  // a manager operation cannot deadlock the close.
  std::shared_ptr<CameraControl> last = m_cameraCtrlList.WaitUnpinned(handle);
  // Uninitialise before destroying: it unregisters from the keep-alive
  // watcher, which must not call into a controller under destruction.
  if (last) last->CameraUnInit();
  last.reset();
  if (device) {
    std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
    auto it = std::find(m_closingDevices.begin(), m_closingDevices.end(), device);
    if (it != m_closingDevices.end()) m_closingDevices.erase(it);
  }
  return CAMERA_STATUS_SUCCESS;
}

int QuorCameraMgr::DevCameraUnInit() {
  std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
  // The handles become unknown; the controllers are not stopped but kept
  // until the manager itself goes.
  m_cameraCtrlList.RemoveAll(m_abandoned);
  return CAMERA_STATUS_SUCCESS;
}

// ---- GigE IP by serial number ---------------------------------------------------------------

int QuorCameraMgr::CameraGigeGetIp(const char* serial, _tGigeNetworkInfo* info) {
  if (!serial || !info) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
  const int index = FindIndex(Field::kSerial, serial);
  if (index < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  return UD_GetCameraIp(index, info);
}

int QuorCameraMgr::CameraGigeSetIp(const char* serial, const _tGigeNetworkInfo* info) {
  if (!serial || !info) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::recursive_mutex> lock(m_mgrLock);
  const int index = FindIndex(Field::kSerial, serial);
  if (index < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  return UD_SetCameraIp(index, info);
}
