// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 180
// The AVI writer: header area, frame chunks, index and final header byte by
// byte, and the files read back by ffprobe and ffmpeg; the controller's
// recording of pushed images.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraControlFixture.h"
#include "ExternalDecoders.h"
#include "LogCapture.h"
#include "files/AviFile.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"

namespace {

using tavo_test::FrameInfo;
using tavo_test::ReadFileBytes;

// Reads four bytes, lowest first, as RIFF numbers are stored. Each upper byte is widened to
// uint32_t before its shift, because a plain byte would promote to int and 0x80 << 24 does not fit
// there. There is no range check: at + 3 must lie inside b, which is why most tests assert the
// file size before they read fields.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
std::string Tag(const std::vector<uint8_t>& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Gives each test a fresh directory, so fixed names such as "three.avi" cannot collide between
// test processes running at the same time.
class AviWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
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
  // The value wraps at 256. With 1920-byte rows, row 0 of frame 0 starts with 0 and row 479 with
  // 479 * 1920 * 7 mod 256 = 128, so a flipped image shows up. Frames 0, 1 and 2 start with 0, 31
  // and 62, so swapped frames show up too.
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
  // 2048 + 3 * 921608 = 2766872 is where the index begins. Its 8-byte head and three 16-byte
  // entries bring the file to 2766928 bytes, and the RIFF size at offset 4 leaves out the first 8
  // of them: 2766920.
  constexpr uint32_t kIndexAt = 2048 + 3 * kChunk;  // 2766872
  ASSERT_EQ(b.size(), 2766928u);
  struct Field {
    size_t at;
    uint32_t want;
  };
  // The sizes chain the lists together: a size field at s covers the bytes from s + 4 on. So 16
  // holds 192 and the next list starts at 20 + 192 = 212; 216 holds 76 and JUNK starts at 220 + 76
  // = 296; 300 holds 1732 and the frame list starts at 304 + 1732 = 2036. Changing one length
  // moves everything behind it, except that JUNK takes up the difference before 2036.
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
  EXPECT_EQ(Le16(b, 184), 1);
  EXPECT_EQ(Le16(b, 186), 24);
  const std::pair<size_t, const char*> tags[] = {
      {0, "RIFF"},    {8, "AVI "},    {12, "LIST"},   {20, "hdrl"},   {24, "avih"},
      {88, "LIST"},   {96, "strl"},   {100, "strh"},  {108, "vids"},  {164, "strf"},
      {212, "LIST"},  {220, "INFO"},  {224, "ISFT"},  {296, "JUNK"},  {2036, "LIST"},
      {2044, "movi"}, {2048, "00db"}, {kIndexAt, "idx1"},
  };
  for (const auto& t : tags) EXPECT_EQ(Tag(b, t.first), t.second) << "offset " << t.first;
  for (uint32_t n = 0; n < 3; ++n) {
    // Skips the 8-byte index head, then 16 bytes per entry: tag, flags, offset, length.
    const size_t e = kIndexAt + 8 + 16 * n;
    EXPECT_EQ(Tag(b, e), "00db");
    EXPECT_EQ(Le32(b, e + 4), 0x10u);
    // Offsets count from the start of the file, not from the "movi" tag, so the first entry says
    // 2048. They point at the chunk's tag, hence the extra 8 when the frame bytes are compared
    // below.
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
  // The same flip seen from the other end: the last row ffmpeg gives for the third frame is the
  // first row stored in its chunk.
  EXPECT_EQ(0, std::memcmp(decoded.data() + 2 * kFrame + 479 * 1920, frames[2].data(), 1920));
}

TEST_F(AviWriter, ProvisionalHeaderAndRateRule) {
  struct Case {
    double fps;
    uint32_t usPerFrame, rate;
  };
  // The time per frame is 1000000 / fps rounded to the nearest whole number: 29.97 gives 33366.7
  // and so 33367. The rate is fps * 1000000, over the scale of 1000000 at offset 128. 0.0005
  // counts as no rate at all; worked out, it would have given 2000000000 and 500.
  const Case cases[] = {
      {15.0, 66667, 15000000}, {30.0, 33333, 30000000}, {25.0, 40000, 25000000},
      {29.97, 33367, 29970000}, {0.0, 0, 0},            {0.0005, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = Path("rate.avi");
    AviFile* avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_set_video(avi, 4, 2, c.fps, "RGB"), 0);
    // The file is read while the writer still has it open, so AVI_set_video must already have put
    // the complete 2048-byte header area on disk.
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
    // Without the INFO list the filler starts earlier, at 212, and still ends at the frame list:
    // 220 + 1816 = 2036. Frame data therefore begins at 2048 before and after the final header is
    // written.
    EXPECT_EQ(Le32(b, 216), 1816u);
    // 4 x 2 pixels of 3 bytes. The image size comes from the dimensions alone, before a frame has
    // been seen.
    EXPECT_EQ(Le32(b, 192), 24u);
    ASSERT_EQ(AVI_close(avi), 0);
    ::unlink(path.c_str());
  }
  // A compressor code other than "RGB..." goes into both handler fields.
  const std::string path = Path("fourcc.avi");
  AviFile* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  // The fifth letter shows that just the first four characters of the code are taken.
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
  // A 27-byte frame takes 8 + 27 + 1 = 36 bytes, so that the next chunk starts at an even offset.
  // Two of those, the 8-byte index head and two 16-byte entries follow the header area.
  ASSERT_EQ(b.size(), 2048u + 36 + 36 + 8 + 32);
  // The length field and the index entry both give the true 27 bytes; a reader has to add the pad
  // itself to find the next chunk at 2048 + 36 = 2084.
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
    // Longer than the finished file and filled with 0xFF, so old bytes left behind would show up
    // either in the size or in the fields that must be zero.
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
  // 2048 header bytes and an index head with no entries. AVI_set_video was never called, so the
  // size, time and rate fields are checked to be zero, and the frame list's length of 4 covers
  // just its own "movi" tag.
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
  // With one entry in the index, pos + 12 + 16 * 1 + 32 comes to exactly 0xFEFFF800, the smallest
  // sum that is refused. This pins the comparison: reaching the limit is already too much.
  avi->pos = 0xFEFFF800 - 12 - 16 - 32;
  EXPECT_EQ(AVI_write_frame(avi, frame.data(), 12, 1), -1);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_SIZELIM);
  // A sum past what 32 signed bits hold (nothing is read from the frame).
  avi->pos = 0x80000000;
  // The sum starts at 0x80000000 + 0x7F000000 = 0xFF000000, which would be negative in 32 signed
  // bits and so pass for small. The buffer holds only 12 bytes, so the refusal has to come before
  // the frame is read.
  EXPECT_EQ(AVI_write_frame(avi, frame.data(), 0x7F000000, 1), -1);
  EXPECT_EQ(AVI_last_error(), AVI_ERR_SIZELIM);
  // The position must be put back before the next real write, as the chunk offsets and the index
  // place checked at the end depend on it.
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
  // dup2 swaps the target behind the number the writer already holds, so avi needs no change. Each
  // write to /dev/full fails for lack of space, which makes the failure repeatable without filling
  // a disk.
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
  // Two chunks of 8 + 12 = 20 bytes. The second entry must point at 2068, directly behind the
  // first chunk, which shows that the failed write left neither a gap nor an entry.
  const size_t index = 2048 + 2 * 20;
  ASSERT_EQ(b.size(), index + 8 + 32);
  EXPECT_EQ(Le32(b, 48), 2u);
  EXPECT_EQ(Le32(b, index + 4), 32u);
  EXPECT_EQ(Le32(b, index + 8 + 8), 2048u);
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
  // umask can be read only by setting it, so this call sets the same 027 again and returns what
  // was in force after the open. The old mask is restored before the assertions, so that a failing
  // one cannot leave it changed for later tests.
  const mode_t during = ::umask(027);
  ::umask(old);
  ASSERT_NE(avi, nullptr);
  EXPECT_EQ(during, 027u);
  ASSERT_EQ(AVI_close(avi), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0644 with the bits of 027 removed is 0640: the group keeps read, others lose it.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AviErrorText, ByNumber) {
  const std::pair<int, const char*> cases[] = {
      {0, "avilib - No Error"},
      {1, "avilib - AVI file size limit reached"},
      {5, "avilib - Error writing index (file may still be useable)"},
      {7, "avilib - Operation (read/write) not permitted"},
      {13, "avilib - operation needs an index"},
      {14, "avilib - Unkown Error"},
      {20, "avilib - Unkown Error"},
  };
  // Texts are compared to the letter. 14 and 20 give the same one, so numbers past the known range
  // must be answered too and not used to index beyond a table.
  for (const auto& c : cases) EXPECT_STREQ(AVI_error_text(c.first), c.second) << c.first;
}

// ---- recording through the controller ----------------------------------------------------

class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  // Opens the protected pointer to the tests: to swap the descriptor under a running recording,
  // and to see that it is null once the recording has ended.
  AviFile* Recording() const { return m_aviFile; }
};

// The frame chunks of a finished file, by its index.
std::vector<std::vector<uint8_t>> Chunks(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> chunks;
  // The frame list's size counts from its "movi" tag at 2044, so adding the two gives the index.
  // One 18-byte frame makes a size of 4 + 26 = 30 and an index at 2074. The read at 2040 comes
  // before the size check, so b must hold the header area.
  const size_t index = 2044 + Le32(b, 2040);
  if (index + 8 > b.size() || Tag(b, index) != "idx1") return chunks;
  const uint32_t entries = Le32(b, index + 4) / 16;
  for (uint32_t n = 0; n < entries; ++n) {
    const size_t at = Le32(b, index + 8 + 16 * n + 8), len = Le32(b, index + 8 + 16 * n + 12);
    // An entry that points past the end stops the walk and leaves the result short, so callers
    // compare the number of chunks as well. Lengths come from the index, so pad bytes are not part
    // of the result.
    if (at + 8 + len > b.size()) break;
    chunks.emplace_back(b.begin() + at + 8, b.begin() + at + 8 + len);
  }
  return chunks;
}

class Recording : public AviWriter {
 protected:
  void SetUp() override {
    AviWriter::SetUp();
    mgr = tavo_test::MakeFakeManager(&factory);
    ctrl = std::make_shared<TestControl>(mgr.get());
  }
  void TearDown() override {
    // The controller goes first, while the directory that holds its recording is still there. The
    // manager it was built on is declared before it and is destroyed after it.
    ctrl.reset();
    AviWriter::TearDown();
  }
  int Push(const std::vector<uint8_t>& data, uint32_t w, uint32_t h, uint32_t mediaType) {
    // The length given is the vector's own, so a test declares a short or damaged frame just by
    // passing a vector of the wrong size for w and h.
    const _stImageInfo info = FrameInfo(w, h, static_cast<uint32_t>(data.size()), mediaType);
    return ctrl->CameraPushOneFrame(data.data(), &info);
  }

