// Worker threads of one image processor for the bands of a frame.
#include "isp/IspBandPool.h"

#include <system_error>

#include "platform/Log.h"

namespace tavo::isp {

IspBandPool::~IspBandPool() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  for (auto& t : m_workers) t.join();
}

int IspBandPool::Workers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return int(m_workers.size());
}

// Only the thread calling Run grows the pool, so the vector is not read by
// another thread meanwhile (workers never touch it).
void IspBandPool::Grow(int workers) {
  if (workers > 0 && m_workers.capacity() < size_t(workers)) {
    try {
      m_workers.reserve(size_t(workers));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  while (int(m_workers.size()) < workers) {
    try {
      std::thread t(&IspBandPool::WorkerLoop, this);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_workers.push_back(std::move(t));
    } catch (const std::system_error& e) {
      TLOG_Q("isp band worker not started: %s\n", e.what());
      return;  // the caller and the workers there are do the bands
    }
  }
}

void IspBandPool::RunBands(std::unique_lock<std::mutex>& lock, uint64_t generation) {
  while (m_generation == generation && m_next < m_bands) {
    const int band = m_next++;
    const Task task = m_task;
    void* const context = m_context;
    lock.unlock();
    task(context, band);
    lock.lock();
    if (++m_finished == m_bands) m_done.notify_all();
  }
}

void IspBandPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  uint64_t seen = m_generation;
  for (;;) {
    m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
    if (m_stop) return;
    seen = m_generation;
    ++m_busy;
    RunBands(lock, seen);
    if (--m_busy == 0) m_done.notify_all();
  }
}

void IspBandPool::Run(int bands, Task task, void* context) {
  if (bands <= 1) {
    if (bands == 1) task(context, 0);
    return;
  }
  Grow(bands - 1);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_task = task;
  m_context = context;
  m_bands = bands;
  m_next = 0;
  m_finished = 0;
  const uint64_t generation = ++m_generation;
  m_wake.notify_all();
  RunBands(lock, generation);
  // Every band done and no worker still between claims: nothing touches the
  // context once this returns.
  m_done.wait(lock, [&] { return m_finished == m_bands && m_busy == 0; });
}

}  // namespace tavo::isp
