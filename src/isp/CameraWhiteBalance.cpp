#include "isp/CameraWhiteBalance.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "isp/CameraExposurePixel.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"

using tavo::aepix::FrameView;
using tavo::aepix::LessBlack;
using tavo::aepix::MakeFrameView;
using tavo::aepix::Px12;
using tavo::aepix::Px8;

namespace {

constexpr const char* kSource = "isp/CameraWhiteBalance";
constexpr int32_t kUnityGain = 128;
constexpr int32_t kMaxCandidateY = 199;
constexpr int32_t kWalkFromY = 200;   // the white threshold walks down from here
constexpr double kWhiteShare = 0.1;   // the brightest tenth of the candidates

// R, G, B of the 2 x 2 cell at column x of the row pair (Gr R / B Gb), on
// the 8-bit scale.
struct Rgb {
  int32_t r, g, b;
};

template <typename Px>
Rgb CellRgb(const uint8_t* row0, const uint8_t* row1, size_t x) {
  const uint32_t g2 = Px::At(row0, x) + Px::At(row1, x + 1);
  Rgb c;
  c.r = static_cast<int32_t>(Px::To8(Px::At(row0, x + 1)));
  c.g = static_cast<int32_t>(Px::kWide ? g2 / 32 : g2 / 2);
  c.b = static_cast<int32_t>(Px::To8(Px::At(row1, x)));
  return c;
}

// Arithmetic shifts: the colour differences round towards minus infinity.
int32_t CellY(const Rgb& c) { return tavo::isp::Gray(c.r, c.g, c.b); }
int32_t CellU(const Rgb& c) { return (-37 * c.r - 74 * c.g + 111 * c.b) >> 8; }
int32_t CellV(const Rgb& c) { return (157 * c.r - 131 * c.g - 26 * c.b) >> 8; }

int32_t Sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A limit in percent as a gain (128 = 1.0) within the 16-bit gain words.
int64_t PercentToGain(int limit) {
  return std::clamp<int64_t>(int64_t{limit} * kUnityGain / 100, 0, 0xFFFF);
}

// Above the maximum gives the maximum, else below the minimum the minimum.
uint16_t LimitGain(int64_t gain, int minPercent, int maxPercent) {
  const int64_t hi = PercentToGain(maxPercent);
  const int64_t lo = std::min(PercentToGain(minPercent), hi);
  if (gain > hi) gain = hi;
  else if (gain < lo) gain = lo;
  return static_cast<uint16_t>(gain);
}

}  // namespace

CameraWhiteBalance::CameraWhiteBalance() = default;
CameraWhiteBalance::~CameraWhiteBalance() = default;

void CameraWhiteBalance::CameraWhiteBalanceInit(_tIspWb* settings, _tRgbGainRange limits,
                                                int autoAllowed, int onceAllowed) {
  TAVO_ASSERT(kSource, settings != nullptr);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Settings s;
  s.uWbMode = settings->uWbMode;
  for (int i = 0; i < 4; ++i) s.uWbWindow[i] = settings->uWbWindow[i];
  s.bWbWindowOn =
      static_cast<int32_t>(s.uWbWindow[2]) > 0 && static_cast<int32_t>(s.uWbWindow[3]) > 0;
  s.uGainR = static_cast<uint16_t>(settings->uGainR);
  s.uGainG = static_cast<uint16_t>(settings->uGainG);
  s.uGainB = static_cast<uint16_t>(settings->uGainB);
  s.bWbWindowChanged = 0;
  s.uBlackLevel = 0;

  m_prevGain[0] = s.uGainR;
  m_prevGain[1] = s.uGainG;
  m_prevGain[2] = s.uGainB;
  m_iGainStep = 1;
  m_limits = limits;
  m_applied = s;
  m_pending = s;
  m_command = kCmdNone;
  m_iAutoWbAllowed = autoAllowed;
  m_iOnceWbAllowed = onceAllowed;
  m_windowReported = false;
}

