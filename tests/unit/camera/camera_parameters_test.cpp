// TEST_LABELS: unit
// TEST_TIMEOUT: 120
// The controller's parameter groups and files on a fake camera: saving a
// group writes the group file and the "_SAVE" file, loading it brings every
// setting back into the record and onto the device, a named file does the
// same, and files that do not fit change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "tavo_camera_status.h"

namespace {

// Moves settings between the controller's live record, its custom curves and files on disk, and
// checks them together with the calls that reach the fake device. TestControl opens the inherited
// record and curves to the tests, which can then put values there without the setters' checks and
// restarts. One seed determines a full set of values, so saving with seed 1 and continuing with
// seed 2 shows which set is in force after a load. Files that must be refused or adjusted are made
// by saving a good one and changing bytes at fixed offsets. The fixture depends on order: the
// working directory changes before the controller is set up, and the camera's limits are set
// before Init.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
  uint16_t* Lut(int channel) { return CustomLut(channel); }
  // The image processor in `mode` now, not only from the next frame on.
  void LutModeNow(int mode) {
    m_cameraParam.sLoadMode.iLutMode = mode;
    mIsp.CameraISPInit(&m_cameraParam.sLoadMode, 0, m_cameraParam.iBayerAlgMode, InputMediaType());
  }
};

// A file that cannot be opened gives an empty vector and no error. Tests that go on to index the
// bytes should therefore check the size first.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}
// Puts the value together from its lowest byte up, so the result does not depend on the host: the
// bytes F1 3E 67 AB give 0xAB673EF1. There is no bounds check; four bytes must exist from `at` on.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// Group files land in the directory the process runs in: each test gets its
// own.
class ParametersTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // chose.
    char tmpl[] = "/tmp/camera_params_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    // Comes before the base class sets up the controller, so that no group file is looked for or
    // written in the directory the test was started from.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ControllerTest::SetUp();
  }
  void TearDown() override {
    // The reverse of SetUp: the controller goes first, while its directory still exists, and the
    // process leaves the directory before it is deleted.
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
    // Forgets the calls made while opening, so that later checks and counts see only what the test
    // itself causes.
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
    // Seed 1 picks preset 1 and seed 2 picks preset 0, so a change between the two seeds is
    // visible in the preset the stream opens with.
    m.iResolutionIndex = int(seed % 2);
    p.uTriggerFrameCount = 3 + seed;
    p.uGigePacketDelay = 100 + seed;
    // Every channel is shifted by 1000 and every seed by 7, so a swapped channel or an old curve
    // shows up. Seed 1, channel 2, entry 4095 holds 7 + 2000 + 4095 = 6102.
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
      // Only the ends of each curve are compared. For seed 2 and channel 1 they are 14 + 1000 =
      // 1014 and 1014 + 4095 = 5109.
      EXPECT_EQ(ctrl->Lut(c)[0], uint16_t(seed * 7 + c * 1000));
      EXPECT_EQ(ctrl->Lut(c)[4095], uint16_t(seed * 7 + c * 1000 + 4095));
    }
  }
  // The device was reopened with the settings of `seed`.
  void ExpectReopenedWith(uint32_t seed) {
    // Looks at the last call of each kind, because a failed attempt with other settings may come
    // before it. The call list has to be cleared before the load under test, or calls from an
    // earlier reopening would satisfy these checks.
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
  // Named by model although the naming mode is by serial number: the "_SAVE" file does not follow
  // the mode, so it can be found before the mode is known.
  const auto save = ReadFile(dir + "/FAKE-CAM_Cfg_SAVE.bin");
  ASSERT_EQ(group.size(), 25784u);
  EXPECT_EQ(save, group);
  EXPECT_EQ(U32(group, 0), 0xAB673EF1u);
  EXPECT_EQ(U32(group, 4), 3u);
  // Offsets 776 and 780 of the file. They hold the same 2 and 1 that the two getters return below,
  // which ties the stored numbers to PARAM_MODE_BY_SN and PARAMETER_TEAM_B.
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
    // After this save both the live record and the newest file hold seed 2, so the values of seed
    // 1 can only come back from the file of group B.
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
  // Written by path under the very name that naming by model uses for group D, while the current
  // mode is by name. The next load therefore finds a file whose recorded mode differs from the one
  // in force.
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
  // The mode and group change after the file was written. A load that took them from the file
  // would undo this, and the two checks after the load would fail.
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
  // Copies the good file, overwrites four bytes at `offset` with the lowest byte first, then cuts
  // the copy to `size`. For "short.bin" the value written is the one already there, so the missing
  // bytes are its only fault; the others keep the full 25784 bytes and differ in one field each.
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
  // The good file holds seed 1 and the controller now holds seed 2, so even a partly applied file
  // would be noticed.
  SetEverything(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CameraParam03 before = ctrl->Record();
    cam->seq->Clear();
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraReadParameterFromFile(c.path.c_str()), c.result);
    EXPECT_EQ(std::memcmp(&before, &ctrl->Record(), sizeof before), 0);
    ExpectEverything(2);  // the custom curves too
    // The file is judged before the stream is touched: a refused file does not interrupt a running
    // camera.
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
  // Each test has its own directory and this one saves nothing, so there is no file for group D.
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
  // This and the next values are moved away from what the checks below expect, so that each of
  // those checks proves a reset and not an untouched field.
  ctrl->Record().sLoadMode.bDeadPixel = 0;
  ctrl->Record().uAeStatMode = 0;
  ctrl->Record().bAeWinVisible = 1;
  ctrl->Record().iTransferMode = 1;
  ctrl->Record().uGigePacketSize = 1500;
  // This group number asks for the defaults and needs no stored file: the call succeeds although
  // the test has saved nothing, where a missing ordinary group would fail.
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
  // A new opening has to learn the naming mode and the last group from the "_SAVE" file, since its
  // name contains neither; only then can it find the file of group C.
  ASSERT_EQ(Init(), 0);
  ExpectEverything(1);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamMode, PARAM_MODE_BY_SN);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamTeam, PARAMETER_TEAM_C);
  // The stored preset, 1 for seed 1, is already part of the device's initialisation and is not
  // switched to afterwards.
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
  // Seed 2 had stored a count of 3 + 2 = 5, so a 1 shows that nothing of the damaged file was
  // used.
  EXPECT_EQ(ctrl->Record().uTriggerFrameCount, 1u);
  EXPECT_EQ(ctrl->Record().sLoadMode.iParamTeam, 0);
}

