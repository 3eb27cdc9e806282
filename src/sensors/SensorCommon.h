// Helpers the sensor drivers share: exposure and gain conversions that never
// wrap a register field, line timing, register lists built at run time and
// the trigger sequence of the snapshot modes. Per-driver constants stay
// parameters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "device/imginf.h"

namespace tavo {
namespace sensor {

// Status of a sequence of device calls: keeps the first failure.
class FirstFailure {
 public:
  // Records `status` and returns it, so calls chain as `if (st(Call())) ...`.
  int operator()(int status) {
    if (m_status == 0) m_status = status;
    return status;
  }
  int Status() const { return m_status; }

 private:
  int m_status = 0;
};

// Exposure in microseconds to whole lines: truncation of
// max(minLines, us * 1000 / lineTimeNs + 0.5), saturated at maxLines. A line
// time of 0 (or not a number) gives minLines.
uint32_t ExposureUsToLines(double us, double lineTimeNs, uint32_t minLines,
                           uint32_t maxLines = UINT32_MAX);

// Gain in thousandths (1000 = 1.0) to decibels: 20 log10(gain / 1000).
// A gain of 0 gives 0 dB, like the smallest gain a caller may ask for.
double GainToDb(uint32_t gainThousandths);

// Truncation of value * 10 / stepTenths (a dB value in steps of stepTenths
// tenths of a dB), saturated to [0, maxCode].
uint32_t DbToStepCode(double db, double stepTenths, uint32_t maxCode);

// Line timing from the clock that HMAX counts.
struct LineTiming {
  double clockPeriodNs = 0;  // 1e9 / pixel clock
  double lineTimeNs = 0;     // hmax periods
  double frameTimeNs = 0;    // vmax lines
  double lineTimeUs = 0;
};
LineTiming ComputeLineTiming(double pixelClockHz, uint32_t hmax, uint32_t vmax);

// Number of whole lines in `seconds`, saturated; 0 for a line time of 0.
uint32_t LinesIn(double seconds, double lineTimeUs);

// A sensor register list assembled at run time: (register, value) pairs,
// pauses as register 0xFFFF.
class RegPairs {
 public:
  RegPairs() = default;
  RegPairs(std::initializer_list<unsigned short> words) : m_words(words) {}
  RegPairs& Add(unsigned short reg, unsigned int value);
  RegPairs& Pause(unsigned short ms);
  // `value` split low byte first into `count` consecutive registers from
  // `firstReg`; the last register takes only the bits under `lastMask`.
  RegPairs& AddLowFirst(unsigned short firstReg, uint32_t value, int count,
                        unsigned short lastMask = 0xFF);
  RegPairs& Append(SensorRegList list);
  operator SensorRegList() const { return SensorRegList(m_words); }
  const std::vector<unsigned short>& Words() const { return m_words; }

 private:
  std::vector<unsigned short> m_words;
};

// Trigger configuration of the snapshot modes shared by most drivers:
//  0 (continuous):  SetTriggerCfg(first word | 0x108, 0, input, 0)
//  1 (software):    SetTriggerCfg(first word | 0x108, 6, input, 1)
//  2 (hardware):    SetTriggerCfg(first word | 0x108, second word, input, 1),
//                   the second word preset to 1 before it is read.
// The words come from GetTriggerCfg. `input` is the third argument (1 for
// nearly every driver). Returns the first failing status; modes outside 0..2
// are the caller's to refuse.
int SetSnapshotTriggerCfg(imginf& device, int mode, unsigned short input = 1);

// Reset pulse on a GPIO line: output, low, 10 ms, high.
int PulseGpioReset(imginf& device, unsigned char pin);
// Reset pulse of the GigE boards: bit 16 of FPGA register 15 cleared, 10 ms,
// set again (the other bits as read).
int PulseFpgaReset(imginf& device);

constexpr unsigned short kTriggerFlowBits = 0x108;
constexpr unsigned int kFrameMemoryBytes = 128u << 20;  // the FPGA frame memory drivers configure

// The window a driver has programmed, as it reports it through
// GetImageResolution.
struct ProgrammedWindow {
  uint32_t width;
  uint32_t height;
  uint32_t fovWidth;
  uint32_t fovHeight;
  int hOffset;
  int vOffset;
  uint32_t readMode;
};

// Windows come from applications: 0 when `r` lies on a sensor of
// sensorWidth x sensorHeight with each side at least minWindow, else -6 with
// a log line.
int CheckWindow(const _tSdkImageResolution& r, int sensorWidth, int sensorHeight, int minWindow);

// SetImageResolution of every driver: keeps the window fields of a request
// for the next Init. A null request is ignored.
void KeepResolutionRequest(const _tSdkImageResolution* request, _tSdkImageResolution& kept);

// GetImageResolution of every driver: fills the window fields of `res`
// (when not null) from what was programmed.
void ReportResolution(const ProgrammedWindow& window, _tSdkImageResolution* res);

}  // namespace sensor
}  // namespace tavo

