// TEST_LABELS: unit
// Image processor settings: curves, presets, working tables, pending and
// applied settings, refusals, the SIMD-level seam and the curve files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "isp/CameraISP.h"
#include "tavo_camera_status.h"

namespace {

// Builds a complete settings block for one test. With the default arguments the dynamic curve is
// the identity, so a test sees just the change it asks for.
_tDevLoadMode Settings(int lutMode = LUT_MODE_DYNAMIC, int gamma = 100, int contrastLut = 100, int preset = 0) {
  _tDevLoadMode m;
  // Fields not assigned below stay 0, among them sharpness, the mirror flags and the pending
  // command number. Tests rely on these starting values.
  std::memset(&m, 0, sizeof(m));
  const int identity[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  std::memcpy(m.iColorMatrix, identity, sizeof(identity));
  m.uIspOutFormat = CAMERA_MEDIA_TYPE_BGR8;
  m.iSaturation = 128;
  m.iContrast = 50;
  m.iLutMode = lutMode;
  m.iGamma = gamma;
  m.iContrastLut = contrastLut;
  m.iLutPreset = preset;
  return m;
}

// Wraps one initialised processor. The helpers report with EXPECT because gtest's fatal ASSERT
// needs a function returning void, so neither a constructor nor a function that returns a vector
// can use it.
struct Isp {
  explicit Isp(_tDevLoadMode s = Settings(), unsigned media = CAMERA_MEDIA_TYPE_BAYGR8) {
    // After this call and the init below, even a custom-mode processor has usable working tables;
    // the custom curve test reads 10 at entry 10 before it sets any curve.
    isp.IspCreateCustomLuts();
    EXPECT_EQ(isp.CameraISPInit(&s, 0, 0, media), 0);
  }
  // Copies out the full-length curve in the 0..4095 range. Channels 1 to 3 are the three masters
  // here, while Working counts the same channels from 0.
  std::vector<uint16_t> Current(int channel = 1) {
    std::vector<uint16_t> v(kIspCurveLen);
    EXPECT_EQ(isp.ISP_CameraGetCurrentLut(channel, v.data()), 0);
    return v;
  }
  // Returns a copy, sized by the current table length, so it stays valid when a later init resizes
  // the tables. Channel 2 here belongs to master 3.
  std::vector<uint16_t> Working(int channel = 0) {
    const uint16_t* w = isp.IspWorkingLut(channel);
    return std::vector<uint16_t>(w, w + isp.IspLutSize());
  }
  // Stands for the arrival of a frame: pending settings become the applied ones, working tables
  // are rebuilt and the pending command number goes back to 0.
  void Apply() { isp.ISPCtlCmdHandle(); }
  CameraISP isp;
};

// Computes the expected curve on a processor of its own, so the object under test cannot influence
// the reference it is compared with.
std::vector<uint16_t> DynamicCurve(int gamma, int contrast) {
  Isp p;  // mode 0: GammaCreateLut writes the dynamic curve
  std::vector<uint16_t> t(kIspCurveLen);
  EXPECT_EQ(p.isp.GammaCreateLut(t.data(), gamma, contrast), 0);
  return t;
}

// Reads a preset through init and the current-curve getter, the same route a user of the settings
// takes.
std::vector<uint16_t> Preset(int index) {
  Isp p(Settings(LUT_MODE_PRESET, 100, 100, index));
  return p.Current();
}

// Telling values of the curves, written by hand.
TEST(IspCurves, TellingValues) {
  struct Row {
    const char* curve;
    std::vector<uint16_t> table;
    int index, value;
  };
  const auto identity = DynamicCurve(100, 100);
  // Contrast pivots around 2047. At 150 values move away from it, 1000 down to 808 and 3000 up to
  // 3200; at 50 they move towards it, 1000 up to 1298 and 3000 down to 2697.
  const auto c150 = DynamicCurve(100, 150);
  const auto c50 = DynamicCurve(100, 50);
  // The gamma 45 values fit 4095 x (i / 4095)^0.45 with the fraction dropped: entry 100 gives
  // 770.4, so 770, and entry 1 gives 96.99, so 96.
  const auto g45 = DynamicCurve(45, 100);
  const auto p0 = Preset(0), p1 = Preset(1), p2 = Preset(2), p3 = Preset(3);
  const Row rows[] = {
      {"identity", identity, 0, 0},    {"identity", identity, 1000, 1000}, {"identity", identity, 4095, 4095},
      {"c150", c150, 2047, 2047},      {"c150", c150, 1000, 808},          {"c150", c150, 3000, 3200},
      {"c150", c150, 4095, 4094},      {"c50", c50, 1000, 1298},           {"c50", c50, 3000, 2697},
      {"g45", g45, 1, 96},             {"g45", g45, 100, 770},             {"g45", g45, 1000, 2171},
      {"g45", g45, 4095, 4095},        {"preset0", p0, 4081, 4081},        {"preset0", p0, 4095, 4095},
      {"preset1", p1, 1, 5},           {"preset1", p1, 256, 468},          {"preset1", p1, 576, 896},
      {"preset1", p1, 3360, 2720},     {"preset1", p1, 4095, 4091},        {"preset2", p2, 1, 12},
      {"preset2", p2, 256, 593},       {"preset2", p2, 768, 1280},         {"preset2", p2, 2880, 2400},
      {"preset2", p2, 4095, 4094},     {"preset3", p3, 2000, 2000},
  };
  for (const auto& r : rows) EXPECT_EQ(r.table[r.index], r.value) << r.curve << "[" << r.index << "]";
  for (int i = 0; i < kIspCurveLen; ++i) ASSERT_EQ(p0[i], i) << "preset 0 is the identity";
}

// Extreme settings stay inside 0..4095 (no out-of-range conversions).
TEST(IspCurves, ExtremeGammaAndContrastStayInRange) {
  for (int g : {0, 1, -100, 100000}) {
    for (int c : {0, 300, 1000, -50}) {
      // The entries are unsigned, so a negative result that wrapped around would show up as a
      // large number and fail this upper bound too.
      for (uint16_t v : DynamicCurve(g, c)) ASSERT_LE(v, 4095) << g << " " << c;
    }
  }
}

TEST(IspTables, WorkingTableSizeFollowsTheMediaType) {
  struct Row {
    unsigned media;
    int size;
    // A table of 65536 entries is 16 times finer than the 4096-entry master, so its last identity
    // value is 4095 x 16 = 65520, not 65535.
    int k, expect;  // identity curve: entry k
  } rows[] = {
      {CAMERA_MEDIA_TYPE_BAYGR8, 256, 255, 255},  {CAMERA_MEDIA_TYPE_BAYGR12, 256, 200, 200},
      {CAMERA_MEDIA_TYPE_MONO8, 256, 17, 17},     {0x0110000Cu, 1024, 1023, 1023},
      {0x010C0004u, 1024, 500, 500},              {CAMERA_MEDIA_TYPE_MONO12, 4096, 4095, 4095},
      {0x0110002Eu, 65536, 65535, 4095 * 16},     {0x0110002Eu, 65536, 32, 32},
  };
  for (const auto& r : rows) {
    Isp p(Settings(LUT_MODE_PRESET, 100, 100, 0), r.media);
    // This must stop the test on a mismatch, because a shorter table would make the read of w[r.k]
    // below run past the vector.
    ASSERT_EQ(p.isp.IspLutSize(), r.size) << std::hex << r.media;
    const auto w = p.Working(2);
    EXPECT_EQ(w[r.k], r.expect) << std::hex << r.media << std::dec << " k=" << r.k;
    // Output stays in the same range as the table index. For the largest table just the first 4096
    // entries are checked.
    for (int k = 0; k < std::min(r.size, 4096); ++k) ASSERT_LE(w[k], r.size - 1);
  }
}

TEST(IspTables, ResampledWorkingTableDividesByTheStep) {
  // An 8-bit frame type gives 256 entries over a 4096-entry master, a step of 16: working entry k
  // is master[16 k] / 16 in integer arithmetic.
  Isp p(Settings(LUT_MODE_PRESET, 100, 100, 1), CAMERA_MEDIA_TYPE_BAYGR8);
  const auto master = p.Current();
  const auto w = p.Working(1);
  EXPECT_EQ(w[16], master[256] / 16);  // 468 / 16
  EXPECT_EQ(w[16], 29);
  // Entry 36 comes from master entry 36 x 16 = 576, which holds 896 in preset 1, so the result is
  // 56.
  EXPECT_EQ(w[36], 896 / 16);
}

TEST(IspTables, ReinitKeepsSizeAndRecomputesOrResizesForAnotherDepth) {
  Isp p(Settings(LUT_MODE_DYNAMIC, 100, 100));
  const uint16_t* before = p.isp.IspWorkingLut(0);
  auto s = Settings(LUT_MODE_DYNAMIC, 45, 100);
  ASSERT_EQ(p.isp.CameraISPInit(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
  // An init with the same table size reuses the buffer and refills it. The saved pointer is not
  // read again, since the deeper frame type below needs larger tables.
  EXPECT_EQ(p.isp.IspWorkingLut(0), before);
  EXPECT_EQ(p.Working(0)[1], DynamicCurve(45, 100)[16] / 16);
  // A deeper frame type: the tables grow instead of being overrun.
  ASSERT_EQ(p.isp.CameraISPInit(&s, 0, 0, CAMERA_MEDIA_TYPE_MONO12), 0);
  EXPECT_EQ(p.isp.IspLutSize(), 4096);
  // With 4096 entries the step is 1, so the gamma 45 value 770 arrives undivided.
  EXPECT_EQ(p.Working(0)[100], 770);
}

// Which curve operation each applied mode accepts.
TEST(IspSettings, ModeRefusalMatrix) {
  std::vector<uint16_t> curve(kIspCurveLen, 7);
  struct Row {
    int mode;
    int gamma, contrastLut, preset, custom;
  } rows[] = {
      {LUT_MODE_DYNAMIC, 0, 0, -6, -6},
      {LUT_MODE_PRESET, -6, -6, 0, -6},
      {LUT_MODE_CUSTOM, -6, -6, -6, 0},
  };
  for (const auto& r : rows) {
    Isp p(Settings(r.mode));
    // Taken before the calls, so a refused setter can be shown to leave the pending block as it
    // was, not merely to return an error.
    const auto pending = p.isp.IspPendingSettings();
    EXPECT_EQ(p.isp.ISP_CameraSetGamma(45), r.gamma) << r.mode;
    EXPECT_EQ(p.isp.CameraSetContrastLut(150), r.contrastLut) << r.mode;
    EXPECT_EQ(p.isp.ISP_CameraSelectLutPreset(2), r.preset) << r.mode;
    EXPECT_EQ(p.isp.ISP_CameraSetCustomLut(1, curve.data()), r.custom) << r.mode;
    const auto after = p.isp.IspPendingSettings();
    // An accepted call changes the pending value, so the comparison makes sense for refused ones
    // alone.
    if (r.gamma != 0) {
      EXPECT_EQ(after.iGamma, pending.iGamma);
    }
    if (r.preset != 0) {
      EXPECT_EQ(after.iLutPreset, pending.iLutPreset);
    }
  }
}

TEST(IspSettings, IndexAndPointerRefusals) {
  std::vector<uint16_t> curve(kIspCurveLen, 7), out(kIspCurveLen);
  Isp preset(Settings(LUT_MODE_PRESET));
  EXPECT_EQ(preset.isp.ISP_CameraSelectLutPreset(-1), -6);
  EXPECT_EQ(preset.isp.ISP_CameraSelectLutPreset(4), -6);
  EXPECT_EQ(preset.isp.ISP_CameraSelectLutPreset(3), 0);
  Isp custom(Settings(LUT_MODE_CUSTOM));
  EXPECT_EQ(custom.isp.ISP_CameraSetCustomLut(-1, curve.data()), -6);
  EXPECT_EQ(custom.isp.ISP_CameraSetCustomLut(4, curve.data()), -6);
  EXPECT_EQ(custom.isp.ISP_CameraSetCustomLut(1, nullptr), -6);
  EXPECT_EQ(custom.isp.ISP_CameraGetCustomLut(4, out.data()), -6);
  EXPECT_EQ(custom.isp.ISP_CameraGetCustomLut(-1, out.data()), -6);
  // A null buffer is accepted by the custom-curve getter, unlike the current-curve getter two
  // lines down, which refuses it.
  EXPECT_EQ(custom.isp.ISP_CameraGetCustomLut(3, nullptr), 0);
  EXPECT_EQ(custom.isp.ISP_CameraGetCurrentLut(4, out.data()), -6);
  EXPECT_EQ(custom.isp.ISP_CameraGetCurrentLut(0, nullptr), -6);
  EXPECT_EQ(custom.isp.CameraSetMirror(2, 1), -6);
  // A frame is run after the refused mirror direction so that any value wrongly left pending would
  // reach the applied settings and be seen.
  custom.Apply();
  EXPECT_EQ(custom.isp.IspAppliedSettings().bMirrorH, 0);
  EXPECT_EQ(custom.isp.IspAppliedSettings().bMirrorV, 0);
  // Before initialisation nothing refers to a missing table.
  CameraISP fresh;
  // This object had neither its custom curves created nor an init, so each call has to return the
  // refusal code without touching a table.
  EXPECT_EQ(fresh.ISP_CameraSetGamma(45), -6);
  EXPECT_EQ(fresh.ISP_CameraSetLutMode(1), -6);
  EXPECT_EQ(fresh.ISP_CameraGetCurrentLut(0, out.data()), -6);
}

TEST(IspSettings, SettersWritePendingAndFramesApplyThem) {
  Isp p;
  struct Row {
    const char* name;
    int (CameraISP::*set)(int);
    int (CameraISP::*get)(int*);
    int value;
    uint16_t cmd;
  } rows[] = {
      {"sharpness", &CameraISP::ISP_CameraSetSharpness, &CameraISP::ISP_CameraGetSharpness, 30, 3},
      {"saturation", &CameraISP::ISP_CameraSetSaturation, &CameraISP::ISP_CameraGetSaturation, 0, 5},
      {"contrast", &CameraISP::ISP_CameraSetContrast, &CameraISP::ISP_CameraGetContrast, 75, 4},
      {"gamma", &CameraISP::ISP_CameraSetGamma, &CameraISP::ISP_CameraGetGamma, 45, 2},
      {"lut mode", &CameraISP::ISP_CameraSetLutMode, &CameraISP::ISP_CameraGetLutMode, 1, 1},
  };
  // Row order matters: gamma is accepted in dynamic mode, the starting mode, so the row that
  // switches to preset mode has to come last.
  for (const auto& r : rows) {
    int before = -1, after = -1;
    (p.isp.*r.get)(&before);
    ASSERT_EQ((p.isp.*r.set)(r.value), 0) << r.name;
    EXPECT_EQ(p.isp.IspPendingSettings().uPendingCmd, r.cmd) << r.name;
    (p.isp.*r.get)(&after);
    // The getters report applied settings, so a value just set stays invisible here until Apply
    // has run.
    EXPECT_EQ(after, before) << r.name << ": applied only by the next frame";
    p.Apply();
    (p.isp.*r.get)(&after);
    EXPECT_EQ(after, r.value) << r.name;
    EXPECT_EQ(p.isp.IspPendingSettings().uPendingCmd, 0) << r.name;
  }
  struct Cmd {
    // The remaining setters take different argument lists, so each call is wrapped to fit one
    // table.
    std::function<int()> call;
    uint16_t cmd;
  } cmds[] = {
      {[&] { return p.isp.ISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_RGB8); }, 6},
      {[&] { return p.isp.CameraSetMirror(1, 1); }, 7},
      {[&] { return p.isp.CameraSetMonochrome(1); }, 8},
      {[&] { return p.isp.CameraSetBlackLevel(3); }, 9},
      {[&] { return p.isp.CameraSetBayerAlgThreshold(9); }, 10},
      {[&] { return p.isp.CameraSetCorrectDeadPixel(true); }, 11},
  };
  for (const auto& c : cmds) {
    ASSERT_EQ(c.call(), 0);
    // No frame runs between these calls, and each one replaces the number left by the one before:
    // the field holds the latest command, not a list.
    EXPECT_EQ(p.isp.IspPendingSettings().uPendingCmd, c.cmd);
  }
  // One frame applies all six changes, although the command number now names just the last, 11.
  // Applying by that number alone would lose the other five.
  p.Apply();
  const auto a = p.isp.IspAppliedSettings();
  EXPECT_EQ(a.uIspOutFormat, CAMERA_MEDIA_TYPE_RGB8);
  EXPECT_EQ(a.bMirrorV, 1);
  EXPECT_EQ(a.bMonochrome, 1);
  EXPECT_EQ(a.iBlackLevel, 3);
  EXPECT_EQ(a.iBayerAlgThreshold, 9);
  EXPECT_EQ(a.bDeadPixel, 1);
}

TEST(IspSettings, TwoSettersBeforeOneFrame) {
  Isp p;
  p.isp.ISP_CameraSetSharpness(10);
  p.isp.ISP_CameraSetSharpness(20);
  // Gamma then LUT contrast: the curve holds both new values.
  ASSERT_EQ(p.isp.ISP_CameraSetGamma(45), 0);
  // The contrast setter has to build on the pending gamma of 45. Starting from the applied gamma
  // of 100 would drop the change made one line earlier.
  ASSERT_EQ(p.isp.CameraSetContrastLut(150), 0);
  p.Apply();
  const auto a = p.isp.IspAppliedSettings();
  EXPECT_EQ(a.iSharpness, 20);
  EXPECT_EQ(a.iGamma, 45);
  EXPECT_EQ(a.iContrastLut, 150);
  const auto both = DynamicCurve(45, 150);
  EXPECT_EQ(p.Current(), both);
  // Working entry 62 is taken from master entry 62 x 16 = 992, then divided by 16.
  EXPECT_EQ(p.Working(0)[62], both[62 * 16] / 16);
}

// A curve set right after its mode, before any frame, is taken and shows on
// the next frame.
TEST(IspSettings, CurveSetRightAfterItsModeShowsOnTheNextFrame) {
  // A flat curve of 1600 gives 1600 / 16 = 100 throughout an 8-bit working table, easy to tell
  // from the identity, which has 10 at entry 10.
  std::vector<uint16_t> curve(kIspCurveLen, 1600);
  {
    Isp p(Settings(LUT_MODE_PRESET));
    ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_DYNAMIC), 0);
    // Accepted because the check looks at the pending mode, already dynamic, and not at the
    // applied one, which is still preset.
    ASSERT_EQ(p.isp.ISP_CameraSetGamma(45), 0);
    p.Apply();
    EXPECT_EQ(p.Current(), DynamicCurve(45, 100));
  }
  {
    Isp p(Settings(LUT_MODE_DYNAMIC));
    ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_PRESET), 0);
    ASSERT_EQ(p.isp.ISP_CameraSelectLutPreset(2), 0);
    p.Apply();
    EXPECT_EQ(p.Current(), Preset(2));
  }
  {
    Isp p(Settings(LUT_MODE_DYNAMIC));
    ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_CUSTOM), 0);
    ASSERT_EQ(p.isp.ISP_CameraSetCustomLut(0, curve.data()), 0);
    p.Apply();
    EXPECT_EQ(p.Working(0)[10], 100);
    // And a curve of a mode just left is refused.
    ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_DYNAMIC), 0);
    // The applied mode is still custom here, yet the pending mode is dynamic, and that decides the
    // refusal.
    EXPECT_EQ(p.isp.ISP_CameraSetCustomLut(0, curve.data()), -6);
  }
}

