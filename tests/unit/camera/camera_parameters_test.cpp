// TEST_LABELS: unit
// TEST_TIMEOUT: 120
// The controller's parameter groups and files on a fake camera: saving a
// group writes the group file and the "_SAVE" file, loading it brings every
// setting back into the record and onto the device, a named file does the
// same, and files that do not fit change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "tavo_camera_status.h"

namespace {

class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
  uint16_t* Lut(int channel) { return CustomLut(channel); }
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// Group files land in the directory the process runs in: each test gets its
// own.
class ParametersTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/camera_params_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ControllerTest::SetUp();
  }
  void TearDown() override {
    ControllerTest::TearDown();
    EXPECT_EQ(::chdir(oldDir.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  void Open() {
    // Frame speeds 0 and 1 and the three trigger modes: what the settings
    // below use must be the camera's, or its files are refused.
    cam->config.prop.uFrameSpeedMask = 0x3;
    cam->config.prop.uTriggerModeMask = 0x7;
    ASSERT_EQ(Init(), 0);
    cam->seq->Clear();
  }
  // Settings of every kind, written into the record and the custom curves.
  void SetEverything(uint32_t seed) {
    CameraParam03& p = ctrl->Record();
    _tDevLoadMode& m = p.sLoadMode;
    double exposure = 1000.0 + seed;
    m.sIspAe.dExposureTime = exposure;
    m.sIspAe.uAnalogGain = 2000 + seed;
    m.sIspAe.uAeState = 0;
    m.iGamma = 50 + int(seed);
    m.iLutMode = LUT_MODE_CUSTOM;
    m.iTriggerMode = TRIGGER_MODE_HARDWARE;
    m.iResolutionIndex = int(seed % 2);
    p.uTriggerFrameCount = 3 + seed;
    p.uGigePacketDelay = 100 + seed;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < CameraControl::kLutEntries; ++i)
        ctrl->Lut(c)[i] = uint16_t(seed * 7 + c * 1000 + i);
  }
  void ExpectEverything(uint32_t seed) {
    const CameraParam03& p = ctrl->Record();
    const _tDevLoadMode& m = p.sLoadMode;
    double exposure = m.sIspAe.dExposureTime;
    EXPECT_EQ(exposure, 1000.0 + seed);
    EXPECT_EQ(m.sIspAe.uAnalogGain, 2000 + seed);
    EXPECT_EQ(m.iGamma, 50 + int(seed));
    EXPECT_EQ(m.iLutMode, LUT_MODE_CUSTOM);
    EXPECT_EQ(m.iTriggerMode, TRIGGER_MODE_HARDWARE);
    EXPECT_EQ(m.iResolutionIndex, int(seed % 2));
    EXPECT_EQ(p.uTriggerFrameCount, 3 + seed);
    EXPECT_EQ(p.uGigePacketDelay, 100 + seed);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(ctrl->Lut(c)[0], uint16_t(seed * 7 + c * 1000));
      EXPECT_EQ(ctrl->Lut(c)[4095], uint16_t(seed * 7 + c * 1000 + 4095));
    }
  }
  // The device was reopened with the settings of `seed`.
  void ExpectReopenedWith(uint32_t seed) {
    const auto open = cam->seq->Calls("OpenStream");
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open.back().args[0], int(seed % 2));  // the preset the stream opens with
    EXPECT_EQ(cam->lastInit.sResolution.iIndex, int(seed % 2));
    const auto count = cam->seq->Calls("SetTriggerFrameCount");
    ASSERT_FALSE(count.empty());
    EXPECT_EQ(count.back().args[0], 3 + seed);
    const auto delay = cam->seq->Calls("GigeSetPacketDelayTime");
    ASSERT_FALSE(delay.empty());
    EXPECT_EQ(delay.back().args[0], 100 + seed);
  }

  std::string dir, oldDir;
};

TEST_F(ParametersTest, SaveWritesTheGroupAndTheSaveFile) {
  Open();
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_SN);
  ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_B), 0);
  const auto group = ReadFile(dir + "/SN0001_Cfg_B.bin");
  const auto save = ReadFile(dir + "/FAKE-CAM_Cfg_SAVE.bin");
  ASSERT_EQ(group.size(), 25784u);
  EXPECT_EQ(save, group);
  EXPECT_EQ(U32(group, 0), 0xAB673EF1u);
  EXPECT_EQ(U32(group, 4), 3u);
  EXPECT_EQ(U32(group, 564 + 212), 2u);  // naming mode
  EXPECT_EQ(U32(group, 564 + 216), 1u);  // group
  int team = -1, mode = -1;
  EXPECT_EQ(ctrl->CameraGetCurrentParameterGroup(&team), 0);
  EXPECT_EQ(ctrl->CameraGetParameterMode(&mode), 0);
  EXPECT_EQ(team, 1);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(ctrl->CameraGetCurrentParameterGroup(nullptr), 0);
  EXPECT_EQ(ctrl->CameraGetParameterMode(nullptr), 0);
}

