/*
 * Plays a GigE camera's control channel on UDP sockets. Start opens the sockets and a thread whose
 * Run loop polls them; a command datagram passes through Handle, which logs it, looks for a
 * matching fault, runs it against registers, memory, flash, FPGA and sensor values held in maps
 * and arrays, and lets Respond queue the acknowledge that FlushDue sends when it is due. The
 * thread and the public accessors share this state under m_mutex, so the private helpers expect it
 * to be held. An attached streamer is told of register writes, triggers and lost control while the
 * lock is held.
 */
#include "sim/gige/GigeSimCamera.h"
#include "sim/gige/SimSensorTypes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/gige/FlashBlockBuilder.h"
#include "sim/gige/GvspStreamer.h"
#include "sim/gige/SimSensorTiming.h"

namespace gigesim {
namespace {

// Bootstrap registers of the camera.
enum : uint32_t {
  kRegVersion = 0x0000,
  kRegDeviceMode = 0x0004,
  kRegMacHigh = 0x0008,
  kRegMacLow = 0x000C,
  kRegGvcpCapability = 0x0934,
  kRegHeartbeatTimeout = 0x0938,
  kRegGvcpConfig = 0x0954,
  kRegControl = 0x0A00,
  // Zero means that no stream channel is open: test packets are then not sent, and a lost
  // heartbeat puts the register back to zero.
  kRegStreamPort = 0x0D00,
  kRegStreamPacketSize = 0x0D04,
  kRegStreamPacketDelay = 0x0D08,
  // Holds the address as a plain number, so it goes through htonl before use in a socket address.
  kRegStreamDest = 0x0D18,
  kRegStreamSourcePort = 0x0D1C,
  kRegStreamCapability = 0x0D20,
  kRegStreamConfig = 0x0D24,
  // The two acquisition registers act only when bit 0 of the written value is set.
  kRegAcquisitionStart = 0x20000000,
  kRegAcquisitionStop = 0x20000004,
};

// Bounds what one command may carry: 135 register addresses, 67 address and value pairs, or a
// flash write's 8 bytes of head and 532 of data.
constexpr size_t kMaxPayload = 540;
constexpr uint16_t kSensorDevice = 0;  // the I2C device word of the image sensor
// Register 20 fields of the two output lines: mode shift, polarity bit;
// registers: pulse width, delay.
struct OutputLineRegs {
  uint32_t modeShift, polarityBit, widthReg, delayReg;
};
constexpr OutputLineRegs kOutputLines[2] = {{6, 10, 25, 26}, {11, 15, 27, 28}};
constexpr uint32_t kFireTestPacket = 0x80000000;
// Gap between a decoy acknowledge and the genuine one behind it.
constexpr auto kDecoyGap = std::chrono::milliseconds(20);

// The result is in network byte order, ready for a socket address. Text that is no IPv4 address
// gives 0, which a bind takes as every local address.
uint32_t IpValue(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return a.s_addr;
}

std::string IpText(uint32_t ip) {
  in_addr a{};
  a.s_addr = ip;
  char buf[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Takes the address in network order but the port in host order.
sockaddr_in SockAddr(uint32_t ip, uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = ip;
  s.sin_port = htons(port);
  return s;
}

// Returns a non-blocking socket that the caller must close, or -1 with the reason in why, which
// may be null. Port 0 lets the kernel choose a free one.
int UdpSocket(uint32_t ip, uint16_t port, bool pktinfo, std::string* why) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (why) *why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int one = 1;
  // Needed because the wildcard socket and the unicast socket are bound to the same port at the
  // same time.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Without this the kernel refuses a send to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // Has the kernel pass the destination address with each datagram; Drain reads it, and Handle
  // uses it to tell whether the datagram is meant for this camera.
  if (pktinfo) setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  const sockaddr_in a = SockAddr(ip, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (why) *why = "bind " + IpText(ip) + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Resetting the descriptor to -1 makes a second call harmless, which Stop and the failure paths of
// Start rely on.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writing commands a host without control is refused.
bool ChangesState(uint16_t code) {
  // kCmdWriteReg needs no entry, because WriteOneReg checks the ownership for each register. A new
  // command that changes the camera belongs in this list, or a host without control could use it.
  switch (code) {
    case kCmdWriteMem:
    case kCmdReset:
    case kCmdFlashErase:
    case kCmdFlashWrite:
    case kCmdI2CCfg:
    case kCmdI2CWrite:
    case kCmdGpioDir:
    case kCmdGpioSet:
    case kCmdFpgaWrite:
    case kCmdFpgaModify:
    case kCmdSoftTrigger:
    case kCmdPll:
    case kCmdClrTimeStamp:
    case kCmdTransferFrame:
      return true;
    default:
      return false;
  }
}

// Alters the data of a decoy acknowledge so a test sees which one was taken.
Bytes Decoy(Bytes ack) {
  // Starts behind the header, so only the data differ from the genuine acknowledge.
  for (size_t i = kHdr; i < ack.size(); ++i) ack[i] = static_cast<uint8_t>(ack[i] ^ 0xA5);
  return ack;
}

}  // namespace

// m_defaultId is copied from m_config, so m_config has to be declared before it in the class. The
// copy is what a forced address of 0 goes back to.
SimCamera::SimCamera(SimConfig config) : m_config(std::move(config)), m_defaultId(m_config.id) {
  // The flag decides whether WriteOneReg answers with write protect. An address that is entered
  // neither here nor through SetReg is an invalid address to the host.
  const auto rw = [this](uint32_t a, uint32_t v) { m_regs[a] = RegInfo{v, true}; };
  const auto ro = [this](uint32_t a, uint32_t v) { m_regs[a] = RegInfo{v, false}; };
  const auto& mac = m_config.id.mac;
  ro(kRegVersion, 0x00010002);
  ro(kRegDeviceMode, m_config.id.deviceMode);
  // The first two MAC bytes go into the high register and the other four into the low one, so
  // 02:11:22:33:44:55 has 0x0211 in the high register.
  ro(kRegMacHigh, uint32_t(mac[0]) << 8 | mac[1]);
  ro(kRegMacLow, Be32(mac.data() + 2));
  ro(kRegGvcpCapability, m_config.gvcpCapability);
  rw(kRegHeartbeatTimeout, m_config.heartbeatTimeoutMs);
  rw(kRegGvcpConfig, 0);
  rw(kRegControl, 0);
  rw(kRegStreamPort, 0);
  rw(kRegStreamPacketSize, 1500);
  rw(kRegStreamPacketDelay, 0);
  rw(kRegStreamDest, 0);
  ro(kRegStreamSourcePort, m_config.streamSourcePort);
  ro(kRegStreamCapability, m_config.streamCapability);
  rw(kRegStreamConfig, 0);
  rw(kRegAcquisitionStart, 0);
  rw(kRegAcquisitionStop, 0);

  // The version text is cut or padded with zeros to 32 bytes, so a host can read the full field
  // whatever the length of the text.
  Bytes hw(32, 0);
  std::memcpy(hw.data(), m_config.hardwareVersion.data(),
              std::min<size_t>(m_config.hardwareVersion.size(), 32));
  m_memory[kHardwareVersionAddress] = hw;
  // 0xFF is the erased state. Flash writes can only clear bits from there.
  m_flash.assign(m_config.flashSize, 0xFF);
  m_fpga.assign(kFpgaRegCount, 0);
  // An unknown sensor type seeds no ID registers, and reads of them then give 0.
  if (const tavo_sim::SensorTypeFacts* facts = tavo_sim::FindSensorType(m_config.id.sensorType))
    for (const tavo_sim::SensorIdRegister& r : facts->idRegisters)
      m_sensor[uint32_t(r.device) << 16 | r.reg] = r.value;
}

// The thread uses this object, so it has to be joined before the members go away.
SimCamera::~SimCamera() { Stop(); }

// Opens the new socket before closing the old one, so a failed bind leaves the camera reachable at
// its old address.
bool SimCamera::BindUnicast(const std::string& ip, std::string* why) {
  const int fd = UdpSocket(IpValue(ip), m_config.port, false, why);
  if (fd < 0) return false;
  CloseFd(m_unicastFd);
  m_unicastFd = fd;
  return true;
}

// Calling it on a running camera does nothing and succeeds. On failure the sockets opened so far
// are closed again, so Start can be retried.
bool SimCamera::Start(std::string* why) {
  if (m_running) return true;
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The wildcard socket is there for broadcasts, which a socket bound to the unicast address does
  // not receive.
  m_anyFd = UdpSocket(0, m_config.port, true, why);
  if (m_wakeFd < 0 || m_anyFd < 0 || !BindUnicast(m_config.id.ip, why)) {
    CloseFd(m_wakeFd);
    CloseFd(m_anyFd);
    CloseFd(m_unicastFd);
    return false;
  }
  m_streamFd = UdpSocket(IpValue(m_config.id.ip), static_cast<uint16_t>(m_config.streamSourcePort),
                         false, why);
  if (m_streamFd < 0) {
    CloseFd(m_wakeFd);
    CloseFd(m_anyFd);
    CloseFd(m_unicastFd);
    return false;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(m_streamFd, reinterpret_cast<sockaddr*>(&local), &len);
  // With a configured port of 0 the kernel has picked one, so the real port is read back from the
  // socket. An attached streamer sends from its own socket, and its port takes precedence.
  m_regs[kRegStreamSourcePort].value = m_streamer ? m_streamer->SourcePort() : ntohs(local.sin_port);
  // Must be set before the thread starts, or Run could see false and return at once.
  m_running = true;
  m_thread = std::thread([this] { Run(); });
  return true;
}

// The order matters: clear the flag, wake the poll, join, and only then close the descriptors the
// thread was polling. The lock is taken after the join because the thread needs it to finish its
// round. A second call finds no thread and closed descriptors, and does nothing.
void SimCamera::Stop() {
  if (m_thread.joinable()) {
    m_running = false;
    Wake();
    m_thread.join();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseFd(m_wakeFd);
  CloseFd(m_anyFd);
  CloseFd(m_unicastFd);
  CloseFd(m_foreignFd[0]);
  CloseFd(m_foreignFd[1]);
  CloseFd(m_streamFd);
}

// Makes the poll in Run return early. Several wakes before the thread gets to run add up in the
// event counter and are cleared by one read.
void SimCamera::Wake() {
  if (m_wakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
  }
}

// ---------------------------------------------------------------- the thread

void SimCamera::Run() {
  while (m_running) {
    pollfd fds[4];
    int timeout;
    {
      // The lock covers only the setup of the poll, so accessors can run while the thread waits.
      // The list is rebuilt in every round because a forced address can replace m_unicastFd.
      std::lock_guard<std::mutex> lock(m_mutex);
      timeout = Timeout();
      fds[0] = pollfd{m_wakeFd, POLLIN, 0};
      fds[1] = pollfd{m_unicastFd, POLLIN, 0};
      fds[2] = pollfd{m_anyFd, POLLIN, 0};
      fds[3] = pollfd{m_streamFd, POLLIN, 0};
    }
    const int r = ::poll(fds, 4, timeout);
    if (r > 0 && (fds[3].revents & POLLIN)) DrainStream();
    if (r > 0 && (fds[0].revents & POLLIN)) {
      // Reading sets the event counter back to zero; otherwise poll would return at once in every
      // later round.
      uint64_t v;
      [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &v, sizeof v);
    }
    if (r > 0 && (fds[1].revents & POLLIN)) Drain(fds[1].fd, false);
    if (r > 0 && (fds[2].revents & POLLIN)) Drain(fds[2].fd, true);
    // Runs after every poll, timeouts included, so deadlines and delayed replies are served
    // without any traffic. The heartbeat comes first, then the replies.
    std::lock_guard<std::mutex> lock(m_mutex);
    CheckHeartbeat();
    FlushDue();
  }
}

int SimCamera::Timeout() const {
  // Sleeps until the next reply or the heartbeat deadline, whichever is sooner, but at most 100
  // ms.
  auto next = SimClock::now() + std::chrono::milliseconds(100);
  for (const auto& p : m_pending) next = std::min(next, p.when);
  if (m_owner) next = std::min(next, m_ownerDeadline);
  // Rounds up, so a reply due in 20.3 ms gives 21. Rounding down would wake the thread too early
  // and let it spin with a timeout of 0 until the time has come.
  const auto ms =
      std::chrono::ceil<std::chrono::milliseconds>(next - SimClock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Reads until the socket is empty or fails. The lock is taken for each datagram, so accessors get
// a turn between two of them.
void SimCamera::Drain(int fd, bool broadcastSocket) {
  uint8_t buf[65536];
  for (;;) {
    // The message header is set up afresh in each pass because recvmsg overwrites its name and
    // control lengths.
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) char control[64];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return;
    // Stays 0 on the unicast socket, which does not ask for packet information. Handle looks at it
    // only for the wildcard socket.
    uint32_t dst = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        dst = info.ipi_addr.s_addr;
      }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle(buf, static_cast<size_t>(n), from, dst, broadcastSocket);
  }
}

void SimCamera::DrainStream() {
  uint8_t buf[2048];
  // Only counts what hosts send to the stream source port; the content is ignored. An empty
  // datagram returns 0 and counts too.
  while (::recv(m_streamFd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_streamIn;
  }
}

// One test packet of the written size (IP and UDP headers included) to the
// stream channel's destination, unless it must not be fragmented and does
// not fit the link.
void SimCamera::SendTestPacket(uint32_t packetSizeReg) {
  // The register value carries the size in its low 16 bits and the don't-fragment flag in bit 30.
  const uint32_t size = packetSizeReg & 0xFFFF;
  const bool dontFragment = (packetSizeReg & 0x40000000) != 0;
  const uint32_t port = m_regs[kRegStreamPort].value;
  // 28 bytes are the IPv4 header of 20 and the UDP header of 8, so a size of 1500 sends 1472 bytes
  // of payload. A size of 28 or less leaves nothing to send.
  if (port == 0 || size <= 28 || (dontFragment && size > m_config.mtu)) return;
  Bytes packet(size - 28, 0);
  const sockaddr_in to = SockAddr(htonl(m_regs[kRegStreamDest].value), static_cast<uint16_t>(port));
  const int one = 1;
  setsockopt(m_streamFd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  ::sendto(m_streamFd, packet.data(), packet.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // Recorded with the headers included, as the host wrote it. Sizes refused above leave no entry.
  m_testPackets.push_back(size);
}

// Accepts the camera's own address, the general broadcast and the broadcast of its subnet, which
// is the address with all host bits set. All values are in network order, so the bit operations
// agree.
bool SimCamera::AcceptsDestination(uint32_t dst) const {
  const uint32_t ip = IpValue(m_config.id.ip);
  const uint32_t mask = IpValue(m_config.id.mask);
  return dst == ip || dst == 0xFFFFFFFFu || dst == (ip | ~mask);
}

void SimCamera::Log(const Request& r) {
  m_log.push_back(r);
  // Wakes WaitForCount, which counts the log again.
  m_logCv.notify_all();
}

// Returns the first fault, in the order they were added, that matches the command and is ready to
// act. The pointer leads into m_faults, so it is good only while the lock is held and the list is
// unchanged.
const Fault* SimCamera::TakeFault(uint16_t code) {
  for (size_t i = 0; i < m_faults.size(); ++i) {
    Fault& f = m_faults[i];
    if (f.command != kAnyCommand && f.command != code) continue;
    // A count of 0 is used up, a positive one is counted down below, and a negative one never runs
    // out.
    if (f.count == 0) continue;
    // With a skip of 2, the first two matching commands pass and the third one is hit. While a
    // fault is still skipping, later entries get their chance.
    if (m_faultSeen[i]++ < f.skip) continue;
    if (f.count > 0) --f.count;
    return &f;
  }
  return nullptr;
}

// Each datagram that passes the destination check is logged once, whichever way it leaves this
// method. Dropped ones carry the dropped flag.
void SimCamera::Handle(const uint8_t* data, size_t size, const sockaddr_in& from, uint32_t dst,
                       bool broadcastSocket) {
  // A datagram for another host that reached the shared 0.0.0.0 port.
  if (broadcastSocket && !AcceptsDestination(dst)) return;
  Request r;
  r.when = SimClock::now();
  r.fromIp = IpText(from.sin_addr.s_addr);
  r.fromPort = ntohs(from.sin_port);
  r.broadcastSocket = broadcastSocket;
  r.cmd = ParseCommand(data, size);
  r.raw.assign(data, data + size);
  // While the camera is silent, commands are logged but neither carried out nor matched against
  // faults, so they use up no fault counts.
  if (m_silentForever || r.when < m_silentUntil) {
    r.dropped = true;
    Log(r);
    return;
  }
  // A datagram that is not a well-formed command gets no answer.
  if (!r.cmd.valid || r.cmd.key != kCmdKey) {
    Log(r);
    return;
  }
  // Looked up only after the command has proved well formed, so a malformed datagram does not use
  // up a fault.
  const Fault* fault = TakeFault(r.cmd.code);
  if (fault && (fault->kind == FaultKind::Silence || fault->kind == FaultKind::Drop)) {
    if (fault->kind == FaultKind::Silence) {
      // A value of 0 silences the camera until ClearFaults; any other value is a time in
      // milliseconds. The command that sets off the silence is dropped as well.
      m_silentForever = fault->value == 0;
      m_silentUntil = r.when + std::chrono::milliseconds(fault->value);
    }
    r.dropped = true;
    Log(r);
    return;
  }
  Log(r);

  Outcome out;
  // The command is not carried out in this case, so the camera's state stays as it was. A value of
  // 0 stands for the general error status.
  if (fault && fault->kind == FaultKind::WrongStatus) {
    out.status = static_cast<uint16_t>(fault->value ? fault->value : uint32_t{kStatusError});
  } else if (ChangesState(r.cmd.code) && ControlHeld() && !IsOwner(from)) {
    out.status = kStatusAccessDenied;
  } else {
    // Has to come before the deadline update below: the write that takes control makes the sender
    // the owner here and so starts its first heartbeat period.
    out = Execute(r.cmd, from);
  }
  // Any command of the controlling host restarts its heartbeat deadline.
  if (IsOwner(from))
    m_ownerDeadline = SimClock::now() + std::chrono::milliseconds(m_regs[kRegHeartbeatTimeout].value);
  // Bit 0 of the flags asks for an acknowledge. Without it the command has still been carried out.
  if (!(r.cmd.flags & 0x01) || !out.answer) return;
  Respond(r.cmd, from, std::move(out), fault);
}

// Builds the acknowledge in stages: faults first alter the payload, then the encoded bytes, then
// the due time, and last the order of sending. Nothing is sent here; the replies wait in
// m_pending.
void SimCamera::Respond(const Command& c, const sockaddr_in& from, Outcome out,
                        const Fault* fault) {
  if (fault && fault->kind == FaultKind::DropReply) return;
  const uint16_t code = AckCodeFor(c.code);
  // Changes the payload before it is encoded, whereas ShortReply further down cuts the finished
  // datagram.
  if (fault && fault->kind == FaultKind::WrongLength) out.payload.resize(fault->value, 0);
  // The fault's value is the size of the whole datagram, so the header is taken off. The payload
  // can grow here but not shrink.
  if (fault && fault->kind == FaultKind::Oversize && fault->value > kHdr)
    out.payload.resize(std::max<size_t>(out.payload.size(), fault->value - kHdr), 0);
  Bytes ack = EncodeAck(out.status, code, c.reqId, out.payload);
  if (fault && fault->kind == FaultKind::ShortReply) ack.resize(std::min<size_t>(fault->value, ack.size()));

  // The delay comes from pauses inside an I2C or FPGA write; a Delay fault is added on top.
  auto when = SimClock::now() + std::chrono::milliseconds(out.delayMs);
  if (fault && fault->kind == FaultKind::Delay) when += std::chrono::milliseconds(fault->value);

  std::vector<Reply> replies;
  // A route that is neither Unicast nor Broadcast passes both tests and gives two replies.
  const bool unicast = out.route != AckRoute::Broadcast;
  const bool broadcast = out.route != AckRoute::Unicast;
  if (unicast) replies.push_back(Reply{ack, m_unicastFd, from, when});
  // Goes to the port the host sent from, and leaves through the unicast socket so that it carries
  // the camera's own address.
  if (broadcast) replies.push_back(Reply{ack, m_unicastFd, SockAddr(0xFFFFFFFFu, ntohs(from.sin_port)), when});

  if (fault && fault->kind == FaultKind::StaleId) {
    Bytes stale = Decoy(ack);
    // Request IDs skip 0, so the one before 1 is 0xFFFF.
    const uint16_t prev = c.reqId == 1 ? 0xFFFF : static_cast<uint16_t>(c.reqId - 1);
    Set16(stale.data() + 6, prev);
    Queue(Reply{stale, m_unicastFd, from, when});
    // The genuine acknowledge follows 20 ms later, so the host meets the decoy first and has to go
    // on waiting.
    for (auto& r : replies) r.when += kDecoyGap;
  }
  if (fault && fault->kind == FaultKind::Foreign) {
    // If the socket cannot be opened there is no decoy, but the genuine reply is still put off.
    const int fd = ForeignSocket(fault->value);
    if (fd >= 0) Queue(Reply{Decoy(ack), fd, from, when});
    for (auto& r : replies) r.when += kDecoyGap;
  }
  if (fault && fault->kind == FaultKind::Reorder && !replies.empty()) {
    // Keeps this reply back until the next command has been answered, which turns the order of the
    // two acknowledges round.
    m_held = replies.front();
    m_holdNext = true;
    return;
  }
  for (auto& r : replies) Queue(r);
  if (m_holdNext) {
    // Takes the due time of the newer reply. Queue puts entries with equal times behind each
    // other, so the held one leaves second.
    m_held.when = replies.empty() ? when : replies.back().when;
    m_holdNext = false;
    Queue(m_held);
  }
}

void SimCamera::Queue(Reply r) {
  // Keep arrival order among replies due at the same time.
  auto pos = std::upper_bound(m_pending.begin(), m_pending.end(), r.when,
                              [](SimClock::time_point t, const Reply& p) { return t < p.when; });
  m_pending.insert(pos, std::move(r));
  Wake();
}

// m_pending is sorted by due time, so looking at its front is enough.
void SimCamera::FlushDue() {
  const auto now = SimClock::now();
  while (!m_pending.empty() && m_pending.front().when <= now) {
    Reply r = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    // A reply queued without a socket is discarded and leaves no entry in m_sent.
    if (r.fd < 0) continue;
    ::sendto(r.fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&r.to), sizeof r.to);
    Sent s;
    s.when = now;
    s.toIp = IpText(r.to.sin_addr.s_addr);
    s.toPort = ntohs(r.to.sin_port);
    // The sender is read back from the socket, so decoys from a foreign socket show up in m_sent
    // with their real source.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(r.fd, reinterpret_cast<sockaddr*>(&local), &len);
    s.fromIp = IpText(local.sin_addr.s_addr);
    s.fromPort = ntohs(local.sin_port);
    s.bytes = std::move(r.bytes);
    m_sent.push_back(std::move(s));
  }
}

// Kind 0 answers from another address, any other kind from the camera's address with a port chosen
// by the kernel. A socket is opened at its first use and kept until Stop; a failed attempt is
// repeated at the next call.
int SimCamera::ForeignSocket(uint32_t kind) {
  const size_t k = kind == 0 ? 0 : 1;
  if (m_foreignFd[k] < 0) {
    m_foreignFd[k] = k == 0 ? UdpSocket(IpValue(m_config.foreignIp), m_config.port, false, nullptr)
                            : UdpSocket(IpValue(m_config.id.ip), 0, false, nullptr);
  }
  return m_foreignFd[k];
}

void SimCamera::CheckHeartbeat() {
  if (!m_owner || SimClock::now() < m_ownerDeadline) return;
  // The host went quiet: the camera takes control back and stops streaming.
  m_owner = 0;
  // The stream port is cleared along with the control register, so a later discovery no longer
  // shows the channel as set. The streamer is told last, when the registers are already up to
  // date.
  m_ownerPort = 0;
  m_regs[kRegControl].value = 0;
  m_regs[kRegStreamPort].value = 0;
  m_acquiring = false;
  if (m_streamer) m_streamer->OnControlLost();
}

bool SimCamera::ControlHeld() const { return m_owner != 0; }

bool SimCamera::IsOwner(const sockaddr_in& from) const {
  // Address and port must both match, so a second socket on the controlling host counts as a
  // stranger.
  return m_owner != 0 && from.sin_addr.s_addr == m_owner && ntohs(from.sin_port) == m_ownerPort;
}

// ---------------------------------------------------------------- commands

SimCamera::Outcome SimCamera::Execute(const Command& c, const sockaddr_in& from) {
  Outcome out;
  const size_t len = c.payload.size();
  switch (c.code) {
    case kCmdDiscovery:
      return DoDiscovery();
    case kCmdForceIp:
      return DoForceIp(c);
    case kCmdPacketResend:
      out.answer = false;  // answered with stream packets
      // A request of any other length is ignored without an answer.
      if (m_streamer && len == 12)
        m_streamer->OnPacketResend(Be16(&c.payload[2]), Be32(&c.payload[4]), Be32(&c.payload[8]));
      return out;
    case kCmdReadReg:
      return DoReadReg(c);
    case kCmdWriteReg:
      return DoWriteReg(c, from);
    case kCmdReadMem:
      return DoReadMem(c);
    case kCmdWriteMem:
      return DoWriteMem(c);
    case kCmdFlashErase:
    case kCmdFlashWrite:
    case kCmdFlashRead:
      return DoFlash(c);
    case kCmdI2CCfg:
    case kCmdI2CWrite:
    case kCmdI2CRead:
    case kCmdI2COp:
      return DoI2C(c);
    case kCmdFpgaWrite:
    case kCmdFpgaRead:
    case kCmdFpgaModify:
      return DoFpga(c);
    case kCmdGpioDir:
    case kCmdGpioSet:
    case kCmdGpioGet:
      return DoGpio(c);
    case kCmdPll:
      // The frame time depends on the sensor clock that these eight bytes set, so it is worked out
      // again at once.
      if (len != 8) {
        out.status = kStatusInvalidParameter;
      } else {
        std::copy(c.payload.begin(), c.payload.end(), m_pll.begin());
        UpdateSensorTiming();
      }
      return out;
    case kCmdReset:
    case kCmdSoftTrigger:
    case kCmdClrTimeStamp:
    case kCmdTransferFrame:
      if (len != 0) {
        out.status = kStatusInvalidParameter;
      } else {
        // Reset, timestamp clearing and frame transfer are only counted and change nothing else. A
        // soft trigger also reaches the streamer if one is attached.
        ++m_simpleCounts[c.code];
        if (c.code == kCmdSoftTrigger && m_streamer) m_streamer->OnSoftTrigger();
      }
      return out;
    default:
      out.status = kStatusNotImplemented;
      return out;
  }
}

SimCamera::Outcome SimCamera::DoReadReg(const Command& c) {
  Outcome out;
  const size_t len = c.payload.size();
  if (len == 0 || len % 4 != 0 || len > kMaxPayload) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  // Values up to the first register that cannot be read.
  for (size_t i = 0; i < len; i += 4) {
    const uint32_t addr = Be32(&c.payload[i]);
    if (addr % 4) {
      out.status = kStatusBadAlignment;
      break;
    }
    const auto it = m_regs.find(addr);
    if (it == m_regs.end()) {
      out.status = kStatusInvalidAddress;
      break;
    }
    // On an error the values read so far stay in the payload: with three addresses and the third
    // unknown, the host gets two values and the error status.
    Put32(out.payload, it->second.value);
  }
  return out;
}

// The order of the checks decides which status a host sees: alignment, then address, then control,
// then write protection.
uint16_t SimCamera::WriteOneReg(uint32_t addr, uint32_t value, const sockaddr_in& from) {
  if (addr % 4) return kStatusBadAlignment;
  const auto it = m_regs.find(addr);
  if (it == m_regs.end()) return kStatusInvalidAddress;
  // Handled apart from the other registers because this write is what gives and takes control. The
  // streamer is not told of it.
  if (addr == kRegControl) {
    if (ControlHeld() && !IsOwner(from)) return kStatusAccessDenied;
    // Either of the two low bits claims control for the sender's address and port. A value with
    // both clear releases it.
    if (value & 0x3) {
      m_owner = from.sin_addr.s_addr;
      m_ownerPort = ntohs(from.sin_port);
    } else {
      m_owner = 0;
      m_ownerPort = 0;
    }
    it->second.value = value;
    return kStatusSuccess;
  }
  if (ControlHeld() && !IsOwner(from)) return kStatusAccessDenied;
  if (!it->second.writable) return kStatusWriteProtect;
  if (addr == kRegAcquisitionStart && (value & 1)) m_acquiring = true;
  if (addr == kRegAcquisitionStop && (value & 1)) m_acquiring = false;
  // Bit 31 of the packet size fires one test packet; the register keeps the rest.
  it->second.value = addr == kRegStreamPacketSize ? (value & ~kFireTestPacket) : value;
  // Sent after the register has been stored, and given the unmasked value, from which
  // SendTestPacket reads the size and the don't-fragment bit.
  if (addr == kRegStreamPacketSize && (value & kFireTestPacket)) SendTestPacket(value);
  // The streamer gets the value as the host wrote it, bit 31 included.
  if (m_streamer) m_streamer->OnRegisterWrite(addr, value);
  return kStatusSuccess;
}

SimCamera::Outcome SimCamera::DoWriteReg(const Command& c, const sockaddr_in& from) {
  Outcome out;
  const size_t len = c.payload.size();
  if (len == 0 || len % 8 != 0 || len > kMaxPayload) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  uint16_t done = 0;
  for (size_t i = 0; i < len; i += 8) {
    // Stops at the first refusal, and the writes before it stay in force. With three pairs and the
    // second refused, the acknowledge reports 1.
    out.status = WriteOneReg(Be32(&c.payload[i]), Be32(&c.payload[i + 4]), from);
    if (out.status != kStatusSuccess) break;
    ++done;
  }
  Put16(out.payload, 0);
  Put16(out.payload, done);
  return out;
}

SimCamera::Outcome SimCamera::DoReadMem(const Command& c) {
  Outcome out;
  if (c.payload.size() != 8) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  const uint32_t addr = Be32(&c.payload[0]);
  // The count is in the last two bytes; bytes 4 and 5 are not looked at.
  const uint16_t count = Be16(&c.payload[6]);
  if (count == 0 || count > kMaxPayload) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  for (const auto& [start, block] : m_memory) {
    // The whole range has to lie in one block; a read that runs from one block into the next is
    // refused. The 64-bit sums keep addresses near the top from wrapping.
    if (addr >= start && uint64_t(addr) + count <= uint64_t(start) + block.size()) {
      Put32(out.payload, addr);
      out.payload.insert(out.payload.end(), block.begin() + (addr - start),
                         block.begin() + (addr - start) + count);
      return out;
    }
  }
  out.status = kStatusInvalidAddress;
  return out;
}

SimCamera::Outcome SimCamera::DoWriteMem(const Command& c) {
  Outcome out;
  const size_t len = c.payload.size();
  // Four bytes of address come first and the data limit applies to the rest. The acknowledge then
  // carries the number of bytes written.
  if (len < 4 || len - 4 > kMaxPayload) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  const uint32_t addr = Be32(&c.payload[0]);
  const size_t count = len - 4;
  for (auto& [start, block] : m_memory) {
    if (addr >= start && uint64_t(addr) + count <= uint64_t(start) + block.size()) {
      std::copy(c.payload.begin() + 4, c.payload.end(), block.begin() + (addr - start));
      Put16(out.payload, 0);
      Put16(out.payload, static_cast<uint16_t>(count));
      return out;
    }
  }
  out.status = kStatusInvalidAddress;
  return out;
}

// Fields are set at fixed offsets in a zeroed block of 248 bytes, so gaps between them read as
// zero. The network settings come from m_config.id, so a forced address shows up in the next
// discovery.
Bytes SimCamera::DiscoveryPayload() const {
  const Identity& id = m_config.id;
  Bytes p(248, 0);
  Set16(&p[0], id.specMajor);
  Set16(&p[2], id.specMinor);
  Set32(&p[4], id.deviceMode);
  std::copy(id.mac.begin(), id.mac.end(), p.begin() + 10);
  Set32(&p[16], id.ipConfigOptions);
  Set32(&p[20], id.persistentIp ? 1u : 0u);
  const uint32_t ip = IpValue(id.ip), mask = IpValue(id.mask), gw = IpValue(id.gateway);
  std::memcpy(&p[36], &ip, 4);  // network order is wire order
  std::memcpy(&p[52], &mask, 4);
  std::memcpy(&p[68], &gw, 4);
  PutText(&p[72], 32, id.manufacturer);
  PutText(&p[104], 32, id.model);
  PutText(&p[136], 32, id.deviceVersion);
  p[169] = id.linkState;
  // A channel counts as set only when both port and destination are nonzero. The lookups with at()
  // rely on the constructor having entered these registers.
  const bool channelSet =
      m_regs.at(kRegStreamPort).value != 0 && m_regs.at(kRegStreamDest).value != 0;
  // Bit 0 is the open channel and bit 1 the running acquisition, so a streaming camera reports 3.
  p[170] = static_cast<uint8_t>((channelSet ? 1 : 0) | (m_acquiring ? 2 : 0));
  p[171] = id.appFlag;
  PutText(&p[172], 16, id.series);
  Set32(&p[188], id.sensorType);
  Set16(&p[192], id.deviceClass);
  Set16(&p[194], id.firmwareHigh);
  Set16(&p[196], id.firmwareLow);
  PutText(&p[216], 16, id.serial);
  PutText(&p[232], 16, id.userName);
  return p;
}

SimCamera::Outcome SimCamera::DoDiscovery() {
  Outcome out;
  // Switched off, the discovery command is still logged and carried out, but no acknowledge goes
  // out.
  out.answer = m_config.answerDiscovery;
  out.payload = DiscoveryPayload();
  out.route = m_config.discoveryAck;
  return out;
}

SimCamera::Outcome SimCamera::DoForceIp(const Command& c) {
  Outcome out;
  out.route = m_config.forceIpAck;
  // The gateway occupies bytes 52 to 55, the end of the payload.
  if (c.payload.size() != 56) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  // Only the camera with this MAC address takes the command.
  if (!std::equal(m_config.id.mac.begin(), m_config.id.mac.end(), c.payload.begin() + 2)) {
    out.answer = false;
    return out;
  }
  uint32_t ip, mask, gw;
  std::memcpy(&ip, &c.payload[20], 4);
  std::memcpy(&mask, &c.payload[36], 4);
  std::memcpy(&gw, &c.payload[52], 4);
  // The changes go into a copy, so a failed bind further down leaves the identity as it was.
  Identity next = m_config.id;
  if (ip == 0) {
    // Address 0: restart the camera's own IP configuration.
    next.ip = m_defaultId.ip;
    next.mask = m_defaultId.mask;
    next.gateway = m_defaultId.gateway;
    next.persistentIp = false;
  } else {
    next.ip = IpText(ip);
    next.mask = IpText(mask);
    next.gateway = IpText(gw);
    next.persistentIp = true;
  }
  // Binds again only when the address changes; a new mask or gateway alone needs no new socket.
  // The acknowledge is queued afterwards and so leaves from the new address.
  if (next.ip != m_config.id.ip && !BindUnicast(next.ip, nullptr)) {
    out.status = kStatusError;
    return out;
  }
  m_config.id = next;
  return out;
}

SimCamera::Outcome SimCamera::DoFlash(const Command& c) {
  Outcome out;
  const size_t len = c.payload.size();
  if (len < 8) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  const uint32_t addr = Be32(&c.payload[0]);
  // The number of bytes for a read or write. An erase has no use for it and demands 0.
  const uint32_t arg = Be32(&c.payload[4]);
  const uint64_t size = m_flash.size();
  switch (c.code) {
    case kCmdFlashErase: {
      if (len != 8 || arg != 0) {
        out.status = kStatusInvalidParameter;
      } else if (addr >= size) {
        out.status = kStatusInvalidAddress;
      } else {
        // Rounds down to the start of the sector, so any address inside it erases the whole. With
        // sectors of 4096 bytes, 0x58123 becomes 0x58000.
        const uint32_t sector = addr & ~(kFlashSectorSize - 1);
        // Keeps the erase inside a flash whose size is no multiple of the sector.
        const uint64_t end = std::min<uint64_t>(size, uint64_t(sector) + kFlashSectorSize);
        std::fill(m_flash.begin() + sector, m_flash.begin() + end, 0xFF);
        RestoreStuckFlash();
      }
      return out;
    }
    case kCmdFlashWrite: {
      if (arg > 532 || len != 8 + arg) {
        out.status = kStatusInvalidParameter;
      } else if (uint64_t(addr) + arg > size) {
        out.status = kStatusInvalidAddress;
      } else {
        // Writing can only clear bits, as on real NOR flash: 0x3C written over 0xF0 leaves 0x30. A
        // host has to erase the sector first to get its data in unchanged.
        for (uint32_t i = 0; i < arg; ++i) m_flash[addr + i] &= c.payload[8 + i];
        // The stuck cells are put back before the name is taken, so a stuck byte in the parameter
        // block spoils its checksum and the camera keeps its old name.
        RestoreStuckFlash();
        TakeNameFromParamBlock(addr, arg);
      }
      return out;
    }
    default: {  // read
      if (len != 8 || arg > kMaxPayload) {
        out.status = kStatusInvalidParameter;
      } else if (uint64_t(addr) + arg > size) {
        out.status = kStatusInvalidAddress;
      } else {
        out.payload.assign(m_flash.begin() + addr, m_flash.begin() + addr + arg);
      }
      return out;
    }
  }
}

// The firmware answers discovery with the friendly name of its flash
// parameter block: a write that leaves the block valid renames the camera.
void SimCamera::TakeNameFromParamBlock(uint32_t addr, uint32_t len) {
  using tavo_sim::FlashMapKind;
  // The hardware version selects the map and with it the place of the parameter block: 0x103000
  // for "v3.0", otherwise 0x59000.
  const FlashMapKind kind =
      m_config.hardwareVersion == "v3.0" ? FlashMapKind::kGige4M : FlashMapKind::kGige;
  const uint32_t param = tavo_sim::AddressesOf(kind).param;
  // Leaves when the written range misses the block. A write that ends exactly where the block
  // begins does not touch it.
  if (uint64_t(addr) >= uint64_t(param) + tavo_sim::kParamBlockSize || uint64_t(addr) + len <= param)
    return;
  // A flash too small for this map has no record to decode.
  if (uint64_t(param) + tavo_sim::kParamRecordSize > m_flash.size()) return;
  const tavo_sim::DecodedParam block =
      tavo_sim::DecodeParamRecord(&m_flash[param], tavo_sim::kParamRecordSize);
  // A block written in several pieces fails its checksum until the last one has arrived, so the
  // name changes only once.
  if (block.Valid()) m_config.id.userName = block.friendlyName;
}

SimCamera::Outcome SimCamera::DoI2C(const Command& c) {
  Outcome out;
  const Bytes& p = c.payload;
  const size_t len = p.size();
  switch (c.code) {
    case kCmdI2CCfg:
      // Filed under the first byte, so a new setting for the same selector replaces the old one.
      if (len != 3) out.status = kStatusInvalidParameter;
      else m_i2cCfg[p[0]] = {p[0], p[1], p[2]};
      return out;
    case kCmdI2CWrite:
      // The two forms are told apart by length, and the pair form is tried first: a payload of 2 +
      // 4n bytes is read as pairs whatever its second byte holds.
      if (len >= 6 && (len - 2) % 4 == 0) {
        // Device word, then (register, value) pairs; 0xFFFF is a pause.
        const uint16_t dev = Be16(&p[0]);
        for (size_t i = 2; i < len; i += 4) {
          const uint16_t reg = Be16(&p[i]), val = Be16(&p[i + 2]);
          if (reg == 0xFFFF) {
            // Pauses put off the acknowledge, not the writes: pauses of 5 and 10 make it 15 ms
            // late. They do not appear in m_sensorWrites.
            out.delayMs += val;
          } else {
            m_sensor[uint32_t(dev) << 16 | reg] = val;
            m_sensorWrites[dev].emplace_back(reg, val);
          }
        }
        // Done once after the whole batch, so the frame time is not worked out from a half-written
        // set of registers.
        if (dev == kSensorDevice) UpdateSensorTiming();
      } else if (len >= 2 && len == 2u + p[1]) {
        m_lastI2CWrite = p;  // address byte, count byte, data
      } else {
        out.status = kStatusInvalidParameter;
      }
      return out;
    case kCmdI2CRead:
      if (len != 4) {
        out.status = kStatusInvalidParameter;
      } else {
        const auto it = m_sensor.find(uint32_t(Be16(&p[0])) << 16 | Be16(&p[2]));
        // A register that was never set reads as 0 with a success status.
        Put16(out.payload, it == m_sensor.end() ? 0 : it->second);
      }
      return out;
    default:  // 0x800C: operation byte, then count and data
      // Operation bytes 0 and 1 on their own are acknowledged and have no other effect.
      if (len == 1 && p[0] <= 1) return out;
      if (len == 2) {
        // The prepared data repeat as often as needed: two bytes 1, 2 and a count of 3 give 1, 2,
        // 1. Without prepared data the answer is zeros.
        for (size_t i = 0; i < p[1]; ++i)
          out.payload.push_back(m_i2cReadData.empty() ? 0 : m_i2cReadData[i % m_i2cReadData.size()]);
        return out;
      }
      if (len >= 2 && p[0] == 3 && len == 2u + p[1]) {
        m_lastI2CWrite = p;
        return out;
      }
      out.status = kStatusInvalidParameter;
      return out;
  }
}

SimCamera::Outcome SimCamera::DoFpga(const Command& c) {
  Outcome out;
  const Bytes& p = c.payload;
  const size_t len = p.size();
  switch (c.code) {
    case kCmdFpgaWrite:
      if (len == 0 || len % 8 != 0) {
        out.status = kStatusInvalidParameter;
        return out;
      }
      for (size_t i = 0; i < len; i += 8) {
        const uint32_t reg = Be32(&p[i]), val = Be32(&p[i + 4]);
        // This register number marks a pause, whose value is added to the delay of the
        // acknowledge.
        if (reg == 0xFFFFFFFFu) {
          out.delayMs += val;
        } else if (reg >= kFpgaRegCount) {
          // The pairs before the bad one stay written.
          out.status = kStatusInvalidAddress;
          break;
        } else {
          // Logged before SetFpgaValue decides, so a write to the input state shows up in the list
          // although it does not take effect.
          m_fpgaWrites.emplace_back(reg, val);
          SetFpgaValue(reg, val);
        }
      }
      return out;
    case kCmdFpgaRead:
      if (len != 4) out.status = kStatusInvalidParameter;
      else if (Be32(&p[0]) >= kFpgaRegCount) out.status = kStatusInvalidAddress;
      else Put32(out.payload, m_fpga[Be32(&p[0])]);
      return out;
    default: {  // modify: register, mask, value
      if (len != 12) {
        out.status = kStatusInvalidParameter;
        return out;
      }
      const uint32_t reg = Be32(&p[0]), mask = Be32(&p[4]), val = Be32(&p[8]);
      if (reg >= kFpgaRegCount) {
        out.status = kStatusInvalidAddress;
        return out;
      }
      // Only the bits in the mask change: 0x0F with mask 0x3C and value 0x14 becomes 0x17. The
      // merged value is what goes into the log and to the streamer.
      const uint32_t next = (m_fpga[reg] & ~mask) | (val & mask);
      m_fpgaWrites.emplace_back(reg, next);
      SetFpgaValue(reg, next);
      return out;
    }
  }
}

// A register the host writes; the input state reads the line, not the host.
void SimCamera::SetFpgaValue(uint32_t reg, uint32_t value) {
  if (reg == kFpgaInputState) return;
  m_fpga[reg] = value;
  if (m_streamer) m_streamer->OnFpgaRegWrite(reg, value);
}

void SimCamera::SetInputLineLocked(bool high) {
  // Touches bit 0 only and leaves the other input bits alone. The streamer is told even if the
  // level stays the same.
  m_fpga[kFpgaInputState] = (m_fpga[kFpgaInputState] & ~1u) | (high ? 1u : 0u);
  if (m_streamer) m_streamer->OnInputLine(high);
}

void SimCamera::UpdateSensorTiming() {
  std::map<uint16_t, uint16_t> regs;
  // Keys hold the device in the upper half and the register in the lower, so one device's
  // registers lie next to each other and the scan can stop at the first foreign key.
  for (auto it = m_sensor.lower_bound(uint32_t{kSensorDevice} << 16);
       it != m_sensor.end() && (it->first >> 16) == kSensorDevice; ++it)
    regs.emplace(static_cast<uint16_t>(it->first & 0xFFFF), it->second);
  const double ns =
      tavo_sim::SensorFrameTimeNs(m_config.id.sensorType, regs, tavo_sim::GigeSensorClockHz(m_pll));
  // The streamer hears only of real changes, not of each sensor write.
  if (ns == m_sensorFrameNs) return;
  m_sensorFrameNs = ns;
  if (m_streamer) m_streamer->OnSensorFrameTime(ns);
}

SimCamera::Outcome SimCamera::DoGpio(const Command& c) {
  Outcome out;
  const Bytes& p = c.payload;
  // A read names just the pin; setting a level or a direction adds a value byte.
  const size_t want = c.code == kCmdGpioGet ? 1 : 2;
  if (p.size() != want) {
    out.status = kStatusInvalidParameter;
    return out;
  }
  if (c.code == kCmdGpioDir) m_gpioDir[p[0]] = p[1];
  else if (c.code == kCmdGpioSet) m_gpioVal[p[0]] = p[1];
  else out.payload.push_back(m_gpioVal[p[0]]);
  return out;
}

// ---------------------------------------------------------------- test access

void SimCamera::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.push_back(fault);
  // The two lists run in parallel by index, so they have to grow and be cleared together.
  m_faultSeen.push_back(0);
}

void SimCamera::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.clear();
  m_faultSeen.clear();
  // Ends a silence that is already under way, as well as removing the faults.
  m_silentForever = false;
  m_silentUntil = {};
}

std::vector<Request> SimCamera::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Hands out a copy, so the caller can look through it while the thread goes on logging.
  return m_log;
}

std::vector<Sent> SimCamera::SentDatagrams() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sent;
}

void SimCamera::ClearLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_log.clear();
  // The lists of sensor and FPGA writes are separate and stay.
  m_sent.clear();
}

std::vector<Request> SimCamera::RequestsOf(uint16_t command) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Leaves out datagrams that did not parse as commands; those appear only in Requests().
  std::vector<Request> out;
  for (const auto& r : m_log)
    if (r.cmd.valid && (command == kAnyCommand || r.cmd.code == command)) out.push_back(r);
  return out;
}

bool SimCamera::WaitForCount(uint16_t command, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Counts from the last ClearLog, so requests already logged can satisfy the wait at once. Handle
  // keeps the lock until it has finished, so on return the counted commands have also been carried
  // out, though their replies may still be waiting. A timeout returns false.
  return m_logCv.wait_for(lock, timeout, [&] {
    size_t k = 0;
    for (const auto& r : m_log)
      if (r.cmd.valid && (command == kAnyCommand || r.cmd.code == command)) ++k;
    return k >= n;
  });
}

Identity SimCamera::CurrentIdentity() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config.id;
}

void SimCamera::SetIdentity(const Identity& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Changes what discovery reports and which MAC address is matched. The sockets stay bound as
  // they are, and m_defaultId keeps the identity from construction.
  m_config.id = id;
}

void SimCamera::SetAnswerDiscovery(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.answerDiscovery = on;
}

uint32_t SimCamera::Reg(uint32_t address) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_regs.find(address);
  return it == m_regs.end() ? 0 : it->second.value;
}

