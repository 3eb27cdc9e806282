// TEST_LABELS: unit usb
// TEST_TIMEOUT: 120
// Programmable-logic bring-up against the simulated camera: which image a
// board gets, the load sequence and its limits, the CPLD and self-loading
// FPGA paths, and the two programming command sets.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "UsbModelCamera.h"
#include "platform/Clock.h"
#include "tavo_camera_status.h"
#include "usb/FpgaImages.h"

using tavo_test::UsbModelCamera;
using usbsim::CameraConfig;
using usbsim::FaultKind;
using usbsim::FaultRule;
using usbsim::LogicConfig;
using usbsim::LogicKind;
using usbsim::UsbCameraModel;

namespace {

// The camera's logic as a board of that FPGA type wires it.
CameraConfig BoardConfig(int fpgaType, bool configured, uint16_t version) {
  CameraConfig cfg;
  LogicConfig& l = cfg.logic;
  l.configured = configured;
  l.version = version;
  if (fpgaType == 100 || fpgaType == 101 || fpgaType == 107) {
    l.programLine = 25, l.readyLine = 23, l.doneLine = 27;
  } else {
    l.programLine = 64, l.readyLine = 67, l.doneLine = 65;
  }
  if (fpgaType == 106) l.doneAliasLine = 27;  // its check reads done on 27
  if (fpgaType == 7) l.bootSelectLine = 16;
  if (CUsbCamera::IsCpldFamily(fpgaType)) {
    l.kind = fpgaType == 108 ? LogicKind::kSelfLoadingFpga : LogicKind::kCpld;
    l.pllPort = false;
  }
  return cfg;
}

size_t CountRequests(const UsbCameraModel& m, int request, int index = -1, int value = -1) {
  size_t n = 0;
  for (const auto& r : m.Log())
    if (r.setup.bRequest == request && (index < 0 || r.setup.wIndex == index) &&
        (value < 0 || r.setup.wValue == value))
      ++n;
  return n;
}

std::string LoadedName(UsbCameraModel& m) {
  return m.WithLogic([](usbsim::LogicModel& l) {
    const auto& img = l.LoadedImage();
    return usbsim::ParseImageHeader(img.data(), img.size()).name;
  });
}

FaultRule Fault(int request, FaultKind kind, int index = -1, int skip = 0, int times = -1) {
  FaultRule f;
  f.request = request;
  f.index = index;
  f.kind = kind;
  f.skip = skip;
  f.times = times;
  f.statusByte = 0x07;
  return f;
}

class FastClock : public ::testing::Test {
 protected:
  void SetUp() override { tavo::Clock::Instance().SetSpeedFactor(50); }
  void TearDown() override { tavo::Clock::Instance().SetSpeedFactor(1); }
};

}  // namespace

// ---- images ------------------------------------------------------------------------

TEST(FpgaImages, EveryImageDecompressesAndIsMarkedSynthetic) {
  ASSERT_EQ(kFpgaImagePayloadCount, 23u);
  for (size_t i = 0; i < kFpgaImagePayloadCount; ++i) {
    const FpgaImagePayload& p = kFpgaImagePayloads[i];
    SCOPED_TRACE(p.name);
    std::vector<unsigned char> img;
    ASSERT_EQ(LoadFpgaImage(p.name, &img), CAMERA_STATUS_SUCCESS);
    const usbsim::ImageHeader h = usbsim::ParseImageHeader(img.data(), img.size());
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.name, p.name);
    EXPECT_EQ(h.bytes, img.size());
  }
  std::vector<unsigned char> none;
  EXPECT_EQ(LoadFpgaImage("usb3fpga_program_missing", &none), CAMERA_STATUS_FPGA_CONFIG_FAILED);
}

