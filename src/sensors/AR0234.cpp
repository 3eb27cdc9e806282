/*
 * Drives one AR0234, or up to four joined on FPGA type 106, by sending register lists to the
 * sensor and matching configuration words to the FPGA. Init is the main path: it checks the
 * window, resets, sets up the board, derives the geometry, then sends the start, clock, window and
 * analog lists before exposure and gain. The FPGA type selects the reset sequence, clock list and
 * input words, and Reset refuses types it has no case for. The line time computed in SetFrameSpeed
 * converts exposures to lines, so the clock must be set before the exposure.
 */
#include "sensors/AR0234.h"

#include <bitset>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "sensors/SensorCommon.h"
#include "tavo_camera_status.h"

namespace ts = tavo::sensor;

namespace {

constexpr const char* kSource = "src/AR0234";
constexpr unsigned short P = kSensorRegPause;

constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;
constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;

// Rows and columns start 8 past the requested offset. The zeros mean no minimum line length and no
// extra frame lines here; SetFrameSpeed applies its own minimum line.
constexpr CArSensor::GeometryRule kGeometry{8, 8, 0, 0};

constexpr unsigned short kRegReadMode = 0x3040;
constexpr unsigned short kRegPllMultiplier = 0x3030;
constexpr unsigned short kRegGlobalGain = 0x305E;
constexpr uint32_t kMaxGain = 16000;
constexpr uint32_t kGainUnit = 128;  // code of 1.0
// Equals the widest window plus its padding, 1920 + 528, so narrower windows are timed with the
// same line as a full-width one.
constexpr uint32_t kMinLineClocks = 2448;
constexpr unsigned short kReadModeSkip = 0x0000;
constexpr unsigned short kReadModeBin = 0x3000;
constexpr unsigned short kReadModeBinSum = 0x3020;

// The P entry is a pause of 100 between two writes, not a register, but it still occupies one
// pair.
constexpr unsigned short kStart[] = {0x301A, 0x00D9, P, 100, 0x3F4C, 0x121F, 0x3F4E, 0x121F,
                                     0x3F50, 0x0B81, 0x31E0, 0x0003, 0x31E0, 0x0003,
                                     0x31AC, 0x0A0A};
constexpr unsigned short kSequencer305[] = {0x3088, 0x81C6, 0x3086, 0x3D02, 0x3028, 0x0000};
constexpr unsigned short kTiming[] = {0x3044, 0x0410, 0x3094, 0x03D4, 0x3096, 0x0480,
                                      0x30BA, 0x7602, 0x30FE, 0x002A};
// Order matters because some registers are written more than once and the last value stays: 0x3ECC
// gets 0x6E42 and then 0x0E42, and 0x3ED2 gets 0xFA86 and later 0xAA86. Do not sort the list or
// drop repeats.
constexpr unsigned short kAnalog[] = {
    0x31DE, 0x0410, 0x3ED6, 0x1435, 0x3ED8, 0x9865, 0x3EDA, 0x7698, 0x3EDC, 0x99FF,
    0x3EE2, 0xBB88, 0x3EE4, 0x8836, 0x3EF0, 0x1CF0, 0x3EF2, 0x0000, 0x3EF8, 0x6166,
    0x3EFA, 0x3333, 0x3EFC, 0x6634, 0x3276, 0x05DC, 0x3F00, 0x9D05, 0x3ED2, 0xFA86,
    0x3EEE, 0xA4FE, 0x30BA, 0x7602, 0x3180, 0xC24F, 0x3ECC, 0x6E42, 0x3ECC, 0x0E42,
    0x3EEC, 0x0C0C, 0x3EE8, 0xAAE4, 0x3EE6, 0x3363, 0x3EE6, 0x3363, 0x3EE8, 0xAAE4,
    0x3EE8, 0xAAE4, 0x3102, 0x5000, 0x3060, 0x000D, 0x3ED0, 0xFF44, 0x3ED2, 0xAA86,
    0x3ED4, 0x031F, 0x3EEE, 0xA4AA};
constexpr unsigned short kAnalogGain[] = {0x3060, 0x000D};
// The lists are flat register/value sequences, so one lost word would shift every later pair;
// these checks stop the build instead.
static_assert(sizeof kStart / sizeof kStart[0] == 2 * 8, "8 pairs with the pause");
static_assert(sizeof kTiming / sizeof kTiming[0] == 2 * 5, "5 pairs");
static_assert(sizeof kAnalog / sizeof kAnalog[0] == 2 * 32, "32 pairs");

// Clock lists by board. The multiplier word (0x3030) of the single-sensor
// and parallel lists is replaced by the board's or the window's M.
constexpr unsigned short kClock201[] = {
    0x31AE, 0x0204, 0x3030, 0x008A, 0x302E, 9, 0x302C, 2, 0x302A, 5, 0x3038, 2, 0x3036, 0x000A,
    0x31B0, 0x0069, 0x31B2, 0x004E, 0x31B4, 0x4207, 0x31B6, 0x21D2, 0x31B8, 0x704A,
    0x31BA, 0x0289, 0x31BC, 0x8B87, 0x31D0, 0};
constexpr unsigned short kClockJoined[] = {
    0x31AE, 0x0204, 0x3030, 0x0064, 0x302E, 6, 0x302C, 4, 0x302A, 5, 0x3038, 4, 0x3036, 0x000A,
    0x31B0, 0x002F, 0x31B2, 0x002C, 0x31B4, 0x1144, 0x31B6, 0x00C7, 0x31B8, 0x3047,
    0x31BA, 0x0103, 0x31BC, 0x8583, 0x31D0, 0};
constexpr unsigned short kClockParallel[] = {0x3030, 0x0012, 0x302E, 3, 0x302C, 1, 0x302A, 5,
                                             0x3038, 1, 0x3036, 0x000A, 0x30B0, 0x0028,
                                             0x31AE, 0x0200, 0x31D0, 0};
static_assert(sizeof kClock201 / sizeof kClock201[0] == 2 * 15, "15 pairs");
static_assert(sizeof kClockJoined / sizeof kClockJoined[0] == 2 * 15, "15 pairs");
static_assert(sizeof kClockParallel / sizeof kClockParallel[0] == 2 * 9, "9 pairs");

}  // namespace

