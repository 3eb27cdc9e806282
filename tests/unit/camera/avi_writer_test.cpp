// TEST_LABELS: unit
// TEST_TIMEOUT: 120
// The AVI writer: header area, frame chunks, index and final header byte by
// byte, and the files read back by ffprobe and ffmpeg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ExternalDecoders.h"
#include "camera/AviFile.h"

namespace {

using tavo_test::ReadFileBytes;

// Drives the AVI writer through real files in a temporary directory and checks the bytes that
// reach the disk. A test opens a file, usually sets the video format, writes frames and closes it,
// then loads the whole file and decodes little-endian words and four-character tags at fixed
// offsets. Closing matters to that order, because the index and the final header are checked only
// in closed files; the provisional header is read while the writer is still open. Two tests also
// have ffprobe read the result, so the layout is judged by an independent reader too.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
std::string Tag(const std::vector<uint8_t>& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

class AviWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the XXXXXX in place with the unique
    // name.
    char tmpl[] = "/tmp/avi_writer_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { tavo_test::RunCommand("rm -rf " + tavo_test::Quoted(dir)); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  std::string dir;
};

// A frame whose every byte tells its frame and position.
std::vector<uint8_t> Frame(size_t bytes, int n) {
  std::vector<uint8_t> f(bytes);
  // Values wrap at 256: byte 2 of frame 1 is 14 + 31 = 45. One 1920-byte row advances the pattern
  // by 13440, which is 128 modulo 256, so in frame 0 row 0 starts with 0 and row 479 with 128.
  // That difference lets the row order check below tell top from bottom.
  for (size_t i = 0; i < bytes; ++i) f[i] = static_cast<uint8_t>(i * 7 + n * 31);
  return f;
}

TEST_F(AviWriter, ThreeVgaFramesAtFifteenHaveTheLaidOutFile) {
  const std::string path = Path("three.avi");
  constexpr uint32_t kFrame = 640 * 480 * 3;  // 921600
  AviFile* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  ASSERT_EQ(AVI_set_video(avi, 640, 480, 15.0, "RGB"), 0);
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 3; ++n) {
    frames.push_back(Frame(kFrame, n));
    ASSERT_EQ(AVI_write_frame(avi, frames.back().data(), kFrame, 1), 0);
  }
  EXPECT_EQ(AVI_video_frames(avi), 3);
  EXPECT_EQ(AVI_video_width(avi), 640);
  EXPECT_EQ(AVI_video_height(avi), 480);
  ASSERT_EQ(AVI_close(avi), 0);

