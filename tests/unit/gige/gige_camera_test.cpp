// TEST_LABELS: unit gige
// TEST_NETNS
// TEST_TIMEOUT: 240
//
// The GigE device against the simulated camera: opening and closing, the
// heartbeat, the stream set-up with its packet-size probe, capture, the
// online probe, identity from the discovery reply, hardware access through
// FPGA registers, and the IP settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GigeTestCamera.h"
#include "LogCapture.h"
#include "NetNamespace.h"
#include "device/FrameBucket.h"
#include "gige/GigeCamera.h"
#include "platform/Clock.h"
#include "sim/gige/GigeSimCamera.h"
#include "sim/gige/GvspStreamer.h"
#include "tavo_camera_status.h"

namespace {

using gigesim::Bytes;
using gigesim::Fault;
using gigesim::FaultKind;
using gigesim::SimCamera;
using gigesim::SimConfig;
using tavo_test::DiscoverGigeCamera;
using tavo_test::GigeFactoryFlash;
using Ms = std::chrono::milliseconds;

constexpr uint32_t kBoardGige = tavo_test::kGigeBoardId;

// Gives the address in network byte order, as inet_pton stores it, which is the form the
// ForceIpAddress call at the end of the file is handed.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// A stream receiver that records what the device asks of it.
struct ReceiverLog {
  std::vector<std::string> calls;
  int payload = 0;
  // Returned by StubReceiver::OpenStream. Setting it to an error makes the camera's OpenStream
  // fail at the receiver step, after the receiver's Open has already succeeded.
  int openStreamStatus = 0;
  ZellComponent::Address source;
  // Runs inside StartCapture, after the call is logged and before it returns, so a test can look
  // at the camera's registers at exactly that moment.
  std::function<void()> onStartCapture;
};

// Opens no socket and receives no frames; it notes the order of calls and answers 0, except that
// OpenStream returns the status held in the log. The log must outlive the receiver.
class StubReceiver : public CGVSPReceiver {
 public:
  explicit StubReceiver(ReceiverLog* log) : m_log(log) {}
  int Open(int payload) override {
    m_log->payload = payload;
    m_log->calls.push_back("Open");
    return 0;
  }
  int Close() override {
    m_log->calls.push_back("Close");
    return 0;
  }
  int OpenStream(CFrameBucketProducer*) override {
    m_log->calls.push_back("OpenStream");
    return m_log->openStreamStatus;
  }
  int CloseStream() override {
    m_log->calls.push_back("CloseStream");
    return 0;
  }
  int StartCapture() override {
    m_log->calls.push_back("StartCapture");
    if (m_log->onStartCapture) m_log->onStartCapture();
    return 0;
  }
  void StopCapture() override { m_log->calls.push_back("StopCapture"); }
  // 45678 is 0xB26E, the value the capture tests expect to find in the camera's stream port
  // register 0x0D00.
  uint16_t GetGvspLocalPort() const override { return 45678; }

 private:
  ReceiverLog* m_log;
};

// Replaces the receiver and nothing else: the control traffic of CGigeCameraBySocket still runs
// against the simulated camera over the loopback interface "lo".
class TestCamera : public CGigeCameraBySocket {
 public:
  TestCamera(const _DISCOVERY_ACK_MSG_& ack, ReceiverLog* log)
      : CGigeCameraBySocket("SIM00001", "TV-GE290C", "v1.2", "lo", &ack), m_log(log) {}
  // An ASSERT that fails leaves the test before its own Close, so the device is closed here. The
  // call sits in this destructor, not in a later one, because virtual calls still reach this class
  // while it runs.
  ~TestCamera() override { CloseDevice(); }
  // The source address is copied into the log before the receiver is made, so tests can check
  // which camera address and port the stream is expected from. The new object is handed to the
  // caller as a plain pointer.
  CGVSPReceiver* CreateGvspReceiver(ZellComponent::Address& source) override {
    m_log->source = source;
    return new StubReceiver(m_log);
  }

 private:
  ReceiverLog* m_log;
};

// A full 1920 by 1080 window with the requested packet size in uParam104. OpenStream writes the
// size in effect back to that field, so a parameter block used twice carries the result of the
// first open into the second.
InitCameraParam_Tag StreamParam(uint32_t packetSize) {
  InitCameraParam_Tag p{};
  p.sResolution.iIndex = 255;
  p.sResolution.iWidth = p.sResolution.iWidthFOV = 1920;
  p.sResolution.iHeight = p.sResolution.iHeightFOV = 1080;
  p.uMediaType = 0x01080008;  // Bayer GRBG 8
  p.uParam104 = packetSize;
  p.uParam108 = 1;
  return p;
}

// Each test calls StartSim itself, because the configuration and flash differ between tests. Tests
// that loop over cases build a new simulator and camera for each one, so no register, fault or
// open count passes from case to case.
class GigeCameraTest : public ::testing::Test {
 protected:
  // The order matters: the flash is filled before the simulator starts, and the camera is built
  // last because its identity and address come from a discovery reply that a running simulator has
  // to give. A second call replaces the simulator before the camera, so callers that loop reset
  // the camera first.
  void StartSim(SimConfig cfg = SimConfig(), const Bytes& flash = GigeFactoryFlash()) {
    sim = std::make_unique<SimCamera>(cfg);
    sim->LoadFlash(0, flash);
    std::string why;
    ASSERT_TRUE(sim->Start(&why)) << why;
    camera = std::make_unique<TestCamera>(DiscoverGigeCamera(cfg.port), &receiver);
  }
  // The camera goes first, since its destructor closes the device and the simulator should still
  // be there to answer.
  void TearDown() override {
    camera.reset();
    sim.reset();
  }
  // Register writes (address, value) of WRITEREG commands, in order.
  std::vector<std::pair<uint32_t, uint32_t>> RegWrites() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : sim->RequestsOf(gigesim::kCmdWriteReg))
      for (size_t i = 0; i + 8 <= r.cmd.payload.size(); i += 8)
        out.emplace_back(gigesim::Be32(&r.cmd.payload[i]), gigesim::Be32(&r.cmd.payload[i + 4]));
    return out;
  }
  // Looks at the address alone, whatever the value, and covers the requests logged since the last
  // ClearLog.
  bool Wrote(uint32_t reg) const {
    for (const auto& w : RegWrites())
      if (w.first == reg) return true;
    return false;
  }

  ReceiverLog receiver;
  std::unique_ptr<SimCamera> sim;
  std::unique_ptr<TestCamera> camera;
};

