// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
// The controller's exposure, white-balance and image-processing setters and
// getters on a fake camera: (state, AE/WB mode, input) to (result, recorded
// value, call made), one table per setter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "platform/Clock.h"

namespace {

using tavo_test::FakeCamera;

// Opens the controller's protected state to the tests. They plant values straight into the record,
// call a public setter or getter, then look at the record again, so a wrong setter cannot hide
// behind a matching getter.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  // Hands out the live record, not a copy. Writes through it skip every check in the setters,
  // which is how a test gets an auto-exposure state of 2, a value the bool setter does not store.
  CameraParam03& Record() { return m_cameraParam; }
  // The word index is not range-checked here. The tests use word 1 for one-push white balance and
  // word 8 for a sensor that takes the exposure target itself.
  uint32_t& IspCapability(int word) { return m_ispCapability[word]; }
  void SetDisplayInit(bool on) { m_bDisplayInit = on; }
  uint32_t OnceWbServed() const { return mWb.OnceWbServed(); }
  // What frame processing does after every frame.
  void SignalFrameProcessed() {
    { std::lock_guard<std::mutex> lock(m_wbMutex); }
    // The mutex is taken and released before this notify. A waiter that has tested its condition
    // but is not yet asleep still holds the mutex, so passing through it first keeps the wake-up
    // from falling into that gap and being lost.
    m_wbCond.notify_all();
  }
  // The window auto exposure works with once a frame has applied the
  // pending settings.
  std::vector<unsigned> AppliedAeWindow() {
    // A flat grey frame with one byte per pixel, so its 256 bytes agree with the uBytes value set
    // below. Its brightness does not matter, because only the window is of interest.
    std::vector<uint8_t> data(16 * 16, 100);
    _stImageInfo info{};
    info.uWidth = info.uHeight = 16;
    info.uBytes = 16 * 16;
    info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
    info.dLineTime = 20.0;
    unsigned lines = 0, gain = 0;
    // Run for its side effect of applying the pending settings. The line count and gain it
    // proposes are dropped, and the window must be read after this call, not before.
    mExposure.AEProcess(&info, data.data(), 0, &lines, &gain);
    std::vector<unsigned> w(4);
    // Asks the exposure object itself, so the result is in raw sensor pixels. The controller's own
    // getter would map the window back through the mirroring and hide what the object works with.
    mExposure.CE_CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]);
    return w;
  }
};

// The controller's state before a call.
enum class State { kReady, kNotInitialized, kNoConfig };

// Fixture for the tests that need a controller. Table tests call Open and Close once per row, so
// each row starts with a new controller and an empty call log.
class SettingsTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  // Opens the camera in `state` and clears the call log; with kNotInitialized
  // the controller is made but never initialised.
  void Open(State state) {
    // Capability limits of the processing setters.
    _tDeviceCfg& cfg = cam->config.cfg;
    // The limits go into the fake's configuration before Init runs, so that they are in place when
    // the controller reads it.
    tavo_test::SetProcessingLimits(cfg);
    cam->sensor->sensorCfg.sResolutionRange.iWidthMax = 1280;
    cam->sensor->sensorCfg.sResolutionRange.iHeightMax = 960;
    if (state == State::kNotInitialized) {
      // Only the constructor runs here. The record can still be read and written, which lets the
      // refusal rows check that nothing in it changed.
      ctrl = std::make_unique<TestControl>(mgr.get());
    } else {
      // Set on both paths, not just for the failure, so a kReady row that follows a kNoConfig row
      // does not depend on the result left by that row.
      cam->config.result = state == State::kNoConfig ? CAMERA_STATUS_NO_DEVICE_CONFIG : 0;
      const int r = Init();
      // A failed ASSERT in a helper leaves only the helper. The calling test carries on with a
      // controller in the wrong state, so later failures in the same row may just be consequences
      // of this one.
      ASSERT_EQ(r, state == State::kReady ? 0 : CAMERA_STATUS_INIT_WITHOUT_CONFIG);
    }
    // Drops the calls made by Init, so a test can compare the whole list for an operation with
    // just what its own setter call caused.
    cam->seq->Clear();
  }
  void TearDown() override {
    ControllerTest::TearDown();
    // The clock is one shared instance for the whole process. Without this reset, the slowed or
    // hurried time of the one-push tests would carry over into whichever test runs next. It comes
    // after the base teardown, which therefore still runs at the test's own speed.
    tavo::Clock::Instance().SetSpeedFactor(1.0);
  }
  // A reference into the live record, valid only while the current controller exists. Call it
  // again after each Open.
  _tIspAe& Ae() { return ctrl->Record().sLoadMode.sIspAe; }
  // The integer arguments of every call of `op` since Open.
  std::vector<std::vector<int64_t>> Args(const std::string& op) const {
    // One inner list per call, in log order. An operation that was not called gives an empty outer
    // list, which is what the refusal rows expect as {}.
    std::vector<std::vector<int64_t>> out;
    for (const auto& c : cam->seq->Calls(op)) out.push_back(c.args);
    return out;
  }
};

using Calls = std::vector<std::vector<int64_t>>;

// ---- manual gain ------------------------------------------------------------------------

TEST_F(SettingsTest, AnalogGainIsCheckedClampedWrittenAndReadBack) {
  // Sensor limits 1000..16000; the sensor reads back 3990 unless it fails.
  struct Case {
    const char* name;
    State state;
    uint32_t aeState;
    unsigned int gain;
    const char* failing;  // sensor operation made to fail, or null
    int result;
    // The exact calls expected. {} means the setter must return before it reaches the sensor,
    // while a failing write still lists its one attempt.
    Calls setGain;
    // Which source won: 3990 is the sensor's read-back, 16000 is the clamped request kept when the
    // read-back fails, and 1000 is the planted value left untouched.
    uint32_t recorded;
  } cases[] = {
      {"in range", State::kReady, 0, 4000, nullptr, 0, {{4000}}, 3990},
      {"below the minimum", State::kReady, 0, 500, nullptr, 0, {{1000}}, 3990},
      {"above the maximum", State::kReady, 0, 20000, nullptr, 0, {{16000}}, 3990},
      {"AE on", State::kReady, 1, 4000, nullptr, CAMERA_STATUS_PARAMETER_INVALID, {}, 1000},
      {"AE state 2 counts as on", State::kReady, 2, 4000, nullptr,
       CAMERA_STATUS_PARAMETER_INVALID, {}, 1000},
      {"read-back fails", State::kReady, 0, 20000, "GetGain", 0, {{16000}}, 16000},
      // A gain the camera did not take answers the failure, unrecorded.
      {"write fails", State::kReady, 0, 4000, "SetGain", CAMERA_STATUS_TIME_OUT, {{4000}}, 1000},
      {"not initialised", State::kNotInitialized, 0, 4000, nullptr,
       CAMERA_STATUS_NOT_INITIALIZED, {}, 1000},
      {"no configuration", State::kNoConfig, 0, 4000, nullptr, CAMERA_STATUS_FAILED, {}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.state);
    Ae().uAeState = c.aeState;
    // Planted after Open so that initialisation cannot overwrite it. Finding 1000 again after a
    // refusal or a failed write shows the record was left alone.
    Ae().uAnalogGain = 1000;
    // Deliberately different from every requested gain, so a record of 3990 can only have come
    // from the read-back.
    cam->sensor->imageInfo.uAnalogGain = 3990;
    // Armed after Open, so the failure hits the setter under test and not the initialisation.
    if (c.failing) cam->seq->Fail(c.failing, CAMERA_STATUS_TIME_OUT);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetAnalogGain(c.gain), c.result);
    EXPECT_EQ(Args("SetGain"), c.setGain);
    EXPECT_EQ(Ae().uAnalogGain, c.recorded);
    if (c.result == 0) {
      // The log carries the value finally recorded, not the one asked for: a request of 20000 logs
      // 3990, or 16000 if the read-back fails. The text matched includes the literal __T wrapper
      // and an escaped newline.
      EXPECT_TRUE(log.Contains("__T(\"CameraSetAnalogGain:" + std::to_string(c.recorded) +
                               "\\n\")"));
    }
    // Lifted before Close, so that shutting the controller down does not run into the injected
    // failure.
    cam->seq->ClearFailures();
    Close();
  }
}

