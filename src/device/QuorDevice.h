// The abstract camera device. One object per physical camera; the transports
// (USB, GigE) derive from it and implement the sensor-facing imginf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/imginf.h"
#include "tavo_camera_types.h"

class CFrameBucketProducer;
class CStorageData;
class SensorInf;
struct SensorCapability;

// The constant name of a pixel format code ("Bayer GRBG8", "Mono8", ...), or
// null for a code the process-wide name map does not hold. Read-only; any
// thread may ask.
const char* GetMediaTypeName(unsigned int code);

// Frees the heap lists of a capability record (as GetDeviceConfigAnalysis
// allocated them) and clears their pointers and counts. Owners call it
// before every refresh and when they let the record go.
void ReleaseDeviceCfgArrays(_tDeviceCfg* cfg);

// Progress of a firmware upgrade: percent and the caller's value.
using UpgradeProgressFn = void (*)(int percent, void* context);

class CQuorDevice : public imginf, public std::enable_shared_from_this<CQuorDevice> {
 public:
  CQuorDevice(const char* symbolicName, const char* productName, const char* drvVersion);
  ~CQuorDevice() override;
  CQuorDevice(const CQuorDevice&) = delete;
  CQuorDevice& operator=(const CQuorDevice&) = delete;

  // ---- identity and stored data (imginf part implemented here) -------------
  int GetDevSn(char* sn) override;
  int DevWriteSN(unsigned char* sn, int level) override;
  int DevReadSN(unsigned char* sn, int level) override;
  int DevSaveUserData(unsigned int address, unsigned char* data, int len) override;
  int DevLoadUserData(unsigned int address, unsigned char* data, int len) override;
  int DevGetFriendlyName(char* name) override;
  int DevSetFriendlyName(char* name) override;

  // ---- device life, stream --------------------------------------------------
  // Every caller passes NULL. Creates the storage object, reads the property
  // block, sets the FPGA type and fills the device information.
  virtual int Open(void* reserved) = 0;
  virtual int Close() = 0;
  virtual int OpenStream(CFrameBucketProducer* producer, InitCameraParam_Tag* param) = 0;
  virtual int CloseStream() = 0;
  virtual int InitSensor(InitCameraParam_Tag* param);
  virtual int UninitSensor();
  virtual int GetDeviceStaInfo(_stDevInfo* state) = 0;
  virtual int Reset() = 0;
  virtual int GetProductName(char* name);

  // ---- sensor operations: forwarded to the driver; -57 without one ----------
  virtual int SetImageMode(unsigned int mode);
  virtual int GetExpParam(unsigned int* lineTimeNs);
  virtual int SetExposureLines(unsigned int lines);
  virtual int SetExposure(double us);
  virtual int GetExposure(double* us);
  virtual int GetExposureLineTime(double* us);
  virtual int SetFrameTime(double time);
  virtual int GetFrameTime(double* us);
  virtual int SetFrameSpeed(int speed);
  virtual int GetFrameSpeed(int* speed);
  virtual int GetFrameParam(unsigned int* a, unsigned int* b);
  virtual int SetResolution(int width, int height);
  virtual int GetGainParam(unsigned int* min, unsigned int* max);
  virtual int SetGain(unsigned int gain);
  virtual int GetGain(unsigned int* gain);
  virtual int SetBlackLevel(int level);
  virtual int GetBlackLevel(int* level);
  virtual int SetWdrState(int on);
  virtual int GetWdrState(int* on);
  virtual int Enable();
  virtual int Disable();
  virtual int SetSnapshotMode(int mode);
  virtual int SnapshotTrigger();
  virtual int GetSensorType(SensorType_Tag* tag);
  virtual int GetSensorCfg(_tSensorCfg* cfg);
  virtual int GetImageInfo(_stImageInfo* info);
  virtual int SetImageResolution(_tSdkImageResolution* res);
  virtual int GetImageResolution(_tSdkImageResolution* res);
  virtual int SetImageResolutionOffset(int h, int v);
  virtual int SetAeTarget(int target);

  // ---- on-camera memory ------------------------------------------------------
  virtual int WriteEEProm(unsigned int address, unsigned char* data, unsigned long len) = 0;
  virtual int ReadEEProm(unsigned int address, unsigned char* data, unsigned long len) = 0;
  virtual int FlashErase(unsigned int address, unsigned char kind) = 0;
  virtual int FlashRead(unsigned int address, unsigned short len, unsigned char* data) = 0;
  virtual int FlashWrite(unsigned int address, unsigned short len, unsigned char* data) = 0;

  virtual bool IsSameDevice(const char* devSn);
  virtual bool IsStreamOpen();
  virtual int GetDeviceCfg(_tDeviceCfg* cfg, _tDevInfo* info, CameraProperty_Tag* prop,
                           DeviceMiscInfo_Tag* misc);

