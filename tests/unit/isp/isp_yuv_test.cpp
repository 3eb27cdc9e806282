// TEST_LABELS: unit
// YUV 4:2:2 input: one table per output format, with negative chroma, the
// gray and mono outputs, refusals, and the level the member needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "IspTestFrames.h"
#include "tavo_camera_status.h"

using isptest::GuardedBuffer;
using isptest::Neutral;

namespace {

constexpr uint32_t kYuv = 0x0210001Fu;

struct Out {
  int status = 0;
  _stImageInfo info{};
  std::vector<uint8_t> bytes;
};

// A 4 x 4 frame of one group U, Y0, V, Y1 repeated.
Out Convert(uint32_t format, int u, int y0, int v, int y1, int monochrome = 0, int level = 6) {
  _tDevLoadMode s = Neutral(format);
  s.bMonochrome = uint32_t(monochrome);
  isptest::Isp p(s, kYuv, 0, level);
  const int w = 4, h = 4;
  std::vector<uint8_t> frame;
  for (int i = 0; i < w * h / 2; ++i) frame.insert(frame.end(), {uint8_t(u), uint8_t(y0), uint8_t(v), uint8_t(y1)});
  const int bpp = isptest::BytesPerPixel(format);
  GuardedBuffer in(frame.size()), out(size_t(w * h * (bpp > 0 ? bpp : 1)));
  std::memcpy(in.data(), frame.data(), frame.size());
  std::memset(out.data(), 0xEE, out.size());
  _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(frame.size()), kYuv, 0, 0, 0};
  Out r;
  r.info.uWidth = 0x5A5A5A5Au;
  r.status = p.isp.ISPProcess(&info, in.data(), &r.info, out.data(), 128, 128, 128);
  r.bytes.assign(out.data(), out.data() + out.size());
  return r;
}

bool VectorAvailable() {
  isptest::Isp p(Neutral(CAMERA_MEDIA_TYPE_RGB8), kYuv, 0, 6);
  return p.actualLevel >= 5;
}