void SimCamera::SetReg(uint32_t address, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_regs.find(address);
  // Bypasses the checks a host would meet: read-only registers can be set, unknown ones are
  // created as writable, and the streamer is not told.
  if (it == m_regs.end()) m_regs[address] = RegInfo{value, true};
  else it->second.value = value;
}

uint32_t SimCamera::FpgaReg(uint32_t reg) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return reg < m_fpga.size() ? m_fpga[reg] : 0;
}

void SimCamera::SetFpgaReg(uint32_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Sets the stored value directly, without an entry in the write list or a call to the streamer,
  // and can change the input state that a host cannot.
  if (reg < m_fpga.size()) m_fpga[reg] = value;
}

uint16_t SimCamera::SensorReg(uint16_t device, uint16_t reg) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_sensor.find(uint32_t(device) << 16 | reg);
  return it == m_sensor.end() ? 0 : it->second;
}

std::map<uint16_t, uint16_t> SimCamera::SensorRegs(uint16_t device) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::map<uint16_t, uint16_t> out;
  for (auto it = m_sensor.lower_bound(uint32_t(device) << 16);
       it != m_sensor.end() && (it->first >> 16) == device; ++it)
    out.emplace(static_cast<uint16_t>(it->first & 0xFFFF), it->second);
  return out;
}

