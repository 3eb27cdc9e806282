// TEST_LABELS: unit
// The controller's trigger mode, trigger details, strobe and line settings
// on a fake camera with two input and two output lines: (state, line, mode,
// value) to (result, device calls made, recorded value), a table per setter.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "tavo_camera_status.h"

namespace {

// Drives the camera controller's I/O setters against a fake device, then compares three things:
// the returned code, the device calls in the log and the controller's own parameter record. A
// typical test opens the camera, seeds the record directly, calls a setter and reads the value
// back through the matching getter. The seeding has to follow Open, and Open has to clear the log
// after Init, or start-up calls would be counted as the setter's. The tests pin down one recurring
// pattern: a value for a line in another mode is recorded without a device call, and a later mode
// change sends it.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  // Returns a reference to the live record, so a write through it changes what the controller sees
  // on its next call, with no setter checks and no device traffic.
  CameraParam03& Record() { return m_cameraParam; }
};

using Calls = std::vector<std::vector<int64_t>>;
using Ops = std::vector<std::string>;
// Stands for a refusal by the device. The setters' own checks give other codes, so seeing this one
// in a result shows that the device's answer was passed on unchanged.
constexpr int kTimeOut = CAMERA_STATUS_TIME_OUT;

class TriggerIoTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  // Opens the camera (trigger modes in `triggerMask`) and clears the call log.
  void Open(uint32_t triggerMask = 0x7) {
    // The mask has one bit per trigger mode: 0x7 allows modes 0, 1 and 2, while 0x3 leaves out
    // hardware mode 2. It is written before Init so that the controller opens with it.
    cam->config.prop.uTriggerModeMask = triggerMask;
    ASSERT_EQ(Init(), 0);
    // Init makes device calls of its own. Clearing here lets the tests compare the log with exact
    // lists, including empty ones.
    cam->seq->Clear();
  }
  // Tests use this both to seed state and to check it. Setting a mode here instead of through its
  // setter keeps stream and line calls out of the log.
  CameraParam03& Rec() { return ctrl->Record(); }
  // Keeps only the calls named op, in the order made, and drops the name. An empty result
  // therefore means that op was not sent, but says nothing about other ops.
  Calls Args(const std::string& op) const {
    Calls out;
    for (const auto& c : cam->seq->Calls(op)) out.push_back(c.args);
    return out;
  }
  // The calls made since Open, as "Op" and their arguments.
  std::vector<std::pair<std::string, std::vector<int64_t>>> Sent() const {
    // Unlike Args, this keeps the order between different operations, so comparing it with a full
    // list also catches extra calls.
    std::vector<std::pair<std::string, std::vector<int64_t>>> out;
    for (const auto& c : cam->seq->Calls()) out.emplace_back(c.op, c.args);
    return out;
  }
};

// ---- trigger mode ---------------------------------------------------------------------------

TEST_F(TriggerIoTest, TriggerModeIsCheckedAndAppliedByReopeningTheStream) {
  // A mode must pass a range check as well as the mask. With mask 0xFFFFFFFF, bit 3 is set, yet
  // mode 3 is refused. With mask 0x3, mode 2 is in range, but 0x3 & (1 << 2) is 0, so it is
  // refused too.
  struct Case {
    const char* name;
    uint32_t mask;
    int mode;
    const char* failing;  // device operation made to fail
    int result;
    // True when the stream is closed and opened at least once. Refused modes and the mode already
    // in use must leave a running stream untouched.
    bool reopened;
    int recorded;
  } cases[] = {
      {"software", 0x7, 1, nullptr, 0, true, 1},
      {"hardware", 0x7, 2, nullptr, 0, true, 2},
      {"the current mode", 0x7, 0, nullptr, 0, false, 0},
      {"mode not in the mask", 0x3, 2, nullptr, CAMERA_STATUS_PARAMETER_INVALID, false, 0},
      {"above the modes", 0xFFFFFFFF, 3, nullptr, CAMERA_STATUS_PARAMETER_INVALID, false, 0},
      {"33 would wrap onto bit 1", 0xFFFFFFFF, 33, nullptr, CAMERA_STATUS_PARAMETER_INVALID,
       false, 0},
      {"negative", 0xFFFFFFFF, -1, nullptr, CAMERA_STATUS_PARAMETER_INVALID, false, 0},
      // The mode that streamed comes back, and the stream is reopened with it.
      {"the stream does not reopen", 0x7, 1, "OpenStream", CAMERA_STATUS_FAILED, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.mask);
    // The device's time-out does not come through here: a stream that fails to reopen is reported
    // as CAMERA_STATUS_FAILED, unlike the plain setters below, which hand on the device's code.
    if (c.failing) cam->seq->Fail(c.failing, kTimeOut);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetTriggerMode(c.mode), c.result);
    // A successful change is one close and one open. When OpenStream fails there are two of each:
    // one attempt with the new mode and one with the previous mode, which is also what the getter
    // must report afterwards.
    const size_t opens = c.reopened ? (c.failing ? 2u : 1u) : 0u;
    EXPECT_EQ(cam->seq->Count("CloseStream"), opens);
    EXPECT_EQ(cam->seq->Count("OpenStream"), opens);
    // Starts at -1, which is no valid mode, so a getter that returned 0 without writing would be
    // noticed.
    int mode = -1;
    EXPECT_EQ(ctrl->CameraGetTriggerMode(&mode), 0);
    EXPECT_EQ(mode, c.recorded);
    if (c.reopened) {
      // The text looked for has two spaces before the number and ends in a backslash and the
      // letter n, not a newline character. It is expected even when reopening fails.
      EXPECT_TRUE(log.Contains("CameraSetTriggerMode  " + std::to_string(c.mode) + "\\n"));
    }
    Close();
  }
}

