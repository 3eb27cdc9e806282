// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "device/FrameBucket.h"

namespace {

using tavo_test::FakeCamera;
using tavo_test::FakeCameraFactory;
using DevPtr = std::shared_ptr<CQuorDevice>;

// Reaches the record and the stream steps the way the settings operations do.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
  CameraProperty_Tag& Property() { return m_devProperty; }
  _tDeviceCfg& DevCfg() { return m_devCfg; }
  std::recursive_mutex& CtrlMutex() { return m_ctrlLock; }
  CameraISP& Isp() { return mIsp; }
  // Closes and reopens the stream with the record, as a settings change does.
  int Reopen() {
    // Both steps run under the controller's lock, so another thread cannot use the closed stream.
    // The mutex is recursive, so a step that locks it again on this thread does not block.
    std::lock_guard<std::recursive_mutex> lock(m_ctrlLock);
    CloseCameraDevice();
    InitCameraParam_Tag p;
    // The opening parameters are taken from the record after the stream is closed, so an edit a
    // test made through Record() reaches the device here.
    FillInitParam(p);
    return OpenCameraDevice(&p);
  }
};

// Writes a call as text, for example SetStrobePulseWidth(0,1000), so that whole sequences can be
// compared and a mismatch is readable in the test output.
std::string Format(const tavo_test::FakeCall& c) {
  std::ostringstream s;
  s << c.op << "(";
  for (size_t i = 0; i < c.args.size(); ++i) s << (i ? "," : "") << c.args[i];
  s << ")";
  return s.str();
}

// The calls from the first `from` to the first `to` after it, inclusive.
std::vector<std::string> Slice(const std::vector<tavo_test::FakeCall>& calls,
                               const std::string& from, const std::string& to) {
  std::vector<std::string> out;
  // Once set it stays set, so a closing call that comes before the opening one is ignored. If the
  // closing call is missing the slice runs to the end of the log; without the opening call it is
  // empty.
  bool in = false;
  for (const auto& c : calls) {
    if (!in && c.op == from) in = true;
    if (in) out.push_back(Format(c));
    if (in && c.op == to) break;
  }
  return out;
}

// The camera is put into the factory before anything is scanned. Tests change its configuration
// first and then call Init, which is when the controller reads it.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = tavo_test::MakeFakeManager(&factory);
    cam = std::make_shared<FakeCamera>("SN0001", "Line3");
    factory->cameras.push_back(cam);
  }
  // The controller holds a plain pointer to the manager, so it has to be gone before the manager
  // is.
  void TearDown() override { ctrl.reset(); }

  int Init(int mode = -1, int team = -1) {
    // The scan comes first: GetDevice(0) picks from what it found.
    mgr->ScanDevice();
    DevPtr dev;
    EXPECT_EQ(mgr->GetDevice(0, dev), 0);
    // The assignment destroys an older controller only after the new one is built. Tests that
    // initialise repeatedly therefore reset ctrl first, so the old one has let go of the camera.
    ctrl = std::make_unique<TestControl>(mgr.get());
    return ctrl->CameraInit(dev, mode, team);
  }
  // Cuts the log to the opening itself, leaving out the attach before it and the frame time query
  // after it.
  std::vector<std::string> OpenSequence() {
    return Slice(cam->seq->Calls(), "OpenStream", "StopCapture");
  }

  FakeCameraFactory* factory = nullptr;
  std::unique_ptr<QuorCameraMgr> mgr;
  std::shared_ptr<FakeCamera> cam;
  std::unique_ptr<TestControl> ctrl;
};

// ---- initialisation ------------------------------------------------------------------