void SimCamera::SetSensorReg(uint16_t device, uint16_t reg, uint16_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Not listed among the writes, and the frame time stays as it is until the next sensor write or
  // PLL command from the host.
  m_sensor[uint32_t(device) << 16 | reg] = value;
}

std::vector<std::pair<uint16_t, uint16_t>> SimCamera::SensorWrites(uint16_t device) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_sensorWrites.find(device);
  return it == m_sensorWrites.end() ? std::vector<std::pair<uint16_t, uint16_t>>() : it->second;
}

std::vector<std::pair<uint32_t, uint32_t>> SimCamera::FpgaWrites() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fpgaWrites;
}

std::array<uint8_t, 3> SimCamera::I2CCfg(uint8_t selector) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_i2cCfg.find(selector);
  return it == m_i2cCfg.end() ? std::array<uint8_t, 3>{} : it->second;
}

Bytes SimCamera::LastI2CWrite() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastI2CWrite;
}

void SimCamera::SetI2CReadData(const Bytes& data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_i2cReadData = data;
}

uint8_t SimCamera::GpioDir(uint8_t pin) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_gpioDir[pin];
}

uint8_t SimCamera::GpioVal(uint8_t pin) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_gpioVal[pin];
}

void SimCamera::SetGpioInput(uint8_t pin, uint8_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_gpioVal[pin] = value;
}

