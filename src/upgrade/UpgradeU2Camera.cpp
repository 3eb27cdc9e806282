/*
 * Writes the programmable parts of a USB 2.0 camera: the boot EEPROM, the CPLD and the embedded
 * flash of the self-loading FPGA. CheckElement refuses an EEPROM image that is too long or a JEDEC
 * text that does not parse, and WriteElement sends an element down one of three paths. The EEPROM
 * path writes plain pieces, the CPLD path erases, programs, reads back and then restarts the part
 * or writes its feature row, and the FPGA path writes pages and waits for a reload. The order of
 * commands matters in the last two, and both close their session with the part when a step fails.
 */
#include "upgrade/UpgradeU2Camera.h"

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "tavo_camera_status.h"
#include "upgrade/LatticeBin.h"
#include "usb/LogicCommands.h"
#include "usb/UsbCamera.h"

using namespace upgrade;

namespace {

using namespace tavo::logic;

constexpr uint32_t kPageBytes = CLatticeBin::kRowBytes;

// Page parameters of the self-loading FPGA's flash.
constexpr unsigned char kParamPageMode = 8, kParamPageAddress = 0xC8, kParamPageData = 0x1A;
// Counted in 4-byte words, so a page is 256 bytes and page addresses run 0, 64, 128.
constexpr uint32_t kPageWords = 64;
// With 100 ms before each poll, the reload gets about two seconds.
constexpr int kReloadPolls = 20;

void SleepMicros(int us) { tavo::Clock::Instance().sleep_for(std::chrono::microseconds(us)); }

// High byte first: 00 00 01 00 becomes 0x00000100.
uint32_t Be32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

template <size_t N>
bool Send(CUsbCamera* cam, const unsigned char (&cmd)[N]) {
  // N comes from the array type, so a command has to be declared at its exact length.
  return cam->Cpld_cmd(cmd, N, nullptr, 0) == CAMERA_STATUS_SUCCESS;
}

// A command followed by its operand bytes (a page, the feature row, FEABITS).
template <size_t N>
bool SendWith(CUsbCamera* cam, const unsigned char (&cmd)[N], const unsigned char* data, size_t len) {
  // The buffer has room for one page of operand bytes, so `len` must not exceed kPageBytes; the
  // 8-byte feature row and the 2 bytes of FEABITS fit.
  unsigned char b[N + kPageBytes] = {};
  std::memcpy(b, cmd, N);
  std::memcpy(b + N, data, len);
  return cam->Cpld_cmd(b, static_cast<unsigned char>(N + len), nullptr, 0) == CAMERA_STATUS_SUCCESS;
}

template <size_t N>
bool Read(CUsbCamera* cam, const unsigned char (&cmd)[N], unsigned char* reply, unsigned char len) {
  return cam->Cpld_cmd(cmd, N, reply, len) == CAMERA_STATUS_SUCCESS;
}

// Cpld_cmd answers -13 for a reply whose bridge status is not the good one.
bool ReadStatusWord(CUsbCamera* cam, uint32_t* status) {
  unsigned char b[4] = {};
  // On failure `status` keeps its former value, so callers test the result first.
  if (!Read(cam, kReadStatus, b, sizeof b)) return false;
  *status = Be32(b);
  return true;
}

// Progress of a CPLD element: every page counts twice (programming and
// verification), configuration pages before UFM pages.
class CpldProgress {
 public:
  // The denominator covers both passes over both sectors. It is zero only when there are no pages,
  // and then Page is not called.
  CpldProgress(CUpgradeProgress& progress, uint32_t elementSize, uint32_t cfgBytes, uint32_t ufmBytes)
      : m_progress(progress), m_size(elementSize), m_denominator(2ull * (cfgBytes + ufmBytes)) {}
  // Page `k` of a pass whose numerator starts at `base` is done.
  void Page(uint64_t base, uint32_t k) {
    // The factor 100 sits in the numerator and the arithmetic is 64-bit, so the division comes
    // last and loses only the fraction.
    m_progress.ElementPercent(m_size, static_cast<int>((base + 100ull * kPageBytes * (k + 1)) / m_denominator));
  }

 private:
  CUpgradeProgress& m_progress;
  uint32_t m_size;
  uint64_t m_denominator;
};

}  // namespace

CUpgradeU2Camera::CUpgradeU2Camera(CUsbCamera* camera) : CUpgrade(camera), m_camera(camera) {}

