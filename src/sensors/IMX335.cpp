/*
 * Adapts the shared global-shutter driver to a sensor that needs its own bring-up, crop, frame
 * timing and exposure code. Init settles the pixel format and board clock first, because the
 * register lists and FPGA input word depend on them. FrameTiming sets the line and frame lengths,
 * and SetExposureLines places the exposure in that frame or lengthens the frame for it. A flag
 * remembers a lengthened frame so that the next short exposure restores the normal one.
 */
#include "sensors/IMX335.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::ImxGsModel;
using tavo::sensor::RegPairs;

constexpr unsigned short P = kSensorRegPause;

// The common list holds 92 pairs; only its first rows and its last pair are
// known, and only those are written. The block 0x3A18..0x3A29 before the
// last pair is among the unknown rows.
constexpr size_t kCommonListPairs = 92;
constexpr unsigned short kCommonList[] = {
    0x3000, 0x01, 0x3001, 0x00, P, 10, 0x304C, 0x14, 0x304E, 0x00, 0x304F, 0x00,
    0x3288, 0x21, 0x328A, 0x02, 0x3414, 0x05, 0x3416, 0x18, 0x3648, 0x01,
    // ... unknown rows, then 0x3A18..0x3A29 ...
    0x3A01, 0x03};
static_assert(sizeof kCommonList / sizeof kCommonList[0] == 2 * 12, "twelve known entries");
static_assert(kCommonListPairs > 12, "");

constexpr unsigned short kSecondList[] = {
    0x3078, 0x01, 0x3079, 0x02, 0x307A, 0xFF, 0x307B, 0x02, 0x307C, 0x00, 0x307D, 0x00,
    0x307E, 0x00, 0x307F, 0x00, 0x3080, 0x01, 0x3081, 0x02, 0x3082, 0xFF, 0x3083, 0x02,
    0x3084, 0x00, 0x3085, 0x00, 0x3086, 0x00, 0x3087, 0x00, 0x30A4, 0x33, 0x30A8, 0x10,
    0x30A9, 0x04, 0x30AC, 0x00, 0x30AD, 0x00, 0x30B0, 0x10, 0x30B1, 0x08, 0x30B4, 0x00,
    0x30B5, 0x00, 0x30B6, 0x00, 0x30B7, 0x00, 0x3112, 0x08, 0x3113, 0x00, 0x3116, 0x08,
    0x3117, 0x00, 0x3199, 0x00};
static_assert(sizeof kSecondList / sizeof kSecondList[0] == 2 * 32, "32 pairs");
// By mFpgaInputExtra: 1 (8-bit output on boards 100 and 201), 0.
constexpr unsigned short kDepthExtra1[] = {0x3050, 0x00, 0x319D, 0x00, 0x341C, 0xFF, 0x341D, 0x01};
constexpr unsigned short kDepthExtra0[] = {0x3050, 0x01, 0x319D, 0x01, 0x341C, 0x47, 0x341D, 0x00};
constexpr unsigned short kInterfaceSlow[] = {0x300C, 0x3B, 0x300D, 0x2A, 0x314C, 0xC6, 0x314D, 0x00,
                                             0x315A, 0x02, 0x3168, 0xA0, 0x316A, 0x7E, 0x319E, 0x01};
constexpr unsigned short kInterface[] = {0x300C, 0x42, 0x300D, 0x2E, 0x314C, 0xB0, 0x314D, 0x00,
                                         0x315A, 0x02, 0x3168, 0x8F, 0x316A, 0x7E, 0x319E, 0x01};
constexpr unsigned short kBlackLevelList[] = {0x3302, 0x00, 0x3303, 0x00};
// Gain code 0 and SHR0 = 3574.
constexpr unsigned short kFinalList[] = {0x30E8, 0x00, 0x30E9, 0x00, 0x3058, 0xF6,
                                         0x3059, 0x0D, 0x305A, 0x00};

constexpr unsigned short kRegVMax = 0x3030;
constexpr unsigned short kRegShr0 = 0x3058;
constexpr unsigned short kRegBlackLevel = 0x3302;

constexpr uint32_t kFrameMargin = 9;  // lines a frame needs beyond the exposure
// VMAX has 17 bits, so a long exposure's frame of L + 9 lines must fit them.
constexpr uint32_t kMaxFrameLines = 0x1FFFF;
// 131071 - 9 = 131062 lines. One line more would need an 18th bit in VMAX.
constexpr uint32_t kMaxExposureLines = kMaxFrameLines - kFrameMargin;

// Used in two places that belong together: SetupBoard picks another clock for this preset and
// GetCapability offers it on board 9 alone.
constexpr int kPresetSlowBoard9 = 32;

