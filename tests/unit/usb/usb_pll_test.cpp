// TEST_LABELS: unit usb
// The clock synthesiser: counter arithmetic, the port bit map, and the three
// ways PLL_Setting programs the clocks, against the simulated camera.
#include <gtest/gtest.h>

#include <vector>

#include "UsbModelCamera.h"
#include "platform/Clock.h"
#include "tavo_camera_status.h"
#include "usb/FpgaPll.h"

using tavo_test::UsbModelCamera;
using usbsim::FaultKind;
using usbsim::FaultRule;
using usbsim::UsbCameraModel;

namespace {

// Runs the library's clock 50 times faster for the tests that go through repeated attempts. The
// clock is one shared instance, so the factor must go back to 1 or later tests in the same process
// would run fast too.
class FastClock : public ::testing::Test {
 protected:
  void SetUp() override { tavo::Clock::Instance().SetSpeedFactor(50); }
  void TearDown() override { tavo::Clock::Instance().SetSpeedFactor(1); }
};

// Counts logged requests of one kind. A negative index matches every wIndex; 0 or above narrows
// the count to that register.
size_t CountRequests(const UsbCameraModel& m, int request, int index = -1) {
  size_t n = 0;
  for (const auto& r : m.Log())
    if (r.setup.bRequest == request && (index < 0 || r.setup.wIndex == index)) ++n;
  return n;
}

}  // namespace

TEST(PllArithmetic, WorkedExamples) {
  // The low count sits in bits 0 to 5 and the high count in bits 6 to 11; bit 12 marks a divide by
  // 1 and bit 13 an odd divide. So 4 gives 2 << 6 | 2 = 0x0082. The duty cycle is in thousandths
  // of a percent.
  EXPECT_EQ(pll::pll_divider(1, 50000), 0x1041u);
  EXPECT_EQ(pll::pll_divider(3, 50000), 0x2042u);  // t = 1.5: high 1, low 2, edge
  EXPECT_EQ(pll::pll_divider(4, 50000), 0x0082u);
  EXPECT_EQ(pll::pll_divider(24, 50000), (12u << 6) | 12u);
  // Rounding up adds 0x0200 and does not clear the lower bits: 0x0300 becomes 0x0500 with bit 8
  // still set.
  EXPECT_EQ(pll::round_frac(0x0300, 1), 0x0500u);
  EXPECT_EQ(pll::round_frac(0x0200, 1), 0x0200u);
  EXPECT_EQ(pll::pll_phase(8, 0), 0u);
  // Phases are in thousandths of a degree, and a negative one wraps by a full turn. The check
  // against 0 below rules out that both sides agree merely because each came out as zero.
  EXPECT_EQ(pll::pll_phase(8, -90000), pll::pll_phase(8, 270000));
  EXPECT_NE(pll::pll_phase(8, 270000), 0u);
  // With no phase shift and 50 % duty the counter value is the plain divider's, the same 0x2042 as
  // above.
  EXPECT_EQ(pll::s6_pll_count_calc(3, 0, 50000), 0x2042u);
}

TEST(PllArithmetic, TablesHandOutTheKnownRows) {
  uint16_t w[3] = {};
  ASSERT_TRUE(pll::s6_pll_lock_lookup(1, w));
  // A lock entry is 40 bits: two 5-bit fields on top of three 10-bit ones. The lookup hands it out
  // as the top 8 bits, the middle 16 and the low 16.
  const uint64_t e1 = (9ull << 35) | (7ull << 30) | (1000ull << 20) | (1001ull << 10) | 1;
  EXPECT_EQ(w[0], (e1 >> 32) & 0xFF);
  EXPECT_EQ(w[1], (e1 >> 16) & 0xFFFF);
  EXPECT_EQ(w[2], e1 & 0xFFFF);
  ASSERT_TRUE(pll::s6_pll_lock_lookup(11, w));
  // The first 10-bit field lies in bits 20 to 29, so the lower two words are enough to rebuild it.
  EXPECT_EQ(((uint32_t(w[1]) << 16 | w[2]) >> 20) & 0x3FF, 900u);
  ASSERT_TRUE(pll::s6_pll_lock_lookup(64, w));
  EXPECT_EQ(((uint32_t(w[1]) << 16 | w[2]) >> 20) & 0x3FF, 250u);
  // A multiplier inside the table's range can still lack a known row; the lookup then returns
  // false, and callers have to handle that.
  EXPECT_FALSE(pll::s6_pll_lock_lookup(5, w));
  uint16_t f = 0;
  ASSERT_TRUE(pll::s6_pll_filter_lookup(10, true, &f));
  EXPECT_EQ(f, 0x3BE);
  ASSERT_TRUE(pll::s6_pll_filter_lookup(10, false, &f));
  EXPECT_EQ(f, 0x0B1);
  EXPECT_FALSE(pll::s6_pll_filter_lookup(3, true, &f));
  EXPECT_EQ(pll::kLockRows, 64u);
  EXPECT_EQ(pll::kFilterRows, 64u);
}

