// A small pool of worker threads owned by one image processor: it runs the
// bands of rows of one frame side by side, the calling thread taking part.
// Workers start when a frame first asks for them, sleep between frames and
// are joined when the pool is destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tavo::isp {

class IspBandPool {
 public:
  using Task = void (*)(void* context, int band);

  IspBandPool() = default;
  ~IspBandPool();
  IspBandPool(const IspBandPool&) = delete;
  IspBandPool& operator=(const IspBandPool&) = delete;

  // Runs task(context, band) once for every band 0 .. bands - 1 and returns
  // when all have finished. Up to bands - 1 workers help the caller; when no
  // thread can be started the caller runs every band itself. One Run at a
  // time; a task never calls Run.
  void Run(int bands, Task task, void* context);

  // Workers started so far.
  int Workers() const;

 private:
  void Grow(int workers);
  void WorkerLoop();
  // Claims and runs bands of `generation` until none is left (lock held
  // between bands, released while one runs).
  void RunBands(std::unique_lock<std::mutex>& lock, uint64_t generation);

  mutable std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  std::vector<std::thread> m_workers;
  uint64_t m_generation = 0;
  bool m_stop = false;
  Task m_task = nullptr;
  void* m_context = nullptr;
  int m_bands = 0, m_next = 0, m_finished = 0;
  int m_busy = 0;  // workers inside RunBands
};

}  // namespace tavo::isp
