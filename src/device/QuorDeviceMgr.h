// The device manager: one enumeration over every transport, an indexed scan
// list, one forwarder per device operation, and the keep-alive watcher's
// source of cameras that are present and not streaming.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "device/CameraFactory.h"
#include "device/DevKeepAlive.h"
#include "device/QuorDevice.h"
#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

// The transports' factories, made in the order the manager needs them.
struct CameraFactories {
  // In a braced initialiser the members are evaluated in declaration order, so the USB factory is
  // made before the GigE one.
  std::unique_ptr<CCameraFactory> usb;
  std::unique_ptr<CCameraFactory> gige;
};

// Devices are shared: the manager's lists and any caller may each hold a reference, so clearing a
// list destroys just the devices that nobody else holds. Callers can work by index, where the
// manager looks the device up and holds it, or by DevPtr, where the pointer is the caller's own.
// The watcher thread enters through the KLive_ overrides and stays off the scan list.
class CQuorDeviceMgr : public CDevKeepAliveMgr {
 public:
  using DevPtr = std::shared_ptr<CQuorDevice>;
  // Handed to the keep-alive base class by the constructor.
  static constexpr unsigned int kKeepAliveIntervalMs = 500;

  // The camera manager passes the real factories; tests inject their own.
  // Either may be null (no cameras).
  explicit CQuorDeviceMgr(CameraFactories factories);
  // Stops the watcher first, then releases factories and lists in a fixed order; keep that order
  // when adding members the watcher or the devices use.
  ~CQuorDeviceMgr() override;
  // A copy could not share the mutexes or the uniquely owned factories, and the watcher calls back
  // into this one object.
  CQuorDeviceMgr(const CQuorDeviceMgr&) = delete;
  CQuorDeviceMgr& operator=(const CQuorDeviceMgr&) = delete;

  // ---- enumeration and access by index -------------------------------------
  int ScanDevice();
  // Replaces the scan list from the USB factory alone; the arrays are passed on to it without
  // being checked here.
  int ScanDevice_withfd(int count, int* fds, int* ids, char** paths);
  // Fills the caller's vector and leaves the indexed scan list alone, so indexes already handed
  // out keep their meaning. Takes the factory lock but not the manager lock.
  int Scan(std::vector<DevPtr>& devices);
  int ScanNewAddDevice(std::list<DevPtr>& devices);
  // Size of the list as last scanned; it does not look for cameras itself. Valid indexes run from
  // 0 to this number minus 1.
  int GetDeviceNum();
  int GetDevice(unsigned int index, DevPtr& dev);
  // Empties the scan list, after which each index is refused until the next scan. A device a
  // caller obtained through GetDevice lives on.
  int DestoryAllScanDevices();
  int DestoryAllOpenDevices();

  // In this group an index means a position in the current scan list. A rescan between two calls
  // may put another camera at the same position, so take a DevPtr with GetDevice when several
  // calls must reach one device.
  int UD_GetDeviceSn(unsigned int index, char* sn);
  int UD_GetDeviceCfg(unsigned int index, _tDeviceCfg* cfg, _tDevInfo* info,
                      CameraProperty_Tag* prop, DeviceMiscInfo_Tag* misc);
  int UD_GetDeviceInfo(unsigned int index, _tDevInfo* info, DeviceMiscInfo_Tag* misc);
  bool IsStreamOpen(int index);
  int UD_GetCameraIp(int index, _tGigeNetworkInfo* info);
  int UD_SetCameraIp(int index, const _tGigeNetworkInfo* info);
  // An index in range gives success whatever the device's own call returns; the DevPtr overload
  // below passes that status on.
  int GetProductName(unsigned int index, char* name);
  // Accepts the call and ignores its argument; nothing is stored.
  int AttachCompletionPort(void*) { return CAMERA_STATUS_SUCCESS; }

  // ---- keep-alive source (watcher thread only) -------------------------------
  int KLive_GetAliveDevList(std::list<DevPtr>& alive) override;
  // Comes before the first KLive_GetAliveDevList and asserts that the kept list is empty, so a
  // second init needs a KLive_uninit in between.
  int KLive_init() override;
  int KLive_uninit() override;