TEST(IspSettings, CustomCurveReachesTheWorkingTablesOnTheNextFrame) {
  Isp p(Settings(LUT_MODE_CUSTOM));
  std::vector<uint16_t> curve(kIspCurveLen, 1600);
  ASSERT_EQ(p.isp.ISP_CameraSetCustomLut(3, curve.data()), 0);  // blue master
  // The master is readable at once, while the working table keeps its old content until a frame
  // has run.
  EXPECT_EQ(p.Current(3), curve);
  EXPECT_EQ(p.Working(2)[10], 10) << "not before the frame";
  p.Apply();
  EXPECT_EQ(p.Working(2)[10], 100);
  EXPECT_EQ(p.Working(0)[10], 10);
  // Through a mode change as well.
  ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_DYNAMIC), 0);
  p.Apply();
  ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_CUSTOM), 0);
  p.Apply();
  EXPECT_EQ(p.Working(2)[10], 100);
  EXPECT_EQ(p.Working(0)[10], 10);
  // Channel 0 sets all three masters.
  std::vector<uint16_t> all(kIspCurveLen, 800), out(kIspCurveLen);
  ASSERT_EQ(p.isp.ISP_CameraSetCustomLut(0, all.data()), 0);
  for (int ch = 0; ch <= 3; ++ch) {
    ASSERT_EQ(p.isp.ISP_CameraGetCustomLut(ch, out.data()), 0);
    EXPECT_EQ(out, all) << ch;
  }
}