CAR0234::CAR0234(SensorTypeE type, imginf* inf) : CArSensor(type, inf, kGeometry) {
  SetOutPixelFormat(IsMono() ? kMediaMono8 : kMediaBayerGR8);
  mImageMode = 21;
  m_img_pad_h = 528;
  m_img_pad_v = 22;
  _tExpose& e = mSensorCfg.sExpose;
  e.uAeTargetMin = 10;
  e.uAeTargetMax = 160;
  e.uAnalogGainMin = 1000;
  e.uAnalogGainMax = 10000;
  e.uExpLinesMin = 1;
  e.uExpLinesMax = 9600;
  // CheckWindow reads the maximum width and height and the minimum width from here, so Init
  // depends on these being filled in by the constructor.
  _tResolutionRange& r = mSensorCfg.sResolutionRange;
  r.iHeightMax = 1200;
  r.iHeightMin = 32;
  r.iWidthMax = 1920;
  r.iWidthMin = 32;
  r.uModeMask0 = 1;
  r.uBinSumModeMask = IsMono() ? 5 : 0;
  r.uModeMask2 = 5;
  r.uModeMask3 = 0;
}

int CAR0234::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  if (type != SENSOR_AR0234M && type != SENSOR_AR0234C) return CAMERA_STATUS_NO_SENSOR;
  return SensorInf::GetSensorType(type, tag);
}

