// TEST_LABELS: unit
// Raw Bayer output: the four mosaic-to-mosaic members under neutral settings,
// gains, brightness, the colour matrix, lookup, contrast and sharpening,
// reached through the dispatch at both SIMD levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "IspTestFrames.h"
#include "tavo_camera_status.h"

using isptest::GuardedBuffer;
using isptest::Neutral;

namespace {

constexpr uint32_t kGR8 = CAMERA_MEDIA_TYPE_BAYGR8;
constexpr uint32_t kGR12 = CAMERA_MEDIA_TYPE_BAYGR12;

struct Member {
  const char* name;
  uint32_t in, out;
};
const Member kMembers[] = {{"8to8", kGR8, kGR8}, {"8to12", kGR8, kGR12}, {"12to12", kGR12, kGR12}, {"12to8", kGR12, kGR8}};

struct Gains {
  unsigned r = 128, g = 128, b = 128;
};

struct Result {
  int status = 0;
  _stImageInfo info{};
  std::vector<int> out;  // output samples (bytes or words)
};

// One frame through ISPProcess with guard pages after input and output.
Result Process(_tDevLoadMode s, const Member& m, int w, int h, const std::vector<int>& samples, Gains g = {},
           int level = 0, int mono = 0, const std::function<void(CameraISP&)>& tweak = nullptr) {
  s.uIspOutFormat = m.out;
  isptest::Isp p(s, m.in, mono, level);
  if (tweak) tweak(p.isp);
  const bool inWords = m.in == kGR12, outWords = m.out == kGR12;
  const auto bytes = isptest::RawBytes(samples, inWords);
  GuardedBuffer in(bytes.size()), out(size_t(w) * h * (outWords ? 2 : 1));
  std::memcpy(in.data(), bytes.data(), bytes.size());
  std::memset(out.data(), 0xEE, out.size());
  _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(bytes.size()), m.in, 0, 0, 0};
  Result r;
  r.status = p.isp.ISPProcess(&info, in.data(), &r.info, out.data(), g.r, g.g, g.b);
  std::vector<uint8_t> ob(out.data(), out.data() + out.size());
  if (outWords) {
    r.out = isptest::Words(ob);
  } else {
    r.out.assign(ob.begin(), ob.end());
  }
  return r;
}

// Neutral output of a sample: the depth change alone.
int DepthChange(const Member& m, int v) {
  if (m.in == m.out) return v;
  return m.out == kGR12 ? v * 16 : v >> 4;
}

TEST(IspBayerOut, NeutralSettingsChangeOnlyTheDepth) {
  const int w = 12, h = 10;
  for (const Member& m : kMembers) {
    for (int level : {0, 6}) {
      for (int mono : {0, 1}) {
        const auto samples = isptest::Noise(size_t(w) * h, 11, m.in == kGR12 ? 12 : 8);
        const Result r = Process(Neutral(0), m, w, h, samples, {}, level, mono);
        ASSERT_EQ(r.status, 0) << m.name;
        EXPECT_EQ(r.info.uMediaType, m.out);
        EXPECT_EQ(r.info.uBytes, uint32_t(w * h * (m.out == kGR12 ? 2 : 1)));
        for (size_t i = 0; i < samples.size(); ++i)
          ASSERT_EQ(r.out[i], DepthChange(m, samples[i])) << m.name << " level " << level << " at " << i;
      }
    }
  }
}

// Mirrors and dead-pixel correction do not touch these outputs.
TEST(IspBayerOut, MirrorsAndDeadPixelsHaveNoEffect) {
  const int w = 12, h = 12;
  std::vector<int> samples(size_t(w) * h, 50);
  samples[size_t(6) * w + 6] = 250;  // a hot pixel
  for (const Member& m : kMembers) {
    std::vector<int> in = samples;
    if (m.in == kGR12)
      for (int& v : in) v *= 16;
    const Result r = Process(Neutral(0), m, w, h, in, {}, 6, 0, [](CameraISP& isp) {
      isp.CameraSetMirror(0, 1);
      isp.CameraSetMirror(1, 1);
      isp.CameraSetCorrectDeadPixel(true);
    });
    ASSERT_EQ(r.status, 0);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(r.out[i], DepthChange(m, in[i])) << m.name << " at " << i;
  }
}

