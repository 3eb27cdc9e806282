/*
 * Simulates how a camera's programmable logic is loaded: an FPGA fed by the host or from flash, a
 * MachXO2 programmed by I2C commands, an FPGA that takes instructions over a bridge, and a
 * separate PLL register port. Make picks the logic model, and the caller then passes it line
 * changes, I2C transfers or bridge requests. Each model is a small state machine whose outcome
 * ends up in the shared configured_ and version_. Polls, not time, drive the delays, so a run is
 * repeatable.
 */
#include "sim/usb/LogicModels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace usbsim {
namespace {

constexpr char kImageMagic[] = "SYNTHETIC FPGA IMAGE\n";
// Limit of 4 MiB for a collected image; a chunk that would pass it is left out whole.
constexpr size_t kMaxImage = 4u << 20;

// The next "key=" value in the header text, or an empty string.
std::string Field(const std::string& text, const char* key) {
  // The leading newline ties the key to the start of a line, so "name" does not match inside
  // "filename=". The first field is found too, because the magic itself ends in a newline.
  const std::string k = std::string("\n") + key + "=";
  const size_t at = text.find(k);
  if (at == std::string::npos) return {};
  const size_t start = at + k.size();
  const size_t end = text.find('\n', start);
  // A value without its closing newline counts as absent, so one cut off by the 256-byte header
  // limit is not half read.
  if (end == std::string::npos) return {};
  return text.substr(start, end - start);
}

}  // namespace

ImageHeader ParseImageHeader(const uint8_t* data, size_t len) {
  ImageHeader h;
  const size_t magicLen = sizeof(kImageMagic) - 1;
  if (!data || len < magicLen || std::memcmp(data, kImageMagic, magicLen) != 0) return h;
  const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(len, 256));
  h.name = Field(text, "name");
  const std::string v = Field(text, "version");
  const std::string b = Field(text, "bytes");
  // All three fields are required. On this return name may already be filled in, so callers must
  // test valid first.
  if (h.name.empty() || v.empty() || b.empty()) return h;
  // Base 0 accepts hex, so "0x0102" gives 258; the byte count is read as decimal.
  h.version = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 0));
  h.bytes = std::strtoul(b.c_str(), nullptr, 10);
  h.valid = true;
  return h;
}

// ---- LogicModel -----------------------------------------------------------------

std::unique_ptr<LogicModel> LogicModel::Make(const LogicConfig& config) {
  switch (config.kind) {
    case LogicKind::kCpld:
      return std::make_unique<MachXO2Model>(config);
    case LogicKind::kSelfLoadingFpga:
      return std::make_unique<SelfLoadingFpgaModel>(config);
    case LogicKind::kPassiveFpga:
      break;
  }
  return std::make_unique<PassiveFpgaModel>(config);
}

// 0xA0 opens the bridge and 0xA1 closes it, each answered with a single 0 byte. False means the
// request is not one this model handles.
bool LogicModel::BridgeIn(uint16_t index, uint16_t value, size_t len,
                          std::vector<uint8_t>* reply) {
  (void)value, (void)len;
  if (index == 0xA0 || index == 0xA1) {
    bridgeOpen_ = index == 0xA0;
    *reply = {0};
    return true;
  }
  return false;
}

bool LogicModel::BridgeOut(uint16_t index, uint16_t value, const uint8_t* data, size_t len) {
  (void)index, (void)value, (void)data, (void)len;
  return false;
}

bool LogicModel::ConfigData(uint16_t flags, const uint8_t* data, size_t len) {
  (void)flags, (void)data, (void)len;
  return false;
}

// Records the image and its version but leaves configured_ to the caller, since a load can still
// be made to fail. An image without a readable header gets the configured fallback version.
void LogicModel::Loaded(const std::vector<uint8_t>& image) {
  image_ = image;
  ++loads_;
  const ImageHeader h = ParseImageHeader(image.data(), image.size());
  version_ = h.valid ? h.version : cfg_.versionAfterLoad;
}

// ---- passive FPGA -----------------------------------------------------------------

PassiveFpgaModel::PassiveFpgaModel(const LogicConfig& c)
    : LogicModel(c), state_(c.configured ? State::kConfigured : State::kUnconfigured) {}