int CUpgradeU2Camera::Upgrade(const char* path, UpgradeProgressFn progress, void* user) {
  return RunUpgrade(path, progress, user);
}

// ---- boot EEPROM ----------------------------------------------------------------------------

int CUpgradeU2Camera::UpdateFw_by_TavoDriver(uint32_t address, uint32_t size,
                                             const unsigned char* data,
                                             CUpgradeProgress& progress) {
  if (size < 1) return 0;
  std::vector<unsigned char> piece(kU2EepromChunk);
  for (uint32_t done = 0; done < size;) {
    // 2500 bytes go out as 1024, 1024 and 452. Comparing the remainder instead of `done + n` keeps
    // the sum from overflowing.
    const uint32_t n = size - done < kU2EepromChunk ? size - done : kU2EepromChunk;
    piece.assign(data + done, data + done + n);
    // The first failing piece ends the update; the pieces before it stay written.
    if (m_camera->WriteEEProm(address + done, piece.data(), n) != CAMERA_STATUS_SUCCESS) return -1;
    // This path reports bytes as they are written, whereas the other two set a percentage of the
    // element.
    progress(n);
    done += n;
  }
  return 0;
}

int CUpgradeU2Camera::UpdateUsbFw_by_TavoDriver(uint32_t size, const unsigned char* data,
                                                CUpgradeProgress& progress) {
  // The boot image starts at EEPROM address 0, which is why CheckElement can compare its size
  // directly with the limit.
  return UpdateFw_by_TavoDriver(0, size, data, progress);
}

// ---- MachXO2 --------------------------------------------------------------------------------

