/*
 * Brings one camera from a device handle to an open stream and takes it down again. CameraInit
 * attaches the device, resets the state, reads the configuration into m_devCfg, merges defaults
 * and stored settings into m_cameraParam and opens the stream from that record. Exposure, white
 * balance and image processing are set up after that, from the same record. The output format and
 * m_curResolution must be settled before FillInitParam copies them. CameraInit and CameraUnInit
 * hold m_ctrlLock, which teardown lets go of while it joins the acquisition thread.
 */
#include "camera/CameraControl.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>

#include "camera/QuorCameraMgr.h"
#include "device/FrameBucket.h"
#include "device/QuorDevice.h"
#include "platform/Log.h"

namespace {

// The same team number has two meanings: passed to CameraInit it asks for the defaults, while
// ChooseStartParameters uses it with PARAM_MODE_BY_MODEL to read the group saved last.
constexpr int kTeamFactoryDefaults = PARAMETER_TEAM_SAVE;

// The capability words the controller keeps a copy of: monochrome camera,
// one-push and automatic white balance possible, automatic exposure
// possible, and ten more.
constexpr size_t kIspCapabilityOffset = offsetof(_tDeviceCfg, bMonoSensor);
// CameraGetCameraDevParam copies these words with one memcpy of 14 * 4 = 56 bytes. A field added
// to or taken from this stretch would shift the words silently, so the build stops instead.
static_assert(offsetof(_tDeviceCfg, pTriggerDesc) - kIspCapabilityOffset ==
                  CameraControl::kIspCapabilityWords * sizeof(uint32_t),
              "14 capability words end where the first list begins");

}  // namespace

CameraControl::CameraControl(QuorCameraMgr* mgr) : CQuorCamObject(mgr) {}

CameraControl::~CameraControl() {
  // A destructor is noexcept by default, so an exception that left it would end the program.
  try {
    CameraUnInit();
  } catch (const std::exception& e) {
    TLOG_Q("CameraUnInit failed: %s\n", e.what());
  }
  // CameraUnInit does not release the configuration lists. They go here, together with the retired
  // ones, and capability copies handed out earlier must not be used after this.
  DeviceConfigRelease(&m_devCfg);
}

// ---- initialisation ------------------------------------------------------------

void CameraControl::CameraControlInit() {
  m_pDisplay.reset();
  m_hCamThread.reset();
  m_pResizeBuffer.reset();
  m_resizeBufferSize = 0;
  m_pDisplayBuffer.reset();
  mpRGBFrame.reset();
  m_rgbFrameSize = 0;

  // The lists are released before the record is overwritten, because zeroing it first would lose
  // the only pointers to them.
  DeviceConfigRelease(&m_devCfg);
  m_devCfg = _tDeviceCfg{};
  m_devInfo = _tDevInfo{};
  std::memset(m_ispCapability, 0, sizeof m_ispCapability);
  m_devProperty = CameraProperty_Tag{};
  m_devMiscInfo = DeviceMiscInfo_Tag{};
  m_cameraParam = CameraParam03{};
  m_grabMode = 0;
  m_bInitialized = false;
  m_bDevCfgValid = false;
  m_bDisplayInit = false;
  m_bScaleToWindow = false;

  // These values differ from the zeros just written. When a configuration is read,
  // CameraGetCameraDevParam replaces iBayerAlgMode and the whole of sLoadMode, so the last two
  // stand only for a camera without one.
  m_cameraParam.uAeStatMode = 1;
  m_cameraParam.uWbStatSwitch = 1;
  m_cameraParam.iBayerAlgMode = 1;
  m_cameraParam.sLoadMode.iTriggerMode = TRIGGER_MODE_CONTINUOUS;

  // Identity curves; tables that exist keep their contents.
  mIsp.IspCreateCustomLuts();
  std::strcpy(m_paramDir, "./");
}

bool CameraControl::PresetAllowed(int index) const { return Rules().PresetAllowed(index); }

