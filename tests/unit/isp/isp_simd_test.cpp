// TEST_LABELS: unit
// TEST_TIMEOUT: 300
// Vector Bayer path of the image processor, compared byte for byte with a
// scalar model of the same algorithm written here, plus its own edge cases
// and the cases where the plain and the vector path must agree.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "isp/CameraISP.h"
#include "tavo_camera_status.h"

namespace {

// Bytes that end exactly at an inaccessible page.
class GuardedBuffer {
 public:
  // Layout is guard page, body rounded up to whole pages, guard page. The data sits at the end of
  // the body, so with 4096-byte pages 384 bytes start 3712 bytes into it. One byte past the end
  // faults at once, while an underrun faults only after crossing that slack.
  explicit GuardedBuffer(size_t size) : size_(size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    total_ = body + 2 * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + page + body, page, PROT_NONE);
    // The start address follows from the size, so it is page aligned only when the size is a whole
    // number of pages. Code under test therefore meets unaligned rows.
    data_ = base_ + page + body - size;
  }
  ~GuardedBuffer() { munmap(base_, total_); }
  // The object owns the mapping. A copy would unmap the same range a second time.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, total_ = 0;
};

// ---- one case ----------------------------------------------------------------

struct Case {
  int w = 16, h = 8;
  bool twelve = false;
  bool monoCamera = false;
  uint32_t out = CAMERA_MEDIA_TYPE_BGR8;
  bool mirrorH = false, mirrorV = false, monochrome = false, dead = false;
  // These defaults are neutral in the model: no sharpening, a contrast factor of 1, saturation
  // that leaves the matrix alone, no table lookup and nothing subtracted for black.
  int sharpness = 0, contrast = 50, saturation = 128, gamma = 100, blackLevel = 0;
  // Gains are in 128ths, so 128 is unity.
  unsigned gainR = 128, gainG = 128, gainB = 128;
  // Row-major, in 256ths, so this default is the identity.
  std::array<int, 9> matrix{256, 0, 0, 0, 256, 0, 0, 0, 256};
  std::array<uint8_t, 4> avg{0, 0, 0, 0};  // R, G1, G2, B
  uint32_t seed = 1;
  std::string Name() const {
    char b[256];
    std::snprintf(b, sizeof(b),
                  "%dx%d %s%s out=%08x mh%d mv%d mono%d dead%d sharp%d con%d sat%d gam%d bl%d gains %u/%u/%u",
                  w, h, twelve ? "12-bit" : "8-bit", monoCamera ? " monoCam" : "", out, mirrorH, mirrorV,
                  monochrome, dead, sharpness, contrast, saturation, gamma, blackLevel, gainR, gainG, gainB);
    return b;
  }
};

// Carries only what the settings structure holds. Gains, black level and channel averages are not
// in it, and RunIsp passes them through separate calls.
_tDevLoadMode SettingsOf(const Case& c) {
  _tDevLoadMode m;
  // Fields not assigned below stay zero, so no run depends on stack contents.
  std::memset(&m, 0, sizeof(m));
  std::memcpy(m.iColorMatrix, c.matrix.data(), sizeof(m.iColorMatrix));
  m.uIspOutFormat = c.out;
  m.iSaturation = c.saturation;
  m.iContrast = c.contrast;
  m.iSharpness = c.sharpness;
  m.iLutMode = LUT_MODE_DYNAMIC;
  m.iGamma = c.gamma;
  m.iContrastLut = 100;
  m.bMirrorH = c.mirrorH;
  m.bMirrorV = c.mirrorV;
  m.bMonochrome = c.monochrome;
  m.bDeadPixel = c.dead;
  return m;
}

// Raw samples: a gradient with noise and some hot pixels.
std::vector<uint16_t> Scene(const Case& c) {
  // Each case gets its own generator, so the same size, depth and seed give the same samples
  // whatever ran before. MirrorsAndGray relies on this when it reuses one scene.
  std::mt19937 rng(c.seed);
  std::vector<uint16_t> s(size_t(c.w) * c.h);
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      // The cast comes before the subtraction because rng() is unsigned: 5 - 20 would wrap instead
      // of giving -15. The max(1, ...) keeps a one-pixel dimension from dividing by zero.
      int v = (x * 255) / std::max(1, c.w - 1) / 2 + (y * 200) / std::max(1, c.h - 1) / 2 + int(rng() % 40) - 20;
      if (rng() % 23 == 0) v = 230 + int(rng() % 25);
      if (rng() % 31 == 0) v = int(rng() % 256);
      v = std::clamp(v, 0, 255);
      // The 8-bit value goes into the upper eight of twelve bits with noise in the low four, so
      // shifting right by 4 recovers v exactly and the largest sample is 4095.
      s[size_t(y) * c.w + x] = uint16_t(c.twelve ? (v << 4) | int(rng() % 16) : v);
    }
  }
  return s;
}

// Twelve-bit samples take two bytes, low byte first: 0x0ABC becomes BC 0A.
std::vector<uint8_t> ToBytes(const std::vector<uint16_t>& s, bool twelve) {
  std::vector<uint8_t> b(s.size() * (twelve ? 2 : 1));
  for (size_t i = 0; i < s.size(); ++i) {
    if (twelve) {
      b[2 * i] = uint8_t(s[i]);
      b[2 * i + 1] = uint8_t(s[i] >> 8);
    } else {
      b[i] = uint8_t(s[i]);
    }
  }
  return b;
}

struct Output {
  int rc = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> input;  // after processing (dead pixels corrected)
};

// Bits 16 to 23 of a format code hold the bits per pixel: 0x02180017 has 0x18 = 24 there, giving 3
// bytes.
int BytesPerPixel(uint32_t format) { return int((format >> 16) & 0xFF) / 8; }

