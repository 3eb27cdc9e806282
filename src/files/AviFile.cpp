/*
 * Writes an AVI file with one video stream and an index at the end. Opening reserves a fixed
 * 2048-byte header area, AVI_set_video fills it with provisional sizes, each frame is appended at
 * `pos` while its index entry stays in memory, and AVI_close appends the index and rewrites the
 * header with the real sizes. Writes go to explicit offsets, so `pos` alone decides where the next
 * chunk lands and moves on only after a complete write. Failures also leave a number in one
 * process-wide variable.
 */
#include "files/AviFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "files/LittleEndian.h"

namespace {

// Shared by all files and threads, and not reset by a success, so read it only after a call has
// failed. Being atomic, it stays readable while another thread stores to it.
std::atomic<int> g_lastError{AVI_ERR_NONE};

void SetError(int number) { g_lastError.store(number); }

// Indexed by error number. The assertion below checks the count but not the order, so a new text
// must sit at its number's position.
const char* const kErrorTexts[] = {
    "avilib - No Error",
    "avilib - AVI file size limit reached",
    "avilib - Error opening AVI file",
    "avilib - Error reading from AVI file",
    "avilib - Error writing to AVI file",
    "avilib - Error writing index (file may still be useable)",
    "avilib - Error closing AVI file",
    "avilib - Operation (read/write) not permitted",
    "avilib - Out of memory (malloc failed)",
    "avilib - Not an AVI file",
    "avilib - AVI file has no header list (corrupted?)",
    "avilib - AVI file has no MOVI list (corrupted?)",
    "avilib - AVI file has no video data",
    "avilib - operation needs an index",
    "avilib - Unkown Error",
};
static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == AVI_ERR_UNKNOWN + 1, "one text per number");

// A file with the next chunk and its index must stay below this many bytes.
constexpr int64_t kFileSizeLimit = 0xFEFFF800;
// RIFF and frame-list sizes of a header written before the file is closed.
constexpr uint32_t kProvisionalSize = 0xFEFFF003;
constexpr uint32_t kTimeScale = 1000000;  // stream rate is frames per this many seconds
// The stream list starts at 88 and has 8 bytes of tag and size plus 116 of content: 88 + 8 + 116 =
// 212.
constexpr int kListCounterStart = 212;  // end of the video stream list
// Tag, size and "movi" take 12 bytes from here, so the first frame chunk starts at 2036 + 12 =
// 2048, right after the header area.
constexpr int kJunkEnd = 2036;  // the frame list header begins here
constexpr int kMoviListOffset = 2044;  // the frame list size counts from its "movi"
constexpr uint32_t kFlagHasIndex = 0x10, kFlagMustUseIndex = 0x20, kFlagIsInterleaved = 0x100;
constexpr uint32_t kIndexKeyFrame = 0x10;

using le::Put16;
using le::Put32;
void PutTag(uint8_t* p, const char* tag) { std::memcpy(p, tag, 4); }

// Writes all `n` bytes at `offset`, repeating short writes.
bool WriteAll(int fd, const void* data, size_t n, int64_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // With `n` 0 nothing is written and the result is true, so an empty frame or index may come with
  // a null pointer.
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too; retrying it could loop forever.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return true;
}

// A double turned into a 32-bit header value, 0 for what does not fit.
uint32_t HeaderValue(double v) {
  // Written as a negated comparison so that NaN is caught as well. The range is tested first
  // because converting a double that does not fit is undefined.
  if (!(v >= 0.0) || v >= 4294967296.0) return 0;
  return static_cast<uint32_t>(v);
}

// Microseconds per frame and stream rate of a frame rate.
void RateRule(double fps, uint32_t* usPerFrame, uint32_t* rate) {
  // 25 fps gives 40000 microseconds and a rate of 25000000, which over the scale of 1000000 is 25
  // again. The added 0.5 rounds to nearest: 29.97 gives 33366.7 and is stored as 33367. NaN and
  // rates under 0.001 store zeros.
  if (!(fps >= 0.001)) {
    *usPerFrame = 0;
    *rate = 0;
    return;
  }
  *usPerFrame = HeaderValue(1000000.0 / fps + 0.5);
  *rate = HeaderValue(fps * 1000000.0 + 0.5);
}

