// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 240
// TEST_UMOCKDEV
// TEST_NETNS
// upgrade_tool run as its own process against a simulated USB 2.0 camera
// behind the real libusb on a umockdev testbed (the tool inherits the
// testbed): the boot EEPROM image written with its progress, and files the
// camera refuses with nothing written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "E2eCamera.h"
#include "E2eUsbCamera.h"
#include "E2eTool.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "unit/fixtures/UpgradeFileBuilder.h"

namespace {

using upgrade_test::Bytes;
using upgrade_test::Pattern;
using upgrade_test::TempFile;
using upgrade_test::UpgradeFile;

constexpr uint32_t kEepromElement = 1;
constexpr uint8_t kEepromRequest = 0xA9;
constexpr size_t kBootArea = 0x3800;  // the identity and configuration follow it

using tavo_e2e::ToolRun;

ToolRun Tool(const std::string& args) { return tavo_e2e::RunTool("upgrade_tool", args); }

// A USB 2.0 IMX290 camera with the factory's EEPROM.
struct UsbSim {
  usbsim::SimCameraSpec spec;
  usbsim::UsbCameraModel model;
  explicit UsbSim(usbsim::SimCameraSpec s) : spec(std::move(s)), model(usbsim::BoardConfig(spec)) {
    const std::vector<uint8_t> eeprom = tavo_e2e::UsbFactoryEeprom(spec);
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
  }
  size_t EepromWrites() const {
    size_t n = 0;
    for (const auto& r : model.Log()) n += r.setup.bRequest == kEepromRequest && !r.setup.IsIn();
    return n;
  }
};

// The camera is on the bus before anything starts libusb and stays for the
// life of the process, as the bus needs of its models.
UsbSim& Camera() {
  static UsbSim* cam = [] {
    usbsim::SimCameraSpec spec;
    spec.serial = "UPT-USB-0001";
    auto* c = new UsbSim(spec);
    usbsim::UsbDeviceSpec at;
    at.address = 5;
    static auto* bus = new usbsim::UmockdevUsbBus;
    bus->Add(&c->model, at);
    return c;
  }();
  return *cam;
}

UpgradeFile FileForCamera() {
  UpgradeFile f;
  f.deviceType = 0x1201;
  f.supported = {{Camera().spec.sensorType, Camera().spec.boardId}};
  return f;
}

TEST(UpgradeToolUsb, WritesTheBootEepromWithProgressAndRefusesFilesWithNothingWritten) {
  UsbSim& cam = Camera();
  const Bytes factory = cam.model.ReadEeprom(0, 0x10000);

  UpgradeFile otherBoard = FileForCamera();
  otherBoard.supported[0].second ^= 0x10;
  otherBoard.Add(kEepromElement, Pattern(3000));
  UpgradeFile overIdentity = FileForCamera();
  overIdentity.Add(kEepromElement, Pattern(kBootArea + 1));
  const struct {
    const char* name;
    UpgradeFile file;
    const char* says;
  } refused[] = {
      {"another board", otherBoard, "this upgrade file don't support current camera\n"},
      {"image over the identity", overIdentity, "read upgrade file data failed\n"},
  };
  cam.model.ClearLog();
  for (const auto& row : refused) {
    const TempFile file(row.file.Encode());
    const ToolRun r = Tool(std::string("-s UPT-USB-0001 -f ") + file.Path());
    EXPECT_EQ(r.status, 1) << row.name << "\n" << r.out;
    EXPECT_NE(r.out.find(row.says), std::string::npos) << row.name << "\n" << r.out;
  }
  EXPECT_EQ(cam.EepromWrites(), 0u);
  EXPECT_EQ(cam.model.ReadEeprom(0, factory.size()), factory);

  UpgradeFile f = FileForCamera();
  const Bytes image = Pattern(3000, 7);
  f.Add(kEepromElement, image);
  const TempFile file(f.Encode());
  const ToolRun r = Tool(std::string("-s UPT-USB-0001 -f ") + file.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  // 1024-byte pieces of 3000 bytes: 1024 x 99 / 3000 = 33, then 67 and 99.
  EXPECT_EQ(r.out,
            "upgrade percent 0\n"
            "upgrade percent 33\n"
            "upgrade percent 67\n"
            "upgrade percent 99\n"
            "upgrade percent 100\n"
            "upgrade successfully\n"
            "please reconnect usb cable and reboot the camera\n");
  EXPECT_EQ(cam.model.ReadEeprom(0, image.size()), image);
  // Everything after the image is as the factory left it.
  EXPECT_EQ(cam.model.ReadEeprom(image.size(), factory.size() - image.size()),
            Bytes(factory.begin() + image.size(), factory.end()));
}

}  // namespace
