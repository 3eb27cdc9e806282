// TEST_LABELS: unit
// Luminance measurements of raw frames: plain mean, 3 x 3 weighted grid and
// the histogram range analysis, over the whole frame or the AE window.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isp/CameraExposure.h"
#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

namespace {

bool Wide(uint32_t media) {
  return media == CAMERA_MEDIA_TYPE_MONO12 || media == CAMERA_MEDIA_TYPE_BAYGR12;
}

// A raw frame with packed rows.
struct Frame {
  std::vector<uint8_t> data;
  _stImageInfo info{};

  Frame(uint32_t w, uint32_t h, uint32_t media) {
    const uint32_t bps = Wide(media) ? 2 : 1;
    data.assign(size_t{w} * h * bps, 0);
    info.uWidth = w;
    info.uHeight = h;
    info.uBytes = w * h * bps;
    info.uMediaType = media;
    info.dExposureTime = 1000.0;
    info.dLineTime = 10.0;
    info.uAnalogGain = 1000;
  }
  void Set(uint32_t x, uint32_t y, uint32_t v) {
    const size_t i = size_t{y} * info.uWidth + x;
    if (Wide(info.uMediaType)) {
      const uint16_t s = static_cast<uint16_t>(v);
      std::memcpy(&data[2 * i], &s, 2);
    } else {
      data[i] = static_cast<uint8_t>(v);
    }
  }
  void Fill(uint32_t v) {
    for (uint32_t y = 0; y < info.uHeight; ++y)
      for (uint32_t x = 0; x < info.uWidth; ++x) Set(x, y, v);
  }
  // GR Bayer: even rows Gr R, odd rows B Gb.
  void FillBayer(uint32_t gr, uint32_t r, uint32_t b, uint32_t gb) {
    for (uint32_t y = 0; y < info.uHeight; ++y)
      for (uint32_t x = 0; x < info.uWidth; ++x)
        Set(x, y, y % 2 == 0 ? (x % 2 == 0 ? gr : r) : (x % 2 == 0 ? b : gb));
  }
  uint8_t* Data() { return data.data(); }
};

// Runs one statistics mode directly (mode 1 without the window).
int Measure(CameraExposure& ae, Frame& f, int mode, uint8_t* y) {
  switch (mode) {
    case 0: return ae.StatisticsAvg(f.Data(), &f.info, y);
    case 1: return ae.StatisticsHist(f.Data(), &f.info, y);
    default: return ae.StatisticsWindow(f.Data(), &f.info, 0, y);
  }
}

struct UniformCase {
  const char* name;
  uint32_t media;
  uint32_t value;  // every sample
  int expect[3];   // modes 0, 1, 2
};

TEST(ExposureStatistics, UniformFramesInEveryModeAndFormat) {
  const UniformCase cases[] = {
      {"mono8 100", CAMERA_MEDIA_TYPE_MONO8, 100, {100, 100, 100}},
      // The coarse bin 79..81 counts as 79 in the histogram analysis.
      {"mono8 80", CAMERA_MEDIA_TYPE_MONO8, 80, {80, 79, 80}},
      {"mono8 0", CAMERA_MEDIA_TYPE_MONO8, 0, {0, 1, 0}},
      {"mono12 1600", CAMERA_MEDIA_TYPE_MONO12, 1600, {100, 100, 100}},
      // (76 + 150 + 29) x 200 / 256
      {"bayer8 200", CAMERA_MEDIA_TYPE_BAYGR8, 200, {199, 198, 199}},
      {"bayer12 3200", CAMERA_MEDIA_TYPE_BAYGR12, 3200, {199, 198, 199}},
      // Samples above 4095 are read as 4095: no assertion, no overflow.
      {"mono12 0xFFFF", CAMERA_MEDIA_TYPE_MONO12, 0xFFFF, {255, 253, 255}},
      {"bayer12 0xFFFF", CAMERA_MEDIA_TYPE_BAYGR12, 0xFFFF, {254, 252, 254}},
  };
  for (const auto& c : cases) {
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
      CameraExposure ae;
      Frame f(24, 18, c.media);
      f.Fill(c.value);
      uint8_t y = 77;
      ASSERT_EQ(Measure(ae, f, mode, &y), CAMERA_STATUS_SUCCESS);
      EXPECT_EQ(y, c.expect[mode]);
    }
  }
}

