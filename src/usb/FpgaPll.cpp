/*
 * Computes the settings of the FPGA's PLL for a multiplier and a set of divides, and writes them
 * through a reconfiguration port reached by FPGA registers. Each divide becomes high and low
 * counter times; kMap scatters these and the lock and filter bits over the port registers, and
 * ComputePortValues returns them with masks. PllReconfigure reads, merges, writes and verifies the
 * registers with the PLL held in reset, then releases it and checks for lock. PLL_Setting chooses
 * between this path and the plain register or clock-chip writes of other board types.
 */
#include "usb/FpgaPll.h"

#include <array>
#include <mutex>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"
#include "usb/UsbCamera.h"

namespace pll {
namespace {

constexpr uint32_t kDuty50 = 50000;

// ---- lookup tables ---------------------------------------------------------------
// Only the rows known here are filled; `known` marks them.
struct LockRow {
  bool known;
  uint8_t refDelay, fbDelay;  // two 5-bit delay fields (bits 39..35, 34..30)
  uint16_t lockCount, saturation, unlockCount;  // 10 bits each
};

// Built at compile time. Row m sits at index m - 1, and a row that is not set stays zero with
// known false, as for m = 5. The saturation of 1001 and unlock count of 1 are the same in each
// filled row.
constexpr std::array<LockRow, kLockRows> MakeLockTable() {
  std::array<LockRow, kLockRows> t{};
  auto set = [&t](unsigned m, uint8_t a, uint8_t b, uint16_t lock) {
    t[m - 1] = LockRow{true, a, b, lock, 1001, 1};
  };
  set(1, 9, 7, 1000);
  set(2, 9, 7, 1000);
  set(3, 13, 11, 1000);
  set(4, 18, 16, 1000);
  set(9, 31, 29, 1000);
  set(10, 31, 29, 1000);
  set(11, 31, 29, 900);
  set(12, 31, 29, 825);
  set(20, 31, 29, 500);
  set(30, 31, 29, 325);
  // From 40 up the settings no longer change with m, so one loop fills the rest of the table.
  for (unsigned m = 40; m <= 64; ++m) set(m, 31, 29, 250);
  return t;
}
constexpr std::array<LockRow, kLockRows> kLockTable = MakeLockTable();

struct FilterRow {
  bool known;
  uint16_t high, low;  // 10-bit loop-filter settings
};

// Fewer rows are filled here than in the lock table: m = 45 has lock settings but no filter
// settings, which is why the two known flags are tracked apart.
constexpr std::array<FilterRow, kFilterRows> MakeFilterTable() {
  std::array<FilterRow, kFilterRows> t{};
  auto set = [&t](unsigned m, uint16_t high, uint16_t low) { t[m - 1] = FilterRow{true, high, low}; };
  set(1, 0x2F2, 0x371);
  set(2, 0x3F5, 0x3B1);
  set(10, 0x3BE, 0x0B1);
  set(20, 0x2BF, 0x131);
  set(30, 0x33F, 0x231);
  set(40, 0x0BC, 0x132);
  set(50, 0x233, 0x232);
  set(64, 0x133, 0x232);
  return t;
}
constexpr std::array<FilterRow, kFilterRows> kFilterTable = MakeFilterTable();

// ---- the bit map ------------------------------------------------------------------
enum Src : uint8_t { kHigh, kLow, kEdge, kNoCount, kLock, kFilter, kRaw };
// The order is an index: O0 to O5, M and D select the entries 0 to 7 of the counter array in
// ComputePortValues. kNone would lie past its end, so it may go only with kLock and kFilter, which
// do not read a counter.
enum Ctr : uint8_t { O0, O1, O2, O3, O4, O5, M, D, kNone };

// One destination bit and where its value comes from. {0x06, 15, kLow, O1, 4} puts bit 4 of o1's
// low time into bit 15 of register 0x06; with o1 = 32 the low time is 16, so that bit is set. For
// kEdge and kNoCount the idx is not used, as these are single flags.
struct Place {
  uint8_t address;
  uint8_t bit;
  Src src;
  Ctr ctr;
  uint8_t idx;  // field bit, lock bit, filter bit or divide bit
};

// Counter fields are spread without a regular pattern, even across registers: o1's low time lies
// in 0x06 except for bit 0, which is in 0x11. Each address here must also be in kPortRegTable, or
// IndexOf runs into its assertion.
constexpr Place kMap[] = {
    // 0x06; bits 5 and 2 carry o1's divide bit 1 and its edge flag
    {0x06, 15, kLow, O1, 4}, {0x06, 14, kLow, O1, 5}, {0x06, 13, kLow, O1, 3},
    {0x06, 12, kNoCount, O1, 0}, {0x06, 11, kLow, O1, 1}, {0x06, 10, kLow, O1, 2},
    {0x06, 9, kHigh, O1, 5}, {0x06, 7, kHigh, O1, 3}, {0x06, 6, kHigh, O1, 2},
    {0x06, 5, kRaw, O1, 1}, {0x06, 4, kHigh, O1, 1}, {0x06, 2, kEdge, O1, 0},
    // 0x07; bits 4 and 0 carry o1's edge flag and its divide bit 0
    {0x07, 12, kHigh, O1, 5}, {0x07, 11, kHigh, O1, 3}, {0x07, 10, kHigh, O1, 4},
    {0x07, 9, kHigh, O1, 2}, {0x07, 8, kHigh, O1, 1}, {0x07, 7, kHigh, O1, 0},
    {0x07, 4, kEdge, O1, 0}, {0x07, 0, kRaw, O1, 0},
    // 0x08
    {0x08, 13, kLow, O2, 5}, {0x08, 11, kNoCount, O2, 0}, {0x08, 10, kLow, O2, 4},
    {0x08, 9, kLow, O2, 3}, {0x08, 8, kLow, O2, 2}, {0x08, 7, kLow, O2, 0},
    // 0x09
    {0x09, 9, kHigh, O2, 4}, {0x09, 7, kHigh, O2, 3}, {0x09, 6, kHigh, O2, 2},
    {0x09, 5, kHigh, O2, 0}, {0x09, 4, kHigh, O2, 1}, {0x09, 3, kEdge, O2, 0},
    // 0x0A
    {0x0A, 14, kEdge, O3, 0}, {0x0A, 9, kLow, O3, 5}, {0x0A, 8, kLow, O3, 4},
    {0x0A, 7, kNoCount, O3, 0}, {0x0A, 6, kLow, O3, 2}, {0x0A, 5, kLow, O3, 0},
    {0x0A, 4, kLow, O3, 1},
    // 0x0B
    {0x0B, 15, kLow, O0, 5}, {0x0B, 9, kLow, O0, 4}, {0x0B, 7, kHigh, O3, 5},
    {0x0B, 6, kHigh, O3, 4}, {0x0B, 5, kHigh, O3, 3}, {0x0B, 3, kHigh, O3, 1},
    {0x0B, 2, kHigh, O3, 2}, {0x0B, 0, kHigh, O3, 0},
    // 0x0C
    {0x0C, 15, kHigh, O4, 1}, {0x0C, 14, kHigh, O4, 2}, {0x0C, 12, kHigh, O4, 0},
    {0x0C, 10, kEdge, O4, 0}, {0x0C, 5, kLow, O4, 4}, {0x0C, 4, kLow, O4, 5},
    {0x0C, 3, kLow, O4, 3}, {0x0C, 2, kNoCount, O4, 0}, {0x0C, 1, kLow, O4, 1},
    {0x0C, 0, kLow, O4, 2},
    // 0x0D
    {0x0D, 15, kLow, O5, 2}, {0x0D, 14, kLow, O5, 3}, {0x0D, 13, kLow, O5, 0},
    {0x0D, 12, kLow, O5, 1}, {0x0D, 6, kLow, O0, 3}, {0x0D, 5, kLow, O0, 0},
    {0x0D, 4, kLow, O0, 2}, {0x0D, 2, kHigh, O4, 5}, {0x0D, 1, kHigh, O4, 3},
    {0x0D, 0, kHigh, O4, 4},
    // 0x0E
    {0x0E, 15, kHigh, O5, 4}, {0x0E, 14, kHigh, O5, 5}, {0x0E, 13, kHigh, O5, 2},
    {0x0E, 12, kHigh, O5, 3}, {0x0E, 11, kHigh, O5, 0}, {0x0E, 10, kHigh, O5, 1},
    {0x0E, 8, kEdge, O5, 0}, {0x0E, 3, kLow, O5, 5}, {0x0E, 1, kNoCount, O5, 0},
    {0x0E, 0, kLow, O5, 4},
    // 0x0F
    {0x0F, 15, kLow, M, 4}, {0x0F, 14, kLow, M, 5}, {0x0F, 13, kLow, M, 3},
    {0x0F, 12, kNoCount, M, 0}, {0x0F, 11, kLow, M, 1}, {0x0F, 10, kLow, M, 2},
    {0x0F, 9, kLow, M, 0}, {0x0F, 3, kNoCount, O0, 0}, {0x0F, 2, kLow, O0, 1},
    // 0x10
    {0x10, 14, kHigh, O0, 3}, {0x10, 13, kHigh, O0, 5}, {0x10, 12, kHigh, O0, 4},
    {0x10, 11, kHigh, M, 4}, {0x10, 10, kHigh, M, 5}, {0x10, 9, kHigh, M, 3},
    {0x10, 8, kHigh, M, 2}, {0x10, 7, kHigh, M, 1}, {0x10, 6, kHigh, M, 0},
    {0x10, 5, kEdge, M, 0},
    // 0x11
    {0x11, 9, kLow, O3, 3}, {0x11, 7, kHigh, O2, 5}, {0x11, 6, kLow, O2, 1},
    {0x11, 5, kHigh, O1, 4}, {0x11, 4, kLow, O1, 0}, {0x11, 3, kHigh, O0, 0},
    {0x11, 1, kHigh, O0, 2}, {0x11, 0, kHigh, O0, 1},
    // 0x12
    {0x12, 9, kLow, O4, 0},
    // 0x13
    {0x13, 15, kHigh, D, 5}, {0x13, 13, kHigh, D, 4}, {0x13, 11, kHigh, D, 1},
    {0x13, 10, kHigh, D, 2}, {0x13, 9, kLow, D, 0}, {0x13, 7, kLow, D, 5},
    {0x13, 6, kLow, D, 2}, {0x13, 4, kEdge, D, 0},
    // 0x14
    {0x14, 15, kLock, kNone, 1}, {0x14, 14, kLock, kNone, 2}, {0x14, 12, kLock, kNone, 0},
    // 0x15
    {0x15, 14, kNoCount, D, 0}, {0x15, 3, kLock, kNone, 38}, {0x15, 1, kLock, kNone, 32},
    {0x15, 0, kLock, kNone, 39},
    // 0x16
    {0x16, 15, kLock, kNone, 15}, {0x16, 14, kLock, kNone, 13}, {0x16, 13, kLock, kNone, 27},
    {0x16, 12, kLock, kNone, 16}, {0x16, 10, kLock, kNone, 10}, {0x16, 8, kHigh, D, 3},
    {0x16, 7, kLow, D, 1}, {0x16, 5, kHigh, D, 0}, {0x16, 3, kLow, D, 3},
    {0x16, 1, kLow, D, 4},
    // 0x17
    {0x17, 5, kLock, kNone, 17}, {0x17, 3, kLock, kNone, 8}, {0x17, 2, kLock, kNone, 9},
    {0x17, 1, kLock, kNone, 23}, {0x17, 0, kLock, kNone, 22},
    // 0x18
    {0x18, 15, kFilter, kNone, 6}, {0x18, 14, kFilter, kNone, 7}, {0x18, 13, kFilter, kNone, 0},
    {0x18, 11, kFilter, kNone, 2}, {0x18, 10, kFilter, kNone, 1}, {0x18, 9, kFilter, kNone, 3},
    {0x18, 8, kFilter, kNone, 9}, {0x18, 7, kFilter, kNone, 8}, {0x18, 6, kLock, kNone, 26},
    {0x18, 2, kLock, kNone, 19}, {0x18, 1, kLock, kNone, 18},
    // 0x19
    {0x19, 15, kLock, kNone, 24}, {0x19, 14, kLock, kNone, 25}, {0x19, 13, kLock, kNone, 21},
    {0x19, 12, kLock, kNone, 14}, {0x19, 11, kLock, kNone, 11}, {0x19, 10, kLock, kNone, 12},
    {0x19, 9, kLock, kNone, 20}, {0x19, 8, kLock, kNone, 6}, {0x19, 7, kLock, kNone, 35},
    {0x19, 6, kLock, kNone, 36}, {0x19, 5, kLock, kNone, 37}, {0x19, 4, kLock, kNone, 3},
    {0x19, 3, kLock, kNone, 33}, {0x19, 2, kLock, kNone, 31}, {0x19, 1, kLock, kNone, 34},
    {0x19, 0, kLock, kNone, 30},
    // 0x1A
    {0x1A, 1, kLock, kNone, 28}, {0x1A, 0, kLock, kNone, 29},
    // 0x1D
    {0x1D, 15, kLock, kNone, 7}, {0x1D, 14, kLock, kNone, 4}, {0x1D, 12, kLock, kNone, 5},
};

struct ZeroMask {
  uint8_t address;
  uint16_t bits;
};
// Only ZeroBits reads this table. ComputePortValues gets the zeros by itself, because a bit that
// is neither kept nor mapped stays 0 under a set mask bit. For register 0x07 the keep mask 0xE02C
// leaves 0x1FD3, made of the mapped bits 0x1F91 and the zeros 0x0042.
constexpr ZeroMask kZeros[] = {
    {0x05, 0xAF00}, {0x07, 0x0042}, {0x08, 0x907E}, {0x09, 0xF004}, {0x0A, 0x0C0E},
    {0x0B, 0x7C02}, {0x0C, 0x20C0}, {0x0D, 0x0F80}, {0x0E, 0x0224}, {0x0F, 0x01F0},
    {0x10, 0x0013}, {0x11, 0x0104}, {0x12, 0x0D00}, {0x13, 0x000F},
};

// Turns a port address into the table position shared by bits, mask and kPortRegTable. The
// addresses are not contiguous (0x1A is followed by 0x1D), so a subtraction would not do.
size_t IndexOf(uint8_t address) {
  for (size_t i = 0; i < kPortRegs; ++i)
    if (kPortRegTable[i].address == address) return i;
  TAVO_ASSERT("src/FpgaPll", false);
  return 0;
}

struct Counter {
  uint32_t high, low, edge, noCount, divide;
};

// Unpacks the word of pll_divider into its fields and keeps the raw divide for the kRaw entries. A
// divide of 5 gives high 2, low 3, edge 1 and no-count 0.
Counter Split(uint32_t divide) {
  const uint32_t w = pll_divider(divide, kDuty50);
  return Counter{(w >> 6) & 0x3F, w & 0x3F, (w >> 13) & 1, (w >> 12) & 1, divide};
}

}  // namespace

// The order fixes the meaning of index i in PortValues and the order in which PllReconfigure reads
// and writes the port.
const PortReg kPortRegTable[kPortRegs] = {
    {0x05, 0x50FF}, {0x06, 0x010B}, {0x07, 0xE02C}, {0x08, 0x4001}, {0x09, 0x0D03},
    {0x0A, 0xB001}, {0x0B, 0x0110}, {0x0C, 0x0B00}, {0x0D, 0x0008}, {0x0E, 0x00D0},
    {0x0F, 0x0003}, {0x10, 0x800C}, {0x11, 0xFC00}, {0x12, 0xF0FF}, {0x13, 0x5120},
    {0x14, 0x2FFF}, {0x15, 0xBFF4}, {0x16, 0x0A55}, {0x17, 0xFFD0}, {0x18, 0x1039},
    {0x19, 0x0000}, {0x1A, 0xFFFC}, {0x1D, 0x2FFF},
};

// Rounds half up to `precision` fraction bits, but leaves the lower bits in place, so callers must
// cut them off by shifting. With precision 1, a value of 256 (0.25) becomes 768, whose bits from 9
// upward read 0.5.
uint32_t round_frac(uint32_t value, unsigned precision) {
  if (value & (1u << (9 - precision))) return value + (1u << (10 - precision));
  return value;
}

uint32_t pll_divider(uint32_t divide, uint32_t duty) {
  // The general path would go wrong here: its two clamps would first raise the high time to 1 and
  // then lower it to 0.
  if (divide == 1) return 0x1041;  // high 1, low 1, no-count
  // The duty is scaled to 1024 for 100 % before the multiplication. At 50 % and divide 5 this is
  // 512 * 5 = 2560, or 2.5 cycles: high 2, edge 1, low 3, packed as 0x2083.
  const uint32_t t = round_frac(((duty << 10) / 100000) * divide, 1);
  uint32_t high = (t >> 10) & 0x7F;
  uint32_t edge = (t >> 9) & 1;
  // A high time of 0 is raised to one whole cycle. Divide 3 at 10 % gives 306, rounded to 818,
  // which is less than 1024 and so would have high 0 and edge 1.
  if (high == 0) {
    high = 1;
    edge = 0;
  }
  // The low time needs at least one cycle as well. Divide 2 at 100 % gives high 2, which becomes
  // high 1 with the edge flag set and low 1.
  if (high == divide) {
    high = divide - 1;
    edge = 1;
  }
  const uint32_t low = divide - high;
  // Each time has 6 bits, so 64 is stored as 0: divide 128 at 50 % has both times 64 and packs to
  // 0.
  return (edge << 13) | ((high & 0x3F) << 6) | (low & 0x3F);
}

// Converts the phase into a delay in whole cycles and a tap in eighths of a cycle. Divide 10 at
// 45000 (45 degrees) is 1.25 cycles, or 1280 in fixed point: delay 1, tap 2, result 0x81.
uint32_t pll_phase(uint32_t divide, int32_t phase) {
  int64_t ph = phase;
  // Only one turn is added, so the phase must not be below -360000; -90000 becomes 270000.
  if (ph < 0) ph += 360000;
  const int64_t p = ((ph << 10) / 1000 * static_cast<int64_t>(divide)) / 360;
  const uint32_t r = round_frac(static_cast<uint32_t>(p), 3);
  const uint32_t tap = (r >> 7) & 0x7;
  const uint32_t delay = (r >> 10) & 0x3F;
  return (tap << 6) | delay;
}

uint32_t s6_pll_count_calc(uint32_t divide, int32_t phase, uint32_t duty) {
  // The divider word fills bits 13..0 at most, so the phase field above it cannot collide with it.
  return (pll_phase(divide, phase) << 14) | pll_divider(divide, duty);
}

bool s6_pll_lock_lookup(unsigned m, uint16_t out[3]) {
  TAVO_ASSERT("src/FpgaPll", m >= 1 && m <= kLockTable.size());
  const LockRow& r = kLockTable[m - 1];
  if (!r.known) return false;
  // The delay field at bit 30 straddles the first two output words. For m = 1 the fields 9, 7,
  // 1000, 1001 and 1 give the words 0x0049, 0xFE8F and 0xA401.
  const uint64_t e = (static_cast<uint64_t>(r.refDelay & 0x1F) << 35) |
                     (static_cast<uint64_t>(r.fbDelay & 0x1F) << 30) |
                     (static_cast<uint64_t>(r.lockCount & 0x3FF) << 20) |
                     (static_cast<uint64_t>(r.saturation & 0x3FF) << 10) | (r.unlockCount & 0x3FF);
  out[0] = static_cast<uint16_t>((e >> 32) & 0xFF);
  out[1] = static_cast<uint16_t>((e >> 16) & 0xFFFF);
  out[2] = static_cast<uint16_t>(e & 0xFFFF);
  return true;
}

// Leaves *value alone when the row is unknown, so the caller's start value stays.
bool s6_pll_filter_lookup(unsigned m, bool highBandwidth, uint16_t* value) {
  TAVO_ASSERT("src/FpgaPll", m >= 1 && m <= kFilterTable.size());
  const FilterRow& r = kFilterTable[m - 1];
  if (!r.known) return false;
  *value = highBandwidth ? r.high : r.low;
  return true;
}

uint16_t AssignedBits(size_t index) {
  uint16_t bits = 0;
  for (const Place& p : kMap)
    if (p.address == kPortRegTable[index].address) bits |= static_cast<uint16_t>(1u << p.bit);
  return bits;
}

uint16_t ZeroBits(size_t index) {
  for (const ZeroMask& z : kZeros)
    if (z.address == kPortRegTable[index].address) return z.bits;
  return 0;
}

// Pure calculation without device access. PllReconfigure merges the result as (current & ~mask) |
// bits, so a bit outside the mask keeps what the PLL holds.
PortValues ComputePortValues(unsigned m, unsigned d, const unsigned char o[6]) {
  Counter c[8];
  for (int i = 0; i < 6; ++i) c[i] = Split(o[i]);
  c[M] = Split(m);
  c[D] = Split(d);
  uint16_t lockWords[3] = {0, 0, 0};
  uint16_t filter = 0;
  PortValues v{};
  v.lockKnown = s6_pll_lock_lookup(m, lockWords);
  v.filterKnown = s6_pll_filter_lookup(m, true, &filter);
  const uint64_t lock = (static_cast<uint64_t>(lockWords[0]) << 32) |
                        (static_cast<uint64_t>(lockWords[1]) << 16) | lockWords[2];
  // The masks have to be complete before the map is walked, since unknown lock or filter rows take
  // bits out of them again. Register 0x05 has no mapped bits: its mask is 0xAF00 and its bits stay
  // 0.
  for (size_t i = 0; i < kPortRegs; ++i) {
    v.bits[i] = 0;
    v.mask[i] = static_cast<uint16_t>(~kPortRegTable[i].keep);
  }
  for (const Place& p : kMap) {
    const size_t i = IndexOf(p.address);
    uint32_t bit = 0;
    switch (p.src) {
      case kHigh:
        bit = (c[p.ctr].high >> p.idx) & 1;
        break;
      case kLow:
        bit = (c[p.ctr].low >> p.idx) & 1;
        break;
      case kEdge:
        bit = c[p.ctr].edge;
        break;
      case kNoCount:
        bit = c[p.ctr].noCount;
        break;
      case kRaw:
        bit = (c[p.ctr].divide >> p.idx) & 1;
        break;
      case kLock:
        // Without a known row the computed bit means nothing, so the mask gives the position back
        // to the value read from the PLL.
        if (!v.lockKnown) v.mask[i] &= static_cast<uint16_t>(~(1u << p.bit));
        bit = (lock >> p.idx) & 1;
        break;
      case kFilter:
        if (!v.filterKnown) v.mask[i] &= static_cast<uint16_t>(~(1u << p.bit));
        bit = (filter >> p.idx) & 1;
        break;
    }
    if (bit) v.bits[i] |= static_cast<uint16_t>(1u << p.bit);
  }
  // Keeps bits inside mask, which the merge needs because it ORs them in without masking again.
  for (size_t i = 0; i < kPortRegs; ++i) v.bits[i] &= v.mask[i];
  return v;
}

}  // namespace pll

