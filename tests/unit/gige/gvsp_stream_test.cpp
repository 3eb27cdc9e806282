// TEST_LABELS: unit gige concurrency
// TEST_TIMEOUT: 300
// TEST_NETNS
// The stream receiver on its own thread against the simulated camera's
// streamer over loopback: resend requests travel as PACKETRESEND over the
// GVCP channel to the simulated camera, frames reach a bucket reader that
// checks every frame's scene checksum.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "NetNamespace.h"
#include "PacketCapture.h"
#include "WaitFor.h"
#include "device/FrameBucket.h"
#include "gige/GVSPReceiverBySocket.h"
#include "gige/GigeCamera.h"
#include "platform/Clock.h"
#include "sim/common/TestChart.h"
#include "sim/gige/GigeSimCamera.h"
#include "sim/gige/GvspStreamer.h"

namespace {

using namespace std::chrono_literals;
using gigesim::GvspStreamer;
using gigesim::StreamFault;
using gigesim::StreamFaultKind;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;
constexpr uint32_t kPacketSize = 1500;

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// The device side the receiver needs: PACKETRESEND over a GVCP channel of
// its own, and the image the sensor is set to.
class ChannelLink : public CGVSPDeviceLink {
 public:
  ChannelLink() : m_channel(Ip(tavo_test::kCameraIp)) {
    info.uWidth = kWidth;
    info.uHeight = kHeight;
    info.uBytes = kWidth * kHeight;
    info.uMediaType = 0x01080009;
  }
  bool IsSupportPacketResend() override { return resend.load(); }
  int SendPacketResendCmd(unsigned block, unsigned first, unsigned last) override {
    return m_channel.SendPacketResendCmd(block, first, last);
  }
  int GetImageInfo(_stImageInfo* out) override {
    *out = info;
    return 0;
  }
  CGvcpChannel& Channel() { return m_channel; }

  std::atomic<bool> resend{true};
  _stImageInfo info{};

 private:
  CGvcpChannel m_channel;
};

// Reads frames from the bucket while the stream runs, checking each one.
class Reader {
 public:
  explicit Reader(CFrameBucket& bucket) : m_bucket(bucket), m_client(bucket.CreateBucketClient()) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Reader() {
    Stop();
    m_bucket.DestroyBucketClient(m_client);
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  uint64_t Frames() const { return m_frames.load(); }
  uint64_t Torn() const { return m_torn.load(); }
  uint64_t OutOfOrder() const { return m_outOfOrder.load(); }

 private:
  void Run() {
    bool first = true;
    uint32_t lastCounter = 0;
    while (!m_stop) {
      FrameBufferPtr f;
      if (m_client->RequestFullFrame(f, 20) != 0) continue;
      unsigned int cap = 0, bytes = 0;
      const uint8_t* data = f->GetFrameBuf(&cap, &bytes);
      uint32_t counter = 0;
      if (!GvspStreamer::CheckScene(data, bytes, &counter)) ++m_torn;
      if (!first && counter <= lastCounter) ++m_outOfOrder;
      first = false;
      lastCounter = counter;
      ++m_frames;
      m_client->ReleaseFullFrame(f);
    }
  }

  CFrameBucket& m_bucket;
  CFrameBucketClient* m_client;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_frames{0};
  std::atomic<uint64_t> m_torn{0};
  std::atomic<uint64_t> m_outOfOrder{0};
};

// A clock that stands still: no resend rule that waits for time ever fires.
struct StillClock : CGVSPTimeSource {
  int64_t NowNs() const override { return 1000000000; }
};

// Camera (control and stream side), receiver and bucket.
class StreamRig {
 public:
  explicit StreamRig(gigesim::StreamerConfig cfg = Config())
      : m_streamer(cfg), m_bucket(6) {
    std::string why;
    EXPECT_TRUE(m_streamer.Start(&why)) << why;
    m_camera.AttachStreamer(&m_streamer);
    EXPECT_TRUE(m_camera.Start(&why)) << why;
    EXPECT_EQ(0, m_link.Channel().Open());
    m_rx = std::make_unique<CGVSPReceiverBySocket>(
        &m_link, ZellComponent::Address(tavo_test::kCameraIp, m_streamer.SourcePort()));
  }
  ~StreamRig() {
    Stop();
    m_rx.reset();
    m_link.Channel().Close();
    m_camera.Stop();
    m_streamer.Stop();
  }

