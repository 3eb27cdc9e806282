/*
 * Runs an upgrade in two passes over one open file: the first reads and judges every element, the
 * second reads them again and hands them to the derived upgrader's WriteElement. RunUpgrade drives
 * the order: open, match the camera, check, seek back, write, close. The methods share m_file and
 * its read position, so each read continues where the previous one stopped. CUpgradeProgress
 * carries the written byte count through the second pass and turns it into percentages.
 */
#include "upgrade/Upgrade.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "device/EEPromData.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

namespace {

constexpr const char* kSource = "src/Upgrade";
constexpr int kPercentCap = 99;  // 100 belongs to the finished procedure
constexpr uint32_t kFlashEraseUnit = 4096;
constexpr unsigned char kEraseOneUnit = 0;

// Assembled byte by byte, so the result depends on neither the host's byte order nor alignment: D1
// 63 78 BB gives 0xBB7863D1.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// ---- progress ------------------------------------------------------------------

void CUpgradeProgress::Report(int percent) {
  // Recorded even without a callback. This path has no cap and no duplicate test, which is how the
  // 0 and 100 of the procedure get through.
  m_last = percent;
  if (m_callback) m_callback(percent, m_user);
}

void CUpgradeProgress::ReportIntermediate(uint64_t done) {
  // A header total of 0 would divide by zero below; such a file gets no intermediate reports.
  if (m_totalBytes == 0) return;
  uint64_t percent = done * 99 / m_totalBytes;
  if (percent > kPercentCap) percent = kPercentCap;  // a header total below the real one
  const int p = static_cast<int>(percent);
  // Many small blocks can map to the same percentage, and only a change is passed on.
  if (m_callback && p != m_last) Report(p);
}

void CUpgradeProgress::operator()(uint32_t bytes) {
  m_written += bytes;
  TLOG_Q("write total byte size %u\r\n", static_cast<unsigned>(m_written));
  ReportIntermediate(m_written);
}

void CUpgradeProgress::ElementPercent(uint32_t size, int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // The partial amount is added for this report only. With 1000 bytes written, 2000 at 50 percent
  // and a total of 4000, done is 2000 and the report is 49.
  ReportIntermediate(static_cast<uint64_t>(size) * percent / 100 + m_written);
  // The element joins the running total at 100 percent, so 100 must be given once per element, and
  // the same bytes must not also go through operator().
  if (percent == 100) m_written += size;
}

// ---- the file ------------------------------------------------------------------

CUpgrade::CUpgrade(CQuorDevice* device) : m_device(device) {}

CUpgrade::~CUpgrade() {
  // An upgrader never leaves its file open, whatever path it returned by.
  if (m_file) std::fclose(m_file);
}

int CUpgrade::OpenUpgradeFile(const char* path, Tag_UpgradeFileHeader* pFileHeader) {
  TAVO_ASSERT(kSource, path != NULL && pFileHeader != NULL);
  CloseUpgradeFile();
  m_file = std::fopen(path, "rb");
  if (!m_file) return -1;
  // If the size cannot be found it stays 0, and ReadUpgradeFile then refuses every element that
  // has a payload.
  m_fileSize = 0;
  if (std::fseek(m_file, 0, SEEK_END) == 0) {
    const long end = std::ftell(m_file);
    if (end > 0) m_fileSize = static_cast<uint64_t>(end);
  }
  unsigned char raw[upgrade::kFileHeaderSize];
  if (std::fseek(m_file, 0, SEEK_SET) != 0 ||
      std::fread(raw, 1, sizeof raw, m_file) != sizeof raw) {
    CloseUpgradeFile();
    return -2;
  }
  pFileHeader->uMagic = Le32(raw);
  pFileHeader->uDeviceType = Le32(raw + 4);
  pFileHeader->uTotalBytes = Le32(raw + 8);
  pFileHeader->uElementCount = Le32(raw + 12);
  pFileHeader->uSupportCount = Le32(raw + 16);
  if (pFileHeader->uMagic != upgrade::kFileMagic) {
    CloseUpgradeFile();
    return -3;
  }
  return 0;
}

int CUpgrade::CloseUpgradeFile() {
  if (m_file) std::fclose(m_file);
  // Cleared so that a second close, or the destructor, does not close the same handle again.
  m_file = nullptr;
  return 0;
}

int CUpgrade::ReadSupportCameraList(Tag_UpgradeFileHeader* pFileHeader,
                                    std::vector<SupportCameraEntry>& list) {
  TAVO_ASSERT(kSource, pFileHeader != NULL);
  list.clear();
  if (!m_file || std::fseek(m_file, upgrade::kFileHeaderSize, SEEK_SET) != 0) return -1;
  for (uint32_t i = 0; i < pFileHeader->uSupportCount; ++i) {
    unsigned char raw[upgrade::kSupportEntrySize];
    if (std::fread(raw, 1, sizeof raw, m_file) != sizeof raw) return -1;
    // After the last entry the file stands at the first element, which is where CheckElements
    // starts reading.
    list.emplace_back(Le32(raw), Le32(raw + 4));
  }
  return 0;
}

int CUpgrade::ReadUpgradeFile(Tag_UpgradeElmentHeader* pElHeader, unsigned char** ppFileData) {
  TAVO_ASSERT(kSource, pElHeader != NULL && ppFileData != NULL);
  *ppFileData = nullptr;
  if (!m_file) return -1;
  // The end-of-file flag is set only by a read that ran past the end. The caller's header is left
  // untouched here, which CheckElements relies on.
  if (std::feof(m_file)) return 0;
  unsigned char raw[upgrade::kElementHeaderSize];
  if (std::fread(raw, 1, sizeof raw, m_file) != sizeof raw) {
    TLOG_Q("read element header failed.");
    return -1;
  }
  pElHeader->uMagic = Le32(raw);
  pElHeader->uReserved = Le32(raw + 4);
  pElHeader->uSize = Le32(raw + 8);
  pElHeader->uType = Le32(raw + 12);
  for (int m = 0; m < 4; ++m) pElHeader->uMask[m] = Le32(raw + 16 + 4 * m);
  if (pElHeader->uMagic != upgrade::kElementMagic) {
    TLOG_Q("element magic error.");
    return -1;
  }
  const uint32_t size = pElHeader->uSize;
  if (size == 0) return 0;
  // The size comes from the file: it must fit in what is left of it before
  // anything of that size is allocated.
  const long here = std::ftell(m_file);
  // ftell is already past the element header, so this compares the payload's end with the file
  // size in 64 bits. The INT32_MAX limit is there because the size is returned as an int.
  if (here < 0 || static_cast<uint64_t>(here) + size > m_fileSize || size > INT32_MAX) {
    TLOG_Q("element size %u beyond the end of the file", static_cast<unsigned>(size));
    return -1;
  }
  // Owned here so that a short read frees it; release() then hands it to the caller, who returns
  // it through FreeReadDataBuffer.
  std::unique_ptr<unsigned char[]> data(new unsigned char[size]);
  if (std::fread(data.get(), 1, size, m_file) != size) {
    TLOG_Q("read upgrade element file failed.");
    return -1;
  }
  // The four mask words repeat every 16 bytes: offset 20 is word 5 and uses uMask[1]. One to three
  // bytes after the last whole word stay as read.
  for (uint32_t i = 0; i + 4 <= size; i += 4)
    PutLe32(data.get() + i, Le32(data.get() + i) ^ pElHeader->uMask[(i / 4) % 4]);
  *ppFileData = data.release();
  return static_cast<int>(size);
}

void CUpgrade::FreeReadDataBuffer(unsigned char* pFileData) {
  TAVO_ASSERT(kSource, pFileData);
  delete[] pFileData;
}

bool CUpgrade::CheckUpgradeFileSupported(Tag_UpgradeFileHeader& header) {
  _tDevInfo info{};
  if (m_device->GetDeviceInfo(&info, nullptr) != CAMERA_STATUS_SUCCESS) return false;
  if (info.uDeviceClass != header.uDeviceType) return false;
  CStorageData* storage = m_device->GetEEPromData();
  if (!storage) return false;
  CameraProperty_Tag prop{};
  SensorTypeE sensor{};
  if (storage->GetDevicePropertyCfg(&prop) != CAMERA_STATUS_SUCCESS ||
      storage->GetSensorType(&sensor) != CAMERA_STATUS_SUCCESS)
    return false;
  std::vector<SupportCameraEntry> list;
  if (ReadSupportCameraList(&header, list) != 0) return false;
  // Sensor type and board identifier must match within the same entry; a match of each in
  // different entries does not count.
  const SupportCameraEntry wanted(static_cast<uint32_t>(sensor), prop.uBoardId);
  for (const auto& e : list)
    if (e == wanted) return true;
  return false;
}

// ---- flash regions ----------------------------------------------------------------

int CUpgrade::WriteFlashRegion(uint32_t address, uint32_t size, const unsigned char* data,
                               uint32_t blockSize, CUpgradeProgress& progress) {
  // Computed in 64 bits so that a region ending at the top of the 32-bit address range does not
  // wrap to 0.
  const uint64_t end = static_cast<uint64_t>(address) + size;
  // The whole region is erased before the first write. 5000 bytes take two units, at address and
  // address + 4096.
  for (uint64_t a = address; a < end; a += kFlashEraseUnit) {
    const int status = m_device->FlashErase(static_cast<uint32_t>(a), kEraseOneUnit);
    if (status < 0) return status;
  }
  std::vector<unsigned char> block(blockSize);
  std::vector<unsigned char> readBack(blockSize);
  // The length goes to the device as an unsigned short, so blockSize has to lie between 1 and
  // 65535.
  const auto len = static_cast<unsigned short>(blockSize);
  for (uint64_t a = address; a < end;) {
    const uint32_t n = static_cast<uint32_t>(end - a < blockSize ? end - a : blockSize);
    // The tail of the last block is written as erased flash.
    std::fill(block.begin(), block.end(), 0xFF);
    std::memcpy(block.data(), data, n);
    // The comparison covers the padding as well, so the flash after the data must read back as
    // 0xFF.
    if (m_device->FlashWrite(static_cast<uint32_t>(a), len, block.data()) < 0 ||
        m_device->FlashRead(static_cast<uint32_t>(a), len, readBack.data()) < 0 ||
        block != readBack) {
      TLOG_Q("flash block at 0x%x not written\r\n", static_cast<unsigned>(a));
      return -1;
    }
    // Counts payload only, without the padding: 5000 bytes in blocks of 4096 report 4096 and then
    // 904.
    progress(n);
    a += n;
    data += n;
  }
  return 0;
}

// ---- the procedure ----------------------------------------------------------------

int CUpgrade::CheckElement(uint32_t, uint32_t, const unsigned char*) { return 0; }

// With three supported cameras the first element starts at 20 + 3 * 8 = 44.
long CUpgrade::FirstElementOffset(const Tag_UpgradeFileHeader& header) const {
  return upgrade::kFileHeaderSize +
         static_cast<long>(header.uSupportCount) * upgrade::kSupportEntrySize;
}

// Reads every element once and lets the upgrader judge it, so that a damaged
// or unfitting file is refused before the camera is touched.
int CUpgrade::CheckElements(const Tag_UpgradeFileHeader& header) {
  for (uint32_t i = 0; i < header.uElementCount; ++i) {
    Tag_UpgradeElmentHeader el{};
    unsigned char* data = nullptr;
    const int n = ReadUpgradeFile(&el, &data);
    if (n < 0) return CAMERA_STATUS_UPGRADE_READ_FAILED;
    if (n == 0) {
      // The header was zeroed for this round, so a valid magic means an empty element was really
      // read, while 0 means the file had ended.
      if (el.uMagic != upgrade::kElementMagic) {
        TLOG_Q("read element header failed.");
        return CAMERA_STATUS_UPGRADE_READ_FAILED;  // fewer elements than declared
      }
      continue;
    }
    const int status = CheckElement(el.uType, el.uSize, data);
    // Freed before the status is looked at, so a refusal does not leak the payload.
    FreeReadDataBuffer(data);
    if (status < 0) {
      TLOG_Q("element %u (flash type %u) refused: %d", static_cast<unsigned>(i),
             static_cast<unsigned>(el.uType), status);
      return CAMERA_STATUS_UPGRADE_READ_FAILED;
    }
  }
  return 0;
}

int CUpgrade::WriteElements(const Tag_UpgradeFileHeader& header, CUpgradeProgress& progress) {
  for (uint32_t i = 0; i < header.uElementCount; ++i) {
    Tag_UpgradeElmentHeader el{};
    unsigned char* data = nullptr;
    const int n = ReadUpgradeFile(&el, &data);
    if (n < 0) return CAMERA_STATUS_UPGRADE_READ_FAILED;
    if (n == 0) continue;  // an empty element: the later ones are still written
    // Starts true, so an upgrader only has to clear it for types it does not handle.
    bool known = true;
    const int status = WriteElement(el.uType, el.uSize, data, progress, &known);
    FreeReadDataBuffer(data);
    // Tested before the status, because the status of a skipped type carries no meaning. Its bytes
    // are part of the header's total, so they still count as progress.
    if (!known) {
      TLOG_Q("flash type %u\n", static_cast<unsigned>(el.uType));
      progress.Skip(el.uSize);
      continue;
    }
    // Stops at the first failure; elements written before it stay in the camera.
    if (status < 0) return CAMERA_STATUS_UPGRADE_WRITE_FAILED;
  }
  return 0;
}

int CUpgrade::RunUpgrade(const char* path, UpgradeProgressFn callback, void* user) {
  if (!path) return CAMERA_STATUS_PARAMETER_INVALID;
  Tag_UpgradeFileHeader header{};
  switch (OpenUpgradeFile(path, &header)) {
    case 0: break;
    case -1: return CAMERA_STATUS_FILE_OPEN_FAILED;
    case -2: return CAMERA_STATUS_FILE_IO_FAILED;
    default: return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (!CheckUpgradeFileSupported(header)) {
    CloseUpgradeFile();
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  CUpgradeProgress progress(header.uTotalBytes, callback, user);
  // Sent only after the camera has matched, so a file refused earlier produces no progress
  // reports.
  progress.Report(0);
  int status = CheckElements(header);
  if (status == 0) {
    // The checking pass left the file behind the last element, so the writing pass has to go back
    // to the first.
    if (std::fseek(m_file, FirstElementOffset(header), SEEK_SET) != 0)
      status = CAMERA_STATUS_UPGRADE_READ_FAILED;
    else
      status = WriteElements(header, progress);
  }
  CloseUpgradeFile();
  // A failed upgrade returns before the final report, so a caller never sees 100 for it.
  if (status != 0) return status;
  progress.Report(100);
  return 0;
}
