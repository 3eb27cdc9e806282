#include "usb/LibUsbFrameReceiver.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "device/QuorDevice.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

namespace {

constexpr const char* kSource = "src/LibUsbFrameReceiver";
constexpr uint32_t kHeaderBytes = 16;
constexpr int kCloseWaits = 200;  // of 10 ms each

class CLibUsbEngine : public CUsbTransferEngine {
 public:
  int Submit(libusb_transfer* t) override { return libusb_submit_transfer(t); }
  int Cancel(libusb_transfer* t) override { return libusb_cancel_transfer(t); }
};

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

CUsbTransferEngine& LibUsbTransferEngine() {
  static CLibUsbEngine engine;
  return engine;
}

// ---- CLibUsbFrame ---------------------------------------------------------------------------

void CLibUsbFrame::Chunks(uint32_t frameSize) {
  m_chunkSize = std::min(frameSize, kMaxChunk);
  m_chunkCount = m_chunkSize ? (frameSize + m_chunkSize - 1) / m_chunkSize : 0;
  m_chunkIndex = 0;
  m_received = 0;
}

void CLibUsbFrame::AttachFrameBuf(const FrameBufferPtr& buffer) {
  TAVO_ASSERT(kSource, !m_frameBufShared);
  m_frameBufShared = buffer;
  m_scratch = false;
  unsigned int expected = 0;
  buffer->GetFrameBuf(nullptr, &expected);
  Chunks(expected);
}

void CLibUsbFrame::AttachScratch(uint32_t frameSize) {
  TAVO_ASSERT(kSource, !m_frameBufShared);
  m_scratch = true;
  Chunks(frameSize);
}

void CLibUsbFrame::DetachFrameBuf() {
  TAVO_ASSERT(kSource, m_frameBufShared || m_scratch);
  m_frameBufShared.reset();
  m_scratch = false;
  m_draining = false;
}

// ---- CLibUsbFrameReceiver -----------------------------------------------------------------------

CLibUsbFrameReceiver::CLibUsbFrameReceiver(CQuorDevice* camera, libusb_device_handle* handle,
                                           libusb_transfer* transfer, uint32_t frameSize,
                                           uint32_t bufferSize, uint32_t headerSize,
                                           CUsbTransferEngine& engine)
    : m_pCamera(camera),
      m_pHandle(handle),
      m_pTransfer(transfer),
      m_engine(engine),
      m_frameSize(frameSize),
      m_bufferSize(bufferSize),
      m_headerSize(headerSize) {}

CLibUsbFrameReceiver::~CLibUsbFrameReceiver() {
  for (CLibUsbFrame* f : m_frameList) delete f;
  for (CLibUsbFrame* f : m_fillingList) delete f;
}

int CLibUsbFrameReceiver::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int i = 0; i < kFrameSlots; ++i) m_frameList.push_back(new CLibUsbFrame(this));
  return CAMERA_STATUS_SUCCESS;
}

void CLibUsbFrameReceiver::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  TAVO_ASSERT(kSource, m_fillingList.empty());
  for (CLibUsbFrame* f : m_frameList) delete f;
  m_frameList.clear();
}

int CLibUsbFrameReceiver::OpenStream(CFrameBucketProducer* producer) {
  if (!producer) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::mutex> lock(m_mutex);
  producer->SetError(0);
  m_pProducer = producer;
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbFrameReceiver::CloseStream() {
  std::unique_lock<std::mutex> lock(m_mutex);
  TAVO_ASSERT(kSource, m_isRun == false);
  for (int i = 0; !m_fillingList.empty(); ++i) {
    if (i == kCloseWaits) {
      TLOG_Q("bulk transfer still in flight after %d ms\n", kCloseWaits * 10);
      // The bucket may go once the stream is closed: the late completion
      // must not reach it. Its buffer stays ours until then.
      m_pProducer = nullptr;
      return CAMERA_STATUS_TIME_OUT;
    }
    m_engine.Cancel(m_pTransfer);
    // The completion needs the mutex to finish the slot.
    lock.unlock();
    Sleep(10);
    lock.lock();
  }
  TLOG_Q("LibUsbFrameReceiver close stream\n");
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbFrameReceiver::StartCapture() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_frameCount = 0;
  m_haveFrameNo = false;
  m_unnumbered = 0;
  // A restart soon after a stop can find the last transfer still in flight:
  // submitting it again would fail and give back the slot its completion
  // still needs. That completion carries on the stream instead.
  if (m_fillingList.empty()) PrepareRead();
  else TLOG_Q("usb stream restarted with a bulk transfer in flight\n");
  m_isRun = true;
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbFrameReceiver::StopCapture() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_isRun) {
    m_isRun = false;
    TLOG_Q("Stop usb stream\r\n");
  }
  return CAMERA_STATUS_SUCCESS;
}

