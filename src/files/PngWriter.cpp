/*
 * Encodes caller-owned rows as a PNG by pointing libpng at them and streaming into a CImageFile.
 * Errors jump from the error callback back into WritePng, which returns -1 so that its caller
 * still frees the libpng structures. The target is put in place by the final Commit; earlier
 * returns leave the cleanup to the file's destructor.
 */
#include "files/PngWriter.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "files/ImageFile.h"
#include "platform/Log.h"

namespace {

static_assert(kPngGrey == PNG_COLOR_TYPE_GRAY && kPngRgb == PNG_COLOR_TYPE_RGB, "libpng's numbers");

// Must not return, as libpng does not expect to continue after an error.
void OnPngError(png_structp png, png_const_charp text) {
  TLOG_Q("libpng: %s\n", text);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp text) { TLOG_Q("libpng warning: %s\n", text); }

enum PngStage : int { kPngHeader, kPngRows, kPngEnd };

// The libpng calls. Only plain data lives in this frame, so the jump back
// from a libpng error skips no destructor; `rows` belongs to the caller.
int WritePng(png_structp png, png_infop info, FILE* file, int width, int height,
             int colourType, png_bytep* rows) {
  // Volatile because it changes after setjmp and is read after the jump; an ordinary local would
  // then be indeterminate.
  volatile int stage = kPngHeader;
  if (setjmp(png_jmpbuf(png))) {
    if (stage == kPngEnd) std::printf("[write_png_file] Error during end of write");
    return -1;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  stage = kPngRows;
  png_write_image(png, rows);
  stage = kPngEnd;
  png_write_end(png, nullptr);
  return 0;
}

}  // namespace

int png_create_file(int width, int height, unsigned char colourType, unsigned char* pixels,
                    const char* path) {
  CImageFile file(path);
  if (!file.IsOpen()) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return -1;
  }
  const size_t rowLength = colourType == kPngRgb ? size_t(width) * 3 : size_t(width);
  int r = -1;
  if ((colourType == kPngGrey || colourType == kPngRgb) && width > 0 && height > 0 && pixels) {
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // Rows are packed without padding: at width 5 in RGB, rowLength is 15 and row 2 starts at byte
    // 30.
    for (int y = 0; y < height; ++y) rows[size_t(y)] = pixels + size_t(y) * rowLength;
    r = WritePng(png, info, file.Get(), width, height, colourType, rows.data());
  }
  // Reached after success, a libpng error or refused arguments alike.
  png_destroy_write_struct(&png, &info);
  if (r != 0) return -1;
  return file.Commit() ? 0 : -1;
}
