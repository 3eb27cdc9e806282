// TEST_LABELS: unit gige concurrency
// TEST_NETNS
// TEST_TIMEOUT: 180
//
// GigE discovery against simulated cameras in the test's private network
// namespace: publication in serial order, devices kept across cycles and
// dropped when a camera falls silent, duplicates through several interfaces,
// acknowledges that are not of the current cycle, the first-scan wait, and a
// prompt stop of the discovery thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeDevice.h"
#include "LogCapture.h"
#include "NetNamespace.h"
#include "VethPair.h"
#include "camera/DefaultCameraFactories.h"
#include "device/QuorDeviceMgr.h"
#include "gige/GigeCameraFactory.h"
#include "sim/gige/GigeSimCamera.h"

namespace {

using DevPtr = std::shared_ptr<CQuorDevice>;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;
using gigesim::SimCamera;
using gigesim::SimConfig;

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The serial number a GigE device holds in its stored acknowledge.
_DISCOVERY_ACK_MSG_ AckOf(const DevPtr& d) {
  return std::static_pointer_cast<CGigeCamera>(d)->GetDiscoveryAckMsg();
}

// The factory's creation function in the tests: makes the library's GigE
// device and records what it was given.
struct Maker {
  struct Call {
    std::string symbolicName, productName, drvVersion, netcard;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  // Held while set: the discovery thread waits inside the creation.
  std::function<void()> gate;

  CGigeCameraFactory::DeviceMaker Fn() {
    return [this](const char* sn, const char* product, const char* drv, const char* netcard,
                  const _DISCOVERY_ACK_MSG_& ack) {
      std::function<void()> wait;
      {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(Call{sn, product, drv, netcard});
        wait = gate;
      }
      if (wait) wait();
      return std::make_shared<CGigeCameraBySocket>(sn, product, drv, netcard, &ack);
    };
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

CGigeCameraFactory::Config ConfigWith(Maker& maker) {
  CGigeCameraFactory::Config c;
  c.makeDevice = maker.Fn();
  return c;
}

std::vector<std::string> Serials(const std::vector<DevPtr>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(Text(AckOf(d).serialNumber, 16));
  return out;
}

std::vector<DevPtr> ScanOf(CGigeCameraFactory& f) {
  std::vector<DevPtr> v;
  EXPECT_EQ(f.Scan(v), 0);
  return v;
}

// Scans until `pred` holds for the published list (real time, generous).
bool ScanUntil(CGigeCameraFactory& f, const std::function<bool(const std::vector<DevPtr>&)>& pred,
               Ms timeout = Ms(8000)) {
  const auto end = SteadyClock::now() + timeout;
  while (SteadyClock::now() < end) {
    if (pred(ScanOf(f))) return true;
    std::this_thread::sleep_for(Ms(50));
  }
  return false;
}

SimConfig Camera(const char* ip, const char* serial, uint8_t macLow) {
  SimConfig c;
  c.id.ip = ip;
  c.id.serial = serial;
  c.id.mac[5] = macLow;
  return c;
}

std::set<std::string> SendersOfDiscovery(const SimCamera& cam) {
  std::set<std::string> out;
  for (const auto& r : cam.RequestsOf(gigesim::kCmdDiscovery)) out.insert(r.fromIp);
  return out;
}

// ---- the interface list --------------------------------------------------------------

TEST(GigeFactory, InterfaceListSkipsOnly127001) {
  CGigeCameraFactory::NetcardList cards;
  ASSERT_EQ(CGigeCameraFactory::GetAllNetcardIpAddress(cards), 0);
  std::set<std::string> ips;
  for (const auto& c : cards) {
    EXPECT_FALSE(c.first.empty());
    ips.insert(c.second);
  }
  EXPECT_EQ(ips.count("127.0.0.1"), 0u);
  EXPECT_EQ(ips.count(tavo_test::kHostIp), 1u);
  EXPECT_EQ(ips.count("127.0.0.9"), 1u);
}

// ---- publication -------------------------------------------------------------------------

TEST(GigeFactory, ScanRightAfterConstructionGetsTwoCamerasInSerialOrder) {
  SimCamera b1(Camera("127.0.0.3", "B1", 3));
  SimCamera a2(Camera("127.0.0.4", "A2", 4));
  ASSERT_TRUE(b1.Start());
  ASSERT_TRUE(a2.Start());
  tavo_test::LogCapture log;
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));