TEST_F(SettingsTest, AnalogGainGetterAsksTheSensorAndFallsBackToTheRecord) {
  Open(State::kReady);
  // Record and sensor hold different values, so the number returned tells which of the two the
  // getter used.
  Ae().uAnalogGain = 2500;
  cam->sensor->imageInfo.uAnalogGain = 3000;
  EXPECT_EQ(ctrl->CameraGetAnalogGain(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  unsigned int gain = 0;
  EXPECT_EQ(ctrl->CameraGetAnalogGain(&gain), 0);
  EXPECT_EQ(gain, 3000u);
  cam->seq->Fail("GetGain", CAMERA_STATUS_DEVICE_LOST);
  // A failed sensor read is not reported. The caller gets status 0 and the recorded 2500, and
  // cannot tell it from a fresh reading.
  EXPECT_EQ(ctrl->CameraGetAnalogGain(&gain), 0);
  EXPECT_EQ(gain, 2500u);
}

// ---- manual exposure ---------------------------------------------------------------------

TEST_F(SettingsTest, ExposureTimeIsCheckedWrittenAndReadBack) {
  // The sensor reads back 4980 us (its nearest line) unless it fails.
  struct Case {
    const char* name;
    State state;
    uint32_t aeState;
    double us;
    const char* failing;
    int result;
    // The log keeps integer arguments, so a request of 5000.0 us appears as 5000. As with the
    // gain, {} means the sensor must not be called.
    Calls setExposure;
    // 4980 is the read-back, 5000 the request kept when the read-back fails, and 10000 the planted
    // value after a refusal or a failed write.
    double recorded;
  } cases[] = {
      {"manual", State::kReady, 0, 5000.0, nullptr, 0, {{5000}}, 4980.0},
      {"AE on", State::kReady, 1, 5000.0, nullptr, CAMERA_STATUS_PARAMETER_INVALID, {}, 10000.0},
      {"read-back fails", State::kReady, 0, 5000.0, "GetExposure", 0, {{5000}}, 5000.0},
      {"write fails", State::kReady, 0, 7000.0, "SetExposure", CAMERA_STATUS_TIME_OUT, {{7000}},
       10000.0},
      {"not initialised", State::kNotInitialized, 0, 5000.0, nullptr,
       CAMERA_STATUS_NOT_INITIALIZED, {}, 10000.0},
      {"no configuration", State::kNoConfig, 0, 5000.0, nullptr, CAMERA_STATUS_FAILED, {},
       10000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.state);
    Ae().uAeState = c.aeState;
    Ae().dExposureTime = 10000.0;
    cam->sensor->imageInfo.dExposureTime = 4980.0;
    // In the failed write row the sensor could still be read as 4980, yet 10000 must stay on
    // record: after a failed write the setter stops and does not record a read-back.
    if (c.failing) cam->seq->Fail(c.failing, CAMERA_STATUS_TIME_OUT);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetExposureTime(c.us), c.result);
    EXPECT_EQ(Args("SetExposure"), c.setExposure);
    const double recorded = Ae().dExposureTime;
    EXPECT_EQ(recorded, c.recorded);
    if (c.result == 0) {
      char line[64];
      // %f prints six decimals, so 4980 must appear as 4980.000000. The line is built with the
      // same conversion because std::to_string or a stream could differ in form.
      std::snprintf(line, sizeof line, "__T(\"CameraSetExposureTime:%f\\n\")", c.recorded);
      EXPECT_TRUE(log.Contains(line)) << line;
    }
    cam->seq->ClearFailures();
    Close();
  }
}

TEST_F(SettingsTest, ExposureGetterAsksTheSensorAndFallsBackToTheRecord) {
  Open(State::kReady);
  Ae().dExposureTime = 1234.0;
  cam->sensor->imageInfo.dExposureTime = 800.0;
  EXPECT_EQ(ctrl->CameraGetExposureTime(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  double us = 0;
  EXPECT_EQ(ctrl->CameraGetExposureTime(&us), 0);
  EXPECT_EQ(us, 800.0);
  cam->seq->Fail("GetExposure", CAMERA_STATUS_DEVICE_LOST);
  // As with the gain, a lost device still gives status 0, here with the recorded 1234 us.
  EXPECT_EQ(ctrl->CameraGetExposureTime(&us), 0);
  EXPECT_EQ(us, 1234.0);
}

// ---- auto exposure on/off -----------------------------------------------------------------

TEST_F(SettingsTest, AeStateIsNeverRefusedAndReadsBackAsATruthValue) {
  // All three states behave alike: the switch changes the record and answers 0 even before
  // initialisation or without a configuration. The manual gain and exposure setters, in contrast,
  // refuse in the last two.
  for (State s : {State::kReady, State::kNotInitialized, State::kNoConfig}) {
    Open(s);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetAeState(false), 0);
    EXPECT_EQ(Ae().uAeState, 0u);
    // Starts as true so that the expected false must have been written by the getter.
    bool on = true;
    EXPECT_EQ(ctrl->CameraGetAeState(&on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(ctrl->CameraSetAeState(true), 0);
    EXPECT_EQ(Ae().uAeState, 1u);
    EXPECT_TRUE(log.Contains("__T(\"CameraSetAeState  1\\n\")"));
    // Planted directly, as the setter stores just 0 or 1. The getter must treat any non-zero state
    // as on instead of comparing with 1.
    Ae().uAeState = 2;
    EXPECT_EQ(ctrl->CameraGetAeState(&on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(ctrl->CameraGetAeState(nullptr), 0);
    Close();
  }
}

// ---- image processor output ----------------------------------------------------------------

TEST_F(SettingsTest, IspOutFormatMapsTheMonoClassAndIsRefusedWhenNotReady) {
  struct Case {
    State state;
    uint32_t format;
    int result;
    // The bare class value 0x01000000 is completed to 0x01080000, while a full format is kept as
    // given. In the refused rows the 0 is the value planted before the call.
    uint32_t recorded;
  } cases[] = {
      {State::kReady, 0x01000000, 0, 0x01080000},
      {State::kReady, CAMERA_MEDIA_TYPE_RGB8, 0, CAMERA_MEDIA_TYPE_RGB8},
      {State::kNotInitialized, CAMERA_MEDIA_TYPE_RGB8, CAMERA_STATUS_NOT_INITIALIZED, 0},
      {State::kNoConfig, CAMERA_MEDIA_TYPE_RGB8, CAMERA_STATUS_FAILED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Open(c.state);
    ctrl->Record().sLoadMode.uIspOutFormat = 0;
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetIspOutFormat(static_cast<int>(c.format)), c.result);
    // Starts at a value no row expects, so a getter that answers 0 without writing its output is
    // noticed.
    int got = -1;
    EXPECT_EQ(ctrl->CameraGetIspOutFormat(&got), 0);
    // The getter works with int. The cast back to unsigned compares the bit pattern, so a format
    // with the top bit set would not fail merely because of its sign.
    EXPECT_EQ(static_cast<uint32_t>(got), c.recorded);
    if (c.result == 0) {
      char line[80];
      std::snprintf(line, sizeof line, "__T(\"CameraSetIspOutFormat  MediaTypeMode:0X%x\\n\")",
                    c.recorded);
      EXPECT_TRUE(log.Contains(line)) << line;
    }
    EXPECT_EQ(ctrl->CameraGetIspOutFormat(nullptr), 0);
    Close();
  }
}

// ---- the window transforms ------------------------------------------------------------------

// A geometry: read mode, offsets, sensor area, output size and mirroring.
ReferWindow_Tag Geometry(uint32_t readMode, int hOff, int vOff, int fovW, int fovH, int outW,
                         int outH, bool mirrorH = false, bool mirrorV = false) {
  // Value-initialised, so the fields not set below are zero and cannot carry stray data into the
  // transforms.
  ReferWindow_Tag g{};
  g.sResolution.uReadMode = readMode;
  g.sResolution.iHOffset = hOff;
  g.sResolution.iVOffset = vOff;
  g.sResolution.iWidthFOV = fovW;
  g.sResolution.iHeightFOV = fovH;
  g.sResolution.iWidth = outW;
  g.sResolution.iHeight = outH;
  g.bMirrorH = mirrorH;
  g.bMirrorV = mirrorV;
  return g;
}

// Both transforms are static, so no camera is needed. Each takes a window in the source geometry
// to sensor pixels, then into the destination geometry. They differ at the end: the get form clips
// to the destination image, while the set form keeps what hangs over.
TEST(WindowTransform, CarriesWindowsThroughSensorPixels) {
  // Sensor 1280 x 960 throughout.
  const ReferWindow_Tag full = Geometry(0, 0, 0, 1280, 960, 1280, 960);
  const ReferWindow_Tag fullMirrorH = Geometry(0, 0, 0, 1280, 960, 1280, 960, true);
  const ReferWindow_Tag fullMirrorV = Geometry(0, 0, 0, 1280, 960, 1280, 960, false, true);
  // Covers the whole sensor with half as many pixels each way, so one pixel stands for two sensor
  // pixels. Going to the full geometry doubles coordinates and coming from it halves them.
  const ReferWindow_Tag half = Geometry(1, 0, 0, 1280, 960, 640, 480);
  // An image that starts at sensor column 100 and is 1000 pixels wide. Sensor column 100 is
  // therefore its column 0, and windows starting further left overhang it.
  const ReferWindow_Tag shifted = Geometry(0, 100, 0, 1000, 960, 1000, 960);
  const ReferWindow_Tag shiftedMirror = Geometry(0, 100, 0, 1000, 960, 1000, 960, true);
  struct Case {
    const char* name;
    unsigned x, y, w, h;
    ReferWindow_Tag src, dst;
    // Edges, not sizes, with right and bottom just past the window: x 10 and width 100 give 10 and
    // 110.
    int set[4];  // left, top, right, bottom
    int get[4];
  } cases[] = {
      {"zero width", 10, 10, 0, 50, full, full, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"zero height", 10, 10, 50, 0, full, full, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"same geometry", 10, 20, 100, 50, full, full, {10, 20, 110, 70}, {10, 20, 110, 70}},
      // X = 1280 - 0 - 0 - 100 = 1180; mirrored back: 1280 - 1280 = 0.
      {"mirrored", 0, 0, 100, 100, fullMirrorH, fullMirrorH, {1180, 0, 1280, 100},
       {0, 0, 100, 100}},
      // Y = 960 - 10 - 40 = 910; the get form mirrors back to 10.
      {"mirrored vertically", 5, 10, 20, 40, fullMirrorV, fullMirrorV, {5, 910, 25, 950},
       {5, 10, 25, 50}},
      // Factor 2 to factor 1: (20, 40, 200, 100).
      {"read mode 1 to 0", 10, 20, 100, 50, half, full, {20, 40, 220, 140}, {20, 40, 220, 140}},
      // (1200, 800, 200, 200): the set form keeps the overhang, the get form clips.
      {"clipped to the image", 600, 400, 100, 100, half, full, {1200, 800, 1400, 1000},
       {1200, 800, 1280, 960}},
      {"read mode 0 to 1", 100, 60, 200, 100, full, half, {50, 30, 150, 80}, {50, 30, 150, 80}},
      // X = 50 < 100: W = 100 + 50 - 100 = 50 from X = 100.
      {"left overhang", 50, 0, 100, 100, full, shifted, {0, 0, 50, 100}, {0, 0, 50, 100}},
      // W = 40 + 0 - 100 < 0 becomes the area width less the offset: 900.
      {"left overhang past the width", 0, 0, 40, 100, full, shifted, {0, 0, 900, 100},
       {0, 0, 900, 100}},
      // X = 1280 - 100 - 0 - 100 = 1080, left 980; mirrored into a 1000-wide image:
      // 1000 - 1080 < 0 becomes 0.
      {"mirrored with an offset", 0, 0, 100, 10, shiftedMirror, shiftedMirror, {980, 0, 1080, 10},
       {0, 0, 100, 10}},
      // Wholly right of the 640-wide image: no size, never a negative one.
      {"outside the image", 1300, 0, 100, 10, full, half, {650, 0, 700, 5}, {650, 0, 650, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reused for both calls. The expectations for set and get are checked separately, each right
    // after its own call.
    int rect[4];
    CameraControl::CameraSetValidWindow(c.x, c.y, c.w, c.h, c.src, c.dst, 1280, 960, rect);
    // Copied into vectors because EXPECT_EQ on plain arrays would compare their addresses, not
    // their contents.
    EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(c.set, c.set + 4));
    CameraControl::CameraGetValidWindow(c.x, c.y, c.w, c.h, c.src, c.dst, 1280, 960, rect);
    EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(c.get, c.get + 4));
  }
}

TEST_F(SettingsTest, WindowsAreRecordedWithTheirGeometry) {
  Open(State::kReady);  // preset 0: 1280 x 960, offsets 0, read mode 0
  using Window = std::vector<unsigned>;
  // Fills the four values with 99 before asking, so a getter that answers 0 but leaves an output
  // alone cannot pass on leftover zeros.
  auto aeWindow = [&] {
    Window w(4, 99);
    EXPECT_EQ(ctrl->CameraGetAeWindow(&w[0], &w[1], &w[2], &w[3]), 0);
    return w;
  };
  // Points into the live record, so it shows later changes without being fetched again. It must
  // not be used once the controller is closed.
  const uint32_t* recAe = ctrl->Record().sLoadMode.sIspAe.uAeWindow;

  // An odd width of 1 becomes 0: recorded as given, read back as empty.
  EXPECT_EQ(ctrl->CameraSetAeWindow(10, 10, 1, 50), 0);
  EXPECT_EQ(Window(recAe, recAe + 4), (Window{10, 10, 0, 50}));
  // With no width left, the whole window reads back as zeros, although the record still holds its
  // position and height.
  EXPECT_EQ(aeWindow(), (Window{0, 0, 0, 0}));

  // Mirrored horizontally, the auto-exposure object works in raw pixels.
  ASSERT_EQ(ctrl->CameraSetMirror(0, true), 0);
  tavo_test::LogCapture log;
  // The odd width 101 is rounded down to 100 before it is logged, recorded and mirrored.
  EXPECT_EQ(ctrl->CameraSetAeWindow(0, 0, 101, 100), 0);
  EXPECT_TRUE(log.Contains("__T(\"CameraSetAeWindow  left:0,top:0,width:100,height:100\\n\")"));
  // On a sensor 1280 wide, the left edge moves to 1280 - 0 - 100 = 1180. The getter below undoes
  // this and shows the window where the caller put it.
  EXPECT_EQ(ctrl->AppliedAeWindow(), (Window{1180, 0, 100, 100}));
  EXPECT_EQ(aeWindow(), (Window{0, 0, 100, 100}));
  // The geometry in force at the time of the call is stored beside the window. Later reads need it
  // to find the same sensor pixels after mirroring or resolution has changed.
  EXPECT_EQ(ctrl->Record().sAeRefer.bMirrorH, 1u);
  EXPECT_EQ(ctrl->Record().sAeRefer.sResolution.iWidth, 1280);
  // Mirroring switched off afterwards: the same sensor pixels, now on the right.
  ASSERT_EQ(ctrl->CameraSetMirror(0, false), 0);
  // The stored geometry is still mirrored but the current one is not, so just one of the two flips
  // remains and the window reads back at 1180. Neither the setter nor the record was touched in
  // between.
  EXPECT_EQ(aeWindow(), (Window{1180, 0, 100, 100}));

  // A size of 0xFFFFFFFF stands for the whole current image.
  ctrl->Record().sLoadMode.sIspAe.uAeWindow[2] = 0xFFFFFFFF;
  // The planted width alone is enough. Position and height still hold the earlier window, yet the
  // answer is the full image.
  EXPECT_EQ(aeWindow(), (Window{0, 0, 1280, 960}));
  EXPECT_EQ(ctrl->CameraGetAeWindow(nullptr, nullptr, nullptr, nullptr), 0);

  // The white-balance window follows the same rules.
  EXPECT_EQ(ctrl->CameraSetWbWindow(20, 30, 41, 60), 0);
  const uint32_t* recWb = ctrl->Record().sLoadMode.sIspWb.uWbWindow;
  EXPECT_EQ(Window(recWb, recWb + 4), (Window{20, 30, 40, 60}));
  Window wb(4);
  EXPECT_EQ(ctrl->CameraGetWbWindow(&wb[0], &wb[1], &wb[2], &wb[3]), 0);
  // Mirroring is off by now, so the window comes back where it was put, with just the odd width 41
  // lowered to 40.
  EXPECT_EQ(wb, (Window{20, 30, 40, 60}));
}

// ---- the other setters: refusals, clamps and records -----------------------------------------

struct SetterCase {
  const char* name;
  State state;
  uint32_t aeState;
  uint32_t wbMode;
  // Takes the controller as an argument because the table is built before any controller exists,
  // and each row then runs on its own.
  std::function<int(TestControl&)> call;
  int result;
  // Widened to int64_t so that signed, unsigned and flag fields can share one column and be
  // compared without surprises from mixed signs.
  std::function<int64_t(TestControl&)> recorded;
  int64_t expected;  // the recorded value after the call
};

TEST_F(SettingsTest, SettersRefuseClampAndRecord) {
  // The explicit return type matters. Plain auto would return a copy, and the values planted
  // through this lambda further down would be lost.
  auto ae = [](TestControl& c) -> _tIspAe& { return c.Record().sLoadMode.sIspAe; };
  auto mode = [](TestControl& c) -> _tDevLoadMode& { return c.Record().sLoadMode; };
  // Lies outside the exposure target range of 20 to 235 and is neither 0 nor 1. An untouched field
  // therefore cannot be mistaken for a clamped value or a switch that was set.
  const int64_t kBefore = 7;  // what each recorded field holds before the call
  // The reading lambdas capture ae and mode by reference, so the table must stay inside this test.
  // The two kinds of clamping differ: sharpness -5 becomes 4294967291 as unsigned and ends at the
  // maximum of 100, while LUT contrast -20 ends at 0. A new row that reads another field also
  // needs that field planted in the loop below.
  const SetterCase cases[] = {
      // AE target: clamped to 20..235.
      {"AE target above", State::kReady, 1, 0, [](TestControl& c) { return c.CameraSetAeTarget(300); },
       0, [&](TestControl& c) { return ae(c).uAeTarget; }, 235},
      {"AE target below", State::kReady, 1, 0, [](TestControl& c) { return c.CameraSetAeTarget(5); },
       0, [&](TestControl& c) { return ae(c).uAeTarget; }, 20},
      {"AE target not ready", State::kNotInitialized, 1, 0,
       [](TestControl& c) { return c.CameraSetAeTarget(100); }, CAMERA_STATUS_NOT_INITIALIZED,
       [&](TestControl& c) { return ae(c).uAeTarget; }, kBefore},
      {"AE target no config", State::kNoConfig, 1, 0,
       [](TestControl& c) { return c.CameraSetAeTarget(100); }, CAMERA_STATUS_FAILED,
       [&](TestControl& c) { return ae(c).uAeTarget; }, kBefore},
      // Switches and plain values, never refused.
      {"anti-flicker", State::kNotInitialized, 0, 0,
       [](TestControl& c) { return c.CameraSetAntiFlick(true); }, 0,
       [&](TestControl& c) { return ae(c).bAntiFlick; }, 1},
      {"light frequency", State::kNotInitialized, 0, 0,
       [](TestControl& c) { return c.CameraSetLightFrequency(2); }, 0,
       [&](TestControl& c) { return ae(c).iLightFrequency; }, 2},
      {"WB mode", State::kNotInitialized, 0, 0, [](TestControl& c) { return c.CameraSetWbMode(true); },
       0, [&](TestControl& c) { return mode(c).sIspWb.uWbMode; }, 1},
      {"dead pixels", State::kNotInitialized, 0, 0,
       [](TestControl& c) { return c.CameraSetCorrectDeadPixel(true); }, 0,
       [&](TestControl& c) { return mode(c).bDeadPixel; }, 1},
      // Exposure mode: only with auto exposure exactly on.
      {"exposure mode", State::kReady, 1, 0,
       [](TestControl& c) { return c.CameraSetAeExposureMode(1); }, 0,
       [&](TestControl& c) { return ae(c).iAeExposureMode; }, 1},
      {"exposure mode AE off", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetAeExposureMode(1); },
       CAMERA_STATUS_PARAMETER_INVALID, [&](TestControl& c) { return ae(c).iAeExposureMode; },
       kBefore},
      {"exposure mode AE state 2", State::kReady, 2, 0,
       [](TestControl& c) { return c.CameraSetAeExposureMode(1); },
       CAMERA_STATUS_PARAMETER_INVALID, [&](TestControl& c) { return ae(c).iAeExposureMode; },
       kBefore},
      // Visibility switches need the display.
      {"AE window visible without display", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetAeWinVisible(true); },
       CAMERA_STATUS_PARAMETER_INVALID,
       [](TestControl& c) { return c.Record().bAeWinVisible; }, kBefore},
      {"WB window visible without display", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetWbWinVisible(true); },
       CAMERA_STATUS_PARAMETER_INVALID,
       [](TestControl& c) { return c.Record().bWbWinVisible; }, kBefore},
      // Processing values: sharpness, saturation and contrast need only the
      // configuration, and clamp as unsigned (a negative value is above any
      // maximum).
      {"sharpness negative", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetSharpness(-5); }, 0,
       [&](TestControl& c) { return mode(c).iSharpness; }, 100},
      {"sharpness no config", State::kNoConfig, 0, 0,
       [](TestControl& c) { return c.CameraSetSharpness(50); }, CAMERA_STATUS_FAILED,
       [&](TestControl& c) { return mode(c).iSharpness; }, kBefore},
      {"saturation above", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetSaturation(300); }, 0,
       [&](TestControl& c) { return mode(c).iSaturation; }, 200},
      {"contrast below", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetContrast(5); }, 0,
       [&](TestControl& c) { return mode(c).iContrast; }, 10},
      {"contrast before init", State::kNotInitialized, 0, 0,
       [](TestControl& c) { return c.CameraSetContrast(50); }, CAMERA_STATUS_FAILED,
       [&](TestControl& c) { return mode(c).iContrast; }, kBefore},
      // LUT: the processor's refusal passes through and the record stays.
      {"gamma clamped", State::kReady, 0, 0, [](TestControl& c) { return c.CameraSetGamma(5000); },
       0, [&](TestControl& c) { return mode(c).iGamma; }, 1000},
      // (Before initialisation the processor has no tables and refuses.)
      {"gamma refused by the processor", State::kNotInitialized, 0, 0,
       [](TestControl& c) { return c.CameraSetGamma(200); }, CAMERA_STATUS_PARAMETER_INVALID, [&](TestControl& c) { return mode(c).iGamma; }, kBefore},
      {"LUT contrast clamped", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetContrastLut(-20); }, 0,
       [&](TestControl& c) { return mode(c).iContrastLut; }, 0},
      {"LUT mode", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetLutMode(LUT_MODE_CUSTOM); }, 0,
       [&](TestControl& c) { return mode(c).iLutMode; }, LUT_MODE_CUSTOM},
      {"custom LUT null", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetCustomLut(0, nullptr); }, CAMERA_STATUS_FAILED,
       [&](TestControl& c) { return mode(c).iLutMode; }, kBefore},
      {"Bayer mode", State::kNotInitialized, 0, 0,
       [](TestControl& c) { return c.CameraSetBayerAlgMode(1); }, 0,
       [](TestControl& c) { return c.Record().iBayerAlgMode; }, 1},
      // Mirror and monochrome need a ready camera; the direction is 0 or 1.
      {"mirror vertical", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetMirror(1, true); }, 0,
       [&](TestControl& c) { return mode(c).bMirrorV; }, 1},
      {"mirror direction 2", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetMirror(2, true); },
       CAMERA_STATUS_PARAMETER_INVALID, [&](TestControl& c) { return mode(c).bMirrorH; },
       kBefore},
      {"mirror not ready", State::kNotInitialized, 0, 0,
       [](TestControl& c) { return c.CameraSetMirror(0, true); }, CAMERA_STATUS_NOT_INITIALIZED,
       [&](TestControl& c) { return mode(c).bMirrorH; }, kBefore},
      {"monochrome", State::kReady, 0, 0,
       [](TestControl& c) { return c.CameraSetMonochrome(true); }, 0,
       [&](TestControl& c) { return mode(c).bMonochrome; }, 1},
      {"monochrome no config", State::kNoConfig, 0, 0,
       [](TestControl& c) { return c.CameraSetMonochrome(true); }, CAMERA_STATUS_FAILED,
       [&](TestControl& c) { return mode(c).bMonochrome; }, kBefore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.state);
    TestControl& t = *ctrl;
    // Written to the record after Open, past the setter, so that rows can ask for state 2 and
    // initialisation cannot overwrite it.
    ae(t).uAeState = c.aeState;
    // This is also the field the WB mode row reads. That row starts from its own wbMode of 0, so
    // the expected 1 shows a real change.
    mode(t).sIspWb.uWbMode = c.wbMode;
    // Every field a row reads starts at kBefore.
    ae(t).uAeTarget = ae(t).bAntiFlick = kBefore;
    ae(t).iLightFrequency = ae(t).iAeExposureMode = kBefore;
    // Planting 7 in a flag is intended: a refused switch must leave exactly 7, where a 0 or 1
    // would mean it was written.
    t.Record().bAeWinVisible = t.Record().bWbWinVisible = kBefore;
    mode(t).iSharpness = mode(t).iSaturation = mode(t).iContrast = kBefore;
    mode(t).iGamma = mode(t).iContrastLut = mode(t).iLutMode = kBefore;
    mode(t).bMirrorH = mode(t).bMirrorV = mode(t).bMonochrome = kBefore;
    mode(t).bDeadPixel = kBefore;
    t.Record().iBayerAlgMode = kBefore;
    // Must run before the recorded value is read. The two checks are separate so that a row can
    // catch a setter that answers an error but still changes the record.
    EXPECT_EQ(c.call(t), c.result);
    EXPECT_EQ(c.recorded(t), c.expected);
    Close();
  }
}

