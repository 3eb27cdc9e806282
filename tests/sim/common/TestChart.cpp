/*
 * Draws the chart as raw sensor samples, one row at a time. RenderChart copies rows into the
 * caller's buffer and gets each from a RowRenderer, which builds a row at its first use and keeps
 * it under a key holding all that makes rows differ. Patch positions come from ChartColumns,
 * ChartRows and ChartRampStep, which callers can use too, so a position worked out elsewhere
 * agrees with the rendered pixels.
 */
#include "sim/common/TestChart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace tavo_sim {
namespace {

constexpr uint32_t kRippleVariants = 16;
// Sample adds 2 * y modulo 16, so 8 rows make a full turn. The value must stay even as well, so
// that rows sharing a key also share their Bayer phase.
constexpr uint32_t kRippleRows = 8;  // the ripple of row y repeats at y + 8

enum class Lines { kNone, kVertical, kHorizontal };

// One patch in pixels.
struct Region {
  ChartSpan cols, rows;
  ChartRgb colour;
  Lines lines = Lines::kNone;
};

// The result is cut, not rounded: 0.33 of 640 is 211.2, which becomes 211 and then 210.
uint32_t EvenFloor(double fraction, uint32_t size) {
  const double at = std::clamp(fraction, 0.0, 1.0) * size;
  return std::min(static_cast<uint32_t>(at), size) & ~1u;
}

// The index of a region is its bit in the row key, and where regions overlap the later one wins.
// There are 20 of them, so bits 0 to 19 are taken.
std::vector<Region> Regions(uint32_t width, uint32_t height) {
  std::vector<Region> out;
  auto add = [&](const ChartRect& r, const ChartRgb& c, Lines lines) {
    out.push_back(Region{ChartColumns(r, width), ChartRows(r, height), c, lines});
  };
  for (const ChartPatch& p : kChartColours) add(p.area, p.colour, Lines::kNone);
  for (size_t i = 0; i < kChartRampSteps; ++i) {
    const ChartPatch step = ChartRampStep(i);
    add(step.area, step.colour, Lines::kNone);
  }
  add(kChartBlack.area, kChartBlack.colour, Lines::kNone);
  add(kChartWhite.area, kChartWhite.colour, Lines::kNone);
  add(kChartVerticalLines, kChartWhiteInk, Lines::kVertical);
  add(kChartHorizontalLines, kChartWhiteInk, Lines::kHorizontal);
  return out;
}

bool Covers(const ChartSpan& s, uint32_t v) { return v >= s.begin && v < s.end; }

// Line `offset` pixels into a line-pair block: white ink on even lines.
bool DarkLine(uint32_t offset) { return (offset / kChartLineWidth) & 1; }

// Colour (0 R, 1 G, 2 B) of pixel (x, y) in a Bayer mosaic.
int SiteColour(ChartMosaic m, uint32_t x, uint32_t y) {
  // Rows follow the order of ChartMosaic. kMono has no row, so callers must branch before asking.
  // In GRBG, pixel (0, 1) has index 2 and is blue.
  static constexpr int kCells[4][4] = {
      {0, 1, 1, 2},  // RGGB
      {1, 0, 2, 1},  // GRBG
      {1, 2, 0, 1},  // GBRG
      {2, 1, 1, 0},  // BGGR
  };
  return kCells[static_cast<int>(m)][(y & 1) * 2 + (x & 1)];
}

// Serves one frame only: it keeps a reference to the frame, and the key holds neither size,
// exposure nor variant, so the frame must outlive the renderer and stay unchanged.
class RowRenderer {
 public:
  // Depths outside 8 to 16 are clamped. For 10 bits full scale is 1023 and the ripple unit 4,
  // which keeps the ripple's share of full scale about equal at every depth.
  RowRenderer(const ChartFrame& f, size_t bytesPerPixel)
      : f_(f), bpp_(bytesPerPixel), regions_(Regions(f.width, f.height)),
        full_(static_cast<double>((1u << std::clamp(f.bits, 8u, 16u)) - 1)),
        rippleUnit_(1u << (std::clamp(f.bits, 8u, 16u) - 8)) {}

  // The bytes of row y, shared by every row that sees the same patches in
  // the same mosaic and ripple phase.
  const std::vector<uint8_t>& Row(uint32_t y) {
    // Key layout: regions from bit 0, the dark-line flag at bit 32, the ripple phase from bit 40.
    // A new region must not reach bit 32.
    uint64_t key = static_cast<uint64_t>(y % kRippleRows) << 40;
    for (size_t i = 0; i < regions_.size(); ++i) {
      const Region& r = regions_[i];
      if (!Covers(r.rows, y)) continue;
      key |= uint64_t{1} << i;
      // One flag is enough because a single region has horizontal lines. Vertical lines depend on
      // x alone and look the same in every row.
      if (r.lines == Lines::kHorizontal && DarkLine(y - r.rows.begin)) key |= uint64_t{1} << 32;
    }
    auto it = rows_.find(key);
    if (it == rows_.end()) it = rows_.emplace(key, Build(y)).first;
    return it->second;
  }

