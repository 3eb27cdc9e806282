// TEST_LABELS: unit
// The controller's frame speed, resolutions, sensor output format and GigE
// stream settings on a fake camera: a sensor of 16..1280 x 16..960 with read
// mode 1 (factor 2) allowed, presets 0 (1280 x 960) and 1 (640 x 480). The
// reopening setters are checked by the stream opening they cause.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "ControllerTest.h"
#include "LogCapture.h"
#include "camera/CameraControl.h"
#include "tavo_camera_status.h"

namespace {

// Inherits the constructors of CameraControl and opens up its parameter record, so a test can put
// the controller into a chosen state, or look at what it stored, without going through the setters
// under test.
class TestControl : public CameraControl {
 public:
  using CameraControl::CameraControl;
  CameraParam03& Record() { return m_cameraParam; }
};

constexpr int kInvalid = CAMERA_STATUS_PARAMETER_INVALID;
constexpr int kCustom = TAVO_RESOLUTION_CUSTOM;

// Fills a record in the order index, offsets, sensor area, image size, read mode, resize size. It
// starts from a zeroed record, so arguments left out mean read mode 0 and no resize. The memcmp
// comparisons below rely on that, because they compare whole records and not just the fields a row
// mentions.
_tSdkImageResolution Res(int index, int hOff, int vOff, int fovW, int fovH, int w, int h,
                         uint32_t readMode = 0, int outW = 0, int outH = 0) {
  _tSdkImageResolution r{};
  r.iIndex = index;
  r.uReadMode = readMode;
  r.iHOffset = hOff;
  r.iVOffset = vOff;
  r.iWidthFOV = fovW;
  r.iHeightFOV = fovH;
  r.iWidth = w;
  r.iHeight = h;
  r.iWidthOut = outW;
  r.iHeightOut = outH;
  return r;
}

// Fixture for the tests below. The fake camera logs its calls in cam->seq and keeps the parameters
// of the latest stream opening in cam->lastInit, and the tests compare both with what the
// controller recorded.
class ResolutionTest : public tavo_test::ControllerTest<TestControl> {
 protected:
  // Sets the limits before Init, so the controller is initialised with them in place. The ASSERT
  // here only leaves this helper, and the calling test would still go on.
  void Open() {
    _tResolutionRange& range = cam->sensor->sensorCfg.sResolutionRange;
    range.iWidthMin = 16;
    range.iWidthMax = 1280;
    range.iHeightMin = 16;
    range.iHeightMax = 960;
    // Mode n is tested against bit n - 1: with 0x1 the tables below have read mode 1 accepted and
    // read mode 2 refused. Read mode 0 is accepted without a bit.
    range.uModeMask0 = 0x1;
    // Bits 0 and 1 allow frame speeds 0 and 1.
    cam->config.prop.uFrameSpeedMask = 0x3;
    ASSERT_EQ(Init(), 0);
    // Init opens a stream too. Clearing the log here makes Reopens() count only the openings
    // caused by the test.
    cam->seq->Clear();
  }
  CameraParam03& Rec() { return ctrl->Record(); }
  // Counts openings since the last Clear, failed attempts included, so a setter that fails and
  // then goes back to the old settings counts as 2.
  size_t Reopens() const { return cam->seq->Count("OpenStream"); }
};

// ---- frame speed ----------------------------------------------------------------------------

TEST_F(ResolutionTest, FrameSpeedIsCheckedAgainstItsMaskAndReopensTheStream) {
  // With mask 0x3, speed 2 fails on its missing bit. The rows with 33 and -1 set all mask bits, so
  // only a range check can refuse them: a 32-bit shift that wraps would turn 33 into 33 - 32 = 1
  // and find that bit set.
  struct Case {
    const char* name;
    uint32_t mask;
    int speed;
    bool openFails;
    int result;
    bool reopened;
    int recorded;
  } cases[] = {
      {"allowed speed", 0x3, 1, false, 0, true, 1},
      {"the current speed", 0x3, 0, false, 0, false, 0},
      {"not in the mask", 0x3, 2, false, kInvalid, false, 0},
      {"33 would wrap onto bit 1", 0xFFFFFFFF, 33, false, kInvalid, false, 0},
      {"negative", 0xFFFFFFFF, -1, false, kInvalid, false, 0},
      // The speed that streamed comes back, and the stream is reopened with it.
      {"the stream does not reopen", 0x3, 1, true, CAMERA_STATUS_FAILED, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Open() would put the mask back to 0x3, so this loop sets the row's mask and calls Init
    // itself.
    cam->config.prop.uFrameSpeedMask = c.mask;
    ASSERT_EQ(Init(), 0);
    // Fixes the starting speed, which the row for the current speed depends on: asking for 0 must
    // then open nothing.
    Rec().sLoadMode.iFrameSpeed = 0;
    cam->seq->Clear();
    if (c.openFails) cam->seq->Fail("OpenStream", CAMERA_STATUS_TIME_OUT);
    tavo_test::LogCapture log;
    // A failed reopen is reported as CAMERA_STATUS_FAILED. The CAMERA_STATUS_TIME_OUT injected
    // above does not reach the caller.
    EXPECT_EQ(ctrl->CameraSetFrameSpeed(c.speed), c.result);
    // Two openings on failure: the first tries speed 1, the second goes back to speed 0.
    EXPECT_EQ(Reopens(), c.reopened ? (c.openFails ? 2u : 1u) : 0u);
    // -1 is not a valid speed, so the check below also proves that the getter wrote its output.
    int speed = -1;
    EXPECT_EQ(ctrl->CameraGetFrameSpeed(&speed), 0);
    EXPECT_EQ(speed, c.recorded);
    if (c.reopened && !c.openFails) {
      EXPECT_EQ(cam->lastInit.iFrameSpeed, c.speed);
      // The doubled backslash makes the search text end in a backslash and the letter n, not in a
      // newline character.
      EXPECT_TRUE(log.Contains("CameraSetFrameSpeed:" + std::to_string(c.speed) + "\\n"));
    }
    Close();
  }
}

// Covers two different states that are not ready. A controller that was never initialised answers
// NOT_INITIALIZED, while one whose Init ended without a device configuration answers FAILED.
// Callers can tell the two apart, so the order of these checks in the setters matters.
TEST_F(ResolutionTest, ReopeningSettersNeedAReadyCamera) {
  ctrl = std::make_unique<TestControl>(mgr.get());
  _tSdkImageResolution r = Res(kCustom, 0, 0, 640, 480, 640, 480);
  EXPECT_EQ(ctrl->CameraSetFrameSpeed(1), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(ctrl->CameraSetResolution(1), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), CAMERA_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(ctrl->CameraGigeSetTransPacketSize(4000), CAMERA_STATUS_NOT_INITIALIZED);
  Close();
  // The fake's configuration load now reports that there is none, which Init turns into its own
  // status, INIT_WITHOUT_CONFIG.
  cam->config.result = CAMERA_STATUS_NO_DEVICE_CONFIG;
  ASSERT_EQ(Init(), CAMERA_STATUS_INIT_WITHOUT_CONFIG);
  EXPECT_EQ(ctrl->CameraSetFrameSpeed(1), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->CameraSetResolution(1), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->CameraGigeSetTransPacketSize(4000), CAMERA_STATUS_FAILED);
  // Looking up a preset fails as well in this state, although it opens no stream.
  EXPECT_EQ(ctrl->CameraGetResolutionEx(1, &r), CAMERA_STATUS_FAILED);
}

// ---- preset index ---------------------------------------------------------------------------

TEST_F(ResolutionTest, ResolutionIndexReopensTheStreamEvenWhenUnchanged) {
  // Unlike the frame speed setter, this one reopens even when asked for the index already in use,
  // so the row for preset 0 expects one opening at width 1280. Refused indexes expect no opening
  // and leave index 0 recorded.
  struct Case {
    const char* name;
    int index;
    int customWidth;
    bool openFails;
    int result;
    int openedWidth;  // 0: no reopen
  } cases[] = {
      {"preset 1", 1, 0, false, 0, 640},
      {"the current preset", 0, 0, false, 0, 1280},
      {"custom with a width", kCustom, 800, false, 0, 800},
      {"custom without a width", kCustom, 0, false, kInvalid, 0},
      {"preset not in the mask", 2, 0, false, kInvalid, 0},
      {"past the high mask word", 64, 0, false, kInvalid, 0},
      {"negative", -1, 0, false, kInvalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // Written straight into the record, past the checks of CameraSetResolutionEx. With customWidth
    // 0 the area is still 800 x 600, so that row shows it is the image width of 0 that marks the
    // custom resolution as not set.
    Rec().sCustomResolution = Res(kCustom, 0, 0, 800, 600, c.customWidth, 600);
    if (c.openFails) cam->seq->Fail("OpenStream", CAMERA_STATUS_TIME_OUT);
    tavo_test::LogCapture log;
    EXPECT_EQ(ctrl->CameraSetResolution(c.index), c.result);
    // A failed reopen is followed by one with the index that streamed.
    EXPECT_EQ(Reopens(), c.openedWidth == 0 ? 0u : c.openFails ? 2u : 1u);
    // Expected for refused indexes too, whereas the ok line is only looked for when the stream was
    // opened.
    EXPECT_TRUE(log.Contains("CameraSetResolution start!!!\\n"));
    int index = -7;
    EXPECT_EQ(ctrl->CameraGetResolution(&index), 0);
    if (c.openedWidth != 0) {
      const int recorded = c.openFails ? 0 : c.index;  // a failed reopen keeps the old index
      EXPECT_EQ(index, recorded);
      EXPECT_TRUE(log.Contains("CameraSetResolution ok ResolutionMode:" +
                               std::to_string(recorded) + "!!!\\n"));
    } else {
      EXPECT_EQ(index, 0);
    }
    if (c.openedWidth > 0) {
      // The width handed to the stream and the width the controller reports as current must agree,
      // or callers would size their buffers for another image than the one that arrives.
      EXPECT_EQ(cam->lastInit.sResolution.iWidth, c.openedWidth);
      EXPECT_EQ(ctrl->CurResolution().iWidth, c.openedWidth);
    }
    Close();
  }
}

TEST_F(ResolutionTest, ResolutionRecordsAreReadBackByIndex) {
  Open();
  _tSdkImageResolution out{};
  // The custom index follows the same rule as in CameraSetResolution: it is refused until its
  // record has a width.
  EXPECT_EQ(ctrl->CameraGetResolutionEx(kCustom, &out), kInvalid);  // no custom width yet
  EXPECT_EQ(ctrl->CameraGetResolutionEx(2, &out), kInvalid);
  EXPECT_EQ(ctrl->CameraGetResolutionEx(-1, &out), kInvalid);
  EXPECT_EQ(ctrl->CameraGetResolutionEx(1, &out), 0);
  EXPECT_EQ(out.iWidth, 640);
  EXPECT_EQ(out.iHeight, 480);
  // A null output is accepted when the index is valid. The next line shows that the index is still
  // checked in that case.
  EXPECT_EQ(ctrl->CameraGetResolutionEx(1, nullptr), 0);
  EXPECT_EQ(ctrl->CameraGetResolutionEx(2, nullptr), kInvalid);
  Rec().sCustomResolution = Res(kCustom, 4, 2, 320, 240, 320, 240);
  EXPECT_EQ(ctrl->CameraGetResolutionEx(kCustom, &out), 0);
  EXPECT_EQ(out.iHOffset, 4);
  EXPECT_EQ(out.iWidth, 320);
  // Writing the custom record did not select it, so the current resolution is still preset 0 at
  // 1280 wide.
  EXPECT_EQ(ctrl->CameraGetCurResolution(&out), 0);
  EXPECT_EQ(out.iIndex, 0);
  EXPECT_EQ(out.iWidth, 1280);
  EXPECT_EQ(ctrl->CameraGetCurResolution(nullptr), 0);
}

// ---- full resolution records ----------------------------------------------------------------

TEST_F(ResolutionTest, ResolutionRecordsGoThroughTheChecksInOrder) {
  // The rows trace how a record is normalised and then checked. An accepted image of 1282 x 961
  // becomes 1280 x 960: the width goes down to a multiple of four, the height to an even number.
  // Read mode 1 has factor 2, so an area of 1280 x 960 must come with an image of 640 x 480. The
  // offset is checked against the area as well: 400 + 640 = 1040 fits the sensor, but 400 + 1280 =
  // 1680 does not.
  struct Case {
    const char* name;
    _tSdkImageResolution in;
    // Mirroring counts the start from the other side: sensor width - start - area width. Start 100
    // with area 640 gives 1280 - 100 - 640 = 540. With area 1280 it gives -100, which is refused.
    bool mirrorH;
    int result;
    // Also checked for refused records, as the setter may already have changed them. In check 1
    // the width 1282 comes back as 1280, while the resize size 643 x 481 is untouched because it
    // is normalised only after the checks pass.
    _tSdkImageResolution out;  // the caller's record afterwards
    // A preset index is kept only if the record matches that preset. Index 1 with 800 x 600, or
    // index 5, which is not in the mask, is stored as custom. A refused record leaves preset 0.
    int recordedIndex;
  } cases[] = {
      // refused before anything is written back
      {"read mode without its bit", Res(kCustom, 0, 0, 1920, 1440, 640, 480, 2), false, kInvalid,
       Res(kCustom, 0, 0, 1920, 1440, 640, 480, 2), 0},
      {"read mode past the mask", Res(kCustom, 0, 0, 640, 480, 640, 480, 33), false, kInvalid,
       Res(kCustom, 0, 0, 640, 480, 640, 480, 33), 0},
      {"negative start", Res(kCustom, -2, 0, 640, 480, 640, 480), false, kInvalid,
       Res(kCustom, -2, 0, 640, 480, 640, 480), 0},
      {"mirrored start off the sensor", Res(kCustom, 100, 0, 1280, 960, 1280, 960), true, kInvalid,
       Res(kCustom, 100, 0, 1280, 960, 1280, 960), 0},
      // refused by the twelve checks, the normalisation written back
      {"1: area width not width x factor", Res(kCustom, 0, 0, 1290, 480, 1282, 480, 0, 643, 481),
       false, kInvalid, Res(kCustom, 0, 0, 1290, 480, 1280, 480, 0, 643, 481), 0},
      {"2: area height not height x factor", Res(kCustom, 0, 0, 640, 482, 640, 480), false,
       kInvalid, Res(kCustom, 0, 0, 640, 482, 640, 480), 0},
      {"3: height below the minimum", Res(kCustom, 0, 0, 640, 8, 640, 8), false, kInvalid,
       Res(kCustom, 0, 0, 640, 8, 640, 8), 0},
      {"4: width above the maximum", Res(kCustom, 0, 0, 1284, 480, 1284, 480), false, kInvalid,
       Res(kCustom, 0, 0, 1284, 480, 1284, 480), 0},
      {"5: width below the minimum", Res(kCustom, 0, 0, 8, 480, 8, 480), false, kInvalid,
       Res(kCustom, 0, 0, 8, 480, 8, 480), 0},
      {"6: height above the maximum", Res(kCustom, 0, 0, 640, 962, 640, 962), false, kInvalid,
       Res(kCustom, 0, 0, 640, 962, 640, 962), 0},
      {"7: start and height below the sensor", Res(kCustom, 0, 2, 640, 960, 640, 960), false,
       kInvalid, Res(kCustom, 0, 2, 640, 960, 640, 960), 0},
      {"8: start and width past the sensor", Res(kCustom, 4, 0, 1280, 480, 1280, 480), false,
       kInvalid, Res(kCustom, 4, 0, 1280, 480, 1280, 480), 0},
      {"10: area wider than the sensor", Res(kCustom, 0, 0, 1600, 480, 800, 240, 1), false,
       kInvalid, Res(kCustom, 0, 0, 1600, 480, 800, 240, 1), 0},
      {"12: area taller than the sensor", Res(kCustom, 0, 0, 640, 1200, 320, 600, 1), false,
       kInvalid, Res(kCustom, 0, 0, 640, 1200, 320, 600, 1), 0},
      // the image fits, the area read does not
      {"start and area past the sensor", Res(kCustom, 400, 0, 1280, 960, 640, 480, 1), false,
       kInvalid, Res(kCustom, 400, 0, 1280, 960, 640, 480, 1), 0},
      {"start and area below the sensor", Res(kCustom, 0, 200, 1280, 960, 640, 480, 1), false,
       kInvalid, Res(kCustom, 0, 200, 1280, 960, 640, 480, 1), 0},
      // accepted
      {"preset 1 as it is", Res(1, 0, 0, 640, 480, 640, 480), false, 0,
       Res(1, 0, 0, 640, 480, 640, 480), 1},
      {"preset index with another size", Res(1, 0, 0, 800, 600, 800, 600), false, 0,
       Res(kCustom, 0, 0, 800, 600, 800, 600), kCustom},
      {"preset index outside the mask", Res(5, 0, 0, 640, 480, 640, 480), false, 0,
       Res(kCustom, 0, 0, 640, 480, 640, 480), kCustom},
      {"odd sizes made even, width to four", Res(kCustom, 0, 0, 1281, 961, 1282, 961), false, 0,
       Res(kCustom, 0, 0, 1280, 960, 1280, 960), kCustom},
      {"read mode 1 halves the area", Res(kCustom, 0, 0, 1280, 960, 640, 480, 1), false, 0,
       Res(kCustom, 0, 0, 1280, 960, 640, 480, 1), kCustom},
      {"resize size normalised", Res(kCustom, 0, 0, 640, 480, 640, 480, 0, 643, 481), false, 0,
       Res(kCustom, 0, 0, 640, 480, 640, 480, 0, 640, 480), kCustom},
      {"one resize side 0 clears both", Res(kCustom, 0, 0, 640, 480, 640, 480, 0, 320, 0), false,
       0, Res(kCustom, 0, 0, 640, 480, 640, 480), kCustom},
      {"mirrored start on the sensor", Res(kCustom, 100, 10, 640, 480, 640, 480), true, 0,
       Res(kCustom, 540, 10, 640, 480, 640, 480), kCustom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Rec().sLoadMode.bMirrorH = c.mirrorH ? 1 : 0;
    const _tSdkImageResolution customBefore = Rec().sCustomResolution;
    // The setter writes to the caller's record, so it gets a copy and the table row stays as the
    // reference.
    _tSdkImageResolution r = c.in;
    EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), c.result);
    EXPECT_EQ(std::memcmp(&r, &c.out, sizeof r), 0)
        << "index " << r.iIndex << " offsets " << r.iHOffset << "," << r.iVOffset << " area "
        << r.iWidthFOV << "x" << r.iHeightFOV << " size " << r.iWidth << "x" << r.iHeight
        << " out " << r.iWidthOut << "x" << r.iHeightOut;
    EXPECT_EQ(Rec().sLoadMode.iResolutionIndex, c.recordedIndex);
    // The accepted custom record of 1280 x 960 has the same size as the running preset 0 and still
    // counts one reopen.
    EXPECT_EQ(Reopens(), c.result == 0 ? 1u : 0u);
    if (c.result == 0) {
      const _tSdkImageResolution& opened = cam->lastInit.sResolution;
      EXPECT_EQ(opened.iWidth, c.out.iWidth);
      EXPECT_EQ(opened.iHeight, c.out.iHeight);
      EXPECT_EQ(opened.iHOffset, c.out.iHOffset);
      EXPECT_EQ(opened.iVOffset, c.out.iVOffset);
      EXPECT_EQ(opened.iWidthOut, c.out.iWidthOut);
      // A preset leaves the custom record alone.
      const _tSdkImageResolution& custom = c.recordedIndex == kCustom ? c.out : customBefore;
      EXPECT_EQ(std::memcmp(&Rec().sCustomResolution, &custom, sizeof r), 0);
    }
    Close();
  }
}

// A resolution the camera does not take is not recorded: the stream goes
// back to the one that streamed.
TEST_F(ResolutionTest, AResolutionTheStreamDoesNotTakeGoesBackToTheOneThatStreamed) {
  {
    SCOPED_TRACE("preset index");
    Open();
    // The setter makes two openings here: preset 1 fails, then preset 0 is opened again. The
    // result is still CAMERA_STATUS_FAILED, so the caller learns that the request was not met.
    cam->seq->Fail("OpenStream", CAMERA_STATUS_TIME_OUT, 0, 1);
    EXPECT_EQ(ctrl->CameraSetResolution(1), CAMERA_STATUS_FAILED);
    EXPECT_EQ(Reopens(), 2u);
    int index = -7;
    EXPECT_EQ(ctrl->CameraGetResolution(&index), 0);
    EXPECT_EQ(index, 0);
    // lastInit holds the second opening. A width of 640 here would mean the recovery had used the
    // refused resolution again.
    EXPECT_EQ(cam->lastInit.sResolution.iWidth, 1280);
    EXPECT_EQ(ctrl->CurResolution().iWidth, 1280);
    Close();
  }
  {
    SCOPED_TRACE("resolution record");
    Open();
    const _tSdkImageResolution customBefore = Rec().sCustomResolution;
    cam->seq->Fail("OpenStream", CAMERA_STATUS_TIME_OUT, 0, 1);
    _tSdkImageResolution r = Res(kCustom, 0, 0, 640, 480, 640, 480);
    EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), CAMERA_STATUS_FAILED);
    EXPECT_EQ(Rec().sLoadMode.iResolutionIndex, 0);
    // The custom record must be restored along with the index. Otherwise a later
    // CameraSetResolution(kCustom) would select a resolution the camera had refused.
    EXPECT_EQ(std::memcmp(&Rec().sCustomResolution, &customBefore, sizeof r), 0);
    EXPECT_EQ(ctrl->CurResolution().iWidth, 1280);
    EXPECT_EQ(cam->lastInit.sResolution.iWidth, 1280);
    Close();
  }
}

TEST_F(ResolutionTest, ResolutionRecordNeedsARecord) {
  Open();
  // Null is refused here, while CameraGetResolutionEx accepts it, because the setter has nothing
  // to work on without a record.
  EXPECT_EQ(ctrl->CameraSetResolutionEx(nullptr), kInvalid);
}

TEST_F(ResolutionTest, ResolutionRecordReturnsAFailedReopen) {
  Open();
  cam->seq->Fail("OpenStream", CAMERA_STATUS_TIME_OUT);
  _tSdkImageResolution r = Res(kCustom, 0, 0, 640, 480, 640, 480);
  const CameraParam03 before = Rec();
  EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), CAMERA_STATUS_FAILED);
  // The resolution that streamed comes back.
  EXPECT_EQ(Rec().sLoadMode.iResolutionIndex, 0);
  // Compares the whole parameter record, so a failed reopen may not leave a change in a setting
  // unrelated to the resolution either.
  EXPECT_EQ(std::memcmp(&Rec(), &before, sizeof before), 0);
}

