// TEST_LABELS: unit
// TEST_TIMEOUT: 300
// Mono8/Mono12 input: the plain members' edge cases, the vector members
// against a scalar model of their own arithmetic, the cases where the two
// paths agree, the table size following the frame depth and buffer bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "IspTestFrames.h"
#include "LogCapture.h"
#include "tavo_camera_status.h"

using isptest::GuardedBuffer;
using isptest::Neutral;

namespace {

constexpr uint32_t kMono8 = CAMERA_MEDIA_TYPE_MONO8;
constexpr uint32_t kMono12 = CAMERA_MEDIA_TYPE_MONO12;

struct Opts {
  int level = 0;
  int monoCamera = 1;
  bool mirrorH = false, mirrorV = false, dead = false;
  int sharpness = 0, contrast = 50;
  int lutMode = LUT_MODE_DYNAMIC, preset = 0, gamma = 100;
  uint8_t avgR = 0, avgG = 0;  // IspSetAvgRGB(r, g, g, 0)
  uint32_t initType = 0;       // media type at initialisation (0: the frame's)
};

struct Result {
  int status = 0;
  _stImageInfo info{};
  std::vector<uint8_t> out;
  std::vector<int> frameAfter;  // input samples after dead-pixel correction
  std::vector<uint16_t> lut;    // working table 0 after the frame
};

bool VectorAvailable() {
  isptest::Isp p(Neutral(kMono8), kMono8, 1, 6);
  return p.actualLevel >= 5;
}

// One frame through ISPProcess, input and output each ending at a guard page.
Result Process(uint32_t inType, uint32_t outType, int w, int h, const std::vector<int>& samples, const Opts& o) {
  _tDevLoadMode s = Neutral(outType);
  s.bMirrorH = uint32_t(o.mirrorH);
  s.bMirrorV = uint32_t(o.mirrorV);
  s.bDeadPixel = uint8_t(o.dead);
  s.iSharpness = o.sharpness;
  s.iContrast = o.contrast;
  s.iLutMode = o.lutMode;
  s.iLutPreset = o.preset;
  s.iGamma = o.gamma;
  isptest::Isp p(s, o.initType ? o.initType : inType, o.monoCamera, o.level);
  p.isp.IspSetAvgRGB(o.avgR, o.avgG, o.avgG, 0);
  const bool words = inType == kMono12;
  const auto bytes = isptest::RawBytes(samples, words);
  GuardedBuffer in(bytes.size());
  const int bpp = isptest::BytesPerPixel(outType);
  GuardedBuffer out(size_t(w) * h * size_t(bpp > 0 ? bpp : 1));
  std::memcpy(in.data(), bytes.data(), bytes.size());
  std::memset(out.data(), 0xEE, out.size());
  _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(bytes.size()), inType, 0, 0, 0};
  Result r;
  r.info.uWidth = 0x5A5A5A5Au;
  r.status = p.isp.ISPProcess(&info, in.data(), &r.info, out.data(), 128, 128, 128);
  r.out.assign(out.data(), out.data() + out.size());
  const std::vector<uint8_t> after(in.data(), in.data() + in.size());
  if (words) {
    r.frameAfter = isptest::Words(after);
  } else {
    r.frameAfter.assign(after.begin(), after.end());
  }
  const uint16_t* lut = p.isp.IspWorkingLut(0);
  r.lut.assign(lut, lut + p.isp.IspLutSize());
  return r;
}

