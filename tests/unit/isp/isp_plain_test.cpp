// TEST_LABELS: unit
// Plain Bayer GR8/GR12 path of the image processor: refusals, the shared
// frame rules, the demosaic, dead pixels, sharpening, packing, mirrors and
// memory bounds.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "LogCapture.h"
#include "isp/CameraISP.h"
#include "tavo_camera_status.h"

namespace {

// Bytes that end (or start) exactly at an inaccessible page.
class GuardedBuffer {
 public:
  // The size is rounded up to whole pages and one page is added on either side. With 4096-byte
  // pages and a size of 100, the body is 4096 bytes and the mapping 12288. A size of 0 gives an
  // empty body with the two guard pages back to back.
  explicit GuardedBuffer(size_t size, bool guardAfter = true) : size_(size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    total_ = body + 2 * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + page + body, page, PROT_NONE);
    // With guardAfter the last byte touches the trailing guard page, so reading or writing one
    // byte past the end faults at once instead of passing unnoticed. In the example above, the
    // data starts 8092 bytes into the mapping. The other end has readable slack unless the size is
    // a multiple of the page. The pointer therefore has no particular alignment.
    data_ = guardAfter ? base_ + page + body - size : base_ + page;
  }
  ~GuardedBuffer() { munmap(base_, total_); }
  // The destructor unmaps the pages, so a copy would unmap the same range twice.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, total_ = 0;
};

