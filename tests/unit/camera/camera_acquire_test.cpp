// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "WaitFor.h"
#include "camera/CameraControl.h"
#include "camera/QuorCameraMgr.h"
#include "device/FrameBucket.h"

namespace {

using tavo_test::FakeCamera;
using namespace std::chrono_literals;
using tavo_test::WaitFor;

// Both sides are even, so a frame holds whole 2 x 2 Bayer cells. At one byte a sample it takes 64
// * 48 = 3072 bytes. The log text expected by the resize test spells out 64x48, so it has to
// change together with these numbers.
constexpr uint32_t kW = 64, kH = 48;

// The accessors to the record, the resolution and the capability words hand out references without
// taking the controller's lock. The tests therefore use them in polling mode, where no delivery
// thread works on the same fields.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
  _tSdkImageResolution& Current() { return m_curResolution; }
  uint32_t* IspCapability() { return m_ispCapability; }
  uint8_t CurY() const { return m_curY; }
  std::recursive_mutex& CtrlMutex() { return m_ctrlLock; }
  bool HasThread() const { return m_hCamThread != nullptr; }
  // The held list has a mutex of its own, separate from m_ctrlLock, and its size is read under
  // that one. Tests expect 0 here once each fetched frame has been given back.
  size_t Held() {
    std::lock_guard<std::mutex> lock(m_heldLock);
    return m_heldFrames.size();
  }
  void InstallDisplay() { m_pDisplay = std::make_unique<Display>(); }
  // Closing and restarting share one lock, so no other call that takes m_ctrlLock can find the
  // stream closed in between. The result of closing is dropped; the caller sees that of
  // CameraStartPlay.
  int Reopen() {
    std::lock_guard<std::recursive_mutex> lock(m_ctrlLock);
    CloseCameraDevice();
    return CameraStartPlay(true);
  }
};

class AcquireTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  // The fake paints the sample at column x, row y as seed + x + y. The first byte of a one-byte
  // frame is thus its seed, which is how the tests tell one frame from another.
  bool Push(uint32_t seed = 0, uint32_t type = CAMERA_MEDIA_TYPE_BAYGR8, uint32_t w = kW,
            uint32_t h = kH) {
    return cam->PushFrame(type, w, h, seed);
  }
};

// ---- play and pause -----------------------------------------------------------------------

TEST_F(AcquireTest, PlayAndPauseFollowTheControllerState) {
  // A controller that never went through CameraInit: both calls must report that state instead of
  // touching a device.
  TestControl bare(mgr.get());
  EXPECT_EQ(bare.CameraPlay(), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(bare.CameraPause(), CAMERA_STATUS_NOT_INITIALIZED);

  ASSERT_EQ(Init(), 0);
  // Opening the camera already logs a StopCapture, so the log is emptied first and the counts
  // below belong to Play and Pause alone.
  cam->seq->Clear();
  EXPECT_EQ(ctrl->CameraPlay(), 0);
  EXPECT_EQ(ctrl->CameraPlay(), 0);  // already playing: nothing more
  EXPECT_EQ(cam->seq->Count("StartCapture"), 1u);
  EXPECT_EQ(cam->seq->Count("Enable"), 1u);
  EXPECT_FALSE(ctrl->HasThread());  // polling mode
  EXPECT_EQ(ctrl->CameraPause(), 0);
  EXPECT_EQ(ctrl->CameraPause(), 0);
  EXPECT_EQ(cam->seq->Count("StopCapture"), 1u);
}

TEST_F(AcquireTest, PlayWithoutConfigurationIsRefused) {
  // The configuration must be spoiled before Init, which reads it. Init then returns a status of
  // its own, but the controller exists and has to answer calls.
  cam->config.result = CAMERA_STATUS_NO_DEVICE_CONFIG;
  ASSERT_EQ(Init(), CAMERA_STATUS_INIT_WITHOUT_CONFIG);
  EXPECT_EQ(ctrl->CameraPlay(), CAMERA_STATUS_FAILED);
  // Pausing is a success even though nothing ever played, so a caller can pause without tracking
  // whether Play worked.
  EXPECT_EQ(ctrl->CameraPause(), 0);
}

// ---- raw frames and frame handles ------------------------------------------------------------

TEST_F(AcquireTest, RawFrameIsHeldUntilReleasedAndHandlesAreChecked) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  ASSERT_TRUE(Push(7));
  void* frame = nullptr;
  ASSERT_EQ(ctrl->CameraGetRawImageBuffer(&frame, 100), 0);
  ASSERT_NE(frame, nullptr);
  _stImageInfo info{};
  // The handle is looked up rather than consumed: the same frame can be asked for its data and its
  // timestamp as often as needed until it is released.
  const unsigned char* data = ctrl->CameraGetImageInfo(frame, &info);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(info.uWidth, kW);
  EXPECT_EQ(info.uHeight, kH);
  EXPECT_EQ(info.uBytes, kW * kH);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
  EXPECT_EQ(data[0], 7);
  // Index kW + 3 is column 3 of row 1, hence 7 + 3 + 1 = 11. The check also shows that rows follow
  // each other without padding.
  EXPECT_EQ(data[kW + 3], 7 + 1 + 3);
  unsigned long long ts = 0;
  EXPECT_EQ(ctrl->CameraGetImageTimestamp(frame, &ts), 0);
  EXPECT_GT(ts, 0u);
  EXPECT_EQ(ctrl->CameraGetImageTimestamp(frame, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetImageInfo(frame, nullptr), nullptr);

  // The same frame is not delivered twice.
  void* again = nullptr;
  // A timeout of 0 polls once. With the only frame already taken the call times out and leaves the
  // caller's pointer null.
  EXPECT_EQ(ctrl->CameraGetRawImageBuffer(&again, 0), CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(again, nullptr);

  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
  // A released, foreign or null handle is refused, never passed on.
  int notAFrame = 0;
  // The pointer still has the value it had while the frame was held, and the next handle is a
  // valid address too. A mere null test would let both through; the handle has to be matched
  // against the frames now held.
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(&notAFrame), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetImageInfo(frame, &info), nullptr);
  EXPECT_EQ(ctrl->CameraGetImageTimestamp(&notAFrame, &ts), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetRawImageBuffer(nullptr, 0), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(AcquireTest, HeldFramesAreNotOverwritten) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  ASSERT_TRUE(Push(1));
  void* held = nullptr;
  ASSERT_EQ(ctrl->CameraGetRawImageBuffer(&held, 100), 0);
  // More frames than the bucket has buffers, while one is held.
  for (uint32_t i = 0; i < 12; ++i) Push(10 + i);
  _stImageInfo info{};
  // The held buffer still starts with seed 1 after twelve more frames, so the writer went round
  // it.
  EXPECT_EQ(ctrl->CameraGetImageInfo(held, &info)[0], 1);
  void* newest = nullptr;
  ASSERT_EQ(ctrl->CameraGetRawImageBuffer(&newest, 100), 0);
  // The seeds ran from 10 to 21. The reader gets the last one, and the eleven before it are
  // skipped rather than queued.
  EXPECT_EQ(ctrl->CameraGetImageInfo(newest, &info)[0], 21);
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(newest), 0);
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(held), 0);
}

