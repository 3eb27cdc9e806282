// TEST_LABELS: unit gige
// The stream receiver driven by scripted datagrams on a hand-stepped clock,
// without a socket: delivered frames and bytes, lost counts and the exact
// PACKETRESEND sequence.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "device/FrameBucket.h"
#include "gige/GVSPReceiverBySocket.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kCameraIp = "127.0.0.3";
constexpr const char* kForeignIp = "127.0.0.9";

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// The test's own GVSP encoder.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
Bytes Header(size_t size, uint16_t status, uint16_t block, uint8_t format, uint32_t id) {
  Bytes b(size, 0);
  Put16(b, 0, status);
  Put16(b, 2, block);
  b[4] = format;
  b[5] = static_cast<uint8_t>(id >> 16);
  b[6] = static_cast<uint8_t>(id >> 8);
  b[7] = static_cast<uint8_t>(id);
  return b;
}
uint8_t PixelOf(uint32_t block, uint64_t offset) {
  return static_cast<uint8_t>(offset * 7 + block * 13);
}

// Sensor side of the fake device: a mono image, and the resend requests.
struct FakeLink : CGVSPDeviceLink {
  bool resend = true;
  int sendResult = 0;
  _stImageInfo info{};
  std::vector<std::tuple<unsigned, unsigned, unsigned>> requests;

  bool IsSupportPacketResend() override { return resend; }
  int SendPacketResendCmd(unsigned block, unsigned first, unsigned last) override {
    requests.emplace_back(block, first, last);
    return sendResult;
  }
  int GetImageInfo(_stImageInfo* out) override {
    *out = info;
    return 0;
  }
  std::string Requests() const {
    std::string s;
    for (const auto& [b, f, l] : requests)
      s += (s.empty() ? "" : " ") + std::to_string(b) + ":" + std::to_string(f) + "-" +
           std::to_string(l);
    return s;
  }
};

struct ManualClock : CGVSPTimeSource {
  int64_t ns = 1000000000;  // any start
  int64_t NowNs() const override { return ns; }
};

struct Geometry {
  uint32_t width;
  uint32_t height;
  uint32_t payload;
  uint32_t Bytes() const { return width * height; }
  uint32_t PayloadPackets() const { return (Bytes() + payload - 1) / payload; }
  uint32_t TrailerId() const { return PayloadPackets() + 1; }
};

// One receiver on a real bucket, fed one script token at a time.
class ScriptRunner {
 public:
  explicit ScriptRunner(Geometry g, size_t bucketFrames = 6)
      : m_g(g),
        m_bucket(static_cast<int>(bucketFrames)),
        m_rx(&m_link, ZellComponent::Address(kCameraIp, 20202)) {
    m_link.info.uWidth = g.width;
    m_link.info.uHeight = g.height;
    m_link.info.uBytes = g.Bytes();
    m_link.info.uMediaType = 0x01080001;
    m_client = m_bucket.CreateBucketClient();
    m_rx.SetTimeSource(&m_clock);
    EXPECT_EQ(0, m_rx.Open(static_cast<int>(g.payload)));
    m_rx.AttachProducer(m_bucket.GetBucketProducer());
    m_rx.BeginCapture();
  }
  ~ScriptRunner() {
    m_rx.CloseStream();
    m_bucket.DestroyBucketClient(m_client);
  }

  // Tokens: L<b> leader, P<b>.<i> payload i, T<b> trailer (T<b>.<i> with
  // id i), F<b> a whole frame in order, W<ms> time passes and the receive
  // wait times out, A<ms> time passes. Suffixes on packets: r resent
  // (0x0100), e status 0x8006, f from a foreign sender, s cut to 6 bytes,
  // o one byte too long, x (leader) another geometry, z block id 0.
  void Run(const std::string& script) {
    std::istringstream in(script);
    std::string tok;
    while (in >> tok) Step(tok);
  }

