// The simulated camera's own GVCP encoders and decoders, written from the
// protocol (big-endian fields), independent of the library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gigesim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCmdKey = 0x42;
constexpr size_t kHdr = 8;

// GigE Vision status codes the camera answers with.
enum : uint16_t {
  kStatusSuccess = 0x0000,
  kStatusNotImplemented = 0x8001,
  kStatusInvalidParameter = 0x8002,
  kStatusInvalidAddress = 0x8003,
  kStatusWriteProtect = 0x8004,
  kStatusBadAlignment = 0x8005,
  kStatusAccessDenied = 0x8006,
  kStatusError = 0x8FFF,
};

// Command codes the camera knows.
enum : uint16_t {
  kCmdDiscovery = 0x0002,
  kCmdForceIp = 0x0004,
  kCmdPacketResend = 0x0040,
  kCmdReadReg = 0x0080,
  kCmdWriteReg = 0x0082,
  kCmdReadMem = 0x0084,
  kCmdWriteMem = 0x0086,
  kCmdReset = 0x8000,
  kCmdFlashErase = 0x8001,
  kCmdFlashWrite = 0x8002,
  kCmdFlashRead = 0x8003,
  kCmdI2CCfg = 0x8006,
  kCmdI2CWrite = 0x8007,
  kCmdI2CRead = 0x8008,
  kCmdI2COp = 0x800C,
  kCmdGpioDir = 0x800D,
  kCmdGpioSet = 0x800E,
  kCmdGpioGet = 0x800F,
  kCmdFpgaWrite = 0x8010,
  kCmdFpgaRead = 0x8011,
  kCmdFpgaModify = 0x8012,
  kCmdSoftTrigger = 0x8013,
  kCmdPll = 0x8014,
  kCmdClrTimeStamp = 0x8015,
  kCmdTransferFrame = 0x8016,
};

// Standard commands are answered with code + 1, vendor commands with their own.
inline uint16_t AckCodeFor(uint16_t cmd) {
  return cmd >= 0x8000 ? cmd : static_cast<uint16_t>(cmd + 1);
}

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void Set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Copies a text into a fixed field, NUL-padded (the last byte may carry a
// character when the text fills the field, as cameras do).
inline void PutText(uint8_t* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// A command as it arrived; `valid` is false when the datagram is shorter
// than the header or than the length it states.
struct Command {
  bool valid = false;
  uint8_t key = 0;
  uint8_t flags = 0;
  uint16_t code = 0;
  uint16_t length = 0;
  uint16_t reqId = 0;
  Bytes payload;
};

inline Command ParseCommand(const uint8_t* data, size_t size) {
  Command c;
  if (size < kHdr) return c;
  c.key = data[0];
  c.flags = data[1];
  c.code = Be16(data + 2);
  c.length = Be16(data + 4);
  c.reqId = Be16(data + 6);
  if (size - kHdr < c.length) return c;
  c.payload.assign(data + kHdr, data + kHdr + c.length);
  c.valid = true;
  return c;
}

inline Bytes EncodeAck(uint16_t status, uint16_t code, uint16_t ackId, const Bytes& payload) {
  Bytes b;
  b.reserve(kHdr + payload.size());
  Put16(b, status);
  Put16(b, code);
  Put16(b, static_cast<uint16_t>(payload.size()));
  Put16(b, ackId);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

}  // namespace gigesim
