/*
 * Keeps a simulated USB camera in memory and answers a host's control requests and bulk reads from
 * that state. A control transfer is checked against the injected faults, dispatched to the handler
 * for its request code and logged with the bytes delivered. Handlers change the registers,
 * storage, GPIO lines and logic model, and the registers in turn decide the size, pace and
 * triggering of the frames that bulk reads pull out piece by piece. The host must start the FIFO
 * with request 0xB7 before bulk reads yield data. One non-recursive mutex guards everything:
 * public methods take it, and private helpers rely on it being held and must not lock again.
 */
#include "sim/usb/UsbCameraModel.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace usbsim {
namespace {

constexpr uint8_t kStatusOk = 8;       // register and I2C requests
constexpr uint8_t kCfgOk = 0;          // configuration, GPIO, FIFO and reset requests
constexpr size_t kEepromBytes = 0x10000;
// Must stay a power of two, because sector starts are found by masking with kSectorBytes - 1.
constexpr uint32_t kSectorBytes = 4096;
constexpr uint8_t kCpldAddress = 0x40;
constexpr uint8_t kClockAddress = 0x41;
constexpr uint8_t kStreamEndpoint = 0x82;

// Forces the length both ways: {8, 1, 2} becomes {8, 1, 2, 0} for length 4 and is cut to {8, 1}
// for length 2.
std::vector<uint8_t> Padded(std::vector<uint8_t> v, size_t len) {
  v.resize(len, 0);
  return v;
}

}  // namespace

const char* XferName(Xfer x) {
  switch (x) {
    case Xfer::kOk:
      return "ok";
    case Xfer::kStall:
      return "stall";
    case Xfer::kTimeout:
      return "timeout";
    case Xfer::kNoDevice:
      return "no device";
    case Xfer::kPending:
      return "pending";
  }
  return "?";
}

// config_ is declared before the members built from it, so they read the stored copy; the
// parameter has already been moved from. Reordering the declarations in the class would break
// this.
UsbCameraModel::UsbCameraModel(CameraConfig config)
    : config_(std::move(config)),
      eeprom_(kEepromBytes, 0xFF),
      flash_(config_.flashBytes, 0xFF),
      pll_(config_.logic),
      scene_(config_.scene) {
  MakeLogic();
  std::fill(std::begin(gpioDir_), std::end(gpioDir_), 1);  // inputs at power-up
  fpgaRegs_[kInputLinesReg] = config_.inputLines;
}

UsbCameraModel::~UsbCameraModel() = default;

// ---- control transfers ------------------------------------------------------------

Xfer UsbCameraModel::Control(const ControlSetup& s, uint8_t* data, size_t* actual) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoggedRequest entry;
  entry.seq = ++seq_;
  entry.setup = s;
  *actual = 0;
  const bool in = s.IsIn();
  // The outgoing bytes are logged before the outcome is known, so stalled, timed-out and unplugged
  // requests show their data too.
  if (!in && s.wLength && data) entry.out.assign(data, data + s.wLength);

  std::optional<FaultRule> fault;
  if (present_) {
    // The rule is copied out of the list. An unplugged camera skips matching, so requests sent to
    // it do not use up a rule's skip or times counts.
    if (const FaultRule* f = MatchFault(s)) fault = *f;
  }
  Xfer result = Xfer::kOk;
  if (!present_) {
    result = Xfer::kNoDevice;
  } else if (cpuHeld_ && s.bRequest != 0xA0) {
    // With the CPU held only 0xA0 is still served, as that is the request that can release it.
    result = Xfer::kTimeout;
  } else if (fault && fault->kind == FaultKind::kFail) {
    result = Xfer::kStall;
  } else if (fault && fault->kind == FaultKind::kSilence) {
    result = Xfer::kTimeout;
  } else if ((s.bmRequestType & 0x7F) != 0x40) {
    // The mask drops the direction bit, so types 0x40 and 0xC0 both pass while 0x21 stalls.
    result = Xfer::kStall;  // only vendor requests to the device are answered
  } else {
    // A request hit by kFail or kSilence never gets here and leaves the camera's state as it was.
    // kWrongStatus and kShortReply let the handler run with all its effects and then alter only
    // the reply of an IN request.
    Answer a = Dispatch(s, in ? nullptr : data, in ? 0 : s.wLength);
    result = a.status;
    if (result == Xfer::kOk && in) {
      if (fault && fault->kind == FaultKind::kWrongStatus && !a.in.empty()) {
        // Register reads carry their status after the value; others first.
        const bool last = s.bRequest == 0xD1 || s.bRequest == 0xD7;
        // With statusByte 0xEE, a 0xD1 reply of {0x34, 0x12, 8} becomes {0x34, 0x12, 0xEE}, while
        // a one-byte reply is replaced whole.
        a.in[last ? a.in.size() - 1 : 0] = fault->statusByte;
      }
      // The host gets the smallest of the reply, wLength and, under a short-reply fault,
      // replyBytes. The log keeps just those delivered bytes.
      size_t n = std::min<size_t>(a.in.size(), s.wLength);
      if (fault && fault->kind == FaultKind::kShortReply) n = std::min(n, fault->replyBytes);
      if (n && data) std::memcpy(data, a.in.data(), n);
      *actual = n;
      entry.in.assign(a.in.begin(), a.in.begin() + n);
    } else if (result == Xfer::kOk) {
      *actual = s.wLength;
    }
  }
  entry.status = result;
  entry.faulted = fault.has_value();
  log_.push_back(std::move(entry));
  return result;
}

