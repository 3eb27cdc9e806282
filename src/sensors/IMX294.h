// Sony IMX294 (4144 x 2822, colour) as a timing slave of the FPGA on boards
// 107 and 201.
#pragma once

#include <cstdint>

#include "sensors/SonySlaveSensor.h"

class CIMX294 : public CSonySlaveSensor {
 public:
  CIMX294(SensorTypeE type, imginf* inf, ExposureTimerOps* timers = nullptr);
  // The timer goes before anything of the driver does.
  ~CIMX294() override { StopExposureTimer(); }

  static int Check(SensorTypeE type, imginf* inf);
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CSonySlaveSensor::GetSensorType;

  // Rows of the settings list as the sensor is brought up with it.
  static constexpr int kSettingsPairs = 174;

  // Analog code (11 bits over 2048), digital step and achieved gain of a
  // request in thousandths, capped at `maxGain`.
  struct GainSetting {
    uint32_t code, digital, achieved;
  };
  static GainSetting GainFor(uint32_t gain, uint32_t maxGain);

  int Init(InitCameraParam_Tag* param) override;
  int SetExposureLines(unsigned int lines) override;
  int SetGain(unsigned int gain) override;

  uint16_t FpgaHStart() const { return mFpgaHStart; }

 private:
  int SetCropWindow(uint16_t hs, uint16_t vs, uint32_t w, uint32_t h);
  void RestartCycleForTrigger() override;
  bool InSuperLongExposure() override { return HasTimer(); }

  uint16_t mFpgaHStart = 0;
  uint16_t mFpgaVStart = 0;
};
