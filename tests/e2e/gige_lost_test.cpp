// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 300
// TEST_NETNS
// A simulated GigE camera goes silent while acquiring and comes back: the
// handle reports the loss, reattaches the same camera on its own, ignores
// another one, and closes promptly while lost.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "E2eSdk.h"

namespace {

using namespace std::chrono_literals;
using tavo_e2e::SimulatedCamera;
using Clock = std::chrono::steady_clock;

void GoSilent(SimulatedCamera& cam) {
  gigesim::Fault silence{gigesim::FaultKind::Silence};
  silence.count = -1;
  cam.sim().AddFault(silence);
  cam.streamer().SetAcquisition(false);  // nothing is sent any more
}

void ComeBack(SimulatedCamera& cam) { cam.sim().ClearFaults(); }

// Fetches until the handle reports the camera lost; whether a time-out came
// first.
bool FetchUntilLost(void* h, std::chrono::seconds limit, bool* sawTimeOut) {
  *sawTimeOut = false;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    void* frame = nullptr;
    const int r = CameraGetRawImageBuffer(h, &frame, 500);
    if (r == CAMERA_STATUS_SUCCESS) {
      EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
      continue;
    }
    if (r == CAMERA_STATUS_TIME_OUT) *sawTimeOut = true;
    if (r == CAMERA_STATUS_DEVICE_LOST) return true;
  }
  return false;
}

TEST(GigeLost, SilenceLosesTheCameraAndItsReturnResumesFrames) {
  SimulatedCamera cam("E2E00007", "127.0.0.7");
  SimulatedCamera other("E2E00008", "127.0.0.8");
  std::string why;
  ASSERT_TRUE(cam.Start(&why)) << why;
  ASSERT_TRUE(other.Start(&why)) << why;
  int status = 0;
  void* h = tavo_e2e::OpenCamera("E2E00007", &status);
  ASSERT_NE(h, nullptr) << status;
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_GE(tavo_e2e::FetchCheckedFrame(h, 2000), 0);
  const size_t sessions = tavo_e2e::ControlSessions(cam.sim());
  ASSERT_EQ(tavo_e2e::ControlSessions(other.sim()), 0u);

  GoSilent(cam);
  bool sawTimeOut = false;
  ASSERT_TRUE(FetchUntilLost(h, 60s, &sawTimeOut));
  EXPECT_TRUE(sawTimeOut);  // -12 while the silence is not yet a loss

  // Another camera is present the whole time: it is never attached.
  std::this_thread::sleep_for(3s);
  void* frame = nullptr;
  EXPECT_EQ(CameraGetRawImageBuffer(h, &frame, 100), CAMERA_STATUS_DEVICE_LOST);
  EXPECT_EQ(tavo_e2e::ControlSessions(other.sim()), 0u);

  // Back: frames resume without any call but fetching.
  ComeBack(cam);
  int64_t counter = -1;
  const auto end = Clock::now() + 60s;
  while (counter < 0 && Clock::now() < end) counter = tavo_e2e::FetchCheckedFrame(h, 1000);
  EXPECT_GE(counter, 0);
  EXPECT_EQ(tavo_e2e::ControlSessions(cam.sim()), sessions + 1);
  EXPECT_EQ(CameraUnInit(h), 0);
}

TEST(GigeLost, ClosingALostCameraReturnsPromptly) {
  SimulatedCamera cam("E2E00009", "127.0.0.9");
  std::string why;
  ASSERT_TRUE(cam.Start(&why)) << why;
  int status = 0;
  void* h = tavo_e2e::OpenCamera("E2E00009", &status);
  ASSERT_NE(h, nullptr) << status;
  ASSERT_EQ(CameraPlay(h), 0);
  GoSilent(cam);
  bool sawTimeOut = false;
  ASSERT_TRUE(FetchUntilLost(h, 60s, &sawTimeOut));
  const auto start = Clock::now();
  EXPECT_EQ(CameraUnInit(h), 0);
  EXPECT_LT(Clock::now() - start, 10s);  // no wait on the keep-alive watcher
}

}  // namespace
