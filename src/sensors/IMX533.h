// Sony IMX533 (3008 x 3008, colour) as a timing slave of the FPGA on boards
// 107 and 201, with normal, long (stretched frame) and super-long (timed
// gate) exposures.
#pragma once

#include <cstdint>

#include "sensors/SonySlaveSensor.h"

class CIMX533 : public CSonySlaveSensor {
 public:
  CIMX533(SensorTypeE type, imginf* inf, ExposureTimerOps* timers = nullptr);
  // The timer goes before anything of the driver does.
  ~CIMX533() override { StopExposureTimer(); }

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CSonySlaveSensor::GetSensorType;

  // Rows of the settings list as the sensor is brought up with it.
  static constexpr int kSettingsPairs = 74;

  // Digital step (0x003E), analog code (12 bits over 4095) and achieved gain
  // of a request in thousandths, capped at `maxGain`.
  struct GainSetting {
    uint32_t digital, code, achieved;
  };
  static GainSetting GainFor(uint32_t gain, uint32_t maxGain);

  int Init(InitCameraParam_Tag* param) override;
  int SetExposureLines(unsigned int lines) override;
  int SetGain(unsigned int gain) override;
  int SetImageResolutionOffset(int h, int v) override;

  uint32_t ExposureMode() const { return mExposureMode; }

 private:
  int WriteWindow();
  int WriteLongExposure(unsigned short frameCode);
  void RestartCycleForTrigger() override;
  bool InSuperLongExposure() override { return mExposureMode == 2; }

  uint32_t mExposureMode = 0;  // 0 normal, 1 long, 2 super-long
};
