// The sensor driver interface, the helpers every driver shares, and the
// factory that turns a stored sensor type into a driver. A driver reaches the
// hardware only through its device's imginf operations.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "device/imginf.h"
#include "tavo_camera_types.h"

// A sensor's capability (internal; never crosses the exported interface).
struct SensorCapability {
  uint8_t bMonoSensor = 0;
  uint32_t uDefaultResolution = 0;  // preset bit the camera starts with
  uint64_t uResolutionMask = 0;     // one bit per supported preset
  uint32_t uDefGainR = 128;         // default white-balance gains, 128 = 1.0
  uint32_t uDefGainG = 128;
  uint32_t uDefGainB = 128;
  std::vector<uint32_t> vecMediaTypes;  // first element: the default format
  uint8_t bPropertyFlag1 = 0;
  uint8_t bPropertyFlag2 = 0;
  uint32_t uDefAeTarget = 100;
  uint32_t uPropertyValue = 0;
};
// A default-constructed SensorCapability is the prepared record every caller
// hands to GetCapability: gains 128, empty list, flags 0, AE target 100.

namespace tavo {

// ---- conversions shared by the drivers -----------------------------------
// Requests from applications can be any double; a register field must never
// wrap. These clamp to the target type's range (NaN gives 0) and truncate
// towards zero like a plain cast does for values in range.
template <typename T, typename U>
T SaturateCast(U v) {
  static_assert(std::is_integral<T>::value, "integral targets only");
  using L = std::numeric_limits<T>;
  if constexpr (std::is_floating_point<U>::value) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<U>(L::min())) return L::min();
    if (v >= static_cast<U>(L::max())) return L::max();
    return static_cast<T>(v);
  } else {
    static_assert(std::is_integral<U>::value, "arithmetic sources only");
    if constexpr (std::is_signed<U>::value) {
      if (v < 0) {
        if constexpr (!std::is_signed<T>::value) {
          return 0;
        } else {
          return static_cast<int64_t>(v) < static_cast<int64_t>(L::min()) ? L::min()
                                                                           : static_cast<T>(v);
        }
      }
    }
    using UU = typename std::make_unsigned<U>::type;
    if (static_cast<uint64_t>(static_cast<UU>(v)) > static_cast<uint64_t>(L::max())) return L::max();
    return static_cast<T>(v);
  }
}

// Clamps v to [lo, hi] (lo <= hi expected; hi wins otherwise).
template <typename T>
constexpr T Clamp(T v, T lo, T hi) {
  return v > hi ? hi : (v < lo ? lo : v);
}

// num / den, or `fallback` when den is 0 (or not a number).
inline double SafeDiv(double num, double den, double fallback = 0.0) {
  if (den == 0.0 || std::isnan(den)) return fallback;
  return num / den;
}
inline uint64_t SafeDiv(uint64_t num, uint64_t den, uint64_t fallback = 0) {
  return den == 0 ? fallback : num / den;
}

// Exposure in microseconds -> whole lines of `lineTimeUs` each, truncated and
// clamped to [minLines, maxLines]. A line time of 0 gives minLines.
inline uint32_t ExposureToLines(double us, double lineTimeUs, uint32_t minLines,
                                uint32_t maxLines) {
  if (!(lineTimeUs > 0.0)) return minLines;
  return Clamp(SaturateCast<uint32_t>(us / lineTimeUs), minLines, maxLines);
}

}  // namespace tavo

class SensorInf {
 public:
  SensorInf(SensorTypeE type, imginf* inf);
  virtual ~SensorInf();
  SensorInf(const SensorInf&) = delete;
  SensorInf& operator=(const SensorInf&) = delete;

