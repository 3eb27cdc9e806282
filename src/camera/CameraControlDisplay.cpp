// Display, overlay and text drawing: the display settings, cross lines and
// statistics windows drawn into processed images, and the conversion of a
// frame to 32-bit BGRA for the window surface.
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "platform/Log.h"

namespace {

// Turns camera frames into 32-bit BGRA and shows them in a window, and draws lines and window
// frames straight into a caller's image. The media type word steers both paths: it gives the pixel
// size and the channel order. CameraDisplayInit opens the display first; CameraDisplay then checks
// the frame, converts it into m_pDisplayBuffer, blits it, lets the callback draw on it and
// presents it. The overlay is a separate call that changes the image itself, so it has to run
// before CameraDisplay if its lines are to be seen in the window.
constexpr int kCrossLines = 9;
constexpr uint32_t kIdRgb = 20;  // red first
constexpr uint32_t kIdBgr = 21;  // blue first
// A stored window width or height with this value means no window was set; the overlay then uses
// the full current resolution.
constexpr uint32_t kNoWindow = 0xFFFFFFFFu;
constexpr uint32_t kYellow = 0x0000FFFFu;  // 0x00BBGGRR
constexpr uint32_t kCyan = 0x00FFFF00u;
constexpr int kVectorSimdLevel = 4;

// Bits 16 to 23 hold the pixel depth and the low byte the identifier: 0x02180015 gives 24 bits and
// identifier 21, blue first.
uint32_t BitsPerPixel(uint32_t mediaType) { return (mediaType >> 16) & 0xFF; }
uint32_t Identifier(uint32_t mediaType) { return mediaType & 0xFF; }

}  // namespace

uint32_t CameraControl::DrawPixelBytes(uint32_t mediaType) {
  // Depths other than 32 all give 3, so the overlay also relies on DrawColourBytes to refuse
  // unknown identifiers.
  return BitsPerPixel(mediaType) == 0x20 ? 4 : 3;
}

bool CameraControl::DrawColourBytes(uint32_t mediaType, uint32_t colour, uint8_t out[3]) {
  // Colours are 0x00BBGGRR, so red is the low byte. 0x0000FFFF has red and green at 255 and is
  // stored as 0, 255, 255 in a blue-first image. With an unknown identifier, out is left as it
  // was.
  const uint8_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  switch (Identifier(mediaType)) {
    case kIdRgb:
      out[0] = r, out[1] = g, out[2] = b;
      return true;
    case kIdBgr:
      out[0] = b, out[1] = g, out[2] = r;
      return true;
    default:
      return false;
  }
}

namespace {

// An image the overlay may draw into: every pixel inside width x height.
struct Canvas {
  uint8_t* data;
  int64_t width, height, pixel;
  uint8_t colour[3];

