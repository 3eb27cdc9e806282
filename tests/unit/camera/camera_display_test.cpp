// TEST_LABELS: unit
// Display settings, the overlay of cross lines and statistics windows, the
// conversion of frames to BGRA for the window, and text drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ControllerTest.h"
#include "camera/CameraControl.h"
#include "tavo_camera_sdk.h"

namespace {

// Runs a CameraControl's overlay, display settings and pixel conversion on images held in memory.
// Each Image is filled with 0x11, so a test can draw on it and then count the pixels that differ;
// a stray line shows as a wrong count. TestControl opens the protected parameter record and
// current resolution, letting tests set state directly. The fixture tests call Init before using
// ctrl, and some settings also need CameraDisplayInit. The conversion and text tests at the end
// call functions that need no controller.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
  _tSdkImageResolution& Current() { return m_curResolution; }
};

class DisplayTest : public tavo_test::ControllerTest<TestControl> {};

struct Image {
  uint32_t w, h, type, pixel;
  std::vector<uint8_t> bytes;
  // Bits 16 to 23 of the media type hold the bits per pixel, which size the buffer: 64 x 48 at 24
  // bits gives 9216 bytes. The pixel step is 4 for 32 bits and 3 for everything else, so an 8-bit
  // image gets the right buffer but the wrong step.
  Image(uint32_t width, uint32_t height, uint32_t mediaType)
      : w(width), h(height), type(mediaType), pixel(((mediaType >> 16) & 0xFF) == 0x20 ? 4 : 3),
        bytes(size_t{width} * height * (((mediaType >> 16) & 0xFF) / 8), 0x11) {}
  _stImageInfo Info() const {
    _stImageInfo i{};
    i.uWidth = w;
    i.uHeight = h;
    i.uMediaType = type;
    // Exactly the buffer's size, so a test can lower it to describe a frame that is too short.
    i.uBytes = static_cast<uint32_t>(bytes.size());
    return i;
  }
  // Rows are packed without padding. Nothing is checked here: the caller keeps x below w and y
  // below h.
  const uint8_t* At(uint32_t x, uint32_t y) const { return &bytes[(size_t{y} * w + x) * pixel]; }
  // Pixels whose first three bytes differ from the fill.
  size_t Changed() const {
    // Reads three bytes per pixel, so it suits only steps of 3 or 4. A change to the fourth byte
    // alone is not counted.
    size_t n = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) n += At(x, y)[0] != 0x11 || At(x, y)[1] != 0x11 || At(x, y)[2] != 0x11;
    return n;
  }
  bool Is(uint32_t x, uint32_t y, uint8_t a, uint8_t b, uint8_t c) const {
    const uint8_t* p = At(x, y);
    return p[0] == a && p[1] == b && p[2] == c;
  }
};

