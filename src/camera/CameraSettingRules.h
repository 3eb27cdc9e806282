// The one check of every setting a camera keeps in its parameter record: its
// documented range or the camera's own list. The setters, the parameter-file
// and group readers and the record loaded at start-up all use it, so what a
// setter refuses no file brings in, and what a setter takes its camera's
// saved file reads back.
#pragma once

#include <cstdint>

#include "tavo_camera_types.h"

class CameraSettingRules {
 public:
  // The limits of one camera: its capability and its stored property block.
  CameraSettingRules(const _tDeviceCfg& cfg, const CameraProperty_Tag& prop)
      : m_cfg(cfg), m_prop(prop) {}

  // ---- values a setter refuses (-6) ------------------------------------------------
  bool FrameSpeed(int speed) const;
  bool TriggerMode(int mode) const;
  // One of the three trigger modes, whatever the camera offers.
  static bool TriggerModeKnown(int mode);
  // The preset-mask test; 255 is the custom resolution, usable when it has
  // a width.
  bool PresetAllowed(int index) const;
  bool ResolutionIndex(int index, const _tSdkImageResolution& custom) const;
  // A media type of the camera's list; any type when the camera lists none.
  bool SensorOutFormat(uint32_t mediaType) const;
  // A type the image processor delivers, or one of the camera's list; after
  // the mapping of MapIspOutFormat.
  bool IspOutFormat(uint32_t mediaType) const;
  static uint32_t MapIspOutFormat(uint32_t mediaType);
  static bool LightFrequency(int frequency);
  static bool LutMode(int mode);
  static bool LutPreset(int preset);
  static bool AeStatMode(uint32_t mode);
  // Finite and not negative.
  static bool ExposureTime(double us);
  // Finite limits, min not above max (-1.0, the sensor's own, included).
  static bool AeExposureRange(double min, double max);
  // Min not above max, compared as the setter compares them (signed).
  static bool AeGainRange(int min, int max);
  // The read, binning and bin-sum words against the sensor's masks.
  bool ResolutionModes(const _tSdkImageResolution& r) const;
  // A resolution whose offsets are sensor offsets (mirrors undone) and
  // whose sizes are normalised: the factor between read area and image,
  // the size limits, and both the image and the area read on the sensor.
  bool Geometry(const _tSdkImageResolution& r) const;
  // The normalisations of the resolution setters: read area and height
  // even, width a multiple of 4; the resize size likewise, or none.
  static void NormaliseSizes(_tSdkImageResolution& r);
  static void NormaliseOutputSize(_tSdkImageResolution& r);
  // One of the camera's presets, byte for byte.
  bool ListedPreset(const _tSdkImageResolution& r) const;

  // ---- values a setter clamps ----------------------------------------------------
  uint32_t AnalogGain(uint32_t gain) const;
  uint32_t AeTarget(uint32_t target) const;
  int Gamma(int gamma) const;
  int ContrastLut(int contrast) const;
  int Sharpness(int value) const;
  int Saturation(int value) const;
  int Contrast(int value) const;
  // White-balance gains in the record's 1/128 units, channel 0 red, 1 green,
  // 2 blue; the capability's limits are in percent.
  uint32_t WbGain(int channel, uint32_t gain) const;
  uint32_t WbGainFromPercent(int channel, unsigned short percent) const;
  static uint32_t PacketSize(uint32_t size);
  static uint32_t PacketDelay(uint32_t delay);

  // The whole record as a file, a group or the start-up record brings it:
  // clamped and made boolean as the setters do, then checked. 0, or -6 with
  // a log line naming the first setting refused (the record is then not to
  // be used).
  int CheckRecord(CameraParam03& rec) const;

 private:
  const _tDeviceCfg& m_cfg;
  const CameraProperty_Tag& m_prop;
};
