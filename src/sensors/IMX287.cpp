/*
 * Describes this sensor to CImxGlobalShutter as one constant model record and overrides two steps,
 * the board clock and the first register lists. SetupBoard sets mFpgaInputExtra from the output
 * depth and WriteInitLists reads it to choose the depth list, so the board step has to run first.
 * Frame lengths, crop margin and the full-frame list stand in the record, with no window or timing
 * override here.
 */
#include "sensors/IMX287.h"

#include "tavo_camera_status.h"

namespace {

using tavo::sensor::ImxGsModel;

constexpr unsigned short kCommonList[] = {
    0x0200, 0x01, 0x0C00, 0x80, 0x020D, 0x28, 0x1214, 0x1C, 0x041A, 0x00, 0x0426, 0x02,
    0x0A32, 0xF5, 0x0A33, 0x00, 0x0F48, 0xA3, 0x0F49, 0x00, 0x0F4A, 0x85, 0x0F4B, 0x00,
    0x0958, 0xA3, 0x0959, 0x00, 0x095A, 0x85, 0x095B, 0x00, 0x0279, 0x08, 0x0AA2, 0xF6,
    0x0AA3, 0x00, 0x02AF, 0x0D, 0x12C1, 0xF6, 0x12C7, 0x0F, 0x12C8, 0x00, 0x03C8, 0xF3,
    0x03D0, 0xF4};
constexpr unsigned short k8BitList[] = {0x020C, 0x02, 0x120E, 0x58, 0x1241, 0x2A,
                                        0x0216, 0x02, 0x0365, 0x00, 0x0369, 0x10,
                                        0x036A, 0x02, 0x0382, 0x01, 0x12A2, 0x06};
// Registers 0x020C and 0x0216 stand in both depth lists, with 2 for 8-bit and 1 for 12-bit.
constexpr unsigned short k12BitList[] = {0x020C, 0x01, 0x0216, 0x01};
constexpr unsigned short kModeList[] = {0x0289, 0xB0, 0x028A, 0x0F, 0x028B, 0xB0, 0x028C, 0x0C,
                                        0x0412, 0x09, 0x020E, 0x00, 0x0205, 0x21, 0x021B, 0x01,
                                        0x021C, 0x30, 0x0454, 0x3C, 0x0455, 0x00};
constexpr unsigned short kFullFrameList[] = {0x0500, 0x00};
// A lost or extra entry would shift values into register places from there on; the asserts stop
// the build instead.
static_assert(sizeof kCommonList / sizeof kCommonList[0] == 2 * 25, "25 pairs");
static_assert(sizeof k8BitList / sizeof k8BitList[0] == 2 * 9, "9 pairs");
static_assert(sizeof kModeList / sizeof kModeList[0] == 2 * 11, "11 pairs");

constexpr tavo::sensor::BoardClock kClocks[] = {
    {100, {27, 1, 1, 1, 10, 13, 13, 6}, 74250000.0, true},
    {201, {18, 1, 1, 1, 24, 12, 6, 27}, 37125000.0, true},
};

const ImxGsModel& Model287() {
  static const ImxGsModel m = [] {
    ImxGsModel m;
    m.source = "src/IMX287";
    m.partName = "IMX287";
    m.sizeClass = "CMOS_0.4M";
    m.colourType = SENSOR_IMX287C;
    m.monoType = SENSOR_IMX287M;
    m.regs = {0x0200, 0x020A, 0x0210, 0x0214, 0x028D, 0x0404, 0x0454, 0x020B, 0x02AE, 0x0500, 0x0510};
    m.expose = {60, 160, 1000, 30000, 1, 4320};
    m.range = {540, 32, 720, 32, 3, 0, 0, 0};
    m.fullWidth = 720;
    m.fullHeight = 540;
    m.fullHMax = 824;
    // The full frame has 46 lines above its height (586 - 540), not the 42 of cropVMargin, so
    // neither number can be derived from the other.
    m.fullVMax = 586;
    m.cropHMax = 444;
    m.cropVMargin = 42;
    m.fullFrameList = kFullFrameList;
    m.defaultMode = 29;
    m.resolutionMask = uint64_t{1} << 29;
    m.gainR = 184;
    m.gainG = 128;
    m.gainB = 262;
    m.streamBoards[0] = 100;
    m.streamBoards[1] = 201;
    m.triggerExposure = tavo::sensor::TriggerExposure::kUnchanged;
    m.mode0ClearsTriggerB = false;
    m.enableFpgaFirst = false;
    m.enableStandbyWaitMs = 1;
    m.enableMasterWaitMs = 10;
    m.doubleHMaxFor12BitOn100 = true;
    return m;
  }();
  return m;
}

}  // namespace

CIMX287::CIMX287(SensorTypeE type, imginf* inf) : CImxGlobalShutter(type, inf, Model287()) {}

int CIMX287::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  return SensorTypeOf(type, tag, SENSOR_IMX287C, SENSOR_IMX287M);
}

int CIMX287::SetupBoard(InitCameraParam_Tag&) {
  // WriteInitLists takes a nonzero value as 8-bit, so another value here must keep zero for
  // 12-bit.
  mFpgaInputExtra = Is12Bit() ? 0 : 2;
  return SetBoardClock(kClocks);
}

int CIMX287::WriteInitLists() {
  int st = SetSensorRegs(kCommonList);
  // The casts give both branches one type; the arrays differ in length, 18 and 4 entries. Each
  // list is written only if the one before succeeded.
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorRegs(mFpgaInputExtra ? SensorRegList(k8BitList) : SensorRegList(k12BitList));
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorRegs(kModeList);
  return st;
}
