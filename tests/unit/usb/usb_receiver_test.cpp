// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
// The USB frame receiver's completion logic on a fake transfer engine: the
// test plays the USB event thread and completes each bulk transfer by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeDevice.h"
#include "LogCapture.h"
#include "device/FrameBucket.h"
#include "platform/Clock.h"
#include "tavo_camera_status.h"
#include "usb/LibUsbFrameReceiver.h"

using tavo_test::FakeDevice;
using tavo_test::FakeSensor;

namespace {

// Records submissions; completions come from the test.
class FakeEngine : public CUsbTransferEngine {
 public:
  struct Submission {
    uint8_t* buffer;
    int length;
  };

  int Submit(libusb_transfer* t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failSubmits > 0) {
      --failSubmits;
      return LIBUSB_ERROR_IO;
    }
    EXPECT_EQ(t->endpoint, 0x82);
    EXPECT_EQ(t->type, LIBUSB_TRANSFER_TYPE_BULK);
    EXPECT_EQ(t->timeout, 0u);
    submissions_.push_back({t->buffer, t->length});
    inFlight_ = t;
    cv_.notify_all();
    return 0;
  }
  int Cancel(libusb_transfer*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cancels_;
    cancelAsked_ = inFlight_ != nullptr;
    cv_.notify_all();
    return inFlight_ ? 0 : LIBUSB_ERROR_NOT_FOUND;
  }

  // Completes the transfer in flight; `fill` writes its data.
  bool Complete(libusb_transfer_status status, int actual,
                const std::function<void(uint8_t*, int)>& fill = nullptr) {
    libusb_transfer* t;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      t = inFlight_;
      inFlight_ = nullptr;
      cancelAsked_ = false;
    }
    if (!t) return false;
    if (fill) fill(t->buffer, actual);
    t->status = status;
    t->actual_length = actual;
    t->callback(t);
    return true;
  }
  // Completes the chunk in flight with the bytes a camera sends from
  // `offset` on: as many as asked, or the rest of the frame (a short
  // transfer ends it).
  bool CompleteExact(const std::vector<uint8_t>& frame, size_t offset) {
    int len;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!inFlight_) return false;
      len = inFlight_->length;
    }
    const int n = static_cast<int>(std::min(frame.size() - offset, static_cast<size_t>(len)));
    return Complete(LIBUSB_TRANSFER_COMPLETED, n, [&](uint8_t* b, int k) {
      std::memcpy(b, frame.data() + offset, static_cast<size_t>(k));
    });
  }
  int InFlightLength() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_ ? inFlight_->length : -1;
  }
  bool WaitInFlight(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return inFlight_ != nullptr; });
  }
  bool CancelAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelAsked_;
  }
  std::vector<Submission> Submissions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return submissions_;
  }
  int Cancels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancels_;
  }
  bool InFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_ != nullptr;
  }

  int failSubmits = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  libusb_transfer* inFlight_ = nullptr;
  bool cancelAsked_ = false;
  int cancels_ = 0;
  std::vector<Submission> submissions_;
};

// A frame as the camera sends it: optional 16-byte header, then the image.
std::vector<uint8_t> CameraFrame(uint32_t imageBytes, bool header, uint64_t ts, uint32_t no) {
  std::vector<uint8_t> f((header ? 16 : 0) + imageBytes);
  if (header) {
    for (int i = 0; i < 8; ++i) f[i] = static_cast<uint8_t>(ts >> (8 * i));
    for (int i = 0; i < 4; ++i) f[8 + i] = static_cast<uint8_t>(no >> (8 * i));
  }
  for (size_t i = header ? 16 : 0; i < f.size(); i += 4096) f[i] = static_cast<uint8_t>(no + i);
  return f;
}

// Receiver, bucket and device of one test.
struct Rig {
  FakeDevice device;
  FakeSensor* sensor;
  FakeEngine engine;
  CFrameBucket bucket;
  CFrameBucketClient* client;
  libusb_transfer* transfer;
  uint32_t imageBytes, frameSize, headerSize;
  std::unique_ptr<CLibUsbFrameReceiver> rx;