std::vector<int> Ramp(int w, int h, int step, int mod) {
  std::vector<int> v(size_t(w) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int(i) * step % mod;
  return v;
}

int Word(const std::vector<uint8_t>& b, size_t i) { return b[2 * i] | (b[2 * i + 1] << 8); }

// ---- plain members: edge cases -----------------------------------------------

TEST(IspMonoPlain, NeutralCopiesAndMirrors) {
  const int w = 10, h = 6;
  const auto in = Ramp(w, h, 7, 256);
  for (int mirror = 0; mirror < 4; ++mirror) {
    Opts o;
    o.mirrorH = mirror & 1;
    o.mirrorV = mirror & 2;
    const Result r = Process(kMono8, kMono8, w, h, in, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info.uBytes, uint32_t(w * h));
    EXPECT_EQ(r.info.uMediaType, kMono8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int sy = o.mirrorV ? h - 1 - y : y, sx = o.mirrorH ? w - 1 - x : x;
        ASSERT_EQ(r.out[size_t(y) * w + x], in[size_t(sy) * w + sx]) << "mirror " << mirror << " at " << y << "," << x;
      }
  }
}

// Output layouts of a pixel v, in every row, plain and vector alike (settings
// neutral, so both paths agree).
TEST(IspMono, PackingByOutputFormat) {
  const int w = 12, h = 6;
  struct Row {
    uint32_t inType, outType;
    std::function<std::vector<int>(int)> pixel;  // expected bytes of a sample
  } rows[] = {
      {kMono8, CAMERA_MEDIA_TYPE_RGB8, [](int v) { return std::vector<int>{v, v, v}; }},
      {kMono8, CAMERA_MEDIA_TYPE_BGR8, [](int v) { return std::vector<int>{v, v, v}; }},
      {kMono8, CAMERA_MEDIA_TYPE_RGBA8, [](int v) { return std::vector<int>{v, v, v, 255}; }},
      {kMono8, CAMERA_MEDIA_TYPE_BGRA8, [](int v) { return std::vector<int>{v, v, v, 255}; }},
      // A 2-byte mono output holds the 8-bit value as a word in every row.
      {kMono8, kMono12, [](int v) { return std::vector<int>{v, 0}; }},
      {kMono12, kMono8, [](int v) { return std::vector<int>{v >> 4}; }},
      {kMono12, CAMERA_MEDIA_TYPE_RGBA8, [](int v) { return std::vector<int>{v >> 4, v >> 4, v >> 4, 255}; }},
      {kMono12, kMono12, [](int v) { return std::vector<int>{v & 0xFF, v >> 8}; }},
  };
  for (const Row& row : rows) {
    for (int level : {0, 6}) {
      const auto in = Ramp(w, h, row.inType == kMono12 ? 97 : 7, row.inType == kMono12 ? 4096 : 256);
      Opts o;
      o.level = level;
      const Result r = Process(row.inType, row.outType, w, h, in, o);
      ASSERT_EQ(r.status, 0);
      const int bpp = isptest::BytesPerPixel(row.outType);
      for (size_t i = 0; i < in.size(); ++i) {
        const auto ex = row.pixel(in[i]);
        for (int b = 0; b < bpp; ++b)
          ASSERT_EQ(r.out[i * bpp + b], ex[b]) << std::hex << row.inType << "->" << row.outType << std::dec
                                               << " level " << level << " pixel " << i << " byte " << b;
      }
    }
  }
}

// Mono8 into a 2-byte output through the vector member: every row written.
TEST(IspMono, TwoByteOutputWritesEveryRow) {
  const int w = 20, h = 8;
  const auto in = Ramp(w, h, 5, 256);
  for (int level : {0, 6}) {
    Opts o;
    o.level = level;
    const Result r = Process(kMono8, kMono12, w, h, in, o);
    ASSERT_EQ(r.status, 0);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(Word(r.out, i), in[i]) << "level " << level << " at " << i;
  }
}

// Mono8 into a 2-byte output with contrast: every row of both members is
// limited to 12 bits, not 8. Contrast 100 gives 2v - centre: m_iAvgG in the
// plain member and the vector member's first and last rows, m_iAvgR in the
// vector member's inner rows.
TEST(IspMono, TwoByteOutputKeepsTwelveBitsInEveryRow) {
  const int w = 20, h = 8;
  struct Row {
    int level, sample, contrast;
    uint8_t avgR, avgG;
    int border, inner;
  } rows[] = {
      {0, 200, 100, 0, 0, 400, 400},   {6, 200, 100, 0, 0, 400, 400},
      {0, 255, 100, 60, 100, 410, 410}, {6, 255, 100, 60, 100, 410, 450},
      {6, 255, 0, 60, 100, 100, 60},    {6, 30, 100, 60, 100, 0, 0},
  };
  for (const Row& row : rows) {
    if (row.level == 6 && !VectorAvailable()) continue;
    Opts o;
    o.level = row.level;
    o.contrast = row.contrast;
    o.avgR = row.avgR;
    o.avgG = row.avgG;
    const Result r = Process(kMono8, kMono12, w, h, std::vector<int>(size_t(w) * h, row.sample), o);
    ASSERT_EQ(r.status, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(Word(r.out, size_t(y) * w + x), y == 0 || y == h - 1 ? row.border : row.inner)
            << "level " << row.level << " sample " << row.sample << " contrast " << row.contrast << " at " << y
            << "," << x;
  }
}

// Contrast 100 doubles about the centre; Mono12 clamps at 4095.
TEST(IspMonoPlain, ContrastClampsAtTheDepth) {
  const int w = 4, h = 4;
  const std::vector<int> in = {0, 10, 100, 128, 200, 250, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Opts o;
  o.contrast = 100;
  o.avgG = 100;  // centre m_iAvgG
  Result r = Process(kMono8, kMono8, w, h, in, o);
  ASSERT_EQ(r.status, 0);
  const int ex8[] = {0, 0, 100, 156, 255, 255, 255, 0};  // 2v - 100
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.out[size_t(i)], ex8[i]) << i;
  const std::vector<int> in12 = {0, 2000, 2100, 4000, 100, 101, 50, 3000, 0, 0, 0, 0, 0, 0, 0, 0};
  r = Process(kMono12, kMono12, w, h, in12, o);
  ASSERT_EQ(r.status, 0);
  const int ex12[] = {0, 3900, 4095, 4095, 100, 102, 0, 4095};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Word(r.out, size_t(i)), ex12[i]) << i;
}

// A hot pixel of 60 on 30 (difference 30): replaced by the plain member
// (> 29), kept by the vector member (needs > 30); 61 is replaced by both.
// A colour camera compares with neighbours two away, and only where all
// four lie inside the frame: columns and rows 0, 1 and the last two stay.
TEST(IspMono, DeadPixelThresholds) {
  const int w = 32, h = 8;
  struct Row {
    int level, monoCamera, y, x, hot, ex;
  } rows[] = {{0, 1, 4, 12, 60, 30}, {6, 1, 4, 12, 60, 60}, {0, 1, 4, 12, 61, 30}, {6, 1, 4, 12, 61, 30},
              {0, 1, 4, 1, 200, 30},  {0, 0, 4, 1, 200, 200}, {0, 0, 4, 2, 200, 30},  {0, 0, 1, 12, 200, 200},
              {0, 0, 2, 12, 200, 30}, {0, 0, 6, 12, 200, 200}, {0, 0, 5, 29, 200, 30}, {0, 0, 5, 30, 200, 200}};
  for (const Row& row : rows) {
    if (row.level == 6 && !VectorAvailable()) continue;
    std::vector<int> in(size_t(w) * h, 30);
    const size_t at = size_t(row.y) * w + row.x;
    in[at] = row.hot;
    Opts o;
    o.level = row.level;
    o.monoCamera = row.monoCamera;
    o.dead = true;
    const Result r = Process(kMono8, kMono8, w, h, in, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[at], row.ex) << "level " << row.level << " camera " << row.monoCamera << " at " << row.y << ","
                                 << row.x << " hot " << row.hot;
    EXPECT_EQ(r.frameAfter[at], row.ex) << "the correction is made in the frame";
  }
}

// 3 x 3 unsharp mask, k = 25 x 128 / 25 = 128: a spike of 150 on 100 has
// S9 / 9 = 950 / 9 = 105, so 150 + (45 x 128) / 100 = 207; its neighbours
// 100 + (-5 x 128) / 100 = 94. The first and last rows and columns stay.
TEST(IspMonoPlain, SharpeningByHand) {
  const int w = 6, h = 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::vector<int> in(size_t(w) * h, 100);
      in[size_t(y) * w + x] = 150;
      Opts o;
      o.sharpness = 25;
      const Result r = Process(kMono8, kMono8, w, h, in, o);
      ASSERT_EQ(r.status, 0);
      const bool inner = y > 0 && y < h - 1 && x > 0 && x < w - 1;
      ASSERT_EQ(r.out[size_t(y) * w + x], inner ? 207 : 150) << y << "," << x;
      if (inner && y + 1 < h - 1 && x + 1 < w - 1) {
        ASSERT_EQ(r.out[size_t(y + 1) * w + x + 1], 94) << y << "," << x;
      }
    }
  }
}

