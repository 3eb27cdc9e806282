/*
 * Controls a camera over GVCP and sets up the stream that a separate receiver takes in. The gvcp
 * functions lay out messages, CGvcpChannel exchanges them one at a time under m_cmdMutex, and
 * CGigeCamera builds register, sensor, FPGA and network operations on that channel. A session runs
 * Open, OpenStream, StartCapture, StopCapture, CloseStream, Close; from Open on, a timer keeps
 * renewing control of the camera. m_openMutex orders the session steps, m_stateMutex guards the
 * cached discovery record, and m_producerMutex guards the bucket pointer that the heartbeat
 * reports a lost camera to.
 */
#include "gige/GigeCamera.h"

#include "gige/GVSPReceiverBySocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "ZellComponent/AsyncCtrl.h"
#include "ZellComponent/SocketException.h"
#include "device/EEPromData.h"
#include "device/FrameBucket.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "platform/TimerMng.h"
#include "sensors/SensorInf.h"
#include "tavo_camera_status.h"

namespace gvcp {

// The fields are written one by one at fixed offsets, so neither the struct's padding nor the
// host's byte order reaches the wire. The key and flags are single bytes; the other three take two
// bytes each, which gives the 8 bytes of kHeaderSize.
void EncodeCmdHeader(const CMD_MSG_HEADER& header, uint8_t* out) {
  out[0] = header.key;
  out[1] = header.flags;
  PutU16(out + 2, header.command);
  PutU16(out + 4, header.length);
  PutU16(out + 6, header.req_id);
}

// The first size check must come before the subtraction further down, which would otherwise wrap
// for a short datagram. The declared length may be smaller than what arrived, but not larger: 12
// bytes with a length of 4 pass, 10 bytes with a length of 4 fail because only 2 follow the
// header. On false the caller's header keeps its old contents.
bool DecodeCmdHeader(const uint8_t* data, size_t size, CMD_MSG_HEADER* header) {
  if (size < kHeaderSize) return false;
  CMD_MSG_HEADER h;
  h.key = data[0];
  h.flags = data[1];
  h.command = GetU16(data + 2);
  h.length = GetU16(data + 4);
  h.req_id = GetU16(data + 6);
  if (size - kHeaderSize < h.length) return false;
  *header = h;
  return true;
}

// An acknowledge has a 16-bit status where a command has its key and flags, so the two headers
// need separate decoders. The same length rule applies: once this returns true, h.length bytes
// after the header may be read from the datagram.
bool DecodeAckHeader(const uint8_t* data, size_t size, ACK_MSG_HEADER* header) {
  if (size < kHeaderSize) return false;
  ACK_MSG_HEADER h;
  h.status = GetU16(data);
  h.acknowledge = GetU16(data + 2);
  h.length = GetU16(data + 4);
  h.ack_id = GetU16(data + 6);
  if (size - kHeaderSize < h.length) return false;
  *header = h;
  return true;
}

size_t BuildDiscoveryCmd(uint16_t reqId, uint8_t out[kHeaderSize]) {
  EncodeCmdHeader(CMD_MSG_HEADER{kKey, kFlagAckBroadcast, kDiscoveryCmd, 0, reqId}, out);
  return kHeaderSize;
}

// The payload is cleared first, so the gaps between the fields go out as zeros. The MAC takes
// bytes 2 to 7, and the address, mask and gateway are the last four bytes of the 16-byte groups
// that end at 24, 40 and 56. The MAC tells the cameras which of them a broadcast command is meant
// for.
size_t BuildForceIpCmd(uint16_t reqId, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                       uint32_t gateway, uint8_t out[kHeaderSize + kForceIpPayloadSize]) {
  EncodeCmdHeader(CMD_MSG_HEADER{kKey, kFlagAckBroadcast, kForceIpCmd,
                                 static_cast<uint16_t>(kForceIpPayloadSize), reqId},
                  out);
  uint8_t* p = out + kHeaderSize;
  std::memset(p, 0, kForceIpPayloadSize);
  std::memcpy(p + 2, mac, 6);  // MAC high 16 bits, then low 32 bits, as stored
  // Addresses are already in network byte order: their bytes go out as they are.
  std::memcpy(p + 20, &ip, 4);
  std::memcpy(p + 36, &mask, 4);
  std::memcpy(p + 52, &gateway, 4);
  return kHeaderSize + kForceIpPayloadSize;
}

// The flags are 0 and the request id is 0 because no acknowledge is asked for. The block id is cut
// to 16 bits on the wire, so it has to be within 65535; the packet range includes both ends.
size_t BuildPacketResendCmd(uint32_t blockId, uint32_t firstPacket, uint32_t lastPacket,
                            uint8_t out[kHeaderSize + kPacketResendPayloadSize]) {
  EncodeCmdHeader(CMD_MSG_HEADER{kKey, 0x00, kPacketResendCmd,
                                 static_cast<uint16_t>(kPacketResendPayloadSize), 0},
                  out);
  uint8_t* p = out + kHeaderSize;
  PutU16(p, 0);  // stream channel index
  PutU16(p + 2, static_cast<uint16_t>(blockId));
  PutU32(p + 4, firstPacket);
  PutU32(p + 8, lastPacket);
  return kHeaderSize + kPacketResendPayloadSize;
}

// Bytes beyond the record are ignored and a shorter payload leaves the output untouched. Since the
// fields stay in wire order, readers have to go through GetU16, GetU32 or WireIp, as GetDeviceInfo
// does.
bool DecodeDiscoveryAck(const uint8_t* payload, size_t size, _DISCOVERY_ACK_MSG_* ack) {
  if (size < kDiscoveryAckSize) return false;
  // The record is bytes only: copying keeps the wire order of every field.
  std::memcpy(ack, payload, kDiscoveryAckSize);
  return true;
}

}  // namespace gvcp

namespace {

constexpr const char* kAssertFile = "src/GigeCamera";
constexpr uint32_t kRegTimeoutMs = 100;
constexpr uint32_t kVendorTimeoutMs = 100;
constexpr uint32_t kFlashEraseTimeoutMs = 1000;
constexpr uint32_t kFlashWriteTimeoutMs = 1000;
constexpr uint32_t kFlashReadTimeoutMs = 500;
// Rounds of one command in SendAndRecvCmd. With a 100 ms time-out, a camera that stays silent
// costs a caller about 300 ms before the error comes back.
constexpr int kAttempts = 3;
// A wait that only sees unrelated datagrams ends after this long.
constexpr auto kRecvAckCap = std::chrono::seconds(1);

// A list handed over as pointer and count, so the assertions read as the
// lists' own checks.
template <class T>
struct WordList {
  // The words are borrowed, so the caller's array has to live as long as this view.
  const T* words;
  size_t count;
  size_t size() const { return count; }
  T operator[](size_t i) const { return words[i]; }
};

// A closed channel sends nothing (sending would open a socket of its own).
int NotOpened(uint16_t cmd) {
  TLOG_Q("GigeCamera command 0x%04X on a closed channel\r\n", cmd);
  return CAMERA_STATUS_COMM_ERROR;
}

// The list writes add up pauses in 64 bits, where the sum cannot wrap; only the final value is
// brought into the 32 bits a time-out has.
uint32_t ClampMs(uint64_t ms) { return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms); }

}  // namespace

CGvcpChannel::CGvcpChannel(uint32_t cameraIp, uint16_t port)
    : m_peerIp(cameraIp), m_peerPort(port), m_msgBuf{}, m_recvBuf{}, m_requestId(1), m_sentId(0) {}

CGvcpChannel::~CGvcpChannel() { Close(); }

// Opening an open channel succeeds and keeps its socket. Port 0 lets the system choose a free
// local port. A thrown exception and a failed bind both fall through to the same clean-up, so a
// failure leaves the channel closed.
int CGvcpChannel::Open() {
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  if (m_gvcpSocket.IsOpened()) return CAMERA_STATUS_SUCCESS;
  try {
    m_gvcpSocket.Open();
    if (m_gvcpSocket.BindOnPort(0) == 0) return CAMERA_STATUS_SUCCESS;
  } catch (const ZellComponent::SocketException&) {
  }
  m_gvcpSocket.Close();
  TLOG_Q("GigeCamera cannot open the GVCP socket\r\n");
  return CAMERA_STATUS_COMM_ERROR;
}

void CGvcpChannel::Close() {
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  m_gvcpSocket.Close();
}

bool CGvcpChannel::IsOpened() {
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  return m_gvcpSocket.IsOpened();
}

// The address is atomic and set without the command lock, so it can change during an exchange.
// RecvAck takes the peer once at its start and judges the whole wait by that value.
void CGvcpChannel::SetPeerIp(uint32_t ip) { m_peerIp.store(ip); }

ZellComponent::Address CGvcpChannel::GetPeerAddress() const {
  return ZellComponent::Address(m_peerIp.load(), m_peerPort);
}

// Ids run from 1 to 65535 and then start at 1 again; 0 is skipped, and resend commands carry it.
// The exchange loop is needed because IsOnline and ForceIpAddress advance the id without holding
// m_cmdMutex. When another thread gets in first, the failed exchange reloads cur and the next id
// is worked out again.
uint16_t CGvcpChannel::AdvanceRequestId() {
  uint16_t cur = m_requestId.load();
  uint16_t next;
  do {
    next = static_cast<uint16_t>(cur + 1);
    if (next == 0) next = 1;
  } while (!m_requestId.compare_exchange_weak(cur, next));
  return next;
}

// Must run with m_cmdMutex held, because it fills the shared m_msgBuf and sets the m_sentId that
// RecvAck compares with. Each call takes a new id, so a repeated command can be told from its
// earlier sending. A datagram sent only in part counts as a failure.
int CGvcpChannel::SendCmd(uint16_t cmd, const void* payload, uint32_t len) {
  TAVO_ASSERT(kAssertFile, sizeof(CMD_MSG_HEADER) + len < sizeof(m_msgBuf));
  const uint16_t id = AdvanceRequestId();
  m_sentId = id;
  gvcp::EncodeCmdHeader(
      CMD_MSG_HEADER{gvcp::kKey, gvcp::kFlagAckRequired, cmd, static_cast<uint16_t>(len), id},
      m_msgBuf);
  if (len) std::memcpy(m_msgBuf + gvcp::kHeaderSize, payload, len);
  const unsigned long total = gvcp::kHeaderSize + len;
  try {
    const long sent =
        m_gvcpSocket.Send(GetPeerAddress(), reinterpret_cast<const char*>(m_msgBuf), total);
    return sent == static_cast<long>(total) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
  } catch (const ZellComponent::SocketException&) {
    return CAMERA_STATUS_COMM_ERROR;
  }
}

