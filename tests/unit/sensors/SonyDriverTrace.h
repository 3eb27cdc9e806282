// Shared by the Sony rolling-shutter driver tests: the library clock run
// fast, a compact trace of the device calls a driver made, and the request
// records of a bring-up.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "FakeImgInf.h"
#include "SensorTrace.h"
#include "device/imginf.h"
#include "platform/Clock.h"
#include "tavo_camera_types.h"

namespace sony_trace {

// The device calls a driver made but its board queries, one line each;
// sensor lists of up to `wholePairs` pairs whole, longer ones by their first
// pair and length.
inline std::vector<std::string> Trace(tavo_test::FakeImgInf& dev, size_t wholePairs = 12) {
  sensor_trace::TraceStyle style;
  style.wholePairs = wholePairs;
  style.value = "%02llX";
  style.i2cHex = false;
  style.otherOps = true;
  return sensor_trace::Trace(dev, style);
}

using sensor_trace::Cat;
using sensor_trace::Hex;

inline _tSdkImageResolution Window(int index, int w, int h, int hoff, int voff) {
  _tSdkImageResolution r{};
  r.iIndex = index;
  r.iWidth = r.iWidthFOV = w;
  r.iHeight = r.iHeightFOV = h;
  r.iHOffset = hoff;
  r.iVOffset = voff;
  return r;
}

inline InitCameraParam_Tag Param(const _tSdkImageResolution& res, unsigned media, int speed,
                          int transferMode = 0) {
  InitCameraParam_Tag p{};
  p.sResolution = res;
  p.iFrameSpeed = speed;
  p.uMediaType = media;
  p.iTransferMode = transferMode;
  return p;
}

}  // namespace sony_trace