// ---------------------------------------------------------------- open and close

TEST_F(GigeCameraTest, OpenTakesControlAndLoadsTheCamerasData) {
  StartSim();
  sim->ClearLog();  // the discovery that found the camera
  tavo_test::LogCapture cap;
  ASSERT_EQ(camera->Open(nullptr), 0);
  EXPECT_TRUE(cap.Contains("\"GigE Camera open successfully!\\n\""));
  EXPECT_FALSE(sim->ControlOwner().empty());
  const auto all = sim->RequestsOf(gigesim::kAnyCommand);
  ASSERT_GE(all.size(), 4u);
  // The open list in one command, with the first id after a reset.
  EXPECT_EQ(all[0].cmd.code, gigesim::kCmdWriteReg);
  EXPECT_EQ(all[0].cmd.reqId, 2);
  // Three address and value pairs: 2 to the control privilege register 0x0A00, 0x1388 = 5000 ms to
  // the heartbeat time-out 0x0938, and 0 to 0x0954. Taking control comes first, as a camera may
  // refuse the other writes from a host that does not control it.
  EXPECT_EQ(all[0].cmd.payload, (Bytes{0, 0, 0x0A, 0x00, 0, 0, 0, 2, 0, 0, 0x09, 0x38, 0, 0, 0x13,
                                        0x88, 0, 0, 0x09, 0x54, 0, 0, 0, 0}));
  EXPECT_EQ(sim->Reg(0x0938), 5000u);
  EXPECT_EQ(camera->Fpga_GetType(), 200);
  EXPECT_TRUE(camera->IsSupportPacketResend());
  char sn[33] = {};
  EXPECT_EQ(camera->GetDevSn(sn), 0);
  EXPECT_STREQ(sn, "SIM00001");
  char name[64] = {};
  EXPECT_EQ(camera->DevGetFriendlyName(name), 0);
  EXPECT_STREQ(name, "cam1");

  // A second open only counts; so does the matching close.
  sim->ClearLog();
  EXPECT_EQ(camera->Open(nullptr), 0);
  EXPECT_EQ(camera->GetOpenRef(), 2);
  EXPECT_EQ(camera->Close(), 0);
  EXPECT_EQ(sim->Requests().size(), 0u);
  // The last close gives control back.
  cap.Clear();
  EXPECT_EQ(camera->Close(), 0);
  EXPECT_TRUE(cap.Contains("\"GigE Camera close\\r\\n\""));
  EXPECT_TRUE(sim->ControlOwner().empty());
  // The closing write must be the single register write since the log was cleared: 0 to 0x0A00,
  // which releases control.
  ASSERT_EQ(RegWrites().size(), 1u);
  EXPECT_EQ(RegWrites()[0], (std::pair<uint32_t, uint32_t>(0x0A00, 0)));
}

// One fault at a time: each failed open restores the count, gives control
// back and lets a clean open succeed afterwards.
TEST_F(GigeCameraTest, OpenFailures) {
  const struct Row {
    const char* name;
    Bytes flash;
    // A count of 3 uses up the sends of one command, so the unanswered open list fails while the
    // later write that releases control is answered. A count of -1 lasts until ClearFaults. Rows
    // that fail through their flash contents carry a fault on command 0x7777, which plays no part
    // in the failure.
    Fault fault;
    int status;
    // Null where the row expects no particular message; the check is then skipped.
    const char* log;
  } rows[] = {
      {"open list unanswered", GigeFactoryFlash(), {FaultKind::DropReply, gigesim::kCmdWriteReg, 0, 3, 0},
       CAMERA_STATUS_FAILED, nullptr},
      {"no configuration block", GigeFactoryFlash(kBoardGige, false),
       {FaultKind::Drop, 0x7777, 0, 0, 0}, CAMERA_STATUS_DEVICE_OPEN_FAILED,
       "__T(\"Make EEPROM instance failed\\r\\n\")"},
      {"flash unreadable", GigeFactoryFlash(), {FaultKind::WrongStatus, gigesim::kCmdFlashRead, 0, -1, 0},
       CAMERA_STATUS_DEVICE_OPEN_FAILED, "__T(\"Make EEPROM instance failed\\r\\n\")"},
      {"unknown board", GigeFactoryFlash(0xAA31000F), {FaultKind::Drop, 0x7777, 0, 0, 0},
       CAMERA_STATUS_DEVICE_OPEN_FAILED, "GigE board id 0xAA31000F is not supported"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // StartSim would replace the simulator while the old camera still exists, so the camera of the
    // previous row is dropped here, then its simulator.
    camera.reset();
    sim.reset();
    StartSim(SimConfig(), r.flash);
    // Added after StartSim so that discovery runs undisturbed and the fault meets Open.
    sim->AddFault(r.fault);
    tavo_test::LogCapture cap;
    EXPECT_EQ(camera->Open(nullptr), r.status);
    if (r.log) {
      EXPECT_TRUE(cap.Contains(r.log));
    }
    EXPECT_EQ(camera->GetOpenRef(), 0);
    EXPECT_TRUE(sim->ControlOwner().empty());
    // Whatever stopped the open, the last register write must be the release of control; otherwise
    // the camera would stay claimed until its heartbeat time-out ran out.
    EXPECT_EQ(RegWrites().back(), (std::pair<uint32_t, uint32_t>(0x0A00, 0)));
    // The retry is made for the unanswered open list, where clearing the fault removes the cause.
    // A missing configuration block or an unknown board is still in the flash and would fail the
    // same way again.
    if (r.status == CAMERA_STATUS_FAILED) {
      sim->ClearFaults();
      EXPECT_EQ(camera->Open(nullptr), 0);
      EXPECT_EQ(camera->Close(), 0);
    }
  }
}

TEST(GigeCameraDeath, CloseWithoutOpenIsAProgrammingError) {
  // The threadsafe style runs the test binary again for the child process instead of going on from
  // a plain fork, which matters in a program that may already have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  _DISCOVERY_ACK_MSG_ ack{};
  // The camera is built inside the statement, so it exists in the child process alone and the
  // failed assertion ends that process, not the test run. A zeroed discovery reply is enough
  // because nothing is opened.
  EXPECT_DEATH(
      {
        CGigeCameraBySocket cam("S", "P", "v1.0", "lo", &ack);
        cam.Close();
      },
      "src/GigeCamera:.*m_openRef > 0");
}

// ---------------------------------------------------------------- heartbeat

TEST_F(GigeCameraTest, HeartbeatLossReachesTheBucketAndALateSuccessDoesNot) {
  StartSim();
  ASSERT_EQ(camera->Open(nullptr), 0);
  CFrameBucket bucket(6);
  InitCameraParam_Tag param = StreamParam(1500);
  ASSERT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), 0);
  CFrameBucketClient* client = bucket.CreateBucketClient();

  // Clock 50 times faster: a 3 s heartbeat period passes in 60 ms.
  tavo::Clock::Instance().SetSpeedFactor(50);
  sim->ClearLog();
  // Two failed control writes, then one that succeeds.
  sim->AddFault(Fault{FaultKind::Drop, gigesim::kCmdWriteReg, 0, 6, 0});
  ASSERT_TRUE(sim->WaitForCount(gigesim::kCmdWriteReg, 8, Ms(5000)));
  FrameBufferPtr frame;
  // A time-out, not DEVICE_LOST, shows that the two failures were forgotten once a control write
  // succeeded.
  EXPECT_EQ(client->RequestFullFrame(frame, 10), CAMERA_STATUS_TIME_OUT);

  // Here the silence has to last over several heartbeats, since two failed control writes in a row
  // were just shown not to count as a loss.
  sim->AddFault(Fault{FaultKind::Silence, gigesim::kAnyCommand, 0, 1, 0});
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  // Measured with steady_clock, so the limit is five real seconds although tavo::Clock runs 50
  // times faster. Short requests are repeated because they time out until the loss has reached the
  // bucket.
  while (std::chrono::steady_clock::now() - t0 < Ms(5000)) {
    status = client->RequestFullFrame(frame, 20);
    if (status == CAMERA_STATUS_DEVICE_LOST) break;
  }
  EXPECT_EQ(status, CAMERA_STATUS_DEVICE_LOST);
  // The clock is shared by the whole process; left at 50 it would shorten the waits of every test
  // that runs afterwards.
  tavo::Clock::Instance().SetSpeedFactor(1);
  sim->ClearFaults();
  bucket.DestroyBucketClient(client);
  // The stream is closed while the bucket still exists, because OpenStream was given the bucket's
  // producer and the bucket is a local of this test.
  camera->CloseStream();
  EXPECT_EQ(camera->Close(), 0);
}

