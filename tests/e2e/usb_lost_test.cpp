// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 400
// TEST_UMOCKDEV
// TEST_NETNS
// A simulated USB camera behind the real libusb is lost while acquiring
// (unplugged, its stream silent, its requests refused) and comes back: the
// handle reports the loss, the lost device is closed before anything opens
// the camera again, and frames come in intact again without any call but
// fetching.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "E2eUsbCamera.h"
#include "WaitFor.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_sdk.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct UsbSim {
  usbsim::SimCameraSpec spec;
  usbsim::UsbCameraModel model;
  explicit UsbSim(usbsim::SimCameraSpec s) : spec(std::move(s)), model(Config(spec)) {
    const std::vector<uint8_t> eeprom = tavo_e2e::UsbFactoryEeprom(spec);
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
  }
  static usbsim::CameraConfig Config(const usbsim::SimCameraSpec& s) {
    usbsim::CameraConfig cfg = usbsim::BoardConfig(s);
    cfg.scene.response = usbsim::Imx290Response;
    return cfg;
  }
};

// The bus comes before the library's first call and stays until the process
// ends, as the library's manager does; so does the camera it serves.
usbsim::UmockdevUsbBus& Bus() {
  static auto* bus = new usbsim::UmockdevUsbBus;
  return *bus;
}

// One raw frame checked against the scene: its counter, -1 for no frame
// (the status in `status`), -2 for a torn one.
int64_t FetchChecked(void* h, unsigned waitMs, int* status = nullptr) {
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

// Fetches until the handle reports the camera lost; whether a time-out came
// first. Every frame that still comes must be intact.
bool FetchUntilLost(void* h, std::chrono::seconds limit, bool* sawTimeOut) {
  *sawTimeOut = false;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int r = 0;
    const int64_t counter = FetchChecked(h, 500, &r);
    EXPECT_NE(counter, -2);
    if (r == CAMERA_STATUS_TIME_OUT) *sawTimeOut = true;
    if (r == CAMERA_STATUS_DEVICE_LOST) return true;
  }
  return false;
}

// `n` intact frames in order within `limit`.
bool IntactFramesInOrder(void* h, int n, std::chrono::seconds limit) {
  int64_t last = -1;
  int got = 0;
  const auto end = Clock::now() + limit;
  while (got < n && Clock::now() < end) {
    const int64_t counter = FetchChecked(h, 1000);
    if (counter == -1) continue;
    EXPECT_GE(counter, 0) << "torn frame after " << last;
    EXPECT_GT(counter, last);
    last = counter;
    ++got;
  }
  return got == n;
}

int Handles(uint8_t address) { return usbsim::UmockdevUsbBus::OpenHandles(1, address); }

struct Loss {
  const char* name;
  std::function<void(UsbSim&, uint8_t address)> lose;
  // Gives the camera back; the address it is found at afterwards.
  std::function<uint8_t(UsbSim&, uint8_t address)> restore;
  bool absent;  // nothing can open the camera while it is lost
};

TEST(UsbLost, TheLostCameraIsClosedAndItsReturnResumesIntactFrames) {
  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-LOST";
  static auto* cam = new UsbSim(spec);
  uint8_t address = 4;
  usbsim::UsbDeviceSpec at;
  at.address = address;
  Bus().Add(&cam->model, at);

  int count = 0;
  ASSERT_EQ(CameraEnumerateDevice(&count), 0);
  void* h = nullptr;
  ASSERT_EQ(CameraInitEx3(&h, "E2E-USB-LOST"), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_TRUE(IntactFramesInOrder(h, 5, 30s));

  auto silence = [](UsbSim& c) {
    usbsim::BulkFaultRule f;
    f.kind = usbsim::BulkFaultKind::kSilence;
    f.times = -1;
    c.model.InjectBulkFault(f);
  };
  const Loss losses[] = {
      {"unplugged, plugged back at a new address",
       [](UsbSim&, uint8_t a) { Bus().Unplug(1, a); },
       [](UsbSim&, uint8_t a) {
         Bus().Replug(1, a, static_cast<uint8_t>(a + 1));
         return static_cast<uint8_t>(a + 1);
       },
       true},
      {"unplugged, plugged back at the same address",
       [](UsbSim&, uint8_t a) { Bus().Unplug(1, a); },
       [](UsbSim&, uint8_t a) {
         Bus().Replug(1, a);
         return a;
       },
       true},
      {"stream silent", [&](UsbSim& c, uint8_t) { silence(c); },
       [](UsbSim& c, uint8_t a) {
         c.model.ClearFaults();
         return a;
       },
       false},
      {"stream silent, requests stalled",
       [&](UsbSim& c, uint8_t) {
         silence(c);
         usbsim::FaultRule f;
         f.times = -1;
         c.model.InjectFault(f);
       },
       [](UsbSim& c, uint8_t a) {
         c.model.ClearFaults();
         return a;
       },
       false},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    const usbsim::UsbBusCounters before = Bus().Counters(1, address);
    EXPECT_EQ(Handles(address), 1);  // the one handle of the stream

    loss.lose(*cam, address);
    bool sawTimeOut = false;
    ASSERT_TRUE(FetchUntilLost(h, 60s, &sawTimeOut));
    EXPECT_TRUE(sawTimeOut);  // -12 while the silence is not yet a loss
    const usbsim::UsbBusCounters lost = Bus().Counters(1, address);
    // Closed completely when it was given up: no handle, no claim left.
    if (loss.absent) {
      EXPECT_EQ(Handles(address), 0);
      EXPECT_EQ(lost.opens, before.opens);
    }

    const uint8_t was = address;
    address = loss.restore(*cam, address);
    EXPECT_TRUE(IntactFramesInOrder(h, 10, 60s));
    const usbsim::UsbBusCounters back = Bus().Counters(1, address);
    EXPECT_EQ(Handles(address), 1);  // not a second handle beside the first
    if (was != address) {
      EXPECT_EQ(Handles(was), 0);
    }
    if (loss.absent) {
      EXPECT_EQ(back.opens, lost.opens + 1);  // reattached with one open
      EXPECT_EQ(back.claims, lost.claims + 1);
    } else {
      // Every claim since was released again, but the stream's own.
      EXPECT_EQ(back.claims - back.releases, before.claims - before.releases);
    }
  }

  const auto start = Clock::now();
  EXPECT_EQ(CameraUnInit(h), 0);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(tavo_test::WaitFor([&] { return Handles(address) == 0; }));
}

}  // namespace
