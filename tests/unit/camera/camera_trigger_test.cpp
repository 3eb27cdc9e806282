// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "device/FrameBucket.h"
#include "platform/Clock.h"

namespace {

using tavo_test::FakeCamera;
using namespace std::chrono_literals;

// Tests that set this factor run the virtual clock fifty times as fast as real time, so a wait of
// 10 virtual seconds takes about 200 ms.
constexpr double kSpeed = 50.0;
// The logged text includes the macro wrapper, the quotes and a backslash followed by n as two
// characters, so the string has to match literally and not as a line break.
const char kSwitchLine[] = "__T(\"CameraSnapToBuffer 1!!!\\n\")";

// Opens up the control's inherited state to the tests. Record() hands out a reference, so a test
// can write a setting straight into the record without going through a setter and its checks.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
  bool Playing() const { return m_bPlaying; }
  uint32_t PendingTriggers() const { return m_softTriggerCount; }
  size_t Held() {
    std::lock_guard<std::mutex> lock(m_heldLock);
    return m_heldFrames.size();
  }
  // Holds the control lock across close and start, so no other thread that takes it can get in
  // between. The mutex is recursive, which lets the same thread lock it again inside the two
  // calls.
  int Reopen() {
    std::lock_guard<std::recursive_mutex> lock(m_ctrlLock);
    CloseCameraDevice();
    return CameraStartPlay(true);
  }
};

// Measures on the virtual clock, the one whose speed the tests change, so results compare directly
// with the timeouts passed in. The fraction of a millisecond is kept because the early-timeout
// test depends on it.
double VirtualMs(tavo::Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(tavo::Clock::Instance().now() - since).count();
}

// Pushes a frame whenever a stream is open, until destroyed.
class Feeder {
 public:
  // The thread holds a reference to the camera, so the camera must outlive the feeder. The pause
  // between frames is real time and does not shrink with the speed factor. The loop counter serves
  // as the frame's seed.
  explicit Feeder(FakeCamera& cam, std::chrono::milliseconds every = 2ms)
      : thread_([this, &cam, every] {
          for (uint32_t i = 0; !stop_; ++i) {
            cam.PushFrame(CAMERA_MEDIA_TYPE_BAYGR8, 32, 16, i);
            std::this_thread::sleep_for(every);
          }
        }) {}
  // The flag must be set before the join, or the loop would not end. A std::thread destroyed while
  // still joinable terminates the process, so the join cannot be left out.
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_ because members are initialised in that order: the thread reads the
  // flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// SetUp stops short of Init, so each test can first adjust the fake sensor, the configuration or
// the clock and then initialise the control itself.
class TriggerTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // Sensor limits of the snapshot resolution checks; read modes 1 and 3.
    cam->sensor->sensorCfg.sResolutionRange = {960, 16, 1280, 16, 0x5, 0x0, 0x1, 0x0};
  }
  // The clock is a single shared instance, so a speed factor left behind would carry over to the
  // next test in the process. The control is closed first, while the test's own speed still
  // applies.
  void TearDown() override {
    Close();
    tavo::Clock::Instance().SetSpeedFactor(1.0);
  }
  // Software trigger mode; `emulated` when the sensor refuses it.
  void SoftwareTriggerMode(bool emulated) {
    // The refusal has to be in place before the reopen, because that is when the control tries the
    // sensor's snapshot mode and falls back to emulation. The mode itself is written into the
    // record, and Reopen() puts it into effect.
    if (emulated) cam->seq->Fail("SetSnapshotMode", CAMERA_STATUS_NOT_SUPPORTED);
    ctrl->Record().sLoadMode.iTriggerMode = TRIGGER_MODE_SOFTWARE;
    ASSERT_EQ(ctrl->Reopen(), 0);
    ASSERT_EQ(ctrl->EmulatesSoftTrigger(), emulated);
  }
  bool Push(uint32_t seed = 0) { return cam->PushFrame(CAMERA_MEDIA_TYPE_BAYGR8, 32, 16, seed); }
  size_t Count(const std::string& op) { return cam->seq->Count(op); }
};

