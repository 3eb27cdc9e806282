/*
 * Supplies CImxGlobalShutter with the IMX392's constants, register lists, window placement and,
 * for board 106, clock and line timing. SetupBoard settles output depth, sensor count, PLL and
 * HMAX/VMAX in member fields; WriteInitLists relies on that depth and FrameTiming on that HMAX, so
 * SetupBoard has to come first. CheckRequestedWindow and SetupWindow share one limit for narrow
 * windows and must be changed together.
 */
#include "sensors/IMX392.h"

#include <bitset>

#include "platform/Log.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::ImxGsModel;

constexpr unsigned short kCommonList[] = {
    0x3000, 0x01, 0x3502, 0x82, 0x3503, 0x2B, 0x3D0C, 0x49, 0x3D0E, 0x44, 0x3224, 0x45,
    0x3226, 0x03, 0x322A, 0x20, 0x3830, 0xF3, 0x3831, 0x00, 0x3832, 0x06, 0x4040, 0x06,
    0x3541, 0x72, 0x3848, 0x5F, 0x4049, 0x00, 0x384A, 0x8E, 0x404A, 0x41, 0x3D54, 0x49,
    0x3170, 0x4A, 0x3172, 0x01, 0x3276, 0x90, 0x3277, 0x07, 0x3079, 0x08, 0x317A, 0x01,
    0x3890, 0x5E, 0x3892, 0x8F, 0x3198, 0x4A, 0x319A, 0x01, 0x38A0, 0xF2, 0x38A1, 0x00,
    0x31A2, 0x01, 0x38A2, 0x07, 0x40BB, 0x02, 0x40C0, 0x10, 0x31C8, 0xFE, 0x31C9, 0x00,
    0x31D0, 0xFF, 0x31D1, 0x00};
constexpr unsigned short kModeList[] = {0x3089, 0xB0, 0x308A, 0x0C, 0x308B, 0xB0,
                                        0x308C, 0x0C, 0x3005, 0x20, 0x301C, 0x30,
                                        0x3212, 0x08, 0x300E, 0x00, 0x301B, 0x00};
constexpr unsigned short k8BitTiming[] = {0x309E, 0x06, 0x30A0, 0x06, 0x30AF, 0x0D};
constexpr unsigned short k8BitOutput[] = {0x4010, 0xFC, 0x4011, 0x0B, 0x3165, 0x40,
                                          0x3169, 0x50, 0x3182, 0x01, 0x300C, 0x02,
                                          0x3016, 0x02, 0x3254, 0x0F, 0x3255, 0x00};
constexpr unsigned short k12BitTiming[] = {0x309E, 0x04, 0x30A0, 0x04, 0x30AF, 0x0B};
constexpr unsigned short k12BitOutput[] = {0x4014, 0x16, 0x40A2, 0x0A, 0x300C, 0x01,
                                           0x3016, 0x01, 0x3254, 0xF0, 0x3255, 0x00};
constexpr unsigned short kFullFrameList[] = {0x300D, 0x00};
static_assert(sizeof kCommonList / sizeof kCommonList[0] == 2 * 38, "38 pairs");
static_assert(sizeof kModeList / sizeof kModeList[0] == 2 * 9, "9 pairs");
static_assert(sizeof k8BitOutput / sizeof k8BitOutput[0] == 2 * 9, "9 pairs");
static_assert(sizeof k12BitOutput / sizeof k12BitOutput[0] == 2 * 6, "6 pairs");

constexpr unsigned short kRegHold = 0x3008;
constexpr int kMultiSensorBoard = 106;
constexpr unsigned short kFpgaSensorMaskReg = 40;

