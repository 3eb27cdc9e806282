// A simulated GigE camera (control side): a thread serving GVCP on UDP port
// 13956 (default) at its own address and, for broadcasts, on 0.0.0.0. It
// models the camera: bootstrap registers with control-channel ownership and
// the heartbeat deadline, camera memory, flash with 4 KiB sectors, the vendor
// commands to FPGA registers, the sensor's I2C registers, GPIO lines and the
// clock synthesiser, discovery and FORCEIP. Every request is logged and
// faults can be injected per command.
//
// The FPGA's trigger, strobe and line registers hold what the host writes;
// input line 0 is set by the test (register 128 reads it back, and its
// edges trigger frames), the software trigger command triggers frames, and
// the sensor's timing registers with the programmed clock set the frame
// time of the attached stream.
//
// It uses only its own encoders (SimWire.h) and never the library's code.
// Run it inside the test's private network namespace.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/gige/SimWire.h"

namespace gigesim {

class GvspStreamer;

using SimClock = std::chrono::steady_clock;

// The fields of the discovery acknowledge, as the camera reports itself.
struct Identity {
  uint16_t specMajor = 1;
  uint16_t specMinor = 2;
  uint32_t deviceMode = 0x80000001;
  std::array<uint8_t, 6> mac{{0x00, 0x1C, 0x2D, 0x00, 0x00, 0x03}};
  uint32_t ipConfigOptions = 0x00000007;
  bool persistentIp = false;
  std::string ip = "127.0.0.3";
  std::string mask = "255.0.0.0";
  std::string gateway = "0.0.0.0";
  std::string manufacturer = "Tavo";
  std::string model = "TV-GE290C";
  std::string deviceVersion = "v2.1.3.10";
  uint8_t linkState = 5;  // 1000M full duplex
  uint8_t appFlag = 1;    // 0: the boot loader runs
  std::string series = "TVG";
  uint32_t sensorType = 1;
  uint16_t deviceClass = 0x2001;
  uint16_t firmwareHigh = 0x0102;
  uint16_t firmwareLow = 0x0304;
  std::string serial = "SIM00001";
  std::string userName = "cam1";
};

// How an acknowledge that may be broadcast is sent.
enum class AckRoute { Unicast, Broadcast, Both };

struct SimConfig {
  Identity id;
  uint16_t port = 13956;
  // READMEM at 0x00030024: 32 bytes of text.
  std::string hardwareVersion = "v2.0";
  uint32_t gvcpCapability = 0x00000004;    // bit 2: packet resend
  uint32_t streamCapability = 0x00300000;  // bits 21, 20: start/stop registers, probe
  uint32_t streamSourcePort = 0;           // stream socket port; 0: the system picks
  // Largest IP packet the link carries: a test packet that does not fit and
  // may not be fragmented is lost.
  uint32_t mtu = 9000;
  uint32_t heartbeatTimeoutMs = 3000;      // register 0x0938 at power-up
  size_t flashSize = 4u << 20;
  AckRoute discoveryAck = AckRoute::Unicast;
  AckRoute forceIpAck = AckRoute::Unicast;
  bool answerDiscovery = true;
  // Source of the foreign-sender fault (another host on the link).
  std::string foreignIp = "127.0.0.9";
};

enum class FaultKind {
  Drop,         // the request is lost: not carried out, not answered
  DropReply,    // carried out, the acknowledge is lost
  Delay,        // answered `value` ms late
  WrongStatus,  // refused with status `value` (0x8FFF when 0), not carried out
  ShortReply,   // the acknowledge datagram cut to `value` bytes
  WrongLength,  // a well-formed acknowledge whose payload is `value` bytes
  Oversize,     // the acknowledge padded to a datagram of `value` bytes
  StaleId,      // an acknowledge with the previous id (other data) comes first
  Reorder,      // the acknowledge is held and sent after the next one
  Foreign,      // an acknowledge from another sender (other data) comes first:
                //   value 0 from foreignIp:port, 1 from the camera's IP, other port
  Silence,      // from this request on nothing is heard for `value` ms
                //   (until ClearFaults when 0)
};

constexpr uint16_t kAnyCommand = 0;

struct Fault {
  FaultKind kind;
  uint16_t command = kAnyCommand;  // command code it applies to
  int skip = 0;                    // matching requests let through first
  int count = 1;                   // matching requests it applies to; -1: all
  uint32_t value = 0;
};

// One datagram the camera received.
struct Request {
  SimClock::time_point when;
  std::string fromIp;
  uint16_t fromPort = 0;
  bool broadcastSocket = false;  // arrived on the 0.0.0.0 socket
  Command cmd;                   // cmd.valid false for a malformed datagram
  Bytes raw;
  bool dropped = false;  // lost by a fault or while silent
};

// One datagram the camera sent.
// One output line as the FPGA registers configure it.
struct OutputLineState {
  uint32_t mode = 0;      // 3-bit field: 0, 1 strobe control; 2 high, 3 low; 4 PWM; 6 disabled
  bool polarity = false;  // strobe polarity bit
  uint32_t delay = 0;     // delay register (the PWM period in PWM mode)
  uint32_t pulseWidth = 0;
};

struct Sent {
  SimClock::time_point when;
  std::string toIp;
  uint16_t toPort = 0;
  std::string fromIp;
  uint16_t fromPort = 0;
  Bytes bytes;
};

class SimCamera {
 public:
  static constexpr uint32_t kHardwareVersionAddress = 0x00030024;
  static constexpr uint32_t kFpgaRegCount = 129;  // registers 0..128
  static constexpr uint32_t kFlashSectorSize = 4096;
  static constexpr uint32_t kFpgaTriggerCfg = 20;
  static constexpr uint32_t kFpgaInputState = 128;  // bit 0: input line 0; read only

