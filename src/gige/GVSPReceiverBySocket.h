// The GVSP stream receiver of a GigE camera: one receive thread per stream
// takes the camera's stream datagrams, reassembles each image block from its
// leader, payload and trailer packets into a frame bucket buffer, asks the
// camera to resend missing packets and hands complete frames to the bucket.
//
// Every field of a stream packet is big-endian and is read only after the
// datagram's length has been checked; every packet and block id is checked
// against the frame before it indexes anything.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "ZellComponent/Address.h"
#include "ZellComponent/UDP.h"
#include "device/FrameBucket.h"
#include "gige/GVSPReceiver.h"
#include "tavo_camera_types.h"

// ---------------------------------------------------------------- wire layout

namespace gvsp {

constexpr size_t kHeaderSize = 8;
// Leader fields end with padding y at offset 42.
constexpr size_t kLeaderSize = 44;

enum : uint16_t {
  kStatusSuccess = 0x0000,
  kStatusResend = 0x0100,  // a packet sent again on request
};

enum : uint16_t {
  kPayloadImage = 0x0001,
  kPayloadImageChunk = 0x4001,
};

// Block ids run from 1 to 65535; 0 is not used.
constexpr uint32_t kMaxBlockId = 65535;
// Packet ids are 24 bits.
constexpr uint32_t kMaxPacketCount = 1u << 24;

struct PacketHeader {
  uint16_t status;
  uint16_t blockId;
  uint8_t format;     // the whole byte
  uint32_t packetId;  // 24 bits
};

struct ImageLeader {
  uint16_t payloadType;
  uint64_t timestamp;  // high << 32 | low
  uint32_t pixelFormat;
  uint32_t sizeX;
  uint32_t sizeY;
  uint32_t offsetX;
  uint32_t offsetY;
  uint16_t paddingX;
  uint16_t paddingY;
};

// False when the datagram is shorter than the header.
bool DecodeHeader(const uint8_t* data, size_t size, PacketHeader* header);
// False when the datagram is shorter than an image leader.
bool DecodeImageLeader(const uint8_t* data, size_t size, ImageLeader* leader);

// Block ids in the circle 1..65535: the steps from `from` forward to `to`
// (0 when equal). Both must be valid ids.
uint32_t BlockDistance(uint32_t from, uint32_t to);

}  // namespace gvsp

enum : uint8_t {
  Zell_DATA_LEADER_FORMAT = 1,
  Zell_DATA_TRAILER_FORMAT = 2,
  Zell_DATA_PAYLOAD_FORMAT_GD = 3,
  Zell_DATA_ALLIN_FORMAT = 4,
  Zell_DATA_PAYLOAD_FORMAT_H264 = 5,
  Zell_DATA_PAYLOAD_FORMAT_MULTIZONE = 6,
};

// ---------------------------------------------------------------- neighbours

// What the receiver needs of its GigE device: its `IsSupportPacketResend`
// and `SendPacketResendCmd`, and the sensor's current image information,
// called on the receive thread. The GigE device gives one that forwards to
// itself; tests give their own.
class CGVSPDeviceLink {
 public:
  virtual ~CGVSPDeviceLink() = default;
  virtual bool IsSupportPacketResend() = 0;
  // One PACKETRESEND for the packets first..last of a block: 0 when sent.
  virtual int SendPacketResendCmd(unsigned int blockId, unsigned int firstPacket,
                                  unsigned int lastPacket) = 0;
  virtual int GetImageInfo(_stImageInfo* info) = 0;
};

// The monotonic time the resend rules run on (the library's clock; tests
// give a clock they step by hand).
class CGVSPTimeSource {
 public:
  virtual ~CGVSPTimeSource() = default;
  virtual int64_t NowNs() const;
  static const CGVSPTimeSource& Default();
};

