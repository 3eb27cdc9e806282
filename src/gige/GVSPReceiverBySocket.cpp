#include "gige/GVSPReceiverBySocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "ZellComponent/SocketException.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

namespace {

constexpr const char* kAssertFile = "src/GVSPReceiverBySocket";

// The resend rules.
constexpr uint64_t kResendSpacingMs = 30;
constexpr int64_t kTailSilenceNs = 30 * 1000000LL;
constexpr size_t kLeaderRequestQueued = 4;
// Receive wait, and the dummy byte's interval while nothing arrives.
constexpr unsigned int kReceiveWaitMs = 30;
constexpr int64_t kKeepAliveNs = 5 * 1000000000LL;
constexpr int kReceiveBufferBytes = 0xA00000;  // 10 MB
// A frame behind the newest delivered one that has had no packet for this
// long will not complete: its resends (3 x 30 ms per packet) are over. A
// block finished that long ago gets no more packets either: an id seen
// again after it is a new block.
constexpr int64_t kLateFrameSilenceNs = 500 * 1000000LL;
// A block id up to this many behind the newest delivered one, soon after
// it, is a late arrival (reordered on the way, or counted lost already);
// further behind, or after a pause, the camera has restarted its numbering.
constexpr uint32_t kBehindWindow = 64;
// A block less than half the id circle ahead of one in flight is newer: the
// camera has sent all of the older one.
constexpr uint32_t kAheadWindow = 32768;
// Packets kept before a leader when the image size is not known.
constexpr size_t kDefaultQueueLimit = 1024;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A wait of the library's clock in real milliseconds (shorter when tests run
// the clock fast), at least one.
unsigned int RealWaitMs(unsigned int ms) {
  const double f = tavo::Clock::Instance().SpeedFactor();
  const double real = std::ceil(static_cast<double>(ms) / (f > 0 ? f : 1.0));
  return real < 1.0 ? 1u : static_cast<unsigned int>(real);
}

}  // namespace

// ---------------------------------------------------------------- wire layout

namespace gvsp {

bool DecodeHeader(const uint8_t* data, size_t size, PacketHeader* header) {
  if (size < kHeaderSize) return false;
  header->status = Be16(data);
  header->blockId = Be16(data + 2);
  header->format = data[4];
  header->packetId = Be24(data + 5);
  return true;
}

bool DecodeImageLeader(const uint8_t* data, size_t size, ImageLeader* leader) {
  if (size < kLeaderSize) return false;
  leader->payloadType = Be16(data + 10);
  leader->timestamp = static_cast<uint64_t>(Be32(data + 12)) << 32 | Be32(data + 16);
  leader->pixelFormat = Be32(data + 20);
  leader->sizeX = Be32(data + 24);
  leader->sizeY = Be32(data + 28);
  leader->offsetX = Be32(data + 32);
  leader->offsetY = Be32(data + 36);
  leader->paddingX = Be16(data + 40);
  leader->paddingY = Be16(data + 42);
  return true;
}

uint32_t BlockDistance(uint32_t from, uint32_t to) {
  return ((to - 1) + kMaxBlockId - (from - 1)) % kMaxBlockId;
}

}  // namespace gvsp

// ---------------------------------------------------------------- neighbours

int64_t CGVSPTimeSource::NowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             tavo::Clock::Instance().now().time_since_epoch())
      .count();
}

const CGVSPTimeSource& CGVSPTimeSource::Default() {
  static const CGVSPTimeSource clock;
  return clock;
}

CGVSPCounters::CGVSPCounters() { Clear(); }

