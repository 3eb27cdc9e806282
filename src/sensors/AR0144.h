// AR0144 (1280 x 800 mono global shutter) on the GigE board that carries
// four of them and joins their images side by side (FPGA type 201 only).
#pragma once

#include "sensors/ArSensor.h"

class CAR0144 : public CArSensor {
 public:
  CAR0144(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CArSensor::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int SetFrameSpeed(int speed) override;
  int SetGain(unsigned int gain) override;
  int Enable() override;
  int Disable() override;
  int SetSnapshotMode(int mode) override;
  int SnapshotTrigger() override;
  int GetCapability(SensorCapability& cap) override;

  uint32_t PixelClock() const { return m_pclk; }
  uint8_t SensorCount() const { return m_sensor_count; }

 protected:
  uint32_t ReportedWidth() override { return m_sensor_count * m_width; }

 private:
  bool OwnBoard() { return Board() == 201; }
  unsigned short InputWord(unsigned short flow) const {
    return static_cast<unsigned short>(m_fpgaFormatBits | m_data_mode | m_input_cfg | flow);
  }

  uint16_t m_input_cfg = 0;
  uint16_t m_data_mode = 0;
  uint8_t m_sensor_count = 4;
};
