// TEST_LABELS: unit
// Mono output (plain and vector), its chooser, the 24-bit pixel packer and
// the 3 x 3 neighbourhood helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "IspTestFrames.h"
#include "LogCapture.h"
#include "tavo_camera_status.h"

using isptest::GuardedBuffer;
using isptest::Neutral;
using tavo::isp::CpuHasVectorSets;

namespace {

using Member = int (CameraISP::*)(unsigned char*, unsigned char*, _stImageInfo*);

// Pairs a member function pointer, called as (isp.*m.run), with a flag for the loops: when vector
// is set, the entry is skipped on a CPU without the vector sets.
struct Named {
  const char* name;
  Member run;
  bool vector;
};
const Named kPlain{"IspMono_Out", &CameraISP::IspMono_Out, false};
const Named kSse{"IspMono_Out_SSE", &CameraISP::IspMono_Out_SSE, true};

// The defaults leave a pixel unchanged: contrast scales by 2 x contrast / 100, so 50 gives a
// factor of 1.
struct Settings {
  int contrast = 50;
  bool mirrorH = false, mirrorV = false;
  uint8_t avgR = 0;
  int monoCamera = 1;
};

// One initialised CameraISP per frame under test, so no state carries over between runs. The level
// matters only to tests that go through the chooser; the others call a member directly.
struct MonoOut {
  explicit MonoOut(const Settings& s, int level = 0) {
    _tDevLoadMode m = Neutral(CAMERA_MEDIA_TYPE_RGB8);  // the output is one byte a pixel whatever the format
    m.iContrast = s.contrast;
    m.bMirrorH = s.mirrorH;
    m.bMirrorV = s.mirrorV;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, s.monoCamera, 0, CAMERA_MEDIA_TYPE_MONO8);
    // The other three averages differ from avgR on purpose: a contrast centred on one of them
    // would miss the expected values. At contrast 100 and avgR 100, 30 becomes -40 and is limited
    // to 0, but about 7 it would be 53.
    isp.IspSetAvgRGB(s.avgR, 7, 9, 11);
    isp.IspForceSimdLevel(level);
  }
  CameraISP isp;
};

// Takes src by value because the members want a non-const pointer. dst starts as 0xEE and is
// returned even after a refusal, so callers can check that nothing was written.
std::vector<uint8_t> Output(const Named& m, const Settings& s, std::vector<uint8_t> src, int w, int h, int* status = nullptr) {
  MonoOut o(s);
  std::vector<uint8_t> dst(size_t(w * h), 0xEE);
  _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(w * h), CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
  const int st = (o.isp.*m.run)(src.data(), dst.data(), &info);
  if (status) *status = st;
  return dst;
}

// 1..w*h row by row, so each output byte names its source position.
std::vector<uint8_t> Ramp(int w, int h) {
  std::vector<uint8_t> f(size_t(w * h));
  // Values wrap at 256, so positions stay distinct only for frames of up to 256 pixels; the
  // largest used here has 40.
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i + 1);
  return f;
}

TEST(IspMonoOut, MirrorsCopyRowsAndColumns) {
  const int w = 10, h = 4;
  const auto src = Ramp(w, h);
  for (const Named& m : {kPlain, kSse}) {
    if (m.vector && !CpuHasVectorSets()) continue;
    for (int mh = 0; mh < 2; ++mh) {
      for (int mv = 0; mv < 2; ++mv) {
        Settings s;
        s.mirrorH = mh;
        s.mirrorV = mv;
        int st = -99;
        const auto out = Output(m, s, src, w, h, &st);
        ASSERT_EQ(st, 0);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // With both mirrors on, output (0, 0) comes from row 3, column 9, and the ramp there
            // holds 3 x 10 + 9 + 1 = 40, the last source pixel.
            const int sy = mv ? h - 1 - y : y, sx = mh ? w - 1 - x : x;
            ASSERT_EQ(out[size_t(y * w + x)], sy * w + sx + 1) << m.name << " mh" << mh << " mv" << mv << " at " << y << "," << x;
          }
      }
    }
  }
}

// Contrast about the red average: plain truncates a double, the vector member
// rounds a float to nearest even.
TEST(IspMonoOut, ContrastValues) {
  // Each result is (v - avgR) x 2 x contrast / 100 + avgR. For 151 about 100 at contrast 25 that
  // is 51 x 0.5 + 100 = 125.5, which truncates to 125 and rounds to 126.
  struct Row {
    int contrast, avgR, v, plain, vector;
  } rows[] = {
      {100, 100, 30, 0, 0},      // -40 limited
      {100, 100, 120, 140, 140},
      {100, 100, 200, 255, 255},  // 300 limited
      {75, 0, 1, 1, 2},           // 1.5
      {75, 0, 3, 4, 4},           // 4.5 ties to even
      {75, 0, 5, 7, 8},           // 7.5
      {25, 100, 151, 125, 126},   // 125.5
      {0, 90, 200, 90, 90},
      {50, 0, 77, 77, 77},
  };
  for (const Row& r : rows) {
    Settings s;
    s.contrast = r.contrast;
    s.avgR = uint8_t(r.avgR);
    std::vector<uint8_t> src(4 * 2, uint8_t(r.v));
    EXPECT_EQ(Output(kPlain, s, src, 4, 2)[3], r.plain) << "plain c" << r.contrast << " v" << r.v;
    if (CpuHasVectorSets()) {
      EXPECT_EQ(Output(kSse, s, src, 4, 2)[3], r.vector) << "vector c" << r.contrast << " v" << r.v;
    }
  }
}

