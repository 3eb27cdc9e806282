// Packed YUV 4:2:2 (U, Y0, V, Y1 per pixel pair) to mono, RGB, BGR, RGBA or
// BGRA. No other setting applies to this input.
#include <cstdint>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using tavo::isp::Saturate;

namespace {

constexpr int kChromaZero = 128;

// Two forms of the conversion: integer (RGB8, BGRA8) and floating (BGR8, RGBA8).
enum YuvForm { kYuvMono, kYuvGray, kYuvInteger, kYuvFloating };

struct Rgb {
  int r, g, b;
};

// The shifts are arithmetic: negative products round toward minus infinity.
inline Rgb IntegerForm(int y, int u, int v) {
  return {Saturate(y + ((v * 360) >> 8)), Saturate(y - ((u * 88) >> 8) - ((v * 184) >> 8)),
          Saturate(y + ((u * 455) >> 8))};
}

// Each product truncated toward zero before the sum.
inline Rgb FloatingForm(int y, int u, int v) {
  return {Saturate(y + int(v * 1.4025)), Saturate(y - int(u * 0.3443) - int(v * 0.7144)),
          Saturate(y + int(u * 1.773))};
}

}  // namespace

int CameraISP::ISPProcess_YUV422_8bit(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                      unsigned char* outData) {
  const _tIspSettings& s = m_sCurrent;
  const uint32_t format = s.uIspOutFormat;
  int bpp = 0, id = 0;
  if (tavo::isp::DecodeOutFormat(format, bpp, id) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_NOT_SUPPORTED;
  const bool colourOut = format == CAMERA_MEDIA_TYPE_RGB8 || format == CAMERA_MEDIA_TYPE_BGR8 ||
                         format == CAMERA_MEDIA_TYPE_RGBA8 || format == CAMERA_MEDIA_TYPE_BGRA8;
  YuvForm form;
  if (format == CAMERA_MEDIA_TYPE_MONO8) {
    form = kYuvMono;
  } else if (colourOut && s.bMonochrome) {
    form = kYuvGray;
  } else if (format == CAMERA_MEDIA_TYPE_RGB8 || format == CAMERA_MEDIA_TYPE_BGRA8) {
    form = kYuvInteger;
  } else if (colourOut) {
    form = kYuvFloating;
  } else {
    // Nothing would be written for any pixel: refuse before the record.
    TLOG_Q("isp out format 0X%x not supported for yuv input\n", format);
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  // Two bytes per pixel in, pixel pairs: the frame check of the other paths.
  if (tavo::isp::CheckBayerFrame(*in, 2, false, bpp) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_PARAMETER_INVALID;

  *out = *in;
  out->uBytes = in->uWidth * in->uHeight * uint32_t(bpp);
  out->uMediaType = format;

  const size_t pairs = size_t(in->uWidth) / 2 * size_t(in->uHeight);
  const int order = (format == CAMERA_MEDIA_TYPE_RGB8 || format == CAMERA_MEDIA_TYPE_RGBA8) ? tavo::isp::kFormatRgb
                                                                                            : tavo::isp::kFormatBgr;
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t* g = inData + 4 * i;
    const int u = g[0] - kChromaZero, v = g[2] - kChromaZero;
    const int ys[2] = {g[1], g[3]};
    uint8_t* o = outData + 2 * i * size_t(bpp);
    for (int p = 0; p < 2; ++p, o += bpp) {
      const int y = ys[p];
      switch (form) {
        case kYuvMono:
          o[0] = uint8_t(y);
          break;
        case kYuvGray:
          tavo::isp::PutOrdered(o, bpp, order, y, y, y);
          break;
        case kYuvInteger: {
          const Rgb c = IntegerForm(y, u, v);
          tavo::isp::PutOrdered(o, bpp, order, c.r, c.g, c.b);
          break;
        }
        case kYuvFloating: {
          const Rgb c = FloatingForm(y, u, v);
          tavo::isp::PutOrdered(o, bpp, order, c.r, c.g, c.b);
          break;
        }
      }
    }
  }
  return CAMERA_STATUS_SUCCESS;
}