// Builds the identity setting that the expected values below start from: matrix entries are in
// 1/256 units, so 256 is one, while saturation 128 and contrast 50 change nothing. The struct is
// zeroed first, so a field not set here is 0 and not stack garbage.
_tDevLoadMode Neutral(uint32_t out = CAMERA_MEDIA_TYPE_BGR8) {
  _tDevLoadMode m;
  std::memset(&m, 0, sizeof(m));
  const int identity[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  std::memcpy(m.iColorMatrix, identity, sizeof(identity));
  m.uIspOutFormat = out;
  m.iSaturation = 128;
  m.iContrast = 50;
  m.iLutMode = LUT_MODE_DYNAMIC;
  m.iGamma = 100;
  m.iContrastLut = 100;
  return m;
}

// A "realistic" setting: matrix, lookup, contrast, saturation all active.
_tDevLoadMode Busy(uint32_t out) {
  // Each matrix row still adds up to 256 (300 - 30 - 14, for instance), so the matrix by itself
  // leaves a gray pixel gray.
  _tDevLoadMode m = Neutral(out);
  const int matrix[9] = {300, -30, -14, -20, 290, -14, -10, -40, 306};
  std::memcpy(m.iColorMatrix, matrix, sizeof(matrix));
  m.iGamma = 60;
  m.iContrast = 62;
  m.iSaturation = 150;
  return m;
}

// White balance factors in 1/128 units: 128 is one, 192 is 1.5 and 256 doubles a sample.
struct Gains {
  unsigned r = 128, g = 128, b = 128;
};

// One processor on the plain path.
struct PlainIsp {
  // Builds a processor in a fixed order: lookup tables, init, then SIMD level 0, so that the plain
  // path runs whatever the host CPU supports. Tests build a new one per run, so settings from one
  // case do not reach the next.
  explicit PlainIsp(_tDevLoadMode s = Neutral(), int mono = 0) {
    isp.IspCreateCustomLuts();
    // This has to be EXPECT, since the ASSERT macros return from the enclosing function and do not
    // compile in a constructor.
    EXPECT_EQ(isp.CameraISPInit(&s, mono, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
    isp.IspForceSimdLevel(0);
  }
  CameraISP isp;
};

struct Frame {
  int w, h;
  bool twelve;
  std::vector<uint16_t> samples;  // raw values (8 or 12 significant bits)
  // Serialises the samples as the camera buffer layout: one byte each, or two bytes with the low
  // byte first. A 12-bit 0x0ABC becomes BC 0A. In 8-bit mode the high byte of a sample is dropped.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(samples.size() * (twelve ? 2 : 1));
    for (size_t i = 0; i < samples.size(); ++i) {
      if (twelve) {
        b[2 * i] = uint8_t(samples[i]);
        b[2 * i + 1] = uint8_t(samples[i] >> 8);
      } else {
        b[i] = uint8_t(samples[i]);
      }
    }
    return b;
  }
  // Takes the row first, then the column, with no bounds check. In the GR mosaic used here, even
  // rows hold Gr, R and odd rows hold B, Gb.
  uint16_t& at(int y, int x) { return samples[size_t(y) * w + x]; }
};

Frame Flat(int w, int h, int v, bool twelve = false) {
  return {w, h, twelve, std::vector<uint16_t>(size_t(w) * h, uint16_t(v))};
}

// Reproducible noise from a linear congruential generator: the same seed and size give the same
// frame, so two runs can be compared byte for byte.
Frame Noise(int w, int h, uint32_t seed, bool twelve = false) {
  Frame f = Flat(w, h, 0, twelve);
  uint32_t s = seed;
  for (auto& v : f.samples) {
    // The unsigned arithmetic wraps modulo 2^32, as the generator needs. Samples are taken from
    // the top bits, because the low bits of such a generator repeat after short periods.
    s = s * 1664525u + 1013904223u;
    v = uint16_t((s >> 24) & (twelve ? 0xFFFu : 0xFFu));
    if (twelve) v = uint16_t(((s >> 20) & 0xFFF));
  }
  return f;
}

// Bits 16 to 23 of a media type hold the bits per pixel. 0x02180017 gives 0x18 = 24 bits, so 3
// bytes; 0x02300014 gives 48 bits, so 6.
int BytesPerPixel(uint32_t format) { return int((format >> 16) & 0xFF) / 8; }

struct Result {
  int rc = 0;
  _stImageInfo out{};
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> input;  // input data after processing
};

// Runs one frame with guarded input and output buffers, the output
// pre-filled with `fill`.
Result RunFrame(CameraISP& isp, const Frame& f, uint32_t outFormat, Gains g = {}, uint8_t fill = 0xEE) {
  const auto bytes = f.Bytes();
  GuardedBuffer in(bytes.size());
  std::memcpy(in.data(), bytes.data(), bytes.size());
  // The output buffer is exactly as long as the frame in the requested layout, which makes the
  // guard page meet the last pixel. The lower limit of 1 keeps the buffer from being empty for a
  // format with fewer than 8 bits per pixel.
  const size_t outSize = size_t(f.w) * f.h * size_t(std::max(BytesPerPixel(outFormat), 1));
  GuardedBuffer out(outSize);
  std::memset(out.data(), fill, outSize);
  _stImageInfo info{};
  info.uWidth = uint32_t(f.w);
  info.uHeight = uint32_t(f.h);
  info.uBytes = uint32_t(bytes.size());
  info.uMediaType = f.twelve ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR8;
  // An arbitrary value that must show up again in the output record, which is filled with 0x5A
  // beforehand so that a field left unwritten stands out.
  info.uAnalogGain = 1234;
  Result r;
  std::memset(&r.out, 0x5A, sizeof(r.out));
  r.rc = isp.ISPProcess(&info, in.data(), &r.out, out.data(), g.r, g.g, g.b);
  r.pixels.assign(out.data(), out.data() + outSize);
  // The input is copied back too, because dead pixel correction replaces samples in the input
  // buffer itself and DeadPixels reads its results from there.
  r.input.assign(in.data(), in.data() + bytes.size());
  return r;
}

// Runs one frame on a fresh processor. The output buffer is sized from the setting's
// uIspOutFormat, so a tweak must not change the output format.
Result RunWith(_tDevLoadMode s, const Frame& f, Gains g = {}, int mono = 0,
               const std::function<void(CameraISP&)>& tweak = nullptr) {
  PlainIsp p(s, mono);
  if (tweak) {
    tweak(p.isp);
    // Runs the command handler after the setters in the tweak and before the frame is processed.
    p.isp.ISPCtlCmdHandle();
  }
  return RunFrame(p.isp, f, s.uIspOutFormat, g);
}

// ---- reference for neutral settings, from the demosaic tables -------------

struct Rgb {
  int r, g, b;
};

// Computes the expected pixel independently of the processor. The two outermost rows and columns
// use the 2x2 cell, the inside uses neighbours up to one pixel away. Width and height must be
// even, or the cell of the last row or column would reach outside the frame.
Rgb NeutralPixel(Frame& f, int y, int x) {
  const int w = f.w, h = f.h;
  auto s = [&](int yy, int xx) { return int(f.at(yy, xx)); };
  const bool border = y < 2 || y >= h - 2 || x < 2 || x >= w - 2;
  // Clearing the lowest bit gives the top-left corner of the cell: pixel (5, 7) belongs to the
  // cell at (4, 6).
  const int cy = y & ~1, cx = x & ~1;
  if (border) {  // cell demosaic: the cell's red and blue, green inside the cell
    const int tl = s(cy, cx), tr = s(cy, cx + 1), bl = s(cy + 1, cx), br = s(cy + 1, cx + 1);
    const int gm = (tl + br) >> 1;
    // The two green sites keep their own sample, while the red and blue sites get the mean. With
    // Gr 10 and Gb 30 the four greens are 10, 20, 20 and 30.
    const int g = (y == cy && x == cx) ? tl : (y != cy && x != cx) ? br : gm;
    return {tr, g, bl};
  }
  // At green sites the green is a mean of five, the sample and its four diagonal neighbours, so
  // even a green pixel is smoothed. Red and blue come from the two neighbours of that colour.
  const bool evenRow = (y % 2) == 0, evenCol = (x % 2) == 0;
  if (evenRow && evenCol)  // Gr
    return {(s(y, x - 1) + s(y, x + 1)) >> 1,
            (s(y, x) + s(y - 1, x - 1) + s(y - 1, x + 1) + s(y + 1, x - 1) + s(y + 1, x + 1)) / 5,
            (s(y - 1, x) + s(y + 1, x)) >> 1};
  // The green is halved in two steps, and each step drops a fraction. With 0 and 1 left and right
  // and 0 and 3 above and below, the steps give 0 and 1, then 0, whereas 4 >> 2 would give 1. The
  // reference must keep this order to match exactly.
  if (evenRow)  // R
    return {s(y, x), (((s(y, x - 1) + s(y, x + 1)) >> 1) + ((s(y - 1, x) + s(y + 1, x)) >> 1)) >> 1,
            (s(y - 1, x - 1) + s(y - 1, x + 1) + s(y + 1, x - 1) + s(y + 1, x + 1)) >> 2};
  if (evenCol)  // B
    return {(s(y - 1, x - 1) + s(y - 1, x + 1) + s(y + 1, x - 1) + s(y + 1, x + 1)) >> 2,
            (((s(y, x - 1) + s(y, x + 1)) >> 1) + ((s(y - 1, x) + s(y + 1, x)) >> 1)) >> 1, s(y, x)};
  return {(s(y - 1, x) + s(y + 1, x)) >> 1,  // Gb
          (s(y, x) + s(y - 1, x - 1) + s(y - 1, x + 1) + s(y + 1, x - 1) + s(y + 1, x + 1)) / 5,
          (s(y, x - 1) + s(y, x + 1)) >> 1};
}

// Reads a pixel stored blue first and returns it as red, green, blue. It fits BGR8, or BGRA8 with
// bpp 4; for the RGB layouts red and blue would come out swapped.
Rgb PixelOf(const Result& r, int w, int y, int x, int bpp = 3) {
  const uint8_t* p = r.pixels.data() + (size_t(y) * w + x) * bpp;
  return {p[2], p[1], p[0]};  // BGR
}

TEST(IspPlain, NeutralSettingsGiveTheCellAndBilinearDemosaic) {
  // Only 16x12 has an inside, 12x8 pixels of it. At 6x4 and 4x6 every pixel lies within two of an
  // edge, so these sizes check the cell demosaic alone.
  for (auto [w, h] : {std::pair{16, 12}, std::pair{6, 4}, std::pair{4, 6}}) {
    Frame f = Noise(w, h, 7u + uint32_t(w));
    const Result r = RunWith(Neutral(), f);
    ASSERT_EQ(r.rc, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgb e = NeutralPixel(f, y, x), got = PixelOf(r, w, y, x);
        ASSERT_EQ(got.r, e.r) << w << "x" << h << " at " << y << "," << x;
        ASSERT_EQ(got.g, e.g) << w << "x" << h << " at " << y << "," << x;
        ASSERT_EQ(got.b, e.b) << w << "x" << h << " at " << y << "," << x;
      }
    }
  }
}

TEST(IspPlain, OutputRecordCopiesTheInputAndNamesTheOutput) {
  const Result r = RunWith(Neutral(CAMERA_MEDIA_TYPE_RGBA8), Flat(8, 4, 10));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.uWidth, 8u);
  EXPECT_EQ(r.out.uHeight, 4u);
  EXPECT_EQ(r.out.uBytes, 8u * 4u * 4u);
  EXPECT_EQ(r.out.uMediaType, CAMERA_MEDIA_TYPE_RGBA8);
  EXPECT_EQ(r.out.uAnalogGain, 1234u);
}