  // The first cycle is awaited, not an empty list returned.
  const auto devices = ScanOf(factory);
  EXPECT_EQ(Serials(devices), (std::vector<std::string>{"A2", "B1"}));
  EXPECT_TRUE(log.Contains("\"wait a first scan\\n\""));
  EXPECT_TRUE(log.Contains("\"finish first scan\\n\""));
  EXPECT_TRUE(log.Contains("\"wait a first scan finish\\n\""));

  // The first DISCOVERY carries 10001, flags 0x11, and comes from every
  // interface address but 127.0.0.1.
  const auto reqs = b1.RequestsOf(gigesim::kCmdDiscovery);
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front().cmd.reqId, 10001);
  EXPECT_EQ(reqs.front().cmd.key, 0x42);
  EXPECT_EQ(reqs.front().cmd.flags, 0x11);
  EXPECT_EQ(reqs.front().cmd.length, 0);
  EXPECT_EQ(reqs.front().raw.size(), 8u);
  const auto senders = SendersOfDiscovery(b1);
  EXPECT_EQ(senders.count("127.0.0.1"), 0u);
  EXPECT_EQ(senders.count(tavo_test::kHostIp), 1u);

  // Names handed to the device: serial, model, "v" spec major.minor.
  const auto calls = maker.Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_TRUE(c.symbolicName == "A2" || c.symbolicName == "B1") << c.symbolicName;
    EXPECT_EQ(c.productName, "TV-GE290C");
    EXPECT_EQ(c.drvVersion, "v1.2");
    EXPECT_EQ(c.netcard.rfind("lo", 0), 0u) << c.netcard;
  }
}

TEST(GigeFactory, ACameraThatAnswersAgainKeepsItsDeviceWithTheFreshAck) {
  SimCamera cam(Camera(tavo_test::kCameraIp, "SIM00001", 3));
  ASSERT_TRUE(cam.Start());
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));
  const auto first = ScanOf(factory);
  ASSERT_EQ(first.size(), 1u);
  const DevPtr dev = first.front();
  EXPECT_EQ(Text(AckOf(dev).userDefinedName, 16), "cam1");

  auto id = cam.CurrentIdentity();
  id.userName = "renamed";
  id.linkState = 3;
  cam.SetIdentity(id);
  const auto end = SteadyClock::now() + Ms(8000);
  while (Text(AckOf(dev).userDefinedName, 16) != "renamed" && SteadyClock::now() < end)
    std::this_thread::sleep_for(Ms(50));
  EXPECT_EQ(Text(AckOf(dev).userDefinedName, 16), "renamed");
  EXPECT_EQ(AckOf(dev).linkState, 3);

  const auto again = ScanOf(factory);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.front().get(), dev.get());  // the same object, never a second one
  EXPECT_EQ(maker.Calls().size(), 1u);
}

TEST(GigeFactory, ACameraThatStopsAnsweringLeavesTheList) {
  SimCamera stays(Camera("127.0.0.3", "STAYS", 3));
  SimCamera leaves(Camera("127.0.0.4", "LEAVES", 4));
  ASSERT_TRUE(stays.Start());
  ASSERT_TRUE(leaves.Start());
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));
  ASSERT_TRUE(ScanUntil(factory, [](const std::vector<DevPtr>& v) { return v.size() == 2; }));

  std::shared_ptr<CQuorDevice> held;  // a controller still using the camera
  for (auto& d : ScanOf(factory))
    if (Text(AckOf(d).serialNumber, 16) == "LEAVES") held = d;
  ASSERT_TRUE(held);
  std::weak_ptr<CQuorDevice> watch = held;

  leaves.SetAnswerDiscovery(false);
  EXPECT_TRUE(ScanUntil(factory, [](const std::vector<DevPtr>& v) {
    return Serials(v) == std::vector<std::string>{"STAYS"};
  }));
  // The object lives on while someone shares it; the factory let go of it.
  EXPECT_FALSE(watch.expired());
  held.reset();
  EXPECT_TRUE(watch.expired());

  // Back again: a new device object.
  leaves.SetAnswerDiscovery(true);
  EXPECT_TRUE(ScanUntil(factory, [](const std::vector<DevPtr>& v) {
    return Serials(v) == std::vector<std::string>{"LEAVES", "STAYS"};
  }));
  EXPECT_EQ(maker.Calls().size(), 3u);
}