TEST_F(AcquireTest, TimestampsReset) {
  ASSERT_EQ(Init(), 0);
  // The device error is swallowed on purpose of the contract: the call returns 0, and the count
  // below shows that the request did reach the device.
  cam->Fail("ClrTimeStamp", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(ctrl->CameraResetTimestamp(), 0);  // whatever the device answers
  EXPECT_EQ(cam->Count("ClrTimeStamp"), 1u);
}

// ---- resize --------------------------------------------------------------------------------

// A Bayer GR frame with one constant per colour: G 10 / R 200 / B 50 / G 12.
std::vector<uint8_t> PlanarBayer(uint32_t w, uint32_t h) {
  // Widening w before the product keeps the size from being computed in 32 bits.
  std::vector<uint8_t> f(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      f[size_t{y} * w + x] = (y % 2 == 0) ? (x % 2 == 0 ? 10 : 200) : (x % 2 == 0 ? 50 : 12);
  return f;
}

// Describes a one-byte Bayer frame, so the byte count is simply w * h. Exposure, line time and
// gain stay 0; tests that depend on them fill them in afterwards.
_stImageInfo Info(uint32_t w, uint32_t h) {
  _stImageInfo i{};
  i.uWidth = w;
  i.uHeight = h;
  i.uBytes = w * h;
  i.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
  return i;
}

// Each colour is constant over the frame, so interpolating within one colour gives that constant
// back at any size. The expected output is therefore the same pattern drawn at the target size,
// and a sample mixed from two colours would differ.
TEST(InterLinearResize, KeepsEachBayerColourApart) {
  // The sizes cover halving, enlarging, and small frames where the last output cells lie close to
  // the source edge.
  const struct {
    uint32_t w, h;
    int outW, outH;
  } cases[] = {{1000, 800, 500, 400}, {64, 48, 100, 70}, {10, 10, 6, 6}, {6, 6, 10, 10}};
  for (const auto& c : cases) {
    const auto src = PlanarBayer(c.w, c.h);
    // Exactly as large as the image, so a read past it is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[src.size()]);
    std::memcpy(exact.get(), src.data(), src.size());
    // The fill value 0xEE is 238, which is none of the four colours, so a sample the resize leaves
    // out shows up in the comparison.
    std::vector<uint8_t> dst(size_t(c.outW) * c.outH, 0xEE);
    const _stImageInfo info = Info(c.w, c.h);
    EXPECT_EQ(CameraControl::InterLinearResize(exact.get(), dst.data(), &info, c.outW, c.outH), 0);
    const auto want = PlanarBayer(c.outW, c.outH);
    EXPECT_EQ(dst, want) << c.w << "x" << c.h << " -> " << c.outW << "x" << c.outH;
  }
}

TEST(InterLinearResize, MixesNeighboursWithTwelveBitWeights) {
  // 8 x 4 source, each sample its column index times 10 (same on all rows):
  // to 6 x 2, scaleX = 8/6, output cell j=1 starts at source cell 1.333.
  std::vector<uint8_t> src(32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) src[y * 8 + x] = static_cast<uint8_t>(10 * x);
  std::vector<uint8_t> dst(12, 0);
  const _stImageInfo info = Info(8, 4);
  ASSERT_EQ(CameraControl::InterLinearResize(src.data(), dst.data(), &info, 6, 2), 0);
  // wx = (1 - 0.3333) * 4096 = 2730; sample = (20*4096*2730 + 40*4096*1366) >> 24.
  const uint32_t wx = static_cast<uint32_t>((1.0 - (8.0 / 6.0 - 1.0)) * 4096);
  // The weights are 12 bits in each direction, so the sum is shifted by 24. The largest case, 255
  // * 4096 * 4096, still fits in 32 unsigned bits. All rows are equal, so the vertical weights can
  // be folded into one 4096. Here the result is 109240 / 4096, cut down to 26.
  const uint32_t expect = (20u * 4096 * wx + 40u * 4096 * (4096 - wx)) >> 24;
  EXPECT_EQ(dst[2], expect);
  // Output cell 0 starts exactly on source cell 0 and takes it with full weight, so columns 0 and
  // 1 come through unchanged as 0 and 10.
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 10);
  // Cell j=2 starts at 2.667: columns 4 and 6, 5 and 7.
  const uint32_t wx2 = static_cast<uint32_t>((1.0 - (2 * 8.0 / 6.0 - 2.0)) * 4096);
  // The fraction 0.667 gives wx2 = 1365 and 2731 for the neighbour: (40 * 1365 + 60 * 2731) / 4096
  // is cut to 53, and the odd column below gives 63. Neighbours of one colour lie two columns
  // apart.
  EXPECT_EQ(dst[4], (40u * 4096 * wx2 + 60u * 4096 * (4096 - wx2)) >> 24);
  EXPECT_EQ(dst[5], (50u * 4096 * wx2 + 70u * 4096 * (4096 - wx2)) >> 24);
}

// One line is half a Bayer cell, so there is no whole cell to write. The call still returns 0,
// which means that success alone does not prove the output was filled.
TEST(InterLinearResize, OutputOfOneLineWritesNothing) {
  const auto src = PlanarBayer(8, 8);
  std::vector<uint8_t> dst(4, 0xEE);
  const _stImageInfo info = Info(8, 8);
  EXPECT_EQ(CameraControl::InterLinearResize(src.data(), dst.data(), &info, 4, 1), 0);
  EXPECT_EQ(dst, std::vector<uint8_t>(4, 0xEE));
}

TEST_F(AcquireTest, CustomOutputSizeResizesOnlyOneByteSamples) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  // The wanted size is what the frame handle must report: the custom size rounded down to whole
  // cells when the resize applies, the original 64 x 48 when it is refused.
  struct Case {
    uint32_t type;
    int outW, outH;
    uint32_t wantW, wantH;
    bool resized;
  };
  const Case cases[] = {
      {CAMERA_MEDIA_TYPE_BAYGR8, 32, 24, 32, 24, true},
      {CAMERA_MEDIA_TYPE_BAYGR8, 33, 25, 32, 24, true},  // whole cells only
      {CAMERA_MEDIA_TYPE_MONO8, 16, 12, 16, 12, true},
      {CAMERA_MEDIA_TYPE_BAYGR12, 32, 24, kW, kH, false},  // two bytes a sample
      {CAMERA_MEDIA_TYPE_BAYGR8, 1, 1, kW, kH, false},
      {CAMERA_MEDIA_TYPE_BAYGR8, 1 << 20, 1 << 20, kW, kH, false},  // beyond the sensor
  };
  tavo_test::LogCapture log;
  // The huge size asks for 2^40 samples, a product that does not fit in 32 bits, so it has to be
  // turned down by its sides and not by a 32-bit byte count.
  for (const auto& c : cases) {
    // The output size is set straight in the current resolution, without reopening the stream, and
    // takes effect with the next frame fetched.
    ctrl->Current().iWidthOut = c.outW;
    ctrl->Current().iHeightOut = c.outH;
    ASSERT_TRUE(Push(3, c.type));
    void* frame = nullptr;
    ASSERT_EQ(ctrl->CameraGetRawImageBuffer(&frame, 100), 0);
    _stImageInfo info{};
    const unsigned char* data = ctrl->CameraGetImageInfo(frame, &info);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(info.uWidth, c.wantW) << c.outW;
    EXPECT_EQ(info.uHeight, c.wantH) << c.outH;
    // An unresized twelve-bit frame keeps two bytes a sample: 64 * 48 * 2 = 6144 bytes.
    const uint32_t bytes = c.type == CAMERA_MEDIA_TYPE_BAYGR12 ? 2 : 1;
    EXPECT_EQ(info.uBytes, c.wantW * c.wantH * bytes);
    EXPECT_EQ(info.uMediaType, c.type);
    EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
  }
  // One line for each refused row: the twelve-bit frame, the 1 x 1 output and the huge one.
  EXPECT_EQ(log.Count("not applied to a 64x48 frame"), 3u);

  // Into the caller's buffer, sized for the output it set: a frame the
  // resize refused is not written, a resized one fills exactly that size.
  const size_t outBytes = 32 * 24 * 3, guard = 64;
  for (const uint32_t type : {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR8}) {
    ctrl->Current().iWidthOut = 32;
    ctrl->Current().iHeightOut = 24;
    // The buffer has room for 2304 bytes of output plus the guard. A full 64 x 48 image at three
    // bytes a pixel would need 9216, so writing the unresized frame would run far past it.
    std::vector<uint8_t> out(outBytes + guard, 0xA5);
    ASSERT_TRUE(Push(4, type));
    _stImageInfo info{};
    const int r = ctrl->CameraGetImageBufferEx1(out.data(), &info, 100);
    const bool resized = type == CAMERA_MEDIA_TYPE_BAYGR8;
    EXPECT_EQ(r, resized ? 0 : CAMERA_STATUS_FAILED) << type;
    if (resized) {
      EXPECT_EQ(info.uBytes, outBytes);
    } else {
      // Every byte still has its fill value, so the refusal came before the first write.
      EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), static_cast<long>(out.size()));
    }
    EXPECT_EQ(std::count(out.begin() + outBytes, out.end(), 0xA5), static_cast<long>(guard));
  }
  // The refused fetch gave its frame back as well; otherwise refusals would use up the bucket's
  // buffers one by one.
  EXPECT_EQ(ctrl->Held(), 0u);
}