  void Step(const std::string& tok) {
    const char kind = tok[0];
    if (kind == 'W' || kind == 'A') {
      m_clock.ns += std::stoll(tok.substr(1)) * 1000000;
      if (kind == 'W') m_rx.HandleIdle();
      Collect();
      return;
    }
    size_t pos = 1;
    const uint32_t block = static_cast<uint32_t>(std::stoul(tok.substr(1), &pos));
    pos += 1;
    uint32_t id = 0;
    bool explicitId = false;
    if (pos < tok.size() && tok[pos] == '.') {
      size_t n = 0;
      id = static_cast<uint32_t>(std::stoul(tok.substr(pos + 1), &n));
      pos += 1 + n;
      explicitId = true;
    }
    const std::string flags = tok.substr(pos);
    if (kind == 'F') {
      Step("L" + std::to_string(block) + flags);
      for (uint32_t i = 1; i <= m_g.PayloadPackets(); ++i)
        Step("P" + std::to_string(block) + "." + std::to_string(i) + flags);
      Step("T" + std::to_string(block) + flags);
      return;
    }
    uint16_t status = 0;
    if (flags.find('r') != std::string::npos) status = 0x0100;
    if (flags.find('e') != std::string::npos) status = 0x8006;
    const uint16_t wireBlock = flags.find('z') != std::string::npos ? 0 : static_cast<uint16_t>(block);
    Bytes b;
    if (kind == 'L') {
      b = Header(44, status, wireBlock, 1, 0);
      Put16(b, 10, 0x0001);
      Put32(b, 12, 0x00000001);
      Put32(b, 16, 0x00000100u + block);
      Put32(b, 20, 0x01080001);
      const bool other = flags.find('x') != std::string::npos;
      Put32(b, 24, m_g.width + (other ? 2 : 0));
      Put32(b, 28, m_g.height);
    } else if (kind == 'P') {
      const uint64_t offset = uint64_t{id - 1} * m_g.payload;
      const uint64_t left = offset < m_g.Bytes() ? m_g.Bytes() - offset : m_g.payload;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(m_g.payload, left));
      b = Header(8 + n, status, wireBlock, 3, id);
      for (size_t i = 0; i < n; ++i) b[8 + i] = PixelOf(block, offset + i);
    } else if (kind == 'T') {
      b = Header(16, status, wireBlock, 2, explicitId ? id : m_g.TrailerId());
      Put16(b, 10, 0x0001);
      Put32(b, 12, m_g.height);
    } else {
      ADD_FAILURE() << "bad token " << tok;
      return;
    }
    if (flags.find('s') != std::string::npos) b.resize(6);
    if (flags.find('o') != std::string::npos) b.push_back(0xEE);
    // Another host's copy carries other bytes, so taking it would show.
    if (flags.find('f') != std::string::npos)
      for (size_t i = 8; i < b.size(); ++i) b[i] ^= 0x5A;
    const uint32_t from = Ip(flags.find('f') != std::string::npos ? kForeignIp : kCameraIp);
    m_rx.HandleDatagram(b.data(), b.size(), from);
    Collect();
  }

  // Frames the client got, each checked byte by byte.
  std::string Delivered() const {
    std::string s;
    for (uint32_t b : m_delivered) s += (s.empty() ? "" : " ") + std::to_string(b);
    return s;
  }
  bool AllIntact() const { return m_intact; }
  FakeLink& Link() { return m_link; }
  CGVSPReceiverBySocket& Rx() { return m_rx; }
  CFrameBucket& Bucket() { return m_bucket; }
  CFrameBucketClient* Client() { return m_client; }
  void SetCollect(bool on) { m_collect = on; }

 private:
  void Collect() {
    if (!m_collect) return;
    FrameBufferPtr f;
    if (m_client->RequestFullFrame(f, 0) != 0) return;
    m_delivered.push_back(f->GetFrameNo());
    unsigned int cap = 0, expected = 0;
    const uint8_t* data = f->GetFrameBuf(&cap, &expected);
    if (expected != m_g.Bytes()) m_intact = false;
    for (uint32_t i = 0; i < expected && m_intact; ++i)
      if (data[i] != PixelOf(f->GetFrameNo(), i)) m_intact = false;
    m_client->ReleaseFullFrame(f);
  }

  Geometry m_g;
  FakeLink m_link;
  ManualClock m_clock;
  CFrameBucket m_bucket;
  CFrameBucketClient* m_client;
  CGVSPReceiverBySocket m_rx;
  std::vector<uint32_t> m_delivered;
  bool m_intact = true;
  bool m_collect = true;
};