  // ---- per-device forwarders: an empty pointer is -1 (false for the two
  // Boolean ones); no lock, the device guards itself ----------------------------
#define TAVO_STRIP(...) __VA_ARGS__
// `params` and `args` arrive in parentheses so that their commas do not split the macro's
// arguments. TAVO_STRIP takes the pair off `params` to extend the parameter list, while `args`
// keeps its own as the call's: Img_SetResolution becomes a method taking (DevPtr& dev, int w, int
// h) that returns dev->SetResolution (w, h).
#define TAVO_DEV_FWD(name, op, params, args) \
  int name(DevPtr& dev, TAVO_STRIP params) { return dev ? dev->op args : CAMERA_STATUS_FAILED; }
// Separate form for operations without caller parameters: with the one above, an empty `params`
// would leave a trailing comma after `dev`, which does not compile.
#define TAVO_DEV_FWD0(name, op, args) \
  int name(DevPtr& dev) { return dev ? dev->op args : CAMERA_STATUS_FAILED; }

  // The first name is the manager's method and the second the device's; they differ where the
  // manager adds a prefix or renames, as with Img_init and InitSensor. `dev` is taken by reference
  // and not copied, so the caller must keep that pointer set, and not reset it from another
  // thread, until the call returns.
  TAVO_DEV_FWD0(Open, Open, (nullptr))
  TAVO_DEV_FWD0(Close, Close, ())
  TAVO_DEV_FWD0(Reset, Reset, ())
  TAVO_DEV_FWD0(ClrTimeStamp, ClrTimeStamp, ())
  TAVO_DEV_FWD(GetDeviceStaInfo, GetDeviceStaInfo, (_stDevInfo* s), (s))
  TAVO_DEV_FWD(GetProductName, GetProductName, (char* n), (n))

  TAVO_DEV_FWD(Img_init, InitSensor, (InitCameraParam_Tag* p), (p))
  TAVO_DEV_FWD0(Img_uninit, UninitSensor, ())
  TAVO_DEV_FWD(Img_SetImageMode, SetImageMode, (unsigned int m), (m))
  TAVO_DEV_FWD(Img_GetExpParam, GetExpParam, (unsigned int* t), (t))
  TAVO_DEV_FWD(Img_SetExposureLines, SetExposureLines, (unsigned int l), (l))
  TAVO_DEV_FWD(Img_SetExposure, SetExposure, (double us), (us))
  TAVO_DEV_FWD(Img_GetExposure, GetExposure, (double* us), (us))
  TAVO_DEV_FWD(Img_GetExposureLineTime, GetExposureLineTime, (double* us), (us))
  TAVO_DEV_FWD(Img_SetFrameTime, SetFrameTime, (double t), (t))
  TAVO_DEV_FWD(Img_GetFrameTime, GetFrameTime, (double* t), (t))
  TAVO_DEV_FWD(Img_SetFrameSpeed, SetFrameSpeed, (int s), (s))
  TAVO_DEV_FWD(Img_GetFrameSpeed, GetFrameSpeed, (int* s), (s))
  TAVO_DEV_FWD(Img_GetFrameParam, GetFrameParam, (unsigned int* a, unsigned int* b), (a, b))
  TAVO_DEV_FWD(Img_SetResolution, SetResolution, (int w, int h), (w, h))
  TAVO_DEV_FWD(Img_GetGainParam, GetGainParam, (unsigned int* lo, unsigned int* hi), (lo, hi))
  TAVO_DEV_FWD(Img_SetGain, SetGain, (unsigned int g), (g))
  TAVO_DEV_FWD(Img_GetGain, GetGain, (unsigned int* g), (g))
  TAVO_DEV_FWD(Img_SetBlackLevel, SetBlackLevel, (int l), (l))
  TAVO_DEV_FWD(Img_GetBlackLevel, GetBlackLevel, (int* l), (l))
  TAVO_DEV_FWD(Img_SetWdrState, SetWdrState, (int on), (on))
  TAVO_DEV_FWD(Img_GetWdrState, GetWdrState, (int* on), (on))
  TAVO_DEV_FWD0(Img_Enable, Enable, ())
  TAVO_DEV_FWD0(Img_Disable, Disable, ())
  TAVO_DEV_FWD(Img_SetSnapshotMode, SetSnapshotMode, (int m), (m))
  TAVO_DEV_FWD0(Img_SnapshotTrigger, SnapshotTrigger, ())
  TAVO_DEV_FWD(Img_GetSensorType, GetSensorType, (SensorType_Tag* t), (t))
  TAVO_DEV_FWD(Img_GetSensorCfg, GetSensorCfg, (_tSensorCfg* c), (c))
  TAVO_DEV_FWD(Img_GetImageInfo, GetImageInfo, (_stImageInfo* i), (i))
  TAVO_DEV_FWD(Img_SetImageResolution, SetImageResolution, (_tSdkImageResolution* r), (r))
  TAVO_DEV_FWD(Img_GetImageResolution, GetImageResolution, (_tSdkImageResolution* r), (r))
  TAVO_DEV_FWD(Img_SetImageResolutionOffset, SetImageResolutionOffset, (int h, int v), (h, v))
  TAVO_DEV_FWD(Img_SetAeTarget, SetAeTarget, (int t), (t))