// Flat fields through the whole chain, one value per row, written by hand.
TEST(IspPlain, FlatFieldValues) {
  // An 8x8 frame has both a border and a 4x4 inside, so each row checks the cell and the bilinear
  // demosaic against the same value.
  struct Row {
    const char* what;
    int level;
    // Gains are up to 32 bits wide. 100 x 0xFFFFFFFF wraps to a different number in 32-bit
    // arithmetic, so the huge gains row demands 255 on all channels.
    Gains gains;
    std::function<void(CameraISP&)> tweak;
    // The expected output of every pixel. For saturation 0 it is (11400 + 15000 + 2900) >> 8 = 114
    // on all three channels.
    int r, g, b;
  } rows[] = {
      {"neutral", 100, {}, nullptr, 100, 100, 100},
      // S = 16320: a = 50, values x 150 / 100 before the clamp.
      {"gains 64", 100, {64, 64, 64}, nullptr, 75, 75, 75},
      {"gains 64 clamp", 200, {64, 64, 64}, nullptr, 150, 150, 150},
      {"gains 256", 100, {256, 256, 256}, nullptr, 200, 200, 200},
      {"red gain", 100, {192, 128, 128}, nullptr, 150, 100, 100},
          {"greens limited", 200, {128, 384, 128}, nullptr, 200, 255, 200},
      {"black level", 100, {}, [](CameraISP& i) { i.CameraSetBlackLevel(20); }, 80, 80, 80},
      {"huge gains do not wrap", 100, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, nullptr, 255, 255, 255},
      {"saturation 0 gray", 100, {192, 128, 128}, [](CameraISP& i) { i.ISP_CameraSetSaturation(0); },
       (76 * 150 + 150 * 100 + 29 * 100) >> 8, (76 * 150 + 150 * 100 + 29 * 100) >> 8,
       (76 * 150 + 150 * 100 + 29 * 100) >> 8},
      // Saturation 192: diagonal 320, others -32: (320 - 64) x 100 >> 8.
      {"saturation 192", 100, {}, [](CameraISP& i) { i.ISP_CameraSetSaturation(192); }, 100, 100, 100},
      {"contrast 100 (2v - m)", 100, {},
       [](CameraISP& i) {
         i.ISP_CameraSetContrast(100);
         // The arguments are the contrast centres for red, the two greens and blue. At contrast
         // 100 the red becomes 2 x 100 - 60 = 140.
         i.IspSetAvgRGB(60, 40, 40, 20);
       },
       140, 160, 180},
      {"contrast 0 (centres)", 100, {},
       [](CameraISP& i) {
         i.ISP_CameraSetContrast(0);
         // The two greens differ on purpose: the result 45 is their mean, so both green centres
         // count, not just one.
         i.IspSetAvgRGB(60, 40, 50, 20);
       },
       60, 45, 20},
  };
  for (const auto& row : rows) {
    const Result r = RunWith(Neutral(), Flat(8, 8, row.level), row.gains, 0, row.tweak);
    ASSERT_EQ(r.rc, 0) << row.what;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const Rgb p = PixelOf(r, 8, y, x);
        ASSERT_EQ(p.r, row.r) << row.what << " at " << y << "," << x;
        ASSERT_EQ(p.g, row.g) << row.what << " at " << y << "," << x;
        ASSERT_EQ(p.b, row.b) << row.what << " at " << y << "," << x;
      }
    }
  }
}