// A low level on the program line resets the FPGA, and the following high level starts either a
// boot from flash or the wait for host data. The boot-select level is remembered, so it has to be
// driven before the program line is released.
void PassiveFpgaModel::LineDriven(uint8_t line, uint8_t level) {
  if (cfg_.bootSelectLine >= 0 && line == cfg_.bootSelectLine) bootSelect_ = level;
  if (line != cfg_.programLine) return;
  if (level == 0) {
    state_ = State::kReset;
    configured_ = false;
    rx_.clear();
    return;
  }
  // A high level counts just as the end of a reset; driving it again does not restart a load in
  // progress.
  if (state_ != State::kReset) return;
  if (cfg_.bootSelectLine >= 0 && bootSelect_ == 0) {
    BootFromFlash();
    return;
  }
  state_ = State::kWaitReady;
  readyPolls_ = cfg_.readyDelayPolls;
}

// Reads 256 bytes to learn the image length, then the whole image. Without a readFlash callback
// the header is empty and invalid, so the second read is not reached.
void PassiveFpgaModel::BootFromFlash() {
  std::vector<uint8_t> head = readFlash ? readFlash(0, 256) : std::vector<uint8_t>{};
  const ImageHeader h = ParseImageHeader(head.data(), head.size());
  if (!h.valid || h.bytes > kMaxImage) {
    state_ = State::kUnconfigured;
    return;
  }
  Loaded(readFlash(0, h.bytes));
  configured_ = true;
  state_ = State::kConfigured;
}

bool PassiveFpgaModel::LineRead(uint8_t line, uint8_t* level) {
  if (line == cfg_.readyLine) {
    switch (state_) {
      case State::kWaitReady:
        // With readyDelayPolls 2 the first two reads give 0 and the third gives 1; with 0 the
        // first read is ready. A negative delay keeps the line low for good.
        if (readyPolls_ >= 0 && --readyPolls_ < 0) state_ = State::kReceiving;
        *level = state_ == State::kReceiving ? 1 : 0;
        break;
      case State::kReceiving:
      case State::kConfigured:
        *level = 1;
        break;
      default:
        *level = 0;
    }
    return true;
  }
  if (line == cfg_.doneLine || (cfg_.doneAliasLine >= 0 && line == cfg_.doneAliasLine)) {
    // Completion is worked out when the done line is read, not when data arrives, and not before
    // at least one byte has come in.
    if (state_ == State::kReceiving && !rx_.empty()) {
      const ImageHeader h = ParseImageHeader(rx_.data(), rx_.size());
      bool complete = false;
      if (h.valid) {
        // An image with a header is done once its stated byte count has arrived. Other data is
        // done after a number of polls: with doneDelayPolls 2 the third read completes it, and a
        // negative value leaves it unfinished.
        complete = rx_.size() >= h.bytes;
      } else if (cfg_.doneDelayPolls >= 0) {
        complete = donePolls_-- <= 0;
      }
      if (complete) {
        Loaded(rx_);
        configured_ = true;
        state_ = State::kConfigured;
      }
    }
    *level = state_ == State::kConfigured ? 1 : 0;
    return true;
  }
  return false;
}

bool PassiveFpgaModel::ConfigData(uint16_t flags, const uint8_t* data, size_t len) {
  (void)flags;
  if (!bridgeOpen_) return false;
  if (state_ != State::kReceiving) return true;  // the FPGA ignores it
  if (cfg_.rejectImage) {
    // In this state both ready and done read 0, until the program line is pulled low again.
    state_ = State::kError;
    return true;
  }
  if (rx_.size() + len <= kMaxImage) rx_.insert(rx_.end(), data, data + len);
  // Each chunk restarts the count, so the done delay runs from the last data received.
  donePolls_ = cfg_.doneDelayPolls;
  return true;
}

// ---- MachXO2 ----------------------------------------------------------------------

MachXO2Model::MachXO2Model(const LogicConfig& c) : LogicModel(c) {
  // All pages start as zeros, which is this model's erased state.
  st_.cfg.assign(c.cpldCfgPages, {});
  st_.ufm.assign(c.cpldUfmPages, {});
  st_.programDone = c.configured;
  st_.userCode = 0x00002201;
  // A programmed part: pages hold something other than the erased zeros.
  if (c.configured)
    for (size_t i = 0; i < st_.cfg.size(); ++i) st_.cfg[i].fill(static_cast<uint8_t>(i | 1));
}