  tavo_test::FakeCameraFactory* factory = nullptr;
  std::unique_ptr<QuorCameraMgr> mgr;
  std::shared_ptr<TestControl> ctrl;
};

TEST_F(Recording, ThreeVgaBgrFramesAtTwentyFivePlayUpright) {
  const std::string path = Path("rec.avi");
  constexpr uint32_t kFrame = 640 * 480 * 3;
  // No image size is known at this point; the first pushed frame sets it. The 25 returns below as
  // 40000 microseconds per frame and a rate of 25000000.
  ASSERT_EQ(ctrl->CameraStartRecord(path.c_str(), 7, 8, 25), 0);
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 3; ++n) {
    frames.push_back(Frame(kFrame, n));
    ASSERT_EQ(Push(frames.back(), 640, 480, CAMERA_MEDIA_TYPE_BGR8), 0);
  }
  ASSERT_EQ(ctrl->CameraStopRecord(), 0);

  const std::vector<uint8_t> b = ReadFileBytes(path);
  EXPECT_EQ(Le32(b, 32), 40000u);
  EXPECT_EQ(Le32(b, 132), 25000000u);
  EXPECT_EQ(Le32(b, 48), 3u);
  const auto chunks = Chunks(b);
  ASSERT_EQ(chunks.size(), 3u);
  // Stored bottom row first: the image's last row leads the chunk.
  for (const auto& c : chunks) ASSERT_EQ(c.size(), kFrame);
  EXPECT_EQ(0, std::memcmp(chunks[0].data(), frames[0].data() + 479 * 1920, 1920));
  EXPECT_EQ(0, std::memcmp(chunks[0].data() + 479 * 1920, frames[0].data(), 1920));

