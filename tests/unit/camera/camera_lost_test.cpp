// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <thread>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "WaitFor.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "device/FrameBucket.h"
#include "platform/Clock.h"

namespace {

using tavo_test::FakeCamera;
using DevPtr = std::shared_ptr<CQuorDevice>;
using namespace std::chrono_literals;
using tavo_test::WaitFor;

constexpr double kSpeed = 10.0;  // 5 s of the library's time pass in 500 ms; slow (sanitised) builds keep the bounds
const char kLostLine[] = "__T(\"lost device register!!!!\\n\")";

class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
  std::recursive_mutex& CtrlMutex() { return m_ctrlLock; }
};

double VirtualMs(tavo::Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(tavo::Clock::Instance().now() - since).count();
}

class LostTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  void SetUp() override {
    tavo::Clock::Instance().SetSpeedFactor(kSpeed);
    ControllerTest::SetUp();
  }
  void TearDown() override {
    Close();
    mgr.reset();
    tavo::Clock::Instance().SetSpeedFactor(1.0);
  }

  void InitAndPlay() {
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(ctrl->CameraPlay(), 0);
  }
  bool Push(uint32_t seed = 0) { return cam->PushFrame(CAMERA_MEDIA_TYPE_BAYGR8, 32, 16, seed); }
  int Fetch(unsigned waitMs) {
    void* frame = nullptr;
    const int r = ctrl->CameraGetRawImageBuffer(&frame, waitMs);
    if (r == 0) {
      EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
    }
    return r;
  }
  // Fetches until the camera counts as lost; the library's time it took
  // from `start` (by default, now).
  double FetchUntilLost(unsigned waitMs, double limitMs,
                        tavo::Clock::time_point start = tavo::Clock::Instance().now()) {
    while (!ctrl->KLive_IsRegister() && VirtualMs(start) < limitMs)
      EXPECT_EQ(Fetch(waitMs), CAMERA_STATUS_TIME_OUT);
    return VirtualMs(start);
  }
  // The camera stays present but goes on reporting its stream open (its
  // close fails), so the watcher does not offer it.
  void Hide(FakeCamera& c) {
    c.seq->Fail("CloseStream", CAMERA_STATUS_FAILED);
    c.streaming = true;
  }
  void Show(FakeCamera& c) {
    c.seq->ClearFailures();
    c.streaming = false;
  }
};

TEST(AllowedSilence, FollowsTheLongerOfFrameAndExposureTime) {
  const struct {
    double t, want;
  } cases[] = {{0, 5000},     {33.3, 5000},  {2499.9, 5000}, {2500, 5500},
               {3000, 6500},  {4999, 10498}, {5000, 9000},   {10000, 14000},
               {NAN, 5000},   {1e300, 1e12}};
  for (const auto& c : cases)
    EXPECT_EQ(CameraControl::AllowedSilenceMs(c.t), static_cast<int64_t>(c.want)) << c.t;
}

TEST_F(LostTest, SilenceInContinuousModeLosesTheCameraAfterTheAllowedTime) {
  const struct {
    double exposureUs;
    double allowedMs;
  } cases[] = {{10000.0, 5000.0}, {3e6, 6500.0}};
  for (const auto& c : cases) {
    SetUp();
    cam->sensor->imageInfo.dExposureTime = c.exposureUs;
    InitAndPlay();
    ASSERT_TRUE(Push());
    // The silence counts from the last frame, which this fetch receives.
    const auto lastFrame = tavo::Clock::Instance().now();
    ASSERT_EQ(Fetch(100), 0);
    Hide(*cam);
    tavo_test::LogCapture log;
    const double took = FetchUntilLost(100, 60000, lastFrame);
    EXPECT_GE(took, c.allowedMs) << c.exposureUs;
    EXPECT_LT(took, c.allowedMs + 1000) << c.exposureUs;
    EXPECT_TRUE(ctrl->KLive_IsRegister());
    EXPECT_EQ(log.Count(kLostLine), 1u);
    EXPECT_EQ(ctrl->CameraGetReconnectCount(), 1);
    EXPECT_EQ(cam->seq->Count("CloseStream"), 1u);  // closed
    EXPECT_EQ(cam->seq->Count("Close"), 1u);        // and detached

    // While lost, fetches answer -38 after 10 ms without asking the bucket.
    const auto start = tavo::Clock::Instance().now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(1000), CAMERA_STATUS_DEVICE_LOST);
    EXPECT_GE(VirtualMs(start), 30.0);
    EXPECT_LT(VirtualMs(start), 1000.0);
    EXPECT_EQ(ctrl->CameraGetReconnectCount(), 1);
    TearDown();
  }
}

