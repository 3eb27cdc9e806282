// The trigger mode (applied by reopening the stream), the trigger details,
// the strobe and the camera's input and output lines. Details and lines go
// to the device at once and are recorded, so that every stream opening
// writes them again.
#include <cstdint>

#include "camera/CameraControl.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

// Number of input lines the settings record has room for, which can differ from the number the
// device reports.
constexpr int kInputLineSlots = 2;
constexpr int kOutputLineSlots = CameraControl::kMaxOutputLines;
// The device's trigger mode mask is read as one bit per mode, at the position given by the mode's
// own value.
constexpr uint32_t kHardwareTriggerBit = 1u << TRIGGER_MODE_HARDWARE;

bool LineExists(int line, int slots, int count) { return line >= 0 && line < slots && line < count; }

// Line modes are kept in one byte.
bool FitsModeByte(int mode) { return mode >= 0 && mode <= 0xFF; }

}  // namespace

// ---- trigger mode ---------------------------------------------------------------------------

int CameraControl::CameraSetTriggerMode(int mode) {
  // The mode cannot be changed on an open stream, so the order is fixed: check, copy the record,
  // close, write the mode, restart.
  CtrlLock lock(m_ctrlLock);
  if (!m_bInitialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  if (!Rules().TriggerMode(mode)) return CAMERA_STATUS_PARAMETER_INVALID;
  // Returns before the stream is closed, so setting the current mode again does not interrupt
  // capture.
  if (mode == m_cameraParam.sLoadMode.iTriggerMode) return CAMERA_STATUS_SUCCESS;
  // Must be copied before the mode is written, because this is the state RestartOrRollBack is
  // given to go back to.
  const CameraParam03 before = m_cameraParam;
  CloseCameraDevice();
  m_cameraParam.sLoadMode.iTriggerMode = mode;
  const int r = RestartOrRollBack(before, false);
  TLOG_T("CameraSetTriggerMode  %d\n", mode);
  return r;
}

// A null pointer is success here, whereas the getters for the trigger details below refuse it.
int CameraControl::CameraGetTriggerMode(int* mode) {
  if (mode) *mode = m_cameraParam.sLoadMode.iTriggerMode;
  return CAMERA_STATUS_SUCCESS;
}

// ---- trigger details ------------------------------------------------------------------------

int CameraControl::CameraSetTriggerFrameCount(int count) {
  // The pattern of the detail setters: the device is asked first and the record changes only if it
  // accepts, so a refused value is not written again at the next stream opening.
  const int r = UD_SetTriggerFrameCount(static_cast<unsigned int>(count));
  if (r != CAMERA_STATUS_SUCCESS) return r;
  m_cameraParam.uTriggerFrameCount = static_cast<uint32_t>(count);
  return CAMERA_STATUS_SUCCESS;
}

// Answers from the record; the device is not asked.
int CameraControl::CameraGetTriggerFrameCount(int* count) {
  if (!count) return CAMERA_STATUS_PARAMETER_INVALID;
  *count = static_cast<int>(m_cameraParam.uTriggerFrameCount);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetTriggerDelayTime(unsigned int time) {
  const int r = UD_SetTriggerDelayTime(time);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  m_cameraParam.uTriggerDelayTime = time;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetTriggerDelayTime(unsigned int* time) {
  if (!time) return CAMERA_STATUS_PARAMETER_INVALID;
  *time = m_cameraParam.uTriggerDelayTime;
  return CAMERA_STATUS_SUCCESS;
}

// Needs an existing line and a device that offers hardware triggering, but not that this mode is
// active: the time is sent in every trigger mode, unlike the signal type below.
int CameraControl::CameraSetTriggerJitterTime(int line, unsigned int time) {
  if (!LineExists(line, kInputLineSlots, m_devCfg.iInputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (!(m_devProperty.uTriggerModeMask & kHardwareTriggerBit)) return CAMERA_STATUS_NOT_SUPPORTED;
  const int r = UD_SetTriggerJitterTime(line, time);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  m_cameraParam.sInputLine[line].uTriggerJitterTime = time;
  return CAMERA_STATUS_SUCCESS;
}

// The pointer is tested last, so a bad line or a device without hardware triggering is reported
// even when time is null.
int CameraControl::CameraGetTriggerJitterTime(int line, unsigned int* time) {
  if (!LineExists(line, kInputLineSlots, m_devCfg.iInputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (!(m_devProperty.uTriggerModeMask & kHardwareTriggerBit)) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!time) return CAMERA_STATUS_PARAMETER_INVALID;
  *time = m_cameraParam.sInputLine[line].uTriggerJitterTime;
  return CAMERA_STATUS_SUCCESS;
}

// Success does not have to mean that the device has the type. With software triggering, or on a
// general input line, it is only recorded.
int CameraControl::CameraSetTriggerSignalType(int line, emExtTrigSignal type) {
  if (!LineExists(line, kInputLineSlots, m_devCfg.iInputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (!(m_devProperty.uTriggerModeMask & kHardwareTriggerBit)) return CAMERA_STATUS_NOT_SUPPORTED;
  _tInputLine& in = m_cameraParam.sInputLine[line];
  // Only a line that triggers now takes the type; the others get it when
  // the stream opens in hardware trigger mode.
  if (m_cameraParam.sLoadMode.iTriggerMode == TRIGGER_MODE_HARDWARE &&
      in.bInputIOMode == INPUT_IO_MODE_TRIGGER) {
    const int r = UD_SetTriggerSignalType(line, type);
    if (r != CAMERA_STATUS_SUCCESS) return r;
  }
  // Reached when the device accepted the type or did not need it yet; a refusal has returned above
  // and left the old type in place.
  in.uTriggerSignalType = static_cast<uint32_t>(type);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetTriggerSignalType(int line, emExtTrigSignal* type) {
  if (!LineExists(line, kInputLineSlots, m_devCfg.iInputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (!(m_devProperty.uTriggerModeMask & kHardwareTriggerBit)) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!type) return CAMERA_STATUS_PARAMETER_INVALID;
  *type = static_cast<emExtTrigSignal>(m_cameraParam.sInputLine[line].uTriggerSignalType);
  return CAMERA_STATUS_SUCCESS;
}

// ---- input lines ----------------------------------------------------------------------------

int CameraControl::CameraSetInputIOMode(int line, emSdkInputIOMode mode) {
  // A missing line gives CAMERA_STATUS_NOT_SUPPORTED in the line functions, but
  // CAMERA_STATUS_PARAMETER_INVALID in the trigger detail and strobe functions. Callers can tell
  // the two apart, so keep the codes as they are.
  if (!LineExists(line, kInputLineSlots, m_devCfg.iInputLines)) return CAMERA_STATUS_NOT_SUPPORTED;
  // Without this test the cast to a byte below would turn 256 into 0 and record a different mode.
  if (!FitsModeByte(mode)) return CAMERA_STATUS_PARAMETER_INVALID;
  _tInputLine& in = m_cameraParam.sInputLine[line];
  if (mode == INPUT_IO_MODE_TRIGGER &&
      m_cameraParam.sLoadMode.iTriggerMode == TRIGGER_MODE_HARDWARE) {
    // A line turned back into a trigger input gets its recorded details.
    UD_SetTriggerSignalType(line, static_cast<emExtTrigSignal>(in.uTriggerSignalType));
    UD_SetTriggerJitterTime(line, in.uTriggerJitterTime);
  }
  // The recorded mode decides whether CameraSetTriggerSignalType sends a type to the device or
  // only stores it.
  in.bInputIOMode = static_cast<uint8_t>(mode);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetInputIOMode(int line, emSdkInputIOMode* mode) {
  if (!LineExists(line, kInputLineSlots, m_devCfg.iInputLines)) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!mode) return CAMERA_STATUS_PARAMETER_INVALID;
  *mode = static_cast<emSdkInputIOMode>(m_cameraParam.sInputLine[line].bInputIOMode);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetInputIOState(int line, int* state) {
  if (line < 0 || line >= m_devCfg.iInputLines) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
  return UD_GetInputIOState(line, state);
}

// ---- strobe ---------------------------------------------------------------------------------

namespace {

// A strobe setter: the device call runs only while the line is a strobe
// output; a refusal leaves the record as it was.
template <class Send>
int StrobeSetting(const _tOutputLine& out, Send&& send) {
  // Success without a device call lets the setter go on and record the value, which
  // CameraSetOutputIOMode sends when the line becomes a strobe output.
  if (out.bOutputIOMode != OUTPUT_IO_MODE_STROBE) return CAMERA_STATUS_SUCCESS;
  return send();
}

}  // namespace

// The four strobe setters share this form: check the line, send through StrobeSetting, then
// record. The lambda may capture by reference because StrobeSetting runs it before returning and
// does not keep it.
int CameraControl::CameraSetStrobeMode(int line, emStrobeControl mode) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  _tOutputLine& out = m_cameraParam.sOutputLine[line];
  const int r = StrobeSetting(out, [&] { return UD_SetStrobeMode(line, mode); });
  if (r != CAMERA_STATUS_SUCCESS) return r;
  out.uStrobeMode = static_cast<uint32_t>(mode);
  return CAMERA_STATUS_SUCCESS;
}

// A null pointer and a bad line give the same code here, and the record is not indexed in either
// case.
int CameraControl::CameraGetStrobeMode(int line, emStrobeControl* mode) {
  if (!mode || !LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  *mode = static_cast<emStrobeControl>(m_cameraParam.sOutputLine[line].uStrobeMode);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetStrobeDelayTime(int line, unsigned int time) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  _tOutputLine& out = m_cameraParam.sOutputLine[line];
  const int r = StrobeSetting(out, [&] { return UD_SetStrobeDelayTime(line, time); });
  if (r != CAMERA_STATUS_SUCCESS) return r;
  out.uStrobeDelayTime = time;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetStrobeDelayTime(int line, unsigned int* time) {
  if (!time || !LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  *time = m_cameraParam.sOutputLine[line].uStrobeDelayTime;
  return CAMERA_STATUS_SUCCESS;
}

// The sign survives the unsigned record: -1 is kept as 0xFFFFFFFF, and CameraGetStrobePolarity
// casts it back to -1.
int CameraControl::CameraSetStrobePolarity(int line, int polarity) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  _tOutputLine& out = m_cameraParam.sOutputLine[line];
  const int r = StrobeSetting(out, [&] { return UD_SetStrobePolarity(line, polarity); });
  if (r != CAMERA_STATUS_SUCCESS) return r;
  out.uStrobePolarity = static_cast<uint32_t>(polarity);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetStrobePolarity(int line, int* polarity) {
  if (!polarity || !LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  *polarity = static_cast<int>(m_cameraParam.sOutputLine[line].uStrobePolarity);
  return CAMERA_STATUS_SUCCESS;
}

// On a line that is not a strobe output the width is accepted unseen by the device, so a refusal
// can only show up later, in the status of CameraSetOutputIOMode.
int CameraControl::CameraSetStrobePulseWidth(int line, unsigned int width) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  _tOutputLine& out = m_cameraParam.sOutputLine[line];
  const int r = StrobeSetting(out, [&] { return UD_SetStrobePulseWidth(line, width); });
  if (r != CAMERA_STATUS_SUCCESS) return r;
  out.uStrobePulseWidth = width;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetStrobePulseWidth(int line, unsigned int* width) {
  if (!width || !LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_PARAMETER_INVALID;
  *width = m_cameraParam.sOutputLine[line].uStrobePulseWidth;
  return CAMERA_STATUS_SUCCESS;
}

// ---- output lines ---------------------------------------------------------------------------

int CameraControl::CameraSetOutputIOMode(int line, emSdkOutputIOMode mode) {
  // Switches a line by disabling it, writing the recorded settings of the new mode and enabling
  // that mode last. This is where values stored while the line had another mode reach the device.
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_NOT_SUPPORTED;
  if (!FitsModeByte(mode)) return CAMERA_STATUS_PARAMETER_INVALID;
  _tOutputLine& out = m_cameraParam.sOutputLine[line];
  // Read as unsigned, so that the disabled mode (255) compares equal.
  if (out.bOutputIOMode == static_cast<uint8_t>(mode)) return CAMERA_STATUS_SUCCESS;

  // Every call is made; the first refusal is the result.
  int status = CAMERA_STATUS_SUCCESS;
  // Keeps the first failure: if the second and fourth calls are refused with different codes, the
  // second call's code is returned.
  auto send = [&status](int r) {
    if (status == CAMERA_STATUS_SUCCESS) status = r;
  };
  // Disabled before the settings are written, so the line does not run in its old mode while they
  // change.
  send(UD_SetOutputIOMode(line, OUTPUT_IO_MODE_DISABLE));
  if (mode == OUTPUT_IO_MODE_GENERAL) {
    send(UD_SetOutputIOState(line, out.bOutputIOState));
  } else if (mode == OUTPUT_IO_MODE_STROBE) {
    send(UD_SetStrobeMode(line, static_cast<emStrobeControl>(out.uStrobeMode)));
    send(UD_SetStrobePolarity(line, static_cast<int>(out.uStrobePolarity)));
    send(UD_SetStrobeDelayTime(line, out.uStrobeDelayTime));
    send(UD_SetStrobePulseWidth(line, out.uStrobePulseWidth));
  } else {
    // Takes every mode other than general and strobe, so the recorded PWM values are also sent
    // when the line is being disabled.
    send(UD_SetOutputPWM(line, out.uPwmPeriod, out.uPwmHighTime));
  }
  send(UD_SetOutputIOMode(line, mode));
  // Recorded whatever the status, unlike in the single setters, so getters and later setters work
  // with the new mode even after a refusal.
  out.bOutputIOMode = static_cast<uint8_t>(mode);
  return status;
}

// The byte is read as unsigned, so a disabled line is reported as 255.
int CameraControl::CameraGetOutputIOMode(int line, emSdkOutputIOMode* mode) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_NOT_SUPPORTED;
  if (!mode) return CAMERA_STATUS_PARAMETER_INVALID;
  *mode = static_cast<emSdkOutputIOMode>(m_cameraParam.sOutputLine[line].bOutputIOMode);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetOutputIOState(int line, int state) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_NOT_SUPPORTED;
  _tOutputLine& out = m_cameraParam.sOutputLine[line];
  // Only a general output is driven at once. For other modes the state waits in the record until
  // CameraSetOutputIOMode makes the line a general output.
  if (out.bOutputIOMode == OUTPUT_IO_MODE_GENERAL) {
    const int r = UD_SetOutputIOState(line, state);
    if (r != CAMERA_STATUS_SUCCESS) return r;
  }
  out.bOutputIOState = static_cast<uint8_t>(state);
  return CAMERA_STATUS_SUCCESS;
}

// The stored byte is read back as signed, so a state of -1, kept as 255, is returned as -1 again.
int CameraControl::CameraGetOutputIOState(int line, int* state) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_NOT_SUPPORTED;
  if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
  *state = static_cast<int8_t>(m_cameraParam.sOutputLine[line].bOutputIOState);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetOutputPWM(int line, unsigned int period, unsigned int highTime) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_NOT_SUPPORTED;
  // Equal values are allowed, which keeps the output high for the whole period. A period of 0 is
  // accepted only with a high time of 0.
  if (highTime > period) return CAMERA_STATUS_PARAMETER_INVALID;
  _tOutputLine& out = m_cameraParam.sOutputLine[line];
  if (out.bOutputIOMode == OUTPUT_IO_MODE_PWM) {
    const int r = UD_SetOutputPWM(line, period, highTime);
    if (r != CAMERA_STATUS_SUCCESS) return r;
  }
  // Both values are recorded together after any device call, so a refusal leaves the earlier pair
  // intact and the high time never exceeds the recorded period.
  out.uPwmPeriod = period;
  out.uPwmHighTime = highTime;
  return CAMERA_STATUS_SUCCESS;
}

// Both pointers are required; if either is null, neither value is written.
int CameraControl::CameraGetOutputPWM(int line, int* period, int* highTime) {
  if (!LineExists(line, kOutputLineSlots, m_devCfg.iOutputLines))
    return CAMERA_STATUS_NOT_SUPPORTED;
  if (!period || !highTime) return CAMERA_STATUS_PARAMETER_INVALID;
  *period = static_cast<int>(m_cameraParam.sOutputLine[line].uPwmPeriod);
  *highTime = static_cast<int>(m_cameraParam.sOutputLine[line].uPwmHighTime);
  return CAMERA_STATUS_SUCCESS;
}
