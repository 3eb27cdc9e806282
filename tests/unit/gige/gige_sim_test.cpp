// TEST_LABELS: unit gige
// TEST_NETNS
// TEST_TIMEOUT: 120
//
// The simulated camera seen from the host: discovery, control ownership with
// its heartbeat, FORCEIP, the flash model, malformed input, and a check of a
// whole session against a real GVCP dissector.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NetNamespace.h"
#include "PacketCapture.h"
#include "ZellComponent/AsyncCtrl.h"
#include "ZellComponent/UDP.h"
#include "gige/GigeCamera.h"
#include "sim/gige/GigeSimCamera.h"
#include "tavo_camera_status.h"

namespace {

using gigesim::Bytes;
using gigesim::SimCamera;
using gigesim::SimConfig;
using Ms = std::chrono::milliseconds;
using ZellComponent::Address;
using ZellComponent::UDP;

// Starts simulated cameras on loopback addresses, drives them through raw UDP sockets or a
// CGvcpChannel, and compares what the host receives with what the camera logged or stored.
// DiscoveryPair serves the discovery tests: its constructor binds two sockets to one port, Send
// broadcasts a command and Collect gathers answers until its time is up. A camera has to be
// started before a command goes out, because the raw sockets repeat nothing. Ip yields addresses
// in network byte order, the form shared by the channel, the FORCEIP builder and the address
// fields of a reply.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Stops at the first NUL or at the field size, whichever comes first, so a field filled to its
// last byte is read without running into the next one: 16 characters in a 16-byte field give all
// 16.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The host side of discovery: a unicast socket on the host address and a
// broadcast socket on 0.0.0.0 with the same port.
struct DiscoveryPair {
  UDP unicast, broadcast;
  DiscoveryPair() {
    unicast.Open();
    unicast.SetReuseaddr(true);
    unicast.BindOnIpAndPort(std::string(tavo_test::kHostIp), 0);
    unicast.SetBroadcast(true);
    broadcast.Open();
    broadcast.SetReuseaddr(true);
    broadcast.BindOnIpAndPort(0u, unicast.GetAddressPort());
    broadcast.SetBroadcast(true);
  }
  ~DiscoveryPair() {
    unicast.Close();
    broadcast.Close();
  }
  // Sends from the unicast socket, so the source port the camera sees is the one both sockets
  // listen on. The command is a bare 8-byte header with no payload, and `id` comes back in the
  // acknowledge.
  void Send(uint16_t id) {
    uint8_t cmd[8];
    gvcp::BuildDiscoveryCmd(id, cmd);
    unicast.Send(std::string("255.255.255.255"), 13956, reinterpret_cast<char*>(cmd), sizeof cmd);
  }
  struct Answer {
    ACK_MSG_HEADER header{};
    _DISCOVERY_ACK_MSG_ ack{};
    std::string from;
    // Tells apart a reply addressed to the host from one sent to the broadcast address.
    bool onBroadcastSocket = false;
  };
  // Every answer within `ms`: keep it long enough for a loaded machine, as
  // a longer window only sees more.
  std::vector<Answer> Collect(unsigned ms) {
    ZellComponent::AsyncCtrl set;
    set.Append(unicast);
    set.Append(broadcast);
    std::vector<Answer> out;
    // A monotonic deadline, checked between waits of at most 50 ms, so the call returns shortly
    // after `ms` even when nothing arrives.
    const auto end = std::chrono::steady_clock::now() + Ms(ms);
    while (std::chrono::steady_clock::now() < end) {
      uint8_t buf[1024];
      // Set anew for each datagram: it goes in as the buffer size and comes out as the number of
      // bytes received.
      unsigned int len = sizeof buf;
      Address from;
      int which = -1;
      if (set.ReceiveTimeout(50, from, reinterpret_cast<char*>(buf), len, &which) <= 0) continue;
      Answer a;
      // Datagrams that do not decode as an acknowledge, or below as a discovery record after the
      // 8-byte header, are dropped and do not count as answers.
      if (!gvcp::DecodeAckHeader(buf, len, &a.header)) continue;
      if (!gvcp::DecodeDiscoveryAck(buf + 8, a.header.length, &a.ack)) continue;
      std::ostringstream s;
      s << from;
      a.from = s.str();
      a.onBroadcastSocket = which == broadcast.GetSocketId();
      out.push_back(a);
    }
    return out;
  }
};

// Fields set here are checked along with those left at the defaults of SimConfig, so a change of a
// default such as the serial number or model name shows up in this test too.
TEST(GigeSim, DiscoveryReplyCarriesEveryField) {
  SimConfig cfg;
  cfg.id.persistentIp = true;
  cfg.id.gateway = "127.0.0.1";
  cfg.id.appFlag = 0;
  cfg.id.sensorType = 0x00000011;
  cfg.id.userName = "sixteen-chars-xx";  // fills its field, no NUL
  SimCamera sim(cfg);
  ASSERT_TRUE(sim.Start());
  DiscoveryPair host;
  host.Send(10001);
  const auto answers = host.Collect(1000);
  // Fatal on purpose: the next line indexes the first answer. Exactly one is expected, so a
  // doubled reply fails as well.
  ASSERT_EQ(answers.size(), 1u);
  const auto& a = answers[0];
  EXPECT_EQ(a.from, "127.0.0.3:13956");
  EXPECT_EQ(a.header.status, 0);
  EXPECT_EQ(a.header.acknowledge, 0x0003);
  EXPECT_EQ(a.header.length, 248);
  EXPECT_EQ(a.header.ack_id, 10001);
  const _DISCOVERY_ACK_MSG_& m = a.ack;
  EXPECT_EQ(gvcp::GetU16(m.specVersionMajor), 1);
  EXPECT_EQ(gvcp::GetU16(m.specVersionMinor), 2);
  EXPECT_EQ(Bytes(m.macHigh, m.macHigh + 2), (Bytes{0x00, 0x1C}));
  EXPECT_EQ(Bytes(m.macLow, m.macLow + 4), (Bytes{0x2D, 0x00, 0x00, 0x03}));
  // Multi-byte fields are big-endian, so the lowest bit of this word sits in byte 3. It is
  // expected to be set because persistentIp was switched on above.
  EXPECT_EQ(m.ipConfigCurrent[3] & 1, 1);
  uint32_t ip, mask, gw;
  // Copied without swapping bytes: the fields hold network order and so does the result of Ip,
  // which makes the plain comparisons below valid on any host.
  std::memcpy(&ip, m.currentIp, 4);
  std::memcpy(&mask, m.currentSubnetMask, 4);
  std::memcpy(&gw, m.defaultGateway, 4);
  EXPECT_EQ(ip, Ip("127.0.0.3"));
  EXPECT_EQ(mask, Ip("255.0.0.0"));
  EXPECT_EQ(gw, Ip("127.0.0.1"));
  EXPECT_EQ(Text(m.manufacturerName, 32), "Tavo");
  EXPECT_EQ(Text(m.modelName, 32), "TV-GE290C");
  EXPECT_EQ(Text(m.deviceVersion, 32), "v2.1.3.10");
  EXPECT_EQ(m.linkState, 5);
  EXPECT_EQ(m.streamState, 0);
  EXPECT_EQ(m.appFlag, 0);
  EXPECT_EQ(Text(m.productSeries, 16), "TVG");
  EXPECT_EQ(gvcp::GetU32(m.sensorType), 0x11u);
  EXPECT_EQ(gvcp::GetU16(m.deviceClass), 0x2001);
  EXPECT_EQ(gvcp::GetU16(m.firmwareVersionHigh), 0x0102);
  EXPECT_EQ(gvcp::GetU16(m.firmwareVersionLow), 0x0304);
  EXPECT_EQ(Text(m.serialNumber, 16), "SIM00001");
  EXPECT_EQ(Text(m.userDefinedName, 16), "sixteen-chars-xx");

  // The camera's own view of the same exchange: one request, received on its broadcast socket.
  const auto reqs = sim.RequestsOf(gigesim::kCmdDiscovery);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].broadcastSocket);
  // 0x01 asks for an acknowledge and 0x10 allows it to be broadcast, together 0x11.
  EXPECT_EQ(reqs[0].cmd.flags, 0x11);
}

