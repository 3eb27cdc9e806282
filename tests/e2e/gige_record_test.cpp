// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// Snapshot files and AVI recordings of frames from a simulated GigE camera,
// through the exports only, opened by ffprobe, ffmpeg and Pillow.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "E2eGigeTest.h"
#include "E2eSdk.h"
#include "ExternalDecoders.h"

namespace {

using tavo_test::ReadFileBytes;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
// 1920 x 1080 x 3 = 6,220,800 bytes, with no padding between rows.
constexpr size_t kBgrFrame = size_t{kWidth} * kHeight * 3;

// Camera and handle come from the base class; this class adds a temporary directory for each test
// and a Start() that also sets the camera streaming.
class GigeRecord : public tavo_e2e::GigeCameraTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gige_record_XXXXXX";
    // mkdtemp writes the generated name over the X's, so the template must be a writable array and
    // is copied to dir only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // Hides the base class's Start. A failed ASSERT leaves only this function, so the tests wrap the
  // call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void Start(const std::string& serial, const std::string& ip) {
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;  // steady frames
    ASSERT_NO_FATAL_FAILURE(GigeCameraTest::Start(serial, ip, d));
    ASSERT_EQ(CameraPlay(h), 0);
  }
  void TearDown() override {
    // The base class goes first, so the directory still exists while the camera is being taken
    // down.
    GigeCameraTest::TearDown();
    tavo_test::RunCommand("rm -rf " + tavo_test::Quoted(dir));
  }
  // The next processed frame (B, G, R), copied.
  std::vector<uint8_t> ProcessedFrame(_stImageInfo* info) {
    // Up to ten waits of 2 s each. If none brings a frame the result is empty, which callers catch
    // by comparing the size with kBgrFrame.
    for (int i = 0; i < 10; ++i) {
      const unsigned char* image = CameraGetImageBufferEx(h, info, 2000);
      if (image) return std::vector<uint8_t>(image, image + info->uBytes);
    }
    return {};
  }

  std::string dir;
};

TEST_F(GigeRecord, RecordedFramesPlayAsTheyWerePushed) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00011", "127.0.0.11"));
  const std::string path = dir + "/rec.avi";
  // The last argument is the frame rate, which ffprobe must give back below as 30/1.
  ASSERT_EQ(CameraStartRecord(h, path.c_str(), 0, 0, 30), 0);
  constexpr int kFrames = 4;
  std::vector<std::vector<uint8_t>> pushed;
  for (int n = 0; n < kFrames; ++n) {
    _stImageInfo info;
    std::vector<uint8_t> frame = ProcessedFrame(&info);
    ASSERT_EQ(frame.size(), kBgrFrame);
    ASSERT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
    ASSERT_EQ(CameraPushOneFrame(h, frame.data(), &info), 0) << n;
    // Moved only after the push, which still reads from frame.
    pushed.push_back(std::move(frame));
  }
  // A raw Bayer frame is not a recordable format.
  void* raw = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &raw, 2000), 0);
  _stImageInfo rawInfo;
  const unsigned char* rawData = CameraGetImageInfo(h, raw, &rawInfo);
  ASSERT_NE(rawData, nullptr);
  // An EXPECT, so that the frame is released even if this fails. The refused frame must not end up
  // in the file either: the count below stays at 4.
  EXPECT_EQ(CameraPushOneFrame(h, rawData, &rawInfo), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(CameraReleaseFrameHandle(h, raw), 0);
  ASSERT_EQ(CameraStopRecord(h), 0);
  // The recording is already closed, so a second stop has nothing to finish and reports failure.
  EXPECT_EQ(CameraStopRecord(h), CAMERA_STATUS_FAILED);

  EXPECT_EQ(tavo_test::ProbeVideo(path, "codec_name"), "rawvideo");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "width"), "1920");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "height"), "1080");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "r_frame_rate"), "30/1");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "nb_read_frames"), std::to_string(kFrames));
  const std::vector<uint8_t> decoded = tavo_test::DecodeVideoBgr(path);
  ASSERT_EQ(decoded.size(), kFrames * kBgrFrame);
  // The codec is uncompressed, so the frames must match byte for byte. The first and the last are
  // compared; the last starts at 3 x 6,220,800 = 18,662,400.
  EXPECT_EQ(0, std::memcmp(decoded.data(), pushed.front().data(), kBgrFrame));
  EXPECT_EQ(0, std::memcmp(decoded.data() + (kFrames - 1) * kBgrFrame, pushed.back().data(),
                           kBgrFrame));
}