  const std::vector<uint8_t> b = ReadFileBytes(path);
  // 2048 header bytes, three chunks of 8 + 921600, the index of 8 + 3 x 16.
  constexpr uint32_t kChunk = 8 + kFrame;
  constexpr uint32_t kIndexAt = 2048 + 3 * kChunk;  // 2766872
  // Fatal, because the readers index without a bounds check and a short file would be read past
  // its end. The sum is 2766872 + 8 + 48.
  ASSERT_EQ(b.size(), 2766928u);
  struct Field {
    size_t at;
    uint32_t want;
  };
  // Sizes leave out the 8 bytes of tag and length before them: the word at 4 is 2766928 - 8, and
  // the JUNK length at 300 is 1732 because its data runs from 304 to the LIST at 2036. The rate at
  // 132 is divided by the scale at 128, 15000000 / 1000000 = 15, while the word at 32 is the
  // rounded microseconds per frame, 1000000 / 15.
  const Field words[] = {
      {4, 2766920},       {16, 192},    {28, 56},   {32, 66667},      {36, 0},
      {44, 0x110},        {48, 3},      {52, 0},    {56, 1},          {64, 640},
      {68, 480},          {92, 116},    {104, 56},  {112, 0},         {128, 1000000},
      {132, 15000000},    {140, 3},     {148, 0xFFFFFFFF}, {168, 40}, {172, 40},
      {176, 640},         {180, 480},   {188, 0},   {192, kFrame},    {216, 76},
      {228, 64},          {300, 1732},  {2040, kIndexAt - 2044},      {2052, kFrame},
      {kIndexAt + 4, 48},
  };
  for (const Field& f : words) EXPECT_EQ(Le32(b, f.at), f.want) << "offset " << f.at;
  // Two 16-bit fields share one word of the stream format: planes, then bits per pixel.
  EXPECT_EQ(Le16(b, 184), 1);
  EXPECT_EQ(Le16(b, 186), 24);
  const std::pair<size_t, const char*> tags[] = {
      {0, "RIFF"},    {8, "AVI "},    {12, "LIST"},   {20, "hdrl"},   {24, "avih"},
      {88, "LIST"},   {96, "strl"},   {100, "strh"},  {108, "vids"},  {164, "strf"},
      {212, "LIST"},  {220, "INFO"},  {224, "ISFT"},  {296, "JUNK"},  {2036, "LIST"},
      {2044, "movi"}, {2048, "00db"}, {kIndexAt, "idx1"},
  };
  for (const auto& t : tags) EXPECT_EQ(Tag(b, t.first), t.second) << "offset " << t.first;
  // An index entry is 16 bytes: tag, flags, chunk position, data length. Positions count from the
  // start of the file and point at the chunk's tag, so entry 1 holds 2048 + 921608 = 923656, and
  // the pixels begin 8 bytes later.
  for (uint32_t n = 0; n < 3; ++n) {
    const size_t e = kIndexAt + 8 + 16 * n;
    EXPECT_EQ(Tag(b, e), "00db");
    EXPECT_EQ(Le32(b, e + 4), 0x10u);
    EXPECT_EQ(Le32(b, e + 8), 2048 + n * kChunk) << "entry " << n;
    EXPECT_EQ(Le32(b, e + 12), kFrame);
    EXPECT_EQ(0, std::memcmp(b.data() + 2048 + n * kChunk + 8, frames[n].data(), kFrame));
  }

  EXPECT_EQ(tavo_test::ProbeVideo(path, "codec_name"), "rawvideo");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "width"), "640");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "height"), "480");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "r_frame_rate"), "15/1");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "nb_read_frames"), "3");
  // The stream is bottom row first: ffmpeg hands out the last stored row
  // first, so the first frame's top row is its stored row 479.
  const std::vector<uint8_t> decoded = tavo_test::DecodeVideoBgr(path);
  ASSERT_EQ(decoded.size(), 3u * kFrame);
  EXPECT_EQ(0, std::memcmp(decoded.data(), frames[0].data() + 479 * 1920, 1920));
  // The other end of the flip: the bottom row of the third decoded frame must be its stored row 0.
  EXPECT_EQ(0, std::memcmp(decoded.data() + 2 * kFrame + 479 * 1920, frames[2].data(), 1920));
}

TEST_F(AviWriter, ProvisionalHeaderAndRateRule) {
  struct Case {
    double fps;
    uint32_t usPerFrame, rate;
  };
  // Both numbers are rounded, so 29.97 gives 33367 microseconds (from 33366.7). A rate as small as
  // 0.0005 counts as no rate: both fields stay 0, although 0.0005 x 1000000 would be 500.
  const Case cases[] = {
      {15.0, 66667, 15000000}, {30.0, 33333, 30000000}, {25.0, 40000, 25000000},
      {29.97, 33367, 29970000}, {0.0, 0, 0},            {0.0005, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = Path("rate.avi");
    AviFile* avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_set_video(avi, 4, 2, c.fps, "RGB"), 0);
    // Read before the close, so the header must already have reached the file when AVI_set_video
    // returns.
    const std::vector<uint8_t> b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(Le32(b, 32), c.usPerFrame) << c.fps;
    EXPECT_EQ(Le32(b, 132), c.rate) << c.fps;
    // Provisional: sizes unknown, no frames yet, JUNK up to the frame list.
    EXPECT_EQ(Le32(b, 4), 0xFEFFF003u);
    EXPECT_EQ(Le32(b, 2040), 0xFEFFF003u);
    EXPECT_EQ(Le32(b, 48), 0u);
    EXPECT_EQ(Le32(b, 140), 0u);
    EXPECT_EQ(Tag(b, 212), "JUNK");
    // Here JUNK starts at 212, where the closed file has its INFO list: 220 + 1816 = 2036 still
    // ends it at the frame list.
    EXPECT_EQ(Le32(b, 216), 1816u);
    EXPECT_EQ(Le32(b, 192), 24u);
    ASSERT_EQ(AVI_close(avi), 0);
    ::unlink(path.c_str());
  }
  // A compressor code other than "RGB..." goes into both handler fields.
  const std::string path = Path("fourcc.avi");
  AviFile* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  // Five characters on purpose: only the first four fit a handler field.
  ASSERT_EQ(AVI_set_video(avi, 2, 2, 10.0, "MJPGX"), 0);
  ASSERT_EQ(AVI_close(avi), 0);
  const std::vector<uint8_t> b = ReadFileBytes(path);
  EXPECT_EQ(Tag(b, 112), "MJPG");
  EXPECT_EQ(Tag(b, 188), "MJPG");
}