// ---- processing ------------------------------------------------------------------------------

TEST_F(AcquireTest, ProcessedFrameCarriesTheOutputFormat) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  std::vector<uint8_t> raw = PlanarBayer(kW, kH);
  std::vector<uint8_t> out(kW * kH * 4);
  // This structure goes in describing the raw frame and comes back describing the image. The three
  // refused calls must leave it alone, because the successful one below starts from the same
  // values.
  _stImageInfo info = Info(kW, kH);
  EXPECT_EQ(ctrl->CameraGetOutImageBuffer(&info, nullptr, out.data()),
            CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetOutImageBuffer(&info, raw.data(), nullptr),
            CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetOutImageBuffer(nullptr, raw.data(), out.data()),
            CAMERA_STATUS_PARAMETER_INVALID);
  ASSERT_EQ(ctrl->CameraGetOutImageBuffer(&info, raw.data(), out.data()), 0);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
  EXPECT_EQ(info.uBytes, kW * kH * 3);
  EXPECT_EQ(info.uWidth, kW);

  // A frame the processor refuses yields no image.
  _stImageInfo tiny = Info(2, 2);
  // The raw data is large enough here; it is the 2 x 2 size in the description that makes the
  // processor refuse.
  EXPECT_NE(ctrl->CameraGetOutImageBuffer(&tiny, raw.data(), out.data()), 0);
}

