/*
 * Drives one sensor on twelve board types, from reset to streaming. Init resets the chip, sets the
 * board clock, takes the window, writes the register tables and then splits: boards 106 and 204 go
 * through InitMultiSensor, the others through InitParallel. Both set an unscaled m_dHMax and
 * mVMax, which SetFrameSpeed scales and RecomputeTiming turns into the line and frame times that
 * the exposure code counts in. A change of clock or line length therefore has to be followed by
 * RecomputeTiming. Enable, Disable and a window move go through WriteFpgaInputWord, which
 * remembers the last word accepted.
 */
#include "sensors/IMX290.h"

#include "platform/TextCopy.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace {

using tavo::SaturateCast;
using tavo::sensor::RegPairs;

// A pause fills one pair like a register does, so it counts in the length asserts: kCommonStart
// has seven pairs, the third a 50 ms wait.
constexpr unsigned short P = kSensorRegPause;

// ---- register tables: (register, value) pairs, pauses as (0xFFFF, ms) -------

constexpr unsigned short kCommonStart[] = {
    0x3000, 0x01, 0x3002, 0x01, P, 50, 0x3055, 0x00, 0x3005, 0x01, 0x3007, 0x00, 0x3009, 0x00};
// Both registers start at 0, and 0x300B stays there because SetBlackLevel writes 0x300A alone.
constexpr unsigned short kBlackLevelStart[] = {0x300A, 0x00, 0x300B, 0x00};
constexpr unsigned short kCommonSettings[] = {
    0x3070, 0x02, 0x3071, 0x11, 0x309B, 0x10, 0x309C, 0x22, 0x30A2, 0x02, 0x30A6, 0x20,
    0x30A8, 0x20, 0x30AA, 0x20, 0x30AC, 0x20, 0x30B0, 0x43, 0x3119, 0x9E, 0x311C, 0x1E,
    0x311E, 0x08, 0x3128, 0x05, 0x3129, 0x00, 0x313D, 0x83, 0x3150, 0x03, 0x315E, 0x1A,
    0x3164, 0x1A, 0x317C, 0x00, 0x317E, 0x00, 0x31EC, 0x0E, 0x32B8, 0x50, 0x32B9, 0x10,
    0x32BA, 0x00, 0x32BB, 0x04, 0x32C8, 0x50, 0x32C9, 0x10, 0x32CA, 0x00, 0x32CB, 0x04,
    0x332C, 0xD3, 0x332D, 0x10, 0x332E, 0x0D, 0x3358, 0x06, 0x3359, 0xE1, 0x335A, 0x11,
    0x3360, 0x1E, 0x3361, 0x61, 0x3362, 0x10, 0x33B0, 0x50, 0x33B2, 0x1A, 0x33B3, 0x04,
    0x3480, 0x49};
constexpr unsigned short kMultiSensorInterface[] = {
    0x300F, 0x00, 0x3010, 0x21, 0x3012, 0x64, 0x3013, 0x00, 0x3016, 0x09, 0x304B, 0x0A,
    0x315E, 0x1A, 0x3164, 0x1A, 0x305C, 0x18, 0x305D, 0x03, 0x305E, 0x20, 0x305F, 0x10,
    0x3407, 0x03, 0x3414, 0x0A, 0x3443, 0x03, 0x3444, 0x20, 0x3445, 0x25, 0x3480, 0x49};
// Sizes split low byte first: 0x0449 = 1097 and 0x079C = 1948. The second is 1920 + 28, the same
// sum InitMultiSensor forms for other windows.
constexpr unsigned short kMultiSensorFullHd[] = {0x3007, 0x00, 0x3418, 0x49, 0x3419, 0x04,
                                                 0x3472, 0x9C, 0x3473, 0x07};
constexpr unsigned short kMultiSensor12Bit[] = {0x3005, 0x01, 0x3046, 0x01, 0x3129, 0x00,
                                                0x317C, 0x00, 0x31EC, 0x0E, 0x3441, 0x0C,
                                                0x3442, 0x0C};
// Names the same seven registers as the 12-bit table, so either table fully replaces the other.
// 0x3441 and 0x3442 hold the depth itself, 10 or 12.
constexpr unsigned short kMultiSensor10Bit[] = {0x3005, 0x00, 0x3046, 0x00, 0x3129, 0x1D,
                                                0x317C, 0x12, 0x31EC, 0x37, 0x3441, 0x0A,
                                                0x3442, 0x0A};
constexpr unsigned short kParallelInterface[] = {
    0x300F, 0x00, 0x3010, 0x21, 0x3012, 0x64, 0x3016, 0x09, 0x3046, 0xE1,
    0x304B, 0x0A, 0x315E, 0x1A, 0x3164, 0x1A, 0x305C, 0x18, 0x305D, 0x00};
constexpr unsigned short kParallelInterfaceEnd[] = {0x305E, 0x20, 0x305F, 0x10};
// 0xEE is the low byte of 750 = 0x2EE, the VMAX InitParallel sets for this window. SetFrameSpeed
// writes all its bytes later.
constexpr unsigned short k720pMode[] = {0x3007, 0x10, 0x3009, 0x00, 0x3018, 0xEE};
constexpr unsigned short k720pGroupP12Bit[] = {0x3005, 0x01, 0x3046, 0xE1, 0x305D, 0x00};
constexpr unsigned short k720pGroupP10Bit[] = {0x3005, 0x00, 0x3046, 0xE0, 0x305D, 0x00};
constexpr unsigned short k720pOther12Bit[] = {0x3005, 0x01, 0x3046, 0x01, 0x305D, 0x00};
constexpr unsigned short k720pOther10Bit[] = {0x3005, 0x00, 0x3046, 0x00, 0x305D, 0x00};
// Covers the same four registers as kWindowEnd with other values, so the branches for other window
// sizes must write kWindowEnd.
constexpr unsigned short k720pEnd[] = {0x305C, 0x20, 0x3129, 0x1D, 0x317C, 0x12, 0x31EC, 0x37};
constexpr unsigned short kSkipMode[] = {0x3007, 0x00};
// Loads VMAX 0x0465 = 1125 and HMAX 0x0898 = 2200 for the time being; SetFrameSpeed replaces both
// at the end of the set-up.
constexpr unsigned short kSkipTiming[] = {0x3009, 0x00, 0x3018, 0x65, 0x3019, 0x04,
                                          0x301C, 0x98, 0x301D, 0x08};
constexpr unsigned short kSkipGroupP12Bit[] = {0x3005, 0x01, 0x3046, 0xF1, 0x305D, 0x00};
constexpr unsigned short kSkipGroupP10Bit[] = {0x3005, 0x00, 0x3046, 0xF0, 0x305D, 0x00};
constexpr unsigned short kSkipOther12Bit[] = {0x3005, 0x01, 0x3046, 0x01, 0x305D, 0x00};
constexpr unsigned short kSkipOther10Bit[] = {0x3005, 0x00, 0x3046, 0x00, 0x305D, 0x00};
constexpr unsigned short kWindowEnd[] = {0x305C, 0x18, 0x3129, 0x00, 0x317C, 0x00, 0x31EC, 0x0E};
// Output tables of group P by converter mode and FPGA input bits 0 / 12.
constexpr unsigned short kOutputP12Bits0[] = {0x3046, 0xF1, 0x305D, 0x00};
// In 0x3046 the low bit follows the converter, 1 for 12 bits and 0 for 10. In the group P output
// tables the upper digit is F for input bits 0 and E for 12.
constexpr unsigned short kOutputP12Bits12[] = {0x3046, 0xE1, 0x305D, 0x00};
constexpr unsigned short kOutputP10Bits0[] = {0x3046, 0xF0, 0x305D, 0x00};
constexpr unsigned short kOutputP10Bits12[] = {0x3046, 0xE0, 0x305D, 0x00};
constexpr unsigned short kOutputOther12Bit[] = {0x3046, 0x01, 0x305D, 0x00};
constexpr unsigned short kOutputOther10Bit[] = {0x3046, 0x00, 0x305D, 0x00};

