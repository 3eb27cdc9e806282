// Counter arithmetic and lookup tables of the FPGA's PLL dynamic
// reconfiguration port, and the placement of the computed counter bits into
// the 23 port registers. CUsbCamera::PLL_Setting drives the port with them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pll {

// Fixed point with 10 fraction bits; duty cycles in thousandths of a
// percent (50000 = 50 %), phases in thousandths of a degree.
uint32_t round_frac(uint32_t value, unsigned precision);
// 14 bits: 13 edge, 12 no-count, 11..6 high time, 5..0 low time.
uint32_t pll_divider(uint32_t divide, uint32_t duty);
// 9 bits: 8..6 phase tap, 5..0 delay time.
uint32_t pll_phase(uint32_t divide, int32_t phase);
// (pll_phase << 14) | pll_divider: 23 bits.
uint32_t s6_pll_count_calc(uint32_t divide, int32_t phase, uint32_t duty);

// The lock table (40-bit entries indexed by m - 1) as three words: bits
// 39..32, 31..16 and 15..0. False for a row this table does not carry.
bool s6_pll_lock_lookup(unsigned m, uint16_t out[3]);
// One half of the 20-bit loop-filter entry (high or low bandwidth); false
// for a row this table does not carry.
bool s6_pll_filter_lookup(unsigned m, bool highBandwidth, uint16_t* value);

// Row counts of the two tables (64 each; the lock table holds 26 distinct
// entries). Only some rows are known; the others leave the PLL's own
// settings of those bits in place.
constexpr unsigned kLockRows = 64;
constexpr unsigned kLockDistinctEntries = 26;
constexpr unsigned kFilterRows = 64;

constexpr size_t kPortRegs = 23;
struct PortReg {
  uint8_t address;
  uint16_t keep;  // bits that keep the value read from the port
};
extern const PortReg kPortRegTable[kPortRegs];

// The computed bits of every port register, in table order, and the mask of
// the bits they replace (the computed bits and those written 0, less the
// lock and filter bits of an unknown table row).
struct PortValues {
  uint16_t bits[kPortRegs];
  uint16_t mask[kPortRegs];
  bool lockKnown;
  bool filterKnown;
};
// m the feedback multiplier (1 to 64), d the input divider, o the six output
// divides, all at 50 % duty and phase 0.
PortValues ComputePortValues(unsigned m, unsigned d, const unsigned char o[6]);

// Bits of a register that the map assigns (computed) and writes as 0, for
// checking that the map and the keep masks cover every bit once.
uint16_t AssignedBits(size_t index);
uint16_t ZeroBits(size_t index);

}  // namespace pll
