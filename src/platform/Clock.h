// The library's single source of time. Every sleep, tick and timed wait goes
// through it so tests can run time faster (a speed factor of 50 makes a 5 s
// time-out pass in 100 ms of real time).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace tavo {

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::steady_clock::time_point;

  static Clock& Instance();

  time_point now() const;
  void sleep_for(duration d) const;

  // Waits until pred() holds or the (clock) deadline passes; spurious wake-ups
  // keep waiting. Returns pred() at the end.
  template <class CV, class Lock, class Pred>
  bool wait_until(CV& cv, Lock& lock, time_point deadline, Pred pred) const {
    while (!pred()) {
      if (now() >= deadline) return pred();
      cv.wait_until(lock, ToReal(deadline));
    }
    return true;
  }

  template <class CV, class Lock, class Pred>
  bool wait_for(CV& cv, Lock& lock, duration d, Pred pred) const {
    return wait_until(cv, lock, now() + d, pred);
  }

  // Tests only; set before threads that wait are started. factor > 0.
  void SetSpeedFactor(double factor);
  double SpeedFactor() const { return factor_.load(); }

 private:
  Clock();
  std::chrono::steady_clock::time_point ToReal(time_point virt) const;

  std::atomic<double> factor_{1.0};
  std::atomic<int64_t> realBase_{0};     // steady ns at the last rebase
  std::atomic<int64_t> virtualBase_{0};  // clock ns at the last rebase
};

// Whole milliseconds in `d`, rounded up: a time left that is passed on in
// milliseconds never makes a wait end before its deadline.
inline int64_t CeilMs(Clock::duration d) {
  return std::chrono::ceil<std::chrono::milliseconds>(d).count();
}

}  // namespace tavo