TEST_F(AviWriter, OddFrameIsPaddedWithAZeroByte) {
  const std::string path = Path("odd.avi");
  AviFile* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  ASSERT_EQ(AVI_set_video(avi, 3, 3, 15.0, "RGB"), 0);
  // The caller's byte after the frame is not zero: the pad must not be it.
  std::vector<uint8_t> data(28, 0xAA);
  ASSERT_EQ(AVI_write_frame(avi, data.data(), 27, 1), 0);
  ASSERT_EQ(AVI_write_frame(avi, data.data(), 27, 0), 0);
  ASSERT_EQ(AVI_close(avi), 0);
  const std::vector<uint8_t> b = ReadFileBytes(path);
  // Each chunk takes 8 + 27 + 1 = 36 bytes.
  ASSERT_EQ(b.size(), 2048u + 36 + 36 + 8 + 32);
  // The stored length leaves out the pad, so a reader has to round it up to find the next chunk at
  // 2048 + 36 = 2084.
  EXPECT_EQ(Le32(b, 2052), 27u);
  EXPECT_EQ(b[2048 + 8 + 26], 0xAA);
  EXPECT_EQ(b[2048 + 8 + 27], 0x00);
  EXPECT_EQ(Tag(b, 2084), "00db");
  const size_t index = 2048 + 72;
  EXPECT_EQ(Le32(b, index + 8 + 8), 2048u);
  EXPECT_EQ(Le32(b, index + 8 + 12), 27u);
  EXPECT_EQ(Le32(b, index + 24 + 4), 0u);  // not a key frame
  EXPECT_EQ(Le32(b, index + 24 + 8), 2084u);
}

TEST_F(AviWriter, EmptyFileEndsAtItsIndexOverAnOlderLongerFile) {
  const std::string path = Path("empty.avi");
  {
    // Filled with 0xFF and longer than the new file, so bytes left over from it would show up in
    // the size or in the zero fields below.
    const std::vector<uint8_t> old(10000, 0xFF);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(old.data(), 1, old.size(), f), old.size());
    std::fclose(f);
  }
  AviFile* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  ASSERT_EQ(AVI_close(avi), 0);
  const std::vector<uint8_t> b = ReadFileBytes(path);
  // Header area plus an index header with no entries; the frame list's length of 4 covers just its
  // "movi" tag.
  ASSERT_EQ(b.size(), 2056u);
  EXPECT_EQ(Le32(b, 4), 2048u);
  EXPECT_EQ(Le32(b, 32), 0u);
  EXPECT_EQ(Le32(b, 64), 0u);
  EXPECT_EQ(Le32(b, 68), 0u);
  EXPECT_EQ(Le32(b, 132), 0u);
  EXPECT_EQ(Le32(b, 2040), 4u);
  EXPECT_EQ(Tag(b, 2048), "idx1");
  EXPECT_EQ(Le32(b, 2052), 0u);
}