namespace tavo {
namespace sensor {

// GetImageInfo of the drivers that report one sensor's window: bytes are
// width x height, doubled unless bits 16-23 of the format code are 8.
// -6 for a null record.
int FillImageInfo(_stImageInfo* info, uint32_t width, uint32_t height, unsigned int format,
                  double exposureUs, double lineTimeUs, uint32_t analogGain);

// Exposure value in `unitsPerLine` parts of a line for `lines`, saturated to
// a field of `maxValue`.
inline uint32_t ScaledExposureValue(uint64_t lines, uint32_t unitsPerLine, uint32_t maxValue) {
  const uint64_t v = lines * unitsPerLine;
  return v > maxValue ? maxValue : static_cast<uint32_t>(v);
}

}  // namespace sensor
}  // namespace tavo

// ---- helpers of the slave-timed and rolling-shutter Sony drivers ---------------
namespace tavo {
namespace sensor {

// SetSnapshotMode of the drivers that pulse the trigger line: the trigger
// configuration of modes 0..2 (SetSnapshotTriggerCfg), then for modes 1 and 2
// SetTriggerPulseWidth(widthA, widthB). Other modes change nothing and give 0.
int SetSnapshotModeWithPulse(imginf& device, int mode, unsigned short widthA,
                             unsigned short widthB);

// GetImageInfo of a single-sensor driver: bytes = width x height, doubled
// unless the format's bits-per-pixel byte (bits 16-23) is 8; saturated.
void FillImageInfo(_stImageInfo& info, uint32_t width, uint32_t height, unsigned int mediaType,
                   double exposureUs, double lineTimeUs, uint32_t analogGain);

// The window fields of a kept request as a driver programs them: offsets
// rounded down to even.
ProgrammedWindow TakeProgrammedWindow(const _tSdkImageResolution& kept);

// Rolling-shutter exposure of a Sony sensor whose frame is stretched for
// exposures longer than it: the exposure is VMAX - SHS - shsExtra lines.
struct SonyShutter {
  uint32_t maxLines;  // requests are capped here
  uint32_t margin;    // lines + margin <= VMAX keeps the frame
  uint32_t shsExtra;  // normal SHS = VMAX - lines - shsExtra
  uint32_t longShs;   // SHS of a stretched frame
  uint32_t capFrom;   // from these lines the frame is the register's longest
  uint32_t capLines;  // and the exposure this many lines
};
struct ShutterSetting {
  bool stretched;
  uint32_t vmax;   // frame length to write when stretched
  uint32_t shs;
  uint32_t lines;  // the exposure in effect
};
ShutterSetting ComputeSonyShutter(const SonyShutter& s, uint32_t lines, uint32_t vmax);

// Writes a shutter setting: SHS (3 bytes low first from shsReg, bit 16 in the
// last) when it keeps the frame, restoring `vmax` at vmaxReg after a stretched
// one; otherwise the stretched VMAX and SHS as one list. `longExposure`
// follows what the sensor holds. Returns the first failing write's status.
int WriteSonyShutter(imginf& device, unsigned short vmaxReg, unsigned short shsReg,
                     const ShutterSetting& setting, uint32_t vmax, uint8_t& longExposure);

}  // namespace sensor
}  // namespace tavo
