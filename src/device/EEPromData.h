// On-camera parameter storage: the EEPROM layouts of USB 2.0 cameras and the
// flash blocks of USB 3.0 and GigE cameras. Every stored integer is
// little-endian; the flash blocks are packed images with asserted offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tavo_camera_types.h"

class CQuorDevice;

// The device operations through which storage reaches the camera. The storage
// objects made for a CQuorDevice reach it through an adapter of this
// interface; tests hand in an in-memory camera.
class CStorageAccess {
 public:
  virtual ~CStorageAccess() = default;
  virtual int GetDevType(unsigned short* type) = 0;
  virtual int WriteEEProm(unsigned int address, unsigned char* data, unsigned long len) = 0;
  virtual int ReadEEProm(unsigned int address, unsigned char* data, unsigned long len) = 0;
  virtual int FlashErase(unsigned int address, unsigned char kind) = 0;
  virtual int FlashRead(unsigned int address, unsigned short len, unsigned char* data) = 0;
  virtual int FlashWrite(unsigned int address, unsigned short len, unsigned char* data) = 0;
};

namespace storage {

constexpr unsigned short kDevTypeUsb2 = 0x1201;
constexpr unsigned short kDevTypeUsb3 = 0x1301;
constexpr unsigned short kDevTypeGige = 0x2001;

constexpr size_t kTextSize = 32;        // every text and serial-number field
constexpr size_t kPropertySize = 712;   // CameraProperty_Tag
constexpr int kSerialLevels = 3;

// EEPROM of USB 2.0 cameras.
constexpr unsigned int kEepromBase = 0x3800;
constexpr uint32_t kEepromMagic = 0xEEAA0001;
constexpr uint32_t kEepromLayoutVersion = 1;
constexpr unsigned int kEepromUserDataOffset = 1024;
constexpr int kEepromUserDataSize = 16384;

// Flash blocks of USB 3.0 and GigE cameras.
constexpr uint32_t kFlashCfgMagic = 0x55AA0002;
constexpr uint32_t kFlashParamMagic = 0x55AA0001;
constexpr size_t kFlashCfgSize = 872;
constexpr size_t kFlashParamSize = 108;
constexpr size_t kFlashCfgRecord = 1024;   // the block and a zero tail
constexpr size_t kFlashParamRecord = 256;
constexpr unsigned int kFlashEraseUnit = 4096;
constexpr unsigned char kFlashEraseSector = 0;  // FlashErase kind of one unit

constexpr size_t kTransferPiece = 512;  // user data moves in pieces of this size

// One flash map: where a camera class keeps its blocks and user data.
struct FlashMap {
  unsigned int cfgAddress;
  unsigned int paramAddress;
  unsigned int userDataAddress;
  int userDataSize;
};
constexpr FlashMap kUsb3FlashMap{0x10000, 0x11000, 0x15000, 0xB000};
constexpr FlashMap kGigeFlashMap{0x58000, 0x59000, 0x5A000, 4096};
constexpr FlashMap kGige4MFlashMap{0x102000, 0x103000, 0x104000, 0x80000};

// Sum of all bytes modulo 256.
uint8_t ByteSum(const unsigned char* data, size_t len);

// A sensor-type number read from a camera as the enumeration, which holds the
// values 0..63 only: casting a larger number to it is undefined, so such a
// number reads as 0 (no sensor), refused like any other unknown type.
constexpr uint32_t kSensorTypeLimit = 64;
constexpr SensorTypeE SensorTypeOrNone(uint32_t number) {
  return static_cast<SensorTypeE>(number < kSensorTypeLimit ? number : 0);
}

}  // namespace storage

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "stored layouts are little-endian images of these records");

