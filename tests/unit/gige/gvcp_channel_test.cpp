// TEST_LABELS: unit gige
// TEST_NETNS
// TEST_TIMEOUT: 180
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "NetNamespace.h"
#include "gige/GigeCamera.h"
#include "sim/gige/GigeSimCamera.h"
#include "tavo_camera_status.h"

namespace {

using gigesim::Bytes;
using gigesim::Fault;
using gigesim::FaultKind;
using Ms = std::chrono::milliseconds;

// Runs a CGvcpChannel against a simulated camera and checks both ends: the status and data a call
// returns, and the bytes, ids and number of requests the camera logged. The fixture starts the
// camera and opens the channel before each of its tests. Most tests then prepare registers or add
// a Fault, make one call and read the log, from which retries are counted. The log and unused
// faults persist within a test, so ClearLog and ClearFaults separate its steps. The death test at
// the end uses a channel of its own, without a camera.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

class GvcpChannel : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests need not check that the
  // camera is up.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    ASSERT_EQ(ch.Open(), 0);
  }

  // The payloads the camera received for one command code.
  std::vector<Bytes> Payloads(uint16_t code) const {
    std::vector<Bytes> out;
    for (const auto& r : sim.RequestsOf(code)) out.push_back(r.cmd.payload);
    return out;
  }

  // Declared before the channel, so the channel is destroyed first, while its peer still exists.
  gigesim::SimCamera sim;
  CGvcpChannel ch{Ip(tavo_test::kCameraIp)};
};

TEST_F(GvcpChannel, HeaderAndRequestIds) {
  // A reset sets the id to 1, and the channel advances it before sending, so the two writes go out
  // with 2 and 3.
  ch.ResetRequestId();
  ASSERT_EQ(ch.WriteReg(0x0D08, 7), 0);
  ASSERT_EQ(ch.WriteReg(0x0D08, 8), 0);
  auto reqs = sim.RequestsOf(gvcp::kWriteRegCmd);
  ASSERT_EQ(reqs.size(), 2u);
  // The first command after a reset carries id 2.
  EXPECT_EQ(reqs[0].cmd.reqId, 2);
  EXPECT_EQ(reqs[1].cmd.reqId, 3);
  EXPECT_EQ(reqs[0].cmd.key, 0x42);
  EXPECT_EQ(reqs[0].cmd.flags, 0x01);
  // Key, flags, command 0x0082, payload length 8, id 2, then the address 0x00000D08 and the value
  // 7, all big-endian.
  EXPECT_EQ(reqs[0].raw, (Bytes{0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x02,  //
                                0x00, 0x00, 0x0D, 0x08, 0x00, 0x00, 0x00, 0x07}));

  // After 0xFFFF comes 1, never 0.
  while (ch.GetRequestId() != 0xFFFF) ch.AdvanceRequestId();
  // The loop above leaves the id at 0xFFFF, so this write is the one that wraps.
  ASSERT_EQ(ch.WriteReg(0x0D08, 9), 0);
  reqs = sim.RequestsOf(gvcp::kWriteRegCmd);
  EXPECT_EQ(reqs.back().cmd.reqId, 1);
  EXPECT_EQ(ch.GetRequestId(), 1);
}