// Colour matrix with the saturation folded in, on a flat mosaic Gr 90, R 200,
// B 20, Gb 110 (Gm = 100) at unit gains: the first cell's four pixels carry
// R'' = (m00 R + m01 Gm + m02 B) >> 8, Gr'' and Gb'' from the green row with
// their own green, B'' from the blue row, clamped to 0..255.
TEST(IspPlain, ColourMatrixRowsAndTheSaturationFold) {
  // Saturation is folded in as s = saturation - 128 added to the diagonal and h = s / 2 subtracted
  // from the other entries. The row sum changes by s - 2h, which is 0 for even s and one unit for
  // odd s.
  const int matrix[9] = {280, -60, 36, -40, 300, -4, 12, -30, 274};
  struct Row {
    int saturation;
    int r, gr, gb, b;
  } rows[] = {
      // s = 0: the matrix as given.
      // R'' = (56000 - 6000 + 720) >> 8, Gr'' = (-8000 + 27000 - 80) >> 8,
      // Gb'' = (-8000 + 33000 - 80) >> 8, B'' = (2400 - 3000 + 5480) >> 8
      {128, 198, 73, 97, 19},
      // s = -3, h = -1 (toward zero): diagonal -3, others +1.
      {125, 196, 73, 96, 20},
      // s = 3, h = 1.
      {131, 200, 74, 97, 18},
      // s = -101, h = -50: {179, -10, 86, 10, 199, 46, 62, 20, 173}.
      {27, 142, 81, 96, 69},
      // s = 101, h = 50: the blue row goes negative, (-7600 - 8000 + 7500) >> 8 = -32 -> 0.
      {229, 253, 66, 97, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.saturation);
    _tDevLoadMode s = Neutral(CAMERA_MEDIA_TYPE_BGR8);
    std::memcpy(s.iColorMatrix, matrix, sizeof(matrix));
    s.iSaturation = row.saturation;
    Frame f = Flat(8, 8, 0);
    // Repeats the same cell over the whole frame. Only the first cell is compared, and it lies in
    // the border, where no neighbouring cell is mixed in.
    for (int y = 0; y < 8; y += 2) {
      for (int x = 0; x < 8; x += 2) {
        f.at(y, x) = 90;
        f.at(y, x + 1) = 200;
        f.at(y + 1, x) = 20;
        f.at(y + 1, x + 1) = 110;
      }
    }
    const Result r = RunWith(s, f);
    ASSERT_EQ(r.rc, 0);
    // The first line pair: the cell's red and blue, green inside the cell.
    const int gm = (row.gr + row.gb) >> 1;
    // The green at the red and blue sites is the mean of the two corrected greens, not the
    // correction of their mean. At saturation 125 that is (73 + 96) >> 1 = 84, while correcting Gm
    // = 100 directly would give 21840 >> 8 = 85.
    const Rgb want[4] = {{row.r, row.gr, row.b}, {row.r, gm, row.b}, {row.r, gm, row.b},
                         {row.r, row.gb, row.b}};
    const Rgb got[4] = {PixelOf(r, 8, 0, 0), PixelOf(r, 8, 0, 1), PixelOf(r, 8, 1, 0),
                        PixelOf(r, 8, 1, 1)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].r, want[i].r) << "pixel " << i;
      EXPECT_EQ(got[i].g, want[i].g) << "pixel " << i;
      EXPECT_EQ(got[i].b, want[i].b) << "pixel " << i;
    }
  }
}

TEST(IspPlain, MonochromeAndAlpha) {
  Frame f = Noise(12, 8, 3);
  const Result r = RunWith(Neutral(CAMERA_MEDIA_TYPE_BGRA8), f, {}, 0, [](CameraISP& i) { i.CameraSetMonochrome(1); });
  // The colour run supplies the inputs for the gray formula. This works because the monochrome
  // conversion starts from the finished 8-bit colour values.
  const Result bgr = RunWith(Neutral(CAMERA_MEDIA_TYPE_BGR8), f);
  ASSERT_EQ(r.rc, 0);
  for (int i = 0; i < 12 * 8; ++i) {
    const uint8_t* p = &r.pixels[size_t(i) * 4];
    const uint8_t* c = &bgr.pixels[size_t(i) * 3];
    // The weights add up to 255, not 256, so white becomes (255 x 255) >> 8 = 254.
    EXPECT_EQ(p[0], (76 * c[2] + 150 * c[1] + 29 * c[0]) >> 8) << i;
    EXPECT_EQ(p[1], p[0]);
    EXPECT_EQ(p[2], p[0]);
    EXPECT_EQ(p[3], 255);
  }
}

TEST(IspPlain, MonoCameraPassesItsSamples) {
  Frame f = Noise(10, 8, 5);
  // The gains are far from 128 to show that a mono camera ignores them: the samples must come out
  // unchanged.
  const Result r = RunWith(Neutral(CAMERA_MEDIA_TYPE_MONO8), f, {300, 20, 20}, 1);
  ASSERT_EQ(r.rc, 0);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(r.pixels[size_t(i)], f.samples[size_t(i)]) << i;
  // Contrast centres per site inside; RGB output is the sample three times.
  const Result c = RunWith(Neutral(CAMERA_MEDIA_TYPE_RGB8), Flat(8, 8, 100), {}, 1, [](CameraISP& i) {
    i.ISP_CameraSetContrast(100);
    i.IspSetAvgRGB(60, 40, 40, 20);
  });
  // Points at pixel (2, 2), the first one inside the border and a Gr site. The next pixel is an R
  // site and the one a row below is a B site, so each has its own contrast centre although the
  // camera is mono.
  const uint8_t* inner = &c.pixels[(size_t(2) * 8 + 2) * 3];
  EXPECT_EQ(inner[0], 160);  // Gr: 2 x 100 - 40
  EXPECT_EQ(inner[3], 140);  // R: 2 x 100 - 60
  EXPECT_EQ(inner[3 * 8], 180);  // B: 2 x 100 - 20
  EXPECT_EQ(inner[4], 140);
}

