// TEST_LABELS: unit gige
// TEST_NETNS
// TEST_TIMEOUT: 120
//
// Changing a GigE camera's IP settings across a real link: two simulated
// cameras live at the far end of a veth pair, in a network namespace of their
// own, so they hear only what leaves the host's veth end. The cameras are
// found by the discovery factory; the device it made changes one camera's
// address with FORCEIP, and the next discovery cycle is watched.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "VethPair.h"
#include "gige/GigeCamera.h"
#include "gige/GigeCameraFactory.h"
#include "sim/gige/GigeSimCamera.h"
#include "tavo_camera_status.h"

namespace {

using DevPtr = std::shared_ptr<CQuorDevice>;
using gigesim::AckRoute;
using gigesim::Bytes;
using gigesim::SimCamera;
using gigesim::SimConfig;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kHostIp = "10.77.0.1";  // the host's end, tveth0
constexpr const char* kIpA = "10.77.0.2";     // camera A, the far end's own address
constexpr const char* kIpB = "10.77.0.3";     // camera B
constexpr const char* kNewIp = "10.77.0.50";  // where camera A is moved to
constexpr const char* kMask = "255.255.255.0";
constexpr const char* kGateway = "10.77.0.254";
constexpr std::array<uint8_t, 6> kMacA{{0x00, 0x1C, 0x2D, 0x00, 0x00, 0x0A}};
constexpr std::array<uint8_t, 6> kMacB{{0x00, 0x1C, 0x2D, 0x00, 0x00, 0x0B}};
constexpr uint16_t kForceIpAck = 0x0005;
constexpr uint16_t kDiscoveryAck = 0x0003;

SimConfig Camera(const char* ip, const char* serial, const std::array<uint8_t, 6>& mac,
                 AckRoute forceIpAck) {
  SimConfig c;
  c.id.ip = ip;
  c.id.mask = kMask;
  c.id.gateway = kGateway;
  c.id.serial = serial;
  c.id.mac = mac;
  c.forceIpAck = forceIpAck;
  return c;
}

std::string Serial(const DevPtr& d) {
  _tDevInfo info{};
  d->GetDeviceInfo(&info, nullptr);
  return std::string(info.acDevSn, strnlen(info.acDevSn, sizeof info.acDevSn));
}

std::vector<std::string> Serials(const std::vector<DevPtr>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(Serial(d));
  return out;
}

std::vector<DevPtr> ScanOf(CGigeCameraFactory& f) {
  std::vector<DevPtr> v;
  EXPECT_EQ(f.Scan(v), 0);
  return v;
}

// Acknowledges of one code that a camera sent.
std::vector<gigesim::Sent> AcksSent(const SimCamera& cam, uint16_t code) {
  std::vector<gigesim::Sent> out;
  for (const auto& s : cam.SentDatagrams())
    if (s.bytes.size() >= 8 && gigesim::Be16(&s.bytes[2]) == code) out.push_back(s);
  return out;
}

// The FORCEIP payload written by hand: the MAC at 2, then IP, mask and
// gateway in the last four bytes of their 16-byte fields.
Bytes ForceIpPayload(const std::array<uint8_t, 6>& mac, const Bytes& ip, const Bytes& mask,
                     const Bytes& gateway) {
  Bytes p(56, 0);
  std::copy(mac.begin(), mac.end(), p.begin() + 2);
  std::copy(ip.begin(), ip.end(), p.begin() + 20);
  std::copy(mask.begin(), mask.end(), p.begin() + 36);
  std::copy(gateway.begin(), gateway.end(), p.begin() + 52);
  return p;
}

_tGigeNetworkInfo Settings(uint32_t persistent, const char* ip, const char* mask,
                           const char* gateway) {
  _tGigeNetworkInfo n{};
  n.uPersistentIp = persistent;
  std::strcpy(n.acCameraIp, ip);
  std::strcpy(n.acCameraMask, mask);
  std::strcpy(n.acCameraGateway, gateway);
  return n;
}

class GigeForceIpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(veth.Ok()) << "cannot make a veth pair with its far end apart (iproute2?)";
    // The camera side owns the addresses the cameras use or move to.
    ASSERT_TRUE(veth.FarEndCommand(std::string("ip addr add ") + kIpB + "/24 dev tveth1 && " +
                                   "ip addr add " + kNewIp + "/24 dev tveth1"));
  }

  // Cameras A and B at the far end, a factory with the library's devices,
  // and the device of camera A once both are listed.
  void StartCameras(AckRoute forceIpAck = AckRoute::Unicast) {
    deviceA.reset();
    factory.reset();
    a = std::make_unique<SimCamera>(Camera(kIpA, "SIM-A", kMacA, forceIpAck));
    b = std::make_unique<SimCamera>(Camera(kIpB, "SIM-B", kMacB, forceIpAck));
    std::string why;
    bool started = false;
    ASSERT_TRUE(veth.RunOnFarEnd([&] { started = a->Start(&why) && b->Start(&why); }));
    ASSERT_TRUE(started) << why;
    factory = std::make_unique<CGigeCameraFactory>();
    ASSERT_TRUE(ListedAs({"SIM-A", "SIM-B"}));
    for (const auto& d : ScanOf(*factory))
      if (Serial(d) == "SIM-A") deviceA = std::dynamic_pointer_cast<CGigeCamera>(d);
    ASSERT_TRUE(deviceA);
  }

  // Scans until the published serials are `serials` (real time, generous).
  bool ListedAs(const std::vector<std::string>& serials) {
    const auto end = SteadyClock::now() + Ms(8000);
    while (SteadyClock::now() < end) {
      if (Serials(ScanOf(*factory)) == serials) return true;
      std::this_thread::sleep_for(Ms(50));
    }
    return false;
  }

  // Just after camera A's next DISCOVERY: a change made now is not crossed
  // by an acknowledge of the old settings on its way to the factory.
  void BetweenCycles() {
    const size_t n = a->CountOf(gigesim::kCmdDiscovery);
    ASSERT_TRUE(a->WaitForCount(gigesim::kCmdDiscovery, n + 1, Ms(5000)));
    std::this_thread::sleep_for(Ms(200));
  }

  // Until a discovery cycle that began after now has published its list.
  void AwaitFreshCycle() {
    const size_t n = a->CountOf(gigesim::kCmdDiscovery);
    ASSERT_TRUE(a->WaitForCount(gigesim::kCmdDiscovery, n + 2, Ms(8000)));
  }

  _tGigeNetworkInfo IpOfA() {
    _tGigeNetworkInfo n;
    EXPECT_EQ(deviceA->GetCameraIp(&n), 0);
    return n;
  }

  tavo_test::VethPair veth{tavo_test::VethPair::FarEnd::Apart};
  std::unique_ptr<SimCamera> a, b;
  std::unique_ptr<CGigeCameraFactory> factory;
  std::shared_ptr<CGigeCamera> deviceA;
};

