// The controller's parameter groups and files: saving the settings record and
// the three custom curves under a group or a path, and loading them back into
// the running camera.
#include <cstring>
#include <functional>
#include <vector>

#include "camera/CameraControl.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

// Copies of the three custom curves: taken with the record so that a save
// writes one consistent state, or filled by a read and handed on only once
// the record is accepted.
struct LutCopy {
  // Indexed by the same channel number that CustomLut takes. The vectors are empty until Take or
  // Read fills them, and CopyTo relies on that to tell an unused copy from a filled one.
  std::vector<uint16_t> lut[3];

  // All or nothing: the three pointers are tested before the first vector is assigned, so a
  // missing curve leaves the earlier contents as they were. Each pointer must lead to at least
  // kLutEntries values.
  bool Take(const uint16_t* r, const uint16_t* g, const uint16_t* b) {
    if (!r || !g || !b) return false;
    lut[0].assign(r, r + CameraControl::kLutEntries);
    lut[1].assign(g, g + CameraControl::kLutEntries);
    lut[2].assign(b, b + CameraControl::kLutEntries);
    return true;
  }
  template <class ReadFn>
  int Read(CameraParam03& rec, ReadFn read) {
    // The reader gets bare pointers, so the vectors need their full length before it runs. Entries
    // that it does not write stay zero.
    for (auto& l : lut) l.assign(CameraControl::kLutEntries, 0);
    return read(&rec, lut[0].data(), lut[1].data(), lut[2].data());
  }
  void CopyTo(uint16_t* dst, int channel) const {
    // The byte count comes from the stored vector, so dst needs room for kLutEntries values. A
    // null dst or an unfilled channel is skipped without an error.
    if (dst && !lut[channel].empty())
      std::memcpy(dst, lut[channel].data(), lut[channel].size() * sizeof(uint16_t));
  }
};

}  // namespace

