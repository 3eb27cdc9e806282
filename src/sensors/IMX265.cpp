#include "sensors/IMX265.h"

#include "tavo_camera_status.h"

namespace {

using tavo::sensor::ImxGsModel;

// 195 pairs: the IMX264 list with 0x120D = 0xB8 after its sixteenth pair.
// Only the known rows are written: the IMX264's first seven, the inserted
// pair, and the last three.
constexpr size_t kCommonListPairs = 195;
constexpr unsigned short kCommonList[] = {
    0x0200, 0x01, 0x0201, 0xD0, 0x0202, 0xAA, 0x0F02, 0x6E, 0x1203, 0x55, 0x0F04, 0xE3,
    0x1004, 0x9D,
    // ... pairs 8 to 16 unknown ...
    0x120D, 0xB8,
    // ... pairs 18 to 192 unknown ...
    0x0FE6, 0xAE, 0x0FE7, 0x01, 0x03EA, 0x00};
static_assert(sizeof kCommonList / sizeof kCommonList[0] == 2 * 11, "eleven known pairs");
static_assert(kCommonListPairs > 11, "");

const ImxGsModel& Model265() {
  static const ImxGsModel m = [] {
    ImxGsModel m;
    m.source = "src/IMX265";
    m.partName = "IMX265";
    m.sizeClass = "CMOS_3M";
    m.colourType = SENSOR_IMX265C;
    m.monoType = SENSOR_IMX265M;
    m.regs = {0x0200, 0x020A, 0x0210, 0x0214, 0x028D, 0x0404, 0x0454, 0x020B, 0x02AE, 0x0500, 0x0510};
    m.expose = {60, 160, 1000, 30000, 1, 12288};
    m.range = {1536, 32, 2048, 32, 3, 0, 0, 0};
    m.fullWidth = 2048;
    m.fullHeight = 1536;
    m.fullVMax = 1576;
    m.defaultMode = 7;
    m.resolutionMask = uint64_t{1} << 7;
    m.gainR = 184;
    m.gainG = 128;
    m.gainB = 262;
    m.streamBoards[0] = 100;
    m.streamBoards[1] = 201;
    m.streamBoards[2] = 203;
    m.i2cAddress = 0;
    m.cropHStartOffset = 1;
    m.reportOffsetUs = 14.0;
    m.minExposureLines = 2;
    m.triggerExposure = tavo::sensor::TriggerExposure::kStoreReduced;
    m.pulseOnTriggerMode = true;
    m.initSetsGainAndExposure = true;
    return m;
  }();
  return m;
}

}  // namespace

CIMX265::CIMX265(SensorTypeE type, imginf* inf)
    : CIMX264(type, inf, Model265(), kCommonList, {846, 1254}) {}

int CIMX265::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  return SensorTypeOf(type, tag, SENSOR_IMX265C, SENSOR_IMX265M);
}

int CIMX265::SetSnapshotMode(int mode) {
  const int st = CIMX264::SetSnapshotMode(mode);
  // The software trigger takes the exposure as its pulse width.
  if (st != CAMERA_STATUS_SUCCESS || mode != 1) return st;
  return SetExposure(mExposureUs);
}
