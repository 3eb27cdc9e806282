// TEST_LABELS: unit
// TEST_TIMEOUT: 120
// Snapshot files: each kind and pixel format written through the controller
// and opened by decoders that are not ours (Pillow, OpenCV, pngcheck, file);
// BMP headers byte by byte; refused and damaged input leaves no file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CameraControlFixture.h"
#include "ExternalDecoders.h"
#include "camera/CameraControl.h"
#include "files/JpegWriter.h"
#include "files/PngWriter.h"
#include "camera/QuorCameraMgr.h"

namespace {

using tavo_test::DecodeImage;
using tavo_test::DecodeImages;
using tavo_test::FrameInfo;
using tavo_test::ReadFileBytes;

// The kinds are separate bits, but a save takes exactly one of them: a combination such as kBmp |
// kPng is expected to be refused like an unknown kind.
constexpr unsigned kJpeg = 1, kBmp = 2, kRaw = 4, kPng = 8;

// Reads four bytes, lowest first, so 36 04 00 00 in hex gives 0x436 = 1078. Widening each byte
// before its shift keeps a top byte of 0x80 or more from overflowing int. Nothing checks the
// bounds, so callers must assert the size of the buffer first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct Rgb {
  uint8_t r, g, b;
};

// The scene: colour bars across the columns, a marker pixel in the top-left
// corner, darker rows further down.
Rgb ScenePixel(int x, int y, int width) {
  // The three channel values differ and the pixel sits in one corner, so a flipped image or
  // swapped channels cannot compare equal.
  if (x == 0 && y == 0) return {250, 5, 130};
  static const Rgb bars[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                             {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {16, 32, 64}};
  // For x below width the quotient is 0 to 7. A width of 5 gives bars 0, 1, 3, 4 and 6, so even
  // the small image has several colours.
  const Rgb c = bars[(x * 8 / width) % 8];
  // Each row takes 24 more off every channel, and d stops at 0 instead of wrapping: in row 1 the
  // bar {16, 32, 64} becomes {0, 8, 40}. From row 11 on (264) everything is black.
  const int dim = y * 24;
  auto d = [&](uint8_t v) { return static_cast<uint8_t>(v > dim ? v - dim : 0); };
  return {d(c.r), d(c.g), d(c.b)};
}
// The sum wraps at 256: column 7 of row 0 is 259, stored as 3. The corner would be 0 by the
// formula, so 0xFE marks it.
uint8_t SceneGrey(int x, int y) {
  if (x == 0 && y == 0) return 0xFE;
  return static_cast<uint8_t>((x * 37 + y * 11) & 0xFF);
}

// An input image of `mediaType` holding the scene, and what a correct
// decoder must see: grey bytes, or R, G, B.
struct Sample {
  // Rows are tightly packed from the top down in the layout of the media type, without padding;
  // `want` has one byte per grey pixel or three per colour pixel, whatever the input layout.
  std::vector<uint8_t> data;
  std::vector<uint8_t> want;
  bool grey = false;
};

// Builds input and expectation in the same pass over the pixels, so both always describe the same
// scene. A height of 0 gives two empty vectors.
Sample MakeSample(uint32_t mediaType, int w, int h) {
  Sample s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = ScenePixel(x, y, w);
      const uint8_t g = SceneGrey(x, y);
      switch (mediaType) {
        case CAMERA_MEDIA_TYPE_MONO8:
          s.data.push_back(g);
          break;
        case CAMERA_MEDIA_TYPE_MONO12: {
          // The 12-bit sample whose top 8 bits are g; the low 4 bits vary.
          const uint16_t v = static_cast<uint16_t>(g << 4 | (x & 0xF));
          // Low byte first: pixel (1, 0) has g = 0x25, so v = 0x251 is stored as 51 02. The
          // expected byte is still 0x25, which means that the low four bits have to be dropped.
          s.data.push_back(static_cast<uint8_t>(v));
          s.data.push_back(static_cast<uint8_t>(v >> 8));
          break;
        }
        case CAMERA_MEDIA_TYPE_RGB8: s.data.insert(s.data.end(), {c.r, c.g, c.b}); break;
        case CAMERA_MEDIA_TYPE_BGR8: s.data.insert(s.data.end(), {c.b, c.g, c.r}); break;
        // The fourth byte is a fixed 0x5A that never enters `want`, so alpha leaking into a colour
        // channel shows up as a mismatch.
        case CAMERA_MEDIA_TYPE_RGBA8: s.data.insert(s.data.end(), {c.r, c.g, c.b, 0x5A}); break;
        case CAMERA_MEDIA_TYPE_BGRA8: s.data.insert(s.data.end(), {c.b, c.g, c.r, 0x5A}); break;
      }
      // Set inside the loop, so a sample without pixels keeps grey = false even for a mono type.
      s.grey = mediaType == CAMERA_MEDIA_TYPE_MONO8 || mediaType == CAMERA_MEDIA_TYPE_MONO12;
      if (s.grey)
        s.want.push_back(g);
      else
        s.want.insert(s.want.end(), {c.r, c.g, c.b});
    }
  return s;
}

