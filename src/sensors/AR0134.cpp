/*
 * Drives a global-shutter sensor in mono and colour forms, with Board() selecting reset lines, PLL
 * bytes and clock. Init checks the window, resets, sets up the board, then loads the sequencer,
 * window, FPGA frame size, clock and starting exposure. SetGain, SetSnapshotMode and SetFrameSpeed
 * all write register 0x30B0, so they share m_reg_30b0: the first two change their own bits in it
 * and store the result after a successful write, and the third sends it back unchanged. Enable and
 * Disable then act on the FPGA input word, and SnapshotTrigger raises a trigger.
 */
#include "sensors/AR0134.h"

#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace ts = tavo::sensor;

namespace {

constexpr const char* kSource = "src/AR0134";
constexpr unsigned short P = kSensorRegPause;
constexpr unsigned short kSeq = 0x3086;

// Sequencer table: 0x3088 then the program words through 0x3086. Only the
// first three and last three of the 133 words are known here; the others
// are not sent.
constexpr unsigned short kSequencer[] = {
    0x3088, 0x8000, kSeq, 0x3227, kSeq, 0x0101, kSeq, 0x0F25,
    kSeq, 0x2A27, kSeq, 0x083F, kSeq, 0x2C00};
constexpr size_t kKnownSequencerWords = 6;
// Comes to 2 * (134 - 133 + 6) = 14 values, or 7 rows: the load word and six program words.
static_assert(sizeof kSequencer / sizeof kSequencer[0] ==
                  2 * (CAR0134::kSequencerTablePairs - CAR0134::kSequencerWords +
                       kKnownSequencerWords),
              "the load word and the known program words");

// Drops bit 15 of 0x30D4 (0x6007) and sets it again (0xE007). Before each of these writes 0x301A
// loses bit 2 (0x00D8), and afterwards it gets it back (0x00DC), with pauses of 20 in between. The
// order is the point of the sequence, so rows must not be sorted or merged.
constexpr unsigned short kColumnCorrection[] = {
    0x301A, 0x00D8, 0x30D4, 0x6007, P, 20, 0x301A, 0x00DC, P, 20,
    0x301A, 0x00D8, 0x30D4, 0xE007, P, 20, 0x301A, 0x00DC};
static_assert(sizeof kColumnCorrection / sizeof kColumnCorrection[0] == 2 * 9, "9 pairs");

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

// SetGain may alter only these bits of 0x30B0, and SetSnapshotMode only the trigger bit below, so
// that neither undoes the other's setting.
constexpr uint16_t kGainBits = 0x0030;    // coarse analog gain, bits 4 and 5
constexpr uint16_t kTriggerBit = 0x0400;  // bit 10

constexpr CArSensor::GeometryRule kGeometry{2, 0, 1430, 12};

}  // namespace

CAR0134::CAR0134(SensorTypeE type, imginf* inf) : CArSensor(type, inf, kGeometry) {
  // The format depends on the sensor type, which the base constructor is given before this body
  // runs.
  SetOutPixelFormat(IsMono() ? kMediaMono8 : kMediaBayerGR8);
  mImageMode = 5;
  m_pclk = 48000000;
  m_img_pad_h = 400;
  m_img_pad_v = 10;
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 10;
  e.uAeTargetMax = 160;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 10000;
  e.uExpLinesMin = 1;
  // Eight times the 960 lines of the full frame.
  e.uExpLinesMax = 7680;
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = 960;
  r.iHeightMin = 32;
  r.iWidthMax = 1280;
  r.iWidthMin = 32;
  r.uModeMask0 = 1;
}

SensorRegList CAR0134::SequencerTable() { return kSequencer; }

int CAR0134::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  // Mono and colour are two types served by one class. For another type the function returns with
  // tag unwritten.
  if (type != SENSOR_AR0134M && type != SENSOR_AR0134C) return CAMERA_STATUS_NO_SENSOR;
  return SensorInf::GetSensorType(type, tag);
}