TEST(GigeSim, DiscoveryAnswersTakeTheConfiguredRoute) {
  const struct Row {
    gigesim::AckRoute route;
    size_t unicast, broadcast;
  } rows[] = {
      {gigesim::AckRoute::Unicast, 1, 0},
      {gigesim::AckRoute::Broadcast, 0, 1},
      {gigesim::AckRoute::Both, 1, 1},
  };
  // Each row has its own camera and socket pair, so an answer to one row cannot be counted in the
  // next.
  for (const Row& r : rows) {
    SimConfig cfg;
    cfg.discoveryAck = r.route;
    SimCamera sim(cfg);
    ASSERT_TRUE(sim.Start());
    DiscoveryPair host;
    host.Send(7);
    size_t u = 0, b = 0;
    // The conditional picks the counter itself, not its value, so the increment lands in `b` or
    // `u`. With the route Both, one request must give one answer on each socket.
    for (const auto& a : host.Collect(1000)) (a.onBroadcastSocket ? b : u)++;
    EXPECT_EQ(u, r.unicast) << static_cast<int>(r.route);
    EXPECT_EQ(b, r.broadcast) << static_cast<int>(r.route);
  }
}

TEST(GigeSim, SeveralCamerasShareThePortAndAnswerOneBroadcast) {
  SimConfig c3, c4;
  c4.id.ip = "127.0.0.4";
  c4.id.serial = "SIM00002";
  c4.id.mac[5] = 4;
  // Copied from c4 and then given its own address and serial number, so it would be recognised in
  // the set below if it answered.
  SimConfig c5 = c4;
  c5.id.ip = "127.0.0.5";
  c5.id.serial = "SIM00003";
  c5.answerDiscovery = false;
  SimCamera a(c3), b(c4), quiet(c5);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(quiet.Start());
  DiscoveryPair host;
  host.Send(42);
  // A set, since the order in which the two cameras answer is not fixed.
  std::set<std::string> serials;
  for (const auto& ans : host.Collect(1000)) serials.insert(Text(ans.ack.serialNumber, 16));
  EXPECT_EQ(serials, (std::set<std::string>{"SIM00001", "SIM00002"}));
  EXPECT_EQ(quiet.CountOf(gigesim::kCmdDiscovery), 1u);  // heard, not answered

  // Unicast commands reach only the addressed camera.
  CGvcpChannel ch(Ip("127.0.0.4"));
  ASSERT_EQ(ch.Open(), 0);
  EXPECT_EQ(ch.WriteReg(0x0D08, 5), 0);
  EXPECT_EQ(b.Reg(0x0D08), 5u);
  EXPECT_EQ(a.CountOf(gigesim::kCmdWriteReg), 0u);
}