TEST_F(ParametersTest, GroupRoundTripBringsEverySettingBack) {
  Open();
  for (int mode : {PARAM_MODE_BY_MODEL, PARAM_MODE_BY_NAME, PARAM_MODE_BY_SN}) {
    SCOPED_TRACE(mode);
    ctrl->CameraSetParameterMode(mode);
    SetEverything(1);
    ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_B), 0);
    SetEverything(2);
    ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_C), 0);
    cam->seq->Clear();
    ASSERT_EQ(ctrl->CameraLoadParameter(PARAMETER_TEAM_B), 0);
    ExpectEverything(1);
    ExpectReopenedWith(1);
    int team = -1, got = -1;
    ctrl->CameraGetCurrentParameterGroup(&team);
    ctrl->CameraGetParameterMode(&got);
    EXPECT_EQ(team, 1);
    EXPECT_EQ(got, mode);
  }
  // The naming mode recorded in the file gives way to the current one.
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_NAME);
  ASSERT_EQ(ctrl->CameraSaveParameterToFile((dir + "/FAKE-CAM_Cfg_D.bin").c_str()), 0);
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_MODEL);
  ASSERT_EQ(ctrl->CameraLoadParameter(PARAMETER_TEAM_D), 0);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamMode, PARAM_MODE_BY_MODEL);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamTeam, PARAMETER_TEAM_D);
}

TEST_F(ParametersTest, NamedFileRoundTripKeepsModeAndGroup) {
  Open();
  const std::string path = dir + "/named.bin";
  SetEverything(1);
  ASSERT_EQ(ctrl->CameraSaveParameterToFile(path.c_str()), 0);
  EXPECT_EQ(ReadFile(path).size(), 25784u);
  SetEverything(2);
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_NAME);
  ctrl->Record().sLoadMode.iParamTeam = 3;
  cam->seq->Clear();
  ASSERT_EQ(ctrl->CameraReadParameterFromFile(path.c_str()), 0);
  ExpectEverything(1);
  ExpectReopenedWith(1);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamMode, PARAM_MODE_BY_NAME);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamTeam, 3);

  EXPECT_EQ(ctrl->CameraSaveParameterToFile(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraSaveParameterToFile((dir + "/none/x.bin").c_str()), -1);
}

TEST_F(ParametersTest, RefusedFilesChangeNothing) {
  Open();
  const std::string good = dir + "/good.bin";
  SetEverything(1);
  ASSERT_EQ(ctrl->CameraSaveParameterToFile(good.c_str()), 0);
  const auto bytes = ReadFile(good);
  auto variant = [&](const char* name, size_t offset, uint32_t value, size_t size) {
    std::vector<uint8_t> b = bytes;
    for (int i = 0; i < 4; ++i) b[offset + i] = uint8_t(value >> (8 * i));
    b.resize(size);
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
  };
  struct Case {
    std::string path;
    int result;
  } cases[] = {
      {dir + "/missing.bin", CAMERA_STATUS_FILE_IO_FAILED},
      {variant("short.bin", 0, 0xAB673EF1, 25000), -1},
      {variant("version.bin", 4, 7, 25784), -1},
      {variant("lut.bin", 564 + 176, 9, 25784), -1},
      {variant("other.bin", 8, TAVO_DEVICE_CLASS_USB2, 25784), CAMERA_STATUS_PARAMETER_MISMATCH},
  };
  SetEverything(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CameraParam03 before = ctrl->Record();
    cam->seq->Clear();
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraReadParameterFromFile(c.path.c_str()), c.result);
    EXPECT_EQ(std::memcmp(&before, &ctrl->Record(), sizeof before), 0);
    ExpectEverything(2);  // the custom curves too
    EXPECT_TRUE(cam->seq->Calls("CloseStream").empty());
    if (c.result == CAMERA_STATUS_PARAMETER_MISMATCH) {
      EXPECT_TRUE(log.Contains("CameraLoadParameter Fail!!!"));
    }
  }
}

