/*
 * Maps real steady-clock time to library time along a straight line: clock time is the virtual
 * base plus the real time since the real base, times the factor. now() follows that line, ToReal()
 * goes back along it, and sleep_for() only divides by the factor. SetSpeedFactor() starts a new
 * line at the current clock time.
 */
#include "platform/Clock.h"

#include <cmath>
#include <thread>

namespace tavo {
namespace {

int64_t RealNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Clock& Clock::Instance() {
  static Clock clock;
  return clock;
}

Clock::Clock() {
  const int64_t r = RealNs();
  realBase_ = r;
  virtualBase_ = r;
}

Clock::time_point Clock::now() const {
  const double f = factor_.load();
  const int64_t elapsed = RealNs() - realBase_.load();
  const int64_t v = virtualBase_.load() + static_cast<int64_t>(static_cast<double>(elapsed) * f);
  return time_point(std::chrono::nanoseconds(v));
}

void Clock::sleep_for(duration d) const {
  if (d <= duration::zero()) return;
  const double f = factor_.load();
  // Rounded up: a sleep in real time never ends before its clock time.
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(static_cast<double>(d.count()) / f))));
}

std::chrono::steady_clock::time_point Clock::ToReal(time_point virt) const {
  const double f = factor_.load();
  const int64_t dv = virt.time_since_epoch().count() - virtualBase_.load();
  const double realNs = static_cast<double>(realBase_.load()) + static_cast<double>(dv) / f;
  // Clamp so far-away deadlines do not overflow the steady clock.
  constexpr double kMax = 9.0e18;
  return std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(static_cast<int64_t>(realNs > kMax ? kMax : realNs)));
}

void Clock::SetSpeedFactor(double factor) {
  if (!(factor > 0.0)) return;
  // The clock time is read under the old factor before the bases move, so the clock does not jump:
  // 2 s after a base at factor 4, it goes on from 8 s past that base.
  const int64_t v = now().time_since_epoch().count();
  realBase_ = RealNs();
  virtualBase_ = v;
  factor_ = factor;
}

}  // namespace tavo