// Runs the processor on guarded buffers at the given SIMD level.
Output RunIsp(const Case& c, const std::vector<uint16_t>& samples, int level, std::vector<uint16_t>* luts = nullptr) {
  CameraISP isp;
  isp.IspCreateCustomLuts();
  _tDevLoadMode s = SettingsOf(c);
  EXPECT_EQ(isp.CameraISPInit(&s, c.monoCamera ? 1 : 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
  // Insists that the requested level was really taken. Otherwise a comparison of level 6 with
  // level 0 could compare one path with itself.
  EXPECT_EQ(isp.IspForceSimdLevel(level), level);
  isp.CameraSetBlackLevel(c.blackLevel);
  isp.IspSetAvgRGB(c.avg[0], c.avg[1], c.avg[2], c.avg[3]);
  const auto bytes = ToBytes(samples, c.twelve);
  GuardedBuffer in(bytes.size());
  std::memcpy(in.data(), bytes.data(), bytes.size());
  const size_t outSize = size_t(c.w) * c.h * size_t(BytesPerPixel(c.out));
  GuardedBuffer out(outSize);
  // The fill pattern makes pixels the processor leaves unwritten stand out against the expected
  // ones.
  std::memset(out.data(), 0xEE, outSize);
  _stImageInfo info{};
  info.uWidth = uint32_t(c.w);
  info.uHeight = uint32_t(c.h);
  info.uBytes = uint32_t(bytes.size());
  info.uMediaType = c.twelve ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR8;
  _stImageInfo res{};
  Output o;
  o.rc = isp.ISPProcess(&info, in.data(), &res, out.data(), c.gainR, c.gainG, c.gainB);
  // Both results are copied out here because the guarded buffers are unmapped on return. The input
  // is copied after processing since dead-pixel correction changes it in place.
  o.pixels.assign(out.data(), out.data() + outSize);
  o.input.assign(in.data(), in.data() + bytes.size());
  if (luts) {
    // Three tables of 256 entries, laid end to end and read after the frame has been processed.
    // The model looks values up in these same tables, so a comparison checks how they are applied,
    // not how they were computed.
    luts->clear();
    for (int ch = 0; ch < 3; ++ch) luts->insert(luts->end(), isp.IspWorkingLut(ch), isp.IspWorkingLut(ch) + 256);
  }
  return o;
}

// ---- the scalar model of the vector path --------------------------------------------

class VectorModel {
 public:
  VectorModel(const Case& c, std::vector<uint16_t> raw, const std::vector<uint16_t>& luts)
      : c_(c), raw_(std::move(raw)), luts_(luts), w_(c.w), h_(c.h) {
    bpp_ = BytesPerPixel(c.out);
    id_ = int(c.out & 0xFF);
    // Put writes red first for 20 and blue first for everything else, so all other codes can share
    // one value.
    if (id_ != 20 && id_ != 21) id_ = 0;
    colour_ = !c.monoCamera;
    // A mono camera counts as saturation 0, which also turns the matrix off below. It still does
    // not set gray_, since its samples are already the gray values.
    const int sat = colour_ ? c.saturation : 0;
    matrixOn_ = !c.monochrome && bpp_ > 1 && sat != 0;
    gray_ = colour_ && (bpp_ == 1 || sat == 0 || c.monochrome);
    // Indices 0, 4 and 8 are the diagonal, so without a matrix this is the identity in 256ths.
    for (int i = 0; i < 9; ++i) m_[i] = matrixOn_ ? c.matrix[size_t(i)] : (i % 4 == 0 ? 256 : 0);
    if (matrixOn_ && sat != 128) {
      const int d = sat - 128;
      // Saturation 200 gives d = 72: the diagonal gains 72 and the other two entries of a row lose
      // 36 each, so the row sum and hence neutral gray are kept. An odd d shifts the sum by one
      // because d / 2 truncates.
      for (int i = 0; i < 9; ++i) m_[i] += (i % 4 == 0) ? d : -(d / 2);
    }
    // The luma weights add up to 255, so unity gains give 255 * 128 = 32640 and no compensation.
    const unsigned s = 76 * c.gainR + 150 * c.gainG + 29 * c.gainB;
    // The double keeps the difference signed when strong gains push s past 32640. Gains of 100
    // give s = 25500 and cc = 28, hence F_ = 156. Gains of 200/128/90 give s = 37010 and a
    // negative cc, so nothing is compensated.
    const int cc = int((32640.0 - double(s)) * 128 / 32640);
    compensate_ = cc > 1;
    F_ = cc + 128 >= 256 ? 255 : cc + 128;
    lookup_ = c.gamma != 100;
    // Strength in 128ths, truncated: sharpness 30 gives 153, about 1.2, and 100 gives 512, exactly
    // 4.
    k_ = c.sharpness * 128 / 25;
    factor_ = float(2 * c.contrast) / 100.0f;
    // Contrast pivots on the channel averages. The two greens share one truncated mean, 110 and
    // 120 giving 115, and a mono camera uses the first average for every position.
    const int avgG = (c.avg[1] + c.avg[2]) / 2;
    cR_ = c.avg[0];
    cG_ = colour_ ? avgG : c.avg[0];
    cB_ = colour_ ? c.avg[3] : c.avg[0];
    // Distance to the nearest sample of the same colour: two in a Bayer mosaic, one on a mono
    // sensor.
    d_ = colour_ ? 2 : 1;
  }

  // Prepares all line pairs, sharpens the inner ones, then writes pixels. The first and last pair
  // go through the simple pair kernel, since interpolation needs a line above and one below.
  std::vector<uint8_t> Run() {
    out_.assign(size_t(w_) * h_ * size_t(bpp_), 0xEE);
    const int pairs = h_ / 2, last = pairs - 1;
    prepared_.assign(size_t(pairs), {});
    // Top to bottom matters: dead-pixel correction changes raw_ in place, so a row sees corrected
    // samples above it and uncorrected ones below.
    for (int p = 0; p < pairs; ++p) Prepare(p);
    // Starting from a copy leaves prepared_ untouched as the source for all sharpening, and gives
    // pairs that are not sharpened their plain values.
    sharp_ = prepared_;
    const bool sharpen = c_.sharpness != 0;
    if (sharpen)
      for (int p = 1; p < last; ++p) Sharpen(p);
    PairKernel(prepared_[0], 0);
    PairKernel(prepared_[size_t(last)], last);
    for (int q = 1; q < last; ++q) {
      // The outermost pairs are never sharpened, so their neighbours interpolate from the prepared
      // lines there.
      const auto& above = (sharpen && q - 1 > 0) ? sharp_[size_t(q - 1)] : prepared_[size_t(q - 1)];
      const auto& below = (sharpen && q + 1 < last) ? sharp_[size_t(q + 1)] : prepared_[size_t(q + 1)];
      const auto& self = sharpen ? sharp_[size_t(q)] : prepared_[size_t(q)];
      InnerPair(above, self, below, q);
    }
    return out_;
  }
  const std::vector<uint16_t>& Raw() const { return raw_; }

 private:
  using Pair = std::vector<int>;  // 2 x w values

  int RawAt(int y, int x) const { return raw_[size_t(y) * w_ + x]; }
  // Twelve-bit samples drop their low four bits. The cap matters only for raw values above 4095.
  int Sample(int y, int x) const { return c_.twelve ? std::min(RawAt(y, x) >> 4, 255) : RawAt(y, x); }

  // Corrects eight samples as one block. Limits apply to the raw value, so for 12-bit input a
  // difference of 30 is less than two 8-bit steps.
  void DeadRow(int y, int x0) {
    int next[8];
    for (int j = 0; j < 8; ++j) {
      const int x = x0 + j, v = RawAt(y, x);
      const int up = RawAt(y - d_, x), dn = RawAt(y + d_, x), l = RawAt(y, x - d_), r = RawAt(y, x + d_);
      // The sample must exceed 30 and stand more than 30 above all four neighbours. Among 60s, 91
      // is dead and 90 is not.
      const bool dead = v > 30 && v - up > 30 && v - dn > 30 && v - l > 30 && v - r > 30;
      // Takes the smaller of the vertical and horizontal maxima: up 10, down 80, left 50, right 60
      // gives min(80, 60) = 60.
      next[j] = dead ? std::min(std::max(up, dn), std::max(l, r)) : v;
    }
    // Stored only after all eight decisions, so samples within a block never see each other's
    // corrections. The block to the left has already been corrected.
    for (int j = 0; j < 8; ++j) raw_[size_t(y) * w_ + x0 + j] = uint16_t(next[j]);
  }

  // Turns one raw line pair into 8-bit Bayer values in this order: dead pixels, green balance,
  // black level, then gains, matrix and compensation for colour, and finally the lookup. Later
  // stages clamp or round the results of earlier ones, so the order affects the output.
  void Prepare(int p) {
    Pair pair(size_t(2 * w_));
    const int y0 = 2 * p, y1 = y0 + 1;
    for (int x = 0; x < w_; x += 8) {
      const int n = std::min(8, w_ - x);
      // Skips the first and last line pair, the first block, and the last whole block with any
      // remainder after it. That keeps neighbours two away inside the frame. Width 24 corrects
      // only columns 8 to 15, and width 16 corrects none.
      if (c_.dead && p > 0 && y0 < h_ - 2 && x >= 8 && x < 8 * (w_ / 8) - 8) {
        DeadRow(y0, x);
        DeadRow(y1, x);
      }
      int a[8] = {}, cc[8] = {};
      for (int j = 0; j < n; ++j) {
        a[j] = Sample(y0, x + j);
        cc[j] = Sample(y1, x + j);
      }
      if (colour_) {
        // Decided once per block of eight: if any red is within 10 of the blue in the next cell,
        // every cell in the block with a right neighbour gets the extra test below.
        bool anyOdd = false;
        for (int i = 0; i < n / 2; ++i) {
          // For the last cell of a block this reads the next block, whose dead pixels have not
          // been corrected yet. The last cell of a line has no right neighbour and is left out.
          const int xr = x + 2 * i + 2;
          if (xr < w_ && std::abs(a[2 * i + 1] - Sample(y1, xr)) < 10) anyOdd = true;
        }
        bool bal[4] = {};
        for (int i = 0; i < n / 2; ++i) {
          const int gr = a[2 * i], r = a[2 * i + 1], b = cc[2 * i], gb = cc[2 * i + 1];
          const int dg = std::abs(gr - gb);
          // Greens are merged when they differ by less than 10 or less than an eighth of Gr, or
          // when red, blue and a green are all above 200. With a difference of 20, Gr = 168 passes
          // because 168 >> 3 is 21, while 167 gives 20 and fails.
          bal[i] = dg < 10 || dg < (gr >> 3) || (r > 200 && b > 200 && (gr > 200 || gb > 200));
          const int xr = x + 2 * i + 2;
          if (anyOdd && xr < w_) {
            const int avg = (r + Sample(y1, xr) + 1) >> 1;
            if (std::abs(avg - gr) < 10 || std::abs(avg - gb) < 10) bal[i] = true;
          }
        }
        for (int i = 0; i < n / 2; ++i) {
          if (!bal[i]) continue;
          // Rounds halves up, unlike the truncating green mean in CellKernel.
          const int g = (a[2 * i] + cc[2 * i + 1] + 1) >> 1;
          a[2 * i] = cc[2 * i + 1] = g;
        }
      }
      for (int j = 0; j < n; ++j) {
        // Subtracting before the gains keeps the offset from being amplified. The floor at 0 also
        // keeps the table index valid.
        a[j] = std::clamp(a[j] - c_.blackLevel, 0, 255);
        cc[j] = std::clamp(cc[j] - c_.blackLevel, 0, 255);
      }
      if (colour_) {
        for (int i = 0; i < n / 2; ++i) {
          // A value of 100 with gain 100 gives 10000 >> 7 = 78. Strong gains saturate at 255.
          auto g = [](int v, unsigned gain) { return std::min(int((unsigned(v) * gain) >> 7), 255); };
          const int gr = g(a[2 * i], c_.gainG), r = g(a[2 * i + 1], c_.gainR);
          const int b = g(cc[2 * i], c_.gainB), gb = g(cc[2 * i + 1], c_.gainG);
          const int gm = (gr + gb + 1) >> 1;
          // Red and blue use the mean of the two greens, but each green output uses its own green,
          // so Gr and Gb can still differ. Negative sums are shifted here and clamped to 0 below.
          int vals[4] = {(m_[0] * r + m_[1] * gm + m_[2] * b) >> 8, (m_[3] * r + m_[4] * gr + m_[5] * b) >> 8,
                         (m_[3] * r + m_[4] * gb + m_[5] * b) >> 8, (m_[6] * r + m_[7] * gm + m_[8] * b) >> 8};
          for (int& v : vals) {
            // Clamping first bounds the input of the scale: 78 becomes 78 * 156 >> 7 = 95.
            if (compensate_) v = (std::clamp(v, 0, 255) * F_) >> 7;
            v = std::clamp(v, 0, 255);
          }
          // Results go back to their own mosaic positions. Full RGB pixels are formed only by the
          // output kernels.
          a[2 * i + 1] = vals[0];
          a[2 * i] = vals[1];
          cc[2 * i + 1] = vals[2];
          cc[2 * i] = vals[3];
        }
      }
      for (int j = 0; j < n; ++j) {
        int v0 = a[j], v1 = cc[j];
        if (lookup_) {
          // Tables follow mosaic position: green and red alternate on the first line, blue and
          // green on the second. A mono camera's samples use the same position-dependent choice.
          v0 = Lut((j % 2) ? 0 : 1, v0);
          v1 = Lut((j % 2) ? 1 : 2, v1);
        }
        pair[size_t(x + j)] = v0;
        pair[size_t(w_ + x + j)] = v1;
      }
    }
    prepared_[size_t(p)] = pair;
  }

  int Lut(int channel, int v) const { return luts_[size_t(channel) * 256 + size_t(v)]; }

  // Subtracts a 16-part local mean and adds the scaled difference back. A flat area sums to 16
  // times its value, so the difference is zero and it stays unchanged.
  void Sharpen(int p) {
    const Pair& above = prepared_[size_t(p - 1)];
    const Pair& self = prepared_[size_t(p)];
    const Pair& below = prepared_[size_t(p + 1)];
    Pair out = self;
    const int step = colour_ ? 2 : 1, reach = 2 * step;
    // Only whole blocks of eight columns are sharpened. For a colour width of 18, reach is 4 and
    // end is 12, so columns 4 to 11 change. Width 10 changes nothing.
    const int end = reach + 8 * ((w_ - reach) / 8);
    for (int line = 0; line < 2; ++line) {
      auto row = [&](const Pair& pr, int l, int x) { return pr[size_t(l * w_ + x)]; };
      for (int x = reach; x < end && x + reach <= w_ - 1; ++x) {
        // The centre counts once here and once among the fifteen samples below, making the sixteen
        // that the shift by 4 divides by.
        int sum = row(self, line, x);
        auto add5 = [&](const Pair& pr, int l) {
          for (int dx : {-reach, -step, 0, step, reach}) sum += row(pr, l, x + dx);
        };
        if (colour_) {
          // Lines of the same colour phase lie one whole pair apart, hence the same line index in
          // all three pairs.
          add5(above, line);
          add5(self, line);
          add5(below, line);
        } else {
          // On a mono sensor the adjacent lines count, so one of them belongs to this pair and the
          // other to the pair above or below.
          add5(line == 0 ? above : self, line == 0 ? 1 : 0);
          add5(self, line);
          add5(line == 0 ? self : below, line == 0 ? 1 : 0);
        }
        const int cv = row(self, line, x);
        const int d = std::clamp(cv - (sum >> 4), -255, 255);
        int prod = k_ * d;
        // Rounds towards minus infinity for negative products: k_ = 153 and d = -1 give -153,
        // which becomes -2. Plain division would give -1.
        prod = prod >= 0 ? prod >> 7 : -((-prod + 127) >> 7);  // arithmetic shift: floor
        // Writing to a copy keeps already sharpened values out of the sums of later columns.
        out[size_t(line * w_ + x)] = std::clamp(cv + prod, 0, 255);
      }
    }
    sharp_[size_t(p)] = out;
  }

  // Mirroring changes only the destination. All filtering works in source order, so a mirrored
  // frame is an exact reflection of the plain one.
  uint8_t* Px(int y, int x) {
    const int oy = c_.mirrorV ? h_ - 1 - y : y, ox = c_.mirrorH ? w_ - 1 - x : x;
    return &out_[(size_t(oy) * w_ + size_t(ox)) * size_t(bpp_)];
  }

  void Put(int y, int x, int r, int g, int b) {
    uint8_t* p = Px(y, x);
    if (bpp_ == 1) {
      // Any channel would do, because single-byte output reaches here with all three equal.
      p[0] = uint8_t(b);
      return;
    }
    if (id_ == 20) {
      p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
    } else {
      p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
    }
    if (bpp_ == 4) p[3] = 255;
  }

  // Ties go to the even value in the default rounding mode: with factor 1.5 around 0, 5 gives 7.5
  // and becomes 8, while 3 gives 4.5 and becomes 4.
  int RoundContrast(int v, int centre) const {
    const float x = (float(v) - float(centre)) * factor_ + float(centre);
    return int(std::clamp(std::nearbyint(x), 0.0f, 255.0f));
  }
  // Drops the fraction, so the same 7.5 becomes 7. Edge cells use this and can differ by one from
  // neighbouring interpolated pixels.
  int TruncContrast(int v, int centre) const {
    const double x = (v - centre) * double(factor_) + centre;
    return x <= 0 ? 0 : x >= 255 ? 255 : int(x);
  }
  bool ContrastOn() const { return c_.contrast != 50; }
  // The weights add up to 255 but the shift divides by 256, so neutral 100 gives 99 and white
  // gives 254.
  static int Y(int r, int g, int b) { return (76 * r + 150 * g + 29 * b) >> 8; }

  // No interpolation across cells: both pixels on a line share the cell's red and blue, and each
  // line keeps its own green. For a mono camera the four samples simply become four pixels.
  void PairKernel(const Pair& pr, int p) {
    for (int x = 0; x < w_; x += 2) {
      int gr = std::clamp(pr[size_t(x)], 0, 255), r = std::clamp(pr[size_t(x + 1)], 0, 255);
      int b = std::clamp(pr[size_t(w_ + x)], 0, 255), gb = std::clamp(pr[size_t(w_ + x + 1)], 0, 255);
      if (ContrastOn()) {
        gr = RoundContrast(gr, cG_);
        r = RoundContrast(r, cR_);
        b = RoundContrast(b, cB_);
        gb = RoundContrast(gb, cG_);
      }
      const int y0 = 2 * p, y1 = y0 + 1;
      if (gray_) {
        const int g0 = Y(r, gr, b), g1 = Y(r, gb, b);
        for (int i = 0; i < 2; ++i) Put(y0, x + i, g0, g0, g0), Put(y1, x + i, g1, g1, g1);
      } else if (colour_) {
        for (int i = 0; i < 2; ++i) Put(y0, x + i, r, gr, b), Put(y1, x + i, r, gb, b);
      } else {
        Put(y0, x, gr, gr, gr), Put(y0, x + 1, r, r, r), Put(y1, x, b, b, b), Put(y1, x + 1, gb, gb, gb);
      }
    }
  }

  // Writes two pixels of one line at the left or right frame edge. Like PairKernel it stays within
  // one cell, but it blends the green on the side away from that line's own green sample.
  void CellKernel(const Pair& self, int line, int x, int y) {
    int px[2][3];
    if (colour_) {
      const int gr = self[size_t(x)], r = self[size_t(x + 1)], b = self[size_t(w_ + x)], gb = self[size_t(w_ + x + 1)];
      const int gm = (gr + gb) >> 1;
      const int g0 = line == 0 ? gr : gm, g1 = line == 0 ? gm : gb;
      const int gs[2] = {g0, g1};
      for (int i = 0; i < 2; ++i) {
        px[i][0] = r, px[i][1] = gs[i], px[i][2] = b;
        if (ContrastOn()) {
          px[i][0] = TruncContrast(px[i][0], cR_);
          px[i][1] = TruncContrast(px[i][1], cG_);
          px[i][2] = TruncContrast(px[i][2], cB_);
        }
        if (gray_) px[i][0] = px[i][1] = px[i][2] = Y(px[i][0], px[i][1], px[i][2]);
      }
    } else {
      for (int i = 0; i < 2; ++i) {
        int v = self[size_t(line * w_ + x + i)];
        if (ContrastOn()) v = TruncContrast(v, cR_);
        px[i][0] = px[i][1] = px[i][2] = v;
      }
    }
    for (int i = 0; i < 2; ++i) Put(y, x + i, px[i][0], px[i][1], px[i][2]);
  }

  // Bilinear interpolation for both lines of a pair that has neighbours above and below.
  void InnerPair(const Pair& above, const Pair& self, const Pair& below, int q) {
    for (int line = 0; line < 2; ++line) {
      const int y = 2 * q + line;
      // The two outer columns on each side come from the cell kernel. The loop below covers 2 to
      // w_ - 3, which is empty at width 4.
      CellKernel(self, line, 0, y);
      CellKernel(self, line, w_ - 2, y);
      auto cen = [&](int x) { return self[size_t(line * w_ + x)]; };
      auto up = [&](int x) { return line == 0 ? above[size_t(w_ + x)] : self[size_t(x)]; };
      auto dn = [&](int x) { return line == 0 ? self[size_t(w_ + x)] : below[size_t(x)]; };
      for (int x = 2; x <= w_ - 3; ++x) {
        int r, g, b;
        if (!colour_) {
          r = g = b = cen(x);
          if (ContrastOn()) r = g = b = RoundContrast(r, cR_);
        } else {
          const int c = cen(x);
          // Vertical, diagonal and horizontal means, each truncated. Which colour each holds
          // depends on the sample at x.
          const int ed = (up(x) + dn(x)) >> 1;
          const int ee = (up(x - 1) + up(x + 1) + dn(x - 1) + dn(x + 1)) >> 2;
          const int ef = (cen(x - 1) + cen(x + 1)) >> 1;
          const bool even = x % 2 == 0;
          if (line == 0) {
            r = even ? ef : c, g = even ? (c + ee) >> 1 : (ed + ef) >> 1, b = even ? ed : ee;
          } else {
            r = even ? ee : ed, g = even ? (ed + ef) >> 1 : (c + ee) >> 1, b = even ? c : ef;
          }
          if (ContrastOn()) r = RoundContrast(r, cR_), g = RoundContrast(g, cG_), b = RoundContrast(b, cB_);
          // Gray is taken after contrast, matching the other two kernels.
          if (gray_) r = g = b = Y(r, g, b);
        }
        Put(y, x, r, g, b);
      }
    }
  }

  Case c_;
  std::vector<uint16_t> raw_;
  std::vector<uint16_t> luts_;
  int w_, h_, bpp_ = 3, id_ = 21;
  bool colour_ = true, matrixOn_ = true, gray_ = false, compensate_ = false, lookup_ = false;
  int m_[9] = {}, F_ = 128, k_ = 0, cR_ = 0, cG_ = 0, cB_ = 0, d_ = 2;
  float factor_ = 1.0f;
  // prepared_ holds the values before sharpening. Sharpen reads only from it and writes only to
  // sharp_.
  std::vector<Pair> prepared_, sharp_;
  std::vector<uint8_t> out_;
};

bool VectorAvailable() { return tavo::isp::CpuHasVectorSets(); }

// Vector output equals the model's, and so does the corrected input.
void ExpectModelMatch(const Case& c) {
  const auto samples = Scene(c);
  std::vector<uint16_t> luts;
  // The processor has to run before the model, because the model needs its lookup tables.
  const Output got = RunIsp(c, samples, 6, &luts);
  ASSERT_EQ(got.rc, 0) << c.Name();
  VectorModel model(c, samples, luts);
  const auto want = model.Run();
  const int bpp = BytesPerPixel(c.out);
  for (size_t i = 0; i < want.size(); ++i) {
    if (got.pixels[i] != want[i]) {
      const size_t px = i / size_t(bpp);
      // Stops at the first differing byte. With width 16 and 3 bytes per pixel, index 100 is pixel
      // 33: row 2, column 1, byte 1.
      FAIL() << c.Name() << ": first difference at row " << px / size_t(c.w) << " column " << px % size_t(c.w)
             << " byte " << i % size_t(bpp) << ": vector " << int(got.pixels[i]) << ", model " << int(want[i]);
    }
  }
  EXPECT_EQ(got.input, ToBytes(model.Raw(), c.twelve)) << c.Name() << ": corrected input";
}

// ---- pairwise-covering table ---------------------------------------------------------

struct Dimension {
  const char* name;
  int size;
  // Sets the case fields for a value index from 0 to size - 1. Dimensions are applied in table
  // order, so a later entry may override an earlier one.
  std::function<void(Case&, int)> apply;
};

std::vector<Dimension> Dimensions() {
  // The lambdas that use these arrays capture them by copy, since the arrays are gone once the
  // function returns.
  const uint32_t layouts[] = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGR8,
                              CAMERA_MEDIA_TYPE_RGBA8, CAMERA_MEDIA_TYPE_BGRA8};
  const int widths[] = {16, 18, 22, 24, 34, 38, 8, 10, 14, 4, 6};
  return {
      {"layout", 5, [=](Case& c, int v) { c.out = layouts[v]; }},
      {"mirror", 4, [](Case& c, int v) { c.mirrorH = v & 1, c.mirrorV = v >> 1; }},
      {"sharpen", 3, [](Case& c, int v) { c.sharpness = v == 0 ? 0 : v == 1 ? 30 : 100; }},
      {"dead", 2, [](Case& c, int v) { c.dead = v; }},
      {"contrast", 3, [](Case& c, int v) { c.contrast = v == 0 ? 50 : v == 1 ? 75 : 33; }},
      {"saturation", 3, [](Case& c, int v) { c.saturation = v == 0 ? 128 : v == 1 ? 0 : 200; }},
      {"lookup", 2, [](Case& c, int v) { c.gamma = v ? 55 : 100; }},
      // 125/127/128: c = 1, just below the compensation threshold.
      {"gains", 5, [](Case& c, int v) {
         // Of these, only 100/100/100 and 60/80/50 switch gain compensation on. The third set is
         // bright enough to make it negative.
         const unsigned g[5][3] = {{128, 128, 128}, {100, 100, 100}, {200, 128, 90}, {60, 80, 50}, {125, 127, 128}};
         c.gainR = g[v][0], c.gainG = g[v][1], c.gainB = g[v][2];
       }},
      {"depth", 2, [](Case& c, int v) { c.twelve = v; }},
      {"camera", 2, [](Case& c, int v) { c.monoCamera = v; }},
      {"width", int(std::size(widths)), [=](Case& c, int v) { c.w = widths[v]; }},
      {"height", 3, [](Case& c, int v) { c.h = v == 0 ? 8 : v == 1 ? 10 : 4; }},
      // A matrix with coefficients beyond 16 bits takes the 32-bit multiplies.
      {"extras", 4, [](Case& c, int v) {
         // Each row sums to 256, so neutral input stays neutral.
         if (v == 1) c.matrix = {300, -30, -14, -20, 290, -14, -10, -40, 306}, c.monochrome = false;
         if (v == 2) c.monochrome = true, c.blackLevel = 12;
         if (v == 3) c.matrix = {40000, -39790, 0, -20, 290, -14, 0, -70000, 70300};
       }},
  };
}

// Greedy all-pairs cover, deterministic.
std::vector<std::vector<int>> PairwiseRows(const std::vector<Dimension>& dims) {
  // An entry {i, a, j, b} means value a of dimension i together with value b of dimension j, with
  // i < j so that each pair is stored once.
  std::set<std::array<int, 4>> uncovered;
  for (size_t i = 0; i < dims.size(); ++i)
    for (size_t j = i + 1; j < dims.size(); ++j)
      for (int a = 0; a < dims[i].size; ++a)
        for (int b = 0; b < dims[j].size; ++b) uncovered.insert({int(i), a, int(j), b});
  // The fixed seed gives the same rows on each run, so a failing case can be reproduced.
  std::mt19937 rng(2024);
  std::vector<std::vector<int>> rows;
  while (!uncovered.empty()) {
    std::vector<int> best;
    size_t bestGain = 0;
    for (int t = 0; t < 60; ++t) {
      std::vector<int> row(dims.size());
      // Seed each candidate with one uncovered pair so every pass makes progress.
      auto it = uncovered.begin();
      std::advance(it, long(rng() % uncovered.size()));
      for (size_t d = 0; d < dims.size(); ++d) row[d] = int(rng() % unsigned(dims[d].size));
      // Overwrites the random values with the chosen pair, so every candidate covers at least one
      // open pair. best is therefore never empty and the outer loop ends.
      row[size_t((*it)[0])] = (*it)[1];
      row[size_t((*it)[2])] = (*it)[3];
      size_t gain = 0;
      for (size_t i = 0; i < dims.size(); ++i)
        for (size_t j = i + 1; j < dims.size(); ++j) gain += uncovered.count({int(i), row[i], int(j), row[j]});
      // Strictly greater keeps the first of equal candidates.
      if (gain > bestGain) bestGain = gain, best = row;
    }
    for (size_t i = 0; i < dims.size(); ++i)
      for (size_t j = i + 1; j < dims.size(); ++j) uncovered.erase({int(i), best[i], int(j), best[j]});
    rows.push_back(best);
  }
  return rows;
}

TEST(IspVector, MatchesTheScalarModelOverAPairwiseTable) {
  if (!VectorAvailable()) GTEST_SKIP() << "CPU without SSE4.1/SSSE3";
  const auto dims = Dimensions();
  const auto rows = PairwiseRows(dims);
  uint32_t seed = 1;
  for (const auto& row : rows) {
    Case c;
    c.avg = {96, 110, 120, 70};
    c.seed = seed++;
    for (size_t d = 0; d < dims.size(); ++d) dims[d].apply(c, row[d]);
    // Height 4 has only a first and a last pair and neither is sharpened. Eight lines give two
    // inner pairs for the filter to work on.
    if (c.sharpness) c.h = std::max(c.h, 8);
    ExpectModelMatch(c);
    // A fatal assertion leaves only the helper that raised it, so the loop has to check for
    // itself.
    if (HasFatalFailure()) return;
  }
  RecordProperty("cases", int(rows.size()));
}

TEST(IspVector, MatchesTheScalarModelOnAFullSizeFrame) {
  if (!VectorAvailable()) GTEST_SKIP() << "CPU without SSE4.1/SSSE3";
  Case c;
  c.w = 1920;
  c.h = 1080;
  c.out = CAMERA_MEDIA_TYPE_BGR8;
  c.gainR = 150, c.gainG = 128, c.gainB = 180;
  c.matrix = {300, -30, -14, -20, 290, -14, -10, -40, 306};
  c.gamma = 60;
  c.contrast = 58;
  c.sharpness = 20;
  c.dead = true;
  c.avg = {100, 120, 118, 90};
  ExpectModelMatch(c);
}

// ---- the vector path's own edge cases ---------------------------------------------------

Output Flat(Case c, std::function<int(int y, int x)> sample, int level = 6) {
  std::vector<uint16_t> s(size_t(c.w) * c.h);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) s[size_t(y) * c.w + x] = uint16_t(sample(y, x));
  return RunIsp(c, s, level);
}

