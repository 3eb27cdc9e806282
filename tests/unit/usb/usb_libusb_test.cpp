// TEST_LABELS: usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// The libusb transport behind the real libusb: simulated cameras on a
// umockdev testbed, enumerated, opened, driven and streamed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "device/FrameBucket.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_status.h"
#include "usb/LibUsbCamera.h"
#include "usb/LibUsbDeviceList.h"

using usbsim::FaultKind;
using usbsim::FaultRule;
using usbsim::SimCameraSpec;
using usbsim::UmockdevUsbBus;
using usbsim::UsbCameraModel;
using usbsim::UsbDeviceSpec;

namespace {

using DevList = std::vector<std::shared_ptr<CQuorDevice>>;

// One camera model with its factory identity written into it.
struct SimCamera {
  // Must stay declared before `model`: members are built in this order, and the model's
  // configuration is read from the spec.
  SimCameraSpec spec;
  UsbCameraModel model;
  explicit SimCamera(SimCameraSpec s = SimCameraSpec{}) : spec(std::move(s)), model(Config(spec)) {
    // The identity has to be in the model's storage before a scan, because tests expect the
    // scanned camera to report this serial number and type.
    usbsim::WriteFactoryStorage(model, spec);
  }
  static usbsim::CameraConfig Config(const SimCameraSpec& s) {
    usbsim::CameraConfig cfg = usbsim::BoardConfig(s);
    // Makes pixel values depend on the exposure, which the streaming test relies on when it looks
    // for a darker frame.
    cfg.scene.response = usbsim::Imx290Response;
    return cfg;
  }
};

// The defaults describe a camera the factory accepts, on a 480 Mbit/s link. Tests change one field
// at a time, such as 5000 for a USB 3 link or a foreign vendor.
UsbDeviceSpec At(uint8_t address, uint16_t product = 0x9A0A, int speed = 480,
                 uint16_t vendor = 0xF266) {
  UsbDeviceSpec s;
  s.vendor = vendor;
  s.product = product;
  s.address = address;
  s.speedMbps = speed;
  return s;
}

// Yields null for a device of another class, and callers use the result unchecked, so pass only
// cameras that came from the libusb factory.
CLibUsbCamera* Usb(const std::shared_ptr<CQuorDevice>& d) { return dynamic_cast<CLibUsbCamera*>(d.get()); }

InitCameraParam_Tag FullHd() {
  InitCameraParam_Tag p{};
  p.sResolution.iIndex = 0;
  p.sResolution.iWidth = p.sResolution.iWidthFOV = 1920;
  p.sResolution.iHeight = p.sResolution.iHeightFOV = 1080;
  p.iFrameSpeed = 2;
  p.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
  return p;
}

// One simulated camera at address 4, on the bus before the factory starts.
struct OneCamera {
  // Members are destroyed from the last up: the devices go first, then their factory, then the
  // model, and the bus they all depend on goes last. Keep this order when adding members.
  UmockdevUsbBus bus;
  SimCamera cam;
  std::unique_ptr<CLibUsbCameraFactory> factory;
  DevList found;
  OneCamera() {
    bus.Add(&cam.model, At(4));
    factory = std::make_unique<CLibUsbCameraFactory>();
  }
  // A scan finds the camera.
  void Scan() {
    // A failed assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // before they touch found[0].
    ASSERT_EQ(factory->Scan(found), CAMERA_STATUS_SUCCESS);
    ASSERT_EQ(found.size(), 1u);
  }
};

// True only when the umockdev library is preloaded. Without it libusb would look at the machine's
// real USB bus instead of the testbed.
bool UsbOrDie() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "umockdev");
}

}  // namespace

