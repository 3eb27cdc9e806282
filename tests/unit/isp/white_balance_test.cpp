// TEST_LABELS: unit
// White balance: the white-point searches (whole frame and window), the
// one-push and automatic modes, gain stepping, limits and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "isp/CameraWhiteBalance.h"
#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

namespace {

struct Rgb {
  uint32_t r, g, b;
};

// A GR Bayer frame built cell by cell (Gr R / B Gb, both greens equal).
struct BayerFrame {
  std::vector<uint8_t> data;
  _stImageInfo info{};
  bool wide;

  BayerFrame(uint32_t w, uint32_t h, bool twelveBit = false) : wide(twelveBit) {
    const uint32_t bps = wide ? 2 : 1;
    data.assign(size_t{w} * h * bps, 0);
    info.uWidth = w;
    info.uHeight = h;
    info.uBytes = w * h * bps;
    info.uMediaType = wide ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR8;
    info.dLineTime = 10.0;
    info.uAnalogGain = 1000;
  }
  void Set(uint32_t x, uint32_t y, uint32_t v) {
    if (x >= info.uWidth || y >= info.uHeight) return;
    const size_t i = size_t{y} * info.uWidth + x;
    if (wide) {
      const uint16_t s = static_cast<uint16_t>(v * 16);  // the same colour on 12 bits
      std::memcpy(&data[2 * i], &s, 2);
    } else {
      data[i] = static_cast<uint8_t>(v);
    }
  }
  void SetCell(uint32_t cx, uint32_t cy, Rgb c) {
    Set(2 * cx, 2 * cy, c.g);
    Set(2 * cx + 1, 2 * cy, c.r);
    Set(2 * cx, 2 * cy + 1, c.b);
    Set(2 * cx + 1, 2 * cy + 1, c.g);
  }
  template <typename F>
  void Paint(F colourOf) {
    for (uint32_t cy = 0; cy < (info.uHeight + 1) / 2; ++cy)
      for (uint32_t cx = 0; cx < (info.uWidth + 1) / 2; ++cx) SetCell(cx, cy, colourOf(cx, cy));
  }
  void Fill(Rgb c) {
    Paint([c](uint32_t, uint32_t) { return c; });
  }
  uint8_t* Data() { return data.data(); }
};

struct Gains {
  unsigned r, g, b;
  bool operator==(const Gains& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Gains& g) {
  return os << g.r << "/" << g.g << "/" << g.b;
}

_tRgbGainRange WideLimits() { return _tRgbGainRange{0, 400, 0, 400, 0, 400}; }

struct Wb {
  CameraWhiteBalance wb;
  _tIspWb settings{};
  Gains words{1, 2, 3};  // the parameter record's gain words

