// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports on the simulated GigE camera: values a
// setter refuses are refused by files and groups too, whole, the camera
// keeps streaming through every refusal and opens again when its stored
// record cannot be used, and the settings it takes show in the frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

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
    // A camera of its own for every test: a camera just closed may still
    // be listed as streaming until its next discovery reply.
    static int next = 0;
    ++next;
    serial = "E2E0006" + std::to_string(next);
    cam = std::make_unique<tavo_e2e::SimulatedCamera>(serial, "127.0.0." + std::to_string(60 + next),
                                                      d);
    std::string why;
    ASSERT_TRUE(cam->Start(&why)) << why;
    h = Open(serial);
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
  // Opens the camera, waiting (30 s at most) until discovery lists it, and
  // while it is still listed as streaming from the handle closed just
  // before.
  static void* Open(const std::string& serial) {
    int r = 0;
    void* handle = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!handle && std::chrono::steady_clock::now() < end) {
      handle = tavo_e2e::OpenCamera(serial, &r);
      if (r != CAMERA_STATUS_DEVICE_IS_OPENED && r != CAMERA_STATUS_NO_DEVICE_FOUND) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(handle, nullptr) << r;
    return handle;
  }

  std::string serial, dir, oldDir;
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
  tavo_e2e::ExpectGroupOfAnotherKindRefused(h, dir, serial, 0x1201);
}

TEST_F(GigeSettingChecks, StoredRecordThatCannotBeUsedIsSetAside) {
  tavo_e2e::ExpectStoredRecordSetAside(h, dir, [this] { return Open(serial); });
}

TEST_F(GigeSettingChecks, NewCustomCurveShowsInTheNextFrame) {
  tavo_e2e::ExpectCustomCurveShowsNextFrame(h);
}

TEST_F(GigeSettingChecks, SharpnessAndDeadPixelCorrectionShowInTheFrame) {
  tavo_e2e::ExpectSharpnessAndDeadPixelShow(h);
}

}  // namespace