// OpenCV's B, G, R as R, G, B.
std::vector<uint8_t> SwapRedBlue(std::vector<uint8_t> p) {
  // Written as i + 2 < size because size - 2 would wrap on an empty vector; an incomplete last
  // triple is left alone.
  for (size_t i = 0; i + 2 < p.size(); i += 3) std::swap(p[i], p[i + 2]);
  return p;
}

double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Images of different sizes, or empty ones, get a value far above any tolerance. A failed decode
  // therefore fails the comparison instead of reading past the end or dividing by zero.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// Gives each test its own temporary directory, fake manager and controller, so that a directory
// listing at the end of a test shows exactly what its saves left behind.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/image_file_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    mgr = tavo_test::MakeFakeManager(&factory);
    ctrl = std::make_shared<CameraControl>(mgr.get());
  }
  void TearDown() override {
    // The controller was built on the raw pointer from mgr.get(), so it goes first, while the
    // manager still exists.
    ctrl.reset();
    tavo_test::RunCommand("rm -rf " + tavo_test::Quoted(dir));
  }
  std::string Base(const std::string& name) const { return dir + "/" + name; }
  // `base` carries no extension; the controller appends the one for the kind. The byte count comes
  // from the sample and the geometry from the arguments, so a test can make the two disagree.
  int Save(const std::string& base, const Sample& s, uint32_t w, uint32_t h, uint32_t mediaType,
           unsigned kind, unsigned char quality = 90) {
    const _stImageInfo info = FrameInfo(w, h, static_cast<uint32_t>(s.data.size()), mediaType);
    return ctrl->CameraSaveImage(base.c_str(), s.data.data(), &info, kind, quality);
  }

  std::string dir;
  tavo_test::FakeCameraFactory* factory = nullptr;
  std::unique_ptr<QuorCameraMgr> mgr;
  std::shared_ptr<CameraControl> ctrl;
};

// The pixel formats that BMP, JPEG and PNG all take. Bayer codes are left out because only RAW
// accepts them.
const uint32_t kSixFormats[] = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12,
                                CAMERA_MEDIA_TYPE_RGB8,  CAMERA_MEDIA_TYPE_BGR8,
                                CAMERA_MEDIA_TYPE_RGBA8, CAMERA_MEDIA_TYPE_BGRA8};

