// TEST_LABELS: unit concurrency
// Settings arrive from application threads while the frame thread runs auto
// exposure and white balance: the pending/applied hand-over never tears and
// the outputs stay within their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "isp/CameraExposure.h"
#include "isp/CameraWhiteBalance.h"
#include "tavo_camera_types.h"

namespace {

// One thread keeps changing exposure and white balance settings while the test thread plays a
// closed-loop camera for 3000 frames. Each synthetic frame is lit by the lines and gain that
// exposure control last returned, and the colour gains white balance writes are handed to exposure
// control on the next pass. Limits are asserted every frame, whatever mix of settings is then in
// force.
TEST(ExposureThreads, SettersRaceTheFramePath) {
  CameraExposure ae;
  CameraWhiteBalance wb;
  _tExpose limits{0, 255, 1000, 16000, 1, 100000};
  _tIspAe aeSettings{};
  aeSettings.uAeState = 1;
  aeSettings.uAeTarget = 100;
  aeSettings.dAeExposureMin = -1.0;
  aeSettings.dAeExposureMax = -1.0;
  aeSettings.iLightFrequency = 1;
  ae.CameraExposureInit(&limits, &aeSettings, 0);
  ae.SetCameraFrame(100000.0);
  _tIspWb wbSettings{};
  wbSettings.uWbMode = 1;
  wbSettings.uGainR = wbSettings.uGainG = wbSettings.uGainB = 128;
  wb.CameraWhiteBalanceInit(&wbSettings, _tRgbGainRange{50, 300, 50, 300, 50, 300}, 1, 1);

  std::atomic<bool> stop{false};
  std::thread app([&] {
    for (unsigned i = 0; !stop.load(); ++i) {
      ae.CE_CameraSetAeTarget(static_cast<unsigned short>(60 + i % 100));
      // Windows include an empty one at i = 0 and ones that overrun the 64 x 48 frame, since
      // offset plus size can reach 39 + 63 = 102 across.
      ae.CE_CameraSetAeWindow(i % 40, i % 30, i % 64, i % 48);
      ae.CE_CameraSetAntiFlick(static_cast<int>(i % 2));
      ae.CE_CameraSetLightFrequency(1 + static_cast<int>(i % 2));
      ae.SetCameraFrame(50000.0 + i % 3 * 25000.0);
      ae.CameraSetAeAnalogGainRange(1000 + static_cast<int>(i % 5) * 1000, 16000);
      ae.CameraSetAeExposureRange(-1.0, 20000.0 + i % 7 * 10000.0);
      ae.CameraSetStatisticYStart();
      int v = 0;
      unsigned x, y, w, h;
      ae.CE_CameraGetAeTarget(nullptr);
      ae.CameraGetAeAnalogGainRange(&v, &v);
      ae.CE_CameraGetAeWindow(&x, &y, &w, &h);
      wb.CWB_CameraSetWbMode(static_cast<int>(i % 3 != 0));
      wb.CWB_CameraSetOnceWB();
      wb.CWB_CameraSetWbWindow(i % 40, i % 30, i % 64, i % 48);
      wb.CWB_CameraGetWbMode(&v);
      wb.CWB_CameraGetWbWindow(&x, &y, &w, &h);
    }
  });

  std::vector<uint8_t> frame(64 * 48);
  _stImageInfo info{};
  info.uWidth = 64;
  info.uHeight = 48;
  info.uBytes = 64 * 48;
  info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
  info.dLineTime = 10.0;
  unsigned lines = 1000, gain = 1000;
  unsigned gr = 128, gg = 128, gbl = 128;
  for (int n = 0; n < 3000; ++n) {
    // Brightness follows exposure x gain, with a red cast and some texture.
    const double level = 100.0 * lines * 10.0 / 30000.0 * gain / 1000.0;
    for (size_t i = 0; i < frame.size(); ++i) {
      // At the starting 1000 lines and gain 1000, level is about 33. Odd columns of even rows, the
      // red sites of this GR mosaic, are 1.4 times brighter. The cap at 255 keeps the cast to a
      // byte defined.
      const double v = level * (0.6 + 0.1 * (i % 7)) * ((i / 64) % 2 == 0 && i % 2 ? 1.4 : 1.0);
      frame[i] = static_cast<uint8_t>(std::min(255.0, v));
    }
    info.dExposureTime = lines * info.dLineTime;
    info.uAnalogGain = gain;
    ae.AEGetWhiteBalance(gr, gg, gbl);
    ae.AEProcess(&info, frame.data(), n % 3, &lines, &gain);
    // The largest value given to SetCameraFrame, 100000, over a line time of 10 gives 10000 lines.
    ASSERT_LE(lines, 10000u);
    ASSERT_LE(gain, 16000u);
    wb.WbProcess(frame.data(), &info, &gr, &gg, &gbl, 1, 0);
    // A gain of 128 stands for 100 percent, so 50 to 300 percent becomes 64 to 384.
    ASSERT_LE(gr, 300u * 128 / 100);
    ASSERT_GE(gr, 50u * 128 / 100);
  }
  // The setter loop ends only on this flag, so it must be set before the join.
  stop.store(true);
  app.join();
}

}  // namespace