// ---------------------------------------------------------------- stream

TEST_F(GigeCameraTest, OpenStreamSetsUpTheChannelAndProbesThePacketSize) {
  const struct Row {
    const char* name;
    // Two bits decide the path: 0x00100000 for the packet-size probe and 0x00200000 for the
    // acquisition start and stop registers. A probe is expected when both are set and the
    // requested size is above 1500; 0x00300000 has both.
    uint32_t streamCapability;
    uint32_t mtu;
    // Without a probe the request is used after rounding down: 9001 gives 9000 and 4002 gives
    // 4000.
    uint32_t requested;
    uint32_t packetSize;
    // The sizes asked for in turn, 1000 apart, until a test packet arrives. On the 6500-byte link
    // 9000, 8000 and 7000 are lost and 6000 gets through. With an MTU of 1400 everything down to
    // 2000 is lost, and 1500 is then taken without being tried.
    std::vector<uint32_t> tried;
  } rows[] = {
      {"jumbo link", 0x00300000, 9000, 9000, 9000, {9000}},
      {"6500-byte link", 0x00300000, 6500, 9000, 6000, {9000, 8000, 7000, 6000}},
      {"no test packet", 0x00300000, 1400, 9000, 1500,
       {9000, 8000, 7000, 6000, 5000, 4000, 3000, 2000}},
      {"probe without start/stop registers", 0x00100000, 1400, 9001, 9000, {}},
      {"no probe", 0x00200000, 1400, 4002, 4000, {}},
      {"exactly 1500", 0x00300000, 1400, 1500, 1500, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    camera.reset();
    sim.reset();
    receiver = ReceiverLog();
    SimConfig cfg;
    cfg.streamCapability = r.streamCapability;
    cfg.mtu = r.mtu;
    StartSim(cfg);
    ASSERT_EQ(camera->Open(nullptr), 0);
    CFrameBucket bucket(6);
    InitCameraParam_Tag param = StreamParam(r.requested);
    tavo_test::LogCapture cap;
    ASSERT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), 0);
    EXPECT_TRUE(cap.Contains("\"GigE Open stream successfully\\r\\n\""));
    EXPECT_EQ(camera->GetPacketSize(), r.packetSize);
    EXPECT_EQ(param.uParam104, r.packetSize);  // the size in effect, for the caller
    // The message belongs to a probe that ran out of sizes. The "exactly 1500" row also ends at
    // 1500 but tried nothing, so it must not log it; of these rows just "no test packet" does.
    EXPECT_EQ(cap.Contains("\"GigE packet size probe failed (-14), packet size 1500\\r\\n\""),
              !r.tried.empty() && r.packetSize == 1500);
    // The 36 bytes are the IPv4 header (20), the UDP header (8) and the GVSP header (8). The
    // packet size counts them and the payload does not, so 9000 leaves 8964 for image data.
    EXPECT_EQ(receiver.payload, static_cast<int>(r.packetSize - 36));
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"Open", "OpenStream"}));
    EXPECT_EQ(receiver.source.GetAddressPort(), sim->Reg(0x0D1C));
    EXPECT_EQ(receiver.source.GetAddressIp(), "127.0.0.3");
    std::vector<uint32_t> tried;
    // Register 0x0D04 is written both to set the packet size and to request a test packet; the top
    // bit marks the second kind, and those are the writes collected here.
    for (const auto& w : RegWrites())
      if (w.first == 0x0D04 && (w.second & 0x80000000)) {
        // The second bit forbids fragmentation. Without it a packet too large for the link could
        // arrive in pieces, and the probe would accept a size the link cannot carry whole.
        EXPECT_EQ(w.second & 0xC0000000, 0xC0000000u);
        tried.push_back(w.second & 0xFFFF);
      }
    EXPECT_EQ(tried, r.tried);
    if (!r.tried.empty()) {
      EXPECT_EQ(sim->Reg(0x0D24) & 0x00200000, 0x00200000u);
      EXPECT_GE(sim->StreamSourceDatagrams(), 1u);  // the probe's dummy byte
    }
    // Probed or not, the channel is idle while the stream is only open.
    EXPECT_EQ(sim->Reg(0x0D00), 0u);
    EXPECT_EQ(sim->Reg(0x0D18), 0u);
    // IsStreamOpen stays false although OpenStream succeeded: it follows the stream state in the
    // stored discovery reply, as VersionCompareAndUpdates shows by setting that state to 2.
    EXPECT_TRUE(camera->IsStreamOpen() == false);
    EXPECT_EQ(camera->StartStream(), 0);
    EXPECT_EQ(camera->CloseStream(), 0);
    EXPECT_EQ(camera->Close(), 0);
  }
}

