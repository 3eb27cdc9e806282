/*
 * Tests and adjusts camera settings against the limits in a capability block and a property block
 * that the object holds by reference, so both have to outlive it. CheckRecord runs a whole record
 * through the single-setting functions in three passes: switches become 0 or 1, clamped values are
 * pulled into range, and the rest are tested until one fails. It edits the record in place as it
 * goes, so a refused record has already been changed. Sizes are rounded before Geometry sees them,
 * because Geometry demands an exact ratio between read area and image.
 */
#include "camera/CameraSettingRules.h"

#include <cmath>
#include <cstring>

#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

constexpr int kMaskBits = 32;
constexpr int kPresetIndexLimit = 64;
constexpr int kLutPresets = 4;
constexpr uint32_t kAeStatModeMax = 2;  // average, histogram, weighted blocks
constexpr uint32_t kPacketSizeMin = 1500;
constexpr uint32_t kPacketSizeMax = 9000;
constexpr uint32_t kPacketDelayMax = 1000;
constexpr uint32_t kGainOne = 128;  // white-balance gain 1.0

// What the image processor delivers: mono, colour in four packings, and the
// corrected mosaic or mono samples as they came.
constexpr uint32_t kProcessorOutputs[] = {
    CAMERA_MEDIA_TYPE_MONO8,   CAMERA_MEDIA_TYPE_RGB8,    CAMERA_MEDIA_TYPE_BGR8,
    CAMERA_MEDIA_TYPE_RGBA8,   CAMERA_MEDIA_TYPE_BGRA8,   CAMERA_MEDIA_TYPE_BAYGR8,
    CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO12};

// The range test has to come before the shift: shifting a 32-bit word by a negative count, or by
// 32 or more, is undefined in C++.
bool MaskBit(uint32_t mask, int bit) {
  return bit >= 0 && bit < kMaskBits && ((mask >> bit) & 1u);
}

// A non-zero mode word v needs bit v - 1 of its mask.
bool ModeAllowed(uint32_t value, uint32_t mask) {
  // Zero passes whatever the mask holds. Mode 3 with mask 4 passes, since 3 - 1 = 2 selects the
  // set bit; mode 33 fails before it can reach the shift.
  if (value == 0) return true;
  return value <= static_cast<uint32_t>(kMaskBits) && ((mask >> (value - 1)) & 1u);
}

// A clamp to [lo, hi]; a camera that states no range (hi below lo, or both
// 0) limits nothing.
template <class T>
T ClampToRange(T value, T lo, T hi) {
  // Equal limits other than 0 do count as a range: lo = hi = 5 pins every value to 5.
  if (hi < lo || (lo == T{} && hi == T{})) return value;
  if (value > hi) return hi;
  if (value < lo) return lo;
  return value;
}

// As ClampToRange, on values taken as unsigned (a negative request is above
// every maximum).
int ClampUnsigned(int value, int lo, int hi) {
  // With limits 0 and 100 a request of -1 turns into 4294967295 and ends at 100, not at 0.
  return static_cast<int>(ClampToRange(static_cast<uint32_t>(value), static_cast<uint32_t>(lo),
                                       static_cast<uint32_t>(hi)));
}

// A null or empty list matches nothing, so a caller for whom an empty list means no restriction
// has to test for that first, as SensorOutFormat does.
bool InList(const _tSdkBayerType* list, int count, uint32_t mediaType) {
  for (int i = 0; list && i < count; ++i)
    if (list[i].uMediaType == mediaType) return true;
  return false;
}

template <class T>
void MakeBool(T& v) {
  v = v != 0 ? 1 : 0;
}


// The remainder takes the sign of v, so both helpers round toward zero: 7 gives 6 and -7 gives -6.
// Negative sizes therefore stay negative or become 0, and Geometry refuses either.
int EvenDown(int v) { return v - v % 2; }
int FourDown(int v) { return v - v % 4; }

