/*
 * Keeps a camera's identity, property block and user data in its EEPROM or flash behind one
 * storage interface. A factory asks the device for its type and builds the matching class; for
 * EEPROM the first word decides between two field layouts. The EEPROM classes go to the device on
 * each call, apart from the property block, which is cached. The flash classes load a config and a
 * parameter block into memory, answer getters from there, mark changed blocks dirty and write them
 * back in Flush or in the destructor. User data bypasses those copies and is transferred directly
 * in pieces. Flash blocks carry a magic and a checksum, and flash writes are read back and
 * retried.
 */
#include "device/EEPromData.h"

#include "platform/TextCopy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/QuorDevice.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

// Property blocks are copied with memcpy between this struct and byte arrays of kPropertySize; a
// struct of another size would make those copies run past one side.
static_assert(sizeof(CameraProperty_Tag) == storage::kPropertySize, "property block is 712 bytes");

namespace storage {

// Sums the bytes modulo 256: FF and 02 add up to 0x101, and the cast keeps 0x01. ReadBlock uses it
// to check a block, the two flash writers to form the checksum.
uint8_t ByteSum(const unsigned char* data, size_t len) {
  unsigned sum = 0;
  for (size_t i = 0; i < len; ++i) sum += data[i];
  return static_cast<uint8_t>(sum);
}

}  // namespace storage

namespace {

using namespace storage;

constexpr const char* kSourceName = "src/EEPromData";
// Bounds the attempts on one record or erase unit as well as the passes of FlushCfg and
// FlushParam. The two nest, so one flush can erase a block up to 3 x 3 = 9 times.
constexpr int kWriteAttempts = 3;
constexpr char kHardwareVersion4M[] = "v3.0";

// Reads the lowest byte first whatever the host's byte order: 78 56 34 12 gives 0x12345678. Each
// byte is widened before its shift so that the top one is not shifted into the sign bit of an int.
uint32_t LoadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// A stored sensor-type number as the enumeration (see SensorTypeOrNone).
SensorTypeE ToSensorType(uint32_t stored) {
  // A number at or above the limit is logged but is no error: the callers still report success
  // with whatever SensorTypeOrNone makes of it.
  if (stored >= kSensorTypeLimit) TLOG_Q("stored sensor type %u is unknown\n", stored);
  return SensorTypeOrNone(stored);
}

// The cast turns a negative level into a huge number, -1 into 4294967295, so one comparison
// rejects both ends. The level indexes the serial number offsets, so it has to pass here first.
bool ValidLevel(int level) { return static_cast<unsigned>(level) < kSerialLevels; }

// A text field copied out: at most 31 characters, always terminated, the
// rest of the 32 bytes zero.
void CopyTextOut(char* out, const char* field) { tavo::CopyText(out, kTextSize, field); }

// A text stored into a field: the text and its terminator, at most 32 bytes;
// the rest of the field is cleared so the stored image holds no old text.
void CopyTextIn(char* field, const char* text) {
  // The count stops at 32, so a longer text is cut. A text of 32 or more characters fills the
  // field without a terminator, which CopyTextOut allows for by handing out at most 31 characters.
  const size_t n = strnlen(text, kTextSize);
  std::memset(field, 0, kTextSize);
  std::memcpy(field, text, n);
}

// Hardware version texts come from the camera and may lack a terminator.
bool Is4MHardware(const char* version) {
  if (!version) return false;
  // The length must match too, so "v3.0" is accepted while "v3.01" and "v3" are not. strnlen keeps
  // the search within the 32 bytes of the field.
  return strnlen(version, kTextSize) == sizeof(kHardwareVersion4M) - 1 &&
         std::memcmp(version, kHardwareVersion4M, sizeof(kHardwareVersion4M) - 1) == 0;
}

// The storage's view of a CQuorDevice: the five memory operations and the
// device type, nothing else.
class CQuorDeviceStorageAccess final : public CStorageAccess {
 public:
  explicit CQuorDeviceStorageAccess(CQuorDevice* device) : m_device(device) {}
  int GetDevType(unsigned short* type) override { return m_device->GetDevType(type); }
  int WriteEEProm(unsigned int address, unsigned char* data, unsigned long len) override {
    return m_device->WriteEEProm(address, data, len);
  }
  int ReadEEProm(unsigned int address, unsigned char* data, unsigned long len) override {
    return m_device->ReadEEProm(address, data, len);
  }
  int FlashErase(unsigned int address, unsigned char kind) override {
    return m_device->FlashErase(address, kind);
  }
  int FlashRead(unsigned int address, unsigned short len, unsigned char* data) override {
    return m_device->FlashRead(address, len, data);
  }
  int FlashWrite(unsigned int address, unsigned short len, unsigned char* data) override {
    return m_device->FlashWrite(address, len, data);
  }

 private:
  // Borrowed, not owned: the device has to outlive this adapter and with it the storage object
  // that uses it.
  CQuorDevice* m_device;
};

}  // namespace

// ---------------------------------------------------------------- CStorageData

CStorageData::CStorageData(CStorageAccess* device) : m_device(device) {
  TAVO_ASSERT(kSourceName, device != nullptr);
}

CStorageData::~CStorageData() = default;

