// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/FrameBucket.h"
#include "platform/Clock.h"
#include "tavo_camera_status.h"

namespace {

// Runs a script of producer and reader steps against a bucket and checks the
// slot each step gets. Slots are numbered in ring order. Steps:
//   G<n> / G-   producer gets slot n / nothing        P  puts the last one got
//   E           gives the last one got back unfilled  X  bucket Reset
//   R<c><n> / R<c>-  client c (a or b) requests with time-out 0: slot n / -12
//   F<c> / F<c>-     client c releases the frame it got last: 0 / -6
//   C<c>        client c Reset                        S<n><s>  slot n has state s
class BucketScript {
 public:
  // The producer and both clients belong to bucket_, which is declared first because members are
  // initialised in declaration order.
  explicit BucketScript(int frames) : bucket_(frames), producer_(bucket_.GetBucketProducer()) {
    clients_['a'] = bucket_.CreateBucketClient();
    clients_['b'] = bucket_.CreateBucketClient();
    // A fresh bucket hands its buffers out in ring order.
    std::vector<FrameBufferPtr> all;
    // Nothing is given back inside the loop, so each call yields a different buffer and its
    // position in slots_ becomes its slot number. With 0 frames the loop does nothing.
    for (int i = 0; i < frames; ++i) {
      all.push_back(producer_->GetEmptyFrameBuffer());
      slots_.push_back(all.back().get());
    }
    // Giving everything back and resetting the bucket lets every script start with empty slots and
    // slot 0 next.
    for (auto& f : all) producer_->ReleaseEmptyFrameBuffer(f);
    bucket_.Reset();
  }
  // The clients have to be returned here, while bucket_ still exists; members are destroyed only
  // after this body.
  ~BucketScript() {
    for (auto& c : clients_) bucket_.DestroyBucketClient(c.second);
  }

  // Steps share last_ and held_, so their order matters. A failed expectation does not stop the
  // script, and later failures may only follow from the first one.
  void Run(const std::string& script) {
    std::istringstream in(script);
    std::string step;
    while (in >> step) {
      SCOPED_TRACE("step " + step);
      Step(step);
    }
  }

 private:
  // A null pointer matches no slot and gives -1, the same value Expected returns for '-', so "got
  // nothing" needs no separate check.
  int SlotOf(const FrameBufferPtr& f) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i] == f.get()) return static_cast<int>(i);
    return -1;
  }
  // One character holds the slot, so scripts can name slots 0 to 9 only: '3' - '0' is 3.
  static int Expected(char c) { return c == '-' ? -1 : c - '0'; }

  void Step(const std::string& s) {
    switch (s[0]) {
      case 'G': {
        // A failed get overwrites last_ with null, so a script must not follow G- directly with P
        // or E.
        last_ = producer_->GetEmptyFrameBuffer();
        EXPECT_EQ(SlotOf(last_), Expected(s[1]));
        break;
      }
      case 'P': producer_->PutFullFrameBuffer(last_); break;
      case 'E': producer_->ReleaseEmptyFrameBuffer(last_); break;
      case 'X': bucket_.Reset(); break;
      case 'R': {
        FrameBufferPtr f;
        const int rc = clients_[s[1]]->RequestFullFrame(f, 0);
        if (Expected(s[2]) < 0) {
          EXPECT_EQ(rc, CAMERA_STATUS_TIME_OUT);
          EXPECT_EQ(f, nullptr);
        } else {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(SlotOf(f), Expected(s[2]));
          // Only a successful request replaces the entry, so F after a failed R still refers to
          // the earlier frame.
          held_[s[1]] = f;
        }
        break;
      }
      case 'F': {
        const int rc = clients_[s[1]]->ReleaseFullFrame(held_[s[1]]);
        // Only the length is tested: "Fa" has two characters and expects 0, while "Fa-" has three
        // and expects the refusal.
        EXPECT_EQ(rc, s.size() > 2 ? CAMERA_STATUS_PARAMETER_INVALID : 0);
        break;
      }
      case 'C': clients_[s[1]]->Reset(); break;
      case 'S':
        // The last digit is the numeric value of the state. In the two-client script slot 0 is
        // still 2 after Fa, because b holds it, and becomes 0 after Fb.
        EXPECT_EQ(static_cast<int>(slots_[Expected(s[1])]->GetFrameState()), Expected(s[2]));
        break;
      default: FAIL() << "unknown step";
    }
  }

  CFrameBucket bucket_;
  CFrameBucketProducer* producer_;
  std::map<char, CFrameBucketClient*> clients_;
  std::map<char, FrameBufferPtr> held_;
  // Plain addresses used for identity and state checks; the bucket keeps the buffers alive.
  std::vector<CFrameBuffer*> slots_;
  FrameBufferPtr last_;
};

