// The six pixel formats that snapshots and recordings take, and what each
// file layout makes of them: a table of byte orders, one converter.
#pragma once

#include <cstddef>
#include <cstdint>

struct PixelFormat {
  uint32_t mediaType;
  int inBytes;  // bytes per input pixel
  bool mono12;  // a 16-bit little-endian sample, reduced to (s >> 4) & 0xFF
  // BMP: bytes per stored pixel and their order; `bmpDirect` when the rows
  // are the caller's bytes unchanged.
  int bmpBytes;
  uint8_t bmpOrder[4];
  bool bmpDirect;
  // JPEG and PNG encoders: 1 (grey) or 3 (R, G, B) bytes per pixel.
  int encBytes;
  uint8_t encOrder[3];
  // Recorded frames: B, G, R.
  uint8_t bgrOrder[3];
};

// The row of `mediaType`, or null for a format outside the table.
const PixelFormat* FindPixelFormat(uint32_t mediaType);

// Converts `pixels` input pixels: output byte k of a pixel is input byte
// order[k] (of the reduced sample for mono12), for `outBytes` bytes.
void ConvertPixels(const uint8_t* src, size_t pixels, const PixelFormat& format,
                   const uint8_t* order, int outBytes, uint8_t* dst);