// Walks the rules in the order they were injected, and the first one that fires ends the search,
// so later rules do not count that request. With skip 1 and times 2, the first match passes, the
// second and third get the fault, and from the fourth on the request falls through to the rules
// behind it. The pointer refers into faults_ and is good only until that list changes.
const FaultRule* UsbCameraModel::MatchFault(const ControlSetup& s) {
  for (auto& a : faults_) {
    const FaultRule& r = a.rule;
    if (r.request >= 0 && r.request != s.bRequest) continue;
    if (r.value >= 0 && r.value != s.wValue) continue;
    if (r.index >= 0 && r.index != s.wIndex) continue;
    if (r.direction >= 0 && r.direction != (s.IsIn() ? 1 : 0)) continue;
    ++a.seen;
    if (a.seen <= r.skip) continue;
    if (r.times >= 0 && a.applied >= r.times) continue;
    ++a.applied;
    return &a.rule;
  }
  return nullptr;
}

// Routes by bRequest. A request sent in the wrong direction breaks out of the switch and stalls at
// the end. Many requests that change state are IN transfers, because their answer is a status
// byte.
UsbCameraModel::Answer UsbCameraModel::Dispatch(const ControlSetup& s, const uint8_t* out,
                                                size_t outLen) {
  const bool in = s.IsIn();
  auto needIn = [&](bool want) { return in == want; };
  switch (s.bRequest) {
    case 0xA0:  // one byte into the controller's memory; 0xE600 is its CPU reset
      if (in || s.wValue != 0xE600 || outLen != 1) return {Xfer::kStall, {}};
      // Bit 0 holds or releases the CPU. Releasing it does not resume the stream; that takes
      // another 0xB7.
      cpuHeld_ = out[0] & 1;
      if (cpuHeld_) StopFifo();
      return {};
    case 0xA9:
      return Eeprom(s, out, outLen);
    case 0xB0:
      if (!needIn(true)) break;
      StopFifo();
      return StatusByte(kCfgOk);
    case 0xB6:
      if (!needIn(true)) break;
      return Word(config_.firmwareVersion);
    case 0xB7:
      if (!needIn(true)) break;
      StartFifo();
      return StatusByte(kCfgOk);
    case 0xB8:
      if (!needIn(true)) break;
      StopFifo();
      return StatusByte(kCfgOk);
    case 0xB9:
      if (!needIn(true)) break;
      return Word(config_.deviceType);
    case 0xBB:
      if (!needIn(true)) break;
      // Drops only the rest of the current frame. The FIFO keeps running, so a later bulk read
      // starts a new frame once one is due.
      frameActive_ = false;
      return StatusByte(kCfgOk);
    case 0xBC:
      if (!needIn(false)) break;
      return FlashControl(s, out, outLen);
    case 0xBD:
    case 0xBE:
      return FlashData(s, out, outLen);
    case 0xC2:
      if (!needIn(true)) break;
      // Reports success only when wValue names the operation last sent with 0xD5. The initial -1
      // matches no wValue, so polling before any operation gives 0.
      return StatusByte(lastI2cOp_ >= 0 && s.wValue == lastI2cOp_ ? kStatusOk : 0);
    case 0xD0:
      if (!needIn(true)) break;
      // A sensor that does not acknowledge reports status 0 and keeps its old register value.
      if (!config_.sensorAcks) return StatusByte(0);
      sensorRegs_[s.wIndex] = s.wValue;
      return StatusByte(kStatusOk);
    case 0xD1: {
      if (!needIn(true)) break;
      // Checking count first keeps a read of an unknown register from inserting it into the map.
      // The value goes out low byte first, followed by the status.
      const uint16_t v = sensorRegs_.count(s.wIndex) ? sensorRegs_[s.wIndex] : 0;
      return {Xfer::kOk,
              {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(config_.sensorAcks ? kStatusOk : 0)}};
    }
    case 0xD3:
    case 0xD8:
      if (!needIn(true)) break;
      return StatusByte(kCfgOk);
    case 0xD4:
      return I2cBridge(s, out, outLen);
    case 0xD5:
      return I2cOperation(s, out, outLen);
    case 0xD6:
      if (!needIn(true)) break;
      return FpgaRegWrite(s.wIndex, s.wValue);
    case 0xD7:
      if (!needIn(true)) break;
      return FpgaRegRead(s.wIndex);
    case 0xE0:
    case 0xE1:
    case 0xE2:
      if (!needIn(true)) break;
      return Gpio(s);
    case 0xE3:
    case 0xE4:
      return Bridge(s, out, outLen);
    default:
      break;
  }
  return {Xfer::kStall, {}};
}

