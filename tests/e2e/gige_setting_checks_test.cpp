// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports on the simulated GigE camera: values a
// setter refuses are refused by files and groups too, whole, the camera
// keeps streaming through every refusal and opens again when its stored
// record cannot be used, and the settings it takes show in the frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "E2eSdk.h"
#include "E2eSettingChecks.h"

namespace {

class GigeSettingChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Group files land in the directory the process runs in.
    char tmpl[] = "/tmp/gige_checks_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;
    cam = std::make_unique<tavo_e2e::SimulatedCamera>(kSerial, "127.0.0.61", d);
    std::string why;
    ASSERT_TRUE(cam->Start(&why)) << why;
    h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CameraPlay(h), 0);
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    cam.reset();
    EXPECT_EQ(::chdir(oldDir.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  static void* Open() {
    int r = 0;
    void* handle = tavo_e2e::OpenCamera(kSerial, &r);
    EXPECT_NE(handle, nullptr) << r;
    return handle;
  }

  static constexpr const char* kSerial = "E2E00061";
  std::string dir, oldDir;
  std::unique_ptr<tavo_e2e::SimulatedCamera> cam;
  void* h = nullptr;
};

TEST_F(GigeSettingChecks, FilesWithRefusedValuesChangeNothing) {
  tavo_e2e::ExpectRefusedFilesChangeNothing(h, dir);
}

TEST_F(GigeSettingChecks, SettersRefuseValuesOutsideTheCameraLists) {
  tavo_e2e::ExpectSettersRefuseUnknownValues(h);
}

TEST_F(GigeSettingChecks, GroupOfAnotherKindOfCameraIsRefused) {
  tavo_e2e::ExpectGroupOfAnotherKindRefused(h, dir, kSerial, 0x1201);
}

TEST_F(GigeSettingChecks, StoredRecordThatCannotBeUsedIsSetAside) {
  tavo_e2e::ExpectStoredRecordSetAside(h, dir, [] { return Open(); });
}

TEST_F(GigeSettingChecks, NewCustomCurveShowsInTheNextFrame) {
  tavo_e2e::ExpectCustomCurveShowsNextFrame(h);
}

TEST_F(GigeSettingChecks, SharpnessAndDeadPixelCorrectionShowInTheFrame) {
  tavo_e2e::ExpectSharpnessAndDeadPixelShow(h);
}

}  // namespace