  Rig(uint32_t image, uint32_t header, int buffers = 6)
      : bucket(buffers), imageBytes(image), frameSize(image + header), headerSize(header) {
    auto s = std::make_unique<FakeSensor>(SENSOR_IMX290C, &device);
    sensor = s.get();
    sensor->imageInfo.uWidth = 1920;
    sensor->imageInfo.uHeight = image / 1920;
    sensor->imageInfo.uBytes = image;
    device.InstallSensor(std::move(s));
    client = bucket.CreateBucketClient();
    transfer = libusb_alloc_transfer(0);
    rx = std::make_unique<CLibUsbFrameReceiver>(&device, nullptr, transfer, frameSize,
                                                frameSize + 4096, header, engine);
    rx->Open();
    rx->OpenStream(bucket.GetBucketProducer());
  }
  ~Rig() {
    rx->StopCapture();
    while (engine.InFlight()) engine.Complete(LIBUSB_TRANSFER_CANCELLED, 0);
    rx->CloseStream();
    rx->Close();
    rx.reset();
    libusb_free_transfer(transfer);
    bucket.DestroyBucketClient(client);
  }
  _FrameStatistic Stats() {
    _FrameStatistic s{};
    bucket.GetFrameStatisticsInfo(&s);
    return s;
  }
  // The next frame the client gets, or null.
  FrameBufferPtr Next(int timeoutMs = 200) {
    FrameBufferPtr f;
    return client->RequestFullFrame(f, timeoutMs) == CAMERA_STATUS_SUCCESS ? f : nullptr;
  }
  // The next frame comes with number `no`, and goes back.
  void ExpectFrameNo(uint32_t no) {
    FrameBufferPtr got = Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetFrameNo(), no);
    client->ReleaseFullFrame(got);
  }
};

}  // namespace

TEST(UsbReceiver, AFullHdFrameWithItsHeaderIsOneChunk) {
  Rig rig(1920 * 1080, 16);
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(rig.engine.Submissions().size(), 1u);
  // The frame and the buffer's slack: a longer frame would show.
  EXPECT_EQ(rig.engine.Submissions()[0].length, 2073616 + 4096);
  const auto frame = CameraFrame(rig.imageBytes, true, 0x1122334455667788ull, 77);
  ASSERT_TRUE(rig.engine.CompleteExact(frame, 0));
  FrameBufferPtr got = rig.Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetFrameTimestamp(), 0x1122334455667788ull);
  EXPECT_EQ(got->GetFrameNo(), 77u);
  unsigned int len = 0;
  const uint8_t* data = got->GetFrameData(&len);
  EXPECT_EQ(data, got->GetFrameBuf(nullptr, nullptr) + 16);
  EXPECT_EQ(std::memcmp(data, frame.data() + 16, rig.imageBytes), 0);
  _stImageInfo info{};
  got->GetFrameInfo(info);
  EXPECT_EQ(info.uBytes, rig.imageBytes);
  rig.client->ReleaseFullFrame(got);
  EXPECT_EQ(rig.engine.Submissions().size(), 2u);  // the next frame is under way
}

TEST(UsbReceiver, ATwelveMebibyteFrameIsReadInFiveMebibyteChunks) {
  constexpr uint32_t kMiB = 1u << 20;
  Rig rig(12 * kMiB, 0);
  const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                             tavo::Clock::Instance().now().time_since_epoch())
                             .count();
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  const auto frame = CameraFrame(rig.imageBytes, false, 0, 5);
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    const int len = rig.engine.Submissions().back().length;
    ASSERT_TRUE(rig.engine.CompleteExact(frame, offset));
    offset += static_cast<size_t>(len);
  }
  const auto s = rig.engine.Submissions();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[0].length, static_cast<int>(5 * kMiB));
  EXPECT_EQ(s[1].length, static_cast<int>(5 * kMiB));
  EXPECT_EQ(s[2].length, static_cast<int>(2 * kMiB + 4096));
  EXPECT_EQ(s[1].buffer, s[0].buffer + 5 * kMiB);  // straight into the bucket buffer
  EXPECT_EQ(s[2].buffer, s[0].buffer + 10 * kMiB);
  FrameBufferPtr got = rig.Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetFrameNo(), 1u);  // without a header: counted from 1
  EXPECT_GE(static_cast<int64_t>(got->GetFrameTimestamp()), before);
  rig.client->ReleaseFullFrame(got);
}

