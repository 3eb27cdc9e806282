// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeDevice.h"
#include "device/QuorDeviceMgr.h"
#include "platform/Clock.h"

namespace {

using tavo_test::FakeDevice;
using DevPtr = std::shared_ptr<CQuorDevice>;

// One string names the device and sets its serial. Tests keep the returned pointer so they can
// compare identities and change the fake after the manager has listed it.
std::shared_ptr<FakeDevice> MakeDevice(const std::string& name) {
  auto d = std::make_shared<FakeDevice>(name.c_str());
  d->SetSerial(name.c_str());
  return d;
}

// A transport that lists a fixed set of devices and appends "new" ones on
// ScanNewAddDevice when their symbolic name is not held yet.
class FakeFactory : public CCameraFactory {
 public:
  // Tests reassign this between manager calls to plug and unplug cameras. It has no lock, so the
  // race test leaves it alone once its threads run.
  std::vector<std::shared_ptr<FakeDevice>> devices;
  std::vector<std::shared_ptr<FakeDevice>> fdDevices;
  std::atomic<int> scans{0};
  std::atomic<int> inScan{0};
  // Counts entries that found another call already inside this factory. Each factory keeps its own
  // count, so a USB scan running beside a GigE scan would not show here.
  std::atomic<int> overlaps{0};
  // Returned after the list has been filled, so a nonzero value does not hold back the new
  // devices.
  int newAddResult = 0;

  int Scan(std::vector<DevPtr>& out) override {
    Enter();
    for (auto& d : devices) out.push_back(d);
    Leave();
    return 0;
  }
  int ScanNewAddDevice(std::list<DevPtr>& list) override {
    Enter();
    for (auto& d : devices) {
      bool held = false;
      // The list grows during the outer loop, so two entries in devices with the same symbolic
      // name add only one.
      for (auto& e : list) held = held || e->IsSameSymbolicName(d->GetSymbolicName());
      if (!held) list.push_back(d);
    }
    Leave();
    return newAddResult;
  }
  // The descriptor arguments are ignored and Enter is not called, so this path plays no part in
  // the overlap count.
  int Scan_withfd(std::vector<DevPtr>& out, int, int*, unsigned int*, char**) override {
    for (auto& d : fdDevices) out.push_back(d);
    return 0;
  }