// ---- soft trigger ---------------------------------------------------------------------------

TEST_F(TriggerTest, EmulatedTriggersLetOneFrameThroughEach) {
  ASSERT_EQ(Init(), 0);
  cam->seq->Clear();
  SoftwareTriggerMode(true);
  // Opened with the stream stopped: nothing is started after the stop.
  auto ops = cam->Ops();
  // Searching from the back finds the last stop. The second search covers the operations after it
  // and returns its own end, the stop, when no start follows.
  const auto stop = std::find(ops.rbegin(), ops.rend(), "StopStream");
  ASSERT_NE(stop, ops.rend());
  EXPECT_EQ(std::find(ops.rbegin(), stop, "StartStream"), stop);
  ASSERT_EQ(ctrl->CameraPlay(), 0);

  // Three triggers are issued before any frame arrives, so they add up: three frames may pass, and
  // each trigger enables and starts the stream by itself.
  cam->seq->Clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ctrl->CameraSoftTrigger(), 0);
  EXPECT_EQ(Count("Enable"), 3u);
  EXPECT_EQ(Count("StartStream"), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Push(i));
    void* frame = nullptr;
    ASSERT_EQ(ctrl->CameraGetRawImageBuffer(&frame, 100), 0) << i;
    // Counted after the frame was fetched, so the difference belongs to the release alone. For i =
    // 0 and 1 triggers are still open and it is 0; for i = 2 it is 1.
    const size_t stopsBefore = Count("StopStream");
    ASSERT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
    // Only the release of the last answered trigger stops the stream.
    EXPECT_EQ(Count("StopStream") - stopsBefore, i == 2 ? 1u : 0u) << i;
  }
  // The fake still accepts a fourth frame, but no trigger is left to answer. It is dropped with
  // its own status, the caller's pointer stays null and nothing remains in the held list.
  ASSERT_TRUE(Push(9));
  void* frame = nullptr;
  EXPECT_EQ(ctrl->CameraGetRawImageBuffer(&frame, 100), CAMERA_STATUS_FRAME_DISCARDED);
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(ctrl->Held(), 0u);
  EXPECT_EQ(Count("SnapshotTrigger"), 0u);
}

