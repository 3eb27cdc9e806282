// TEST_LABELS: unit
// TEST_TIMEOUT: 300
// The single-pass path, plain and vector: brightness, saturation, dead
// pixels, green balance and black level by hand, the lookup step through
// 12-bit curves, the curve value routine, refusals and guarded frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IspTestFrames.h"
#include "tavo_camera_status.h"

using isptest::GuardedBuffer;
using isptest::Neutral;
using tavo::isp::CpuHasVectorSets;

namespace {

using ScsMember = int (CameraISP::*)(unsigned char*, _stImageInfo*, unsigned, unsigned, unsigned);
struct ScsVariant {
  const char* name;
  ScsMember run;
  bool vector;
};
const ScsVariant kPlain{"plain", &CameraISP::ISP_SCSProcess, false};
const ScsVariant kVector{"vector", &CameraISP::ISP_SCSProcess_SSE, true};
const ScsVariant kBoth[] = {kPlain, kVector};

bool Skip(const ScsVariant& v) { return v.vector && !CpuHasVectorSets(); }

struct ScsSetup {
  int monoCamera = 0, saturation = 128, monochrome = 0, deadPixel = 0, blackLevel = 0;
  uint32_t out = CAMERA_MEDIA_TYPE_BGR8;
};

struct Scs {
  explicit Scs(const ScsSetup& s) {
    _tDevLoadMode m = Neutral(s.out);
    m.iSaturation = s.saturation;
    m.bMonochrome = s.monochrome;
    m.bDeadPixel = s.deadPixel;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, s.monoCamera, 0, CAMERA_MEDIA_TYPE_BAYGR8);
    if (s.blackLevel) {
      isp.CameraSetBlackLevel(s.blackLevel);
      isp.ISPCtlCmdHandle();
    }
  }
  // Runs on a guarded copy of the frame; the frame takes the result.
  int Run(const ScsVariant& v, std::vector<uint8_t>& frame, int w, int h, unsigned gr = 128, unsigned gg = 128,
          unsigned gb = 128) {
    GuardedBuffer buf(frame.size());
    std::memcpy(buf.data(), frame.data(), frame.size());
    _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(frame.size()), CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    const int st = (isp.*v.run)(buf.data(), &info, gr, gg, gb);
    std::memcpy(frame.data(), buf.data(), frame.size());
    return st;
  }
  CameraISP isp;
};

// A field of cells G0 R / B G1.
std::vector<uint8_t> Cells(int w, int h, int g0, int r, int b, int g1) {
  std::vector<uint8_t> f(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[size_t(y * w + x)] = uint8_t((y & 1) ? ((x & 1) ? g1 : b) : ((x & 1) ? r : g0));
  return f;
}

// Gains below unity brighten by w = trunc(x) + 101 (plain) or f = q + 128
// (vector); at unity and above nothing is brightened, also where the
// unsigned 32640 - S would wrap.
TEST(IspSinglePass, Brightness) {
  struct Row {
    unsigned gr, gg, gb;
    int sample;
    int redPlain, redVector, greenPlain, greenVector;
  } rows[] = {
      {128, 128, 128, 200, 200, 200, 200, 200},  // S = 32640: x = 0
      {64, 64, 64, 200, 151, 150, 151, 150},     // 100: x = 50, w = 151; q = 64, f = 192
      {256, 256, 256, 60, 120, 120, 120, 120},   // S = 65280: x = -100, no step
      {160, 128, 128, 100, 125, 125, 100, 100},  // red gain above unity only: S = 35072
      {127, 128, 128, 200, 198, 198, 200, 200},  // S = 32564: x = 0.23, q = 0, no step
      // S = 32032: x = 60800 / 32640 = 1.86, w = 102; q = trunc(77824 / 32640) = 2,
      // f = 130. Red 200 x 120 >> 7 = 187: trunc(187 x 102 / 100) = 190 and
      // (187 x 130) >> 7 = 189; green 200: 204 and 203.
      {120, 128, 128, 200, 190, 189, 204, 203},
  };
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    for (const Row& r : rows) {
      Scs k(ScsSetup{});
      auto f = Cells(16, 4, r.sample, r.sample, r.sample, r.sample);
      ASSERT_EQ(k.Run(v, f, 16, 4, r.gr, r.gg, r.gb), 0);
      for (int x : {1, 5, 15})
        EXPECT_EQ(f[size_t(x)], v.vector ? r.redVector : r.redPlain) << v.name << " gains " << r.gr << " col " << x;
      for (int x : {0, 6, 14})
        EXPECT_EQ(f[size_t(x)], v.vector ? r.greenVector : r.greenPlain) << v.name << " gains " << r.gr << " col " << x;
    }
  }
}

