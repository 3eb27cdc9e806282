// TEST_LABELS: unit
// TEST_TIMEOUT: 300
// The ratio demosaic, plain and vector: hand values of its weight rules,
// flat fields, the colour-ratio case, refusals, the entry points and guarded
// frames. The 8-bit border kernels equal the 16-bit line-pair and cell
// kernels fed the same samples, under every setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IspTestFrames.h"
#include "isp/IspRatioMasks.h"
#include "isp/IspSharpen.h"
#include "tavo_camera_status.h"

using isptest::GuardedBuffer;
using isptest::Neutral;
using tavo::isp::CpuHasVectorSets;

namespace {

struct Setting {
  int monoCamera, contrast, mirror, bpp, id, colourFlag;
  std::string Name(int w) const {
    return "w" + std::to_string(w) + " mono" + std::to_string(monoCamera) + " con" + std::to_string(contrast) +
           " mirror" + std::to_string(mirror) + " bpp" + std::to_string(bpp) + " id" + std::to_string(id) +
           " colour" + std::to_string(colourFlag);
  }
};

struct Kernels {
  explicit Kernels(const Setting& s) {
    _tDevLoadMode m = Neutral(CAMERA_MEDIA_TYPE_BGR8);
    m.iContrast = s.contrast;
    m.bMirrorH = s.mirror & 1;
    m.bMirrorV = (s.mirror & 2) != 0;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, s.monoCamera, 0, CAMERA_MEDIA_TYPE_BAYGR8);
    isp.IspSetAvgRGB(90, 120, 131, 70);
    if (s.monoCamera) {  // the mono output sets iChannels 3, as a mono frame member does
      uint8_t in[4] = {}, out[4] = {};
      _stImageInfo info{2, 2, 4, CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
      isp.IspMono_Out(in, out, &info);
    }
  }
  CameraISP isp;
};

std::vector<Setting> Settings() {
  std::vector<Setting> all;
  for (int mono : {0, 1})
    for (int contrast : {50, 75, 33})
      for (int mirror = 0; mirror < 4; ++mirror)
        for (int bpp : {1, 3, 4})
          for (int id : {20, 21})
            for (int colour : {0, 1})
              if (!(mono && colour)) all.push_back({mono, contrast, mirror, bpp, id, colour});
  return all;
}

TEST(IspDemosaicAlt, LinePairKernelEqualsSixteenBitKernel) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (int w : {2, 4, 6, 8, 10, 16, 18, 20, 22, 32, 34, 35, 38}) {
    const auto samples = isptest::Noise(size_t(2 * w), uint32_t(w), 8);
    for (const Setting& s : Settings()) {
      Kernels k(s);
      const size_t line = size_t(w) * size_t(s.bpp);
      const ptrdiff_t first = (s.mirror & 2) ? ptrdiff_t(line) : 0;
      GuardedBuffer frame(size_t(2 * w));
      for (size_t i = 0; i < samples.size(); ++i) frame.data()[i] = uint8_t(samples[i]);
      std::vector<int16_t> pair(samples.begin(), samples.end());
      GuardedBuffer out8(2 * line), out16(2 * line);
      std::memset(out8.data(), 0xEE, 2 * line);
      std::memset(out16.data(), 0xEE, 2 * line);
      k.isp.IspBayerToBayerDoubleLine(frame.data(), out8.data() + first, w, int(line), s.bpp, s.id, s.colourFlag);
      k.isp.IspBayerToBayerDoubleLine_SSE_Src16(pair.data(), out16.data() + first, w, int(line), s.bpp, s.id, s.colourFlag);
      ASSERT_EQ(std::memcmp(out8.data(), out16.data(), 2 * line), 0) << s.Name(w);
    }
  }
}

TEST(IspDemosaicAlt, CellKernelEqualsSixteenBitKernel) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (int w : {2, 4, 10, 18}) {
    const int h = 4;
    const auto samples = isptest::Noise(size_t(h * w), uint32_t(w + 100), 8);
    for (const Setting& s : Settings()) {
      Kernels k(s);
      GuardedBuffer frame(size_t(h * w));
      for (size_t i = 0; i < samples.size(); ++i) frame.data()[i] = uint8_t(samples[i]);
      std::vector<int16_t> wide(samples.begin(), samples.end());
      for (int row = 0; row < h; ++row) {
        for (int x : {0, w - 2}) {
          uint8_t out8[8], out16[8];
          std::memset(out8, 0xEE, sizeof(out8));
          std::memset(out16, 0xEE, sizeof(out16));
          const size_t at = size_t(row * w + x);
          k.isp.IspBayerToBayer2X2(frame.data() + at, out8, row, w, s.bpp, s.id, s.colourFlag);
          k.isp.IspBayerToBayer2X2_SSE_Src16(wide.data() + at, out16, row, w, s.bpp, s.id, s.colourFlag);
          ASSERT_EQ(std::memcmp(out8, out16, sizeof(out8)), 0) << s.Name(w) << " row " << row << " x " << x;
        }
      }
    }
  }
}

