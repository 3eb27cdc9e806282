/*
 * Ties one camera controller to one device and passes its device operations on to the manager.
 * AttachDevice opens a device, reads its serial number and only then stores both; DetachDevice
 * closes and drops the device but keeps the serial number, by which isSameDevice recognises the
 * camera later. The forwarders share one pattern: take m_devLock, hand m_pDevice and the arguments
 * to the manager, return its result unchanged. The keep-alive calls stand apart: they work on an
 * atomic flag instead of the lock.
 */
#include "camera/QuorCamObject.h"

#include <cstring>

#include "camera/QuorCameraMgr.h"
#include "device/DevKeepAlive.h"
#include "device/QuorDevice.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"

// The manager pointer is borrowed: nothing here frees it, and Mgr() dereferences it without a
// check, so the manager must outlive this object.
CQuorCamObject::CQuorCamObject(QuorCameraMgr* mgr)
    : m_pCamMgr(mgr), m_devSn{}, m_bKLiveRegistered(false), m_reconnectCount(0) {
  TAVO_ASSERT("src/QuorCamObject", mgr != nullptr);
}

// The share is released without closing the device: closing is DetachDevice's.
CQuorCamObject::~CQuorCamObject() = default;

// Through the base type, names are looked up in CQuorDeviceMgr, so a member of QuorCameraMgr with
// the same name cannot hide the forwarder that takes a device.
CQuorDeviceMgr& CQuorCamObject::Mgr() { return *m_pCamMgr; }

// ---- attach and detach ------------------------------------------------------------

int CQuorCamObject::AttachDevice(std::shared_ptr<CQuorDevice>& dev) {
  Lock lock(m_devLock);
  if (!dev) return CAMERA_STATUS_FAILED;
  if (dev->Open(nullptr) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("open failed\n");
    return CAMERA_STATUS_DEVICE_OPEN_FAILED;
  }
  // A local buffer keeps a failed read from overwriting the stored serial number, which
  // isSameDevice still needs.
  char sn[sizeof m_devSn] = {};
  const int r = dev->GetDevSn(sn);
  if (r != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("get device sn failed\n");
    // Not attached, so nothing else would ever close it.
    dev->Close();
    return r;
  }
  // Copies 32 of the 33 bytes and sets the last one itself: a serial number of 32 characters fills
  // indexes 0 to 31, and index 32 holds the NUL that the log line and DevSn() rely on.
  std::memcpy(m_devSn, sn, sizeof m_devSn - 1);
  m_devSn[sizeof m_devSn - 1] = '\0';
  m_pDevice = dev;
  // Kept in step with m_pDevice under the lock; IsAttachedTo and AttachedDevice read it without
  // taking the lock.
  m_pAttached = dev.get();
  TLOG_Q("attach successfully, device SN %s\n", m_devSn);
  return CAMERA_STATUS_SUCCESS;
}

// Does nothing on a second call, because the first leaves m_pDevice empty. m_devSn is left alone,
// so that isSameDevice can still recognise the camera when it returns.
void CQuorCamObject::DetachDevice() {
  Lock lock(m_devLock);
  if (!m_pDevice) return;
  m_pDevice->Close();
  TLOG_Q("%p: detach device %p, SN %s\n", static_cast<void*>(this),
         static_cast<void*>(m_pDevice.get()), m_devSn);
  // Cleared before the share is dropped: reset() may destroy the device, and by then a reader
  // without the lock must no longer find its address here.
  m_pAttached = nullptr;
  m_pDevice.reset();
}

// Compares with the stored serial number, not with m_pDevice, so it works after DetachDevice as
// well. A null `dev` gives false.
bool CQuorCamObject::isSameDevice(std::shared_ptr<CQuorDevice>& dev) {
  Lock lock(m_devLock);
  return dev && dev->IsSameDevice(m_devSn);
}

int CQuorCamObject::Open() {
  Lock lock(m_devLock);
  if (!m_pDevice) return CAMERA_STATUS_FAILED;
  return Mgr().Open(m_pDevice);
}

int CQuorCamObject::Close() {
  Lock lock(m_devLock);
  return Mgr().Close(m_pDevice);
}

// ---- keep-alive registration ----------------------------------------------------------

