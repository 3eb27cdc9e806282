// TEST_LABELS: unit usb
//
// The USB 2.0 upgrader through the USB device against the simulated camera's
// EEPROM, MachXO2 and self-loading FPGA: the boot image in 1024-byte pieces,
// the CPLD from JEDEC text and the FPGA's embedded flash with their progress,
// and damaged elements refused before anything is written or erased.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JedecTextBuilder.h"
#include "UpgradeFileBuilder.h"
#include "UsbModelCamera.h"
#include "device/EEPromData.h"
#include "platform/Clock.h"
#include "sim/usb/EepromImageBuilder.h"
#include "tavo_camera_status.h"

namespace {

using upgrade_test::Bytes;
using upgrade_test::Pattern;
using upgrade_test::TempFile;
using upgrade_test::UpgradeFile;
using usbsim::UsbCameraModel;

// Goes into both the camera's stored property image and the file's supported list, so that the two
// agree.
constexpr uint32_t kBoard = 0xAA200001;
constexpr uint8_t kEepromRequest = 0xA9;

// The device type matches the one in FileFor and in the Camera class below. Only the passive FPGA
// gets a PLL port.
usbsim::CameraConfig Usb2(usbsim::LogicKind logic = usbsim::LogicKind::kPassiveFpga) {
  usbsim::CameraConfig c;
  c.deviceType = 0x1201;
  c.logic.kind = logic;
  c.logic.pllPort = logic == usbsim::LogicKind::kPassiveFpga;
  return c;
}

// A USB 2.0 device on top of the model, with its own storage object. The base class sees that
// object through the raw pointer m_pEEPromData, while m_storage owns it.
class Camera : public tavo_test::UsbModelCamera {
 public:
  explicit Camera(UsbCameraModel& model) : UsbModelCamera(model) {
    m_devInfo.uDeviceClass = 0x1201;
    m_storage = CStorageData::MakeInstance(this, "");
    m_pEEPromData = m_storage.get();
  }
  // m_storage is destroyed before the base class destructor runs, so the base pointer is cleared
  // first and cannot dangle there.
  ~Camera() override { m_pEEPromData = nullptr; }

 private:
  std::unique_ptr<CStorageData> m_storage;
};

// One simulated camera with the device that talks to it. The model is declared before the camera,
// which refers to it, so it is built first and destroyed last.
struct Rig {
  UsbCameraModel model;
  std::unique_ptr<Camera> camera;
  std::vector<int> percents;
  explicit Rig(const usbsim::CameraConfig& config = Usb2()) : model(config) {
    tavo_sim::StoredIdentity id;
    id.serial[0] = id.serial[1] = id.serial[2] = "SIM20001";
    id.sensorType = SENSOR_IMX290C;
    id.deviceId = tavo_sim::MakeDeviceId(0x1201, SENSOR_IMX290C);
    id.property = tavo_sim::PropertyImage::Factory(kBoard);
    const Bytes eeprom = tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Identity(id).Build();
    // The identity has to be in the EEPROM before the camera object is made on top of the model.
    model.WriteEeprom(0, eeprom.data(), eeprom.size());
    camera = std::make_unique<Camera>(model);
    // Requests from the setup are dropped, so the log a test reads starts with its own upgrade.
    model.ClearLog();
  }
  // The temporary file lives until the upgrade returns. The percents are cleared first, so they
  // belong to the latest call only.
  int Upgrade(const UpgradeFile& f) {
    TempFile tmp(f.Encode());
    percents.clear();
    return camera->Upgrade(tmp.Path(), Record, &percents);
  }
  // The user pointer must be the vector that Upgrade passes in; the cast is not checked.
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
  // A copy of the identity area, compared after the upgrade to show that the boot image left it
  // alone.
  const Bytes identity = rig.model.ReadEeprom(0x3800, 1024);
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(2500, 4));
  ASSERT_EQ(rig.Upgrade(f), 0);
  EXPECT_EQ(rig.model.ReadEeprom(0, 2500), Pattern(2500, 4));
  // 2500 bytes are two full pieces of 1024 and a rest of 452.
  EXPECT_EQ(rig.Writes(), (std::vector<std::pair<uint32_t, size_t>>{{0, 1024}, {1024, 1024}, {2048, 452}}));
  // Each piece reports its end: 1024 x 99 / 2500 = 40, 2048 x 99 / 2500 = 81, then 99. The 100
  // comes separately once the upgrade is complete.
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 40, 81, 99, 100}));
  EXPECT_EQ(rig.model.ReadEeprom(0x3800, 1024), identity);
}