// ---- CUsbCamera clock operations ---------------------------------------------------------

namespace {

constexpr unsigned short kPortStrobe = 6;   // 1 read, 2 write, then 0
constexpr unsigned short kPortAddress = 7;  // bits 7..1 address, bit 0 PLL reset
constexpr unsigned short kPortDataIn = 8;
constexpr unsigned short kPortDataOut = 9;
constexpr unsigned short kPllStatus = 131;  // bit 0: locked
constexpr unsigned char kClockChip = 0x41;
constexpr int kAttempts = 10;

}  // namespace

// Reads one port register: address, read strobe on and off, then the data. The || chain runs these
// steps in order and stops at the first failure, so *value is written only after a complete read.
int CUsbCamera::PortRead(unsigned char address, uint16_t* value) {
  unsigned int v = 0;
  // Bit 0 stays 1 so that selecting an address does not release the PLL from reset. Address 0x06
  // is written as 0x0D.
  if (WriteFpgaReg(kPortAddress, (static_cast<unsigned int>(address) << 1) | 1) !=
          CAMERA_STATUS_SUCCESS ||
      WriteFpgaReg(kPortStrobe, 1) != CAMERA_STATUS_SUCCESS ||
      WriteFpgaReg(kPortStrobe, 0) != CAMERA_STATUS_SUCCESS ||
      ReadFpgaReg(kPortDataOut, &v) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_FAILED;
  *value = static_cast<uint16_t>(v);
  return CAMERA_STATUS_SUCCESS;
}

// Address and data are in place before the strobe rises, and a failed step skips the rest, so a
// value is not strobed to an old address.
int CUsbCamera::PortWrite(unsigned char address, uint16_t value) {
  int status = WriteFpgaReg(kPortAddress, (static_cast<unsigned int>(address) << 1) | 1);
  if (status == CAMERA_STATUS_SUCCESS) status = WriteFpgaReg(kPortDataIn, value);
  if (status == CAMERA_STATUS_SUCCESS) status = WriteFpgaReg(kPortStrobe, 2);
  if (status == CAMERA_STATUS_SUCCESS) status = WriteFpgaReg(kPortStrobe, 0);
  return status;
}

// m indexes the lookup tables and must be 1 to 64. The settings are computed before the lock is
// taken, as they need no device access.
int CUsbCamera::PllReconfigure(unsigned char m, unsigned char d, const unsigned char o[6]) {
  TAVO_ASSERT("src/UsbCamera", m >= 1 && m <= pll::kLockRows);
  const pll::PortValues want = pll::ComputePortValues(m, d, o);
  if (!want.lockKnown || !want.filterKnown)
    TLOG_Q("PLL multiplier %u: %s settings kept as the PLL holds them\n", m,
           !want.lockKnown ? "lock" : "filter");
  // One reconfiguration is a chain of about 300 requests: keep it whole.
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // Ends the reset on the error paths. The result of this write is ignored so that the caller sees
  // the status that caused the exit.
  auto release = [this](int status) {
    WriteFpgaReg(kPortAddress, 0);
    return status;
  };
  // Each attempt starts from a fresh read of the port. A full pass makes 23 * 3 = 69 port accesses
  // of four register accesses each, 276 in all.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int status = WriteFpgaReg(kPortAddress, 1);
    if (status != CAMERA_STATUS_SUCCESS) return release(status);
    uint16_t value[pll::kPortRegs];
    // All registers are read and merged before the first one is written, so a failed read ends the
    // call with the port contents unchanged in this attempt.
    for (size_t i = 0; i < pll::kPortRegs; ++i) {
      uint16_t cur = 0;
      if (PortRead(pll::kPortRegTable[i].address, &cur) != CAMERA_STATUS_SUCCESS)
        return release(CAMERA_STATUS_FAILED);
      // Suppose 0x05 reads 0xFFFF: its mask 0xAF00 clears the computed positions and 0x50FF is
      // written.
      value[i] = static_cast<uint16_t>((cur & ~want.mask[i]) | want.bits[i]);
    }
    for (size_t i = 0; i < pll::kPortRegs; ++i) {
      status = PortWrite(pll::kPortRegTable[i].address, value[i]);
      if (status != CAMERA_STATUS_SUCCESS) return release(status);
    }
    bool same = true;
    for (size_t i = 0; i < pll::kPortRegs && same; ++i) {
      uint16_t back = 0;
      if (PortRead(pll::kPortRegTable[i].address, &back) != CAMERA_STATUS_SUCCESS)
        return release(CAMERA_STATUS_FAILED);
      same = back == value[i];
    }
    // A register that reads back differently starts the next attempt with the reset still held;
    // the PLL is not started on settings that did not arrive.
    if (!same) continue;
    // Lock can only be judged with the reset released. A failed status read below counts as not
    // locked and leads to another attempt.
    status = WriteFpgaReg(kPortAddress, 0);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    unsigned int locked = 0;
    if (ReadFpgaReg(kPllStatus, &locked) == CAMERA_STATUS_SUCCESS && (locked & 1))
      return CAMERA_STATUS_SUCCESS;
    for (int i = 0; i < 10; ++i) Sleep(2);
  }
  // Never leave the PLL held in reset, and never call a PLL that did not
  // lock a success.
  TLOG_Q("PLL did not lock after %d attempts\n", kAttempts);
  return release(CAMERA_STATUS_FAILED);
}

