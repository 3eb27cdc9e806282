/*
 * Steers exposure time, counted in sensor lines, and analog gain so that measured luminance
 * approaches a target. AEProcess is the per-frame entry: it adopts waiting settings, takes the
 * frame's own exposure and gain as the starting point, measures luminance, computes target lines
 * and gain, then moves the current values towards them. Setters write a pending copy of the
 * settings, which the next AEProcess call transfers to the applied copy read by the measurement,
 * the control law and the settings getters. CameraExposureInit must run first because it fills
 * both copies and the limits used for clamping. A frame counter leaves unmeasured frames between
 * readings.
 */
#include "isp/CameraExposure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "isp/CameraExposurePixel.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

using tavo::aepix::FrameView;
using tavo::aepix::kLumaB;
using tavo::aepix::kLumaG;
using tavo::aepix::kLumaR;
using tavo::aepix::LessBlack;
using tavo::aepix::MakeFrameView;
using tavo::aepix::Px12;
using tavo::aepix::Px8;
using tavo::aepix::Span;

namespace {

constexpr const char* kSource = "isp/CameraExposure";

constexpr double kPeriod50Hz = 10000.0;  // half a mains cycle, microseconds
constexpr double kPeriod60Hz = 8333.0;
constexpr uint32_t kUnityGain = 1000;    // analog gain 1.0x
constexpr uint32_t kUnityWbGain = 128;   // white-balance gain 1.0
constexpr int kDeadBand = 10;            // luminance error left uncorrected
constexpr double kMaxRatio = 2.0;        // largest relative correction

// Block weights of the centre-weighted grid (sum 16).
constexpr uint32_t kBlockWeight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};

// Integer part of x as a line count or gain; saturates instead of wrapping
// (NaN and negatives give 0).
uint32_t Trunc(double x) {
  // Both tests must precede the cast, since converting NaN or an out-of-range double to uint32_t
  // is undefined. The negated form matters: NaN fails x > 0.0 and so returns 0 here.
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(x);
}

uint8_t Limit255(uint64_t v) { return static_cast<uint8_t>(std::min<uint64_t>(v, 255)); }

// Luminance of channel means on the 8-bit scale (12-bit means are brought
// down by the larger divisor).
uint64_t Luma(uint64_t r, uint64_t g, uint64_t b, bool wide) {
  // 4096 is 256 times 16, so one division removes both the weight scale and the four extra bits of
  // a 12-bit mean.
  return (kLumaR * r + kLumaG * g + kLumaB * b) / (wide ? 4096 : 256);
}

// Keeps an unsigned limit above the int32_t range from turning negative: 4000000000 becomes
// 2147483647.
int32_t ToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// ---- plain mean --------------------------------------------------------------

template <typename Px>
int AvgMono(const FrameView& f, uint64_t* y) {
  // The sum needs 64 bits: a bright 12-bit frame passes 2^32 after little more than a million
  // pixels.
  uint64_t sum = 0;
  for (size_t r = 0; r < f.height; ++r) {
    const uint8_t* row = f.Row(r);
    for (size_t x = 0; x < f.width; ++x) sum += Px::At(row, x);
  }
  // Divides by the pixel count, so the view must hold at least one pixel.
  uint64_t mean = sum / (uint64_t{f.width} * f.height);
  *y = Px::kWide ? mean / 16 : mean;
  return CAMERA_STATUS_SUCCESS;
}

