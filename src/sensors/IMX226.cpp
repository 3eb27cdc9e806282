/*
 * Brings up the sensor with register and value pairs and keeps the FPGA's sync frame matched to
 * it. Init goes from reset through PLL, FPGA input and start lists to the mode, frame speed, sync,
 * image window, gain and exposure. mHMax and mVMax link the steps: SetSensorMode loads the base
 * frame, SetFrameSpeed stretches mVMax, and SetExposureLines places the shutter within it. An
 * exposure too long for that frame lengthens the FPGA frame instead, and mLongExposure records
 * that the normal frame must be put back later.
 */
#include "sensors/IMX226.h"

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::RegPairs;

// Has static storage, so it outlives every object whose base class is built from it.
constexpr ImxFpgaTimedTraits kTraits = {
    "src/IMX226", SENSOR_IMX226C, SENSOR_IMX226M, "IMX226", "CMOS_12M", 24,
    {10, 160, 1000, 16000, 4, 24000}, 4000, 3000, 24, 0x1000000, 261, 128, 225, false,
    {100, 201, 203, 0, 0}};

constexpr uint32_t kHMax = 780;
constexpr uint32_t kVMax = 3080;
constexpr uint16_t kCropVPad = 58;
constexpr uint16_t kCropHPad = 133;
// 0x3FFF units of 4 lines make 65532 lines; less the 8-line margin, 65524 remain for the exposure.
constexpr uint32_t kLongestStretchedLines = 65524;

constexpr unsigned short kStartFrames[] = {0x000D, 0x00, 0x000E, 0x00, 0x000F, 0x00, 0x0010, 0x00};
// The same low and high byte registers that SetExposureLines writes, so this is only a starting
// value until Init's last call.
constexpr unsigned short kStartShutter[] = {0x000B, 0x11, 0x000C, 0x0D};
constexpr unsigned short kStartGain[] = {0x0011, 0x00, 0x0009, 0x00, 0x000A, 0x00};
constexpr unsigned short kStartSettings[] = {
    0x004D, 0x10, 0x0054, 0x04, 0x0057, 0x24, 0x0210, 0x0A, 0x0211, 0x00, 0x0212, 0x31,
    0x0213, 0x01, 0x021C, 0x64, 0x021D, 0x00, 0x021E, 0xEF, 0x021F, 0x00, 0x0222, 0x30,
    0x0223, 0x01, 0x0313, 0x10, 0x0366, 0x01, 0x0371, 0x01, 0x0528, 0x0F, 0x0529, 0x0F,
    0x052C, 0x1F, 0x052D, 0x01, 0x052E, 0x04, 0x0534, 0x10, 0x057A, 0x0B, 0x057B, 0x00,
    0x057D, 0x0A, 0x057E, 0x00, 0x0582, 0x07, 0x0617, 0x10, 0x0650, 0x00, 0x065C, 0x07,
    0x0700, 0x19, 0x0701, 0x19};
// A pair is two 16-bit values, 4 bytes, so losing one from the list stops the build.
static_assert(sizeof kStartSettings / 4 == 32, "");

// The mode list: 50 pairs, register 0x0005 by bit depth.
RegPairs ModeList(bool twelveBit) {
  RegPairs r;
  r.Add(0x0004, 0x00).Add(0x0005, twelveBit ? 0x07 : 0x01).Add(0x0006, 0x00).Add(0x0007, 0x00);
  r.Add(0x001A, 0x00);
  for (unsigned short reg = 0x0026; reg <= 0x0028; ++reg) r.Add(reg, 0x74);
  r.Add(0x007E, 0x20).Add(0x007F, 0x01);
  for (unsigned short reg = 0x0080; reg <= 0x0087; ++reg) r.Add(reg, 0x00);
  for (unsigned short reg = 0x0095; reg <= 0x009C; ++reg) r.Add(reg, 0x00);
  r.Add(0x00B6, 0x47);
  for (unsigned short reg = 0x00B7; reg <= 0x00CC; ++reg) r.Add(reg, 0x00);
  // The loop above ends at 0x00CC, and 0x00CD is deliberately absent from the list: no value is
  // written to it.
  r.Add(0x00CE, 0x0E);
  return r;
}

