// TEST_LABELS: unit gige
// TEST_NETNS
// TEST_TIMEOUT: 240
//
// The GigE upgrader through the GigE device against the simulated camera's
// flash: regions hold exactly the payloads, the update record, the erase
// order and progress, both flash maps, and files refused with nothing erased.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GigeTestCamera.h"
#include "NetNamespace.h"
#include "UpgradeFileBuilder.h"
#include "gige/GigeCamera.h"
#include "sim/gige/FlashBlockBuilder.h"
#include "sim/gige/GigeSimCamera.h"
#include "tavo_camera_status.h"

namespace {

using gigesim::SimCamera;
using gigesim::SimConfig;
using upgrade_test::Bytes;
using upgrade_test::Pattern;
using upgrade_test::TempFile;
using upgrade_test::UpgradeFile;

constexpr uint32_t kBoard = tavo_test::kGigeBoardId;  // FPGA type 200
constexpr uint32_t kBoard4M = 0xAA310006;             // FPGA type 204
constexpr uint32_t kMark = 0x20190719;

class Camera : public CGigeCameraBySocket {
 public:
  explicit Camera(const _DISCOVERY_ACK_MSG_& ack)
      : CGigeCameraBySocket("SIM00001", "TV-GE290C", "v1.2", "lo", &ack) {}
  ~Camera() override { CloseDevice(); }
};

Bytes Flash4M() {
  tavo_sim::StoredIdentity id;
  id.serial[0] = id.serial[1] = id.serial[2] = "SIM00001";
  id.productName = "TV-GE290C";
  id.sensorType = SENSOR_IMX290C;
  id.deviceId = tavo_sim::MakeDeviceId(0x2001, SENSOR_IMX290C);
  id.property = tavo_sim::PropertyImage::Factory(kBoard4M);
  tavo_sim::FlashImageBuilder b(tavo_sim::FlashMapKind::kGige4M);
  b.Identity(id);
  return b.Build();
}

UpgradeFile FileFor(uint32_t board = kBoard) {
  UpgradeFile f;
  f.deviceType = 0x2001;
  f.supported = {{SENSOR_IMX290C, board}};
  return f;
}

Bytes Le(uint32_t a, uint32_t b) {
  Bytes out;
  upgrade_test::Put32(out, a);
  upgrade_test::Put32(out, b);
  return out;
}

uint32_t Word(const Bytes& b, int i) {
  return uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 | uint32_t(b[4 * i + 3]) << 24;
}

void Record(int percent, void* user) { static_cast<std::vector<int>*>(user)->push_back(percent); }

class GigeUpgradeTest : public ::testing::Test {
 protected:
  void Start(bool map4M = false) {
    SimConfig cfg;
    if (map4M) cfg.hardwareVersion = "v3.0";
    sim = std::make_unique<SimCamera>(cfg);
    sim->LoadFlash(0, map4M ? Flash4M() : tavo_test::GigeFactoryFlash());
    record = map4M ? 0x184000 : 0x5B000;
    // An older record and other bytes in its unit.
    sim->LoadFlash(record, Le(0x11111111, 0x22222222));
    sim->LoadFlash(record + 8, Bytes(8, 0x5A));
    std::string why;
    ASSERT_TRUE(sim->Start(&why)) << why;
    camera = std::make_unique<Camera>(tavo_test::DiscoverGigeCamera(cfg.port));
    ASSERT_EQ(camera->Open(nullptr), 0);
    sim->ClearLog();
  }
  void TearDown() override {
    camera.reset();
    sim.reset();
  }
  int Upgrade(const UpgradeFile& f) {
    TempFile tmp(f.Encode());
    percents.clear();
    return camera->Upgrade(tmp.Path(), Record, &percents);
  }
  std::vector<uint32_t> Erases() const {
    std::vector<uint32_t> out;
    for (const auto& r : sim->RequestsOf(gigesim::kCmdFlashErase)) out.push_back(gigesim::Be32(&r.cmd.payload[0]));
    return out;
  }

  std::unique_ptr<SimCamera> sim;
  std::unique_ptr<Camera> camera;
  uint32_t record = 0;
  std::vector<int> percents;
};

TEST_F(GigeUpgradeTest, FirmwareAndDescriptionFileLandInTheirRegions) {
  Start();
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(1000, 5)).Add(3, Pattern(600, 9));
  ASSERT_EQ(Upgrade(f), 0);
  EXPECT_EQ(sim->Flash(0x5C000, 1000), Pattern(1000, 5));
  EXPECT_EQ(sim->Flash(0x5C000 + 1000, 24), Bytes(24, 0xFF));  // padded last block
  EXPECT_EQ(sim->Flash(0xF0000, 600), Pattern(600, 9));
  EXPECT_EQ(sim->Flash(0xF0000 + 600, 424), Bytes(424, 0xFF));
  // Word 0 marked, word 1 kept; the rest of the unit is erased.
  EXPECT_EQ(sim->Flash(record, 8), Le(kMark, 0x22222222));
  EXPECT_EQ(sim->Flash(record + 8, 8), Bytes(8, 0xFF));
  EXPECT_EQ(Erases(), (std::vector<uint32_t>{0x5C000, 0x5B000, 0xF0000}));
  // Blocks of 512 and 488, then 512 and 88, of 1600 bytes.
  EXPECT_EQ(percents, (std::vector<int>{0, 31, 61, 93, 99, 100}));
  // Nothing reached the FPGA region.
  EXPECT_EQ(sim->Flash(0x70000, 16), Bytes(16, 0xFF));
}