  // ---- operations the device forwards to, in slot order ----------------------
  virtual int Reset() = 0;
  virtual int Init(InitCameraParam_Tag* param) = 0;
  virtual int Uninit() = 0;
  virtual int SetImageMode(unsigned int mode) = 0;
  // Line time in nanoseconds, truncated.
  virtual int GetExpParam(unsigned int* lineTimeNs) = 0;
  virtual int SetExposureLines(unsigned int lines) = 0;
  virtual int SetExposure(double us) = 0;
  virtual int GetExposure(double* us) = 0;
  virtual int GetExposureLineTime(double* us) = 0;
  virtual int SetFrameTime(double time) = 0;
  virtual int GetFrameTime(double* us) = 0;
  virtual int SetFrameSpeed(int speed) = 0;
  virtual int GetFrameSpeed(int* speed) = 0;
  virtual int GetFrameParam(unsigned int* a, unsigned int* b) = 0;
  virtual int SetResolution(int width, int height) = 0;
  // Analog gain limits; either pointer may be null.
  virtual int GetGainParam(unsigned int* min, unsigned int* max) = 0;
  virtual int SetGain(unsigned int gain) = 0;
  virtual int GetGain(unsigned int* gain) = 0;
  virtual int SetBlackLevel(int level) = 0;
  virtual int GetBlackLevel(int* level) = 0;
  virtual int SetWdrState(int on);
  virtual int GetWdrState(int* on);
  virtual int Enable() = 0;
  virtual int Disable() = 0;
  virtual int SetSnapshotMode(int mode) = 0;
  virtual int SnapshotTrigger() = 0;
  virtual int GetSensorType(SensorType_Tag* tag) = 0;
  virtual int GetSensorCfg(_tSensorCfg* cfg) = 0;
  virtual int GetImageInfo(_stImageInfo* info) = 0;
  virtual int SetImageResolution(_tSdkImageResolution* res) = 0;
  virtual int GetImageResolution(_tSdkImageResolution* res) = 0;
  virtual int SetImageResolutionOffset(int h, int v);
  virtual int SetAeTarget(int target);
  virtual int GetCapability(SensorCapability& cap) = 0;

  // ---- factory ----------------------------------------------------------------------
  // A new driver of the type's class (owned by the caller), or null for a
  // type no built class serves. Asks the sensor nothing.
  static SensorInf* SensorNew(SensorTypeE type, imginf* device);
  // As SensorNew, but the classes that check their chip do so first; a
  // refused sensor gives null and costs no object.
  static SensorInf* SensorManualSet(SensorTypeE type, imginf* device);
  // True when the type's class accepts the sensor on the device.
  static bool SensorVerify(SensorTypeE type, imginf* device);
  // Identity texts of a listed type; a zero record and -57 otherwise.
  static int GetSensorType(SensorTypeE type, SensorType_Tag* tag);

  // Tests only: replaces driver creation (SensorNew, SensorManualSet and
  // SensorVerify) until reset with an empty function.
  using TestFactory = std::function<SensorInf*(SensorTypeE type, imginf* device, bool checked)>;
  static void SetTestFactory(TestFactory factory);

  // ---- shared driver operations -------------------------------------------------------
  // Chooses the output format (the driver's default when it does not list
  // `format`) and the FPGA format bits that follow; always 0.
  int SetOutPixelFormat(unsigned int format);
  // Programs the FPGA's input image and frame memory for a window; boards
  // outside the FPGA types that take it get nothing and 0.
  int SetFpgaImageParam(unsigned short a, unsigned short b, unsigned short width,
                        unsigned short height, unsigned short e, unsigned short f,
                        unsigned int memorySize, unsigned char memoryMode);
  // FPGA memory mode of an image transfer mode: 1 -> 1, 2 -> 2, else 0.
  static int GetCapReadMode(emImageTransferMode mode);

  SensorTypeE SensorType() const { return m_sensorType; }
  unsigned int OutPixelFormat() const { return m_outPixelFormat; }
  unsigned short FpgaFormatBits() const { return m_fpgaFormatBits; }