// Hand values of the 8-bit cell kernel on one cell: Gr 100, R 200, B 50, Gb 60.
TEST(IspDemosaicAlt, CellKernelValues) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  uint8_t frame[4] = {100, 200, 50, 60};
  struct Row {
    int row, bpp, id, colourFlag;
    std::vector<int> ex;
  } rows[] = {
      // Even row: (200, 100, 50), (200, (100 + 60) >> 1 = 80, 50).
      {0, 3, 20, 1, {200, 100, 50, 200, 80, 50}},
      {0, 3, 21, 1, {50, 100, 200, 50, 80, 200}},
      // Odd row: (200, 80, 50), (200, 60, 50).
      {1, 4, 20, 1, {200, 80, 50, 255, 200, 60, 50, 255}},
      // Gray: 31650 >> 8 = 123; with green 80: 28650 >> 8 = 111.
      {0, 1, 20, 0, {123, 111}},
      {0, 3, 7, 1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},  // unknown id: nothing written
  };
  for (const Row& r : rows) {
    Kernels k(Setting{0, 50, 0, r.bpp, r.id, r.colourFlag});
    std::vector<uint8_t> out(8, 0xEE);
    k.isp.IspBayerToBayer2X2(frame + (r.row ? 2 : 0), out.data(), r.row, 2, r.bpp, r.id, r.colourFlag);
    for (size_t i = 0; i < r.ex.size(); ++i) EXPECT_EQ(out[i], r.ex[i]) << "row " << r.row << " byte " << i;
  }
}


// ---- ratio demosaic ---------------------------------------------------------

using RatioMember = int (CameraISP::*)(unsigned char*, unsigned char*, _stImageInfo*);
struct RatioVariant {
  const char* name;
  RatioMember run;
  bool vector;
};
const RatioVariant kRatioPlain{"plain", &CameraISP::IspBayerToRGB_InterpolationRadio_Skip_Ex, false};
const RatioVariant kRatioVector{"vector", &CameraISP::IspBayerToRGB_InterpolationRadio_Skip_Ex_SSE, true};
const RatioVariant kRatioBoth[] = {kRatioPlain, kRatioVector};

struct RatioSetup {
  uint32_t out = CAMERA_MEDIA_TYPE_RGB8;
  int monoCamera = 0, contrast = 50, mirror = 0, saturation = 128, algMode = 0;
};

struct Ratio {
  explicit Ratio(const RatioSetup& r) : setup(r) {
    _tDevLoadMode m = Neutral(r.out);
    m.iContrast = r.contrast;
    m.iSaturation = r.saturation;
    m.bMirrorH = r.mirror & 1;
    m.bMirrorV = (r.mirror & 2) != 0;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, r.monoCamera, r.algMode, CAMERA_MEDIA_TYPE_BAYGR8);
    isp.IspSetAvgRGB(90, 120, 131, 70);  // green centre (120 + 131) / 2 = 125
  }
  int Bpp() const { return tavo::isp::SharpBytesPerPixel(setup.out); }
  // Runs on a guarded copy of the frame into a guarded output of w x h pixels.
  int Run(const RatioVariant& v, const std::vector<uint8_t>& frame, int w, int h, std::vector<uint8_t>& out) {
    GuardedBuffer in(frame.size()), dst(size_t(w) * size_t(h) * size_t(Bpp()));
    std::memcpy(in.data(), frame.data(), frame.size());
    std::memset(dst.data(), 0xEE, dst.size());
    _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(frame.size()), CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    const int st = (isp.*v.run)(in.data(), dst.data(), &info);
    out.assign(dst.data(), dst.data() + dst.size());
    return st;
  }
  RatioSetup setup;
  CameraISP isp;
};

bool SkipVector(const RatioVariant& v) { return v.vector && !CpuHasVectorSets(); }