#pragma pack(push, 4)
// The flash configuration block (start of a 1024-byte record).
struct _stFlashCfgData {
  uint32_t uMagic;                 // 0x55AA0002
  uint32_t uZero;
  unsigned char acDevSn[32];       // serial number, level 0
  char acProductSeries[32];
  char acProductName[32];
  char acPortType[32];
  uint32_t uMonoCfg;
  uint32_t uDeviceId;
  uint32_t uSensorType;
  uint32_t uReserved;
  unsigned char abProperty[storage::kPropertySize];  // CameraProperty_Tag image
  uint8_t uChecksum;
  uint8_t abReserved[7];
};
// The flash parameter block (start of a 256-byte record).
struct _stFlashParamData {
  uint32_t uMagic;                 // 0x55AA0001
  uint32_t uZero;
  unsigned char acDevSn1[32];      // serial number, level 1
  unsigned char acDevSn2[32];      // serial number, level 2
  char acFriendlyName[32];
  uint8_t uChecksum;
  uint8_t abReserved[3];
};
#pragma pack(pop)

static_assert(sizeof(_stFlashCfgData) == storage::kFlashCfgSize, "config block is 872 bytes");
static_assert(offsetof(_stFlashCfgData, acDevSn) == 8, "");
static_assert(offsetof(_stFlashCfgData, acProductSeries) == 40, "");
static_assert(offsetof(_stFlashCfgData, acProductName) == 72, "");
static_assert(offsetof(_stFlashCfgData, acPortType) == 104, "");
static_assert(offsetof(_stFlashCfgData, uMonoCfg) == 136, "");
static_assert(offsetof(_stFlashCfgData, uDeviceId) == 140, "");
static_assert(offsetof(_stFlashCfgData, uSensorType) == 144, "");
static_assert(offsetof(_stFlashCfgData, abProperty) == 152, "");
static_assert(offsetof(_stFlashCfgData, uChecksum) == 864, "");
static_assert(sizeof(_stFlashParamData) == storage::kFlashParamSize, "param block is 108 bytes");
static_assert(offsetof(_stFlashParamData, acDevSn1) == 8, "");
static_assert(offsetof(_stFlashParamData, acDevSn2) == 40, "");
static_assert(offsetof(_stFlashParamData, acFriendlyName) == 72, "");
static_assert(offsetof(_stFlashParamData, uChecksum) == 104, "");

// The storage interface a device forwards its on-camera data operations to.
// Text and serial-number buffers have room for 32 bytes.
class CStorageData {
 public:
  // Makes the storage object that fits the device's memory layout, or null
  // (unknown device type, unreadable EEPROM, missing or broken flash config
  // block). `hardwareVersion` is the GigE camera's 32-byte version text.
  static std::unique_ptr<CStorageData> MakeInstance(CQuorDevice* device,
                                                    const char* hardwareVersion);
  // The same over any access object, which must outlive the storage object.
  static std::unique_ptr<CStorageData> MakeInstance(CStorageAccess* access,
                                                    const char* hardwareVersion);

  virtual ~CStorageData();
  CStorageData(const CStorageData&) = delete;
  CStorageData& operator=(const CStorageData&) = delete;

  virtual int SetHeader() = 0;
  virtual int SetDevSN(const unsigned char* sn, int level) = 0;
  virtual int GetDevSN(unsigned char* sn, int level) = 0;
  virtual int GetDevFriendlyName(char* name) = 0;
  virtual int SetDevFriendlyName(const char* name) = 0;
  virtual int GetDevProductName(char* name) = 0;
  virtual int SetDevProductName(const char* name) = 0;
  virtual int GetDevProductSeries(char* series) = 0;
  virtual int SetDevProductSeries(const char* series) = 0;
  virtual int GetDevDeviceID(unsigned int* id) = 0;
  virtual int SetDevDeviceID(unsigned int id) = 0;
  virtual int GetDevDevicePortType(char* portType) = 0;
  virtual int SetDevDevicePortType(const char* portType) = 0;
  virtual int GetDevDeviceMonoCfg(unsigned int* cfg) = 0;
  virtual int SetDevDeviceMonoCfg(unsigned int cfg) = 0;
  virtual int GetSensorType(SensorTypeE* type) = 0;
  virtual int SetSensorType(SensorTypeE type) = 0;
  virtual int GetDevicePropertyCfg(CameraProperty_Tag* prop) = 0;
  virtual int SetDevicePropertyCfg(const CameraProperty_Tag* prop) = 0;
  virtual int GetDevUserDataSize() = 0;
  virtual int WriteDevUserData(unsigned int offset, const unsigned char* data, int len) = 0;
  virtual int ReadDevUserData(unsigned int offset, unsigned char* data, int len) = 0;
  virtual int ReadAll() { return 0; }
  // Writes what the object holds and the camera does not have yet.
  virtual int Flush() { return 0; }