// ---- one rule per setting ------------------------------------------------------------------

// A setting as a file carries it: how the setter takes a value, where the
// record keeps it and how a file is made to carry one.
struct SettingRow {
  const char* name;
  std::function<int(TestControl&, int64_t)> set;
  // Widened to 64 bits so that signed, unsigned, byte and floating-point settings can be compared
  // in one column; a floating-point value loses its fraction.
  std::function<int64_t(const CameraParam03&)> get;
  size_t offset;  // in the file
  enum Kind { kU32, kByte, kDouble } kind;
  int64_t edge;      // accepted at the edge of its range
  int64_t recorded;  // what the setter records for it (kAsSet: whatever it records)
  std::vector<int64_t> refused;  // refused by the setter (-6) and by a file
  // Values past the range, and what the setter and a file both make of
  // them (a setter that records the device's read-back: the file only).
  std::vector<std::pair<int64_t, int64_t>> beyond;
  bool readBack = false;
};
// Lies outside every 32-bit or byte field, so it cannot be mistaken for a value a setter might
// record.
constexpr int64_t kAsSet = INT64_MIN;
constexpr size_t kMode = 564;  // _tDevLoadMode in the file

// Writes exactly the width of the field, so neighbouring settings keep their saved values. For a
// 32-bit field, -1 becomes four FF bytes. The double is copied bytewise because its place in the
// file, such as offset 572 for the exposure time, need not be aligned for it.
void PutValue(std::vector<uint8_t>& b, const SettingRow& row, int64_t v) {
  if (row.kind == SettingRow::kByte) {
    b[row.offset] = uint8_t(v);
  } else if (row.kind == SettingRow::kDouble) {
    const double d = double(v);
    std::memcpy(&b[row.offset], &d, sizeof d);
  } else {
    for (int i = 0; i < 4; ++i) b[row.offset + i] = uint8_t(uint32_t(v) >> (8 * i));
  }
}