// A camera that streams as soon as its channel is set keeps streaming into
// the probe's port (its acquisition stop does not hold it): the probe passes
// over those datagrams and takes the test packet of its size. On the narrow
// link the sizes that do not fit wait out their time-outs while the stream
// fills the probe's socket.
TEST_F(GigeCameraTest, ProbePassesOverTheStreamOfACameraThatKeepsStreaming) {
  gigesim::StreamerConfig sc;
  sc.width = sc.height = 8;  // every stream datagram far shorter than a test packet
  // One frame every 5 ms, so a probe that has to wait out even one time-out meets many stream
  // datagrams.
  sc.frameRate = 200;
  gigesim::GvspStreamer streamer(sc);
  std::string why;
  ASSERT_TRUE(streamer.Start(&why)) << why;
  const struct Row {
    uint32_t mtu, requested, packetSize;
    std::vector<uint32_t> tried;  // test packets the link carried
    bool streamSeen;  // the probe waits long enough for the stream to reach it
  } rows[] = {
      {5500, 9000, 5000, {5000}, true},  // 9000 to 6000 are lost on the link
      {9000, 8000, 8000, {8000}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.requested);
    camera.reset();
    sim.reset();
    SimConfig cfg;
    cfg.mtu = r.mtu;
    // StartSim is written out here because the streamer has to be attached between loading the
    // flash and starting the simulator.
    sim = std::make_unique<SimCamera>(cfg);
    sim->LoadFlash(0, GigeFactoryFlash());
    sim->AttachStreamer(&streamer);
    streamer.SetNeedsAcquisitionStart(false);  // though it has the start/stop registers
    ASSERT_TRUE(sim->Start(&why)) << why;
    camera = std::make_unique<TestCamera>(DiscoverGigeCamera(cfg.port), &receiver);
    ASSERT_EQ(camera->Open(nullptr), 0);
    const uint64_t sentBefore = streamer.Stats().framesSent;
    CFrameBucket bucket(6);
    InitCameraParam_Tag param = StreamParam(r.requested);
    ASSERT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), 0);
    if (r.streamSeen) {
      // Proves that the stream really ran during the probe. The second row does not ask for this,
      // as its first size fits and the probe may end before a frame is sent.
      EXPECT_GT(streamer.Stats().framesSent, sentBefore);
    }
    // TestPackets lists what the link carried, not what was requested, so the first row shows 5000
    // alone although larger sizes were tried before it.
    EXPECT_EQ(sim->TestPackets(), r.tried);
    EXPECT_EQ(camera->GetPacketSize(), r.packetSize);
    EXPECT_EQ(param.uParam104, r.packetSize);
    EXPECT_EQ(camera->CloseStream(), 0);
    EXPECT_EQ(camera->Close(), 0);
  }
  // The streamer is a local and is destroyed before TearDown runs, so the fixture's camera and
  // simulator have to be released by hand at this point.
  camera.reset();
  sim.reset();  // before the streamer it feeds
}

TEST_F(GigeCameraTest, OpenStreamFailures) {
  StartSim();
  ASSERT_EQ(camera->Open(nullptr), 0);
  CFrameBucket bucket(6);
  // A window the sensor does not have.
  InitCameraParam_Tag bad = StreamParam(1500);
  bad.sResolution.iWidth = 5000;
  tavo_test::LogCapture cap;
  EXPECT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &bad), CAMERA_STATUS_STREAM_OPEN_FAILED);
  EXPECT_TRUE(cap.Contains("\"Sensor initialize failed\\r\\n\""));
  // A failed stream open gives up control but leaves the device open, which is why the steps below
  // go on without another Open and the final Close still returns 0.
  EXPECT_TRUE(sim->ControlOwner().empty());

  // The receiver cannot open its stream: its status, no receiver kept.
  receiver.openStreamStatus = CAMERA_STATUS_IO_ERROR;
  InitCameraParam_Tag param = StreamParam(1500);
  EXPECT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), CAMERA_STATUS_IO_ERROR);
  EXPECT_TRUE(cap.Contains("\"Create GVSP Receiver failed\\r\\n\""));
  EXPECT_EQ(camera->StartCapture(), CAMERA_STATUS_FAILED);

  // The source port cannot be read.
  receiver.openStreamStatus = 0;
  // The failing open uses up the three wrong answers, so the retry further down succeeds without
  // ClearFaults.
  sim->AddFault(Fault{FaultKind::WrongStatus, gigesim::kCmdReadReg, 0, 3, 0});
  EXPECT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), CAMERA_STATUS_FAILED);
  EXPECT_TRUE(cap.Contains("\"Read stream channel source port failed\\r\\n\""));

  // The next heartbeat would take control again; a retry opens.
  EXPECT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), 0);
  EXPECT_EQ(camera->CloseStream(), 0);
  EXPECT_EQ(camera->Close(), 0);
}