// One cell (Gr, R / B, Gb) repeated over an 8 x 4 frame; the first cell's
// four outputs are checked.
struct CellCase {
  const char* what;
  Member member;
  int gr, r, b, gb;
  Gains gains;
  int saturation;
  int contrast;
  int ex[4];  // expected Gr, R, B, Gb
};

TEST(IspBayerOut, CellArithmetic) {
  const CellCase cases[] = {
      // Red gain 2.0: 200 saturates at 255, 100 becomes 200 (weighted gains
      // above 1.0: no brightness step).
      {"red gain 2, 200", kMembers[0], 50, 200, 60, 70, {256, 128, 128}, 128, 50, {50, 255, 60, 70}},
      {"red gain 2, 100", kMembers[0], 50, 100, 60, 70, {256, 128, 128}, 128, 50, {50, 200, 60, 70}},
      // Gains 0.5: x 64 >> 7 halves, then brightness a = 50 multiplies by 150 / 100.
      {"gains 0.5", kMembers[0], 100, 100, 40, 201, {64, 64, 64}, 128, 50, {75, 75, 30, 150}},
      {"gains 0.5 at 12 bits", kMembers[2], 1000, 4000, 40, 3, {64, 64, 64}, 128, 50, {750, 3000, 30, 1}},
      // Contrast 100: 2v - 128 at 8 bits, 2v - 2048 at 12 bits, clamped.
      {"contrast 100, 8 bits", kMembers[0], 100, 50, 200, 128, {}, 128, 100, {72, 0, 255, 128}},
      {"contrast 100, 12 bits", kMembers[2], 3000, 1000, 4000, 2048, {}, 128, 100, {3952, 0, 4095, 2048}},
      {"contrast 100, 8 to 12", kMembers[1], 100, 50, 200, 128, {}, 128, 100, {72 * 16, 0, 255 * 16, 128 * 16}},
      {"contrast 100, 12 to 8", kMembers[3], 3000, 1000, 4000, 2048, {}, 128, 100, {3952 >> 4, 0, 255, 128}},
      // Saturation 64: diagonal 256 - 64, others + 32; Gm = (80 + 120) / 2 = 100.
      // R'' = (192 x 200 + 32 x 100 + 32 x 40) >> 8 = 42880 >> 8 = 167;
      // Gr'' = (32 x 200 + 192 x 80 + 32 x 40) >> 8 = 90; B'' = 17280 >> 8 = 67;
      // Gb'' = (32 x 200 + 192 x 120 + 32 x 40) >> 8 = 120.
      {"saturation 64, 8 to 8", kMembers[0], 80, 200, 40, 120, {}, 64, 50, {90, 167, 67, 120}},
      // Green gain 2.0 on 255: each green sum is 510 and Gm = 1020 exceeds
      // 2M + 1, so Gm = 255 (the greens are limited to 255 on their own).
      // R'' = (192 x 100 + 32 x 255 + 32 x 40) >> 8 = 28640 >> 8 = 111;
      // Gr'' = (32 x 100 + 192 x 255 + 32 x 40) >> 8 = 208; B'' = 19040 >> 8 = 74.
      {"green sum limit", kMembers[0], 255, 100, 40, 255, {128, 256, 128}, 64, 50, {208, 111, 74, 208}},
      // 12 to 8 keeps the identity whatever the saturation: a shift.
      {"saturation ignored, 12 to 8", kMembers[3], 1280, 3200, 640, 1920, {}, 64, 50, {80, 200, 40, 120}},
      // Saturation 0 turns the matrix off.
      {"saturation 0, 8 to 8", kMembers[0], 80, 200, 40, 120, {}, 0, 50, {80, 200, 40, 120}},
  };
  const int w = 8, h = 4;
  for (const CellCase& c : cases) {
    std::vector<int> samples(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) samples[size_t(y) * w + x] = (y % 2 == 0) ? (x % 2 == 0 ? c.gr : c.r) : (x % 2 == 0 ? c.b : c.gb);
    _tDevLoadMode s = Neutral(0);
    s.iSaturation = c.saturation;
    s.iContrast = c.contrast;
    const Result r = Process(s, c.member, w, h, samples, c.gains);
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out[0], c.ex[0]) << c.what << " Gr";
    EXPECT_EQ(r.out[1], c.ex[1]) << c.what << " R";
    EXPECT_EQ(r.out[w], c.ex[2]) << c.what << " B";
    EXPECT_EQ(r.out[w + 1], c.ex[3]) << c.what << " Gb";
  }
}