// ---- refusals --------------------------------------------------------------------

TEST(IspMono, RefusalsWriteNothing) {
  tavo_test::LogCapture log;
  struct Row {
    const char* what;
    uint32_t inType, outType;
    int w, h, bytesDelta, sharpness;
    int expect;
  } rows[] = {
      {"Bayer output of mono input", kMono8, CAMERA_MEDIA_TYPE_BAYGR8, 8, 8, 0, 0, -4},
      {"mono class, 3 bytes", kMono8, 0x01180000u, 8, 8, 0, 0, -4},
      {"48 bits a pixel", kMono12, 0x02300014u, 8, 8, 0, 0, -4},
      {"RGB order in 2 bytes", kMono8, 0x02100014u, 8, 8, 0, 0, -4},
      {"odd width", kMono8, kMono8, 7, 8, 0, 0, -6},
      {"too few rows", kMono12, kMono8, 8, 2, 0, 0, -6},
      {"too few rows to sharpen", kMono8, kMono8, 8, 6, 0, 10, -6},
      {"short data", kMono12, kMono8, 8, 8, -2, 0, -6},
  };
  for (const Row& row : rows) {
    for (int level : {0, 6}) {
      _tDevLoadMode s = Neutral(row.outType);
      s.iSharpness = row.sharpness;
      isptest::Isp p(s, row.inType, 1, level);
      const size_t n = size_t(row.w) * row.h * (row.inType == kMono12 ? 2 : 1);
      std::vector<uint8_t> in(n, 1), out(size_t(row.w) * row.h * 6, 0xEE);
      _stImageInfo info{uint32_t(row.w), uint32_t(row.h), uint32_t(int(n) + row.bytesDelta), row.inType, 0, 0, 0};
      _stImageInfo res{};
      res.uWidth = 0x5A5A5A5Au;
      EXPECT_EQ(p.isp.ISPProcess(&info, in.data(), &res, out.data(), 128, 128, 128), row.expect)
          << row.what << " level " << level;
      EXPECT_EQ(res.uWidth, 0x5A5A5A5Au) << row.what;
      for (uint8_t v : out) ASSERT_EQ(v, 0xEE) << row.what;
    }
  }
  EXPECT_TRUE(log.Contains("isp out format 0X1180000 not supported for mono input"));
}