// Bayer GR: even rows G R G R ..., odd rows B G B G ...; only full column
// pairs are read and each channel is divided by the samples it holds.
template <typename Px>
int AvgBayer(const FrameView& f, uint64_t* y) {
  // A 5 x 3 frame has 2 pairs per row, 2 even rows and 1 odd row, giving 4 red, 2 blue and 6 green
  // samples; the fifth column is ignored.
  const size_t pairs = f.width / 2;
  uint64_t sumR = 0, sumG = 0, sumB = 0;
  for (size_t r = 0; r < f.height; ++r) {
    const uint8_t* row = f.Row(r);
    uint64_t first = 0, second = 0;
    for (size_t p = 0; p < pairs; ++p) {
      first += Px::At(row, 2 * p);
      second += Px::At(row, 2 * p + 1);
    }
    if (r % 2 == 0) {
      sumG += first;
      sumR += second;
    } else {
      sumB += first;
      sumG += second;
    }
  }
  const uint64_t evenRows = (f.height + 1) / 2, oddRows = f.height / 2;
  const uint64_t nR = pairs * evenRows, nB = pairs * oddRows, nG = nR + nB;
  // A frame one pixel wide has no pairs and a single row has no blue, so this test also protects
  // the divisions below.
  if (nR == 0 || nB == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  *y = Luma(sumR / nR, sumG / nG, sumB / nB, Px::kWide);
  return CAMERA_STATUS_SUCCESS;
}

// ---- centre-weighted 3 x 3 grid ------------------------------------------------

template <typename Px>
int GridMono(const FrameView& f, uint64_t* total) {
  // Blocks have equal whole-pixel sizes; a frame under 3 pixels in either direction would give
  // empty blocks and a division by zero.
  const size_t bw = f.width / 3, bh = f.height / 3;
  if (bw == 0 || bh == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  // Splits the leftover pixels between both sides. A width of 11 gives blocks of 3 and an offset
  // of 1, so columns 1 to 9 are read and one is skipped at each edge.
  const size_t ox = (f.width % 3) / 2, oy = (f.height % 3) / 2;
  *total = 0;
  for (size_t by = 0; by < 3; ++by)
    for (size_t bx = 0; bx < 3; ++bx) {
      uint64_t sum = 0;
      for (size_t r = oy + by * bh; r < oy + (by + 1) * bh; ++r) {
        const uint8_t* row = f.Row(r);
        for (size_t x = ox + bx * bw; x < ox + (bx + 1) * bw; ++x) sum += Px::At(row, x);
      }
      // Each block is averaged before it is weighted, so the total is 16 times the weighted mean
      // and StatisticsWindow still has to divide it.
      uint64_t mean = sum / (uint64_t{bw} * bh);
      if (Px::kWide) mean /= 16;
      *total += kBlockWeight[by][bx] * mean;
    }
  return CAMERA_STATUS_SUCCESS;
}

// The grid laid in 2 x 2 cells (Gr R / B Gb).
template <typename Px>
int GridBayer(const FrameView& f, uint64_t* total) {
  // Counting in cells instead of pixels keeps every block on the start of a Gr R / B Gb group,
  // whatever offset is chosen.
  const size_t cellsX = f.width / 2, cellsY = f.height / 2;
  const size_t cw = cellsX / 3, ch = cellsY / 3;
  if (cw == 0 || ch == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  // A width of 16 gives 8 cells, blocks of 2 cells and an offset of 1 cell, so reading starts at
  // pixel column 2, which still has the parity of column 0.
  const size_t ocx = (cellsX % 3) / 2, ocy = (cellsY % 3) / 2;
  const uint64_t cells = uint64_t{cw} * ch;
  *total = 0;
  for (size_t by = 0; by < 3; ++by)
    for (size_t bx = 0; bx < 3; ++bx) {
      uint64_t sumR = 0, sumG = 0, sumB = 0;
      for (size_t cy = ocy + by * ch; cy < ocy + (by + 1) * ch; ++cy) {
        const uint8_t* row0 = f.Row(2 * cy);
        const uint8_t* row1 = f.Row(2 * cy + 1);
        for (size_t cx = ocx + bx * cw; cx < ocx + (bx + 1) * cw; ++cx) {
          // A cell holds two greens but one red and one blue, hence the divisor 2 * cells for
          // green below.
          sumG += Px::At(row0, 2 * cx) + Px::At(row1, 2 * cx + 1);
          sumR += Px::At(row0, 2 * cx + 1);
          sumB += Px::At(row1, 2 * cx);
        }
      }
      *total += kBlockWeight[by][bx] * Luma(sumR / cells, sumG / (2 * cells), sumB / cells, Px::kWide);
    }
  return CAMERA_STATUS_SUCCESS;
}

// ---- histograms ------------------------------------------------------------------

// Bin of an 8-bit sample after black level and white-balance gain.
struct BinTable {
  uint8_t bin[RGBRANGE];
  BinTable(uint32_t black, uint32_t gain) {
    // The table is built once per histogram, so each pixel costs a lookup instead of a
    // multiplication. With gain 192 (1.5x), a level of 100 after black removal goes to bin 150,
    // while 200 would give 300 and is held at 255.
    for (uint32_t v = 0; v < RGBRANGE; ++v) {
      const uint64_t s = LessBlack(v, black);
      bin[v] = gain == kUnityWbGain ? static_cast<uint8_t>(s) : Limit255(s * gain / kUnityWbGain);
    }
  }
};

// Bins plus the number of samples put in them. The analysis divides by count, so whoever fills
// bins must keep count in step.
struct Histogram {
  unsigned bins[RGBRANGE] = {};
  unsigned count = 0;
};

// One row of a Bayer rectangle: t0/h0 for samples at even columns, t1/h1 for
// odd ones. The colour follows the absolute column parity (even rows Gr R,
// odd rows B Gb), so an odd left edge keeps the pattern. kCheck guards the
// table index of every reduced sample.
template <typename Px, bool kCheck>
void HistBayerRow(const uint8_t* row, Span cols, const BinTable& t0, const BinTable& t1,
                  Histogram& h0, Histogram& h1, bool evenRow) {
  auto even = [&](size_t x) {
    const uint32_t v = Px::To8(Px::At(row, x));
    if (kCheck) {
      const uint32_t gdata = v, bdata = v;
      if (evenRow) TAVO_ASSERT(kSource, gdata < RGBRANGE);
      else TAVO_ASSERT(kSource, bdata < RGBRANGE);
    }
    ++h0.bins[t0.bin[v]];
  };
  auto odd = [&](size_t x) {
    const uint32_t v = Px::To8(Px::At(row, x));
    if (kCheck) {
      const uint32_t rdata = v, gdata = v;
      if (evenRow) TAVO_ASSERT(kSource, rdata < RGBRANGE);
      else TAVO_ASSERT(kSource, gdata < RGBRANGE);
    }
    ++h1.bins[t1.bin[v]];
  };
  // A leading odd column is taken alone so that the loop can run on even/odd pairs. From then on x
  // is even, which is why a last single sample belongs to the even side.
  size_t x = cols.begin;
  if (x < cols.end && x % 2 != 0) odd(x++);
  for (; x + 1 < cols.end; x += 2) {
    even(x);
    odd(x + 1);
  }
  if (x < cols.end) even(x);
  // Counts even and odd columns of the half-open span without touching the loop. For columns 3 to
  // 7 (begin 3, end 8), even gives 4 - 2 = 2 and odd gives 4 - 1 = 3.
  h0.count += (cols.end + 1) / 2 - (cols.begin + 1) / 2;
  h1.count += cols.end / 2 - cols.begin / 2;
}

template <typename Px, bool kCheck>
void HistMono(const FrameView& f, Span cols, Span rows, uint32_t black, Histogram& h) {
  // A mono sample has no colour channel, so the stored white-balance gains play no part and only
  // the black level shifts the bins.
  const BinTable t(black, kUnityWbGain);
  for (size_t r = rows.begin; r < rows.end; ++r) {
    const uint8_t* row = f.Row(r);
    for (size_t x = cols.begin; x < cols.end; ++x) {
      const uint32_t ydata = Px::To8(Px::At(row, x));
      if (kCheck) TAVO_ASSERT(kSource, ydata < RGBRANGE);
      ++h.bins[t.bin[ydata]];
    }
  }
  h.count = cols.Size() * rows.Size();
}

// Histograms of the four Bayer channels R, Gr, Gb, B.
struct BayerHists {
  // The two greens stay apart so that their averages can be reported separately; HistogramOver
  // combines them afterwards.
  Histogram r, gr, gb, b;
};

template <typename Px, bool kCheck>
void HistBayer(const FrameView& f, Span cols, Span rows, uint32_t black, const uint32_t gain[3],
               BayerHists& h) {
  // The gain order is R, G, B, the order in which AEGetWhiteBalance stores it. Both greens share
  // one table.
  const BinTable tR(black, gain[0]), tG(black, gain[1]), tB(black, gain[2]);
  for (size_t r = rows.begin; r < rows.end; ++r) {
    if (r % 2 == 0)
      HistBayerRow<Px, kCheck>(f.Row(r), cols, tG, tR, h.gr, h.r, true);
    else
      HistBayerRow<Px, kCheck>(f.Row(r), cols, tB, tG, h.b, h.gb, false);
  }
}

}  // namespace

// ---- lifecycle ---------------------------------------------------------------------

CameraExposure::CameraExposure() = default;
CameraExposure::~CameraExposure() = default;

// Both pointers must be valid. Their contents are copied, and the calls below start from a state
// in which the pending and applied settings are identical.
void CameraExposure::CameraExposureInit(_tExpose* limits, _tIspAe* settings, unsigned blackLevel) {
  TAVO_ASSERT(kSource, limits != nullptr && settings != nullptr);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_limits = *limits;

  Settings s;
  s.uAeState = settings->uAeState;
  s.uAeTarget = static_cast<uint16_t>(settings->uAeTarget);
  s.iAeExposureMode = static_cast<uint32_t>(settings->iAeExposureMode);
  s.dAeExposureMin = settings->dAeExposureMin;
  s.dAeExposureMax = settings->dAeExposureMax;
  s.bAntiFlick = settings->bAntiFlick;
  s.iLightFrequency = static_cast<uint8_t>(settings->iLightFrequency);
  for (int i = 0; i < 4; ++i) s.uAeWindow[i] = settings->uAeWindow[i];
  // The window counts as on only if width and height are positive when read as signed numbers, so
  // a stored -1 leaves it off.
  s.bAeWindowOn = static_cast<int32_t>(s.uAeWindow[2]) > 0 && static_cast<int32_t>(s.uAeWindow[3]) > 0;
  s.bAeWindowChanged = 0;
  // The AE gain range starts as the sensor's (min <= max kept).
  s.iAeGainMax = ToInt32(m_limits.uAnalogGainMax);
  // Taking the smaller value keeps min <= max even if the sensor limits arrive reversed.
  s.iAeGainMin = std::min(ToInt32(m_limits.uAnalogGainMin), s.iAeGainMax);
  s.uBlackLevel = blackLevel;
  // Upper exposure bound in microseconds, used in exposure mode 1 or when the maximum is -1.0,
  // until SetCameraFrame supplies another.
  s.dFrameTime = 200000.0;

  // The period is chosen before the frequency is normalised, yet both agree: anything other than 2
  // counts as 1 here and is stored as 1 on the next line.
  if (s.bAntiFlick == 1) SetFlickerPeriod(s.iLightFrequency == 2 ? 2 : 1);
  if (s.iLightFrequency != 1 && s.iLightFrequency != 2) s.iLightFrequency = 1;

  m_uYHistCount = 0;
  m_uCurY = 128;
  m_iStepScale = 1;
  // AEProcess measures once the counter has reached 2, so the first frame after initialisation is
  // already eligible.
  m_iFrameCount = 2;
  std::fill(std::begin(m_wbGain), std::end(m_wbGain), kUnityWbGain);

  // Equal copies mean that a first command changes just the fields its setter wrote.
  m_applied = s;
  m_pending = s;
  m_command = kCmdNone;
}

// Stores the gains despite its name. The scale is 128 for 1.0, so 256 doubles a channel. They act
// on Bayer histograms (statMode 1), while the mean and grid measurements use raw samples.
int CameraExposure::AEGetWhiteBalance(unsigned r, unsigned g, unsigned b) {
  m_wbGain[0] = r;
  m_wbGain[1] = g;
  m_wbGain[2] = b;
  return CAMERA_STATUS_SUCCESS;
}

// ---- frame path ----------------------------------------------------------------------

int CameraExposure::AEProcess(_stImageInfo* info, uint8_t* data, int statMode, unsigned* expLines,
                              unsigned* gain) {
  if (info == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  uint32_t count;
  bool aeOn;
  bool lineTimeValid;
  {
    // The lock covers adopting settings and reading the frame data, then is released while pixels
    // are measured, so a setter called meanwhile need not wait for the whole image.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Commands are adopted before the counter and the AE state are read; a request to switch auto
    // exposure on can therefore act on this very frame.
    AECtlCmdHandle();
    const double lineTime = info->dLineTime;
    const double exposureTime = info->dExposureTime;
    m_applied.uAnalogGain = info->uAnalogGain;
    m_dLineTime = lineTime;
    // A frame without a usable line time has no exposure in lines: report 0
    // (the controller's own reading of such a frame) and correct nothing.
    lineTimeValid = lineTime > 0.0 && std::isfinite(lineTime);
    // Rounds to the nearest line: 10010 us at 20 us per line is 500.5, which becomes 501.
    m_applied.uExposureLines = lineTimeValid ? Trunc(exposureTime / lineTime + 0.5) : 0;
    // The outputs first receive the frame's own values. ExposureParamSet later overwrites those it
    // changes, so callers get usable numbers on the early returns too.
    if (expLines != nullptr) *expLines = m_applied.uExposureLines;
    if (gain != nullptr) *gain = m_applied.uAnalogGain;
    count = m_iFrameCount;
    m_iFrameCount = count + 1;
    aeOn = m_applied.uAeState != 0;
  }

  if (!aeOn) {
    // With auto exposure off, the luminance is still refreshed for readers. Resetting the counter
    // to 0 skips the next two frames, so one frame in three is measured.
    if (count >= 2) {
      ExposureStatistics(info, data, statMode, nullptr);
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      m_iFrameCount = 0;
    }
    return CAMERA_STATUS_SUCCESS;
  }
  // The counter has already advanced, so frames skipped here still bring the next measurement
  // closer.
  if (count < 2 || !lineTimeValid) return CAMERA_STATUS_SUCCESS;

  // A failed measurement leaves m_uCurY as it was, and the correction below then works from that
  // earlier luminance.
  ExposureStatistics(info, data, statMode, nullptr);
  // AutoExposureCtl sets the targets that ExposureParamSet moves towards, so their order is fixed.
  // Both run under one lock, and the nested lock inside AutoExposureCtl relies on the mutex being
  // recursive.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AutoExposureCtl();
  ExposureParamSet(expLines, gain);
  return CAMERA_STATUS_SUCCESS;
}

// Transfers pending settings to the applied ones. It copies all of them whatever the command code
// says, so several setters called between two frames all take effect although m_command remembers
// just the last.
void CameraExposure::AECtlCmdHandle() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_command == kCmdNone) return;
  Settings& a = m_applied;
  Settings& p = m_pending;

  // Handled first because the anti-flicker step below tests the applied state: turning on auto
  // exposure and anti-flicker between the same two frames keeps both. A counter of 2 makes a newly
  // enabled controller measure without waiting.
  if (p.uAeState != a.uAeState) {
    a.uAeState = p.uAeState;
    m_iFrameCount = 2;
    m_iStepScale = 1;
  }
  a.uAeTarget = p.uAeTarget;
  // Switching the window off keeps the applied rectangle, so CE_CameraGetAeWindow continues to
  // return the last one that was on.
  if (p.bAeWindowChanged) {
    a.bAeWindowOn = p.bAeWindowOn;
    if (a.bAeWindowOn) std::copy(std::begin(p.uAeWindow), std::end(p.uAeWindow), a.uAeWindow);
    p.bAeWindowChanged = 0;
  }
  if (p.bAntiFlick != a.bAntiFlick) {
    // Anti-flicker follows a request only while auto exposure is on; a request
    // made with it off is dropped.
    if (a.uAeState != 0) {
      a.bAntiFlick = p.bAntiFlick;
      if (a.bAntiFlick == 1) SetFlickerPeriod(a.iLightFrequency == 2 ? 2 : 1);
    } else {
      p.bAntiFlick = a.bAntiFlick;
    }
  }
  // Runs after the anti-flicker step, which still saw the old frequency. If both change at once,
  // the period set here is the one that remains.
  if (p.iLightFrequency != a.iLightFrequency) {
    a.iLightFrequency = p.iLightFrequency;
    SetFlickerPeriod(a.iLightFrequency);
  }
  a.dFrameTime = p.dFrameTime;
  a.uBlackLevel = p.uBlackLevel;
  a.iAeGainMax = p.iAeGainMax;
  a.iAeGainMin = p.iAeGainMin;
  a.dAeExposureMax = p.dAeExposureMax;
  a.dAeExposureMin = p.dAeExposureMin;
  a.iAeExposureMode = p.iAeExposureMode;
  m_command = kCmdNone;
}

// Frequency 1 selects the 50 Hz period and 2 the 60 Hz one; other values leave the current period
// in place.
void CameraExposure::SetFlickerPeriod(uint8_t frequency) {
  if (frequency == 2) m_dFlickerPeriod = kPeriod60Hz;
  else if (frequency == 1) m_dFlickerPeriod = kPeriod50Hz;
}

// Measures a frame in the chosen mode. With out set, the result goes to the caller alone and
// neither m_uCurY nor the history is touched; with out null, it updates the luminance the
// controller uses.
int CameraExposure::ExposureStatistics(_stImageInfo* info, uint8_t* data, int statMode, int* out) {
  uint8_t y = 0;
  int result;
  switch (statMode) {
    case 0: result = StatisticsAvg(data, info, &y); break;
    case 1:
      result = m_applied.bAeWindowOn ? StatisticsReferWindow(data, info, &y)
                                     : StatisticsHist(data, info, &y);
      break;
    case 2: result = StatisticsWindow(data, info, 0, &y); break;
    // An unknown mode measures nothing; the previous luminance stays.
    default: result = CAMERA_STATUS_PARAMETER_INVALID; break;
  }
  if (result != CAMERA_STATUS_SUCCESS) return result;
  if (out != nullptr) {
    *out = y;
    return CAMERA_STATUS_SUCCESS;
  }
  // Smoothing applies only under auto exposure; otherwise readers get the luminance of the single
  // measured frame.
  m_uCurY = m_applied.uAeState != 0 ? GetAvgCurY(y) : y;
  return CAMERA_STATUS_SUCCESS;
}

// Mean of the latest measurements. The new value is stored before dividing, so the count is at
// least 1 even just after a correction has cleared the history.
uint8_t CameraExposure::GetAvgCurY(uint8_t y) {
  constexpr uint8_t kHistory = sizeof m_uYHist;
  if (m_uYHistCount < kHistory) {
    m_uYHist[m_uYHistCount++] = y;
  } else {
    // Once full, the oldest entry drops out at the front. The copy goes to lower addresses, which
    // std::copy permits for overlapping ranges.
    std::copy(m_uYHist + 1, m_uYHist + kHistory, m_uYHist);
    m_uYHist[kHistory - 1] = y;
  }
  uint32_t sum = 0;
  for (uint8_t i = 0; i < m_uYHistCount; ++i) sum += m_uYHist[i];
  return static_cast<uint8_t>(sum / m_uYHistCount);
}

void CameraExposure::AutoExposureCtl() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int d = static_cast<int>(m_applied.uAeTarget) - static_cast<int>(m_uCurY);
  // Raised after d is taken, so the error is still measured from 0 while the division below stays
  // defined. CE_GetCameraCurY then reports 1 for such a frame.
  if (m_uCurY == 0) m_uCurY = 1;
  // Relative error: target 120 at luminance 80 gives 40 / 80 = 0.5, and at luminance 30 the result
  // 3.0 is held at 2.0. When the image is too bright the ratio cannot exceed 1.
  const double ratio = std::min(kMaxRatio, std::abs(d) / static_cast<double>(m_uCurY));
  // After a correction, the counter value 1 skips one frame before measuring again. The history is
  // cleared because its entries were taken with the old exposure and would distort the next mean.
  if (d > kDeadBand) {
    m_iFrameCount = 1;
    m_uYHistCount = 0;
    m_iStepScale = 1;
    ExposureAddCtl(ratio);
  } else if (d < -kDeadBand) {
    m_iFrameCount = 1;
    m_uYHistCount = 0;
    m_iStepScale = 1;
    ExposureSubCtl(ratio);
  } else {
    // Within the dead band the targets become the current values, so no leftover target from an
    // earlier correction pulls on the exposure. The counter at 0 skips two frames, and the history
    // is kept to steady the mean.
    TargetLines() = m_applied.uExposureLines;
    TargetGain() = m_applied.uAnalogGain;
    m_iFrameCount = 0;
    m_iStepScale = 1;
  }
}

