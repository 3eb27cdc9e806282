// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// End to end through the exports: the simulated GigE camera's test chart,
// white balanced by one push, processed to BGR, mirrored and saved as BMP
// and PNG snapshots, comes out where and in the colours the chart has; a
// mono camera delivers its ramp.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "E2eChart.h"
#include "ExternalDecoders.h"
#include "E2eGigeTest.h"
#include "E2eSdk.h"

namespace {

// The chart lit at 60 % of its nominal exposure: white stays below full
// scale in every channel.
constexpr uint32_t kBrightness = 60;

class GigeChart : public tavo_e2e::GigeCameraTest {
 protected:
  void Start(const std::string& serial, const std::string& ip, bool mono = false) {
    tavo_e2e::Imx290Defaults d;
    d.aeOn = false;  // the chart's brightness stays as set
    Make(serial, ip, d);
    if (mono) {
      cam->sim().LoadFlash(0, tavo_sim::FlashImageBuilder(tavo_sim::FlashMapKind::kGige)
                                  .Identity(tavo_e2e::Imx290MonoIdentity(
                                      serial, "GIGE", tavo_e2e::kDeviceClassGige,
                                      tavo_e2e::kBoardGigeImx290))
                                  .Build());
    }
    cam->streamer().SetBrightness(kBrightness);
    ASSERT_NO_FATAL_FAILURE(tavo_e2e::ServeAndOpen(*cam, serial, &h));
    ASSERT_EQ(CameraPlay(h), 0);
  }
};

TEST_F(GigeChart, WhiteBalancedFramesShowTheChartColours) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00031", "127.0.0.31"));
  tavo_e2e::ExpectWhiteBalancedChart(h);
}

TEST_F(GigeChart, TwelveBitSensorOutputShowsTheChartColours) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00035", "127.0.0.35"));
  tavo_e2e::ExpectWhiteBalancedChart(h, CAMERA_MEDIA_TYPE_BAYGR12);
  // The raw frames are the chart at 12 bits in two bytes.
  _stImageInfo raw;
  ASSERT_GE(tavo_e2e::FetchCheckedFrame(h, 2000, &raw), 0);
  EXPECT_EQ(raw.uMediaType, CAMERA_MEDIA_TYPE_BAYGR12);
  EXPECT_EQ(raw.uBytes, raw.uWidth * raw.uHeight * 2);
}

TEST_F(GigeChart, MirrorsMoveThePatches) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00032", "127.0.0.32"));
  tavo_e2e::ExpectMirroredChart(h);
}

TEST_F(GigeChart, SnapshotsHoldTheChartUpright) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00033", "127.0.0.33"));
  char dir[] = "/tmp/gige_chart_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  tavo_e2e::ExpectChartSnapshots(h, dir);
  tavo_test::RunCommand("rm -rf " + tavo_test::Quoted(dir));
}

TEST_F(GigeChart, MonoCameraDeliversTheRamp) {
  ASSERT_NO_FATAL_FAILURE(Start("E2E00034", "127.0.0.34", true));
  tavo_e2e::ExpectMonoChart(h);
}

}  // namespace