// Every bit of every port register is either computed, written 0 or kept.
TEST(PllArithmetic, BitMapCoversEachBitOnce) {
  for (size_t i = 0; i < pll::kPortRegs; ++i) {
    SCOPED_TRACE(pll::kPortRegTable[i].address);
    const uint16_t a = pll::AssignedBits(i), z = pll::ZeroBits(i), k = pll::kPortRegTable[i].keep;
    // The new register value is the kept old bits ORed with the computed ones. A bit in two sets
    // would mix old and new contents, and a bit in none would be cleared without the table saying
    // so.
    EXPECT_EQ(a & z, 0);
    EXPECT_EQ(a & k, 0);
    EXPECT_EQ(z & k, 0);
    EXPECT_EQ(a | z | k, 0xFFFF);
  }
}

TEST(PllArithmetic, ComputedBitsOfTheWorkedExample) {
  const unsigned char o[6] = {3, 3, 18, 16, 36, 36};
  const pll::PortValues v = pll::ComputePortValues(24, 1, o);
  auto at = [&](uint8_t address) {
    // Looks a register up by address, since the table's order is not assumed here. An address
    // missing from the table yields 0xDEAD, which matches none of the expected values.
    for (size_t i = 0; i < pll::kPortRegs; ++i)
      if (pll::kPortRegTable[i].address == address) return v.bits[i];
    return uint16_t(0xDEAD);
  };
  EXPECT_EQ(at(0x0E), 0x8401);
  EXPECT_EQ(at(0x0F), 0x2404);
  // The multiplier 24 splits into 12 high and 12 low, and the count appears here as 12 << 6 =
  // 0x0300.
  EXPECT_EQ(at(0x10), 0x0300);
  EXPECT_EQ(at(0x13), 0x0200);
}