TEST(GigeSim, ControlBelongsToOneHostUntilItsHeartbeatStops) {
  SimCamera sim;
  ASSERT_TRUE(sim.Start());
  CGvcpChannel owner(Ip(tavo_test::kCameraIp)), other(Ip(tavo_test::kCameraIp));
  ASSERT_EQ(owner.Open(), 0);
  ASSERT_EQ(other.Open(), 0);
  // A heartbeat time-out far above the 100 ms between the owner's commands,
  // so a loaded machine that holds a command back does not end the session.
  constexpr auto kHeartbeat = Ms(1500);
  const uint32_t heartbeatMs = static_cast<uint32_t>(kHeartbeat.count());
  // Address and value alternate. Writing 2 to 0x0A00 takes control, and 0x0938 receives the
  // heartbeat time-out in milliseconds; both travel in one command.
  ASSERT_EQ(owner.WriteRegs({0x0A00, 2, 0x0938, heartbeatMs, 0x0954, 0}), 0);
  EXPECT_FALSE(sim.ControlOwner().empty());

  // Another host may read but not write or take control.
  uint32_t v = 0;
  // The reading host sees the value the owner wrote, so it can tell that control is taken.
  EXPECT_EQ(other.ReadReg(0x0A00, v), 0);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(other.WriteReg(0x0D08, 1), CAMERA_STATUS_FAILED);
  EXPECT_EQ(other.WriteReg(0x0A00, 2), CAMERA_STATUS_FAILED);
  EXPECT_EQ(other.WriteFpgaReg(1, 1), CAMERA_STATUS_FAILED);
  // The refusal has to be real: the register still holds 0, not the 1 that was sent.
  EXPECT_EQ(sim.FpgaReg(1), 0u);

  // Commands of the owner keep the deadline moving past one time-out.
  const auto first = std::chrono::steady_clock::now();
  auto last = first;  // when the owner's last command was sent
  // Runs until the last command lies at least 1800 ms after the first. Control surviving that long
  // with a time-out of 1500 ms shows that the owner's reads renew it, not just its writes.
  while (last - first < kHeartbeat + Ms(300)) {
    std::this_thread::sleep_for(Ms(100));
    // Taken before the command is sent, so the camera hears the owner slightly later than `last`.
    // The silence measured from here can therefore not come out shorter than the camera's own.
    last = std::chrono::steady_clock::now();
    ASSERT_EQ(owner.ReadReg(0x0A00, v), 0);
  }
  EXPECT_FALSE(sim.ControlOwner().empty());
  // Silence past the heartbeat time-out: the camera takes control back,
  // never before the time-out.
  while (!sim.ControlOwner().empty() && std::chrono::steady_clock::now() - last < Ms(20000))
    std::this_thread::sleep_for(Ms(5));
  // The wait above gives up after 20 s, so a camera that never lets go fails here instead of
  // hanging the test.
  EXPECT_TRUE(sim.ControlOwner().empty());
  EXPECT_GE(std::chrono::steady_clock::now() - last, kHeartbeat);
  // Losing control also clears the register, which is what lets the other host take it on the next
  // line.
  EXPECT_EQ(sim.Reg(0x0A00), 0u);
  EXPECT_EQ(other.WriteReg(0x0A00, 2), 0);
  EXPECT_EQ(other.WriteReg(0x0A00, 0), 0);  // released again
  EXPECT_TRUE(sim.ControlOwner().empty());
}