  static gigesim::StreamerConfig Config() {
    gigesim::StreamerConfig c;
    c.ip = tavo_test::kCameraIp;
    c.width = kWidth;
    c.height = kHeight;
    c.bytesPerSecond = 20e6;
    return c;
  }

  // What the GigE device does to start and stop a capture.
  void Start(uint64_t frames, const CGVSPTimeSource* clock = nullptr) {
    if (clock) m_rx->SetTimeSource(clock);
    ASSERT_EQ(0, m_rx->Open(static_cast<int>(kPacketSize - 36)));
    ASSERT_EQ(0, m_rx->OpenStream(m_bucket.GetBucketProducer()));
    m_streamer.SetFrameLimit(frames);
    m_reader = std::make_unique<Reader>(m_bucket);
    ASSERT_EQ(0, m_rx->StartCapture());
    ASSERT_EQ(0, m_link.Channel().WriteRegs({0x0D04, kPacketSize, 0x0D00, m_rx->GetGvspLocalPort(),
                                             0x0D18, 0xFFFFFFFF}));
    ASSERT_EQ(0, m_link.Channel().WriteReg(0x20000000, 1));
  }
  void Stop() {
    if (!m_rx || !m_rx->IsCapturing()) return;
    m_link.Channel().WriteReg(0x20000004, 1);
    m_link.Channel().WriteRegs({0x0D00, 0, 0x0D18, 0});
    m_rx->StopCapture();
    m_rx->CloseStream();
    if (m_reader) m_reader->Stop();
  }
  // Waits until every frame sent is either delivered or counted lost;
  // `neverSent` block ids are counted lost as well.
  bool WaitAccounted(uint64_t frames, uint64_t neverSent = 0, std::chrono::seconds limit = 60s) {
    if (!m_streamer.WaitFramesSent(frames, limit)) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(GvspCount::FramesCompleted) + m_rx->GetLostCount() >= frames + neverSent) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  uint64_t Count(GvspCount c) const { return m_rx->GetCount(c); }
  // Every counter of both sides, for failure messages.
  std::string Counts() const {
    static const char* const kNames[] = {
        "received", "foreign", "short", "oversize", "bad_size", "bad_id", "duplicate",
        "resent", "queued", "queue_full", "stale", "no_frame", "error_status", "ignored", "before_start",
        "completed", "lost", "abandoned", "expired", "discarded", "late", "resend_requests",
        "resend_packets", "resend_failures", "ids_examined"};
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(GvspCount::kNumCounts),
                  "a name per counter");
    std::string s;
    for (size_t i = 0; i < static_cast<size_t>(GvspCount::kNumCounts); ++i)
      s += std::string(kNames[i]) + "=" + std::to_string(m_rx->GetCount(static_cast<GvspCount>(i))) + " ";
    const auto st = m_streamer.Stats();
    s += "| sent=" + std::to_string(st.framesSent) + " dropped=" + std::to_string(st.packetsDropped) +
         " requests=" + std::to_string(st.resendRequests) + " resent=" + std::to_string(st.packetsResent) +
         " misses=" + std::to_string(st.resendMisses);
    return s;
  }

  GvspStreamer& Streamer() { return m_streamer; }
  gigesim::SimCamera& Camera() { return m_camera; }
  ChannelLink& Link() { return m_link; }
  CGVSPReceiverBySocket& Rx() { return *m_rx; }
  CFrameBucket& Bucket() { return m_bucket; }
  Reader& Read() { return *m_reader; }