TEST(PllSetting, DividerSelectsAndClockChip) {
  // One expected control request, compared with its payload. The vectors are compared as a whole,
  // so order and number of requests count too.
  struct Wire {
    uint8_t request;
    uint16_t value, index;
    std::vector<uint8_t> out;
    bool operator==(const Wire& o) const {
      return request == o.request && value == o.value && index == o.index && out == o.out;
    }
  };
  struct Case {
    int type;
    std::vector<Wire> wire;
  };
  // Types 9 and 108 send the same values to different register pairs, 16 and 17 or 6 and 7. The
  // upper register is written first as 0x0030 and again last with bit 15 added, after the lower
  // one is loaded. Types 8 and 306 succeed without sending anything.
  const std::vector<Case> cases = {
      {9, {{0xD6, 48, 17, {}}, {0xD6, 0x3037, 16, {}}, {0xD6, 0x8030, 17, {}}}},
      {108, {{0xD6, 48, 7, {}}, {0xD6, 0x3037, 6, {}}, {0xD6, 0x8030, 7, {}}}},
      {301, {{0xD4, 0x41, 1, {0xC8, 0}}}},
      {304, {{0xD4, 0x41, 1, {0xC6, 32}}, {0xD4, 0x41, 1, {0xC7, 0}}, {0xD4, 0x41, 1, {0xC8, 0}}}},
      {8, {}},
      {306, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    usbsim::CameraConfig cfg;
    cfg.logic.pllPort = false;
    UsbCameraModel model(cfg);
    UsbModelCamera cam(model, c.type);
    EXPECT_EQ(cam.PLL_Setting(9, 16, 32, 0, 0, 0, 0, 0), CAMERA_STATUS_SUCCESS);
    std::vector<Wire> wire;
    for (const auto& r : model.Log()) wire.push_back({r.setup.bRequest, r.setup.wValue, r.setup.wIndex, r.out});
    EXPECT_TRUE(wire == c.wire);
  }
  UsbCameraModel model;
  UsbModelCamera cam(model, 304);
  ASSERT_EQ(cam.PLL_Setting(1, 1, 5, 6, 7, 1, 1, 1), CAMERA_STATUS_SUCCESS);
  // For type 304 the first three output divides go unchanged into registers 0xC6, 0xC7 and 0xC8.
  EXPECT_EQ(model.ClockChipRegs(), (std::map<uint8_t, uint8_t>{{0xC6, 5}, {0xC7, 6}, {0xC8, 7}}));
  FaultRule f;
  f.request = 0xD4;
  f.kind = FaultKind::kFail;
  model.InjectFault(f);
  model.ClearLog();
  EXPECT_EQ(cam.PLL_Setting(1, 1, 5, 6, 7, 1, 1, 1), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(model.Log().size(), 1u);  // nothing after the failed write
}

TEST(PllSetting, ReconfiguresThePortAndReleasesTheReset) {
  UsbCameraModel model;
  UsbModelCamera cam(model, 100);
  // The old contents are needed because bits outside the library's control must survive the
  // reconfiguration.
  std::vector<uint16_t> before(pll::kPortRegs);
  for (size_t i = 0; i < pll::kPortRegs; ++i) before[i] = model.PllPort(pll::kPortRegTable[i].address);
  const unsigned char o[6] = {3, 3, 18, 16, 36, 36};
  // Each port access takes four control requests, so 3 * 23 accesses make 276, and the reset,
  // release and lock read bring the total to 279. A second attempt would raise that count.
  ASSERT_EQ(cam.PLL_Setting(10, 1, o[0], o[1], o[2], o[3], o[4], o[5]), CAMERA_STATUS_SUCCESS);
  // One attempt: reset, 23 reads, 23 writes, 23 read-backs, release, lock.
  EXPECT_EQ(model.Log().size(), 1u + 3 * 23 * 4 + 1 + 1);
  const pll::PortValues want = pll::ComputePortValues(10, 1, o);
  EXPECT_TRUE(want.lockKnown && want.filterKnown);
  for (size_t i = 0; i < pll::kPortRegs; ++i)
    EXPECT_EQ(model.PllPort(pll::kPortRegTable[i].address),
              static_cast<uint16_t>((before[i] & pll::kPortRegTable[i].keep) | want.bits[i]))
        << int(pll::kPortRegTable[i].address);
  // Register 7 holds the PLL's reset, where 0 means released; register 131 reports the lock.
  EXPECT_EQ(model.FpgaReg(7), 0);
  EXPECT_EQ(model.FpgaReg(131), 1);
}

TEST(PllSetting, AnUnknownLockRowKeepsThePllsOwnLockBits) {
  UsbCameraModel model;
  UsbModelCamera cam(model, 100);
  const uint16_t lockOnly = model.PllPort(0x19);  // register 0x19 holds only lock bits
  const uint16_t counters = model.PllPort(0x0E);
  // Multiplier 24 has no lock row, which is not an error: the call succeeds and the counters are
  // still programmed.
  ASSERT_EQ(cam.PLL_Setting(24, 1, 3, 3, 18, 16, 36, 36), CAMERA_STATUS_SUCCESS);
  // The usual keep mask of this register is 0x0000, so it stays unchanged only if the lock bits
  // are left out of the write when their row is unknown.
  EXPECT_EQ(model.PllPort(0x19), lockOnly);
  EXPECT_EQ(model.PllPort(0x0E), (counters & 0x00D0) | 0x8401);
}

// Port registers in ascending address order with the bits they keep.
struct PortKeep {
  uint8_t address;
  // A set bit survives from the old register value; a clear bit is taken from the computed value,
  // even where that is 0.
  uint16_t keep;
};
// The masks are spelled out here and not read from pll::kPortRegTable, so a wrong mask in that
// table makes these tests fail. Addresses 0x1B and 0x1C are not among the 23.
constexpr PortKeep kPortKeep[23] = {
    {0x05, 0x50FF}, {0x06, 0x010B}, {0x07, 0xE02C}, {0x08, 0x4001}, {0x09, 0x0D03},
    {0x0A, 0xB001}, {0x0B, 0x0110}, {0x0C, 0x0B00}, {0x0D, 0x0008}, {0x0E, 0x00D0},
    {0x0F, 0x0003}, {0x10, 0x800C}, {0x11, 0xFC00}, {0x12, 0xF0FF}, {0x13, 0x5120},
    {0x14, 0x2FFF}, {0x15, 0xBFF4}, {0x16, 0x0A55}, {0x17, 0xFFD0}, {0x18, 0x1039},
    {0x19, 0x0000}, {0x1A, 0xFFFC}, {0x1D, 0x2FFF},
};

// Every port register after PLL_Setting for multipliers whose lock and filter
// rows are known: the counters at 50 % duty placed bit by bit, the 40-bit lock
// entry and the high-bandwidth filter value, merged with the kept bits.
TEST(PllSetting, PortRegistersForSeveralMultipliers) {
  struct Row {
    unsigned m, d;
    unsigned char o[6];
    // Holds the written bits alone, with the kept positions at 0, so it can be ORed with the
    // masked old value.
    uint16_t computed[23];  // in kPortKeep order
  };
  // Register 0x10 shows the placement: multiplier 10 has a half count of 5 and gives 5 << 6 =
  // 0x0140, 20 gives 0x0280 and 30 gives 0x03C0. Larger counts also use bits elsewhere in the
  // register.
  const Row rows[] = {
      {1, 1, {1, 1, 1, 1, 1, 1},
       {0x0000, 0x1000, 0x0081, 0x0880, 0x0020, 0x00A0, 0x0001, 0x1004,
        0x2020, 0x0802, 0x1208, 0x0040, 0x0018, 0x0200, 0x0200, 0x1000,
        0x400A, 0xF420, 0x0022, 0xC546, 0x4085, 0x0003, 0x0000}},
      {10, 1, {3, 3, 18, 16, 36, 36},
       {0x0000, 0x0824, 0x0091, 0x0280, 0x00A0, 0x0000, 0x0020, 0x8022,
        0x1001, 0x8401, 0x0604, 0x0140, 0x0208, 0x0000, 0x0200, 0x1000,
        0x400B, 0xF420, 0x0022, 0x4FC6, 0x40EB, 0x0003, 0x0000}},
      {20, 2, {2, 4, 5, 6, 7, 9},
       {0x0000, 0x0810, 0x0100, 0x0080, 0x0018, 0x0030, 0x0009, 0x9401,
        0xA020, 0x2100, 0x2800, 0x0280, 0x0048, 0x0000, 0x0200, 0x1000,
        0x000B, 0xF420, 0x0021, 0x6F46, 0xC0EB, 0x0002, 0x0000}},
      {30, 5, {13, 21, 2, 64, 3, 10},
       {0x0000, 0x2894, 0x0911, 0x0080, 0x0020, 0x0200, 0x0080, 0x1402,
        0xA030, 0x2800, 0x2E04, 0x03C0, 0x0013, 0x0000, 0x0A10, 0x1000,
        0x000B, 0xD480, 0x0021, 0x2FC6, 0x02EB, 0x0002, 0x0000}},
      {40, 7, {17, 2, 9, 1, 44, 31},
       {0x0000, 0x0020, 0x0080, 0x0180, 0x0048, 0x00A0, 0x0001, 0xC023,
        0x0061, 0x3D01, 0x8400, 0x4900, 0x0010, 0x0000, 0x0850, 0x1000,
        0x000B, 0xF420, 0x0022, 0x4A46, 0xE0EB, 0x0000, 0x0000}},
      {50, 3, {64, 1, 33, 17, 12, 2},
       {0x0000, 0x1000, 0x0081, 0x0480, 0x0208, 0x4020, 0x8020, 0xC003,
        0x2000, 0x0800, 0xA200, 0x2A40, 0x0210, 0x0000, 0x0010, 0x1000,
        0x000B, 0xF4A0, 0x0022, 0x2546, 0xE0EB, 0x0000, 0x0000}},
      {64, 64, {8, 40, 63, 11, 27, 5},
       {0x0000, 0x8440, 0x0600, 0x2000, 0x02F8, 0x4050, 0x0005, 0x540B,
        0x3012, 0x0500, 0x4000, 0x0400, 0x0022, 0x0000, 0x8080, 0x1000,
        0x000B, 0xF400, 0x0022, 0x24C6, 0xE0EB, 0x0000, 0x0000}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.m);
    // Each row gets a new model, so the old contents come from its initial state and not from the
    // row before.
    UsbCameraModel model;
    UsbModelCamera cam(model, 100);
    uint16_t before[23];
    for (size_t i = 0; i < 23; ++i) before[i] = model.PllPort(kPortKeep[i].address);
    ASSERT_EQ(cam.PLL_Setting(r.m, r.d, r.o[0], r.o[1], r.o[2], r.o[3], r.o[4], r.o[5]),
              CAMERA_STATUS_SUCCESS);
    for (size_t i = 0; i < 23; ++i)
      EXPECT_EQ(model.PllPort(kPortKeep[i].address),
                static_cast<uint16_t>((before[i] & kPortKeep[i].keep) | r.computed[i]))
          << std::hex << int(kPortKeep[i].address);
  }
}

// Multipliers with a known lock row only: the registers without filter bits
// (d = 1, outputs 3, 3, 18, 16, 36, 36). 0x19 holds nothing but lock bits.
TEST(PllSetting, LockBitsForMultipliersWithoutAFilterRow) {
  const uint8_t regs[] = {0x14, 0x15, 0x16, 0x17, 0x19, 0x1A, 0x1D};
  // The same masks as in kPortKeep for these seven addresses, in the order of regs; the three
  // arrays are walked with one index and must stay aligned.
  const uint16_t keep[] = {0x2FFF, 0xBFF4, 0x0A55, 0xFFD0, 0x0000, 0xFFFC, 0x2FFF};
  struct Row {
    unsigned m;
    uint16_t computed[7];
  };
  // In register 0x14 the mask 0x2FFF leaves bits 12, 14 and 15 to the library, and the value
  // 0x1000 sets bit 12 and clears the other two.
  const Row rows[] = {
      {3, {0x1000, 0x4008, 0xF420, 0x0022, 0x40AD, 0x0003, 0x0000}},
      {4, {0x1000, 0x4001, 0xF420, 0x0022, 0x4042, 0x0003, 0x0000}},
      {9, {0x1000, 0x400B, 0xF420, 0x0022, 0x40EB, 0x0003, 0x0000}},
      {11, {0x1000, 0x400B, 0xF420, 0x0021, 0x00EB, 0x0003, 0x0000}},
      {12, {0x1000, 0x400B, 0xD420, 0x0022, 0xC2EB, 0x0003, 0x0000}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.m);
    UsbCameraModel model;
    UsbModelCamera cam(model, 100);
    uint16_t before[7];
    for (size_t i = 0; i < 7; ++i) before[i] = model.PllPort(regs[i]);
    ASSERT_EQ(cam.PLL_Setting(r.m, 1, 3, 3, 18, 16, 36, 36), CAMERA_STATUS_SUCCESS);
    for (size_t i = 0; i < 7; ++i)
      EXPECT_EQ(model.PllPort(regs[i]),
                static_cast<uint16_t>((before[i] & keep[i]) | r.computed[i]))
          << std::hex << int(regs[i]);
  }
}

TEST_F(FastClock, APllThatNeverLocksIsReleasedAndFails) {
  usbsim::CameraConfig cfg;
  cfg.logic.pllNeverLocks = true;
  UsbCameraModel model(cfg);
  UsbModelCamera cam(model, 100);
  EXPECT_EQ(cam.PLL_Setting(10, 1, 3, 3, 18, 16, 36, 36), CAMERA_STATUS_FAILED);
  // Register 131 is read once per attempt, so this count is the number of attempts.
  EXPECT_EQ(CountRequests(model, 0xD7, 131), 10u);  // ten attempts
  // The final request must be the release: giving up with register 7 still at 1 would leave the
  // PLL held in reset.
  EXPECT_EQ(model.Log().back().setup.wIndex, 7);
  EXPECT_EQ(model.Log().back().setup.wValue, 0);  // the reset is released
  EXPECT_EQ(model.FpgaReg(7), 0);
}

TEST_F(FastClock, AReadBackMismatchEndsEachAttempt) {
  usbsim::CameraConfig cfg;
  cfg.logic.pllCorruptAddress = 0x10;
  UsbCameraModel model(cfg);
  UsbModelCamera cam(model, 303);
  EXPECT_EQ(cam.PLL_Setting(10, 1, 3, 3, 18, 16, 36, 36), CAMERA_STATUS_FAILED);
  // The lock is not read at all, because an attempt ends as soon as a port register reads back
  // differently from what was written. The reset is released all the same.
  EXPECT_EQ(CountRequests(model, 0xD7, 131), 0u);
  EXPECT_EQ(model.FpgaReg(7), 0);
}

TEST(PllSetting, FailedPortReadsAndBadDividesAreRefused) {
  UsbCameraModel model;
  UsbModelCamera cam(model, 100);
  FaultRule f;
  f.request = 0xD7;
  f.kind = FaultKind::kFail;
  // Three reads succeed first, so the failure comes after the reset was asserted and the release
  // has to happen on the error path.
  f.skip = 3;
  model.InjectFault(f);
  EXPECT_EQ(cam.PLL_Setting(10, 1, 3, 3, 18, 16, 36, 36), CAMERA_STATUS_FAILED);
  EXPECT_EQ(model.FpgaReg(7), 0);  // released
  model.ClearLog();
  // A zero output divide, and below it a zero input divide, is refused before any request goes
  // out, so the camera's state is untouched; the empty log proves it.
  EXPECT_EQ(cam.PLL_Setting(10, 1, 0, 3, 18, 16, 36, 36), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.PLL_Setting(10, 0, 3, 3, 18, 16, 36, 36), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(model.Log().empty());
}

TEST(PllSettingDeathTest, MultiplierAboveTheTableIsAProgrammingError) {
  // The threadsafe style starts the test binary afresh for the dying statement instead of only
  // forking, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UsbCameraModel model;
  UsbModelCamera cam(model, 100);
  // 64 is the last multiplier with a table row. The pattern is matched against what the dying
  // process prints to stderr, so the message has to name the library's source path.
  EXPECT_DEATH(cam.PLL_Setting(65, 1, 3, 3, 3, 3, 3, 3), "src/UsbCamera");
}

TEST(PllSetting, EnableHoldsTheResetWhileDisabled) {
  UsbCameraModel model;
  UsbModelCamera cam(model, 100);
  // Register 7 is the inverse of the argument: disabling writes 1 to hold the reset, and enabling
  // writes 0.
  EXPECT_EQ(cam.PLL_enable(0), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(model.FpgaReg(7), 1);
  EXPECT_EQ(cam.PLL_enable(1), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(model.FpgaReg(7), 0);
  UsbModelCamera cpld(model, 301);
  // Both cameras share one model, so the log is emptied first; then any request from type 301,
  // which needs none for this call, would show.
  model.ClearLog();
  EXPECT_EQ(cpld.PLL_enable(0), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(model.Log().empty());
}