 private:
  void Enter() {
    // fetch_add returns the value before the increment: a lone caller sees 0, while a second
    // caller arriving before Leave sees 1 and is counted as an overlap.
    if (inScan.fetch_add(1) != 0) overlaps++;
    scans++;
  }
  void Leave() { inScan--; }
};

// The raw pointers let a test reach the factories after Make has handed their ownership to the
// manager. Call Make once per fixture, because a second call would give the same pointers a second
// owner. Do not use them after mgr is gone.
struct Fixture {
  FakeFactory* usb = new FakeFactory;
  FakeFactory* gige = new FakeFactory;
  std::unique_ptr<CQuorDeviceMgr> mgr;
  void Make() {
    CameraFactories f;
    f.usb.reset(usb);
    f.gige.reset(gige);
    mgr = std::make_unique<CQuorDeviceMgr>(std::move(f));
  }
};

TEST(DeviceMgr, ScanListsUsbFirstThenGigeAndIndexesThem) {
  Fixture fx;
  auto u1 = MakeDevice("bus:1:address:4"), u2 = MakeDevice("bus:1:address:5");
  auto g1 = MakeDevice("GE0001"), g2 = MakeDevice("GE0002");
  fx.usb->devices = {u1, u2};
  fx.gige->devices = {g1, g2};
  fx.Make();
  EXPECT_EQ(fx.mgr->ScanDevice(), 0);
  ASSERT_EQ(fx.mgr->GetDeviceNum(), 4);
  // Comparing addresses proves that the manager hands out the very objects the factories listed,
  // in that order.
  const FakeDevice* order[] = {u1.get(), u2.get(), g1.get(), g2.get()};
  for (unsigned i = 0; i < 4; ++i) {
    DevPtr dev;
    ASSERT_EQ(fx.mgr->GetDevice(i, dev), 0);
    EXPECT_EQ(dev.get(), order[i]) << i;
  }
  // A rescan replaces the list rather than growing it.
  EXPECT_EQ(fx.mgr->ScanDevice(), 0);
  EXPECT_EQ(fx.mgr->GetDeviceNum(), 4);
}

TEST(DeviceMgr, EmptyScanAndIndexErrors) {
  Fixture fx;
  fx.Make();
  EXPECT_EQ(fx.mgr->ScanDevice(), 0);
  EXPECT_EQ(fx.mgr->GetDeviceNum(), 0);
  DevPtr dev;
  EXPECT_EQ(fx.mgr->GetDevice(0, dev), CAMERA_STATUS_PARAMETER_INVALID);
  char sn[64];
  _tDevInfo info{};
  _tGigeNetworkInfo net{};
  // Out-of-range indexes are refused, also for the IP operations.
  struct Row {
    // The calls run while the array is being initialised, and the loop below only compares their
    // results; this text tells which call failed.
    const char* what;
    int got;
  } rows[] = {
      {"UD_GetDeviceSn", fx.mgr->UD_GetDeviceSn(0, sn)},
      {"UD_GetDeviceInfo", fx.mgr->UD_GetDeviceInfo(3, &info, nullptr)},
      {"UD_GetDeviceCfg", fx.mgr->UD_GetDeviceCfg(0, nullptr, nullptr, nullptr, nullptr)},
      {"UD_GetCameraIp", fx.mgr->UD_GetCameraIp(0, &net)},
      {"UD_SetCameraIp", fx.mgr->UD_SetCameraIp(-1, &net)},
      {"GetProductName", fx.mgr->GetProductName(7, sn)},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, CAMERA_STATUS_PARAMETER_INVALID) << r.what;
  EXPECT_FALSE(fx.mgr->IsStreamOpen(0));
  EXPECT_FALSE(fx.mgr->IsStreamOpen(-1));
}

TEST(DeviceMgr, StreamingDeviceIsRefusedAndLeftUntouched) {
  Fixture fx;
  auto g = MakeDevice("GE0001");
  g->streamOpen = true;
  fx.gige->devices = {g};
  fx.Make();
  fx.mgr->ScanDevice();
  // Starting from a pointer to an unlisted device tells "left alone" apart from "set to null" when
  // GetDevice refuses.
  auto sentinel = MakeDevice("other");
  DevPtr dev = sentinel;
  EXPECT_EQ(fx.mgr->GetDevice(0, dev), CAMERA_STATUS_DEVICE_IS_OPENED);
  EXPECT_EQ(dev.get(), sentinel.get());
  EXPECT_TRUE(fx.mgr->IsStreamOpen(0));
}

TEST(DeviceMgr, ScanWithFdListsOnlyUsb) {
  Fixture fx;
  auto u = MakeDevice("bus:2:address:9");
  fx.usb->fdDevices = {u};
  // This camera must stay out of the result: if the GigE factory were asked too, the count could
  // not be 1.
  fx.gige->devices = {MakeDevice("GE0001")};
  fx.Make();
  // The constant does not fit a signed int, and braces forbid narrowing, so the cast is needed to
  // compile.
  int fds[1] = {5}, ids[1] = {static_cast<int>(0xF2669A0Bu)};
  char path[] = "/dev/bus/usb/002/009";
  char* paths[1] = {path};
  EXPECT_EQ(fx.mgr->ScanDevice_withfd(1, fds, ids, paths), 0);
  ASSERT_EQ(fx.mgr->GetDeviceNum(), 1);
  DevPtr dev;
  ASSERT_EQ(fx.mgr->GetDevice(0, dev), 0);
  EXPECT_EQ(dev.get(), u.get());
}

TEST(DeviceMgr, ScanAppendsWithoutTouchingScanList) {
  Fixture fx;
  fx.usb->devices = {MakeDevice("u")};
  fx.gige->devices = {MakeDevice("g")};
  fx.Make();
  // One entry is there beforehand, so appending gives 1 + 1 + 1 = 3, while replacing the contents
  // would give 2.
  std::vector<DevPtr> mine{MakeDevice("mine")};
  EXPECT_EQ(fx.mgr->Scan(mine), 0);
  EXPECT_EQ(mine.size(), 3u);
  EXPECT_EQ(fx.mgr->GetDeviceNum(), 0);
  // The two results share no bits, so losing either one would show as 1 or 2 instead of 3.
  fx.usb->newAddResult = 1;
  fx.gige->newAddResult = 2;
  std::list<DevPtr> held;
  EXPECT_EQ(fx.mgr->ScanNewAddDevice(held), 3);  // OR of both results
  EXPECT_EQ(held.size(), 2u);
}

TEST(DeviceMgr, ForwardersRefuseEmptyPointerAndPassArguments) {
  Fixture fx;
  fx.Make();
  DevPtr none;
  double us = 0;
  unsigned int gain = 0;
  EXPECT_EQ(fx.mgr->Open(none), CAMERA_STATUS_FAILED);
  EXPECT_EQ(fx.mgr->Img_SetExposure(none, 10.0), CAMERA_STATUS_FAILED);
  EXPECT_EQ(fx.mgr->Img_GetExposure(none, &us), CAMERA_STATUS_FAILED);
  EXPECT_EQ(fx.mgr->UD_SetStrobeMode(none, 0, emStrobeControl{}), CAMERA_STATUS_FAILED);
  EXPECT_EQ(fx.mgr->Img_GetGain(none, &gain), CAMERA_STATUS_FAILED);
  EXPECT_FALSE(fx.mgr->UD_IsOnline(none));
  EXPECT_FALSE(fx.mgr->IsStreamOpen(none));

  auto d = MakeDevice("u");
  DevPtr dev = d;
  // The forced -13 shows that the device's own result comes back unchanged, and the recorded call
  // shows that the 7 reached it.
  d->Fail("SetTriggerFrameCount", -13);
  EXPECT_EQ(fx.mgr->UD_SetTriggerFrameCount(dev, 7), -13);
  ASSERT_EQ(d->Calls("SetTriggerFrameCount").size(), 1u);
  EXPECT_EQ(d->Calls("SetTriggerFrameCount")[0].args, std::vector<int64_t>{7});
  // A device with no sensor driver answers the sensor forwarders itself.
  EXPECT_EQ(fx.mgr->Img_SetGain(dev, 1000), CAMERA_STATUS_NO_SENSOR);
  EXPECT_TRUE(fx.mgr->UD_IsOnline(dev));
}

TEST(DeviceMgr, AliveListDropsOfflineAddsNewAndSkipsStreaming) {
  Fixture fx;
  auto a = MakeDevice("a"), b = MakeDevice("b");
  fx.usb->devices = {a, b};
  fx.Make();
  ASSERT_EQ(fx.mgr->KLive_init(), 0);
  std::list<DevPtr> alive;
  ASSERT_EQ(fx.mgr->KLive_GetAliveDevList(alive), 0);
  EXPECT_EQ(alive.size(), 2u);

  // b streams now, a is unplugged; a new camera c appears on the GigE side.
  b->streamOpen = true;
  // Unplugging takes both steps: the flag marks the held device as gone, and the next line stops
  // the factory from offering it again.
  a->online = false;
  fx.usb->devices = {b};
  auto c = MakeDevice("c");
  fx.gige->devices = {c};
  alive.clear();
  ASSERT_EQ(fx.mgr->KLive_GetAliveDevList(alive), 0);
  // Of the two held devices a is dropped and b is skipped, which leaves only the newly found c.
  ASSERT_EQ(alive.size(), 1u);
  EXPECT_EQ(alive.front().get(), c.get());

  // a comes back: the factory lists it again and it is offered once more.
  a->online = true;
  fx.usb->devices = {a, b};
  alive.clear();
  fx.mgr->KLive_GetAliveDevList(alive);
  bool sawA = false;
  for (auto& d : alive) sawA = sawA || d.get() == a.get();
  EXPECT_TRUE(sawA);
  EXPECT_EQ(fx.mgr->KLive_uninit(), 0);
  EXPECT_EQ(fx.mgr->KLive_init(), 0);  // allowed again after uninit
  fx.mgr->KLive_uninit();
}

TEST(DeviceMgrDeathTest, KLiveInitTwiceIsAProgrammingError) {
  Fixture fx;
  // The check that fires wants an empty keep-alive list, so there must be a device for the first
  // KLive_init to put in it.
  fx.usb->devices = {MakeDevice("a")};
  fx.Make();
  fx.mgr->KLive_init();
  // The death statement runs in a child process, so the manager in this process has been
  // initialised only once.
  EXPECT_DEATH(fx.mgr->KLive_init(), "src/QuorDeviceMgr.*m_keepLiveDevList.empty");
}

// A registered object that never finds its camera keeps the watcher running.
class Waiter : public CDevKeepAliveObj {
 public:
  // Atomic because the watcher increments it while the test thread polls it.
  std::atomic<int> passes{0};
  int DevKeepAliveCheck(std::list<DevPtr>&) override {
    passes++;
    return 0;
  }
};

TEST(DeviceMgr, DestructionWhileWatcherRunsAndScansRace) {
  Fixture fx;
  fx.usb->devices = {MakeDevice("a")};
  fx.gige->devices = {MakeDevice("g")};
  fx.Make();
  // The clock is one shared instance, so the speed must be put back at the end or later tests in
  // this process would inherit it.
  tavo::Clock::Instance().SetSpeedFactor(20.0);
  // Locals are destroyed in reverse order, so w would go before fx. The explicit mgr.reset() below
  // therefore has to stop the watcher while w still exists.
  Waiter w;
  ASSERT_EQ(fx.mgr->KLive_RegisterDev(&w), 0);
  std::atomic<bool> stop{false};
  std::thread scanner([&] {
    while (!stop) {
      fx.mgr->ScanDevice();
      DevPtr d;
      fx.mgr->GetDevice(0, d);
    }
  });
  // The deadline uses the real steady clock, so the speed factor does not shorten it. If it
  // expires, the loop just ends and the check on passes reports the failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.passes < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  scanner.join();
  EXPECT_GE(w.passes.load(), 3);
  // Read before mgr.reset(), which destroys the factory that fx.usb points to.
  EXPECT_EQ(fx.usb->overlaps.load(), 0);  // factory calls never overlap
  fx.mgr.reset();  // stops and joins the watcher first
  tavo::Clock::Instance().SetSpeedFactor(1.0);
}

}  // namespace