int CQuorCamObject::KLive_RegisterDev(CDevKeepAliveObj* obj) {
  // The exchange lets one caller through when several report the same loss; the others get success
  // without reaching the watcher, and the count does not rise. Two calls in a row thus count 1 if
  // the first succeeds; after KLive_UnregisterDev the next call makes it 2.
  bool expected = false;
  if (!m_bKLiveRegistered.compare_exchange_strong(expected, true)) return CAMERA_STATUS_SUCCESS;
  m_reconnectCount.fetch_add(1);
  CDevKeepAliveMgr& watcher = Mgr();
  const int r = watcher.KLive_RegisterDev(obj);
  // Not listed after all: a later loss must be able to register again.
  if (r != CAMERA_STATUS_SUCCESS) m_bKLiveRegistered = false;
  return r;
}

int CQuorCamObject::KLive_UnregisterDev(CDevKeepAliveObj* obj) {
  // Mirror of registering: the flag goes from true to false once, so a call without a
  // registration, or a second one, returns success and leaves the watcher alone.
  bool expected = true;
  if (!m_bKLiveRegistered.compare_exchange_strong(expected, false)) return CAMERA_STATUS_SUCCESS;
  CDevKeepAliveMgr& watcher = Mgr();
  return watcher.KLive_UnregisterDev(obj);
}

// ---- device forwarders: the manager's forwarders answer -1 without a device -------------

int CQuorCamObject::Img_init(InitCameraParam_Tag* param) {
  // The lock is held for the whole manager call, so another thread cannot detach or replace the
  // device through this handle while the operation runs. The argument pointer is passed on
  // unchecked.
  Lock lock(m_devLock);
  return Mgr().Img_init(m_pDevice, param);
}

int CQuorCamObject::Img_uninit() {
  Lock lock(m_devLock);
  return Mgr().Img_uninit(m_pDevice);
}

int CQuorCamObject::Img_SetImageMode(unsigned int mode) {
  Lock lock(m_devLock);
  return Mgr().Img_SetImageMode(m_pDevice, mode);
}

int CQuorCamObject::Img_GetExpParam(unsigned int* param) {
  Lock lock(m_devLock);
  return Mgr().Img_GetExpParam(m_pDevice, param);
}

int CQuorCamObject::Img_SetExposureLines(unsigned int lines) {
  Lock lock(m_devLock);
  return Mgr().Img_SetExposureLines(m_pDevice, lines);
}

int CQuorCamObject::Img_SetExposure(double us) {
  Lock lock(m_devLock);
  return Mgr().Img_SetExposure(m_pDevice, us);
}

int CQuorCamObject::Img_GetExposure(double* us) {
  Lock lock(m_devLock);
  return Mgr().Img_GetExposure(m_pDevice, us);
}

int CQuorCamObject::Img_GetExposureLineTime(double* us) {
  Lock lock(m_devLock);
  return Mgr().Img_GetExposureLineTime(m_pDevice, us);
}

int CQuorCamObject::Img_SetFrameTime(double us) {
  Lock lock(m_devLock);
  return Mgr().Img_SetFrameTime(m_pDevice, us);
}

int CQuorCamObject::Img_GetFrameTime(double* us) {
  Lock lock(m_devLock);
  return Mgr().Img_GetFrameTime(m_pDevice, us);
}

int CQuorCamObject::Img_SetFrameSpeed(int speed) {
  Lock lock(m_devLock);
  return Mgr().Img_SetFrameSpeed(m_pDevice, speed);
}

int CQuorCamObject::Img_GetFrameSpeed(int* speed) {
  Lock lock(m_devLock);
  return Mgr().Img_GetFrameSpeed(m_pDevice, speed);
}

int CQuorCamObject::Img_GetFrameParam(unsigned int* a, unsigned int* b) {
  Lock lock(m_devLock);
  return Mgr().Img_GetFrameParam(m_pDevice, a, b);
}

int CQuorCamObject::Img_SetResolution(int width, int height) {
  Lock lock(m_devLock);
  return Mgr().Img_SetResolution(m_pDevice, width, height);
}

int CQuorCamObject::Img_GetGainParam(unsigned int* min, unsigned int* max) {
  Lock lock(m_devLock);
  return Mgr().Img_GetGainParam(m_pDevice, min, max);
}

