// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CameraControlFixture.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "isp/CameraISP.h"
#include "platform/Clock.h"

namespace {

using tavo_test::FakeCamera;
using tavo_test::FakeCameraFactory;

// Runs a QuorCameraMgr against fake cameras and checks scanning, opening, closing, the registry of
// open handles, GigE addresses, the SIMD level and races between threads. A test puts cameras into
// the factory's list, scans so that the manager has records to open by index, name or serial
// number, and opens one; the handle it gets is a CameraControl pointer passed as void*, which Ctrl
// turns back. The fakes record the device calls made to them and take scripted delays and
// failures, which the tests use to hold an open or a close in a chosen state. Some settings, such
// as the clock's speed and the fakes' stream counter, are shared by the whole process, so the
// tests that change them reset them.
CameraControl* Ctrl(void* handle) { return static_cast<CameraControl*>(handle); }

class MgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = tavo_test::MakeFakeManager(&factory);
    // The counter is static and not part of a camera, so a maximum reached in an earlier test of
    // the same process would otherwise still be there.
    FakeCamera::s_openStreamsMax = 0;
  }
  // The test shares the camera with the factory's list, so it can change delays and failures after
  // the camera is open. The order of the calls sets the indices, the first camera added being
  // index 0, and the manager knows nothing of a camera until the next scan.
  std::shared_ptr<FakeCamera> Add(const std::string& serial, const std::string& name) {
    auto c = std::make_shared<FakeCamera>(serial, name);
    factory->cameras.push_back(c);
    return c;
  }
  // The count starts at -1, so a call that does not write it cannot pass for a scan that found
  // nothing. The status is dropped; tests that depend on the scan compare the returned count.
  int Enumerate() {
    int n = -1;
    mgr->CameraEnumerateDevice(&n);
    return n;
  }

  // Filled in by MakeFakeManager through the address SetUp passes. The fixture never deletes it,
  // and the tests use it only while `mgr` exists.
  FakeCameraFactory* factory = nullptr;
  std::unique_ptr<QuorCameraMgr> mgr;
};

// ---- enumeration -------------------------------------------------------------------------