TEST(IspPlain, DeadPixels) {
  struct Row {
    const char* what;
    bool twelve;
    int y, x, value;
    // A sample is replaced only when it is brighter than its surroundings by at least 30: +29 and
    // +20 stay, +30 goes. The two outer rows and columns are left alone, and so is a dark sample.
    int expect;  // the input sample afterwards
  } rows[] = {
      {"hot 200", false, 6, 6, 200, 50},       {"hot 70 kept", false, 6, 6, 70, 70},
      {"hot Gb site", false, 5, 7, 200, 50}, {"row 0 kept", false, 0, 6, 200, 200},
      {"row 1 kept", false, 1, 6, 200, 200},   {"row h-2 kept", false, 10, 6, 200, 200},
      {"row h-1 kept", false, 11, 6, 200, 200}, {"column 1 kept", false, 6, 1, 200, 200},
      {"column w-2 kept", false, 6, 10, 200, 200}, {"column 0 kept", false, 6, 0, 200, 200},
      {"dark kept", false, 6, 6, 0, 0},        {"first inner row", false, 2, 4, 200, 50},
      {"last inner row", false, 9, 9, 200, 50},
      // 12-bit: the same threshold on the 16-bit values.
      {"12-bit +30", true, 6, 6, 800 + 30, 800}, {"12-bit +29 kept", true, 6, 6, 800 + 29, 829},
  };
  for (const auto& row : rows) {
    Frame f = Flat(12, 12, row.twelve ? 800 : 50, row.twelve);
    f.at(row.y, row.x) = uint16_t(row.value);
    const Result r = RunWith(Neutral(), f, {}, 0, [](CameraISP& i) { i.CameraSetCorrectDeadPixel(true); });
    ASSERT_EQ(r.rc, 0);
    const size_t i = size_t(row.y) * 12 + size_t(row.x);
    // Twelve-bit samples are put back together with the low byte first, the reverse of
    // Frame::Bytes.
    const int got = row.twelve ? (r.input[2 * i] | (r.input[2 * i + 1] << 8)) : r.input[i];
    EXPECT_EQ(got, row.expect) << row.what;
  }
  // A replaced sample becomes min(max(up, down), max(left, right)).
  Frame f = Flat(12, 12, 50);
  // The neighbours compared are two pixels away, because that is where the next sample of the same
  // colour lies. Here min(max(60, 55), max(90, 80)) = min(60, 90) = 60, so the smaller of the two
  // directional maxima wins.
  f.at(6, 6) = 200;
  f.at(4, 6) = 60;
  f.at(8, 6) = 55;
  f.at(6, 4) = 90;
  f.at(6, 8) = 80;
  const Result r = RunWith(Neutral(), f, {}, 0, [](CameraISP& i) { i.CameraSetCorrectDeadPixel(true); });
  EXPECT_EQ(r.input[6 * 12 + 6], 60);
}

TEST(IspPlain, SharpeningValues) {
  // Red sample 200 in a field of 100, strength 25 (k = 128).
  Frame f = Flat(16, 12, 100);
  // An even row and an odd column make this a red site, with the nearest reds in that row at
  // columns 5 and 9. Both differences below fit a local mean of 111: 200 - 111 = 89 and 100 - 111
  // = -11.
  f.at(6, 7) = 200;
  const Result r = RunWith(Neutral(), f, {}, 0, [](CameraISP& i) { i.ISP_CameraSetSharpness(25); });
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(PixelOf(r, 16, 6, 7).r, 255);  // 200 + (89 x 128) / 100, limited
  EXPECT_EQ(PixelOf(r, 16, 6, 9).r, 86);   // 100 + (-11 x 128) / 100
  EXPECT_EQ(PixelOf(r, 16, 6, 5).r, 86);
  // Column 3 is the second red away, out of reach of the bright sample, so it must stay at 100.
  EXPECT_EQ(PixelOf(r, 16, 6, 3).r, 100);
  // A flat field is left as it is.
  const Result flat = RunWith(Neutral(), Flat(16, 12, 77), {}, 0, [](CameraISP& i) { i.ISP_CameraSetSharpness(80); });
  // Without any detail there is no difference to amplify, so even a high strength must leave every
  // byte at 77.
  for (uint8_t v : flat.pixels) ASSERT_EQ(v, 77);
}

// Properties over layout x mirror x depth with a busy setting.
TEST(IspPlain, LayoutMirrorAndDepthProperties) {
  const uint32_t layouts[] = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGR8,
                              CAMERA_MEDIA_TYPE_RGBA8, CAMERA_MEDIA_TYPE_BGRA8};
  const int w = 14, h = 10;
  const Frame in8 = Noise(w, h, 11);
  Frame in12 = in8;
  in12.twelve = true;
  // The lowest four bits are filled with i % 16 rather than left at 0, so the comparison also
  // shows that they are dropped and do not affect rounding.
  for (size_t i = 0; i < in12.samples.size(); ++i) in12.samples[i] = uint16_t((in8.samples[i] << 4) | (i % 16));
  const Gains gains{150, 128, 180};
  for (int sharp : {0, 30}) {
    // Each call builds a new processor with the same centres and gains, so two results can differ
    // only through the layout, the frame, the mirrors or the sharpness.
    auto run = [&](uint32_t layout, const Frame& f, int mh, int mv) {
      return RunWith(Busy(layout), f, gains, 0, [&](CameraISP& i) {
        i.ISP_CameraSetSharpness(sharp);
        i.CameraSetMirror(0, mh);
        i.CameraSetMirror(1, mv);
        // Fixes the contrast centres, since Busy has contrast 62 and the result would otherwise
        // depend on whatever centres the processor holds.
        i.IspSetAvgRGB(90, 100, 110, 80);
      });
    };
    for (uint32_t layout : layouts) {
      const int bpp = BytesPerPixel(layout);
      const Result plain = run(layout, in8, 0, 0);
      ASSERT_EQ(plain.rc, 0);
      EXPECT_EQ(run(layout, in12, 0, 0).pixels, plain.pixels) << "GR12 of in<<4 equals GR8 of in";
      const Result mh = run(layout, in8, 1, 0), mv = run(layout, in8, 0, 1), both = run(layout, in8, 1, 1);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = &plain.pixels[(size_t(y) * w + x) * bpp];
          // A horizontal mirror moves column x to w - 1 - x: with a width of 14, column 0 lands in
          // column 13. Whole pixels move, so the bytes within a pixel keep their order.
          const uint8_t* ph = &mh.pixels[(size_t(y) * w + (w - 1 - x)) * bpp];
          const uint8_t* pv = &mv.pixels[(size_t(h - 1 - y) * w + x) * bpp];
          const uint8_t* pb = &both.pixels[(size_t(h - 1 - y) * w + (w - 1 - x)) * bpp];
          ASSERT_EQ(std::memcmp(p, ph, size_t(bpp)), 0) << std::hex << layout << std::dec << " H " << y << "," << x;
          ASSERT_EQ(std::memcmp(p, pv, size_t(bpp)), 0) << std::hex << layout << std::dec << " V " << y << "," << x;
          ASSERT_EQ(std::memcmp(p, pb, size_t(bpp)), 0) << std::hex << layout << std::dec << " HV " << y << "," << x;
        }
      }
    }
    const auto rgb = run(CAMERA_MEDIA_TYPE_RGB8, in8, 0, 0).pixels, bgr = run(CAMERA_MEDIA_TYPE_BGR8, in8, 0, 0).pixels;
    const auto rgba = run(CAMERA_MEDIA_TYPE_RGBA8, in8, 0, 0).pixels;
    const auto bgra = run(CAMERA_MEDIA_TYPE_BGRA8, in8, 0, 0).pixels;
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(rgb[3 * i], bgr[3 * i + 2]);
      ASSERT_EQ(rgb[3 * i + 1], bgr[3 * i + 1]);
      ASSERT_EQ(rgb[3 * i + 2], bgr[3 * i]);
      ASSERT_EQ(std::memcmp(&bgra[4 * i], &bgr[3 * i], 3), 0);
      ASSERT_EQ(bgra[4 * i + 3], 255);
      ASSERT_EQ(std::memcmp(&rgba[4 * i], &rgb[3 * i], 3), 0);
      ASSERT_EQ(rgba[4 * i + 3], 255);
    }
    // Saturation 0 in RGB equals the Mono8 output three times.
    auto gray = [&](uint32_t layout) {
      return RunWith(Busy(layout), in8, gains, 0, [&](CameraISP& i) {
        i.ISP_CameraSetSharpness(sharp);
        i.ISP_CameraSetSaturation(0);
        i.IspSetAvgRGB(90, 100, 110, 80);
      }).pixels;
    };
    // The Mono8 run keeps the saturation of 150 from Busy while the RGB run uses 0. Their equality
    // therefore also shows that Mono8 output does not depend on the saturation setting.
    const auto mono = run(CAMERA_MEDIA_TYPE_MONO8, in8, 0, 0).pixels, sat0 = gray(CAMERA_MEDIA_TYPE_RGB8);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(sat0[3 * i], mono[i]) << i;
      ASSERT_EQ(sat0[3 * i + 1], mono[i]) << i;
      ASSERT_EQ(sat0[3 * i + 2], mono[i]) << i;
    }
  }
}