// Reading has a side effect: each read while busy uses up one poll. With cpldBusyPolls 3, bit 12
// is set in three reads and clear in the fourth.
uint32_t MachXO2Model::StatusWord() {
  uint32_t s = 0;
  if (st_.programDone) s |= 1u << 8;
  if (st_.enabled) s |= 1u << 9;
  if (busyPolls_ > 0) {
    s |= 1u << 12;
    --busyPolls_;
  }
  if (cfg_.cpldFailStatus) s |= 1u << 13;
  st_.status = s;
  return s;
}

// The first byte is the opcode and data starts at byte 4, which is why a 16-byte page needs a
// command of at least 20 bytes. Opcodes without an answer return an empty vector. Every opcode is
// logged, even when it has no effect.
std::vector<uint8_t> MachXO2Model::Execute(const std::vector<uint8_t>& cmd) {
  if (cmd.empty()) return {};
  const uint8_t op = cmd[0];
  st_.opcodes.push_back(op);
  auto page = [&](size_t at) {
    std::array<uint8_t, 16> p{};
    if (cmd.size() >= at + 16) std::memcpy(p.data(), cmd.data() + at, 16);
    return p;
  };
  auto be32 = [](uint32_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  switch (op) {
    // Erasing and programming do nothing until one of these has set enabled; reads and the refresh
    // work without it.
    case 0x74:
    case 0xC6:
      st_.enabled = true;
      break;
    case 0x26:
      st_.enabled = false;
      break;
    case 0x0E:
      if (!st_.enabled) break;
      // The second byte selects what is erased: 0x04 the configuration pages, 0x08 the UFM pages,
      // 0x0C both. programDone is cleared whatever the selection.
      if (cmd.size() > 1 && (cmd[1] & 0x04))
        for (auto& p : st_.cfg) p.fill(0);
      if (cmd.size() > 1 && (cmd[1] & 0x08))
        for (auto& p : st_.ufm) p.fill(0);
      st_.programDone = false;
      ++st_.erases;
      busyPolls_ = cfg_.cpldBusyPolls;
      break;
    case 0x46:
      cfgAddr_ = 0;
      ufmSector_ = false;
      break;
    case 0x47:
      ufmAddr_ = 0;
      ufmSector_ = true;
      break;
    case 0x70:
      if (st_.enabled && cfgAddr_ < st_.cfg.size() && cmd.size() >= 20) st_.cfg[cfgAddr_] = page(4);
      // Advances even when the write was refused or lies past the end, so page numbers keep in
      // step with the commands sent.
      ++cfgAddr_;
      break;
    case 0x73: {
      std::array<uint8_t, 16> p{};
      if (cfgAddr_ < st_.cfg.size()) p = st_.cfg[cfgAddr_];
      // The damage is done to the reply and not to the stored page, so each readback of that page
      // shows the same error.
      if (static_cast<int>(cfgAddr_) == cfg_.cpldCorruptPage) p[0] ^= 0x5A;
      ++cfgAddr_;
      return {p.begin(), p.end()};
    }
    case 0xC9:
      if (st_.enabled && ufmAddr_ < st_.ufm.size() && cmd.size() >= 20) st_.ufm[ufmAddr_] = page(4);
      ++ufmAddr_;
      break;
    case 0xCA: {
      std::array<uint8_t, 16> p{};
      if (ufmAddr_ < st_.ufm.size()) p = st_.ufm[ufmAddr_];
      ++ufmAddr_;
      return {p.begin(), p.end()};
    }
    case 0xE4:
      if (st_.enabled && cmd.size() >= 12) std::memcpy(st_.featureRow.data(), cmd.data() + 4, 8);
      break;
    case 0xE7:
      return {st_.featureRow.begin(), st_.featureRow.end()};
    case 0xF8:
      if (st_.enabled && cmd.size() >= 6) std::memcpy(st_.feabits.data(), cmd.data() + 4, 2);
      break;
    case 0xFB:
      return {st_.feabits.begin(), st_.feabits.end()};
    case 0x5E:
      if (st_.enabled) st_.programDone = true;
      break;
    case 0xCE:
      if (st_.enabled) st_.secured = true;
      break;
    case 0x79: {
      ++st_.refreshes;
      const bool blank = std::all_of(st_.cfg.begin(), st_.cfg.end(), [](const auto& p) {
        return std::all_of(p.begin(), p.end(), [](uint8_t b) { return b == 0; });
      });
      // The part comes up if programDone is set and at least one configuration page is not all
      // zeros. The version changes just for a part that was erased before, so a plain refresh
      // keeps the old one.
      configured_ = st_.programDone && !blank;
      if (configured_ && st_.erases > 0) version_ = cfg_.cpldVersionAfterProgram;
      break;
    }
    case 0x3C:
      return be32(StatusWord());
    case 0xC0:
      return be32(st_.userCode);
    default:
      break;  // 0xFF and unknown opcodes do nothing
  }
  return {};
}

// A write that ends the transfer runs at once and its answer is dropped. Otherwise the command is
// held back for the read that follows, and a second such write replaces it.
bool MachXO2Model::I2cWrite(const uint8_t* data, size_t len, bool end) {
  std::vector<uint8_t> cmd(data, data + len);
  if (end) {
    hasPending_ = false;
    Execute(cmd);
  } else {
    pending_ = std::move(cmd);
    hasPending_ = true;
  }
  return true;
}

// Runs the held command now and fails if there is none, so one write serves one read. The answer
// is a byte 8 followed by len - 1 bytes, cut or padded with zeros: len 5 after opcode 0x3C gives
// the 8 and the four status bytes.
bool MachXO2Model::I2cRead(size_t len, bool end, std::vector<uint8_t>* reply) {
  (void)end;
  if (!hasPending_) return false;
  hasPending_ = false;
  std::vector<uint8_t> bytes = Execute(pending_);
  reply->assign(1, 8);
  bytes.resize(len > 0 ? len - 1 : 0, 0);
  reply->insert(reply->end(), bytes.begin(), bytes.end());
  return true;
}

// ---- self-loading FPGA --------------------------------------------------------------

SelfLoadingFpgaModel::SelfLoadingFpgaModel(const LogicConfig& c) : LogicModel(c) {}

namespace {
constexpr uint32_t kFlashMarker = 0x4E315747;  // bytes 4E 31 57 47 as sent
}

// Opening and closing go to the base class, because they must work while the bridge is closed. Any
// other request on a closed bridge is handled, but answered with 1 instead of 0.
bool SelfLoadingFpgaModel::BridgeIn(uint16_t index, uint16_t value, size_t len,
                                    std::vector<uint8_t>* reply) {
  if (index == 0xA0 || index == 0xA1) return LogicModel::BridgeIn(index, value, len, reply);
  if (!bridgeOpen_) {
    *reply = {1};
    return true;
  }
  switch (index) {
    case 0xA2: {
      const uint8_t instr = static_cast<uint8_t>(value);
      instructions_.push_back(instr);
      lastInstr_ = instr;
      switch (instr) {
        case 0x15:
          configMode_ = true;
          break;
        case 0x05:
          // The configuration is cleared just in config mode, so 0x15 has to come before 0x05,
          // 0x17 and 0x75 for them to act.
          if (configMode_) {
            configured_ = false;
            sram_.clear();
          }
          break;
        case 0x17:
          if (configMode_) {
            sramWriting_ = true;
            sramComplete_ = false;
            sram_.clear();
          }
          break;
        case 0x3A:
          configMode_ = false;
          // An image whose final chunk was not seen is not loaded, and configured_ stays as it
          // was. With sramLoadFails the image and version are recorded, yet the FPGA stays
          // unconfigured.
          if (sramWriting_ && sramComplete_) {
            Loaded(sram_);
            configured_ = !cfg_.sramLoadFails;
          }
          sramWriting_ = false;
          break;
        case 0x3C: {
          // The first word must be the marker, and the image is taken from the second word on.
          // BridgeOut packs the first byte sent as the highest, while this loop takes the lowest
          // first: bytes sent as 04 03 02 01 load as 01 02 03 04.
          if (!eflash_.empty() && eflash_[0] == kFlashMarker) {
            std::vector<uint8_t> bytes;
            for (size_t i = 1; i < eflash_.size(); ++i)
              for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(eflash_[i] >> (8 * b)));
            Loaded(bytes);
            configured_ = true;
          } else {
            configured_ = false;
          }
          break;
        }
        case 0x75:
          if (configMode_) eflash_.clear();
          break;
        case 0x71:
          // The next bridge write is then taken as an address, even if an earlier page was left
          // half done.
          pageStep_ = 0;
          break;
        default:
          break;
      }
      *reply = {0};
      return true;
    }
    case 0xA3: {
      uint32_t w = 0;
      if (lastInstr_ == 0x11) w = cfg_.idCode;
      if (lastInstr_ == 0x41) w = StatusWord();
      // The register chosen by the last instruction is sent lowest byte first. Bytes past the
      // fourth, or after another instruction, are 0.
      reply->assign(len, 0);
      for (size_t i = 0; i < len && i < 4; ++i) (*reply)[i] = static_cast<uint8_t>(w >> (8 * i));
      return true;
    }
    case 0xA4:
      *reply = {0};
      return true;
    default:
      return false;
  }
}