TEST_F(AcquireTest, OneCallGettersProcessAndRelease) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  ASSERT_TRUE(Push(5));
  _stImageInfo info{};
  unsigned long long ts = 0;
  // The image pointer returned here comes with no handle to release: the getter fetches the raw
  // frame, processes it and gives it back within the call.
  const unsigned char* image = ctrl->CameraGetImageBufferEx3(&info, &ts, 100);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
  EXPECT_EQ(info.uBytes, kW * kH * 3);
  EXPECT_GT(ts, 0u);
  EXPECT_EQ(ctrl->CameraGetImageBufferEx(&info, 0), nullptr);  // no new frame

  std::vector<uint8_t> out(kW * kH * 3);
  ASSERT_TRUE(Push(6));
  // The null output is refused before a frame is taken, so the frame with seed 6 is still waiting
  // for the next call.
  EXPECT_EQ(ctrl->CameraGetImageBufferEx2(nullptr, &info, &ts, 100), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(ctrl->CameraGetImageBufferEx1(out.data(), &info, 100), 0);
  EXPECT_EQ(info.uBytes, kW * kH * 3);
  // The one-call getters report a timeout as a plain failure, unlike CameraGetRawImageBuffer with
  // its own timeout status.
  EXPECT_EQ(ctrl->CameraGetImageBufferEx1(out.data(), &info, 0), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->Held(), 0u);  // every frame was released
}