TEST(IspSettings, CurrentLutFollowsThePendingCustomMode) {
  // Gamma 45 makes the applied dynamic curve differ from the custom master, so returning the
  // applied curve by mistake would fail the comparison.
  Isp p(Settings(LUT_MODE_DYNAMIC, 45));
  std::vector<uint16_t> red(kIspCurveLen);
  p.isp.ISP_CameraSetLutMode(LUT_MODE_CUSTOM);
  std::vector<uint16_t> out(kIspCurveLen);
  ASSERT_EQ(p.isp.ISP_CameraGetCurrentLut(1, out.data()), 0);
  ASSERT_EQ(p.isp.ISP_CameraGetCustomLut(1, red.data()), 0);
  EXPECT_EQ(out, red);
}

// A mode change in the same frame as a curve change keeps each mode's curve.
TEST(IspSettings, MixedLutChangesBeforeOneFrameKeepEachModesCurve) {
  Isp p;
  ASSERT_EQ(p.isp.ISP_CameraSetGamma(45), 0);
  ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_PRESET), 0);
  p.Apply();
  // Preset 0 gives 256 / 16 = 16. Had the gamma 45 curve leaked into preset mode, this entry would
  // be 1176 / 16 = 73.
  EXPECT_EQ(p.Working(0)[16], 16) << "preset 0 in force";
  ASSERT_EQ(p.isp.ISP_CameraSetLutMode(LUT_MODE_DYNAMIC), 0);
  p.Apply();
  EXPECT_EQ(p.Working(0)[1], DynamicCurve(45, 100)[16] / 16);
  // The gamma was set before the switch to preset mode and never repeated, so it has to survive
  // the time spent in the other mode.
  EXPECT_EQ(p.Current(), DynamicCurve(45, 100));
}

