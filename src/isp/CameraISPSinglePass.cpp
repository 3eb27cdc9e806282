// The single-pass path: an 8-bit raw frame corrected in place (lookup, dead
// pixels, green balance, black level, gains, colour matrix with saturation,
// brightness), then sharpened; and one value of a gamma and contrast curve.
// No frame path calls them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "isp/IspRatio.h"
#include "isp/IspSinglePass.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using tavo::isp::kScsDeadThreshold;

namespace {

// Bounds iLutPreset before it indexes m_pLutPreset, so 0 to 3 are accepted.
constexpr int kPresetCount = 4;
constexpr int kMonoClass = 0x01;
constexpr int kCurveScale = kIspCurveLen / 256;  // 12-bit entries per 8-bit step
// The limit is exclusive: greens 9 apart are averaged at once, greens 10 apart need one of the
// other conditions in ISP_SCSProcess.
constexpr int kGreenBalanceDiff = 10;
constexpr int kGreenBalanceBright = 200;
constexpr int kRedBlueClose = 9;

// 8-bit frames of both sides even and at least one cell, `uBytes` holding
// width x height samples.
int CheckSinglePassFrame(const unsigned char* data, const _stImageInfo* info) {
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const uint32_t w = info->uWidth, h = info->uHeight;
  // Later loops take two lines and two columns at a time and read the second of each without a
  // test, so odd sides are refused here. The product is formed in 64 bits before it is compared
  // with uBytes.
  if (!data || w < 2 || h < 2 || (w & 1u) || (h & 1u) || w > tavo::isp::kMaxFrameSide ||
      h > tavo::isp::kMaxFrameSide || uint64_t(w) * h > info->uBytes) {
    TLOG_Q("isp single pass refused: %ux%u, %u bytes\n", w, h, info->uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return CAMERA_STATUS_SUCCESS;
}

// A 12-bit curve as 256 entries of 8 bits: entry v is the curve at the
// 12-bit sample v x 16, shifted back to 8 bits.
void CurveFor8Bit(const uint16_t* curve, uint8_t table[256]) {
  // The cap stops an oversized entry from wrapping in the cast: 4096 / 16 is 256, which would be
  // stored as 0.
  for (int v = 0; v < 256; ++v) table[v] = uint8_t(std::min<int>(curve[v * kCurveScale], kIspCurveMax) / kCurveScale);
}

// A sample this far above all four neighbours takes min(max(left, right), max(up, down)).
int CorrectDead(int p, int up, int down, int left, int right) {
  // Only samples brighter than their surroundings are replaced; dark outliers pass through. With
  // left 40, right 44, up 50 and down 42 the replacement is min(44, 50) = 44.
  if (p >= kScsDeadThreshold && p - up >= kScsDeadThreshold && p - down >= kScsDeadThreshold &&
      p - left >= kScsDeadThreshold && p - right >= kScsDeadThreshold)
    return std::min(std::max(left, right), std::max(up, down));
  return p;
}

// The result is limited at 0 only. A negative black level raises the sample, so 250 with -10 gives
// 260 and the caller has to limit the top.
int SubtractBlack(int v, int black) {
  if (black == 0) return v;
  const int r = v - black;
  return r < 0 ? 0 : r;
}

int Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }

}  // namespace

int CameraISP::GammaProcess(unsigned char* data, _stImageInfo* info) {
  // Recursive: ISPProcess_old already holds it; direct callers see one set of curves.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (int st = CheckSinglePassFrame(data, info)) return st;
  const _tIspSettings& s = m_sCurrent;
  const uint16_t* curves[3] = {};  // red, green, blue
  if (s.iLutMode == LUT_MODE_CUSTOM) {
    for (int k = 0; k < 3; ++k) curves[k] = m_pLutCustom[k].get();
  } else if (s.iLutMode == LUT_MODE_DYNAMIC) {
    curves[0] = curves[1] = curves[2] = m_pLutDynamic.get();
  } else {
    if (s.iLutPreset < 0 || s.iLutPreset >= kPresetCount) {
      TLOG_Q("isp lut preset %d out of range\n", s.iLutPreset);
      return CAMERA_STATUS_PARAMETER_INVALID;
    }
    curves[0] = curves[1] = curves[2] = m_pLutPreset[s.iLutPreset].get();
  }
  // Checked before the first write, so a curve that is not there leaves the frame unchanged.
  if (!curves[0] || !curves[1] || !curves[2]) return CAMERA_STATUS_NOT_INITIALIZED;
  uint8_t table[3][256];
  for (int k = 0; k < 3; ++k) CurveFor8Bit(curves[k], table[k]);
  const ptrdiff_t w = info->uWidth, h = info->uHeight;
  for (ptrdiff_t y = 0; y < h; ++y) {
    uint8_t* row = data + y * w;
    // Even lines G R G R, odd lines B G B G.
    const uint8_t* even = (y & 1) ? table[2] : table[1];
    // Tables are indexed 0 red, 1 green, 2 blue. On an odd line the even columns are blue and the
    // odd ones green.
    const uint8_t* odd = (y & 1) ? table[1] : table[0];
    for (ptrdiff_t x = 0; x < w; x += 2) {
      row[x] = even[row[x]];
      row[x + 1] = odd[row[x + 1]];
    }
  }
  return CAMERA_STATUS_SUCCESS;
}

// Gathers what a pass over the frame needs. The line pointers lead into m_pScsBuf, so the caller
// must hold the lock for as long as it uses f.
int CameraISP::SetupScsFrame(ScsFrame& f, const unsigned char* data, const _stImageInfo* info, unsigned gainR,
                             unsigned gainG, unsigned gainB) {
  if (int st = CheckSinglePassFrame(data, info)) return st;
  const _tIspSettings& s = m_sCurrent;
  f.data = const_cast<unsigned char*>(data);
  f.w = info->uWidth;
  f.h = info->uHeight;
  f.mono = m_bMonoCamera == 1;
  f.deadPixel = s.bDeadPixel != 0;
  f.blackLevel = std::clamp(s.iBlackLevel, -tavo::isp::kMaxScsBlackLevel, tavo::isp::kMaxScsBlackLevel);

  const bool matrixOn = s.iSaturation != 0 && m_bMonoCamera != 1 && s.bMonochrome != 1 &&
                        int((s.uIspOutFormat >> 24) & 0xFFu) != kMonoClass;
  int64_t m[9];
  // Coefficients count 256 as 1.0, so with the matrix off this is the identity.
  for (int i = 0; i < 9; ++i) m[i] = matrixOn ? m_iColorMatrix[i] : (i % 4 == 0 ? 256 : 0);
  if (matrixOn && m_bMonoCamera == 0) {
    // e = trunc(trunc((100 sat - 12800) / 128) x 128 / 100): 0 at 128.
    const int64_t e = (100 * int64_t(s.iSaturation) - 12800) / 128 * 128 / 100;
    // Saturation 192 gives e = 64: the diagonal gains 64 and the other two entries of a row lose
    // 32 each. The row sum stays the same, so greys keep their level; an odd e shifts it by one.
    for (int i = 0; i < 9; ++i) m[i] += (i % 4 == 0) ? e : -(e / 2);
  }
  for (int i = 0; i < 9; ++i)
    f.matrix[i] = int32_t(std::clamp<int64_t>(m[i], -tavo::isp::kMaxMatrixCoeff, tavo::isp::kMaxMatrixCoeff));

  f.gainR = tavo::isp::ClampGain(gainR);
  f.gainG = tavo::isp::ClampGain(gainG);
  f.gainB = tavo::isp::ClampGain(gainB);
  // In double: gains above unity make S exceed 32640, which must give a
  // negative x (no brightening), never a wrapped unsigned difference.
  const double sum = double(tavo::isp::kGrayR) * f.gainR + double(tavo::isp::kGrayG) * f.gainG +
                     double(tavo::isp::kGrayB) * f.gainB;
  // The shortfall of the weighted gains against the neutral sum, in percent: a sum of 29376
  // against 32640 gives 10.
  f.brightness = (tavo::isp::kNeutralGainSum - sum) * 100.0 / tavo::isp::kNeutralGainSum;
  f.brightnessQ = (tavo::isp::kNeutralGainSum - sum) * 128.0 / tavo::isp::kNeutralGainSum;

  // One allocation holds two lines of w bytes, lineA first and lineB behind it.
  uint8_t* lines = tavo::isp::ReserveScratch(m_pScsBuf, size_t(2) * size_t(f.w));
  if (!lines) return CAMERA_STATUS_FAILED;
  f.lineA = lines;
  f.lineB = lines + f.w;
  return CAMERA_STATUS_SUCCESS;
}

// Corrects the frame in place, one 2 x 2 cell at a time. Finished cells already hold output
// values, so the dead-pixel test takes its upper and left neighbours from the line buffers and
// `left`, and its lower and right ones from the frame.
int CameraISP::ISP_SCSProcess(unsigned char* data, _stImageInfo* info, unsigned gainR, unsigned gainG,
                              unsigned gainB) {
  // Recursive: ISPProcess_old already holds it; direct callers share the line buffers.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ScsFrame f;
  if (int st = SetupScsFrame(f, data, info, gainR, gainG, gainB)) return st;
  const ptrdiff_t w = f.w, h = f.h;
  const bool bright = f.brightness > 1.0;
  // Brightness 10 gives the factor 111, so a value of 100 becomes 111. At a brightness of 1 or
  // less the step is skipped.
  const int64_t brightFactor = int64_t(f.brightness) + 101;
  const int32_t* m = f.matrix;
  for (ptrdiff_t i = 0; i < h; i += 2) {
    uint8_t* l0 = f.Row(i);
    uint8_t* l1 = f.Row(i + 1);
    // The first and last cell in each direction lack a neighbour on one side, so they skip the
    // dead-pixel test.
    const bool deadRows = f.deadPixel && i > 0 && i < h - 2;
    int left[4] = {};  // the previous cell after the dead-pixel step
    for (ptrdiff_t j = 0; j < w; j += 2) {
      const bool dead = deadRows && j > 0 && j < w - 2;
      if (!f.mono) {
        int g0 = l0[j], r = l0[j + 1], b = l1[j], g1 = l1[j + 1];
        if (dead) {
          // Same-colour neighbours are two samples away. lineA[j] still holds the value from line
          // i - 2 here; it is overwritten below, once it has been used.
          g0 = CorrectDead(g0, f.lineA[j], f.Row(i + 2)[j], left[0], l0[j + 2]);
          r = CorrectDead(r, f.lineA[j + 1], f.Row(i + 2)[j + 1], left[1], l0[j + 3]);
          b = CorrectDead(b, f.lineB[j], f.Row(i + 3)[j], left[2], l1[j + 2]);
          g1 = CorrectDead(g1, f.lineB[j + 1], f.Row(i + 3)[j + 1], left[3], l1[j + 3]);
        }
        f.lineA[j] = uint8_t(g0), f.lineA[j + 1] = uint8_t(r);
        f.lineB[j] = uint8_t(b), f.lineB[j + 1] = uint8_t(g1);
        left[0] = g0, left[1] = r, left[2] = b, left[3] = g1;

        // Close greens are averaged: 120 and 112 both become 116. The g1 / 8 limit widens this for
        // bright samples, so 142 and 160 become 151. Beyond that, a pair is averaged only in
        // bright areas or where red and blue nearly agree and their mean is near one of the
        // greens.
        const int gd = std::abs(g0 - g1);
        const int mean = (r + b) / 2;
        if (gd < kGreenBalanceDiff || gd < g1 / 8 ||
            (r > kGreenBalanceBright && b > kGreenBalanceBright && (g0 > kGreenBalanceBright || g1 > kGreenBalanceBright)) ||
            (std::abs(r - b) <= kRedBlueClose && (std::abs(mean - g0) < kGreenBalanceDiff || std::abs(mean - g1) < kGreenBalanceDiff)))
          g0 = g1 = (g0 + g1) / 2;

        g0 = SubtractBlack(g0, f.blackLevel), r = SubtractBlack(r, f.blackLevel);
        b = SubtractBlack(b, f.blackLevel), g1 = SubtractBlack(g1, f.blackLevel);

        // A gain of 128 is unity, so 100 with gain 192 gives 150. The samples are never negative
        // here, which the unsigned casts rely on.
        const uint32_t rg = (uint32_t(r) * f.gainR) >> 7, bg = (uint32_t(b) * f.gainB) >> 7;
        const uint32_t g0g = (uint32_t(g0) * f.gainG) >> 7, g1g = (uint32_t(g1) * f.gainG) >> 7;
        const int64_t R = std::min<uint32_t>(255, rg), B = std::min<uint32_t>(255, bg);
        const int64_t G0 = std::min<uint32_t>(255, g0g), G1 = std::min<uint32_t>(255, g1g);
        // The mean uses the greens before their cap: 300 and 100 give 200, while capped values
        // would give 177.
        const int64_t Gm = std::min<uint32_t>(255, (g0g + g1g) >> 1);

        // Each green site uses its own green, while red and blue use the mean of both. Sums may be
        // negative or above 255 until the clamp after the brightness step.
        int64_t out[4] = {(m[3] * R + m[4] * G0 + m[5] * B) >> 8, (m[0] * R + m[1] * Gm + m[2] * B) >> 8,
                          (m[6] * R + m[7] * Gm + m[8] * B) >> 8, (m[3] * R + m[4] * G1 + m[5] * B) >> 8};
        if (bright)
          for (int64_t& v : out) v = v * brightFactor / 100;
        l0[j] = uint8_t(Clamp255(out[0]));
        l0[j + 1] = uint8_t(Clamp255(out[1]));
        l1[j] = uint8_t(Clamp255(out[2]));
        l1[j + 1] = uint8_t(Clamp255(out[3]));
      } else {
        const int p00 = l0[j], p01 = l0[j + 1], p10 = l1[j], p11 = l1[j + 1];
        // lineB keeps the upper line before correction, and the lower line of the cell is compared
        // with it.
        f.lineB[j] = uint8_t(p00), f.lineB[j + 1] = uint8_t(p01);
        int q00 = p00, q01 = p01, q10 = p10, q11 = p11;
        if (dead) {
          q00 = CorrectDead(p00, f.lineA[j], p10, left[1], p01);
          q01 = CorrectDead(p01, f.lineA[j + 1], p11, p00, l0[j + 2]);
          q10 = CorrectDead(p10, f.lineB[j], f.Row(i + 2)[j], left[3], p11);
          q11 = CorrectDead(p11, f.lineB[j + 1], f.Row(i + 2)[j + 1], p10, l1[j + 2]);
        }
        // Written only after the upper line has read lineA, which until then holds the corrected
        // lower line of the previous pair.
        f.lineA[j] = uint8_t(q10), f.lineA[j + 1] = uint8_t(q11);
        left[1] = q01, left[3] = q11;
        // Mono samples get no gain, matrix or brightness, but the clamp is still needed because a
        // negative black level can lift them past 255.
        l0[j] = uint8_t(Clamp255(SubtractBlack(q00, f.blackLevel)));
        l0[j + 1] = uint8_t(Clamp255(SubtractBlack(q01, f.blackLevel)));
        l1[j] = uint8_t(Clamp255(SubtractBlack(q10, f.blackLevel)));
        l1[j + 1] = uint8_t(Clamp255(SubtractBlack(q11, f.blackLevel)));
      }
    }
  }
  return CAMERA_STATUS_SUCCESS;
}

// Runs lookup, correction and sharpening in that order under one lock, so all steps see the same
// settings. An error stops the chain, and steps already done stay in the frame.
int CameraISP::ISPProcess_old(unsigned char* data, _stImageInfo* info, unsigned gainR, unsigned gainG,
                              unsigned gainB) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ISPCtlCmdHandle();
  // The whole frame is checked before any step writes it.
  if (int st = CheckSinglePassFrame(data, info)) return st;
  if (m_sCurrent.bInited == 1)
    if (int st = GammaProcess(data, info)) return st;
  const bool mono = m_bMonoCamera != 0;
  // The level selects scalar or vector versions for correction and sharpening together; the lookup
  // is the same for both.
  if (m_iSimdLevel < tavo::isp::kSimdLevelVector) {
    if (int st = ISP_SCSProcess(data, info, gainR, gainG, gainB)) return st;
    return mono ? IspSharpProcessMono(data, info) : IspSharpProcess(data, info);
  }
  if (int st = ISP_SCSProcess_SSE(data, info, gainR, gainG, gainB)) return st;
  return mono ? IspSharpProcessMono_SSE(data, info) : IspSharpProcess_SSE(data, info);
}

int CameraISP::GammaDynamicCreateLutNew(int x, double gamma, double contrast, int maximum) {
  if (maximum <= 0) return 0;  // no curve to scale
  const double M = maximum;
  double v = std::min(M, M * std::pow(x / M, gamma));
  if (!(v > 0.0)) v = 0.0;  // negative x or a NaN power
  if (contrast == 1.0) return int(v);
  // Contrast 1.5 gives the exponent 0.75 and contrast 0.5 gives 1.5. An exponent between 0 and 1
  // pushes values away from the midpoint, one above 1 pulls them towards it.
  const double p = contrast > 1.0 ? (2.0 - contrast) * 0.5 + 0.5 : 2.0 - contrast;
  const double h = double(maximum / 2);
  // Each half is bent around h: with maximum 200 and contrast 2, 125 becomes 150 and 75 becomes
  // 50. A maximum of 1 makes h zero, and the test avoids dividing by it.
  if (h > 0.0) v = v > h ? h + h * std::pow((v - h) / h, p) : h - h * std::pow((h - v) / h, p);
  if (v > M) return maximum;
  return v > 0.0 ? int(v) : 0;
}