// ---- lookup tables follow the frame depth -------------------------------------------

// Preset 1 maps 256 to 468. A camera opened as Mono8 (256-entry table) that
// delivers Mono12: both Mono12 members look the 4096-entry table up with the
// 12-bit sample; the vector member then shifts by 4 (468 >> 4 = 29).
// Samples above 12 bits are limited to 4095.
TEST(IspMono, Mono12LookupUsesTheTwelveBitTable) {
  const int w = 16, h = 4;
  struct Row {
    int level;
    uint32_t outType;
    int sample, ex;
  } rows[] = {{0, kMono12, 256, 468}, {6, kMono12, 256, 468}, {0, kMono8, 256, 468 >> 4},
              {6, kMono8, 256, 468 >> 4}, {0, kMono12, 0xFFFF, 4091}, {6, kMono8, 0xFFFF, 4091 >> 4}};
  for (const Row& row : rows) {
    if (row.level == 6 && !VectorAvailable()) continue;
    Opts o;
    o.level = row.level;
    o.lutMode = LUT_MODE_PRESET;
    o.preset = 1;
    o.initType = kMono8;
    const Result r = Process(kMono12, row.outType, w, h, std::vector<int>(size_t(w) * h, row.sample), o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.lut.size(), 4096u);
    const size_t mid = size_t(2) * w + 8;
    const int got = row.outType == kMono12 ? Word(r.out, mid) : r.out[mid];
    EXPECT_EQ(got, row.ex) << "level " << row.level << " sample " << row.sample;
  }
  // And back: a Mono8 frame takes the table to 256 entries of 8-bit values.
  Opts o;
  o.lutMode = LUT_MODE_PRESET;
  o.preset = 1;
  o.initType = kMono12;
  const Result r = Process(kMono8, kMono8, w, h, std::vector<int>(size_t(w) * h, 16), o);
  EXPECT_EQ(r.lut.size(), 256u);
  EXPECT_EQ(r.out[0], 29);
}

