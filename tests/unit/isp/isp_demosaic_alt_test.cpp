// TEST_LABELS: unit
// TEST_TIMEOUT: 300
// The 8-bit border kernels equal the 16-bit line-pair and cell kernels fed
// the same samples, under every setting, on guarded frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IspTestFrames.h"

using isptest::GuardedBuffer;
using isptest::Neutral;
using tavo::isp::CpuHasVectorSets;

namespace {

struct Setting {
  int monoCamera, contrast, mirror, bpp, id, colourFlag;
  std::string Name(int w) const {
    return "w" + std::to_string(w) + " mono" + std::to_string(monoCamera) + " con" + std::to_string(contrast) +
           " mirror" + std::to_string(mirror) + " bpp" + std::to_string(bpp) + " id" + std::to_string(id) +
           " colour" + std::to_string(colourFlag);
  }
};

struct Kernels {
  explicit Kernels(const Setting& s) {
    _tDevLoadMode m = Neutral(CAMERA_MEDIA_TYPE_BGR8);
    m.iContrast = s.contrast;
    m.bMirrorH = s.mirror & 1;
    m.bMirrorV = (s.mirror & 2) != 0;
    isp.IspCreateCustomLuts();
    isp.CameraISPInit(&m, s.monoCamera, 0, CAMERA_MEDIA_TYPE_BAYGR8);
    isp.IspSetAvgRGB(90, 120, 131, 70);
    if (s.monoCamera) {  // the mono output sets iChannels 3, as a mono frame member does
      uint8_t in[4] = {}, out[4] = {};
      _stImageInfo info{2, 2, 4, CAMERA_MEDIA_TYPE_MONO8, 0, 0, 0};
      isp.IspMono_Out(in, out, &info);
    }
  }
  CameraISP isp;
};

std::vector<Setting> Settings() {
  std::vector<Setting> all;
  for (int mono : {0, 1})
    for (int contrast : {50, 75, 33})
      for (int mirror = 0; mirror < 4; ++mirror)
        for (int bpp : {1, 3, 4})
          for (int id : {20, 21})
            for (int colour : {0, 1})
              if (!(mono && colour)) all.push_back({mono, contrast, mirror, bpp, id, colour});
  return all;
}

TEST(IspDemosaicAlt, LinePairKernelEqualsSixteenBitKernel) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (int w : {2, 4, 6, 8, 10, 16, 18, 20, 22, 32, 34, 35, 38}) {
    const auto samples = isptest::Noise(size_t(2 * w), uint32_t(w), 8);
    for (const Setting& s : Settings()) {
      Kernels k(s);
      const size_t line = size_t(w) * size_t(s.bpp);
      const ptrdiff_t first = (s.mirror & 2) ? ptrdiff_t(line) : 0;
      GuardedBuffer frame(size_t(2 * w));
      for (size_t i = 0; i < samples.size(); ++i) frame.data()[i] = uint8_t(samples[i]);
      std::vector<int16_t> pair(samples.begin(), samples.end());
      GuardedBuffer out8(2 * line), out16(2 * line);
      std::memset(out8.data(), 0xEE, 2 * line);
      std::memset(out16.data(), 0xEE, 2 * line);
      k.isp.IspBayerToBayerDoubleLine(frame.data(), out8.data() + first, w, int(line), s.bpp, s.id, s.colourFlag);
      k.isp.IspBayerToBayerDoubleLine_SSE_Src16(pair.data(), out16.data() + first, w, int(line), s.bpp, s.id, s.colourFlag);
      ASSERT_EQ(std::memcmp(out8.data(), out16.data(), 2 * line), 0) << s.Name(w);
    }
  }
}

TEST(IspDemosaicAlt, CellKernelEqualsSixteenBitKernel) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  for (int w : {2, 4, 10, 18}) {
    const int h = 4;
    const auto samples = isptest::Noise(size_t(h * w), uint32_t(w + 100), 8);
    for (const Setting& s : Settings()) {
      Kernels k(s);
      GuardedBuffer frame(size_t(h * w));
      for (size_t i = 0; i < samples.size(); ++i) frame.data()[i] = uint8_t(samples[i]);
      std::vector<int16_t> wide(samples.begin(), samples.end());
      for (int row = 0; row < h; ++row) {
        for (int x : {0, w - 2}) {
          uint8_t out8[8], out16[8];
          std::memset(out8, 0xEE, sizeof(out8));
          std::memset(out16, 0xEE, sizeof(out16));
          const size_t at = size_t(row * w + x);
          k.isp.IspBayerToBayer2X2(frame.data() + at, out8, row, w, s.bpp, s.id, s.colourFlag);
          k.isp.IspBayerToBayer2X2_SSE_Src16(wide.data() + at, out16, row, w, s.bpp, s.id, s.colourFlag);
          ASSERT_EQ(std::memcmp(out8, out16, sizeof(out8)), 0) << s.Name(w) << " row " << row << " x " << x;
        }
      }
    }
  }
}

// Hand values of the 8-bit cell kernel on one cell: Gr 100, R 200, B 50, Gb 60.
TEST(IspDemosaicAlt, CellKernelValues) {
  if (!CpuHasVectorSets()) GTEST_SKIP() << "no SSE4.1/SSSE3";
  uint8_t frame[4] = {100, 200, 50, 60};
  struct Row {
    int row, bpp, id, colourFlag;
    std::vector<int> ex;
  } rows[] = {
      // Even row: (200, 100, 50), (200, (100 + 60) >> 1 = 80, 50).
      {0, 3, 20, 1, {200, 100, 50, 200, 80, 50}},
      {0, 3, 21, 1, {50, 100, 200, 50, 80, 200}},
      // Odd row: (200, 80, 50), (200, 60, 50).
      {1, 4, 20, 1, {200, 80, 50, 255, 200, 60, 50, 255}},
      // Gray: 31650 >> 8 = 123; with green 80: 28650 >> 8 = 111.
      {0, 1, 20, 0, {123, 111}},
      {0, 3, 7, 1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},  // unknown id: nothing written
  };
  for (const Row& r : rows) {
    Kernels k(Setting{0, 50, 0, r.bpp, r.id, r.colourFlag});
    std::vector<uint8_t> out(8, 0xEE);
    k.isp.IspBayerToBayer2X2(frame + (r.row ? 2 : 0), out.data(), r.row, 2, r.bpp, r.id, r.colourFlag);
    for (size_t i = 0; i < r.ex.size(); ++i) EXPECT_EQ(out[i], r.ex[i]) << "row " << r.row << " byte " << i;
  }
}

}  // namespace