// A matrix that swaps red and blue: applied by 8 to 8, 8 to 12 and 12 to 12,
// never by 12 to 8, and never for a mono camera or monochrome output.
TEST(IspBayerOut, ColourMatrixByMember) {
  const int w = 8, h = 4;
  _tDevLoadMode s = Neutral(0);
  const int swap[9] = {0, 0, 256, 0, 256, 0, 256, 0, 0};
  std::memcpy(s.iColorMatrix, swap, sizeof(swap));
  struct Row {
    Member m;
    int mono, monochrome;
    bool swapped;
  } rows[] = {{kMembers[0], 0, 0, true},  {kMembers[1], 0, 0, true},  {kMembers[2], 0, 0, true},
              {kMembers[3], 0, 0, false}, {kMembers[0], 1, 0, false}, {kMembers[0], 0, 1, false}};
  for (const Row& row : rows) {
    const int scale = row.m.in == kGR12 ? 16 : 1;
    std::vector<int> samples(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        samples[size_t(y) * w + x] = scale * ((y % 2 == 0) ? (x % 2 == 0 ? 90 : 200) : (x % 2 == 0 ? 30 : 90));
    _tDevLoadMode t = s;
    t.bMonochrome = uint32_t(row.monochrome);
    const Result r = Process(t, row.m, w, h, samples, {}, 0, row.mono);
    ASSERT_EQ(r.status, 0);
    const int red = row.swapped ? 30 : 200, blue = row.swapped ? 200 : 30;
    const int outScale = row.m.out == kGR12 ? 16 : 1;
    EXPECT_EQ(r.out[1], red * outScale) << row.m.name << " mono " << row.mono;
    EXPECT_EQ(r.out[w], blue * outScale) << row.m.name << " mono " << row.mono;
  }
}

// Preset 0 is the identity: 12-bit values pass unchanged, low bits included.
// Preset 1 maps 256 to 468, so working entry 16 holds 468 / 16 = 29.
TEST(IspBayerOut, LookupAtBothDepths) {
  const int w = 8, h = 4;
  struct Row {
    Member m;
    int preset;
    int in, ex;
  } rows[] = {{kMembers[2], 0, 259, 259}, {kMembers[2], 0, 4095, 4095}, {kMembers[0], 1, 16, 29},
              {kMembers[2], 1, 256, 29 << 4},  {kMembers[2], 1, 259, (29 << 4) | 3}, {kMembers[1], 1, 16, 29 * 16},
              {kMembers[3], 1, 259, 29}};
  for (const Row& row : rows) {
    _tDevLoadMode s = Neutral(0);
    s.iLutMode = LUT_MODE_PRESET;
    s.iLutPreset = row.preset;
    const Result r = Process(s, row.m, w, h, std::vector<int>(size_t(w) * h, row.in));
    ASSERT_EQ(r.status, 0);
    for (int v : r.out) ASSERT_EQ(v, row.ex) << row.m.name << " preset " << row.preset << " in " << row.in;
  }
}

// Sharpness 25 gives k = 128: v + (v - mean of the eight same-colour
// neighbours). A spike of 200 on 100 becomes 300, limited to 255, where its
// cell is sharpened (i > 0, j > 0, four columns and rows left), else stays.
TEST(IspBayerOut, SharpenedAreaFollowsTheSpike) {
  const int w = 12, h = 12;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::vector<int> samples(size_t(w) * h, 100);
      samples[size_t(y) * w + x] = 200;
      _tDevLoadMode s = Neutral(0);
      s.iSharpness = 25;
      const Result r = Process(s, kMembers[0], w, h, samples);
      ASSERT_EQ(r.status, 0);
      const int i = y & ~1, j = x & ~1;
      const bool sharpened = i > 0 && j > 0 && w - j > 3 && h - i > 3;
      ASSERT_EQ(r.out[size_t(y) * w + x], sharpened ? 255 : 200) << "spike at " << y << "," << x;
      // A same-colour neighbour two columns on sees the spike in its mean:
      // (7 x 100 + 200) >> 3 = 112, so 100 - 12 = 88 where sharpened.
      if (x + 2 < w) {
        const int nj = (x + 2) & ~1;
        const bool nSharp = i > 0 && nj > 0 && w - nj > 3 && h - i > 3;
        ASSERT_EQ(r.out[size_t(y) * w + x + 2], nSharp ? 88 : 100) << "right of " << y << "," << x;
      }
    }
  }
}

