// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaitFor.h"
#include "platform/Clock.h"
#include "platform/TimerMng.h"

namespace {

using std::chrono::milliseconds;
using tavo_test::WaitFor;

// Runs the timer manager with its real thread and checks when callbacks fire, how intervals count
// and when the thread starts and ends. Callbacks run on that thread and leave their records under
// a mutex, while the test polls them with WaitFor. Those records live on the test's stack, mostly
// declared after the manager and so gone before it, which is why tests destroy their timers
// explicitly. Times are taken from the Clock, so they follow its speed factor.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             tavo::Clock::Instance().now().time_since_epoch())
      .count();
}

constexpr int64_t Ms(int64_t ms) { return ms * 1000000; }

// Records the clock at entry and exit of every call of its timer.
struct Probe {
  struct Call {
    int64_t entry, exit;
  };
  // Optional work done inside the call. It is read without the lock, so it has to be set before
  // the timer is created.
  std::function<void(CTimer*)> body;
  std::mutex m;
  std::vector<Call> calls;

  size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return calls.size();
  }
  // Returns a copy, so the test can walk it while the timer thread goes on appending.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(m);
    return calls;
  }
  // A call is recorded only after body has returned, so Count() is the number of finished calls
  // and is still 0 inside the first one. The mutex is not held while body runs, which lets body
  // call Count() itself.
  static void Callback(CTimer* timer, void* user) {
    auto* p = static_cast<Probe*>(user);
    Call c{NowNs(), 0};
    if (p->body) p->body(timer);
    c.exit = NowNs();
    std::lock_guard<std::mutex> lock(p->m);
    p->calls.push_back(c);
  }
};

TEST(TimerMng, ThreadLivesWhileATimerExists) {
  CTimerMng mgr;
  EXPECT_FALSE(mgr.HasTimerThread());
  Probe p;
  CTimer* t = mgr.CreateTimer(Probe::Callback, 1000, &p);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(mgr.HasTimerThread());
  EXPECT_EQ(mgr.LiveThreadCount(), 1);
  mgr.DestroyTimer(t);
  // The thread has ended when DestroyTimer returns.
  EXPECT_FALSE(mgr.HasTimerThread());
  EXPECT_EQ(mgr.LiveThreadCount(), 0);

  // Creating a timer after the thread has ended must start a thread again.
  t = mgr.CreateTimer(Probe::Callback, 0, &p);
  EXPECT_EQ(mgr.LiveThreadCount(), 1);
  EXPECT_TRUE(WaitFor([&] { return p.Count() >= 2; }));
  mgr.DestroyTimer(t);
  EXPECT_EQ(mgr.LiveThreadCount(), 0);
}

TEST(TimerMng, TheProcessWideInstance) {
  EXPECT_EQ(CTimerMng::GetInstance(), &g_timerMng);
  Probe p;
  CTimer* t = CTimerMng::GetInstance()->CreateTimer(Probe::Callback, 0, &p);
  EXPECT_TRUE(WaitFor([&] { return p.Count() >= 1; }));
  CTimerMng::GetInstance()->DestroyTimer(t);
  EXPECT_FALSE(g_timerMng.HasTimerThread());
}

// A 3000 ms heartbeat, run fifty times faster.
TEST(TimerMng, CallsComeOneIntervalAfterCreationAndAfterEachCall) {
  auto& clock = tavo::Clock::Instance();
  clock.SetSpeedFactor(50.0);
  CTimerMng mgr;
  Probe p;
  // Read before the timer exists, so the measured gap can only be longer than the real one and the
  // lower bound below holds.
  const int64_t created = NowNs();
  CTimer* t = mgr.CreateTimer(Probe::Callback, 3000, &p);
  const bool fired = WaitFor([&] { return p.Count() >= 3; });
  // Destroyed, and the speed reset, before any ASSERT can leave the test; otherwise the timer
  // could go on calling into a Probe that is gone.
  mgr.DestroyTimer(t);
  clock.SetSpeedFactor(1.0);
  ASSERT_TRUE(fired);
  const auto calls = p.Calls();
  EXPECT_GE(calls[0].entry - created, Ms(3000));
  // Measured from the end of one call to the start of the next: the interval does not include the
  // time spent in the callback.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].entry - calls[i - 1].exit, Ms(3000));
}

