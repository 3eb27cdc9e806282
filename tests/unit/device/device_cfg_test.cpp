// TEST_LABELS: unit
// Identity, property block and capability records built by the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "device/QuorDevice.h"
#include "sensors/SensorInf.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeCallLog;
using tavo_test::FakeDevice;
using tavo_test::FakeSensor;
using tavo_test::FakeStorage;
using tavo_test::ScopedSensorFactory;

// Reads four bytes at a byte offset, so the tests pin the stored layout itself and not just the
// field names. memcpy keeps the read legal at any alignment; the caller must keep offset + 4
// within the record.
uint32_t WordAt(const void* record, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, 4);
  return v;
}

// A capability record that releases its lists like its owner does.
struct Cfg {
  // Value-initialised so that the list pointers start null and the counts zero. The destructor
  // then has nothing wild to free when a test fills no list.
  _tDeviceCfg cfg{};
  // Runs on a failed ASSERT too, because that returns from the test body. It must also accept a
  // record that was already released, as RefreshWithLargerCountsNeverOverflowsOrLeaks does by
  // hand.
  ~Cfg() { ReleaseDeviceCfgArrays(&cfg); }
};

// Smallest block that the capability analysis accepts: with iWritten at 0, 2 or -1 it answers
// CAMERA_STATUS_NO_DEVICE_CONFIG. Everything else is zero, so a test sets just the fields it is
// about.
CameraProperty_Tag WrittenBlock() {
  CameraProperty_Tag prop{};
  prop.iWritten = 1;
  return prop;
}

// ---- property block on read --------------------------------------------------