// Not every type uses every argument: the clock-chip types take output divides only, and types 9
// and 108 use m, d and o0.
int CUsbCamera::PLL_Setting(unsigned char m, unsigned char d, unsigned char o0, unsigned char o1,
                            unsigned char o2, unsigned char o3, unsigned char o4,
                            unsigned char o5) {
  const int type = Fpga_GetType();
  // Both registers hold 64 minus the setting. With m = 20, d = 2 and o0 = 8, the input word is
  // 0x3E2C and the output word 0x003C. The output word is written again with bit 15 set only after
  // both values are in place.
  auto selects = [&](unsigned short regOut, unsigned short regIn) {
    const unsigned int out = (64u - o0 / 2u) & 0xFF;
    const unsigned int in = ((64u - m) & 0xFF) | (((64u - d) & 0xFF) << 8);
    int status = WriteFpgaReg(regOut, out);
    if (status == CAMERA_STATUS_SUCCESS) status = WriteFpgaReg(regIn, in);
    if (status == CAMERA_STATUS_SUCCESS) status = WriteFpgaReg(regOut, out | 0x8000);
    return status;
  };
  // Sends one register and value pair to the clock chip over the I2C bridge; whatever the failure,
  // the caller gets CAMERA_STATUS_IO_ERROR.
  auto chip = [this](unsigned char reg, unsigned char value) {
    unsigned char b[2] = {reg, value};
    return ioctl(usbreq::kI2cBridge, kClockChip, 1, 0, nullptr, 2, b) == CAMERA_STATUS_SUCCESS
               ? CAMERA_STATUS_SUCCESS
               : CAMERA_STATUS_IO_ERROR;
  };
  switch (type) {
    case 9:
      return selects(17, 16);
    case 108:
      // On this type registers 6 and 7 hold the divider settings, not the strobe and address of
      // the reconfiguration port.
      return selects(7, 6);
    case 300:
    case 301:
    case 302:
    case 305:
      return chip(0xC8, o2);
    case 304: {
      int status = chip(0xC6, o0);
      if (status == CAMERA_STATUS_SUCCESS) status = chip(0xC7, o1);
      if (status == CAMERA_STATUS_SUCCESS) status = chip(0xC8, o2);
      return status;
    }
    case 8:
    case 306:
      // These types have nothing to set, so the call succeeds whatever the divides are.
      return CAMERA_STATUS_SUCCESS;
    default: {
      const unsigned char o[6] = {o0, o1, o2, o3, o4, o5};
      // A divide of 0 has no counter setting (6-bit high and low times
      // reach divides of 128).
      bool valid = d >= 1 && d <= 128;
      // One bad output divide refuses the whole call before the PLL is touched, even if that
      // output is not in use.
      for (unsigned char v : o) valid = valid && v >= 1 && v <= 128;
      if (!valid) {
        TLOG_Q("PLL divides refused: d %u, outputs %u %u %u %u %u %u\n", d, o0, o1, o2, o3, o4, o5);
        return CAMERA_STATUS_PARAMETER_INVALID;
      }
      return PllReconfigure(m, d, o);
    }
  }
}

// Writes the whole register, which clears the port address as well. That does no harm to PortRead
// and PortWrite, as they set the address on each access.
int CUsbCamera::PLL_enable(unsigned char on) {
  if (IsCpldFamily(Fpga_GetType())) return CAMERA_STATUS_SUCCESS;
  return WriteFpgaReg(kPortAddress, on == 0 ? 1 : 0);  // reset held while disabled
}