// The saturation folds e = trunc(trunc((100 s - 12800) / 128) x 128 / 100)
// into the matrix; cells G 50, R 100, B 20 through the identity.
TEST(IspSinglePass, SaturationAndMatrixSelection) {
  struct Row {
    const char* what;
    ScsSetup setup;
    int g, r, b;
  } rows[] = {
      {"saturation 128: e 0", {0, 128}, 50, 100, 20},
      // e = 71: R (327 x 100 - 35 x 50 - 35 x 20) >> 8 = 118; G 12150 >> 8 = 47; B 1290 >> 8 = 5.
      {"saturation 200: e 71", {0, 200}, 47, 118, 5},
      // e = -64: R (192 x 100 + 32 x 70) >> 8 = 83; G 13440 >> 8 = 52; B 8640 >> 8 = 33.
      {"saturation 64: e -64", {0, 64}, 52, 83, 33},
      {"saturation 0: identity", {0, 0}, 50, 100, 20},
      {"mono camera: identity", {1, 200}, 50, 100, 20},
      {"monochrome: identity", {0, 200, 1}, 50, 100, 20},
      {"mono output: identity", {0, 200, 0, 0, 0, CAMERA_MEDIA_TYPE_MONO8}, 50, 100, 20},
  };
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    for (const Row& r : rows) {
      Scs k(r.setup);
      auto f = Cells(24, 4, 50, 100, 20, 50);
      ASSERT_EQ(k.Run(v, f, 24, 4), 0);
      for (int x : {0, 10, 22}) {
        EXPECT_EQ(f[size_t(x)], r.g) << v.name << " " << r.what;
        EXPECT_EQ(f[size_t(x + 1)], r.r) << v.name << " " << r.what;
        EXPECT_EQ(f[size_t(24 + x)], r.b) << v.name << " " << r.what;
        EXPECT_EQ(f[size_t(24 + x + 1)], r.g) << v.name << " " << r.what;
      }
    }
  }
}

// One sample among four same-colour neighbours (colour: two away; mono:
// one away) on a background of 50, at several columns of line pair 4 of a
// 24 x 8 frame (26 x 8 for the last row). Reds 0 and blues 100 keep the
// green balance out.
TEST(IspSinglePass, DeadPixels) {
  struct Row {
    const char* what;
    int mono, w, y, x, c, up, down, left, right, plain, vector;
  } rows[] = {
      {"min(max(120, 130), max(100, 110))", 0, 24, 4, 10, 200, 100, 110, 120, 130, 110, 110},
      {"exactly 30 above: plain only", 0, 24, 4, 10, 160, 130, 130, 130, 130, 130, 160},
      {"below 30: never", 0, 24, 4, 10, 29, 0, 0, 0, 0, 29, 29},
      {"one neighbour within 30", 0, 24, 4, 10, 200, 100, 100, 100, 171, 200, 200},
      {"first group: plain only", 0, 24, 4, 2, 200, 100, 110, 120, 130, 110, 200},
      {"last full group: plain only", 0, 24, 4, 18, 200, 100, 110, 120, 130, 110, 200},
      {"last 8 to 15 columns", 0, 26, 4, 16, 200, 100, 110, 120, 130, 110, 200},
      {"first line pair: never", 0, 24, 0, 10, 200, 100, 110, 120, 130, 200, 200},
      {"first cell: never", 0, 24, 4, 0, 200, 100, 110, 0, 130, 200, 200},
      {"last cell: never", 0, 24, 4, 22, 200, 100, 110, 120, 0, 200, 200},
      {"mono, one away", 1, 24, 4, 10, 200, 100, 110, 120, 130, 110, 110},
      {"mono, second line of the pair", 1, 24, 5, 11, 200, 100, 110, 120, 130, 110, 110},
      {"mono, exactly 30 above", 1, 24, 4, 10, 160, 130, 130, 130, 130, 130, 160},
  };
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    for (const Row& r : rows) {
      ScsSetup s;
      s.monoCamera = r.mono, s.deadPixel = 1;
      Scs k(s);
      const int w = r.w, h = 8, d = r.mono ? 1 : 2;
      auto f = r.mono ? Cells(w, h, 50, 50, 50, 50) : Cells(w, h, 50, 0, 100, 50);
      auto at = [&](int y, int x) -> uint8_t& { return f[size_t(y * w + x)]; };
      at(r.y, r.x) = uint8_t(r.c);
      if (r.y >= d) at(r.y - d, r.x) = uint8_t(r.up);
      at(r.y + d, r.x) = uint8_t(r.down);
      if (r.x >= d) at(r.y, r.x - d) = uint8_t(r.left);
      if (r.x + d < w) at(r.y, r.x + d) = uint8_t(r.right);
      ASSERT_EQ(k.Run(v, f, w, h), 0);
      EXPECT_EQ(at(r.y, r.x), v.vector ? r.vector : r.plain) << v.name << " " << r.what;
    }
  }
  // Switched off, nothing is corrected.
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    Scs k(ScsSetup{});
    auto f = Cells(24, 8, 50, 0, 100, 50);
    f[size_t(4 * 24 + 10)] = 250;
    ASSERT_EQ(k.Run(v, f, 24, 8), 0);
    EXPECT_EQ(f[size_t(4 * 24 + 10)], 250) << v.name;
  }
}

