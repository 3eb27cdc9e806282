// TEST_LABELS: unit gige concurrency
// TEST_TIMEOUT: 120
// TEST_NETNS
// The receive thread takes datagrams from its socket in batches, aimed at
// the places in the frame of the packets expected next: datagrams are
// handled one by one in arrival order, each with its own sender address,
// its own real length and its own bytes, whatever batch they fall into.
// A capture takes only datagrams of its own acquisition: what the socket
// or a batch holds when it starts belongs to an earlier one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetNamespace.h"
#include "WaitFor.h"
#include "device/FrameBucket.h"
#include "gige/GVSPReceiverBySocket.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kForeignIp = "127.0.0.9";
constexpr uint32_t kWidth = 40;
constexpr uint32_t kHeight = 10;
constexpr uint32_t kPayload = 100;  // 4 payload packets a frame
constexpr uint32_t kTrailerId = kWidth * kHeight / kPayload + 1;

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// The test's own GVSP encoder.
Bytes Packet(uint16_t block, uint8_t format, uint32_t id, size_t size) {
  Bytes b(size, 0);
  b[2] = static_cast<uint8_t>(block >> 8);
  b[3] = static_cast<uint8_t>(block);
  b[4] = format;
  b[5] = static_cast<uint8_t>(id >> 16);
  b[6] = static_cast<uint8_t>(id >> 8);
  b[7] = static_cast<uint8_t>(id);
  return b;
}
// The image of frame number `frame` (the block id where a test names none):
// the number in its first four bytes, every other byte derived from it, so
// that bytes of any other frame show.
uint8_t PixelOf(uint32_t frame, uint32_t offset) {
  if (offset < 4) return static_cast<uint8_t>(frame >> (8 * offset));
  const uint32_t x = frame * 2654435761u + offset * 40503u;
  return static_cast<uint8_t>(x >> 24 ^ x >> 11);
}
Bytes Leader(uint16_t block) {
  Bytes b = Packet(block, 1, 0, 44);
  b[11] = 0x01;  // image payload
  b[27] = kWidth;
  b[31] = kHeight;
  return b;
}
Bytes Payload(uint16_t block, uint32_t id, uint32_t frame) {
  Bytes b = Packet(block, 3, id, 8 + kPayload);
  for (uint32_t i = 0; i < kPayload; ++i) b[8 + i] = PixelOf(frame, (id - 1) * kPayload + i);
  return b;
}
Bytes Payload(uint16_t block, uint32_t id) { return Payload(block, id, block); }
Bytes Trailer(uint16_t block) { return Packet(block, 2, kTrailerId, 16); }
// A whole frame in order.
std::vector<Bytes> Frame(uint16_t block, uint32_t frame) {
  std::vector<Bytes> out{Leader(block)};
  for (uint32_t id = 1; id < kTrailerId; ++id) out.push_back(Payload(block, id, frame));
  out.push_back(Trailer(block));
  return out;
}
// The frame number a delivered image holds, when every byte is that frame's.
bool WholeFrame(const uint8_t* data, uint32_t size, uint32_t* frame) {
  if (size < kWidth * kHeight) return false;
  *frame = static_cast<uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  for (uint32_t i = 0; i < kWidth * kHeight; ++i)
    if (data[i] != PixelOf(*frame, i)) return false;
  return true;
}

struct Link : CGVSPDeviceLink {
  bool IsSupportPacketResend() override { return false; }
  int SendPacketResendCmd(unsigned, unsigned, unsigned) override { return -1; }
  int GetImageInfo(_stImageInfo* out) override {
    *out = _stImageInfo{};
    out->uWidth = kWidth;
    out->uHeight = kHeight;
    out->uBytes = kWidth * kHeight;
    out->uMediaType = 0x01080001;
    return 0;
  }
};

// A UDP socket on one of the namespace's addresses.
class Socket {
 public:
  explicit Socket(const char* ip) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Ip(ip);
    EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~Socket() { ::close(m_fd); }
  uint16_t Port() const { return m_port; }
  void SendTo(uint16_t port, const Bytes& b) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Ip(tavo_test::kHostIp);
    to.sin_port = htons(port);
    ASSERT_EQ(static_cast<ssize_t>(b.size()),
              ::sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  }

