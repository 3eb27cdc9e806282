/*
 * Supplies the constants and the board, window and timing steps with which the shared base
 * CImxGlobalShutter drives this sensor. The public constructor hands a model record, a register
 * list and two line lengths to the protected one, so a derived sensor can bring its own set.
 * SetupWindow stores the unscaled frame length in mVMax and FrameTiming multiplies it in place, so
 * the window step has to run before each FrameTiming.
 */
#include "sensors/IMX264.h"

#include "tavo_camera_status.h"

namespace {

using tavo::sensor::ImxGsModel;

// The common initialisation list holds 194 pairs; only its first seven and
// last three are known, and only those are written.
constexpr size_t kCommonListPairs = 194;
constexpr unsigned short kCommonList[] = {
    0x0200, 0x01, 0x0201, 0xD0, 0x0202, 0xAA, 0x0F02, 0x6E, 0x1203, 0x55, 0x0F04, 0xE3,
    0x1004, 0x9D,
    // ... pairs 8 to 191 unknown ...
    0x0FE6, 0xAE, 0x0FE7, 0x01, 0x03EA, 0x00};
static_assert(sizeof kCommonList / sizeof kCommonList[0] == 2 * 10, "ten known pairs");
static_assert(kCommonListPairs > 10, "");

constexpr unsigned short kModeList[] = {0x020D, 0x00, 0x0219, 0x00, 0x0289, 0x16, 0x028A, 0x00,
                                        0x028B, 0x16, 0x028C, 0x00, 0x029E, 0x08, 0x02A0, 0x04,
                                        0x02AF, 0x0E, 0x0454, 0xF0, 0x0455, 0x00};
static_assert(sizeof kModeList / sizeof kModeList[0] == 2 * 11, "11 pairs");

constexpr tavo::sensor::BoardClock kClocks[] = {
    {100, {27, 1, 1, 1, 10, 13, 13, 6}, 74250000.0, true},
    {201, {18, 1, 1, 1, 12, 12, 4, 27}, 74250000.0, true},
    {203, {18, 1, 1, 1, 12, 12, 4, 27}, 74250000.0, true},
};

// FPGA image starts of the full frame and of a cropped window.
constexpr unsigned short kFullHStart = 9, kFullVStart = 15;
constexpr unsigned short kCropHStart = 0, kCropVStart = 11;
// Lines added to a cropped height to get its frame length. The full frame has the same margin:
// 2048 + 40 = 2088, its fullVMax.
constexpr uint32_t kCropVMargin = 40;

const ImxGsModel& Model264() {
  // Built on the first call, once even with several threads, and valid until the program ends, so
  // callers can hold the reference.
  static const ImxGsModel m = [] {
    ImxGsModel m;
    m.source = "src/IMX264";
    m.partName = "IMX264";
    m.sizeClass = "CMOS_5M";
    m.colourType = SENSOR_IMX264C;
    m.monoType = SENSOR_IMX264M;
    m.regs = {0x0200, 0x020A, 0x0210, 0x0214, 0x028D, 0x0404, 0x0454, 0x020B, 0x02AE, 0x0500, 0x0510};
    // The last number is eight times the full height: 8 x 2048 = 16384.
    m.expose = {60, 160, 1000, 30000, 1, 16384};
    m.range = {2048, 32, 2448, 32, 3, 0, 0, 0};
    m.fullWidth = 2448;
    m.fullHeight = 2048;
    m.fullVMax = 2088;
    m.defaultMode = 23;
    m.resolutionMask = uint64_t{1} << 23;
    m.gainR = 244;
    m.gainG = 128;
    m.gainB = 234;
    m.streamBoards[0] = 100;
    m.streamBoards[1] = 201;
    m.streamBoards[2] = 203;
    m.i2cAddress = 0;
    m.cropHStartOffset = 1;
    m.minExposureLines = 2;
    m.triggerExposure = tavo::sensor::TriggerExposure::kStoreReduced;
    m.pulseOnTriggerMode = true;
    m.initSetsGainAndExposure = true;
    return m;
  }();
  return m;
}

}  // namespace

CIMX264::CIMX264(SensorTypeE type, imginf* inf)
    : CIMX264(type, inf, Model264(), kCommonList, {996, 1482}) {}

CIMX264::CIMX264(SensorTypeE type, imginf* inf, const ImxGsModel& model, SensorRegList commonList,
                 LineLengths hmax)
    : CImxGlobalShutter(type, inf, model), mCommonList(commonList), mLineLengths(hmax) {}

int CIMX264::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  return SensorTypeOf(type, tag, SENSOR_IMX264C, SENSOR_IMX264M);
}

int CIMX264::SetupBoard(InitCameraParam_Tag&) {
  mFpgaInputExtra = 0;
  return SetBoardClock(kClocks);
}

int CIMX264::WriteInitLists() {
  // The mode list goes second, so its value stands where both lists name a register. A failure in
  // the first list skips it.
  const int st = SetSensorRegs(mCommonList);
  return st != CAMERA_STATUS_SUCCESS ? st : SetSensorRegs(kModeList);
}

int CIMX264::SetupWindow() {
  // Both sides must match. 2448 x 1024 is already a crop, with a frame length of 1024 + 40 = 1064
  // lines.
  if (mWidth == Model().fullWidth && mHeight == Model().fullHeight) {
    mFpgaHStart = kFullHStart;
    mFpgaVStart = kFullVStart;
    mVMax = Model().fullVMax;
    return SetSensorReg(Model().regs.windowMode, 0);
  }
  SetCropWindow(mCropHStart, mCropVStart, mWidth, mHeight);  // status not checked
  mFpgaHStart = kCropHStart;
  mFpgaVStart = kCropVStart;
  mVMax = mHeight + kCropVMargin;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX264::FrameTiming(int speed) {
  uint32_t factor = 1;
  // Speed and board are checked before mVMax changes, so a refused call leaves the timing as it
  // was.
  if (!SpeedFactor(speed, &factor)) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!StreamBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  mVMax *= factor;
  // With {996, 1482}, 12-bit output gives 1992 on board 100 and 2964 on the GigE boards.
  mHMax = (Board() == 100 ? mLineLengths.usb : mLineLengths.gige) * (Is12Bit() ? 2 : 1);
  return CAMERA_STATUS_SUCCESS;
}