TEST_F(GigeCameraTest, CaptureStartsAndStopsTheStreamChannel) {
  for (const uint32_t cap : {0x00300000u, 0x00100000u}) {
    SCOPED_TRACE(cap);
    camera.reset();
    sim.reset();
    receiver = ReceiverLog();
    SimConfig cfg;
    cfg.streamCapability = cap;
    StartSim(cfg);
    // The same capability bit decides both whether the camera is acquiring after StartCapture and
    // whether the start and stop registers are written at all.
    const bool startStop = cap & 0x00200000;
    ASSERT_EQ(camera->Open(nullptr), 0);
    CFrameBucket bucket(6);
    InitCameraParam_Tag param = StreamParam(1500);
    ASSERT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), 0);
    // Drops the writes made by Open and OpenStream, so that writes[0] below is the first command
    // of StartCapture.
    sim->ClearLog();
    tavo_test::LogCapture logs;
    ASSERT_EQ(camera->StartCapture(), 0);
    EXPECT_TRUE(logs.Contains("GigE camera start capture, GVSP UDP port 45678"));
    auto writes = sim->RequestsOf(gigesim::kCmdWriteReg);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].cmd.payload, (Bytes{0, 0, 0x0D, 0x04, 0, 0, 0x05, 0xDC, 0, 0, 0x0D, 0x00, 0,
                                             0, 0xB2, 0x6E, 0, 0, 0x0D, 0x18, 127, 0, 0, 1}));  // lo's own address
    EXPECT_EQ(sim->Acquiring(), startStop);
    EXPECT_EQ(camera->StopCapture(), 0);
    EXPECT_EQ(sim->Reg(0x0D00), 0u);
    EXPECT_EQ(sim->Reg(0x0D18), 0u);
    // The log now spans the start and the stop, so both acquisition registers must appear in it
    // when the camera has them, and neither when it does not.
    EXPECT_EQ(Wrote(0x20000000), startStop);
    EXPECT_EQ(Wrote(0x20000004), startStop);
    EXPECT_EQ(receiver.calls.back(), "StopCapture");
    EXPECT_EQ(camera->StopCapture(), 0);  // without a start: fine
    EXPECT_EQ(camera->CloseStream(), 0);
    // StopCapture appears three times: from the two calls above and once more from CloseStream,
    // which stops the receiver before it closes the stream and then the receiver itself.
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"Open", "OpenStream", "StartCapture",
                                                        "StopCapture", "StopCapture", "StopCapture",
                                                        "CloseStream", "Close"}));
    EXPECT_EQ(camera->StopCapture(), CAMERA_STATUS_FAILED);  // no receiver now
    // Closed while capturing: the camera no longer reports a stream channel.
    ASSERT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), 0);
    ASSERT_EQ(camera->StartCapture(), 0);
    EXPECT_EQ(sim->Reg(0x0D18), 0x7F000001u);
    EXPECT_EQ(camera->CloseStream(), 0);
    EXPECT_EQ(sim->Reg(0x0D00), 0u);
    EXPECT_EQ(sim->Reg(0x0D18), 0u);
    EXPECT_EQ(camera->Close(), 0);
  }
}

// The receiver is capturing (and has dropped what its socket held) before
// the camera is told where to send; a channel that cannot be set stops it.
TEST_F(GigeCameraTest, ReceiverStartsBeforeTheStreamChannelOpens) {
  StartSim();
  ASSERT_EQ(camera->Open(nullptr), 0);
  CFrameBucket bucket(6);
  InitCameraParam_Tag param = StreamParam(1500);
  ASSERT_EQ(camera->OpenStream(bucket.GetBucketProducer(), &param), 0);
  // Starts at 1 so that a hook that never ran would fail the comparison with 0 below.
  uint32_t portAtStart = 1;
  receiver.onStartCapture = [&] { portAtStart = sim->Reg(0x0D00); };
  ASSERT_EQ(camera->StartCapture(), 0);
  EXPECT_EQ(portAtStart, 0u);
  EXPECT_EQ(sim->Reg(0x0D00), 45678u);
  ASSERT_EQ(camera->StopCapture(), 0);

  receiver.calls.clear();
  // Every register write is refused until ClearFaults, so StartCapture fails after the receiver
  // has already started and has to stop it again.
  sim->AddFault(Fault{FaultKind::WrongStatus, gigesim::kCmdWriteReg, 0, -1, 0});
  tavo_test::LogCapture logs;
  EXPECT_NE(camera->StartCapture(), 0);
  sim->ClearFaults();
  EXPECT_TRUE(logs.Contains("\"Write gige camera start stream register failed\\r\\n\""));
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"StartCapture", "StopCapture"}));
  EXPECT_EQ(sim->Reg(0x0D00), 0u);
  EXPECT_EQ(camera->CloseStream(), 0);
}

// ---------------------------------------------------------------- online probe

TEST_F(GigeCameraTest, OnlineProbeUsesAFreshSocketAndTheCurrentId) {
  StartSim();
  ASSERT_EQ(camera->Open(nullptr), 0);
  uint32_t v;
  (void)v;
  sim->ClearLog();
  EXPECT_TRUE(camera->IsOnline());
  const auto probe = sim->RequestsOf(gigesim::kCmdReadReg);
  ASSERT_EQ(probe.size(), 1u);
  // An 8-byte GVCP header and one 4-byte register address. The probe reads 0x0A00, the control
  // privilege register, and changes nothing on the camera.
  EXPECT_EQ(probe[0].raw.size(), 12u);
  EXPECT_EQ(Bytes(probe[0].raw.begin() + 8, probe[0].raw.end()), (Bytes{0, 0, 0x0A, 0x00}));
  const uint16_t id = probe[0].cmd.reqId;
  EXPECT_TRUE(camera->IsOnline());
  // Both probes take their ids from one running count, so the second is one higher; the cast keeps
  // the sum in 16 bits, as the id is.
  EXPECT_EQ(sim->RequestsOf(gigesim::kCmdReadReg)[1].cmd.reqId, static_cast<uint16_t>(id + 1));
  // A reply from another host does not count; nor does silence.
  sim->AddFault(Fault{FaultKind::Foreign, gigesim::kCmdReadReg, 0, 1, 0});
  EXPECT_TRUE(camera->IsOnline());  // the camera's own answer follows
  sim->AddFault(Fault{FaultKind::Silence, gigesim::kAnyCommand, 0, 1, 0});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(camera->IsOnline());
  // A camera is called offline after a real wait, not at once. There is just a lower bound here,
  // because a busy machine can make the wait longer.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(300));
  sim->ClearFaults();
  EXPECT_EQ(camera->Close(), 0);
}

// ---------------------------------------------------------------- identity