TEST_F(ParametersTest, EverySettingOfAFileFollowsItsSetter) {
  // The camera's limits: the table's edges.
  _tDeviceCfg& cfg = cam->config.cfg;
  tavo_test::SetProcessingLimits(cfg);
  cam->sensor->sensorCfg.sResolutionRange = {960, 16, 1280, 16, 0x1, 0, 0, 0};
  Open();
  using C = TestControl;
  using P = const CameraParam03&;
  // These helpers put the controller into the state in which a row's setter is tried: manual
  // values with auto exposure off, the AE mode and ranges with it on, and gamma, LUT contrast and
  // preset in their LUT mode. They write the record directly, so no device call is mixed in.
  auto aeOff = [](C& c) { c.Record().sLoadMode.sIspAe.uAeState = 0; };
  auto aeOn = [](C& c) { c.Record().sLoadMode.sIspAe.uAeState = 1; };
  auto lutModeNow = [](C& c, int mode) { c.LutModeNow(mode); };
  const int64_t bgra = CAMERA_MEDIA_TYPE_BGRA8, gr12 = CAMERA_MEDIA_TYPE_BAYGR12;
  // Values outside a range are treated in two ways. Trigger mode 3 is refused, while an AE target
  // of 300 becomes 235 and one of 5 becomes 20. The nearest limit is not always the result: a
  // sharpness of -1 ends at 100. The red gain is recorded in another unit than the setter takes,
  // 128 for 100, so 400 gives 512; the file holds the recorded unit. Offsets without kMode belong
  // to fields outside _tDevLoadMode.
  const SettingRow rows[] = {
      {"auto exposure", [](C& c, int64_t v) { return c.CameraSetAeState(v != 0); },
       [](P p) { return int64_t(p.sLoadMode.sIspAe.uAeState); }, kMode + 0, SettingRow::kU32, 1,
       1, {}, {{5, 1}}},
      {"exposure time", [&](C& c, int64_t v) { aeOff(c); return c.CameraSetExposureTime(double(v)); },
       [](P p) { double d = p.sLoadMode.sIspAe.dExposureTime; return int64_t(d); },
       kMode + 8, SettingRow::kDouble, 0, kAsSet, {-1}, {}},
      {"analog gain", [&](C& c, int64_t v) { aeOff(c); return c.CameraSetAnalogGain(unsigned(v)); },
       [](P p) { return int64_t(p.sLoadMode.sIspAe.uAnalogGain); }, kMode + 16, SettingRow::kU32,
       16000, kAsSet, {}, {{20000, 16000}, {10, 1000}}, true},
      {"AE target", [](C& c, int64_t v) { return c.CameraSetAeTarget((unsigned short)v); },
       [](P p) { return int64_t(p.sLoadMode.sIspAe.uAeTarget); }, kMode + 20, SettingRow::kU32,
       235, 235, {}, {{300, 235}, {5, 20}}},
      {"AE exposure mode", [&](C& c, int64_t v) { aeOn(c); return c.CameraSetAeExposureMode(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.sIspAe.iAeExposureMode); }, kMode + 24,
       SettingRow::kU32, 1, 1, {}, {}},
      {"AE gain maximum", [&](C& c, int64_t v) { aeOn(c); return c.CameraSetAeAnalogGainRange(1000, int(v)); },
       [](P p) { return int64_t(p.sLoadMode.sIspAe.iAeGainMax); }, kMode + 52, SettingRow::kU32,
       16000, 16000, {500}, {}},
      {"AE exposure maximum", [&](C& c, int64_t v) { aeOn(c); return c.CameraSetAeExposureRange(100.0, double(v)); },
       [](P p) { double d = p.sLoadMode.sIspAe.dAeExposureMax; return int64_t(d); }, kMode + 40,
       SettingRow::kDouble, 50000, kAsSet, {50}, {}},
      {"anti-flicker", [](C& c, int64_t v) { return c.CameraSetAntiFlick(v != 0); },
       [](P p) { return int64_t(p.sLoadMode.sIspAe.bAntiFlick); }, kMode + 56, SettingRow::kU32,
       1, 1, {}, {{7, 1}}},
      {"light frequency", [](C& c, int64_t v) { return c.CameraSetLightFrequency(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.sIspAe.iLightFrequency); }, kMode + 60,
       SettingRow::kU32, 2, 2, {0, 3, 77}, {}},
      {"white balance", [](C& c, int64_t v) { return c.CameraSetWbMode(v != 0); },
       [](P p) { return int64_t(p.sLoadMode.sIspWb.uWbMode); }, kMode + 80, SettingRow::kU32, 0, 0,
       {}, {}},
      {"red gain", [](C& c, int64_t v) { return c.CameraSetGain((unsigned short)v, 100, 100); },
       [](P p) { return int64_t(p.sLoadMode.sIspWb.uGainR); }, kMode + 84, SettingRow::kU32, 400,
       512, {}, {{600, 512}}},
      {"trigger mode", [](C& c, int64_t v) { return c.CameraSetTriggerMode(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iTriggerMode); }, kMode + 148, SettingRow::kU32, 2, 2,
       {3, -1}, {}},
      {"resolution", [](C& c, int64_t v) { return c.CameraSetResolution(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iResolutionIndex); }, kMode + 152, SettingRow::kU32,
       1, 1, {2, 64, -1}, {}},
      {"output format", [](C& c, int64_t v) { return c.CameraSetIspOutFormat(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.uIspOutFormat); }, kMode + 156, SettingRow::kU32, bgra,
       bgra, {0x12345678, 0x02180016 /* 24 bits, no such order */}, {}},
      {"frame speed", [](C& c, int64_t v) { return c.CameraSetFrameSpeed(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iFrameSpeed); }, kMode + 160, SettingRow::kU32, 1, 1,
       {2, 100000, -100000}, {}},
      {"sharpness", [](C& c, int64_t v) { return c.CameraSetSharpness(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iSharpness); }, kMode + 164, SettingRow::kU32, 100,
       100, {}, {{101, 100}, {-1, 100}}},
      {"saturation", [](C& c, int64_t v) { return c.CameraSetSaturation(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iSaturation); }, kMode + 168, SettingRow::kU32, 200,
       200, {}, {{201, 200}}},
      {"contrast", [](C& c, int64_t v) { return c.CameraSetContrast(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iContrast); }, kMode + 172, SettingRow::kU32, 10, 10,
       {}, {{9, 10}, {151, 150}}},
      {"gamma", [&](C& c, int64_t v) { lutModeNow(c, LUT_MODE_DYNAMIC); return c.CameraSetGamma(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iGamma); }, kMode + 180, SettingRow::kU32, 1000, 1000,
       {}, {{1001, 1000}, {9, 10}}},
      {"LUT contrast", [&](C& c, int64_t v) { lutModeNow(c, LUT_MODE_DYNAMIC); return c.CameraSetContrastLut(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iContrastLut); }, kMode + 184, SettingRow::kU32, 200,
       200, {}, {{201, 200}}},
      {"LUT preset", [&](C& c, int64_t v) { lutModeNow(c, LUT_MODE_PRESET); return c.CameraSelectLutPreset(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iLutPreset); }, kMode + 188, SettingRow::kU32, 3, 3,
       {4, -1}, {}},
      {"LUT mode", [](C& c, int64_t v) { return c.CameraSetLutMode(int(v)); },
       [](P p) { return int64_t(p.sLoadMode.iLutMode); }, kMode + 176, SettingRow::kU32, 2, 2,
       {3, -1}, {}},
      {"horizontal mirror", [](C& c, int64_t v) { return c.CameraSetMirror(0, v != 0); },
       [](P p) { return int64_t(p.sLoadMode.bMirrorH); }, kMode + 220, SettingRow::kU32, 1, 1, {},
       {{9, 1}}},
      {"monochrome", [](C& c, int64_t v) { return c.CameraSetMonochrome(v != 0); },
       [](P p) { return int64_t(p.sLoadMode.bMonochrome); }, kMode + 228, SettingRow::kU32, 1, 1,
       {}, {{2, 1}}},
      {"dead-pixel correction", [](C& c, int64_t v) { return c.CameraSetCorrectDeadPixel(v != 0); },
       [](P p) { return int64_t(p.sLoadMode.bDeadPixel); }, kMode + 236, SettingRow::kByte, 0, 0,
       {}, {{3, 1}}},
      {"Bayer algorithm", [](C& c, int64_t v) { return c.CameraSetBayerAlgMode(int(v)); },
       [](P p) { return int64_t(p.iBayerAlgMode); }, 20, SettingRow::kU32, 1, kAsSet, {}, {}},
      {"trigger frame count", [](C& c, int64_t v) { return c.CameraSetTriggerFrameCount(int(v)); },
       [](P p) { return int64_t(p.uTriggerFrameCount); }, 804, SettingRow::kU32, 1000, 1000, {},
       {}},
      {"trigger delay", [](C& c, int64_t v) { return c.CameraSetTriggerDelayTime(unsigned(v)); },
       [](P p) { return int64_t(p.uTriggerDelayTime); }, 808, SettingRow::kU32, 100000, 100000,
       {}, {}},
      {"strobe pulse width", [](C& c, int64_t v) { return c.CameraSetStrobePulseWidth(0, unsigned(v)); },
       [](P p) { return int64_t(p.sOutputLine[0].uStrobePulseWidth); }, 836 + 20,
       SettingRow::kU32, 50000, 50000, {}, {}},
      {"sensor format", [](C& c, int64_t v) { return c.CameraSetSensorOutPixelFormat(unsigned(v)); },
       [](P p) { return int64_t(p.uSensorOutFormat); }, 948, SettingRow::kU32, gr12, gr12,
       {0x01234567}, {}},
      {"packet size", [](C& c, int64_t v) { return c.CameraGigeSetTransPacketSize(unsigned(v)); },
       [](P p) { return int64_t(p.uGigePacketSize); }, 952, SettingRow::kU32, 1500, 1500, {},
       {{9004, 9000}, {1499, 1500}}},
      {"packet delay", [](C& c, int64_t v) { return c.CameraGigeSetPacketDelayTime(unsigned(v)); },
       [](P p) { return int64_t(p.uGigePacketDelay); }, 960, SettingRow::kU32, 1000, 1000, {},
       {{5000, 1000}}},
      {"start value", [](C& c, int64_t v) { return c.CameraSetIntValue(emSdkValueType(0), int(v)); },
       [](P p) { return int64_t(p.iStartValue); }, 964, SettingRow::kU32, 5, 5, {}, {}},
  };
  const std::string path = dir + "/setting.bin", bad = dir + "/refused.bin";
  for (const SettingRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.set(*ctrl, row.edge), 0);
    const int64_t recorded = row.get(ctrl->Record());
    if (row.recorded != kAsSet) {
      EXPECT_EQ(recorded, row.recorded);
    }
    ASSERT_EQ(ctrl->CameraSaveParameterToFile(path.c_str()), 0);
    // The base for every changed file of this row, so each one differs from an accepted file in a
    // single setting.
    const std::vector<uint8_t> saved = ReadFile(path);
    EXPECT_EQ(ctrl->CameraReadParameterFromFile(path.c_str()), 0);
    EXPECT_EQ(row.get(ctrl->Record()), recorded);

    for (int64_t v : row.refused) {
      SCOPED_TRACE("refused " + std::to_string(v));
      EXPECT_EQ(row.set(*ctrl, v), CAMERA_STATUS_PARAMETER_INVALID);
      EXPECT_EQ(row.get(ctrl->Record()), recorded);
      std::vector<uint8_t> b = saved;
      PutValue(b, row, v);
      std::ofstream(bad, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      const CameraParam03 before = ctrl->Record();
      cam->seq->Clear();
      // Any error will do, because the status depends on the field: a bad LUT mode gives -1 in
      // RefusedFilesChangeNothing, a bad custom resolution gives CAMERA_STATUS_PARAMETER_INVALID
      // in the test after this one.
      EXPECT_NE(ctrl->CameraReadParameterFromFile(bad.c_str()), 0);
      EXPECT_EQ(std::memcmp(&before, &ctrl->Record(), sizeof before), 0);
      EXPECT_EQ(cam->seq->Count("CloseStream"), 0u);
    }
    for (const auto& [v, fitted] : row.beyond) {
      SCOPED_TRACE("beyond " + std::to_string(v));
      // Success, although the value is not taken as given. A caller learns of the adjustment only
      // by reading the setting back.
      EXPECT_EQ(row.set(*ctrl, v), 0);
      if (!row.readBack) {
        EXPECT_EQ(row.get(ctrl->Record()), fitted);
      }
      std::vector<uint8_t> b = saved;
      PutValue(b, row, v);
      std::ofstream(bad, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      EXPECT_EQ(ctrl->CameraReadParameterFromFile(bad.c_str()), 0);
      EXPECT_EQ(row.get(ctrl->Record()), fitted);
    }
    // Puts the row back to its edge value. The controller stays open for the whole table, so an
    // adjusted value would otherwise go on into the rows that follow.
    EXPECT_EQ(ctrl->CameraReadParameterFromFile(path.c_str()), 0);
  }
}

TEST_F(ParametersTest, ResolutionsOfAFileFollowTheirSetters) {
  cam->sensor->sensorCfg.sResolutionRange = {960, 16, 1280, 16, 0x1, 0, 0, 0};
  Open();
  auto res = [](int hOff, int vOff, int fovW, int fovH, int w, int h, uint32_t readMode) {
    _tSdkImageResolution r{};
    r.iIndex = TAVO_RESOLUTION_CUSTOM;
    r.uReadMode = readMode;
    r.iHOffset = hOff, r.iVOffset = vOff, r.iWidthFOV = fovW, r.iHeightFOV = fovH;
    r.iWidth = w, r.iHeight = h;
    return r;
  };
  // The area read has to end within the sensor, 1280 wide and 960 high here. An offset of 0 with a
  // width of 1280 ends exactly at the edge and is accepted, also when the output is only 640 x
  // 480; an offset of 400 with the same width would reach column 1680 and is refused.
  struct Case {
    const char* name;
    _tSdkImageResolution r;
    bool accepted;
  } cases[] = {
      {"the whole sensor", res(0, 0, 1280, 960, 1280, 960, 0), true},
      {"read mode 1 at the far edge", res(0, 0, 1280, 960, 640, 480, 1), true},
      {"area read past the sensor", res(400, 0, 1280, 960, 640, 480, 1), false},
      {"100000 x 100000", res(0, 0, 100000, 100000, 100000, 100000, 0), false},
      {"negative", res(0, 0, -640, -480, -640, -480, 0), false},
  };
  const std::string path = dir + "/res.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setters take a pointer they could write through, so each gets its own copy and the
    // table's record stays as it is for the file.
    _tSdkImageResolution r = c.r;
    EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), c.accepted ? 0 : CAMERA_STATUS_PARAMETER_INVALID);
    _tSdkImageResolution snap = c.r;
    EXPECT_EQ(ctrl->CameraSetResolutionForSnap(&snap),
              c.accepted ? 0 : CAMERA_STATUS_PARAMETER_INVALID);
    // The same record brought by a file, as the custom and the snapshot
    // resolution.
    for (size_t at : {size_t(28), size_t(120)}) {
      // Saved again on every round, because the round before left its changed bytes in the same
      // file.
      ASSERT_EQ(ctrl->CameraSaveParameterToFile(path.c_str()), 0);
      std::vector<uint8_t> b = ReadFile(path);
      std::memcpy(&b[at], &c.r, sizeof c.r);
      const int32_t custom = TAVO_RESOLUTION_CUSTOM;
      // The custom resolution counts only if the file also selects it, so the resolution index at
      // offset 716 is set as well. The snapshot resolution at offset 120 needs no such choice.
      if (at == 28) std::memcpy(&b[564 + 152], &custom, 4);
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      const CameraParam03 before = ctrl->Record();
      const int r2 = ctrl->CameraReadParameterFromFile(path.c_str());
      EXPECT_EQ(r2, c.accepted ? 0 : CAMERA_STATUS_PARAMETER_INVALID) << at;
      if (!c.accepted) {
        EXPECT_EQ(std::memcmp(&before, &ctrl->Record(), sizeof before), 0);
      }
    }
  }
}

