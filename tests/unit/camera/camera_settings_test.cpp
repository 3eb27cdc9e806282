// TEST_LABELS: unit
// TEST_TIMEOUT: 120
// The controller's exposure, white-balance and image-processing setters and
// getters on a fake camera: (state, AE/WB mode, input) to (result, recorded
// value, call made), one table per setter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"

namespace {

using tavo_test::FakeCamera;

class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
};

// The controller's state before a call.
enum class State { kReady, kNotInitialized, kNoConfig };

class SettingsTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  // Opens the camera in `state` and clears the call log; with kNotInitialized
  // the controller is made but never initialised.
  void Open(State state) {
    if (state == State::kNotInitialized) {
      ctrl = std::make_unique<TestControl>(mgr.get());
    } else {
      cam->config.result = state == State::kNoConfig ? CAMERA_STATUS_NO_DEVICE_CONFIG : 0;
      const int r = Init();
      ASSERT_EQ(r, state == State::kReady ? 0 : CAMERA_STATUS_INIT_WITHOUT_CONFIG);
    }
    cam->seq->Clear();
  }
  _tIspAe& Ae() { return ctrl->Record().sLoadMode.sIspAe; }
  // The integer arguments of every call of `op` since Open.
  std::vector<std::vector<int64_t>> Args(const std::string& op) const {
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
    Calls setGain;
    uint32_t recorded;
  } cases[] = {
      {"in range", State::kReady, 0, 4000, nullptr, 0, {{4000}}, 3990},
      {"below the minimum", State::kReady, 0, 500, nullptr, 0, {{1000}}, 3990},
      {"above the maximum", State::kReady, 0, 20000, nullptr, 0, {{16000}}, 3990},
      {"AE on", State::kReady, 1, 4000, nullptr, CAMERA_STATUS_PARAMETER_INVALID, {}, 1000},
      {"AE state 2 counts as on", State::kReady, 2, 4000, nullptr,
       CAMERA_STATUS_PARAMETER_INVALID, {}, 1000},
      {"read-back fails", State::kReady, 0, 20000, "GetGain", 0, {{16000}}, 16000},
      {"write fails", State::kReady, 0, 500, "SetGain", 0, {{1000}}, 1000},
      {"not initialised", State::kNotInitialized, 0, 4000, nullptr,
       CAMERA_STATUS_NOT_INITIALIZED, {}, 1000},
      {"no configuration", State::kNoConfig, 0, 4000, nullptr, CAMERA_STATUS_FAILED, {}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.state);
    Ae().uAeState = c.aeState;
    Ae().uAnalogGain = 1000;
    cam->sensor->imageInfo.uAnalogGain = 3990;
    if (c.failing) cam->seq->Fail(c.failing, CAMERA_STATUS_TIME_OUT);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetAnalogGain(c.gain), c.result);
    EXPECT_EQ(Args("SetGain"), c.setGain);
    EXPECT_EQ(Ae().uAnalogGain, c.recorded);
    if (c.result == 0) {
      EXPECT_TRUE(log.Contains("__T(\"CameraSetAnalogGain:" + std::to_string(c.recorded) +
                               "\\n\")"));
    }
    cam->seq->ClearFailures();
    Close();
  }
}

TEST_F(SettingsTest, AnalogGainGetterAsksTheSensorAndFallsBackToTheRecord) {
  Open(State::kReady);
  Ae().uAnalogGain = 2500;
  cam->sensor->imageInfo.uAnalogGain = 3000;
  EXPECT_EQ(ctrl->CameraGetAnalogGain(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  unsigned int gain = 0;
  EXPECT_EQ(ctrl->CameraGetAnalogGain(&gain), 0);
  EXPECT_EQ(gain, 3000u);
  cam->seq->Fail("GetGain", CAMERA_STATUS_DEVICE_LOST);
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
    Calls setExposure;
    double recorded;
  } cases[] = {
      {"manual", State::kReady, 0, 5000.0, nullptr, 0, {{5000}}, 4980.0},
      {"AE on", State::kReady, 1, 5000.0, nullptr, CAMERA_STATUS_PARAMETER_INVALID, {}, 10000.0},
      {"read-back fails", State::kReady, 0, 5000.0, "GetExposure", 0, {{5000}}, 5000.0},
      {"write fails", State::kReady, 0, 7000.0, "SetExposure", 0, {{7000}}, 7000.0},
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
    if (c.failing) cam->seq->Fail(c.failing, CAMERA_STATUS_TIME_OUT);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetExposureTime(c.us), c.result);
    EXPECT_EQ(Args("SetExposure"), c.setExposure);
    const double recorded = Ae().dExposureTime;
    EXPECT_EQ(recorded, c.recorded);
    if (c.result == 0) {
      char line[64];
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
  EXPECT_EQ(ctrl->CameraGetExposureTime(&us), 0);
  EXPECT_EQ(us, 1234.0);
}

// ---- auto exposure on/off -----------------------------------------------------------------

TEST_F(SettingsTest, AeStateIsNeverRefusedAndReadsBackAsATruthValue) {
  for (State s : {State::kReady, State::kNotInitialized, State::kNoConfig}) {
    Open(s);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetAeState(false), 0);
    EXPECT_EQ(Ae().uAeState, 0u);
    bool on = true;
    EXPECT_EQ(ctrl->CameraGetAeState(&on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(ctrl->CameraSetAeState(true), 0);
    EXPECT_EQ(Ae().uAeState, 1u);
    EXPECT_TRUE(log.Contains("__T(\"CameraSetAeState  1\\n\")"));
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
    int got = -1;
    EXPECT_EQ(ctrl->CameraGetIspOutFormat(&got), 0);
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

// ---- through the exports ----------------------------------------------------------------------

TEST(SettingsExports, BoolsAreNormalisedBothWays) {
  tavo_test::FakeCameraSystem sys;
  sys.Add("SN0001", "Line3");
  int n = 0;
  ASSERT_EQ(CameraEnumerateDevice(&n), 0);
  void* h = nullptr;
  ASSERT_EQ(CameraInitEx3(&h, "SN0001"), 0);
  EXPECT_EQ(CameraSetAeState(h, 5), 0);
  int on = 7;
  EXPECT_EQ(CameraGetAeState(h, &on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(CameraGetAeState(h, nullptr), 0);
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), CAMERA_STATUS_PARAMETER_INVALID);  // AE is on
  EXPECT_EQ(CameraSetAeState(h, 0), 0);
  EXPECT_EQ(CameraSetAnalogGain(h, 2000), 0);
  EXPECT_EQ(CameraGetAnalogGain(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraUnInit(h), 0);
}

}  // namespace