const ImxGsModel& Model335() {
  static const ImxGsModel m = [] {
    ImxGsModel m;
    m.source = "src/IMX335";
    m.partName = "IMX335";
    m.sizeClass = "CMOS_5M";
    m.colourType = SENSOR_IMX335C;
    m.monoType = SENSOR_IMX335M;
    m.regs = {0x3000, 0x3002, kRegVMax, 0x3034, kRegShr0, 0x30E8, kRegBlackLevel, 0, 0, 0, 0};
    m.expose = {60, 160, 1000, 30000, 1, 108864};
    m.range = {1944, 32, 2592, 32, 3, 0, 0, 0};
    m.fullWidth = 2592;
    m.fullHeight = 1944;
    m.defaultMode = 11;
    m.resolutionMask = uint64_t{1} << 11;
    m.gainR = 220;
    m.gainG = 128;
    m.gainB = 239;
    m.sensorClockHz = 37125000.0;
    m.streamBoards[0] = 100;
    m.streamBoards[1] = 201;
    m.streamBoards[2] = 306;
    m.streamBoards[3] = 9;
    m.i2cAddress = 52;
    m.cropHStartOffset = 48;
    m.minExposureLines = 2;
    m.recomputeAfterFailedTiming = false;
    m.enableFpgaFirst = true;
    m.enableStandbyWaitMs = 20;
    m.gainStepTenths = 3.0;
    // Leaves one bit in the third byte, which with the two lower bytes makes the 17 bits of VMAX.
    m.vmaxTopMask = 0x01;
    return m;
  }();
  return m;
}

}  // namespace

CIMX335::CIMX335(SensorTypeE type, imginf* inf) : CImxGlobalShutter(type, inf, Model335()) {}

int CIMX335::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  return SensorTypeOf(type, tag, SENSOR_IMX335C, SENSOR_IMX335M);
}

// ----------------------------------------------------------------------- init

