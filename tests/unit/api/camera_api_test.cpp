// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "LogCapture.h"
#include "api/CameraApi.h"
#include "camera/QuorCameraMgr.h"
#include "tavo_camera_sdk.h"

namespace {

// One row per per-camera export that has landed: a call with the given
// handle and otherwise harmless arguments. Exports that return a pointer
// report NULL as -6 here.
struct ExportRow {
  // Has to match the spelling in landed_exports.txt exactly, because the coverage test looks rows
  // up by this text. It also labels the failure messages of the handle tests.
  const char* name;
  // Takes the handle as its one argument, so the same row can be run with a null pointer, with an
  // address that is no camera and with a closed handle. The result is compared with
  // CAMERA_STATUS_PARAMETER_INVALID, which is why rows for pointer exports turn NULL into a status
  // code.
  std::function<int(void*)> call;
};

// The shared table behind the coverage test and the two tests of refused handles. A new per-camera
// export needs one row here, with its name and a call that passes the handle through and fills the
// other arguments with fixed values.
const std::vector<ExportRow>& PerCameraExports() {
  // Static because the table outlives this call: a lambda may name a static without capturing it,
  // while a captured reference to an ordinary local would dangle once the function returned. Calls
  // of the first row share this object, and nothing reads its contents.
  static _tSdkCameraCapbility cap;
  // Built on the first call and kept until the program ends, so later calls get the same rows in
  // the same order.
  static const std::vector<ExportRow> rows = {
      {"CameraGetCapability", [](void* h) { return CameraGetCapability(h, &cap); }},
      // acquisition and frame retrieval
      {"CameraPlay", [](void* h) { return CameraPlay(h); }},
      {"CameraPause", [](void* h) { return CameraPause(h); }},
      {"CameraSetCallbackFunction",
       [](void* h) { return CameraSetCallbackFunction(h, nullptr, nullptr, nullptr); }},
      {"CameraGetRawImageBuffer",
       [](void* h) {
         // Gives the export a real place to store its pointer. The variable ends with the call,
         // and only the status leaves the row.
         void* f = nullptr;
         return CameraGetRawImageBuffer(h, &f, 0);
       }},
      {"CameraGetImageInfo",
       [](void* h) {
         static _stImageInfo i;
         // A non-null result becomes 0, which the refusal tests report as a failure, so an export
         // that hands out a buffer for a bad handle does not go unnoticed.
         return CameraGetImageInfo(h, nullptr, &i) ? 0 : -6;
       }},
      {"CameraGetImageTimestamp",
       [](void* h) {
         unsigned long long t = 0;
         return CameraGetImageTimestamp(h, nullptr, &t);
       }},
      {"CameraDisplayInit", [](void* h) { return CameraDisplayInit(h, nullptr); }},
      {"CameraSetDisplayMode", [](void* h) { return CameraSetDisplayMode(h, 0); }},
      {"CameraSetDisplayScaleRadio", [](void* h) { return CameraSetDisplayScaleRadio(h, 1); }},
      {"CameraSetDisplayOffset", [](void* h) { return CameraSetDisplayOffset(h, 0, 0); }},
      {"CameraSetDisplaySize", [](void* h) { return CameraSetDisplaySize(h, 1, 1); }},
      {"CameraSetCrossLine", [](void* h) { return CameraSetCrossLine(h, 0, 1, 1, 0, 1); }},
      {"CameraGetCrossLine",
       [](void* h) {
         // Left without values because they are outputs; the row passes on the status and does not
         // read them.
         int x, y, v;
         unsigned c;
         return CameraGetCrossLine(h, 0, &x, &y, &c, &v);
       }},
      {"CameraImageOverlay", [](void* h) { return CameraImageOverlay(h, nullptr, nullptr); }},
      {"CameraDisplay", [](void* h) { return CameraDisplay(h, nullptr, nullptr); }},
      {"CameraGetFrameStatistic",
       [](void* h) {
         _FrameStatistic st;
         return CameraGetFrameStatistic(h, &st);
       }},
      {"CameraReleaseFrameHandle", [](void* h) { return CameraReleaseFrameHandle(h, nullptr); }},
      {"CameraGetOutImageBuffer",
       [](void* h) { return CameraGetOutImageBuffer(h, nullptr, nullptr, nullptr); }},
      {"CameraGetImageBufferEx",
       [](void* h) {
         static _stImageInfo i;
         // The same mapping as for CameraGetImageInfo: a pointer counts as success, NULL as the
         // refusal the tests expect.
         return CameraGetImageBufferEx(h, &i, 0) ? 0 : -6;
       }},
      {"CameraGetImageBufferEx1",
       [](void* h) { return CameraGetImageBufferEx1(h, nullptr, nullptr, 0); }},
      {"CameraGetImageBufferEx2",
       [](void* h) { return CameraGetImageBufferEx2(h, nullptr, nullptr, nullptr, 0); }},
      {"CameraResetTimestamp", [](void* h) { return CameraResetTimestamp(h); }},
      {"CameraSetImageTransferMode", [](void* h) { return CameraSetImageTransferMode(h, 0); }},
      {"CameraGetImageTransferMode",
       [](void* h) { return CameraGetImageTransferMode(h, nullptr); }},
      {"CameraRequestTransferImage", [](void* h) { return CameraRequestTransferImage(h); }},
      {"CameraSetDisplayCallbackFun",
       [](void* h) { return CameraSetDisplayCallbackFun(h, nullptr, nullptr, nullptr); }},
      // snapshot, snapshot resolution, soft trigger
      {"CameraSnapToBuffer",
       [](void* h) { return CameraSnapToBuffer(h, nullptr, nullptr, nullptr, 0); }},
      {"CameraSetResolutionForSnap",
       [](void* h) { return CameraSetResolutionForSnap(h, nullptr); }},
      {"CameraGetResolutionForSnap",
       [](void* h) { return CameraGetResolutionForSnap(h, nullptr); }},
      {"CameraSoftTrigger", [](void* h) { return CameraSoftTrigger(h); }},
      // exposure, white balance, lookup tables, image processing
      {"CameraSetAeState", [](void* h) { return CameraSetAeState(h, 0); }},
      {"CameraGetAeState", [](void* h) { return CameraGetAeState(h, nullptr); }},
      {"CameraSetAnalogGain", [](void* h) { return CameraSetAnalogGain(h, 1000); }},
      {"CameraGetAnalogGain", [](void* h) { return CameraGetAnalogGain(h, nullptr); }},
      {"CameraSetExposureTime", [](void* h) { return CameraSetExposureTime(h, 1000.0); }},
      {"CameraGetExposureTime", [](void* h) { return CameraGetExposureTime(h, nullptr); }},
      {"CameraSetIspOutFormat", [](void* h) { return CameraSetIspOutFormat(h, 0); }},
      {"CameraGetIspOutFormat", [](void* h) { return CameraGetIspOutFormat(h, nullptr); }},
      {"CameraSetAeTarget", [](void* h) { return CameraSetAeTarget(h, 100); }},
      {"CameraGetAeTarget", [](void* h) { return CameraGetAeTarget(h, nullptr); }},
      {"CameraSetAeWindow", [](void* h) { return CameraSetAeWindow(h, 0, 0, 0, 0); }},
      {"CameraGetAeWindow",
       [](void* h) { return CameraGetAeWindow(h, nullptr, nullptr, nullptr, nullptr); }},
      {"CameraSetAeWinVisible", [](void* h) { return CameraSetAeWinVisible(h, 0); }},
      {"CameraGetAeWinVisible", [](void* h) { return CameraGetAeWinVisible(h, nullptr); }},
      {"CameraSetAntiFlick", [](void* h) { return CameraSetAntiFlick(h, 0); }},
      {"CameraGetAntiFlick", [](void* h) { return CameraGetAntiFlick(h, nullptr); }},
      {"CameraSetLightFrequency", [](void* h) { return CameraSetLightFrequency(h, 1); }},
      {"CameraGetLightFrequency", [](void* h) { return CameraGetLightFrequency(h, nullptr); }},
      {"CameraGetExposureLineTime", [](void* h) { return CameraGetExposureLineTime(h, nullptr); }},
      {"CameraSetAeExposureMode", [](void* h) { return CameraSetAeExposureMode(h, 0); }},
      {"CameraGetAeExposureMode", [](void* h) { return CameraGetAeExposureMode(h, nullptr); }},
      {"CameraSetAeExposureRange", [](void* h) { return CameraSetAeExposureRange(h, 1.0, 2.0); }},
      {"CameraGetAeExposureRange",
       [](void* h) { return CameraGetAeExposureRange(h, nullptr, nullptr); }},
      {"CameraSetAeAnalogGainRange",
       [](void* h) { return CameraSetAeAnalogGainRange(h, 1000, 2000); }},
      {"CameraGetAeAnalogGainRange",
       [](void* h) { return CameraGetAeAnalogGainRange(h, nullptr, nullptr); }},
      {"CameraSetWbMode", [](void* h) { return CameraSetWbMode(h, 0); }},
      {"CameraGetWbMode", [](void* h) { return CameraGetWbMode(h, nullptr); }},
      {"CameraSetGain", [](void* h) { return CameraSetGain(h, 100, 100, 100); }},
      {"CameraGetGain", [](void* h) { return CameraGetGain(h, nullptr, nullptr, nullptr); }},
      {"CameraSetOnceWB", [](void* h) { return CameraSetOnceWB(h); }},
      {"CameraSetWbWindow", [](void* h) { return CameraSetWbWindow(h, 0, 0, 0, 0); }},
      {"CameraGetWbWindow",
       [](void* h) { return CameraGetWbWindow(h, nullptr, nullptr, nullptr, nullptr); }},
      {"CameraSetWbWinVisible", [](void* h) { return CameraSetWbWinVisible(h, 0); }},
      {"CameraGetWbWinVisible", [](void* h) { return CameraGetWbWinVisible(h, nullptr); }},
      {"CameraSetLutMode", [](void* h) { return CameraSetLutMode(h, 0); }},
      {"CameraGetLutMode", [](void* h) { return CameraGetLutMode(h, nullptr); }},
      {"CameraSetGamma", [](void* h) { return CameraSetGamma(h, 100); }},
      {"CameraGetGamma", [](void* h) { return CameraGetGamma(h, nullptr); }},
      {"CameraSetContrastLut", [](void* h) { return CameraSetContrastLut(h, 100); }},
      {"CameraGetContrastLut", [](void* h) { return CameraGetContrastLut(h, nullptr); }},
      {"CameraSelectLutPreset", [](void* h) { return CameraSelectLutPreset(h, 0); }},
      {"CameraGetLutPresetSel", [](void* h) { return CameraGetLutPresetSel(h, nullptr); }},
      {"CameraSetCustomLut", [](void* h) { return CameraSetCustomLut(h, 0, nullptr); }},
      {"CameraGetCustomLut", [](void* h) { return CameraGetCustomLut(h, 0, nullptr); }},
      {"CameraGetCurrentLut", [](void* h) { return CameraGetCurrentLut(h, 0, nullptr); }},
      {"CameraSetSharpness", [](void* h) { return CameraSetSharpness(h, 0); }},
      {"CameraGetSharpness", [](void* h) { return CameraGetSharpness(h, nullptr); }},
      {"CameraSetSaturation", [](void* h) { return CameraSetSaturation(h, 100); }},
      {"CameraGetSaturation", [](void* h) { return CameraGetSaturation(h, nullptr); }},
      {"CameraSetContrast", [](void* h) { return CameraSetContrast(h, 100); }},
      {"CameraGetContrast", [](void* h) { return CameraGetContrast(h, nullptr); }},
      {"CameraSetBayerAlgMode", [](void* h) { return CameraSetBayerAlgMode(h, 0); }},
      {"CameraGetBayerAlgMode", [](void* h) { return CameraGetBayerAlgMode(h, nullptr); }},
      {"CameraSetBayerAlgThreshold", [](void* h) { return CameraSetBayerAlgThreshold(h, 0); }},
      {"CameraSetMirror", [](void* h) { return CameraSetMirror(h, 0, 0); }},
      {"CameraGetMirror", [](void* h) { return CameraGetMirror(h, 0, nullptr); }},
      {"CameraSetMonochrome", [](void* h) { return CameraSetMonochrome(h, 0); }},
      {"CameraGetMonochrome", [](void* h) { return CameraGetMonochrome(h, nullptr); }},
      {"CameraSetCorrectDeadPixel", [](void* h) { return CameraSetCorrectDeadPixel(h, 0); }},
      {"CameraGetCorrectDeadPixel", [](void* h) { return CameraGetCorrectDeadPixel(h, nullptr); }},
      {"CameraSetBlackLevel", [](void* h) { return CameraSetBlackLevel(h, 0); }},
      {"CameraGetBlackLevel", [](void* h) { return CameraGetBlackLevel(h, nullptr); }},
      // frame speed, resolution, trigger, strobe, I/O lines and GigE stream
      {"CameraGetFrameTime", [](void* h) { return CameraGetFrameTime(h, nullptr); }},
      {"CameraSetFrameSpeed", [](void* h) { return CameraSetFrameSpeed(h, 0); }},
      {"CameraGetFrameSpeed", [](void* h) { return CameraGetFrameSpeed(h, nullptr); }},
      {"CameraSetResolution", [](void* h) { return CameraSetResolution(h, 0); }},
      {"CameraGetResolution", [](void* h) { return CameraGetResolution(h, nullptr); }},
      {"CameraSetResolutionEx", [](void* h) { return CameraSetResolutionEx(h, nullptr); }},
      {"CameraGetResolutionEx", [](void* h) { return CameraGetResolutionEx(h, 0, nullptr); }},
      {"CameraGetCurResolution", [](void* h) { return CameraGetCurResolution(h, nullptr); }},
      {"CameraGetOutImageSize",
       [](void* h) { return CameraGetOutImageSize(h, nullptr, nullptr); }},
      {"CameraSetSensorOutPixelFormat",
       [](void* h) { return CameraSetSensorOutPixelFormat(h, 0); }},
      {"CameraGetSensorOutPixelFormat",
       [](void* h) { return CameraGetSensorOutPixelFormat(h, nullptr); }},
      {"CameraSetTriggerMode", [](void* h) { return CameraSetTriggerMode(h, 0); }},
      {"CameraGetTriggerMode", [](void* h) { return CameraGetTriggerMode(h, nullptr); }},
      {"CameraSetTriggerFrameCount", [](void* h) { return CameraSetTriggerFrameCount(h, 1); }},
      {"CameraGetTriggerFrameCount",
       [](void* h) { return CameraGetTriggerFrameCount(h, nullptr); }},
      {"CameraSetTriggerDelayTime", [](void* h) { return CameraSetTriggerDelayTime(h, 0); }},
      {"CameraGetTriggerDelayTime",
       [](void* h) { return CameraGetTriggerDelayTime(h, nullptr); }},
      {"CameraSetTriggerJitterTime", [](void* h) { return CameraSetTriggerJitterTime(h, 0, 0); }},
      {"CameraGetTriggerJitterTime",
       [](void* h) { return CameraGetTriggerJitterTime(h, 0, nullptr); }},
      {"CameraSetTriggerSignalType", [](void* h) { return CameraSetTriggerSignalType(h, 0, 0); }},
      {"CameraGetTriggerSignalType",
       [](void* h) { return CameraGetTriggerSignalType(h, 0, nullptr); }},
      {"CameraSetStrobeMode", [](void* h) { return CameraSetStrobeMode(h, 0, 0); }},
      {"CameraGetStrobeMode", [](void* h) { return CameraGetStrobeMode(h, 0, nullptr); }},
      {"CameraSetStrobeDelayTime", [](void* h) { return CameraSetStrobeDelayTime(h, 0, 0); }},
      {"CameraGetStrobeDelayTime",
       [](void* h) { return CameraGetStrobeDelayTime(h, 0, nullptr); }},
      {"CameraSetStrobePulseWidth", [](void* h) { return CameraSetStrobePulseWidth(h, 0, 0); }},
      {"CameraGetStrobePulseWidth",
       [](void* h) { return CameraGetStrobePulseWidth(h, 0, nullptr); }},
      {"CameraSetStrobePolarity", [](void* h) { return CameraSetStrobePolarity(h, 0, 0); }},
      {"CameraGetStrobePolarity", [](void* h) { return CameraGetStrobePolarity(h, 0, nullptr); }},
      {"CameraSetOutputIOMode",
       [](void* h) { return CameraSetOutputIOMode(h, 0, OUTPUT_IO_MODE_GENERAL); }},
      {"CameraGetOutputIOMode", [](void* h) { return CameraGetOutputIOMode(h, 0, nullptr); }},
      {"CameraSetInputIOMode",
       [](void* h) { return CameraSetInputIOMode(h, 0, INPUT_IO_MODE_GENERAL); }},
      {"CameraGetInputIOMode", [](void* h) { return CameraGetInputIOMode(h, 0, nullptr); }},
      {"CameraSetOutputIOState", [](void* h) { return CameraSetOutputIOState(h, 0, 0); }},
      {"CameraGetOutputIOState", [](void* h) { return CameraGetOutputIOState(h, 0, nullptr); }},
      {"CameraSetOutputIOPWM", [](void* h) { return CameraSetOutputIOPWM(h, 0, 100, 50); }},
      {"CameraGetOutputIOPWM",
       [](void* h) { return CameraGetOutputIOPWM(h, 0, nullptr, nullptr); }},
      {"CameraGetInputIOState", [](void* h) { return CameraGetInputIOState(h, 0, nullptr); }},
      {"CameraGigeGetTransPacketSize",
       [](void* h) { return CameraGigeGetTransPacketSize(h, nullptr); }},
      {"CameraGigeSetTransPacketSize",
       [](void* h) { return CameraGigeSetTransPacketSize(h, 1500); }},
      {"CameraGigeGetPacketDelayTime",
       [](void* h) { return CameraGigeGetPacketDelayTime(h, nullptr); }},
      {"CameraGigeSetPacketDelayTime",
       [](void* h) { return CameraGigeSetPacketDelayTime(h, 0); }},
      // snapshot files and recording
      {"CameraSaveImage",
       [](void* h) { return CameraSaveImage(h, nullptr, nullptr, nullptr, 2, 0); }},
      {"CameraStartRecord", [](void* h) { return CameraStartRecord(h, nullptr, 0, 0, 15); }},
      {"CameraPushOneFrame", [](void* h) { return CameraPushOneFrame(h, nullptr, nullptr); }},
      {"CameraStopRecord", [](void* h) { return CameraStopRecord(h); }},
      // parameter groups and files
      {"CameraSetParameterMode", [](void* h) { return CameraSetParameterMode(h, 0); }},
      {"CameraGetParameterMode", [](void* h) { return CameraGetParameterMode(h, nullptr); }},
      {"CameraSaveParameter", [](void* h) { return CameraSaveParameter(h, 0); }},
      {"CameraSaveParameterToFile", [](void* h) { return CameraSaveParameterToFile(h, nullptr); }},
      {"CameraReadParameterFromFile",
       [](void* h) { return CameraReadParameterFromFile(h, nullptr); }},
      {"CameraLoadParameter", [](void* h) { return CameraLoadParameter(h, 0); }},
      {"CameraGetCurrentParameterGroup",
       [](void* h) { return CameraGetCurrentParameterGroup(h, nullptr); }},
      // device information and on-camera data
      {"CameraWriteSN", [](void* h) { return CameraWriteSN(h, nullptr, 1); }},
      {"CameraReadSN", [](void* h) { return CameraReadSN(h, nullptr, 0); }},
      {"CameraSaveUserData", [](void* h) { return CameraSaveUserData(h, 0, nullptr, 0); }},
      {"CameraLoadUserData", [](void* h) { return CameraLoadUserData(h, 0, nullptr, 0); }},
      {"CameraGetFriendlyName", [](void* h) { return CameraGetFriendlyName(h, nullptr); }},
      {"CameraSetFriendlyName", [](void* h) { return CameraSetFriendlyName(h, nullptr); }},
      {"CameraCheckFwUpdate", [](void* h) { return CameraCheckFwUpdate(h, nullptr); }},
      {"CameraGetFirmwareVision", [](void* h) { return CameraGetFirmwareVision(h, nullptr); }},
      {"CameraGetDeviceType", [](void* h) { return CameraGetDeviceType(h, nullptr); }},
      {"CameraGetInerfaceVersion", [](void* h) { return CameraGetInerfaceVersion(h, nullptr); }},
      {"CameraGetCurDevInfo", [](void* h) { return CameraGetCurDevInfo(h, nullptr); }},
      {"CameraUpgrade", [](void* h) { return CameraUpgrade(h, nullptr, nullptr, nullptr); }},
      {"CameraSetIntValue", [](void* h) { return CameraSetIntValue(h, emSdkValueType(1), 0); }},
      {"CameraGetIntValue",
       [](void* h) { return CameraGetIntValue(h, emSdkValueType(1), nullptr); }},
      {"CameraShowSettingPage", [](void* h) { return CameraShowSettingPage(h, 1); }},
      {"CameraSetActivePage", [](void* h) { return CameraSetActivePage(h, 0, 0); }},
      {"CameraCreateSettingPageEx", [](void* h) { return CameraCreateSettingPageEx(h); }},
      {"CameraCustomizeResolution",
       [](void* h) { return CameraCustomizeResolution(h, nullptr); }},
      {"CameraCustomizeReferWin",
       [](void* h) { return CameraCustomizeReferWin(h, 0, nullptr, nullptr, nullptr, nullptr); }},
  };
  // Returning a reference is valid because the vector is static; callers should not assume a copy
  // of their own.
  return rows;
}

// Exports that take no camera handle.
const std::set<std::string> kNoHandle = {
    "CameraSdkGetVersionString", "CameraEnumerateDevice", "CameraEnumerateDeviceFromOpenedDevList",
    "CameraGetEnumIndexInfo",    "CameraInit",            "CameraInitEx",
    "CameraInitEx2",             "CameraInitEx3",         "CameraUnInit",
    "CameraGigeGetIp",           "CameraGigeSetIp",       "CameraDrawText"};

// Reads the list of exports afresh at each call: one name a line, with empty lines and lines
// starting with # skipped. Names are kept exactly as they stand, trailing blanks included. If the
// file cannot be opened the loop ends at once and the result is empty, which the caller has to
// check.
std::vector<std::string> LandedExports() {
  std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/exports/landed_exports.txt");
  std::vector<std::string> names;
  std::string line;
  // The emptiness check comes before the look at the first character, so a blank line is dropped
  // without being inspected further.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

// Checks the exact extent of the write: eight characters of text, zeros up to index 30, and
// nothing at index 31.
TEST(CameraApi, VersionStringFillsThirtyOneBytes) {
  // Unsigned, so that the comparison with 0xAA works: in a signed char that byte would read as -86
  // and not equal 170.
  unsigned char buf[32];
  // A non-zero fill, so the zeros found later must have been written by the export, and an
  // untouched last byte can be recognised.
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(CameraSdkGetVersionString(reinterpret_cast<char*>(buf)), 0);
  // Compares the text without a terminator; the loop below covers that, starting at index 8.
  EXPECT_EQ(std::memcmp(buf, "V1.8.1.0", 8), 0);
  for (int i = 8; i < 31; ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[31], 0xAA);  // the 32nd byte is the caller's
  // A null buffer is answered with success here, unlike the null handles and null outputs refused
  // in the tests below.
  EXPECT_EQ(CameraSdkGetVersionString(nullptr), 0);
}

// Ties the table to the list of landed exports: a listed name must have a row or stand in
// kNoHandle. The check goes one way, so a row whose name is not in the list is not reported.
TEST(CameraApi, EveryLandedPerCameraExportIsInTheNullHandleTable) {
  std::set<std::string> rows;
  // The names become std::string, so the lookup compares text and not the addresses of the
  // literals.
  for (const auto& r : PerCameraExports()) rows.insert(r.name);
  const auto landed = LandedExports();
  // Without this, an unreadable list would give a loop with no passes and a test that succeeds
  // without checking anything.
  ASSERT_FALSE(landed.empty());
  for (const auto& name : landed)
    if (!kNoHandle.count(name)) {
      // EXPECT and not ASSERT, so that one run names the whole set of missing rows.
      EXPECT_TRUE(rows.count(name)) << name << " needs a row";
    }
}

// Runs the table with two kinds of bad handle and then the exports outside the table that take a
// handle or device pointer. Besides the status it checks that refusing a call does not create the
// camera manager as a side effect.
TEST(CameraApi, NullAndUnknownHandlesAreRefusedWithoutMakingTheManager) {
  // The test needs to start without a manager, so whatever ran earlier in the same process must
  // have left none behind. If one existed, the same check at the end could say nothing about the
  // calls in between, hence the ASSERT.
  ASSERT_EQ(mCamMgrFactory.Peek(), nullptr);
  // Its address is non-null and readable but was not handed out by an open call, so a simple null
  // check in an export is not enough to refuse it.
  int notACamera = 0;
  for (const auto& r : PerCameraExports()) {
    EXPECT_EQ(r.call(nullptr), CAMERA_STATUS_PARAMETER_INVALID) << r.name;
    EXPECT_EQ(r.call(&notACamera), CAMERA_STATUS_PARAMETER_INVALID) << r.name;
  }
  tavo_test::LogCapture log;
  // CameraUnInit stands in kNoHandle and so has no row in the table; its two refusals are checked
  // here.
  EXPECT_EQ(CameraUnInit(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraUnInit(&notACamera), CAMERA_STATUS_PARAMETER_INVALID);
  // The expected text holds the quotes and the characters \r\n as visible escapes, not as a real
  // line end. (nil) is how glibc prints a null pointer with %p, so the match belongs to the first
  // of the two calls.
  EXPECT_TRUE(log.Contains("\"CameraDevUnInit (nil)\\r\\n\""));
  // A real, zeroed structure, which leaves the null first argument as the reason to refuse the two
  // calls below.
  _tGigeNetworkInfo net{};
  EXPECT_EQ(CameraGigeGetIp(nullptr, &net), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraGigeSetIp(nullptr, &net), CAMERA_STATUS_PARAMETER_INVALID);
  // The counterpart of the check at the top: none of the calls in between made a manager.
  EXPECT_EQ(mCamMgrFactory.Peek(), nullptr);
}

// Follows one camera through the order a caller uses: enumerate, read the entry, open by serial
// number, query, close. Afterwards the old handle is passed to the table and must be refused like
// an unknown one.
TEST(CameraApi, HandlesFromOpenToCloseThroughTheExports) {
  // Declared first so that the fake camera is there before the first enumeration and is destroyed
  // only after the handle has been closed.
  tavo_test::FakeCameraSystem sys;
  sys.Add("SN0001", "Line3");
  int n = 0;
  ASSERT_EQ(CameraEnumerateDevice(&n), 0);
  // Exactly one camera is expected; this also makes index 0 valid for the query that follows.
  ASSERT_EQ(n, 1);
  _tDevEnumInfo info;
  ASSERT_EQ(CameraGetEnumIndexInfo(0, &info), 0);
  // The serial number given to the fake has to come back through the enumeration entry, and the
  // same text is what opens the camera below.
  EXPECT_STREQ(info.sDevInfo.acDevSn, "SN0001");
  void* h = nullptr;
  // ASSERT, because the remaining steps need the handle this call stores in h.
  ASSERT_EQ(CameraInitEx3(&h, "SN0001"), 0);
  // Zeroed, so the 2 expected in iImageSizeDesc has to come from the export.
  _tSdkCameraCapbility cap{};
  EXPECT_EQ(CameraGetCapability(h, &cap), 0);
  EXPECT_EQ(cap.iImageSizeDesc, 2);
  // A good handle with a null output gets the same status as a bad handle, so callers cannot tell
  // the two apart by the code.
  EXPECT_EQ(CameraGetCapability(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Closing does not change h, which takes the handle by value: the variable keeps its old
  // non-null address, and that is what the calls below pass on.
  EXPECT_EQ(CameraUnInit(h), 0);
  // The handle is closed: every export refuses it.
  for (const auto& r : PerCameraExports())
    EXPECT_EQ(r.call(h), CAMERA_STATUS_PARAMETER_INVALID) << r.name;
  // A second close of the same handle is refused with a status. It needs its own line because
  // CameraUnInit is not in the table.
  EXPECT_EQ(CameraUnInit(h), CAMERA_STATUS_PARAMETER_INVALID);
}

// An exception raised below the exports must end as a status code and a log entry. Were it to pass
// through the interface, the test framework would report this test as failed.
TEST(CameraApi, NothingThrownCrossesTheInterface) {
  tavo_test::FakeCameraSystem sys;
  // Set before the enumeration, since the scan it makes is what has to fail.
  sys.factory->throwOnScan = true;
  tavo_test::LogCapture log;
  int n = 0;
  EXPECT_EQ(CameraEnumerateDevice(&n), CAMERA_STATUS_FAILED);
  // The entry names the export and carries the text of the exception, so both parts are checked in
  // one match.
  EXPECT_TRUE(log.Contains("CameraEnumerateDevice: exception: scan failed"));
}

// Pins down how GetBool turns a controller's bool output into the int of the interface, and how
// FromBool goes the other way. The controller is played by a lambda that sets the value or leaves
// it alone, and returns a chosen status.
TEST(CameraApi, BoolRules) {
  struct Case {
    // Whether the caller supplies an output variable; when false, GetBool gets a null pointer.
    bool pointer;
    bool set;  // the controller sets the truth value
    // What the lambda returns, and also what GetBool must return, since it passes the status on
    // unchanged.
    int result;
    // Value expected in the caller's variable afterwards; -9 means it was not touched.
    int wantStored;
  };
  // The first two rows store 1 and 0 on success. The third stores 1 although the status is -1, and
  // the fourth replaces -9 with 0 although the lambda sets nothing and returns -6: the output is
  // written on failure too, starting from false. In the last row there is no output, so out stays
  // at -9.
  const Case cases[] = {{true, true, 0, 1}, {true, false, 0, 0}, {true, true, -1, 1},
                        {true, false, -6, 0}, {false, true, -6, -9}};
  for (const auto& c : cases) {
    // A start value that is neither 0 nor 1, so a stored result can be told from an untouched
    // variable.
    int out = -9;
    bool sawNull = false;
    const int r = tavo_api::GetBool(c.pointer ? &out : nullptr, [&](bool* v) {
      if (!v) sawNull = true;
      // The null check comes first because the last case hands the lambda a null pointer.
      if (v && c.set) *v = true;
      return c.result;
    });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(out, c.wantStored);
    // A null output has to reach the controller as null, not as the address of a temporary bool,
    // so that the controller itself can refuse it.
    EXPECT_EQ(sawNull, !c.pointer);
  }
  // Any non-zero int counts as true, negative ones included; comparing with 1 would get both 5 and
  // -1 wrong.
  EXPECT_TRUE(tavo_api::FromBool(5));
  EXPECT_TRUE(tavo_api::FromBool(-1));
  EXPECT_FALSE(tavo_api::FromBool(0));
}

}  // namespace
