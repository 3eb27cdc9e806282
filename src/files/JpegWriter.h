// Baseline JPEG from 8-bit grey or RGB rows through libjpeg. Encoder errors
// are reported as -1 (the process goes on) and leave no file behind.
#pragma once

// Colour spaces of the input rows, as libjpeg numbers them.
constexpr int kJpegGrey = 1;  // one byte per pixel
constexpr int kJpegRgb = 2;  // three bytes per pixel, R first

// 0, or -1 when the file cannot be created or the encoder fails.
int jpeg_compress_file(int width, int height, int colourSpace, int quality,
                       unsigned char* pixels, const char* path);
// The same stream into the caller's `outBuffer` of `*outSize` bytes;
// `*outSize` receives the stream's size. A stream that does not fit is
// refused with -1 (what libjpeg allocated to hold it is freed), as is an
// encoder error.
int jpeg_compress_buffer(int width, int height, int colourSpace, int quality,
                         unsigned char* pixels, unsigned char* outBuffer, unsigned long* outSize);
