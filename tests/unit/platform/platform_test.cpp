// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/PlatformShim.h"

namespace {

// Checks the shim's sleep, tick and file-open calls together with the clock behind them. Sleep and
// the tick follow the process-wide Clock instance, so the speed factor changed in the last test
// reaches them too and has to return to 1 before other tests measure time.
TEST(PlatformShim, SleepZeroReturnsAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) Sleep(0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
}

TEST(PlatformShim, TickAdvancesWithSleep) {
  const unsigned a = GetTickCount();
  Sleep(20);
  const unsigned b = GetTickCount();
  // Unsigned difference stays right across the 32-bit wrap.
  EXPECT_GE(b - a, 19u);
}

// The tick is the clock's milliseconds truncated to 32 bits: a reading lies
// between the clock's readings around it, compared modulo 2^32.
TEST(PlatformShim, TickIsTheClocksMillisecondsInThirtyTwoBits) {
  auto& clock = tavo::Clock::Instance();
  auto ms32 = [&] {
    const int64_t ns = clock.now().time_since_epoch().count();
    return static_cast<uint32_t>(ns / 1000000);
  };
  for (int i = 0; i < 3; ++i) {
    const uint32_t lo = ms32();
    const uint32_t tick = GetTickCount();
    const uint32_t hi = ms32();
    // Distances from lo survive a wrap: with lo 4294967295, tick 0 and hi 1 this checks 1 <= 2,
    // where comparing the readings directly would fail.
    EXPECT_LE(uint32_t(tick - lo), uint32_t(hi - lo)) << lo << " " << tick << " " << hi;
    Sleep(3);
  }
}

TEST(PlatformShim, FopenSReportsAndStoresStream) {
  // A non-null start value proves that a failed open stores null.
  FILE* f = reinterpret_cast<FILE*>(0x1);
  EXPECT_EQ(fopen_s(&f, "/nonexistent-dir-tavo/x.bin", "wb"), -1);
  EXPECT_EQ(f, nullptr);
  const std::string path = ::testing::TempDir() + "/fopen_s_test.bin";
  ASSERT_EQ(fopen_s(&f, path.c_str(), "wb"), 0);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST(Clock, WaitRunsToItsDeadlineDespiteWakeUps) {
  std::mutex m;
  std::condition_variable cv;
  auto& clock = tavo::Clock::Instance();
  std::thread waker([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cv.notify_all();
    }
  });
  std::unique_lock<std::mutex> lock(m);
  const auto t0 = clock.now();
  // The predicate stays false, so only the deadline may end the wait; the notifications, due from
  // about 5 ms on, must not.
  const bool ok = clock.wait_for(cv, lock, std::chrono::milliseconds(60), [] { return false; });
  const auto waited = clock.now() - t0;
  lock.unlock();
  // Joined before cv goes out of scope, because the thread still uses it.
  waker.join();
  EXPECT_FALSE(ok);
  EXPECT_GE(waited, std::chrono::milliseconds(60));
}

TEST(Clock, SpeedFactorShortensRealWaits) {
  auto& clock = tavo::Clock::Instance();
  clock.SetSpeedFactor(50.0);
  const auto real0 = std::chrono::steady_clock::now();
  const auto v0 = clock.now();
  Sleep(2000);  // 40 ms of real time
  const auto virt = clock.now() - v0;
  const auto real = std::chrono::steady_clock::now() - real0;
  clock.SetSpeedFactor(1.0);
  EXPECT_GE(virt, std::chrono::milliseconds(2000));
  EXPECT_LT(real, std::chrono::milliseconds(1500));
}

}  // namespace