  EXPECT_EQ(tavo_test::ProbeVideo(path, "nb_read_frames"), "3");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "r_frame_rate"), "25/1");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "pix_fmt"), "bgr24");
  // A player sees each frame as it was pushed.
  const std::vector<uint8_t> decoded = tavo_test::DecodeVideoBgr(path);
  ASSERT_EQ(decoded.size(), 3u * kFrame);
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(0, std::memcmp(decoded.data() + n * kFrame, frames[n].data(), kFrame)) << n;
}

TEST_F(Recording, EveryFormatBecomesBgrRows) {
  // 3 x 2 images: truth colours per pixel, each format's bytes, the B, G, R
  // frame stored bottom row first.
  const uint8_t rgb[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                             {10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
  const uint16_t mono12[6] = {0x0FFF, 0x0010, 0x1000, 0x0ABC, 0x0000, 0x07F0};
  // Only the low 12 bits count and their upper eight are kept: 0x0ABC gives 0xAB and 0x0010 gives
  // 0x01. 0x1000 has just bit 12 set and must turn black, not white as clamping would make it.
  const uint8_t grey12[6] = {0xFF, 0x01, 0x00, 0xAB, 0x00, 0x7F};
  const uint8_t mono8[6] = {0, 1, 127, 128, 254, 255};
  const uint32_t formats[] = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12,
                              CAMERA_MEDIA_TYPE_RGB8,  CAMERA_MEDIA_TYPE_BGR8,
                              CAMERA_MEDIA_TYPE_RGBA8, CAMERA_MEDIA_TYPE_BGRA8};
  for (uint32_t mt : formats) {
    SCOPED_TRACE(testing::Message() << std::hex << mt);
    std::vector<uint8_t> in, want(18);
    for (int i = 0; i < 6; ++i) {
      const uint8_t* c = rgb[i];
      uint8_t bgr[3] = {c[2], c[1], c[0]};
      switch (mt) {
        case CAMERA_MEDIA_TYPE_MONO8:
          in.push_back(mono8[i]);
          bgr[0] = bgr[1] = bgr[2] = mono8[i];
          break;
        case CAMERA_MEDIA_TYPE_MONO12:
          // Two bytes per pixel, low byte first.
          in.insert(in.end(), {uint8_t(mono12[i]), uint8_t(mono12[i] >> 8)});
          bgr[0] = bgr[1] = bgr[2] = grey12[i];
          break;
        case CAMERA_MEDIA_TYPE_RGB8: in.insert(in.end(), {c[0], c[1], c[2]}); break;
        case CAMERA_MEDIA_TYPE_BGR8: in.insert(in.end(), {c[2], c[1], c[0]}); break;
        // The fourth byte is a value that must not appear in the stored frame; a converter with
        // the wrong pixel step would let it through.
        case CAMERA_MEDIA_TYPE_RGBA8: in.insert(in.end(), {c[0], c[1], c[2], 0x77}); break;
        case CAMERA_MEDIA_TYPE_BGRA8: in.insert(in.end(), {c[2], c[1], c[0], 0x77}); break;
      }
      const int row = i / 3, col = i % 3;
      // Image row 0 goes to bytes 9 to 17 and row 1 to bytes 0 to 8. Pixel 4, in row 1 and column
      // 1, lands at 0 * 9 + 3 = 3.
      std::memcpy(&want[(1 - row) * 9 + col * 3], bgr, 3);
    }
    const std::string path = Path("fmt.avi");
    ASSERT_EQ(ctrl->CameraStartRecord(path.c_str(), 0, 0, 15), 0);
    ASSERT_EQ(Push(in, 3, 2, mt), 0);
    ASSERT_EQ(ctrl->CameraStopRecord(), 0);
    const auto chunks = Chunks(ReadFileBytes(path));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], want);
    // Rows of 9 bytes, unpadded: ffmpeg shows the image upright.
    std::vector<uint8_t> upright(want.begin() + 9, want.end());
    upright.insert(upright.end(), want.begin(), want.begin() + 9);
    EXPECT_EQ(tavo_test::DecodeVideoBgr(path), upright);
  }
  // 1 x 1 mono: a 3-byte frame, an odd chunk padded to 4.
  const std::string path = Path("one.avi");
  ASSERT_EQ(ctrl->CameraStartRecord(path.c_str(), 0, 0, 15), 0);
  ASSERT_EQ(Push({0x42}, 1, 1, CAMERA_MEDIA_TYPE_MONO8), 0);
  ASSERT_EQ(ctrl->CameraStopRecord(), 0);
  const std::vector<uint8_t> b = ReadFileBytes(path);
  EXPECT_EQ(Le32(b, 2052), 3u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 2056, b.begin() + 2060),
            (std::vector<uint8_t>{0x42, 0x42, 0x42, 0x00}));
}