// pll holds the eight PLL_Setting arguments in call order. Nothing derives hz from them, so the
// two must be changed together.
struct Clock {
  unsigned char pll[8];
  uint32_t hz;
};
constexpr Clock kClockGigeBits8 = {{18, 1, 2, 2, 27, 12, 5, 27}, 24000000};
constexpr Clock kClockGigeBits12 = {{18, 1, 2, 2, 54, 12, 5, 27}, 12000000};
constexpr Clock kClockUsbBits8 = {{24, 1, 1, 1, 8, 9, 13, 6}, 69333333};
// Twelve-bit output runs at half the eight-bit clock: 69333333 / 2 is cut to 34666666, as 24 MHz
// becomes 12 MHz on GigE.
constexpr Clock kClockUsbBits12 = {{24, 1, 1, 1, 10, 18, 13, 6}, 34666666};

int WriteOne(imginf& dev, unsigned short reg, unsigned short value) {
  const unsigned short pair[] = {reg, value};
  return dev.WriteSensorRegs(pair);
}

}  // namespace

CIMX226::CIMX226(SensorTypeE type, imginf* inf) : CImxFpgaTimed(type, inf, kTraits) {}

int CIMX226::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

int CIMX226::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  // The type is tested before the pointer, so a foreign type gives NO_SENSOR even with a null tag.
  if (type != SENSOR_IMX226C && type != SENSOR_IMX226M) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, type == SENSOR_IMX226C ? "IMX226C" : "IMX226M");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_12M");
  return CAMERA_STATUS_SUCCESS;
}

