/*
 * Maps a board's FPGA type and sensor type to the name of its configuration image, tells whether a
 * version reading is accepted for that pair, and unpacks an image into memory. ChooseFpgaImage
 * gives the name, LoadFpgaImage finds its entry in the payload table, and DecompressFpgaImage
 * expands the zlib data. The CPLD images are constant structures that bypass this path; their
 * version fields feed IsAcceptedFpgaVersion. Nothing here keeps changing state.
 */
#include "usb/FpgaImages.h"

#include <zlib.h>

#include <cstring>

#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// User flash of every MachXO2 image: all zeros.
const unsigned char kCpldUfmZeros[8192] = {};
// SYNTHETIC feature rows (8 bytes) and feature bits (2 bytes).
const unsigned char kCpldFeatureRow[10] = {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04, 0x20};

constexpr uint32_t kXO2Device1200 = 3;
constexpr uint32_t kCpldVersion = 0x2201;
constexpr uint32_t kCpldCfgBytes = 34800;  // 2175 pages of 16 bytes
constexpr uint32_t kCpldUfmBytes = 8192;   // 512 pages

}  // namespace

// All four CPLD images carry the same version, so types 300 to 303 accept the same reading and the
// version cannot tell which of the four a part holds.
const XO2Image XO2_JEDEC_Cpld_program_26 = {
    kXO2Device1200, kCpldVersion, 0x0A7F, kCpldCfgBytes, kCpldUfmBytes, 0x5ADA2001, 0,
    Cpld_program_26_CfgData, kCpldUfmZeros, kCpldFeatureRow};
const XO2Image XO2_JEDEC_Cpld_program_32 = {
    kXO2Device1200, kCpldVersion, 0x0A7F, kCpldCfgBytes, kCpldUfmBytes, 0x5ADA2001, 0,
    Cpld_program_32_CfgData, kCpldUfmZeros, kCpldFeatureRow};
const XO2Image XO2_JEDEC_Cpld_program_39 = {
    kXO2Device1200, kCpldVersion, 0x0A7F, kCpldCfgBytes, kCpldUfmBytes, 0x5ADA0001, 0,
    Cpld_program_39_CfgData, kCpldUfmZeros, kCpldFeatureRow};
const XO2Image XO2_JEDEC_Cpld_program_2cam = {
    kXO2Device1200, kCpldVersion, 0x0A7F, kCpldCfgBytes, kCpldUfmBytes, 0x5ADA2001, 0,
    Cpld_program_2cam_CfgData, kCpldUfmZeros, kCpldFeatureRow};

// Linear search with an exact, case-sensitive match. The result points into the static table, so
// the caller must not free it; a null or unknown name gives null.
const FpgaImagePayload* FindFpgaImagePayload(const char* name) {
  if (!name) return nullptr;
  for (size_t i = 0; i < kFpgaImagePayloadCount; ++i)
    if (std::strcmp(kFpgaImagePayloads[i].name, name) == 0) return &kFpgaImagePayloads[i];
  return nullptr;
}

// The sensor type matters only for types 100, 106 and 107. Type 100 with sensor 33 gives the
// imx26x image, with sensor 40 the plain usb3fpga_program.
const char* ChooseFpgaImage(int fpgaType, int sensorType) {
  const int s = sensorType;
  switch (fpgaType) {
    case 3:
      return "usb2fpga_program_39_1";
    case 4:
      return "usb2fpga_program_imx290";
    case 5:
      return "usb2fpga_program_lvds";
    case 6:
      return "usb2fpga_program_lvds_16M";
    case 7:
      return "usb2fpga_program_spi_bridge";
    case 100:
      if (InRange(s, 22, 23)) return "usb3fpga_program_imx183";
      if (InRange(s, 24, 27)) return "usb3fpga_program_e2v";
      if (InRange(s, 28, 29)) return "usb3fpga_program_python";
      if (InRange(s, 30, 31)) return "usb3fpga_program_imx226";
      if (InRange(s, 32, 35)) return "usb3fpga_program_imx26x";
      return "usb3fpga_program";
    case 102:
      return "usb3fpga_program_lvds_2M";
    case 103:
      return "usb3fpga_program_lvds_16M";
    case 104:
      return "usb3fpga_program_imx178";
    case 105:
      return "usb3fpga_program_imx290_brenn";
    case 106:
      if (s == 55 || s == 56) return "usb3fpga_program_imx392_four";
      if (s == 14 || s == 37) return "usb3fpga_program_imx290_four";
      return "usb3fpga_program_2M_four";
    case 107:
      if (s == 38) return "usb3fpga_program_imx533";
      if (s == 39) return "usb3fpga_program_imx294";
      // LoadFpgaImage turns this null name into CAMERA_STATUS_FPGA_CONFIG_FAILED.
      return nullptr;
    case 108:
      return "usb3fpga_program_gw_brenn";
    default:  // 1, 2, 101 and every other type on the FPGA path
      return "usb2fpga_program";
  }
}

