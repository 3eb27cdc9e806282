// The AVI library's writing side: RIFF AVI files holding one uncompressed (or
// four-character-coded) video stream, a 2048-byte header area, "00db" frame
// chunks and an "idx1" index. Failures return null or -1 and set the
// process-wide last-error number, whose texts all begin "avilib - ".
#pragma once

#include <cstdint>
#include <vector>

enum AviMode : int { AVI_MODE_WRITE = 0, AVI_MODE_READ = 1 };

// Numbers of AVI_last_error.
enum AviError : int {
  AVI_ERR_NONE = 0,
  AVI_ERR_SIZELIM = 1,
  AVI_ERR_OPEN = 2,
  AVI_ERR_READ = 3,
  AVI_ERR_WRITE = 4,
  AVI_ERR_WRITE_INDEX = 5,
  AVI_ERR_CLOSE = 6,
  AVI_ERR_NOT_PERM = 7,
  AVI_ERR_NO_MEM = 8,
  AVI_ERR_NO_AVI = 9,
  AVI_ERR_NO_HDRL = 10,
  AVI_ERR_NO_MOVI = 11,
  AVI_ERR_NO_VIDS = 12,
  AVI_ERR_NO_IDX = 13,
  AVI_ERR_UNKNOWN = 14,
};

// One open file; the open call allocates it and AVI_close frees it.
struct AviFile {
  static constexpr int64_t kHeaderBytes = 2048;  // header area before the first chunk
  static constexpr int kIndexEntryBytes = 16;
  static constexpr int kIndexGrowth = 4096;  // entries added when the index is full

  int fdes = -1;
  int mode = AVI_MODE_WRITE;
  int width = 0;
  int height = 0;
  double fps = 0.0;
  char compressor[8] = {};  // all zero for uncompressed video
  int video_frames = 0;
  int max_len = 0;  // largest chunk length entered into the index
  int64_t pos = kHeaderBytes;  // where the next chunk is written
  int n_idx = 0;  // index entries collected
  int max_idx = 0;  // index entries allocated
  std::vector<uint8_t> idx;  // entries in their 16-byte file form
  int64_t last_pos = 0;
  int last_len = 0;
  int must_use_index = 0;
  int anum = 0;  // audio tracks (the writer adds none)
};

// The last error of any AVI operation in this process; never cleared.
int AVI_last_error();
// The text of an error number; numbers from 14 up share the text of 14.
const char* AVI_error_text(int number);

AviFile* AVI_open_output_file(const char* path);
int AVI_set_video(AviFile* avi, int width, int height, double fps, const char* compressor);
int AVI_write_frame(AviFile* avi, const unsigned char* data, int length, int keyframe);
int AVI_close(AviFile* avi);

int AVI_video_frames(const AviFile* avi);
int AVI_video_width(const AviFile* avi);
int AVI_video_height(const AviFile* avi);