TEST(GigeFactory, TheLibraryDeviceIsMadeForTheConfiguredPortAndAddress) {
  // Discovery sent straight to one camera on another GVCP port: the other
  // camera on that port is not asked, and the device talks on that port.
  constexpr uint16_t kPort = 23956;
  SimConfig asked = Camera("127.0.0.3", "ASKED", 3);
  SimConfig other = Camera("127.0.0.4", "OTHER", 4);
  asked.port = other.port = kPort;
  SimCamera a(asked), o(other);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(o.Start());
  CGigeCameraFactory::Config cfg;
  cfg.gvcpPort = kPort;
  cfg.discoveryAddress = "127.0.0.3";
  CGigeCameraFactory factory(std::move(cfg));

  const auto devices = ScanOf(factory);
  ASSERT_EQ(Serials(devices), std::vector<std::string>{"ASKED"});
  EXPECT_EQ(o.CountOf(gigesim::kCmdDiscovery), 0u);
  auto cam = std::dynamic_pointer_cast<CGigeCameraBySocket>(devices.front());
  ASSERT_TRUE(cam);
  EXPECT_STREQ(cam->GetSymbolicName(), "ASKED");
  EXPECT_EQ(cam->GetNetcardName().rfind("lo", 0), 0u);
  char drv[32] = {};
  EXPECT_EQ(cam->GetDrvVersion(drv, sizeof drv), 0);
  EXPECT_STREQ(drv, "v1.2");
  std::list<DevPtr> alive;
  EXPECT_EQ(factory.ScanNewAddDevice(alive), 0);  // the online probe reaches kPort
  EXPECT_EQ(alive.size(), 1u);
  EXPECT_GE(a.CountOf(gigesim::kCmdReadReg), 1u);
}

TEST(GigeFactory, TheDeviceManagerWithTheRealFactoriesEnumeratesGigeCameras) {
  SimCamera cam(Camera(tavo_test::kCameraIp, "SIM00042", 3));
  ASSERT_TRUE(cam.Start());
  CQuorDeviceMgr mgr(MakeDefaultCameraFactories());
  EXPECT_EQ(mgr.ScanDevice(), 0);
  ASSERT_EQ(mgr.GetDeviceNum(), 1);
  char sn[64] = {};
  EXPECT_EQ(mgr.UD_GetDeviceSn(0, sn), 0);
  EXPECT_STREQ(sn, "SIM00042");
}

// ---- acknowledges that are not of the current cycle ----------------------------------

// A foreign responder on the GVCP port: it answers every DISCOVERY it hears
// with the datagrams `answer` makes (its own encoder, like a camera's).
class Responder {
 public:
  using AnswerFn = std::function<std::vector<gigesim::Bytes>(uint16_t reqId)>;

  explicit Responder(AnswerFn answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(13956);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool Bound() const { return bound_; }
  std::vector<uint16_t> Ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }

  // A discovery acknowledge payload with the fields discovery reads.
  static gigesim::Bytes Payload(const std::string& serial) {
    gigesim::Bytes p(248, 0);
    gigesim::Set16(p.data(), 1);
    gigesim::Set16(p.data() + 2, 2);
    gigesim::PutText(p.data() + 72, 32, "Foreign");
    gigesim::PutText(p.data() + 104, 32, "FX-1");
    gigesim::PutText(p.data() + 216, 16, serial);
    return p;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n != 8 || gigesim::Be16(buf + 2) != gigesim::kCmdDiscovery) continue;
      const uint16_t id = gigesim::Be16(buf + 6);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.push_back(id);
      }
      for (const auto& d : answer_(id))
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }

  AnswerFn answer_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<uint16_t> ids_;
};