TEST_F(ResolutionTest, NewStartOffsetsMoveTheWindowWithoutAReopen) {
  Open();
  _tSdkImageResolution r = Res(kCustom, 0, 0, 640, 480, 640, 480);
  // This first call goes from preset 0 to custom and does reopen. The log is cleared after it, so
  // the counts below belong to the move alone.
  ASSERT_EQ(ctrl->CameraSetResolutionEx(&r), 0);
  cam->seq->Clear();
  tavo_test::LogCapture log;
  // Only the offsets differ from the running resolution, which is what lets the setter move the
  // window on the open stream. A change of size or index takes the reopening path instead.
  r = Res(kCustom, 100, 50, 640, 480, 640, 480);
  EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), 0);
  EXPECT_EQ(Reopens(), 0u);
  EXPECT_EQ(cam->seq->Count("CloseStream"), 0u);
  ASSERT_EQ(cam->seq->Calls("SetImageResolutionOffset").size(), 1u);
  EXPECT_EQ(cam->seq->Calls("SetImageResolutionOffset")[0].args, (std::vector<int64_t>{100, 50}));
  EXPECT_TRUE(log.Contains("just startx and starty is different\\r\\n"));
  EXPECT_EQ(Rec().sCustomResolution.iHOffset, 100);
  // The move has to reach both the stored custom record and the current resolution. The first is
  // used by the next reopen, the second is what callers are told.
  _tSdkImageResolution cur{};
  EXPECT_EQ(ctrl->CameraGetCurResolution(&cur), 0);
  EXPECT_EQ(cur.iHOffset, 100);
  EXPECT_EQ(cur.iVOffset, 50);

  // The sensor refusing the move is reported; the running window stays,
  // and so does the record, so the next reopen opens where the stream ran.
  cam->seq->Fail("SetImageResolutionOffset", CAMERA_STATUS_TIME_OUT);
  r = Res(kCustom, 200, 50, 640, 480, 640, 480);
  // The sensor's own status is passed on here, unlike a failed reopen, which becomes
  // CAMERA_STATUS_FAILED.
  EXPECT_EQ(ctrl->CameraSetResolutionEx(&r), CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(ctrl->CurResolution().iHOffset, 100);
  EXPECT_EQ(Rec().sCustomResolution.iHOffset, 100);
  // Lifts the injected failure so that it cannot affect the reopen that follows.
  cam->seq->ClearFailures();
  int speed = -1;
  ASSERT_EQ(ctrl->CameraGetFrameSpeed(&speed), 0);
  cam->seq->Clear();
  // Picks whichever of speeds 0 and 1 is not in use, because setting the current speed would not
  // reopen the stream. The reopen then shows which offset was kept: 100, not the refused 200.
  ASSERT_EQ(ctrl->CameraSetFrameSpeed(speed == 0 ? 1 : 0), 0);
  ASSERT_EQ(Reopens(), 1u);
  EXPECT_EQ(cam->lastInit.sResolution.iHOffset, 100);
  EXPECT_EQ(ctrl->CurResolution().iHOffset, 100);
}