// What the receiver saw, counted on the receive thread and readable from any
// thread.
enum class GvspCount : size_t {
  PacketsReceived,    // datagrams from the camera
  PacketsForeign,     // from another address: ignored
  PacketsShort,       // shorter than their header or leader
  PacketsOversize,    // longer than the receive buffer
  PacketsBadSize,     // payload of another length than its place in the frame
  PacketsBadId,       // packet or block id outside the frame or the stream
  PacketsDuplicate,   // a packet already taken
  PacketsResent,      // resent packets (status 0x0100) taken
  PacketsQueued,      // arrived before their leader
  PacketsQueueFull,   // dropped: a whole frame already waits for its leader
  PacketsStale,       // of a block already delivered, abandoned or discarded
  PacketsNoFrame,     // dropped: no frame buffer free in the bucket
  PacketsErrorStatus, // a status other than success or resend
  PacketsIgnored,     // formats that carry nothing this receiver takes
  PacketsBeforeStart, // waiting in the socket when the capture started
  FramesCompleted,
  FramesLost,         // reported to the bucket
  FramesAbandoned,    // a fourth block started while it was incomplete
  FramesExpired,      // behind the newest delivered block and silent
  FramesDiscarded,    // error status, or a leader that does not fit
  FramesLate,         // completed behind the newest delivered block
  ResendRequests,     // PACKETRESEND datagrams sent
  ResendPackets,      // packet ids asked for in them
  ResendFailures,     // requests the device could not send
  ResendIdsExamined,  // packet ids looked at by the resend checks
  kNumCounts
};

class CGVSPCounters {
 public:
  CGVSPCounters();
  // Only the receive thread adds, so a relaxed load and store suffice.
  void Add(GvspCount c, uint64_t n = 1) {
    auto& v = m_values[static_cast<size_t>(c)];
    v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  uint64_t Get(GvspCount c) const {
    return m_values[static_cast<size_t>(c)].load(std::memory_order_relaxed);
  }
  void Clear();

 private:
  std::array<std::atomic<uint64_t>, static_cast<size_t>(GvspCount::kNumCounts)> m_values;
};

// ---------------------------------------------------------------- packet

// One received datagram.
class CGVSPPacket {
 public:
  enum PacketState : uint8_t {
    PACKET_STATE_EMPTY = 0,
    PACKET_STATE_RECEIVED = 1,
    PACKET_STATE_READING = 2,  // never set by the receiver
  };

  explicit CGVSPPacket(uint32_t capacity);
  // A queued copy: its own buffer, `length` bytes and every decoded field.
  CGVSPPacket(const CGVSPPacket& other);
  CGVSPPacket& operator=(const CGVSPPacket& other);
  ~CGVSPPacket();

  uint8_t* GetBuffer() { return m_buffer.get(); }
  const uint8_t* GetBuffer() const { return m_buffer.get(); }
  uint32_t GetCapacity() const { return m_capacity; }
  uint32_t GetLength() const { return m_length; }
  // The datagram's byte count; the packet is then received.
  void SetLength(uint32_t length);
  // Decodes the header fields; false when the datagram is shorter.
  bool Decode();
  bool IsAcceptedStatus() const {
    return status == gvsp::kStatusSuccess || status == gvsp::kStatusResend;
  }
  // Image bytes after the header: in the buffer, or where the receiver had
  // them received straight into a frame (SetPayloadAt).
  const uint8_t* Data() const { return m_payload ? m_payload : m_buffer.get() + gvsp::kHeaderSize; }
  void SetPayloadAt(const uint8_t* payload) { m_payload = payload; }
  bool IsPayloadElsewhere() const { return m_payload != nullptr; }
  // Brings the bytes of a datagram of `size` received elsewhere into the
  // buffer behind the header.
  void TakePayloadIn(size_t size);
  uint32_t DataLength() const {
    return m_length > gvsp::kHeaderSize ? m_length - static_cast<uint32_t>(gvsp::kHeaderSize) : 0;
  }

  uint16_t status = 0;
  uint8_t packet_format = 0;
  uint32_t packet_id = 0;
  uint32_t block_id = 0;

