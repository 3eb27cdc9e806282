/*
 * Talks to a GigE camera over its GVCP control channel: it encodes commands, sends them as
 * datagrams and matches the replies. The register, memory and vendor methods build a payload where
 * they need one and pass it to SendAndRecvCmd, which holds m_cmdMutex while SendCmd sends from
 * m_msgBuf and RecvAck waits in m_recvBuf for the ack that carries m_sentId. Packet resend is the
 * exception: it is sent once and waits for no reply. Open has to succeed first, because commands
 * on a closed channel end with CAMERA_STATUS_COMM_ERROR.
 */
#include "GigeCamera.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "Clock.h"
#include "Log.h"
#include "TavoAssert.h"
#include "ZellComponent/SocketException.h"
#include "tavo_camera_status.h"

namespace gvcp {

// Writes the fields one by one at fixed offsets instead of copying the struct, so neither host
// byte order nor struct layout reaches the wire. The output needs room for 8 bytes.
void EncodeCmdHeader(const CMD_MSG_HEADER& header, uint8_t* out) {
  out[0] = header.key;
  out[1] = header.flags;
  PutU16(out + 2, header.command);
  PutU16(out + 4, header.length);
  PutU16(out + 6, header.req_id);
}

bool DecodeCmdHeader(const uint8_t* data, size_t size, CMD_MSG_HEADER* header) {
  // This test must come before the subtraction below, which is unsigned and would wrap for a
  // datagram shorter than a header.
  if (size < kHeaderSize) return false;
  CMD_MSG_HEADER h;
  h.key = data[0];
  h.flags = data[1];
  h.command = GetU16(data + 2);
  h.length = GetU16(data + 4);
  h.req_id = GetU16(data + 6);
  // The announced payload must really be there; extra bytes behind it are accepted. With 12 bytes
  // received, a length of 4 passes and 5 is refused. The caller's header is written only after
  // this check, so it keeps its old content on failure.
  if (size - kHeaderSize < h.length) return false;
  *header = h;
  return true;
}

bool DecodeAckHeader(const uint8_t* data, size_t size, ACK_MSG_HEADER* header) {
  if (size < kHeaderSize) return false;
  ACK_MSG_HEADER h;
  h.status = GetU16(data);
  h.acknowledge = GetU16(data + 2);
  h.length = GetU16(data + 4);
  h.ack_id = GetU16(data + 6);
  // Guarantees that a caller may read h.length bytes behind the header without passing the end of
  // the datagram. RecvAck relies on this when it copies the payload out.
  if (size - kHeaderSize < h.length) return false;
  *header = h;
  return true;
}

size_t BuildDiscoveryCmd(uint16_t reqId, uint8_t out[kHeaderSize]) {
  EncodeCmdHeader(CMD_MSG_HEADER{kKey, kFlagAckBroadcast, kDiscoveryCmd, 0, reqId}, out);
  return kHeaderSize;
}

size_t BuildForceIpCmd(uint16_t reqId, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                       uint32_t gateway, uint8_t out[kHeaderSize + kForceIpPayloadSize]) {
  EncodeCmdHeader(CMD_MSG_HEADER{kKey, kFlagAckBroadcast, kForceIpCmd,
                                 static_cast<uint16_t>(kForceIpPayloadSize), reqId},
                  out);
  uint8_t* p = out + kHeaderSize;
  // Clears the gaps between the fields. The MAC ends at byte 8 and the addresses start at 20, 36
  // and 52, so 12 zero bytes stand before each address.
  std::memset(p, 0, kForceIpPayloadSize);
  std::memcpy(p + 2, mac, 6);  // MAC high 16 bits, then low 32 bits, as stored
  // Addresses are already in network byte order: their bytes go out as they are.
  std::memcpy(p + 20, &ip, 4);
  std::memcpy(p + 36, &mask, 4);
  std::memcpy(p + 52, &gateway, 4);
  return kHeaderSize + kForceIpPayloadSize;
}

size_t BuildPacketResendCmd(uint32_t blockId, uint32_t firstPacket, uint32_t lastPacket,
                            uint8_t out[kHeaderSize + kPacketResendPayloadSize]) {
  // Flags 0 and request id 0 mark a command that expects no answer. AdvanceRequestId skips 0, so
  // this id cannot be mistaken for that of a command still waiting for its ack.
  EncodeCmdHeader(CMD_MSG_HEADER{kKey, 0x00, kPacketResendCmd,
                                 static_cast<uint16_t>(kPacketResendPayloadSize), 0},
                  out);
  uint8_t* p = out + kHeaderSize;
  PutU16(p, 0);  // stream channel index
  // The block id has 16 bits on the wire, so only its low half is sent: 0x12345 goes out as
  // 0x2345. The packet numbers keep their 32 bits.
  PutU16(p + 2, static_cast<uint16_t>(blockId));
  PutU32(p + 4, firstPacket);
  PutU32(p + 8, lastPacket);
  return kHeaderSize + kPacketResendPayloadSize;
}

bool DecodeDiscoveryAck(const uint8_t* payload, size_t size, _DISCOVERY_ACK_MSG_* ack) {
  // A longer payload is accepted and its tail ignored; a shorter one leaves the caller's record
  // untouched.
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
// Tries per exchange, the first one included. The timeouts above apply to each try, so a silent
// camera holds up a register access for about 300 ms and a flash erase for about 3 s.
constexpr int kAttempts = 3;
// A wait that only sees unrelated datagrams ends after this long.
constexpr auto kRecvAckCap = std::chrono::seconds(1);

// A list handed over as pointer and count, so the assertions read as the
// lists' own checks.
template <class T>
struct WordList {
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

// The waiting times are summed in 64 bits and limited here. A plain cast would turn a sum of
// 0xFFFFFFFF + 110 into a wait of 109 ms, while this gives the longest 32-bit wait.
uint32_t ClampMs(uint64_t ms) { return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms); }

}  // namespace

CGvcpChannel::CGvcpChannel(uint32_t cameraIp, uint16_t port)
    : m_peerIp(cameraIp), m_peerPort(port), m_msgBuf{}, m_recvBuf{}, m_requestId(1), m_sentId(0) {}

// Close takes m_cmdMutex, so destruction waits for an exchange that is still running in another
// thread, including its retries.
CGvcpChannel::~CGvcpChannel() { Close(); }

// Opening an open channel succeeds and keeps its socket and local port. A socket exception and a
// failed bind both end in the Close below, so a failed Open does not leave a half-opened socket
// that IsOpened could report.
int CGvcpChannel::Open() {
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  if (m_gvcpSocket.IsOpened()) return CAMERA_STATUS_SUCCESS;
  try {
    m_gvcpSocket.Open();
    // Port 0 lets the system pick a free local port; the camera answers to the port the command
    // came from.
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

// Takes no lock, so it does not wait for a running exchange. Each send reads the address anew,
// whereas a wait in RecvAck keeps the peer it started with. The port stays the one given at
// construction.
void CGvcpChannel::SetPeerIp(uint32_t ip) { m_peerIp.store(ip); }

ZellComponent::Address CGvcpChannel::GetPeerAddress() const {
  return ZellComponent::Address(m_peerIp.load(), m_peerPort);
}

// Moves to the next id without a lock and skips 0: 7 gives 8, and 65535 gives 1. When another
// thread changes the id first, the exchange fails, reloads cur, and the loop computes next again.
// The counter starts at 1, so the first id sent is 2.
uint16_t CGvcpChannel::AdvanceRequestId() {
  uint16_t cur = m_requestId.load();
  uint16_t next;
  do {
    next = static_cast<uint16_t>(cur + 1);
    if (next == 0) next = 1;
  } while (!m_requestId.compare_exchange_weak(cur, next));
  return next;
}

// The caller must hold m_cmdMutex, because m_msgBuf and m_sentId belong to the exchange in
// progress. Each call takes a new id, also for a retry, so a late ack to an earlier try no longer
// matches in RecvAck.
int CGvcpChannel::SendCmd(uint16_t cmd, const void* payload, uint32_t len) {
  TAVO_ASSERT(kAssertFile, sizeof(CMD_MSG_HEADER) + len < sizeof(m_msgBuf));
  const uint16_t id = AdvanceRequestId();
  m_sentId = id;
  gvcp::EncodeCmdHeader(
      CMD_MSG_HEADER{gvcp::kKey, gvcp::kFlagAckRequired, cmd, static_cast<uint16_t>(len), id},
      m_msgBuf);
  // Commands without payload pass a null pointer, which memcpy must not get even for zero bytes.
  if (len) std::memcpy(m_msgBuf + gvcp::kHeaderSize, payload, len);
  const unsigned long total = gvcp::kHeaderSize + len;
  try {
    const long sent =
        m_gvcpSocket.Send(GetPeerAddress(), reinterpret_cast<const char*>(m_msgBuf), total);
    // A datagram sent only in part counts as CAMERA_STATUS_FAILED, a socket exception as
    // CAMERA_STATUS_COMM_ERROR. SendAndRecvCmd retries after both.
    return sent == static_cast<long>(total) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
  } catch (const ZellComponent::SocketException&) {
    return CAMERA_STATUS_COMM_ERROR;
  }
}

// Waits for the ack to the last SendCmd; the caller holds m_cmdMutex. On entry len is the room in
// out, on success the payload size received; on failure both stay as they were. Datagrams from
// other senders, malformed ones and acks with another id or code are dropped and the wait goes on.
int CGvcpChannel::RecvAck(uint16_t ack, void* out, uint32_t& len, uint32_t timeoutMs) {
  const tavo::Clock& clock = tavo::Clock::Instance();
  const auto start = clock.now();
  const ZellComponent::Address peer = GetPeerAddress();
  for (;;) {
    ZellComponent::Address from;
    // Has to be set again on every pass: the receive call overwrites it with the datagram size,
    // and the time-out test below recognises a time-out by its unchanged value.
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
      // The camera's own status code is not passed on; any value but 0 becomes
      // CAMERA_STATUS_FAILED, which SendAndRecvCmd answers with another try.
      if (h.status != 0) return CAMERA_STATUS_FAILED;
      if (out && h.length > len) {
        // More than the caller has room for: not the reply it asked for.
        TLOG_Q("GigeCamera ack payload %u bytes, room for %u\r\n", h.length, len);
        return CAMERA_STATUS_COMM_ERROR;
      }
      if (out && h.length) std::memcpy(out, m_recvBuf + gvcp::kHeaderSize, h.length);
      // Reported even when out is null and nothing was copied. It may be less than the room
      // offered, so callers that need an exact size compare it themselves.
      len = h.length;
      return CAMERA_STATUS_SUCCESS;
    }
    // Tested only after a datagram that was not the answer, so a quiet wait keeps its full
    // timeoutMs, even above one second. Without it, stray datagrams every 50 ms would restart a
    // 100 ms wait without end.
    if (clock.now() - start >= kRecvAckCap) {
      TLOG_Q("GigeCamera receive ack timeout\r\n");
      return CAMERA_STATUS_TIME_OUT;
    }
  }
}

// Runs one complete exchange under the lock, so commands of several threads follow one another and
// cannot take each other's acks. Any failure, a refusal by the camera included, leads to the next
// try, and the status of the last try is returned. outLen changes only on success. When just the
// ack was lost, the retry sends the camera the same command again under a new id.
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

int CGvcpChannel::SendAndRecvCmd(uint16_t cmd, const void* payload, uint32_t len, void* out,
                                 uint32_t& outLen, uint32_t timeoutMs) {
  // For commands whose ack carries the same code as the command, as the vendor commands do; the
  // register and memory commands name a separate ack code.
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

// Reads several registers in one message: three addresses make a request of 12 bytes and need a
// reply of 12. The map is replaced only after a complete reply, and an address listed twice ends
// up as one entry.
int CGvcpChannel::ReadRegs(std::initializer_list<uint32_t> regAndVal,
                           std::map<uint32_t, uint32_t>& values) {
  TAVO_ASSERT(kAssertFile, regAndVal.size() > 0);
  std::vector<uint8_t> buf(regAndVal.size() * 4);
  size_t i = 0;
  for (uint32_t a : regAndVal) gvcp::PutU32(&buf[4 * i++], a);
  uint32_t got = static_cast<uint32_t>(buf.size());
  // One buffer serves as request and reply. This works with retries because RecvAck writes to it
  // only when it succeeds, so the addresses are still intact for the next try.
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

// The list alternates address and value, hence the even count; WriteReg is the case of a single
// pair, 8 bytes of payload.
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
  // The reply repeats the address before the data, so a read of 16 bytes must return 20. Comparing
  // the address keeps data of another location from reaching the caller, whose buffer is filled
  // only after this check.
  if (got != 4 + count || gvcp::GetU32(reply) != address) {
    TLOG_Q("GigeCamera READMEM reply of %u bytes for %u at 0x%08X\r\n", got, count, address);
    return CAMERA_STATUS_COMM_ERROR;
  }
  std::memcpy(out, reply + 4, count);
  return CAMERA_STATUS_SUCCESS;
}

int CGvcpChannel::WriteMemory(uint32_t address, const void* data, uint32_t count) {
  // Null data is accepted only together with a count of 0, which sends the address followed by
  // zeros.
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

// Success means only that the datagram went out whole. The lock is needed because m_msgBuf is
// shared, so a resend request waits until a running exchange has finished.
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

// Succeeds only when the reply has exactly replyLen bytes. The reply goes through a local buffer
// first, so the caller never sees a partial or wrong-sized answer.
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

int CGvcpChannel::FlashErase(uint32_t address, uint8_t kind) {
  uint8_t req[8];
  gvcp::PutU32(req, address);
  gvcp::PutU32(req + 4, kind);
  return VendorCmd(gvcp::kFlashEraseCmd, req, sizeof req, kFlashEraseTimeoutMs);
}

// Splits the data into blocks of at most kFlashWriteStep bytes, each acknowledged before the next
// is sent. A failure stops at once and leaves the earlier blocks written. A length of 0 sends
// nothing and succeeds.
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
    // Advances by what arrived, not by what was asked. If 100 bytes are requested and 60 come
    // back, the next request asks for the remaining 40 at address + 60. As got cannot exceed step,
    // the data never passes the caller's buffer.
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

int CGvcpChannel::WriteI2C(uint16_t device, uint16_t reg, uint16_t value) {
  uint8_t req[6];
  gvcp::PutU16(req, device);
  gvcp::PutU16(req + 2, reg);
  gvcp::PutU16(req + 4, value);
  return VendorCmd(gvcp::kWriteI2CCmd, req, sizeof req, kVendorTimeoutMs);
}

// Device 0 addresses the sensor here, as in the other sensor helpers.
int CGvcpChannel::WriteSensorReg(uint16_t reg, uint16_t value) { return WriteI2C(0, reg, value); }

// Sends register and value pairs in messages of at most kI2CPairsPerMessage, each starting with
// the device. A failed message ends the call, while the pairs of earlier messages have already
// been sent.
int CGvcpChannel::WriteI2C(uint16_t device, const uint16_t* words, size_t count) {
  const WordList<uint16_t> regAndVal{words, count};
  TAVO_ASSERT(kAssertFile, regAndVal.size() > 0 && (regAndVal.size() % 2) == 0);
  const size_t pairs = regAndVal.size() / 2;
  uint8_t req[2 + gvcp::kI2CPairsPerMessage * 4];
  for (size_t first = 0; first < pairs; first += gvcp::kI2CPairsPerMessage) {
    const size_t n = std::min(gvcp::kI2CPairsPerMessage, pairs - first);
    gvcp::PutU16(req, device);
    // The camera carries out the pauses before it answers.
    uint64_t timeout = 600 + 5 * static_cast<uint64_t>(regAndVal.size());
    for (size_t k = 0; k < n; ++k) {
      const uint16_t reg = regAndVal[2 * (first + k)];
      const uint16_t val = regAndVal[2 * (first + k) + 1];
      gvcp::PutU16(req + 2 + 4 * k, reg);
      gvcp::PutU16(req + 4 + 4 * k, val);
      // A pair naming kSensorDelayReg is a pause whose value extends the wait for this message
      // only. Ten words without a pause give 600 + 50 = 650 ms; a pause of 200 among them makes it
      // 850 ms.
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

int CGvcpChannel::I2C_send(uint8_t address, const uint8_t* data, uint8_t count) {
  if (count && !data) return CAMERA_STATUS_PARAMETER_INVALID;
  // Sized for the largest 8-bit count, so no separate length check is needed.
  uint8_t req[2 + 255];
  req[0] = address;
  req[1] = count;
  if (count) std::memcpy(req + 2, data, count);
  return VendorCmd(gvcp::kWriteI2CCmd, req, 2u + count, kVendorTimeoutMs);
}

// Passes the operation byte on unchecked; operation 2 sends the same request as type 2 of I2C_op.
int CGvcpChannel::I2C_recv(uint8_t operation, uint8_t* data, uint8_t count) {
  if (count && !data) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint8_t req[2] = {operation, count};
  return VendorRead(gvcp::kI2COpCmd, req, sizeof req, data, count, kVendorTimeoutMs);
}

// The type selects the message shape: 0 and 1 send the type byte alone and ignore data and count,
// 2 reads exactly count bytes into data, and 3 sends count bytes from it.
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

// Unlike the I2C list, the whole list goes out in one message, so it has to fit a single payload.
int CGvcpChannel::WriteFpgaRegs(const uint32_t* words, size_t count) {
  const WordList<uint32_t> regAndVal{words, count};
  TAVO_ASSERT(kAssertFile, regAndVal.size() * sizeof(uint32_t) < Zell_GVCP_MAX_PAYLOAD_LEN);
  uint8_t req[Zell_GVCP_MAX_PAYLOAD_LEN];
  uint64_t timeout = 100 + 5 * static_cast<uint64_t>(regAndVal.size());
  for (size_t i = 0; i < regAndVal.size(); ++i) {
    gvcp::PutU32(req + 4 * i, regAndVal[i]);
    // Odd positions hold values and the word before each is its register. Four words with a pause
    // of 50 as the second pair give 100 + 20 + 50 = 170 ms.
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

// Register, mask and value travel in one command, so the host needs no separate read and write
// between which another thread's command could come.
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

// Success says that the camera acknowledged the request; no image data comes back through this
// call.
int CGvcpChannel::RequestTransferFrame() {
  return VendorCmd(gvcp::kRequestTransferFrameCmd, nullptr, 0, kVendorTimeoutMs);
}