int CameraWhiteBalance::WbProcess(uint8_t* data, _stImageInfo* info, unsigned* gainR,
                                  unsigned* gainG, unsigned* gainB, int statSwitch, int /*curY*/) {
  WbCtlCmdHandle();
  WbStatistic(data, info, gainR, gainG, gainB, statSwitch);
  if (AutoOn()) GainCtl(gainR, gainG, gainB);
  return CAMERA_STATUS_SUCCESS;
}

void CameraWhiteBalance::WbCtlCmdHandle() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_command == kCmdNone) return;
  Settings& a = m_applied;
  Settings& p = m_pending;
  a.uWbMode = p.uWbMode;
  if (p.bOnceWb != a.bOnceWb) {
    // A one-push request counts only in manual mode.
    if (a.uWbMode == 0) a.bOnceWb = p.bOnceWb;
    else p.bOnceWb = a.bOnceWb;
  }
  if (p.bWbWindowChanged) {
    a.bWbWindowOn = p.bWbWindowOn;
    if (a.bWbWindowOn) std::copy(std::begin(p.uWbWindow), std::end(p.uWbWindow), a.uWbWindow);
    p.bWbWindowChanged = 0;
    m_windowReported = false;
  }
  a.uBlackLevel = p.uBlackLevel;
  m_command = kCmdNone;
}

void CameraWhiteBalance::WbStatistic(uint8_t* data, _stImageInfo* info, unsigned* gainR,
                                     unsigned* gainG, unsigned* gainB, int statSwitch) {
  if (AutoOn()) {
    const uint32_t count = m_iWbFrameCount++;
    if (count < 3) return;
    m_iWbFrameCount = 0;
    if (statSwitch != 1) return;
    if (m_applied.bWbWindowOn) StatisticDynamicThreshold_Refer(data, info);
    else StatisticDynamicThreshold_Global(data, info);
    return;
  }
  if (m_applied.bOnceWb && m_iOnceWbAllowed == 1) {
    StatisticDynamicThreshold_Global(data, info);
    {
      // Served: the pending request goes too, so no later command repeats it.
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      m_applied.bOnceWb = 0;
      m_pending.bOnceWb = 0;
    }
    if (gainR != nullptr) *gainR = m_pending.uGainR;
    if (gainG != nullptr) *gainG = m_pending.uGainG;
    if (gainB != nullptr) *gainB = m_pending.uGainB;
    ++m_onceWbServed;  // after the gains, which a waiter may read at once
  }
}

int CameraWhiteBalance::StatisticDynamicThreshold_Global(uint8_t* data, _stImageInfo* info) {
  FrameView f;
  int result = MakeFrameView(data, info, &f);
  if (result != CAMERA_STATUS_SUCCESS) return result;
  if (!f.bayer) return CAMERA_STATUS_NOT_SUPPORTED;
  Area area;
  area.cellsX = f.width / 2;
  area.cellsY = f.height / 2;
  const Rule rule{21, false, uint64_t{f.width} * f.height / 80};
  Outcome out;
  result = DynamicThreshold(f, area, rule, &out);
  if (result != CAMERA_STATUS_SUCCESS) return result;
  if (!out.white) {
    FallBack();
    TLOG_T("===NONE WhiteDot====   Dr:%d,Db:%d,rate:%d\n", out.du, out.dv,
           static_cast<int>(out.candidates * 100 / out.cells));
  }
  return CAMERA_STATUS_SUCCESS;
}

