// TEST_LABELS: unit usb
//
// The USB 3.0 upgrader through the USB device against the simulated camera's
// flash: the controller firmware and FPGA regions, 1024-byte verified blocks,
// progress, and files refused with nothing erased.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UpgradeFileBuilder.h"
#include "UsbModelCamera.h"
#include "device/EEPromData.h"
#include "sim/gige/FlashBlockBuilder.h"
#include "tavo_camera_status.h"

namespace {

using upgrade_test::Bytes;
using upgrade_test::Pattern;
using upgrade_test::TempFile;
using upgrade_test::UpgradeFile;
using usbsim::UsbCameraModel;

constexpr uint32_t kBoard = 0xAA300001;
constexpr uint8_t kFlashControl = 0xBC;

usbsim::CameraConfig Usb3() {
  usbsim::CameraConfig c;
  c.deviceType = 0x1301;
  return c;
}

// A USB 3.0 camera as its Open leaves it: storage on the flash blocks and
// the device type in its identity.
class Camera : public tavo_test::UsbModelCamera {
 public:
  explicit Camera(UsbCameraModel& model) : UsbModelCamera(model) {
    m_devInfo.uDeviceClass = 0x1301;
    m_storage = CStorageData::MakeInstance(this, "");
    m_pEEPromData = m_storage.get();
  }
  ~Camera() override { m_pEEPromData = nullptr; }

 private:
  std::unique_ptr<CStorageData> m_storage;
};

struct Rig {
  UsbCameraModel model{Usb3()};
  std::unique_ptr<Camera> camera;
  std::vector<int> percents;
  Rig() {
    tavo_sim::StoredIdentity id;
    id.serial[0] = id.serial[1] = id.serial[2] = "SIM30001";
    id.sensorType = SENSOR_IMX290C;
    id.deviceId = tavo_sim::MakeDeviceId(0x1301, SENSOR_IMX290C);
    id.property = tavo_sim::PropertyImage::Factory(kBoard);
    const Bytes flash = tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kUsb3).Identity(id).Build();
    model.WriteFlash(0, flash.data(), flash.size());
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
  std::vector<uint32_t> Erases() const {
    std::vector<uint32_t> out;
    for (const auto& r : model.Log())
      if (r.setup.bRequest == kFlashControl && r.setup.wIndex == 0 && r.out.size() >= 4)
        out.push_back(r.out[0] | r.out[1] << 8 | r.out[2] << 16 | static_cast<uint32_t>(r.out[3]) << 24);
    return out;
  }
  Bytes Flash(uint32_t a, size_t n) const { return model.ReadFlash(a, n); }
};

UpgradeFile FileFor() {
  UpgradeFile f;
  f.deviceType = 0x1301;
  f.supported = {{SENSOR_IMX290C, kBoard}};
  return f;
}

TEST(U3Upgrade, FirmwareAndFpgaLandInTheirRegions) {
  Rig rig;
  const Bytes cfgBefore = rig.Flash(0x10000, 4096);
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(4097, 3)).Add(2, Pattern(3000, 8));
  ASSERT_EQ(rig.Upgrade(f), 0);
  EXPECT_EQ(rig.Flash(0x0, 4097), Pattern(4097, 3));
  EXPECT_EQ(rig.Flash(0x20000, 3000), Pattern(3000, 8));
  EXPECT_EQ(rig.Flash(0x20000 + 3000, 72), Bytes(72, 0xFF));  // padded last block
  EXPECT_EQ(rig.Erases(), (std::vector<uint32_t>{0x0, 0x1000, 0x20000}));
  EXPECT_EQ(rig.Flash(0x10000, 4096), cfgBefore);  // no record, identity untouched
  // 1024, 2048, 3072, 4096, 4097, then 1024, 2048, 2952 more of 7097 bytes.
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 14, 28, 42, 57, 71, 85, 99, 100}));
}

TEST(U3Upgrade, RefusedFilesEraseNothing) {
  const struct {
    const char* what;
    UpgradeFile file;
    int status;
  } cases[] = {
      {"firmware reaching the configuration block",
       [] { auto f = FileFor(); f.Add(2, Pattern(100)).Add(1, Pattern(0x10001)); return f; }(),
       CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"truncated", [] { auto f = FileFor(); f.Add(1, Pattern(100)).Add(2, Pattern(100)); f.cutTail = 1; return f; }(),
       CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"GigE file", [] { auto f = FileFor(); f.deviceType = 0x2001; f.Add(1, Pattern(100)); return f; }(),
       CAMERA_STATUS_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.Upgrade(c.file), c.status) << c.what;
    EXPECT_TRUE(rig.Erases().empty()) << c.what;
    EXPECT_EQ(rig.Flash(0x0, 16), Bytes(16, 0xFF)) << c.what;
  }
  // The whole firmware region is accepted.
  Rig rig;
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(0x10000, 6));
  ASSERT_EQ(rig.Upgrade(f), 0);
  EXPECT_EQ(rig.Flash(0x0, 0x10000), Pattern(0x10000, 6));
}

TEST(U3Upgrade, ReadBackDifferenceFailsAfterOneBlock) {
  Rig rig;
  // The second block's read-back is refused by the camera.
  usbsim::FaultRule rule;
  rule.request = 0xBD;
  rule.skip = 1;
  rig.model.InjectFault(rule);
  UpgradeFile f = FileFor();
  f.Add(2, Pattern(3000));
  EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 33}));
}

// One flash byte that keeps its value whatever is written: the read-back of
// its block differs and the upgrade stops there with -55.
TEST(U3Upgrade, AStuckFlashByteFailsTheUpgrade) {
  const Bytes fw = Pattern(2000, 3), fpga = Pattern(3000, 8);
  const uint32_t total = 5000;
  const struct {
    const char* what;
    uint32_t address;
    uint8_t written;
    uint32_t bytesBefore;  // verified before the block holding the byte
  } cases[] = {
      {"firmware, first byte", 0x0, fw[0], 0},
      {"firmware, last byte", 1999, fw[1999], 1024},
      {"FPGA image, second block", 0x20000 + 1500, fpga[1500], 2000 + 1024},
      {"FPGA image, last byte", 0x20000 + 2999, fpga[2999], 2000 + 2048},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.model.StickFlashByte(c.address, uint8_t(c.written ^ 0x10));
    UpgradeFile f = FileFor();
    f.Add(1, fw).Add(2, fpga);
    EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED) << c.what;
    ASSERT_FALSE(rig.percents.empty());
    EXPECT_EQ(rig.percents.back(), int(c.bytesBefore * 99 / total)) << c.what;
  }
}

}  // namespace