TEST_F(AcquireTest, CallbackModeRefusesTheOneCallGettersWithoutTakingAFrame) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  EXPECT_EQ(ctrl->CameraSetCallbackFunction(nullptr, nullptr, nullptr),
            CAMERA_STATUS_PARAMETER_INVALID);
  auto cb = [](void*, unsigned char*, _stImageInfo*, void*) {};
  // Starts as a non-null value, so the null found afterwards must have been written by the call.
  CameraFrameCallback previous = cb;
  // The callback is installed after Play. The callback tests do it the other way round and get a
  // delivery thread, which could take the frame before the checks below.
  ASSERT_EQ(ctrl->CameraSetCallbackFunction(cb, nullptr, &previous), 0);
  EXPECT_EQ(previous, nullptr);
  ASSERT_TRUE(Push(9));
  std::vector<uint8_t> out(kW * kH * 4);
  _stImageInfo info{};
  EXPECT_EQ(ctrl->CameraGetImageBufferEx(&info, 50), nullptr);
  EXPECT_EQ(ctrl->CameraGetImageBufferEx2(out.data(), &info, nullptr, 50), CAMERA_STATUS_FAILED);
  void* frame = nullptr;
  // Callback mode closes the one-call getters, not the raw one, and the refused calls left the
  // frame in place.
  EXPECT_EQ(ctrl->CameraGetRawImageBuffer(&frame, 0), 0);  // still there
  EXPECT_EQ(ctrl->CameraReleaseFrameHandle(frame), 0);
}

TEST_F(AcquireTest, AutoExposureWritesOnlyWhatChanges) {
  // The limits are changed in the camera's defaults before Init, because the controller's record
  // is built from them there.
  _tIspAe& ae = cam->config.prop.sDefLoadMode.sIspAe;
  ae.dAeExposureMin = -1.0;
  ae.dAeExposureMax = 100000.0;  // the fake sensor reports no frame time
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  std::vector<uint8_t> out(kW * kH * 4);
  // Frames on target (mean 55 + 65 = 120): the computed lines and gain are
  // the frame's own, so nothing is written.
  _stImageInfo info{};
  // Opening the stream writes a gain itself; without this the SetGain count below could not be 0.
  cam->seq->Clear();
  for (int i = 0; i < 4; ++i) {
    // The columns average 31.5 and the rows 23.5, together 55, so seed 65 gives a mean of exactly
    // 120. The brightest sample is 65 + 63 + 47 = 175, so nothing wraps and spoils the mean.
    ASSERT_TRUE(Push(65));
    ASSERT_EQ(ctrl->CameraGetImageBufferEx1(out.data(), &info, 100), 0);
  }
  EXPECT_EQ(cam->seq->Count("SetExposureLines"), 0u);
  EXPECT_EQ(cam->seq->Count("SetGain"), 0u);
  // Dark frames (mean 55): auto exposure brightens through the sensor.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Push(0));
    ASSERT_EQ(ctrl->CameraGetImageBufferEx1(out.data(), &info, 100), 0);
  }
  const auto writes = cam->seq->Calls("SetExposureLines");
  ASSERT_FALSE(writes.empty());
  // The frame's exposure of 10000 at a line time of 20 makes 500 lines. The first write is checked
  // because it answers the dark frame directly.
  EXPECT_GT(writes.front().args[0], 10000 / 20);  // more lines than the frame's 500
  EXPECT_GT(ctrl->CurY(), 0);
}

TEST_F(AcquireTest, WithoutAutoExposureCapabilityNothingIsMeasuredOrWritten) {
  ASSERT_EQ(Init(), 0);
  // Clears the capability word for auto exposure after Init, so the stream is opened as usual and
  // just the processing changes.
  ctrl->IspCapability()[3] = 0;
  const double before = ctrl->Record().sLoadMode.sIspAe.dExposureTime;
  // This pattern has a mean of (10 + 200 + 50 + 12) / 4 = 68, well off a target of 120, so auto
  // exposure would have reason to act if it ran.
  std::vector<uint8_t> raw = PlanarBayer(kW, kH), out(kW * kH * 4);
  for (int i = 0; i < 6; ++i) {
    // Rebuilt in each pass, since processing overwrites the description with that of the output
    // image.
    _stImageInfo info = Info(kW, kH);
    // Differs from the recorded exposure, so copying the frame's value into the record would be
    // noticed at the end.
    info.dExposureTime = 555.0;
    info.dLineTime = 20.0;
    ASSERT_EQ(ctrl->CameraGetOutImageBuffer(&info, raw.data(), out.data()), 0);
  }
  EXPECT_EQ(cam->seq->Count("SetExposureLines"), 0u);
  EXPECT_EQ(ctrl->CurY(), 0);
  EXPECT_EQ(ctrl->Record().sLoadMode.sIspAe.dExposureTime, before);
}

TEST_F(AcquireTest, ManualExposureIsNotOverwrittenByFrames) {
  ASSERT_EQ(Init(), 0);
  // With auto exposure off the record belongs to the user. Frames still in flight carry the old
  // 10000 and 1000, and copying those back would undo the manual 12345 and 2000.
  ctrl->Record().sLoadMode.sIspAe.uAeState = 0;
  ctrl->Record().sLoadMode.sIspAe.dExposureTime = 12345.0;
  ctrl->Record().sLoadMode.sIspAe.uAnalogGain = 2000;
  std::vector<uint8_t> raw = PlanarBayer(kW, kH), out(kW * kH * 4);
  for (int i = 0; i < 4; ++i) {
    // A frame taken before the manual change.
    _stImageInfo info = Info(kW, kH);
    info.dExposureTime = 10000.0;
    info.dLineTime = 20.0;
    info.uAnalogGain = 1000;
    ASSERT_EQ(ctrl->CameraGetOutImageBuffer(&info, raw.data(), out.data()), 0);
  }
  EXPECT_EQ(ctrl->Record().sLoadMode.sIspAe.dExposureTime, 12345.0);
  EXPECT_EQ(ctrl->Record().sLoadMode.sIspAe.uAnalogGain, 2000u);
  EXPECT_EQ(cam->seq->Count("SetGain"), 1u);  // only the one of the stream opening
}

