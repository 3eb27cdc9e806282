/*
 * Implements the transport-independent half of a camera device: its identity text, the life of one
 * owned sensor driver, and the forwarding of sensor calls to that driver. InitSensor or
 * CameraSensorManualSet puts a driver into m_pSensor, the forwarded operations go straight to it,
 * and UninitSensor drops it once the driver has shut down. Stream state and FPGA checks come from
 * virtual methods of the derived transport, while register lists reach the hardware through a
 * callback. Storage-backed calls require m_pEEPromData, so the transport's Open has to come first.
 */
#include "QuorDevice.h"

#include <cstring>

#include "Log.h"
#include "PlatformShim.h"
#include "SensorInf.h"
#include "TavoAssert.h"
#include "tavo_camera_status.h"

namespace {

constexpr const char* kSource = "src/QuorDevice";

// Copies `src` into a field of `size` bytes, always terminated.
void CopyText(char* dst, size_t size, const char* src) {
  // With size 0, size - 1 below would wrap to the largest size_t and the length scan would lose
  // its bound.
  if (size == 0) return;
  // One byte is held back for the terminator: a 32-byte field takes at most 31 characters, so a
  // 40-character text is cut to 31. A null source counts as empty text.
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  // n is at most size - 1, so at least one zero is always written. Clearing the whole tail also
  // leaves no stale bytes behind the text.
  std::memset(dst + n, 0, size - n);
}

}  // namespace