TEST(IspBayerOut, RefusedFramesWriteNothing) {
  struct Row {
    const char* what;
    int w, h;
    int bytesDelta;
  } rows[] = {{"odd width", 7, 4, 0}, {"odd height", 8, 5, 0}, {"too narrow", 2, 4, 0}, {"short data", 8, 4, -1}};
  for (const Member& m : kMembers) {
    for (const Row& row : rows) {
      _tDevLoadMode s = Neutral(m.out);
      isptest::Isp p(s, m.in, 0, 0);
      const size_t n = size_t(row.w) * row.h * (m.in == kGR12 ? 2 : 1);
      std::vector<uint8_t> in(n, 1), out(n * 2 + 16, 0xEE);
      _stImageInfo info{uint32_t(row.w), uint32_t(row.h), uint32_t(int(n) + row.bytesDelta), m.in, 0, 0, 0};
      _stImageInfo res{};
      res.uWidth = 0x5A5A5A5Au;
      EXPECT_EQ(p.isp.ISPProcess(&info, in.data(), &res, out.data(), 128, 128, 128), CAMERA_STATUS_PARAMETER_INVALID)
          << m.name << " " << row.what;
      EXPECT_EQ(res.uWidth, 0x5A5A5A5Au);
      for (uint8_t v : out) ASSERT_EQ(v, 0xEE) << m.name << " " << row.what;
    }
  }
}

// Every size from 4 x 4 up, sharpening on: nothing is read or written past
// the guarded ends of the frame and the output.
TEST(IspBayerOut, StaysInsideTheBuffers) {
  for (const Member& m : kMembers) {
    for (int w = 4; w <= 14; w += 2) {
      for (int h = 4; h <= 10; h += 2) {
        _tDevLoadMode s = Neutral(0);
        s.iSharpness = 60;
        s.iContrast = 70;
        const Result r = Process(s, m, w, h, isptest::Noise(size_t(w) * h, uint32_t(w * h), m.in == kGR12 ? 12 : 8),
                             {150, 128, 170});
        ASSERT_EQ(r.status, 0);
        const int max = m.out == kGR12 ? 4095 : 255;
        for (int v : r.out) ASSERT_LE(v, max);
      }
    }
  }
}

}  // namespace