TEST_F(ParametersTest, MissingGroupIsReportedAndLogged) {
  Open();
  const CameraParam03 before = ctrl->Record();
  tavo_test::LogCapture log;
  EXPECT_EQ(ctrl->CameraLoadParameter(PARAMETER_TEAM_D), CAMERA_STATUS_FILE_IO_FAILED);
  EXPECT_TRUE(log.Contains("load param failed."));
  EXPECT_EQ(std::memcmp(&before, &ctrl->Record(), sizeof before), 0);
  CameraParam03 out{};
  EXPECT_EQ(ctrl->CameraGetParameter(PARAMETER_TEAM_D, &out), CAMERA_STATUS_FILE_IO_FAILED);
}

TEST_F(ParametersTest, FactoryDefaultsKeepModeAndGroup) {
  Open();
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_NAME);
  SetEverything(1);
  ctrl->Record().sLoadMode.iParamTeam = 2;
  ctrl->Record().sLoadMode.bDeadPixel = 0;
  ctrl->Record().uAeStatMode = 0;
  ctrl->Record().bAeWinVisible = 1;
  ctrl->Record().iTransferMode = 1;
  ctrl->Record().uGigePacketSize = 1500;
  ASSERT_EQ(ctrl->CameraLoadParameter(PARAMETER_TEAM_SAVE), 0);
  const CameraParam03& p = ctrl->Record();
  EXPECT_EQ(p.sLoadMode.iParamMode, PARAM_MODE_BY_NAME);
  EXPECT_EQ(p.sLoadMode.iParamTeam, 2);
  // The fixture's camera: default gains 150/128/170, frame speed 1.
  EXPECT_EQ(p.sLoadMode.sIspWb.uGainR, 150u);
  EXPECT_EQ(p.sLoadMode.sIspWb.uGainG, 128u);
  EXPECT_EQ(p.sLoadMode.sIspWb.uGainB, 170u);
  EXPECT_EQ(p.sLoadMode.iFrameSpeed, 1);
  EXPECT_EQ(p.sLoadMode.bDeadPixel, 1);
  EXPECT_EQ(p.uAeStatMode, 1u);
  EXPECT_EQ(p.uWbStatSwitch, 1u);
  EXPECT_EQ(p.bAeWinVisible, 0);
  EXPECT_EQ(p.iTransferMode, 0);
  EXPECT_EQ(p.uGigePacketSize, 9000u);
  EXPECT_EQ(p.uTriggerFrameCount, 1u);
  EXPECT_EQ(p.uSensorOutFormat, uint32_t(CAMERA_MEDIA_TYPE_BAYGR8));
}

TEST_F(ParametersTest, OpeningTakesTheGroupSavedLast) {
  Open();
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_SN);
  SetEverything(1);
  ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_C), 0);
  Close();
  ASSERT_EQ(Init(), 0);
  ExpectEverything(1);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamMode, PARAM_MODE_BY_SN);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamTeam, PARAMETER_TEAM_C);
  EXPECT_EQ(cam->lastInit.sResolution.iIndex, 1);

  // With the group file gone, the settings of the "_SAVE" file stay.
  SetEverything(2);
  ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_C), 0);
  ASSERT_EQ(std::remove((dir + "/SN0001_Cfg_C.bin").c_str()), 0);
  Close();
  ASSERT_EQ(Init(), 0);
  ExpectEverything(2);

  // A damaged "_SAVE" file gives the defaults.
  ASSERT_EQ(truncate((dir + "/FAKE-CAM_Cfg_SAVE.bin").c_str(), 100), 0);
  Close();
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->Record().uTriggerFrameCount, 1u);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamTeam, 0);
}

TEST_F(ParametersTest, UnusedOperations) {
  Open();
  CameraParam03 a{}, b{};
  a.uTriggerFrameCount = 5;
  EXPECT_EQ(ctrl->CameraSetParameter(&a, &b), 0);
  EXPECT_EQ(b.uTriggerFrameCount, 5u);
  EXPECT_EQ(ctrl->CameraSetParameterMask(0xFFFFFFFF), 0);
  EXPECT_EQ(ctrl->CameraSetParameterMode(7), 0);  // unchecked
  int mode = 0;
  ctrl->CameraGetParameterMode(&mode);
  EXPECT_EQ(mode, 7);
  // Mode 7 names the file by model.
  ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_A), 0);
  EXPECT_EQ(ReadFile(dir + "/FAKE-CAM_Cfg_A.bin").size(), 25784u);
  CameraParam03 out{};
  EXPECT_EQ(ctrl->CameraGetParameter(PARAMETER_TEAM_A, &out), 0);
  EXPECT_EQ(out.sLoadMode.iParamTeam, 0);
  EXPECT_EQ(out.uDeviceClass, ctrl->Record().uDeviceClass);
}

}  // namespace