// The 2048-byte header area; `final` is the form written by AVI_close, with
// the frame list ending at `indexOffset`.
void BuildHeader(const AviFile& avi, bool final, bool indexWritten, int64_t indexOffset,
                 uint8_t* h) {
  // Fields not set below stay zero, including the software-name text.
  std::memset(h, 0, AviFile::kHeaderBytes);
  uint32_t usPerFrame = 0, rate = 0;
  RateRule(avi.fps, &usPerFrame, &rate);
  uint32_t flags = kFlagHasIndex | kFlagIsInterleaved;
  if (avi.must_use_index) flags |= kFlagMustUseIndex;
  // A file closed without its index must not claim one, so both index flags go, even if
  // `must_use_index` is set.
  if (final && !indexWritten) flags = kFlagIsInterleaved;
  const uint32_t frames = final ? static_cast<uint32_t>(avi.video_frames) : 0;
  // Multiplied in 64 bits because width * height * 3 can overflow an int; 1920 x 1080 gives
  // 6220800.
  const uint32_t imageSize =
      static_cast<uint32_t>(int64_t{avi.width} * avi.height * 3);  // the field's 32 bits
  const int counter = kListCounterStart;

  PutTag(h + 0, "RIFF");
  // A RIFF size leaves out its own 8 bytes of tag and size. At close `pos` is the end of the file,
  // past the index if that was written.
  Put32(h + 4, final ? static_cast<uint32_t>(avi.pos - 8) : kProvisionalSize);
  PutTag(h + 8, "AVI ");
  PutTag(h + 12, "LIST");
  // The header list's size counts from its "hdrl" at 20: 212 - 20 = 192.
  Put32(h + 16, counter - 20);
  PutTag(h + 20, "hdrl");
  PutTag(h + 24, "avih");
  Put32(h + 28, 56);
  Put32(h + 32, usPerFrame);
  Put32(h + 44, flags);
  Put32(h + 48, frames);
  Put32(h + 56, 1 + avi.anum);
  Put32(h + 64, static_cast<uint32_t>(avi.width));
  Put32(h + 68, static_cast<uint32_t>(avi.height));

  PutTag(h + 88, "LIST");
  Put32(h + 92, 116);
  PutTag(h + 96, "strl");
  PutTag(h + 100, "strh");
  Put32(h + 104, 56);
  PutTag(h + 108, "vids");
  std::memcpy(h + 112, avi.compressor, 4);
  Put32(h + 128, kTimeScale);
  Put32(h + 132, rate);
  Put32(h + 140, frames);
  Put32(h + 148, 0xFFFFFFFFu);
  PutTag(h + 164, "strf");
  Put32(h + 168, 40);
  Put32(h + 172, 40);
  Put32(h + 176, static_cast<uint32_t>(avi.width));
  Put32(h + 180, static_cast<uint32_t>(avi.height));
  Put16(h + 184, 1);
  Put16(h + 186, 24);
  std::memcpy(h + 188, avi.compressor, 4);
  Put32(h + 192, imageSize);

  int at = counter;
  if (final) {
    // An empty INFO list with a software-name field.
    PutTag(h + at, "LIST");
    // 4 bytes of "INFO", 8 of field header and 64 of text make 76; with the list's own 8 bytes the
    // block takes 84.
    Put32(h + at + 4, 76);
    PutTag(h + at + 8, "INFO");
    PutTag(h + at + 12, "ISFT");
    Put32(h + at + 16, 64);
    at += 84;
  }
  PutTag(h + at, "JUNK");
  // The filler absorbs the difference between the two forms: 2036 - 212 - 8 = 1816 before closing,
  // 2036 - 296 - 8 = 1732 after. The frame list thus keeps its place and no frame has to move.
  Put32(h + at + 4, static_cast<uint32_t>(kJunkEnd - at - 8));

  PutTag(h + kJunkEnd, "LIST");
  // For a file without frames the index begins at 2048, which gives 4, just the "movi" tag.
  Put32(h + kJunkEnd + 4,
        final ? static_cast<uint32_t>(indexOffset - kMoviListOffset) : kProvisionalSize);
  PutTag(h + kMoviListOffset, "movi");
}

