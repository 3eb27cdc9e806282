// Sony IMX206 (4608 x 3456 rolling shutter, colour) as a timing slave of
// the FPGA; the frame speed picks the sensor clock, custom windows are
// cropped on the sensor.
#pragma once

#include "sensors/ImxFpgaTimed.h"

class CIMX206 : public CImxFpgaTimed {
 public:
  CIMX206(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxFpgaTimed::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int SetExposureLines(unsigned int lines) override;
  int SetFrameSpeed(int speed) override;

  // Read mode of the current preset and bit depth: its list, HMAX and VMAX.
  int SetSensorMode();
  int SetCropWindow(uint32_t hstart, uint32_t vstart, uint32_t width, uint32_t height);
};
