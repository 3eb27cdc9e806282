// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "WaitFor.h"
#include "device/DevKeepAlive.h"

namespace {

using std::chrono::milliseconds;
using DeviceList = std::list<std::shared_ptr<CQuorDevice>>;
using tavo_test::WaitFor;

// The watcher only passes devices on, so a fake device is an address that
// shares ownership with `owner` (its use count shows whether lists let go).
std::shared_ptr<CQuorDevice> FakeDevice(const std::shared_ptr<int>& owner, uintptr_t id) {
  return std::shared_ptr<CQuorDevice>(owner, reinterpret_cast<CQuorDevice*>(id));
}

// Stands in for the device manager: a scripted alive list, counted calls,
// and the manager's rule that one KLive_init ... KLive_uninit span never
// overlaps another (its keep-live list must be empty at KLive_init).
class FakeDeviceManager : public CDevKeepAliveMgr {
 public:
  explicit FakeDeviceManager(unsigned intervalMs) : CDevKeepAliveMgr(intervalMs) {}
  ~FakeDeviceManager() override { DestoryKeepAliveThr(); }

  int KLive_init() override {
    while (holdInit) std::this_thread::yield();
    if (tracking_.exchange(true)) ++overlaps;
    ++inits;
    return 0;
  }
  int KLive_uninit() override {
    // Releasing the tracked devices takes a moment; a thread that began
    // its passes too early runs into it.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    tracking_ = false;
    ++uninits;
    return 0;
  }
  int KLive_GetAliveDevList(DeviceList& devices) override {
    std::lock_guard<std::mutex> lock(m_);
    ++passes;
    for (auto& d : alive_) devices.push_back(d);
    return result_;
  }

  void SetAlive(std::vector<std::shared_ptr<CQuorDevice>> alive) {
    std::lock_guard<std::mutex> lock(m_);
    alive_ = std::move(alive);
  }
  void SetResult(int result) {
    std::lock_guard<std::mutex> lock(m_);
    result_ = result;
  }

  std::atomic<bool> holdInit{false};  // keeps a new thread before its first pass
  std::atomic<int> inits{0}, uninits{0}, passes{0}, overlaps{0};

 private:
  std::atomic<bool> tracking_{false};
  std::mutex m_;
  std::vector<std::shared_ptr<CQuorDevice>> alive_;
  int result_ = 0;
};

// Which object was checked in which pass, with which list.
struct Journal {
  struct Entry {
    char name;
    int pass;
    const void* list;
  };
  std::mutex m;
  std::vector<Entry> entries;
  void Add(char name, int pass, const void* list) {
    std::lock_guard<std::mutex> lock(m);
    entries.push_back({name, pass, list});
  }
};

// Stands in for a camera controller: finds its camera on check number
// `recoverOn` (0: never) and unregisters itself; with bounces it first
// unregisters and registers again that many times.
class FakeController : public CDevKeepAliveObj {
 public:
  FakeController(FakeDeviceManager& mgr, char name = 'x', Journal* journal = nullptr)
      : mgr_(mgr), name_(name), journal_(journal) {}

  void Arm(int recoverOnCheck, int bounces = 0) {
    recoverOn = recoverOnCheck;
    bounce = bounces;
    checks = 0;
    recovered = false;
  }

  int DevKeepAliveCheck(DeviceList& devices) override {
    const int n = ++checks;
    listSize = devices.size();
    checkThread = std::this_thread::get_id();
    if (journal_) journal_->Add(name_, mgr_.passes.load(), &devices);
    if (recoverOn == 0 || n < recoverOn) return -1;
    if (bounce > 0) {
      --bounce;
      mgr_.KLive_UnregisterDev(this);
      mgr_.KLive_RegisterDev(this);
      return 0;
    }
    unregisterResult = mgr_.KLive_UnregisterDev(this);
    recovered = true;
    return 0;
  }

  std::atomic<int> recoverOn{0}, bounce{0}, checks{0}, unregisterResult{1};
  std::atomic<size_t> listSize{0};
  std::atomic<bool> recovered{false};
  std::atomic<std::thread::id> checkThread{};

 private:
  FakeDeviceManager& mgr_;
  char name_;
  Journal* journal_;
};

std::string Text(const char* fmt, const void* obj) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, obj);
  return buf;
}