// Returns the status as well as logging, so that CheckRecord can report and leave in one
// statement.
int Refuse(const char* setting) {
  TLOG_Q("parameter record refused: %s out of range\n", setting);
  return CAMERA_STATUS_PARAMETER_INVALID;
}

}  // namespace

// ---- refusals -----------------------------------------------------------------------------

bool CameraSettingRules::FrameSpeed(int speed) const { return MaskBit(m_prop.uFrameSpeedMask, speed); }

bool CameraSettingRules::TriggerModeKnown(int mode) {
  return mode >= TRIGGER_MODE_CONTINUOUS && mode <= TRIGGER_MODE_HARDWARE;
}

// The mode is held to the known three first, so further bits set in the mask cannot admit a mode
// beyond them.
bool CameraSettingRules::TriggerMode(int mode) const {
  return TriggerModeKnown(mode) && MaskBit(m_prop.uTriggerModeMask, mode);
}

bool CameraSettingRules::PresetAllowed(int index) const {
  if (index < 0 || index >= kPresetIndexLimit) return false;
  // The two words act as one 64-bit mask: index 35 tests bit 35 - 32 = 3 of the high word.
  return index < kMaskBits ? MaskBit(m_prop.uResolutionMaskLow, index)
                           : MaskBit(m_prop.uResolutionMaskHigh, index - kMaskBits);
}

bool CameraSettingRules::ResolutionIndex(int index, const _tSdkImageResolution& custom) const {
  // The preset masks have no say over the custom index. Only the width is looked at here; the rest
  // of the custom resolution is left to Geometry.
  if (index == TAVO_RESOLUTION_CUSTOM) return custom.iWidth != 0;
  return PresetAllowed(index);
}

bool CameraSettingRules::SensorOutFormat(uint32_t mediaType) const {
  if (!m_cfg.pMediaTypeDesc || m_cfg.iMediaTypeDesc <= 0) return true;
  return InList(m_cfg.pMediaTypeDesc, m_cfg.iMediaTypeDesc, mediaType);
}

uint32_t CameraSettingRules::MapIspOutFormat(uint32_t mediaType) {
  // The bare mono class stands for 8-bit mono.
  return mediaType == CAMERA_MEDIA_TYPE_MONO ? CAMERA_MEDIA_TYPE_MONO8 : mediaType;
}

bool CameraSettingRules::IspOutFormat(uint32_t mediaType) const {
  for (uint32_t t : kProcessorOutputs)
    if (t == mediaType) return true;
  // The camera's entries are mapped before the comparison, so a listed bare mono class admits
  // 8-bit mono.
  for (int i = 0; m_cfg.pIspOutDesc && i < m_cfg.iIspOutDesc; ++i)
    if (MapIspOutFormat(m_cfg.pIspOutDesc[i].uMediaType) == mediaType) return true;
  return false;
}

bool CameraSettingRules::LightFrequency(int frequency) { return frequency == 1 || frequency == 2; }

bool CameraSettingRules::LutMode(int mode) {
  return mode >= LUT_MODE_DYNAMIC && mode <= LUT_MODE_CUSTOM;
}

bool CameraSettingRules::LutPreset(int preset) { return preset >= 0 && preset < kLutPresets; }

bool CameraSettingRules::AeStatMode(uint32_t mode) { return mode <= kAeStatModeMax; }

// Infinity would pass the second test alone, so the finite test is what keeps it out.
bool CameraSettingRules::ExposureTime(double us) { return std::isfinite(us) && us >= 0.0; }

bool CameraSettingRules::AeExposureRange(double min, double max) {
  return std::isfinite(min) && std::isfinite(max) && min <= max;
}

bool CameraSettingRules::AeGainRange(int min, int max) { return min <= max; }