TEST_F(ParametersTest, GroupOfAnotherKindOfCameraIsRefused) {
  Open();
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_SN);
  SetEverything(1);
  ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_D), 0);
  const std::string group = dir + "/SN0001_Cfg_D.bin";
  std::vector<uint8_t> b = ReadFile(group);
  // Chooses whichever class the camera does not have, so the test still works if the fixture's
  // camera changes its kind.
  const uint32_t other = TAVO_DEVICE_CLASS_USB2 == ctrl->Record().uDeviceClass
                             ? TAVO_DEVICE_CLASS_GIGE
                             : TAVO_DEVICE_CLASS_USB2;
  std::memcpy(&b[8], &other, 4);
  std::ofstream(group, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  SetEverything(2);
  const CameraParam03 before = ctrl->Record();
  cam->seq->Clear();
  tavo_test::LogCapture log;
  EXPECT_EQ(ctrl->CameraLoadParameter(PARAMETER_TEAM_D), CAMERA_STATUS_PARAMETER_MISMATCH);
  EXPECT_TRUE(log.Contains("CameraLoadParameter Fail!!!"));
  EXPECT_EQ(std::memcmp(&before, &ctrl->Record(), sizeof before), 0);
  ExpectEverything(2);  // the curves too
  EXPECT_EQ(cam->seq->Count("CloseStream"), 0u);
}