  void Put(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // Rows are packed without padding. Three bytes are written, so the fourth byte of a 32-bit
    // pixel keeps its value.
    std::memcpy(data + (y * width + x) * pixel, colour, 3);
  }
  void Row(int64_t y, int64_t from, int64_t to) const {
    if (y < 0 || y >= height) return;
    // Both ends are inclusive and are clamped before the loop: -5 to 700 in an image 640 wide
    // covers columns 0 to 639.
    for (int64_t x = std::max<int64_t>(from, 0); x <= std::min(to, width - 1); ++x) Put(x, y);
  }
  void Column(int64_t x, int64_t from, int64_t to) const {
    if (x < 0 || x >= width) return;
    for (int64_t y = std::max<int64_t>(from, 0); y <= std::min(to, height - 1); ++y) Put(x, y);
  }
};

// The window's edges, its right and bottom limited to the last column and
// row; a window that starts outside the image is not drawn.
void DrawWindow(const Canvas& c, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (x >= c.width || y >= c.height) return;
  // The far edges lie at x + w and y + h before clamping. In an image 640 wide, x 600 with w 100
  // ends at column 639 instead of 700.
  const int64_t right = std::min(x + w, c.width - 1), bottom = std::min(y + h, c.height - 1);
  if (x <= right) {
    c.Row(y, x, right);
    c.Row(bottom, x, right);
  }
  if (y <= bottom) {
    c.Column(x, y, bottom);
    c.Column(right, y, bottom);
  }
}

// ---- conversion to BGRA ------------------------------------------------------------

enum class Conversion { kNone, kSwap32, kCopy32, kRgb24, kBgr24, kOther24, kGrey };

Conversion ConversionOf(uint32_t mediaType) {
  const uint32_t bits = BitsPerPixel(mediaType), id = Identifier(mediaType);
  // The depth is tested before the top byte, so the grey rule sees just what is neither 32 nor 24
  // bits. An unknown identifier rules out a 32-bit format, while a 24-bit one still converts as
  // kOther24.
  if (bits == 0x20) return id == kIdRgb ? Conversion::kSwap32 : id == kIdBgr ? Conversion::kCopy32 : Conversion::kNone;
  if (bits == 0x18) return id == kIdRgb ? Conversion::kRgb24 : id == kIdBgr ? Conversion::kBgr24 : Conversion::kOther24;
  if ((mediaType >> 24) == 0x01) return Conversion::kGrey;
  return Conversion::kNone;
}

const uint8_t kMaskSwap32[16] = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
const uint8_t kMaskRgb24[16] = {2, 1, 0, 0x80, 5, 4, 3, 0x80, 8, 7, 6, 0x80, 11, 10, 9, 0x80};
const uint8_t kMaskBgr24[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};
const uint8_t kMaskGrey[16] = {0, 0, 0, 0x80, 1, 1, 1, 0x80, 2, 2, 2, 0x80, 3, 3, 3, 0x80};

// One output pixel from `s`, by the rule of the conversion; `vectorRule`
// takes the vector form's reading of 24-bit formats of another identifier.
void PlainPixel(Conversion k, const uint8_t* s, uint8_t* d, bool vectorRule) {
  // The 24-bit and grey forms set the fourth output byte to 0; the 32-bit forms carry over the
  // source's own.
  switch (k) {
    case Conversion::kSwap32:
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      break;
    case Conversion::kCopy32:
      std::memcpy(d, s, 4);
      break;
    case Conversion::kRgb24:
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
      break;
    case Conversion::kOther24:
      // VectorRow gives kOther24 the blue-first mask. Its leftover pixels must follow the same
      // reading, or red and blue would swap near the end of a row.
      if (vectorRule) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
      else d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
      break;
    case Conversion::kBgr24:
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
      break;
    case Conversion::kGrey:
      d[0] = d[1] = d[2] = s[0], d[3] = 0;
      break;
    case Conversion::kNone:
      break;
  }
}

uint32_t SourceBytes(Conversion k) {
  switch (k) {
    case Conversion::kSwap32:
    case Conversion::kCopy32:
      return 4;
    case Conversion::kGrey:
      return 1;
    // The default also catches kNone, so callers test for kNone before they trust this size.
    default:
      return 3;
  }
}

// Only this function is built for SSSE3, so it must not be called on a processor without it;
// ToBgra enters it when its vector flag is set.
__attribute__((target("ssse3"))) void VectorRow(Conversion k, const uint8_t* s, uint8_t* d,
                                               uint32_t width) {
  const uint8_t* mask = k == Conversion::kSwap32   ? kMaskSwap32
                        : k == Conversion::kRgb24  ? kMaskRgb24
                        : k == Conversion::kGrey   ? kMaskGrey
                                                   : kMaskBgr24;
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
  const uint32_t step = SourceBytes(k);
  // Each group loads 16 source bytes: only groups whose load stays inside
  // the row; the rest of the row takes the plain step.
  uint32_t x = 0;
  // The first test keeps the 16-byte store inside the output row, the second keeps the load inside
  // the source row. For 8 pixels of 24 bits the row has 24 bytes: x = 0 loads bytes 0 to 15, x = 4
  // would need bytes up to 27, so pixels 4 to 7 take the plain step.
  for (; x + 4 <= width && uint64_t{x} * step + 16 <= uint64_t{width} * step; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t{x} * step));
    // Each mask byte picks a source byte by index; one with its top bit set writes 0.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t{x} * 4), _mm_shuffle_epi8(v, m));
  }
  for (; x < width; ++x) PlainPixel(k, s + size_t{x} * step, d + size_t{x} * 4, true);
}

}  // namespace

// ---- display object and settings ---------------------------------------------------

std::unique_ptr<Display> CameraControl::OpenDisplay(void* window, int width, int height) {
  std::unique_ptr<Display> d(new (std::nothrow) Display);
  // Any failing step returns null, and the unique_ptr destroys the half-opened display.
  if (!d || d->Init() != 0 || d->DisplayOnWindow(window, width, height) != 0) return nullptr;
  return d;
}