 private:
  void CopyFrom(const CGVSPPacket& other);

  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_capacity;
  uint32_t m_length = 0;
  uint8_t m_sta = PACKET_STATE_EMPTY;
  const uint8_t* m_payload = nullptr;  // null: in m_buffer
};

// ---------------------------------------------------------------- frame

// One image block being assembled into a frame bucket buffer.
class CGVSPFrame {
 public:
  // What became of a packet given to the frame.
  enum FillResult {
    FILL_TAKEN,      // applied to the frame
    FILL_QUEUED,     // kept until the leader comes
    FILL_IGNORED,    // nothing to do (a second leader or trailer, a bad status)
    FILL_DUPLICATE,  // that packet id was already received
    FILL_REFUSED,    // does not fit the frame: dropped and counted
    FILL_DISCARD,    // the frame cannot be completed: discard it
  };

  // Resend state of one packet id.
  enum : uint32_t {
    RESEND_NONE = 0,  // not received, not requested
    RESEND_RECEIVED = 1,
    RESEND_ONCE = 2,
    RESEND_TWICE = 3,
    RESEND_THRICE = 4,  // no further requests
  };

  CGVSPFrame(CGVSPDeviceLink* camera, uint32_t payloadSize, const CGVSPTimeSource* clock,
             CGVSPCounters* counts);
  ~CGVSPFrame();
  CGVSPFrame(const CGVSPFrame&) = delete;
  CGVSPFrame& operator=(const CGVSPFrame&) = delete;

  // Starts a new block, the `startSeq`-th of the capture; the previous frame
  // buffer must have been released.
  void Reinit(uint32_t blockId, uint64_t startSeq = 0);
  // Back to free: block id 0, everything cleared, frame buffer dropped.
  void Reset();

  FillResult FillByLeaderPacket(const CGVSPPacket& packet);
  FillResult FillByPayloadPacket(const CGVSPPacket& packet);
  FillResult FillByTrailerPacket(const CGVSPPacket& packet);
  FillResult FillByAllInPacket(const CGVSPPacket& packet);
  // Sends the PACKETRESEND requests that are due now.
  void FindNeedResendPacket();
  // The frame buffer is full and leader, payload and trailer have arrived.
  bool IsReceiveAllPayloadPackets() const;
  // A newer block has started: the camera has sent all of this one, so a
  // missing end need not wait for 30 ms of silence to be asked for.
  void SetSuperseded() { m_superseded = true; }

  void SetFrameBuffer(FrameBufferPtr buffer) { m_frameBuffer = std::move(buffer); }
  const FrameBufferPtr& GetFrameBuffer() const { return m_frameBuffer; }
  uint32_t GetBlockId() const { return m_blockId; }
  uint64_t GetStartSeq() const { return m_startSeq; }
  uint32_t GetReceivedPackets() const { return m_packetsReceived; }
  uint32_t GetReceivedBytes() const { return m_receivedBytes; }
  uint32_t GetPacketCount() const { return m_packetCount; }
  uint64_t GetTimestamp() const { return m_timestamp; }
  // When the last packet of this block arrived (or the block started).
  int64_t GetLastPacketNs() const { return m_lastPacketNs; }
  // The place in the frame buffer of the payload packet `ahead` ids after
  // the highest received, if that is a payload packet not yet received:
  // where the receiver may have the kernel put it directly.
  bool PayloadSlot(uint32_t ahead, uint32_t* packetId, uint8_t** dest, uint32_t* length) const;

 private:
  enum : uint8_t {
    FLAG_LEADER = 1,
    FLAG_PAYLOAD = 2,
    FLAG_TRAILER = 4,
    FLAG_ALL = 7,
  };
  struct ResendEntry {
    uint32_t state;
    uint64_t timeMs;  // of the last request
  };
  // Packet ids first..last asked for at one moment.
  struct RequestRun {
    uint64_t timeMs;
    uint32_t first;
    uint32_t last;
  };