// Both greens of a cell become their mean (floor plain, ceiling vector) under
// any of the four conditions; the vector red/blue test pairs R with the B of
// the next cell, which the last cell of a line does not have.
TEST(IspSinglePass, GreenBalance) {
  struct Row {
    const char* what;
    int g0, r, b, g1;
    int plain0, plain1, vector0, vector1, vectorLast0, vectorLast1;
  } rows[] = {
      {"greens 5 apart", 100, 0, 100, 105, 102, 102, 103, 103, 103, 103},
      {"greens 20 apart", 100, 0, 100, 120, 100, 120, 100, 120, 100, 120},
      {"within an eighth of G1, not of G0", 100, 0, 100, 112, 106, 106, 100, 112, 100, 112},
      {"red, blue and a green above 200", 205, 210, 210, 150, 177, 177, 178, 178, 178, 178},
      {"red near blue, their mean near G0", 110, 100, 105, 160, 135, 135, 135, 135, 110, 160},
      // R 5 beside nothing: a missing cell must not pair with 0.
      {"dark red near blue, mean near G0", 12, 5, 8, 60, 36, 36, 36, 36, 12, 60},
  };
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    for (const Row& r : rows) {
      Scs k(ScsSetup{});
      for (int w : {20, 24}) {  // the last cell in a partial and in a full group
      auto f = Cells(w, 4, r.g0, r.r, r.b, r.g1);
      ASSERT_EQ(k.Run(v, f, w, 4), 0);
      const int e0 = v.vector ? r.vector0 : r.plain0, e1 = v.vector ? r.vector1 : r.plain1;
      EXPECT_EQ(f[2], e0) << v.name << " " << r.what;
      EXPECT_EQ(f[size_t(w + 3)], e1) << v.name << " " << r.what;
      const int l0 = v.vector ? r.vectorLast0 : r.plain0, l1 = v.vector ? r.vectorLast1 : r.plain1;
      EXPECT_EQ(f[size_t(w - 2)], l0) << v.name << " last cell " << r.what;
      EXPECT_EQ(f[size_t(2 * w - 1)], l1) << v.name << " last cell " << r.what;
      }
    }
  }
}

// The green mean enters the red and blue rows of the matrix: floor in the
// plain, ceiling in the vector routine. Saturation 255: e = 126, so the red
// row is 382, -63, -63; greens 50 and 71 (not balanced) give Gm 60 or 61:
// (382 x 128 - 63 x 60) >> 8 = 45116 >> 8 = 176, and 45053 >> 8 = 175.
TEST(IspSinglePass, GreenMeanInMatrix) {
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    ScsSetup s;
    s.saturation = 255;
    Scs k(s);
    auto f = Cells(16, 4, 50, 128, 0, 71);
    ASSERT_EQ(k.Run(v, f, 16, 4), 0);
    EXPECT_EQ(f[1], v.vector ? 175 : 176) << v.name;
    EXPECT_EQ(f[9], v.vector ? 175 : 176) << v.name;
  }
}

