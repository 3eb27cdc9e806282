// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports: a simulated GigE camera (IMX290) served in
// this process, found by discovery, opened, streaming over GVSP.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "E2eGigeTest.h"
#include "E2eSdk.h"
#include "PacketCapture.h"

namespace {

using namespace std::chrono_literals;
using tavo_e2e::SimulatedCamera;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

using GigeAcquire = tavo_e2e::GigeCameraTest;

TEST_F(GigeAcquire, PolledRawFramesArriveIntactInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00003", "127.0.0.3"));
  // The enumeration record of the open camera.
  int count = 0;
  ASSERT_EQ(CameraEnumerateDevice(&count), 0);
  int index = -1;
  for (int i = 0; i < count; ++i) {
    _tDevEnumInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(CameraGetEnumIndexInfo(i, &info), 0);
    if (std::strncmp(info.sDevInfo.acDevSn, "E2E00003", 32) != 0) continue;
    index = i;
    EXPECT_EQ(info.sDevInfo.uDeviceClass, TAVO_DEVICE_CLASS_GIGE);
    EXPECT_STREQ(info.sDevInfo.acSymbolicName, "127.0.0.3:255.0.0.0:0.0.0.0");
  }
  ASSERT_GE(index, 0);
  void* second = nullptr;
  EXPECT_EQ(CameraInit(&second, index), CAMERA_STATUS_DEVICE_IS_OPENED);
  EXPECT_EQ(second, nullptr);

  ASSERT_EQ(CameraPlay(h), 0);
  int64_t last = -1;
  int frames = 0;
  for (int i = 0; i < 40 && frames < 30; ++i) {
    _stImageInfo info;
    const int64_t counter = tavo_e2e::FetchCheckedFrame(h, 2000, &info);
    ASSERT_NE(counter, -2) << "torn frame after " << last;
    if (counter < 0) continue;
    EXPECT_GT(counter, last);
    last = counter;
    ++frames;
    EXPECT_EQ(info.uWidth, kWidth);
    EXPECT_EQ(info.uHeight, kHeight);
    EXPECT_EQ(info.uBytes, kWidth * kHeight);
    EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
  }
  EXPECT_EQ(frames, 30);
  // The stream's own counts: every frame taken was received, none lost.
  _FrameStatistic stat{};
  ASSERT_EQ(CameraGetFrameStatistic(h, &stat), 0);
  EXPECT_GE(stat.iCapturedFrames, 30);
  EXPECT_EQ(stat.iLostFrames, 0);
  EXPECT_EQ(stat.iTotalFrames, stat.iCapturedFrames + stat.iLostFrames);
  EXPECT_EQ(CameraGetFrameStatistic(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  unsigned long long ts = 0;
  void* frame = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 2000), 0);
  EXPECT_EQ(CameraGetImageTimestamp(h, frame, &ts), 0);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraPause(h), 0);
}

// Paused and played again, the camera numbers its blocks from 1 each time:
// no frame of an earlier play comes back or mixes into a later one, and the
// statistics count each frame once, never more than the camera sent.
TEST_F(GigeAcquire, PauseAndPlayCountEachFrameOnce) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00008", "127.0.0.8"));
  int64_t last = -1;
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(CameraPlay(h), 0);
    int frames = 0;
    for (int i = 0; i < 40 && frames < 5; ++i) {
      const int64_t counter = tavo_e2e::FetchCheckedFrame(h, 2000);
      ASSERT_NE(counter, -2) << "torn frame after " << last << " in round " << round;
      if (counter < 0) continue;
      EXPECT_GT(counter, last) << round;
      last = counter;
      ++frames;
    }
    EXPECT_EQ(frames, 5) << round;
    ASSERT_EQ(CameraPause(h), 0);
  }
  _FrameStatistic stat{};
  ASSERT_EQ(CameraGetFrameStatistic(h, &stat), 0);
  const auto sent = static_cast<int64_t>(cam->streamer().Stats().framesSent);
  EXPECT_GE(stat.iCapturedFrames, 30);
  EXPECT_LE(stat.iTotalFrames, sent);
  EXPECT_EQ(stat.iTotalFrames, stat.iCapturedFrames + stat.iLostFrames);
}

