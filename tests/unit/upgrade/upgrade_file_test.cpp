// TEST_LABELS: unit
//
// The upgrade file reader and the upgrade procedure: header and element
// masks, the camera check, the status mapping, progress, and damaged files
// refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeDevice.h"
#include "LogCapture.h"
#include "UpgradeFileBuilder.h"
#include "tavo_camera_status.h"
#include "upgrade/Upgrade.h"

namespace {

using tavo_test::FakeDevice;
using tavo_test::FakeStorage;
using upgrade_test::Bytes;
using upgrade_test::Pattern;
using upgrade_test::TempFile;
using upgrade_test::UpgradeFile;

constexpr uint32_t kBoard = 0xAA310001;
constexpr uint32_t kSensor = SENSOR_IMX290C;  // 14

// Types 1 and 2 are written with byte progress in 500-byte steps, type 3
// reports element percents 50 and 100; others are unknown. Type 2 elements
// over 4000 bytes do not fit and are refused.
class TestUpgrader : public CUpgrade {
 public:
  explicit TestUpgrader(CQuorDevice* device) : CUpgrade(device) {}
  int Upgrade(const char* path, UpgradeProgressFn cb, void* user) override {
    return RunUpgrade(path, cb, user);
  }
  struct Written {
    uint32_t type;
    Bytes data;
  };
  std::vector<Written> written;
  int failType = 0;

 protected:
  int CheckElement(uint32_t type, uint32_t size, const unsigned char*) override {
    return type == 2 && size > 4000 ? -1 : 0;
  }
  int WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                   CUpgradeProgress& progress, bool* known) override {
    if (type < 1 || type > 3) {
      *known = false;
      return 0;
    }
    if (static_cast<int>(type) == failType) return -1;
    written.push_back({type, Bytes(data, data + size)});
    if (type == 3) {
      progress.ElementPercent(size, 50);
      progress.ElementPercent(size, 100);
      return 0;
    }
    for (uint32_t done = 0; done < size; done += 500) progress(size - done < 500 ? size - done : 500);
    return 0;
  }
};

struct Camera {
  FakeDevice dev;
  FakeStorage storage;
  explicit Camera(uint16_t type = 0x1301) {
    dev.infoRecord.uDeviceClass = type;
    storage.sensorType = static_cast<SensorTypeE>(kSensor);
    storage.property.uBoardId = kBoard;
    dev.SetStorage(&storage);
  }
};

UpgradeFile FileFor(uint32_t deviceType = 0x1301) {
  UpgradeFile f;
  f.deviceType = deviceType;
  f.supported = {{3, kBoard}, {kSensor, kBoard}};
  return f;
}

void Record(int percent, void* user) { static_cast<std::vector<int>*>(user)->push_back(percent); }

struct Outcome {
  int status;
  std::vector<int> percents;
  std::vector<TestUpgrader::Written> written;
};

Outcome Upgrade(const Bytes& file, Camera& cam, int failType = 0) {
  TempFile tmp(file);
  TestUpgrader up(&cam.dev);
  up.failType = failType;
  Outcome r;
  r.status = up.Upgrade(tmp.Path(), Record, &r.percents);
  r.written = up.written;
  return r;
}

TEST(UpgradeFileReader, PayloadWordsAreUnmaskedAndTheTailIsKept) {
  // Stored bytes all zero: the restored payload shows the masks themselves.
  for (size_t size : {10u, 20u}) {
    UpgradeFile f = FileFor();
    upgrade_test::Element e;
    e.payload = Bytes(size, 0);
    e.masks = {{0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}};
    f.elements.push_back(e);
    Bytes raw = f.Encode();
    // The builder masked the zeros; store zeros instead, as the test wants.
    std::fill(raw.end() - static_cast<long>(size), raw.end(), 0);
    TempFile tmp(raw);
    Camera cam;
    TestUpgrader up(&cam.dev);
    Tag_UpgradeFileHeader h{};
    ASSERT_EQ(up.OpenUpgradeFile(tmp.Path(), &h), 0);
    EXPECT_EQ(h.uMagic, 0xBB7863D1u);
    EXPECT_EQ(h.uDeviceType, 0x1301u);
    EXPECT_EQ(h.uTotalBytes, size);
    EXPECT_EQ(h.uElementCount, 1u);
    std::vector<SupportCameraEntry> list;
    ASSERT_EQ(up.ReadSupportCameraList(&h, list), 0);
    EXPECT_EQ(list, (std::vector<SupportCameraEntry>{{3, kBoard}, {kSensor, kBoard}}));
    Tag_UpgradeElmentHeader el{};
    unsigned char* data = nullptr;
    ASSERT_EQ(up.ReadUpgradeFile(&el, &data), static_cast<int>(size));
    EXPECT_EQ(el.uType, 1u);
    const Bytes got(data, data + size);
    Bytes want = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    if (size == 20) want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4};
    EXPECT_EQ(got, want) << size;
    up.FreeReadDataBuffer(data);
    up.CloseUpgradeFile();
  }
}

