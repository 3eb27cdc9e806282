#include "camera/CameraParameterBuilder.h"

#include "tavo_camera_status.h"

namespace {

constexpr uint32_t kDefaultJitterTime = 50000;
constexpr uint32_t kDefaultStrobePulseWidth = 1000;
constexpr uint32_t kDefaultGigePacketSize = 9000;

void RestoreOutputLine(_tOutputLine& line, uint8_t mode) {
  line.bOutputIOMode = mode;
  line.bOutputIOState = 0;
  line.uStrobeMode = 0;
  line.uStrobeDelayTime = 0;
  line.uStrobePolarity = 1;
  line.uStrobePulseWidth = kDefaultStrobePulseWidth;
  line.uPwmHighTime = 0;
  line.uPwmPeriod = 0;
}

}  // namespace

int CameraParameterBuilder::CameraParameterInit(int mode) {
  m_paramMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraParameterBuilder::CameraRestoreParameter(CameraParam03* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  param->uMagic = TAVO_PARAM_MAGIC;
  param->uVersion = TAVO_PARAM_VERSION;
  _tDevLoadMode& mode = param->sLoadMode;
  if (mode.sIspAe.iLightFrequency < 1 || mode.sIspAe.iLightFrequency > 2)
    mode.sIspAe.iLightFrequency = 1;
  mode.bDeadPixel = 1;
  mode.bWdrState = 0;
  param->uTriggerFrameCount = 1;
  param->uTriggerDelayTime = 0;
  param->sInputLine[0].bInputIOMode = INPUT_IO_MODE_TRIGGER;
  param->sInputLine[0].uTriggerSignalType = 1;
  param->sInputLine[0].uTriggerJitterTime = kDefaultJitterTime;
  param->sInputLine[1].bInputIOMode = INPUT_IO_MODE_GENERAL;
  param->sInputLine[1].uTriggerSignalType = 1;
  param->sInputLine[1].uTriggerJitterTime = kDefaultJitterTime;
  RestoreOutputLine(param->sOutputLine[0], OUTPUT_IO_MODE_STROBE);
  for (int i = 1; i < 4; ++i) RestoreOutputLine(param->sOutputLine[i], OUTPUT_IO_MODE_GENERAL);
  param->uGigePacketSize = kDefaultGigePacketSize;
  param->iTransferMode = 0;
  param->uGigePacketDelay = 0;
  param->iStartValue = -1;
  return CAMERA_STATUS_SUCCESS;
}

// TODO(parameter files): reading group files comes with the parameter-file
// reader; until then no group file is ever found, so cameras open with the
// defaults of CameraRestoreParameter and of the camera.
int CameraParameterBuilder::CameraLoadParameter(int mode, int team, const _tDevInfo* info,
                                                const char* dir, CameraParam03* param,
                                                uint16_t* lutR, uint16_t* lutG, uint16_t* lutB) {
  (void)mode;
  (void)team;
  (void)info;
  (void)dir;
  (void)lutR;
  (void)lutG;
  (void)lutB;
  if (!param) return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_FILE_IO_FAILED;
}
