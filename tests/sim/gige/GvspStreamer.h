// The simulated GigE camera's stream side: a thread that sends GVSP image
// blocks (leader, payload packets, trailer) from the camera's address and
// stream source port to the destination the host wrote into the stream
// channel registers, resends requested packets with status 0x0100 and
// injects stream faults. (The simulated camera sends the packet-size
// probe's test packets itself.)
//
// The image is the test chart (sim/common/TestChart.h) read in the Bayer
// order the pixel format names (RG when it names none; plain for mono
// formats), its levels following a brightness setting, with a frame counter
// and a checksum of the rest of the image in the first row, so a reader can
// tell a torn or stale frame.
//
// Streams are paced (the packet-delay register, or a byte rate) so the
// receiver's kernel buffer never overflows: loss comes only from faults.
// Frames start at the sensor's programmed frame time (or a fixed rate),
// each one period after the start of the previous one. The scene's
// variants (its ripple repeats every 16 frames) are built ahead and
// reused: a frame writes only its counter and its variant's checksum.
//
// Frames are gated as the camera's trigger configuration (FPGA registers 20
// and 22) says: free-running, or a burst of the trigger count per software
// trigger command or per matching edge on input line 0.
// Own encoders, written from the protocol; no library code.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace gigesim {

constexpr uint32_t kAnyBlock = 0;
constexpr uint32_t kAnyPacket = 0xFFFFFFFF;
constexpr uint32_t kTrailerPacket = 0xFFFFFFFE;  // whatever the trailer's id

enum class StreamFaultKind {
  Drop,          // the packet is not sent
  Duplicate,     // sent twice
  Reorder,       // held back and sent after the next packet
  Status,        // sent with status `value` (such as 0x8006)
  Truncate,      // the datagram cut to `value` bytes
  Pad,           // the datagram padded with zeros to `value` bytes
  Foreign,       // a copy with other image bytes comes first from another host
  SkipBlockIds,  // after block `block`, `value` block ids are left out
};

struct StreamFault {
  StreamFaultKind kind;
  uint32_t block = kAnyBlock;    // block id it applies to
  uint32_t packet = kAnyPacket;  // packet id (0 leader, kTrailerPacket)
  bool resends = false;          // also applies to resent packets
  int count = -1;                // packets it applies to; -1: all
  uint32_t value = 0;
};

struct StreamerConfig {
  std::string ip = "127.0.0.3";  // the camera's address
  uint16_t sourcePort = 0;       // 0: any free port
  // Image geometry; 0 takes width, height and bytes from the FPGA image
  // registers (6, 7, 14) the driver writes.
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerPixel = 1;
  uint32_t pixelFormat = 0x01080009;  // BayerRG8
  uint16_t firstBlockId = 1;
  // Pacing while the packet-delay register is 0 (bytes per second).
  double bytesPerSecond = 40e6;
  // Frames per second until the sensor's frame time is known (and always
  // after SetFrameRate); 0: one after the other as pacing allows, whatever
  // the sensor is programmed to.
  double frameRate = 0;
  // Streams only after acquisition start (cameras with the start/stop
  // registers); otherwise as soon as port and destination are set.
  bool needsAcquisitionStart = true;
  uint32_t historyFrames = 32;  // frames kept for resends
  std::string foreignIp = "127.0.0.9";
  uint32_t seed = 1;
  uint64_t frameLimit = 0;  // frames to send; 0: no limit
};

struct StreamerStats {
  uint64_t framesSent = 0;
  uint64_t packetsSent = 0;
  uint64_t packetsDropped = 0;  // by faults
  uint64_t resendRequests = 0;
  uint64_t packetsResent = 0;
  uint64_t resendMisses = 0;  // requests for blocks no longer kept
  uint64_t dummyBytes = 0;    // one-byte packets that reached the source port
  uint64_t triggers = 0;      // software triggers and input edges that started frames
  uint64_t scenesBuilt = 0;   // scene variants generated
};

// One PACKETRESEND as the camera got it.
struct ResendRequest {
  uint32_t block;
  uint32_t first;
  uint32_t last;
};

class GvspStreamer {
 public:
  // Stream channel registers and the FPGA image registers it follows.
  static constexpr uint32_t kRegStreamPort = 0x0D00;
  static constexpr uint32_t kRegPacketSize = 0x0D04;
  static constexpr uint32_t kRegPacketDelay = 0x0D08;
  static constexpr uint32_t kRegDestination = 0x0D18;
  static constexpr uint32_t kRegAcquisitionStart = 0x20000000;
  static constexpr uint32_t kRegAcquisitionStop = 0x20000004;
  static constexpr uint32_t kFpgaWidth = 6;
  static constexpr uint32_t kFpgaHeight = 7;
  static constexpr uint32_t kFpgaPixelFormat = 8;
  static constexpr uint32_t kFpgaFrameBytes = 14;
  static constexpr uint32_t kFpgaTriggerCfg = 20;
  static constexpr uint32_t kFpgaTriggerCount = 22;
  // Trigger configuration: bit 0 set, frames wait for triggers; bits 1-3
  // the trigger source, 6 the software trigger, else the input signal
  // type plus one (types 0 rising edge, 1 falling edge, 2 high level, 3 low
  // level, 4 both edges; a source of 0 counts as the rising edge).
  static constexpr uint32_t kTriggerSourceSoftware = 6;

