/*
 * Turns a board type and a sensor type into a camera configuration and the contents of its
 * identity storage. BoardConfig overrides what differs by board: logic lines, size registers,
 * mosaic, trigger map and frame pacing. The IMX290 functions compute frame time and exposure from
 * the registers passed at each call, so they follow what the driver last programmed.
 * WriteFactoryStorage needs a model that already exists, and picks flash or EEPROM by device type.
 */
#include "sim/usb/UsbSimBoards.h"

#include "sim/gige/SimSensorTypes.h"

#include <cmath>

#include "sim/gige/FlashBlockBuilder.h"
#include "sim/usb/EepromImageBuilder.h"

namespace usbsim {
namespace {

// Joins three consecutive registers of one byte each, lowest first; 0x65, 0x04, 0x00 give 0x000465
// = 1125. A missing register counts as 0.
uint32_t Reg24(const RegisterFile& f, uint16_t low) {
  auto at = [&f](uint16_t r) -> uint32_t {
    auto it = f.find(r);
    return it == f.end() ? 0 : (it->second & 0xFF);
  };
  return at(low) | (at(static_cast<uint16_t>(low + 1)) << 8) | (at(static_cast<uint16_t>(low + 2)) << 16);
}

bool Cpld(int type) { return type == 8 || type == 9 || type == 108 || (type >= 300 && type <= 306); }

bool Imx290(uint32_t sensorType) {
  return sensorType == 13 || sensorType == 14 || sensorType == 36 || sensorType == 37;
}

bool Imx290Mono(uint32_t sensorType) { return sensorType == 36 || sensorType == 37; }

uint32_t Reg16(const RegisterFile& f, uint16_t low) {
  auto at = [&f](uint16_t r) -> uint32_t {
    auto it = f.find(r);
    return it == f.end() ? 0 : (it->second & 0xFF);
  };
  return at(low) | (at(static_cast<uint16_t>(low + 1)) << 8);
}

// Board groups of the trigger and line registers.
bool GroupF(int t) { return (t >= 1 && t <= 7) || (t >= 100 && t <= 108); }
bool GroupA(int t) { return t == 300 || t == 301 || t == 302 || t == 305; }
bool GroupB(int t) { return t == 304 || t == 306; }

constexpr RegPart kNone{};
constexpr RegValue kNoValue{{kNone, kNone}};

}  // namespace

CameraConfig BoardConfig(const SimCameraSpec& spec) {
  CameraConfig cfg;
  cfg.deviceType = spec.deviceType;
  LogicConfig& l = cfg.logic;
  const int t = spec.fpgaType;
  l.configured = spec.logicLoaded;
  if (t == 100 || t == 101 || t == 107) {
    l.programLine = 25, l.readyLine = 23, l.doneLine = 27;
  } else {
    l.programLine = 64, l.readyLine = 67, l.doneLine = 65;
  }
  if (t == 106) l.doneAliasLine = 27;
  if (t == 7) l.bootSelectLine = 16;
  if (Cpld(t)) {
    l.kind = t == 108 ? LogicKind::kSelfLoadingFpga : LogicKind::kCpld;
    // Overrides spec.logicLoaded: these boards have their logic at power-up whatever the spec
    // says.
    l.configured = true;
    l.version = t == 108 ? 0x1305 : 0x2201;
    l.pllPort = false;
    cfg.scene.bytesHighReg = 1;
    cfg.scene.bytesLowReg = 2;
  }
  // On the FPGA boards bit 5 of the input configuration word (register 19)
  // packs 12-bit samples in two bytes.
  if (!Cpld(t) && t != 303) cfg.scene.wideSamplesBit = 0x20;
  cfg.scene.headerBytes = t == 0 ? 0 : 16;
  cfg.scene.width = 1920;
  // The IMX290's colour filter starts with green, red; mono sensors have none.
  const tavo_sim::SensorTypeFacts* facts = tavo_sim::FindSensorType(spec.sensorType);
  cfg.scene.mono = Imx290Mono(spec.sensorType) || (facts && facts->mono);
  // Mono types 36 and 37 get this order too, without effect, because Fill looks at the mono flag
  // first.
  if (Imx290(spec.sensorType)) cfg.scene.order = BayerOrder::kGRBG;
  cfg.triggerIo = TriggerIoMapFor(t);
  const double clock = Imx290(spec.sensorType) ? Imx290SensorClock(t) : 0.0;
  // With an unknown clock frameTimeUs is not set here. The lambda copies the clock, since it
  // outlives this function.
  if (clock > 0)
    cfg.scene.frameTimeUs = [clock](const RegisterView& regs) { return Imx290FrameTimeUs(regs, clock); };
  return cfg;
}

TriggerIoMap TriggerIoMapFor(int t) {
  TriggerIoMap m;  // group F
  // Type 108 returns here as well, although BoardConfig gives it the CPLD size registers.
  if (GroupF(t)) return m;
  if (GroupA(t) || t == 8 || t == 9) {
    m.configReg = 10;
    // One 24-bit output: register 7 holds the high bytes of its two times.
    m.outputDelay = {{{{{7, 0xFF00, 16}, {9, 0xFFFF, 0}}}, kNoValue}};
    m.outputWidth = {{{{{7, 0x00FF, 16}, {8, 0xFFFF, 0}}}, kNoValue}};
    // Type 9 takes four more bits from register 18, placed above the sixteen of register 11.
    m.pulseWidth = {{{11, 0xFFFF, 0}, t == 9 ? RegPart{18, 0x000F, 16} : kNone}};
    if (t == 8) {
      m.frameCount = m.jitter = m.delay = kNoValue;
    } else {
      m.frameCount = {{{3, 0xFFFF, 0}, kNone}};
      m.jitter = {{{4, 0xFFFF, 0}, kNone}};
      m.delay = {{{5, 0x00FF, 16}, {6, 0xFFFF, 0}}};
    }
    return m;
  }
  // The other boards have no trigger timing registers.
  m.frameCount = m.jitter = m.delay = m.pulseWidth = kNoValue;
  if (GroupB(t)) {
    m.configReg = 6;
    m.outputDelay = m.outputWidth = {{kNoValue, kNoValue}};
    // 306 counts frames in the high byte of its configuration word.
    if (t == 306) m.frameCount = {{{6, 0xFF00, 0}, kNone}};
  }
  return m;  // 303 and the rest keep group F's configuration and outputs
}

double Imx290SensorClock(int fpgaType) {
  switch (fpgaType) {
    case 4:
    case 5:
    case 102:
    case 105:
      return 36705882.0;
    case 108:
      return 36400000.0;
    default:
      return 0.0;  // clocks that depend on the output depth or sensor count
  }
}

double Imx290FrameTimeUs(const RegisterView& regs, double sensorClockHz) {
  constexpr uint16_t kVMax = 0x3018, kHMax = 0x301C;
  const uint32_t vmax = Reg24(regs.sensor, kVMax) & 0xFFFFF;
  const uint32_t hmax = Reg16(regs.sensor, kHMax);
  if (vmax == 0 || hmax == 0 || sensorClockHz <= 0) return 0.0;
  // VMAX 1125, HMAX 4400 and a 36705882 Hz clock give 4.95e12 / 146823528, about 33714
  // microseconds.
  return static_cast<double>(vmax) * hmax * 1e6 / (4.0 * sensorClockHz);
}

void WriteFactoryStorage(UsbCameraModel& model, const SimCameraSpec& spec) {
  tavo_sim::StoredIdentity id;
  id.serial[0] = spec.serial;
  id.friendlyName = spec.friendlyName;
  id.productSeries = "SIM";
  id.productName = "SIM-USB";
  id.portType = spec.deviceType == 0x1301 ? "USB3.0" : "USB2.0";
  // Device type in the high half, sensor type in the low: 0x1201 and 14 give 0x1201000E.
  id.deviceId = (static_cast<uint32_t>(spec.deviceType) << 16) | (spec.sensorType & 0xFFFF);
  id.sensorType = spec.sensorType;
  id.property = tavo_sim::PropertyImage::Factory(spec.boardId);
  // A sensor type without an entry leaves the model's sensor registers as they were.
  if (const tavo_sim::SensorTypeFacts* facts = tavo_sim::FindSensorType(spec.sensorType))
    for (const tavo_sim::SensorIdRegister& r : facts->idRegisters) model.SetSensorReg(r.reg, r.value);
  if (spec.deviceType == 0x1301) {
    const std::vector<uint8_t> flash =
        tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kUsb3, model.Config().flashBytes)
            .Identity(id)
            .Build();
    model.WriteFlash(0, flash.data(), flash.size());
  } else {
    const std::vector<uint8_t> eeprom =
        tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Identity(id).Build();
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
  }
}

// BoardConfig does not install this function; a caller has to assign it to the scene's response.
double Imx290Response(const RegisterView& regs) {
  constexpr uint16_t kGain = 0x3014, kHcg = 0x3009, kVMax = 0x3018, kShs1 = 0x3020;
  const uint32_t vmax = Reg24(regs.sensor, kVMax) & 0x3FFFF;
  const uint32_t shs = Reg24(regs.sensor, kShs1) & 0x3FFFF;
  // With SHS1 at or above VMAX the unsigned difference would wrap to a huge number, so one line is
  // used instead.
  const double lines = vmax > shs ? static_cast<double>(vmax - shs) : 1.0;
  auto it = regs.sensor.find(kGain);
  double db = it == regs.sensor.end() ? 0.0 : 0.3 * (it->second & 0xFF);
  auto h = regs.sensor.find(kHcg);
  if (h != regs.sensor.end() && (h->second & 0x10)) db += 6.0;
  // VMAX 1125, SHS1 125 and gain code 20 give 1000 lines and 6 dB, a response of about 2.0; the
  // conversion gain bit raises it to 12 dB, about 4.0.
  return lines / 1000.0 * std::pow(10.0, db / 20.0);
}

}  // namespace usbsim