std::array<uint8_t, 8> SimCamera::Pll() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pll;
}

OutputLineState SimCamera::OutputLine(int line) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  OutputLineState out;
  // Any line other than 0 or 1 gives the default state.
  if (line < 0 || line > 1) return out;
  const OutputLineRegs& r = kOutputLines[line];
  const uint32_t cfg = m_fpga[kFpgaTriggerCfg];
  out.mode = (cfg >> r.modeShift) & 7;
  out.polarity = ((cfg >> r.polarityBit) & 1) != 0;
  out.delay = m_fpga[r.delayReg];
  out.pulseWidth = m_fpga[r.widthReg];
  return out;
}

void SimCamera::SetInputLine(bool high) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetInputLineLocked(high);
}

bool SimCamera::InputLine() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (m_fpga[kFpgaInputState] & 1) != 0;
}

void SimCamera::PulseInputLine() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Goes to the opposite level and back, so the streamer sees both edges whatever the resting
  // level. One lock covers both, so no other change can fall between them.
  const bool level = (m_fpga[kFpgaInputState] & 1) != 0;
  SetInputLineLocked(!level);
  SetInputLineLocked(level);
}

double SimCamera::SensorFrameTimeNs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sensorFrameNs;
}

int SimCamera::CountOfSimple(uint16_t command) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_simpleCounts.find(command);
  return it == m_simpleCounts.end() ? 0 : it->second;
}

