// Upgrade files and the upgrade procedure every upgrader follows: the file
// header, the supported-camera list, masked elements, the status mapping and
// the progress reports. The upgraders write the elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "device/QuorDevice.h"

namespace upgrade {

constexpr uint32_t kFileMagic = 0xBB7863D1;
constexpr uint32_t kElementMagic = 0xBB7863DD;
constexpr long kFileHeaderSize = 20;
constexpr long kSupportEntrySize = 8;
constexpr long kElementHeaderSize = 32;

}  // namespace upgrade

#pragma pack(push, 4)
struct Tag_UpgradeFileHeader {
  uint32_t uMagic;         // 0xBB7863D1
  uint32_t uDeviceType;    // 0x1201, 0x1301 or 0x2001
  uint32_t uTotalBytes;    // sum of all payload sizes: the progress denominator
  uint32_t uElementCount;
  uint32_t uSupportCount;
};
struct Tag_UpgradeElmentHeader {
  uint32_t uMagic;  // 0xBB7863DD
  uint32_t uReserved;
  uint32_t uSize;   // payload bytes
  uint32_t uType;   // meaning belongs to the upgrader
  uint32_t uMask[4];
};
#pragma pack(pop)
static_assert(sizeof(Tag_UpgradeFileHeader) == upgrade::kFileHeaderSize, "");
static_assert(sizeof(Tag_UpgradeElmentHeader) == upgrade::kElementHeaderSize, "");
static_assert(offsetof(Tag_UpgradeElmentHeader, uMask) == 16, "");

// (sensor type, board identifier)
using SupportCameraEntry = std::pair<uint32_t, uint32_t>;

// Progress of one upgrade: bytes written so far against the header's total.
// Intermediate reports stay at or below 99; only the procedure reports 100.
class CUpgradeProgress {
 public:
  CUpgradeProgress(uint32_t totalBytes, UpgradeProgressFn callback, void* user)
      : m_totalBytes(totalBytes), m_callback(callback), m_user(user) {}
  // Byte progress: `bytes` were just written.
  void operator()(uint32_t bytes);
  // Element percent progress: an element of `size` bytes is `percent` done.
  void ElementPercent(uint32_t size, int percent);
  // Adds a skipped element's bytes without a report.
  void Skip(uint32_t bytes) { m_written += bytes; }
  void Report(int percent);

 private:
  void ReportIntermediate(uint64_t done);

  uint64_t m_written = 0;
  int m_last = 0;
  uint32_t m_totalBytes;
  UpgradeProgressFn m_callback;
  void* m_user;
};

class CUpgrade {
 public:
  explicit CUpgrade(CQuorDevice* device);
  virtual ~CUpgrade();
  CUpgrade(const CUpgrade&) = delete;
  CUpgrade& operator=(const CUpgrade&) = delete;

  virtual int Upgrade(const char* path, UpgradeProgressFn progress, void* user) = 0;

  // 0, -1 cannot open, -2 short header, -3 wrong magic (-2 and -3 close it).
  int OpenUpgradeFile(const char* path, Tag_UpgradeFileHeader* pFileHeader);
  int CloseUpgradeFile();
  int ReadSupportCameraList(Tag_UpgradeFileHeader* pFileHeader,
                            std::vector<SupportCameraEntry>& list);
  // The payload size with a new unmasked buffer, 0 at end of file or for an
  // empty element, -1 on a read or format failure.
  int ReadUpgradeFile(Tag_UpgradeElmentHeader* pElHeader, unsigned char** ppFileData);
  void FreeReadDataBuffer(unsigned char* pFileData);
  bool CheckUpgradeFileSupported(Tag_UpgradeFileHeader& header);

 protected:
  // Whether an element may be written: a negative status refuses the file
  // before anything is erased. Unknown types are accepted (they are skipped).
  virtual int CheckElement(uint32_t type, uint32_t size, const unsigned char* data);
  // Writes one element; `known` false for a type the upgrader skips.
  virtual int WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                           CUpgradeProgress& progress, bool* known) = 0;
  // The procedure: checks the file and every element, then writes them.
  int RunUpgrade(const char* path, UpgradeProgressFn callback, void* user);
  // Erases the 4 KiB units of a flash region, then writes it in blocks of
  // `blockSize` (the last padded with 0xFF), reading each back: 0, -1 for a
  // failed write, read-back or compare, or the failing erase's status.
  int WriteFlashRegion(uint32_t address, uint32_t size, const unsigned char* data,
                       uint32_t blockSize, CUpgradeProgress& progress);

  CQuorDevice* m_device;

 private:
  int CheckElements(const Tag_UpgradeFileHeader& header);
  int WriteElements(const Tag_UpgradeFileHeader& header, CUpgradeProgress& progress);
  long FirstElementOffset(const Tag_UpgradeFileHeader& header) const;

  FILE* m_file = nullptr;
  uint64_t m_fileSize = 0;
};