TEST(ExposureStatistics, BayerChannelsAveragesAndWhiteBalanceGains) {
  CameraExposure ae;
  Frame f(16, 12, CAMERA_MEDIA_TYPE_BAYGR8);
  f.FillBayer(100, 200, 50, 140);  // Gr, R, B, Gb
  uint8_t y = 0;
  // Mode 0: R 200, G (100 + 140) / 2, B 50.
  ASSERT_EQ(ae.StatisticsAvg(f.Data(), &f.info, &y), 0);
  EXPECT_EQ(y, (76 * 200 + 150 * 120 + 29 * 50) / 256);
  uint8_t r = 0, gr = 0, gb = 0, b = 0;
  ae.CE_GetCameraAvgRgb(&r, &gr, &gb, &b);
  EXPECT_EQ(r + gr + gb + b, 0) << "averages start at 0 and only mode 1 writes them";

  // Mode 1: each channel by its coarse bin (199, 100, 139, 49).
  ASSERT_EQ(ae.StatisticsHist(f.Data(), &f.info, &y), 0);
  EXPECT_EQ(y, (76 * 199 + 150 * ((100 + 139) / 2) + 29 * 49) / 256);
  ae.CE_GetCameraAvgRgb(&r, &gr, &gb, &b);
  EXPECT_EQ(r, 199);
  EXPECT_EQ(gr, 100);
  EXPECT_EQ(gb, 139);
  EXPECT_EQ(b, 49);

  // A red gain of 0.5 halves R; gains saturate at 255.
  ae.AEGetWhiteBalance(64, 128, 1024);
  ASSERT_EQ(ae.StatisticsHist(f.Data(), &f.info, &y), 0);
  ae.CE_GetCameraAvgRgb(&r, &gr, &gb, &b);
  EXPECT_EQ(r, 100);
  EXPECT_EQ(gr, 100);
  EXPECT_EQ(b, 253);
}

TEST(ExposureStatistics, HistogramDropsSmallRunsUnlessTheyReachTheTop) {
  struct Case {
    uint32_t highlight;
    int expect;
  } cases[] = {{200, 9}, {250, 12}};
  for (const auto& c : cases) {
    CameraExposure ae;
    Frame f(100, 10, CAMERA_MEDIA_TYPE_MONO8);  // 1000 pixels, 1 % highlight
    f.Fill(10);
    for (uint32_t x = 0; x < 10; ++x) f.Set(x, 0, c.highlight);
    uint8_t y = 0;
    ASSERT_EQ(ae.StatisticsHist(f.Data(), &f.info, &y), 0);
    EXPECT_EQ(y, c.expect) << c.highlight;
  }
}