TEST(DevicePropertyRead, LayoutVersionDecidesTheDefaults) {
  // Two thresholds on the layout version are pinned here: below 4105 the colour matrix is
  // replaced, and below 4106 the ranges are too. Version 4105 therefore keeps its matrix but still
  // gets default ranges. The comparison has to be signed, since -1 counts as old while 0x7FFFFFFF
  // counts as new.
  const struct {
    int version;
    bool defaultMatrix, defaultRanges;
  } rows[] = {
      {4104, true, true},   {4105, false, true},  {4106, false, false}, {0, true, true},
      {-1, true, true},     {0x7FFFFFFF, false, false},
  };
  const int stored[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  // Rows of both matrices add up to 256 (336 - 40 - 40), so the sums would not tell them apart;
  // the memcmp below compares the nine entries.
  const int defaults[9] = {336, -40, -40, -40, 336, -40, -40, -40, 336};
  for (const auto& r : rows) {
    FakeDevice dev;
    FakeStorage storage;
    dev.SetStorage(&storage);
    CameraProperty_Tag& p = storage.property;
    p.iLayoutVersion = r.version;
    std::memcpy(p.sDefLoadMode.iColorMatrix, stored, sizeof(stored));
    // This word and the mask below are stored with values that differ from the expected 2 and
    // 0x101, so the checks pass only if the read replaces them.
    p.iWord136 = 9;
    p.uBayerAlgMask = 0;
    p.sDefLoadMode.sIspAe.iLightFrequency = 2;
    // From here to the name list fields, the stored values differ from the defaults in the ranges
    // array. A value that is wrongly kept or wrongly replaced therefore shows up.
    p.sDefLoadMode.iGamma = 45;
    p.sDefLoadMode.iContrastLut = 46;
    p.sDefLoadMode.iLutPreset = 3;
    p.iGammaMin = 10, p.iGammaMax = 20, p.iContrastLutMin = 30, p.iContrastLutMax = 40;
    p.iNameListCCount = 1, p.uNameListCMask = 1;

    CameraProperty_Tag out;
    ASSERT_EQ(dev.DevicePropertyCfgReadEE(&out), CAMERA_STATUS_SUCCESS);
    // Words 136 and 140 get their fixed values whatever the version, unlike the matrix and the
    // ranges. Word 284 is 2 because a stored 2 is valid and kept.
    EXPECT_EQ(WordAt(&out, 136), 2u) << r.version;
    EXPECT_EQ(WordAt(&out, 140), 0x101u) << r.version;
    EXPECT_EQ(WordAt(&out, 284), 2u) << r.version;
    EXPECT_EQ(std::memcmp(out.sDefLoadMode.iColorMatrix, r.defaultMatrix ? defaults : stored,
                          sizeof(stored)),
              0)
        << r.version;
    // Both arrays run parallel to offsets below: entry 4, for example, is offset 36, where a
    // stored 20 either stays or becomes 1000. A new entry must go into all three arrays and into
    // the loop bound of 9.
    const int ranges[] = {100, 100, 0, 0, 1000, 0, 200, 3, 7};
    const int kept[] = {45, 46, 3, 10, 20, 30, 40, 1, 1};
    const int* want = r.defaultRanges ? ranges : kept;
    const size_t offsets[] = {404, 408, 412, 32, 36, 508, 512, 176, 180};
    for (size_t i = 0; i < 9; ++i)
      EXPECT_EQ(static_cast<int>(WordAt(&out, offsets[i])), want[i])
          << "version " << r.version << " offset " << offsets[i];
  }
}

// Only 1 and 2 survive the read; anything else, negative values included, becomes 1.
TEST(DevicePropertyRead, ModeWordKeepsOneOrTwo) {
  const struct {
    int stored, read;
  } rows[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {-1, 1}};
  for (const auto& r : rows) {
    FakeDevice dev;
    FakeStorage storage;
    dev.SetStorage(&storage);
    // The newest layout, which keeps stored values, so that the result comes from the clamping of
    // this word and not from version defaults.
    storage.property.iLayoutVersion = 4106;
    storage.property.sDefLoadMode.sIspAe.iLightFrequency = r.stored;
    CameraProperty_Tag out;
    ASSERT_EQ(dev.DevicePropertyCfgReadEE(&out), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(static_cast<int>(WordAt(&out, 284)), r.read) << r.stored;
  }
}

TEST(DevicePropertyRead, StorageFailureIsReturnedUnchanged) {
  FakeDevice dev;
  FakeStorage storage;
  dev.SetStorage(&storage);
  // The fake makes the named operation fail with this status. The read must hand the same code on
  // and not turn it into one of its own.
  storage.log.Fail("GetDevicePropertyCfg", CAMERA_STATUS_IO_ERROR);
  CameraProperty_Tag out;
  EXPECT_EQ(dev.DevicePropertyCfgReadEE(&out), CAMERA_STATUS_IO_ERROR);
}

// ---- presets -------------------------------------------------------------------

// Runs the preset walk for one sensor type and mask over a fresh array.
std::vector<_tSdkImageResolution> Walk(int type, uint64_t mask, uint32_t modeMask0, int count,
                                       int widthMax = 2592, int heightMax = 1944) {
  CameraProperty_Tag prop = WrittenBlock();
  // The 64 preset bits are stored as two 32-bit words: bit 33, for instance, becomes bit 1 of the
  // high word.
  prop.uResolutionMaskLow = static_cast<uint32_t>(mask);
  prop.uResolutionMaskHigh = static_cast<uint32_t>(mask >> 32);
  prop.sResolutionRange.iWidthMax = widthMax;
  prop.sResolutionRange.iHeightMax = heightMax;
  prop.sResolutionRange.uModeMask0 = modeMask0;
  Cfg c;
  // The count has to agree with the array allocated next, because the walk uses it as the limit on
  // the records it writes.
  c.cfg.iImageSizeDesc = count;
  c.cfg.pImageSizeDesc = new _tSdkImageResolution[count];
  // A non-zero fill makes a field that the walk forgets to write visible, such as the reserved
  // words that are expected to be 0.
  std::memset(c.cfg.pImageSizeDesc, 0x5A, sizeof(_tSdkImageResolution) * count);
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(CQuorDevice::ImageSizeAnalysis(&c.cfg, &prop, static_cast<SensorTypeE>(type)),
            CAMERA_STATUS_SUCCESS);
  // The records are copied out before the destructor of c frees the array.
  return std::vector<_tSdkImageResolution>(c.cfg.pImageSizeDesc, c.cfg.pImageSizeDesc + count);
}

TEST(PresetWalk, MaskBitsGiveRecordsInListOrder) {
  // 0x213F has bits 0 to 5, 8 and 13 set, eight presets for eight records. They come out in the
  // order of the preset list, by growing width here, so bit 8 (320 wide) is first and bit 13 falls
  // between bits 1 and 2.
  const auto recs = Walk(0, 0x213F, 0, 8);
  const struct {
    int index;
    const char* name;
    int w, h;
  } want[] = {{8, "320X240", 320, 240},   {0, "512X384", 512, 384},   {1, "640X480", 640, 480},
              {13, "768X576", 768, 576},  {2, "800X600", 800, 600},   {3, "1024X768", 1024, 768},
              {4, "1280X720", 1280, 720}, {5, "1280X960", 1280, 960}};
  ASSERT_EQ(recs.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const auto& r = recs[i];
    EXPECT_EQ(r.iIndex, want[i].index);
    EXPECT_STREQ(r.acDescription, want[i].name);
    EXPECT_EQ(r.iWidth, want[i].w);
    EXPECT_EQ(r.iHeight, want[i].h);
    // FOV = size for a type no row lists; the area is centred on the sensor.
    EXPECT_EQ(r.iWidthFOV, want[i].w);
    EXPECT_EQ(r.iHeightFOV, want[i].h);
    // For the first record this is (2592 - 320) / 2 = 1136 across and (1944 - 240) / 2 = 852 down.
    EXPECT_EQ(r.iHOffset, (2592 - want[i].w) / 2);
    EXPECT_EQ(r.iVOffset, (1944 - want[i].h) / 2);
    // The OR is zero only if the four fields are zero, so one check covers them together.
    EXPECT_EQ(r.uReadMode | r.uBinMode | r.uBinSumMode | r.uReserved, 0u);
    EXPECT_EQ(r.iReserved1 | r.iReserved2 | r.iWidthOut | r.iHeightOut, 0);
  }
}

// Sensor types change a preset's name, field of view, read mode, bin mode or offsets. In most
// rows, read mode n is granted only if bit n - 1 of modeMask0 is set: mode 3 needs bit 2, so a
// mask of 3 turns it into 0. The field of view stays enlarged even then, as the rows for types 12
// and 15 show.
TEST(PresetWalk, SpecialSensorGroups) {
  const struct {
    int type, bit;
    uint32_t modeMask0;
    const char* name;
    int fovW, fovH;
    uint32_t read, bin;
    // Set for the rows that start at the sensor's corner. Types 14 and 37 with preset 4 report 0,
    // where centring on 6000 x 4000 would give 2360 and 1640.
    bool zeroOffsets;
  } rows[] = {
      {5, 8, 7, "320X240", 640, 480, 1, 0, false},          // rm0
      {12, 8, 6, "320X240", 640, 480, 0, 0, false},         // rm0 with bit 0 clear
      {1, 8, 7, "320X240", 1280, 960, 3, 0, false},         // rm3
      {15, 8, 3, "320X240", 1280, 960, 0, 0, false},        // rm3 with bit 2 clear
      {13, 8, 7, "320X240 crop", 320, 240, 0, 0, false},
      {37, 8, 7, "320X240 crop", 320, 240, 0, 0, false},
      {2, 0, 7, "512X384", 512, 384, 0, 0, false},
      {4, 0, 7, "512X384", 2048, 1536, 3, 0, false},
      {7, 0, 7, "512X384", 1024, 768, 1, 0, false},
      {14, 19, 7, "640x360 skip", 1920, 1080, 2, 0, false},  // rm2
      {0, 19, 7, "640x360", 640, 360, 2, 0, false},          // rm2 for every type
      {36, 19, 1, "640x360", 640, 360, 0, 0, false},
      {9, 1, 7, "640X480", 1280, 960, 1, 0, false},
      {3, 13, 7, "768X576", 2304, 1728, 2, 0, false},
      {8, 13, 7, "768X576", 1536, 1152, 1, 0, false},
      {15, 2, 7, "800X600", 1600, 1200, 1, 0, false},
      {19, 33, 7, "960x600 binning", 1920, 1200, 0, 1, false},
      {21, 33, 7, "960x600", 960, 600, 0, 0, false},
      {8, 3, 7, "1024X768", 2048, 1536, 1, 0, false},
      {41, 32, 0, "1296x972 skip", 2592, 1944, 1, 0, false},  // read mode 1 whatever the mask
      {8, 4, 7, "1280X720", 2560, 1440, 1, 0, false},
      {14, 4, 7, "1280X720", 1280, 720, 0, 0, true},
      {37, 4, 7, "1280X720", 1280, 720, 0, 0, true},
      {9, 5, 7, "1280X960", 2560, 1920, 1, 0, false},
      {16, 16, 7, "2304X1296 binning crop", 2304, 1296, 0, 0, false},
      {16, 17, 7, "2304X1728 binning", 2304, 1728, 0, 0, false},
      {23, 27, 7, "2736X1824(2 binning)", 2736, 1824, 0, 0, false},
      {22, 18, 7, "4608X3456", 4608, 3456, 0, 0, false},
  };
  for (const auto& r : rows) {
    // The shift is done in 64 bits because presets 32 and 33 lie beyond a 32-bit word. A sensor of
    // 6000 x 4000 is larger than the widest view in the table (4608 x 3456), so the centred
    // offsets are positive and cannot be mistaken for the zero case.
    const auto recs = Walk(r.type, uint64_t{1} << r.bit, r.modeMask0, 1, 6000, 4000);
    const auto& rec = recs[0];
    const std::string where = "type " + std::to_string(r.type) + " bit " + std::to_string(r.bit);
    EXPECT_EQ(rec.iIndex, r.bit) << where;
    EXPECT_STREQ(rec.acDescription, r.name) << where;
    EXPECT_EQ(rec.iWidthFOV, r.fovW) << where;
    EXPECT_EQ(rec.iHeightFOV, r.fovH) << where;
    EXPECT_EQ(rec.uReadMode, r.read) << where;
    EXPECT_EQ(rec.uBinMode, r.bin) << where;
    // Centring uses the field of view and not the output size: type 5 with preset 8 gives (6000 -
    // 640) / 2 = 2680, not 2840.
    EXPECT_EQ(rec.iHOffset, r.zeroOffsets ? 0 : (6000 - r.fovW) / 2) << where;
    EXPECT_EQ(rec.iVOffset, r.zeroOffsets ? 0 : (4000 - r.fovH) / 2) << where;
  }
}

TEST(PresetWalk, OffsetsTruncateTowardsZeroAndSurviveWildMaxima) {
  // (1000 - 1281) / 2 = -140.5 -> -140; the maxima come from the camera.
  auto recs = Walk(0, uint64_t{1} << 5, 0, 1, 1000 + 1, 960 - 1);
  // 1001 - 1280 is -279, and half of that, -139.5, is cut to -139. Rounding down, as an arithmetic
  // shift does, would give -140.
  EXPECT_EQ(recs[0].iHOffset, (1001 - 1280) / 2);
  EXPECT_EQ(recs[0].iHOffset, -139);
  EXPECT_EQ(recs[0].iVOffset, 0);  // (959 - 960) / 2 = -0.5 -> 0
  // Subtracting 1280 from INT32_MIN overflows a 32-bit int, so the difference has to be taken in
  // 64 bits. Halved, it fits again: -1073742464 across and 1073741343 down.
  recs = Walk(0, uint64_t{1} << 5, 0, 1, INT32_MIN, INT32_MAX);
  EXPECT_EQ(recs[0].iHOffset, static_cast<int>((int64_t{INT32_MIN} - 1280) / 2));
  EXPECT_EQ(recs[0].iVOffset, static_cast<int>((int64_t{INT32_MAX} - 960) / 2));
}

// The count is a hard limit on what is written, since the array has no room beyond it. The records
// that fit follow list order, not bit order.
TEST(PresetWalk, CountLimitsRecordsAndBitsBeyondTheTableAddNone) {
  // Eight presets set but room for three: the first three in list order.
  auto recs = Walk(0, 0x213F, 0, 3);
  EXPECT_EQ(recs[0].iIndex, 8);
  // The list begins with presets 8, 0 and 1, so the third and last record is preset 1.
  EXPECT_EQ(recs[2].iIndex, 1);
  // Bits 34-63 name no preset.
  recs = Walk(0, 0xFFFFFFFC00000000ull | (uint64_t{1} << 22), 0, 2);
  // The thirty high bits must neither yield a record nor disturb the one real preset, bit 22. Only
  // the first of the two records is checked.
  EXPECT_EQ(recs[0].iIndex, 22);
  EXPECT_STREQ(recs[0].acDescription, "5472X3648");
}

// ---- lists of the capability record ------------------------------------------------------

TEST(CapabilityLists, MediaTypesCarryNamesOrUnknown) {
  std::vector<unsigned int> codes = {0x01080008, 0x02180015, 0x010C0029, 0x12345678};
  // Both start empty because the call takes over what they hold: it sets the count from the number
  // of codes and releases a list that is already there. An uninitialised pointer would be freed.
  int count = 0;
  _tSdkBayerType* list = nullptr;
  ASSERT_EQ(CQuorDevice::MakeMediaTypeArray(count, &list, codes), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(count, 4);
  const char* names[] = {"Bayer GRBG8", "BGR8", "Bayer BGGR10 Packed", "Unknow media type"};
  // The index is the position in the list and the code is kept as given, even for 0x12345678,
  // which has no name.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].iIndex, i);
    EXPECT_EQ(list[i].uMediaType, codes[i]);
    EXPECT_STREQ(list[i].acDescription, names[i]);
  }
  // A second call replaces the list instead of leaking it (ASan sees it).
  codes.resize(1);
  ASSERT_EQ(CQuorDevice::MakeMediaTypeArray(count, &list, codes), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(count, 1);
  // The list belongs to the caller, and no Cfg guards this one, so it is freed by hand.
  delete[] list;
}

// An unknown code gives a null name here; the fallback text is added by MakeMediaTypeArray. The
// code 0x01000000 is unknown to this map although it is a valid image processor output, whose
// names come from elsewhere.
TEST(CapabilityLists, NameMapHoldsTheThirtySixFormats) {
  const struct {
    unsigned int code;
    const char* name;
  } rows[] = {{0x01080000, "Mono8"},         {0x01080002, "Mono8 Signed"},
              {0x01100007, "Mono16"},        {0x01100025, "Mono14"},
              {0x010C002D, "Bayer BGGR12 Packed"}, {0x02200015, "BGRA8"},
              {0x0110002E, "Bayer GRBG16"},  {0x0210001F, nullptr},
              {0x01000000, nullptr}};
  for (const auto& r : rows) {
    const char* name = GetMediaTypeName(r.code);
    if (r.name)
      EXPECT_STREQ(name, r.name) << std::hex << r.code;
    else
      EXPECT_EQ(name, nullptr) << std::hex << r.code;
  }
}

// A capability with one media type and defaults otherwise, for tests whose subject is the property
// block and not the sensor.
SensorCapability BayerCapability() {
  SensorCapability cap;
  cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8};
  return cap;
}

// Mask bits 0 to 4 stand for mono, RGB8, BGR8, RGBA8 and BGRA8 in that order. The stored count
// sets the length of the list, held to 0 to 5, and the mask decides what goes in: count 5 with
// mask 0x15 gives three outputs and two zeroed entries, while count 1 with 0x1F gives only the
// first.
TEST(CapabilityLists, ImageProcessorOutputsFollowTheMaskBits) {
  const struct {
    int count;
    uint32_t mask;
    std::vector<uint32_t> codes;  // entries numbered in order; the rest zero
    int keptCount;
  } rows[] = {
      {2, 0x11, {0x01000000, 0x02200015}, 2},
      {5, 0x1F, {0x01000000, 0x02180014, 0x02180015, 0x02200014, 0x02200015}, 5},
      {5, 0x15, {0x01000000, 0x02180015, 0x02200015}, 5},
      {1, 0x1F, {0x01000000}, 1},
      {1000000000, 0x06, {0x02180014, 0x02180015}, 5},  // corrupt count: held to 5
      {-4, 0x1F, {}, 0},
  };
  for (const auto& r : rows) {
    CameraProperty_Tag prop = WrittenBlock();
    prop.iIspOutDescCount = r.count;
    prop.uIspOutMask = r.mask;
    SensorCapability cap = BayerCapability();
    Cfg c;
    ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
    ASSERT_EQ(c.cfg.iIspOutDesc, r.keptCount) << r.count;
    _tSdkBayerType* list = c.cfg.pIspOutDesc;
    // A count of zero or less must leave a null pointer, not an empty allocation.
    if (r.keptCount == 0) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    const char* names[] = {"CAMERA_MEDIA_TYPE_MONO", "CAMERA_MEDIA_TYPE_RGB8",
                           "CAMERA_MEDIA_TYPE_BGR8", "CAMERA_MEDIA_TYPE_RGBA8",
                           "CAMERA_MEDIA_TYPE_BGRA8"};
    const uint32_t all[] = {0x01000000, 0x02180014, 0x02180015, 0x02200014, 0x02200015};
    for (int i = 0; i < r.keptCount; ++i) {
      if (static_cast<size_t>(i) < r.codes.size()) {
        // Entries are numbered by position, not by mask bit: with mask 0x06 the first entry has
        // index 0, though its code and name belong to bit 1.
        EXPECT_EQ(list[i].iIndex, i);
        EXPECT_EQ(list[i].uMediaType, r.codes[i]);
        // Looks up which bit the expected code belongs to, as the name follows the bit and not the
        // position in the list.
        const int bit = static_cast<int>(std::find(all, all + 5, r.codes[i]) - all);
        EXPECT_STREQ(list[i].acDescription, names[bit]);
      } else {
        const _tSdkBayerType zero{};
        EXPECT_EQ(std::memcmp(&list[i], &zero, sizeof(zero)), 0) << "entry " << i;
      }
    }
  }
}

// The count sizes the three lists and the mask says how many entries get a number. Numbers run
// without gaps, so mask 0x5 gives 0 and 1, not 0 and 2.
TEST(CapabilityLists, NameListsNumberedByMaskAndHeldToTheirWidth) {
  const struct {
    int count;
    uint32_t mask;
    int kept;
    int numbered;
  } rows[] = {
      {2, 0x5, 2, 2},  // 0b101 with count 2: entries 0 and 1
      {3, 0x5, 3, 2},  // a third entry stays zero
      {3, 0x7, 3, 3},
      {1, 0x7, 1, 1},
      {0, 0x7, 0, 0},
      {-1, 0x7, 0, 0},
      {0x7FFFFFFF, 0x7, 3, 3},  // corrupt count: no huge allocation
  };
  for (const auto& r : rows) {
    CameraProperty_Tag prop = WrittenBlock();
    prop.iTriggerDescCount = r.count;
    prop.uTriggerModeMask = r.mask;
    prop.iFrameSpeedDescCount = r.count;
    prop.uFrameSpeedMask = r.mask;
    prop.iNameListCCount = r.count;
    prop.uNameListCMask = r.mask;
    SensorCapability cap = BayerCapability();
    Cfg c;
    ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
    const struct {
      _tSdkNameEntry* list;
      int count;
      int limit;  // A and B use mask bits 0-2, C bits 0-3
    } lists[] = {{c.cfg.pTriggerDesc, c.cfg.iTriggerDesc, 3},
                 {c.cfg.pFrameSpeedDesc, c.cfg.iFrameSpeedDesc, 3},
                 {c.cfg.pNameListCDesc, c.cfg.iNameListCDesc, 4}};
    for (const auto& l : lists) {
      // Only the row with the huge count is cut to the list's own limit. List C then keeps four
      // entries, of which mask 0x7 numbers three; the fourth stays at index 0.
      const int kept = r.kept == 3 && r.count > 3 ? l.limit : r.kept;
      ASSERT_EQ(l.count, kept) << r.count;
      EXPECT_EQ(l.list == nullptr, r.kept == 0);
      for (int i = 0; i < l.count; ++i) {
        EXPECT_EQ(l.list[i].iIndex, i < r.numbered ? i : 0);
        EXPECT_EQ(l.list[i].acDescription[0], '\0');
      }
    }
  }
  // List C may use four bits.
  CameraProperty_Tag prop = WrittenBlock();
  // Nine is held to four, and mask 0xF numbers the fourth entry as well, which the shared rows
  // above never do.
  prop.iNameListCCount = 9;
  prop.uNameListCMask = 0xF;
  SensorCapability cap = BayerCapability();
  Cfg c;
  ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
  EXPECT_EQ(c.cfg.iNameListCDesc, 4);
  EXPECT_EQ(c.cfg.pNameListCDesc[3].iIndex, 3);
}

TEST(CapabilityLists, BayerAlgorithmsAnnounceAverageOnBitZero) {
  // The two masks differ only in bit 0, so the name of the first entry must come from that bit.
  // Bit 8 is set in both and leaves the second entry without a name.
  for (uint32_t mask : {0x101u, 0x100u}) {
    CameraProperty_Tag prop = WrittenBlock();
    prop.iBayerAlgDescCount = 2;
    prop.uBayerAlgMask = mask;
    SensorCapability cap = BayerCapability();
    Cfg c;
    ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
    ASSERT_EQ(c.cfg.iBayerAlgDesc, 2);
    EXPECT_STREQ(c.cfg.pBayerAlgDesc[0].acDescription, (mask & 1) ? "Bayer_AVG" : "");
    EXPECT_EQ(c.cfg.pBayerAlgDesc[1].acDescription[0], '\0');
  }
}

// Fills the block with words that name their own offset, so that a capability field copied from
// the wrong place shows which place it was. The word at offset 508, for example, holds 0x1000 +
// 508 = 0x11FC.
TEST(CapabilityRecord, ScalarsComeFromTheirBlockOffsets) {
  unsigned char raw[712];
  for (size_t i = 0; i < sizeof(raw); i += 4) {
    const uint32_t v = 0x1000 + static_cast<uint32_t>(i);  // each word names its offset
    std::memcpy(raw + i, &v, 4);
  }
  CameraProperty_Tag prop;
  // Copies as many bytes as the block has, so raw must be at least that large; a block that grows
  // needs a bigger array here.
  std::memcpy(&prop, raw, sizeof(prop));
  // The pattern has overwritten this flag, and without 1 in it the analysis would refuse the
  // block.
  prop.iWritten = 1;
  // Keep the list counts small.
  prop.iTriggerDescCount = prop.iFrameSpeedDescCount = prop.iNameListCCount = 0;
  prop.iImageSizeDescCount = prop.iBayerAlgDescCount = prop.iIspOutDescCount = 0;
  SensorCapability cap = BayerCapability();
  Cfg c;
  ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
  // (capability offset, property offset)
  const size_t pairs[][2] = {{0, 0},     {20, 20},   {24, 24},   {28, 28},   {32, 32},
                             {36, 36},   {40, 508},  {44, 512},  {48, 40},   {52, 44},
                             {56, 48},   {60, 52},   {64, 56},   {68, 60},   {72, 64},
                             {76, 68},   {80, 72},   {96, 88},   {104, 96},  {116, 108},
                             {196, 168}, {200, 172}, {216, 184}, {220, 188}};
  // The two layouts drift apart after offset 36: capability words 40 and 44 come from property
  // words 508 and 512, and capability word 48 then goes on with property word 40.
  for (const auto& p : pairs)
    EXPECT_EQ(WordAt(&c.cfg, p[0]), 0x1000u + p[1]) << "capability offset " << p[0];
}

TEST(CapabilityRecord, UnwrittenBlockGivesNoConfigAndWritesNothing) {
  for (int flag : {0, 2, -1}) {
    CameraProperty_Tag prop = WrittenBlock();
    prop.iWritten = flag;
    // A value unlike the fill pattern, so that copying it before the written flag is checked would
    // change the record.
    prop.iSaturationMax = 99;
    SensorCapability cap = BayerCapability();
    // A bare record and not a Cfg, because the fill below leaves wild pointers in it, which the
    // destructor would try to free.
    _tDeviceCfg cfg;
    std::memset(&cfg, 0xA5, sizeof(cfg));
    _tDeviceCfg before = cfg;
    EXPECT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&cfg, &prop, SENSOR_IMX290C, cap),
              CAMERA_STATUS_NO_DEVICE_CONFIG);
    EXPECT_EQ(std::memcmp(&cfg, &before, sizeof(cfg)), 0);
  }
  CameraProperty_Tag prop = WrittenBlock();
  SensorCapability cap = BayerCapability();
  _tDeviceCfg cfg{};
  // Either record missing gives a parameter error, not the missing-config status, even though the
  // block is marked as written.
  EXPECT_EQ(CQuorDevice::GetDeviceConfigAnalysis(nullptr, &prop, SENSOR_IMX290C, cap),
            CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&cfg, nullptr, SENSOR_IMX290C, cap),
            CAMERA_STATUS_PARAMETER_INVALID);
}