  TAVO_DEV_FWD(UD_GetDevType, GetDevType, (unsigned short* t), (t))
  TAVO_DEV_FWD(UD_GetDevSn, GetDevSn, (char* sn), (sn))
  TAVO_DEV_FWD(UD_GetVersion, GetVersion, (unsigned short* v), (v))
  TAVO_DEV_FWD(UD_GetDrvVersion, GetDrvVersion, (char* text, unsigned int size), (text, size))
  TAVO_DEV_FWD(UD_GetDeviceCfg, GetDeviceCfg,
               (_tDeviceCfg* c, _tDevInfo* i, CameraProperty_Tag* p, DeviceMiscInfo_Tag* m),
               (c, i, p, m))
  TAVO_DEV_FWD(UD_DevWriteSN, DevWriteSN, (unsigned char* sn, int level), (sn, level))
  TAVO_DEV_FWD(UD_DevReadSN, DevReadSN, (unsigned char* sn, int level), (sn, level))
  TAVO_DEV_FWD(UD_DevSaveUserData, DevSaveUserData,
               (unsigned int a, unsigned char* d, int n), (a, d, n))
  TAVO_DEV_FWD(UD_DevLoadUserData, DevLoadUserData,
               (unsigned int a, unsigned char* d, int n), (a, d, n))
  TAVO_DEV_FWD(UD_DevGetFriendlyName, DevGetFriendlyName, (char* n), (n))
  TAVO_DEV_FWD(UD_DevSetFriendlyName, DevSetFriendlyName, (char* n), (n))

  TAVO_DEV_FWD0(UD_StartStream, StartStream, ())
  TAVO_DEV_FWD0(UD_StopStream, StopStream, ())
  TAVO_DEV_FWD0(UD_StartCapture, StartCapture, ())
  TAVO_DEV_FWD0(UD_StopCapture, StopCapture, ())
  TAVO_DEV_FWD(UD_OpenStream, OpenStream, (CFrameBucketProducer* pr, InitCameraParam_Tag* p),
               (pr, p))
  TAVO_DEV_FWD0(UD_CloseStream, CloseStream, ())
  TAVO_DEV_FWD0(UD_CloseLostDevice, CloseLostDevice, ())