TEST_F(GigeRecord, ClosingTheCameraFinishesItsRecording) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00012", "127.0.0.12"));
  const std::string path = dir + "/open.avi";
  ASSERT_EQ(CameraStartRecord(h, path.c_str(), 0, 0, 15), 0);
  for (int n = 0; n < 2; ++n) {
    _stImageInfo info;
    const std::vector<uint8_t> frame = ProcessedFrame(&info);
    ASSERT_EQ(frame.size(), kBgrFrame);
    ASSERT_EQ(CameraPushOneFrame(h, frame.data(), &info), 0);
  }
  // Closes without CameraStopRecord: the file must be finished by the close alone.
  ASSERT_EQ(CameraUnInit(h), 0);
  // The handle is no longer valid, so it must not stay where TearDown could find it.
  h = nullptr;
  EXPECT_EQ(tavo_test::ProbeVideo(path, "nb_read_frames"), "2");
  EXPECT_EQ(tavo_test::ProbeVideo(path, "r_frame_rate"), "15/1");
  const std::vector<uint8_t> b = ReadFileBytes(path);
  ASSERT_GT(b.size(), 2048u);
  // Bytes 4 to 7 of a RIFF file hold, low byte first, its length without the first 8 bytes: 1,000
  // for a file of 1,008. A match shows that the header was completed at the close. b[7] is widened
  // first, since shifting a value of 128 or more by 24 would overflow an int.
  EXPECT_EQ(b[4] | b[5] << 8 | b[6] << 16 | uint32_t{b[7]} << 24, b.size() - 8);
}

TEST_F(GigeRecord, SnapshotsOfRawAndProcessedFrames) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00013", "127.0.0.13"));
  _stImageInfo info;
  const std::vector<uint8_t> bgr = ProcessedFrame(&info);
  ASSERT_EQ(bgr.size(), kBgrFrame);
  const std::string base = dir + "/snap";
  // The path has no extension; the library adds it by type: 2 gives .bmp, 8 .png, 1 .jpg and,
  // further down, 4 .raw.
  ASSERT_EQ(CameraSaveImage(h, base.c_str(), bgr.data(), &info, 2, 0), 0);
  ASSERT_EQ(CameraSaveImage(h, base.c_str(), bgr.data(), &info, 8, 0), 0);
  ASSERT_EQ(CameraSaveImage(h, base.c_str(), bgr.data(), &info, 1, 90), 0);
  std::vector<uint8_t> rgb = bgr;
  // The frame is B, G, R but the decoded pixels are R, G, B, so the outer two bytes of each pixel
  // change places before the comparison.
  for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  const auto decoded =
      tavo_test::DecodeImages("pil", {base + ".bmp", base + ".png", base + ".jpg"});
  // Only BMP and PNG are lossless and can be compared by pixel; for the JPEG, mode and width are
  // checked.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(decoded[i].ok) << i;
    EXPECT_EQ(decoded[i].width, int(kWidth));
    EXPECT_EQ(decoded[i].height, int(kHeight));
    EXPECT_TRUE(decoded[i].pixels == rgb) << (i ? "png" : "bmp");
  }
  ASSERT_TRUE(decoded[2].ok);
  EXPECT_EQ(decoded[2].mode, "RGB baseline");
  EXPECT_EQ(decoded[2].width, int(kWidth));

  // The raw frame as the camera sent it.
  void* frame = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 2000), 0);
  _stImageInfo rawInfo;
  const unsigned char* raw = CameraGetImageInfo(h, frame, &rawInfo);
  ASSERT_NE(raw, nullptr);
  uint32_t counter = 0;
  // Makes sure that the buffer holds the simulator's scene, so the comparison with the .raw file
  // below is not between two copies of something else.
  EXPECT_TRUE(gigesim::GvspStreamer::CheckScene(raw, rawInfo.uBytes, &counter));
  // Copied while the frame is held, because the file is compared only after its release.
  const std::vector<uint8_t> sent(raw, raw + rawInfo.uBytes);
  EXPECT_EQ(CameraSaveImage(h, base.c_str(), raw, &rawInfo, 4, 0), 0);
  EXPECT_EQ(CameraSaveImage(h, base.c_str(), raw, &rawInfo, 2, 0), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
  EXPECT_EQ(ReadFileBytes(base + ".raw"), sent);

  // The null handle.
  EXPECT_EQ(CameraSaveImage(nullptr, base.c_str(), raw, &rawInfo, 4, 0), -6);
  EXPECT_EQ(CameraStartRecord(nullptr, (dir + "/x.avi").c_str(), 0, 0, 15), -6);
  EXPECT_EQ(CameraPushOneFrame(nullptr, bgr.data(), &info), -6);
  EXPECT_EQ(CameraStopRecord(nullptr), -6);
  struct stat st;
  // stat must fail: the refused start may not have created the file.
  EXPECT_NE(::stat((dir + "/x.avi").c_str(), &st), 0);
}