// A Bayer GR field of reds r, greens g, blues b.
std::vector<uint8_t> FlatField(int w, int h, int r, int g, int b) {
  std::vector<uint8_t> f(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[size_t(y * w + x)] = uint8_t((y & 1) == (x & 1) ? g : (y & 1) ? b : r);
  return f;
}

// The red of the green site (2, 2) is the centre-rule weight itself when the
// reds beside it are 0 and 128: greens a, c, b at columns 0, 2, 4 of row 2.
TEST(IspRatioDemosaic, CentreRuleWeights) {
  struct Row {
    int a, c, b, plain, vector;
  } rows[] = {
      {10, 20, 30, 64, 64},     // between: 128 x 10 / 20
      {10, 12, 30, 12, 13},     // 12.8: truncated, rounded
      {10, 50, 30, 128, 128},   // above both, da 40, db 20: the nearer side alone
      {50, 10, 30, 128, 128},   // below both, da 40, db 20: the nearer side alone
      {30, 10, 50, 0, 0},       // below both, da 20, db 40
      {10, 10, 30, 0, 0},       // c = a
      {10, 30, 30, 128, 128},   // c = b
      {20, 20, 20, 64, 64},     // c = a = b
      {124, 255, 130, 65, 66},  // above both, |da - db| = 6: 128 x 131 / 256 = 65.5
      {126, 255, 128, 64, 64},  // 64.5: the tie goes to the even 64
      {128, 255, 126, 63, 64},  // 63.5
  };
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (const Row& r : rows) {
      const int w = 8, h = 8;
      std::vector<uint8_t> f(size_t(w * h), 0);
      uint8_t* row2 = f.data() + 2 * w;
      row2[0] = uint8_t(r.a), row2[2] = uint8_t(r.c), row2[4] = uint8_t(r.b);
      row2[1] = 0, row2[3] = 128;
      Ratio k(RatioSetup{});
      std::vector<uint8_t> out;
      ASSERT_EQ(k.Run(v, f, w, h, out), 0);
      EXPECT_EQ(out[size_t((2 * w + 2) * 3)], v.vector ? r.vector : r.plain)
          << v.name << " w(" << r.a << ", " << r.c << ", " << r.b << ")";
    }
  }
}

// Every pixel of a flat field is (R0, G0, B0) at contrast 50, whatever the
// format and mirrors; contrast 100 gives 2 v - centre, contrast 0 the centres.
TEST(IspRatioDemosaic, FlatFields) {
  struct Row {
    uint32_t out;
    int contrast;
    int r, g, b;  // expected
    bool gray;
  } rows[] = {
      {CAMERA_MEDIA_TYPE_RGB8, 50, 200, 100, 50, false},
      {CAMERA_MEDIA_TYPE_BGR8, 50, 200, 100, 50, false},
      {CAMERA_MEDIA_TYPE_RGBA8, 50, 200, 100, 50, false},
      {CAMERA_MEDIA_TYPE_BGRA8, 50, 200, 100, 50, false},
      // 2 x 200 - 90, 2 x 100 - 125, 2 x 50 - 70
      {CAMERA_MEDIA_TYPE_RGB8, 100, 255, 75, 30, false},
      {CAMERA_MEDIA_TYPE_RGB8, 0, 90, 125, 70, false},
      // (76 x 200 + 150 x 100 + 29 x 50) >> 8 = 123
      {CAMERA_MEDIA_TYPE_MONO8, 50, 123, 123, 123, true},
  };
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (const Row& r : rows) {
      for (int mirror = 0; mirror < 4; ++mirror) {
        for (int w : {2, 4, 10, 12, 16, 26}) {
          for (int h : {2, 4, 6, 10}) {
            RatioSetup s;
            s.out = r.out, s.contrast = r.contrast, s.mirror = mirror;
            Ratio k(s);
            std::vector<uint8_t> out;
            ASSERT_EQ(k.Run(v, FlatField(w, h, 200, 100, 50), w, h, out), 0);
            const int bpp = k.Bpp();
            const bool bgr = (r.out & 0xFF) == 21;
            for (size_t p = 0; p < size_t(w * h); ++p) {
              const uint8_t* px = out.data() + p * size_t(bpp);
              const std::string where = std::string(v.name) + " w" + std::to_string(w) + " h" + std::to_string(h) +
                                        " mirror" + std::to_string(mirror) + " contrast" +
                                        std::to_string(r.contrast) + " pixel " + std::to_string(p);
              if (r.gray) {
                ASSERT_EQ(px[0], r.r) << where;
                continue;
              }
              ASSERT_EQ(px[0], bgr ? r.b : r.r) << where;
              ASSERT_EQ(px[1], r.g) << where;
              ASSERT_EQ(px[2], bgr ? r.r : r.b) << where;
              if (bpp == 4) {
                ASSERT_EQ(px[3], 255) << where;
              }
            }
          }
        }
      }
    }
  }
}

