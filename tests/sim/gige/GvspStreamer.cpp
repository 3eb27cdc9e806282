/*
 * Streams rendered test frames as GVSP packets over UDP from one worker thread. Register, trigger
 * and control calls change settings under m_mutex and wake that thread, which loops between
 * answering resend requests, rendering scenes ahead of time and sending the next frame that is
 * due. A sent frame stays in a ring of history slots, so a resend is encoded from the same data.
 * The worker uses the history, scene cache and datagram buffer without the lock, so other threads
 * must leave them alone. A generation number, raised when the channel is opened anew, keeps
 * packets and requests of the earlier channel from reaching the new one.
 */
#include "sim/gige/GvspStreamer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

#include "sim/common/TestChart.h"

namespace gigesim {
namespace {

// GVSP wire values (big-endian fields).
constexpr size_t kGvspHeader = 8;
// Counts the 8-byte GVSP header; Encode fills bytes up to offset 31 and leaves the rest zero.
constexpr size_t kLeaderBytes = 44;
constexpr size_t kTrailerBytes = 16;
constexpr uint8_t kFormatLeader = 1;
constexpr uint8_t kFormatTrailer = 2;
constexpr uint8_t kFormatPayload = 3;
constexpr uint16_t kPayloadTypeImage = 0x0001;
constexpr uint16_t kStatusResend = 0x0100;
// IP (20), UDP (8) and GVSP (8) headers inside the packet size.
constexpr uint32_t kPacketOverhead = 36;
// The wire field has 16 bits and numbering skips 0, so ids run from 1 to 65535.
constexpr uint32_t kMaxBlockId = 65535;
// Bounds what one resend request can queue, however wide its range.
constexpr uint32_t kMaxIdsPerRequest = 65536;
// A burst the receiver's buffer takes easily before pacing sleeps.
constexpr auto kPaceSlack = std::chrono::microseconds(300);
// Longest idle wait in Run. Datagrams arriving on the socket do not signal m_cv, so they are
// noticed by waking this often.
constexpr auto kIdleWake = std::chrono::milliseconds(2);
constexpr size_t kFrameStartsKept = 256;
// Trigger signal types (the source field minus one).
enum : uint32_t { kRisingEdge = 0, kFallingEdge = 1, kHighLevel = 2, kLowLevel = 3, kBothEdges = 4 };

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// The block is cut to its low 16 bits and the packet id to 24, so packet 0x012345 is written as 01
// 23 45.
void PutHeader(uint8_t* p, uint16_t status, uint32_t block, uint8_t format, uint32_t packet) {
  Put16(p, status);
  Put16(p + 2, static_cast<uint16_t>(block));
  p[4] = format;
  p[5] = static_cast<uint8_t>(packet >> 16);
  p[6] = static_cast<uint8_t>(packet >> 8);
  p[7] = static_cast<uint8_t>(packet);
}

uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

// Counts in a ring that leaves out 0: id 65535 and one step give (65534 + 1) % 65535 + 1 = 1.
// Expects an id of at least 1; the 64-bit sum keeps large step counts from overflowing.
uint32_t NextBlockId(uint32_t id, uint32_t steps) {
  return static_cast<uint32_t>((uint64_t{id} - 1 + steps) % kMaxBlockId) + 1;
}

uint32_t IpValue(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return a.s_addr;
}

// Takes the address in network order and the port in host order; port 0 lets the system pick. The
// caller owns the returned descriptor and gets -1 on failure.
int BoundSocket(uint32_t ip, uint16_t port, std::string* why) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (why) *why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int one = 1;
  // Without this option the system refuses to send to a broadcast destination.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    // The reason is read before close, which may change errno.
    if (why) *why = std::string("bind: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

GvspStreamer::GvspStreamer(StreamerConfig config)
    : m_config(std::move(config)),
      m_epoch(Clock::now()),
      m_nextBlock(m_config.firstBlockId ? m_config.firstBlockId : 1),
      m_random(m_config.seed) {
  // At least one slot must exist, because SendFrame indexes the ring and takes a remainder by its
  // size.
  m_history.resize(std::max<uint32_t>(1, m_config.historyFrames));
  m_datagram.reserve(9216);
}

GvspStreamer::~GvspStreamer() { Stop(); }

// Does nothing and reports success when already running.
bool GvspStreamer::Start(std::string* why) {
  if (m_running) return true;
  m_fd = BoundSocket(IpValue(m_config.ip), m_config.sourcePort, why);
  if (m_fd < 0) return false;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Reads back the bound port, which is unknown until now when the configured port is 0.
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len);
  m_sourcePort = ntohs(local.sin_port);
  // Set before the thread starts, or Run could find it false and end at once.
  m_running = true;
  m_thread = std::thread([this] { Run(); });
  return true;
}

// The thread is joined before the sockets close, since it sends and receives on them. A repeated
// call, as from the destructor, finds nothing left to do.
void GvspStreamer::Stop() {
  if (m_thread.joinable()) {
    m_running = false;
    m_cv.notify_all();
    m_thread.join();
  }
  if (m_fd >= 0) ::close(m_fd);
  if (m_foreignFd >= 0) ::close(m_foreignFd);
  m_fd = m_foreignFd = -1;
}

// ---------------------------------------------------------------- camera side

void GvspStreamer::OnRegisterWrite(uint32_t address, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  switch (address) {
    case kRegStreamPort:
      // A channel opened anew numbers its blocks from the start again: the
      // blocks sent before are gone, and with them requests to resend them.
      if (m_destPort == 0 && (value & 0xFFFF) != 0) {
        m_nextBlock = m_config.firstBlockId ? m_config.firstBlockId : 1;
        // Frames in the history and a frame being sent keep the old number, so FindFrame,
        // Streaming and Transmit turn them away from here on.
        ++m_generation;
        m_pending.clear();
      }
      // Port 0 closes the channel. Moving from one nonzero port to another redirects the stream
      // without a new generation.
      m_destPort = static_cast<uint16_t>(value);
      break;
    case kRegPacketSize:
      m_packetSize = value & 0xFFFF;  // bits 31, 30: a test packet, sent by the camera
      break;
    case kRegPacketDelay:
      m_packetDelay = value;
      break;
    case kRegDestination:
      m_destIp = htonl(value);
      break;
    case kRegAcquisitionStart:
      // A write with bit 0 clear changes nothing; stopping has a register of its own.
      if (value & 1) m_acquiring = true;
      break;
    case kRegAcquisitionStop:
      if (value & 1) m_acquiring = false;
      break;
    default:
      return;
  }
  m_cv.notify_all();
}

void GvspStreamer::OnFpgaRegWrite(uint32_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (reg == kFpgaWidth) m_fpgaWidth = value;
  if (reg == kFpgaHeight) m_fpgaHeight = value;
  if (reg == kFpgaFrameBytes) m_fpgaBytes = value;
  if (reg == kFpgaPixelFormat) m_fpgaPixelFormat = value;
  if (reg == kFpgaTriggerCount) m_triggerCount = value;
  // Bit 0 enables triggering and bits 1 to 3 select the source. Going from 0x3 to 0x13 changes
  // neither, so frames already owed remain; going to 0x5 changes the source and clears them.
  if (reg == kFpgaTriggerCfg) {
    // Triggers owed under the old configuration are forgotten.
    if ((value ^ m_triggerCfg) & 0xF) m_framesOwed = 0;
    m_triggerCfg = value;
    m_cv.notify_all();
  }
}

bool GvspStreamer::TriggeredLocked() const { return (m_triggerCfg & 1) != 0; }

namespace {
// For example 0x5 is enabled with source 2, which SignalOf turns into signal 1, the falling edge.
uint32_t SourceOf(uint32_t triggerCfg) { return (triggerCfg >> 1) & 7; }
// The input signal type of a hardware source (field 0, never set: rising edge).
uint32_t SignalOf(uint32_t source) { return source == 0 ? kRisingEdge : source - 1; }
}  // namespace

// While the level holds, frames follow one another at the frame period without using up
// m_framesOwed. The caller holds m_mutex, as for the other methods ending in Locked.
bool GvspStreamer::LevelTriggerActiveLocked() const {
  const uint32_t source = SourceOf(m_triggerCfg);
  if (!TriggeredLocked() || source == kTriggerSourceSoftware) return false;
  const uint32_t signal = SignalOf(source);
  return (signal == kHighLevel && m_inputHigh) || (signal == kLowLevel && !m_inputHigh);
}

void GvspStreamer::AddTriggerLocked() {
  // A camera that is not acquiring ignores triggers.
  if (!StreamingLocked()) return;
  // Triggers add up while earlier frames are still being sent: two triggers with a count of 3 owe
  // six frames. A count of 0 works as 1.
  m_framesOwed += m_triggerCount == 0 ? 1 : m_triggerCount;
  ++m_stats.triggers;
  m_cv.notify_all();
}

void GvspStreamer::OnSoftTrigger() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Ignored unless triggering is enabled with the software source selected.
  if (TriggeredLocked() && SourceOf(m_triggerCfg) == kTriggerSourceSoftware) AddTriggerLocked();
}

void GvspStreamer::OnInputLine(bool high) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Setting the level the line already has is no edge and must not trigger.
  if (high == m_inputHigh) return;
  // Stored even while triggering is off, so a level trigger configured later sees the present
  // level.
  m_inputHigh = high;
  m_cv.notify_all();
  const uint32_t source = SourceOf(m_triggerCfg);
  if (!TriggeredLocked() || source == kTriggerSourceSoftware) return;
  const uint32_t signal = SignalOf(source);
  if ((signal == kRisingEdge && high) || (signal == kFallingEdge && !high) || signal == kBothEdges)
    AddTriggerLocked();
}