TEST_F(TriggerTest, ASensorThatTriggersItselfKeepsTheStreamRunning) {
  ASSERT_EQ(Init(), 0);
  SoftwareTriggerMode(false);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  cam->seq->Clear();
  EXPECT_EQ(ctrl->CameraSoftTrigger(), 0);
  // The first trigger succeeded, and this makes the next one fail. The sensor's status comes back
  // unchanged, and the failed call is counted too, hence two triggers below.
  cam->seq->Fail("SnapshotTrigger", CAMERA_STATUS_IO_ERROR, 0, 1);
  EXPECT_EQ(ctrl->CameraSoftTrigger(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(Count("SnapshotTrigger"), 2u);
  ASSERT_TRUE(Push());
  void* frame = nullptr;
  ASSERT_EQ(ctrl->CameraGetRawImageBuffer(&frame, 100), 0);
  ASSERT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
  // The operations were cleared after play began, so zero stops and starts cover both triggers,
  // the frame and its release. With emulation, that release would have stopped the stream.
  EXPECT_EQ(Count("StopStream"), 0u);
  EXPECT_EQ(Count("StartStream"), 0u);
}

// Both the mode found after Init and hardware triggering are refused with the same status, so a
// caller cannot tell from the result which mode was active.
TEST_F(TriggerTest, SoftTriggerNeedsSoftwareTriggerMode) {
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->CameraSoftTrigger(), CAMERA_STATUS_FAILED);
  ctrl->Record().sLoadMode.iTriggerMode = TRIGGER_MODE_HARDWARE;
  EXPECT_EQ(ctrl->CameraSoftTrigger(), CAMERA_STATUS_FAILED);
}

// ---- snapshot resolution -----------------------------------------------------------------------

_tSdkImageResolution Custom(int w, int h, int fovW, int fovH, int hOff = 0, int vOff = 0) {
  _tSdkImageResolution r{};
  r.iIndex = TAVO_RESOLUTION_CUSTOM;
  r.iWidth = w;
  r.iHeight = h;
  r.iWidthFOV = fovW;
  r.iHeightFOV = fovH;
  r.iHOffset = hOff;
  r.iVOffset = vOff;
  // A deliberate leftover: a successful store has to reset this field to 0, which the table test
  // checks.
  r.iWidthOut = 77;
  return r;
}

TEST_F(TriggerTest, SnapshotResolutionIsNormalisedAndChecked) {
  TestControl bare(mgr.get());
  _tSdkImageResolution r = Custom(640, 480, 640, 480);
  EXPECT_EQ(bare.CameraSetResolutionForSnap(&r), CAMERA_STATUS_NOT_INITIALIZED);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->CameraSetResolutionForSnap(nullptr), CAMERA_STATUS_PARAMETER_INVALID);

  // The want fields count only when result is 0. For refused input the test checks instead that
  // the stored width is still 0.
  struct Case {
    const char* name;
    _tSdkImageResolution in;
    int result;
    int wantW, wantH, wantIndex;
  };
  // The field of view is twice the size in both directions, 640 to 320 and 480 to 240. That fits
  // read mode 1 and would not match without a read mode.
  _tSdkImageResolution readMode = Custom(320, 240, 640, 480);
  readMode.uReadMode = 1;  // mask bit 0
  _tSdkImageResolution badMode = readMode;
  badMode.uReadMode = 2;  // mask bit 1 is not set
  _tSdkImageResolution preset = Custom(640, 480, 640, 480);
  preset.iIndex = 1;
  // Sizes are rounded down before they are compared: 601 becomes 600 and then equals its field of
  // view, and 1282 becomes 1280. 1284 is already a multiple of 4, so it stays above the limit of
  // 1280. An offset of 700 plus a width of 640 gives 1340, past the same edge.
  const Case cases[] = {
      {"odd height", Custom(640, 601, 640, 600), 0, 640, 600, 255},
      {"width to a multiple of 4", Custom(1282, 480, 1280, 480), 0, 1280, 480, 255},
      {"read mode", readMode, 0, 320, 240, 255},
      {"unsupported read mode", badMode, CAMERA_STATUS_PARAMETER_INVALID, 0, 0, 0},
      {"field of view not size x factor", Custom(640, 480, 1280, 480),
       CAMERA_STATUS_PARAMETER_INVALID, 0, 0, 0},
      {"wider than the sensor", Custom(1284, 480, 1284, 480), CAMERA_STATUS_PARAMETER_INVALID, 0,
       0, 0},
      {"beyond the sensor's edge", Custom(640, 480, 640, 480, 700, 0),
       CAMERA_STATUS_PARAMETER_INVALID, 0, 0, 0},
      {"negative offset", Custom(640, 480, 640, 480, -2, 0), CAMERA_STATUS_PARAMETER_INVALID, 0,
       0, 0},
      {"a preset", preset, 0, 640, 480, 1},
  };
  for (const auto& c : cases) {
    // Cleared in every round, so a value stored by an earlier case cannot make a later one pass.
    // The setter gets a copy because it may write to its argument.
    ctrl->Record().sSnapResolution = _tSdkImageResolution{};
    _tSdkImageResolution in = c.in;
    EXPECT_EQ(ctrl->CameraSetResolutionForSnap(&in), c.result) << c.name;
    const _tSdkImageResolution& stored = ctrl->Record().sSnapResolution;
    if (c.result != 0) {
      EXPECT_EQ(stored.iWidth, 0) << c.name;  // nothing stored
      continue;
    }
    EXPECT_EQ(stored.iWidth, c.wantW) << c.name;
    EXPECT_EQ(stored.iHeight, c.wantH) << c.name;
    EXPECT_EQ(stored.iIndex, c.wantIndex) << c.name;
    EXPECT_EQ(stored.iWidthOut, 0) << c.name;
  }
  // The preset itself is stored, description included.
  EXPECT_STREQ(ctrl->Record().sSnapResolution.acDescription, "640X480");
  EXPECT_EQ(Count("OpenStream"), 1u);  // the stream was not touched
}

