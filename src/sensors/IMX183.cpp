/*
 * Brings the sensor up and fits its timing to the frame speed; the shared work sits in
 * CImxFpgaTimed, which is given kTraits. Init resets the board, takes the window, picks a clock,
 * writes the start-up lists, has SetSensorMode load the read mode, and then gives the FPGA its
 * sync and image parameters. mHMax and mVMax tie these steps together: SetSensorMode sets both
 * from the preset, SetFrameSpeed stretches mVMax, and Init passes the result on, so the steps
 * cannot change places.
 */
#include "sensors/IMX183.h"

#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::RegPairs;

// The boards at the end are the ones Reset, Init and SetFrameSpeed have cases for, padded with
// zeros to five. A new board needs an entry here and a case in each of the three.
constexpr ImxFpgaTimedTraits kTraits = {
    "src/IMX183", SENSOR_IMX183C, SENSOR_IMX183M, "IMX183", "CMOS_20M", 22,
    {10, 160, 1000, 16000, 4, 29184}, 5472, 3648, 22, 0xC400000, 273, 128, 222, false,
    {100, 201, 203, 0, 0}};

// ---- start-up lists, in the order Init writes them ---------------------------
constexpr unsigned short kStartFrames[] = {0x000D, 0x00, 0x000E, 0x00, 0x000F, 0x00,
                                           0x0010, 0x00, 0x0008, 0x00};
constexpr unsigned short kStartShutter[] = {0x000B, 0x11, 0x000C, 0x0D};
constexpr unsigned short kStartGain[] = {0x0011, 0x00, 0x0009, 0x00, 0x000A, 0x00};
constexpr unsigned short kStartSettings[] = {
    0x0058, 0x37, 0x005A, 0x2B, 0x0312, 0x11, 0x0355, 0x00, 0x0381, 0x00, 0x052E, 0x02,
    0x0530, 0x0B, 0x0531, 0x0B, 0x0532, 0x0B, 0x0533, 0x0B, 0x0534, 0x0B, 0x0535, 0x0B,
    0x053F, 0x1D, 0x0541, 0x1D, 0x0545, 0x00, 0x0549, 0x02, 0x054B, 0x00, 0x0555, 0x02,
    0x0563, 0x05, 0x05A4, 0x00, 0x05A5, 0x07, 0x05AA, 0x00, 0x05D1, 0x16, 0x05D2, 0x15,
    0x05D3, 0x14, 0x065C, 0x01, 0x065E, 0x01};
constexpr unsigned short kVerticalWindowStart[] = {0x006F, 0x00, 0x0070, 0x00, 0x0071, 0x00,
                                                   0x0072, 0x00};
// A pair is two 2-byte values, hence the division by 4: 20 bytes make 5 pairs. A dropped or
// doubled entry stops the build.
static_assert(sizeof kStartFrames / 4 == 5 && sizeof kStartSettings / 4 == 27, "");

// The list is six register pairs; hmax and vmax are kept beside it because the timing and the FPGA
// sync must match the mode written.
struct ReadMode {
  unsigned short list[12];
  uint32_t hmax, vmax;
};
constexpr ReadMode kMode22 = {
    {0x0004, 0x00, 0x0005, 0x03, 0x0006, 0x10, 0x0007, 0x00, 0x0008, 0x00, 0x001A, 0x00}, 900,
    4000};
constexpr ReadMode kMode27 = {
    {0x0004, 0x19, 0x0005, 0x11, 0x0006, 0x50, 0x0007, 0x00, 0x0008, 0x00, 0x001A, 0x00}, 362,
    3713};
constexpr ReadMode kModeOther = {
    {0x0004, 0x54, 0x0005, 0x41, 0x0006, 0x00, 0x0007, 0x00, 0x0008, 0x00, 0x001A, 0x00}, 580,
    2200};