int CQuorCamObject::Img_SetGain(unsigned int gain) {
  Lock lock(m_devLock);
  return Mgr().Img_SetGain(m_pDevice, gain);
}

int CQuorCamObject::Img_GetGain(unsigned int* gain) {
  Lock lock(m_devLock);
  return Mgr().Img_GetGain(m_pDevice, gain);
}

int CQuorCamObject::Img_SetBlackLevel(int level) {
  Lock lock(m_devLock);
  return Mgr().Img_SetBlackLevel(m_pDevice, level);
}

int CQuorCamObject::Img_GetBlackLevel(int* level) {
  Lock lock(m_devLock);
  return Mgr().Img_GetBlackLevel(m_pDevice, level);
}

int CQuorCamObject::Img_SetWdrState(int on) {
  Lock lock(m_devLock);
  return Mgr().Img_SetWdrState(m_pDevice, on);
}

int CQuorCamObject::Img_GetWdrState(int* on) {
  Lock lock(m_devLock);
  return Mgr().Img_GetWdrState(m_pDevice, on);
}

int CQuorCamObject::Img_Enable() {
  Lock lock(m_devLock);
  return Mgr().Img_Enable(m_pDevice);
}

int CQuorCamObject::Img_Disable() {
  Lock lock(m_devLock);
  return Mgr().Img_Disable(m_pDevice);
}

int CQuorCamObject::Img_SetSnapshotMode(int mode) {
  Lock lock(m_devLock);
  return Mgr().Img_SetSnapshotMode(m_pDevice, mode);
}

// Setting the snapshot mode and triggering are two separate lock periods, so another thread's call
// can fall between them. Callers that need both as one step must order their threads themselves,
// as m_devLock is private.
int CQuorCamObject::Img_SnapshotTrigger() {
  Lock lock(m_devLock);
  return Mgr().Img_SnapshotTrigger(m_pDevice);
}

int CQuorCamObject::Img_GetSensorType(SensorType_Tag* type) {
  Lock lock(m_devLock);
  return Mgr().Img_GetSensorType(m_pDevice, type);
}

int CQuorCamObject::Img_GetSensorCfg(_tSensorCfg* cfg) {
  Lock lock(m_devLock);
  return Mgr().Img_GetSensorCfg(m_pDevice, cfg);
}

int CQuorCamObject::Img_GetImageInfo(_stImageInfo* info) {
  Lock lock(m_devLock);
  return Mgr().Img_GetImageInfo(m_pDevice, info);
}

int CQuorCamObject::Img_SetImageResolution(_tSdkImageResolution* res) {
  Lock lock(m_devLock);
  return Mgr().Img_SetImageResolution(m_pDevice, res);
}

int CQuorCamObject::Img_GetImageResolution(_tSdkImageResolution* res) {
  Lock lock(m_devLock);
  return Mgr().Img_GetImageResolution(m_pDevice, res);
}

int CQuorCamObject::Img_SetImageResolutionOffset(int h, int v) {
  Lock lock(m_devLock);
  return Mgr().Img_SetImageResolutionOffset(m_pDevice, h, v);
}

int CQuorCamObject::Img_SetAeTarget(int target) {
  Lock lock(m_devLock);
  return Mgr().Img_SetAeTarget(m_pDevice, target);
}

int CQuorCamObject::Reset() {
  Lock lock(m_devLock);
  return Mgr().Reset(m_pDevice);
}

int CQuorCamObject::ClrTimeStamp() {
  Lock lock(m_devLock);
  return Mgr().ClrTimeStamp(m_pDevice);
}

// Waits for m_devLock like the other forwarders, so the answer is delayed while a long operation
// holds it.
bool CQuorCamObject::UD_IsOnline() {
  Lock lock(m_devLock);
  return Mgr().UD_IsOnline(m_pDevice);
}

int CQuorCamObject::UD_GetDevType(unsigned short* type) {
  Lock lock(m_devLock);
  return Mgr().UD_GetDevType(m_pDevice, type);
}

