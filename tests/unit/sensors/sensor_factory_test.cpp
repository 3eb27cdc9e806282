// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "FakeImgInf.h"
#include "LogCapture.h"
#include "sensors/SensorInf.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeImgInf;
using tavo_test::FakeSensor;

// ---- factory ------------------------------------------------------------------

TEST(SensorFactory, IdentityTextsOfListedTypes) {
  // The texts are compared exactly, including the space in "IMX290C WDR" and the underscore in the
  // BRENN names. The rows are samples; the sweep in the next test covers the other values.
  const struct {
    int type;
    const char* name;
    const char* sizeClass;
  } rows[] = {
      {1, "MT9T001", "CMOS_3M"},       {2, "AR0130", "CMOS_1.2M"},
      {7, "MT9M001", "CMOS_1.3M"},     {13, "IMX290C_BRENN", "CMOS_2M"},
      {18, "OV7725", "CMOS_36W"},      {21, "IMX178M", "CMOS_6M"},
      {36, "IMX290M_BRENN", "CMOS_2M"}, {50, "IMX290C WDR", "CMOS_2M"},
      {52, "AR0144", "CMOS_1M"},       {56, "IMX392M", "CMOS_2.3M"},
  };
  for (const auto& r : rows) {
    SensorType_Tag tag;
    // The 0xCC fill makes stale bytes visible: a field left unwritten, or a text without its
    // terminator, cannot pass as a correct result.
    std::memset(&tag, 0xCC, sizeof(tag));
    EXPECT_EQ(SensorInf::GetSensorType(static_cast<SensorTypeE>(r.type), &tag),
              CAMERA_STATUS_SUCCESS)
        << r.type;
    EXPECT_EQ(tag.uSensorType, static_cast<uint32_t>(r.type));
    EXPECT_STREQ(tag.acName, r.name);
    EXPECT_STREQ(tag.acSizeClass, r.sizeClass);
  }
}

TEST(SensorFactory, EveryValueFromMinusOneTo57) {
  int named = 0;
  for (int v = -1; v <= 57; ++v) {
    const auto type = static_cast<SensorTypeE>(v);
    // 56 values less 44 and 45 leave 54 listed types, and leaving out 12 gives the 53 named ones
    // counted at the end. Adding a sensor type means changing these conditions, the loop bound and
    // that count together.
    const bool listed = v >= 1 && v <= 56 && v != 44 && v != 45;
    const bool hasTexts = listed && v != 12;
    SensorType_Tag tag;
    std::memset(&tag, 0xCC, sizeof(tag));
    const int status = SensorInf::GetSensorType(type, &tag);
    if (hasTexts) {
      ++named;
      EXPECT_EQ(status, CAMERA_STATUS_SUCCESS) << v;
      EXPECT_GT(std::strlen(tag.acName), 0u) << v;
      EXPECT_EQ(std::strncmp(tag.acSizeClass, "CMOS_", 5), 0) << v;
    } else {
      // 12 (the colour MT9M001), 44, 45 and values outside 1..56.
      const SensorType_Tag zero{};
      EXPECT_EQ(status, CAMERA_STATUS_NO_SENSOR) << v;
      // A failed lookup has to clear the whole structure. Since it was filled with 0xCC, the
      // comparison with zeros passes only if the call really wrote them.
      EXPECT_EQ(std::memcmp(&tag, &zero, sizeof(tag)), 0) << v;
    }
    FakeImgInf hw;
    // Type 12 is listed although it has no texts, so it is not expected to be refused by the
    // creating calls and is left out here.
    if (!listed) {
      EXPECT_EQ(SensorInf::SensorNew(type, &hw), nullptr) << v;
      EXPECT_EQ(SensorInf::SensorManualSet(type, &hw), nullptr) << v;
      EXPECT_FALSE(SensorInf::SensorVerify(type, &hw)) << v;
      // Unknown values are answered without touching the device.
      EXPECT_TRUE(hw.Calls().empty()) << v;
    }
  }
  EXPECT_EQ(named, 53);
}