void GvspStreamer::OnSensorFrameTime(double ns) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Zero, negative and NaN values all become 0, which PeriodNsLocked takes as no sensor timing.
  m_sensorFrameNs = ns > 0 ? ns : 0;
}

void GvspStreamer::OnPacketResend(uint32_t block, uint32_t first, uint32_t last) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Logged and counted before the range check, so a reversed range still shows in Resends although
  // it queues nothing.
  m_resendLog.push_back(ResendRequest{block, first, last});
  ++m_stats.resendRequests;
  if (last < first) return;
  // The count needs 64 bits: 0 to 0xFFFFFFFF is 2^32 ids, which would wrap to 0 in 32 bits. Here
  // it is clipped to 65536.
  const uint64_t n = std::min<uint64_t>(uint64_t{last} - first + 1, kMaxIdsPerRequest);
  for (uint64_t i = 0; i < n; ++i)
    m_pending.push_back(Pending{block, static_cast<uint32_t>(first + i), m_generation});
  m_cv.notify_all();
}

void GvspStreamer::OnControlLost() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A zero port is enough to stop Transmit, even in the middle of a frame. The generation rises
  // later, when a nonzero port opens the channel again.
  m_destPort = 0;
  m_acquiring = false;
  m_framesOwed = 0;
}

// ---------------------------------------------------------------- direct control

