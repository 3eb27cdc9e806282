// TEST_LABELS: unit usb
//
// The USB 2.0 upgrader through the USB device against the simulated camera's
// EEPROM: the boot image in 1024-byte pieces with its progress, images that
// would reach the identity, and CPLD or FPGA-flash elements refused before
// anything is written.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UpgradeFileBuilder.h"
#include "UsbModelCamera.h"
#include "device/EEPromData.h"
#include "sim/usb/EepromImageBuilder.h"
#include "tavo_camera_status.h"

namespace {

using upgrade_test::Bytes;
using upgrade_test::Pattern;
using upgrade_test::TempFile;
using upgrade_test::UpgradeFile;
using usbsim::UsbCameraModel;

constexpr uint32_t kBoard = 0xAA200001;
constexpr uint8_t kEepromRequest = 0xA9;

usbsim::CameraConfig Usb2() {
  usbsim::CameraConfig c;
  c.deviceType = 0x1201;
  return c;
}

class Camera : public tavo_test::UsbModelCamera {
 public:
  explicit Camera(UsbCameraModel& model) : UsbModelCamera(model) {
    m_devInfo.uDeviceClass = 0x1201;
    m_storage = CStorageData::MakeInstance(this, "");
    m_pEEPromData = m_storage.get();
  }
  ~Camera() override { m_pEEPromData = nullptr; }

 private:
  std::unique_ptr<CStorageData> m_storage;
};

struct Rig {
  UsbCameraModel model{Usb2()};
  std::unique_ptr<Camera> camera;
  std::vector<int> percents;
  Rig() {
    tavo_sim::StoredIdentity id;
    id.serial[0] = id.serial[1] = id.serial[2] = "SIM20001";
    id.sensorType = SENSOR_IMX290C;
    id.deviceId = tavo_sim::MakeDeviceId(0x1201, SENSOR_IMX290C);
    id.property = tavo_sim::PropertyImage::Factory(kBoard);
    const Bytes eeprom = tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Identity(id).Build();
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
    camera = std::make_unique<Camera>(model);
    model.ClearLog();
  }
  int Upgrade(const UpgradeFile& f) {
    TempFile tmp(f.Encode());
    percents.clear();
    return camera->Upgrade(tmp.Path(), Record, &percents);
  }
  static void Record(int percent, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(percent);
  }
  // (address, bytes) of every EEPROM write.
  std::vector<std::pair<uint32_t, size_t>> Writes() const {
    std::vector<std::pair<uint32_t, size_t>> out;
    for (const auto& r : model.Log())
      if (r.setup.bRequest == kEepromRequest && !r.setup.IsIn()) out.emplace_back(r.setup.wValue, r.out.size());
    return out;
  }
};

UpgradeFile FileFor() {
  UpgradeFile f;
  f.deviceType = 0x1201;
  f.supported = {{SENSOR_IMX290C, kBoard}};
  return f;
}

TEST(U2Upgrade, BootImageIsWrittenInPieces) {
  Rig rig;
  const Bytes identity = rig.model.ReadEeprom(0x3800, 1024);
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(2500, 4));
  ASSERT_EQ(rig.Upgrade(f), 0);
  EXPECT_EQ(rig.model.ReadEeprom(0, 2500), Pattern(2500, 4));
  EXPECT_EQ(rig.Writes(), (std::vector<std::pair<uint32_t, size_t>>{{0, 1024}, {1024, 1024}, {2048, 452}}));
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 40, 81, 99, 100}));
  EXPECT_EQ(rig.model.ReadEeprom(0x3800, 1024), identity);
}

TEST(U2Upgrade, RefusedFilesWriteNothing) {
  const struct {
    const char* what;
    UpgradeFile file;
  } cases[] = {
      {"image reaching the identity", [] { auto f = FileFor(); f.Add(1, Pattern(0x3801)); return f; }()},
      {"CPLD element", [] { auto f = FileFor(); f.Add(1, Pattern(100)).Add(3, Pattern(64)); return f; }()},
      {"FPGA flash element", [] { auto f = FileFor(); f.Add(4, Pattern(64)).Add(1, Pattern(100)); return f; }()},
  };
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.Upgrade(c.file), CAMERA_STATUS_UPGRADE_READ_FAILED) << c.what;
    EXPECT_TRUE(rig.Writes().empty()) << c.what;
  }
  // The largest image that ends before the identity.
  Rig rig;
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(0x3800, 2));
  ASSERT_EQ(rig.Upgrade(f), 0);
  EXPECT_EQ(rig.model.ReadEeprom(0, 0x3800), Pattern(0x3800, 2));
}

TEST(U2Upgrade, FailedWriteStopsTheUpgrade) {
  Rig rig;
  usbsim::FaultRule rule;
  rule.request = kEepromRequest;
  rule.direction = 0;
  rule.skip = 1;
  rig.model.InjectFault(rule);
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(2500));
  EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 40}));
}

}  // namespace