// ---- auto-exposure ranges -----------------------------------------------------------------------

TEST_F(SettingsTest, ExposureRangeIsFittedToTheSensorLines) {
  // Line time 20 us, 1..5000 lines: lo = 20 us, hi = 100000 us.
  struct Case {
    const char* name;
    State state;
    uint32_t aeState;
    double min, max;
    int result;
    // -1 is the planted value, so a refused range leaves both sides alone. Just one side is
    // fitted, the maximum first: 10..200000 becomes 10..100000 and keeps a minimum below the 20 us
    // limit, while 5..500 needs no change at the top and becomes 20..500.
    double recMin, recMax;
  } cases[] = {
      {"max above the longest", State::kReady, 1, 10.0, 200000.0, 0, 10.0, 100000.0},
      {"min below the shortest", State::kReady, 1, 5.0, 500.0, 0, 20.0, 500.0},
      {"inside", State::kReady, 1, 100.0, 900.0, 0, 100.0, 900.0},
      {"all above", State::kReady, 1, 200000.0, 300000.0, CAMERA_STATUS_PARAMETER_INVALID, -1, -1},
      {"all below", State::kReady, 1, 1.0, 10.0, CAMERA_STATUS_PARAMETER_INVALID, -1, -1},
      {"min above max", State::kReady, 1, 500.0, 100.0, CAMERA_STATUS_PARAMETER_INVALID, -1, -1},
      {"AE off", State::kReady, 0, 100.0, 900.0, CAMERA_STATUS_PARAMETER_INVALID, -1, -1},
      {"not ready", State::kNotInitialized, 1, 100.0, 900.0, CAMERA_STATUS_NOT_INITIALIZED, -1, -1},
      {"no config", State::kNoConfig, 1, 100.0, 900.0, CAMERA_STATUS_FAILED, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.state);
    Ae().uAeState = c.aeState;
    // Both sides are planted, since a refusal that had already stored one of them would leave a
    // half-changed range.
    Ae().dAeExposureMin = Ae().dAeExposureMax = -1.0;
    EXPECT_EQ(ctrl->CameraSetAeExposureRange(c.min, c.max), c.result);
    const double recMin = Ae().dAeExposureMin, recMax = Ae().dAeExposureMax;
    EXPECT_EQ(recMin, c.recMin);
    EXPECT_EQ(recMax, c.recMax);
    Close();
  }
}