TEST(GigeFactory, OnlyWholeDiscoveryAcksOfTheCurrentCycleAreTaken) {
  using gigesim::Bytes;
  using gigesim::EncodeAck;
  constexpr uint16_t kAck = 0x0003;
  Responder responder([](uint16_t id) {
    const uint16_t old = static_cast<uint16_t>(id - 1);  // 10000 in the first cycle
    Bytes cutShort = EncodeAck(0, kAck, id, Responder::Payload("CUT"));
    cutShort.resize(200);  // states 248 payload bytes, carries 192
    Bytes headerOnly = EncodeAck(0, kAck, id, Bytes());
    Bytes cut = Responder::Payload("SHORT");
    cut.resize(230);
    const Bytes shortPayload = EncodeAck(0, kAck, id, cut);
    return std::vector<Bytes>{
        EncodeAck(0, kAck, old, Responder::Payload("STALE")),
        EncodeAck(0, kAck, static_cast<uint16_t>(id + 1), Responder::Payload("NEWER")),
        EncodeAck(0, 0x0005, id, Responder::Payload("OTHERCODE")),
        Bytes(),
        Bytes{0x00, 0x00, 0x00},
        headerOnly,
        shortPayload,
        cutShort,
        // The status is not examined.
        EncodeAck(0x8001, kAck, id, Responder::Payload("GOOD")),
    };
  });
  ASSERT_TRUE(responder.Bound());
  tavo_test::LogCapture log;
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));
  ASSERT_TRUE(ScanUntil(factory, [](const std::vector<DevPtr>& v) { return !v.empty(); }));
  // Let a few more cycles run with their own ids.
  const auto seen = responder.Ids().size();
  const auto end = SteadyClock::now() + Ms(8000);
  std::set<uint16_t> ids;
  while (SteadyClock::now() < end) {
    ids.clear();
    for (auto i : responder.Ids()) ids.insert(i);
    if (ids.size() >= 3 && responder.Ids().size() > seen) break;
    std::this_thread::sleep_for(Ms(50));
  }
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(*ids.begin(), 10001);

  EXPECT_EQ(Serials(ScanOf(factory)), std::vector<std::string>{"GOOD"});
  for (const auto& c : maker.Calls()) EXPECT_EQ(c.symbolicName, "GOOD");
  EXPECT_EQ(maker.Calls().size(), 1u);
  EXPECT_TRUE(log.Contains("Drop a short GigE discovery ack of 238 bytes"));
  EXPECT_TRUE(log.Contains("Drop a short GigE discovery ack of 8 bytes"));
  EXPECT_TRUE(log.Contains("Drop a malformed GigE discovery ack of 200 bytes"));
  EXPECT_TRUE(log.Contains("Drop a malformed GigE discovery ack of 3 bytes"));
}

// ---- several interfaces ------------------------------------------------------------------

TEST(GigeFactory, ACameraHeardOnSeveralInterfacesIsListedOnce) {
  tavo_test::VethPair veth;  // two more host interfaces
  ASSERT_TRUE(veth.Ok()) << "cannot make a veth pair (iproute2 installed?)";
  SimConfig cfg = Camera(tavo_test::kCameraIp, "SIM00001", 3);
  cfg.discoveryAck = gigesim::AckRoute::Both;  // also heard on the broadcast sockets
  SimCamera cam(cfg);
  ASSERT_TRUE(cam.Start());
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));

  const auto end = SteadyClock::now() + Ms(8000);
  while (SteadyClock::now() < end &&
         !(SendersOfDiscovery(cam).count("10.77.0.1") && SendersOfDiscovery(cam).count("10.77.0.2")))
    std::this_thread::sleep_for(Ms(50));
  const auto senders = SendersOfDiscovery(cam);
  EXPECT_EQ(senders.count("10.77.0.1"), 1u);
  EXPECT_EQ(senders.count("10.77.0.2"), 1u);

  // Let the cycle that had the veths finish, then look.
  std::this_thread::sleep_for(Ms(1200));
  EXPECT_EQ(Serials(ScanOf(factory)), std::vector<std::string>{"SIM00001"});
  const auto calls = maker.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls.front().netcard.empty());
}

TEST(GigeFactory, AnInterfaceWhoseSocketsFailIsSkipped) {
  SimCamera cam(Camera(tavo_test::kCameraIp, "SIM00001", 3));
  ASSERT_TRUE(cam.Start());
  tavo_test::LogCapture log;
  Maker maker;
  CGigeCameraFactory::Config cfg = ConfigWith(maker);
  cfg.listNetcards = [](CGigeCameraFactory::NetcardList& cards) {
    cards.emplace_back("tgone", "10.255.255.254");  // no such local address: bind fails
    cards.emplace_back("tbad", "not-an-address");   // the text does not parse
    cards.emplace_back("lo:1", tavo_test::kHostIp);
    return 0;
  };
  CGigeCameraFactory factory(std::move(cfg));
  EXPECT_EQ(Serials(ScanOf(factory)), std::vector<std::string>{"SIM00001"});
  ASSERT_EQ(maker.Calls().size(), 1u);
  EXPECT_EQ(maker.Calls().front().netcard, "lo:1");
  EXPECT_TRUE(log.Contains("Open GigE discovery socket on tgone (10.255.255.254) failed"));
  EXPECT_TRUE(log.Contains("Open GigE discovery socket on tbad (not-an-address) failed"));
}