template <size_t N>
constexpr size_t Pairs(const unsigned short (&)[N]) {
  // The array comes in by reference, so its length is part of the type. A pointer would lose it,
  // and an odd table could not be refused at compile time.
  static_assert(N % 2 == 0, "tables hold (register, value) pairs");
  return N / 2;
}
static_assert(Pairs(kCommonStart) == 7 && Pairs(kBlackLevelStart) == 2, "");
static_assert(Pairs(kCommonSettings) == 43 && Pairs(kMultiSensorInterface) == 18, "");
static_assert(Pairs(kMultiSensorFullHd) == 5 && Pairs(kMultiSensor12Bit) == 7 &&
                  Pairs(kMultiSensor10Bit) == 7, "");
static_assert(Pairs(kParallelInterface) == 10 && Pairs(kParallelInterfaceEnd) == 2, "");
static_assert(Pairs(k720pMode) == 3 && Pairs(k720pEnd) == 4 && Pairs(kSkipTiming) == 5 &&
                  Pairs(kWindowEnd) == 4, "");

// Lane timing of the multi-sensor boards, by frame-rate select value F.
constexpr unsigned short kLaneTiming[3][34] = {
    // F = 0
    {0x3405, 0x00, 0x3446, 0x77, 0x3447, 0x00, 0x3448, 0x67, 0x3449, 0x00, 0x344A, 0x47,
     0x344B, 0x00, 0x344C, 0x37, 0x344D, 0x00, 0x344E, 0x3F, 0x344F, 0x00, 0x3450, 0xFF,
     0x3451, 0x00, 0x3452, 0x3F, 0x3453, 0x00, 0x3454, 0x37, 0x3455, 0x00},
    // F = 1
    {0x3405, 0x10, 0x3446, 0x57, 0x3447, 0x00, 0x3448, 0x37, 0x3449, 0x00, 0x344A, 0x1F,
     0x344B, 0x00, 0x344C, 0x1F, 0x344D, 0x00, 0x344E, 0x1F, 0x344F, 0x00, 0x3450, 0x77,
     0x3451, 0x00, 0x3452, 0x1F, 0x3453, 0x00, 0x3454, 0x17, 0x3455, 0x00},
    // F = 2
    {0x3405, 0x20, 0x3446, 0x47, 0x3447, 0x00, 0x3448, 0x1F, 0x3449, 0x00, 0x344A, 0x17,
     0x344B, 0x00, 0x344C, 0x0F, 0x344D, 0x00, 0x344E, 0x17, 0x344F, 0x00, 0x3450, 0x47,
     0x3451, 0x00, 0x3452, 0x0F, 0x3453, 0x00, 0x3454, 0x0F, 0x3455, 0x00},
};
// SetFrameSpeed uses F as the row index. The three rows write the same 17 registers, so a new
// speed leaves nothing of the previous row behind.
static_assert(sizeof(kLaneTiming[0]) / sizeof(kLaneTiming[0][0]) == 2 * 17, "17 pairs each");

// ---- sensor registers and limits ------------------------------------------------

constexpr unsigned short kRegStandby = 0x3000;
constexpr unsigned short kRegMaster = 0x3002;
constexpr unsigned short kRegAdcBits = 0x3005;
constexpr unsigned short kRegWindowMode = 0x3007;
constexpr unsigned short kReg3009 = 0x3009;  // frame-rate select, high conversion gain
constexpr unsigned short kRegBlackLevel = 0x300A;
constexpr unsigned short kRegGain = 0x3014;
constexpr unsigned short kRegVMax = 0x3018;  // 3 bytes, low first
constexpr unsigned short kRegHMax = 0x301C;  // 2 bytes, low first
constexpr unsigned short kRegShs1 = 0x3020;  // 3 bytes, low first
constexpr unsigned short kRegId = 0x3480;

// Shares register 0x3009 with the frame-rate select in the low bits; mReg3009 holds the two
// together because each write replaces the whole register.
constexpr uint8_t kHighConversionGain = 0x10;
// 18 bits, 262143 lines. Brenn variants get past it by making each line longer, see StretchHMax.
constexpr uint32_t kMaxExposureLines = 0x3FFFF;
constexpr uint32_t kMinExposureLines = 2;
constexpr uint32_t kMaxHMax = 0xFFFF;
constexpr double kSlowClockThresholdUs = 100000000.0;  // 100 s
constexpr double kBrennMaxExposureSeconds = 1800.0;

constexpr unsigned short kFpgaWordBase = 0x40;
// Both stream words contain the base bit 0x40; flowing adds 0x80 and stopped adds 0x100. They are
// ORed with the format, converter and input bits, which have to stay clear of these positions.
constexpr unsigned short kFpgaWordFlowing = 0xC0;
constexpr unsigned short kFpgaWordStopped = 0x140;
constexpr unsigned short kSkipFpgaBits = 0x2000;

constexpr int kSensorWidth = 1920;
constexpr int kSensorHeight = 1080;
constexpr int kMinWindow = 32;

// GetImageInfo reads bits 16 to 23 of these codes as the pixel size: 0x08 means one byte per
// pixel, 0x10 means 16 bits and so two bytes.
constexpr unsigned int kMediaBayerGRBG8 = 0x01080008;
constexpr unsigned int kMediaBayerGRBG12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

// ---- boards -----------------------------------------------------------------------

struct Pll {
  // Handed to PLL_Setting in exactly this order.
  unsigned char b[8];
  // The pixel clock is four times this: 36705882 gives 146823528. A wrong number here would
  // falsify line time and exposure without any register write failing.
  uint32_t sensorClock;
};

constexpr Pll kPll102Slow{{24, 1, 2, 2, 13, 17, 13, 8}, 36705882};  // speeds 0 and 1
constexpr Pll kPll102Fast{{24, 1, 1, 1, 10, 17, 13, 6}, 36705882};
constexpr Pll kPll108{{7, 5, 32, 0, 0, 0, 0, 0}, 36400000};
constexpr Pll kPll106OneSensorFast{{24, 1, 1, 1, 10, 22, 13, 6}, 28363636};
constexpr Pll kPll4And5{{26, 1, 2, 2, 13, 17, 13, 8}, 36705882};
constexpr Pll kPll304Adc12{{13, 1, 12, 7, 33, 13, 13, 13}, 18352941};
constexpr Pll kPll304{{13, 1, 12, 7, 16, 13, 13, 13}, 36705882};
constexpr Pll kPll9Adc12{{3, 8, 48, 0, 0, 0, 0, 0}, 18000000};
constexpr Pll kPll9{{3, 4, 16, 0, 0, 0, 0, 0}, 36000000};
constexpr Pll kPll201{{18, 1, 2, 2, 18, 16, 4, 27}, 36000000};
constexpr Pll kPll200And202{{18, 1, 2, 2, 18, 16, 36, 36}, 36000000};
constexpr Pll kPll204{{18, 1, 1, 1, 40, 16, 6, 27}, 16200000};