int CIMX226::Reset() {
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

// A window at offset 0, 0 starts at row 58 and column 133. Init later passes these starts to the
// FPGA image window.
void CIMX226::MoveCropStarts() {
  mCropVStart = static_cast<uint16_t>(mVOffset + kCropVPad);
  mCropHStart = static_cast<uint16_t>(mHOffset + kCropHPad);
}

int CIMX226::SetSensorMode() {
  // The frame is set whatever the write reports: a later frame-speed call
  // scales this base, never a value it has scaled before.
  mHMax = kHMax;
  mVMax = kVMax;
  return SetSensorRegs(ModeList(TwelveBit()));
}

int CIMX226::SetCropWindow(uint32_t hstart, uint32_t vstart, uint32_t width, uint32_t height) {
  RegPairs regs;
  VerticalWindowPairs(regs, vstart, height);
  HorizontalWindowPairs(regs, hstart, width, 0);
  return SetSensorRegs(regs);
}

int CIMX226::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CAMERA_STATUS_SUCCESS;
  // The window is checked only on a supported board; on another one Reset supplies the error
  // instead.
  if (SupportedBoard() && (st = CheckWindow(param->sResolution)) != 0) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);
  mFpgaInputExtra = TwelveBit() ? 0 : 1;

  const int board = Board();
  const Clock* clock = nullptr;
  if (board == 201 || board == 203)
    clock = TwelveBit() ? &kClockGigeBits12 : &kClockGigeBits8;
  else if (board == 100)
    clock = TwelveBit() ? &kClockUsbBits12 : &kClockUsbBits8;
  else
    return CAMERA_STATUS_NOT_SUPPORTED;
  const unsigned char* p = clock->pll;
  if ((st = PLL_Setting(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])) != 0) return st;
  mSensorClock = clock->hz;
  mFpgaInputBits = 12;
  Sleep(10);
  if ((st = FpgaInputWord(0x40)) != 0 || (st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  SetImageResolution(&param->sResolution);
  TakeWindow();
  // Reads mVOffset and mHOffset, so it must follow the calls that take in the new window.
  MoveCropStarts();

  if ((st = SetSensorRegs(kStartFrames)) != 0 || (st = SetSensorRegs(kStartShutter)) != 0 ||
      (st = SetSensorRegs(kStartGain)) != 0 || (st = SetSensorRegs(kStartSettings)) != 0)
    return st;
  SetSensorMode();  // a failed mode write shows in the first frames, as it always has
  if ((st = WriteOne(*m_pInf, 0x0045, 0x00)) != 0 || (st = WriteOne(*m_pInf, 0x0003, 0x00)) != 0 ||
      (st = WriteOne(*m_pInf, 0x0000, 0x02)) != 0)
    return st;
  Sleep(1);
  if ((st = WriteOne(*m_pInf, 0x0000, 0x00)) != 0 || (st = WriteOne(*m_pInf, 0x0001, 0x11)) != 0 ||
      (st = WriteOne(*m_pInf, 0x0002, 0x01)) != 0)
    return st;
  Sleep(100);

  mSvr = 0;
  mLongExposure = 0;
  // Must come after SetSensorMode, which loads the base mVMax, and before the sync call, which
  // sends the scaled one. A rejected speed leaves the base frame in use.
  SetFrameSpeed(param->iFrameSpeed);
  if ((st = SetFpgaOutputSyncParam(static_cast<unsigned short>(mVMax),
                                   static_cast<unsigned short>(mHMax), 18)) != 0)
    return st;
  st = SetFpgaImageParam(mCropHStart, mCropVStart, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(
                             GetCapReadMode(static_cast<emImageTransferMode>(param->iTransferMode))));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetGain(1000);
  // The request for 2 lines is raised to the minimum of 4.
  SetExposureLines(2);
  return CAMERA_STATUS_SUCCESS;
}

// Scales mVMax in place, so it expects the base value from SetSensorMode. From 3080, speed 2 keeps
// 3080, speed 1 gives 4620 and speed 0 gives 9240.
int CIMX226::SetFrameSpeed(int speed) {
  const int board = Board();
  if (board != 100 && board != 201 && board != 203) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  // The product is formed in 64 bits so that it cannot overflow before the saturating cast.
  uint64_t v = mVMax;
  if (speed == 1) v = (v * 6) >> 2;
  if (speed == 0) v = (v * 6) >> 1;
  mVMax = tavo::SaturateCast<uint32_t>(v);
  mFrameSpeed = static_cast<uint32_t>(speed);
  RecomputeTiming();
  return CAMERA_STATUS_SUCCESS;
}

int CIMX226::SetBlackLevel(int level) {
  // Only the low byte is kept, so 256 becomes 0 and -1 becomes 255.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  return SetSensorReg(0x0045, static_cast<unsigned short>(mBlackLevel));
}

int CIMX226::SetExposureLines(unsigned int lines) {
  TLOG_T("explines:%d\n", static_cast<int>(lines));
  // Held in 64 bits so that adding the 8-line margin cannot wrap for a huge request.
  uint64_t l = lines < 4 ? 4 : lines;
  mExposureLines = static_cast<uint32_t>(l);
  mExposureUs = l * mLineTimeNs / 1000.0;
  const auto hmax = static_cast<unsigned short>(mHMax);

  // The shutter register counts from the frame start, so it gets the frame less the exposure. With
  // mVMax 3080, 1000 lines give 2080, written as 0x20 and 0x08; 3072 lines is the longest that
  // fits.
  if (l + 8 <= mVMax) {
    const uint32_t shr = mVMax - static_cast<uint32_t>(l);
    int st = SetSensorRegs(RegPairs().Add(0x000B, shr & 0xFF).Add(0x000C, (shr >> 8) & 0xFF));
    if (st != CAMERA_STATUS_SUCCESS || !mLongExposure) return st;
    st = SetFpgaOutputSyncParam(static_cast<unsigned short>(mVMax), hmax, 18);
    // Cleared only after the normal sync is accepted, so a failure here makes the next short
    // exposure try again.
    if (st == CAMERA_STATUS_SUCCESS) mLongExposure = 0;
    return st;
  }

  // The FPGA frame lasts the exposure, counted in 1, 2 or 4 line units.
  uint64_t v = l + 8;
  unsigned short s = 0;
  // Beyond 16 bits the request is cut to the longest stretched exposure. The branches below keep v
  // within 0x3FFF: 40000 lines give 40008 / 4 = 10002, and 20000 give 20008 / 2 = 10004.
  if (v >= 0x10000) {
    l = kLongestStretchedLines;
    v = 0x3FFF;
    s = 3;
  } else if (v >= 0x8000) {
    v /= 4;
    s = 3;
  } else if (v >= 0x4000) {
    v /= 2;
    s = 2;
  }
  // Stores the exposure again because the first branch may have shortened it; in the other two the
  // value is unchanged.
  if (s != 0) {
    mExposureLines = static_cast<uint32_t>(l);
    mExposureUs = l * mLineTimeNs / 1000.0;
  }
  // With the shutter at 8, the exposure is the frame less 8 lines: 10000 lines need a frame of
  // 10008.
  int st = SetFpgaOutputSyncParam(static_cast<unsigned short>(v), hmax, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  st = SetSensorRegs(RegPairs().Add(0x000B, 8).Add(0x000C, 0).Add(0x000D, s).Add(0x000E, 0));
  // Tells the next exposure that fits the normal frame to restore the FPGA sync as well.
  if (st == CAMERA_STATUS_SUCCESS) mLongExposure = 1;
  return st;
}
