// The abstract camera device and its sensor-facing interface. One object per
// physical camera; the transports (USB, GigE) derive from it. Sensor drivers
// hold an imginf* and reach the hardware only through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tavo_camera_types.h"

class CFrameBucketProducer;
class CStorageData;
class SensorInf;
struct SensorCapability;

// A read-only run of words handed to a list write: (register, value) pairs
// for sensors, register words for the FPGA. Built from an array or a vector;
// it does not own the words, so it lives only for the call.
template <typename T>
class RegList {
 public:
  constexpr RegList() = default;
  constexpr RegList(const T* data, size_t size) : data_(data), size_(size) {}
  template <size_t N>
  constexpr RegList(const T (&words)[N]) : data_(words), size_(N) {}
  template <size_t N>
  constexpr RegList(const std::array<T, N>& words) : data_(words.data()), size_(N) {}
  RegList(const std::vector<T>& words) : data_(words.data()), size_(words.size()) {}

  constexpr const T* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T* begin() const { return data_; }
  constexpr const T* end() const { return data_ + size_; }
  constexpr const T& operator[](size_t i) const { return data_[i]; }

 private:
  const T* data_ = nullptr;
  size_t size_ = 0;
};
using SensorRegList = RegList<unsigned short>;
using FpgaRegList = RegList<unsigned int>;

// In a sensor register list, this register is no write but a pause of
// `value` milliseconds before the next pair (0 = no pause).
constexpr unsigned short kSensorRegPause = 0xFFFF;

// Walks a sensor register list pair by pair: `write(reg, value)` for each
// register, Sleep() for each pause. An empty or odd-length list is refused
// with -6 before anything is written; the first failing write ends the walk
// and its status is returned. Transports build WriteSensorRegs on it.
int WriteSensorRegPairs(SensorRegList regs,
                        const std::function<int(unsigned short, unsigned short)>& write);

// The interface sensor drivers hold. No data, no constructor of its own; the
// operations are in the device's slot order.
class imginf {
 public:
  virtual ~imginf() = default;

  virtual bool IsOnline() = 0;
  virtual int GetDevType(unsigned short* type) = 0;
  virtual int GetDevSn(char* sn) = 0;
  virtual int GetVersion(unsigned short* version) = 0;
  virtual int DevWriteSN(unsigned char* sn, int level) = 0;
  virtual int DevReadSN(unsigned char* sn, int level) = 0;
  virtual int DevSaveUserData(unsigned int address, unsigned char* data, int len) = 0;
  virtual int DevLoadUserData(unsigned int address, unsigned char* data, int len) = 0;
  virtual int DevGetFriendlyName(char* name) = 0;
  virtual int DevSetFriendlyName(char* name) = 0;
  virtual int SetSensorI2CCfg(unsigned char a, unsigned char b) = 0;
  virtual int WriteSensorReg(unsigned short reg, unsigned short value) = 0;
  virtual int WriteSensorRegs(SensorRegList regs) = 0;
  virtual int ReadSensorReg(unsigned short reg, unsigned short* value) = 0;
  virtual int WriteFpgaReg(unsigned short reg, unsigned int value) = 0;
  virtual int WriteFpgaRegs(FpgaRegList regs) = 0;
  virtual int ReadFpgaReg(unsigned short reg, unsigned int* value) = 0;
  virtual int I2C_send(unsigned char address, unsigned char* data, unsigned char len) = 0;
  virtual int I2C_recv(unsigned char address, unsigned char* data, unsigned char len) = 0;
  virtual int I2C_op(unsigned char address, unsigned char* data, unsigned char len) = 0;
  virtual int SetGpioDir(unsigned char pin, unsigned char dir) = 0;
  virtual int SetGpioVal(unsigned char pin, unsigned char value) = 0;
  virtual int GetGpioVal(unsigned char pin, unsigned char* value) = 0;
  virtual int Fpga_init() = 0;
  virtual int Fpga_uninit() = 0;
  virtual int Fpga_cfg(unsigned char* data, unsigned int len) = 0;
  // -59 when the logic fails verification or loading.
  virtual int Fpga_check() = 0;
  // The FPGA type number itself, not a status.
  virtual int Fpga_GetType() = 0;
  virtual int Fpga_GetVersion(unsigned short* version) = 0;
  virtual int StartStream() = 0;
  virtual int StopStream() = 0;
  virtual int PLL_Setting(unsigned char p0, unsigned char p1, unsigned char p2, unsigned char p3,
                          unsigned char p4, unsigned char p5, unsigned char p6,
                          unsigned char p7) = 0;
  virtual int PLL_enable(unsigned char enable) = 0;
  virtual int SetFpgaInputCfg(unsigned short cfg) = 0;
  virtual int SetFpgaInputImgParam(unsigned short a, unsigned short b, unsigned short width,
                                   unsigned short height, unsigned short e, unsigned short f,
                                   unsigned char bits) = 0;
  virtual int SetFpgaOutputSyncParam(unsigned short a, unsigned short b, unsigned char c) = 0;
  virtual int SetFpgaMemoryCfgParam(unsigned int start, unsigned int length, unsigned int slot,
                                    unsigned char mode) = 0;
  virtual int SetFpgaOutPixelFormat(unsigned int mediaType) = 0;
  virtual int SetTriggerPulseWidth(unsigned short a, unsigned short b) = 0;
  virtual int SetTriggerFrameCount(unsigned int count) = 0;
  virtual int SetTriggerJitterTime(int index, unsigned int time) = 0;
  virtual int SetTriggerDelayTime(unsigned int time) = 0;
  virtual int SetTriggerCfg(unsigned short a, unsigned short b, unsigned short c,
                            unsigned short d) = 0;
  virtual int GetTriggerCfg(unsigned short* a, unsigned short* b, unsigned short* c,
                            unsigned short* d) = 0;
  virtual int SetStrobeMode(int index, emStrobeControl mode) = 0;
  virtual int SetStrobeDelayTime(int index, unsigned int time) = 0;
  virtual int SetStrobePolarity(int index, int polarity) = 0;
  virtual int SetStrobePulseWidth(int index, unsigned int width) = 0;
  virtual int SetSoftTrigger() = 0;
  virtual int ClrTimeStamp() = 0;
};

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
