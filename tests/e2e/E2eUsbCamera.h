// The simulated USB 2.0 IMX290 camera of the USB end-to-end tests: its
// factory EEPROM, the bus it is served on, and opening and streaming it
// through the exports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "E2eCamera.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace tavo_e2e {

// The factory's identity with the settings defaults of the GigE camera
// (BGR24 output, unity colour matrix) in its property block.
inline std::vector<uint8_t> UsbFactoryEeprom(const usbsim::SimCameraSpec& spec) {
  tavo_sim::StoredIdentity id = Imx290Identity(spec.serial);
  id.portType = "USB2.0";
  id.deviceId = 0x1201u << 16 | spec.sensorType;
  id.property = Imx290Property(Imx290Defaults(), spec.boardId);
  return tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Identity(id).Build();
}

// The same camera with the mono IMX290.
inline std::vector<uint8_t> UsbMonoFactoryEeprom(const usbsim::SimCameraSpec& spec) {
  const tavo_sim::StoredIdentity id = Imx290MonoIdentity(spec.serial, "USB2.0", 0x1201, spec.boardId);
  return tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Identity(id).Build();
}

// The board, its scene following the exposure and gain programmed into the
// IMX290.
inline usbsim::CameraConfig Imx290SceneConfig(const usbsim::SimCameraSpec& s) {
  usbsim::CameraConfig cfg = usbsim::BoardConfig(s);
  cfg.scene.response = usbsim::Imx290Response;
  return cfg;
}

// A simulated camera with its factory EEPROM written.
struct UsbSim {
  usbsim::SimCameraSpec spec;
  usbsim::UsbCameraModel model;
  // The colour camera, its scene following exposure and gain.
  explicit UsbSim(usbsim::SimCameraSpec s) : UsbSim(s, Imx290SceneConfig(s), UsbFactoryEeprom(s)) {}
  UsbSim(usbsim::SimCameraSpec s, const usbsim::CameraConfig& cfg, const std::vector<uint8_t>& eeprom)
      : spec(std::move(s)), model(cfg) {
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
  }
  uint32_t Reg(uint16_t r) const { return model.SensorReg(r) & 0xFF; }
  // Exposure lines programmed now: VMAX - SHS1.
  uint32_t Lines() const {
    const uint32_t vmax = Reg(0x3018) | Reg(0x3019) << 8 | (Reg(0x301A) & 0x03) << 16;
    const uint32_t shs1 = Reg(0x3020) | Reg(0x3021) << 8 | (Reg(0x3022) & 0x03) << 16;
    return vmax > shs1 ? vmax - shs1 : 1;
  }
};

// The bus comes before the library's first call, which starts libusb, and
// stays until the process ends: the library's manager lives that long and
// still talks to the cameras when it goes.
inline usbsim::UmockdevUsbBus& UsbBus() {
  static auto* bus = new usbsim::UmockdevUsbBus;
  return *bus;
}

// A camera on the bus at `address`. It stays for the life of the process:
// the bus needs its models to outlive it.
template <class... Args>
UsbSim& PlugUsbCamera(uint8_t address, Args&&... args) {
  auto* cam = new UsbSim(std::forward<Args>(args)...);
  usbsim::UsbDeviceSpec at;
  at.address = address;
  UsbBus().Add(&cam->model, at);
  return *cam;
}

// Lists the cameras (the first listing starts the USB transport) and opens
// the one with `serial`.
inline void OpenUsbCamera(const std::string& serial, void** h) {
  int count = 0;
  ASSERT_EQ(CameraEnumerateDevice(&count), 0);
  ASSERT_EQ(CameraInitEx3(h, serial.c_str()), 0);
}

// A test with one open camera handle, closed afterwards.
class UsbCameraTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
  }
  void* h = nullptr;
};

// One raw frame checked against the scene: its counter, -1 for no frame
// (the status in `status`), -2 for a torn one.
inline int64_t FetchCheckedUsbFrame(void* h, unsigned waitMs, int* status = nullptr) {
  void* frame = nullptr;
  const int r = CameraGetRawImageBuffer(h, &frame, waitMs);
  if (status) *status = r;
  if (r != CAMERA_STATUS_SUCCESS) return -1;
  _stImageInfo info;
  std::memset(&info, 0, sizeof info);
  const unsigned char* data = CameraGetImageInfo(h, frame, &info);
  uint32_t counter = 0;
  const bool intact = data && usbsim::CheckFrame(data, info.uBytes, &counter);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), CAMERA_STATUS_SUCCESS);
  return intact ? static_cast<int64_t>(counter) : -2;
}

// Intact frames in order, up to `n` within `limit`: how many came.
inline int IntactUsbFrames(void* h, int n, std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  int got = 0;
  int64_t last = -1;
  const auto end = Clock::now() + limit;
  while (got < n && Clock::now() < end) {
    const int64_t counter = FetchCheckedUsbFrame(h, 1000);
    if (counter == -1) continue;
    EXPECT_GE(counter, 0) << "torn frame after " << last;
    EXPECT_GT(counter, last);
    last = counter;
    ++got;
  }
  return got;
}

}  // namespace tavo_e2e
