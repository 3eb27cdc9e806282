// The device handle of one camera controller: the one device it drives, the
// serial number that recognises the camera when it comes back after a loss,
// the count of losses, and one forwarder per device operation the controller
// needs, each run under the handle's own lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "tavo_camera_sdk.h"

class CQuorDevice;
class CFrameBucketProducer;
class CDevKeepAliveObj;
class CQuorDeviceMgr;
class QuorCameraMgr;

class CQuorCamObject {
 public:
  explicit CQuorCamObject(QuorCameraMgr* mgr);
  virtual ~CQuorCamObject();
  CQuorCamObject(const CQuorCamObject&) = delete;
  CQuorCamObject& operator=(const CQuorCamObject&) = delete;

  // ---- attach and detach -------------------------------------------------
  // Opens `dev` and keeps it: -52 when it does not open; the serial number
  // read's own code when that fails (the device is closed again then).
  int AttachDevice(std::shared_ptr<CQuorDevice>& dev);
  // Closes and lets go of the attached device; nothing without one.
  void DetachDevice();
  // Whether `dev` is the camera whose serial number was stored last.
  bool isSameDevice(std::shared_ptr<CQuorDevice>& dev);
  // Whether `dev` is the device attached now (identity only, no lock).
  bool IsAttachedTo(const CQuorDevice* dev) const { return m_pAttached.load() == dev; }
  const CQuorDevice* AttachedDevice() const { return m_pAttached.load(); }
  int Open();
  int Close();
  // Serial number of the device attached last ("" before any attach).
  const char* DevSn() const { return m_devSn; }

  // ---- keep-alive registration -------------------------------------------
  int KLive_RegisterDev(CDevKeepAliveObj* obj);
  int KLive_UnregisterDev(CDevKeepAliveObj* obj);
  bool KLive_IsRegister() const { return m_bKLiveRegistered.load(); }
  int CameraGetReconnectCount() const { return m_reconnectCount.load(); }

  // ---- device forwarders: -1 (UD_IsOnline false) without a device --------
  int Img_init(InitCameraParam_Tag* param);
  int Img_uninit();
  int Img_SetImageMode(unsigned int mode);
  int Img_GetExpParam(unsigned int* param);
  int Img_SetExposureLines(unsigned int lines);
  int Img_SetExposure(double us);
  int Img_GetExposure(double* us);
  int Img_GetExposureLineTime(double* us);
  int Img_SetFrameTime(double us);
  int Img_GetFrameTime(double* us);
  int Img_SetFrameSpeed(int speed);
  int Img_GetFrameSpeed(int* speed);
  int Img_GetFrameParam(unsigned int* a, unsigned int* b);
  int Img_SetResolution(int width, int height);
  int Img_GetGainParam(unsigned int* min, unsigned int* max);
  int Img_SetGain(unsigned int gain);
  int Img_GetGain(unsigned int* gain);
  int Img_SetBlackLevel(int level);
  int Img_GetBlackLevel(int* level);
  int Img_SetWdrState(int on);
  int Img_GetWdrState(int* on);
  int Img_Enable();
  int Img_Disable();
  int Img_SetSnapshotMode(int mode);
  int Img_SnapshotTrigger();
  int Img_GetSensorType(SensorType_Tag* type);
  int Img_GetSensorCfg(_tSensorCfg* cfg);
  int Img_GetImageInfo(_stImageInfo* info);
  int Img_SetImageResolution(_tSdkImageResolution* res);
  int Img_GetImageResolution(_tSdkImageResolution* res);
  int Img_SetImageResolutionOffset(int h, int v);
  int Img_SetAeTarget(int target);
  int Reset();
  int ClrTimeStamp();
  bool UD_IsOnline();
  int UD_GetDevType(unsigned short* type);
  int UD_GetDevSn(char* sn);
  int UD_GetVersion(unsigned short* version);
  int UD_GetDrvVersion(char* text, unsigned int size);
  int UD_GetDeviceCfg(_tDeviceCfg* cfg, _tDevInfo* info, CameraProperty_Tag* prop,
                      DeviceMiscInfo_Tag* misc);
  int UD_DevWriteSN(unsigned char* sn, int level);
  int UD_DevReadSN(unsigned char* sn, int level);
  int UD_DevSaveUserData(unsigned int start, unsigned char* data, int length);
  int UD_DevLoadUserData(unsigned int start, unsigned char* data, int length);
  int UD_DevGetFriendlyName(char* name);
  int UD_DevSetFriendlyName(char* name);
  int UD_SetTriggerFrameCount(unsigned int count);
  int UD_SetTriggerJitterTime(int line, unsigned int time);
  int UD_SetTriggerDelayTime(unsigned int time);
  int UD_SetTriggerSignalType(int line, emExtTrigSignal type);
  int UD_SetStrobeMode(int line, emStrobeControl mode);
  int UD_SetStrobeDelayTime(int line, unsigned int time);
  int UD_SetStrobePulseWidth(int line, unsigned int width);
  int UD_SetStrobePolarity(int line, int polarity);
  int UD_SetOutputIOMode(int line, emSdkOutputIOMode mode);
  int UD_SetInputIOMode(int line, emSdkInputIOMode mode);
  int UD_SetOutputIOState(int line, int state);
  int UD_SetOutputPWM(int line, unsigned int period, unsigned int highTime);
  int UD_GetInputIOState(int line, int* state);
  int UD_GetCameraIp(_tGigeNetworkInfo* info);
  int UD_SetCameraIp(const _tGigeNetworkInfo* info);
  int UD_GigeSetPacketDelayTime(unsigned int delay);
  int UD_RequestTransferFrame();
  int UD_Upgrade(const char* path, CameraUpgradeProgress progress, void* context);
  int UD_SetIntValue(emSdkValueType type, int value);
  int UD_GetIntValue(emSdkValueType type, int* value);
  int UD_StartStream();
  int UD_StopStream();
  int UD_StartCapture();
  int UD_StopCapture();
  int UD_OpenStream(CFrameBucketProducer* producer, InitCameraParam_Tag* param);
  int UD_CloseStream();
  int UD_CloseLostDevice();

 protected:
  QuorCameraMgr* m_pCamMgr;

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;

  CQuorDeviceMgr& Mgr();

  std::recursive_mutex m_devLock;
  std::shared_ptr<CQuorDevice> m_pDevice;
  // Serial number of the device attached last. The device hands out 32 bytes
  // that need not end in a NUL; the extra byte always does.
  char m_devSn[33];
  std::atomic<bool> m_bKLiveRegistered;
  std::atomic<int> m_reconnectCount;
  // m_pDevice's address, readable without the lock for identity tests.
  std::atomic<const CQuorDevice*> m_pAttached{nullptr};
};