// The search goes by iIndex and not by position: with entries numbered 0, 1 and 3, index 3 finds
// the third entry and index 2 gives null.
const _tSdkImageResolution* CameraControl::FindPreset(const _tDeviceCfg& cfg, int index) {
  const _tSdkImageResolution* presets = cfg.pImageSizeDesc;
  if (!presets) return nullptr;
  for (int i = 0; i < cfg.iImageSizeDesc; ++i)
    if (presets[i].iIndex == index) return &presets[i];
  return nullptr;
}

// The result points into m_cameraParam or into the lists of cfg, so callers copy it before either
// changes. A custom resolution of width 0 counts as not set.
const _tSdkImageResolution* CameraControl::RecordedResolution(const _tDeviceCfg& cfg) const {
  const int index = m_cameraParam.sLoadMode.iResolutionIndex;
  if (index == TAVO_RESOLUTION_CUSTOM)
    return m_cameraParam.sCustomResolution.iWidth != 0 ? &m_cameraParam.sCustomResolution
                                                       : nullptr;
  return PresetAllowed(index) ? FindPreset(cfg, index) : nullptr;
}

int CameraControl::CameraGetCameraDevParam() {
  // The lists of an earlier read stay alive until the camera closes: copies
  // of the capability handed out before point into them.
  if (m_devCfg.pTriggerDesc || m_devCfg.pImageSizeDesc || m_devCfg.pMediaTypeDesc ||
      m_devCfg.pIspOutDesc || m_devCfg.pFrameSpeedDesc || m_devCfg.pNameListCDesc ||
      m_devCfg.pBayerAlgDesc) {
    // The copy takes over the list pointers, and the reset below drops them from m_devCfg. Without
    // the reset both records would hold the same lists and DeviceConfigRelease would release them
    // twice.
    m_retiredCfgs.push_back(m_devCfg);
    m_devCfg = _tDeviceCfg{};
  }
  const int r = UD_GetDeviceCfg(&m_devCfg, &m_devInfo, &m_devProperty, &m_devMiscInfo);
  if (r == CAMERA_STATUS_NO_DEVICE_CONFIG) {
    // A camera without configuration is not a failure for CameraInit, which goes on with this code
    // and the settings from CameraControlInit.
    m_bDevCfgValid = false;
    TLOG_T("Please Write EEprom!!!!\n");
    return r;
  }
  if (r != CAMERA_STATUS_SUCCESS) return r;

  m_bDevCfgValid = true;
  std::memcpy(m_ispCapability, reinterpret_cast<const char*>(&m_devCfg) + kIspCapabilityOffset,
              sizeof m_ispCapability);
  // The whole load mode is replaced, including its resolution index, which RecordedResolution uses
  // below to find the default resolution.
  m_cameraParam.sLoadMode = m_devProperty.sDefLoadMode;
  m_cameraParam.uDeviceClass = m_devInfo.uDeviceClass;
  m_cameraParam.iBayerAlgMode = m_devProperty.iDefBayerAlgMode;

  const _tSdkImageResolution* def = RecordedResolution(m_devCfg);
  // A default index that names no allowed preset ends here, and so does a custom default without a
  // recorded width. CameraInit turns this result into CAMERA_STATUS_FAILED.
  if (!def) return CAMERA_STATUS_PARAMETER_INVALID;
  m_defaultResolution = *def;
  return CAMERA_STATUS_SUCCESS;
}

// Runs after CameraRestoreParameter so that the gains and frame speed read from the camera win
// over the builder's values. Negative arguments become 0: mode -1 and team -1 are recorded as 0
// and 0.
void CameraControl::TakeCameraDefaults(CameraParam03& rec, int paramMode, int paramTeam) const {
  _tDevLoadMode& mode = rec.sLoadMode;
  mode.iParamMode = paramMode < 0 ? 0 : paramMode;
  mode.iParamTeam = paramTeam < 0 ? 0 : paramTeam;
  mode.sIspWb.uGainR = m_devMiscInfo.uDefGainR;
  mode.sIspWb.uGainG = m_devMiscInfo.uDefGainG;
  mode.sIspWb.uGainB = m_devMiscInfo.uDefGainB;
  mode.iFrameSpeed = static_cast<int>(m_devMiscInfo.uDefFrameSpeed);
}

