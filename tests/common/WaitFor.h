// Polling in real time for what another thread brings about. The limit only
// ends a wait that would otherwise hang a failing test: keep it generous.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavo_test {

// Polls pred every millisecond until it holds or `limit` has passed; the
// result of the last look.
inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavo_test