// The arrays must be allocated anew for the new counts. Keeping those from the first call would
// write eight presets into room for one.
TEST(CapabilityRecord, RefreshWithLargerCountsNeverOverflowsOrLeaks) {
  CameraProperty_Tag prop = WrittenBlock();
  prop.iImageSizeDescCount = 1;
  prop.uResolutionMaskLow = 0x1;
  prop.iTriggerDescCount = 1;
  prop.uTriggerModeMask = 7;
  SensorCapability cap = BayerCapability();
  Cfg c;
  ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
  // The same record refreshed with bigger lists: the old arrays are replaced.
  prop.iImageSizeDescCount = 8;
  prop.uResolutionMaskLow = 0x213F;
  prop.iTriggerDescCount = 3;
  // The media type list is sized from the sensor's vector and not from the block, so it has to
  // grow along with the others.
  cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12};
  ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
  EXPECT_EQ(c.cfg.iImageSizeDesc, 8);
  // Preset 5 is the last in list order for mask 0x213F, which shows that the new array was filled
  // to its end.
  EXPECT_EQ(c.cfg.pImageSizeDesc[7].iIndex, 5);
  EXPECT_EQ(c.cfg.pTriggerDesc[2].iIndex, 2);
  EXPECT_EQ(c.cfg.iMediaTypeDesc, 2);

  // Releases early to look at the result. The destructor releases the same record again, so the
  // pointers must be null by now or the arrays would be freed twice.
  ReleaseDeviceCfgArrays(&c.cfg);
  const _tDeviceCfg& cfg = c.cfg;
  EXPECT_TRUE(cfg.pImageSizeDesc == nullptr && cfg.pTriggerDesc == nullptr &&
              cfg.pMediaTypeDesc == nullptr && cfg.pIspOutDesc == nullptr &&
              cfg.pFrameSpeedDesc == nullptr && cfg.pNameListCDesc == nullptr &&
              cfg.pBayerAlgDesc == nullptr);
  EXPECT_EQ(cfg.iImageSizeDesc + cfg.iMediaTypeDesc + cfg.iTriggerDesc, 0);
}