// Nothing is written for what cannot be processed.
TEST(IspPlain, RefusedFramesWriteNothing) {
  struct Row {
    const char* what;
    uint32_t outFormat;
    int w, h;
    bool twelve;
    int sharp;
    int uBytesDelta;
    // Unsupported output formats return -4, bad sizes and short data return -6. The last two rows
    // mark the smallest accepted frames, 4 x 4 without sharpening and height 8 with it.
    int expect;
  } rows[] = {
      {"48 bits per pixel", 0x02300014u, 8, 8, false, 0, 0, -4},
      {"class 2 unknown id", 0x02180017u, 8, 8, false, 0, 0, -4},
      {"2 bytes per pixel (Mono12)", CAMERA_MEDIA_TYPE_MONO12, 8, 8, false, 0, 0, -4},
      {"3 bytes, mono id", 0x01180000u, 8, 8, false, 0, 0, -4},
      {"width 2", CAMERA_MEDIA_TYPE_BGR8, 2, 8, false, 0, 0, -6},
      {"height 2", CAMERA_MEDIA_TYPE_BGR8, 8, 2, false, 0, 0, -6},
      {"odd width", CAMERA_MEDIA_TYPE_BGR8, 7, 8, false, 0, 0, -6},
      {"odd height", CAMERA_MEDIA_TYPE_BGR8, 8, 7, false, 0, 0, -6},
      {"height 6 sharpened", CAMERA_MEDIA_TYPE_BGR8, 8, 6, false, 10, 0, -6},
      {"short data", CAMERA_MEDIA_TYPE_BGR8, 8, 8, false, 0, -1, -6},
      {"short 12-bit data", CAMERA_MEDIA_TYPE_BGR8, 8, 8, true, 0, -1, -6},
      {"4 x 4", CAMERA_MEDIA_TYPE_BGR8, 4, 4, false, 0, 0, 0},
      {"4 x 8 sharpened", CAMERA_MEDIA_TYPE_BGR8, 4, 8, false, 10, 0, 0},
  };
  // Must exist before the first frame is processed, so that the refusal messages checked at the
  // end are captured.
  tavo_test::LogCapture log;
  for (const auto& row : rows) {
    PlainIsp p(Neutral(row.outFormat));
    p.isp.ISP_CameraSetSharpness(row.sharp);
    Frame f = Flat(row.w, row.h, 100, row.twelve);
    auto bytes = f.Bytes();
    // Sized for four bytes per pixel plus 16 spare bytes, whatever the format of the row, so a
    // stray write lands in filled memory and shows up as a changed byte.
    std::vector<uint8_t> out(size_t(row.w) * row.h * 4 + 16, 0xEE);
    _stImageInfo in{}, res;
    std::memset(&res, 0x5A, sizeof(res));
    in.uWidth = uint32_t(row.w);
    in.uHeight = uint32_t(row.h);
    // The sum is formed as int so that a delta of -1 subtracts one. An 8x8 frame then claims 63
    // bytes, or 127 at 12 bits, while the real buffer keeps its full length.
    in.uBytes = uint32_t(int(bytes.size()) + row.uBytesDelta);
    in.uMediaType = row.twelve ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR8;
    EXPECT_EQ(p.isp.ISPProcess(&in, bytes.data(), &res, out.data(), 128, 128, 128), row.expect) << row.what;
    if (row.expect != 0) {
      // 0x5A5A5A5A is the fill pattern, so the output record must be untouched as well as the
      // pixels.
      EXPECT_EQ(res.uWidth, 0x5A5A5A5Au) << row.what;
      for (uint8_t v : out) ASSERT_EQ(v, 0xEE) << row.what;
    }
  }
  // The first message belongs to the odd width row, 7 x 8 = 56 bytes. The second belongs to the
  // Mono12 row.
  EXPECT_TRUE(log.Contains("isp frame refused: 7x8, 56 bytes"));
  EXPECT_TRUE(log.Contains("isp out format 0X1100005 not supported"));
}