void CGVSPCounters::Clear() {
  for (auto& v : m_values) v.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- packet

CGVSPPacket::CGVSPPacket(uint32_t capacity)
    : m_buffer(new uint8_t[capacity]), m_capacity(capacity) {}

CGVSPPacket::CGVSPPacket(const CGVSPPacket& other) : m_capacity(0) { CopyFrom(other); }

CGVSPPacket& CGVSPPacket::operator=(const CGVSPPacket& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

CGVSPPacket::~CGVSPPacket() { TAVO_ASSERT(kAssertFile, m_sta != PACKET_STATE_READING); }

void CGVSPPacket::CopyFrom(const CGVSPPacket& other) {
  // A queued copy never receives: room for the bytes it holds is enough.
  if (m_capacity < other.m_length || !m_buffer) {
    m_buffer.reset(new uint8_t[other.m_length > 0 ? other.m_length : 1]);
    m_capacity = other.m_length;
  }
  m_payload = nullptr;
  const size_t head = std::min<size_t>(other.m_length, gvsp::kHeaderSize);
  if (head > 0) std::memcpy(m_buffer.get(), other.m_buffer.get(), head);
  if (other.m_length > head)
    std::memcpy(m_buffer.get() + head, other.Data(), other.m_length - head);
  m_length = other.m_length;
  m_sta = other.m_sta;
  status = other.status;
  packet_format = other.packet_format;
  packet_id = other.packet_id;
  block_id = other.block_id;
}

void CGVSPPacket::TakePayloadIn(size_t size) {
  if (!m_payload) return;
  const size_t n = std::min<size_t>(size, m_capacity);
  if (n > gvsp::kHeaderSize)
    std::memmove(m_buffer.get() + gvsp::kHeaderSize, m_payload, n - gvsp::kHeaderSize);
  m_payload = nullptr;
}

void CGVSPPacket::SetLength(uint32_t length) {
  TAVO_ASSERT(kAssertFile, length <= m_capacity);
  m_length = length;
  m_sta = PACKET_STATE_RECEIVED;
}

bool CGVSPPacket::Decode() {
  gvsp::PacketHeader h;
  if (!gvsp::DecodeHeader(m_buffer.get(), m_length, &h)) return false;
  status = h.status;
  block_id = h.blockId;
  packet_format = h.format;
  packet_id = h.packetId;
  return true;
}

// ---------------------------------------------------------------- frame

CGVSPFrame::CGVSPFrame(CGVSPDeviceLink* camera, uint32_t payloadSize,
                       const CGVSPTimeSource* clock, CGVSPCounters* counts)
    : m_camera(camera), m_payloadSize(payloadSize), m_clock(clock), m_counts(counts) {
  m_runs.reserve(64);
  m_candidates.reserve(64);
}

CGVSPFrame::~CGVSPFrame() = default;

void CGVSPFrame::Reset() {
  m_blockId = 0;
  m_receivedBytes = 0;
  m_flags = 0;
  m_superseded = false;
  m_packetsReceived = 0;
  m_highestPacketId = 0;
  m_lastActivity = 0;
  m_lastPacketNs = 0;
  m_queued = 0;
  m_queueLimit = 0;
  m_timestamp = 0;
  m_leader = gvsp::ImageLeader{};
  m_sizeX = 0;
  m_sizeY = 0;
  m_frameBuffer.reset();
  m_frameBytes = 0;
  m_packetCount = 0;
  std::fill(m_resendTable.begin(), m_resendTable.begin() + static_cast<std::ptrdiff_t>(m_tableUsed),
            ResendEntry{RESEND_NONE, 0});
  m_tableUsed = 0;
  m_gapChecked = 0;
  m_runs.clear();
  m_runHead = 0;
  m_tailNext = 0;
}

void CGVSPFrame::Reinit(uint32_t blockId, uint64_t startSeq) {
  Reset();
  m_blockId = blockId;
  m_startSeq = startSeq;
  m_lastActivity = NowNs();
  m_lastPacketNs = m_lastActivity;
}

bool CGVSPFrame::EnsureTable(size_t entries) {
  if (m_resendTable.size() < entries) {
    try {
      m_resendTable.resize(entries, ResendEntry{RESEND_NONE, 0});
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  m_tableUsed = std::max(m_tableUsed, entries);
  return true;
}

void CGVSPFrame::MarkReceived(uint32_t packetId) {
  m_resendTable[packetId].state = RESEND_RECEIVED;
  m_highestPacketId = std::max(m_highestPacketId, packetId);
  m_lastActivity = NowNs();
  m_lastPacketNs = m_lastActivity;
  m_superseded = false;  // still being sent (reordered across blocks)
}

uint32_t CGVSPFrame::ExpectedPayloadLength(uint32_t packetId) const {
  const uint64_t offset = static_cast<uint64_t>(packetId - 1) * m_payloadSize;
  return static_cast<uint32_t>(std::min<uint64_t>(m_payloadSize, m_frameBytes - offset));
}

CGVSPFrame::FillResult CGVSPFrame::QueuePacket(const CGVSPPacket& packet) {
  if (m_queueLimit == 0) {
    // At most one frame's payload packets and its trailer wait for a leader.
    _stImageInfo info{};
    m_queueLimit = kDefaultQueueLimit;
    if (m_camera->GetImageInfo(&info) == CAMERA_STATUS_SUCCESS && info.uBytes > 0)
      m_queueLimit = static_cast<size_t>((uint64_t{info.uBytes} + m_payloadSize - 1) / m_payloadSize) + 1;
  }
  if (m_queued >= m_queueLimit) {
    m_counts->Add(GvspCount::PacketsQueueFull);
    return FILL_REFUSED;
  }
  try {
    if (m_queued < m_queuePool.size())
      *m_queuePool[m_queued] = packet;
    else
      m_queuePool.push_back(std::make_unique<CGVSPPacket>(packet));
  } catch (const std::bad_alloc&) {
    m_counts->Add(GvspCount::PacketsQueueFull);
    return FILL_REFUSED;
  }
  ++m_queued;
  m_lastPacketNs = NowNs();
  m_superseded = false;
  m_counts->Add(GvspCount::PacketsQueued);
  return FILL_QUEUED;
}

CGVSPFrame::FillResult CGVSPFrame::FillByLeaderPacket(const CGVSPPacket& packet) {
  gvsp::ImageLeader leader;
  if (!gvsp::DecodeImageLeader(packet.GetBuffer(), packet.GetLength(), &leader)) {
    m_counts->Add(GvspCount::PacketsShort);
    return FILL_REFUSED;
  }
  if (leader.payloadType != gvsp::kPayloadImage && leader.payloadType != gvsp::kPayloadImageChunk) {
    TLOG_Q("The payload type is not a image payload\r\n");
    return FILL_IGNORED;
  }
  if (!packet.IsAcceptedStatus()) return FILL_IGNORED;
  if (m_flags & FLAG_LEADER) {
    m_counts->Add(GvspCount::PacketsDuplicate);
    return FILL_DUPLICATE;
  }
  if (packet.packet_id != 0) {
    m_counts->Add(GvspCount::PacketsBadId);
    return FILL_REFUSED;
  }

  // The block must be the image the sensor is set up for, and its packets
  // must be numbered within the 24-bit ids.
  _stImageInfo info{};
  if (m_camera->GetImageInfo(&info) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("GVSP block %u discarded: no image information\r\n", m_blockId);
    return FILL_DISCARD;
  }
  if (info.uWidth != leader.sizeX || info.uHeight != leader.sizeY || info.uBytes == 0) {
    TLOG_Q("GVSP block %u discarded: leader %ux%u, image %ux%u of %u bytes\r\n", m_blockId,
           leader.sizeX, leader.sizeY, info.uWidth, info.uHeight, info.uBytes);
    return FILL_DISCARD;
  }
  const uint64_t count = (uint64_t{info.uBytes} + m_payloadSize - 1) / m_payloadSize + 2;
  if (count > gvsp::kMaxPacketCount) {
    TLOG_Q("GVSP block %u discarded: %u bytes need too many packets\r\n", m_blockId, info.uBytes);
    return FILL_DISCARD;
  }
  if (!m_frameBuffer || m_frameBuffer->Init(info.uBytes, info.uBytes) != CAMERA_STATUS_SUCCESS ||
      !EnsureTable(static_cast<size_t>(count))) {
    TLOG_Q("GVSP block %u discarded: no memory for %u bytes\r\n", m_blockId, info.uBytes);
    return FILL_DISCARD;
  }
  m_frameBuffer->SetImageInfo(info, leader.timestamp);

  m_flags |= FLAG_LEADER;
  m_leader = leader;
  m_timestamp = leader.timestamp;
  m_sizeX = leader.sizeX;
  m_sizeY = leader.sizeY;
  m_frameBytes = info.uBytes;
  m_packetCount = static_cast<uint32_t>(count);
  MarkReceived(0);

  for (size_t i = 0; i < m_queued; ++i) {
    const CGVSPPacket& tmpPacket = *m_queuePool[i];
    TAVO_ASSERT(kAssertFile, tmpPacket.packet_format == Zell_DATA_PAYLOAD_FORMAT_GD ||
                                 tmpPacket.packet_format == Zell_DATA_TRAILER_FORMAT);
    if (tmpPacket.packet_format == Zell_DATA_TRAILER_FORMAT)
      FillByTrailerPacket(tmpPacket);
    else
      FillByPayloadPacket(tmpPacket);
  }
  m_queued = 0;
  ++m_packetsReceived;
  if (packet.status == gvsp::kStatusResend) m_counts->Add(GvspCount::PacketsResent);
  return FILL_TAKEN;
}

CGVSPFrame::FillResult CGVSPFrame::FillByPayloadPacket(const CGVSPPacket& packet) {
  TAVO_ASSERT(kAssertFile, packet.block_id == m_blockId);
  if (packet.packet_id == 0) {
    m_counts->Add(GvspCount::PacketsBadId);
    return FILL_REFUSED;
  }
  if (!packet.IsAcceptedStatus()) return FILL_IGNORED;
  if (!(m_flags & FLAG_LEADER)) return QueuePacket(packet);

  const uint32_t id = packet.packet_id;
  if (id + 1 >= m_packetCount) {  // the leader is 0, the trailer count - 1
    m_counts->Add(GvspCount::PacketsBadId);
    return FILL_REFUSED;
  }
  if (m_resendTable[id].state == RESEND_RECEIVED) {
    m_counts->Add(GvspCount::PacketsDuplicate);
    return FILL_DUPLICATE;
  }
  // Each packet fills exactly its place: a camera sending other sizes than
  // agreed would otherwise yield a full frame of misplaced bytes. The last
  // one may be padded up to a whole payload.
  const uint32_t expected = ExpectedPayloadLength(id);
  const uint32_t length = packet.DataLength();
  if (length < expected || length > m_payloadSize || (length > expected && id + 2 != m_packetCount)) {
    m_counts->Add(GvspCount::PacketsBadSize);
    return FILL_REFUSED;
  }
  unsigned int capacity = 0;
  uint8_t* buffer = m_frameBuffer->GetFrameBuf(&capacity, nullptr);
  const uint64_t offset = static_cast<uint64_t>(id - 1) * m_payloadSize;
  TAVO_ASSERT(kAssertFile, offset + expected <= capacity);
  // Received in place, the bytes are there already.
  if (packet.Data() != buffer + offset) std::memcpy(buffer + offset, packet.Data(), expected);

  m_flags |= FLAG_PAYLOAD;
  m_receivedBytes += expected;
  m_frameBuffer->SetDataLen(m_receivedBytes);
  MarkReceived(id);
  ++m_packetsReceived;
  if (packet.status == gvsp::kStatusResend) m_counts->Add(GvspCount::PacketsResent);
  return FILL_TAKEN;
}

CGVSPFrame::FillResult CGVSPFrame::FillByTrailerPacket(const CGVSPPacket& packet) {
  TAVO_ASSERT(kAssertFile, packet.block_id == m_blockId);
  if (packet.packet_id == 0) {
    m_counts->Add(GvspCount::PacketsBadId);
    return FILL_REFUSED;
  }
  if (!packet.IsAcceptedStatus()) return FILL_IGNORED;
  if (!(m_flags & FLAG_LEADER)) return QueuePacket(packet);
  if (packet.packet_id + 1 != m_packetCount) {
    m_counts->Add(GvspCount::PacketsBadId);
    return FILL_REFUSED;
  }
  if (m_flags & FLAG_TRAILER) {
    m_counts->Add(GvspCount::PacketsDuplicate);
    return FILL_DUPLICATE;
  }
  m_flags |= FLAG_TRAILER;
  MarkReceived(packet.packet_id);
  ++m_packetsReceived;
  if (packet.status == gvsp::kStatusResend) m_counts->Add(GvspCount::PacketsResent);
  return FILL_TAKEN;
}

CGVSPFrame::FillResult CGVSPFrame::FillByAllInPacket(const CGVSPPacket&) {
  // No data is taken from it. Before the leader the frame buffer is not set
  // up, so its fill state would be that of the buffer's previous frame.
  if (!(m_flags & FLAG_LEADER)) return FILL_IGNORED;
  m_flags = FLAG_ALL;
  return FILL_TAKEN;
}

bool CGVSPFrame::PayloadSlot(uint32_t ahead, uint32_t* packetId, uint8_t** dest,
                             uint32_t* length) const {
  if (!(m_flags & FLAG_LEADER) || !m_frameBuffer) return false;
  // Ids above the highest received are not received.
  const uint64_t id = uint64_t{m_highestPacketId} + 1 + ahead;
  if (id + 1 >= m_packetCount) return false;  // the trailer or beyond
  const uint32_t expected = ExpectedPayloadLength(static_cast<uint32_t>(id));
  unsigned int capacity = 0;
  uint8_t* buffer = m_frameBuffer->GetFrameBuf(&capacity, nullptr);
  const uint64_t offset = (id - 1) * m_payloadSize;
  if (!buffer || offset + expected > capacity) return false;
  *packetId = static_cast<uint32_t>(id);
  *dest = buffer + offset;
  *length = expected;
  return true;
}

bool CGVSPFrame::IsReceiveAllPayloadPackets() const {
  return m_flags == FLAG_ALL && m_frameBuffer && m_frameBytes > 0 &&
         m_receivedBytes == m_frameBytes && m_frameBuffer->IsFull();
}

void CGVSPFrame::UpdatePacketResendState(uint32_t first, uint32_t last, uint64_t nowMs) {
  for (uint32_t id = first; id <= last; ++id) {
    ResendEntry& e = m_resendTable[id];
    switch (e.state) {
      case RESEND_NONE:
        e.state = RESEND_ONCE;
        break;
      case RESEND_ONCE:
        e.state = RESEND_TWICE;
        break;
      case RESEND_TWICE:
        e.state = RESEND_THRICE;
        break;
      default:
        TAVO_ASSERT(kAssertFile, false);
    }
    e.timeMs = nowMs;
  }
}

void CGVSPFrame::RequestResend(uint32_t first, uint32_t last, uint64_t nowMs) {
  // A request that could not be sent counts as made: the ids wait their
  // 30 ms like the others, so a dead channel is not retried at packet rate.
  // The caller has nothing to do differently either way: the failure is
  // counted here.
  const bool sent = m_camera->SendPacketResendCmd(m_blockId, first, last) == CAMERA_STATUS_SUCCESS;
  if (sent) {
    m_counts->Add(GvspCount::ResendRequests);
    m_counts->Add(GvspCount::ResendPackets, last - first + 1);
  } else {
    m_counts->Add(GvspCount::ResendFailures);
  }
  UpdatePacketResendState(first, last, nowMs);
  m_runs.push_back(RequestRun{nowMs, first, last});
}

void CGVSPFrame::FindNeedResendPacket() {
  if (!m_camera->IsSupportPacketResend()) return;
  const int64_t nowNs = NowNs();
  const uint64_t nowMs = static_cast<uint64_t>(nowNs / 1000000);
  if (!(m_flags & FLAG_LEADER)) {
    RequestMissingLeader(nowMs);
    return;
  }
  RequestGaps(nowMs);
  if (m_superseded) RequestSupersededTail(nowNs, nowMs);
  RequestTail(nowNs, nowMs);
}

void CGVSPFrame::RequestMissingLeader(uint64_t nowMs) {
  // Asked for on the 4th, 5th and 6th packet that comes without it, or once
  // a newer block has started (a small frame may not have four packets).
  if ((m_queued < kLeaderRequestQueued && !(m_superseded && m_queued > 0)) || !EnsureTable(1)) return;
  if (m_resendTable[0].state == RESEND_THRICE) return;
  if (m_camera->SendPacketResendCmd(m_blockId, 0, 0) == CAMERA_STATUS_SUCCESS) {
    m_counts->Add(GvspCount::ResendRequests);
    m_counts->Add(GvspCount::ResendPackets);
  } else {
    m_counts->Add(GvspCount::ResendFailures);
  }
  UpdatePacketResendState(0, 0, nowMs);
}

bool CGVSPFrame::IsDue(uint32_t packetId, uint64_t nowMs) const {
  const ResendEntry& e = m_resendTable[packetId];
  if (e.state == RESEND_NONE) return true;
  return (e.state == RESEND_ONCE || e.state == RESEND_TWICE) && nowMs >= e.timeMs + kResendSpacingMs;
}

// Every id below the highest received that is neither received nor asked
// for three times, and was not asked for in the last 30 ms, is requested, in
// runs of consecutive ids. Only ids that can be due are looked at: those the
// highest id has newly passed and those of runs asked for 30 ms ago or more.
// Each id is thus looked at a bounded number of times per frame.
void CGVSPFrame::RequestGaps(uint64_t nowMs) {
  const uint32_t hi = m_highestPacketId;
  if (m_packetsReceived == hi + 1) {  // no gap below hi
    m_gapChecked = std::max(m_gapChecked, hi);
    return;
  }
  if (m_packetsReceived == 0 || hi == 0) return;

  m_candidates.clear();
  if (m_gapChecked < hi) {
    m_candidates.push_back(RequestRun{0, m_gapChecked, hi - 1});
    m_gapChecked = hi;
  }
  const auto addBelowHi = [&](const RequestRun& r) {
    if (r.first < hi) m_candidates.push_back(RequestRun{0, r.first, std::min(r.last, hi - 1)});
  };
  while (m_runHead < m_runs.size() && nowMs >= m_runs[m_runHead].timeMs + kResendSpacingMs)
    addBelowHi(m_runs[m_runHead++]);
  if (m_runHead == m_runs.size()) {
    m_runs.clear();
    m_runHead = 0;
  }
  if (m_candidates.empty()) return;
  if (m_candidates.size() > 1)
    std::sort(m_candidates.begin(), m_candidates.end(),
              [](const RequestRun& a, const RequestRun& b) { return a.first < b.first; });

  bool open = false;
  uint32_t runFirst = 0, runLast = 0;
  const auto send = [&] {
    RequestResend(runFirst, runLast, nowMs);
    open = false;
  };
  uint32_t next = 0;  // ids below were looked at in this pass
  for (const RequestRun& c : m_candidates) {
    if (c.last >= next) m_counts->Add(GvspCount::ResendIdsExamined, c.last - std::max(c.first, next) + 1);
    for (uint32_t id = std::max(c.first, next); id <= c.last; ++id) {
      if (!IsDue(id, nowMs)) {
        if (open) send();
      } else if (open && id == runLast + 1) {
        runLast = id;
      } else {
        if (open) send();
        open = true;
        runFirst = runLast = id;
      }
    }
    next = std::max(next, c.last + 1);
  }
  if (open) send();
}

// Once a newer block has started, every id after the highest received is
// missing: the due ones are asked for in one run (each id still at most
// three times, 30 ms apart), and the silence rule below waits its 30 ms
// from now.
void CGVSPFrame::RequestSupersededTail(int64_t nowNs, uint64_t nowMs) {
  uint32_t first = std::max(m_tailNext, m_highestPacketId + 1);
  while (first < m_packetCount && m_resendTable[first].state == RESEND_THRICE) ++first;
  m_tailNext = first;
  uint32_t last = first;
  while (last < m_packetCount && IsDue(last, nowMs)) ++last;
  m_counts->Add(GvspCount::ResendIdsExamined, last - first + 1);
  if (last == first) return;  // nothing due now
  RequestResend(first, last - 1, nowMs);
  m_lastActivity = nowNs;
}

// While the end of the frame is missing, one packet after the highest
// received is asked for after 30 ms of silence, then one every 30 ms.
void CGVSPFrame::RequestTail(int64_t nowNs, uint64_t nowMs) {
  if (nowNs - m_lastActivity <= kTailSilenceNs) return;
  uint32_t id = std::max(m_tailNext, m_highestPacketId + 1);
  while (id < m_packetCount && (m_resendTable[id].state == RESEND_RECEIVED ||
                                m_resendTable[id].state == RESEND_THRICE))
    ++id;
  m_tailNext = id;
  if (id < m_packetCount) RequestResend(id, id, nowMs);
  m_lastActivity = nowNs;
}

// ---------------------------------------------------------------- receiver

CGVSPReceiverBySocket::CGVSPReceiverBySocket(std::unique_ptr<CGVSPDeviceLink> camera,
                                             const ZellComponent::Address& streamSource)
    : CGVSPReceiverBySocket(camera.get(), streamSource) {
  TAVO_ASSERT(kAssertFile, m_camera != nullptr);
  m_ownLink = std::move(camera);
}

CGVSPReceiverBySocket::CGVSPReceiverBySocket(CGVSPDeviceLink* camera,
                                             const ZellComponent::Address& streamSource)
    : m_camera(camera), m_streamSource(streamSource), m_clock(&CGVSPTimeSource::Default()) {}

bool CGVSPReceiverBySocket::SendDummyPacket() {
  const char zero = 0;
  try {
    if (m_gvspSocket.Send(m_streamSource, &zero, 1) != 1) return false;
  } catch (const ZellComponent::SocketException&) {
    return false;
  }
  m_dummyPackets.fetch_add(1, std::memory_order_relaxed);
  return true;
}

int CGVSPReceiverBySocket::OpenGvspSocket() {
  bool bound = false;
  try {
    m_gvspSocket.Open();
    bound = m_gvspSocket.BindOnPort(0) == 0;
  } catch (const ZellComponent::SocketException&) {
  }
  if (!bound || !SendDummyPacket()) {
    TLOG_Q("Send a GVSP dummy packet to GigE Camera failed\r\n");
    CloseGvspSocket();
    return CAMERA_STATUS_FAILED;
  }

  // The kernel caps the request at net.core.rmem_max unless the process may
  // force it; what was granted decides how long a stall the stream survives.
  int sendSize = 0;
  m_gvspSocket.SetBuffsize(0, kReceiveBufferBytes);
  m_gvspSocket.GetBuffsize(&sendSize, &m_receiveBufferSize);
  if (m_receiveBufferSize < kReceiveBufferBytes) {
    const int force = kReceiveBufferBytes;
    if (m_gvspSocket.SetOption(SOL_SOCKET, SO_RCVBUFFORCE, &force, sizeof force) == 0)
      m_gvspSocket.GetBuffsize(&sendSize, &m_receiveBufferSize);
  }
  TLOG_Q("GVSP receive buffer is %d bytes, %d requested\r\n", m_receiveBufferSize,
         kReceiveBufferBytes);

  try {
    m_localPort = static_cast<uint16_t>(m_gvspSocket.GetAddressPort());
  } catch (const ZellComponent::SocketException&) {
    TLOG_Q("Send a GVSP dummy packet to GigE Camera failed\r\n");
    CloseGvspSocket();
    return CAMERA_STATUS_FAILED;
  }
  TLOG_Q("GVSP local port is %u\r\n", static_cast<unsigned int>(m_localPort));
  return CAMERA_STATUS_SUCCESS;
}

void CGVSPReceiverBySocket::DiscardQueuedDatagrams() {
  if (!m_gvspSocket.IsOpened() || !m_packet) return;
  const int fd = m_gvspSocket.GetSocketId();
  // No more than the receive buffer can hold, so a sender that keeps
  // sending cannot hold the start up.
  const uint64_t limit = std::max<uint64_t>(4096, static_cast<uint64_t>(m_receiveBufferSize) / 256);
  uint64_t dropped = 0;
  while (dropped < limit) {
    const ssize_t n = ::recv(fd, m_packet->GetBuffer(), m_packet->GetCapacity(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    ++dropped;
  }
  if (dropped == 0) return;
  m_counts.Add(GvspCount::PacketsBeforeStart, dropped);
  TLOG_Q("GVSP %llu datagrams from before the capture start dropped\r\n",
         static_cast<unsigned long long>(dropped));
}

void CGVSPReceiverBySocket::CloseGvspSocket() {
  // Datagrams of the closed socket are not handed to the next one's stream.
  DropBatch();
  m_gvspSocket.Close();
  m_localPort = 0;
}

CGVSPReceiverBySocket::~CGVSPReceiverBySocket() {
  StopCapture();
  ReleaseFramesInFlight();
  CloseGvspSocket();
  Close();
}

void CGVSPReceiverBySocket::SetTimeSource(const CGVSPTimeSource* clock) {
  TAVO_ASSERT(kAssertFile, !m_isRun.load() && m_frames.empty());
  m_clock = clock ? clock : &CGVSPTimeSource::Default();
}

int CGVSPReceiverBySocket::Open(int payloadSize) {
  TAVO_ASSERT(kAssertFile, !m_isRun.load());
  if (payloadSize < 1 || static_cast<uint64_t>(payloadSize) + gvsp::kHeaderSize > kPacketCapacity) {
    TLOG_Q("GVSP payload size %d does not fit a packet of %u bytes\r\n", payloadSize,
           kPacketCapacity);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  ReleaseFramesInFlight();
  Close();
  m_payloadSize = static_cast<uint32_t>(payloadSize);
  try {
    m_packet = std::make_shared<CGVSPPacket>(kPacketCapacity);
    AllocateBatch();
    m_frames.reserve(kFrameCount);
    m_freeFrames.reserve(kFrameCount);
    m_framesInFlight.reserve(kMaxFramesInFlight);
    for (size_t i = 0; i < kFrameCount; ++i) {
      m_frames.push_back(std::make_unique<CGVSPFrame>(m_camera, m_payloadSize, m_clock, &m_counts));
      m_freeFrames.push_back(m_frames.back().get());
    }
  } catch (const std::bad_alloc&) {
    Close();
    return CAMERA_STATUS_FAILED;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CGVSPReceiverBySocket::Close() {
  TAVO_ASSERT(kAssertFile, m_framesInFlight.empty());
  m_packet.reset();
  DropBatch();
  m_batch.clear();
  m_freeFrames.clear();
  m_frames.clear();
  return CAMERA_STATUS_SUCCESS;
}

void CGVSPReceiverBySocket::AttachProducer(CFrameBucketProducer* producer) {
  m_producer = producer;
  m_producer->SetError(CAMERA_STATUS_SUCCESS);
}

int CGVSPReceiverBySocket::OpenStream(CFrameBucketProducer* producer) {
  if (producer == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!m_packet) return CAMERA_STATUS_FAILED;  // not Open
  if (OpenGvspSocket() != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_IO_ERROR;
  AttachProducer(producer);
  return CAMERA_STATUS_SUCCESS;
}

int CGVSPReceiverBySocket::CloseStream() {
  TAVO_ASSERT(kAssertFile, m_isRun == false);
  CloseGvspSocket();
  ReleaseFramesInFlight();
  return CAMERA_STATUS_SUCCESS;
}

void CGVSPReceiverBySocket::BeginCapture() {
  TAVO_ASSERT(kAssertFile, m_producer != nullptr && m_packet != nullptr);
  // A frame is made only of packets of its own acquisition. Frames a
  // previous capture left in flight, the rest of its last batch and what
  // the socket still holds carry block ids of a stream that numbers its
  // blocks anew.
  DropBatch();
  ReleaseFramesInFlight();
  DiscardQueuedDatagrams();
  m_lastBlockId = 0;
  m_lostCount = 0;
  m_startSeq = 0;
  m_lastDeliveredSeq = 0;
  m_lastDeliveredNs = 0;
  m_finished.fill(Finished{});
  m_finishedNext = 0;
  m_loggedKinds = 0;
  m_noFrameLogged = false;
}

int CGVSPReceiverBySocket::StartCapture() {
  if (m_isRun.load()) return CAMERA_STATUS_SUCCESS;
  if (!m_packet || !m_producer || !m_gvspSocket.IsOpened()) return CAMERA_STATUS_FAILED;
  BeginCapture();
  m_stop = false;
  m_isRun = true;
  try {
    m_thread = std::make_shared<std::thread>([this] { GVSPReceiverThreadFunc(); });
  } catch (const std::system_error&) {
    m_isRun = false;
    return CAMERA_STATUS_FAILED;
  }
  return CAMERA_STATUS_SUCCESS;
}

void CGVSPReceiverBySocket::StopCapture() {
  if (!m_isRun.exchange(false)) return;
  m_stop = true;
  if (m_thread && m_thread->joinable()) {
    if (m_thread->get_id() == std::this_thread::get_id())
      m_thread->detach();  // never joins itself
    else
      m_thread->join();
  }
  m_thread.reset();
}

void CGVSPReceiverBySocket::AllocateBatch() {
  m_batch.clear();
  m_batch.reserve(kReceiveBatch);
  for (size_t i = 0; i < kReceiveBatch; ++i)
    m_batch.push_back(std::make_unique<CGVSPPacket>(kPacketCapacity));
  m_batchFrom.assign(kReceiveBatch, sockaddr_in{});
  m_batchIov.assign(3 * kReceiveBatch, iovec{});
  m_batchMsgs.assign(kReceiveBatch, mmsghdr{});
  m_batchSlots.assign(kReceiveBatch, Slot{0, 0, nullptr, 0});
  for (size_t i = 0; i < kReceiveBatch; ++i) {
    msghdr& h = m_batchMsgs[i].msg_hdr;
    h.msg_name = &m_batchFrom[i];
    h.msg_iov = &m_batchIov[3 * i];
  }
  DropBatch();
}

void CGVSPReceiverBySocket::PlanBatch() {
  CGVSPFrame* frame = m_framesInFlight.empty() ? nullptr : m_framesInFlight.back();
  for (size_t i = 0; i < kReceiveBatch; ++i) {
    CGVSPPacket& p = *m_batch[i];
    p.SetPayloadAt(nullptr);
    Slot& slot = m_batchSlots[i];
    iovec* iov = &m_batchIov[3 * i];
    msghdr& h = m_batchMsgs[i].msg_hdr;
    slot.dest = nullptr;
    if (frame && frame->PayloadSlot(static_cast<uint32_t>(i), &slot.packetId, &slot.dest, &slot.length)) {
      // Header, the packet's place in the frame, and anything longer
      // behind them in the packet's buffer, as one datagram would fill it.
      slot.blockId = frame->GetBlockId();
      iov[0] = {p.GetBuffer(), gvsp::kHeaderSize};
      iov[1] = {slot.dest, slot.length};
      iov[2] = {p.GetBuffer() + gvsp::kHeaderSize + slot.length,
                p.GetCapacity() - gvsp::kHeaderSize - slot.length};
      h.msg_iovlen = 3;
    } else {
      iov[0] = {p.GetBuffer(), p.GetCapacity()};
      h.msg_iovlen = 1;
    }
  }
}

void CGVSPReceiverBySocket::SettleBatch() {
  // Every datagram's bytes are settled before any is handled: a handled
  // packet may be copied into the place another one was received at.
  for (size_t i = 0; i < m_batchCount; ++i) {
    const Slot& slot = m_batchSlots[i];
    if (!slot.dest) continue;
    CGVSPPacket& p = *m_batch[i];
    const size_t size = m_batchMsgs[i].msg_len;
    gvsp::PacketHeader h{};
    const bool expected = m_batchFrom[i].sin_addr.s_addr == m_streamSource.GetAddressIpValue() &&
                          size == gvsp::kHeaderSize + slot.length &&
                          gvsp::DecodeHeader(p.GetBuffer(), size, &h) &&
                          (h.status == gvsp::kStatusSuccess || h.status == gvsp::kStatusResend) &&
                          h.format == Zell_DATA_PAYLOAD_FORMAT_GD && h.blockId == slot.blockId &&
                          h.packetId == slot.packetId;
    if (expected) {
      p.SetPayloadAt(slot.dest);
    } else if (size > gvsp::kHeaderSize) {
      const size_t n = std::min<size_t>(size - gvsp::kHeaderSize, slot.length);
      std::memcpy(p.GetBuffer() + gvsp::kHeaderSize, slot.dest, n);
    }
  }
}

CGVSPReceiverBySocket::ReceiveResult CGVSPReceiverBySocket::ReceiveBatch(unsigned int waitMs) {
  const int fd = m_gvspSocket.GetSocketId();
  // The socket's receive time-out is the wait for the first datagram; the
  // others are those already queued. MSG_TRUNC reports each datagram's real
  // length, so one larger than its buffer is seen as such instead of
  // arriving cut.
  const int flags = MSG_TRUNC | (m_timedSocket ? MSG_WAITFORONE : MSG_DONTWAIT);
  bool waited = false;
  PlanBatch();
  for (;;) {
    for (mmsghdr& m : m_batchMsgs) m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    const int n = ::recvmmsg(fd, m_batchMsgs.data(), static_cast<unsigned int>(m_batchMsgs.size()),
                             flags, nullptr);
    if (n > 0) {
      m_batchNext = 0;
      m_batchCount = static_cast<size_t>(n);
      SettleBatch();
      return RECEIVE_DATAGRAM;
    }
    if (m_timedSocket) {
      // An interrupted wait counts as a wait that ended: the loop looks at
      // the stop flag and waits again.
      return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? RECEIVE_TIMEOUT
                                                                               : RECEIVE_ERROR;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return RECEIVE_ERROR;
    if (waited) return RECEIVE_TIMEOUT;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(waitMs));
    if (r == 0 || (r < 0 && errno == EINTR)) return RECEIVE_TIMEOUT;
    if (r < 0 || (p.revents & POLLNVAL)) return RECEIVE_ERROR;
    waited = true;
  }
}

void CGVSPReceiverBySocket::GVSPReceiverThreadFunc() {
  ReceiveLoop();
  // What a stop leaves of the batch is of this acquisition: the next one
  // must not take it, and its frames are not this thread's any more.
  DropBatch();
}

void CGVSPReceiverBySocket::ReceiveLoop() {
  m_keepAliveNs = m_clock->NowNs();
  const unsigned int waitMs = RealWaitMs(kReceiveWaitMs);
  // Without a receive time-out on the socket, each wait is a poll.
  m_timedSocket = m_gvspSocket.SetTimeout(-1, static_cast<int>(waitMs)) == 0;
  while (!m_stop.load()) {
    if (m_batchNext < m_batchCount) {
      // One datagram at a time: the stop flag is looked at after each.
      const size_t i = m_batchNext++;
      HandleReceived(*m_batch[i], m_batchMsgs[i].msg_len, m_batchFrom[i].sin_addr.s_addr);
      continue;
    }
    const ReceiveResult r = ReceiveBatch(waitMs);
    if (r == RECEIVE_ERROR) {
      TLOG_Q("gvsp receive error\r\n");
      return;
    }
    if (r == RECEIVE_DATAGRAM) continue;
    HandleIdle();
    const int64_t now = m_clock->NowNs();
    if (now - m_keepAliveNs >= kKeepAliveNs) {
      if (!SendDummyPacket()) {
        TLOG_Q("gvsp receive error\r\n");
        return;
      }
      m_keepAliveNs = now;
    }
  }
}

void CGVSPReceiverBySocket::HandleDatagram(const uint8_t* data, size_t size, uint32_t fromIp) {
  if (data != m_packet->GetBuffer() && size > 0 && size <= m_packet->GetCapacity())
    std::memcpy(m_packet->GetBuffer(), data, size);
  HandleReceived(*m_packet, size, fromIp);
}

void CGVSPReceiverBySocket::HandleReceived(CGVSPPacket& packet, size_t size, uint32_t fromIp) {
  // The stream goes to a broadcast address, so any host could send to the
  // port: only the camera's own packets are taken.
  if (fromIp != m_streamSource.GetAddressIpValue()) {
    m_counts.Add(GvspCount::PacketsForeign);
    LogOnce(LOG_FOREIGN, fromIp, 0, static_cast<uint32_t>(size));
    return;
  }
  m_counts.Add(GvspCount::PacketsReceived);
  if (size > packet.GetCapacity()) {
    m_counts.Add(GvspCount::PacketsOversize);
    LogOnce(LOG_OVERSIZE, 0, 0, static_cast<uint32_t>(size));
    return;
  }
  packet.SetLength(static_cast<uint32_t>(size));
  if (!packet.Decode()) {
    m_counts.Add(GvspCount::PacketsShort);
    LogOnce(LOG_SHORT, 0, 0, static_cast<uint32_t>(size));
    return;
  }
  if (!packet.IsAcceptedStatus()) m_counts.Add(GvspCount::PacketsErrorStatus);
  DecodePacket(packet);
}

size_t CGVSPReceiverBySocket::ReceiveOnce(unsigned int waitMs, size_t most) {
  TAVO_ASSERT(kAssertFile, !m_isRun.load());
  if (m_batchNext == m_batchCount && ReceiveBatch(waitMs) != RECEIVE_DATAGRAM) return 0;
  size_t handled = 0;
  while (m_batchNext < m_batchCount && handled < most) {
    const size_t i = m_batchNext++;  // as the thread does: only later ones are pending
    HandleReceived(*m_batch[i], m_batchMsgs[i].msg_len, m_batchFrom[i].sin_addr.s_addr);
    ++handled;
  }
  return handled;
}

void CGVSPReceiverBySocket::HandleIdle() { CheckPacketResend(); }

void CGVSPReceiverBySocket::CheckPacketResend() {
  ExpireLateFrames();
  for (CGVSPFrame* f : m_framesInFlight) f->FindNeedResendPacket();
}

void CGVSPReceiverBySocket::DecodePacket(CGVSPPacket& packet) {
  CGVSPFrame* frame = GetFrame(packet);
  if (frame == nullptr) return;
  if (!packet.IsAcceptedStatus()) {
    DiscardFrame(frame, packet.status);
    return;
  }

  CGVSPFrame::FillResult result;
  const uint64_t refusedBefore = RefusedCount();
  switch (packet.packet_format) {
    case Zell_DATA_LEADER_FORMAT:
      result = frame->FillByLeaderPacket(packet);
      break;
    case Zell_DATA_TRAILER_FORMAT:
      result = frame->FillByTrailerPacket(packet);
      break;
    case Zell_DATA_PAYLOAD_FORMAT_GD:
      result = frame->FillByPayloadPacket(packet);
      break;
    case Zell_DATA_ALLIN_FORMAT:
      if (frame->FillByAllInPacket(packet) == CGVSPFrame::FILL_TAKEN &&
          frame->IsReceiveAllPayloadPackets())
        PutFullFrame(frame);
      else
        m_counts.Add(GvspCount::PacketsIgnored);
      return;
    case Zell_DATA_PAYLOAD_FORMAT_H264:
      m_counts.Add(GvspCount::PacketsIgnored);
      LogOnce(LOG_H264, packet.block_id, packet.packet_id, packet.GetLength());
      return;
    case Zell_DATA_PAYLOAD_FORMAT_MULTIZONE:
      m_counts.Add(GvspCount::PacketsIgnored);
      LogOnce(LOG_MULTIZONE, packet.block_id, packet.packet_id, packet.GetLength());
      return;
    default:
      m_counts.Add(GvspCount::PacketsIgnored);
      LogOnce(LOG_DEFAULT, packet.block_id, packet.packet_id, packet.GetLength());
      CheckPacketResend();
      return;
  }
  if (result == CGVSPFrame::FILL_DISCARD) {
    DiscardFrame(frame, packet.status);
    return;
  }
  if (RefusedCount() != refusedBefore)
    LogOnce(LOG_REFUSED, packet.block_id, packet.packet_id, packet.GetLength());
  if (frame->IsReceiveAllPayloadPackets())
    PutFullFrame(frame);
  else
    frame->FindNeedResendPacket();
}

uint64_t CGVSPReceiverBySocket::RefusedCount() const {
  return m_counts.Get(GvspCount::PacketsShort) + m_counts.Get(GvspCount::PacketsBadSize) +
         m_counts.Get(GvspCount::PacketsBadId) + m_counts.Get(GvspCount::PacketsQueueFull);
}

CGVSPFrame* CGVSPReceiverBySocket::FrameInFlight(uint32_t blockId) const {
  for (CGVSPFrame* f : m_framesInFlight)
    if (f->GetBlockId() == blockId) return f;
  return nullptr;
}

CGVSPFrame* CGVSPReceiverBySocket::GetFrame(const CGVSPPacket& packet) {
  if (CGVSPFrame* f = FrameInFlight(packet.block_id)) return f;
  if (!packet.IsAcceptedStatus()) return nullptr;
  if (packet.block_id == 0) {
    m_counts.Add(GvspCount::PacketsBadId);
    LogOnce(LOG_REFUSED, packet.block_id, packet.packet_id, packet.GetLength());
    return nullptr;
  }
  // A packet of a block just delivered or given up (a duplicate, a late
  // resend) must not start that block again.
  if (IsRecentlyFinished(packet.block_id) || IsJustBehindLastDelivered(packet.block_id)) {
    m_counts.Add(GvspCount::PacketsStale);
    return nullptr;
  }

  if (m_framesInFlight.size() >= kMaxFramesInFlight) AbandonFrame(m_framesInFlight.front(), packet.block_id);
  for (CGVSPFrame* f : m_framesInFlight) {
    const uint32_t d = gvsp::BlockDistance(f->GetBlockId(), packet.block_id);
    if (d > 0 && d < kAheadWindow) f->SetSuperseded();
  }
  CheckPacketResend();

  FrameBufferPtr buffer = m_producer->GetEmptyFrameBuffer();
  if (!buffer) {
    m_counts.Add(GvspCount::PacketsNoFrame);
    if (!m_noFrameLogged) TLOG_Q("Can't get a frame.\r\n");
    m_noFrameLogged = true;
    return nullptr;
  }
  m_noFrameLogged = false;
  buffer->SetFrameNo(packet.block_id);
  if (m_freeFrames.empty()) TLOG_T("Can't get a gvsp frame buffer from queue.");
  TAVO_ASSERT(kAssertFile, !m_freeFrames.empty());
  CGVSPFrame* frame = m_freeFrames.front();
  m_freeFrames.erase(m_freeFrames.begin());
  frame->Reinit(packet.block_id, ++m_startSeq);
  frame->SetFrameBuffer(std::move(buffer));
  m_framesInFlight.push_back(frame);
  return frame;
}

void CGVSPReceiverBySocket::PutFullFrame(CGVSPFrame* frame) {
  const uint32_t cur = frame->GetBlockId();
  RemoveInFlight(frame);
  SettlePendingIn(frame);
  m_producer->PutFullFrameBuffer(frame->GetFrameBuffer());
  m_counts.Add(GvspCount::FramesCompleted);
  RememberFinished(cur);
  // A block completing behind the newest delivered one (its end came by
  // resend) is delivered late: it was not counted lost, and the newest
  // block id stays.
  if (IsLate(frame)) {
    m_counts.Add(GvspCount::FramesLate);
    FreeFrame(frame);
    return;
  }

  const uint32_t last = m_lastBlockId.load();
  const bool follows = last == 0 ? cur == 1 : gvsp::BlockDistance(last, cur) == 1;
  if (!follows) {
    const uint32_t lost = CountGap(cur);
    if (lost > 0) {
      m_lostCount += lost;
      m_producer->LostFrameCount(lost);
      m_counts.Add(GvspCount::FramesLost, lost);
    }
    TLOG_Q(">>>>>>>>>>>>>>>>>>>>>> last block id %u, cur block id %u, lost frame num %u\r\n", last,
           cur, m_lostCount.load());
  }
  m_lastBlockId = cur;
  // A block that started before its predecessor keeps the later start.
  m_lastDeliveredSeq = std::max(m_lastDeliveredSeq, frame->GetStartSeq());
  m_lastDeliveredNs = m_clock->NowNs();
  FreeFrame(frame);
}

uint32_t CGVSPReceiverBySocket::CountGap(uint32_t cur) {
  const uint32_t last = m_lastBlockId.load();
  const uint32_t span = last == 0 ? cur : gvsp::BlockDistance(last, cur);
  const auto inGap = [&](uint32_t id) {
    const uint32_t d = last == 0 ? id : gvsp::BlockDistance(last, id);
    return d >= 1 && d < span;
  };
  uint32_t skipped = span > 0 ? span - 1 : 0;
  for (const CGVSPFrame* f : m_framesInFlight)
    if (skipped > 0 && inGap(f->GetBlockId())) --skipped;
  for (Finished& r : m_finished) {
    if (skipped > 0 && r.accounted && inGap(r.blockId) && !FrameInFlight(r.blockId)) {
      r.accounted = false;
      --skipped;
    }
  }
  return skipped;
}

bool CGVSPReceiverBySocket::IsLate(const CGVSPFrame* frame) const {
  const uint32_t id = frame->GetBlockId();
  if (IsJustBehindLastDelivered(id)) return true;
  // One that started first but follows the newest delivered block is in
  // sequence: its first packet merely overtook its predecessor's.
  return frame->GetStartSeq() < m_lastDeliveredSeq && !IsJustAheadOfLastDelivered(id);
}

bool CGVSPReceiverBySocket::IsJustAheadOfLastDelivered(uint32_t blockId) const {
  const uint32_t last = m_lastBlockId.load();
  if (last == 0) return false;
  const uint32_t d = gvsp::BlockDistance(last, blockId);
  return d >= 1 && d < kBehindWindow;
}

bool CGVSPReceiverBySocket::IsJustBehindLastDelivered(uint32_t blockId) const {
  const uint32_t last = m_lastBlockId.load();
  if (last == 0 || m_clock->NowNs() - m_lastDeliveredNs > kLateFrameSilenceNs) return false;
  return gvsp::BlockDistance(blockId, last) < kBehindWindow;
}

bool CGVSPReceiverBySocket::IsRecentlyFinished(uint32_t blockId) const {
  const int64_t now = m_clock->NowNs();
  for (const Finished& r : m_finished)
    if (r.blockId == blockId && now - r.timeNs <= kLateFrameSilenceNs) return true;
  return false;
}

void CGVSPReceiverBySocket::RememberFinished(uint32_t blockId) {
  // One entry answers for an id: a gap passing it skips it once.
  for (Finished& r : m_finished)
    if (r.blockId == blockId) r.accounted = false;
  // The oldest entry is forgotten, so an id seen again a wrap later is new.
  m_finished[m_finishedNext] = Finished{blockId, true, m_clock->NowNs()};
  m_finishedNext = (m_finishedNext + 1) % kFinishedKept;
}

void CGVSPReceiverBySocket::RemoveInFlight(CGVSPFrame* frame) {
  const auto it = std::find(m_framesInFlight.begin(), m_framesInFlight.end(), frame);
  TAVO_ASSERT(kAssertFile, it != m_framesInFlight.end());
  m_framesInFlight.erase(it);
}

void CGVSPReceiverBySocket::FreeFrame(CGVSPFrame* frame) {
  frame->Reset();
  m_freeFrames.push_back(frame);
}

void CGVSPReceiverBySocket::GiveBackBuffer(CGVSPFrame* frame) {
  if (!m_producer || !frame->GetFrameBuffer()) return;
  SettlePendingIn(frame);
  m_producer->ReleaseEmptyFrameBuffer(frame->GetFrameBuffer());
}

void CGVSPReceiverBySocket::SettlePendingIn(const CGVSPFrame* frame) {
  for (size_t i = m_batchNext; i < m_batchCount; ++i) {
    CGVSPPacket& p = *m_batch[i];
    if (p.IsPayloadElsewhere() && m_batchSlots[i].blockId == frame->GetBlockId())
      p.TakePayloadIn(m_batchMsgs[i].msg_len);
  }
}

void CGVSPReceiverBySocket::GiveUpFrame(CGVSPFrame* frame) {
  const uint32_t blockId = frame->GetBlockId();
  RemoveInFlight(frame);
  GiveBackBuffer(frame);
  m_lostCount += 1;
  m_producer->LostFrameCount(1);
  m_counts.Add(GvspCount::FramesLost);
  // Counted now: the block-id gap must not count it again.
  RememberFinished(blockId);
  FreeFrame(frame);
}

void CGVSPReceiverBySocket::DiscardFrame(CGVSPFrame* frame, uint16_t status) {
  if (status != gvsp::kStatusSuccess && status != gvsp::kStatusResend)
    TLOG_Q("GVSP block %u discarded: packet status 0x%04X\r\n", frame->GetBlockId(), status);
  m_counts.Add(GvspCount::FramesDiscarded);
  GiveUpFrame(frame);
}

void CGVSPReceiverBySocket::AbandonFrame(CGVSPFrame* frame, uint32_t newBlockId) {
  TLOG_Q("Get a frame from reading map11111, previous block id %u, block id %u\r\n",
         frame->GetBlockId(), newBlockId);
  m_counts.Add(GvspCount::FramesAbandoned);
  GiveUpFrame(frame);
}

void CGVSPReceiverBySocket::ExpireLateFrames() {
  // Without this, a frame that fell behind and will never complete would
  // hold its buffer and stay uncounted until three blocks overlap.
  const int64_t now = m_clock->NowNs();
  for (size_t i = 0; i < m_framesInFlight.size();) {
    CGVSPFrame* f = m_framesInFlight[i];
    if (IsLate(f) && now - f->GetLastPacketNs() > kLateFrameSilenceNs) {
      TLOG_Q("GVSP block %u given up: silent behind block %u\r\n", f->GetBlockId(),
             m_lastBlockId.load());
      m_counts.Add(GvspCount::FramesExpired);
      GiveUpFrame(f);
    } else {
      ++i;
    }
  }
}

void CGVSPReceiverBySocket::ReleaseFramesInFlight() {
  while (!m_framesInFlight.empty()) {
    CGVSPFrame* f = m_framesInFlight.front();
    m_framesInFlight.erase(m_framesInFlight.begin());
    GiveBackBuffer(f);
    FreeFrame(f);
  }
}

void CGVSPReceiverBySocket::LogOnce(LogKind kind, uint32_t blockOrIp, uint32_t packetId,
                                    uint32_t size) {
  const unsigned int bit = 1u << kind;
  if (m_loggedKinds & bit) return;
  m_loggedKinds |= bit;
  switch (kind) {
    case LOG_FOREIGN:
      TLOG_Q("GVSP packet from %s ignored, the camera is %s\r\n",
             ZellComponent::IpToText(blockOrIp).c_str(), m_streamSource.GetAddressIp().c_str());
      break;
    case LOG_OVERSIZE:
      TLOG_Q("GVSP datagram of %u bytes dropped: larger than %u\r\n", size, kPacketCapacity);
      break;
    case LOG_SHORT:
      TLOG_Q("GVSP datagram of %u bytes dropped: shorter than its header\r\n", size);
      break;
    case LOG_REFUSED:
      TLOG_Q("GVSP packet %u of block %u (%u bytes) dropped: it does not fit the frame\r\n",
             packetId, blockOrIp, size);
      break;
    case LOG_H264:
      TLOG_Q("GVSP format 264\r\n");
      break;
    case LOG_MULTIZONE:
      TLOG_Q("GVSP format MI\r\n");
      break;
    case LOG_DEFAULT:
      TLOG_Q("GVSP default\r\n");
      break;
  }
}