TEST_F(ControlTest, InitialisesRecordFromCameraDefaultsAndOpensReady) {
  // Created before Init, since it has to be listening when the attach and finish lines are
  // written.
  tavo_test::LogCapture log;
  ASSERT_EQ(Init(), 0);
  const CameraParam03& p = ctrl->Param();
  EXPECT_EQ(p.uMagic, TAVO_PARAM_MAGIC);
  EXPECT_EQ(p.uVersion, 3u);
  EXPECT_EQ(p.uDeviceClass, TAVO_DEVICE_CLASS_GIGE);
  EXPECT_EQ(p.uAeStatMode, 1u);
  EXPECT_EQ(p.uWbStatSwitch, 1u);
  EXPECT_EQ(p.iBayerAlgMode, 0);  // the property block's default
  EXPECT_EQ(p.sLoadMode.iBlackLevel, 16);
  EXPECT_EQ(p.uTriggerFrameCount, 1u);
  EXPECT_EQ(p.uGigePacketSize, 9000u);
  EXPECT_EQ(p.iStartValue, -1);
  // No group file: defaults, camera gains and frame speed, group 0.
  EXPECT_EQ(p.sLoadMode.iParamMode, 0);
  EXPECT_EQ(p.sLoadMode.iParamTeam, 0);
  // Red and blue gains come from the camera, not from the general defaults, although no group was
  // asked for.
  EXPECT_EQ(p.sLoadMode.sIspWb.uGainR, 150u);
  EXPECT_EQ(p.sLoadMode.sIspWb.uGainB, 170u);
  EXPECT_EQ(p.sLoadMode.iFrameSpeed, 1);
  EXPECT_STREQ(ctrl->ParamDir(), "./");
  EXPECT_TRUE(ctrl->IsInitialized());
  EXPECT_TRUE(ctrl->IsDevCfgValid());
  EXPECT_EQ(ctrl->InputMediaType(), CAMERA_MEDIA_TYPE_BAYGR8);
  EXPECT_EQ(ctrl->CurResolution().iWidth, 1280);
  EXPECT_EQ(cam->lastInit.iFrameSpeed, 1);
  // The packet size in the record is the one handed to the device when the stream opens.
  EXPECT_EQ(cam->lastInit.uParam104, 9000u);
  EXPECT_EQ(cam->lastInit.uParam108, 0xFFFFFFFFu);
  // Stream open and stopped, capture stopped.
  EXPECT_EQ(cam->seq->Count("StartCapture"), 0u);
  // The frame time is read last, after capture was stopped, so the controller is ready but no
  // frames flow until Play.
  EXPECT_EQ(cam->seq->Calls().back().op, "GetFrameTime");
  EXPECT_TRUE(log.Contains("\"attach successfully, device SN SN0001\\n\""));
  // The finish line contains the controller's address, which differs from run to run, so the
  // expected text is built here.
  std::ostringstream finish;
  finish << "__T(\"CameraInit finish:" << static_cast<void*>(ctrl.get()) << "\\n\")";
  EXPECT_TRUE(log.Contains(finish.str())) << finish.str();
}

TEST_F(ControlTest, CustomCurvesStartAsIdentityAndBucketHasSixBuffers) {
  ASSERT_EQ(Init(), 0);
  for (int ch = 0; ch < 3; ++ch) {
    // The curves map 12-bit samples, so the end points are 0 and 4095; one value in between rules
    // out a table that is right at its ends only.
    const uint16_t* lut = ctrl->Isp().IspCustomLut(ch);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[1234], 1234);
    EXPECT_EQ(lut[4095], 4095);
  }
  auto bucket = ctrl->FrameBucket();
  ASSERT_TRUE(bucket);
  ASSERT_NE(ctrl->BucketClient(), nullptr);
  // Six frames fit without a reader; a seventh overwrites the oldest.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(cam->PushFrame(CAMERA_MEDIA_TYPE_BAYGR8, 8, 8, i));
  FrameBufferPtr frame;
  ASSERT_EQ(ctrl->BucketClient()->RequestFullFrame(frame, 0), 0);
  _stImageInfo info{};
  frame->GetFrameInfo(info);
  EXPECT_EQ(info.uWidth, 8u);
  EXPECT_EQ(frame->GetFrameData(nullptr)[0], 5);  // the newest frame, seed 5
  // The reader has to give the frame back before it asks for the next one with the same variable.
  ctrl->BucketClient()->ReleaseFullFrame(frame);

  // Twelve-bit frames carry two little-endian bytes a sample; mono one.
  ASSERT_TRUE(cam->PushFrame(CAMERA_MEDIA_TYPE_BAYGR12, 4, 2, 4094));
  ASSERT_EQ(ctrl->BucketClient()->RequestFullFrame(frame, 0), 0);
  frame->GetFrameInfo(info);
  // 4 * 2 samples of two bytes each make 16 bytes.
  EXPECT_EQ(info.uBytes, 16u);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR12);
  const uint8_t* d = frame->GetFrameData(nullptr);
  EXPECT_EQ(d[0] | (d[1] << 8), 4094);  // (0,0)
  EXPECT_EQ(d[2] | (d[3] << 8), 4095);  // (1,0)
  // 4094 + 2 is 4096, which wraps to 0 within 12 bits and does not spill into the upper four bits
  // of the sample.
  EXPECT_EQ(d[4] | (d[5] << 8), 0);     // (2,0) wraps within 12 bits
  ctrl->BucketClient()->ReleaseFullFrame(frame);
  ASSERT_TRUE(cam->PushFrame(CAMERA_MEDIA_TYPE_MONO8, 3, 3, 250));
  ASSERT_EQ(ctrl->BucketClient()->RequestFullFrame(frame, 0), 0);
  frame->GetFrameInfo(info);
  EXPECT_EQ(info.uBytes, 9u);
  // Index 8 is column 2, row 2 of the 3 x 3 frame: 250 + 2 + 2 = 254, still short of wrapping.
  EXPECT_EQ(frame->GetFrameData(nullptr)[8], static_cast<uint8_t>(254));
  ctrl->BucketClient()->ReleaseFullFrame(frame);
}