 private:
  GvspStreamer m_streamer;
  gigesim::SimCamera m_camera;
  ChannelLink m_link;
  CFrameBucket m_bucket;
  std::unique_ptr<CGVSPReceiverBySocket> m_rx;
  std::unique_ptr<Reader> m_reader;
};

TEST(GvspStream, OpenSendsDummyByteAndLogsBuffer) {
  tavo_test::LogCapture log;
  StreamRig rig;
  ASSERT_EQ(0, rig.Rx().Open(1464));
  ASSERT_EQ(0, rig.Rx().OpenStream(rig.Bucket().GetBucketProducer()));
  EXPECT_NE(0u, rig.Rx().GetGvspLocalPort());
  EXPECT_GT(rig.Rx().GetReceiveBufferSize(), 0);
  EXPECT_TRUE(log.Contains("\"GVSP local port is " + std::to_string(rig.Rx().GetGvspLocalPort()) +
                           "\\r\\n\""));
  EXPECT_TRUE(log.Contains("\"GVSP receive buffer is " +
                           std::to_string(rig.Rx().GetReceiveBufferSize()) +
                           " bytes, 10485760 requested\\r\\n\""));
  for (int i = 0; i < 200 && rig.Streamer().Stats().dummyBytes == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(1u, rig.Streamer().Stats().dummyBytes);
  EXPECT_EQ(1u, rig.Rx().GetDummyPacketCount());
  rig.Rx().CloseStream();
}

TEST(GvspStream, CleanStreamArrivesIntact) {
  StreamRig rig;
  rig.Start(200);
  ASSERT_TRUE(rig.WaitAccounted(200));
  rig.Stop();
  EXPECT_EQ(200u, rig.Count(GvspCount::FramesCompleted));
  EXPECT_EQ(0u, rig.Rx().GetLostCount());
  EXPECT_EQ(0u, rig.Read().Torn());
  EXPECT_EQ(0u, rig.Read().OutOfOrder());
  EXPECT_GT(rig.Read().Frames(), 0u);
  // None is needed; but a sender held back 30 ms inside a frame on a loaded
  // machine is rightly asked for the frame's end. Asking every frame is a fault.
  EXPECT_LE(rig.Streamer().Stats().resendRequests, 20u);
  _FrameStatistic stat{};
  rig.Bucket().GetFrameStatisticsInfo(&stat);
  EXPECT_EQ(200, stat.iCapturedFrames);
  EXPECT_EQ(0, stat.iLostFrames);
}

TEST(GvspStream, LightLossRecoveredByResends) {
  auto cfg = StreamRig::Config();
  // A frame is given up once three newer ones have started: at 20 frames/s
  // its resends have 150 ms, so a camera or receive thread held back for
  // some tens of milliseconds on a loaded machine costs no frame.
  cfg.frameRate = 20;
  StreamRig rig(cfg);
  rig.Streamer().SetDropRatio(0.01, 0);
  rig.Start(300);
  ASSERT_TRUE(rig.WaitAccounted(300, 0, 120s));
  rig.Stop();
  EXPECT_EQ(300u, rig.Count(GvspCount::FramesCompleted)) << rig.Counts();
  EXPECT_EQ(0u, rig.Rx().GetLostCount());
  EXPECT_GT(rig.Streamer().Stats().packetsDropped, 0u);
  EXPECT_GT(rig.Count(GvspCount::PacketsResent), 0u);
  EXPECT_EQ(0u, rig.Read().Torn());
  // A frame whose end came by resend after a newer one is delivered late.
  EXPECT_LE(rig.Read().OutOfOrder(), rig.Count(GvspCount::FramesLate));
}

TEST(GvspStream, LossBurstCountedOnceAndStreamRecovers) {
  StreamRig rig;
  rig.Start(300);
  ASSERT_TRUE(rig.Streamer().WaitFramesSent(100, 30s));
  rig.Streamer().SetDropRatio(0.10, 1.0);  // resends lost as well
  ASSERT_TRUE(rig.Streamer().WaitFramesSent(150, 30s));
  rig.Streamer().SetDropRatio(0, 0);
  ASSERT_TRUE(rig.WaitAccounted(300));
  const uint64_t lastDelivered = rig.Rx().GetLastBlockId();
  rig.Stop();
  const uint64_t completed = rig.Count(GvspCount::FramesCompleted);
  EXPECT_GT(rig.Rx().GetLostCount(), 0u);
  EXPECT_EQ(300u, completed + rig.Rx().GetLostCount());  // each block once
  EXPECT_EQ(300u, lastDelivered);
  EXPECT_EQ(0u, rig.Read().Torn());
}

TEST(GvspStream, ForeignSenderIgnored) {
  StreamRig rig;
  // Every packet is preceded by a copy with other bytes from 127.0.0.9.
  rig.Streamer().AddFault(StreamFault{StreamFaultKind::Foreign});
  rig.Start(50);
  ASSERT_TRUE(rig.WaitAccounted(50));
  rig.Stop();
  EXPECT_EQ(50u, rig.Count(GvspCount::FramesCompleted));
  EXPECT_GT(rig.Count(GvspCount::PacketsForeign), 50u * 14);
  EXPECT_EQ(0u, rig.Read().Torn());
}

// Faults of single packets; the stream delivers every frame after resends,
// or counts exactly the frames it could not complete.
struct FaultCase {
  const char* name;
  std::vector<StreamFault> faults;
  uint64_t frames;
  uint64_t lost;      // of the frames sent
  GvspCount counter;  // must have moved
  uint64_t neverSent = 0;  // block ids the camera left out
};

class GvspStreamFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GvspStreamFaults, DeliverOrCount) {
  const FaultCase& c = GetParam();
  StreamRig rig;
  for (const auto& f : c.faults) rig.Streamer().AddFault(f);
  rig.Start(c.frames);
  ASSERT_TRUE(rig.WaitAccounted(c.frames, c.neverSent));
  rig.Stop();
  EXPECT_EQ(c.lost + c.neverSent, rig.Rx().GetLostCount()) << rig.Counts();
  EXPECT_EQ(c.frames - c.lost, rig.Count(GvspCount::FramesCompleted));
  EXPECT_GT(rig.Count(c.counter), 0u);
  EXPECT_EQ(0u, rig.Read().Torn());
}

using K = StreamFaultKind;
const FaultCase kFaultCases[] = {
    {"lost_leader", {{K::Drop, 3, 0, false, 1}}, 10, 0, GvspCount::PacketsQueued},
    {"lost_trailer", {{K::Drop, 5, gigesim::kTrailerPacket, false, 1}}, 10, 0,
     GvspCount::ResendRequests},
    {"lost_last_payload", {{K::Drop, 6, 14, false, 1}}, 10, 0, GvspCount::PacketsResent},
    {"every_packet_reordered", {{K::Reorder}}, 20, 0, GvspCount::FramesCompleted},
    {"every_packet_duplicated", {{K::Duplicate}}, 20, 0, GvspCount::PacketsDuplicate},
    {"short_datagram", {{K::Truncate, 4, 2, false, 1, 5}}, 10, 0, GvspCount::PacketsShort},
    {"cut_payload", {{K::Truncate, 4, 2, false, 1, 700}}, 10, 0, GvspCount::PacketsBadSize},
    {"oversize_datagram", {{K::Pad, 5, 1, false, 1, 9300}}, 10, 0, GvspCount::PacketsOversize},
    {"error_status", {{K::Status, 4, 2, false, 1, 0x8006}}, 10, 1, GvspCount::FramesDiscarded},
    {"skipped_block_ids", {{K::SkipBlockIds, 6, gigesim::kAnyPacket, false, 1, 3}}, 10, 0,
     GvspCount::FramesCompleted, 3},
    {"resends_lost_too", {{K::Drop, 7, 3, true, -1}}, 10, 1, GvspCount::ResendRequests},
};

INSTANTIATE_TEST_SUITE_P(Faults, GvspStreamFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GvspStream, BlockIdsWrapWithoutLoss) {
  auto cfg = StreamRig::Config();
  cfg.firstBlockId = 65530;
  StreamRig rig(cfg);
  rig.Start(20);
  // Only the ids before the first block count: 1 .. 65529.
  ASSERT_TRUE(rig.WaitAccounted(20, 65529));
  rig.Stop();
  EXPECT_EQ(20u, rig.Count(GvspCount::FramesCompleted));
  EXPECT_EQ(14u, rig.Rx().GetLastBlockId());  // 65530 .. 65535, 1 .. 14
  EXPECT_EQ(65529u, rig.Rx().GetLostCount());
}

TEST(GvspStream, NoResendSupportSendsNoRequest) {
  StreamRig rig;
  rig.Link().resend = false;
  rig.Streamer().AddFault(StreamFault{K::Drop, 3, 5, false, 1});
  rig.Start(10);
  ASSERT_TRUE(rig.WaitAccounted(10));
  rig.Stop();
  EXPECT_EQ(1u, rig.Rx().GetLostCount());
  EXPECT_TRUE(rig.Streamer().Resends().empty());
  EXPECT_EQ(0u, rig.Camera().CountOf(0x0040));
}

// The request on the wire is the one the receiver made.
TEST(GvspStream, PacketResendOnTheWire) {
  StreamRig rig;
  rig.Streamer().AddFault(StreamFault{K::Drop, 2, 4, false, 1});
  rig.Streamer().AddFault(StreamFault{K::Drop, 2, 5, false, 1});
  // On a still clock a sender held back inside the frame is never asked for
  // the frame's end: the one request is the one packet 6 shows is due.
  static const StillClock kStill;
  rig.Start(4, &kStill);
  ASSERT_TRUE(rig.WaitAccounted(4));
  rig.Stop();
  const auto requests = rig.Camera().RequestsOf(0x0040);
  ASSERT_EQ(1u, requests.size());
  const auto& r = requests[0];
  EXPECT_EQ(0x00, r.cmd.flags);
  EXPECT_EQ(0u, r.cmd.reqId);
  ASSERT_EQ(12u, r.cmd.payload.size());
  const std::vector<uint8_t> expect = {0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 5};
  EXPECT_EQ(expect, r.cmd.payload);
  EXPECT_EQ(0u, rig.Rx().GetLostCount());
}

// Stopping while a frame is half received leaves it in flight; closing the
// stream gives its buffer back, so the bucket can hand out every buffer.
TEST(GvspStream, StopLeavesHalfFrameUntilClose) {
  StreamRig rig;
  rig.Streamer().AddFault(StreamFault{K::Drop, 3, 0, true, -1});
  rig.Link().resend = false;
  rig.Start(2);
  ASSERT_TRUE(rig.Streamer().WaitFramesSent(2, 30s));
  // Half of block 3: the leader is dropped, so it waits in flight.
  rig.Streamer().SetFrameLimit(3);
  ASSERT_TRUE(rig.Streamer().WaitFramesSent(3, 30s));
  // Every packet sent has reached the receiver: blocks 1 and 2 complete,
  // block 3 in flight.
  ASSERT_TRUE(tavo_test::WaitFor(
      [&] {
        return rig.Count(GvspCount::PacketsReceived) >= rig.Streamer().Stats().packetsSent &&
               rig.Count(GvspCount::FramesCompleted) == 2;
      },
      30s))
      << rig.Counts();
  rig.Read().Stop();
  rig.Rx().StopCapture();
  EXPECT_FALSE(rig.Rx().IsCapturing());
  rig.Rx().CloseStream();
  CFrameBucketProducer* p = rig.Bucket().GetBucketProducer();
  int got = 0;
  std::vector<FrameBufferPtr> held;
  while (FrameBufferPtr b = p->GetEmptyFrameBuffer()) {
    held.push_back(b);
    ++got;
  }
  EXPECT_EQ(5, got);  // all but the newest full frame
  for (auto& b : held) p->ReleaseEmptyFrameBuffer(b);
}

// With the streamer attached, the probe's test packets still come once
// each, from the camera, and honour the don't-fragment bit against its link.
TEST(GvspStream, TestPacketsComeOnceWithStreamerAttached) {
  StreamRig rig;
  rig.Camera().SetMtu(1500);
  ZellComponent::UDP probe;
  probe.Open();
  ASSERT_EQ(0, probe.BindOnPort(0));
  ASSERT_EQ(0, rig.Link().Channel().WriteRegs({0x0D00, probe.GetAddressPort(), 0x0D18, 0xFFFFFFFF}));
  char buf[10000];
  ZellComponent::Address from;
  unsigned int len = sizeof buf;
  ASSERT_EQ(0, rig.Link().Channel().WriteReg(0x0D04, 0xC0000000u | 9000));
  EXPECT_EQ(0, probe.ReceiveTimeout(200, from, buf, len));  // refused by the link
  ASSERT_EQ(0, rig.Link().Channel().WriteReg(0x0D04, 0xC0000000u | 1400));
  len = sizeof buf;
  EXPECT_EQ(1400 - 28, probe.ReceiveTimeout(500, from, buf, len));
  EXPECT_EQ(tavo_test::kCameraIp, from.GetAddressIp());
  len = sizeof buf;
  EXPECT_EQ(0, probe.ReceiveTimeout(200, from, buf, len));  // no second copy
  probe.Close();
  EXPECT_EQ(0u, rig.Streamer().Stats().framesSent);  // acquisition never started
}

// ---------------------------------------------------------------- wire check

std::vector<std::vector<std::string>> Rows(const std::string& command) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : tavo_test::CommandLines(command)) {
    std::vector<std::string> row;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '|')) row.push_back(cell);
    if (line.empty() || line.back() == '|') row.push_back(std::string());  // an empty last field
    out.push_back(row);
  }
  return out;
}