 protected:
  explicit CStorageData(CStorageAccess* device);
  // -6 with a log line unless [offset, offset + len) lies in the user-data area.
  int CheckUserDataRange(unsigned int offset, const void* data, int len);

  CStorageAccess* m_device;  // not owned

 private:
  static std::unique_ptr<CStorageData> Make(CStorageAccess* access, const char* hardwareVersion);
  std::unique_ptr<CStorageAccess> m_ownedAccess;  // the adapter over a CQuorDevice
};

// EEPROM access of USB 2.0 cameras: every call reads or writes the EEPROM,
// only the property block is cached.
class CEEPromData : public CStorageData {
 public:
  // The places of the fields, relative to the base address.
  struct Layout {
    unsigned int sn[storage::kSerialLevels];
    unsigned int friendlyName;
    unsigned int productSeries;
    unsigned int productName;
    unsigned int portType;
    unsigned int monoCfg;
    unsigned int deviceId;
    unsigned int property;
  };

  int SetDevSN(const unsigned char* sn, int level) override;
  int GetDevSN(unsigned char* sn, int level) override;
  int GetDevFriendlyName(char* name) override;
  int SetDevFriendlyName(const char* name) override;
  int GetDevProductName(char* name) override;
  int SetDevProductName(const char* name) override;
  int GetDevProductSeries(char* series) override;
  int SetDevProductSeries(const char* series) override;
  int GetDevDeviceID(unsigned int* id) override;
  int SetDevDeviceID(unsigned int id) override;
  int GetDevDevicePortType(char* portType) override;
  int SetDevDevicePortType(const char* portType) override;
  int GetDevDeviceMonoCfg(unsigned int* cfg) override;
  int SetDevDeviceMonoCfg(unsigned int cfg) override;
  int GetDevicePropertyCfg(CameraProperty_Tag* prop) override;
  int SetDevicePropertyCfg(const CameraProperty_Tag* prop) override;
  int GetDevUserDataSize() override;
  int WriteDevUserData(unsigned int offset, const unsigned char* data, int len) override;
  int ReadDevUserData(unsigned int offset, unsigned char* data, int len) override;

  // Moves len bytes in device transfers of at most chunk bytes each; the
  // first failure ends the move with its status.
  int ReadEEPromData(unsigned int address, unsigned char* buffer, int len, int chunk);
  int WriteEEPromData(unsigned int address, const unsigned char* data, int len, int chunk);

 protected:
  CEEPromData(CStorageAccess* device, unsigned int baseAddress, const Layout& layout);
  int ReadU32(unsigned int offset, uint32_t* value);
  int WriteU32(unsigned int offset, uint32_t value);

  unsigned int m_baseAddress;

 private:
  int ReadText(unsigned int offset, char* out);
  int WriteText(unsigned int offset, const char* text);

  Layout m_layout;
  unsigned char m_propertyCache[storage::kPropertySize];
  bool m_propertyCacheValid;
};

// EEPROM layout 0: no header; the sensor type is the low half of the device ID.
class CEEPromData0 : public CEEPromData {
 public:
  CEEPromData0(CStorageAccess* device, unsigned int baseAddress);
  int SetHeader() override;
  int GetSensorType(SensorTypeE* type) override;
  int SetSensorType(SensorTypeE type) override;
};

// EEPROM layout 1: magic and version header, a sensor-type field of its own.
class CEEPromData1 : public CEEPromData {
 public:
  CEEPromData1(CStorageAccess* device, unsigned int baseAddress);
  int SetHeader() override;
  int GetSensorType(SensorTypeE* type) override;
  int SetSensorType(SensorTypeE type) override;
};

