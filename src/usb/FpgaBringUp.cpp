// Bringing the programmable logic of a USB camera into the state the system
// expects before the sensor driver is created: load the FPGA unless it runs
// an accepted version already, or verify the CPLD / self-loading FPGA.
#include <algorithm>
#include <vector>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "tavo_camera_status.h"
#include "usb/FpgaImages.h"
#include "usb/UsbCamera.h"

namespace {

constexpr unsigned char kDirOut = 0;
constexpr unsigned char kDirIn = 1;
// There is no sleep between polls; the GPIO reads themselves set the pace.
constexpr int kReadyPolls = 1000;
constexpr int kDonePolls = 1001;
constexpr unsigned int kChunkBytes = 1024;
constexpr unsigned short kVersionReg = 129;
constexpr unsigned short kBridgeOpen = 0xA0;
constexpr unsigned short kBridgeClose = 0xA1;
constexpr uint32_t kGwDone = 0x2000;  // status word bit 13: configured

// GPIO lines of the passive load.
struct LoadLines {
  unsigned char program, ready, done;
};

// Initialised in the order program, ready, done. Fpga_init and Fpga_uninit both take their lines
// from here, so they watch the same pins.
LoadLines LinesOf(int type) {
  if (type == 100 || type == 101 || type == 107) return {25, 23, 27};
  return {64, 67, 65};
}

unsigned char CheckDoneLine(int type) {
  return (type == 100 || type == 101 || type == 106 || type == 107) ? 27 : 65;
}

}  // namespace

int CUsbCamera::Fpga_GetType() { return m_fpgaType; }

// Keeps the low 16 bits of the register. On failure `version` is not written.
int CUsbCamera::Fpga_GetVersion(unsigned short* version) {
  if (!version) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned int v = 0;
  const int status = ReadFpgaReg(kVersionReg, &v);
  if (status == CAMERA_STATUS_SUCCESS) *version = static_cast<unsigned short>(v & 0xFFFF);
  return status;
}

// The level is cleared first, so a reading from an earlier poll cannot survive in it.
int CUsbCamera::ReadLine(unsigned char line, unsigned char* level) {
  *level = 0;
  return GetGpioVal(line, level);
}

// First step of a passive load: restart the FPGA, wait until it is ready, then open the
// configuration bridge. Fpga_cfg and Fpga_uninit must follow in that order.
int CUsbCamera::Fpga_init() {
  const int type = Fpga_GetType();
  const LoadLines l = LinesOf(type);
  // The results of the line set-up are not checked: the ready line tells.
  SetGpioDir(l.program, kDirOut);
  SetGpioDir(l.done, kDirIn);
  SetGpioDir(l.ready, kDirIn);
  // FlashStageType7 later drives the same line low before it restarts the FPGA.
  if (type == 7) {
    SetGpioDir(16, kDirOut);
    SetGpioVal(16, 1);
  }
  // The low-to-high pulse makes the FPGA drop its configuration and wait for a new one; the line
  // is then released as an input.
  SetGpioVal(l.program, 0);
  SetGpioVal(l.program, 1);
  SetGpioDir(l.program, kDirIn);
  unsigned char ready = 0;
  // Ends at the first 1. A failed read counts as not ready, so one lost transfer does not end the
  // wait.
  for (int i = 0; i < kReadyPolls && ready != 1; ++i)
    if (ReadLine(l.ready, &ready) != CAMERA_STATUS_SUCCESS) ready = 0;
  if (ready != 1) {
    TLOG_Q("FPGA ready line %u never rose\n", l.ready);
    return CAMERA_STATUS_FAILED;
  }
  return StatusRequest(usbreq::kCfgBridge, 0, kBridgeOpen, 0);
}

