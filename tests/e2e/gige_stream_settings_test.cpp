// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports: the GigE packet size and packet delay of
// the simulated camera (IMX290) reach its stream channel registers, and the
// stream's datagrams on the wire have the packet size asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "E2eSdk.h"
#include "PacketCapture.h"

namespace {

using tavo_e2e::SimulatedCamera;

constexpr uint32_t kRegStreamPacketSize = 0x0D04;
constexpr uint32_t kRegStreamPacketDelay = 0x0D08;

class GigeStreamSettings : public ::testing::Test {
 protected:
  void Start(const std::string& serial, const std::string& ip) {
    cam = std::make_unique<SimulatedCamera>(serial, ip);
    std::string why;
    ASSERT_TRUE(cam->Start(&why)) << why;
    int r = 0;
    h = tavo_e2e::OpenCamera(serial, &r);
    ASSERT_NE(h, nullptr) << r;
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    cam.reset();
  }
  // Fetches and releases `n` raw frames; how many arrived.
  int Frames(int n) {
    int frames = 0;
    for (int i = 0; i < 4 * n && frames < n; ++i) {
      void* frame = nullptr;
      if (CameraGetRawImageBuffer(h, &frame, 2000) != 0) continue;
      ++frames;
      EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
    }
    return frames;
  }

  std::unique_ptr<SimulatedCamera> cam;
  void* h = nullptr;
};

TEST_F(GigeStreamSettings, PacketDelayIsCappedAndReachesItsRegister) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00041", "127.0.0.41"));
  EXPECT_EQ(CameraGigeSetPacketDelayTime(h, 5000), 0);
  EXPECT_EQ(cam->sim().Reg(kRegStreamPacketDelay), 1000u);
  EXPECT_EQ(CameraGigeSetPacketDelayTime(h, 250), 0);
  EXPECT_EQ(cam->sim().Reg(kRegStreamPacketDelay), 250u);
  unsigned int delay = 0;
  EXPECT_EQ(CameraGigeGetPacketDelayTime(h, &delay), 0);
  EXPECT_EQ(delay, 250u);
  EXPECT_EQ(CameraGigeGetPacketDelayTime(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(GigeStreamSettings, PacketSizeReachesTheStreamChannelAndTheWire) {
  const std::string tshark = tavo_test::Which("tshark"), dumpcap = tavo_test::Which("dumpcap");
  if (tshark.empty() || dumpcap.empty()) GTEST_SKIP() << "tshark or dumpcap not installed";
  ASSERT_NO_FATAL_FAILURE(Start("E2E00042", "127.0.0.42"));
  // Rounded down to a multiple of 4; the stream reopens with it.
  ASSERT_EQ(CameraGigeSetTransPacketSize(h, 4099), 0);
  unsigned int size = 0;
  EXPECT_EQ(CameraGigeGetTransPacketSize(h, &size), 0);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(cam->sim().Reg(kRegStreamPacketSize) & 0xFFFF, 4096u);

  // Recorded from here: the opening stream's size probe went out before.
  tavo_test::LoopbackCapture capture(::testing::TempDir(), "gige_packet_size");
  ASSERT_TRUE(capture.Start(dumpcap));
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_EQ(Frames(2), 2);
  ASSERT_EQ(CameraPause(h), 0);
  // The stream's datagrams (not the control port's): full ones are 4096
  // bytes of IP datagram, none is larger.
  const std::string stream = "ip.src==127.0.0.42 && udp && !(udp.port==13956)";
  ASSERT_TRUE(capture.WaitForPackets(tshark, "-Y \"" + stream + " && ip.len==4096\"", 100));
  capture.Stop();
  const auto larger = tavo_test::CommandLines(tshark + " -r " + capture.File() + " -Y \"" +
                                              stream + " && ip.len>4096\" -T fields -e ip.len " +
                                              "2>/dev/null");
  EXPECT_TRUE(larger.empty()) << larger.size() << " datagrams larger, the first "
                              << larger.front();
  if (!HasFailure()) std::remove(capture.File().c_str());
}

// Sizes set while the camera plays: each reopen probes the size asked for,
// takes it and streams with it, whatever stream datagrams reach the probe.
// On a link no test packet fits, the stream falls back to 1500 and the
// size in effect is the one reported.
TEST_F(GigeStreamSettings, PacketSizeSetWhilePlayingIsTheSizeInEffect) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00043", "127.0.0.43"));
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_EQ(Frames(2), 2);
  struct Row {
    uint32_t mtu, asked, inEffect;
    std::vector<uint32_t> tried;
  };
  const Row rows[] = {
      {9000, 8000, 8000, {8000}},
      {9000, 6000, 6000, {6000}},
      {9000, 4096, 4096, {4096}},
      {9000, 3000, 3000, {3000}},
      {9000, 9000, 9000, {9000}},
      {9000, 5000, 5000, {5000}},
      {6500, 8000, 6000, {8000, 7000, 6000}},
      {1400, 4000, 1500, {4000, 3000, 2000}},
      {9000, 7000, 7000, {7000}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.asked) + " on a link of " + std::to_string(r.mtu));
    cam->sim().SetMtu(r.mtu);
    const size_t before = cam->sim().TestPackets().size();
    ASSERT_EQ(CameraGigeSetTransPacketSize(h, r.asked), 0);
    const std::vector<uint32_t> all = cam->sim().TestPackets();
    std::vector<uint32_t> tried;
    for (size_t i = before; i < all.size(); ++i) tried.push_back(all[i]);
    // Sent packets only: the sizes larger than the link are lost on it.
    std::vector<uint32_t> fit;
    for (uint32_t t : r.tried)
      if (t <= r.mtu) fit.push_back(t);
    EXPECT_EQ(tried, fit);
    unsigned int size = 0;
    EXPECT_EQ(CameraGigeGetTransPacketSize(h, &size), 0);
    EXPECT_EQ(size, r.inEffect);
    EXPECT_EQ(cam->sim().Reg(kRegStreamPacketSize) & 0xFFFF, r.inEffect);
    EXPECT_EQ(Frames(2), 2);
  }
}

}  // namespace
