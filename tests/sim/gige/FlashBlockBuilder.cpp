/*
 * Encodes and decodes the configuration and parameter records and places them in an erased flash
 * image. An encoder fills a zeroed record field by field and calls Seal last, because the checksum
 * covers the whole block. The decoders fill in the fields even when magic or checksum is wrong and
 * report that in flags, so callers have to ask Valid(). AddressesOf gives the builder and the two
 * flash readers the same positions.
 */
#include "sim/gige/FlashBlockBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavo_sim {
namespace {

constexpr size_t kFieldSize = 32;
constexpr size_t kFlippedByteOffset = 20;  // inside the first serial-number field of either block

// A value of 32 characters fills the field and leaves no terminator; a longer one is cut.
void PutBytes(uint8_t* field, const std::string& value) {
  std::memset(field, 0, kFieldSize);
  std::memcpy(field, value.data(), std::min(value.size(), kFieldSize));
}

// Stops one byte short, so the field ends in a zero even for an overlong text.
void PutText(uint8_t* field, const std::string& text) {
  std::memset(field, 0, kFieldSize);
  std::memcpy(field, text.data(), std::min(text.size(), kFieldSize - 1));
}

// The bounded length keeps a field without a terminator from being read into its neighbour.
std::string GetText(const uint8_t* field) {
  const auto* begin = reinterpret_cast<const char*>(field);
  return std::string(begin, strnlen(begin, kFieldSize));
}

std::array<uint8_t, 32> GetBytes(const uint8_t* field) {
  std::array<uint8_t, 32> out{};
  std::memcpy(out.data(), field, kFieldSize);
  return out;
}

// Sets the checksum so that the byte sum of the block is 0xFF, then applies
// the requested damage.
void Seal(uint8_t* block, size_t blockSize, size_t checksumOffset, BlockFault fault) {
  // The checksum byte is part of the sum, so it has to be zero while summing. If the other bytes
  // sum to 0x2C, the byte becomes 0xD3 and the total 0xFF.
  block[checksumOffset] = 0;
  block[checksumOffset] = static_cast<uint8_t>(~ByteSum(block, blockSize));
  switch (fault) {
    case BlockFault::kNone:
      break;
    // Byte 3 is the top byte of the little-endian magic, so 0x55 becomes 0x54.
    case BlockFault::kBadMagic:
      // Keeps the checksum right so only the magic is wrong.
      block[3] ^= 0x01;
      block[checksumOffset] = 0;
      block[checksumOffset] = static_cast<uint8_t>(~ByteSum(block, blockSize));
      break;
    case BlockFault::kBadChecksum:
      // One more makes the block sum wrap from 0xFF to 0x00.
      block[checksumOffset] = static_cast<uint8_t>(block[checksumOffset] + 1);
      break;
    case BlockFault::kFlippedByte:
      // Flipping one bit moves the sum by 64, so the magic still matches while the checksum fails.
      block[kFlippedByteOffset] ^= 0x40;
      break;
  }
}

bool ZeroFrom(const uint8_t* record, size_t from, size_t to) {
  return std::all_of(record + from, record + to, [](uint8_t b) { return b == 0; });
}

}  // namespace

uint8_t ByteSum(const uint8_t* data, size_t len) {
  // Even a wrapped sum would keep the right low byte, since 2^32 is a multiple of 256.
  unsigned sum = 0;
  for (size_t i = 0; i < len; ++i) sum += data[i];
  return static_cast<uint8_t>(sum);
}

// Order: configuration, parameters, user data, user data size. In each map the user area lies
// last, which the builder's size check relies on.
FlashMapAddresses AddressesOf(FlashMapKind kind) {
  switch (kind) {
    case FlashMapKind::kUsb3:
      return {0x10000, 0x11000, 0x15000, 0xB000};
    case FlashMapKind::kGige:
      return {0x58000, 0x59000, 0x5A000, 4096};
    case FlashMapKind::kGige4M:
      return {0x102000, 0x103000, 0x104000, 0x80000};
  }
  throw std::invalid_argument("flash map");
}

std::vector<uint8_t> EncodeCfgRecord(const StoredIdentity& id, BlockFault fault) {
  using namespace cfg_offset;
  // Zeroing the whole record also sets the reserved word and the tail that the decoder reports as
  // tailZero.
  std::vector<uint8_t> r(kCfgRecordSize, 0);
  PutLe32(&r[kMagic], kCfgMagic);
  PutLe32(&r[kZero], 0);
  PutBytes(&r[kSerial0], id.serial[0]);
  PutText(&r[kProductSeries], id.productSeries);
  PutText(&r[kProductName], id.productName);
  PutText(&r[kPortType], id.portType);
  PutLe32(&r[kMonoCfg], id.monoCfg);
  PutLe32(&r[kDeviceId], id.deviceId);
  PutLe32(&r[kSensorType], id.sensorType);
  std::memcpy(&r[kProperty], id.property.bytes.data(), PropertyImage::kSize);
  // Only the first 872 bytes are summed; the 152 bytes of tail lie outside the checksum.
  Seal(r.data(), kCfgBlockSize, kChecksum, fault);
  return r;
}

// Holds the second and third serial numbers; the first one is in the configuration record.
std::vector<uint8_t> EncodeParamRecord(const StoredIdentity& id, BlockFault fault) {
  using namespace param_offset;
  std::vector<uint8_t> r(kParamRecordSize, 0);
  PutLe32(&r[kMagic], kParamMagic);
  PutLe32(&r[kZero], 0);
  PutBytes(&r[kSerial1], id.serial[1]);
  PutBytes(&r[kSerial2], id.serial[2]);
  PutText(&r[kFriendlyName], id.friendlyName);
  Seal(r.data(), kParamBlockSize, kChecksum, fault);
  return r;
}

