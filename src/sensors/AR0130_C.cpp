/*
 * Brings a rolling-shutter sensor up on boards that differ in reset lines, PLL bytes and FPGA
 * words, with Board() choosing the branch in each step. Init is the main path: it checks the
 * window, resets, sets up the board, derives the geometry, then sends the register tables, clock,
 * FPGA frame size and starting exposure. Check needs only the reset and an ID read, done on a
 * temporary object. After Init, Enable and Disable switch the FPGA input word, while
 * SetSnapshotMode picks the sensor's mode and SnapshotTrigger raises a trigger.
 */
#include "sensors/AR0130_C.h"

#include <memory>

#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace ts = tavo::sensor;

namespace {

constexpr const char* kSource = "src/AR0130_C";
// Takes the register half of a pair, so a delay fills one row just as a write does; the size check
// below counts it as a row.
constexpr unsigned short P = kSensorRegPause;
constexpr unsigned short kSeq = 0x3086;  // sequencer program port

// Initialisation table: the sequencer load (0x3088 then its words through
// 0x3086) and the analog set-up. Only the first three and last two of the
// 79 sequencer words are known here; the others are not sent.
constexpr unsigned short kInitTable[] = {
    0x3088, 0x8000,
    kSeq, 0x0225, kSeq, 0x5050, kSeq, 0x2D26,
    kSeq, 0x2C2C, kSeq, 0x2C2C,
    0x309E, 0x0000, 0x30E4, 0x6372, 0x30E2, 0x7253, 0x30E0, 0x5470, 0x30E6, 0xC4CC,
    0x30E8, 0x8050, P, 10,
    0x3082, 0x0029, 0x301E, 0x00C8, 0x3EDA, 0x0F03, 0x3EDE, 0xC005, 0x3ED8, 0x09EF,
    0x3EE2, 0xA46B, 0x3EE0, 0x047D, 0x3EDC, 0x0070, 0x3044, 0x0404, 0x3EE6, 0x8303,
    0x3EE4, 0xD208, 0x3ED6, 0x00BD, 0x30B0, 0x1300, 0x30D4, 0xE007, 0x301A, 0x10D8};
constexpr size_t kKnownSequencerWords = 5;
// With two values per row this is 2 * (102 - 79 + 5) = 56 values, or 28 rows. Adding or dropping a
// sequencer word without changing kKnownSequencerWords stops the build.
static_assert(sizeof kInitTable / sizeof kInitTable[0] ==
                  2 * (CAR0130C::kInitTablePairs - CAR0130C::kSequencerWords +
                       kKnownSequencerWords),
              "every row but the unknown sequencer words");

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;

constexpr CArSensor::GeometryRule kGeometry{2, 0, 1430, 12};

// This board is absent from TriggerBoard, so Enable and Disable reach it in a branch of its own,
// with fixed input words that leave out m_fpgaFormatBits.
bool LineDoublingBoard(int board) { return board == 303; }

}  // namespace

// The paddings set here last until Init, where SetupBoard replaces both.
CAR0130C::CAR0130C(SensorTypeE type, imginf* inf) : CArSensor(type, inf, kGeometry) {
  SetOutPixelFormat(kMediaBayerGR8);
  mImageMode = 5;
  m_pclk = 48000000;
  m_img_pad_h = 500;
  m_img_pad_v = 50;
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 10;
  e.uAeTargetMax = 160;
  // Gains are in thousandths: 1000 is unity, the value Init stores in m_gain, and 10000 is
  // tenfold.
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

SensorRegList CAR0130C::InitTable() { return kInitTable; }

int CAR0130C::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  // Another type is refused before the shared lookup, so tag stays unwritten in that case.
  if (type != SENSOR_AR0130) return CAMERA_STATUS_NO_SENSOR;
  return SensorInf::GetSensorType(type, tag);
}