// Waits for the answer to the last SendCmd and passes over everything else: other senders,
// malformed datagrams and acknowledges with another id or code. On entry len is the room in out,
// on success the payload length; other results leave it alone. With a null out, any payload length
// is accepted and nothing is copied.
int CGvcpChannel::RecvAck(uint16_t ack, void* out, uint32_t& len, uint32_t timeoutMs) {
  const tavo::Clock& clock = tavo::Clock::Instance();
  // The time-out starts afresh with each datagram, so unrelated traffic could stretch the wait
  // without end; the start time bounds it. With a 100 ms time-out and a stray datagram every 50
  // ms, the loop ends after about one second. The cap is looked at only after a datagram, so one
  // more full time-out may follow the last check.
  const auto start = clock.now();
  const ZellComponent::Address peer = GetPeerAddress();
  for (;;) {
    ZellComponent::Address from;
    unsigned int got = sizeof(m_recvBuf);
    int n;
    try {
      n = m_gvcpSocket.ReceiveTimeout(timeoutMs, from, reinterpret_cast<char*>(m_recvBuf), got);
    } catch (const ZellComponent::SocketException&) {
      TLOG_Q("GigeCamera receive ack error\r\n");
      return CAMERA_STATUS_COMM_ERROR;
    }
    // A time-out leaves `got` alone; an empty datagram sets it to 0.
    if (n == 0 && got == sizeof(m_recvBuf)) {
      TLOG_Q("gige camera receive timeout\r\n");
      TLOG_Q("GigeCamera receive ack timeout\r\n");
      return CAMERA_STATUS_TIME_OUT;
    }

    ACK_MSG_HEADER h{};
    if (from != peer) {
      // Only the camera answers its commands.
      TLOG_Q("GigeCamera ignore a datagram from %s:%u\r\n", from.GetAddressIp().c_str(),
             from.GetAddressPort());
    } else if (got > kMsgBufSize || !gvcp::DecodeAckHeader(m_recvBuf, got, &h)) {
      TLOG_Q("GigeCamera drop a malformed ack of %u bytes\r\n", got);
    } else if (h.ack_id == m_sentId && h.acknowledge == ack) {
      // A refusal by the camera ends this wait at once, but the caller's loop still repeats the
      // command, as it does for every other failure.
      if (h.status != 0) return CAMERA_STATUS_FAILED;
      if (out && h.length > len) {
        // More than the caller has room for: not the reply it asked for.
        TLOG_Q("GigeCamera ack payload %u bytes, room for %u\r\n", h.length, len);
        return CAMERA_STATUS_COMM_ERROR;
      }
      if (out && h.length) std::memcpy(out, m_recvBuf + gvcp::kHeaderSize, h.length);
      len = h.length;
      return CAMERA_STATUS_SUCCESS;
    }
    if (clock.now() - start >= kRecvAckCap) {
      TLOG_Q("GigeCamera receive ack timeout\r\n");
      return CAMERA_STATUS_TIME_OUT;
    }
  }
}

// The lock covers all rounds, so a second thread's command cannot reuse the buffers or m_sentId in
// between. A late answer to an earlier round is skipped, because its id is no longer m_sentId.
// outLen holds the reply room on entry and changes only on success; after three failed rounds the
// status of the last one is returned.
int CGvcpChannel::SendAndRecvCmd(uint16_t cmd, const void* payload, uint32_t len, uint16_t ack,
                                 void* out, uint32_t& outLen, uint32_t timeoutMs) {
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  if (!m_gvcpSocket.IsOpened()) return NotOpened(cmd);
  const uint32_t capacity = outLen;
  int status = CAMERA_STATUS_FAILED;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    status = SendCmd(cmd, payload, len);
    if (status != CAMERA_STATUS_SUCCESS) continue;
    uint32_t got = capacity;
    status = RecvAck(ack, out, got, timeoutMs);
    if (status == CAMERA_STATUS_SUCCESS) {
      outLen = got;
      return status;
    }
  }
  return status;
}

// Vendor commands are answered with the command's own code, so cmd serves as the expected
// acknowledge too.
int CGvcpChannel::SendAndRecvCmd(uint16_t cmd, const void* payload, uint32_t len, void* out,
                                 uint32_t& outLen, uint32_t timeoutMs) {
  return SendAndRecvCmd(cmd, payload, len, cmd, out, outLen, timeoutMs);
}

// ---------------------------------------------------------------- registers and memory