// Tries the sources in order: the defaults when asked for, then an explicit group, then the group
// saved last. The defaults are built before anything is loaded, because CameraInit needs them
// again if the stream does not open with a stored record.
bool CameraControl::ChooseStartParameters(int paramMode, int paramTeam, CameraParam03* defaults) {
  mParamBuilder.CameraParameterInit(m_devProperty.iParameterMode);
  *defaults = m_cameraParam;
  mParamBuilder.CameraRestoreParameter(defaults);
  TakeCameraDefaults(*defaults, paramMode, paramTeam);
  // A stored record that this camera cannot use is set aside: it changes
  // nothing, and the file stays as it is.
  auto load = [this](int mode, int team) {
    // Loading works on a copy, so a record that fails its checks leaves m_cameraParam untouched.
    CameraParam03 rec = m_cameraParam;
    const int r = LoadCheckedGroup(mode, team, rec);
    if (r == CAMERA_STATUS_SUCCESS) {
      m_cameraParam = rec;
    } else if (r != CAMERA_STATUS_FILE_IO_FAILED) {
      // A group whose file cannot be read is an ordinary case and stays out of the log; the other
      // failures are logged.
      TLOG_Q("stored parameters of group %d set aside:%d\n", team, r);
    }
    return r;
  };
  auto loadGroup = [&](int mode, int team) {
    // A group that cannot be read leaves the defaults, not a record whose
    // trigger count and packet size are 0.
    const bool loaded = load(mode, team) == CAMERA_STATUS_SUCCESS;
    if (!loaded) mParamBuilder.CameraRestoreParameter(&m_cameraParam);
    // The record just loaded carries its own mode and team, so the requested ones are written over
    // them, also when loading failed.
    m_cameraParam.sLoadMode.iParamMode = mode;
    m_cameraParam.sLoadMode.iParamTeam = team;
    return loaded;
  };

  // This test must come before the one for explicit groups, which would otherwise take the team
  // number as a group to load.
  if (paramTeam == kTeamFactoryDefaults) {
    m_cameraParam = *defaults;
    return false;
  }
  if (paramMode >= 0 && paramTeam >= 0) return loadGroup(paramMode, paramTeam);
  if (load(PARAM_MODE_BY_MODEL, PARAMETER_TEAM_SAVE) == CAMERA_STATUS_SUCCESS) {
    // The group saved last names the group to load over it.
    const int mode = m_cameraParam.sLoadMode.iParamMode;
    // Both numbers are read before the second load, which may replace the record they stand in. If
    // the saved record names mode 0 and team 2, group 2 is loaded over it and 0 and 2 are written
    // back afterwards.
    const int team = m_cameraParam.sLoadMode.iParamTeam;
    load(mode, team);  // when that group is missing, the "_SAVE" settings stay
    m_cameraParam.sLoadMode.iParamMode = mode;
    m_cameraParam.sLoadMode.iParamTeam = team;
    return true;
  }
  m_cameraParam = *defaults;
  return false;
}

// Keeps the recorded format when the sensor lists it and otherwise takes the first one listed.
// With an empty list the record stays as it is.
void CameraControl::ChooseSensorOutFormat() {
  const _tSdkBayerType* types = m_devCfg.pMediaTypeDesc;
  const int n = m_devCfg.iMediaTypeDesc;
  if (!types || n <= 0) return;
  for (int i = 0; i < n; ++i)
    if (types[i].uMediaType == m_cameraParam.uSensorOutFormat) return;
  m_cameraParam.uSensorOutFormat = types[0].uMediaType;
}