TEST_F(ResolutionTest, OutImageSizeIsTheSensorImageEvenWithAResize) {
  Open();
  // The image is 640 x 480 and the resize 320 x 240, both different from the 1280 x 960 the fake
  // reports, so the checks below show which source the getter uses.
  _tSdkImageResolution r = Res(kCustom, 0, 0, 640, 480, 640, 480, 0, 320, 240);
  ASSERT_EQ(ctrl->CameraSetResolutionEx(&r), 0);
  unsigned int w = 0, h = 0;
  EXPECT_EQ(ctrl->CameraGetOutImageSize(&w, &h), 0);
  EXPECT_EQ(w, 1280u);  // what the fake sensor reports
  EXPECT_EQ(h, 960u);
  // Reset so that the value from the previous call cannot satisfy the check. The two outputs are
  // independent, and either may be null.
  h = 0;
  EXPECT_EQ(ctrl->CameraGetOutImageSize(nullptr, &h), 0);
  EXPECT_EQ(h, 960u);
  EXPECT_EQ(ctrl->CameraGetOutImageSize(nullptr, nullptr), 0);
}

TEST_F(ResolutionTest, FrameTimeComesFromTheSensor) {
  Open();
  double t = -1.0;
  EXPECT_EQ(ctrl->CameraGetFrame(&t), 0);
  EXPECT_EQ(t, 0.0);  // the fake sensor's frame time
  EXPECT_EQ(ctrl->CameraGetFrame(nullptr), 0);
  cam->seq->Fail("GetFrameTime", CAMERA_STATUS_TIME_OUT);
  t = -1.0;
  EXPECT_EQ(ctrl->CameraGetFrame(&t), CAMERA_STATUS_TIME_OUT);
  // On failure the output keeps the caller's value, so callers must look at the status before
  // using it.
  EXPECT_EQ(t, -1.0);
}

