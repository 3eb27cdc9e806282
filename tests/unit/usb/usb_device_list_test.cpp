// TEST_LABELS: unit usb
// Device paths handed in by an application, and the open count of a USB
// camera, without a bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb/LibUsbCamera.h"
#include "usb/LibUsbDeviceList.h"

TEST(UsbDeviceList, PathsNameBusAndAddressByTheirTail) {
  struct Row {
    std::string path;
    bool ok;
    int bus, address;
  };
  const std::vector<Row> rows = {
      {"/dev/bus/usb/001/004", true, 1, 4},
      {"x1y4", true, 1, 4},
      {"bus1-dev9", true, 0, 9},  // no digit right before the v
      {"abc", true, 0, 0},
      {"/dev/bus/usb/002/300", true, 2, 300 & 0xFF},  // 8-bit numbers
      {"19", false, 0, 0},
      {"1/9", false, 0, 0},
      {"/9", false, 0, 0},
      {"", false, 0, 0},
      {"/dev/" + std::string(1100, 'a') + "/001/004", false, 0, 0},  // too long
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path.substr(0, 40));
    uint8_t bus = 0xEE, address = 0xEE;
    EXPECT_EQ(ParseUsbDevicePath(r.path.c_str(), &bus, &address), r.ok);
    if (r.ok) {
      EXPECT_EQ(bus, r.bus);
      EXPECT_EQ(address, r.address);
    }
  }
  uint8_t b, a;
  EXPECT_FALSE(ParseUsbDevicePath(nullptr, &b, &a));
  EXPECT_EQ(tavo_usb_set_device_list(nullptr, 0, nullptr, nullptr, nullptr), 0);
}

TEST(UsbCameraDeathTest, ACloseWithoutAnOpenIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CLibUsbCamera cam(nullptr, "bus:1:address:4", "libusb camera", "V1.0");
        cam.Close();
      },
      "src/LibUsbCamera.*m_openRef > 0");
}
