#include "files/JpegWriter.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "files/ImageFile.h"
#include "platform/Log.h"

namespace {

static_assert(kJpegGrey == JCS_GRAYSCALE && kJpegRgb == JCS_RGB, "libjpeg's numbers");

// libjpeg's standard error manager, with errors returning to the caller
// instead of ending the process.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnJpegMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  TLOG_Q("libjpeg: %s\n", text);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  OnJpegMessage(cinfo);
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Where the stream goes: a file, or the caller's memory.
struct JpegDest {
  FILE* file = nullptr;
  unsigned char** memBuffer = nullptr;
  unsigned long* memSize = nullptr;
};

// Steps shared by both destinations. Only plain data lives in this frame,
// so the jump back from an encoder error skips no destructor.
int Compress(int width, int height, int colourSpace, int quality, unsigned char* pixels,
             const JpegDest& dest) {
  if (colourSpace != kJpegGrey && colourSpace != kJpegRgb) return -1;
  if (width <= 0 || height <= 0 || !pixels) return -1;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return -1;
  }
  jpeg_create_compress(&cinfo);
  if (dest.file)
    jpeg_stdio_dest(&cinfo, dest.file);
  else
    jpeg_mem_dest(&cinfo, dest.memBuffer, dest.memSize);

  const int components = colourSpace == kJpegRgb ? 3 : 1;
  const size_t stride = size_t(width) * components;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = static_cast<J_COLOR_SPACE>(colourSpace);
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels + cinfo.next_scanline * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

int jpeg_compress_file(int width, int height, int colourSpace, int quality,
                       unsigned char* pixels, const char* path) {
  CImageFile file(path);
  if (!file.IsOpen()) return -1;
  JpegDest dest;
  dest.file = file.Get();
  if (Compress(width, height, colourSpace, quality, pixels, dest) != 0) return -1;
  return file.Commit() ? 0 : -1;
}

int jpeg_compress_buffer(int width, int height, int colourSpace, int quality,
                         unsigned char* pixels, unsigned char* outBuffer, unsigned long* outSize) {
  if (!outBuffer || !outSize || *outSize == 0) return -1;
  unsigned char* buffer = outBuffer;
  unsigned long size = *outSize;
  JpegDest dest;
  dest.memBuffer = &buffer;
  dest.memSize = &size;
  const int r = Compress(width, height, colourSpace, quality, pixels, dest);
  if (buffer != outBuffer) {
    // libjpeg outgrew the caller's buffer and made its own.
    std::free(buffer);
    return -1;
  }
  if (r != 0) return -1;
  *outSize = size;
  return 0;
}
