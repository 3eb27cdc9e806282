// The ratio demosaic of 8-bit Bayer GR frames, plain form, and the entry
// points choosing between it, the vector form and the mono output. Missing
// colours are interpolated from their two neighbours of that colour, weighted
// by how the site's own sample lies between its same-colour neighbours.
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "isp/CameraISP.h"
#include "isp/IspPixel.h"
#include "isp/IspRatio.h"
#include "isp/IspSharpen.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using tavo::isp::kRatioEdge;
using tavo::isp::kRatioHalfWeight;
using tavo::isp::kRatioWeightSum;
using tavo::isp::Saturate;

namespace {

constexpr int kRatioVectorLevel = 4;  // these entry points' own threshold
constexpr int kMonoClass = 0x01;
constexpr int kRowBufEntries = 3;  // R, G, B of a cell's lower green, per column

// Gradient rule: weight of the second side, 128 d1 / (d1 + d2) truncated,
// 64 when both are 0.
int GradientWeight(int d1, int d2) {
  return d1 + d2 == 0 ? kRatioHalfWeight : kRatioWeightSum * d1 / (d1 + d2);
}

// Centre rule w(a, c, b): weight of the b side. A centre above or below both
// neighbours and much nearer one of them takes that side alone.
int CentreWeight(int a, int c, int b) {
  const int da = std::abs(c - a), db = std::abs(c - b);
  const bool outside = (c > a && c > b) || (c < a && c < b);
  if (outside && std::abs(da - db) > kRatioEdge) return da > db ? kRatioWeightSum : 0;
  return GradientWeight(da, db);
}

// (wa x a + wb x b) / 128 with wb from the centre rule.
int CentreInterpolate(int a, int b, int wb) { return ((kRatioWeightSum - wb) * a + wb * b) / kRatioWeightSum; }

int Limit(int v) { return v > 255 ? 255 : v; }

// Green at a red or blue site from its two estimates and the edge tests.
int DecideGreen(int gh, int gv, bool hEdge, bool vEdge, int k) {
  if (!hEdge && !vEdge) return gh && gv ? (gh + gv) >> 1 : (gh ? gh : gv);
  if (!hEdge) return gh;
  if (!vEdge) return gv;
  if (gh && gv) return ((kRatioWeightSum - k) * gh + k * gv) >> 7;
  return gh ? gh : gv;
}

// value x ratio, with the value alone when the ratio's base is 0.
int Ratio(int value, int num, int den) { return den ? value * num / den : value; }

struct Rgb {
  int r, g, b;
};

// The four pixels of a cell, TL TR BL BR.
struct Cell {
  Rgb px[4];
};

// The cell scheme of the border cells: red and blue shared, green from the
// cell (mean of both greens at TR and BL).
Cell SchemeCell(const uint8_t* p, ptrdiff_t w) {
  const int gr = p[0], r = p[1], b = p[w], gb = p[w + 1];
  const int gm = (gr + gb) >> 1;
  return Cell{{{r, gr, b}, {r, gm, b}, {r, gm, b}, {r, gb, b}}};
}

// An inner cell of a colour camera. `above` holds R, G, B that the cell of
// this column stored for the line pair above; it receives BR's values.
Cell InnerCell(const uint8_t* p, ptrdiff_t w, int32_t* above) {
  auto s = [p, w](int dx, int dy) { return int(p[dy * w + dx]); };
  Cell c{};
  // TL, green site.
  c.px[0] = {Limit(CentreInterpolate(s(-1, 0), s(1, 0), CentreWeight(s(-2, 0), s(0, 0), s(2, 0)))), s(0, 0),
             Limit(CentreInterpolate(s(0, -1), s(0, 1), CentreWeight(s(0, -2), s(0, 0), s(0, 2))))};
  {  // TR, red site.
    const int dL = std::abs(s(1, 0) - s(-1, 0)), dR = std::abs(s(3, 0) - s(1, 0));
    const int dU = std::abs(s(1, 0) - s(1, -2)), dD = std::abs(s(1, 2) - s(1, 0));
    const int wR = GradientWeight(dL, dR), wL = kRatioWeightSum - wR;
    const int wD = GradientWeight(dU, dD), wU = kRatioWeightSum - wD;
    const int gh = (wL * s(0, 0) + wR * s(2, 0)) >> 7;
    const int gv = (wU * s(1, -1) + wD * s(1, 1)) >> 7;
    const bool hEdge = std::abs(s(3, 0) - s(-1, 0)) > kRatioEdge;
    const bool vEdge = std::abs(s(1, 2) - s(1, -2)) > kRatioEdge;
    const int k = GradientWeight(std::min(dL, dR), std::min(dU, dD));
    const int g = Limit(DecideGreen(gh, gv, hEdge, vEdge, k));
    int b;
    if (hEdge && !vEdge) {
      b = Ratio(above[2], g, above[1]);
    } else {
      b = (wL * (wU * s(0, -1) + wD * s(0, 1)) + wR * (wU * s(2, -1) + wD * s(2, 1))) >> 14;
    }
    c.px[1] = {s(1, 0), g, Limit(b)};
  }
  {  // BL, blue site.
    const int dL = std::abs(s(0, 1) - s(-2, 1)), dR = std::abs(s(2, 1) - s(0, 1));
    const int dU = std::abs(s(0, 1) - s(0, -1)), dD = std::abs(s(0, 3) - s(0, 1));
    const int wR = GradientWeight(dL, dR), wL = kRatioWeightSum - wR;
    const int wD = GradientWeight(dU, dD), wU = kRatioWeightSum - wD;
    const int gh = (wL * s(-1, 1) + wR * s(1, 1)) >> 7;
    const int gv = (wU * s(0, 0) + wD * s(0, 2)) >> 7;
    const int rd = (wL * (wU * s(-1, 0) + wD * s(-1, 2)) + wR * (wU * s(1, 0) + wD * s(1, 2))) >> 14;
    const bool hEdge = std::abs(s(2, 1) - s(-2, 1)) > kRatioEdge;
    const bool vEdge = std::abs(s(0, 3) - s(0, -1)) > kRatioEdge;
    const int k = GradientWeight(std::min(dL, dR), std::min(dU, dD));
    const int g = DecideGreen(gh, gv, hEdge, vEdge, k);
    const int r = hEdge && !vEdge ? Ratio(c.px[0].r, gv, s(0, 0)) : rd;
    c.px[2] = {Limit(r), Limit(g), s(0, 1)};
  }
  // BR, green site.
  c.px[3] = {Limit(CentreInterpolate(s(1, 0), s(1, 2), CentreWeight(s(1, -1), s(1, 1), s(1, 3)))), s(1, 1),
             Limit(CentreInterpolate(s(0, 1), s(2, 1), CentreWeight(s(-1, 1), s(1, 1), s(3, 1))))};
  return c;
}

}  // namespace