// ---- vector members: a scalar model of their own arithmetic --------------------------

struct Model {
  int w, h;
  bool twelve = false;
  Opts o;
  int bpp = 1;           // 1, 3, 4 or 2 (word)
  const uint16_t* lut = nullptr;
  bool lookup = false;

  std::vector<uint8_t> Run(std::vector<int> data) const {
    const int d = o.monoCamera == 1 ? 1 : 2;
    // Preparation, row by row; row r corrects rows r and r + 1.
    auto correct = [&](int q) {
      if (q < d || q >= h - d) return;
      const int w8 = w / 8 * 8;
      for (int x0 = 8; x0 < w8 - 8; x0 += 8) {
        int repl[8];
        bool dead[8];
        for (int i = 0; i < 8; ++i) {
          const int x = x0 + i;
          auto at = [&](int yy, int xx) { return data[size_t(yy) * w + xx]; };
          const int c = at(q, x), up = at(q - d, x), dn = at(q + d, x), l = at(q, x - d), r = at(q, x + d);
          dead[i] = c > 30 && c - up > 30 && c - dn > 30 && c - l > 30 && c - r > 30;
          repl[i] = std::min(std::max(up, dn), std::max(l, r));
        }
        for (int i = 0; i < 8; ++i)
          if (dead[i]) data[size_t(q) * w + x0 + i] = repl[i];
      }
    };
    std::vector<std::vector<int>> rows(size_t(h), std::vector<int>(size_t(w), 0));
    for (int r = 0; r < h; ++r) {
      if (o.dead && r >= 2 && r < h - 2) {
        correct(r);
        correct(r + 1);
      }
      for (int x = 0; x < w; ++x) {
        int v = data[size_t(r) * w + x];
        if (twelve) {
          v = std::min(v, 4095);
          if (lookup) v = lut[v];
          v >>= 4;
        } else if (lookup) {
          v = lut[v];
        }
        rows[size_t(r)][size_t(x)] = v;
      }
    }
    // Sharpening of rows 1 .. h - 2 from the prepared rows.
    std::vector<std::vector<int>> outRows = rows;
    if (o.sharpness) {
      const int k = o.sharpness * 128 / 25;
      const int step = d, reach = 2 * step;
      const int groupsEnd = reach + 8 * ((w - reach) / 8);
      for (int y = 1; y < h - 1; ++y) {
        for (int x = reach; x < groupsEnd && x + reach <= w - 1; ++x) {
          int sum = rows[size_t(y)][size_t(x)];
          for (int yy = y - 1; yy <= y + 1; ++yy)
            for (int dx : {-reach, -step, 0, step, reach}) sum += rows[size_t(yy)][size_t(x + dx)];
          const int s = rows[size_t(y)][size_t(x)];
          const int diff = std::max(-255, std::min(255, s - (sum >> 4)));
          outRows[size_t(y)][size_t(x)] = std::max(0, std::min(255, s + ((k * diff) >> 7)));
        }
      }
    }
    // Output: border rows in double precision about avgG, truncated; inner
    // rows in single precision about avgR, rounded to nearest even. Both
    // limited to 12 bits in a 2-byte output.
    std::vector<uint8_t> out(size_t(w) * h * size_t(bpp));
    const double c = (2.0 * o.contrast) / 100.0;
    const float cf = float(2 * o.contrast) / 100.0f;
    for (int y = 0; y < h; ++y) {
      const bool border = y == 0 || y == h - 1;
      const int line = o.mirrorV ? h - 1 - y : y;
      for (int x = 0; x < w; ++x) {
        int v = outRows[size_t(y)][size_t(o.mirrorH ? w - 1 - x : x)];
        if (o.contrast != 50) {
          if (border) {
            const double e = (v - o.avgG) * c + o.avgG;
            const int max = bpp == 2 ? 4095 : 255;
            v = e <= 0 ? 0 : e >= max ? max : int(e);
          } else {
            float e = (float(v) - float(o.avgR)) * cf + float(o.avgR);
            e = std::min(bpp == 2 ? 4095.0f : 255.0f, std::max(0.0f, e));
            v = int(std::nearbyint(e));
          }
        }
        uint8_t* p = &out[(size_t(line) * w + size_t(x)) * size_t(bpp)];
        if (bpp == 2) {
          p[0] = uint8_t(v);
          p[1] = uint8_t(v >> 8);
        } else {
          for (int b = 0; b < std::min(bpp, 3); ++b) p[b] = uint8_t(v);
          if (bpp == 4) p[3] = 255;
        }
      }
    }
    return out;
  }
};