TEST(IspMonoOut, RefusedFrames) {
  // Must exist before the first refusal, as the message is looked up only after both members have
  // run.
  tavo_test::LogCapture log;
  for (const Named& m : {kPlain, kSse}) {
    if (m.vector && !CpuHasVectorSets()) continue;
    // A colour camera is refused with a status of its own, even though the 4 x 4 frame has a valid
    // size.
    Settings colour;
    colour.monoCamera = 0;
    int st = 0;
    const auto out = Output(m, colour, Ramp(4, 4), 4, 4, &st);
    EXPECT_EQ(st, CAMERA_STATUS_FAILED) << m.name;
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE)) << m.name;
    // Odd width, odd height and a byte count one short of 16 are errors, while a frame with a zero
    // side succeeds without writing.
    struct Row {
      int w, h, bytes, ex;
    } rows[] = {{5, 4, 20, CAMERA_STATUS_PARAMETER_INVALID}, {4, 3, 12, CAMERA_STATUS_PARAMETER_INVALID},
                {4, 4, 15, CAMERA_STATUS_PARAMETER_INVALID}, {4, 0, 0, 0}, {0, 4, 0, 0}};
    for (const Row& r : rows) {
      MonoOut o{Settings{}};
      // Both buffers are larger than any row needs, so a stray write shows up as a changed 0xEE.
      std::vector<uint8_t> src(64, 1), dst(64, 0xEE);
      _stImageInfo info{uint32_t(r.w), uint32_t(r.h), uint32_t(r.bytes), CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
      EXPECT_EQ((o.isp.*m.run)(src.data(), dst.data(), &info), r.ex) << m.name << " " << r.w << "x" << r.h;
      EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
      // Refused and empty frames also leave iChannels at 3, which RgbFormatOut24 depends on.
      EXPECT_EQ(o.isp.IspAppliedSettings().iChannels, 3);
    }
  }
  // The plain member runs on every CPU, so this line is expected even where the vector member is
  // skipped.
  EXPECT_TRUE(log.Contains("mono output refused: 5x4, 20 bytes"));
}