TEST(GigeSim, ForceIpMovesTheCameraAndAddressZeroBringsItBack) {
  SimCamera sim;
  ASSERT_TRUE(sim.Start());
  UDP host;
  host.Open();
  host.BindOnIpAndPort(std::string(tavo_test::kHostIp), 0);
  host.SetBroadcast(true);
  const auto force = [&](const uint8_t mac[6], const char* ip, uint16_t id) {
    uint8_t cmd[64];
    gvcp::BuildForceIpCmd(id, mac, Ip(ip), Ip("255.255.0.0"), Ip("127.0.0.1"), cmd);
    host.Send(std::string("255.255.255.255"), 13956, reinterpret_cast<char*>(cmd), sizeof cmd);
    uint8_t buf[64];
    unsigned int len = sizeof buf;
    Address from;
    const int n = host.ReceiveTimeout(1000, from, reinterpret_cast<char*>(buf), len);
    std::ostringstream s;
    if (n > 0) s << from << " " << len << " " << gvcp::GetU16(buf) << " "
                 << std::hex << gvcp::GetU16(buf + 2) << " " << std::dec << gvcp::GetU16(buf + 6);
    return s.str();
  };
  const uint8_t wrongMac[6] = {0x00, 0x1C, 0x2D, 0x00, 0x00, 0x99};
  // A camera with another MAC address must neither move nor reply. This line takes the full second
  // of the wait.
  EXPECT_EQ(force(wrongMac, "127.0.0.6", 5), "");
  const auto mac = sim.CurrentIdentity().mac;
  // The reply already comes from the new address, so a host cannot match it by the old one.
  EXPECT_EQ(force(mac.data(), "127.0.0.6", 6), "127.0.0.6:13956 8 0 5 6");
  auto id = sim.CurrentIdentity();
  EXPECT_EQ(id.ip, "127.0.0.6");
  EXPECT_EQ(id.mask, "255.255.0.0");
  EXPECT_TRUE(id.persistentIp);
  CGvcpChannel ch(Ip("127.0.0.6"));
  ASSERT_EQ(ch.Open(), 0);
  uint32_t v;
  EXPECT_EQ(ch.ReadReg(0x0A00, v), 0);
  // A broadcast must find the camera under the forced address too, and only once.
  DiscoveryPair finder;
  finder.Send(9);
  auto answers = finder.Collect(1000);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].from, "127.0.0.6:13956");

  EXPECT_EQ(force(mac.data(), "0.0.0.0", 7), "127.0.0.3:13956 8 0 5 7");
  id = sim.CurrentIdentity();
  EXPECT_EQ(id.ip, "127.0.0.3");
  EXPECT_FALSE(id.persistentIp);
  host.Close();
}