TEST_F(Recording, RefusalsKeepTheRecordingAndSayWhy) {
  tavo_test::LogCapture log;
  // The doubled backslash is meant: the log line is expected to show the newline as a backslash
  // and an n inside the quotes, not as a line break.
  const char kNotStarted[] = "\"the record is not start, push frame to record file failed\\n\"";
  const std::vector<uint8_t> bgr(4 * 2 * 3, 9);
  EXPECT_EQ(ctrl->CameraStopRecord(), -1);
  EXPECT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), -1);
  // One message from the stop and one from the push; both calls return -1 and log the same text
  // when nothing is being recorded.
  EXPECT_EQ(log.Count(kNotStarted), 2u);
  EXPECT_TRUE(log.Contains("[CameraStopRecord "));
  EXPECT_TRUE(log.Contains("[CameraPushOneFrame "));

  EXPECT_EQ(ctrl->CameraStartRecord(Path("no/such/dir.avi").c_str(), 0, 0, 15), -22);
  EXPECT_TRUE(log.Contains("[CameraStartRecord "));
  EXPECT_TRUE(log.Contains("\"open avi file failed\\n\""));
  // A start that failed to open its file must leave no recording behind, so the push is answered
  // as if none had been started.
  EXPECT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), -1);

  const std::string path = Path("keep.avi");
  ASSERT_EQ(ctrl->CameraStartRecord(path.c_str(), 0, 0, 0), 0);
  ASSERT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), 0);
  // A new size, a format outside the table, damaged input: refused, the
  // recording goes on.
  EXPECT_EQ(Push(std::vector<uint8_t>(2 * 2 * 3), 2, 2, CAMERA_MEDIA_TYPE_BGR8), -6);
  EXPECT_TRUE(log.Contains("\"frame size error, the width or height of frame is changed.\\n\""));
  // Eight bytes are the right length for 4 x 2 pixels of one byte each, so the format alone is the
  // reason for the refusal, and its code differs from the -6 for bad input.
  EXPECT_EQ(Push(std::vector<uint8_t>(8), 4, 2, CAMERA_MEDIA_TYPE_BAYGR8), -4);
  // One byte less than the 4 * 2 * 3 = 24 the size calls for.
  EXPECT_EQ(Push(std::vector<uint8_t>(23), 4, 2, CAMERA_MEDIA_TYPE_BGR8), -6);  // short
  EXPECT_EQ(Push(bgr, 0, 2, CAMERA_MEDIA_TYPE_BGR8), -6);
  // The pixel count is 2^60, which becomes 0 in 32 bits, so a length check done in that width
  // would accept these 24 bytes.
  EXPECT_EQ(Push(bgr, 0x40000000, 0x40000000, CAMERA_MEDIA_TYPE_BGR8), -6);
  const _stImageInfo info = FrameInfo(4, 2, 24, CAMERA_MEDIA_TYPE_BGR8);
  EXPECT_EQ(ctrl->CameraPushOneFrame(nullptr, &info), -6);
  EXPECT_EQ(ctrl->CameraPushOneFrame(bgr.data(), nullptr), -6);
  ASSERT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), 0);
  ASSERT_EQ(ctrl->CameraStopRecord(), 0);
  EXPECT_EQ(ctrl->CameraStopRecord(), -1);
  EXPECT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), -1);

  const std::vector<uint8_t> b = ReadFileBytes(path);
  // Two pushes succeeded, one before and one after the refusals; none of the refused ones may be
  // counted or leave a chunk.
  EXPECT_EQ(Le32(b, 48), 2u);
  EXPECT_EQ(Chunks(b).size(), 2u);
  // Frame rate 0: no time per frame, no rate.
  EXPECT_EQ(Le32(b, 32), 0u);
  EXPECT_EQ(Le32(b, 132), 0u);
}