// ---- callback mode -------------------------------------------------------------------------

struct Collector {
  // Guards the two vectors. The counter and the flag are atomic instead, so a test can poll them
  // without holding up the callback.
  std::mutex m;
  std::vector<uint8_t> firstBytes;
  std::vector<void*> handles;
  std::atomic<int> count{0};
  std::atomic<bool> inCallback{false};
  // Set before Play starts the thread and left alone after that, as the callback reads it without
  // a lock.
  std::function<void()> action;

  // The callback type is a plain function pointer, so this is static and gets its object back
  // through the context pointer.
  static void Callback(void* h, unsigned char* data, _stImageInfo* info, void* ctx) {
    auto* self = static_cast<Collector*>(ctx);
    self->inCallback = true;
    {
      std::lock_guard<std::mutex> lock(self->m);
      self->firstBytes.push_back(info->uBytes ? data[0] : 0);
      self->handles.push_back(h);
    }
    // Runs after the mutex is released, so an action that pauses, plays or sleeps does not block a
    // test reading the vectors.
    if (self->action) self->action();
    // Counted last: a test that has seen the count reach n finds n entries in the vectors and
    // knows that the action has returned.
    ++self->count;
    self->inCallback = false;
  }
};

// Callback tests keep their collector alive until the controller is closed.
class CallbackTest : public AcquireTest {
 protected:
  // As a fixture member it is still there when TearDown runs. A local of the test body would
  // already be gone while the thread might still call into it.
  Collector c;
};

TEST_F(CallbackTest, CallbackThreadDeliversFramesAndStopsWithPause) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraSetCallbackFunction(&Collector::Callback, &c, nullptr), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  EXPECT_TRUE(ctrl->HasThread());
  // Frames go in one at a time, each after the last was delivered. Pushed in a burst, earlier ones
  // could be skipped, since a reader gets the newest.
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(Push(i));
    ASSERT_TRUE(WaitFor([&] { return c.count.load() >= static_cast<int>(i); }, 5s)) << i;
  }
  {
    std::lock_guard<std::mutex> lock(c.m);
    EXPECT_EQ(c.firstBytes, (std::vector<uint8_t>{1, 2, 3}));
    // The first callback argument is the controller, not a frame handle, so there is nothing for
    // the callback to release.
    for (void* h : c.handles) EXPECT_EQ(h, static_cast<void*>(ctrl.get()));
  }
  tavo_test::LogCapture log;
  ASSERT_EQ(ctrl->CameraPause(), 0);
  EXPECT_FALSE(ctrl->HasThread());
  // The handle is printed as null, so it was cleared before this line was logged.
  EXPECT_TRUE(log.Contains("__T(\"Un QuorCamera CamThread!!! = (nil)\\n\")"));
  const int seen = c.count.load();
  Push(50);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c.count.load(), seen);  // no callback after Pause returned

  // A new Play starts a new thread, which sees the frame waiting.
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  // No new frame is pushed here: the one with seed 50, pushed during the pause, is what raises the
  // count.
  ASSERT_TRUE(WaitFor([&] { return c.count.load() > seen; }, 5s));
}

TEST_F(CallbackTest, PauseAndPlayFromTheCallbackDoNotWaitForThemselves) {
  ASSERT_EQ(Init(), 0);
  TestControl* control = ctrl.get();
  std::atomic<int> pauses{0};
  c.action = [&] {
    // Acts on the first frame alone. The second frame, after the later Play, must not pause again.
    if (pauses.fetch_add(1) == 0) {
      // A thread that joins itself waits for ever, so Pause has to notice that it runs on the
      // delivery thread and leave the join to a later call.
      EXPECT_EQ(control->CameraPause(), 0);
      EXPECT_EQ(control->CameraPlay(), 0);  // goes on on the same thread
      EXPECT_EQ(control->CameraPause(), 0);
    }
  };
  ASSERT_EQ(ctrl->CameraSetCallbackFunction(&Collector::Callback, &c, nullptr), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  ASSERT_TRUE(Push(1));
  ASSERT_TRUE(WaitFor([&] { return c.count.load() == 1; }, 5s));
  // The thread ended after its frame; the next Play joins it and starts anew.
  Push(2);
  std::this_thread::sleep_for(50ms);
  // The last of the three calls was a Pause, so the second frame stays undelivered until Play is
  // called from outside.
  EXPECT_EQ(c.count.load(), 1);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  ASSERT_TRUE(WaitFor([&] { return c.count.load() == 2; }, 5s));
}

TEST_F(CallbackTest, ConcurrentPausesAndPlaysLeaveOneThreadOrNone) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraSetCallbackFunction(&Collector::Callback, &c, nullptr), 0);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (uint32_t i = 0; !stop; ++i) {
      Push(i);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // Adding the thread number makes neighbouring threads do opposite things in the same
        // round, so starts and stops keep meeting.
        if ((i + t) % 2)
          EXPECT_EQ(ctrl->CameraPlay(), 0);
        else
          EXPECT_EQ(ctrl->CameraPause(), 0);
      }
    });
  for (auto& t : threads) t.join();
  // The threads end in an unknown order, so one more Pause gives a definite state before checking
  // that no second thread was left delivering.
  ASSERT_EQ(ctrl->CameraPause(), 0);
  const int seen = c.count.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(c.count.load(), seen);
  EXPECT_FALSE(c.inCallback.load());
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  ASSERT_TRUE(WaitFor([&] { return c.count.load() > seen; }, 5s));
  // The feeder stops after the wait above, which needs fresh frames to see the count grow.
  stop = true;
  feeder.join();
}