// 1000 bytes with payload 400: ids 0 leader, 1-3 payload (the last 200
// bytes), 4 trailer.
constexpr Geometry kSmall{25, 40, 400};
// 400 bytes with payload 100: payload 1-4, trailer 5.
constexpr Geometry kSix{20, 20, 100};
// 1000 bytes with payload 100: payload 1-10, trailer 11.
constexpr Geometry kTwelve{25, 40, 100};
// 100 bytes in one payload packet: payload 1, trailer 2.
constexpr Geometry kTiny{10, 10, 400};

struct Case {
  const char* name;
  Geometry g;
  bool resend;
  const char* script;
  const char* delivered;
  uint32_t lost;
  const char* requests;
};

const Case kCases[] = {
    {"in_order", kSmall, true, "L1 P1.1 P1.2 P1.3 T1", "1", 0, ""},
    {"any_order", kSmall, true, "P1.3 T1 P1.1 L1 P1.2", "1", 0, "1:2-2"},
    {"reverse_order_asks_leader_on_fourth", kSmall, true, "T1 P1.3 P1.2 P1.1 L1", "1", 0, "1:0-0"},
    {"leader_asked_three_times_only", kTwelve, true,
     "P1.1 P1.2 P1.3 P1.4 P1.5 P1.6 P1.7 P1.8 W40 L1r P1.9 P1.10 T1", "1", 0, "1:0-0 1:0-0 1:0-0"},
    {"small_frame_leader_asked_when_next_starts", kTiny, true, "P1.1 T1 F2 L1r", "2 1", 0,
     "1:0-0"},
    {"duplicate_copied_once", kSmall, true, "L1 P1.1 P1.1 P1.2 P1.2r P1.3 T1", "1", 0, ""},
    {"gap_run_asked_three_times", kSix, true, "L1 P1.3 P1.4 T1 W30 W30 W30 W30", "", 0,
     "1:1-2 1:1-2 1:1-2"},
    {"gap_run_not_before_30ms", kSix, true, "L1 P1.3 W10 W10 W9 W1 P1.1r P1.2r P1.4 T1", "1", 0,
     "1:1-2 1:1-2"},
    {"gap_filled_by_resend", kSix, true, "L1 P1.3 P1.4 T1 P1.1r P1.2r", "1", 0, "1:1-2"},
    {"split_runs", kTwelve, true, "L1 P1.1 P1.3 P1.4 P1.7 P1.8 P1.9 P1.10 T1", "", 0,
     "1:2-2 1:5-6"},
    {"tail_after_silence", kSix, true, "L1 P1.1 P1.2 W30 W1 W31 W31 W31 W31 W31 W31 W31 W31 W31",
     "", 0, "1:3-3 1:3-3 1:3-3 1:4-4 1:4-4 1:4-4 1:5-5 1:5-5 1:5-5"},
    {"tail_then_complete", kSix, true, "L1 P1.1 P1.2 W31 P1.3r P1.4 T1", "1", 0, "1:3-3"},
    {"no_resend_support", kSix, false, "T1 P1.4 P1.3 P1.2 L1 W31 W31 P1.1", "1", 0, ""},
    {"no_resend_support_gap", kSix, false, "L1 P1.3 P1.4 T1 W31 W31", "", 0, ""},
    {"resent_status_accepted", kSmall, true, "F1r", "1", 0, ""},
    {"error_status_discards_block", kSmall, true, "L1 P1.1 P1.2e P1.3 T1 F2", "2", 1, ""},
    {"error_status_unknown_block", kSmall, true, "P1.1e F2", "2", 1, ""},
    {"blocks_in_sequence", kSmall, true, "F1 F2 F3", "1 2 3", 0, ""},
    {"skipped_block_ids", kSmall, true, "F1 F2 F5", "1 2 5", 2, ""},
    {"first_block_5", kSmall, true, "F5", "5", 4, ""},
    {"abandoned_counted_once", kSmall, true,
     "L1 P1.1 L2 L3 L4 P2.1 P2.2 P2.3 T2 P3.1 P3.2 P3.3 T3 P4.1 P4.2 P4.3 T4", "2 3 4", 1, "1:2-4 2:1-4 3:1-4"},
    {"abandoned_block_packets_dropped", kSmall, true, "L1 L2 L3 L4 F1 F2 F3 F4", "2 3 4", 1,
     "1:1-4 2:1-4 3:1-4"},
    {"end_asked_when_next_block_starts", kSmall, true, "L1 P1.1 P1.2 L2 P1.3r T1r F2", "1 2", 0,
     "1:3-4"},
    {"end_not_asked_while_still_arriving", kSmall, true, "L1 P1.1 L2 P1.2 P1.3 T1 F2", "1 2", 0,
     "1:2-4"},
    {"end_asked_at_most_thrice", kSmall, true, "L1 P1.1 P1.2 L2 W30 W30 W30 W30 L3", "", 0,
     "1:3-4 1:3-4 1:3-4 2:1-1 2:1-1"},
    {"late_frame_delivered_not_lost", kSmall, true, "L1 P1.1 P1.3 T1 F2 P1.2r F3", "2 1 3", 0,
     "1:2-2"},
    {"late_frame_given_up_once", kSmall, true, "L1 P1.1 P1.3 T1 F2 A501 W1 P1.2r F3", "2 3", 1,
     "1:2-2"},
    {"late_frame_kept_while_resends_run", kSmall, true, "L1 P1.1 P1.3 T1 F2 W30 W30 W400 P1.2r",
     "2 1", 0, "1:2-2 1:2-2 1:2-2"},
    {"reordered_frames", kSmall, true, "L2 P2.1 L1 P1.1 P2.2 P2.3 T2 P1.2 P1.3 T1 F3", "2 1 3", 0,
     ""},
    {"packets_of_block_counted_lost_dropped", kSmall, true, "F1 F3 F2 F4", "1 3 4", 1, ""},
    // A block whose first packet came before its predecessor's is delivered
    // or lost once, and the gap passing it does not count it again.
    {"started_before_predecessor_delivered_once", kSmall, false, "F1 P3.1 F2 L3 P3.2 P3.3 T3 F4",
     "1 2 3 4", 0, ""},
    {"started_before_predecessor_lost_once", kSmall, false, "F1 P3.1 F2 L4 L5 L6 F4 F5 F6",
     "1 2 4 5 6", 1, ""},
    // A block that started between them, far from their ids, stays late.
    {"far_block_started_between_stays_late", kSmall, false,
     "F1 P3.1 P500.1 F2 L3 P3.2 P3.3 T3 F500 F4", "1 2 3 500 4", 0, ""},
    // An id given up and started again later is counted for once, by its loss.
    {"id_given_up_and_in_flight_again", kSmall, false, "F1 L2 P2.1e A501 L2 F5", "1 5", 3, ""},
    {"id_given_up_twice", kSmall, false, "F1 L2 P2.1e A501 L2 P2.1e F5", "1 5", 4, ""},
    {"duplicate_of_delivered_block", kSmall, true, "F1 P1.2 T1 L1 F2", "1 2", 0, ""},
    {"foreign_sender_ignored", kSmall, true, "F1f F2f L1 P1.1 P1.2 P1.3 T1", "1", 0, ""},
    {"foreign_copy_does_not_corrupt", kSmall, true, "L1 P1.1 P1.2f P1.2 P1.3 T1", "1", 0, ""},
    {"short_datagrams_dropped", kSmall, true, "L1s L1 P1.1s P1.1 P1.2 P1.3 T1", "1", 0, ""},
    {"oversize_payload_dropped", kSmall, true, "L1 P1.1o P1.1 P1.2 P1.3o P1.3 T1", "1", 0, ""},
    {"packet_id_outside_frame", kSmall, true, "L1 P1.1 P1.2 P1.3 P1.4 P1.9 T1.7 T1", "1", 0, ""},
    {"block_id_zero_dropped", kSmall, true, "F1z F1", "1", 0, ""},
    {"leader_of_other_geometry", kSmall, true, "L1x P1.1 P1.2 P1.3 T1 F2", "2", 1, ""},
};