// Identifies the sensor with a temporary driver object. Reset comes first because it also makes
// the I2C setting, and a board type it does not support ends the probe with that status before any
// ID is read.
int CAR0234::Check(SensorTypeE type, imginf* inf) {
  // The joined board answers no chip-ID read of one sensor.
  if (inf->Fpga_GetType() == 106) return CAMERA_STATUS_SUCCESS;
  CAR0234 probe(type, inf);
  int st = probe.Reset();
  if (st != CAMERA_STATUS_SUCCESS) return st;
  unsigned short id = 0;
  st = inf->ReadSensorReg(ts::kArRegChipId, &id);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  return id == 0x0A56 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_DEVICE_MISMATCH;
}

int CAR0234::GetCapability(SensorCapability& cap) {
  TAVO_ASSERT(kSource, m_sensorType == SENSOR_AR0234M || m_sensorType == SENSOR_AR0234C);
  const bool mono = IsMono();
  cap.bMonoSensor = mono ? 1 : 0;
  cap.uDefaultResolution = 21;
  // Bit 33 lies beyond 32 bits, so the shifts must be done on a 64-bit value.
  cap.uResolutionMask = (uint64_t{1} << 21) | (uint64_t{1} << 33);
  cap.uDefGainR = mono ? 128 : 161;
  cap.uDefGainG = 128;
  cap.uDefGainB = mono ? 128 : 193;
  const unsigned int eight = mono ? kMediaMono8 : kMediaBayerGR8;
  const int board = Board();
  // Only 8-bit formats are offered on these boards; for type 106 this agrees with
  // BytesIgnoreDepth, which counts one byte per pixel.
  if (board == 0 || board == 106)
    cap.vecMediaTypes = {eight};
  else
    cap.vecMediaTypes = {eight, mono ? kMediaMono12 : kMediaBayerGR12};
  return CAMERA_STATUS_SUCCESS;
}

bool CAR0234::GroupA() {
  const int board = Board();
  return board == 100 || board == 106 || board == 201;
}

uint32_t CAR0234::ReportedWidth() { return Board() == 106 ? m_sensor_count * m_width : m_width; }

// Called by the base SetImageResolution after the common fields are kept. Init later reads both
// modes from m_resolution to choose the read mode.
void CAR0234::KeepExtraModes(const _tSdkImageResolution& res) {
  m_resolution.uBinSumMode = res.uBinSumMode;
  m_resolution.uBinMode = res.uBinMode;
}

int CAR0234::GetImageResolution(_tSdkImageResolution* res) {
  CArSensor::GetImageResolution(res);
  if (res) res->uBinMode = m_resolution.uBinMode;
  return CAMERA_STATUS_SUCCESS;
}

// Leaves the line and frame length registers alone, unlike the base version. The end registers are
// inclusive, hence the - 1: offset 100 and width 640 give columns 108 to 747.
void CAR0234::WriteMovedWindow() {
  SetSensorReg(ts::kArRegColStart, m_col_start);
  SetSensorReg(ts::kArRegRowStart, m_row_start);
  SetSensorReg(ts::kArRegColEnd, static_cast<unsigned short>(m_col_start + m_width - 1));
  SetSensorReg(ts::kArRegRowEnd, static_cast<unsigned short>(m_row_start + m_height - 1));
}

// Replaces the base version, which would write 0x0058 to the reset register; here the sensor is
// left as it is.
int CAR0234::Uninit() { return CAMERA_STATUS_SUCCESS; }

// ---------------------------------------------------------------------- reset

