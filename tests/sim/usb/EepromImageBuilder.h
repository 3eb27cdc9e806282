// The simulated USB 2.0 camera's own encoder and reader of its EEPROM: the
// identity, device ID, sensor type and device property block at 0x3800 in
// either stored layout, and the user-data area behind them. Written from the
// camera's stored layout, independently of the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/gige/FlashBlockBuilder.h"  // PropertyImage, StoredIdentity (header only)

namespace tavo_sim {

enum class EepromLayout {
  kLayout0,  // no header; the sensor type is the low half of the device ID
  kLayout1,  // magic 0xEEAA0001 and version 1 in front, own sensor-type field
};

constexpr size_t kEepromSize = 0x10000;
constexpr uint32_t kEepromBase = 0x3800;
constexpr uint32_t kEepromMagic = 0xEEAA0001;
constexpr uint32_t kEepromUserDataOffset = 1024;  // from the base
constexpr uint32_t kEepromUserDataSize = 16384;

// Offsets of the fields from the base address.
struct EepromOffsets {
  size_t serial[3];
  size_t friendlyName;
  size_t productSeries;
  size_t productName;
  size_t portType;
  size_t monoCfg;
  size_t deviceId;
  size_t sensorType;  // layout 1 only
  size_t property;
};
const EepromOffsets& OffsetsOf(EepromLayout layout);

class EepromImageBuilder {
 public:
  explicit EepromImageBuilder(EepromLayout layout);

  EepromImageBuilder& Identity(const StoredIdentity& id);
  EepromImageBuilder& UserData(uint32_t offset, const std::vector<uint8_t>& bytes);

  // 64 KiB, erased (0xFF) outside the fields written.
  std::vector<uint8_t> Build() const;

  // A never-programmed EEPROM: every byte 0xFF.
  static std::vector<uint8_t> Blank() { return std::vector<uint8_t>(kEepromSize, 0xFF); }

 private:
  EepromLayout layout_;
  StoredIdentity id_;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> userData_;
};

// The fields read back from an image. The layout is told by the magic, as a
// camera's reader tells it.
struct DecodedEeprom {
  EepromLayout layout = EepromLayout::kLayout0;
  uint32_t version = 0;  // layout 1
  std::array<std::array<uint8_t, 32>, 3> serial{};
  std::string friendlyName;
  std::string productSeries;
  std::string productName;
  std::string portType;
  uint32_t monoCfg = 0;
  uint32_t deviceId = 0;
  uint32_t sensorType = 0;  // layout 0: low half of the device ID
  PropertyImage property;
};
DecodedEeprom DecodeEeprom(const std::vector<uint8_t>& image);

}  // namespace tavo_sim