void CameraControl::ChooseStartResolution() {
  const _tSdkImageResolution* rec = m_bDevCfgValid ? RecordedResolution(m_devCfg) : nullptr;
  if (rec) {
    m_curResolution = *rec;
    return;
  }
  // The index is written back so that the record and m_curResolution name the same resolution.
  // Without a configuration both come from an all-zero default.
  m_cameraParam.sLoadMode.iResolutionIndex = m_defaultResolution.iIndex;
  m_curResolution = m_defaultResolution;
}

// A negative gain limit stands for one not set and takes the sensor's. With a sensor range of 16
// to 256, a recorded range of -1 to 400 becomes 16 to 256.
void CameraControl::RefreshSensorCfg() {
  _tSensorCfg cfg = m_devCfg.sSensorCfg;
  // A sensor that cannot be asked leaves the record as it was.
  if (Img_GetSensorCfg(&cfg) == CAMERA_STATUS_SUCCESS) {
    m_devCfg.sSensorCfg = cfg;
    const int gainMax = static_cast<int>(cfg.sExpose.uAnalogGainMax);
    const int gainMin = static_cast<int>(cfg.sExpose.uAnalogGainMin);
    _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
    if (ae.iAeGainMax < 0) ae.iAeGainMax = gainMax;
    if (ae.iAeGainMin < 0) ae.iAeGainMin = gainMin;
    if (ae.iAeGainMax > gainMax) ae.iAeGainMax = gainMax;
    if (ae.iAeGainMin < gainMin) ae.iAeGainMin = gainMin;
  }
  // Img_GetSensorCfg fills the whole structure, so the default resolution is put back here after
  // each read, and also when the read failed.
  m_devCfg.sSensorCfg.sResolution = m_defaultResolution;
}

void CameraControl::CreateFrameBucket() {
  // The bucket is made once and survives closing and reopening the stream, which only reset it.
  // The client is a plain pointer that goes back through DestroyBucketClient.
  if (m_pFrameBucket) return;
  m_pFrameBucket = std::make_shared<CFrameBucket>(kFrameBucketBuffers);
  m_pBucketClient = m_pFrameBucket->CreateBucketClient();
}

void CameraControl::FillInitParam(InitCameraParam_Tag& p) const {
  p = InitCameraParam_Tag{};
  p.sResolution = m_curResolution;
  p.iFrameSpeed = m_cameraParam.sLoadMode.iFrameSpeed;
  p.uMediaType = m_cameraParam.uSensorOutFormat;
  p.iTransferMode = m_cameraParam.iTransferMode;
  // OpenCameraDevice reads this field again after the open to learn the packet size in effect, so
  // the structure is filled afresh for each attempt.
  p.uParam104 = m_cameraParam.uGigePacketSize;
  p.uParam108 = static_cast<uint32_t>(m_cameraParam.iStartValue);
}