TEST_F(SettingsTest, ExposureRangeReadsTheSensorLimitsForDefaults) {
  Open(State::kReady);
  // A negative value marks a side as not set. Each side is resolved alone, so here the minimum
  // comes from the sensor while the maximum stays at the recorded 3000.
  Ae().dAeExposureMin = -1.0;
  Ae().dAeExposureMax = 3000.0;
  double min = 0, max = 0;
  EXPECT_EQ(ctrl->CameraGetAeExposureRange(&min, &max), 0);
  EXPECT_EQ(min, 20.0);  // 1 line of 20 us
  EXPECT_EQ(max, 3000.0);
  Ae().dAeExposureMax = -1.0;
  // A null output is skipped without costing the caller the other one.
  EXPECT_EQ(ctrl->CameraGetAeExposureRange(nullptr, &max), 0);
  EXPECT_EQ(max, 100000.0);  // 5000 lines
  // Following the frame: one line up to the frame time (the fake's is 0).
  Ae().iAeExposureMode = 1;
  EXPECT_EQ(ctrl->CameraGetAeExposureRange(&min, &max), 0);
  EXPECT_EQ(min, 20.0);
  // In this mode the upper end comes from the frame time, not from the sensor's 5000 lines, which
  // gave 100000 just before.
  EXPECT_EQ(max, 0.0);
}

