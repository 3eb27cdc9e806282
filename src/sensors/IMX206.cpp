/*
 * Brings the sensor up and keeps its timing, with CImxFpgaTimed doing the shared work from
 * kTraits. The frame speed acts through the sensor clock: Init picks a PLL row by board and speed,
 * and VMAX stays as the read mode gives it. Init settles window, bit depth and clock first, then
 * writes the start-up lists, the read mode, the sensor window and the line length, and at the end
 * sets up the FPGA. SetSensorMode relies on mFpgaInputExtra and mResolution, so both must be set
 * before it runs.
 */
#include "sensors/IMX206.h"

#include "platform/PlatformShim.h"
#include "platform/TextCopy.h"
#include "tavo_camera_status.h"

namespace {

using tavo::sensor::RegPairs;

// One type fills both type places, as there is no separate mono variant. The five boards are those
// Reset and Init have cases for.
constexpr ImxFpgaTimedTraits kTraits = {
    "src/IMX206", SENSOR_IMX206, SENSOR_IMX206, "IMX206", "CMOS_16M", 18,
    {10, 160, 1000, 16000, 4, 27648}, 4608, 3456, 18, 0x70000, 171, 128, 194, true,
    {6, 103, 200, 201, 203}};

// Shortest shutter value, handed to SetSvrExposureLines with each exposure change.
constexpr uint32_t kMinShutter = 10;
// Width the sensor's horizontal crop adds to a custom window beyond the
// 8-pixel alignment pad.
constexpr uint32_t kCustomWindowPad = 2;

constexpr unsigned short kStartFrames[] = {0x000D, 0x00, 0x000E, 0x00, 0x0008, 0x00};
constexpr unsigned short kStart05A2[] = {0x05A2, 0x10};
constexpr unsigned short kStartShutter[] = {0x000B, 0x11, 0x000C, 0x0D};
constexpr unsigned short kStartGain[] = {0x0011, 0x00, 0x0009, 0x00, 0x000A, 0x00};
// Presets 16 and 17 write the same nine registers, so either list fully replaces the window the
// other one left.
constexpr unsigned short kWindow16[] = {0x006F, 0x6C, 0x0070, 0x00, 0x0071, 0xD8,
                                        0x0072, 0x00, 0x00F8, 0x00, 0x00F9, 0x00,
                                        0x00FA, 0x00, 0x00FB, 0x00, 0x00FC, 0x00};
constexpr unsigned short kWindow17[] = {0x006F, 0x00, 0x0070, 0x00, 0x0071, 0x00,
                                        0x0072, 0x00, 0x00F8, 0x00, 0x00F9, 0x00,
                                        0x00FA, 0x00, 0x00FB, 0x00, 0x00FC, 0x00};

// Six register pairs together with the HMAX and VMAX that belong to them.
struct ReadMode {
  unsigned short list[12];
  uint32_t hmax, vmax;
};
constexpr ReadMode kMode12BitFull = {
    {0x0004, 0x00, 0x0005, 0x03, 0x0006, 0x30, 0x0007, 0x00, 0x0008, 0x00, 0x001A, 0x00}, 3360,
    3728};
constexpr ReadMode kMode16 = {
    {0x0004, 0x10, 0x0005, 0x11, 0x0006, 0x20, 0x0007, 0x09, 0x0008, 0x00, 0x001A, 0x00}, 880,
    1365};
// Writes the same registers as kMode16; the two presets differ only in HMAX and VMAX.
constexpr ReadMode kMode17 = {
    {0x0004, 0x10, 0x0005, 0x11, 0x0006, 0x20, 0x0007, 0x09, 0x0008, 0x00, 0x001A, 0x00}, 1320,
    1820};
constexpr ReadMode kModeOther = {
    {0x0004, 0x00, 0x0005, 0x01, 0x0006, 0x20, 0x0007, 0x00, 0x0008, 0x00, 0x001A, 0x00}, 1680,
    3575};

// PLL_Setting arguments in order and the clock in Hz that results. The timing is computed from hz,
// so both parts of a row have to change together.
struct Clock {
  unsigned char pll[8];
  uint32_t hz;
};
// By frame speed 0, 1, 2.
constexpr Clock kClocks103[3] = {{{24, 1, 2, 2, 13, 26, 13, 6}, 24000000},
                                 {{24, 1, 2, 2, 13, 13, 13, 3}, 48000000},
                                 {{36, 1, 2, 2, 12, 13, 13, 4}, 72000000}};
// In these rows the sixth value divides a fixed rate of about 624 million: 6000000 x 104, 13565217
// x 46 and 18352941 x 34 all give it.
constexpr Clock kClocks6[3] = {{{26, 1, 2, 2, 13, 104, 13, 10}, 6000000},
                               {{26, 1, 2, 2, 13, 46, 13, 10}, 13565217},
                               {{26, 1, 2, 2, 13, 34, 13, 10}, 18352941}};
// Here the fifth value does the dividing: 12000000 x 54, 24000000 x 27 and 46285714 x 14 each come
// to about 648 million.
constexpr Clock kClocksGige[3] = {{{18, 1, 2, 2, 54, 12, 16, 27}, 12000000},
                                  {{18, 1, 2, 2, 27, 12, 8, 27}, 24000000},
                                  {{18, 1, 1, 1, 14, 12, 4, 27}, 46285714}};

// Sends a single pair as a list of its own, so the caller can check each step and put a pause
// between two of them.
int WriteOne(imginf& dev, unsigned short reg, unsigned short value) {
  const unsigned short pair[] = {reg, value};
  return dev.WriteSensorRegs(pair);
}

}  // namespace

