// TEST_LABELS: e2e usb gige
// TEST_TIMEOUT: 240
// TEST_UMOCKDEV
// TEST_NETNS
// End to end through the exports: a mono IMX290 on a simulated USB camera
// and on a simulated GigE camera delivers Mono8 frames that come out
// processed; a colour camera set to a Bayer output format delivers Bayer
// frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "E2eGigeTest.h"
#include "E2eSdk.h"
#include "E2eUsbCamera.h"
#include "sim/usb/EepromImageBuilder.h"
#include "sim/usb/UmockdevUsbBus.h"
#include "sim/usb/UsbSimBoards.h"

namespace {

using tavo_e2e::kSensorImx290M;

// One processed frame (a few attempts while the stream starts).
const unsigned char* Processed(void* h, _stImageInfo* info) {
  const unsigned char* image = nullptr;
  for (int i = 0; i < 5 && !image; ++i) {
    std::memset(info, 0, sizeof *info);
    image = CameraGetImageBufferEx(h, info, 2000);
  }
  return image;
}

// Mono input in three output formats: gray in all three colour bytes, one
// byte a pixel, and 255 in the fourth byte; the picture is not flat.
void ExpectProcessedMono(void* h) {
  // The stream runs before the output formats change.
  void* frame = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 2000), 0);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
  struct Row {
    uint32_t format;
    int bpp;
  } rows[] = {{CAMERA_MEDIA_TYPE_BGR8, 3}, {CAMERA_MEDIA_TYPE_MONO8, 1}, {CAMERA_MEDIA_TYPE_RGBA8, 4}};
  for (const Row& row : rows) {
    ASSERT_EQ(CameraSetIspOutFormat(h, int(row.format)), 0);
    _stImageInfo info;
    const unsigned char* image = Processed(h, &info);
    ASSERT_NE(image, nullptr) << std::hex << row.format;
    EXPECT_EQ(info.uMediaType, row.format);
    ASSERT_GT(info.uWidth, 0u);
    ASSERT_EQ(info.uBytes, info.uWidth * info.uHeight * uint32_t(row.bpp));
    int lo = 255, hi = 0;
    for (size_t p = 0; p < size_t(info.uWidth) * info.uHeight; ++p) {
      const unsigned char* px = image + p * size_t(row.bpp);
      if (row.bpp >= 3) {
        ASSERT_EQ(px[0], px[1]) << "pixel " << p;
        ASSERT_EQ(px[1], px[2]) << "pixel " << p;
      }
      if (row.bpp == 4) {
        ASSERT_EQ(px[3], 255) << "pixel " << p;
      }
      lo = std::min<int>(lo, px[0]);
      hi = std::max<int>(hi, px[0]);
    }
    EXPECT_LT(lo, hi) << "a flat picture";
  }
}

// ---- USB -------------------------------------------------------------------------

TEST(MonoAcquire, UsbMonoCameraDeliversProcessedMono8) {
  usbsim::SimCameraSpec spec;
  spec.serial = "E2E-USB-M001";
  spec.sensorType = kSensorImx290M;
  tavo_e2e::PlugUsbCamera(5, spec, tavo_e2e::Imx290SceneConfig(spec),
                          tavo_e2e::UsbMonoFactoryEeprom(spec));

  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::OpenUsbCamera("E2E-USB-M001", &h));
  ASSERT_EQ(CameraPlay(h), 0);
  void* frame = nullptr;
  ASSERT_EQ(CameraGetRawImageBuffer(h, &frame, 2000), 0);
  _stImageInfo info;
  ASSERT_NE(CameraGetImageInfo(h, frame, &info), nullptr);
  EXPECT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_MONO8);
  EXPECT_EQ(info.uBytes, info.uWidth * info.uHeight);
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), 0);
  EXPECT_GE(tavo_e2e::FetchCheckedUsbFrame(h, 2000), 0) << "a torn frame";
  ExpectProcessedMono(h);
  EXPECT_EQ(CameraUnInit(h), 0);
}

// ---- GigE ---------------------------------------------------------------------------

TEST(MonoAcquire, GigeMonoCameraDeliversProcessedMono8) {
  const std::string serial = "E2E-GIG-M001";
  tavo_e2e::SimulatedCamera cam(serial, "127.0.0.5");
  cam.sim().LoadFlash(0, tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige)
                             .Identity(tavo_e2e::Imx290MonoIdentity(serial, "GIGE",
                                                                    tavo_e2e::kDeviceClassGige,
                                                                    tavo_e2e::kBoardGigeImx290))
                             .Build());
  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::ServeAndOpen(cam, serial, &h));
  ASSERT_EQ(CameraPlay(h), 0);
  _stImageInfo raw;
  int64_t counter = -1;
  for (int i = 0; i < 5 && counter < 0; ++i) counter = tavo_e2e::FetchCheckedFrame(h, 2000, &raw);
  ASSERT_GE(counter, 0);
  EXPECT_EQ(raw.uMediaType, CAMERA_MEDIA_TYPE_MONO8);
  ExpectProcessedMono(h);
  EXPECT_EQ(CameraUnInit(h), 0);
}

// A colour camera with a Bayer output format: the corrected mosaic at 8 and
// 12 bits, then back to colour.
TEST(MonoAcquire, BayerOutputFormatDeliversBayerFrames) {
  const std::string serial = "E2E-GIG-B001";
  tavo_e2e::SimulatedCamera cam(serial, "127.0.0.6");
  void* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(tavo_e2e::ServeAndOpen(cam, serial, &h));
  ASSERT_EQ(CameraPlay(h), 0);
  struct Row {
    uint32_t format, bytesPerPixel;
  } rows[] = {{CAMERA_MEDIA_TYPE_BAYGR8, 1}, {CAMERA_MEDIA_TYPE_BAYGR12, 2}, {CAMERA_MEDIA_TYPE_BGR8, 3}};
  for (const Row& row : rows) {
    ASSERT_EQ(CameraSetIspOutFormat(h, int(row.format)), 0);
    int got = 0;
    ASSERT_EQ(CameraGetIspOutFormat(h, &got), 0);
    EXPECT_EQ(uint32_t(got), row.format);
    _stImageInfo info;
    const unsigned char* image = Processed(h, &info);
    ASSERT_NE(image, nullptr) << std::hex << row.format;
    EXPECT_EQ(info.uMediaType, row.format);
    EXPECT_EQ(info.uBytes, info.uWidth * info.uHeight * row.bytesPerPixel);
    if (row.format == CAMERA_MEDIA_TYPE_BAYGR12) {
      // 8-bit input written as 12-bit words: multiples of 16.
      for (size_t i = 0; i < size_t(info.uWidth) * info.uHeight; ++i) {
        const int v = image[2 * i] | (image[2 * i + 1] << 8);
        ASSERT_EQ(v % 16, 0) << "sample " << i;
        ASSERT_LE(v, 4080) << "sample " << i;
      }
    }
  }
  EXPECT_EQ(CameraUnInit(h), 0);
}

}  // namespace