TEST(IspVector, RefusedOutputFormatsWriteNothing) {
  if (!VectorAvailable()) GTEST_SKIP();
  for (uint32_t format : {0x02300014u, 0x02180017u, CAMERA_MEDIA_TYPE_MONO12}) {
    Case c;
    c.out = format;
    CameraISP isp;
    _tDevLoadMode s = SettingsOf(c);
    isp.CameraISPInit(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(isp.IspForceSimdLevel(6), 6);
    // Room for the widest format in the list, 0x02300014 with 0x30 = 48 bits or 6 bytes per pixel.
    std::vector<uint8_t> in(16 * 8, 50), out(16 * 8 * 6, 0xEE);
    _stImageInfo info{16, 8, 128, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0}, res;
    // The pattern shows that a refused call leaves the result structure alone as well as the
    // pixels.
    std::memset(&res, 0x5A, sizeof(res));
    EXPECT_EQ(isp.ISPProcess(&info, in.data(), &res, out.data(), 128, 128, 128), -4) << std::hex << format;
    EXPECT_EQ(res.uBytes, 0x5A5A5A5Au);
    for (uint8_t v : out) ASSERT_EQ(v, 0xEE);
  }
}

TEST(IspVector, GreenBalancingThreshold) {
  if (!VectorAvailable()) GTEST_SKIP();
  // Gr and Gb 20 apart; red and blue far from each other and from the greens.
  for (auto [gr, balanced] : {std::pair{168, true}, std::pair{167, false}}) {
    Case c;
    c.out = CAMERA_MEDIA_TYPE_RGB8;
    const Output o = Flat(c, [&](int y, int x) {
      if (y % 2 == 0) return x % 2 == 0 ? gr : 100;
      return x % 2 == 0 ? 50 : gr - 20;
    });
    ASSERT_EQ(o.rc, 0);
    // Balanced, 168 and 148 give 158 on both lines. Unbalanced, each line keeps its own green,
    // since the first pair is written without interpolation.
    const int g0 = balanced ? (gr + gr - 20 + 1) / 2 : gr;  // row 0 carries its own Gr
    EXPECT_EQ(o.pixels[1], g0) << gr;
    EXPECT_EQ(o.pixels[size_t(c.w) * 3 + 1], balanced ? g0 : gr - 20) << gr;
  }
}

TEST(IspVector, GainCompensationUsesAScaleOf128) {
  if (!VectorAvailable()) GTEST_SKIP();
  Case c;
  c.gainR = c.gainG = c.gainB = 100;  // c = 28, F = 156
  const Output v = Flat(c, [](int, int) { return 100; });
  const Output p = Flat(c, [](int, int) { return 100; }, 0);
  EXPECT_EQ(v.pixels[0], (78 * 156) >> 7);  // 95
  EXPECT_EQ(p.pixels[0], 78 * 121 / 100);   // the plain path: 94
  c.gainR = c.gainG = c.gainB = 128;        // c = 0: none
  EXPECT_EQ(Flat(c, [](int, int) { return 100; }).pixels[0], 100);
}

TEST(IspVector, DeadPixelThresholdAndBlocks) {
  if (!VectorAvailable()) GTEST_SKIP();
  struct Row {
    // At width 24 only columns 8 to 15 are corrected. Row 4 lies in an inner line pair, so the
    // column and the excess alone decide the outcome.
    int x, excess;
    bool replaced;
  } rows[] = {{10, 31, true}, {10, 30, false}, {4, 150, false} /* first block */, {17, 100, false} /* last blocks */};
  for (const auto& r : rows) {
    Case c;
    c.w = 24;
    c.h = 8;
    c.dead = true;
    const Output o = Flat(c, [&](int y, int x) { return (y == 4 && x == r.x) ? 60 + r.excess : 60; });
    EXPECT_EQ(o.input[size_t(4 * 24 + r.x)], r.replaced ? 60 : 60 + r.excess) << r.x << " +" << r.excess;
  }
}

TEST(IspVector, MirrorsAndGray) {
  if (!VectorAvailable()) GTEST_SKIP();
  Case c;
  c.w = 18;
  c.h = 10;
  c.out = CAMERA_MEDIA_TYPE_RGB8;
  const auto scene = Scene(c);
  const Output plainOut = RunIsp(c, scene, 6);
  Case h = c;
  h.mirrorH = true;
  Case v = c;
  v.mirrorV = true;
  const Output mh = RunIsp(h, scene, 6), mv = RunIsp(v, scene, 6);
  for (int y = 0; y < c.h; ++y) {
    // Compares one pixel per row: the first of the mirrored row with the last of the plain one.
    // The vertical check below compares whole rows.
    EXPECT_EQ(std::memcmp(&mh.pixels[size_t(y * c.w) * 3], &plainOut.pixels[size_t(y * c.w + c.w - 1) * 3], 3), 0);
    EXPECT_EQ(std::memcmp(&mv.pixels[size_t((c.h - 1 - y) * c.w) * 3], &plainOut.pixels[size_t(y * c.w) * 3],
                          size_t(c.w) * 3), 0);
  }
  Case g = c;
  g.saturation = 0;
  const Output gray = RunIsp(g, scene, 6);
  for (size_t i = 0; i < gray.pixels.size(); i += 3) {
    ASSERT_EQ(gray.pixels[i], gray.pixels[i + 1]);
    ASSERT_EQ(gray.pixels[i], gray.pixels[i + 2]);
  }
}

// ---- border kernels -------------------------------------------------------------------

struct KernelIsp {
  explicit KernelIsp(int contrast = 50, bool mirrorH = false, bool mirrorV = false, int mono = 0) {
    Case c;
    c.contrast = contrast;
    c.mirrorH = mirrorH;
    c.mirrorV = mirrorV;
    _tDevLoadMode s = SettingsOf(c);
    isp.CameraISPInit(&s, mono, 0, CAMERA_MEDIA_TYPE_BAYGR8);
    // Zero averages make contrast a plain multiplication, so expected values are just the input
    // times the factor.
    isp.IspSetAvgRGB(0, 0, 0, 0);
  }
  CameraISP isp;
};

TEST(IspVectorKernels, CellAndLinePairExamples) {
  if (!VectorAvailable()) GTEST_SKIP();
  KernelIsp k;
  short pair[4] = {10, 200, 50, 30};  // Gr R / B Gb, width 2
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof(out));
  k.isp.IspBayerToBayerDoubleLine_SSE_Src16(pair, out, 2, 8, 3, 20, 1);
  const uint8_t first[6] = {200, 10, 50, 200, 10, 50}, second[6] = {200, 30, 50, 200, 30, 50};
  EXPECT_EQ(std::memcmp(out, first, 6), 0);
  EXPECT_EQ(std::memcmp(out + 8, second, 6), 0);
  // The lines are 8 bytes apart but hold only 6 bytes of pixels, so the gap must stay untouched.
  EXPECT_EQ(out[6], 0xEE);
  std::memset(out, 0xEE, sizeof(out));
  k.isp.IspBayerToBayer2X2_SSE_Src16(pair, out, 0, 2, 3, 20, 1);
  const uint8_t cell[6] = {200, 10, 50, 200, 20, 50};
  EXPECT_EQ(std::memcmp(out, cell, 6), 0);
  k.isp.IspBayerToBayer2X2_SSE_Src16(pair + 2, out, 1, 2, 3, 20, 1);
  const uint8_t cell1[6] = {200, 20, 50, 200, 30, 50};
  EXPECT_EQ(std::memcmp(out, cell1, 6), 0);
}