TEST(CapabilityRecord, PresetsBeyondTheTableLeaveZeroedTrailingRecords) {
  CameraProperty_Tag prop = WrittenBlock();
  prop.iImageSizeDescCount = 3;  // bits 0, 40, 50: only one preset exists
  prop.uResolutionMaskLow = 0x1;
  // Bits 8 and 18 of the high word are presets 40 and 50.
  prop.uResolutionMaskHigh = (1u << 8) | (1u << 18);
  SensorCapability cap = BayerCapability();
  Cfg c;
  ASSERT_EQ(CQuorDevice::GetDeviceConfigAnalysis(&c.cfg, &prop, SENSOR_IMX290C, cap), 0);
  // The count is not lowered to the presets that exist, so a reader of the list must expect zeroed
  // records at its end.
  ASSERT_EQ(c.cfg.iImageSizeDesc, 3);
  EXPECT_STREQ(c.cfg.pImageSizeDesc[0].acDescription, "512X384");
  const _tSdkImageResolution zero{};
  EXPECT_EQ(std::memcmp(&c.cfg.pImageSizeDesc[1], &zero, sizeof(zero)), 0);
  EXPECT_EQ(std::memcmp(&c.cfg.pImageSizeDesc[2], &zero, sizeof(zero)), 0);
}

