// Sony IMX264 (2448 x 2048 global shutter), colour and mono, on USB board
// 100 and GigE boards 201 and 203. The IMX265 is the same driver with its
// own constants.
#pragma once

#include <cstdint>

#include "sensors/ImxGlobalShutter.h"

class CIMX264 : public CImxGlobalShutter {
 public:
  CIMX264(SensorTypeE type, imginf* inf);

  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxGlobalShutter::GetSensorType;

 protected:
  // HMAX of 8-bit output on board 100 and on the GigE boards; 12-bit doubles it.
  struct LineLengths {
    uint32_t usb;
    uint32_t gige;
  };
  CIMX264(SensorTypeE type, imginf* inf, const tavo::sensor::ImxGsModel& model,
          SensorRegList commonList, LineLengths hmax);

  int SetupBoard(InitCameraParam_Tag& param) override;
  int WriteInitLists() override;
  int SetupWindow() override;
  int FrameTiming(int speed) override;

 private:
  SensorRegList mCommonList;
  LineLengths mLineLengths;
};