TEST_F(ControlTest, FactoryDefaultGroupTakesCameraGainsAndRecordsGroup255) {
  // Asks for mode 2 and group 255. Both numbers must be kept in the record, and the red and blue
  // gains must be the camera's.
  ASSERT_EQ(Init(2, 255), 0);
  const _tDevLoadMode& m = ctrl->Param().sLoadMode;
  EXPECT_EQ(m.iParamMode, 2);
  EXPECT_EQ(m.iParamTeam, 255);
  EXPECT_EQ(m.sIspWb.uGainR, 150u);
  EXPECT_EQ(m.sIspWb.uGainG, 128u);
  EXPECT_EQ(m.sIspWb.uGainB, 170u);
  EXPECT_EQ(m.iFrameSpeed, 1);
}

TEST_F(ControlTest, MissingGroupFileKeepsDefaultsAndRecordsTheGroup) {
  // A group without a file is no error: Init succeeds and the requested mode and group are
  // recorded over the defaults.
  ASSERT_EQ(Init(1, 2), 0);
  const CameraParam03& p = ctrl->Param();
  EXPECT_EQ(p.sLoadMode.iParamMode, 1);
  EXPECT_EQ(p.sLoadMode.iParamTeam, 2);
  // Never a record whose trigger count and packet size are 0.
  EXPECT_EQ(p.uTriggerFrameCount, 1u);
  EXPECT_EQ(p.uGigePacketSize, 9000u);
}

TEST_F(ControlTest, SensorFormatOutsideTheCameraListBecomesTheFirstType) {
  cam->config.prop.sDefLoadMode.iResolutionIndex = 1;
  // The twelve-bit type is listed first on purpose. The usual result is the 8-bit type, so taking
  // the first entry can be told from merely keeping the habit.
  cam->config.mediaTypes = {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR8};
  ASSERT_EQ(Init(), 0);  // the record starts with format 0, not in the list
  EXPECT_EQ(ctrl->Param().uSensorOutFormat, CAMERA_MEDIA_TYPE_BAYGR12);
  EXPECT_EQ(cam->lastInit.uMediaType, CAMERA_MEDIA_TYPE_BAYGR12);
  // The preset chosen in the camera's defaults reaches the device along with the replaced format.
  EXPECT_EQ(cam->lastInit.sResolution.iIndex, 1);
}

