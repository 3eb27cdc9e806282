// The programmable logic of a simulated USB camera, as the controller sees
// it: a passive FPGA loaded through the configuration bridge, a Lattice
// MachXO2 CPLD behind its sysCONFIG port at I2C 0x40, or a self-loading FPGA
// behind the JTAG-instruction bridge. Also the FPGA's PLL reconfiguration
// port and the I2C clock chip at 0x41.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace usbsim {

enum class LogicKind {
  kPassiveFpga,      // loaded through 0xE3 A0 / 0xE4 / 0xE3 A1 at every power-up
  kCpld,             // MachXO2 with non-volatile configuration
  kSelfLoadingFpga,  // loads itself from its embedded flash (JTAG bridge)
};

struct LogicConfig {
  LogicKind kind = LogicKind::kPassiveFpga;
  bool configured = true;     // holds a configuration at power-up
  uint16_t version = 0x1306;  // FPGA register 129 while configured
  // Version after a load whose data carries no synthetic header.
  uint16_t versionAfterLoad = 0x1306;

  // Passive FPGA lines (controller's GPIO numbers).
  uint8_t programLine = 64;
  uint8_t readyLine = 67;
  uint8_t doneLine = 65;
  int doneAliasLine = -1;   // a second line wired to done (when >= 0)
  int bootSelectLine = -1;  // when >= 0: low at the program pulse boots from flash
  int readyDelayPolls = 2;  // ready-line reads after the pulse before it rises; -1 never
  int doneDelayPolls = 2;   // done-line reads after headerless data before done; -1 never
  bool rejectImage = false; // the load fails: ready falls, done stays low

  // MachXO2
  size_t cpldCfgPages = 2175;
  size_t cpldUfmPages = 512;
  int cpldBusyPolls = 1;        // status reads showing busy after erase
  bool cpldFailStatus = false;  // the fail bit is set in every status read
  int cpldCorruptPage = -1;     // reads of this configuration page come back altered
  uint16_t cpldVersionAfterProgram = 0x2201;

  // Self-loading FPGA
  uint32_t idCode = 0x0100981B;
  bool sramLoadFails = false;  // a loaded SRAM image never reports done

  // PLL reconfiguration port on FPGA registers 6-9 and 131
  bool pllPort = true;
  bool pllNeverLocks = false;
  int pllCorruptAddress = -1;  // read-back of this port address differs
};

// A configuration image as the simulated logic parses it: images made for
// these tests start with a text header naming them and their version.
struct ImageHeader {
  bool valid = false;
  std::string name;
  uint16_t version = 0;
  size_t bytes = 0;  // total length the header declares
};
ImageHeader ParseImageHeader(const uint8_t* data, size_t len);

class LogicModel {
 public:
  explicit LogicModel(const LogicConfig& config) : cfg_(config) {
    configured_ = config.configured;
    version_ = config.version;
  }
  virtual ~LogicModel() = default;

  // The controller drove an output line (level written to an output).
  virtual void LineDriven(uint8_t line, uint8_t level) { (void)line, (void)level; }
  // The controller reads an input line the logic drives; false: not ours.
  virtual bool LineRead(uint8_t line, uint8_t* level) {
    (void)line, (void)level;
    return false;
  }
  // Request 0xE3: IN fills `reply`; false stalls the request.
  virtual bool BridgeIn(uint16_t index, uint16_t value, size_t len, std::vector<uint8_t>* reply);
  virtual bool BridgeOut(uint16_t index, uint16_t value, const uint8_t* data, size_t len);
  // Request 0xE4: configuration data; false stalls it.
  virtual bool ConfigData(uint16_t flags, const uint8_t* data, size_t len);
  // I2C at the logic's own address (0x40 for the CPLD); false: no device.
  virtual bool I2cWrite(const uint8_t* data, size_t len, bool end) {
    (void)data, (void)len, (void)end;
    return false;
  }
  virtual bool I2cRead(size_t len, bool end, std::vector<uint8_t>* reply) {
    (void)len, (void)end, (void)reply;
    return false;
  }

  bool Configured() const { return configured_; }
  uint16_t Version() const { return version_; }
  LogicKind Kind() const { return cfg_.kind; }
  const LogicConfig& Config() const { return cfg_; }
  // The last image received through 0xE4 (or the flash it booted from).
  const std::vector<uint8_t>& LoadedImage() const { return image_; }
  uint32_t LoadCount() const { return loads_; }
  bool BridgeOpen() const { return bridgeOpen_; }

  // Set by the camera: reads the camera's serial flash (for flash boot).
  std::function<std::vector<uint8_t>(uint32_t, size_t)> readFlash;

  static std::unique_ptr<LogicModel> Make(const LogicConfig& config);

 protected:
  void Loaded(const std::vector<uint8_t>& image);

  LogicConfig cfg_;
  bool configured_ = false;
  uint16_t version_ = 0;
  bool bridgeOpen_ = false;
  std::vector<uint8_t> image_;
  uint32_t loads_ = 0;
};