std::vector<int> Scene(int w, int h, uint32_t seed, bool twelve) {
  auto v = isptest::Noise(size_t(w) * h, seed, twelve ? 11 : 7);  // 0..127 (or 0..2047)
  uint32_t s = seed;
  for (size_t i = 0; i < v.size(); ++i) {
    s = s * 1103515245u + 12345u;
    if ((s >> 16) % 11 == 0) v[i] = twelve ? 4000 + int(s % 90) : 250;  // hot pixels
  }
  return v;
}

TEST(IspMonoVector, MatchesTheScalarModel) {
  if (!VectorAvailable()) GTEST_SKIP() << "CPU without SSE4.1/SSSE3";
  std::vector<int> widths;
  for (int w = 4; w <= 18; w += 2) widths.push_back(w);
  for (int k : {2, 3, 5}) {
    for (int r : {0, 2, 4, 6}) widths.push_back(8 * k + r);
  }
  struct Variant {
    bool twelve;
    uint32_t out;
    int bpp;
  } variants[] = {{false, kMono8, 1}, {false, CAMERA_MEDIA_TYPE_BGR8, 3}, {false, CAMERA_MEDIA_TYPE_RGBA8, 4},
                  {false, kMono12, 2}, {true, kMono8, 1},                 {true, CAMERA_MEDIA_TYPE_BGRA8, 4}};
  int runs = 0;
  for (int w : widths) {
    for (int h : {8, 10}) {
      for (const Variant& v : variants) {
        for (int combo = 0; combo < 16; ++combo) {
          Opts o;
          o.level = 6;
          o.mirrorH = combo & 1;
          o.mirrorV = combo & 2;
          o.sharpness = (combo & 4) ? 40 : 0;
          o.dead = true;
          o.monoCamera = (combo & 8) ? 0 : 1;
          o.contrast = (w + combo) % 3 == 0 ? 50 : 75;
          o.gamma = (w % 4 == 0) ? 60 : 100;  // lookup on for some widths
          o.avgR = 90;
          o.avgG = 110;
          const auto scene = Scene(w, h, uint32_t(w * 131 + h * 7 + combo), v.twelve);
          const Result r = Process(v.twelve ? kMono12 : kMono8, v.out, w, h, scene, o);
          ASSERT_EQ(r.status, 0);
          Model m{w, h, v.twelve, o, v.bpp, r.lut.data(), o.gamma != 100};
          const auto ex = m.Run(scene);
          ASSERT_EQ(ex.size(), r.out.size());
          for (size_t i = 0; i < ex.size(); ++i)
            ASSERT_EQ(int(r.out[i]), int(ex[i])) << "w " << w << " h " << h << " twelve " << v.twelve << " out "
                                                 << std::hex << v.out << std::dec << " combo " << combo << " byte " << i;
          ++runs;
        }
      }
    }
  }
  EXPECT_GT(runs, 1000);
}