TEST(IspPlain, InputTypesWithoutAPipeline) {
  PlainIsp p;
  std::vector<uint8_t> data(64, 1), out(256, 0xEE);
  // Unknown types, and YUV 4:2:2 below the vector level.
  for (uint32_t media : {0x12345678u, 0x0210001Fu}) {
    // The first four fields are width, height, byte count and media type. Size and data length fit
    // an 8-bit frame, which leaves the media type as the reason for the refusal.
    _stImageInfo in{8, 8, 64, media, 0, 0, 0}, res{};
    EXPECT_EQ(p.isp.ISPProcess(&in, data.data(), &res, out.data(), 128, 128, 128), -4) << std::hex << media;
  }
  _stImageInfo res{};
  // A missing input record counts as a bad frame, -6, not as an unknown type, -4.
  EXPECT_EQ(p.isp.ISPProcess(nullptr, data.data(), &res, out.data(), 128, 128, 128), -6);
  for (uint8_t v : out) ASSERT_EQ(v, 0xEE);
}

// Every output byte is written exactly from the frame (two fills agree), and no
// access leaves the guarded buffers, for every width class and layout.
TEST(IspPlain, EveryByteWrittenInsideTheBuffers) {
  for (bool twelve : {false, true}) {
    for (int w : {4, 6, 8, 10, 18}) {
      for (int h : {4, 6, 8, 10}) {
        for (int sharp : {0, 40}) {
          // Sharpened frames need a height of at least 8; smaller ones are refused, and the rc
          // check below would fail.
          if (sharp && h < 8) continue;
          for (uint32_t layout : {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_RGBA8}) {
            // Bit 0 switches the horizontal mirror and bit 1 the vertical one, so 0 to 3 covers
            // the four combinations.
            for (int mirror = 0; mirror < 4; ++mirror) {
              const Frame f = Noise(w, h, uint32_t(w * 31 + h), twelve);
              auto go = [&](uint8_t fill) {
                PlainIsp p(Busy(layout));
                p.isp.ISP_CameraSetSharpness(sharp);
                p.isp.CameraSetMirror(0, mirror & 1);
                p.isp.CameraSetMirror(1, mirror >> 1);
                p.isp.CameraSetCorrectDeadPixel(true);
                return RunFrame(p.isp, f, layout, {140, 128, 170}, fill);
              };
              // A byte that is never written keeps its fill and differs between the runs, 0x00
              // against 0xFF. The frame is the same in both, so any other difference would also
              // mean that the result depends on old output memory.
              const Result a = go(0x00), b = go(0xFF);
              ASSERT_EQ(a.rc, 0);
              ASSERT_EQ(a.pixels, b.pixels) << w << "x" << h << " sharp " << sharp << " layout " << std::hex
                                            << layout << " mirror " << mirror << " twelve " << twelve;
            }
          }
        }
      }
    }
  }
}

// ---- kernels ----------------------------------------------------------------------

struct KernelIsp : PlainIsp {
  // The kernel tests call the line functions directly and not through ISPProcess, so the
  // constructor runs the command handler itself once the setters are done.
  explicit KernelIsp(int contrast = 50, int mirrorH = 0, int mirrorV = 0) {
    isp.ISP_CameraSetContrast(contrast);
    isp.CameraSetMirror(0, mirrorH);
    isp.CameraSetMirror(1, mirrorV);
    isp.ISPCtlCmdHandle();
  }
};

// One cell: Gr 10, R 200, B 50, Gb 30.
std::array<short, 4> Cell() { return {10, 200, 50, 30}; }

TEST(IspPlainKernels, CellThroughBothKernels) {
  constexpr int stride = 20;
  for (int kernel = 0; kernel < 2; ++kernel) {
    for (int mirror = 0; mirror < 2; ++mirror) {
      // Contrast 50 is neutral, so the expected bytes are the plain cell demosaic.
      KernelIsp k(50, mirror);
      auto c = Cell();
      short src[4] = {c[0], c[1], c[2], c[3]};
      std::vector<uint8_t> out(2 * stride, 0xEE);
      if (kernel == 0) {
        k.isp.IspBayerGRToOutFormatDoubleLine_Src16(src, out.data(), 2, stride, 3, 20, 1);
      } else {
        k.isp.IspBayerToBayer2X2_Src16(src, out.data(), 2, stride, 3, 20, 1);
      }
      // The horizontal mirror swaps the two 3-byte pixels of a line: the left one then starts at
      // byte 3 and the right one at byte 0.
      const int tl = mirror ? 3 : 0, tr = mirror ? 0 : 3;
      const uint8_t e[4][3] = {{200, 10, 50}, {200, 20, 50}, {200, 20, 50}, {200, 30, 50}};
      const int at[4] = {tl, tr, stride + tl, stride + tr};
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&out[size_t(at[i])], e[i], 3), 0)
            << "kernel " << kernel << " mirror " << mirror << " px " << i;
      // Byte 6 follows the two pixels of the first line. It belongs to the stride padding and must
      // keep its fill.
      EXPECT_EQ(out[6], 0xEE);
    }
  }
}