// Slow clocks of the Brenn variants.
constexpr Pll kSlowPll102{{12, 1, 1, 1, 5, 78, 6, 3}, 4000000};
constexpr Pll kSlowPll4{{12, 1, 1, 1, 6, 72, 6, 12}, 4000000};
constexpr Pll kSlowPll108{{1, 6, 128, 0, 0, 0, 0, 0}, 4333333};
// Equals 4 x 4333333, the same factor as on the other boards. If the clock in kSlowPll108 changes,
// this number has to change with it.
constexpr uint32_t kSlowPixelClock108 = 17333332;
constexpr Pll kSlowPll304{{5, 1, 5, 3, 71, 12, 12, 12}, 4000000};
constexpr Pll kSlowPll9{{1, 12, 128, 0, 0, 0, 0, 0}, 4000000};

bool IsGigeBoard(int board) { return board >= 200 && board <= 204; }
// Init also keeps the converter of these boards at 12 bits, whatever the output format.
bool SelfTimedBoard(int board) { return board == 304 || board == 9; }  // no trigger set-up, no pause

// The Init clock of a board; false when the board keeps its clock.
bool NormalPll(int board, int speed, int channels, bool adc12, Pll* out) {
  // On false the output is left untouched, so callers must test the result before they use it.
  switch (board) {
    // The two settings give the same sensor clock, so speed 2 gains its rate from a shorter line
    // in SetFrameSpeed, not from here.
    case 102:
    case 105:
      *out = speed == 0 || speed == 1 ? kPll102Slow : kPll102Fast;
      return true;
    case 108:
      *out = kPll108;
      return true;
    case 106:
      // Speeds above 2 get no clock here and are refused later by SetFrameSpeed.
      if (speed > 2) return false;
      *out = speed == 2 && channels == 1 ? kPll106OneSensorFast : kPll102Fast;
      return true;
    case 4:
    case 5:
      *out = kPll4And5;
      return true;
    // Callers pass m_fpgaFormatBits == 32 as adc12, not mAdc10Bit, which is 0 on this board for
    // both formats. The flag halves the clock, from 36705882 to 18352941.
    case 304:
      *out = adc12 ? kPll304Adc12 : kPll304;
      return true;
    case 9:
      *out = adc12 ? kPll9Adc12 : kPll9;
      return true;
    case 201:
      *out = kPll201;
      return true;
    case 200:
    case 202:
      *out = kPll200And202;
      return true;
    case 204:
      *out = kPll204;
      return true;
    default:
      return false;
  }
}

bool SlowPll(int board, Pll* out) {
  // Boards 5, 106 and the GigE boards have no slow clock. SetSlowClock then keeps the present one
  // and long exposures rest on line stretching alone.
  switch (board) {
    case 102:
    case 105:
      *out = kSlowPll102;
      return true;
    case 4:
      *out = kSlowPll4;
      return true;
    case 108:
      *out = kSlowPll108;
      return true;
    case 304:
      *out = kSlowPll304;
      return true;
    case 9:
      *out = kSlowPll9;
      return true;
    default:
      return false;
  }
}

// A starting value: the multi-sensor boards keep their 4, while InitParallel and WriteOutputTables
// replace it for certain windows and boards. Enable and Disable put the final value into the FPGA
// word.
unsigned short BoardInputBits(int board) {
  switch (board) {
    case 106:
    case 204:
      return 4;
    case 4:
    case 304:
    case 9:
    case 200:
    case 202:
      return 12;
    default:
      return 0;
  }
}

int PllSetting(imginf& dev, const Pll& p) {
  return dev.PLL_Setting(p.b[0], p.b[1], p.b[2], p.b[3], p.b[4], p.b[5], p.b[6], p.b[7]);
}

// (mVMax * a / b) rounded down to even.
uint32_t ScaleV(uint32_t v, uint32_t a, uint32_t b) {
  // The product is formed in 64 bits so that v * a cannot wrap. 1125 with 30/10 gives 3375 and
  // then 3374; with 30/23 it gives 1467 and then 1466.
  return static_cast<uint32_t>(static_cast<uint64_t>(v) * a / b) & ~1u;
}

}  // namespace

// ------------------------------------------------------------------- identity

CIMX290::CIMX290(SensorTypeE type, imginf* inf) : SensorInf(type, inf) {
  SetOutPixelFormat(IsMono() ? kMediaMono8 : kMediaBayerGRBG8);
  GetSensorType(type, &mSensorType);
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 60;
  e.uAeTargetMax = 160;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 30000;
  e.uExpLinesMin = 1;
  // Eight times the sensor height. Brenn variants replace it in RecomputeTiming, as their limit is
  // a time and not a number of lines.
  e.uExpLinesMax = 8640;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = kSensorHeight;
  r.iHeightMin = kMinWindow;
  r.iWidthMax = kSensorWidth;
  r.iWidthMin = kMinWindow;
  r.uModeMask0 = 7;
}

int CIMX290::Check(SensorTypeE, imginf*) { return CAMERA_STATUS_SUCCESS; }

int CIMX290::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  const char* name = nullptr;
  switch (type) {
    case SENSOR_IMX290C_BRENN:
      name = "IMX290C_BRENN";
      break;
    case SENSOR_IMX290C:
      name = "IMX290C";
      break;
    case SENSOR_IMX290M_BRENN:
      name = "IMX290M_BRENN";
      break;
    case SENSOR_IMX290M:
      name = "IMX290M";
      break;
    default:
      return CAMERA_STATUS_NO_SENSOR;
  }
  // The type is looked up before the pointer is tested, so an unknown type reports
  // CAMERA_STATUS_NO_SENSOR even with a null tag.
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = SensorType_Tag{};
  tag->uSensorType = static_cast<uint32_t>(type);
  tavo::CopyText(tag->acName, sizeof tag->acName, name);
  tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, "CMOS_2M");
  return CAMERA_STATUS_SUCCESS;
}

bool CIMX290::IsBrenn() const {
  return m_sensorType == SENSOR_IMX290C_BRENN || m_sensorType == SENSOR_IMX290M_BRENN;
}
bool CIMX290::IsMono() const {
  return m_sensorType == SENSOR_IMX290M || m_sensorType == SENSOR_IMX290M_BRENN;
}

// A board added here also needs its case in Reset, NormalPll and BoardInputBits, and a branch in
// SetFrameSpeed, whose last else would treat it like boards 4, 5, 304 and 9.
bool CIMX290::SupportedBoard() const {
  switch (m_pInf->Fpga_GetType()) {
    case 4:
    case 5:
    case 9:
    case 102:
    case 105:
    case 106:
    case 108:
    case 200:
    case 201:
    case 202:
    case 204:
    case 304:
      return true;
    default:
      return false;
  }
}

bool CIMX290::GroupP() const {
  const int board = m_pInf->Fpga_GetType();
  return board == 5 || board == 102 || board == 105 || board == 108 || board == 201;
}

bool CIMX290::MultiSensorBoard() const {
  const int board = m_pInf->Fpga_GetType();
  return board == 106 || board == 204;
}

