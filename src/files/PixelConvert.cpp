/*
 * Turns camera pixels into the byte layouts of the file writers: a caller looks up the table row
 * of its media type, then passes that row and one of its byte orders to the converter.
 */
#include "files/PixelConvert.h"

#include "tavo_camera_types.h"

namespace {

const PixelFormat kFormats[] = {
    // media type, in, mono12, BMP, its order, direct, encoder, its order, BGR
    {CAMERA_MEDIA_TYPE_MONO8, 1, false, 1, {0}, true, 1, {0}, {0, 0, 0}},
    {CAMERA_MEDIA_TYPE_MONO12, 2, true, 1, {0}, false, 1, {0}, {0, 0, 0}},
    {CAMERA_MEDIA_TYPE_RGB8, 3, false, 3, {2, 1, 0}, false, 3, {0, 1, 2}, {2, 1, 0}},
    {CAMERA_MEDIA_TYPE_BGR8, 3, false, 3, {0, 1, 2}, true, 3, {2, 1, 0}, {0, 1, 2}},
    {CAMERA_MEDIA_TYPE_RGBA8, 4, false, 4, {2, 1, 0, 3}, false, 3, {0, 1, 2}, {2, 1, 0}},
    {CAMERA_MEDIA_TYPE_BGRA8, 4, false, 4, {0, 1, 2, 3}, true, 3, {2, 1, 0}, {0, 1, 2}},
};

}  // namespace

const PixelFormat* FindPixelFormat(uint32_t mediaType) {
  for (const PixelFormat& f : kFormats)
    if (f.mediaType == mediaType) return &f;
  return nullptr;
}

void ConvertPixels(const uint8_t* src, size_t pixels, const PixelFormat& format,
                   const uint8_t* order, int outBytes, uint8_t* dst) {
  for (size_t i = 0; i < pixels; ++i, src += format.inBytes, dst += outBytes) {
    if (format.mono12) {
      // The low four bits are dropped: bytes BC 0A give sample 0x0ABC and grey 0xAB.
      const unsigned sample = src[0] | unsigned{src[1]} << 8;
      const uint8_t grey = static_cast<uint8_t>(sample >> 4);
      for (int k = 0; k < outBytes; ++k) dst[k] = grey;
    } else {
      // Source and destination must not overlap: with order {2, 1, 0} in place, byte 0 would be
      // overwritten before it is read.
      for (int k = 0; k < outBytes; ++k) dst[k] = src[order[k]];
    }
  }
}
