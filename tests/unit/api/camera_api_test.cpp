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
  const char* name;
  std::function<int(void*)> call;
};

const std::vector<ExportRow>& PerCameraExports() {
  static _tSdkCameraCapbility cap;
  static const std::vector<ExportRow> rows = {
      {"CameraGetCapability", [](void* h) { return CameraGetCapability(h, &cap); }},
      // acquisition and frame retrieval
      {"CameraPlay", [](void* h) { return CameraPlay(h); }},
      {"CameraPause", [](void* h) { return CameraPause(h); }},
      {"CameraSetCallbackFunction",
       [](void* h) { return CameraSetCallbackFunction(h, nullptr, nullptr, nullptr); }},
      {"CameraGetRawImageBuffer",
       [](void* h) {
         void* f = nullptr;
         return CameraGetRawImageBuffer(h, &f, 0);
       }},
      {"CameraGetImageInfo",
       [](void* h) {
         static _stImageInfo i;
         return CameraGetImageInfo(h, nullptr, &i) ? 0 : -6;
       }},
      {"CameraGetImageTimestamp",
       [](void* h) {
         unsigned long long t = 0;
         return CameraGetImageTimestamp(h, nullptr, &t);
       }},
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
  };
  return rows;
}

// Exports that take no camera handle.
const std::set<std::string> kNoHandle = {
    "CameraSdkGetVersionString", "CameraEnumerateDevice", "CameraEnumerateDeviceFromOpenedDevList",
    "CameraGetEnumIndexInfo",    "CameraInit",            "CameraInitEx",
    "CameraInitEx2",             "CameraInitEx3",         "CameraUnInit",
    "CameraGigeGetIp",           "CameraGigeSetIp",       "CameraDrawText"};

std::vector<std::string> LandedExports() {
  std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/exports/landed_exports.txt");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

TEST(CameraApi, VersionStringFillsThirtyOneBytes) {
  unsigned char buf[32];
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(CameraSdkGetVersionString(reinterpret_cast<char*>(buf)), 0);
  EXPECT_EQ(std::memcmp(buf, "V1.8.1.0", 8), 0);
  for (int i = 8; i < 31; ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[31], 0xAA);  // the 32nd byte is the caller's
  EXPECT_EQ(CameraSdkGetVersionString(nullptr), 0);
}

TEST(CameraApi, EveryLandedPerCameraExportIsInTheNullHandleTable) {
  std::set<std::string> rows;
  for (const auto& r : PerCameraExports()) rows.insert(r.name);
  const auto landed = LandedExports();
  ASSERT_FALSE(landed.empty());
  for (const auto& name : landed)
    if (!kNoHandle.count(name)) {
      EXPECT_TRUE(rows.count(name)) << name << " needs a row";
    }
}

TEST(CameraApi, NullAndUnknownHandlesAreRefusedWithoutMakingTheManager) {
  ASSERT_EQ(mCamMgrFactory.Peek(), nullptr);
  int notACamera = 0;
  for (const auto& r : PerCameraExports()) {
    EXPECT_EQ(r.call(nullptr), CAMERA_STATUS_PARAMETER_INVALID) << r.name;
    EXPECT_EQ(r.call(&notACamera), CAMERA_STATUS_PARAMETER_INVALID) << r.name;
  }
  tavo_test::LogCapture log;
  EXPECT_EQ(CameraUnInit(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraUnInit(&notACamera), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(log.Contains("\"CameraDevUnInit (nil)\\r\\n\""));
  _tGigeNetworkInfo net{};
  EXPECT_EQ(CameraGigeGetIp(nullptr, &net), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraGigeSetIp(nullptr, &net), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(mCamMgrFactory.Peek(), nullptr);
}

TEST(CameraApi, HandlesFromOpenToCloseThroughTheExports) {
  tavo_test::FakeCameraSystem sys;
  sys.Add("SN0001", "Line3");
  int n = 0;
  ASSERT_EQ(CameraEnumerateDevice(&n), 0);
  ASSERT_EQ(n, 1);
  _tDevEnumInfo info;
  ASSERT_EQ(CameraGetEnumIndexInfo(0, &info), 0);
  EXPECT_STREQ(info.sDevInfo.acDevSn, "SN0001");
  void* h = nullptr;
  ASSERT_EQ(CameraInitEx3(&h, "SN0001"), 0);
  _tSdkCameraCapbility cap{};
  EXPECT_EQ(CameraGetCapability(h, &cap), 0);
  EXPECT_EQ(cap.iImageSizeDesc, 2);
  EXPECT_EQ(CameraGetCapability(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraUnInit(h), 0);
  // The handle is closed: every export refuses it.
  for (const auto& r : PerCameraExports())
    EXPECT_EQ(r.call(h), CAMERA_STATUS_PARAMETER_INVALID) << r.name;
  EXPECT_EQ(CameraUnInit(h), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST(CameraApi, NothingThrownCrossesTheInterface) {
  tavo_test::FakeCameraSystem sys;
  sys.factory->throwOnScan = true;
  tavo_test::LogCapture log;
  int n = 0;
  EXPECT_EQ(CameraEnumerateDevice(&n), CAMERA_STATUS_FAILED);
  EXPECT_TRUE(log.Contains("CameraEnumerateDevice: exception: scan failed"));
}

}  // namespace