TEST_F(CallbackTest, CloseWhileCallbacksRunJoinsTheThread) {
  ASSERT_EQ(Init(), 0);
  // The pause makes it likely that Close arrives while a callback is running, the case this test
  // is about.
  c.action = [] { std::this_thread::sleep_for(5ms); };
  ASSERT_EQ(ctrl->CameraSetCallbackFunction(&Collector::Callback, &c, nullptr), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  for (uint32_t i = 0; i < 5; ++i) Push(i);
  ASSERT_TRUE(WaitFor([&] { return c.count.load() > 0; }, 5s));
  Close();
  // Close has joined the thread, so a callback that was running has finished; no waiting is needed
  // here.
  EXPECT_FALSE(c.inCallback.load());
}

TEST_F(AcquireTest, DisplayCallbackNeedsASurface) {
  ASSERT_EQ(Init(), 0);
  auto cb = [](void*, void*, _DisplayWindow*, void*) {};
  EXPECT_EQ(ctrl->CameraSetDisplayCallbackFun(cb, nullptr, nullptr),
            CAMERA_STATUS_PARAMETER_INVALID);
  // The same callback is refused above and accepted below; the display is the difference.
  ctrl->InstallDisplay();
  EXPECT_EQ(ctrl->CameraSetDisplayCallbackFun(nullptr, nullptr, nullptr),
            CAMERA_STATUS_PARAMETER_INVALID);
  CameraDisplayCallback previous = cb;
  EXPECT_EQ(ctrl->CameraSetDisplayCallbackFun(cb, nullptr, &previous), 0);
  EXPECT_EQ(previous, nullptr);
}

// ---- transfer mode and reopening -----------------------------------------------------------

TEST_F(AcquireTest, TransferModeReopensOnlyOnChangeAndReportsFailure) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  // A null pointer is accepted here and simply yields nothing, unlike in the frame getters.
  EXPECT_EQ(ctrl->CameraGetImageTransferMode(nullptr), 0);
  int mode = -1;
  ASSERT_EQ(ctrl->CameraGetImageTransferMode(&mode), 0);
  EXPECT_EQ(mode, 0);
  cam->seq->Clear();
  // Mode 0 is already in use, so the stream is left running instead of being interrupted for
  // nothing.
  EXPECT_EQ(ctrl->CameraSetImageTransferMode(0), 0);
  EXPECT_EQ(cam->seq->Count("OpenStream"), 0u);
  EXPECT_EQ(ctrl->CameraSetImageTransferMode(2), 0);
  EXPECT_EQ(cam->seq->Count("OpenStream"), 1u);
  EXPECT_EQ(cam->lastInit.iTransferMode, 2);
  EXPECT_EQ(cam->seq->Count("StartCapture"), 1u);  // still playing
  cam->seq->Clear();
  // Fails one opening and lets the next succeed, which is what the return to the old mode needs.
  cam->seq->Fail("OpenStream", CAMERA_STATUS_STREAM_OPEN_FAILED, 0, 1);
  EXPECT_EQ(ctrl->CameraSetImageTransferMode(1), CAMERA_STATUS_FAILED);
  // The mode that streamed comes back and the stream opens with it again.
  ASSERT_EQ(ctrl->CameraGetImageTransferMode(&mode), 0);
  EXPECT_EQ(mode, 2);
  // Two openings: the refused one with mode 1, then the one that restores mode 2. The caller is
  // told of the failure although frames can flow again.
  EXPECT_EQ(cam->seq->Count("OpenStream"), 2u);
  EXPECT_EQ(cam->lastInit.iTransferMode, 2);
}

