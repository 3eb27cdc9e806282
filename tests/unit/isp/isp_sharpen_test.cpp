// TEST_LABELS: unit
// In-place sharpening members: hand-computed values of each rule, the
// sharpened areas, the vector members' column split, flat images and zero
// sharpness, refused records, guarded buffers and the log texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IspTestFrames.h"
#include "LogCapture.h"
#include "isp/IspSharpen.h"
#include "tavo_camera_status.h"

using isptest::GuardedBuffer;
using isptest::Neutral;
using tavo::isp::CpuHasVectorSets;

namespace {

using Member = int (CameraISP::*)(unsigned char*, _stImageInfo*);

struct Named {
  const char* name;
  Member run;
  bool vector;
};

const Named kBayerPlain{"IspSharpProcess", &CameraISP::IspSharpProcess, false};
const Named kMonoPlain{"IspSharpProcessMono", &CameraISP::IspSharpProcessMono, false};
const Named kBayerSse{"IspSharpProcess_SSE", &CameraISP::IspSharpProcess_SSE, true};
const Named kMonoSse{"IspSharpProcessMono_SSE", &CameraISP::IspSharpProcessMono_SSE, true};
const Named kCells{"IspSharpProcess1", &CameraISP::IspSharpProcess1, false};
const Named kPackedLap{"IspSharpProcess_RGB1", &CameraISP::IspSharpProcess_RGB1, false};
const Named kPackedMean{"IspSharpProcess_RGB", &CameraISP::IspSharpProcess_RGB, false};
const Named kAll[] = {kBayerPlain, kMonoPlain, kBayerSse, kMonoSse, kCells, kPackedLap, kPackedMean};

bool Packed(const Named& m) { return m.run == kPackedLap.run || m.run == kPackedMean.run; }

// A processor whose applied settings carry this sharpness and output format.
struct Sharpener {
  explicit Sharpener(int sharpness, uint32_t out = CAMERA_MEDIA_TYPE_MONO8) {
    _tDevLoadMode m = Neutral(out);
    m.iSharpness = sharpness;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
  }
  int Run(const Named& m, uint8_t* data, int w, int h, int n = 1) {
    _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(w * h * n), CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    return (isp.*m.run)(data, &info);
  }
  CameraISP isp;
};

// A field of `base` with one sample (all colour channels of one pixel) set.
std::vector<uint8_t> Spike(int w, int h, int n, int base, int y, int x, int v) {
  std::vector<uint8_t> f(size_t(w * h * n), uint8_t(base));
  for (int ch = 0; ch < (n < 3 ? n : 3); ++ch) f[size_t((y * w + x) * n + ch)] = uint8_t(v);
  return f;
}

// One sample in a flat field, by hand from each member's rule.
TEST(IspSharpen, SingleSampleValues) {
  struct Row {
    Named m;
    int n, s, base, c, ex;
  } rows[] = {
      // 25 same-colour samples: mean floor(2600 / 25) = 104.
      {kBayerPlain, 1, 100, 100, 200, 255},  // 200 + 96
      {kBayerPlain, 1, 10, 100, 200, 209},   // 200 + trunc(9.6)
      {kBayerPlain, 1, 50, 100, 90, 86},     // mean 99: 90 + trunc(-4.5)
      {kBayerPlain, 1, -10, 100, 200, 191},  // 200 + trunc(-9.6)
      {kMonoPlain, 1, 10, 100, 200, 209},
      {kMonoPlain, 1, 50, 100, 90, 86},
      // b = trunc(12800 / 25) = 512; L = 400 limited to 255: 200 + 1020.
      {kBayerSse, 1, 100, 100, 200, 255},
      // b = 51, L = -40: vector rule 90 + (-2040 >> 7) = 74.
      {kBayerSse, 1, 10, 100, 90, 74},
      {kMonoSse, 1, 10, 100, 90, 74},
      {kMonoSse, 1, 1, 100, 90, 88},  // b = 5: -200 >> 7 = -2
      // 200 + trunc(10 x 400 / 100).
      {kCells, 1, 10, 100, 200, 240},
      {kCells, 1, 10, 100, 90, 86},  // 90 + trunc(-4)
      {kCells, 1, -10, 100, 200, 160},
      {kPackedLap, 3, 10, 100, 200, 240},
      {kPackedLap, 1, 10, 100, 90, 86},
      // 49 pixels: mean trunc(5000 / 49) = 102; 200 + trunc(9.8).
      {kPackedMean, 3, 10, 100, 200, 209},
      {kPackedMean, 4, 10, 100, 200, 209},
  };
  for (const Row& r : rows) {
    if (r.m.vector && !CpuHasVectorSets()) continue;
    const uint32_t out = r.n == 1 ? CAMERA_MEDIA_TYPE_MONO8 : r.n == 3 ? CAMERA_MEDIA_TYPE_BGR8 : CAMERA_MEDIA_TYPE_BGRA8;
    Sharpener sh(r.s, out);
    const int w = 24, h = 12, y = 4, x = 6;
    auto f = Spike(w, h, r.n, r.base, y, x, r.c);
    ASSERT_EQ(sh.Run(r.m, f.data(), w, h, r.n), 0) << r.m.name;
    for (int ch = 0; ch < (r.n < 3 ? r.n : 3); ++ch)
      EXPECT_EQ(f[size_t((y * w + x) * r.n + ch)], r.ex) << r.m.name << " s=" << r.s << " c=" << r.c << " ch" << ch;
  }
}

// Which samples a member sharpens: a spike of 200 in 100 (s = 10) changes
// inside the area and is copied outside it.
TEST(IspSharpen, SharpenedArea) {
  struct Row {
    Named m;
    int w, h, y, x;
    bool changed;
  } rows[] = {
      {kBayerPlain, 12, 12, 4, 4, true},   {kBayerPlain, 12, 12, 3, 4, false},
      {kBayerPlain, 12, 12, 4, 3, false},  {kBayerPlain, 12, 12, 7, 7, true},
      {kBayerPlain, 12, 12, 8, 7, false},  {kBayerPlain, 12, 12, 7, 8, false},
      {kMonoPlain, 8, 8, 2, 2, true},      {kMonoPlain, 8, 8, 1, 2, false},
      {kMonoPlain, 8, 8, 5, 5, true},      {kMonoPlain, 8, 8, 6, 5, false},
      {kMonoPlain, 8, 8, 5, 6, false},     {kBayerSse, 12, 12, 2, 2, true},
      {kBayerSse, 12, 12, 1, 2, false},    {kBayerSse, 12, 12, 9, 9, true},
      {kBayerSse, 12, 12, 10, 9, false},   {kBayerSse, 12, 12, 9, 10, false},
      {kBayerSse, 12, 4, 2, 2, false},     {kBayerSse, 12, 5, 2, 2, true},
      {kMonoSse, 6, 6, 1, 1, true},        {kMonoSse, 6, 6, 0, 1, false},
      {kMonoSse, 6, 6, 4, 4, true},        {kMonoSse, 6, 6, 5, 4, false},
      {kMonoSse, 6, 6, 4, 5, false},       {kMonoSse, 6, 2, 1, 1, false},
      {kMonoSse, 6, 3, 1, 1, true},        {kCells, 12, 12, 2, 2, true},
      {kCells, 12, 12, 1, 2, false},       {kCells, 12, 12, 3, 1, false},
      {kCells, 12, 12, 3, 2, true},        {kCells, 12, 12, 11, 11, true},
      {kPackedLap, 6, 6, 1, 1, true},      {kPackedLap, 6, 6, 0, 1, false},
      {kPackedLap, 6, 6, 4, 4, true},      {kPackedLap, 6, 6, 5, 4, false},
      {kPackedLap, 6, 6, 4, 5, false},     {kPackedMean, 10, 10, 4, 4, true},
      {kPackedMean, 10, 10, 3, 4, false},  {kPackedMean, 10, 10, 6, 6, true},
      {kPackedMean, 10, 10, 7, 6, false},  {kPackedMean, 10, 10, 6, 7, false},
  };
  for (const Row& r : rows) {
    if (r.m.vector && !CpuHasVectorSets()) continue;
    const int n = Packed(r.m) ? 3 : 1;
    Sharpener sh(10, n == 3 ? CAMERA_MEDIA_TYPE_RGB8 : CAMERA_MEDIA_TYPE_MONO8);
    auto f = Spike(r.w, r.h, n, 100, r.y, r.x, 200);
    ASSERT_EQ(sh.Run(r.m, f.data(), r.w, r.h, n), 0);
    EXPECT_EQ(f[size_t((r.y * r.w + r.x) * n)] != 200, r.changed) << r.m.name << " " << r.w << "x" << r.h << " at " << r.y << "," << r.x;
  }
}

// The cell member on the last line pair and the last cell: a missing
// neighbour below or to the right is the sample itself.
// L = 800 - 100 - 200 - 100 - 200 = 200: 200 + trunc(10 x 200 / 100).
TEST(IspSharpen, CellMemberLastPairAndCell) {
  struct Row {
    int y, x, ex;
  } rows[] = {{11, 11, 220}, {10, 10, 220}, {10, 5, 230}, {4, 10, 230}, {4, 4, 240}};
  for (const Row& r : rows) {
    Sharpener sh(10);
    auto f = Spike(12, 12, 1, 100, r.y, r.x, 200);
    ASSERT_EQ(sh.Run(kCells, f.data(), 12, 12), 0);
    EXPECT_EQ(f[size_t(r.y * 12 + r.x)], r.ex) << r.y << "," << r.x;
  }
}

// The vector members' line split: a dark sample (90 in 100, s = 10) gives 74
// by the vector rule, 75 by the scalar rule and stays 90 where copied.
TEST(IspSharpen, VectorColumnSplit) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  struct Row {
    Named m;
    int w, x, ex;
  } rows[] = {
      // Bayer, N = 2 + 16 floor((w - 2) / 16), less 16 when w is a multiple of 16.
      {kBayerSse, 24, 2, 74},  {kBayerSse, 24, 17, 74}, {kBayerSse, 24, 18, 75}, {kBayerSse, 24, 21, 75},
      {kBayerSse, 24, 22, 90}, {kBayerSse, 24, 1, 90},  {kBayerSse, 16, 2, 75},  {kBayerSse, 16, 13, 75},
      {kBayerSse, 16, 14, 90}, {kBayerSse, 32, 2, 75},  {kBayerSse, 32, 29, 75}, {kBayerSse, 33, 17, 74},
      {kBayerSse, 33, 18, 75}, {kBayerSse, 33, 30, 75}, {kBayerSse, 48, 17, 74}, {kBayerSse, 48, 18, 75},
      // 16k + 2 and 16k + 3: the vector rule up to the last two columns, which are copied.
      {kBayerSse, 18, 2, 74},  {kBayerSse, 18, 15, 74}, {kBayerSse, 18, 16, 90}, {kBayerSse, 18, 17, 90},
      {kBayerSse, 19, 16, 74}, {kBayerSse, 19, 17, 90}, {kBayerSse, 34, 18, 74}, {kBayerSse, 34, 31, 74},
      {kBayerSse, 34, 32, 90},
      // Mono, N = 1 + 16 floor((w - 1) / 16), less 16 when w is a multiple of 16.
      {kMonoSse, 24, 1, 74},   {kMonoSse, 24, 16, 74},  {kMonoSse, 24, 17, 75},  {kMonoSse, 24, 22, 75},
      {kMonoSse, 24, 23, 90},  {kMonoSse, 24, 0, 90},   {kMonoSse, 16, 1, 75},   {kMonoSse, 16, 14, 75},
      {kMonoSse, 16, 15, 90},  {kMonoSse, 32, 1, 75},   {kMonoSse, 32, 30, 75},  {kMonoSse, 17, 15, 74},
      {kMonoSse, 17, 16, 90},  {kMonoSse, 33, 31, 74},  {kMonoSse, 33, 32, 90},
  };
  for (const Row& r : rows) {
    const bool bayer = r.m.run == kBayerSse.run;
    const int h = bayer ? 6 : 3, y = bayer ? 2 : 1;
    Sharpener sh(10);
    auto f = Spike(r.w, h, 1, 100, y, r.x, 90);
    ASSERT_EQ(sh.Run(r.m, f.data(), r.w, h), 0);
    EXPECT_EQ(f[size_t(y * r.w + r.x)], r.ex) << r.m.name << " width " << r.w << " column " << r.x;
  }
}

