// Sony IMX226 (4000 x 3000 rolling shutter, colour and mono) as a timing
// slave of the FPGA; long exposures stretch the FPGA frame.
#pragma once

#include "sensors/ImxFpgaTimed.h"

class CIMX226 : public CImxFpgaTimed {
 public:
  CIMX226(SensorTypeE type, imginf* inf);

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxFpgaTimed::GetSensorType;

  int Reset() override;
  int Init(InitCameraParam_Tag* param) override;
  int SetExposureLines(unsigned int lines) override;
  int SetFrameSpeed(int speed) override;
  int SetBlackLevel(int level) override;

  // The mode list of the current bit depth; HMAX 780, VMAX 3080.
  int SetSensorMode();
  int SetCropWindow(uint32_t hstart, uint32_t vstart, uint32_t width, uint32_t height);

  bool LongExposure() const { return mLongExposure != 0; }

 protected:
  void MoveCropStarts() override;

 private:
  uint8_t mLongExposure = 0;
};