  int64_t NowNs() const { return m_clock->NowNs(); }
  FillResult QueuePacket(const CGVSPPacket& packet);
  bool EnsureTable(size_t entries);
  void MarkReceived(uint32_t packetId);
  // Advances the states of first..last (0 -> 2 -> 3 -> 4) and stamps them.
  void UpdatePacketResendState(uint32_t first, uint32_t last, uint64_t nowMs);
  void RequestResend(uint32_t first, uint32_t last, uint64_t nowMs);
  void RequestMissingLeader(uint64_t nowMs);
  void RequestGaps(uint64_t nowMs);
  void RequestTail(int64_t nowNs, uint64_t nowMs);
  void RequestSupersededTail(int64_t nowNs, uint64_t nowMs);
  bool IsDue(uint32_t packetId, uint64_t nowMs) const;
  uint32_t ExpectedPayloadLength(uint32_t packetId) const;

  CGVSPDeviceLink* m_camera;
  uint32_t m_payloadSize;
  const CGVSPTimeSource* m_clock;
  CGVSPCounters* m_counts;

  uint32_t m_blockId = 0;
  uint64_t m_startSeq = 0;
  uint32_t m_receivedBytes = 0;
  uint8_t m_flags = 0;
  bool m_superseded = false;
  uint32_t m_packetsReceived = 0;
  uint32_t m_highestPacketId = 0;
  int64_t m_lastActivity = 0;
  int64_t m_lastPacketNs = 0;
  // Copies of packets that came before the leader; the pool is kept between
  // frames so a queue costs an allocation only the first time it is that long.
  std::vector<std::unique_ptr<CGVSPPacket>> m_queuePool;
  size_t m_queued = 0;
  size_t m_queueLimit = 0;
  uint64_t m_timestamp = 0;
  gvsp::ImageLeader m_leader{};
  uint32_t m_sizeX = 0;
  uint32_t m_sizeY = 0;
  FrameBufferPtr m_frameBuffer;
  uint32_t m_frameBytes = 0;  // bytes of the image, from the leader's check
  uint32_t m_packetCount = 0; // ids 0 .. count - 1: leader, payload, trailer

  // The resend table, one entry per packet id; grown, never shrunk.
  std::vector<ResendEntry> m_resendTable;
  size_t m_tableUsed = 0;  // entries that may be non-zero
  // Bookkeeping that keeps the resend checks linear in the frame's packets:
  // ids below m_gapChecked have been looked at as gaps once; the runs asked
  // for are kept in time order (m_runHead: the first not yet due again).
  uint32_t m_gapChecked = 0;
  std::vector<RequestRun> m_runs;
  size_t m_runHead = 0;
  std::vector<RequestRun> m_candidates;  // scratch of one check
  uint32_t m_tailNext = 0;  // no id between the highest and this is due
};

// ---------------------------------------------------------------- receiver

// The receiver on a UDP socket of its own, with one receive thread while
// capturing. It owns the stream socket; the device owns the receiver.
class CGVSPReceiverBySocket : public CGVSPReceiver {
 public:
  static constexpr uint32_t kPacketCapacity = 9200;
  static constexpr size_t kFrameCount = 6;
  static constexpr size_t kMaxFramesInFlight = 3;
  // Datagrams taken from the socket in one call while the stream flows.
  static constexpr size_t kReceiveBatch = 32;

  // `streamSource`: the camera's IP address and its stream source port.
  // The device's link is owned by the receiver; a borrowed link (tests) must
  // outlive it.
  CGVSPReceiverBySocket(std::unique_ptr<CGVSPDeviceLink> camera,
                        const ZellComponent::Address& streamSource);
  CGVSPReceiverBySocket(CGVSPDeviceLink* camera, const ZellComponent::Address& streamSource);
  ~CGVSPReceiverBySocket() override;
  CGVSPReceiverBySocket(const CGVSPReceiverBySocket&) = delete;
  CGVSPReceiverBySocket& operator=(const CGVSPReceiverBySocket&) = delete;

  // Payload bytes per packet (packet size less IP, UDP and GVSP headers).
  int Open(int payloadSize) override;
  int Close() override;
  int OpenStream(CFrameBucketProducer* producer) override;
  int CloseStream() override;
  int StartCapture() override;
  void StopCapture() override;
  uint16_t GetGvspLocalPort() const override { return m_localPort; }

