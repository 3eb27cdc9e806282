// The two programming command sets of the USB boards, shared by the logic
// bring-up and the USB 2.0 firmware upgrader: the MachXO2 sysCONFIG commands
// over the I2C bridge (CPLD at 0x40), and the JTAG-instruction bridge of the
// self-loading FPGA (requests 0xE3 / 0xE4).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "tavo_camera_status.h"
#include "usb/FpgaImages.h"
#include "usb/LogicCommands.h"
#include "usb/UsbCamera.h"

namespace {

using namespace tavo::logic;

constexpr unsigned char kCpldAddress = 0x40;
constexpr unsigned char kAck = 8;
constexpr size_t kPageBytes = 16;
// With a 1 ms sleep after each busy poll, Cpld_waitStatus gives up after ten seconds or more.
constexpr int kStatusPolls = 10000;

// JTAG bridge (request 0xE3) operations.
constexpr unsigned short kGwOpen = 0xA0, kGwClose = 0xA1, kGwInstr = 0xA2, kGwData = 0xA3,
                         kGwWait = 0xA4;
constexpr unsigned int kChunkBytes = 1024;
// Flags that can be combined: an image that fits one chunk is sent with both, 0x501.
constexpr unsigned short kFirstChunk = 0x001, kLastChunk = 0x500;
constexpr size_t kPageWords = 64;

// First byte highest: 12 34 56 78 gives 0x12345678. The cast keeps a first byte of 0x80 or more
// from being shifted into the sign bit of an int.
uint32_t Be32(const unsigned char* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

void SleepMicros(int us) { tavo::Clock::Instance().sleep_for(std::chrono::microseconds(us)); }

}  // namespace

// ---- MachXO2 ------------------------------------------------------------------------------

int CUsbCamera::Cpld_cmd(const unsigned char* command, unsigned char length, unsigned char* reply,
                         unsigned char replyLength) {
  // A command and its reply are one I2C exchange.
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // A command without a reply ends the exchange itself. With a reply, the command goes out with 0
  // and the read that follows carries the 1.
  const unsigned short end = replyLength == 0 ? 1 : 0;
  if (ioctl(usbreq::kI2cBridge, kCpldAddress, end, 0, nullptr, length,
            const_cast<unsigned char*>(command)) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_IO_ERROR;
  if (replyLength == 0) return CAMERA_STATUS_SUCCESS;
  // The device puts one acknowledge byte before the reply, so the largest reply of 255 bytes needs
  // 256.
  unsigned char b[256 + 1];
  // Cleared first so that a transfer which delivers no data cannot pass the acknowledge test
  // below.
  b[0] = 0;
  if (ioctl(usbreq::kI2cBridge, kCpldAddress, 1, static_cast<unsigned short>(replyLength + 1), b, 0,
            nullptr) != CAMERA_STATUS_SUCCESS ||
      b[0] != kAck)
    return CAMERA_STATUS_IO_ERROR;
  // The reply is copied only after the acknowledge has been checked, without that first byte; a
  // null reply discards the data.
  if (reply) std::memcpy(reply, b + 1, replyLength);
  return CAMERA_STATUS_SUCCESS;
}

namespace {

// One command from a constant table, without a reply.
template <class Cam, size_t N>
int Send(Cam* cam, const unsigned char (&cmd)[N]) {
  // The length comes from the array type, so it cannot drift from the command table.
  return cam->Cpld_cmd(cmd, N, nullptr, 0);
}

// A command followed by 16 (or fewer) payload bytes.
template <class Cam, size_t N>
int SendWith(Cam* cam, const unsigned char (&cmd)[N], const unsigned char* payload, size_t len) {
  // The buffer has room for 16 payload bytes; a longer len would write past its end, so callers
  // must keep to the page size.
  unsigned char b[N + kPageBytes] = {};
  std::memcpy(b, cmd, N);
  std::memcpy(b + N, payload, len);
  return cam->Cpld_cmd(b, static_cast<unsigned char>(N + len), nullptr, 0);
}

// Leaves *status unchanged when the read fails, so callers test the result before the bits.
template <class Cam>
int ReadStatusWord(Cam* cam, uint32_t* status) {
  unsigned char b[4] = {};
  const int r = cam->Cpld_cmd(kReadStatus, sizeof(kReadStatus), b, 4);
  if (r == CAMERA_STATUS_SUCCESS) *status = Be32(b);
  return r;
}

}  // namespace

// Sets code only on success; after a failure the caller's old value is still there.
int CUsbCamera::Cpld_getUserID(uint32_t& code) {
  unsigned char b[4] = {};
  if (Cpld_cmd(kUserCode, sizeof(kUserCode), b, 4) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_IO_ERROR;
  code = Be32(b);
  return CAMERA_STATUS_SUCCESS;
}

// Polls until the part is no longer busy. A failed read ends the wait at once with
// CAMERA_STATUS_IO_ERROR, while the fail bit and running out of polls both give
// CAMERA_STATUS_FAILED.
int CUsbCamera::Cpld_waitStatus() {
  for (int i = 0; i < kStatusPolls; ++i) {
    uint32_t status = 0;
    if (ReadStatusWord(this, &status) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_IO_ERROR;
    // Tested before the busy bit, so a failed operation is reported even while the part still
    // shows busy.
    if (status & kXO2Fail) return CAMERA_STATUS_FAILED;
    if (!(status & kXO2Busy)) return CAMERA_STATUS_SUCCESS;
    Sleep(1);
  }
  return CAMERA_STATUS_FAILED;
}

// Reads the feature row and feature bits without changing them. Only a part that reads all zeros,
// against an image whose row byte 3 is not zero, is reported as failed; other differences pass
// here and are left to the full comparison in Cpld_cfg.
int CUsbCamera::Cpld_check(const XO2Image& image) {
  unsigned char row[8] = {}, bits[2] = {};
  if (Send(this, kIscEnableX) != CAMERA_STATUS_SUCCESS ||
      Cpld_cmd(kReadFeature, sizeof(kReadFeature), row, 8) != CAMERA_STATUS_SUCCESS ||
      Cpld_cmd(kReadFeabits, sizeof(kReadFeabits), bits, 2) != CAMERA_STATUS_SUCCESS) {
    Send(this, kIscDisable);  // never leave the part in configuration mode
    return CAMERA_STATUS_IO_ERROR;
  }
  Send(this, kIscDisable);
  const bool blank = std::all_of(row, row + 8, [](unsigned char b) { return b == 0; }) &&
                     bits[0] == 0 && bits[1] == 0;
  return blank && row[3] != image.featureRow[3] ? CAMERA_STATUS_FAILED : CAMERA_STATUS_SUCCESS;
}

// Erases the part, programs and verifies the configuration and the user flash, sets the done and
// security bits, rewrites the feature row if needed, and restarts the part from its flash. Sizes
// must be whole 16-byte pages, since programming and verifying read a full page at each offset.
int CUsbCamera::Cpld_cfg(const XO2Image& image) {
  // The image is checked whole before anything is erased.
  if (!image.cfgData || !image.featureRow || image.cfgSize == 0 || image.cfgSize % kPageBytes ||
      image.ufmSize % kPageBytes || (image.ufmSize && !image.ufmData)) {
    TLOG_Q("CPLD image refused (configuration %u bytes, user flash %u bytes)\n", image.cfgSize,
           image.ufmSize);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  // Takes the part out of configuration mode on the error paths. The results of both commands are
  // ignored, because the call has already failed.
  auto fail = [this] {
    Send(this, kIscDisable);
    Send(this, kNoOp);
    return CAMERA_STATUS_FAILED;
  };
  // Programs pages with `prog` and then verifies them with `read`.
  auto program = [this](const unsigned char* init, const unsigned char* progCmd,
                        const unsigned char* readCmd, const unsigned char* data, uint32_t size) {
    // The commands are copied into arrays of four because SendWith takes the command length from
    // the array type.
    const unsigned char initCmd[4] = {init[0], init[1], init[2], init[3]};
    const unsigned char prog[4] = {progCmd[0], progCmd[1], progCmd[2], progCmd[3]};
    // Page commands carry no page address, so the pages must go out in order from the start set
    // here. The 34800 configuration bytes make 2175 of them.
    if (Cpld_cmd(initCmd, 4, nullptr, 0) != CAMERA_STATUS_SUCCESS) return false;
    for (uint32_t off = 0; off < size; off += kPageBytes) {
      if (SendWith(this, prog, data + off, kPageBytes) != CAMERA_STATUS_SUCCESS) return false;
      SleepMicros(200);
      if (Cpld_waitStatus() != CAMERA_STATUS_SUCCESS) return false;
    }
    // Sets the address back to the first page; otherwise the verify pass would go on where
    // programming stopped.
    if (Cpld_cmd(initCmd, 4, nullptr, 0) != CAMERA_STATUS_SUCCESS) return false;
    for (uint32_t off = 0; off < size; off += kPageBytes) {
      unsigned char page[kPageBytes];
      if (Cpld_cmd(readCmd, 4, page, kPageBytes) != CAMERA_STATUS_SUCCESS) return false;
      if (std::memcmp(page, data + off, kPageBytes) != 0) {
        TLOG_Q("CPLD page at 0x%x does not verify\n", off);
        return false;
      }
    }
    return true;
  };

  if (Send(this, kIscEnableX) != CAMERA_STATUS_SUCCESS) return fail();
  unsigned char row[8] = {}, bits[2] = {};
  // Compared before the erase, and a failed read counts as a difference, so in doubt the feature
  // row is written again.
  bool featuresDiffer =
      Cpld_cmd(kReadFeature, sizeof(kReadFeature), row, 8) != CAMERA_STATUS_SUCCESS ||
      Cpld_cmd(kReadFeabits, sizeof(kReadFeabits), bits, 2) != CAMERA_STATUS_SUCCESS;
  featuresDiffer = featuresDiffer || std::memcmp(row, image.featureRow, 8) != 0 ||
                   std::memcmp(bits, image.featureRow + 8, 2) != 0;

  // From here on the old contents are lost, and a later failure leaves the part without a complete
  // configuration.
  if (Send(this, kIscErase) != CAMERA_STATUS_SUCCESS) return fail();
  Sleep(1000);
  if (Cpld_waitStatus() != CAMERA_STATUS_SUCCESS) return fail();
  if (!program(kInitAddress, kProgIncrNv, kReadIncrNv, image.cfgData, image.cfgSize)) return fail();
  if (image.ufmSize &&
      !program(kInitAddrUfm, kProgUfm, kReadUfm, image.ufmData, image.ufmSize))
    return fail();
  // Sent only after both areas have been verified, so an incomplete image is not marked as done.
  if (Send(this, kProgramDone) != CAMERA_STATUS_SUCCESS) return fail();
  Sleep(10);
  if (Send(this, kProgramSecurity) != CAMERA_STATUS_SUCCESS) return fail();
  Sleep(2);
  // Done must be set and busy and fail clear before the feature row is touched.
  uint32_t status = 0;
  if (ReadStatusWord(this, &status) != CAMERA_STATUS_SUCCESS || !(status & kXO2Done) ||
      (status & (kXO2Busy | kXO2Fail)))
    return fail();

  // The feature row is written in a session of its own: configuration mode is left and entered
  // again with kIscEnable, not the kIscEnableX used above. Bytes 0 to 7 of featureRow are the row,
  // bytes 8 and 9 the feature bits.
  if (featuresDiffer) {
    if (Send(this, kIscDisable) != CAMERA_STATUS_SUCCESS ||
        Send(this, kIscEnable) != CAMERA_STATUS_SUCCESS ||
        SendWith(this, kProgFeature, image.featureRow, 8) != CAMERA_STATUS_SUCCESS)
      return fail();
    SleepMicros(200);
    if (SendWith(this, kProgFeabits, image.featureRow + 8, 2) != CAMERA_STATUS_SUCCESS)
      return fail();
    SleepMicros(200);
    if (Cpld_waitStatus() != CAMERA_STATUS_SUCCESS) return fail();
  }

  // The refresh makes the part load what was just written. The status read after it therefore
  // judges the new configuration, not the programming.
  if (Send(this, kIscDisable) != CAMERA_STATUS_SUCCESS || Send(this, kRefresh) != CAMERA_STATUS_SUCCESS)
    return fail();
  Sleep(10);
  if (ReadStatusWord(this, &status) != CAMERA_STATUS_SUCCESS || !(status & kXO2Done) ||
      (status & kXO2Bits9To13))
    return fail();
  return CAMERA_STATUS_SUCCESS;
}

// ---- self-loading FPGA bridge ------------------------------------------------------------------

int CUsbCamera::gw_init() { return StatusRequest(usbreq::kCfgBridge, 0, kGwOpen, 0); }

// Closes what gw_init opened. The programming methods below call neither, so opening and closing
// the bridge is left to their caller.
int CUsbCamera::gw_uninit() { return StatusRequest(usbreq::kCfgBridge, 0, kGwClose, 0); }

// The parameter goes into the high byte and the instruction into the low byte of the request
// value: parameter 0xC8 with instruction 0x15 would give 0xC815.
int CUsbCamera::gw_cmd(unsigned char instruction, unsigned char param) {
  return StatusRequest(usbreq::kCfgBridge, static_cast<unsigned short>((param << 8) | instruction),
                       kGwInstr, 0);
}

// Like gw_cmd, but the low byte stays 0 and the data travels as payload. The cast only satisfies
// the signature of ioctl.
int CUsbCamera::gw_send(const unsigned char* data, unsigned short len, unsigned char param) {
  return ioctl(usbreq::kCfgBridge, static_cast<unsigned short>(param << 8), kGwData, 0, nullptr, len,
               const_cast<unsigned char*>(data)) == CAMERA_STATUS_SUCCESS
             ? CAMERA_STATUS_SUCCESS
             : CAMERA_STATUS_IO_ERROR;
}

// Lowest byte first, the reverse of Be32 on the CPLD side: 78 56 34 12 gives 0x12345678. *word is
// written only on success.
int CUsbCamera::gw_recv(uint32_t* word, unsigned char param) {
  unsigned char b[4] = {};
  if (ioctl(usbreq::kCfgBridge, static_cast<unsigned short>(param << 8), kGwData, 4, b, 0, nullptr) !=
      CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_IO_ERROR;
  *word = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return CAMERA_STATUS_SUCCESS;
}

// The instruction selects what the next read returns, so the two calls belong together and no
// other instruction may come between them.
int CUsbCamera::gw_getIDCode(uint32_t* code) {
  const int status = gw_cmd(kIdCode);
  return status != CAMERA_STATUS_SUCCESS ? status : gw_recv(code, 4);
}

int CUsbCamera::gw_getStatus(uint32_t* status) {
  const int r = gw_cmd(kStatus);
  return r != CAMERA_STATUS_SUCCESS ? r : gw_recv(status, 4);
}

namespace {

// Erases a loaded configuration memory (instruction results not checked:
// the status word read afterwards tells).
template <class Cam>
void EraseSram(Cam* cam) {
  cam->gw_cmd(kConfigEnable);
  cam->gw_cmd(kEraseSram);
  cam->gw_cmd(kNop);
  Sleep(10);
  cam->gw_cmd(kAfterErase);
  cam->gw_cmd(kNop);
  cam->gw_cmd(kConfigDisable);
  cam->gw_cmd(kNop);
}

}  // namespace

// Loads the image into the configuration memory, not into the flash. The results of the
// instructions are ignored; only the data chunks and the done bit at the end decide the outcome.
int CUsbCamera::gw_configSram(const unsigned char* image, uint32_t length) {
  if (!image || length == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  uint32_t status = 0;
  // A part that already runs a configuration is erased first. If the status cannot be read, the
  // erase is skipped and loading goes on.
  if (gw_getStatus(&status) == CAMERA_STATUS_SUCCESS && (status & kGwDone)) EraseSram(this);
  gw_cmd(kConfigEnable);
  gw_cmd(kResetAddr);
  gw_cmd(kWriteSram);
  // 2500 bytes go out as 1024, 1024 and 452 bytes with flags 0x001, 0 and 0x500.
  for (uint32_t off = 0; off < length; off += kChunkBytes) {
    const uint32_t n = std::min(kChunkBytes, length - off);
    unsigned short flags = 0;
    if (off == 0) flags |= kFirstChunk;
    if (off + n == length) flags |= kLastChunk;
    if (ioctl(usbreq::kCfgData, flags, 0, 0, nullptr, static_cast<unsigned short>(n),
              const_cast<unsigned char*>(image + off)) != CAMERA_STATUS_SUCCESS)
      return CAMERA_STATUS_IO_ERROR;
  }
  gw_cmd(kConfigDisable);
  gw_cmd(kNop);
  // Cleared so that the done bit seen before the load cannot be taken for the new result.
  status = 0;
  if (gw_getStatus(&status) != CAMERA_STATUS_SUCCESS || !(status & kGwDone))
    return CAMERA_STATUS_IO_ERROR;
  return CAMERA_STATUS_SUCCESS;
}

// Erases the flash and then reloads from it. With the flash empty the reload finds no
// configuration, so a done bit that stays clear is the proof of the erase.
int CUsbCamera::gw_eraseEFlash() {
  uint32_t status = 0;
  if (gw_getStatus(&status) == CAMERA_STATUS_SUCCESS && (status & kGwDone)) EraseSram(this);
  gw_cmd(kConfigEnable);
  gw_cmd(kEraseFlash);
  // The one request before the reload whose result is checked: if the wait fails, the state of the
  // flash is unknown and the reload is not started.
  if (StatusRequest(usbreq::kCfgBridge, 0, kGwWait, 0) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_IO_ERROR;
  gw_cmd(kConfigDisable);
  gw_cmd(kNop);
  gw_cmd(kReload);
  gw_cmd(kNop);
  Sleep(500);
  // The old configuration must be gone; an unreadable status proves nothing.
  if (gw_getStatus(&status) != CAMERA_STATUS_SUCCESS || (status & kGwDone))
    return CAMERA_STATUS_IO_ERROR;
  return CAMERA_STATUS_SUCCESS;
}

int CUsbCamera::gw_configEFlash(const unsigned char* image, uint32_t length) {
  const size_t words = length / 4;  // a tail of fewer than 4 bytes is dropped
  if (!image || words == 0) {
    TLOG_Q("embedded-flash image of %u bytes refused\n", length);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  // Runs after the size check, so a refused image leaves the flash as it was.
  if (gw_eraseEFlash() != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_IO_ERROR;
  gw_cmd(kConfigEnable);
  size_t next = 0;  // next image word
  // `page` is a word address, not a page number: it runs 0, 64, 128. An image of 100 words puts 63
  // words at address 0, after the marker, and 37 at address 64, followed by 27 filler words.
  for (uint32_t page = 0; next < words; page += kPageWords) {
    Sleep(1);
    gw_cmd(kConfigEnable, 8);
    gw_cmd(kWritePage, 0xC8);
    const unsigned char addr[4] = {static_cast<unsigned char>(page), static_cast<unsigned char>(page >> 8),
                                   static_cast<unsigned char>(page >> 16),
                                   static_cast<unsigned char>(page >> 24)};
    std::array<unsigned char, kPageWords * 4> buf;
    size_t w = 0;
    // The marker takes the first word of the flash and is copied in its own byte order, without
    // the reversal below. It shifts the whole image by one word.
    if (page == 0) {
      std::memcpy(buf.data(), kPageMarker, 4);
      w = 1;
    }
    for (; w < kPageWords; ++w) {
      unsigned char* out = buf.data() + 4 * w;
      if (next < words) {
        const unsigned char* in = image + 4 * next++;
        // Reverses the bytes in each word: 11 22 33 44 is sent as 44 33 22 11.
        out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = in[0];
      } else {
        // The last page is always sent in full, with 0xFF after the end of the image.
        std::memset(out, 0xFF, 4);
      }
    }
    // The address has to go out before the page data, each with its own parameter. A failure ends
    // the call with the flash partly written, so the whole image must be programmed again.
    if (gw_send(addr, 4, 0xC8) != CAMERA_STATUS_SUCCESS ||
        gw_send(buf.data(), static_cast<unsigned short>(buf.size()), 0x1A) != CAMERA_STATUS_SUCCESS) {
      TLOG_Q("embedded-flash page %u not written\n", page);
      return CAMERA_STATUS_IO_ERROR;
    }
  }
  gw_cmd(kConfigDisable);
  gw_cmd(kNop);
  Sleep(100);
  gw_cmd(kReload);
  gw_cmd(kNop);
  // Gives the part about two seconds to load the new flash contents. A failed status read is not
  // an error yet, it only uses up one of the 20 polls.
  for (int i = 0; i < 20; ++i) {
    Sleep(100);
    uint32_t status = 0;
    if (gw_getStatus(&status) == CAMERA_STATUS_SUCCESS && (status & kGwDone))
      return CAMERA_STATUS_SUCCESS;
  }
  return CAMERA_STATUS_IO_ERROR;
}