struct ScriptCase {
  const char* name;
  int frames;
  const char* script;
};

// Two traces show how to read these. With 3 slots, "G0 P Ra0 G1 P G2 P G1" leaves 0 held by a and
// 2 the newest, so the ring passes over 0 and reuses 1. In the unmatched release script the reader
// count of slot 0 goes 1, 0, stays 0 on Fa-, then 1 on Rb0, so the last get skips it. Had it
// dropped to -1, Rb0 would only bring it to 0 and the last step would get slot 0.
const ScriptCase kScripts[] = {
    {"producer overwrites the oldest full frame, never the newest", 6,
     "G0 P G1 P G2 P G3 P G4 P G5 P G0 P G1"},
    {"a frame a reader holds is skipped", 3, "G0 P Ra0 G1 P G2 P G1"},
    {"every buffer but the newest held: nothing until a release", 3,
     "G0 P Ra0 G1 P Rb1 G2 P G- Fa G0"},
    {"buffers being filled are skipped", 3, "G0 G1 G2 G-"},
    {"a buffer given back unfilled is empty again", 2, "G0 E S00 G1 P G0"},
    {"one buffer is handed out once until Reset", 1, "G0 P G- Ra0 Fa G- X G0"},
    {"a bucket without buffers gives nothing", 0, "G- Ra-"},
    {"no new frame: -12 at once; client Reset delivers it again", 6, "Ra- G0 P Ra0 Ra- Ca Ra0"},
    {"two clients get the newest; it empties after both released", 6, "G0 P Ra0 Rb0 Fa S02 Fb S00"},
    {"a slow client gets only the newest frame", 6, "G0 P G1 P G2 P Ra2 Ra-"},
    {"a released newest frame is still delivered and then kept", 2, "G0 P Ra0 Fa Rb0 G1 P G-"},
    // The client's slot was refilled with a newer frame while it was away.
    {"a refilled slot is a new frame for the client", 2, "G0 P Ra0 Fa G1 P G0 P Ra0"},
    // An extra release must not leave the count below 0, where the next
    // reader's hold would not protect the frame.
    {"an unmatched release leaves the next reader's hold intact", 3,
     "G0 P Ra0 Fa Fa- Rb0 G1 P G2 P G1"},
    {"Reset gives back a buffer left filling", 2, "G0 X S00 G0"},
};

TEST(FrameBucket, Scripts) {
  for (const auto& c : kScripts) {
    SCOPED_TRACE(c.name);
    // The temporary gives each row a fresh bucket and fresh clients, so rows cannot affect one
    // another.
    BucketScript(c.frames).Run(c.script);
  }
}

TEST(FrameBucket, ErrorIsReturnedUntilCleared) {
  CFrameBucket bucket(6);
  auto* producer = bucket.GetBucketProducer();
  auto* client = bucket.CreateBucketClient();
  auto buf = producer->GetEmptyFrameBuffer();
  producer->PutFullFrameBuffer(buf);

  // A full frame is already waiting, so the request below shows that an error wins over a frame
  // that could be delivered.
  producer->SetError(CAMERA_STATUS_DEVICE_LOST);
  auto sentinel = std::make_shared<CFrameBuffer>();
  FrameBufferPtr frame = sentinel;
  EXPECT_EQ(client->RequestFullFrame(frame, 1000), CAMERA_STATUS_DEVICE_LOST);
  EXPECT_EQ(frame, sentinel);  // untouched
  // A failed request must not leave a reader count behind, or the producer would have to skip this
  // buffer from then on.
  EXPECT_FALSE(buf->isReading());

  // Zero clears the error, and the frame put before it is still there to be delivered.
  producer->SetError(0);
  EXPECT_EQ(client->RequestFullFrame(frame, 0), 0);
  EXPECT_EQ(frame, buf);
  EXPECT_EQ(client->ReleaseFullFrame(frame.get()), 0);
  bucket.DestroyBucketClient(client);
}