TEST_F(MgrTest, NoCameraGivesMinus16AndNoRecord) {
  tavo_test::LogCapture log;
  // Starts at 7 so that the 0 checked below shows the count is written even though the call
  // reports an error.
  int n = 7;
  EXPECT_EQ(mgr->CameraEnumerateDevice(&n), CAMERA_STATUS_NO_DEVICE_FOUND);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(log.Count("__T(\"No camera was found!!!!\")"), 1u);
  _tDevEnumInfo info;
  EXPECT_EQ(mgr->CameraGetEnumIndexInfo(0, &info), CAMERA_STATUS_PARAMETER_INVALID);
  // The variant over opened USB devices decides by the count as well.
  EXPECT_EQ(mgr->CameraEnumerateDeviceFromOpenedDevList(&n, 0, nullptr, nullptr, nullptr),
            CAMERA_STATUS_NO_DEVICE_FOUND);
  EXPECT_EQ(mgr->CameraEnumerateDevice(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(MgrTest, EnumerationRecordsPerIndex) {
  Add("SN-A", "left");
  Add("SN-B", "right");
  int n = 0;
  ASSERT_EQ(mgr->CameraEnumerateDevice(&n), 0);
  ASSERT_EQ(n, 2);
  struct Case {
    int index;
    int want;
    const char* serial;
  };
  // With two cameras the valid indices are 0 and 1, so 2 is the first one past the end. The
  // smallest int is written as a subtraction because 2147483648 does not fit an int, and negating
  // it would not give an int constant.
  const Case cases[] = {{0, 0, "SN-A"}, {1, 0, "SN-B"}, {2, -6, nullptr}, {-1, -6, nullptr},
                        {-2147483647 - 1, -6, nullptr}};
  for (const auto& c : cases) {
    _tDevEnumInfo info;
    // Filled with 0xAB so that a zero uOpened and a properly ended serial number can only come
    // from the call, not from memory that happened to be clear.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(mgr->CameraGetEnumIndexInfo(c.index, &info), c.want) << c.index;
    if (c.serial) {
      EXPECT_STREQ(info.sDevInfo.acDevSn, c.serial);
      EXPECT_EQ(info.sDevInfo.uDeviceClass, TAVO_DEVICE_CLASS_GIGE);
      EXPECT_EQ(info.uOpened, 0u);
    }
  }
  EXPECT_EQ(mgr->CameraGetEnumIndexInfo(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

// ---- opening and closing -------------------------------------------------------------------

TEST_F(MgrTest, OpenByIndexThenTheSameIndexIsInUse) {
  tavo_test::LogCapture log;
  auto cam = Add("SN-A", "left");
  Enumerate();
  void* h = nullptr;
  ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(mgr->Handles().Contains(h));
  std::ostringstream line;
  // The captured text shows the line break as a backslash followed by n, so the expected string
  // holds those two characters and not a real line break.
  line << "__T(\"CameraInit, camera control:" << h << "\\n\")";
  EXPECT_TRUE(log.Contains(line.str()));

  _tDevEnumInfo info;
  ASSERT_EQ(mgr->CameraGetEnumIndexInfo(0, &info), 0);
  EXPECT_EQ(info.uOpened, 1u);
  // A recognisable value that no open returns: the checks for 0x1234 below show that a refused
  // open leaves the caller's handle variable as it was.
  void* h2 = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(mgr->CameraInit(&h2, 0), CAMERA_STATUS_DEVICE_IS_OPENED);
  EXPECT_EQ(h2, reinterpret_cast<void*>(0x1234));
  // A transport that never reports its stream open (USB) is still refused:
  // the device belongs to an open handle.
  cam->streaming = false;
  EXPECT_EQ(mgr->CameraInitEx(&h2, 0, -1, -1), CAMERA_STATUS_DEVICE_IS_OPENED);
  // One camera was scanned, so index 0 is the whole valid range, and 1 and -1 are its nearest
  // neighbours on either side.
  EXPECT_EQ(mgr->CameraInit(&h2, 1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(mgr->CameraInit(&h2, -1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(mgr->CameraInit(nullptr, 0), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(h2, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(mgr->CameraDevUnInit(h), 0);
  // Free again once closed.
  EXPECT_EQ(mgr->CameraInit(&h2, 0), 0);
  EXPECT_EQ(mgr->CameraDevUnInit(h2), 0);
}

TEST_F(MgrTest, OpenByNameOrSerialTakesTheLowestExactMatch) {
  Add("SN0001", "Line3");
  Add("SN0002", "Line3");
  Add("SN00023", "Other");
  const std::string longSerial(32, 'Q');  // fills the field, no terminator
  Add(longSerial, "Long");
  void* h = nullptr;
  EXPECT_EQ(mgr->CameraInitEx2(&h, "Line3"), CAMERA_STATUS_PARAMETER_INVALID);  // no scan yet
  Enumerate();
  struct Case {
    bool byName;
    std::string key;
    int want;
    // Null means that the opened camera must carry the key itself as its serial number, which the
    // row with the 32-character serial uses.
    const char* openedSn;
  };
  // The refused keys are near misses: "Line" and "SN000" are only beginnings of stored values,
  // "line3" differs in case, and the 33-character key agrees with the stored serial in all 32
  // places. "SN0002" is also the beginning of "SN00023" but must open its own camera. "Line3" fits
  // two cameras, and the one with the lower index wins.
  const Case cases[] = {
      {true, "Line3", 0, "SN0001"},   {true, "Line", -6, nullptr},
      {true, "line3", -6, nullptr},   {true, "", -6, nullptr},
      {false, "SN0002", 0, "SN0002"}, {false, "SN000", -6, nullptr},
      {false, "SN00023", 0, "SN00023"}, {false, longSerial, 0, nullptr},
      {false, longSerial + "X", -6, nullptr},
  };
  for (const auto& c : cases) {
    void* handle = nullptr;
    const int r = c.byName ? mgr->CameraInitEx2(&handle, c.key.c_str())
                           : mgr->CameraInitEx3(&handle, c.key.c_str());
    EXPECT_EQ(r, c.want) << c.key;
    if (r != 0) continue;
    ASSERT_NE(handle, nullptr);
    const std::string sn = Ctrl(handle)->DevSn();
    EXPECT_EQ(sn, c.openedSn ? c.openedSn : c.key) << c.key;
    EXPECT_EQ(mgr->CameraDevUnInit(handle), 0);
  }
  EXPECT_EQ(mgr->CameraInitEx3(&h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(MgrTest, MissingConfigurationKeepsAHandleThatCloses) {
  auto cam = Add("SN-A", "left");
  cam->config.result = CAMERA_STATUS_NO_DEVICE_CONFIG;
  Enumerate();
  void* h = nullptr;
  // Here a non-zero status comes together with a listed handle. A caller that takes every error to
  // mean that nothing was opened would leave the camera open, so the handle has to be closed like
  // any other.
  ASSERT_EQ(mgr->CameraInitEx(&h, 0, -1, -1), CAMERA_STATUS_INIT_WITHOUT_CONFIG);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(mgr->Handles().Contains(h));
  _tSdkCameraCapbility cap;
  EXPECT_EQ(Ctrl(h)->CameraGetCapability(&cap), CAMERA_STATUS_FAILED);
  EXPECT_EQ(mgr->CameraDevUnInit(h), 0);
  EXPECT_FALSE(mgr->Handles().Contains(h));
}

TEST_F(MgrTest, FailedInitialisationListsNothingAndFreesTheDevice) {
  auto cam = Add("SN-A", "left");
  Enumerate();
  // The device opens and then its stream fails, once: the last open of this test succeeds without
  // the script being changed. The manager has to undo the part that worked, or that last open
  // would be refused as already in use.
  cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
  void* h = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(mgr->CameraInit(&h, 0), CAMERA_STATUS_STREAM_OPEN_FAILED);
  EXPECT_EQ(h, reinterpret_cast<void*>(0x77));
  EXPECT_EQ(mgr->Handles().Size(), 0u);
  cam->seq->Fail("Open", CAMERA_STATUS_IO_ERROR, 0, 1);
  // The fake's IO_ERROR is not passed on: a device that does not open is reported as
  // DEVICE_OPEN_FAILED, whereas the stream failure above came back with its own status.
  EXPECT_EQ(mgr->CameraInitEx(&h, 0, 0, 0), CAMERA_STATUS_DEVICE_OPEN_FAILED);
  EXPECT_EQ(mgr->Handles().Size(), 0u);
  // The failed opens left no mark on the device.
  EXPECT_EQ(mgr->CameraInit(&h, 0), 0);
  EXPECT_EQ(mgr->CameraDevUnInit(h), 0);
}

// A close does not wait out the time-outs of other threads' waits: a fetch
// or snapshot blocked on the handle (even without time limit) returns -5 as
// the close begins, and the close completes.
TEST_F(MgrTest, CloseWakesWaitsOnOtherThreads) {
  Add("SN-A", "left");
  Enumerate();
  using Wait = std::function<int(CameraControl&)>;
  const std::pair<const char*, Wait> waits[] = {
      {"raw fetch without time limit",
       [](CameraControl& c) {
         void* f = nullptr;
         return c.CameraGetRawImageBuffer(&f, 0xFFFFFFFFu);
       }},
      {"raw fetch of 60 s",
       [](CameraControl& c) {
         void* f = nullptr;
         return c.CameraGetRawImageBuffer(&f, 60000);
       }},
      {"processed fetch without time limit",
       [](CameraControl& c) {
         _stImageInfo info;
         // This fetch returns a pointer and no status, so null is turned into the code that the
         // other rows return and one check serves the whole table.
         return c.CameraGetImageBufferEx(&info, 0xFFFFFFFFu) ? 0 : CAMERA_STATUS_NOT_INITIALIZED;
       }},
      {"snapshot without time limit",
       [](CameraControl& c) {
         void* f = nullptr;
         _stImageInfo info;
         unsigned char* data = nullptr;
         return c.CameraSnapToBuffer(&f, &info, &data, 0xFFFFFFFFu);
       }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    void* h = nullptr;
    ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
    ASSERT_EQ(Ctrl(h)->CameraPlay(), 0);
    // The waiting call holds its pin, as an export does.
    CHandleRegistry::Pin pin = mgr->Handles().Acquire(h);
    ASSERT_TRUE(pin);
    // The pin moves into the task and is released only after the wait has returned. The close
    // waits for that release, so it can finish only if it woke the wait first; a close that merely
    // waited for pins would block for good on the rows without a time limit.
    auto waiting = std::async(std::launch::async, [p = std::move(pin), &wait]() mutable {
      const int r = wait(*p);
      p.Reset();
      return r;
    });
    // Usually blocked by now; if not, it starts after the close began and
    // returns at once all the same.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    auto closing = std::async(std::launch::async, [&] { return mgr->CameraDevUnInit(h); });
    // 20 s is well below the 60 s of the second row, so a close that sat out that fetch would be
    // caught here.
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(closing.get(), 0);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), CAMERA_STATUS_NOT_INITIALIZED);
    EXPECT_FALSE(mgr->Handles().Contains(h));
  }
}

// A later scan may make a new object for a camera that is open: it is still
// the same camera, by serial number (or, without one, by symbolic name).
TEST_F(MgrTest, AnOpenCameraIsInUseUnderANewObjectOfALaterScan) {
  const struct {
    const char* serial;
    const char* name;
  } rows[] = {{"SN-A", "left"}, {"", "bus:1:address:4"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    factory->cameras.clear();
    Add(r.serial, r.name);
    ASSERT_EQ(Enumerate(), 1);
    void* h = nullptr;
    ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
    // The list then holds a different FakeCamera object with the same serial number and name. A
    // manager that compared only object addresses would take it for a free camera and open it
    // twice.
    factory->cameras.clear();
    Add(r.serial, r.name);  // what the next scan finds
    ASSERT_EQ(Enumerate(), 1);
    void* second = nullptr;
    EXPECT_EQ(mgr->CameraInit(&second, 0), CAMERA_STATUS_DEVICE_IS_OPENED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(mgr->CameraDevUnInit(h), 0);
    ASSERT_EQ(mgr->CameraInit(&second, 0), 0);  // free again once closed
    EXPECT_EQ(mgr->CameraDevUnInit(second), 0);
  }
}

TEST_F(MgrTest, ClosingTwiceAndClosingNull) {
  Add("SN-A", "left");
  Enumerate();
  void* h = nullptr;
  ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
  // Capturing starts after the open, so the counts below are about the close calls alone.
  tavo_test::LogCapture log;
  EXPECT_EQ(mgr->CameraDevUnInit(h), 0);
  EXPECT_EQ(mgr->CameraDevUnInit(h), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(mgr->CameraDevUnInit(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  std::ostringstream line;
  line << "\"CameraDevUnInit " << h << "\\r\\n\"";
  // Two lines for one successful close: the attempt is logged before or apart from the check of
  // the handle, so the refused second close leaves its line too.
  EXPECT_EQ(log.Count(line.str()), 2u);
  // Null is spelled out because the C library's %p on Linux prints (nil), while a stream, as used
  // for the line above, would print 0.
  EXPECT_EQ(log.Count("\"CameraDevUnInit (nil)\\r\\n\""), 1u);
}

TEST_F(MgrTest, CloseWaitsForCallsInFlightAndRefusesItsOwnCaller) {
  Add("SN-A", "left");
  Enumerate();
  void* h = nullptr;
  ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
  // A thread inside a call on the handle cannot close it under itself.
  CHandleRegistry::Pin pin = mgr->Handles().Acquire(h);
  ASSERT_TRUE(pin);
  EXPECT_EQ(mgr->CameraDevUnInit(h), CAMERA_STATUS_FAILED);
  EXPECT_TRUE(mgr->Handles().Contains(h));

  // Another thread's close waits for the call and refuses new ones at once.
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_EQ(mgr->CameraDevUnInit(h), 0);
    closed = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The handle leaves the registry before the close is complete. Polling for that moment, for 10 s
  // at most, makes sure the closer has really begun before the checks on the pinned controller.
  while (mgr->Handles().Contains(h) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(mgr->Handles().Contains(h));
  EXPECT_FALSE(mgr->Handles().Acquire(h));
  // Gives a close that ignored the pin time to finish, which would set `closed` and fail the next
  // check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load());
  EXPECT_TRUE(pin->IsInitialized());  // still alive for the call
  // Has to come before the join: the closer waits for this pin, so joining first would block both
  // threads.
  pin.Reset();
  closer.join();
  EXPECT_TRUE(closed.load());
}

TEST_F(MgrTest, CameraBeingClosedCannotBeOpenedYet) {
  auto cam = Add("SN-A", "left");
  Enumerate();
  void* h = nullptr;
  ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
  cam->streaming = false;  // a transport that does not report it (USB)
  // Holds the close for 300 ms between taking the handle off the list and letting go of the
  // device. The open below falls into that gap; with the transport reporting no stream, only the
  // manager's own record can refuse it.
  cam->closeDelayMs = 300;
  auto closing = std::async(std::launch::async, [&] { return mgr->CameraDevUnInit(h); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mgr->Handles().Contains(h) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  void* h2 = nullptr;
  EXPECT_EQ(mgr->CameraInit(&h2, 0), CAMERA_STATUS_DEVICE_IS_OPENED);
  EXPECT_EQ(closing.get(), 0);
  cam->closeDelayMs = 0;
  ASSERT_EQ(mgr->CameraInit(&h2, 0), 0);
  EXPECT_EQ(mgr->CameraDevUnInit(h2), 0);
}

TEST_F(MgrTest, DestroyingTheManagerClosesOpenCameras) {
  auto cam = Add("SN-A", "left");
  Enumerate();
  void* h = nullptr;
  ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
  // Drops the calls made by the open, so the list compared below is the whole shutdown in its
  // exact order. The test's own share keeps the camera alive after the manager is gone.
  cam->seq->Clear();
  mgr.reset();
  EXPECT_EQ(cam->Ops(), (std::vector<std::string>{"Disable", "StopStream", "CloseStream",
                                                   "Close"}));
}

// ---- GigE IP by serial number ------------------------------------------------------------------

TEST_F(MgrTest, GigeIpBySerial) {
  auto a = Add("SN-A", "left");
  auto b = Add("SN-B", "right");
  Enumerate();
  _tGigeNetworkInfo info{};
  EXPECT_EQ(mgr->CameraGigeSetIp("SN-C", &info), CAMERA_STATUS_PARAMETER_INVALID);
  // "SN-" begins both serial numbers but equals neither, so it must not select a camera. The
  // counts that follow show that no device was touched by the two refused calls.
  EXPECT_EQ(mgr->CameraGigeSetIp("SN-", &info), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(a->seq->Count("SetCameraIp") + b->seq->Count("SetCameraIp"), 0u);
  EXPECT_EQ(mgr->CameraGigeSetIp("SN-B", &info), 0);
  EXPECT_EQ(a->seq->Count("SetCameraIp"), 0u);
  EXPECT_EQ(b->seq->Count("SetCameraIp"), 1u);
  EXPECT_EQ(mgr->CameraGigeGetIp("SN-A", &info), 0);
  EXPECT_STREQ(info.acCameraIp, "127.0.0.3");
  b->seq->Fail("GetCameraIp", CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(mgr->CameraGigeGetIp("SN-B", &info), CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(mgr->CameraGigeGetIp("SN-A", nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

// ---- SIMD level ----------------------------------------------------------------------------------

TEST_F(MgrTest, SimdLevelIsSixOnlyWithBothInstructionSets) {
  __builtin_cpu_init();
  const bool both = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  EXPECT_EQ(mgr->SimdLevel(), both ? 6 : 0);
  // A forced level reaches every reader without making a manager.
  QuorCameraMgr::ForceSimdLevel(0);
  EXPECT_EQ(QuorCameraMgr::ProcessingSimdLevel(), 0);
  EXPECT_EQ(mCamMgrFactory.Peek(), nullptr);
  // The image processor takes the manager's level while the manager exists.
  _tDevLoadMode settings{};
  settings.iGamma = 100;
  settings.iContrastLut = 100;
  CameraISP plain;
  plain.CameraISPInit(&settings, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
  EXPECT_EQ(plain.IspSimdLevel(), 0);
  // Forcing 6 does not go beyond the processor: without both instruction sets the image processor
  // still ends at 0. A second object is used because the level is read when an image processor is
  // initialised.
  QuorCameraMgr::ForceSimdLevel(6);
  CameraISP vector;
  vector.CameraISPInit(&settings, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
  EXPECT_EQ(vector.IspSimdLevel(), both ? 6 : 0);
  QuorCameraMgr::ForceSimdLevel(-1);
  EXPECT_EQ(mCamMgrFactory.Peek(), nullptr);
}

// ---- concurrency ----------------------------------------------------------------------------------

TEST_F(MgrTest, InitExOfTwoCamerasOverlapsWhileInitSerialises) {
  auto a = Add("SN-A", "left");
  auto b = Add("SN-B", "right");
  Enumerate();
  auto openBoth = [&](bool ex) {
    // Opens that may overlap wait (boundedly) for each other, so a slow
    // start of the second thread cannot hide the overlap.
    a->openStreamDelayMs = b->openStreamDelayMs = ex ? 10000 : 300;
    // Opens under the manager lock can never meet, so waiting for each other would only use up the
    // time limit. They get a plain 300 ms instead, long enough for an overlap to show as a maximum
    // of 2 if the lock did not cover the whole open.
    a->openStreamUntilAnother = b->openStreamUntilAnother = ex;
    // The first run leaves the maximum at 2, which would spoil the second run's expected 1.
    FakeCamera::s_openStreamsMax = 0;
    void* ha = nullptr;
    void* hb = nullptr;
    auto fa = std::async(std::launch::async, [&] {
      return ex ? mgr->CameraInitEx(&ha, 0, -1, -1) : mgr->CameraInit(&ha, 0);
    });
    auto fb = std::async(std::launch::async, [&] {
      return ex ? mgr->CameraInitEx(&hb, 1, -1, -1) : mgr->CameraInit(&hb, 1);
    });
    EXPECT_EQ(fa.get(), 0);
    EXPECT_EQ(fb.get(), 0);
    EXPECT_EQ(mgr->CameraDevUnInit(ha), 0);
    EXPECT_EQ(mgr->CameraDevUnInit(hb), 0);
    return FakeCamera::s_openStreamsMax.load();
  };
  EXPECT_EQ(openBoth(true), 2);   // both streams opening at once
  EXPECT_EQ(openBoth(false), 1);  // the whole open under the manager lock
}

TEST_F(MgrTest, ConcurrentOpensOfOneCameraGiveOneSuccess) {
  auto cam = Add("SN-A", "left");
  cam->openStreamDelayMs = 100;
  Enumerate();
  constexpr int kThreads = 8;
  std::vector<void*> handles(kThreads, nullptr);
  // Starts at 1, not 0, so that a slot no thread has written does not count as a successful open.
  std::vector<int> results(kThreads, 1);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Mixes the three ways of opening on one camera: of the eight threads, 0, 3 and 6 go by
      // index, 1, 4 and 7 by serial number, and 2 and 5 by name. The rule of one success has to
      // hold across all of them, not just within one.
      switch (i % 3) {
        case 0: results[i] = mgr->CameraInitEx(&handles[i], 0, -1, -1); break;
        case 1: results[i] = mgr->CameraInitEx3(&handles[i], "SN-A"); break;
        default: results[i] = mgr->CameraInitEx2(&handles[i], "left"); break;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  int ok = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (results[i] == 0) {
      ++ok;
      EXPECT_EQ(mgr->CameraDevUnInit(handles[i]), 0);
    } else {
      EXPECT_EQ(results[i], CAMERA_STATUS_DEVICE_IS_OPENED);
      EXPECT_EQ(handles[i], nullptr);
    }
  }
  EXPECT_EQ(ok, 1);
  // The seven losers were refused before they reached the stream, and did not open it and fail
  // afterwards.
  EXPECT_EQ(cam->seq->Count("OpenStream"), 1u);
}

// A closing camera unregisters from the watcher while the watcher thread
// offers it devices; neither may wait for the other.
TEST_F(MgrTest, CloseRacingTheKeepAliveThreadFinishes) {
  tavo::Clock::Instance().SetSpeedFactor(50);  // watcher pass every ~10 ms
  Add("SN-A", "left");
  Add("SN-IDLE", "idle");  // present and not streaming: always offered
  Enumerate();
  auto run = std::async(std::launch::async, [&] {
    for (int i = 0; i < 40; ++i) {
      void* h = nullptr;
      if (mgr->CameraInitEx(&h, 0, -1, -1) != 0) return false;
      CameraControl* c = Ctrl(h);
      if (c->KLive_RegisterDev(static_cast<CDevKeepAliveObj*>(c)) != 0) return false;
      // Moves the close to different points of a watcher pass. Passes 0, 5, 10 and so on wait 15
      // ms, longer than the roughly 10 ms between watcher passes, so the watcher gets to see the
      // registered camera; the others wait 0 to 3 ms, for example 500 microseconds for i = 8.
      std::this_thread::sleep_for(std::chrono::microseconds(i % 5 == 0 ? 15000 : 500 * (i % 7)));
      if (mgr->CameraDevUnInit(h) != 0) return false;
      if (mgr->IsValidHandle(static_cast<CDevKeepAliveObj*>(c))) return false;
    }
    return true;
  });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
  EXPECT_TRUE(run.get());
  // The clock is one object for the whole process, so the speed-up would otherwise carry over into
  // later tests.
  tavo::Clock::Instance().SetSpeedFactor(1);
}

TEST_F(MgrTest, ReconnectRegistrationCountsOnce) {
  Add("SN-A", "left");
  Enumerate();
  void* h = nullptr;
  ASSERT_EQ(mgr->CameraInit(&h, 0), 0);
  CameraControl* c = Ctrl(h);
  auto* obj = static_cast<CDevKeepAliveObj*>(c);
  EXPECT_EQ(c->KLive_UnregisterDev(obj), 0);  // not registered: nothing
  EXPECT_EQ(c->KLive_RegisterDev(obj), 0);
  EXPECT_EQ(c->KLive_RegisterDev(obj), 0);  // lost again from another path
  EXPECT_TRUE(c->KLive_IsRegister());
  EXPECT_TRUE(mgr->IsValidHandle(obj));
  // Two registrations without an unregistration between them are one loss of the camera, so the
  // count is 1 and not 2.
  EXPECT_EQ(c->CameraGetReconnectCount(), 1);
  EXPECT_EQ(mgr->CameraDevUnInit(h), 0);  // unregisters on close
  EXPECT_FALSE(mgr->IsValidHandle(obj));
}

}  // namespace