TEST_F(ImageFiles, BmpAndPngDecodeExactlyToTheSceneInEveryFormat) {
  // Odd sizes: 8-, 24- and 32-bit BMP rows of 5 pixels need 3, 1 and 0 pad
  // bytes; 1 x 1 is the smallest image.
  struct Written {
    std::string path;
    Sample sample;
    int w, h;
  };
  std::vector<Written> files;
  const int sizes[][2] = {{5, 3}, {1, 1}};
  for (const auto& sz : sizes)
    for (uint32_t mt : kSixFormats) {
      const int w = sz[0], h = sz[1];
      const Sample s = MakeSample(mt, w, h);
      char name[64];
      std::snprintf(name, sizeof name, "scene_%08x_%dx%d", mt, w, h);
      // Both kinds share one base name and differ by extension, while type and size in the name
      // keep the twelve combinations apart. A failed save stops the test, since the decoders would
      // otherwise be given a missing file.
      ASSERT_EQ(Save(Base(name), s, w, h, mt, kBmp), 0) << name;
      ASSERT_EQ(Save(Base(name), s, w, h, mt, kPng), 0) << name;
      for (const char* ext : {".bmp", ".png"}) files.push_back({Base(name) + ext, s, w, h});
    }
  std::vector<std::string> paths;
  for (const Written& f : files) paths.push_back(f.path);
  // Each decoder gets the whole list in one call. Result i has to belong to paths[i], and so to
  // files[i], because the loop below pairs them by index.
  const std::vector<tavo_test::DecodedImage> pil = DecodeImages("pil", paths);
  const std::vector<tavo_test::DecodedImage> cv = DecodeImages("cv", paths);
  for (size_t i = 0; i < files.size(); ++i) {
    const Written& f = files[i];
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(pil[i].ok);
    EXPECT_EQ(pil[i].width, f.w);
    EXPECT_EQ(pil[i].height, f.h);
    // Four-byte inputs are expected as plain RGB too, and a grey BMP as L although it is stored
    // with a palette.
    EXPECT_EQ(pil[i].mode, f.sample.grey ? "L" : "RGB");
    EXPECT_EQ(pil[i].pixels, f.sample.want);
    ASSERT_TRUE(cv[i].ok);
    EXPECT_EQ(cv[i].width, f.w);
    EXPECT_EQ(cv[i].height, f.h);
    if (cv[i].mode == "1") {
      EXPECT_EQ(cv[i].pixels, f.sample.want);
    } else if (!f.sample.grey) {
      EXPECT_EQ(SwapRedBlue(cv[i].pixels), f.sample.want);
    } else {  // OpenCV may read an 8-bit paletted BMP as three channels
      std::vector<uint8_t> grey;
      // In a grey image the three channels are equal, so the first byte of each triple stands for
      // the pixel.
      for (size_t k = 0; k < cv[i].pixels.size(); k += 3) grey.push_back(cv[i].pixels[k]);
      EXPECT_EQ(grey, f.sample.want);
    }
    // The length test comes first because compare throws when its start position lies past the
    // end, which the unsigned subtraction would cause for a short path.
    if (f.path.size() > 4 && f.path.compare(f.path.size() - 4, 4, ".png") == 0) {
      EXPECT_EQ(tavo_test::RunCommand("pngcheck -q " + tavo_test::Quoted(f.path)).status, 0);
    }
  }
}

TEST_F(ImageFiles, JpegDecodesWithinTheCodingErrorAsBaseline) {
  // Bars 8 pixels wide, so that most 8 x 8 blocks are flat; the last column
  // and the last row are odd.
  const int w = 65, h = 17;
  std::vector<std::string> paths;
  std::vector<Sample> samples;
  for (uint32_t mt : kSixFormats) {
    samples.push_back(MakeSample(mt, w, h));
    char name[64];
    std::snprintf(name, sizeof name, "scene_%08x", mt);
    ASSERT_EQ(Save(Base(name), samples.back(), w, h, mt, kJpeg, 95), 0) << name;
    paths.push_back(Base(name) + ".jpg");
  }
  // The quality is handed on: the lowest still gives baseline tables.
  const Sample q = MakeSample(CAMERA_MEDIA_TYPE_RGB8, 16, 16);
  // 0 and 255 lie outside the 1 to 100 scale of JPEG quality; they must still produce a file and
  // not an error.
  const unsigned char qualities[] = {0, 1, 100, 255};
  for (unsigned char v : qualities) {
    const std::string name = "q" + std::to_string(v);
    ASSERT_EQ(Save(Base(name), q, 16, 16, CAMERA_MEDIA_TYPE_RGB8, kJpeg, v), 0) << int(v);
    paths.push_back(Base(name) + ".jpg");
  }
  const std::vector<tavo_test::DecodedImage> pil = DecodeImages("pil", paths);
  // The first six results belong to the samples and the last four to the quality files, in the
  // order in which the paths were added.
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    ASSERT_TRUE(pil[i].ok);
    EXPECT_EQ(pil[i].width, w);
    EXPECT_EQ(pil[i].height, h);
    EXPECT_EQ(pil[i].mode, std::string(samples[i].grey ? "L" : "RGB") + " baseline");
    // JPEG is lossy, so only the average error per byte is bounded. A picture of the wrong size
    // scores 1e9 and fails here as well.
    EXPECT_LT(MeanAbsDiff(pil[i].pixels, samples[i].want), 8.0);
    const std::string kind = tavo_test::RunCommand("file -b " + tavo_test::Quoted(paths[i])).out;
    EXPECT_NE(kind.find("JPEG image data"), std::string::npos) << kind;
    EXPECT_NE(kind.find("baseline, precision 8, 65x17, components " +
                        std::string(samples[i].grey ? "1" : "3")),
              std::string::npos)
        << kind;
  }
  for (size_t i = samples.size(); i < paths.size(); ++i)
    EXPECT_EQ(pil[i].mode, "RGB baseline") << paths[i];
  // Quality 100 keeps more than quality 1 (0 and 1 are the same coarsest).
  const size_t coarse = ReadFileBytes(Base("q1") + ".jpg").size();
  EXPECT_EQ(ReadFileBytes(Base("q0") + ".jpg").size(), coarse);
  EXPECT_GT(ReadFileBytes(Base("q100") + ".jpg").size(), coarse + 100);
}

