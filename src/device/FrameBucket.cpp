/*
 * Moves camera frames from one receiver to its readers through shared buffers, without copying the
 * pixels. GetEmptyFrame hands out a buffer as filling, PutFullFrame numbers it, makes it the
 * newest and wakes the waiters, RequestFullFrame gives a client that newest frame and counts it as
 * a reader, and ReleaseFullFrame takes the count back. The producer and client handles are thin
 * fronts for the bucket. One mutex guards ring positions, put numbers and client fields; counters,
 * error and interrupt flag are atomics.
 */
#include "device/FrameBucket.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "platform/Clock.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

// --- CFrameBuffer --------------------------------------------------------------

CFrameBuffer::CFrameBuffer()
    : m_state(FRAME_EMPTY),
      m_frameNo(0),
      m_capacity(0),
      m_expectedSize(0),
      m_dataLen(0),
      m_dataOffset(0),
      m_imageInfo(),
      m_readers(0),
      m_timestamp(0),
      m_putSeq(0) {}

CFrameBuffer::~CFrameBuffer() = default;

int CFrameBuffer::Init(unsigned int frameSize, unsigned int bufferSize) {
  // Old memory goes before new is requested, so the two never exist together. Capacity is 0 in
  // between, which keeps it in step with the null pointer if the allocation fails.
  if (m_capacity < bufferSize) {
    m_data.reset();
    m_capacity = 0;
    m_data.reset(new (std::nothrow) uint8_t[bufferSize]);
    if (!m_data) {
      m_expectedSize = frameSize;
      m_dataLen = 0;
      return CAMERA_STATUS_FAILED;
    }
    m_capacity = bufferSize;
  }
  m_expectedSize = frameSize;
  m_dataLen = 0;
  return CAMERA_STATUS_SUCCESS;
}

void CFrameBuffer::SetImageInfo(_stImageInfo& info, unsigned long long timestamp) {
  m_imageInfo = info;
  m_timestamp = timestamp;
}

uint8_t* CFrameBuffer::GetFrameBuf(unsigned int* capacity, unsigned int* expectedSize) {
  if (capacity) *capacity = m_capacity;
  if (expectedSize) *expectedSize = m_expectedSize;
  return m_data.get();
}

uint8_t* CFrameBuffer::GetFrameData(unsigned int* len) {
  // An offset beyond the memory leaves nothing to read rather than a length
  // that wraps.
  const unsigned int offset = std::min(m_dataOffset, m_capacity);
  // The length runs to the end of the memory, not to the received length: capacity 1000 with
  // offset 100 gives 900, however many bytes arrived.
  if (len) *len = m_capacity - offset;
  return m_data ? m_data.get() + offset : nullptr;
}

bool CFrameBuffer::unref_reading() {
  int n = m_readers.load();
  while (n > 0) {
    // A failed exchange reloads n, so the loop tests the fresh count again and cannot take it
    // below 0.
    if (m_readers.compare_exchange_weak(n, n - 1)) {
      // n is the count before the decrement, so 1 marks the last reader.
      if (n != 1) return false;
      m_state.store(FRAME_EMPTY);
      return true;
    }
  }
  return false;
}

// --- CFrameBucketProducer ---------------------------------------------------------

FrameBufferPtr CFrameBucketProducer::GetEmptyFrameBuffer() { return m_bucket->GetEmptyFrame(); }

void CFrameBucketProducer::PutFullFrameBuffer(FrameBufferPtr frame) { m_bucket->PutFullFrame(frame); }

void CFrameBucketProducer::ReleaseEmptyFrameBuffer(FrameBufferPtr frame) {
  m_bucket->PutEmptyFrame(frame);
}

void CFrameBucketProducer::SetError(int error) { m_bucket->SetError(error); }

void CFrameBucketProducer::LostFrameCount(unsigned int n) {
  m_bucket->m_lostFrames.fetch_add(n);
  if (n) m_bucket->Active();
}

// --- CFrameBucketClient -----------------------------------------------------------

int CFrameBucketClient::RequestFullFrame(FrameBufferPtr& frame, int timeoutMs) {
  // A local takes the result, so the caller's old reference is dropped only after the bucket has
  // freed its lock.
  FrameBufferPtr got;
  const int status = m_bucket->RequestFullFrame(*this, timeoutMs, got);
  if (status == CAMERA_STATUS_SUCCESS)
    frame = std::move(got);
  else if (status == CAMERA_STATUS_TIME_OUT)
    frame.reset();
  return status;
}

void CFrameBucketClient::Reset() { m_bucket->ResetClient(*this); }