// The camera streams to this host's own address on the interface it was
// found on, never to the broadcast address: no other host gets the images.
TEST_F(GigeAcquire, StreamGoesToThisHostOnly) {
  const std::string tshark = tavo_test::Which("tshark"), dumpcap = tavo_test::Which("dumpcap");
  if (tshark.empty() || dumpcap.empty()) GTEST_SKIP() << "tshark or dumpcap not installed";
  tavo_test::LoopbackCapture capture(::testing::TempDir(), "gige_stream_destination");
  ASSERT_TRUE(capture.Start(dumpcap));
  ASSERT_NO_FATAL_FAILURE(Start("E2E00007", "127.0.0.7"));
  _tGigeNetworkInfo net;
  std::memset(&net, 0, sizeof net);
  ASSERT_EQ(CameraGigeGetIp("E2E00007", &net), 0);
  const std::string host = net.acNetcardIp;
  ASSERT_NE(host, "0.0.0.0");
  ASSERT_EQ(CameraPlay(h), 0);
  int frames = 0;
  for (int i = 0; i < 20 && frames < 3; ++i) {
    void* frame = nullptr;
    if (CameraGetRawImageBuffer(h, &frame, 2000) != 0) continue;
    ++frames;
    EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
  }
  ASSERT_EQ(frames, 3);
  EXPECT_EQ(cam->sim().Reg(0x0D18), ntohl(inet_addr(host.c_str())));
  ASSERT_EQ(CameraPause(h), 0);
  // Every datagram of the stream (the camera's, not from its control port).
  const std::string stream = "ip.src==127.0.0.7 && udp && !(udp.port==13956)";
  ASSERT_TRUE(capture.WaitForPackets(tshark, "-Y \"" + stream + "\"", 3 * 100));
  capture.Stop();
  const auto elsewhere = tavo_test::CommandLines(tshark + " -r " + capture.File() + " -Y \"" + stream +
                                                 " && ip.dst!=" + host + "\" -T fields -e ip.dst 2>/dev/null");
  EXPECT_TRUE(elsewhere.empty()) << elsewhere.size() << " datagrams to " << elsewhere.front();
  if (!HasFailure()) std::remove(capture.File().c_str());
}

// Channel means of a Bayer GR frame: R, G, B.
std::vector<double> BayerMeans(const unsigned char* raw, uint32_t w, uint32_t h) {
  double r = 0, g = 0, b = 0;
  for (uint32_t y = 0; y < h; y += 2)
    for (uint32_t x = 0; x < w; x += 2) {
      const unsigned char* p = raw + size_t{y} * w + x;
      g += p[0] + p[w + 1];
      r += p[1];
      b += p[w];
    }
  const double cells = double(w / 2) * (h / 2);
  return {r / cells, g / (2 * cells), b / cells};
}

// The B, G, R means a Bayer GR frame processes to with the camera's default
// gains (R 231/128, G 1, B 253/128): each cell's colours times the gains,
// clipped at 255 where the scene is bright.
std::vector<double> ExpectedBgrMeans(const unsigned char* raw, uint32_t w, uint32_t h) {
  double r = 0, g = 0, b = 0;
  for (uint32_t y = 0; y + 1 < h; y += 2)
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const unsigned char* p = raw + size_t{y} * w + x;
      g += (p[0] + p[w + 1]) / 2.0;
      r += std::min(255.0, p[1] * 231 / 128.0);
      b += std::min(255.0, p[w] * 253 / 128.0);
    }
  const double cells = double(w / 2) * (h / 2);
  return {b / cells, g / cells, r / cells};
}

TEST_F(GigeAcquire, ProcessedFramesAreBgrWithTheCameraGains) {
  tavo_e2e::Imx290Defaults d;
  d.aeOn = false;
  ASSERT_NO_FATAL_FAILURE(Start("E2E00004", "127.0.0.4", d));
  ASSERT_EQ(CameraPlay(h), 0);

  // One call: fetch and process.
  _stImageInfo info;
  std::memset(&info, 0, sizeof info);
  const unsigned char* image = nullptr;
  for (int i = 0; i < 5 && !image; ++i) image = CameraGetImageBufferEx(h, &info, 2000);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
  EXPECT_EQ(info.uWidth, kWidth);
  EXPECT_EQ(info.uHeight, kHeight);
  EXPECT_EQ(info.uBytes, kWidth * kHeight * 3);

  // The same scene raw and processed: each output channel is its Bayer
  // colour times the camera's default gains (R 231/128, G 1, B 253/128),
  // clipped per pixel.
  void* frame = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 2000), 0);
  _stImageInfo rawInfo;
  unsigned char* raw = CameraGetImageInfo(h, frame, &rawInfo);
  ASSERT_NE(raw, nullptr);
  const auto means = BayerMeans(raw, rawInfo.uWidth, rawInfo.uHeight);
  const auto want = ExpectedBgrMeans(raw, rawInfo.uWidth, rawInfo.uHeight);
  std::vector<unsigned char> out(size_t{kWidth} * kHeight * 3);
  _stImageInfo outInfo = rawInfo;
  ASSERT_EQ(CameraGetOutImageBuffer(h, &outInfo, raw, out.data()), 0);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
  EXPECT_EQ(outInfo.uBytes, kWidth * kHeight * 3);
  double bgr[3] = {0, 0, 0};
  for (size_t i = 0; i < out.size(); i += 3)
    for (int c = 0; c < 3; ++c) bgr[c] += out[i + c];
  for (double& v : bgr) v /= double(kWidth) * kHeight;
  // Red and blue sit alone in their cells; green is interpolated between two
  // sites, so it gets a wider margin.
  const double margin[3] = {0.10, 0.30, 0.10};
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(bgr[c], want[c], want[c] * margin[c]) << "BGR"[c] << " from raw " << means[0]
                                                      << "/" << means[1] << "/" << means[2];

  // Into the caller's buffer.
  std::vector<unsigned char> mine(size_t{kWidth} * kHeight * 3);
  unsigned long long ts = 0;
  int r = -1;
  for (int i = 0; i < 5 && r != 0; ++i) r = CameraGetImageBufferEx2(h, mine.data(), &info, &ts, 2000);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(info.uBytes, kWidth * kHeight * 3);
  EXPECT_GT(ts, 0u);
}