int CIMX290::GetCapability(SensorCapability& cap) {
  const int board = Fpga_GetType();
  const bool multi = board == 106 || board == 204;
  const bool mono = IsMono();
  cap.bMonoSensor = mono ? 1 : 0;
  // This is bit 15 of the masks below. 0x8110 has bits 15, 8 and 4, 0x8100 lacks bit 4, and 0x8000
  // offers the default alone.
  cap.uDefaultResolution = 15;
  if (IsBrenn())
    cap.uResolutionMask = mono && multi ? 0x8000 : 0x8100;
  else
    cap.uResolutionMask = mono && multi ? 0x8000 : 0x8110;
  cap.uDefGainR = mono ? 128 : 231;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 253;
  if (multi)
    cap.vecMediaTypes = {kMediaBayerGRBG8};
  else if (board == 0)
    cap.vecMediaTypes = {mono ? kMediaMono8 : kMediaBayerGRBG8};
  else if (mono)
    cap.vecMediaTypes = {kMediaMono8, kMediaMono12};
  else
    cap.vecMediaTypes = {kMediaBayerGRBG8, kMediaBayerGRBG12};
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::GetSensorType(SensorType_Tag* tag) {
  if (!tag) return CAMERA_STATUS_PARAMETER_INVALID;
  *tag = mSensorType;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::GetSensorCfg(_tSensorCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_PARAMETER_INVALID;
  // The caller gets a copy. On Brenn variants uExpLinesMax changes with the line time, so it has
  // to be fetched again after a new speed or a long exposure.
  std::memcpy(cfg, &mSensorCfg, sizeof mSensorCfg);
  return CAMERA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------------- reset

int CIMX290::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  // The reset line depends on the wiring: GPIO 28, 29 or 23 on the local boards, an FPGA pulse on
  // the GigE boards.
  switch (Board()) {
    case 102:
    case 105:
    case 106:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 28);
      break;
    case 108:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 29);
      break;
    case 4:
    case 5:
    case 304:
    case 9:
      st = tavo::sensor::PulseGpioReset(*m_pInf, 23);
      break;
    case 200:
    case 201:
    case 202:
    case 204:
      st = tavo::sensor::PulseFpgaReset(*m_pInf);
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The sensor needs time after the reset pulse before the I2C set-up, and again before the first
  // register access that follows in Init.
  Sleep(10);
  st = SetSensorI2CCfg(52, 18);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

// Windows come from applications: refuse one the sensor cannot read.
static int CheckWindow(const _tSdkImageResolution& r) {
  return tavo::sensor::CheckWindow(r, kSensorWidth, kSensorHeight, kMinWindow);
}

int CIMX290::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  // On a board outside the list Reset below returns CAMERA_STATUS_NOT_SUPPORTED whatever the
  // window is. The check stands before the reset, so a refused window leaves a running sensor
  // alone.
  if (SupportedBoard()) {
    const int st = CheckWindow(param->sResolution);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  int st = Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  SetOutPixelFormat(param->uMediaType);
  // The reset ends any stretched line. A leftover value here would make the next SetExposure on a
  // Brenn variant restore an HMAX that belongs to the previous window.
  mSavedHMax = 0;
  mEnabled = 0;
  const int board = Board();
  // Must be 0 or 1, because it is also ORed into the FPGA word as bit 0. Format bits 32 mean
  // 12-bit conversion.
  mAdc10Bit = m_fpgaFormatBits != 32 && !SelfTimedBoard(board) ? 1 : 0;

  st = SetupBoard(param);
  if (st != CAMERA_STATUS_SUCCESS) return st;

  // TakeWindow reads mResolution, so the request is stored first. The branches in InitMultiSensor
  // and InitParallel then choose by mWidth and mHeight.
  SetImageResolution(&param->sResolution);
  TakeWindow();

  // The start list puts the sensor into standby and waits 50 ms before the settings follow. Depth
  // and window tables come later because they overwrite some of these settings, such as 0x3129 and
  // 0x317C.
  if ((st = SetSensorRegs(kCommonStart)) != 0 || (st = SetSensorRegs(kBlackLevelStart)) != 0 ||
      (st = SetSensorRegs(kCommonSettings)) != 0)
    return st;
  unsigned short id = 0;
  // Tests that the sensor answers: a failed read ends the bring-up, while the value itself is not
  // compared.
  st = GetSensorReg(kRegId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;

  st = MultiSensorBoard() ? InitMultiSensor(param) : InitParallel(param);
  if (st != CAMERA_STATUS_SUCCESS) return st;

  // Default gain and exposure; a failed write is a failed bring-up.
  tavo::sensor::FirstFailure first;
  first(SetGain(1000));
  // Needs the VMAX and line time that SetFrameSpeed has just set. With VMAX 1125 the 2000 lines
  // lengthen the frame; with 3374 they are a short exposure, and SHS1 becomes 1374.
  first(SetExposureLines(2000));
  return first.Status();
}

int CIMX290::SetupBoard(InitCameraParam_Tag* param) {
  const int board = Board();
  int st = CAMERA_STATUS_SUCCESS;
  mChannelCount = 1;
  if (board == 106 || board == 204) {
    // Bits above the low four are dropped, and the reduced mask goes back into the caller's
    // structure. Mask 0x5 means two sensors; the count widens the FPGA image and selects the speed
    // branch.
    const uint32_t mask = param->uParam108 & 0xF;
    param->uParam108 = mask;
    mChannelCount = static_cast<uint8_t>(std::bitset<4>(mask).count());
    if (mChannelCount == 0) {
      TLOG_Q("no sensor channel in mask 0x%x\n", mask);
      return CAMERA_STATUS_PARAMETER_INVALID;
    }
    st = WriteFpgaReg(board == 106 ? 40 : 37, mask);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  Pll pll{};
  if (NormalPll(board, param->iFrameSpeed, mChannelCount, m_fpgaFormatBits == 32, &pll)) {
    st = PllSetting(*m_pInf, pll);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    mSensorClock = pll.sensorClock;
    if (IsGigeBoard(board)) Sleep(10);
  }
  // The normal clock has just been loaded. SetExposure compares this flag with the wanted exposure
  // to decide on a switch.
  mSlowClock = 0;
  if (!SelfTimedBoard(board)) Sleep(20);
  mFpgaInputBits = BoardInputBits(board);
  // Adds neither the flowing nor the stopped bit; the stream starts with Enable.
  st = WriteFpgaInputWord(mAdc10Bit | m_fpgaFormatBits | kFpgaWordBase | mFpgaInputBits);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (!SelfTimedBoard(board)) return SetTriggerCfg(0, 0, 1, 0);
  return CAMERA_STATUS_SUCCESS;
}

void CIMX290::TakeWindow() {
  mHeight = static_cast<uint32_t>(mResolution.iHeight);
  mWidth = static_cast<uint32_t>(mResolution.iWidth);
  mFovHeight = static_cast<uint32_t>(mResolution.iHeightFOV);
  mFovWidth = static_cast<uint32_t>(mResolution.iWidthFOV);
  // Even offsets keep the first pixel on the same colour of the 2 x 2 Bayer pattern: 101 becomes
  // 100.
  mHOffset = static_cast<uint16_t>(mResolution.iHOffset & ~1);
  mVOffset = static_cast<uint16_t>(mResolution.iVOffset & ~1);
  mReadMode = static_cast<uint16_t>(mResolution.uReadMode);
}

// The window registers' sizes: the window plus 8, in steps of 4, at least
// 368 x 304; HMAX and VMAX follow from them.
static void WindowSize(uint32_t width, uint32_t height, uint32_t* w8, uint32_t* h8, uint32_t* w,
                       uint32_t* h) {
  *w8 = (width + 8) & ~3u;
  *h8 = (height + 8) & ~3u;
  *w = std::max<uint32_t>(368, *w8);
  *h = std::max<uint32_t>(304, *h8);
}

// Sets the timing before speed scaling, so SetFrameSpeed must follow. For 800 x 600 the window is
// 808 x 608, HMAX 2 x 808 + 560 = 2176 and VMAX 608 + 55 = 663.
void CIMX290::ComputeWindowTiming(uint32_t* w, uint32_t* h) {
  uint32_t w8 = 0, h8 = 0;
  WindowSize(mWidth, mHeight, &w8, &h8, w, h);
  // The floors apply to small windows: 320 x 240 would need 1216 and 303, and gets 2000 and 563.
  m_dHMax = std::max<uint32_t>(2000, 2 * w8 + 560);
  mVMax = std::max<uint32_t>(563, h8 + 55);
}

int CIMX290::WriteWindowRegs(uint32_t w, uint32_t h) {
  RegPairs regs;
  // Each value goes out as a low byte and three high bits, so it must stay below 2048. A width of
  // 808 = 0x328 becomes 0x28 and 0x03; the largest possible, 1928, still fits.
  regs.Add(0x3040, mHOffset & 0xFF).Add(0x3041, (mHOffset >> 8) & 0x7);
  regs.Add(0x3042, w & 0xFF).Add(0x3043, (w >> 8) & 0x7);
  regs.Add(0x303C, mVOffset & 0xFF).Add(0x303D, (mVOffset >> 8) & 0x7);
  regs.Add(0x303E, h & 0xFF).Add(0x303F, (h >> 8) & 0x7);
  return SetSensorRegs(regs);
}

int CIMX290::WriteFpgaInputWord(unsigned short word) {
  const int st = SetFpgaInputCfg(word);
  // Stored after success only, so the field is the last word the FPGA took.
  // SetImageResolutionOffset relies on this to restore the stream state.
  if (st == CAMERA_STATUS_SUCCESS) mFpgaInputWord = word;
  return st;
}

int CIMX290::InitMultiSensor(InitCameraParam_Tag* param) {
  int st = SetSensorRegs(kMultiSensorInterface);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Has to be set before SetFrameSpeed, where RecomputeTiming derives the clock period from it.
  mPixelClock = 4 * mSensorClock;
  if (mWidth == 1920 && mHeight == 1080) {
    st = SetSensorRegs(kMultiSensorFullHd);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    mCropVStart = 0;
    mCropHStart = 1;
    m_dHMax = 4400;
    mVMax = 1125;
  } else {
    st = SetSensorReg(kRegWindowMode, 0x40);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    mCropVStart = 0;
    mCropHStart = 1;
    uint32_t w = 0, h = 0;
    ComputeWindowTiming(&w, &h);
    RegPairs sizes;
    // The crop sizes replace the fixed pairs of kMultiSensorFullHd, and the window registers take
    // the same w and h. Both must agree, hence the single ComputeWindowTiming call.
    sizes.Add(0x3418, h & 0xFF).Add(0x3419, h >> 8);
    sizes.Add(0x3472, (w + 28) & 0xFF).Add(0x3473, (w + 28) >> 8);
    if ((st = SetSensorRegs(sizes)) != 0 || (st = WriteWindowRegs(w, h)) != 0) return st;
  }
  st = SetSensorRegs(mAdc10Bit ? SensorRegList(kMultiSensor10Bit) : SensorRegList(kMultiSensor12Bit));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Taking every third pixel exists in InitParallel alone; a bit left from there would otherwise
  // reach the FPGA with Enable.
  mSkipBits = 0;
  st = SetFrameSpeed(param->iFrameSpeed);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  // The sensors deliver side by side, so the FPGA line is the channel count times the window: two
  // sensors of 1280 give 2560. Height and field of view remain those of one sensor.
  return SetFpgaImageParam(mCropHStart, mCropVStart,
                           static_cast<unsigned short>(mChannelCount * mWidth),
                           static_cast<unsigned short>(mHeight),
                           static_cast<unsigned short>(mFovWidth),
                           static_cast<unsigned short>(mFovHeight),
                           tavo::sensor::kFrameMemoryBytes,
                           static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
}

// Shared by the full HD and the free window branches. It closes with kWindowEnd, which replaces
// what a 720p set-up had put into those four registers.
int CIMX290::WriteOutputTables() {
  int st = SetSensorReg(kRegAdcBits, mAdc10Bit ? 0 : 1);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (GroupP()) {
    const bool bits12 = mFpgaInputBits == 12;
    SensorRegList table = mAdc10Bit ? (bits12 ? SensorRegList(kOutputP10Bits12)
                                              : SensorRegList(kOutputP10Bits0))
                                    : (bits12 ? SensorRegList(kOutputP12Bits12)
                                              : SensorRegList(kOutputP12Bits0));
    st = SetSensorRegs(table);
  } else {
    st = SetSensorRegs(mAdc10Bit ? SensorRegList(kOutputOther10Bit)
                                 : SensorRegList(kOutputOther12Bit));
    // Group P reads the field to pick its table, whereas the other boards get 12 here, whatever
    // BoardInputBits returned.
    mFpgaInputBits = 12;
  }
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetSensorRegs(kWindowEnd);
}

// Tests four window cases in order: 640 x 360 with read mode 2, full HD, 720p, and a free window
// for the rest. Brenn variants skip the first and third, so they read those sizes as free windows.
int CIMX290::InitParallel(InitCameraParam_Tag* param) {
  int st = SetSensorRegs(kParallelInterface);
  if (st == CAMERA_STATUS_SUCCESS) st = SetSensorRegs(kParallelInterfaceEnd);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mPixelClock = 4 * mSensorClock;
  Sleep(50);

  const bool groupP = GroupP();
  const bool adc10 = mAdc10Bit != 0;
  // Read mode 2 is part of the condition: the same size in another read mode is a 640 x 360 crop
  // and goes to the last branch.
  if (!IsBrenn() && mWidth == 640 && mHeight == 360 && mReadMode == 2) {
    // 640 x 360: the FPGA takes every third pixel and line of 1920 x 1080.
    if ((st = SetSensorRegs(kSkipMode)) != 0) return st;
    mCropVStart = groupP ? 13 : 28;
    mCropHStart = 13;
    // The sensor still reads the whole 1920 x 1080 frame here, so the timing is that of full HD.
    m_dHMax = 4400;
    mVMax = 1125;
    if ((st = SetSensorRegs(kSkipTiming)) != 0) return st;
    SensorRegList skip = groupP ? (adc10 ? SensorRegList(kSkipGroupP10Bit)
                                         : SensorRegList(kSkipGroupP12Bit))
                                : (adc10 ? SensorRegList(kSkipOther10Bit)
                                         : SensorRegList(kSkipOther12Bit));
    if ((st = SetSensorRegs(skip)) != 0) return st;
    // Set by hand because this branch does not call WriteOutputTables.
    mFpgaInputBits = groupP ? 0 : 12;
    if ((st = SetSensorRegs(kWindowEnd)) != 0) return st;
  } else if (mWidth == 1920 && mHeight == 1080) {
    if ((st = SetSensorReg(kRegWindowMode, 0x00)) != 0) return st;
    mCropVStart = groupP ? 13 : 28;
    mCropHStart = 13;
    m_dHMax = 4400;
    mVMax = 1125;
    if ((st = WriteOutputTables()) != 0) return st;
  } else if (!IsBrenn() && mWidth == 1280 && mHeight == 720) {
    if ((st = SetSensorRegs(k720pMode)) != 0) return st;
    if (groupP) {
      st = SetSensorRegs(adc10 ? SensorRegList(k720pGroupP10Bit) : SensorRegList(k720pGroupP12Bit));
      mFpgaInputBits = 4;
      // In 720p the offset moves the FPGA's image start, since the sensor's window registers are
      // not written. A vertical offset of 100 gives 113 here and 114 on the other boards.
      mCropVStart = static_cast<uint16_t>(mVOffset + 13);
    } else {
      st = SetSensorRegs(adc10 ? SensorRegList(k720pOther10Bit) : SensorRegList(k720pOther12Bit));
      mFpgaInputBits = 12;
      mCropVStart = static_cast<uint16_t>(mVOffset + 14);
    }
    if (st != CAMERA_STATUS_SUCCESS) return st;
    mCropHStart = static_cast<uint16_t>(mHOffset + 13);
    if ((st = SetSensorRegs(k720pEnd)) != 0) return st;
    // 6600 x 750 is 4950000 clocks per frame, exactly as 4400 x 1125, so 720p runs at the full HD
    // frame rate before scaling.
    m_dHMax = 6600;
    mVMax = 750;
  } else {
    if ((st = SetSensorReg(kRegWindowMode, 0x40)) != 0) return st;
    mCropVStart = groupP ? 13 : 12;
    mCropHStart = groupP ? 3 : 1;
    uint32_t w = 0, h = 0;
    ComputeWindowTiming(&w, &h);
    if ((st = WriteWindowRegs(w, h)) != 0) return st;
    if ((st = WriteOutputTables()) != 0) return st;
  }

  // Scales the m_dHMax and mVMax that the chosen branch has set and writes them, so it has to come
  // after all four.
  st = SetFrameSpeed(param->iFrameSpeed);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  st = SetFpgaImageParam(mCropHStart, mCropVStart, static_cast<unsigned short>(mWidth),
                         static_cast<unsigned short>(mHeight),
                         static_cast<unsigned short>(mFovWidth),
                         static_cast<unsigned short>(mFovHeight), tavo::sensor::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Kept for Enable, which puts it into the FPGA word; nothing is written here.
  mSkipBits = mReadMode == 2 ? kSkipFpgaBits : 0;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::Uninit() { return CAMERA_STATUS_SUCCESS; }

int CIMX290::SetImageMode(unsigned int mode) {
  mImageMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

void CIMX290::RecomputeTiming() {
  const auto t = tavo::sensor::ComputeLineTiming(mPixelClock, m_dHMax, mVMax);
  mClockPeriodNs = t.clockPeriodNs;
  mLineTimeNs = t.lineTimeNs;
  mFrameTimeNs = t.frameTimeNs;
  mLineTimeUs = t.lineTimeUs;
  // A zero line time would give no usable limit, so the old one stays. At 30 us a line, 1800 s are
  // 60000000 lines, far above the register's reach; SetExposure makes up the difference.
  if (IsBrenn() && mLineTimeUs > 0)
    mSensorCfg.sExpose.uExpLinesMax = tavo::sensor::LinesIn(kBrennMaxExposureSeconds, mLineTimeUs);
}

int CIMX290::SetFrameSpeed(int speed) {
  const int board = Board();
  // Board and speed are refused before any field changes, so the old timing stays valid.
  if (!SupportedBoard()) return CAMERA_STATUS_NOT_SUPPORTED;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;

  const bool adc12 = mAdc10Bit == 0;
  uint32_t h = m_dHMax;
  uint32_t v = mVMax;
  // Falls by one for each halving of HMAX: 2 for the full line, 1 for a half, 0 for a quarter.
  uint8_t f = 2;
  bool hAtLeast1000 = false;
  if (board == 102 || board == 105 || board == 108) {
    if (adc12) {
      if (speed == 0) v = ScaleV(v, 30, 10);
      if (speed == 2) h /= 2, f = 1;
    } else {
      // With HMAX 4400 and 10 bits the three speeds give 4400, 2200 and 1100, with VMAX unchanged.
      // At 12 bits the slowest speed lengthens the frame instead, from 1125 to 3374 lines.
      hAtLeast1000 = true;
      if (speed == 1) h /= 2, f = 1;
      if (speed == 2) h /= 4, f = 0;
    }
  } else if (board == 201) {
    if (speed == 0) v = ScaleV(v, 30, 15);
    if (!adc12) {
      hAtLeast1000 = true;
      // The comma operator keeps all three assignments under the if. From 4400 and 1125 it makes
      // 2200 and 1184.
      if (speed == 2) h /= 2, v = ScaleV(v, 60, 57), f = 1;
    }
  } else if ((board == 106 || board == 204) && mChannelCount == 1) {
    hAtLeast1000 = true;
    if (speed == 1) h /= 2, f = 1;
    if (speed == 2) h /= 4, f = 0;
  } else if ((board == 106 || board == 204) && mChannelCount == 2) {
    hAtLeast1000 = true;
    if (speed == 0) v = ScaleV(v, 30, 15);
    if (speed == 2) h /= 2, f = 1;
  } else if (board == 106 || board == 204 || board == 200 || board == 202) {
    // Three or four sensors, and boards 200 and 202, keep the full line and change the frame
    // length alone: 1125 becomes 3374, 1686 or 1124.
    if (speed == 0) v = ScaleV(v, 30, 10);
    if (speed == 1) v = ScaleV(v, 30, 20);
    if (speed == 2) v &= ~1u, hAtLeast1000 = true;
  } else {  // 4, 5, 304, 9
    // The factors are 6, 3 and 30/23, so 1125 lines become 6750, 3374 and 1466.
    v = ScaleV(v, 30, speed == 0 ? 5 : speed == 1 ? 10 : 23);
  }
  // Lower bound for shortened lines: a small window starts at HMAX 2000, and a quarter of it, 500,
  // is raised to 1000.
  if (hAtLeast1000 && h < 1000) h = 1000;
  m_dHMax = h;
  mVMax = v;
  mFrameSpeed = static_cast<uint32_t>(speed);
  mReg3009 = f;

  int st = CAMERA_STATUS_SUCCESS;
  if (MultiSensorBoard() && (st = SetSensorRegs(kLaneTiming[f])) != 0) return st;
  mRequestedSpeed = static_cast<uint32_t>(speed);
  if ((st = SetSensorReg(kReg3009, mReg3009)) != 0) return st;
  // VMAX is written below with the normal frame length, which ends a lengthened frame, so
  // SetExposureLines has nothing to restore.
  mLongExposure = 0;
  RegPairs timing;
  // Low byte first: 1125 = 0x465 goes out as 0x65, 0x04 and 0x00 from 0x3018 upward.
  timing.AddLowFirst(kRegVMax, mVMax, 3, 0x0F).AddLowFirst(kRegHMax, m_dHMax, 2);
  st = SetSensorRegs(timing);
  RecomputeTiming();
  return st;
}

int CIMX290::GetFrameSpeed(int* speed) {
  if (!speed) return CAMERA_STATUS_PARAMETER_INVALID;
  *speed = static_cast<int>(mFrameSpeed);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::GetExpParam(unsigned int* lineTimeNs) {
  if (lineTimeNs) *lineTimeNs = SaturateCast<unsigned int>(mLineTimeNs);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::SetFrameTime(double) { return CAMERA_STATUS_SUCCESS; }

int CIMX290::GetFrameTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mFrameTimeNs / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::GetFrameParam(unsigned int*, unsigned int*) { return CAMERA_STATUS_SUCCESS; }
int CIMX290::SetResolution(int, int) { return CAMERA_STATUS_SUCCESS; }

// ------------------------------------------------------------------- exposure

int CIMX290::SetExposureLines(unsigned int lines) {
  // Together with the upper clamp, requests of 0 or 1 become 2 lines, and anything above 262143
  // becomes 262143.
  if (lines < kMinExposureLines) lines = kMinExposureLines;
  TLOG_T("explines:%d\n", static_cast<int>(lines));
  if (lines > kMaxExposureLines) lines = kMaxExposureLines;
  // The exposure read back is the one the sensor took.
  const auto took = [this, lines](int st) {
    if (st == CAMERA_STATUS_SUCCESS) {
      mExposureLines = lines;
      // Uses the line time of this moment, so RecomputeTiming must have run before a call that
      // follows a clock or HMAX change.
      mExposureUs = lines * mLineTimeNs / 1000.0;
    }
    return st;
  };

  int st = CAMERA_STATUS_SUCCESS;
  if (lines < mVMax) {
    if (mLongExposure) {
      // SHS1 is counted against VMAX, so the normal frame length has to be back before the new
      // value is written. If this fails, the flag stays set and the next short exposure tries
      // again.
      st = SetSensorRegs(RegPairs().AddLowFirst(kRegVMax, mVMax, 3, 0x01));
      if (st != CAMERA_STATUS_SUCCESS) return st;
      mLongExposure = 0;
    }
    // SHS1 is the number of lines before the exposure starts: VMAX 1125 and 1000 lines give 125.
    // The test above keeps it at 1 or more.
    const uint32_t shs = mVMax - lines;
    RegPairs regs;
    regs.Add(kRegShs1 + 2, (shs >> 16) & 0x1).Add(kRegShs1 + 1, (shs >> 8) & 0xFF);
    regs.Add(kRegShs1, shs & 0xFF);
    return took(SetSensorRegs(regs));
  }
  // The frame lasts as long as the exposure.
  RegPairs regs;
  // Setting SHS1 to 0 exposes from the first line, and VMAX becomes the exposure: 2000 lines make
  // a frame of 2000. mVMax keeps the normal length for the way back.
  regs.AddLowFirst(kRegVMax, lines, 3, 0x0F).AddLowFirst(kRegShs1, 0, 3);
  st = SetSensorRegs(regs);
  mLongExposure = 1;  // restore VMAX on the next short exposure, also after a failure
  return took(st);
}

int CIMX290::SetSlowClock() {
  Pll slow{};
  // Going from 36705882 to 4000000 makes each line about nine times longer with HMAX unchanged.
  if (SlowPll(Board(), &slow)) {
    const int st = PllSetting(*m_pInf, slow);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    mSensorClock = slow.sensorClock;
    mPixelClock = Board() == 108 ? kSlowPixelClock108 : 4 * slow.sensorClock;
  } else {
    mPixelClock = 4 * mSensorClock;
  }
  // Set even when the board has no slow clock; otherwise SetExposure would attempt the switch on
  // each long exposure.
  mSlowClock = 1;
  RecomputeTiming();
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::SetNormalClock() {
  const int board = Board();
  Pll slow{}, normal{};
  // The clock is reloaded only where SetSlowClock had changed it. The requested speed matters
  // because boards 102 and 105 use another setting at speed 2.
  if (SlowPll(board, &slow) &&
      NormalPll(board, static_cast<int>(mRequestedSpeed), mChannelCount, m_fpgaFormatBits == 32,
                &normal)) {
    const int st = PllSetting(*m_pInf, normal);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    mSensorClock = normal.sensorClock;
  }
  mPixelClock = 4 * mSensorClock;
  mSlowClock = 0;
  RecomputeTiming();
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::WriteHMax() { return SetSensorRegs(RegPairs().AddLowFirst(kRegHMax, m_dHMax, 2)); }

// Lines beyond the register's reach: the line is stretched so that the
// exposure fits into 262 143 of them.
int CIMX290::StretchHMax(double us, double* lines) {
  // Saved on the first stretch only. A second stretch in a row would otherwise store the stretched
  // length, and the normal line could not be restored.
  if (mSavedHMax == 0) mSavedHMax = m_dHMax;
  // Spreads the exposure over 262143 lines and expresses one line in clock periods. With a 62.5 ns
  // period, 200 s needs 762942 ns a line, HMAX 12207.
  const double hmax = tavo::SafeDiv(us * 1000.0 / kMaxExposureLines, mClockPeriodNs);
  m_dHMax = std::min(kMaxHMax, SaturateCast<uint32_t>(hmax));
  TLOG_T("m_dHMax:%x\n", m_dHMax);
  const int st = WriteHMax();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The line count below has to use the new line time. It can still lie slightly over the limit
  // from rounding, or further when HMAX was capped at 0xFFFF; SetExposureLines then clamps it.
  RecomputeTiming();
  *lines = tavo::SafeDiv(us * 1000.0, mLineTimeNs) + 0.5;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::SetExposure(double us) {
  // The plain variants use neither the slow clock nor stretching; their longest exposure is 262143
  // lines at the present line time.
  if (!IsBrenn())
    return SetExposureLines(
        tavo::sensor::ExposureUsToLines(us, mLineTimeNs, kMinExposureLines));

  bool switched = false;
  int st = CAMERA_STATUS_SUCCESS;
  // Exactly 100 s still belongs to the normal clock. The flag keeps the PLL from being reloaded
  // while the exposure stays on one side of the limit.
  if (us > kSlowClockThresholdUs && !mSlowClock) {
    if ((st = SetSlowClock()) != 0) return st;
    switched = true;
  } else if (us <= kSlowClockThresholdUs && mSlowClock) {
    if ((st = SetNormalClock()) != 0) return st;
    switched = true;
  }
  double lines = std::max(2.0, tavo::SafeDiv(us * 1000.0, mLineTimeNs) + 0.5);
  // After a clock switch the same number of lines is a different time, so the shortcut does not
  // apply then. Otherwise an unchanged count avoids stopping the stream.
  if (!switched && SaturateCast<uint32_t>(lines) == mExposureLines) return CAMERA_STATUS_SUCCESS;

  // The output is stopped around the change and started again only when it
  // was running.
  const bool wasEnabled = mEnabled != 0;
  if ((st = Disable()) != 0) return st;
  if (lines >= kMaxExposureLines) {
    st = StretchHMax(us, &lines);
  } else if (mSavedHMax != 0) {
    // The exposure fits the stretched line, but the normal line is tried first. Going from 200 s
    // to 150 s lands here with about 196600 stretched lines; if the normal line needs more than
    // the limit, it is stretched afresh for 150 s.
    m_dHMax = mSavedHMax;
    mSavedHMax = 0;
    st = WriteHMax();
    if (st == CAMERA_STATUS_SUCCESS) {
      RecomputeTiming();
      lines = tavo::SafeDiv(us * 1000.0, mLineTimeNs) + 0.5;
      if (lines > kMaxExposureLines) st = StretchHMax(us, &lines);
    }
  }
  if (st == CAMERA_STATUS_SUCCESS) st = SetExposureLines(SaturateCast<uint32_t>(lines));
  // Runs after a failed change too, so the stream comes back. The earlier error is the one
  // returned.
  if (wasEnabled) {
    const int en = Enable();
    if (st == CAMERA_STATUS_SUCCESS) st = en;
  }
  return st;
}

int CIMX290::GetExposure(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mExposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::GetExposureLineTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  *us = mLineTimeUs;
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CIMX290::GetGainParam(unsigned int* min, unsigned int* max) {
  if (min) *min = mSensorCfg.sExpose.uAnalogGainMin;
  if (max) *max = mSensorCfg.sExpose.uAnalogGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::SetGain(unsigned int gain) {
  const _tExpose& e = mSensorCfg.sExpose;
  gain = tavo::Clamp(gain, e.uAnalogGainMin, e.uAnalogGainMax);
  const double db = tavo::sensor::GainToDb(gain);
  uint32_t code = 0;
  // Gain codes are 0.3 dB steps; above 30 dB the high conversion gain adds 6.
  if (db > 30.0) {
    // The conversion gain bit supplies 6 dB, so the code carries the remainder: 33 dB is coded as
    // 27 dB, 90 steps of 0.3.
    code = tavo::sensor::DbToStepCode(db - 6.0, 3.0, 0xFF);
    mReg3009 = static_cast<uint8_t>(mReg3009 | kHighConversionGain);
  } else {
    code = tavo::sensor::DbToStepCode(db, 3.0, 0xFF);
    // Clears the gain bit alone; the frame-rate select in the low bits has to survive a gain
    // change.
    mReg3009 = static_cast<uint8_t>(mReg3009 & ~kHighConversionGain);
  }
  int st = SetSensorReg(kRegGain, static_cast<unsigned short>(code & 0xFF));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mGainCode = code;
  st = SetSensorReg(kReg3009, mReg3009);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Reached after both writes, so GetGain keeps the previous gain when either fails.
  mAnalogGain = gain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::GetGain(unsigned int* gain) {
  if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
  *gain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::SetBlackLevel(int level) {
  // One byte is kept: 300 becomes 44. Plain variants store the value without a register write, and
  // GetBlackLevel returns it on all variants.
  mBlackLevel = static_cast<uint32_t>(level) & 0xFF;
  if (!IsBrenn()) return CAMERA_STATUS_SUCCESS;
  return SetSensorReg(kRegBlackLevel, static_cast<unsigned short>(mBlackLevel));
}

int CIMX290::GetBlackLevel(int* level) {
  if (!level) return CAMERA_STATUS_PARAMETER_INVALID;
  *level = static_cast<int>(mBlackLevel);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CIMX290::Enable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // The sensor leaves standby, gets 50 ms to settle and then starts its master operation. The FPGA
  // is told to take data after that, when the sensor is already running.
  constexpr unsigned short kStart[] = {kRegStandby, 0, P, 50, kRegMaster, 0};
  int st = SetSensorRegs(kStart);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  st = WriteFpgaInputWord(mFpgaInputBits | m_fpgaFormatBits | mSkipBits | mAdc10Bit |
                          kFpgaWordFlowing);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mEnabled = 1;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::Disable() {
  if (!SupportedBoard()) return CAMERA_STATUS_SUCCESS;
  // Reverse order of Enable: the FPGA stops taking data first, and 10 ms later the sensor goes to
  // standby, so it is not cut off while the FPGA still listens.
  int st = WriteFpgaInputWord(mAdc10Bit | m_fpgaFormatBits | mFpgaInputBits | kFpgaWordStopped);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  constexpr unsigned short kStop[] = {kRegStandby, 1, kRegMaster, 1};
  st = SetSensorRegs(kStop);
  // Cleared even if the sensor list fails, since the FPGA has stopped by then. A failed FPGA write
  // returns earlier and leaves the flag as it was.
  mEnabled = 0;
  return st;
}

int CIMX290::SetSnapshotMode(int mode) {
  // Modes outside 0 to 2 and unsupported boards are ignored and reported as success.
  if (!SupportedBoard() || mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const int st = tavo::sensor::SetSnapshotTriggerCfg(*m_pInf, mode);
  // Mode 0 needs no trigger pulse; modes 1 and 2 go on to set its width.
  if (st != CAMERA_STATUS_SUCCESS || mode == 0) return st;
  return SetTriggerPulseWidth(10, 0xFFFF);
}

int CIMX290::SnapshotTrigger() {
  // All three steps run so the output restarts; the first failure is reported.
  tavo::sensor::FirstFailure first;
  first(Disable());
  const int trigger = SetSoftTrigger();
  first(Enable());
  // A trigger error takes precedence, even over an earlier failure of Disable.
  return trigger != CAMERA_STATUS_SUCCESS ? trigger : first.Status();
}

// --------------------------------------------------------------------- images

int CIMX290::GetImageInfo(_stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  // Held in 64 bits so that the byte count is formed without wrapping and then saturated to 32.
  uint64_t width = mWidth;
  uint64_t bytesPerPixel = 1;
  // Multi-sensor boards count one byte per pixel: two sensors at 1920 x 1080 give 3840 x 1080 =
  // 4147200 bytes. One sensor with a 16-bit format reaches the same size through two bytes per
  // pixel.
  if (MultiSensorBoard())
    width *= mChannelCount;
  else if (((m_outPixelFormat >> 16) & 0xFF) != 8)
    bytesPerPixel = 2;
  info->uWidth = SaturateCast<uint32_t>(width);
  info->uHeight = mHeight;
  info->uBytes = SaturateCast<uint32_t>(width * mHeight * bytesPerPixel);
  info->uMediaType = m_outPixelFormat;
  info->dExposureTime = mExposureUs;
  info->dLineTime = mLineTimeUs;
  info->uAnalogGain = mAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::SetImageResolution(_tSdkImageResolution* res) {
  // Nothing reaches the sensor here. The fields in use change when TakeWindow runs, in Init or
  // SetImageResolutionOffset.
  tavo::sensor::KeepResolutionRequest(res, mResolution);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::GetImageResolution(_tSdkImageResolution* res) {
  // Reports the window in use, with its offsets already made even, not the request as it was
  // stored.
  tavo::sensor::ReportResolution(
      {mWidth, mHeight, mFovWidth, mFovHeight, mHOffset, mVOffset, mReadMode}, res);
  return CAMERA_STATUS_SUCCESS;
}

int CIMX290::SetImageResolutionOffset(int h, int v) {
  // Changes are made on a copy, so a refused offset leaves the stored window intact.
  _tSdkImageResolution moved = mResolution;
  moved.iHOffset = h;
  moved.iVOffset = v;
  const int st = CheckWindow(moved);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  mResolution = moved;
  TakeWindow();
  // The window keeps its size, so HMAX and VMAX (scaled by the frame speed)
  // stay as the sensor has them.
  if (mWidth == 1920 && mHeight == 1080) return CAMERA_STATUS_SUCCESS;
  if (!IsBrenn() && mWidth == 1280 && mHeight == 720) return CAMERA_STATUS_SUCCESS;
  if (!SupportedBoard()) return CAMERA_STATUS_NOT_SUPPORTED;

  uint32_t w8 = 0, h8 = 0, w = 0, hh = 0;
  // WindowSize is called directly because ComputeWindowTiming would overwrite the scaled m_dHMax
  // and mVMax with unscaled values.
  WindowSize(mWidth, mHeight, &w8, &h8, &w, &hh);
  // Stop the data, move the window, then put the FPGA back as it was.
  const unsigned short previous = mFpgaInputWord;
  tavo::sensor::FirstFailure first;
  // If the stop fails, the window registers are not touched.
  if (first(WriteFpgaInputWord(mAdc10Bit | m_fpgaFormatBits | mFpgaInputBits |
                               kFpgaWordStopped)) != 0)
    return first.Status();
  first(WriteWindowRegs(w, hh));
  // Runs even if the window write failed. A running stream resumes, and a stopped one stays
  // stopped, because its previous word was the stopped one.
  first(WriteFpgaInputWord(previous));
  return first.Status();
}
