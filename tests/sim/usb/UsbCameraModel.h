// A simulated USB camera: the controller's vendor requests, its register
// files, EEPROM and flash, GPIO lines, the programmable logic behind them
// (passive FPGA, MachXO2 CPLD or self-loading FPGA), the I2C devices, the
// trigger input and output lines of the logic, and a bulk frame source on
// endpoint 0x82 that runs free or waits for triggers. It is written from the camera's request
// table and knows nothing of the library; front ends (in-process, umockdev)
// hand it control transfers and bulk reads.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/usb/LogicModels.h"
#include "sim/usb/UsbScene.h"

namespace usbsim {

// Outcome of one transfer as the bus sees it.
enum class Xfer {
  kOk,        // completed; `actual` bytes moved
  kStall,     // the device refused the request (a pipe error)
  kTimeout,   // no answer at all (silence)
  kNoDevice,  // the camera is unplugged
  kPending,   // bulk only: nothing to deliver yet
};
const char* XferName(Xfer x);

struct ControlSetup {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  bool IsIn() const { return (bmRequestType & 0x80) != 0; }
};

struct LoggedRequest {
  uint64_t seq = 0;  // 1-based over all control requests
  ControlSetup setup;
  std::vector<uint8_t> out;  // data stage sent to the camera
  std::vector<uint8_t> in;   // data stage delivered to the host
  Xfer status = Xfer::kOk;
  bool faulted = false;      // an injected fault shaped this answer
};

struct LoggedBulk {
  uint64_t seq = 0;
  uint8_t endpoint = 0;
  size_t asked = 0;
  size_t delivered = 0;
  Xfer status = Xfer::kOk;
};

enum class FaultKind {
  kFail,         // stall the request
  kWrongStatus,  // the reply's status byte becomes `statusByte`
  kShortReply,   // deliver only `replyBytes` of the reply
  kSilence,      // never answer (the host times out)
};

// Picks control requests to disturb. Matching requests are counted; the
// first `skip` matches pass, then `times` matches get the fault (-1: all).
struct FaultRule {
  int request = -1;  // bRequest, -1 any
  int value = -1;    // wValue, -1 any
  int index = -1;    // wIndex, -1 any
  int direction = -1;  // 1 IN, 0 OUT, -1 either
  int skip = 0;
  int times = 1;
  FaultKind kind = FaultKind::kFail;
  uint8_t statusByte = 0xEE;
  size_t replyBytes = 0;
};

enum class BulkFaultKind {
  kShort,      // deliver `bytes` and end the frame there
  kError,      // the transfer fails (stall); the frame is abandoned
  kZeroLength, // an empty packet; the frame is abandoned
  kSilence,    // nothing arrives for this transfer (stays pending)
};

// Picks bulk transfers on 0x82, counted from the start of the stream.
struct BulkFaultRule {
  int skip = 0;
  int times = 1;
  BulkFaultKind kind = BulkFaultKind::kShort;
  size_t bytes = 0;
};

// A setting the logic keeps in one or two registers: each part takes the
// bits of `mask` of FPGA register `reg` (shifted down to bit 0) into the
// value at bit `shift`. A part with no register adds nothing.
struct RegPart {
  int reg = -1;
  uint16_t mask = 0xFFFF;
  int shift = 0;
};
using RegValue = std::array<RegPart, 2>;

// Where a board's logic keeps its trigger and line settings.
struct TriggerIoMap {
  uint16_t configReg = 16;  // trigger configuration word
  RegValue frameCount{{{10, 0xFFFF, 16}, {11, 0xFFFF, 0}}};
  RegValue delay{{{14, 0xFFFF, 16}, {15, 0xFFFF, 0}}};
  RegValue jitter{{{12, 0xFFFF, 16}, {13, 0xFFFF, 0}}};
  RegValue pulseWidth{{{17, 0xFFFF, 0}, {18, 0xFFFF, 16}}};  // width, second value
  // Per output: strobe delay (PWM period) and strobe pulse width (PWM width).
  std::array<RegValue, 2> outputDelay{
      {{{{22, 0xFFFF, 16}, {23, 0xFFFF, 0}}}, {{{31, 0xFFFF, 16}, {32, 0xFFFF, 0}}}}};
  std::array<RegValue, 2> outputWidth{
      {{{{20, 0xFFFF, 16}, {21, 0xFFFF, 0}}}, {{{29, 0xFFFF, 16}, {30, 0xFFFF, 0}}}}};
};

// Register 128 takes commands, register 130 holds the input line states.
constexpr uint16_t kCommandReg = 128;
constexpr uint16_t kSoftTriggerBit = 1, kTimestampClearBit = 2;
constexpr uint16_t kInputLinesReg = 130;

// Trigger configuration word: bit 0 the input triggers frames, bits 3..1 the
// signal type + 1 (6: software trigger), bits 15..6 the output settings.
enum class TriggerSource { kContinuous, kSoftware, kHardware };

// Output mode values of the output settings field.
enum OutputMode : uint8_t {
  kOutputStrobe0 = 0,
  kOutputStrobe1 = 1,
  kOutputHigh = 2,  // general output, state set
  kOutputLow = 3,   // general output, state cleared
  kOutputPwm = 4,
  kOutputDisabled = 6,
};

struct OutputLine {
  uint8_t mode = 0;      // OutputMode
  bool polarity = false;
  uint32_t delay = 0;    // strobe delay or PWM period
  uint32_t width = 0;    // strobe pulse width or PWM width
};

// The trigger input and outputs as the logic's registers hold them now.
struct TriggerIoState {
  uint16_t word = 0;  // the configuration word
  TriggerSource source = TriggerSource::kContinuous;
  uint8_t signalField = 0;  // bits 3..1
  uint32_t frameCount = 1;  // frames per trigger (a stored 0 counts as 1)
  uint32_t delay = 0, jitter = 0, pulseWidth = 0;
  std::array<OutputLine, 2> outputs{};
};

struct CameraConfig {
  uint16_t deviceType = 0x1201;      // 0xB9 answer: 0x1201 USB 2.0, 0x1301 USB 3.0
  uint16_t firmwareVersion = 0x1305; // 0xB6 answer
  size_t flashBytes = 4u << 20;      // serial flash (erased 0xFF)
  LogicConfig logic;                 // what sits behind the controller
  SceneConfig scene;                 // what the sensor sees
  uint16_t inputLines = 0;           // FPGA register 130
  TriggerIoMap triggerIo;            // the board's trigger and line registers
  // I2C addresses that acknowledge besides the CPLD (0x40) and clock chip
  // (0x41); 0x0C is the probe device of some boards.
  std::vector<uint8_t> i2cDevices{0x0C};
  bool sensorAcks = true;            // 0xD0/0xD1 answer 8 (else 0)
};

class UsbCameraModel {
 public:
  explicit UsbCameraModel(CameraConfig config = CameraConfig{});
  ~UsbCameraModel();
  UsbCameraModel(const UsbCameraModel&) = delete;
  UsbCameraModel& operator=(const UsbCameraModel&) = delete;