TEST_F(ControlTest, AeGainRangeIsFittedToTheSensor) {
  struct Case {
    int min, max, wantMin, wantMax;
  };
  // The sensor's own range is 1000 to 16000. Each end is fitted by itself: 500 is raised to 1000
  // and 20000 is lowered to 16000.
  const Case cases[] = {
      {-1, -1, 1000, 16000},   // negative: the sensor's range
      {500, 20000, 1000, 16000},  // outside: clamped
      {2000, 4000, 2000, 4000},   // inside: kept
  };
  for (const auto& c : cases) {
    cam->config.prop.sDefLoadMode.sIspAe.iAeGainMin = c.min;
    cam->config.prop.sDefLoadMode.sIspAe.iAeGainMax = c.max;
    // The old controller goes first, so the next Init reads the changed defaults on a camera
    // nobody else holds.
    ctrl.reset();
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(ctrl->Param().sLoadMode.sIspAe.iAeGainMin, c.wantMin) << c.min;
    EXPECT_EQ(ctrl->Param().sLoadMode.sIspAe.iAeGainMax, c.wantMax) << c.max;
  }
}

TEST_F(ControlTest, DefaultResolutionMustBeAnAllowedPreset) {
  struct Case {
    int defIndex;
    uint32_t maskLow, maskHigh;
    int customWidth;
    int want;
  };
  // Bit n of the low word allows preset n, and bit n - 32 of the high word allows the ones from 32
  // up. The bit alone is not enough: the preset must exist in the camera's list too. A negative
  // index fails even with all bits set, and must not be used as a shift count.
  const Case cases[] = {
      {0, 0x3, 0, 0, 0},
      {1, 0x2, 0, 0, 0},
      {1, 0x1, 0, 0, -1},       // not in the mask
      {5, 0x3F, 0, 0, -1},      // allowed, but no such preset
      {40, 0, 1u << 8, 0, -1},  // bit 8 of the high word, no preset
      {-3, 0xFFFFFFFF, 0, 0, -1},
      {255, 0, 0, 0, -1},       // custom without a width
  };
  for (const auto& c : cases) {
    cam->config.prop.sDefLoadMode.iResolutionIndex = c.defIndex;
    cam->config.prop.uResolutionMaskLow = c.maskLow;
    cam->config.prop.uResolutionMaskHigh = c.maskHigh;
    ctrl.reset();
    // Cleared after the old controller is gone, so a Close found below belongs to the failed Init
    // of this case.
    cam->seq->Clear();
    EXPECT_EQ(Init(), c.want) << c.defIndex;
    // A refused resolution is found after the camera was attached, so the device has to be closed
    // again or it would stay taken.
    if (c.want != 0) {
      EXPECT_GE(cam->seq->Count("Close"), 1u) << "detached";
    }
  }
}

TEST_F(ControlTest, PresetAbove31UsesTheHighMaskWord) {
  auto p = cam->config.presets[1];
  p.iIndex = 40;
  cam->config.presets.push_back(p);
  cam->config.prop.sDefLoadMode.iResolutionIndex = 40;
  // With the low word empty, the preset can be allowed by the high word alone: 40 - 32 = 8.
  cam->config.prop.uResolutionMaskLow = 0;
  cam->config.prop.uResolutionMaskHigh = 1u << 8;
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->DefaultResolution().iIndex, 40);
}