// With width and height zero, the given index 9 is ignored. The running index 1 replaces it, also
// in the caller's struct, and that preset's 640 is stored. With running index 5 the call still
// returns 0 but stores nothing.
TEST_F(TriggerTest, SnapshotResolutionWithoutSizeFollowsTheRunningIndex) {
  ASSERT_EQ(Init(), 0);
  _tSdkImageResolution r{};
  r.iIndex = 9;
  ctrl->Record().sLoadMode.iResolutionIndex = 1;
  ASSERT_EQ(ctrl->CameraSetResolutionForSnap(&r), 0);
  EXPECT_EQ(r.iIndex, 1);
  EXPECT_EQ(ctrl->Record().sSnapResolution.iWidth, 640);
  ctrl->Record().sLoadMode.iResolutionIndex = 5;  // not a preset: nothing stored
  ctrl->Record().sSnapResolution = _tSdkImageResolution{};
  ASSERT_EQ(ctrl->CameraSetResolutionForSnap(&r), 0);
  EXPECT_EQ(ctrl->Record().sSnapResolution.iWidth, 0);
}

TEST_F(TriggerTest, SnapshotResolutionReadsBackTheRunningOneWhenUnset) {
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->CameraGetResolutionForSnap(nullptr), 0);
  _tSdkImageResolution out{};
  ASSERT_EQ(ctrl->CameraGetResolutionForSnap(&out), 0);
  EXPECT_EQ(out.iWidth, 1280);
  _tSdkImageResolution r = Custom(640, 480, 640, 480);
  ASSERT_EQ(ctrl->CameraSetResolutionForSnap(&r), 0);
  ASSERT_EQ(ctrl->CameraGetResolutionForSnap(&out), 0);
  EXPECT_EQ(out.iWidth, 640);
}

// ---- snapshot to buffer ------------------------------------------------------------------------

TEST_F(TriggerTest, SnapshotStateChecks) {
  // Distinguishes two states: a control without Init answers NOT_INITIALIZED, while one whose Init
  // ended without a device configuration exists but refuses snapshots and their resolution with
  // FAILED.
  TestControl bare(mgr.get());
  void* frame = nullptr;
  EXPECT_EQ(bare.CameraSnapToBuffer(&frame, nullptr, nullptr, 10), CAMERA_STATUS_NOT_INITIALIZED);
  cam->config.result = CAMERA_STATUS_NO_DEVICE_CONFIG;
  ASSERT_EQ(Init(), CAMERA_STATUS_INIT_WITHOUT_CONFIG);
  EXPECT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, nullptr, 10), CAMERA_STATUS_FAILED);
  _tSdkImageResolution r = Custom(640, 480, 640, 480);
  EXPECT_EQ(ctrl->CameraSetResolutionForSnap(&r), CAMERA_STATUS_FAILED);
}