TEST(IspSettings, OutOfRangePresetFromTheSettingsBlockIsReplaced) {
  // The capture must exist before the processor, because the message is logged during init.
  tavo_test::LogCapture log;
  Isp p(Settings(LUT_MODE_PRESET, 100, 100, 9));
  int sel = -1;
  p.isp.ISP_CameraGetLutPresetSel(&sel);
  // Init still succeeds with preset 9 and falls back to 0. Starting from -1 shows that the getter
  // really wrote the value.
  EXPECT_EQ(sel, 0);
  EXPECT_TRUE(log.Contains("isp lut preset 9 out of range"));
}

TEST(IspSimdLevel, InitTakesTheLevelFromItsSourceLimitedByTheCpu) {
  Isp def;
  EXPECT_EQ(def.isp.IspSimdLevel(), tavo::isp::CpuHasVectorSets() ? 6 : 0);
  // The level is read at init, so the source is replaced before the next processor is built. It is
  // shared state: the previous source is put back below to keep other tests unaffected.
  auto prev = tavo::isp::SetSimdLevelSource([] { return 3; });
  Isp three;
  EXPECT_EQ(three.isp.IspSimdLevel(), 3);
  tavo::isp::SetSimdLevelSource(prev);
  EXPECT_EQ(three.isp.IspForceSimdLevel(0), 0);
  EXPECT_EQ(tavo::isp::UsableSimdLevel(4), 4);
}