void SimCamera::SetMemory(uint32_t address, const Bytes& data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces the block at this start address, size included, and so sets the range a host can read
  // and write there.
  m_memory[address] = data;
}

Bytes SimCamera::Memory(uint32_t address, size_t size) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The same rule as for a host's read: a range not held by a single block gives an empty result.
  for (const auto& [start, block] : m_memory)
    if (address >= start && uint64_t(address) + size <= uint64_t(start) + block.size())
      return Bytes(block.begin() + (address - start), block.begin() + (address - start) + size);
  return Bytes();
}

void SimCamera::LoadFlash(uint32_t address, const Bytes& data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Data that would run past the end are not loaded at all. Unlike a host's flash write, this can
  // also set bits, and it does not rename the camera.
  if (uint64_t(address) + data.size() > m_flash.size()) return;
  std::copy(data.begin(), data.end(), m_flash.begin() + address);
}

Bytes SimCamera::Flash(uint32_t address, size_t size) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (uint64_t(address) + size > m_flash.size()) return Bytes();
  return Bytes(m_flash.begin() + address, m_flash.begin() + address + size);
}

void SimCamera::StickFlashByte(uint32_t address, uint8_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (address >= m_flash.size()) return;
  // Takes effect now and again after every erase or write by a host, so the cell never seems to
  // change.
  m_stuckFlash[address] = value;
  RestoreStuckFlash();
}

