// The programming command sets of the USB boards' logic: the MachXO2
// sysCONFIG commands (opcode and operands as written) with its status bits,
// and the instructions of the self-loading FPGA behind the JTAG bridge.
#pragma once

#include <cstdint>

namespace tavo {
namespace logic {

// MachXO2 status register bits.
constexpr uint32_t kXO2Done = 1u << 8;
constexpr uint32_t kXO2Busy = 1u << 12;
constexpr uint32_t kXO2Fail = 1u << 13;
constexpr uint32_t kXO2Bits9To13 = 0x3E00;

constexpr unsigned char kIscEnableX[] = {0x74, 0x08, 0x00};
constexpr unsigned char kIscEnable[] = {0xC6, 0x08, 0x00};
constexpr unsigned char kIscDisable[] = {0x26, 0x00, 0x00};
constexpr unsigned char kIscErase[] = {0x0E, 0x0C, 0x00, 0x00};  // configuration and user flash
constexpr unsigned char kInitAddress[] = {0x46, 0x00, 0x00, 0x00};
constexpr unsigned char kInitAddrUfm[] = {0x47, 0x00, 0x00, 0x00};
constexpr unsigned char kProgIncrNv[] = {0x70, 0x00, 0x00, 0x01};
constexpr unsigned char kReadIncrNv[] = {0x73, 0x00, 0x00, 0x01};
constexpr unsigned char kProgUfm[] = {0xC9, 0x00, 0x00, 0x01};
constexpr unsigned char kReadUfm[] = {0xCA, 0x00, 0x00, 0x01};
constexpr unsigned char kProgFeature[] = {0xE4, 0x00, 0x00, 0x00};
constexpr unsigned char kReadFeature[] = {0xE7, 0x00, 0x00, 0x00};
constexpr unsigned char kProgFeabits[] = {0xF8, 0x00, 0x00, 0x00};
constexpr unsigned char kReadFeabits[] = {0xFB, 0x00, 0x00, 0x00};
constexpr unsigned char kProgramDone[] = {0x5E, 0x00, 0x00, 0x00};
constexpr unsigned char kProgramSecurity[] = {0xCE, 0x00, 0x00, 0x00};
constexpr unsigned char kRefresh[] = {0x79, 0x00, 0x00};
constexpr unsigned char kReadStatus[] = {0x3C, 0x00, 0x00, 0x00};
constexpr unsigned char kUserCode[] = {0xC0, 0x00, 0x00, 0x00};
constexpr unsigned char kNoOp[] = {0xFF};

// Instructions of the self-loading FPGA.
constexpr unsigned char kNop = 0x02, kEraseSram = 0x05, kAfterErase = 0x09, kIdCode = 0x11,
                        kResetAddr = 0x12, kConfigEnable = 0x15, kWriteSram = 0x17,
                        kConfigDisable = 0x3A, kReload = 0x3C, kStatus = 0x41, kWritePage = 0x71,
                        kEraseFlash = 0x75;
constexpr uint32_t kGwDone = 0x2000;
constexpr unsigned char kPageMarker[4] = {0x4E, 0x31, 0x57, 0x47};  // "N1WG"

}  // namespace logic
}  // namespace tavo
