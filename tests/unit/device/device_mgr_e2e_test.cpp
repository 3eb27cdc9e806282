// TEST_LABELS: usb gige e2e
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// The device manager with the real transports: two USB cameras behind the
// real libusb (umockdev) and two simulated GigE cameras on the test's private
// network, enumerated into one list and opened by index.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "camera/DefaultCameraFactories.h"
#include "device/QuorDeviceMgr.h"
#include "e2e/E2eCamera.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"
#include "tavo_camera_status.h"

namespace {

struct UsbSim {
  usbsim::SimCameraSpec spec;
  usbsim::UsbCameraModel model;
  explicit UsbSim(usbsim::SimCameraSpec s)
      : spec(std::move(s)), model(usbsim::BoardConfig(spec)) {
    usbsim::WriteFactoryStorage(model, spec);
  }
};

usbsim::UsbDeviceSpec At(uint8_t address, uint16_t product, int speed) {
  usbsim::UsbDeviceSpec s;
  s.product = product;
  s.address = address;
  s.speedMbps = speed;
  return s;
}

std::string Serial(CQuorDeviceMgr& mgr, unsigned index) {
  char sn[64] = {};
  EXPECT_EQ(mgr.UD_GetDeviceSn(index, sn), CAMERA_STATUS_SUCCESS);
  return std::string(sn, strnlen(sn, 32));
}

TEST(DeviceMgrTransports, UsbThenGigeInOneListAndOpenByIndex) {
  usbsim::UmockdevUsbBus bus;
  usbsim::SimCameraSpec s2;
  s2.serial = "SIM-USB2-0001";
  usbsim::SimCameraSpec s3;
  s3.fpgaType = 102;
  s3.boardId = 0xAA220002;
  s3.deviceType = 0x1301;
  s3.serial = "SIM-USB3-0002";
  UsbSim usb2(s2), usb3(s3);
  bus.Add(&usb2.model, At(4, 0x9A0A, 480));
  bus.Add(&usb3.model, At(5, 0x9A0B, 5000));

  // Serials in reverse address order: the GigE list is sorted by serial.
  tavo_e2e::SimulatedCamera gigeB("SIMGE-B", "127.0.0.3");
  tavo_e2e::SimulatedCamera gigeA("SIMGE-A", "127.0.0.4");
  std::string why;
  ASSERT_TRUE(gigeB.Start(&why)) << why;
  ASSERT_TRUE(gigeA.Start(&why)) << why;

  CQuorDeviceMgr mgr(MakeDefaultCameraFactories());  // the real transports
  ASSERT_EQ(mgr.ScanDevice(), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(mgr.GetDeviceNum(), 4);
  // USB first in the factory's bus order, then GigE by serial.
  std::string serials[4];
  for (unsigned i = 0; i < 4; ++i) serials[i] = Serial(mgr, i);
  EXPECT_TRUE((serials[0] == "SIM-USB2-0001" && serials[1] == "SIM-USB3-0002") ||
              (serials[0] == "SIM-USB3-0002" && serials[1] == "SIM-USB2-0001"))
      << serials[0] << " " << serials[1];
  EXPECT_EQ(serials[2], "SIMGE-A");
  EXPECT_EQ(serials[3], "SIMGE-B");

  unsigned short type = 0;
  CQuorDeviceMgr::DevPtr usb, gige;
  ASSERT_EQ(mgr.GetDevice(0, usb), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(mgr.GetDevice(2, gige), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(mgr.UD_GetDevType(usb, &type), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(type == 0x1201 || type == 0x1301) << std::hex << type;

  // A scanned USB camera is already open; the GigE one opens now and takes
  // control of the camera.
  EXPECT_EQ(mgr.Open(gige), CAMERA_STATUS_SUCCESS);
  EXPECT_FALSE(gigeA.sim().ControlOwner().empty());
  EXPECT_TRUE(mgr.UD_IsOnline(gige));
  EXPECT_TRUE(mgr.UD_IsOnline(usb));
  ASSERT_EQ(mgr.UD_GetDevType(gige, &type), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(type, 0x2001);
  EXPECT_EQ(mgr.Close(gige), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(gigeA.sim().ControlOwner().empty());

  // Adopting descriptors lists USB cameras only, never GigE ones.
  int fds[1] = {-1}, ids[1] = {0};
  char path[] = "/dev/bus/usb/001/004";
  char* paths[1] = {path};
  mgr.ScanDevice_withfd(0, fds, ids, paths);
  for (int i = 0; i < mgr.GetDeviceNum(); ++i) {
    unsigned short t = 0;
    CQuorDeviceMgr::DevPtr d;
    if (mgr.GetDevice(static_cast<unsigned>(i), d) == CAMERA_STATUS_SUCCESS) {
      mgr.UD_GetDevType(d, &t);
      EXPECT_NE(t, 0x2001);
    }
  }
}

}  // namespace