void SimCamera::RestoreStuckFlash() {
  for (const auto& cell : m_stuckFlash) m_flash[cell.first] = cell.second;
}

size_t SimCamera::FlashSize() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_flash.size();
}

size_t SimCamera::StreamSourceDatagrams() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_streamIn;
}

std::vector<uint32_t> SimCamera::TestPackets() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_testPackets;
}

void SimCamera::SetMtu(uint32_t mtu) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only test packets with the don't-fragment bit are held to this limit.
  m_config.mtu = mtu;
}

std::string SimCamera::ControlOwner() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_owner) return std::string();
  return IpText(m_owner) + ":" + std::to_string(m_ownerPort);
}

// The camera keeps the bare pointer, so a streamer must be detached with null before it is
// destroyed. Its callbacks run with m_mutex held and must not call public methods of the camera,
// which would lock the same mutex again.
void SimCamera::AttachStreamer(GvspStreamer* streamer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_streamer = streamer;
  if (!streamer) return;
  m_regs[kRegStreamSourcePort].value = streamer->SourcePort();
  // Brings a streamer attached late up to date, since it has missed the earlier writes. Of the
  // FPGA registers only the trigger configuration and the input level are passed on.
  streamer->OnSensorFrameTime(m_sensorFrameNs);
  streamer->OnFpgaRegWrite(kFpgaTriggerCfg, m_fpga[kFpgaTriggerCfg]);
  streamer->OnInputLine((m_fpga[kFpgaInputState] & 1) != 0);
  streamer->SetNeedsAcquisitionStart((m_config.streamCapability & 0x00200000) != 0);
}

bool SimCamera::Acquiring() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_acquiring;
}

}  // namespace gigesim