// Addresses wrap at 64 KiB in both directions: a two-byte access at 0xFFFF touches 0xFFFF and then
// 0x0000.
UsbCameraModel::Answer UsbCameraModel::Eeprom(const ControlSetup& s, const uint8_t* out,
                                              size_t outLen) {
  if (s.IsIn()) {
    std::vector<uint8_t> r(s.wLength);
    for (size_t i = 0; i < r.size(); ++i) r[i] = eeprom_[(s.wValue + i) & 0xFFFF];
    return {Xfer::kOk, std::move(r)};
  }
  for (size_t i = 0; i < outLen; ++i) eeprom_[(s.wValue + i) & 0xFFFF] = out[i];
  return {};
}

UsbCameraModel::Answer UsbCameraModel::FlashControl(const ControlSetup& s, const uint8_t* out,
                                                    size_t outLen) {
  switch (s.wIndex) {
    case 0: {  // erase the sector holding the address
      if (outLen < 4) return {Xfer::kStall, {}};
      // The address arrives as four bytes, lowest first. The cast keeps the top byte from being
      // shifted into the sign bit of an int.
      const uint32_t a = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
      if (a >= flash_.size()) return {Xfer::kStall, {}};
      // Rounds down to the sector start: address 0x1234 erases 0x1000 to 0x1FFF. The end is
      // clamped for a flash that stops inside a sector.
      const uint32_t start = a & ~(kSectorBytes - 1);
      std::fill(flash_.begin() + start,
                flash_.begin() + std::min<size_t>(flash_.size(), start + kSectorBytes), 0xFF);
      RestoreStuckFlash();
      ++flashErases_;
      return {};
    }
    case 4:  // start of a configuration-flash load: the firmware erases ahead of writes
      cfgLoad_ = true;
      // Forgetting the earlier sectors makes each load erase afresh every sector it writes.
      cfgLoadErased_.clear();
      return {};
    case 3:
      return {};
    case 5:
      cfgLoad_ = false;
      return {};
    default:
      return {Xfer::kStall, {}};
  }
}

UsbCameraModel::Answer UsbCameraModel::FlashData(const ControlSetup& s, const uint8_t* out,
                                                 size_t outLen) {
  // wValue is the high half of the address and wIndex the low half: 0x0012 and 0x3400 give
  // 0x123400.
  const uint32_t a = (static_cast<uint32_t>(s.wValue) << 16) | s.wIndex;
  const size_t n = s.IsIn() ? s.wLength : outLen;
  const bool write = s.bRequest == 0xBE;
  // 0xBE must be OUT and 0xBD must be IN; equality here means the direction does not fit the
  // request.
  if (write == s.IsIn()) return {Xfer::kStall, {}};
  // The sum is made in 64 bits so that an address near the top of the 32-bit range cannot wrap
  // round and pass the check.
  if (static_cast<uint64_t>(a) + n > flash_.size()) return {Xfer::kStall, {}};
  if (!write) return {Xfer::kOk, std::vector<uint8_t>(flash_.begin() + a, flash_.begin() + a + n)};
  for (size_t i = 0; i < n; ++i) {
    const uint32_t at = a + static_cast<uint32_t>(i);
    // insert reports true only for the first byte that lands in a sector during this load. The
    // sector is therefore erased once, just before that byte, and later writes to it keep what is
    // already programmed. A write that crosses into a new sector erases that one on the way. These
    // erases are not counted in flashErases_.
    if (cfgLoad_ && cfgLoadErased_.insert(at / kSectorBytes).second)
      std::fill_n(flash_.begin() + (at & ~(kSectorBytes - 1)), kSectorBytes, 0xFF);
    // Without an erase first, old and new data mix: 0xF0 programmed with 0x3C leaves 0x30.
    flash_[at] &= out[i];  // NOR flash: programming only clears bits
  }
  // Runs after the loop because both the erase and the programming may have changed a stuck cell.
  RestoreStuckFlash();
  return {};
}