TEST(UsbReceiver, HowEachCompletionEndsAFrame) {
  struct Case {
    const char* name;
    libusb_transfer_status status;
    int actualDelta;  // bytes against the frame
    bool delivered;
    int lost;         // at once
    int lostByNext;   // once the next frame's number shows the gap
  };
  constexpr int kNone = -1000000;
  const std::vector<Case> cases = {
      {"exact", LIBUSB_TRANSFER_COMPLETED, 0, true, 0, 0},
      {"short", LIBUSB_TRANSFER_COMPLETED, -1, false, 1, 1},
      {"shorter than its header", LIBUSB_TRANSFER_COMPLETED, -65542, false, 0, 1},
      {"longer", LIBUSB_TRANSFER_COMPLETED, 1, false, 1, 1},
      {"empty", LIBUSB_TRANSFER_COMPLETED, kNone, false, 0, 1},
      {"error", LIBUSB_TRANSFER_ERROR, kNone, false, 0, 1},
      {"stall", LIBUSB_TRANSFER_STALL, kNone, false, 0, 1},
      {"cancelled", LIBUSB_TRANSFER_CANCELLED, kNone, false, 0, 0},
      {"gone", LIBUSB_TRANSFER_NO_DEVICE, kNone, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(64 * 1024, 16);
    ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
    const int asked = rig.engine.Submissions()[0].length;
    EXPECT_EQ(asked, static_cast<int>(rig.frameSize + 4096));
    ASSERT_TRUE(rig.engine.CompleteExact(CameraFrame(rig.imageBytes, true, 1, 8), 0));
    FrameBufferPtr first = rig.Next();
    ASSERT_TRUE(first);
    rig.client->ReleaseFullFrame(first);
    const int actual = std::max(0, static_cast<int>(rig.frameSize) + c.actualDelta);
    std::vector<uint8_t> frame = CameraFrame(rig.imageBytes, true, 1, 9);
    frame.resize(rig.frameSize + 4096);
    rig.engine.Complete(c.status, actual, [&](uint8_t* b, int n) {
      std::memcpy(b, frame.data(), static_cast<size_t>(n));
    });
    FrameBufferPtr got = rig.Next(c.delivered ? 200 : 20);
    EXPECT_EQ(static_cast<bool>(got), c.delivered);
    if (got) rig.client->ReleaseFullFrame(got);
    EXPECT_EQ(rig.Stats().iLostFrames, c.lost);
    // Every outcome starts the next frame at once, from its first byte.
    ASSERT_EQ(rig.engine.Submissions().size(), 3u);
    EXPECT_EQ(rig.engine.Submissions()[2].length, asked);
    if (c.status == LIBUSB_TRANSFER_CANCELLED || c.status == LIBUSB_TRANSFER_NO_DEVICE) continue;
    ASSERT_TRUE(rig.engine.CompleteExact(CameraFrame(rig.imageBytes, true, 1, 10), 0));
    got = rig.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetFrameNo(), 10u);
    rig.client->ReleaseFullFrame(got);
    EXPECT_EQ(rig.Stats().iLostFrames, c.lostByNext);
    EXPECT_EQ(rig.Stats().iTotalFrames, 3);  // frames 8, 9 and 10, each once
  }
}