// The cases mirror ChooseFpgaImage: when an image there changes its version, the number here has
// to change with it.
bool IsAcceptedFpgaVersion(int fpgaType, int sensorType, uint16_t v) {
  const int s = sensorType;
  switch (fpgaType) {
    case 1:
    case 2:
    case 3:
      return v == 0x1207;
    case 4:
      return v == 0x1407;
    case 5:
      return v == 0x1504;
    case 6:
      return v == 0x1305;
    case 7:
      return v == 0x120A;
    case 100:
      if (InRange(s, 22, 23)) return v == 0x1301 || v == 0x1306;
      if (InRange(s, 24, 35)) return v == 0x1305 || v == 0x1306;
      return v == 0x1306;
    case 102:
      return v == 0x1302;
    case 103:
      return v == 0x1305;
    case 104:
      return v == 0x1301;
    case 105:
      return v == 0x1304;
    case 106:
      if (s == 14 || s == 19 || s == 20 || s == 37) return v == 0x1300;
      if (s == 55 || s == 56) return v == 0x1301;
      return false;  // always loaded
    case 107:
      return (s == 38 || s == 39) && v == 0x1204;
    case 300:
      return v == XO2_JEDEC_Cpld_program_26.version;
    case 301:
      return v == XO2_JEDEC_Cpld_program_32.version;
    case 302:
      return v == XO2_JEDEC_Cpld_program_39.version;
    case 303:
      return v == XO2_JEDEC_Cpld_program_2cam.version;
    // These types compare with a literal, so a change of kCpldVersion reaches types 300 to 303 but
    // not these.
    case 304:
    case 305:
    case 306:
    case 8:
    case 9:
      return v == 0x2201;
    case 108:
      return v == 0x1305;
    default:  // 101 and every other type: always loaded
      return false;
  }
}

int DecompressFpgaImage(const unsigned char* data, size_t size, std::vector<unsigned char>* out) {
  out->assign(kFpgaImageBufferBytes, 0);
  // In and out value: uncompress takes the buffer capacity here and leaves the real size. An image
  // that expands beyond the capacity fails instead of being cut short.
  uLongf len = kFpgaImageBufferBytes;
  const int z = data ? uncompress(out->data(), &len, data, static_cast<uLong>(size)) : Z_DATA_ERROR;
  // An image that expands to nothing counts as a failure too. The output is emptied, so no partly
  // expanded data reaches the caller.
  if (z != Z_OK || len == 0) {
    TLOG_Q("configuration image does not decompress (zlib %d)\n", z);
    out->clear();
    out->shrink_to_fit();
    return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  }
  out->resize(len);
  return CAMERA_STATUS_SUCCESS;
}

// An unknown name leaves the output vector as it was, while a failed decompression empties it;
// only the status tells whether the contents are usable.
int LoadFpgaImage(const char* name, std::vector<unsigned char>* out) {
  const FpgaImagePayload* p = FindFpgaImagePayload(name);
  if (!p) {
    TLOG_Q("no configuration image %s\n", name ? name : "(none)");
    return CAMERA_STATUS_FPGA_CONFIG_FAILED;
  }
  return DecompressFpgaImage(p->data, p->size, out);
}