// Board 106 by sensor count and output depth.
struct MultiSensorTiming {
  unsigned char pll[8];
  // HMAX clocks of this rate make one line, and VMAX lines make one frame. For one sensor at 8
  // bits, 540 / 74.25 MHz is about 7.27 us a line and 1244 lines are about 9.05 ms.
  double sensorClockHz;
  uint32_t hmax;
  uint32_t vmax;
};
constexpr MultiSensorTiming kOne8Bit{{27, 1, 1, 1, 10, 13, 13, 8}, 74250000.0, 540, 1244};
constexpr MultiSensorTiming kOne12Bit{{27, 1, 1, 1, 10, 13, 13, 8}, 74250000.0, 994, 1244};
constexpr MultiSensorTiming kTwo8Bit{{27, 1, 1, 1, 10, 13, 13, 8}, 74250000.0, 994, 1244};
constexpr MultiSensorTiming kTwo12Bit{{27, 1, 1, 1, 10, 13, 13, 13}, 74250000.0, 1988, 1244};
// The rows for four sensors also serve three. Both have HMAX 1772, so 12 bits at half the clock
// doubles the line time, from about 26.8 us to 53.7 us.
constexpr MultiSensorTiming kFour8Bit{{24, 1, 1, 1, 7, 13, 13, 8}, 66000000.0, 1772, 1242};
constexpr MultiSensorTiming kFour12Bit{{24, 1, 1, 1, 7, 26, 13, 13}, 33000000.0, 1772, 1242};

// A window narrower than this is read 516 pixels wide; its start then stays
// within the sensor's 1936 columns.
constexpr uint32_t kMinSensorWindow = 516;
constexpr uint32_t kSensorColumns = 1936;
// The last start at which 516 columns still fit: 1936 - 516 = 1420. It changes with the two
// constants above.
constexpr uint16_t kLastNarrowStart = 1420;

// Built once, on the first call, and then shared by reference, so nothing that differs from camera
// to camera belongs in it.
const ImxGsModel& Model392() {
  static const ImxGsModel m = [] {
    ImxGsModel m;
    m.source = "src/IMX392";
    m.partName = "IMX392";
    m.sizeClass = "CMOS_2.3M";
    m.colourType = SENSOR_IMX392C;
    m.monoType = SENSOR_IMX392M;
    m.regs = {0x3000, 0x300A, 0x3010, 0x3014, 0x308D, 0x3204, 0x3254, 0x300B, 0x30AE, 0x3300, 0x3310};
    m.expose = {60, 160, 1000, 30000, 1, 9600};
    m.range = {1200, 32, 1920, 32, 3, 0, 0, 0};
    m.fullWidth = 1920;
    m.fullHeight = 1200;
    m.defaultMode = 21;
    m.resolutionMask = uint64_t{1} << 21;
    m.propertyValue = 60;
    // Unity white balance (128 = 1.0) for the colour type.
    m.gainR = 128;
    m.gainG = 128;
    m.gainB = 128;
    m.streamBoards[0] = 100;
    m.streamBoards[1] = 106;
    m.streamBoards[2] = 201;
    m.streamBoards[3] = 9;
    m.i2cAddress = 52;
    m.minExposureLines = 1;
    m.triggerExposure = tavo::sensor::TriggerExposure::kAtLeast15;
    m.triggerLimitsInUs = true;
    m.recomputeAfterFailedTiming = false;
    m.exposureLimitSeconds = 3.0;
    m.enableFpgaFirst = false;
    m.enableStandbyWaitMs = 1;
    m.enableMasterWaitMs = 10;
    return m;
  }();
  return m;
}

}  // namespace

CIMX392::CIMX392(SensorTypeE type, imginf* inf) : CImxGlobalShutter(type, inf, Model392()) {}

int CIMX392::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  return SensorTypeOf(type, tag, SENSOR_IMX392C, SENSOR_IMX392M);
}

