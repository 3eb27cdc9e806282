// Settings, curves, working tables and the frame dispatch of CameraISP.
#include "isp/CameraISP.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "isp/IspBandPool.h"
#include "isp/IspPixel.h"
#include "platform/CpuCount.h"
#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "tavo_camera_status.h"

namespace tavo::isp {

namespace {

int ManagerSimdLevel() { return kSimdLevelManager; }

std::atomic<SimdLevelSource> g_simdLevelSource{&ManagerSimdLevel};

}  // namespace

SimdLevelSource SetSimdLevelSource(SimdLevelSource source) {
  return g_simdLevelSource.exchange(source ? source : &ManagerSimdLevel);
}

bool CpuHasVectorSets() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  }();
  return has;
}

int UsableSimdLevel(int level) {
  if (level >= kSimdLevelVector && !CpuHasVectorSets()) return 0;
  return level;
}

int LutSizeForMediaType(uint32_t mediaType) {
  switch (mediaType) {
    case 0x01080000u:  // 8-bit mono and Bayer
    case 0x01080002u:
    case 0x01080008u:
    case 0x01080009u:
    case 0x0108000Au:
    case 0x0108000Bu:
    case 0x01100010u:  // Bayer GR12: its pipelines look up 8-bit values
      return 256;
    case 0x01100003u:  // 10-bit mono and Bayer, packed and unpacked
    case 0x0110000Cu:
    case 0x0110000Du:
    case 0x0110000Eu:
    case 0x0110000Fu:
    case 0x010C0004u:
    case 0x010C0026u:
    case 0x010C0027u:
    case 0x010C0028u:
    case 0x010C0029u:
      return 1024;
    case 0x0110002Eu:  // 16-bit Bayer
    case 0x0110002Fu:
    case 0x01100030u:
    case 0x01100031u:
      return 65536;
    default:
      return 4096;
  }
}

