// Sony IMX392 (1920 x 1200 global shutter), colour and mono. Board 106
// combines up to four sensors side by side into one wide image; the other
// boards the sensor is built into have no known line timing.
#pragma once

#include "sensors/ImxGlobalShutter.h"

class CIMX392 : public CImxGlobalShutter {
 public:
  CIMX392(SensorTypeE type, imginf* inf);

  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxGlobalShutter::GetSensorType;

  int SetBlackLevel(int level) override;
  // Moves the window start under a register hold; the driver's window
  // fields stay as they are.
  int SetImageResolutionOffset(int x, int y) override;

 protected:
  int SetupBoard(InitCameraParam_Tag& param) override;
  int WriteInitLists() override;
  int SetupWindow() override;
  int CheckRequestedWindow(const _tSdkImageResolution& r) override;
  int FrameTiming(int speed) override;
};