TEST_F(ParametersTest, FailedRestartGoesBackToTheSettingsThatStreamed) {
  Open();
  const std::string path = dir + "/named.bin";
  SetEverything(1);
  ASSERT_EQ(ctrl->CameraSaveParameterToFile(path.c_str()), 0);
  SetEverything(2);
  // SetEverything writes only the record, so the device has not yet run with seed 2. This setter
  // restarts the stream and thereby makes seed 2 the settings to go back to.
  ASSERT_EQ(ctrl->CameraSetTriggerMode(TRIGGER_MODE_CONTINUOUS), 0);  // reopened with 2
  // Returns the trigger mode to the value ExpectEverything asks for, in the record alone and
  // without another restart.
  ctrl->Record().sLoadMode.iTriggerMode = TRIGGER_MODE_HARDWARE;
  const CameraParam03 before = ctrl->Record();
  cam->seq->Clear();
  // The sensor refuses the file's settings; those that streamed open again.
  cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
  tavo_test::LogCapture log;
  // The caller gets a general failure, not the device's STREAM_OPEN_FAILED, even though the camera
  // is streaming again with its earlier settings.
  EXPECT_EQ(ctrl->CameraReadParameterFromFile(path.c_str()), CAMERA_STATUS_FAILED);
  EXPECT_EQ(std::memcmp(&before, &ctrl->Record(), sizeof before), 0);
  ExpectEverything(2);
  // One attempt with the file's settings, which fails, and one with the earlier settings. The
  // check after it looks at the last attempt, which must use preset 0 of seed 2.
  EXPECT_EQ(cam->seq->Count("OpenStream"), 2u);
  ExpectReopenedWith(2);
  EXPECT_TRUE(log.Contains("the earlier settings are restored"));
  // The same for a group.
  ctrl->CameraSetParameterMode(PARAM_MODE_BY_SN);
  SetEverything(1);
  ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_B), 0);
  SetEverything(2);
  cam->seq->Clear();
  cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
  EXPECT_EQ(ctrl->CameraLoadParameter(PARAMETER_TEAM_B), CAMERA_STATUS_FAILED);
  ExpectEverything(2);
  ExpectReopenedWith(2);
}