void UsbCameraModel::RestoreStuckFlash() {
  for (const auto& cell : stuckFlash_) flash_[cell.first] = cell.second;
}

// Unknown addresses fail differently by direction: a write stalls, while a read completes with 0
// in the first byte. Address 0x40 belongs to the logic only when that is a CPLD; otherwise it must
// be listed in i2cDevices to be known.
UsbCameraModel::Answer UsbCameraModel::I2cBridge(const ControlSetup& s, const uint8_t* out,
                                                 size_t outLen) {
  const uint8_t addr = s.wValue & 0x7F;
  const bool end = s.wIndex != 0;
  const bool cpld = logic_->Kind() == LogicKind::kCpld && addr == kCpldAddress;
  const bool known = cpld || addr == kClockAddress ||
                     std::find(config_.i2cDevices.begin(), config_.i2cDevices.end(), addr) !=
                         config_.i2cDevices.end();
  if (!s.IsIn()) {
    if (!known) return {Xfer::kStall, {}};  // not acknowledged
    auto& w = i2cWritten_[addr];
    w.insert(w.end(), out, out + outLen);
    if (cpld) logic_->I2cWrite(out, outLen, end);
    if (addr == kClockAddress) clock_.Write(out, outLen);
    return {};
  }
  if (s.wLength == 0) return {Xfer::kStall, {}};
  std::vector<uint8_t> reply;
  if (cpld) {
    if (!logic_->I2cRead(s.wLength, end, &reply)) reply = {0};
  } else if (known) {
    // The canned bytes follow a status byte: a reply set to {1, 2} and read with wLength 5 arrives
    // as {8, 1, 2, 0, 0}. The CPLD branch passes on what the logic model returns, without adding a
    // status.
    reply = {kStatusOk};
    auto it = i2cReply_.find(addr);
    if (it != i2cReply_.end()) reply.insert(reply.end(), it->second.begin(), it->second.end());
  } else {
    reply = {0};
  }
  return {Xfer::kOk, Padded(std::move(reply), s.wLength)};
}

UsbCameraModel::Answer UsbCameraModel::I2cOperation(const ControlSetup& s, const uint8_t* out,
                                                    size_t outLen) {
  // Recorded before any check, so even an operation that stalls is the one 0xC2 then confirms.
  lastI2cOp_ = s.wValue;
  if (s.IsIn()) {
    if (s.wValue != 2) return {Xfer::kStall, {}};
    // Operation 2 returns what operation 3 last stored, cut or zero-filled to wLength. The data
    // stays until the next operation 3 or a power-up.
    return {Xfer::kOk, Padded(i2cOpData_, s.wLength)};
  }
  if (s.wValue == 3) i2cOpData_.assign(out, out + outLen);
  return {};
}

UsbCameraModel::Answer UsbCameraModel::FpgaRegWrite(uint16_t reg, uint16_t value) {
  if (!logic_->Configured()) return StatusByte(0);  // nothing answers on the logic's bus
  // The source has to be read before the store below, or a mode change could not be detected.
  const TriggerSource before = TriggerIoLocked().source;
  fpgaWritten_.insert(reg);
  fpgaRegs_[reg] = value;
  // The value goes to both places; on a read, FpgaRegLocked prefers the PLL port's answer over the
  // plain register.
  if (config_.logic.pllPort) pll_.Write(reg, value);
  // Leaving a trigger mode drops the frames it still owed.
  if (TriggerIoLocked().source != before) pendingFrames_ = 0;
  if (reg == kCommandReg) {
    if (value & kSoftTriggerBit) {
      // Counts each software trigger command, even when the current mode makes Trigger ignore it.
      ++softTriggers_;
      Trigger(TriggerSource::kSoftware);
    }
    if (value & kTimestampClearBit) ++timestampClears_;
  }
  return StatusByte(kStatusOk);
}

// Joins the parts into one number. With the default frameCount map, register 10 holding 1 and
// register 11 holding 2 give 0x10002, or 65538. Parts with an empty mask must be skipped, because
// __builtin_ctz is undefined for 0.
uint32_t UsbCameraModel::RegValueLocked(const RegValue& v) const {
  uint32_t out = 0;
  for (const RegPart& p : v) {
    if (p.reg < 0 || p.mask == 0) continue;
    const uint16_t bits = FpgaRegLocked(static_cast<uint16_t>(p.reg)) & p.mask;
    out |= static_cast<uint32_t>(bits >> __builtin_ctz(p.mask)) << p.shift;
  }
  return out;
}