CIMX206::CIMX206(SensorTypeE type, imginf* inf) : CImxFpgaTimed(type, inf, kTraits) {}

// Accepts without looking at its arguments; the type is tested in GetSensorType.
int CIMX206::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

// The type is tested first, so a foreign one gives NO_SENSOR even when the tag is null.
int CIMX206::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_IMX206) return CAMERA_STATUS_NO_SENSOR;
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, "IMX206");
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_16M");
  return CAMERA_STATUS_SUCCESS;
}

// Boards 103 and 6 each pass their own number to ResetWith, the other three pass 0. An unknown
// board is refused, which also ends Init.
int CIMX206::Reset() {
  switch (Board()) {
    case 103:
      return ResetWith(28);
    case 6:
      return ResetWith(23);
    case 200:
    case 201:
    case 203:
      return ResetWith(0);
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
}

// mFpgaInputExtra is 0 only for preset 18 in 12 bits, so that test comes first; preset 16 in 12
// bits still gets kMode16. HMAX and VMAX are stored before the write and stand even if it fails.
int CIMX206::SetSensorMode() {
  const int preset = mResolution.iIndex;
  const ReadMode& m = mFpgaInputExtra == 0 ? kMode12BitFull
                      : preset == 16       ? kMode16
                      : preset == 17       ? kMode17
                                           : kModeOther;
  mHMax = m.hmax;
  mVMax = m.vmax;
  return SetSensorRegs(m.list);
}

// Gathers the rows and the columns in one list, so both go out in a single write.
int CIMX206::SetCropWindow(uint32_t hstart, uint32_t vstart, uint32_t width, uint32_t height) {
  RegPairs regs;
  VerticalWindowPairs(regs, vstart, height);
  HorizontalWindowPairs(regs, hstart, width, 0);
  return SetSensorRegs(regs);
}

int CIMX206::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CAMERA_STATUS_SUCCESS;
  // Done before the reset, so a bad window is refused while the sensor is still untouched.
  if (SupportedBoard() && (st = CheckWindow(param->sResolution)) != 0) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);

  SetImageResolution(&param->sResolution);
  TakeWindow();
  const int preset = mResolution.iIndex;
  // Decides the read mode in SetSensorMode further down, so it must follow both the pixel format
  // and the resolution.
  mFpgaInputExtra = TwelveBit() && preset == 18 ? 0 : 1;

  mFpgaInputBits = 4;
  const int board = Board();
  // Each table has one row for each of the speeds 0, 1 and 2.
  const Clock* clocks = nullptr;
  if (board == 103)
    clocks = kClocks103;
  else if (board == 6)
    clocks = kClocks6;
  else if (board == 200 || board == 201 || board == 203)
    clocks = kClocksGige;
  else
    return CAMERA_STATUS_NOT_SUPPORTED;
  // Another speed keeps the clock the sensor has.
  const int speed = param->iFrameSpeed;
  // Keeps the index within the three rows; mSensorClock is left alone together with the PLL.
  if (speed >= 0 && speed <= 2) {
    const unsigned char* p = clocks[speed].pll;
    if ((st = PLL_Setting(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])) != 0) return st;
    mSensorClock = clocks[speed].hz;
  }
  Sleep(10);
  if ((st = FpgaInputWord(0x40)) != 0 || (st = SetTriggerCfg(0, 0, 1, 0)) != 0) return st;

  if ((st = SetSensorRegs(kStartFrames)) != 0 || (st = SetSensorRegs(kStart05A2)) != 0 ||
      (st = SetSensorRegs(kStartShutter)) != 0 || (st = SetSensorRegs(kStartGain)) != 0)
    return st;
  SetSensorMode();  // a failed mode write shows in the first frames, as it always has
  if ((st = WriteOne(*m_pInf, 0x0045, 0x00)) != 0) return st;

  // The two fixed presets have ready-made window lists. Any other index, the full frame included,
  // gets its window worked out from the offsets and sizes TakeWindow stored.
  if (preset == 16 || preset == 17) {
    if ((st = SetSensorRegs(preset == 16 ? kWindow16 : kWindow17)) != 0) return st;
  } else {
    RegPairs window;
    VerticalWindowPairs(window, mVOffset, mHeight);
    HorizontalWindowPairs(window, mHOffset, mWidth, kCustomWindowPad);
    SetSensorRegs(window);  // as the mode list: checked by the frames it gives
  }
  RegPairs line;
  // Registers 0x007C and 0x007D take half of HMAX, low byte first: 3360 gives 1680 = 0x0690, so
  // 0x90 and then 0x06. SetSensorMode must have set mHMax by now.
  line.Add(0x007C, (mHMax >> 1) & 0xFF).Add(0x007D, (mHMax >> 9) & 0xFF).Add(0x000D, 0).Add(0x000E, 0);
  if ((st = SetSensorRegs(line)) != 0) return st;

  if ((st = WriteOne(*m_pInf, 0x0003, 0x00)) != 0 || (st = WriteOne(*m_pInf, 0x0000, 0x02)) != 0)
    return st;
  Sleep(1);
  // The 1 ms pause separates the two writes to 0x0000; the start registers 0x0001 and 0x0002 come
  // after both.
  if ((st = WriteOne(*m_pInf, 0x0000, 0x00)) != 0 || (st = WriteOne(*m_pInf, 0x0001, 0x01)) != 0 ||
      (st = WriteOne(*m_pInf, 0x0002, 0x01)) != 0)
    return st;
  Sleep(100);

  // Can go out before SetFrameSpeed, because on this sensor the speed does not alter mVMax or
  // mHMax.
  if ((st = SetFpgaOutputSyncParam(static_cast<unsigned short>(mVMax),
                                   static_cast<unsigned short>(mHMax), 18)) != 0)
    return st;
  mSvr = 0;
  SetFrameSpeed(speed);
  // Presets 16 and 17 start at 49 and 8, the other windows at 97 and 16.
  mCropHStart = preset == 16 || preset == 17 ? 49 : 97;
  mCropVStart = preset == 16 || preset == 17 ? 8 : 16;
  st = SetFpgaImageParam(mCropHStart, mCropVStart, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(
                             GetCapReadMode(static_cast<emImageTransferMode>(param->iTransferMode))));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetGain(1000);
  SetExposureLines(2);
  return CAMERA_STATUS_SUCCESS;
}

// Stores the speed and recomputes the timing, but sets no PLL: the clock for a speed is chosen in
// Init from iFrameSpeed.
int CIMX206::SetFrameSpeed(int speed) {
  if (!SupportedBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  mFrameSpeed = static_cast<uint32_t>(speed);
  RecomputeTiming();
  return CAMERA_STATUS_SUCCESS;
}

int CIMX206::SetExposureLines(unsigned int lines) {
  return SetSvrExposureLines(lines, kMinShutter, true);
}