bool WriteHeader(const AviFile& avi, bool final, bool indexWritten, int64_t indexOffset) {
  uint8_t header[AviFile::kHeaderBytes];
  BuildHeader(avi, final, indexWritten, indexOffset, header);
  return WriteAll(avi.fdes, header, sizeof header, 0);
}

}  // namespace

int AVI_last_error() { return g_lastError.load(); }

const char* AVI_error_text(int number) {
  if (number < 0 || number > AVI_ERR_UNKNOWN) number = AVI_ERR_UNKNOWN;
  return kErrorTexts[number];
}

AviFile* AVI_open_output_file(const char* path) {
  AviFile* avi = new (std::nothrow) AviFile();
  if (!avi) {
    SetError(AVI_ERR_NO_MEM);
    return nullptr;
  }
  // The kernel applies the process's file-creation mask to 0644; an existing
  // file is cut to its new length when it is closed.
  avi->fdes = path ? ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644) : -1;
  if (avi->fdes < 0) {
    SetError(AVI_ERR_OPEN);
    delete avi;
    return nullptr;
  }
  // Reserves the header area so that frames can follow before the final header is known.
  const uint8_t zeros[AviFile::kHeaderBytes] = {};
  if (!WriteAll(avi->fdes, zeros, sizeof zeros, 0)) {
    ::close(avi->fdes);
    SetError(AVI_ERR_WRITE);
    delete avi;
    return nullptr;
  }
  avi->pos = AviFile::kHeaderBytes;
  return avi;
}

int AVI_set_video(AviFile* avi, int width, int height, double fps, const char* compressor) {
  // A null or read-mode handle is left alone and still answers 0.
  if (!avi || avi->mode == AVI_MODE_READ) return 0;
  avi->width = width;
  avi->height = height;
  avi->fps = fps;
  std::memset(avi->compressor, 0, sizeof avi->compressor);
  // Names beginning with "RGB" leave the code as four zero bytes. Other names are cut to four
  // characters, and shorter ones are padded with zeros.
  if (compressor && std::strncmp(compressor, "RGB", 3) != 0)
    std::strncpy(avi->compressor, compressor, 4);
  if (!WriteHeader(*avi, false, false, 0)) {
    SetError(AVI_ERR_CLOSE);
    return -1;
  }
  return 0;
}