TriggerIoState UsbCameraModel::TriggerIoLocked() const {
  const TriggerIoMap& m = config_.triggerIo;
  TriggerIoState t;
  t.word = FpgaRegLocked(m.configReg);
  // A word of 0x000D has bit 0 set and 6 in this field, so it selects the software trigger; 0x0001
  // selects hardware, and an even word runs free.
  t.signalField = static_cast<uint8_t>((t.word >> 1) & 7);
  if (!(t.word & 1))
    t.source = TriggerSource::kContinuous;
  else
    t.source = t.signalField == 6 ? TriggerSource::kSoftware : TriggerSource::kHardware;
  t.frameCount = std::max<uint32_t>(1, RegValueLocked(m.frameCount));
  t.delay = RegValueLocked(m.delay);
  t.jitter = RegValueLocked(m.jitter);
  t.pulseWidth = RegValueLocked(m.pulseWidth);
  // Counted in the whole word, output 0 has its mode in bits 8..6 and polarity in bit 10; output 1
  // has them in bits 13..11 and bit 15. A word of 0x2101 gives a field of 0x84, which sets both
  // outputs to mode 4.
  const uint16_t field = t.word >> 6;
  // Output 0: mode bits 2..0, polarity bit 4; output 1: bits 7..5 and 9.
  t.outputs[0].mode = field & 7;
  t.outputs[0].polarity = (field >> 4) & 1;
  t.outputs[1].mode = (field >> 5) & 7;
  t.outputs[1].polarity = (field >> 9) & 1;
  for (size_t i = 0; i < t.outputs.size(); ++i) {
    t.outputs[i].delay = RegValueLocked(m.outputDelay[i]);
    t.outputs[i].width = RegValueLocked(m.outputWidth[i]);
  }
  return t;
}

// Adds frameCount to the frames owed: two triggers with a count of 3 owe 6 frames. The sum is made
// in 64 bits and capped, so it cannot wrap to a small number. Frames asked for before the FIFO
// starts are lost, because StartFifo clears the count.
void UsbCameraModel::Trigger(TriggerSource from) {
  const TriggerIoState t = TriggerIoLocked();
  if (t.source != from) return;  // the input is not the trigger now
  pendingFrames_ = static_cast<uint32_t>(
      std::min<uint64_t>(UINT32_MAX, uint64_t{pendingFrames_} + t.frameCount));
}

// Looks in order at the logic's version (129), the PLL port and the stored registers, so a value
// stored for register 129 is never seen here. A register nobody wrote reads as 0.
uint16_t UsbCameraModel::FpgaRegLocked(uint16_t reg) const {
  if (reg == 129) return logic_->Version();
  uint16_t v = 0;
  if (config_.logic.pllPort && pll_.Read(reg, &v)) return v;
  auto it = fpgaRegs_.find(reg);
  return it == fpgaRegs_.end() ? 0 : it->second;
}

UsbCameraModel::Answer UsbCameraModel::FpgaRegRead(uint16_t reg) {
  // Unconfigured logic still completes the transfer; the host sees the failure only in the zero
  // status byte.
  if (!logic_->Configured()) return {Xfer::kOk, {0, 0, 0}};
  const uint16_t v = FpgaRegLocked(reg);
  return {Xfer::kOk, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), kStatusOk}};
}

UsbCameraModel::Answer UsbCameraModel::Gpio(const ControlSetup& s) {
  const uint8_t line = static_cast<uint8_t>(s.wValue);
  const uint8_t arg = static_cast<uint8_t>(s.wValue >> 8);
  switch (s.bRequest) {
    case 0xE0:
      gpioLevel_[line] = arg;
      // A level set on an input line is only stored. Turning the line to output later does not by
      // itself pass that level to the logic.
      if (gpioDir_[line] == 0) logic_->LineDriven(line, arg);
      return StatusByte(kCfgOk);
    case 0xE2:
      gpioDir_[line] = arg;
      return StatusByte(kCfgOk);
    default: {  // 0xE1
      uint8_t level = gpioLevel_[line];
      // The stored level is the default, which the logic may replace on an input line.
      if (gpioDir_[line] != 0) logic_->LineRead(line, &level);
      return StatusByte(level);
    }
  }
}