TEST_F(ControlTest, ConfigurationFailuresAndMissingConfiguration) {
  // A camera without configuration still has its stream tried and yields a usable controller with
  // its own status. Other configuration errors end Init before a stream is opened.
  struct Case {
    int cfgResult;
    int want;
    bool streamOpened;
    const char* log;
  };
  const Case cases[] = {
      {CAMERA_STATUS_NO_DEVICE_CONFIG, CAMERA_STATUS_INIT_WITHOUT_CONFIG, true,
       "__T(\"Please Write EEprom!!!!\\n\")"},
      {CAMERA_STATUS_PARAMETER_INVALID, CAMERA_STATUS_FAILED, false,
       "__T(\"CameraGetCameraDevParam err:-6\\n\")"},
      {CAMERA_STATUS_IO_ERROR, CAMERA_STATUS_FAILED, false,
       "__T(\"CameraGetCameraDevParam err:-13\\n\")"},
  };
  for (const auto& c : cases) {
    tavo_test::LogCapture log;
    cam->config.result = c.cfgResult;
    cam->seq->Clear();
    ctrl.reset();
    EXPECT_EQ(Init(), c.want) << c.cfgResult;
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
    EXPECT_EQ(cam->seq->Count("OpenStream") > 0, c.streamOpened);
    // Detached either way: closed, and forwarders find no device.
    EXPECT_EQ(cam->seq->Calls().back().op, "Close");
    // With no device attached the forwarding calls answer -1 and do not reach into the camera.
    EXPECT_EQ(ctrl->Img_GetExposure(nullptr), -1);
  }
  // Without configuration: initialised, but the capability is refused.
  cam->config.result = CAMERA_STATUS_NO_DEVICE_CONFIG;
  ctrl.reset();
  cam->seq->Clear();
  ASSERT_EQ(Init(), CAMERA_STATUS_INIT_WITHOUT_CONFIG);
  EXPECT_TRUE(ctrl->IsInitialized());
  EXPECT_FALSE(ctrl->IsDevCfgValid());
  _tSdkCameraCapbility cap;
  // The controller counts as initialised, so the answer is a general failure and not the status
  // for a missing CameraInit.
  EXPECT_EQ(ctrl->CameraGetCapability(&cap), CAMERA_STATUS_FAILED);
  // The stream that was opened without configuration is closed again before the device is let go.
  EXPECT_EQ(cam->seq->Count("CloseStream"), 1u);

  // A sensor that refuses the unknown (all-zero) window: the handle all the
  // same, detached; fetches on it time out and never make it a lost camera.
  ctrl.reset();
  cam->seq->Clear();
  cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
  // The status is the same whether that opening worked or not, so the caller learns of the missing
  // configuration and not of the stream.
  ASSERT_EQ(Init(), CAMERA_STATUS_INIT_WITHOUT_CONFIG);
  EXPECT_EQ(cam->seq->Calls().back().op, "Close");
  EXPECT_EQ(ctrl->CameraPlay(), CAMERA_STATUS_FAILED);
  void* frame = nullptr;
  // Repeated on purpose: a run of timeouts must not be taken for a camera that dropped out.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ctrl->CameraGetRawImageBuffer(&frame, 10), CAMERA_STATUS_TIME_OUT);
  EXPECT_FALSE(ctrl->KLive_IsRegister());
}

TEST_F(ControlTest, AttachAndStreamFailuresDetach) {
  {
    tavo_test::LogCapture log;
    // Fails a single attach, so the second block starts with a camera that opens again.
    cam->seq->Fail("Open", CAMERA_STATUS_IO_ERROR, 0, 1);
    EXPECT_EQ(Init(), CAMERA_STATUS_DEVICE_OPEN_FAILED);
    EXPECT_TRUE(log.Contains("\"attach device failed.\\n\""));
  }
  {
    tavo_test::LogCapture log;
    cam->seq->Clear();
    cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
    ctrl.reset();
    EXPECT_EQ(Init(), CAMERA_STATUS_STREAM_OPEN_FAILED);
    EXPECT_TRUE(log.Contains("\"OpenStream err:-53\\n\""));
    EXPECT_TRUE(log.Contains("\"open camera device failed\\n\""));
    // Nothing written to the device after the failed opening; then detached.
    const auto ops = cam->Ops();
    auto it = std::find(ops.begin(), ops.end(), "OpenStream");
    // Stops here if the stream was never tried, because stepping past the end of the list below
    // would be undefined.
    ASSERT_NE(it, ops.end());
    EXPECT_EQ(std::vector<std::string>(it + 1, ops.end()), std::vector<std::string>{"Close"});
  }
}

// ---- stream opening -----------------------------------------------------------------------

TEST_F(ControlTest, OpeningWritesDefaultsInOrder) {
  ASSERT_EQ(Init(), 0);
  // A line is first put to mode 255, then gets its parameters, and is switched to its real mode
  // last, so it does not run with half its settings. Trigger and sensor values follow, and the
  // stream starts after all of them. Capture is stopped at the end.
  const std::vector<std::string> want = {
      "OpenStream(0,17301512)", "Init()",
      "SetIntValue(1,0)", "SetIntValue(3,0)", "GigeSetPacketDelayTime(0)",
      // line 0: strobe
      "SetOutputIOMode(0,255)", "SetStrobeMode(0,0)", "SetStrobeDelayTime(0,0)",
      "SetStrobePolarity(0,1)", "SetStrobePulseWidth(0,1000)", "SetOutputIOMode(0,0)",
      // line 1: general output
      "SetOutputIOMode(1,255)", "SetOutputIOState(1,0)", "SetOutputIOMode(1,1)",
      "SetSnapshotMode(0)", "SetExposure(10000)", "SetGain(1000)", "SetBlackLevel(16)",
      "StartStream()", "StopCapture()"};
  // Compares the complete list, so a missing, extra or swapped write fails the test.
  EXPECT_EQ(OpenSequence(), want);
}

