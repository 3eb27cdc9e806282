// Exports of the display, the overlay and text drawing. Every export but
// CameraDrawText takes the camera handle first and follows the rules of
// CameraApi.h.
#include <cstring>

#include "api/CameraApi.h"
#include "camera/CameraControl.h"
#include "camera/Display.h"
#include "platform/Log.h"

using tavo_api::FromBool;
using tavo_api::GetBool;
using tavo_api::WithCamera;

namespace {

// Counts characters without the terminating zero, so a buffer for such a text needs kMaxTextLength
// + 1 bytes.
constexpr size_t kMaxTextLength = 255;  // font names and texts
constexpr uint32_t kTextWeight = 400;

// The scan stops after 256 bytes, so an unterminated or huge text is not read to its end. 255
// characters pass; with 256 or more strnlen gives 256 and the text is refused. Null is refused, an
// empty text passes.
bool ShortText(const char* text) { return text && strnlen(text, kMaxTextLength + 1) <= kMaxTextLength; }

// The glyph bitmap (box width x box height, one byte a pixel) drawn into the
// image in the colour; every pixel outside the image is left out.
int DrawGlyphs(unsigned char* image, const _stImageInfo* info, const unsigned char* bitmap, int x,
               int y, unsigned boxWidth, unsigned boxHeight, unsigned colour) {
  // Kept in 64 bits, like the sizes below, so that the offset arithmetic does not wrap at 32 bits.
  const int64_t pixel = CameraControl::DrawPixelBytes(info->uMediaType);
  uint8_t bytes[3] = {0, 0, 0};  // other formats take zero bytes
  CameraControl::DrawColourBytes(info->uMediaType, colour, bytes);
  const int64_t w = info->uWidth, h = info->uHeight;
  // The image must hold all its rows before a byte is written: at 640 x 480 with 3 bytes a pixel,
  // a uBytes below 921600 is refused.
  if (uint64_t(w) * uint64_t(h) * uint64_t(pixel) > info->uBytes) return CAMERA_STATUS_PARAMETER_INVALID;
  for (int64_t row = 0; row < boxHeight; ++row) {
    // y may be negative: with y = -5 the box rows 0 to 4 are skipped and row 5 lands on image row
    // 0.
    const int64_t py = int64_t{y} + row;
    if (py < 0 || py >= h) continue;
    for (int64_t col = 0; col < boxWidth; ++col) {
      const int64_t px = int64_t{x} + col;
      // The position is tested first, then the glyph byte. A zero byte leaves the image pixel as
      // it was, so the background shows through; a non-zero byte gives the full colour, without
      // blending.
      if (px < 0 || px >= w || bitmap[row * boxWidth + col] == 0) continue;
      // Image rows lie back to back without padding: with w = 640 and pixel = 3, column 10 of row
      // 2 starts at byte (2 * 640 + 10) * 3 = 3870.
      std::memcpy(image + (py * w + px) * pixel, bytes, 3);
    }
  }
  // Also the answer when the whole box lies outside the image and nothing was drawn.
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

TAVO_API int CameraDisplayInit(void* hCamera, void* pWindow) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraDisplayInit(pWindow); });
}

TAVO_API int CameraSetDisplayMode(void* hCamera, int iMode) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraSetDisplayMode(iMode); });
}

TAVO_API int CameraSetDisplayScaleRadio(void* hCamera, int iRatio) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetDisplayScaleRadio(iRatio); });
}

TAVO_API int CameraSetDisplayOffset(void* hCamera, int iX, int iY) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraSetDisplayOffset(iX, iY); });
}

TAVO_API int CameraSetDisplaySize(void* hCamera, int iWidth, int iHeight) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraSetDisplaySize(iWidth, iHeight); });
}

TAVO_API int CameraSetCrossLine(void* hCamera, int iIndex, int iX, int iY, unsigned int uColor,
                                int bVisible) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    return cam.CameraSetCrossLine(iIndex, iX, iY, uColor, FromBool(bVisible));
  });
}

TAVO_API int CameraGetCrossLine(void* hCamera, int iIndex, int* piX, int* piY,
                                unsigned int* puColor, int* pbVisible) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) {
    // *pbVisible is written even when the call fails, as 0 unless the controller set the flag, so
    // the status has to be read first. The other outputs go straight to the controller.
    return GetBool(pbVisible,
                   [&](bool* v) { return cam.CameraGetCrossLine(iIndex, piX, piY, puColor, v); });
  });
}

TAVO_API int CameraImageOverlay(void* hCamera, unsigned char* pImage, const _stImageInfo* pInfo) {
  return WithCamera(__func__, hCamera,
                    [&](CameraControl& cam) { return cam.CameraImageOverlay(pImage, pInfo); });
}

TAVO_API int CameraDisplay(void* hCamera, unsigned char* pImage, const _stImageInfo* pInfo) {
  return WithCamera(__func__, hCamera, [&](CameraControl& cam) { return cam.CameraDisplay(pImage, pInfo); });
}

TAVO_API int CameraDrawText(unsigned char* pImage, const _stImageInfo* pInfo,
                            const char* pFontName, unsigned int uFontWidth,
                            unsigned int uFontHeight, const char* pText, int iX, int iY,
                            unsigned int uBoxWidth, unsigned int uBoxHeight, unsigned int uColor,
                            unsigned int /*uFlags*/) {
  // No camera handle means nothing to pin, so Guarded is used directly; it still turns an
  // exception into -1.
  return tavo_api::Guarded<int>(__func__, CAMERA_STATUS_FAILED, [&] {
    if (!pImage || !pInfo) return CAMERA_STATUS_PARAMETER_INVALID;
    // Must stay ahead of the strcpy calls below, whose buffers hold exactly 255 characters and a
    // zero byte.
    if (!ShortText(pFontName) || !ShortText(pText)) {
      TLOG_Q("CameraDrawText: font name or text missing or longer than %zu characters\n", kMaxTextLength);
      return CAMERA_STATUS_PARAMETER_INVALID;
    }
    char name[kMaxTextLength + 1], text[kMaxTextLength + 1];
    std::strcpy(name, pFontName);
    std::strcpy(text, pText);
    // Stays in scope until DrawGlyphs has finished reading the bitmap obtained through it.
    CMakeFont font;
    if (font.MakeFontInit(name, static_cast<int>(uFontWidth), static_cast<int>(uFontHeight),
                          static_cast<int>(kTextWeight)) != 0)
      return CAMERA_STATUS_FAILED;
    unsigned char* bitmap = nullptr;
    if (font.GetTextOut(text, &bitmap, uBoxWidth, uBoxHeight) != 0) return CAMERA_STATUS_FAILED;
    if (!bitmap) return CAMERA_STATUS_SUCCESS;  // nothing rendered
    // The box size must be the one given to GetTextOut, because DrawGlyphs uses uBoxWidth as the
    // row length of the bitmap.
    return DrawGlyphs(pImage, pInfo, bitmap, iX, iY, uBoxWidth, uBoxHeight, uColor);
  });
}

}  // extern "C"