UsbCameraModel::Answer UsbCameraModel::Bridge(const ControlSetup& s, const uint8_t* out,
                                              size_t outLen) {
  if (s.bRequest == 0xE4) {
    if (s.IsIn() || !logic_->ConfigData(s.wValue, out, outLen)) return {Xfer::kStall, {}};
    return {};
  }
  if (s.IsIn()) {
    std::vector<uint8_t> reply;
    if (!logic_->BridgeIn(s.wIndex, s.wValue, s.wLength, &reply)) return {Xfer::kStall, {}};
    // An empty reply goes out as a single zero byte.
    return {Xfer::kOk, Padded(std::move(reply), std::max<size_t>(reply.size(), 1))};
  }
  if (!logic_->BridgeOut(s.wIndex, s.wValue, out, outLen)) return {Xfer::kStall, {}};
  return {};
}

// ---- bulk frame source --------------------------------------------------------------

void UsbCameraModel::StartFifo() {
  fifoRunning_ = true;
  bulkSilent_ = false;
  frameActive_ = false;
  streamStart_ = std::chrono::steady_clock::now();
  // The first frame is due at once. frameNo_ is left alone, so frame numbers carry on over a
  // restart of the FIFO and begin again only at power-up.
  nextFrameDue_ = streamStart_;
  pendingFrames_ = 0;
}

void UsbCameraModel::StopFifo() {
  fifoRunning_ = false;
  frameActive_ = false;
}

// Prepares the next frame in frame_ and makes it active. It returns false, with no trigger used up
// and no frame number taken, while the registers program no image or no trigger is pending. The
// caller checks that the frame is due.
bool UsbCameraModel::BeginFrame() {
  const RegisterView view{sensorRegs_, fpgaRegs_};
  const size_t programmed = scene_.ImageBytes(view);
  if (programmed == 0) return false;
  const size_t bytes = programmed + overrun_;
  const bool triggered = TriggerIoLocked().source != TriggerSource::kContinuous;
  if (triggered && pendingFrames_ == 0) return false;  // waiting for a trigger
  const auto now = std::chrono::steady_clock::now();
  // A frame starts one period after the previous one. Running free, the
  // frames the host did not read in time were overwritten in the camera;
  // triggered, the sensor waits for the trigger and starts when it comes.
  auto start = now;
  uint32_t overwritten = 0;
  if (period_.count() > 0 && !triggered && now >= nextFrameDue_) {
    // Counts whole periods missed. With a 10 ms period, a frame due at 100 ms and read at 135 ms
    // gives late = 3: the start becomes 130 ms, the frame number rises by 4 and the next frame is
    // due at 140 ms. The schedule thus keeps its beat however late the host reads.
    const uint64_t late = static_cast<uint64_t>((now - nextFrameDue_) / period_);
    overwritten = static_cast<uint32_t>(std::min<uint64_t>(late, UINT32_MAX / 2));
    start = nextFrameDue_ + period_ * static_cast<int64_t>(late);
  }
  if (triggered) --pendingFrames_;
  frameNo_ += 1 + overwritten;
  // Has to follow the lateness sum above, which needs the period of the previous frame.
  period_ = scene_.FramePeriod(view);
  nextFrameDue_ = start + period_;

  const size_t header = scene_.Config().headerBytes;
  // Taken before the resize: an unchanged size means the buffer still holds the previous frame's
  // bytes, and Render is told so.
  const bool reuse = frame_.size() == header + bytes;
  frame_.resize(header + bytes);
  // Bytes 0 to 7 hold the start time in microseconds since the FIFO started and bytes 8 to 11 the
  // frame number, both lowest byte first; the rest of the header is zeroed. A header shorter than
  // 16 bytes gets no stamp.
  if (header >= 16) {
    const uint64_t ts = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(start - streamStart_).count());
    for (int i = 0; i < 8; ++i) frame_[i] = static_cast<uint8_t>(ts >> (8 * i));
    for (int i = 0; i < 4; ++i) frame_[8 + i] = static_cast<uint8_t>(frameNo_ >> (8 * i));
    std::fill(frame_.begin() + 12, frame_.begin() + header, 0);
  }
  scene_.Render(frameNo_, view, frame_.data() + header, bytes, reuse);
  framePos_ = 0;
  frameActive_ = true;
  ++framesStarted_;
  return true;
}