DecodedCfg DecodeCfgRecord(const uint8_t* record, size_t len) {
  using namespace cfg_offset;
  DecodedCfg d;
  // Too short for a block: the result keeps its defaults, so Valid() is false.
  if (len < kCfgBlockSize) return d;
  d.magicOk = GetLe32(&record[kMagic]) == kCfgMagic;
  d.checksumOk = ByteSum(record, kCfgBlockSize) == 0xFF;
  // The length test comes first, so a bare block without its tail is decoded but never read past
  // its end.
  d.tailZero = len >= kCfgRecordSize && ZeroFrom(record, kCfgBlockSize, kCfgRecordSize);
  d.zeroWord = GetLe32(&record[kZero]);
  d.serial0 = GetBytes(&record[kSerial0]);
  d.productSeries = GetText(&record[kProductSeries]);
  d.productName = GetText(&record[kProductName]);
  d.portType = GetText(&record[kPortType]);
  d.monoCfg = GetLe32(&record[kMonoCfg]);
  d.deviceId = GetLe32(&record[kDeviceId]);
  d.sensorType = GetLe32(&record[kSensorType]);
  std::memcpy(d.property.bytes.data(), &record[kProperty], PropertyImage::kSize);
  return d;
}

DecodedParam DecodeParamRecord(const uint8_t* record, size_t len) {
  using namespace param_offset;
  DecodedParam d;
  if (len < kParamBlockSize) return d;
  d.magicOk = GetLe32(&record[kMagic]) == kParamMagic;
  d.checksumOk = ByteSum(record, kParamBlockSize) == 0xFF;
  // Same rule as for the configuration record, with 108 bytes of block in a record of 256.
  d.tailZero = len >= kParamRecordSize && ZeroFrom(record, kParamBlockSize, kParamRecordSize);
  d.zeroWord = GetLe32(&record[kZero]);
  d.serial1 = GetBytes(&record[kSerial1]);
  d.serial2 = GetBytes(&record[kSerial2]);
  d.friendlyName = GetText(&record[kFriendlyName]);
  return d;
}

FlashImageBuilder::FlashImageBuilder(FlashMapKind kind, size_t flashSize)
    : kind_(kind), flashSize_(flashSize) {
  const auto a = AddressesOf(kind);
  // The user area ends highest, so this one check also keeps the copies of both records in Build
  // inside the image. The kGige map needs at least 0x5B000 bytes.
  if (flashSize_ < static_cast<size_t>(a.userData) + a.userDataSize)
    throw std::invalid_argument("flash image smaller than its map");
}

FlashImageBuilder& FlashImageBuilder::Identity(const StoredIdentity& id) {
  id_ = id;
  return *this;
}
FlashImageBuilder& FlashImageBuilder::CfgFault(BlockFault fault) {
  cfgFault_ = fault;
  return *this;
}
FlashImageBuilder& FlashImageBuilder::ParamFault(BlockFault fault) {
  paramFault_ = fault;
  return *this;
}
FlashImageBuilder& FlashImageBuilder::WithoutCfg() {
  withCfg_ = false;
  return *this;
}
FlashImageBuilder& FlashImageBuilder::WithoutParam() {
  withParam_ = false;
  return *this;
}
FlashImageBuilder& FlashImageBuilder::UserData(uint32_t offset, const std::vector<uint8_t>& bytes) {
  const auto a = AddressesOf(kind_);
  // Adding in 64 bits keeps a large offset from wrapping round to a small sum. Data may end
  // exactly at the end of the area.
  if (static_cast<uint64_t>(offset) + bytes.size() > a.userDataSize)
    throw std::out_of_range("user data outside the area");
  userData_.emplace_back(offset, bytes);
  return *this;
}

std::vector<uint8_t> FlashImageBuilder::Build() const {
  const auto a = AddressesOf(kind_);
  // Starts from erased flash, so a record left out reads as 0xFF and fails its magic.
  std::vector<uint8_t> flash(flashSize_, 0xFF);
  if (withCfg_) {
    const auto r = EncodeCfgRecord(id_, cfgFault_);
    std::copy(r.begin(), r.end(), flash.begin() + a.cfg);
  }
  if (withParam_) {
    const auto r = EncodeParamRecord(id_, paramFault_);
    std::copy(r.begin(), r.end(), flash.begin() + a.param);
  }
  // Pieces are laid down in the order they were added; where two overlap, the later one wins.
  for (const auto& [offset, bytes] : userData_)
    std::copy(bytes.begin(), bytes.end(), flash.begin() + a.userData + offset);
  return flash;
}

DecodedCfg ReadCfgFromFlash(const std::vector<uint8_t>& flash, FlashMapKind kind) {
  const auto a = AddressesOf(kind);
  // An image that ends before the record gives a default result instead of a read past its end.
  if (flash.size() < a.cfg + kCfgRecordSize) return {};
  return DecodeCfgRecord(flash.data() + a.cfg, kCfgRecordSize);
}

DecodedParam ReadParamFromFlash(const std::vector<uint8_t>& flash, FlashMapKind kind) {
  const auto a = AddressesOf(kind);
  if (flash.size() < a.param + kParamRecordSize) return {};
  return DecodeParamRecord(flash.data() + a.param, kParamRecordSize);
}

}  // namespace tavo_sim