// Gray in three and four bytes (saturation 0, or the monochrome switch): Y
// = 123 in every channel, 255 in the fourth byte.
TEST(IspRatioDemosaic, GrayInColourFormats) {
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (uint32_t fmt : {CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_RGB8})
      for (int monochrome : {0, 1}) {
        RatioSetup s;
        s.out = fmt, s.saturation = monochrome ? 128 : 0;
        Ratio k(s);
        if (monochrome) {
          k.isp.CameraSetMonochrome(1);
          k.isp.ISPCtlCmdHandle();
        }
        std::vector<uint8_t> out;
        ASSERT_EQ(k.Run(v, FlatField(20, 10, 200, 100, 50), 20, 10, out), 0);
        const int bpp = k.Bpp();
        for (size_t p = 0; p < 200; ++p) {
          for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(out[p * size_t(bpp) + size_t(ch)], 123) << v.name << " pixel " << p;
          if (bpp == 4) {
            ASSERT_EQ(out[p * 4 + 3], 255) << v.name << " pixel " << p;
          }
        }
      }
  }
}

// The same flat field through both variants gives the same bytes: the one
// place where they coincide.
TEST(IspRatioDemosaic, PlainEqualsVectorOnFlatFields) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (uint32_t out : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_MONO8})
    for (int mono : {0, 1}) {
      RatioSetup s;
      s.out = out, s.monoCamera = mono;
      Ratio k(s);
      std::vector<uint8_t> a, b;
      const auto f = FlatField(22, 8, 30, 180, 240);
      ASSERT_EQ(k.Run(kRatioPlain, f, 22, 8, a), 0);
      ASSERT_EQ(k.Run(kRatioVector, f, 22, 8, b), 0);
      EXPECT_EQ(a, b) << "out " << out << " mono " << mono;
    }
}

// A red edge across the row (hR > 9) with a flat red column (vR <= 9): the
// red site (3, 4) takes the vertical green estimate and the blue of the
// colour ratio of the cell above, in both variants.
TEST(IspRatioDemosaic, EdgeTakesVerticalGreenAndColourRatio) {
  const int w = 12, h = 8;
  auto f = FlatField(w, h, 100, 100, 60);
  for (int y = 0; y < h; y += 2)
    for (int x = 5; x < w; x += 2) f[size_t(y * w + x)] = 200;
  f[size_t(3 * w + 3)] = 50;  // the green above the red site
  // Gv = (64 x 50 + 64 x 100) >> 7 = 75; the cell above stored G' 50 and
  // B' = 60 (its greens 100, 50, 100 weigh both blues 64); B = 60 x 75 / 50.
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    Ratio k(RatioSetup{});
    std::vector<uint8_t> out;
    ASSERT_EQ(k.Run(v, f, w, h, out), 0);
    const uint8_t* px = out.data() + size_t((4 * w + 3) * 3);
    EXPECT_EQ(px[0], 100) << v.name;
    EXPECT_EQ(px[1], 75) << v.name;
    EXPECT_EQ(px[2], 90) << v.name;
  }
}