void GvspStreamer::SetChannel(const std::string& ip, uint16_t port) {
  // The address goes first, because writing the port can start the stream at once.
  OnRegisterWrite(kRegDestination, ntohl(IpValue(ip)));
  OnRegisterWrite(kRegStreamPort, port);
}

void GvspStreamer::SetAcquisition(bool on) {
  OnRegisterWrite(on ? kRegAcquisitionStart : kRegAcquisitionStop, 1);
}

void GvspStreamer::SetNeedsAcquisitionStart(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.needsAcquisitionStart = on;
  m_cv.notify_all();
}

// A nonzero width makes this geometry win over the FPGA image registers; width 0 hands control
// back to them. SendFrame reads it at the start of a frame, so a frame under way keeps its size.
void GvspStreamer::SetGeometry(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.width = width;
  m_config.height = height;
  m_config.bytesPerPixel = bytesPerPixel ? bytesPerPixel : 1;
}

void GvspStreamer::SetNextBlockId(uint16_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The generation stays the same, so earlier frames can still be resent. Opening the channel anew
  // returns to the configured first id.
  m_nextBlock = id ? id : 1;
}

void GvspStreamer::SetFrameLimit(uint64_t frames) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Compared with the running total of frames sent, not counted from this call: after 10 frames a
  // limit of 12 allows two more. 0 means no limit.
  m_config.frameLimit = frames;
  m_cv.notify_all();
}

void GvspStreamer::SetRate(double bytesPerSecond) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Pace divides by the rate, so zero and negative values are refused and the previous rate stays.
  if (bytesPerSecond > 0) m_config.bytesPerSecond = bytesPerSecond;
}

void GvspStreamer::SetFrameRate(double framesPerSecond) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.frameRate = framesPerSecond > 0 ? framesPerSecond : 0;
  // From now on the sensor's frame time no longer sets the period.
  m_rateFixed = true;
}

// A frame rate of 0 means no waiting between frames and wins even over sensor timing. Otherwise
// the sensor's time is used until SetFrameRate has been called; 50 frames per second give
// 20,000,000 ns.
double GvspStreamer::PeriodNsLocked() const {
  if (!(m_config.frameRate > 0)) return 0;
  if (!m_rateFixed && m_sensorFrameNs > 0) return m_sensorFrameNs;
  return 1e9 / m_config.frameRate;
}

double GvspStreamer::FramePeriodNs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return PeriodNsLocked();
}

std::vector<std::chrono::steady_clock::time_point> GvspStreamer::FrameStarts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::vector<Clock::time_point>(m_frameStarts.begin(), m_frameStarts.end());
}

void GvspStreamer::SetBrightness(uint32_t percent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_brightness = percent;
}

