// Plain Mono8/Mono12 members and the frame set-up both mono paths share.
#include <algorithm>
#include <cstdint>

#include "isp/CameraISP.h"
#include "isp/IspMono.h"
#include "isp/IspPixel.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

using tavo::isp::MonoFrame;
using tavo::isp::Saturate;

namespace {

// Turns a one-channel frame into gray output row by row, with settings gathered once into a
// MonoFrame. PlainMonoFrame fills that through SetupMonoFrame, then hands WalkMonoRows three
// callbacks: prepare a source row into a ring slot, sharpen a row from its neighbours, and write
// the finished row. Dead-pixel repair writes into the caller's input buffer, while later steps
// work on 16-bit copies. Set-up has to succeed first, because the buffer sizes and row addresses
// come from it.
constexpr int kDeadThreshold = 29;  // a sample must exceed this and each neighbour by more
constexpr int kMax12 = 4095;

// A bright outlier above its four neighbours (d away) becomes the smaller of
// the two neighbour maxima, in place.
template <typename Sample>
inline void FixDeadSample(Sample* p, ptrdiff_t stride, int d) {
  const int v = p[0];
  const int up = p[-d * stride], down = p[d * stride], left = p[-d], right = p[d];
  if (v > kDeadThreshold && v - up > kDeadThreshold && v - down > kDeadThreshold && v - left > kDeadThreshold &&
      v - right > kDeadThreshold) {
    // With left 30, right 40, up 10, down 20 and a sample of 100, the maxima are 40 and 20, so 20
    // is stored. Being in place, the repair is seen by later samples that use this one as a
    // neighbour.
    p[0] = static_cast<Sample>(std::min(std::max(left, right), std::max(up, down)));
  }
}

// Dead pixels, black level and lookup of one source row into its ring slot.
// Dead-pixel tests stay inside the frame: rows and columns d .. side - d - 1.
template <typename Sample>
void PreparePlainRow(const MonoFrame& f, Sample* data, int r, int16_t* slot) {
  const ptrdiff_t w = f.width;
  Sample* row = data + ptrdiff_t(r) * w;
  const int d = f.d;
  if (f.dead && r >= d && r < f.height - d) {
    for (ptrdiff_t x = d; x < w - d; ++x) FixDeadSample(row + x, w, d);
  }
  const int max = f.twelve ? kMax12 : 255;
  for (ptrdiff_t x = 0; x < w; ++x) {
    int v = std::min<int>(row[x], max);
    // The 64-bit subtraction cannot overflow, however extreme the black level.
    if (f.black != 0) v = Saturate(int64_t(v) - f.black, max);
    // A table shorter than the sample range repeats its last entry; SetupMonoFrame enables lookup
    // only when lutSize is above 0.
    if (f.lookup) v = f.lut[std::min(v, f.lutSize - 1)];
    slot[x] = int16_t(v);
  }
}

// s + ((s - S9 / 9) x k) / 100 over the 3 x 3 neighbourhood, columns 1 .. w - 2.
void SharpenPlainRow(const MonoFrame& f, const int16_t* a, const int16_t* c, const int16_t* b, int16_t* o) {
  const int w = f.width;
  const int max = f.twelve ? kMax12 : 255;
  o[0] = c[0];
  o[w - 1] = c[w - 1];
  for (int x = 1; x < w - 1; ++x) {
    const int s9 = a[x - 1] + a[x] + a[x + 1] + c[x - 1] + c[x] + c[x + 1] + b[x - 1] + b[x] + b[x + 1];
    const int s = c[x];
    // With s = 100, eight neighbours of 91 and k = 128: the sum 828 gives mean 92, and 8 x 128 /
    // 100 adds 10, giving 110.
    o[x] = int16_t(Saturate(s + (int64_t(s - s9 / 9) * f.k) / 100, max));
  }
}

}  // namespace