// The chooser takes the plain member below level 4; a refusal is passed on.
TEST(IspMonoOut, ChooserFollowsSimdLevel) {
  // Contrast 75 about 0 turns a sample of 1 into 1.5, so the output byte tells which member ran: 1
  // for plain, 2 for vector.
  Settings s;
  s.contrast = 75;
  for (int level : {0, 6}) {
    MonoOut o(s, level);
    // The level is read back because the CPU may not reach the one requested; the expectation
    // follows the level in force.
    const int actual = o.isp.IspSimdLevel();
    std::vector<uint8_t> src(8, 1), dst(8, 0);
    _stImageInfo info{4, 2, 8, CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
    EXPECT_EQ(o.isp.IspBayerToYUVProcess(src.data(), dst.data(), &info), 0);
    EXPECT_EQ(dst[0], actual < 4 ? 1 : 2) << "level " << actual;
  }
  Settings colour;
  colour.monoCamera = 0;
  MonoOut o(colour, 6);
  std::vector<uint8_t> src(8, 1), dst(8, 0);
  _stImageInfo info{4, 2, 8, CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
  EXPECT_EQ(o.isp.IspBayerToYUVProcess(src.data(), dst.data(), &info), CAMERA_STATUS_FAILED);
}

// Plain and vector agree at contrast 0, 50 and 100, on guarded buffers at
// widths 8k + {0, 2, 4, 6} and 16k + {0, 2}, every mirror.
TEST(IspMonoOut, PlainAndVectorAgreeOnGuardedFrames) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (int w : {2, 4, 6, 8, 10, 12, 14, 16, 18, 24, 26, 28, 30, 32, 34}) {
    for (int h : {2, 4, 6}) {
      // These contrasts give whole factors of 0, 1 and 2, so truncating and rounding cannot
      // differ. A contrast of 75 would break the agreement on odd samples.
      for (int contrast : {0, 50, 100}) {
        for (int mirror = 0; mirror < 4; ++mirror) {
          Settings s;
          s.contrast = contrast;
          s.avgR = 97;
          s.mirrorH = mirror & 1;
          s.mirrorV = mirror & 2;
          // The seed depends only on size and contrast, so a failure repeats exactly, and both
          // members get the same full-range bytes.
          const auto noise = isptest::RawBytes(isptest::Noise(size_t(w * h), uint32_t(w * h + contrast), 8), false);
          std::vector<uint8_t> outs[2];
          for (int k = 0; k < 2; ++k) {
            MonoOut o(s);
            GuardedBuffer src(size_t(w * h)), dst(size_t(w * h));
            std::memcpy(src.data(), noise.data(), noise.size());
            _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(w * h), CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
            ASSERT_EQ((o.isp.*(k ? kSse.run : kPlain.run))(src.data(), dst.data(), &info), 0);
            // The result is copied out here because the guarded buffers end with this iteration.
            outs[k].assign(dst.data(), dst.data() + w * h);
          }
          ASSERT_EQ(outs[0], outs[1]) << w << "x" << h << " contrast " << contrast << " mirror " << mirror;
        }
      }
    }
  }
}

TEST(IspMonoOut, RgbFormatOut24) {
  MonoOut colour{Settings{0, false, false, 0, 0}};  // iChannels 4 after initialisation
  MonoOut mono{Settings{}};
  {
    std::vector<uint8_t> src(4, 0), dst(4, 0);
    _stImageInfo info{2, 2, 4, CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
    // Has to run before the table below, whose last row expects the gray argument instead of a
    // weighted sum.
    ASSERT_EQ(mono.isp.IspMono_Out(src.data(), dst.data(), &info), 0);  // sets iChannels 3
  }
  // With flag 1 the id picks the byte order, and an unknown id writes nothing. With flag 0 the
  // three bytes are equal and the id is not checked, as id 5 shows.
  struct Row {
    CameraISP* isp;
    int r, g, b, gray, flag, id, st;
    std::vector<int> ex;
  } rows[] = {
      {&colour.isp, 10, 20, 30, 99, 1, 20, 0, {10, 20, 30}},
      {&colour.isp, 10, 20, 30, 99, 1, 21, 0, {30, 20, 10}},
      {&colour.isp, 10, 20, 30, 99, 1, 22, CAMERA_STATUS_NOT_SUPPORTED, {0xEE, 0xEE, 0xEE}},
      {&colour.isp, 10, 20, 30, 99, 1, 0, CAMERA_STATUS_NOT_SUPPORTED, {0xEE, 0xEE, 0xEE}},
      {&colour.isp, 255, 255, 255, 99, 0, 20, 0, {254, 254, 254}},  // (76 + 150 + 29) x 255 >> 8
      {&colour.isp, 100, 0, 0, 99, 0, 5, 0, {29, 29, 29}},           // 7600 >> 8
      {&mono.isp, 255, 255, 255, 99, 0, 20, 0, {99, 99, 99}},
  };
  for (const Row& r : rows) {
    // The pixel goes to bytes 3 to 5, given by the last argument, so bytes 2 and 6 reveal a write
    // outside it.
    std::vector<uint8_t> buf(8, 0xEE);
    EXPECT_EQ(r.isp->RgbFormatOut24(buf.data(), r.r, r.g, r.b, r.gray, r.flag, r.id, 3), r.st);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[size_t(3 + i)], r.ex[size_t(i)]) << "id " << r.id << " flag " << r.flag;
    EXPECT_EQ(buf[2], 0xEE);
    EXPECT_EQ(buf[6], 0xEE);
  }
}

TEST(IspMonoOut, NeighbourhoodHelpers) {
  // 5 x 3 rows of 10; window around (1, 4) at stride 10: columns 2, 4, 6.
  std::vector<uint8_t> d(30);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i);
  int w[9], lo = 1000, hi = -1;
  GetPiexl3X3(d.data(), 14, 0, 10, w, &lo, &hi);
  // Rows are one stride apart but columns two: the corners are 14 - 10 - 2 = 2 and 14 + 10 + 2 =
  // 26.
  const int ex[9] = {2, 4, 6, 12, 14, 16, 22, 24, 26};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(w[i], ex[i]);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 12);
  // The caller's starting values hold when nothing passes them.
  lo = 1, hi = 50;
  GetPiexl3X3(d.data(), 14, 0, 10, w, &lo, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 50);

  int a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Sum of products over the nine cells, here the squares of 1 to 9.
  EXPECT_EQ(PiexlGrads(a, a), 285);
  int k[9] = {-1, -1, -1, -1, 0, -1, -1, -1, -1};
  // The products add up to -(45 - 5) = -40, and the helper returns the magnitude.
  EXPECT_EQ(PiexlGrads(a, k), 40);
  int z[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(PiexlGrads(a, z), 0);
}

}  // namespace