// The lock is held throughout, so calls that take it see no half-opened camera. The steps depend
// on each other: the configuration gives the limits for the stored record, and the record gives
// the values for the stream.
int CameraControl::CameraInit(std::shared_ptr<CQuorDevice>& dev, int paramMode, int paramTeam) {
  CtrlLock lock(m_ctrlLock);
  m_bInitialized = false;
  m_bPlaying = false;

  int r = AttachDevice(dev);
  if (r != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("attach device failed.\n");
    return r;
  }
  CameraControlInit();

  r = CameraGetCameraDevParam();
  if (r != CAMERA_STATUS_SUCCESS && r != CAMERA_STATUS_NO_DEVICE_CONFIG &&
      r != CAMERA_STATUS_INIT_WITHOUT_CONFIG) {
    TLOG_T("CameraGetCameraDevParam err:%d\n", r);
    DetachDevice();
    return CAMERA_STATUS_FAILED;
  }
  // The sensor's limits check the stored record before it is used.
  if (m_bDevCfgValid) RefreshSensorCfg();
  CameraParam03 defaults{};
  // A stored group can also replace the three curves in the image processor. They are copied
  // first, 3 * 4096 entries, so that the fallback below can restore them along with the record.
  std::vector<uint16_t> curves[3];
  for (int c = 0; c < 3; ++c)
    if (const uint16_t* lut = CustomLut(c)) curves[c].assign(lut, lut + kLutEntries);
  // Without a configuration the right side is not evaluated: defaults stays empty, stored is false
  // and the fallback below is skipped.
  const bool stored = m_bDevCfgValid && ChooseStartParameters(paramMode, paramTeam, &defaults);
  ChooseSensorOutFormat();
  ChooseStartResolution();
  CreateFrameBucket();

  InitCameraParam_Tag init;
  FillInitParam(init);
  r = OpenCameraDevice(&init);
  if (r != CAMERA_STATUS_SUCCESS && stored) {
    // Settings that passed their checks and still do not open the stream
    // are set aside: the camera opens with its defaults.
    TLOG_Q("stored parameters set aside: OpenStream err:%d, the defaults are used\n", r);
    // The open failed, yet this is still needed to reset the bucket before the second attempt.
    CloseCameraDevice();
    m_cameraParam = defaults;
    for (int c = 0; c < 3; ++c)
      if (uint16_t* lut = CustomLut(c); lut && !curves[c].empty())
        std::copy(curves[c].begin(), curves[c].end(), lut);
    // Format and resolution were chosen for the record set aside, so both are chosen again from
    // the defaults.
    ChooseSensorOutFormat();
    ChooseStartResolution();
    FillInitParam(init);
    r = OpenCameraDevice(&init);
  }
  if (r != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("open camera device failed\n");
    // Without configuration the resolution is all zeros, which a sensor may
    // refuse: the handle is still given, its device detached below.
    if (m_bDevCfgValid) {
      DetachDevice();
      return r;
    }
  }

  // The stored record may have brought its own gain limits since the first refresh, and without a
  // configuration there was no first refresh. The exposure object needs the fitted values.
  RefreshSensorCfg();
  _stImageInfo info{};
  Img_GetImageInfo(&info);
  m_inputMediaType = info.uMediaType;

  _tDevLoadMode& mode = m_cameraParam.sLoadMode;
  mExposure.CameraExposureInit(&m_devCfg.sSensorCfg.sExpose, &mode.sIspAe, 0);
  // Word 2 (automatic) goes in before word 1 (one-push), the reverse of their order in the
  // capability words.
  mWb.CameraWhiteBalanceInit(&mode.sIspWb, m_devCfg.sRgbGainRange,
                             static_cast<int>(m_ispCapability[2]),
                             static_cast<int>(m_ispCapability[1]));
  mIsp.CameraISPInit(&mode, static_cast<int>(m_ispCapability[0]), m_cameraParam.iBayerAlgMode,
                     m_inputMediaType);
  double frameTime = 0;
  if (Img_GetFrameTime(&frameTime) == CAMERA_STATUS_SUCCESS) mExposure.SetCameraFrame(frameTime);

  m_pFrameCallback = nullptr;
  m_grabMode = 0;
  m_bInitialized = true;
  TLOG_T("CameraInit finish:%p\n", static_cast<void*>(this));

  // m_bInitialized stays true here although the device is detached, so CameraGetCapability answers
  // CAMERA_STATUS_FAILED and not CAMERA_STATUS_NOT_INITIALIZED.
  if (!m_bDevCfgValid) {
    TLOG_T("Please Write EEprom!!!!\n");
    CloseCameraDevice();
    DetachDevice();
    return CAMERA_STATUS_INIT_WITHOUT_CONFIG;
  }
  return CAMERA_STATUS_SUCCESS;
}

// ---- stream ---------------------------------------------------------------------