int DecodeOutFormat(uint32_t format, int& bytesPerPixel, int& outFormatId) {
  const uint32_t bits = (format >> 16) & 0xFFu;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return CAMERA_STATUS_NOT_SUPPORTED;
  const uint32_t id = format & 0xFFu;
  int decodedId;
  if (id == 8 || id == 16 || id == 20 || id == 21) {
    decodedId = static_cast<int>(id);
  } else if ((format >> 24) == 0x01u) {
    decodedId = 0;
  } else {
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  bytesPerPixel = static_cast<int>(bits / 8);
  outFormatId = decodedId;
  return CAMERA_STATUS_SUCCESS;
}

int DecodeColourOutFormat(uint32_t format, int& bytesPerPixel, int& outFormatId) {
  int bpp = 0, id = 0;
  if (DecodeOutFormat(format, bpp, id) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_NOT_SUPPORTED;
  // No kernel packs 2-byte pixels, and 3/4-byte pixels only in R,G,B or B,G,R order.
  if (bpp == 2 || (bpp >= 3 && id != 20 && id != 21)) {
    TLOG_Q("isp out format 0X%x not supported\n", format);
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  bytesPerPixel = bpp;
  outFormatId = id;
  return CAMERA_STATUS_SUCCESS;
}

int CheckBayerFrame(const _stImageInfo& in, int bytesPerSample, bool sharpen, int bytesPerPixel) {
  const uint32_t w = in.uWidth, h = in.uHeight;
  const uint32_t minH = sharpen ? kMinSharpenHeight : kMinFrameSide;
  const uint64_t need = uint64_t(w) * h * uint64_t(bytesPerSample);
  const uint64_t outBytes = uint64_t(w) * h * uint64_t(bytesPerPixel);
  if (w < kMinFrameSide || h < minH || (w & 1u) || (h & 1u) || w > kMaxFrameSide ||
      h > kMaxFrameSide || in.uBytes < need || outBytes > UINT32_MAX) {
    TLOG_Q("isp frame refused: %ux%u, %u bytes\n", w, h, in.uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return CAMERA_STATUS_SUCCESS;
}

void EffectiveColourMatrix(const int32_t matrix[9], int saturation, bool matrixOn, int32_t out[9]) {
  if (!matrixOn) {
    for (int i = 0; i < 9; ++i) out[i] = (i % 4 == 0) ? 256 : 0;
    return;
  }
  const int64_t s = int64_t(saturation) - 128;
  const int64_t half = s / 2;  // truncates toward zero
  for (int i = 0; i < 9; ++i) {
    const int64_t v = int64_t(matrix[i]) + ((i % 4 == 0) ? s : -half);
    out[i] = static_cast<int32_t>(std::clamp<int64_t>(v, -kMaxMatrixCoeff, kMaxMatrixCoeff));
  }
}

}  // namespace tavo::isp

using tavo::isp::BoundedCopy;
using tavo::isp::Saturate;

namespace {

constexpr int kPresetCount = 4;
constexpr int kDefaultBayerThreshold = 300;

std::unique_ptr<uint16_t[]> NewCurve() { return std::unique_ptr<uint16_t[]>(new uint16_t[kIspCurveLen]()); }

void FillIdentity(uint16_t* curve) {
  for (int i = 0; i < kIspCurveLen; ++i) curve[i] = static_cast<uint16_t>(i);
}

void CopyCurve(uint16_t* dst, const uint16_t* src) { BoundedCopy(dst, kIspCurveLen, src, kIspCurveLen); }

// Channel 0 and 1 name the red master, 2 green, 3 blue.
int CustomIndexOfChannel(int channel) { return channel <= 1 ? 0 : channel - 1; }

}  // namespace

// ---- construction -------------------------------------------------------

CameraISP::CameraISP() = default;

CameraISP::~CameraISP() = default;

void CameraISP::IspCreateCustomLuts() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (auto& lut : m_pLutCustom) {
    if (!lut) {
      lut = NewCurve();
      FillIdentity(lut.get());
    }
  }
}

uint16_t* CameraISP::IspCustomLut(int channel) {
  if (channel < 0 || channel > 2) return nullptr;
  return m_pLutCustom[channel].get();
}

// ---- curves ---------------------------------------------------------------

void CameraISP::DynamicCurve(uint16_t* table, int gamma, int contrast) const {
  const double g = gamma / 100.0;
  const double c = contrast / 100.0;
  const double p = c > 1.0 ? (2.0 - c) * 0.5 + 0.5 : 2.0 - c;
  for (int i = 0; i < kIspCurveLen; ++i) {
    double e = std::min(4095.0, std::pow(i / 4095.0, g) * 4095.0);
    if (c != 1.0) {
      if (e > 2047.0) {
        e = std::pow((e - 2047.0) / 2047.0, p) * 2047.0 + 2047.0;
      } else {
        e = 2047.0 - std::pow((2047.0 - e) / 2047.0, p) * 2047.0;
      }
      e = std::min(e, 4095.0);
    }
    table[i] = static_cast<uint16_t>(Saturate(e, kIspCurveMax));
  }
}

void CameraISP::CreatePresetLut() {
  uint16_t* p0 = m_pLutPreset[0].get();
  for (int i = 0; i < kIspCurveLen; ++i) {
    const double v = i <= 4080 ? i / 4080.0 * 4080.0 : p0[4080] + (i - 4080) / 17.0 * 17.0;
    p0[i] = static_cast<uint16_t>(Saturate(v, kIspCurveMax));
  }
  uint16_t* p1 = m_pLutPreset[1].get();
  for (int i = 0; i < kIspCurveLen; ++i) {
    double v;
    if (i <= 576) {
      v = std::pow(i / 576.0, 0.8) * 896.0;
    } else if (i <= 3360) {
      v = p1[576] + (i - 576) / 2784.0 * 1824.0;
    } else {
      v = p1[3360] + std::pow((i - 3360) / 737.0, 1.7) * 1.8695652173913044 * 737.0;
    }
    p1[i] = static_cast<uint16_t>(Saturate(v, kIspCurveMax));
  }
  uint16_t* p2 = m_pLutPreset[2].get();
  for (int i = 0; i < kIspCurveLen; ++i) {
    double v;
    if (i <= 768) {
      v = std::pow(i / 768.0, 0.7) * 1280.0;
    } else if (i <= 2880) {
      v = p2[768] + (i - 768) / 2112.0 * 1120.0;
    } else {
      v = p2[2880] + std::pow((i - 2880) / 1217.0, 1.2) * 1.394736842105263 * 1217.0;
    }
    p2[i] = static_cast<uint16_t>(Saturate(v, kIspCurveMax));
  }
  // Preset 3 keeps the identity it was created with.
}

// Working entry k = master[k x s] / s with s = 4096 / N; tables longer than
// the curve repeat each level and scale it up to their depth. Masters are
// limited to 12 bits first so an entry never exceeds the depth of N.
void CameraISP::BuildWorkingTable(int channel, const uint16_t* master) {
  uint16_t* work = m_pLutWork[channel].get();
  const int n = m_iLutSize;
  if (n <= kIspCurveLen) {
    const int s = kIspCurveLen / n;
    for (int k = 0; k < n; ++k) work[k] = static_cast<uint16_t>(std::min<int>(master[k * s], kIspCurveMax) / s);
  } else {
    const int up = n / kIspCurveLen;
    for (int k = 0; k < n; ++k) work[k] = static_cast<uint16_t>(std::min<int>(master[k / up], kIspCurveMax) * up);
  }
}

// Working tables from the masters of the applied mode; modes 0 and 1 also
// refresh m_pLutCurrent, the copy of the curve the mode shows.
void CameraISP::RebuildWorkingTables() {
  const int mode = m_sCurrent.iLutMode;
  const uint16_t* master = nullptr;
  if (mode == LUT_MODE_CUSTOM) {
    for (int k = 0; k < 3; ++k) BuildWorkingTable(k, m_pLutCustom[k].get());
    return;
  }
  if (mode == LUT_MODE_DYNAMIC) {
    master = m_pLutDynamic.get();
  } else if (mode == LUT_MODE_PRESET) {
    master = m_pLutPreset[m_sCurrent.iLutPreset].get();
  } else {
    return;  // other modes build nothing
  }
  BuildWorkingTable(0, master);
  BoundedCopy(m_pLutWork[1].get(), size_t(m_iLutSize), m_pLutWork[0].get(), size_t(m_iLutSize));
  BoundedCopy(m_pLutWork[2].get(), size_t(m_iLutSize), m_pLutWork[0].get(), size_t(m_iLutSize));
  if (master != m_pLutCurrent.get()) CopyCurve(m_pLutCurrent.get(), master);
}

// Working tables take the size the frame's depth needs; new tables start as
// the identity so a mode that builds nothing still looks up in range.
void CameraISP::ResizeWorkingTables(int lutSize) {
  if (lutSize == m_iLutSize && m_pLutWork[0]) return;
  m_iLutSize = lutSize;
  for (auto& work : m_pLutWork) {
    work.reset(new uint16_t[size_t(lutSize)]());
  }
  for (auto& work : m_pLutWork) {
    for (int k = 0; k < lutSize; ++k) work[k] = static_cast<uint16_t>(k);
  }
  RebuildWorkingTables();
}

void CameraISP::AllocateTables() {
  for (auto& lut : m_pLutCustom)
    if (!lut) lut = NewCurve();
  if (!m_pLutDynamic) m_pLutDynamic = NewCurve();
  for (auto& lut : m_pLutPreset) {
    if (!lut) {
      lut = NewCurve();
      FillIdentity(lut.get());
    }
  }
  if (!m_pLutCurrent) m_pLutCurrent = NewCurve();
}

// ---- initialisation --------------------------------------------------------

int CameraISP::CameraISPInit(_tDevLoadMode* settings, int monoCamera, int bayerAlgMode, unsigned mediaType) {
  if (!settings) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  _tIspSettings& cur = m_sCurrent;
  cur.bInited = 1;
  cur.iLutMode = static_cast<uint8_t>(settings->iLutMode);
  cur.iGamma = settings->iGamma;
  cur.iContrastLut = settings->iContrastLut;
  cur.iLutPreset = settings->iLutPreset;
  if (cur.iLutPreset < 0 || cur.iLutPreset >= kPresetCount) {
    TLOG_Q("isp lut preset %d out of range, preset 0 used\n", cur.iLutPreset);
    cur.iLutPreset = 0;
  }

  AllocateTables();
  CreatePresetLut();
  // The dynamic curve is built whatever the mode, so a later switch to
  // mode 0 shows the curve of the stored gamma and contrast.
  DynamicCurve(m_pLutDynamic.get(), cur.iGamma, cur.iContrastLut);
  if (cur.iLutMode == LUT_MODE_CUSTOM) CopyCurve(m_pLutCurrent.get(), m_pLutCustom[0].get());
  const int lutSize = tavo::isp::LutSizeForMediaType(mediaType);
  if (lutSize != m_iLutSize || !m_pLutWork[0]) {
    ResizeWorkingTables(lutSize);  // also builds them
  } else {
    RebuildWorkingTables();
  }

  cur.iSharpness = settings->iSharpness;
  cur.iSaturation = settings->iSaturation;
  cur.iContrast = settings->iContrast;
  cur.uIspOutFormat = settings->uIspOutFormat;
  cur.bMirrorH = static_cast<int32_t>(settings->bMirrorH);
  cur.bMirrorV = static_cast<int32_t>(settings->bMirrorV);
  cur.bMonochrome = static_cast<int32_t>(settings->bMonochrome);
  cur.iBlackLevel = 0;
  cur.iBayerAlgMode = bayerAlgMode;
  cur.iBayerAlgThreshold = kDefaultBayerThreshold;
  cur.iChannels = 4;
  cur.bDeadPixel = settings->bDeadPixel;
  cur.uPendingCmd = ISP_CMD_NONE;
  std::memcpy(m_iColorMatrix, settings->iColorMatrix, sizeof(m_iColorMatrix));
  m_bMonoCamera = monoCamera == 1 ? 1 : 0;

  m_sPending = m_sCurrent;
  m_sPending.uPendingCmd = ISP_CMD_NONE;
  m_iGammaDisplay = 0;

  m_iSimdLevel = tavo::isp::UsableSimdLevel(tavo::isp::g_simdLevelSource.load()());
  SelectPipelines();
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::IspSetAvgRGB(uint8_t r, uint8_t g1, uint8_t g2, uint8_t b) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_iAvgR = r;
  m_iAvgG1 = g1;
  m_iAvgG2 = g2;
  m_iAvgB = b;
  return CAMERA_STATUS_SUCCESS;
}

// ---- apply step -------------------------------------------------------------

// The curve setters leave the new curve in m_pLutCurrent; it is stored into
// the master it belongs to only while the mode shows that master, so a mode
// change in the same frame never overwrites another mode's curve.
void CameraISP::ApplyLutSettings() {
  _tIspSettings& cur = m_sCurrent;
  const _tIspSettings& pend = m_sPending;
  bool rebuild = false;
  if (pend.iLutMode != cur.iLutMode) {
    cur.iLutMode = pend.iLutMode;
    rebuild = true;
  }
  if (pend.iGamma != cur.iGamma || pend.iContrastLut != cur.iContrastLut) {
    cur.iGamma = pend.iGamma;
    cur.iContrastLut = pend.iContrastLut;
    if (cur.iLutMode == LUT_MODE_DYNAMIC) {
      CopyCurve(m_pLutDynamic.get(), m_pLutCurrent.get());
    } else {
      DynamicCurve(m_pLutDynamic.get(), cur.iGamma, cur.iContrastLut);
    }
    rebuild = true;
  }
  if (pend.iLutPreset != cur.iLutPreset) {
    cur.iLutPreset = pend.iLutPreset;
    rebuild = true;
  }
  // A new custom curve shows on the next frame of custom mode.
  if (m_bCustomCurveChanged) {
    m_bCustomCurveChanged = false;
    if (cur.iLutMode == LUT_MODE_CUSTOM) rebuild = true;
  }
  if (rebuild) RebuildWorkingTables();
}

int CameraISP::ISPCtlCmdHandle() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_sPending.uPendingCmd == ISP_CMD_NONE) return CAMERA_STATUS_SUCCESS;
  if (m_pLutCurrent && m_pLutWork[0]) ApplyLutSettings();
  _tIspSettings& cur = m_sCurrent;
  const _tIspSettings& pend = m_sPending;
  cur.iSharpness = pend.iSharpness;
  cur.iSaturation = pend.iSaturation;
  cur.iContrast = pend.iContrast;
  cur.uIspOutFormat = pend.uIspOutFormat;
  cur.bMirrorH = pend.bMirrorH;
  cur.bMirrorV = pend.bMirrorV;
  cur.bMonochrome = pend.bMonochrome;
  cur.iBlackLevel = pend.iBlackLevel;
  cur.iBayerAlgMode = pend.iBayerAlgMode;
  cur.iBayerAlgThreshold = pend.iBayerAlgThreshold;
  cur.bDeadPixel = pend.bDeadPixel;
  m_sPending.uPendingCmd = ISP_CMD_NONE;
  SelectPipelines();
  return CAMERA_STATUS_SUCCESS;
}

// ---- LUT setters and getters --------------------------------------------------
// The curve setters check and build on the settings the next frame uses, so a
// mode or curve set just before is taken into account.

int CameraISP::ISP_CameraSetLutMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_pLutCurrent) return CAMERA_STATUS_PARAMETER_INVALID;
  m_sPending.iLutMode = static_cast<uint8_t>(mode);
  m_sPending.uPendingCmd = ISP_CMD_LUT_MODE;
  if (mode == LUT_MODE_PRESET) {
    CopyCurve(m_pLutCurrent.get(), m_pLutPreset[m_sPending.iLutPreset].get());
  } else if (mode == LUT_MODE_DYNAMIC) {
    CopyCurve(m_pLutCurrent.get(), m_pLutDynamic.get());
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraGetLutMode(int* mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (mode) *mode = m_sCurrent.iLutMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraSetGamma(int gamma) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_pLutCurrent || m_sPending.iLutMode != LUT_MODE_DYNAMIC) return CAMERA_STATUS_PARAMETER_INVALID;
  m_sPending.iGamma = gamma;
  m_sPending.uPendingCmd = ISP_CMD_LUT_CURVE;
  DynamicCurve(m_pLutCurrent.get(), gamma, m_sPending.iContrastLut);
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraGetGamma(int* gamma) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (gamma) *gamma = m_sCurrent.iGamma;
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::CameraSetContrastLut(int contrast) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_pLutCurrent || m_sPending.iLutMode != LUT_MODE_DYNAMIC) return CAMERA_STATUS_PARAMETER_INVALID;
  m_sPending.iContrastLut = contrast;
  m_sPending.uPendingCmd = ISP_CMD_LUT_CURVE;
  DynamicCurve(m_pLutCurrent.get(), m_sPending.iGamma, contrast);
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraSelectLutPreset(int index) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_pLutCurrent || m_sPending.iLutMode != LUT_MODE_PRESET || index < 0 || index >= kPresetCount)
    return CAMERA_STATUS_PARAMETER_INVALID;
  m_sPending.iLutPreset = index;
  m_sPending.uPendingCmd = ISP_CMD_LUT_CURVE;
  CopyCurve(m_pLutCurrent.get(), m_pLutPreset[index].get());
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraGetLutPresetSel(int* index) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (index) *index = m_sCurrent.iLutPreset;
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraSetCustomLut(int channel, uint16_t* curve) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!curve || !m_pLutCurrent || m_sPending.iLutMode != LUT_MODE_CUSTOM || channel < 0 || channel > 3)
    return CAMERA_STATUS_PARAMETER_INVALID;
  if (channel == 0) {
    for (auto& lut : m_pLutCustom) CopyCurve(lut.get(), curve);
  } else {
    CopyCurve(m_pLutCustom[channel - 1].get(), curve);
  }
  CopyCurve(m_pLutCurrent.get(), m_pLutCustom[CustomIndexOfChannel(channel)].get());
  m_bCustomCurveChanged = true;
  m_sPending.uPendingCmd = ISP_CMD_LUT_CURVE;
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraGetCustomLut(int channel, uint16_t* out) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (channel < 0 || channel > 3) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!out) return CAMERA_STATUS_SUCCESS;
  const uint16_t* master = m_pLutCustom[CustomIndexOfChannel(channel)].get();
  if (!master) return CAMERA_STATUS_PARAMETER_INVALID;
  CopyCurve(out, master);
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraGetCurrentLut(int channel, uint16_t* out) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (channel < 0 || channel > 3 || !out) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint16_t* src = m_sPending.iLutMode == LUT_MODE_CUSTOM
                            ? m_pLutCustom[CustomIndexOfChannel(channel)].get()
                            : m_pLutCurrent.get();
  if (!src) return CAMERA_STATUS_PARAMETER_INVALID;
  CopyCurve(out, src);
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISP_CameraGammaDisplay(int value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_iGammaDisplay = value;
  return CAMERA_STATUS_SUCCESS;
}