TEST_F(GvcpChannel, RegistersInHostOrderAndListsInOneCommand) {
  // Four different bytes in the value, so a missing or doubled byte swap cannot go unnoticed.
  ASSERT_EQ(ch.WriteRegs({0x0D08, 0x11223344, 0x0954, 0, 0x0938, 5000}), 0);
  EXPECT_EQ(sim.Reg(0x0D08), 0x11223344u);
  EXPECT_EQ(sim.Reg(0x0938), 5000u);
  ASSERT_EQ(sim.CountOf(gvcp::kWriteRegCmd), 1u);
  // Three pairs of two 4-byte words: 3 * 8 = 24 bytes in a single command.
  EXPECT_EQ(Payloads(gvcp::kWriteRegCmd)[0].size(), 24u);

  uint32_t v = 0;
  ASSERT_EQ(ch.ReadReg(0x0D08, v), 0);
  EXPECT_EQ(v, 0x11223344u);

  // Starts with an entry that was not asked for. It must be gone after the read, which shows that
  // the map is replaced and not added to.
  std::map<uint32_t, uint32_t> values{{1, 1}};
  ASSERT_EQ(ch.ReadRegs({0x0938, 0x0D08, 0x0934}, values), 0);
  EXPECT_EQ(sim.CountOf(gvcp::kReadRegCmd), 2u);
  EXPECT_EQ(values, (std::map<uint32_t, uint32_t>{{0x0938, 5000}, {0x0D08, 0x11223344}, {0x0934, 4}}));

  // A reply with fewer words than addresses asked is refused; the map stays.
  sim.AddFault(Fault{FaultKind::WrongLength, gvcp::kReadRegCmd, 0, 1, 4});
  // Two addresses need 8 bytes and the faulty reply brings 4.
  EXPECT_EQ(ch.ReadRegs({0x0938, 0x0D08}, values), CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(values.size(), 3u);

  // A register the camera does not have: a failure status, retried thrice.
  EXPECT_EQ(ch.ReadReg(0x1234, v), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ch.WriteReg(0x0934, 1), CAMERA_STATUS_FAILED);  // read-only
}

// One exchange (ReadReg, 100 ms per attempt) against one fault at a time.
TEST_F(GvcpChannel, FaultTable) {
  constexpr uint32_t kValue = 0x00C0FFEE;
  sim.SetReg(0x0D08, kValue);
  // Three attempts are the limit. Lost, late, damaged or failure replies lead to another attempt,
  // while a reply with a foreign sender or a stale id is skipped and the same attempt goes on
  // waiting, hence one request. A complete reply with the wrong payload length ends the call at
  // once. The first row has a fault count of 0, so nothing is disturbed.
  const struct Row {
    const char* name;
    Fault fault;
    // -1 is the failure status, -12 the time-out and -14 the communication error, which other
    // tests here check by name.
    int status;
    size_t requests;  // READREG datagrams the camera saw
  } rows[] = {
      {"clean", {FaultKind::Drop, gvcp::kReadRegCmd, 0, 0, 0}, 0, 1},
      {"request lost once", {FaultKind::Drop, gvcp::kReadRegCmd, 0, 1, 0}, 0, 2},
      {"request lost thrice", {FaultKind::Drop, gvcp::kReadRegCmd, 0, 3, 0}, -12, 3},
      {"reply lost twice", {FaultKind::DropReply, gvcp::kReadRegCmd, 0, 2, 0}, 0, 3},
      {"late reply", {FaultKind::Delay, gvcp::kReadRegCmd, 0, 1, 250}, 0, 2},
      {"failure status once", {FaultKind::WrongStatus, gvcp::kReadRegCmd, 0, 1, 0x8006}, 0, 2},
      {"failure status thrice", {FaultKind::WrongStatus, gvcp::kReadRegCmd, 0, 3, 0}, -1, 3},
      {"stale id first", {FaultKind::StaleId, gvcp::kReadRegCmd, 0, 1, 0}, 0, 1},
      {"foreign host first", {FaultKind::Foreign, gvcp::kReadRegCmd, 0, 1, 0}, 0, 1},
      {"foreign port first", {FaultKind::Foreign, gvcp::kReadRegCmd, 0, 1, 1}, 0, 1},
      {"shorter than header", {FaultKind::ShortReply, gvcp::kReadRegCmd, 0, 1, 5}, 0, 2},
      {"shorter than stated", {FaultKind::ShortReply, gvcp::kReadRegCmd, 0, 1, 10}, 0, 2},
      {"datagram too long", {FaultKind::Oversize, gvcp::kReadRegCmd, 0, 1, 1100}, 0, 2},
      {"reply reordered", {FaultKind::Reorder, gvcp::kReadRegCmd, 0, 1, 0}, 0, 2},
      {"wrong reply length", {FaultKind::WrongLength, gvcp::kReadRegCmd, 0, 1, 2}, -14, 1},
      {"silent camera", {FaultKind::Silence, gvcp::kReadRegCmd, 0, 1, 0}, -12, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The order isolates the rows: old faults go first so that the draining read succeeds, the log
    // is cleared after that read, and only then is the new fault added.
    sim.ClearFaults();
    // Late datagrams of the last row arrive now and are drained.
    std::this_thread::sleep_for(Ms(200));
    uint32_t drain = 0;
    // Its result does not matter. It only lets the channel discard what the previous row left in
    // the socket, such as the reply held back for 250 ms.
    ch.ReadReg(0x0D08, drain);
    sim.ClearLog();
    sim.AddFault(r.fault);
    uint32_t v = 0;
    // Created after the draining read, so only log lines of the call under test are counted.
    tavo_test::LogCapture cap;
    const int st = ch.ReadReg(0x0D08, v);
    EXPECT_EQ(st, r.status);
    EXPECT_EQ(sim.CountOf(gvcp::kReadRegCmd), r.requests);
    if (st == 0) {
      EXPECT_EQ(v, kValue);  // never the decoy's data
    }
    if (st == -12) {
      // One line per attempt, so three for a call that ran out of attempts.
      EXPECT_EQ(cap.Count("\"GigeCamera receive ack timeout\\r\\n\""), 3u);
    }
    // Every attempt carries a new id.
    const auto reqs = sim.RequestsOf(gvcp::kReadRegCmd);
    // A new id for each retry is what lets a late reply to the first attempt be told from the
    // reply to the second.
    for (size_t i = 1; i < reqs.size(); ++i)
      EXPECT_EQ(reqs[i].cmd.reqId, static_cast<uint16_t>(reqs[i - 1].cmd.reqId + 1));
  }
  sim.ClearFaults();
  uint32_t v = 0;
  // None of the faults may leave the channel unusable.
  EXPECT_EQ(ch.ReadReg(0x0D08, v), 0);
  EXPECT_EQ(v, kValue);
}

// Silence on any command forces all three attempts to run out, so both log lines appear three
// times. Only the lower limit of 3 * 100 ms is checked, since a loaded machine may take longer.
TEST_F(GvcpChannel, TimeOutLogsBothLinesAndTakesAboutThreeTimeOuts) {
  sim.AddFault(Fault{FaultKind::Silence, gigesim::kAnyCommand, 0, 1, 0});
  tavo_test::LogCapture cap;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.Reset(), CAMERA_STATUS_TIME_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(300));
  EXPECT_EQ(cap.Count("\"gige camera receive timeout\\r\\n\""), 3u);
  EXPECT_EQ(cap.Count("\"GigeCamera receive ack timeout\\r\\n\""), 3u);
}

// The online probe and FORCEIP take ids outside the command mutex; the reply
// to the command in flight is still the one awaited.
TEST_F(GvcpChannel, AnIdTakenMeanwhileDoesNotLoseTheReply) {
  // The id moves on once the camera holds the command; the exchange waits
  // long enough that only a refused reply, never a slow machine, retries it.
  sim.AddFault(Fault{FaultKind::Delay, gvcp::kReadRegCmd, 0, 1, 40});
  // Waits until the camera has logged the command, then advances the id while the reply is held
  // back for 40 ms. Advancing earlier could change the id of the command itself.
  std::thread probe([&] {
    while (sim.CountOf(gvcp::kReadRegCmd) == 0) std::this_thread::sleep_for(Ms(1));
    ch.AdvanceRequestId();
  });
  uint8_t req[4];
  gvcp::PutU32(req, 0x0D08);
  uint8_t reply[Zell_GVCP_MAX_PAYLOAD_LEN];
  // Goes in as the size of the buffer and comes out as the payload length of the reply, here one
  // 4-byte word.
  uint32_t got = sizeof reply;
  EXPECT_EQ(ch.SendAndRecvCmd(gvcp::kReadRegCmd, req, sizeof req, gvcp::kReadRegAck, reply, got, 5000), 0);
  probe.join();
  EXPECT_EQ(got, 4u);
  // One request means the first reply was accepted. A comparison with the current id, not the one
  // sent, would refuse it and cause a retry.
  EXPECT_EQ(sim.CountOf(gvcp::kReadRegCmd), 1u);
}

// Three attempts of 100 ms end at about 300 ms, inside the 400 ms of silence. The pause of another
// 300 ms goes past it, so the next read succeeds at once: 3 + 1 = 4 requests.
TEST_F(GvcpChannel, ACameraSilentForAWhileAnswersAgain) {
  sim.AddFault(Fault{FaultKind::Silence, gigesim::kAnyCommand, 0, 1, 400});
  uint32_t v = 0;
  EXPECT_EQ(ch.ReadReg(0x0D08, v), CAMERA_STATUS_TIME_OUT);
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(ch.ReadReg(0x0D08, v), 0);
  EXPECT_EQ(sim.CountOf(gvcp::kReadRegCmd), 4u);
}

// Unrelated datagrams keep arriving: each attempt still ends after 1 s.
TEST_F(GvcpChannel, AStreamOfUnrelatedDatagramsEndsTheWaitAfterOneSecond) {
  uint32_t v;
  ASSERT_EQ(ch.ReadReg(0x0D08, v), 0);
  // The noise has to reach the channel's own socket, whose port is known only from a request the
  // camera has seen. That is why one normal read comes before the silence.
  const uint16_t localPort = sim.RequestsOf(gvcp::kReadRegCmd)[0].fromPort;
  sim.AddFault(Fault{FaultKind::Silence, gigesim::kAnyCommand, 0, 1, 0});
  std::atomic<bool> done{false};
  // Sends every 20 ms from an address that is not the camera's, well inside the 100 ms time-out,
  // so the socket is hardly ever idle.
  std::thread noise([&] {
    ZellComponent::UDP s;
    s.BindOnIpAndPort(std::string("127.0.0.9"), 0);
    const ZellComponent::Address to(std::string(tavo_test::kHostIp), localPort);
    while (!done) {
      s.Send(to, "noise-noise", 11);
      std::this_thread::sleep_for(Ms(20));
    }
    s.Close();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.ReadReg(0x0D08, v), CAMERA_STATUS_TIME_OUT);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Cleared for the thread before the checks below, so it is joined whatever they find.
  done = true;
  noise.join();
  // Three attempts of a second each. A loaded machine may hold the noise
  // back past the 100 ms time-out, which rightly ends an attempt sooner; a
  // wait that noise ended, or that it did not renew, would not last 1 s.
  EXPECT_GE(took, Ms(1000));
  // Far above the three seconds expected, to catch a wait without an end and not a slow machine.
  EXPECT_LT(took, Ms(10000));
}

TEST_F(GvcpChannel, MemoryReadsAndFixedSizeWrites) {
  // One byte more than is read and all zero, so the text is terminated even if the camera fills
  // all 32 bytes.
  char text[33] = {};
  ASSERT_EQ(ch.ReadMemory(0x00030024, text, 32), 0);
  EXPECT_STREQ(text, "v2.0");
  const Bytes asked = Payloads(gvcp::kReadMemCmd)[0];
  // The address, two zero bytes and the count 0x0020.
  EXPECT_EQ(asked, (Bytes{0x00, 0x03, 0x00, 0x24, 0x00, 0x00, 0x00, 0x20}));

  // 540 bytes is the limit for one command, so 541 is refused before anything is sent. The request
  // count below stays at 1.
  EXPECT_EQ(ch.ReadMemory(0x00030024, text, 541), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ch.WriteMemory(0x00040000, text, 541), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(sim.CountOf(gvcp::kReadMemCmd), 1u);

  // A reply without all the bytes asked for.
  sim.AddFault(Fault{FaultKind::WrongLength, gvcp::kReadMemCmd, 0, 1, 20});
  // The marker shows that a reply of 20 bytes, short of the 32 asked for, is not copied in part.
  char keep[32] = {'k'};
  EXPECT_EQ(ch.ReadMemory(0x00030024, keep, 32), CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(keep[0], 'k');

  // Filled with a pattern beyond the 540 bytes a write covers, so its exact reach can be seen.
  sim.SetMemory(0x00040000, Bytes(600, 0x77));
  const uint8_t data[3] = {1, 2, 3};
  // A write always fills its 540 data bytes, padding with zeros: 3 bytes become a payload of 4 +
  // 540 = 544. The byte after the data turns 0, and the one at offset 540 keeps 0x77. A caller
  // must expect the bytes behind its data to be overwritten.
  ASSERT_EQ(ch.WriteMemory(0x00040000, data, 3), 0);
  const Bytes sent = Payloads(gvcp::kWriteMemCmd)[0];
  ASSERT_EQ(sent.size(), 544u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 7), (Bytes{0x00, 0x04, 0x00, 0x00, 1, 2, 3}));
  EXPECT_EQ(sim.Memory(0x00040000, 4), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(sim.Memory(0x00040000 + 540, 1), Bytes{0x77});
}

TEST_F(GvcpChannel, PacketResendIsOneDatagramWithoutId) {
  ch.ResetRequestId();
  ASSERT_EQ(ch.SendPacketResendCmd(0x12345, 7, 0x010203), 0);
  // The call returns without an acknowledge, so the test has to wait until the camera has logged
  // the datagram.
  ASSERT_TRUE(sim.WaitForCount(gvcp::kPacketResendCmd, 1, Ms(2000)));
  const auto r = sim.RequestsOf(gvcp::kPacketResendCmd)[0];
  // Flags 0 ask for no acknowledge and the id field is 0. The first argument is cut to 16 bits,
  // 0x12345 becoming 0x2345.
  EXPECT_EQ(r.raw, (Bytes{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x00,  //
                          0x00, 0x00, 0x23, 0x45, 0x00, 0x00, 0x00, 0x07,  //
                          0x00, 0x01, 0x02, 0x03}));
  // The shared id counter is not advanced either, so a resend does not disturb the numbering of
  // commands.
  EXPECT_EQ(ch.GetRequestId(), 1);
}

TEST_F(GvcpChannel, VendorCommandsOnTheWire) {
  // Values for the reads in the table, each different from the initial 0 of the variable it ends
  // up in.
  sim.SetSensorReg(0, 0x3001, 0xBEEF);
  sim.SetFpgaReg(0, 0x0105);
  sim.SetGpioInput(5, 1);
  sim.SetI2CReadData({0xA1, 0xA2, 0xA3});
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  uint8_t v8 = 0;
  uint8_t buf[3] = {};
  uint8_t out3[3] = {1, 2, 3};
  uint8_t two[2] = {9, 8};
  // One call per row with the code and payload it must put on the wire. The rows run in order and
  // build on each other: ModifyFpgaReg changes the register WriteFpgaReg has set. The lambdas
  // store what they read in the variables above, which are checked after the loop. I2C_op sends
  // data only for operation 3; for 1 the length given is ignored.
  const struct Row {
    const char* name;
    std::function<int()> call;
    uint16_t code;
    Bytes payload;
  } rows[] = {
      {"Reset", [&] { return ch.Reset(); }, 0x8000, {}},
      {"FlashErase", [&] { return ch.FlashErase(0x00058010, 0); }, 0x8001,
       {0x00, 0x05, 0x80, 0x10, 0, 0, 0, 0}},
      {"SetSensorI2CCfg", [&] { return ch.SetSensorI2CCfg(0x34, 2); }, 0x8006, {0x00, 0x34, 0x02}},
      {"SetI2CCfg", [&] { return ch.SetI2CCfg(1, 0x50, 1); }, 0x8006, {0x01, 0x50, 0x01}},
      {"WriteSensorReg", [&] { return ch.WriteSensorReg(0x3000, 0x0001); }, 0x8007,
       {0, 0, 0x30, 0x00, 0x00, 0x01}},
      {"WriteI2C", [&] { return ch.WriteI2C(0x0040, 0x0012, 0x0034); }, 0x8007,
       {0x00, 0x40, 0x00, 0x12, 0x00, 0x34}},
      {"I2C_send", [&] { return ch.I2C_send(0x30, out3, 3); }, 0x8007, {0x30, 0x03, 1, 2, 3}},
      {"ReadSensorReg", [&] { return ch.ReadSensorReg(0x3001, &v16); }, 0x8008,
       {0, 0, 0x30, 0x01}},
      {"I2C_recv", [&] { return ch.I2C_recv(0x31, buf, 3); }, 0x800C, {0x31, 0x03}},
      {"I2C_op 0", [&] { return ch.I2C_op(0, nullptr, 0); }, 0x800C, {0x00}},
      {"I2C_op 1", [&] { return ch.I2C_op(1, nullptr, 5); }, 0x800C, {0x01}},
      {"I2C_op 3", [&] { return ch.I2C_op(3, two, 2); }, 0x800C, {0x03, 0x02, 9, 8}},
      {"SetGpioDir", [&] { return ch.SetGpioDir(3, 1); }, 0x800D, {0x03, 0x01}},
      {"SetGpioVal", [&] { return ch.SetGpioVal(3, 0); }, 0x800E, {0x03, 0x00}},
      {"GetGpioVal", [&] { return ch.GetGpioVal(5, &v8); }, 0x800F, {0x05}},
      {"WriteFpgaReg", [&] { return ch.WriteFpgaReg(20, 0xD5); }, 0x8010,
       {0, 0, 0, 20, 0, 0, 0, 0xD5}},
      {"ReadFpgaReg", [&] { return ch.ReadFpgaReg(0, &v32); }, 0x8011, {0, 0, 0, 0}},
      {"ModifyFpgaReg", [&] { return ch.ModifyFpgaReg(20, 0x1C0, 0x40); }, 0x8012,
       {0, 0, 0, 20, 0, 0, 0x01, 0xC0, 0, 0, 0, 0x40}},
      {"SetSoftTrigger", [&] { return ch.SetSoftTrigger(); }, 0x8013, {}},
      {"PLL_Setting", [&] { return ch.PLL_Setting(1, 2, 3, 4, 5, 6, 7, 8); }, 0x8014,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"ClrTimeStamp", [&] { return ch.ClrTimeStamp(); }, 0x8015, {}},
      {"RequestTransferFrame", [&] { return ch.RequestTransferFrame(); }, 0x8016, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Leaves the log with just this row's request, so a call that needed a retry or sent two
    // commands fails.
    sim.ClearLog();
    EXPECT_EQ(r.call(), 0);
    const auto reqs = sim.RequestsOf(gigesim::kAnyCommand);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd.code, r.code);
    EXPECT_EQ(reqs[0].cmd.flags, 0x01);
    EXPECT_EQ(reqs[0].cmd.payload, r.payload);
  }
  // What the camera did and answered.
  EXPECT_EQ(v16, 0xBEEF);
  EXPECT_EQ(v32, 0x0105u);
  EXPECT_EQ(v8, 1);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(sim.SensorReg(0x0040, 0x0012), 0x0034);
  // 0xD5 without the masked bits 0x1C0 is 0x15, and adding 0x40 gives 0x55.
  EXPECT_EQ(sim.FpgaReg(20), 0x55u);  // 0xD5 with bits 6-8 set to 1
  // Slot 0 comes from SetSensorI2CCfg; SetI2CCfg named slot 1 and must not have touched it.
  EXPECT_EQ(sim.I2CCfg(0), (std::array<uint8_t, 3>{0, 0x34, 2}));
  EXPECT_EQ(sim.GpioDir(3), 1);
  EXPECT_EQ(sim.Pll(), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  // This count outlives ClearLog, which later rows have called since the trigger.
  EXPECT_EQ(sim.CountOfSimple(0x8013), 1);

  // Refused before anything is sent.
  sim.ClearLog();
  EXPECT_EQ(ch.I2C_op(4, two, 2), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ch.ReadFpgaReg(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(sim.Requests().size(), 0u);
}

// Each lambda presets its output with a pattern and checks it after the call, because a caller may
// keep using the old value when a read fails. Lengths that are too long, too short and zero are
// all refused, so none is cut or padded to fit.
TEST_F(GvcpChannel, FixedLengthReadsRefuseOtherLengthsAndKeepTheOutput) {
  const struct Row {
    const char* name;
    uint16_t code;
    uint32_t length;
    std::function<int()> call;
  } rows[] = {
      {"ReadFpgaReg 2 bytes", 0x8011, 2,
       [&] {
         uint32_t v = 0x5A5A5A5A;
         const int st = ch.ReadFpgaReg(1, &v);
         EXPECT_EQ(v, 0x5A5A5A5Au);
         return st;
       }},
      {"ReadSensorReg 4 bytes", 0x8008, 4,
       [&] {
         uint16_t v = 0x5A5A;
         const int st = ch.ReadSensorReg(1, &v);
         EXPECT_EQ(v, 0x5A5A);
         return st;
       }},
      {"ReadI2C empty", 0x8008, 0,
       [&] {
         uint16_t v = 0x5A5A;
         const int st = ch.ReadI2C(0x40, 1, &v);
         EXPECT_EQ(v, 0x5A5A);
         return st;
       }},
      {"GetGpioVal 2 bytes", 0x800F, 2,
       [&] {
         uint8_t v = 0x5A;
         const int st = ch.GetGpioVal(1, &v);
         EXPECT_EQ(v, 0x5A);
         return st;
       }},
      {"ReadReg 8 bytes", 0x0080, 8,
       [&] {
         uint32_t v = 0x5A5A5A5A;
         const int st = ch.ReadReg(0x0D08, v);
         EXPECT_EQ(v, 0x5A5A5A5Au);
         return st;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes a fault the previous row may not have used up.
    sim.ClearFaults();
    sim.AddFault(Fault{FaultKind::WrongLength, r.code, 0, 1, r.length});
    EXPECT_EQ(r.call(), CAMERA_STATUS_COMM_ERROR);
  }
}

TEST_F(GvcpChannel, SensorListsGoInMessagesOf134Pairs) {
  // 300 pairs of register and value, 600 words, which do not fit in one message.
  std::vector<uint16_t> list;
  for (uint16_t i = 0; i < 300; ++i) {
    list.push_back(static_cast<uint16_t>(0x3000 + i));
    list.push_back(i);
  }
  ASSERT_EQ(ch.WriteI2C(0x0042, list.data(), list.size()), 0);
  const auto msgs = Payloads(gvcp::kWriteI2CCmd);
  ASSERT_EQ(msgs.size(), 3u);
  // 134 + 134 + 32 = 300. A full message has 2 bytes for the device and 134 * 4 for the pairs, 538
  // in all.
  const size_t pairs[3] = {134, 134, 32};
  size_t next = 0;
  for (size_t m = 0; m < 3; ++m) {
    ASSERT_EQ(msgs[m].size(), 2 + 4 * pairs[m]);
    EXPECT_EQ(msgs[m][0], 0x00);
    EXPECT_EQ(msgs[m][1], 0x42);  // each message starts with the device word
    // The first register of a message continues where the last one stopped: 0x3000, 0x3086,
    // 0x310C.
    EXPECT_EQ(gvcp::GetU16(&msgs[m][2]), 0x3000 + next);
    next += pairs[m];
  }
  const auto writes = sim.SensorWrites(0x0042);
  // The camera recorded each pair once and the last one is intact, so nothing is lost or repeated
  // where messages meet.
  ASSERT_EQ(writes.size(), 300u);
  EXPECT_EQ(writes[299], (std::pair<uint16_t, uint16_t>(0x3000 + 299, 299)));

  // The variant without a device argument writes to device 0.
  ASSERT_EQ(ch.WriteSensorRegs({0x3100, 1, 0x3101, 2}), 0);
  EXPECT_EQ(sim.SensorReg(0, 0x3101), 2);
}

// A pause in a list is carried out by the camera before it answers: the
// time-out of that message grows by it, so the exchange needs no retry.
TEST_F(GvcpChannel, PausesInListsLengthenTheirTimeOut) {
  // 600 + 5 * 4 words = 620 ms would end before a 700 ms pause.
  ASSERT_EQ(ch.WriteSensorRegs({0xFFFF, 700, 0x3000, 1}), 0);
  // 0xFFFF in place of a register marks a pause in milliseconds. A single request shows that the
  // time-out included the 700 ms.
  EXPECT_EQ(sim.CountOf(gvcp::kWriteI2CCmd), 1u);
  // 100 + 5 * 4 words = 120 ms would end before a 300 ms pause.
  ASSERT_EQ(ch.WriteFpgaRegs({0xFFFFFFFF, 300, 6, 1920}), 0);
  EXPECT_EQ(sim.CountOf(gvcp::kWriteFpgaRegCmd), 1u);
  // The pair after the pause is carried out as well.
  EXPECT_EQ(sim.FpgaReg(6), 1920u);
  // Without a pause the base time-out holds: a 300 ms late answer misses it.
  sim.AddFault(Fault{FaultKind::Delay, gvcp::kWriteFpgaRegCmd, 0, 1, 300});
  ASSERT_EQ(ch.WriteFpgaRegs({6, 1280, 7, 720}), 0);
  // One request from the list with the pause, and two here: the first answer comes after 300 ms,
  // past the 120 ms allowed, and the retry succeeds.
  EXPECT_EQ(sim.CountOf(gvcp::kWriteFpgaRegCmd), 3u);
}

// 67 pairs are 134 words or 536 bytes, which still fits. Unlike sensor lists, FPGA lists are not
// split: the death test below shows 136 words being refused.
TEST_F(GvcpChannel, FpgaListOf134WordsIsOneMessage) {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 67; ++i) {
    words.push_back(i);
    words.push_back(1000 + i);
  }
  ASSERT_EQ(ch.WriteFpgaRegs(words.data(), words.size()), 0);
  const auto msgs = Payloads(gvcp::kWriteFpgaRegCmd);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].size(), 536u);
  EXPECT_EQ(sim.FpgaReg(66), 1066u);
}

TEST_F(GvcpChannel, FlashMovesInStepsOf532And540) {
  Bytes image(1200);
  // The pattern repeats after 256 bytes, which divides neither 532 nor 540, so a step written or
  // read at the wrong offset changes the data.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(ch.FlashErase(0x1000, 0), 0);
  ASSERT_EQ(ch.FlashWrite(0x1000, static_cast<uint16_t>(image.size()), image.data()), 0);
  const auto writes = Payloads(gvcp::kFlashWriteCmd);
  ASSERT_EQ(writes.size(), 3u);
  // 532 + 532 + 136 = 1200. Each write has 8 bytes of address and count in front of its data, so a
  // full step makes a payload of 540.
  const uint32_t wsteps[3] = {532, 532, 136};
  uint32_t off = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(gvcp::GetU32(&writes[i][0]), 0x1000 + off);
    EXPECT_EQ(gvcp::GetU32(&writes[i][4]), wsteps[i]);
    EXPECT_EQ(writes[i].size(), 8 + wsteps[i]);
    off += wsteps[i];
  }
  EXPECT_EQ(sim.Flash(0x1000, image.size()), image);

  Bytes back(image.size());
  ASSERT_EQ(ch.FlashRead(0x1000, static_cast<uint16_t>(back.size()), back.data()), 0);
  EXPECT_EQ(back, image);
  const auto reads = Payloads(gvcp::kFlashReadCmd);
  ASSERT_EQ(reads.size(), 3u);
  // Reads carry no such prefix in the reply and move 540 bytes at a time: the third starts at 2 *
  // 540 = 1080 and asks for the remaining 120.
  EXPECT_EQ(gvcp::GetU32(&reads[2][0]), 0x1000u + 1080);
  EXPECT_EQ(gvcp::GetU32(&reads[2][4]), 120u);

  // A camera that sends fewer bytes: the next step starts where it stopped.
  sim.ClearLog();
  sim.AddFault(Fault{FaultKind::WrongLength, gvcp::kFlashReadCmd, 0, 1, 100});
  // A fresh buffer, so bytes left over from the first read cannot hide a gap after the short
  // reply.
  Bytes part(image.size());
  ASSERT_EQ(ch.FlashRead(0x1000, static_cast<uint16_t>(part.size()), part.data()), 0);
  EXPECT_EQ(part, image);
  EXPECT_EQ(gvcp::GetU32(&Payloads(gvcp::kFlashReadCmd)[1][0]), 0x1000u + 100);

  // No bytes at all ends the read instead of asking forever.
  sim.AddFault(Fault{FaultKind::WrongLength, gvcp::kFlashReadCmd, 0, 1, 0});
  // The fault applies once, so a retry would have succeeded. The error shows that an empty reply
  // ends the call at once.
  EXPECT_EQ(ch.FlashRead(0x1000, 16, part.data()), CAMERA_STATUS_COMM_ERROR);
  // More bytes than asked for is not the reply asked for.
  sim.AddFault(Fault{FaultKind::WrongLength, gvcp::kFlashReadCmd, 0, -1, 600});
  EXPECT_EQ(ch.FlashRead(0x1000, 16, part.data()), CAMERA_STATUS_COMM_ERROR);
  // The last fault was added with a count of -1 instead of 1, so it is removed explicitly.
  sim.ClearFaults();

  sim.ClearLog();
  // A length of 0 succeeds without a command, and the null pointer is not used.
  EXPECT_EQ(ch.FlashRead(0x1000, 0, nullptr), 0);
  EXPECT_EQ(ch.FlashWrite(0x1000, 0, nullptr), 0);
  EXPECT_EQ(sim.Requests().size(), 0u);
  // Writing without an erase can only clear bits, as on the real part.
  const uint8_t ones[2] = {0xFF, 0x0F};
  ASSERT_EQ(ch.FlashWrite(0x1000, 2, ones), 0);
  // The image holds 0x03 and 0x0A here. ANDed with 0xFF and 0x0F they stay as they are, while a
  // plain overwrite would leave 0xFF and 0x0F.
  EXPECT_EQ(sim.Flash(0x1000, 2), (Bytes{image[0], static_cast<uint8_t>(image[1] & 0x0F)}));
}

TEST_F(GvcpChannel, ClosedChannelSendsNothing) {
  ch.Close();
  EXPECT_FALSE(ch.IsOpened());
  uint32_t v;
  // A closed channel reports an error and does not reopen itself, which the check after the two
  // calls confirms. Only an explicit Open makes it usable again.
  EXPECT_EQ(ch.ReadReg(0x0D08, v), CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(ch.SendPacketResendCmd(1, 1, 1), CAMERA_STATUS_COMM_ERROR);
  EXPECT_FALSE(ch.IsOpened());
  EXPECT_EQ(sim.Requests().size(), 0u);
  ASSERT_EQ(ch.Open(), 0);
  EXPECT_EQ(ch.ReadReg(0x0D08, v), 0);
}

TEST_F(GvcpChannel, PeerAddressCanMove) {
  gigesim::SimConfig cfg;
  cfg.id.ip = "127.0.0.4";
  cfg.id.serial = "SIM00002";
  gigesim::SimCamera other(cfg);
  std::string why;
  ASSERT_TRUE(other.Start(&why)) << why;
  // Changes the peer of a channel that is already open; no new Open is needed before the next
  // command.
  ch.SetPeerIp(Ip("127.0.0.4"));
  EXPECT_EQ(ch.GetPeerAddress(), ZellComponent::Address(std::string("127.0.0.4"), 13956));
  EXPECT_EQ(ch.WriteReg(0x0D08, 44), 0);
  EXPECT_EQ(other.Reg(0x0D08), 44u);
  // The camera at the old address must not receive the write.
  EXPECT_EQ(sim.CountOf(gvcp::kWriteRegCmd), 0u);
}

// Two threads read different registers through one channel while a third sends resend commands. If
// exchanges overlapped, a reader could receive the other's value or lose its reply.
TEST_F(GvcpChannel, ConcurrentExchangesDoNotInterleave) {
  sim.SetFpgaReg(1, 111);
  sim.SetFpgaReg(2, 222);
  // Counted atomically, as three threads add to it, and checked once after all have been joined.
  std::atomic<int> bad{0};
  auto reader = [&](uint16_t reg, uint32_t want) {
    for (int i = 0; i < 40; ++i) {
      uint32_t v = 0;
      // The expected value differs per thread, so a reply given to the wrong caller counts as bad
      // even when the status is 0.
      if (ch.ReadFpgaReg(reg, &v) != 0 || v != want) ++bad;
    }
  };
  std::thread a(reader, 1, 111), b(reader, 2, 222);
  std::thread c([&] {
    for (int i = 0; i < 40; ++i)
      if (ch.SendPacketResendCmd(1, i, i) != 0) ++bad;
  });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(GvcpChannelDeath, ListsThatBreakTheLimitsAreProgrammingErrors) {
  // Runs the death-test child as a fresh start of the test program instead of continuing after a
  // plain fork, which matters in a program that has used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Never opened: the list checks stop the process before the state of the socket plays a part.
  CGvcpChannel ch(Ip(tavo_test::kCameraIp));
  // 136 words are 544 bytes, which is not below the payload limit, although the count is even.
  std::vector<uint32_t> words(136, 1);
  EXPECT_DEATH(ch.WriteFpgaRegs(words.data(), words.size()),
               "src/GigeCamera:.*regAndVal.size\\(\\) \\* sizeof\\(uint32_t\\) < "
               "Zell_GVCP_MAX_PAYLOAD_LEN");
  // A register without a value. The list must not be empty and must consist of whole pairs.
  EXPECT_DEATH(ch.WriteSensorRegs({0x3000}),
               "regAndVal.size\\(\\) > 0 && \\(regAndVal.size\\(\\) % 2\\) == 0");
  // The same rule for device registers: three words leave the last address without a value.
  EXPECT_DEATH(ch.WriteRegs({0x0A00, 2, 0x0938}),
               "regAndVal.size\\(\\) > 0 && \\(regAndVal.size\\(\\) % 2\\) == 0");
}

}  // namespace