// The window search: the window starts at even coordinates (the Bayer phase
// of the frame) and is cut to the frame in 64 bits. A window holding no full
// cell of the frame is reported once and the whole frame is measured.
int CameraWhiteBalance::StatisticDynamicThreshold_Refer(uint8_t* data, _stImageInfo* info) {
  FrameView f;
  int result = MakeFrameView(data, info, &f);
  if (result != CAMERA_STATUS_SUCCESS) return result;
  if (!f.bayer) return CAMERA_STATUS_NOT_SUPPORTED;
  const uint32_t* w = m_applied.uWbWindow;
  const uint64_t x0 = (uint64_t{w[0]} + 1) & ~uint64_t{1};
  const uint64_t y0 = (uint64_t{w[1]} + 1) & ~uint64_t{1};
  const uint64_t xEnd = std::min<uint64_t>(x0 + w[2], f.width);
  const uint64_t yEnd = std::min<uint64_t>(y0 + w[3], f.height);
  Area area;
  if (x0 < xEnd && y0 < yEnd) {
    area.x0 = static_cast<uint32_t>(x0);
    area.y0 = static_cast<uint32_t>(y0);
    area.cellsX = static_cast<uint32_t>((xEnd - x0) / 2);
    area.cellsY = static_cast<uint32_t>((yEnd - y0) / 2);
  }
  const uint64_t cells = uint64_t{area.cellsX} * area.cellsY;
  if (cells == 0) {
    if (!m_windowReported) {
      TLOG_T("WB window %u,%u,%u,%u holds no cell of the %ux%u frame, whole frame measured\n",
             w[0], w[1], w[2], w[3], f.width, f.height);
      m_windowReported = true;
    }
    return StatisticDynamicThreshold_Global(data, info);
  }
  const Rule rule{0, true, cells / 20};
  Outcome out;
  result = DynamicThreshold(f, area, rule, &out);
  if (result != CAMERA_STATUS_SUCCESS) return result;
  if (!out.white) {
    FallBack();
    TLOG_T("===NONE WhiteDot====   Dr:%d,Db:%d,rate:%d\n", out.du, out.dv,
           static_cast<int>(out.candidates * 100 / out.cells));
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraWhiteBalance::DynamicThreshold(const FrameView& f, const Area& area, const Rule& rule,
                                         Outcome* out) {
  const uint64_t cells = uint64_t{area.cellsX} * area.cellsY;
  if (cells == 0) return CAMERA_STATUS_PARAMETER_INVALID;
  try {
    if (m_work.size() < 3 * cells) m_work.resize(3 * cells);
  } catch (const std::bad_alloc&) {
    return CAMERA_STATUS_FAILED;
  }
  if (f.wide) Search<Px12>(f, area, rule, out);
  else Search<Px8>(f, area, rule, out);
  return CAMERA_STATUS_SUCCESS;
}

// The search proper: colour of every cell, the typical colour cast (means
// and deviations of U and V), mid-range cells close to the cast as
// candidates, the brightest tenth of them as white points. Sets the targets
// when a white point is found.
template <typename Px>
void CameraWhiteBalance::Search(const FrameView& f, const Area& area, const Rule& rule,
                                Outcome* out) {
  const uint64_t cells = uint64_t{area.cellsX} * area.cellsY;
  int32_t* const work = m_work.data();
  out->cells = cells;

  // Conversion.
  const uint32_t black = m_applied.uBlackLevel;
  int64_t sumU = 0, sumV = 0;
  int32_t* cell = work;
  for (uint32_t cy = 0; cy < area.cellsY; ++cy) {
    const uint8_t* row0 = f.Row(area.y0 + 2 * size_t{cy});
    const uint8_t* row1 = f.Row(area.y0 + 2 * size_t{cy} + 1);
    for (uint32_t cx = 0; cx < area.cellsX; ++cx, cell += 3) {
      Rgb c = CellRgb<Px>(row0, row1, area.x0 + 2 * size_t{cx});
      if (black != 0) {
        c.r = static_cast<int32_t>(LessBlack(static_cast<uint32_t>(c.r), black));
        c.g = static_cast<int32_t>(LessBlack(static_cast<uint32_t>(c.g), black));
        c.b = static_cast<int32_t>(LessBlack(static_cast<uint32_t>(c.b), black));
      }
      cell[0] = CellY(c);
      cell[1] = CellU(c);
      cell[2] = CellV(c);
      sumU += cell[1];
      sumV += cell[2];
    }
  }
  const int64_t cellCount = static_cast<int64_t>(cells);
  const int64_t mu = sumU / cellCount, mv = sumV / cellCount;

  // Mean absolute deviations over the cells that differ from the mean (the
  // sum itself when none does).
  uint64_t devU = 0, devV = 0, differU = 0, differV = 0;
  cell = work;
  for (uint64_t i = 0; i < cells; ++i, cell += 3) {
    const int64_t u = cell[1] - mu, v = cell[2] - mv;
    devU += static_cast<uint64_t>(u < 0 ? -u : u);
    devV += static_cast<uint64_t>(v < 0 ? -v : v);
    differU += u != 0;
    differV += v != 0;
  }
  out->du = static_cast<int32_t>(differU != 0 ? devU / differU : devU);
  out->dv = static_cast<int32_t>(differV != 0 ? devV / differV : devV);

  // Candidate test, in single precision.
  const float tU = std::max(3.0f, 1.5f * static_cast<float>(out->du));
  const float tV = std::max(3.0f, 1.5f * static_cast<float>(out->dv));
  const float cU = static_cast<float>(mu + Sign(mu) * out->du);
  const float cV = static_cast<float>(mv + Sign(mv) * out->dv);
  uint64_t hist[256] = {};
  uint64_t candidates = 0;
  cell = work;
  for (uint64_t i = 0; i < cells; ++i, cell += 3) {
    const int32_t y = cell[0];
    const bool candidate = y >= rule.minY && y <= kMaxCandidateY &&
                           std::fabs(static_cast<float>(cell[1]) - cU) < tU &&
                           std::fabs(static_cast<float>(cell[2]) - cV) < tV;
    if (candidate) {
      ++hist[y];
      ++candidates;
    } else {
      cell[0] = 0;
    }
  }
  out->candidates = candidates;

  // White threshold: the brightest tenth of the candidates.
  const double limit = kWhiteShare * static_cast<double>(candidates);
  int32_t threshold = 0;
  uint64_t accumulated = 0;
  for (int32_t y = kWalkFromY; y >= 0; --y) {
    accumulated += hist[y];
    if (static_cast<double>(accumulated) > limit) {
      threshold = y;
      break;
    }
  }

  // White sums on the raw samples (no black level).
  const int32_t whiteFrom = rule.whiteAboveThreshold ? threshold + 1 : threshold;
  uint64_t sumR = 0, sumG = 0, sumB = 0, n = 0;
  cell = work;
  for (uint32_t cy = 0; cy < area.cellsY; ++cy) {
    const uint8_t* row0 = f.Row(area.y0 + 2 * size_t{cy});
    const uint8_t* row1 = f.Row(area.y0 + 2 * size_t{cy} + 1);
    for (uint32_t cx = 0; cx < area.cellsX; ++cx, cell += 3) {
      if (cell[0] < whiteFrom) continue;
      const Rgb c = CellRgb<Px>(row0, row1, area.x0 + 2 * size_t{cx});
      sumR += static_cast<uint64_t>(c.r);
      sumG += static_cast<uint64_t>(c.g);
      sumB += static_cast<uint64_t>(c.b);
      ++n;
    }
  }
  // Too few candidates, or none above the threshold: no white point.
  if (candidates <= rule.minCandidates || n == 0) return;
  SetTargets(sumR, sumG, sumB, n);
  out->white = true;
}

// R and B targets equalise the white point's averages with G, within limits.
void CameraWhiteBalance::SetTargets(uint64_t sumR, uint64_t sumG, uint64_t sumB, uint64_t n) {
  const int64_t g = sumG < n ? kUnityGain : static_cast<int64_t>(sumG / n) * kUnityGain;
  const int64_t r = sumR < n ? 1 : static_cast<int64_t>(sumR / n);
  const int64_t b = sumB < n ? 1 : static_cast<int64_t>(sumB / n);
  m_pending.uGainR = LimitGain(g / r, m_limits.iRGainMin, m_limits.iRGainMax);
  m_pending.uGainG = kUnityGain;
  m_pending.uGainB = LimitGain(g / b, m_limits.iBGainMin, m_limits.iBGainMax);
  m_iGainStep = 1;
}

// No white point: the targets return to the gains before the last step.
void CameraWhiteBalance::FallBack() {
  m_pending.uGainR = m_prevGain[0];
  m_pending.uGainG = m_prevGain[1];
  m_pending.uGainB = m_prevGain[2];
  m_iGainStep = 1;
}

// One step of the gains towards the targets: a third, two thirds of the
// rest, then the rest.
void CameraWhiteBalance::GainCtl(unsigned* gainR, unsigned* gainG, unsigned* gainB) {
  uint16_t* gains[3] = {&m_applied.uGainR, &m_applied.uGainG, &m_applied.uGainB};
  const uint16_t targets[3] = {m_pending.uGainR, m_pending.uGainG, m_pending.uGainB};
  for (int c = 0; c < 3; ++c) {
    const int32_t gain = *gains[c];
    m_prevGain[c] = static_cast<uint16_t>(gain);
    if (gain == targets[c]) continue;
    const double x = static_cast<double>(m_iGainStep) * (targets[c] - gain) / 3.0 + gain;
    const int32_t next = static_cast<int32_t>(x);
    *gains[c] = next == gain ? targets[c] : static_cast<uint16_t>(next);
  }
  if (gainR != nullptr) *gainR = m_applied.uGainR;
  if (gainG != nullptr) *gainG = m_applied.uGainG;
  if (gainB != nullptr) *gainB = m_applied.uGainB;
  m_iGainStep = m_iGainStep > 2 ? 3 : m_iGainStep + 1;
}

// ---- setters and getters ---------------------------------------------------------------

int CameraWhiteBalance::CWB_CameraSetWbMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_pending.uWbMode = static_cast<uint32_t>(mode);
  m_command = kCmdWbMode;
  return CAMERA_STATUS_SUCCESS;
}

int CameraWhiteBalance::CWB_CameraSetOnceWB() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_pending.bOnceWb = 1;
  m_command = kCmdOnceWb;
  return CAMERA_STATUS_SUCCESS;
}