int CAR0134::Check(SensorTypeE type, imginf* inf) {
  CAR0134 probe(type, inf);
  // Runs first because it sets the I2C configuration that the ID read depends on.
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = inf->ReadSensorReg(ts::kArRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // The same ID is accepted for both types, so a match does not tell whether the sensor is mono or
  // colour.
  return id == 0x2406 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CAR0134::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT(kSource, m_sensorType == SENSOR_AR0134M || m_sensorType == SENSOR_AR0134C);
  const bool mono = IsMono();
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 5;
  cap.uResolutionMask = 0x213F;
  // The colour form raises red and blue to 177 / 128, about 1.38 times green. A mono sensor has no
  // colours to balance, so its three values are equal.
  cap.uDefGainR = mono ? 128 : 177;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 177;
  const unsigned int eight = mono ? kMediaMono8 : kMediaBayerGR8;
  if (Board() == 0)
    cap.vecMediaTypes = {eight};
  else
    cap.vecMediaTypes = {eight, mono ? kMediaMono12 : kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

// Lists the same boards that get a PLL row in SetupBoard. The lists must stay equal: a board
// missing here would be triggered through GPIO 67, which SetupBoard prepares only for the boards
// without a row.
bool CAR0134::TriggerBoard() {
  switch (Board()) {
    case 1: case 2: case 3: case 100: case 200: case 201: case 203:
    case 300: case 301: case 302: case 305:
      return true;
    default:
      return false;
  }
}

void CAR0134::AR0134_optimized() { SetSensorRegs(kSequencer); }
void CAR0134::ColCorrectRetrigger() { SetSensorRegs(kColumnCorrection); }

// ---------------------------------------------------------------------- reset

int CAR0134::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  switch (Board()) {
    case 100:
      if ((st = ts::PulseGpioReset(*m_pInf, 28)) != 0) return st;
      Sleep(10);
      break;
    case 1: case 2: case 3:
      if ((st = ts::PulseGpioReset(*m_pInf, 23)) != 0) return st;
      Sleep(10);
      break;
    case 300: case 301: case 302: case 305:
      // GPIO 23 and 71 are pulsed first; 65 is taken to 0 only when they are back at 1.
      if ((st = ts::SetGpioLevels(*m_pInf, {23, 71}, 0, true)) != 0) return st;
      Sleep(10);
      if ((st = ts::SetGpioLevels(*m_pInf, {23, 71}, 1, false)) != 0) return st;
      Sleep(10);
      if ((st = ts::SetGpioLevels(*m_pInf, {65}, 0, true)) != 0) return st;
      break;
    case 0:
      if ((st = ts::SetGpioLevels(*m_pInf, {66, 65}, 0, true)) != 0) return st;
      // The longest wait of the reset: 66 and 65 stay at 0 for 100 ms, then 66 alone goes to 1.
      Sleep(100);
      if ((st = ts::SetGpioLevels(*m_pInf, {66}, 1, false)) != 0) return st;
      Sleep(10);
      break;
    case 200: case 201: case 203:
      if ((st = ts::PulseFpgaReset(*m_pInf)) != 0) return st;
      Sleep(10);
      break;
    default:
      break;
  }
  // Boards without a reset pulse reach this too, so the bus is configured whichever branch ran.
  if ((st = SetSensorI2CCfg(0x20, 0x22)) != 0) return st;
  Sleep(10);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

int CAR0134::SetupBoard() {
  struct Pll {
    unsigned char b[8];
    // Kept per board because boards 200, 201 and 203 wait 10 ms after the PLL setting and the
    // others 20 ms.
    unsigned int waitMs;
  };
  Pll pll{};
  switch (Board()) {
    case 100:
      pll = {{0x18, 1, 2, 2, 0x0D, 0x0D, 0x0D, 0x08}, 20};
      break;
    case 1: case 2: case 3:
      pll = {{0x1A, 1, 2, 2, 0x0D, 0x0D, 0x0D, 0x0B}, 20};
      break;
    case 300: case 301: case 302: case 305:
      pll = {{0x0C, 1, 0x0B, 0x08, 0x0B, 0x17, 0x17, 0x17}, 20};
      break;
    case 200: case 201: case 203:
      pll = {{0x18, 1, 3, 3, 0x12, 0x10, 0x24, 0x24}, 10};
      break;
    default:
      // Construction paddings; the soft trigger runs on GPIO 67.
      m_img_pad_h = 400;
      m_img_pad_v = 10;
      return ts::SetGpioLevels(*m_pInf, {67}, 0, true);
  }
  // Boards with a PLL row share these small paddings, against 400 and 10 for the rest.
  m_img_pad_h = 10;
  m_img_pad_v = 10;
  // The PLL is set and given time to settle before the FPGA input and trigger are configured.
  int st = PLL_Setting(pll.b[0], pll.b[1], pll.b[2], pll.b[3], pll.b[4], pll.b[5], pll.b[6],
                       pll.b[7]);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(pll.waitMs);
  if ((st = SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x0C))) != 0)
    return st;
  return SetTriggerCfg(0, 0, 1, 0);
}

int CAR0134::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  // The window is checked before the hardware is touched, so a refused request leaves a running
  // sensor alone.
  int st = CheckWindow(param->sResolution);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);
  if ((st = SetupBoard()) != 0) return st;

  // Fills the geometry members that the window table and the FPGA frame size read further down.
  SetImageResolution(&param->sResolution);
  SetSensorImage();

  // Starts with a software reset and a pause, so the sequencer load must come after this table; a
  // reset following the load would discard it.
  constexpr unsigned short kStart[] = {0x301A, 0x0001, P, 10, 0x301A, 0x00D8, 0x3032, 0x0020,
                                       0x3064, 0x1802, 0x3028, 0x0000};
  if ((st = SetSensorRegs(kStart)) != 0) return st;
  Sleep(10);
  AR0134_optimized();

  ts::RegPairs window;
  // The end registers name the last column and row included: start 0 with height 960 gives a row
  // end of 959.
  window.Add(0x3058, 0x0020).Add(0x305A, 0x0020)
      .Add(ts::kArRegLineLength, m_line_length)
      .Add(ts::kArRegFrameLength, m_frame_length)
      .Add(ts::kArRegColStart, m_col_start)
      .Add(ts::kArRegRowStart, m_row_start)
      .Add(ts::kArRegColEnd, m_col_start + m_width - 1)
      .Add(ts::kArRegRowEnd, m_row_start + m_height - 1)
      .Add(0x30A2, 0x0001).Add(0x30A6, 0x0001).Add(0x3040, 0x0000);
  if ((st = SetSensorRegs(window)) != 0) return st;
  st = SetFpgaImageParam(0, 0, static_cast<unsigned short>(m_width),
                         static_cast<unsigned short>(m_height), static_cast<unsigned short>(m_width),
                         static_cast<unsigned short>(m_height), ts::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  constexpr unsigned short kDigital[] = {0x3032, 0x0020, 0x3064, 0x1802, 0x3028, 0x0000,
                                         0x3046, 0x0100};
  if ((st = SetSensorRegs(kDigital)) != 0) return st;

  // Init reports unity gain, so the copy of 0x30B0 that SetFrameSpeed writes
  // must carry unity gain too (a used object may hold a higher step).
  m_reg_30b0 = static_cast<uint16_t>(m_reg_30b0 & ~kGainBits);
  SetFrameSpeed(param->iFrameSpeed);

  // Agrees with the table sent below: 100 lines in 0x3012 and 0x20 in 0x305E. The latter is also
  // what SetGain sends for its even steps.
  m_exp_lines = 100;
  m_gain_code = 0x20;
  constexpr unsigned short kStartExposure[] = {0x3012, 100, 0x305E, 0x0020};
  if ((st = SetSensorRegs(kStartExposure)) != 0) return st;
  // m_line_time is in nanoseconds, m_exp_time in microseconds. This follows SetFrameSpeed because
  // the length of a line in time depends on the pixel clock.
  m_exp_time = 100 * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = 1000;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

int CAR0134::SetFrameSpeed(int speed) {
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  uint32_t base = 48000000;
  unsigned short pre = 4, mul = 32;
  // Each base equals 48 MHz * mul / pre / 8, where 8 is the value sent to 0x302A: 99 / 8 / 8 gives
  // 74.25 MHz and 36 / 4 / 8 gives 54 MHz. Changing pre or mul therefore means changing base.
  switch (Board()) {
    case 100: case 200: case 201: case 203:
      base = 74250000, pre = 8, mul = 99;
      break;
    case 1: case 2: case 3: case 300: case 301: case 302: case 305:
      base = 54000000, pre = 4, mul = 36;
      break;
    default:
      break;
  }
  // Speed 2 runs at the base clock; each step down halves it.
  constexpr unsigned short kDivider[] = {4, 2, 1};
  uint32_t clock = base;
  // Must match kDivider: speed 0 halves twice, as divider 4 does, so 74250000 becomes 18562500.
  for (int s = speed; s < 2; ++s) clock /= 2;
  m_frame_speed = speed;
  ts::RegPairs regs;
  // The clock registers are changed between two writes of 0x00D8 to the mode register, which
  // replace the word SetSnapshotMode put there. Sending the stored 0x30B0 value keeps the gain and
  // trigger bits through a speed change.
  regs.Add(ts::kArRegResetMode, 0x00D8).Add(0x31D0, 0x0001).Add(0x302C, kDivider[speed])
      .Add(0x302A, 0x0008).Add(0x302E, pre).Add(0x3030, mul).Add(0x30B0, m_reg_30b0)
      .Add(ts::kArRegResetMode, 0x00D8);
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_pclk = clock;
  ApplyPixelClock(clock);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CAR0134::SetGain(unsigned int gain) {
  constexpr uint16_t kCoarse[] = {0x00, 0x00, 0x10, 0x10, 0x20, 0x20, 0x30, 0x30};
  const int step = ts::ArGainStep(gain);
  // Replaces the gain bits and keeps the rest: with 0x0480 stored, step 5 gives 0x04A0, so the
  // trigger bit survives.
  const uint16_t reg30b0 = static_cast<uint16_t>((m_reg_30b0 & ~kGainBits) | kCoarse[step]);
  // Odd steps add a quarter: 0x28 / 0x20 = 1.25.
  const unsigned short fine = step % 2 ? 0x28 : 0x20;
  const unsigned short regs[] = {0x30B0, reg30b0, 0x305E, fine};
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Updated only after the sensor accepted the write. Were it changed earlier, a failed call would
  // make later ones build on a value the register does not hold.
  m_reg_30b0 = reg30b0;
  m_gain_code = fine;
  m_gain = ts::ArGainStepValue(step);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CAR0134::Enable() {
  // A refused input word means no stream, so its status is the result.
  if (!TriggerBoard()) return CAMERA_STATUS_SUCCESS;
  return SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x8C));
}

int CAR0134::Disable() {
  // A failed sensor write ends the call here, with the FPGA input and its PLL left running.
  const int st = SetSensorReg(ts::kArRegResetMode, 0x0058);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (TriggerBoard()) {
    SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x10C));
    PLL_enable(0);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CAR0134::SetSnapshotMode(int mode) {
  // An unknown mode is ignored and reported as success.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (TriggerBoard()) {
    const int st = SnapshotTriggerSetup(mode, 2000, 2000);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  // Mode 0 clears bit 10, modes 1 and 2 set it: 0x0080 becomes 0x0480. The coarse gain passes
  // through unchanged.
  const uint16_t reg30b0 =
      static_cast<uint16_t>(mode == 0 ? m_reg_30b0 & ~kTriggerBit : m_reg_30b0 | kTriggerBit);
  if (mode == 2) {
    // Written on its own so that the copy can be updated before the mode word goes out; if the
    // second write fails, the copy still matches the register.
    int st = SetSensorReg(0x30B0, reg30b0);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    m_reg_30b0 = reg30b0;
    return SetSensorReg(ts::kArRegResetMode, 0x1D90);
  }
  // Both registers go out in one list here, so the copy is updated only if the whole list
  // succeeds. The two mode words differ in bit 2, which mode 0 alone sets.
  const unsigned short regs[] = {0x30B0, reg30b0, ts::kArRegResetMode,
                                 static_cast<unsigned short>(mode == 0 ? 0x1D94 : 0x1D90)};
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_reg_30b0 = reg30b0;
  return CAMERA_STATUS_SUCCESS;
}

int CAR0134::SnapshotTrigger() {
  if (TriggerBoard()) return SetSoftTrigger();
  const int st = SetGpioVal(67, 1);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Holds the trigger line at 1 for about a millisecond, so that the pulse has a definite width.
  Sleep(1);
  return SetGpioVal(67, 0);
}