// The image may fill 0x3800 bytes, up to where the identity starts, and one byte more is refused.
// The CPLD cases put a valid boot image first, so the empty write list shows that later elements
// are checked before the first one is written.
TEST(U2Upgrade, RefusedFilesWriteNothing) {
  const struct {
    const char* what;
    UpgradeFile file;
  } cases[] = {
      {"image reaching the identity", [] { auto f = FileFor(); f.Add(1, Pattern(0x3801)); return f; }()},
      {"CPLD element", [] { auto f = FileFor(); f.Add(1, Pattern(100)).Add(3, Pattern(64)); return f; }()},
      {"CPLD text without its feature row", [] {
         upgrade_test::JedecText t;
         // Rows returns a reference to t, so the assignment changes t itself.
         t.Rows(4).withFeature = false;
         const std::string text = t.Encode();
         auto f = FileFor();
         f.Add(1, Pattern(100)).Add(3, Bytes(text.begin(), text.end()));
         return f;
       }()},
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
  // The first EEPROM write passes and the second fails, which is why the progress stops at 40, the
  // end of the first 1024 of 2500 bytes.
  rule.skip = 1;
  rig.model.InjectFault(rule);
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(2500));
  EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 40}));
}

}  // namespace

// ---- MachXO2 and embedded flash ---------------------------------------------------------

namespace {

using upgrade_test::JedecText;
using usbsim::LogicKind;

constexpr uint32_t kCpldElement = 3;
constexpr uint32_t kFlashElement = 4;
constexpr size_t kXO2_256Rows = 575;  // configuration rows of an LCMXO2-256

// The clock is one instance for the whole process. TearDown sets the factor back to 1, or later
// tests would keep running at 50.
class U2LogicUpgrade : public ::testing::Test {
 protected:
  void SetUp() override { tavo::Clock::Instance().SetSpeedFactor(50); }
  void TearDown() override { tavo::Clock::Instance().SetSpeedFactor(1); }
};

// A part with the 575 configuration pages at which the reader splits an LCMXO2-256 text. Two UFM
// pages are enough for the longest text that is programmed here.
usbsim::CameraConfig Cpld256(size_t ufmPages = 2) {
  usbsim::CameraConfig c = Usb2(LogicKind::kCpld);
  c.logic.cpldCfgPages = kXO2_256Rows;
  c.logic.cpldUfmPages = ufmPages;
  return c;
}

JedecText Xo2_256(size_t rows) {
  JedecText t;
  // The note selects the split after row 575. Without it the reader would assume device 3 and put
  // up to 2175 rows into the configuration.
  t.deviceNote = "LCMXO2-256HC";
  t.Rows(rows);
  return t;
}

// The text, padded after its ETX to `size` bytes (the reader stops at ETX).
Bytes TextOf(const JedecText& t, size_t size = 0) {
  std::string text = t.Encode();
  if (text.size() < size) text.append(size - text.size(), ' ');
  return Bytes(text.begin(), text.end());
}

// Page k of the builder's rows: a single 1 at bit k of the 128, MSB first.
std::array<uint8_t, 16> RowPage(size_t k) {
  std::array<uint8_t, 16> p{};
  p[(k % 128) / 8] = static_cast<uint8_t>(0x80 >> (k % 8));
  return p;
}

uint32_t Word(const Bytes& b, size_t i) {
  // The lowest byte comes first. The top byte is made unsigned before the shift, since a value of
  // 0x80 or more would reach the sign bit of an int.
  return b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
}

// Only for a rig built with kSelfLoadingFpga: the downcast is not checked. The words are returned
// as a copy.
std::vector<uint32_t> EmbeddedFlash(UsbCameraModel& m) {
  return m.WithLogic([](usbsim::LogicModel& l) {
    return static_cast<usbsim::SelfLoadingFpgaModel&>(l).EmbeddedFlash();
  });
}

}  // namespace

