// TEST_LABELS: e2e gige concurrency
// TEST_TIMEOUT: 240
// TEST_NETNS
// Callback mode end to end: frames reach the application's callback on the
// camera's acquisition thread, and none after Pause or UnInit returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "E2eSdk.h"

namespace {

using namespace std::chrono_literals;

struct Received {
  std::mutex m;
  std::vector<int64_t> counters;  // -2 for a torn frame
  std::vector<void*> handles;
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};

  static void Callback(void* h, unsigned char* data, _stImageInfo* info, void* ctx) {
    auto* self = static_cast<Received*>(ctx);
    if (self->inside.exchange(true)) self->overlapped = true;
    uint32_t counter = 0;
    const bool intact = gigesim::GvspStreamer::CheckScene(data, info->uBytes, &counter);
    {
      std::lock_guard<std::mutex> lock(self->m);
      self->counters.push_back(intact ? static_cast<int64_t>(counter) : int64_t{-2});
      self->handles.push_back(h);
    }
    std::this_thread::sleep_for(1ms);  // the application works on the frame
    self->inside = false;
    ++self->calls;
  }
};

// Generous: under the thread sanitizer on a loaded machine full-size frames
// come a few per second.
bool WaitCalls(const Received& r, int n) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (r.calls.load() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(GigeCallback, FramesReachTheCallbackAndStopWithPauseAndClose) {
  tavo_e2e::SimulatedCamera cam("E2E00005", "127.0.0.5");
  std::string why;
  ASSERT_TRUE(cam.Start(&why)) << why;
  int status = 0;
  void* h = tavo_e2e::OpenCamera("E2E00005", &status);
  ASSERT_NE(h, nullptr) << status;

  Received got;
  ASSERT_EQ(CameraSetCallbackFunction(h, &Received::Callback, &got, nullptr), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_TRUE(WaitCalls(got, 20));
  // Polling is refused in callback mode.
  _stImageInfo info;
  EXPECT_EQ(CameraGetImageBufferEx(h, &info, 100), nullptr);

  ASSERT_EQ(CameraPause(h), 0);
  const int afterPause = got.calls.load();
  EXPECT_FALSE(got.inside.load());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(got.calls.load(), afterPause);

  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_TRUE(WaitCalls(got, afterPause + 10));
  ASSERT_EQ(CameraUnInit(h), 0);
  const int afterClose = got.calls.load();
  EXPECT_FALSE(got.inside.load());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(got.calls.load(), afterClose);

  EXPECT_FALSE(got.overlapped.load());
  std::lock_guard<std::mutex> lock(got.m);
  int64_t last = -1;
  for (size_t i = 0; i < got.counters.size(); ++i) {
    EXPECT_NE(got.counters[i], -2) << "torn frame " << i;
    EXPECT_GT(got.counters[i], last) << i;
    last = got.counters[i];
    EXPECT_EQ(got.handles[i], h);
  }
}

}  // namespace