int CameraISP::SetupRatioFrame(RatioFrame& f, const unsigned char* src, const unsigned char* dst,
                               const _stImageInfo* info) {
  m_sCurrent.iChannels = m_bMonoCamera == 1 ? 3 : 4;
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  if (!info) return CAMERA_STATUS_PARAMETER_INVALID;
  const _tIspSettings& s = m_sCurrent;
  f.bytesPerPixel = tavo::isp::SharpBytesPerPixel(s.uIspOutFormat);
  f.outFormatId = int(s.uIspOutFormat & 0xFFu);
  f.colourFlag = s.bMonochrome == 0 && s.iSaturation != 0 && m_bMonoCamera != 1 && f.bytesPerPixel != 1;
  if (f.bytesPerPixel != 1 && f.outFormatId != tavo::isp::kFormatRgb && f.outFormatId != tavo::isp::kFormatBgr) {
    // Colour needs a byte order; gray has three equal channels in any order.
    if (f.colourFlag) {
      TLOG_Q("isp out format 0X%x not supported\n", s.uIspOutFormat);
      return CAMERA_STATUS_NOT_SUPPORTED;
    }
    f.outFormatId = tavo::isp::kFormatRgb;
  }
  const uint32_t w = info->uWidth, h = info->uHeight;
  if (w == 0 || h == 0) return 1;
  // Line pairs of whole cells: odd sides would read past the frame.
  if (!src || !dst || (w & 1u) || (h & 1u) || w > tavo::isp::kMaxFrameSide || h > tavo::isp::kMaxFrameSide ||
      uint64_t(w) * h > info->uBytes) {
    TLOG_Q("isp ratio demosaic refused: %ux%u, %u bytes\n", w, h, info->uBytes);
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  f.src = src;
  f.dst = const_cast<unsigned char*>(dst);
  f.w = w;
  f.h = h;
  f.mono = m_bMonoCamera == 1;
  f.mirrorH = s.bMirrorH != 0;
  f.mirrorV = s.bMirrorV != 0;
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISPRGBProcess(unsigned char* src, unsigned char* dst, _stImageInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (int((m_sCurrent.uIspOutFormat >> 24) & 0xFFu) == kMonoClass && m_bMonoCamera != 0)
    return IspBayerToYUVProcess(src, dst, info);  // the mono output's own chooser
  return IspBayerToRGBProcess(src, dst, info, m_sCurrent.iBayerAlgMode);
}

int CameraISP::IspBayerToRGBProcess(unsigned char* src, unsigned char* dst, _stImageInfo* info, int mode) {
  if (mode != 0) {
    TLOG_Q("isp bayer algorithm %d not supported\n", mode);
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  if (m_iSimdLevel >= kRatioVectorLevel && tavo::isp::CpuHasVectorSets())
    return IspBayerToRGB_InterpolationRadio_Skip_Ex_SSE(src, dst, info);
  return IspBayerToRGB_InterpolationRadio_Skip_Ex(src, dst, info);
}

int CameraISP::IspBayerToRGB_InterpolationRadio_Skip_Ex(unsigned char* src, unsigned char* dst, _stImageInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  RatioFrame f;
  const int st = SetupRatioFrame(f, src, dst, info);
  if (st) return st < 0 ? st : CAMERA_STATUS_SUCCESS;
  int32_t* rowBuf = tavo::isp::ReserveScratch(m_pRowBuf, size_t(kRowBufEntries) * size_t(f.w));
  if (!rowBuf) return CAMERA_STATUS_FAILED;

  const _tIspSettings& s = m_sCurrent;
  const bool contrast = s.iContrast != tavo::isp::kNeutralContrast;
  const double factor = 2.0 * s.iContrast / 100.0;
  auto con = [factor](int v, int centre) { return Saturate((v - centre) * factor + centre); };
  // Mono centres by site: greens, red, blue, green.
  const int monoCentre[4] = {m_iAvgG, m_iAvgR, m_iAvgB, m_iAvgG};

  for (ptrdiff_t y = 0; y < f.h; y += 2) {
    const bool borderPair = y == 0 || y == f.h - 2;
    for (ptrdiff_t x = 0; x < f.w; x += 2) {
      const uint8_t* p = f.Row(y) + x;
      int32_t* stored = rowBuf + (x / 2) * kRowBufEntries;
      Cell c{};
      if (f.mono) {
        const int v[4] = {p[0], p[1], p[f.w], p[f.w + 1]};
        for (int i = 0; i < 4; ++i) c.px[i] = {v[i], v[i], v[i]};
      } else if (borderPair || x == 0 || x == f.w - 2) {
        c = SchemeCell(p, f.w);
        stored[0] = p[1];
        stored[1] = p[f.w + 1];
        stored[2] = p[f.w];
      } else {
        c = InnerCell(p, f.w, stored);
        stored[0] = c.px[3].r;
        stored[1] = c.px[3].g;
        stored[2] = c.px[3].b;
      }
      for (int i = 0; i < 4; ++i) {
        Rgb& v = c.px[i];
        if (contrast) {
          if (f.mono) {
            v.r = v.g = v.b = con(v.r, monoCentre[i]);
          } else {
            v = {con(v.r, m_iAvgR), con(v.g, m_iAvgG), con(v.b, m_iAvgB)};
          }
        }
        uint8_t* out = f.Out(x + (i & 1), y + (i >> 1));
        const int gray = f.mono ? v.r : tavo::isp::Gray(v.r, v.g, v.b);
        if (f.bytesPerPixel == 1) {
          out[0] = uint8_t(gray);
        } else if (f.colourFlag) {
          tavo::isp::PutOrdered(out, f.bytesPerPixel, f.outFormatId, v.r, v.g, v.b);
        } else {
          tavo::isp::PutOrdered(out, f.bytesPerPixel, f.outFormatId, gray, gray, gray);
        }
      }
    }
  }
  return CAMERA_STATUS_SUCCESS;
}