TEST(GigeFactory, ASendFailureIsLoggedAndTheCycleGoesOn) {
  tavo_test::LogCapture log;
  Maker maker;
  CGigeCameraFactory::Config cfg = ConfigWith(maker);
  cfg.discoveryAddress = "not-an-address";
  cfg.listNetcards = [](CGigeCameraFactory::NetcardList& cards) {
    cards.emplace_back("lo:1", tavo_test::kHostIp);
    cards.emplace_back("lo:2", "127.0.0.3");
    return 0;
  };
  CGigeCameraFactory factory(std::move(cfg));
  EXPECT_TRUE(ScanOf(factory).empty());  // the first cycle completed
  EXPECT_GE(log.Count("\"Send GigE discovery message failed, socket id "), 2u);
  EXPECT_TRUE(log.Contains("\"finish first scan\\n\""));
}

// ---- the first-scan wait -----------------------------------------------------------------

TEST(GigeFactory, ScanWaitsForTheFirstCycleAtMostItsLimit) {
  struct Row {
    const char* name;
    bool noInterface;  // else the first cycle is held inside a device creation
  };
  for (const Row row : {Row{"first cycle held", false}, Row{"no interface", true}}) {
    SCOPED_TRACE(row.name);
    SimCamera cam(Camera(tavo_test::kCameraIp, "SIM00001", 3));
    ASSERT_TRUE(cam.Start());
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool open = false;
    Maker maker;
    maker.gate = [&] {
      std::unique_lock<std::mutex> lock(gateMutex);
      gateCv.wait(lock, [&] { return open; });
    };
    CGigeCameraFactory::Config cfg = ConfigWith(maker);
    if (row.noInterface) cfg.listNetcards = [](CGigeCameraFactory::NetcardList&) { return 0; };
    tavo_test::LogCapture log;
    auto factory = std::make_unique<CGigeCameraFactory>(std::move(cfg));

    const auto start = SteadyClock::now();
    const auto devices = ScanOf(*factory);
    const auto waited = SteadyClock::now() - start;
    EXPECT_TRUE(devices.empty());
    EXPECT_GE(waited, Ms(1400));  // it did wait ...
    EXPECT_LT(waited, Ms(4000));  // ... and no longer than its limit
    EXPECT_TRUE(log.Contains("\"wait a first scan finish\\n\""));
    EXPECT_FALSE(log.Contains("\"finish first scan\\n\""));

    {
      std::lock_guard<std::mutex> lock(gateMutex);
      open = true;
    }
    gateCv.notify_all();
    if (!row.noInterface) {
      EXPECT_TRUE(ScanUntil(*factory, [](const std::vector<DevPtr>& v) { return v.size() == 1; }));
    }
    factory.reset();
  }
}

// ---- stopping and restarting --------------------------------------------------------------

TEST(GigeFactory, DestructionStopsTheThreadWithinAReceiveWait) {
  struct Row {
    const char* name;
    bool noInterface;  // the thread sleeps 3 s before its window
  };
  for (const Row row : {Row{"in the reply window", false}, Row{"in the no-interface sleep", true}}) {
    SCOPED_TRACE(row.name);
    SimCamera cam(Camera(tavo_test::kCameraIp, "SIM00001", 3));
    ASSERT_TRUE(cam.Start());
    Maker maker;
    CGigeCameraFactory::Config cfg = ConfigWith(maker);
    if (row.noInterface) cfg.listNetcards = [](CGigeCameraFactory::NetcardList&) { return 0; };
    tavo_test::LogCapture log;
    auto factory = std::make_unique<CGigeCameraFactory>(std::move(cfg));
    if (!row.noInterface) {
      ASSERT_TRUE(cam.WaitForCount(gigesim::kCmdDiscovery, 1, Ms(5000)));
      std::this_thread::sleep_for(Ms(200));  // well inside the one-second window
    } else {
      std::this_thread::sleep_for(Ms(300));
    }
    const auto start = SteadyClock::now();
    factory.reset();
    const auto took = SteadyClock::now() - start;
    EXPECT_LT(took, Ms(900));  // a 100 ms wait, not the rest of a 1 s window or 3 s sleep
    EXPECT_EQ(log.Count("\"gige discovery thread exit!!!\\r\\n\""), 1u);
  }
}