// The function runs on the worker thread at the start of a frame, outside m_mutex. A nonzero
// reading then replaces the value given to SetBrightness; an empty function ends the following.
void GvspStreamer::FollowSensor(std::function<SensorRegs()> sensorRegs, double linesAt100) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sensorRegs = std::move(sensorRegs);
  m_linesAt100 = linesAt100;
}

uint32_t GvspStreamer::Brightness() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_brightness;
}

// Gives a percentage from 1 to 400 computed from exposure lines and gain. 0 is kept for no usable
// reading, on which SendFrame leaves the brightness as it was.
uint32_t GvspStreamer::SensorBrightness(const SensorRegs& regs, double linesAt100) {
  auto reg = [&](uint16_t r) {
    const auto it = regs.find(r);
    return it == regs.end() ? 0u : uint32_t{it->second} & 0xFF;
  };
  if (reg(0x3000) & 1) return 0;  // standby
  // The value is spread over three registers, low byte first: 0x65 in 0x3018 and 0x04 in 0x3019
  // give 0x465 = 1125. Registers missing from the map read as 0.
  const uint32_t vmax = reg(0x3018) | reg(0x3019) << 8 | (reg(0x301A) & 0x0F) << 16;
  const uint32_t shs1 = reg(0x3020) | reg(0x3021) << 8 | (reg(0x3022) & 0x01) << 16;
  if (vmax == 0 || !(linesAt100 > 0)) return 0;
  // Taking the difference only when it is positive avoids unsigned wrap-around; otherwise one line
  // counts.
  const uint32_t lines = vmax > shs1 ? vmax - shs1 : 1;
  const double db = reg(0x3014) * 0.3 + ((reg(0x3009) & 0x10) ? 6.0 : 0.0);
  // With linesAt100 at 1000, 500 lines and a gain register of 20 (6 dB, a factor of about 1.995)
  // give 0.998, returned as 99 because the fraction is cut off.
  const double light = lines * std::pow(10.0, db / 20.0) / linesAt100;
  return static_cast<uint32_t>(std::clamp(light * 100.0, 1.0, 400.0));
}

void GvspStreamer::SetDropRatio(double firstSends, double resends) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Both are probabilities from 0 to 1, drawn anew for a packet on its way out in SendPacket.
  m_dropFirst = firstSends;
  m_dropResend = resends;
}

void GvspStreamer::AddFault(const StreamFault& fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.push_back(fault);
}

void GvspStreamer::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A packet already held back by a reorder fault is not discarded; it still goes out after the
  // next one transmitted.
  m_faults.clear();
  m_dropFirst = m_dropResend = 0;
}

StreamerStats GvspStreamer::Stats() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stats;
}

std::vector<ResendRequest> GvspStreamer::Resends() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_resendLog;
}

bool GvspStreamer::Streaming(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return StreamingLocked() && generation == m_generation;
}

// Waits for the running total, so a caller wanting more frames adds to the current count. A frame
// cut off by a closing channel is not counted. Returns false on timeout.
bool GvspStreamer::WaitFramesSent(uint64_t frames, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return m_stats.framesSent >= frames; });
}

// ---------------------------------------------------------------- the scene

namespace {

// The sensor's reading of the chart as the GigE Vision pixel format names
// it: Bayer GR, RG, GB, BG follow each other (8-bit 0x01080008.., 10-bit
// 0x0110000C.., 12-bit 0x01100010..); ids 0-7 of the mono class are mono
// formats; anything else reads as RG.
struct SensorReading {
  tavo_sim::ChartMosaic mosaic = tavo_sim::ChartMosaic::kRGGB;
  unsigned wideBits = 12;  // bits of two-byte samples (12 where the format says none)
};

SensorReading ReadingOf(uint32_t pixelFormat) {
  using tavo_sim::ChartMosaic;
  static constexpr struct {
    uint32_t first;  // the GR code of a family
    unsigned bits;
  } kFamilies[] = {{0x01080008, 8}, {0x0110000C, 10}, {0x01100010, 12}};
  static constexpr ChartMosaic kOrders[4] = {ChartMosaic::kGRBG, ChartMosaic::kRGGB,
                                             ChartMosaic::kGBRG, ChartMosaic::kBGGR};
  for (const auto& f : kFamilies)
    if (pixelFormat >= f.first && pixelFormat <= f.first + 3)
      return {kOrders[pixelFormat - f.first], f.bits == 8 ? 12u : f.bits};
  constexpr uint32_t kMonoClass = 0x01000000, kMonoLastId = 7;
  if ((pixelFormat & 0xFF000000) == kMonoClass && (pixelFormat & 0xFFFF) <= kMonoLastId)
    return {ChartMosaic::kMono, (pixelFormat & 0xFFFF) == 3 ? 10u : 12u};  // Mono10: id 3
  return {};
}

}  // namespace