void CameraControl::WriteOutputLines() {
  int n = m_devCfg.iOutputLines;
  // The record is read for at most 4 lines, so a device reporting 6 has its first 4 written.
  if (n > kMaxOutputLines) n = kMaxOutputLines;
  for (int i = 0; i < n; ++i) {
    const _tOutputLine line = m_cameraParam.sOutputLine[i];
    // The line is disabled while its values are written and gets its mode last, so it does not run
    // with a mixture of old and new values.
    UD_SetOutputIOMode(i, OUTPUT_IO_MODE_DISABLE);
    switch (line.bOutputIOMode) {
      case OUTPUT_IO_MODE_PWM:
        UD_SetOutputPWM(i, line.uPwmPeriod, line.uPwmHighTime);
        break;
      case OUTPUT_IO_MODE_STROBE:
        UD_SetStrobeMode(i, static_cast<emStrobeControl>(line.uStrobeMode));
        UD_SetStrobeDelayTime(i, line.uStrobeDelayTime);
        UD_SetStrobePolarity(i, static_cast<int>(line.uStrobePolarity));
        UD_SetStrobePulseWidth(i, line.uStrobePulseWidth);
        break;
      default:
        UD_SetOutputIOState(i, line.bOutputIOState);
        break;
    }
    UD_SetOutputIOMode(i, static_cast<emSdkOutputIOMode>(line.bOutputIOMode));
  }
}

void CameraControl::WriteTriggerMode() {
  const int mode = m_cameraParam.sLoadMode.iTriggerMode;
  if (mode == TRIGGER_MODE_SOFTWARE) {
    // The result is kept because only CAMERA_STATUS_NOT_SUPPORTED switches to emulation; the
    // trigger count and delay are written either way.
    const int r = Img_SetSnapshotMode(TRIGGER_MODE_SOFTWARE);
    UD_SetTriggerFrameCount(m_cameraParam.uTriggerFrameCount);
    UD_SetTriggerDelayTime(m_cameraParam.uTriggerDelayTime);
    if (r == CAMERA_STATUS_NOT_SUPPORTED) {
      // The sensor cannot be triggered: frames are dropped until a soft
      // trigger asks for one.
      m_bEmulateSoftTrigger = 1;
      UD_StopStream();
      // With the count at 0, OpenCameraDevice leaves the stream stopped when it comes to its start
      // step.
      m_softTriggerCount = 0;
    }
  } else if (mode == TRIGGER_MODE_HARDWARE) {
    Img_SetSnapshotMode(TRIGGER_MODE_HARDWARE);
    UD_SetTriggerFrameCount(m_cameraParam.uTriggerFrameCount);
    UD_SetTriggerDelayTime(m_cameraParam.uTriggerDelayTime);
    const int inputs = m_devCfg.iInputLines;
    // At most two input lines are written, and fewer when the device has fewer. A line in another
    // mode than trigger is passed over.
    for (int line = 0; line < 2 && line < inputs; ++line) {
      const _tInputLine in = m_cameraParam.sInputLine[line];
      if (in.bInputIOMode != INPUT_IO_MODE_TRIGGER) continue;
      UD_SetTriggerJitterTime(line, in.uTriggerJitterTime);
      UD_SetTriggerSignalType(line, static_cast<emExtTrigSignal>(in.uTriggerSignalType));
    }
  } else {
    Img_SetSnapshotMode(TRIGGER_MODE_CONTINUOUS);
  }
  if (m_devProperty.bPropertyFlag1) Img_SetWdrState(m_cameraParam.sLoadMode.bWdrState);
}

