// The library's single top-level object: the device manager extended by the
// list of open camera handles and the operations the exported interface
// reaches without a handle (enumerate, open by index, name or serial number,
// close, GigE IP settings by serial number). It lives in the process-wide
// holder mCamMgrFactory, created on first use.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/HandleRegistry.h"
#include "device/QuorDeviceMgr.h"
#include "tavo_camera_sdk.h"

class CameraControl;

class QuorCameraMgr : public CQuorDeviceMgr {
 public:
  // The SIMD level of the vector kernels: kept only on a CPU with SSE4.1 and
  // SSSE3; the plain kernels run below it.
  static constexpr int kSimdLevelVector = 6;
  static constexpr int kSimdLevelPlain = 0;

  // The real USB and GigE factories.
  QuorCameraMgr();
  // Tests: the device manager on the given factories.
  explicit QuorCameraMgr(CameraFactories factories);
  ~QuorCameraMgr() override;

  int CameraEnumerateDevice(int* count);
  int CameraEnumerateDeviceFromOpenedDevList(int* count, int n, int* fds, int* vidPids,
                                             char** paths);
  int CameraGetEnumIndexInfo(int index, _tDevEnumInfo* info);
  int CameraInit(void** handle, int index);
  int CameraInitEx(void** handle, int index, int paramMode, int paramTeam);
  int CameraInitEx2(void** handle, const char* friendlyName);
  int CameraInitEx3(void** handle, const char* serial);
  int CameraDevUnInit(void* handle);
  int CameraGigeGetIp(const char* serial, _tGigeNetworkInfo* info);
  int CameraGigeSetIp(const char* serial, const _tGigeNetworkInfo* info);
  // Kept for the interface; nothing calls them.
  int DevCameraInit() { return CAMERA_STATUS_SUCCESS; }
  int CameraSdkInit(int) { return CAMERA_STATUS_SUCCESS; }
  int DevCameraUnInit();

  int SimdLevel() const { return m_simdLevel; }
  CHandleRegistry& Handles() { return m_cameraCtrlList; }

  // The level the processing kernels may use; creates the manager on first
  // use unless a test forced a level.
  static int ProcessingSimdLevel();
  // Tests: forces the level every reader sees (-1 restores the CPU's).
  static void ForceSimdLevel(int level);
  // The level this CPU allows for the fixed level 6.
  static int DetectSimdLevel();

 private:
  enum class Field { kFriendlyName, kSerial };

  void InitCameraList();
  // The lowest scan index whose name or serial equals `key`, or -1.
  int FindIndex(Field field, const char* key);
  // Takes the device at `index` for an open and marks it as being opened,
  // so that no second open can take it meanwhile. Under m_mgrLock.
  int ClaimDevice(int index, std::shared_ptr<CQuorDevice>& dev);
  void ReleaseClaim(const std::shared_ptr<CQuorDevice>& dev);
  // Makes and initialises a controller; empty unless it is kept (0, -51,
  // -58).
  int InitController(std::shared_ptr<CQuorDevice>& dev, int paramMode, int paramTeam,
                     std::shared_ptr<CameraControl>& ctrl);
  int OpenClaimed(void** handle, std::shared_ptr<CQuorDevice>& dev, int paramMode, int paramTeam,
                  const char* logText);
  int OpenUnlocked(void** handle, int index, int paramMode, int paramTeam, const char* logText);
  int Enumerated(int* count);
  bool InUseByHandle(const CQuorDevice* dev) const;

  int m_simdLevel;
  std::recursive_mutex m_mgrLock;
  CHandleRegistry m_cameraCtrlList;
  // Devices an open is working on; guarded by m_mgrLock.
  std::vector<std::shared_ptr<CQuorDevice>> m_openingDevices;
  // Devices of cameras being closed (identity only, never used): busy
  // until their controller is gone. Guarded by m_mgrLock.
  std::vector<const CQuorDevice*> m_closingDevices;
  // Controllers let go of by DevCameraUnInit; closed with the manager.
  std::vector<std::shared_ptr<CameraControl>> m_abandoned;
};

// The process-wide holder of the manager.
class QuorCameraMgrFactory {
 public:
  constexpr QuorCameraMgrFactory() = default;

  // The manager, created on first use.
  QuorCameraMgr* Get();
  // The manager when one exists, else null; never creates one.
  QuorCameraMgr* Peek() const { return m_instance.load(std::memory_order_acquire); }
  // Destroys the manager, if any, and clears the pointer.
  void Free();
  // Tests: installs a manager built on fake factories (the holder owns it).
  void InstallForTest(QuorCameraMgr* mgr);

 private:
  std::atomic<QuorCameraMgr*> m_instance{nullptr};
  std::mutex m_lock;
};

extern QuorCameraMgrFactory mCamMgrFactory;

// Destroys the manager through the holder; no operation of the library calls
// it and the library does not export it.
void FreeCamMgrFactory();