  // One control transfer. `data` holds wLength bytes: what is sent on OUT,
  // room for the reply on IN. `actual` receives the bytes moved.
  Xfer Control(const ControlSetup& setup, uint8_t* data, size_t* actual);

  // One bulk read; never blocks. kPending when no data is due yet.
  Xfer BulkIn(uint8_t endpoint, uint8_t* buf, size_t len, size_t* actual);

  // ---- test control --------------------------------------------------------
  void InjectFault(const FaultRule& rule);
  void InjectBulkFault(const BulkFaultRule& rule);
  void ClearFaults();
  void Unplug();
  // Power returns: the camera starts as it does when first plugged in.
  void Replug();
  bool Present() const;

  std::vector<LoggedRequest> Log() const;
  std::vector<LoggedBulk> BulkLog() const;
  void ClearLog();
  uint64_t RequestCount() const;

  // Storage and register files, for setting up and checking a test.
  void WriteEeprom(uint32_t address, const uint8_t* data, size_t len);
  std::vector<uint8_t> ReadEeprom(uint32_t address, size_t len) const;
  void WriteFlash(uint32_t address, const uint8_t* data, size_t len);  // plain store
  std::vector<uint8_t> ReadFlash(uint32_t address, size_t len) const;
  uint32_t FlashEraseCount() const;
  // A worn cell: the flash byte at `address` holds `value` whatever is
  // erased or written there.
  void StickFlashByte(uint32_t address, uint8_t value);
  uint16_t FpgaReg(uint16_t reg) const;
  void SetFpgaReg(uint16_t reg, uint16_t value);
  bool FpgaRegWritten(uint16_t reg) const;
  uint16_t SensorReg(uint16_t reg) const;
  void SetSensorReg(uint16_t reg, uint16_t value);
  uint8_t GpioLevel(uint8_t line) const;
  uint8_t GpioDir(uint8_t line) const;
  uint32_t SoftTriggerCount() const;
  uint32_t TimestampClearCount() const;
  void SetInputLines(uint16_t value);
  // One active edge on the trigger input; in hardware trigger mode it asks
  // for the configured number of frames.
  void TriggerEdge();
  uint32_t TriggerEdgeCount() const;
  TriggerIoState TriggerIo() const;
  // Triggered frames asked for and not yet started.
  uint32_t PendingTriggeredFrames() const;
  // A fixed frame period (0: the period the sensor registers give).
  void SetFrameInterval(std::chrono::microseconds interval);
  // Every frame from the next one on carries this many image bytes more
  // than the registers program (its stamp covers them all).
  void SetFrameOverrun(size_t extraBytes);
  // The period in effect when the last frame started (0: unpaced).
  std::chrono::microseconds FramePeriod() const;
  bool Streaming() const;
  uint32_t FramesStarted() const;
  uint32_t BulkTransfers() const;  // bulk reads that got an answer other than pending