 private:
  int m_fd;
  uint16_t m_port = 0;
};

class GvspBatchTest : public ::testing::Test {
 protected:
  GvspBatchTest()
      : m_camera(tavo_test::kCameraIp),
        m_rx(&m_link, ZellComponent::Address(tavo_test::kCameraIp, m_camera.Port())) {}
  void SetUp() override {
    ASSERT_EQ(0, m_rx.Open(static_cast<int>(kPayload)));
    ASSERT_EQ(0, m_rx.OpenStream(m_bucket.GetBucketProducer()));
    m_client = m_bucket.CreateBucketClient();
  }
  void TearDown() override {
    m_rx.StopCapture();
    m_rx.CloseStream();
    m_bucket.DestroyBucketClient(m_client);
  }
  void Send(const Bytes& b) { m_camera.SendTo(m_rx.GetGvspLocalPort(), b); }
  void Send(const std::vector<Bytes>& packets) {
    for (const Bytes& b : packets) Send(b);
  }
  // Every datagram sent so far has been taken by the receive thread.
  bool Received(uint64_t fromCamera, uint64_t foreign) {
    return tavo_test::WaitFor([&] {
      return m_rx.GetCount(GvspCount::PacketsReceived) >= fromCamera &&
             m_rx.GetCount(GvspCount::PacketsForeign) >= foreign;
    });
  }
  // The newest full frame is block `block` and its bytes are all those of
  // frame number `frame`.
  bool NewestFrameIs(uint16_t block, uint32_t frame) {
    FrameBufferPtr f;
    if (m_client->RequestFullFrame(f, 1000) != 0 || !f) return false;
    unsigned int len = 0;
    const uint8_t* data = f->GetFrameData(&len);
    uint32_t got = 0;
    const bool ok = f->GetFrameNo() == block && f->IsFull() && WholeFrame(data, len, &got) && got == frame;
    m_client->ReleaseFullFrame(f);
    return ok;
  }
  bool NewestFrameIs(uint16_t block) { return NewestFrameIs(block, block); }
  bool Completed(uint64_t frames) {
    return tavo_test::WaitFor([&] { return m_rx.GetCount(GvspCount::FramesCompleted) >= frames; });
  }

  Socket m_camera;
  Link m_link;
  CFrameBucket m_bucket{6};
  CFrameBucketClient* m_client = nullptr;
  CGVSPReceiverBySocket m_rx;
};

// Frames queued in the socket while the receiver is busy: more datagrams
// than one batch takes, so frames and reordered packets straddle batches; a
// foreign copy and an oversize datagram among them are each dropped alone.
TEST_F(GvspBatchTest, QueuedDatagramsHandledOneByOneAcrossBatches) {
  m_rx.BeginCapture();  // driven here, so that everything waits in the socket
  Socket foreign(kForeignIp);
  const uint16_t port = m_rx.GetGvspLocalPort();
  uint64_t fromCamera = 0;
  for (uint16_t block = 1; block <= 10; ++block) {
    Send(Leader(block));
    Send(Payload(block, 2));  // before 1: taken all the same
    Send(Payload(block, 1));
    if (block == 3) {
      // Another host's packet 3 first; the camera's own arrives after it.
      Bytes fake = Payload(block, 3);
      fake[8] ^= 0xFF;
      foreign.SendTo(port, fake);
      Send(Bytes(9300, 0));  // larger than a packet buffer
      ++fromCamera;
    }
    Send(Payload(block, 3));
    Send(Payload(block, 3));  // a duplicate
    Send(Payload(block, 4));
    Send(Trailer(block));
    fromCamera += 7;
  }
  ASSERT_GT(fromCamera, 2 * CGVSPReceiverBySocket::kReceiveBatch);
  size_t handled = 0;
  for (int i = 0; i < 200 && handled < fromCamera + 1; ++i) handled += m_rx.ReceiveOnce(200);
  ASSERT_EQ(fromCamera + 1, handled);
  EXPECT_EQ(fromCamera, m_rx.GetCount(GvspCount::PacketsReceived));
  EXPECT_EQ(1u, m_rx.GetCount(GvspCount::PacketsForeign));
  EXPECT_EQ(1u, m_rx.GetCount(GvspCount::PacketsOversize));
  EXPECT_EQ(10u, m_rx.GetCount(GvspCount::PacketsDuplicate));
  EXPECT_EQ(0u, m_rx.GetCount(GvspCount::PacketsBadSize));
  EXPECT_EQ(10u, m_rx.GetCount(GvspCount::FramesCompleted));
  EXPECT_EQ(0u, m_rx.GetLostCount());
  EXPECT_EQ(10u, m_rx.GetLastBlockId());
  EXPECT_TRUE(NewestFrameIs(10));
}