TEST_F(ControlTest, ReopeningWritesRecordedLinesTriggerAndSensorValues) {
  struct Case {
    const char* name;
    // The edits are lambdas without captures, which turn into plain function pointers. They get
    // the controller as an argument because a new one is made for each case.
    void (*edit)(TestControl&);
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"two PWM lines",
       [](TestControl& c) {
         auto& r = c.Record();
         r.sOutputLine[0].bOutputIOMode = OUTPUT_IO_MODE_PWM;
         r.sOutputLine[0].uPwmPeriod = 1000;
         r.sOutputLine[0].uPwmHighTime = 300;
         r.sOutputLine[1].bOutputIOMode = OUTPUT_IO_MODE_PWM;
         r.sOutputLine[1].uPwmPeriod = 2000;
         r.sOutputLine[1].uPwmHighTime = 500;
         // The delay goes to the device before any line is set up, in place of the 0 of the
         // default sequence.
         r.uGigePacketDelay = 40;
       },
       {"OpenStream(0,17301512)", "Init()", "SetIntValue(1,0)", "SetIntValue(3,0)",
        "GigeSetPacketDelayTime(40)", "SetOutputIOMode(0,255)", "SetOutputPWM(0,1000,300)",
        "SetOutputIOMode(0,2)", "SetOutputIOMode(1,255)", "SetOutputPWM(1,2000,500)",
        "SetOutputIOMode(1,2)", "SetSnapshotMode(0)", "SetExposure(10000)", "SetGain(1000)",
        "SetBlackLevel(16)", "StartStream()", "StopCapture()"}},
      {"hardware trigger, two trigger inputs, WDR and AE target flags",
       [](TestControl& c) {
         auto& r = c.Record();
         r.sLoadMode.iTriggerMode = TRIGGER_MODE_HARDWARE;
         r.uTriggerFrameCount = 3;
         r.uTriggerDelayTime = 70;
         r.sInputLine[1].bInputIOMode = INPUT_IO_MODE_TRIGGER;
         r.sInputLine[1].uTriggerJitterTime = 900;
         r.sInputLine[1].uTriggerSignalType = 2;
         // Disabling has the value 255 as well, so this line gets mode 255 twice, before and after
         // its state.
         r.sOutputLine[0].bOutputIOMode = OUTPUT_IO_MODE_DISABLE;
         r.sOutputLine[1].bOutputIOState = 1;
         r.sLoadMode.bWdrState = 1;
         r.sLoadMode.sIspAe.dExposureTime = 2500.0;
         // The default sequence writes neither the WDR state nor an AE target. With these flags
         // and the recorded WDR state both appear, ahead of exposure and gain.
         c.Property().bPropertyFlag1 = 1;
         c.Property().bPropertyFlag2 = 1;
       },
       {"OpenStream(0,17301512)", "Init()", "SetIntValue(1,0)", "SetIntValue(3,0)",
        "GigeSetPacketDelayTime(0)", "SetOutputIOMode(0,255)", "SetOutputIOState(0,0)",
        "SetOutputIOMode(0,255)", "SetOutputIOMode(1,255)", "SetOutputIOState(1,1)",
        "SetOutputIOMode(1,1)", "SetSnapshotMode(2)", "SetTriggerFrameCount(3)",
        "SetTriggerDelayTime(70)", "SetTriggerJitterTime(0,50000)",
        "SetTriggerSignalType(0,1)", "SetTriggerJitterTime(1,900)",
        "SetTriggerSignalType(1,2)", "SetWdrState(1)", "SetAeTarget(120)", "SetExposure(2500)",
        "SetGain(1000)", "SetBlackLevel(16)", "StartStream()", "StopCapture()"}},
      {"software trigger the sensor refuses: emulated, stream left stopped",
       [](TestControl& c) {
         c.Record().sLoadMode.iTriggerMode = TRIGGER_MODE_SOFTWARE;
         // With no output lines in the configuration, the writes for them vanish from the
         // sequence, although the record still describes them.
         c.DevCfg().iOutputLines = 0;
       },
       {"OpenStream(0,17301512)", "Init()", "SetIntValue(1,0)", "SetIntValue(3,0)",
        "GigeSetPacketDelayTime(0)", "SetSnapshotMode(1)", "SetTriggerFrameCount(1)",
        "SetTriggerDelayTime(0)", "StopStream()", "SetExposure(10000)", "SetGain(1000)",
        "SetBlackLevel(16)", "StopCapture()"}},
  };
  // The sensor refuses the snapshot mode in all three cases. The first two carry on and start the
  // stream regardless; the software trigger is the one that switches to emulation and leaves the
  // stream stopped.
  cam->seq->Fail("SetSnapshotMode", CAMERA_STATUS_NOT_SUPPORTED);
  for (const auto& c : cases) {
    // A new controller brings a new record, so the edits of one case do not carry over into the
    // next.
    ctrl.reset();
    ASSERT_EQ(Init(), 0);
    c.edit(*ctrl);
    // Init has opened the stream once already, and the slice begins at the first OpenStream in the
    // log. Without clearing, the untouched opening would be compared.
    cam->seq->Clear();
    EXPECT_EQ(ctrl->Reopen(), 0) << c.name;
    EXPECT_EQ(OpenSequence(), c.want) << c.name;
  }
  // The controller of the last case is still alive here, and that is the software trigger one.
  EXPECT_TRUE(ctrl->EmulatesSoftTrigger());
}

