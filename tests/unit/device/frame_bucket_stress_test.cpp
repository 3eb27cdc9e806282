// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 300
// One producer and two readers through a bucket of 6 buffers. The producer
// stamps a sequence number and a checksum into every frame; the readers check
// that each frame they get is whole, newer than the one before, and does not
// change while they hold it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "device/FrameBucket.h"
#include "tavo_camera_status.h"

namespace {

constexpr unsigned kFrameBytes = 4096;
constexpr uint64_t kFrames = 50000;

uint64_t Checksum(const uint8_t* payload, size_t n) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ payload[i]) * 1099511628211ULL;
  return h;
}

// Layout: sequence number (8 bytes), checksum of the rest (8 bytes), payload.
void StampFrame(uint8_t* mem, uint64_t seq) {
  uint8_t* payload = mem + 16;
  const size_t n = kFrameBytes - 16;
  for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>((seq * 131 + i * 7) >> 3);
  const uint64_t sum = Checksum(payload, n);
  std::memcpy(mem, &seq, 8);
  std::memcpy(mem + 8, &sum, 8);
}

// The sequence number when the frame is whole, 0 otherwise.
uint64_t ReadFrame(CFrameBuffer& frame) {
  unsigned cap = 0;
  const uint8_t* mem = frame.GetFrameBuf(&cap, nullptr);
  if (!mem || cap < kFrameBytes) return 0;
  uint64_t seq, sum;
  std::memcpy(&seq, mem, 8);
  std::memcpy(&sum, mem + 8, 8);
  return Checksum(mem + 16, kFrameBytes - 16) == sum ? seq : 0;
}

struct ReaderResult {
  uint64_t frames = 0;
  uint64_t torn = 0;        // checksum wrong on arrival
  uint64_t changed = 0;     // content changed while held
  uint64_t notNewer = 0;    // same or older frame delivered again
  uint64_t badRelease = 0;  // a release refused
};

void Reader(CFrameBucket& bucket, const std::atomic<bool>& done, int holdDepth, ReaderResult& r) {
  CFrameBucketClient* client = bucket.CreateBucketClient();
  struct Held {
    FrameBufferPtr frame;
    uint64_t seq;
  };
  std::deque<Held> held;
  uint64_t last = 0;
  auto releaseOldest = [&] {
    Held h = held.front();
    held.pop_front();
    if (ReadFrame(*h.frame) != h.seq) ++r.changed;
    if (client->ReleaseFullFrame(h.frame) != 0) ++r.badRelease;
  };
  for (;;) {
    FrameBufferPtr frame;
    const int rc = client->RequestFullFrame(frame, 20);
    if (rc == CAMERA_STATUS_TIME_OUT) {
      if (done) break;
      continue;
    }
    if (rc != 0) break;
    const uint64_t seq = ReadFrame(*frame);
    if (seq == 0) {
      ++r.torn;
    } else {
      if (seq <= last) ++r.notNewer;
      last = seq;
    }
    ++r.frames;
    held.push_back({frame, seq});
    // Hold the frame a little while the producer goes round the ring.
    for (int i = 0; i < 3; ++i) std::this_thread::yield();
    if (ReadFrame(*frame) != seq) ++r.changed;
    while (static_cast<int>(held.size()) > holdDepth) releaseOldest();
  }
  while (!held.empty()) releaseOldest();
  bucket.DestroyBucketClient(client);
}

TEST(FrameBucketStress, HeldFramesNeverChange) {
  CFrameBucket bucket(6);
  CFrameBucketProducer* producer = bucket.GetBucketProducer();
  std::atomic<bool> done{false};
  ReaderResult one, two;
  std::thread readerOne(Reader, std::ref(bucket), std::cref(done), 1, std::ref(one));
  std::thread readerTwo(Reader, std::ref(bucket), std::cref(done), 2, std::ref(two));

  uint64_t put = 0, lost = 0, heldOnGet = 0;
  for (uint64_t seq = 1; seq <= kFrames; ++seq) {
    FrameBufferPtr frame = producer->GetEmptyFrameBuffer();
    if (!frame) {
      producer->LostFrameCount(1);
      ++lost;
      std::this_thread::yield();
      continue;
    }
    if (frame->isReading()) ++heldOnGet;
    if (seq % 97 == 0) {  // a frame abandoned half way
      producer->ReleaseEmptyFrameBuffer(frame);
      continue;
    }
    frame->Init(kFrameBytes, kFrameBytes);
    StampFrame(frame->GetFrameBuf(nullptr, nullptr), seq);
    frame->SetFrameNo(static_cast<unsigned>(seq));
    frame->SetDataLen(kFrameBytes);
    producer->PutFullFrameBuffer(frame);
    ++put;
  }
  done = true;
  readerOne.join();
  readerTwo.join();

  for (const ReaderResult* r : {&one, &two}) {
    EXPECT_GT(r->frames, 0u);
    EXPECT_EQ(r->torn, 0u);
    EXPECT_EQ(r->changed, 0u);
    EXPECT_EQ(r->notNewer, 0u);
    EXPECT_EQ(r->badRelease, 0u);
  }
  EXPECT_EQ(heldOnGet, 0u);
  _FrameStatistic stat{};
  ASSERT_EQ(bucket.GetFrameStatisticsInfo(&stat), 0);
  EXPECT_EQ(static_cast<uint64_t>(stat.iCapturedFrames), put);
  EXPECT_EQ(static_cast<uint64_t>(stat.iLostFrames), lost);
  EXPECT_EQ(stat.iTotalFrames, stat.iCapturedFrames + stat.iLostFrames);
}

// Two threads fetch through one client while a third resets it, as an
// application thread and a reopening stream do: the thread sanitizer sees any
// client field touched outside the bucket's lock, and every release matches.
TEST(FrameBucketStress, OneClientSharedByThreads) {
  CFrameBucket bucket(4);
  CFrameBucketProducer* producer = bucket.GetBucketProducer();
  CFrameBucketClient* client = bucket.CreateBucketClient();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> got{0}, badRelease{0};
  auto fetch = [&] {
    while (!done) {
      FrameBufferPtr frame;
      if (client->RequestFullFrame(frame, 5) != 0) continue;
      ++got;
      if (client->ReleaseFullFrame(frame) != 0) ++badRelease;
    }
  };
  std::thread a(fetch), b(fetch);
  std::thread resetter([&] {
    while (!done) {
      client->Reset();
      std::this_thread::yield();
    }
  });
  // A loaded machine may run the producer to its end before a reader has
  // asked once: it goes on until one has a frame.
  for (uint64_t seq = 1; seq <= 20000 || got.load() == 0; ++seq) {
    FrameBufferPtr frame = producer->GetEmptyFrameBuffer();
    if (!frame) {
      std::this_thread::yield();
      continue;
    }
    frame->Init(kFrameBytes, kFrameBytes);
    frame->SetDataLen(kFrameBytes);
    producer->PutFullFrameBuffer(frame);
  }
  done = true;
  a.join();
  b.join();
  resetter.join();
  EXPECT_GT(got.load(), 0u);
  EXPECT_EQ(badRelease.load(), 0u);
  bucket.DestroyBucketClient(client);
}

}  // namespace