// The caller keeps ownership of `access` and must keep it alive longer than the returned object,
// whose destructor may still write through it.
std::unique_ptr<CStorageData> CStorageData::MakeInstance(CStorageAccess* access,
                                                         const char* hardwareVersion) {
  return Make(access, hardwareVersion);
}

// Wraps the device in an adapter and hands that adapter to the storage object. Moving the
// unique_ptr leaves the adapter at the same address, so the pointer the object took in Make stays
// valid. When Make returns null, the adapter is freed here.
std::unique_ptr<CStorageData> CStorageData::MakeInstance(CQuorDevice* device,
                                                         const char* hardwareVersion) {
  if (!device) return nullptr;
  auto access = std::make_unique<CQuorDeviceStorageAccess>(device);
  auto storage = Make(access.get(), hardwareVersion);
  if (storage) storage->m_ownedAccess = std::move(access);
  return storage;
}

// Chooses the class from the device type. Null stands for every failure: no access object, a type
// that cannot be read or is unknown, an unreadable EEPROM word, or a flash config block that does
// not check out.
std::unique_ptr<CStorageData> CStorageData::Make(CStorageAccess* access,
                                                 const char* hardwareVersion) {
  if (!access) return nullptr;
  unsigned short type = 0;
  if (access->GetDevType(&type) != CAMERA_STATUS_SUCCESS) return nullptr;

  std::unique_ptr<CFlashData> flash;
  switch (type) {
    case kDevTypeUsb2: {
      unsigned char word[4] = {};
      if (access->ReadEEProm(kEepromBase, word, sizeof word) != CAMERA_STATUS_SUCCESS)
        return nullptr;
      // Layout 1 begins with the magic, layout 0 with a serial number. Any first word other than
      // the magic is therefore taken as layout 0, without a further check.
      if (LoadU32(word) == kEepromMagic) return std::make_unique<CEEPromData1>(access, kEepromBase);
      return std::make_unique<CEEPromData0>(access, kEepromBase);
    }
    case kDevTypeGige: {
      // One byte more than a text field and zeroed, so the copy is terminated for the log even
      // when the camera's text fills all 32 bytes.
      char version[kTextSize + 1] = {};
      if (hardwareVersion) std::memcpy(version, hardwareVersion, strnlen(hardwareVersion, kTextSize));
      TLOG_Q("read hardware version %s", version);
      if (Is4MHardware(hardwareVersion))
        flash = std::make_unique<CGigeFlash4MData>(access);
      else
        flash = std::make_unique<CGigeFlashData>(access);
      break;
    }
    case kDevTypeUsb3:
      flash = std::make_unique<CFlashData>(access);
      break;
    default:
      return nullptr;
  }
  // A config block that cannot be read or fails its check leaves both copies
  // without their magic: the camera gets no storage object.
  flash->ReadAll();
  // A bad parameter block does not end up here, because ReadAll replaces it with defaults that
  // carry the magic. Dropping the object at this point writes nothing, since ReadAll has left both
  // dirty flags clear.
  if (flash->CheckMagic() != CAMERA_STATUS_SUCCESS) return nullptr;
  return flash;
}