// Goes to the manager and needs an attached device, whereas DevSn() returns the copy made at
// attach time, also after DetachDevice.
int CQuorCamObject::UD_GetDevSn(char* sn) {
  Lock lock(m_devLock);
  return Mgr().UD_GetDevSn(m_pDevice, sn);
}

int CQuorCamObject::UD_GetVersion(unsigned short* version) {
  Lock lock(m_devLock);
  return Mgr().UD_GetVersion(m_pDevice, version);
}

int CQuorCamObject::UD_GetDrvVersion(char* text, unsigned int size) {
  Lock lock(m_devLock);
  return Mgr().UD_GetDrvVersion(m_pDevice, text, size);
}

int CQuorCamObject::UD_GetDeviceCfg(_tDeviceCfg* cfg, _tDevInfo* info, CameraProperty_Tag* prop,
                                   DeviceMiscInfo_Tag* misc) {
  Lock lock(m_devLock);
  return Mgr().UD_GetDeviceCfg(m_pDevice, cfg, info, prop, misc);
}

// Leaves m_devSn alone: isSameDevice goes on comparing with the serial number read when the device
// was attached.
int CQuorCamObject::UD_DevWriteSN(unsigned char* sn, int level) {
  Lock lock(m_devLock);
  return Mgr().UD_DevWriteSN(m_pDevice, sn, level);
}

int CQuorCamObject::UD_DevReadSN(unsigned char* sn, int level) {
  Lock lock(m_devLock);
  return Mgr().UD_DevReadSN(m_pDevice, sn, level);
}

int CQuorCamObject::UD_DevSaveUserData(unsigned int start, unsigned char* data, int length) {
  Lock lock(m_devLock);
  return Mgr().UD_DevSaveUserData(m_pDevice, start, data, length);
}

int CQuorCamObject::UD_DevLoadUserData(unsigned int start, unsigned char* data, int length) {
  Lock lock(m_devLock);
  return Mgr().UD_DevLoadUserData(m_pDevice, start, data, length);
}

int CQuorCamObject::UD_DevGetFriendlyName(char* name) {
  Lock lock(m_devLock);
  return Mgr().UD_DevGetFriendlyName(m_pDevice, name);
}

int CQuorCamObject::UD_DevSetFriendlyName(char* name) {
  Lock lock(m_devLock);
  return Mgr().UD_DevSetFriendlyName(m_pDevice, name);
}

int CQuorCamObject::UD_SetTriggerFrameCount(unsigned int count) {
  Lock lock(m_devLock);
  return Mgr().UD_SetTriggerFrameCount(m_pDevice, count);
}

// As in the other calls that take a `line`, the number is passed on as given; this object does not
// know how many lines the device has.
int CQuorCamObject::UD_SetTriggerJitterTime(int line, unsigned int time) {
  Lock lock(m_devLock);
  return Mgr().UD_SetTriggerJitterTime(m_pDevice, line, time);
}

int CQuorCamObject::UD_SetTriggerDelayTime(unsigned int time) {
  Lock lock(m_devLock);
  return Mgr().UD_SetTriggerDelayTime(m_pDevice, time);
}

int CQuorCamObject::UD_SetTriggerSignalType(int line, emExtTrigSignal type) {
  Lock lock(m_devLock);
  return Mgr().UD_SetTriggerSignalType(m_pDevice, line, type);
}

int CQuorCamObject::UD_SetStrobeMode(int line, emStrobeControl mode) {
  Lock lock(m_devLock);
  return Mgr().UD_SetStrobeMode(m_pDevice, line, mode);
}

int CQuorCamObject::UD_SetStrobeDelayTime(int line, unsigned int time) {
  Lock lock(m_devLock);
  return Mgr().UD_SetStrobeDelayTime(m_pDevice, line, time);
}

int CQuorCamObject::UD_SetStrobePulseWidth(int line, unsigned int width) {
  Lock lock(m_devLock);
  return Mgr().UD_SetStrobePulseWidth(m_pDevice, line, width);
}

int CQuorCamObject::UD_SetStrobePolarity(int line, int polarity) {
  Lock lock(m_devLock);
  return Mgr().UD_SetStrobePolarity(m_pDevice, line, polarity);
}

int CQuorCamObject::UD_SetOutputIOMode(int line, emSdkOutputIOMode mode) {
  Lock lock(m_devLock);
  return Mgr().UD_SetOutputIOMode(m_pDevice, line, mode);
}