// While auto exposure changes the sensor's exposure, every frame is exposed
// as a whole and processes consistently with its own raw data: each output
// channel follows its Bayer colour times the camera's gains. (The contrast
// pivots on the last measured statistics, so a frame may differ by the step
// auto exposure just took; a frame lit in pieces, or processed with another
// frame's state, is off by far more.)
TEST_F(GigeAcquire, FramesProcessConsistentlyWhileAutoExposureConverges) {
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::string serial = "E2E0001" + std::to_string(cycle);
    // The scene follows the sensor from power-up, as in the demo: also while
    // the driver programs it.
    cam = std::make_unique<SimulatedCamera>(serial, "127.0.0.1" + std::to_string(cycle));
    std::string why;
    ASSERT_TRUE(cam->Start(&why)) << why;
    cam->FollowExposure(800.0);
    int r = 0;
    h = tavo_e2e::OpenCamera(serial, &r);
    ASSERT_NE(h, nullptr) << r;
    ASSERT_EQ(CameraPlay(h), 0);
    int checked = 0;
    for (int i = 0; i < 30 && checked < 10; ++i) {
      void* frame = nullptr;
      if (CameraGetRawImageBuffer(h, &frame, 2000) != 0) continue;
      _stImageInfo rawInfo;
      unsigned char* raw = CameraGetImageInfo(h, frame, &rawInfo);
      ASSERT_NE(raw, nullptr);
      const auto means = BayerMeans(raw, rawInfo.uWidth, rawInfo.uHeight);
      const auto want = ExpectedBgrMeans(raw, rawInfo.uWidth, rawInfo.uHeight);
      std::vector<unsigned char> out(size_t{rawInfo.uWidth} * rawInfo.uHeight * 3);
      _stImageInfo outInfo = rawInfo;
      ASSERT_EQ(CameraGetOutImageBuffer(h, &outInfo, raw, out.data()), 0);
      EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
      double bgr[3] = {0, 0, 0};
      for (size_t p = 0; p < out.size(); p += 3)
        for (int c = 0; c < 3; ++c) bgr[c] += out[p + c];
      const double pixels = double(rawInfo.uWidth) * rawInfo.uHeight;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(bgr[c] / pixels, want[c], want[c] * 0.4)
            << "frame " << checked << " channel " << "BGR"[c] << " from raw " << means[0] << "/"
            << means[1] << "/" << means[2];
      ++checked;
    }
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(CameraUnInit(h), 0);
    h = nullptr;
    cam.reset();
  }
}

TEST_F(GigeAcquire, AutoExposureOnADarkSceneConvergesThroughTheSensor) {
  tavo_e2e::Imx290Defaults d;
  d.exposureUs = 1500.0;  // dark at the camera's default
  ASSERT_NO_FATAL_FAILURE(Start("E2E00006", "127.0.0.6", d));
  cam->FollowExposure(800.0);
  ASSERT_EQ(CameraPlay(h), 0);
  const uint32_t startLines = tavo_e2e::ProgrammedLines(cam->sim());

  // Process frames until the sensor writes stop.
  size_t writes = tavo_e2e::SensorWriteCount(cam->sim());
  int quiet = 0;
  for (int i = 0; i < 200 && quiet < 15; ++i) {
    _stImageInfo info;
    if (!CameraGetImageBufferEx(h, &info, 2000)) continue;
    const size_t now = tavo_e2e::SensorWriteCount(cam->sim());
    quiet = now == writes ? quiet + 1 : 0;
    writes = now;
  }
  EXPECT_GE(quiet, 15) << "auto exposure never settled";
  const uint32_t endLines = tavo_e2e::ProgrammedLines(cam->sim());
  EXPECT_GT(endLines, startLines * 2) << startLines;
  // On target: the light reaching the sensor is near the scene's nominal.
  EXPECT_GT(cam->light()->Brightness(), 40u);
  EXPECT_LT(cam->light()->Brightness(), 120u);
}

}  // namespace