  explicit SimCamera(SimConfig config = SimConfig());
  ~SimCamera();
  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  // Binds the sockets and starts the thread; false with a reason on failure.
  bool Start(std::string* why = nullptr);
  void Stop();

  // --- faults and the request log
  void AddFault(const Fault& fault);
  void ClearFaults();
  std::vector<Request> Requests() const;
  std::vector<Sent> SentDatagrams() const;
  void ClearLog();
  // Valid requests of this command code (kAnyCommand: all valid requests).
  std::vector<Request> RequestsOf(uint16_t command) const;
  size_t CountOf(uint16_t command) const { return RequestsOf(command).size(); }
  // Waits (real time) until `n` requests of the command have arrived.
  bool WaitForCount(uint16_t command, size_t n, std::chrono::milliseconds timeout) const;

  // --- camera state (tests set it up and read it back)
  Identity CurrentIdentity() const;
  void SetIdentity(const Identity& id);  // before Start, or to change the reply
  void SetAnswerDiscovery(bool on);
  uint32_t Reg(uint32_t address) const;
  void SetReg(uint32_t address, uint32_t value);  // adds a read-write register
  uint32_t FpgaReg(uint32_t reg) const;
  void SetFpgaReg(uint32_t reg, uint32_t value);
  uint16_t SensorReg(uint16_t device, uint16_t reg) const;
  // Every register of one I2C device, copied at one moment: a register list
  // written in one command is seen whole or not at all.
  std::map<uint16_t, uint16_t> SensorRegs(uint16_t device) const;
  void SetSensorReg(uint16_t device, uint16_t reg, uint16_t value);
  // Register writes of one I2C device in arrival order (pauses excluded).
  std::vector<std::pair<uint16_t, uint16_t>> SensorWrites(uint16_t device) const;
  std::vector<std::pair<uint32_t, uint32_t>> FpgaWrites() const;
  std::array<uint8_t, 3> I2CCfg(uint8_t selector) const;
  Bytes LastI2CWrite() const;  // raw payload of the last 0x8007 byte-form write
  void SetI2CReadData(const Bytes& data);
  uint8_t GpioDir(uint8_t pin) const;
  uint8_t GpioVal(uint8_t pin) const;
  void SetGpioInput(uint8_t pin, uint8_t value);
  std::array<uint8_t, 8> Pll() const;
  // --- trigger and I/O lines
  OutputLineState OutputLine(int line) const;  // lines 0 and 1
  // Sets the level of input line 0; an edge the trigger configuration
  // waits for triggers frames.
  void SetInputLine(bool high);
  bool InputLine() const;
  // One pulse on input line 0: away from its level and back, two edges.
  void PulseInputLine();
  // The frame time the sensor's timing registers and clock give (ns); 0
  // while not programmed or not modelled for this sensor.
  double SensorFrameTimeNs() const;
  int CountOfSimple(uint16_t command) const;  // reset, trigger, timestamp, frame
  void SetMemory(uint32_t address, const Bytes& data);
  Bytes Memory(uint32_t address, size_t size) const;

  // Flash: a byte array that tests fill; erase sets a sector to 0xFF and a
  // write can only clear bits, as NOR flash does.
  void LoadFlash(uint32_t address, const Bytes& data);
  Bytes Flash(uint32_t address, size_t size) const;
  size_t FlashSize() const;
  // A worn cell: the byte at `address` holds `value` whatever is erased or
  // written there.
  void StickFlashByte(uint32_t address, uint8_t value);

  // Datagrams that reached the stream source port (the receivers' dummy byte).
  size_t StreamSourceDatagrams() const;
  // Test packets sent (one per packet-size write with bit 31 that fits).
  std::vector<uint32_t> TestPackets() const;
  void SetMtu(uint32_t mtu);

