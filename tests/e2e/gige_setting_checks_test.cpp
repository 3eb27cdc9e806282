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

#include "E2eGigeTest.h"
#include "E2eSdk.h"
#include "E2eSettingChecks.h"
#include "E2eWorkDir.h"

namespace {

class GigeSettingChecks : public tavo_e2e::GigeCameraTest {
 protected:
  static constexpr uint32_t kOtherClass = 0x1201;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(work.Enter("/tmp/gige_checks_XXXXXX"));
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;
    // A camera of its own for every test: a camera just closed may still
    // be listed as streaming until its next discovery reply.
    static int next = 0;
    ++next;
    serial = "E2E0006" + std::to_string(next);
    std::string why;
    ASSERT_TRUE(Make(serial, "127.0.0." + std::to_string(60 + next), d).Start(&why)) << why;
    h = Open(serial);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CameraPlay(h), 0);
  }
  void TearDown() override {
    GigeCameraTest::TearDown();
    work.Leave();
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
  const std::string& Serial() const { return serial; }
  void* Reopen() { return Open(serial); }

  std::string serial;
  tavo_e2e::WorkDir work;
};

TAVO_E2E_SETTING_CHECK_TESTS(GigeSettingChecks)

}  // namespace