TEST_F(GigeUpgradeTest, FpgaImageErasesEveryUnitFirstAndMarksWordOne) {
  Start();
  UpgradeFile f = FileFor();
  f.Add(2, Pattern(4097, 2));
  ASSERT_EQ(Upgrade(f), 0);
  EXPECT_EQ(sim->Flash(0x70000, 4097), Pattern(4097, 2));
  EXPECT_EQ(Erases(), (std::vector<uint32_t>{0x70000, 0x71000, 0x5B000}));
  EXPECT_EQ(sim->Flash(record, 8), Le(0x11111111, kMark));
  // Every write after both erases of the region.
  const auto all = sim->RequestsOf(gigesim::kAnyCommand);
  size_t lastRegionErase = 0, firstWrite = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].cmd.code == gigesim::kCmdFlashErase && gigesim::Be32(&all[i].cmd.payload[0]) == 0x71000)
      lastRegionErase = i;
    if (all[i].cmd.code == gigesim::kCmdFlashWrite && firstWrite == all.size()) firstWrite = i;
  }
  EXPECT_LT(lastRegionErase, firstWrite);
}

TEST_F(GigeUpgradeTest, FourMegabyteMapWritesTheSameFileElsewhere) {
  Start(true);
  ASSERT_EQ(camera->Fpga_GetType(), 204);
  UpgradeFile f = FileFor(kBoard4M);
  f.Add(1, Pattern(1000, 5)).Add(2, Pattern(700, 6)).Add(3, Pattern(100, 7));
  ASSERT_EQ(Upgrade(f), 0);
  EXPECT_EQ(sim->Flash(0x185000, 1000), Pattern(1000, 5));
  EXPECT_EQ(sim->Flash(0x1C5000, 700), Pattern(700, 6));
  EXPECT_EQ(sim->Flash(0x3C5000, 100), Pattern(100, 7));
  EXPECT_EQ(sim->Flash(0x184000, 8), Le(kMark, kMark));
  EXPECT_EQ(Erases(), (std::vector<uint32_t>{0x185000, 0x184000, 0x1C5000, 0x184000, 0x3C5000}));
  EXPECT_EQ(sim->Flash(0x5C000, 16), Bytes(16, 0xFF));
}

TEST_F(GigeUpgradeTest, RefusedFilesEraseNothing) {
  Start();
  const auto good = [] {
    UpgradeFile f = FileFor();
    f.Add(1, Pattern(1000)).Add(2, Pattern(2000));
    return f;
  };
  const struct {
    const char* what;
    UpgradeFile file;
    int status;
  } cases[] = {
      {"firmware into the FPGA region", [&] { auto f = good(); f.Add(1, Pattern(0x14001)); return f; }(),
       CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"FPGA image into the description file", [&] { auto f = good(); f.elements[1].payload = Pattern(0x80001); return f; }(),
       CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"description file past the flash", [&] { auto f = good(); f.Add(3, Pattern(0x10001)); return f; }(),
       CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"size past the end of the file", [&] { auto f = good(); f.elements[1].declaredSize = 0x7FFFFFFF; return f; }(),
       CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"truncated", [&] { auto f = good(); f.cutTail = 10; return f; }(), CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"element magic", [&] { auto f = good(); f.elements[1].magic = 0; return f; }(),
       CAMERA_STATUS_UPGRADE_READ_FAILED},
      {"other board", [&] { auto f = good(); f.supported = {{SENSOR_IMX290C, kBoard4M}}; return f; }(),
       CAMERA_STATUS_NOT_SUPPORTED},
      {"USB 3.0 file", [&] { auto f = good(); f.deviceType = 0x1301; return f; }(), CAMERA_STATUS_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    sim->ClearLog();
    EXPECT_EQ(Upgrade(c.file), c.status) << c.what;
    EXPECT_TRUE(Erases().empty()) << c.what;
    EXPECT_EQ(sim->CountOf(gigesim::kCmdFlashWrite), 0u) << c.what;
    EXPECT_EQ(sim->Flash(0x5C000, 16), Bytes(16, 0xFF)) << c.what;
  }
  // The largest firmware its region holds is accepted.
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(0x14000, 4));
  ASSERT_EQ(Upgrade(f), 0);
  EXPECT_EQ(sim->Flash(0x5C000, 0x14000), Pattern(0x14000, 4));
  EXPECT_EQ(sim->Flash(0x70000, 16), Bytes(16, 0xFF));
}