TEST(TimerMng, ChangeIntervalRestartsThePeriodFromNow) {
  CTimerMng mgr;
  Probe p;
  CTimer* t = mgr.CreateTimer(Probe::Callback, 60, &p);
  // 40 of the 60 ms are used up. Had the old period stayed in force, the next call would come
  // about 20 ms after the change instead of 100.
  std::this_thread::sleep_for(milliseconds(40));
  // Two readings bracket the change: the wait is measured from the earlier one, and calls are
  // filtered by the later one.
  const int64_t before = NowNs();
  mgr.ChangeIntervalTime(t, 100);
  const int64_t after = NowNs();
  // Calls that began before the change returned do not count.
  auto firstAfter = [&]() -> int64_t {
    for (const auto& c : p.Calls())
      if (c.entry > after) return c.entry;
    return 0;
  };
  EXPECT_TRUE(WaitFor([&] { return firstAfter() != 0; }));
  mgr.DestroyTimer(t);
  EXPECT_GE(firstAfter() - before, Ms(100));
}

TEST(TimerMng, ACallbackChangesItsOwnInterval) {
  CTimerMng mgr;
  Probe p;
  p.body = [&](CTimer* self) {
    // Count() is 0 only during the first call, so the interval is changed once.
    if (p.Count() == 0) mgr.ChangeIntervalTime(self, 80);
  };
  const int64_t created = NowNs();
  CTimer* t = mgr.CreateTimer(Probe::Callback, 20, &p);
  EXPECT_TRUE(WaitFor([&] { return p.Count() >= 2; }));
  mgr.DestroyTimer(t);
  const auto calls = p.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_GE(calls[0].entry - created, Ms(20));
  // The new interval counts from the end of the call that set it.
  EXPECT_GE(calls[1].entry - calls[0].exit, Ms(80));
}

TEST(TimerMng, DestroyWaitsForARunningCallback) {
  CTimerMng mgr;
  Probe p;
  std::atomic<bool> inside{false}, finished{false};
  p.body = [&](CTimer*) {
    inside = true;
    std::this_thread::sleep_for(milliseconds(100));
    finished = true;
  };
  CTimer* t = mgr.CreateTimer(Probe::Callback, 0, &p);
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  // Issued while the callback is in its 100 ms sleep, so finished can be true on return only if
  // the destroy waited for it.
  mgr.DestroyTimer(t);
  EXPECT_TRUE(finished);
  const size_t calls = p.Count();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(p.Count(), calls);
}

// Tags share one string and its mutex; a call appends its letter, so the string shows the order of
// the calls.
struct OrderTag {
  std::mutex* m;
  std::string* seq;
  char id;
  static void Callback(CTimer*, void* user) {
    auto* tag = static_cast<OrderTag*>(user);
    std::lock_guard<std::mutex> lock(*tag->m);
    *tag->seq += tag->id;
  }
};

TEST(TimerMng, DueTimersFireInCreationOrderOnEveryPass) {
  CTimerMng mgr;
  std::mutex m;
  std::string seq;
  OrderTag a{&m, &seq, 'A'}, b{&m, &seq, 'B'};
  // Intervals of 0 and below fire on every pass.
  CTimer* ta = mgr.CreateTimer(OrderTag::Callback, 0, &a);
  CTimer* tb = mgr.CreateTimer(OrderTag::Callback, -5, &b);
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return seq.size() >= 20;
  }));
  std::string got;
  {
    std::lock_guard<std::mutex> lock(m);
    // Copied while both timers exist. Once the first is destroyed the second runs alone, and its
    // repeated letters would look like a broken order.
    got = seq;
  }
  mgr.DestroyTimer(ta);
  mgr.DestroyTimer(tb);
  // A may run alone before B exists; from then on every pass is A, B.
  const size_t firstB = got.find('B');
  ASSERT_NE(firstB, std::string::npos);
  // For "AABAB" the first B is at 2 and the check starts at 3, so the leading A's are not
  // compared.
  for (size_t i = firstB + 1; i < got.size(); ++i)
    EXPECT_NE(got[i], got[i - 1]) << got;
}

TEST(TimerMng, NullAndStaleHandlesChangeNothing) {
  CTimerMng mgr;
  Probe a, b;
  CTimer* ta = mgr.CreateTimer(Probe::Callback, 1000, &a);
  CTimer* tb = mgr.CreateTimer(Probe::Callback, 0, &b);
  mgr.DestroyTimer(nullptr);
  mgr.DestroyTimer(ta);
  mgr.DestroyTimer(ta);  // no longer listed: not deleted twice
  mgr.ChangeIntervalTime(nullptr, 5);
  mgr.ChangeIntervalTime(ta, 5);
  EXPECT_TRUE(mgr.HasTimerThread());
  const size_t before = b.Count();
  // Further calls of the other timer show that the stale handles did not disturb the list or stop
  // the thread.
  EXPECT_TRUE(WaitFor([&] { return b.Count() >= before + 3; }));
  mgr.DestroyTimer(tb);
  EXPECT_FALSE(mgr.HasTimerThread());
  EXPECT_EQ(a.Count(), 0u);
}