TEST_F(GigeForceIpTest, GetCameraIpReportsTheHostsVethEnd) {
  ASSERT_NO_FATAL_FAILURE(StartCameras());
  EXPECT_NE(dynamic_cast<CGigeCameraBySocket*>(deviceA.get()), nullptr);
  _tGigeNetworkInfo n = IpOfA();
  EXPECT_STREQ(n.acNetcardName, "tveth0");
  EXPECT_STREQ(n.acNetcardIp, kHostIp);
  EXPECT_STREQ(n.acNetcardBroadcast, "10.77.0.255");
  EXPECT_STREQ(n.acNetcardMask, kMask);
  EXPECT_EQ(n.uPersistentIp, 0u);
  EXPECT_STREQ(n.acCameraIp, kIpA);
  EXPECT_STREQ(n.acCameraMask, kMask);
  EXPECT_STREQ(n.acCameraGateway, kGateway);
  EXPECT_EQ(Bytes(n.abMac, n.abMac + 6), Bytes(kMacA.begin(), kMacA.end()));

  // The far end's interface is not the host's.
  unsigned int ip = 1, broadcast = 1, mask = 1;
  EXPECT_EQ(CGigeCamera::GetLocalIp(0, 0, "tveth1", ip, broadcast, mask), 0);
  EXPECT_EQ(ip | broadcast | mask, 0u);

  // The interface loses its IPv4 address: no host addresses, still 0.
  ASSERT_TRUE(tavo_test::RunCommand("ip addr flush dev tveth0"));
  n = IpOfA();
  EXPECT_STREQ(n.acNetcardName, "tveth0");
  EXPECT_STREQ(n.acNetcardIp, "0.0.0.0");
  EXPECT_STREQ(n.acNetcardBroadcast, "0.0.0.0");
  EXPECT_STREQ(n.acNetcardMask, "0.0.0.0");
  EXPECT_STREQ(n.acCameraIp, kIpA);
}