// Adds in 64 bits so that an offset near 4294967295 cannot wrap round to a small end. A negative
// length counts as 0 in the sum and is then refused by the len < 1 test. With a size of 1024,
// offset 1000 and length 24 end exactly at 1024 and pass; length 25 fails.
int CStorageData::CheckUserDataRange(unsigned int offset, const void* data, int len) {
  const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(len < 0 ? 0 : len);
  if (!data || len < 1 || end > static_cast<uint64_t>(GetDevUserDataSize())) {
    TLOG_Q("user data request out of range: offset %u length %d size %d\n", offset, len,
           GetDevUserDataSize());
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------- CEEPromData

CEEPromData::CEEPromData(CStorageAccess* device, unsigned int baseAddress, const Layout& layout)
    : CStorageData(device),
      m_baseAddress(baseAddress),
      m_layout(layout),
      m_propertyCache{},
      m_propertyCacheValid(false) {}

// Splits the read into pieces of at most `chunk` bytes: 10 bytes with a chunk of 4 go as 4, 4 and
// 2. The first failure ends it and is returned, with the earlier pieces already in the buffer.
int CEEPromData::ReadEEPromData(unsigned int address, unsigned char* buffer, int len, int chunk) {
  TAVO_ASSERT(kSourceName, chunk > 0);
  if (!buffer || len < 1) return CAMERA_STATUS_PARAMETER_INVALID;
  for (int done = 0; done < len;) {
    const int n = std::min(chunk, len - done);
    const int st = m_device->ReadEEProm(address + static_cast<unsigned>(done), buffer + done,
                                        static_cast<unsigned long>(n));
    if (st != CAMERA_STATUS_SUCCESS) return st;
    done += n;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CEEPromData::WriteEEPromData(unsigned int address, const unsigned char* data, int len,
                                 int chunk) {
  TAVO_ASSERT(kSourceName, chunk > 0);
  if (!data || len < 1) return CAMERA_STATUS_PARAMETER_INVALID;
  // The device call takes a non-const pointer, so each piece is copied here first and the caller's
  // const data is never passed on. The buffer is no larger than the longest piece needed.
  std::vector<unsigned char> piece(static_cast<size_t>(std::min(chunk, len)));
  for (int done = 0; done < len;) {
    const int n = std::min(chunk, len - done);
    std::memcpy(piece.data(), data + done, static_cast<size_t>(n));
    const int st = m_device->WriteEEProm(address + static_cast<unsigned>(done), piece.data(),
                                         static_cast<unsigned long>(n));
    // Pieces sent before a failure stay in the EEPROM; nothing is rolled back or read back here.
    if (st != CAMERA_STATUS_SUCCESS) return st;
    done += n;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CEEPromData::ReadU32(unsigned int offset, uint32_t* value) {
  unsigned char bytes[4];
  const int st = ReadEEPromData(m_baseAddress + offset, bytes, sizeof bytes, sizeof bytes);
  // The target is set on success alone, so callers keep their old value when the read fails.
  if (st == CAMERA_STATUS_SUCCESS) *value = LoadU32(bytes);
  return st;
}

int CEEPromData::WriteU32(unsigned int offset, uint32_t value) {
  unsigned char bytes[4];
  StoreU32(bytes, value);
  return WriteEEPromData(m_baseAddress + offset, bytes, sizeof bytes, sizeof bytes);
}

// Clears all 32 bytes of `out` and reads at most 31 into it. The last byte stays zero, so the text
// is terminated even if the stored field is full. `out` must have room for 32 bytes.
int CEEPromData::ReadText(unsigned int offset, char* out) {
  if (!out) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memset(out, 0, kTextSize);
  return ReadEEPromData(m_baseAddress + offset, reinterpret_cast<unsigned char*>(out),
                        kTextSize - 1, kTransferPiece);
}

int CEEPromData::WriteText(unsigned int offset, const char* text) {
  if (!text) return CAMERA_STATUS_PARAMETER_INVALID;
  // Counts the terminator but never more than the field: "abc" sends 4 bytes, 31 characters send
  // 32, and 40 characters are cut to 32 with no terminator stored. Bytes of the field behind a
  // short text keep their old contents.
  const size_t n = std::min(strnlen(text, kTextSize) + 1, kTextSize);
  return WriteEEPromData(m_baseAddress + offset, reinterpret_cast<const unsigned char*>(text),
                         static_cast<int>(n), kTransferPiece);
}

// Serial numbers are raw 32-byte fields here, not texts: `sn` must supply all 32 bytes even when
// the number is shorter.
int CEEPromData::SetDevSN(const unsigned char* sn, int level) {
  if (!sn || !ValidLevel(level)) return CAMERA_STATUS_PARAMETER_INVALID;
  return WriteEEPromData(m_baseAddress + m_layout.sn[level], sn, kTextSize, kTransferPiece);
}

// Fills all 32 bytes of `sn` and adds no terminator; a caller treating it as text has to bound the
// length itself.
int CEEPromData::GetDevSN(unsigned char* sn, int level) {
  if (!sn || !ValidLevel(level)) return CAMERA_STATUS_PARAMETER_INVALID;
  return ReadEEPromData(m_baseAddress + m_layout.sn[level], sn, kTextSize, kTransferPiece);
}

int CEEPromData::GetDevFriendlyName(char* name) { return ReadText(m_layout.friendlyName, name); }
int CEEPromData::SetDevFriendlyName(const char* name) {
  return WriteText(m_layout.friendlyName, name);
}
int CEEPromData::GetDevProductName(char* name) { return ReadText(m_layout.productName, name); }
int CEEPromData::SetDevProductName(const char* name) {
  return WriteText(m_layout.productName, name);
}
int CEEPromData::GetDevProductSeries(char* series) {
  return ReadText(m_layout.productSeries, series);
}
int CEEPromData::SetDevProductSeries(const char* series) {
  return WriteText(m_layout.productSeries, series);
}
int CEEPromData::GetDevDevicePortType(char* portType) {
  return ReadText(m_layout.portType, portType);
}
int CEEPromData::SetDevDevicePortType(const char* portType) {
  return WriteText(m_layout.portType, portType);
}

int CEEPromData::GetDevDeviceID(unsigned int* id) {
  if (!id) return CAMERA_STATUS_PARAMETER_INVALID;
  return ReadU32(m_layout.deviceId, id);
}
int CEEPromData::SetDevDeviceID(unsigned int id) { return WriteU32(m_layout.deviceId, id); }

int CEEPromData::GetDevDeviceMonoCfg(unsigned int* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  return ReadU32(m_layout.monoCfg, cfg);
}
int CEEPromData::SetDevDeviceMonoCfg(unsigned int cfg) { return WriteU32(m_layout.monoCfg, cfg); }

// The first successful call reads the 712 bytes from the EEPROM, later ones are served from the
// cache. This relies on the block being changed through SetDevicePropertyCfg, which keeps the
// cache in step.
int CEEPromData::GetDevicePropertyCfg(CameraProperty_Tag* prop) {
  if (!prop) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!m_propertyCacheValid) {
    // Read into a local block first, so a transfer that fails halfway leaves neither the cache nor
    // the caller's structure half filled.
    unsigned char block[kPropertySize];
    const int st = ReadEEPromData(m_baseAddress + m_layout.property, block, kPropertySize,
                                  kTransferPiece);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    std::memcpy(m_propertyCache, block, kPropertySize);
    m_propertyCacheValid = true;
  }
  std::memcpy(prop, m_propertyCache, kPropertySize);
  return CAMERA_STATUS_SUCCESS;
}

int CEEPromData::SetDevicePropertyCfg(const CameraProperty_Tag* prop) {
  if (!prop) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned char block[kPropertySize];
  std::memcpy(block, prop, kPropertySize);
  const int st = WriteEEPromData(m_baseAddress + m_layout.property, block, kPropertySize,
                                 kTransferPiece);
  if (st != CAMERA_STATUS_SUCCESS) {
    // Part of the block may have reached the EEPROM: read it again next time.
    m_propertyCacheValid = false;
    return st;
  }
  // The cache takes the new block once the whole write has succeeded, so the next get needs no
  // transfer.
  std::memcpy(m_propertyCache, block, kPropertySize);
  m_propertyCacheValid = true;
  return CAMERA_STATUS_SUCCESS;
}

int CEEPromData::GetDevUserDataSize() { return kEepromUserDataSize; }

// The range check runs on the offset within the user area, before the area's own start is added.
// Unlike the flash version, this writes just the given bytes, with no erase and no merging.
int CEEPromData::WriteDevUserData(unsigned int offset, const unsigned char* data, int len) {
  const int st = CheckUserDataRange(offset, data, len);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return WriteEEPromData(m_baseAddress + kEepromUserDataOffset + offset, data, len,
                         kTransferPiece);
}

int CEEPromData::ReadDevUserData(unsigned int offset, unsigned char* data, int len) {
  const int st = CheckUserDataRange(offset, data, len);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return ReadEEPromData(m_baseAddress + kEepromUserDataOffset + offset, data, len,
                        kTransferPiece);
}

// ---------------------------------------------------------------- CEEPromData0

namespace {
// The three serial fields lie 32 bytes apart, the size of one text field. The property block at
// 192 ends at 192 + 712 = 904, below the next offset in use, 984.
constexpr CEEPromData::Layout kEepromLayout0{{0, 32, 64}, 96, 128, 160, 988, 984, 1020, 192};
// Starts at 8 because the magic at 0 and the version at 4 take the first eight bytes. The property
// block at 248 ends at 960.
constexpr CEEPromData::Layout kEepromLayout1{{8, 40, 72}, 104, 136, 168, 200, 232, 236, 248};
constexpr unsigned int kEeprom1MagicOffset = 0;
constexpr unsigned int kEeprom1VersionOffset = 4;
// Kept outside the layout table because layout 0 has no such field; it takes the sensor type from
// the device ID instead.
constexpr unsigned int kEeprom1SensorTypeOffset = 240;
}  // namespace

CEEPromData0::CEEPromData0(CStorageAccess* device, unsigned int baseAddress)
    : CEEPromData(device, baseAddress, kEepromLayout0) {}

// Layout 0 has no header, and its offset 0 holds a serial number, so nothing is written. Success
// lets a caller use the same sequence for both layouts.
int CEEPromData0::SetHeader() { return CAMERA_STATUS_SUCCESS; }

// The sensor type is the low 16 bits of the device ID: an ID of 0x00120034 gives type number 0x34.
// Any read error is reported as CAMERA_STATUS_FAILED, not as the device's own status.
int CEEPromData0::GetSensorType(SensorTypeE* type) {
  if (!type) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned int id = 0;
  if (GetDevDeviceID(&id) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FAILED;
  *type = ToSensorType(id & 0xFFFF);
  return CAMERA_STATUS_SUCCESS;
}

// Refused because the type is part of the device ID in this layout; SetDevDeviceID is what changes
// it.
int CEEPromData0::SetSensorType(SensorTypeE) { return CAMERA_STATUS_NOT_SUPPORTED; }

// ---------------------------------------------------------------- CEEPromData1

CEEPromData1::CEEPromData1(CStorageAccess* device, unsigned int baseAddress)
    : CEEPromData(device, baseAddress, kEepromLayout1) {}

// The magic written here is what makes the factory choose this class the next time the camera's
// storage is opened.
int CEEPromData1::SetHeader() {
  // Both words are always written; the first failure is the result.
  const int magic = WriteU32(kEeprom1MagicOffset, kEepromMagic);
  const int version = WriteU32(kEeprom1VersionOffset, kEepromLayoutVersion);
  return magic != CAMERA_STATUS_SUCCESS ? magic : version;
}

int CEEPromData1::GetSensorType(SensorTypeE* type) {
  if (!type) return CAMERA_STATUS_PARAMETER_INVALID;
  uint32_t value = 0;
  const int st = ReadU32(kEeprom1SensorTypeOffset, &value);
  if (st == CAMERA_STATUS_SUCCESS) *type = ToSensorType(value);
  return st;
}

int CEEPromData1::SetSensorType(SensorTypeE type) {
  return WriteU32(kEeprom1SensorTypeOffset, static_cast<uint32_t>(type));
}

// ------------------------------------------------------------------ CFlashData

CFlashData::CFlashData(CStorageAccess* device) : CFlashData(device, kUsb3FlashMap, false, true) {}

// Reads nothing from the device. Both copies start as zeros without a magic, so ReadAll has to
// run, and CheckMagic pass, before the getters and setters mean anything; the factory does both.
// `gige` does no more than select a log text.
CFlashData::CFlashData(CStorageAccess* device, const FlashMap& map, bool gige,
                       bool verifyEveryCfgPass)
    : CStorageData(device),
      m_map(map),
      m_gige(gige),
      m_verifyEveryCfgPass(verifyEveryCfgPass),
      m_cfgDirty(false),
      m_paramDirty(false),
      m_cfg{},
      m_param{} {}

CFlashData::~CFlashData() {
  // Changes made through the setters reach the camera even when nobody
  // flushed them; a failure can only be logged here.
  if (!m_cfgDirty && !m_paramDirty) return;
  // Works this late because the access object is held by the base class, which is destroyed after
  // this body. The map and the verify setting are members and not overrides, so the flush treats
  // the GigE subclasses correctly although their own parts are already gone.
  const int st = Flush();
  if (st != CAMERA_STATUS_SUCCESS) TLOG_Q("flash flush at close failed %d\n", st);
}

int CFlashData::SetHeader() { return CAMERA_STATUS_SUCCESS; }

// Level 0 lives in the config block and changes just the memory copy until the next Flush. Levels
// 1 and 2 live in the parameter block and are flushed at once, which also writes any config
// changes still waiting. `sn` must supply 32 bytes.
int CFlashData::SetDevSN(const unsigned char* sn, int level) {
  if (!sn || !ValidLevel(level)) return CAMERA_STATUS_PARAMETER_INVALID;
  if (level == 0) {
    std::memcpy(m_cfg.acDevSn, sn, kTextSize);
    m_cfgDirty = true;
    return CAMERA_STATUS_SUCCESS;
  }
  std::memcpy(level == 1 ? m_param.acDevSn1 : m_param.acDevSn2, sn, kTextSize);
  m_paramDirty = true;
  return Flush();
}

// Answers from the memory copy, so it also returns a number that has been set but not yet flushed.
// All 32 bytes are copied and no terminator is added.
int CFlashData::GetDevSN(unsigned char* sn, int level) {
  if (!sn || !ValidLevel(level)) return CAMERA_STATUS_PARAMETER_INVALID;
  const unsigned char* field =
      level == 0 ? m_cfg.acDevSn : level == 1 ? m_param.acDevSn1 : m_param.acDevSn2;
  std::memcpy(sn, field, kTextSize);
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::GetDevFriendlyName(char* name) {
  if (!name) return CAMERA_STATUS_PARAMETER_INVALID;
  CopyTextOut(name, m_param.acFriendlyName);
  return CAMERA_STATUS_SUCCESS;
}

// Flushes at once, and Flush writes a changed config block first, so an error returned here may
// come from that block. The new name then stays in memory, still marked dirty, for the next flush.
int CFlashData::SetDevFriendlyName(const char* name) {
  if (!name) return CAMERA_STATUS_PARAMETER_INVALID;
  CopyTextIn(m_param.acFriendlyName, name);
  m_paramDirty = true;
  return Flush();
}

// Generates a getter and setter for each text in the config block. The setter changes the memory
// copy and sets the dirty flag without touching the device, so several changes can share one erase
// and write.
#define TAVO_FLASH_CFG_TEXT(Get, Set, field)             \
  int CFlashData::Get(char* out) {                       \
    if (!out) return CAMERA_STATUS_PARAMETER_INVALID;    \
    CopyTextOut(out, m_cfg.field);                       \
    return CAMERA_STATUS_SUCCESS;                        \
  }                                                      \
  int CFlashData::Set(const char* text) {                \
    if (!text) return CAMERA_STATUS_PARAMETER_INVALID;   \
    CopyTextIn(m_cfg.field, text);                       \
    m_cfgDirty = true;                                   \
    return CAMERA_STATUS_SUCCESS;                        \
  }
TAVO_FLASH_CFG_TEXT(GetDevProductName, SetDevProductName, acProductName)
TAVO_FLASH_CFG_TEXT(GetDevProductSeries, SetDevProductSeries, acProductSeries)
TAVO_FLASH_CFG_TEXT(GetDevDevicePortType, SetDevDevicePortType, acPortType)
#undef TAVO_FLASH_CFG_TEXT

int CFlashData::GetDevDeviceID(unsigned int* id) {
  if (!id) return CAMERA_STATUS_PARAMETER_INVALID;
  *id = m_cfg.uDeviceId;
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::SetDevDeviceID(unsigned int id) {
  m_cfg.uDeviceId = id;
  m_cfgDirty = true;
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::GetDevDeviceMonoCfg(unsigned int* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  *cfg = m_cfg.uMonoCfg;
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::SetDevDeviceMonoCfg(unsigned int cfg) {
  m_cfg.uMonoCfg = cfg;
  m_cfgDirty = true;
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::GetSensorType(SensorTypeE* type) {
  if (!type) return CAMERA_STATUS_PARAMETER_INVALID;
  *type = ToSensorType(m_cfg.uSensorType);
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::SetSensorType(SensorTypeE type) {
  m_cfg.uSensorType = static_cast<uint32_t>(type);
  m_cfgDirty = true;
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::GetDevicePropertyCfg(CameraProperty_Tag* prop) {
  if (!prop) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(prop, m_cfg.abProperty, kPropertySize);
  return CAMERA_STATUS_SUCCESS;
}

// Replaces the whole block in memory; the camera sees it at the next Flush or when the object is
// destroyed.
int CFlashData::SetDevicePropertyCfg(const CameraProperty_Tag* prop) {
  if (!prop) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memcpy(m_cfg.abProperty, prop, kPropertySize);
  m_cfgDirty = true;
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::GetDevUserDataSize() { return m_map.userDataSize; }

// User data has no memory copy: it is read from the flash on each call, and the dirty flags do not
// concern it.
int CFlashData::ReadDevUserData(unsigned int offset, unsigned char* data, int len) {
  const int st = CheckUserDataRange(offset, data, len);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return ReadFlashData(m_map.userDataAddress + offset, data, len, kTransferPiece);
}

// Written before the call returns, whole erase units at a time, so many small writes cost an erase
// each. Flush plays no part.
int CFlashData::WriteDevUserData(unsigned int offset, const unsigned char* data, int len) {
  const int st = CheckUserDataRange(offset, data, len);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return WriteFlashData(m_map.userDataAddress + offset, data, len, kTransferPiece);
}

// Makes an empty parameter block with a valid magic and the product name as friendly name, so
// m_cfg must have been read first. At most 31 characters are copied into the zeroed field, which
// keeps a terminator. The dirty flag stays clear: the defaults reach the flash when a later setter
// changes this block.
void CFlashData::BuildDefaultParam() {
  m_param = _stFlashParamData{};
  m_param.uMagic = kFlashParamMagic;
  const size_t n = strnlen(m_cfg.acProductName, kTextSize - 1);
  std::memcpy(m_param.acFriendlyName, m_cfg.acProductName, n);
}

int CFlashData::ReadAll() {
  // Re-reading discards changes not flushed yet.
  m_cfg = _stFlashCfgData{};
  m_param = _stFlashParamData{};
  m_cfgDirty = false;
  m_paramDirty = false;
  const int st = ReadCfgData(m_map.cfgAddress, &m_cfg);
  // Leaves both copies zeroed and so without a magic, which is how CheckMagic learns of the
  // failure. The parameter block is not tried, as its defaults need the product name from the
  // config.
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (ReadParamData(m_map.paramAddress, &m_param) != CAMERA_STATUS_SUCCESS ||
      m_param.uMagic != kFlashParamMagic) {
    if (m_gige)
      TLOG_Q("gige flash param error, use default param\n");
    else
      TLOG_Q("flash param error, use default param\n");
    BuildDefaultParam();
  }
  return CAMERA_STATUS_SUCCESS;
}

// Looks at the memory copies alone; the checksums were tested when the blocks were read.
int CFlashData::CheckMagic() const {
  return m_cfg.uMagic == kFlashCfgMagic && m_param.uMagic == kFlashParamMagic
             ? CAMERA_STATUS_SUCCESS
             : CAMERA_STATUS_FAILED;
}

// Reads the whole record but checks and hands out just its first `blockSize` bytes. `out` is
// written after both tests pass, so a failure leaves it as it was. The record size must fit the
// 16-bit length of FlashRead and be no smaller than the block.
int CFlashData::ReadBlock(unsigned int address, size_t recordSize, uint32_t magic,
                          size_t blockSize, unsigned char* out) {
  std::vector<unsigned char> record(recordSize);
  const int st = m_device->FlashRead(address, static_cast<unsigned short>(recordSize),
                                     record.data());
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The checksum byte is the complement of the sum of the others, so an intact block adds up to
  // 0xFF. An all-zero block fails on the sum as well.
  if (LoadU32(record.data()) != magic || ByteSum(record.data(), blockSize) != 0xFF) {
    TLOG_Q("flash block at 0x%x fails its magic or checksum\n", address);
    return CAMERA_STATUS_FAILED;
  }
  std::memcpy(out, record.data(), blockSize);
  return CAMERA_STATUS_SUCCESS;
}

int CFlashData::ReadCfgData(unsigned int address, _stFlashCfgData* out) {
  TAVO_ASSERT(kSourceName, out != nullptr);
  return ReadBlock(address, kFlashCfgRecord, kFlashCfgMagic, kFlashCfgSize,
                   reinterpret_cast<unsigned char*>(out));
}

int CFlashData::ReadParamData(unsigned int address, _stFlashParamData* out) {
  TAVO_ASSERT(kSourceName, out != nullptr);
  return ReadBlock(address, kFlashParamRecord, kFlashParamMagic, kFlashParamSize,
                   reinterpret_cast<unsigned char*>(out));
}

// Erase, write and read back the record; a failure or a difference goes on to
// the next attempt, and the last attempt's failure is the result.
int CFlashData::WriteBlock(unsigned int address, size_t recordSize, const unsigned char* block,
                           size_t blockSize) {
  // The bytes behind the block are sent as zeros, and the comparison after reading back covers
  // them too.
  std::vector<unsigned char> record(recordSize, 0);
  std::memcpy(record.data(), block, blockSize);
  std::vector<unsigned char> readBack(recordSize);
  const auto len = static_cast<unsigned short>(recordSize);
  int st = CAMERA_STATUS_FAILED;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    st = m_device->FlashErase(address, kFlashEraseSector);
    // A failed step starts the next attempt from the erase again, because flash that has been
    // partly written has to be erased before it can be written anew.
    if (st != CAMERA_STATUS_SUCCESS) continue;
    st = m_device->FlashWrite(address, len, record.data());
    if (st != CAMERA_STATUS_SUCCESS) continue;
    st = m_device->FlashRead(address, len, readBack.data());
    if (st != CAMERA_STATUS_SUCCESS) continue;
    if (readBack == record) return CAMERA_STATUS_SUCCESS;
    TLOG_Q("flash block at 0x%x reads back different\n", address);
    st = CAMERA_STATUS_FAILED;
  }
  return st;
}

int CFlashData::WriteCfgData(unsigned int address) {
  m_cfg.uMagic = kFlashCfgMagic;
  m_cfg.uZero = 0;
  // The checksum field must be zero while the sum is taken, as it is part of the summed bytes. If
  // the rest adds up to 0x1234, the low byte is 0x34, its complement 0xCB, and 0x34 + 0xCB = 0xFF,
  // as ReadBlock expects. The cast drops the high bits that ~ sets on the promoted int.
  m_cfg.uChecksum = 0;
  m_cfg.uChecksum = static_cast<uint8_t>(
      ~ByteSum(reinterpret_cast<const unsigned char*>(&m_cfg), kFlashCfgSize));
  return WriteBlock(address, kFlashCfgRecord, reinterpret_cast<const unsigned char*>(&m_cfg),
                    kFlashCfgSize);
}

int CFlashData::WriteParamData(unsigned int address) {
  m_param.uMagic = kFlashParamMagic;
  m_param.uZero = 0;
  // Same scheme as for the config block: clear the field, sum, store the complement. The magic and
  // checksum stay in m_param, so FlushParam can compare the whole block with what it reads back.
  m_param.uChecksum = 0;
  m_param.uChecksum = static_cast<uint8_t>(
      ~ByteSum(reinterpret_cast<const unsigned char*>(&m_param), kFlashParamSize));
  return WriteBlock(address, kFlashParamRecord, reinterpret_cast<const unsigned char*>(&m_param),
                    kFlashParamSize);
}

// Writes the config block if it has changed and confirms it with a separate read. With
// m_verifyEveryCfgPass the loop ends at the first pass that succeeds; without it all three run and
// the result of the third is returned, whatever the earlier ones gave.
int CFlashData::FlushCfg() {
  if (!m_cfgDirty) return CAMERA_STATUS_SUCCESS;
  int st = CAMERA_STATUS_FAILED;
  for (int pass = 1; pass <= kWriteAttempts; ++pass) {
    // The 4 MB map always takes three passes; only the last one counts.
    const bool check = m_verifyEveryCfgPass || pass == kWriteAttempts;
    st = WriteCfgData(m_map.cfgAddress);
    if (st == CAMERA_STATUS_SUCCESS) {
      _stFlashCfgData scratch{};
      // Even a pass without the comparison goes through ReadBlock, so the magic and checksum are
      // tested each time.
      st = ReadCfgData(m_map.cfgAddress, &scratch);
      if (st == CAMERA_STATUS_SUCCESS && check &&
          std::memcmp(&scratch, &m_cfg, kFlashCfgSize) != 0)
        st = CAMERA_STATUS_FAILED;
    }
    if (st == CAMERA_STATUS_SUCCESS && m_verifyEveryCfgPass) break;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Cleared on success alone: after a failure the block stays dirty, and the next Flush or the
  // destructor tries again.
  m_cfgDirty = false;
  return CAMERA_STATUS_SUCCESS;
}

// Like FlushCfg, but each pass compares the block and the first good one ends the loop, on every
// flash map.
int CFlashData::FlushParam() {
  if (!m_paramDirty) return CAMERA_STATUS_SUCCESS;
  int st = CAMERA_STATUS_FAILED;
  for (int pass = 1; pass <= kWriteAttempts; ++pass) {
    st = WriteParamData(m_map.paramAddress);
    if (st == CAMERA_STATUS_SUCCESS) {
      _stFlashParamData scratch{};
      st = ReadParamData(m_map.paramAddress, &scratch);
      if (st == CAMERA_STATUS_SUCCESS && std::memcmp(&scratch, &m_param, kFlashParamSize) != 0)
        st = CAMERA_STATUS_FAILED;
    }
    if (st == CAMERA_STATUS_SUCCESS) break;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_paramDirty = false;
  return CAMERA_STATUS_SUCCESS;
}

// The config block goes first. If it fails, the parameter block is not attempted and keeps its
// dirty flag.
int CFlashData::Flush() {
  const int st = FlushCfg();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return FlushParam();
}

int CFlashData::ReadFlashData(unsigned int address, unsigned char* buffer, int len, int chunk) {
  // A piece may not exceed 0xFFFF bytes because its length is passed to the device as an unsigned
  // short; a larger one would be cut by the cast.
  TAVO_ASSERT(kSourceName, chunk > 0 && chunk <= 0xFFFF);
  if (!buffer || len < 1) return CAMERA_STATUS_PARAMETER_INVALID;
  for (int done = 0; done < len;) {
    const int n = std::min(chunk, len - done);
    const int st = m_device->FlashRead(address + static_cast<unsigned>(done),
                                       static_cast<unsigned short>(n), buffer + done);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    done += n;
  }
  return CAMERA_STATUS_SUCCESS;
}

// One erase unit holding its merged bytes: erase, write, read back; a failure
// or a difference tries again, so a single bad transfer loses nothing.
int CFlashData::WriteFlashUnit(unsigned int unitAddress, const unsigned char* unit, int chunk) {
  std::vector<unsigned char> readBack(kFlashEraseUnit);
  const int len = static_cast<int>(kFlashEraseUnit);
  int st = CAMERA_STATUS_FAILED;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    st = m_device->FlashErase(unitAddress, kFlashEraseSector);
    if (st != CAMERA_STATUS_SUCCESS) continue;
    std::vector<unsigned char> piece(static_cast<size_t>(chunk));
    // A failed piece ends this loop through its condition; the test below then moves on to the
    // next attempt, which erases the unit again.
    for (int done = 0; done < len && st == CAMERA_STATUS_SUCCESS;) {
      const int n = std::min(chunk, len - done);
      std::memcpy(piece.data(), unit + done, static_cast<size_t>(n));
      st = m_device->FlashWrite(unitAddress + static_cast<unsigned>(done),
                                static_cast<unsigned short>(n), piece.data());
      done += n;
    }
    if (st != CAMERA_STATUS_SUCCESS) continue;
    st = ReadFlashData(unitAddress, readBack.data(), len, chunk);
    if (st != CAMERA_STATUS_SUCCESS) continue;
    if (std::memcmp(readBack.data(), unit, kFlashEraseUnit) == 0) return CAMERA_STATUS_SUCCESS;
    TLOG_Q("flash unit at 0x%x reads back different\n", unitAddress);
    st = CAMERA_STATUS_FAILED;
  }
  return st;
}

// Flash is erased in whole units, so each unit touched is read, overlaid with its share of the
// data and written back, which preserves the neighbouring bytes. If a unit fails, those before it
// already hold the new data.
int CFlashData::WriteFlashData(unsigned int address, const unsigned char* data, int len,
                               int chunk) {
  TAVO_ASSERT(kSourceName, chunk > 0 && chunk <= 0xFFFF);
  if (!data || len < 1) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint64_t first = static_cast<uint64_t>(address);
  const uint64_t last = first + static_cast<uint64_t>(len);  // one past the end
  // Rounds the start down and the end up to unit borders. With a unit of 4096 bytes, address 5000
  // and length 4000 give an end of 9000 and a window from 4096 to 12288, that is two units.
  const uint64_t windowStart = first / kFlashEraseUnit * kFlashEraseUnit;
  const uint64_t windowEnd = (last + kFlashEraseUnit - 1) / kFlashEraseUnit * kFlashEraseUnit;
  // An end of exactly 2^32 is allowed, so the last unit of the address space can be written.
  // Beyond that, the cast to a 32-bit unit address below would wrap.
  if (windowEnd > 0x100000000ULL) return CAMERA_STATUS_PARAMETER_INVALID;

  std::vector<unsigned char> unit(kFlashEraseUnit);
  for (uint64_t u = windowStart; u < windowEnd; u += kFlashEraseUnit) {
    const auto unitAddress = static_cast<unsigned int>(u);
    int st = ReadFlashData(unitAddress, unit.data(), static_cast<int>(kFlashEraseUnit), chunk);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    // The part of the data that falls in this unit. In the example above the first unit takes 5000
    // to 8192, 3192 bytes placed at 904; the second takes 8192 to 9000, the remaining 808 bytes
    // from data + 3192.
    const uint64_t from = std::max(u, first);
    const uint64_t to = std::min(u + kFlashEraseUnit, last);
    std::memcpy(unit.data() + (from - u), data + (from - first), static_cast<size_t>(to - from));
    st = WriteFlashUnit(unitAddress, unit.data(), chunk);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------- GigE classes

CGigeFlashData::CGigeFlashData(CStorageAccess* device)
    : CGigeFlashData(device, kGigeFlashMap, true) {}

CGigeFlashData::CGigeFlashData(CStorageAccess* device, const FlashMap& map,
                               bool verifyEveryCfgPass)
    : CFlashData(device, map, true, verifyEveryCfgPass) {}

// Replaces the raw 32-byte copy of CFlashData with a terminated text. `sn` needs room for 16 bytes
// at level 0 and 32 bytes at the other levels.
int CGigeFlashData::GetDevSN(unsigned char* sn, int level) {
  if (!sn || !ValidLevel(level)) return CAMERA_STATUS_PARAMETER_INVALID;
  // GigE serial numbers hold 15 characters at level 0 and 31 at levels 1
  // and 2; the copy is always terminated, bytes behind it stay untouched.
  const size_t room = level == 0 ? 15 : kTextSize - 1;
  const unsigned char* field = level == 0   ? CfgCopy().acDevSn
                               : level == 1 ? ParamCopy().acDevSn1
                                            : ParamCopy().acDevSn2;
  const size_t n = strnlen(reinterpret_cast<const char*>(field), room);
  std::memcpy(sn, field, n);
  // Clears from the end of the text through the terminator's last possible place: a 10-character
  // number at level 0 is followed by 15 + 1 - 10 = 6 zero bytes, a full one of 15 by a single
  // zero.
  std::memset(sn + n, 0, room + 1 - n);
  return CAMERA_STATUS_SUCCESS;
}

// Differs from CGigeFlashData in its flash map and in passing false for the verify setting, which
// makes FlushCfg run all three passes and compare on the last.
CGigeFlash4MData::CGigeFlash4MData(CStorageAccess* device)
    : CGigeFlashData(device, kGige4MFlashMap, false) {}
