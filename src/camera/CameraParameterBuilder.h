// Parameter groups and files of a camera: the default values of the settings
// record, and loading a group by naming mode and team.
#pragma once

#include <cstdint>

#include "tavo_camera_types.h"

// Parameter groups (teams); every value not listed is group A.
enum {
  PARAMETER_TEAM_A = 0,
  PARAMETER_TEAM_B = 1,
  PARAMETER_TEAM_C = 2,
  PARAMETER_TEAM_D = 3,
  PARAMETER_TEAM_SAVE = 255
};

// How group files are named; every value not listed names them by model.
enum { PARAM_MODE_BY_MODEL = 0, PARAM_MODE_BY_NAME = 1, PARAM_MODE_BY_SN = 2 };

class CameraParameterBuilder {
 public:
  CameraParameterBuilder() = default;
  virtual ~CameraParameterBuilder() = default;

  // Stores the naming word of the camera's configuration; nothing reads it.
  int CameraParameterInit(int mode);
  // Writes the default values into the record and leaves every other byte.
  int CameraRestoreParameter(CameraParam03* param);
  // Loads group `team` named by `mode` from `dir` into the record and the
  // three custom curves.
  int CameraLoadParameter(int mode, int team, const _tDevInfo* info, const char* dir,
                          CameraParam03* param, uint16_t* lutR, uint16_t* lutG, uint16_t* lutB);

  int ParameterMode() const { return m_paramMode; }

 private:
  int m_paramMode = 0;
};