int CAR0130C::Check(SensorTypeE type, imginf* inf) {
  CAR0130C probe(type, inf);
  // The reset must come before the ID read because it ends by setting the I2C configuration. A
  // failed reset or read returns its own status, which keeps a bus error distinct from a wrong
  // chip.
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = inf->ReadSensorReg(ts::kArRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return id == 0x2402 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CAR0130C::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT(kSource, m_sensorType == SENSOR_AR0130);
  cap.bMonoSensor = 0;
  cap.uDefaultResolution = 5;
  // Bit n offers preset n: 0x213F sets bits 0 to 5, 8 and 13. The default preset, 5, must be among
  // them.
  cap.uResolutionMask = 0x213F;
  cap.uDefGainR = 177;
  cap.uDefGainG = 128;
  cap.uDefGainB = 177;
  // Board 0 offers the 8-bit format alone; the other boards add the 12-bit one.
  if (Board() == 0)
    cap.vecMediaTypes = {kMediaBayerGR8};
  else
    cap.vecMediaTypes = {kMediaBayerGR8, kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

// Decides the trigger route: true means SnapshotTrigger asks the FPGA, false means it pulses GPIO
// 67. Enable, Disable and SetSnapshotMode use the same answer to decide whether the FPGA takes
// part.
bool CAR0130C::TriggerBoard() {
  switch (Board()) {
    case 1: case 2: case 3: case 9: case 200: case 201: case 203:
    case 300: case 301: case 302: case 305:
      return true;
    default:
      return false;
  }
}

// A 1280-pixel window is reported as 2560 on the doubling board. m_width itself stays at 1280,
// since Init computes the sensor's column end from it.
uint32_t CAR0130C::ReportedWidth() { return LineDoublingBoard(Board()) ? 2 * m_width : m_width; }
bool CAR0130C::BytesIgnoreDepth() { return LineDoublingBoard(Board()); }

// ---------------------------------------------------------------------- reset

int CAR0130C::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  // Each known board has its own reset wiring. An unlisted board gets no pulse but still has its
  // I2C configuration set below.
  switch (Board()) {
    case 100:
      if ((st = ts::PulseGpioReset(*m_pInf, 28)) != 0) return st;
      Sleep(10);
      break;
    case 1: case 2: case 3: case 9:
      if ((st = ts::PulseGpioReset(*m_pInf, 23)) != 0) return st;
      Sleep(10);
      break;
    case 300: case 301: case 302: case 303: case 305:
      // GPIO 65, 23 and 71 all go to 0, then only 23 and 71 return to 1; 65 stays at 0.
      if ((st = ts::SetGpioLevels(*m_pInf, {65, 23, 71}, 0, true)) != 0) return st;
      Sleep(10);
      if ((st = ts::SetGpioLevels(*m_pInf, {23, 71}, 1, false)) != 0) return st;
      Sleep(10);
      break;
    case 0:
      // Here 66 is the line that is released after 100 ms, while 65 is left at 0.
      if ((st = ts::SetGpioLevels(*m_pInf, {66, 65}, 0, true)) != 0) return st;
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
  if ((st = SetSensorI2CCfg(0x20, 0x22)) != 0) return st;
  Sleep(20);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

int CAR0130C::SetupBoard() {
  struct Row {
    uint32_t padH, padV;
    bool pll;
    unsigned char b[8];
  };
  const int board = Board();
  Row row{400, 10, false, {}};
  // Idle form of the input word. Enable sends the same word with 0x80 added (0x8C), and Disable
  // sends it with 0x100 instead (0x10C).
  unsigned short input = static_cast<unsigned short>(m_fpgaFormatBits | 0x0C);
  bool trigger = true;
  switch (board) {
    case 100:
      row = {10, 10, true, {0x18, 1, 2, 2, 0x0D, 0x0D, 0x0D, 0x08}};
      break;
    case 1: case 2: case 3:
      row = {20, 10, true, {0x1A, 1, 2, 2, 0x0D, 0x0D, 0x0D, 0x0B}};
      break;
    case 9: case 300: case 301: case 302: case 305:
      row = {20, 10, false, {}};
      break;
    case 303:
      row = {200, 10, false, {}};
      // The doubling board idles at 0, goes to 0x84 in Enable and returns to 0 in Disable. It gets
      // no trigger configuration.
      input = 0;
      trigger = false;
      break;
    case 200: case 201: case 203:
      row = {10, 10, true, {0x18, 1, 3, 3, 0x12, 0x10, 0x24, 0x24}};
      // These boards idle without the format bits; Enable supplies them with its own word.
      input = 0x0C;
      break;
    default: {
      // Leaves the function early: no PLL, input word or trigger configuration is sent to such a
      // board.
      m_img_pad_h = 400;
      m_img_pad_v = 10;
      // Boards without FPGA triggers take the soft trigger on GPIO 67.
      return ts::SetGpioLevels(*m_pInf, {67}, 0, true);
    }
  }
  m_img_pad_h = row.padH;
  m_img_pad_v = row.padV;
  int st = CAMERA_STATUS_SUCCESS;
  // The PLL gets 20 ms to settle before the FPGA input is configured.
  if (row.pll) {
    st = PLL_Setting(row.b[0], row.b[1], row.b[2], row.b[3], row.b[4], row.b[5], row.b[6],
                     row.b[7]);
    if (st != CAMERA_STATUS_SUCCESS) return st;
    Sleep(20);
  }
  if ((st = SetFpgaInputCfg(input)) != 0) return st;
  if (trigger) st = SetTriggerCfg(0, 0, 1, 0);
  return st;
}

int CAR0130C::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  // Null parameters and a bad window are refused before the reset, so such a call leaves the
  // hardware as it was.
  int st = CheckWindow(param->sResolution);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);
  if ((st = SetupBoard()) != 0) return st;

  // Must precede the window table, which reads the line and frame lengths, start position and size
  // from members.
  SetImageResolution(&param->sResolution);
  SetSensorImage();

  // Software reset, with 50 ms for the sensor to restart before the next write. It has to come
  // before kInitTable, because a reset would discard the loaded settings.
  if ((st = SetSensorReg(ts::kArRegResetMode, 0x0001)) != 0) return st;
  Sleep(50);
  if ((st = SetSensorReg(ts::kArRegResetMode, 0x10D8)) != 0) return st;
  Sleep(10);
  if ((st = SetSensorRegs(kInitTable)) != 0) return st;
  Sleep(10);
  if ((st = SetSensorReg(ts::kArRegResetMode, 0x10D8)) != 0) return st;
  Sleep(10);

  // End addresses are inclusive, hence the - 1: a start of 0 and a width of 1280 give a column end
  // of 1279.
  ts::RegPairs window;
  window.Add(0x3058, 0x0020).Add(0x305A, 0x0020).Add(0x30BA, 0x0000).Add(0x3012, 0x02A0)
      .Add(0x3032, 0x0000)
      .Add(ts::kArRegLineLength, m_line_length)
      .Add(ts::kArRegFrameLength, m_frame_length)
      .Add(ts::kArRegColStart, m_col_start)
      .Add(ts::kArRegRowStart, m_row_start)
      .Add(ts::kArRegColEnd, m_col_start + m_width - 1)
      .Add(ts::kArRegRowEnd, m_row_start + m_height - 1);
  if ((st = SetSensorRegs(window)) != 0) return st;
  // Binning word: the modes are always 0 on this sensor.
  if ((st = SetSensorReg(0x3032, 0)) != 0) return st;
  constexpr unsigned short kDigital[] = {0x3032, 0x0000, 0x3064, 0x1802, 0x3028, 0x0000};
  if ((st = SetSensorRegs(kDigital)) != 0) return st;
  if ((st = SetFrameSpeed(param->iFrameSpeed)) != 0) return st;
  st = SetFpgaImageParam(0, 0, static_cast<unsigned short>(m_width),
                         static_cast<unsigned short>(m_height), static_cast<unsigned short>(m_width),
                         static_cast<unsigned short>(m_height), ts::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;

  m_exp_lines = 100;
  m_gain_code = 0x20;
  // Must follow SetFrameSpeed, which leaves 0x1300 in 0x30B0. The values 0x0000 and 0xD208 are
  // those SetGain sends for step 0, so they match the unity m_gain stored below.
  constexpr unsigned short kStartExposure[] = {0x3012, 100, 0x305E, 0x0020, 0x30B0, 0x0000,
                                               0x3EE4, 0xD208};
  if ((st = SetSensorRegs(kStartExposure)) != 0) return st;
  Sleep(10);
  // m_line_time is in nanoseconds and the results are in microseconds: a 30000 ns line gives 30
  // us, and 100 lines give 3000 us.
  m_exp_time = 100 * m_line_time / 1000.0;
  m_line_time_us = m_line_time / 1000.0;
  m_gain = 1000;
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

int CAR0130C::SetFrameSpeed(int speed) {
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  // Stored before the write, so it holds the requested speed even if the sensor refuses; the pixel
  // clock is applied only on success.
  m_frame_speed = speed;
  unsigned short pre = 4, mul = 32;
  switch (Board()) {
    case 100: case 200: case 201: case 203:
      pre = 8, mul = 99;
      break;
    case 1: case 2: case 3: case 9: case 300: case 301: case 302: case 305:
      pre = 4, mul = 36;
      break;
    default:
      break;
  }
  // Pairs with kPixelClock below by index: speed 0 has divider 4 and 12 MHz, speed 2 has divider 1
  // and 48 MHz. The two tables must change together.
  constexpr unsigned short kDivider[] = {4, 2, 1};
  ts::RegPairs clock;
  clock.Add(ts::kArRegResetMode, 0x10D8).Add(0x31D0, 0x0001).Add(0x302C, kDivider[speed])
      .Add(0x302A, 0x0008).Add(0x302E, pre).Add(0x3030, mul).Add(0x30B0, 0x1300)
      .Add(ts::kArRegResetMode, 0x10D8);
  const int st = SetSensorRegs(clock);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  constexpr double kPixelClock[] = {12e6, 24e6, 48e6};
  ApplyPixelClock(kPixelClock[speed]);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CAR0130C::SetGain(unsigned int gain) {
  // Per step: coarse analog gain in 0x30B0, the 1.25x column gain in 0x3EE4.
  constexpr unsigned short kCoarse[] = {0x00, 0x00, 0x10, 0x10, 0x20, 0x20, 0x30, 0x30};
  // Indexes kCoarse, so it must lie between 0 and 7. Two neighbouring steps share a coarse value
  // and the odd one adds the column gain: step 3 sends 0x10 with 0xD308.
  const int step = ts::ArGainStep(gain);
  const unsigned short column = step % 2 ? 0xD308 : 0xD208;
  const unsigned short regs[] = {0x30B0, kCoarse[step], 0x3EE4, column};
  const int st = SetSensorRegs(regs);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Keeps the gain of the chosen step rather than the requested one, and only once the sensor has
  // accepted it.
  m_gain = ts::ArGainStepValue(step);
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CAR0130C::Enable() {
  // A refused input word means no stream, so its status is the result.
  if (TriggerBoard()) return SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x8C));
  if (LineDoublingBoard(Board())) return SetFpgaInputCfg(0x84);
  return CAMERA_STATUS_SUCCESS;
}

int CAR0130C::Disable() {
  // Statuses are ignored so that the later steps still run when the sensor does not answer. The
  // FPGA input is changed before its PLL is switched off.
  SetSensorReg(ts::kArRegResetMode, 0x0058);
  if (TriggerBoard()) {
    SetFpgaInputCfg(static_cast<unsigned short>(m_fpgaFormatBits | 0x10C));
    PLL_enable(0);
  } else if (LineDoublingBoard(Board())) {
    SetFpgaInputCfg(0);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CAR0130C::SetSnapshotMode(int mode) {
  constexpr unsigned short kResetModeOf[] = {0x1D94, 0x0D90, 0x1D90};
  // An unknown mode changes nothing and counts as success, unlike an unknown speed in
  // SetFrameSpeed.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  if (TriggerBoard()) {
    // The FPGA side is prepared first; if that fails, the sensor keeps its present mode.
    const int st = SnapshotTriggerSetup(mode, 1, 2000);
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return SetSensorReg(ts::kArRegResetMode, kResetModeOf[mode]);
}

int CAR0130C::SnapshotTrigger() {
  if (TriggerBoard()) return SetSoftTrigger();
  // One pulse, 1 then 0. Returning to 0 readies the line for the next rising edge.
  const int st = SetGpioVal(67, 1);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetGpioVal(67, 0);
}