// One site on a 12 x 10 field of reds 100, greens 100, blues 60 with a few
// samples changed, by hand from each variant's rules.
TEST(IspRatioDemosaic, SiteRules) {
  struct Set {
    int x, y, v;
  };
  struct Row {
    const char* what;
    std::vector<Set> set;
    int x, y;
    int plain[3], vector[3];
  } rows[] = {
      // Blue site (2, 5), blue edge across the row only: G = Gv = (64 x 50 + 64 x 100) >> 7
      // = 75; R = R_TL x Gv / G_TL = 100 x 75 / 50 = 150.
      {"blue site, colour ratio", {{2, 4, 50}, {4, 5, 200}, {6, 5, 200}, {8, 5, 200}, {10, 5, 200}}, 2, 5,
       {150, 75, 60}, {150, 75, 60}},
      // Red site (3, 4), no edge: the mean of Gh = 100 and Gv = 50.
      {"red site, mean of both estimates", {{2, 4, 80}, {4, 4, 120}, {3, 3, 40}, {3, 5, 60}}, 3, 4,
       {100, 75, 60}, {100, 75, 60}},
      // Edges both ways: wR = 128 x 10 / 50 (25 or 26), wD = 128 x 5 / 65 (9 or 10);
      // Gh 87 / 88, Gv 41 / 41, k = 85: G 56 both. Blue: plain (128 x 128 x 60) >> 14 = 60;
      // vector (47 + 3 + 11 + 1) x 60 >> 6 = 58.
      {"red site, edges both ways",
       {{2, 4, 80}, {4, 4, 120}, {3, 3, 40}, {3, 5, 60}, {1, 4, 90}, {5, 4, 140}, {3, 2, 95}, {3, 6, 160}},
       3, 4, {100, 56, 60}, {100, 56, 58}},
      // A red above both neighbours, much nearer one: the vector centre rule gives that side
      // all the weight (Gh 120, Gv 60, G (79 x 120 + 49 x 60) >> 7 = 97), the plain gradient
      // rule shares it (Gh 106, Gv 51, G (79 x 106 + 49 x 51) >> 7 = 84).
      {"red site above both neighbours",
       {{2, 4, 80}, {4, 4, 120}, {3, 3, 40}, {3, 5, 60}, {3, 4, 200}, {1, 4, 100}, {5, 4, 150}, {3, 2, 100},
        {3, 6, 120}},
       3, 4, {200, 84, 60}, {200, 97, 60}},
      // Green site of an odd row (3, 5): blue across the row with greens 90, 100, 130
      // (wb = 128 x 10 / 40 = 32): (96 x 20 + 32 x 60) / 128 = 30; red down the column
      // with equal greens: (100 + 180) / 2 = 140.
      {"odd-row green site", {{1, 5, 90}, {5, 5, 130}, {2, 5, 20}, {4, 5, 60}, {3, 6, 180}}, 3, 5,
       {140, 100, 30}, {140, 100, 30}},
      // Blue site (2, 5), no edge: G the mean of Gh 100 and Gv 50; R from the four
      // diagonal reds 100, 100, 140, 140 weighted alike: 120.
      {"blue site, mean and diagonal red",
       {{1, 5, 80}, {3, 5, 120}, {2, 4, 40}, {2, 6, 60}, {1, 6, 140}, {3, 6, 140}}, 2, 5, {120, 75, 60},
       {120, 75, 60}},
  };
  const int w = 12, h = 10;
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (const Row& r : rows) {
      auto f = FlatField(w, h, 100, 100, 60);
      for (const Set& e : r.set) f[size_t(e.y * w + e.x)] = uint8_t(e.v);
      Ratio k(RatioSetup{});
      std::vector<uint8_t> out;
      ASSERT_EQ(k.Run(v, f, w, h, out), 0);
      const uint8_t* px = out.data() + size_t((r.y * w + r.x) * 3);
      const int* ex = v.vector ? r.vector : r.plain;
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(px[ch], ex[ch]) << v.name << " " << r.what << " channel " << ch;
    }
  }
}

