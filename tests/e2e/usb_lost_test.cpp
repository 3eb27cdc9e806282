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

using tavo_e2e::UsbBus;
using tavo_e2e::UsbSim;

// Fetches until the handle reports the camera lost; whether a time-out came
// first. Every frame that still comes must be intact.
bool FetchUntilLost(void* h, std::chrono::seconds limit, bool* sawTimeOut) {
  *sawTimeOut = false;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int r = 0;
    const int64_t counter = tavo_e2e::FetchCheckedUsbFrame(h, 500, &r);
    EXPECT_NE(counter, -2);
    if (r == CAMERA_STATUS_TIME_OUT) *sawTimeOut = true;
    if (r == CAMERA_STATUS_DEVICE_LOST) return true;
  }
  return false;
}

// `n` intact frames in order within `limit`.
bool IntactFramesInOrder(void* h, int n, std::chrono::seconds limit) {
  return tavo_e2e::IntactUsbFrames(h, n, limit) == n;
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
  uint8_t address = 4;
  UsbSim& cam = tavo_e2e::PlugUsbCamera(address, spec);

  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera("E2E-USB-LOST", &h));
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
       [](UsbSim&, uint8_t a) { UsbBus().Unplug(1, a); },
       [](UsbSim&, uint8_t a) {
         UsbBus().Replug(1, a, static_cast<uint8_t>(a + 1));
         return static_cast<uint8_t>(a + 1);
       },
       true},
      {"unplugged, plugged back at the same address",
       [](UsbSim&, uint8_t a) { UsbBus().Unplug(1, a); },
       [](UsbSim&, uint8_t a) {
         UsbBus().Replug(1, a);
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
    const usbsim::UsbBusCounters before = UsbBus().Counters(1, address);
    EXPECT_EQ(Handles(address), 1);  // the one handle of the stream

    loss.lose(cam, address);
    bool sawTimeOut = false;
    ASSERT_TRUE(FetchUntilLost(h, 60s, &sawTimeOut));
    EXPECT_TRUE(sawTimeOut);  // -12 while the silence is not yet a loss
    const usbsim::UsbBusCounters lost = UsbBus().Counters(1, address);
    // Closed completely when it was given up: no handle, no claim left.
    if (loss.absent) {
      EXPECT_EQ(Handles(address), 0);
      EXPECT_EQ(lost.opens, before.opens);
    }

    const uint8_t was = address;
    address = loss.restore(cam, address);
    EXPECT_TRUE(IntactFramesInOrder(h, 10, 60s));
    const usbsim::UsbBusCounters back = UsbBus().Counters(1, address);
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
