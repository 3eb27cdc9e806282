/*
 * Supplies the IMX297's register lists, board clocks and model description to the shared
 * global-shutter driver, which does the actual control. The constructor passes the model on, and
 * the two hooks choose the clock setting and send the start-up lists. No exposure, gain or
 * black-level code is overridden here.
 */
#include "sensors/IMX297.h"

#include "tavo_camera_status.h"

namespace {

using tavo::sensor::ImxGsModel;

constexpr unsigned short kCommonList[] = {
    0x0200, 0x01, 0x0C00, 0x80, 0x0205, 0xF0, 0x070B, 0x7F, 0x020D, 0x28, 0x120E, 0x58,
    0x1214, 0x1C, 0x0716, 0x77, 0x041A, 0x00, 0x0426, 0x02, 0x0A32, 0xF5, 0x0A33, 0x00,
    0x0741, 0x72, 0x1241, 0x2A, 0x0F48, 0xA3, 0x0F49, 0x00, 0x0F4A, 0x85, 0x0F4B, 0x00,
    0x0456, 0x01, 0x0958, 0xA3, 0x0959, 0x00, 0x095A, 0x85, 0x095B, 0x00, 0x0365, 0x00,
    0x0369, 0x10, 0x036A, 0x02, 0x1374, 0x00, 0x0279, 0x08, 0x1382, 0x20, 0x1383, 0x02,
    0x0290, 0x04, 0x0294, 0x04, 0x0298, 0x04, 0x029E, 0x04, 0x02A0, 0x04, 0x02A1, 0x3C,
    0x0AA2, 0xF6, 0x0AA3, 0x00, 0x12A2, 0x06, 0x02A4, 0x5F, 0x02A8, 0x63, 0x02AC, 0x28,
    0x02AF, 0x09, 0x12C1, 0xF6, 0x12C7, 0x0F, 0x12C8, 0x00, 0x03C8, 0xF3, 0x03D0, 0xF4,
    0x02DF, 0x00};
// The addresses are those of the IMX296 mode list lowered by 0x2E00, for example 0x3212 becomes
// 0x0412. Two values differ, those at 0x1314 and 0x0412, so the lists can't be shared by shifting
// addresses alone.
constexpr unsigned short kModeList[] = {0x0289, 0xB0, 0x028A, 0x0F, 0x028B, 0xB0, 0x028C, 0x0C,
                                        0x138C, 0xA8, 0x1314, 0xC5, 0x0412, 0x09, 0x020E, 0x00,
                                        0x0454, 0x3C, 0x0455, 0x00};
constexpr unsigned short kFullFrameList[] = {0x0500, 0x00};
static_assert(sizeof kCommonList / sizeof kCommonList[0] == 2 * 49, "49 pairs");
static_assert(sizeof kModeList / sizeof kModeList[0] == 2 * 10, "10 pairs");

constexpr tavo::sensor::BoardClock kClocks[] = {
    {100, {27, 1, 1, 1, 10, 13, 13, 6}, 74250000.0, true},
    {201, {18, 1, 2, 2, 24, 12, 6, 27}, 37125000.0, true},
};

const ImxGsModel& Model297() {
  // One constant instance serves all cameras of this type and outlives them, as the base class is
  // given a reference to it.
  static const ImxGsModel m = [] {
    ImxGsModel m;
    m.source = "src/IMX297";
    m.partName = "IMX297";
    m.sizeClass = "CMOS_0.4M";
    m.colourType = SENSOR_IMX297C;
    m.monoType = SENSOR_IMX297M;
    // Matched by position, and again each address is the IMX296 one minus 0x2E00.
    m.regs = {0x0200, 0x020A, 0x0210, 0x0214, 0x028D, 0x0404, 0x0454, 0x020B, 0x02AE, 0x0500, 0x0510};
    m.expose = {60, 160, 1000, 30000, 1, 4320};
    m.range = {540, 32, 720, 32, 3, 0, 0, 0};
    m.fullWidth = 720;
    m.fullHeight = 540;
    m.fullHMax = 1070;
    m.fullVMax = 574;
    m.cropHMax = 1070;
    m.cropVMargin = 30;
    m.fullFrameList = kFullFrameList;
    m.defaultMode = 29;
    // Has to name the same mode as defaultMode, here bit 29.
    m.resolutionMask = uint64_t{1} << 29;
    m.gainR = 184;
    m.gainG = 128;
    m.gainB = 262;
    m.streamBoards[0] = 100;
    m.streamBoards[1] = 201;
    m.extraResetBoard = 9;
    m.triggerExposure = tavo::sensor::TriggerExposure::kUnchanged;
    m.exposureLimitSeconds = 1.0;
    m.enableFpgaFirst = false;
    m.enableStandbyWaitMs = 1;
    // Ten times the value in the IMX296 model, where the other enable settings are the same.
    m.enableMasterWaitMs = 100;
    m.doubleHMaxFor12BitOn100 = true;
    return m;
  }();
  return m;
}

}  // namespace

CIMX297::CIMX297(SensorTypeE type, imginf* inf) : CImxGlobalShutter(type, inf, Model297()) {}

int CIMX297::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  return SensorTypeOf(type, tag, SENSOR_IMX297C, SENSOR_IMX297M);
}

int CIMX297::SetupBoard(InitCameraParam_Tag&) {
  mFpgaInputExtra = 1;
  // Only boards 100 and 201 have a row in the table passed here.
  return SetBoardClock(kClocks);
}

int CIMX297::WriteInitLists() {
  const int st = SetSensorRegs(kCommonList);
  // A failed common list ends the sequence, so the mode settings are never written on top of a
  // partial setup.
  return st != CAMERA_STATUS_SUCCESS ? st : SetSensorRegs(kModeList);
}