TEST(FpgaImages, DamagedOrOversizedStreamsAreRefused) {
  std::vector<unsigned char> out;
  const unsigned char garbage[] = {0x78, 0x9C, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(DecompressFpgaImage(garbage, sizeof garbage, &out), CAMERA_STATUS_FPGA_CONFIG_FAILED);
  EXPECT_TRUE(out.empty());
  std::vector<unsigned char> big(kFpgaImageBufferBytes + 1, 0x11);
  uLongf zlen = compressBound(big.size());
  std::vector<unsigned char> z(zlen);
  ASSERT_EQ(compress(z.data(), &zlen, big.data(), big.size()), Z_OK);
  EXPECT_EQ(DecompressFpgaImage(z.data(), zlen, &out), CAMERA_STATUS_FPGA_CONFIG_FAILED);
  big.resize(kFpgaImageBufferBytes);  // exactly 1 MiB fits
  zlen = compressBound(big.size());
  ASSERT_EQ(compress(z.data(), &zlen, big.data(), big.size()), Z_OK);
  EXPECT_EQ(DecompressFpgaImage(z.data(), zlen, &out), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(out.size(), kFpgaImageBufferBytes);
}

TEST(FpgaImages, CpldDescriptorsCarryTheirSizesAndVersion) {
  for (const XO2Image* d : {&XO2_JEDEC_Cpld_program_26, &XO2_JEDEC_Cpld_program_32,
                            &XO2_JEDEC_Cpld_program_39, &XO2_JEDEC_Cpld_program_2cam}) {
    EXPECT_EQ(d->device, 3u);
    EXPECT_EQ(d->version, 0x2201u);
    EXPECT_EQ(d->word3, 0x0A7Fu);
    EXPECT_EQ(d->cfgSize, 34800u);
    EXPECT_EQ(d->ufmSize, 8192u);
    EXPECT_EQ(d->word6, d == &XO2_JEDEC_Cpld_program_39 ? 0x5ADA0001u : 0x5ADA2001u);
    EXPECT_EQ(std::memcmp(d->cfgData, "SYNTHETIC CPLD IMAGE", 20), 0);
    EXPECT_TRUE(std::all_of(d->ufmData, d->ufmData + d->ufmSize, [](unsigned char b) { return b == 0; }));
  }
}

// ---- the choice: (FPGA type, sensor, done, version) -> image or none ----------------------

TEST(FpgaCheck, ChoosesTheImageOrKeepsTheRunningLogic) {
  struct Row {
    int type, sensor;
    bool done;
    uint16_t version;
    const char* image;  // nullptr: nothing loaded
  };
  const std::vector<Row> rows = {
      {100, 30, true, 0x1306, nullptr},
      {100, 30, true, 0x1302, "usb3fpga_program_imx226"},
      {100, 22, true, 0x1301, nullptr},
      {100, 23, false, 0x1301, "usb3fpga_program_imx183"},
      {100, 24, true, 0x1305, nullptr},
      {100, 26, true, 0x1301, "usb3fpga_program_e2v"},
      {100, 28, false, 0, "usb3fpga_program_python"},
      {100, 33, false, 0, "usb3fpga_program_imx26x"},
      {100, 40, true, 0x1305, "usb3fpga_program"},
      {100, 40, true, 0x1306, nullptr},
      {1, 0, true, 0x1207, nullptr},
      {2, 0, false, 0, "usb2fpga_program"},
      {3, 0, true, 0x1306, "usb2fpga_program_39_1"},
      {4, 0, true, 0x1407, nullptr},
      {4, 0, true, 0x1207, "usb2fpga_program_imx290"},
      {5, 0, false, 0, "usb2fpga_program_lvds"},
      {6, 0, true, 0x1305, nullptr},
      {6, 0, false, 0, "usb2fpga_program_lvds_16M"},
      {101, 0, true, 0x1207, "usb2fpga_program"},  // always loaded
      {102, 0, true, 0x1302, nullptr},
      {102, 0, true, 0x1305, "usb3fpga_program_lvds_2M"},
      {103, 0, false, 0, "usb3fpga_program_lvds_16M"},
      {104, 0, true, 0x1301, nullptr},
      {104, 0, false, 0, "usb3fpga_program_imx178"},
      {105, 0, true, 0x1300, "usb3fpga_program_imx290_brenn"},
      {106, 19, true, 0x1300, nullptr},
      {106, 55, true, 0x1301, nullptr},
      {106, 56, true, 0x1300, "usb3fpga_program_imx392_four"},
      {106, 14, false, 0, "usb3fpga_program_imx290_four"},
      {106, 1, true, 0x1300, "usb3fpga_program_2M_four"},  // always loaded
      {107, 38, true, 0x1204, nullptr},
      {107, 38, false, 0, "usb3fpga_program_imx533"},
      {107, 39, true, 0x1203, "usb3fpga_program_imx294"},
      {0, 0, false, 0, "usb2fpga_program"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.sensor) + " done " +
                 std::to_string(r.done) + " version " + std::to_string(r.version));
    UsbCameraModel model(BoardConfig(r.type, r.done, r.version));
    UsbModelCamera cam(model, r.type, static_cast<SensorTypeE>(r.sensor));
    ASSERT_EQ(cam.Fpga_check(), CAMERA_STATUS_SUCCESS);
    if (!r.image) {
      EXPECT_EQ(CountRequests(model, 0xE4), 0u);
      continue;
    }
    EXPECT_EQ(LoadedName(model), r.image);
    std::vector<unsigned char> img;
    ASSERT_EQ(LoadFpgaImage(r.image, &img), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(CountRequests(model, 0xE4), (img.size() + 1023) / 1024);
    EXPECT_EQ(model.Log().back().setup.bRequest, 0xD8);  // the I2C configuration closes it
    // The image it now runs is accepted unless the board always loads.
    if (r.type != 101 && r.type != 0 && !(r.type == 106 && r.sensor == 1)) {
      model.ClearLog();
      ASSERT_EQ(cam.Fpga_check(), CAMERA_STATUS_SUCCESS);
      EXPECT_EQ(CountRequests(model, 0xE4), 0u);
    }
  }
}

TEST(FpgaCheck, TheLoadSequenceOfTypeOneHundred) {
  UsbCameraModel model(BoardConfig(100, false, 0));
  UsbModelCamera cam(model, 100, static_cast<SensorTypeE>(40));
  ASSERT_EQ(cam.Fpga_check(), CAMERA_STATUS_SUCCESS);
  std::vector<std::string> seq;
  for (const auto& r : model.Log()) {
    char b[32];
    std::snprintf(b, sizeof b, "%02X:%04X:%02X", r.setup.bRequest, r.setup.wValue, r.setup.wIndex);
    if (r.setup.bRequest != 0xE4) seq.push_back(b);
  }
  const std::vector<std::string> expected = {
      "E2:011B:00",  // done line 27 an input
      "E1:001B:00",  // reads 0: load
      "E2:0019:00", "E2:011B:00", "E2:0117:00",  // program out, done and ready in
      "E0:0019:00", "E0:0119:00",                // program pulse
      "E2:0119:00",                              // program released
      "E1:0017:00", "E1:0017:00", "E1:0017:00",  // ready rises on the third read
      "E3:0000:A0",                              // bridge open; then the data
      "E1:0017:00", "E1:001B:00",                // ready still high, done high
      "E3:0000:A1", "D8:21D8:00",
  };
  EXPECT_EQ(seq, expected);
  EXPECT_EQ(model.GpioDir(25), 1);
}

TEST(FpgaCheck, PollLimitsAndFailuresGiveMinus59) {
  {
    SCOPED_TRACE("ready never rises");
    CameraConfig cfg = BoardConfig(100, false, 0);
    cfg.logic.readyDelayPolls = -1;
    UsbCameraModel model(cfg);
    UsbModelCamera cam(model, 100);
    EXPECT_EQ(cam.Fpga_init(), CAMERA_STATUS_FAILED);
    EXPECT_EQ(CountRequests(model, 0xE1, -1, 23), 1000u);
    EXPECT_EQ(CountRequests(model, 0xE3), 0u);
    model.ClearLog();
    EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_FPGA_CONFIG_FAILED);
    EXPECT_EQ(CountRequests(model, 0xE4), 0u);
  }
  {
    SCOPED_TRACE("done never rises");
    CameraConfig cfg = BoardConfig(100, false, 0);
    cfg.logic.doneDelayPolls = -1;
    UsbCameraModel model(cfg);
    UsbModelCamera cam(model, 100);
    ASSERT_EQ(cam.Fpga_init(), CAMERA_STATUS_SUCCESS);
    unsigned char data[100] = {1, 2, 3};  // no header: the FPGA cannot tell its end
    ASSERT_EQ(cam.Fpga_cfg(data, sizeof data), CAMERA_STATUS_SUCCESS);
    model.ClearLog();
    EXPECT_EQ(cam.Fpga_uninit(), CAMERA_STATUS_FAILED);
    EXPECT_EQ(CountRequests(model, 0xE1, -1, 27), 1001u);
    EXPECT_EQ(CountRequests(model, 0xE1, -1, 23), 1001u);
    EXPECT_EQ(CountRequests(model, 0xE3), 0u);  // the bridge is not closed on failure
  }
  {
    SCOPED_TRACE("the FPGA rejects the image");
    CameraConfig cfg = BoardConfig(102, false, 0);
    cfg.logic.rejectImage = true;
    UsbCameraModel model(cfg);
    UsbModelCamera cam(model, 102);
    EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_FPGA_CONFIG_FAILED);
    EXPECT_LT(CountRequests(model, 0xE1, -1, 65), 5u);  // ready fell: no waiting out the limit
  }
  {
    SCOPED_TRACE("type 107 with a sensor it has no image for");
    UsbCameraModel model(BoardConfig(107, false, 0));
    UsbModelCamera cam(model, 107, static_cast<SensorTypeE>(40));
    EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_FPGA_CONFIG_FAILED);
    EXPECT_EQ(CountRequests(model, 0xE3, 0xA0), 1u);  // after Fpga_init
    EXPECT_EQ(CountRequests(model, 0xE4), 0u);
  }
  struct FaultCase {
    const char* name;
    FaultRule fault;
    size_t chunks;  // 0xE4 requests sent
  };
  const std::vector<FaultCase> faults = {
      {"done line unreadable", Fault(0xE1, FaultKind::kFail), 0},
      {"bridge open refused", Fault(0xE3, FaultKind::kWrongStatus, 0xA0), 0},
      {"second chunk fails", Fault(0xE4, FaultKind::kFail, -1, 1, 1), 2},
      {"bridge close refused", Fault(0xE3, FaultKind::kWrongStatus, 0xA1), 2},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    UsbCameraModel model(BoardConfig(2, false, 0));
    UsbModelCamera cam(model, 2);
    model.InjectFault(f.fault);
    EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_FPGA_CONFIG_FAILED);
    EXPECT_EQ(CountRequests(model, 0xE4), f.chunks);
  }
}