TEST_F(SettingsTest, GainRangeIsFittedToTheSensorAndNeverRunsBackwards) {
  // Sensor gain 1000..16000.
  struct Case {
    const char* name;
    uint32_t aeState;
    int min, max;
    int result;
    // 1 and 2 are the planted values, seen again after a refusal. Unlike the exposure range, a
    // gain range wholly above the sensor is accepted: 20000..30000 has its maximum cut to 16000,
    // and the minimum follows it down.
    int recMin, recMax;
  } cases[] = {
      {"max above", 1, 2000, 20000, 0, 2000, 16000},
      {"min below", 1, 500, 8000, 0, 1000, 8000},
      // Only one side is fitted: max first.
      {"both outside", 1, 500, 20000, 0, 500, 16000},
      // Lowering max below min takes min along.
      {"all above", 1, 20000, 30000, 0, 16000, 16000},
      {"min above max", 1, 3000, 2000, CAMERA_STATUS_PARAMETER_INVALID, 1, 2},
      {"AE off", 0, 2000, 4000, CAMERA_STATUS_PARAMETER_INVALID, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(State::kReady);
    Ae().uAeState = c.aeState;
    Ae().iAeGainMin = 1;
    Ae().iAeGainMax = 2;
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetAeAnalogGainRange(c.min, c.max), c.result);
    int min = 0, max = 0;
    // Read through the getter, so the check covers the setter and the getter together, including
    // that the getter adds no fitting of its own: the 500 in the row with both sides outside comes
    // back as 500.
    EXPECT_EQ(ctrl->CameraGetAeAnalogGainRange(&min, &max), 0);
    EXPECT_EQ(min, c.recMin);
    EXPECT_EQ(max, c.recMax);
    if (c.result == 0) {
      // Uses the values read back, so the log must show the fitted range and not the one
      // requested.
      EXPECT_TRUE(log.Contains("__T(\"CameraSetAeAnalogGainRange  min:" + std::to_string(min) +
                               ",max:" + std::to_string(max) + "\\n\")"));
    }
    Close();
  }
}