TEST(TimerMng, ACallbackMayDestroyItsOwnTimer) {
  CTimerMng mgr;
  Probe p;
  p.body = [&](CTimer* self) { mgr.DestroyTimer(self); };
  // The handle is not kept, since the callback destroys the timer and it must not be used
  // afterwards.
  mgr.CreateTimer(Probe::Callback, 0, &p);
  // The list is empty once the call returns: the thread lets itself go.
  EXPECT_TRUE(WaitFor([&] { return mgr.LiveThreadCount() == 0; }));
  EXPECT_FALSE(mgr.HasTimerThread());
  // Read only after the thread has gone: the Probe records its call after body returns, thus after
  // the destroy.
  EXPECT_EQ(p.Count(), 1u);

  // A second Probe shows that a new thread starts after the old one let itself go, and that the
  // destroyed timer stays silent.
  Probe q;
  CTimer* t = mgr.CreateTimer(Probe::Callback, 0, &q);
  EXPECT_TRUE(WaitFor([&] { return q.Count() >= 1; }));
  mgr.DestroyTimer(t);
  EXPECT_EQ(mgr.LiveThreadCount(), 0);
  EXPECT_EQ(p.Count(), 1u);
}

TEST(TimerMng, DestructionStopsTheThread) {
  Probe p;
  CTimer* leftOver = nullptr;
  {
    // Scoped inside the block so that the manager ends while the Probe still exists.
    CTimerMng mgr;
    leftOver = mgr.CreateTimer(Probe::Callback, 0, &p);
    EXPECT_TRUE(WaitFor([&] { return p.Count() >= 2; }));
  }
  const size_t calls = p.Count();
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(p.Count(), calls);
  delete leftOver;  // records still listed stay the user's
}

// Timers created and destroyed from several threads at once, some destroying
// themselves from their callback (which lets the thread go from inside it)
// while other threads start new ones. Callbacks never overlap and no thread
// is left running.
TEST(TimerMngRace, StartStopRestart) {
  CTimerMng mgr;
  struct Shared {
    CTimerMng* mgr;
    // Number of callbacks running now. fetch_add returns the value before the addition, so
    // anything but 0 means another callback was already inside.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> selfCreated{0};
    std::atomic<int> selfFired{0};
  } s;
  s.mgr = &mgr;
  TimerCallback plain = [](CTimer*, void* user) {
    auto* sh = static_cast<Shared*>(user);
    if (sh->inside.fetch_add(1) != 0) ++sh->overlaps;
    // Giving up the processor here widens the window in which an overlap would show.
    std::this_thread::yield();
    sh->inside.fetch_sub(1);
  };
  TimerCallback selfDestroying = [](CTimer* t, void* user) {
    auto* sh = static_cast<Shared*>(user);
    if (sh->inside.fetch_add(1) != 0) ++sh->overlaps;
    ++sh->selfFired;
    // The timer is not touched after this call; only the shared record is, which outlives it.
    sh->mgr->DestroyTimer(t);
    sh->inside.fetch_sub(1);
  };

  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        // True in 30 of a worker's 300 rounds, 120 in all; adding w staggers the workers so they
        // do not do it in the same round.
        if ((i + w) % 10 == 0) {
          ++s.selfCreated;
          ASSERT_NE(mgr.CreateTimer(selfDestroying, 0, &s), nullptr);
        }
        // Intervals run through -1, 0 and 1, mixing timers due on every pass with one that has to
        // wait.
        CTimer* t = mgr.CreateTimer(plain, i % 3 - 1, &s);
        ASSERT_NE(t, nullptr);
        // Odd rounds leave the timer time to fire; even rounds destroy it at once, often against a
        // thread that is just starting.
        if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(500));
        mgr.DestroyTimer(t);
      }
    });
  }
  for (auto& w : workers) w.join();
  // Self-destroying timers may still be pending after the join. The thread ends once the list is
  // empty, so by then each of them has fired and the two counters can be compared.
  EXPECT_TRUE(WaitFor([&] { return mgr.LiveThreadCount() == 0; }));
  EXPECT_FALSE(mgr.HasTimerThread());
  EXPECT_EQ(s.overlaps.load(), 0);
  EXPECT_EQ(s.selfFired.load(), s.selfCreated.load());
}

}  // namespace
