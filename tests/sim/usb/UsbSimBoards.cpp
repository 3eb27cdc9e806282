#include "sim/usb/UsbSimBoards.h"

#include "sim/gige/SimSensorTypes.h"

#include <cmath>

#include "sim/gige/FlashBlockBuilder.h"
#include "sim/usb/EepromImageBuilder.h"

namespace usbsim {
namespace {

uint32_t Reg24(const RegisterFile& f, uint16_t low) {
  auto at = [&f](uint16_t r) -> uint32_t {
    auto it = f.find(r);
    return it == f.end() ? 0 : (it->second & 0xFF);
  };
  return at(low) | (at(static_cast<uint16_t>(low + 1)) << 8) | (at(static_cast<uint16_t>(low + 2)) << 16);
}

bool Cpld(int type) { return type == 8 || type == 9 || type == 108 || (type >= 300 && type <= 306); }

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
    l.configured = true;
    l.version = t == 108 ? 0x1305 : 0x2201;
    l.pllPort = false;
    cfg.scene.bytesHighReg = 1;
    cfg.scene.bytesLowReg = 2;
  }
  cfg.scene.headerBytes = t == 0 ? 0 : 16;
  cfg.scene.width = 1920;
  return cfg;
}

void WriteFactoryStorage(UsbCameraModel& model, const SimCameraSpec& spec) {
  tavo_sim::StoredIdentity id;
  id.serial[0] = spec.serial;
  id.friendlyName = spec.friendlyName;
  id.productSeries = "SIM";
  id.productName = "SIM-USB";
  id.portType = spec.deviceType == 0x1301 ? "USB3.0" : "USB2.0";
  id.deviceId = (static_cast<uint32_t>(spec.deviceType) << 16) | (spec.sensorType & 0xFFFF);
  id.sensorType = spec.sensorType;
  id.property = tavo_sim::PropertyImage::Factory(spec.boardId);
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

double Imx290Response(const RegisterView& regs) {
  constexpr uint16_t kGain = 0x3014, kHcg = 0x3009, kVMax = 0x3018, kShs1 = 0x3020;
  const uint32_t vmax = Reg24(regs.sensor, kVMax) & 0x3FFFF;
  const uint32_t shs = Reg24(regs.sensor, kShs1) & 0x3FFFF;
  const double lines = vmax > shs ? static_cast<double>(vmax - shs) : 1.0;
  auto it = regs.sensor.find(kGain);
  double db = it == regs.sensor.end() ? 0.0 : 0.3 * (it->second & 0xFF);
  auto h = regs.sensor.find(kHcg);
  if (h != regs.sensor.end() && (h->second & 0x10)) db += 6.0;
  return lines / 1000.0 * std::pow(10.0, db / 20.0);
}

}  // namespace usbsim
