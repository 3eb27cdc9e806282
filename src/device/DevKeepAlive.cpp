#include "device/DevKeepAlive.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "platform/Clock.h"
#include "platform/Log.h"

namespace {

// The watcher whose thread this is, if any.
thread_local const CDevKeepAliveMgr* t_watcherOf = nullptr;

}  // namespace

CDevKeepAliveMgr::CDevKeepAliveMgr(unsigned int intervalMs) : m_interval(intervalMs) {
  // The clock is constructed first so that it outlives a watcher at exit.
  tavo::Clock::Instance();
}

CDevKeepAliveMgr::~CDevKeepAliveMgr() {
  DestoryKeepAliveThr();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_objList.clear();  // the objects belong to their owners
}

int CDevKeepAliveMgr::KLive_RegisterDev(CDevKeepAliveObj* obj) {
  if (!obj) return -1;
  Lock lock(m_lock);
  if (std::find(m_objList.begin(), m_objList.end(), obj) != m_objList.end()) return 0;
  m_objList.push_back(obj);
  TLOG_T("KLive_RegisterDev:%p,add:%zu\n", static_cast<void*>(obj), m_objList.size());
  if (!m_pThread) {
    try {
      StartThreadLocked();
    } catch (const std::exception& e) {
      m_objList.remove(obj);
      TLOG_Q("KLive_RegisterDev: cannot start the keep-alive thread: %s\n", e.what());
      return -1;
    }
  }
  return 0;
}

int CDevKeepAliveMgr::KLive_UnregisterDev(CDevKeepAliveObj* obj) {
  std::unique_ptr<std::thread> stopped;
  {
    Lock lock(m_lock);
    if (std::find(m_objList.begin(), m_objList.end(), obj) == m_objList.end()) return -1;
    m_objList.remove(obj);
    TLOG_T("NO KLive_UnregisterDev:%p,del:%zu\n", static_cast<void*>(obj), m_objList.size());
    if (m_objList.empty() && m_pThread) stopped = StopThreadLocked();
  }
  JoinStopped(std::move(stopped));
  return 0;
}

bool CDevKeepAliveMgr::IsValidHandle(CDevKeepAliveObj* obj) {
  Lock lock(m_lock);
  return std::find(m_objList.begin(), m_objList.end(), obj) != m_objList.end();
}

int CDevKeepAliveMgr::CreateKeepAliveThr() {
  Lock lock(m_lock);
  if (m_pThread) return 0;
  try {
    StartThreadLocked();
  } catch (const std::exception& e) {
    TLOG_Q("CreateKeepAliveThr: cannot start the keep-alive thread: %s\n", e.what());
    return -1;
  }
  return 0;
}

int CDevKeepAliveMgr::DestoryKeepAliveThr() {
  std::unique_ptr<std::thread> stopped;
  {
    Lock lock(m_lock);
    if (m_pThread) stopped = StopThreadLocked();
  }
  JoinStopped(std::move(stopped));
  if (t_watcherOf != this) {
    // Threads let go from their own pass finish it first.
    std::unique_lock<std::mutex> guard(m_thrMutex);
    m_thrSignal.wait(guard, [this] { return m_liveThreads == 0; });
  }
  return 0;
}

int CDevKeepAliveMgr::LiveThreadCount() {
  std::lock_guard<std::mutex> guard(m_thrMutex);
  return m_liveThreads;
}

void CDevKeepAliveMgr::StartThreadLocked() {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(m_thrMutex);
    generation = ++m_generation;
    ++m_liveThreads;
  }
  try {
    m_pThread = std::make_unique<std::thread>(&CDevKeepAliveMgr::KeepDevAliveThr, this, generation);
  } catch (...) {
    std::lock_guard<std::mutex> guard(m_thrMutex);
    --m_liveThreads;
    throw;
  }
}

// Moves the generation on and wakes the thread from its pause. The caller
// joins the thread it gets after unlocking; on a watcher thread the thread
// is let go instead (it would wait for itself).
std::unique_ptr<std::thread> CDevKeepAliveMgr::StopThreadLocked() {
  std::unique_ptr<std::thread> thread = std::move(m_pThread);
  {
    std::lock_guard<std::mutex> guard(m_thrMutex);
    ++m_generation;
  }
  m_thrSignal.notify_all();
  if (thread && t_watcherOf == this) {
    thread->detach();
    thread.reset();
  }
  return thread;
}

void CDevKeepAliveMgr::JoinStopped(std::unique_ptr<std::thread> thread) {
  if (thread && thread->joinable()) thread->join();
}

void CDevKeepAliveMgr::KeepDevAliveThr(uint64_t generation) {
  t_watcherOf = this;
  {
    std::unique_lock<std::mutex> guard(m_thrMutex);
    m_thrSignal.wait(guard, [this] { return !m_passesRunning; });
    m_passesRunning = true;
  }
  RunPasses(generation);
  std::lock_guard<std::mutex> guard(m_thrMutex);
  m_passesRunning = false;
  --m_liveThreads;
  m_thrSignal.notify_all();
}

void CDevKeepAliveMgr::RunPasses(uint64_t generation) {
  // Let go before it began: no enumeration for nothing.
  if (Stale(generation)) return;
  KLive_init();
  Lock lock(m_lock, std::defer_lock);
  while (!Stale(generation)) {
    // Only ever try the lock, so a registration in progress costs at most
    // one interval.
    if (!lock.try_lock()) {
      PauseInterval(generation);
      continue;
    }
    if (m_objList.empty()) {
      // Nothing to watch: let this thread go so the next registration
      // starts a new one.
      if (!Stale(generation)) StopThreadLocked();
      break;
    }
    lock.unlock();

    std::list<std::shared_ptr<CQuorDevice>> devices;
    if (KLive_GetAliveDevList(devices) == 0 && lock.try_lock()) {
      CheckObjects(devices, generation);
      if (Stale(generation)) break;  // the last object unregistered itself
      lock.unlock();
    }
    PauseInterval(generation);
  }
  KLive_uninit();
}

void CDevKeepAliveMgr::CheckObjects(std::list<std::shared_ptr<CQuorDevice>>& devices,
                                    uint64_t generation) {
  // Objects may unregister during their check; those registered during the
  // pass are seen in the next one.
  const std::vector<CDevKeepAliveObj*> pass(m_objList.begin(), m_objList.end());
  for (CDevKeepAliveObj* obj : pass) {
    if (Stale(generation)) return;
    if (std::find(m_objList.begin(), m_objList.end(), obj) == m_objList.end()) continue;
    obj->DevKeepAliveCheck(devices);
  }
}

void CDevKeepAliveMgr::PauseInterval(uint64_t generation) {
  if (m_interval == 0) return;
  auto& clock = tavo::Clock::Instance();
  std::unique_lock<std::mutex> guard(m_thrMutex);
  clock.wait_until(m_thrSignal, guard, clock.now() + std::chrono::milliseconds(m_interval),
                   [&] { return Stale(generation); });
}