class GvspScriptTest : public ::testing::TestWithParam<Case> {};

TEST_P(GvspScriptTest, DeliversCountsAndRequests) {
  const Case& c = GetParam();
  ScriptRunner run(c.g);
  run.Link().resend = c.resend;
  run.Run(c.script);
  EXPECT_EQ(c.delivered, run.Delivered());
  EXPECT_TRUE(run.AllIntact());
  EXPECT_EQ(c.lost, run.Rx().GetLostCount());
  _FrameStatistic stat{};
  run.Bucket().GetFrameStatisticsInfo(&stat);
  EXPECT_EQ(static_cast<int>(c.lost), stat.iLostFrames);
  EXPECT_EQ(c.requests, run.Link().Requests());
}

INSTANTIATE_TEST_SUITE_P(Scripts, GvspScriptTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lost frames counted between deliveries as block ids wrap from 65535 to 1.
struct WrapCase {
  std::vector<uint32_t> blocks;
  uint32_t lostAfterFirst;
};

TEST(GvspScript, BlockIdWrapCounting) {
  const WrapCase cases[] = {
      {{65534, 65535, 1}, 0},
      {{65533, 2}, 3},
      {{7, 10}, 2},
      {{65535, 1, 2}, 0},
      {{65000, 10}, 544},
      // Far ahead: delivered, the gap counted.
      {{10, 32778}, 32767},
      {{10, 60000}, 59989},
      // The camera restarts its numbering: the new blocks are delivered.
      {{100, 1, 2}, 65435},
  };
  for (const WrapCase& c : cases) {
    ScriptRunner run(kSmall);
    std::string expect;
    uint32_t lostAtFirst = 0;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      run.Run("F" + std::to_string(c.blocks[i]));
      if (i == 0) lostAtFirst = run.Rx().GetLostCount();
      expect += (i ? " " : "") + std::to_string(c.blocks[i]);
    }
    EXPECT_EQ(expect, run.Delivered());
    EXPECT_EQ(c.lostAfterFirst, run.Rx().GetLostCount() - lostAtFirst) << expect;
  }
}

