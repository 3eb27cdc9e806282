/*
 * Enumerates cameras through a USB and a GigE factory and serves application calls by position in
 * the last scan. A scan replaces the shared list under the manager lock; an indexed call copies
 * the device pointer out under that lock and runs the operation after releasing it. The keep-alive
 * callbacks work on a separate list, seeded by a full scan and refreshed on each query. Both paths
 * meet at the factory lock, which keeps their scans apart.
 */
#include "device/QuorDeviceMgr.h"

#include <utility>

#include "platform/TavoAssert.h"

CQuorDeviceMgr::CQuorDeviceMgr(CameraFactories factories)
    : CDevKeepAliveMgr(kKeepAliveIntervalMs),
      m_usbFactory(std::move(factories.usb)),
      m_gigeFactory(std::move(factories.gige)) {}

CQuorDeviceMgr::~CQuorDeviceMgr() {
  // The watcher calls back into this object and its factories: it must be
  // gone before any of them is.
  DestoryKeepAliveThr();
  // The USB factory goes last, after the scan and open lists are emptied, so a device whose final
  // reference sat in one of them is destroyed while that factory still exists.
  m_gigeFactory.reset();
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_scanList.clear();
  }
  DestoryAllOpenDevices();
  m_usbFactory.reset();
}

void CQuorDeviceMgr::ScanFactories(std::vector<DevPtr>& devices) {
  std::lock_guard<std::mutex> lock(m_factoryLock);
  if (m_usbFactory) m_usbFactory->Scan(devices);
  if (m_gigeFactory) m_gigeFactory->Scan(devices);
}

int CQuorDeviceMgr::ScanDevice() {
  // Held from the clear to the end of the scan, so another thread sees the old list or the
  // complete new one. Finding no camera is still success.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_scanList.clear();
  ScanFactories(m_scanList);
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDeviceMgr::ScanDevice_withfd(int count, int* fds, int* ids, char** paths) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_scanList.clear();
  std::lock_guard<std::mutex> flock(m_factoryLock);
  // The GigE factory is not asked here: afterwards the list holds what the USB factory added, or
  // nothing if that factory is null.
  if (m_usbFactory)
    m_usbFactory->Scan_withfd(m_scanList, count, fds, reinterpret_cast<unsigned int*>(ids), paths);
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDeviceMgr::Scan(std::vector<DevPtr>& devices) {
  ScanFactories(devices);
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDeviceMgr::ScanNewAddDevice(std::list<DevPtr>& devices) {
  std::lock_guard<std::mutex> lock(m_factoryLock);
  int result = 0;
  if (m_usbFactory) result |= m_usbFactory->ScanNewAddDevice(devices);
  if (m_gigeFactory) result |= m_gigeFactory->ScanNewAddDevice(devices);
  // The codes are merged with OR, so 0 means that each factory present returned 0; test against 0
  // rather than for a particular status.
  return result;
}

int CQuorDeviceMgr::GetDeviceNum() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return static_cast<int>(m_scanList.size());
}

int CQuorDeviceMgr::GetDevice(unsigned int index, DevPtr& dev) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (index >= m_scanList.size()) return CAMERA_STATUS_PARAMETER_INVALID;
  // A camera that is already streaming is not handed out, and `dev` keeps its former value on
  // either refusal.
  if (m_scanList[index]->IsStreamOpen()) return CAMERA_STATUS_DEVICE_IS_OPENED;
  dev = m_scanList[index];
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDeviceMgr::DestoryAllScanDevices() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_scanList.clear();
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDeviceMgr::DestoryAllOpenDevices() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_openDevList.clear();
  return CAMERA_STATUS_SUCCESS;
}

template <class Fn>
int CQuorDeviceMgr::WithDevice(unsigned int index, Fn fn) {
  DevPtr dev;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= m_scanList.size()) return CAMERA_STATUS_PARAMETER_INVALID;
    dev = m_scanList[index];
  }
  // Runs without the manager lock, so a slow device does not hold up other callers. The local
  // shared_ptr keeps the device alive even if a rescan clears the list meanwhile.
  return fn(*dev);
}

int CQuorDeviceMgr::UD_GetDeviceSn(unsigned int index, char* sn) {
  return WithDevice(index, [&](CQuorDevice& d) { return d.GetDevSn(sn); });
}

int CQuorDeviceMgr::UD_GetDeviceCfg(unsigned int index, _tDeviceCfg* cfg, _tDevInfo* info,
                                    CameraProperty_Tag* prop, DeviceMiscInfo_Tag* misc) {
  return WithDevice(index, [&](CQuorDevice& d) { return d.GetDeviceCfg(cfg, info, prop, misc); });
}

int CQuorDeviceMgr::UD_GetDeviceInfo(unsigned int index, _tDevInfo* info,
                                     DeviceMiscInfo_Tag* misc) {
  return WithDevice(index, [&](CQuorDevice& d) { return d.GetDeviceInfo(info, misc); });
}

bool CQuorDeviceMgr::IsStreamOpen(int index) {
  if (index < 0) return false;
  bool open = false;
  // The answer travels through `open`; the returned 0 merely satisfies WithDevice. With an index
  // past the end the lambda does not run and `open` stays false.
  WithDevice(static_cast<unsigned int>(index), [&](CQuorDevice& d) {
    open = d.IsStreamOpen();
    return 0;
  });
  return open;
}

// An index out of range is refused with -6: answering 0 would report an IP
// change that never happened as done.
int CQuorDeviceMgr::UD_GetCameraIp(int index, _tGigeNetworkInfo* info) {
  if (index < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  return WithDevice(static_cast<unsigned int>(index),
                    [&](CQuorDevice& d) { return d.GetCameraIp(info); });
}

int CQuorDeviceMgr::UD_SetCameraIp(int index, const _tGigeNetworkInfo* info) {
  if (index < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  return WithDevice(static_cast<unsigned int>(index),
                    [&](CQuorDevice& d) { return d.SetCameraIp(info); });
}

int CQuorDeviceMgr::GetProductName(unsigned int index, char* name) {
  return WithDevice(index, [&](CQuorDevice& d) {
    d.GetProductName(name);
    return CAMERA_STATUS_SUCCESS;
  });
}

int CQuorDeviceMgr::KLive_init() {
  TAVO_ASSERT("src/QuorDeviceMgr", m_keepLiveDevList.empty());
  std::vector<DevPtr> found;
  ScanFactories(found);
  for (auto& dev : found)
    if (dev->IsOnline()) m_keepLiveDevList.push_back(dev);
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDeviceMgr::KLive_GetAliveDevList(std::list<DevPtr>& alive) {
  // Lost cameras are dropped before the factories see the list, so they scan against those still
  // online.
  m_keepLiveDevList.remove_if([](const DevPtr& d) { return !d->IsOnline(); });
  ScanNewAddDevice(m_keepLiveDevList);
  for (auto& dev : m_keepLiveDevList) {
    // Streaming cameras, and those whose state cannot be read, stay in the kept list but are not
    // reported this time. `alive` is appended to, not cleared.
    _stDevInfo state{};
    if (dev->GetDeviceStaInfo(&state) == CAMERA_STATUS_SUCCESS && state.bStreamOpen == 0)
      alive.push_back(dev);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDeviceMgr::KLive_uninit() {
  m_keepLiveDevList.clear();
  return CAMERA_STATUS_SUCCESS;
}
