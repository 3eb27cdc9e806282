/*
 * Converts between what callers ask for and what sensor registers take, and runs the short device
 * sequences that drivers share. A window passes from CheckWindow through KeepResolutionRequest and
 * TakeProgrammedWindow to ReportResolution. A Sony exposure becomes lines, then a ShutterSetting,
 * then register pairs written by WriteSonyShutter. The functions keep no state of their own: it
 * lives in the device, the RegPairs list and the caller's arguments. Device sequences stop at the
 * first failing call and return its status.
 */
#include "sensors/SensorCommon.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "sensors/SensorInf.h"
#include "tavo_camera_status.h"

namespace tavo {
namespace sensor {

// The added half rounds to the nearest line: 100 us at 15000 ns per line is 6.67 + 0.5, so 7
// lines, while 95 us gives 6.
uint32_t ExposureUsToLines(double us, double lineTimeNs, uint32_t minLines, uint32_t maxLines) {
  // The negated comparison also catches a NaN line time, which a test for <= 0 would let through.
  if (!(lineTimeNs > 0.0) || std::isnan(us)) return minLines;
  const double lines = us * 1000.0 / lineTimeNs + 0.5;
  const uint32_t whole = SaturateCast<uint32_t>(lines);
  return Clamp(whole < minLines ? minLines : whole, minLines, maxLines);
}

double GainToDb(uint32_t gainThousandths) {
  // log10(0) is minus infinity, which must not reach the code conversion.
  if (gainThousandths == 0) return 0.0;
  return 20.0 * std::log10(gainThousandths / 1000.0);
}

// Truncates, so the code does not exceed the requested gain: 6.02 dB in steps of 3 tenths is
// 20.07, code 20.
uint32_t DbToStepCode(double db, double stepTenths, uint32_t maxCode) {
  if (!(stepTenths > 0.0)) return 0;
  return Clamp(SaturateCast<uint32_t>(db * 10.0 / stepTenths), 0u, maxCode);
}

// For example 100 MHz, hmax 1000 and vmax 1000 give 10 ns, 10000 ns per line and 10 ms per frame.
// The period is a double, so the products cannot wrap as 32-bit integers would.
LineTiming ComputeLineTiming(double pixelClockHz, uint32_t hmax, uint32_t vmax) {
  LineTiming t;
  t.clockPeriodNs = SafeDiv(1e9, pixelClockHz);
  t.lineTimeNs = hmax * t.clockPeriodNs;
  t.frameTimeNs = vmax * t.lineTimeNs;
  t.lineTimeUs = t.lineTimeNs / 1000.0;
  return t;
}

// Rounds down, unlike ExposureUsToLines: 0.5 s at 20 us per line is 25000 lines, and a started
// line does not count.
uint32_t LinesIn(double seconds, double lineTimeUs) {
  if (!(lineTimeUs > 0.0)) return 0;
  return SaturateCast<uint32_t>(seconds * 1e6 / lineTimeUs);
}

RegPairs& RegPairs::Add(unsigned short reg, unsigned int value) {
  m_words.push_back(reg);
  // Keeps the low 16 bits only, so 0x12345 would be stored as 0x2345; wider values go through
  // AddLowFirst.
  m_words.push_back(static_cast<unsigned short>(value));
  return *this;
}

RegPairs& RegPairs::Pause(unsigned short ms) { return Add(kSensorRegPause, ms); }

// With count 3 and mask 0x01, 0x12345 becomes 0x45, 0x23, 0x01. The count may be at most 4, since
// shifting a 32-bit value by 32 is undefined.
RegPairs& RegPairs::AddLowFirst(unsigned short firstReg, uint32_t value, int count,
                                unsigned short lastMask) {
  for (int i = 0; i < count; ++i) {
    unsigned int byte = (value >> (8 * i)) & 0xFF;
    if (i == count - 1) byte &= lastMask;
    Add(static_cast<unsigned short>(firstReg + i), byte);
  }
  return *this;
}

RegPairs& RegPairs::Append(SensorRegList list) {
  m_words.insert(m_words.end(), list.begin(), list.end());
  return *this;
}

int SetSnapshotTriggerCfg(imginf& device, int mode, unsigned short input) {
  unsigned short words[4] = {0, 0, 0, 0};
  // Mode 2 sends this word back below, so the preset survives if the read leaves it alone.
  if (mode == 2) words[1] = 1;
  int st = device.GetTriggerCfg(&words[0], &words[1], &words[2], &words[3]);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  // ORing keeps the other bits the device reported: 0x0003 becomes 0x010B.
  const auto first = static_cast<unsigned short>(words[0] | kTriggerFlowBits);
  switch (mode) {
    case 0:
      return device.SetTriggerCfg(first, 0, input, 0);
    case 1:
      return device.SetTriggerCfg(first, 6, input, 1);
    default:
      return device.SetTriggerCfg(first, words[1], input, 1);
  }
}

int PulseGpioReset(imginf& device, unsigned char pin) {
  constexpr unsigned char kOutput = 0;
  int st = device.SetGpioDir(pin, kOutput);
  if (st == CAMERA_STATUS_SUCCESS) st = device.SetGpioVal(pin, 0);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  // If this last write fails, the line stays low and the caller gets the status.
  return device.SetGpioVal(pin, 1);
}

int PulseFpgaReset(imginf& device) {
  constexpr unsigned short kResetReg = 15;
  constexpr unsigned int kResetBit = 0x10000;
  unsigned int value = 0;
  int st = device.ReadFpgaReg(kResetReg, &value);
  // Both writes build on the one value read: 0x10003 gives 0x00003, then 0x10003. The bit ends set
  // even if it was clear before.
  if (st == CAMERA_STATUS_SUCCESS) st = device.WriteFpgaReg(kResetReg, value & ~kResetBit);
  if (st != CAMERA_STATUS_SUCCESS) return st;
  Sleep(10);
  return device.WriteFpgaReg(kResetReg, value | kResetBit);
}

// The larger of window and area must fit behind the offset: on a 1280 wide sensor, width 640 with
// area 1280 at offset 8 is refused, as 1288 exceeds 1280. The 64-bit sum keeps a huge offset from
// wrapping.
int CheckWindow(const _tSdkImageResolution& r, int sensorWidth, int sensorHeight, int minWindow) {
  const bool ok = r.iWidth >= minWindow && r.iWidth <= sensorWidth && r.iHeight >= minWindow &&
                  r.iHeight <= sensorHeight && r.iHOffset >= 0 && r.iVOffset >= 0 &&
                  r.iWidthFOV >= 0 && r.iHeightFOV >= 0 &&
                  int64_t{r.iHOffset} + std::max(r.iWidth, r.iWidthFOV) <= sensorWidth &&
                  int64_t{r.iVOffset} + std::max(r.iHeight, r.iHeightFOV) <= sensorHeight;
  if (ok) return CAMERA_STATUS_SUCCESS;
  TLOG_Q("window %dx%d (area %dx%d) at %d,%d lies outside the sensor\n", r.iWidth, r.iHeight,
         r.iWidthFOV, r.iHeightFOV, r.iHOffset, r.iVOffset);
  return CAMERA_STATUS_PARAMETER_INVALID;
}

// Copies without checking or rounding; members not named here keep their values.
void KeepResolutionRequest(const _tSdkImageResolution* request, _tSdkImageResolution& kept) {
  if (!request) return;
  kept.uReadMode = request->uReadMode;
  kept.iHOffset = request->iHOffset;
  kept.iVOffset = request->iVOffset;
  kept.iWidthFOV = request->iWidthFOV;
  kept.iHeightFOV = request->iHeightFOV;
  kept.iWidth = request->iWidth;
  kept.iHeight = request->iHeight;
}

void ReportResolution(const ProgrammedWindow& window, _tSdkImageResolution* res) {
  if (!res) return;
  res->iWidth = static_cast<int>(window.width);
  res->iHeight = static_cast<int>(window.height);
  res->iWidthFOV = static_cast<int>(window.fovWidth);
  res->iHeightFOV = static_cast<int>(window.fovHeight);
  res->iHOffset = window.hOffset;
  res->iVOffset = window.vOffset;
  res->uReadMode = window.readMode;
}

}  // namespace sensor
}  // namespace tavo