// A block whose first packet overtook its predecessor's is in sequence when
// it completes after it: not late, and the newest block id moves on to it.
TEST(GvspScript, OvertakingFirstPacketStaysInSequence) {
  ScriptRunner run(kSmall);
  run.Link().resend = false;
  run.Run("F1 P3.1 F2 L3 P3.2 P3.3 T3");
  EXPECT_EQ("1 2 3", run.Delivered());
  EXPECT_EQ(3u, run.Rx().GetLastBlockId());
  EXPECT_EQ(0u, run.Rx().GetCount(GvspCount::FramesLate));
}

// A block given up is forgotten as the ids move on: a wrap later a whole
// frame with the same id is delivered, and only the first loss counts.
TEST(GvspScript, GivenUpIdDeliveredAWrapLater) {
  ScriptRunner run(kTiny);
  run.Run("F1 F2 F3 F4 L5 P5.1e");
  EXPECT_EQ(1u, run.Rx().GetLostCount());
  for (uint32_t b = 6; b <= 65535 + 5; ++b) run.Run("F" + std::to_string((b - 1) % 65535 + 1));
  EXPECT_EQ(65535u + 4, run.Rx().GetCount(GvspCount::FramesCompleted));
  EXPECT_EQ(1u, run.Rx().GetLostCount());
  EXPECT_EQ(5u, run.Rx().GetLastBlockId());
}