TEST_F(TriggerTest, SnapshotAtItsOwnResolutionSwitchesAndSwitchesBack) {
  ASSERT_EQ(Init(), 0);
  _tSdkImageResolution r = Custom(640, 480, 640, 480);
  // A preset index other than the running 0 makes the two stream openings distinguishable by their
  // first argument.
  r.iIndex = 1;
  ASSERT_EQ(ctrl->CameraSetResolutionForSnap(&r), 0);
  EXPECT_EQ(ctrl->CameraSnapToBuffer(nullptr, nullptr, nullptr, 10),
            CAMERA_STATUS_PARAMETER_INVALID);
  cam->sensor->imageInfo.dExposureTime = 1234.0;
  cam->seq->Clear();
  tavo_test::LogCapture log;
  void* frame = nullptr;
  _stImageInfo info{};
  unsigned char* data = nullptr;
  {
    // The feeder lives in its own block so that its thread has been joined before the operations
    // are examined; no push can run alongside the checks.
    Feeder feeder(*cam);
    ASSERT_EQ(ctrl->CameraSnapToBuffer(&frame, &info, &data, 1000), 0);
  }
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(data, nullptr);
  // The width is that of the pushed 32 by 16 frame and not the 640 of the resolution, so the image
  // information describes the frame actually delivered.
  EXPECT_EQ(info.uWidth, 32u);
  EXPECT_EQ(info.dExposureTime, 1234.0);  // as the sensor reported before the snapshot
  EXPECT_EQ(log.Count(kSwitchLine), 2u);
  const auto opens = cam->seq->Calls("OpenStream");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].args[0], 1);  // the snapshot resolution
  EXPECT_EQ(opens[1].args[0], 0);  // and back
  EXPECT_EQ(ctrl->CurResolution().iIndex, 0);
  EXPECT_EQ(ctrl->Record().sLoadMode.iResolutionIndex, 0);
  // It was stopped before, so it is stopped after.
  EXPECT_FALSE(ctrl->Playing());
  const auto ops = cam->Ops();
  // Looks at what followed the last opening, the switch back. Capture has to be stopped there and
  // not started again.
  const auto lastOpen = std::find(ops.rbegin(), ops.rend(), "OpenStream");
  EXPECT_NE(std::find(ops.rbegin(), lastOpen, "StopCapture"), lastOpen);
  EXPECT_EQ(std::find(ops.rbegin(), lastOpen, "StartCapture"), lastOpen);
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
}

// No snapshot resolution was set, so the snapshot takes the next frame of the running stream,
// without reopening it or stopping capture.
TEST_F(TriggerTest, SnapshotAtTheRunningResolutionKeepsTheStream) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  cam->seq->Clear();
  void* frame = nullptr;
  {
    Feeder feeder(*cam);
    ASSERT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, nullptr, 1000), 0);
  }
  EXPECT_EQ(Count("OpenStream"), 0u);
  EXPECT_EQ(Count("StopCapture"), 0u);
  EXPECT_TRUE(ctrl->Playing());
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
}

TEST_F(TriggerTest, SnapshotWaitGrowsWithTheExposureAndIsBounded) {
  // Slower than the other tests: the upper bounds leave room for a loaded
  // machine (a quarter of a second of real time or more).
  tavo::Clock::Instance().SetSpeedFactor(10.0);
  cam->sensor->imageInfo.dExposureTime = 1e6;  // 1 s: waits 1e6 / 300 ms
  ASSERT_EQ(Init(), 0);
  // Non-null start values show that a timeout clears both output pointers; with null they would
  // prove nothing.
  void* frame = reinterpret_cast<void*>(1);
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  auto start = tavo::Clock::Instance().now();
  EXPECT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, &data, 100), CAMERA_STATUS_TIME_OUT);
  // The 3333 ms from the exposure win over the requested 100. The span up to 6000 is 2667 virtual
  // ms, about 267 ms of real time at factor 10.
  EXPECT_GE(VirtualMs(start), 3333.0);
  EXPECT_LT(VirtualMs(start), 6000.0);
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(data, nullptr);

  // A bucket error other than a lost camera does not keep it waiting.
  cam->Producer()->SetError(CAMERA_STATUS_PARAMETER_INVALID);
  // An exposure of 1000 gives only about 3 ms, so the requested 200 decides this time. It is
  // changed after Init, which shows that the exposure is read anew for each snapshot.
  cam->sensor->imageInfo.dExposureTime = 1000.0;
  start = tavo::Clock::Instance().now();
  EXPECT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, nullptr, 200), CAMERA_STATUS_TIME_OUT);
  EXPECT_GE(VirtualMs(start), 200.0);
  EXPECT_LT(VirtualMs(start), 3000.0);  // not the 3333 ms of the exposure before
}