void GvspStreamer::FillScene(uint8_t* data, size_t size, uint32_t width, uint32_t height,
                             uint32_t frameCounter, uint32_t brightnessPercent,
                             uint32_t pixelFormat) {
  const uint64_t pixels = uint64_t{width} * height;
  const SensorReading reading = ReadingOf(pixelFormat);
  tavo_sim::ChartFrame frame;
  frame.width = width;
  frame.height = height;
  // Sample width follows from the buffer: 100 x 100 pixels in 20000 bytes are two-byte samples, in
  // 10000 bytes 8-bit ones.
  frame.bits = pixels && size >= 2 * pixels ? reading.wideBits : 8;
  frame.mosaic = reading.mosaic;
  frame.exposure = tavo_sim::kChartNominalExposure * brightnessPercent / 100.0;
  frame.variant = frameCounter;
  tavo_sim::RenderChart(frame, data, size);
  if (size < kSceneHeaderBytes) return;
  Put32(data, frameCounter);
  // The checksum covers the bytes after the scene header and so not the counter. That lets
  // SendFrame put another counter in front of a cached image and keep its checksum.
  Put32(data + 4, Fnv1a(data + kSceneHeaderBytes, size - kSceneHeaderBytes));
}

bool GvspStreamer::CheckScene(const uint8_t* data, size_t size, uint32_t* frameCounter) {
  if (size < kSceneHeaderBytes) return false;
  // The counter is handed out even when the checksum then fails; a buffer shorter than the header
  // leaves it untouched.
  if (frameCounter) *frameCounter = Get32(data);
  return Get32(data + 4) == Fnv1a(data + kSceneHeaderBytes, size - kSceneHeaderBytes);
}

// ---------------------------------------------------------------- the thread

bool GvspStreamer::StreamingLocked() const {
  return m_destIp != 0 && m_destPort != 0 && (m_acquiring || !m_config.needsAcquisitionStart);
}

// Needs an open channel, a trigger where one is required, room under the frame limit and the
// scheduled time reached.
bool GvspStreamer::ReadyForFrameLocked(Clock::time_point now) const {
  const bool triggered = !TriggeredLocked() || m_framesOwed > 0 || LevelTriggerActiveLocked();
  return StreamingLocked() && triggered &&
         (m_config.frameLimit == 0 || m_stats.framesSent < m_config.frameLimit) && now >= m_nextFrame;
}

void GvspStreamer::Run() {
  while (m_running) {
    DrainInbound();
    ServiceRequests();
    uint32_t nextCounter = 0;
    bool prebuild = false;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      const auto now = Clock::now();
      if (!ReadyForFrameLocked(now)) {
        // Time between frames (or waiting for a trigger) builds the scene
        // variants still missing, when one fits before the next frame.
        const bool awaitingTrigger = TriggeredLocked() && m_framesOwed == 0;
        // Asks for twice the last build time as a margin: after a 4 ms build, more than 8 ms must
        // remain before the next frame.
        const bool timeLeft = m_nextFrame > now && m_nextFrame - now > 2 * m_sceneBuildTime;
        prebuild = StreamingLocked() && m_pending.empty() && (awaitingTrigger || timeLeft);
        nextCounter = static_cast<uint32_t>(m_frameCounter);
      }
    }
    // One scene is built per pass, then the loop starts over, so resend requests wait for one
    // build at most.
    if (prebuild && PrebuildScene(nextCounter)) continue;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      const auto now = Clock::now();
      // Tested again because the lock was released in between and a trigger or register write may
      // have come in.
      if (!ReadyForFrameLocked(now)) {
        auto until = now + kIdleWake;
        // Shortens the wait so that a scheduled frame is not late by up to the idle interval.
        if (StreamingLocked() && m_nextFrame > now) until = std::min(until, m_nextFrame);
        m_cv.wait_until(lock, until, [&] {
          return !m_running || !m_pending.empty() || ReadyForFrameLocked(Clock::now());
        });
        continue;
      }
    }
    SendFrame();
  }
}

// Reads without blocking until recv reports an error, which includes an empty queue. Datagrams of
// other sizes than one byte are discarded uncounted.
void GvspStreamer::DrainInbound() {
  uint8_t buf[64];
  for (;;) {
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return;
    if (n == 1) {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_stats.dummyBytes;
    }
  }
}

// Both block and generation must match, since block ids repeat after a wrap or a reopened channel.
// A filled slot has a payload of at least 2, so a zero payload is no frame. The pointer holds
// until SendFrame reuses the slot.
const GvspStreamer::Frame* GvspStreamer::FindFrame(uint32_t block, uint64_t generation) const {
  for (const Frame& f : m_history)
    if (f.block == block && f.generation == generation && f.payload != 0) return &f;
  return nullptr;
}