  // Control channel: the host (ip:port) that holds control, empty when none.
  std::string ControlOwner() const;
  bool Acquiring() const;

  uint16_t Port() const { return m_config.port; }

  // The image stream: register writes, FPGA image registers and PACKETRESEND
  // go to the streamer, and 0x0D1C reports its source port (test packets
  // stay with the camera's own stream socket). Start the streamer first.
  void AttachStreamer(GvspStreamer* streamer);

 private:
  struct Reply {
    Bytes bytes;
    int fd = -1;  // sending socket
    sockaddr_in to{};
    SimClock::time_point when;
  };
  struct RegInfo {
    uint32_t value;
    bool writable;
  };
  struct Outcome {  // what one command produced
    uint16_t status = kStatusSuccess;
    Bytes payload;
    bool answer = true;
    uint32_t delayMs = 0;  // pauses the camera carries out before answering
    AckRoute route = AckRoute::Unicast;
  };

  void Run();
  void Wake();
  void Drain(int fd, bool broadcastSocket);
  void DrainStream();
  void SendTestPacket(uint32_t packetSizeReg);
  void Handle(const uint8_t* data, size_t size, const sockaddr_in& from, uint32_t dst,
              bool broadcastSocket);
  bool AcceptsDestination(uint32_t dst) const;
  const Fault* TakeFault(uint16_t code);
  Outcome Execute(const Command& c, const sockaddr_in& from);
  void Respond(const Command& c, const sockaddr_in& from, Outcome out, const Fault* fault);
  void Queue(Reply r);
  void FlushDue();
  void CheckHeartbeat();
  int Timeout() const;
  int ForeignSocket(uint32_t kind);
  bool BindUnicast(const std::string& ip, std::string* why);
  void Log(const Request& r);

  Outcome DoReadReg(const Command& c);
  Outcome DoWriteReg(const Command& c, const sockaddr_in& from);
  uint16_t WriteOneReg(uint32_t addr, uint32_t value, const sockaddr_in& from);
  Outcome DoReadMem(const Command& c);
  Outcome DoWriteMem(const Command& c);
  Outcome DoDiscovery();
  Outcome DoForceIp(const Command& c);
  Outcome DoFlash(const Command& c);
  void RestoreStuckFlash();
  void TakeNameFromParamBlock(uint32_t addr, uint32_t len);
  Outcome DoI2C(const Command& c);
  Outcome DoFpga(const Command& c);
  Outcome DoGpio(const Command& c);
  Bytes DiscoveryPayload() const;
  bool IsOwner(const sockaddr_in& from) const;
  void SetFpgaValue(uint32_t reg, uint32_t value);
  void SetInputLineLocked(bool high);
  void UpdateSensorTiming();
  bool ControlHeld() const;

  SimConfig m_config;
  Identity m_defaultId;  // the IP set-up FORCEIP with address 0 returns to

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_logCv;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  int m_wakeFd = -1;
  int m_unicastFd = -1;
  int m_anyFd = -1;
  int m_foreignFd[2] = {-1, -1};
  int m_streamFd = -1;  // stream source: test packets now, the image stream later
  size_t m_streamIn = 0;
  std::vector<uint32_t> m_testPackets;

  std::vector<Fault> m_faults;
  std::vector<int> m_faultSeen;
  SimClock::time_point m_silentUntil{};
  bool m_silentForever = false;
  std::vector<Request> m_log;
  std::vector<Sent> m_sent;
  std::vector<Reply> m_pending;
  bool m_holdNext = false;  // a reordered reply waits for the next one
  Reply m_held;

  std::map<uint32_t, RegInfo> m_regs;
  uint32_t m_owner = 0;  // address, network order; 0: nobody
  uint16_t m_ownerPort = 0;
  SimClock::time_point m_ownerDeadline{};
  bool m_acquiring = false;
  std::map<uint32_t, Bytes> m_memory;  // address -> block
  Bytes m_flash;
  std::map<uint32_t, uint8_t> m_stuckFlash;
  std::vector<uint32_t> m_fpga;
  std::vector<std::pair<uint32_t, uint32_t>> m_fpgaWrites;
  std::map<uint32_t, uint16_t> m_sensor;  // device << 16 | reg
  std::map<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>> m_sensorWrites;
  std::map<uint8_t, std::array<uint8_t, 3>> m_i2cCfg;
  Bytes m_lastI2CWrite;
  Bytes m_i2cReadData;
  std::array<uint8_t, 256> m_gpioDir{};
  std::array<uint8_t, 256> m_gpioVal{};
  std::array<uint8_t, 8> m_pll{};
  double m_sensorFrameNs = 0;
  std::map<uint16_t, int> m_simpleCounts;
  GvspStreamer* m_streamer = nullptr;
};

}  // namespace gigesim
