// TEST_LABELS: e2e usb
// TEST_TIMEOUT: 180
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: the test chart of a simulated USB 2.0
// camera (IMX290) behind the real libusb, white balanced by one push,
// processed to BGR, mirrored and saved as BMP and PNG snapshots, comes out
// where and in the colours the chart has; a mono camera delivers its ramp.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "E2eChart.h"
#include "E2eUsbCamera.h"
#include "ExternalDecoders.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"

namespace {

constexpr char kColourSerial[] = "E2E-USB-0081";
constexpr char kMonoSerial[] = "E2E-USB-M081";

// The chart lit at 60 % of its nominal exposure, whatever the sensor is
// set to: white stays below full scale in every channel.
usbsim::CameraConfig ChartConfig(const usbsim::SimCameraSpec& s) {
  usbsim::CameraConfig cfg = usbsim::BoardConfig(s);
  cfg.scene.level = 0.6;
  return cfg;
}

// Both cameras are on the bus before the library's first call.
void PlugCameras() {
  static const bool plugged = [] {
    usbsim::SimCameraSpec colour;
    colour.serial = kColourSerial;
    tavo_e2e::PlugUsbCamera(8, colour, ChartConfig(colour), tavo_e2e::UsbFactoryEeprom(colour));
    usbsim::SimCameraSpec mono;
    mono.serial = kMonoSerial;
    mono.sensorType = tavo_e2e::kSensorImx290M;
    tavo_e2e::PlugUsbCamera(9, mono, ChartConfig(mono), tavo_e2e::UsbMonoFactoryEeprom(mono));
    return true;
  }();
  (void)plugged;
}

class UsbChart : public tavo_e2e::UsbCameraTest {
 protected:
  void Open(const char* serial) {
    PlugCameras();
    ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera(serial, &h));
    ASSERT_EQ(CameraSetAeState(h, 0), 0);
    ASSERT_EQ(CameraPlay(h), 0);
  }
};

TEST_F(UsbChart, WhiteBalancedFramesShowTheChartColours) {
  ASSERT_NO_FATAL_FAILURE(Open(kColourSerial));
  tavo_e2e::ExpectWhiteBalancedChart(h);
}

TEST_F(UsbChart, TwelveBitSensorOutputShowsTheChartColours) {
  ASSERT_NO_FATAL_FAILURE(Open(kColourSerial));
  tavo_e2e::ExpectWhiteBalancedChart(h, CAMERA_MEDIA_TYPE_BAYGR12);
  // The raw frames are the chart at 12 bits in two bytes.
  void* frame = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 2000), 0);
  _stImageInfo raw{};
  const unsigned char* data = CameraGetImageInfo(h, frame, &raw);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(usbsim::CheckFrame(data, raw.uBytes, nullptr));
  EXPECT_EQ(raw.uMediaType, CAMERA_MEDIA_TYPE_BAYGR12);
  EXPECT_EQ(raw.uBytes, raw.uWidth * raw.uHeight * 2);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
}

TEST_F(UsbChart, MirrorsMoveThePatches) {
  ASSERT_NO_FATAL_FAILURE(Open(kColourSerial));
  tavo_e2e::ExpectMirroredChart(h);
}

TEST_F(UsbChart, SnapshotsHoldTheChartUpright) {
  ASSERT_NO_FATAL_FAILURE(Open(kColourSerial));
  char dir[] = "/tmp/usb_chart_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  tavo_e2e::ExpectChartSnapshots(h, dir);
  tavo_test::RunCommand("rm -rf " + tavo_test::Quoted(dir));
}

TEST_F(UsbChart, MonoCameraDeliversTheRamp) {
  ASSERT_NO_FATAL_FAILURE(Open(kMonoSerial));
  tavo_e2e::ExpectMonoChart(h);
}

}  // namespace