Xfer UsbCameraModel::BulkIn(uint8_t endpoint, uint8_t* buf, size_t len, size_t* actual) {
  std::lock_guard<std::mutex> lock(mutex_);
  *actual = 0;
  // *actual is read when this runs, so it must be set before the call. Pending answers bypass it,
  // which keeps a polling host from flooding the log.
  auto logged = [&](Xfer x) {
    bulkLog_.push_back(LoggedBulk{++bulkSeq_, endpoint, len, *actual, x});
    return x;
  };
  if (!present_) return logged(Xfer::kNoDevice);
  if (endpoint != kStreamEndpoint) return logged(Xfer::kStall);
  if (!fifoRunning_ || bulkSilent_ || cpuHeld_ || len == 0) return Xfer::kPending;
  if (!frameActive_) {
    // The time is checked first because BeginFrame uses up a trigger and a frame number. Triggered
    // frames therefore also wait until one period after the previous start.
    if (std::chrono::steady_clock::now() < nextFrameDue_ || !BeginFrame()) return Xfer::kPending;
  }
  ++bulkTransfers_;
  for (auto& a : bulkFaults_) {
    // Only reads with a frame to deliver are counted. The first rule that fires ends the transfer,
    // so the rules after it do not count that read.
    ++a.seen;
    if (a.seen <= a.rule.skip || (a.rule.times >= 0 && a.applied >= a.rule.times)) continue;
    ++a.applied;
    switch (a.rule.kind) {
      case BulkFaultKind::kShort: {
        const size_t n = std::min({a.rule.bytes, len, frame_.size() - framePos_});
        std::memcpy(buf, frame_.data() + framePos_, n);
        *actual = n;
        frameActive_ = false;
        return logged(Xfer::kOk);
      }
      case BulkFaultKind::kError:
        frameActive_ = false;
        return logged(Xfer::kStall);
      case BulkFaultKind::kZeroLength:
        frameActive_ = false;
        return logged(Xfer::kOk);
      case BulkFaultKind::kSilence:
        // The silence outlasts this read: bulk reads stay pending until the FIFO restarts, the
        // faults are cleared or power returns. The frame stays active, so after ClearFaults it
        // goes on from framePos_.
        bulkSilent_ = true;
        return Xfer::kPending;
    }
  }
  // One read never spans two frames. A 1040-byte frame read in 512-byte pieces gives 512, 512 and
  // 16 bytes, and the read after that needs a new frame.
  const size_t n = std::min(len, frame_.size() - framePos_);
  std::memcpy(buf, frame_.data() + framePos_, n);
  framePos_ += n;
  *actual = n;
  if (framePos_ == frame_.size()) frameActive_ = false;
  return logged(Xfer::kOk);
}

// ---- test control ----------------------------------------------------------------------

void UsbCameraModel::InjectFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(ActiveRule{rule, 0, 0});
}

void UsbCameraModel::InjectBulkFault(const BulkFaultRule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  bulkFaults_.push_back(ActiveBulkRule{rule, 0, 0});
}

void UsbCameraModel::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  bulkFaults_.clear();
  bulkSilent_ = false;
}

void UsbCameraModel::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = false;
  // Registers keep their values while unplugged; they are reset on Replug.
  StopFifo();
}

void UsbCameraModel::Replug() {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = true;
  PowerUp();
}

// What a camera holds after power comes back: its EEPROM, flash and
// non-volatile logic; registers, lines, clocks and the stream start afresh.
void UsbCameraModel::PowerUp() {
  cpuHeld_ = false;
  bulkSilent_ = false;
  fifoRunning_ = false;
  frameActive_ = false;
  frameNo_ = 0;
  // With a zero period, the first frame after power-up skips the lateness sum and counts no
  // overwritten frames.
  period_ = std::chrono::microseconds(0);
  pendingFrames_ = 0;
  fpgaRegs_.clear();
  fpgaWritten_.clear();
  fpgaRegs_[kInputLinesReg] = config_.inputLines;
  sensorRegs_.clear();
  std::fill(std::begin(gpioLevel_), std::end(gpioLevel_), 0);
  std::fill(std::begin(gpioDir_), std::end(gpioDir_), 1);
  lastI2cOp_ = -1;
  i2cOpData_.clear();
  pll_ = PllPortModel(config_.logic);
  clock_ = ClockChipModel();
  // Only a passive FPGA loses its configuration with the power. The old object is destroyed here,
  // so a pointer kept from WithLogic would dangle.
  if (logic_->Kind() == LogicKind::kPassiveFpga) MakeLogic();
}

void UsbCameraModel::MakeLogic() {
  logic_ = LogicModel::Make(config_.logic);
  // Takes no lock, because the logic is called with mutex_ already held and locking again would
  // deadlock. It captures this, so the model must not be copied or moved. A read past the end
  // comes back shorter, or empty.
  logic_->readFlash = [this](uint32_t address, size_t len) {
    std::vector<uint8_t> out;
    if (address < flash_.size())
      out.assign(flash_.begin() + address,
                 flash_.begin() + std::min<size_t>(flash_.size(), address + len));
    return out;
  };
}

bool UsbCameraModel::Present() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

std::vector<LoggedRequest> UsbCameraModel::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<LoggedBulk> UsbCameraModel::BulkLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bulkLog_;
}