TEST(KeepAlive, RegisterAndUnregister) {
  FakeDeviceManager mgr(50);
  FakeController a(mgr), b(mgr), c(mgr);
  struct Row {
    const char* what;
    char op;   // R register, U unregister
    char obj;  // a, b, c or 0 for NULL
    int result;
    const char* log;  // the (T) text, %p for the object; nullptr: no line
    int threads;
    bool listed;  // the object is registered afterwards
  };
  const Row rows[] = {
      {"NULL is refused", 'R', 0, -1, nullptr, 0, false},
      {"nothing registered", 'U', 'a', -1, nullptr, 0, false},
      {"the first starts the thread", 'R', 'a', 0, "KLive_RegisterDev:%p,add:1\\n", 1, true},
      {"twice keeps one entry", 'R', 'a', 0, nullptr, 1, true},
      {"a second object", 'R', 'b', 0, "KLive_RegisterDev:%p,add:2\\n", 1, true},
      {"an object never registered", 'U', 'c', -1, nullptr, 1, false},
      {"one of two leaves", 'U', 'a', 0, "NO KLive_UnregisterDev:%p,del:1\\n", 1, false},
      {"the last one ends the thread", 'U', 'b', 0, "NO KLive_UnregisterDev:%p,del:0\\n", 0, false},
      {"unregistered twice", 'U', 'b', -1, nullptr, 0, false},
      {"a new registration starts a new thread", 'R', 'a', 0, "KLive_RegisterDev:%p,add:1\\n", 1,
       true},
      {"which its unregistration ends", 'U', 'a', 0, "NO KLive_UnregisterDev:%p,del:0\\n", 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    CDevKeepAliveObj* obj = r.obj == 'a' ? &a : r.obj == 'b' ? &b : r.obj == 'c' ? &c : nullptr;
    tavo_test::LogCapture cap;
    const int rc = r.op == 'R' ? mgr.KLive_RegisterDev(obj) : mgr.KLive_UnregisterDev(obj);
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(mgr.IsValidHandle(obj), r.listed);
    EXPECT_EQ(mgr.LiveThreadCount(), r.threads);
    const auto lines = cap.Lines();
    if (!r.log) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string func = r.op == 'R' ? "KLive_RegisterDev" : "KLive_UnregisterDev";
    EXPECT_EQ(lines[0].rfind("[" + func + " ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].find(']') + 1), "__T(\"" + Text(r.log, obj) + "\")");
  }
  EXPECT_EQ(mgr.inits.load(), mgr.uninits.load());
  EXPECT_EQ(mgr.overlaps.load(), 0);
}

TEST(KeepAlive, AnObjectRecoversOnTheFirstPass) {
  FakeDeviceManager mgr(20);
  auto owner = std::make_shared<int>(0);
  mgr.SetAlive({FakeDevice(owner, 0x1000), FakeDevice(owner, 0x2000)});
  const long baseline = owner.use_count();
  FakeController a(mgr);
  a.Arm(1);
  tavo_test::LogCapture cap;
  ASSERT_EQ(mgr.KLive_RegisterDev(&a), 0);
  ASSERT_TRUE(WaitFor([&] { return mgr.LiveThreadCount() == 0; }));

  EXPECT_EQ(a.checks.load(), 1);
  EXPECT_EQ(a.listSize.load(), 2u);
  EXPECT_NE(a.checkThread.load(), std::this_thread::get_id());
  EXPECT_EQ(a.unregisterResult.load(), 0);  // from inside its own check
  EXPECT_FALSE(mgr.IsValidHandle(&a));
  EXPECT_EQ(mgr.inits.load(), 1);
  EXPECT_EQ(mgr.uninits.load(), 1);
  EXPECT_EQ(owner.use_count(), baseline);  // the pass's list was dropped
  EXPECT_EQ(cap.Count("NO KLive_UnregisterDev:" + Text("%p", &a) + ",del:0\\n"), 1u);
}

TEST(KeepAlive, EveryObjectGetsThePassListInRegistrationOrder) {
  FakeDeviceManager mgr(0);
  Journal journal;
  FakeController a(mgr, 'A', &journal), b(mgr, 'B', &journal);
  a.Arm(2);
  b.Arm(3);
  mgr.holdInit = true;  // both registered before the first pass
  ASSERT_EQ(mgr.KLive_RegisterDev(&a), 0);
  ASSERT_EQ(mgr.KLive_RegisterDev(&b), 0);
  mgr.holdInit = false;
  ASSERT_TRUE(WaitFor([&] { return mgr.LiveThreadCount() == 0; }));

  const auto& e = journal.entries;
  ASSERT_EQ(e.size(), 5u);
  const char names[] = {'A', 'B', 'A', 'B', 'B'};
  const int passes[] = {1, 1, 2, 2, 3};
  for (size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].name, names[i]);
    EXPECT_EQ(e[i].pass, passes[i]);
  }
  EXPECT_EQ(e[0].list, e[1].list);
  EXPECT_EQ(e[2].list, e[3].list);
}

TEST(KeepAlive, AFailingAliveListSkipsTheChecks) {
  FakeDeviceManager mgr(0);
  mgr.SetResult(-1);
  FakeController a(mgr);
  a.Arm(1);
  ASSERT_EQ(mgr.KLive_RegisterDev(&a), 0);
  ASSERT_TRUE(WaitFor([&] { return mgr.passes >= 5; }));
  EXPECT_EQ(a.checks.load(), 0);
  EXPECT_EQ(mgr.LiveThreadCount(), 1);
  mgr.SetResult(0);
  ASSERT_TRUE(WaitFor([&] { return mgr.LiveThreadCount() == 0; }));
  EXPECT_EQ(a.checks.load(), 1);
}

// With the manager's 500 ms this many passes would take 25 s.
TEST(KeepAlive, IntervalZeroDoesNotSleep) {
  FakeDeviceManager mgr(0);
  FakeController a(mgr);
  ASSERT_EQ(mgr.KLive_RegisterDev(&a), 0);
  EXPECT_TRUE(WaitFor([&] { return a.checks >= 50; }, std::chrono::seconds(15)));
  EXPECT_EQ(mgr.KLive_UnregisterDev(&a), 0);
  EXPECT_EQ(mgr.LiveThreadCount(), 0);
}

// A watcher pausing for ten minutes still ends at once when its last object
// leaves (otherwise this test runs into its time-out).
TEST(KeepAlive, TheLastUnregistrationEndsAPause) {
  FakeDeviceManager mgr(600000);
  FakeController a(mgr);
  // Its first pass must not meet the registration still holding the lock.
  mgr.holdInit = true;
  ASSERT_EQ(mgr.KLive_RegisterDev(&a), 0);
  mgr.holdInit = false;
  ASSERT_TRUE(WaitFor([&] { return a.checks >= 1; }));
  EXPECT_EQ(mgr.KLive_UnregisterDev(&a), 0);
  EXPECT_EQ(mgr.LiveThreadCount(), 0);
  EXPECT_EQ(mgr.uninits.load(), 1);
}

TEST(KeepAlive, DestructionStopsARunningWatcher) {
  FakeController* a = nullptr;
  std::unique_ptr<FakeDeviceManager> mgr = std::make_unique<FakeDeviceManager>(0);
  FakeController obj(*mgr);
  a = &obj;
  ASSERT_EQ(mgr->KLive_RegisterDev(a), 0);
  ASSERT_TRUE(WaitFor([&] { return a->checks >= 3; }));
  mgr.reset();
  const int checks = a->checks;
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(a->checks.load(), checks);
}

// --- start / stop / restart races ---------------------------------------------------

// Objects registered and unregistered from several threads while some of
// them recover on the watcher thread: KLive_init/KLive_uninit spans never
// overlap and no thread is left.
TEST(KeepAliveRace, ChurnFromSeveralThreads) {
  FakeDeviceManager mgr(0);
  std::vector<std::unique_ptr<FakeController>> objs;
  for (int w = 0; w < 3; ++w) objs.push_back(std::make_unique<FakeController>(mgr));
  std::atomic<int> badResults{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      FakeController& obj = *objs[w];
      for (int i = 0; i < 300; ++i) {
        obj.Arm((i + w) % 4);
        if (mgr.KLive_RegisterDev(&obj) != 0) ++badResults;
        if (i % 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int rc = mgr.KLive_UnregisterDev(&obj);
        if (!(rc == 0 || (rc == -1 && obj.recovered))) ++badResults;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_TRUE(WaitFor([&] { return mgr.LiveThreadCount() == 0; }));
  EXPECT_EQ(badResults.load(), 0);
  EXPECT_EQ(mgr.overlaps.load(), 0);
  EXPECT_EQ(mgr.inits.load(), mgr.uninits.load());
}

// The thread lets itself go inside a check; a registration from another
// thread follows at once, while the old thread still finishes its pass.
TEST(KeepAliveRace, RegisterRightAfterTheWatcherLetItselfGo) {
  FakeDeviceManager mgr(0);
  FakeController a(mgr);
  for (int i = 0; i < 200; ++i) {
    a.Arm(1);
    ASSERT_EQ(mgr.KLive_RegisterDev(&a), 0);
    ASSERT_TRUE(WaitFor([&] { return a.recovered.load(); }));
  }
  EXPECT_TRUE(WaitFor([&] { return mgr.LiveThreadCount() == 0; }));
  EXPECT_EQ(mgr.overlaps.load(), 0);
  EXPECT_EQ(mgr.inits.load(), mgr.uninits.load());
}

// An object that unregisters and registers itself again inside its check
// hands the watching over to a new thread each time.
TEST(KeepAliveRace, ReRegistrationInsideTheCheck) {
  FakeDeviceManager mgr(0);
  FakeController a(mgr);
  a.Arm(1, 100);
  ASSERT_EQ(mgr.KLive_RegisterDev(&a), 0);
  ASSERT_TRUE(WaitFor([&] { return a.recovered && mgr.LiveThreadCount() == 0; }));
  EXPECT_EQ(a.checks.load(), 101);
  EXPECT_FALSE(mgr.IsValidHandle(&a));
  EXPECT_EQ(mgr.overlaps.load(), 0);
  EXPECT_EQ(mgr.inits.load(), mgr.uninits.load());
}

}  // namespace