// A frame longer than the buffer's slack fills the request: the rest of it
// is read away up to the short transfer that ends it, and the next frame is
// read from its start.
TEST(UsbReceiver, AnOverlongFrameIsReadAwayToTheNextFramesStart) {
  Rig rig(64 * 1024, 16);
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  std::vector<uint8_t> longFrame = CameraFrame(rig.imageBytes + 4196, true, 1, 1);
  size_t offset = 0;
  ASSERT_TRUE(rig.engine.CompleteExact(longFrame, offset));  // fills the request
  offset += rig.frameSize + 4096;
  EXPECT_FALSE(rig.Next(20));
  EXPECT_EQ(rig.Stats().iLostFrames, 1);
  ASSERT_TRUE(rig.engine.CompleteExact(longFrame, offset));  // the last 100 bytes
  for (uint32_t no = 2; no <= 3; ++no) {
    const auto frame = CameraFrame(rig.imageBytes, true, no, no);
    ASSERT_TRUE(rig.engine.CompleteExact(frame, 0));
    FrameBufferPtr got = rig.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetFrameNo(), no);
    unsigned int len = 0;
    EXPECT_EQ(std::memcmp(got->GetFrameData(&len), frame.data() + 16, rig.imageBytes), 0);
    rig.client->ReleaseFullFrame(got);
  }
  EXPECT_EQ(rig.Stats().iLostFrames, 1);
  EXPECT_EQ(rig.Stats().iCapturedFrames, 2);

  // The camera overflows the request: the same.
  longFrame = CameraFrame(rig.imageBytes + 4196, true, 4, 4);
  rig.engine.Complete(LIBUSB_TRANSFER_OVERFLOW, static_cast<int>(rig.frameSize + 4096),
                      [&](uint8_t* b, int n) { std::memcpy(b, longFrame.data(), static_cast<size_t>(n)); });
  EXPECT_EQ(rig.Stats().iLostFrames, 2);
  ASSERT_TRUE(rig.engine.CompleteExact(longFrame, rig.frameSize + 4096));
  ASSERT_TRUE(rig.engine.CompleteExact(CameraFrame(rig.imageBytes, true, 5, 5), 0));
  ASSERT_NO_FATAL_FAILURE(rig.ExpectFrameNo(5));
  EXPECT_EQ(rig.Stats().iLostFrames, 2);
}

