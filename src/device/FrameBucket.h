// Hand-over of frames from one producer (a transport's frame receiver) to any
// number of readers through a fixed ring of buffers. The producer always gets a
// buffer unless every one is busy, overwriting the oldest full frame but never
// the newest one; a reader always gets the newest full frame and never the
// same frame twice; a buffer that readers hold is never overwritten.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "tavo_camera_types.h"

class CFrameBucket;

// One frame buffer. Its setters take no lock: the receiver fills a buffer only
// while it is in state filling, which neither readers nor the bucket touch.
class CFrameBuffer {
 public:
  enum FrameBufferState : uint32_t {
    FRAME_EMPTY = 0,
    FRAME_FILLING = 1,  // handed to the producer
    FRAME_FULL = 2,
  };

  CFrameBuffer();
  ~CFrameBuffer();
  CFrameBuffer(const CFrameBuffer&) = delete;
  CFrameBuffer& operator=(const CFrameBuffer&) = delete;

  // Grows the memory to bufferSize when it is smaller (never shrinks), sets
  // the expected frame size and clears the received length. Returns 0, or -1
  // (capacity 0) when the memory cannot be had.
  int Init(unsigned int frameSize, unsigned int bufferSize);

  void SetFrameState(FrameBufferState state) { m_state.store(state); }
  FrameBufferState GetFrameState() const { return m_state.load(); }
  void SetFrameNo(unsigned int no) { m_frameNo = no; }
  unsigned int GetFrameNo() const { return m_frameNo; }
  void SetDataLen(unsigned int len) { m_dataLen = len; }
  void SetFrameOffsetBytes(unsigned int offset) { m_dataOffset = offset; }
  void SetImageInfo(_stImageInfo& info, unsigned long long timestamp);
  void GetFrameInfo(_stImageInfo& info) const { info = m_imageInfo; }
  unsigned long long GetFrameTimestamp() const { return m_timestamp; }

  // True when the received length equals the expected size.
  bool IsFull() const { return m_dataLen == m_expectedSize; }
  // The memory; capacity and expected size through the out-pointers if given.
  uint8_t* GetFrameBuf(unsigned int* capacity, unsigned int* expectedSize);
  // The memory after the data offset; *len = bytes from there to the end.
  uint8_t* GetFrameData(unsigned int* len);

  void ref_reading() { m_readers.fetch_add(1); }
  // Drops one reader; the last one empties the buffer and gets true. A count
  // already at 0 stays there (an unmatched release) and the state is kept.
  bool unref_reading();
  bool isReading() const { return m_readers.load() > 0; }

 private:
  friend class CFrameBucket;

  std::atomic<FrameBufferState> m_state;
  unsigned int m_frameNo;
  std::unique_ptr<uint8_t[]> m_data;
  unsigned int m_capacity;
  unsigned int m_expectedSize;
  unsigned int m_dataLen;
  unsigned int m_dataOffset;
  _stImageInfo m_imageInfo;
  std::atomic<int> m_readers;
  unsigned long long m_timestamp;
  // Number of the put that made this buffer full (guarded by the frame lock);
  // readers compare it, not the ring position, to tell a new frame.
  uint64_t m_putSeq;
};

using FrameBufferPtr = std::shared_ptr<CFrameBuffer>;

// The producer's handle.
class CFrameBucketProducer {
 public:
  explicit CFrameBucketProducer(CFrameBucket* bucket) : m_bucket(bucket) {}

  // An empty buffer to fill, or empty when every buffer is busy (the
  // receiver decides whether to count a lost frame).
  FrameBufferPtr GetEmptyFrameBuffer();
  void PutFullFrameBuffer(FrameBufferPtr frame);
  // Gives back a buffer that was not filled.
  void ReleaseEmptyFrameBuffer(FrameBufferPtr frame);
  // 0, or the status every later request returns (-38 after a lost camera).
  void SetError(int error);
  void LostFrameCount(unsigned int n);