void GvspStreamer::ServiceRequests() {
  std::vector<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Emptied in one swap so that the lock is free while sending; SendPacket takes it itself.
    pending.swap(m_pending);
  }
  for (const Pending& p : pending) {
    const Frame* f = FindFrame(p.block & 0xFFFF, p.generation);
    // Packet 0 is the leader and the one after the payload is the trailer: with five payload
    // packets, ids 0 to 6 exist and 7 is a miss.
    if (f == nullptr || p.packet > f->PayloadPackets() + 1) {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_stats.resendMisses;
      continue;
    }
    SendPacket(*f, p.packet, true);
  }
}

// Called with m_mutex held. A skip fault of value 3 that matches block 10 makes four steps, so the
// next block is 14. Several matching faults add up.
void GvspStreamer::AdvanceBlockId(uint32_t sentBlock) {
  uint32_t steps = 1;
  for (StreamFault& f : m_faults) {
    if (f.kind != StreamFaultKind::SkipBlockIds || f.count == 0) continue;
    if (f.block != kAnyBlock && f.block != sentBlock) continue;
    if (f.count > 0) --f.count;
    steps += f.value;
  }
  m_nextBlock = NextBlockId(sentBlock, steps);
}

GvspStreamer::Scene GvspStreamer::SceneFor(const SceneKey& key, uint32_t counter) {
  if (!(key == m_sceneKey)) {
    for (Scene& sc : m_scenes) sc.reset();  // frames kept for resends hold their own
    m_sceneKey = key;
  }
  // A scene is rendered for its variant number, not the frame counter, so frames that are
  // kSceneVariants apart share one image. The real counter travels in Frame::head.
  const uint32_t v = counter % kSceneVariants;
  if (!m_scenes[v]) {
    const auto t0 = Clock::now();
    auto image = std::make_shared<std::vector<uint8_t>>(key.size);
    FillScene(image->data(), image->size(), key.width, key.height, v, key.brightness, key.pixelFormat);
    m_sceneChecksum[v] = image->size() >= kSceneHeaderBytes ? Get32(image->data() + 4) : 0;
    m_scenes[v] = std::move(image);
    // Run uses this time to judge whether another build fits before the next frame.
    m_sceneBuildTime = Clock::now() - t0;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stats.scenesBuilt;
  }
  return m_scenes[v];
}

// Builds at most one missing variant, in the order coming frames will need them, and returns
// whether it did. It assumes the last frame's format; if that changes, SceneFor drops the cache.
bool GvspStreamer::PrebuildScene(uint32_t nextCounter) {
  if (m_sceneKey.size == 0) return false;  // no frame yet: the scene is not known
  for (uint32_t i = 0; i < kSceneVariants; ++i) {
    const uint32_t counter = nextCounter + i;
    if (m_scenes[counter % kSceneVariants]) continue;
    SceneFor(m_sceneKey, counter);
    return true;
  }
  return false;
}