// The range analysis on hand-made histograms of 1000 samples.
TEST(ExposureStatistics, RangeAnalysisGapsTopBinAndSlotOverwrite) {
  struct Sample {
    int luminance;
    unsigned count;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    int expectY;
    int expectRanges;
    CURY_RANGE last;  // start, end, mean, -, percent of the last record
  } cases[] = {
      // Coarse bins 3 and 7 with three sparse bins between: one range [3, 8].
      {"gap of three joins", {{10, 100}, {22, 100}, {250, 800}}, (20 * 16 + 80 * 250) / 100, 2,
       {249, 255, 250, 0, 80, 0}},
      // Four sparse bins close the range: [3, 4] and [8, 9] apart.
      {"gap of four splits", {{10, 100}, {25, 100}, {250, 800}}, (10 * 10 + 10 * 25 + 80 * 250) / 100,
       3, {249, 255, 250, 0, 80, 0}},
      // A fourth range overwrites the third slot.
      {"fourth range", {{10, 250}, {40, 250}, {70, 250}, {100, 250}},
       (25 * 10 + 25 * 40 + 25 * 100) / 100, 3, {99, 102, 100, 0, 25, 0}},
      {"nothing populated", {{10, 4}}, 0, 0, {-1, -1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned hist[RGBRANGE] = {};
    for (const auto& s : c.samples) hist[s.luminance] += s.count;
    const CURY_RANGE fresh = {-1, -1, 0, 0, 0, 1};
    CURY_RANGE ranges[3] = {fresh, fresh, fresh};
    uint8_t count = 99;
    CameraExposure ae;
    EXPECT_EQ(ae.CurY_StatisticsCalculate(1000, 1, hist, &count, ranges), c.expectY);
    EXPECT_EQ(count, c.expectRanges);
    const CURY_RANGE& r = ranges[c.expectRanges > 0 ? c.expectRanges - 1 : 0];
    EXPECT_EQ(r.iStart, c.last.iStart);
    EXPECT_EQ(r.iEnd, c.last.iEnd);
    EXPECT_EQ(r.iMean, c.last.iMean);
    EXPECT_EQ(r.iPercent, c.last.iPercent);
    EXPECT_EQ(r.iWeight, 1) << "the weight field is not written";
  }
  // No samples at all: luminance 0 and no range, no division.
  unsigned hist[RGBRANGE] = {};
  uint8_t count = 9;
  CameraExposure ae;
  EXPECT_EQ(ae.CurY_StatisticsCalculate(0, 0, hist, &count, nullptr), 0);
  EXPECT_EQ(count, 0);
}

TEST(ExposureStatistics, GridWeightsBlocksAndSharesLeftoverPixels) {
  CameraExposure ae;
  Frame f(11, 11, CAMERA_MEDIA_TYPE_MONO8);  // 3 x 3 blocks of 3 from (1, 1)
  f.Fill(255);
  for (uint32_t y = 1; y < 10; ++y)
    for (uint32_t x = 1; x < 10; ++x) f.Set(x, y, (x >= 4 && x < 7 && y >= 4 && y < 7) ? 160 : 0);
  uint8_t y = 0;
  ASSERT_EQ(ae.StatisticsWindow(f.Data(), &f.info, 0, &y), 0);
  EXPECT_EQ(y, 4 * 160 / 16);
  ASSERT_EQ(ae.StatisticsWindow(f.Data(), &f.info, 1, &y), 0);
  EXPECT_EQ(y, 255) << "without the division the total saturates";
}

TEST(ExposureStatistics, RefusedFramesLeaveTheResultUntouched) {
  CameraExposure ae;
  Frame rgb(8, 8, CAMERA_MEDIA_TYPE_RGB8);
  rgb.data.assign(8 * 8 * 3, 100);
  rgb.info.uBytes = 8 * 8 * 3;
  Frame tiny(2, 2, CAMERA_MEDIA_TYPE_MONO8);
  Frame tinyBayer(4, 4, CAMERA_MEDIA_TYPE_BAYGR8);
  Frame line(9, 1, CAMERA_MEDIA_TYPE_BAYGR8);
  Frame shortBuffer(8, 8, CAMERA_MEDIA_TYPE_MONO12);
  shortBuffer.info.uBytes = 8 * 8;  // one byte per sample: too small
  Frame empty(0, 0, CAMERA_MEDIA_TYPE_MONO8);
  struct Case {
    const char* name;
    Frame* frame;
    bool nullData;
    int mode;
    int expect;
    int expectY;  // 77 = untouched
  } cases[] = {
      {"null data mode 0", &tiny, true, 0, CAMERA_STATUS_PARAMETER_INVALID, 77},
      {"null data mode 1", &tiny, true, 1, CAMERA_STATUS_PARAMETER_INVALID, 77},
      {"null data mode 2", &tiny, true, 2, CAMERA_STATUS_PARAMETER_INVALID, 77},
      // Means and grids report 0 for a media type they cannot read.
      {"rgb mode 0", &rgb, false, 0, CAMERA_STATUS_NOT_SUPPORTED, 0},
      {"rgb mode 1", &rgb, false, 1, CAMERA_STATUS_NOT_SUPPORTED, 77},
      {"rgb mode 2", &rgb, false, 2, CAMERA_STATUS_NOT_SUPPORTED, 0},
      {"grid of a 2x2 frame", &tiny, false, 2, CAMERA_STATUS_PARAMETER_INVALID, 77},
      {"grid of a 4x4 bayer frame", &tinyBayer, false, 2, CAMERA_STATUS_PARAMETER_INVALID, 77},
      {"bayer mean of one row", &line, false, 0, CAMERA_STATUS_PARAMETER_INVALID, 77},
      {"short buffer", &shortBuffer, false, 1, CAMERA_STATUS_PARAMETER_INVALID, 77},
      {"empty frame", &empty, false, 0, CAMERA_STATUS_PARAMETER_INVALID, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t y = 77;
    uint8_t* data = c.nullData ? nullptr : c.frame->Data();
    int r;
    switch (c.mode) {
      case 0: r = ae.StatisticsAvg(data, &c.frame->info, &y); break;
      case 1: r = ae.StatisticsHist(data, &c.frame->info, &y); break;
      default: r = ae.StatisticsWindow(data, &c.frame->info, 0, &y); break;
    }
    EXPECT_EQ(r, c.expect);
    EXPECT_EQ(y, c.expectY);
    if (c.mode == 1) {
      EXPECT_EQ(ae.StatisticsReferWindow(data, &c.frame->info, &y), c.expect);
    }
  }
}

// Sums of very large frames do not wrap (255 x N passes 32 bits above
// 16.8 M pixels, count x 100 passes 31 bits above 21.5 M samples).
TEST(ExposureStatistics, LargeFramesDoNotOverflow) {
  CameraExposure ae;
  Frame f(4700, 4700, CAMERA_MEDIA_TYPE_MONO8);
  f.Fill(255);
  uint8_t y = 0;
  ASSERT_EQ(ae.StatisticsAvg(f.Data(), &f.info, &y), 0);
  EXPECT_EQ(y, 255);
  ASSERT_EQ(ae.StatisticsHist(f.Data(), &f.info, &y), 0);
  EXPECT_EQ(y, 253);
  f.info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
  ASSERT_EQ(ae.StatisticsAvg(f.Data(), &f.info, &y), 0);
  EXPECT_EQ(y, 254);
}

// --- the AE window (mode 1 through AEProcess with auto exposure off) --------

_tExpose Limits() { return _tExpose{0, 255, 1000, 16000, 1, 100000}; }

struct WindowFixture {
  CameraExposure ae;
  _tExpose limits = Limits();
  _tIspAe settings{};

  WindowFixture() {
    settings.uAeState = 0;
    settings.uAeTarget = 100;
    settings.dAeExposureMin = -1.0;
    settings.dAeExposureMax = -1.0;
    settings.iLightFrequency = 1;
    ae.CameraExposureInit(&limits, &settings, 0);
  }
  // The measured luminance of f with the window set (first frame after the
  // setter is measured because the counter starts at 2).
  uint8_t Measure(Frame& f, unsigned x, unsigned y, unsigned w, unsigned h) {
    ae.CameraExposureInit(&limits, &settings, 0);
    ae.CE_CameraSetAeWindow(x, y, w, h);
    unsigned lines = 0, gain = 0;
    EXPECT_EQ(ae.AEProcess(&f.info, f.Data(), 1, &lines, &gain), 0);
    uint8_t cur = 0;
    ae.CE_GetCameraCurY(&cur);
    return cur;
  }
};

TEST(ExposureStatistics, WindowsAreCutToTheFrame) {
  WindowFixture fx;
  Frame f(16, 16, CAMERA_MEDIA_TYPE_MONO8);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) f.Set(x, y, x < 8 ? 100 : 200);
  struct Case {
    const char* name;
    unsigned x, y, w, h;
    int expect;
  } cases[] = {
      {"left half", 0, 0, 8, 16, 100},
      {"right half", 8, 0, 8, 16, 199},
      // Hanging over the right edge: divided by the samples inside.
      {"over the right edge", 8, 4, 100, 100, 199},
      {"everything", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 149},
      // Starting beyond the frame: the whole frame.
      {"beyond the right edge", 16, 0, 8, 8, 149},
      {"beyond the bottom edge", 0, 40, 8, 8, 149},
      {"zero height", 0, 0, 8, 0, 149},
      {"huge position", 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF, 149},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fx.Measure(f, c.x, c.y, c.w, c.h), c.expect) << c.name;
  }
}

TEST(ExposureStatistics, OddWindowsKeepTheBayerPhase) {
  WindowFixture fx;
  Frame f(16, 16, CAMERA_MEDIA_TYPE_BAYGR8);
  f.FillBayer(100, 200, 50, 140);
  struct Case {
    const char* name;
    unsigned x, y, w, h;
  } cases[] = {
      {"even", 2, 2, 6, 6}, {"odd x", 3, 2, 6, 6}, {"odd x and y", 5, 7, 4, 5},
      // Too small to hold every channel: the whole frame is measured.
      {"one row", 4, 4, 2, 1}, {"one column", 3, 4, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.Measure(f, c.x, c.y, c.w, c.h);
    uint8_t r = 0, gr = 0, gb = 0, b = 0;
    fx.ae.CE_GetCameraAvgRgb(&r, &gr, &gb, &b);
    EXPECT_EQ(r, 199);
    EXPECT_EQ(gr, 100);
    EXPECT_EQ(gb, 139);
    EXPECT_EQ(b, 49);
  }
}

TEST(ExposureStatistics, BlackLevelIsSubtractedByTheHistogram) {
  WindowFixture fx;
  Frame f(16, 16, CAMERA_MEDIA_TYPE_MONO8);
  f.Fill(100);
  fx.ae.CameraSetBlackLevel(20);
  unsigned lines = 0, gain = 0;
  fx.ae.AEProcess(&f.info, f.Data(), 1, &lines, &gain);
  uint8_t y = 0;
  fx.ae.CE_GetCameraCurY(&y);
  EXPECT_EQ(y, 79);  // 80 in the coarse bin 79..81
}

}  // namespace