int CameraWhiteBalance::CWB_CameraSetWbWindow(unsigned x, unsigned y, unsigned w, unsigned h) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  w &= ~1u;
  h &= ~1u;
  m_pending.uWbWindow[0] = x;
  m_pending.uWbWindow[1] = y;
  m_pending.uWbWindow[2] = w;
  m_pending.uWbWindow[3] = h;
  m_pending.bWbWindowOn = w != 0;
  m_pending.bWbWindowChanged = 1;
  m_command = kCmdWbWindow;
  return CAMERA_STATUS_SUCCESS;
}

int CameraWhiteBalance::CameraSetBlackLevel(int level) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_pending.uBlackLevel = static_cast<uint32_t>(std::max(level, 0));
  m_command = kCmdBlackLevel;
  return CAMERA_STATUS_SUCCESS;
}

int CameraWhiteBalance::CWB_CameraGetWbMode(int* mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (mode != nullptr) *mode = static_cast<int>(m_applied.uWbMode);
  return CAMERA_STATUS_SUCCESS;
}

int CameraWhiteBalance::CWB_CameraGetWbWindow(unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (x != nullptr) *x = m_applied.uWbWindow[0];
  if (y != nullptr) *y = m_applied.uWbWindow[1];
  if (w != nullptr) *w = m_applied.uWbWindow[2];
  if (h != nullptr) *h = m_applied.uWbWindow[3];
  return CAMERA_STATUS_SUCCESS;
}