// ---- GetDeviceCfg ------------------------------------------------------------------------

// A device open on in-memory storage, with a factory whose drivers report
// the capability below.
struct OpenDevice {
  FakeDevice dev;
  FakeStorage storage;
  // Shared with the sensors that the factory makes, so that their destruction can still be counted
  // once they are gone.
  std::shared_ptr<FakeCallLog> sensorLog = std::make_shared<FakeCallLog>();
  std::unique_ptr<ScopedSensorFactory> factory;
  // Read by the factory at the time of a request, so a test may set it after construction.
  bool noDriver = false;

  OpenDevice() {
    dev.SetStorage(&storage);
    storage.sensorType = SENSOR_IMX290C;
    CameraProperty_Tag prop = WrittenBlock();
    prop.iIspOutDescCount = 1;
    prop.uIspOutMask = 0x4;
    dev.SetProperty(prop);
    // The lambda keeps a pointer to this object, so an OpenDevice must stay where it was built and
    // not be copied or moved.
    factory = std::make_unique<ScopedSensorFactory>(
        [this](SensorTypeE type, imginf* device, bool) -> SensorInf* {
          if (noDriver) return nullptr;
          // Handed over as a raw pointer; the code that asked for the driver has to delete it,
          // which the tests check through the count of "~FakeSensor".
          auto* s = new FakeSensor(type, device, sensorLog);
          s->capability.bMonoSensor = 1;
          s->capability.uDefaultResolution = 5;
          // Nine bits in total: the eight known presets of 0x213F and bit 40, which makes the
          // count larger than the number of records that can be filled.
          s->capability.uResolutionMask = 0x213Full | (uint64_t{1} << 40);
          s->capability.uDefGainR = 100;
          s->capability.uDefGainG = 110;
          s->capability.uDefGainB = 120;
          s->capability.vecMediaTypes = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12};
          s->capability.bPropertyFlag1 = 1;
          s->capability.bPropertyFlag2 = 0;
          s->capability.uDefAeTarget = 120;
          s->capability.uPropertyValue = 7;
          s->sensorCfg.sResolutionRange = {1080, 8, 1920, 8, 0x5, 0, 0, 0};
          return s;
        });
  }
};