void GvspStreamer::SendFrame() {
  // The ring's oldest frame gives way here, and from then on resend requests for it are misses.
  Frame* slot = &m_history[m_historyNext];
  uint32_t counter = 0;
  SceneKey key;
  Clock::time_point start;
  // The camera's registers are read without the stream lock: the camera
  // calls into the stream while it holds its own.
  std::function<SensorRegs()> sensorRegs;
  double linesAt100 = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sensorRegs = m_sensorRegs;
    linesAt100 = m_linesAt100;
  }
  const uint32_t lit = sensorRegs ? SensorBrightness(sensorRegs(), linesAt100) : 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (lit != 0) m_brightness = lit;
    const bool fixed = m_config.width != 0;
    const uint32_t w = fixed ? m_config.width : m_fpgaWidth;
    const uint32_t h = fixed ? m_config.height : m_fpgaHeight;
    // The FPGA's byte count wins over width times height unless the geometry is fixed or the
    // register is 0. The product is 64-bit so that large sizes do not wrap.
    const uint64_t bytes = fixed || m_fpgaBytes == 0 ? uint64_t{w} * h * m_config.bytesPerPixel : m_fpgaBytes;
    // Tested before the slot is touched, so an unusable set-up costs no kept frame, owed trigger
    // or block id.
    if (w == 0 || h == 0 || bytes == 0 || m_packetSize <= kPacketOverhead + 1) {
      m_nextFrame = Clock::now() + kIdleWake;  // nothing to send yet
      return;
    }
    if (TriggeredLocked() && !LevelTriggerActiveLocked()) {
      // The owed count may have been cleared by a configuration write since Run checked it.
      if (m_framesOwed == 0) return;
      --m_framesOwed;
    }
    start = Clock::now();
    m_frameStarts.push_back(start);
    if (m_frameStarts.size() > kFrameStartsKept) m_frameStarts.pop_front();
    slot->block = m_nextBlock;
    slot->generation = m_generation;
    slot->width = w;
    slot->height = h;
    slot->pixelFormat = fixed || m_fpgaPixelFormat == 0 ? m_config.pixelFormat : m_fpgaPixelFormat;
    slot->payload = m_packetSize - kPacketOverhead;
    counter = static_cast<uint32_t>(m_frameCounter++);
    key = SceneKey{w, h, slot->pixelFormat, m_brightness, static_cast<size_t>(bytes)};
    // The id is used up before sending, so a frame that is cut short does not share its number
    // with the next.
    AdvanceBlockId(slot->block);
  }
  m_historyNext = (m_historyNext + 1) % m_history.size();
  slot->image = SceneFor(key, counter);
  Put32(slot->head, counter);
  Put32(slot->head + 4, m_sceneChecksum[counter % kSceneVariants]);
  slot->timestamp = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(start - m_epoch).count());

  const uint32_t last = slot->PayloadPackets() + 1;
  for (uint32_t id = 0; id <= last; ++id) {
    // Resends go out between the packets of the current frame instead of waiting for its end.
    ServiceRequests();
    // The channel closed mid-frame (and may be open anew).
    if (!m_running || !Streaming(slot->generation)) return;
    SendPacket(*slot, id, false);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_stats.framesSent;
  // The next frame starts one period after this one started (after its
  // scheduled start while it kept to the schedule), not after the sending.
  const double period = PeriodNsLocked();
  if (period > 0) {
    const auto p = std::chrono::nanoseconds(static_cast<int64_t>(period));
    // With a 20 ms period and a frame scheduled at 100 ms, a start at 101 gives 120, so small
    // delays do not add up. A start at 125 is more than a period late, so the next is 145 and
    // missed frames are not caught up in a burst.
    const bool onSchedule = m_nextFrame <= start && start - m_nextFrame < p;
    m_nextFrame = (onSchedule ? m_nextFrame : start) + p;
  } else {
    m_nextFrame = Clock::now();
  }
  m_cv.notify_all();
}

// Builds the packet in m_datagram, replacing its previous content. Returns false for an id past
// the trailer.
bool GvspStreamer::Encode(const Frame& f, uint32_t packet, uint16_t status) {
  const uint32_t payloadPackets = f.PayloadPackets();
  if (packet == 0) {
    m_datagram.assign(kLeaderBytes, 0);
    uint8_t* p = m_datagram.data();
    PutHeader(p, status, f.block, kFormatLeader, 0);
    Put16(p + 10, kPayloadTypeImage);
    Put32(p + 12, static_cast<uint32_t>(f.timestamp >> 32));
    Put32(p + 16, static_cast<uint32_t>(f.timestamp));
    Put32(p + 20, f.pixelFormat);
    Put32(p + 24, f.width);
    Put32(p + 28, f.height);
    return true;  // offsets and paddings 0
  }
  if (packet <= payloadPackets) {
    // With 1000 bytes per packet and a 2500-byte image, packet 3 starts at 2000 and carries the
    // remaining 500.
    const size_t offset = size_t{packet - 1} * f.payload;
    const size_t n = std::min<size_t>(f.payload, f.Size() - offset);
    m_datagram.resize(kGvspHeader + n);
    PutHeader(m_datagram.data(), status, f.block, kFormatPayload, packet);
    // The shared scene stays unchanged; the frame's own head is laid over the copy. Packets
    // smaller than the scene header each carry their part of it.
    std::memcpy(m_datagram.data() + kGvspHeader, f.image->data() + offset, n);
    // The frame's own counter and checksum in place of the scene's.
    if (offset < kSceneHeaderBytes && f.Size() >= kSceneHeaderBytes)
      std::memcpy(m_datagram.data() + kGvspHeader, f.head + offset,
                  std::min(n, kSceneHeaderBytes - offset));
    return true;
  }
  if (packet == payloadPackets + 1) {
    m_datagram.assign(kTrailerBytes, 0);
    uint8_t* p = m_datagram.data();
    PutHeader(p, status, f.block, kFormatTrailer, packet);
    Put16(p + 10, kPayloadTypeImage);
    Put32(p + 12, f.height);
    return true;
  }
  return false;
}