// Contrast 100 in the inner rows: 2v - m_iAvgR; the first and last rows
// use m_iAvgG: 2v - m_iAvgG.
TEST(IspMonoVector, ContrastCentres) {
  if (!VectorAvailable()) GTEST_SKIP();
  const int w = 16, h = 8;
  Opts o;
  o.level = 6;
  o.contrast = 100;
  o.avgR = 60;
  o.avgG = 100;
  const Result r = Process(kMono8, kMono8, w, h, std::vector<int>(size_t(w) * h, 120), o);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out[0], 140);                    // 240 - 100
  EXPECT_EQ(r.out[size_t(w) * 3 + 5], 180);    // 240 - 60
  EXPECT_EQ(r.out[size_t(w) * (h - 1)], 140);
}

// With dead pixels off, no sharpening and contrast 50 the two paths agree;
// for Mono12 also with lookup off and a one-byte or colour output.
TEST(IspMono, PlainAndVectorAgreeWithoutTheirDifferences) {
  if (!VectorAvailable()) GTEST_SKIP();
  for (bool twelve : {false, true}) {
    for (int w : {4, 10, 16, 22}) {
      for (int mirror = 0; mirror < 4; ++mirror) {
        Opts o;
        o.mirrorH = mirror & 1;
        o.mirrorV = mirror & 2;
        if (!twelve) o.gamma = 70;
        const auto scene = Scene(w, 8, uint32_t(w), twelve);
        const uint32_t in = twelve ? kMono12 : kMono8;
        const Result plain = Process(in, CAMERA_MEDIA_TYPE_RGB8, w, 8, scene, o);
        o.level = 6;
        const Result vec = Process(in, CAMERA_MEDIA_TYPE_RGB8, w, 8, scene, o);
        ASSERT_EQ(plain.out, vec.out) << "twelve " << twelve << " w " << w << " mirror " << mirror;
      }
    }
  }
}

// A colour camera delivering mono frames tests neighbours two rows and
// columns away: tests stay inside the frame, at every small size, with the
// frame and the output ending at guard pages.
TEST(IspMono, ColourCameraDeadPixelsStayInsideTheFrame) {
  for (int level : {0, 6}) {
    for (bool twelve : {false, true}) {
      for (int w = 4; w <= 26; w += 2) {
        for (int h : {4, 5, 8, 9}) {
          Opts o;
          o.level = level;
          o.monoCamera = 0;
          o.dead = true;
          o.sharpness = h >= 8 ? 30 : 0;
          const Result r = Process(twelve ? kMono12 : kMono8, CAMERA_MEDIA_TYPE_BGR8, w, h,
                                   Scene(w, h, uint32_t(w + h), twelve), o);
          ASSERT_EQ(r.status, (h % 2) ? -6 : 0) << w << "x" << h;
        }
      }
    }
  }
}

}  // namespace