// Contrast of the inner pixels of a noisy frame, read against the same frame
// at contrast 50: the plain routine truncates (v - centre) x f + centre in
// double precision, the vector routine rounds it to nearest (ties to even)
// in single precision. Centres red 90, green 125, blue 70; a mono camera's
// vector routine uses the red centre for all, its plain routine the centre
// of the site's colour.
TEST(IspRatioDemosaic, ContrastOfInterpolatedValues) {
  const int w = 34, h = 12;  // the last group of each inner row is partial
  const auto noise = isptest::Noise(size_t(w * h), 91, 8);
  const std::vector<uint8_t> frame(noise.begin(), noise.end());
  const int centres[3] = {90, 125, 70};  // R, G, B
  auto expected = [](const RatioVariant& v, int value, int centre, int contrast) {
    if (v.vector) {
      const float f = float(2 * contrast) / 100.0f;
      const float e = (float(value) - float(centre)) * f + float(centre);
      return int(std::nearbyint(std::min(255.0f, std::max(0.0f, e))));
    }
    const double e = (value - centre) * (2.0 * contrast / 100.0) + centre;
    const int t = int(e);  // toward zero
    return t < 0 ? 0 : t > 255 ? 255 : t;
  };
  const struct {
    uint32_t out;
    int monoCamera;
  } formats[] = {{CAMERA_MEDIA_TYPE_RGB8, 0}, {CAMERA_MEDIA_TYPE_BGRA8, 0}, {CAMERA_MEDIA_TYPE_RGB8, 1}};
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (const auto& fmt : formats) {
      RatioSetup s;
      s.out = fmt.out, s.monoCamera = fmt.monoCamera;
      std::vector<uint8_t> base;
      ASSERT_EQ(Ratio(s).Run(v, frame, w, h, base), 0);
      for (int contrast : {75, 33, 61, 100, 0}) {
        s.contrast = contrast;
        Ratio k(s);
        std::vector<uint8_t> out;
        ASSERT_EQ(k.Run(v, frame, w, h, out), 0);
        const int bpp = k.Bpp();
        const bool bgr = (fmt.out & 0xFF) == 21;
        for (int y = 2; y < h - 2; ++y)
          for (int x = 2; x < w - 2; ++x)
            for (int ch = 0; ch < 3; ++ch) {
              const size_t at = size_t((y * w + x) * bpp + ch);
              const int colour = bgr ? 2 - ch : ch;  // 0 red, 1 green, 2 blue
              int centre = centres[colour];
              if (fmt.monoCamera) {
                const int site = (x & 1) == (y & 1) ? 1 : (y & 1) ? 2 : 0;
                centre = v.vector ? centres[0] : centres[site];
              }
              ASSERT_EQ(out[at], expected(v, base[at], centre, contrast))
                  << v.name << " out " << std::hex << fmt.out << std::dec << " mono " << fmt.monoCamera
                  << " contrast " << contrast << " at " << y << "," << x << " channel " << ch << " from "
                  << int(base[at]);
            }
      }
    }
  }
}

// A mono camera's pixels are its samples, mirrored, in every format.
TEST(IspRatioDemosaic, MonoCameraKeepsSamples) {
  const int w = 22, h = 6;
  const auto noise = isptest::Noise(size_t(w * h), 7, 8);
  const std::vector<uint8_t> f(noise.begin(), noise.end());
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (uint32_t fmt : {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_RGBA8})
      for (int mirror = 0; mirror < 4; ++mirror) {
        RatioSetup s;
        s.out = fmt, s.monoCamera = 1, s.mirror = mirror;
        Ratio k(s);
        std::vector<uint8_t> out;
        ASSERT_EQ(k.Run(v, f, w, h, out), 0);
        const int bpp = k.Bpp();
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int oy = (mirror & 2) ? h - 1 - y : y, ox = (mirror & 1) ? w - 1 - x : x;
            const uint8_t* px = out.data() + size_t((oy * w + ox) * bpp);
            for (int ch = 0; ch < (bpp == 1 ? 1 : 3); ++ch)
              ASSERT_EQ(px[ch], f[size_t(y * w + x)]) << v.name << " fmt " << fmt << " mirror " << mirror;
            if (bpp == 4) {
              ASSERT_EQ(px[3], 255);
            }
          }
      }
  }
}

// Refusals leave the output untouched; sizes 0 write nothing and succeed.
TEST(IspRatioDemosaic, Refusals) {
  struct Row {
    const char* what;
    RatioSetup setup;
    int w, h;
    uint32_t bytes;
    int status;
  } rows[] = {
      {"YUV output, colour: no byte order", {0x0210001Fu}, 8, 8, 64, CAMERA_STATUS_NOT_SUPPORTED},
      {"odd width", {}, 9, 8, 72, CAMERA_STATUS_PARAMETER_INVALID},
      {"odd height", {}, 8, 7, 56, CAMERA_STATUS_PARAMETER_INVALID},
      {"uBytes short", {}, 8, 8, 63, CAMERA_STATUS_PARAMETER_INVALID},
      {"width 0", {}, 0, 8, 0, CAMERA_STATUS_SUCCESS},
      {"height 0", {}, 8, 0, 0, CAMERA_STATUS_SUCCESS},
  };
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (const Row& r : rows) {
      Ratio k(r.setup);
      std::vector<uint8_t> frame(size_t(r.w * r.h) + 8, 100);
      std::vector<uint8_t> out(size_t(r.w * r.h * 4) + 8, 0xEE);
      _stImageInfo info{uint32_t(r.w), uint32_t(r.h), r.bytes, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
      EXPECT_EQ((k.isp.*v.run)(frame.data(), out.data(), &info), r.status) << v.name << " " << r.what;
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE)) << v.name << " " << r.what;
    }
    Ratio k(RatioSetup{});
    uint8_t buf[64] = {};
    EXPECT_EQ((k.isp.*v.run)(buf, buf, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  }
  // Gray output needs no byte order: a mono camera writes it for any id.
  RatioSetup gray;
  gray.out = 0x0218001Fu, gray.monoCamera = 1;
  Ratio k(gray);
  std::vector<uint8_t> out;
  EXPECT_EQ(k.Run(kRatioPlain, FlatField(8, 8, 9, 9, 9), 8, 8, out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 9));
}