// The counters name what was dropped and why.
TEST(GvspScript, CountersNameTheDrops) {
  ScriptRunner run(kSmall);
  run.Run("L1s P1.1f L1 P1.1 P1.1 P1.2o P1.9 T1.7 P1.2 P1.3 T1 P1.3r");
  run.Rx().HandleDatagram(Bytes(9300, 0).data(), 9300, Ip(kCameraIp));
  EXPECT_EQ("1", run.Delivered());
  EXPECT_EQ(1u, run.Rx().GetCount(GvspCount::PacketsShort));
  EXPECT_EQ(1u, run.Rx().GetCount(GvspCount::PacketsForeign));
  EXPECT_EQ(1u, run.Rx().GetCount(GvspCount::PacketsDuplicate));
  EXPECT_EQ(1u, run.Rx().GetCount(GvspCount::PacketsBadSize));
  EXPECT_EQ(2u, run.Rx().GetCount(GvspCount::PacketsBadId));
  EXPECT_EQ(1u, run.Rx().GetCount(GvspCount::PacketsStale));
  EXPECT_EQ(1u, run.Rx().GetCount(GvspCount::PacketsOversize));
  EXPECT_EQ(1u, run.Rx().GetCount(GvspCount::FramesCompleted));
}

// A request that could not be sent counts as made: the same requests follow
// the same arrivals whether sends work or not, so a dead channel is not
// retried on every packet.
TEST(GvspScript, FailedRequestCountsAsMade) {
  const char* script = "L1 P1.2 P1.4 P1.4 P1.6 P1.6 P1.8 P1.10 P1.10 W10 P1.2 W30 W30 W30 W30";
  ScriptRunner working(kTwelve);
  working.Run(script);
  ScriptRunner failing(kTwelve);
  failing.Link().sendResult = -14;
  failing.Run(script);
  EXPECT_EQ(working.Link().Requests(), failing.Link().Requests());
  EXPECT_EQ(failing.Link().requests.size(), failing.Rx().GetCount(GvspCount::ResendFailures));
  EXPECT_EQ(0u, working.Rx().GetCount(GvspCount::ResendFailures));
  // Each missing id at most three times: 1, 3, 5, 7, 9 and the trailer 11.
  std::map<unsigned, int> asked;
  for (const auto& [b, f, l] : failing.Link().requests)
    for (unsigned id = f; id <= l; ++id) ++asked[id];
  for (const auto& [id, n] : asked) EXPECT_LE(n, 3) << id;
  EXPECT_EQ(3, asked[1]);
}

// No free buffer: packets of new blocks are dropped with one log line until
// the reader gives a buffer back; the block then starts from its next packet.
TEST(GvspScript, NoBufferDropsNewBlocks) {
  tavo_test::LogCapture log;
  ScriptRunner run(kSmall, 2);
  run.SetCollect(false);
  run.Run("F1");
  FrameBufferPtr held;
  ASSERT_EQ(0, run.Client()->RequestFullFrame(held, 0));
  run.Run("F2");  // the second buffer; the first is held
  run.Run("L3 P3.1 P3.2");
  EXPECT_EQ(3u, run.Rx().GetCount(GvspCount::PacketsNoFrame));
  EXPECT_EQ(1u, log.Count("\"Can't get a frame.\\r\\n\""));
  run.Client()->ReleaseFullFrame(held);
  held.reset();
  run.Run("P3.3 T3 L3r P3.1r P3.2r");
  FrameBufferPtr f;
  ASSERT_EQ(0, run.Client()->RequestFullFrame(f, 0));
  EXPECT_EQ(3u, f->GetFrameNo());
  run.Client()->ReleaseFullFrame(f);
  EXPECT_EQ(0u, run.Rx().GetLostCount());
}