TEST_F(ImageFiles, BmpHeadersAtTheirOffsets) {
  struct Case {
    // The expected numbers follow from the layout: offset = 54 + 4 * colours, a row is width *
    // bits / 8 rounded up to a multiple of 4, imageSize = row * height, and fileSize = offset +
    // imageSize. For 641 pixels of 24 bits, 1923 becomes 1924, twice that is 3848, and with 54 it
    // is 3902.
    uint32_t mediaType;
    int width, height;
    uint32_t bits, offset, imageSize, fileSize, colours;
  };
  const Case cases[] = {
      // 1001 grey pixels: rows of 1004 bytes behind the 1024-byte palette.
      {CAMERA_MEDIA_TYPE_MONO8, 1001, 2, 8, 1078, 2008, 3086, 256},
      {CAMERA_MEDIA_TYPE_MONO12, 1001, 2, 8, 1078, 2008, 3086, 256},
      // 641 colour pixels: rows of 1924 bytes.
      {CAMERA_MEDIA_TYPE_RGB8, 641, 2, 24, 54, 3848, 3902, 0},
      {CAMERA_MEDIA_TYPE_BGRA8, 641, 2, 32, 54, 5128, 5182, 0},
      // Height 0: the headers alone.
      {CAMERA_MEDIA_TYPE_MONO8, 4, 0, 8, 1078, 0, 1078, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mediaType << std::dec << " " << c.width);
    const Sample s = MakeSample(c.mediaType, c.width, c.height);
    std::vector<uint8_t> data = s.data;
    // With height 0 the sample is empty and data() may be null, which the controller refuses as a
    // missing buffer. One spare byte gives a real pointer, while uBytes below still says 0.
    data.resize(std::max<size_t>(data.size(), 1));
    const _stImageInfo info =
        FrameInfo(c.width, c.height, static_cast<uint32_t>(s.data.size()), c.mediaType);
    ASSERT_EQ(ctrl->CameraSaveImage(Base("h").c_str(), data.data(), &info, kBmp, 0), 0);
    const std::vector<uint8_t> b = ReadFileBytes(Base("h") + ".bmp");
    // Has to stop the test on a mismatch: the reads that follow index the vector without checking.
    ASSERT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // Offsets count from the start of the file: a 14-byte file header, then the 40-byte info
    // header. The height is stored negative, which in BMP means that rows run from the top down; a
    // height of 2 reads back as 0xFFFFFFFE.
    const std::pair<size_t, uint32_t> words[] = {
        {2, c.fileSize}, {6, 0},  {10, c.offset}, {14, 40},          {18, uint32_t(c.width)},
        {22, uint32_t(-c.height)}, {30, 0}, {34, c.imageSize}, {38, 0}, {42, 0},
        {46, c.colours}, {50, 0},
    };
    for (const auto& f : words) EXPECT_EQ(Le32(b, f.first), f.second) << "offset " << f.first;
    EXPECT_EQ(Le16(b, 26), 1);
    EXPECT_EQ(Le16(b, 28), c.bits);
    if (c.bits == 8) {
      // A palette entry is blue, green, red and a zero byte, so grey level 0x80 at offset 566
      // reads as 0x00808080. The identity palette lets the pixel bytes be the grey values
      // themselves.
      for (uint32_t i : {0u, 0x80u, 0xFFu}) EXPECT_EQ(Le32(b, 54 + 4 * i), i | i << 8 | i << 16);
    }
    // Without rows there are no pixels to look at, and the next line would divide by zero.
    if (c.height == 0) continue;
    // The last pixel of the top row, then zero padding up to the row length.
    const size_t row = c.imageSize / c.height, px = c.bits / 8;
    // Because rows run from the top down, the first stored row is the top one. For the 641-pixel
    // RGB8 case this is 54 + 640 * 3 = 1974.
    const size_t last = c.offset + (c.width - 1) * px;
    // Input rows carry no padding, and a MONO12 pixel takes two bytes there but one in the file,
    // so the input offset needs its own pixel size: 2000 for column 1000.
    const size_t in = (c.width - 1) * (c.mediaType == CAMERA_MEDIA_TYPE_MONO12 ? 2 : px);
    switch (c.mediaType) {
      case CAMERA_MEDIA_TYPE_MONO8: EXPECT_EQ(b[last], s.data[in]); break;
      case CAMERA_MEDIA_TYPE_MONO12: EXPECT_EQ(b[last], SceneGrey(c.width - 1, 0)); break;
      case CAMERA_MEDIA_TYPE_RGB8:  // stored as input bytes 2, 1, 0
        EXPECT_EQ(b[last], s.data[in + 2]);
        EXPECT_EQ(b[last + 2], s.data[in]);
        break;
      default:  // BGRA8 unchanged, alpha kept
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + last, b.begin() + last + 4),
                  std::vector<uint8_t>(s.data.begin() + in, s.data.begin() + in + 4));
    }
    // Checks three bytes for the grey rows, one for RGB8 and none for BGRA8, whose rows already
    // end on a multiple of 4.
    for (size_t i = c.offset + c.width * px; i < c.offset + row; ++i) EXPECT_EQ(b[i], 0) << i;
  }
  // Every case wrote to the same name, so what is left is the last one, the image of height 0: the
  // headers alone must be recognised as a bitmap.
  const std::string kind = tavo_test::RunCommand("file -b " + tavo_test::Quoted(Base("h") + ".bmp")).out;
  EXPECT_NE(kind.find("PC bitmap"), std::string::npos) << kind;
}

