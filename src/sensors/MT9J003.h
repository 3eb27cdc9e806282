// Aptina MT9J003 (3664 x 2748), colour and mono, addressed through its
// 16-bit window, increment, length and clock-tree registers; FPGA type 7
// carries two sensors side by side.
#pragma once

#include "sensors/MT9SensorBase.h"

class CMT9J003 : public CMT9SensorBase {
 public:
  CMT9J003(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CMT9SensorBase::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int Uninit() override;
  int SetExposureLines(unsigned int lines) override;
  int SetExposure(double us) override;
  int SetFrameSpeed(int speed) override;
  int SetGain(unsigned int gain) override;
  int SetBlackLevel(int level) override;
  int Enable() override;
  int Disable() override;
  int SetSnapshotMode(int mode) override;
  int SnapshotTrigger() override;
  int GetImageInfo(_stImageInfo* info) override;
  int GetCapability(SensorCapability& cap) override;

  // The window members from the kept resolution, increments and ends included.
  int SetSensorImage();

  uint16_t RowEnd() const { return m_row_end; }
  uint16_t ColEnd() const { return m_col_end; }
  uint16_t ColInc() const { return m_col_inc; }
  uint16_t RowInc() const { return m_row_inc; }
  uint8_t SensorCount() const { return m_sensor_count; }

 private:
  uint16_t m_row_end = 0;  // 0x3006
  uint16_t m_col_end = 0;  // 0x3008
  uint16_t m_col_inc = 0;  // 0x0382
  uint16_t m_row_inc = 0;  // 0x0386
  uint8_t m_sensor_count = 1;
};