int CQuorCamObject::UD_SetInputIOMode(int line, emSdkInputIOMode mode) {
  Lock lock(m_devLock);
  return Mgr().UD_SetInputIOMode(m_pDevice, line, mode);
}

int CQuorCamObject::UD_SetOutputIOState(int line, int state) {
  Lock lock(m_devLock);
  return Mgr().UD_SetOutputIOState(m_pDevice, line, state);
}

int CQuorCamObject::UD_SetOutputPWM(int line, unsigned int period, unsigned int highTime) {
  Lock lock(m_devLock);
  return Mgr().UD_SetOutputPWM(m_pDevice, line, period, highTime);
}

int CQuorCamObject::UD_GetInputIOState(int line, int* state) {
  Lock lock(m_devLock);
  return Mgr().UD_GetInputIOState(m_pDevice, line, state);
}

// Asks the attached device. The manager's CameraGigeGetIp instead looks a camera up by serial
// number among the enumerated ones, without needing a handle.
int CQuorCamObject::UD_GetCameraIp(_tGigeNetworkInfo* info) {
  Lock lock(m_devLock);
  return Mgr().UD_GetCameraIp(m_pDevice, info);
}

int CQuorCamObject::UD_SetCameraIp(const _tGigeNetworkInfo* info) {
  Lock lock(m_devLock);
  return Mgr().UD_SetCameraIp(m_pDevice, info);
}

int CQuorCamObject::UD_GigeSetPacketDelayTime(unsigned int delay) {
  Lock lock(m_devLock);
  return Mgr().UD_GigeSetPacketDelayTime(m_pDevice, delay);
}

int CQuorCamObject::UD_RequestTransferFrame() {
  Lock lock(m_devLock);
  return Mgr().UD_RequestTransferFrame(m_pDevice);
}

// Holds m_devLock until the manager returns, so other threads' forwarder calls on this camera, and
// DetachDevice, wait for that long. A progress callback that runs on this same thread can still
// use the handle, because the mutex is recursive.
int CQuorCamObject::UD_Upgrade(const char* path, CameraUpgradeProgress progress, void* context) {
  Lock lock(m_devLock);
  return Mgr().UD_Upgrade(m_pDevice, path, progress, context);
}

int CQuorCamObject::UD_SetIntValue(emSdkValueType type, int value) {
  Lock lock(m_devLock);
  return Mgr().UD_SetIntValue(m_pDevice, type, value);
}

int CQuorCamObject::UD_GetIntValue(emSdkValueType type, int* value) {
  Lock lock(m_devLock);
  return Mgr().UD_GetIntValue(m_pDevice, type, value);
}

// No running state is kept here, so a repeated start or stop is passed on each time and the
// manager decides its result.
int CQuorCamObject::UD_StartStream() {
  Lock lock(m_devLock);
  return Mgr().UD_StartStream(m_pDevice);
}

int CQuorCamObject::UD_StopStream() {
  Lock lock(m_devLock);
  return Mgr().UD_StopStream(m_pDevice);
}

int CQuorCamObject::UD_StartCapture() {
  Lock lock(m_devLock);
  return Mgr().UD_StartCapture(m_pDevice);
}

int CQuorCamObject::UD_StopCapture() {
  Lock lock(m_devLock);
  return Mgr().UD_StopCapture(m_pDevice);
}

// Neither pointer is stored in this object, so it does nothing to keep the producer alive.
int CQuorCamObject::UD_OpenStream(CFrameBucketProducer* producer, InitCameraParam_Tag* param) {
  Lock lock(m_devLock);
  return Mgr().UD_OpenStream(m_pDevice, producer, param);
}

int CQuorCamObject::UD_CloseStream() {
  Lock lock(m_devLock);
  return Mgr().UD_CloseStream(m_pDevice);
}

// Not a detach: m_pAttached and m_devSn stay as they are, so IsAttachedTo still matches the lost
// device until DetachDevice or another attach.
int CQuorCamObject::UD_CloseLostDevice() {
  Lock lock(m_devLock);
  return Mgr().UD_CloseLostDevice(m_pDevice);
}