bool SelfLoadingFpgaModel::BridgeOut(uint16_t index, uint16_t value, const uint8_t* data,
                                     size_t len) {
  (void)value;
  if (index != 0xA3 || !bridgeOpen_) return false;
  if (lastInstr_ != 0x71) return true;
  // A page takes two writes: a 4-byte address, lowest byte first, then the data. The address
  // counts 32-bit words, as it indexes eflash_ directly.
  if (pageStep_ == 0 && len == 4) {
    pageAddr_ = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    pageStep_ = 1;
  } else if (pageStep_ == 1) {
    const size_t words = len / 4;
    // Grows the flash on demand, and words skipped over read as 0xFFFFFFFF.
    if (eflash_.size() < pageAddr_ + words) eflash_.resize(pageAddr_ + words, 0xFFFFFFFF);
    for (size_t i = 0; i < words; ++i) {
      const uint8_t* b = data + 4 * i;
      eflash_[pageAddr_ + i] = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    }
    // The next page may follow with its own address, without sending 0x71 again.
    pageStep_ = 0;
  }
  return true;
}

bool SelfLoadingFpgaModel::ConfigData(uint16_t flags, const uint8_t* data, size_t len) {
  // Logged before the checks, so the flags of refused chunks are kept as well.
  chunkFlags_.push_back(flags);
  if (!sramWriting_ || !bridgeOpen_) return false;
  if (flags & 0x001) sram_.clear();
  if (sram_.size() + len <= kMaxImage) sram_.insert(sram_.end(), data, data + len);
  // Both bits are needed: 0x500 marks the image complete, while 0x100 or 0x400 alone does not. The
  // load itself waits for instruction 0x3A.
  if ((flags & 0x500) == 0x500) sramComplete_ = true;
  return true;
}