uint32_t CLibUsbFrameReceiver::FrameCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frameCount;
}

bool CLibUsbFrameReceiver::InFlight() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_fillingList.empty();
}

int CLibUsbFrameReceiver::Read(CLibUsbFrame* frame) {
  uint8_t* pBuf = nullptr;
  unsigned int frameBufSize = 0;
  if (frame->m_scratch) {
    pBuf = m_scratch.data();
    frameBufSize = static_cast<unsigned int>(m_scratch.size());
  } else if (frame->m_frameBufShared) {
    pBuf = frame->m_frameBufShared->GetFrameBuf(&frameBufSize, nullptr);
  }
  TAVO_ASSERT(kSource, pBuf != NULL && frameBufSize > 0);
  const uint32_t offset = frame->m_chunkIndex * frame->m_chunkSize;
  uint32_t length = std::min(frame->m_chunkSize, m_frameSize - offset);
  // The last transfer of a frame asks for the buffer's slack as well: a
  // frame longer than programmed then shows as more bytes than it should
  // have, or as a request it filled.
  if (frame->m_chunkIndex + 1 >= frame->m_chunkCount) length += Slack();
  TAVO_ASSERT(kSource, static_cast<uint64_t>(offset) + length <= frameBufSize);
  frame->m_chunkLength = length;
  libusb_fill_bulk_transfer(m_pTransfer, m_pHandle, kEndpoint, pBuf + offset,
                            static_cast<int>(frame->m_chunkLength), usb_stransfer_cb, frame, 0);
  return m_engine.Submit(m_pTransfer) == 0 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

int CLibUsbFrameReceiver::ReadDrain(CLibUsbFrame* frame) {
  if (m_scratch.size() < m_bufferSize) {
    try {
      m_scratch.resize(m_bufferSize);
    } catch (const std::bad_alloc&) {
      return CAMERA_STATUS_FAILED;
    }
  }
  frame->m_chunkLength = static_cast<uint32_t>(std::min<size_t>(m_scratch.size(), CLibUsbFrame::kMaxChunk));
  libusb_fill_bulk_transfer(m_pTransfer, m_pHandle, kEndpoint, m_scratch.data(),
                            static_cast<int>(frame->m_chunkLength), usb_stransfer_cb, frame, 0);
  return m_engine.Submit(m_pTransfer) == 0 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

int CLibUsbFrameReceiver::PrepareRead() {
  if (!m_fillingList.empty()) {
    CLibUsbFrame* frame = m_fillingList.front();
    if (frame->m_draining || frame->m_chunkIndex < frame->m_chunkCount) {
      const int status = frame->m_draining ? ReadDrain(frame) : Read(frame);
      if (status != CAMERA_STATUS_SUCCESS) {
        // Nothing is in flight for the frame any more: it is lost.
        TLOG_Q("Prepare to read usb frame failed\n");
        if (!frame->m_draining) Drop(frame, true);
        FinishSlot(frame);
      }
      return status;
    }
    return CAMERA_STATUS_FAILED;
  }
  if (m_frameList.empty() || !m_pProducer) return CAMERA_STATUS_FAILED;
  // Slots move between the two lists by splicing: no allocation per frame.
  const auto slot = m_frameList.begin();
  CLibUsbFrame* frame = *slot;
  FrameBufferPtr buffer = m_pProducer->GetEmptyFrameBuffer();
  if (buffer) {
    if (buffer->Init(m_frameSize, m_bufferSize) != CAMERA_STATUS_SUCCESS) {
      TLOG_Q("no memory for a frame of %u bytes\n", m_bufferSize);
      m_pProducer->ReleaseEmptyFrameBuffer(buffer);
      return CAMERA_STATUS_FAILED;
    }
    buffer->SetFrameNo(m_frameCount);
    frame->AttachFrameBuf(buffer);
  } else {
    // Every bucket buffer is busy: read the frame anyway so the camera's
    // stream keeps flowing, and count it lost; the next frame asks again.
    if (m_scratch.size() < m_bufferSize) {
      try {
        m_scratch.resize(m_bufferSize);
      } catch (const std::bad_alloc&) {
        return CAMERA_STATUS_FAILED;
      }
    }
    frame->AttachScratch(m_frameSize);
  }
  frame->m_frameNo = m_frameCount;
  ++m_frameCount;
  if (Read(frame) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Prepare to read usb frame failed\n");
    GiveBack(frame, false);
    frame->DetachFrameBuf();
    m_frameList.splice(m_frameList.end(), m_frameList, slot);
    return CAMERA_STATUS_FAILED;
  }
  m_fillingList.splice(m_fillingList.end(), m_frameList, slot);
  return CAMERA_STATUS_SUCCESS;
}

void CLibUsbFrameReceiver::GiveBack(CLibUsbFrame* frame, bool countLost) {
  if (!m_pProducer) return;  // let go of at a close that timed out
  if (frame->m_frameBufShared) m_pProducer->ReleaseEmptyFrameBuffer(frame->m_frameBufShared);
  if (countLost) m_pProducer->LostFrameCount(1);
}

const uint8_t* CLibUsbFrameReceiver::FrameBytes(const CLibUsbFrame* frame) {
  if (frame->m_scratch) return m_scratch.data();
  return frame->m_frameBufShared ? frame->m_frameBufShared->GetFrameBuf(nullptr, nullptr) : nullptr;
}

bool CLibUsbFrameReceiver::FrameNumber(const CLibUsbFrame* frame, uint32_t* no) {
  if (m_headerSize < kHeaderBytes || frame->m_draining || frame->m_received < kHeaderBytes)
    return false;
  const uint8_t* bytes = FrameBytes(frame);
  if (!bytes) return false;
  *no = Le32(bytes + 8);
  return true;
}

void CLibUsbFrameReceiver::CountGap(uint32_t no) {
  if (m_haveFrameNo) {
    const uint32_t step = no - m_lastFrameNo;
    // A number not ahead of the last one (a camera that counts afresh)
    // leaves no gap.
    if (step > 1 && step < 0x80000000u) {
      const uint32_t missing = std::min(step - 1, m_unnumbered);
      if (missing && m_pProducer) m_pProducer->LostFrameCount(missing);
    }
  }
  m_haveFrameNo = true;
  m_lastFrameNo = no;
  m_unnumbered = 0;
}

void CLibUsbFrameReceiver::Drop(CLibUsbFrame* frame, bool countUnnumbered) {
  GiveBack(frame, false);
  uint32_t no = 0;
  if (FrameNumber(frame, &no)) {
    CountGap(no);
    if (m_pProducer) m_pProducer->LostFrameCount(1);
  } else if (m_headerSize >= kHeaderBytes) {
    // Counted once the next number shows it missing.
    ++m_unnumbered;
  } else if (countUnnumbered && m_pProducer) {
    m_pProducer->LostFrameCount(1);
  }
}

void CLibUsbFrameReceiver::FinishSlot(CLibUsbFrame* frame) {
  frame->DetachFrameBuf();
  const auto it = std::find(m_fillingList.begin(), m_fillingList.end(), frame);
  if (it != m_fillingList.end()) m_frameList.splice(m_frameList.end(), m_fillingList, it);
}

bool CLibUsbFrameReceiver::Deliver(CLibUsbFrame* frame) {
  if (!m_pProducer) return false;
  if (frame->m_scratch) {
    Drop(frame, true);
    return false;
  }
  // The information is the sensor's current one; a frame it does not fit
  // is dropped rather than handed on.
  _stImageInfo info{};
  if (m_pCamera->GetImageInfo(&info) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("frame dropped: no image information\n");
    Drop(frame, true);
    return false;
  }
  if (static_cast<uint64_t>(info.uBytes) + m_headerSize > frame->m_received) {
    TLOG_Q("frame dropped: %u image bytes do not fit %u received\n", info.uBytes,
           frame->m_received);
    Drop(frame, true);
    return false;
  }
  const FrameBufferPtr& buffer = frame->m_frameBufShared;
  uint64_t timestamp;
  uint32_t frameNo;
  if (m_headerSize >= kHeaderBytes) {
    const uint8_t* header = buffer->GetFrameBuf(nullptr, nullptr);
    timestamp = Le64(header);
    frameNo = Le32(header + 8);
    CountGap(frameNo);
  } else {
    frameNo = m_frameCount;
    timestamp = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(
            tavo::Clock::Instance().now().time_since_epoch())
            .count());
  }
  buffer->SetFrameOffsetBytes(m_headerSize);
  buffer->SetDataLen(frame->m_received);
  buffer->SetImageInfo(info, timestamp);
  buffer->SetFrameNo(frameNo);
  m_pProducer->PutFullFrameBuffer(buffer);
  return true;
}

// A frame longer than programmed is never delivered. When it filled the
// request, the rest of it still comes: it is read away up to the short
// transfer that ends it, so the next transfer starts at a frame's start.
bool CLibUsbFrameReceiver::Overlong(CLibUsbFrame* frame, bool more) {
  TLOG_Q("frame dropped: longer than the %u bytes programmed\n", m_frameSize);
  Drop(frame, true);
  if (!more) return true;
  frame->m_frameBufShared.reset();
  frame->m_scratch = true;
  frame->m_draining = true;
  frame->m_received = 0;
  return false;
}

bool CLibUsbFrameReceiver::Completed(CLibUsbFrame* frame, uint32_t got) {
  if (frame->m_draining) {
    frame->m_received += got;
    // Without a short transfer for longer than a buffer, reading starts
    // afresh: the frame after it is checked as every frame is.
    if (got == frame->m_chunkLength && frame->m_received < 2 * uint64_t{m_bufferSize}) return false;
    ++m_unnumbered;  // the frame read away may have begun the next one
    return true;
  }
  const bool last = frame->m_chunkIndex + 1 >= frame->m_chunkCount;
  if (got == frame->m_chunkLength && !last) {
    frame->m_received += got;
    ++frame->m_chunkIndex;
    return false;  // the next chunk of the same frame
  }
  frame->m_received += got;
  if (frame->m_received == m_frameSize) {
    Deliver(frame);
  } else if (frame->m_received > m_frameSize) {
    return Overlong(frame, got == frame->m_chunkLength);
  } else {
    Drop(frame, got != 0);  // a short chunk loses the frame; an empty one counts only by number
  }
  return true;
}

void LIBUSB_CALL CLibUsbFrameReceiver::usb_stransfer_cb(libusb_transfer* transfer) {
  CLibUsbFrame* frame = static_cast<CLibUsbFrame*>(transfer->user_data);
  frame->m_pReceiver->ReceiveFrameCb(frame, transfer);
}

int CLibUsbFrameReceiver::ReceiveFrameCb(CLibUsbFrame* frame, libusb_transfer* transfer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  TAVO_ASSERT(kSource, !m_fillingList.empty());
  CLibUsbFrame* pUsbFrameInFilling = m_fillingList.front();
  CLibUsbFrame* pUsbFrame = frame;
  TAVO_ASSERT(kSource, pUsbFrameInFilling == pUsbFrame);
  if (const FrameBufferPtr& frameBuf = pUsbFrame->m_frameBufShared)
    TAVO_ASSERT(kSource, frameBuf->GetFrameNo() == pUsbFrame->m_frameNo);

  const uint32_t got =
      transfer->actual_length > 0 ? static_cast<uint32_t>(transfer->actual_length) : 0;
  bool frameDone = true;
  if (!m_isRun || transfer->status == LIBUSB_TRANSFER_CANCELLED ||
      transfer->status == LIBUSB_TRANSFER_NO_DEVICE) {
    GiveBack(frame, false);
  } else if (transfer->status == LIBUSB_TRANSFER_COMPLETED) {
    frameDone = Completed(frame, got);
  } else if (transfer->status == LIBUSB_TRANSFER_OVERFLOW) {
    // The camera sent more than was asked for: more of the frame follows.
    if (frame->m_draining) {
      frameDone = Completed(frame, frame->m_chunkLength);
    } else {
      frame->m_received += got;
      frameDone = Overlong(frame, true);
    }
  } else if (!frame->m_draining) {
    Drop(frame, false);  // a failed transfer: the frame is lost, counted by number
  }
  if (frameDone) FinishSlot(frame);
  if (m_isRun) PrepareRead();
  return CAMERA_STATUS_SUCCESS;
}