// Persistent on, then off, with the camera's answer unicast or broadcast.
TEST_F(GigeForceIpTest, ForceIpMovesOnlyTheCameraWithTheMacAndDiscoveryFollows) {
  const Bytes kNew{10, 77, 0, 50}, kMaskBytes{255, 255, 255, 0}, kGw{10, 77, 0, 1};
  const Bytes kZero(4, 0);
  for (const AckRoute route : {AckRoute::Unicast, AckRoute::Broadcast}) {
    const bool broadcast = route == AckRoute::Broadcast;
    SCOPED_TRACE(broadcast ? "broadcast answer" : "unicast answer");
    ASSERT_NO_FATAL_FAILURE(StartCameras(route));

    // ---- persistent on
    ASSERT_NO_FATAL_FAILURE(BetweenCycles());
    a->ClearLog();
    b->ClearLog();
    _tGigeNetworkInfo set = Settings(1, kNewIp, kMask, kHostIp);
    ASSERT_EQ(deviceA->SetCameraIp(&set), 0);

    // One broadcast from the host's veth address, with A's MAC and the
    // settings.
    const auto force = a->RequestsOf(gigesim::kCmdForceIp);
    ASSERT_EQ(force.size(), 1u);
    EXPECT_EQ(force[0].fromIp, kHostIp);
    EXPECT_TRUE(force[0].broadcastSocket);
    EXPECT_EQ(force[0].cmd.flags, 0x11);
    EXPECT_EQ(force[0].cmd.payload, ForceIpPayload(kMacA, kNew, kMaskBytes, kGw));
    EXPECT_EQ(a->CurrentIdentity().ip, kNewIp);
    const auto answers = AcksSent(*a, kForceIpAck);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].toIp, broadcast ? "255.255.255.255" : kHostIp);
    EXPECT_EQ(answers[0].fromIp, kNewIp);

    // B heard the same request and kept its settings.
    ASSERT_TRUE(b->WaitForCount(gigesim::kCmdForceIp, 1, Ms(2000)));
    EXPECT_EQ(b->RequestsOf(gigesim::kCmdForceIp)[0].raw, force[0].raw);
    EXPECT_EQ(b->CurrentIdentity().ip, kIpB);

    _tGigeNetworkInfo n = IpOfA();
    EXPECT_STREQ(n.acCameraIp, kNewIp);
    EXPECT_STREQ(n.acCameraMask, kMask);
    EXPECT_STREQ(n.acCameraGateway, kHostIp);
    EXPECT_EQ(n.uPersistentIp, 1u);
    EXPECT_TRUE(deviceA->IsOnline());  // only the new address answers

    // The next cycle hears A at its new address: the same device, same serial.
    ASSERT_NO_FATAL_FAILURE(AwaitFreshCycle());
    const auto heard = AcksSent(*a, kDiscoveryAck);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().fromIp, kNewIp);
    auto devices = ScanOf(*factory);
    ASSERT_EQ(Serials(devices), (std::vector<std::string>{"SIM-A", "SIM-B"}));
    EXPECT_EQ(devices[0].get(), deviceA.get());
    _tDevInfo info{};
    deviceA->GetDeviceInfo(&info, nullptr);
    EXPECT_STREQ(info.acSymbolicName, "10.77.0.50:255.255.255.0:10.77.0.1");
    EXPECT_EQ(IpOfA().uPersistentIp, 1u);
    EXPECT_TRUE(AcksSent(*b, kForceIpAck).empty());

    // ---- persistent off: zeros go out, the camera returns to its own set-up
    ASSERT_NO_FATAL_FAILURE(BetweenCycles());
    a->ClearLog();
    set = Settings(0, kIpA, kMask, kGateway);
    ASSERT_EQ(deviceA->SetCameraIp(&set), 0);
    const auto revert = a->RequestsOf(gigesim::kCmdForceIp);
    ASSERT_EQ(revert.size(), 1u);
    EXPECT_EQ(revert[0].cmd.payload, ForceIpPayload(kMacA, kZero, kZero, kZero));
    EXPECT_EQ(a->CurrentIdentity().ip, kIpA);
    n = IpOfA();
    EXPECT_STREQ(n.acCameraIp, "0.0.0.0");
    EXPECT_STREQ(n.acCameraMask, "0.0.0.0");
    EXPECT_STREQ(n.acCameraGateway, "0.0.0.0");
    EXPECT_EQ(n.uPersistentIp, 0u);
    EXPECT_TRUE(deviceA->IsOnline());  // addressed at the text's IP

    // ... until discovery brings the camera's own settings.
    const auto end = SteadyClock::now() + Ms(8000);
    while (std::strcmp(IpOfA().acCameraIp, kIpA) != 0 && SteadyClock::now() < end)
      std::this_thread::sleep_for(Ms(50));
    n = IpOfA();
    EXPECT_STREQ(n.acCameraIp, kIpA);
    EXPECT_STREQ(n.acCameraMask, kMask);
    EXPECT_STREQ(n.acCameraGateway, kGateway);
    EXPECT_EQ(n.uPersistentIp, 0u);
    devices = ScanOf(*factory);
    ASSERT_EQ(Serials(devices), (std::vector<std::string>{"SIM-A", "SIM-B"}));
    EXPECT_EQ(devices[0].get(), deviceA.get());
  }
}

