// Sony IMX335 (2592 x 1944 rolling shutter), colour and mono, on USB boards
// 100, 306 and 9 and GigE board 201. It keeps the fields and small
// operations of the global-shutter family with its own register map, a
// window computed from the requested size and a 17-bit frame length.
#pragma once

#include "sensors/ImxGlobalShutter.h"

class CIMX335 : public CImxGlobalShutter {
 public:
  CIMX335(SensorTypeE type, imginf* inf);

  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);
  using CImxGlobalShutter::GetSensorType;

  int Init(InitCameraParam_Tag* param) override;
  int SetExposureLines(unsigned int lines) override;
  int SetExposure(double us) override;
  int SetBlackLevel(int level) override;
  int SetSnapshotMode(int mode) override;
  int GetCapability(SensorCapability& cap) override;

  // The window registers for a read window of width x height at (hstart,
  // vstart), in one list of 17 pairs.
  int SetCropWindow(unsigned hstart, unsigned vstart, unsigned width, unsigned height);

  uint16_t FpgaInputMode() const { return mFpgaInputMode; }

 protected:
  int SetupBoard(InitCameraParam_Tag& param) override;
  int WriteInitLists() override;
  int FrameTiming(int speed) override;

 private:
  unsigned short mFpgaInputWordBase = 0;  // the board's constant of the first input word
};