 private:
  std::vector<uint8_t> Build(uint32_t y) const {
    std::vector<ChartRgb> seen(f_.width, kChartCard);
    for (const Region& r : regions_) {
      if (!Covers(r.rows, y)) continue;
      for (uint32_t x = r.cols.begin; x < r.cols.end && x < f_.width; ++x) {
        bool dark = false;
        if (r.lines == Lines::kVertical) dark = DarkLine(x - r.cols.begin);
        if (r.lines == Lines::kHorizontal) dark = DarkLine(y - r.rows.begin);
        seen[x] = dark ? kChartBlackInk : r.colour;
      }
    }
    std::vector<uint8_t> row(size_t{f_.width} * bpp_);
    for (uint32_t x = 0; x < f_.width; ++x) {
      const uint32_t v = Sample(seen[x], x, y);
      if (bpp_ == 1) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        row[2 * size_t{x}] = static_cast<uint8_t>(v);
        row[2 * size_t{x} + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    return row;
  }

  // Light, exposure and full scale multiply the reflectance. The card's green at exposure 1.33 and
  // 8 bits is 0.50 * 0.80 * 1.33 * 255 = 135.66, stored as 136 plus the ripple.
  uint32_t Sample(const ChartRgb& c, uint32_t x, uint32_t y) const {
    const ChartRgb lit{c.r * kChartWarmLight.r, c.g * kChartWarmLight.g, c.b * kChartWarmLight.b};
    double level;
    if (f_.mosaic == ChartMosaic::kMono) {
      level = lit.r * kChartMonoResponse.r + lit.g * kChartMonoResponse.g + lit.b * kChartMonoResponse.b;
    } else {
      const int site = SiteColour(f_.mosaic, x, y);
      level = site == 0 ? lit.r : site == 1 ? lit.g : lit.b;
    }
    const double v = std::max(0.0, level * f_.exposure) * full_;
    // The division comes before the scaling, so the ripple moves in whole steps of 0 to 3 units,
    // each four pixels wide.
    const uint32_t ripple = ((x + 2 * y + f_.variant) % kRippleVariants) / 4 * rippleUnit_;
    // The cap is applied after the ripple, so clipped areas stay flat at full scale.
    return static_cast<uint32_t>(std::min(full_, std::round(v) + ripple));
  }

  const ChartFrame& f_;
  const size_t bpp_;
  const std::vector<Region> regions_;
  const double full_;
  const uint32_t rippleUnit_;
  std::map<uint64_t, std::vector<uint8_t>> rows_;
};

}  // namespace

// Widths divide by the step count, levels by one less, so both end inks appear: step 0 is 0.03 and
// step 9 is 0.90. Larger steps give the last one.
ChartPatch ChartRampStep(size_t step) {
  const size_t i = std::min(step, kChartRampSteps - 1);
  const double w = (kChartRamp.x1 - kChartRamp.x0) / kChartRampSteps;
  const double level =
      kChartBlackInk.g + (kChartWhiteInk.g - kChartBlackInk.g) * double(i) / (kChartRampSteps - 1);
  const double x0 = kChartRamp.x0 + w * double(i);
  return ChartPatch{"ramp", {x0, kChartRamp.y0, x0 + w, kChartRamp.y1}, {level, level, level}};
}

// A rect less than two pixels wide can collapse to begin == end, which paints nothing.
ChartSpan ChartColumns(const ChartRect& r, uint32_t width) {
  return ChartSpan{EvenFloor(r.x0, width), EvenFloor(r.x1, width)};
}

ChartSpan ChartRows(const ChartRect& r, uint32_t height) {
  return ChartSpan{EvenFloor(r.y0, height), EvenFloor(r.y1, height)};
}

void RenderChart(const ChartFrame& frame, uint8_t* data, size_t size) {
  const size_t bpp = frame.bits > 8 ? 2 : 1;
  const size_t rowBytes = size_t{frame.width} * bpp;
  size_t off = 0;
  if (rowBytes > 0) {
    RowRenderer rows(frame, bpp);
    for (uint32_t y = 0; y < frame.height && off + bpp <= size; ++y) {
      // Rounds down to whole pixels: with two-byte samples and 5 bytes left, 4 are copied.
      const size_t n = std::min(rowBytes, (size - off) / bpp * bpp);
      std::memcpy(data + off, rows.Row(y).data(), n);
      off += n;
    }
  }
  std::fill(data + off, data + size, 0);
}

}  // namespace tavo_sim