  // Opens and binds the socket, sends the dummy byte and asks for a 10 MB
  // receive buffer: 0, or -1 when the dummy byte could not be sent.
  int OpenGvspSocket();
  void CloseGvspSocket();
  // The receive buffer the kernel granted (0 until the socket is open).
  int GetReceiveBufferSize() const { return m_receiveBufferSize; }
  // One-byte packets sent to the camera's stream port so far.
  uint32_t GetDummyPacketCount() const { return m_dummyPackets.load(); }

  bool IsCapturing() const { return m_isRun.load(); }
  uint64_t GetCount(GvspCount c) const { return m_counts.Get(c); }
  // Frames lost by block-id gaps and abandonment since StartCapture.
  uint32_t GetLostCount() const { return m_lostCount.load(); }
  uint32_t GetLastBlockId() const { return m_lastBlockId.load(); }

  // The steps of OpenStream, StartCapture and the receive thread, callable
  // directly while no thread runs: tests drive the receiver with scripted
  // datagrams this way, without a socket.
  void SetTimeSource(const CGVSPTimeSource* clock);  // before Open
  void AttachProducer(CFrameBucketProducer* producer);
  void BeginCapture();
  // One datagram as received from `fromIp` (network byte order); `size` is
  // the datagram's real length, which may exceed what `data` holds.
  void HandleDatagram(const uint8_t* data, size_t size, uint32_t fromIp);
  // A receive wait that timed out.
  void HandleIdle();
  // One receive of the thread on the open socket (a batch, waiting up to
  // `waitMs` for its first datagram) and the handling of the datagrams in
  // it, at most `most` (the rest wait, as a stop leaves them): the number
  // handled. A batch not yet handled to its end is handled first.
  size_t ReceiveOnce(unsigned int waitMs, size_t most = SIZE_MAX);

 private:
  void GVSPReceiverThreadFunc();
  void ReceiveLoop();
  // A datagram of `size` bytes already in the packet's buffer (as much of
  // it as fits).
  void HandleReceived(CGVSPPacket& packet, size_t size, uint32_t fromIp);
  void DecodePacket(CGVSPPacket& packet);
  CGVSPFrame* GetFrame(const CGVSPPacket& packet);
  // The frame in flight with this block id, if any.
  CGVSPFrame* FrameInFlight(uint32_t blockId) const;
  void CheckPacketResend();
  void PutFullFrame(CGVSPFrame* frame);

  // Frames that will not be delivered: the buffer goes back to the bucket
  // as empty and the frame to the free queue. Given up (discarded,
  // abandoned, expired) the block counts as lost, once; released at the end
  // of a stream it does not.
  void DiscardFrame(CGVSPFrame* frame, uint16_t status);
  void AbandonFrame(CGVSPFrame* frame, uint32_t newBlockId);
  void ExpireLateFrames();
  void GiveUpFrame(CGVSPFrame* frame);
  void ReleaseFramesInFlight();
  void GiveBackBuffer(CGVSPFrame* frame);
  void FreeFrame(CGVSPFrame* frame);
  void RemoveInFlight(CGVSPFrame* frame);
  // Just behind the newest delivered block's id, or started before it and
  // not just ahead of its id: it completes late, or is given up, without
  // moving the newest block id.
  bool IsLate(const CGVSPFrame* frame) const;
  // Delivered or given up among the last 64 blocks, and not long ago.
  bool IsRecentlyFinished(uint32_t blockId) const;
  // At most 63 ids behind the newest delivered block, delivered not long ago.
  bool IsJustBehindLastDelivered(uint32_t blockId) const;
  // 1 to 63 ids ahead of the newest delivered block.
  bool IsJustAheadOfLastDelivered(uint32_t blockId) const;
  void RememberFinished(uint32_t blockId);
  // Blocks between the last delivered one and `cur` that are neither in
  // flight (they may still complete late) nor delivered or counted already.
  uint32_t CountGap(uint32_t cur);
  // Logs the first time a kind of dropped packet is seen in a capture, so a
  // faulty stream cannot flood the log at packet rate.
  enum LogKind {
    LOG_FOREIGN,
    LOG_OVERSIZE,
    LOG_SHORT,
    LOG_REFUSED,
    LOG_H264,
    LOG_MULTIZONE,
    LOG_DEFAULT,
  };
  void LogOnce(LogKind kind, uint32_t blockOrIp, uint32_t packetId, uint32_t size);
  uint64_t RefusedCount() const;

