// The members and operations the AR0130, AR0134, AR0144 and AR0234 drivers
// share: window geometry from the resolution request, integration lines in
// register 0x3012, line timing from the pixel clock, the trigger set-up of the
// snapshot modes and the accessors. Each driver keeps its own constants.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "sensors/SensorInf.h"

class CArSensor : public SensorInf {
 public:
  // How a driver places the window on the sensor and sizes the frame.
  struct GeometryRule {
    uint16_t rowStartExtra;   // first active row after the offset
    uint16_t colStartExtra;   // first active column after the offset
    uint32_t minLineLength;   // shortest line in pixel clocks (0: none)
    uint32_t frameExtraLines; // lines beyond height and vertical blanking
  };

  CArSensor(SensorTypeE type, imginf* inf, const GeometryRule& rule);

  int Uninit() override;
  int SetImageMode(unsigned int mode) override;
  int GetExpParam(unsigned int* lineTimeNs) override;
  int SetExposureLines(unsigned int lines) override;
  int SetExposure(double us) override;
  int GetExposure(double* us) override;
  int GetExposureLineTime(double* us) override;
  int SetFrameTime(double time) override;
  int GetFrameTime(double* us) override;
  int GetFrameSpeed(int* speed) override;
  int GetFrameParam(unsigned int* a, unsigned int* b) override;
  int SetResolution(int width, int height) override;
  int GetGainParam(unsigned int* min, unsigned int* max) override;
  int GetGain(unsigned int* gain) override;
  int SetBlackLevel(int level) override;
  int GetBlackLevel(int* level) override;
  int GetSensorType(SensorType_Tag* tag) override;
  int GetSensorCfg(_tSensorCfg* cfg) override;
  int GetImageInfo(_stImageInfo* info) override;
  int SetImageResolution(_tSdkImageResolution* res) override;
  int GetImageResolution(_tSdkImageResolution* res) override;
  int SetImageResolutionOffset(int x, int y) override;

  // Geometry members from the kept resolution request; writes nothing.
  int SetSensorImage();

  // State the tests read back.
  uint16_t RowStart() const { return m_row_start; }
  uint16_t ColStart() const { return m_col_start; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t LineLength() const { return m_line_length; }
  uint32_t FrameLength() const { return m_frame_length; }
  double LineTimeNs() const { return m_line_time; }
  double PixelClockPeriodNs() const { return m_pclk_period; }
  double FrameTimeNs() const { return m_frame_time; }
  uint32_t ExposureLines() const { return m_exp_lines; }
  uint32_t GainCode() const { return m_gain_code; }
  uint32_t HorizontalPad() const { return m_img_pad_h; }
  uint32_t VerticalPad() const { return m_img_pad_v; }

 protected:
  int Board() { return Fpga_GetType(); }
  // Windows come from applications: refused with -6 and a log line unless
  // they lie on the sensor (sResolutionRange of mSensorCfg).
  int CheckWindow(const _tSdkImageResolution& r) const;
  // Period, line and frame time from the pixel clock and the lengths.
  void ApplyPixelClock(double pixelClockHz, double lineFactor = 1.0);
  // Trigger configuration of snapshot modes 0..2 with the pulse widths of
  // modes 1 and 2; the first failing status.
  int SnapshotTriggerSetup(int mode, unsigned short pulseMode1, unsigned short pulseMode2);
  // Width GetImageInfo reports, and whether its byte count ignores the
  // format's depth (boards that join or double lines).
  virtual uint32_t ReportedWidth() { return m_width; }
  virtual bool BytesIgnoreDepth() { return false; }
  // Window registers SetImageResolutionOffset writes (statuses ignored).
  virtual void WriteMovedWindow();
  // Resolution fields a driver keeps beyond the common seven.
  virtual void KeepExtraModes(const _tSdkImageResolution&) {}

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

 private:
  GeometryRule m_rule;
};

namespace tavo {
namespace sensor {

// Registers of the AR family.
constexpr unsigned short kArRegRowStart = 0x3002;
constexpr unsigned short kArRegColStart = 0x3004;
constexpr unsigned short kArRegRowEnd = 0x3006;
constexpr unsigned short kArRegColEnd = 0x3008;
constexpr unsigned short kArRegFrameLength = 0x300A;
constexpr unsigned short kArRegLineLength = 0x300C;
constexpr unsigned short kArRegIntegration = 0x3012;
constexpr unsigned short kArRegResetMode = 0x301A;
constexpr unsigned short kArRegChipId = 0x3000;

// The eight gain steps the AR0130 and AR0134 snap a request down to
// (1.0, 1.25, 2, 2.5, 4, 5, 8, 10); the index 0..7 of the step.
int ArGainStep(unsigned int gainThousandths);
uint32_t ArGainStepValue(int step);

// GPIO lines driven to one level; `setDirection` makes each an output first.
int SetGpioLevels(imginf& device, std::initializer_list<unsigned char> pins, unsigned char level,
                  bool setDirection);

}  // namespace sensor
}  // namespace tavo