TEST_F(ImageFiles, RgbaBmpKeepsAlphaInTheFourthByte) {
  // Pillow and OpenCV drop alpha: read the stored bytes.
  const uint8_t rgba[] = {10, 20, 30, 40, 50, 60, 70, 80};
  const _stImageInfo info = FrameInfo(2, 1, sizeof rgba, CAMERA_MEDIA_TYPE_RGBA8);
  ASSERT_EQ(ctrl->CameraSaveImage(Base("a").c_str(), rgba, &info, kBmp, 0), 0);
  const std::vector<uint8_t> b = ReadFileBytes(Base("a") + ".bmp");
  // Two 32-bit pixels fill 8 bytes, so the row has no padding and the rest of the file is pixel
  // data.
  ASSERT_EQ(b.size(), 54u + 8);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.end()),
            (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
}

TEST_F(ImageFiles, Mono12ReducesWithoutSaturating) {
  // The result is bits 4 to 11 of the sample. 0x1000 is beyond 12 bits and shifts to 0x100, of
  // which the low byte 0x00 remains; a clamping conversion would give 0xFF.
  const uint16_t samples[] = {0x0FFF, 0x0010, 0x1000, 0x0ABC};
  const uint8_t want[] = {0xFF, 0x01, 0x00, 0xAB};
  std::vector<uint8_t> data;
  for (uint16_t v : samples) data.insert(data.end(), {uint8_t(v), uint8_t(v >> 8)});
  const _stImageInfo info =
      FrameInfo(4, 1, static_cast<uint32_t>(data.size()), CAMERA_MEDIA_TYPE_MONO12);
  ASSERT_EQ(ctrl->CameraSaveImage(Base("m").c_str(), data.data(), &info, kBmp, 0), 0);
  const std::vector<uint8_t> b = ReadFileBytes(Base("m") + ".bmp");
  ASSERT_EQ(b.size(), 1078u + 4);
  EXPECT_EQ(0, std::memcmp(b.data() + 1078, want, 4));
  ASSERT_EQ(ctrl->CameraSaveImage(Base("m").c_str(), data.data(), &info, kPng, 0), 0);
  const tavo_test::DecodedImage png = DecodeImage("pil", Base("m") + ".png");
  EXPECT_EQ(png.pixels, std::vector<uint8_t>(want, want + 4));
  // RAW keeps the 16-bit samples, uBytes bytes in all.
  ASSERT_EQ(ctrl->CameraSaveImage(Base("m").c_str(), data.data(), &info, kRaw, 0), 0);
  EXPECT_EQ(ReadFileBytes(Base("m") + ".raw"), data);
}

