// TEST_LABELS: unit gige concurrency
// TEST_TIMEOUT: 120
// TEST_NETNS
// The receive thread takes datagrams from its socket in batches, aimed at
// the places in the frame of the packets expected next: datagrams are
// handled one by one in arrival order, each with its own sender address,
// its own real length and its own bytes, whatever batch they fall into.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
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
uint8_t PixelOf(uint16_t block, uint32_t offset) { return static_cast<uint8_t>(offset * 3 + block); }
Bytes Leader(uint16_t block) {
  Bytes b = Packet(block, 1, 0, 44);
  b[11] = 0x01;  // image payload
  b[27] = kWidth;
  b[31] = kHeight;
  return b;
}
Bytes Payload(uint16_t block, uint32_t id) {
  Bytes b = Packet(block, 3, id, 8 + kPayload);
  for (uint32_t i = 0; i < kPayload; ++i) b[8 + i] = PixelOf(block, (id - 1) * kPayload + i);
  return b;
}
Bytes Trailer(uint16_t block) { return Packet(block, 2, kTrailerId, 16); }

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
  // Every datagram sent so far has been taken by the receive thread.
  bool Received(uint64_t fromCamera, uint64_t foreign) {
    return tavo_test::WaitFor([&] {
      return m_rx.GetCount(GvspCount::PacketsReceived) >= fromCamera &&
             m_rx.GetCount(GvspCount::PacketsForeign) >= foreign;
    });
  }
  // The newest full frame's bytes are those of `block`.
  bool NewestFrameIs(uint16_t block) {
    FrameBufferPtr f;
    if (m_client->RequestFullFrame(f, 1000) != 0 || !f) return false;
    unsigned int len = 0;
    const uint8_t* data = f->GetFrameData(&len);
    bool ok = f->GetFrameNo() == block && f->IsFull() && len >= kWidth * kHeight;
    for (uint32_t i = 0; ok && i < kWidth * kHeight; ++i) ok = data[i] == PixelOf(block, i);
    m_client->ReleaseFullFrame(f);
    return ok;
  }

  Socket m_camera;
  Link m_link;
  CFrameBucket m_bucket{6};
  CFrameBucketClient* m_client = nullptr;
  CGVSPReceiverBySocket m_rx;
};

// Frames queued in the socket before capture: more datagrams than one
// batch takes, so frames and reordered packets straddle batches; a foreign
// copy and an oversize datagram among them are each dropped alone.
TEST_F(GvspBatchTest, QueuedDatagramsHandledOneByOneAcrossBatches) {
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
  ASSERT_EQ(0, m_rx.StartCapture());
  ASSERT_TRUE(Received(fromCamera, 1));
  ASSERT_TRUE(tavo_test::WaitFor([&] { return m_rx.GetCount(GvspCount::FramesCompleted) >= 10; }));
  m_rx.StopCapture();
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

}  // namespace