TEST_F(DisplayTest, CrossLinesAreRecordedAndDrawnInTheFormatsByteOrder) {
  ASSERT_EQ(Init(), 0);
  // The index is checked at both ends, 9 and -1; the calls below use 0 to 5.
  EXPECT_EQ(ctrl->CameraSetCrossLine(9, 1, 1, 0, true), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraSetCrossLine(-1, 1, 1, 0, true), CAMERA_STATUS_PARAMETER_INVALID);
  // The colour holds red in its lowest byte and blue in its third, so 0x00FF0000 is blue whatever
  // the image format.
  ASSERT_EQ(ctrl->CameraSetCrossLine(0, 10, 20, 0x00FF0000, true), 0);  // blue
  // Hiding line 3 with new coordinates keeps its position and colour.
  ASSERT_EQ(ctrl->CameraSetCrossLine(3, 5, 6, 0x000000FF, true), 0);
  ASSERT_EQ(ctrl->CameraSetCrossLine(3, 50, 60, 0x0000FF00, false), 0);
  int x = 0, y = 0;
  uint32_t colour = 0;
  // Starts true so that the false expected below can only have come from the getter.
  bool visible = true;
  ASSERT_EQ(ctrl->CameraGetCrossLine(3, &x, &y, &colour, &visible), 0);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(colour, 0x000000FFu);
  EXPECT_FALSE(visible);
  EXPECT_EQ(ctrl->CameraGetCrossLine(9, &x, nullptr, nullptr, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Lines on the first row or column, or outside the image, are not drawn.
  ASSERT_EQ(ctrl->CameraSetCrossLine(1, 0, 30, 0x00FFFFFF, true), 0);
  ASSERT_EQ(ctrl->CameraSetCrossLine(2, 30, 0, 0x00FFFFFF, true), 0);
  // 640 is the first column past a 640 wide image.
  ASSERT_EQ(ctrl->CameraSetCrossLine(4, 640, 30, 0x00FFFFFF, true), 0);
  ASSERT_EQ(ctrl->CameraSetCrossLine(5, 30, -4, 0x00FFFFFF, true), 0);

  for (const auto& [type, bytes] : {std::pair<uint32_t, std::array<uint8_t, 3>>{CAMERA_MEDIA_TYPE_RGB8, {0, 0, 0xFF}},
                                    {CAMERA_MEDIA_TYPE_BGR8, {0xFF, 0, 0}},
                                    {CAMERA_MEDIA_TYPE_BGRA8, {0xFF, 0, 0}}}) {
    Image img(640, 480, type);
    _stImageInfo info = img.Info();
    ASSERT_EQ(ctrl->CameraImageOverlay(img.bytes.data(), &info), 0);
    EXPECT_EQ(img.Changed(), 640u + 480u - 1u) << type;  // row 20 and column 10, whole
    for (uint32_t i = 0; i < 640; ++i) EXPECT_TRUE(img.Is(i, 20, bytes[0], bytes[1], bytes[2])) << i;
    for (uint32_t j = 0; j < 480; ++j) EXPECT_TRUE(img.Is(10, j, bytes[0], bytes[1], bytes[2])) << j;
    if (img.pixel == 4) {
      EXPECT_EQ(img.At(10, 20)[3], 0x11);  // the fourth byte is left alone
    }
  }
  // Mono and Bayer images take no drawing.
  Image mono(640, 480, CAMERA_MEDIA_TYPE_MONO8);
  // The constructor would leave a step of 3 for this one-byte format.
  mono.pixel = 1;
  _stImageInfo info = mono.Info();
  EXPECT_EQ(ctrl->CameraImageOverlay(mono.bytes.data(), &info), 0);
  // Compares raw bytes, since Changed reads three bytes at each pixel and would run past the end
  // here.
  EXPECT_EQ(std::count(mono.bytes.begin(), mono.bytes.end(), 0x11), static_cast<long>(mono.bytes.size()));
}

TEST_F(DisplayTest, StatisticsWindowsAreClippedAtEveryEdge) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraDisplayInit(nullptr), 0);
  ctrl->Record().bAeWinVisible = 1;
  // Points into the controller's own record: each write to ae in the loop moves the window that
  // the next overlay draws.
  uint32_t* ae = ctrl->Record().sLoadMode.sIspAe.uAeWindow;
  const struct {
    uint32_t x, y, w, h;
    uint32_t imageW, imageH;
    // Pixels of the border after clipping. For the first row, 600 + 100 is cut at 640 and 400 +
    // 100 at 480, leaving 40 x 80; the four corners lie on two sides each, so 80 + 160 - 4 = 236.
    size_t drawn;
  } rows[] = {
      // Right and bottom edges on the last column and row: columns 600-639,
      // rows 400-479.
      {600, 400, 100, 100, 640, 480, 2 * 40 + 2 * 80 - 4},
      // A window of the whole current image (larger than this one): its
      // border, limited to the image.
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 32, 16, 2 * 32 + 2 * 16 - 4},
      // Starting outside the image: nothing drawn, nothing written outside.
      {700, 10, 50, 50, 640, 480, 0},
      {10, 500, 50, 50, 640, 480, 0},
  };
  for (const auto& r : rows) {
    ae[0] = r.x, ae[1] = r.y, ae[2] = r.w, ae[3] = r.h;
    // The all-ones window stands for this resolution, not for the size of the image passed in,
    // which is why the 32 x 16 row still needs clipping.
    ctrl->Current().iWidth = 640;
    ctrl->Current().iHeight = 480;
    Image img(r.imageW, r.imageH, CAMERA_MEDIA_TYPE_RGB8);
    _stImageInfo info = img.Info();
    ASSERT_EQ(ctrl->CameraImageOverlay(img.bytes.data(), &info), 0);
    EXPECT_EQ(img.Changed(), r.drawn) << r.x << "," << r.y;
    if (r.drawn && r.x == 600) {
      EXPECT_TRUE(img.Is(600, 400, 0xFF, 0xFF, 0));  // yellow
      EXPECT_TRUE(img.Is(639, 479, 0xFF, 0xFF, 0));
      EXPECT_TRUE(img.Is(639, 450, 0xFF, 0xFF, 0));
      // A point inside the window: only the border is drawn, with no fill.
      EXPECT_FALSE(img.Is(620, 450, 0xFF, 0xFF, 0));
    }
  }
  // An image smaller than its record says is refused.
  Image small(64, 48, CAMERA_MEDIA_TYPE_RGB8);
  _stImageInfo info = small.Info();
  // One byte short of 64 x 48 x 3 = 9216.
  info.uBytes -= 1;
  EXPECT_EQ(ctrl->CameraImageOverlay(small.bytes.data(), &info), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(DisplayTest, DisplaySettingsNeedTheDisplayAndFollowTheScaleMode) {
  ASSERT_EQ(Init(), 0);
  Image img(64, 48, CAMERA_MEDIA_TYPE_BGR8);
  _stImageInfo info = img.Info();
  EXPECT_EQ(ctrl->CameraDisplay(img.bytes.data(), &info), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(ctrl->CameraSetDisplayMode(0), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(ctrl->CameraSetDisplayScaleRadio(2), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(ctrl->CameraSetDisplayOffset(1, 1), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(ctrl->CameraSetDisplaySize(10, 10), CAMERA_STATUS_NOT_INITIALIZED);
  ASSERT_EQ(ctrl->CameraDisplayInit(nullptr), 0);
  EXPECT_EQ(ctrl->CameraSetDisplayMode(0), 0);
  // Mode 0 refuses both ratio and offset although the display is ready; mode 1 further down
  // accepts the same values.
  EXPECT_EQ(ctrl->CameraSetDisplayScaleRadio(2), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->CameraSetDisplayOffset(1, 1), CAMERA_STATUS_FAILED);
  // An unknown mode is accepted, but it does not enable scaling, as the next call shows.
  EXPECT_EQ(ctrl->CameraSetDisplayMode(7), 0);  // kept
  EXPECT_EQ(ctrl->CameraSetDisplayScaleRadio(2), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->CameraSetDisplayMode(1), 0);
  EXPECT_EQ(ctrl->CameraSetDisplayScaleRadio(2), 0);
  EXPECT_EQ(ctrl->CameraSetDisplayOffset(1, 1), 0);
  EXPECT_EQ(ctrl->CameraSetDisplaySize(10, 10), 0);
  // No drawing context here: the callback is never called.
  static int calls = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the counter it
  // changes must therefore be static.
  ASSERT_EQ(ctrl->CameraSetDisplayCallbackFun([](void*, void*, _DisplayWindow*, void*) { ++calls; },
                                              nullptr, nullptr),
            0);
  EXPECT_EQ(ctrl->CameraDisplay(img.bytes.data(), &info), 0);
  EXPECT_EQ(calls, 0);
  info.uBytes = 100;  // less than the frame the record describes
  EXPECT_EQ(ctrl->CameraDisplay(img.bytes.data(), &info), CAMERA_STATUS_PARAMETER_INVALID);
}

// Each source format to blue, green, red, alpha; the plain and the vector
// form give the same bytes, and neither reads past the frame.
TEST(DisplayConversion, EveryFormatToBgraPlainAndVector) {
  // Sources without alpha get 0 and those with it keep it. Mono and Bayer bytes are copied into
  // all three colours, with no colour reconstruction.
  const struct {
    uint32_t type;
    std::vector<uint8_t> pixel;  // one source pixel
    std::vector<uint8_t> want;
  } rows[] = {
      {CAMERA_MEDIA_TYPE_RGB8, {1, 2, 3}, {3, 2, 1, 0}},
      {CAMERA_MEDIA_TYPE_BGR8, {1, 2, 3}, {1, 2, 3, 0}},
      {CAMERA_MEDIA_TYPE_RGBA8, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {CAMERA_MEDIA_TYPE_BGRA8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {CAMERA_MEDIA_TYPE_MONO8, {7}, {7, 7, 7, 0}},
      {CAMERA_MEDIA_TYPE_BAYGR8, {9}, {9, 9, 9, 0}},
  };
  for (const auto& r : rows) {
    // Widths below, at and beyond multiples of four, the number of pixels the shuffle mask below
    // covers: 13 is three groups and one left over.
    for (uint32_t width : {1u, 3u, 4u, 5u, 8u, 13u}) {
      for (const bool vector : {false, true}) {
        const uint32_t height = 3;
        // Exactly the frame: a read past it shows under ASan.
        auto src = std::make_unique<uint8_t[]>(size_t{width} * height * r.pixel.size());
        for (size_t p = 0; p < size_t{width} * height; ++p)
          std::memcpy(&src[p * r.pixel.size()], r.pixel.data(), r.pixel.size());
        // The 8 spare bytes hold 0xEE; the first of them must survive, which catches a write past
        // the frame's last pixel.
        std::vector<uint8_t> dst(size_t{width} * height * 4 + 8, 0xEE);
        ASSERT_TRUE(CameraControl::ToBgra(dst.data(), src.get(), width, height, r.type, vector));
        for (size_t p = 0; p < size_t{width} * height; ++p)
          ASSERT_TRUE(std::equal(r.want.begin(), r.want.end(), dst.begin() + p * 4))
              << std::hex << r.type << " width " << std::dec << width << " pixel " << p << (vector ? " vector" : " plain");
        EXPECT_EQ(dst[size_t{width} * height * 4], 0xEE);
      }
    }
  }
  uint8_t d[4] = {0, 0, 0, 0}, s[4] = {1, 2, 3, 4};
  // Matching the depth is not enough: the full type must be a known one.
  EXPECT_FALSE(CameraControl::ToBgra(d, s, 1, 1, 0x02200099u, true));  // 32 bits, another id
  uint8_t mask[16];
  CameraControl::RGB24ToBGRA_MaskSet(mask);
  // Each entry names the source byte for one output byte: 2, 1, 0 turns red, green, blue round,
  // and the next pixel starts 3 further on. In an SSSE3 byte shuffle an index with the top bit set
  // yields zero, giving the alpha of 0 expected for RGB8 above.
  const uint8_t rgb24[16] = {2, 1, 0, 0x80, 5, 4, 3, 0x80, 8, 7, 6, 0x80, 11, 10, 9, 0x80};
  EXPECT_EQ(0, std::memcmp(mask, rgb24, 16));
}

TEST(DrawText, NothingIsRenderedHereAndBadArgumentsAreRefused) {
  Image img(64, 48, CAMERA_MEDIA_TYPE_BGR8);
  _stImageInfo info = img.Info();
  // The negative coordinate is not an argument error.
  EXPECT_EQ(CameraDrawText(img.bytes.data(), &info, "Sans", 8, 16, "hello", -5, 40, 30, 20, 0xFF, 0), 0);
  EXPECT_EQ(img.Changed(), 0u);
  EXPECT_EQ(CameraDrawText(nullptr, &info, "Sans", 8, 16, "hi", 0, 0, 10, 10, 0, 0), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraDrawText(img.bytes.data(), nullptr, "Sans", 8, 16, "hi", 0, 0, 10, 10, 0, 0), CAMERA_STATUS_PARAMETER_INVALID);
  // 256 characters are too many, even before the terminating zero.
  const std::string longText(256, 'x');
  EXPECT_EQ(CameraDrawText(img.bytes.data(), &info, "Sans", 8, 16, longText.c_str(), 0, 0, 10, 10, 0, 0),
            CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraDrawText(img.bytes.data(), &info, nullptr, 8, 16, "hi", 0, 0, 10, 10, 0, 0),
            CAMERA_STATUS_PARAMETER_INVALID);
}

}  // namespace
