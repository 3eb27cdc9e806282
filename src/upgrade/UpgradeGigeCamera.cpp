/*
 * Writes firmware elements into a GigE camera's flash and keeps an 8-byte record telling which
 * images are whole. CheckElement holds an element to the region the map gives it, and WriteElement
 * routes it by type to an update method. The microcontroller and FPGA images go through
 * UpdateImage, which wraps the flash write in a withdrawal and a renewal of the record mark; the
 * description file has no record word and is written directly. The Flash4M class swaps in another
 * map, and UpgradeGigeCameraDevice picks the class from the FPGA type.
 */
#include "upgrade/UpgradeGigeCamera.h"

#include <cstring>

#include "gige/GigeCamera.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using namespace upgrade;

CUpgradeGigeCamera::CUpgradeGigeCamera(CGigeCamera* camera) : CUpgrade(camera) {}

int CUpgradeGigeCamera::Upgrade(const char* path, UpgradeProgressFn progress, void* user) {
  return RunUpgrade(path, progress, user);
}

int CUpgradeGigeCamera::UpdateFwInFlash(uint32_t address, uint32_t size, const unsigned char* data,
                                        CUpgradeProgress& progress) {
  return WriteFlashRegion(address, size, data, kGigeBlockSize, progress);
}

namespace {

constexpr uint32_t kRecordSize = 8;
constexpr uint32_t kClaimWithdrawn = 0xFFFFFFFF;  // the word as erased flash holds it

// `word` is 0 or 1. Bytes 19 07 19 20 read as 0x20190719, low byte first on any host.
uint32_t RecordWord(const unsigned char* record, int word) {
  const unsigned char* p = record + 4 * word;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// The record's unit is erased and only its 8 bytes are written back, with
// `word` set to `value` and the other word as read.
int CUpgradeGigeCamera::SetRecordWord(int word, uint32_t value) {
  unsigned char record[kRecordSize];
  const uint32_t at = Map().record;
  // Read ahead of the erase, which takes both words with it; a failed read returns with the flash
  // untouched.
  int status = m_device->FlashRead(at, sizeof record, record);
  if (status < 0) return status;
  if ((status = m_device->FlashErase(at, 0)) < 0) return status;
  // Same byte order as RecordWord, so the mark written here is the one UpdateImage recognises.
  for (int i = 0; i < 4; ++i) record[4 * word + i] = static_cast<unsigned char>(value >> (8 * i));
  return m_device->FlashWrite(at, sizeof record, record);
}

// A boot loader trusts a marked word: the mark is withdrawn before the region
// is erased and set again only once the whole image is verified, so a failed
// upgrade never leaves the record vouching for a half-written image.
int CUpgradeGigeCamera::UpdateImage(uint32_t address, int recordWord, uint32_t size,
                                    const unsigned char* data, CUpgradeProgress& progress) {
  unsigned char record[kRecordSize];
  int status = m_device->FlashRead(Map().record, sizeof record, record);
  if (status < 0) return status;
  // Only a marked word costs an erase here; one that already lacks the mark vouches for nothing.
  if (RecordWord(record, recordWord) == kUpdateMark &&
      (status = SetRecordWord(recordWord, kClaimWithdrawn)) < 0)
    return status;
  // An early return here leaves the word unmarked, which is the state a partly written region must
  // have.
  if ((status = UpdateFwInFlash(address, size, data, progress)) < 0) return status;
  // SetRecordWord reads the record afresh, so the other image's word is carried over.
  return SetRecordWord(recordWord, kUpdateMark);
}

int CUpgradeGigeCamera::UpdateMcuFw(uint32_t size, const unsigned char* data,
                                    CUpgradeProgress& progress) {
  // Word 0 of the record stands for the microcontroller image and word 1 for the FPGA image, in
  // both maps.
  return UpdateImage(kGigeMap.mcu, 0, size, data, progress);
}

int CUpgradeGigeCamera::UpdateFpgaFw(uint32_t size, const unsigned char* data,
                                     CUpgradeProgress& progress) {
  return UpdateImage(kGigeMap.fpga, 1, size, data, progress);
}

int CUpgradeGigeCamera::UpdateXmlZipFw(uint32_t size, const unsigned char* data,
                                       CUpgradeProgress& progress) {
  return UpdateFwInFlash(kGigeMap.xml, size, data, progress);
}

int CUpgradeGigeCamera::CheckElement(uint32_t type, uint32_t size, const unsigned char*) {
  const GigeFlashMap& m = Map();
  uint32_t start = 0, limit = 0;
  switch (type) {
    case kGigeMcu: start = m.mcu, limit = m.fpga; break;
    case kGigeFpga: start = m.fpga, limit = m.xml; break;
    case kGigeXmlZip: start = m.xml, limit = m.end; break;
    // An unknown type passes here and is reported by WriteElement through `known`.
    default: return 0;
  }
  // The subtraction cannot wrap, as the regions ascend in both maps. In kGigeMap the
  // microcontroller has 0x70000 - 0x5C000 = 81920 bytes: an image of exactly that size fits, one
  // byte more is refused.
  if (size > limit - start) {
    TLOG_Q("flash type %u: %u bytes do not fit in 0x%x..0x%x\r\n", static_cast<unsigned>(type),
           static_cast<unsigned>(size), static_cast<unsigned>(start), static_cast<unsigned>(limit));
    return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
  }
  return 0;
}

int CUpgradeGigeCamera::WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                                     CUpgradeProgress& progress, bool* known) {
  switch (type) {
    case kGigeMcu: return UpdateMcuFw(size, data, progress);
    case kGigeFpga: return UpdateFpgaFw(size, data, progress);
    case kGigeXmlZip: return UpdateXmlZipFw(size, data, progress);
    // `known` is written only in this case; for the handled types it keeps the caller's value.
    default: *known = false; return 0;
  }
}

CUpgradeGigeCameraFlash4M::CUpgradeGigeCameraFlash4M(CGigeCamera* camera)
    : CUpgradeGigeCamera(camera) {}

// The base methods take their addresses from kGigeMap, not from Map(). Without these overrides the
// images would land at the smaller map's addresses while the size check and the record used this
// one.
int CUpgradeGigeCameraFlash4M::UpdateMcuFw(uint32_t size, const unsigned char* data,
                                           CUpgradeProgress& progress) {
  return UpdateImage(kGige4MMap.mcu, 0, size, data, progress);
}

int CUpgradeGigeCameraFlash4M::UpdateFpgaFw(uint32_t size, const unsigned char* data,
                                            CUpgradeProgress& progress) {
  return UpdateImage(kGige4MMap.fpga, 1, size, data, progress);
}

int CUpgradeGigeCameraFlash4M::UpdateXmlZipFw(uint32_t size, const unsigned char* data,
                                              CUpgradeProgress& progress) {
  return UpdateFwInFlash(kGige4MMap.xml, size, data, progress);
}

int UpgradeGigeCameraDevice(CGigeCamera* camera, const char* path, UpgradeProgressFn progress,
                            void* user) {
  const int type = camera->Fpga_GetType();
  if (type == 203 || type == 204) {
    CUpgradeGigeCameraFlash4M up(camera);
    return up.Upgrade(path, progress, user);
  }
  CUpgradeGigeCamera up(camera);
  return up.Upgrade(path, progress, user);
}