TEST_F(ControlTest, OneInputLineGetsOnlyLineZero) {
  cam->config.cfg.iInputLines = 1;
  ASSERT_EQ(Init(), 0);
  ctrl->Record().sLoadMode.iTriggerMode = TRIGGER_MODE_HARDWARE;
  ctrl->Record().sInputLine[1].bInputIOMode = INPUT_IO_MODE_TRIGGER;
  cam->seq->Clear();
  ASSERT_EQ(ctrl->Reopen(), 0);
  EXPECT_EQ(cam->seq->Count("SetTriggerJitterTime"), 1u);
  EXPECT_EQ(cam->seq->Calls("SetTriggerSignalType")[0].args[0], 0);
}

TEST_F(ControlTest, CloseStopsStreamAndOnlyLogsFailures) {
  ASSERT_EQ(Init(), 0);
  tavo_test::LogCapture log;
  cam->seq->Clear();
  // Two different steps fail, so the test shows that neither keeps the later ones from running.
  cam->seq->Fail("Disable", -57, 0, 1);
  cam->seq->Fail("CloseStream", -14, 0, 1);
  {
    // Closing is done with the controller's lock held, as Reopen does it.
    std::lock_guard<std::recursive_mutex> lock(ctrl->CtrlMutex());
    EXPECT_EQ(ctrl->CloseCameraDevice(), 0);
  }
  // Capture ends first, then the stream is stopped and closed. The device itself stays open, so
  // the stream can be opened again.
  EXPECT_EQ(cam->Ops(), (std::vector<std::string>{"Disable", "StopStream", "CloseStream"}));
  EXPECT_TRUE(log.Contains("__T(\"Img_Disable err:-57\\n\")"));
  EXPECT_TRUE(log.Contains("__T(\"CloseStream err:-14\\n\")"));
}

// ---- capability and helpers ---------------------------------------------------------------