// ---- control law ----------------------------------------------------------------------

bool CameraExposure::FlickerOn() const {
  // Anti-flicker must be exactly 1. A light frequency of 0 disables period rounding even while the
  // switch is on.
  return m_applied.bAntiFlick == 1 && m_applied.iLightFrequency != 0;
}

// Converts the time limits to lines at the current line time, which must be positive. Mode 1
// follows the frame time; other modes use the configured range, where -1.0 means the frame time
// for the maximum and one line for the minimum.
CameraExposure::Limits CameraExposure::ExposureLimits() const {
  const Settings& a = m_applied;
  const double t = m_dLineTime;
  Limits lim;
  const double maxTime =
      a.iAeExposureMode == 1 || a.dAeExposureMax == -1.0 ? a.dFrameTime : a.dAeExposureMax;
  // A frame time of 200000 us at 20 us per line allows 10000 lines.
  lim.maxLines = Trunc(maxTime / t + 0.5);
  if (a.iAeExposureMode == 1)
    lim.minLines = a.dFrameTime < 1.0 ? Trunc(a.dFrameTime / t + 0.5) : 1;
  else if (a.dAeExposureMin == -1.0 || a.dAeExposureMin <= t)
    lim.minLines = 1;
  else
    lim.minLines = Trunc(a.dAeExposureMin / t + 0.5);
  return lim;
}

