// TEST_LABELS: e2e gige usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: a friendly name set on a simulated GigE
// camera and on a simulated USB 2.0 camera is the one they answer with after
// the camera is closed and opened again, by serial number and by the name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "E2eGigeTest.h"
#include "E2eSdk.h"
#include "E2eUsbCamera.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbCameraModel.h"
#include "tavo_camera_sdk.h"

namespace {

std::string FriendlyName(void* h) {
  char name[64] = {};
  EXPECT_EQ(CameraGetFriendlyName(h, name), 0);
  return std::string(name, strnlen(name, sizeof name));
}

// The friendly name the enumeration lists for `serial`, or "(none)".
// (A GigE camera's listing follows its discovery replies.)
std::string ListedName(const std::string& serial) {
  int count = 0;
  CameraEnumerateDevice(&count);
  for (int i = 0; i < count; ++i) {
    _tDevEnumInfo info;
    std::memset(&info, 0, sizeof info);
    if (CameraGetEnumIndexInfo(i, &info) != 0) continue;
    const _tDevInfo& d = info.sDevInfo;
    if (std::string(d.acDevSn, strnlen(d.acDevSn, sizeof d.acDevSn)) != serial) continue;
    return std::string(d.acDevFriendlyName, strnlen(d.acDevFriendlyName, sizeof d.acDevFriendlyName));
  }
  return "(none)";
}

// Waits (generously) for the listing of `serial` to show `name`.
bool ListedAs(const std::string& serial, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ListedName(serial) != name) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Sets the name, closes, lets the camera answer for itself again
// (`settle`), and checks the name after opening again by serial number and
// by the name itself; the old name no longer opens the camera.
void NameSurvivesReopen(const std::string& serial, const std::string& oldName, void* h,
                        const std::function<void()>& settle) {
  ASSERT_EQ(FriendlyName(h), oldName);
  char line3[] = "Line3";
  ASSERT_EQ(CameraSetFriendlyName(h, line3), 0);
  EXPECT_EQ(FriendlyName(h), "Line3");
  ASSERT_EQ(CameraUnInit(h), 0);
  settle();

  EXPECT_TRUE(ListedAs(serial, "Line3")) << ListedName(serial);
  h = nullptr;
  ASSERT_EQ(CameraInitEx3(&h, serial.c_str()), 0);
  EXPECT_EQ(FriendlyName(h), "Line3");
  ASSERT_EQ(CameraUnInit(h), 0);

  h = nullptr;
  ASSERT_EQ(CameraInitEx2(&h, "Line3"), 0);
  char sn[64] = {};
  EXPECT_EQ(CameraReadSN(h, reinterpret_cast<unsigned char*>(sn), 0), 0);
  EXPECT_EQ(std::string(sn), serial);
  ASSERT_EQ(CameraUnInit(h), 0);
  void* none = nullptr;
  EXPECT_NE(CameraInitEx2(&none, oldName.c_str()), 0);
}

TEST(FriendlyName, GigeCameraKeepsItsNameAcrossAReopen) {
  tavo_e2e::UsbBus();  // before the first enumeration, which starts the USB transport
  tavo_e2e::SimulatedCamera cam("E2E00051", "127.0.0.51");
  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::ServeAndOpen(cam, "E2E00051", &h));
  // A discovery cycle goes by: its replies are the camera's own word.
  auto settle = [&] {
    const size_t asked = cam.sim().CountOf(gigesim::kCmdDiscovery);
    ASSERT_TRUE(cam.sim().WaitForCount(gigesim::kCmdDiscovery, asked + 2, std::chrono::seconds(20)));
  };
  NameSurvivesReopen("E2E00051", "cam-E2E00051", h, settle);
}

TEST(FriendlyName, UsbCameraKeepsItsNameAcrossAReopen) {
  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-0051";
  tavo_e2e::PlugUsbCamera(7, spec, usbsim::BoardConfig(spec), tavo_e2e::UsbFactoryEeprom(spec));
  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera(spec.serial, &h));
  char name[64] = {};
  ASSERT_EQ(CameraGetFriendlyName(h, name), 0);
  NameSurvivesReopen(spec.serial, name, h, [] {});
}

}  // namespace