int CameraControl::CameraSetParameterMode(int mode) {
  // Only the record changes here. The running camera keeps its settings, and the mode matters at
  // the next group save or load, which reads it from the record.
  m_cameraParam.sLoadMode.iParamMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetParameterMode(int* mode) {
  if (mode) *mode = m_cameraParam.sLoadMode.iParamMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetCurrentParameterGroup(int* team) {
  if (team) *team = m_cameraParam.sLoadMode.iParamTeam;
  return CAMERA_STATUS_SUCCESS;
}

// Saves twice from one snapshot: first under the current mode and the given team, then under
// PARAM_MODE_BY_MODEL with PARAMETER_TEAM_SAVE. The second save is tried only after the first has
// succeeded, and a failure of the second does not undo the first.
int CameraControl::CameraSaveParameter(int team) {
  // The record and curves are copied under the lock: a setter on another
  // thread cannot leave a mix of old and new values in the file.
  CameraParam03 rec;
  LutCopy luts;
  int mode = 0;
  {
    CtrlLock lock(m_ctrlLock);
    // The team and the stamps go into the live record before it is copied, so that the copy
    // carries them too. The given team is therefore the current group from here on, whatever the
    // writes below return.
    m_cameraParam.sLoadMode.iParamTeam = team;
    m_cameraParam.uMagic = TAVO_PARAM_MAGIC;
    m_cameraParam.uVersion = TAVO_PARAM_VERSION;
    rec = m_cameraParam;
    mode = rec.sLoadMode.iParamMode;
    if (!luts.Take(CustomLut(0), CustomLut(1), CustomLut(2))) return CAMERA_STATUS_FAILED;
  }
  // Works on the local record and curves, so the writing happens after m_ctrlLock has been
  // released and setters need not wait for it.
  auto save = [&](int m, int t) {
    return mParamBuilder.CameraSaveParameter(m_paramDir, &rec, m, t, &m_devInfo,
                                             luts.lut[0].data(), luts.lut[1].data(),
                                             luts.lut[2].data());
  };
  if (save(mode, team) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_FAILED;
  if (save(PARAM_MODE_BY_MODEL, PARAMETER_TEAM_SAVE) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSaveParameterToFile(const char* path) {
  if (!path) return CAMERA_STATUS_PARAMETER_INVALID;
  CameraParam03 rec;
  LutCopy luts;
  {
    CtrlLock lock(m_ctrlLock);
    m_cameraParam.uMagic = TAVO_PARAM_MAGIC;
    m_cameraParam.uVersion = TAVO_PARAM_VERSION;
    rec = m_cameraParam;
    if (!luts.Take(CustomLut(0), CustomLut(1), CustomLut(2))) return CAMERA_STATUS_FAILED;
  }
  const int r = mParamBuilder.CameraSaveParameterToFile(path, &rec, luts.lut[0].data(),
                                                        luts.lut[1].data(), luts.lut[2].data());
  // The builder's own error code is folded into CAMERA_STATUS_FAILED, so callers can tell a null
  // path from a failed write but not one write error from another.
  return r == CAMERA_STATUS_SUCCESS ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

// Sets up exposure, white balance and ISP from whatever m_cameraParam holds now. It has to run
// after the record is replaced and before CameraStartPlay, which is where ApplyParameterRecord and
// RollBack place it.
void CameraControl::InitProcessingFromRecord() {
  _tDevLoadMode& mode = m_cameraParam.sLoadMode;
  mExposure.CameraExposureInit(&m_devCfg.sSensorCfg.sExpose, &mode.sIspAe, 0);
  mWb.CameraWhiteBalanceInit(&mode.sIspWb, m_devCfg.sRgbGainRange,
                             static_cast<int>(m_ispCapability[2]),
                             static_cast<int>(m_ispCapability[1]));
  mIsp.CameraISPInit(&mode, static_cast<int>(m_ispCapability[0]), m_cameraParam.iBayerAlgMode,
                     m_inputMediaType);
}

// For callers that have already changed m_cameraParam and kept the earlier record in `before`. The
// result is that of the first start: a rollback that brings the camera back still reports the
// failure of the new settings.
int CameraControl::RestartOrRollBack(const CameraParam03& before, bool reinit) {
  const int r = CameraStartPlay(true);
  if (r != CAMERA_STATUS_SUCCESS) RollBack(before, reinit, r);
  return r;
}

void CameraControl::RollBack(const CameraParam03& before, bool reinit, int failure) {
  // The camera did not stream with the new settings: it goes back to the
  // ones it streamed with, so that it is not left without frames.
  TLOG_Q("restart failed:%d, the earlier settings are restored\n", failure);
  // A failed start is followed by a close before the record is swapped, so the second start begins
  // from a closed device with the old values.
  CloseCameraDevice();
  m_cameraParam = before;
  // Needed when the processing modules were set up from the rejected record; otherwise they would
  // keep its values while m_cameraParam already holds the earlier ones.
  if (reinit) InitProcessingFromRecord();
  if (CameraStartPlay(true) != CAMERA_STATUS_SUCCESS)
    TLOG_Q("restart with the earlier settings failed\n");
}

// Expects the new record in m_cameraParam and the old one in `before`. beforeLuts is either null,
// which leaves the curves alone, or the first of three vectors in channel order.
int CameraControl::ApplyParameterRecord(const CameraParam03& before,
                                        const std::vector<uint16_t>* beforeLuts) {
  CloseCameraDevice();
  InitProcessingFromRecord();
  if (m_bDevCfgValid) mParamBuilder.CameraParameterInit(m_devProperty.iParameterMode);
  const int r = CameraStartPlay(true);
  if (r == CAMERA_STATUS_SUCCESS) return r;
  // The curves go back with the record they were loaded with.
  if (beforeLuts)
    for (int c = 0; c < 3; ++c)
      if (uint16_t* lut = CustomLut(c))
        std::memcpy(lut, beforeLuts[c].data(), beforeLuts[c].size() * sizeof(uint16_t));
  // Comes after the curves are back, because RollBack starts the camera again and the earlier
  // record should meet its own curves.
  RollBack(before, true, r);
  return r;
}

int CameraControl::CheckLoadedRecord(CameraParam03& rec) const {
  // A record of another kind of camera, or one with a value its setter
  // refuses, changes nothing.
  if (rec.uDeviceClass != m_devInfo.uDeviceClass) {
    TLOG_T("CameraLoadParameter Fail!!!\n");
    return CAMERA_STATUS_PARAMETER_MISMATCH;
  }
  return Rules().CheckRecord(rec);
}

// Reads into staging copies, checks, and only then touches live state. The curves are installed
// here, but the accepted record is handed back in `rec`, and the caller must assign it to
// m_cameraParam.
int CameraControl::LoadCheckedRecord(const RecordReader& read, CameraParam03& rec) {
  LutCopy luts;
  int r = luts.Read(rec, read);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  r = CheckLoadedRecord(rec);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  // The first write to the live curves. Moving it above the check would leave curves from a
  // refused file in use with the old record.
  for (int c = 0; c < 3; ++c) luts.CopyTo(CustomLut(c), c);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::LoadCheckedGroup(int mode, int team, CameraParam03& rec) {
  return LoadCheckedRecord(
      [&](CameraParam03* p, uint16_t* r0, uint16_t* r1, uint16_t* r2) {
        return mParamBuilder.CameraLoadParameter(mode, team, &m_devInfo, m_paramDir, p, r0, r1,
                                                 r2);
      },
      rec);
}

int CameraControl::RestoreFactoryParameters() {
  _tDevLoadMode& mode = m_cameraParam.sLoadMode;
  // CameraRestoreParameter works on the whole record, so the selected mode and team are kept aside
  // and put back at the end: restoring defaults must not switch the user to another group.
  const int paramMode = mode.iParamMode;
  const int paramTeam = mode.iParamTeam;
  mParamBuilder.CameraRestoreParameter(&m_cameraParam);
  const int r = CameraGetCameraDevParam();
  // The two configuration statuses are let through as well, so a camera without a configuration
  // can still be given its defaults.
  if (r != CAMERA_STATUS_SUCCESS && r != CAMERA_STATUS_NO_DEVICE_CONFIG &&
      r != CAMERA_STATUS_INIT_WITHOUT_CONFIG) {
    TLOG_T("CameraGetCameraDevParam err:%d\n", r);
    mode.iParamMode = paramMode;
    mode.iParamTeam = paramTeam;
    return CAMERA_STATUS_FAILED;
  }
  RefreshSensorCfg();
  m_cameraParam.bAeWinVisible = 0;
  m_cameraParam.bWbWinVisible = 0;
  m_cameraParam.uAeStatMode = 1;
  m_cameraParam.uWbStatSwitch = 1;
  if (m_devCfg.pMediaTypeDesc && m_devCfg.iMediaTypeDesc > 0)
    m_cameraParam.uSensorOutFormat = m_devCfg.pMediaTypeDesc[0].uMediaType;
  m_cameraParam.iTransferMode = 0;
  mode.bDeadPixel = 1;
  mode.sIspWb.uGainR = m_devMiscInfo.uDefGainR;
  mode.sIspWb.uGainG = m_devMiscInfo.uDefGainG;
  mode.sIspWb.uGainB = m_devMiscInfo.uDefGainB;
  mode.iFrameSpeed = static_cast<int>(m_devMiscInfo.uDefFrameSpeed);
  mode.iParamMode = paramMode;
  mode.iParamTeam = paramTeam;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraLoadParameter(int team) {
  CtrlLock lock(m_ctrlLock);
  const CameraParam03 before = m_cameraParam;
  LutCopy beforeLuts;
  if (!beforeLuts.Take(CustomLut(0), CustomLut(1), CustomLut(2))) return CAMERA_STATUS_FAILED;
  // This team number stands for the factory defaults: nothing is read from a group, and the
  // rebuilt record is applied with the same rollback data as a loaded one.
  if (team == PARAMETER_TEAM_SAVE) {
    const int r = RestoreFactoryParameters();
    if (r != CAMERA_STATUS_SUCCESS) return r;
    return ApplyParameterRecord(before, beforeLuts.lut);
  }
  const int paramMode = m_cameraParam.sLoadMode.iParamMode;
  // Starts as a copy of the live record, so a field the reader leaves alone keeps its current
  // value.
  CameraParam03 rec = m_cameraParam;
  const int r = LoadCheckedGroup(paramMode, team, rec);
  if (r != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("load param failed.\n");
    return r;
  }
  m_cameraParam = rec;
  // The stored mode and team describe the moment of saving, not the place loaded from.
  // CameraSaveParameter writes the same record to two places, so the second one carries the mode
  // and team of the first. Both are overwritten with what was asked for.
  m_cameraParam.sLoadMode.iParamMode = paramMode;
  m_cameraParam.sLoadMode.iParamTeam = team;
  return ApplyParameterRecord(before, beforeLuts.lut);
}

int CameraControl::CameraReadParameterFromFile(const char* path) {
  CtrlLock lock(m_ctrlLock);
  const CameraParam03 before = m_cameraParam;
  LutCopy beforeLuts;
  if (!beforeLuts.Take(CustomLut(0), CustomLut(1), CustomLut(2))) return CAMERA_STATUS_FAILED;
  CameraParam03 rec = m_cameraParam;
  const int r = LoadCheckedRecord(
      [&](CameraParam03* p, uint16_t* r0, uint16_t* r1, uint16_t* r2) {
        return mParamBuilder.CameraReadParameterFromFile(path, p, r0, r1, r2);
      },
      rec);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  m_cameraParam = rec;
  // Loading from a path does not select a group: the mode and team in use before stay current,
  // whatever the file contains.
  m_cameraParam.sLoadMode.iParamMode = before.sLoadMode.iParamMode;
  m_cameraParam.sLoadMode.iParamTeam = before.sLoadMode.iParamTeam;
  return ApplyParameterRecord(before, beforeLuts.lut);
}

int CameraControl::CameraGetParameter(int team, CameraParam03* out) {
  CtrlLock lock(m_ctrlLock);
  CameraParam03 rec = m_cameraParam;
  LutCopy luts;
  const int r = luts.Read(rec, [&](CameraParam03* p, uint16_t* r0, uint16_t* r1, uint16_t* r2) {
    return mParamBuilder.CameraLoadParameter(m_cameraParam.sLoadMode.iParamMode, team,
                                             &m_devInfo, m_paramDir, p, r0, r1, r2);
  });
  if (r != CAMERA_STATUS_SUCCESS) return r;
  // Tested before `out` is written, so a record from another device class leaves the caller's
  // structure unchanged.
  if (rec.uDeviceClass != m_devInfo.uDeviceClass) {
    TLOG_T("CameraLoadParameter Fail!!!\n");
    return CAMERA_STATUS_PARAMETER_MISMATCH;
  }
  for (int c = 0; c < 3; ++c) luts.CopyTo(CustomLut(c), c);
  if (out) *out = rec;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetParameter(CameraParam03* src, CameraParam03* dst) {
  if (!src || !dst) return CAMERA_STATUS_PARAMETER_INVALID;
  // Copies between the caller's two structures without touching the controller. memmove allows
  // them to overlap or be the same object.
  std::memmove(dst, src, sizeof *dst);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetParameterMask(uint32_t mask) {
  (void)mask;
  return CAMERA_STATUS_SUCCESS;
}