uint64_t Num(const std::string& s) { return s.empty() ? 0 : std::stoull(s, nullptr, 0); }

// A real dissector reads the stream as GVSP throughout: the streamer's
// leaders, payload and trailers, the resent packet, and the receiver's
// PACKETRESEND as GVCP.
TEST(GvspStream, TsharkDecodesTheStreamAndTheResend) {
  const std::string tshark = tavo_test::Which("tshark"), dumpcap = tavo_test::Which("dumpcap");
  if (tshark.empty() || dumpcap.empty()) GTEST_SKIP() << "tshark or dumpcap not installed";
  tavo_test::LoopbackCapture capture(::testing::TempDir(), "gvsp_stream");
  ASSERT_TRUE(capture.Start(dumpcap));
  const std::string& file = capture.File();

  unsigned port = 0;
  {
    StreamRig rig;
    rig.Streamer().AddFault(StreamFault{K::Drop, 2, 3, false, 1});
    rig.Start(4);
    port = rig.Rx().GetGvspLocalPort();
    ASSERT_TRUE(rig.WaitAccounted(4));
    rig.Stop();
    EXPECT_EQ(4u, rig.Count(GvspCount::FramesCompleted));
  }
  // Four leaders, four trailers, the 55 payload packets sent at first and at
  // least the one resent, and the request for it.
  const std::string decoders = " -d udp.port==" + std::to_string(port) + ",gvsp -d udp.port==13956,gvcp";
  EXPECT_TRUE(capture.WaitForPackets(tshark, decoders + " -Y \"udp.dstport==" + std::to_string(port) +
                                                 " || gvcp.cmd.command==0x0040\"",
                                     4 + 4 + 4 * 14 + 1));
  capture.Stop();

  const std::string decode = tshark + " -r " + file + decoders;
  const auto stream = Rows(decode + " -Y udp.dstport==" + std::to_string(port) +
                           " -T fields -E separator='|' -e frame.protocols -e gvsp.status"
                           " -e gvsp.blockid16 -e gvsp.format -e gvsp.packetid24 -e gvsp.payloadtype"
                           " -e gvsp.sizex -e gvsp.sizey -e _ws.malformed 2>/dev/null");
  size_t leaders = 0, payloads = 0, trailers = 0, resent = 0;
  for (const auto& r : stream) {
    ASSERT_EQ(r.size(), 9u);
    EXPECT_NE(r[0].find(":gvsp"), std::string::npos) << r[0];
    EXPECT_TRUE(r[8].empty()) << "malformed frame";
    const uint64_t format = Num(r[3]);
    if (format == 1) {
      ++leaders;
      EXPECT_EQ(0u, Num(r[4]));
      EXPECT_EQ(1u, Num(r[5]));
      EXPECT_EQ(kWidth, Num(r[6]));
      EXPECT_EQ(kHeight, Num(r[7]));
    } else if (format == 2) {
      ++trailers;
      EXPECT_EQ(15u, Num(r[4]));
    } else {
      EXPECT_EQ(3u, format);
      ++payloads;
    }
    if (Num(r[1]) == 0x0100) {
      ++resent;
      EXPECT_EQ(2u, Num(r[2]));
      EXPECT_EQ(3u, Num(r[4]));
    }
  }
  EXPECT_EQ(4u, leaders);
  EXPECT_EQ(4u, trailers);
  EXPECT_GE(payloads, 4u * 14);  // one lost, resent (twice if asked twice)
  EXPECT_GE(resent, 1u);

  const auto resends = Rows(decode + " -Y \"gvcp.cmd.command==0x0040\" -T fields -E separator='|'"
                            " -e gvcp.cmd.resend.blockid -e gvcp.cmd.resend.firstpacketid"
                            " -e gvcp.cmd.resend.lastpacketid -e _ws.malformed 2>/dev/null");
  ASSERT_GE(resends.size(), 1u);  // again only if the resend took over 30 ms
  ASSERT_EQ(4u, resends[0].size());
  EXPECT_EQ(2u, Num(resends[0][0]));
  EXPECT_EQ(3u, Num(resends[0][1]));
  EXPECT_EQ(3u, Num(resends[0][2]));
  EXPECT_TRUE(resends[0][3].empty());
  const auto expert = Rows(decode + " -Y \"(udp.dstport==" + std::to_string(port) +
                           " || gvcp.cmd.command==0x0040) && " + tavo_test::kExpertNotes +
                           "\" -T fields"
                           " -e frame.number -e _ws.expert.message 2>/dev/null");
  for (const auto& e : expert) ADD_FAILURE() << "expert note: " << (e.empty() ? "" : e[0]);
  if (!HasFailure()) std::remove(file.c_str());
}

}  // namespace