TEST_F(TriggerIoTest, TriggerModeNeedsAReadyCamera) {
  // A fresh controller that has not been through Init replaces the fixture's one, to get the first
  // of two unready states. The second, below, is an Init that ends without a device configuration,
  // and it gives a different code.
  ctrl = std::make_unique<TestControl>(mgr.get());
  EXPECT_EQ(ctrl->CameraSetTriggerMode(1), CAMERA_STATUS_NOT_INITIALIZED);
  Close();
  cam->config.result = CAMERA_STATUS_NO_DEVICE_CONFIG;
  ASSERT_EQ(Init(), CAMERA_STATUS_INIT_WITHOUT_CONFIG);
  EXPECT_EQ(ctrl->CameraSetTriggerMode(1), CAMERA_STATUS_FAILED);
}

// ---- trigger count and delay ----------------------------------------------------------------

TEST_F(TriggerIoTest, TriggerCountAndDelayAreRecordedOnlyWhenTheDeviceTakesThem) {
  Open();
  // The seeds 1 and 7 differ from the values set next, so the final reads of 5 and 300 prove two
  // things: the accepted values replaced the seeds, and the refused 9 and 900 did not replace
  // them.
  Rec().uTriggerFrameCount = 1;
  Rec().uTriggerDelayTime = 7;
  EXPECT_EQ(ctrl->CameraSetTriggerFrameCount(5), 0);
  EXPECT_EQ(ctrl->CameraSetTriggerDelayTime(300), 0);
  EXPECT_EQ(Args("SetTriggerFrameCount"), (Calls{{5}}));
  EXPECT_EQ(Args("SetTriggerDelayTime"), (Calls{{300}}));
  cam->seq->Fail("SetTriggerFrameCount", kTimeOut);
  // Uses a different code from the frame count's failure, so that each setter is shown to return
  // its own device result.
  cam->seq->Fail("SetTriggerDelayTime", CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ctrl->CameraSetTriggerFrameCount(9), kTimeOut);
  EXPECT_EQ(ctrl->CameraSetTriggerDelayTime(900), CAMERA_STATUS_NOT_SUPPORTED);
  int count = 0;
  unsigned int delay = 0;
  EXPECT_EQ(ctrl->CameraGetTriggerFrameCount(&count), 0);
  EXPECT_EQ(ctrl->CameraGetTriggerDelayTime(&delay), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(delay, 300u);
  EXPECT_EQ(ctrl->CameraGetTriggerFrameCount(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetTriggerDelayTime(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

// ---- jitter and signal type -----------------------------------------------------------------

TEST_F(TriggerIoTest, JitterTimeNeedsAnInputLineAndHardwareTrigger) {
  struct Case {
    const char* name;
    uint32_t mask;
    int line;
    const char* failing;
    int result;
    Calls sent;
    uint32_t recorded;  // on line 0
  } cases[] = {
      {"line 0", 0x7, 0, nullptr, 0, {{0, 50}}, 50},
      {"line 1", 0x7, 1, nullptr, 0, {{1, 50}}, 3},
      {"line 2 (two slots)", 0x7, 2, nullptr, CAMERA_STATUS_PARAMETER_INVALID, {}, 3},
      {"negative line", 0x7, -1, nullptr, CAMERA_STATUS_PARAMETER_INVALID, {}, 3},
      {"no hardware trigger", 0x3, 0, nullptr, CAMERA_STATUS_NOT_SUPPORTED, {}, 3},
      {"device refuses", 0x7, 0, "SetTriggerJitterTime", kTimeOut, {{0, 50}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.mask);
    Rec().sInputLine[0].uTriggerJitterTime = 3;
    if (c.failing) cam->seq->Fail(c.failing, kTimeOut);
    EXPECT_EQ(ctrl->CameraSetTriggerJitterTime(c.line, 50), c.result);
    EXPECT_EQ(Args("SetTriggerJitterTime"), c.sent);
    EXPECT_EQ(Rec().sInputLine[0].uTriggerJitterTime, c.recorded);
    // The getter makes the same line and hardware-trigger checks as the setter, so the expected
    // codes match. The exception is the device's refusal, which affects the set but not the later
    // read.
    unsigned int got = 0;
    EXPECT_EQ(ctrl->CameraGetTriggerJitterTime(c.line, &got),
              c.failing ? 0 : c.result);
    Close();
  }
}

TEST_F(TriggerIoTest, SignalTypeReachesTheDeviceOnlyOnATriggeringLine) {
  // A call is sent only if the camera is in hardware mode and the line is a trigger input
  // (inputMode 0). If either is missing, the value 3 is still recorded and the result is 0. When
  // the call is sent and refused, the record keeps its old 0.
  struct Case {
    const char* name;
    int triggerMode;
    uint8_t inputMode;
    const char* failing;
    int result;
    Calls sent;
    uint32_t recorded;
  } cases[] = {
      {"continuous mode: recorded only", TRIGGER_MODE_CONTINUOUS, 0, nullptr, 0, {}, 3},
      {"software mode: recorded only", TRIGGER_MODE_SOFTWARE, 0, nullptr, 0, {}, 3},
      {"hardware mode, trigger input", TRIGGER_MODE_HARDWARE, 0, nullptr, 0, {{1, 3}}, 3},
      {"hardware mode, general input", TRIGGER_MODE_HARDWARE, 1, nullptr, 0, {}, 3},
      {"device refuses", TRIGGER_MODE_HARDWARE, 0, "SetTriggerSignalType", kTimeOut, {{1, 3}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // Written straight into the record because going through CameraSetTriggerMode would reopen the
    // stream.
    Rec().sLoadMode.iTriggerMode = c.triggerMode;
    Rec().sInputLine[1].bInputIOMode = c.inputMode;
    Rec().sInputLine[1].uTriggerSignalType = 0;
    if (c.failing) cam->seq->Fail(c.failing, kTimeOut);
    EXPECT_EQ(ctrl->CameraSetTriggerSignalType(1, 3), c.result);
    EXPECT_EQ(Args("SetTriggerSignalType"), c.sent);
    EXPECT_EQ(Rec().sInputLine[1].uTriggerSignalType, c.recorded);
    Close();
  }
}

TEST_F(TriggerIoTest, SignalTypeRefusesLinesAndCamerasWithoutHardwareTrigger) {
  Open(0x3);
  EXPECT_EQ(ctrl->CameraSetTriggerSignalType(0, 1), CAMERA_STATUS_NOT_SUPPORTED);
  // 4 is a marker that differs from the recorded 2 used below, so an unwanted write on a refused
  // read would show.
  emExtTrigSignal type = 4;
  EXPECT_EQ(ctrl->CameraGetTriggerSignalType(0, &type), CAMERA_STATUS_NOT_SUPPORTED);
  Close();
  Open();
  Rec().sInputLine[0].uTriggerSignalType = 2;
  // One value below the range, the first past the two input lines, and one further out.
  for (int line : {-1, 2, 5}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ctrl->CameraSetTriggerSignalType(line, 1), CAMERA_STATUS_PARAMETER_INVALID);
    type = 4;
    EXPECT_EQ(ctrl->CameraGetTriggerSignalType(line, &type), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(type, 4);  // left as it was
  }
  EXPECT_EQ(ctrl->CameraGetTriggerSignalType(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetTriggerJitterTime(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetTriggerSignalType(0, &type), 0);
  EXPECT_EQ(type, 2);
  // Covers what happened since the second Open, which cleared the log. The refused sets made no
  // device call, and the successful read of 2 was answered from the record.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(TriggerIoTest, OneInputLineCameraHasNoLineOne) {
  cam->config.cfg.iInputLines = 1;
  Open();
  EXPECT_EQ(ctrl->CameraSetTriggerJitterTime(1, 5), CAMERA_STATUS_PARAMETER_INVALID);
  // The code for a bad line depends on the setting: trigger details answer PARAMETER_INVALID,
  // while line mode and line state answer NOT_SUPPORTED. Callers can see the difference, so a
  // shared line check would have to preserve it.
  EXPECT_EQ(ctrl->CameraSetInputIOMode(1, INPUT_IO_MODE_GENERAL), CAMERA_STATUS_NOT_SUPPORTED);
  int state = 0;
  EXPECT_EQ(ctrl->CameraGetInputIOState(1, &state), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(Sent().empty());
}

// ---- input lines ----------------------------------------------------------------------------

TEST_F(TriggerIoTest, InputModeBackToTriggerResendsTheLineDetailsInHardwareMode) {
  struct Case {
    const char* name;
    int triggerMode;
    int line;
    emSdkInputIOMode mode;
    int result;
    Ops sent;
    // Mode expected from the getter, 0 for trigger and 1 for general. -1 marks rows where the line
    // does not exist and the getter must return the same code as the setter.
    int readBack;
  } cases[] = {
      {"trigger input, hardware mode", TRIGGER_MODE_HARDWARE, 1, INPUT_IO_MODE_TRIGGER, 0,
       {"SetTriggerSignalType", "SetTriggerJitterTime"}, 0},
      {"trigger input, continuous mode", TRIGGER_MODE_CONTINUOUS, 1, INPUT_IO_MODE_TRIGGER, 0,
       {}, 0},
      {"general input, hardware mode", TRIGGER_MODE_HARDWARE, 1, INPUT_IO_MODE_GENERAL, 0, {},
       1},
      {"line 2", TRIGGER_MODE_HARDWARE, 2, INPUT_IO_MODE_TRIGGER, CAMERA_STATUS_NOT_SUPPORTED,
       {}, -1},
      {"negative line", TRIGGER_MODE_HARDWARE, -1, INPUT_IO_MODE_TRIGGER,
       CAMERA_STATUS_NOT_SUPPORTED, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Rec().sLoadMode.iTriggerMode = c.triggerMode;
    // Signal type 4 and jitter time 70 are what the resend must carry, giving {1, 4} and {1, 70}.
    // The line starts as a general input so that going to trigger is a real change.
    Rec().sInputLine[1] = _tInputLine{INPUT_IO_MODE_GENERAL, {}, 4, 70};
    EXPECT_EQ(ctrl->CameraSetInputIOMode(c.line, c.mode), c.result);
    // Compares the whole log, so it fixes the order, signal type before jitter time, and shows
    // that the input mode itself is not sent as a device operation.
    EXPECT_EQ(cam->Ops(), c.sent);
    if (!c.sent.empty()) {
      EXPECT_EQ(Args("SetTriggerSignalType"), (Calls{{1, 4}}));
      EXPECT_EQ(Args("SetTriggerJitterTime"), (Calls{{1, 70}}));
    }
    emSdkInputIOMode got = INPUT_IO_MODE_TRIGGER;
    EXPECT_EQ(ctrl->CameraGetInputIOMode(c.line, &got), c.readBack < 0 ? c.result : 0);
    if (c.readBack >= 0) {
      EXPECT_EQ(static_cast<int>(got), c.readBack);
    }
    Close();
  }
}

TEST_F(TriggerIoTest, InputModeIgnoresDeviceRefusalsOfTheResentDetails) {
  Open();
  Rec().sLoadMode.iTriggerMode = TRIGGER_MODE_HARDWARE;
  Rec().sInputLine[0].bInputIOMode = INPUT_IO_MODE_GENERAL;
  // Both resent details are refused, yet the call returns 0 and the new mode is recorded. A caller
  // cannot learn from the result that the device missed them.
  cam->seq->Fail("SetTriggerSignalType", kTimeOut);
  cam->seq->Fail("SetTriggerJitterTime", kTimeOut);
  EXPECT_EQ(ctrl->CameraSetInputIOMode(0, INPUT_IO_MODE_TRIGGER), 0);
  EXPECT_EQ(Rec().sInputLine[0].bInputIOMode, INPUT_IO_MODE_TRIGGER);
  EXPECT_EQ(ctrl->CameraGetInputIOMode(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // 256 cut down to one byte would be 0, which is trigger mode, so the range has to be checked
  // before the value is narrowed.
  EXPECT_EQ(ctrl->CameraSetInputIOMode(0, static_cast<emSdkInputIOMode>(256)),
            CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(TriggerIoTest, InputStateComesFromTheDevice) {
  Open();
  int state = 9;
  EXPECT_EQ(ctrl->CameraGetInputIOState(1, &state), 0);
  EXPECT_EQ(state, 0);  // the fake's level
  EXPECT_EQ(cam->Count("GetInputIOState"), 1u);
  cam->Fail("GetInputIOState", kTimeOut);
  EXPECT_EQ(ctrl->CameraGetInputIOState(0, &state), kTimeOut);
  EXPECT_EQ(ctrl->CameraGetInputIOState(2, &state), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ctrl->CameraGetInputIOState(-1, &state), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ctrl->CameraGetInputIOState(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

// ---- strobe ---------------------------------------------------------------------------------

struct StrobeSetter {
  const char* op;
  std::function<int(CameraControl&, int line, unsigned value)> set;
  std::function<int(CameraControl&, int line, unsigned* value)> get;
  std::function<uint32_t(const _tOutputLine&)> recorded;
};

std::vector<StrobeSetter> StrobeSetters() {
  return {
      {"SetStrobeMode",
       [](CameraControl& c, int l, unsigned v) {
         return c.CameraSetStrobeMode(l, static_cast<emStrobeControl>(v));
       },
       [](CameraControl& c, int l, unsigned* v) {
         emStrobeControl m = 0;
         // The getter wants its own pointer type, so the value goes through a local. A null is
         // passed on as null, otherwise the null check in the controller would not be reached.
         const int r = c.CameraGetStrobeMode(l, v ? &m : nullptr);
         if (v) *v = static_cast<unsigned>(m);
         return r;
       },
       [](const _tOutputLine& o) { return o.uStrobeMode; }},
      {"SetStrobeDelayTime",
       [](CameraControl& c, int l, unsigned v) { return c.CameraSetStrobeDelayTime(l, v); },
       [](CameraControl& c, int l, unsigned* v) { return c.CameraGetStrobeDelayTime(l, v); },
       [](const _tOutputLine& o) { return o.uStrobeDelayTime; }},
      {"SetStrobePolarity",
       [](CameraControl& c, int l, unsigned v) {
         return c.CameraSetStrobePolarity(l, static_cast<int>(v));
       },
       [](CameraControl& c, int l, unsigned* v) {
         int p = 0;
         const int r = c.CameraGetStrobePolarity(l, v ? &p : nullptr);
         if (v) *v = static_cast<unsigned>(p);
         return r;
       },
       [](const _tOutputLine& o) { return o.uStrobePolarity; }},
      {"SetStrobePulseWidth",
       [](CameraControl& c, int l, unsigned v) { return c.CameraSetStrobePulseWidth(l, v); },
       [](CameraControl& c, int l, unsigned* v) { return c.CameraGetStrobePulseWidth(l, v); },
       [](const _tOutputLine& o) { return o.uStrobePulseWidth; }},
  };
}

TEST_F(TriggerIoTest, StrobeValuesReachTheDeviceOnlyOnAStrobeLine) {
  struct Case {
    const char* name;
    int line;
    uint8_t lineMode;
    bool failing;
    int result;
    bool sent;
    uint32_t recorded;  // on line 1
  } cases[] = {
      {"strobe line", 1, OUTPUT_IO_MODE_STROBE, false, 0, true, 1},
      {"general line: recorded only", 1, OUTPUT_IO_MODE_GENERAL, false, 0, false, 1},
      {"PWM line: recorded only", 1, OUTPUT_IO_MODE_PWM, false, 0, false, 1},
      {"device refuses", 1, OUTPUT_IO_MODE_STROBE, true, kTimeOut, true, 0},
      {"line 2 (two lines)", 2, OUTPUT_IO_MODE_STROBE, false, CAMERA_STATUS_PARAMETER_INVALID,
       false, 0},
      {"line 4", 4, OUTPUT_IO_MODE_STROBE, false, CAMERA_STATUS_PARAMETER_INVALID, false, 0},
      {"negative line", -1, OUTPUT_IO_MODE_STROBE, false, CAMERA_STATUS_PARAMETER_INVALID,
       false, 0},
  };
  for (const StrobeSetter& s : StrobeSetters()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.op) + ": " + c.name);
      Open();
      // Clears the line so that the recorded value starts at 0 and the 1 written by the test
      // stands out.
      Rec().sOutputLine[1] = _tOutputLine{};
      Rec().sOutputLine[1].bOutputIOMode = c.lineMode;
      if (c.failing) cam->seq->Fail(s.op, kTimeOut);
      EXPECT_EQ(s.set(*ctrl, c.line, 1), c.result);
      // Looks only at this setter's operation and requires exactly one call with the line and the
      // value 1, or none.
      EXPECT_EQ(Args(s.op), c.sent ? (Calls{{c.line, 1}}) : Calls{});
      EXPECT_EQ(s.recorded(Rec().sOutputLine[1]), c.recorded);
      // 77 is neither the old value 0 nor the new value 1, so a match with the record means the
      // getter wrote it. After a refusal the getter still returns 0 as its status and gives the
      // old value.
      unsigned got = 77;
      const int g = s.get(*ctrl, c.line, &got);
      if (c.line == 1) {
        EXPECT_EQ(g, 0);
        EXPECT_EQ(got, c.recorded);
      } else {
        EXPECT_EQ(g, CAMERA_STATUS_PARAMETER_INVALID);
      }
      EXPECT_EQ(s.get(*ctrl, 0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
      Close();
    }
  }
}

// ---- output lines ---------------------------------------------------------------------------

TEST_F(TriggerIoTest, OutputModeChangeDisablesTheLineAndSendsTheRecordedValues) {
  using Sequence = std::vector<std::pair<std::string, std::vector<int64_t>>>;
  // A real change follows three steps: mode 255 disables the line, the recorded values for the new
  // mode are sent, and the new mode is set last. The output therefore does not run in its new mode
  // with stale values. Changing to disabled sends the PWM values too and ends with a second 255,
  // while asking for the current mode sends nothing.
  struct Case {
    const char* name;
    uint8_t from;
    int line;
    int mode;
    int result;
    Sequence sent;
  } cases[] = {
      {"general to strobe", OUTPUT_IO_MODE_GENERAL, 1, OUTPUT_IO_MODE_STROBE, 0,
       {{"SetOutputIOMode", {1, 255}},
        {"SetStrobeMode", {1, 1}},
        {"SetStrobePolarity", {1, 1}},
        {"SetStrobeDelayTime", {1, 20}},
        {"SetStrobePulseWidth", {1, 30}},
        {"SetOutputIOMode", {1, 0}}}},
      {"strobe to general", OUTPUT_IO_MODE_STROBE, 1, OUTPUT_IO_MODE_GENERAL, 0,
       {{"SetOutputIOMode", {1, 255}}, {"SetOutputIOState", {1, 1}}, {"SetOutputIOMode", {1, 1}}}},
      {"strobe to PWM", OUTPUT_IO_MODE_STROBE, 0, OUTPUT_IO_MODE_PWM, 0,
       {{"SetOutputIOMode", {0, 255}},
        {"SetOutputPWM", {0, 1000, 400}},
        {"SetOutputIOMode", {0, 2}}}},
      {"general to disabled", OUTPUT_IO_MODE_GENERAL, 0, OUTPUT_IO_MODE_DISABLE, 0,
       {{"SetOutputIOMode", {0, 255}},
        {"SetOutputPWM", {0, 1000, 400}},
        {"SetOutputIOMode", {0, 255}}}},
      {"the current mode", OUTPUT_IO_MODE_PWM, 0, OUTPUT_IO_MODE_PWM, 0, {}},
      {"disabled again", OUTPUT_IO_MODE_DISABLE, 0, OUTPUT_IO_MODE_DISABLE, 0, {}},
      {"line 2 (two lines)", OUTPUT_IO_MODE_GENERAL, 2, OUTPUT_IO_MODE_STROBE,
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"line 4", OUTPUT_IO_MODE_GENERAL, 4, OUTPUT_IO_MODE_STROBE, CAMERA_STATUS_NOT_SUPPORTED,
       {}},
      {"negative line", OUTPUT_IO_MODE_GENERAL, -1, OUTPUT_IO_MODE_STROBE,
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"mode past one byte", OUTPUT_IO_MODE_GENERAL, 0, 256, CAMERA_STATUS_PARAMETER_INVALID, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    for (int l = 0; l < 2; ++l) {
      _tOutputLine& o = Rec().sOutputLine[l];
      // After the mode and state, the fields are strobe mode 1, delay 20, polarity 1, width 30,
      // PWM high time 400 and period 1000. The record holds high time before period, but the
      // device call takes period first, hence {0, 1000, 400}.
      o = _tOutputLine{c.from, 1, {}, 1, 20, 1, 30, 400, 1000};
    }
    // The row with mode 256 must fail here: narrowed to a byte it would become 0, the strobe mode.
    EXPECT_EQ(ctrl->CameraSetOutputIOMode(c.line, static_cast<emSdkOutputIOMode>(c.mode)),
              c.result);
    EXPECT_EQ(Sent(), c.sent);
    if (c.result == 0) {
      emSdkOutputIOMode got = OUTPUT_IO_MODE_STROBE;
      EXPECT_EQ(ctrl->CameraGetOutputIOMode(c.line, &got), 0);
      EXPECT_EQ(static_cast<int>(got), c.mode);
    }
    Close();
  }
}

TEST_F(TriggerIoTest, OutputModeGivesTheFirstRefusalAndRecordsTheModeAnyway) {
  Open();
  Rec().sOutputLine[0].bOutputIOMode = OUTPUT_IO_MODE_GENERAL;
  // For this refusal to be the first one, the opening SetOutputIOMode that disables the line has
  // to succeed. The sequence does not stop at a refusal: the pulse width and the closing mode call
  // are still made.
  cam->seq->Fail("SetStrobePolarity", CAMERA_STATUS_PARAMETER_INVALID);
  cam->seq->Fail("SetOutputIOMode", CAMERA_STATUS_NOT_SUPPORTED, 1);
  // -6 | -4 would be -2.
  EXPECT_EQ(ctrl->CameraSetOutputIOMode(0, OUTPUT_IO_MODE_STROBE),
            CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam->seq->Count("SetStrobePulseWidth"), 1u);
  EXPECT_EQ(cam->seq->Count("SetOutputIOMode"), 2u);
  // Differs from the single-value setters, where a refused value is not recorded. After an error
  // here the record already says strobe, so asking for strobe again would count as no change.
  EXPECT_EQ(Rec().sOutputLine[0].bOutputIOMode, OUTPUT_IO_MODE_STROBE);
  EXPECT_EQ(ctrl->CameraGetOutputIOMode(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Both the line and the pointer are bad. The code is the one for the line, so the line is
  // checked first.
  EXPECT_EQ(ctrl->CameraGetOutputIOMode(2, nullptr), CAMERA_STATUS_NOT_SUPPORTED);
}

TEST_F(TriggerIoTest, OutputStateAndPwmReachTheDeviceOnlyInTheirMode) {
  // Each row calls both setters on the same line. State goes out only on a general line and PWM
  // only on a PWM line, while a strobe line gets neither, though both are recorded. A refused
  // setter keeps its old record without disturbing the other one.
  struct Case {
    const char* name;
    uint8_t lineMode;
    int line;
    const char* failing;
    int stateResult, pwmResult;
    Calls stateSent, pwmSent;
    int state;
    int period, high;
  } cases[] = {
      {"general line", OUTPUT_IO_MODE_GENERAL, 1, nullptr, 0, 0, {{1, 1}}, {}, 1, 100, 60},
      {"PWM line", OUTPUT_IO_MODE_PWM, 1, nullptr, 0, 0, {}, {{1, 100, 60}}, 1, 100, 60},
      {"strobe line", OUTPUT_IO_MODE_STROBE, 1, nullptr, 0, 0, {}, {}, 1, 100, 60},
      {"general line refuses", OUTPUT_IO_MODE_GENERAL, 1, "SetOutputIOState", kTimeOut, 0,
       {{1, 1}}, {}, 0, 100, 60},
      {"PWM line refuses", OUTPUT_IO_MODE_PWM, 1, "SetOutputPWM", 0, kTimeOut, {},
       {{1, 100, 60}}, 1, 10, 5},
      {"line 2", OUTPUT_IO_MODE_GENERAL, 2, nullptr, CAMERA_STATUS_NOT_SUPPORTED,
       CAMERA_STATUS_NOT_SUPPORTED, {}, {}, 0, 10, 5},
      {"negative line", OUTPUT_IO_MODE_PWM, -1, nullptr, CAMERA_STATUS_NOT_SUPPORTED,
       CAMERA_STATUS_NOT_SUPPORTED, {}, {}, 0, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // Seeds state 0, high time 5 and period 10, which are the values expected wherever a set is
    // refused.
    Rec().sOutputLine[1] = _tOutputLine{c.lineMode, 0, {}, 0, 0, 0, 0, 5, 10};
    if (c.failing) cam->seq->Fail(c.failing, kTimeOut);
    EXPECT_EQ(ctrl->CameraSetOutputIOState(c.line, 1), c.stateResult);
    EXPECT_EQ(ctrl->CameraSetOutputPWM(c.line, 100, 60), c.pwmResult);
    EXPECT_EQ(Args("SetOutputIOState"), c.stateSent);
    EXPECT_EQ(Args("SetOutputPWM"), c.pwmSent);
    const _tOutputLine& o = Rec().sOutputLine[1];
    EXPECT_EQ(o.bOutputIOState, c.state);
    EXPECT_EQ(o.uPwmPeriod, static_cast<uint32_t>(c.period));
    EXPECT_EQ(o.uPwmHighTime, static_cast<uint32_t>(c.high));
    // -9 matches no expected value, so each getter has to write its outputs to pass.
    int state = -9, period = -9, high = -9;
    if (c.line == 1) {
      EXPECT_EQ(ctrl->CameraGetOutputIOState(1, &state), 0);
      EXPECT_EQ(ctrl->CameraGetOutputPWM(1, &period, &high), 0);
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(period, c.period);
      EXPECT_EQ(high, c.high);
    } else {
      EXPECT_EQ(ctrl->CameraGetOutputIOState(c.line, &state), CAMERA_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(ctrl->CameraGetOutputPWM(c.line, &period, &high), CAMERA_STATUS_NOT_SUPPORTED);
    }
    Close();
  }
}

TEST_F(TriggerIoTest, PwmHighTimeAbovePeriodIsRefused) {
  Open();
  Rec().sOutputLine[0].bOutputIOMode = OUTPUT_IO_MODE_PWM;
  // High time may equal the period but not exceed it: 101 of 100 is refused and 100 of 100 is
  // accepted. The log then holds only the accepted call, so the check comes before the device
  // call.
  EXPECT_EQ(ctrl->CameraSetOutputPWM(0, 100, 101), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraSetOutputPWM(0, 100, 100), 0);
  EXPECT_EQ(Args("SetOutputPWM"), (Calls{{0, 100, 100}}));
  int period = 0;
  // Both outputs are required, so one valid pointer is not enough.
  EXPECT_EQ(ctrl->CameraGetOutputPWM(0, &period, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetOutputIOState(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(TriggerIoTest, StrobeWidthSetOnAGeneralLineIsSentWhenTheLineBecomesAStrobe) {
  Open();
  // The width starts at 0, so the 250 seen at the end can only come from the setter call made
  // while the line was still general.
  Rec().sOutputLine[0] = _tOutputLine{OUTPUT_IO_MODE_GENERAL, 0, {}, 1, 5, 0, 0, 0, 0};
  EXPECT_EQ(ctrl->CameraSetStrobePulseWidth(0, 250), 0);
  // Has to be checked before the mode change, which sends the width itself.
  EXPECT_EQ(cam->seq->Count("SetStrobePulseWidth"), 0u);
  EXPECT_EQ(ctrl->CameraSetOutputIOMode(0, OUTPUT_IO_MODE_STROBE), 0);
  EXPECT_EQ(cam->Ops(), (Ops{"SetOutputIOMode", "SetStrobeMode", "SetStrobePolarity",
                             "SetStrobeDelayTime", "SetStrobePulseWidth", "SetOutputIOMode"}));
  EXPECT_EQ(Args("SetStrobePulseWidth"), (Calls{{0, 250}}));
}

}  // namespace