int CUsbCamera::Fpga_cfg(unsigned char* data, unsigned int len) {
  if (len == 0) return CAMERA_STATUS_FAILED;
  if (!data) return CAMERA_STATUS_PARAMETER_INVALID;
  for (unsigned int off = 0; off < len; off += kChunkBytes) {
    // 3000 bytes go out as 1024, 1024 and 952, so the length fits the 16-bit parameter below.
    const unsigned int n = std::min(kChunkBytes, len - off);
    if (ioctl(usbreq::kCfgData, 0, 0, 0, nullptr, static_cast<unsigned short>(n), data + off) !=
        CAMERA_STATUS_SUCCESS)
      return CAMERA_STATUS_IO_ERROR;
  }
  return CAMERA_STATUS_SUCCESS;
}

// Ends the load: waits for the outcome and closes the bridge that Fpga_init opened, but only if
// the FPGA reports done.
int CUsbCamera::Fpga_uninit() {
  const int type = Fpga_GetType();
  const LoadLines l = LinesOf(type);
  unsigned char ready = 0, done = 0;
  for (int i = 0; i < kDonePolls; ++i) {
    if (ReadLine(l.ready, &ready) != CAMERA_STATUS_SUCCESS) ready = 0;
    if (ReadLine(l.done, &done) != CAMERA_STATUS_SUCCESS) done = 0;
    // Waits only while ready is high and done is low. If ready falls without done, the load has
    // failed and more polling would not help; `done` was read in the same pass, so the test below
    // sees the latest state.
    if (done != 0 || ready != 1) break;
  }
  if (done == 0) {
    TLOG_Q("FPGA configuration not done (ready %u)\n", ready);
    return CAMERA_STATUS_FAILED;
  }
  if (type == 101) SetGpioDir(23, kDirOut);
  return StatusRequest(usbreq::kCfgBridge, 0, kBridgeClose, 0);
}

int CUsbCamera::Fpga_check() {
  return IsCpldFamily(Fpga_GetType()) ? Fpga_checkCpld() : Fpga_checkFpga();
}