// The eight PLL_Setting arguments in order, with the clock they give. The two must be changed
// together, as timing is computed from hz alone.
struct Clock {
  unsigned char pll[8];
  uint32_t hz;
};
constexpr Clock kClockGige = {{18, 1, 1, 1, 30, 12, 4, 27}, 21600000};
constexpr Clock kClock22Bits8 = {{50, 1, 2, 2, 13, 18, 13, 10}, 72222222};
// Doubling the sixth value from 18 to 36 halves the clock: 72222222 x 18 and 36111111 x 36 both
// come to about 1.3 billion. The pair with 22 and 44 follows the same rule.
constexpr Clock kClock22Bits12 = {{50, 1, 2, 2, 13, 36, 13, 10}, 36111111};
constexpr Clock kClockOtherBits8 = {{50, 1, 2, 2, 13, 22, 13, 10}, 59090909};
constexpr Clock kClockOtherBits12 = {{50, 1, 2, 2, 13, 44, 13, 10}, 29545454};

int WriteOne(imginf& dev, unsigned short reg, unsigned short value) {
  const unsigned short pair[] = {reg, value};
  return dev.WriteSensorRegs(pair);
}

}  // namespace

CIMX183::CIMX183(SensorTypeE type, imginf* inf) : CImxFpgaTimed(type, inf, kTraits) {}

int CIMX183::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

// The type is tested before the pointer, so a foreign type gives NO_SENSOR even with a null tag.
int CIMX183::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_IMX183C && type != SENSOR_IMX183M) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, type == SENSOR_IMX183C ? "IMX183C" : "IMX183M");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_20M");
  return CAMERA_STATUS_SUCCESS;
}