int CameraControl::CameraDisplayInit(void* window) {
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  CtrlLock lock(m_ctrlLock);
  _stImageInfo info{};
  Img_GetImageInfo(&info);
  int width = static_cast<int>(info.uWidth), height = static_cast<int>(info.uHeight);
  // The output size of the current resolution wins when both sides are set; otherwise the size
  // from Img_GetImageInfo is used.
  if (m_curResolution.iWidthOut != 0 && m_curResolution.iHeightOut != 0) {
    width = m_curResolution.iWidthOut;
    height = m_curResolution.iHeightOut;
  }
  // The old display goes before a new one is opened on the window. If opening fails, m_pDisplay
  // stays null, which is why the setters below test it besides m_bDisplayInit.
  m_pDisplay.reset();
  m_pDisplay = OpenDisplay(window, width, height);
  if (!m_pDisplay) return CAMERA_STATUS_FAILED;
  m_hDisplayWindow = window;
  m_bDisplayInit = true;
  // The scaling choice is kept in the camera object, so a new display has to be told it again.
  m_pDisplay->EnableShowtoScale(m_bScaleToWindow ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetDisplayMode(int mode) {
  if (!m_bDisplayInit || !m_pDisplay) return CAMERA_STATUS_NOT_INITIALIZED;
  // Mode 0 scales to the window and 1 turns scaling off; other values keep the current choice and
  // still return success.
  if (mode == 0) m_bScaleToWindow = true;
  else if (mode == 1) m_bScaleToWindow = false;
  m_pDisplay->EnableShowtoScale(m_bScaleToWindow ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetDisplayScaleRadio(int ratio) {
  if (!m_bDisplayInit || !m_pDisplay) return CAMERA_STATUS_NOT_INITIALIZED;
  // Ratio and offset are refused while the image is scaled to the window; mode 1 must be set
  // first.
  if (m_bScaleToWindow) return CAMERA_STATUS_FAILED;
  return m_pDisplay->SetDisplay2ImageRadio(ratio);
}

int CameraControl::CameraSetDisplayOffset(int x, int y) {
  if (!m_bDisplayInit || !m_pDisplay) return CAMERA_STATUS_NOT_INITIALIZED;
  if (m_bScaleToWindow) return CAMERA_STATUS_FAILED;
  return m_pDisplay->SetImageOffset(x, y);
}

int CameraControl::CameraSetDisplaySize(int width, int height) {
  if (!m_bDisplayInit || !m_pDisplay) return CAMERA_STATUS_NOT_INITIALIZED;
  tagRECT rect{0, 0, width, height};
  m_pDisplay->SetDisplayRect(&rect);
  return CAMERA_STATUS_SUCCESS;
}

// The position is stored unchecked, because the image size may differ from frame to frame;
// CameraImageOverlay skips a line that falls outside.
int CameraControl::CameraSetCrossLine(int index, int x, int y, uint32_t colour, bool visible) {
  CtrlLock lock(m_ctrlLock);
  if (index < 0 || index >= kCrossLines) return CAMERA_STATUS_PARAMETER_INVALID;
  _tCrossLine& line = m_cameraParam.sCrossLine[index];
  line.bVisible = visible ? 1 : 0;
  // Hiding a line keeps where it was and its colour.
  if (visible) {
    line.iX = x;
    line.iY = y;
    line.uColor = colour;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetCrossLine(int index, int* x, int* y, uint32_t* colour, bool* visible) {
  if (index < 0 || index >= kCrossLines) return CAMERA_STATUS_PARAMETER_INVALID;
  // A hidden line still reports its last position and colour. Null pointers are skipped.
  const _tCrossLine& line = m_cameraParam.sCrossLine[index];
  if (x) *x = line.iX;
  if (y) *y = line.iY;
  if (colour) *colour = line.uColor;
  if (visible) *visible = line.bVisible != 0;
  return CAMERA_STATUS_SUCCESS;
}

// ---- overlay --------------------------------------------------------------------------

int CameraControl::CameraImageOverlay(uint8_t* image, const _stImageInfo* info) {
  if (!image || !info) return CAMERA_STATUS_PARAMETER_INVALID;
  const int64_t w = info->uWidth, h = info->uHeight, pixel = DrawPixelBytes(info->uMediaType);
  uint8_t probe[3];
  // The probe colour just tests the format. An image with another identifier, or an empty one, is
  // left unchanged and counts as success.
  if (!DrawColourBytes(info->uMediaType, 0, probe) || w == 0 || h == 0) return CAMERA_STATUS_SUCCESS;
  // Never past the data the caller says it has.
  if (uint64_t(w) * uint64_t(h) * uint64_t(pixel) > info->uBytes) {
    TLOG_Q("overlay refused: %ux%u image in %u bytes\n", info->uWidth, info->uHeight, info->uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  Canvas c{image, w, h, pixel, {0, 0, 0}};
  for (const _tCrossLine& line : m_cameraParam.sCrossLine) {
    // The crossing point must lie inside the image and off row 0 and column 0; otherwise neither
    // arm is drawn.
    if (!line.bVisible || line.iX <= 0 || line.iX >= w || line.iY <= 0 || line.iY >= h) continue;
    DrawColourBytes(info->uMediaType, line.uColor, c.colour);
    c.Row(line.iY, 0, w - 1);
    c.Column(line.iX, 0, h - 1);
  }
  // One row per statistics window, so the loop below treats exposure and white balance alike
  // through the member pointer.
  const struct {
    bool visible;
    const uint32_t* window;
    uint32_t colour;
    int (CameraControl::*get)(unsigned int*, unsigned int*, unsigned int*, unsigned int*);
  } windows[] = {
      {m_cameraParam.bAeWinVisible != 0, m_cameraParam.sLoadMode.sIspAe.uAeWindow, kYellow,
       &CameraControl::CameraGetAeWindow},
      {m_cameraParam.bWbWinVisible != 0, m_cameraParam.sLoadMode.sIspWb.uWbWindow, kCyan,
       &CameraControl::CameraGetWbWindow},
  };
  for (const auto& win : windows) {
    if (!win.visible) continue;
    unsigned int x = 0, y = 0, ww = 0, wh = 0;
    // Without a set window the frame starts at 0, 0 and spans the resolution. A negative size
    // becomes 0 before the cast, which would otherwise make it huge; DrawWindow then limits it to
    // the image.
    if (win.window[2] == kNoWindow || win.window[3] == kNoWindow) {
      ww = static_cast<unsigned int>(std::max(m_curResolution.iWidth, 0));
      wh = static_cast<unsigned int>(std::max(m_curResolution.iHeight, 0));
    } else {
      (this->*win.get)(&x, &y, &ww, &wh);
    }
    DrawColourBytes(info->uMediaType, win.colour, c.colour);
    DrawWindow(c, x, y, ww, wh);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraDisplayOverLay(void*, _DisplayWindow*) { return CAMERA_STATUS_SUCCESS; }

int CameraControl::CameraDrawText() { return CAMERA_STATUS_SUCCESS; }

// ---- frame to window ------------------------------------------------------------------

void CameraControl::RGBA32ToBGRA_MaskSet(uint8_t mask[16]) { std::memcpy(mask, kMaskSwap32, 16); }
// These setters hand out the tables VectorRow uses. The array size in the parameter is not
// enforced, so the caller must supply 16 bytes.
void CameraControl::RGB24ToBGRA_MaskSet(uint8_t mask[16]) { std::memcpy(mask, kMaskRgb24, 16); }
void CameraControl::BGR24ToBGRA_MaskSet(uint8_t mask[16]) { std::memcpy(mask, kMaskBgr24, 16); }
void CameraControl::Mono8ToBGRA_MaskSet(uint8_t mask[16]) { std::memcpy(mask, kMaskGrey, 16); }

bool CameraControl::ToBgra(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height,
                           uint32_t mediaType, bool vector) {
  const Conversion k = ConversionOf(mediaType);
  // An unsupported format returns false with dst untouched.
  if (k == Conversion::kNone) return false;
  const size_t srcRow = size_t{width} * SourceBytes(k), dstRow = size_t{width} * 4;
  // Both sides are packed rows of 4-byte pixels, so one copy does the whole frame. This also keeps
  // kCopy32 away from VectorRow, which has no mask for it.
  if (k == Conversion::kCopy32) {
    std::memcpy(dst, src, dstRow * height);
    return true;
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + srcRow * y;
    uint8_t* d = dst + dstRow * y;
    if (vector) {
      VectorRow(k, s, d, width);
    } else {
      for (uint32_t x = 0; x < width; ++x) PlainPixel(k, s + size_t{x} * SourceBytes(k), d + size_t{x} * 4, false);
    }
  }
  return true;
}

int CameraControl::CameraDisplayFormatHandle(uint8_t* dst, const uint8_t* src,
                                            const _stImageInfo* info) {
  if (!dst || !src || !info) return CAMERA_STATUS_PARAMETER_INVALID;
  // Without a manager, or below the level, the plain loop is used.
  const bool vector = m_pCamMgr && m_pCamMgr->SimdLevel() >= kVectorSimdLevel;
  ToBgra(dst, src, info->uWidth, info->uHeight, info->uMediaType, vector);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraDisplay(uint8_t* image, const _stImageInfo* info) {
  // Held for the whole call, so the display callback also runs under this lock.
  CtrlLock lock(m_ctrlLock);
  if (!image || !info) return CAMERA_STATUS_PARAMETER_INVALID;
  const Conversion k = ConversionOf(info->uMediaType);
  const uint64_t pixels = uint64_t{info->uWidth} * info->uHeight;
  // The frame must hold what the conversion reads, and the window buffer
  // what it writes.
  if (k != Conversion::kNone && pixels * SourceBytes(k) > info->uBytes) {
    TLOG_Q("display refused: %ux%u frame in %u bytes\n", info->uWidth, info->uHeight, info->uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  // A supported format has at least one byte per pixel, so the first term decides: 640x480 in 24
  // bits is 921600 bytes and needs 3686400. The second term covers formats the size check above
  // skipped.
  const uint64_t need = std::max<uint64_t>(uint64_t{info->uBytes} * 4, pixels * 4);
  if (need > UINT32_MAX) return CAMERA_STATUS_PARAMETER_INVALID;
  // The buffer is reused and grows when a frame needs more; it is not shrunk.
  if (!m_pDisplayBuffer || m_displayBufferSize < need) {
    m_pDisplayBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(need)]);
    // Size 0 after a failed allocation makes the next call try again.
    m_displayBufferSize = m_pDisplayBuffer ? static_cast<uint32_t>(need) : 0;
    if (!m_pDisplayBuffer) return CAMERA_STATUS_FAILED;
  }
  if (!m_bInitialized || !m_pDisplay) return CAMERA_STATUS_NOT_INITIALIZED;
  CameraDisplayFormatHandle(m_pDisplayBuffer.get(), image, info);
  const int w = static_cast<int>(info->uWidth), h = static_cast<int>(info->uHeight);
  const auto recreate = [&] {
    TLOG_T(" !!!!!!DisplayFrame err!!!\n");
    m_pDisplay = OpenDisplay(m_hDisplayWindow, w, h);
    // An unopened Display keeps the pointer set, so the next frame reaches DisplayOnWindow again
    // instead of stopping at NOT_INITIALIZED.
    if (!m_pDisplay) m_pDisplay.reset(new (std::nothrow) Display);
    return CAMERA_STATUS_SUCCESS;
  };
  if (m_pDisplay->DisplayOnWindow(m_hDisplayWindow, w, h) != 0) {
    TLOG_T("DisplayFrame 1 err\n");
    // The current frame is dropped and the call still reports success; the reopened display serves
    // the next one.
    return recreate();
  }
  // The stride w * 4 matches the packed rows ToBgra writes. A failed blit drops this frame without
  // reopening the display.
  if (m_pDisplay->Blit(m_pDisplayBuffer.get(), w, h, w * 4) != 0) return CAMERA_STATUS_SUCCESS;
  void* dc = nullptr;
  // The callback draws between the blit and DisplayFrame, so its drawing lies over the image. If
  // no DC is available, the frame is shown without it.
  if (m_pDisplay->GetDC(&dc) == 0) {
    _DisplayWindow window{};
    window.iWidth = w;
    window.iHeight = h;
    m_pDisplay->GetDisplayValidRect(&window.rcDisplay);
    m_pDisplay->GetImageValidRect(&window.rcImage);
    CameraDisplayCallback callback;
    void* context;
    {
      // Callback and context are copied together so they belong to each other, and the lock is
      // released before the call so that the callback does not run under it.
      std::lock_guard<std::mutex> guard(m_callbackLock);
      callback = m_pDisplayCallback;
      context = m_pDisplayCallbackContext;
    }
    // The window record is a local, so the callback must not keep its address.
    if (callback) callback(this, dc, &window, context);
    m_pDisplay->ReleaseDC(dc);
  }
  if (m_pDisplay->DisplayFrame() != 0) {
    TLOG_T("DisplayFrame 0 err\n");
    return recreate();
  }
  return CAMERA_STATUS_SUCCESS;
}
