// The keep-alive watcher brings lost cameras back. While at least one object
// is registered, its thread asks for the cameras that are present and not
// streaming and offers that list to every registered object; an object that
// finds its camera reattaches and unregisters itself. When the list empties
// the thread ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class CQuorDevice;

// A watched object (the camera controller derives from it).
class CDevKeepAliveObj {
 public:
  virtual ~CDevKeepAliveObj() {}
  // Called on the watcher thread with the watcher's lock held, once per pass,
  // with the devices that are present and not streaming. An object that has
  // reattached its camera unregisters itself (and no other object) before
  // returning. The result is ignored.
  virtual int DevKeepAliveCheck(std::list<std::shared_ptr<CQuorDevice>>& devices) {
    (void)devices;
    return 0;
  }
};

// The watcher. The device manager derives from it and supplies the alive
// list; the most derived class calls DestoryKeepAliveThr() in its destructor,
// so the thread never calls into a half-destroyed object.
class CDevKeepAliveMgr {
 public:
  explicit CDevKeepAliveMgr(unsigned int intervalMs);
  virtual ~CDevKeepAliveMgr();
  CDevKeepAliveMgr(const CDevKeepAliveMgr&) = delete;
  CDevKeepAliveMgr& operator=(const CDevKeepAliveMgr&) = delete;

  // The devices that are present and not streaming; non-zero skips the pass.
  virtual int KLive_GetAliveDevList(std::list<std::shared_ptr<CQuorDevice>>& devices) {
    (void)devices;
    return 0;
  }
  // Called on the watcher thread when it starts and when it ends; the spans
  // of two threads never overlap.
  virtual int KLive_init() { return 0; }
  virtual int KLive_uninit() { return 0; }

  // -1 for NULL; 0 (also when already registered). Starts the thread when
  // none runs; -1 when it cannot be started (the object is not kept).
  int KLive_RegisterDev(CDevKeepAliveObj* obj);
  // -1 when not registered. The last one stops the thread; it may be called
  // from inside DevKeepAliveCheck.
  int KLive_UnregisterDev(CDevKeepAliveObj* obj);
  bool IsValidHandle(CDevKeepAliveObj* obj);

  int CreateKeepAliveThr();
  // Stops the thread and, except on the watcher thread itself, waits until
  // every watcher thread has ended.
  int DestoryKeepAliveThr();

  // Diagnostics: watcher threads started and not yet ended.
  int LiveThreadCount();

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  void StartThreadLocked();
  std::unique_ptr<std::thread> StopThreadLocked();
  void JoinStopped(std::unique_ptr<std::thread> thread);
  void KeepDevAliveThr(uint64_t generation);
  void RunPasses(uint64_t generation);
  void CheckObjects(std::list<std::shared_ptr<CQuorDevice>>& devices, uint64_t generation);
  bool Stale(uint64_t generation) const { return m_generation.load() != generation; }
  // Sleeps for the interval; a stop ends the sleep early.
  void PauseInterval(uint64_t generation);

  std::unique_ptr<std::thread> m_pThread;
  std::recursive_mutex m_lock;  // the object list and the thread pointer
  // Each thread runs while the generation it was started with is current;
  // stopping moves it on, so a thread that was let go never runs beside a
  // newer one.
  std::atomic<uint64_t> m_generation{0};
  std::list<CDevKeepAliveObj*> m_objList;
  const unsigned int m_interval;

  // Thread bookkeeping: a new thread starts its passes only when the one
  // before has called KLive_uninit, and the watcher is destroyed only after
  // every thread has ended.
  std::mutex m_thrMutex;
  std::condition_variable m_thrSignal;
  bool m_passesRunning = false;
  int m_liveThreads = 0;
};
