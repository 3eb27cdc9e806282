// Periodic callbacks on one shared background thread that exists only while
// a timer exists. Callbacks run with the service's recursive lock held, so no
// two ever run at once and a callback may change intervals or create timers;
// a caller of DestroyTimer must not hold a lock that a callback takes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class CTimer;
typedef void (*TimerCallback)(CTimer* timer, void* user);

// A timer record, owned by the service from CreateTimer to DestroyTimer.
class CTimer {
 public:
  CTimer(TimerCallback callback, int32_t intervalMs, void* user);
  ~CTimer() {}

  TimerCallback m_callback;
  int64_t m_lastFireNs;  // clock ns: creation, end of the last call, or last change
  int32_t m_interval;    // ms; 0 or less fires on every pass
  void* m_user;          // passed to the callback, never read here
};

class CTimerMng {
 public:
  CTimerMng();
  ~CTimerMng();
  CTimerMng(const CTimerMng&) = delete;
  CTimerMng& operator=(const CTimerMng&) = delete;

  // The process-wide service, g_timerMng.
  static CTimerMng* GetInstance();

  // First call one interval from now. NULL only when memory or a thread
  // cannot be had.
  CTimer* CreateTimer(TimerCallback callback, int32_t intervalMs, void* user);
  // Once it returns, the timer's callback is neither running nor will run
  // again. A callback may destroy its own timer; it is deleted when the
  // callback returns. NULL and unknown handles change nothing.
  void DestroyTimer(CTimer* timer);
  // New interval, counted from now.
  void ChangeIntervalTime(CTimer* timer, int32_t intervalMs);

  // Diagnostics: whether a timer thread is owned, and how many timer threads
  // (owned or let go and still finishing) exist.
  bool HasTimerThread();
  int LiveThreadCount();

 private:
  static constexpr int64_t kTickNs = 10000000;  // 10 ms between passes

  void run(uint64_t generation);
  void FireDueTimers(uint64_t generation);
  void StartThreadLocked();
  std::unique_ptr<std::thread> StopThreadLocked();
  bool Stale(uint64_t generation) const { return m_generation.load() != generation; }

  // Each thread runs while the generation it was started with is current;
  // stopping moves it on, so a thread that was let go never runs on beside a
  // newer one.
  std::atomic<uint64_t> m_generation{0};
  std::unique_ptr<std::thread> m_pTimerThread;
  std::recursive_mutex m_lock;
  std::condition_variable_any m_wake;
  std::list<CTimer*> m_timerList;
  CTimer* m_firing = nullptr;      // timer whose callback runs now
  bool m_firingDestroyed = false;  // it destroyed itself
  int m_liveThreads = 0;
};

extern CTimerMng g_timerMng;
