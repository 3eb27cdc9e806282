// The member set and the plain accessors that the MT9 family and the two
// OmniVision drivers share, with the board reset steps, the window geometry
// and the gain coding several of them use. Each driver keeps its own values.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "sensors/SensorInf.h"

namespace tavo {
namespace sensor {

// One step of a board's hardware reset.
struct ResetStep {
  enum Kind : uint8_t {
    kGpio,       // SetGpioDir(pin, 0), then SetGpioVal(pin, value)
    kGpioVal,    // SetGpioVal(pin, value) alone
    kGpioDir,    // SetGpioDir(pin, value) alone
    kWait,       // host wait of `value` ms
    kFpgaPulse,  // FPGA register 15 bit 16 cleared, 10 ms, set again
  };
  Kind kind;
  uint8_t pin;
  uint16_t value;
};
// Runs the steps in order; the first failing call ends the run with its status.
int RunResetSteps(imginf& device, std::initializer_list<ResetStep> steps);

// Global gain coding shared by MT9P031, MT9M001 and OV5640: gain in
// thousandths to the 16-bit code, and the gain a code gives. Gains above 8x
// step by 1x in the code's high byte, which saturates at 0xFF.
uint32_t Mt9GainCode(uint32_t gain);
uint32_t Mt9GainDecode(uint32_t code);

constexpr unsigned int kMediaMono8 = 0x01080000;
constexpr unsigned int kMediaMono12 = 0x01100005;
constexpr unsigned int kMediaBayerGR8 = 0x01080008;
constexpr unsigned int kMediaBayerGR12 = 0x01100010;

}  // namespace sensor
}  // namespace tavo

class CMT9SensorBase : public SensorInf {
 public:
  int SetImageMode(unsigned int mode) override;
  int GetExpParam(unsigned int* lineTimeNs) override;
  int GetExposure(double* us) override;
  int GetExposureLineTime(double* us) override;
  int SetFrameTime(double time) override;
  int GetFrameTime(double* us) override;
  int GetFrameSpeed(int* speed) override;
  int GetFrameParam(unsigned int* a, unsigned int* b) override;
  int SetResolution(int width, int height) override;
  int GetGainParam(unsigned int* min, unsigned int* max) override;
  int GetGain(unsigned int* gain) override;
  int GetBlackLevel(int* level) override;
  int GetSensorType(SensorType_Tag* tag) override;
  int GetSensorCfg(_tSensorCfg* cfg) override;
  int GetImageInfo(_stImageInfo* info) override;
  int SetImageResolution(_tSdkImageResolution* res) override;
  int GetImageResolution(_tSdkImageResolution* res) override;

  // State the tests read back.
  unsigned int ImageMode() const { return mImageMode; }
  uint16_t RowStart() const { return m_row_start; }
  uint16_t ColStart() const { return m_col_start; }
  uint32_t LineLength() const { return m_line_length; }
  uint32_t FrameLength() const { return m_frame_length; }
  double FrameTimeNs() const { return m_frame_time; }
  double LineTimeNs() const { return m_line_time; }
  double PixelClockPeriodNs() const { return m_pclk_period; }
  uint32_t GainCode() const { return m_gain_code; }
  uint32_t ExposureLines() const { return m_exp_lines; }
  uint32_t PixelClock() const { return m_pclk; }
  uint8_t PixelClockDivider() const { return m_pclk_div; }
  uint32_t PadV() const { return m_img_pad_v; }
  uint32_t PadH() const { return m_img_pad_h; }

 protected:
  CMT9SensorBase(SensorTypeE type, imginf* inf) : SensorInf(type, inf) {}

  // The geometry members from m_resolution: sizes, offsets (rounded down to
  // even when `evenOffsets`), starts = offset + the sensor's first active
  // row / column, both address modes = the read mode. Lengths stay the
  // driver's.
  void TakeWindow(uint16_t firstRow, uint16_t firstCol, bool evenOffsets = true);
  // Fills `info` for frames of `width` pixels: bytes doubled unless the
  // format's bits-per-pixel byte is 8.
  int FillImageInfo(_stImageInfo* info, uint32_t width) const;
  // SetFpgaImageParam for the programmed window, memory mode from the
  // transfer mode.
  int WriteFpgaWindow(uint32_t fpgaWidth, emImageTransferMode transferMode);
  // The identity record from the static table, or an empty one.
  void FillIdentity(SensorTypeE type, const char* name, const char* sizeClass);
  void SetExposeLimits(uint32_t aeMin, uint32_t aeMax, uint32_t gainMin, uint32_t gainMax,
                       uint32_t linesMax);
  void SetRangeLimits(int heightMax, int widthMax, uint32_t modeMask0);
  // Line timing from a pixel clock in Hz: period, line = lineClocks periods,
  // frame = m_frame_length lines, line time in us.
  void TimeLines(double pixelClockHz, double lineClocks);
  // The FPGA side of SetSnapshotMode on a board with FPGA triggers: the
  // trigger words for modes 0..2 and, for the triggered modes 1 and 2, the
  // pulse width (pulseWidth, 50000). Returns the first failing status.
  int TriggerBoardSnapshot(int mode, unsigned short input, unsigned short pulseWidth);
  // Boards 301 and 302 take FPGA input configuration words without bit 0.
  static unsigned short InputCfgWord(int board, unsigned short word) {
    return board == 301 || board == 302 ? static_cast<unsigned short>(word & ~1u) : word;
  }

  uint32_t mImageMode = 0;
  uint16_t m_row_start = 0;
  uint16_t m_col_start = 0;
  uint16_t m_h_offset = 0;
  uint16_t m_v_offset = 0;
  uint16_t m_row_mode = 0;
  uint16_t m_col_mode = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_line_length = 0;
  uint32_t m_frame_length = 0;
  double m_frame_time = 200000000.0;
  double m_line_time = 0;
  double m_pclk_period = 0;
  uint32_t m_gain_code = 0;
  uint32_t m_exp_lines = 0;
  uint32_t m_pclk = 0;
  uint8_t m_pclk_div = 0;
  uint32_t m_img_pad_v = 0;
  uint32_t m_img_pad_h = 0;
  uint32_t m_black_level = 0;
  uint32_t m_fov_width = 0;
  uint32_t m_fov_height = 0;
  double m_exp_time = 0;
  double m_line_time_us = 0;
  uint32_t m_gain = 0;
  int m_frame_speed = 2;
  SensorType_Tag m_sensor_type{};
  _tSensorCfg mSensorCfg{};
  _tSdkImageResolution m_resolution{};
};