TEST_F(U2LogicUpgrade, CpldIsProgrammedVerifiedAndRefreshedWithPageProgress) {
  Rig rig(Cpld256());
  // Four configuration pages, no UFM: progress denominator 2 x 64 = 128; the
  // element percents 1600 (k + 1) / 128 are 12 25 37 50 while programming and
  // (6400 + 1600 (k + 1)) / 128 = 62 75 87 100 while verifying. With the
  // 9900-byte text as the only element, (9900 p / 100) x 99 / 9900 gives:
  UpgradeFile f = FileFor();
  // With 9900 bytes each element percent is a whole number of bytes, 99 of them.
  f.Add(kCpldElement, TextOf(Xo2_256(4), 9900));
  ASSERT_EQ(rig.Upgrade(f), 0);
  // An element percent of 12 is 1188 bytes, and 1188 x 99 / 9900 = 11. Verifying the last page
  // gives 99, and the finished upgrade adds 100.
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 11, 24, 36, 49, 61, 74, 86, 99, 100}));
  const usbsim::MachXO2Model::State st = rig.model.CpldState();
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(st.cfg[k], RowPage(k)) << k;
  // Pages without a row in the text stay zero, the erased state in this model.
  for (size_t k = 4; k < kXO2_256Rows; ++k) ASSERT_EQ(st.cfg[k], (std::array<uint8_t, 16>{})) << k;
  EXPECT_EQ(st.erases, 1u);
  EXPECT_TRUE(st.programDone);
  // The feature row in the part equals the text's: disabled and refreshed.
  EXPECT_EQ(st.refreshes, 1u);
  EXPECT_FALSE(st.enabled);
  ASSERT_GE(st.opcodes.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(st.opcodes.end() - 3, st.opcodes.end()),
            (std::vector<uint8_t>{0x26, 0x79, 0x3C}));
  EXPECT_TRUE(rig.Writes().empty());
}

// Rows 575 and 576 are the first past the configuration and must land in UFM pages 0 and 1. The
// changed feature row and FEABITS take the other ending: they are programmed and no refresh
// follows.
TEST_F(U2LogicUpgrade, CpldRowsPastTheConfigurationFlashGoToTheUfmAndANewFeatureRowIsProgrammed) {
  Rig rig(Cpld256());
  JedecText t = Xo2_256(kXO2_256Rows + 2);
  t.featureLine = "E" + std::string(63, '0') + "1";   // packed from the end: byte 0 = 0x80
  t.feabitsLine = std::string(14, '0') + "11*";        // FEABITS byte 0 = 0xC0
  UpgradeFile f = FileFor();
  f.Add(kCpldElement, TextOf(t));
  ASSERT_EQ(rig.Upgrade(f), 0);
  EXPECT_EQ(rig.percents.back(), 100);
  EXPECT_EQ(rig.percents[rig.percents.size() - 2], 99);
  // There are far more pages than percent values, so this also shows that an unchanged percent is
  // not reported again.
  for (size_t i = 1; i < rig.percents.size(); ++i) EXPECT_LT(rig.percents[i - 1], rig.percents[i]);
  const usbsim::MachXO2Model::State st = rig.model.CpldState();
  EXPECT_EQ(st.cfg[kXO2_256Rows - 1], RowPage(kXO2_256Rows - 1));
  EXPECT_EQ(st.ufm[0], RowPage(kXO2_256Rows));
  EXPECT_EQ(st.ufm[1], RowPage(kXO2_256Rows + 1));
  EXPECT_EQ(st.featureRow, (std::array<uint8_t, 8>{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(st.feabits, (std::array<uint8_t, 2>{0xC0, 0}));
  EXPECT_EQ(st.refreshes, 0u);  // the new feature row takes effect at power-up
  const std::vector<uint8_t> tail(st.opcodes.end() - 5, st.opcodes.end());
  // 0x79, which ends the run with an equal feature row, is absent here; 0xE4 and 0xF8 appear in
  // its place.
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x26, 0xC6, 0xE4, 0xF8, 0x3C}));
}

