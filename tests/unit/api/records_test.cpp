// TEST_LABELS: unit
// The public records compile as C++17 (their layouts are checked by the
// header's static asserts) and behave as the byte layouts callers rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "tavo_camera_sdk.h"
#include "tavo_camera_types.h"

namespace {

template <typename T>
constexpr bool IsPlainRecord() {
  return std::is_standard_layout<T>::value && std::is_trivially_copyable<T>::value;
}

static_assert(IsPlainRecord<_stImageInfo>(), "");
static_assert(IsPlainRecord<_tDevInfo>(), "");
static_assert(IsPlainRecord<CameraProperty_Tag>(), "");
static_assert(IsPlainRecord<_tSdkCameraCapbility>(), "");
static_assert(IsPlainRecord<CameraParam03>(), "");
static_assert(IsPlainRecord<InitCameraParam_Tag>(), "");
static_assert(IsPlainRecord<_tDevLoadInfo>(), "");
static_assert(std::is_same<_tDeviceCfg, _tSdkCameraCapbility>::value, "");
static_assert(sizeof(SensorTypeE) == 4 && sizeof(emSdkOutputIOMode) == 4 &&
                  sizeof(emSdkInputIOMode) == 4,
              "enumerations are 32-bit ints at the interface");

// The settings block is the same bytes in the parameter record (at 564) and
// in the device record handed to applications (at 600).
TEST(Records, SettingsBlockSameBytesInParameterRecordAndDeviceRecord) {
  CameraParam03 param;
  std::memset(&param, 0, sizeof(param));
  param.sLoadMode.sIspAe.uAeTarget = 0x1234;
  const double exposure = 12345.5;  // written through a local: the field is 4-aligned
  std::memcpy(reinterpret_cast<unsigned char*>(&param) + 572, &exposure, sizeof(exposure));
  param.sLoadMode.bWdrState = 1;

  _tDevLoadInfo info;
  std::memset(&info, 0, sizeof(info));
  info.uValid = 1;
  info.sLoadMode = param.sLoadMode;

  const auto* raw = reinterpret_cast<const unsigned char*>(&info);
  EXPECT_EQ(0, std::memcmp(raw + 600, reinterpret_cast<const unsigned char*>(&param) + 564, 240));
  uint32_t target = 0;
  std::memcpy(&target, raw + 600 + 20, 4);
  EXPECT_EQ(target, 0x1234u);
  EXPECT_EQ(raw[600 + 237], 1);
  const double readBack = param.sLoadMode.sIspAe.dExposureTime;
  EXPECT_EQ(readBack, exposure);
}

// Stored words land where the camera's property block has them.
TEST(Records, PropertyBlockWordsAtStoredOffsets) {
  unsigned char block[712] = {};
  const struct {
    size_t offset;
    uint32_t value;
  } words[] = {{116, 0x7}, {124, 0x213F}, {156, 0x5}, {212, 2}, {244, 120},
               {284, 2},   {376, 13},     {464, 4106}, {468, 1}, {516, 200}, {520, 0x3}};
  for (const auto& w : words) std::memcpy(block + w.offset, &w.value, 4);
  CameraProperty_Tag prop;
  std::memcpy(&prop, block, sizeof(prop));
  EXPECT_EQ(prop.uTriggerModeMask, 0x7u);
  EXPECT_EQ(prop.uResolutionMaskLow, 0x213Fu);
  EXPECT_EQ(prop.uFrameSpeedMask, 0x5u);
  EXPECT_EQ(prop.iDefBayerAlgMode, 2);
  EXPECT_EQ(prop.sDefLoadMode.sIspAe.uAeTarget, 120u);
  EXPECT_EQ(prop.sDefLoadMode.sIspAe.iLightFrequency, 2);
  EXPECT_EQ(prop.sDefLoadMode.iResolutionIndex, 13);
  EXPECT_EQ(prop.iLayoutVersion, 4106);
  EXPECT_EQ(prop.iWritten, 1);
  EXPECT_EQ(prop.uBoardId, 200u);
  EXPECT_EQ(prop.uResolutionMaskHigh, 0x3u);
}

}  // namespace