// Sharpness 0 returns at once (even without an image); flat images come back
// unchanged from every member, the alpha bytes of packed images included.
TEST(IspSharpen, ZeroSharpnessAndFlatImages) {
  for (const Named& m : kAll) {
    if (m.vector && !CpuHasVectorSets()) continue;
    const int n = Packed(m) ? 4 : 1;
    {
      Sharpener sh(0, CAMERA_MEDIA_TYPE_BGRA8);
      auto f = isptest::RawBytes(isptest::Noise(size_t(20 * 14 * n), 3, 8), false);
      const auto before = f;
      EXPECT_EQ(sh.Run(m, f.data(), 20, 14, n), 0) << m.name;
      EXPECT_EQ(f, before) << m.name;
      EXPECT_EQ((sh.isp.*m.run)(nullptr, nullptr), 0) << m.name;
    }
    for (int s : {10, 100, -30, 1000}) {
      Sharpener sh(s, CAMERA_MEDIA_TYPE_BGRA8);
      for (int level : {0, 77, 255}) {
        std::vector<uint8_t> f(size_t(20 * 14 * n), uint8_t(level));
        const auto before = f;
        ASSERT_EQ(sh.Run(m, f.data(), 20, 14, n), 0);
        EXPECT_EQ(f, before) << m.name << " s=" << s << " level " << level;
      }
    }
  }
}