// The entry points: mode 0 runs the ratio demosaic, other modes are refused
// with nothing written; a mono camera with mono output takes the mono output.
TEST(IspRatioDemosaic, EntryPoints) {
  const auto f = FlatField(8, 8, 200, 100, 50);
  _stImageInfo info{8, 8, 64, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
  for (int level : {0, 6}) {
    for (int mode : {0, 1}) {
      RatioSetup s;
      s.algMode = mode;
      Ratio k(s);
      k.isp.IspForceSimdLevel(level);
      std::vector<uint8_t> in(f), out(8 * 8 * 3, 0xEE);
      EXPECT_EQ(k.isp.ISPRGBProcess(in.data(), out.data(), &info), mode ? CAMERA_STATUS_NOT_SUPPORTED : 0);
      EXPECT_EQ(out[0], mode ? 0xEE : 200) << "level " << level << " mode " << mode;
      std::fill(out.begin(), out.end(), 0xEE);
      EXPECT_EQ(k.isp.IspBayerToRGBProcess(in.data(), out.data(), &info, 2), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(out[0], 0xEE);
      EXPECT_EQ(k.isp.IspBayerToRGBProcess(in.data(), out.data(), &info, 0), 0);
      EXPECT_EQ(out[1], 100);
    }
    RatioSetup s;
    s.out = CAMERA_MEDIA_TYPE_MONO8, s.monoCamera = 1, s.mirror = 1, s.algMode = 1;
    Ratio k(s);
    k.isp.IspForceSimdLevel(level);
    std::vector<uint8_t> in(f), a(64, 0xEE), b(64, 0xEE);
    EXPECT_EQ(k.isp.ISPRGBProcess(in.data(), a.data(), &info), 0);
    EXPECT_EQ(k.isp.IspMono_Out(in.data(), b.data(), &info), 0);
    EXPECT_EQ(a, b) << "level " << level;
  }
}

// Random frames on guarded buffers at widths 8k + {2, 4, 6} and 16k + {0, 2}
// (16k + 3 is odd and refused), every format and mirror: nothing is read or
// written outside the frame and the output, and every output byte is written.
TEST(IspRatioDemosaic, GuardedFramesAreWrittenWhole) {
  for (const RatioVariant& v : kRatioBoth) {
    if (SkipVector(v)) continue;
    for (int w : {2, 4, 6, 10, 12, 14, 16, 18, 26, 32, 34, 35, 50})
      for (int h : {2, 4, 6, 8, 10})
        for (uint32_t fmt : {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8})
          for (int mono : {0, 1})
            for (int mirror = 0; mirror < 4; ++mirror) {
              RatioSetup s;
              s.out = fmt, s.monoCamera = mono, s.mirror = mirror, s.contrast = mirror == 3 ? 70 : 50;
              Ratio k(s);
              const auto noise = isptest::Noise(size_t(w * h), uint32_t(w * 31 + h), 8);
              std::vector<uint8_t> out, out2;
              const int st = k.Run(v, std::vector<uint8_t>(noise.begin(), noise.end()), w, h, out);
              ASSERT_EQ(st, w & 1 ? CAMERA_STATUS_PARAMETER_INVALID : 0) << v.name << " w" << w;
              if (st) continue;
              // Written whole: a second run over a differently filled output agrees.
              GuardedBuffer in(size_t(w * h)), dst(out.size());
              for (size_t i = 0; i < size_t(w * h); ++i) in.data()[i] = uint8_t(noise[i]);
              std::memset(dst.data(), 0x11, dst.size());
              _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(w * h), CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
              ASSERT_EQ((k.isp.*v.run)(in.data(), dst.data(), &info), 0);
              ASSERT_EQ(std::memcmp(out.data(), dst.data(), out.size()), 0)
                  << v.name << " w" << w << " h" << h << " fmt " << fmt << " mono " << mono << " mirror " << mirror;
            }
  }
}

}  // namespace

namespace {

// ---- packing masks ------------------------------------------------------------

std::vector<int> Bytes(__m128i v) {
  alignas(16) uint8_t b[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(b), v);
  return std::vector<int>(b, b + 16);
}

using MaskBuilder = void (*)(__m128i*, __m128i*, __m128i*, __m128i*, int, int);

// The masks of the line-pair packing table, written out by hand.
TEST(IspRatioMasks, TableRows) {
  const int Z = 0x80;
  struct Row {
    const char* what;
    MaskBuilder build;
    int gray, mirror;
    std::vector<int> row0, row1;
  } rows[] = {
      {"BGR24 colour", BayerToBGR24_Mask, 0, 0,
       {0, 2, 3, 0, 2, 3, 4, 6, 7, 4, 6, 7, Z, Z, Z, Z}, {0, 1, 3, 0, 1, 3, 4, 5, 7, 4, 5, 7, Z, Z, Z, Z}},
      {"RGB24 colour", BayerToRGB24_Mask, 0, 0,
       {3, 2, 0, 3, 2, 0, 7, 6, 4, 7, 6, 4, Z, Z, Z, Z}, {3, 1, 0, 3, 1, 0, 7, 5, 4, 7, 5, 4, Z, Z, Z, Z}},
      {"24 gray", BayerToRGB24_Mask, 1, 0,
       {2, 2, 2, 3, 3, 3, 6, 6, 6, 7, 7, 7, Z, Z, Z, Z}, {0, 0, 0, 1, 1, 1, 4, 4, 4, 5, 5, 5, Z, Z, Z, Z}},
      {"BGRA32 colour", BayerToBGR32_Mask, 0, 0,
       {0, 2, 3, Z, 0, 2, 3, Z, 4, 6, 7, Z, 4, 6, 7, Z}, {0, 1, 3, Z, 0, 1, 3, Z, 4, 5, 7, Z, 4, 5, 7, Z}},
      {"RGBA32 colour", BayerToRGB32_Mask, 0, 0,
       {3, 2, 0, Z, 3, 2, 0, Z, 7, 6, 4, Z, 7, 6, 4, Z}, {3, 1, 0, Z, 3, 1, 0, Z, 7, 5, 4, Z, 7, 5, 4, Z}},
      {"32 gray", BayerToBGR32_Mask, 1, 0,
       {2, 2, 2, Z, 3, 3, 3, Z, 6, 6, 6, Z, 7, 7, 7, Z}, {0, 0, 0, Z, 1, 1, 1, Z, 4, 4, 4, Z, 5, 5, 5, Z}},
      {"BGR24 colour mirrored", BayerToBGR24_Mask, 0, 1,
       {12, 14, 15, 12, 14, 15, 8, 10, 11, 8, 10, 11, Z, Z, Z, Z},
       {12, 13, 15, 12, 13, 15, 8, 9, 11, 8, 9, 11, Z, Z, Z, Z}},
      {"24 gray mirrored: pixels swap too", BayerToRGB24_Mask, 1, 1,
       {15, 15, 15, 14, 14, 14, 11, 11, 11, 10, 10, 10, Z, Z, Z, Z},
       {13, 13, 13, 12, 12, 12, 9, 9, 9, 8, 8, 8, Z, Z, Z, Z}},
  };
  for (const Row& r : rows) {
    __m128i m[4];
    r.build(&m[0], &m[1], &m[2], &m[3], r.gray, r.mirror);
    EXPECT_EQ(Bytes(m[0]), r.row0) << r.what;
    EXPECT_EQ(Bytes(m[2]), r.row1) << r.what;
    // Cells 2 and 3: 8 added (subtracted when mirrored, except BGR24); zero stays zero.
    const bool add = !r.mirror || r.build == BayerToBGR24_Mask;
    for (int k : {1, 3}) {
      const auto base = k == 1 ? r.row0 : r.row1;
      const auto moved = Bytes(m[k]);
      for (size_t i = 0; i < 16; ++i) {
        if (base[i] == Z) {
          EXPECT_NE(moved[i] & 0x80, 0) << r.what << " byte " << i;
        } else {
          EXPECT_EQ(moved[i], base[i] + (add ? 8 : -8)) << r.what << " byte " << i;
          EXPECT_EQ(moved[i] & 15, (base[i] + (add ? 8 : -8) + 16) & 15) << r.what << " byte " << i;
        }
      }
    }
  }
}

}  // namespace
