// libFuzzer target of the upgrade-file reader: the header, the supported-
// camera list and the element loop on files that end anywhere and declare
// any count or size. Every payload is also read as a JEDEC text, as the
// USB 2.0 upgrader reads its CPLD elements.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "upgrade/LatticeBin.h"
#include "upgrade/Upgrade.h"

namespace {

// The reader of the base class alone: nothing is written anywhere.
class Reader : public CUpgrade {
 public:
  Reader() : CUpgrade(nullptr) {}
  int Upgrade(const char*, UpgradeProgressFn, void*) override { return 0; }

 protected:
  int WriteElement(uint32_t, uint32_t, const unsigned char*, CUpgradeProgress&, bool*) override {
    return 0;
  }
};

// The input as a file the reader opens by name, without touching the disk.
class MemoryFile {
 public:
  MemoryFile() : m_fd(memfd_create("upgrade_file_fuzz", 0)) {
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  bool Fill(const uint8_t* data, size_t size) {
    return m_fd >= 0 && ftruncate(m_fd, 0) == 0 &&
           (size == 0 || pwrite(m_fd, data, size, 0) == static_cast<ssize_t>(size));
  }
  const char* Path() const { return m_path.c_str(); }

 private:
  int m_fd;
  std::string m_path;
};

// More elements than any file of the fuzzer's length can hold whole.
constexpr uint32_t kMaxElements = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tavo::SetLogSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  static MemoryFile file;
  if (!file.Fill(data, size)) return 0;

  Reader reader;
  Tag_UpgradeFileHeader header{};
  if (reader.OpenUpgradeFile(file.Path(), &header) != 0) return 0;
  std::vector<SupportCameraEntry> list;
  if (reader.ReadSupportCameraList(&header, list) != 0) return 0;
  if (list.size() != header.uSupportCount) __builtin_trap();
  for (uint32_t i = 0; i < header.uElementCount && i < kMaxElements; ++i) {
    Tag_UpgradeElmentHeader element{};
    unsigned char* payload = nullptr;
    const int n = reader.ReadUpgradeFile(&element, &payload);
    if (n < 0) break;
    if (n == 0) {
      if (payload) __builtin_trap();  // nothing is handed out for an empty element
      if (element.uMagic != upgrade::kElementMagic) break;
      continue;
    }
    // A payload is never larger than the file it came from.
    if (static_cast<size_t>(n) != element.uSize || static_cast<size_t>(n) > size) __builtin_trap();
    CLatticeBin jedec(payload, static_cast<uint32_t>(n));
    (void)jedec.isOK();
    reader.FreeReadDataBuffer(payload);
  }
  reader.CloseUpgradeFile();
  return 0;
}
