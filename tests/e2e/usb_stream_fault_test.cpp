// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 300
// TEST_UMOCKDEV
// TEST_NETNS
// A simulated USB camera behind the real libusb sends frames longer or
// shorter than programmed, and transfers that stall or come empty: no frame
// that is not one whole frame of the camera is delivered, what the camera
// sent and did not arrive is counted lost, and a camera that keeps sending
// is never taken for lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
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

using tavo_e2e::FetchCheckedUsbFrame;
using tavo_e2e::IntactUsbFrames;
using tavo_e2e::UsbSim;

// One camera for the whole process, streaming.
struct Streaming {
  UsbSim* cam = nullptr;
  void* h = nullptr;
  static Streaming& Get() {
    static Streaming s;
    if (!s.cam) {
      usbsim::SimCameraSpec spec;
      spec.serial = "E2E-USB-STREAM";
      s.cam = &tavo_e2e::PlugUsbCamera(4, spec);
      int count = 0;
      EXPECT_EQ(CameraEnumerateDevice(&count), 0);
      EXPECT_EQ(CameraInitEx3(&s.h, "E2E-USB-STREAM"), 0);
      EXPECT_EQ(CameraPlay(s.h), 0);
    }
    return s;
  }
};

_FrameStatistic Stats(void* h) {
  _FrameStatistic s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(CameraGetFrameStatistic(h, &s), 0);
  return s;
}

TEST(UsbStreamFault, FramesThatAreNotWholeAreDroppedCountedAndTheCameraStaysFound) {
  Streaming& s = Streaming::Get();
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(IntactUsbFrames(s.h, 3, 30s), 3);
  usbsim::UsbCameraModel& model = s.cam->model;
  struct Case {
    const char* name;
    std::function<void()> fault;
  } cases[] = {
      {"4196 bytes too long: more than a transfer's slack",
       [&] { model.SetFrameOverrun(4196); }},
      {"100 bytes too long", [&] { model.SetFrameOverrun(100); }},
      {"every frame short", [&] {
         usbsim::BulkFaultRule f;
         f.kind = usbsim::BulkFaultKind::kShort;
         f.bytes = 1000;
         f.times = -1;
         model.InjectBulkFault(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const _FrameStatistic before = Stats(s.h);
    c.fault();
    // Longer than the silence after which a camera that sends nothing is
    // taken for lost.
    const auto end = Clock::now() + 7s;
    int torn = 0, lost = 0;
    while (Clock::now() < end) {
      int r = 0;
      if (FetchCheckedUsbFrame(s.h, 500, &r) == -2) ++torn;
      if (r == CAMERA_STATUS_DEVICE_LOST) ++lost;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(lost, 0);
    const _FrameStatistic during = Stats(s.h);
    EXPECT_GT(during.iLostFrames, before.iLostFrames);

    model.SetFrameOverrun(0);
    model.ClearFaults();
    EXPECT_EQ(IntactUsbFrames(s.h, 5, 30s), 5);
  }
}

TEST(UsbStreamFault, StalledAndEmptyTransfersCountTheFramesTheyLose) {
  Streaming& s = Streaming::Get();
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(IntactUsbFrames(s.h, 3, 30s), 3);
  usbsim::UsbCameraModel& model = s.cam->model;
  const _FrameStatistic before = Stats(s.h);
  const uint32_t transfers = model.BulkTransfers();
  model.InjectBulkFault(usbsim::BulkFaultRule{3, 1, usbsim::BulkFaultKind::kError, 0});
  model.InjectBulkFault(usbsim::BulkFaultRule{6, 1, usbsim::BulkFaultKind::kZeroLength, 0});
  model.InjectBulkFault(usbsim::BulkFaultRule{9, 1, usbsim::BulkFaultKind::kError, 0});
  // Past the last fault, fetching all along.
  const auto end = Clock::now() + 60s;
  while (model.BulkTransfers() < transfers + 14 && Clock::now() < end)
    EXPECT_NE(FetchCheckedUsbFrame(s.h, 1000), -2);
  EXPECT_TRUE(tavo_test::WaitFor([&] { return Stats(s.h).iLostFrames - before.iLostFrames >= 3; }));
  EXPECT_EQ(IntactUsbFrames(s.h, 5, 30s), 5);
  EXPECT_EQ(Stats(s.h).iLostFrames - before.iLostFrames, 3);  // each once, nothing more
  model.ClearFaults();
  EXPECT_EQ(CameraUnInit(s.h), 0);
}

}  // namespace
