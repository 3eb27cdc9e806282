// The controller's frame path: starting and stopping acquisition, the
// acquisition thread of callback mode, fetching the newest raw frame,
// describing it (with the optional software resize), turning it into the
// output image while driving auto exposure, white balance and the image
// processor, releasing it, the one-call getters, the transfer mode and the
// stream reopening every reconfiguring operation uses.
//
// Lock order: m_threadJoinLock, then m_ctrlLock, then the device handle's
// lock. The acquisition thread never takes m_threadJoinLock, so Play and
// Pause can wait for it without m_ctrlLock.
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "camera/CameraControl.h"
#include "device/FrameBucket.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"

namespace {

// One wait bounds how long the thread can sit in the bucket before it looks at the exit flag
// again, so a join in StopCamThread can last about this long plus a running callback.
constexpr unsigned int kThreadFetchWaitMs = 1000;
constexpr auto kThreadRetryPause = std::chrono::milliseconds(5);
// Two weights multiplied sum up to 4096 * 4096 = 2^24 over the four neighbours, so a blended 8-bit
// sample is at most 255 * 2^24, which still fits 32 bits unsigned.
constexpr uint32_t kWeightOne = 4096;  // 12-bit fixed point
constexpr int kWeightShift = 24;       // two weights multiplied
// With this cap a 32-bit window value times the factor stays below 2^48, far inside int64_t.
constexpr int64_t kMaxWindowFactor = 1 << 16;

// The controller whose acquisition thread this is, if any.
thread_local const CameraControl* t_acquisitionOf = nullptr;

tavo::Clock::time_point Now() { return tavo::Clock::Instance().now(); }

// The bucket waits an int; longer waits are as good as endless.
int BucketWaitMs(unsigned int ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

// Mono and Bayer types of 8 bits: one byte a sample, one sample a pixel.
bool OneBytePerSample(uint32_t mediaType) {
  // The top byte must be 0x01 and the next one holds the bits of a pixel: 0x01080001 passes, while
  // 0x01100003 with its 16 bits does not.
  return (mediaType >> 24) == 0x01 && ((mediaType >> 16) & 0xFF) == 8;
}

// Cell index and 12-bit weight of output cell `j` for a source of `size`
// samples resized to `outSize`.
void CellAndWeight(int size, int outSize, int j, int* cell, uint32_t* weight) {
  // Positions count 2 x 2 cells, not samples. For size 10 and outSize 8 the scale is 1.25: cell j
  // = 1 lies at 1.25, so the cell is 1 and its weight 0.75 * 4096 = 3072, leaving 1024 for cell 2.
  const double scale = static_cast<double>(size) / static_cast<double>(outSize);
  const double pos = scale * j;
  const int ix = static_cast<int>(pos);
  // Index of the last whole cell, given size >= 2: a size of 10 gives 4, and an odd size of 9
  // gives 3, which leaves the last sample unused.
  const int limit = (size - 2) / 2;
  double frac = 0.0;
  if (ix >= 0) {
    *cell = std::min(limit, ix);
    // At or past the last cell the fraction is forced to 0 and the weight becomes 4096.
    // InterLinearResize relies on this to skip the neighbour that does not exist.
    frac = limit > ix ? pos - ix : 0.0;
  } else {
    *cell = 0;
  }
  *weight = static_cast<uint32_t>((1.0 - frac) * kWeightOne);
}

int64_t ClampWindowFactor(uint32_t readMode) {
  // Widened before adding 1, so a read mode of UINT32_MAX cannot wrap to 0. The result lies in
  // 1..65536 and can be used as a divisor.
  return std::min<int64_t>(int64_t{readMode} + 1, kMaxWindowFactor);
}

unsigned int ToWindowValue(int64_t v) {
  // A negative value would turn into a huge unsigned one if it were cast directly; it becomes 0
  // here.
  return static_cast<unsigned int>(std::clamp<int64_t>(v, 0, UINT32_MAX));
}

}  // namespace

// ---- the acquisition thread ------------------------------------------------------

bool CameraControl::OnOwnCamThread() const { return t_acquisitionOf == this; }

// The exit flag alone is not enough, because starting a thread clears it for everybody. A thread
// that outlived its turn still ends, as its generation no longer matches.
bool CameraControl::CamThreadRuns(uint64_t generation) const {
  return !m_bThreadExit.load() && m_camThreadGen.load() == generation;
}

bool CameraControl::InCallbackMode() {
  std::lock_guard<std::mutex> guard(m_callbackLock);
  return m_grabMode == 1;
}

// Call with m_ctrlLock held and m_hCamThread empty: assigning over a std::thread that is still
// joinable would terminate the process.
void CameraControl::StartCamThread() {
  // The generation and the flag are set before the thread exists. In the other order its first
  // CamThreadRuns could see the old values and end the loop at once.
  const uint64_t generation = ++m_camThreadGen;
  m_bThreadExit = false;
  m_hCamThread = std::make_unique<std::thread>(&CameraControl::uiCamThread, this, generation);
  m_camThreadId = m_hCamThread->get_id();
}

// Enter with m_ctrlLock held exactly once through `lock`. The mutex is taken recursively
// elsewhere, and with a second hold the unlock below would not free it, so the join would never
// end. It is held again on return, but other threads may have changed the state in between.
void CameraControl::StopCamThread(CtrlLock& lock) {
  if (!m_hCamThread) return;
  TLOG_T("m_hCamThread Exit = %p\n", static_cast<void*>(m_hCamThread.get()));
  m_bThreadExit = true;
  // The thread cannot wait for its own end: it stops after this frame and
  // is joined by the next Play or by the close.
  if (OnOwnCamThread()) return;
  // Taken out of the member while the lock is still held, so whoever gets m_ctrlLock during the
  // join finds no thread to stop or join a second time.
  std::unique_ptr<std::thread> thread = std::move(m_hCamThread);
  // Read before the join, since a joined std::thread reports an empty id.
  const std::thread::id id = thread->get_id();
  // The thread takes m_ctrlLock to release its frames: join without it.
  lock.unlock();
  if (thread->joinable()) thread->join();
  lock.lock();
  // Cleared only if it still names the joined thread; an id recorded meanwhile for another thread
  // stays.
  if (m_camThreadId.load() == id) m_camThreadId = std::thread::id();
  thread.reset();
  TLOG_T("Un QuorCamera CamThread!!! = %p\n", static_cast<void*>(nullptr));
}

// Each round fetches a frame, hands it to the callback and releases it. The frame is in the held
// list for that whole time, so the callback may use the data only until it returns.
void CameraControl::uiCamThread(uint64_t generation) {
  t_acquisitionOf = this;
  while (CamThreadRuns(generation)) {
    try {
      void* frame = nullptr;
      if (CameraGetRawImageBuffer(&frame, kThreadFetchWaitMs) != CAMERA_STATUS_SUCCESS) {
        // Some failures, such as a closing controller, return without any wait, and without this
        // pause the loop would spin on them.
        tavo::Clock::Instance().sleep_for(kThreadRetryPause);
        continue;
      }
      CameraFrameCallback callback;
      void* context;
      {
        // Function and context are copied under one lock, so a callback is not called with the
        // context of another even if CameraSetCallbackFunction runs at this moment.
        std::lock_guard<std::mutex> guard(m_callbackLock);
        callback = m_pFrameCallback;
        context = m_pFrameCallbackContext;
      }
      if (callback) {
        _stImageInfo info{};
        unsigned char* data = CameraGetImageInfo(frame, &info);
        // The callback runs without any lock of ours.
        if (data) callback(this, data, &info, context);
      }
      // Taken only after the callback has returned, so a slow callback does not block the other
      // methods, and the callback can itself call Pause or Play.
      CtrlLock lock(m_ctrlLock);
      ReleaseFrameLocked(frame);
    } catch (const std::exception& e) {
      // An exception that left the thread function would end the whole process, so it is logged
      // and the loop goes on.
      TLOG_Q("acquisition thread: %s\n", e.what());
      tavo::Clock::Instance().sleep_for(kThreadRetryPause);
    }
  }
  t_acquisitionOf = nullptr;
}

// ---- play and pause -------------------------------------------------------------------

int CameraControl::CameraPlay() {
  std::unique_lock<std::mutex> joins(m_threadJoinLock, std::defer_lock);
  // Another thread may hold m_threadJoinLock while it waits for this very thread to end. Taking it
  // from a callback would then deadlock, so the acquisition thread goes without it.
  if (!OnOwnCamThread()) joins.lock();
  CtrlLock lock(m_ctrlLock);
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  // A second Play changes nothing. For the same reason a callback registered while already playing
  // gets its thread only after a Pause and a new Play.
  if (m_bPlaying) return CAMERA_STATUS_SUCCESS;

  if (InCallbackMode()) {
    // A thread asked to end from its own callback: on that thread it simply
    // goes on; elsewhere it is joined before a new one starts.
    if (m_hCamThread && m_bThreadExit) {
      if (OnOwnCamThread())
        m_bThreadExit = false;
      else
        StopCamThread(lock);
    }
    if (!m_hCamThread) StartCamThread();
  }
  if (UD_StartCapture() != CAMERA_STATUS_SUCCESS) {
    // The camera is gone; the keep-alive watcher brings it back, and the
    // play state makes capture restart then.
    TLOG_T("CAMERA_STATUS_DEVICE_LOST!!!!\n");
    EnterLostState();
  }
  Img_Enable();
  // Recorded even when capture could not start: OpenStreamAtCurrentResolution restarts capture
  // only if this flag is set. The caller sees success in both cases.
  m_bPlaying = true;
  m_lastFrameTime = Now();
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraPause() {
  std::unique_lock<std::mutex> joins(m_threadJoinLock, std::defer_lock);
  if (!OnOwnCamThread()) joins.lock();
  CtrlLock lock(m_ctrlLock);
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (m_bPlaying) {
    // Capture stops before the thread is joined, and only if it was running.
    UD_StopCapture();
    m_bPlaying = false;
  }
  // Also reached when nothing is playing, so a Pause from another thread joins a thread that was
  // paused earlier from its own callback.
  StopCamThread(lock);
  return CAMERA_STATUS_SUCCESS;
}

// A null callback is refused, so one can be replaced but not removed. Once a call has succeeded,
// the one-call getters refuse to work, because the acquisition thread takes the frames.
int CameraControl::CameraSetCallbackFunction(CameraFrameCallback cb, void* context,
                                             CameraFrameCallback* previous) {
  if (!cb) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::mutex> guard(m_callbackLock);
  // Written only when the new callback is accepted, and under the same lock as the exchange, so
  // the caller gets exactly the one it replaced.
  if (previous) *previous = m_pFrameCallback;
  m_pFrameCallback = cb;
  m_pFrameCallbackContext = context;
  m_grabMode = 1;  // for the rest of the controller's life
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetDisplayCallbackFun(CameraDisplayCallback cb, void* context,
                                               CameraDisplayCallback* previous) {
  // Without a display object the callback is refused, and `previous` is left untouched.
  if (!cb || !m_pDisplay) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::mutex> guard(m_callbackLock);
  if (previous) *previous = m_pDisplayCallback;
  m_pDisplayCallback = cb;
  m_pDisplayCallbackContext = context;
  return CAMERA_STATUS_SUCCESS;
}

// ---- frame handles ------------------------------------------------------------------------

void CameraControl::HoldFrame(const std::shared_ptr<CFrameBuffer>& frame) {
  // The list shares ownership of the buffer. That keeps the plain pointer given out as a handle
  // valid until ReleaseHeldFrame takes the entry out.
  std::lock_guard<std::mutex> guard(m_heldLock);
  m_heldFrames.push_back(frame);
}

// The handle is only compared by address and not dereferenced, so an unknown or already released
// one gives null. The returned shared pointer keeps the buffer alive while the caller works on it,
// even if another thread releases the frame.
std::shared_ptr<CFrameBuffer> CameraControl::HeldFrame(void* frame) {
  if (!frame) return nullptr;
  std::lock_guard<std::mutex> guard(m_heldLock);
  for (const auto& held : m_heldFrames)
    if (held.get() == frame) return held;
  return nullptr;
}

// Finding and erasing happen under one lock, so of two releases of the same handle one gets the
// buffer and the other gets CAMERA_STATUS_PARAMETER_INVALID. The buffer cannot go back to the
// bucket twice.
int CameraControl::ReleaseHeldFrame(void* frame) {
  std::shared_ptr<CFrameBuffer> held;
  {
    std::lock_guard<std::mutex> guard(m_heldLock);
    auto it = std::find_if(m_heldFrames.begin(), m_heldFrames.end(),
                           [frame](const auto& f) { return f.get() == frame; });
    if (it == m_heldFrames.end()) return CAMERA_STATUS_PARAMETER_INVALID;
    held = std::move(*it);
    m_heldFrames.erase(it);
  }
  // Done after m_heldLock is dropped, so that lock is not held while calling into the bucket.
  if (m_pBucketClient) m_pBucketClient->ReleaseFullFrame(held);
  return CAMERA_STATUS_SUCCESS;
}

// With one trigger pending, the fetch lowers the count from 1 to 0 and the release of that frame
// then stops the stream. With more pending, the stream goes on.
void CameraControl::EmulatedTriggerStopRule() {
  if (m_cameraParam.sLoadMode.iTriggerMode == TRIGGER_MODE_SOFTWARE && m_bEmulateSoftTrigger &&
      m_softTriggerCount == 0)
    UD_StopStream();
}

// The caller holds m_ctrlLock, which guards the trigger count and the parameters the stop rule
// reads. The rule runs only after a real release, so a wrong handle does not stop the stream.
int CameraControl::ReleaseFrameLocked(void* frame) {
  const int r = ReleaseHeldFrame(frame);
  if (r != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("release of frame %p that is not held\n", frame);
    return r;
  }
  EmulatedTriggerStopRule();
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraReleaseFrameHandle(void* frame) {
  CtrlLock lock(m_ctrlLock);
  return ReleaseFrameLocked(frame);
}

// ---- raw fetch -------------------------------------------------------------------------------

int CameraControl::CameraGetRawImageBuffer(void** frame, unsigned int waitMs) {
  if (!frame) return CAMERA_STATUS_PARAMETER_INVALID;
  *frame = nullptr;
  if (m_closing) return CAMERA_STATUS_NOT_INITIALIZED;
  if (KLive_IsRegister()) {
    // Lost: nothing is asked of the camera until the watcher brings it back.
    tavo::Clock::Instance().sleep_for(std::chrono::milliseconds(10));
    return CAMERA_STATUS_DEVICE_LOST;
  }
  CFrameBucketClient* client = m_pBucketClient;
  if (!client) return CAMERA_STATUS_FAILED;
  FrameBufferPtr buf;
  // Waits without taking m_ctrlLock, so other threads can pause, release or reconfigure meanwhile.
  const int r = client->RequestFullFrame(buf, BucketWaitMs(waitMs));

  // The close may have begun during the wait. The buffer is not in the held list yet, so nobody
  // else would give it back.
  if (m_closing) {
    if (buf) client->ReleaseFullFrame(buf);
    return CAMERA_STATUS_NOT_INITIALIZED;
  }
  CtrlLock lock(m_ctrlLock);
  if (r != CAMERA_STATUS_SUCCESS || !buf) return NoFrameRule(r);
  if (m_cameraParam.sLoadMode.iTriggerMode == TRIGGER_MODE_SOFTWARE && m_bEmulateSoftTrigger) {
    // In emulated mode each delivered frame uses up one pending trigger. With a count of 2 and no
    // new trigger, two frames are delivered and a third goes straight back to the bucket.
    if (m_softTriggerCount == 0) {
      client->ReleaseFullFrame(buf);
      return CAMERA_STATUS_FRAME_DISCARDED;
    }
    --m_softTriggerCount;
  }
  // Entered in the list before the handle is given out, so the caller can describe or release it
  // at once.
  HoldFrame(buf);
  *frame = buf.get();
  m_lastFrameTime = Now();
  return CAMERA_STATUS_SUCCESS;
}

// ---- describing a frame ---------------------------------------------------------------------

int CameraControl::InterLinearResize(const uint8_t* src, uint8_t* dst, const _stImageInfo* srcInfo,
                                     int outWidth, int outHeight) {
  // Every output sample is blended only from samples at the same place in neighbouring 2 x 2
  // cells. Red mixes with red and blue with blue, so a Bayer image keeps its pattern. The caller
  // has checked the type, the sizes and the room in both buffers.
  const int w = static_cast<int>(srcInfo->uWidth);
  const int h = static_cast<int>(srcInfo->uHeight);
  const int cellsX = outWidth / 2;
  std::vector<int> cellX(static_cast<size_t>(std::max(cellsX, 0)));
  std::vector<uint32_t> weightX(cellX.size());
  // The column cells and weights are the same for every row, so they are worked out once.
  for (int j = 0; j < cellsX; ++j) CellAndWeight(w, outWidth, j, &cellX[j], &weightX[j]);
  if (outHeight < 2) return CAMERA_STATUS_SUCCESS;

  // Rows are taken as packed: one byte a pixel and no padding at the end.
  const size_t stride = static_cast<size_t>(w);
  for (int i = 0; i < outHeight / 2; ++i) {
    int cellY;
    uint32_t wy;
    CellAndWeight(h, outHeight, i, &cellY, &wy);
    const uint32_t wy2 = kWeightOne - wy;
    // A cell spans two rows, so cell 3 starts at row 6; r0 and r1 are its upper and lower row.
    const uint8_t* r0 = src + stride * (2 * static_cast<size_t>(cellY));
    const uint8_t* r1 = r0 + stride;
    // Rows below are read only where their weight is not 0: at the last
    // cell they lie outside the image.
    const uint8_t* r2 = wy2 ? r0 + 2 * stride : r0;
    const uint8_t* r3 = wy2 ? r1 + 2 * stride : r1;
    uint8_t* d0 = dst + static_cast<size_t>(outWidth) * (2 * static_cast<size_t>(i));
    uint8_t* d1 = d0 + outWidth;
    for (int j = 0; j < cellsX; ++j) {
      const size_t c = 2 * static_cast<size_t>(cellX[j]);
      const uint32_t wx = weightX[j];
      const uint32_t wx2 = kWeightOne - wx;
      const size_t c2 = wx2 ? c + 2 : c;  // likewise for the columns
      // Blends vertically in both columns, then horizontally. With no vertical part (wy = 4096),
      // samples 100 and 200 and wx = 3072, a is 409600 and b is 819200; a * 3072 + b * 1024
      // shifted by 24 gives 125. The shift drops the fraction.
      auto sample = [&](const uint8_t* far, const uint8_t* near, size_t col, size_t col2) {
        const uint32_t a = uint32_t{far[col]} * wy2 + uint32_t{near[col]} * wy;
        const uint32_t b = uint32_t{far[col2]} * wy2 + uint32_t{near[col2]} * wy;
        return static_cast<uint8_t>((a * wx + b * wx2) >> kWeightShift);
      };
      d0[2 * j] = sample(r2, r0, c, c2);
      d0[2 * j + 1] = sample(r2, r0, c + 1, c2 + 1);
      d1[2 * j] = sample(r3, r1, c, c2);
      d1[2 * j + 1] = sample(r3, r1, c + 1, c2 + 1);
    }
  }
  return CAMERA_STATUS_SUCCESS;
}

// Reads m_curResolution, so call it with m_ctrlLock held.
bool CameraControl::FitsOutputSize(const _stImageInfo& info) const {
  const int outW = m_curResolution.iWidthOut, outH = m_curResolution.iHeightOut;
  if (outW == 0 || outH == 0) return true;  // no custom output size
  // Rounds down to even as the resize does: a set width of 641 admits frames up to 640 wide.
  // Smaller frames fit as well.
  return int64_t{info.uWidth} <= (outW & ~1) && int64_t{info.uHeight} <= (outH & ~1);
}

// On success `info` describes the resized image and `out` points into m_pResizeBuffer, which the
// next resize overwrites or replaces. On failure both are left as they were and the caller goes on
// with the original frame.
int CameraControl::ResizeCustomOutput(const uint8_t* data, unsigned int len, _stImageInfo* info,
                                      uint8_t** out) {
  int outW, outH, maxW, maxH;
  {
    // The sizes are copied so that m_ctrlLock need not be held during the resize itself.
    CtrlLock lock(m_ctrlLock);
    outW = m_curResolution.iWidthOut;
    outH = m_curResolution.iHeightOut;
    maxW = m_devCfg.sSensorCfg.sResolutionRange.iWidthMax;
    maxH = m_devCfg.sSensorCfg.sResolutionRange.iHeightMax;
  }
  if (outW == 0 || outH == 0) return CAMERA_STATUS_FAILED;  // no custom output size
  // Only one-byte samples can be resized; cells are whole 2 x 2 blocks.
  const int64_t srcW = info->uWidth, srcH = info->uHeight;
  // Odd sizes lose one sample, so 641 x 481 becomes 640 x 480, and a size of 1 becomes 0 and is
  // refused below.
  outW &= ~1;
  outH &= ~1;
  // Enlarging is allowed up to the sensor's largest size, or up to the frame's own size if that is
  // larger.
  const int64_t limitW = std::max<int64_t>(srcW, maxW), limitH = std::max<int64_t>(srcH, maxH);
  std::lock_guard<std::mutex> guard(m_resizeLock);
  // Both sides are 32-bit values from the camera: their product fits 64 bits unsigned.
  const uint64_t srcPixels = uint64_t{info->uWidth} * info->uHeight;
  // The comparison with `len` keeps the resize from reading past the frame, whatever size its
  // header claims. The INT32_MAX test comes before the int product below, which could otherwise
  // overflow.
  if (!OneBytePerSample(info->uMediaType) || srcW < 2 || srcH < 2 || srcPixels > len ||
      outW < 2 || outH < 2 || outW > limitW || outH > limitH ||
      int64_t{outW} * outH > INT32_MAX) {
    // Once per refused combination, not once per frame.
    RefusedResize& last = m_resizeRefused;
    if (last.width != outW || last.height != outH || last.mediaType != info->uMediaType) {
      last = {outW, outH, info->uMediaType};
      TLOG_Q("output size %dx%d not applied to a %ux%u frame of type 0x%08X\n", outW, outH,
             info->uWidth, info->uHeight, info->uMediaType);
    }
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  const int32_t size = outW * outH;
  // The buffer only grows here; its old content is not needed, so nothing is copied over.
  if (!m_pResizeBuffer || m_resizeBufferSize < size) {
    m_pResizeBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    m_resizeBufferSize = size;
  }
  InterLinearResize(data, m_pResizeBuffer.get(), info, outW, outH);
  // Changed only after the resize, which reads the source size from this same structure.
  info->uWidth = static_cast<uint32_t>(outW);
  info->uHeight = static_cast<uint32_t>(outH);
  info->uBytes = static_cast<uint32_t>(size);
  *out = m_pResizeBuffer.get();
  return CAMERA_STATUS_SUCCESS;
}

// The returned data stays usable only while the frame is held: the shared pointer taken here ends
// with the method, and the resized copy lasts only until the next resize.
unsigned char* CameraControl::CameraGetImageInfo(void* frame, _stImageInfo* info) {
  if (!info) return nullptr;
  std::shared_ptr<CFrameBuffer> buf = HeldFrame(frame);
  if (!buf) {
    TLOG_Q("frame %p is not held\n", frame);
    return nullptr;
  }
  unsigned int len = 0;
  uint8_t* data = buf->GetFrameData(&len);
  buf->GetFrameInfo(*info);
  if (!data) return nullptr;
  // The image processor reads uBytes: never more than the buffer holds.
  if (info->uBytes > len) {
    TLOG_Q("frame of %u bytes claims %u\n", len, info->uBytes);
    info->uBytes = len;
  }
  uint8_t* resized = nullptr;
  // A refused resize is no error here: the caller gets the original image, which may be larger
  // than the output size it set. FetchAndProcess checks for that before writing into a caller's
  // buffer.
  if (ResizeCustomOutput(data, len, info, &resized) == CAMERA_STATUS_SUCCESS) return resized;
  return data;
}

int CameraControl::CameraGetFrameHead(_stImageInfo* info, int width, int height) {
  TAVO_ASSERT("src/CameraControl", info != nullptr);
  Img_GetImageInfo(info);
  // If either side is 0, the size from Img_GetImageInfo stays. Otherwise uBytes counts one byte a
  // pixel, so 640 x 480 gives 307200.
  if (width != 0 && height != 0) {
    info->uWidth = static_cast<uint32_t>(width);
    info->uHeight = static_cast<uint32_t>(height);
    info->uBytes = static_cast<uint32_t>(int64_t{width} * height);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetImageTimestamp(void* frame, unsigned long long* timestamp) {
  if (!frame || !timestamp) return CAMERA_STATUS_PARAMETER_INVALID;
  std::shared_ptr<CFrameBuffer> buf = HeldFrame(frame);
  if (!buf) return CAMERA_STATUS_PARAMETER_INVALID;
  *timestamp = buf->GetFrameTimestamp();
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetFrameStatistic(_FrameStatistic* statistic) {
  if (!statistic) return CAMERA_STATUS_PARAMETER_INVALID;
  // A copy of the shared pointer keeps the bucket alive during the call even if the member is
  // replaced meanwhile.
  const std::shared_ptr<CFrameBucket> bucket = m_pFrameBucket;
  // Without a bucket the counts are reported as zeros, with success.
  if (!bucket) {
    *statistic = _FrameStatistic{};
    return CAMERA_STATUS_SUCCESS;
  }
  return bucket->GetFrameStatisticsInfo(statistic);
}

int CameraControl::CameraResetTimestamp() {
  ClrTimeStamp();
  return CAMERA_STATUS_SUCCESS;
}

// ---- processing ---------------------------------------------------------------------------

int CameraControl::CameraAECtl(CameraParam03* param, unsigned char* data, _stImageInfo* info) {
  if (m_ispCapability[3] == 0) return CAMERA_STATUS_SUCCESS;  // no auto exposure
  _tIspAe& ae = param->sLoadMode.sIspAe;
  const _tIspWb& wb = param->sLoadMode.sIspWb;
  // Passes in the recorded white balance gains before the frame is measured. They are the gains
  // from before this frame, as CameraWbCtl runs later.
  mExposure.AEGetWhiteBalance(wb.uGainR, wb.uGainG, wb.uGainB);
  unsigned int lines = 0;
  unsigned int gain = ae.uAnalogGain;
  mExposure.AEProcess(info, data, static_cast<int>(param->uAeStatMode), &lines, &gain);

  const double lineTime = info->dLineTime;
  // With auto exposure off the record keeps what the setters put there: a
  // frame taken before a manual change must not write the old values back.
  if (ae.uAeState == 1) {
    ae.uAnalogGain = gain;
    // The exposure is kept as time: 500 lines of 20 time units each are recorded as 10000. Without
    // a line time the old value stays.
    if (lineTime > 0.0) ae.dExposureTime = lines * lineTime;
  }
  const double frameExposure = info->dExposureTime;
  // Rounded to the nearest line: a frame time of 9995 at 20 a line is 499.75 and counts as 500.
  // Cutting it off would give 499 and send the same setting to the camera again.
  const unsigned int frameLines =
      lineTime == 0.0 ? 0u : static_cast<unsigned int>(frameExposure / lineTime + 0.5);
  if (ae.uAeState == 1) {
    // Compared with what this frame was taken with, so the camera is written to only when exposure
    // or gain has to change.
    if (lines != frameLines) Img_SetExposureLines(lines);
    if (ae.uAeState == 1 && ae.uAnalogGain != info->uAnalogGain) Img_SetGain(ae.uAnalogGain);
  }
  // CameraWbCtl reads m_curY, so auto exposure has to run first. Where the camera has no auto
  // exposure, this line is not reached and the old value stays.
  mExposure.CE_GetCameraCurY(&m_curY);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraWbCtl(CameraParam03* param, unsigned char* data, _stImageInfo* info) {
  _tIspWb& wb = param->sLoadMode.sIspWb;
  // The gains go in by pointer, so new ones land directly in the parameter record, and
  // CameraISPProsess uses them for this same frame.
  mWb.WbProcess(data, info, &wb.uGainR, &wb.uGainG, &wb.uGainB,
                static_cast<int>(param->uWbStatSwitch), m_curY);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraRawDataStatistics(CameraParam03* param, unsigned char* data,
                                           _stImageInfo* info) {
  CameraAECtl(param, data, info);
  CameraWbCtl(param, data, info);
  {
    // Taking and dropping the mutex before the notify closes a gap: a thread that holds it between
    // checking its condition and going to sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> guard(m_wbMutex);
  }
  m_wbCond.notify_all();
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraISPProsess(CameraParam03* param, _stImageInfo* inInfo,
                                    unsigned char* inData, _stImageInfo* outInfo,
                                    unsigned char* outData) {
  uint8_t r = 0, gr = 0, gb = 0, b = 0;
  // These averages come from mExposure, so CameraRawDataStatistics should have seen the frame
  // before it is processed.
  mExposure.CE_GetCameraAvgRgb(&r, &gr, &gb, &b);
  mIsp.IspSetAvgRGB(r, gr, gb, b);
  const _tIspWb& wb = param->sLoadMode.sIspWb;
  // A frame the processor refuses has no output image: say so.
  return mIsp.ISPProcess(inInfo, inData, outInfo, outData, wb.uGainR, wb.uGainG, wb.uGainB);
}

// `info` describes the raw frame on entry and the output image after success; on failure it still
// describes the raw frame. The buffer size is not passed, so the caller must provide enough room
// in outData.
int CameraControl::CameraGetOutImageBuffer(_stImageInfo* info, unsigned char* inData,
                                           unsigned char* outData) {
  CtrlLock lock(m_ctrlLock);
  if (!info || !inData || !outData) return CAMERA_STATUS_PARAMETER_INVALID;
  CameraRawDataStatistics(&m_cameraParam, inData, info);
  // The processor reads the input description while it fills the output one, so the two need
  // separate structures.
  _stImageInfo out{};
  const int r = CameraISPProsess(&m_cameraParam, info, inData, &out, outData);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  *info = out;
  return CAMERA_STATUS_SUCCESS;
}

// ---- one-call getters ----------------------------------------------------------------------

int CameraControl::FetchAndProcess(unsigned char* out, _stImageInfo* info,
                                   unsigned long long* timestamp, unsigned int waitMs,
                                   bool intoRgbFrame, unsigned char** result) {
  void* frame = nullptr;
  // Every reason for having no frame is reported as CAMERA_STATUS_FAILED. Past this line the frame
  // is held, and the returns below come only after it was released.
  if (CameraGetRawImageBuffer(&frame, waitMs) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FAILED;
  if (timestamp) CameraGetImageTimestamp(frame, timestamp);
  _stImageInfo local{};
  unsigned char* data = CameraGetImageInfo(frame, &local);
  // Held from here to the end, also through CameraGetOutImageBuffer, which locks m_ctrlLock again;
  // this works only because the mutex is recursive.
  CtrlLock lock(m_ctrlLock);
  int r = CAMERA_STATUS_FAILED;
  if (data && !intoRgbFrame && !FitsOutputSize(local)) {
    // The caller sized its buffer for the output size it set: a frame the
    // resize refused is larger, and is not written.
    TLOG_Q("frame of %ux%u not written: the output size is %dx%d\n", local.uWidth, local.uHeight,
           m_curResolution.iWidthOut, m_curResolution.iHeightOut);
    data = nullptr;
  }
  if (data && intoRgbFrame) {
    // Room for the widest output pixel (4 bytes).
    const uint64_t need = uint64_t{local.uWidth} * local.uHeight * 4;
    // A 1920 x 1080 frame needs 8294400 bytes. An empty frame, or one whose need does not fit the
    // 32-bit m_rgbFrameSize, fails without being processed.
    if (need > 0 && need <= UINT32_MAX) {
      if (!mpRGBFrame || m_rgbFrameSize < need) {
        // Freed first, so the old and the new buffer do not take up memory together. If the
        // allocation then throws, the null pointer makes the next call allocate again whatever
        // m_rgbFrameSize says.
        mpRGBFrame.reset();
        mpRGBFrame = std::make_unique<uint8_t[]>(static_cast<size_t>(need));
        m_rgbFrameSize = static_cast<uint32_t>(need);
      }
      out = mpRGBFrame.get();
    } else {
      data = nullptr;
    }
  }
  if (data) r = CameraGetOutImageBuffer(&local, data, out);
  // Only now, because `data` may point into the frame's own buffer. It also runs when processing
  // failed, so the buffer still goes back to the bucket.
  ReleaseFrameLocked(frame);
  if (r != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FAILED;
  // Info and result are written only on success, while the timestamp may already have been set
  // when processing fails.
  if (info) *info = local;
  if (result) *result = out;
  return CAMERA_STATUS_SUCCESS;
}

// The image lies in mpRGBFrame, which belongs to the controller: the caller must not free it, and
// the next call of this kind overwrites it.
unsigned char* CameraControl::CameraGetImageBufferEx3(_stImageInfo* info,
                                                      unsigned long long* timestamp,
                                                      unsigned int waitMs) {
  if (InCallbackMode()) return nullptr;
  unsigned char* image = nullptr;
  if (FetchAndProcess(nullptr, info, timestamp, waitMs, true, &image) != CAMERA_STATUS_SUCCESS)
    return nullptr;
  return image;
}

unsigned char* CameraControl::CameraGetImageBufferEx(_stImageInfo* info, unsigned int waitMs) {
  return CameraGetImageBufferEx3(info, nullptr, waitMs);
}

// Writes into the caller's buffer, which must hold the processed image at the output size set, or
// at the frame's full size if none is set.
int CameraControl::CameraGetImageBufferEx2(unsigned char* outData, _stImageInfo* info,
                                           unsigned long long* timestamp, unsigned int waitMs) {
  if (InCallbackMode()) return CAMERA_STATUS_FAILED;
  if (!outData) return CAMERA_STATUS_PARAMETER_INVALID;
  return FetchAndProcess(outData, info, timestamp, waitMs, false, nullptr);
}

int CameraControl::CameraGetImageBufferEx1(unsigned char* outData, _stImageInfo* info,
                                           unsigned int waitMs) {
  return CameraGetImageBufferEx2(outData, info, nullptr, waitMs);
}

// ---- transfer mode and stream reopening ---------------------------------------------------

int CameraControl::CameraSetImageTransferMode(int mode) {
  CtrlLock lock(m_ctrlLock);
  // Setting the current mode again returns here, so the stream is not interrupted for nothing.
  if (mode == m_cameraParam.iTransferMode) return CAMERA_STATUS_SUCCESS;
  // Copied before the change, so RestartOrRollBack has the complete old parameters to return to.
  const CameraParam03 before = m_cameraParam;
  CloseCameraDevice();
  m_cameraParam.iTransferMode = mode;
  // A stream that does not reopen is reported, and the mode that streamed
  // comes back.
  return RestartOrRollBack(before, false);
}

int CameraControl::CameraGetImageTransferMode(int* mode) {
  // A null pointer is accepted: nothing is written and success is returned.
  if (!mode) return CAMERA_STATUS_SUCCESS;
  CtrlLock lock(m_ctrlLock);
  *mode = m_cameraParam.iTransferMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraRequestTransferFrame() {
  CtrlLock lock(m_ctrlLock);
  if (!m_bPlaying) return CAMERA_STATUS_FAILED;
  return UD_RequestTransferFrame();
}

// Goes from the window's own resolution to full sensor coordinates and from there into the current
// area. Window 100,50,200,100 with reference read mode 1 doubles to 200,100,400,200; with current
// offsets 50 and 20 and read mode 0 the result is 150,80,400,200.
void CameraControl::MapReferWindow(const uint32_t window[4], const ReferWindow_Tag& ref,
                                   const _tSdkImageResolution& cur, int widthMax, int heightMax,
                                   unsigned int out[4]) {
  // Signed values as recorded, in 64 bits so that no product or sum wraps.
  const int64_t x = static_cast<int32_t>(window[0]), y = static_cast<int32_t>(window[1]);
  const _tSdkImageResolution& r = ref.sResolution;
  const int64_t kR = ClampWindowFactor(r.uReadMode), kC = ClampWindowFactor(cur.uReadMode);
  const int64_t sx = x * kR, sy = y * kR;
  int64_t sw = int64_t{static_cast<int32_t>(window[2])} * kR;
  int64_t sh = int64_t{static_cast<int32_t>(window[3])} * kR;
  // A mirrored window is measured from the opposite edge: with a width limit of 1000, no offset,
  // sx = 100 and sw = 200, it starts at 1000 - 200 - 100 = 700.
  int64_t X = ref.bMirrorH ? int64_t{widthMax} - r.iHOffset - sw - sx : sx + r.iHOffset;
  int64_t Y = ref.bMirrorV ? int64_t{heightMax} - r.iVOffset - sy - sh : sy + r.iVOffset;
  X = std::max<int64_t>(X, 0);
  Y = std::max<int64_t>(Y, 0);

  const int64_t hOff = cur.iHOffset, vOff = cur.iVOffset;
  const bool inside = X >= hOff && Y >= vOff && X + sw <= cur.iWidthFOV + hOff &&
                      Y + sh <= cur.iHeightFOV + vOff;
  if (!inside) {
    // Moved onto the area's left and top edges; right and bottom stay.
    if (X < hOff) {
      // The width shrinks by what is cut off on the left: X = 30 and sw = 100 with an offset of 50
      // become X = 50 and sw = 80, so the right edge stays at 130.
      sw = sw + X - hOff;
      if (sw < 0) sw = int64_t{cur.iWidthFOV} - hOff;
      X = hOff;
    }
    if (Y < vOff) {
      sh = sh + Y - vOff;
      if (sh < 0) sh = int64_t{cur.iHeightFOV} - vOff;
      Y = vOff;
    }
  }
  // Relative to the current area's corner and divided by its own factor, with the fraction
  // dropped.
  out[0] = ToWindowValue((X - hOff) / kC);
  out[1] = ToWindowValue((Y - vOff) / kC);
  out[2] = ToWindowValue(sw / kC);
  out[3] = ToWindowValue(sh / kC);
}

// Uses m_curResolution, so it has to run after a new resolution is in place. A window that is not
// usable is skipped and the module keeps the one it has.
void CameraControl::ApplyReferWindows() {
  const _tResolutionRange range = m_devCfg.sSensorCfg.sResolutionRange;
  auto usable = [](const uint32_t w[4]) {
    // Compared as signed values, so a recorded 0xFFFFFFFF counts as -1 and is refused like 0.
    return static_cast<int32_t>(w[2]) >= 1 && static_cast<int32_t>(w[3]) >= 1;
  };
  uint32_t window[4];
  unsigned int m[4];
  std::memcpy(window, m_cameraParam.sLoadMode.sIspAe.uAeWindow, sizeof window);
  if (usable(window)) {
    MapReferWindow(window, m_cameraParam.sAeRefer, m_curResolution, range.iWidthMax,
                   range.iHeightMax, m);
    mExposure.CE_CameraSetAeWindow(m[0], m[1], m[2], m[3]);
    TLOG_T("mExposure.CE_CameraSetAeWindow  left:%d,top:%d,width:%d,height:%d\n",
           static_cast<int>(m[0]), static_cast<int>(m[1]), static_cast<int>(m[2]),
           static_cast<int>(m[3]));
  }
  std::memcpy(window, m_cameraParam.sLoadMode.sIspWb.uWbWindow, sizeof window);
  // White balance has its own window and its own reference resolution, because it may have been
  // set at another resolution than the exposure window.
  if (usable(window)) {
    MapReferWindow(window, m_cameraParam.sWbRefer, m_curResolution, range.iWidthMax,
                   range.iHeightMax, m);
    mWb.CWB_CameraSetWbWindow(m[0], m[1], m[2], m[3]);
    TLOG_T("mWb.CWB_CameraSetWbWindow  left:%d,top:%d,width:%d,height:%d\n",
           static_cast<int>(m[0]), static_cast<int>(m[1]), static_cast<int>(m[2]),
           static_cast<int>(m[3]));
  }
}

int CameraControl::CameraStartPlay(bool updateFrameTime) {
  CtrlLock lock(m_ctrlLock);
  // Like the start resolution of CameraInit, except that the recorded index
  // is kept when it does not apply.
  const _tSdkImageResolution* rec = m_bDevCfgValid ? RecordedResolution(m_devCfg) : nullptr;
  // Without a valid device configuration or an applicable record, the default resolution is used.
  m_curResolution = rec ? *rec : m_defaultResolution;
  return OpenStreamAtCurrentResolution(updateFrameTime);
}

int CameraControl::OpenStreamAtCurrentResolution(bool updateFrameTime) {
  CtrlLock lock(m_ctrlLock);
  InitCameraParam_Tag init;
  FillInitParam(init);
  // On failure nothing after this runs, so windows and capture stay as they were and the caller
  // decides about a rollback.
  if (OpenCameraDevice(&init) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FAILED;
  if (updateFrameTime) {
    double frameTime = 0.0;
    // If the frame time cannot be read, the exposure module keeps its old value and the opening
    // still succeeds.
    if (Img_GetFrameTime(&frameTime) == CAMERA_STATUS_SUCCESS) mExposure.SetCameraFrame(frameTime);
  }
  ApplyReferWindows();
  // The play state outlives a reopening, so a stream that was playing starts again by itself. The
  // frame time is set anew so that the time spent reopening does not count as time without frames.
  if (m_bPlaying) {
    UD_StartCapture();
    m_lastFrameTime = Now();
  }
  return CAMERA_STATUS_SUCCESS;
}