TEST(GigeSim, FlashSectorsAndBounds) {
  SimConfig cfg;
  cfg.flashSize = 64 * 1024;
  SimCamera sim(cfg);
  ASSERT_TRUE(sim.Start());
  // Filled with zeros so that erased bytes, which read 0xFF, stand out from untouched ones.
  sim.LoadFlash(0, Bytes(cfg.flashSize, 0x00));
  CGvcpChannel ch(Ip(tavo_test::kCameraIp));
  ASSERT_EQ(ch.Open(), 0);
  // Sectors are 4096 bytes, so 0x2345 falls in 0x2000 to 0x2FFF. The bytes just outside, 0x1FFF
  // and 0x3000, must keep their zeros.
  ASSERT_EQ(ch.FlashErase(0x2345, 0), 0);  // the sector holding the address
  EXPECT_EQ(sim.Flash(0x1FFF, 1), Bytes{0x00});
  EXPECT_EQ(sim.Flash(0x2000, 4096), Bytes(4096, 0xFF));
  EXPECT_EQ(sim.Flash(0x3000, 1), Bytes{0x00});
  EXPECT_EQ(ch.FlashErase(0x10000, 0), CAMERA_STATUS_FAILED);  // past the end
  EXPECT_EQ(ch.FlashErase(0x2000, 1), CAMERA_STATUS_FAILED);   // kind unknown
  uint8_t data[8] = {};
  // 0xFFFC + 8 = 0x10004 crosses the end at 0x10000 and is refused, while the last read, 0xFFF8 +
  // 8 = 0x10000, just fits.
  EXPECT_EQ(ch.FlashWrite(0xFFFC, 8, data), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ch.FlashRead(0xFFFC, 8, data), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ch.FlashRead(0xFFF8, 8, data), 0);
}