TEST_F(AviWriter, RefusedFramesLeaveTheFileAsItWas) {
  const std::string path = Path("limit.avi");
  AviFile* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  ASSERT_EQ(AVI_set_video(avi, 2, 2, 15.0, "RGB"), 0);
  const std::vector<uint8_t> frame(12, 1);
  ASSERT_EQ(AVI_write_frame(avi, frame.data(), 12, 1), 0);  // one index entry

  // position + length + 16 x entries + 32 reaching 0xFEFFF800 is refused.
  const int64_t pos = avi->pos;
  // With one entry written, pos + 12 + 16 + 32 lands exactly on the limit, which shows that
  // reaching it is already too much. Setting pos by hand avoids writing a file of about 4 GB.
  avi->pos = 0xFEFFF800 - 12 - 16 - 32;
  EXPECT_EQ(AVI_write_frame(avi, frame.data(), 12, 1), -1);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_SIZELIM);
  // A sum past what 32 signed bits hold (nothing is read from the frame).
  avi->pos = 0x80000000;
  // 0x80000000 + 0x7F000000 is 0xFF000000, above the limit but negative if held in 32 signed bits.
  // The buffer has only 12 bytes, so the refusal must come before any read.
  EXPECT_EQ(AVI_write_frame(avi, frame.data(), 0x7F000000, 1), -1);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_SIZELIM);
  avi->pos = pos;

  avi->mode = AVI_MODE_READ;
  EXPECT_EQ(AVI_write_frame(avi, frame.data(), 12, 1), -1);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_NOT_PERM);
  avi->mode = AVI_MODE_WRITE;

  // A chunk that cannot be written: its index entry is withdrawn and the
  // next chunk goes where it would have begun.
  const int real = ::dup(avi->fdes);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // /dev/full opens normally but fails every write for lack of space. Putting it under the
  // writer's own descriptor number makes the next write fail, and the duplicate in real keeps the
  // file open to be put back.
  ASSERT_GE(::dup2(full, avi->fdes), 0);
  EXPECT_EQ(AVI_write_frame(avi, frame.data(), 12, 1), -1);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_WRITE);
  ASSERT_GE(::dup2(real, avi->fdes), 0);
  ::close(full);
  ::close(real);
  EXPECT_EQ(AVI_video_frames(avi), 1);
  ASSERT_EQ(AVI_write_frame(avi, frame.data(), 12, 1), 0);
  ASSERT_EQ(AVI_close(avi), 0);

  const std::vector<uint8_t> b = ReadFileBytes(path);
  const size_t index = 2048 + 2 * 20;
  ASSERT_EQ(b.size(), index + 8 + 32);
  EXPECT_EQ(Le32(b, 48), 2u);
  EXPECT_EQ(Le32(b, index + 4), 32u);
  EXPECT_EQ(Le32(b, index + 8 + 8), 2048u);
  // 2048 + 20: the chunk written after the failure directly follows the first, leaving no gap.
  EXPECT_EQ(Le32(b, index + 24 + 8), 2068u);
  EXPECT_EQ(tavo_test::ProbeVideo(path, "nb_read_frames"), "2");
}

TEST_F(AviWriter, OpenFailuresAndTheFileMode) {
  EXPECT_EQ(AVI_open_output_file(Path("no/such/dir.avi").c_str()), nullptr);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_OPEN);
  EXPECT_EQ(AVI_open_output_file(nullptr), nullptr);
  // The header area cannot be written.
  EXPECT_EQ(AVI_open_output_file("/dev/full"), nullptr);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_WRITE);

  // 0644 under the process's mask, which stays as it was.
  const mode_t old = ::umask(027);
  const std::string path = Path("mode.avi");
  AviFile* avi = AVI_open_output_file(path.c_str());
  // The mask can be read only by setting it, so this call sets the value already expected and
  // returns the one in force. The old mask is restored before the assertions, since a failing
  // ASSERT would leave the test with the mask changed.
  const mode_t during = ::umask(027);
  ::umask(old);
  ASSERT_NE(avi, nullptr);
  EXPECT_EQ(during, 027u);
  ASSERT_EQ(AVI_close(avi), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0644 with the bits of 027 cleared is 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AviErrorText, ByNumber) {
  // 20 gives the same text as 14, so a number past the end of the list still yields a string.
  const std::pair<int, const char*> cases[] = {
      {0, "avilib - No Error"},
      {1, "avilib - AVI file size limit reached"},
      {5, "avilib - Error writing index (file may still be useable)"},
      {7, "avilib - Operation (read/write) not permitted"},
      {13, "avilib - operation needs an index"},
      {14, "avilib - Unkown Error"},
      {20, "avilib - Unkown Error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(AVI_error_text(c.first), c.second) << c.first;
}

}  // namespace