TEST(FpgaCheck, ConfigurationDataGoesOutInChunksOf1024) {
  UsbCameraModel model(BoardConfig(100, false, 0));
  UsbModelCamera cam(model, 100);
  std::vector<unsigned char> data(2049, 0xAB);
  ASSERT_EQ(cam.Fpga_init(), CAMERA_STATUS_SUCCESS);
  model.ClearLog();
  ASSERT_EQ(cam.Fpga_cfg(data.data(), 2049), CAMERA_STATUS_SUCCESS);
  std::vector<uint16_t> lengths;
  for (const auto& r : model.Log()) lengths.push_back(r.setup.wLength);
  EXPECT_EQ(lengths, (std::vector<uint16_t>{1024, 1024, 1}));
  EXPECT_EQ(cam.Fpga_cfg(data.data(), 0), CAMERA_STATUS_FAILED);
}

TEST_F(FastClock, TypeSevenWritesItsConfigurationFlashAndBootsFromIt) {
  UsbCameraModel model(BoardConfig(7, false, 0));
  UsbModelCamera cam(model, 7);
  ASSERT_EQ(cam.Fpga_check(), CAMERA_STATUS_SUCCESS);
  std::vector<uint16_t> ops;
  for (const auto& r : model.Log())
    if (r.setup.bRequest == 0xBC) ops.push_back(r.setup.wIndex);
  EXPECT_EQ(ops, (std::vector<uint16_t>{4, 3, 5}));
  std::vector<unsigned char> flash;
  ASSERT_EQ(LoadFpgaImage("usb2fpga_program_spi_flash", &flash), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(model.ReadFlash(0, flash.size()), flash);
  EXPECT_EQ(LoadedName(model), "usb2fpga_program_spi_flash");
  EXPECT_EQ(model.FpgaReg(129), 0x120A);
  model.ClearLog();
  ASSERT_EQ(cam.Fpga_check(), CAMERA_STATUS_SUCCESS);  // accepted now
  EXPECT_EQ(CountRequests(model, 0xBE), 0u);

  UsbCameraModel failing(BoardConfig(7, false, 0));
  UsbModelCamera cam2(failing, 7);
  failing.InjectFault(Fault(0xBE, FaultKind::kFail, -1, 2, 1));
  EXPECT_EQ(cam2.Fpga_check(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(CountRequests(failing, 0xBE), 3u);

  CameraConfig noBoot = BoardConfig(7, false, 0);
  noBoot.logic.bootSelectLine = -1;  // the FPGA ignores the flash
  UsbCameraModel idle(noBoot);
  UsbModelCamera cam3(idle, 7);
  EXPECT_EQ(cam3.Fpga_check(), CAMERA_STATUS_FPGA_CONFIG_FAILED);
}

TEST(FpgaCheck, CpldBoardsArePulsedAndVerified) {
  struct Row {
    int type;
    uint16_t version;
    int result;
    uint16_t i2cCfg;
  };
  for (const Row& r : std::vector<Row>{{301, 0x2201, 0, 0x2182},
                                       {301, 0x2200, -59, 0x2182},
                                       {306, 0x2201, 0, 0x21D8},
                                       {9, 0x2201, 0, 0x2182},
                                       {303, 0x1306, -59, 0x2182}}) {
    SCOPED_TRACE(r.type);
    UsbCameraModel model(BoardConfig(r.type, true, r.version));
    UsbModelCamera cam(model, r.type);
    EXPECT_EQ(cam.Fpga_check(), r.result);
    const auto log = model.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0].setup.bRequest, 0xE2);
    EXPECT_EQ(log[0].setup.wValue, 23);  // line 23 an output
    EXPECT_EQ(log[1].setup.wValue, 23);  // low
    EXPECT_EQ(log[2].setup.wValue, 0x0117);  // high
    EXPECT_EQ(log[3].setup.bRequest, 0xD8);
    EXPECT_EQ(log[3].setup.wValue, r.i2cCfg);
    EXPECT_EQ(log[4].setup.bRequest, 0xD7);
  }
  UsbCameraModel model(BoardConfig(300, true, 0x2201));
  UsbModelCamera cam(model, 300);
  model.InjectFault(Fault(0xE0, FaultKind::kWrongStatus));
  EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_IO_ERROR);  // the reset line's own status
  EXPECT_EQ(model.Log().size(), 2u);
}