// A 4-byte packed image keeps its alpha bytes where pixels are sharpened.
TEST(IspSharpen, PackedImagesKeepAlpha) {
  for (const Named& m : {kPackedLap, kPackedMean}) {
    Sharpener sh(10, CAMERA_MEDIA_TYPE_RGBA8);
    std::vector<uint8_t> f(size_t(10 * 10 * 4));
    for (size_t i = 0; i < f.size(); ++i) f[i] = (i % 4 == 3) ? uint8_t((i / 4) * (i / 4)) : (i == (5 * 10 + 5) * 4 ? 200 : 100);
    ASSERT_EQ(sh.Run(m, f.data(), 10, 10, 4), 0);
    EXPECT_NE(f[(5 * 10 + 5) * 4], 200) << m.name;
    for (size_t p = 0; p < 100; ++p) EXPECT_EQ(f[p * 4 + 3], uint8_t(p * p)) << m.name << " pixel " << p;
  }
}

TEST(IspSharpen, PackedBytesPerPixel) {
  struct Row {
    uint32_t format;
    int n;
  } rows[] = {{CAMERA_MEDIA_TYPE_RGB8, 3},   {CAMERA_MEDIA_TYPE_BGRA8, 4},  {CAMERA_MEDIA_TYPE_MONO8, 1},
              {CAMERA_MEDIA_TYPE_MONO12, 1}, {CAMERA_MEDIA_TYPE_BAYGR8, 1}, {0x02100000u, 3},
              {0x03080000u, 3},              {0x02080001u, 3}};
  for (const Row& r : rows) EXPECT_EQ(tavo::isp::SharpBytesPerPixel(r.format), r.n) << std::hex << r.format;
}

