// The controller's snapshot files (JPEG, BMP, RAW, PNG) and AVI recording of
// images the application hands back.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "camera/CameraControl.h"
#include "files/AviFile.h"
#include "files/ImageFile.h"
#include "files/JpegWriter.h"
#include "files/LittleEndian.h"
#include "files/PixelConvert.h"
#include "files/PngWriter.h"
#include "platform/Log.h"

namespace {

// The values are single bits, but CameraSaveImage compares them as whole numbers, so they cannot
// be combined: 3 is not "JPEG and BMP", it matches no case and is refused.
enum SnapshotKind : unsigned {
  kFileJpeg = 1,
  kFileBmp = 2,
  kFileRaw = 4,
  kFilePng = 8,
};

constexpr size_t kFileNameBytes = 256;  // composed name with its terminating zero
constexpr uint32_t kMonoClassBit = 1u << 24;  // colour class 0x01: mono and Bayer codes

// BMP layout.
constexpr uint32_t kBmpHeadersBytes = 14 + 40;
constexpr uint32_t kBmpPaletteBytes = 256 * 4;
constexpr int kRecordBytesPerPixel = 3;

using le::Put16;
using le::Put32;

// Width × height pixels of `format` converted for an encoder, rows back to
// back; empty when they cannot be held.
std::vector<uint8_t> EncoderPixels(const unsigned char* buffer, int width, int height,
                                   const PixelFormat& format) {
  std::vector<uint8_t> out;
  // Widened before multiplying: 50000 × 50000 is 2,500,000,000, which no longer fits a 32-bit int.
  const size_t pixels = size_t(width) * size_t(height);
  try {
    // A zero width or height also gives an empty vector, so callers see the same result for an
    // empty image as for exhausted memory and report both as CAMERA_STATUS_FAILED.
    out.resize(pixels * size_t(format.encBytes));
  } catch (const std::bad_alloc&) {
    out.clear();
    return out;
  }
  ConvertPixels(buffer, pixels, format, format.encOrder, format.encBytes, out.data());
  return out;
}

}  // namespace

// ---- snapshot files ------------------------------------------------------------------