void GvspStreamer::SendPacket(const Frame& f, uint32_t packet, bool resend) {
  if (!Encode(f, packet, resend ? kStatusResend : 0)) return;
  const bool isTrailer = packet == f.PayloadPackets() + 1;
  bool drop = false, duplicate = false, reorder = false, foreign = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (StreamFault& x : m_faults) {
      if (x.kind == StreamFaultKind::SkipBlockIds || x.count == 0) continue;
      if (x.block != kAnyBlock && x.block != f.block) continue;
      // kTrailerPacket stands for the last packet whatever its number, which depends on image and
      // packet size.
      if (x.packet != kAnyPacket && !(x.packet == kTrailerPacket ? isTrailer : x.packet == packet)) continue;
      if (resend && !x.resends) continue;
      // A negative count is left alone and so applies without limit. Matching faults combine, and
      // their counts go down even when a drop makes the others pointless.
      if (x.count > 0) --x.count;
      switch (x.kind) {
        case StreamFaultKind::Drop: drop = true; break;
        case StreamFaultKind::Duplicate: duplicate = true; break;
        case StreamFaultKind::Reorder: reorder = true; break;
        case StreamFaultKind::Foreign: foreign = true; break;
        case StreamFaultKind::Status: Put16(m_datagram.data(), static_cast<uint16_t>(x.value)); break;
        // Changes of status and length apply to the encoded copy, so a later resend starts again
        // from intact data.
        case StreamFaultKind::Truncate: m_datagram.resize(std::min<size_t>(m_datagram.size(), x.value)); break;
        case StreamFaultKind::Pad: m_datagram.resize(std::max<size_t>(m_datagram.size(), x.value), 0); break;
        case StreamFaultKind::SkipBlockIds: break;
      }
    }
    const double ratio = resend ? m_dropResend : m_dropFirst;
    // Drawn only when a ratio is set, so streams without random loss leave the seeded generator's
    // sequence untouched.
    if (ratio > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < ratio) drop = true;
    if (drop) ++m_stats.packetsDropped;
    if (resend && !drop) ++m_stats.packetsResent;
  }
  if (drop) return;
  if (foreign) {
    std::vector<uint8_t> copy = m_datagram;
    // The GVSP header stays, so the false packet names the same block and packet id as the real
    // one that follows, with different content.
    for (size_t i = kGvspHeader; i < copy.size(); ++i) copy[i] ^= 0x5A;
    const int fd = ForeignSocket();
    if (fd >= 0) Transmit(copy.data(), copy.size(), fd, f.generation);
  }
  // One packet can be held at a time. A second reorder match while one is waiting is sent normally
  // and releases the held one behind it.
  if (reorder && m_held.empty()) {
    m_held = m_datagram;
    m_heldGeneration = f.generation;
    return;
  }
  Transmit(m_datagram.data(), m_datagram.size(), m_fd, f.generation);
  if (duplicate) Transmit(m_datagram.data(), m_datagram.size(), m_fd, f.generation);
  if (!m_held.empty()) {
    // Sent with the generation it was held under, so it vanishes if the channel was reopened
    // meanwhile.
    Transmit(m_held.data(), m_held.size(), m_fd, m_heldGeneration);
    m_held.clear();
  }
}

int GvspStreamer::ForeignSocket() {
  // Opened at first use on a port the system picks, and kept until Stop. A failed attempt is
  // repeated on the next call.
  if (m_foreignFd < 0) m_foreignFd = BoundSocket(IpValue(m_config.foreignIp), 0, nullptr);
  return m_foreignFd;
}

void GvspStreamer::Transmit(const uint8_t* data, size_t size, int fd, uint64_t generation) {
  // Sleeps before taking the lock, so register writes and triggers are not held up by pacing.
  Pace(size);
  // Sent under the lock, so that once a register write has closed or
  // reopened the channel no packet of the blocks before goes out.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (generation != m_generation || m_destPort == 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = m_destIp;
  to.sin_port = htons(m_destPort);
  ++m_stats.packetsSent;
  ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void GvspStreamer::Pace(size_t bytes) {
  double rate;
  uint32_t delayUs;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    rate = m_config.bytesPerSecond;
    delayUs = m_packetDelay;
  }
  // A packet delay, in microseconds, replaces the rate altogether. Without one, 1000 bytes at
  // 100,000,000 bytes per second take 10 microseconds.
  const auto gap = delayUs ? std::chrono::nanoseconds(int64_t{delayUs} * 1000)
                           : std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / rate));
  const auto now = Clock::now();
  if (m_paceDue < now - std::chrono::milliseconds(2)) m_paceDue = now;  // no credit for idle time
  m_paceDue += gap;
  // Short gaps collect until the due time is over 300 microseconds ahead: at 10 microseconds a
  // packet, about 30 leave back to back before one sleep makes up for them.
  if (m_paceDue > now + kPaceSlack) std::this_thread::sleep_until(m_paceDue);
}

}  // namespace gigesim