// The simulated sensor reads the chart through the colour sites the pixel
// format names: in the red patch the red site is bright and the blue one
// dark, in the blue patch the other way round; a mono format reads every
// site alike, at 8 bits or as 12 bits in two bytes.
TEST(GvspStreamerScene, ChartIsReadInTheOrderThePixelFormatNames) {
  struct Row {
    uint32_t format;
    int redX, redY, blueX, blueY;  // in the 2 x 2 cell; -1: mono
    uint32_t bytesPerPixel;
  };
  const Row rows[] = {
      {0x01080008, 1, 0, 0, 1, 1},    // GR8
      {0x01080009, 0, 0, 1, 1, 1},    // RG8
      {0x0108000A, 0, 1, 1, 0, 1},    // GB8
      {0x0108000B, 1, 1, 0, 0, 1},    // BG8
      {0x01100010, 1, 0, 0, 1, 2},    // GR12
      {0x01080000, -1, 0, 0, 0, 1},   // Mono8
      {0x01100005, -1, 0, 0, 0, 2},   // Mono12
  };
  constexpr uint32_t kW = 320, kH = 240;
  // The top-left cell at the middle of a patch.
  auto cellOf = [](const tavo_sim::ChartRect& r) {
    const auto cols = tavo_sim::ChartColumns(r, kW), rows = tavo_sim::ChartRows(r, kH);
    return std::make_pair(((cols.begin + cols.end) / 2) & ~1u, ((rows.begin + rows.end) / 2) & ~1u);
  };
  const auto red = cellOf(tavo_sim::kChartColours[0].area);
  const auto blue = cellOf(tavo_sim::kChartColours[2].area);
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.format);
    std::vector<uint8_t> img(size_t{kW} * kH * r.bytesPerPixel);
    GvspStreamer::FillScene(img.data(), img.size(), kW, kH, 0, 60, r.format);
    // On the 8-bit scale.
    auto at = [&](std::pair<uint32_t, uint32_t> cell, int x, int y) {
      const size_t i = (size_t{cell.second} + y) * kW + cell.first + x;
      return r.bytesPerPixel == 1 ? img[i] : (img[2 * i] | img[2 * i + 1] << 8) / 16;
    };
    if (r.redX < 0) {
      for (const auto& cell : {red, blue})
        for (int i = 1; i < 4; ++i) EXPECT_NEAR(at(cell, i & 1, i >> 1), at(cell, 0, 0), 3) << i;
      EXPECT_GT(at(red, 0, 0), at(blue, 0, 0));  // the red dye passes more of the warm light
      continue;
    }
    // 0.75 and 0.06 of the warm light's red (1.0) and blue (0.4) at 60 % of
    // the nominal exposure 1.33.
    EXPECT_NEAR(at(red, r.redX, r.redY), 153, 4);
    EXPECT_NEAR(at(red, r.blueX, r.blueY), 5, 4);
    EXPECT_NEAR(at(blue, r.redX, r.redY), 12, 4);
    EXPECT_NEAR(at(blue, r.blueX, r.blueY), 61, 4);
  }
}