TEST(IspVectorKernels, ContrastRoundsInTheLinePairKernelAndTruncatesInTheCellKernel) {
  if (!VectorAvailable()) GTEST_SKIP();
  KernelIsp k(75);  // f = 1.5
  // Only red is set, and with layout 20 it is the first output byte.
  short pair[4] = {0, 5, 0, 0};
  uint8_t out[16] = {};
  k.isp.IspBayerToBayerDoubleLine_SSE_Src16(pair, out, 2, 8, 3, 20, 1);
  EXPECT_EQ(out[0], 8);  // 7.5 to even
  k.isp.IspBayerToBayer2X2_SSE_Src16(pair, out, 0, 2, 3, 20, 1);
  EXPECT_EQ(out[0], 7);
  short odd[4] = {0, 3, 0, 0};  // 4.5: ties go to the even 4
  k.isp.IspBayerToBayerDoubleLine_SSE_Src16(odd, out, 2, 8, 3, 20, 1);
  EXPECT_EQ(out[0], 4);
}

TEST(IspVectorKernels, LinePairMirrorsAndMono) {
  if (!VectorAvailable()) GTEST_SKIP();
  short rows[16];
  for (int i = 0; i < 16; ++i) rows[i] = short(10 * i);
  {
    KernelIsp k(50, false, true);
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof(out));
    // The destination points at the second 32-byte line because the vertical mirror steps
    // backwards from it.
    k.isp.IspBayerToBayerDoubleLine_SSE_Src16(rows, out + 32, 8, 32, 1, 0, 0);
    EXPECT_NE(out[32], 0xEE) << "first source row at dst";
    EXPECT_NE(out[0], 0xEE) << "second source row one line above";
  }
  {
    KernelIsp k(50, true, false, 1);  // mono camera, mirrored
    CameraISP& isp = k.isp;
    // A frame sets iChannels; a mono camera's samples stand for themselves.
    std::vector<uint8_t> frame(8 * 4, 40), res(8 * 4);
    _stImageInfo info{8, 4, 32, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0}, o{};
    // KernelIsp starts with a 3-byte format, while res has one byte per pixel for this 8 by 4
    // frame.
    isp.ISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_MONO8);
    ASSERT_EQ(isp.ISPProcess(&info, frame.data(), &o, res.data(), 128, 128, 128), 0);
    uint8_t out[16];
    isp.IspBayerToBayerDoubleLine_SSE_Src16(rows, out, 8, 8, 1, 0, 0);
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(out[x], rows[7 - x]) << x;
      EXPECT_EQ(out[8 + x], rows[15 - x]) << x;
    }
  }
}

