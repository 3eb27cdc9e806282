// Parameter groups and files of a camera: the default values of the settings
// record, the names of group files, and writing and reading parameter files.
#pragma once

#include <cstddef>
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
  static constexpr int kLutEntries = 4096;
  static constexpr size_t kRecordSize = sizeof(CameraParam03);
  static constexpr size_t kLutBytes = 3 * kLutEntries * sizeof(uint16_t);
  static constexpr size_t kFileSizeV3 = kRecordSize + kLutBytes;  // 25784
  static constexpr size_t kRecordSizeV2 = 1092;
  static constexpr size_t kLegacyRecordSize = 1628;
  static constexpr size_t kLegacySkip = 256;
  static constexpr size_t kMaxPath = 512;

  CameraParameterBuilder() = default;
  virtual ~CameraParameterBuilder() = default;

  // Stores the naming word of the camera's configuration; nothing reads it.
  int CameraParameterInit(int mode);
  // Writes the default values into the record and leaves every other byte.
  int CameraRestoreParameter(CameraParam03* param);
  // dir "/" name "_Cfg" suffix ".bin"; the name taken from the camera is
  // made safe for one path component. -6 when it does not fit in `size`.
  static int CameraBuildParameterFilePath(char* path, size_t size, const char* dir, int mode,
                                          int team, const _tDevInfo* info);
  // Stamps magic and version 3 into the record and writes it and the three
  // curves; the file appears under `path` only once it is complete.
  int WriteParameterFile(const char* path, CameraParam03* param, const uint16_t* lutR,
                         const uint16_t* lutG, const uint16_t* lutB);
  // Reads a version-3, version-2 or legacy file. The record and the curves
  // change only when the whole file is good.
  int ReadParameterFile(const char* path, CameraParam03* param, uint16_t* lutR, uint16_t* lutG,
                        uint16_t* lutB);
  int CameraSaveParameter(const char* dir, CameraParam03* param, int mode, int team,
                          const _tDevInfo* info, const uint16_t* lutR, const uint16_t* lutG,
                          const uint16_t* lutB);
  // Loads group `team` named by `mode` from `dir` into the record and the
  // three custom curves.
  int CameraLoadParameter(int mode, int team, const _tDevInfo* info, const char* dir,
                          CameraParam03* param, uint16_t* lutR, uint16_t* lutG, uint16_t* lutB);
  int CameraSaveParameterToFile(const char* path, CameraParam03* param, const uint16_t* lutR,
                                const uint16_t* lutG, const uint16_t* lutB);
  int CameraReadParameterFromFile(const char* path, CameraParam03* param, uint16_t* lutR,
                                  uint16_t* lutG, uint16_t* lutB);

  int ParameterMode() const { return m_paramMode; }

 private:
  int m_paramMode = 0;
};