// ---- sensor output format -------------------------------------------------------------------

TEST_F(ResolutionTest, SensorOutputFormatReopensWithTheNewMediaType) {
  Open();
  const uint32_t before = Rec().uSensorOutFormat;
  // Picks a format that differs from the one in use, whatever the default is, so the second call
  // is always a real change.
  const uint32_t other =
      before == CAMERA_MEDIA_TYPE_BAYGR12 ? CAMERA_MEDIA_TYPE_BAYGR8 : CAMERA_MEDIA_TYPE_BAYGR12;
  // Setting the format already in use succeeds without touching the stream.
  EXPECT_EQ(ctrl->CameraSetSensorOutPixelFormat(before), 0);
  EXPECT_EQ(Reopens(), 0u);
  EXPECT_EQ(ctrl->CameraSetSensorOutPixelFormat(other), 0);
  EXPECT_EQ(Reopens(), 1u);
  EXPECT_EQ(cam->lastInit.uMediaType, other);
  unsigned int got = 0;
  EXPECT_EQ(ctrl->CameraGetSensorOutPixelFormat(&got), 0);
  EXPECT_EQ(got, other);
  EXPECT_EQ(ctrl->CameraGetSensorOutPixelFormat(nullptr), kInvalid);
  cam->seq->Fail("OpenStream", CAMERA_STATUS_TIME_OUT);
  // The failed request was for the first format, so the record must still hold the second one,
  // which was streaming.
  EXPECT_EQ(ctrl->CameraSetSensorOutPixelFormat(before), CAMERA_STATUS_FAILED);
  EXPECT_EQ(Rec().uSensorOutFormat, other);  // the format that streamed
}

