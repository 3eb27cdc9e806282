// Reads a USB camera's image stream from bulk endpoint 0x82 straight into
// frame-bucket buffers and hands complete frames to the bucket. One bulk
// transfer is in flight at a time; its completion, on the USB event thread,
// submits the next chunk or starts the next frame.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "device/FrameBucket.h"

class CQuorDevice;
class CLibUsbFrameReceiver;

// Submits and cancels bulk transfers; libusb's in the library, a fake in
// tests that drive completions by hand.
class CUsbTransferEngine {
 public:
  virtual ~CUsbTransferEngine() = default;
  virtual int Submit(libusb_transfer* transfer) = 0;
  virtual int Cancel(libusb_transfer* transfer) = 0;
};
CUsbTransferEngine& LibUsbTransferEngine();

// The bookkeeping of one frame in flight.
class CLibUsbFrame {
 public:
  static constexpr uint32_t kMaxChunk = 0x500000;  // 5 MiB per transfer

  explicit CLibUsbFrame(CLibUsbFrameReceiver* receiver) : m_pReceiver(receiver) {}

  void AttachFrameBuf(const FrameBufferPtr& buffer);
  // Reading into the receiver's own scratch memory: the frame is counted
  // lost when it completes (no bucket buffer was free).
  void AttachScratch(uint32_t frameSize);
  void DetachFrameBuf();
  const FrameBufferPtr& GetFrameBufShared() const { return m_frameBufShared; }
  bool Attached() const { return m_frameBufShared || m_scratch; }

  CLibUsbFrameReceiver* m_pReceiver;
  uint32_t m_frameNo = 0;
  FrameBufferPtr m_frameBufShared;
  uint32_t m_chunkSize = 0;
  uint32_t m_chunkCount = 0;
  uint32_t m_chunkIndex = 0;
  uint32_t m_chunkLength = 0;
  uint32_t m_received = 0;
  bool m_scratch = false;
  // Reading away the rest of an over-long frame, up to the short transfer
  // that ends it: the next transfer then starts at the next frame.
  bool m_draining = false;

 private:
  void Chunks(uint32_t frameSize);
};

class CLibUsbFrameReceiver {
 public:
  static constexpr int kFrameSlots = 6;
  static constexpr unsigned char kEndpoint = 0x82;

  CLibUsbFrameReceiver(CQuorDevice* camera, libusb_device_handle* handle, libusb_transfer* transfer,
                       uint32_t frameSize, uint32_t bufferSize, uint32_t headerSize,
                       CUsbTransferEngine& engine = LibUsbTransferEngine());
  ~CLibUsbFrameReceiver();
  CLibUsbFrameReceiver(const CLibUsbFrameReceiver&) = delete;
  CLibUsbFrameReceiver& operator=(const CLibUsbFrameReceiver&) = delete;

  int Open();
  void Close();
  int OpenStream(CFrameBucketProducer* producer);
  // Waits until no transfer is in flight (cancelling it). -12 when the
  // transfer would not end in time: it is then still in flight, and the
  // transfer and this receiver must be left alone; the producer is let go
  // of, so its bucket may be destroyed.
  int CloseStream();
  int StartCapture();
  int StopCapture();

  static void LIBUSB_CALL usb_stransfer_cb(libusb_transfer* transfer);
  int ReceiveFrameCb(CLibUsbFrame* frame, libusb_transfer* transfer);

  // For tests: frames begun since StartCapture, and whether one is in flight.
  uint32_t FrameCount();
  bool InFlight();

 private:
  int PrepareRead();
  int Read(CLibUsbFrame* frame);
  int ReadDrain(CLibUsbFrame* frame);
  void GiveBack(CLibUsbFrame* frame, bool countLost);
  void FinishSlot(CLibUsbFrame* frame);
  bool Deliver(CLibUsbFrame* frame);
  // How one completed transfer ends or continues the frame in flight; true
  // when the frame is done with.
  bool Completed(CLibUsbFrame* frame, uint32_t got);
  bool Overlong(CLibUsbFrame* frame, bool more);
  // A frame that did not arrive whole: given back and counted.
  void Drop(CLibUsbFrame* frame, bool countUnnumbered);
  const uint8_t* FrameBytes(const CLibUsbFrame* frame);
  bool FrameNumber(const CLibUsbFrame* frame, uint32_t* no);
  // Frames the camera's numbers say were sent and never arrived, as far as
  // failed transfers since the last numbered frame account for them.
  void CountGap(uint32_t no);
  uint32_t Slack() const { return m_bufferSize > m_frameSize ? m_bufferSize - m_frameSize : 0; }

  CQuorDevice* m_pCamera;
  libusb_device_handle* m_pHandle;
  libusb_transfer* m_pTransfer;
  CUsbTransferEngine& m_engine;
  CFrameBucketProducer* m_pProducer = nullptr;
  std::list<CLibUsbFrame*> m_frameList;
  std::list<CLibUsbFrame*> m_fillingList;
  std::mutex m_mutex;
  std::atomic<bool> m_isRun{false};
  uint32_t m_frameCount = 0;
  uint32_t m_frameSize;
  uint32_t m_bufferSize;
  uint32_t m_headerSize;
  std::vector<uint8_t> m_scratch;  // frames read while no bucket buffer is free
  // The camera's number of the last frame whose header arrived.
  bool m_haveFrameNo = false;
  uint32_t m_lastFrameNo = 0;
  uint32_t m_unnumbered = 0;  // frames ended since then without a number
};
