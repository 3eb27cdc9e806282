// TEST_LABELS: unit gige concurrency
// TEST_TIMEOUT: 300
// TEST_NETNS
// End to end: a GigE device opened against the simulated camera captures
// through its stream receiver into a frame bucket, read by a client. The
// sensor driver sets the image up, the camera streams what the driver
// programmed, resends travel as PACKETRESEND over the device's own channel.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "GigeTestCamera.h"
#include "NetNamespace.h"
#include "device/FrameBucket.h"
#include "gige/GVSPReceiverBySocket.h"
#include "gige/GigeCamera.h"
#include "sim/gige/GigeSimCamera.h"
#include "sim/gige/GvspStreamer.h"
#include "tavo_camera_status.h"

namespace {

using namespace std::chrono_literals;
using gigesim::GvspStreamer;
using tavo_test::DiscoverGigeCamera;
using tavo_test::GigeFactoryFlash;

// The device with the socket receiver, made as CGigeCameraBySocket makes it.
class StreamingCamera : public CGigeCameraBySocket {
 public:
  explicit StreamingCamera(const _DISCOVERY_ACK_MSG_& ack)
      : CGigeCameraBySocket("SIM00001", "TV-GE290C", "v1.2", "lo", &ack) {}
  ~StreamingCamera() override { CloseDevice(); }
  CGVSPReceiver* CreateGvspReceiver(ZellComponent::Address& source) override {
    receiver = static_cast<CGVSPReceiverBySocket*>(CGigeCameraBySocket::CreateGvspReceiver(source));
    return receiver;
  }
  CGVSPReceiverBySocket* receiver = nullptr;  // owned by the device
};

InitCameraParam_Tag StreamParam(int width, int height, uint32_t packetSize) {
  InitCameraParam_Tag p{};
  p.sResolution.iIndex = 255;
  p.sResolution.iWidth = p.sResolution.iWidthFOV = width;
  p.sResolution.iHeight = p.sResolution.iHeightFOV = height;
  p.uMediaType = 0x01080008;  // Bayer GRBG 8
  p.uParam104 = packetSize;
  p.uParam108 = 1;
  return p;
}

class GvspDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gigesim::StreamerConfig cfg;
    cfg.ip = tavo_test::kCameraIp;
    cfg.bytesPerSecond = 30e6;
    cfg.frameRate = 250;
    streamer = std::make_unique<GvspStreamer>(cfg);
    std::string why;
    ASSERT_TRUE(streamer->Start(&why)) << why;
    sim = std::make_unique<gigesim::SimCamera>();
    sim->AttachStreamer(streamer.get());
    sim->LoadFlash(0, GigeFactoryFlash());
    ASSERT_TRUE(sim->Start(&why)) << why;
    const _DISCOVERY_ACK_MSG_ ack = DiscoverGigeCamera();
    ASSERT_NE(0, ack.currentIp[0]) << "the camera did not answer discovery";
    camera = std::make_unique<StreamingCamera>(ack);
    ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->Open(nullptr));
    client = bucket.CreateBucketClient();
  }
  void TearDown() override {
    if (client) bucket.DestroyBucketClient(client);
    if (camera) camera->Close();
    camera.reset();
    sim.reset();
    streamer.reset();
  }

  // Reads frames for the stream's life: every one must carry an intact
  // scene of the image the driver reports.
  struct Read {
    uint64_t frames = 0;
    uint64_t torn = 0;
    uint64_t wrongInfo = 0;
  };
  // Until `frames` blocks of this capture are delivered or counted lost,
  // `delivered` of them before the call.
  Read ReadUntil(uint64_t frames, std::chrono::seconds limit, uint64_t delivered = 0) {
    Read r;
    _stImageInfo expected{};
    camera->GetImageInfo(&expected);
    const uint64_t before = camera->receiver->GetCount(GvspCount::FramesCompleted) - delivered;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end &&
           camera->receiver->GetCount(GvspCount::FramesCompleted) - before +
                   camera->receiver->GetLostCount() < frames) {
      FrameBufferPtr f;
      if (client->RequestFullFrame(f, 50) != CAMERA_STATUS_SUCCESS) continue;
      unsigned int cap = 0, bytes = 0;
      const uint8_t* data = f->GetFrameBuf(&cap, &bytes);
      _stImageInfo info{};
      f->GetFrameInfo(info);
      if (info.uWidth != expected.uWidth || info.uHeight != expected.uHeight || bytes != expected.uBytes)
        ++r.wrongInfo;
      if (!GvspStreamer::CheckScene(data, bytes, nullptr)) ++r.torn;
      ++r.frames;
      client->ReleaseFullFrame(f);
    }
    return r;
  }

  // Every receiver count, for the message of a failed expectation.
  std::string Counts() const {
    std::string out;
    for (size_t c = 0; c < static_cast<size_t>(GvspCount::kNumCounts); ++c)
      out += " " + std::to_string(camera->receiver->GetCount(static_cast<GvspCount>(c)));
    return "receiver counts:" + out;
  }

  std::unique_ptr<GvspStreamer> streamer;
  std::unique_ptr<gigesim::SimCamera> sim;
  std::unique_ptr<StreamingCamera> camera;
  CFrameBucket bucket{6};
  CFrameBucketClient* client = nullptr;
};