int WriteSensorRegPairs(SensorRegList regs,
                        const std::function<int(unsigned short, unsigned short)>& write) {
  // Checked before the loop because each round reads regs[i + 1]: a list of 5 words would write
  // two pairs and then read past the end at i = 4.
  if (regs.empty() || regs.size() % 2 != 0) {
    TLOG_T("sensor register list of %zu words refused\r\n", regs.size());
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  for (size_t i = 0; i < regs.size(); i += 2) {
    const unsigned short reg = regs[i];
    const unsigned short value = regs[i + 1];
    // A pair such as {0xFFFF, 20} sleeps 20 ms and never reaches the callback, so a list cannot
    // address a register with that number.
    if (reg == kSensorRegPause) {
      if (value) Sleep(value);
      continue;
    }
    const int status = write(reg, value);
    // Nothing is rolled back: pairs before the failing one stay written, so the sensor may be left
    // partly configured.
    if (status != CAMERA_STATUS_SUCCESS) return status;
  }
  return CAMERA_STATUS_SUCCESS;
}

CQuorDevice::CQuorDevice(const char* symbolicName, const char* productName,
                         const char* drvVersion) {
  // Null or overlong arguments are tolerated: the two names keep at most 255 characters and the
  // version 31.
  CopyText(m_acSymbolicName, sizeof(m_acSymbolicName), symbolicName);
  CopyText(m_acProductName, sizeof(m_acProductName), productName);
  CopyText(m_acDrvVersion, sizeof(m_acDrvVersion), drvVersion);
  // Zeroed so that getters called before the transport fills these fields copy out zeros, not
  // indeterminate bytes.
  std::memset(m_acDevSn, 0, sizeof(m_acDevSn));
  std::memset(&m_devProperty, 0, sizeof(m_devProperty));
  std::memset(&m_devInfo, 0, sizeof(m_devInfo));
  std::memset(&m_devMiscInfo, 0, sizeof(m_devMiscInfo));
  TLOG_T("new device %p\r\n", static_cast<void*>(this));
}

// The derived transport is already destroyed here, so a driver still held must not call the pure
// virtual hardware methods from its destructor.
CQuorDevice::~CQuorDevice() {
  // The storage object belongs to the transport's Close.
  m_pSensor.reset();
  TLOG_T("delete device %p\r\n", static_cast<void*>(this));
}

// ---- identity --------------------------------------------------------------

int CQuorDevice::GetDevSn(char* sn) {
  if (sn == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // Exactly the 32 bytes of the field: a 32-character serial number arrives
  // without a terminator, as callers have always received it.
  std::memcpy(sn, m_acDevSn, 32);
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::GetProductName(char* name) {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // The constructor terminated the field within its 256 bytes, so the extra byte is always the
  // NUL. The caller's buffer needs room for up to 256 bytes, as no size is passed.
  if (name) std::memcpy(name, m_acProductName, strnlen(m_acProductName, 255) + 1);
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::GetDrvVersion(char* text, unsigned int size) {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // A version that does not fit is cut to size - 1 characters and still reported as success.
  if (text) CopyText(text, size, m_acDrvVersion);
  return CAMERA_STATUS_SUCCESS;
}

// Points into the object itself, so it is valid only while the device lives.
const char* CQuorDevice::GetSymbolicName() { return m_acSymbolicName; }

bool CQuorDevice::IsSameSymbolicName(const char* name) {
  TAVO_ASSERT(kSource, name != NULL);
  return std::strcmp(name, m_acSymbolicName) == 0;
}

bool CQuorDevice::IsSameSymbolicName(const CQuorDevice& other) {
  return std::strcmp(other.m_acSymbolicName, m_acSymbolicName) == 0;
}

bool CQuorDevice::IsSameDevice(const char* devSn) {
  TAVO_ASSERT(kSource, devSn != NULL);
  // A serial number is a 32-byte field that may lack its terminator.
  return std::strncmp(devSn, m_acDevSn, 32) == 0;
}

bool CQuorDevice::IsStreamOpen() {
  _stDevInfo state;
  std::memset(&state, 0, sizeof(state));
  // The transport is asked on each call and nothing is cached; a failed query reads as a closed
  // stream.
  return GetDeviceStaInfo(&state) == CAMERA_STATUS_SUCCESS && state.bStreamOpen != 0;
}

int CQuorDevice::GetDeviceProperty(CameraProperty_Tag* pDevProCfg) {
  TAVO_ASSERT(kSource, pDevProCfg != NULL);
  std::memcpy(pDevProCfg, &m_devProperty, sizeof(m_devProperty));
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::GetCameraIp(_tGigeNetworkInfo*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CQuorDevice::SetCameraIp(const _tGigeNetworkInfo*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CQuorDevice::GigeSetPacketDelayTime(unsigned int) { return CAMERA_STATUS_NOT_SUPPORTED; }

// ---- sensor driver ------------------------------------------------------------

int CQuorDevice::InitSensor(InitCameraParam_Tag* param) {
  // With a driver already present, creation is skipped, so one installed by CameraSensorManualSet
  // is initialised without consulting storage.
  if (!m_pSensor) {
    SensorTypeE type{};
    const int status = StorageGetSensorType(&type);
    if (status != CAMERA_STATUS_SUCCESS) {
      TLOG_T("get sensor type failed\r\n");
      return status;
    }
    m_sensorType = type;
    // Only the configuration-failed status stops creation; other Fpga_check results let it go on.
    // An FPGA type of 0 skips the check.
    if (m_fpgaType != 0 && Fpga_check() == CAMERA_STATUS_FPGA_CONFIG_FAILED) {
      TLOG_T("sensor manual set failed\r\n");
      return CAMERA_STATUS_NO_SENSOR;
    }
    SensorInf* driver = SensorInf::SensorManualSet(m_sensorType, this);
    if (driver == nullptr) {
      TLOG_T("sensor manual set failed\r\n");
      return CAMERA_STATUS_NO_SENSOR;
    }
    m_pSensor.reset(driver);
  }
  // If Init fails, the driver stays in m_pSensor: HasSensor is already true, and the next call
  // retries Init on the same object.
  const int status = m_pSensor->Init(param);
  if (status != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("InitSensor failed\r\n");
    return status;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::UninitSensor() {
  if (!m_pSensor) return CAMERA_STATUS_NO_SENSOR;
  const int status = m_pSensor->Uninit();
  // Keeping the driver after a failure lets the caller repeat UninitSensor.
  if (status != CAMERA_STATUS_SUCCESS) return status;  // the driver stays
  m_pSensor.reset();
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::CameraSensorManualSet(SensorTypeE type, bool checkFpga) {
  if (checkFpga && Fpga_check() == CAMERA_STATUS_FPGA_CONFIG_FAILED)
    return CAMERA_STATUS_NO_SENSOR;
  SensorInf* driver = SensorInf::SensorManualSet(type, this);
  // The new driver is made before the old one is released, so a failure leaves the old one in
  // place. Init is not run here; that is left to InitSensor.
  if (driver == nullptr) return CAMERA_STATUS_NO_SENSOR;
  // At most one driver per device: the new one replaces (and frees) the old.
  m_pSensor.reset(driver);
  return CAMERA_STATUS_SUCCESS;
}

// Leaves m_pSensor untouched. False can mean a failed FPGA check as well as a failed sensor
// verification.
bool CQuorDevice::CameraSensorVerify(SensorTypeE type, bool checkFpga) {
  if (checkFpga && Fpga_check() == CAMERA_STATUS_FPGA_CONFIG_FAILED) return false;
  return SensorInf::SensorVerify(type, this);
}

SensorInf* CQuorDevice::CameraSensorNew(SensorTypeE type) {
  // The new driver is handed this device, so the device must outlive it.
  return SensorInf::SensorNew(type, this);
}

// Sensor operations: the driver's answer, or -57 when there is none.
#define TAVO_SENSOR_FORWARD(signature, call)                      \
  int CQuorDevice::signature {                                    \
    return m_pSensor ? m_pSensor->call : CAMERA_STATUS_NO_SENSOR; \
  }

// Expands to a null test on m_pSensor followed by the driver call. Arguments pass through
// unchecked, and without a driver output pointers are not written. No lock is taken, so the driver
// must not be replaced or dropped by another thread during a call.
TAVO_SENSOR_FORWARD(SetImageMode(unsigned int mode), SetImageMode(mode))
TAVO_SENSOR_FORWARD(GetExpParam(unsigned int* lineTimeNs), GetExpParam(lineTimeNs))
TAVO_SENSOR_FORWARD(SetExposureLines(unsigned int lines), SetExposureLines(lines))
TAVO_SENSOR_FORWARD(SetExposure(double us), SetExposure(us))
TAVO_SENSOR_FORWARD(GetExposure(double* us), GetExposure(us))
TAVO_SENSOR_FORWARD(GetExposureLineTime(double* us), GetExposureLineTime(us))
TAVO_SENSOR_FORWARD(SetFrameTime(double time), SetFrameTime(time))
TAVO_SENSOR_FORWARD(GetFrameTime(double* us), GetFrameTime(us))
TAVO_SENSOR_FORWARD(SetFrameSpeed(int speed), SetFrameSpeed(speed))
TAVO_SENSOR_FORWARD(GetFrameSpeed(int* speed), GetFrameSpeed(speed))
TAVO_SENSOR_FORWARD(GetFrameParam(unsigned int* a, unsigned int* b), GetFrameParam(a, b))
TAVO_SENSOR_FORWARD(SetResolution(int width, int height), SetResolution(width, height))
TAVO_SENSOR_FORWARD(GetGainParam(unsigned int* min, unsigned int* max), GetGainParam(min, max))
TAVO_SENSOR_FORWARD(SetGain(unsigned int gain), SetGain(gain))
TAVO_SENSOR_FORWARD(GetGain(unsigned int* gain), GetGain(gain))
TAVO_SENSOR_FORWARD(SetBlackLevel(int level), SetBlackLevel(level))
TAVO_SENSOR_FORWARD(GetBlackLevel(int* level), GetBlackLevel(level))
TAVO_SENSOR_FORWARD(SetWdrState(int on), SetWdrState(on))
TAVO_SENSOR_FORWARD(GetWdrState(int* on), GetWdrState(on))
TAVO_SENSOR_FORWARD(Enable(), Enable())
TAVO_SENSOR_FORWARD(Disable(), Disable())
TAVO_SENSOR_FORWARD(SetSnapshotMode(int mode), SetSnapshotMode(mode))
TAVO_SENSOR_FORWARD(SnapshotTrigger(), SnapshotTrigger())
TAVO_SENSOR_FORWARD(GetSensorType(SensorType_Tag* tag), GetSensorType(tag))
TAVO_SENSOR_FORWARD(GetSensorCfg(_tSensorCfg* cfg), GetSensorCfg(cfg))
TAVO_SENSOR_FORWARD(GetImageInfo(_stImageInfo* info), GetImageInfo(info))
TAVO_SENSOR_FORWARD(SetImageResolution(_tSdkImageResolution* res), SetImageResolution(res))
TAVO_SENSOR_FORWARD(GetImageResolution(_tSdkImageResolution* res), GetImageResolution(res))
TAVO_SENSOR_FORWARD(SetImageResolutionOffset(int h, int v), SetImageResolutionOffset(h, v))
TAVO_SENSOR_FORWARD(SetAeTarget(int target), SetAeTarget(target))

#undef TAVO_SENSOR_FORWARD

// ---- configuration ---------------------------------------------------------------

int CQuorDevice::GetDeviceCfg(_tDeviceCfg* cfg, _tDevInfo* info, CameraProperty_Tag* prop,
                              DeviceMiscInfo_Tag* misc) {
  // misc is filled only along with info; with a null info it is ignored. Any failure of
  // GetDeviceInfo is reported as an invalid parameter, whatever its own code was.
  if (info != nullptr && GetDeviceInfo(info, misc) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_PARAMETER_INVALID;
  // Outputs are optional in stages: a caller passing only info stops here with success.
  if (prop == nullptr) return CAMERA_STATUS_SUCCESS;
  if (GetDeviceProperty(prop) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_PARAMETER_INVALID;
  // Testing m_pEEPromData here keeps StorageGetSensorType from asserting on a device that is not
  // open.
  if (cfg == nullptr || m_pEEPromData == nullptr) return CAMERA_STATUS_SUCCESS;
  // The capability record needs the storage object's sensor type.
  SensorTypeE type{};
  const int status = StorageGetSensorType(&type);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  return CAMERA_STATUS_NO_DEVICE_CONFIG;
}

// ---- storage-backed operations ------------------------------------------------------
// Each forwards to the camera's storage object (created by the transport's
// Open); calling one on a device that is not open is a programming error.
// Until the storage classes are part of the library they answer -4.

CStorageData& CQuorDevice::Storage() {
  TAVO_ASSERT(kSource, m_pEEPromData);
  return *m_pEEPromData;
}

CStorageData* CQuorDevice::GetEEPromData() {
  TAVO_ASSERT(kSource, m_pEEPromData != NULL);
  // Borrowed: the caller must not delete it or keep it past the transport's Close.
  return m_pEEPromData;
}

int CQuorDevice::StorageGetSensorType(SensorTypeE* type) {
  // Called only for its assertion; the returned reference is dropped.
  Storage();
  (void)type;
  return CAMERA_STATUS_NOT_SUPPORTED;
}

#define TAVO_STORAGE_FORWARD(signature) \
  int CQuorDevice::signature {          \
    Storage();           \
    return CAMERA_STATUS_NOT_SUPPORTED; \
  }

TAVO_STORAGE_FORWARD(DevWriteSN(unsigned char*, int))
TAVO_STORAGE_FORWARD(DevReadSN(unsigned char*, int))
TAVO_STORAGE_FORWARD(DevSaveUserData(unsigned int, unsigned char*, int))
TAVO_STORAGE_FORWARD(DevLoadUserData(unsigned int, unsigned char*, int))
TAVO_STORAGE_FORWARD(DevGetFriendlyName(char*))
TAVO_STORAGE_FORWARD(DevSetFriendlyName(char*))
TAVO_STORAGE_FORWARD(DevSetProductName(char*))
TAVO_STORAGE_FORWARD(DevGetProductName(char*))
TAVO_STORAGE_FORWARD(DevSetProductSeries(char*))
TAVO_STORAGE_FORWARD(DevGetProductSeries(char*))
TAVO_STORAGE_FORWARD(DevGetDeviceID(unsigned int*))
TAVO_STORAGE_FORWARD(DevSetDeviceID(unsigned int))
TAVO_STORAGE_FORWARD(DevGetDevicePortType(char*))
TAVO_STORAGE_FORWARD(DevSetDevicePortType(char*))
TAVO_STORAGE_FORWARD(DevGetDeviceMonoCfg(unsigned int*))
TAVO_STORAGE_FORWARD(DevSetDeviceMonoCfg(unsigned int))
TAVO_STORAGE_FORWARD(DevSetSensorType(SensorTypeE))

#undef TAVO_STORAGE_FORWARD

int CQuorDevice::DevGetSensorType(SensorTypeE* type) { return StorageGetSensorType(type); }