// Down to a whole number of flicker periods; below one period unchanged.
uint32_t CameraExposure::FlickerRoundDown(uint32_t lines) const {
  // With 20 us lines and a 10000 us period, 1300 lines span 2.6 periods and become 1000 lines. 400
  // lines span less than one period and stay 400, since rounding them down would give no exposure
  // at all.
  const double t = m_dLineTime, p = m_dFlickerPeriod;
  const uint32_t k = Trunc(lines * t / p);
  return k != 0 ? Trunc(p * k / t) : lines;
}

// Brightens by lengthening the exposure first and raising the gain for what remains. It sets
// targets only; ExposureParamSet changes the current values.
void CameraExposure::ExposureAddCtl(double ratio) {
  const uint32_t l = m_applied.uExposureLines, g = m_applied.uAnalogGain;
  const double t = m_dLineTime, p = m_dFlickerPeriod;
  const uint32_t maxLines = ExposureLimits().maxLines;
  // No room left in the exposure, so the gain takes the whole ratio: 1000 at ratio 0.5 gives 1500.
  if (l >= maxLines) {
    TargetLines() = l;
    TargetGain() = ratio > 0.0 ? Trunc(g + ratio * g) : g;
    return;
  }
  // At least one line is added, so a short exposure with a small ratio still moves and n - l, a
  // divisor below, cannot be 0.
  const uint32_t n = Trunc(l + std::max(1.0, l * ratio));
  uint32_t lines;
  if (n > maxLines) {
    lines = FlickerOn() ? FlickerRoundDown(n) : maxLines;
  } else if (FlickerOn() && n * t > p) {
    lines = FlickerRoundDown(n);
  } else {
    TargetLines() = n;
    TargetGain() = g;
    return;
  }
  // The gain takes the part of the ratio that the exposure could not.
  if (lines >= l) {
    // Example with 20 us lines and a 10000 us period: 800 lines at ratio 0.5 ask for 1200, rounded
    // down to 1000. That covers 200 of 400 lines, so rest is 0.25 and a gain of 1000 becomes 1250.
    const double rest = ratio - static_cast<double>(lines - l) / static_cast<double>(n - l) * ratio;
    TargetGain() = rest > 0.0 ? Trunc(g + rest * g) : g;
  } else {
    TargetGain() = g;
  }
  TargetLines() = lines;
}