// Every file also carries a good boot image in front of the text. Neither an EEPROM write nor a
// single CPLD opcode may show up, so the whole file has to be checked before the first element is
// started. The initial 0 is still reported.
TEST_F(U2LogicUpgrade, DamagedJedecTextsAreRefusedBeforeTheCpldIsTouched) {
  const struct {
    const char* what;
    std::function<void(JedecText&)> damage;
  } cases[] = {
      {"no STX", [](JedecText& t) { t.withStx = false; }},
      {"no fuse rows", [](JedecText& t) { t.rows.clear(); }},
      {"short row", [](JedecText& t) { t.rows[2].resize(127); }},
      {"row not binary", [](JedecText& t) { t.rows[1][40] = '2'; }},
      {"no feature row", [](JedecText& t) { t.withFeature = false; }},
      {"short feature row", [](JedecText& t) { t.featureLine.resize(60); }},
      {"short FEABITS", [](JedecText& t) { t.feabitsLine = "0000*"; }},
      {"more UFM rows than the part has", [](JedecText& t) { t.Rows(kXO2_256Rows + 2048 + 1 - t.rows.size()); }},
  };
  for (const auto& c : cases) {
    Rig rig(Cpld256());
    JedecText t = Xo2_256(4);
    // Applied to a text of 4 rows. Rows appends, so the last case adds 2620 to reach 2624, which
    // is 2049 for the UFM and one above what the reader takes.
    c.damage(t);
    UpgradeFile f = FileFor();
    f.Add(1, Pattern(100)).Add(kCpldElement, TextOf(t));
    EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_READ_FAILED) << c.what;
    EXPECT_TRUE(rig.model.CpldState().opcodes.empty()) << c.what;
    EXPECT_TRUE(rig.Writes().empty()) << c.what;
    EXPECT_EQ(rig.percents, (std::vector<int>{0})) << c.what;
  }
}

TEST_F(U2LogicUpgrade, CpldFailuresEndWithDisableAndNoOpAndFailTheUpgrade) {
  {
    usbsim::CameraConfig cfg = Cpld256();
    // One bad page must fail the upgrade, and the two closing opcodes must still be sent after the
    // failure.
    cfg.logic.cpldCorruptPage = 1;
    Rig rig(cfg);
    UpgradeFile f = FileFor();
    f.Add(kCpldElement, TextOf(Xo2_256(4)));
    EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
    const auto ops = rig.model.CpldState().opcodes;
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(ops.end() - 2, ops.end()), (std::vector<uint8_t>{0x26, 0xFF}));
    EXPECT_LT(rig.percents.back(), 100);
  }
  // The status wait after a new feature row is programmed is the last word
  // on the upgrade: a failed one fails it.
  JedecText t = Xo2_256(4);
  t.featureLine = "E" + std::string(63, '0') + "1";
  UpgradeFile f = FileFor();
  f.Add(kCpldElement, TextOf(t));
  // Counted in a run without faults, so that the rule below can aim at the last status read. This
  // works because both runs use the same file and the same configuration and so send the same
  // requests.
  size_t statusReads = 0;
  {
    Rig rig(Cpld256());
    ASSERT_EQ(rig.Upgrade(f), 0);
    for (const auto& r : rig.model.Log()) statusReads += r.setup.bRequest == 0xD4 && r.setup.IsIn();
  }
  Rig rig(Cpld256());
  usbsim::FaultRule last;
  last.request = 0xD4;
  last.direction = 1;
  // Lets all reads but the last pass; with one fewer skipped, an earlier wait would fail instead
  // of the final one.
  last.skip = static_cast<int>(statusReads) - 1;
  last.kind = usbsim::FaultKind::kWrongStatus;
  last.statusByte = 0x07;
  rig.model.InjectFault(last);
  EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  EXPECT_NE(rig.percents.back(), 100);
}