  // A datagram result of the socket wait.
  enum ReceiveResult { RECEIVE_DATAGRAM, RECEIVE_TIMEOUT, RECEIVE_ERROR };
  // Waits up to `waitMs` for one datagram and takes it with those already
  // queued behind it, up to a batch.
  ReceiveResult ReceiveBatch(unsigned int waitMs);
  void AllocateBatch();
  // Aims the batch's payload parts at the places in the newest frame of the
  // packets expected next, so that a stream in order is copied only once.
  void PlanBatch();
  // After the receive: datagrams that are not the expected packets get
  // their bytes back from the frame into their own buffer.
  void SettleBatch();
  void DropBatch() { m_batchNext = m_batchCount = 0; }
  // Datagrams of the batch not yet handled that were received into this
  // frame's buffer get their bytes back before the buffer leaves the
  // receiver.
  void SettlePendingIn(const CGVSPFrame* frame);
  // Drops what the socket holds: datagrams of an earlier acquisition, whose
  // block ids the camera may number anew.
  void DiscardQueuedDatagrams();
  // One byte of value 0 to the camera's stream source port; true when sent.
  bool SendDummyPacket();

  std::unique_ptr<CGVSPDeviceLink> m_ownLink;  // the device's, when owned
  CGVSPDeviceLink* m_camera;
  ZellComponent::Address m_streamSource;
  ZellComponent::UDP m_gvspSocket;
  uint16_t m_localPort = 0;
  int m_receiveBufferSize = 0;
  std::atomic<uint32_t> m_dummyPackets{0};

  std::vector<CGVSPFrame*> m_freeFrames;      // FIFO (m_frames owns them)
  std::vector<CGVSPFrame*> m_framesInFlight;  // oldest first, at most 3
  std::shared_ptr<CGVSPPacket> m_packet;
  // The receive thread's batch: one packet, sender address and message per
  // datagram, set up by Open. What a stop leaves of a batch belongs to the
  // stopped acquisition and is dropped.
  std::vector<std::unique_ptr<CGVSPPacket>> m_batch;
  std::vector<sockaddr_in> m_batchFrom;
  std::vector<iovec> m_batchIov;
  std::vector<mmsghdr> m_batchMsgs;
  struct Slot {
    uint32_t blockId;
    uint32_t packetId;
    uint8_t* dest;  // null: the whole datagram goes to the packet's buffer
    uint32_t length;
  };
  std::vector<Slot> m_batchSlots;
  size_t m_batchNext = 0;
  size_t m_batchCount = 0;
  std::shared_ptr<std::thread> m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_isRun{false};
  std::atomic<uint32_t> m_lastBlockId{0};
  std::atomic<uint32_t> m_lostCount{0};
  CFrameBucketProducer* m_producer = nullptr;

  std::vector<std::unique_ptr<CGVSPFrame>> m_frames;  // all 6
  const CGVSPTimeSource* m_clock;
  CGVSPCounters m_counts;
  uint32_t m_payloadSize = 0;
  // Frames started in this capture; the start number of the newest
  // delivered one (0: none yet).
  uint64_t m_startSeq = 0;
  uint64_t m_lastDeliveredSeq = 0;
  int64_t m_lastDeliveredNs = 0;
  // The last blocks delivered or given up: their later packets are dropped,
  // and the block-id gap does not count them (again): each block is
  // delivered or lost, once.
  struct Finished {
    uint32_t blockId = 0;
    bool accounted = false;  // not yet passed by a block-id gap
    int64_t timeNs = 0;
  };
  static constexpr size_t kFinishedKept = 64;
  std::array<Finished, kFinishedKept> m_finished{};
  size_t m_finishedNext = 0;
  unsigned int m_loggedKinds = 0;
  bool m_noFrameLogged = false;
  int64_t m_keepAliveNs = 0;
  bool m_timedSocket = false;  // the receive thread's socket has its wait set
};