// Silence counts only while the camera plays, from the moment it started.
TEST_F(LostTest, SilenceBeforePlayOrWhilePausedIsNoLoss) {
  ASSERT_EQ(Init(), 0);
  Hide(*cam);
  const auto start = tavo::Clock::Instance().now();
  while (VirtualMs(start) < 6000) EXPECT_EQ(Fetch(20), CAMERA_STATUS_TIME_OUT);  // before play
  EXPECT_FALSE(ctrl->KLive_IsRegister());
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  ASSERT_EQ(ctrl->CameraPause(), 0);
  const auto paused = tavo::Clock::Instance().now();
  while (VirtualMs(paused) < 6000) EXPECT_EQ(Fetch(20), CAMERA_STATUS_TIME_OUT);
  EXPECT_FALSE(ctrl->KLive_IsRegister());
  EXPECT_EQ(ctrl->CameraGetReconnectCount(), 0);
  // Played again: lost once the allowed silence has passed since the play.
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  const auto played = tavo::Clock::Instance().now();
  const double took = FetchUntilLost(20, 60000, played);
  EXPECT_GE(took, 5000.0);
  EXPECT_LT(took, 6000.0);
}

// Frames that arrive only to be dropped (too short, too long) show the
// camera is there: no frame is delivered, yet it is not taken for lost.
TEST_F(LostTest, ACameraWhoseFramesAreDroppedIsNotLost) {
  InitAndPlay();
  Hide(*cam);
  const auto start = tavo::Clock::Instance().now();
  auto lastDrop = start;
  while (VirtualMs(start) < 8000) {
    lastDrop = tavo::Clock::Instance().now();
    cam->Producer()->LostFrameCount(1);
    EXPECT_EQ(Fetch(100), CAMERA_STATUS_TIME_OUT);
  }
  EXPECT_FALSE(ctrl->KLive_IsRegister());
  // Once nothing comes at all, the silence counts from the last drop.
  const double took = FetchUntilLost(100, 60000, lastDrop);
  EXPECT_GE(took, 5000.0);
  EXPECT_TRUE(ctrl->KLive_IsRegister());
}

TEST_F(LostTest, DeviceLostFromTheStreamLosesTheCameraAtOnce) {
  InitAndPlay();
  Hide(*cam);
  ASSERT_TRUE(Push());
  cam->Producer()->SetError(CAMERA_STATUS_DEVICE_LOST);  // the heartbeat stopped
  tavo_test::LogCapture log;
  const auto start = tavo::Clock::Instance().now();
  EXPECT_EQ(Fetch(1000), CAMERA_STATUS_TIME_OUT);
  EXPECT_LT(VirtualMs(start), 500.0);  // without waiting out the silence
  EXPECT_TRUE(ctrl->KLive_IsRegister());
  EXPECT_TRUE(log.Contains(kLostLine));
  EXPECT_EQ(Fetch(1000), CAMERA_STATUS_DEVICE_LOST);
}

TEST_F(LostTest, TriggerModeWaitsForEverWhileTheCameraAnswers) {
  InitAndPlay();
  ctrl->Record().sLoadMode.iTriggerMode = TRIGGER_MODE_HARDWARE;
  Hide(*cam);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Fetch(1000), CAMERA_STATUS_TIME_OUT);  // 20 s
  EXPECT_FALSE(ctrl->KLive_IsRegister());
  EXPECT_GE(cam->Count("IsOnline"), 20u);
  cam->online = false;  // no watcher runs yet
  EXPECT_EQ(Fetch(100), CAMERA_STATUS_TIME_OUT);
  EXPECT_TRUE(ctrl->KLive_IsRegister());
}

TEST_F(LostTest, TheSameCameraComesBackAndFramesResumeWithoutAnyCall) {
  InitAndPlay();
  Hide(*cam);
  FetchUntilLost(100, 60000);
  ASSERT_TRUE(ctrl->KLive_IsRegister());
  cam->seq->Clear();

  Show(*cam);  // the watcher finds it present and not streaming
  ASSERT_TRUE(WaitFor([&] { return !ctrl->KLive_IsRegister(); }, 5s));
  const auto ops = cam->Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "Open"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "OpenStream"), 1);
  EXPECT_EQ(ops.back(), "StartCapture");  // it was playing
  EXPECT_EQ(ctrl->CameraGetReconnectCount(), 1);
  ASSERT_TRUE(Push(4));
  EXPECT_EQ(Fetch(1000), 0);
}