  explicit GvspStreamer(StreamerConfig config = StreamerConfig());
  ~GvspStreamer();
  GvspStreamer(const GvspStreamer&) = delete;
  GvspStreamer& operator=(const GvspStreamer&) = delete;

  // Binds the camera's stream socket and starts the thread.
  bool Start(std::string* why = nullptr);
  void Stop();
  uint16_t SourcePort() const { return m_sourcePort; }

  // --- the camera's side (the simulated camera forwards these)
  void OnRegisterWrite(uint32_t address, uint32_t value);
  void OnFpgaRegWrite(uint32_t reg, uint32_t value);
  void OnPacketResend(uint32_t block, uint32_t first, uint32_t last);
  // The host lost control: the channel goes idle.
  void OnControlLost();
  // The software trigger command.
  void OnSoftTrigger();
  // The level of input line 0 changed.
  void OnInputLine(bool high);
  // The frame time the sensor is programmed to (ns); 0 while unknown.
  void OnSensorFrameTime(double ns);

  // --- direct control (tests without the control side)
  void SetChannel(const std::string& ip, uint16_t port);
  void SetPacketSize(uint32_t size) { OnRegisterWrite(kRegPacketSize, size); }
  void SetAcquisition(bool on);
  void SetNeedsAcquisitionStart(bool on);
  void SetGeometry(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
  void SetNextBlockId(uint16_t id);
  void SetFrameLimit(uint64_t frames);
  void SetRate(double bytesPerSecond);
  // A fixed frame rate from now on, whatever the sensor's timing (0: one
  // frame after the other).
  void SetFrameRate(double framesPerSecond);
  // The time between frame starts now in effect (ns); 0: unpaced.
  double FramePeriodNs() const;
  // When the last frames (up to 256) started, oldest first.
  std::vector<std::chrono::steady_clock::time_point> FrameStarts() const;
  void SetBrightness(uint32_t percent);
  // The sensor's registers as one consistent copy (register -> value).
  using SensorRegs = std::map<uint16_t, uint16_t>;
  // From now on each frame's brightness follows the exposure and gain
  // programmed into the camera's IMX290, latched at the frame's start from
  // one copy of its registers: exposure VMAX - SHS1 lines, gain in 0.3 dB
  // steps (0x3014), 6 dB more with bit 4 of 0x3009. `linesAt100` lines at
  // unity gain give the nominal levels. A null function stops following.
  void FollowSensor(std::function<SensorRegs()> sensorRegs, double linesAt100);
  // Brightness (percent) of the last frame made.
  uint32_t Brightness() const;
  // The brightness the registers give, clamped to 1..400; 0 while the
  // sensor is not programmed yet.
  // The brightness stays while the sensor is in standby (bit 0 of 0x3000):
  // it exposes nothing then, and a driver programs it in several steps.
  static uint32_t SensorBrightness(const SensorRegs& regs, double linesAt100);
  // Random loss of first sends and of resends (0..1), from the seed.
  void SetDropRatio(double firstSends, double resends);
  void AddFault(const StreamFault& fault);
  void ClearFaults();

  StreamerStats Stats() const;
  std::vector<ResendRequest> Resends() const;
  bool WaitFramesSent(uint64_t frames, std::chrono::milliseconds timeout) const;

  // The scene of one frame into `size` bytes (1 or 2 bytes per pixel), its
  // Bayer order (or mono) and the bits of two-byte samples taken from the
  // GigE Vision pixel format code.
  static void FillScene(uint8_t* data, size_t size, uint32_t width, uint32_t height,
                        uint32_t frameCounter, uint32_t brightnessPercent,
                        uint32_t pixelFormat = 0x01080009);
  // True when the checksum in the first row matches the rest of the image;
  // the frame counter is stored through the pointer.
  static bool CheckScene(const uint8_t* data, size_t size, uint32_t* frameCounter);
  // Bytes of the first row the counter and checksum take.
  static constexpr size_t kSceneHeaderBytes = 8;

 private:
  using Clock = std::chrono::steady_clock;
  using Scene = std::shared_ptr<const std::vector<uint8_t>>;
  struct Frame {  // a frame kept for resends
    uint32_t block = 0;
    uint64_t generation = 0;  // of the channel it was sent on
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint32_t payload = 0;  // bytes per payload packet
    uint64_t timestamp = 0;
    Scene image;  // shared with the scene cache; the head below replaces its start
    uint8_t head[kSceneHeaderBytes] = {};
    size_t Size() const { return image ? image->size() : 0; }
    uint32_t PayloadPackets() const {
      return payload ? static_cast<uint32_t>((Size() + payload - 1) / payload) : 0;
    }
  };
  // What a scene depends on; frames differ only in the variant (the counter
  // modulo kSceneVariants) and their counter.
  struct SceneKey {
    uint32_t width = 0, height = 0, pixelFormat = 0, brightness = 0;
    size_t size = 0;
    bool operator==(const SceneKey& o) const {
      return width == o.width && height == o.height && pixelFormat == o.pixelFormat &&
             brightness == o.brightness && size == o.size;
    }
  };
  static constexpr uint32_t kSceneVariants = 16;  // the scene's ripple repeats every 16 frames
  struct Pending {
    uint32_t block;
    uint32_t packet;
    uint64_t generation;
  };

  void Run();
  bool ReadyForFrameLocked(Clock::time_point now) const;
  bool TriggeredLocked() const;
  bool LevelTriggerActiveLocked() const;
  void AddTriggerLocked();
  double PeriodNsLocked() const;
  Scene SceneFor(const SceneKey& key, uint32_t counter);
  // Builds one scene variant of the last frame's scene not built yet; false
  // when all are.
  bool PrebuildScene(uint32_t nextCounter);
  bool StreamingLocked() const;
  // Streaming still on the channel opened as `generation`.
  bool Streaming(uint64_t generation) const;
  void SendFrame();
  // Builds one packet of a kept frame into m_datagram; false for an id the
  // frame does not have.
  bool Encode(const Frame& f, uint32_t packet, uint16_t status);
  void SendPacket(const Frame& f, uint32_t packet, bool resend);
  // Sends only while the channel is the one opened as `generation`.
  void Transmit(const uint8_t* data, size_t size, int fd, uint64_t generation);
  void Pace(size_t bytes);
  void ServiceRequests();
  void DrainInbound();
  int ForeignSocket();
  const Frame* FindFrame(uint32_t block, uint64_t generation) const;
  void AdvanceBlockId(uint32_t sentBlock);

  StreamerConfig m_config;
  int m_fd = -1;
  int m_foreignFd = -1;
  uint16_t m_sourcePort = 0;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  const Clock::time_point m_epoch;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  // Channel registers.
  uint32_t m_destIp = 0;  // network order
  uint16_t m_destPort = 0;
  uint32_t m_packetSize = 1500;
  uint32_t m_packetDelay = 0;  // microseconds between packets
  bool m_acquiring = false;
  uint32_t m_fpgaWidth = 0;
  uint32_t m_fpgaHeight = 0;
  uint32_t m_fpgaBytes = 0;
  uint32_t m_fpgaPixelFormat = 0;
  uint32_t m_brightness = 100;
  std::function<SensorRegs()> m_sensorRegs;  // set: brightness follows the sensor
  double m_linesAt100 = 0;
  uint32_t m_nextBlock;
  // Counts the openings of the stream channel: blocks and resend requests
  // of an earlier one are not sent on a later one.
  uint64_t m_generation = 0;
  uint64_t m_frameCounter = 0;
  Clock::time_point m_nextFrame{};
  // Frame timing: the sensor's, unless a rate was fixed.
  double m_sensorFrameNs = 0;
  bool m_rateFixed = false;
  std::deque<Clock::time_point> m_frameStarts;
  // Trigger state (FPGA registers 20, 22, input line 0).
  uint32_t m_triggerCfg = 0;
  uint32_t m_triggerCount = 0;
  bool m_inputHigh = false;
  uint64_t m_framesOwed = 0;  // frames triggered and not yet started
  std::vector<StreamFault> m_faults;
  double m_dropFirst = 0;
  double m_dropResend = 0;
  std::mt19937 m_random;
  std::vector<Pending> m_pending;  // resend requests not yet served
  std::vector<ResendRequest> m_resendLog;
  StreamerStats m_stats;

  // Used by the thread only.
  std::vector<Frame> m_history;
  size_t m_historyNext = 0;
  std::vector<uint8_t> m_datagram;
  std::vector<uint8_t> m_held;  // a reordered packet waiting for the next
  uint64_t m_heldGeneration = 0;
  Clock::time_point m_paceDue{};
  SceneKey m_sceneKey;
  Scene m_scenes[kSceneVariants];
  uint32_t m_sceneChecksum[kSceneVariants] = {};
  Clock::duration m_sceneBuildTime{};  // of the last variant built
};

}  // namespace gigesim