// Stores the depth first, even for a board it then refuses, because WriteInitLists reads it.
// Clock, HMAX and VMAX are taken from the table row after the PLL has accepted its setting; if
// that fails they keep their former values.
int CIMX392::SetupBoard(InitCameraParam_Tag& param) {
  mFpgaInputExtra = Is12Bit() ? 0 : 2;
  const int board = Board();
  if (board != kMultiSensorBoard) {
    if (StreamBoard())
      TLOG_Q("IMX392: no line timing is known for FPGA type %d, the stream is refused", board);
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  // Bits above the four channels are dropped, and param gets the reduced mask back. Mask 0x1B
  // becomes 0xB, which counts as three sensors.
  const uint32_t mask = param.uParam108 & 0xF;
  param.uParam108 = mask;
  mSensorCount = static_cast<uint8_t>(std::bitset<4>(mask).count());
  if (mSensorCount == 0) {
    TLOG_Q("no sensor channel in mask 0x%x", mask);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  WriteFpgaReg(kFpgaSensorMaskReg, mask);  // status not checked
  const bool bits12 = Is12Bit();
  const MultiSensorTiming& t = mSensorCount == 1   ? (bits12 ? kOne12Bit : kOne8Bit)
                               : mSensorCount == 2 ? (bits12 ? kTwo12Bit : kTwo8Bit)
                                                   : (bits12 ? kFour12Bit : kFour8Bit);
  const int st = PllSetting(t.pll);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mSensorClock = t.sensorClockHz;
  mHMax = t.hmax;
  mVMax = t.vmax;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX392::WriteInitLists() {
  int st = SetSensorRegs(kCommonList);
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorRegs(kModeList);
  // Depth comes from the FPGA input bits that SetupBoard chose, 2 for 8 bits and 0 for 12, so
  // sensor and FPGA follow one decision.
  const bool bits8 = mFpgaInputExtra != 0;
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorRegs(bits8 ? SensorRegList(k8BitTiming) : SensorRegList(k12BitTiming));
  // The output lists differ in length, 9 pairs against 6, so both are wrapped in SensorRegList to
  // give the conditional one type.
  if (st == CAMERA_STATUS_SUCCESS)
    st = SetSensorRegs(bits8 ? SensorRegList(k8BitOutput) : SensorRegList(k12BitOutput));
  return st;
}

int CIMX392::SetupWindow() {
  if (mWidth == Model().fullWidth && mHeight == Model().fullHeight) {
    mFpgaHStart = 8;
    mFpgaVStart = 19;
    return SetSensorRegs(kFullFrameList);
  }
  uint32_t width = mWidth;
  uint32_t hstart = mCropHStart;
  // For 400 columns from 1500, 1500 + 516 = 2016 lies past 1936, so the read starts at 1420; its
  // columns up to 1935 still cover 1500 to 1899.
  if (width < kMinSensorWindow) {
    width = kMinSensorWindow;
    if (hstart + kMinSensorWindow > kSensorColumns) hstart = kLastNarrowStart;
  }
  SetCropWindow(hstart, mCropVStart, width, mHeight);  // status not checked
  mFpgaHStart = 0;
  mFpgaVStart = 11;
  return CAMERA_STATUS_SUCCESS;
}

// A window narrower than the smallest sensor window is read from a start
// that SetupWindow keeps on the sensor: of its offset only the start must
// lie on the sensor.
int CIMX392::CheckRequestedWindow(const _tSdkImageResolution& r) {
  // Width and field of view must both be narrow. Negative widths, and offsets outside 0 to 1920,
  // go to the base class check unchanged.
  const bool narrow = r.iWidth >= 0 && static_cast<uint32_t>(r.iWidth) < kMinSensorWindow &&
                      r.iWidthFOV >= 0 && static_cast<uint32_t>(r.iWidthFOV) < kMinSensorWindow;
  if (!narrow || r.iHOffset < 0 || r.iHOffset > static_cast<int>(Model().fullWidth))
    return CImxGlobalShutter::CheckRequestedWindow(r);
  // The base class checks a copy at offset 0, and the caller's request is not altered. A
  // 400-column window at 1800 is thus not judged by its end at 2200.
  _tSdkImageResolution read = r;
  read.iHOffset = 0;
  return CImxGlobalShutter::CheckRequestedWindow(read);
}

int CIMX392::FrameTiming(int speed) {
  if (StreamBoard() && mHMax == 0) {
    // Without HMAX the line time would be 0 and every exposure a division by it.
    TLOG_Q("IMX392: no line timing is known for FPGA type %d, the stream is refused", Board());
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  return CImxGlobalShutter::FrameTiming(speed);
}

int CIMX392::SetBlackLevel(int) { return CAMERA_STATUS_SUCCESS; }

int CIMX392::SetImageResolutionOffset(int x, int y) {
  const unsigned short c = Model().regs.crop;
  tavo::sensor::RegPairs regs;
  // The hold opens and closes the list so that the sensor takes the four bytes together, not a
  // half-moved window. Each start is sent as 11 bits: 1420 is 0x58C, written as 0x8C and 5.
  regs.Add(kRegHold, 1);
  regs.Add(c, x & 0xFF).Add(c + 1, (x >> 8) & 7);
  regs.Add(c + 2, y & 0xFF).Add(c + 3, (y >> 8) & 7);
  regs.Add(kRegHold, 0);
  return SetSensorRegs(regs);
}