TEST_F(GigeForceIpTest, AnIpTextThatDoesNotParseIsRefusedAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartCameras());
  const _tGigeNetworkInfo before = IpOfA();
  const struct Row {
    const char* name;
    std::function<void(_tGigeNetworkInfo&)> spoil;
  } rows[] = {
      {"address out of range",
       [](_tGigeNetworkInfo& s) { std::strcpy(s.acCameraIp, "10.77.0.256"); }},
      {"address fills its field",
       [](_tGigeNetworkInfo& s) { std::memcpy(s.acCameraIp, "1077000050123456", 16); }},
      {"empty mask", [](_tGigeNetworkInfo& s) { s.acCameraMask[0] = '\0'; }},
      {"gateway in words", [](_tGigeNetworkInfo& s) { std::strcpy(s.acCameraGateway, "gateway"); }},
  };
  tavo_test::LogCapture log;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    _tGigeNetworkInfo set = Settings(1, kNewIp, kMask, kHostIp);
    r.spoil(set);
    EXPECT_EQ(deviceA->SetCameraIp(&set), CAMERA_STATUS_PARAMETER_INVALID);
  }
  EXPECT_EQ(log.Count("is no address"), 4u);
  EXPECT_TRUE(log.Contains("10.77.0.256"));
  EXPECT_TRUE(log.Contains("1077000050123456"));
  // Give a stray request time to arrive before looking.
  std::this_thread::sleep_for(Ms(100));
  EXPECT_EQ(a->CountOf(gigesim::kCmdForceIp), 0u);
  EXPECT_EQ(b->CountOf(gigesim::kCmdForceIp), 0u);
  const _tGigeNetworkInfo after = IpOfA();
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  EXPECT_TRUE(deviceA->IsOnline());  // still addressed where the camera is
}

}  // namespace
