/*
 * Gives the drivers their shared defaults and turns a chosen output format and window into FPGA
 * settings. SetOutPixelFormat asks the concrete driver's GetCapability for its format list, then
 * stores the chosen format and its FPGA bits. SetFpgaImageParam reads both stored values later, so
 * the format has to be chosen before the window is programmed. Operations that a driver does not
 * override answer here with a fixed status.
 */
#include "sensors/SensorInf.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

namespace {

constexpr const char* kSource = "src/SensorInf";

// FPGA types that take SetFpgaImageParam (303 does not).
bool FpgaTakesImageParam(int type) {
  return (type >= 1 && type <= 9) || (type >= 100 && type <= 108) ||
         (type >= 200 && type <= 204) || (type >= 300 && type <= 302) ||
         (type >= 304 && type <= 306);
}

constexpr uint64_t kFrameSlotAlign = 0x100000;  // 1 MiB
constexpr uint64_t kFrameHeaderBytes = 256;     // room before each frame

}  // namespace

// ---- driver base ------------------------------------------------------------------

SensorInf::SensorInf(SensorTypeE type, imginf* inf) : m_pInf(inf), m_sensorType(type) {
  TAVO_ASSERT(kSource, inf != NULL);
}

SensorInf::~SensorInf() = default;

int SensorInf::SetWdrState(int) { return CAMERA_STATUS_NOT_SUPPORTED; }

// Writes 0 before refusing, so a caller that ignores the status still reads WDR as off.
int SensorInf::GetWdrState(int* on) {
  if (on) *on = 0;
  return CAMERA_STATUS_NOT_SUPPORTED;
}

// Reports success although nothing moves, unlike the WDR and AE defaults; a driver with a movable
// window has to override it.
int SensorInf::SetImageResolutionOffset(int, int) { return CAMERA_STATUS_SUCCESS; }

int SensorInf::SetAeTarget(int) { return CAMERA_STATUS_NOT_SUPPORTED; }

int SensorFpgaFormatBits(unsigned int format) {
  switch (format) {
    case 0x01080000:  // Mono8
    case 0x01080002:  // Mono8 Signed
    case 0x01080008:  // Bayer GRBG8 .. BGGR8
    case 0x01080009:
    case 0x0108000A:
    case 0x0108000B:
      return 0;
    case 0x010C0006:  // Mono12 Packed
    case 0x01100005:  // Mono12
    case 0x01100010:  // Bayer GRBG12 .. BGGR12
    case 0x01100011:
    case 0x01100012:
    case 0x01100013:
      return 32;
    case 0x0210001F:  // YUV 4:2:2 8-bit
      return 48;
    default:
      return -1;
  }
}

int SensorInf::SetOutPixelFormat(unsigned int format) {
  SensorCapability cap;
  GetCapability(cap);
  TAVO_ASSERT(kSource, !cap.vecMediaTypes.empty());
  unsigned int chosen = format;
  if (std::find(cap.vecMediaTypes.begin(), cap.vecMediaTypes.end(), format) ==
      cap.vecMediaTypes.end()) {
    TLOG_Q("Set the pixel format %u current sensor don't support, use the default format\r\n",
           format);
    // The fallback depends on the list order: a request for 0x01100005 from a driver that lists
    // just 0x01080008 ends with 0x01080008 and format bits 0.
    chosen = cap.vecMediaTypes.front();
  }
  const int bits = SensorFpgaFormatBits(chosen);
  if (bits < 0) {
    TLOG_T("The bayer format we don't recognize, format 0x%x\r\n", chosen);
    m_fpgaFormatBits = 0;
  } else {
    m_fpgaFormatBits = static_cast<unsigned short>(bits);
  }
  m_outPixelFormat = chosen;
  return CAMERA_STATUS_SUCCESS;
}

int SensorInf::SetFpgaImageParam(unsigned short a, unsigned short b, unsigned short width,
                                 unsigned short height, unsigned short e, unsigned short f,
                                 unsigned int memorySize, unsigned char memoryMode) {
  if (!FpgaTakesImageParam(m_pInf->Fpga_GetType())) return CAMERA_STATUS_SUCCESS;

  // Just zero or non-zero counts here: 32 (12-bit) and 48 (YUV 4:2:2) both take two bytes per
  // pixel.
  const bool twoBytes = m_fpgaFormatBits != 0;
  int status = m_pInf->SetFpgaInputImgParam(a, b, width, height, e, f, twoBytes ? 16 : 8);
  if (status != CAMERA_STATUS_SUCCESS) return status;

  // 64-bit sizes: a 65535 x 65535 two-byte window does not fit 32 bits.
  const uint64_t frame = uint64_t{width} * height * (twoBytes ? 2 : 1);
  // Rounds up to the next 1 MiB unless already a multiple. 1920 x 1080 at two bytes is 4,147,200
  // bytes, 4,147,456 with the header, so the slot becomes 4,194,304 (4 MiB).
  uint64_t slot = frame + kFrameHeaderBytes;
  if (slot % kFrameSlotAlign != 0) slot = (slot / kFrameSlotAlign + 1) * kFrameSlotAlign;
  if (slot > memorySize) {
    // Not one whole frame fits: the memory is configured with no slot, as
    // the boards have always been given it, and the fault is logged.
    TLOG_T("frame slot of %llu bytes exceeds the frame memory of %u bytes\r\n",
           static_cast<unsigned long long>(slot), memorySize);
  }
  // 64 MiB of memory with 6 MiB slots leaves 4 MiB over, so the length is 60 MiB. When the slot is
  // larger than the memory, the remainder is the whole memory and the length is 0.
  const uint64_t length = memorySize - memorySize % slot;  // whole slots from address 0
  // The slot is capped at the 32-bit maximum because a plain cast would wrap a huge slot to a
  // small one.
  status = m_pInf->SetFpgaMemoryCfgParam(0, static_cast<unsigned int>(length),
                                         static_cast<unsigned int>(std::min<uint64_t>(
                                             slot, std::numeric_limits<unsigned int>::max())),
                                         memoryMode);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  return m_pInf->SetFpgaOutPixelFormat(m_outPixelFormat);
}

int SensorInf::GetCapReadMode(emImageTransferMode mode) {
  if (mode == 1) return 1;
  if (mode == 2) return 2;
  return 0;
}