TEST_F(AcquireTest, FrameRequestsNeedPlay) {
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ctrl->CameraRequestTransferFrame(), CAMERA_STATUS_FAILED);
  ASSERT_EQ(ctrl->CameraPlay(), 0);
  EXPECT_EQ(ctrl->CameraRequestTransferFrame(), 0);
  // The device's own error code is passed on here, while a request made before Play gets the
  // general failure.
  cam->Fail("RequestTransferFrame", CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(ctrl->CameraRequestTransferFrame(), CAMERA_STATUS_COMM_ERROR);
}

TEST_F(AcquireTest, ReopenKeepsAnUnusableIndexAndAppliesRecordedWindows) {
  ASSERT_EQ(Init(), 0);
  // A reference to the live record, so the checks after reopening read what the controller left in
  // it.
  CameraParam03& p = ctrl->Record();
  p.sLoadMode.iResolutionIndex = 7;  // no such preset
  // An AE window set on an area at (320, 240), the WB window unset.
  const uint32_t window[4] = {10, 20, 100, 50};
  std::memcpy(p.sLoadMode.sIspAe.uAeWindow, window, sizeof window);
  p.sAeRefer.sResolution = ctrl->Current();
  p.sAeRefer.sResolution.iHOffset = 320;
  p.sAeRefer.sResolution.iVOffset = 240;
  tavo_test::LogCapture log;
  ASSERT_EQ(ctrl->Reopen(), 0);
  EXPECT_EQ(p.sLoadMode.iResolutionIndex, 7);
  // Just the running resolution falls back to preset 0; the record keeps its 7, so the stored
  // setting is not silently changed.
  EXPECT_EQ(ctrl->Current().iIndex, 0);
  // The window is moved from its area to the sensor: 10 + 320 = 330 and 20 + 240 = 260. The size
  // stays as it is.
  EXPECT_TRUE(log.Contains(
      "__T(\"mExposure.CE_CameraSetAeWindow  left:330,top:260,width:100,height:50\\n\")"));
  EXPECT_FALSE(log.Contains("mWb.CWB_CameraSetWbWindow"));
}

// The field of view counts sensor pixels and the width image pixels. The read mode is the skip
// factor less one, so mode 1 turns 1920 sensor pixels into 960.
_tSdkImageResolution Res(int hOff, int vOff, int fovW, int fovH, uint32_t readMode = 0) {
  _tSdkImageResolution r{};
  r.iHOffset = hOff;
  r.iVOffset = vOff;
  r.iWidthFOV = fovW;
  r.iHeightFOV = fovH;
  r.uReadMode = readMode;
  r.iWidth = fovW / static_cast<int>(readMode + 1);
  r.iHeight = fovH / static_cast<int>(readMode + 1);
  return r;
}

TEST(MapReferWindow, GoesThroughSensorCoordinates) {
  struct Case {
    const char* name;
    uint32_t window[4];
    _tSdkImageResolution ref;
    bool mirrorH, mirrorV;
    _tSdkImageResolution cur;
    unsigned int want[4];
  };
  const Case cases[] = {
      {"same geometry", {10, 20, 100, 50}, Res(0, 0, 1920, 1080), false, false,
       Res(0, 0, 1920, 1080), {10, 20, 100, 50}},
      // Set on a mirrored 2x-skipped full frame (960 x 540 image), applied
      // to the full resolution: X = 1920 - 0 - 200 - 20 = 1700.
      {"mirrored binned to full", {10, 20, 100, 50}, Res(0, 0, 1920, 1080, 1), true, true,
       Res(0, 0, 1920, 1080), {1700, 940, 200, 100}},
      // Starts left of the current area: moved to its edge, shortened.
      {"left overhang", {100, 400, 400, 100}, Res(0, 0, 1920, 1080), false, false,
       Res(320, 240, 1280, 720), {0, 160, 180, 100}},
      // Back to a 2x-skipped window: divided by its factor.
      {"full to binned", {400, 300, 200, 100}, Res(0, 0, 1920, 1080), false, false,
       Res(0, 0, 1920, 1080, 1), {200, 150, 100, 50}},
      // A read mode word of 0xFFFFFFFF must not divide by zero.
      {"broken read mode", {10, 10, 20, 20}, Res(0, 0, 1920, 1080), false, false,
       Res(0, 0, 1920, 1080, 1), {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ReferWindow_Tag ref{};
    ref.sResolution = c.ref;
    ref.bMirrorH = c.mirrorH;
    ref.bMirrorV = c.mirrorV;
    _tSdkImageResolution cur = c.cur;
    // Set afterwards because Res divides by the mode plus one, and 0xFFFFFFFF plus one wraps to 0.
    if (std::string(c.name) == "broken read mode") cur.uReadMode = 0xFFFFFFFFu;
    // Filled with 9s so that the zeros of the last case must have been written.
    unsigned int out[4] = {9, 9, 9, 9};
    // The sensor size is needed for mirroring. In the second case the vertical start 20 becomes
    // 40, the height 50 becomes 100, and 1080 - 100 - 40 gives 940.
    CameraControl::MapReferWindow(c.window, ref, cur, 1920, 1080, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.want[i]) << c.name << " [" << i << "]";
  }
}

}  // namespace