bool CameraSettingRules::ResolutionModes(const _tSdkImageResolution& r) const {
  const _tResolutionRange& range = m_cfg.sSensorCfg.sResolutionRange;
  return ModeAllowed(r.uReadMode, range.uModeMask0) && ModeAllowed(r.uBinMode, range.uModeMask2) &&
         ModeAllowed(r.uBinSumMode, range.uBinSumModeMask);
}

bool CameraSettingRules::Geometry(const _tSdkImageResolution& r) const {
  const _tResolutionRange& range = m_cfg.sSensorCfg.sResolutionRange;
  // This test also bounds the arithmetic below: each mode word that passes is at most 32, so the
  // factor f is at most 3 * 32 + 1 = 97.
  if (!ResolutionModes(r)) return false;
  // In 64 bits: the record comes from an application or a file.
  const int64_t f = int64_t{r.uBinSumMode} + r.uBinMode + r.uReadMode + 1;
  // With uBinMode 1 and the other two words 0, f is 2: an image of 640 x 480 then needs a read
  // area of exactly 1280 x 960, and 1282 x 960 is refused.
  const int64_t x = r.iHOffset, y = r.iVOffset;
  const int64_t w = r.iWidth, h = r.iHeight, fovW = r.iWidthFOV, fovH = r.iHeightFOV;
  // Zero sizes need their own refusal, because 0 = 0 * f would satisfy the ratio test.
  if (x < 0 || y < 0 || w <= 0 || h <= 0) return false;
  // In this order; the first that holds refuses the record.
  const bool refused[] = {
      fovW != w * f,           fovH != h * f,           h < range.iHeightMin,
      w > range.iWidthMax,     w < range.iWidthMin,     h > range.iHeightMax,
      y + h > range.iHeightMax, x + w > range.iWidthMax, fovH < range.iHeightMin,
      fovW > range.iWidthMax,  fovW < range.iWidthMin,  fovH > range.iHeightMax,
      // The area read lies on the sensor too, not only the image.
      y + fovH > range.iHeightMax, x + fovW > range.iWidthMax,
  };
  for (bool refusal : refused)
    if (refusal) return false;
  return true;
}

// Each field is rounded on its own, which can break the ratio Geometry wants: at factor 1, a read
// width and image width of 1282 become 1282 and 1280, and the resolution is refused.
void CameraSettingRules::NormaliseSizes(_tSdkImageResolution& r) {
  r.iWidthFOV = EvenDown(r.iWidthFOV);
  r.iHeightFOV = EvenDown(r.iHeightFOV);
  r.iWidth = FourDown(r.iWidth);
  r.iHeight = EvenDown(r.iHeight);
}

void CameraSettingRules::NormaliseOutputSize(_tSdkImageResolution& r) {
  // One zero side cancels the resize, so 640 x 0 becomes 0 x 0, while 642 x 481 becomes 640 x 480.
  if (r.iWidthOut == 0 || r.iHeightOut == 0) r.iWidthOut = r.iHeightOut = 0;
  r.iHeightOut = EvenDown(r.iHeightOut);
  r.iWidthOut = FourDown(r.iWidthOut);
}

bool CameraSettingRules::ListedPreset(const _tSdkImageResolution& r) const {
  // The comparison below covers the whole structure, index and output size included, so it must
  // see the resolution before any rounding; a single altered field loses the match.
  if (r.iIndex == TAVO_RESOLUTION_CUSTOM || !m_cfg.pImageSizeDesc) return false;
  for (int i = 0; i < m_cfg.iImageSizeDesc; ++i)
    if (std::memcmp(&m_cfg.pImageSizeDesc[i], &r, sizeof r) == 0) return true;
  return false;
}

// ---- clamps -----------------------------------------------------------------------------

uint32_t CameraSettingRules::AnalogGain(uint32_t gain) const {
  const _tExpose& e = m_cfg.sSensorCfg.sExpose;
  return ClampToRange(gain, e.uAnalogGainMin, e.uAnalogGainMax);
}