// Format and frame are checked before *out is written, so a refused call leaves the output
// description as it was.
int CameraISP::SetupMonoFrame(MonoFrame& f, _stImageInfo* in, _stImageInfo* out, bool twelve, bool vector) {
  const _tIspSettings& s = m_sCurrent;
  int bpp = 0, id = 0;
  if (tavo::isp::DecodeOutFormat(s.uIspOutFormat, bpp, id) != CAMERA_STATUS_SUCCESS) return CAMERA_STATUS_NOT_SUPPORTED;
  // Gray in one byte, a 16-bit word, or three equal bytes (and 255).
  if (id == 0 && (bpp == 1 || bpp == 2)) {
    f.pack = bpp == 1 ? tavo::isp::kMonoGray1 : tavo::isp::kMonoWord2;
  } else if ((id == tavo::isp::kFormatRgb || id == tavo::isp::kFormatBgr) && (bpp == 3 || bpp == 4)) {
    f.pack = bpp == 3 ? tavo::isp::kMonoGray3 : tavo::isp::kMonoGray4;
  } else {
    TLOG_Q("isp out format 0X%x not supported for mono input\n", s.uIspOutFormat);
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  f.sharpen = s.iSharpness != 0;
  if (tavo::isp::CheckBayerFrame(*in, twelve ? 2 : 1, f.sharpen, bpp) != CAMERA_STATUS_SUCCESS)
    return CAMERA_STATUS_PARAMETER_INVALID;

  *out = *in;
  out->uBytes = in->uWidth * in->uHeight * uint32_t(bpp);
  out->uMediaType = s.uIspOutFormat;

  const bool mono = m_bMonoCamera == 1;
  if (vector) m_sCurrent.iChannels = mono ? 3 : 4;
  m_iAvgG = (m_iAvgG1 + m_iAvgG2) / 2;
  f.width = int(in->uWidth);
  f.height = int(in->uHeight);
  f.bpp = bpp;
  f.stride = ptrdiff_t(f.width) * bpp;
  f.twelve = twelve;
  // Dynamic mode with gamma and contrast both 100 skips the table, as does a missing or empty one.
  f.lookup = s.bInited != 0 && !(s.iLutMode == LUT_MODE_DYNAMIC && s.iGamma == 100 && s.iContrastLut == 100) &&
             m_pLutWork[0] && m_iLutSize > 0;
  f.dead = s.bDeadPixel != 0;
  f.mirrorH = s.bMirrorH != 0;
  f.mirrorV = s.bMirrorV != 0;
  // Bayer samples of the same colour lie two apart, those of a mono sensor one apart.
  f.d = mono ? 1 : 2;
  f.black = s.iBlackLevel;
  // Sharpness 25 gives 128, and 10 gives 51 after truncation.
  f.k = int64_t(s.iSharpness) * 128 / 25;
  f.contrast = s.iContrast != tavo::isp::kNeutralContrast;
  f.c = (double(s.iContrast) + double(s.iContrast)) / 100.0;
  f.centre = m_iAvgG;
  // The sum is taken in 64 bits so doubling cannot overflow; a setting of 50 gives factor 1. The
  // vector path's inner rows use this factor with the red average as centre.
  f.factorF = float(int64_t(s.iContrast) + s.iContrast) / 100.0f;
  f.centreF = float(m_iAvgR);
  f.lut = m_pLutWork[0].get();
  f.lutSize = m_iLutSize;
  return CAMERA_STATUS_SUCCESS;
}

template <typename Sample>
int CameraISP::PlainMonoFrame(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData) {
  MonoFrame f;
  const bool twelve = sizeof(Sample) == 2;
  // Must come before the cast below, since the 12-bit path reads the bytes as 16-bit samples.
  if (twelve && !tavo::isp::WordAlignedFrame(inData)) return CAMERA_STATUS_PARAMETER_INVALID;
  const int rc = SetupMonoFrame(f, in, out, twelve, false);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  Sample* data = reinterpret_cast<Sample*>(inData);
  const size_t w = size_t(f.width);
  int16_t* ring = m_pLineRing.Reserve(size_t(tavo::isp::MonoRingSlots(f.sharpen)) * w);
  int16_t* sharp = f.sharpen ? m_pSharpBuf.Reserve(size_t(tavo::isp::kMonoSharpSlots) * w) : nullptr;
  tavo::isp::WalkMonoRows(
      f, ring, sharp, [&](int r, int16_t* slot) { PreparePlainRow(f, data, r, slot); },
      [&](const int16_t* a, const int16_t* c, const int16_t* b, int16_t* o) { SharpenPlainRow(f, a, c, b, o); },
      [&](int y, const int16_t* row) {
        const int line = f.mirrorV ? f.height - 1 - y : y;
        tavo::isp::PlainMonoRow(f, twelve, row, outData + size_t(line) * size_t(f.stride));
      });
  return CAMERA_STATUS_SUCCESS;
}

int CameraISP::ISPProcess_Mono8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData) {
  return PlainMonoFrame<uint8_t>(in, inData, out, outData);
}

int CameraISP::ISPProcess_Mono12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData) {
  return PlainMonoFrame<uint16_t>(in, inData, out, outData);
}