// Darkens in the opposite order to ExposureAddCtl: the gain falls first, down to the AE minimum,
// and the exposure shortens for the remainder.
void CameraExposure::ExposureSubCtl(double ratio) {
  const uint32_t l = m_applied.uExposureLines, g = m_applied.uAnalogGain;
  const double t = m_dLineTime, p = m_dFlickerPeriod;
  const int32_t gainMin = m_applied.iAeGainMin;
  if (ratio <= 0.0) {
    TargetLines() = l;
    TargetGain() = g;
    return;
  }
  // The gain alone suffices if this stays at or above the minimum: 4000 at ratio 0.5 gives 2000,
  // and the lines are left alone.
  const double lowered = std::max(0.0, g - g * ratio);
  if (lowered >= gainMin) {
    TargetLines() = l;
    TargetGain() = Trunc(lowered);
    return;
  }
  TargetGain() = static_cast<uint32_t>(std::max<int32_t>(gainMin, 0));
  // What the gain could not take goes to the exposure; a gain of 0 took nothing.
  const double taken = g - lowered;
  // With gain 2000, minimum 1500 and ratio 0.5, the wish is 1000 but only 500 of it is possible,
  // so 0.25 is left for the exposure. A gain already below the minimum is raised to it, and the
  // negative difference adds that increase to rest.
  const double rest = taken > 0.0 ? ratio - (static_cast<double>(g) - gainMin) / taken * ratio : ratio;
  const uint32_t minLines = ExposureLimits().minLines;
  if (rest <= 0.0) {
    TargetLines() = l;
  } else if (l <= minLines) {
    TargetLines() = minLines;
  } else {
    // Continuing with rest 0.25, 1000 lines become 750; at 20 us per line and a 10000 us period,
    // rounding gives 500.
    uint32_t n = Trunc(l - rest * l);
    bool round;
    if (n < minLines) {
      round = m_applied.bAntiFlick == 1;
      if (!round) n = minLines;
    } else {
      round = FlickerOn() && n * t > p;
    }
    if (round) {
      if (m_applied.iLightFrequency != 0) n = FlickerRoundDown(n);
      // Rounding may fall below the shortest permitted exposure, so the minimum is applied last.
      n = std::max(n, minLines);
    }
    TargetLines() = n;
  }
}