TEST_F(Recording, WriteFailuresAreReported) {
  tavo_test::LogCapture log;
  const std::vector<uint8_t> bgr(4 * 2 * 3, 9);
  ASSERT_EQ(ctrl->CameraStartRecord(Path("full.avi").c_str(), 0, 0, 15), 0);
  ASSERT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), 0);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // The first push went to the real file; from here on each write through the controller's
  // descriptor fails, including those made by the stop.
  ASSERT_GE(::dup2(full, ctrl->Recording()->fdes), 0);
  ::close(full);
  EXPECT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), -23);
  EXPECT_TRUE(log.Contains("\"write frame to avi file failed\\n\""));
  // The index and header cannot be written: the stop says so and the
  // recording is over.
  EXPECT_EQ(ctrl->CameraStopRecord(), CAMERA_STATUS_FILE_IO_FAILED);
  // The pointer is cleared even though finishing failed, so a second stop or a later push cannot
  // reach the closed writer.
  EXPECT_EQ(ctrl->Recording(), nullptr);
  EXPECT_EQ(Push(bgr, 4, 2, CAMERA_MEDIA_TYPE_BGR8), -1);
}

TEST_F(Recording, AnOpenRecordingIsFinishedByANewStartAndByClosing) {
  const std::vector<uint8_t> mono(6 * 4, 50);
  const std::string first = Path("first.avi"), second = Path("second.avi");
  ASSERT_EQ(ctrl->CameraStartRecord(first.c_str(), 0, 0, 15), 0);
  ASSERT_EQ(Push(mono, 6, 4, CAMERA_MEDIA_TYPE_MONO8), 0);
  // Starting again without a stop has to finish the first file before the second one takes its
  // place; the header of first.avi is checked for this below.
  ASSERT_EQ(ctrl->CameraStartRecord(second.c_str(), 0, 0, 30), 0);
  // A different size is the new recording's first frame.
  ASSERT_EQ(Push(std::vector<uint8_t>(8 * 2, 60), 8, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
  ASSERT_EQ(Push(std::vector<uint8_t>(8 * 2, 61), 8, 2, CAMERA_MEDIA_TYPE_MONO8), 0);
  ASSERT_EQ(ctrl->CameraUnInit(), 0);
  EXPECT_EQ(ctrl->Recording(), nullptr);

  const std::vector<uint8_t> a = ReadFileBytes(first), b = ReadFileBytes(second);
  // This holds only when the final header was written, since until then the field carries the
  // provisional 0xFEFFF003.
  EXPECT_EQ(Le32(a, 4), a.size() - 8);
  EXPECT_EQ(Le32(a, 48), 1u);
  EXPECT_EQ(Chunks(a).size(), 1u);
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  EXPECT_EQ(Le32(b, 48), 2u);
  EXPECT_EQ(Le32(b, 64), 8u);
  EXPECT_EQ(Le32(b, 32), 33333u);
  EXPECT_EQ(tavo_test::ProbeVideo(first, "nb_read_frames"), "1");
  EXPECT_EQ(tavo_test::ProbeVideo(second, "nb_read_frames"), "2");
}

TEST_F(Recording, PushesRacingTheCloseNeverTouchAFinishedRecording) {
  // The application keeps pushing while the camera closes: every push
  // either lands in the file or finds no recording.
  const std::string path = Path("race.avi");
  ASSERT_EQ(ctrl->CameraStartRecord(path.c_str(), 0, 0, 15), 0);
  const std::vector<uint8_t> mono(64 * 48, 3);
  ASSERT_EQ(Push(mono, 64, 48, CAMERA_MEDIA_TYPE_MONO8), 0);
  // landed starts at 1 for the push made above, before the thread exists. Whatever returns neither
  // 0 nor -1 is counted in other, which must stay 0.
  std::atomic<int> landed{1}, refused{0}, other{0};
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    while (!stop) {
      // The nested choice below yields the counter itself and not a copy, so the increment acts on
      // one of the three atomics. A -1 means the recording is gone, and the thread ends.
      const int r = Push(mono, 64, 48, CAMERA_MEDIA_TYPE_MONO8);
      (r == 0 ? landed : r == -1 ? refused : other)++;
      if (r == -1) break;
    }
  });
  while (landed < 20 && other == 0) std::this_thread::yield();
  // Closing starts only after 20 frames have landed, so the pusher is already in full run and the
  // close falls among its calls.
  ASSERT_EQ(ctrl->CameraUnInit(), 0);
  stop = true;
  pusher.join();
  EXPECT_EQ(other.load(), 0);
  const std::vector<uint8_t> b = ReadFileBytes(path);
  // Compared after the join, when landed can no longer change. A push that returned 0 after the
  // header was written would make landed larger than the count stored in the file.
  EXPECT_EQ(Le32(b, 48), static_cast<uint32_t>(landed.load()));
  EXPECT_EQ(Chunks(b).size(), static_cast<size_t>(landed.load()));
}

}  // namespace