// ---- PLL port ----------------------------------------------------------------------

PllPortModel::PllPortModel(const LogicConfig& c)
    : neverLocks_(c.pllNeverLocks), corrupt_(c.pllCorruptAddress) {
  // Gives each address a different start value, such as 0xA55A at 0 and 0xA44B at 1, so a read
  // from the wrong address shows.
  for (size_t a = 0; a < port_.size(); ++a) port_[a] = static_cast<uint16_t>(0xA55A ^ (a * 0x0111));
}

// Registers 7 and 8 just hold the address and data; writing 1 or 2 to register 6 performs the read
// or write, so it has to come last.
bool PllPortModel::Write(uint16_t reg, uint16_t value) {
  switch (reg) {
    case 7:
      // Bit 0 is the reset and the seven bits above it the address: 0x0B gives address 5 with
      // reset on.
      address_ = static_cast<uint8_t>((value >> 1) & 0x7F);
      reset_ = (value & 1) != 0;
      return true;
    case 8:
      dataIn_ = value;
      return true;
    case 6:
      if (value == 1) {
        ++reads_;
        dataOut_ = port_[address_];
        // Flips a bit in the value read out and leaves the stored one intact, so a write to this
        // address fails its readback check.
        if (address_ == corrupt_) dataOut_ ^= 0x0001;
      } else if (value == 2) {
        ++writes_;
        port_[address_] = dataIn_;
      }
      return true;
    default:
      return false;
  }
}

// Register 9 returns what the last read through register 6 fetched; changing the address alone
// does not refresh it.
bool PllPortModel::Read(uint16_t reg, uint16_t* value) const {
  if (reg == 9) {
    *value = dataOut_;
    return true;
  }
  if (reg == 131) {
    *value = Locked() ? 1 : 0;
    return true;
  }
  return false;
}

}  // namespace usbsim