// ---- value setters and getters -------------------------------------------------

namespace {

template <typename T>
int SetPending(std::recursive_mutex& mutex, _tIspSettings& pending, T _tIspSettings::*field, T value,
               IspPendingCmd cmd) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  pending.*field = value;
  pending.uPendingCmd = cmd;
  return CAMERA_STATUS_SUCCESS;
}

template <typename T, typename Out>
int GetApplied(std::recursive_mutex& mutex, const _tIspSettings& applied, T _tIspSettings::*field, Out* out) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (out) *out = static_cast<Out>(applied.*field);
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace

int CameraISP::ISP_CameraSetSharpness(int value) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::iSharpness, value, ISP_CMD_SHARPNESS);
}
int CameraISP::ISP_CameraGetSharpness(int* value) {
  return GetApplied(m_mutex, m_sCurrent, &_tIspSettings::iSharpness, value);
}
int CameraISP::ISP_CameraSetSaturation(int value) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::iSaturation, value, ISP_CMD_SATURATION);
}
int CameraISP::ISP_CameraGetSaturation(int* value) {
  return GetApplied(m_mutex, m_sCurrent, &_tIspSettings::iSaturation, value);
}
int CameraISP::ISP_CameraSetContrast(int value) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::iContrast, value, ISP_CMD_CONTRAST);
}
int CameraISP::ISP_CameraGetContrast(int* value) {
  return GetApplied(m_mutex, m_sCurrent, &_tIspSettings::iContrast, value);
}
int CameraISP::ISP_CameraSetIspOutFormat(unsigned mediaType) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::uIspOutFormat, uint32_t(mediaType), ISP_CMD_OUT_FORMAT);
}
int CameraISP::ISP_CameraGetIspOutFormat(int* mediaType) {
  return GetApplied(m_mutex, m_sCurrent, &_tIspSettings::uIspOutFormat, mediaType);
}