int CameraControl::OpenCameraDevice(InitCameraParam_Tag* param) {
  CFrameBucketProducer* producer = m_pFrameBucket ? m_pFrameBucket->GetBucketProducer() : nullptr;
  // Cleared before the attempt so that a failed open leaves 0, the value for no open stream.
  m_packetSizeInEffect = 0;
  const int r = UD_OpenStream(producer, param);
  if (r != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("OpenStream err:%d\n", r);
    return r;
  }
  m_packetSizeInEffect = param->uParam104;
  UD_SetIntValue(1, m_intValue1);
  UD_SetIntValue(3, m_intValue3);
  UD_GigeSetPacketDelayTime(m_cameraParam.uGigePacketDelay);
  WriteOutputLines();
  WriteTriggerMode();

  const _tDevLoadMode& mode = m_cameraParam.sLoadMode;
  if (m_devProperty.bPropertyFlag2) Img_SetAeTarget(static_cast<int>(mode.sIspAe.uAeTarget));
  const double exposure = mode.sIspAe.dExposureTime;
  Img_SetExposure(exposure);
  Img_SetGain(mode.sIspAe.uAnalogGain);
  Img_SetBlackLevel(mode.iBlackLevel);

  // While soft triggers are emulated and none is pending, the stream stays
  // stopped; the next soft trigger starts it.
  const bool waitForTrigger = m_bEmulateSoftTrigger && mode.iTriggerMode == TRIGGER_MODE_SOFTWARE &&
                              m_softTriggerCount == 0;
  if (!waitForTrigger) UD_StartStream();
  // CameraInit clears m_bPlaying, so a new camera opens with capture stopped. A reopen while
  // playing enables the sensor again.
  if (m_bPlaying)
    Img_Enable();
  else
    UD_StopCapture();
  return CAMERA_STATUS_SUCCESS;
}

// Each step runs whatever the one before returned, and errors are only logged. This lets
// CameraInit call it after an open that failed.
int CameraControl::CloseCameraDevice() {
  int r = Img_Disable();
  if (r != CAMERA_STATUS_SUCCESS) TLOG_T("Img_Disable err:%d\n", r);
  UD_StopStream();
  r = UD_CloseStream();
  if (r != CAMERA_STATUS_SUCCESS) TLOG_T("CloseStream err:%d\n", r);
  if (m_pFrameBucket) {
    m_pFrameBucket->Reset();
    if (m_pBucketClient) m_pBucketClient->Reset();
  }
  return CAMERA_STATUS_SUCCESS;
}

// ---- capability ------------------------------------------------------------------