TEST_F(LostTest, AnotherCameraIsNotAttached) {
  InitAndPlay();
  auto other = std::make_shared<FakeCamera>("SN0002", "Line4");
  factory->cameras.push_back(other);  // before the watcher reads the list
  Hide(*cam);
  cam->Producer()->SetError(CAMERA_STATUS_DEVICE_LOST);
  EXPECT_EQ(Fetch(100), CAMERA_STATUS_TIME_OUT);
  // Ten watcher passes.
  tavo::Clock::Instance().sleep_for(5000ms);
  EXPECT_TRUE(ctrl->KLive_IsRegister());
  EXPECT_EQ(other->seq->Count("Open"), 0u);
  EXPECT_EQ(Fetch(100), CAMERA_STATUS_DEVICE_LOST);
}

TEST_F(LostTest, ACameraThatCannotRestartIsDetachedAndRetried) {
  InitAndPlay();
  Hide(*cam);
  FetchUntilLost(100, 60000);
  tavo_test::LogCapture log;
  cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
  cam->seq->Clear();
  cam->streaming = false;  // offered again; its first restart fails
  ASSERT_TRUE(WaitFor([&] { return !ctrl->KLive_IsRegister(); }, 5s));
  EXPECT_EQ(log.Count("__T(\"reconnect device err\\n\")"), 1u);
  EXPECT_EQ(cam->seq->Count("Close"), 1u);  // detached after the failed restart
  EXPECT_EQ(cam->seq->Count("Open"), 2u);
  EXPECT_EQ(ctrl->CameraGetReconnectCount(), 1);
}

TEST_F(LostTest, CaptureThatCannotStartLosesTheCameraButPlayReportsSuccess) {
  mgr->ScanDevice();
  DevPtr dev;
  ASSERT_EQ(mgr->GetDevice(0, dev), 0);
  ctrl = std::make_unique<TestControl>(mgr.get());
  ASSERT_EQ(ctrl->CameraInit(dev, -1, -1), 0);
  Hide(*cam);
  cam->seq->Fail("StartCapture", CAMERA_STATUS_IO_ERROR, 0, 1);
  tavo_test::LogCapture log;
  EXPECT_EQ(ctrl->CameraPlay(), 0);
  EXPECT_TRUE(log.Contains("__T(\"CAMERA_STATUS_DEVICE_LOST!!!!\\n\")"));
  EXPECT_TRUE(ctrl->KLive_IsRegister());
  // A second report of the same loss changes nothing.
  EXPECT_EQ(Fetch(100), CAMERA_STATUS_DEVICE_LOST);
  EXPECT_EQ(ctrl->CameraGetReconnectCount(), 1);
  Show(*cam);
  ASSERT_TRUE(WaitFor([&] { return !ctrl->KLive_IsRegister(); }, 5s));
  EXPECT_EQ(cam->seq->Calls().back().op, "StartCapture");  // still playing
}

TEST_F(LostTest, KeepAliveCheckNeverWaits) {
  InitAndPlay();
  std::list<DevPtr> none;
  EXPECT_EQ(ctrl->DevKeepAliveCheck(none), CAMERA_STATUS_FAILED);
  std::list<DevPtr> alive{cam};
  std::promise<void> held, done;
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> lock(ctrl->CtrlMutex());
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_EQ(ctrl->DevKeepAliveCheck(alive), CAMERA_STATUS_FAILED);  // busy: next pass
  done.set_value();
  holder.join();
  std::list<DevPtr> others{std::make_shared<FakeCamera>("SN0002", "Line4")};
  EXPECT_EQ(ctrl->DevKeepAliveCheck(others), CAMERA_STATUS_FAILED);
}

TEST_F(LostTest, ClosingALostCameraReturnsPromptly) {
  for (int round = 0; round < 5; ++round) {
    SetUp();
    InitAndPlay();
    // Another camera keeps the watcher calling the controller every pass.
    factory->cameras.push_back(std::make_shared<FakeCamera>("SN0002", "Line4"));
    Hide(*cam);
    cam->Producer()->SetError(CAMERA_STATUS_DEVICE_LOST);
    EXPECT_EQ(Fetch(100), CAMERA_STATUS_TIME_OUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    auto closing = std::async(std::launch::async, [&] { Close(); });
    EXPECT_EQ(closing.wait_for(5s), std::future_status::ready) << round;
    closing.get();
    TearDown();
  }
}

}  // namespace