// Moves the applied lines and gain towards the targets and reports what changed. l and g are
// references, so writing them updates m_applied directly; the outputs may be null.
void CameraExposure::ExposureParamSet(unsigned* expLines, unsigned* gain) {
  uint32_t& l = m_applied.uExposureLines;
  uint32_t& g = m_applied.uAnalogGain;
  const double t = m_dLineTime, p = m_dFlickerPeriod;
  // AutoExposureCtl has just set the scale to 1 when AEProcess calls this, which makes the steps
  // below half of the distance. The last line of this method alternates it between 1 and 2.
  const uint32_t s = m_iStepScale;
  const bool flicker = FlickerOn();
  const uint32_t gainMax = static_cast<uint32_t>(std::max<int32_t>(m_applied.iAeGainMax, 0));
  uint32_t maxLines = ExposureLimits().maxLines;

  if (l > maxLines) {
    // The limit dropped below the exposure: go straight to it.
    if (flicker && m_applied.dFrameTime > p) {
      // A limit of 1300 lines at 20 us and a 10000 us period holds two whole periods, so the
      // exposure drops to 1000. If not even one period fits, the limit is used unrounded.
      const uint32_t k = Trunc(t * maxLines / p);
      if (k != 0) maxLines = Trunc(p * k / t + 0.5);
    }
    l = maxLines;
    if (expLines != nullptr) *expLines = l;
  } else {
    // Lowering the limit to whole periods here keeps the exchange below from filling a partial
    // period.
    if (flicker && maxLines * t > p) maxLines = FlickerRoundDown(maxLines);

    // Gain above 1.0x is traded for exposure while the exposure has room.
    bool exchange = false;
    if (l < maxLines && g >= kUnityGain + 1) {
      // The whole multiple of unity gain decides the trade: gain 2500 has k = 2, so 200 lines are
      // stretched to 200 * 2 + 200 = 600 and the gain target falls to 1000.
      const uint32_t k = g / kUnityGain;
      const uint32_t c = Trunc(static_cast<double>(l) * k + l + 0.5);
      if (c > maxLines) {
        TargetLines() = maxLines;
        // With 400 lines, a limit of 1000 and gain 3500, c is 1600. The exposure gains 600 lines,
        // q = 1.5, and the gain target is (3 - 1.5) * 1000 = 1500. l cannot be 0 here, because c
        // would then be 0 and not exceed the limit.
        const double q = static_cast<double>(maxLines - l) / l;
        TargetGain() = Trunc(std::max(1000.0, (k - q) * 1000.0));
      } else {
        // A longer exposure already requested by the control law is kept.
        if (c > TargetLines()) TargetLines() = c;
        TargetGain() = kUnityGain;
      }
      exchange = true;
    } else if (TargetLines() > maxLines) {
      TargetLines() = maxLines;
    }

    // Gain: half way to the target, never above the AE maximum.
    const int64_t dg = static_cast<int64_t>(TargetGain()) - g;
    uint32_t newGain = g;
    if (dg != 0) {
      double x = g + s * dg * 0.5;
      // A half step of less than one unit would be cut off and never arrive: from 1000 to 1001 it
      // gives 1000.5, so the target is taken instead.
      if (Trunc(x) == g) x = TargetGain();
      x = std::min(x, static_cast<double>(gainMax));
      // An exchange is applied in full, since lowering the gain by half while the exposure rises
      // completely would make the image jump in brightness.
      newGain = exchange ? std::min(TargetGain(), gainMax) : Trunc(x);
    }
    g = newGain;
    if (gain != nullptr) *gain = g;

    // Exposure: half way, or all the way for small steps, an exchange or
    // while the gain is still moving; whole flicker periods taken only below.
    const int64_t e = static_cast<int64_t>(TargetLines()) - l;
    if (e != 0 || (m_applied.bAntiFlick == 1 && TargetLines() * t > p)) {
      // The product is signed, so shortening works the same way: from 1000 to 600 lines, m is -400
      // and the half step gives 800. A difference of one would be lost in m / 2, which is why such
      // small steps go straight to the target.
      const int64_t m = e * s;
      int64_t lines;
      if ((m >= -1 && m <= 1) || exchange || newGain != TargetGain())
        lines = TargetLines();
      else
        lines = l + m / 2;
      if (flicker && lines * t > p) {
        // Rounds to the nearest period but accepts the result only when it shortens the exposure.
        // With 20 us lines and a 10000 us period, 1100 lines become 1000, while 1400 lines stay,
        // because the nearest whole count is 1500.
        const uint32_t k = Trunc(lines * t / p + 0.5);
        const uint32_t whole = Trunc(p * k / t + 0.5);
        if (lines > whole && whole <= maxLines) lines = whole;
      }
      l = static_cast<uint32_t>(lines);
      if (expLines != nullptr) *expLines = l;
    }
  }
  m_iStepScale = m_iStepScale > 1 ? 1 : m_iStepScale + 1;
}

// ---- statistics ------------------------------------------------------------------------

int CameraExposure::StatisticsAvg(uint8_t* data, _stImageInfo* info, uint8_t* y) {
  FrameView f;
  int result = MakeFrameView(data, info, &f);
  // An unsupported format reports 0 to a direct caller. ExposureStatistics discards that value
  // because the status is not success.
  if (result == CAMERA_STATUS_NOT_SUPPORTED && y != nullptr) *y = 0;
  if (result != CAMERA_STATUS_SUCCESS) return result;
  uint64_t value = 0;
  if (f.bayer)
    result = f.wide ? AvgBayer<Px12>(f, &value) : AvgBayer<Px8>(f, &value);
  else
    result = f.wide ? AvgMono<Px12>(f, &value) : AvgMono<Px8>(f, &value);
  if (result == CAMERA_STATUS_SUCCESS && y != nullptr) *y = Limit255(value);
  return result;
}

int CameraExposure::StatisticsWindow(uint8_t* data, _stImageInfo* info, uint8_t flag, uint8_t* y) {
  FrameView f;
  int result = MakeFrameView(data, info, &f);
  if (result == CAMERA_STATUS_NOT_SUPPORTED && y != nullptr) *y = 0;
  if (result != CAMERA_STATUS_SUCCESS) return result;
  uint64_t total = 0;
  if (f.bayer)
    result = f.wide ? GridBayer<Px12>(f, &total) : GridBayer<Px8>(f, &total);
  else
    result = f.wide ? GridMono<Px12>(f, &total) : GridMono<Px8>(f, &total);
  // A nonzero flag returns the weighted total without dividing by 16, limited to 255: nine blocks
  // of mean 100 total 1600, which gives 100 normally and 255 with the flag.
  if (result == CAMERA_STATUS_SUCCESS && y != nullptr) *y = Limit255(flag ? total : total / 16);
  return result;
}

int CameraExposure::StatisticsHist(uint8_t* data, _stImageInfo* info, uint8_t* y) {
  return HistogramOver(data, info, false, y);
}

int CameraExposure::StatisticsReferWindow(uint8_t* data, _stImageInfo* info, uint8_t* y) {
  return HistogramOver(data, info, true, y);
}

