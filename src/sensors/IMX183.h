// Sony IMX183 (5472 x 3648 rolling shutter, colour and mono) as a timing
// slave of the FPGA, with three read modes chosen by the preset.
#pragma once

#include "sensors/ImxFpgaTimed.h"

class CIMX183 : public CImxFpgaTimed {
 public:
  CIMX183(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxFpgaTimed::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int SetExposureLines(unsigned int lines) override;
  int SetFrameSpeed(int speed) override;

  // Read mode of the current preset: its list, HMAX and VMAX.
  int SetSensorMode();
  int SetCropWindow(uint32_t hstart, uint32_t vstart, uint32_t width, uint32_t height);
};