TEST(UpgradeFileReader, OpenResults) {
  const Bytes good = FileFor().Encode();
  Bytes badMagic = good;
  badMagic[0] ^= 1;
  const struct {
    const char* what;
    Bytes content;
    bool exists;
    int open;
    int upgrade;
  } cases[] = {
      {"missing file", {}, false, -1, CAMERA_STATUS_FILE_OPEN_FAILED},
      {"short header", Bytes(good.begin(), good.begin() + 19), true, -2, CAMERA_STATUS_FILE_IO_FAILED},
      {"wrong magic", badMagic, true, -3, CAMERA_STATUS_NOT_SUPPORTED},
      {"good", good, true, 0, 0},
  };
  for (const auto& c : cases) {
    TempFile tmp(c.content);
    const std::string path = c.exists ? tmp.Path() : "/nonexistent/tavo/upgrade.bin";
    Camera cam;
    TestUpgrader up(&cam.dev);
    Tag_UpgradeFileHeader h{};
    EXPECT_EQ(up.OpenUpgradeFile(path.c_str(), &h), c.open) << c.what;
    up.CloseUpgradeFile();
    std::vector<int> percents;
    EXPECT_EQ(up.Upgrade(path.c_str(), Record, &percents), c.upgrade) << c.what;
  }
}

TEST(UpgradeFileReader, FileMustBeMadeForThisCamera) {
  const struct {
    const char* what;
    uint32_t fileType;
    std::vector<std::pair<uint32_t, uint32_t>> list;
    int status;
  } cases[] = {
      {"matching entry", 0x1301, {{3, kBoard}, {kSensor, kBoard}}, 0},
      {"GigE file on a USB 3.0 camera", 0x2001, {{kSensor, kBoard}}, CAMERA_STATUS_NOT_SUPPORTED},
      {"other board", 0x1301, {{kSensor, kBoard + 1}}, CAMERA_STATUS_NOT_SUPPORTED},
      {"other sensor", 0x1301, {{kSensor + 1, kBoard}}, CAMERA_STATUS_NOT_SUPPORTED},
      {"empty list", 0x1301, {}, CAMERA_STATUS_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    UpgradeFile f = FileFor(c.fileType);
    f.supported = c.list;
    f.Add(1, Pattern(100));
    Camera cam;
    const Outcome r = Upgrade(f.Encode(), cam);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.written.empty(), c.status != 0) << c.what;
  }
  // A list shorter than its count cannot be read.
  UpgradeFile f = FileFor();
  Bytes raw = f.Encode();
  raw[16] = 5;
  Camera cam;
  EXPECT_EQ(Upgrade(raw, cam).status, CAMERA_STATUS_NOT_SUPPORTED);
  // The device's identity cannot be read.
  Camera failing;
  failing.dev.Fail("GetDeviceInfo", CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(Upgrade(FileFor().Encode(), failing).status, CAMERA_STATUS_NOT_SUPPORTED);
}

TEST(UpgradeProcedure, WritesEveryElementInOrderWithItsProgress) {
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(1000, 3)).Add(2, Pattern(3000, 9));
  Camera cam;
  const Outcome r = Upgrade(f.Encode(), cam);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.written.size(), 2u);
  EXPECT_EQ(r.written[0].type, 1u);
  EXPECT_EQ(r.written[0].data, Pattern(1000, 3));
  EXPECT_EQ(r.written[1].data, Pattern(3000, 9));
  // Totals 500 ... 4000 of 4000 bytes, times 99, integer division.
  EXPECT_EQ(r.percents, (std::vector<int>{0, 12, 24, 37, 49, 61, 74, 86, 99, 100}));
}