 private:
  CFrameBucket* m_bucket;
};

// One reader's handle, made by CFrameBucket::CreateBucketClient.
class CFrameBucketClient {
 public:
  // The newest full frame not yet delivered to this client, waiting up to
  // timeoutMs for one. 0, -12 when none came (frame then empty), or the
  // bucket's error code (frame untouched).
  int RequestFullFrame(FrameBufferPtr& frame, int timeoutMs);
  // 0, or -6 for a buffer of another bucket or one no reader holds.
  int ReleaseFullFrame(CFrameBuffer* frame);
  int ReleaseFullFrame(FrameBufferPtr frame);
  // The current newest frame will be delivered again.
  void Reset();

 private:
  friend class CFrameBucket;
  static constexpr uint64_t kStartSeq = 0;  // no frame delivered

  explicit CFrameBucketClient(CFrameBucket* bucket) : m_bucket(bucket) {}
  ~CFrameBucketClient() = default;

  // Both fields are guarded by the bucket's frame lock: several threads may
  // fetch through one client, and a stream may reopen while one waits.
  CFrameBucket* m_bucket;
  uint64_t m_lastSeq = kStartSeq;  // put number of the frame last delivered
  FrameBufferPtr m_frame;          // keeps the last delivered frame alive
};

class CFrameBucket {
 public:
  static constexpr int kMaxFrames = 31;

  explicit CFrameBucket(int frameNum);
  ~CFrameBucket();
  CFrameBucket(const CFrameBucket&) = delete;
  CFrameBucket& operator=(const CFrameBucket&) = delete;

  CFrameBucketClient* CreateBucketClient();
  void DestroyBucketClient(CFrameBucketClient* client);
  CFrameBucketProducer* GetBucketProducer() { return m_producer.get(); }
  // 0, or -6 for a NULL record.
  int GetFrameStatisticsInfo(_FrameStatistic* stat) const;
  // When the producer last put a frame or counted one lost: the camera was
  // still sending then. The clock's epoch before either happened.
  std::chrono::steady_clock::time_point LastActivity() const;
  // Forgets the ring positions and gives back buffers left filling; called
  // while no stream runs.
  void Reset();
  // For good: every wait for a frame, now and later, returns -5 at once (the
  // bucket's owner is closing).
  void Interrupt();

 private:
  friend class CFrameBucketProducer;
  friend class CFrameBucketClient;
  using FrameList = std::list<FrameBufferPtr>;

  FrameBufferPtr GetEmptyFrame();
  void PutFullFrame(const FrameBufferPtr& frame);
  void PutEmptyFrame(const FrameBufferPtr& frame);
  int RequestFullFrame(CFrameBucketClient& client, int timeoutMs, FrameBufferPtr& frame);
  void ResetClient(CFrameBucketClient& client);
  FrameBufferPtr FindFullFrame(uint64_t lastSeq) const;
  int ReleaseFullFrame(CFrameBuffer* frame);
  void SetError(int error);
  FrameList::iterator NextInRing(FrameList::iterator it);

  std::atomic<int> m_error{0};
  std::atomic<bool> m_interrupted{false};
  FrameList m_frameList;
  std::list<CFrameBucketClient*> m_clientList;
  std::unique_ptr<CFrameBucketProducer> m_producer;
  mutable std::mutex m_frameLock;
  std::condition_variable m_frameSignal;
  FrameList::iterator m_lastEmpty;   // buffer last handed to the producer
  FrameList::iterator m_newestFull;  // buffer most recently put full
  uint64_t m_putSeq = 0;             // puts so far (under the frame lock)
  std::atomic<uint32_t> m_receivedFrames{0};
  std::atomic<uint32_t> m_lostFrames{0};
  std::atomic<int64_t> m_lastActivityNs{0};  // since the clock's epoch
  void Active();
};