TEST(GetDeviceCfg, FillsAllFourRecords) {
  OpenDevice o;
  o.dev.infoRecord.uDeviceClass = 0x1301;
  o.dev.miscRecord.uDefFrameSpeed = 2;
  Cfg c;
  _tDevInfo info;
  CameraProperty_Tag prop;
  DeviceMiscInfo_Tag misc;
  ASSERT_EQ(o.dev.GetDeviceCfg(&c.cfg, &info, &prop, &misc), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(info.uDeviceClass, 0x1301u);
  EXPECT_EQ(misc.uDefFrameSpeed, 2u);
  // The gains come from the sensor, while the frame speed above keeps the value of the device's
  // stored record: both sources end up in one structure.
  EXPECT_EQ(misc.uDefGainR, 100u);
  EXPECT_EQ(misc.uDefGainG, 110u);
  EXPECT_EQ(misc.uDefGainB, 120u);

  // The sensor's answers at their stored offsets.
  const struct {
    // Byte offsets in the property block after the sensor's answers were merged in. Word 120 is
    // the number of set bits in the resolution mask, 9; the mask itself is split into word 124
    // (0x213F) and word 520, where bit 40 becomes 0x100.
    size_t offset;
    uint32_t value;
  } words[] = {{56, 1},    {96, 1},      {88, 0},    {376, 5},  {244, 120}, {456, 7},
               {120, 9},   {124, 0x213F}, {520, 0x100}, {472, 1080}, {476, 8}, {480, 1920},
               {484, 8},   {488, 0x5}};
  for (const auto& w : words) EXPECT_EQ(WordAt(&prop, w.offset), w.value) << w.offset;

  // The capability record built from it: 8 presets (bit 40 names none).
  EXPECT_EQ(c.cfg.bMonoSensor, 1);
  EXPECT_EQ(c.cfg.iImageSizeDesc, 9);
  EXPECT_EQ(c.cfg.pImageSizeDesc[0].iIndex, 8);
  // The width of 1920 comes from the sensor's range, as the stored block had none. The merge must
  // therefore happen before the presets are built.
  EXPECT_EQ(c.cfg.pImageSizeDesc[0].iHOffset, (1920 - 320) / 2);
  EXPECT_EQ(c.cfg.pImageSizeDesc[8].iIndex, 0);  // the zeroed ninth
  ASSERT_EQ(c.cfg.iMediaTypeDesc, 2);
  EXPECT_STREQ(c.cfg.pMediaTypeDesc[1].acDescription, "Mono12");
  ASSERT_EQ(c.cfg.iIspOutDesc, 1);
  EXPECT_EQ(c.cfg.pIspOutDesc[0].uMediaType, CAMERA_MEDIA_TYPE_BGR8);

  // One short-lived driver, made without a check and gone before the return.
  EXPECT_EQ(o.factory->Requests(),
            (std::vector<std::pair<SensorTypeE, bool>>{{SENSOR_IMX290C, false}}));
  EXPECT_EQ(o.sensorLog->Count("~FakeSensor"), 1u);
  // The driver made for the query must not be installed as the device's own.
  EXPECT_FALSE(o.dev.HasSensor());
}

TEST(GetDeviceCfg, FailurePaths) {
  {
    OpenDevice o;
    o.noDriver = true;
    Cfg c;
    CameraProperty_Tag prop;
    // The identity and misc records may be null; the call still gets as far as asking for a
    // driver.
    EXPECT_EQ(o.dev.GetDeviceCfg(&c.cfg, nullptr, &prop, nullptr), CAMERA_STATUS_NO_SENSOR);
  }
  {
    OpenDevice o;
    o.storage.log.Fail("GetSensorType", CAMERA_STATUS_IO_ERROR);
    Cfg c;
    CameraProperty_Tag prop;
    EXPECT_EQ(o.dev.GetDeviceCfg(&c.cfg, nullptr, &prop, nullptr), CAMERA_STATUS_IO_ERROR);
    // The type is needed to choose a driver, so a failed read must end the call before the factory
    // is asked.
    EXPECT_TRUE(o.factory->Requests().empty());
  }
  {
    OpenDevice o;
    // All zero, so iWritten is 0 and the analysis refuses the block even though the sensor
    // answered.
    CameraProperty_Tag unwritten{};
    o.dev.SetProperty(unwritten);
    Cfg c;
    CameraProperty_Tag prop;
    EXPECT_EQ(o.dev.GetDeviceCfg(&c.cfg, nullptr, &prop, nullptr),
              CAMERA_STATUS_NO_DEVICE_CONFIG);
  }
  {
    // Without the capability record, nothing of the sensor is asked.
    OpenDevice o;
    CameraProperty_Tag prop;
    EXPECT_EQ(o.dev.GetDeviceCfg(nullptr, nullptr, &prop, nullptr), CAMERA_STATUS_SUCCESS);
    EXPECT_TRUE(o.factory->Requests().empty());
    EXPECT_EQ(o.storage.log.Count("GetSensorType"), 0u);
  }
}

// ---- GetStableParamFromDevice ----------------------------------------------------------------

struct IdentityDevice : OpenDevice {
  IdentityDevice() {
    // The device class is the upper half of this ID: 0x1301002A gives 0x1301.
    storage.deviceId = 0x1301002A;
    std::strcpy(storage.friendlyName, "left camera");
    std::strcpy(storage.productSeries, "TV-Series");
    std::strcpy(storage.productName, "TV-200");
    std::strcpy(storage.portType, "USB3.0");
    dev.SetSerial("SN000123");
    dev.devType = 0x1301;
    dev.fwVersion = 0x1203;
  }
};

TEST(StableParam, FillsIdentityFromDeviceStorageAndSensor) {
  IdentityDevice d;
  _tDevInfo info;
  // A non-zero fill, so the zero checks on the reserved fields and the state prove that the call
  // wrote them.
  std::memset(&info, 0xEE, sizeof(info));
  ASSERT_EQ(d.dev.GetStableParamFromDevice(&info), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(info.uDeviceClass, 0x1301u);
  EXPECT_STREQ(info.acProductName, "fake camera");
  EXPECT_STREQ(info.acDrvVersion, "V1.0");
  EXPECT_STREQ(info.acSymbolicName, "fake:1");
  EXPECT_EQ(info.usInfoTag, 0x1216);
  EXPECT_STREQ(info.acDevSn, "SN000123");
  EXPECT_EQ(info.usDevType, 0x1301);
  EXPECT_EQ(info.usFwVersion, 0x1203);
  EXPECT_STREQ(info.acDevFriendlyName, "left camera");
  EXPECT_STREQ(info.acDevProductSeries, "TV-Series");
  EXPECT_STREQ(info.acDevProductName, "TV-200");
  EXPECT_STREQ(info.acDevPortType, "USB3.0");
  EXPECT_EQ(info.uDevState, 0u);
  EXPECT_EQ(info.uSensorType, static_cast<uint32_t>(SENSOR_IMX290C));
  EXPECT_STREQ(info.acSensorClass, "CMOS_FAKE");
  const char zeros[64] = {};
  EXPECT_EQ(std::memcmp(info.acReserved, zeros, 64), 0);
  EXPECT_EQ(info.usReserved, 0);
  EXPECT_EQ(d.sensorLog->Count("~FakeSensor"), 1u);  // the temporary driver
}

// The rows follow the order of the queries, from the device type to the state info. A status that
// is an odd distance from the plain I/O error shows that the code is passed through and not
// replaced.
TEST(StableParam, StopsAtTheFirstMandatoryFailure) {
  const struct {
    const char* op;
    bool onStorage;
    std::vector<const char*> notAsked;  // later queries that must not run
  } rows[] = {
      {"GetDevType", false, {"GetVersion", "GetDevFriendlyName", "GetDeviceStaInfo"}},
      {"GetVersion", false, {"GetDevFriendlyName", "GetDeviceStaInfo"}},
      {"GetDevFriendlyName", true, {"GetDevProductSeries", "GetDeviceStaInfo"}},
      {"GetDevProductSeries", true, {"GetDevProductName", "GetDeviceStaInfo"}},
      {"GetDevProductName", true, {"GetDevDevicePortType", "GetDeviceStaInfo"}},
      {"GetDevDevicePortType", true, {"GetDeviceStaInfo"}},
      {"GetDeviceStaInfo", false, {}},
  };
  for (const auto& r : rows) {
    IdentityDevice d;
    (r.onStorage ? d.storage.log : d.dev.Log()).Fail(r.op, CAMERA_STATUS_IO_ERROR - 100);
    _tDevInfo info;
    EXPECT_EQ(d.dev.GetStableParamFromDevice(&info), CAMERA_STATUS_IO_ERROR - 100) << r.op;
    // A query is logged by either the device or its storage, so the two counts are added to cover
    // both.
    for (const char* later : r.notAsked)
      EXPECT_EQ(d.dev.Count(later) + d.storage.log.Count(later), 0u) << r.op << " then " << later;
    // The sensor is looked at after the mandatory queries, so a failure in one of them must not
    // create a driver.
    EXPECT_TRUE(d.factory->Requests().empty()) << r.op;
  }
}

TEST(StableParam, SensorSourcesAndUnknownSensor) {
  {
    // Device ID and sensor type failures are ignored: no temporary driver.
    IdentityDevice d;
    d.storage.log.Fail("GetDevDeviceID", CAMERA_STATUS_IO_ERROR);
    d.storage.log.Fail("GetSensorType", CAMERA_STATUS_IO_ERROR);
    _tDevInfo info;
    ASSERT_EQ(d.dev.GetStableParamFromDevice(&info), CAMERA_STATUS_SUCCESS);
    // The device type is still 0x1301 here, so a class of 0 shows that the class comes from the ID
    // alone.
    EXPECT_EQ(info.uDeviceClass, 0u);
    EXPECT_EQ(info.uSensorType, 0u);
    EXPECT_STREQ(info.acSensorClass, "Sensor Unknow");
    EXPECT_TRUE(d.factory->Requests().empty());
  }
  {
    IdentityDevice d;
    // The type is read successfully this time, yet it is reported as 0 because no driver can
    // confirm it. A missing driver is not an error for this call, unlike for GetDeviceCfg.
    d.noDriver = true;
    _tDevInfo info;
    ASSERT_EQ(d.dev.GetStableParamFromDevice(&info), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(info.uSensorType, 0u);
    EXPECT_STREQ(info.acSensorClass, "Sensor Unknow");
  }
  {
    // The device's own driver answers; no temporary one is made.
    IdentityDevice d;
    // Deliberately another type than the IMX290C in storage, so the result tells whether the
    // installed driver or the stored type was used.
    auto own = std::make_unique<FakeSensor>(SENSOR_IMX178M, &d.dev, d.sensorLog);
    std::strcpy(own->identity.acSizeClass, "CMOS_6M");
    d.dev.InstallSensor(std::move(own));
    _tDevInfo info;
    ASSERT_EQ(d.dev.GetStableParamFromDevice(&info), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(info.uSensorType, static_cast<uint32_t>(SENSOR_IMX178M));
    EXPECT_STREQ(info.acSensorClass, "CMOS_6M");
    EXPECT_TRUE(d.factory->Requests().empty());
    // The device's own driver must outlive the query; only a temporary one is deleted.
    EXPECT_TRUE(d.dev.HasSensor());
  }
}

}  // namespace
