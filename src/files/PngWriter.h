// 8-bit grey or RGB PNG files through libpng. libpng's errors are reported as
// -1 and leave no file behind.
#pragma once

// PNG colour types of the input rows.
constexpr unsigned char kPngGrey = 0;  // one byte per pixel
constexpr unsigned char kPngRgb = 2;  // three bytes per pixel, R first

// 0, or -1 when the file cannot be created, a libpng structure cannot be
// made, libpng reports an error or the colour type is neither 0 nor 2.
int png_create_file(int width, int height, unsigned char colourType, unsigned char* pixels,
                    const char* path);