// Flash layout of USB 3.0 cameras. Both blocks are held in memory: setters
// change the copies and mark them dirty, Flush writes and verifies dirty
// blocks, and whatever is still dirty is flushed before the object goes.
class CFlashData : public CStorageData {
 public:
  explicit CFlashData(CStorageAccess* device);
  ~CFlashData() override;

  int SetHeader() override;
  int SetDevSN(const unsigned char* sn, int level) override;
  int GetDevSN(unsigned char* sn, int level) override;
  int GetDevFriendlyName(char* name) override;
  int SetDevFriendlyName(const char* name) override;
  int GetDevProductName(char* name) override;
  int SetDevProductName(const char* name) override;
  int GetDevProductSeries(char* series) override;
  int SetDevProductSeries(const char* series) override;
  int GetDevDeviceID(unsigned int* id) override;
  int SetDevDeviceID(unsigned int id) override;
  int GetDevDevicePortType(char* portType) override;
  int SetDevDevicePortType(const char* portType) override;
  int GetDevDeviceMonoCfg(unsigned int* cfg) override;
  int SetDevDeviceMonoCfg(unsigned int cfg) override;
  int GetSensorType(SensorTypeE* type) override;
  int SetSensorType(SensorTypeE type) override;
  int GetDevicePropertyCfg(CameraProperty_Tag* prop) override;
  int SetDevicePropertyCfg(const CameraProperty_Tag* prop) override;
  int GetDevUserDataSize() override;
  int WriteDevUserData(unsigned int offset, const unsigned char* data, int len) override;
  int ReadDevUserData(unsigned int offset, unsigned char* data, int len) override;
  int ReadAll() override;
  int Flush() override;

  virtual int ReadCfgData(unsigned int address, _stFlashCfgData* out);
  virtual int WriteCfgData(unsigned int address);
  virtual int ReadParamData(unsigned int address, _stFlashParamData* out);
  virtual int WriteParamData(unsigned int address);

  // 0 when both copies carry their magic, else -1.
  int CheckMagic() const;
  int ReadFlashData(unsigned int address, unsigned char* buffer, int len, int chunk);
  // Read-modify-write of whole erase units, one unit at a time, each verified.
  int WriteFlashData(unsigned int address, const unsigned char* data, int len, int chunk);

  const storage::FlashMap& Map() const { return m_map; }
  bool CfgDirty() const { return m_cfgDirty; }
  bool ParamDirty() const { return m_paramDirty; }

 protected:
  // `verifyEveryCfgPass` false: the config block is always written in three
  // passes and only the last one is checked (the 4 MB map).
  CFlashData(CStorageAccess* device, const storage::FlashMap& map, bool gige,
             bool verifyEveryCfgPass);
  const _stFlashCfgData& CfgCopy() const { return m_cfg; }
  const _stFlashParamData& ParamCopy() const { return m_param; }

 private:
  int FlushCfg();
  int FlushParam();
  void BuildDefaultParam();
  int ReadBlock(unsigned int address, size_t recordSize, uint32_t magic, size_t blockSize,
                unsigned char* out);
  int WriteBlock(unsigned int address, size_t recordSize, const unsigned char* block,
                 size_t blockSize);
  int WriteFlashUnit(unsigned int unitAddress, const unsigned char* unit, int chunk);

  storage::FlashMap m_map;
  bool m_gige;
  bool m_verifyEveryCfgPass;
  bool m_cfgDirty;
  bool m_paramDirty;
  _stFlashCfgData m_cfg;
  _stFlashParamData m_param;
};

// Flash layout of GigE cameras (small map).
class CGigeFlashData : public CFlashData {
 public:
  explicit CGigeFlashData(CStorageAccess* device);
  int GetDevSN(unsigned char* sn, int level) override;

 protected:
  CGigeFlashData(CStorageAccess* device, const storage::FlashMap& map, bool verifyEveryCfgPass);
};

// Flash layout of GigE cameras with hardware version "v3.0" (4 MB map).
class CGigeFlash4MData : public CGigeFlashData {
 public:
  explicit CGigeFlash4MData(CStorageAccess* device);
};