// A stream in order is received straight into the frame: each datagram of
// a batch is aimed at the place of the packet expected at its position.
// Packets that come in another order land in the wrong places first and
// must still end where they belong, with their own bytes.
TEST_F(GvspBatchTest, PacketsAimedAtTheWrongPlaceEndWhereTheyBelong) {
  m_rx.BeginCapture();  // driven here, without the receive thread
  Send(Leader(1));
  Send(Payload(1, 1));
  size_t handled = 0;
  for (int i = 0; i < 100 && handled < 2; ++i) handled += m_rx.ReceiveOnce(200);
  ASSERT_EQ(2u, handled);
  // The next batch is aimed at 2, 3 and 4; 3 and 2 come swapped, 4 where
  // it was expected. Whatever batches they fall into, the frame must hold
  // each packet's bytes at its place.
  Send(Payload(1, 3));
  Send(Payload(1, 2));
  Send(Payload(1, 4));
  Send(Trailer(1));
  for (int i = 0; i < 100 && handled < 6; ++i) handled += m_rx.ReceiveOnce(200);
  ASSERT_EQ(6u, handled);
  EXPECT_EQ(1u, m_rx.GetCount(GvspCount::FramesCompleted));
  EXPECT_EQ(0u, m_rx.GetCount(GvspCount::PacketsDuplicate));
  EXPECT_TRUE(NewestFrameIs(1));
  // The same over several frames in order, one packet of each swapped.
  for (uint16_t block = 2; block <= 5; ++block)
    for (const Bytes& b : {Leader(block), Payload(block, 1), Payload(block, 3), Payload(block, 2),
                           Payload(block, 4), Trailer(block)})
      Send(b);
  for (int i = 0; i < 200 && handled < 30; ++i) handled += m_rx.ReceiveOnce(200);
  ASSERT_EQ(30u, handled);
  EXPECT_EQ(5u, m_rx.GetCount(GvspCount::FramesCompleted));
  EXPECT_EQ(0u, m_rx.GetLostCount());
  EXPECT_TRUE(NewestFrameIs(5));
}

// The camera's last packets of a block reach the socket after the capture
// stopped; the next capture's camera numbers its blocks from 1 again. The
// old bytes must not land in the new block of the same id.
TEST_F(GvspBatchTest, PacketsOfAStoppedCaptureDoNotReachTheNext) {
  ASSERT_EQ(0, m_rx.StartCapture());
  Send(Frame(1, 101));
  const std::vector<Bytes> second = Frame(2, 102);
  for (size_t i = 0; i < 3; ++i) Send(second[i]);  // its leader and two payload packets
  ASSERT_TRUE(Completed(1));
  ASSERT_TRUE(Received(second.size() + 3, 0));
  m_rx.StopCapture();
  for (size_t i = 3; i < second.size(); ++i) Send(second[i]);

  ASSERT_EQ(0, m_rx.StartCapture());
  EXPECT_EQ(3u, m_rx.GetCount(GvspCount::PacketsBeforeStart));
  Send(Frame(1, 201));
  ASSERT_TRUE(Completed(2));
  EXPECT_TRUE(NewestFrameIs(1, 201));
  Send(Frame(2, 202));
  ASSERT_TRUE(Completed(3));
  EXPECT_TRUE(NewestFrameIs(2, 202));
  m_rx.StopCapture();
  EXPECT_EQ(0u, m_rx.GetLostCount());
  EXPECT_EQ(2u, m_rx.GetLastBlockId());
}