TEST(GigeFactory, DeInitEmptiesTheListAndInitStartsAgain) {
  SimCamera cam(Camera(tavo_test::kCameraIp, "SIM00001", 3));
  ASSERT_TRUE(cam.Start());
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));
  auto devices = ScanOf(factory);
  ASSERT_EQ(devices.size(), 1u);
  std::weak_ptr<CQuorDevice> watch = devices.front();
  devices.clear();

  EXPECT_EQ(factory.DeInit(), 0);
  EXPECT_TRUE(ScanOf(factory).empty());
  EXPECT_TRUE(watch.expired());  // the factory's share went with the list
  // A request sent just before DeInit may still be on its way to the camera.
  std::this_thread::sleep_for(Ms(300));
  const size_t sent = cam.CountOf(gigesim::kCmdDiscovery);
  std::this_thread::sleep_for(Ms(1500));
  EXPECT_EQ(cam.CountOf(gigesim::kCmdDiscovery), sent);  // the thread is gone

  EXPECT_EQ(factory.Init(), 0);
  EXPECT_EQ(factory.Init(), 0);  // one thread, not two
  EXPECT_TRUE(ScanUntil(factory, [](const std::vector<DevPtr>& v) { return v.size() == 1; }));
}

// ---- ScanNewAddDevice ---------------------------------------------------------------------

TEST(GigeFactory, ScanNewAddDeviceReplacesOlderObjectsAndSkipsOfflineCameras) {
  SimCamera a(Camera("127.0.0.3", "SIM-A", 3));
  SimCamera b(Camera("127.0.0.4", "SIM-B", 4));
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));
  ASSERT_TRUE(ScanUntil(factory, [](const std::vector<DevPtr>& v) { return v.size() == 2; }));
  const auto published = ScanOf(factory);
  const DevPtr devA = published[0];
  const DevPtr devB = published[1];
  ASSERT_EQ(Text(AckOf(devA).serialNumber, 16), "SIM-A");
  // A still answers discovery but not the online probe's register read.
  a.AddFault(gigesim::Fault{gigesim::FaultKind::Drop, gigesim::kCmdReadReg, 0, -1, 0});

  auto other = std::make_shared<tavo_test::FakeDevice>("OTHER");
  auto olderB = std::make_shared<tavo_test::FakeDevice>("SIM-B");
  std::list<DevPtr> list{other, olderB};
  EXPECT_EQ(factory.ScanNewAddDevice(list), 0);
  EXPECT_EQ(std::vector<DevPtr>(list.begin(), list.end()), (std::vector<DevPtr>{other, devB}));

  a.ClearFaults();
  EXPECT_EQ(factory.ScanNewAddDevice(list), 0);
  EXPECT_EQ(std::vector<DevPtr>(list.begin(), list.end()),
            (std::vector<DevPtr>{other, devB, devA}));
}

// ---- readers racing the publish steps ----------------------------------------------------

TEST(GigeFactory, ReadersRacingThePublishStepsSeeWholeSortedLists) {
  SimCamera a(Camera("127.0.0.3", "C3", 3));
  SimCamera b(Camera("127.0.0.4", "C1", 4));
  SimCamera c(Camera("127.0.0.5", "C2", 5));
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  Maker maker;
  CGigeCameraFactory factory(ConfigWith(maker));

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> scans{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      while (!stop) {
        if (t == 0) {
          std::list<DevPtr> list;
          factory.ScanNewAddDevice(list);
          std::set<CQuorDevice*> unique;
          for (auto& d : list) unique.insert(d.get());
          if (unique.size() != list.size()) ++bad;
        } else {
          const auto s = Serials(ScanOf(factory));
          if (!std::is_sorted(s.begin(), s.end()) ||
              std::set<std::string>(s.begin(), s.end()).size() != s.size())
            ++bad;
        }
        ++scans;
      }
    });
  }
  // Cameras come and go while the readers run.
  for (int i = 0; i < 4; ++i) {
    c.SetAnswerDiscovery(i % 2 == 1);
    std::this_thread::sleep_for(Ms(700));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(scans.load(), 10);
}

}  // namespace
