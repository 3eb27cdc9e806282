// Serving the simulated GigE camera and opening it through the exports, for
// the GigE end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "E2eCamera.h"
#include "E2eSdk.h"
#include "tavo_camera_sdk.h"

namespace tavo_e2e {

// Serves `cam` and opens it by `serial` into `h`.
inline void ServeAndOpen(SimulatedCamera& cam, const std::string& serial, void** h) {
  std::string why;
  ASSERT_TRUE(cam.Start(&why)) << why;
  int r = 0;
  *h = OpenCamera(serial, &r);
  ASSERT_NE(*h, nullptr) << r;
}

// A test with one simulated camera and its handle, closed and stopped
// afterwards.
class GigeCameraTest : public ::testing::Test {
 protected:
  // The camera, not served yet.
  SimulatedCamera& Make(const std::string& serial, const std::string& ip,
                        const Imx290Defaults& d = Imx290Defaults()) {
    cam = std::make_unique<SimulatedCamera>(serial, ip, d);
    return *cam;
  }
  // The camera made and served, opened.
  void Start(const std::string& serial, const std::string& ip,
             const Imx290Defaults& d = Imx290Defaults()) {
    ServeAndOpen(Make(serial, ip, d), serial, &h);
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
    cam.reset();
  }

  std::unique_ptr<SimulatedCamera> cam;
  void* h = nullptr;
};

}  // namespace tavo_e2e
