/*
 * Turns camera operations into vendor control requests and, for trigger, strobe and image
 * settings, into FPGA register writes. A register write runs through WriteFpgaReg and
 * StatusRequest to ioctl(), and succeeds once the camera answers with the expected status byte.
 * The FPGA type held in the device selects the register map through GroupOf, so it has to be set
 * before any of these settings are made; with type 0 some calls report "not supported" and others
 * use the FPGA map. Trigger input and output modes share one configuration word, which is changed
 * by read-modify-write under m_devLock.
 */
#include "usb/UsbCamera.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

namespace {

constexpr unsigned char kRegOk = 8;  // register and I2C requests answer 8
constexpr unsigned char kCfgOk = 0;  // configuration, GPIO, FIFO and reset requests answer 0
constexpr unsigned long kEepromBytes = 0x10000;
constexpr unsigned char kProbeI2cAddress = 0x0C;
constexpr unsigned short kCpuResetAddress = 0xE600;
constexpr unsigned int kMax24Bit = 0xFFFFFF;

// Board groups of the trigger, strobe and image-path registers.
enum class Group { kF, kA, kB, k303, k8, k9, kOther };

// Type 108 lands in kF with the FPGA boards although IsCpldFamily counts it as CPLD: this grouping
// is about register layout, not about how the logic is loaded. Type 0 and unlisted types become
// kOther, which the image-path methods treat like the FPGA map.
Group GroupOf(int type) {
  if ((type >= 1 && type <= 7) || (type >= 100 && type <= 108)) return Group::kF;
  switch (type) {
    case 300:
    case 301:
    case 302:
    case 305:
      return Group::kA;
    case 304:
    case 306:
      return Group::kB;
    case 303:
      return Group::k303;
    case 8:
      return Group::k8;
    case 9:
      return Group::k9;
    default:
      return Group::kOther;
  }
}

// Boards whose registers take 24-bit times as 8 + 16 bits (group A, 8, 9).
bool IsShortTimeBoard(Group g) { return g == Group::kA || g == Group::k8 || g == Group::k9; }

// Boards with the CPLD register map for the image path (A, B, 8, 9).
bool IsCpldMap(Group g) {
  // 303 is left out on purpose of the callers: SetFpgaInputCfg tests for it separately, and the
  // other image-path methods give it the FPGA registers.
  return g == Group::kA || g == Group::kB || g == Group::k8 || g == Group::k9;
}

// Maps the board identifier of the property block to the FPGA type that GroupOf, IsCpldFamily and
// HasFrameHeader work on. For example, 0xAA040002 gives type 305, hence group A.
struct BoardEntry {
  uint32_t boardId;
  int fpgaType;
};
constexpr BoardEntry kBoards[] = {
    {0xAA000001, 1},   {0xAA010001, 2},   {0xAA010002, 3},   {0xAA020001, 4},
    {0xAA030001, 6},   {0xAA030002, 5},   {0xAA040001, 300}, {0xAA040002, 305},
    {0xAA050001, 301}, {0xAA060001, 302}, {0xAA070001, 303}, {0xAA080001, 304},
    {0xAA090001, 7},   {0xAA0A0001, 306}, {0xAA0B0001, 8},   {0xAA0C0001, 9},
    {0xAA210001, 100}, {0xAA220001, 103}, {0xAA220002, 102}, {0xAA220003, 101},
    {0xAA220004, 104}, {0xAA220005, 105}, {0xAA220006, 106}, {0xAA220007, 107},
    {0xAA220008, 108},
};

// Boards whose frames carry the 16-byte header.
bool HasFrameHeader(int type) {
  // Type 0, an unknown board, fails all three ranges, so GetFrameHeaderSize reports 0 for it.
  return (type >= 1 && type <= 9) || (type >= 100 && type <= 108) ||
         (type >= 300 && type <= 306);
}

}  // namespace

CUsbCamera::CUsbCamera(const char* symbolicName, const char* productName, const char* drvVersion)
    : CQuorDevice(symbolicName, productName, drvVersion) {}

CUsbCamera::~CUsbCamera() = default;

// ---- requests with a status byte ------------------------------------------------------

