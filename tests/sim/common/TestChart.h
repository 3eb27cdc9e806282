// The test chart in front of both simulated cameras: a row of saturated
// colour patches, a grey ramp from black to white, a black and a white
// patch and a block of fine line pairs on a grey card, lit by a warm light,
// and the sensor's reading of it (Bayer mosaic or mono, 8 to 16 bits).
//
// The layout is in fractions of the frame, top-left origin; patch edges
// fall on even pixels, so every 2 x 2 Bayer cell sees one colour. Nothing
// is symmetric: red is top-left, the ramp rises to the right and the black
// and white patches sit bottom-left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo_sim {

// Reflectance (0..1) per colour.
struct ChartRgb {
  double r, g, b;
};

// Fractions of the frame's width (x) and height (y).
struct ChartRect {
  double x0, y0, x1, y1;
};

struct ChartPatch {
  const char* name;
  ChartRect area;
  ChartRgb colour;
};

inline constexpr ChartRgb kChartCard{0.50, 0.50, 0.50};  // the grey card around the patches
inline constexpr double kChartInk = 0.06;                 // what a saturated patch reflects of the others
inline constexpr double kChartDye = 0.75;                 // and of its own colours
inline constexpr ChartRgb kChartBlackInk{0.03, 0.03, 0.03};
inline constexpr ChartRgb kChartWhiteInk{0.90, 0.90, 0.90};

// Left to right along the top.
inline constexpr size_t kChartColourCount = 6;
inline constexpr ChartPatch kChartColours[kChartColourCount] = {
    {"red", {0.04, 0.05, 0.17, 0.30}, {kChartDye, kChartInk, kChartInk}},
    {"green", {0.20, 0.05, 0.33, 0.30}, {kChartInk, kChartDye, kChartInk}},
    {"blue", {0.36, 0.05, 0.49, 0.30}, {kChartInk, kChartInk, kChartDye}},
    {"cyan", {0.52, 0.05, 0.65, 0.30}, {kChartInk, kChartDye, kChartDye}},
    {"magenta", {0.68, 0.05, 0.81, 0.30}, {kChartDye, kChartInk, kChartDye}},
    {"yellow", {0.84, 0.05, 0.97, 0.30}, {kChartDye, kChartDye, kChartInk}},
};

// The grey ramp: equal steps from black ink to white ink, left to right.
inline constexpr ChartRect kChartRamp{0.04, 0.36, 0.96, 0.56};
inline constexpr size_t kChartRampSteps = 10;
ChartPatch ChartRampStep(size_t step);

inline constexpr ChartPatch kChartBlack{"black", {0.04, 0.62, 0.18, 0.95}, kChartBlackInk};
inline constexpr ChartPatch kChartWhite{"white", {0.22, 0.62, 0.40, 0.95}, kChartWhiteInk};

// Line pairs of white and black ink, each line kChartLineWidth pixels wide:
// vertical lines in the first block, horizontal lines in the second.
inline constexpr ChartRect kChartVerticalLines{0.46, 0.62, 0.70, 0.95};
inline constexpr ChartRect kChartHorizontalLines{0.74, 0.62, 0.96, 0.95};
inline constexpr uint32_t kChartLineWidth = 2;

// The light: warmer than the sensor's daylight balance, so white balance has
// work to do. Sample value = reflectance x light x exposure x full scale.
inline constexpr ChartRgb kChartWarmLight{1.00, 0.80, 0.40};
// The exposure of a brightness of 100 %: the chart's mean sample is then
// about 120 of 255, the level auto exposure aims for (white clips in red).
inline constexpr double kChartNominalExposure = 1.33;
// A mono sensor's share of each colour of the light.
inline constexpr ChartRgb kChartMonoResponse{0.30, 0.59, 0.11};

// Pixels [begin, end) of a rect's side on a frame side of `size` pixels,
// both ends rounded down to even.
struct ChartSpan {
  uint32_t begin, end;
};
ChartSpan ChartColumns(const ChartRect& r, uint32_t width);
ChartSpan ChartRows(const ChartRect& r, uint32_t height);

// How the sensor reads colour: the colours of the top-left 2 x 2 cell in
// reading order, or one value per pixel.
enum class ChartMosaic { kRGGB, kGRBG, kGBRG, kBGGR, kMono };

struct ChartFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned bits = 8;  // 8: one byte a pixel; 9-16: two bytes, little-endian
  ChartMosaic mosaic = ChartMosaic::kRGGB;
  double exposure = 1.0;  // relative exposure x gain; kChartNominalExposure is 100 %
  // Phase of a faint ripple (0..3 of 255 added per pixel) that repeats
  // every 16 variants, so that consecutive frames differ.
  uint32_t variant = 0;
};

// The frame as the sensor reads it into `size` bytes, rows top first. Bytes
// past the frame are zero; a short buffer gets the pixels that fit.
void RenderChart(const ChartFrame& frame, uint8_t* data, size_t size);

}  // namespace tavo_sim
