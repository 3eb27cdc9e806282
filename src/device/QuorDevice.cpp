/*
 * Implements the parts of a camera device that do not depend on the transport: identity, the
 * sensor driver, stored settings and the capability record. Sensor calls go to the one driver
 * owned in m_pSensor, and Dev calls go to the storage object, which must exist by then.
 * GetDeviceCfg ties these together: it copies the property block, overlays what a short-lived
 * driver reports, and passes both to GetDeviceConfigAnalysis, which allocates the lists and has
 * ImageSizeAnalysis fill the presets. The caller gives those lists back through
 * ReleaseDeviceCfgArrays.
 */
#include "device/QuorDevice.h"

#include "platform/TextCopy.h"

#include <climits>
#include <cstring>

#include "device/EEPromData.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "sensors/SensorInf.h"
#include "tavo_camera_status.h"

namespace {

constexpr const char* kSource = "src/QuorDevice";

using tavo::CopyText;

}  // namespace

CQuorDevice::CQuorDevice(const char* symbolicName, const char* productName,
                         const char* drvVersion) {
  CopyText(m_acSymbolicName, sizeof(m_acSymbolicName), symbolicName);
  CopyText(m_acProductName, sizeof(m_acProductName), productName);
  CopyText(m_acDrvVersion, sizeof(m_acDrvVersion), drvVersion);
  // An empty serial number means "not known" to IsSameCamera, so the field has to start at zero.
  std::memset(m_acDevSn, 0, sizeof(m_acDevSn));
  std::memset(&m_devProperty, 0, sizeof(m_devProperty));
  std::memset(&m_devInfo, 0, sizeof(m_devInfo));
  std::memset(&m_devMiscInfo, 0, sizeof(m_devMiscInfo));
  TLOG_T("new device %p\r\n", static_cast<void*>(this));
}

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
  // The count includes the terminator: a 10-character name copies 11 bytes, and the caller needs
  // room for up to 256. A null name copies nothing and still succeeds.
  if (name) std::memcpy(name, m_acProductName, strnlen(m_acProductName, 255) + 1);
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::GetDrvVersion(char* text, unsigned int size) {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // Unlike GetProductName, this one is told the size of the caller's buffer and keeps to it.
  if (text) CopyText(text, size, m_acDrvVersion);
  return CAMERA_STATUS_SUCCESS;
}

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

bool CQuorDevice::IsSameCamera(const CQuorDevice& other) const {
  if (&other == this) return true;
  // As soon as one side has a serial number, serial numbers alone decide: "A1" against an empty
  // one is a different camera, even if the symbolic names agree.
  if (m_acDevSn[0] != '\0' || other.m_acDevSn[0] != '\0')
    return std::strncmp(m_acDevSn, other.m_acDevSn, 32) == 0;
  // Two devices with neither a serial number nor a symbolic name are not taken as the same camera.
  return m_acSymbolicName[0] != '\0' && std::strcmp(m_acSymbolicName, other.m_acSymbolicName) == 0;
}

bool CQuorDevice::IsStreamOpen() {
  _stDevInfo state;
  std::memset(&state, 0, sizeof(state));
  // A failed state query counts as a closed stream, so the caller cannot tell the two apart.
  return GetDeviceStaInfo(&state) == CAMERA_STATUS_SUCCESS && state.bStreamOpen != 0;
}

int CQuorDevice::GetDeviceProperty(CameraProperty_Tag* pDevProCfg) {
  TAVO_ASSERT(kSource, pDevProCfg != NULL);
  std::memcpy(pDevProCfg, &m_devProperty, sizeof(m_devProperty));
  return CAMERA_STATUS_SUCCESS;
}