// The histogram measurement over the whole frame or over the AE window cut
// to the frame. A window that starts beyond the frame, or that leaves some
// channel without a sample, measures the whole frame. Every analysis divides
// by the samples its histogram actually counted.
int CameraExposure::HistogramOver(const uint8_t* data, const _stImageInfo* info, bool window,
                                  uint8_t* y) {
  // On failure neither y nor the stored channel averages are written, so the getters keep the last
  // good measurement.
  FrameView f;
  const int result = MakeFrameView(data, info, &f);
  if (result != CAMERA_STATUS_SUCCESS) return result;

  // The spans are half-open and start as the whole frame, which remains in force when the window
  // fails the test below.
  Span cols{0, f.width}, rows{0, f.height};
  if (window) {
    const uint32_t* w = m_applied.uAeWindow;
    const Span c = tavo::aepix::Clip(w[0], w[2], f.width);
    const Span r = tavo::aepix::Clip(w[1], w[3], f.height);
    const uint32_t need = f.bayer ? 2 : 1;  // both colours of a row, both row kinds
    if (w[0] < f.width && w[1] < f.height && c.Size() >= need && r.Size() >= need) {
      cols = c;
      rows = r;
    }
  }
  const uint32_t black = m_applied.uBlackLevel;
  // The whole-frame measurement checks the table index of every 12-bit
  // colour sample and every mono sample.
  uint8_t rangeCount = 0;
  CURY_RANGE found[3];

  if (!f.bayer) {
    Histogram h;
    if (f.wide) {
      if (window) HistMono<Px12, false>(f, cols, rows, black, h);
      else HistMono<Px12, true>(f, cols, rows, black, h);
    } else {
      if (window) HistMono<Px8, false>(f, cols, rows, black, h);
      else HistMono<Px8, true>(f, cols, rows, black, h);
    }
    // Bins already hold one entry per sample, so the count is passed as the width with a height of
    // 1. Mono frames set all channel averages to the same value.
    const uint8_t v = static_cast<uint8_t>(CurY_StatisticsCalculate(h.count, 1, h.bins, &rangeCount, found));
    m_avgR = m_avgG = m_avgGr = m_avgGb = m_avgB = v;
    if (y != nullptr) *y = v;
    return CAMERA_STATUS_SUCCESS;
  }

  BayerHists h;
  if (f.wide && !window) HistBayer<Px12, true>(f, cols, rows, black, m_wbGain, h);
  else if (f.wide) HistBayer<Px12, false>(f, cols, rows, black, m_wbGain, h);
  else HistBayer<Px8, false>(f, cols, rows, black, m_wbGain, h);
  // Each call overwrites rangeCount and found; only the returned luminance is used here.
  const uint32_t r = CurY_StatisticsCalculate(h.r.count, 1, h.r.bins, &rangeCount, found);
  const uint32_t gr = CurY_StatisticsCalculate(h.gr.count, 1, h.gr.bins, &rangeCount, found);
  const uint32_t gb = CurY_StatisticsCalculate(h.gb.count, 1, h.gb.bins, &rangeCount, found);
  const uint32_t b = CurY_StatisticsCalculate(h.b.count, 1, h.b.bins, &rangeCount, found);
  const uint32_t g = (gr + gb) / 2;
  m_avgR = static_cast<uint8_t>(r);
  m_avgG = static_cast<uint8_t>(g);
  m_avgGr = static_cast<uint8_t>(gr);
  m_avgGb = static_cast<uint8_t>(gb);
  m_avgB = static_cast<uint8_t>(b);
  // The samples were reduced to 8 bits before binning, so the narrow divisor is right for 12-bit
  // frames as well.
  if (y != nullptr) *y = Limit255(Luma(r, g, b, false));
  return CAMERA_STATUS_SUCCESS;
}

// Finds up to three populated brightness ranges in a histogram and adds their means, weighted by
// their share of all samples. Sparse outliers are thus left out. No samples or no histogram gives
// 0 and no ranges; width * height must equal the samples counted.
int CameraExposure::CurY_StatisticsCalculate(unsigned width, unsigned height, unsigned* hist256,
                                             uint8_t* rangeCount, CURY_RANGE* ranges) {
  constexpr int kCoarse = 85;   // luminance 0..3, then three values per bin
  constexpr int kMaxRanges = 3;
  const uint64_t total = uint64_t{width} * height;
  if (total == 0 || hist256 == nullptr) {
    if (rangeCount != nullptr) *rangeCount = 0;
    return 0;
  }
  // A coarse bin is populated above 0.5 percent of the samples, and a range closed by a gap needs
  // more than 5 percent in its populated bins. For 1000 samples these limits are 5 and 50.
  const uint64_t big = total / 20, small = total / 200;

  // The extra bin lets a range that reaches the top use end index 85 in the inclusive loop below
  // without reading past the array.
  uint64_t coarse[kCoarse + 1] = {};  // the last bin stays empty
  coarse[0] = uint64_t{hist256[0]} + hist256[1] + hist256[2] + hist256[3];
  for (int k = 1; k < kCoarse; ++k)
    coarse[k] = uint64_t{hist256[3 * k + 1]} + hist256[3 * k + 2] + hist256[3 * k + 3];

  int start[kMaxRanges], end[kMaxRanges];
  int found = 0;
  auto record = [&](int s, int e) {
    const int slot = std::min(found, kMaxRanges - 1);  // a fourth range overwrites the third
    start[slot] = s;
    end[slot] = e;
    if (found < kMaxRanges) ++found;
  };
  bool open = false;
  int first = 0, gap = 0;
  uint64_t sum = 0;
  for (int k = 0; k < kCoarse; ++k) {
    if (coarse[k] > small) {
      gap = 0;
      if (!open) {
        open = true;
        first = k;
      }
      // Up to three sparse bins in a row do not split a range; the fourth closes it. Sparse bins
      // are not added to this sum.
      sum += coarse[k];
    } else if (++gap == 4) {
      // k is the fourth sparse bin, so k - 3 is the first one after the last populated bin. Being
      // an inclusive end, it brings that bin's few samples into the mean.
      if (open && sum > big) record(first, k - 3);
      open = false;
      sum = 0;
      gap = 0;
    }
    // A range still open at the top is kept without the 5 percent test.
    if (k == kCoarse - 1 && open) record(first, kCoarse);
  }

  uint64_t weighted = 0;
  for (int i = 0; i < found; ++i) {
    uint64_t count = 0, moment = 0;
    for (int k = start[i]; k <= end[i]; ++k) {
      count += coarse[k];
      // Each coarse bin counts as the value 3 * k + 1. A frame entirely at 255 falls in bin 84 and
      // therefore measures 253.
      moment += coarse[k] * static_cast<uint64_t>(3 * k + 1);
    }
    const int32_t mean = count != 0 ? static_cast<int32_t>(static_cast<double>(moment) / count) : 0;
    // The share is taken of all samples, not just those in ranges. 60 percent at mean 100 and 40
    // percent at mean 200 give 6000 + 8000 = 14000, hence 140; samples outside the ranges pull the
    // result down.
    const int32_t percent = static_cast<int32_t>(count * 100 / total);
    weighted += static_cast<uint64_t>(percent) * static_cast<uint64_t>(mean);  // weight 1
    if (ranges != nullptr) {
      ranges[i].iStart = 3 * start[i];
      ranges[i].iEnd = std::min(3 * end[i], 255);
      ranges[i].iMean = mean;
      ranges[i].iPercent = percent;
    }
  }
  if (rangeCount != nullptr) *rangeCount = static_cast<uint8_t>(found);
  return weighted > 25499 ? 255 : static_cast<int>(weighted / 100);
}

int CameraExposure::CE_GetCameraCurY(uint8_t* y) {
  if (y != nullptr) *y = m_uCurY;
  return CAMERA_STATUS_SUCCESS;
}