int CameraControl::CameraGetCapability(_tSdkCameraCapbility* cap) {
  CtrlLock lock(m_ctrlLock);
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  if (!cap) return CAMERA_STATUS_PARAMETER_INVALID;
  RefreshSensorCfg();
  // Copies the front of _tDeviceCfg, which must therefore begin with the same layout as the public
  // structure. The list pointers are copied but not the lists, so the caller's copy relies on
  // m_devCfg and m_retiredCfgs.
  std::memcpy(cap, &m_devCfg, sizeof(_tSdkCameraCapbility));
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetCameraSensorParam() {
  CtrlLock lock(m_ctrlLock);
  RefreshSensorCfg();
  return CAMERA_STATUS_SUCCESS;
}

// Presets come from the caller's cfg and not from m_devCfg; with a null cfg only the custom
// resolution can be found. On failure *out is not written.
int CameraControl::GetResolution(int index, _tSdkImageResolution* out, _tDeviceCfg* cfg) {
  if (!out) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  const _tSdkImageResolution* found = nullptr;
  if (index == TAVO_RESOLUTION_CUSTOM) {
    if (m_cameraParam.sCustomResolution.iWidth != 0) found = &m_cameraParam.sCustomResolution;
  } else if (cfg && PresetAllowed(index)) {
    found = FindPreset(*cfg, index);
  }
  if (!found) return CAMERA_STATUS_PARAMETER_INVALID;
  *out = *found;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::OutFormat2CapacityIndex(int mediaType, int* index) {
  static const uint32_t kOutputs[] = {CAMERA_MEDIA_TYPE_MONO, CAMERA_MEDIA_TYPE_RGB8,
                                      CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_RGBA8,
                                      CAMERA_MEDIA_TYPE_BGRA8};
  for (int i = 0; i < static_cast<int>(sizeof kOutputs / sizeof kOutputs[0]); ++i) {
    if (kOutputs[i] != static_cast<uint32_t>(mediaType)) continue;
    // The index is the position in the table, so BGR8 gives 2. A null pointer is allowed and makes
    // the call a plain test of the format.
    if (index) *index = i;
    return CAMERA_STATUS_SUCCESS;
  }
  return CAMERA_STATUS_PARAMETER_INVALID;
}

int CameraControl::DeviceConfigRelease(_tDeviceCfg* cfg) {
  if (!cfg) return CAMERA_STATUS_SUCCESS;
  ReleaseDeviceCfgArrays(cfg);
  // Only the controller's own configuration takes the retired lists with it; for another one just
  // its own lists are released.
  if (cfg == &m_devCfg) {
    for (auto& old : m_retiredCfgs) ReleaseDeviceCfgArrays(&old);
    m_retiredCfgs.clear();
  }
  return CAMERA_STATUS_SUCCESS;
}

// ---- teardown ----------------------------------------------------------------------

void CameraControl::FreeBuffers() {
  if (m_pDisplayBuffer) {
    TLOG_T("del m_pDisplayBuffer:%p\n", static_cast<void*>(m_pDisplayBuffer.get()));
    m_pDisplayBuffer.reset();
    // Each size is cleared with its buffer, so no size is left describing memory that is gone.
    m_displayBufferSize = 0;
  }
  if (m_pResizeBuffer) {
    TLOG_T("del m_pResizeBuffer:%p\n", static_cast<void*>(m_pResizeBuffer.get()));
    m_pResizeBuffer.reset();
    m_resizeBufferSize = 0;
  }
  m_pDisplay.reset();
  if (mpRGBFrame) {
    TLOG_T("del mpRGBFrame:%p\n", static_cast<void*>(mpRGBFrame.get()));
    mpRGBFrame.reset();
    m_rgbFrameSize = 0;
  }
  m_recordBuffer.reset();
}

void CameraControl::BeginClose() {
  // Set before the interrupt, so that a thread woken by it already sees IsClosing() as true. This
  // method does not take m_ctrlLock and so does not wait for a call that holds it.
  m_closing = true;
  // The bucket lives until CameraUnInit, which runs after every call on the
  // handle has returned.
  if (std::shared_ptr<CFrameBucket> bucket = m_pFrameBucket) bucket->Interrupt();
}

int CameraControl::CameraUnInit() {
  CtrlLock lock(m_ctrlLock);
  if (m_bUnInitDone) return CAMERA_STATUS_SUCCESS;
  // Set before the lock is given up below, so a second call made meanwhile returns at once.
  m_bUnInitDone = true;

  if (m_hCamThread) {
    TLOG_T("m_hCamThread Exit = %p\n", static_cast<void*>(m_hCamThread.get()));
    m_bThreadExit = true;
    // The thread takes m_ctrlLock to release its frames: join without it.
    std::unique_ptr<std::thread> thread = std::move(m_hCamThread);
    lock.unlock();
    // A thread cannot join itself, so on the acquisition thread it is detached. One of the two
    // must happen before the reset below, since destroying a joinable std::thread ends the
    // program.
    if (thread->get_id() == std::this_thread::get_id())
      thread->detach();
    else if (thread->joinable())
      thread->join();
    lock.lock();
    m_camThreadId = std::thread::id();
    thread.reset();
    TLOG_T("Un QuorCamera CamThread!!! = %p\n", static_cast<void*>(nullptr));
  }
  CloseCameraDevice();
  CloseRecording();
  FreeBuffers();
  // CDevKeepAliveObj is the second base class, so the cast yields the address of that part of the
  // object, which can differ from this.
  KLive_UnregisterDev(static_cast<CDevKeepAliveObj*>(this));
  DetachDevice();
  if (m_pFrameBucket) {
    // The client was created by the bucket and is given back while the bucket is still there.
    if (m_pBucketClient) m_pFrameBucket->DestroyBucketClient(m_pBucketClient);
    m_pBucketClient = nullptr;
    m_pFrameBucket.reset();
  }
  lock.unlock();
  TLOG_T("CameraUninit finish\n");
  return CAMERA_STATUS_SUCCESS;
}