int CameraISP::CameraSetMirror(int direction, int enable) {
  if (direction == 0) return SetPending(m_mutex, m_sPending, &_tIspSettings::bMirrorH, enable, ISP_CMD_MIRROR);
  if (direction == 1) return SetPending(m_mutex, m_sPending, &_tIspSettings::bMirrorV, enable, ISP_CMD_MIRROR);
  return CAMERA_STATUS_PARAMETER_INVALID;
}
int CameraISP::CameraSetMonochrome(int enable) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::bMonochrome, enable, ISP_CMD_MONOCHROME);
}
int CameraISP::CameraSetBlackLevel(int level) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::iBlackLevel, level, ISP_CMD_BLACK_LEVEL);
}
int CameraISP::CameraSetBayerAlgMode(int mode) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::iBayerAlgMode, mode, ISP_CMD_BAYER_ALG);
}
int CameraISP::CameraSetBayerAlgThreshold(int threshold) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::iBayerAlgThreshold, threshold, ISP_CMD_BAYER_ALG);
}
int CameraISP::CameraSetCorrectDeadPixel(bool enable) {
  return SetPending(m_mutex, m_sPending, &_tIspSettings::bDeadPixel, int32_t(enable ? 1 : 0), ISP_CMD_DEAD_PIXEL);
}