TEST_F(SettingsTest, AeTargetGoesToTheSensorWhenItTakesTheTarget) {
  Open(State::kReady);
  // A non-zero word 8 sends the target to the sensor in place of the controller's own auto
  // exposure.
  ctrl->IspCapability(8) = 1;
  EXPECT_EQ(ctrl->CameraSetAeTarget(300), 0);
  // The clamp comes before the choice of destination, so the sensor is sent 235 and not 300.
  EXPECT_EQ(Args("SetAeTarget"), (Calls{{235}}));
  ctrl->IspCapability(8) = 0;
  EXPECT_EQ(ctrl->CameraSetAeTarget(100), 0);
  EXPECT_EQ(Args("SetAeTarget").size(), 1u);  // auto exposure got this one
  unsigned short target = 0;
  EXPECT_EQ(ctrl->CameraGetAeTarget(&target), 0);
  // The getter answers from the last accepted target, whichever side is doing the exposure.
  EXPECT_EQ(target, 100);
}

// ---- white-balance gains and one-push -----------------------------------------------------------

TEST_F(SettingsTest, RgbGainsAreKeptIn128thsAndReadInPercent) {
  // Colour limits 0..400 percent.
  struct Case {
    unsigned short r, g, b;
    // Percent * 128 / 100 with the fraction dropped, after clamping to 400: 99 gives 12672 / 100 =
    // 126, and 500 is first cut to 400 and gives 512.
    uint32_t keptR, keptG, keptB;
    // Kept * 100 / 128, again dropping the fraction, so a gain may read back one percent lower
    // than it was set: 99 is kept as 126 and reads 98, and 1 reads 0. Writing back a value just
    // read can therefore let it drift downwards.
    unsigned short readR, readG, readB;
  } cases[] = {
      {101, 100, 100, 129, 128, 128, 100, 100, 100},  // 101 * 128 / 100 = 129
      {500, 0, 250, 512, 0, 320, 400, 0, 250},
      {1, 99, 399, 1, 126, 510, 0, 98, 398},
  };
  // One controller serves all the rows, because each row sets all three gains. The checks after
  // the loop rely on what the last row left behind.
  Open(State::kReady);
  _tIspWb& wb = ctrl->Record().sLoadMode.sIspWb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    EXPECT_EQ(ctrl->CameraSetGain(c.r, c.g, c.b), 0);
    EXPECT_EQ(wb.uGainR, c.keptR);
    EXPECT_EQ(wb.uGainG, c.keptG);
    EXPECT_EQ(wb.uGainB, c.keptB);
    unsigned short r = 0, g = 0, b = 0;
    EXPECT_EQ(ctrl->CameraGetGain(&r, &g, &b), 0);
    // Widened to int so that a mismatch prints all three channels as numbers in one message.
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.readR, c.readG, c.readB}));
  }
  // Null outputs are skipped one by one; without r nothing is written.
  unsigned short r = 1, b = 1;
  EXPECT_EQ(ctrl->CameraGetGain(&r, nullptr, &b), 0);
  // 398 is the blue gain of the last row, 399 percent after rounding.
  EXPECT_EQ(b, 398);
  b = 1;
  EXPECT_EQ(ctrl->CameraGetGain(nullptr, nullptr, &b), 0);
  // Still the 1 set just before the call: a null first pointer ends the getter early, although
  // blue had somewhere to go.
  EXPECT_EQ(b, 1);
  // Manual gains are refused in automatic white balance.
  wb.uWbMode = 1;
  EXPECT_EQ(ctrl->CameraSetGain(100, 100, 100), CAMERA_STATUS_PARAMETER_INVALID);
  // 1 is what the last row kept for red. An accepted 100 percent would have left 128.
  EXPECT_EQ(wb.uGainR, 1u);
}