int CameraControl::CameraSaveImage(const char* fileName, const unsigned char* buffer,
                                   const _stImageInfo* info, unsigned int fileType,
                                   unsigned char quality) {
  if (!buffer || !info || !fileName) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t width = info->uWidth, height = info->uHeight;
  const uint32_t mediaType = info->uMediaType, bytes = info->uBytes;
  // Held until the file is written, since the writers are called from within this scope. Meanwhile
  // a keep-alive pass on another thread fails its try-lock and comes back later.
  CtrlLock lock(m_ctrlLock);

  const char* format = nullptr;
  switch (fileType) {
    case kFileJpeg: format = "%s.jpg"; break;
    case kFileBmp: format = "%s.bmp"; break;
    // Raw files are kept to media types with bit 24 set: 0x01000000 passes, while 0x02000000
    // leaves the format null and is refused below.
    case kFileRaw: format = (mediaType & kMonoClassBit) ? "%s.raw" : nullptr; break;
    case kFilePng: format = "%s.png"; break;
    default: break;
  }
  if (!format) {
    TLOG_Q("file type %u refused for media type 0x%08X\n", fileType, mediaType);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  char name[kFileNameBytes];
  const int n = std::snprintf(name, sizeof name, format, fileName);
  // snprintf returns the length the full name needs, not what it stored, so this catches a cut
  // name. With a four-character extension, 251 characters still fit (255 plus the zero), and 252
  // are refused.
  if (n < 0 || size_t(n) >= sizeof name) {
    TLOG_Q("file name too long: %d characters\n", n);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }

  // Raw data is written as uBytes plain bytes. Width, height and pixel format play no part, so
  // this branch leaves before their checks.
  if (fileType == kFileRaw) {
    if (bytes > INT_MAX) return CAMERA_STATUS_PARAMETER_INVALID;
    return ImageSaveRaw(buffer, name, static_cast<int>(bytes));
  }
  if (width > INT_MAX || height > INT_MAX) return CAMERA_STATUS_PARAMETER_INVALID;
  // The writers read width × height pixels: the buffer must hold them.
  if (const PixelFormat* f = FindPixelFormat(mediaType)) {
    // At 3 bytes per pixel, 1920 × 1080 needs 6,220,800 bytes. A media type that FindPixelFormat
    // does not know skips this test and is turned down by the writer with
    // CAMERA_STATUS_NOT_SUPPORTED.
    const uint64_t need = uint64_t{width} * height * uint64_t(f->inBytes);
    if (need > bytes) {
      TLOG_Q("image of %u bytes is shorter than %ux%u pixels\n", bytes, width, height);
      return CAMERA_STATUS_PARAMETER_INVALID;
    }
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  switch (fileType) {
    case kFileJpeg: return ImageSaveJpeg(buffer, name, w, h, mediaType, quality);
    case kFilePng: return ImageSavePng(buffer, name, w, h, mediaType);
    // Only BMP is left here: raw has returned above, and unknown kinds got no name format.
    default: return ImageSaveBmp(buffer, name, w, h, mediaType);
  }
}

int CameraControl::ImageSaveRaw(const unsigned char* buffer, const char* path, int size) {
  if (!buffer || size < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  CImageFile file(path);
  if (!file.IsOpen()) return CAMERA_STATUS_FAILED;
  // Commit is reached only after a complete write, and the save counts as done only if Commit
  // succeeds too.
  if (!file.Write(buffer, size_t(size)) || !file.Commit()) return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::ImageSaveBmp(const unsigned char* buffer, const char* path, int width,
                                int height, unsigned int mediaType) {
  // The format is checked before the file is created, so a refused save
  // leaves an existing file as it was.
  const PixelFormat* f = FindPixelFormat(mediaType);
  if (!f) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!buffer || width < 0 || height < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint64_t rowIn = uint64_t(width) * uint64_t(f->inBytes);
  const uint64_t rowOut = uint64_t(width) * uint64_t(f->bmpBytes);
  // BMP rows end on a 4-byte boundary. Five pixels of 3 bytes make 15, and (15 + 3) & ~3 gives 16,
  // so one pad byte follows each row.
  const uint64_t padded = (rowOut + 3) & ~uint64_t{3};
  const uint64_t imageSize = padded * uint64_t(height);
  // One-byte pixels are palette indices, so their data starts after the palette, at 54 + 1024 =
  // 1078. Other formats start at 54.
  const uint32_t offset = kBmpHeadersBytes + (f->bmpBytes == 1 ? kBmpPaletteBytes : 0);
  // The header stores sizes in 32 bits. The sum is formed in 64 bits, so an image that is too
  // large is refused here instead of wrapping to a small size.
  if (offset + imageSize > UINT32_MAX) return CAMERA_STATUS_PARAMETER_INVALID;

  CImageFile file(path);
  if (!file.IsOpen()) return CAMERA_STATUS_IO_ERROR;
  // Fields not set below stay zero; for the compression field at offset 30 that means uncompressed
  // pixels.
  uint8_t head[kBmpHeadersBytes] = {};
  head[0] = 'B';
  head[1] = 'M';
  Put32(head + 2, static_cast<uint32_t>(offset + imageSize));
  Put32(head + 10, offset);
  Put32(head + 14, 40);
  Put32(head + 18, static_cast<uint32_t>(width));
  // A negative height marks a top-down BMP, so rows can be written in buffer order. A height of
  // 480 is stored as 0xFFFFFE20. Widening before the minus sign keeps the conversion well defined.
  Put32(head + 22, static_cast<uint32_t>(-int64_t{height}));  // top row first
  Put16(head + 26, 1);
  Put16(head + 28, static_cast<uint16_t>(f->bmpBytes * 8));
  Put32(head + 34, static_cast<uint32_t>(imageSize));
  Put32(head + 46, f->bmpBytes == 1 ? 256 : 0);
  bool ok = file.Write(head, sizeof head);
  if (f->bmpBytes == 1) {
    // Entry i has blue, green and red all equal to i and a zero fourth byte, so each grey value
    // indexes its own shade.
    uint8_t palette[kBmpPaletteBytes] = {};
    for (int i = 0; i < 256; ++i)
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
    ok = ok && file.Write(palette, sizeof palette);
  }
  std::vector<uint8_t> row(padded);  // the pad bytes stay zero
  for (int y = 0; ok && y < height; ++y) {
    // Source rows lie back to back without padding; only the output row is padded. Using `padded`
    // here would shear the picture.
    const unsigned char* src = buffer + uint64_t(y) * rowIn;
    if (f->bmpDirect)
      std::memcpy(row.data(), src, rowOut);
    else
      ConvertPixels(src, size_t(width), *f, f->bmpOrder, f->bmpBytes, row.data());
    // The whole padded row is written from one reused buffer. A failed write ends the loop and
    // also keeps Commit from being called.
    ok = file.Write(row.data(), row.size());
  }
  if (!ok || !file.Commit()) return CAMERA_STATUS_IO_ERROR;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::ImageSaveJpeg(const unsigned char* buffer, const char* path, int width,
                                 int height, unsigned int mediaType, unsigned char quality) {
  const PixelFormat* f = FindPixelFormat(mediaType);
  if (!f) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!buffer || width < 0 || height < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  std::vector<uint8_t> pixels = EncoderPixels(buffer, width, height, *f);
  // The conversion finishes before the encoder is given the path, so running out of memory ends
  // the save before the target is touched.
  if (pixels.empty()) return CAMERA_STATUS_FAILED;
  // Three encoder bytes per pixel select colour and anything else grey, which must agree with how
  // EncoderPixels laid out the data.
  return jpeg_compress_file(width, height, f->encBytes == 3 ? kJpegRgb : kJpegGrey, quality,
                            pixels.data(), path);
}

int CameraControl::ImageSavePng(const unsigned char* buffer, const char* path, int width,
                                int height, unsigned int mediaType) {
  const PixelFormat* f = FindPixelFormat(mediaType);
  if (!f) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!buffer || width < 0 || height < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  std::vector<uint8_t> pixels = EncoderPixels(buffer, width, height, *f);
  if (pixels.empty()) return CAMERA_STATUS_FAILED;
  // Takes the same converted pixels and the same colour choice as the JPEG path, but has no
  // quality setting.
  return png_create_file(width, height, f->encBytes == 3 ? kPngRgb : kPngGrey, pixels.data(),
                         path);
}

// ---- recording --------------------------------------------------------------------------

int CameraControl::CameraStartRecord(const char* path, int arg1, int arg2, int frameRate) {
  // Recording has its own lock, so pushing frames does not wait for a snapshot or parameter load
  // that holds m_ctrlLock.
  std::lock_guard<std::mutex> lock(m_recordLock);
  // A recording still open is finished first, so its file stays playable.
  if (m_aviFile) FinishRecording();
  m_recordWords[0] = arg1;
  m_recordWords[1] = arg2;
  m_recordFrameRate = frameRate;
  // Dropped because the next recording may use another frame size; CameraPushOneFrame allocates it
  // again when needed.
  m_recordBuffer.reset();
  m_aviFile = AVI_open_output_file(path);
  if (!m_aviFile) {
    TLOG_Q("open avi file failed\n");
    return CAMERA_STATUS_FILE_OPEN_FAILED;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraPushOneFrame(const unsigned char* buffer, const _stImageInfo* info) {
  std::lock_guard<std::mutex> lock(m_recordLock);
  if (!m_aviFile) {
    TLOG_Q("the record is not start, push frame to record file failed\n");
    return CAMERA_STATUS_FAILED;
  }
  if (!buffer || !info) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t width = info->uWidth, height = info->uHeight;
  // Recorded frames take 3 bytes per pixel whatever the input format. The limit is INT_MAX because
  // AVI_write_frame receives the size as an int.
  const uint64_t frameBytes = uint64_t{width} * height * kRecordBytesPerPixel;
  if (width == 0 || height == 0 || frameBytes > INT_MAX) {
    TLOG_Q("frame size %ux%u cannot be recorded\n", width, height);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // The stream takes its size from the frame pushed while the file is still empty. The size is not
  // known in CameraStartRecord, so only the frame rate is remembered there.
  if (AVI_video_frames(m_aviFile) == 0 &&
      AVI_set_video(m_aviFile, w, h, double(m_recordFrameRate), "RGB") != 0) {
    TLOG_Q("write frame to avi file failed\n");
    return CAMERA_STATUS_FILE_IO_FAILED;
  }
  // One stream has one frame size. A changed size is refused, but the recording stays open and
  // later frames of the right size are still accepted.
  if (w != AVI_video_width(m_aviFile) || h != AVI_video_height(m_aviFile)) {
    TLOG_Q("frame size error, the width or height of frame is changed.\n");
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  const PixelFormat* f = FindPixelFormat(info->uMediaType);
  if (!f) return CAMERA_STATUS_NOT_SUPPORTED;
  const uint64_t rowIn = uint64_t{width} * uint64_t(f->inBytes);
  // The input is measured with its own bytes per pixel, not the 3 recorded ones, so the conversion
  // below stays within uBytes.
  if (rowIn * height > info->uBytes) {
    TLOG_Q("image of %u bytes is shorter than %ux%u pixels\n", info->uBytes, width, height);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  if (!m_recordBuffer) {
    // Kept for the following frames until the recording is finished or a new one starts. The
    // nothrow form turns a failed allocation into a status instead of an exception.
    m_recordBuffer.reset(new (std::nothrow) uint8_t[frameBytes]);
    if (!m_recordBuffer) return CAMERA_STATUS_FAILED;
  }
  // Stored bottom row first under the positive height of the stream
  // format, so that players show the image upright.
  const size_t rowOut = size_t(width) * kRecordBytesPerPixel;
  // Input row y goes to output row height - 1 - y: with 480 rows, row 0 lands in row 479 and row
  // 479 in row 0.
  for (uint32_t y = 0; y < height; ++y)
    ConvertPixels(buffer + y * rowIn, width, *f, f->bgrOrder, kRecordBytesPerPixel,
                  m_recordBuffer.get() + (height - 1 - y) * rowOut);
  if (AVI_write_frame(m_aviFile, m_recordBuffer.get(), static_cast<int>(frameBytes), 1) != 0) {
    TLOG_Q("write frame to avi file failed\n");
    return CAMERA_STATUS_FILE_IO_FAILED;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraStopRecord() {
  std::lock_guard<std::mutex> lock(m_recordLock);
  if (!m_aviFile) {
    TLOG_Q("the record is not start, push frame to record file failed\n");
    return CAMERA_STATUS_FAILED;
  }
  // The recording is over either way; the status only tells whether closing the file succeeded.
  return FinishRecording() ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FILE_IO_FAILED;
}

// The caller must hold m_recordLock and have an open m_aviFile. The lock is not taken here because
// std::mutex is not recursive, and every caller already owns it.
bool CameraControl::FinishRecording() {
  m_recordBuffer.reset();
  const int r = AVI_close(m_aviFile);
  // Cleared even when the close failed, so the handle is not used or closed a second time and a
  // new recording can start.
  m_aviFile = nullptr;
  if (r != 0) TLOG_Q("close avi file failed: %s\n", AVI_error_text(AVI_last_error()));
  return r == 0;
}

void CameraControl::CloseRecording() {
  std::lock_guard<std::mutex> lock(m_recordLock);
  // Unlike CameraStopRecord, having no open recording is normal here and is neither logged nor
  // reported.
  if (m_aviFile) FinishRecording();
}