TEST(UsbLibusb, EnumeratesOnlyTheCamerasOfOurIdentifiers) {
  ASSERT_TRUE(UsbOrDie());
  UmockdevUsbBus bus;
  SimCamera usb2;
  SimCameraSpec s3;
  s3.fpgaType = 102;
  s3.boardId = 0xAA220002;
  s3.deviceType = 0x1301;
  s3.serial = "SIM-USB3-0002";
  SimCamera usb3(s3);
  bus.Add(&usb2.model, At(4));
  bus.Add(&usb3.model, At(5, 0x9A0B, 5000));
  // Two decoys: this one has our vendor but an unknown product, the next one our product but
  // another vendor. Neither has a model, and the counters below show that the scan did not even
  // open them.
  bus.Add(nullptr, At(6, 0x9A0C));
  bus.Add(nullptr, At(7, 0x9A0A, 480, 0x1234));
  CLibUsbCameraFactory factory;
  DevList found;
  ASSERT_EQ(factory.Scan(found), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(found.size(), 2u);
  // Sorted by name so that the checks do not depend on the order in which the bus is listed.
  // Comparing text works because the addresses have one digit.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::strcmp(a->GetSymbolicName(), b->GetSymbolicName()) < 0;
  });
  EXPECT_STREQ(found[0]->GetSymbolicName(), "bus:1:address:4");
  EXPECT_STREQ(found[1]->GetSymbolicName(), "bus:1:address:5");
  char text[64] = {};
  found[0]->GetProductName(text);
  EXPECT_STREQ(text, "libusb camera");
  found[0]->GetDrvVersion(text, sizeof text);
  EXPECT_STREQ(text, "V1.0");
  char sn[33] = {};
  found[1]->GetDevSn(sn);
  EXPECT_STREQ(sn, "SIM-USB3-0002");
  _tDevInfo info{};
  DeviceMiscInfo_Tag misc{};
  ASSERT_EQ(found[0]->GetDeviceInfo(&info, &misc), CAMERA_STATUS_SUCCESS);
  EXPECT_STREQ(info.acDevPortType, "USB2.0");
  EXPECT_EQ(info.usDevType, 0x1201);
  EXPECT_EQ(misc.uDefFrameSpeed, 2u);
  ASSERT_EQ(found[1]->GetDeviceInfo(&info, &misc), CAMERA_STATUS_SUCCESS);
  EXPECT_STREQ(info.acDevPortType, "USB3.0");
  EXPECT_EQ(found[1]->Fpga_GetType(), 102);
  EXPECT_EQ(Usb(found[0])->OpenCount(), 1);  // a scan leaves them open
  EXPECT_EQ(bus.Counters(1, 6).opens, 0u);
  EXPECT_EQ(bus.Counters(1, 7).opens, 0u);

  // A second pass adds only what the list does not hold.
  std::list<std::shared_ptr<CQuorDevice>> held(found.begin(), found.end());
  // Drops the camera at address 5 from the list, though `found` still holds its object, so the
  // pass has exactly one camera to add back.
  held.pop_back();
  ASSERT_EQ(factory.ScanNewAddDevice(held), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_STREQ(held.back()->GetSymbolicName(), "bus:1:address:5");
  // Cameras added by this pass report "1.0", those of a full scan "V1.0", so the text also shows
  // which path made the object.
  held.back()->GetDrvVersion(text, sizeof text);
  EXPECT_STREQ(text, "1.0");
}