int CFrameBucketClient::ReleaseFullFrame(CFrameBuffer* frame) { return m_bucket->ReleaseFullFrame(frame); }

int CFrameBucketClient::ReleaseFullFrame(FrameBufferPtr frame) {
  return m_bucket->ReleaseFullFrame(frame.get());
}

// --- CFrameBucket -----------------------------------------------------------------

CFrameBucket::CFrameBucket(int frameNum) {
  TAVO_ASSERT("src/FrameBucket", frameNum < 32);
  for (int i = 0; i < frameNum; ++i) m_frameList.push_back(std::make_shared<CFrameBuffer>());
  m_producer = std::make_unique<CFrameBucketProducer>(this);
  // end() stands for "none yet" in both positions. The list is not changed after this, so stored
  // iterators stay valid.
  m_lastEmpty = m_frameList.end();
  m_newestFull = m_frameList.end();
}

CFrameBucket::~CFrameBucket() {
  // Clients belong to their owner, who destroys them first.
  m_producer.reset();
  m_clientList.clear();
  m_frameList.clear();
}

CFrameBucketClient* CFrameBucket::CreateBucketClient() {
  std::lock_guard<std::mutex> lock(m_frameLock);
  auto* client = new CFrameBucketClient(this);
  m_clientList.push_back(client);
  return client;
}

void CFrameBucket::DestroyBucketClient(CFrameBucketClient* client) {
  TAVO_ASSERT("src/FrameBucket", client != NULL);
  FrameBufferPtr last;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_clientList.remove(client);
    // This drops the client's reference but not the reading count added by RequestFullFrame;
    // ReleaseFullFrame has to take that back.
    last = std::move(client->m_frame);
    delete client;
  }
}

int CFrameBucket::GetFrameStatisticsInfo(_FrameStatistic* stat) const {
  if (!stat) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t received = m_receivedFrames.load();
  const uint32_t lost = m_lostFrames.load();
  stat->iTotalFrames = static_cast<int>(received + lost);
  stat->iCapturedFrames = static_cast<int>(received);
  stat->iLostFrames = static_cast<int>(lost);
  return CAMERA_STATUS_SUCCESS;
}

void CFrameBucket::Reset() {
  std::lock_guard<std::mutex> lock(m_frameLock);
  m_lastEmpty = m_frameList.end();
  // With no newest frame, readers wait for the next put. m_putSeq runs on, so a client that last
  // got number 7 still sees 8 as new.
  m_newestFull = m_frameList.end();
  // A receiver stopped in the middle of a frame leaves its buffer filling;
  // without this it would never be handed out again.
  for (auto& frame : m_frameList)
    if (frame->GetFrameState() == CFrameBuffer::FRAME_FILLING)
      frame->SetFrameState(CFrameBuffer::FRAME_EMPTY);
}

CFrameBucket::FrameList::iterator CFrameBucket::NextInRing(FrameList::iterator it) {
  ++it;
  return it == m_frameList.end() ? m_frameList.begin() : it;
}

FrameBufferPtr CFrameBucket::GetEmptyFrame() {
  std::lock_guard<std::mutex> lock(m_frameLock);
  if (m_frameList.empty()) return nullptr;
  const bool fromNone = m_lastEmpty == m_frameList.end();
  const auto start = fromNone ? m_frameList.begin() : NextInRing(m_lastEmpty);
  if (start == m_lastEmpty) return nullptr;  // one buffer, already handed out

  // The walk ends at the last-empty buffer (not considered again), or after
  // one full round when there is none.
  const auto stop = fromNone ? start : m_lastEmpty;
  auto it = start;
  // The body must run before the test, because start equals stop when nothing was handed out yet.
  // With four buffers and the last one handed out at 1, the walk tries 2, 3 and 0.
  do {
    CFrameBuffer& frame = **it;
    // The newest frame is recognised by position, since its state turns empty once its last reader
    // lets go while other clients may still want it.
    const bool busy = it == m_newestFull || frame.GetFrameState() == CFrameBuffer::FRAME_FILLING ||
                      frame.isReading();
    if (!busy) {
      m_lastEmpty = it;
      frame.SetFrameState(CFrameBuffer::FRAME_FILLING);
      return *it;
    }
    it = NextInRing(it);
  } while (it != stop);
  return nullptr;
}

void CFrameBucket::Active() {
  m_lastActivityNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             tavo::Clock::Instance().now().time_since_epoch())
                             .count());
}

std::chrono::steady_clock::time_point CFrameBucket::LastActivity() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_lastActivityNs.load()));
}