class PassiveFpgaModel : public LogicModel {
 public:
  explicit PassiveFpgaModel(const LogicConfig& c);
  void LineDriven(uint8_t line, uint8_t level) override;
  bool LineRead(uint8_t line, uint8_t* level) override;
  bool ConfigData(uint16_t flags, const uint8_t* data, size_t len) override;

  enum class State { kConfigured, kUnconfigured, kReset, kWaitReady, kReceiving, kError };
  State GetState() const { return state_; }

 private:
  void BootFromFlash();
  State state_;
  int readyPolls_ = 0;
  int donePolls_ = 0;
  std::vector<uint8_t> rx_;
  uint8_t bootSelect_ = 1;
};

class MachXO2Model : public LogicModel {
 public:
  explicit MachXO2Model(const LogicConfig& c);
  bool I2cWrite(const uint8_t* data, size_t len, bool end) override;
  bool I2cRead(size_t len, bool end, std::vector<uint8_t>* reply) override;

  struct State {
    bool enabled = false;   // ISC_ENABLE / ISC_ENABLE_X seen, no ISC_DISABLE since
    bool programDone = true;
    bool secured = false;
    uint32_t status = 0;
    std::vector<std::array<uint8_t, 16>> cfg;
    std::vector<std::array<uint8_t, 16>> ufm;
    std::array<uint8_t, 8> featureRow{};
    std::array<uint8_t, 2> feabits{};
    uint32_t userCode = 0;
    uint32_t erases = 0;
    uint32_t refreshes = 0;
    std::vector<uint8_t> opcodes;  // every opcode received, in order
  };
  const State& GetState() const { return st_; }
  State& MutableState() { return st_; }

 private:
  std::vector<uint8_t> Execute(const std::vector<uint8_t>& cmd);
  uint32_t StatusWord();
  State st_;
  std::vector<uint8_t> pending_;
  bool hasPending_ = false;
  int busyPolls_ = 0;
  size_t cfgAddr_ = 0;
  size_t ufmAddr_ = 0;
  bool ufmSector_ = false;
};

class SelfLoadingFpgaModel : public LogicModel {
 public:
  explicit SelfLoadingFpgaModel(const LogicConfig& c);
  bool BridgeIn(uint16_t index, uint16_t value, size_t len, std::vector<uint8_t>* reply) override;
  bool BridgeOut(uint16_t index, uint16_t value, const uint8_t* data, size_t len) override;
  bool ConfigData(uint16_t flags, const uint8_t* data, size_t len) override;

  static constexpr uint32_t kDone = 0x2000;
  uint32_t StatusWord() const { return configured_ ? kDone : 0; }
  // The embedded flash as 32-bit words in the order they were sent.
  const std::vector<uint32_t>& EmbeddedFlash() const { return eflash_; }
  std::vector<uint8_t> Instructions() const { return instructions_; }
  std::vector<uint16_t> ChunkFlags() const { return chunkFlags_; }

 private:
  bool configMode_ = false;
  uint8_t lastInstr_ = 0;
  int pageStep_ = 0;  // after 0x71: 0 expects the address, 1 the page
  uint32_t pageAddr_ = 0;
  bool sramWriting_ = false;
  bool sramComplete_ = false;
  std::vector<uint8_t> sram_;
  std::vector<uint32_t> eflash_;
  std::vector<uint8_t> instructions_;
  std::vector<uint16_t> chunkFlags_;
};

// The FPGA's PLL dynamic reconfiguration port: register 7 holds the port
// address (bits 7..1) and the reset (bit 0), register 8 the data to write,
// register 6 strobes (1 read, 2 write), register 9 the data read, register
// 131 bit 0 the lock.
class PllPortModel {
 public:
  explicit PllPortModel(const LogicConfig& c);
  // True when the register belongs to the port.
  bool Write(uint16_t reg, uint16_t value);
  bool Read(uint16_t reg, uint16_t* value) const;
  uint16_t Port(uint8_t address) const { return port_[address & 0x7F]; }
  void SetPort(uint8_t address, uint16_t value) { port_[address & 0x7F] = value; }
  bool HeldInReset() const { return reset_; }
  uint32_t PortWrites() const { return writes_; }
  uint32_t PortReads() const { return reads_; }
  bool Locked() const { return !reset_ && !neverLocks_; }
  void SetNeverLocks(bool v) { neverLocks_ = v; }

 private:
  std::array<uint16_t, 128> port_{};
  uint8_t address_ = 0;
  bool reset_ = false;
  uint16_t dataIn_ = 0;
  uint16_t dataOut_ = 0;
  bool neverLocks_ = false;
  int corrupt_ = -1;
  uint32_t writes_ = 0;
  uint32_t reads_ = 0;
};

// A clock synthesiser at I2C 0x41 taking (register, value) byte pairs.
class ClockChipModel {
 public:
  void Write(const uint8_t* data, size_t len) {
    for (size_t i = 0; i + 1 < len; i += 2) regs_[data[i]] = data[i + 1];
  }
  const std::map<uint8_t, uint8_t>& Regs() const { return regs_; }

 private:
  std::map<uint8_t, uint8_t> regs_;
};

}  // namespace usbsim