int CIMX335::SetupBoard(InitCameraParam_Tag& param) {
  const int board = Board();
  // The condition covers all three tests, so the result is 1 only for output below 12 bits on a
  // board other than 306 and 9. WriteInitLists picks the depth list by this value, so it must be
  // set first.
  mFpgaInputExtra = Is12Bit() || board == 306 || board == 9 ? 0 : 1;
  mFpgaInputMode = 0;
  mFpgaInputWordBase = 0x44;
  switch (board) {
    case 100: {
      const int st = PllSetting({27, 1, 1, 1, 10, 13, 13, 6});
      if (st != CAMERA_STATUS_SUCCESS) return st;
      mSensorClock = 74250000.0;
      mFpgaInputWordBase = 0x40;
      break;
    }
    case 201: {
      // On board 201 the bit depth changes the PLL setting, but the sensor clock noted below is
      // the same for both.
      const int st = mFpgaInputExtra ? PllSetting({18, 1, 2, 2, 48, 12, 5, 27})
                                     : PllSetting({18, 1, 1, 1, 48, 12, 5, 27});
      if (st != CAMERA_STATUS_SUCCESS) return st;
      mSensorClock = 37125000.0;
      break;
    }
    case 9:
    case 306:
      // These clock chips report no usable status.
      if (board == 9 && param.sResolution.iIndex == kPresetSlowBoard9) {
        PllSetting({5, 16, 64, 0, 0, 0, 0, 0});
        mFpgaInputMode = 0x1000;
        // 2.5 times the 18.5625 MHz of the other branch, so this value has to match the PLL
        // setting chosen with it.
        mSensorClock = 46406250.0;
      } else {
        PllSetting({1, 8, 128, 0, 0, 0, 0, 0});
        mSensorClock = 18562500.0;
      }
      break;
    default:
      // An unknown board ends Init here, before any clock setting is sent.
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CIMX335::WriteInitLists() {
  const int board = Board();
  // The order of the array is the order of writing. The depth and interface lists are chosen by
  // the FPGA input setting and the board, the other three are the same everywhere.
  const SensorRegList lists[] = {
      kCommonList, kSecondList, mFpgaInputExtra ? SensorRegList(kDepthExtra1) : SensorRegList(kDepthExtra0),
      board == 306 || board == 9 ? SensorRegList(kInterfaceSlow) : SensorRegList(kInterface),
      kBlackLevelList};
  for (const SensorRegList& list : lists) {
    const int st = SetSensorRegs(list);
    // Stops at the first list that fails, so the later ones are not sent.
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CIMX335::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CAMERA_STATUS_SUCCESS;
  // Checked before Reset, so a window that is refused leaves the hardware as it was. Other boards
  // skip the check and are turned down later by SetupBoard.
  if (StreamBoard() && (st = CheckRequestedWindow(param->sResolution)) != 0) return st;
  if ((st = Reset()) != 0) return st;
  if ((st = SetOutPixelFormat(param->uMediaType)) != 0) return st;
  if ((st = SetupBoard(*param)) != 0) return st;
  Sleep(20);
  mFpgaInputBits = Board() == 100 ? 0 : 4;
  // Three separate parts are joined into one word. On board 201 with 8-bit output, 0x44 and the
  // extra bit give 0x45, to which the format bits are added.
  if ((st = SetFpgaInputCfg(mFpgaInputExtra | m_fpgaFormatBits | mFpgaInputWordBase)) != 0) return st;
  if ((st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  SetImageResolution(&param->sResolution);
  SetSensorImage();
  if ((st = WriteInitLists()) != 0) return st;
  SetFrameSpeed(param->iFrameSpeed);
  SetCropWindow(mCropHStart, mCropVStart, mFovWidth, mFovHeight);  // status not checked
  Sleep(10);
  // Sizes beyond 16 bits are held at the largest value instead of wrapping to a small one.
  st = SetFpgaImageParam(12, 8, SaturateCast<unsigned short>(mWidth),
                         SaturateCast<unsigned short>(mHeight), SaturateCast<unsigned short>(mFovWidth),
                         SaturateCast<unsigned short>(mFovHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(
                             static_cast<emImageTransferMode>(param->iTransferMode))));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Comes last and so replaces any gain or shutter value written earlier. On board 100, with a
  // frame of 4500 lines, SHR0 = 3574 leaves an exposure of 926 lines until another is set.
  return SetSensorRegs(kFinalList);
}

int CIMX335::SetCropWindow(unsigned hstart, unsigned vstart, unsigned width, unsigned height) {
  const uint32_t w = std::max(width, 312u);
  // The width is rounded down to a multiple of 24 and then given a margin, which is larger for
  // narrow windows: 2592 gives 2616, while 640 gives 624 + 48 = 672.
  const uint32_t x = w / 24 * 24 + (w < 800 ? 48 : 24);
  const uint32_t h = std::max(height, 372u);
  // Vertical sizes and starts are counted in half lines here, hence the factor 2 in both y and v.
  // A height of 1944 gives y = 3928.
  const uint32_t y = 2 * h + 40;
  const uint32_t v = 2 * vstart + 176;
  // Both terms are rounded down to multiples of 8, as they are in the registers. At full height
  // with a start of 0 the sum is 176 + 3928 + 208 = 4312, which is cut to 4172. With the smallest
  // height of 372 it is 1168.
  const uint32_t z = std::min((v & ~7u) + (y & ~7u) + 208, 4172u);
  // Vertical starts below 276 take no extra blanking (a start of 50, V = 276,
  // already does, so the test is on V itself, not on its value rounded to 8).
  const bool small = v < 276;
  RegPairs regs;
  regs.Add(0x3018, 4);
  regs.Add(0x302C, hstart & 0xFF).Add(0x302D, (hstart >> 8) & 0xFF);
  regs.Add(0x302E, x & 0xFF).Add(0x302F, (x >> 8) & 0xFF);
  // This register pair takes y / 2, back in whole lines, with the two lowest bits cleared. For y =
  // 3928 that is 1964 (0x7AC), sent as 0xAC and 0x07.
  regs.Add(0x3056, (y >> 1) & 0xFC).Add(0x3057, (y >> 9) & 0x7F);
  regs.Add(0x3074, v & 0xF8).Add(0x3075, (v >> 8) & 0xFF);
  regs.Add(0x3076, y & 0xF8).Add(0x3077, (y >> 8) & 0xFF);
  regs.Add(0x30D8, z & 0xFF).Add(0x30D9, z >> 8);
  regs.Add(0x30C6, small ? 0 : 18).Add(0x30C7, 0);
  regs.Add(0x30CE, small ? 0 : 100).Add(0x30CF, 0);
  return SetSensorRegs(regs);
}

// --------------------------------------------------------------------- timing

int CIMX335::FrameTiming(int speed) {
  uint32_t f = 1;
  // A bad speed or board returns before mHMax and mVMax are touched, so the previous timing stays
  // in force.
  if (!SpeedFactor(speed, &f)) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!StreamBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  const uint32_t depth = Is12Bit() ? 2 : 1;
  switch (Board()) {
    case 100:
      mHMax = 418;
      mVMax = 4500;  // every speed
      break;
    case 201:
      mHMax = 418;
      // The frame length is scaled from 4024 lines at full height: 972 lines give 2012, doubled to
      // 4024 for 12-bit output. The division comes before the factors, so its rounding is
      // multiplied with them. This board scales by mHeight, the next two by mFovHeight.
      mVMax = static_cast<uint32_t>(uint64_t{mHeight} * 4024 / 1944) * f * depth;
      break;
    case 306:
      mHMax = 550;
      mVMax = static_cast<uint32_t>(uint64_t{mFovHeight} * 4500 / 1944) * f * depth;
      break;
    default:  // 9
      // Here 12-bit output lengthens the line instead of the frame, which is why the depth factor
      // is missing from the next statement.
      mHMax = Is12Bit() ? 1200 : 550;
      mVMax = static_cast<uint32_t>(uint64_t{mFovHeight} * 4500 / 1944) * f;
      break;
  }
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------------- exposure

int CIMX335::SetExposureLines(unsigned int lines) {
  TLOG_Q("explines:%d", static_cast<int>(lines));
  // Longer requests are cut to 131062 lines, and both stored exposure values are worked out from
  // the cut count rather than from the request.
  const uint32_t l = std::min<uint32_t>(lines, kMaxExposureLines);
  mExposureLines = l;
  mExposureUs = l * mLineTimeNs / 1000.0;

  // The first test protects the unsigned subtraction in the second, which would wrap for a frame
  // shorter than 9 lines. A frame of 4500 lines takes up to 4491 lines of exposure.
  if (mVMax >= kFrameMargin && l <= mVMax - kFrameMargin) {
    // SHR0 is the line at which the exposure begins, so it runs from there to the end of the
    // frame: 1000 lines in a frame of 4500 give 3500.
    const uint32_t shr = mVMax - l;
    TLOG_Q("VMax:%d,shs1:%x", static_cast<int>(mVMax), shr);
    TLOG_Q("val:%x,%x,%x", (shr >> 16) & 1, (shr >> 8) & 0xFF, shr & 0xFF);
    int st = SetSensorRegs(RegPairs().AddLowFirst(kRegShr0, shr, 3, 0x0F));
    // VMAX is written back only if a long exposure had changed it. The flag is cleared only when
    // that works, so a failed restore is tried again by the next short exposure.
    if (st == CAMERA_STATUS_SUCCESS && mLongExposure) {
      st = SetSensorRegs(RegPairs().AddLowFirst(kRegVMax, mVMax, 3, 0x0F));
      if (st == CAMERA_STATUS_SUCCESS) mLongExposure = 0;
    }
    return st;
  }
  RegPairs regs;
  regs.AddLowFirst(kRegVMax, l + kFrameMargin, 3, 0x01).AddLowFirst(kRegShr0, kFrameMargin, 3);
  const int st = SetSensorRegs(regs);
  if (st == CAMERA_STATUS_SUCCESS) mLongExposure = 1;
  return st;
}

int CIMX335::SetExposure(double us) {
  // The conversion uses the current line time, so the same number of microseconds gives another
  // line count once the timing changes. At least 2 lines are asked for.
  return SetExposureLines(
      tavo::sensor::ExposureUsToLines(us, mLineTimeNs, Model().minExposureLines));
}

int CIMX335::SetBlackLevel(int level) {
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  // For a type other than the colour one the level is only remembered, and no register is written.
  if (mSensorType.uSensorType != SENSOR_IMX335C) return CAMERA_STATUS_SUCCESS;
  int st = SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(mBlackLevel));
  // The level was cut to 8 bits, so the upper byte is 0 and clears whatever was there.
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorReg(kRegBlackLevel + 1, 0);
  return st;
}

// -------------------------------------------------------------------- trigger

int CIMX335::SetSnapshotMode(int mode) {
  // A mode outside 0 to 2, or a board that doesn't stream, is passed over with a success status
  // and no register access.
  if (!StreamBoard() || mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const int st = tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode);
  // Mode 0 ends here because the pulse width below is set for modes 1 and 2 only.
  if (st != CAMERA_STATUS_SUCCESS || mode == 0) return st;
  return SetTriggerPulseWidth(10, 50000);
}

int CIMX335::GetCapability(SensorCapability& cap) {
  const int st = CImxGlobalShutter::GetCapability(cap);
  // Added after the base call so that it extends the mask filled in there. The shift is done in 64
  // bits because bit 32 lies outside a 32-bit integer.
  if (Board() == 9) cap.uResolutionMask |= uint64_t{1} << kPresetSlowBoard9;
  return st;
}
