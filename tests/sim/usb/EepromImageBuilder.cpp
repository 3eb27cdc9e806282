/*
 * Builds a 64 KiB EEPROM image from identity fields and user data, and decodes such an image back
 * into its fields. Both directions take their positions from the same offset table, chosen by
 * layout, so a change to a table moves a field for writer and reader alike. The builder just
 * collects values until Build lays them over an erased image; the reader has no layout argument
 * and decides by the first word of the block.
 */
#include "sim/usb/EepromImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavo_sim {
namespace {

constexpr size_t kFieldSize = 32;
constexpr size_t kLayout1VersionOffset = 4;
constexpr uint32_t kLayout1Version = 1;

// The numbers follow the member order of EepromOffsets. The 0 before the last one is a filler:
// layout 0 has no sensor-type field, and its offset is not used.
constexpr EepromOffsets kLayout0{{0, 32, 64}, 96, 128, 160, 988, 984, 1020, 0, 192};
constexpr EepromOffsets kLayout1{{8, 40, 72}, 104, 136, 168, 200, 232, 236, 240, 248};

// A serial may fill all 32 bytes without a terminator, unlike the texts written by PutText.
void PutBytes(uint8_t* field, const std::string& value) {
  std::memset(field, 0, kFieldSize);
  std::memcpy(field, value.data(), std::min(value.size(), kFieldSize));
}

// Keeps the last byte NUL: a text of 40 characters is stored as its first 31.
void PutText(uint8_t* field, const std::string& text) {
  std::memset(field, 0, kFieldSize);
  std::memcpy(field, text.data(), std::min(text.size(), kFieldSize - 1));
}

// The length limit keeps a field without a NUL, such as an erased one, from being read into its
// neighbour.
std::string GetText(const uint8_t* field) {
  const auto* begin = reinterpret_cast<const char*>(field);
  return std::string(begin, strnlen(begin, kFieldSize));
}

}  // namespace

const EepromOffsets& OffsetsOf(EepromLayout layout) {
  return layout == EepromLayout::kLayout1 ? kLayout1 : kLayout0;
}

EepromImageBuilder::EepromImageBuilder(EepromLayout layout) : layout_(layout) {}

EepromImageBuilder& EepromImageBuilder::Identity(const StoredIdentity& id) {
  id_ = id;
  return *this;
}

EepromImageBuilder& EepromImageBuilder::UserData(uint32_t offset,
                                                 const std::vector<uint8_t>& bytes) {
  // The end may touch the limit: 4 bytes at offset 16380 fit, 5 bytes throw.
  if (static_cast<uint64_t>(offset) + bytes.size() > kEepromUserDataSize)
    throw std::out_of_range("user data outside the area");
  userData_.emplace_back(offset, bytes);
  return *this;
}

std::vector<uint8_t> EepromImageBuilder::Build() const {
  std::vector<uint8_t> image = Blank();
  uint8_t* base = image.data() + kEepromBase;
  const EepromOffsets& o = OffsetsOf(layout_);
  // Layout 0 gets no header because its first serial starts at offset 0, where the magic would be.
  if (layout_ == EepromLayout::kLayout1) {
    PutLe32(base, kEepromMagic);
    PutLe32(base + kLayout1VersionOffset, kLayout1Version);
    PutLe32(base + o.sensorType, id_.sensorType);
  }
  for (int level = 0; level < 3; ++level) PutBytes(base + o.serial[level], id_.serial[level]);
  PutText(base + o.friendlyName, id_.friendlyName);
  PutText(base + o.productSeries, id_.productSeries);
  PutText(base + o.productName, id_.productName);
  PutText(base + o.portType, id_.portType);
  PutLe32(base + o.monoCfg, id_.monoCfg);
  PutLe32(base + o.deviceId, id_.deviceId);
  std::memcpy(base + o.property, id_.property.bytes.data(), PropertyImage::kSize);
  // Pieces are laid down in the order of the UserData calls, so a later one wins where they
  // overlap.
  for (const auto& [offset, bytes] : userData_)
    std::copy(bytes.begin(), bytes.end(), base + kEepromUserDataOffset + offset);
  return image;
}

DecodedEeprom DecodeEeprom(const std::vector<uint8_t>& image) {
  // The block up to the user data is enough (0x3C00 bytes), since the user data itself is not
  // decoded.
  if (image.size() < kEepromBase + kEepromUserDataOffset)
    throw std::invalid_argument("EEPROM image too small");
  DecodedEeprom d;
  const uint8_t* base = image.data() + kEepromBase;
  // Anything but the magic means layout 0, so a blank image decodes as layout 0 with device ID
  // 0xFFFFFFFF and sensor type 0xFFFF.
  d.layout = GetLe32(base) == kEepromMagic ? EepromLayout::kLayout1 : EepromLayout::kLayout0;
  const EepromOffsets& o = OffsetsOf(d.layout);
  for (int level = 0; level < 3; ++level)
    std::memcpy(d.serial[level].data(), base + o.serial[level], kFieldSize);
  d.friendlyName = GetText(base + o.friendlyName);
  d.productSeries = GetText(base + o.productSeries);
  d.productName = GetText(base + o.productName);
  d.portType = GetText(base + o.portType);
  d.monoCfg = GetLe32(base + o.monoCfg);
  d.deviceId = GetLe32(base + o.deviceId);
  if (d.layout == EepromLayout::kLayout1) {
    d.version = GetLe32(base + kLayout1VersionOffset);
    d.sensorType = GetLe32(base + o.sensorType);
  } else {
    // Device ID 0x00120005 gives sensor type 5.
    d.sensorType = d.deviceId & 0xFFFF;
  }
  std::memcpy(d.property.bytes.data(), base + o.property, PropertyImage::kSize);
  return d;
}

}  // namespace tavo_sim