TEST(FpgaCheck, SelfLoadingFpgaIsLoadedOnlyWhenNotConfigured) {
  {
    UsbCameraModel model(BoardConfig(108, true, 0x1305));
    UsbModelCamera cam(model, 108);
    EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(CountRequests(model, 0xE4), 0u);
  }
  {
    UsbCameraModel model(BoardConfig(108, true, 0x1304));
    UsbModelCamera cam(model, 108);
    EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_FPGA_CONFIG_FAILED);
  }
  {
    UsbCameraModel model(BoardConfig(108, false, 0));
    UsbModelCamera cam(model, 108);
    EXPECT_EQ(cam.Fpga_check(), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(LoadedName(model), "usb3fpga_program_gw_brenn");
    EXPECT_EQ(model.FpgaReg(129), 0x1305);
    EXPECT_EQ(model.Log().back().setup.bRequest, 0xD7);
  }
}

// ---- the JTAG bridge ---------------------------------------------------------------------

TEST(FpgaBridge, SramChunksCarryFirstAndLastFlags) {
  for (size_t len : {size_t{2049}, size_t{1000}}) {
    UsbCameraModel model(BoardConfig(108, true, 0x1305));
    UsbModelCamera cam(model, 108);
    std::vector<unsigned char> img(len, 0x3C);
    ASSERT_EQ(cam.gw_init(), CAMERA_STATUS_SUCCESS);
    model.ClearLog();
    EXPECT_EQ(cam.gw_configSram(img.data(), static_cast<uint32_t>(len)), CAMERA_STATUS_SUCCESS);
    std::vector<uint16_t> flags;
    std::vector<uint8_t> instr;
    for (const auto& r : model.Log()) {
      if (r.setup.bRequest == 0xE4) flags.push_back(r.setup.wValue);
      if (r.setup.bRequest == 0xE3 && r.setup.wIndex == 0xA2) instr.push_back(r.setup.wValue & 0xFF);
    }
    if (len == 2049) {
      EXPECT_EQ(flags, (std::vector<uint16_t>{1, 0, 0x500}));
      // configured before: erased first
      EXPECT_EQ(instr, (std::vector<uint8_t>{0x41, 0x15, 0x05, 0x02, 0x09, 0x02, 0x3A, 0x02, 0x15,
                                             0x12, 0x17, 0x3A, 0x02, 0x41}));
    } else {
      EXPECT_EQ(flags, (std::vector<uint16_t>{0x501}));
    }
  }
  CameraConfig cfg = BoardConfig(108, false, 0);
  cfg.logic.sramLoadFails = true;
  UsbCameraModel model(cfg);
  UsbModelCamera cam(model, 108);
  std::vector<unsigned char> img(10, 1);
  cam.gw_init();
  EXPECT_EQ(cam.gw_configSram(img.data(), 10), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(cam.gw_configSram(nullptr, 0), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(FastClock, EmbeddedFlashPagesCarryTheMarkerAndReversedWords) {
  UsbCameraModel model(BoardConfig(108, false, 0));
  UsbModelCamera cam(model, 108);
  // A synthetic image so that the reload finds something to run.
  std::vector<unsigned char> img(256);
  const char head[] = "SYNTHETIC FPGA IMAGE\nname=eflash\nversion=0x1305\nbytes=256\n\n";
  std::memcpy(img.data(), head, sizeof head - 1);
  for (size_t i = sizeof head; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(cam.gw_init(), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(cam.gw_configEFlash(img.data(), 256), CAMERA_STATUS_SUCCESS);
  const std::vector<uint32_t> flash =
      model.WithLogic([](usbsim::LogicModel& l) {
        return static_cast<usbsim::SelfLoadingFpgaModel&>(l).EmbeddedFlash();
      });
  ASSERT_EQ(flash.size(), 128u);  // pages at 0 and 64
  EXPECT_EQ(flash[0], 0x4E315747u);
  auto word = [&](size_t i) {
    return img[4 * i] | (img[4 * i + 1] << 8) | (img[4 * i + 2] << 16) |
           (static_cast<uint32_t>(img[4 * i + 3]) << 24);
  };
  for (size_t i = 0; i < 63; ++i) EXPECT_EQ(flash[1 + i], word(i));
  EXPECT_EQ(flash[64], word(63));
  for (size_t i = 65; i < 128; ++i) EXPECT_EQ(flash[i], 0xFFFFFFFFu);
  EXPECT_EQ(LoadedName(model), "eflash");

  model.ClearLog();
  EXPECT_EQ(cam.gw_configEFlash(img.data(), 3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(model.Log().empty());  // nothing erased for an empty image
}

// ---- MachXO2 ----------------------------------------------------------------------------------

namespace {

struct SmallCpldImage {
  unsigned char cfg[64];
  unsigned char ufm[32];
  unsigned char feature[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  XO2Image image;
  SmallCpldImage() {
    for (size_t i = 0; i < sizeof cfg; ++i) cfg[i] = static_cast<unsigned char>(0x80 + i);
    for (size_t i = 0; i < sizeof ufm; ++i) ufm[i] = static_cast<unsigned char>(i);
    image = XO2Image{3, 0x2201, 0x0A7F, sizeof cfg, sizeof ufm, 0x5ADA2001, 0, cfg, ufm, feature};
  }
};

CameraConfig CpldConfig(size_t pages) {
  CameraConfig cfg = BoardConfig(301, true, 0x2201);
  cfg.logic.cpldCfgPages = pages;
  cfg.logic.cpldUfmPages = 2;
  return cfg;
}

}  // namespace

TEST_F(FastClock, CpldProgrammingWritesVerifiesAndRefreshes) {
  SmallCpldImage small;
  UsbCameraModel model(CpldConfig(4));
  UsbModelCamera cam(model, 301);
  ASSERT_EQ(cam.Cpld_cfg(small.image), CAMERA_STATUS_SUCCESS);
  const usbsim::MachXO2Model::State st = model.CpldState();
  for (size_t p = 0; p < 4; ++p)
    EXPECT_EQ(std::memcmp(st.cfg[p].data(), small.cfg + 16 * p, 16), 0) << p;
  EXPECT_EQ(std::memcmp(st.ufm[1].data(), small.ufm + 16, 16), 0);
  EXPECT_EQ(std::memcmp(st.featureRow.data(), small.feature, 8), 0);
  EXPECT_EQ(st.feabits[1], 10);
  EXPECT_TRUE(st.programDone);
  EXPECT_FALSE(st.enabled);
  EXPECT_EQ(st.refreshes, 1u);
  EXPECT_EQ(st.opcodes.front(), 0x74);
  EXPECT_EQ(st.opcodes.back(), 0x3C);
  uint32_t code = 0;
  ASSERT_EQ(cam.Cpld_getUserID(code), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(code, 0x00002201u);
  EXPECT_EQ(cam.Cpld_check(small.image), CAMERA_STATUS_SUCCESS);
}

TEST_F(FastClock, CpldProgrammingOfTheCarriedImage) {
  UsbCameraModel model(BoardConfig(300, true, 0x2201));
  UsbModelCamera cam(model, 300);
  ASSERT_EQ(cam.Cpld_cfg(XO2_JEDEC_Cpld_program_26), CAMERA_STATUS_SUCCESS);
  const usbsim::MachXO2Model::State st = model.CpldState();
  EXPECT_EQ(std::memcmp(st.cfg[2174].data(), XO2_JEDEC_Cpld_program_26.cfgData + 2174 * 16, 16), 0);
}

TEST_F(FastClock, CpldProgrammingFailuresEndWithDisableAndNoOp) {
  SmallCpldImage small;
  struct Case {
    const char* name;
    std::function<void(CameraConfig&)> setup;
    std::function<void(UsbCameraModel&)> fault;
  };
  const std::vector<Case> cases = {
      {"verify mismatch", [](CameraConfig& c) { c.logic.cpldCorruptPage = 2; }, nullptr},
      {"fail bit", [](CameraConfig& c) { c.logic.cpldFailStatus = true; }, nullptr},
      {"no acknowledge", nullptr,
       [](UsbCameraModel& m) {
         FaultRule f = Fault(0xD4, FaultKind::kWrongStatus, 1, 6, 1);
         f.direction = 1;
         m.InjectFault(f);
       }},
      {"write fails", nullptr,
       [](UsbCameraModel& m) { m.InjectFault(Fault(0xD4, FaultKind::kFail, -1, 20, 1)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraConfig cfg = CpldConfig(4);
    if (c.setup) c.setup(cfg);
    UsbCameraModel model(cfg);
    UsbModelCamera cam(model, 301);
    if (c.fault) c.fault(model);
    EXPECT_EQ(cam.Cpld_cfg(small.image), CAMERA_STATUS_FAILED);
    const auto ops = model.CpldState().opcodes;
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[ops.size() - 2], 0x26);
    EXPECT_EQ(ops.back(), 0xFF);
  }
  UsbCameraModel model(CpldConfig(4));
  UsbModelCamera cam(model, 301);
  XO2Image bad = small.image;
  bad.cfgSize = 0;
  EXPECT_EQ(cam.Cpld_cfg(bad), CAMERA_STATUS_PARAMETER_INVALID);
  bad = small.image;
  bad.cfgSize = 20;
  EXPECT_EQ(cam.Cpld_cfg(bad), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(model.Log().empty());  // refused before anything is erased
}

TEST(Cpld, CheckTellsABlankPart) {
  SmallCpldImage small;
  UsbCameraModel model(CpldConfig(4));
  UsbModelCamera cam(model, 301);
  EXPECT_EQ(cam.Cpld_check(small.image), CAMERA_STATUS_FAILED);  // feature row still zero
  EXPECT_FALSE(model.CpldState().enabled);
  model.InjectFault(Fault(0xD4, FaultKind::kFail, -1, 1, 1));
  EXPECT_EQ(cam.Cpld_check(small.image), CAMERA_STATUS_IO_ERROR);
  EXPECT_FALSE(model.CpldState().enabled);
}