TEST_F(ParametersTest, StoredRecordThatDoesNotOpenIsSetAside) {
  Open();
  SetEverything(1);
  ASSERT_EQ(ctrl->CameraSaveParameter(PARAMETER_TEAM_A), 0);
  Close();
  // Settings that pass their checks but that the camera does not stream
  // with: the camera opens with its defaults, and the files stay.
  cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
  tavo_test::LogCapture log;
  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(log.Contains("stored parameters set aside"));
  EXPECT_EQ(cam->seq->Count("OpenStream"), 2u);
  EXPECT_EQ(ctrl->Record().uTriggerFrameCount, 1u);
  EXPECT_EQ(ctrl->Record().sLoadMode.iResolutionIndex, 0);
  // With seed 1 this entry had been 7 + 4095 = 4102, so the curves went back to the defaults
  // together with the record.
  EXPECT_EQ(ctrl->Lut(0)[4095], 4095);  // identity curves
  EXPECT_EQ(ReadFile(dir + "/FAKE-CAM_Cfg_SAVE.bin").size(), 25784u);

  // A stored record with a value its setter refuses: set aside unopened.
  std::vector<uint8_t> b = ReadFile(dir + "/FAKE-CAM_Cfg_SAVE.bin");
  const uint32_t speed = 100000;
  // Offset 724 holds the frame speed, and 100000 is one of the values its setter refuses in
  // EverySettingOfAFileFollowsItsSetter.
  std::memcpy(&b[564 + 160], &speed, 4);
  std::ofstream(dir + "/FAKE-CAM_Cfg_SAVE.bin", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  Close();
  cam->seq->Clear();
  tavo_test::LogCapture log2;
  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(log2.Contains("set aside"));
  // One attempt where the first half of the test needed two: the bad value is found by the checks,
  // so the stream is opened with the defaults straight away.
  EXPECT_EQ(cam->seq->Count("OpenStream"), 1u);
  EXPECT_NE(ctrl->Record().sLoadMode.iFrameSpeed, 100000);
  EXPECT_EQ(ctrl->Record().uTriggerFrameCount, 1u);
}

TEST_F(ParametersTest, UnusedOperations) {
  Open();
  CameraParam03 a{}, b{};
  a.uTriggerFrameCount = 5;
  EXPECT_EQ(ctrl->CameraSetParameter(&a, &b), 0);
  // The first record is copied to the second, and the call reports success.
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
  // Reads the stored group into the caller's record. The group number 0 and the device class
  // checked below come from the file just saved.
  EXPECT_EQ(ctrl->CameraGetParameter(PARAMETER_TEAM_A, &out), 0);
  EXPECT_EQ(out.sLoadMode.iParamTeam, 0);
  EXPECT_EQ(out.uDeviceClass, ctrl->Record().uDeviceClass);
}

}  // namespace