// Snapshots over existing files while files may not grow past 4 KiB (as on a
// full disk): each save fails and leaves the earlier file whole; with room
// again each save replaces it. No other file is left in the directory.
TEST_F(GigeRecord, AFailedSnapshotLeavesTheFileItReplaces) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00014", "127.0.0.14"));
  _stImageInfo info;
  const std::vector<uint8_t> bgr = ProcessedFrame(&info);
  ASSERT_EQ(bgr.size(), kBgrFrame);
  void* frame = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 2000), 0);
  _stImageInfo rawInfo;
  const unsigned char* data = CameraGetImageInfo(h, frame, &rawInfo);
  ASSERT_NE(data, nullptr);
  // With this copy the frame can be released at once; the saves below use raw and rawInfo only.
  const std::vector<uint8_t> raw(data, data + rawInfo.uBytes);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);

  struct Kind {
    const char* ext;
    unsigned fileType;
    bool raw;
  };
  // kept, results and failed are indexed in the order of this table, so a change here has to be
  // made there too.
  const Kind kinds[] = {{"bmp", 2, false}, {"png", 8, false}, {"jpg", 1, false}, {"raw", 4, true}};
  const std::string base = dir + "/keep";
  // Pixels and description must belong together: the raw type takes rawInfo, the others info.
  auto save = [&](const Kind& k, const std::vector<uint8_t>& pixels) {
    return CameraSaveImage(h, base.c_str(), pixels.data(), k.raw ? &rawInfo : &info, k.fileType,
                           90);
  };
  std::vector<std::vector<uint8_t>> kept;
  for (const Kind& k : kinds) {
    ASSERT_EQ(save(k, k.raw ? raw : bgr), 0) << k.ext;
    kept.push_back(ReadFileBytes(base + "." + k.ext));
    // A file that fits into 4096 bytes would not run into the limit set below, and its save could
    // not fail.
    ASSERT_GT(kept.back().size(), 4096u) << k.ext;
  }
  // The mask can only be read by setting it, so it is set to 0 for a moment and put back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat((base + ".bmp").c_str(), &st), 0);
  // The snapshot must have the permissions of an ordinarily created file: with a mask of 022 that
  // is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  std::vector<uint8_t> otherBgr = bgr, otherRaw = raw;
  // Inverting changes every byte, 200 to 55 for example, so old and new content cannot be
  // confused.
  for (uint8_t& b : otherBgr) b = uint8_t(~b);
  for (uint8_t& b : otherRaw) b = uint8_t(~b);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 4096;
  // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write fails with an error instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int results[4];
  // Results are only collected here. The limit holds for the whole process, so a failure message
  // going to a log file could be cut off by it too.
  for (size_t i = 0; i < 4; ++i) results[i] = save(kinds[i], kinds[i].raw ? otherRaw : otherBgr);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  const int failed[4] = {CAMERA_STATUS_IO_ERROR, -1, -1, -1};
  // ls sorts by name, and -A shows dot files as well, so a leftover temporary file would break the
  // match.
  const std::string listing = "keep.bmp\nkeep.jpg\nkeep.png\nkeep.raw\n";
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i], failed[i]) << kinds[i].ext;
    EXPECT_TRUE(ReadFileBytes(base + "." + kinds[i].ext) == kept[i]) << kinds[i].ext;
  }
  EXPECT_EQ(tavo_test::RunCommand("ls -A " + tavo_test::Quoted(dir)).out, listing);

  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(save(kinds[i], kinds[i].raw ? otherRaw : otherBgr), 0) << kinds[i].ext;
  EXPECT_EQ(ReadFileBytes(base + ".raw"), otherRaw);
  std::vector<uint8_t> rgb = otherBgr;
  for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  const auto decoded =
      tavo_test::DecodeImages("pil", {base + ".bmp", base + ".png", base + ".jpg"});
  EXPECT_TRUE(decoded[0].ok && decoded[0].pixels == rgb);
  EXPECT_TRUE(decoded[1].ok && decoded[1].pixels == rgb);
  EXPECT_TRUE(decoded[2].ok && decoded[2].width == int(kWidth));
  // The JPEG is lossy, so its content is only required to differ from the earlier file.
  EXPECT_FALSE(ReadFileBytes(base + ".jpg") == kept[2]);
  EXPECT_EQ(tavo_test::RunCommand("ls -A " + tavo_test::Quoted(dir)).out, listing);
}

}  // namespace
