// AR0234 (1920 x 1200 global shutter), colour and mono, with skipping and
// binning; on FPGA type 106 up to four sensors are joined side by side.
#pragma once

#include "sensors/ArSensor.h"

// Only Init sets the data mode, input bits and sensor count that the FPGA words and the reported
// width depend on, so it must succeed before streaming or trigger calls.
class CAR0234 : public CArSensor {
 public:
  CAR0234(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CArSensor::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int Uninit() override;
  int SetFrameSpeed(int speed) override;
  int SetGain(unsigned int gain) override;
  int Enable() override;
  int Disable() override;
  int SetSnapshotMode(int mode) override;
  int SnapshotTrigger() override;
  int GetImageResolution(_tSdkImageResolution* res) override;
  int GetCapability(SensorCapability& cap) override;

  uint32_t PixelClock() const { return m_pclk; }
  uint8_t SensorCount() const { return m_sensor_count; }

 protected:
  uint32_t ReportedWidth() override;
  // Type 106 counts one byte per pixel whatever the format says.
  bool BytesIgnoreDepth() override { return Board() == 106; }
  void WriteMovedWindow() override;
  void KeepExtraModes(const _tSdkImageResolution& res) override;

 private:
  bool IsMono() const { return m_sensorType == SENSOR_AR0234M; }
  bool GroupA();  // FPGA types 100, 106, 201
  int SetupBoard();
  void SendModeWord(uint32_t word, unsigned short readMode);

  uint16_t m_data_mode = 0;
  // Becomes 4 on types 100, 106 and 201 and stays 0 on 305; Enable and Disable merge it into their
  // words.
  uint16_t m_input_cfg = 0;
  // On type 106 Init replaces this with the number of selected sensors, 1 to 4.
  uint8_t m_sensor_count = 1;
};