// These averages come from the histogram measurement (statMode 1); the other modes leave them
// unchanged.
int CameraExposure::CE_GetCameraAvgRgb(uint8_t* r, uint8_t* gr, uint8_t* gb, uint8_t* b) {
  if (r != nullptr) *r = m_avgR;
  if (gr != nullptr) *gr = m_avgGr;
  if (gb != nullptr) *gb = m_avgGb;
  if (b != nullptr) *b = m_avgB;
  return CAMERA_STATUS_SUCCESS;
}

// ---- setters ---------------------------------------------------------------------------

int CameraExposure::CE_CameraSetAeState(int state) {
  // Like the other settings, the state waits in m_pending until the next AEProcess call. Any
  // nonzero value means on.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_pending.uAeState = static_cast<uint32_t>(state);
  m_command = kCmdAeState;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraSetAeTarget(unsigned short target) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  uint32_t v = target;
  if (v > m_limits.uAeTargetMax) v = m_limits.uAeTargetMax;
  else if (v < m_limits.uAeTargetMin) v = m_limits.uAeTargetMin;
  // The cap prevents the 16-bit cast from wrapping should a limit itself lie above 0xFFFF.
  m_pending.uAeTarget = static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
  m_command = kCmdAeTarget;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraSetAnalogGain(unsigned short gain) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  uint32_t v = gain;
  if (v > m_limits.uAnalogGainMax) v = m_limits.uAnalogGainMax;
  else if (v < m_limits.uAnalogGainMin) v = m_limits.uAnalogGainMin;
  TargetGain() = v;
  m_command = kCmdAnalogGain;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraSetAeWindow(unsigned x, unsigned y, unsigned w, unsigned h) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Clears the lowest bit to make the width even. A width of 1 thus becomes 0 and, like 0 itself,
  // turns the window off.
  w &= ~1u;
  m_pending.uAeWindow[0] = x;
  m_pending.uAeWindow[1] = y;
  m_pending.uAeWindow[2] = w;
  m_pending.uAeWindow[3] = h;
  m_pending.bAeWindowOn = w != 0;
  m_pending.bAeWindowChanged = 1;
  m_command = kCmdAeWindow;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraSetAntiFlick(int on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Dropped by AECtlCmdHandle if auto exposure is off when the request is adopted.
  m_pending.bAntiFlick = static_cast<uint32_t>(on);
  m_command = kCmdAntiFlick;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraSetLightFrequency(int frequency) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Unlike the anti-flicker switch, this is adopted with auto exposure off too. 0 suspends flicker
  // rounding, as FlickerOn shows.
  m_pending.iLightFrequency = static_cast<uint8_t>(frequency & 0xFF);
  m_command = kCmdLightFrequency;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::SetCameraFrame(double frameTime) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The pending value always follows, so an earlier pending frame time never
  // outlives a later call; only a change records a command.
  m_pending.dFrameTime = frameTime;
  if (frameTime != m_applied.dFrameTime) m_command = kCmdFrameTime;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraSetBlackLevel(int level) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Negative levels become 0 before the unsigned cast, which would otherwise make them huge. The
  // level affects histogram measurements alone.
  m_pending.uBlackLevel = static_cast<uint32_t>(std::max(level, 0));
  m_command = kCmdBlackLevel;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraSetAeAnalogGainRange(int min, int max) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Each end within the sensor's range (a negative end means the sensor's
  // own limit), and min <= max.
  const int64_t hi = m_limits.uAnalogGainMax;
  const int64_t lo = std::min<int64_t>(m_limits.uAnalogGainMin, hi);
  // With a sensor range of 1000 to 8000, (-1, 20000) gives 1000 to 8000, and a reversed (5000,
  // 3000) gives 3000 for both ends because the maximum wins.
  const int64_t top = max < 0 ? hi : std::clamp<int64_t>(max, lo, hi);
  const int64_t bottom = std::min(min < 0 ? lo : std::clamp<int64_t>(min, lo, hi), top);
  m_pending.iAeGainMin = ToInt32(bottom);
  m_pending.iAeGainMax = ToInt32(top);
  m_command = kCmdGainRange;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraSetAeExposureRange(double min, double max) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Times in microseconds, stored as given; -1.0 has the special meaning handled in
  // ExposureLimits, and mode 1 ignores both.
  m_pending.dAeExposureMin = min;
  m_pending.dAeExposureMax = max;
  m_command = kCmdExposureRange;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraSetAeExposureMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_pending.iAeExposureMode = static_cast<uint32_t>(mode);
  m_command = kCmdExposureMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraSetStatisticYStart() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Restarts the frame spacing: the next two frames are skipped and the third is measured, unless
  // enabling auto exposure sets the counter again.
  m_iFrameCount = 0;
  return CAMERA_STATUS_SUCCESS;
}

// ---- getters (of the applied settings) ----------------------------------------------------

int CameraExposure::CE_CameraGetAeState(int* state) {
  // Returns the applied state, so a value just set becomes visible only after AEProcess has
  // adopted it. The other settings getters behave alike.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (state != nullptr) *state = static_cast<int>(m_applied.uAeState);
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraGetAeTarget(unsigned short* target) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (target != nullptr) *target = m_applied.uAeTarget;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraGetAnalogGain(unsigned short* gain) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // This is the gain of the latest processed frame or, after a correction, the one
  // ExposureParamSet chose to follow it.
  if (gain != nullptr) *gain = static_cast<unsigned short>(m_applied.uAnalogGain);
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraGetAeWindow(unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (x != nullptr) *x = m_applied.uAeWindow[0];
  if (y != nullptr) *y = m_applied.uAeWindow[1];
  if (w != nullptr) *w = m_applied.uAeWindow[2];
  if (h != nullptr) *h = m_applied.uAeWindow[3];
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraGetAntiFlick(int* on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (on != nullptr) *on = static_cast<int>(m_applied.bAntiFlick);
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraGetLightFrequency(int* frequency) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (frequency != nullptr) *frequency = m_applied.iLightFrequency;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraGetAeExposureMode(int* mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (mode != nullptr) *mode = static_cast<int>(m_applied.iAeExposureMode);
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraGetAeExposureRange(double* min, double* max) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (min != nullptr) *min = m_applied.dAeExposureMin;
  if (max != nullptr) *max = m_applied.dAeExposureMax;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CameraGetAeAnalogGainRange(int* min, int* max) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (min != nullptr) *min = m_applied.iAeGainMin;
  if (max != nullptr) *max = m_applied.iAeGainMax;
  return CAMERA_STATUS_SUCCESS;
}

int CameraExposure::CE_CameraGetExposureLineTime(double* /*lineTime*/) {
  return CAMERA_STATUS_SUCCESS;
}