// Every way a frame leaves the receiver unfilled gives its buffer back.
TEST(GvspScript, UnfilledBuffersGoBackToTheBucket) {
  // The bucket keeps its newest full frame for readers: a script that
  // delivers one gets the other two back.
  const std::pair<const char*, size_t> scripts[] = {
      {"L1 P1.1 P1.2e", 3},         // discarded by an error status
      {"L1x", 3},                   // leader of another geometry
      {"L1 L2 L3 L4 L5 L6 L7", 3},  // abandoned, one after the other
      {"L1 P1.1 F2", 2},            // late behind a newer block
      {"L1 P1.1 F2 A501 W1", 2},    // late and given up
      {"L1 P1.1 L2 L3", 3},         // left in flight at the end of the stream
  };
  for (const auto& [s, free] : scripts) {
    ScriptRunner run(kSmall, 3);
    run.SetCollect(false);
    run.Run(s);
    run.Rx().CloseStream();
    CFrameBucketProducer* p = run.Bucket().GetBucketProducer();
    std::vector<FrameBufferPtr> got;
    for (int i = 0; i < 3; ++i) {
      FrameBufferPtr b = p->GetEmptyFrameBuffer();
      if (b) got.push_back(b);
    }
    EXPECT_EQ(free, got.size()) << s;
    for (auto& b : got) p->ReleaseEmptyFrameBuffer(b);
  }
}

TEST(GvspScript, LogTexts) {
  tavo_test::LogCapture log;
  ScriptRunner run(kSmall);
  run.Run("L1 L2 L3 L4");
  EXPECT_TRUE(log.Contains(
      "\"Get a frame from reading map11111, previous block id 1, block id 4\\r\\n\""));
  run.Run("P2.1 P2.2 P2.3 T2");
  EXPECT_TRUE(log.Contains(
      "\">>>>>>>>>>>>>>>>>>>>>> last block id 0, cur block id 2, lost frame num 1\\r\\n\""));

  // Leaders of other payload types; formats that carry no image here.
  Bytes leader = Header(44, 0, 9, 1, 0);
  Put16(leader, 10, 0x0003);
  run.Rx().HandleDatagram(leader.data(), leader.size(), Ip(kCameraIp));
  EXPECT_TRUE(log.Contains("\"The payload type is not a image payload\\r\\n\""));
  for (uint8_t format : {5, 6, 7, 5}) {
    Bytes b = Header(20, 0, 9, format, 1);
    run.Rx().HandleDatagram(b.data(), b.size(), Ip(kCameraIp));
  }
  EXPECT_EQ(1u, log.Count("\"GVSP format 264\\r\\n\""));
  EXPECT_EQ(1u, log.Count("\"GVSP format MI\\r\\n\""));
  EXPECT_EQ(1u, log.Count("\"GVSP default\\r\\n\""));
}

// With a packet missing early in a frame, the gap is checked after every
// later packet; the packet ids looked at stay proportional to the frame's
// packets (a walk from id 0 on every packet would look at n^2 / 2).
TEST(GvspScript, ResendChecksStayLinear) {
  for (uint32_t packets : {100u, 5000u}) {
    const Geometry g{packets, 10, 10};
    ScriptRunner run(g);
    run.SetCollect(false);
    run.Run("L1 P1.1");
    for (uint32_t i = 3; i <= g.PayloadPackets(); ++i) run.Step("P1." + std::to_string(i));
    run.Run("T1 W31 W31 W31 W31");
    EXPECT_EQ("1:2-2 1:2-2 1:2-2", run.Link().Requests()) << packets;
    EXPECT_LE(run.Rx().GetCount(GvspCount::ResendIdsExamined), 3u * packets) << packets;
  }
}

}  // namespace