int CUpgradeU2Camera::Cpld_cfg(uint32_t size, const unsigned char* data, CUpgradeProgress& progress) {
  // Parsed again although CheckElement has done so, because this method is public and needs the
  // decoded sectors. No command goes to the part before the text is accepted.
  CLatticeBin jedec(data, size);
  if (!jedec.isOK()) {
    TLOG_Q("JEDEC text of %u bytes refused\n", static_cast<unsigned>(size));
    return -1;
  }
  CUsbCamera* cam = m_camera;
  const uint32_t cfgBytes = jedec.ConfigByteCount();
  const uint32_t ufmBytes = jedec.UfmByteCount();
  CpldProgress pages(progress, size, cfgBytes, ufmBytes);
  // Takes the part out of configuration mode before reporting. The results of both commands are
  // ignored, as the upgrade has failed already.
  auto fail = [cam] {
    Send(cam, kIscDisable);
    Send(cam, kNoOp);
    return -1;
  };
  // Programs the pages of one flash sector from its first address, one
  // status wait each.
  auto programPages = [&](const unsigned char (&init)[4], const unsigned char (&prog)[4],
                          const unsigned char* bytes, uint32_t count, uint64_t base) {
    // Only the start address is set. The program commands carry no page number and the part
    // advances by itself, so pages must go out in order with none left out. An empty sector ends
    // after this command and counts as done.
    if (!Send(cam, init)) return false;
    for (uint32_t k = 0; k * kPageBytes < count; ++k) {
      // A whole page is taken from `bytes` each time, so `count` has to be a multiple of
      // kPageBytes.
      if (!SendWith(cam, prog, bytes + k * kPageBytes, kPageBytes)) return false;
      SleepMicros(200);
      if (cam->Cpld_waitStatus() != CAMERA_STATUS_SUCCESS) return false;
      pages.Page(base, k);
    }
    return true;
  };
  auto verifyPages = [&](const unsigned char (&init)[4], const unsigned char (&read)[4],
                         const unsigned char* bytes, uint32_t count, uint64_t base) {
    // Programming has moved the part's address to the end of the sector; the same command sets it
    // back for reading.
    if (!Send(cam, init)) return false;
    for (uint32_t k = 0; k * kPageBytes < count; ++k) {
      unsigned char page[kPageBytes];
      if (!Read(cam, read, page, kPageBytes)) return false;
      if (std::memcmp(page, bytes + k * kPageBytes, kPageBytes) != 0) {
        TLOG_Q("CPLD page %u does not verify\n", static_cast<unsigned>(k));
        return false;
      }
      pages.Page(base, k);
    }
    return true;
  };

  Send(cam, kIscEnableX);
  // The feature row in the part now; one that cannot be read counts as different.
  unsigned char row[8] = {}, bits[2] = {};
  // Compared before the erase, while the part is still as it was found. The result selects one of
  // the two endings below; the first read that fails settles it as different.
  const bool featuresDiffer = !Read(cam, kReadFeature, row, sizeof row) ||
                              !Read(cam, kReadFeabits, bits, sizeof bits) ||
                              std::memcmp(row, jedec.FeatureRow(), sizeof row) != 0 ||
                              std::memcmp(bits, jedec.Feabits(), sizeof bits) != 0;

  // From here the old configuration is lost, and a failure leaves the part without a complete one
  // until an upgrade succeeds.
  if (!Send(cam, kIscErase)) return fail();
  Sleep(1000);
  if (cam->Cpld_waitStatus() != CAMERA_STATUS_SUCCESS) return fail();
  // Widened to 64 bits for the products below. With 1600 configuration and 400 UFM bytes the
  // denominator is 4000, and the four passes start at 0, 160000, 320000 and 360000, that is at 0,
  // 40, 80 and 90 percent.
  const uint64_t c = cfgBytes, u = ufmBytes;
  // The chain stops at the first pass that fails, so UFM pages are touched only after the
  // configuration pages have verified.
  if (!programPages(kInitAddress, kProgIncrNv, jedec.ConfigData(), cfgBytes, 0) ||
      !verifyPages(kInitAddress, kReadIncrNv, jedec.ConfigData(), cfgBytes, 100 * c) ||
      !programPages(kInitAddrUfm, kProgUfm, jedec.UfmData(), ufmBytes, 200 * c) ||
      !verifyPages(kInitAddrUfm, kReadUfm, jedec.UfmData(), ufmBytes, 200 * c + 100 * u))
    return fail();
  // The done bit is set only after both sectors have read back correctly, so a broken-off upgrade
  // does not leave a part marked as configured.
  if (!Send(cam, kProgramDone)) return fail();
  Sleep(10);
  // Has to follow the verification, since a secured part no longer lets its flash be read back.
  if (!Send(cam, kProgramSecurity)) return fail();
  Sleep(2);
  uint32_t status = 0;
  // The done bit alone is not enough: busy and fail must be clear as well.
  if (!ReadStatusWord(cam, &status) || !(status & kXO2Done) || (status & (kXO2Busy | kXO2Fail)))
    return fail();

  // Reached only with a verified and completed image. The part leaves the first mode and is opened
  // again with kIscEnable before the row is written.
  if (featuresDiffer) {
    // The new feature row takes effect at the next power-up.
    if (!Send(cam, kIscDisable) || !Send(cam, kIscEnable) ||
        !SendWith(cam, kProgFeature, jedec.FeatureRow(), 8))
      return fail();
    SleepMicros(200);
    if (!SendWith(cam, kProgFeabits, jedec.Feabits(), 2)) return fail();
    SleepMicros(200);
    // A feature row that did not program is a failed upgrade, not a done one.
    if (cam->Cpld_waitStatus() != CAMERA_STATUS_SUCCESS) return fail();
    return 0;
  }
  // With the feature row unchanged, the part can load the new image at once; kRefresh starts that
  // after configuration mode is left.
  if (!Send(cam, kIscDisable) || !Send(cam, kRefresh)) return fail();
  Sleep(10);
  // The status is read anew, because the done bit seen earlier described the flash and not this
  // load.
  if (!ReadStatusWord(cam, &status) || !(status & kXO2Done) || (status & kXO2Bits9To13))
    return fail();
  return 0;
}

// ---- embedded flash of the self-loading FPGA ----------------------------------------------------