uint32_t CameraSettingRules::AeTarget(uint32_t target) const {
  const _tExpose& e = m_cfg.sSensorCfg.sExpose;
  return ClampToRange(target, e.uAeTargetMin, e.uAeTargetMax);
}

int CameraSettingRules::Gamma(int gamma) const {
  return ClampToRange(gamma, m_cfg.iGammaMin, m_cfg.iGammaMax);
}

int CameraSettingRules::ContrastLut(int contrast) const {
  return ClampToRange(contrast, m_cfg.iContrastLutMin, m_cfg.iContrastLutMax);
}

int CameraSettingRules::Sharpness(int value) const {
  return ClampUnsigned(value, m_cfg.iSharpnessMin, m_cfg.iSharpnessMax);
}

int CameraSettingRules::Saturation(int value) const {
  return ClampUnsigned(value, m_cfg.iSaturationMin, m_cfg.iSaturationMax);
}

int CameraSettingRules::Contrast(int value) const {
  return ClampUnsigned(value, m_cfg.iContrastMin, m_cfg.iContrastMax);
}

uint32_t CameraSettingRules::WbGainFromPercent(int channel, unsigned short percent) const {
  const _tRgbGainRange& g = m_cfg.sRgbGainRange;
  const int lo[] = {g.iRGainMin, g.iGGainMin, g.iBGainMin};
  const int hi[] = {g.iRGainMax, g.iGGainMax, g.iBGainMax};
  // The clamp works in percent and the conversion follows: 150 percent within its limits gives 150
  // * 128 / 100 = 192. The channel indexes three-element arrays unchecked, so it must be 0, 1 or
  // 2.
  const uint32_t p = ClampToRange<uint32_t>(percent, static_cast<uint32_t>(lo[channel]),
                                            static_cast<uint32_t>(hi[channel]));
  return (p * kGainOne / 100) & 0xFFFF;
}

uint32_t CameraSettingRules::WbGain(int channel, uint32_t gain) const {
  const _tRgbGainRange& g = m_cfg.sRgbGainRange;
  const int lo[] = {g.iRGainMin, g.iGGainMin, g.iBGainMin};
  const int hi[] = {g.iRGainMax, g.iGGainMax, g.iBGainMax};
  // The limits are converted with the same truncating division as in WbGainFromPercent, so a gain
  // set at its limit is not moved when read back: a maximum of 399 percent gives 510 in both.
  const uint32_t gl = static_cast<uint32_t>(lo[channel]) * kGainOne / 100;
  const uint32_t gh = static_cast<uint32_t>(hi[channel]) * kGainOne / 100;
  return ClampToRange(gain, gl, gh);
}

uint32_t CameraSettingRules::PacketSize(uint32_t size) {
  // Rounding down comes before the limits, which are themselves multiples of 4, so the result is
  // one too: 1503 gives 1500, and 1499 drops to 1496 and is raised to 1500.
  size &= ~3u;
  if (size < kPacketSizeMin) return kPacketSizeMin;
  if (size > kPacketSizeMax) return kPacketSizeMax;
  return size;
}

uint32_t CameraSettingRules::PacketDelay(uint32_t delay) {
  return delay > kPacketDelayMax ? kPacketDelayMax : delay;
}

// ---- the whole record -----------------------------------------------------------------------

