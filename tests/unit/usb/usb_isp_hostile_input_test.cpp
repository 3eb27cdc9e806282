// TEST_LABELS: unit
// Bad input from a camera or an application on the USB, sensor and frame
// paths: each case once crashed, read out of bounds, hit undefined behaviour
// or was reported as success.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <vector>

#include "CameraControlFixture.h"
#include "FakeDevice.h"
#include "FakeImgInf.h"
#include "LogCapture.h"
#include "UsbModelCamera.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "device/FrameBucket.h"
#include "sensors/IMX290_WDR.h"
#include "tavo_camera_status.h"
#include "usb/LibUsbFrameReceiver.h"

namespace {

using tavo_test::FakeCamera;
using tavo_test::FakeCameraFactory;
using tavo_test::FakeDevice;
using tavo_test::FakeImgInf;
using tavo_test::FakeSensor;
using tavo_test::LogCapture;

// ---- USB frame receiver ---------------------------------------------------------------

// Refuses a transfer already in flight, as libusb does.
class BusyEngine : public CUsbTransferEngine {
 public:
  // Holds at most one transfer: a second submit before completion is refused and not counted, so
  // `submits` tells how many transfers were really started.
  int Submit(libusb_transfer* t) override {
    if (inFlight) return LIBUSB_ERROR_BUSY;
    inFlight = t;
    ++submits;
    return 0;
  }
  // Cancelling only reports whether something is in flight. The transfer stays there until
  // Complete hands it back, just as a libusb cancel ends later, in the callback.
  int Cancel(libusb_transfer*) override { return inFlight ? 0 : LIBUSB_ERROR_NOT_FOUND; }
  // Completes the transfer in flight with one frame of `frameBytes` (or all
  // that was asked for, when less).
  bool Complete(libusb_transfer_status status) {
    libusb_transfer* t = inFlight;
    if (!t) return false;
    // Cleared before the callback runs, because the callback may submit the same transfer again
    // and Submit would refuse it as busy.
    inFlight = nullptr;
    // The smaller of the two lengths keeps the fill inside the buffer when a transfer asks for
    // less than a frame.
    const int n = std::min(t->length, frameBytes);
    std::memset(t->buffer, 0x5A, static_cast<size_t>(n));
    t->status = status;
    // A transfer that did not complete reports zero bytes, whatever the fill above left in its
    // buffer.
    t->actual_length = status == LIBUSB_TRANSFER_COMPLETED ? n : 0;
    t->callback(t);
    return true;
  }
  libusb_transfer* inFlight = nullptr;
  int submits = 0;
  int frameBytes = 0;
};

TEST(HostileUsbStream, RestartWithATransferInFlightKeepsTheStream) {
  // One byte per pixel, so 64 by 32 makes 2048 bytes. The sensor's image info, the receiver and
  // the engine must all agree on this size.
  constexpr uint32_t kImage = 64 * 32;
  FakeDevice device;
  auto sensor = std::make_unique<FakeSensor>(SENSOR_IMX290C, &device);
  sensor->imageInfo.uWidth = 64;
  sensor->imageInfo.uHeight = 32;
  sensor->imageInfo.uBytes = kImage;
  device.InstallSensor(std::move(sensor));
  CFrameBucket bucket(3);
  CFrameBucketClient* client = bucket.CreateBucketClient();
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  BusyEngine engine;
  engine.frameBytes = kImage;
  {
    // The inner scope destroys the receiver before the transfer it uses is freed and before the
    // bucket client goes.
    CLibUsbFrameReceiver rx(&device, nullptr, transfer, kImage, kImage + 4096, 0, engine);
    rx.Open();
    rx.OpenStream(bucket.GetBucketProducer());
    LogCapture log;
    // Pause and play before the camera has sent the frame under way.
    ASSERT_EQ(rx.StartCapture(), CAMERA_STATUS_SUCCESS);
    // Nothing completes the transfer here, so the start that follows meets one still in flight.
    ASSERT_EQ(rx.StopCapture(), CAMERA_STATUS_SUCCESS);
    ASSERT_EQ(rx.StartCapture(), CAMERA_STATUS_SUCCESS);
    EXPECT_TRUE(log.Contains("usb stream restarted with a bulk transfer in flight"));
    // Still one accepted submit: the restart went on with the old transfer instead of failing on
    // the busy one.
    EXPECT_EQ(engine.submits, 1);
    EXPECT_TRUE(rx.InFlight());

    // Its completion finishes the frame and starts the next one.
    ASSERT_TRUE(engine.Complete(LIBUSB_TRANSFER_COMPLETED));
    FrameBufferPtr frame;
    // Complete runs the callback on this thread, so the frame must already be in the bucket and a
    // wait of 0 is enough.
    ASSERT_EQ(client->RequestFullFrame(frame, 0), CAMERA_STATUS_SUCCESS);
    _stImageInfo info{};
    frame->GetFrameInfo(info);
    EXPECT_EQ(info.uBytes, kImage);
    client->ReleaseFullFrame(frame);
    // The second submit came from within the callback, which keeps the stream going without
    // another StartCapture.
    EXPECT_EQ(engine.submits, 2);

    rx.StopCapture();
    // Hands back what is still in flight before the stream closes. The loop ends once a cancelled
    // completion no longer leads to a new submit.
    while (engine.Complete(LIBUSB_TRANSFER_CANCELLED)) {
    }
    EXPECT_EQ(rx.CloseStream(), CAMERA_STATUS_SUCCESS);
    rx.Close();
  }
  libusb_free_transfer(transfer);
  bucket.DestroyBucketClient(client);
}

// ---- vendor requests ----------------------------------------------------------------------

TEST(HostileUsbRequests, NegativeProbeValuesGoOutAsTheirLowBits) {
  // Worked through for -121: the sum is -1, whose low ten bits are 0x3FF, so the bytes are 0x3F
  // and 0xF0. For -1000 the sum -880 leaves 0x090, giving 0x09 and 0x00. INT32_MIN leaves 0x078,
  // giving 0x07 and 0x80.
  struct Case {
    int value;
    uint8_t high, low;
  };
  // value + 120 as a 10-bit word: six bits, then four bits shifted up.
  const Case cases[] = {
      {-121, 0x3F, 0xF0},
      {-1000, 0x09, 0x00},
      {INT32_MIN, 0x07, 0x80},
      {-120, 0x00, 0x00},
  };
  usbsim::UsbCameraModel model;
  tavo_test::UsbModelCamera cam(model, 9);
  for (const Case& c : cases) {
    // Emptied for each case, so that a log of one entry proves that this call sent exactly one
    // request.
    model.ClearLog();
    ASSERT_EQ(cam.SetIntValue(static_cast<emSdkValueType>(3), c.value), CAMERA_STATUS_SUCCESS)
        << c.value;
    ASSERT_EQ(model.Log().size(), 1u) << c.value;
    EXPECT_EQ(model.Log()[0].out, (std::vector<uint8_t>{c.high, c.low})) << c.value;
  }
}

// ---- sensor driver ------------------------------------------------------------------------

TEST(HostileSensorWindow, WdrModuleRefusesWindowsOffTheSensor) {
  struct Case {
    int w, h, fovW, fovH, hOff, vOff;
  };
  // The rows cover empty and negative sizes, one column or row beyond 1920 by 1080, a negative
  // offset, and a window that fits by size but not by place: 700 + 1280 ends at column 1980. The
  // last row's offset plus size does not fit a 32-bit int.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {-5, 1080, 1920, 1080, 0, 0},
      {1921, 1080, 1921, 1080, 0, 0},
      {1920, 1081, 1920, 1081, 0, 0},
      {1920, 1080, 1920, 1080, -2, 0},
      {1280, 720, 1280, 720, 700, 0},
      {1280, 720, -1, 720, 0, 0},
      {INT32_MIN, INT32_MAX, 0, 0, 0, 0},
      {1280, 720, 1280, 720, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    FakeImgInf dev;
    dev.SetFpgaType(201);
    CIMX290_WDR drv(SENSOR_IMX290C_WDR, &dev);
    // Forgets whatever constructing the driver did, so the check for no calls speaks of Init
    // alone.
    dev.ClearRecords();
    InitCameraParam_Tag p{};
    p.uMediaType = 0x01080008;
    _tSdkImageResolution& r = p.sResolution;
    r.iWidth = c.w, r.iHeight = c.h, r.iWidthFOV = c.fovW, r.iHeightFOV = c.fovH;
    r.iHOffset = c.hOff, r.iVOffset = c.vOff;
    LogCapture log;
    EXPECT_EQ(drv.Init(&p), CAMERA_STATUS_PARAMETER_INVALID) << c.w << "x" << c.h;
    // The message ties the refusal to the window check, since the status alone could come from
    // another bad parameter.
    EXPECT_TRUE(log.Contains("lies outside the sensor")) << c.w << "x" << c.h;
    EXPECT_TRUE(dev.Calls().empty()) << c.w << "x" << c.h;  // nothing reached the camera
  }
}

// ---- frame description ---------------------------------------------------------------------

class Control : public CameraControl {
 public:
  using CameraControl::CameraControl;
  // Gives the test a writable view of the resolution in use, so it can ask for an output size
  // without going through a setter.
  _tSdkImageResolution& Current() { return m_curResolution; }
};

TEST(HostileFrameInfo, HugeFrameSidesAreNotResized) {
  FakeCameraFactory* factory = nullptr;
  std::unique_ptr<QuorCameraMgr> mgr = tavo_test::MakeFakeManager(&factory);
  auto cam = std::make_shared<FakeCamera>("SN0001", "Line3");
  factory->cameras.push_back(cam);
  mgr->ScanDevice();
  std::shared_ptr<CQuorDevice> dev;
  ASSERT_EQ(mgr->GetDevice(0, dev), 0);
  auto ctrl = std::make_unique<Control>(mgr.get());
  ASSERT_EQ(ctrl->CameraInit(dev, -1, -1), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  // An output size unlike the frame's own is what would make the frame description be resized, so
  // the huge sides below reach that decision.
  ctrl->Current().iWidthOut = 32;
  ctrl->Current().iHeightOut = 24;

  // Sides whose product does not fit a signed 64-bit number.
  const uint32_t sides[][2] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu}, {0xC0000000u, 0xC0000000u}, {0xB504F334u, 0xB504F334u}};
  // The buffer really holds only 4096 bytes, so any work scaled by the claimed sides would run far
  // past it. The last pair of sides, 0xB504F334, is the smallest number whose square exceeds the
  // signed 64-bit range.
  constexpr uint32_t kBytes = 4096;
  for (const auto& s : sides) {
    // Filling a buffer from the camera's own producer and putting it back as full makes it arrive
    // like a delivered frame.
    FrameBufferPtr frame = cam->Producer()->GetEmptyFrameBuffer();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->Init(kBytes, kBytes), CAMERA_STATUS_SUCCESS);
    _stImageInfo info{};
    info.uWidth = s[0];
    info.uHeight = s[1];
    info.uBytes = kBytes;
    info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
    frame->SetImageInfo(info, 1);
    frame->SetDataLen(kBytes);
    cam->Producer()->PutFullFrameBuffer(frame);

    LogCapture log;
    void* handle = nullptr;
    ASSERT_EQ(ctrl->CameraGetRawImageBuffer(&handle, 100), 0);
    _stImageInfo got{};
    const unsigned char* data = ctrl->CameraGetImageInfo(handle, &got);
    EXPECT_NE(data, nullptr) << s[0];
    EXPECT_EQ(got.uWidth, s[0]);  // described as it came, not resized
    EXPECT_EQ(got.uHeight, s[1]);
    EXPECT_EQ(got.uBytes, kBytes);
    // Released in each round, so the next one starts with no handle outstanding.
    EXPECT_EQ(ctrl->CameraReleaseFrameHandle(handle), 0);
  }
  ctrl->CameraUnInit();
}

}  // namespace