TEST_F(ImageFiles, RawTakesMonoAndBayerCodesOnly) {
  std::vector<uint8_t> bayer(16 * 4);
  for (size_t i = 0; i < bayer.size(); ++i) bayer[i] = static_cast<uint8_t>(i * 3);
  // uBytes decides the size, whatever the geometry says.
  _stImageInfo info = FrameInfo(16, 4, 40, CAMERA_MEDIA_TYPE_BAYGR8);
  ASSERT_EQ(ctrl->CameraSaveImage(Base("b").c_str(), bayer.data(), &info, kRaw, 0), 0);
  EXPECT_EQ(ReadFileBytes(Base("b") + ".raw"), std::vector<uint8_t>(bayer.begin(), bayer.begin() + 40));

  // A Bayer frame is refused by the other kinds, and no file is made.
  info.uBytes = static_cast<uint32_t>(bayer.size());
  // The info now claims all 64 bytes that 16 x 4 needs, so the refusal cannot come from a short
  // buffer.
  const std::pair<unsigned, const char*> others[] = {{kBmp, ".bmp"}, {kJpeg, ".jpg"}, {kPng, ".png"}};
  for (const auto& k : others) {
    EXPECT_EQ(ctrl->CameraSaveImage(Base("b").c_str(), bayer.data(), &info, k.first, 0),
              CAMERA_STATUS_NOT_SUPPORTED)
        << k.second;
    EXPECT_FALSE(Exists(Base("b") + k.second)) << k.second;
  }
  // An existing file survives a refused save.
  const std::vector<uint8_t> keep = {1, 2, 3};
  FILE* f = std::fopen((Base("keep") + ".bmp").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(keep.data(), 1, keep.size(), f);
  std::fclose(f);
  EXPECT_EQ(ctrl->CameraSaveImage(Base("keep").c_str(), bayer.data(), &info, kBmp, 0),
            CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ReadFileBytes(Base("keep") + ".bmp"), keep);

  // Colour codes and kinds outside the four: -6, no file.
  const Sample rgb = MakeSample(CAMERA_MEDIA_TYPE_RGB8, 2, 2);
  // RAW is a valid kind but does not take colour codes; 3 and kBmp | kPng combine valid bits, and
  // 0 and 16 name none. All of them give the invalid-parameter status, not the unsupported one
  // that Bayer frames get above.
  for (unsigned kind : {kRaw, 0u, 3u, 16u, kBmp | kPng}) {
    EXPECT_EQ(Save(Base("c"), rgb, 2, 2, CAMERA_MEDIA_TYPE_RGB8, kind),
              CAMERA_STATUS_PARAMETER_INVALID)
        << kind;
  }
  // With -A the listing includes dot files, so a temporary file left by a refused save would show
  // up too.
  EXPECT_EQ(tavo_test::RunCommand("ls -A " + tavo_test::Quoted(dir)).out,
            "b.raw\nkeep.bmp\n");
}

TEST_F(ImageFiles, DamagedInputGetsAStatusAndLeavesNoFile) {
  const Sample s = MakeSample(CAMERA_MEDIA_TYPE_BGR8, 4, 4);
  // 4 x 4 pixels of three bytes need exactly 48, which makes this the valid baseline that the
  // cases below depart from.
  const _stImageInfo good = FrameInfo(4, 4, 48, CAMERA_MEDIA_TYPE_BGR8);
  const std::string base = Base("d");
  EXPECT_EQ(ctrl->CameraSaveImage(base.c_str(), nullptr, &good, kBmp, 0), -6);
  EXPECT_EQ(ctrl->CameraSaveImage(base.c_str(), s.data.data(), nullptr, kBmp, 0), -6);
  EXPECT_EQ(ctrl->CameraSaveImage(nullptr, s.data.data(), &good, kBmp, 0), -6);

  // `bytes` is only the size claimed in the info; the buffer passed always holds 48 bytes. The
  // huge sizes probe the size arithmetic: 4 * 3 * 0xFFFFFFFF wraps to -12 in signed 32-bit terms,
  // which would seem to fit into 48.
  struct Case {
    const char* what;
    uint32_t w, h, bytes;
  };
  const Case cases[] = {
      {"short by one byte", 4, 4, 47},
      {"width beyond the buffer", 5, 4, 48},
      {"huge width", 0x7FFFFFFF, 2, 48},
      {"width past int", 0x80000000u, 1, 48},
      {"huge height", 4, 0xFFFFFFFFu, 48},
  };
  for (const Case& c : cases)
    for (unsigned kind : {kBmp, kJpeg, kPng}) {
      const _stImageInfo info = FrameInfo(c.w, c.h, c.bytes, CAMERA_MEDIA_TYPE_BGR8);
      EXPECT_EQ(ctrl->CameraSaveImage(base.c_str(), s.data.data(), &info, kind, 80), -6)
          << c.what << " kind " << kind;
    }
  // Zero sizes: the encoders refuse them without ending the process.
  for (uint32_t w : {0u, 4u}) {
    // One dimension is zero at a time: 0 x 4, then 4 x 0. The status is -1 and not -6 as for the
    // damaged sizes above. BMP is not tried here because it accepts a height of 0.
    const _stImageInfo info = FrameInfo(w, w ? 0 : 4, 48, CAMERA_MEDIA_TYPE_BGR8);
    EXPECT_EQ(ctrl->CameraSaveImage(base.c_str(), s.data.data(), &info, kJpeg, 80), -1) << w;
    EXPECT_EQ(ctrl->CameraSaveImage(base.c_str(), s.data.data(), &info, kPng, 80), -1) << w;
  }
  // A name that does not fit 255 characters with its extension.
  const std::string longBase = dir + "/" + std::string(251 - dir.size(), 'n');
  ASSERT_EQ(longBase.size(), 252u);
  EXPECT_EQ(ctrl->CameraSaveImage(longBase.c_str(), s.data.data(), &good, kBmp, 0), -6);
  EXPECT_EQ(ctrl->CameraSaveImage(longBase.substr(0, 251).c_str(), s.data.data(), &good, kBmp, 0), 0);
  ::unlink((longBase.substr(0, 251) + ".bmp").c_str());
  // The one save that succeeded has been unlinked, so an empty listing shows that none of the
  // refused ones left anything.
  EXPECT_EQ(tavo_test::RunCommand("ls -A " + tavo_test::Quoted(dir)).out, "");

  // A directory that does not exist: each kind's creation failure code.
  const std::string nowhere = dir + "/no/such";
  // RAW refuses BGR8 by its code before the path matters, so it needs a mono description to reach
  // the file creation. The 16 bytes it claims lie within the 48-byte buffer.
  const _stImageInfo mono = FrameInfo(4, 4, 16, CAMERA_MEDIA_TYPE_MONO8);
  EXPECT_EQ(ctrl->CameraSaveImage(nowhere.c_str(), s.data.data(), &good, kBmp, 0),
            CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(ctrl->CameraSaveImage(nowhere.c_str(), s.data.data(), &mono, kRaw, 0), -1);
  EXPECT_EQ(ctrl->CameraSaveImage(nowhere.c_str(), s.data.data(), &good, kJpeg, 80), -1);
  EXPECT_EQ(ctrl->CameraSaveImage(nowhere.c_str(), s.data.data(), &good, kPng, 0), -1);
}

TEST_F(ImageFiles, WriteFailuresAreReported) {
  // /dev/full takes the file open and refuses every write; it is no regular
  // file, so it is never removed.
  const Sample s = MakeSample(CAMERA_MEDIA_TYPE_RGB8, 64, 64);
  std::vector<uint8_t> rgb = s.data;
  // The writers are called directly because they take a complete path; the controller would append
  // an extension to /dev/full.
  EXPECT_EQ(CameraControl::ImageSaveBmp(rgb.data(), "/dev/full", 64, 64, CAMERA_MEDIA_TYPE_RGB8),
            CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(CameraControl::ImageSaveRaw(rgb.data(), "/dev/full", 100), -1);
  EXPECT_EQ(jpeg_compress_file(64, 64, kJpegRgb, 90, rgb.data(), "/dev/full"), -1);
  EXPECT_EQ(png_create_file(64, 64, kPngRgb, rgb.data(), "/dev/full"), -1);
  // The format argument 6 must be refused without leaving a file, even though the path is
  // writable.
  EXPECT_EQ(png_create_file(64, 64, 6, rgb.data(), Base("t.png").c_str()), -1);
  EXPECT_FALSE(Exists(Base("t.png")));
  struct stat st;
  // The device node must still be a character device: a failed write may neither delete it nor put
  // a regular file in its place.
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A save through a symbolic link replaces the file it names and keeps the
// link; nothing but the files themselves is left in either directory.
TEST_F(ImageFiles, SavesThroughALinkReplaceTheFileItNames) {
  // MONO8 is a format that all four kinds accept, so one sample serves the whole loop.
  const Sample s = MakeSample(CAMERA_MEDIA_TYPE_MONO8, 8, 8);
  ASSERT_EQ(::mkdir(Base("real").c_str(), 0755), 0);
  const std::pair<unsigned, std::string> kinds[] = {
      {kBmp, ".bmp"}, {kJpeg, ".jpg"}, {kPng, ".png"}, {kRaw, ".raw"}};
  for (const auto& [kind, ext] : kinds) {
    const std::string target = Base("real/t" + ext), link = Base("l" + ext);
    { std::ofstream(target) << "old"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(Save(Base("l"), s, 8, 8, CAMERA_MEDIA_TYPE_MONO8, kind), 0) << ext;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and never report a link.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << ext;
    // The old content was three bytes long, so a larger target shows that the new image arrived
    // there and not beside the link.
    EXPECT_GT(ReadFileBytes(target).size(), 3u) << ext;
  }
  EXPECT_EQ(tavo_test::RunCommand("ls -A " + tavo_test::Quoted(dir)).out,
            "l.bmp\nl.jpg\nl.png\nl.raw\nreal\n");
  EXPECT_EQ(tavo_test::RunCommand("ls -A " + tavo_test::Quoted(Base("real"))).out,
            "t.bmp\nt.jpg\nt.png\nt.raw\n");
}

TEST_F(ImageFiles, JpegIntoMemory) {
  const Sample s = MakeSample(CAMERA_MEDIA_TYPE_RGB8, 64, 16);
  std::vector<uint8_t> rgb = s.data;
  std::vector<uint8_t> out(64 * 1024);
  // Goes in as the capacity of the buffer and comes back as the length of the stream, so it must
  // be set before each call.
  unsigned long size = out.size();
  ASSERT_EQ(jpeg_compress_buffer(64, 16, kJpegRgb, 95, rgb.data(), out.data(), &size), 0);
  ASSERT_GT(size, 4u);
  ASSERT_LT(size, out.size());
  // FF D8 is the marker that opens every JPEG stream.
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  FILE* f = std::fopen(Base("mem.jpg").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Only `size` bytes belong to the stream; the rest of the 64 KiB buffer is unused.
  std::fwrite(out.data(), 1, size, f);
  std::fclose(f);
  const tavo_test::DecodedImage d = DecodeImage("pil", Base("mem.jpg"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 64);
  EXPECT_LT(MeanAbsDiff(d.pixels, s.want), 8.0);
  // A stream that does not fit the caller's buffer is refused.
  unsigned long small = 64;
  EXPECT_EQ(jpeg_compress_buffer(64, 16, kJpegRgb, 95, rgb.data(), out.data(), &small), -1);
  // A refused call leaves the caller's capacity value as it was and does not report a length.
  EXPECT_EQ(small, 64u);
}

}  // namespace