  // ---- storage-backed identity --------------------------------------------------
  virtual int DevSetProductName(char* name);
  virtual int DevGetProductName(char* name);
  virtual int DevSetProductSeries(char* series);
  virtual int DevGetProductSeries(char* series);
  virtual int DevGetDeviceID(unsigned int* id);
  virtual int DevSetDeviceID(unsigned int id);
  virtual int DevGetDevicePortType(char* portType);
  virtual int DevSetDevicePortType(char* portType);
  virtual int DevGetDeviceMonoCfg(unsigned int* cfg);
  virtual int DevSetDeviceMonoCfg(unsigned int cfg);
  virtual int DevGetSensorType(SensorTypeE* type);
  virtual int DevSetSensorType(SensorTypeE type);

  virtual const char* GetSymbolicName();
  virtual bool IsSameSymbolicName(const char* name);
  virtual bool IsSameSymbolicName(const CQuorDevice& other);
  // The same physical camera, also when `other` comes from a later scan: the
  // same serial number, or without serial numbers the same symbolic name
  // (bus and address, or IP address).
  bool IsSameCamera(const CQuorDevice& other) const;
  virtual int GetDrvVersion(char* text, unsigned int size);
  virtual int StartCapture() = 0;
  virtual int StopCapture() = 0;

  // ---- trigger, strobe and I/O lines ---------------------------------------------
  virtual int SetTriggerSignalType(int index, emExtTrigSignal type) = 0;
  virtual int SetOutputIOMode(int index, emSdkOutputIOMode mode) = 0;
  virtual int SetInputIOMode(int index, emSdkInputIOMode mode) = 0;
  virtual int SetOutputIOState(int index, int state) = 0;
  virtual int SetOutputPWM(int index, unsigned int period, unsigned int highTime) = 0;
  virtual int GetInputIOState(int index, int* state) = 0;
  virtual int RequestTransferFrame() = 0;

  // ---- GigE only: -4 on other devices ----------------------------------------------
  virtual int GetCameraIp(_tGigeNetworkInfo* info);
  virtual int SetCameraIp(const _tGigeNetworkInfo* info);
  virtual int GigeSetPacketDelayTime(unsigned int delay);

  virtual int GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) = 0;
  virtual int GetDeviceProperty(CameraProperty_Tag* prop);
  virtual int Upgrade(const char* path, UpgradeProgressFn progress, void* context) = 0;
  virtual int SetIntValue(emSdkValueType type, int value) = 0;
  virtual int GetIntValue(emSdkValueType type, int* value) = 0;
  // The camera was given up for lost: everything the transport holds of it
  // is closed now, whoever else still counts it open, and this object is
  // never opened again (a scan makes a new one when the camera is back).
  // Nothing to do where the last Close already closes everything.
  virtual int CloseLostDevice();

  // ---- non-virtual -------------------------------------------------------------------
  CStorageData* GetEEPromData();
  // Installs a driver for `type` (after the logic check when `checkFpga`);
  // an existing driver is replaced. -57 when none could be made.
  int CameraSensorManualSet(SensorTypeE type, bool checkFpga);
  bool CameraSensorVerify(SensorTypeE type, bool checkFpga);
  // A new driver owned by the caller; the device does not keep it.
  SensorInf* CameraSensorNew(SensorTypeE type);

  // ---- identity and configuration records ----------------------------------------------
  // Fills `info` from the device and its storage (both transports, at open).
  int GetStableParamFromDevice(_tDevInfo* info);
  // Reads the property block from storage and completes its defaults.
  int DevicePropertyCfgReadEE(CameraProperty_Tag* prop);
  // Builds the capability record from a property block and a sensor
  // capability. Lists already attached to `cfg` are freed and replaced.
  static int GetDeviceConfigAnalysis(_tDeviceCfg* cfg, CameraProperty_Tag* prop, SensorTypeE type,
                                     SensorCapability& cap);
  // Fills cfg->pImageSizeDesc (room for cfg->iImageSizeDesc records) with
  // the presets of the property block's mask.
  static int ImageSizeAnalysis(_tDeviceCfg* cfg, CameraProperty_Tag* prop, SensorTypeE type);
  // A new output-format list (owned by the caller) from the sensor's codes.
  static int MakeMediaTypeArray(int& count, _tSdkBayerType** list,
                                std::vector<unsigned int>& supportMediaType);

  // True while a sensor driver exists.
  bool HasSensor() const { return m_pSensor != nullptr; }

 protected:
  // Name fields: set once at construction, never changed.
  char m_acSymbolicName[256];
  char m_acProductName[256];
  char m_acDrvVersion[32];
  std::unique_ptr<SensorInf> m_pSensor;  // owned; null while no driver exists
  // Guards the name fields for readers; the USB transport takes it around
  // its own device state.
  std::recursive_mutex m_devLock;
  int m_fpgaType = 0;                     // set by the transport's Open
  SensorTypeE m_sensorType{};             // read from storage by InitSensor
  CStorageData* m_pEEPromData = nullptr;  // owned by the transport (Open/Close)
  char m_acDevSn[33];                     // 32 bytes plus a terminating NUL
  CameraProperty_Tag m_devProperty;
  _tDevInfo m_devInfo;
  DeviceMiscInfo_Tag m_devMiscInfo;

 private:
  // Storage steps; each asserts that the device is open.
  CStorageData& Storage();
  int StorageGetSensorType(SensorTypeE* type);
};
