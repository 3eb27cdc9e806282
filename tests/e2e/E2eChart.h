// What the end-to-end tests read off the test chart the simulated cameras
// show, through the exports only: the mean colour of each patch where the
// chart's layout puts it (mirrored when asked), compared with the chart's
// own colours, in processed frames and in snapshot files read back by a
// decoder that is not ours. Shared by the GigE and the USB chart tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ExternalDecoders.h"
#include "sim/common/TestChart.h"
#include "tavo_camera_sdk.h"

namespace tavo_e2e {

// An 8-bit image: B, G, R (processed frames), R, G, B (Pillow) or grey.
struct ChartImage {
  enum class Order { kBgr, kRgb, kGrey };
  const uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  Order order = Order::kBgr;
};

struct ChartMirror {
  bool h = false, v = false;
};

struct MeanColour {
  double r = 0, g = 0, b = 0;
};

// Where a patch of the chart lands in a frame mirrored as asked.
inline tavo_sim::ChartRect MirroredArea(const tavo_sim::ChartRect& a, ChartMirror m) {
  tavo_sim::ChartRect r = a;
  if (m.h) r.x0 = 1.0 - a.x1, r.x1 = 1.0 - a.x0;
  if (m.v) r.y0 = 1.0 - a.y1, r.y1 = 1.0 - a.y0;
  return r;
}

// Mean colour over the middle of a patch (its inner half each way: edges
// blur in demosaicking).
inline MeanColour PatchMean(const ChartImage& img, const tavo_sim::ChartRect& area) {
  auto at = [](double fraction, uint32_t size) { return uint32_t(std::lround(fraction * size)); };
  const uint32_t x0 = at(area.x0, img.width), x1 = at(area.x1, img.width);
  const uint32_t y0 = at(area.y0, img.height), y1 = at(area.y1, img.height);
  const uint32_t cx0 = x0 + (x1 - x0) / 4, cx1 = x1 - (x1 - x0) / 4;
  const uint32_t cy0 = y0 + (y1 - y0) / 4, cy1 = y1 - (y1 - y0) / 4;
  const size_t channels = img.order == ChartImage::Order::kGrey ? 1 : 3;
  double sum[3] = {0, 0, 0};
  size_t n = 0;
  for (uint32_t y = cy0; y < cy1 && y < img.height; ++y)
    for (uint32_t x = cx0; x < cx1 && x < img.width; ++x, ++n) {
      const uint8_t* p = img.pixels + (size_t{y} * img.width + x) * channels;
      for (size_t c = 0; c < 3; ++c) sum[c] += p[channels == 1 ? 0 : c];
    }
  if (n == 0) return {};
  for (double& s : sum) s /= double(n);
  if (img.order == ChartImage::Order::kBgr) return {sum[2], sum[1], sum[0]};
  return {sum[0], sum[1], sum[2]};
}

// One patch of the chart: where it is and what it reflects.
struct ChartCheck {
  std::string name;
  tavo_sim::ChartRect area;
  tavo_sim::ChartRgb colour;
};

inline std::vector<ChartCheck> ChartPatches() {
  std::vector<ChartCheck> all;
  for (const tavo_sim::ChartPatch& p : tavo_sim::kChartColours) all.push_back({p.name, p.area, p.colour});
  for (size_t i = 0; i < tavo_sim::kChartRampSteps; ++i) {
    const tavo_sim::ChartPatch s = tavo_sim::ChartRampStep(i);
    all.push_back({"ramp step " + std::to_string(i), s.area, s.colour});
  }
  all.push_back({"black", tavo_sim::kChartBlack.area, tavo_sim::kChartBlack.colour});
  all.push_back({"white", tavo_sim::kChartWhite.area, tavo_sim::kChartWhite.colour});
  return all;
}

// Colour patches, ramp, black and white where the chart has them, mirrored
// as asked: a neutral picture scaled so that white ink reads as the white
// patch's green, each channel within `tolerance` (of 255) of the chart's
// reflectance times that scale. A grey image compares its one value with
// the patch's grey as a mono sensor sees it under the chart's light.
inline void ExpectChart(const ChartImage& img, ChartMirror m, double tolerance) {
  using namespace tavo_sim;
  const MeanColour white = PatchMean(img, MirroredArea(kChartWhite.area, m));
  const bool grey = img.order == ChartImage::Order::kGrey;
  auto monoOf = [](const ChartRgb& c) {
    return c.r * kChartWarmLight.r * kChartMonoResponse.r +
           c.g * kChartWarmLight.g * kChartMonoResponse.g +
           c.b * kChartWarmLight.b * kChartMonoResponse.b;
  };
  const double scale = white.g / (grey ? monoOf(kChartWhiteInk) : kChartWhiteInk.g);
  ASSERT_GT(white.g, 60.0) << "no white patch where the chart has it";
  for (const ChartCheck& p : ChartPatches()) {
    const MeanColour got = PatchMean(img, MirroredArea(p.area, m));
    if (grey) {
      EXPECT_NEAR(got.g, monoOf(p.colour) * scale, tolerance) << p.name;
      continue;
    }
    EXPECT_NEAR(got.r, p.colour.r * scale, tolerance) << p.name << " red";
    EXPECT_NEAR(got.g, p.colour.g * scale, tolerance) << p.name << " green";
    EXPECT_NEAR(got.b, p.colour.b * scale, tolerance) << p.name << " blue";
  }
}

// The ramp's steps rise left to right (right to left when mirrored), each
// by at least half the chart's step.
inline void ExpectRampRises(const ChartImage& img, ChartMirror m = ChartMirror()) {
  using namespace tavo_sim;
  const MeanColour white = PatchMean(img, MirroredArea(kChartWhite.area, m));
  const MeanColour black = PatchMean(img, MirroredArea(kChartBlack.area, m));
  const double step = (white.g - black.g) / (kChartRampSteps - 1);
  ASSERT_GT(step, 4.0) << "white " << white.g << " black " << black.g;
  double last = -1e9;
  for (size_t i = 0; i < kChartRampSteps; ++i) {
    const MeanColour s = PatchMean(img, MirroredArea(ChartRampStep(i).area, m));
    EXPECT_GT(s.g, last + step / 2) << "ramp step " << i;
    last = s.g;
  }
}

// The next processed frame, copied (a few tries while the stream starts);
// `skip` frames are fetched and dropped first, so that settings just made
// hold.
inline std::vector<uint8_t> ProcessedChartFrame(void* h, _stImageInfo* info, int skip = 1) {
  std::vector<uint8_t> out;
  for (int i = 0, got = 0; i < 10 + skip && got <= skip; ++i) {
    const unsigned char* image = CameraGetImageBufferEx(h, info, 2000);
    if (!image) continue;
    if (got++ == skip) out.assign(image, image + info->uBytes);
  }
  return out;
}

inline ChartImage BgrView(const std::vector<uint8_t>& bgr, const _stImageInfo& info) {
  return ChartImage{bgr.data(), info.uWidth, info.uHeight, ChartImage::Order::kBgr};
}

// The tolerance (of 255) on patch means after one-push white balance: the
// gains come in steps of 1/128 from a white point that includes the
// ripple, and demosaicking leaves a little of the neighbours.
constexpr double kChartTolerance = 10.0;

// One-push white balance on a manual-white-balance camera that streams:
// the request is served by the next frame processed. Returns the gains
// (percent) it got.
inline std::vector<int> OnePushWhiteBalance(void* h) {
  EXPECT_EQ(CameraSetOnceWB(h), CAMERA_STATUS_SUCCESS);
  _stImageInfo info;
  ProcessedChartFrame(h, &info, 2);
  unsigned short r = 0, g = 0, b = 0;
  EXPECT_EQ(CameraGetGain(h, &r, &g, &b), CAMERA_STATUS_SUCCESS);
  return {r, g, b};
}

// The checks each transport runs on an open, streaming colour camera; the
// sensor set to `sensorFormat` first when it is not 0.
inline void ExpectWhiteBalancedChart(void* h, unsigned sensorFormat = 0) {
  if (sensorFormat != 0) {
    ASSERT_EQ(CameraSetSensorOutPixelFormat(h, sensorFormat), CAMERA_STATUS_SUCCESS);
    unsigned now = 0;
    ASSERT_EQ(CameraGetSensorOutPixelFormat(h, &now), CAMERA_STATUS_SUCCESS);
    ASSERT_EQ(now, sensorFormat);
  }
  const std::vector<int> gains = OnePushWhiteBalance(h);
  // The warm light (1.0, 0.8, 0.4) wants red down and blue up against green.
  EXPECT_NEAR(gains[0], 80, 6);
  EXPECT_EQ(gains[1], 100);
  EXPECT_NEAR(gains[2], 200, 12);
  _stImageInfo info;
  const std::vector<uint8_t> bgr = ProcessedChartFrame(h, &info);
  ASSERT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
  ASSERT_EQ(bgr.size(), size_t{info.uWidth} * info.uHeight * 3);
  ExpectChart(BgrView(bgr, info), ChartMirror(), kChartTolerance);
  ExpectRampRises(BgrView(bgr, info));
}

inline void ExpectMirroredChart(void* h) {
  OnePushWhiteBalance(h);
  const ChartMirror rows[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const ChartMirror& m : rows) {
    SCOPED_TRACE(::testing::Message() << "mirror h " << m.h << " v " << m.v);
    ASSERT_EQ(CameraSetMirror(h, 0, m.h), CAMERA_STATUS_SUCCESS);
    ASSERT_EQ(CameraSetMirror(h, 1, m.v), CAMERA_STATUS_SUCCESS);
    _stImageInfo info;
    const std::vector<uint8_t> bgr = ProcessedChartFrame(h, &info);
    ASSERT_EQ(bgr.size(), size_t{info.uWidth} * info.uHeight * 3);
    ExpectChart(BgrView(bgr, info), m, kChartTolerance);
    ExpectRampRises(BgrView(bgr, info), m);
  }
}

// BMP (type 2) and PNG (type 8) snapshots of a processed frame, read back by
// Pillow: the chart stands upright, red patch top-left.
inline void ExpectChartSnapshots(void* h, const std::string& dir) {
  OnePushWhiteBalance(h);
  _stImageInfo info;
  const std::vector<uint8_t> bgr = ProcessedChartFrame(h, &info);
  ASSERT_EQ(bgr.size(), size_t{info.uWidth} * info.uHeight * 3);
  struct Row {
    unsigned type;
    const char* extension;
  } rows[] = {{2, ".bmp"}, {8, ".png"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension);
    const std::string base = dir + "/chart";
    ASSERT_EQ(CameraSaveImage(h, base.c_str(), bgr.data(), &info, row.type, 0), CAMERA_STATUS_SUCCESS);
    const tavo_test::DecodedImage d = tavo_test::DecodeImage("pil", base + row.extension);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.mode, "RGB");
    ASSERT_EQ(d.width, int(info.uWidth));
    ASSERT_EQ(d.height, int(info.uHeight));
    ASSERT_EQ(d.pixels.size(), bgr.size());
    const ChartImage img{d.pixels.data(), info.uWidth, info.uHeight, ChartImage::Order::kRgb};
    const MeanColour topLeft = PatchMean(img, tavo_sim::kChartColours[0].area);
    EXPECT_GT(topLeft.r, 3 * std::max(topLeft.g, topLeft.b)) << "red " << topLeft.r << " green "
                                                             << topLeft.g << " blue " << topLeft.b;
    ExpectChart(img, ChartMirror(), kChartTolerance);
    std::remove((base + row.extension).c_str());
  }
}

// A mono camera's processed Mono8 frame: the ramp and every patch in the
// grey a mono sensor makes of it.
inline void ExpectMonoChart(void* h) {
  ASSERT_EQ(CameraSetIspOutFormat(h, int(CAMERA_MEDIA_TYPE_MONO8)), CAMERA_STATUS_SUCCESS);
  _stImageInfo info;
  const std::vector<uint8_t> grey = ProcessedChartFrame(h, &info);
  ASSERT_EQ(info.uMediaType, CAMERA_MEDIA_TYPE_MONO8);
  ASSERT_EQ(grey.size(), size_t{info.uWidth} * info.uHeight);
  const ChartImage img{grey.data(), info.uWidth, info.uHeight, ChartImage::Order::kGrey};
  ExpectRampRises(img);
  ExpectChart(img, ChartMirror(), kChartTolerance);
}

}  // namespace tavo_e2e