  TAVO_DEV_FWD(UD_SetTriggerFrameCount, SetTriggerFrameCount, (unsigned int n), (n))
  TAVO_DEV_FWD(UD_SetTriggerJitterTime, SetTriggerJitterTime, (int i, unsigned int t), (i, t))
  TAVO_DEV_FWD(UD_SetTriggerDelayTime, SetTriggerDelayTime, (unsigned int t), (t))
  TAVO_DEV_FWD(UD_SetTriggerSignalType, SetTriggerSignalType, (int i, emExtTrigSignal t), (i, t))
  TAVO_DEV_FWD(UD_SetStrobeMode, SetStrobeMode, (int i, emStrobeControl m), (i, m))
  TAVO_DEV_FWD(UD_SetStrobeDelayTime, SetStrobeDelayTime, (int i, unsigned int t), (i, t))
  TAVO_DEV_FWD(UD_SetStrobePolarity, SetStrobePolarity, (int i, int p), (i, p))
  TAVO_DEV_FWD(UD_SetStrobePulseWidth, SetStrobePulseWidth, (int i, unsigned int w), (i, w))
  TAVO_DEV_FWD(UD_SetOutputIOMode, SetOutputIOMode, (int i, emSdkOutputIOMode m), (i, m))
  TAVO_DEV_FWD(UD_SetInputIOMode, SetInputIOMode, (int i, emSdkInputIOMode m), (i, m))
  TAVO_DEV_FWD(UD_SetOutputIOState, SetOutputIOState, (int i, int s), (i, s))
  TAVO_DEV_FWD(UD_SetOutputPWM, SetOutputPWM, (int i, unsigned int p, unsigned int h), (i, p, h))
  TAVO_DEV_FWD(UD_GetInputIOState, GetInputIOState, (int i, int* s), (i, s))

  TAVO_DEV_FWD(UD_GetCameraIp, GetCameraIp, (_tGigeNetworkInfo* n), (n))
  TAVO_DEV_FWD(UD_SetCameraIp, SetCameraIp, (const _tGigeNetworkInfo* n), (n))
  TAVO_DEV_FWD(UD_GigeSetPacketDelayTime, GigeSetPacketDelayTime, (unsigned int d), (d))
  TAVO_DEV_FWD0(UD_RequestTransferFrame, RequestTransferFrame, ())
  TAVO_DEV_FWD(UD_Upgrade, Upgrade, (const char* path, UpgradeProgressFn fn, void* ctx),
               (path, fn, ctx))
  TAVO_DEV_FWD(UD_SetIntValue, SetIntValue, (emSdkValueType t, int v), (t, v))
  TAVO_DEV_FWD(UD_GetIntValue, GetIntValue, (emSdkValueType t, int* v), (t, v))

#undef TAVO_DEV_FWD0
#undef TAVO_DEV_FWD
#undef TAVO_STRIP

  bool UD_IsOnline(DevPtr& dev) { return dev ? dev->IsOnline() : false; }
  bool IsStreamOpen(DevPtr& dev) { return dev ? dev->IsStreamOpen() : false; }

 private:
  // Runs `fn` on the device at `index` (held for the call); -6 out of range.
  template <class Fn>
  int WithDevice(unsigned int index, Fn fn);
  // Takes m_factoryLock itself. That mutex is not recursive, so do not call this with it already
  // held; ScanDevice_withfd calls its factory directly for that reason.
  void ScanFactories(std::vector<DevPtr>& devices);

  // Guarded by m_lock; the position in it is the index callers use.
  std::vector<DevPtr> m_scanList;
  std::list<DevPtr> m_openDevList;
  // Has no lock of its own: it belongs to the KLive_ methods, which run on the watcher thread.
  // Reading it from an application thread would be a race.
  std::list<DevPtr> m_keepLiveDevList;
  // Members are initialised in declaration order and destroyed in reverse, so moving this or
  // m_gigeFactory changes which factory is set first.
  std::unique_ptr<CCameraFactory> m_usbFactory;
  // Guards the device lists shared by application threads. Where both locks are needed, this one
  // is taken before m_factoryLock; the opposite order in a new method could deadlock against
  // ScanDevice.
  std::recursive_mutex m_lock;
  // Serialises every call into the factories: the watcher thread scans
  // without the manager lock while an application thread may be enumerating.
  std::mutex m_factoryLock;
  std::unique_ptr<CCameraFactory> m_gigeFactory;
};