void UsbCameraModel::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The sequence counters run on, so entries logged later keep unique numbers.
  log_.clear();
  bulkLog_.clear();
}

uint64_t UsbCameraModel::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seq_;
}

void UsbCameraModel::WriteEeprom(uint32_t address, const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < len; ++i) eeprom_[(address + i) & 0xFFFF] = data[i];
}

std::vector<uint8_t> UsbCameraModel::ReadEeprom(uint32_t address, size_t len) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> out(len);
  for (size_t i = 0; i < len; ++i) out[i] = eeprom_[(address + i) & 0xFFFF];
  return out;
}

void UsbCameraModel::WriteFlash(uint32_t address, const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A range that does not fit is dropped whole, without an error. Otherwise bytes are replaced
  // outright, with no erase needed.
  if (static_cast<uint64_t>(address) + len > flash_.size()) return;
  std::memcpy(flash_.data() + address, data, len);
}

std::vector<uint8_t> UsbCameraModel::ReadFlash(uint32_t address, size_t len) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (static_cast<uint64_t>(address) + len > flash_.size()) return {};
  return std::vector<uint8_t>(flash_.begin() + address, flash_.begin() + address + len);
}

uint32_t UsbCameraModel::FlashEraseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flashErases_;
}

void UsbCameraModel::StickFlashByte(uint32_t address, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (address >= flash_.size()) return;
  stuckFlash_[address] = value;
  RestoreStuckFlash();
}

uint16_t UsbCameraModel::FpgaReg(uint16_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FpgaRegLocked(reg);
}

void UsbCameraModel::SetFpgaReg(uint16_t reg, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stores the value without the effects of a host write: no trigger fires, owed frames stay, the
  // PLL port is not told and the register does not count as written.
  fpgaRegs_[reg] = value;
}

bool UsbCameraModel::FpgaRegWritten(uint16_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fpgaWritten_.count(reg) != 0;
}

uint16_t UsbCameraModel::SensorReg(uint16_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sensorRegs_.find(reg);
  return it == sensorRegs_.end() ? 0 : it->second;
}

void UsbCameraModel::SetSensorReg(uint16_t reg, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  sensorRegs_[reg] = value;
}

uint8_t UsbCameraModel::GpioLevel(uint8_t line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gpioLevel_[line];
}

uint8_t UsbCameraModel::GpioDir(uint8_t line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gpioDir_[line];
}

uint32_t UsbCameraModel::SoftTriggerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return softTriggers_;
}

uint32_t UsbCameraModel::TimestampClearCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timestampClears_;
}

void UsbCameraModel::SetInputLines(uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  fpgaRegs_[kInputLinesReg] = value;
}

void UsbCameraModel::TriggerEdge() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Edges are counted in every mode, though only hardware mode turns them into frames.
  ++triggerEdges_;
  Trigger(TriggerSource::kHardware);
}

uint32_t UsbCameraModel::TriggerEdgeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return triggerEdges_;
}

TriggerIoState UsbCameraModel::TriggerIo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return TriggerIoLocked();
}

uint32_t UsbCameraModel::PendingTriggeredFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pendingFrames_;
}

void UsbCameraModel::SetFrameInterval(std::chrono::microseconds interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  scene_.Config().frameInterval = interval;
  // Makes the next frame due now; otherwise it would still wait out the old interval. period_
  // changes only when that frame starts.
  nextFrameDue_ = std::chrono::steady_clock::now();
}

void UsbCameraModel::SetFrameOverrun(size_t extraBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrun_ = extraBytes;
}

std::chrono::microseconds UsbCameraModel::FramePeriod() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return period_;
}

bool UsbCameraModel::Streaming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fifoRunning_;
}

uint32_t UsbCameraModel::FramesStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesStarted_;
}

uint32_t UsbCameraModel::BulkTransfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bulkTransfers_;
}

uint16_t UsbCameraModel::PllPort(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pll_.Port(address);
}

MachXO2Model::State UsbCameraModel::CpldState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logic of another kind yields a default state, which a test cannot tell from an untouched CPLD
  // by this call alone.
  if (auto* c = dynamic_cast<MachXO2Model*>(logic_.get())) return c->GetState();
  return {};
}

std::map<uint8_t, uint8_t> UsbCameraModel::ClockChipRegs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_.Regs();
}

std::vector<uint8_t> UsbCameraModel::I2cWritten(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = i2cWritten_.find(address);
  return it == i2cWritten_.end() ? std::vector<uint8_t>{} : it->second;
}

void UsbCameraModel::SetI2cReply(uint8_t address, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  i2cReply_[address] = std::move(bytes);
}

}  // namespace usbsim