// Frames missing from the camera's numbering count as lost only as far as
// transfers failed: frames the camera skipped itself, or numbers it starts
// afresh, are none.
TEST(UsbReceiver, NumberGapsCountOnlyFramesThatFailedOnTheWay) {
  Rig rig(64 * 1024, 16);
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  auto send = [&](uint32_t no) {
    ASSERT_TRUE(rig.engine.CompleteExact(CameraFrame(rig.imageBytes, true, no, no), 0));
    FrameBufferPtr got = rig.Next();
    ASSERT_TRUE(got);
    rig.client->ReleaseFullFrame(got);
  };
  auto fail = [&] { rig.engine.Complete(LIBUSB_TRANSFER_STALL, 0); };
  struct Step {
    const char* name;
    int failures;
    uint32_t next;
    int lost;  // in all, after it
  } steps[] = {
      {"first frame", 0, 10, 0},
      {"one stall, one number missing", 1, 12, 1},
      {"two stalls, five numbers missing", 2, 18, 3},
      {"no stall, numbers skipped", 0, 25, 3},
      {"a stall, the camera counts afresh", 1, 1, 3},
      {"three stalls, one number missing", 3, 3, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    for (int i = 0; i < s.failures; ++i) fail();
    send(s.next);
    EXPECT_EQ(rig.Stats().iLostFrames, s.lost);
  }
}

TEST(UsbReceiver, ACompletionAfterStopCaptureSubmitsNothing) {
  Rig rig(64 * 1024, 16);
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  tavo_test::LogCapture log;
  rig.rx->StopCapture();
  EXPECT_TRUE(log.Contains("]\"Stop usb stream\\r\\n\""));
  ASSERT_TRUE(rig.engine.CompleteExact(CameraFrame(rig.imageBytes, true, 1, 1), 0));
  EXPECT_FALSE(rig.Next(20));
  EXPECT_EQ(rig.engine.Submissions().size(), 1u);
  EXPECT_EQ(rig.rx->CloseStream(), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(rig.engine.Cancels(), 0);
  EXPECT_TRUE(log.Contains("]\"LibUsbFrameReceiver close stream\\n\""));
}

TEST(UsbReceiver, FramesTheSensorDoesNotAccountForAreDropped) {
  Rig rig(64 * 1024, 16);
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  const auto frame = CameraFrame(rig.imageBytes, true, 1, 1);
  rig.sensor->log->Fail("GetImageInfo", CAMERA_STATUS_FAILED, 0, 1);
  ASSERT_TRUE(rig.engine.CompleteExact(frame, 0));
  EXPECT_FALSE(rig.Next(20));
  EXPECT_EQ(rig.Stats().iLostFrames, 1);
  rig.sensor->imageInfo.uBytes = rig.imageBytes + 1;  // more than arrived
  ASSERT_TRUE(rig.engine.CompleteExact(frame, 0));
  EXPECT_FALSE(rig.Next(20));
  EXPECT_EQ(rig.Stats().iLostFrames, 2);
  rig.sensor->imageInfo.uBytes = rig.imageBytes;
  ASSERT_TRUE(rig.engine.CompleteExact(frame, 0));
  FrameBufferPtr got = rig.Next();
  ASSERT_TRUE(got);
  rig.client->ReleaseFullFrame(got);
}

// With every bucket buffer held, frames are still read (so the camera's
// stream keeps moving) and counted lost; a released buffer is used at once.
TEST(UsbReceiver, ReadingGoesOnWhileNoBufferIsFree) {
  Rig rig(64 * 1024, 16, 2);
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  auto frame = [&](uint32_t no) { return CameraFrame(rig.imageBytes, true, no, no); };
  ASSERT_TRUE(rig.engine.CompleteExact(frame(1), 0));
  FrameBufferPtr held = rig.Next();  // the client holds frame 1
  ASSERT_TRUE(held);
  ASSERT_TRUE(rig.engine.CompleteExact(frame(2), 0));  // into the second buffer
  for (uint32_t no = 3; no <= 5; ++no) ASSERT_TRUE(rig.engine.CompleteExact(frame(no), 0));
  EXPECT_EQ(rig.Stats().iLostFrames, 3);
  EXPECT_TRUE(rig.engine.InFlight());
  rig.client->ReleaseFullFrame(held);
  held.reset();
  ASSERT_TRUE(rig.engine.CompleteExact(frame(6), 0));  // scratch again: it began before
  ASSERT_TRUE(rig.engine.CompleteExact(frame(7), 0));
  ASSERT_NO_FATAL_FAILURE(rig.ExpectFrameNo(7));
  EXPECT_EQ(rig.Stats().iLostFrames, 4);
}

TEST(UsbReceiver, AFailedSubmissionLeavesNothingInFlight) {
  Rig rig(64 * 1024, 16);
  rig.engine.failSubmits = 1;
  tavo_test::LogCapture log;
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(log.Contains("]\"Prepare to read usb frame failed\\n\""));
  EXPECT_FALSE(rig.rx->InFlight());
  rig.rx->StopCapture();
  EXPECT_EQ(rig.rx->CloseStream(), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(rig.engine.Cancels(), 0);
  // The buffer went back: a new capture gets it.
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(rig.rx->InFlight());
}

TEST(UsbReceiver, ClosingWaitsForTheCancelledTransferButNotForever) {
  tavo::Clock::Instance().SetSpeedFactor(50);
  Rig rig(64 * 1024, 16);
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  rig.rx->StopCapture();
  // An event thread that answers cancellations.
  std::atomic<bool> stop{false};
  std::thread events([&] {
    while (!stop) {
      if (rig.engine.CancelAsked()) rig.engine.Complete(LIBUSB_TRANSFER_CANCELLED, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  EXPECT_EQ(rig.rx->CloseStream(), CAMERA_STATUS_SUCCESS);
  EXPECT_GE(rig.engine.Cancels(), 1);
  stop = true;
  events.join();

  // No event thread: the wait ends with -12 and the transfer left alone.
  ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
  rig.rx->StopCapture();
  EXPECT_EQ(rig.rx->CloseStream(), CAMERA_STATUS_TIME_OUT);
  EXPECT_TRUE(rig.engine.InFlight());
  tavo::Clock::Instance().SetSpeedFactor(1);
}

// A receiver left with its transfer in flight lets go of the bucket: the
// bucket may go, and the late completion reaches nothing of it.
TEST(UsbReceiver, AbandonedReceiverLetsGoOfTheBucket) {
  tavo::Clock::Instance().SetSpeedFactor(50);
  FakeDevice device;
  auto sensor = std::make_unique<FakeSensor>(SENSOR_IMX290C, &device);
  sensor->imageInfo.uWidth = 1920;
  sensor->imageInfo.uHeight = 16;
  sensor->imageInfo.uBytes = 1920 * 16;
  device.InstallSensor(std::move(sensor));
  FakeEngine engine;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  const uint32_t frame = 1920 * 16 + 16;
  CLibUsbFrameReceiver rx(&device, nullptr, transfer, frame, frame + 4096, 16, engine);
  rx.Open();
  auto bucket = std::make_unique<CFrameBucket>(3);
  rx.OpenStream(bucket->GetBucketProducer());
  ASSERT_EQ(rx.StartCapture(), CAMERA_STATUS_SUCCESS);
  rx.StopCapture();
  ASSERT_EQ(rx.CloseStream(), CAMERA_STATUS_TIME_OUT);
  bucket.reset();  // the stream's owner goes on without it
  ASSERT_TRUE(engine.InFlight());
  EXPECT_TRUE(engine.Complete(LIBUSB_TRANSFER_COMPLETED, 16 * 1024));  // under ASan: no use after free
  EXPECT_FALSE(rx.InFlight());
  EXPECT_EQ(rx.StartCapture(), CAMERA_STATUS_SUCCESS);  // nothing to read into
  EXPECT_FALSE(rx.InFlight());
  rx.StopCapture();
  EXPECT_EQ(rx.CloseStream(), CAMERA_STATUS_SUCCESS);
  rx.Close();
  libusb_free_transfer(transfer);
  tavo::Clock::Instance().SetSpeedFactor(1);
}

// The event thread completes frames while the client reads and the
// application stops and closes the stream.
TEST(UsbReceiver, CompletionsRaceWithReadersAndClose) {
  for (int round = 0; round < 3; ++round) {
    Rig rig(16 * 1024, 16, 3);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread events([&] {
      uint32_t no = 0;
      while (!stop) {
        if (rig.engine.CancelAsked()) {
          rig.engine.Complete(LIBUSB_TRANSFER_CANCELLED, 0);
        } else if (rig.engine.InFlight()) {
          rig.engine.CompleteExact(CameraFrame(rig.imageBytes, true, no, no + 1), 0);
          ++no;
          sent = no;
        }
        std::this_thread::yield();
      }
    });
    ASSERT_EQ(rig.rx->StartCapture(), CAMERA_STATUS_SUCCESS);
    uint32_t last = 0;
    for (int i = 0; i < 50; ++i) {
      FrameBufferPtr f = rig.Next(2000);
      ASSERT_TRUE(f);
      EXPECT_GT(f->GetFrameNo(), last);
      last = f->GetFrameNo();
      rig.client->ReleaseFullFrame(f);
    }
    rig.rx->StopCapture();
    EXPECT_EQ(rig.rx->CloseStream(), CAMERA_STATUS_SUCCESS);
    stop = true;
    events.join();
    EXPECT_FALSE(rig.engine.InFlight());
    EXPECT_GE(sent.load(), 50u);
  }
}

TEST(UsbReceiverDeathTest, ClosingWithAFrameInFlightIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Rig rig(1024, 16);
        rig.rx->StartCapture();
        rig.rx->Close();
      },
      "src/LibUsbFrameReceiver");
}