TEST_F(U2LogicUpgrade, EmbeddedFlashIsWrittenInMarkedPagesAndTheFpgaReloads) {
  Rig rig(Usb2(LogicKind::kSelfLoadingFpga));
  // 1000 bytes are 250 words: pages of 63, 64, 64 and 59 words at page
  // addresses 0, 64, 128 and 192, the last padded with 0xFFFFFFFF. Element
  // percents 63 x 100 / 250 = 25, then 50, 76, 100; as the only element
  // (1000 p / 100) x 99 / 1000 gives 24, 49, 75, 99.
  const Bytes image = Pattern(1000, 3);
  UpgradeFile f = FileFor();
  f.Add(kFlashElement, image);
  ASSERT_EQ(rig.Upgrade(f), 0);
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 24, 49, 75, 99, 100}));
  const std::vector<uint32_t> flash = EmbeddedFlash(rig.model);
  ASSERT_EQ(flash.size(), 256u);
  // The mark takes word 0, which is why the first page has room for only 63 image words and the
  // image starts at word 1.
  EXPECT_EQ(flash[0], 0x4E315747u);
  for (size_t i = 0; i < 250; ++i) ASSERT_EQ(flash[1 + i], Word(image, i)) << i;
  // Mark and image fill 251 words; the other five complete the fourth page of 64.
  for (size_t i = 251; i < 256; ++i) EXPECT_EQ(flash[i], 0xFFFFFFFFu) << i;
  // The FPGA runs from the new image and the bridge to its flash is closed again.
  EXPECT_TRUE(rig.model.WithLogic([](usbsim::LogicModel& l) { return l.Configured(); }));
  EXPECT_FALSE(rig.model.WithLogic([](usbsim::LogicModel& l) { return l.BridgeOpen(); }));

  // A tail of fewer than four bytes is kept, completed with erased bytes.
  Rig odd(Usb2(LogicKind::kSelfLoadingFpga));
  UpgradeFile g = FileFor();
  g.Add(kFlashElement, Bytes{1, 2, 3, 4, 5, 6});
  ASSERT_EQ(odd.Upgrade(g), 0);
  const std::vector<uint32_t> small = EmbeddedFlash(odd.model);
  ASSERT_GE(small.size(), 3u);
  EXPECT_EQ(small[1], 0x04030201u);
  // Bytes 5 and 6 are the low half of the second word, and the two absent bytes read as 0xFF.
  EXPECT_EQ(small[2], 0xFFFF0605u);
}

// The first page is finished and reported as 24, the second fails, and no further percent follows.
// The bridge must be closed on this path too, not only after a good upgrade.
TEST_F(U2LogicUpgrade, AFailedEmbeddedFlashPageFailsTheUpgradeAndClosesTheBridge) {
  Rig rig(Usb2(LogicKind::kSelfLoadingFpga));
  usbsim::FaultRule page;
  page.request = 0xE3;
  page.index = 0xA3;  // bridge data
  page.direction = 0;
  page.skip = 3;      // the second page's data
  rig.model.InjectFault(page);
  UpgradeFile f = FileFor();
  f.Add(kFlashElement, Pattern(1000));
  EXPECT_EQ(rig.Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  EXPECT_EQ(rig.percents, (std::vector<int>{0, 24}));
  EXPECT_FALSE(rig.model.WithLogic([](usbsim::LogicModel& l) { return l.BridgeOpen(); }));
}