int CGvcpChannel::ReadReg(uint32_t address, uint32_t& value) {
  uint8_t req[4];
  gvcp::PutU32(req, address);
  // Room for any reply, so a wrong length is seen here and not retried.
  uint8_t reply[Zell_GVCP_MAX_PAYLOAD_LEN];
  uint32_t got = sizeof reply;
  const int st =
      SendAndRecvCmd(gvcp::kReadRegCmd, req, sizeof req, gvcp::kReadRegAck, reply, got, kRegTimeoutMs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (got != 4) {
    TLOG_Q("GigeCamera READREG reply of %u bytes\r\n", got);
    return CAMERA_STATUS_COMM_ERROR;
  }
  value = gvcp::GetU32(reply);
  return CAMERA_STATUS_SUCCESS;
}

int CGvcpChannel::WriteReg(uint32_t address, uint32_t value) { return WriteRegs({address, value}); }

// Reads several registers in one exchange; the replies come in the order of the requested
// addresses, 4 bytes each. The map is cleared only once the reply has the right length, so a
// failed read leaves the caller's values as they were. An address given twice ends up as one entry
// holding the later reply.
int CGvcpChannel::ReadRegs(std::initializer_list<uint32_t> regAndVal,
                           std::map<uint32_t, uint32_t>& values) {
  TAVO_ASSERT(kAssertFile, regAndVal.size() > 0);
  std::vector<uint8_t> buf(regAndVal.size() * 4);
  size_t i = 0;
  for (uint32_t a : regAndVal) gvcp::PutU32(&buf[4 * i++], a);
  uint32_t got = static_cast<uint32_t>(buf.size());
  // The same buffer serves as request and reply. That holds across repeats because RecvAck writes
  // to it only when it returns success, so a failed round leaves the addresses intact for the next
  // one.
  const int st = SendAndRecvCmd(gvcp::kReadRegCmd, buf.data(), got, gvcp::kReadRegAck, buf.data(),
                                got, kRegTimeoutMs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (got != buf.size()) {
    TLOG_Q("GigeCamera READREG reply of %u bytes for %u registers\r\n", got,
           static_cast<unsigned>(regAndVal.size()));
    return CAMERA_STATUS_COMM_ERROR;
  }
  values.clear();
  i = 0;
  for (uint32_t a : regAndVal) values[a] = gvcp::GetU32(&buf[4 * i++]);
  return CAMERA_STATUS_SUCCESS;
}

// The list alternates address and value, so its length must be even; three registers make six
// words and a payload of 24 bytes. All of them travel in one message, which lets OpenControl and
// StartCapture set registers that belong together with a single exchange.
int CGvcpChannel::WriteRegs(std::initializer_list<uint32_t> regAndVal) {
  TAVO_ASSERT(kAssertFile, regAndVal.size() > 0 && (regAndVal.size() % 2) == 0);
  std::vector<uint8_t> buf(regAndVal.size() * 4);
  size_t i = 0;
  for (uint32_t w : regAndVal) gvcp::PutU32(&buf[4 * i++], w);
  uint8_t reply[4];
  uint32_t got = sizeof reply;
  return SendAndRecvCmd(gvcp::kWriteRegCmd, buf.data(), static_cast<uint32_t>(buf.size()),
                        gvcp::kWriteRegAck, reply, got, kRegTimeoutMs);
}

// The request holds the address, two zero bytes and the byte count. The reply repeats the address
// before the data, so reading 32 bytes has to return 36. Both the length and the repeated address
// are checked before anything is copied, and out is untouched on failure.
int CGvcpChannel::ReadMemory(uint32_t address, void* out, uint32_t count) {
  if (!out || count == 0 || count > Zell_GVCP_MAX_PAYLOAD_LEN) {
    TLOG_Q("GigeCamera READMEM of %u bytes refused\r\n", count);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  uint8_t req[8];
  gvcp::PutU32(req, address);
  gvcp::PutU16(req + 4, 0);
  gvcp::PutU16(req + 6, static_cast<uint16_t>(count));
  uint8_t reply[gvcp::kMemPayloadSize];
  uint32_t got = sizeof reply;
  const int st = SendAndRecvCmd(gvcp::kReadMemCmd, req, sizeof req, gvcp::kReadMemAck, reply, got,
                                kRegTimeoutMs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (got != 4 + count || gvcp::GetU32(reply) != address) {
    TLOG_Q("GigeCamera READMEM reply of %u bytes for %u at 0x%08X\r\n", got, count, address);
    return CAMERA_STATUS_COMM_ERROR;
  }
  std::memcpy(out, reply + 4, count);
  return CAMERA_STATUS_SUCCESS;
}

// A count of 0 is allowed, even with a null pointer, and sends a block of zeros after the address.
// The message always has its full size, whatever the count.
int CGvcpChannel::WriteMemory(uint32_t address, const void* data, uint32_t count) {
  if ((!data && count) || count > Zell_GVCP_MAX_PAYLOAD_LEN) {
    TLOG_Q("GigeCamera WRITEMEM of %u bytes refused\r\n", count);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  // The cameras take a fixed block: the address, the data, zeros up to 540.
  uint8_t req[gvcp::kMemPayloadSize] = {};
  gvcp::PutU32(req, address);
  if (count) std::memcpy(req + 4, data, count);
  uint8_t reply[4];
  uint32_t got = sizeof reply;
  return SendAndRecvCmd(gvcp::kWriteMemCmd, req, sizeof req, gvcp::kWriteMemAck, reply, got,
                        kRegTimeoutMs);
}

// Sends and returns without waiting, so the stream's receive thread is not held up by an answer.
// It still has to take m_cmdMutex, since it builds the message in the shared m_msgBuf; a command
// in progress therefore delays it until that exchange ends. m_sentId is left alone.
int CGvcpChannel::SendPacketResendCmd(uint32_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  if (!m_gvcpSocket.IsOpened()) return NotOpened(gvcp::kPacketResendCmd);
  const size_t n = gvcp::BuildPacketResendCmd(blockId, firstPacket, lastPacket, m_msgBuf);
  try {
    const long sent = m_gvcpSocket.Send(GetPeerAddress(), reinterpret_cast<const char*>(m_msgBuf), n);
    return sent == static_cast<long>(n) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
  } catch (const ZellComponent::SocketException&) {
    return CAMERA_STATUS_COMM_ERROR;
  }
}

// ---------------------------------------------------------------- vendor commands

int CGvcpChannel::VendorCmd(uint16_t cmd, const void* payload, uint32_t len, uint32_t timeoutMs) {
  uint32_t got = 0;
  return SendAndRecvCmd(cmd, payload, len, nullptr, got, timeoutMs);
}

// For commands whose reply length is known beforehand: a shorter or longer reply is an error, and
// reply is written only when the length matches exactly.
int CGvcpChannel::VendorRead(uint16_t cmd, const void* payload, uint32_t len, void* reply,
                             uint32_t replyLen, uint32_t timeoutMs) {
  // Room for any reply, so a wrong length is seen here and not retried.
  uint8_t buf[Zell_GVCP_MAX_PAYLOAD_LEN];
  TAVO_ASSERT(kAssertFile, replyLen <= sizeof buf);
  uint32_t got = sizeof buf;
  const int st = SendAndRecvCmd(cmd, payload, len, buf, got, timeoutMs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (got != replyLen) {
    // The output stays as it was.
    TLOG_Q("GigeCamera command 0x%04X replied %u bytes, expected %u\r\n", cmd, got, replyLen);
    return CAMERA_STATUS_COMM_ERROR;
  }
  if (replyLen) std::memcpy(reply, buf, replyLen);
  return CAMERA_STATUS_SUCCESS;
}

int CGvcpChannel::Reset() { return VendorCmd(gvcp::kResetCmd, nullptr, 0, kVendorTimeoutMs); }

// The kind is a single byte but goes out as a 32-bit word. Erasing gets a time-out of one second
// in place of the 100 ms of the other short vendor commands.
int CGvcpChannel::FlashErase(uint32_t address, uint8_t kind) {
  uint8_t req[8];
  gvcp::PutU32(req, address);
  gvcp::PutU32(req + 4, kind);
  return VendorCmd(gvcp::kFlashEraseCmd, req, sizeof req, kFlashEraseTimeoutMs);
}

// Splits the data into blocks of at most kFlashWriteStep bytes, each sent with its own address and
// length. The first failing block ends the write, and the blocks before it are already in the
// flash, so a caller that gets an error has to treat the range as partly written. A length of 0
// succeeds without sending anything.
int CGvcpChannel::FlashWrite(uint32_t address, uint16_t len, const uint8_t* data) {
  if (len && !data) return CAMERA_STATUS_PARAMETER_INVALID;
  uint8_t req[8 + gvcp::kFlashWriteStep];
  for (uint32_t off = 0; off < len;) {
    const uint32_t step = std::min<uint32_t>(gvcp::kFlashWriteStep, len - off);
    gvcp::PutU32(req, address + off);
    gvcp::PutU32(req + 4, step);
    std::memcpy(req + 8, data + off, step);
    const int st = VendorCmd(gvcp::kFlashWriteCmd, req, 8 + step, kFlashWriteTimeoutMs);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    off += step;
  }
  return CAMERA_STATUS_SUCCESS;
}

// Each reply goes straight into the caller's buffer at its offset. A reply shorter than asked is
// accepted and the next request starts right behind it: if 100 bytes come back for the first
// request, the second asks from address + 100. After a failure the bytes read so far remain in the
// buffer.
int CGvcpChannel::FlashRead(uint32_t address, uint16_t len, uint8_t* data) {
  if (len && !data) return CAMERA_STATUS_PARAMETER_INVALID;
  for (uint32_t off = 0; off < len;) {
    const uint32_t step = std::min<uint32_t>(gvcp::kFlashReadStep, len - off);
    uint8_t req[8];
    gvcp::PutU32(req, address + off);
    gvcp::PutU32(req + 4, step);
    uint32_t got = step;  // a longer reply is refused by the exchange
    const int st = SendAndRecvCmd(gvcp::kFlashReadCmd, req, sizeof req, data + off, got,
                                  kFlashReadTimeoutMs);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    if (got == 0) {
      // Asking again would get the same: end the read.
      TLOG_Q("GigeCamera flash read at 0x%08X returned no data\r\n", address + off);
      return CAMERA_STATUS_COMM_ERROR;
    }
    off += got;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CGvcpChannel::SetI2CCfg(uint8_t selector, uint8_t address, uint8_t widthCode) {
  const uint8_t req[3] = {selector, address, widthCode};
  return VendorCmd(gvcp::kSetI2CCfgCmd, req, sizeof req, kVendorTimeoutMs);
}

int CGvcpChannel::SetSensorI2CCfg(uint8_t address, uint8_t widthCode) {
  return SetI2CCfg(0, address, widthCode);
}

// Sends one register and value pair in the same layout as the list form below, which puts the
// device word first and then the pairs. Device 0 is the sensor, as WriteSensorReg uses it.
int CGvcpChannel::WriteI2C(uint16_t device, uint16_t reg, uint16_t value) {
  uint8_t req[6];
  gvcp::PutU16(req, device);
  gvcp::PutU16(req + 2, reg);
  gvcp::PutU16(req + 4, value);
  return VendorCmd(gvcp::kWriteI2CCmd, req, sizeof req, kVendorTimeoutMs);
}

int CGvcpChannel::WriteSensorReg(uint16_t reg, uint16_t value) { return WriteI2C(0, reg, value); }

// Sends a list of register and value pairs in as many messages as needed, each starting with the
// device word. The order of the list is kept across messages. When one fails, the rest is not
// sent, while the pairs of earlier messages have already been written.
int CGvcpChannel::WriteI2C(uint16_t device, const uint16_t* words, size_t count) {
  const WordList<uint16_t> regAndVal{words, count};
  TAVO_ASSERT(kAssertFile, regAndVal.size() > 0 && (regAndVal.size() % 2) == 0);
  const size_t pairs = regAndVal.size() / 2;
  uint8_t req[2 + gvcp::kI2CPairsPerMessage * 4];
  for (size_t first = 0; first < pairs; first += gvcp::kI2CPairsPerMessage) {
    // The last message may be shorter; pair k of a message starts at byte 2 + 4 * k, so n pairs
    // make 2 + 4 * n bytes.
    const size_t n = std::min(gvcp::kI2CPairsPerMessage, pairs - first);
    gvcp::PutU16(req, device);
    // The camera carries out the pauses before it answers.
    uint64_t timeout = 600 + 5 * static_cast<uint64_t>(regAndVal.size());
    for (size_t k = 0; k < n; ++k) {
      const uint16_t reg = regAndVal[2 * (first + k)];
      const uint16_t val = regAndVal[2 * (first + k) + 1];
      gvcp::PutU16(req + 2 + 4 * k, reg);
      gvcp::PutU16(req + 4 + 4 * k, val);
      // An entry for kSensorDelayReg is a pause in milliseconds and not a register write, so the
      // answer comes that much later. For a list of 20 words with one pause of 50 in this message,
      // the time-out is 600 + 100 + 50 = 750 ms. Without the addition, long pauses would end in a
      // time-out and the message would be sent again.
      if (reg == gvcp::kSensorDelayReg) timeout += val;
    }
    const int st = VendorCmd(gvcp::kWriteI2CCmd, req, static_cast<uint32_t>(2 + 4 * n),
                             ClampMs(timeout));
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CGvcpChannel::WriteI2C(uint16_t device, std::initializer_list<uint16_t> regAndVal) {
  return WriteI2C(device, regAndVal.begin(), regAndVal.size());
}

int CGvcpChannel::WriteSensorRegs(const uint16_t* regAndVal, size_t count) {
  return WriteI2C(0, regAndVal, count);
}

int CGvcpChannel::WriteSensorRegs(std::initializer_list<uint16_t> regAndVal) {
  return WriteI2C(0, regAndVal.begin(), regAndVal.size());
}

// The value is stored only after a two-byte reply has arrived, so a failed read leaves the
// caller's variable unchanged.
int CGvcpChannel::ReadI2C(uint16_t device, uint16_t reg, uint16_t* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  uint8_t req[4];
  gvcp::PutU16(req, device);
  gvcp::PutU16(req + 2, reg);
  uint8_t reply[2];
  const int st = VendorRead(gvcp::kReadI2CCmd, req, sizeof req, reply, sizeof reply, kVendorTimeoutMs);
  if (st == CAMERA_STATUS_SUCCESS) *value = gvcp::GetU16(reply);
  return st;
}

int CGvcpChannel::ReadSensorReg(uint16_t reg, uint16_t* value) { return ReadI2C(0, reg, value); }

// The request buffer has room for the two leading bytes and the largest count a byte can hold, so
// count needs no further check.
int CGvcpChannel::I2C_send(uint8_t address, const uint8_t* data, uint8_t count) {
  if (count && !data) return CAMERA_STATUS_PARAMETER_INVALID;
  uint8_t req[2 + 255];
  req[0] = address;
  req[1] = count;
  if (count) std::memcpy(req + 2, data, count);
  return VendorCmd(gvcp::kWriteI2CCmd, req, 2u + count, kVendorTimeoutMs);
}

int CGvcpChannel::I2C_recv(uint8_t operation, uint8_t* data, uint8_t count) {
  if (count && !data) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint8_t req[2] = {operation, count};
  return VendorRead(gvcp::kI2COpCmd, req, sizeof req, data, count, kVendorTimeoutMs);
}

// One command carries four operations, told apart by its first byte. Types 0 and 1 send that byte
// alone and ignore data and count; type 2 reads exactly count bytes; type 3 sends count bytes
// after the two leading ones. Other types are refused before anything is sent.
int CGvcpChannel::I2C_op(uint8_t type, uint8_t* data, uint8_t count) {
  uint8_t req[2 + 255];
  switch (type) {
    case 0:
    case 1:
      req[0] = type;
      return VendorCmd(gvcp::kI2COpCmd, req, 1, kVendorTimeoutMs);
    case 2:
      if (count && !data) return CAMERA_STATUS_PARAMETER_INVALID;
      req[0] = 2;
      req[1] = count;
      return VendorRead(gvcp::kI2COpCmd, req, 2, data, count, kVendorTimeoutMs);
    case 3:
      if (count && !data) return CAMERA_STATUS_PARAMETER_INVALID;
      req[0] = 3;
      req[1] = count;
      if (count) std::memcpy(req + 2, data, count);
      return VendorCmd(gvcp::kI2COpCmd, req, 2u + count, kVendorTimeoutMs);
    default:
      TLOG_Q("GigeCamera I2C operation %u not supported\r\n", type);
      return CAMERA_STATUS_PARAMETER_INVALID;
  }
}

int CGvcpChannel::SetGpioDir(uint8_t pin, uint8_t direction) {
  const uint8_t req[2] = {pin, direction};
  return VendorCmd(gvcp::kSetGpioDirCmd, req, sizeof req, kVendorTimeoutMs);
}

int CGvcpChannel::SetGpioVal(uint8_t pin, uint8_t value) {
  const uint8_t req[2] = {pin, value};
  return VendorCmd(gvcp::kSetGpioValCmd, req, sizeof req, kVendorTimeoutMs);
}

int CGvcpChannel::GetGpioVal(uint8_t pin, uint8_t* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint8_t req[1] = {pin};
  return VendorRead(gvcp::kGetGpioValCmd, req, sizeof req, value, 1, kVendorTimeoutMs);
}

int CGvcpChannel::WriteFpgaReg(uint16_t reg, uint32_t value) {
  uint8_t req[8];
  gvcp::PutU32(req, reg);
  gvcp::PutU32(req + 4, value);
  return VendorCmd(gvcp::kWriteFpgaRegCmd, req, sizeof req, kVendorTimeoutMs);
}

// Unlike the I2C lists, the whole list goes out in one message, so its size in bytes must stay
// below Zell_GVCP_MAX_PAYLOAD_LEN. Splitting it into several calls is up to the caller.
int CGvcpChannel::WriteFpgaRegs(const uint32_t* words, size_t count) {
  const WordList<uint32_t> regAndVal{words, count};
  TAVO_ASSERT(kAssertFile, regAndVal.size() * sizeof(uint32_t) < Zell_GVCP_MAX_PAYLOAD_LEN);
  uint8_t req[Zell_GVCP_MAX_PAYLOAD_LEN];
  uint64_t timeout = 100 + 5 * static_cast<uint64_t>(regAndVal.size());
  for (size_t i = 0; i < regAndVal.size(); ++i) {
    gvcp::PutU32(req + 4 * i, regAndVal[i]);
    // Only words at odd positions are values, so a value that happens to equal kFpgaDelayReg is
    // not taken for a pause. Four words with one pause of 30 give a time-out of 100 + 20 + 30 =
    // 150 ms.
    if (i % 2 == 1 && regAndVal[i - 1] == gvcp::kFpgaDelayReg) timeout += regAndVal[i];
  }
  return VendorCmd(gvcp::kWriteFpgaRegCmd, req, static_cast<uint32_t>(4 * regAndVal.size()),
                   ClampMs(timeout));
}

int CGvcpChannel::WriteFpgaRegs(std::initializer_list<uint32_t> regAndVal) {
  return WriteFpgaRegs(regAndVal.begin(), regAndVal.size());
}

int CGvcpChannel::ReadFpgaReg(uint16_t reg, uint32_t* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  uint8_t req[4];
  gvcp::PutU32(req, reg);
  uint8_t reply[4];
  const int st =
      VendorRead(gvcp::kReadFpgaRegCmd, req, sizeof req, reply, sizeof reply, kVendorTimeoutMs);
  if (st == CAMERA_STATUS_SUCCESS) *value = gvcp::GetU32(reply);
  return st;
}

// Mask and value travel in one command, so the host needs no read before the write. The setters
// that share a register, such as those for the output lines, rely on this to change their own bits
// only.
int CGvcpChannel::ModifyFpgaReg(uint16_t reg, uint32_t mask, uint32_t value) {
  uint8_t req[12];
  gvcp::PutU32(req, reg);
  gvcp::PutU32(req + 4, mask);
  gvcp::PutU32(req + 8, value);
  return VendorCmd(gvcp::kModifyFpgaRegCmd, req, sizeof req, kVendorTimeoutMs);
}

int CGvcpChannel::SetSoftTrigger() {
  return VendorCmd(gvcp::kSoftTriggerCmd, nullptr, 0, kVendorTimeoutMs);
}

int CGvcpChannel::PLL_Setting(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                              uint8_t b5, uint8_t b6, uint8_t b7) {
  const uint8_t req[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
  return VendorCmd(gvcp::kPllSettingCmd, req, sizeof req, kVendorTimeoutMs);
}

int CGvcpChannel::ClrTimeStamp() {
  return VendorCmd(gvcp::kClrTimeStampCmd, nullptr, 0, kVendorTimeoutMs);
}

int CGvcpChannel::RequestTransferFrame() {
  return VendorCmd(gvcp::kRequestTransferFrameCmd, nullptr, 0, kVendorTimeoutMs);
}

// ============================================================================ CGigeCamera

namespace {

// Camera registers.
enum : uint32_t {
  kRegGvcpCapability = 0x0934,
  kRegHeartbeatTimeout = 0x0938,
  kRegGvcpConfig = 0x0954,
  kRegControl = 0x0A00,
  kRegStreamPort = 0x0D00,
  kRegStreamPacketSize = 0x0D04,
  kRegStreamPacketDelay = 0x0D08,
  kRegStreamDest = 0x0D18,
  kRegStreamSourcePort = 0x0D1C,
  kRegStreamCapability = 0x0D20,
  kRegStreamConfig = 0x0D24,
  kRegAcquisitionStart = 0x20000000,
  kRegAcquisitionStop = 0x20000004,
};
constexpr uint32_t kControlGranted = 2;
constexpr uint32_t kHeartbeatTimeoutMs = 5000;
// Must stay well below kHeartbeatTimeoutMs, which the camera is given at open. A renewal that
// meets silence takes up to 3 tries of 3 rounds of 100 ms, about 900 ms; 3000 + 900 still leaves
// time before the 5000 ms are over.
constexpr int32_t kHeartbeatIntervalMs = 3000;
constexpr int kHeartbeatTries = 3;
constexpr uint32_t kStartStopRegBit = 0x00200000;
constexpr uint32_t kPacketProbeBit = 0x00100000;
constexpr uint32_t kProbeConfigBit = 0x00200000;
// The probe's flags share the packet size register with the size itself, which fits in the low
// bits. Testing 8000 bytes writes 0xC0001F40: this bit, kDoNotFragment and the size 0x1F40.
constexpr uint32_t kFireTestPacket = 0x80000000;
constexpr uint32_t kDoNotFragment = 0x40000000;
constexpr uint32_t kResendSupported = 0x4;
constexpr uint32_t kHardwareVersionAddress = 0x00030024;
constexpr unsigned kProbeTimeoutMs = 200;
constexpr unsigned kOnlineTimeoutMs = 300;
constexpr unsigned kForceIpTimeoutMs = 300;
constexpr int kProbeReceiveBuffer = 0xA00000;
// IP and UDP headers in front of a test packet's bytes.
constexpr uint32_t kIpUdpHeaderBytes = 28;
constexpr const char* kStateDesc = "Tavo GiGEVison camera";

// Copying the bytes leaves the address in network order, the form sockets and Address take.
// Compare StreamDestination, which converts because registers are written from host order.
uint32_t WireIp(const uint8_t bytes[4]) {
  uint32_t ip;
  std::memcpy(&ip, bytes, 4);  // network order as it stands on the wire
  return ip;
}

void SetWireIp(uint8_t bytes[4], uint32_t ip) { std::memcpy(bytes, &ip, 4); }

constexpr size_t kFriendlyNameBytes = 32;  // the camera stores at most this much of a name

// A text field of the acknowledge into a record field: at most `maxChars`
// characters, never past the source field, always terminated.
void CopyField(char* dst, size_t dstSize, const char* src, size_t srcSize, size_t maxChars) {
  // The source may fill its field without a terminator, so strnlen stops at the field's end. The
  // result is the smallest of the text's length, maxChars and dstSize - 1: a full 32-byte field
  // copied into 32 bytes with maxChars 31 gives 31 characters and the terminator. dstSize must be
  // at least 1.
  size_t n = strnlen(src, srcSize);
  n = std::min({n, maxChars, dstSize - 1});
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void DottedText(char* dst, size_t size, const uint8_t b[4]) {
  std::snprintf(dst, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void DottedText(char* dst, size_t size, uint32_t ip) {
  uint8_t b[4];
  std::memcpy(b, &ip, 4);
  DottedText(dst, size, b);
}

const char* LinkStateText(uint8_t state) {
  switch (state) {
    case 1: return "GigE 10M Full";
    case 2: return "GigE 10M Half";
    case 3: return "GigE 100M Full";
    case 4: return "GigE 100M Half";
    case 5: return "GigE 1000M Full";
    case 6: return "GigE 1000M Half";
    default: return "unlink";
  }
}

// Returns 0 to 15 for a digit in either case, and -1 for any other character, which ends the
// parsing in CGigeCameraBySocket::GetDeviceInfo.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t Saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Bit offset of an output line's 3-bit mode field in configuration register 20.
int OutputModeShift(int line) { return line == 0 ? 6 : 11; }
bool ValidLine(int line) { return line == 0 || line == 1; }
constexpr unsigned short kTriggerCfgReg = 20;

// Deadlines of the waits for a camera's datagram. They count real time, as
// the socket time-outs do: a camera answers in real time.
using SteadyClock = std::chrono::steady_clock;
SteadyClock::time_point DeadlineIn(unsigned ms) { return SteadyClock::now() + std::chrono::milliseconds(ms); }

// Whole milliseconds left until `deadline`, rounded up; 0 once it has passed.
unsigned int MsUntil(SteadyClock::time_point deadline) {
  // Rounding up matters near the end: with 0.4 ms left the result is 1 and one more wait follows,
  // so 0 can be taken to mean that the deadline has passed.
  const int64_t left = tavo::CeilMs(deadline - SteadyClock::now());
  return left > 0 ? static_cast<unsigned int>(left) : 0;
}

}  // namespace

CGigeCamera::CGigeCamera(const char* symbolicName, const char* productName,
                         const char* drvVersion, const char* netcardName,
                         const _DISCOVERY_ACK_MSG_* ack, uint16_t gvcpPort)
    : CQuorDevice(symbolicName, productName, drvVersion),
      m_netcardName(netcardName ? netcardName : ""),
      m_ackMsg(ack ? *ack : _DISCOVERY_ACK_MSG_{}),
      m_channel(WireIp(m_ackMsg.currentIp), gvcpPort) {
  // The serial number field is 16 bytes: read no further.
  const size_t n = strnlen(m_ackMsg.serialNumber, sizeof m_ackMsg.serialNumber);
  // The channel's initializer above reads m_ackMsg for the peer address, so the class has to
  // declare m_ackMsg before m_channel: members are built in the order of declaration, not in that
  // of the list. A null ack gives an all-zero record.
  std::memcpy(m_acDevSn, m_ackMsg.serialNumber, n);
  m_acDevSn[n] = '\0';
}

CGigeCamera::~CGigeCamera() {
  CloseDevice();
  m_channel.Close();
}

// ---------------------------------------------------------------- open and close

int CGigeCamera::Open(void*) {
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  // Opens are counted: only the first one talks to the camera, later ones succeed at once and each
  // needs its own Close. Both failure paths take the count back, so a failed open can simply be
  // tried again.
  if (m_openRef.fetch_add(1) > 0) return CAMERA_STATUS_SUCCESS;
  if (m_channel.Open() != CAMERA_STATUS_SUCCESS) {
    m_openRef.fetch_sub(1);
    return -2;  // the socket cannot be opened or bound
  }
  m_channel.ResetRequestId();
  const int status = OpenControl();
  if (status != CAMERA_STATUS_SUCCESS) {
    m_channel.Close();
    m_openRef.fetch_sub(1);
  }
  return status;
}

// Takes control of the camera, learns what it supports, loads its stored data and starts the
// heartbeat. The timer comes last on purpose: every earlier failure can then be undone by the fail
// helper, which knows nothing of a timer. The caller closes the channel when this fails.
int CGigeCamera::OpenControl() {
  if (m_channel.WriteRegs({kRegControl, kControlGranted, kRegHeartbeatTimeout, kHeartbeatTimeoutMs,
                           kRegGvcpConfig, 0}) != CAMERA_STATUS_SUCCESS) {
    ReleaseControl();  // the write may have arrived though its answer did not
    return CAMERA_STATUS_FAILED;
  }
  uint32_t cap = 0;
  // A camera that does not answer this read is still opened, with no optional feature: a
  // capability of 0 makes IsSupportPacketResend answer false. The stream capability below is
  // treated the same way, which switches off the packet size probe and the writes of the start and
  // stop registers that depend on it.
  if (m_channel.ReadReg(kRegGvcpCapability, cap) != CAMERA_STATUS_SUCCESS) cap = 0;
  m_gvcpCapability = cap;
  m_hasStartStopReg = 0;
  m_supportPacketProbe = 0;
  uint32_t streamCap = 0;
  if (m_channel.ReadReg(kRegStreamCapability, streamCap) == CAMERA_STATUS_SUCCESS) {
    m_hasStartStopReg = (streamCap & kStartStopRegBit) ? 1 : 0;
    m_supportPacketProbe = (streamCap & kPacketProbeBit) ? 1 : 0;
  }
  // One byte more than is read, so the text is terminated even when all 32 bytes are used. The
  // result of the read is not checked; on failure the array stays zeroed.
  char hardwareVersion[33] = {};
  m_channel.ReadMemory(kHardwareVersionAddress, hardwareVersion, 32);

  // Undoes what has been set up so far, whichever step failed. m_pEEPromData only points into
  // m_storage, so it is cleared before the storage goes. Giving control back lets another host
  // open the camera without waiting for the heartbeat time-out.
  const auto fail = [this](int status) {
    m_pEEPromData = nullptr;
    m_storage.reset();
    m_fpgaType = kNoFpgaType;
    ReleaseControl();
    return status;
  };
  m_storage = CStorageData::MakeInstance(this, hardwareVersion);
  if (!m_storage) {
    TLOG_T("Make EEPROM instance failed\r\n");
    return fail(CAMERA_STATUS_DEVICE_OPEN_FAILED);
  }
  m_pEEPromData = m_storage.get();
  int status = DevicePropertyCfgReadEE(&m_devProperty);
  if (status != CAMERA_STATUS_SUCCESS) {
    TLOG_T("Read device property configure failed\r\n");
    return fail(status);
  }
  m_devProperty.iUserDataSize = m_storage->GetDevUserDataSize();
  // The board id comes from the property data read just above, so this cannot move ahead of
  // DevicePropertyCfgReadEE. An unknown board is refused here, before the timer exists.
  m_fpgaType = GetFpgaType(&m_devProperty);
  if (m_fpgaType == kNoFpgaType) {
    const uint32_t board = m_devProperty.uBoardId;
    TLOG_Q("GigE board id 0x%08X is not supported\r\n", board);
    return fail(CAMERA_STATUS_DEVICE_OPEN_FAILED);
  }
  status = GetStableParamFromDevice(&m_devInfo);
  if (status != CAMERA_STATUS_SUCCESS) {
    TLOG_T("Get stable param from file failed\r\n");
    return fail(status);
  }
  m_heartbeatTimer =
      CTimerMng::GetInstance()->CreateTimer(&GVCPHeartbeatTimerFunc, kHeartbeatIntervalMs, this);
  if (!m_heartbeatTimer) {
    TLOG_Q("Create gvcp timer failed\r\n");
    return fail(CAMERA_STATUS_FAILED);
  }
  m_streamOpen = 0;
  m_streamStarted = 0;
  TLOG_Q("GigE Camera open successfully!\n");
  return CAMERA_STATUS_SUCCESS;
}

void CGigeCamera::ReleaseControl() { m_channel.WriteReg(kRegControl, 0); }

// Port 0 and destination 0 leave the camera with nowhere to send its stream. OpenStream, the end
// of the probe, StopCapture and CloseStream all return to this state; StartCapture leaves it.
int CGigeCamera::WriteStreamIdle() {
  return m_channel.WriteRegs({kRegStreamPort, 0, kRegStreamDest, 0});
}

namespace {

// The source address of the route to `peer` (network byte order), 0 when
// there is none. A connected UDP socket sends nothing.
uint32_t RouteSourceIp(uint32_t peer) {
  // Connecting a datagram socket only makes the system choose a route and with it a local address,
  // which getsockname then reports. The port just has to be a valid one. The descriptor is closed
  // whether or not both calls succeed.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(gvcp::kDefaultPort);
  to.sin_addr.s_addr = peer;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
  ::close(fd);
  return ok ? local.sin_addr.s_addr : 0;
}

}  // namespace

uint32_t CGigeCamera::StreamDestination() {
  // The stream goes to this host only: a broadcast stream would reach, and
  // show its images to, every host on the link.
  unsigned int ip = 0, broadcast = 0, mask = 0;
  // The address of the named network card is preferred; the route to the camera is the fallback
  // when the card has none or its name is not found. GetLocalIp reports success in those cases
  // too, so the test has to be on ip.
  GetLocalIp(0, 0, m_netcardName.c_str(), ip, broadcast, mask);
  if (ip == 0) ip = RouteSourceIp(m_channel.GetPeerIp());
  if (ip == 0) TLOG_Q("GigE stream destination unknown: no address on %s\r\n", m_netcardName.c_str());
  // The address is in network order, while register values are given in host order and turned into
  // wire order by PutU32; without the conversion a little-endian host would send the bytes
  // reversed. 0 stays 0 and tells the callers that there is no destination.
  return ntohl(ip);
}

int CGigeCamera::Close() {
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  TAVO_ASSERT(kAssertFile, m_openRef > 0);
  // fetch_sub returns the count before the subtraction, so 1 means that the last user has gone.
  // Earlier closes only lower the count and leave a stream running for the others.
  if (m_openRef.fetch_sub(1) == 1) CloseDevice();
  return CAMERA_STATUS_SUCCESS;
}

// The order matters. The stream is closed while the channel still works, and the timer is
// destroyed before control is released, since a later heartbeat would write kControlGranted again
// and take control back. Each step checks whether there is anything to close, so a second call,
// such as the destructor's after Close, finds nothing left.
int CGigeCamera::CloseDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  CloseStream();
  m_pEEPromData = nullptr;
  m_storage.reset();
  if (m_heartbeatTimer) {
    CTimerMng::GetInstance()->DestroyTimer(m_heartbeatTimer);
    m_heartbeatTimer = nullptr;
  }
  if (m_channel.IsOpened()) {
    ReleaseControl();
    {
      // The cached record still shows the state of the last discovery. Clearing it makes
      // IsStreamOpen answer false at once, without waiting for the camera's next discovery answer.
      std::lock_guard<std::mutex> state(m_stateMutex);
      m_ackMsg.streamState = 0;
    }
    m_channel.Close();
  }
  TLOG_Q("GigE Camera close\r\n");
  return CAMERA_STATUS_SUCCESS;
}

void CGigeCamera::GVCPHeartbeatTimerFunc(CTimer*, void* user) {
  // Runs on the timer and renews control by writing the same value as at open. One success ends
  // the call. After three failures the error goes to the bucket, if a stream is open; the timer
  // keeps running, so later renewals are still tried.
  auto* camera = static_cast<CGigeCamera*>(user);
  for (int i = 0; i < kHeartbeatTries; ++i)
    if (camera->m_channel.WriteReg(kRegControl, kControlGranted) == CAMERA_STATUS_SUCCESS) return;
  TLOG_Q("GigE camera heartbeat lost\r\n");
  // The lock is held across the call to SetError, not just the pointer read. SetProducer(nullptr)
  // in CloseStream therefore waits for a report in progress, and afterwards the heartbeat no
  // longer reaches the bucket.
  std::lock_guard<std::mutex> lock(camera->m_producerMutex);
  if (camera->m_producer) camera->m_producer->SetError(CAMERA_STATUS_DEVICE_LOST);
}

void CGigeCamera::SetProducer(CFrameBucketProducer* producer) {
  std::lock_guard<std::mutex> lock(m_producerMutex);
  m_producer = producer;
}

// ---------------------------------------------------------------- stream

int CGigeCamera::OpenStream(CFrameBucketProducer* producer, InitCameraParam_Tag* param) {
  // Prepares the sensor, the packet size and the receiver, but leaves the camera idle; images flow
  // only after StartCapture. The receiver becomes a member only after all its steps have
  // succeeded, so a failure never leaves a half-open one in m_gvspReceiver.
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  TAVO_ASSERT(kAssertFile, m_channel.IsOpened());
  if (!producer || !param) return CAMERA_STATUS_PARAMETER_INVALID;
  if (m_streamOpen) CloseStream();  // a reopen never leaves a second receiver behind

  // A size the receiver can work with: a multiple of 4 within 1500..9000.
  const uint32_t requested = param->uParam104;
  // The request is first cut to a multiple of 4 and then brought into range: 9003 becomes 9000,
  // 1200 becomes 1500 and 10000 becomes 9000. The message below is logged only when the range
  // changed the value, not for the rounding.
  const uint32_t size =
      std::min(kMaxPacketSize, std::max(kMinPacketSize, requested & ~3u));
  if (size != (requested & ~3u)) TLOG_Q("GigE packet size %u taken as %u\r\n", requested, size);
  m_packetSize = size;

  if (InitSensor(param) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Sensor initialize failed\r\n");
    ReleaseControl();
    return CAMERA_STATUS_STREAM_OPEN_FAILED;
  }
  WriteStreamIdle();
  uint32_t sourcePort = 0;
  int status = m_channel.ReadReg(kRegStreamSourcePort, sourcePort);
  if (status != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Read stream channel source port failed\r\n");
    ReleaseControl();
    return status;
  }
  // The stream comes from the camera's address but from a port of its own, which was just read;
  // the command port in the copied address is replaced by it. The probe and the receiver both use
  // this address.
  ZellComponent::Address source = m_channel.GetPeerAddress();
  source.SetAddressPort(sourcePort);
  // The probe stops a running acquisition through the stop register, so it needs that register as
  // well as the test packet support. A failed probe does not fail the open: the smallest size is
  // used, while without probe support the requested size stands untested.
  if (m_supportPacketProbe && m_hasStartStopReg) {
    const int probed = DetechMaximumPacketSize(source);
    if (probed != CAMERA_STATUS_SUCCESS) {
      TLOG_Q("GigE packet size probe failed (%d), packet size %u\r\n", probed, kMinPacketSize);
      m_packetSize = kMinPacketSize;
    }
  }
  param->uParam104 = m_packetSize;  // the caller learns the size in effect

  std::unique_ptr<CGVSPReceiver> receiver(CreateGvspReceiver(source));
  status = receiver ? receiver->Open(static_cast<int>(m_packetSize - kStreamHeaderBytes))
                    : CAMERA_STATUS_STREAM_OPEN_FAILED;
  if (status == CAMERA_STATUS_SUCCESS) status = receiver->OpenStream(producer);
  if (status == CAMERA_STATUS_SUCCESS) {
    producer->SetError(CAMERA_STATUS_SUCCESS);  // a previous -38 is cleared
    SetProducer(producer);
    m_gvspReceiver = std::move(receiver);
    m_streamOpen = 1;
    TLOG_Q("GigE Open stream successfully\r\n");
    return CAMERA_STATUS_SUCCESS;
  }
  TLOG_Q("Create GVSP Receiver failed\r\n");
  if (receiver) receiver->Close();
  receiver.reset();
  ReleaseControl();
  return status;
}

// Looks for the largest packet that reaches this host whole. The camera is asked to send test
// packets that must not be fragmented, from the requested size downwards, and the first one that
// arrives sets m_packetSize. When none does, m_packetSize keeps its value and an error is
// returned; the caller then chooses the smallest size. At that size there is nothing to test.
int CGigeCamera::DetechMaximumPacketSize(ZellComponent::Address& source) {
  if (m_packetSize == kMinPacketSize) return CAMERA_STATUS_SUCCESS;
  uint32_t config = 0;
  int status = m_channel.ReadReg(kRegStreamConfig, config);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  if (!(config & kProbeConfigBit)) {
    status = m_channel.WriteReg(kRegStreamConfig, config | kProbeConfigBit);
    if (status != CAMERA_STATUS_SUCCESS) return status;
  }

  ZellComponent::UDP probe;
  ZellComponent::ScopedClose<ZellComponent::UDP> closer(probe);
  unsigned int localPort = 0;
  try {
    probe.Open();
    const char dummy = 0;
    // The byte goes out to the camera's stream port before any test packet is due, and the same
    // socket then receives the tests. The port the system chose is read afterwards and given to
    // the camera as the stream port.
    if (probe.BindOnPort(0) != 0 || probe.Send(source, &dummy, 1) != 1) {
      TLOG_Q("Send a GVSP dummy packet to GigE Camera failed\r\n");
      return CAMERA_STATUS_FAILED;
    }
    localPort = probe.GetAddressPort();
  } catch (const ZellComponent::SocketException&) {
    TLOG_Q("Send a GVSP dummy packet to GigE Camera failed\r\n");
    return CAMERA_STATUS_FAILED;
  }
  probe.SetBuffsize(0, kProbeReceiveBuffer);
  // A camera still acquiring (a stream reopened while it plays) would stream
  // into the probe's port; StartCapture starts it again.
  m_channel.WriteReg(kRegAcquisitionStop, 1);
  const uint32_t destination = StreamDestination();
  if (destination == 0) return CAMERA_STATUS_COMM_ERROR;
  status = m_channel.WriteRegs({kRegStreamPort, localPort, kRegStreamDest, destination});
  if (status != CAMERA_STATUS_SUCCESS) return status;

  const uint32_t start = m_packetSize;
  std::vector<char> buf(start);
  uint32_t size = start;
  status = CAMERA_STATUS_SUCCESS;
  bool found = false;
  // Sizes fall in steps of 1000: a start of 9000 tries 9000, 8000 and so on to 2000. The next step
  // would give 1000, which is raised to the minimum of 1500 and ends the loop with an error. The
  // minimum itself is not tested.
  while (size > kMinPacketSize && !found) {
    status = m_channel.WriteReg(kRegStreamPacketSize, size | kFireTestPacket | kDoNotFragment);
    if (status != CAMERA_STATUS_SUCCESS) break;
    // Only the camera's test packet counts; other datagrams (other hosts',
    // the camera's stream still running into the probe's port, a late test
    // packet of a larger size) are passed over.
    const auto deadline = DeadlineIn(kProbeTimeoutMs);
    try {
      while (!found) {
        const unsigned int left = MsUntil(deadline);
        if (left == 0) break;
        ZellComponent::Address from;
        unsigned int got = static_cast<unsigned int>(buf.size());
        // The buffer has the size of the first test packet including its IP and UDP headers, so a
        // test packet never fills it. A return of 0 with got unchanged therefore means a time-out,
        // while an empty datagram would have set got to 0.
        if (probe.ReceiveTimeout(left, from, buf.data(), got) == 0 && got == buf.size())
          break;  // time-out
        // The camera counts the headers in the packet size, the socket does not deliver them: a
        // test of 8000 arrives as 7972 bytes. Comparing the exact length is what tells this test
        // packet from one of an earlier, larger size.
        found = from.GetAddressIpValue() == source.GetAddressIpValue() &&
                got + kIpUdpHeaderBytes == size;
      }
    } catch (const ZellComponent::SocketException&) {
      status = CAMERA_STATUS_COMM_ERROR;
      break;
    }
    if (found) break;
    size -= 1000;
    if (size <= kMinPacketSize) {
      status = CAMERA_STATUS_COMM_ERROR;
      size = kMinPacketSize;
    }
  }
  // The channel is idle again while the stream is merely open.
  WriteStreamIdle();
  if (found) {
    m_packetSize = size;
    TLOG_Q("GigE packet size probed: %u\r\n", size);
  }
  return found ? CAMERA_STATUS_SUCCESS : status;
}

int CGigeCamera::CloseStream() {
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  // The exchange makes a second call return at once, so CloseDevice and OpenStream may call this
  // freely. The receiver is stopped before its stream and socket are closed, and it is gone before
  // the bucket pointer is dropped and the sensor is shut down.
  if (!m_streamOpen.exchange(0)) return CAMERA_STATUS_SUCCESS;
  if (m_gvspReceiver) {
    m_gvspReceiver->StopCapture();
    m_gvspReceiver->CloseStream();
    m_gvspReceiver->Close();
    m_gvspReceiver.reset();
  }
  // The camera must not report itself streaming to the next opener.
  if (m_channel.IsOpened()) WriteStreamIdle();
  // The bucket may go once its stream is closed: the heartbeat lets it be.
  SetProducer(nullptr);
  UninitSensor();
  TLOG_Q("Close gige stream\r\n");
  return CAMERA_STATUS_SUCCESS;
}

// Only records the state; the camera is not told anything here. A stream must be open, since the
// receiver is created by OpenStream.
int CGigeCamera::StartStream() {
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  TAVO_ASSERT(kAssertFile, m_gvspReceiver != NULL);
  m_streamStarted = 1;
  TLOG_Q("Start gige camera stream successfully\r\n");
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCamera::StopStream() {
  if (m_streamStarted.exchange(0)) TLOG_Q("Stop gige camera stream\r\n");
  return CAMERA_STATUS_SUCCESS;
}

// Connects the camera to the receiver's port and starts the acquisition. The receiver must exist,
// and its local port is known because OpenStream has opened its socket.
int CGigeCamera::StartCapture() {
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  if (!m_gvspReceiver) return CAMERA_STATUS_FAILED;
  const unsigned int port = m_gvspReceiver->GetGvspLocalPort();
  // The receiver starts first: it drops what its socket holds of the last
  // acquisition, and everything after that is of the one the camera starts
  // now, numbered anew.
  int status = m_gvspReceiver->StartCapture();
  if (status != CAMERA_STATUS_SUCCESS) return status;
  const uint32_t destination = StreamDestination();
  // Packet size, port and destination go out in one message, before the acquisition starts.
  // Writing the plain size also replaces whatever the probe left in that register, its flag bits
  // included. An unknown destination is treated like a failed write, and both paths put the camera
  // back to idle and stop the receiver again.
  status = destination == 0
               ? CAMERA_STATUS_COMM_ERROR
               : m_channel.WriteRegs({kRegStreamPacketSize, m_packetSize.load(), kRegStreamPort,
                                      port, kRegStreamDest, destination});
  if (status != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Write gige camera start stream register failed\r\n");
    WriteStreamIdle();
    m_gvspReceiver->StopCapture();
    return status;
  }
  if (m_hasStartStopReg) m_channel.WriteReg(kRegAcquisitionStart, 1);
  TLOG_Q("GigE camera start capture, GVSP UDP port %u\r\n", port);
  return CAMERA_STATUS_SUCCESS;
}

// The reverse of StartCapture: the camera is stopped and sent to idle first, then the receiver.
// The registers are written even when there is no receiver, and only then is the failure reported.
int CGigeCamera::StopCapture() {
  std::lock_guard<std::recursive_mutex> lock(m_openMutex);
  if (m_hasStartStopReg) m_channel.WriteReg(kRegAcquisitionStop, 1);
  WriteStreamIdle();
  if (!m_gvspReceiver) return CAMERA_STATUS_FAILED;
  TLOG_Q("GigE camera stop capture\r\n");
  m_gvspReceiver->StopCapture();
  return CAMERA_STATUS_SUCCESS;
}

// Asks over a socket of its own by reading the control register, so it neither waits for
// m_cmdMutex nor takes an answer meant for a command in progress. It works on a closed channel
// too, since it needs only the peer address. A single request is sent, with up to 300 ms for the
// answer.
bool CGigeCamera::IsOnline() {
  ZellComponent::UDP probe;
  ZellComponent::ScopedClose<ZellComponent::UDP> closer(probe);
  // Takes the current id without advancing it; only a matching answer advances it further down.
  const uint16_t id = m_channel.GetRequestId();
  uint8_t cmd[12];
  gvcp::EncodeCmdHeader(
      CMD_MSG_HEADER{gvcp::kKey, gvcp::kFlagAckRequired, gvcp::kReadRegCmd, 4, id}, cmd);
  gvcp::PutU32(cmd + 8, kRegControl);
  const ZellComponent::Address peer = m_channel.GetPeerAddress();
  try {
    probe.Open();
    if (probe.BindOnPort(0) != 0) return false;
    probe.Send(peer, reinterpret_cast<const char*>(cmd), sizeof cmd);
    const auto deadline = DeadlineIn(kOnlineTimeoutMs);
    for (;;) {
      const unsigned int left = MsUntil(deadline);
      if (left == 0) return false;
      uint8_t reply[13];  // one more than a reply has, to see a longer one
      unsigned int got = sizeof reply;
      ZellComponent::Address from;
      if (probe.ReceiveTimeout(left, from, reinterpret_cast<char*>(reply), got) == 0 &&
          got == sizeof reply)
        return false;
      ACK_MSG_HEADER h{};
      // Only the camera's own answer counts.
      if (from != peer || got != 12 || !gvcp::DecodeAckHeader(reply, got, &h)) continue;
      if (h.status != 0 || h.ack_id != id || h.acknowledge != gvcp::kReadRegAck) continue;
      m_channel.AdvanceRequestId();
      return true;
    }
  } catch (const ZellComponent::SocketException&) {
    return false;
  }
}

bool CGigeCamera::IsStreamOpen() {
  // Answers from the last discovery record, not from m_streamOpen, so it also shows a stream that
  // another host has opened. The result is as old as that record.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return (m_ackMsg.streamState & 0x03) != 0;
}

int CGigeCamera::GetDeviceStaInfo(_stDevInfo* state) {
  if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
  std::memset(state, 0, sizeof(*state));
  state->uState = static_cast<uint32_t>(m_openRef.load());
  state->uDevState = 0;
  state->bStreamOpen = IsStreamOpen() ? 1 : 0;
  std::memcpy(state->acDesc, kStateDesc, std::strlen(kStateDesc) + 1);
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- identity

void CGigeCamera::UpdateDiscoveryAckMsg(const _DISCOVERY_ACK_MSG_& ack) {
  // The record and the channel's peer address are replaced together, so commands follow a camera
  // that has come back with another address.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_ackMsg = ack;
  m_channel.SetPeerIp(WireIp(ack.currentIp));
}

int CGigeCamera::DevSetFriendlyName(char* name) {
  // The base class goes first, and the cached record changes only when it succeeds; GetDeviceInfo
  // then shows the new name without a new discovery. The field is cleared before the copy so that
  // nothing of a longer old name stays behind the terminator.
  const int status = CQuorDevice::DevSetFriendlyName(name);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  std::lock_guard<std::mutex> lock(m_stateMutex);
  char* field = m_ackMsg.userDefinedName;
  const size_t size = sizeof m_ackMsg.userDefinedName;
  std::memset(field, 0, size);
  CopyField(field, size, name, kFriendlyNameBytes, size - 1);
  return CAMERA_STATUS_SUCCESS;
}

// A camera is the same one when serial number and manufacturer agree; its address plays no part,
// so it is found again after an address change. The comparisons are bounded by the field sizes
// because a full field has no terminator.
bool CGigeCamera::Compare(const _DISCOVERY_ACK_MSG_& ack) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return strncmp(ack.serialNumber, m_ackMsg.serialNumber, sizeof ack.serialNumber) == 0 &&
         strncmp(ack.manufacturerName, m_ackMsg.manufacturerName, sizeof ack.manufacturerName) == 0;
}

_DISCOVERY_ACK_MSG_ CGigeCamera::GetDiscoveryAckMsg() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_ackMsg;
}

int CGigeCamera::GetDevType(unsigned short* type) {
  if (!type) return CAMERA_STATUS_PARAMETER_INVALID;
  *type = 0x2001;
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCamera::GetVersion(unsigned short* version) {
  if (!version) return CAMERA_STATUS_PARAMETER_INVALID;
  char text[33];
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    CopyField(text, sizeof text, m_ackMsg.deviceVersion, sizeof m_ackMsg.deviceVersion, 32);
  }
  unsigned v[4] = {1, 0, 0, 0};
  std::sscanf(text, "v%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  *version = static_cast<unsigned short>((v[0] & 15) << 12 | (v[1] & 15) << 8 | (v[2] & 15) << 4 |
                                         (v[3] & 15));
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCamera::GetFpgaType(const CameraProperty_Tag* prop) {
  // Maps the board id to the type number that SetTriggerSignalType and GetIntValue test. Two board
  // ids share type 200. A new board has to be added here, or OpenControl refuses it.
  if (!prop) return kNoFpgaType;
  switch (prop->uBoardId) {
    case 0xAA310001:
    case 0xAA310002: return 200;
    case 0xAA310003: return 201;
    case 0xAA310004: return 202;
    case 0xAA310005: return 203;
    case 0xAA310006: return 204;
    default: return kNoFpgaType;
  }
}

int CGigeCamera::GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::mutex> lock(m_stateMutex);
  const _DISCOVERY_ACK_MSG_& a = m_ackMsg;
  std::memset(info, 0, sizeof(*info));
  CopyField(info->acDevProductSeries, sizeof info->acDevProductSeries, a.productSeries,
            sizeof a.productSeries, 31);
  SensorType_Tag tag;
  // Any 32-bit number may come: only the enumeration's own range is cast.
  SensorInf::GetSensorType(storage::SensorTypeOrNone(gvcp::GetU32(a.sensorType)), &tag);
  CopyField(info->acSensorClass, sizeof info->acSensorClass, tag.acSizeClass,
            sizeof tag.acSizeClass, 31);
  // The four firmware bytes are split over two fields, the high pair in usDevType and the low pair
  // in usFwVersion. The misc record below shows the same bytes as text: 1, 2 and 3, 4 become
  // v1.2.3.4.
  info->usDevType = gvcp::GetU16(a.firmwareVersionHigh);
  info->usFwVersion = gvcp::GetU16(a.firmwareVersionLow);
  info->uDeviceClass = gvcp::GetU16(a.deviceClass);
  const char* link = LinkStateText(a.linkState);
  CopyField(info->acDevPortType, sizeof info->acDevPortType, link, std::strlen(link), 31);
  CopyField(info->acDevProductName, sizeof info->acDevProductName, a.modelName, sizeof a.modelName,
            31);
  CopyField(info->acDevFriendlyName, sizeof info->acDevFriendlyName, a.userDefinedName,
            sizeof a.userDefinedName, 31);
  if (a.appFlag == 0) std::strcat(info->acDevFriendlyName, "(boot)");  // at most 16 + 6 chars
  std::snprintf(info->acSymbolicName, sizeof info->acSymbolicName,
                "%u.%u.%u.%u:%u.%u.%u.%u:%u.%u.%u.%u", a.currentIp[0], a.currentIp[1],
                a.currentIp[2], a.currentIp[3], a.currentSubnetMask[0], a.currentSubnetMask[1],
                a.currentSubnetMask[2], a.currentSubnetMask[3], a.defaultGateway[0],
                a.defaultGateway[1], a.defaultGateway[2], a.defaultGateway[3]);
  std::snprintf(info->acProductName, sizeof info->acProductName, "GigE Vision");
  std::snprintf(info->acDrvVersion, sizeof info->acDrvVersion, "v%hu.%hu",
                gvcp::GetU16(a.specVersionMajor), gvcp::GetU16(a.specVersionMinor));
  CopyField(info->acDevSn, sizeof info->acDevSn, a.serialNumber, sizeof a.serialNumber, 31);
  if (misc) {
    char text[24];
    std::snprintf(text, sizeof text, "v%hu.%hu.%hu.%hu",
                  static_cast<unsigned short>(a.firmwareVersionHigh[0]),
                  static_cast<unsigned short>(a.firmwareVersionHigh[1]),
                  static_cast<unsigned short>(a.firmwareVersionLow[0]),
                  static_cast<unsigned short>(a.firmwareVersionLow[1]));
    CopyField(misc->acFwVersion, sizeof misc->acFwVersion, text, sizeof text, 15);
    misc->uDefFrameSpeed = 2;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCamera::Upgrade(const char* path, UpgradeProgressFn progress, void* context) {
  return UpgradeGigeCameraDevice(this, path, progress, context);
}

int CGigeCamera::SetIntValue(emSdkValueType, int) { return CAMERA_STATUS_NOT_SUPPORTED; }

int CGigeCamera::GetIntValue(emSdkValueType type, int* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  // Only value type 8 is answered: 4 for FPGA type 204 and 1 for the others.
  if (type != 8) return CAMERA_STATUS_NOT_SUPPORTED;
  *value = Fpga_GetType() == 204 ? 4 : 1;
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- vendor commands

int CGigeCamera::SetSensorI2CCfg(unsigned char address, unsigned char widthCode) {
  return m_channel.SetSensorI2CCfg(address, widthCode);
}

int CGigeCamera::WriteSensorReg(unsigned short reg, unsigned short value) {
  return m_channel.WriteSensorReg(reg, value);
}

int CGigeCamera::WriteSensorRegs(SensorRegList regs) { return WriteI2C(0, regs); }

int CGigeCamera::ReadSensorReg(unsigned short reg, unsigned short* value) {
  return m_channel.ReadSensorReg(reg, value);
}

int CGigeCamera::SetI2CCfg(unsigned char selector, unsigned char address, unsigned char widthCode) {
  return m_channel.SetI2CCfg(selector, address, widthCode);
}

int CGigeCamera::WriteI2C(unsigned short device, unsigned short reg, unsigned short value) {
  return m_channel.WriteI2C(device, reg, value);
}

int CGigeCamera::WriteI2C(unsigned short device, SensorRegList regs) {
  // Refused like the other transports' lists, before anything is sent.
  if (regs.empty() || regs.size() % 2 != 0) {
    TLOG_Q("GigE sensor list of %u words refused\r\n", static_cast<unsigned>(regs.size()));
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return m_channel.WriteI2C(device, regs.data(), regs.size());
}

int CGigeCamera::ReadI2C(unsigned short device, unsigned short reg, unsigned short* value) {
  return m_channel.ReadI2C(device, reg, value);
}

int CGigeCamera::WriteFpgaReg(unsigned short reg, unsigned int value) {
  return m_channel.WriteFpgaReg(reg, value);
}

int CGigeCamera::WriteFpgaRegs(FpgaRegList regs) {
  return m_channel.WriteFpgaRegs(regs.data(), regs.size());
}

int CGigeCamera::ReadFpgaReg(unsigned short reg, unsigned int* value) {
  return m_channel.ReadFpgaReg(reg, value);
}

int CGigeCamera::ModifyFpgaReg(unsigned short reg, unsigned int mask, unsigned int value) {
  return m_channel.ModifyFpgaReg(reg, mask, value);
}

int CGigeCamera::I2C_send(unsigned char address, unsigned char* data, unsigned char len) {
  return m_channel.I2C_send(address, data, len);
}

int CGigeCamera::I2C_recv(unsigned char address, unsigned char* data, unsigned char len) {
  return m_channel.I2C_recv(address, data, len);
}

int CGigeCamera::I2C_op(unsigned char type, unsigned char* data, unsigned char len) {
  return m_channel.I2C_op(type, data, len);
}

int CGigeCamera::SetGpioDir(unsigned char pin, unsigned char dir) {
  return m_channel.SetGpioDir(pin, dir);
}

int CGigeCamera::SetGpioVal(unsigned char pin, unsigned char value) {
  return m_channel.SetGpioVal(pin, value);
}

int CGigeCamera::GetGpioVal(unsigned char pin, unsigned char* value) {
  return m_channel.GetGpioVal(pin, value);
}

int CGigeCamera::Fpga_GetVersion(unsigned short* version) {
  if (!version) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned int v = 0;
  // The version is the low half of register 0. On failure the output is set to 0, unlike the other
  // reads here, which leave it alone.
  const int status = m_channel.ReadFpgaReg(0, &v);
  *version = status == CAMERA_STATUS_SUCCESS ? static_cast<unsigned short>(v & 0xFFFF) : 0;
  return status;
}

int CGigeCamera::PLL_Setting(unsigned char p0, unsigned char p1, unsigned char p2,
                             unsigned char p3, unsigned char p4, unsigned char p5,
                             unsigned char p6, unsigned char p7) {
  return m_channel.PLL_Setting(p0, p1, p2, p3, p4, p5, p6, p7);
}

int CGigeCamera::Reset() { return m_channel.Reset(); }
int CGigeCamera::SetSoftTrigger() { return m_channel.SetSoftTrigger(); }
int CGigeCamera::ClrTimeStamp() { return m_channel.ClrTimeStamp(); }
int CGigeCamera::RequestTransferFrame() { return m_channel.RequestTransferFrame(); }

int CGigeCamera::FlashErase(unsigned int address, unsigned char kind) {
  return m_channel.FlashErase(address, kind);
}

int CGigeCamera::FlashRead(unsigned int address, unsigned short len, unsigned char* data) {
  return m_channel.FlashRead(address, len, data);
}

int CGigeCamera::FlashWrite(unsigned int address, unsigned short len, unsigned char* data) {
  return m_channel.FlashWrite(address, len, data);
}

int CGigeCamera::SendPacketResendCmd(unsigned int blockId, unsigned int firstPacket,
                                     unsigned int lastPacket) {
  return m_channel.SendPacketResendCmd(blockId, firstPacket, lastPacket);
}

// The bit comes from the capability read at open, so this costs no exchange and may be asked for
// every frame.
bool CGigeCamera::IsSupportPacketResend() { return (m_gvcpCapability & kResendSupported) != 0; }

// ---------------------------------------------------------------- FPGA registers

int CGigeCamera::SetFpgaInputCfg(unsigned short cfg) { return ModifyFpgaReg(15, 0x31FF, cfg); }

int CGigeCamera::SetFpgaInputImgParam(unsigned short p1, unsigned short p2, unsigned short width,
                                      unsigned short height, unsigned short p5, unsigned short p6,
                                      unsigned char bits) {
  // The product is formed in 64 bits and divided last, so depths that are no whole number of bytes
  // come out right: 1280 x 1024 at 12 bits gives 1966080 bytes. A result beyond 32 bits is held at
  // the largest value and does not wrap to a small one.
  const uint32_t bytes = Saturate32(uint64_t(width) * height * bits / 8);
  const unsigned int words[] = {10, uint32_t(p2) << 16 | p1, 6, width,  7, height,
                                33, uint32_t(p6) << 16 | p5, 14, bytes};
  return WriteFpgaRegs(FpgaRegList(words));
}

int CGigeCamera::SetFpgaOutputSyncParam(unsigned short first, unsigned short second,
                                        unsigned char third) {
  // Each value in its own 16-bit half of register 31.
  const uint32_t high = (uint32_t(first) - 1) << 16;
  // The mask keeps a difference that wraps below zero from spilling into the upper half, where
  // first - 1 stands. With 100, 50 and 10 the upper half is 99, the lower half 39, and register 32
  // gets 9.
  const uint32_t low = (uint32_t(second) - third - 1) & 0xFFFF;
  const unsigned int words[] = {31, high | low, 32, uint32_t(third) - 1};
  return WriteFpgaRegs(FpgaRegList(words));
}

int CGigeCamera::SetFpgaMemoryCfgParam(unsigned int first, unsigned int second, unsigned int third,
                                       unsigned char fourth) {
  // Register 13 holds two values: fourth takes the top two bits, so only its low two bits count,
  // and third has to leave those two bits clear because they are combined by OR.
  const unsigned int words[] = {11, first, 12, second, 13, third | uint32_t(fourth) << 30};
  return WriteFpgaRegs(FpgaRegList(words));
}

int CGigeCamera::SetFpgaOutPixelFormat(unsigned int mediaType) { return WriteFpgaReg(8, mediaType); }

int CGigeCamera::SetTriggerPulseWidth(unsigned short first, unsigned short second) {
  return WriteFpgaReg(21, uint32_t(second) << 16 | first);
}

int CGigeCamera::SetTriggerFrameCount(unsigned int count) { return WriteFpgaReg(22, count); }

int CGigeCamera::SetTriggerJitterTime(int, unsigned int time) { return WriteFpgaReg(23, time); }

int CGigeCamera::SetTriggerDelayTime(unsigned int time) { return WriteFpgaReg(24, time); }

int CGigeCamera::SetTriggerCfg(unsigned short first, unsigned short second, unsigned short third,
                               unsigned short fourth) {
  // Writes the whole low half of the register, so first carries everything from bit 6 up,
  // including the modes and polarities of both output lines. A caller that wants to keep them has
  // to read them with GetTriggerCfg first, as SetTriggerSignalType does.
  const uint32_t value = (uint32_t(first) << 6 | uint32_t(second) << 1 | (third ? 16u : 0u) |
                          (fourth ? 1u : 0u)) &
                         0xFFFF;
  return WriteFpgaReg(kTriggerCfgReg, value);
}

int CGigeCamera::GetTriggerCfg(unsigned short* first, unsigned short* second,
                               unsigned short* third, unsigned short* fourth) {
  unsigned int v = 0;
  const int status = ReadFpgaReg(kTriggerCfgReg, &v);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  // Takes apart what SetTriggerCfg puts together; null pointers skip a field. A register value of
  // 0x0153 gives 5, 1, 1 and 1. Nothing is written when the read fails.
  if (first) *first = static_cast<unsigned short>(v >> 6);
  if (second) *second = static_cast<unsigned short>((v >> 1) & 7);
  if (third) *third = static_cast<unsigned short>((v >> 4) & 1);
  if (fourth) *fourth = static_cast<unsigned short>(v & 1);
  return CAMERA_STATUS_SUCCESS;
}

// Changes only the signal type by reading the register and writing the other fields back
// unchanged. The types 0 to 4 are stored as 1 to 5. Read and write are two separate exchanges, so
// a change made by another thread between them would be overwritten.
int CGigeCamera::SetTriggerSignalType(int, emExtTrigSignal type) {
  if (m_fpgaType < 200 || m_fpgaType > 204) return CAMERA_STATUS_NOT_SUPPORTED;
  unsigned short first = 0, third = 0, fourth = 0;
  const int status = GetTriggerCfg(&first, nullptr, &third, &fourth);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  if (type < 0 || type > 4) return CAMERA_STATUS_PARAMETER_INVALID;
  return SetTriggerCfg(first, static_cast<unsigned short>(type + 1), third, fourth);
}

int CGigeCamera::SetStrobeMode(int index, emStrobeControl mode) {
  if (mode != 0 && mode != 1) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!ValidLine(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  const int s = OutputModeShift(index);
  // Modes 0 and 1 go into the line's three-bit field as they are; the other modes write 2, 3, 4 or
  // 6 into the same field. The last of these setters to be called therefore decides what the line
  // does.
  return ModifyFpgaReg(kTriggerCfgReg, 7u << s, uint32_t(mode) << s);
}

int CGigeCamera::SetStrobeDelayTime(int index, unsigned int time) {
  return WriteFpgaReg(index == 0 ? 26 : 28, time);
}

int CGigeCamera::SetStrobePolarity(int index, int polarity) {
  if (!ValidLine(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  const int b = index == 0 ? 10 : 15;
  return ModifyFpgaReg(kTriggerCfgReg, 1u << b, (polarity ? 1u : 0u) << b);
}

int CGigeCamera::SetStrobePulseWidth(int index, unsigned int width) {
  return WriteFpgaReg(index == 0 ? 25 : 27, width);
}

int CGigeCamera::SetOutputIOMode(int index, emSdkOutputIOMode mode) {
  if (!ValidLine(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  uint32_t field;
  switch (mode) {
    case OUTPUT_IO_MODE_STROBE:
    case OUTPUT_IO_MODE_GENERAL: return CAMERA_STATUS_SUCCESS;
    case OUTPUT_IO_MODE_PWM: field = 4; break;
    case OUTPUT_IO_MODE_DISABLE: field = 6; break;
    default: return CAMERA_STATUS_PARAMETER_INVALID;
  }
  const int s = OutputModeShift(index);
  return ModifyFpgaReg(kTriggerCfgReg, 7u << s, field << s);
}

int CGigeCamera::SetInputIOMode(int, emSdkInputIOMode mode) {
  return ModifyFpgaReg(kTriggerCfgReg, 1, mode == INPUT_IO_MODE_TRIGGER ? 1 : 0);
}

int CGigeCamera::SetOutputIOState(int index, int state) {
  if (!ValidLine(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  const int s = OutputModeShift(index);
  // A non-zero state is field value 2 and zero is 3, so setting a level also switches the line
  // away from strobe or PWM.
  return ModifyFpgaReg(kTriggerCfgReg, 7u << s, (state ? 2u : 3u) << s);
}

int CGigeCamera::SetOutputPWM(int index, unsigned int first, unsigned int second) {
  if (!ValidLine(index)) return CAMERA_STATUS_NOT_SUPPORTED;
  const unsigned int delayReg = index == 0 ? 26 : 28, widthReg = index == 0 ? 25 : 27;
  // PWM uses the same two registers as the strobe's delay and width, so setting one replaces the
  // other's values. The second value is limited to the first: 1000 and 1500 are written as 1000
  // and 1000.
  const unsigned int words[] = {delayReg, first, widthReg, std::min(first, second)};
  return WriteFpgaRegs(FpgaRegList(words));
}

int CGigeCamera::GetInputIOState(int index, int* state) {
  if (index != 0) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned int v = 0;
  const int status = ReadFpgaReg(128, &v);
  *state = status == CAMERA_STATUS_SUCCESS ? static_cast<int>(v & 1) : 0;
  return status;
}

// ---------------------------------------------------------------- network settings

int CGigeCamera::GetLocalIp(unsigned int, unsigned int, const char* netcardName, unsigned int& ip,
                            unsigned int& broadcast, unsigned int& mask) {
  // The outputs are cleared first, and a card that is unknown or has no IPv4 address still returns
  // success with zeros. Callers have to test ip. The first IPv4 entry of the card is taken, and
  // all values are in network order.
  ip = broadcast = mask = 0;
  if (!netcardName) return CAMERA_STATUS_PARAMETER_INVALID;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return CAMERA_STATUS_FAILED;
  for (const ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_name || std::strcmp(p->ifa_name, netcardName) != 0) continue;
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    ip = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
    if (p->ifa_netmask) mask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr;
    // The broadcast and the point-to-point address share a field.
    if ((p->ifa_flags & IFF_BROADCAST) && p->ifa_broadaddr)
      broadcast = reinterpret_cast<const sockaddr_in*>(p->ifa_broadaddr)->sin_addr.s_addr;
    break;
  }
  freeifaddrs(list);
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCamera::GetCameraIp(_tGigeNetworkInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::mutex> lock(m_stateMutex);
  std::memset(info, 0, sizeof(*info));
  info->uPersistentIp = m_ackMsg.ipConfigCurrent[3] & 1;
  DottedText(info->acCameraIp, sizeof info->acCameraIp, m_ackMsg.currentIp);
  DottedText(info->acCameraMask, sizeof info->acCameraMask, m_ackMsg.currentSubnetMask);
  DottedText(info->acCameraGateway, sizeof info->acCameraGateway, m_ackMsg.defaultGateway);
  std::memcpy(info->abMac, m_ackMsg.macHigh, 2);
  std::memcpy(info->abMac + 2, m_ackMsg.macLow, 4);
  CopyField(info->acNetcardName, sizeof info->acNetcardName, m_netcardName.c_str(),
            m_netcardName.size(), 63);
  unsigned int ip = 0, broadcast = 0, mask = 0;
  GetLocalIp(0, 0, m_netcardName.c_str(), ip, broadcast, mask);
  DottedText(info->acNetcardIp, sizeof info->acNetcardIp, ip);
  DottedText(info->acNetcardBroadcast, sizeof info->acNetcardBroadcast, broadcast);
  DottedText(info->acNetcardMask, sizeof info->acNetcardMask, mask);
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCamera::SetCameraIp(const _tGigeNetworkInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const char* fields[3] = {info->acCameraIp, info->acCameraMask, info->acCameraGateway};
  uint32_t values[3];
  // All three texts are parsed before anything is sent, so one bad entry leaves the camera
  // unchanged. Each is copied out with a limit of 16 characters, as the record's text may lack a
  // terminator.
  for (int i = 0; i < 3; ++i) {
    char text[17];
    CopyField(text, sizeof text, fields[i], 16, 16);
    in_addr a{};
    if (inet_aton(text, &a) == 0) {
      // Never sent as the all-ones address.
      TLOG_Q("GigE IP setting '%s' is no address\r\n", text);
      return CAMERA_STATUS_PARAMETER_INVALID;
    }
    values[i] = a.s_addr;
  }
  const int status = ForceIpAddress(info->uPersistentIp != 0, values[0], values[1], values[2]);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  m_channel.SetPeerIp(values[0]);
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCamera::ForceIpAddress(bool persistent, unsigned int ip, unsigned int mask,
                                unsigned int gateway) {
  unsigned int local = 0, broadcast = 0, netmask = 0;
  GetLocalIp(0, 0, m_netcardName.c_str(), local, broadcast, netmask);
  ZellComponent::UDP sender, listener;
  ZellComponent::ScopedClose<ZellComponent::UDP> closeSender(sender), closeListener(listener);
  try {
    sender.Open();
    // The listener is bound to the sender's port on all local addresses, which needs address reuse
    // on both sockets. If that bind fails, the exchange goes on with the sender alone and sees
    // only answers sent directly to it.
    sender.SetReuseaddr(true);
    if (sender.BindOnIpAndPort(local, 0) != 0) return CAMERA_STATUS_COMM_ERROR;
    sender.SetBroadcast(true);
    // The answer may come by broadcast: listen for it as discovery does.
    listener.Open();
    listener.SetReuseaddr(true);
    const bool listening = listener.BindOnIpAndPort(0u, sender.GetAddressPort()) == 0;
    ZellComponent::AsyncCtrl sockets;
    sockets.Append(sender);
    if (listening) sockets.Append(listener);

    const uint16_t id = m_channel.GetRequestId();
    // The lock stays held until the function returns, which keeps the MAC and the record updated
    // below in step. Other users of the discovery record, such as GetDeviceInfo, may therefore
    // wait for up to 300 ms.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    uint8_t mac[6];
    std::memcpy(mac, m_ackMsg.macHigh, 2);
    std::memcpy(mac + 2, m_ackMsg.macLow, 4);
    // Without a persistent address zeros are sent, whatever the caller passed. The same values go
    // into the cached record once the camera has agreed.
    const uint32_t sentIp = persistent ? ip : 0, sentMask = persistent ? mask : 0,
                   sentGateway = persistent ? gateway : 0;
    uint8_t cmd[gvcp::kHeaderSize + gvcp::kForceIpPayloadSize];
    const size_t n = gvcp::BuildForceIpCmd(id, mac, sentIp, sentMask, sentGateway, cmd);
    sender.Send(std::string("255.255.255.255"), m_channel.GetPeerPort(),
                reinterpret_cast<const char*>(cmd), n);

    const auto deadline = DeadlineIn(kForceIpTimeoutMs);
    for (;;) {
      const unsigned int left = MsUntil(deadline);
      if (left == 0) return CAMERA_STATUS_FAILED;
      uint8_t reply[64] = {};
      unsigned int got = sizeof reply;
      ZellComponent::Address from;
      if (sockets.ReceiveTimeout(left, from, reinterpret_cast<char*>(reply), got, nullptr) == 0 &&
          got == sizeof reply)
        return CAMERA_STATUS_FAILED;
      ACK_MSG_HEADER h{};
      // The acknowledge is a bare 8-byte header, so it is recognised by its length, request id and
      // code. Other datagrams are skipped until the deadline. The 64-byte buffer is larger than
      // the expected answer, so a return of 0 with got unchanged marks the time-out above.
      if (got != gvcp::kHeaderSize || !gvcp::DecodeAckHeader(reply, got, &h)) continue;
      if (h.ack_id != id || h.acknowledge != gvcp::kForceIpAck) continue;
      if (h.status != 0) return CAMERA_STATUS_FAILED;
      if (persistent) m_ackMsg.ipConfigCurrent[3] |= 1;
      else m_ackMsg.ipConfigCurrent[3] &= static_cast<uint8_t>(~1u);
      SetWireIp(m_ackMsg.currentIp, sentIp);
      SetWireIp(m_ackMsg.currentSubnetMask, sentMask);
      SetWireIp(m_ackMsg.defaultGateway, sentGateway);
      m_channel.AdvanceRequestId();
      return CAMERA_STATUS_SUCCESS;
    }
  } catch (const ZellComponent::SocketException&) {
    return CAMERA_STATUS_COMM_ERROR;
  }
}

int CGigeCamera::GigeSetPacketDelayTime(unsigned int delay) {
  return m_channel.WriteReg(kRegStreamPacketDelay, delay);
}

// ---------------------------------------------------------------- CGigeCameraBySocket

int CGigeCameraBySocket::GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) {
  const int status = CGigeCamera::GetDeviceInfo(info, misc);
  if (status != CAMERA_STATUS_SUCCESS) return status;
  const size_t n = strnlen(info->acDevSn, sizeof info->acDevSn);
  uint32_t state = 0;
  // Reads the last two characters of the serial number as hexadecimal digits: an ending of A7
  // gives 0xA7, or 167. Reading stops at the first character that is no digit, so 1G gives 1 and
  // G1 gives 0. A serial number of one character is read from its start.
  for (size_t i = n >= 2 ? n - 2 : 0; i < n; ++i) {
    const int d = HexDigit(info->acDevSn[i]);
    if (d < 0) break;
    state = state << 4 | static_cast<uint32_t>(d);
  }
  info->uDevState = state;
  return CAMERA_STATUS_SUCCESS;
}

namespace {

// The GigE device as the receiver sees it.
class CGigeCameraLink : public CGVSPDeviceLink {
 public:
  // The camera is borrowed. It outlives the link because the receiver owns the link and the camera
  // destroys the receiver in CloseStream.
  explicit CGigeCameraLink(CGigeCamera* camera) : m_camera(camera) {}
  bool IsSupportPacketResend() override { return m_camera->IsSupportPacketResend(); }
  int SendPacketResendCmd(unsigned int blockId, unsigned int first, unsigned int last) override {
    return m_camera->SendPacketResendCmd(blockId, first, last);
  }
  int GetImageInfo(_stImageInfo* info) override { return m_camera->GetImageInfo(info); }

 private:
  CGigeCamera* m_camera;
};

}  // namespace

// Ownership goes to the caller, and OpenStream puts the receiver into a unique_ptr at once. The
// receiver in turn owns the link through which it asks for resends and image information.
CGVSPReceiver* CGigeCameraBySocket::CreateGvspReceiver(ZellComponent::Address& source) {
  return new CGVSPReceiverBySocket(std::make_unique<CGigeCameraLink>(this), source);
}