TEST(UpgradeProcedure, ProgressEdges) {
  const struct {
    const char* what;
    UpgradeFile file;
    std::vector<int> percents;
  } cases[] = {
      {"no elements", FileFor(), {0, 100}},
      {"header total 0", [] { auto f = FileFor(); f.Add(1, Pattern(1000)); f.totalBytes = 0; return f; }(),
       {0, 100}},
      // 4000 real bytes against a total of 1000: reports stop at 99.
      {"header total too small",
       [] { auto f = FileFor(); f.Add(2, Pattern(4000)); f.totalBytes = 1000; return f; }(),
       {0, 49, 99, 100}},
      // Element percents: 500 of 1000 bytes, then all of them.
      {"element percent", [] { auto f = FileFor(); f.Add(3, Pattern(1000)); return f; }(), {0, 49, 99, 100}},
      // An unknown element's bytes count without a report.
      {"unknown then known",
       [] { auto f = FileFor(); f.Add(9, Pattern(1000)).Add(1, Pattern(1000)); return f; }(),
       {0, 74, 99, 100}},
  };
  for (const auto& c : cases) {
    Camera cam;
    const Outcome r = Upgrade(c.file.Encode(), cam);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.percents, c.percents) << c.what;
  }
}

TEST(UpgradeProcedure, UnknownElementIsLoggedAndSkipped) {
  tavo_test::LogCapture log;
  UpgradeFile f = FileFor();
  f.Add(7, Pattern(64));
  Camera cam;
  const Outcome r = Upgrade(f.Encode(), cam);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.written.empty());
  EXPECT_EQ(r.percents, (std::vector<int>{0, 100}));
  EXPECT_TRUE(log.Contains("]\"flash type 7\\n\"")) << (log.Lines().empty() ? "" : log.Lines()[0]);
}

TEST(UpgradeProcedure, EmptyElementIsSkippedAndLaterOnesWritten) {
  UpgradeFile f = FileFor();
  f.Add(1, {}).Add(2, Pattern(100));
  Camera cam;
  const Outcome r = Upgrade(f.Encode(), cam);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.written.size(), 1u);
  EXPECT_EQ(r.written[0].type, 2u);
  EXPECT_EQ(r.percents.back(), 100);
}

TEST(UpgradeProcedure, WriteFailureStopsWithoutReaching100) {
  UpgradeFile f = FileFor();
  f.Add(1, Pattern(1000)).Add(2, Pattern(1000)).Add(1, Pattern(10));
  Camera cam;
  const Outcome r = Upgrade(f.Encode(), cam, 2);
  EXPECT_EQ(r.status, CAMERA_STATUS_UPGRADE_WRITE_FAILED);
  ASSERT_EQ(r.written.size(), 1u);
  EXPECT_EQ(r.percents, (std::vector<int>{0, 24, 49}));
}

TEST(UpgradeProcedure, DamagedFilesAreRefusedBeforeAnythingIsWritten) {
  tavo_test::LogCapture log;
  const auto two = [] {
    auto f = FileFor();
    f.Add(1, Pattern(1000)).Add(2, Pattern(600));
    return f;
  };
  const struct {
    const char* what;
    UpgradeFile file;
    const char* logged;
  } cases[] = {
      {"size beyond the file", [&] { auto f = two(); f.elements[1].declaredSize = 0xFFFFFFF0; return f; }(),
       "beyond the end of the file"},
      {"size one past the file", [&] { auto f = two(); f.elements[1].declaredSize = 601; return f; }(),
       "beyond the end of the file"},
      {"truncated payload", [&] { auto f = two(); f.cutTail = 1; return f; }(), "beyond the end of the file"},
      {"element magic", [&] { auto f = two(); f.elements[1].magic ^= 0x100; return f; }(),
       "\"element magic error.\""},
      {"count larger than the file", [&] { auto f = two(); f.elementCount = 3; return f; }(),
       "\"read element header failed.\""},
      {"element header cut", [&] { auto f = two(); f.Add(1, {}); f.cutTail = 4; return f; }(),
       "\"read element header failed.\""},
      {"element that does not fit", [&] { auto f = two(); f.Add(2, Pattern(4001)); return f; }(), "refused"},
  };
  for (const auto& c : cases) {
    log.Clear();
    Camera cam;
    const Outcome r = Upgrade(c.file.Encode(), cam);
    EXPECT_EQ(r.status, CAMERA_STATUS_UPGRADE_READ_FAILED) << c.what;
    EXPECT_TRUE(r.written.empty()) << c.what;
    EXPECT_EQ(r.percents, std::vector<int>{0}) << c.what;
    EXPECT_TRUE(log.Contains(c.logged)) << c.what;
  }
  // A count smaller than the file's elements ignores the rest.
  auto f = two();
  f.elementCount = 1;
  Camera cam;
  const Outcome r = Upgrade(f.Encode(), cam);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.written.size(), 1u);
}

}  // namespace