int CUsbCamera::Fpga_checkCpld() {
  const int type = Fpga_GetType();
  int status = SetGpioDir(23, kDirOut);
  if (status == CAMERA_STATUS_SUCCESS) status = SetGpioVal(23, 0);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  Sleep(10);
  status = SetGpioVal(23, 1);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  Sleep(10);
  // Has to precede the version read, which goes through this bridge with the settings for the
  // type.
  SetFpgaI2CCfg(type == 306 || type == 108 ? 0xD8 : 0x82, 0x21);

  if (type == 108) {
    // The self-loading FPGA: load its configuration memory when it is not
    // configured. The version check below tells whether that worked.
    gw_init();
    uint32_t id = 0, word = 0;
    // The code is read but not examined; the status word alone decides whether to load.
    gw_getIDCode(&id);
    gw_getStatus(&word);
    // `word` starts at 0, so if the status read leaves it untouched the FPGA counts as not
    // configured and is loaded.
    if (!(word & kGwDone)) {
      std::vector<unsigned char> image;
      if (LoadFpgaImage("usb3fpga_program_gw_brenn", &image) == CAMERA_STATUS_SUCCESS)
        gw_configSram(image.data(), static_cast<uint32_t>(image.size()));
    }
    // Closes the session whether or not an image was loaded, before the version register is read.
    gw_uninit();
  }

  unsigned short version = 0;
  if (Fpga_GetVersion(&version) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  if (!IsAcceptedFpgaVersion(type, m_sensorType, version)) {
    TLOG_Q("logic version 0x%04x is not accepted on FPGA type %d\n", version, type);
    return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  }
  return CAMERA_STATUS_SUCCESS;
}

// Keeps a running FPGA if its version is accepted and otherwise does the full load: Fpga_init,
// Fpga_cfg, Fpga_uninit, and for type 7 the flash stage.
int CUsbCamera::Fpga_checkFpga() {
  const int type = Fpga_GetType();
  const unsigned char doneLine = CheckDoneLine(type);
  SetGpioDir(doneLine, kDirIn);
  unsigned char done = 0;
  if (GetGpioVal(doneLine, &done) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  // A failed version read or a version that is not accepted falls through to the load instead of
  // failing the check.
  if (done == 1) {
    // Fpga_uninit does this after a load; an FPGA that is already configured skips that step and
    // needs it here.
    if (type == 101) SetGpioDir(23, kDirOut);
    SetFpgaI2CCfg(0xD8, 0x21);
    unsigned short version = 0;
    if (Fpga_GetVersion(&version) == CAMERA_STATUS_SUCCESS &&
        IsAcceptedFpgaVersion(type, m_sensorType, version))
      return CAMERA_STATUS_SUCCESS;
  }
  if (Fpga_init() != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  const char* name = ChooseFpgaImage(type, m_sensorType);
  if (!name) {
    TLOG_Q("no configuration image for FPGA type %d and sensor %d\n", type, m_sensorType);
    return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  }
  {
    // The scope releases this image before FlashStageType7 loads its own.
    std::vector<unsigned char> image;
    if (LoadFpgaImage(name, &image) != CAMERA_STATUS_SUCCESS)
      return CAMERA_STATUS_FPGA_CONFIG_FAILED;
    if (Fpga_cfg(image.data(), static_cast<unsigned int>(image.size())) != CAMERA_STATUS_SUCCESS)
      return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  }
  if (Fpga_uninit() != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  // For type 7 the image just loaded is only the means to reach the flash.
  if (type == 7) {
    const int status = FlashStageType7();
    if (status != CAMERA_STATUS_SUCCESS) return status;
  }
  SetFpgaI2CCfg(0xD8, 0x21);
  return CAMERA_STATUS_SUCCESS;
}

// Type 7 loads a bridge image first and writes its real configuration into
// the camera's flash, from which the FPGA then boots.
int CUsbCamera::FlashStageType7() {
  constexpr unsigned short kLoadBegin = 4, kLoadPrepare = 3, kLoadEnd = 5;
  // Turns any failure of the request into CAMERA_STATUS_IO_ERROR, so callers see one code for all
  // three operations.
  auto control = [this](unsigned short op) {
    return ioctl(usbreq::kFlashControl, 0, op, 0, nullptr, 0, nullptr) == CAMERA_STATUS_SUCCESS
               ? CAMERA_STATUS_SUCCESS
               : CAMERA_STATUS_IO_ERROR;
  };
  int status = control(kLoadBegin);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  {
    std::vector<unsigned char> image;
    if (LoadFpgaImage("usb2fpga_program_spi_flash", &image) != CAMERA_STATUS_SUCCESS)
      return CAMERA_STATUS_FPGA_CONFIG_FAILED;
    // Sent only once the image is in memory, so a missing image ends the stage before this step.
    status = control(kLoadPrepare);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    // The offset in the image is also the flash address, so the configuration starts at flash
    // address 0.
    for (size_t off = 0; off < image.size(); off += kChunkBytes) {
      const size_t n = std::min<size_t>(kChunkBytes, image.size() - off);
      if (FlashWrite(static_cast<unsigned int>(off), static_cast<unsigned short>(n),
                     image.data() + off) != CAMERA_STATUS_SUCCESS) {
        TLOG_Q("configuration flash write at 0x%zx failed\n", off);
        return CAMERA_STATUS_IO_ERROR;
      }
    }
  }
  status = control(kLoadEnd);
  if (status != CAMERA_STATUS_SUCCESS) return status;

  SetGpioDir(64, kDirOut);
  SetGpioDir(65, kDirIn);
  SetGpioDir(67, kDirIn);
  SetGpioDir(16, kDirOut);
  SetGpioVal(16, 0);
  SetGpioVal(64, 0);
  SetGpioVal(64, 1);
  SetGpioDir(64, kDirIn);
  // The boot from flash gets one second, and the done line is then sampled once with no polling.
  Sleep(1000);
  SetGpioDir(65, kDirIn);
  unsigned char done = 0;
  if (GetGpioVal(65, &done) != CAMERA_STATUS_SUCCESS || done == 0)
    return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  return CAMERA_STATUS_SUCCESS;
}