void CFrameBucket::PutFullFrame(const FrameBufferPtr& frame) {
  m_receivedFrames.fetch_add(1);
  Active();
  {
    std::lock_guard<std::mutex> lock(m_frameLock);
    frame->SetFrameState(CFrameBuffer::FRAME_FULL);
    auto it = std::find(m_frameList.begin(), m_frameList.end(), frame);
    TAVO_ASSERT("src/FrameBucket", it != m_frameList.end());
    // Counting starts at 1, so kStartSeq (0) never matches a put, and a refilled buffer counts as
    // new.
    frame->m_putSeq = ++m_putSeq;
    m_newestFull = it;
  }
  m_frameSignal.notify_all();
}

void CFrameBucket::PutEmptyFrame(const FrameBufferPtr& frame) {
  std::lock_guard<std::mutex> lock(m_frameLock);
  // m_lastEmpty still points here, so this buffer is passed over until another one is handed out
  // or Reset runs.
  frame->SetFrameState(CFrameBuffer::FRAME_EMPTY);
}

FrameBufferPtr CFrameBucket::FindFullFrame(uint64_t lastSeq) const {
  if (m_newestFull == m_frameList.end()) return nullptr;
  const FrameBufferPtr& newest = *m_newestFull;
  // The caller holds the frame lock. Skipped frames are not made up for: a client at 3 gets 6
  // after puts 4, 5 and 6.
  return newest->m_putSeq != lastSeq ? newest : nullptr;
}

int CFrameBucket::RequestFullFrame(CFrameBucketClient& client, int timeoutMs,
                                   FrameBufferPtr& frame) {
  if (m_interrupted.load()) return CAMERA_STATUS_NOT_INITIALIZED;
  const int error = m_error.load();
  if (error != 0) return error;

  FrameBufferPtr previous;  // the client's last frame, dropped after the lock
  std::unique_lock<std::mutex> lock(m_frameLock);
  FrameBufferPtr found = FindFullFrame(client.m_lastSeq);
  // A timeout of 0 or less only polls.
  if (!found && timeoutMs > 0) {
    // Runs to the deadline: a spurious wake-up is not a time-out.
    auto& clock = tavo::Clock::Instance();
    const auto deadline = clock.now() + std::chrono::milliseconds(timeoutMs);
    clock.wait_until(m_frameSignal, lock, deadline, [&] {
      found = FindFullFrame(client.m_lastSeq);
      return found || m_error.load() != 0 || m_interrupted.load();
    });
    // Interrupt and error outrank a frame found during the wait. m_lastSeq is still unchanged
    // then, so that frame is not used up.
    if (m_interrupted.load()) return CAMERA_STATUS_NOT_INITIALIZED;
    const int late = m_error.load();
    if (late != 0) return late;
  }
  if (!found) return CAMERA_STATUS_TIME_OUT;
  client.m_lastSeq = found->m_putSeq;
  // Counted under the lock, so GetEmptyFrame cannot pick this buffer in between. Two clients given
  // the same frame need two releases.
  found->ref_reading();
  previous = std::move(client.m_frame);
  client.m_frame = found;
  frame = std::move(found);
  return CAMERA_STATUS_SUCCESS;
}

void CFrameBucket::ResetClient(CFrameBucketClient& client) {
  std::lock_guard<std::mutex> lock(m_frameLock);
  client.m_lastSeq = CFrameBucketClient::kStartSeq;
}

int CFrameBucket::ReleaseFullFrame(CFrameBuffer* frame) {
  std::lock_guard<std::mutex> lock(m_frameLock);
  const bool ours = std::any_of(m_frameList.begin(), m_frameList.end(),
                                [frame](const FrameBufferPtr& f) { return f.get() == frame; });
  // Membership is tested first, so a null or foreign pointer is never dereferenced.
  if (!ours || !frame->isReading()) return CAMERA_STATUS_PARAMETER_INVALID;
  frame->unref_reading();
  return CAMERA_STATUS_SUCCESS;
}

void CFrameBucket::Interrupt() {
  // The flag is set without the lock. Taking and freeing the lock before the notify ensures that a
  // reader which still saw the old value is already waiting, or its wake-up would be lost.
  m_interrupted.store(true);
  { std::lock_guard<std::mutex> lock(m_frameLock); }
  m_frameSignal.notify_all();
}

void CFrameBucket::SetError(int error) {
  m_error.store(error);
  // Readers waiting for a frame return the error at once.
  { std::lock_guard<std::mutex> lock(m_frameLock); }
  m_frameSignal.notify_all();
}