  Wb(uint32_t mode, Gains start = {128, 128, 128}, _tRgbGainRange limits = WideLimits(),
     int autoAllowed = 1, int onceAllowed = 1) {
    settings.uWbMode = mode;
    settings.uGainR = start.r;
    settings.uGainG = start.g;
    settings.uGainB = start.b;
    wb.CameraWhiteBalanceInit(&settings, limits, autoAllowed, onceAllowed);
  }
  Gains Process(BayerFrame& f, int statSwitch = 1) {
    EXPECT_EQ(wb.WbProcess(f.Data(), &f.info, &words.r, &words.g, &words.b, statSwitch, 100), 0);
    return words;
  }
  // One-push in manual mode: the next frame's targets.
  Gains OnePush(BayerFrame& f) {
    wb.CWB_CameraSetOnceWB();
    return Process(f);
  }
};

struct SearchCase {
  const char* name;
  Rgb colour;
  _tRgbGainRange limits;
  bool twelveBit;
  Gains expect;
};

TEST(WhiteBalance, WholeFrameSearchTargetsAndLimits) {
  const SearchCase cases[] = {
      {"grey", {100, 100, 100}, WideLimits(), false, {128, 128, 128}},
      {"cast 100/120/80", {100, 120, 80}, WideLimits(), false, {153, 128, 192}},
      {"R maximum 110 %", {100, 120, 80}, {0, 110, 0, 400, 0, 400}, false, {140, 128, 192}},
      {"B maximum 120 %", {100, 120, 80}, {0, 400, 0, 400, 0, 120}, false, {153, 128, 153}},
      {"R minimum 80 %", {200, 100, 100}, {80, 400, 0, 400, 0, 400}, false, {102, 128, 128}},
      // Limits from a bad property block stay within the gain words.
      {"negative limits", {100, 120, 80}, {-50, -10, 0, 400, 0, 400}, false, {0, 128, 192}},
      {"12-bit cast", {100, 120, 80}, WideLimits(), true, {153, 128, 192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wb w(0, {128, 128, 128}, c.limits);
    BayerFrame f(32, 24, c.twelveBit);
    f.Fill(c.colour);
    EXPECT_EQ(w.OnePush(f), c.expect);
  }
}

// The candidate band and the white share on a 20 x 20 frame (100 cells),
// whole-frame search. Each scene has 34 base+ and 46 base- cells (Y 100,
// the tested difference +4 / -4), 6 P1 (Y 170, +5), 6 P2 (Y 160, -5) and
// 8 Q (Y 180, +6); the other difference is 0 on the base cells and +2, -2,
// +2 on P1, P2, Q. The tested difference then has mean 0 and deviation
// 428 / 100 = 4, so its band 1.5 x 4 = 6 keeps |5| and drops |6| (Q): 92
// candidates. The other has deviation 40 / 20 = 2 and band max(3, 3) = 3.
// The brightest tenth (limit 9.2) walks 6 cells at Y 170, then 12 at 160:
// T = 160, the white points are P1 and P2. A band of 1.0 deviations leaves
// no candidate, 2.0 takes Q in; a fifth or a twentieth of the candidates
// would take the base cells in, or P1 alone.
TEST(WhiteBalance, CandidateBandIsOneAndAHalfDeviationsAndWhiteIsTheBrightestTenth) {
  struct Scene {
    const char* name;
    Rgb basePlus, baseMinus, p1, p2, q;
    Gains expect;
  };
  const Scene scenes[] = {
      // U: (101, 99, 109) +4, (102, 102, 95) -4, (174, 168, 182) +5,
      // (160, 164, 153) -5, (184, 178, 194) +6. White sums 2004, 1992, 2010
      // over 12: 167, 166, 167 -> 21248 / 167 = 127.
      {"U band", {101, 99, 109}, {102, 102, 95}, {174, 168, 182}, {160, 164, 153},
       {184, 178, 194}, {127, 128, 127}},
      // V: (106, 98, 101) +4, (97, 102, 102) -4, (177, 167, 175) +5,
      // (156, 164, 159) -5, (189, 177, 186) +6. White sums 1998, 1986, 2004
      // over 12: 166, 165, 167 -> 21120 / 166 = 127, 21120 / 167 = 126.
      {"V band", {106, 98, 101}, {97, 102, 102}, {177, 167, 175}, {156, 164, 159},
       {189, 177, 186}, {127, 128, 126}},
  };
  for (const auto& sc : scenes) {
    SCOPED_TRACE(sc.name);
    BayerFrame f(20, 20);
    f.Paint([&](uint32_t cx, uint32_t cy) {
      const uint32_t i = cy * 10 + cx;
      if (i < 34) return sc.basePlus;
      if (i < 80) return sc.baseMinus;
      if (i < 86) return sc.p1;
      if (i < 92) return sc.p2;
      return sc.q;
    });
    Wb w(0, {150, 128, 110});
    EXPECT_EQ(w.OnePush(f), sc.expect);
  }
}

TEST(WhiteBalance, TooFewCandidatesFallBackWithOneLogLine) {
  tavo_test::LogCapture log;
  Wb w(0, {150, 128, 110});
  BayerFrame f(16, 16);  // 64 cells; 3 candidates is not above 16 x 16 / 80
  f.Paint([](uint32_t cx, uint32_t cy) {
    return cy == 0 && cx < 3 ? Rgb{100, 100, 100} : Rgb{5, 5, 5};
  });
  EXPECT_EQ(w.OnePush(f), (Gains{150, 128, 110})) << "the previous gains";
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[StatisticDynamicThreshold_Global ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("]__T(\"===NONE WhiteDot====   Dr:0,Db:0,rate:4\\n\")"), std::string::npos)
      << lines[0];
}

TEST(WhiteBalance, AutomaticModeMeasuresEveryFourthFrameAndStepsInThirds) {
  Wb w(1);
  BayerFrame f(32, 24);
  f.Fill({80, 125, 125});  // R target 125 x 128 / 80 = 200
  const unsigned expectR[] = {128, 128, 128, 152, 184, 200, 200, 200, 200};
  for (unsigned r : expectR) EXPECT_EQ(w.Process(f), (Gains{r, 128, 128}));

  // Without the statistics switch nothing is measured.
  Wb off(1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(off.Process(f, 0), (Gains{128, 128, 128}));
  // Without the capability the gain words are never written.
  Wb notAllowed(1, {128, 128, 128}, WideLimits(), 0, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(notAllowed.Process(f), (Gains{1, 2, 3}));
}

TEST(WhiteBalance, OnePushOnlyInManualModeAndOnlyOnce) {
  BayerFrame f(32, 24);
  f.Fill({100, 120, 80});
  // Asked in automatic mode it is dropped, also after going manual.
  Wb w(1, {128, 128, 128}, WideLimits(), 0, 1);
  w.wb.CWB_CameraSetOnceWB();
  w.Process(f);
  w.wb.CWB_CameraSetWbMode(0);
  EXPECT_EQ(w.Process(f), (Gains{1, 2, 3}));
  // In manual mode the next frame sets the gain words directly.
  EXPECT_EQ(w.OnePush(f), (Gains{153, 128, 192}));
  // Served once: a later setting does not repeat it.
  w.words = {1, 2, 3};
  w.wb.CWB_CameraSetWbWindow(0, 0, 8, 8);
  w.Process(f);
  w.wb.CWB_CameraSetWbMode(0);
  EXPECT_EQ(w.Process(f), (Gains{1, 2, 3}));
  // Without the capability nothing happens.
  Wb notAllowed(0, {128, 128, 128}, WideLimits(), 1, 0);
  EXPECT_EQ(notAllowed.OnePush(f), (Gains{1, 2, 3}));
}

// A scene whose right half (cells x >= 8) has the cast 100/120/80 with one
// brighter cell in sixteen (the white points); the left half is blue.
BayerFrame WindowScene(bool twelveBit = false) {
  BayerFrame f(32, 32, twelveBit);
  f.Paint([](uint32_t cx, uint32_t cy) {
    if (cx < 8) return Rgb{60, 120, 200};
    if (cx % 4 == 0 && cy % 4 == 0) return Rgb{110, 132, 88};
    return Rgb{100, 120, 80};
  });
  return f;
}

// Automatic mode with a window: after six frames the gains are the targets.
Gains AutoWithWindow(BayerFrame& f, unsigned x, unsigned y, unsigned w, unsigned h) {
  Wb wb(1);
  wb.wb.CWB_CameraSetWbWindow(x, y, w, h);
  Gains g{};
  for (int i = 0; i < 6; ++i) g = wb.Process(f);
  return g;
}

TEST(WhiteBalance, WindowSearchIsCutToTheFrameAndKeepsThePhase) {
  BayerFrame f = WindowScene();
  BayerFrame f12 = WindowScene(true);
  struct Case {
    const char* name;
    BayerFrame* frame;
    unsigned x, y, w, h;
  } cases[] = {
      {"right half", &f, 16, 0, 16, 32},
      {"wider than the frame", &f, 16, 0, 1000, 32},
      {"everything from x 16", &f, 16, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      // Odd positions are taken up to the next even one.
      {"odd position", &f, 17, 1, 15, 31},
      {"12-bit", &f12, 16, 0, 16, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutoWithWindow(*c.frame, c.x, c.y, c.w, c.h), (Gains{153, 128, 192})) << c.name;
  }
}

TEST(WhiteBalance, WindowWithoutWhitePointFallsBack) {
  tavo_test::LogCapture log;
  BayerFrame f(32, 32);
  f.Fill({100, 120, 80});  // a uniform card: nothing lies above the threshold
  EXPECT_EQ(AutoWithWindow(f, 0, 0, 16, 16), (Gains{128, 128, 128}));
  ASSERT_EQ(log.Count("===NONE WhiteDot===="), 1u);
  const auto lines = log.Lines();
  EXPECT_EQ(lines[0].rfind("[StatisticDynamicThreshold_Refer ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("Dr:0,Db:0,rate:100\\n"), std::string::npos) << lines[0];
}

TEST(WhiteBalance, WindowOutsideTheFrameMeasuresTheWholeFrameOnce) {
  tavo_test::LogCapture log;
  BayerFrame f(32, 24);
  f.Fill({100, 120, 80});
  const struct {
    unsigned x, y, w, h;
  } windows[] = {{32, 0, 8, 8}, {0, 24, 8, 8}, {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE},
                 {0, 0, 8, 0}, {31, 0, 8, 8}};
  for (const auto& wnd : windows) {
    log.Clear();
    Wb w(1);
    w.wb.CWB_CameraSetWbWindow(wnd.x, wnd.y, wnd.w, wnd.h);
    Gains g{};
    for (int i = 0; i < 12; ++i) g = w.Process(f);  // three measurements
    EXPECT_EQ(g, (Gains{153, 128, 192})) << wnd.x << "," << wnd.y;
    EXPECT_EQ(log.Count("holds no cell"), 1u) << wnd.x << "," << wnd.y;
  }
}

TEST(WhiteBalance, HostileFramesChangeNothing) {
  BayerFrame mono(16, 16);
  mono.info.uMediaType = CAMERA_MEDIA_TYPE_MONO8;
  BayerFrame one(1, 1);
  BayerFrame line(64, 1);
  BayerFrame odd(33, 17);
  odd.Fill({100, 120, 80});
  BayerFrame shortBuffer(16, 16);
  shortBuffer.info.uBytes = 100;
  struct Case {
    const char* name;
    BayerFrame* frame;
    bool nullData;
    Gains expect;
  } cases[] = {
      {"null data", &one, true, {150, 128, 110}},
      {"mono", &mono, false, {150, 128, 110}},
      {"1x1", &one, false, {150, 128, 110}},
      {"one row", &line, false, {150, 128, 110}},
      {"short buffer", &shortBuffer, false, {150, 128, 110}},
      // Odd sizes: only full cells are read.
      {"33x17", &odd, false, {153, 128, 192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wb w(0, {150, 128, 110});
    w.wb.CWB_CameraSetOnceWB();
    uint8_t* data = c.nullData ? nullptr : c.frame->Data();
    EXPECT_EQ(w.wb.WbProcess(data, &c.frame->info, &w.words.r, &w.words.g, &w.words.b, 1, 0), 0);
    EXPECT_EQ(w.words, c.expect);
    // Automatic mode keeps stepping towards its previous targets.
    Wb a(1, {150, 128, 110});
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(a.wb.WbProcess(data, &c.frame->info, &a.words.r, &a.words.g, &a.words.b, 1, 0), 0);
    }
    if (c.expect == Gains{150, 128, 110}) {
      EXPECT_EQ(a.words, c.expect);
    }
  }
}

TEST(WhiteBalance, ColourCastConvergesToTheCompensatingGains) {
  // A textured grey scene seen with red at 1.5x and blue at 0.7x.
  BayerFrame f(64, 48);
  f.Paint([](uint32_t cx, uint32_t cy) {
    const uint32_t grey = 40 + (cx * 37 + cy * 91) % 120;
    return Rgb{grey * 3 / 2, grey, grey * 7 / 10};
  });
  Wb w(1);
  Gains g{};
  for (int i = 0; i < 12; ++i) g = w.Process(f);
  EXPECT_NEAR(g.r, 128 / 1.5, 2.0);
  EXPECT_EQ(g.g, 128u);
  EXPECT_NEAR(g.b, 128 / 0.7, 3.0);
}

TEST(WhiteBalance, SettersAndGetters) {
  Wb w(0);
  w.wb.CWB_CameraSetWbMode(1);
  w.wb.CWB_CameraSetWbWindow(3, 5, 11, 9);
  int mode = -1;
  unsigned x = 0, y = 0, ww = 0, h = 0;
  w.wb.CWB_CameraGetWbMode(&mode);
  EXPECT_EQ(mode, 0) << "pending until the next frame";
  BayerFrame f(16, 16);
  w.Process(f);
  w.wb.CWB_CameraGetWbMode(&mode);
  w.wb.CWB_CameraGetWbWindow(&x, &y, &ww, &h);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(x, 3u);
  EXPECT_EQ(y, 5u);
  EXPECT_EQ(ww, 10u);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(w.wb.CWB_CameraGetWbWindow(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