TEST(GigeSim, MalformedAndUnknownCommands) {
  SimCamera sim;
  ASSERT_TRUE(sim.Start());
  UDP host;
  host.BindOnIpAndPort(std::string(tavo_test::kHostIp), 0);
  const Address cam(std::string(tavo_test::kCameraIp), 13956);
  // Sends raw bytes and returns the reply, or nothing after a second of silence. Raw bytes are
  // needed because the channel builds only well-formed commands.
  const auto ask = [&](const Bytes& d) {
    host.Send(cam, reinterpret_cast<const char*>(d.data()), d.size());
    uint8_t buf[64];
    unsigned int len = sizeof buf;
    Address from;
    return host.ReceiveTimeout(1000, from, reinterpret_cast<char*>(buf), len) > 0
               ? Bytes(buf, buf + len)
               : Bytes();
  };
  EXPECT_EQ(ask({0x42, 0x01, 0x00, 0x80}), Bytes());                                // short
  // The header states 4 payload bytes and none follow.
  EXPECT_EQ(ask({0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x05}), Bytes());      // cut payload
  EXPECT_EQ(ask({0x43, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x05}), Bytes());      // wrong key
  // Status 0x8001, the command code plus one (0x0101), no payload, and the id echoed.
  EXPECT_EQ(ask({0x42, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06}),                // unknown
            (Bytes{0x80, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x06}));
  // Vendor commands are acknowledged under their own code, so 0x800A comes back as 0x800A and not
  // as 0x800B.
  EXPECT_EQ(ask({0x42, 0x01, 0x80, 0x0A, 0x00, 0x00, 0x00, 0x07}),                // unused vendor
            (Bytes{0x80, 0x01, 0x80, 0x0A, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_EQ(ask({0x42, 0x00, 0x00, 0x82, 0x00, 0x08, 0x00, 0x08, 0, 0, 0x0D, 0x08, 0, 0, 0, 9}),
            Bytes());  // no acknowledge asked for, but carried out
  EXPECT_EQ(sim.Reg(0x0D08), 9u);
  const auto log = sim.Requests();
  // All six datagrams are logged, including those left unanswered.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_FALSE(log[0].cmd.valid);
  EXPECT_FALSE(log[1].cmd.valid);
  // The wrong key still counts as valid in the log, since the header is complete and the length
  // agrees; only the answer is withheld.
  EXPECT_TRUE(log[2].cmd.valid);
  host.Close();
}

// ---------------------------------------------------------------- wire check

// A short session captured on lo must decode as GVCP throughout, with no
// malformed packet, in a real dissector.
TEST(GigeSimWire, TsharkDecodesASessionAsGvcp) {
  const std::string tshark = tavo_test::Which("tshark"), dumpcap = tavo_test::Which("dumpcap");
  if (tshark.empty() || dumpcap.empty()) GTEST_SKIP() << "tshark or dumpcap not installed";
  tavo_test::LoopbackCapture capture(::testing::TempDir(), "gvcp_session");
  ASSERT_TRUE(capture.Start(dumpcap));
  const std::string& file = capture.File();

  // Declared outside the block because the comparison with the capture happens after the camera
  // and the sockets are gone.
  size_t exchanged = 0, vendorAcks = 0;
  {
    SimCamera sim;
    ASSERT_TRUE(sim.Start());
    DiscoveryPair host;
    host.Send(10001);
    EXPECT_EQ(host.Collect(1000).size(), 1u);
    CGvcpChannel ch(Ip(tavo_test::kCameraIp));
    ASSERT_EQ(ch.Open(), 0);
    uint32_t v;
    uint16_t v16;
    uint8_t buf[64];
    EXPECT_EQ(ch.WriteRegs({0x0A00, 2, 0x0938, 5000, 0x0954, 0}), 0);
    EXPECT_EQ(ch.ReadReg(0x0934, v), 0);
    std::map<uint32_t, uint32_t> values;
    EXPECT_EQ(ch.ReadRegs({0x0934, 0x0D20}, values), 0);
    EXPECT_EQ(ch.ReadMemory(0x00030024, buf, 32), 0);
    // A memory write carries 540 data bytes however few are asked for, so the 1024 bytes leave
    // room for all of them.
    sim.SetMemory(0x00040000, Bytes(1024, 0));
    EXPECT_EQ(ch.WriteMemory(0x00040000, buf, 32), 0);
    EXPECT_EQ(ch.FlashRead(0x58000, 64, buf), 0);
    EXPECT_EQ(ch.WriteSensorRegs({0x3000, 1, 0x3001, 2}), 0);
    EXPECT_EQ(ch.ReadSensorReg(0x3000, &v16), 0);
    EXPECT_EQ(ch.ReadFpgaReg(0, &v), 0);
    EXPECT_EQ(ch.SetSoftTrigger(), 0);
    EXPECT_EQ(ch.SendPacketResendCmd(1, 2, 3), 0);
    EXPECT_EQ(ch.WriteReg(0x0A00, 0), 0);
    // The resend command has no acknowledge, so its arrival has to be awaited before the datagrams
    // are counted.
    ASSERT_TRUE(sim.WaitForCount(gigesim::kCmdPacketResend, 1, Ms(10000)));
    std::this_thread::sleep_for(Ms(300));
    // Both directions together, which is what a capture on lo sees.
    exchanged = sim.Requests().size() + sim.SentDatagrams().size();
    // Bytes 2 and 3 of an acknowledge hold its code, and vendor codes start at 0x8000.
    for (const auto& d : sim.SentDatagrams())
      if (d.bytes.size() >= 4 && gigesim::Be16(&d.bytes[2]) >= 0x8000) ++vendorAcks;
    sim.Stop();
    ch.Close();
  }
  // The capture is written by another process, so it is stopped only once the file holds as many
  // packets as were exchanged.
  EXPECT_TRUE(capture.WaitForPackets(tshark, "-Y udp.port==13956", exchanged));
  capture.Stop();

  // The standard dissector knows only the standard acknowledge codes, so the
  // acknowledges of vendor commands (their own codes) show as UDP data: those
  // must be exactly the vendor acknowledges, well formed. Everything else
  // must be GVCP.
  const auto frames = tavo_test::CommandLines(tshark + " -r " + file +
                            " -d udp.port==13956,gvcp -Y udp.port==13956 -T fields -E separator=/s"
                            " -e frame.protocols -e data.data -e _ws.malformed 2>/dev/null");
  EXPECT_EQ(frames.size(), exchanged);
  size_t asData = 0;
  for (const auto& f : frames) {
    EXPECT_EQ(f.find("malformed"), std::string::npos) << f;
    if (f.find(":gvcp") != std::string::npos) continue;
    ++asData;
    // The columns are separated by a space: protocols, then the data in hex. A frame without a
    // separator has no data to check.
    const size_t sp = f.find(' ');
    ASSERT_NE(sp, std::string::npos) << f;
    Bytes b;
    // Two hex digits make one byte, and the space before the next column ends the run.
    for (size_t i = sp + 1; i + 1 < f.size() && f[i] != ' '; i += 2)
      b.push_back(static_cast<uint8_t>(std::stoi(f.substr(i, 2), nullptr, 16)));
    ASSERT_GE(b.size(), 8u) << f;
    EXPECT_EQ(gigesim::Be16(&b[0]), 0) << f;  // status
    EXPECT_GE(gigesim::Be16(&b[2]), 0x8000) << f;
    EXPECT_LE(gigesim::Be16(&b[2]), 0x8016) << f;
    // The stated payload length plus the 8-byte header must account for the whole datagram.
    EXPECT_EQ(gigesim::Be16(&b[4]) + 8u, b.size()) << f;
  }
  EXPECT_EQ(asData, vendorAcks);
  // The flash read, the sensor write, the sensor read, the FPGA read and the soft trigger make
  // five.
  EXPECT_EQ(vendorAcks, 5u);
  const auto expert = tavo_test::CommandLines(tshark + " -r " + file +
                            " -d udp.port==13956,gvcp -Y \"udp.port==13956 && " +
                            tavo_test::kExpertNotes + "\" -T fields"
                            " -e frame.number -e _ws.expert.message 2>/dev/null");
  for (const auto& e : expert) ADD_FAILURE() << "expert note: " << e;
  // The capture stays on disk when something failed, so it can be opened and examined.
  if (!HasFailure()) std::remove(file.c_str());
}

}  // namespace
