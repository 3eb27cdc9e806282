// Builds upgrade files as the camera vendor lays them out (little-endian
// header, supported-camera list, elements with masked payloads), with the
// damage a test wants put into them. Written from the file layout, not from
// the library's reader.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace upgrade_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileMagic = 0xBB7863D1;
constexpr uint32_t kElementMagic = 0xBB7863DD;

inline void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Element {
  uint32_t type = 1;
  Bytes payload;
  std::array<uint32_t, 4> masks{{0x11223344, 0xA5A5A5A5, 0x0F0F0F0F, 0xDEADBEEF}};
  uint32_t magic = kElementMagic;
  int64_t declaredSize = -1;  // -1: the payload's size
};

struct UpgradeFile {
  uint32_t magic = kFileMagic;
  uint32_t deviceType = 0x1301;
  int64_t totalBytes = -1;    // -1: the sum of the payload sizes
  int64_t elementCount = -1;  // -1: the number of elements
  std::vector<std::pair<uint32_t, uint32_t>> supported;  // (sensor type, board id)
  std::vector<Element> elements;
  size_t cutTail = 0;  // bytes removed from the end of the file

  UpgradeFile& Add(uint32_t type, Bytes payload) {
    Element e;
    e.type = type;
    e.payload = std::move(payload);
    elements.push_back(e);
    return *this;
  }

  Bytes Encode() const {
    Bytes out;
    uint64_t total = 0;
    for (const auto& e : elements) total += e.payload.size();
    Put32(out, magic);
    Put32(out, deviceType);
    Put32(out, static_cast<uint32_t>(totalBytes < 0 ? total : totalBytes));
    Put32(out, static_cast<uint32_t>(elementCount < 0 ? elements.size() : elementCount));
    Put32(out, static_cast<uint32_t>(supported.size()));
    for (const auto& s : supported) {
      Put32(out, s.first);
      Put32(out, s.second);
    }
    for (const auto& e : elements) {
      Put32(out, e.magic);
      Put32(out, 0);
      Put32(out, static_cast<uint32_t>(e.declaredSize < 0 ? e.payload.size() : e.declaredSize));
      Put32(out, e.type);
      for (uint32_t m : e.masks) Put32(out, m);
      const size_t words = e.payload.size() / 4;
      for (size_t i = 0; i < e.payload.size(); ++i) {
        const uint32_t mask = e.masks[(i / 4) % 4];
        const uint8_t key = i / 4 < words ? static_cast<uint8_t>(mask >> (8 * (i % 4))) : 0;
        out.push_back(e.payload[i] ^ key);
      }
    }
    out.resize(out.size() > cutTail ? out.size() - cutTail : 0);
    return out;
  }
};

// Payload bytes that differ from their neighbours: (seed + 7 i) mod 251.
inline Bytes Pattern(size_t size, uint8_t seed = 1) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((seed + 7 * i) % 251);
  return b;
}

// A file in the test's temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& content) {
    char name[] = "/tmp/tavo_upgrade_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      if (!content.empty() && write(fd, content.data(), content.size()) < 0) path_.clear();
      close(fd);
      path_ = name;
    }
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace upgrade_test
