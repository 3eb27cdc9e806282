// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 120
// Setters of the image processor run on application threads while another
// thread processes frames: a frame never sees half a change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "isp/CameraISP.h"

namespace {

// One thread pushes frames through a single CameraISP while three others keep changing its
// settings, and the test counts calls that fail or report an unexpected output format. The setters
// run until enough frames are done, and the frame loop runs until the setters have been joined, so
// the two sides overlap throughout. Setup finishes before any thread starts, and the counters are
// checked after all have joined.
TEST(IspConcurrency, SettersDuringFrames) {
  CameraISP isp;
  isp.IspCreateCustomLuts();
  _tDevLoadMode s;
  std::memset(&s, 0, sizeof(s));
  const int identity[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  std::memcpy(s.iColorMatrix, identity, sizeof(identity));
  s.uIspOutFormat = CAMERA_MEDIA_TYPE_BGR8;
  s.iSaturation = 128;
  s.iContrast = 50;
  s.iGamma = 100;
  s.iContrastLut = 100;
  ASSERT_EQ(isp.CameraISPInit(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);

  const int w = 64, h = 32;
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, failures{0};
  std::thread frameThread([&] {
    // Sized for four bytes per pixel because the format may switch between frames: BGRA8 needs 64
    // x 32 x 4 = 8192 bytes, BGR8 6144.
    std::vector<uint8_t> in(size_t(w) * h), out(size_t(w) * h * 4);
    int n = 0;
    while (!stop.load()) {
      for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + size_t(n));
      _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(in.size()), CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0}, o{};
      isp.IspForceSimdLevel(n % 2 ? 6 : 0);
      const int rc = isp.ISPProcess(&info, in.data(), &o, out.data(), 130, 128, 140);
      if (rc != 0) failures.fetch_add(1);
      // Every frame has one output layout from start to end.
      if (o.uMediaType != CAMERA_MEDIA_TYPE_BGR8 && o.uMediaType != CAMERA_MEDIA_TYPE_BGRA8) failures.fetch_add(1);
      ++n;
      frames.fetch_add(1);
    }
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < 3; ++t) {
    setters.emplace_back([&, t] {
      std::vector<uint16_t> curve(kIspCurveLen), back(kIspCurveLen);
      // The cap on i ends the loop even if frames stall, so fewer than 200 frames may be done
      // here.
      for (int i = 0; frames.load() < 200 && i < 200000; ++i) {
        switch ((i + t) % 8) {
          case 0: isp.ISP_CameraSetGamma(40 + i % 100); break;
          case 1: isp.CameraSetContrastLut(50 + i % 150); break;
          case 2: isp.ISP_CameraSetLutMode(i % 3 == 0 ? LUT_MODE_DYNAMIC : LUT_MODE_PRESET); break;
          case 3: isp.ISP_CameraSelectLutPreset(i % 4); break;
          // Parity of i is fixed per thread in this case: t = 1 gets odd i (3, 11, ...) and sets
          // BGR8, the others BGRA8.
          case 4: isp.ISP_CameraSetIspOutFormat(i % 2 ? CAMERA_MEDIA_TYPE_BGR8 : CAMERA_MEDIA_TYPE_BGRA8); break;
          case 5: isp.ISP_CameraSetSharpness(i % 3 ? 0 : 20); break;
          case 6: isp.CameraSetMirror(i % 2, i % 3 == 0); break;
          default: isp.ISP_CameraGetCurrentLut(1, back.data()); break;
        }
      }
    });
  }
  for (auto& th : setters) th.join();
  stop = true;
  frameThread.join();
  EXPECT_GE(frames.load(), 1);
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