// The board decides which argument ResetWith gets. An unknown board is refused here, and Init
// stops on that before it writes anything to the sensor.
int CIMX183::Reset() {
  switch (Board()) {
    case 100:
      return ResetWith(28);
    case 201:
    case 203:
      return ResetWith(0);
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
}

// Sets mHMax and mVMax before the write, so they hold the mode's values even if the write fails.
// Any stretch SetFrameSpeed gave mVMax is lost, so the speed has to be applied afterwards.
int CIMX183::SetSensorMode() {
  const ReadMode& m = mResolution.iIndex == 22   ? kMode22
                      : mResolution.iIndex == 27 ? kMode27
                                                 : kModeOther;
  mHMax = m.hmax;
  mVMax = m.vmax;
  return SetSensorRegs(m.list);
}

// Crops rows only: the horizontal start and the width are accepted but not used.
int CIMX183::SetCropWindow(uint32_t, uint32_t vstart, uint32_t, uint32_t height) {
  RegPairs regs;
  VerticalWindowPairs(regs, vstart, height);
  return SetSensorRegs(regs);
}

int CIMX183::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CAMERA_STATUS_SUCCESS;
  // The window is checked before the reset, so a bad request leaves a running sensor as it was.
  if (SupportedBoard() && (st = CheckWindow(param->sResolution)) != 0) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);

  SetImageResolution(&param->sResolution);
  TakeWindow();
  const int preset = mResolution.iIndex;
  // Presets 22 and 27 clear this, and any other index sets it.
  mFpgaInputExtra = preset == 22 || preset == 27 ? 0 : 1;

  // The GigE boards run one clock for both bit depths and make up for 12 bits in SetFrameSpeed;
  // board 100 changes the clock instead.
  const int board = Board();
  const Clock* clock = nullptr;
  if (board == 201 || board == 203)
    clock = &kClockGige;
  else if (board == 100 && preset == 22)
    clock = TwelveBit() ? &kClock22Bits12 : &kClock22Bits8;
  else if (board == 100)
    clock = TwelveBit() ? &kClockOtherBits12 : &kClockOtherBits8;
  else
    return CAMERA_STATUS_NOT_SUPPORTED;
  const unsigned char* p = clock->pll;
  if ((st = PLL_Setting(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])) != 0) return st;
  // Recorded only once PLL_Setting has succeeded, so a failed call leaves the old figure in place.
  mSensorClock = clock->hz;
  mFpgaInputBits = 12;
  Sleep(10);

  if ((st = FpgaInputWord(0x40)) != 0 || (st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  if ((st = SetSensorRegs(kStartFrames)) != 0 || (st = SetSensorRegs(kStartShutter)) != 0 ||
      (st = SetSensorRegs(kStartGain)) != 0 || (st = SetSensorRegs(kStartSettings)) != 0)
    return st;
  SetSensorMode();  // a failed mode write shows in the first frames, as it always has
  // Register 0x0000 gets 0x02 here and goes back to 0x00 after 1 ms; 0x0001 and 0x0002 follow only
  // then.
  if ((st = WriteOne(*m_pInf, 0x0045, 0x00)) != 0 ||
      (st = SetSensorRegs(kVerticalWindowStart)) != 0 ||
      (st = WriteOne(*m_pInf, 0x0003, 0x00)) != 0 || (st = WriteOne(*m_pInf, 0x0000, 0x02)) != 0)
    return st;
  Sleep(1);
  if ((st = WriteOne(*m_pInf, 0x0000, 0x00)) != 0 || (st = WriteOne(*m_pInf, 0x0001, 0x01)) != 0 ||
      (st = WriteOne(*m_pInf, 0x0002, 0x01)) != 0)
    return st;
  Sleep(100);

  mSvr = 0;
  // Has to stand between SetSensorMode, which gives the unstretched VMAX, and the sync parameters,
  // which need the stretched one.
  SetFrameSpeed(param->iFrameSpeed);
  // Both casts keep the full value: the largest VMAX is 4000 x 3 x 2 = 24000, for preset 22 in 12
  // bits at speed 0 on a GigE board.
  if ((st = SetFpgaOutputSyncParam(static_cast<unsigned short>(mVMax),
                                   static_cast<unsigned short>(mHMax), 18)) != 0)
    return st;
  mCropHStart = preset == 27 ? 49 : 97;
  mCropVStart = preset == 27 ? 10 : 18;
  st = SetFpgaImageParam(mCropHStart, mCropVStart, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(
                             GetCapReadMode(static_cast<emImageTransferMode>(param->iTransferMode))));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Gain and exposure come last, when the mode, the clock and the timing they build on are in
  // place.
  SetGain(1000);
  SetExposureLines(2);
  return CAMERA_STATUS_SUCCESS;
}

// Expects mVMax as SetSensorMode left it, since the factor is applied to whatever is there. A
// speed outside 0 to 2 is refused before any member changes.
int CIMX183::SetFrameSpeed(int speed) {
  const int board = Board();
  // 64 bits wide, so the multiplications cannot overflow before the saturating cast below.
  uint64_t v = mVMax;
  if (board == 100) {
    if (speed == 1)
      v = v * 30 / 20;
    else if (speed == 0)
      v = v * 30 / 10;
    else if (speed != 2)
      return CAMERA_STATUS_PARAMETER_INVALID;
  } else if (board == 201 || board == 203) {
    if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
    // The same factors as on board 100, by shifts: 4000 becomes 24000 >> 2 = 6000 at speed 1 and
    // 24000 >> 1 = 12000 at speed 0.
    if (speed == 1) v = (v * 6) >> 2;
    if (speed == 0) v = (v * 6) >> 1;
    // Twice the lines for 12 bits, because kClockGige stays the same for both depths.
    if (TwelveBit()) v *= 2;
  } else {
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  mVMax = tavo::SaturateCast<uint32_t>(v);
  mFrameSpeed = static_cast<uint32_t>(speed);
  RecomputeTiming();
  return CAMERA_STATUS_SUCCESS;
}

// The 8 is this sensor's shortest shutter value, in the place where IMX206 passes kMinShutter.
int CIMX183::SetExposureLines(unsigned int lines) { return SetSvrExposureLines(lines, 8, false); }
