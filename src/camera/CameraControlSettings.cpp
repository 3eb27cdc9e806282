// The controller's exposure, white-balance and image-processing settings:
// each setter checks the controller's state, clamps against the capability,
// hands the value to auto exposure, white balance, the image processor or the
// sensor, and records what took effect in the parameter record. Getters read
// the record.
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include "camera/CameraControl.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

// The ready check of the setters that need an opened, configured camera.
int ReadyCheck(bool initialized, bool devCfgValid) {
  // The order decides the code: a camera that is neither initialized nor configured reports
  // CAMERA_STATUS_NOT_INITIALIZED, and CAMERA_STATUS_FAILED is left for one that is initialized
  // but has no valid device configuration.
  if (!initialized) return CAMERA_STATUS_NOT_INITIALIZED;
  if (!devCfgValid) return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

// Capability words (of the 14 the controller copies).
constexpr int kOnePushWbWord = 1;       // one-push white balance possible
constexpr int kSensorAeTargetWord = 8;  // the sensor takes the AE target itself
// The longest time, in milliseconds, that CameraSetOnceWB holds up its caller while it waits for a
// frame to serve the request.
constexpr int kOnceWbWaitMs = 1000;

// Microseconds truncated to a whole 32-bit unsigned number.
double WholeMicroseconds(double us) {
  // Written as a negation so that NaN lands here too, along with zero and negative times. None of
  // them reaches the cast below.
  if (!(us > 0.0)) return 0.0;
  // Converting a double that does not fit a uint32_t is undefined in C++, so large products of
  // line count and line time stop at the maximum.
  if (us >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  // The fraction is dropped, not rounded: 4 lines of 14.8 us make 59.2 and give 59.
  return static_cast<uint32_t>(us);
}

// White-balance gains are stored with 128 as unity, and the shift by 7 divides by that. 128 gives
// 100 percent and 192 gives 150. The fraction is lost: 100 makes 10000 / 128 = 78.125 and gives
// 78.
unsigned short GainToPercent(uint32_t gain) {
  // The product is formed in 64 bits because a gain above 42949672 times 100 would wrap in 32.
  return static_cast<unsigned short>((uint64_t{gain} * 100) >> 7);
}

// A window setter's steps: the width made even, the window recorded with the
// current geometry as its reference, and the rectangle the component gets.
void RecordWindow(unsigned int x, unsigned int y, unsigned int w, unsigned int h,
                  const ReferWindow_Tag& cur, const _tResolutionRange& range, uint32_t rec[4],
                  ReferWindow_Tag* recRef, int rect[4]) {
  // Clearing the lowest bit rounds an odd width down, so 641 becomes 640. It happens before both
  // the record and the mapping, so the two agree on the width.
  w &= ~1u;
  // The record keeps the window in the caller's coordinates, not the mapped rectangle. Together
  // with the reference stored below, that lets ReadWindow carry it over after the resolution has
  // changed.
  rec[0] = x;
  rec[1] = y;
  rec[2] = w;
  rec[3] = h;
  *recRef = cur;
  // The current geometry is passed both as the window's reference and as the target, since a
  // window being set now is expressed in the image of now.
  CameraControl::CameraSetValidWindow(x, y, w, h, cur, cur, range.iWidthMax, range.iHeightMax,
                                      rect);
}

// A recorded window as the getters give it: the whole current image for a
// size of 0xFFFFFFFF, else the window carried from its reference into the
// current geometry.
void ReadWindow(const uint32_t rec[4], const ReferWindow_Tag& ref, const ReferWindow_Tag& cur,
                const _tResolutionRange& range, unsigned int* x, unsigned int* y,
                unsigned int* w, unsigned int* h) {
  // The rectangle holds left, top, right and bottom edges, not a size. This initial value is the
  // whole current image and stays in place when the mapping below is skipped: a 1280 x 1024 image
  // then reads as x 0, y 0, width 1280, height 1024.
  int rect[4] = {0, 0, cur.sResolution.iWidth, cur.sResolution.iHeight};
  // One of the two sizes being 0xFFFFFFFF is enough to select the whole image. The recorded x and
  // y are then ignored.
  if (rec[2] != 0xFFFFFFFFu && rec[3] != 0xFFFFFFFFu)
    CameraControl::CameraGetValidWindow(rec[0], rec[1], rec[2], rec[3], ref, cur,
                                        range.iWidthMax, range.iHeightMax, rect);
  // Each output is optional. The sizes are found by subtracting edges, so left 100 and right 740
  // give a width of 640.
  if (x) *x = static_cast<unsigned int>(rect[0]);
  if (y) *y = static_cast<unsigned int>(rect[1]);
  if (w) *w = static_cast<unsigned int>(rect[2] - rect[0]);
  if (h) *h = static_cast<unsigned int>(rect[3] - rect[1]);
}

}  // namespace

// ---- auto exposure on/off, manual exposure and gain -----------------------------------------

int CameraControl::CameraSetAeState(bool on) {
  // This switch decides which other setters work. With the state at 0, CameraSetAnalogGain and
  // CameraSetExposureTime are accepted; with it at 1, the auto exposure mode, exposure range and
  // gain range setters are. A caller therefore sets the state first.
  mExposure.CE_CameraSetAeState(on ? 1 : 0);
  m_cameraParam.sLoadMode.sIspAe.uAeState = on ? 1 : 0;
  TLOG_T("CameraSetAeState  %d\n", on ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAeState(bool* on) {
  if (on) *on = m_cameraParam.sLoadMode.sIspAe.uAeState != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetAnalogGain(unsigned int gain) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  // While auto exposure is on it owns the gain, so a manual value is refused instead of being
  // overwritten later.
  if (ae.uAeState != 0) return CAMERA_STATUS_PARAMETER_INVALID;
  // An out-of-range gain is adjusted to the camera's rules, not refused. The exposure setter
  // differs: it rejects a time that fails its check.
  const unsigned int request = Rules().AnalogGain(gain);
  unsigned int applied = request;
  {
    // Not between the close and the open of a stream reopen.
    CtrlLock lock(m_ctrlLock);
    // A gain the camera did not take is not recorded.
    const int r = Img_SetGain(request);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    unsigned int readBack = 0;
    // A sensor that cannot be read keeps the request on record, never a
    // value nothing wrote.
    if (Img_GetGain(&readBack) == CAMERA_STATUS_SUCCESS) applied = readBack;
  }
  // Reached only after the sensor took the gain, because a failed write has already returned.
  // CameraSetExposureTime keeps the same order.
  mExposure.CameraSetStatisticYStart();
  ae.uAnalogGain = applied;
  TLOG_T("CameraSetAnalogGain:%d\n", static_cast<int>(applied));
  return CAMERA_STATUS_SUCCESS;
}

// The sensor is asked first, since auto exposure may have moved the gain away from the recorded
// one. The record answers only when the read fails, so the call succeeds with a usable value
// either way.
int CameraControl::CameraGetAnalogGain(unsigned int* gain) {
  if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
  unsigned int value = 0;
  if (Img_GetGain(&value) != CAMERA_STATUS_SUCCESS)
    value = m_cameraParam.sLoadMode.sIspAe.uAnalogGain;
  *gain = value;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetExposureTime(double us) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  // Both refusals share one code, so a caller cannot tell from it whether auto exposure was on or
  // the time was out of bounds.
  if (ae.uAeState != 0 || !CameraSettingRules::ExposureTime(us))
    return CAMERA_STATUS_PARAMETER_INVALID;
  double applied = us;
  {
    // The lock spans the write and the read-back, so a resolution or frame speed change, which
    // closes and restarts the stream under the same lock, cannot fall between them. It is released
    // before the record is updated.
    CtrlLock lock(m_ctrlLock);
    const int r = Img_SetExposure(us);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    double readBack = 0.0;
    // The sensor may settle on a time other than the requested one. What it reports is recorded;
    // if it cannot be read, the request stands in.
    if (Img_GetExposure(&readBack) == CAMERA_STATUS_SUCCESS) applied = readBack;
  }
  mExposure.CameraSetStatisticYStart();
  ae.dExposureTime = applied;
  TLOG_T("CameraSetExposureTime:%f\n", applied);
  return CAMERA_STATUS_SUCCESS;
}

// Works like CameraGetAnalogGain: the live sensor value if it can be read, else the recorded time.
int CameraControl::CameraGetExposureTime(double* us) {
  if (!us) return CAMERA_STATUS_PARAMETER_INVALID;
  double value = 0.0;
  if (Img_GetExposure(&value) != CAMERA_STATUS_SUCCESS)
    value = m_cameraParam.sLoadMode.sIspAe.dExposureTime;
  *us = value;
  return CAMERA_STATUS_SUCCESS;
}

// ---- image processor output -----------------------------------------------------------------

int CameraControl::CameraSetIspOutFormat(int mediaType) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  // The type is mapped before it is checked, handed on and recorded. CameraGetIspOutFormat
  // therefore returns the mapped type, which can differ from the one the caller passed in.
  const uint32_t format = CameraSettingRules::MapIspOutFormat(static_cast<uint32_t>(mediaType));
  // A type the camera cannot deliver would leave every frame unprocessed.
  if (!Rules().IspOutFormat(format)) return CAMERA_STATUS_PARAMETER_INVALID;
  mIsp.ISP_CameraSetIspOutFormat(format);
  m_cameraParam.sLoadMode.uIspOutFormat = format;
  TLOG_T("CameraSetIspOutFormat  MediaTypeMode:0X%x\n", format);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetIspOutFormat(int* mediaType) {
  if (mediaType) *mediaType = static_cast<int>(m_cameraParam.sLoadMode.uIspOutFormat);
  return CAMERA_STATUS_SUCCESS;
}

// ---- auto exposure --------------------------------------------------------------------------

int CameraControl::CameraSetAeTarget(unsigned short target) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  const uint32_t value = Rules().AeTarget(target);
  // A nonzero capability word means the sensor regulates to the target itself, so the value goes
  // there and not to the software auto exposure. The control lock is needed only on that path,
  // because it talks to the camera.
  if (m_ispCapability[kSensorAeTargetWord] != 0) {
    CtrlLock lock(m_ctrlLock);
    Img_SetAeTarget(static_cast<int>(value));
  } else {
    mExposure.CE_CameraSetAeTarget(static_cast<unsigned short>(value));
  }
  // Recorded after adjustment and on both paths, so the getter need not know which side does the
  // regulating.
  m_cameraParam.sLoadMode.sIspAe.uAeTarget = value;
  TLOG_T("CameraSetAeTarget  %d\n", static_cast<int>(value));
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAeTarget(unsigned short* target) {
  if (target) *target = static_cast<unsigned short>(m_cameraParam.sLoadMode.sIspAe.uAeTarget);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetAeWindow(unsigned int x, unsigned int y, unsigned int w,
                                     unsigned int h) {
  int rect[4];
  // RecordWindow fills the recorded window, its reference and rect in one go. The record and
  // sAeRefer must change together, or the getter would map the window from the wrong geometry.
  RecordWindow(x, y, w, h, CurrentReference(), m_devCfg.sSensorCfg.sResolutionRange,
               m_cameraParam.sLoadMode.sIspAe.uAeWindow, &m_cameraParam.sAeRefer, rect);
  // The component takes a position and a size, while rect holds edges, hence the subtractions.
  mExposure.CE_CameraSetAeWindow(static_cast<unsigned>(rect[0]), static_cast<unsigned>(rect[1]),
                                 static_cast<unsigned>(rect[2] - rect[0]),
                                 static_cast<unsigned>(rect[3] - rect[1]));
  // The log shows the window as recorded, with the width made even, and not the mapped rectangle
  // given to auto exposure.
  TLOG_T("CameraSetAeWindow  left:%d,top:%d,width:%d,height:%d\n", static_cast<int>(x),
         static_cast<int>(y), static_cast<int>(w & ~1u), static_cast<int>(h));
  return CAMERA_STATUS_SUCCESS;
}

// The result can differ from what was set: after a change of resolution the window is expressed in
// the new image, not in the one it was set for.
int CameraControl::CameraGetAeWindow(unsigned int* x, unsigned int* y, unsigned int* w,
                                     unsigned int* h) {
  ReadWindow(m_cameraParam.sLoadMode.sIspAe.uAeWindow, m_cameraParam.sAeRefer, CurrentReference(),
             m_devCfg.sSensorCfg.sResolutionRange, x, y, w, h);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetAeWinVisible(bool on) {
  // The overlay flag is accepted only once the display is initialized. Before that the call fails
  // and the recorded flag stays as it was.
  if (!m_bDisplayInit) return CAMERA_STATUS_PARAMETER_INVALID;
  m_cameraParam.bAeWinVisible = on ? 1 : 0;
  TLOG_T("CameraSetAeWinVisible  %d\n", on ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAeWinVisible(bool* on) {
  if (on) *on = m_cameraParam.bAeWinVisible != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetAntiFlick(bool on) {
  mExposure.CE_CameraSetAntiFlick(on ? 1 : 0);
  m_cameraParam.sLoadMode.sIspAe.bAntiFlick = on ? 1 : 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAntiFlick(bool* on) {
  if (on) *on = m_cameraParam.sLoadMode.sIspAe.bAntiFlick != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetLightFrequency(int frequency) {
  // A frequency outside the accepted values is refused before auto exposure or the record sees it.
  if (!CameraSettingRules::LightFrequency(frequency)) return CAMERA_STATUS_PARAMETER_INVALID;
  mExposure.CE_CameraSetLightFrequency(frequency);
  m_cameraParam.sLoadMode.sIspAe.iLightFrequency = frequency;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetLightFrequency(int* frequency) {
  if (frequency) *frequency = m_cameraParam.sLoadMode.sIspAe.iLightFrequency;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetExposureLineTime(double* us) {
  if (!us) return CAMERA_STATUS_FAILED;
  return Img_GetExposureLineTime(us);
}

int CameraControl::CameraSetAeExposureMode(int mode) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  // The mirror image of the manual setters: the mode can be chosen only while auto exposure is on.
  if (ae.uAeState != 1) return CAMERA_STATUS_PARAMETER_INVALID;
  mExposure.CameraSetAeExposureMode(mode);
  ae.iAeExposureMode = mode;
  TLOG_T("CameraSetAeExposureMode  mode:%d\n", mode);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAeExposureMode(int* mode) {
  if (mode) *mode = m_cameraParam.sLoadMode.sIspAe.iAeExposureMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetAeExposureRange(double min, double max) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  if (!CameraSettingRules::AeExposureRange(min, max) || ae.uAeState != 1)
    return CAMERA_STATUS_PARAMETER_INVALID;
  double lineTime = 0.0;  // a sensor that cannot say gives limits of 0
  Img_GetExposureLineTime(&lineTime);
  const _tExpose& limits = m_devCfg.sSensorCfg.sExpose;
  // The sensor's limits are given in lines, so they become times only through the current line
  // time. With 2000 lines at 15 us the upper limit is 30000 us.
  const double lo = WholeMicroseconds(limits.uExpLinesMin * lineTime);
  const double hi = WholeMicroseconds(limits.uExpLinesMax * lineTime);
  // The request must overlap what the sensor can do. With limits of 59 to 30000 us, a request of
  // 40000 to 50000 is refused, while 100 to 50000 passes and has its upper end lowered to 30000.
  // The overlap also ensures that moving one end to its limit cannot turn the range around.
  if (lo > max || min > hi) return CAMERA_STATUS_PARAMETER_INVALID;
  if (max > hi) {
    max = hi;
  } else if (min < lo) {
    min = lo;
  }
  mExposure.CameraSetAeExposureRange(min, max);
  ae.dAeExposureMin = min;
  ae.dAeExposureMax = max;
  TLOG_T("CameraSetAeExposureRange  min:%f,max:%f\n", min, max);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAeExposureRange(double* min, double* max) {
  const _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  double lo = ae.dAeExposureMin, hi = ae.dAeExposureMax;
  // Cleared first, so that the line time is a defined 0 if the image information is not filled in.
  _stImageInfo info{};
  Img_GetImageInfo(&info);
  const double lineTime = info.dLineTime;
  const _tExpose& limits = m_devCfg.sSensorCfg.sExpose;
  // -1 stands for the sensor's own limit.
  if (lo == -1.0) lo = limits.uExpLinesMin * lineTime;
  // The limit is worked out at each call, so it follows the line time in use. Unlike in the
  // setter, the product is not truncated to whole microseconds.
  if (hi == -1.0) hi = limits.uExpLinesMax * lineTime;
  // In mode 1 the recorded range is not reported. The answer runs from one line time up to the
  // frame time.
  if (ae.iAeExposureMode == 1) {
    lo = lineTime;
    // Seeded with the upper limit found so far, which remains the answer if the frame time cannot
    // be read.
    double frameTime = hi;
    if (Img_GetFrameTime(&frameTime) == CAMERA_STATUS_SUCCESS) hi = frameTime;
  }
  if (min) *min = lo;
  if (max) *max = hi;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetAeAnalogGainRange(int min, int max) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  if (!CameraSettingRules::AeGainRange(min, max)) return CAMERA_STATUS_PARAMETER_INVALID;
  const _tExpose& limits = m_devCfg.sSensorCfg.sExpose;
  // A range reaching past the sensor is narrowed, not refused. With a sensor maximum of 64, a
  // request of 100 to 200 first becomes 100 to 64, and the check further down then pulls min to 64
  // as well.
  if (static_cast<uint32_t>(max) > limits.uAnalogGainMax) {
    max = static_cast<int>(limits.uAnalogGainMax);
  } else if (static_cast<uint32_t>(min) < limits.uAnalogGainMin) {
    min = static_cast<int>(limits.uAnalogGainMin);
  }
  _tIspAe& ae = m_cameraParam.sLoadMode.sIspAe;
  // Tested after the clamping, which has touched only the local min and max, so a refusal here
  // leaves the record and auto exposure unchanged.
  if (ae.uAeState != 1) return CAMERA_STATUS_PARAMETER_INVALID;
  // Lowering max may pass min: the range never runs backwards.
  if (min > max) min = max;
  mExposure.CameraSetAeAnalogGainRange(min, max);
  ae.iAeGainMin = min;
  ae.iAeGainMax = max;
  TLOG_T("CameraSetAeAnalogGainRange  min:%d,max:%d\n", min, max);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetAeAnalogGainRange(int* min, int* max) {
  if (min) *min = m_cameraParam.sLoadMode.sIspAe.iAeGainMin;
  if (max) *max = m_cameraParam.sLoadMode.sIspAe.iAeGainMax;
  return CAMERA_STATUS_SUCCESS;
}

// The pointer goes straight to auto exposure, with no null check at this level.
int CameraControl::GetCameraCurY(unsigned char* y) {
  mExposure.CE_GetCameraCurY(y);
  return CAMERA_STATUS_SUCCESS;
}

// ---- white balance --------------------------------------------------------------------------

int CameraControl::CameraSetWbMode(bool autoWb) {
  // Switching automatic mode on closes off CameraSetGain and CameraSetOnceWB, which both require
  // the recorded mode to be 0.
  mWb.CWB_CameraSetWbMode(autoWb ? 1 : 0);
  m_cameraParam.sLoadMode.sIspWb.uWbMode = autoWb ? 1 : 0;
  TLOG_T("CameraSetWbMode  %d\n", autoWb ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetWbMode(bool* autoWb) {
  if (autoWb) *autoWb = m_cameraParam.sLoadMode.sIspWb.uWbMode != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetGain(unsigned short r, unsigned short g, unsigned short b) {
  _tIspWb& wb = m_cameraParam.sLoadMode.sIspWb;
  // Manual gains are refused while automatic white balance is on, since it determines the gains
  // itself.
  if (wb.uWbMode != 0) return CAMERA_STATUS_PARAMETER_INVALID;
  const CameraSettingRules rules = Rules();
  // The first argument picks the channel whose rule applies: 0 for red, 1 for green, 2 for blue.
  // The record holds gains in the 128-based form that GainToPercent turns back into percent.
  wb.uGainR = rules.WbGainFromPercent(0, r);
  wb.uGainG = rules.WbGainFromPercent(1, g);
  wb.uGainB = rules.WbGainFromPercent(2, b);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetGain(unsigned short* r, unsigned short* g, unsigned short* b) {
  // Red acts as the required output: without it the call succeeds and writes nothing, even if g or
  // b was given.
  if (!r) return CAMERA_STATUS_SUCCESS;
  const _tIspWb& wb = m_cameraParam.sLoadMode.sIspWb;
  *r = GainToPercent(wb.uGainR);
  if (g) *g = GainToPercent(wb.uGainG);
  if (b) *b = GainToPercent(wb.uGainB);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetOnceWB() {
  // Capability is tested before the mode, so a camera without one-push white balance reports
  // CAMERA_STATUS_NOT_SUPPORTED whatever mode it is in.
  if (m_ispCapability[kOnePushWbWord] == 0) return CAMERA_STATUS_NOT_SUPPORTED;
  if (m_cameraParam.sLoadMode.sIspWb.uWbMode != 0) return CAMERA_STATUS_PARAMETER_INVALID;
  // The counter must be read before the request is made. Read afterwards, it might already include
  // the frame that served this request, and the wait would run its full length for nothing.
  const uint32_t served = mWb.OnceWbServed();
  mWb.CWB_CameraSetOnceWB();
  // Frame processing signals after every frame; only a frame that measured
  // for this request ends the wait early.
  std::unique_lock<std::mutex> lock(m_wbMutex);
  // The test is for a changed counter, not a larger one, so a wrap of the 32-bit count from its
  // maximum to 0 still ends the wait.
  tavo::Clock::Instance().wait_for(m_wbCond, lock, std::chrono::milliseconds(kOnceWbWaitMs),
                                   [&] { return mWb.OnceWbServed() != served; });
  // Success means that the request was made. It is also returned when the wait runs out before a
  // frame has served it.
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetWbWindow(unsigned int x, unsigned int y, unsigned int w,
                                     unsigned int h) {
  int rect[4];
  // The same steps as for the auto exposure window, but with a record and a reference of its own,
  // so the two windows can be set at different resolutions and still be read back correctly.
  RecordWindow(x, y, w, h, CurrentReference(), m_devCfg.sSensorCfg.sResolutionRange,
               m_cameraParam.sLoadMode.sIspWb.uWbWindow, &m_cameraParam.sWbRefer, rect);
  mWb.CWB_CameraSetWbWindow(static_cast<unsigned>(rect[0]), static_cast<unsigned>(rect[1]),
                            static_cast<unsigned>(rect[2] - rect[0]),
                            static_cast<unsigned>(rect[3] - rect[1]));
  TLOG_T("CameraSetWbWindow  left:%d,top:%d,width:%d,height:%d\n", static_cast<int>(x),
         static_cast<int>(y), static_cast<int>(w & ~1u), static_cast<int>(h));
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetWbWindow(unsigned int* x, unsigned int* y, unsigned int* w,
                                     unsigned int* h) {
  ReadWindow(m_cameraParam.sLoadMode.sIspWb.uWbWindow, m_cameraParam.sWbRefer, CurrentReference(),
             m_devCfg.sSensorCfg.sResolutionRange, x, y, w, h);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetWbWinVisible(bool on) {
  // Bound to the display in the same way as the auto exposure overlay.
  if (!m_bDisplayInit) return CAMERA_STATUS_PARAMETER_INVALID;
  m_cameraParam.bWbWinVisible = on ? 1 : 0;
  TLOG_T("CameraSetWbWinVisible  %d\n", on ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetWbWinVisible(bool* on) {
  if (on) *on = m_cameraParam.bWbWinVisible != 0;
  return CAMERA_STATUS_SUCCESS;
}

// ---- lookup tables --------------------------------------------------------------------------

int CameraControl::CameraSetLutMode(int mode) {
  // The modes a parameter file may carry: no other mode is taken.
  if (!CameraSettingRules::LutMode(mode)) return CAMERA_STATUS_PARAMETER_INVALID;
  // The image processor has the last word: a mode it refuses is not recorded, and its status goes
  // back to the caller. The gamma, contrast table and preset setters follow the same pattern.
  const int r = mIsp.ISP_CameraSetLutMode(mode);
  if (r == CAMERA_STATUS_SUCCESS) m_cameraParam.sLoadMode.iLutMode = mode;
  return r;
}

int CameraControl::CameraGetLutMode(int* mode) {
  if (mode) *mode = m_cameraParam.sLoadMode.iLutMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetGamma(int gamma) {
  // The adjusted gamma is what is both applied and recorded, so CameraGetGamma may return a
  // different number from the one requested.
  gamma = Rules().Gamma(gamma);
  const int r = mIsp.ISP_CameraSetGamma(gamma);
  if (r == CAMERA_STATUS_SUCCESS) m_cameraParam.sLoadMode.iGamma = gamma;
  return r;
}

int CameraControl::CameraGetGamma(int* gamma) {
  if (gamma) *gamma = m_cameraParam.sLoadMode.iGamma;
  return CAMERA_STATUS_SUCCESS;
}

// Separate from CameraSetContrast: this value belongs to the lookup tables and is kept in
// iContrastLut, the other in iContrast.
int CameraControl::CameraSetContrastLut(int contrast) {
  contrast = Rules().ContrastLut(contrast);
  const int r = mIsp.CameraSetContrastLut(contrast);
  if (r == CAMERA_STATUS_SUCCESS) m_cameraParam.sLoadMode.iContrastLut = contrast;
  return r;
}

int CameraControl::CameraGetContrastLut(int* contrast) {
  if (contrast) *contrast = m_cameraParam.sLoadMode.iContrastLut;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSelectLutPreset(int preset) {
  // A preset is a choice, not a quantity, so an unknown one is refused instead of being moved to
  // the nearest valid number.
  if (!CameraSettingRules::LutPreset(preset)) return CAMERA_STATUS_PARAMETER_INVALID;
  const int r = mIsp.ISP_CameraSelectLutPreset(preset);
  if (r == CAMERA_STATUS_SUCCESS) m_cameraParam.sLoadMode.iLutPreset = preset;
  return r;
}

int CameraControl::CameraGetLutPresetSel(int* preset) {
  if (preset) *preset = m_cameraParam.sLoadMode.iLutPreset;
  return CAMERA_STATUS_SUCCESS;
}

// The table goes to the image processor and is not put in the parameter record here, so the
// matching getter asks the image processor too.
int CameraControl::CameraSetCustomLut(int channel, unsigned short* lut) {
  if (!lut) return CAMERA_STATUS_FAILED;
  return mIsp.ISP_CameraSetCustomLut(channel, lut);
}

int CameraControl::CameraGetCustomLut(int channel, unsigned short* lut) {
  if (!lut) return CAMERA_STATUS_FAILED;
  return mIsp.ISP_CameraGetCustomLut(channel, lut);
}

int CameraControl::CameraGetCurrentLut(int channel, unsigned short* lut) {
  if (!lut) return CAMERA_STATUS_FAILED;
  return mIsp.ISP_CameraGetCurrentLut(channel, lut);
}

// Passed on without being recorded or checked.
int CameraControl::CameraGammaDisplay(int value) {
  mIsp.ISP_CameraGammaDisplay(value);
  return CAMERA_STATUS_SUCCESS;
}

// ---- image processing -----------------------------------------------------------------------

int CameraControl::CameraSetSharpness(int value) {
  // Needs a valid device configuration but not an initialized camera, so sharpness, saturation and
  // contrast have a looser precondition than the setters that use ReadyCheck.
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  value = Rules().Sharpness(value);
  mIsp.ISP_CameraSetSharpness(value);
  m_cameraParam.sLoadMode.iSharpness = value;
  TLOG_T("CameraSetSharpness  %d\n", value);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetSharpness(int* value) {
  if (value) *value = m_cameraParam.sLoadMode.iSharpness;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetSaturation(int value) {
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  value = Rules().Saturation(value);
  mIsp.ISP_CameraSetSaturation(value);
  m_cameraParam.sLoadMode.iSaturation = value;
  TLOG_T("CameraSetSaturation  %d\n", value);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetSaturation(int* value) {
  if (value) *value = m_cameraParam.sLoadMode.iSaturation;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetContrast(int value) {
  if (!m_bDevCfgValid) return CAMERA_STATUS_FAILED;
  value = Rules().Contrast(value);
  mIsp.ISP_CameraSetContrast(value);
  m_cameraParam.sLoadMode.iContrast = value;
  TLOG_T("CameraSetContrast  %d\n", value);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetContrast(int* value) {
  if (value) *value = m_cameraParam.sLoadMode.iContrast;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetBayerAlgMode(int mode) {
  // A refused mode leaves the old one on record, yet the call still reports success.
  // CameraGetBayerAlgMode shows which mode was kept.
  if (mIsp.CameraSetBayerAlgMode(mode) == CAMERA_STATUS_SUCCESS)
    m_cameraParam.iBayerAlgMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetBayerAlgMode(int* mode) {
  if (mode) *mode = m_cameraParam.iBayerAlgMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetBayerAlgThreshold(int threshold) {
  if (mIsp.CameraSetBayerAlgThreshold(threshold) == CAMERA_STATUS_SUCCESS)
    m_cameraParam.iBayerAlgThreshold = threshold;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetMirror(int direction, bool on) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  // Direction 0 is horizontal and 1 is vertical. It is checked before use because the selection
  // below would treat any other number as vertical.
  if (direction != 0 && direction != 1) return CAMERA_STATUS_PARAMETER_INVALID;
  mIsp.CameraSetMirror(direction, on ? 1 : 0);
  // These flags also matter to CameraSetResolutionEx, which undoes the mirror when it places a
  // window. On a sensor 1280 wide, a 640-wide window at offset 0 lands at 1280 - 0 - 640 = 640
  // with the horizontal mirror on.
  _tDevLoadMode& mode = m_cameraParam.sLoadMode;
  (direction == 0 ? mode.bMirrorH : mode.bMirrorV) = on ? 1 : 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetMirror(int direction, bool* on) {
  if (direction != 0 && direction != 1) return CAMERA_STATUS_PARAMETER_INVALID;
  const _tDevLoadMode& mode = m_cameraParam.sLoadMode;
  if (on) *on = (direction == 0 ? mode.bMirrorH : mode.bMirrorV) != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetMonochrome(bool on) {
  const int ready = ReadyCheck(m_bInitialized, m_bDevCfgValid);
  if (ready != CAMERA_STATUS_SUCCESS) return ready;
  m_cameraParam.sLoadMode.bMonochrome = on ? 1 : 0;
  mIsp.CameraSetMonochrome(on ? 1 : 0);
  TLOG_T("CameraSetMonochrome  %d\n", on ? 1 : 0);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetMonochrome(bool* on) {
  if (on) *on = m_cameraParam.sLoadMode.bMonochrome != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetBlackLevel(int level) {
  // Starts as the request and is replaced by the sensor's own reading if there is one. The getter
  // then returns this recorded level without asking the sensor again.
  int applied = level;
  {
    // Holds off a stream reopen between the write and the read-back. The record is updated after
    // the lock is released.
    CtrlLock lock(m_ctrlLock);
    Img_SetBlackLevel(level);
    int readBack = 0;
    if (Img_GetBlackLevel(&readBack) == CAMERA_STATUS_SUCCESS) applied = readBack;
  }
  m_cameraParam.sLoadMode.iBlackLevel = applied;
  TLOG_T("CameraSetBlackLevel  %d\n", applied);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetBlackLevel(int* level) {
  if (level) *level = m_cameraParam.sLoadMode.iBlackLevel;
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraSetCorrectDeadPixel(bool on) {
  m_cameraParam.sLoadMode.bDeadPixel = on ? 1 : 0;
  mIsp.CameraSetCorrectDeadPixel(on);
  return CAMERA_STATUS_SUCCESS;
}

int CameraControl::CameraGetCorrectDeadPixel(bool* on) {
  // A null pointer is an error here, whereas most getters in this group accept it and just write
  // nothing.
  if (!on) return CAMERA_STATUS_PARAMETER_INVALID;
  *on = m_cameraParam.sLoadMode.bDeadPixel != 0;
  return CAMERA_STATUS_SUCCESS;
}

// ---- integer values -------------------------------------------------------------------------

int CameraControl::CameraGetIntValue(emSdkValueType type, int* value) {
  if (!value) return CAMERA_STATUS_PARAMETER_INVALID;
  // Types 0 to 3 are answered from the controller's own fields and cannot fail once value is
  // non-null.
  switch (type) {
    case 0: *value = m_cameraParam.iStartValue; return CAMERA_STATUS_SUCCESS;
    case 1: *value = m_intValue1; return CAMERA_STATUS_SUCCESS;
    case 2: *value = m_cameraParam.sLoadMode.bWdrState; return CAMERA_STATUS_SUCCESS;
    case 3: *value = m_intValue3; return CAMERA_STATUS_SUCCESS;
    // Other types are handed on, and the status of that call is returned as it is.
    default: return UD_GetIntValue(type, value);
  }
}
