// TEST_LABELS: unit
// Auto exposure: the correction steps, their cadence, anti-flicker rounding,
// settings and limits, and closed loops against a simulated scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "isp/CameraExposure.h"
#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

namespace {

constexpr double kLineTime = 10.0;  // microseconds per line

// A uniform Mono8 frame carrying the exposure and gain it was taken with.
struct Frame {
  std::vector<uint8_t> data;
  _stImageInfo info{};
  Frame(uint8_t value, unsigned lines, unsigned gain, double lineTime = kLineTime)
      : data(16 * 16, value) {
    info.uWidth = 16;
    info.uHeight = 16;
    info.uBytes = 16 * 16;
    info.uMediaType = CAMERA_MEDIA_TYPE_MONO8;
    info.dExposureTime = lines * lineTime;
    info.dLineTime = lineTime;
    info.uAnalogGain = gain;
  }
};

struct Ae {
  CameraExposure ae;
  _tExpose limits{0, 255, 1000, 16000, 1, 100000};
  _tIspAe settings{};

  explicit Ae(unsigned target, bool aeOn = true, bool antiFlick = false, int frequency = 1) {
    settings.uAeState = aeOn ? 1 : 0;
    settings.uAeTarget = target;
    settings.iAeExposureMode = 0;
    settings.dAeExposureMin = -1.0;
    settings.dAeExposureMax = -1.0;
    settings.bAntiFlick = antiFlick ? 1 : 0;
    settings.iLightFrequency = frequency;
    ae.CameraExposureInit(&limits, &settings, 0);
    ae.SetCameraFrame(100000.0);  // exposure limit 10000 lines
  }
  struct Out {
    unsigned lines;
    unsigned gain;
  };
  Out Process(uint8_t value, unsigned lines, unsigned gain, int mode = 0) {
    Frame f(value, lines, gain);
    Out o{0, 0};
    EXPECT_EQ(ae.AEProcess(&f.info, f.data.data(), mode, &o.lines, &o.gain), 0);
    return o;
  }
  uint8_t CurY() {
    uint8_t y = 0;
    ae.CE_GetCameraCurY(&y);
    return y;
  }
};

struct StepCase {
  const char* name;
  unsigned target, measured, gain, lines;
  unsigned expectLines, expectGain;
};

// One measured frame right after initialisation.
TEST(ExposureControl, OneCorrectionStep) {
  const StepCase cases[] = {
      // Ratio 0.2: exposure target 1200 lines, half way there.
      {"brighter moves half way", 120, 100, 1000, 1000, 1100, 1000},
      {"dead band", 120, 115, 1000, 1000, 1000, 1000},
      // In the dead band a gain above 1.0x is traded for exposure (k = 2).
      {"dead band trades gain", 120, 115, 2000, 1000, 3000, 1000},
      // Measured 0 counts as 1, ratio 2.0: target 3000 lines, half way.
      {"measured zero", 120, 0, 1000, 1000, 2000, 1000},
      // Darker, gain at its minimum: exposure target 400, half way.
      {"darker at gain minimum", 60, 120, 1000, 800, 600, 1000},
      // Darker targets replaced by the exchange (k = 4, c = 4000 lines).
      {"darker exchange", 60, 120, 4000, 800, 4000, 1000},
      {"darker lowers gain first", 60, 120, 4000, 10000, 10000, 3000},
      // Exposure at its limit: the gain takes the ratio, half way.
      {"brighter at exposure limit", 120, 60, 1000, 10000, 10000, 1500},
      {"gain capped at maximum", 120, 60, 16000, 10000, 10000, 16000},
      // The limit dropped below the exposure: straight to the limit.
      {"exposure above limit", 120, 115, 1000, 15000, 10000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ae a(c.target);
    const auto o = a.Process(static_cast<uint8_t>(c.measured), c.lines, c.gain);
    EXPECT_EQ(o.lines, c.expectLines);
    EXPECT_EQ(o.gain, c.expectGain);
  }
}

struct FlickerCase {
  const char* name;
  int frequency;
  unsigned target, measured, lines;
  unsigned expectLines;
};

TEST(ExposureControl, AntiFlickerRounding) {
  const FlickerCase cases[] = {
      // 24 ms at 50 Hz: two whole periods lie below, so 20 ms.
      {"50 Hz 24 ms", 1, 100, 100, 2400, 2000},
      // 26 ms: the nearest multiple (30 ms) lies above, so it stays.
      {"50 Hz 26 ms", 1, 100, 100, 2600, 2600},
      {"50 Hz below one period", 1, 100, 100, 800, 800},
      {"60 Hz 20 ms", 2, 100, 100, 2000, 1667},
      {"60 Hz 24 ms", 2, 100, 100, 2400, 2400},
      // Brighter: target 3000 lines is whole; half way (2250) rounds to 2000.
      {"50 Hz brighter", 1, 100, 50, 1500, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ae a(c.target, true, true, c.frequency);
    const auto o = a.Process(static_cast<uint8_t>(c.measured), c.lines, 1000);
    EXPECT_EQ(o.lines, c.expectLines);
    EXPECT_EQ(o.gain, 1000u);
  }
}

TEST(ExposureControl, AntiFlickerRequestedWhileAeOffIsDropped) {
  Ae a(100, false);
  a.ae.CE_CameraSetAntiFlick(1);
  a.Process(100, 2400, 1000);
  a.ae.CE_CameraSetAeState(1);
  const auto o = a.Process(100, 2400, 1000);
  EXPECT_EQ(o.lines, 2400u) << "no flicker rounding";
  int on = -1;
  a.ae.CE_CameraGetAntiFlick(&on);
  EXPECT_EQ(on, 0);
  // Asked again with auto exposure on, it applies.
  a.ae.CE_CameraSetAntiFlick(1);
  a.ae.CameraSetStatisticYStart();
  a.Process(100, 2400, 1000);
  a.Process(100, 2400, 1000);
  EXPECT_EQ(a.Process(100, 2400, 1000).lines, 2000u);
}

// Which frames are measured: every third with auto exposure off, two frames
// after a correction, three after a measurement in the dead band.
TEST(ExposureControl, MeasurementCadenceAndHistory) {
  struct Case {
    const char* name;
    bool aeOn;
    bool restart;  // CameraSetStatisticYStart before the first frame
    std::vector<int> values;
    std::vector<int> curY;  // after each frame
  } cases[] = {
      {"ae off", false, false, {10, 20, 30, 40, 50, 60, 70, 80}, {10, 10, 10, 40, 40, 40, 70, 70}},
      {"ae off after restart", false, true, {10, 20, 30, 40}, {128, 128, 30, 30}},
      // Dead band: the history averages the measurements.
      {"dead band", true, false, {100, 101, 102, 103, 104, 105, 106, 107},
       {100, 100, 100, 101, 101, 101, 103, 103}},
      // A correction restarts the history and measures two frames later.
      {"after correction", true, false, {50, 60, 70, 80, 90}, {50, 50, 70, 70, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ae a(100, c.aeOn);
    if (c.restart) a.ae.CameraSetStatisticYStart();
    for (size_t i = 0; i < c.values.size(); ++i) {
      a.Process(static_cast<uint8_t>(c.values[i]), 1000, 1000);
      EXPECT_EQ(a.CurY(), c.curY[i]) << "frame " << i + 1;
    }
  }
}

TEST(ExposureControl, SettersLimitAndGettersReadTheAppliedValues) {
  Ae a(100);
  a.limits = _tExpose{20, 200, 1000, 16000, 1, 100000};
  a.ae.CameraExposureInit(&a.limits, &a.settings, 0);
  struct Case {
    unsigned short target;
    unsigned short expect;
  } targets[] = {{250, 200}, {5, 20}, {120, 120}};
  for (const auto& c : targets) {
    a.ae.CE_CameraSetAeTarget(c.target);
    unsigned short before = 0, after = 0;
    a.ae.CE_CameraGetAeTarget(&before);
    a.Process(100, 1000, 1000);
    a.ae.CE_CameraGetAeTarget(&after);
    EXPECT_EQ(before, 100) << "pending until the next frame";
    EXPECT_EQ(after, c.expect);
    a.ae.CE_CameraSetAeTarget(100);
    a.Process(100, 1000, 1000);
  }

  // Gain ranges: each end within the sensor's range (negative = the sensor's
  // limit), minimum first, never above the maximum.
  struct Range {
    int min, max, expectMin, expectMax;
  } ranges[] = {
      {-1, -1, 1000, 16000}, {500, 20000, 1000, 16000}, {2000, 8000, 2000, 8000},
      {20000, 30000, 16000, 16000}, {8000, 2000, 2000, 2000}, {-5, 500, 1000, 1000},
  };
  for (const auto& r : ranges) {
    a.ae.CameraSetAeAnalogGainRange(r.min, r.max);
    a.Process(100, 1000, 1000);
    int mn = 0, mx = 0;
    a.ae.CameraGetAeAnalogGainRange(&mn, &mx);
    EXPECT_EQ(mn, r.expectMin) << r.min << "," << r.max;
    EXPECT_EQ(mx, r.expectMax) << r.min << "," << r.max;
  }

  // With auto exposure off the frame's gain stays the current one.
  a.ae.CE_CameraSetAeState(0);
  a.ae.CE_CameraSetAeWindow(3, 5, 101, 7);
  a.ae.CameraSetAeExposureRange(50.0, 5000.0);
  a.ae.CameraSetAeExposureMode(1);
  a.Process(100, 1000, 1234);
  unsigned x, y, w, h;
  a.ae.CE_CameraGetAeWindow(&x, &y, &w, &h);
  EXPECT_EQ(x, 3u);
  EXPECT_EQ(y, 5u);
  EXPECT_EQ(w, 100u) << "width rounded down to even";
  EXPECT_EQ(h, 7u);
  double mn = 0, mx = 0;
  a.ae.CameraGetAeExposureRange(&mn, &mx);
  EXPECT_EQ(mn, 50.0);
  EXPECT_EQ(mx, 5000.0);
  int mode = 0;
  a.ae.CameraGetAeExposureMode(&mode);
  EXPECT_EQ(mode, 1);
  unsigned short gain = 0;
  a.ae.CE_CameraGetAnalogGain(&gain);
  EXPECT_EQ(gain, 1234) << "the current frame's gain";
  // Null pointers are skipped.
  EXPECT_EQ(a.ae.CameraGetAeExposureRange(nullptr, nullptr), 0);
  EXPECT_EQ(a.ae.CE_CameraGetAeWindow(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(ExposureControl, ExposureRangeAndModeLimitTheSteps) {
  // AE range 500..20000 us: at most 2000 lines, at least 50.
  Ae bright(100);
  bright.ae.CameraSetAeExposureRange(500.0, 20000.0);
  EXPECT_EQ(bright.Process(40, 1800, 1000).lines, 2000u) << "full step, capped";
  Ae dark(30);
  dark.ae.CameraSetAeExposureRange(500.0, 20000.0);
  EXPECT_EQ(dark.Process(200, 60, 1000).lines, 55u) << "half way to the 50-line minimum";
  // Mode 1: the limit is the frame time whatever the range says.
  Ae mode1(100);
  mode1.ae.CameraSetAeExposureRange(500.0, 2000.0);
  mode1.ae.CameraSetAeExposureMode(1);
  EXPECT_EQ(mode1.Process(40, 4000, 1000).lines, 7000u);
}

// Frames that carry no usable line time or a zero gain never divide by zero.
TEST(ExposureControl, LineTimeZeroAndGainZero) {
  for (double lineTime : {0.0, -1.0, std::nan("")}) {
    for (bool aeOn : {true, false}) {
      Ae a(100, aeOn);
      Frame f(20, 1000, 2000, lineTime);
      unsigned lines = 77, gain = 77;
      EXPECT_EQ(a.ae.AEProcess(&f.info, f.data.data(), 0, &lines, &gain), 0);
      EXPECT_EQ(lines, 0u);
      EXPECT_EQ(gain, 2000u);
    }
  }
  // Gain 0 with a gain minimum above it: the exposure takes the ratio.
  Ae a(100);
  const auto o = a.Process(200, 1000, 0);
  EXPECT_EQ(o.gain, 500u);
  EXPECT_EQ(o.lines, 500u);
  // A null frame is measured as nothing: the previous luminance stays.
  Ae b(100);
  Frame f(20, 1000, 1000);
  unsigned lines = 0, gain = 0;
  EXPECT_EQ(b.ae.AEProcess(&f.info, nullptr, 1, &lines, &gain), 0);
  EXPECT_EQ(b.CurY(), 128);
  EXPECT_EQ(b.ae.AEProcess(nullptr, f.data.data(), 1, &lines, &gain),
            CAMERA_STATUS_PARAMETER_INVALID);
}

// --- closed loops against a scene whose brightness follows exposure x gain ----

struct Scene {
  double brightness;  // luminance per microsecond of exposure at gain 1.0
  uint8_t Y(unsigned lines, unsigned gain) const {
    const double y = brightness * lines * kLineTime * gain / 1000.0;
    return static_cast<uint8_t>(std::min(255.0, y));
  }
};

struct LoopCase {
  const char* name;
  Scene scene;
  unsigned startLines, startGain;
  bool antiFlick;
  int mode;
  unsigned expectLines;  // 0: not checked
  unsigned expectGain;   // 0: only within the limits
  unsigned minGain;
};

TEST(ExposureControl, ClosedLoopConvergesWithinLimits) {
  const LoopCase cases[] = {
      // Target at 30000 us and gain 1.0x.
      {"from short exposure", {100.0 / 30000}, 100, 1000, false, 0, 0, 1000, 1000},
      {"from long exposure", {100.0 / 30000}, 9000, 1000, false, 0, 0, 1000, 1000},
      // High gain given back while the exposure has room.
      {"gain given back", {100.0 / 30000}, 500, 8000, false, 0, 0, 1000, 1000},
      // Too dark for the exposure limit: full exposure and gain about 4x.
      {"needs gain", {25.0 / 100000}, 1000, 1000, false, 0, 10000, 0, 3000},
      // Target at five lines.
      {"very bright", {100.0 / 50}, 3000, 1000, false, 0, 5, 1000, 1000},
      {"histogram mode", {100.0 / 30000}, 100, 1000, false, 1, 0, 1000, 1000},
      {"grid mode", {100.0 / 30000}, 100, 1000, false, 2, 0, 1000, 1000},
      // Anti-flicker: the target lies at three whole 50 Hz periods.
      {"anti-flicker", {100.0 / 30000}, 100, 1000, true, 0, 0, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ae a(100, true, c.antiFlick, 1);
    unsigned lines = c.startLines, gain = c.startGain;
    std::vector<int> last;
    for (int frame = 0; frame < 300; ++frame) {
      const uint8_t y = c.scene.Y(lines, gain);
      const auto o = a.Process(y, lines, gain, c.mode);
      ASSERT_LE(o.lines, 10000u) << "frame " << frame;
      ASSERT_GE(o.lines, 1u) << "frame " << frame;
      ASSERT_LE(o.gain, 16000u) << "frame " << frame;
      ASSERT_GE(o.gain, 1000u) << "frame " << frame;
      lines = o.lines;
      gain = o.gain;
      if (frame >= 280) last.push_back(y);
    }
    for (int y : last) EXPECT_LE(std::abs(y - 100), 10) << "settled luminance " << y;
    if (c.expectLines != 0) {
      EXPECT_EQ(lines, c.expectLines);
    }
    if (c.expectGain != 0) {
      EXPECT_EQ(gain, c.expectGain);
    }
    EXPECT_GE(gain, c.minGain);
    if (c.antiFlick) {
      EXPECT_EQ(lines % 1000, 0u) << lines << " lines is not a whole period";
    }
  }
}

}  // namespace
