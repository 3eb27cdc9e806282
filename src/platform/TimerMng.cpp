/*
 * Keeps a list of timers and one thread that waits up to 10 ms between passes over it and calls
 * those that are due. One recursive lock guards the list, the thread handle and the firing state,
 * and it stays held during callbacks, so DestroyTimer() from another thread waits for a running
 * callback. Creating a timer starts the thread if there is none; destroying the last one ends it
 * by moving the generation on.
 */
#include "platform/TimerMng.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "platform/Clock.h"
#include "platform/Log.h"

namespace {

// The manager whose timer thread this is, if any.
thread_local const CTimerMng* t_timerThreadOf = nullptr;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             tavo::Clock::Instance().now().time_since_epoch())
      .count();
}

}  // namespace

CTimerMng g_timerMng;

CTimer::CTimer(TimerCallback callback, int32_t intervalMs, void* user)
    : m_callback(callback), m_lastFireNs(NowNs()), m_interval(intervalMs), m_user(user) {}

CTimerMng::CTimerMng() {
  // The clock is constructed first so that it outlives this service at exit.
  tavo::Clock::Instance();
}

CTimerMng::~CTimerMng() {
  std::unique_ptr<std::thread> owned;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_pTimerThread) owned = StopThreadLocked();
  }
  if (owned) owned->join();
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  // Threads let go from their own callbacks finish their pass first.
  if (t_timerThreadOf != this) m_wake.wait(lock, [this] { return m_liveThreads == 0; });
  m_timerList.clear();
}

CTimerMng* CTimerMng::GetInstance() { return &g_timerMng; }

CTimer* CTimerMng::CreateTimer(TimerCallback callback, int32_t intervalMs, void* user) {
  CTimer* timer = new (std::nothrow) CTimer(callback, intervalMs, user);
  if (!timer) {
    TLOG_Q("CreateTimer: out of memory\n");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    m_timerList.push_back(timer);
    if (!m_pTimerThread) StartThreadLocked();
  } catch (const std::exception& e) {
    m_timerList.remove(timer);
    delete timer;
    TLOG_Q("CreateTimer: cannot start the timer thread: %s\n", e.what());
    return nullptr;
  }
  return timer;
}

void CTimerMng::DestroyTimer(CTimer* timer) {
  if (!timer) return;
  std::unique_ptr<std::thread> stopped;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find(m_timerList.begin(), m_timerList.end(), timer);
    // A handle that is not listed (destroyed before) is never deleted twice.
    if (it == m_timerList.end()) return;
    // The lock is held through a callback, so a match here means that the callback is destroying
    // its own timer. FireDueTimers() still holds its list position and deletes it afterwards.
    if (timer == m_firing) {
      m_firingDestroyed = true;
      return;
    }
    m_timerList.erase(it);
    if (m_timerList.empty() && m_pTimerThread) stopped = StopThreadLocked();
  }
  // The timer thread takes the lock again before it ends, so joining with the lock held would
  // deadlock.
  if (stopped) stopped->join();
  delete timer;
}

void CTimerMng::ChangeIntervalTime(CTimer* timer, int32_t intervalMs) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (std::find(m_timerList.begin(), m_timerList.end(), timer) == m_timerList.end()) return;
  timer->m_lastFireNs = NowNs();
  timer->m_interval = intervalMs;
}

bool CTimerMng::HasTimerThread() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_pTimerThread != nullptr;
}

int CTimerMng::LiveThreadCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_liveThreads;
}

void CTimerMng::StartThreadLocked() {
  // If a start takes generation 1, a stop moves it to 2 and the next start takes 3, so a thread
  // let go with 1 stays stale.
  const uint64_t generation = ++m_generation;
  ++m_liveThreads;
  try {
    m_pTimerThread = std::make_unique<std::thread>(&CTimerMng::run, this, generation);
  } catch (...) {
    // Left counted, a thread that never started would keep the destructor waiting forever.
    --m_liveThreads;
    throw;
  }
}

// Moves the generation on and wakes the thread. The caller joins the thread
// it gets after unlocking; on the timer thread itself it is let go instead.
std::unique_ptr<std::thread> CTimerMng::StopThreadLocked() {
  std::unique_ptr<std::thread> thread = std::move(m_pTimerThread);
  ++m_generation;
  m_wake.notify_all();
  if (thread && t_timerThreadOf == this) {
    thread->detach();
    thread.reset();
  }
  return thread;
}

void CTimerMng::run(uint64_t generation) {
  t_timerThreadOf = this;
  auto& clock = tavo::Clock::Instance();
  std::unique_lock<std::recursive_mutex> lock(m_lock, std::defer_lock);
  while (!Stale(generation)) {
    lock.lock();
    const auto deadline = clock.now() + std::chrono::nanoseconds(kTickNs);
    clock.wait_until(m_wake, lock, deadline, [&] { return Stale(generation); });
    FireDueTimers(generation);
    lock.unlock();
  }
  lock.lock();
  --m_liveThreads;
  m_wake.notify_all();
}

void CTimerMng::FireDueTimers(uint64_t generation) {
  for (auto it = m_timerList.begin(); it != m_timerList.end();) {
    // A stop ends the wait in run() early and this pass still follows, so a stale thread must
    // leave without firing.
    if (Stale(generation)) return;
    CTimer* timer = *it;
    // Widening first keeps the product in range: 3000 ms is 3000000000 ns, too large for a signed
    // 32-bit value.
    if (NowNs() < timer->m_lastFireNs + static_cast<int64_t>(timer->m_interval) * 1000000) {
      ++it;
      continue;
    }
    m_firing = timer;
    m_firingDestroyed = false;
    if (timer->m_callback) timer->m_callback(timer, timer->m_user);
    m_firing = nullptr;
    if (m_firingDestroyed) {
      it = m_timerList.erase(it);
      delete timer;
      if (m_timerList.empty() && m_pTimerThread) StopThreadLocked();
      continue;
    }
    // The interval counts from the callback's end: with a 100 ms interval and a 30 ms callback,
    // calls start at least 130 ms apart.
    timer->m_lastFireNs = NowNs();
    ++it;
  }
}