  // The logic, the I2C devices and the scene, under the model's lock.
  template <class F>
  auto WithLogic(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(*logic_);
  }
  template <class F>
  auto WithScene(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(scene_);
  }
  uint16_t PllPort(uint8_t address) const;
  MachXO2Model::State CpldState() const;
  std::map<uint8_t, uint8_t> ClockChipRegs() const;
  std::vector<uint8_t> I2cWritten(uint8_t address) const;  // all bytes sent to it
  void SetI2cReply(uint8_t address, std::vector<uint8_t> bytes);

  const CameraConfig& Config() const { return config_; }

 private:
  struct Answer {
    Xfer status = Xfer::kOk;
    std::vector<uint8_t> in;  // reply bytes (IN)
  };
  Answer Dispatch(const ControlSetup& s, const uint8_t* out, size_t outLen);
  Answer StatusByte(uint8_t v) { return Answer{Xfer::kOk, {v}}; }
  Answer Word(uint16_t v) {
    return Answer{Xfer::kOk, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}};
  }
  Answer Eeprom(const ControlSetup& s, const uint8_t* out, size_t outLen);
  Answer FlashControl(const ControlSetup& s, const uint8_t* out, size_t outLen);
  Answer FlashData(const ControlSetup& s, const uint8_t* out, size_t outLen);
  void RestoreStuckFlash();
  Answer I2cBridge(const ControlSetup& s, const uint8_t* out, size_t outLen);
  Answer I2cOperation(const ControlSetup& s, const uint8_t* out, size_t outLen);
  Answer FpgaRegWrite(uint16_t reg, uint16_t value);
  Answer FpgaRegRead(uint16_t reg);
  Answer Gpio(const ControlSetup& s);
  Answer Bridge(const ControlSetup& s, const uint8_t* out, size_t outLen);
  const FaultRule* MatchFault(const ControlSetup& s);
  uint16_t FpgaRegLocked(uint16_t reg) const;
  uint32_t RegValueLocked(const RegValue& v) const;
  TriggerIoState TriggerIoLocked() const;
  void Trigger(TriggerSource from);

  void PowerUp();
  void MakeLogic();

  // Frame source
  void StartFifo();
  void StopFifo();
  bool BeginFrame();

  CameraConfig config_;
  mutable std::mutex mutex_;
  bool present_ = true;
  bool cpuHeld_ = false;  // 0xA0 wrote 1 at 0xE600
  std::vector<uint8_t> eeprom_;
  std::vector<uint8_t> flash_;
  uint32_t flashErases_ = 0;
  std::map<uint32_t, uint8_t> stuckFlash_;
  bool cfgLoad_ = false;              // between flash operations 4 and 5
  std::set<uint32_t> cfgLoadErased_;  // sectors the load has erased
  std::map<uint16_t, uint16_t> fpgaRegs_;
  std::set<uint16_t> fpgaWritten_;
  std::map<uint16_t, uint16_t> sensorRegs_;
  uint8_t gpioLevel_[256] = {};
  uint8_t gpioDir_[256] = {};
  uint32_t softTriggers_ = 0;
  uint32_t timestampClears_ = 0;
  uint32_t triggerEdges_ = 0;
  uint32_t pendingFrames_ = 0;  // triggered frames not yet started
  std::unique_ptr<LogicModel> logic_;
  PllPortModel pll_;
  ClockChipModel clock_;
  std::map<uint8_t, std::vector<uint8_t>> i2cWritten_;
  std::map<uint8_t, std::vector<uint8_t>> i2cReply_;
  int lastI2cOp_ = -1;
  std::vector<uint8_t> i2cOpData_;

  // faults and logs
  struct ActiveRule {
    FaultRule rule;
    int seen = 0;
    int applied = 0;
  };
  std::vector<ActiveRule> faults_;
  struct ActiveBulkRule {
    BulkFaultRule rule;
    int seen = 0;
    int applied = 0;
  };
  std::vector<ActiveBulkRule> bulkFaults_;
  std::vector<LoggedRequest> log_;
  std::vector<LoggedBulk> bulkLog_;
  uint64_t seq_ = 0;
  uint64_t bulkSeq_ = 0;

  // stream
  Scene scene_;
  bool fifoRunning_ = false;
  bool bulkSilent_ = false;  // an injected silence: nothing arrives until restarted
  uint32_t bulkTransfers_ = 0;
  std::chrono::steady_clock::time_point streamStart_{};
  // Each frame is due one period after the start of the previous one.
  std::chrono::steady_clock::time_point nextFrameDue_{};
  std::chrono::microseconds period_{0};  // of the frame last started
  std::vector<uint8_t> frame_;  // header + image of the frame being sent
  size_t framePos_ = 0;
  size_t overrun_ = 0;
  bool frameActive_ = false;
  uint32_t frameNo_ = 0;
  uint32_t framesStarted_ = 0;
};

}  // namespace usbsim