TEST_F(GvspDeviceTest, CaptureThroughTheDeviceIntoTheBucket) {
  InitCameraParam_Tag param = StreamParam(320, 240, 1500);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->OpenStream(bucket.GetBucketProducer(), &param));
  ASSERT_NE(nullptr, camera->receiver);
  _stImageInfo info{};
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->GetImageInfo(&info));
  EXPECT_EQ(320u, info.uWidth);
  EXPECT_EQ(240u, info.uHeight);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartStream());
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartCapture());
  const Read r = ReadUntil(100, 60s);
  EXPECT_EQ(CAMERA_STATUS_SUCCESS, camera->StopCapture());
  EXPECT_GE(camera->receiver->GetCount(GvspCount::FramesCompleted), 100u);
  EXPECT_EQ(0u, camera->receiver->GetLostCount());
  EXPECT_GT(r.frames, 0u);
  EXPECT_EQ(0u, r.torn);
  EXPECT_EQ(0u, r.wrongInfo);
  EXPECT_EQ(1u, streamer->Stats().dummyBytes);
  // The stream channel is idle again: nothing more is sent.
  const uint64_t sent = streamer->Stats().framesSent;
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(streamer->Stats().framesSent, sent + 1);
  camera->CloseStream();
}

TEST_F(GvspDeviceTest, LightLossArrivesIntactThroughResends) {
  streamer->SetDropRatio(0.005, 0);
  InitCameraParam_Tag param = StreamParam(320, 240, 1500);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->OpenStream(bucket.GetBucketProducer(), &param));
  streamer->SetFrameLimit(1000);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartStream());
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartCapture());
  const Read r = ReadUntil(1000, 120s);
  EXPECT_EQ(CAMERA_STATUS_SUCCESS, camera->StopCapture());
  // About one frame in four loses a packet. Resends bring them all back,
  // unless a loaded machine holds the receive thread back while three newer
  // frames start: the receiver then rightly gives the oldest up. Without
  // resends some 230 frames would be lost.
  const uint64_t completed = camera->receiver->GetCount(GvspCount::FramesCompleted);
  const uint64_t lost = camera->receiver->GetLostCount();
  EXPECT_EQ(1000u, completed + lost) << Counts();
  EXPECT_LE(lost, 10u) << Counts();
  EXPECT_GT(streamer->Stats().packetsDropped, 100u);
  EXPECT_GT(sim->CountOf(gigesim::kCmdPacketResend), 0u);
  EXPECT_EQ(0u, r.torn);
  _FrameStatistic stat{};
  bucket.GetFrameStatisticsInfo(&stat);
  EXPECT_EQ(completed, static_cast<uint64_t>(stat.iCapturedFrames));
  EXPECT_EQ(lost, static_cast<uint64_t>(stat.iLostFrames));
  camera->CloseStream();
}

TEST_F(GvspDeviceTest, LossBurstReportedAsLostFramesAndStreamRecovers) {
  InitCameraParam_Tag param = StreamParam(320, 240, 1500);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->OpenStream(bucket.GetBucketProducer(), &param));
  streamer->SetFrameLimit(300);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartStream());
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartCapture());
  ASSERT_TRUE(streamer->WaitFramesSent(100, 30s));
  streamer->SetDropRatio(0.10, 1.0);
  ASSERT_TRUE(streamer->WaitFramesSent(150, 30s));
  streamer->SetDropRatio(0, 0);
  const Read r = ReadUntil(300, 60s, camera->receiver->GetCount(GvspCount::FramesCompleted));
  EXPECT_EQ(CAMERA_STATUS_SUCCESS, camera->StopCapture());
  _FrameStatistic stat{};
  bucket.GetFrameStatisticsInfo(&stat);
  EXPECT_GT(stat.iLostFrames, 0);
  EXPECT_EQ(300, stat.iTotalFrames);  // every block delivered or lost, once
  EXPECT_EQ(300u, camera->receiver->GetLastBlockId());
  EXPECT_EQ(0u, r.torn);
  camera->CloseStream();
}

TEST_F(GvspDeviceTest, ForeignSenderIgnored) {
  streamer->AddFault(gigesim::StreamFault{gigesim::StreamFaultKind::Foreign});
  InitCameraParam_Tag param = StreamParam(320, 240, 1500);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->OpenStream(bucket.GetBucketProducer(), &param));
  streamer->SetFrameLimit(50);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartStream());
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartCapture());
  const Read r = ReadUntil(50, 60s);
  EXPECT_EQ(CAMERA_STATUS_SUCCESS, camera->StopCapture());
  EXPECT_EQ(50u, camera->receiver->GetCount(GvspCount::FramesCompleted));
  EXPECT_GT(camera->receiver->GetCount(GvspCount::PacketsForeign), 0u);
  EXPECT_EQ(0u, r.torn);
  camera->CloseStream();
}

// Capture stopped and started again: block ids restart at 1 with the
// channel, and frames of the first capture left in flight do not mix in.
TEST_F(GvspDeviceTest, CaptureRestarts) {
  InitCameraParam_Tag param = StreamParam(320, 240, 1500);
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->OpenStream(bucket.GetBucketProducer(), &param));
  ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartStream());
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(CAMERA_STATUS_SUCCESS, camera->StartCapture());
    const Read r = ReadUntil(20, 30s);
    // The first block after each start is block 1: nothing counted lost.
    EXPECT_GE(camera->receiver->GetLastBlockId(), 20u) << round;
    EXPECT_LT(camera->receiver->GetLastBlockId(), 40u) << round;
    EXPECT_EQ(CAMERA_STATUS_SUCCESS, camera->StopCapture());
    EXPECT_EQ(0u, r.torn);
    EXPECT_GT(r.frames, 0u);
    EXPECT_EQ(0u, camera->receiver->GetLostCount()) << round;
  }
  camera->CloseStream();
}

}  // namespace