TEST_F(ControlTest, CapabilityRefreshesSensorConfiguration) {
  _tSdkCameraCapbility cap{};
  TestControl fresh(mgr.get());
  EXPECT_EQ(fresh.CameraGetCapability(&cap), CAMERA_STATUS_NOT_INITIALIZED);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->CameraGetCapability(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Changed after Init, so 12000 can show up only if the sensor is asked again; a copy kept from
  // Init would still say 16000.
  cam->sensor->sensorCfg.sExpose.uAnalogGainMax = 12000;
  ASSERT_EQ(ctrl->CameraGetCapability(&cap), 0);
  EXPECT_EQ(cap.sSensorCfg.sExpose.uAnalogGainMax, 12000u);
  // Refreshing the capability does not touch the user's settings: the recorded AE maximum stays at
  // 8000, inside the new limit.
  EXPECT_EQ(ctrl->Param().sLoadMode.sIspAe.iAeGainMax, 8000);
  EXPECT_EQ(cap.sSensorCfg.sResolution.iWidth, 1280);
  EXPECT_EQ(cap.iImageSizeDesc, 2);
  const _tSdkImageResolution* presets = cap.pImageSizeDesc;  // packed: read by value
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets[1].iWidth, 640);
  EXPECT_EQ(cap.iMediaTypeDesc, 2);
  EXPECT_EQ(cap.iWbAuto, 1);
  EXPECT_EQ(cap.iOutputLines, 2);
}

TEST_F(ControlTest, OutFormat2CapacityIndexTable) {
  struct Case {
    uint32_t type;
    int want, index;
  };
  const Case cases[] = {
      {CAMERA_MEDIA_TYPE_MONO, 0, 0},  {CAMERA_MEDIA_TYPE_RGB8, 0, 1},
      {CAMERA_MEDIA_TYPE_BGR8, 0, 2},  {CAMERA_MEDIA_TYPE_RGBA8, 0, 3},
      {CAMERA_MEDIA_TYPE_BGRA8, 0, 4}, {CAMERA_MEDIA_TYPE_MONO8, -6, -7},
      {CAMERA_MEDIA_TYPE_BAYGR8, -6, -7},
  };
  TestControl c(mgr.get());
  for (const auto& k : cases) {
    // The value -7 is no valid index, so finding it again after a refusal shows that the output
    // was not written.
    int index = -7;
    EXPECT_EQ(c.OutFormat2CapacityIndex(static_cast<int>(k.type), &index), k.want) << k.type;
    EXPECT_EQ(index, k.index) << k.type;
  }
  // The index is optional: with a null pointer the call just tells whether the format is
  // supported.
  EXPECT_EQ(c.OutFormat2CapacityIndex(static_cast<int>(CAMERA_MEDIA_TYPE_RGB8), nullptr), 0);
}

TEST_F(ControlTest, GetResolutionByIndex) {
  TestControl fresh(mgr.get());
  _tSdkImageResolution r{};
  // There is neither a controller configuration nor one passed in, so there is no list to search.
  EXPECT_EQ(fresh.GetResolution(0, &r, nullptr), CAMERA_STATUS_FAILED);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->GetResolution(0, nullptr, &ctrl->DevCfg()), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->GetResolution(1, &r, &ctrl->DevCfg()), 0);
  EXPECT_EQ(r.iWidth, 640);
  // The camera has two presets, 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(ctrl->GetResolution(2, &r, &ctrl->DevCfg()), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->GetResolution(255, &r, &ctrl->DevCfg()), CAMERA_STATUS_PARAMETER_INVALID);
  // Index 255 stands for the custom resolution, which is not in the preset list but in the record.
  // It was refused while its width was 0 and is accepted once a width is set.
  ctrl->Record().sCustomResolution.iWidth = 320;
  EXPECT_EQ(ctrl->GetResolution(255, &r, &ctrl->DevCfg()), 0);
  EXPECT_EQ(r.iWidth, 320);
}

// ---- teardown ------------------------------------------------------------------------------

TEST_F(ControlTest, UnInitStopsClosesDetachesInOrder) {
  ASSERT_EQ(Init(), 0);
  tavo_test::LogCapture log;
  cam->seq->Clear();
  // Destroying the controller is enough; no explicit call for closing is needed before it.
  ctrl.reset();
  // The device is closed last, because stopping and closing the stream still need it.
  EXPECT_EQ(cam->Ops(), (std::vector<std::string>{"Disable", "StopStream", "CloseStream",
                                                   "Close"}));
  EXPECT_TRUE(log.Contains("__T(\"CameraUninit finish\\n\")"));
  EXPECT_TRUE(log.Contains(", SN SN0001\\n\""));
}

}  // namespace