// A boot loader trusts a marked record word. After a good upgrade both words
// are marked; a second upgrade whose camera stops answering at 40 % of the
// FPGA image leaves that region half written, so the record must no longer
// vouch for it (and still vouches for the firmware it did not touch). The
// claim goes before the region's first erase and comes back only once the
// image is verified.
TEST_F(GigeUpgradeTest, AnUpgradeCutShortLeavesNoClaimOnTheHalfWrittenRegion) {
  Start();
  constexpr size_t kFpgaSize = 0x40000;  // 512 blocks of 512 bytes
  UpgradeFile good = FileFor();
  good.Add(1, Pattern(1000, 5)).Add(2, Pattern(kFpgaSize, 2));
  ASSERT_EQ(Upgrade(good), 0);
  ASSERT_EQ(sim->Flash(record, 8), Le(kMark, kMark));

  UpgradeFile next = FileFor();
  next.Add(2, Pattern(kFpgaSize, 9));
  sim->ClearLog();
  // 208 flash writes pass: 40 % of the image (208 x 512 x 99 / 0x40000).
  sim->AddFault({gigesim::FaultKind::Silence, gigesim::kCmdFlashWrite, 208, 1, 0});
  EXPECT_EQ(Upgrade(next), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  sim->ClearFaults();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 40);
  const Bytes region = sim->Flash(0x70000, kFpgaSize);
  EXPECT_NE(region, Pattern(kFpgaSize, 2));
  EXPECT_NE(region, Pattern(kFpgaSize, 9));
  const Bytes after = sim->Flash(record, 8);
  EXPECT_EQ(Word(after, 0), kMark) << "the firmware region is still whole";
  EXPECT_NE(Word(after, 1), kMark) << "the record still claims the FPGA region";
  // The record's unit is erased (claim withdrawn) before the region's first.
  const auto erases = Erases();
  ASSERT_GE(erases.size(), 2u);
  EXPECT_EQ(erases[0], 0x5B000u);
  EXPECT_EQ(erases[1], 0x70000u);

  // Answering again, the same file writes the image and the claim returns.
  ASSERT_EQ(Upgrade(next), 0);
  EXPECT_EQ(sim->Flash(0x70000, kFpgaSize), Pattern(kFpgaSize, 9));
  EXPECT_EQ(sim->Flash(record, 8), Le(kMark, kMark));
}

// One flash byte that keeps its value whatever is written: the read-back of
// its block differs, the upgrade stops there with -55, and the image it
// belongs to is not marked.
TEST_F(GigeUpgradeTest, AStuckFlashByteFailsTheUpgrade) {
  const Bytes mcu = Pattern(1000, 5), fpga = Pattern(3000, 2), xml = Pattern(600, 9);
  const uint32_t total = 4600;
  const struct {
    const char* what;
    uint32_t address;
    uint8_t written;
    uint32_t bytesBefore;  // verified before the block holding the byte
    bool mcuMarked, fpgaMarked;
  } cases[] = {
      {"firmware, second block", 0x5C000 + 700, mcu[700], 512, false, false},
      {"FPGA image, first byte", 0x70000, fpga[0], 1000, true, false},
      {"FPGA image, last byte", 0x70000 + 2999, fpga[2999], 1000 + 2560, true, false},
      {"description file, last byte", 0xF0000 + 599, xml[599], 4000 + 512, true, true},
  };
  for (const auto& c : cases) {
    Start();
    sim->StickFlashByte(c.address, uint8_t(c.written ^ 0x10));
    UpgradeFile f = FileFor();
    f.Add(1, mcu).Add(2, fpga).Add(3, xml);
    EXPECT_EQ(Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED) << c.what;
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), int(c.bytesBefore * 99 / total)) << c.what;
    const Bytes rec = sim->Flash(record, 8);
    EXPECT_EQ(Word(rec, 0) == kMark, c.mcuMarked) << c.what;
    EXPECT_EQ(Word(rec, 1) == kMark, c.fpgaMarked) << c.what;
    TearDown();
  }
}

TEST_F(GigeUpgradeTest, FailedWriteStopsTheUpgrade) {
  Start();
  sim->AddFault({gigesim::FaultKind::WrongStatus, gigesim::kCmdFlashWrite, 1, -1, 0});
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(1000, 5)).Add(3, Pattern(600, 9));
  EXPECT_EQ(Upgrade(f), CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  EXPECT_EQ(percents, (std::vector<int>{0, 31}));
  EXPECT_EQ(sim->Flash(record, 8), Le(0x11111111, 0x22222222));  // record untouched
  EXPECT_EQ(Erases(), std::vector<uint32_t>{0x5C000});
}

}  // namespace
