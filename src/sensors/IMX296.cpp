/*
 * Supplies the IMX296's data to the shared global-shutter driver: start-up register lists, a clock
 * setting per board and a model description with geometry, limits and wait times. The constructor
 * passes the model to the base class, whose overridden hooks set up the board and write the lists.
 * Only the black level has arithmetic of its own, because this sensor counts it in finer units.
 */
#include "sensors/IMX296.h"

#include "tavo_camera_status.h"

namespace {

using tavo::sensor::ImxGsModel;

constexpr unsigned short kCommonList[] = {
    0x3000, 0x01, 0x3A00, 0x80, 0x3005, 0xF0, 0x350B, 0x7F, 0x400E, 0x58, 0x3010, 0x5E,
    0x4014, 0x1C, 0x3516, 0x77, 0x321A, 0x00, 0x3226, 0x02, 0x3832, 0xF5, 0x3833, 0x00,
    0x3541, 0x72, 0x4041, 0x2A, 0x3D48, 0xA3, 0x3D49, 0x00, 0x3D4A, 0x85, 0x3D4B, 0x00,
    0x3256, 0x01, 0x3758, 0xA3, 0x3759, 0x00, 0x375A, 0x85, 0x375B, 0x00, 0x3165, 0x00,
    0x3169, 0x10, 0x316A, 0x02, 0x4174, 0x00, 0x3079, 0x08, 0x3090, 0x04, 0x3094, 0x04,
    0x3098, 0x04, 0x309E, 0x04, 0x30A0, 0x04, 0x30A1, 0x3C, 0x38A2, 0xF6, 0x38A3, 0x00,
    0x40A2, 0x06, 0x30A4, 0x5F, 0x30A8, 0x91, 0x30AC, 0x28, 0x30AF, 0x09, 0x40C1, 0xF6,
    0x40C7, 0x0F, 0x40C8, 0x00, 0x31C8, 0xF3, 0x31D0, 0xF4, 0x30DF, 0x00};
constexpr unsigned short kModeList[] = {0x3089, 0xB0, 0x308A, 0x0F, 0x308B, 0xB0, 0x308C, 0x0C,
                                        0x418C, 0xA8, 0x4114, 0x45, 0x3212, 0x08, 0x300E, 0x00,
                                        0x3254, 0x3C, 0x3255, 0x00};
constexpr unsigned short kFullFrameList[] = {0x3300, 0x00};
// The lists are flat arrays, so the element count has to be twice the number of pairs. A lost
// value would shift every later address and value.
static_assert(sizeof kCommonList / sizeof kCommonList[0] == 2 * 47, "47 pairs");
static_assert(sizeof kModeList / sizeof kModeList[0] == 2 * 10, "10 pairs");

// Board 9's clock chip reports no usable status.
constexpr tavo::sensor::BoardClock kClocks[] = {
    {100, {27, 1, 1, 1, 10, 13, 13, 6}, 74250000.0, true},
    {201, {18, 1, 2, 2, 24, 12, 6, 27}, 37125000.0, true},
    {9, {1, 8, 128, 0, 0, 0, 0, 0}, 37125000.0, false},
};

const ImxGsModel& Model296() {
  // Built once, on the first call, and kept until the program ends, so the reference given to the
  // base class stays valid for every camera object.
  static const ImxGsModel m = [] {
    ImxGsModel m;
    m.source = "src/IMX296";
    m.partName = "IMX296";
    m.sizeClass = "CMOS_1.6M10B";
    m.colourType = SENSOR_IMX296C;
    m.monoType = SENSOR_IMX296M;
    // These values are matched to the members by position, so their order matters and a new entry
    // can't simply be put in between.
    m.regs = {0x3000, 0x300A, 0x3010, 0x3014, 0x308D, 0x3204, 0x3254, 0x300B, 0x30AE, 0x3300, 0x3310};
    m.expose = {60, 160, 1000, 30000, 1, 8640};
    m.range = {1080, 32, 1440, 32, 3, 0, 0, 0};
    m.fullWidth = 1440;
    m.fullHeight = 1080;
    m.fullHMax = 1120;
    m.fullVMax = 1118;
    m.cropHMax = 1120;
    m.cropVMargin = 30;
    m.fullFrameList = kFullFrameList;
    m.defaultMode = 30;
    // Bit 30 stands for the default mode 30 set just above, so the two must change together.
    m.resolutionMask = uint64_t{1} << 30;
    m.propertyValue = 60;
    m.gainR = 184;
    m.gainG = 128;
    m.gainB = 262;
    m.streamBoards[0] = 100;
    m.streamBoards[1] = 201;
    m.streamBoards[2] = 9;
    m.i2cAddress = 52;
    m.minExposureLines = 1;
    m.triggerExposure = tavo::sensor::TriggerExposure::kAtLeast15;
    m.triggerLimitsInUs = true;
    m.recomputeAfterFailedTiming = false;
    m.exposureLimitSeconds = 3.0;
    m.enableFpgaFirst = false;
    m.enableStandbyWaitMs = 1;
    m.enableMasterWaitMs = 10;
    m.doubleHMaxFor12BitOn100 = true;
    return m;
  }();
  return m;
}

}  // namespace

CIMX296::CIMX296(SensorTypeE type, imginf* inf) : CImxGlobalShutter(type, inf, Model296()) {}

int CIMX296::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  return SensorTypeOf(type, tag, SENSOR_IMX296C, SENSOR_IMX296M);
}

int CIMX296::SetupBoard(InitCameraParam_Tag&) {
  // Set without regard to the board or the bit depth. The result of the method is that of the
  // clock setup alone.
  mFpgaInputExtra = 1;
  return SetBoardClock(kClocks);
}

int CIMX296::WriteInitLists() {
  const int st = SetSensorRegs(kCommonList);
  // The mode list is sent only if the common list went through, and otherwise the first error is
  // returned.
  return st != CAMERA_STATUS_SUCCESS ? st : SetSensorRegs(kModeList);
}

int CIMX296::SetBlackLevel(int level) {
  // Only the low 8 bits of the level count, so 300 is stored as 44.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  // The sensor counts the level in tenths; bit 0 stays clear.
  const uint32_t tenths = mBlackLevel * 10;
  // A level of 60 gives 600 (0x258), sent as 0x58 here and 0x02 to the next register. Ten times a
  // whole number is even, so the mask loses nothing. The largest value, 2550, fits in two bytes.
  int st = SetSensorReg(Model().regs.blackLevel, static_cast<unsigned short>(tenths & 0xFE));
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorReg(Model().regs.blackLevel + 1, static_cast<unsigned short>(tenths >> 8));
  return st;
}