int CUpgradeU2Camera::gw_configEFlash(uint32_t size, const unsigned char* data,
                                      CUpgradeProgress& progress) {
  CUsbCamera* cam = m_camera;
  // A partial last word is completed with erased-flash bytes rather than dropped.
  const uint64_t words = (static_cast<uint64_t>(size) + 3) / 4;
  // Reverses the bytes of image word `i`: 11 22 33 44 goes out as 44 33 22 11. A last word of only
  // 11 22 is filled first and goes out as FF FF 22 11. `i` must be below `words`, or the length
  // would wrap.
  auto word = [&](uint64_t i, unsigned char* out) {
    unsigned char in[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint64_t at = 4 * i;
    std::memcpy(in, data + at, size - at < 4 ? size - at : 4);
    out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = in[0];
  };
  // Pairs gw_uninit with the gw_init below; the exits after gw_init return through it.
  auto done = [cam](int result) {
    cam->gw_uninit();
    return result;
  };

  cam->gw_init();
  if (cam->gw_eraseEFlash() != CAMERA_STATUS_SUCCESS) return done(CAMERA_STATUS_IO_ERROR);
  cam->gw_cmd(kConfigEnable);
  // `next` counts image words and `page` flash words. They drift apart by one, since the marker
  // takes the first slot: of 100 image words, page 0 holds 0 to 62 and page 64 holds 63 to 99 plus
  // 27 words of filler.
  uint64_t next = 0;
  // An empty image skips the loop, so `words` is not zero where the percentage divides by it.
  for (uint32_t page = 0; next < words; page += kPageWords) {
    Sleep(1);
    cam->gw_cmd(kConfigEnable, kParamPageMode);
    cam->gw_cmd(kWritePage, kParamPageAddress);
    // Low byte first, unlike the image words: page address 256 is sent as 00 01 00 00.
    const unsigned char address[4] = {static_cast<unsigned char>(page), static_cast<unsigned char>(page >> 8),
                                      static_cast<unsigned char>(page >> 16),
                                      static_cast<unsigned char>(page >> 24)};
    std::array<unsigned char, kPageWords * 4> buf;
    uint32_t w = 0;
    if (page == 0) std::memcpy(buf.data(), kPageMarker, 4), w = 1;
    for (; w < kPageWords; ++w) {
      if (next < words)
        word(next++, buf.data() + 4 * w);
      else
        std::memset(buf.data() + 4 * w, 0xFF, 4);
    }
    // The address has to go first, as it tells the part where the page data belongs; if it fails,
    // the data is not sent.
    if (cam->gw_send(address, sizeof address, kParamPageAddress) != CAMERA_STATUS_SUCCESS ||
        cam->gw_send(buf.data(), static_cast<unsigned short>(buf.size()), kParamPageData) !=
            CAMERA_STATUS_SUCCESS) {
      TLOG_Q("embedded-flash page %u not written\n", static_cast<unsigned>(page));
      return done(CAMERA_STATUS_IO_ERROR);
    }
    progress.ElementPercent(size, static_cast<int>(next * 100 / words));
  }
  cam->gw_cmd(kConfigDisable);
  cam->gw_cmd(kNop);
  Sleep(100);
  // The FPGA now configures itself from the flash just written, so the polls below test the stored
  // image as well as the reload.
  cam->gw_cmd(kReload);
  cam->gw_cmd(kNop);
  for (int i = 0; i < kReloadPolls; ++i) {
    Sleep(100);
    uint32_t status = 0;
    // A status read that fails counts as not ready yet and is tried again.
    if (cam->gw_getStatus(&status) == CAMERA_STATUS_SUCCESS && (status & kGwDone))
      return done(CAMERA_STATUS_SUCCESS);
  }
  TLOG_Q("FPGA not reloaded from its embedded flash\n");
  return done(CAMERA_STATUS_IO_ERROR);
}

// ---- the elements -------------------------------------------------------------------------------

int CUpgradeU2Camera::CheckElement(uint32_t type, uint32_t size, const unsigned char* data) {
  switch (type) {
    case kU2Eeprom:
      // 0x3800 is 14336: an image of that size ends at 0x37FF and passes, one byte more would
      // overwrite the identity.
      if (size > kU2EepromImageLimit) {
        TLOG_Q("EEPROM image of %u bytes reaches the camera's identity at 0x%x\n",
               static_cast<unsigned>(size), static_cast<unsigned>(kU2EepromImageLimit));
        return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
      }
      return 0;
    case kU2Cpld: {
      // Programming erases the part first: the text must be complete.
      CLatticeBin jedec(data, size);
      // Only the verdict is kept; the parsed text is dropped and Cpld_cfg builds its own.
      if (!jedec.isOK()) {
        TLOG_Q("JEDEC text of %u bytes refused\n", static_cast<unsigned>(size));
        return CAMERA_STATUS_PARAMETER_INVALID;
      }
      return 0;
    }
    default:
      return 0;
  }
}

int CUpgradeU2Camera::WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                                   CUpgradeProgress& progress, bool* known) {
  switch (type) {
    case kU2Eeprom: return UpdateUsbFw_by_TavoDriver(size, data, progress);
    case kU2Cpld: return Cpld_cfg(size, data, progress);
    case kU2FpgaFlash: return gw_configEFlash(size, data, progress);
    // `known` is cleared only here, so the caller has to set it beforehand.
    default: *known = false; return 0;
  }
}
