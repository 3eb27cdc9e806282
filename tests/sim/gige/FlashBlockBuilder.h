// The simulated cameras' own encoder and reader of the blocks a camera keeps
// in its serial flash: the configuration block (identity, sensor type and
// device property block) and the parameter block (further serial numbers and
// the friendly name), for the USB 3.0 map and both GigE maps. Written from the
// camera's stored layout, independently of the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavo_sim {

inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The 712-byte device property block, with names for the words a simulated
// camera cares about; everything else stays as set byte by byte.
struct PropertyImage {
  static constexpr size_t kSize = 712;
  static constexpr size_t kLayoutVersionOffset = 464;
  static constexpr size_t kWrittenOffset = 468;
  static constexpr size_t kBoardIdOffset = 516;
  static constexpr int32_t kCurrentLayoutVersion = 4106;

  std::array<uint8_t, kSize> bytes{};

  // Little-endian 32-bit word at `offset` (offset + 4 <= 712).
  uint32_t Word(size_t offset) const { return GetLe32(At(offset)); }
  PropertyImage& SetWord(size_t offset, uint32_t value) {
    PutLe32(At(offset), value);
    return *this;
  }
  PropertyImage& BoardId(uint32_t id) { return SetWord(kBoardIdOffset, id); }
  PropertyImage& Written(uint32_t flag) { return SetWord(kWrittenOffset, flag); }
  PropertyImage& LayoutVersion(int32_t version) {
    return SetWord(kLayoutVersionOffset, static_cast<uint32_t>(version));
  }

  // A block as the factory writes it: written flag 1, current layout.
  static PropertyImage Factory(uint32_t boardId) {
    PropertyImage p;
    p.BoardId(boardId).Written(1).LayoutVersion(kCurrentLayoutVersion);
    return p;
  }

 private:
  static void CheckWord(size_t offset) {
    if (offset > kSize - 4) throw std::out_of_range("property word offset");
  }
  uint8_t* At(size_t offset) {
    CheckWord(offset);
    return bytes.data() + offset;
  }
  const uint8_t* At(size_t offset) const {
    CheckWord(offset);
    return bytes.data() + offset;
  }
};

// Device ID word: device class in the upper half, sensor type in the lower.
inline uint32_t MakeDeviceId(uint16_t deviceClass, uint16_t sensorType) {
  return static_cast<uint32_t>(deviceClass) << 16 | sensorType;
}

// What a camera stores about itself. Serial numbers are 32 bytes copied whole
// (a 32-character one has no terminator); texts keep at most 31 characters.
struct StoredIdentity {
  std::string serial[3];
  std::string friendlyName;
  std::string productSeries;
  std::string productName;
  std::string portType;
  uint32_t monoCfg = 0;
  uint32_t deviceId = 0;
  uint32_t sensorType = 0;
  PropertyImage property;
};

// Flash maps of the camera classes.
enum class FlashMapKind { kUsb3, kGige, kGige4M };

struct FlashMapAddresses {
  uint32_t cfg;
  uint32_t param;
  uint32_t userData;
  uint32_t userDataSize;
};
FlashMapAddresses AddressesOf(FlashMapKind kind);

constexpr uint32_t kCfgMagic = 0x55AA0002;
constexpr uint32_t kParamMagic = 0x55AA0001;
constexpr size_t kCfgBlockSize = 872;
constexpr size_t kParamBlockSize = 108;
constexpr size_t kCfgRecordSize = 1024;
constexpr size_t kParamRecordSize = 256;
constexpr size_t kFlashSectorSize = 4096;

// Offsets inside the configuration block.
namespace cfg_offset {
constexpr size_t kMagic = 0, kZero = 4, kSerial0 = 8, kProductSeries = 40, kProductName = 72,
                 kPortType = 104, kMonoCfg = 136, kDeviceId = 140, kSensorType = 144,
                 kReserved = 148, kProperty = 152, kChecksum = 864;
}
// Offsets inside the parameter block.
namespace param_offset {
constexpr size_t kMagic = 0, kZero = 4, kSerial1 = 8, kSerial2 = 40, kFriendlyName = 72,
                 kChecksum = 104;
}

// Deliberate damage a builder can put into a record.
enum class BlockFault {
  kNone,
  kBadMagic,      // first word is not the block's magic
  kBadChecksum,   // checksum byte off by one
  kFlippedByte,   // one content byte changed after the checksum was set
};

// One record as it lies on the flash: the block and its zero tail.
std::vector<uint8_t> EncodeCfgRecord(const StoredIdentity& id, BlockFault fault = BlockFault::kNone);
std::vector<uint8_t> EncodeParamRecord(const StoredIdentity& id,
                                       BlockFault fault = BlockFault::kNone);

// A record read back from a flash image.
struct DecodedCfg {
  bool magicOk = false;
  bool checksumOk = false;  // byte sum of the block is 0xFF
  bool tailZero = false;    // the bytes behind the block up to the record end
  uint32_t zeroWord = 0;
  std::array<uint8_t, 32> serial0{};
  std::string productSeries;
  std::string productName;
  std::string portType;
  uint32_t monoCfg = 0;
  uint32_t deviceId = 0;
  uint32_t sensorType = 0;
  PropertyImage property;
  bool Valid() const { return magicOk && checksumOk; }
};

struct DecodedParam {
  bool magicOk = false;
  bool checksumOk = false;
  bool tailZero = false;
  uint32_t zeroWord = 0;
  std::array<uint8_t, 32> serial1{};
  std::array<uint8_t, 32> serial2{};
  std::string friendlyName;
  bool Valid() const { return magicOk && checksumOk; }
};

DecodedCfg DecodeCfgRecord(const uint8_t* record, size_t len);
DecodedParam DecodeParamRecord(const uint8_t* record, size_t len);

// Sum of the bytes modulo 256.
uint8_t ByteSum(const uint8_t* data, size_t len);

// A whole flash image: erased (0xFF) except for the blocks placed in it.
class FlashImageBuilder {
 public:
  static constexpr size_t kDefaultFlashSize = 4u << 20;

  explicit FlashImageBuilder(FlashMapKind kind, size_t flashSize = kDefaultFlashSize);

  FlashImageBuilder& Identity(const StoredIdentity& id);
  FlashImageBuilder& CfgFault(BlockFault fault);
  FlashImageBuilder& ParamFault(BlockFault fault);
  FlashImageBuilder& WithoutCfg();    // the config sector stays erased
  FlashImageBuilder& WithoutParam();  // the param sector stays erased
  FlashImageBuilder& UserData(uint32_t offset, const std::vector<uint8_t>& bytes);

  std::vector<uint8_t> Build() const;
  FlashMapAddresses Addresses() const { return AddressesOf(kind_); }

 private:
  FlashMapKind kind_;
  size_t flashSize_;
  StoredIdentity id_;
  BlockFault cfgFault_ = BlockFault::kNone;
  BlockFault paramFault_ = BlockFault::kNone;
  bool withCfg_ = true;
  bool withParam_ = true;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> userData_;
};

// Reads both blocks of a map out of a flash image.
DecodedCfg ReadCfgFromFlash(const std::vector<uint8_t>& flash, FlashMapKind kind);
DecodedParam ReadParamFromFlash(const std::vector<uint8_t>& flash, FlashMapKind kind);

}  // namespace tavo_sim