// The time left is passed on in whole milliseconds; rounded down, the wait
// would end up to a millisecond early. Many waits of other lengths meet the
// deadline at other phases.
TEST_F(TriggerTest, SnapshotTimeOutNeverEndsBeforeItsTime) {
  tavo::Clock::Instance().SetSpeedFactor(kSpeed);
  cam->sensor->imageInfo.dExposureTime = 1000.0;
  ASSERT_EQ(Init(), 0);
  cam->Producer()->SetError(CAMERA_STATUS_PARAMETER_INVALID);  // every fetch fails at once
  void* frame = nullptr;
  // The hundred waits from 40 to 139 ms add up to 8950 virtual ms, about 179 ms of real time at
  // factor 50. The short exposure stays below all of them and does not lengthen any wait.
  for (unsigned waitMs = 40; waitMs < 140; ++waitMs) {
    const auto start = tavo::Clock::Instance().now();
    ASSERT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, nullptr, waitMs), CAMERA_STATUS_TIME_OUT);
    ASSERT_GE(VirtualMs(start), static_cast<double>(waitMs)) << "wait of " << waitMs << " ms";
  }
}

TEST_F(TriggerTest, SnapshotWithoutTimeLimitWaitsForTheFrame) {
  tavo::Clock::Instance().SetSpeedFactor(kSpeed);
  ASSERT_EQ(Init(), 0);
  // Taken before the feeder starts, so its ten seconds lie inside the wait.
  const auto start = tavo::Clock::Instance().now();
  std::thread late([&] {
    tavo::Clock::Instance().sleep_for(10s);
    while (!Push()) std::this_thread::sleep_for(1ms);
  });
  void* frame = nullptr;
  // The largest 32-bit value stands for no time limit. A failure here must not leave the function,
  // because the thread below still has to be joined, so the check is an EXPECT.
  EXPECT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, nullptr, 0xFFFFFFFFu), 0);
  EXPECT_GE(VirtualMs(start), 10000.0);
  late.join();
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
}

// The caller sees an ordinary timeout even though the camera is gone. The loss shows in the
// control's state: it is registered for reconnection, counted once and no longer playing.
TEST_F(TriggerTest, CameraLostDuringTheSnapshotIsRegistered) {
  ASSERT_EQ(Init(), 0);
  cam->seq->Fail("CloseStream", CAMERA_STATUS_FAILED);  // stays hidden from the watcher
  cam->Producer()->SetError(CAMERA_STATUS_DEVICE_LOST);
  tavo_test::LogCapture log;
  void* frame = nullptr;
  EXPECT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, nullptr, 100), CAMERA_STATUS_TIME_OUT);
  EXPECT_TRUE(ctrl->KLive_IsRegister());
  EXPECT_TRUE(log.Contains("__T(\"lost device register!!!!\\n\")"));
  EXPECT_EQ(ctrl->CameraGetReconnectCount(), 1);
  EXPECT_FALSE(ctrl->Playing());
}

// No soft trigger is issued by the test; the snapshot makes its own and uses it up, so none is
// pending afterwards. The stop count is taken after the feeder has ended, so the extra stop comes
// from the release.
TEST_F(TriggerTest, SnapshotInEmulatedTriggerModeAnswersItsOwnTrigger) {
  ASSERT_EQ(Init(), 0);
  SoftwareTriggerMode(true);
  cam->seq->Clear();
  void* frame = nullptr;
  {
    Feeder feeder(*cam);
    ASSERT_EQ(ctrl->CameraSnapToBuffer(&frame, nullptr, nullptr, 1000), 0);
  }
  EXPECT_GE(Count("StartStream"), 1u);
  EXPECT_EQ(ctrl->PendingTriggers(), 0u);
  const size_t stops = Count("StopStream");
  ASSERT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
  EXPECT_EQ(Count("StopStream"), stops + 1);  // no trigger left: stopped again
}

}  // namespace
