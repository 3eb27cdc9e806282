// The design the EV76C560 (1280 x 1024) and EV76C570 (1600 x 1200) drivers
// share: 8-bit register addresses with 16-bit values, frame length from a
// pixel budget, exposure through an integration clock word that long
// exposures stretch, and an analog x digital gain coding. What differs
// between the two sensors is data (EvVariant).
#pragma once

#include <cstdint>

#include "sensors/SensorInf.h"

struct EvVariant {
  SensorTypeE colourType;
  SensorTypeE monoType;
  const char* identity;   // part name the object keeps (no colour letter)
  const char* source;     // file name of assertions
  unsigned short chipId;  // register 0x7F
  uint32_t imageMode;     // also the default preset
  uint32_t expLinesMax;
  int widthMax, heightMax;
  SensorRegList setup;          // sent before the global-shutter list (may be empty)
  SensorRegList globalShutter;
  SensorRegList rollingShutter;
  SensorRegList oneLine;
  uint16_t expClock;            // integration clock word on boards 100, 201, 203
  uint16_t expClock305;
  unsigned short clockFlags;    // bits above the clock word in register 0x84
  uint32_t frameLength;         // Init's frame length before the frame speed
  uint32_t budgets[3];          // pixels per second by speed, boards 100, 201, 203
  uint32_t budgets305[3];
  uint32_t budget305Deep;       // speed 2 on board 305 with 12-bit output
  bool inclusiveSteps;          // analog step thresholds include their bound
  bool updatesExpLinesMax;      // the frame speed sets the lines of 2 s
  unsigned short pulseWidth;    // trigger pulse width of modes 1 and 2
  bool writeMembersFirst;       // short exposures: members before both writes
};

class CEV76C5x0 : public SensorInf {
 public:
  CEV76C5x0(SensorTypeE type, imginf* inf, const EvVariant& variant);

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int Uninit() override;
  int SetImageMode(unsigned int mode) override;
  int GetExpParam(unsigned int* lineTimeNs) override;
  int SetExposureLines(unsigned int lines) override;
  int SetExposure(double us) override;
  int GetExposure(double* us) override;
  int GetExposureLineTime(double* us) override;
  int SetFrameTime(double time) override;
  int GetFrameTime(double* us) override;
  int SetFrameSpeed(int speed) override;
  int GetFrameSpeed(int* speed) override;
  int GetFrameParam(unsigned int* a, unsigned int* b) override;
  int SetResolution(int width, int height) override;
  int GetGainParam(unsigned int* min, unsigned int* max) override;
  int SetGain(unsigned int gain) override;
  int GetGain(unsigned int* gain) override;
  int SetBlackLevel(int level) override;
  int GetBlackLevel(int* level) override;
  int Enable() override;
  int Disable() override;
  int SetSnapshotMode(int mode) override;
  int SnapshotTrigger() override;
  int GetSensorType(SensorType_Tag* tag) override;
  int GetSensorCfg(_tSensorCfg* cfg) override;
  int GetImageInfo(_stImageInfo* info) override;
  int SetImageResolution(_tSdkImageResolution* res) override;
  int GetImageResolution(_tSdkImageResolution* res) override;
  int SetImageResolutionOffset(int h, int v) override;
  int GetCapability(SensorCapability& cap) override;

  int SetSensorGlobalShutter();
  int SetSensorRollingShutter();
  int SetSensorOneLine();
  int SetSensorImage();
  // Window registers 0x92..0x95; the first failing write's status.
  int SetCropWindow(unsigned short x, unsigned short y, unsigned short w, unsigned short h);

  // State the tests read back.
  uint32_t FrameLength() const { return m_frame_length; }
  uint32_t LineLength() const { return m_line_length; }
  double LineTimeNs() const { return m_line_time; }
  uint32_t ExposureLines() const { return m_exp_lines; }
  uint16_t ExposureClock() const { return m_exp_clock; }
  uint32_t PixelClock() const { return m_pclk; }
  uint16_t RowStart() const { return m_row_start; }
  uint16_t ColStart() const { return m_col_start; }

 protected:
  // Chip check shared by the two classes' static Check.
  static int CheckChip(CEV76C5x0& probe, imginf* inf, unsigned short expected);

 private:
  bool SupportedBoard();
  bool IsMono() const { return m_sensorType == m_variant.monoType; }
  unsigned short MaxClockWord() const;

  const EvVariant& m_variant;

  uint32_t mImageMode = 0;
  uint16_t m_row_start = 0;
  uint16_t m_col_start = 0;
  uint16_t m_h_offset = 0;
  uint16_t m_v_offset = 0;
  uint16_t m_read_mode = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_line_length = 0;
  uint32_t m_frame_length = 0;
  double m_frame_time = 200000000.0;
  double m_line_time = 0;
  double m_pclk_period = 0;
  uint32_t m_exp_lines = 0;
  uint32_t m_pclk = 114000000;
  uint32_t m_black_level = 0;
  uint32_t m_fov_width = 0;
  uint32_t m_fov_height = 0;
  double m_exp_time = 0;
  double m_line_time_us = 0;
  uint16_t m_exp_clock = 0;
  uint32_t m_gain = 0;
  int m_frame_speed = 2;
  SensorType_Tag m_sensor_type{};
  _tSensorCfg mSensorCfg{};
  _tSdkImageResolution m_resolution{};
  uint16_t m_data_mode = 0;
};