TEST_F(SettingsTest, OnePushIsRefusedWithoutCapabilityOrInAutomaticMode) {
  Open(State::kReady);
  ctrl->Record().sLoadMode.sIspWb.uWbMode = 1;
  EXPECT_EQ(ctrl->CameraSetOnceWB(), CAMERA_STATUS_PARAMETER_INVALID);
  // Automatic mode is still on, yet the answer changes to not supported, so the capability is
  // checked before the mode.
  ctrl->IspCapability(1) = 0;
  EXPECT_EQ(ctrl->CameraSetOnceWB(), CAMERA_STATUS_NOT_SUPPORTED);
}

TEST_F(SettingsTest, OnePushWaitsForAFrameThatServesIt) {
  // Slowed time: the one-second bound lasts 100 s, so only the frame can
  // end the wait here.
  tavo::Clock::Instance().SetSpeedFactor(0.01);
  // Opened after the clock was slowed, so the controller runs at the reduced speed from the start.
  Open(State::kReady);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  // Taken before the thread starts. Read any later, it might already include the request being
  // tested.
  const uint32_t served = ctrl->OnceWbServed();
  std::atomic<bool> returned{false};
  // Starts at a value other than success, so the final check for 0 cannot pass unless the call
  // returned and stored its result.
  std::atomic<int> result{-100};
  std::thread pusher([&] {
    result = ctrl->CameraSetOnceWB();
    // Set after the result, so whoever sees this flag also finds the result in place.
    returned = true;
  });
  // A frame processed without measuring for the request does not end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Wakes the waiter without raising the served count. The waiting code has to look at its
  // condition again and go back to sleep; taking the wake-up itself as the answer would end the
  // call here.
  ctrl->SignalFrameProcessed();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // An EXPECT on purpose: a failing ASSERT would leave the test while the thread is still
  // joinable, and destroying such a std::thread ends the whole process. A thread that has not
  // started yet also passes here, so this check can miss an early return but cannot fail wrongly
  // for a late start.
  EXPECT_FALSE(returned.load());
  // A processed frame serves it (frames go on until the request has been
  // made and served: the thread may start late).
  for (int i = 0; i < 3000 && !returned; ++i) {
    // A frame the fake does not accept is skipped, and the loop tries again 10 ms later. With 3000
    // rounds there are at least 30 seconds for a slow machine.
    if (cam->PushFrame(CAMERA_MEDIA_TYPE_BAYGR8, 64, 32, 5)) {
      _stImageInfo info{};
      // Each accepted frame is taken at once, so frames do not pile up while the loop waits for
      // the request to be served.
      EXPECT_NE(ctrl->CameraGetImageBufferEx(&info, 1000), nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Joined before the checks, so the result is final. If no frame served the request, the call
  // still ends at its own bound and this does not hang for good.
  pusher.join();
  EXPECT_EQ(result.load(), 0);
  // Exactly one more, however many frames the loop had to push: a request is served once and not
  // again by the frames that follow.
  EXPECT_EQ(ctrl->OnceWbServed(), served + 1);
}

TEST_F(SettingsTest, OnePushWithoutFramesAnswersZeroAtItsBound) {
  tavo::Clock::Instance().SetSpeedFactor(50.0);  // the second passes in 20 ms
  Open(State::kReady);
  // Running out of time is not reported as an error. A caller cannot tell from the 0 whether white
  // balance was really measured.
  EXPECT_EQ(ctrl->CameraSetOnceWB(), 0);
}

// ---- black level, line time, getters' null rules -------------------------------------------------

TEST_F(SettingsTest, BlackLevelRecordsTheReadBackOrTheRequest) {
  Open(State::kReady);
  tavo_test::LogCapture log;
  // The fake sensor reads back 0 whatever was written.
  EXPECT_EQ(ctrl->CameraSetBlackLevel(30), 0);
  EXPECT_EQ(Args("SetBlackLevel"), (Calls{{30}}));
  int level = -1;
  EXPECT_EQ(ctrl->CameraGetBlackLevel(&level), 0);
  // The request of 30 was sent to the sensor, but the read-back wins in the record, even when it
  // is 0.
  EXPECT_EQ(level, 0);
  EXPECT_TRUE(log.Contains("__T(\"CameraSetBlackLevel  0\\n\")"));
  // A sensor that cannot be read keeps the request.
  cam->seq->Fail("GetBlackLevel", CAMERA_STATUS_TIME_OUT);
  // Both directions fail here. Unlike the manual gain and exposure setters, this one ignores a
  // failed write: it answers 0 and records the 40 it could not deliver.
  cam->seq->Fail("SetBlackLevel", CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(ctrl->CameraSetBlackLevel(40), 0);
  EXPECT_EQ(ctrl->CameraGetBlackLevel(&level), 0);
  EXPECT_EQ(level, 40);
}

TEST_F(SettingsTest, GettersFollowTheirNullRules) {
  Open(State::kReady);
  // The status for a null pointer is not uniform: this getter and the two LUT readers answer
  // CAMERA_STATUS_FAILED, others CAMERA_STATUS_PARAMETER_INVALID, and the list further down
  // answers 0. Callers may depend on the differences, so they are pinned one by one.
  EXPECT_EQ(ctrl->CameraGetExposureLineTime(nullptr), CAMERA_STATUS_FAILED);
  double lineTime = 0;
  EXPECT_EQ(ctrl->CameraGetExposureLineTime(&lineTime), 0);
  EXPECT_EQ(lineTime, 20.0);
  EXPECT_EQ(ctrl->CameraGetCorrectDeadPixel(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // The direction is checked even when there is nowhere to write. With a valid direction, the null
  // on the next line is simply accepted.
  EXPECT_EQ(ctrl->CameraGetMirror(2, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetMirror(1, nullptr), 0);
  EXPECT_EQ(ctrl->CameraGetCustomLut(1, nullptr), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->CameraGetCurrentLut(1, nullptr), CAMERA_STATUS_FAILED);
  int v = 0;
  EXPECT_EQ(ctrl->CameraGetIntValue(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Planted so that the value read for index 0 can be traced to this field and not to the 0 that v
  // starts with.
  ctrl->Record().iStartValue = 3;
  EXPECT_EQ(ctrl->CameraGetIntValue(0, &v), 0);
  EXPECT_EQ(v, 3);
  // Getters that accept null and answer 0. They are kept as lambdas because their parameter types
  // differ. They use the fixture's current controller, so they must run before it is closed.
  const std::vector<std::function<int()>> plain = {
      [&] { return ctrl->CameraGetAeTarget(nullptr); },
      [&] { return ctrl->CameraGetLightFrequency(nullptr); },
      [&] { return ctrl->CameraGetAeExposureMode(nullptr); },
      [&] { return ctrl->CameraGetLutMode(nullptr); },
      [&] { return ctrl->CameraGetGamma(nullptr); },
      [&] { return ctrl->CameraGetContrastLut(nullptr); },
      [&] { return ctrl->CameraGetLutPresetSel(nullptr); },
      [&] { return ctrl->CameraGetSharpness(nullptr); },
      [&] { return ctrl->CameraGetSaturation(nullptr); },
      [&] { return ctrl->CameraGetContrast(nullptr); },
      [&] { return ctrl->CameraGetBayerAlgMode(nullptr); },
      [&] { return ctrl->CameraGetBlackLevel(nullptr); },
      [&] { return ctrl->CameraGetAeWinVisible(nullptr); },
      [&] { return ctrl->CameraGetAntiFlick(nullptr); },
      [&] { return ctrl->CameraGetWbMode(nullptr); },
      [&] { return ctrl->CameraGetWbWinVisible(nullptr); },
      [&] { return ctrl->CameraGetMonochrome(nullptr); },
      [&] { return ctrl->CameraGetAeAnalogGainRange(nullptr, nullptr); },
      [&] { return ctrl->CameraGetAeExposureRange(nullptr, nullptr); },
  };
  // The lambdas have no names, so the index is printed to show which entry of the list failed.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i](), 0) << i;
}

// ---- through the exports ----------------------------------------------------------------------

TEST(SettingsExports, BoolsAreNormalisedBothWays) {
  // Declared first, so the fake system outlives the handle used below. This test goes through the
  // C functions and needs no fixture.
  tavo_test::FakeCameraSystem sys;
  sys.Add("SN0001", "Line3");
  int n = 0;
  ASSERT_EQ(CameraEnumerateDevice(&n), 0);
  void* h = nullptr;
  ASSERT_EQ(CameraInitEx3(&h, "SN0001"), 0);
  EXPECT_EQ(CameraSetAeState(h, 5), 0);
  // 7 is neither the 5 passed in nor the expected 1, so an output that was not written, or the raw
  // input passed back, would show.
  int on = 7;
  EXPECT_EQ(CameraGetAeState(h, &on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(CameraGetAeState(h, nullptr), 0);
  // Shows that the 5 given above really switched auto exposure on. Once it is off again, the same
  // gain is accepted.
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), CAMERA_STATUS_PARAMETER_INVALID);  // AE is on
  EXPECT_EQ(CameraSetAeState(h, 0), 0);
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), 0);
  EXPECT_EQ(CameraGetAnalogGain(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // The handle is closed while the fake system still exists, and the status shows that the refused
  // calls before it did not disturb the shutdown.
  EXPECT_EQ(CameraUnInit(h), 0);
}

}  // namespace