// A name stored on the camera is the one its identity carries at once (the
// camera answers discovery with it from then on); the acknowledge's field
// keeps 15 characters and its terminator. A refused name changes nothing.
TEST_F(GigeCameraTest, FriendlyNameStoredOnTheCameraIsItsIdentityAtOnce) {
  StartSim();
  ASSERT_EQ(camera->Open(nullptr), 0);
  const struct Row {
    const char* name;
    // What the 16-byte field of the discovery reply can hold: the 22 characters of the second name
    // are cut after 15. DevGetFriendlyName below still returns the full name.
    const char* listed;
  } rows[] = {
      {"Line3", "Line3"},
      {"a name of twenty-two c", "a name of twent"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // DevSetFriendlyName takes a writable buffer, which a string literal is not.
    std::string name = r.name;
    ASSERT_EQ(camera->DevSetFriendlyName(name.data()), 0);
    _tDevInfo info;
    ASSERT_EQ(camera->GetDeviceInfo(&info, nullptr), 0);
    EXPECT_STREQ(info.acDevFriendlyName, r.listed);
    const _DISCOVERY_ACK_MSG_ ack = camera->GetDiscoveryAckMsg();
    EXPECT_EQ(ack.userDefinedName[15], '\0');
    char stored[64] = {};
    EXPECT_EQ(camera->DevGetFriendlyName(stored), 0);
    EXPECT_STREQ(stored, r.name);
    EXPECT_EQ(sim->CurrentIdentity().userName.substr(0, 15), std::string(r.listed));
  }
  EXPECT_EQ(camera->DevSetFriendlyName(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  _tDevInfo info;
  ASSERT_EQ(camera->GetDeviceInfo(&info, nullptr), 0);
  EXPECT_STREQ(info.acDevFriendlyName, "a name of twent");
  EXPECT_EQ(camera->Close(), 0);
}

// A complete discovery reply built by hand, so the identity tests need neither a simulator nor a
// network. It starts zeroed, so the short texts copied in are followed by zeros up to the end of
// their fields.
_DISCOVERY_ACK_MSG_ CraftedAck() {
  _DISCOVERY_ACK_MSG_ a{};
  gvcp::PutU16(a.specVersionMajor, 1);
  gvcp::PutU16(a.specVersionMinor, 2);
  const uint8_t ip[4] = {192, 168, 1, 10}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1};
  std::memcpy(a.currentIp, ip, 4);
  std::memcpy(a.currentSubnetMask, mask, 4);
  std::memcpy(a.defaultGateway, gw, 4);
  std::strcpy(a.manufacturerName, "Tavo");
  std::strcpy(a.modelName, "TV-GE290C");
  std::strcpy(a.deviceVersion, "v2.1.3.10");
  a.linkState = 5;
  a.appFlag = 0;
  std::memcpy(a.productSeries, "TVG-SERIES-16CHR", 16);  // fills its field
  gvcp::PutU32(a.sensorType, SENSOR_IMX290C);
  gvcp::PutU16(a.deviceClass, 0x2001);
  const uint8_t fw[4] = {1, 2, 3, 4};
  std::memcpy(a.firmwareVersionHigh, fw, 2);
  std::memcpy(a.firmwareVersionLow, fw + 2, 2);
  std::memcpy(a.serialNumber, "ABCDEFGH1234563F", 16);  // 16 characters, no NUL
  std::strcpy(a.userDefinedName, "cam1");
  return a;
}

TEST(GigeCameraIdentity, DeviceInfoFromTheDiscoveryReply) {
  const _DISCOVERY_ACK_MSG_ ack = CraftedAck();
  CGigeCameraBySocket cam("ABCDEFGH1234563F", "TV-GE290C", "v1.2", "eth9", &ack);
  _tDevInfo info;
  DeviceMiscInfo_Tag misc{};
  ASSERT_EQ(cam.GetDeviceInfo(&info, &misc), 0);
  EXPECT_STREQ(info.acDevProductSeries, "TVG-SERIES-16CHR");
  EXPECT_STREQ(info.acSensorClass, "CMOS_2M");
  EXPECT_EQ(info.usDevType, 0x0102);
  EXPECT_EQ(info.usFwVersion, 0x0304);
  EXPECT_EQ(info.uDeviceClass, 0x2001u);
  EXPECT_STREQ(info.acDevPortType, "GigE 1000M Full");
  EXPECT_STREQ(info.acDevProductName, "TV-GE290C");
  EXPECT_STREQ(info.acDevFriendlyName, "cam1(boot)");
  EXPECT_STREQ(info.acSymbolicName, "192.168.1.10:255.255.255.0:192.168.1.1");
  EXPECT_STREQ(info.acProductName, "GigE Vision");
  EXPECT_STREQ(info.acDrvVersion, "v1.2");
  EXPECT_STREQ(info.acDevSn, "ABCDEFGH1234563F");
  EXPECT_EQ(info.uDevState, 0x3Fu);
  EXPECT_STREQ(misc.acFwVersion, "v1.2.3.4");
  EXPECT_EQ(misc.uDefFrameSpeed, 2u);
  char sn[33] = {};
  cam.GetDevSn(sn);
  EXPECT_STREQ(sn, "ABCDEFGH1234563F");  // the 16-byte field, nothing behind it

  unsigned short word = 0;
  EXPECT_EQ(cam.GetDevType(&word), 0);
  // GetDevType returns the device class of the reply, 0x2001, and not the usDevType of the device
  // information, which is 0x0102.
  EXPECT_EQ(word, 0x2001);
  EXPECT_EQ(cam.GetVersion(&word), 0);
  // Each part of the version becomes one hexadecimal digit: 2, 1, 3 and 10 give 0x213A.
  EXPECT_EQ(word, 0x213A);
  _stDevInfo state;
  EXPECT_EQ(cam.GetDeviceStaInfo(&state), 0);
  EXPECT_EQ(state.uState, 0u);
  EXPECT_EQ(state.bStreamOpen, 0);
  EXPECT_STREQ(state.acDesc, "Tavo GiGEVison camera");

  int value = 7;
  EXPECT_EQ(cam.GetIntValue(8, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(cam.GetIntValue(3, &value), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cam.GetIntValue(8, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.SetIntValue(8, 1), CAMERA_STATUS_NOT_SUPPORTED);
}

TEST(GigeCameraIdentity, VersionCompareAndUpdates) {
  const struct {
    const char* text;
    // Missing parts count as 0, so "v3.4" gives 0x3400. A text that does not begin with v, or an
    // empty one, gives 0x1000.
    unsigned short version;
  } rows[] = {{"v2.1.3.10", 0x213A}, {"x1.2.3.4", 0x1000}, {"v3.4", 0x3400}, {"", 0x1000}};
  for (const auto& r : rows) {
    _DISCOVERY_ACK_MSG_ ack = CraftedAck();
    // Clears the longer text that CraftedAck put there, so that nothing of it remains behind a
    // shorter one.
    std::memset(ack.deviceVersion, 0, sizeof ack.deviceVersion);
    std::strcpy(ack.deviceVersion, r.text);
    CGigeCameraBySocket cam("S", "P", "v1.2", "eth9", &ack);
    unsigned short v = 0;
    cam.GetVersion(&v);
    EXPECT_EQ(v, r.version) << r.text;
  }
  const _DISCOVERY_ACK_MSG_ ack = CraftedAck();
  CGigeCameraBySocket cam("S", "P", "v1.2", "eth9", &ack);
  _DISCOVERY_ACK_MSG_ other = ack;
  EXPECT_TRUE(cam.Compare(other));
  EXPECT_TRUE(cam == other);
  // Changes the last of the 16 serial characters. That field has no terminator here, so the
  // comparison has to reach its very end to notice.
  other.serialNumber[15] = 'E';
  EXPECT_FALSE(cam.Compare(other));
  other = ack;
  std::strcpy(other.manufacturerName, "Other");
  EXPECT_FALSE(cam.Compare(other));

  other = ack;
  const uint8_t ip[4] = {10, 0, 0, 7};
  std::memcpy(other.currentIp, ip, 4);
  other.streamState = 2;
  // Replaces the stored reply: the stream state and the address checked below both come from the
  // new one, without any traffic to a camera.
  cam.UpdateDiscoveryAckMsg(other);
  EXPECT_TRUE(cam.IsStreamOpen());
  _tGigeNetworkInfo net;
  EXPECT_EQ(cam.GetCameraIp(&net), 0);
  EXPECT_STREQ(net.acCameraIp, "10.0.0.7");
  // An interface that does not exist reports no host addresses.
  EXPECT_STREQ(net.acNetcardName, "eth9");
  EXPECT_STREQ(net.acNetcardIp, "0.0.0.0");
  EXPECT_STREQ(net.acNetcardBroadcast, "0.0.0.0");
}

// ---------------------------------------------------------------- FPGA registers

TEST_F(GigeCameraTest, TriggerStrobeAndIoCallsWriteTheirRegisterFields) {
  StartSim();
  ASSERT_EQ(camera->Open(nullptr), 0);
  using W = std::vector<std::pair<uint32_t, uint32_t>>;
  const struct Row {
    const char* name;
    std::function<int()> call;
    // Here -4 stands for a line that does not exist and -6 for a value that is not accepted.
    // Either way the row expects no register write.
    int status;
    // Some values are derived. SetTriggerPulseWidth(3, 4) packs the second argument into the upper
    // half, 0x00040003. For the input image, register 14 is the frame size in bytes, 1920 * 1080 *
    // 16 / 8 = 4147200. The output sync values are stored less one: 100 gives 99, 50 - 10 gives
    // 39, and 10 gives 9.
    W writes;  // FPGA register writes the camera saw, (register, new value)
  } rows[] = {
      {"SetTriggerCfg", [&] { return camera->SetTriggerCfg(3, 2, 1, 1); }, 0, {{20, 0x00D5}}},
      {"SetStrobeMode line 1", [&] { return camera->SetStrobeMode(1, 1); }, 0, {{20, 0x08D5}}},
      {"SetStrobeMode bad control", [&] { return camera->SetStrobeMode(5, 2); }, -6, {}},
      {"SetStrobeMode bad line", [&] { return camera->SetStrobeMode(2, 1); }, -4, {}},
      {"SetStrobePolarity", [&] { return camera->SetStrobePolarity(1, 7); }, 0, {{20, 0x88D5}}},
      {"SetOutputIOMode general", [&] { return camera->SetOutputIOMode(0, OUTPUT_IO_MODE_GENERAL); },
       0, {}},
      {"SetOutputIOMode 3", [&] { return camera->SetOutputIOMode(0, emSdkOutputIOMode(3)); }, -6, {}},
      {"SetOutputIOMode line 2", [&] { return camera->SetOutputIOMode(2, OUTPUT_IO_MODE_PWM); }, -4,
       {}},
      {"SetOutputIOMode pwm", [&] { return camera->SetOutputIOMode(0, OUTPUT_IO_MODE_PWM); }, 0,
       {{20, 0x8915}}},
      {"SetOutputIOMode disable", [&] { return camera->SetOutputIOMode(1, OUTPUT_IO_MODE_DISABLE); },
       0, {{20, 0xB115}}},
      {"SetOutputIOState on", [&] { return camera->SetOutputIOState(0, 5); }, 0, {{20, 0xB095}}},
      {"SetOutputIOState off", [&] { return camera->SetOutputIOState(0, 0); }, 0, {{20, 0xB0D5}}},
      {"SetInputIOMode general", [&] { return camera->SetInputIOMode(0, INPUT_IO_MODE_GENERAL); }, 0,
       {{20, 0xB0D4}}},
      {"SetTriggerSignalType", [&] { return camera->SetTriggerSignalType(0, 3); }, 0,
       {{20, 0xB0D8}}},
      {"SetTriggerSignalType 5", [&] { return camera->SetTriggerSignalType(0, 5); }, -6, {}},
      {"SetOutputPWM", [&] { return camera->SetOutputPWM(1, 1000, 2000); }, 0,
       {{28, 1000}, {27, 1000}}},
      {"SetOutputPWM line 3", [&] { return camera->SetOutputPWM(3, 1, 2); }, -4, {}},
      {"SetStrobeDelayTime", [&] { return camera->SetStrobeDelayTime(7, 12); }, 0, {{28, 12}}},
      {"SetStrobePulseWidth", [&] { return camera->SetStrobePulseWidth(0, 9); }, 0, {{25, 9}}},
      {"SetTriggerPulseWidth", [&] { return camera->SetTriggerPulseWidth(3, 4); }, 0,
       {{21, 0x00040003}}},
      {"SetTriggerFrameCount", [&] { return camera->SetTriggerFrameCount(5); }, 0, {{22, 5}}},
      {"SetTriggerJitterTime", [&] { return camera->SetTriggerJitterTime(1, 6); }, 0, {{23, 6}}},
      {"SetTriggerDelayTime", [&] { return camera->SetTriggerDelayTime(8); }, 0, {{24, 8}}},
      {"SetFpgaInputImgParam",
       [&] { return camera->SetFpgaInputImgParam(1, 2, 1920, 1080, 5, 6, 16); }, 0,
       {{10, 0x00020001}, {6, 1920}, {7, 1080}, {33, 0x00060005}, {14, 4147200}}},
      {"SetFpgaOutputSyncParam", [&] { return camera->SetFpgaOutputSyncParam(100, 50, 10); }, 0,
       {{31, 99u << 16 | 39}, {32, 9}}},
      {"SetFpgaMemoryCfgParam", [&] { return camera->SetFpgaMemoryCfgParam(1, 2, 3, 1); }, 0,
       {{11, 1}, {12, 2}, {13, 0x40000003}}},
      {"SetFpgaOutPixelFormat", [&] { return camera->SetFpgaOutPixelFormat(0x01080008); }, 0,
       {{8, 0x01080008}}},
      {"SetFpgaInputCfg", [&] { return camera->SetFpgaInputCfg(0xFFFF); }, 0, {{15, 0x31FF}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Open has written FPGA registers too, and so have earlier rows; the count taken here cuts the
    // log down to the writes of this call.
    const size_t before = sim->FpgaWrites().size();
    EXPECT_EQ(r.call(), r.status);
    const auto all = sim->FpgaWrites();
    EXPECT_EQ(W(all.begin() + static_cast<long>(before), all.end()), r.writes);
  }
  unsigned short a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(camera->GetTriggerCfg(&a, &b, &c, &d), 0);
  // Splits the final register 20, 0xB0D8: bit 0 is d = 0, bits 1 to 3 are b = 4, bit 4 is c = 1,
  // and everything from bit 6 up is a. The same layout gives SetTriggerCfg(3, 2, 1, 1) as 3 << 6 |
  // 1 << 4 | 2 << 1 | 1 = 0x00D5. The b of 4 was written by trigger signal type 3.
  EXPECT_EQ(a, 0xB0D8 >> 6);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d, 0);

  sim->SetFpgaReg(128, 0x3);
  // Fpga_GetVersion keeps the low 16 bits, so 0x00010105 reads as 0x0105.
  sim->SetFpgaReg(0, 0x00010105);
  // Starts at a value the call cannot be expected to return, so the 1 below must have been written
  // by it.
  int state = 9;
  EXPECT_EQ(camera->GetInputIOState(0, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(camera->GetInputIOState(1, &state), CAMERA_STATUS_NOT_SUPPORTED);
  unsigned short version = 0;
  EXPECT_EQ(camera->Fpga_GetVersion(&version), 0);
  EXPECT_EQ(version, 0x0105);
  EXPECT_EQ(camera->GigeSetPacketDelayTime(77), 0);
  EXPECT_EQ(sim->Reg(0x0D08), 77u);
  EXPECT_EQ(camera->ReadEEProm(0, nullptr, 0), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(camera->Close(), 0);
}

// ---------------------------------------------------------------- IP settings

TEST_F(GigeCameraTest, IpSettingsGoThroughForceIp) {
  SimConfig cfg;
  cfg.forceIpAck = gigesim::AckRoute::Broadcast;  // the answer may come by broadcast
  StartSim(cfg);
  _tGigeNetworkInfo net;
  ASSERT_EQ(camera->GetCameraIp(&net), 0);
  EXPECT_STREQ(net.acCameraIp, "127.0.0.3");
  EXPECT_STREQ(net.acCameraMask, "255.0.0.0");
  EXPECT_EQ(net.uPersistentIp, 0u);
  EXPECT_EQ(Bytes(net.abMac, net.abMac + 6), (Bytes{0x00, 0x1C, 0x2D, 0x00, 0x00, 0x03}));
  EXPECT_STREQ(net.acNetcardName, "lo");
  EXPECT_STREQ(net.acNetcardIp, "127.0.0.1");
  EXPECT_STREQ(net.acNetcardMask, "255.0.0.0");
  EXPECT_STREQ(net.acNetcardBroadcast, "0.0.0.0");  // lo has none

  // A text that is no address is refused and nothing is sent.
  _tGigeNetworkInfo set = net;
  std::strcpy(set.acCameraIp, "300.1.2.3");
  EXPECT_EQ(camera->SetCameraIp(&set), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(sim->CountOf(gigesim::kCmdForceIp), 0u);

  std::strcpy(set.acCameraIp, "127.0.0.6");
  std::strcpy(set.acCameraMask, "255.255.0.0");
  std::strcpy(set.acCameraGateway, "127.0.0.1");
  set.uPersistentIp = 1;
  ASSERT_EQ(camera->SetCameraIp(&set), 0);
  const auto force = sim->RequestsOf(gigesim::kCmdForceIp);
  ASSERT_EQ(force.size(), 1u);
  // An 8-byte GVCP header and the 56-byte FORCEIP payload.
  EXPECT_EQ(force[0].raw.size(), 64u);
  // Flag 0x01 asks for an acknowledge and 0x10 allows it to be broadcast. The second is needed
  // because a camera whose address lies outside the host's subnet may be unable to answer
  // directly, and this simulator is set to answer by broadcast.
  EXPECT_EQ(force[0].cmd.flags, 0x11);
  EXPECT_EQ(sim->CurrentIdentity().ip, "127.0.0.6");
  ASSERT_EQ(camera->GetCameraIp(&net), 0);
  EXPECT_STREQ(net.acCameraIp, "127.0.0.6");
  EXPECT_EQ(net.uPersistentIp, 1u);
  // The device now reaches the camera at its new address.
  ASSERT_EQ(camera->Open(nullptr), 0);
  EXPECT_TRUE(camera->IsOnline());
  EXPECT_EQ(camera->Close(), 0);

  // Persistent off: address, mask and gateway 0; the camera restarts its
  // own configuration and the reply reads 0.0.0.0 until discovery.
  set.uPersistentIp = 0;
  // With the persistent setting off this text is not sent to the camera, but the device keeps it
  // as the address to reach the camera at, which the Open below depends on.
  std::strcpy(set.acCameraIp, "127.0.0.3");
  ASSERT_EQ(camera->SetCameraIp(&set), 0);
  const auto last = sim->RequestsOf(gigesim::kCmdForceIp).back();
  // Bytes 20 to 23 of the FORCEIP payload hold the address to set; four zeros there tell the
  // camera to go back to its own configuration.
  EXPECT_EQ(Bytes(last.cmd.payload.begin() + 20, last.cmd.payload.begin() + 24), Bytes(4, 0));
  EXPECT_EQ(sim->CurrentIdentity().ip, "127.0.0.3");
  ASSERT_EQ(camera->GetCameraIp(&net), 0);
  EXPECT_STREQ(net.acCameraIp, "0.0.0.0");
  EXPECT_EQ(net.uPersistentIp, 0u);
  ASSERT_EQ(camera->Open(nullptr), 0);  // addressed at the text's IP
  EXPECT_EQ(camera->Close(), 0);

  // A camera that does not answer: -1, the stored reply unchanged.
  sim->AddFault(Fault{FaultKind::Silence, gigesim::kAnyCommand, 0, 1, 0});
  // Called directly, without the text parsing of SetCameraIp, so the address and mask are passed
  // as numbers in network byte order, with 0 for no gateway.
  EXPECT_EQ(camera->ForceIpAddress(true, Ip("127.0.0.7"), Ip("255.0.0.0"), 0), CAMERA_STATUS_FAILED);
  ASSERT_EQ(camera->GetCameraIp(&net), 0);
  EXPECT_STREQ(net.acCameraIp, "0.0.0.0");
}

}  // namespace