// A stop leaves datagrams of a batch not yet handled, some received straight
// into a frame of the stopped capture: the next capture drops them.
TEST_F(GvspBatchTest, RestOfABatchAtAStopDoesNotReachTheNextCapture) {
  m_rx.BeginCapture();  // driven here, so that the stop falls inside a batch
  const std::vector<Bytes> old = Frame(1, 101);
  Send(old[0]);
  ASSERT_EQ(1u, m_rx.ReceiveOnce(1000));
  for (size_t i = 1; i < old.size(); ++i) Send(old[i]);
  ASSERT_EQ(1u, m_rx.ReceiveOnce(1000, 1));  // payload 1; the rest of the batch waits

  m_rx.BeginCapture();
  Send(Frame(1, 201));
  size_t handled = 0;
  for (int i = 0; i < 100 && handled < old.size(); ++i) handled += m_rx.ReceiveOnce(200);
  EXPECT_EQ(old.size(), handled);
  EXPECT_EQ(1u, m_rx.GetCount(GvspCount::FramesCompleted));
  EXPECT_TRUE(NewestFrameIs(1, 201));
  EXPECT_EQ(0u, m_rx.GetCount(GvspCount::PacketsDuplicate));
}

// Frames lost are counted within the capture's own blocks: whole frames of
// the last capture in the socket, and a camera that numbers from 1 again,
// make no frame lost, and never more lost than were sent.
TEST_F(GvspBatchTest, LostFramesCountedWithinTheCapture) {
  ASSERT_EQ(0, m_rx.StartCapture());
  for (uint16_t b = 1; b <= 100; ++b) Send(Frame(b, b));
  ASSERT_TRUE(Completed(100));
  m_rx.StopCapture();
  Send(Frame(101, 101));
  Send(Frame(102, 102));

  ASSERT_EQ(0, m_rx.StartCapture());
  for (uint16_t b = 1; b <= 5; ++b) Send(Frame(b, 200 + b));
  ASSERT_TRUE(Completed(105));
  EXPECT_TRUE(NewestFrameIs(5, 205));
  m_rx.StopCapture();
  _FrameStatistic stat{};
  m_bucket.GetFrameStatisticsInfo(&stat);
  EXPECT_EQ(0, stat.iLostFrames);
  EXPECT_EQ(105, stat.iCapturedFrames);
  EXPECT_EQ(0u, m_rx.GetLostCount());
  EXPECT_EQ(5u, m_rx.GetLastBlockId());
}