 protected:
  // ---- device forwarders: arguments and status pass unchanged ------------------------
  bool IsOnline() { return m_pInf->IsOnline(); }
  int GetDevType(unsigned short* type) { return m_pInf->GetDevType(type); }
  int GetDevSn(char* sn) { return m_pInf->GetDevSn(sn); }
  int GetVersion(unsigned short* version) { return m_pInf->GetVersion(version); }
  int DevWriteSN(unsigned char* sn, int level) { return m_pInf->DevWriteSN(sn, level); }
  int DevReadSN(unsigned char* sn, int level) { return m_pInf->DevReadSN(sn, level); }
  int DevSaveUserData(unsigned int address, unsigned char* data, int len) {
    return m_pInf->DevSaveUserData(address, data, len);
  }
  int DevLoadUserData(unsigned int address, unsigned char* data, int len) {
    return m_pInf->DevLoadUserData(address, data, len);
  }
  int DevGetFriendlyName(char* name) { return m_pInf->DevGetFriendlyName(name); }
  int DevSetFriendlyName(char* name) { return m_pInf->DevSetFriendlyName(name); }
  int SetSensorI2CCfg(unsigned char a, unsigned char b) { return m_pInf->SetSensorI2CCfg(a, b); }
  int SetSensorReg(unsigned short reg, unsigned short value) {
    return m_pInf->WriteSensorReg(reg, value);
  }
  // (register, value) pairs; register 0xFFFF is a pause of value ms.
  int SetSensorRegs(SensorRegList regs) { return m_pInf->WriteSensorRegs(regs); }
  int GetSensorReg(unsigned short reg, unsigned short* value) {
    return m_pInf->ReadSensorReg(reg, value);
  }
  int SetGpioDir(unsigned char pin, unsigned char dir) { return m_pInf->SetGpioDir(pin, dir); }
  int SetGpioVal(unsigned char pin, unsigned char value) { return m_pInf->SetGpioVal(pin, value); }
  int WriteFpgaReg(unsigned short reg, unsigned int value) {
    return m_pInf->WriteFpgaReg(reg, value);
  }
  int WriteFpgaRegs(FpgaRegList regs) { return m_pInf->WriteFpgaRegs(regs); }
  int ReadFpgaReg(unsigned short reg, unsigned int* value) {
    return m_pInf->ReadFpgaReg(reg, value);
  }
  // The FPGA type number itself.
  int Fpga_GetType() { return m_pInf->Fpga_GetType(); }
  int PLL_Setting(unsigned char p0, unsigned char p1, unsigned char p2, unsigned char p3,
                  unsigned char p4, unsigned char p5, unsigned char p6, unsigned char p7) {
    return m_pInf->PLL_Setting(p0, p1, p2, p3, p4, p5, p6, p7);
  }
  int PLL_enable(unsigned char enable) { return m_pInf->PLL_enable(enable); }
  int SetFpgaInputCfg(unsigned short cfg) { return m_pInf->SetFpgaInputCfg(cfg); }
  int SetFpgaInputImgParam(unsigned short a, unsigned short b, unsigned short width,
                           unsigned short height, unsigned short e, unsigned short f,
                           unsigned char bits) {
    return m_pInf->SetFpgaInputImgParam(a, b, width, height, e, f, bits);
  }
  int SetFpgaOutputSyncParam(unsigned short a, unsigned short b, unsigned char c) {
    return m_pInf->SetFpgaOutputSyncParam(a, b, c);
  }
  int SetFpgaMemoryCfgParam(unsigned int start, unsigned int length, unsigned int slot,
                            unsigned char mode) {
    return m_pInf->SetFpgaMemoryCfgParam(start, length, slot, mode);
  }
  int SetFpgaOutPixelFormat(unsigned int mediaType) {
    return m_pInf->SetFpgaOutPixelFormat(mediaType);
  }
  int SetTriggerPulseWidth(unsigned short a, unsigned short b) {
    return m_pInf->SetTriggerPulseWidth(a, b);
  }
  int SetTriggerFrameCount(unsigned int count) { return m_pInf->SetTriggerFrameCount(count); }
  int SetExtTrigJitterTime(int index, unsigned int time) {
    return m_pInf->SetTriggerJitterTime(index, time);
  }
  int SetTriggerDelayTime(unsigned int time) { return m_pInf->SetTriggerDelayTime(time); }
  int SetTriggerCfg(unsigned short a, unsigned short b, unsigned short c, unsigned short d) {
    return m_pInf->SetTriggerCfg(a, b, c, d);
  }
  int GetTriggerCfg(unsigned short* a, unsigned short* b, unsigned short* c, unsigned short* d) {
    return m_pInf->GetTriggerCfg(a, b, c, d);
  }
  int SetStrobeDelayTime(int index, unsigned int time) {
    return m_pInf->SetStrobeDelayTime(index, time);
  }
  int SetStrobePulseWidth(int index, unsigned int width) {
    return m_pInf->SetStrobePulseWidth(index, width);
  }
  int SetSoftTrigger() { return m_pInf->SetSoftTrigger(); }
  int ClrTimeStamp() { return m_pInf->ClrTimeStamp(); }

  imginf* m_pInf;                  // the owning device; not owned
  SensorTypeE m_sensorType;        // the type the driver was created for
  unsigned int m_outPixelFormat = 0;
  unsigned short m_fpgaFormatBits = 0;  // 0: 8-bit, 32: 12-bit, 48: YUV 4:2:2
};

// FPGA format bits of an output format; -1 for a code no input path knows.
int SensorFpgaFormatBits(unsigned int format);
