// AR0130 (1280 x 960 colour rolling shutter) on the USB and GigE boards,
// including the board whose image doubles the line (FPGA type 303).
#pragma once

#include <cstddef>

#include "sensors/ArSensor.h"

class CAR0130C : public CArSensor {
 public:
  CAR0130C(SensorTypeE type, imginf* inf);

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

  // The initialisation table as sent: the given rows of its 102.
  static SensorRegList InitTable();
  static constexpr size_t kInitTablePairs = 102;
  static constexpr size_t kSequencerWords = 79;

 protected:
  uint32_t ReportedWidth() override;
  bool BytesIgnoreDepth() override;

 private:
  bool TriggerBoard();
  int SetupBoard();
};