// ---- GigE stream ----------------------------------------------------------------------------

TEST_F(ResolutionTest, PacketSizeIsRoundedClampedAndReopensTheStream) {
  // Sizes are rounded down, 4099 to 4096 and 8001 to 8000, and kept within 1500 to 9000: 0 gives
  // 1500 and 0xFFFFFFFF gives 9000. The comparison with the current size uses the rounded value,
  // which is why 8001 does not reopen a stream recorded at 8000.
  struct Case {
    unsigned int size;
    unsigned int recorded;
    bool reopened;
  } cases[] = {
      {1499, 1500, true}, {4099, 4096, true}, {9003, 9000, true},
      {8001, 8000, false},  // the current size
      {0, 1500, true},     {0xFFFFFFFF, 9000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Open();
    const unsigned int atOpen = cam->lastInit.uParam104;
    // Set after opening, so the record can differ from the size the stream runs with. The row for
    // 8001 uses this: the record says 8000, but the getter must return the size from the opening.
    Rec().uGigePacketSize = 8000;
    EXPECT_EQ(ctrl->CameraGigeSetTransPacketSize(c.size), 0);
    EXPECT_EQ(Reopens(), c.reopened ? 1u : 0u);
    unsigned int got = 0;
    EXPECT_EQ(ctrl->CameraGigeGetTransPacketSize(&got), 0);
    // The size in effect: without a reopen, the one the stream opened with.
    EXPECT_EQ(got, c.reopened ? c.recorded : atOpen);
    EXPECT_EQ(Rec().uGigePacketSize, c.recorded);
    if (c.reopened) {
      EXPECT_EQ(cam->lastInit.uParam104, c.recorded);
    }
    Close();
  }
  Open();
  cam->seq->Fail("OpenStream", CAMERA_STATUS_TIME_OUT);
  // 3000 is in range and needs a reopen, so the call gets as far as the injected failure.
  EXPECT_EQ(ctrl->CameraGigeSetTransPacketSize(3000), CAMERA_STATUS_FAILED);
  EXPECT_EQ(ctrl->CameraGigeGetTransPacketSize(nullptr), kInvalid);
}

// The delay is sent to the running camera and stored only if the camera takes it. No step in this
// test opens the stream again.
TEST_F(ResolutionTest, PacketDelayIsCappedSentOnceAndKeptOnlyWhenTaken) {
  Open();
  Rec().uGigePacketDelay = 0;
  // 5000 is capped to 1000, sent and stored. The next call asks for 1000, finds it already set and
  // sends nothing, so the log holds a single call with the argument 1000.
  EXPECT_EQ(ctrl->CameraGigeSetPacketDelayTime(5000), 0);
  EXPECT_EQ(ctrl->CameraGigeSetPacketDelayTime(1000), 0);
  ASSERT_EQ(cam->seq->Calls("GigeSetPacketDelayTime").size(), 1u);
  EXPECT_EQ(cam->seq->Calls("GigeSetPacketDelayTime")[0].args, (std::vector<int64_t>{1000}));
  unsigned int got = 0;
  EXPECT_EQ(ctrl->CameraGigeGetPacketDelayTime(&got), 0);
  EXPECT_EQ(got, 1000u);
  // A camera without the setting (USB) refuses it.
  cam->seq->Fail("GigeSetPacketDelayTime", CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ctrl->CameraGigeSetPacketDelayTime(20), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ctrl->CameraGigeGetPacketDelayTime(&got), 0);
  // The refused 20 was not stored, so the getter still reports the delay the camera last accepted.
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(ctrl->CameraGigeGetPacketDelayTime(nullptr), kInvalid);
  EXPECT_EQ(Reopens(), 0u);
}

}  // namespace