int AVI_write_frame(AviFile* avi, const unsigned char* data, int length, int keyframe) {
  if (!avi) return -1;
  if (avi->mode == AVI_MODE_READ) {
    SetError(AVI_ERR_NOT_PERM);
    return -1;
  }
  if (length < 0 || (length > 0 && !data)) {
    SetError(AVI_ERR_WRITE);
    return -1;
  }
  // The sum covers this frame, the entries so far and 32 bytes more: 8 for the chunk header, 8 for
  // the index header and 16 for this frame's entry. A refused frame changes nothing, so the file
  // can still be closed with the frames it has.
  const int64_t total = avi->pos + length + int64_t{AviFile::kIndexEntryBytes} * avi->n_idx + 32;
  if (total >= kFileSizeLimit) {
    SetError(AVI_ERR_SIZELIM);
    return -1;
  }

  if (avi->n_idx >= avi->max_idx) {
    try {
      // The vector grows before `max_idx` does, so a failed allocation leaves the old capacity and
      // entries valid.
      avi->idx.resize(size_t(avi->max_idx + AviFile::kIndexGrowth) * AviFile::kIndexEntryBytes);
    } catch (const std::bad_alloc&) {
      SetError(AVI_ERR_NO_MEM);
      return -1;
    }
    avi->max_idx += AviFile::kIndexGrowth;
  }
  // Taken after the resize, which may move the storage.
  uint8_t* entry = avi->idx.data() + size_t(avi->n_idx) * AviFile::kIndexEntryBytes;
  PutTag(entry, "00db");
  Put32(entry + 4, keyframe ? kIndexKeyFrame : 0);
  // Offsets are counted from the start of the file, so the first frame's entry says 2048.
  Put32(entry + 8, static_cast<uint32_t>(avi->pos));
  Put32(entry + 12, static_cast<uint32_t>(length));

  uint8_t chunk[8];
  PutTag(chunk, "00db");
  Put32(chunk + 4, static_cast<uint32_t>(length));
  const uint8_t pad = 0;  // never a byte of the caller's beyond `length`
  int64_t at = avi->pos;
  bool ok = WriteAll(avi->fdes, chunk, sizeof chunk, at);
  at += sizeof chunk;
  ok = ok && WriteAll(avi->fdes, data, size_t(length), at);
  at += length;
  if (ok && (length & 1)) ok = WriteAll(avi->fdes, &pad, 1, at);
  if (!ok) {
    // The next chunk goes where this one began; its entry is withdrawn.
    SetError(AVI_ERR_WRITE);
    return -1;
  }
  // Reached only when the whole chunk is on file; until here neither the entry count nor `pos` has
  // changed.
  ++avi->n_idx;
  if (length > avi->max_len) avi->max_len = length;
  avi->last_pos = avi->pos;
  avi->last_len = length;
  // Chunks start on even offsets. A 5-byte frame at 2048 takes 8 + 5 + 1 pad byte, so the next
  // starts at 2062; the stored length stays 5.
  avi->pos += 8 + ((int64_t{length} + 1) & ~int64_t{1});
  ++avi->video_frames;
  return 0;
}

int AVI_close(AviFile* avi) {
  if (!avi) return -1;
  int result = 0;
  if (avi->mode == AVI_MODE_WRITE) {
    // Kept because `pos` moves past the index below, while the frame list must end where the index
    // begins.
    const int64_t indexOffset = avi->pos;
    const uint32_t indexBytes = static_cast<uint32_t>(avi->n_idx) * AviFile::kIndexEntryBytes;
    uint8_t head[8];
    PutTag(head, "idx1");
    Put32(head + 4, indexBytes);
    bool indexWritten = WriteAll(avi->fdes, head, sizeof head, avi->pos) &&
                        WriteAll(avi->fdes, avi->idx.data(), indexBytes, avi->pos + 8);
    if (indexWritten) {
      // If the index failed, `pos` stays put and the truncation below cuts off whatever part of it
      // was written.
      avi->pos += int64_t{indexBytes} + 8;
    } else {
      SetError(AVI_ERR_WRITE_INDEX);
      result = -1;
    }
    // The truncation also removes the tail of a longer file that existed under this path, since
    // opening does not empty it. If the header fails, it is skipped.
    if (!WriteHeader(*avi, true, indexWritten, indexOffset) ||
        ::ftruncate(avi->fdes, static_cast<off_t>(avi->pos)) != 0) {
      SetError(AVI_ERR_CLOSE);
      result = -1;
    }
  }
  // Closing can report a late write error, which matters for a written file and is ignored for one
  // that was read. The handle is freed even when the result is -1, so it must not be used or
  // closed again.
  if (::close(avi->fdes) != 0 && avi->mode == AVI_MODE_WRITE) {
    SetError(AVI_ERR_CLOSE);
    result = -1;
  }
  delete avi;
  return result;
}

int AVI_video_frames(const AviFile* avi) { return avi ? avi->video_frames : 0; }
int AVI_video_width(const AviFile* avi) { return avi ? avi->width : 0; }
int AVI_video_height(const AviFile* avi) { return avi ? avi->height : 0; }