// A record that promises fewer bytes than the image, or no data, is refused
// and nothing is written.
TEST(IspSharpen, RefusedRecords) {
  tavo_test::LogCapture log;
  for (const Named& m : kAll) {
    if (m.vector && !CpuHasVectorSets()) continue;
    const int n = Packed(m) ? 3 : 1;
    Sharpener sh(50, CAMERA_MEDIA_TYPE_RGB8);
    auto f = Spike(12, 12, n, 100, 5, 5, 200);
    const auto before = f;
    _stImageInfo info{12, 12, uint32_t(12 * 12 * n - 1), CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
    EXPECT_EQ((sh.isp.*m.run)(f.data(), &info), CAMERA_STATUS_PARAMETER_INVALID) << m.name;
    EXPECT_EQ(f, before) << m.name;
    info.uBytes = uint32_t(12 * 12 * n);
    EXPECT_EQ((sh.isp.*m.run)(nullptr, &info), CAMERA_STATUS_PARAMETER_INVALID) << m.name;
    EXPECT_EQ((sh.isp.*m.run)(f.data(), nullptr), CAMERA_STATUS_PARAMETER_INVALID) << m.name;
    _stImageInfo empty{0, 12, 0, 0, 0, 0, 0};
    EXPECT_EQ((sh.isp.*m.run)(f.data(), &empty), 0) << m.name;
  }
  EXPECT_TRUE(log.Contains("sharpen refused: 12x12 x 1, 143 bytes"));
}

// Reference of the vector members from their rules, sample by sample.
std::vector<uint8_t> LaplacianReference(const std::vector<uint8_t>& in, int w, int h, int d, int s) {
  std::vector<uint8_t> out = in;
  if (h < 2 * d + 1) return out;
  const int b = int(128LL * s / 25);
  int split = d + 16 * ((w - d) / 16) - (w % 16 == 0 ? 16 : 0);
  for (int y = d; y < h - d; ++y) {
    for (int x = d; x < w - d; ++x) {
      const int c = in[size_t(y * w + x)];
      const int lap = 4 * c - in[size_t((y - d) * w + x)] - in[size_t((y + d) * w + x)] -
                      in[size_t(y * w + x - d)] - in[size_t(y * w + x + d)];
      long long v;
      if (x < split) {
        const int l = lap < -255 ? -255 : lap > 255 ? 255 : lap;
        v = c + ((l * b) >> 7);
      } else {
        v = c + (long long)lap * b / 128;
      }
      out[size_t(y * w + x)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return out;
}

// Noise frames ending at an inaccessible page, at widths 8k + {2, 4, 6} and
// 16k + {0, 2, 3}: no read or write leaves the frame, and every sample
// follows its rule.
TEST(IspSharpen, VectorMembersStayInsideGuardedFrames) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (const Named& m : {kBayerSse, kMonoSse}) {
    const int d = m.run == kBayerSse.run ? 2 : 1;
    for (int w : {10, 12, 14, 26, 28, 30, 16, 18, 19, 32, 34, 35, 48, 50, 51}) {
      for (int h : {5, 6, 9}) {
        for (int s : {7, 40, -20}) {
          Sharpener sh(s);
          GuardedBuffer g(size_t(w * h));
          const auto noise = isptest::RawBytes(isptest::Noise(size_t(w * h), uint32_t(w * 31 + h), 8), false);
          std::memcpy(g.data(), noise.data(), noise.size());
          ASSERT_EQ(sh.Run(m, g.data(), w, h), 0);
          const std::vector<uint8_t> got(g.data(), g.data() + w * h);
          std::vector<uint8_t> ex = LaplacianReference(noise, w, h, d, s);
          // The last d columns are copied even where the last group covers them.
          for (int y = 0; y < h; ++y)
            for (int x = w - d; x < w; ++x) ex[size_t(y * w + x)] = noise[size_t(y * w + x)];
          ASSERT_EQ(got, ex) << m.name << " " << w << "x" << h << " s=" << s;
        }
      }
    }
  }
}

// The plain members on guarded frames at small and odd sizes.
TEST(IspSharpen, PlainMembersStayInsideGuardedFrames) {
  for (const Named& m : {kBayerPlain, kMonoPlain, kCells, kPackedLap, kPackedMean}) {
    for (int w : {1, 2, 5, 9, 10, 13}) {
      for (int h : {1, 3, 8, 9, 11}) {
        const int n = Packed(m) ? 4 : 1;
        Sharpener sh(60, CAMERA_MEDIA_TYPE_BGRA8);
        GuardedBuffer g(size_t(w * h * n));
        const auto noise = isptest::RawBytes(isptest::Noise(size_t(w * h * n), uint32_t(w + 7 * h), 8), false);
        std::memcpy(g.data(), noise.data(), noise.size());
        EXPECT_EQ(sh.Run(m, g.data(), w, h, n), 0) << m.name << " " << w << "x" << h;
      }
    }
  }
}

TEST(IspSharpen, GaussianWeights) {
  tavo_test::LogCapture log;
  // sigma 3.5: 1 / (2 pi 12.25) at the centre, exp(-9 / 49) of that at (3, 0).
  const double centre = 1.0 / (2 * M_PI * 12.25);
  EXPECT_NEAR(centre, 0.0129922, 1e-7);
  EXPECT_NEAR(Gauss_GetWeight(3, 0, 0), centre, 1e-12);
  EXPECT_NEAR(Gauss_GetWeight(3, 3, 0), centre * std::exp(-9.0 / 49.0), 1e-12);
  EXPECT_NEAR(Gauss_GetWeight(3, -2, 2), centre * std::exp(-8.0 / 49.0), 1e-12);
  EXPECT_NEAR(Gauss_GetWeight(1, 1, 1), std::exp(-2.0 / 9.0) / (2 * M_PI * 2.25), 1e-12);  // sigma 1.5
  EXPECT_TRUE(log.Contains("[Gauss_GetWeight "));
  EXPECT_TRUE(log.Contains("]__T(\"0.012992, \")"));

  log.Clear();
  double m[49];
  Gauss_WeightMatrixAlg(3, m);
  double sum = 0;
  for (double v : m) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  for (int i = 0; i < 49; ++i)
    if (i != 24) {
      EXPECT_LT(m[i], m[24]);
    }
  EXPECT_DOUBLE_EQ(m[0], m[48]);
  EXPECT_EQ(log.Count("[Gauss_GetWeight "), 49u);
  EXPECT_EQ(log.Count("]__T(\"weightSum="), 1u);
  EXPECT_EQ(log.Count("]__T(\"\\n\")"), 7u);
  EXPECT_EQ(log.Lines().size(), 49u + 1u + 49u + 7u);

  log.Clear();
  double untouched = 5.0;
  Gauss_WeightMatrixAlg(-1, &untouched);
  EXPECT_EQ(untouched, 5.0);
  EXPECT_TRUE(log.Contains("]__T(\"weightSum=0.000000\\n\")"));
}

// The packed members log their line once per image; the mean member also
// logs the Gaussian matrix it builds.
TEST(IspSharpen, PackedMembersLog) {
  for (const Named& m : {kPackedLap, kPackedMean}) {
    tavo_test::LogCapture log;
    Sharpener sh(10, CAMERA_MEDIA_TYPE_RGB8);
    auto f = Spike(10, 10, 3, 100, 5, 5, 200);
    ASSERT_EQ(sh.Run(m, f.data(), 10, 10, 3), 0);
    EXPECT_EQ(log.Count(std::string("[") + m.name + " "), 1u) << m.name;
    EXPECT_EQ(log.Count("]__T(\"====sharp:0,0\\n\")"), 1u) << m.name;
    EXPECT_EQ(log.Count("weightSum="), m.run == kPackedMean.run ? 1u : 0u) << m.name;
  }
}

}  // namespace