int CUsbCamera::StatusRequest(unsigned char request, unsigned short value, unsigned short index,
                              unsigned char ok) {
  // The complement can never equal the expected value: 8 becomes 0xF7 and 0 becomes 0xFF. A buffer
  // the transfer leaves unwritten therefore counts as a failure.
  unsigned char status = static_cast<unsigned char>(~ok);  // failing until the camera answers
  if (ioctl(request, value, index, 1, &status, 0, nullptr) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_IO_ERROR;
  // A refused request is logged with its parameters, but the caller gets the same I/O error as for
  // a failed transfer, so only the log tells the two apart.
  if (status != ok) {
    TLOG_Q("request 0x%02x (value 0x%04x, index 0x%04x) answered status %u\n", request, value,
           index, status);
    return CAMERA_STATUS_IO_ERROR;
  }
  return CAMERA_STATUS_SUCCESS;
}

// ---- identity ------------------------------------------------------------------------

int CUsbCamera::GetDevType(unsigned short* type) {
  // The type arrives low byte first: the bytes 0x01, 0x13 give 0x1301. The caller's variable is
  // written only on success, and the status of ioctl() is passed on unchanged.
  if (!type) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned char b[2] = {0, 0};
  const int status = ioctl(usbreq::kDeviceType, 0, 0, 2, b, 0, nullptr);
  if (status == CAMERA_STATUS_SUCCESS) *type = static_cast<unsigned short>(b[0] | (b[1] << 8));
  return status;
}

int CUsbCamera::GetVersion(unsigned short* version) {
  if (!version) return CAMERA_STATUS_PARAMETER_INVALID;
  // Same byte order as GetDevType. The four hex digits of the result are the four parts of the
  // version text that GetDeviceInfo builds from its stored copy.
  unsigned char b[2] = {0, 0};
  const int status = ioctl(usbreq::kFirmwareVersion, 0, 0, 2, b, 0, nullptr);
  if (status == CAMERA_STATUS_SUCCESS) *version = static_cast<unsigned short>(b[0] | (b[1] << 8));
  return status;
}

// Asks the camera on each call instead of relying on stored state, so it costs one control
// transfer; the type itself is dropped.
bool CUsbCamera::IsOnline() {
  unsigned short type = 0;
  return GetDevType(&type) == CAMERA_STATUS_SUCCESS;
}

// ---- sensor and FPGA registers ----------------------------------------------------------

int CUsbCamera::SetSensorI2CCfg(unsigned char a, unsigned char b) {
  // The second argument goes in the high byte: a = 0x12 and b = 0x34 are sent as 0x3412.
  // SetFpgaI2CCfg packs its arguments the same way.
  return StatusRequest(usbreq::kSensorI2cCfg, static_cast<unsigned short>((b << 8) | a), 0, kCfgOk);
}

int CUsbCamera::SetFpgaI2CCfg(unsigned char a, unsigned char b) {
  return StatusRequest(usbreq::kFpgaI2cCfg, static_cast<unsigned short>((b << 8) | a), 0, kCfgOk);
}

int CUsbCamera::WriteSensorReg(unsigned short reg, unsigned short value) {
  // The data travels in the request's value and the register number in its index, the reverse of
  // this method's argument order. WriteFpgaReg does the same.
  return StatusRequest(usbreq::kSensorWrite, value, reg, kRegOk);
}

int CUsbCamera::WriteSensorRegs(SensorRegList regs) {
  TAVO_ASSERT("src/UsbCamera", regs.size() > 0 && (regs.size() % 2) == 0);
  // Counts the writes that were attempted, because the walk over the list can succeed without
  // calling the lambda at all. Such a list is reported as failed.
  int written = 0;
  const int status = WriteSensorRegPairs(regs, [this, &written](unsigned short reg,
                                                                 unsigned short value) {
    ++written;
    return WriteSensorReg(reg, value);
  });
  if (status != CAMERA_STATUS_SUCCESS) return status;
  return written > 0 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;  // only pauses
}

int CUsbCamera::ReadSensorReg(unsigned short reg, unsigned short* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  // The reply is low byte, high byte, then status. The status starts at 0xFF so that it cannot
  // pass for kRegOk, and the caller's value stays untouched unless both checks succeed.
  unsigned char b[3] = {0, 0, 0xFF};
  if (ioctl(usbreq::kSensorRead, 0, reg, 3, b, 0, nullptr) != CAMERA_STATUS_SUCCESS ||
      b[2] != kRegOk)
    return CAMERA_STATUS_IO_ERROR;
  *value = static_cast<unsigned short>(b[0] | (b[1] << 8));
  return CAMERA_STATUS_SUCCESS;
}

// Registers are 16 bits wide and the upper half of the value is dropped silently: 0x12345 would
// write 0x2345. Callers with wider values split them first, as WritePair does, or check the range.
int CUsbCamera::WriteFpgaReg(unsigned short reg, unsigned int value) {
  return StatusRequest(usbreq::kFpgaWrite, static_cast<unsigned short>(value & 0xFFFF), reg, kRegOk);
}

int CUsbCamera::WriteFpgaRegs(FpgaRegList regs) {
  TAVO_ASSERT("src/UsbCamera", regs.size() > 0 && (regs.size() % 2) == 0);
  // Entries alternate register and value. The run stops at the first failure, and the writes
  // already made stay in effect.
  for (size_t i = 0; i < regs.size(); i += 2) {
    const int status = WriteFpgaReg(static_cast<unsigned short>(regs[i]), regs[i + 1]);
    if (status != CAMERA_STATUS_SUCCESS) return status;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CUsbCamera::ReadFpgaReg(unsigned short reg, unsigned int* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  // Same reply layout as ReadSensorReg; the result is at most 0xFFFF although the parameter is
  // wider.
  unsigned char b[3] = {0, 0, 0xFF};
  if (ioctl(usbreq::kFpgaRead, 0, reg, 3, b, 0, nullptr) != CAMERA_STATUS_SUCCESS ||
      b[2] != kRegOk)
    return CAMERA_STATUS_IO_ERROR;
  *value = static_cast<unsigned int>(b[1] << 8) | b[0];
  return CAMERA_STATUS_SUCCESS;
}

// ---- I2C -----------------------------------------------------------------------------------

int CUsbCamera::I2C_send(unsigned char address, unsigned char* data, unsigned char len) {
  // A null buffer is accepted with length 0, which sends the request without data.
  if (!data && len) return CAMERA_STATUS_PARAMETER_INVALID;
  return ioctl(usbreq::kI2cBridge, address, 0, 0, nullptr, len, data) == CAMERA_STATUS_SUCCESS
             ? CAMERA_STATUS_SUCCESS
             : CAMERA_STATUS_IO_ERROR;
}

int CUsbCamera::I2C_recv(unsigned char address, unsigned char* data, unsigned char len) {
  // The length is at most 255, so status plus data need at most 256 bytes and fit. Here the status
  // comes first, unlike in the register reads, so the data is copied from the second byte on.
  unsigned char b[256 + 1];
  b[0] = 0;  // not acknowledged until the camera says so
  if (ioctl(usbreq::kI2cBridge, address, 0, static_cast<unsigned short>(len + 1), b, 0, nullptr) !=
          CAMERA_STATUS_SUCCESS ||
      b[0] != kRegOk)
    return CAMERA_STATUS_IO_ERROR;
  // Copying after the check keeps the caller's buffer unchanged when the device did not
  // acknowledge. A null buffer turns the call into a plain presence test.
  if (data) std::memcpy(data, b + 1, len);
  return CAMERA_STATUS_SUCCESS;
}

// Runs a bus operation in two steps: the operation itself, with its data, then for read and write
// a second request that asks how it went. Other operation codes carry no data and end after the
// first step.
int CUsbCamera::I2C_op(unsigned char op, unsigned char* data, unsigned char len) {
  constexpr unsigned char kRead = 2, kWrite = 3;
  if ((op == kRead || op == kWrite) && len && !data) return CAMERA_STATUS_PARAMETER_INVALID;
  // The operation and its result request belong together.
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  int status;
  // A read of length 0 has to take the other branch, since ioctl() treats an IN length of 0 as an
  // OUT transfer.
  if (op == kRead && len)
    status = ioctl(usbreq::kI2cOperation, op, 0, len, data, 0, nullptr);
  else
    status = ioctl(usbreq::kI2cOperation, op, 0, 0, nullptr, op == kWrite ? len : 0,
                   op == kWrite ? data : nullptr);
  if (status != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_IO_ERROR;
  if (op != kRead && op != kWrite) return CAMERA_STATUS_SUCCESS;
  // For a read, the data is already in the caller's buffer at this point, so its content counts
  // only if this request succeeds as well.
  return StatusRequest(usbreq::kI2cResult, op, 0, kRegOk);
}

// ---- GPIO lines, FIFO, resets ----------------------------------------------------------------

int CUsbCamera::SetGpioDir(unsigned char pin, unsigned char dir) {
  // The pin number takes the low byte and the direction the high byte: pin 3 with direction 1 is
  // sent as 0x0103.
  return StatusRequest(usbreq::kGpioDir, static_cast<unsigned short>((dir << 8) | pin), 0, kCfgOk);
}

int CUsbCamera::SetGpioVal(unsigned char pin, unsigned char value) {
  return StatusRequest(usbreq::kGpioSet, static_cast<unsigned short>((value << 8) | pin), 0, kCfgOk);
}

int CUsbCamera::GetGpioVal(unsigned char pin, unsigned char* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  // The single reply byte is the level itself, not a status, so StatusRequest cannot be used and
  // only a failed transfer is noticed.
  unsigned char b = 0;
  if (ioctl(usbreq::kGpioGet, pin, 0, 1, &b, 0, nullptr) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_IO_ERROR;
  *value = b;
  return CAMERA_STATUS_SUCCESS;
}

int CUsbCamera::StartSFIFO() { return StatusRequest(usbreq::kStartFifo, 0, 0, kCfgOk); }

int CUsbCamera::StopSFIFO() { return StatusRequest(usbreq::kStopFifo, 0, 0, kCfgOk); }

// Asks the running firmware to reset and expects its answer, whereas Reset() writes the CPU reset
// address directly and gets no status byte.
int CUsbCamera::ResetDevice() { return StatusRequest(usbreq::kDeviceReset, 0, 0, kCfgOk); }

// Checks its answer like StatusRequest, but holds the device lock during the request and logs its
// own message.
int CUsbCamera::ResetPIPO() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  unsigned char status = 0xFF;
  if (ioctl(usbreq::kResetPipo, 0, 0, 1, &status, 0, nullptr) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_IO_ERROR;
  if (status != kCfgOk) {
    TLOG_T("ResetPIPO Fail!!! \n");
    return CAMERA_STATUS_IO_ERROR;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CUsbCamera::Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // Writing 1 holds the CPU in reset and writing 0 lets it run again, with a pause in between. The
  // lock keeps other holders of m_devLock from sending requests to a halted CPU. If the first
  // write fails, the second is not sent.
  unsigned char hold = 1;
  int status = ioctl(usbreq::kWriteRam, kCpuResetAddress, 0, 0, nullptr, 1, &hold);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  Sleep(10);
  unsigned char run = 0;
  return ioctl(usbreq::kWriteRam, kCpuResetAddress, 0, 0, nullptr, 1, &run);
}

// ---- EEPROM and flash ------------------------------------------------------------------------

int CUsbCamera::WriteEEProm(unsigned int address, unsigned char* data, unsigned long len) {
  // Address and length travel as 16 bits: a range past the EEPROM would wrap.
  if (!data || len == 0 || static_cast<uint64_t>(address) + len > kEepromBytes ||
      len > 0xFFFF) {
    TLOG_Q("EEPROM write of %lu bytes at 0x%x refused\n", len, address);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  // The casts lose nothing: with a length of at least 1, the check above limits the address to
  // 0xFFFF, and it limits the length to 0xFFFF too.
  return ioctl(usbreq::kEeprom, static_cast<unsigned short>(address), 0, 0, nullptr,
               static_cast<unsigned short>(len), data);
}

// Uses the same limits as WriteEEProm. At address 0xFFF0 a length of 0x10 ends exactly at 0x10000
// and is accepted, while 0x11 is refused. The sum is formed in 64 bits so that a huge address
// cannot wrap to a small one. Reading all 0x10000 bytes takes two calls, because the length field
// ends at 0xFFFF.
int CUsbCamera::ReadEEProm(unsigned int address, unsigned char* data, unsigned long len) {
  if (!data || len == 0 || static_cast<uint64_t>(address) + len > kEepromBytes ||
      len > 0xFFFF) {
    TLOG_Q("EEPROM read of %lu bytes at 0x%x refused\n", len, address);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return ioctl(usbreq::kEeprom, static_cast<unsigned short>(address), 0,
               static_cast<unsigned short>(len), data, 0, nullptr);
}

int CUsbCamera::FlashErase(unsigned int address, unsigned char operation) {
  // The address is sent as four data bytes, lowest first, since the request's index already
  // carries the operation. FlashRead and FlashWrite put the address in value and index instead.
  unsigned char b[4] = {static_cast<unsigned char>(address), static_cast<unsigned char>(address >> 8),
                        static_cast<unsigned char>(address >> 16),
                        static_cast<unsigned char>(address >> 24)};
  return ioctl(usbreq::kFlashControl, 0, operation, 0, nullptr, 4, b);
}

int CUsbCamera::FlashRead(unsigned int address, unsigned short len, unsigned char* data) {
  // Length 0 must not reach ioctl(), which would take it for an OUT transfer. The address is split
  // below: 0x00012345 goes out as value 0x0001 and index 0x2345.
  if (!data || len == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  return ioctl(usbreq::kFlashRead, static_cast<unsigned short>(address >> 16),
               static_cast<unsigned short>(address & 0xFFFF), len, data, 0, nullptr);
}

int CUsbCamera::FlashWrite(unsigned int address, unsigned short len, unsigned char* data) {
  // Splits the address like FlashRead. The length is 16 bits, so one call moves at most 65535
  // bytes and longer data has to be divided by the caller.
  if (!data || len == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  return ioctl(usbreq::kFlashWrite, static_cast<unsigned short>(address >> 16),
               static_cast<unsigned short>(address & 0xFFFF), 0, nullptr, len, data);
}

// ---- board and device information ------------------------------------------------------------

int CUsbCamera::FpgaTypeOfBoard(uint32_t boardId) {
  for (const BoardEntry& e : kBoards)
    if (e.boardId == boardId) return e.fpgaType;
  return 0;
}

int CUsbCamera::GetFpgaType(const CameraProperty_Tag* property) {
  // A missing property block gives the same 0 as an unknown board, so callers need to test for one
  // case only.
  return property ? FpgaTypeOfBoard(property->uBoardId) : 0;
}

bool CUsbCamera::IsCpldFamily(int fpgaType) {
  return fpgaType == 8 || fpgaType == 9 || fpgaType == 108 ||
         (fpgaType >= 300 && fpgaType <= 306);
}

int CUsbCamera::GetFrameHeaderSize() { return HasFrameHeader(Fpga_GetType()) ? 16 : 0; }

int CUsbCamera::GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) {
  // The info block is mandatory, while misc may be null and is then skipped together with the
  // version text.
  TAVO_ASSERT("src/UsbCamera", info != NULL);
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  std::memcpy(info, &m_devInfo, sizeof(*info));
  if (misc) {
    const unsigned short v = m_devInfo.usFwVersion;
    std::snprintf(m_devMiscInfo.acFwVersion, sizeof(m_devMiscInfo.acFwVersion), "v%hu.%hu.%hu.%hu",
                  static_cast<unsigned short>((v >> 12) & 0xF),
                  static_cast<unsigned short>((v >> 8) & 0xF),
                  static_cast<unsigned short>((v >> 4) & 0xF), static_cast<unsigned short>(v & 0xF));
    std::memcpy(misc, &m_devMiscInfo, sizeof(*misc));
    // Set in the caller's copy only, after the memcpy; the stored block keeps its own value.
    misc->uDefFrameSpeed = Fpga_GetType() != 0 ? 2 : 1;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CUsbCamera::Upgrade(const char* path, UpgradeProgressFn progress, void* context) {
  // The device type is read from the camera at this moment, so an unreachable camera ends here
  // with the transfer's error before the upgrade begins.
  unsigned short type = 0;
  const int status = GetDevType(&type);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  if (type == 0x1201 || type == 0x1301)
    return UpgradeUsbCameraDevice(this, type, path, progress, context);
  TLOG_Q("this camera Does not support upgrade\n");
  return CAMERA_STATUS_NOT_SUPPORTED;
}

// Handles values 1 and 3, and only on type 9; the values GetIntValue answers are a different set,
// 4 to 8.
int CUsbCamera::SetIntValue(emSdkValueType type, int value) {
  if (Fpga_GetType() != 9) return CAMERA_STATUS_NOT_SUPPORTED;
  switch (type) {
    case 3: {
      // Shifted as bits: a negative value must not reach a signed shift.
      const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(value) + 120);
      // The offset value is sent as 10 bits, the upper six in the first byte and the lower four at
      // the top of the second. For 100 the sum is 220 = 0xDC, giving the bytes 0x0D and 0xC0.
      // Inputs from -120 to 903 fit.
      unsigned char b[2] = {static_cast<unsigned char>((v >> 4) & 0x3F),
                            static_cast<unsigned char>((v << 4) & 0xFF)};
      return I2C_send(kProbeI2cAddress, b, 2);
    }
    case 1:
      // Out-of-range input is limited instead of refused: 80 is written as 50, so register 15 gets
      // 0x3232. The high byte 0x32 is fixed.
      return WriteFpgaReg(15, 0x3200u + static_cast<unsigned int>(std::clamp(value, 0, 50)));
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
}

// Value 8 follows from the FPGA type alone. The others need type 9 and a probe of the I2C device:
// 7 reports whether it answers, 5 gives 720, and 4 and 6 give 0.
int CUsbCamera::GetIntValue(emSdkValueType type, int* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  if (type < 4 || type > 8) return CAMERA_STATUS_NOT_SUPPORTED;
  const int fpga = Fpga_GetType();
  if (type == 8) {
    *value = fpga == 7 ? 2 : fpga == 106 ? 4 : 1;
    return CAMERA_STATUS_SUCCESS;
  }
  if (fpga != 9) return CAMERA_STATUS_NOT_SUPPORTED;
  unsigned char b[3] = {0, 0, 0};
  // Calls ioctl() directly because I2C_recv returns one error for both a failed transfer and a
  // missing acknowledge, which are told apart below. The three bytes are the status and two data
  // bytes, which go unused.
  const int transfer = ioctl(usbreq::kI2cBridge, kProbeI2cAddress, 0, 3, b, 0, nullptr);
  const bool acked = transfer == CAMERA_STATUS_SUCCESS && b[0] == kRegOk;
  // The presence query succeeds even when the transfer failed; it then reports 0.
  if (type == 7) {
    *value = acked ? 1 : 0;
    return CAMERA_STATUS_SUCCESS;
  }
  // A failed transfer is an I/O error; a probe not acknowledged is no device.
  if (transfer != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_IO_ERROR;
  if (!acked) return CAMERA_STATUS_NOT_SUPPORTED;
  *value = type == 5 ? 720 : 0;
  return CAMERA_STATUS_SUCCESS;
}

// ---- image path ------------------------------------------------------------------------------

namespace {

// One register write of a run; built from any integer expressions.
struct RegValue {
  // The explicit casts let one braced list mix int sums, 16-bit parameters and unsigned
  // expressions, which plain member initialisation would reject as narrowing.
  template <class R, class V>
  RegValue(R r, V v) : reg(static_cast<unsigned short>(r)), value(static_cast<unsigned int>(v)) {}
  unsigned short reg;
  unsigned int value;
};

// Writes (register, value) pairs in order; the first failure ends the run.
template <class Cam>
int WriteRegs(Cam* cam, std::initializer_list<RegValue> regs) {
  for (const auto& r : regs) {
    // Goes through the camera's public register write, so values are cut to 16 bits there.
    // Registers written before a failure keep their new values.
    const int status = cam->WriteFpgaReg(r.reg, r.value);
    if (status != CAMERA_STATUS_SUCCESS) return status;
  }
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace

int CUsbCamera::SetFpgaInputCfg(unsigned short cfg) {
  const Group g = GroupOf(Fpga_GetType());
  // The two tests joined by || form the condition as a whole: CPLD-map boards and 303 use register
  // 0, all others register 19.
  return WriteFpgaReg(IsCpldMap(g) || g == Group::k303 ? 0 : 19, cfg);
}

int CUsbCamera::SetFpgaInputImgParam(unsigned short p1, unsigned short p2, unsigned short p3,
                                     unsigned short p4, unsigned short p5, unsigned short p6,
                                     unsigned char bits) {
  const int type = Fpga_GetType();
  const Group g = GroupOf(type);
  // Frame size in bytes. The first factor is widened so that the product is formed in 64 bits. For
  // 1280 x 960 at 12 bits it is 1843200 = 0x1C2000, so high is 0x001C and low is 0x2000.
  const uint64_t bytes = static_cast<uint64_t>(bits) * p3 * p4 / 8;
  const unsigned int high = static_cast<unsigned int>((bytes >> 16) & 0xFFFF);
  const unsigned int low = static_cast<unsigned int>(bytes & 0xFFFF);
  if (!IsCpldMap(g))
    return WriteRegs(this, {{25, p2}, {26, p1}, {27, p5}, {28, p6}, {33, high}, {34, low}});
  int status = WriteRegs(this, {{1, high}, {2, low}});
  if (status != CAMERA_STATUS_SUCCESS) return status;
  // Packs p1 and the low byte of p2 into one register: p1 = 0x10 and p2 = 0x08 give 0x1008. As
  // registers hold 16 bits, p1 has to stay below 256.
  const unsigned int window = (static_cast<unsigned int>(p1) << 8) | (p2 & 0xFFu);
  if (g == Group::k8 || g == Group::k9)
    return WriteRegs(this, {{12, window}, {13, p5 + p1}, {14, p2 + p6}});
  // The two types differ in what follows the packed word: 306 takes the sums of start and extent,
  // 304 the bare p3 and p4. Group A needs no more than the byte count and falls through to
  // success.
  if (type == 306) return WriteRegs(this, {{3, window}, {4, p3 + p1}, {5, p2 + p4}});
  if (type == 304) return WriteRegs(this, {{3, window}, {4, p3}, {5, p4}});
  return CAMERA_STATUS_SUCCESS;
}

int CUsbCamera::SetFpgaOutputSyncParam(unsigned short a, unsigned short b, unsigned char c) {
  if (IsCpldMap(GroupOf(Fpga_GetType()))) return CAMERA_STATUS_SUCCESS;
  // The registers take values reduced by one, and the second is also reduced by c: 100, 50 and 10
  // are written as 99, 39 and 9. The casts wrap, so a and c are expected to be at least 1.
  return WriteRegs(this, {{35, static_cast<unsigned short>(a - 1)},
                          {36, static_cast<unsigned short>(b - 1 - c)},
                          {37, static_cast<unsigned short>(c - 1)}});
}

int CUsbCamera::SetFpgaMemoryCfgParam(unsigned int base, unsigned int size, unsigned int frame,
                                      unsigned char mode) {
  if (IsCpldMap(GroupOf(Fpga_GetType()))) return CAMERA_STATUS_SUCCESS;
  // Each 32-bit value is split into high and low halves. Register 4 shares its top two bits with
  // the mode, so the frame value must stay below 0x40000000: mode 2 with 0x00123456 gives 0x8012
  // and 0x3456.
  return WriteRegs(this, {{0, base >> 16},
                          {1, base & 0xFFFF},
                          {2, size >> 16},
                          {3, size & 0xFFFF},
                          {4, (static_cast<unsigned int>(mode) << 14) | (frame >> 16)},
                          {5, frame & 0xFFFF}});
}

int CUsbCamera::SetFpgaOutPixelFormat(unsigned int mediaType) {
  (void)mediaType;
  // Accepts any format without touching the hardware.
  return CAMERA_STATUS_SUCCESS;
}

// ---- trigger -----------------------------------------------------------------------------------

namespace {
// Layout of the trigger configuration word: bit 0 is the trigger input, bits 1 to 3 the signal
// type, bit 4 a flag, and bits 6 to 15 the ten-bit field of the two outputs.
constexpr unsigned short kTriggerInputBit = 0x0001;
constexpr unsigned short kFlagCBit = 0x0010;
constexpr unsigned short kSignalMask = 0x000E;
constexpr int kOutputShift = 6;
constexpr unsigned short kOutputMask = 0x3FF;
}  // namespace

// The configuration word has the same layout in each group but a different register. This reads
// m_fpgaType directly, and types without a case, 303 among them, use register 16.
int CUsbCamera::TriggerCfgReg() const {
  switch (GroupOf(m_fpgaType)) {
    case Group::kA:
    case Group::k8:
    case Group::k9:
      return 10;
    case Group::kB:
      return 6;
    default:
      return 16;
  }
}

// Read, change and write back the configuration word, held under the device
// lock so that two changes of one camera cannot interleave.
template <class Change>
int CUsbCamera::ChangeTriggerCfg(Change change) {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  const unsigned short reg = static_cast<unsigned short>(TriggerCfgReg());
  unsigned int word = 0;
  const int status = ReadFpgaReg(reg, &word);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  // Reached only after a successful read, so a failed read never leads to writing a word built
  // from zero. The change function has to return the complete word, including the bits it leaves
  // alone.
  return WriteFpgaReg(reg, change(static_cast<unsigned short>(word)));
}

// Hands the change function the ten output bits with the position of the mode and of the polarity
// bit: 0 and 4 for output 0, 5 and 9 for output 1. Any index other than 0 is taken as output 1, so
// callers check it with ValidOutput first.
template <class Change>
int CUsbCamera::ChangeOutputField(int index, Change change) {
  return ChangeTriggerCfg([&](unsigned short word) {
    unsigned short field = (word >> kOutputShift) & kOutputMask;
    field = change(field, index == 0 ? 0 : 5, index == 0 ? 4 : 9) & kOutputMask;
    // Bits 0 to 5 are carried over, so changing an output does not disturb the trigger input
    // settings in the same word.
    return static_cast<unsigned short>((word & 0x3F) | (field << kOutputShift));
  });
}

// Writes the upper half first: 0x00012345 puts 1 in the high register and 0x2345 in the low one.
// If the second write fails, the new upper half stays next to the old lower half.
int CUsbCamera::WritePair(unsigned short high, unsigned short low, unsigned int value) {
  return WriteRegs(this, {{high, value >> 16}, {low, value & 0xFFFF}});
}

int CUsbCamera::SetTriggerCfg(unsigned short a, unsigned short b, unsigned short c,
                              unsigned short d) {
  // Replaces the whole word without reading it, including the output modes and polarities. The
  // values 4, 1, 1, 1 give 0x0113. The second value has to stay within 0 to 7, or it would run
  // into the flag at bit 4.
  const unsigned int word = (static_cast<unsigned int>(a) << 6) | (static_cast<unsigned int>(b) << 1) |
                            (c ? kFlagCBit : 0) | (d ? kTriggerInputBit : 0);
  return WriteFpgaReg(static_cast<unsigned short>(TriggerCfgReg()), word & 0xFFFF);
}

int CUsbCamera::GetTriggerCfg(unsigned short* a, unsigned short* b, unsigned short* c,
                              unsigned short* d) {
  // Takes apart what SetTriggerCfg builds: 0x0113 gives 4, 1, 1, 1. Null pointers are skipped, so
  // a caller can ask for single parts.
  unsigned int word = 0;
  const int status = ReadFpgaReg(static_cast<unsigned short>(TriggerCfgReg()), &word);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  if (a) *a = static_cast<unsigned short>(word >> 6);
  if (b) *b = static_cast<unsigned short>(((word & 0xFF) >> 1) & 7);
  if (c) *c = (word & kFlagCBit) ? 1 : 0;
  if (d) *d = word & kTriggerInputBit;
  return CAMERA_STATUS_SUCCESS;
}

int CUsbCamera::SetTriggerSignalType(int index, emExtTrigSignal type) {
  (void)index;
  const Group g = GroupOf(Fpga_GetType());
  if (g != Group::kF && g != Group::kA && g != Group::k9) return CAMERA_STATUS_NOT_SUPPORTED;
  if (type < 0 || type > 4) return CAMERA_STATUS_PARAMETER_INVALID;
  return ChangeTriggerCfg([type](unsigned short word) {
    // The hardware code is the type plus one, so types 0 to 4 are stored as 1 to 5; type 2 sets
    // the bits to 0x0006. Clearing the old code first keeps the two from mixing.
    return static_cast<unsigned short>((word & ~kSignalMask) | ((type + 1) << 1));
  });
}

int CUsbCamera::SetInputIOMode(int index, emSdkInputIOMode mode) {
  (void)index;
  return ChangeTriggerCfg([mode](unsigned short word) {
    // Any mode other than the trigger mode clears the bit.
    return static_cast<unsigned short>(mode == INPUT_IO_MODE_TRIGGER ? (word | kTriggerInputBit)
                                                                      : (word & ~kTriggerInputBit));
  });
}

int CUsbCamera::SetTriggerPulseWidth(unsigned short width, unsigned short second) {
  // The second value reaches the hardware on kF in full and on type 9 with its low four bits; type
  // 8 and group A ignore it. Group B accepts the call without a write.
  switch (GroupOf(Fpga_GetType())) {
    case Group::kF:
      return WriteRegs(this, {{17, width}, {18, second}});
    case Group::k9:
      return WriteRegs(this, {{18, second & 0x0Fu}, {11, width}});
    case Group::k8:
    case Group::kA:
      return WriteFpgaReg(11, width);
    case Group::kB:
      return CAMERA_STATUS_SUCCESS;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
}

int CUsbCamera::SetTriggerFrameCount(unsigned int count) {
  // A count of 0 is treated as 1 before the range checks.
  if (count == 0) count = 1;
  const int type = Fpga_GetType();
  const Group g = GroupOf(type);
  if (g == Group::kF) return WritePair(10, 11, count);
  if (g == Group::k9 || g == Group::kA) {
    if (count > 0xFFFF) return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;  // a 16-bit register
    return WriteFpgaReg(3, count);
  }
  if (type == 306) {
    if (count > 0xFF) return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;  // bits 15..8 of register 6
    // Register 6 is also the trigger configuration register of group B, so the low byte must
    // survive: count 5 with a low byte of 0x13 writes 0x0513. The lock keeps ChangeTriggerCfg from
    // writing between the read and the write.
    std::lock_guard<std::recursive_mutex> lock(m_devLock);
    unsigned int v = 0;
    const int status = ReadFpgaReg(6, &v);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    return WriteFpgaReg(6, (count << 8) | (v & 0xFF));
  }
  return CAMERA_STATUS_NOT_SUPPORTED;
}

int CUsbCamera::SetTriggerJitterTime(int index, unsigned int time) {
  (void)index;
  const Group g = GroupOf(Fpga_GetType());
  // The FPGA boards take the full 32 bits in two registers; group A and type 9 have one register,
  // so larger times are refused instead of cut.
  if (g == Group::kF) return WritePair(12, 13, time);
  if (g == Group::k9 || g == Group::kA) {
    if (time > 0xFFFF) return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
    return WriteFpgaReg(4, time);
  }
  return CAMERA_STATUS_NOT_SUPPORTED;
}

int CUsbCamera::SetTriggerDelayTime(unsigned int time) {
  const Group g = GroupOf(Fpga_GetType());
  if (g == Group::kF) return WritePair(14, 15, time);
  if (g == Group::k9 || g == Group::kA) {
    if (time > kMax24Bit) return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
    // The low 16 bits go first here, then the top eight: 0x012345 writes 0x2345 to register 6 and
    // 0x01 to register 5.
    return WriteRegs(this, {{6, time & 0xFFFF}, {5, (time >> 16) & 0xFF}});
  }
  return CAMERA_STATUS_NOT_SUPPORTED;
}

// Register 128 acts as a command register: 1 fires a software trigger and 2, in ClrTimeStamp,
// clears the time stamp.
int CUsbCamera::SetSoftTrigger() { return WriteFpgaReg(128, 1); }

int CUsbCamera::ClrTimeStamp() {
  if (Fpga_GetType() == 0) return CAMERA_STATUS_NOT_SUPPORTED;
  return WriteFpgaReg(128, 2);
}

int CUsbCamera::RequestTransferFrame() { return CAMERA_STATUS_NOT_SUPPORTED; }

// ---- outputs -------------------------------------------------------------------------------------

namespace {
// Three-bit mode codes of an output. SetStrobeMode adds its mode to the first one, giving 0 or 1;
// 2 and 3 drive the line to a fixed state.
constexpr unsigned short kModeStrobe0 = 0;
constexpr unsigned short kModeOutputSet = 2;
constexpr unsigned short kModeOutputClear = 3;
constexpr unsigned short kModePwm = 4;
constexpr unsigned short kModeDisabled = 6;

// Replaces the three mode bits at the given position and keeps the rest, polarity included. With
// field 0x3FF, shift 5 and mode 4 the result is 0x39F.
unsigned short SetMode(unsigned short field, int modeShift, unsigned short mode) {
  return static_cast<unsigned short>((field & ~(7u << modeShift)) | ((mode & 7u) << modeShift));
}

bool ValidOutput(int index) { return index == 0 || index == 1; }

// Register pairs (high, low) of an output on the FPGA map.
struct OutputRegs {
  unsigned short delayHigh, delayLow, widthHigh, widthLow;
};
// Indexed by output, so the index must have passed ValidOutput. In PWM use the delay pair holds
// the period and the width pair the pulse width.
constexpr OutputRegs kOutputRegs[2] = {{22, 23, 20, 21}, {31, 32, 29, 30}};
}  // namespace

int CUsbCamera::SetStrobeMode(int index, emStrobeControl mode) {
  if (mode != 0 && mode != 1) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!ValidOutput(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  return ChangeOutputField(index, [mode](unsigned short f, int modeShift, int) {
    return SetMode(f, modeShift, static_cast<unsigned short>(kModeStrobe0 + mode));
  });
}

int CUsbCamera::SetStrobePolarity(int index, int polarity) {
  if (!ValidOutput(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  // Touches the polarity bit alone, so mode and polarity can be set in either order. Any non-zero
  // polarity sets the bit.
  return ChangeOutputField(index, [polarity](unsigned short f, int, int polarityBit) {
    const unsigned short bit = static_cast<unsigned short>(1u << polarityBit);
    return static_cast<unsigned short>(polarity ? (f | bit) : (f & ~bit));
  });
}

int CUsbCamera::SetOutputIOMode(int index, emSdkOutputIOMode mode) {
  if (!ValidOutput(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  unsigned short bits;
  switch (mode) {
    // These two modes write nothing: the mode bits change with the following SetStrobeMode or
    // SetOutputIOState call. Until then an output that was in PWM or disabled stays so.
    case OUTPUT_IO_MODE_STROBE:
    case OUTPUT_IO_MODE_GENERAL:
      return CAMERA_STATUS_SUCCESS;
    case OUTPUT_IO_MODE_PWM:
      bits = kModePwm;
      break;
    case OUTPUT_IO_MODE_DISABLE:
      bits = kModeDisabled;
      break;
    default:
      return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return ChangeOutputField(
      index, [bits](unsigned short f, int modeShift, int) { return SetMode(f, modeShift, bits); });
}

int CUsbCamera::SetOutputIOState(int index, int state) {
  if (!ValidOutput(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  // The level is itself a mode code, so this call also takes the output out of strobe or PWM mode.
  const unsigned short bits = state ? kModeOutputSet : kModeOutputClear;
  return ChangeOutputField(
      index, [bits](unsigned short f, int modeShift, int) { return SetMode(f, modeShift, bits); });
}

int CUsbCamera::SetStrobeDelayTime(int index, unsigned int time) {
  const Group g = GroupOf(Fpga_GetType());
  if (g == Group::kB) return CAMERA_STATUS_NOT_SUPPORTED;
  if (IsShortTimeBoard(g)) {
    if (time > kMax24Bit) return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
    if (index != 0) return CAMERA_STATUS_NOT_SUPPORTED;
    // Register 7 holds the top eight bits of both the delay (high byte) and the pulse width (low
    // byte). Read and write share one lock so that a concurrent width change is not lost.
    std::lock_guard<std::recursive_mutex> lock(m_devLock);
    unsigned int r7 = 0;
    const int status = ReadFpgaReg(7, &r7);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    // With a time of 0x012345 and 0x00AB in register 7, this writes 0x01AB there and 0x2345 to
    // register 9.
    return WriteRegs(this, {{7, (r7 & 0x00FF) | (((time >> 16) & 0xFF) << 8)}, {9, time & 0xFFFF}});
  }
  if (!ValidOutput(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  return WritePair(kOutputRegs[index].delayHigh, kOutputRegs[index].delayLow, time);
}

int CUsbCamera::SetStrobePulseWidth(int index, unsigned int width) {
  const Group g = GroupOf(Fpga_GetType());
  if (g == Group::kB) return CAMERA_STATUS_NOT_SUPPORTED;
  if (IsShortTimeBoard(g)) {
    if (width > kMax24Bit) return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
    if (index != 0) return CAMERA_STATUS_NOT_SUPPORTED;
    std::lock_guard<std::recursive_mutex> lock(m_devLock);
    unsigned int r7 = 0;
    const int status = ReadFpgaReg(7, &r7);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    // Counterpart of SetStrobeDelayTime: keeps the delay's high byte in register 7, replaces the
    // low byte and puts the remaining 16 bits in register 8.
    return WriteRegs(this, {{7, (r7 & 0xFF00) | ((width >> 16) & 0xFF)}, {8, width & 0xFFFF}});
  }
  if (!ValidOutput(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  return WritePair(kOutputRegs[index].widthHigh, kOutputRegs[index].widthLow, width);
}

int CUsbCamera::SetOutputPWM(int index, unsigned int period, unsigned int width) {
  // Limiting the width to the period also means that the 24-bit check of the period below covers
  // both values.
  width = std::min(width, period);
  const Group g = GroupOf(Fpga_GetType());
  if (g == Group::kB) return CAMERA_STATUS_NOT_SUPPORTED;
  if (IsShortTimeBoard(g)) {
    if (index != 0) return CAMERA_STATUS_NOT_SUPPORTED;
    if (period > kMax24Bit) return CAMERA_STATUS_PARAMETER_OUT_OF_RANGE;
    // Both halves of register 7 are known here, so it needs no read first. These are the strobe
    // delay and width registers, so earlier strobe times are overwritten. Selecting the PWM mode
    // itself is left to SetOutputIOMode.
    return WriteRegs(this, {{9, period & 0xFFFF},
                            {8, width & 0xFFFF},
                            {7, (((period >> 16) & 0xFF) << 8) | ((width >> 16) & 0xFF)}});
  }
  if (!ValidOutput(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  const OutputRegs& r = kOutputRegs[index];
  const int status = WritePair(r.delayHigh, r.delayLow, period);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  return WritePair(r.widthHigh, r.widthLow, width);
}

int CUsbCamera::GetInputIOState(int index, int* state) {
  if (index != 0) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned int v = 0;
  const int status = ReadFpgaReg(130, &v);
  // Hands out the register value as read, without reducing it to 0 or 1; on failure the caller's
  // variable is left alone.
  if (status == CAMERA_STATUS_SUCCESS) *state = static_cast<int>(v);
  return status;
}