TEST(SensorFactory, TestFactorySeesTheCheckedFlag) {
  // The replacement factory is declared first, so it outlives both sensors; the device likewise
  // outlives the sensors that point to it.
  tavo_test::ScopedSensorFactory factory;
  FakeImgInf hw;
  std::unique_ptr<SensorInf> a(SensorInf::SensorNew(SENSOR_IMX290C, &hw));
  std::unique_ptr<SensorInf> b(SensorInf::SensorManualSet(SENSOR_MT9M001, &hw));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->SensorType(), SENSOR_IMX290C);
  // SensorNew must pass false and SensorManualSet true. The order of the requests is checked too.
  EXPECT_EQ(factory.Requests(),
            (std::vector<std::pair<SensorTypeE, bool>>{{SENSOR_IMX290C, false},
                                                        {SENSOR_MT9M001, true}}));
}

// ---- driver base ----------------------------------------------------------------

TEST(SensorInfBase, DefaultsOfTheOptionalOperations) {
  FakeImgInf hw;
  // A driver that keeps the base behaviour of the optional operations.
  struct Plain : FakeSensor {
    using FakeSensor::FakeSensor;
    // FakeSensor has its own versions of these operations, so each override calls the base by its
    // qualified name. Without that the test would exercise the fake.
    int SetWdrState(int on) override { return SensorInf::SetWdrState(on); }
    int GetWdrState(int* on) override { return SensorInf::GetWdrState(on); }
    int SetImageResolutionOffset(int h, int v) override {
      return SensorInf::SetImageResolutionOffset(h, v);
    }
    int SetAeTarget(int t) override { return SensorInf::SetAeTarget(t); }
  } sensor(SENSOR_IMX290C, &hw);
  // The start value 7 shows that GetWdrState writes 0 even though it reports the operation as
  // unsupported.
  int wdr = 7;
  EXPECT_EQ(sensor.GetWdrState(&wdr), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(wdr, 0);
  EXPECT_EQ(sensor.SetWdrState(1), CAMERA_STATUS_NOT_SUPPORTED);
  // Unlike the other defaults, a resolution offset is accepted, yet it sends nothing to the
  // device, as the last check confirms.
  EXPECT_EQ(sensor.SetImageResolutionOffset(8, 8), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(sensor.SetAeTarget(100), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(hw.Calls().empty());
}

TEST(SensorInfBase, CapReadModeOfTransferModes) {
  // Only 0, 1 and 2 pass through. Values on either side of that range, such as 3 and -1, fall back
  // to 0 instead of being reported as an error.
  const struct {
    int mode, expected;
  } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (const auto& r : rows) EXPECT_EQ(SensorInf::GetCapReadMode(r.mode), r.expected) << r.mode;
}

TEST(SensorInfBase, OutPixelFormatChoosesFormatAndBits) {
  // Order matters here: the first entry is the default that replaces a format the sensor does not
  // list.
  const std::vector<uint32_t> listed = {0x01080008, 0x01100010, 0x01080000, 0x01100005,
                                        0x0210001F, 0x0110000C};
  // The bits are the format's share of the FPGA input word: 0 for 8-bit, 32 for 12-bit and 48 for
  // YUV. A listed format without a known input path is still kept, with bits 0 and a log line.
  // Both odd cases return success, so the log is the only sign of them.
  const struct {
    uint32_t requested, chosen;
    unsigned short bits;
    bool fallbackLogged, unknownLogged;
  } rows[] = {
      {0x01080008, 0x01080008, 0, false, false},   // Bayer GR8
      {0x01100010, 0x01100010, 32, false, false},  // Bayer GR12
      {0x01080000, 0x01080000, 0, false, false},   // Mono8
      {0x01100005, 0x01100005, 32, false, false},  // Mono12
      {0x0210001F, 0x0210001F, 48, false, false},  // YUV 4:2:2
      {0x02180014, 0x01080008, 0, true, false},    // not listed: the default
      {0x0110000C, 0x0110000C, 0, false, true},    // listed, but no input path knows it
  };
  for (const auto& r : rows) {
    FakeImgInf hw;
    FakeSensor sensor(SENSOR_IMX290C, &hw);
    sensor.capability.vecMediaTypes = listed;
    tavo_test::LogCapture log;
    EXPECT_EQ(sensor.SetOutPixelFormat(r.requested), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(sensor.OutPixelFormat(), r.chosen) << std::hex << r.requested;
    EXPECT_EQ(sensor.FpgaFormatBits(), r.bits) << std::hex << r.requested;
    char text[160];
    // The doubled backslashes and escaped quotes are literal characters in the expected log text,
    // not a line break. This message prints the requested format in decimal, so 0x02180014 appears
    // as 35127316; the other one prints the chosen format in hex.
    std::snprintf(text, sizeof(text),
                  "\"Set the pixel format %u current sensor don't support, use the default "
                  "format\\r\\n\"",
                  r.requested);
    EXPECT_EQ(log.Contains(text), r.fallbackLogged) << std::hex << r.requested;
    std::snprintf(text, sizeof(text),
                  "__T(\"The bayer format we don't recognize, format 0x%x\\r\\n\")", r.chosen);
    EXPECT_EQ(log.Contains(text), r.unknownLogged) << std::hex << r.requested;
  }
}

TEST(SensorInfBase, FpgaImageParamOnlyForBoardsThatTakeIt) {
  // The values sit at the edges of the accepted groups, 1 to 9, 100 to 108, 200 to 204 and 300 to
  // 306, with 303 refused inside the last one.
  const int refused[] = {0, 10, 99, 109, 199, 205, 299, 303, 307};
  for (int type : refused) {
    FakeImgInf hw;
    hw.SetFpgaType(type);
    FakeSensor sensor(SENSOR_IMX290C, &hw);
    hw.ClearRecords();
    EXPECT_EQ(sensor.SetFpgaImageParam(0, 0, 1920, 1080, 0, 0, 128u << 20, 0), 0) << type;
    // A refused board is not an error: the call returns 0 after asking for the board type, and
    // nothing is configured.
    EXPECT_EQ(hw.Log().Ops(), std::vector<std::string>{"Fpga_GetType"}) << type;
  }
  const int taken[] = {1, 9, 100, 108, 200, 204, 300, 302, 304, 306};
  for (int type : taken) {
    FakeImgInf hw;
    hw.SetFpgaType(type);
    FakeSensor sensor(SENSOR_IMX290C, &hw);
    EXPECT_EQ(sensor.SetFpgaImageParam(0, 0, 640, 480, 0, 0, 16u << 20, 0), 0) << type;
    EXPECT_EQ(hw.Count("SetFpgaMemoryCfgParam"), 1u) << type;
  }
}

TEST(SensorInfBase, FpgaImageParamDividesTheMemoryIntoWholeSlots) {
  // A slot is width x height x bytes per pixel plus 256, rounded up, and the length is the largest
  // whole number of slots in the memory. With 7 MiB and 2 MiB slots, three fit and the length is 6
  // MiB. In the last row the size is held at 0xFFFFFFFF instead of wrapping to a small slot, which
  // leaves a length of 0.
  const struct {
    uint32_t format;
    unsigned short w, h;
    uint32_t memory;
    int64_t bits, slot, length;
  } rows[] = {
      // 1920 x 1080 x 2 + 256 = 4,147,456 -> 4 MiB; 128 MiB holds 32 slots.
      {CAMERA_MEDIA_TYPE_BAYGR12, 1920, 1080, 128u << 20, 16, 4u << 20, 128u << 20},
      // 8-bit: 2,073,600 + 256 -> 2 MiB; 5 MiB holds two.
      {CAMERA_MEDIA_TYPE_BAYGR8, 1920, 1080, 5u << 20, 8, 2u << 20, 4u << 20},
      // 4095 x 256 + 256 is exactly 1 MiB: used unchanged, not rounded on.
      {CAMERA_MEDIA_TYPE_BAYGR8, 4095, 256, 3u << 20, 8, 1u << 20, 3u << 20},
      // 1024 x 1024 is 1 MiB; with the 256-byte header it needs 2 MiB.
      {CAMERA_MEDIA_TYPE_BAYGR8, 1024, 1024, 5u << 20, 8, 2u << 20, 4u << 20},
      // 977 x 1073 = 1,048,321: 255 bytes short of 1 MiB, so the header does not fit.
      {CAMERA_MEDIA_TYPE_BAYGR8, 977, 1073, 7u << 20, 8, 2u << 20, 6u << 20},
      // Largest window: the sizes need 64 bits (8.6 GB) and no slot fits.
      {CAMERA_MEDIA_TYPE_BAYGR12, 65535, 65535, 128u << 20, 16, 0xFFFFFFFF, 0},
  };
  for (const auto& r : rows) {
    FakeImgInf hw;
    hw.SetFpgaType(200);
    FakeSensor sensor(SENSOR_IMX290C, &hw);
    // The format has to be in the capability list before it is chosen, otherwise SetOutPixelFormat
    // would fall back to the default and the bit depth would be wrong.
    sensor.capability.vecMediaTypes = {r.format};
    sensor.SetOutPixelFormat(r.format);
    hw.ClearRecords();
    EXPECT_EQ(sensor.SetFpgaImageParam(3, 4, r.w, r.h, 5, 6, r.memory, 2), 0);
    const auto img = hw.Calls("SetFpgaInputImgParam");
    ASSERT_EQ(img.size(), 1u);
    // The offsets 3, 4, 5 and 6 are all different, so two swapped arguments would show. The bit
    // depth is the one value the driver adds itself.
    EXPECT_EQ(img[0].args, (std::vector<int64_t>{3, 4, r.w, r.h, 5, 6, r.bits}));
    const auto mem = hw.Calls("SetFpgaMemoryCfgParam");
    ASSERT_EQ(mem.size(), 1u);
    EXPECT_EQ(mem[0].args, (std::vector<int64_t>{0, r.length, r.slot, 2})) << r.w << "x" << r.h;
    const auto fmt = hw.Calls("SetFpgaOutPixelFormat");
    ASSERT_EQ(fmt.size(), 1u);
    EXPECT_EQ(fmt[0].args, (std::vector<int64_t>{r.format}));
  }
}

TEST(SensorInfBase, FpgaImageParamReturnsTheFirstFailure) {
  // The array is in call order, which the inner loop relies on: every operation after the failing
  // one must have a count of zero. For the last operation there is nothing left to check.
  const char* ops[] = {"SetFpgaInputImgParam", "SetFpgaMemoryCfgParam", "SetFpgaOutPixelFormat"};
  for (size_t i = 0; i < 3; ++i) {
    FakeImgInf hw;
    hw.SetFpgaType(1);
    FakeSensor sensor(SENSOR_IMX290C, &hw);
    hw.Fail(ops[i], CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(sensor.SetFpgaImageParam(0, 0, 64, 64, 0, 0, 1u << 20, 0), CAMERA_STATUS_IO_ERROR);
    for (size_t j = i + 1; j < 3; ++j) EXPECT_EQ(hw.Count(ops[j]), 0u) << ops[i];
  }
}

TEST(SensorInfBase, ForwardersPassArgumentsAndStatusUnchanged) {
  FakeImgInf hw;
  FakeSensor sensor(SENSOR_IMX290C, &hw);
  EXPECT_EQ(sensor.SetSensorReg(0x3000, 0x12), 0);
  // The table is flat, register then value. The pair 0xFFFF, 10 is passed on like any other, so
  // the forwarder gives it no special treatment.
  const unsigned short table[] = {0x3001, 1, 0xFFFF, 10, 0x3002, 2};
  EXPECT_EQ(sensor.SetSensorRegs(table), 0);
  EXPECT_EQ(hw.SensorWrites(),
            (std::vector<FakeImgInf::RegPair>{{0x3000, 0x12}, {0x3001, 1}, {0xFFFF, 10}, {0x3002, 2}}));
  hw.Fail("WriteSensorReg", CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(sensor.SetSensorReg(0x3000, 0), CAMERA_STATUS_COMM_ERROR);
}

using SensorInfDeathTest = ::testing::Test;
TEST(SensorInfDeathTest, NullDeviceStops) {
  // The constructor runs in a child process, so its abort does not end the test program. The
  // pattern is matched against the child's error output and needs both the source path and the
  // failed condition.
  EXPECT_DEATH(FakeSensor(SENSOR_IMX290C, nullptr), "src/SensorInf.*inf != NULL");
}

// ---- shared conversions -----------------------------------------------------------

TEST(SensorConversions, SaturateInsteadOfWrapping) {
  // NaN compares false with both limits, so clamping alone would not catch it; the required result
  // is 0. Elsewhere a plain cast would give plausible wrong values: 300 becomes 44 in 8 bits, and
  // 1 << 40 becomes 0 in 16. Fractions are cut, not rounded, so 1234.9 gives 1234.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(tavo::SaturateCast<uint16_t>(70000.0), 65535);
  EXPECT_EQ(tavo::SaturateCast<uint16_t>(-1.0), 0);
  EXPECT_EQ(tavo::SaturateCast<uint16_t>(1234.9), 1234);
  EXPECT_EQ(tavo::SaturateCast<uint16_t>(nan), 0);
  EXPECT_EQ(tavo::SaturateCast<uint32_t>(1e300), 0xFFFFFFFFu);
  EXPECT_EQ(tavo::SaturateCast<int16_t>(-40000.0), -32768);
  EXPECT_EQ(tavo::SaturateCast<uint8_t>(int64_t{-5}), 0);
  EXPECT_EQ(tavo::SaturateCast<uint8_t>(300), 255);
  EXPECT_EQ(tavo::SaturateCast<int8_t>(-300), -128);
  EXPECT_EQ(tavo::SaturateCast<uint16_t>(uint64_t{1} << 40), 65535);
  EXPECT_EQ(tavo::SaturateCast<int32_t>(0xFFFFFFFFu), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(tavo::SaturateCast<uint32_t>(-1), 0u);
}

TEST(SensorConversions, GuardedDivisionsAndExposureLines) {
  // A zero divisor returns the third argument, or 0 when it is left out. The integer form also
  // avoids the undefined division by zero and truncates, so 10 / 3 is 3.
  EXPECT_EQ(tavo::SafeDiv(10.0, 0.0), 0.0);
  EXPECT_EQ(tavo::SafeDiv(10.0, 0.0, -1.0), -1.0);
  EXPECT_EQ(tavo::SafeDiv(10.0, 4.0), 2.5);
  EXPECT_EQ(tavo::SafeDiv(uint64_t{10}, uint64_t{0}), 0u);
  EXPECT_EQ(tavo::SafeDiv(uint64_t{10}, uint64_t{3}), 3u);
  // The quotient is truncated and then held between min and max: 15 us over 10 us lines is 1 line.
  // 1e12 us would be 1e11 lines, more than 32 bits hold, and gives the maximum 5000. A line time
  // of 0 gives the minimum, here 2, and a minimum of 0 allows a result of 0.
  const struct {
    double us, line;
    uint32_t min, max, expected;
  } rows[] = {
      {1000.0, 10.0, 1, 5000, 100}, {1e12, 10.0, 1, 5000, 5000}, {-5.0, 10.0, 1, 5000, 1},
      {1000.0, 0.0, 2, 5000, 2},    {15.0, 10.0, 1, 5000, 1},    {0.5, 10.0, 0, 5000, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(tavo::ExposureToLines(r.us, r.line, r.min, r.max), r.expected) << r.us << "/" << r.line;
}

}  // namespace