// ---- where plain and vector agree --------------------------------------------------------

TEST(IspVector, AgreesWithThePlainPathOnPerChannelConstantFields) {
  // With one constant value per channel, every interpolation returns that value, so different
  // filters must still agree. Contrast stays neutral because the kernels round it differently.
  if (!VectorAvailable()) GTEST_SKIP();
  const uint32_t layouts[] = {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8};
  int n = 0;
  for (uint32_t layout : layouts) {
    for (int mirror = 0; mirror < 4; ++mirror) {
      for (bool twelve : {false, true}) {
        for (int w : {8, 14, 22}) {
          Case c;
          c.w = w;
          c.h = 10;
          c.out = layout;
          c.twelve = twelve;
          c.mirrorH = mirror & 1;
          c.mirrorV = mirror >> 1;
          // The weakest gains used here, 150/128/128, give a weighted sum of 34312, above 32640,
          // so compensation stays off. The two paths scale it differently.
          c.gainR = 150 + unsigned(n % 3) * 20;
          c.gainB = 128 + unsigned(n % 5) * 10;
          c.saturation = n % 2 ? 128 : 170;
          c.gamma = n % 3 ? 100 : 70;
          c.matrix = {280, -20, -4, -10, 270, -4, -6, -30, 292};
          // Both green positions hold 90, so balancing changes nothing. Across the 72 cases red
          // runs from 120 to 191 and blue from 40 to 111.
          const int r = 120 + n, g = 90, b = 40 + n;
          auto field = [&](int y, int x) {
            const int v = (y % 2 == 0) ? (x % 2 == 0 ? g : r) : (x % 2 == 0 ? b : g);
            return twelve ? v << 4 : v;
          };
          const Output vec = Flat(c, field, 6), plain = Flat(c, field, 0);
          EXPECT_EQ(vec.pixels, plain.pixels) << c.Name();
          ++n;
        }
      }
    }
  }
}

}  // namespace
