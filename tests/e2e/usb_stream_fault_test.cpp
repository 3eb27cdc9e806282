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

usbsim::UmockdevUsbBus& Bus() {
  static auto* bus = new usbsim::UmockdevUsbBus;
  return *bus;
}

// One camera for the whole process, streaming.
struct Streaming {
  UsbSim* cam = nullptr;
  void* h = nullptr;
  static Streaming& Get() {
    static Streaming s;
    if (!s.cam) {
      usbsim::SimCameraSpec spec;
      spec.serial = "E2E-USB-STREAM";
      s.cam = new UsbSim(spec);
      usbsim::UsbDeviceSpec at;
      at.address = 4;
      Bus().Add(&s.cam->model, at);
      int count = 0;
      EXPECT_EQ(CameraEnumerateDevice(&count), 0);
      EXPECT_EQ(CameraInitEx3(&s.h, "E2E-USB-STREAM"), 0);
      EXPECT_EQ(CameraPlay(s.h), 0);
    }
    return s;
  }
};

// One raw frame: its counter when intact, -1 for none (status in `status`),
// -2 for a torn one.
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

int IntactFrames(void* h, int n, std::chrono::seconds limit) {
  int got = 0;
  int64_t last = -1;
  const auto end = Clock::now() + limit;
  while (got < n && Clock::now() < end) {
    const int64_t counter = FetchChecked(h, 1000);
    if (counter == -1) continue;
    EXPECT_GE(counter, 0) << "torn frame after " << last;
    EXPECT_GT(counter, last);
    last = counter;
    ++got;
  }
  return got;
}

_FrameStatistic Stats(void* h) {
  _FrameStatistic s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(CameraGetFrameStatistic(h, &s), 0);
  return s;
}

TEST(UsbStreamFault, FramesThatAreNotWholeAreDroppedCountedAndTheCameraStaysFound) {
  Streaming& s = Streaming::Get();
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(IntactFrames(s.h, 3, 30s), 3);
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
      if (FetchChecked(s.h, 500, &r) == -2) ++torn;
      if (r == CAMERA_STATUS_DEVICE_LOST) ++lost;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(lost, 0);
    const _FrameStatistic during = Stats(s.h);
    EXPECT_GT(during.iLostFrames, before.iLostFrames);

    model.SetFrameOverrun(0);
    model.ClearFaults();
    EXPECT_EQ(IntactFrames(s.h, 5, 30s), 5);
  }
}

TEST(UsbStreamFault, StalledAndEmptyTransfersCountTheFramesTheyLose) {
  Streaming& s = Streaming::Get();
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(IntactFrames(s.h, 3, 30s), 3);
  usbsim::UsbCameraModel& model = s.cam->model;
  const _FrameStatistic before = Stats(s.h);
  const uint32_t transfers = model.BulkTransfers();
  model.InjectBulkFault(usbsim::BulkFaultRule{3, 1, usbsim::BulkFaultKind::kError, 0});
  model.InjectBulkFault(usbsim::BulkFaultRule{6, 1, usbsim::BulkFaultKind::kZeroLength, 0});
  model.InjectBulkFault(usbsim::BulkFaultRule{9, 1, usbsim::BulkFaultKind::kError, 0});
  // Past the last fault, fetching all along.
  const auto end = Clock::now() + 60s;
  while (model.BulkTransfers() < transfers + 14 && Clock::now() < end)
    EXPECT_NE(FetchChecked(s.h, 1000), -2);
  EXPECT_TRUE(tavo_test::WaitFor([&] { return Stats(s.h).iLostFrames - before.iLostFrames >= 3; }));
  EXPECT_EQ(IntactFrames(s.h, 5, 30s), 5);
  EXPECT_EQ(Stats(s.h).iLostFrames - before.iLostFrames, 3);  // each once, nothing more
  model.ClearFaults();
  EXPECT_EQ(CameraUnInit(s.h), 0);
}

}  // namespace