// The three network calls refuse here, while CloseLostDevice has nothing to do and reports
// success.
int CQuorDevice::GetCameraIp(_tGigeNetworkInfo*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CQuorDevice::SetCameraIp(const _tGigeNetworkInfo*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CQuorDevice::GigeSetPacketDelayTime(unsigned int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CQuorDevice::CloseLostDevice() { return CAMERA_STATUS_SUCCESS; }

// ---- sensor driver ------------------------------------------------------------

int CQuorDevice::InitSensor(InitCameraParam_Tag* param) {
  // The driver is created on the first call only. Later calls, also after a failed Init, go
  // straight to Init with the driver already held and do not read the stored type again.
  if (!m_pSensor) {
    SensorTypeE type{};
    const int status = StorageGetSensorType(&type);
    if (status != CAMERA_STATUS_SUCCESS) {
      TLOG_T("get sensor type failed\r\n");
      return status;
    }
    m_sensorType = type;
    // An FPGA type of 0 skips the check. Only the "configuration failed" answer stops the start;
    // other results of the check let it go on.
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
  // Runs on each call, so a repeated InitSensor initialises the existing driver again with the new
  // parameters.
  const int status = m_pSensor->Init(param);
  if (status != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("InitSensor failed\r\n");
    return status;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::UninitSensor() {
  // After a successful Uninit the driver is gone, so a second call ends here. A failed one keeps
  // the driver, and the call can be repeated.
  if (!m_pSensor) return CAMERA_STATUS_NO_SENSOR;
  const int status = m_pSensor->Uninit();
  if (status != CAMERA_STATUS_SUCCESS) return status;  // the driver stays
  m_pSensor.reset();
  return CAMERA_STATUS_SUCCESS;
}

// Puts in a driver for a given type without asking the storage. It does not call Init or change
// m_sensorType; a following InitSensor finds this driver and initialises it instead of one for the
// stored type.
int CQuorDevice::CameraSensorManualSet(SensorTypeE type, bool checkFpga) {
  if (checkFpga && Fpga_check() == CAMERA_STATUS_FPGA_CONFIG_FAILED)
    return CAMERA_STATUS_NO_SENSOR;
  SensorInf* driver = SensorInf::SensorManualSet(type, this);
  // The old driver is still in place here, so an unknown type leaves the device as it was.
  if (driver == nullptr) return CAMERA_STATUS_NO_SENSOR;
  // At most one driver per device: the new one replaces (and frees) the old.
  m_pSensor.reset(driver);
  return CAMERA_STATUS_SUCCESS;
}

bool CQuorDevice::CameraSensorVerify(SensorTypeE type, bool checkFpga) {
  // A failed FPGA configuration and a sensor that does not match both give false. The device's own
  // driver is not touched.
  if (checkFpga && Fpga_check() == CAMERA_STATUS_FPGA_CONFIG_FAILED) return false;
  return SensorInf::SensorVerify(type, this);
}

SensorInf* CQuorDevice::CameraSensorNew(SensorTypeE type) {
  // The new driver is not kept in m_pSensor. The methods below that call SensorNew themselves hold
  // the result in a unique_ptr.
  return SensorInf::SensorNew(type, this);
}

// Sensor operations: the driver's answer, or -57 when there is none.
#define TAVO_SENSOR_FORWARD(signature, call)                      \
  int CQuorDevice::signature {                                    \
    return m_pSensor ? m_pSensor->call : CAMERA_STATUS_NO_SENSOR; \
  }

// Arguments reach the driver as given, with no range or null test here. InitSensor or
// CameraSensorManualSet must have created the driver before these calls can do anything.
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

// ---- storage-backed operations ------------------------------------------------------
// Each forwards to the camera's storage object (created by the transport's
// Open); calling one on a device that is not open is a programming error.

CStorageData& CQuorDevice::Storage() {
  // Returning a reference spares the forwarding methods below a null test of their own.
  // GetDeviceCfg tests the pointer itself before it gets this far.
  TAVO_ASSERT(kSource, m_pEEPromData);
  return *m_pEEPromData;
}

CStorageData* CQuorDevice::GetEEPromData() {
  TAVO_ASSERT(kSource, m_pEEPromData != NULL);
  return m_pEEPromData;
}

int CQuorDevice::StorageGetSensorType(SensorTypeE* type) { return Storage().GetSensorType(type); }

// The storage object's status comes back unchanged from these calls, so GetStableParamFromDevice
// can return the first failure as its own result.
int CQuorDevice::DevWriteSN(unsigned char* sn, int level) { return Storage().SetDevSN(sn, level); }
int CQuorDevice::DevReadSN(unsigned char* sn, int level) { return Storage().GetDevSN(sn, level); }
int CQuorDevice::DevSaveUserData(unsigned int address, unsigned char* data, int len) {
  return Storage().WriteDevUserData(address, data, len);
}
int CQuorDevice::DevLoadUserData(unsigned int address, unsigned char* data, int len) {
  return Storage().ReadDevUserData(address, data, len);
}
int CQuorDevice::DevGetFriendlyName(char* name) { return Storage().GetDevFriendlyName(name); }
int CQuorDevice::DevSetFriendlyName(char* name) { return Storage().SetDevFriendlyName(name); }
int CQuorDevice::DevSetProductName(char* name) { return Storage().SetDevProductName(name); }
int CQuorDevice::DevGetProductName(char* name) { return Storage().GetDevProductName(name); }
int CQuorDevice::DevSetProductSeries(char* series) { return Storage().SetDevProductSeries(series); }
int CQuorDevice::DevGetProductSeries(char* series) { return Storage().GetDevProductSeries(series); }
int CQuorDevice::DevGetDeviceID(unsigned int* id) { return Storage().GetDevDeviceID(id); }
int CQuorDevice::DevSetDeviceID(unsigned int id) { return Storage().SetDevDeviceID(id); }
int CQuorDevice::DevGetDevicePortType(char* portType) {
  return Storage().GetDevDevicePortType(portType);
}
int CQuorDevice::DevSetDevicePortType(char* portType) {
  return Storage().SetDevDevicePortType(portType);
}
int CQuorDevice::DevGetDeviceMonoCfg(unsigned int* cfg) { return Storage().GetDevDeviceMonoCfg(cfg); }
int CQuorDevice::DevSetDeviceMonoCfg(unsigned int cfg) { return Storage().SetDevDeviceMonoCfg(cfg); }
int CQuorDevice::DevGetSensorType(SensorTypeE* type) { return StorageGetSensorType(type); }
// Changes the stored type only. m_sensorType and a driver already running stay as they are;
// InitSensor reads the new type once no driver is held.
int CQuorDevice::DevSetSensorType(SensorTypeE type) { return Storage().SetSensorType(type); }

// ---- pixel-format names ----------------------------------------------------------------

namespace {

struct MediaTypeName {
  unsigned int code;
  const char* name;
};

// The process-wide name map: constant, so it exists before first use and
// any thread may read it.
constexpr MediaTypeName kMediaTypeNames[] = {
    {0x01080008, "Bayer GRBG8"},         {0x01080009, "Bayer RGGB8"},
    {0x0108000A, "Bayer GBRG8"},         {0x0108000B, "Bayer BGGR8"},
    {0x0110000C, "Bayer GRBG10"},        {0x0110000D, "Bayer RGGB10"},
    {0x0110000E, "Bayer GBRG10"},        {0x0110000F, "Bayer BGGR10"},
    {0x01100010, "Bayer GRBG12"},        {0x01100011, "Bayer RGGB12"},
    {0x01100012, "Bayer GBRG12"},        {0x01100013, "Bayer BGGR12"},
    {0x010C0026, "Bayer GRBG10 Packed"}, {0x010C0027, "Bayer RGGB10 Packed"},
    {0x010C0028, "Bayer GBRG10 Packed"}, {0x010C0029, "Bayer BGGR10 Packed"},
    {0x010C002A, "Bayer GRBG12 Packed"}, {0x010C002B, "Bayer RGGB12 Packed"},
    {0x010C002C, "Bayer GBRG12 Packed"}, {0x010C002D, "Bayer BGGR12 Packed"},
    {0x0110002E, "Bayer GRBG16"},        {0x0110002F, "Bayer RGGB16"},
    {0x01100030, "Bayer GBRG16"},        {0x01100031, "Bayer BGGR16"},
    {0x02180014, "RGB8"},                {0x02180015, "BGR8"},
    {0x02200014, "RGBA8"},               {0x02200015, "BGRA8"},
    {0x01080000, "Mono8"},               {0x01080002, "Mono8 Signed"},
    {0x01100003, "Mono10"},              {0x010C0004, "Mono10 Packed"},
    {0x01100005, "Mono12"},              {0x010C0006, "Mono12 Packed"},
    {0x01100025, "Mono14"},              {0x01100007, "Mono16"},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(sizeof(kMediaTypeNames) / sizeof(kMediaTypeNames[0]) == 36, "36 names");

}  // namespace

const char* GetMediaTypeName(unsigned int code) {
  // The first match wins, so 0x01080009 gives "Bayer RGGB8". The names are string literals: they
  // stay valid for the whole run and must not be freed. Null means an unlisted code, for which
  // MakeMediaTypeArray puts in its own text.
  for (const auto& entry : kMediaTypeNames)
    if (entry.code == code) return entry.name;
  return nullptr;
}

// ---- identity record ------------------------------------------------------------------------

int CQuorDevice::GetStableParamFromDevice(_tDevInfo* info) {
  // The record must not be null. It is cleared first, so after an early return the fields not
  // reached read as 0 or as empty text.
  std::memset(info, 0, sizeof(*info));

  unsigned int deviceId = 0;
  // The class is the upper half of the ID: 0x00120034 gives 0x12. A failed read is tolerated and
  // leaves 0.
  if (DevGetDeviceID(&deviceId) == CAMERA_STATUS_SUCCESS) info->uDeviceClass = deviceId >> 16;
  SensorTypeE storedType{};
  const bool typeKnown = DevGetSensorType(&storedType) == CAMERA_STATUS_SUCCESS;
  // This value lasts only if a mandatory query below fails; both branches at the end of the method
  // replace it.
  if (typeKnown) info->uSensorType = static_cast<uint32_t>(storedType);

  CopyText(info->acProductName, 128, m_acProductName);
  CopyText(info->acDrvVersion, 32, m_acDrvVersion);
  CopyText(info->acSymbolicName, 128, m_acSymbolicName);
  info->usInfoTag = 0x1216;

  // Mandatory queries, in order; the first failure is the result. 16-bit
  // fields go through locals: the record is packed.
  int status = GetDevSn(info->acDevSn);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  unsigned short word = 0;
  if ((status = GetDevType(&word)) != CAMERA_STATUS_SUCCESS) return status;
  info->usDevType = word;
  if ((status = GetVersion(&word)) != CAMERA_STATUS_SUCCESS) return status;
  info->usFwVersion = word;
  if ((status = DevGetFriendlyName(info->acDevFriendlyName)) != CAMERA_STATUS_SUCCESS) return status;
  if ((status = DevGetProductSeries(info->acDevProductSeries)) != CAMERA_STATUS_SUCCESS)
    return status;
  if ((status = DevGetProductName(info->acDevProductName)) != CAMERA_STATUS_SUCCESS) return status;
  if ((status = DevGetDevicePortType(info->acDevPortType)) != CAMERA_STATUS_SUCCESS) return status;
  _stDevInfo state;
  std::memset(&state, 0, sizeof(state));
  // The state record is cleared before the query, and only uDevState is taken from it.
  if ((status = GetDeviceStaInfo(&state)) != CAMERA_STATUS_SUCCESS) return status;
  info->uDevState = state.uDevState;

  // The sensor: the device's own driver, or a short-lived one for the type
  // stored on the camera.
  std::unique_ptr<SensorInf> temporary;
  // A plain pointer serves both cases. The device's own driver stays with m_pSensor, while one
  // made here is freed by `temporary` on every return.
  SensorInf* driver = m_pSensor.get();
  if (driver == nullptr && typeKnown) {
    temporary.reset(SensorInf::SensorNew(storedType, this));
    driver = temporary.get();
  }
  SensorType_Tag tag;
  std::memset(&tag, 0, sizeof(tag));
  // The sensor is optional: without a driver, or when it does not answer, the type becomes 0 with
  // a fixed text and the method still succeeds.
  if (driver != nullptr && driver->GetSensorType(&tag) == CAMERA_STATUS_SUCCESS) {
    info->uSensorType = tag.uSensorType;
    CopyText(info->acSensorClass, 32, tag.acSizeClass);
  } else {
    info->uSensorType = 0;
    CopyText(info->acSensorClass, 32, "Sensor Unknow");
  }
  return CAMERA_STATUS_SUCCESS;
}

// ---- property block ----------------------------------------------------------------------------

namespace {

constexpr int kLayoutDefaultMatrix = 4104;  // up to this version: default matrix, then ranges
constexpr int kLayoutDefaultRanges = 4105;  // exactly this version: default ranges only

// Fills in settings that old property blocks do not bring along. The load values lie inside the
// ranges set with them: gamma 100 in 0 to 1000, contrast 100 in 0 to 200.
void ApplyOldLayoutDefaults(CameraProperty_Tag* prop) {
  prop->sDefLoadMode.iGamma = 100;
  prop->sDefLoadMode.iContrastLut = 100;
  prop->sDefLoadMode.iLutPreset = 0;
  prop->iGammaMin = 0;
  prop->iGammaMax = 1000;
  prop->iContrastLutMin = 0;
  prop->iContrastLutMax = 200;
  prop->iNameListCCount = 3;
  // Mask 7 has three bits set, matching the count of 3, so NumberNameList numbers all three
  // entries.
  prop->uNameListCMask = 7;
}

}  // namespace

int CQuorDevice::DevicePropertyCfgReadEE(CameraProperty_Tag* prop) {
  // The changes below are made to the caller's block only; nothing is written back to the storage.
  // A failed read returns before any of them.
  const int status = Storage().GetDevicePropertyCfg(prop);
  if (status != CAMERA_STATUS_SUCCESS) return status;

  prop->iWord136 = 2;
  // Replaces whatever was stored. Bit 0 is the one GetDeviceConfigAnalysis tests before it names
  // the first Bayer algorithm.
  prop->uBayerAlgMask = 0x101;
  int& lightFrequency = prop->sDefLoadMode.sIspAe.iLightFrequency;
  // Values other than 1 and 2 fall back to 1, so a stored 0 or 50 becomes 1.
  if (lightFrequency != 1 && lightFrequency != 2) lightFrequency = 1;

  // Version 4104 and below get matrix and ranges, 4105 gets the ranges only, and from 4106 on the
  // block's own values stand.
  const int version = prop->iLayoutVersion;
  if (version <= kLayoutDefaultMatrix) {
    // Each row sums to 256 (= 1.0).
    static const int kMatrix[9] = {336, -40, -40, -40, 336, -40, -40, -40, 336};
    std::memcpy(prop->sDefLoadMode.iColorMatrix, kMatrix, sizeof(kMatrix));
    ApplyOldLayoutDefaults(prop);
  } else if (version == kLayoutDefaultRanges) {
    ApplyOldLayoutDefaults(prop);
  }
  return CAMERA_STATUS_SUCCESS;
}

// ---- capability record -----------------------------------------------------------------------

namespace {

// Counts come from the camera: each is held to what its list can carry, so a
// corrupt block can neither force a huge allocation nor leave entries that
// were never written beyond the ones numbered by the mask.
constexpr int kMaxNameListAB = 3;   // mask bits 0-2
constexpr int kMaxNameListC = 4;    // mask bits 0-3
constexpr int kMaxIspOutputs = 5;   // mask bits 0-4
constexpr int kMaxBayerAlgs = 32;   // one per bit of the algorithm mask
constexpr int kMaxPresets = 64;     // one per bit of the preset mask

// Brings a stored count into 0 to limit. With limit 3, a stored 2 stays 2, 7 becomes 3 and -1
// becomes 0; the last two are logged.
int CapCount(int stored, int limit, const char* list) {
  if (stored >= 0 && stored <= limit) return stored;
  TLOG_T("%s count %d out of range, %d used\r\n", list, stored, stored < 0 ? 0 : limit);
  return stored < 0 ? 0 : limit;
}

// A zeroed array of n entries, or null for none.
template <typename T>
T* NewZeroed(int n) {
  // No entries means a null pointer rather than an empty array, so callers test the pointer before
  // they write.
  if (n <= 0) return nullptr;
  T* a = new T[static_cast<size_t>(n)];
  // T has to be a plain record, because its bytes are simply overwritten with zeros.
  std::memset(a, 0, sizeof(T) * static_cast<size_t>(n));
  return a;
}

// Replaces a list pointer by a fresh zeroed array of n entries. A pointer
// already set is freed first: its old length is unknown, so reusing it could
// overflow it.
template <typename T>
void ReplaceList(T*& list, int n) {
  // The pointer must be null or come from an earlier fill, since it goes to delete[]. A
  // configuration record therefore has to be zeroed before its first use.
  delete[] list;
  list = NewZeroed<T>(n);
}

// Numbers the entries of a name list by the set bits of `mask` below `bits`.
void NumberNameList(_tSdkNameEntry* list, int count, uint32_t mask, int bits) {
  // The index written is the position in the list, not the bit number. Mask 5 with count 3 numbers
  // entries 0 and 1 for bits 0 and 2, and entry 2 keeps its zeros. The test against count keeps
  // the writes inside the array when the mask has more bits set than there are entries.
  int next = 0;
  for (int bit = 0; bit < bits && next < count; ++bit)
    if (mask & (1u << bit)) {
      list[next].iIndex = next;
      ++next;
    }
}

void FillNameList(_tSdkNameEntry*& list, int& count, int stored, uint32_t mask, int bits,
                  int limit, const char* name) {
  // The capped count is what the caller gets back, so it always matches the array allocated next.
  // Only the indexes are filled in; the descriptions stay empty.
  count = CapCount(stored, limit, name);
  ReplaceList(list, count);
  if (list) NumberNameList(list, count, mask, bits);
}

// Taking the array by reference fixes its size at compile time: a field of another length does not
// compile.
void CopyBoundedName(char (&dst)[32], const char* src) { CopyText(dst, sizeof(dst), src); }

}  // namespace

void ReleaseDeviceCfgArrays(_tDeviceCfg* cfg) {
  if (cfg == nullptr) return;
  // These arrays come from new[] in NewZeroed, so delete[] is the matching release. It accepts
  // null, which covers lists that were never filled.
  _tSdkNameEntry* names[] = {cfg->pTriggerDesc, cfg->pFrameSpeedDesc, cfg->pNameListCDesc,
                             cfg->pBayerAlgDesc};
  for (auto* p : names) delete[] p;
  _tSdkBayerType* types[] = {cfg->pMediaTypeDesc, cfg->pIspOutDesc};
  for (auto* p : types) delete[] p;
  _tSdkImageResolution* sizes = cfg->pImageSizeDesc;
  delete[] sizes;
  // With pointers cleared and counts at 0, a second release does nothing, and a loop over the
  // record finds no entries.
  cfg->pTriggerDesc = cfg->pFrameSpeedDesc = cfg->pNameListCDesc = cfg->pBayerAlgDesc = nullptr;
  cfg->pMediaTypeDesc = cfg->pIspOutDesc = nullptr;
  cfg->pImageSizeDesc = nullptr;
  cfg->iTriggerDesc = cfg->iFrameSpeedDesc = cfg->iNameListCDesc = cfg->iBayerAlgDesc = 0;
  cfg->iMediaTypeDesc = cfg->iIspOutDesc = cfg->iImageSizeDesc = 0;
}

int CQuorDevice::MakeMediaTypeArray(int& count, _tSdkBayerType** list,
                                    std::vector<unsigned int>& supportMediaType) {
  // Drivers never report an empty format list.
  TAVO_ASSERT(kSource, supportMediaType.size() != 0);
  // No cap is needed, as the length comes from the driver's own list and not from a count stored
  // on the camera.
  count = static_cast<int>(supportMediaType.size());
  delete[] *list;  // always anew: an earlier list would otherwise leak
  *list = NewZeroed<_tSdkBayerType>(count);
  for (int i = 0; i < count; ++i) {
    _tSdkBayerType& entry = (*list)[i];
    entry.iIndex = i;
    entry.uMediaType = supportMediaType[static_cast<size_t>(i)];
    // A code without a name stays in the list with a substitute text, so the list keeps the
    // driver's length and order.
    const char* name = GetMediaTypeName(entry.uMediaType);
    CopyBoundedName(entry.acDescription, name ? name : "Unknow media type");
  }
  return CAMERA_STATUS_SUCCESS;
}

int CQuorDevice::GetDeviceConfigAnalysis(_tDeviceCfg* cfg, CameraProperty_Tag* prop,
                                         SensorTypeE type, SensorCapability& cap) {
  if (cfg == nullptr || prop == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // A block that was never written is refused before the configuration record is touched, so lists
  // from an earlier call stay valid.
  if (prop->iWritten != 1) return CAMERA_STATUS_NO_DEVICE_CONFIG;

  // Scalars, as the property block holds them.
  cfg->sRgbGainRange = prop->sRgbGainRange;
  // These values are copied without a range check; none of them sizes an allocation here.
  cfg->iSaturationMin = prop->iSaturationMin;
  cfg->iSaturationMax = prop->iSaturationMax;
  cfg->iGammaMin = prop->iGammaMin;
  cfg->iGammaMax = prop->iGammaMax;
  cfg->iContrastLutMin = prop->iContrastLutMin;
  cfg->iContrastLutMax = prop->iContrastLutMax;
  cfg->iContrastMin = prop->iContrastMin;
  cfg->iContrastMax = prop->iContrastMax;
  cfg->iSharpnessMin = prop->iSharpnessMin;
  cfg->iSharpnessMax = prop->iSharpnessMax;
  // When called through GetDeviceCfg, this flag and the two property flags below hold the driver's
  // values, which were put into the block first.
  cfg->bMonoSensor = prop->bMonoSensor;
  cfg->iWbOnePush = prop->iWbOnePush;
  cfg->iWbAuto = prop->iWbAuto;
  cfg->iAeSwitch = prop->iAeSwitch;
  // The ten words carried from 72-111 of the block.
  for (int i = 0; i < 4; ++i) cfg->iCarried72[i] = prop->iCarried72[i];
  cfg->bPropertyFlag2 = prop->bPropertyFlag2;
  cfg->iCarried92 = prop->iCarried92;
  cfg->bPropertyFlag1 = prop->bPropertyFlag1;
  for (int i = 0; i < 3; ++i) cfg->iCarried100[i] = prop->iCarried100[i];
  cfg->iOutputLines = prop->iOutputLines;
  cfg->iInputLines = prop->iInputLines;
  cfg->iUserDataSize = prop->iUserDataSize;
  cfg->iParameterMode = prop->iParameterMode;

  // Pointer fields sit at 4-byte offsets of the packed record: go through
  // locals so no misaligned pointer is ever formed.
  _tSdkNameEntry* names = cfg->pTriggerDesc;
  int count = 0;
  FillNameList(names, count, prop->iTriggerDescCount, prop->uTriggerModeMask, 3, kMaxNameListAB,
               "name list A");
  // The pointer has to be stored back after each fill: ReplaceList has freed the array the record
  // pointed to before.
  cfg->pTriggerDesc = names;
  cfg->iTriggerDesc = count;

  names = cfg->pFrameSpeedDesc;
  FillNameList(names, count, prop->iFrameSpeedDescCount, prop->uFrameSpeedMask, 3,
               kMaxNameListAB, "name list B");
  cfg->pFrameSpeedDesc = names;
  cfg->iFrameSpeedDesc = count;

  names = cfg->pNameListCDesc;
  // This list has one mask bit and one possible entry more than the two before it.
  FillNameList(names, count, prop->iNameListCCount, prop->uNameListCMask, 4, kMaxNameListC,
               "name list C");
  cfg->pNameListCDesc = names;
  cfg->iNameListCDesc = count;

  // Presets.
  _tSdkImageResolution* sizes = cfg->pImageSizeDesc;
  count = CapCount(prop->iImageSizeDescCount, kMaxPresets, "preset");
  ReplaceList(sizes, count);
  cfg->pImageSizeDesc = sizes;
  cfg->iImageSizeDesc = count;
  // Pointer and count must be in the record by now, because ImageSizeAnalysis takes them as its
  // target and its limit.
  ImageSizeAnalysis(cfg, prop, type);

  // Sensor output formats.
  _tSdkBayerType* formats = cfg->pMediaTypeDesc;
  // `formats` still holds the earlier list, which MakeMediaTypeArray frees before it allocates.
  // `count` is overwritten with the number of formats.
  MakeMediaTypeArray(count, &formats, cap.vecMediaTypes);
  cfg->pMediaTypeDesc = formats;
  cfg->iMediaTypeDesc = count;

  // Bayer algorithms.
  names = cfg->pBayerAlgDesc;
  count = CapCount(prop->iBayerAlgDescCount, kMaxBayerAlgs, "Bayer algorithm");
  ReplaceList(names, count);
  // Only the first algorithm gets a name. Further entries stay zeroed, even if their mask bits are
  // set.
  if (names && (prop->uBayerAlgMask & 1u)) {
    names[0].iIndex = 0;
    CopyBoundedName(names[0].acDescription, "Bayer_AVG");
  }
  cfg->pBayerAlgDesc = names;
  cfg->iBayerAlgDesc = count;

  // Image-processor outputs, one per set bit of the mask.
  static const struct {
    // The row number is the mask bit, so bit 3 picks the RGBA8 row. The rows must not be
    // reordered.
    const char* name;
    uint32_t code;
  } kIspOutputs[kMaxIspOutputs] = {
      {"CAMERA_MEDIA_TYPE_MONO", CAMERA_MEDIA_TYPE_MONO},
      {"CAMERA_MEDIA_TYPE_RGB8", CAMERA_MEDIA_TYPE_RGB8},
      {"CAMERA_MEDIA_TYPE_BGR8", CAMERA_MEDIA_TYPE_BGR8},
      {"CAMERA_MEDIA_TYPE_RGBA8", CAMERA_MEDIA_TYPE_RGBA8},
      {"CAMERA_MEDIA_TYPE_BGRA8", CAMERA_MEDIA_TYPE_BGRA8},
  };
  formats = cfg->pIspOutDesc;
  count = CapCount(prop->iIspOutDescCount, kMaxIspOutputs, "image-processor output");
  ReplaceList(formats, count);
  // Set bits are packed to the front: mask 0x12 with count 2 puts RGB8 (bit 1) in entry 0 and
  // BGRA8 (bit 4) in entry 1. The walk ends when the list is full, and a mask with fewer bits than
  // entries leaves zeroed ones at the end.
  for (int bit = 0, next = 0; formats && bit < kMaxIspOutputs && next < count; ++bit) {
    if (!(prop->uIspOutMask & (1u << bit))) continue;
    formats[next].iIndex = next;
    CopyBoundedName(formats[next].acDescription, kIspOutputs[bit].name);
    formats[next].uMediaType = kIspOutputs[bit].code;
    ++next;
  }
  cfg->pIspOutDesc = formats;
  cfg->iIspOutDesc = count;
  return CAMERA_STATUS_SUCCESS;
}

// ---- preset resolutions ---------------------------------------------------------------------------

namespace {

// Tells how a preset's read mode follows from the sensor's mode mask. ReadModeValue turns it into
// the number stored in the record.
enum class ReadMode { kNone, kRm0, kRm2, kRm3, kOne };

// A sensor-type group of one preset with its own sensor area, modes or name.
struct PresetRule {
  // Compared with the numeric value of the sensor type.
  std::vector<int> types;
  int fovWidth = 0;  // 0: the output size
  int fovHeight = 0;
  ReadMode read = ReadMode::kNone;
  uint32_t binMode = 0;
  const char* name = nullptr;  // null: the preset's own name
  // Leaves both offsets at 0 instead of centring the area on the sensor.
  bool zeroOffsets = false;
};

// One selectable output size with its exceptions by sensor type. A type that no rule lists gets
// the output size as its sensor area, centred.
struct Preset {
  int index;  // preset number and bit of the mask
  const char* name;
  int width, height;
  std::vector<PresetRule> rules;  // the first group that lists the type applies
  // Outranks the read mode of a matching rule.
  ReadMode allTypes = ReadMode::kNone;  // a read mode every type gets
};

// In the order of the list shown to users.
const std::vector<Preset>& Presets() {
  // Built once, on the first call, and C++ makes that initialisation thread-safe. An example from
  // the first row: type 5 gets a 320 by 240 image from a 640 by 480 sensor area, while type 13
  // reads just 320 by 240 and has "crop" in the name. Row order sets the order of the output; the
  // leading number ties a row to its mask bit, so rows can move but numbers cannot change.
  static const std::vector<Preset> kPresets = {
      {8, "320X240", 320, 240,
       {{{5, 6, 7, 12}, 640, 480, ReadMode::kRm0},
        {{1, 3, 4, 15}, 1280, 960, ReadMode::kRm3},
        {{13, 14, 36, 37}, 0, 0, ReadMode::kNone, 0, "320X240 crop"}}},
      {0, "512X384", 512, 384,
       {{{1, 3, 4, 15}, 2048, 1536, ReadMode::kRm3}, {{7, 12}, 1024, 768, ReadMode::kRm0}}},
      {19, "640x360", 640, 360, {{{14, 37}, 1920, 1080, ReadMode::kNone, 0, "640x360 skip"}},
       ReadMode::kRm2},
      {1, "640X480", 640, 480, {{{1, 3, 4, 7, 8, 9, 12, 15}, 1280, 960, ReadMode::kRm0}}},
      {12, "752X480", 752, 480, {}},
      {29, "720X540", 720, 540, {}},
      {13, "768X576", 768, 576,
       {{{1, 8, 9}, 1536, 1152, ReadMode::kRm0}, {{3, 4, 15}, 2304, 1728, ReadMode::kRm2}}},
      {2, "800X600", 800, 600, {{{1, 3, 4, 8, 9, 15}, 1600, 1200, ReadMode::kRm0}}},
      {33, "960x600", 960, 600, {{{19, 20}, 1920, 1200, ReadMode::kNone, 1, "960x600 binning"}}},
      {3, "1024X768", 1024, 768, {{{1, 3, 4, 8, 9, 15}, 2048, 1536, ReadMode::kRm0}}},
      {32, "1296x972", 1296, 972, {{{40, 41}, 2592, 1944, ReadMode::kOne, 0, "1296x972 skip"}}},
      {4, "1280X720", 1280, 720,
       {{{8, 9}, 2560, 1440, ReadMode::kRm0},
        {{14, 37}, 0, 0, ReadMode::kNone, 0, nullptr, true}}},
      {31, "1280X800", 1280, 800, {}},
      {5, "1280X960", 1280, 960, {{{8, 9}, 2560, 1920, ReadMode::kRm0}}},
      {9, "1280X1024", 1280, 1024, {}},
      {30, "1440X1080", 1440, 1080, {}},
      {10, "1600X1200", 1600, 1200, {}},
      {15, "1920X1080", 1920, 1080, {}},
      {21, "1920X1200", 1920, 1200, {}},
      {6, "1920X1280", 1920, 1280, {}},
      {16, "2304X1296", 2304, 1296, {{{16}, 0, 0, ReadMode::kNone, 0, "2304X1296 binning crop"}}},
      {7, "2048X1536", 2048, 1536, {}},
      {17, "2304X1728", 2304, 1728, {{{16}, 0, 0, ReadMode::kNone, 0, "2304X1728 binning"}}},
      {27, "2736X1824", 2736, 1824,
       {{{22, 23}, 0, 0, ReadMode::kNone, 0, "2736X1824(2 binning)"}}},
      {23, "2448X2048", 2448, 2048, {}},
      {11, "2592X1944", 2592, 1944, {}},
      {20, "3072X2048", 3072, 2048, {}},
      {25, "3008X3008", 3008, 3008, {}},
      {26, "4096X2160", 4096, 2160, {}},
      {14, "3664X2748", 3664, 2748, {}},
      {28, "4144X2822", 4144, 2822, {}},
      {24, "4000X3000", 4000, 3000, {}},
      {18, "4608X3456", 4608, 3456, {}},
      {22, "5472X3648", 5472, 3648, {}},
  };
  return kPresets;
}

// A mode whose bit is missing from the mask falls back to 0. With mask 5 (bits 0 and 2), kRm0
// gives 1, kRm2 gives 0 and kRm3 gives 3.
uint32_t ReadModeValue(ReadMode mode, uint32_t modeMask0) {
  switch (mode) {
    case ReadMode::kRm0:
      return modeMask0 & 1u;
    case ReadMode::kRm2:
      return modeMask0 & 2u;
    case ReadMode::kRm3:
      // Here the tested bit and the result differ: bit value 4 stands for read mode 3.
      return (modeMask0 & 4u) ? 3u : 0u;
    case ReadMode::kOne:
      return 1u;
    case ReadMode::kNone:
      break;
  }
  return 0u;
}

// (max - fov) / 2, truncating towards zero, in 64 bits: the maxima come from
// the camera and may be anything.
int CentredOffset(int max, int fov) {
  // A maximum of 2048 with an area of 1280 gives 384. An area larger than the maximum gives a
  // negative offset: 1280 and 1920 give -320.
  const int64_t offset = (static_cast<int64_t>(max) - fov) / 2;
  return static_cast<int>(tavo::Clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
}

}  // namespace

int CQuorDevice::ImageSizeAnalysis(_tDeviceCfg* cfg, CameraProperty_Tag* prop, SensorTypeE type) {
  if (cfg == nullptr || prop == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  _tSdkImageResolution* out = cfg->pImageSizeDesc;
  // Without a list there is no room, so the loop ends at once and the call still succeeds.
  const int room = out ? cfg->iImageSizeDesc : 0;
  // The two words form one 64-bit mask, as presets go beyond 31: preset 33 is bit 1 of the high
  // word.
  const uint64_t mask =
      (uint64_t{prop->uResolutionMaskHigh} << 32) | uint64_t{prop->uResolutionMaskLow};
  const _tResolutionRange range = prop->sResolutionRange;
  const int t = static_cast<int>(type);

  int written = 0;
  for (const Preset& preset : Presets()) {
    if (written >= room) break;
    // The shifted 1 has to be 64 bits wide, or presets 32 and 33 would shift past the end of an
    // int.
    if (!(mask & (uint64_t{1} << preset.index))) continue;
    // The loops run to the end, but the test for null keeps the first match. With no match the
    // rule stays null and the preset's own values are used below.
    const PresetRule* rule = nullptr;
    for (const PresetRule& r : preset.rules)
      for (int member : r.types)
        if (member == t && rule == nullptr) rule = &r;

    _tSdkImageResolution res;
    std::memset(&res, 0, sizeof(res));
    // This is the preset number, not the position in the list as in the name lists above.
    res.iIndex = preset.index;
    CopyBoundedName(res.acDescription, rule && rule->name ? rule->name : preset.name);
    res.iWidth = preset.width;
    res.iHeight = preset.height;
    // Output size and sensor area can differ: "640X480" on type 1 keeps a width of 640 but reads
    // 1280 columns. A width of 0 in the rule means the output width.
    res.iWidthFOV = rule && rule->fovWidth ? rule->fovWidth : preset.width;
    res.iHeightFOV = rule && rule->fovHeight ? rule->fovHeight : preset.height;
    // Preset 19 shows the order: types 14 and 37 match a rule without a read mode, yet they get
    // kRm2 like the other types.
    const ReadMode read = preset.allTypes != ReadMode::kNone ? preset.allTypes
                          : rule                             ? rule->read
                                                             : ReadMode::kNone;
    res.uReadMode = ReadModeValue(read, range.uModeMask0);
    res.uBinMode = rule ? rule->binMode : 0;
    if (!(rule && rule->zeroOffsets)) {
      // Centring uses the sensor area, not the output size, because the area is what has to fit on
      // the sensor.
      res.iHOffset = CentredOffset(range.iWidthMax, res.iWidthFOV);
      res.iVOffset = CentredOffset(range.iHeightMax, res.iHeightFOV);
    }
    // Entries beyond the last one written keep the zeros from ReplaceList, for instance when a
    // mask bit has no preset.
    out[written++] = res;
  }
  return CAMERA_STATUS_SUCCESS;
}

// ---- the controller's one configuration call ----------------------------------------------------

int CQuorDevice::GetDeviceCfg(_tDeviceCfg* cfg, _tDevInfo* info, CameraProperty_Tag* prop,
                              DeviceMiscInfo_Tag* misc) {
  // The parameters work in stages: a null info skips this query, and a null prop or cfg ends the
  // call early with success. A failure of this query is reported as an invalid parameter, whatever
  // its own status was.
  if (info != nullptr && GetDeviceInfo(info, misc) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (prop == nullptr) return CAMERA_STATUS_SUCCESS;
  if (GetDeviceProperty(prop) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_PARAMETER_INVALID;
  // Without a storage object the caller gets the property block alone, and cfg is left untouched.
  if (cfg == nullptr || m_pEEPromData == nullptr) return CAMERA_STATUS_SUCCESS;

  SensorTypeE type{};
  int status = StorageGetSensorType(&type);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  // A separate driver answers the questions below, so the call works before InitSensor and leaves
  // m_pSensor alone.
  std::unique_ptr<SensorInf> driver(SensorInf::SensorNew(type, this));
  if (!driver) return CAMERA_STATUS_NO_SENSOR;

  _tSensorCfg sensorCfg;
  // Cleared first, so that fields the driver does not fill in reach the property block as 0.
  std::memset(&sensorCfg, 0, sizeof(sensorCfg));
  driver->GetSensorCfg(&sensorCfg);

  if (misc != nullptr) {
    SensorCapability gains;
    driver->GetCapability(gains);
    // Written after GetDeviceInfo, so the driver's gains replace any that query may have put
    // there. They are also delivered when info is null.
    misc->uDefGainR = gains.uDefGainR;
    misc->uDefGainG = gains.uDefGainG;
    misc->uDefGainB = gains.uDefGainB;
  }

  // ImageSizeAnalysis reads the maximum sizes and the mode mask from this range, so it must be in
  // the block before the analysis.
  prop->sResolutionRange = sensorCfg.sResolutionRange;

  SensorCapability cap;
  driver->GetCapability(cap);
  // From here on the driver's capabilities replace stored values in the caller's copy;
  // m_devProperty keeps its own.
  prop->bMonoSensor = cap.bMonoSensor;
  prop->bPropertyFlag1 = cap.bPropertyFlag1;
  prop->bPropertyFlag2 = cap.bPropertyFlag2;
  prop->sDefLoadMode.iResolutionIndex = static_cast<int>(cap.uDefaultResolution);
  prop->sDefLoadMode.sIspAe.uAeTarget = cap.uDefAeTarget;
  prop->sDefLoadMode.iBlackLevel = static_cast<int>(cap.uPropertyValue);
  // One list entry per set bit: mask 0x103 gives 3. A 64-bit mask cannot exceed the cap of 64
  // presets applied later.
  prop->iImageSizeDescCount = __builtin_popcountll(cap.uResolutionMask);
  // Split into two words for the block; ImageSizeAnalysis joins them again.
  prop->uResolutionMaskLow = static_cast<uint32_t>(cap.uResolutionMask);
  prop->uResolutionMaskHigh = static_cast<uint32_t>(cap.uResolutionMask >> 32);

  // The analysis needs only `cap`, which holds its own list of formats, so the driver can go
  // first.
  driver.reset();
  return GetDeviceConfigAnalysis(cfg, prop, type, cap);
}