TEST(UsbLibusb, AnEmptyBusHasNoCameras) {
  ASSERT_TRUE(UsbOrDie());
  UmockdevUsbBus bus;
  CLibUsbCameraFactory factory;
  DevList found;
  // Finding nothing counts as success with an empty list, not as an error.
  EXPECT_EQ(factory.Scan(found), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(found.empty());
}

TEST(UsbLibusb, OpenAndCloseAreCounted) {
  OneCamera one;
  ASSERT_NO_FATAL_FAILURE(one.Scan());
  CLibUsbCamera* c = Usb(one.found[0]);
  ASSERT_EQ(c->Open(nullptr), CAMERA_STATUS_SUCCESS);
  // The scan already holds one count, so this open makes two. Opening again only raises the count,
  // and the handle closes when the count returns to zero.
  EXPECT_EQ(c->OpenCount(), 2);
  EXPECT_EQ(one.bus.Counters(1, 4).opens, 1u);  // one handle
  ASSERT_EQ(c->Close(), CAMERA_STATUS_SUCCESS);
  unsigned short type = 0;
  EXPECT_EQ(c->GetDevType(&type), CAMERA_STATUS_SUCCESS);  // still open
  ASSERT_EQ(c->Close(), CAMERA_STATUS_SUCCESS);
  tavo_test::LogCapture log;
  // With the handle gone the request fails inside the transport and is logged with libusb's -4, no
  // device. The log writes the request 0xB9 in decimal, as 185.
  EXPECT_EQ(c->GetDevType(&type), CAMERA_STATUS_IO_ERROR);
  EXPECT_TRUE(log.Contains("]\"ioctl:err=-4, cmd 185, value 0, index 0\\n\""));
}

// A camera given up for lost is closed whoever still counts it open, and
// that object is never opened again: a scan makes a new one.
TEST(UsbLibusb, ALostCameraIsClosedForGood) {
  OneCamera one;
  ASSERT_NO_FATAL_FAILURE(one.Scan());
  CLibUsbCamera* c = Usb(one.found[0]);
  ASSERT_EQ(c->Open(nullptr), CAMERA_STATUS_SUCCESS);  // the scan's and a controller's
  EXPECT_EQ(UmockdevUsbBus::OpenHandles(1, 4), 1);
  // Two holders still count the camera as open, yet the handle closes at once, without waiting for
  // their Close calls.
  EXPECT_EQ(c->CloseLostDevice(), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(UmockdevUsbBus::OpenHandles(1, 4), 0);
  EXPECT_FALSE(c->IsOnline());
  // The refused open must not raise the count, or the two closes below would no longer balance it.
  EXPECT_EQ(c->Open(nullptr), CAMERA_STATUS_DEVICE_OPEN_FAILED);
  EXPECT_EQ(c->OpenCount(), 2);  // the holders still close as they opened
  EXPECT_EQ(c->Close(), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(c->Close(), CAMERA_STATUS_SUCCESS);
  DevList again;
  // The lost object is still alive in `one.found`, so this shows that the scan makes a fresh one
  // for the same address and opens it with its own handle.
  ASSERT_EQ(one.factory->Scan(again), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0]->IsOnline());
  EXPECT_EQ(UmockdevUsbBus::OpenHandles(1, 4), 1);
}

TEST(UsbLibusb, VendorRequestsTravelAsControlTransfers) {
  OneCamera one;
  ASSERT_NO_FATAL_FAILURE(one.Scan());
  CQuorDevice& d = *one.found[0];
  // Drops the requests made by the scan, so that the entries below are exactly the write, the
  // register read and the EEPROM read, in that order.
  one.cam.model.ClearLog();
  one.cam.model.WithLogic([](usbsim::LogicModel&) { return 0; });
  ASSERT_EQ(d.WriteSensorReg(0x3000, 0x21), CAMERA_STATUS_SUCCESS);
  unsigned short v = 0;
  ASSERT_EQ(d.ReadSensorReg(0x3000, &v), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(v, 0x21);
  unsigned char eeprom[4] = {};
  ASSERT_EQ(d.ReadEEProm(0x3800, eeprom, 4), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(eeprom, "\x01\x00\xAA\xEE", 4), 0);  // layout 1 magic
  const auto log = one.cam.model.Log();
  ASSERT_EQ(log.size(), 3u);
  // Even the register write travels as a vendor request from device to host: the data goes in
  // wValue, the register in wIndex, and the reply carries the outcome.
  EXPECT_EQ(log[0].setup.bmRequestType, 0xC0);
  EXPECT_EQ(log[0].setup.bRequest, 0xD0);
  EXPECT_EQ(log[0].setup.wValue, 0x21);
  EXPECT_EQ(log[0].setup.wIndex, 0x3000);
  EXPECT_EQ(log[2].setup.wLength, 4);

  // A camera that never answers: libusb's 2000 ms time-out, then -13.
  FaultRule silent;
  silent.request = 0xB9;
  silent.kind = FaultKind::kSilence;
  one.cam.model.InjectFault(silent);
  tavo_test::LogCapture capture;
  unsigned short type = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d.GetDevType(&type), CAMERA_STATUS_IO_ERROR);
  // The bound lies a little under the 2000 ms time-out to allow for timer slack, yet still proves
  // that the call waited. The -7 in the log is libusb's time-out error.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  EXPECT_TRUE(capture.Contains("]\"ioctl:err=-7, cmd 185, value 0, index 0\\n\""));
  // After the time-out libusb takes the pending request back from the kernel, which the bus counts
  // as discarded.
  EXPECT_GE(one.bus.Counters(1, 4).discarded, 1u);
}

// The transport itself refuses a reply shorter than the request asked for:
// the caller's buffer would keep stale bytes where the reply should be.
TEST(UsbLibusb, AShortReplyIsAnIoErrorOfTheTransport) {
  OneCamera one;
  ASSERT_NO_FATAL_FAILURE(one.Scan());
  CQuorDevice& d = *one.found[0];
  // A request or value of -1 leaves that field out of the match, so the EEPROM row is picked by
  // its address alone and the other two by their request.
  struct Case {
    const char* name;
    int request, value;
    size_t replyBytes;
    std::function<int()> call;
    const char* logged;
  };
  // The marker shows whether a failed call wrote to the caller's variable. The calls below capture
  // it by reference, so they all share it.
  unsigned short word = 0x5A5A;
  unsigned char eeprom[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  const Case cases[] = {
      {"device type, 1 of 2", 0xB9, -1, 1, [&] { return d.GetDevType(&word); },
       "]\"ioctl: 1 of 2 bytes, cmd 185, value 0, index 0\\n\""},
      {"firmware version, 0 of 2", 0xB6, -1, 0, [&] { return d.GetVersion(&word); },
       "]\"ioctl: 0 of 2 bytes, cmd 182, value 0, index 0\\n\""},
      {"EEPROM, 3 of 4", -1, 0x3800, 3, [&] { return d.ReadEEProm(0x3800, eeprom, 4); },
       "]\"ioctl: 3 of 4 bytes, cmd "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultRule f;
    f.request = c.request;
    f.value = c.value;
    f.direction = 1;
    f.kind = FaultKind::kShortReply;
    f.replyBytes = c.replyBytes;
    one.cam.model.InjectFault(f);
    tavo_test::LogCapture log;
    EXPECT_EQ(c.call(), CAMERA_STATUS_IO_ERROR);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(word, 0x5A5A);  // nothing handed out
    // The fault was for one request: the next one is whole and accepted.
    EXPECT_EQ(c.call(), CAMERA_STATUS_SUCCESS);
    // The accepted call has just overwritten the marker, so it is set again for the next case.
    word = 0x5A5A;
  }
  // The last call succeeded, so all four bytes must now be the real ones, with no 0xEE filler
  // left.
  EXPECT_EQ(std::memcmp(eeprom, "\x01\x00\xAA\xEE", 4), 0);
}

namespace {

// A scanned camera with a bucket, ready to stream.
struct Streaming {
  UmockdevUsbBus bus;
  SimCamera cam;
  std::unique_ptr<CLibUsbCameraFactory> factory;
  DevList found;
  CFrameBucket bucket{6};
  CFrameBucketClient* client = nullptr;

  // Only the setup is done here, and the scan's status is not checked: a test that needs the
  // camera checks `found` or the result of Open. The frame interval is set before the camera joins
  // the bus.
  explicit Streaming(std::chrono::microseconds interval = std::chrono::milliseconds(5)) {
    cam.model.SetFrameInterval(interval);
    bus.Add(&cam.model, At(4));
    factory = std::make_unique<CLibUsbCameraFactory>();
    factory->Scan(found);
    client = bucket.CreateBucketClient();
  }
  ~Streaming() {
    // The client goes next, while the bucket it came from still exists. The remaining members then
    // follow in reverse order.
    found.clear();  // devices go before their factory
    bucket.DestroyBucketClient(client);
  }
  // Uses at(), so a scan that found nothing throws here instead of reading past an empty list.
  CQuorDevice& Dev() { return *found.at(0); }
  int Open() {
    InitCameraParam_Tag p = FullHd();
    return Dev().OpenStream(bucket.GetBucketProducer(), &p);
  }
  // Capture starts before the stream, and the stream is not started if capture fails. Stop undoes
  // the two in the opposite order.
  int Start() {
    int st = Dev().StartCapture();
    return st ? st : Dev().StartStream();
  }
  void Stop() {
    Dev().StopStream();
    Dev().StopCapture();
  }
  _FrameStatistic Stats() {
    _FrameStatistic s{};
    bucket.GetFrameStatisticsInfo(&s);
    return s;
  }
};

}  // namespace

TEST(UsbLibusb, StreamsStampedFramesThroughTheImx290Driver) {
  Streaming s;
  ASSERT_EQ(s.found.size(), 1u);
  ASSERT_EQ(s.Open(), CAMERA_STATUS_SUCCESS);
  // The logic was loaded on the way: the board's image, now running.
  EXPECT_EQ(s.cam.model.FpgaReg(129), 0x1407);
  ASSERT_EQ(s.Start(), CAMERA_STATUS_SUCCESS);
  // Starting from zero also requires the first frame to have a number above zero. Timestamps are
  // compared from the second frame on, since the first has nothing to be compared with.
  uint32_t lastNo = 0;
  uint64_t lastStamp = 0;
  uint16_t firstGreen = 0;
  for (int i = 0; i < 5; ++i) {
    FrameBufferPtr frame;
    ASSERT_EQ(s.client->RequestFullFrame(frame, 3000), CAMERA_STATUS_SUCCESS) << i;
    _stImageInfo info{};
    frame->GetFrameInfo(info);
    EXPECT_EQ(info.uWidth, 1920u);
    EXPECT_EQ(info.uHeight, 1080u);
    ASSERT_EQ(info.uBytes, 1920u * 1080u);
    unsigned int len = 0;
    const uint8_t* data = frame->GetFrameData(&len);
    // The buffer may hold more than the picture, so the length is only a lower bound and the
    // checks below use the image's own byte count.
    ASSERT_GE(len, info.uBytes);
    uint32_t counter = 0;
    // Reads the frame number out of the pixels. Comparing it with the number from the header
    // proves that both belong to the same frame.
    EXPECT_TRUE(usbsim::CheckFrame(data, info.uBytes, &counter));  // neither torn nor stale
    EXPECT_EQ(counter, frame->GetFrameNo());  // the header's number
    EXPECT_GT(frame->GetFrameNo(), lastNo);
    if (i) {
      EXPECT_GT(frame->GetFrameTimestamp(), lastStamp);
    }
    lastNo = frame->GetFrameNo();
    lastStamp = frame->GetFrameTimestamp();
    // Byte 1921 is row 1, column 1, since 1 * 1920 + 1 = 1921. It is copied before the release,
    // after which the buffer may be filled again.
    firstGreen = data[1921];  // G of the second row (GRBG: B G on odd rows)
    s.client->ReleaseFullFrame(frame);
  }
  // Brightness follows the exposure the driver programs.
  ASSERT_EQ(s.Dev().SetExposureLines(500), CAMERA_STATUS_SUCCESS);
  uint16_t darker = firstGreen;
  // Frames exposed before the change may still be queued in the bucket, so up to 20 are looked at
  // until one is darker. `darker` starts equal to the old value so that the loop runs at least
  // once.
  for (int i = 0; i < 20 && darker >= firstGreen; ++i) {
    FrameBufferPtr frame;
    ASSERT_EQ(s.client->RequestFullFrame(frame, 3000), CAMERA_STATUS_SUCCESS);
    unsigned int len = 0;
    darker = frame->GetFrameData(&len)[1921];
    s.client->ReleaseFullFrame(frame);
  }
  EXPECT_LT(darker, firstGreen);
  s.Stop();
  EXPECT_EQ(s.Dev().CloseStream(), CAMERA_STATUS_SUCCESS);
  const usbsim::UsbBusCounters c = s.bus.Counters(1, 4);
  EXPECT_EQ(c.claims, c.releases);
  EXPECT_EQ(s.Stats().iLostFrames, 0);
}

// Each frame that did not arrive whole counts once: a short one at once, a
// stalled or empty one when the next frame's number shows it missing.
TEST(UsbLibusb, ShortStalledAndEmptyChunksEachLoseOneFrame) {
  Streaming s;
  ASSERT_EQ(s.Open(), CAMERA_STATUS_SUCCESS);
  // The faults are set before the start, so they are in place when the first chunk of the stream
  // goes out.
  s.cam.model.InjectBulkFault(usbsim::BulkFaultRule{1, 1, usbsim::BulkFaultKind::kShort, 1000});
  s.cam.model.InjectBulkFault(usbsim::BulkFaultRule{3, 1, usbsim::BulkFaultKind::kError, 0});
  s.cam.model.InjectBulkFault(usbsim::BulkFaultRule{5, 1, usbsim::BulkFaultKind::kZeroLength, 0});
  ASSERT_EQ(s.Start(), CAMERA_STATUS_SUCCESS);
  // Counts delivered frames only. Taking several is needed because the stalled and the empty chunk
  // are noticed only once a later whole frame arrives.
  for (int got = 0; got < 6;) {
    FrameBufferPtr frame;
    ASSERT_EQ(s.client->RequestFullFrame(frame, 3000), CAMERA_STATUS_SUCCESS);
    unsigned int len = 0;
    _stImageInfo info{};
    frame->GetFrameInfo(info);
    EXPECT_TRUE(usbsim::CheckFrame(frame->GetFrameData(&len), info.uBytes, nullptr));
    s.client->ReleaseFullFrame(frame);
    ++got;
  }
  s.Stop();
  EXPECT_EQ(s.Dev().CloseStream(), CAMERA_STATUS_SUCCESS);
  // One each for the short, the stalled and the empty chunk. The figure is read after the stream
  // has closed, when no frame can change it any more.
  EXPECT_EQ(s.Stats().iLostFrames, 3);
}

TEST(UsbLibusb, OpenStreamFailsOneStepAtATimeAndCleansUp) {
  {
    SCOPED_TRACE("not open");
    UmockdevUsbBus bus;
    SimCamera cam;
    bus.Add(&cam.model, At(4));
    CLibUsbCameraFactory factory;
    DevList found;
    factory.Scan(found);
    ASSERT_EQ(found.size(), 1u);
    // Gives back the open that the scan left behind, so the object still exists but has no handle.
    found[0]->Close();
    tavo_test::LogCapture log;
    CFrameBucket bucket(6);
    InitCameraParam_Tag p = FullHd();
    EXPECT_EQ(found[0]->OpenStream(bucket.GetBucketProducer(), &p), CAMERA_STATUS_STREAM_OPEN_FAILED);
    EXPECT_TRUE(log.Contains("]__T(\"No open device handle\\n\")"));
  }
  // Each row breaks one step of opening and names the status and log line that step must give. The
  // fault takes the whole fixture, because some faults belong to the bus and others to the camera
  // model.
  struct Case {
    const char* name;
    std::function<void(Streaming&)> fault;
    int status;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"reset", [](Streaming& s) { s.bus.FailUsbfs(1, 4, UmockdevUsbBus::UsbfsOp::kReset, EIO); },
       CAMERA_STATUS_IO_ERROR, "]\"Reset system device failed\\r\\n\""},
      {"stop stream",
       [](Streaming& s) {
         // The request itself succeeds here, but its reply carries a failing status byte, so the
         // driver must look at the content and not just at the transfer.
         FaultRule f;
         f.request = 0xB8;
         f.kind = FaultKind::kWrongStatus;
         f.statusByte = 1;
         s.cam.model.InjectFault(f);
       },
       CAMERA_STATUS_STREAM_OPEN_FAILED, "]\"Stop stream failed\\r\\n\""},
      {"claim",
       [](Streaming& s) { s.bus.FailUsbfs(1, 4, UmockdevUsbBus::UsbfsOp::kClaimInterface, EBUSY); },
       CAMERA_STATUS_IO_ERROR, "]\"libusb_claim_interface failed\\r\\n\""},
      {"sensor",
       [](Streaming& s) {
         // The FPGA never comes ready: logic bring-up fails, so does the sensor.
         FaultRule f;
         f.request = 0xE1;
         f.value = 67;
         f.kind = FaultKind::kFail;
         // -1 keeps the fault in force however often the driver asks. A fault for one request
         // could be overcome by asking again.
         f.times = -1;
         s.cam.model.InjectFault(f);
       },
       CAMERA_STATUS_STREAM_OPEN_FAILED, "]\"Sensor initialize failed\\r\\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bus and camera for each row, so a fault left over from one cannot reach the next.
    Streaming s;
    ASSERT_EQ(s.found.size(), 1u);
    c.fault(s);
    tavo_test::LogCapture log;
    EXPECT_EQ(s.Open(), c.status);
    EXPECT_TRUE(log.Contains(c.log));
    const usbsim::UsbBusCounters n = s.bus.Counters(1, 4);
    // An interface claimed before the failing step must have been released again. Where the claim
    // itself failed, neither side counts.
    EXPECT_EQ(n.claims, n.releases);
    EXPECT_FALSE(s.Dev().IsStreamOpen());
    EXPECT_EQ(s.Dev().StartCapture(), CAMERA_STATUS_FAILED);  // no receiver was left
  }
}

TEST(UsbLibusb, UnplugDuringStreamingEndsReceptionAndTheCameraComesBack) {
  Streaming s;
  ASSERT_EQ(s.Open(), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(s.Start(), CAMERA_STATUS_SUCCESS);
  FrameBufferPtr frame;
  // One good frame first proves that the stream was running, so the later time-out is due to the
  // unplugging.
  ASSERT_EQ(s.client->RequestFullFrame(frame, 3000), CAMERA_STATUS_SUCCESS);
  s.client->ReleaseFullFrame(frame);
  s.bus.Unplug(1, 4);
  // Frames stop; nothing hangs.
  int status = CAMERA_STATUS_SUCCESS;
  // Frames that arrived before the unplugging may still be handed out, so a few successes are
  // allowed. The first request that waits 300 ms in vain ends the loop.
  for (int i = 0; i < 5 && status == CAMERA_STATUS_SUCCESS; ++i) {
    status = s.client->RequestFullFrame(frame, 300);
    if (status == CAMERA_STATUS_SUCCESS) s.client->ReleaseFullFrame(frame);
  }
  EXPECT_EQ(status, CAMERA_STATUS_TIME_OUT);
  EXPECT_FALSE(s.Dev().IsOnline());
  s.Dev().StopCapture();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Dev().CloseStream(), CAMERA_STATUS_SUCCESS);
  // Closing must not wait for transfers that a missing camera can no longer complete.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(s.Dev().Close(), CAMERA_STATUS_SUCCESS);
  // Drops the last reference to the old object before the camera returns, so the next scan cannot
  // be confused with it.
  s.found.clear();

  s.bus.Replug(1, 4);
  DevList again;
  // The return of the camera takes a moment to be noticed, so the scan is repeated up to 50 times
  // with 20 ms pauses, about a second in all.
  for (int i = 0; i < 50 && again.empty(); ++i) {
    s.factory->Scan(again);
    if (again.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0]->IsOnline());
}

// umockdev serves only the descriptors its own open() made, not duplicates
// of them, so an adopted descriptor cannot carry usbfs requests here: a
// device libusb lists is then opened by libusb itself, and one it does not
// list cannot be adopted. Descriptor ownership is checked in full.
TEST(UsbLibusb, AdoptsCamerasFromTheApplicationsDescriptors) {
  UmockdevUsbBus bus;
  SimCamera cam;
  bus.Add(&cam.model, At(4));
  CLibUsbCameraFactory factory;
  const std::string node = UmockdevUsbBus::DevNode(1, 4);
  int fd = ::open(node.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int fds[1] = {fd};
  // Vendor in the upper 16 bits and product in the lower: 0xF266 and 0x9A0A, the same as the
  // simulated camera's.
  unsigned int ids[1] = {0xF2669A0A};
  char path[64];
  std::snprintf(path, sizeof path, "%s", node.c_str());
  char* paths[1] = {path};
  // Returns the descriptor now adopted for bus 1, address 4, or -1 when there is none. It is only
  // the number, so the caller must not close it.
  auto adoptedFd = [] {
    int found = -1;
    std::vector<UsbScanEntry> list;
    tavo_usb_get_scan_list(nullptr, &list);
    for (const auto& e : list)
      if (e.bus == 1 && e.address == 4 && e.adopted) found = tavo_usb_adopted_fd(e.device);
    tavo_usb_free_scan_list(&list);
    return found;
  };

  DevList found;
  ASSERT_EQ(factory.Scan_withfd(found, 1, fds, ids, paths), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0]->GetSymbolicName(), "bus:1:address:4");
  char text[32];
  found[0]->GetDrvVersion(text, sizeof text);
  EXPECT_STREQ(text, "1.0");
  unsigned short type = 0;
  EXPECT_EQ(found[0]->GetDevType(&type), CAMERA_STATUS_SUCCESS);
  const int first = adoptedFd();
  ASSERT_GE(first, 0);
  // The library keeps a duplicate, which lets it close its own copy without touching the
  // application's descriptor.
  EXPECT_NE(first, fd);

  // Adopting it again replaces the first duplicate, which closes when the
  // camera holding it goes.
  DevList again;
  ASSERT_EQ(factory.Scan_withfd(again, 1, fds, ids, paths), CAMERA_STATUS_SUCCESS);
  const int second = adoptedFd();
  ASSERT_GE(second, 0);
  // F_GETFD fails only on a closed descriptor, so it serves as a test for being open. The first
  // duplicate is still held by the camera in `found`.
  EXPECT_NE(::fcntl(first, F_GETFD), -1);
  found.clear();
  EXPECT_EQ(::fcntl(first, F_GETFD), -1);

  // A path libusb does not list needs the descriptor itself.
  char other[] = "/dev/bus/usb/002/009";
  char* otherPaths[1] = {other};
  tavo_test::LogCapture log;
  DevList none;
  EXPECT_EQ(factory.Scan_withfd(none, 1, fds, ids, otherPaths), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(log.Contains("]\"device of bus 2 address 9 cannot be adopted (-1)\\n\""));
  // The scan may still return other cameras, so the list need not be empty. It just must not hold
  // the one that could not be adopted.
  for (const auto& d : none) EXPECT_STRNE(d->GetSymbolicName(), "bus:2:address:9");

  // The cameras must go before the adopted list is cleared: each holds on to its descriptor, and
  // the duplicate closes only when nothing refers to it any more.
  again.clear();
  none.clear();
  tavo_usb_clear_adopted();
  EXPECT_EQ(::fcntl(second, F_GETFD), -1);
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // the application's own stays open
  ::close(fd);
}