// The black level is subtracted from every sample, stopping at 0.
TEST(IspSinglePass, BlackLevel) {
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    for (int mono : {0, 1}) {
      ScsSetup s;
      s.monoCamera = mono, s.blackLevel = 30;
      Scs k(s);
      auto f = Cells(18, 4, 100, 20, 60, 100);
      ASSERT_EQ(k.Run(v, f, 18, 4), 0);
      EXPECT_EQ(f[0], 70) << v.name << " mono " << mono;
      EXPECT_EQ(f[1], 0) << v.name << " mono " << mono;
      EXPECT_EQ(f[18], 30) << v.name << " mono " << mono;
      EXPECT_EQ(f[16 + 1], 0) << v.name << " mono " << mono;
    }
  }
}

// Frames refused before anything is written.
TEST(IspSinglePass, Refusals) {
  struct Row {
    const char* what;
    int w, h;
    uint32_t bytes;
  } rows[] = {{"odd width", 9, 4, 36}, {"odd height", 8, 5, 40}, {"uBytes short", 8, 4, 31}, {"width 0", 0, 4, 0}};
  for (const Row& r : rows) {
    Scs k(ScsSetup{});
    std::vector<uint8_t> f(64, 77);
    _stImageInfo info{uint32_t(r.w), uint32_t(r.h), r.bytes, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    EXPECT_EQ(k.isp.ISPProcess_old(f.data(), &info, 64, 64, 64), CAMERA_STATUS_PARAMETER_INVALID) << r.what;
    EXPECT_EQ(k.isp.ISP_SCSProcess(f.data(), &info, 64, 64, 64), CAMERA_STATUS_PARAMETER_INVALID) << r.what;
    EXPECT_EQ(k.isp.GammaProcess(f.data(), &info), CAMERA_STATUS_PARAMETER_INVALID) << r.what;
    EXPECT_EQ(f, std::vector<uint8_t>(64, 77)) << r.what;
  }
  Scs k(ScsSetup{});
  EXPECT_EQ(k.isp.ISPProcess_old(nullptr, nullptr, 128, 128, 128), CAMERA_STATUS_PARAMETER_INVALID);
}

// 8-bit samples go through the 12-bit curves by their own index: entry
// 16 v, shifted back to 8 bits.
TEST(IspSinglePass, LookupThroughTwelveBitCurves) {
  // Red inverted, green and blue the identity: 4095 - 16 v >> 4 = 255 - v.
  {
    Scs k(ScsSetup{});
    std::vector<uint16_t> inv(kIspCurveLen), id(kIspCurveLen);
    for (int i = 0; i < kIspCurveLen; ++i) inv[size_t(i)] = uint16_t(kIspCurveMax - i), id[size_t(i)] = uint16_t(i);
    k.isp.ISP_CameraSetLutMode(LUT_MODE_CUSTOM);
    k.isp.ISPCtlCmdHandle();
    ASSERT_EQ(k.isp.ISP_CameraSetCustomLut(1, inv.data()), 0);
    ASSERT_EQ(k.isp.ISP_CameraSetCustomLut(2, id.data()), 0);
    ASSERT_EQ(k.isp.ISP_CameraSetCustomLut(3, id.data()), 0);
    auto f = Cells(4, 2, 10, 10, 10, 10);
    f[1] = 200, f[3] = 0;
    _stImageInfo info{4, 2, 8, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    ASSERT_EQ(k.isp.GammaProcess(f.data(), &info), 0);
    EXPECT_EQ(f, (std::vector<uint8_t>{10, 55, 10, 255, 10, 10, 10, 10}));
  }
  // Gamma 2 (dynamic mode): 128 -> trunc(2048^2 / 4095) = 1024 >> 4 = 64;
  // 255 -> 4065 >> 4 = 254; 16 -> 16 >> 4 = 1.
  {
    _tDevLoadMode m = Neutral(CAMERA_MEDIA_TYPE_BGR8);
    m.iGamma = 200;
    CameraISP isp;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
    std::vector<uint8_t> f{128, 255, 16, 0};
    _stImageInfo info{2, 2, 4, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    ASSERT_EQ(isp.GammaProcess(f.data(), &info), 0);
    EXPECT_EQ(f, (std::vector<uint8_t>{64, 254, 1, 0}));
  }
}

// The whole pass: the lookup, then the correction of the chosen variant,
// then sharpening (flat frames stay flat).
TEST(IspSinglePass, WholePassByLevel) {
  for (int level : {0, 6}) {
    _tDevLoadMode m = Neutral(CAMERA_MEDIA_TYPE_BGR8);
    m.iSharpness = 40;
    CameraISP isp;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
    const int actual = isp.IspForceSimdLevel(level);
    std::vector<uint8_t> f(size_t(16 * 8), 200);
    _stImageInfo info{16, 8, 128, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    ASSERT_EQ(isp.ISPProcess_old(f.data(), &info, 64, 64, 64), 0);
    EXPECT_EQ(f, std::vector<uint8_t>(f.size(), actual >= 5 ? 150 : 151)) << "level " << level;
  }
  // Never initialised (bInited 0): the lookup is skipped, the rest runs.
  CameraISP fresh;
  std::vector<uint8_t> f(size_t(8 * 4), 200);
  _stImageInfo info{8, 4, 32, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
  ASSERT_EQ(fresh.ISPProcess_old(f.data(), &info, 64, 64, 64), 0);
  EXPECT_EQ(f, std::vector<uint8_t>(f.size(), 151));
}

TEST(IspSinglePass, CurveValue) {
  CameraISP isp;
  for (int x = 0; x <= kIspCurveMax; ++x) ASSERT_EQ(isp.GammaDynamicCreateLutNew(x, 1.0, 1.0, 4095), x);
  EXPECT_EQ(isp.GammaDynamicCreateLutNew(5000, 1.0, 1.0, 4095), 4095);
  EXPECT_EQ(isp.GammaDynamicCreateLutNew(2048, 2.0, 1.0, 4095), 1024);
  EXPECT_EQ(isp.GammaDynamicCreateLutNew(100, 1.0, 1.0, 0), 0);  // no curve to scale
  // With maximum 4095 it is the dynamic master curve of gamma g / 100 and contrast c / 100.
  for (int g : {45, 100, 220})
    for (int c : {60, 100, 150}) {
      _tDevLoadMode m = Neutral(CAMERA_MEDIA_TYPE_BGR8);
      m.iGamma = g, m.iContrastLut = c;
      CameraISP p;
      p.IspCreateCustomLuts();
      p.CameraISPInit(&m, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
      std::vector<uint16_t> curve(kIspCurveLen);
      ASSERT_EQ(p.ISP_CameraGetCurrentLut(0, curve.data()), 0);
      for (int x = 0; x < kIspCurveLen; x += 7)
        ASSERT_EQ(p.GammaDynamicCreateLutNew(x, g / 100.0, c / 100.0, 4095), curve[size_t(x)])
            << "g " << g << " c " << c << " x " << x;
    }
}

// Flat frames at unity gains: the one place where both variants coincide.
TEST(IspSinglePass, PlainEqualsVectorOnFlatFrames) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (int sat : {0, 128, 200})
    for (int mono : {0, 1}) {
      ScsSetup s;
      s.saturation = sat, s.monoCamera = mono, s.deadPixel = 1;
      Scs a(s), b(s);
      // Flat for the camera: same-colour neighbours equal (mono: every neighbour).
      auto fa = mono ? Cells(34, 8, 120, 120, 120, 120) : Cells(34, 8, 90, 180, 40, 90), fb = fa;
      ASSERT_EQ(a.Run(kPlain, fa, 34, 8, 128, 160, 100), 0);
      ASSERT_EQ(b.Run(kVector, fb, 34, 8, 128, 160, 100), 0);
      EXPECT_EQ(fa, fb) << "saturation " << sat << " mono " << mono;
    }
}

// Noise on guarded frames at widths 8k + {2, 4, 6} and 16k + {0, 2}, dead
// pixels on: nothing is read or written outside the frame or the line
// buffers, and a second run on the same input gives the same bytes.
TEST(IspSinglePass, GuardedFrames) {
  for (const ScsVariant& v : kBoth) {
    if (Skip(v)) continue;
    for (int w : {2, 4, 6, 10, 12, 14, 16, 18, 26, 32, 34, 50})
      for (int h : {2, 4, 6, 8})
        for (int mono : {0, 1}) {
          ScsSetup s;
          s.monoCamera = mono, s.deadPixel = 1, s.blackLevel = 5, s.saturation = 180;
          Scs k(s);
          const auto noise = isptest::Noise(size_t(w * h), uint32_t(w * 7 + h), 8);
          std::vector<uint8_t> a(noise.begin(), noise.end()), b = a;
          ASSERT_EQ(k.Run(v, a, w, h, 100, 128, 90), 0) << v.name << " w" << w << " h" << h;
          ASSERT_EQ(k.Run(v, b, w, h, 100, 128, 90), 0);
          ASSERT_EQ(a, b) << v.name << " w" << w << " h" << h << " mono " << mono;
        }
  }
}

}  // namespace