// ---- curve routines no frame path calls ---------------------------------------

int CameraISP::GammaCreateLut(uint16_t* table, int gamma, int contrast) {
  if (!table) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_sCurrent.iLutMode != LUT_MODE_DYNAMIC) return CAMERA_STATUS_SUCCESS;
  DynamicCurve(table, gamma, contrast);
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::GammaDynamicCreateLut(uint16_t* table, int x1, int x2, double p1, double p2, double p3, double y1,
                                     double y2) {
  x2 = std::max(x2, x1);
  y2 = std::max(y1, y2);
  // Both knees index the table.
  if (!table || x1 < 0 || x2 > kIspCurveMax) return CAMERA_STATUS_PARAMETER_INVALID;
  const int d = 4097 - x2;
  const double slope = (4096.0 - y2) / (4096 - x2);
  for (int i = 0; i < kIspCurveLen; ++i) {
    double v;
    if (i <= x1) {
      v = std::pow(double(i) / x1, p1) * y1;
    } else if (i <= x2) {
      v = table[x1] + std::pow(double(i - x1) / (x2 - x1), p2) * (y2 - y1);
    } else {
      const double m = p3 == 0.0 ? 0.0 : std::pow(double(i - x2) / d, p3);
      v = table[x2] + m * slope * d;
    }
    table[i] = static_cast<uint16_t>(Saturate(v, kIspCurveMax));
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::CreateGammatab(const char* path, const uint16_t* table, int index, int count) {
  if (!path || !table || count < 0 || count > kIspCurveLen) return CAMERA_STATUS_PARAMETER_INVALID;
  FILE* file = nullptr;
  if (fopen_s(&file, path, "w") != 0 || !file) return CAMERA_STATUS_FAILED;
  bool ok = std::fputs("\n\n", file) >= 0 && std::fputs("#include \"CameraTypeDef.h\"\n", file) >= 0 &&
            std::fputs("\n\n", file) >= 0 &&
            std::fprintf(file, "const USHORT PresetLut%d[GAMMA_LEN_MAX]={\n", index) > 0;
  for (int i = 0; ok && i < count; ++i) {
    ok = std::fprintf(file, "%3d,", table[i]) > 0;
    if (ok && (i + 1) % 32 == 0) ok = std::fputs("\n", file) >= 0;
  }
  ok = ok && std::fputs("};\n\n", file) >= 0;
  ok = (std::fclose(file) == 0) && ok;
  return ok ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FILE_IO_FAILED;
}

int CameraISP::CreateCustermerGamma(const char* path, const uint16_t* table) {
  if (!path || !table) return CAMERA_STATUS_PARAMETER_INVALID;
  FILE* file = nullptr;
  if (fopen_s(&file, path, "wb") != 0 || !file) {
    TLOG_Q("CreatCfgFile err:%s\n", path);
    return CAMERA_STATUS_FAILED;
  }
  bool ok = std::fwrite(table, sizeof(uint16_t), kIspCurveLen, file) == size_t(kIspCurveLen);
  ok = (std::fclose(file) == 0) && ok;
  return ok ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FILE_IO_FAILED;
}

// ---- dispatch -------------------------------------------------------------------

int CameraISP::InputKindOf(uint32_t mediaType) {
  switch (mediaType) {
    case CAMERA_MEDIA_TYPE_BAYGR8: return kInBayGR8;
    case CAMERA_MEDIA_TYPE_BAYGR12: return kInBayGR12;
    case CAMERA_MEDIA_TYPE_MONO8: return kInMono8;
    case CAMERA_MEDIA_TYPE_MONO12: return kInMono12;
    case tavo::isp::kMediaYuv422_8: return kInYuv422;
    default: return -1;
  }
}

// Chosen whenever the settings or the level change, so a frame only indexes
// this table. An empty entry (YUV input below the vector level) gets -4; a
// table size of 0 means the member looks nothing up.
void CameraISP::SelectPipelines() {
  const uint32_t out = m_sCurrent.uIspOutFormat;
  const bool vector = m_iSimdLevel >= tavo::isp::kSimdLevelVector;
  for (auto& e : m_pipelines) e = PipelineEntry{};
  if (out == CAMERA_MEDIA_TYPE_BAYGR8) {
    m_pipelines[kInBayGR8] = {&CameraISP::ISPProcess_BAYGR8_to_BAYGR8, 256};
    m_pipelines[kInBayGR12] = {&CameraISP::ISPProcess_BAYGR12_to_BAYGR8, 256};
  } else if (out == CAMERA_MEDIA_TYPE_BAYGR12) {
    m_pipelines[kInBayGR8] = {&CameraISP::ISPProcess_BAYGR8_to_BAYGR12, 256};
    m_pipelines[kInBayGR12] = {&CameraISP::ISPProcess_BAYGR12_to_BAYGR12, 256};
  } else {
    m_pipelines[kInBayGR8] = {vector ? &CameraISP::ISPProcess_BAYGR8_SSE : &CameraISP::ISPProcess_BAYGR8, 256};
    m_pipelines[kInBayGR12] = {vector ? &CameraISP::ISPProcess_BAYGR12_SSE : &CameraISP::ISPProcess_BAYGR12, 256};
  }
  m_pipelines[kInMono8] = {vector ? &CameraISP::WithoutGains<&CameraISP::ISPProcess_Mono8_SSE>
                                  : &CameraISP::WithoutGains<&CameraISP::ISPProcess_Mono8>,
                           256};
  // Both Mono12 members look the 4096-entry table up with the 12-bit sample.
  const bool plainMono12 = !vector || out == CAMERA_MEDIA_TYPE_MONO12;
  m_pipelines[kInMono12] = {plainMono12 ? &CameraISP::WithoutGains<&CameraISP::ISPProcess_Mono12>
                                        : &CameraISP::WithoutGains<&CameraISP::ISPProcess_Mono12_SSE>,
                            4096};
  if (vector) m_pipelines[kInYuv422] = {&CameraISP::WithoutGains<&CameraISP::ISPProcess_YUV422_8bit>, 0};
}

int CameraISP::ISPProcess(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData,
                          unsigned gainR, unsigned gainG, unsigned gainB) {
  if (!in) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ISPCtlCmdHandle();
  const int kind = InputKindOf(in->uMediaType);
  if (kind < 0 || !m_pipelines[kind].run) {
    TLOG_Q("isp media type 0X%x to 0X%x not supported\n", in->uMediaType, m_sCurrent.uIspOutFormat);
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (!inData || !out || !outData || !m_pLutCurrent) return CAMERA_STATUS_PARAMETER_INVALID;
  if (m_pipelines[kind].lutSize) ResizeWorkingTables(m_pipelines[kind].lutSize);
  return (this->*m_pipelines[kind].run)(in, inData, out, outData, gainR, gainG, gainB);
}

int16_t* CameraISP::ReserveRings(int width, bool sharpen, int16_t** sharp) {
  const size_t pairLen = size_t(2) * size_t(width);
  *sharp = sharpen ? m_pSharpBuf.Reserve(size_t(tavo::isp::kSharpRingSlots) * pairLen) : nullptr;
  return m_pLineRing.Reserve(size_t(tavo::isp::LineRingSlots(sharpen)) * pairLen);
}

// ---- internal hooks -------------------------------------------------------------------

int CameraISP::IspForceSimdLevel(int level) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_iSimdLevel = tavo::isp::UsableSimdLevel(level);
  SelectPipelines();
  return m_iSimdLevel;
}

// ---- bands of rows ------------------------------------------------------------

namespace {

constexpr int kMaxBands = 16;
// Below this many pixels a band costs more in hand-over than it saves.
constexpr int64_t kPixelsPerBand = 256 * 1024;

}  // namespace

int CameraISP::VectorBandCount(int width, int height, bool deadPixel) const {
  if (deadPixel) return 1;
  int64_t bands = m_iForcedBands;
  if (bands == 0) {
    bands = int64_t(width) * height / kPixelsPerBand;
    // Never more bands than CPUs the process may run on (affinity, quota).
    if (bands > 1) bands = std::min<int64_t>(bands, tavo::platform::UsableCpuCount());
  }
  // Every band holds at least one line pair.
  bands = std::min<int64_t>({bands, int64_t(kMaxBands), int64_t(height / 2)});
  return bands < 1 ? 1 : int(bands);
}

void CameraISP::RunBands(int bands, void (*task)(void*, int), void* context) {
  if (bands > 1 && !m_pBandPool) {
    try {
      m_pBandPool = std::make_unique<tavo::isp::IspBandPool>();
    } catch (const std::bad_alloc&) {
      TLOG_Q("isp band pool not created\n");
    }
  }
  if (bands > 1 && m_pBandPool) {
    m_pBandPool->Run(bands, task, context);
    return;
  }
  for (int b = 0; b < bands; ++b) task(context, b);
}

void CameraISP::IspForceBandThreads(int threads) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_iForcedBands = threads < 0 ? 0 : threads;
}

const uint16_t* CameraISP::IspWorkingLut(int channel) const {
  if (channel < 0 || channel > 2) return nullptr;
  return m_pLutWork[channel].get();
}

_tIspSettings CameraISP::IspAppliedSettings() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_sCurrent;
}

_tIspSettings CameraISP::IspPendingSettings() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_sPending;
}