int CAR0234::Reset() {
  int st = CAMERA_STATUS_SUCCESS;
  switch (Board()) {
    case 100: case 106:
      if ((st = ts::PulseGpioReset(*m_pInf, 28)) != 0) return st;
      Sleep(10);
      break;
    case 201:
      if ((st = ts::PulseFpgaReset(*m_pInf)) != 0) return st;
      Sleep(10);
      break;
    case 305:
      // Pins 23 and 71 become outputs and are held low for 10 ms before going high. The second
      // call skips the direction because they are outputs by then.
      if ((st = ts::SetGpioLevels(*m_pInf, {23, 71}, 0, true)) != 0) return st;
      Sleep(10);
      if ((st = ts::SetGpioLevels(*m_pInf, {23, 71}, 1, false)) != 0) return st;
      Sleep(10);
      if ((st = ts::SetGpioLevels(*m_pInf, {65}, 0, true)) != 0) return st;
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if ((st = SetSensorI2CCfg(0x20, 0x22)) != 0) return st;
  Sleep(10);
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- init

int CAR0234::SetupBoard() {
  struct Row {
    unsigned char b[8];
    unsigned int waitMs;
    unsigned short inputBits;
    bool inputCfg;  // m_input_cfg = 4
  };
  Row row{};
  switch (Board()) {
    case 100: case 106:
      row = {{0x1B, 1, 1, 1, 0x08, 0x1A, 0x0D, 0x06}, 20, 0x44, true};
      break;
    case 201:
      row = {{0x12, 1, 1, 1, 0x18, 0x0C, 0x04, 0x1B}, 10, 0x44, true};
      break;
    case 305:
      row = {{0x0C, 1, 0x0B, 0x07, 0x17, 0x17, 0x17, 0x17}, 10, 0x0C, false};
      break;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
  m_img_pad_h = 528;
  m_img_pad_v = 22;
  int st = PLL_Setting(row.b[0], row.b[1], row.b[2], row.b[3], row.b[4], row.b[5], row.b[6],
                       row.b[7]);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(row.waitMs);
  // The 4 is already contained in the 0x44 written below; keeping it in m_input_cfg lets Enable
  // and Disable repeat it. Type 305 leaves the member alone and has its 0x0C inside the constants
  // 0x8C and 0x4C.
  if (row.inputCfg) m_input_cfg = 4;
  st = SetFpgaInputCfg(static_cast<unsigned short>(m_data_mode | m_fpgaFormatBits | row.inputBits));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  return SetTriggerCfg(0, 0, 1, 0);
}

// Only words 1 and 3 write anything, giving increments 3 and 7 in both 0x30A2 and 0x30A6. Any
// other word keeps what was set before.
void CAR0234::SendModeWord(uint32_t word, unsigned short readMode) {
  if (word != 1 && word != 3) return;
  const unsigned short increment = word == 3 ? 7 : 3;
  const unsigned short regs[] = {kRegReadMode, readMode, 0x30A2, increment, 0x30A6, increment};
  SetSensorRegs(regs);
}

int CAR0234::Init(InitCameraParam_Tag* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  int st = CheckWindow(param->sResolution);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if ((st = Reset()) != 0) return st;
  SetOutPixelFormat(param->uMediaType);
  m_data_mode = 1;
  if ((st = SetupBoard()) != 0) return st;

  if (Board() == 106) {
    // The low four bits select the sensors, and the caller's structure is changed to the masked
    // value. For example 0x1B becomes 0x0B, which counts as three sensors.
    param->uParam108 &= 0x0F;
    // The count must be known before SetFrameSpeed, which picks a different clock list for more
    // than one sensor, and before the FPGA is told the joined width.
    m_sensor_count = static_cast<uint8_t>(std::bitset<4>(param->uParam108).count());
    if (m_sensor_count == 0) {
      TLOG_Q("no sensor selected on the joined board\n");
      return CAMERA_STATUS_PARAMETER_INVALID;
    }
    WriteFpgaReg(0x28, param->uParam108);
  } else {
    m_sensor_count = 1;
  }

  SetImageResolution(&param->sResolution);
  // Fills the start, size and length members that SetFrameSpeed and the window list read.
  SetSensorImage();

  if ((st = SetSensorRegs(kStart)) != 0) return st;
  if ((st = SetSensorReg(0x30B0, IsMono() ? 0x00A8 : 0x0028)) != 0) return st;
  Sleep(20);
  if (Board() == 305 && (st = SetSensorRegs(kSequencer305)) != 0) return st;
  SetFrameSpeed(param->iFrameSpeed);

  // Both increments are set back to 1 here, so the mode words have to follow this list or their
  // increments would be lost. The integration value is a starting point that SetExposure replaces
  // at the end.
  ts::RegPairs window;
  window.Add(ts::kArRegRowStart, m_row_start)
      .Add(ts::kArRegColStart, m_col_start)
      .Add(ts::kArRegRowEnd, m_row_start + m_fov_height - 1)
      .Add(ts::kArRegColEnd, m_col_start + m_fov_width - 1)
      .Add(0x3064, 0x1802).Add(0x30A2, 0x0001).Add(0x30A6, 0x0001)
      .Add(ts::kArRegFrameLength, m_frame_length)
      .Add(ts::kArRegLineLength, 0x0264)
      .Add(ts::kArRegIntegration, 0x02DC);
  if ((st = SetSensorRegs(window)) != 0) return st;
  // A later word overrides the read mode of an earlier one.
  SendModeWord(m_resolution.uReadMode, kReadModeSkip);
  SendModeWord(m_resolution.uBinMode, kReadModeBin);
  SendModeWord(m_resolution.uBinSumMode, kReadModeBinSum);
  if (GroupA() && (st = SetSensorReg(0x3786, 0x0006)) != 0) return st;
  if ((st = SetSensorRegs(kTiming)) != 0) return st;
  if ((st = SetSensorRegs(kAnalog)) != 0) return st;
  if ((st = SetSensorRegs(kAnalogGain)) != 0) return st;
  // The FPGA gets the joined size first and the size of one sensor after it: three sensors of 1280
  // columns give 3840 and 1280.
  st = SetFpgaImageParam(0, 0, static_cast<unsigned short>(m_sensor_count * m_width),
                         static_cast<unsigned short>(m_height), static_cast<unsigned short>(m_width),
                         static_cast<unsigned short>(m_height), ts::kFrameMemoryBytes,
                         static_cast<unsigned char>(GetCapReadMode(param->iTransferMode)));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // Needs the line time from SetFrameSpeed. On type 201 a line lasts about 14.78 us, so 10000 us
  // comes to roughly 676 lines.
  SetExposure(10000.0);
  SetGain(1000);
  return CAMERA_STATUS_SUCCESS;
}

// --------------------------------------------------------------------- timing

int CAR0234::SetFrameSpeed(int speed) {
  const int board = Board();
  // Clock list, multiplier M, divisors D1 and D2 and the input clock.
  const unsigned short* list = kClockParallel;
  size_t words = sizeof kClockParallel / sizeof kClockParallel[0];
  uint32_t mul = 0, d1 = 3, d2 = 1;
  double input = 24e6;
  if (board == 201 || ((board == 100 || board == 106) && m_sensor_count <= 1)) {
    list = kClock201, words = sizeof kClock201 / sizeof kClock201[0];
    mul = board == 201 ? 138 : 232, d1 = 9, d2 = 2, input = 27e6;
  } else if (board == 100 || board == 106) {
    list = kClockJoined, words = sizeof kClockJoined / sizeof kClockJoined[0];
    mul = 100, d1 = 6, d2 = 4, input = 27e6;
  } else if (m_fpgaFormatBits == 32) {
    mul = 18;
  } else {
    // A narrower field of view gets a faster clock, with 1280 as the floor: 1920 columns give M =
    // 38, and 1280 or fewer give 57.
    mul = 72960 / (m_fov_width > 1280 ? m_fov_width : 1280);
  }
  ts::RegPairs clock;
  for (size_t i = 0; i + 1 < words; i += 2)
    clock.Add(list[i], list[i] == kRegPllMultiplier ? mul : list[i + 1]);
  const int st = SetSensorRegs(clock);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (speed < 0 || speed > 2) return CAMERA_STATUS_PARAMETER_INVALID;

  // The frame is lengthened from the window's own length, so repeated calls
  // do not compound.
  constexpr uint32_t kFrameFactor[] = {4, 2, 1};
  SetSensorImage();
  // Speed 2 keeps the window's own length and speed 0 makes it four times as long: 1200 rows plus
  // 22 of padding are 1222 lines, or 4888 at speed 0.
  m_frame_length *= kFrameFactor[speed];
  m_frame_speed = speed;
  // Type 201 gives 27 MHz * 138 / 9 / 2 / 5 = 41.4 MHz. The last divisor is the 5 in register
  // 0x302A of each list.
  const double pixelClock = input * mul / d1 / d2 / 5;
  m_pclk = tavo::SaturateCast<uint32_t>(pixelClock);
  const uint32_t line = m_line_length > kMinLineClocks ? m_line_length : kMinLineClocks;
  m_pclk_period = tavo::SafeDiv(1e9, pixelClock);
  // Except on type 305 a line takes a quarter of the counted clocks: 2448 / 4 = 612, which is the
  // 0x0264 Init writes as line length.
  m_line_time = line * m_pclk_period * (board == 305 ? 1.0 : 0.25);
  m_frame_time = m_frame_length * m_line_time;
  m_line_time_us = m_line_time / 1000.0;
  return CAMERA_STATUS_SUCCESS;
}

// ----------------------------------------------------------------------- gain

int CAR0234::SetGain(unsigned int gain) {
  const uint32_t g = gain > kMaxGain ? kMaxGain : gain;
  const uint32_t code = g * kGainUnit / 1000;
  const int st = SetSensorReg(kRegGlobalGain, static_cast<unsigned short>(code));
  if (st != CAMERA_STATUS_SUCCESS) return st;
  m_gain_code = code;
  // Reports the gain the truncated code stands for, not the request: 2345 gives code 300 and is
  // read back as 2343. Both members change only after the register write succeeded.
  m_gain = code * 1000 / kGainUnit;
  return CAMERA_STATUS_SUCCESS;
}

// ------------------------------------------------------------- stream, trigger

int CAR0234::Enable() {
  if (GroupA())
    return SetFpgaInputCfg(
        static_cast<unsigned short>(m_data_mode | m_fpgaFormatBits | m_input_cfg | 0xC0));
  if (Board() == 305)
    return SetFpgaInputCfg(static_cast<unsigned short>(m_data_mode | m_fpgaFormatBits | 0x8C));
  return CAMERA_STATUS_SUCCESS;
}

// Writes the sensor's reset register before changing the FPGA input word; a failed write ends the
// sequence there.
int CAR0234::Disable() {
  int st = SetSensorReg(ts::kArRegResetMode, 0x2058);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  if (GroupA()) {
    st = SetFpgaInputCfg(
        static_cast<unsigned short>(m_data_mode | m_fpgaFormatBits | m_input_cfg | 0x140));
    if (st != CAMERA_STATUS_SUCCESS) return st;
    PLL_enable(0);
  } else if (Board() == 305) {
    st = SetFpgaInputCfg(static_cast<unsigned short>(m_data_mode | m_fpgaFormatBits | 0x4C));
    if (st != CAMERA_STATUS_SUCCESS) return st;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CAR0234::SetSnapshotMode(int mode) {
  const bool groupA = GroupA();
  // An unsupported board or a mode outside 0 to 2 is ignored and reported as success, with nothing
  // written.
  if ((!groupA && Board() != 305) || mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const int st = SnapshotTriggerSetup(mode, 2000, 2000);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  const unsigned short continuous = groupA ? 0x205C : 0x30DC;
  // Both triggered words set bit 0x0100 and clear bit 0x0004 compared with the continuous word of
  // the same board.
  const unsigned short triggered = groupA ? 0x2158 : 0x31D8;
  return SetSensorReg(ts::kArRegResetMode, mode == 0 ? continuous : triggered);
}

int CAR0234::SnapshotTrigger() {
  if (!GroupA() && Board() != 305) return CAMERA_STATUS_SUCCESS;
  return SetSoftTrigger();
}