TEST(IspPlainKernels, ContrastGrayAlphaAndUntouchedOutputs) {
  struct Row {
    const char* what;
    int contrast;
    std::array<short, 4> cell;
    // bpp is the number of bytes per pixel, and id selects the byte order: 20 puts red first, 21
    // blue first. With colourFlag 0 the pixel is gray.
    int bpp, id, colourFlag;
    // For contrast 100 with id 21 the bytes are blue 2 x 50 - 20 = 80, green below zero and so 0,
    // and red 2 x 200 - 60 = 340, limited to 255.
    std::vector<int> expect;  // first pixel's bytes, empty = untouched
  } rows[] = {
      {"contrast 0 gives the centres", 0, Cell(), 3, 20, 1, {60, 45, 20}},
      {"contrast 100: 2v - m", 100, Cell(), 3, 21, 1, {80, 0, 255}},
      {"white gray is 254", 50, {255, 255, 255, 255}, 3, 20, 0, {254, 254, 254}},
      {"alpha with gray", 50, {255, 255, 255, 255}, 4, 21, 0, {254, 254, 254, 255}},
      {"alpha with colour", 50, Cell(), 4, 21, 1, {50, 10, 200, 255}},
      {"gray byte", 50, Cell(), 1, 0, 0, {(76 * 200 + 150 * 10 + 29 * 50) >> 8}},
      {"2 bytes untouched", 50, Cell(), 2, 0, 0, {}},
      {"id 16 with colour untouched", 50, Cell(), 3, 16, 1, {}},
  };
  for (const auto& row : rows) {
    for (int kernel = 0; kernel < 2; ++kernel) {
      KernelIsp k(row.contrast);
      k.isp.IspSetAvgRGB(60, 40, 50, 20);
      short src[4] = {row.cell[0], row.cell[1], row.cell[2], row.cell[3]};
      std::vector<uint8_t> out(16, 0xEE);
      if (kernel == 0) {
        k.isp.IspBayerGRToOutFormatDoubleLine_Src16(src, out.data(), 2, 8, row.bpp, row.id, row.colourFlag);
      } else {
        k.isp.IspBayerToBayer2X2_Src16(src, out.data(), 2, 8, row.bpp, row.id, row.colourFlag);
      }
      if (row.expect.empty()) {
        for (uint8_t v : out) EXPECT_EQ(v, 0xEE) << row.what;
        continue;
      }
      for (size_t i = 0; i < row.expect.size(); ++i)
        EXPECT_EQ(out[i], row.expect[i]) << row.what << " kernel " << kernel << " byte " << i;
    }
  }
}

TEST(IspPlainKernels, SinglePrecisionFactorOfTheCellKernel) {
  // Contrast 65: the float factor 1.3f differs from the double 1.3, so some
  // products truncate to another integer in the cell kernel.
  int differ = 0;
  for (int v = 0; v < 256; ++v) {
    KernelIsp k(65);
    // With all centres at 0 the output depends on the product v x 1.3 alone. That product is whole
    // when v is a multiple of 10, where a tiny rounding error is enough to truncate to the next
    // lower integer.
    k.isp.IspSetAvgRGB(0, 0, 0, 0);
    short src[4] = {short(v), short(v), short(v), short(v)};
    uint8_t a[16], b[16];
    k.isp.IspBayerGRToOutFormatDoubleLine_Src16(src, a, 2, 8, 3, 20, 1);
    k.isp.IspBayerToBayer2X2_Src16(src, b, 2, 8, 3, 20, 1);
    EXPECT_LE(std::abs(int(a[0]) - int(b[0])), 1);
    differ += a[0] != b[0];
  }
  // Guards the difference itself: if both kernels used the same precision, the count would be 0
  // and this would fail.
  EXPECT_GT(differ, 0);
}

TEST(IspPlainKernels, WidthZeroWritesNothing) {
  KernelIsp k;
  short src[4] = {1, 2, 3, 4};
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof(out));
  k.isp.IspBayerGRToOutFormatDoubleLine_Src16(src, out, 0, 4, 1, 0, 0);
  for (uint8_t v : out) EXPECT_EQ(v, 0xEE);
}

TEST(IspPlainKernels, OutFormatDecodeAndMonoLine) {
  KernelIsp k;
  struct Row {
    uint32_t format;
    // BGRA8 decodes to id 21, the same blue-first id the kernels take for three bytes; the bpp of
    // 4 is what adds alpha. Mono12 decodes without error here although ISPProcess refuses it as an
    // output format.
    int rc, bpp, id;
  } rows[] = {
      {CAMERA_MEDIA_TYPE_MONO8, 0, 1, 0},   {CAMERA_MEDIA_TYPE_MONO12, 0, 2, 0}, {CAMERA_MEDIA_TYPE_BAYGR8, 0, 1, 8},
      {CAMERA_MEDIA_TYPE_BAYGR12, 0, 2, 16}, {CAMERA_MEDIA_TYPE_RGB8, 0, 3, 20},  {CAMERA_MEDIA_TYPE_BGRA8, 0, 4, 21},
      {0x02300014u, -4, 0, 0},               {0x02180017u, -4, 0, 0},
  };
  for (const auto& row : rows) {
    k.isp.ISP_CameraSetIspOutFormat(row.format);
    k.isp.ISPCtlCmdHandle();
    int bpp = 0, id = 0;
    _stImageInfo in{6, 4, 24, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0}, out{};
    ASSERT_EQ(k.isp.IspGetOutFormat(bpp, id, &in, &out), row.rc) << std::hex << row.format;
    if (row.rc == 0) {
      EXPECT_EQ(bpp, row.bpp);
      EXPECT_EQ(id, row.id);
      // The frame has 6 x 4 = 24 pixels, so the byte count is 24 times the output bpp, 48 for the
      // 12-bit Bayer format.
      EXPECT_EQ(out.uBytes, 24u * uint32_t(row.bpp));
      EXPECT_EQ(out.uMediaType, row.format);
    }
  }
  short line[4] = {1, 2, 300, 4};
  uint8_t out[16] = {};
  k.isp.IspBayerMonoToOutFormatOneLine_Src16(line, out, 4, 0, 2, 0);
  // With two bytes per pixel the third sample sits at bytes 4 and 5, low byte first (2C 01). It is
  // not limited to 255.
  EXPECT_EQ(out[4] | (out[5] << 8), 300);
  KernelIsp mirrored(100, 1);
  mirrored.isp.IspSetAvgRGB(0, 10, 10, 0);
  mirrored.isp.IspBayerGRToOutFormatDoubleLine_Src16(line, out, 0, 0, 1, 0, 0);  // updates the green centre
  mirrored.isp.IspBayerMonoToOutFormatOneLine_Src16(line, out, 4, 0, 4, 20);
  // The mirror puts the last sample, 4, into the first pixel. The centre subtracted is the green
  // one, 10; with the red centre, 0, the result would be 8.
  EXPECT_EQ(out[0], 0);    // 2 x 4 - 10 < 0: limited to 0
  EXPECT_EQ(out[4], 255);                      // 2 x 300 - 10, limited
  EXPECT_EQ(out[7], 255);
}

}  // namespace