namespace tavo {
namespace sensor {

int FillImageInfo(_stImageInfo* info, uint32_t width, uint32_t height, unsigned int format,
                  double exposureUs, double lineTimeUs, uint32_t analogGain) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint64_t bytesPerPixel = ((format >> 16) & 0xFF) == 8 ? 1 : 2;
  info->uWidth = width;
  info->uHeight = height;
  // Multiplied in 64 bits before saturating: 65536 x 65536 would be 0 in 32 bits.
  info->uBytes = SaturateCast<uint32_t>(uint64_t{width} * height * bytesPerPixel);
  info->uMediaType = format;
  info->dExposureTime = exposureUs;
  info->dLineTime = lineTimeUs;
  info->uAnalogGain = analogGain;
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace sensor
}  // namespace tavo

// ---- helpers of the slave-timed and rolling-shutter Sony drivers ---------------
namespace tavo {
namespace sensor {

int SetSnapshotModeWithPulse(imginf& device, int mode, unsigned short widthA,
                             unsigned short widthB) {
  // Needed here because SetSnapshotTriggerCfg would treat any other mode like a hardware trigger.
  if (mode < 0 || mode > 2) return CAMERA_STATUS_SUCCESS;
  const int st = SetSnapshotTriggerCfg(device, mode);
  if (st != CAMERA_STATUS_SUCCESS || mode == 0) return st;
  return device.SetTriggerPulseWidth(widthA, widthB);
}

void FillImageInfo(_stImageInfo& info, uint32_t width, uint32_t height, unsigned int mediaType,
                   double exposureUs, double lineTimeUs, uint32_t analogGain) {
  // The status can be dropped: the only failure is a null record, which a reference rules out.
  FillImageInfo(&info, width, height, mediaType, exposureUs, lineTimeUs, analogGain);
}

ProgrammedWindow TakeProgrammedWindow(const _tSdkImageResolution& kept) {
  ProgrammedWindow w;
  // A negative side would turn into a huge unsigned number, so the window must have been checked
  // before.
  w.width = static_cast<uint32_t>(kept.iWidth);
  w.height = static_cast<uint32_t>(kept.iHeight);
  w.fovWidth = static_cast<uint32_t>(kept.iWidthFOV);
  w.fovHeight = static_cast<uint32_t>(kept.iHeightFOV);
  w.hOffset = kept.iHOffset & ~1;
  w.vOffset = kept.iVOffset & ~1;
  w.readMode = kept.uReadMode;
  return w;
}

// With vmax 1125, margin 4 and shsExtra 1, 500 lines keep the frame with SHS 624, while 1200 lines
// stretch it to 1204.
ShutterSetting ComputeSonyShutter(const SonyShutter& s, uint32_t lines, uint32_t vmax) {
  const uint32_t n = std::min(lines, s.maxLines);
  // The 64-bit sum cannot wrap for huge requests. As long as shsExtra is no larger than margin,
  // the SHS subtraction stays at or above 0.
  if (uint64_t{lines} + s.margin <= vmax)
    return {false, vmax, vmax - n - s.shsExtra, n};
  // 0x1FFFF is the largest value the 17 bits written by WriteSonyShutter can hold; capFrom must be
  // low enough that n + margin below fits them too.
  if (n >= s.capFrom) return {true, 0x1FFFF, s.longShs, s.capLines};
  return {true, n + s.margin, s.longShs, n};
}

int WriteSonyShutter(imginf& device, unsigned short vmaxReg, unsigned short shsReg,
                     const ShutterSetting& setting, uint32_t vmax, uint8_t& longExposure) {
  if (!setting.stretched) {
    int st = device.WriteSensorRegs(RegPairs().AddLowFirst(shsReg, setting.shs, 3, 0x01));
    // With the flag clear the sensor already holds the normal VMAX, so SHS alone is enough.
    if (st != CAMERA_STATUS_SUCCESS || !longExposure) return st;
    st = device.WriteSensorRegs(RegPairs().AddLowFirst(vmaxReg, vmax, 3, 0x01));
    // Cleared only after the restore succeeded, so a failed one is tried again on the next call.
    if (st == CAMERA_STATUS_SUCCESS) longExposure = 0;
    return st;
  }
  RegPairs regs;
  regs.AddLowFirst(vmaxReg, setting.vmax, 3, 0x01).AddLowFirst(shsReg, setting.shs, 3, 0x01);
  const int st = device.WriteSensorRegs(regs);
  if (st == CAMERA_STATUS_SUCCESS) longExposure = 1;
  return st;
}

}  // namespace sensor
}  // namespace tavo