// A camera that streams whole frames without pause; each opening of its
// channel numbers the blocks from 1 again and cuts off the frame it was
// sending. Every frame number records the numbering and block it went in.
// Before every third packet it also sends a datagram a receiver must not
// take into another frame: a copy, an unrequested resend copy, an id past
// the trailer, a payload one byte too long, the leader again, the trailer
// early, or a packet of the block before the last.
class StreamingCamera {
 public:
  struct Sent {
    uint32_t numbering;
    uint16_t block;
  };
  StreamingCamera(Socket& socket, uint16_t port)
      : m_socket(socket), m_port(port), m_thread([this] { Run(); }) {}
  ~StreamingCamera() {
    m_running = false;
    m_thread.join();
  }
  // Returns once the camera sends in the new numbering.
  void Renumber() {
    const uint64_t before = m_renumbered.load();
    m_renumber = true;
    EXPECT_TRUE(tavo_test::WaitFor([&] { return m_renumbered.load() > before; }));
  }
  uint32_t Numbering() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_numbering;
  }
  // Blocks begun in the current numbering.
  uint32_t Blocks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_block;
  }
  bool Lookup(uint32_t frame, Sent* out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame >= m_sent.size()) return false;
    *out = m_sent[frame];
    return true;
  }

 private:
  void Run() {
    while (m_running) {
      uint32_t frame = 0;
      uint16_t block = 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        block = ++m_block;
        frame = static_cast<uint32_t>(m_sent.size());
        m_sent.push_back(Sent{m_numbering, block});
      }
      for (const Bytes& b : Frame(block, frame)) {
        if (m_renumber.exchange(false)) {
          std::lock_guard<std::mutex> lock(m_mutex);
          ++m_numbering;
          m_block = 0;
          ++m_renumbered;
          break;
        }
        if (++m_packets % 3 == 0) m_socket.SendTo(m_port, Hostile(b, block, frame));
        m_socket.SendTo(m_port, b);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  Bytes Hostile(const Bytes& b, uint16_t block, uint32_t frame) {
    const bool payload = b[4] == 3;
    switch (m_packets / 3 % 7) {
      case 1: {
        Bytes copy = b;
        copy[0] = 0x01;  // status 0x0100, never asked for
        return copy;
      }
      case 2: return Payload(block, kTrailerId + 5, frame);
      case 3: {
        if (!payload) return b;
        Bytes longer = b;
        longer.push_back(0xEE);
        return longer;
      }
      case 4: return Leader(block);
      case 5: return Trailer(block);
      case 6: return block > 2 ? Payload(static_cast<uint16_t>(block - 2), 1, frame - 2) : b;
      default: return b;
    }
  }

  Socket& m_socket;
  const uint16_t m_port;
  mutable std::mutex m_mutex;
  std::vector<Sent> m_sent;
  uint32_t m_numbering = 0;
  uint16_t m_block = 0;
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_renumber{false};
  std::atomic<uint64_t> m_renumbered{0};
  uint64_t m_packets = 0;  // the thread's
  std::thread m_thread;
};

// Capture stopped and started while the camera goes on streaming, as the
// camera is closed and opened around a new setting: whole frames of the last
// numbering and the first of the new one wait in the socket at each start.
// Every frame delivered is whole and of the capture's own numbering; every
// block was delivered or counted lost at most once, never more than were sent.
TEST_F(GvspBatchTest, RestartsWhileTheCameraKeepsStreaming) {
  using namespace std::chrono_literals;
  StreamingCamera camera(m_camera, m_rx.GetGvspLocalPort());
  uint64_t before = 0;
  uint32_t numbering = 0;
  uint64_t wrong = 0, checked = 0;
  // The newest frame not yet seen, checked against the capture's numbering.
  const auto check = [&](int waitMs) {
    FrameBufferPtr f;
    if (m_client->RequestFullFrame(f, waitMs) != 0) return;
    unsigned int len = 0;
    const uint8_t* data = f->GetFrameData(&len);
    uint32_t frame = 0;
    StreamingCamera::Sent sent{};
    if (!WholeFrame(data, len, &frame) || !camera.Lookup(frame, &sent) || sent.numbering != numbering ||
        sent.block != f->GetFrameNo())
      ++wrong;
    ++checked;
    m_client->ReleaseFullFrame(f);
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    camera.Renumber();
    numbering = camera.Numbering();
    std::this_thread::sleep_for(1ms);
    ASSERT_EQ(0, m_rx.StartCapture());
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (m_rx.GetCount(GvspCount::FramesCompleted) - before < 5 && std::chrono::steady_clock::now() < end)
      check(20);
    m_rx.StopCapture();
    check(0);
    std::this_thread::sleep_for(1ms);  // the camera goes on: more of this numbering waits
    const uint64_t completed = m_rx.GetCount(GvspCount::FramesCompleted) - before;
    before += completed;
    const uint32_t lost = m_rx.GetLostCount();
    const uint32_t last = m_rx.GetLastBlockId();
    EXPECT_GE(completed, 5u);
    EXPECT_LE(completed + lost, camera.Blocks());
    // Only blocks still in flight at the stop are neither delivered nor lost.
    EXPECT_LE(last, completed + lost + CGVSPReceiverBySocket::kMaxFramesInFlight);
  }
  EXPECT_EQ(0u, wrong);
  EXPECT_GE(checked, 40u);
  // The camera's bad datagrams came and were turned away.
  for (const GvspCount c : {GvspCount::PacketsDuplicate, GvspCount::PacketsResent, GvspCount::PacketsBadId,
                            GvspCount::PacketsBadSize, GvspCount::PacketsStale})
    EXPECT_GT(m_rx.GetCount(c), 0u) << static_cast<size_t>(c);
}

}  // namespace