// Opens in binary mode so that line ends and raw curve bytes arrive unchanged. A file that cannot
// be opened yields an empty string, which then fails the caller's comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(IspCurveFiles, GeneratedTableTextAndBinaryCurve) {
  Isp p;
  std::vector<uint16_t> t(kIspCurveLen);
  for (int i = 0; i < kIspCurveLen; ++i) t[i] = uint16_t(i);
  const std::string dir = ::testing::TempDir();
  const std::string text = dir + "/isp_gamma_tab.txt";
  // 33 entries are one more than a text line holds, so the output has both a full line of 32 and a
  // partial one. The argument 2 becomes the digit in the array name.
  ASSERT_EQ(p.isp.CreateGammatab(text.c_str(), t.data(), 2, 33), 0);
  std::string expect = "\n\n#include \"CameraTypeDef.h\"\n\n\nconst USHORT PresetLut2[GAMMA_LEN_MAX]={\n";
  for (int i = 0; i < 33; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%3d,", i);
    expect += buf;
    if ((i + 1) % 32 == 0) expect += "\n";
  }
  // The partial line gets no line break of its own, so the closing brace directly follows the last
  // comma.
  expect += "};\n\n";
  EXPECT_EQ(ReadFile(text), expect);
  // One entry more than the curve holds is refused, as writing it would read past the table.
  EXPECT_EQ(p.isp.CreateGammatab(text.c_str(), t.data(), 0, 4097), -6);

  const std::string bin = dir + "/isp_custom.bin";
  ASSERT_EQ(p.isp.CreateCustermerGamma(bin.c_str(), t.data()), 0);
  const std::string raw = ReadFile(bin);
  // 4096 entries of 2 bytes each, with no header. The size is asserted first so that the
  // comparison below cannot read past a short file.
  ASSERT_EQ(raw.size(), 8192u);
  EXPECT_EQ(std::memcmp(raw.data(), t.data(), 8192), 0);

  tavo_test::LogCapture log;
  EXPECT_EQ(p.isp.CreateCustermerGamma("/nonexistent-dir/x.bin", t.data()), -1);
  EXPECT_TRUE(log.Contains("]\"CreatCfgFile err:/nonexistent-dir/x.bin\\n\"")) << log.Lines().size();
  std::remove(text.c_str());
  std::remove(bin.c_str());
}

