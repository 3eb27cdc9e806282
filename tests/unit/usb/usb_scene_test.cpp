// TEST_LABELS: unit usb
// The simulated USB sensor's scene on its own: the test chart read through
// the colour filter the camera has (or none), at 8 bits and as 12 bits in
// two bytes, stamped so a reader can tell a torn frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/common/TestChart.h"
#include "sim/usb/UsbScene.h"

namespace {

using usbsim::BayerOrder;

constexpr uint32_t kW = 320, kH = 240;

// The top-left pixel of the 2 x 2 cell at the middle of a patch.
std::pair<uint32_t, uint32_t> MiddleCell(const tavo_sim::ChartRect& r) {
  const auto cols = tavo_sim::ChartColumns(r, kW), rows = tavo_sim::ChartRows(r, kH);
  return {((cols.begin + cols.end) / 2) & ~1u, ((rows.begin + rows.end) / 2) & ~1u};
}

TEST(UsbScene, ChartIsReadThroughTheSensorsColourFilter) {
  struct Row {
    BayerOrder order;
    bool mono;
    uint8_t bits;
    int redX, redY, blueX, blueY;  // in the 2 x 2 cell
  };
  const Row rows[] = {
      {BayerOrder::kRGGB, false, 8, 0, 0, 1, 1},
      {BayerOrder::kGRBG, false, 8, 1, 0, 0, 1},
      {BayerOrder::kGBRG, false, 8, 0, 1, 1, 0},
      {BayerOrder::kBGGR, false, 8, 1, 1, 0, 0},
      {BayerOrder::kGRBG, false, 12, 1, 0, 0, 1},
      {BayerOrder::kGRBG, true, 8, 0, 0, 0, 0},
      {BayerOrder::kGRBG, true, 12, 0, 0, 0, 0},
  };
  const auto red = MiddleCell(tavo_sim::kChartColours[0].area);
  const auto blue = MiddleCell(tavo_sim::kChartColours[2].area);
  const usbsim::RegisterFile none;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << int(r.order) << (r.mono ? " mono " : " colour ") << int(r.bits));
    usbsim::SceneConfig cfg;
    cfg.width = kW;
    cfg.bitsPerPixel = r.bits;
    cfg.order = r.order;
    cfg.mono = r.mono;
    cfg.level = 0.6;
    const size_t bpp = r.bits > 8 ? 2 : 1;
    cfg.fixedBytes = size_t{kW} * kH * bpp;
    usbsim::Scene scene(cfg);
    std::vector<uint8_t> img(cfg.fixedBytes);
    scene.Render(7, usbsim::RegisterView{none, none}, img.data(), img.size());
    uint32_t counter = 0;
    EXPECT_TRUE(usbsim::CheckFrame(img.data(), img.size(), &counter));
    EXPECT_EQ(counter, 7u);
    // On the 8-bit scale; 12-bit samples stay below 4096.
    auto at = [&](std::pair<uint32_t, uint32_t> cell, int x, int y) {
      const size_t i = (size_t{cell.second} + y) * kW + cell.first + x;
      if (bpp == 1) return int(img[i]);
      const int v = img[2 * i] | img[2 * i + 1] << 8;
      EXPECT_LT(v, 4096);
      return v / 16;
    };
    if (r.mono) {
      // The warm light through the red dye: 0.75 x 1.0 x 0.30 of it and a
      // little of the rest, at 60 % of the nominal exposure 1.33; the blue
      // dye passes less (the light is weak in blue).
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(at(red, i & 1, i >> 1), 52, 4) << i;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(at(blue, i & 1, i >> 1), 16, 4) << i;
      continue;
    }
    // 0.75 and 0.06 of the warm light's red (1.0) and blue (0.4) at 60 % of
    // the nominal exposure 1.33.
    EXPECT_NEAR(at(red, r.redX, r.redY), 153, 4);
    EXPECT_NEAR(at(red, r.blueX, r.blueY), 5, 4);
    EXPECT_NEAR(at(blue, r.redX, r.redY), 12, 4);
    EXPECT_NEAR(at(blue, r.blueX, r.blueY), 61, 4);
  }
}

}  // namespace