// A channel opened anew numbers its blocks from 1 again, and the blocks sent
// before are gone with the old channel: a resend of block 1 brings the new
// block 1's bytes, and a block not yet sent anew brings nothing.
TEST(GvspStreamerChannel, ResendsAfterAReopenComeFromTheNewBlocks) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_addr.s_addr = Ip(tavo_test::kHostIp);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&host), sizeof host));
  socklen_t len = sizeof host;
  getsockname(fd, reinterpret_cast<sockaddr*>(&host), &len);
  const timeval wait{0, 300000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Block id, packet id, status and the frame counter of each first payload packet.
  struct Got {
    uint16_t status, block;
    uint32_t packet, counter;
  };
  const auto receive = [&](Got* g) {
    uint8_t b[1600];
    for (;;) {
      const ssize_t n = ::recv(fd, b, sizeof b, 0);
      if (n < 0) return false;
      if (n < 12 || b[4] != 3) continue;  // payload packets only
      *g = Got{static_cast<uint16_t>(b[0] << 8 | b[1]), static_cast<uint16_t>(b[2] << 8 | b[3]),
               static_cast<uint32_t>(b[5] << 16 | b[6] << 8 | b[7]),
               static_cast<uint32_t>(b[8]) << 24 | b[9] << 16 | b[10] << 8 | b[11]};
      return true;
    }
  };

  gigesim::StreamerConfig cfg;
  cfg.ip = tavo_test::kCameraIp;
  cfg.width = 64;
  cfg.height = 8;  // one payload packet a frame
  cfg.needsAcquisitionStart = false;
  cfg.frameLimit = 3;
  GvspStreamer streamer(cfg);
  ASSERT_TRUE(streamer.Start());
  streamer.SetChannel(tavo_test::kHostIp, ntohs(host.sin_port));
  Got g{};
  for (uint32_t block = 1; block <= 3; ++block) {
    ASSERT_TRUE(receive(&g));
    EXPECT_EQ(block, g.block);
    EXPECT_EQ(block - 1, g.counter);
  }
  ASSERT_TRUE(streamer.WaitFramesSent(3, 10s));
  streamer.OnRegisterWrite(GvspStreamer::kRegStreamPort, 0);
  streamer.SetFrameLimit(4);
  streamer.SetChannel(tavo_test::kHostIp, ntohs(host.sin_port));
  ASSERT_TRUE(streamer.WaitFramesSent(4, 10s));
  ASSERT_TRUE(receive(&g));
  EXPECT_EQ(1u, g.block);
  EXPECT_EQ(3u, g.counter);

  streamer.OnPacketResend(1, 1, 1);
  ASSERT_TRUE(receive(&g));
  EXPECT_EQ(0x0100, g.status);
  EXPECT_EQ(1u, g.block);
  EXPECT_EQ(3u, g.counter);
  streamer.OnPacketResend(2, 1, 1);
  EXPECT_FALSE(receive(&g));
  ::close(fd);
}