// Integer form (RGB8, BGRA8): R = Y + (v 360 >> 8), G = Y - (u 88 >> 8) -
// (v 184 >> 8), B = Y + (u 455 >> 8), shifts rounding down. Floating form
// (BGR8, RGBA8): products 1.4025, 0.3443, 0.7144, 1.773 truncated.
TEST(IspYuv, ConversionPerOutputFormat) {
  if (!VectorAvailable()) GTEST_SKIP() << "YUV input needs the vector level";
  struct Row {
    const char* what;
    uint32_t format;
    int u, y0, v, y1;
    std::vector<int> ex;  // bytes of the first two pixels
  } rows[] = {
      {"RGB8 gray", CAMERA_MEDIA_TYPE_RGB8, 128, 90, 128, 91, {90, 90, 90, 91, 91, 91}},
      {"BGR8 gray", CAMERA_MEDIA_TYPE_BGR8, 128, 90, 128, 91, {90, 90, 90, 91, 91, 91}},
      {"RGBA8 gray", CAMERA_MEDIA_TYPE_RGBA8, 128, 90, 128, 91, {90, 90, 90, 255, 91, 91, 91, 255}},
      {"BGRA8 gray", CAMERA_MEDIA_TYPE_BGRA8, 128, 90, 128, 91, {90, 90, 90, 255, 91, 91, 91, 255}},
      // Y 250, v 100: red 250 + 140 clamps at 255 (integer form).
      {"RGB8 red clamp", CAMERA_MEDIA_TYPE_RGB8, 128, 250, 228, 10, {255, 250 - 71, 250, 150, 0, 10}},
      // u = -1: integer blue Y - 2 (-455 >> 8), green Y - (-1) = Y + 1;
      // floating blue Y - 1 (-1.773 truncated), green Y (-0.3443 truncated).
      {"RGB8 u -1", CAMERA_MEDIA_TYPE_RGB8, 127, 100, 128, 100, {100, 101, 98, 100, 101, 98}},
      {"BGRA8 u -1", CAMERA_MEDIA_TYPE_BGRA8, 127, 100, 128, 100, {98, 101, 100, 255, 98, 101, 100, 255}},
      {"BGR8 u -1", CAMERA_MEDIA_TYPE_BGR8, 127, 100, 128, 100, {99, 100, 100, 99, 100, 100}},
      {"RGBA8 u -1", CAMERA_MEDIA_TYPE_RGBA8, 127, 100, 128, 100, {100, 100, 99, 255, 100, 100, 99, 255}},
      // u = -28, v = -40 on Y 120. Integer: R 120 + (-14400 >> 8 = -57) = 63;
      // G 120 - (-2464 >> 8 = -10) - (-7360 >> 8 = -29) = 159; B 120 + (-12740 >> 8 = -50) = 70.
      {"RGB8 negative chroma", CAMERA_MEDIA_TYPE_RGB8, 100, 120, 88, 120, {63, 159, 70, 63, 159, 70}},
      // Floating: R 120 + (int)(-56.1) = 64; G 120 - (int)(-9.6404) - (int)(-28.576) = 120 + 9 + 28 = 157;
      // B 120 + (int)(-49.644) = 71.
      {"BGR8 negative chroma", CAMERA_MEDIA_TYPE_BGR8, 100, 120, 88, 120, {71, 157, 64, 71, 157, 64}},
      // Mono8: the luma bytes.
      {"Mono8", CAMERA_MEDIA_TYPE_MONO8, 0, 17, 255, 200, {17, 200}},
  };
  for (const Row& row : rows) {
    const Out r = Convert(row.format, row.u, row.y0, row.v, row.y1);
    ASSERT_EQ(r.status, 0) << row.what;
    EXPECT_EQ(r.info.uMediaType, row.format);
    EXPECT_EQ(r.info.uBytes, uint32_t(16 * isptest::BytesPerPixel(row.format)));
    for (size_t i = 0; i < row.ex.size(); ++i) EXPECT_EQ(int(r.bytes[i]), row.ex[i]) << row.what << " byte " << i;
    // Every pixel pair of the frame is the same.
    const size_t pair = row.ex.size();
    for (size_t i = 0; i < r.bytes.size(); ++i) ASSERT_EQ(r.bytes[i], r.bytes[i % pair]) << row.what;
  }
}

TEST(IspYuv, MonochromeGivesLumaInEveryColourFormat) {
  if (!VectorAvailable()) GTEST_SKIP();
  for (uint32_t format : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_RGBA8, CAMERA_MEDIA_TYPE_BGRA8}) {
    const Out r = Convert(format, 10, 77, 240, 78, 1);
    ASSERT_EQ(r.status, 0);
    const int bpp = isptest::BytesPerPixel(format);
    for (int p = 0; p < 16; ++p)
      for (int b = 0; b < bpp; ++b)
        ASSERT_EQ(int(r.bytes[size_t(p * bpp + b)]), b == 3 ? 255 : (p % 2 ? 78 : 77)) << std::hex << format;
  }
}

TEST(IspYuv, RefusalsWriteNothing) {
  struct Row {
    const char* what;
    uint32_t format;
    int level, expect;
  } rows[] = {{"plain level", CAMERA_MEDIA_TYPE_RGB8, 0, CAMERA_STATUS_NOT_SUPPORTED},
              {"Mono12 output", CAMERA_MEDIA_TYPE_MONO12, 6, CAMERA_STATUS_NOT_SUPPORTED},
              {"Bayer output", CAMERA_MEDIA_TYPE_BAYGR8, 6, CAMERA_STATUS_NOT_SUPPORTED},
              {"48 bits", 0x02300014u, 6, CAMERA_STATUS_NOT_SUPPORTED}};
  for (const Row& row : rows) {
    if (row.level == 6 && !VectorAvailable()) continue;
    const Out r = Convert(row.format, 128, 50, 128, 50, 0, row.level);
    EXPECT_EQ(r.status, row.expect) << row.what;
    EXPECT_EQ(r.info.uWidth, 0x5A5A5A5Au) << row.what;
    for (uint8_t b : r.bytes) ASSERT_EQ(b, 0xEE) << row.what;
  }
}

}  // namespace