TEST(IspCurves, DynamicKneeCurve) {
  Isp p;
  std::vector<uint16_t> t(kIspCurveLen);
  // Linear pieces: 0..1000 -> 0..1000, 1000..3000 -> 1000..3000, then slope 1.
  ASSERT_EQ(p.isp.GammaDynamicCreateLut(t.data(), 1000, 3000, 1.0, 1.0, 1.0, 1000.0, 3000.0), 0);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[500], 500);
  EXPECT_EQ(t[2000], 2000);
  EXPECT_EQ(t[4095], 4095);
  // p3 = 0 flattens the top piece.
  ASSERT_EQ(p.isp.GammaDynamicCreateLut(t.data(), 1000, 3000, 1.0, 1.0, 0.0, 1000.0, 3000.0), 0);
  // Above the second knee the value is 3000 + 0 x (4000 - 3000), so it stays at the knee's level.
  EXPECT_EQ(t[4000], 3000);
  // Knees must index the table; x1 = 0 must not divide 0 by 0 into the table.
  EXPECT_EQ(p.isp.GammaDynamicCreateLut(t.data(), -1, 3000, 1, 1, 1, 1, 1), -6);
  EXPECT_EQ(p.isp.GammaDynamicCreateLut(t.data(), 10, 5000, 1, 1, 1, 1, 1), -6);
  ASSERT_EQ(p.isp.GammaDynamicCreateLut(t.data(), 0, 0, 1, 1, 1, 0, 0), 0);
  // With both knees at 0 just the range is checked, not particular values.
  for (uint16_t v : t) ASSERT_LE(v, 4095);
}

}  // namespace
