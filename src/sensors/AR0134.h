// AR0134 (1280 x 960 global shutter), colour and mono. Register 0x30B0 holds
// gain and trigger bits together, so the driver keeps a copy of it.
#pragma once

#include <cstddef>

#include "sensors/ArSensor.h"

class CAR0134 : public CArSensor {
 public:
  CAR0134(SensorTypeE type, imginf* inf);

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

  // Sends the sequencer table; the status is not looked at.
  void AR0134_optimized();
  // Sends the column-correction sequence; the status is not looked at.
  void ColCorrectRetrigger();

  // The sequencer table as sent: the given rows of its 134.
  static SensorRegList SequencerTable();
  static constexpr size_t kSequencerTablePairs = 134;
  static constexpr size_t kSequencerWords = 133;

  uint16_t Reg30B0() const { return m_reg_30b0; }
  uint32_t PixelClock() const { return m_pclk; }

 private:
  bool TriggerBoard();
  bool IsMono() const { return m_sensorType == SENSOR_AR0134M; }
  int SetupBoard();

  uint16_t m_reg_30b0 = 0x0080;  // last value written to 0x30B0
};