TEST(FrameBucket, StatisticsCountPutsAndLostFrames) {
  CFrameBucket bucket(6);
  auto* producer = bucket.GetBucketProducer();
  // Ten puts go round six buffers with no reader. Overwritten frames still count as captured and
  // not as lost, hence 10 + 3 = 13 in total.
  for (int i = 0; i < 10; ++i) producer->PutFullFrameBuffer(producer->GetEmptyFrameBuffer());
  producer->LostFrameCount(3);
  _FrameStatistic stat{};
  EXPECT_EQ(bucket.GetFrameStatisticsInfo(&stat), 0);
  EXPECT_EQ(stat.iTotalFrames, 13);
  EXPECT_EQ(stat.iCapturedFrames, 10);
  EXPECT_EQ(stat.iLostFrames, 3);
  EXPECT_EQ(bucket.GetFrameStatisticsInfo(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST(FrameBucket, ReleaseOfAForeignBufferIsRefused) {
  CFrameBucket bucket(2);
  auto* client = bucket.CreateBucketClient();
  CFrameBuffer foreign;
  // The count of 1 makes a wrongly accepted release visible, since it would fall to 0 and
  // isReading would turn false.
  foreign.ref_reading();
  EXPECT_EQ(client->ReleaseFullFrame(&foreign), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(foreign.isReading());
  EXPECT_EQ(client->ReleaseFullFrame(static_cast<CFrameBuffer*>(nullptr)),
            CAMERA_STATUS_PARAMETER_INVALID);
  bucket.DestroyBucketClient(client);
}

// --- waits ------------------------------------------------------------------------

struct WaitFixture : ::testing::Test {
  // Declared before the producer and the client, which are both obtained from it during
  // initialisation.
  CFrameBucket bucket{6};
  CFrameBucketProducer* producer = bucket.GetBucketProducer();
  CFrameBucketClient* client = bucket.CreateBucketClient();
  ~WaitFixture() override { bucket.DestroyBucketClient(client); }
};

TEST_F(WaitFixture, WakeUpsWithoutANewFrameDoNotEndTheWait) {
  // The client takes and releases this frame first, so the later request has nothing new to return
  // and must really wait.
  producer->PutFullFrameBuffer(producer->GetEmptyFrameBuffer());
  FrameBufferPtr frame;
  ASSERT_EQ(client->RequestFullFrame(frame, 0), 0);
  client->ReleaseFullFrame(frame);

  std::atomic<bool> stop{false};
  std::thread waker([&] {
    // Each SetError notifies the waiting readers.
    while (!stop) {
      // With an error of 0 this only wakes the reader, about every 2 ms, so dozens of wake-ups can
      // fall within the 80 ms wait.
      producer->SetError(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto& clock = tavo::Clock::Instance();
  const auto t0 = clock.now();
  EXPECT_EQ(client->RequestFullFrame(frame, 80), CAMERA_STATUS_TIME_OUT);
  const auto waited = clock.now() - t0;
  stop = true;
  waker.join();
  // After the time-out the pointer is null although it held a frame earlier. An error return
  // behaves differently and leaves the caller's pointer alone.
  EXPECT_EQ(frame, nullptr);
  // A request that gave up at the first wake-up would return after a few milliseconds.
  EXPECT_GE(waited, std::chrono::milliseconds(80));
}

TEST_F(WaitFixture, APutWakesAWaitingReader) {
  std::thread producerThread([&] {
    // The pause gives the reader time to start waiting. If the reader is late, it finds the frame
    // ready and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    producer->PutFullFrameBuffer(producer->GetEmptyFrameBuffer());
  });
  const auto t0 = std::chrono::steady_clock::now();
  FrameBufferPtr frame;
  EXPECT_EQ(client->RequestFullFrame(frame, 30000), 0);
  // The bound is half the 30 s time-out, so it leaves room for a slow machine and still proves
  // that the put ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  producerThread.join();
  // This comes after the join because a failed ASSERT returns at once, and destroying a thread
  // that is still joinable ends the process.
  ASSERT_NE(frame, nullptr);
  // A delivered frame stays full while it is read; it turns empty when its last reader lets go.
  EXPECT_EQ(frame->GetFrameState(), CFrameBuffer::FRAME_FULL);
  EXPECT_TRUE(frame->isReading());
}

TEST_F(WaitFixture, AnErrorEndsAWaitingRequest) {
  std::thread heartbeat([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    producer->SetError(CAMERA_STATUS_DEVICE_LOST);
  });
  const auto t0 = std::chrono::steady_clock::now();
  FrameBufferPtr frame;
  // No frame is ever put here, so only the error can end the request before its time-out.
  EXPECT_EQ(client->RequestFullFrame(frame, 30000), CAMERA_STATUS_DEVICE_LOST);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  heartbeat.join();
}

// --- buffers -------------------------------------------------------------------------

TEST(FrameBuffer, InitGrowsButNeverShrinks) {
  struct Row {
    // The capacity is the largest buffer size asked for so far: 200, 200, 200, 400, 400.
    unsigned frame, buffer, capacity;
    bool moved;
  };
  const Row rows[] = {
      {100, 200, 200, true},  // first allocation
      {50, 100, 200, false},  // smaller: kept
      {200, 200, 200, false},
      {300, 400, 400, true},
      {0, 0, 400, false},
  };
  CFrameBuffer buf;
  // Starting at 1 proves that GetFrameBuf writes the zeros itself when there is no memory yet.
  unsigned cap = 1, expected = 1;
  EXPECT_EQ(buf.GetFrameBuf(&cap, &expected), nullptr);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(expected, 0u);
  uint8_t* before = nullptr;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.buffer);
    // Leaves a nonzero length behind so that Init has something to clear. With an expected size of
    // 0, a cleared length already counts as full.
    buf.SetDataLen(7);
    ASSERT_EQ(buf.Init(r.frame, r.buffer), 0);
    uint8_t* mem = buf.GetFrameBuf(&cap, &expected);
    EXPECT_EQ(cap, r.capacity);
    EXPECT_EQ(expected, r.frame);
    EXPECT_EQ(mem != before, r.moved);
    EXPECT_EQ(buf.IsFull(), r.frame == 0);  // received length back to 0
    before = mem;
  }
}

TEST(FrameBuffer, FrameDataSkipsTheOffset) {
  struct Row {
    unsigned offset, len, skip;
  };
  // Lengths count from the capacity of 128, not the expected 100: offset 16 leaves 112. An offset
  // of 500 is capped at 128, giving a pointer to the end and length 0.
  const Row rows[] = {{0, 128, 0}, {16, 112, 16}, {128, 0, 128}, {500, 0, 128}};
  CFrameBuffer buf;
  ASSERT_EQ(buf.Init(100, 128), 0);
  uint8_t* mem = buf.GetFrameBuf(nullptr, nullptr);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.offset);
    buf.SetFrameOffsetBytes(r.offset);
    unsigned len = 1;
    EXPECT_EQ(buf.GetFrameData(&len), mem + r.skip);
    EXPECT_EQ(len, r.len);
  }
}

TEST(FrameBuffer, FullWhenTheExpectedSizeArrived) {
  CFrameBuffer buf;
  ASSERT_EQ(buf.Init(100, 128), 0);
  buf.SetDataLen(50);
  EXPECT_FALSE(buf.IsFull());
  // Fullness depends on the expected 100 bytes; the 28 spare bytes of the buffer do not matter.
  buf.SetDataLen(100);
  EXPECT_TRUE(buf.IsFull());

  _stImageInfo info{};
  info.uWidth = 640;
  info.uHeight = 480;
  info.dExposureTime = 1234.5;
  // The timestamp needs 33 bits, so cutting it to 32 would give 0x23456789 and fail the check
  // below.
  buf.SetImageInfo(info, 0x123456789ULL);
  _stImageInfo out{};
  buf.GetFrameInfo(out);
  EXPECT_EQ(std::memcmp(&out, &info, sizeof info), 0);
  EXPECT_EQ(buf.GetFrameTimestamp(), 0x123456789ULL);
  buf.SetFrameNo(42);
  EXPECT_EQ(buf.GetFrameNo(), 42u);
}

TEST(FrameBuffer, ReaderCountNeverGoesBelowZero) {
  CFrameBuffer buf;
  buf.SetFrameState(CFrameBuffer::FRAME_FULL);
  buf.ref_reading();
  buf.ref_reading();
  // The count goes from 2 to 1, so this returns false and the state stays full. Only the release
  // that reaches 0 returns true and empties the buffer.
  EXPECT_FALSE(buf.unref_reading());
  EXPECT_EQ(buf.GetFrameState(), CFrameBuffer::FRAME_FULL);
  EXPECT_TRUE(buf.unref_reading());
  EXPECT_EQ(buf.GetFrameState(), CFrameBuffer::FRAME_EMPTY);

  // An extra release changes nothing, not even the state of a buffer the
  // producer is filling.
  buf.SetFrameState(CFrameBuffer::FRAME_FILLING);
  EXPECT_FALSE(buf.unref_reading());
  EXPECT_EQ(buf.GetFrameState(), CFrameBuffer::FRAME_FILLING);
  buf.ref_reading();
  // One reader after the extra release must count as 1; a count that had gone to -1 would now be 0
  // and report no reader.
  EXPECT_TRUE(buf.isReading());
}

// --- programming errors ------------------------------------------------------------

TEST(FrameBucketDeathTest, AtMost31Buffers) {
  { CFrameBucket ok(31); }
  EXPECT_DEATH({ CFrameBucket tooMany(32); }, "src/FrameBucket.*frameNum < 32");
}

TEST(FrameBucketDeathTest, PuttingABufferOfAnotherBucket) {
  CFrameBucket a(2), b(2);
  // The buffer is properly taken from b, so the only thing wrong with the put is which bucket
  // receives it.
  auto foreign = b.GetBucketProducer()->GetEmptyFrameBuffer();
  EXPECT_DEATH(a.GetBucketProducer()->PutFullFrameBuffer(foreign),
               "src/FrameBucket.*it != m_frameList.end\\(\\)");
}

TEST(FrameBucketDeathTest, DestroyingANullClient) {
  CFrameBucket bucket(2);
  // A null client stops the process, whereas releasing a null frame only returns a status.
  EXPECT_DEATH(bucket.DestroyBucketClient(nullptr), "src/FrameBucket.*client != NULL");
}

}  // namespace