int CameraSettingRules::CheckRecord(CameraParam03& rec) const {
  _tDevLoadMode& m = rec.sLoadMode;
  _tIspAe& ae = m.sIspAe;
  _tIspWb& wb = m.sIspWb;

  // Switches, as the BOOL setters record them.
  MakeBool(ae.uAeState);
  MakeBool(ae.bAntiFlick);
  MakeBool(wb.uWbMode);
  MakeBool(m.bMirrorH);
  MakeBool(m.bMirrorV);
  MakeBool(m.bMonochrome);
  MakeBool(m.bDeadPixel);
  MakeBool(rec.bAeWinVisible);
  MakeBool(rec.bWbWinVisible);
  for (_tCrossLine& line : rec.sCrossLine) MakeBool(line.bVisible);

  // Values the setters clamp.
  ae.uAnalogGain = AnalogGain(ae.uAnalogGain);
  // The mask acts after the clamp and keeps 16 bits: when the camera states no range, a target of
  // 70000 is stored as 4464.
  ae.uAeTarget = AeTarget(ae.uAeTarget) & 0xFFFF;
  m.iGamma = Gamma(m.iGamma);
  m.iContrastLut = ContrastLut(m.iContrastLut);
  m.iSharpness = Sharpness(m.iSharpness);
  m.iSaturation = Saturation(m.iSaturation);
  m.iContrast = Contrast(m.iContrast);
  wb.uGainR = WbGain(0, wb.uGainR);
  wb.uGainG = WbGain(1, wb.uGainG);
  wb.uGainB = WbGain(2, wb.uGainB);
  rec.uGigePacketSize = PacketSize(rec.uGigePacketSize);
  rec.uGigePacketDelay = PacketDelay(rec.uGigePacketDelay);
  // This has to precede the IspOutFormat test below, which compares against mapped types and
  // expects its argument mapped as well.
  m.uIspOutFormat = MapIspOutFormat(m.uIspOutFormat);

  // Values the setters refuse.
  const double exposure = ae.dExposureTime;
  if (!ExposureTime(exposure)) return Refuse("exposure time");
  const double aeMin = ae.dAeExposureMin, aeMax = ae.dAeExposureMax;
  if (!AeExposureRange(aeMin, aeMax)) return Refuse("auto-exposure range");
  if (!AeGainRange(ae.iAeGainMin, ae.iAeGainMax)) return Refuse("auto-exposure gain range");
  if (!LightFrequency(ae.iLightFrequency)) return Refuse("light frequency");
  if (!AeStatMode(rec.uAeStatMode)) return Refuse("statistics mode");
  if (!TriggerMode(m.iTriggerMode)) return Refuse("trigger mode");
  if (!FrameSpeed(m.iFrameSpeed)) return Refuse("frame speed");
  if (!LutMode(m.iLutMode)) return Refuse("lookup-table mode");
  if (!LutPreset(m.iLutPreset)) return Refuse("lookup-table preset");
  if (!IspOutFormat(m.uIspOutFormat)) return Refuse("output format");
  if (!SensorOutFormat(rec.uSensorOutFormat)) return Refuse("sensor output format");
  if (!ResolutionIndex(m.iResolutionIndex, rec.sCustomResolution)) return Refuse("resolution");
  // The custom resolution is checked whenever it has a width, even while the index selects a
  // preset, so a bad one that is not in use still refuses the record.
  if (rec.sCustomResolution.iWidth != 0) {
    // Rounding can empty a size that passed the width test: a width of 3 becomes 0, and Geometry
    // then refuses it.
    NormaliseSizes(rec.sCustomResolution);
    NormaliseOutputSize(rec.sCustomResolution);
    if (!Geometry(rec.sCustomResolution)) return Refuse("custom resolution");
  }
  // A snapshot resolution without a size follows the stream's; one of the
  // camera's presets is the camera's own.
  if (rec.sSnapResolution.iWidth != 0 && rec.sSnapResolution.iHeight != 0 &&
      !ListedPreset(rec.sSnapResolution)) {
    // A listed preset never gets here and keeps its bytes unrounded. Other snapshot sizes are
    // rounded like the custom resolution but lose their output size, so no resize is kept for
    // them.
    NormaliseSizes(rec.sSnapResolution);
    rec.sSnapResolution.iWidthOut = rec.sSnapResolution.iHeightOut = 0;
    if (!Geometry(rec.sSnapResolution)) return Refuse("snapshot resolution");
  }
  return CAMERA_STATUS_SUCCESS;
}
