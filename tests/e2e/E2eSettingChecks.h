// Settings and parameter files through the exports, the same on every
// transport: a value a setter refuses is refused by a file too and changes
// nothing, a camera keeps streaming through every refusal, and the settings
// it takes show in the next frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tavo_camera_sdk.h"

namespace tavo_e2e {

using Bytes = std::vector<uint8_t>;

// Offsets of the parameter file (the record comes first).
namespace file {
constexpr size_t kDeviceClass = 8;
constexpr size_t kCustom = 28;  // _tSdkImageResolution
constexpr size_t kLoadMode = 564;
constexpr size_t kLightFrequency = kLoadMode + 60, kResolutionIndex = kLoadMode + 152;
constexpr size_t kIspOutFormat = kLoadMode + 156, kFrameSpeed = kLoadMode + 160;
constexpr size_t kLutMode = kLoadMode + 176, kSensorOutFormat = 948;
// Inside a resolution record.
constexpr size_t kReadMode = 44, kHOffset = 52, kVOffset = 56, kWidthFov = 60, kHeightFov = 64;
constexpr size_t kWidth = 68, kHeight = 72;
}  // namespace file

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

using Patch = std::vector<std::pair<size_t, uint32_t>>;

inline Bytes Patched(Bytes b, const Patch& patch) {
  for (const auto& p : patch) PutU32(b, p.first, p.second);
  return b;
}

// A custom resolution record (sensor offsets, read area, image size) as
// patch words of the file.
inline Patch CustomInFile(uint32_t readMode, int hOff, int vOff, int fovW, int fovH, int w,
                          int h) {
  using namespace file;
  auto u = [](int v) { return static_cast<uint32_t>(v); };
  return {{kResolutionIndex, 255},          {kCustom, 255},
          {kCustom + kReadMode, readMode},  {kCustom + kHOffset, u(hOff)},
          {kCustom + kVOffset, u(vOff)},    {kCustom + kWidthFov, u(fovW)},
          {kCustom + kHeightFov, u(fovH)},  {kCustom + kWidth, u(w)},
          {kCustom + kHeight, u(h)}};
}

// A raw frame arrives within a few tries.
inline bool Streams(void* h) {
  for (int i = 0; i < 5; ++i) {
    void* frame = nullptr;
    if (CameraGetRawImageBuffer(h, &frame, 2000) != CAMERA_STATUS_SUCCESS) continue;
    _stImageInfo info;
    std::memset(&info, 0, sizeof info);
    const bool data = CameraGetImageInfo(h, frame, &info) != nullptr && info.uBytes > 0;
    CameraReleaseFrameHandle(h, frame);
    if (data) return true;
  }
  return false;
}

// The settings a refused file or call must leave as they are.
struct Recorded {
  int frameSpeed = -1, resolution = -1, lutMode = -1, lightFrequency = -1, ispOut = -1;
  unsigned sensorOut = 0;
  _tSdkImageResolution current{};
  bool operator==(const Recorded& o) const {
    return frameSpeed == o.frameSpeed && resolution == o.resolution && lutMode == o.lutMode &&
           lightFrequency == o.lightFrequency && ispOut == o.ispOut &&
           sensorOut == o.sensorOut && std::memcmp(&current, &o.current, sizeof current) == 0;
  }
};

inline Recorded ReadRecorded(void* h) {
  Recorded r;
  EXPECT_EQ(CameraGetFrameSpeed(h, &r.frameSpeed), 0);
  EXPECT_EQ(CameraGetResolution(h, &r.resolution), 0);
  EXPECT_EQ(CameraGetLutMode(h, &r.lutMode), 0);
  EXPECT_EQ(CameraGetLightFrequency(h, &r.lightFrequency), 0);
  EXPECT_EQ(CameraGetIspOutFormat(h, &r.ispOut), 0);
  EXPECT_EQ(CameraGetSensorOutPixelFormat(h, &r.sensorOut), 0);
  EXPECT_EQ(CameraGetCurResolution(h, &r.current), 0);
  return r;
}

// Files carrying a value its setter refuses are refused whole; the camera
// keeps its settings and its frames, and a good file is read afterwards.
inline void ExpectRefusedFilesChangeNothing(void* h, const std::string& dir) {
  using namespace file;
  const std::string good = dir + "/good.bin";
  ASSERT_EQ(CameraSaveParameterToFile(h, good.c_str()), 0);
  const Bytes bytes = ReadBytes(good);
  ASSERT_EQ(bytes.size(), 25784u);
  struct Case {
    const char* name;
    Patch patch;
  } cases[] = {
      {"frame speed 100000", {{kFrameSpeed, 100000}}},
      {"frame speed -100000", {{kFrameSpeed, static_cast<uint32_t>(-100000)}}},
      {"custom resolution 100000 x 100000",
       CustomInFile(0, 0, 0, 100000, 100000, 100000, 100000)},
      {"negative custom resolution", CustomInFile(0, 0, 0, -640, -480, -640, -480)},
      {"read area off the sensor", CustomInFile(1, 400, 0, 1920, 1080, 960, 540)},
      {"lookup-table mode 3", {{kLutMode, 3}}},
      {"light frequency 77", {{kLightFrequency, 77}}},
      {"output format 0x12345678", {{kIspOutFormat, 0x12345678}}},
      {"sensor format 0x01234567", {{kSensorOutFormat, 0x01234567}}},
  };
  const Recorded before = ReadRecorded(h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/refused.bin";
    WriteBytes(path, Patched(bytes, c.patch));
    EXPECT_NE(CameraReadParameterFromFile(h, path.c_str()), CAMERA_STATUS_SUCCESS);
    EXPECT_TRUE(ReadRecorded(h) == before);
    EXPECT_TRUE(Streams(h));
  }
  EXPECT_EQ(CameraReadParameterFromFile(h, good.c_str()), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(Streams(h));
}

// The setters refuse values outside the camera's lists and the documented
// ranges; nothing is recorded and frames keep coming, processed too.
inline void ExpectSettersRefuseUnknownValues(void* h) {
  const Recorded before = ReadRecorded(h);
  EXPECT_EQ(CameraSetLutMode(h, 3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetIspOutFormat(h, 0x12345678), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetSensorOutPixelFormat(h, 0x01234567), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetLightFrequency(h, 77), CAMERA_STATUS_PARAMETER_INVALID);
  _tSdkImageResolution off;
  std::memset(&off, 0, sizeof off);
  off.iIndex = 255;
  off.uReadMode = 1;  // every second line and column: factor 2
  off.iHOffset = 400;
  off.iWidthFOV = 1920;
  off.iHeightFOV = 1080;
  off.iWidth = 960;
  off.iHeight = 540;
  EXPECT_EQ(CameraSetResolutionEx(h, &off), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(ReadRecorded(h) == before);
  EXPECT_TRUE(Streams(h));
  _stImageInfo info;
  std::memset(&info, 0, sizeof info);
  EXPECT_NE(CameraGetImageBufferEx(h, &info, 2000), nullptr);
  // A good setting afterwards reopens the stream as usual.
  EXPECT_EQ(CameraSetFrameSpeed(h, before.frameSpeed == 0 ? 1 : 0), 0);
  EXPECT_TRUE(Streams(h));
}

// A group file made by another kind of camera is refused as a named file of
// it is, and the camera's own next file reads back.
inline void ExpectGroupOfAnotherKindRefused(void* h, const std::string& dir,
                                            const std::string& serial, uint32_t otherClass) {
  ASSERT_EQ(CameraSetParameterMode(h, 2), 0);  // named by serial number
  ASSERT_EQ(CameraSaveParameter(h, 3), 0);
  const std::string group = dir + "/" + serial + "_Cfg_D.bin";
  WriteBytes(group, Patched(ReadBytes(group), {{file::kDeviceClass, otherClass}}));
  EXPECT_EQ(CameraLoadParameter(h, 3), CAMERA_STATUS_PARAMETER_MISMATCH);
  EXPECT_TRUE(Streams(h));
  const std::string own = dir + "/own.bin";
  ASSERT_EQ(CameraSaveParameterToFile(h, own.c_str()), 0);
  EXPECT_EQ(CameraReadParameterFromFile(h, own.c_str()), CAMERA_STATUS_SUCCESS);
}

// The "_SAVE" record start-up loads, and the group it names, carrying a
// value the camera cannot take: set aside, and the camera opens with its
// defaults and streams. `reopen` closes the handle and opens the camera
// again.
inline void ExpectStoredRecordSetAside(void*& h, const std::string& dir,
                                       const std::function<void*()>& reopen) {
  ASSERT_EQ(CameraSetParameterMode(h, 0), 0);
  ASSERT_EQ(CameraSaveParameter(h, 0), 0);  // the "_A" group and the "_SAVE" file
  int saved = 0;
  ASSERT_EQ(CameraGetFrameSpeed(h, &saved), 0);
  std::vector<std::string> files;
  for (const char* suffix : {"_Cfg_A.bin", "_Cfg_SAVE.bin"}) files.push_back(dir + "/TV-GE290C" + suffix);
  for (const std::string& f : files) {
    const Bytes b = ReadBytes(f);
    ASSERT_EQ(b.size(), 25784u) << f;
    WriteBytes(f, Patched(b, {{file::kFrameSpeed, 100000}}));
  }
  ASSERT_EQ(CameraUnInit(h), 0);
  h = reopen();
  ASSERT_NE(h, nullptr);
  int speed = -1;
  EXPECT_EQ(CameraGetFrameSpeed(h, &speed), 0);
  EXPECT_NE(speed, 100000);
  ASSERT_EQ(CameraPlay(h), 0);
  EXPECT_TRUE(Streams(h));
}

// Mean of every byte of the next processed frame, or -1.
inline double ProcessedMean(void* h) {
  _stImageInfo info;
  std::memset(&info, 0, sizeof info);
  const unsigned char* out = CameraGetImageBufferEx(h, &info, 2000);
  if (!out || info.uBytes == 0) return -1;
  uint64_t sum = 0;
  for (size_t i = 0; i < info.uBytes; ++i) sum += out[i];
  return static_cast<double>(sum) / info.uBytes;
}

// In custom lookup-table mode a new curve shows in the next frame.
inline void ExpectCustomCurveShowsNextFrame(void* h) {
  ASSERT_EQ(CameraSetLutMode(h, 2), 0);
  ASSERT_GE(ProcessedMean(h), 0.0);  // the mode applies with a frame; curves need it
  std::vector<unsigned short> identity(4096), inverted(4096);
  for (int i = 0; i < 4096; ++i) {
    identity[i] = static_cast<unsigned short>(i);
    inverted[i] = static_cast<unsigned short>(4095 - i);
  }
  ASSERT_EQ(CameraSetCustomLut(h, 0, identity.data()), 0);
  const double plain = ProcessedMean(h);
  ASSERT_GT(plain, 20.0);
  ASSERT_LT(plain, 200.0);
  ASSERT_EQ(CameraSetCustomLut(h, 0, inverted.data()), 0);
  const double flipped = ProcessedMean(h);
  // Dark becomes bright: the mean moves to the other side of mid-grey.
  EXPECT_NEAR(flipped, 255.0 - plain, 40.0) << plain;
  ASSERT_EQ(CameraSetCustomLut(h, 0, identity.data()), 0);
  EXPECT_NEAR(ProcessedMean(h), plain, 20.0);
  ASSERT_EQ(CameraSetLutMode(h, 0), 0);
}

// One raw frame, copied, and processed by the exports with the settings as
// they stand.
struct RawCopy {
  Bytes data;
  _stImageInfo info{};
};

inline bool TakeRaw(void* h, RawCopy* raw) {
  void* frame = nullptr;
  if (CameraGetRawImageBuffer(h, &frame, 2000) != CAMERA_STATUS_SUCCESS) return false;
  const unsigned char* data = CameraGetImageInfo(h, frame, &raw->info);
  if (data) raw->data.assign(data, data + raw->info.uBytes);
  CameraReleaseFrameHandle(h, frame);
  return data && raw->info.uBytes > 0;
}

inline Bytes Process(void* h, const RawCopy& raw) {
  Bytes in = raw.data;
  _stImageInfo info = raw.info;
  Bytes out(size_t{raw.info.uWidth} * raw.info.uHeight * 4);
  EXPECT_EQ(CameraGetOutImageBuffer(h, &info, in.data(), out.data()), 0);
  out.resize(info.uBytes);
  return out;
}

// Sharpness and dead-pixel correction reach the image processor: the same
// raw frame comes out differently with the setting and without it.
inline void ExpectSharpnessAndDeadPixelShow(void* h) {
  RawCopy raw;
  bool got = false;
  for (int i = 0; i < 5 && !got; ++i) got = TakeRaw(h, &raw);
  ASSERT_TRUE(got);
  ASSERT_GT(raw.info.uWidth, 400u);
  ASSERT_GT(raw.info.uHeight, 400u);
  ASSERT_EQ(raw.info.uBytes, raw.info.uWidth * raw.info.uHeight);  // 8-bit raw

  ASSERT_EQ(CameraSetSharpness(h, 0), 0);
  const Bytes soft = Process(h, raw);
  ASSERT_EQ(CameraSetSharpness(h, 100), 0);
  const Bytes sharp = Process(h, raw);
  EXPECT_NE(soft, sharp);
  ASSERT_EQ(CameraSetSharpness(h, 0), 0);
  EXPECT_EQ(Process(h, raw), soft);

  // A hot pixel among its neighbours of the same colour.
  const size_t w = raw.info.uWidth, at = 300 * w + 300;
  raw.data[at] = raw.data[at - 2] < 128 ? 255 : 0;
  ASSERT_EQ(CameraSetCorrectDeadPixel(h, 0), 0);
  const Bytes kept = Process(h, raw);
  ASSERT_EQ(CameraSetCorrectDeadPixel(h, 1), 0);
  const Bytes corrected = Process(h, raw);
  EXPECT_NE(kept, corrected);
}

}  // namespace tavo_e2e

// The checks above as the tests of `Fixture`. Its tests start with the
// camera open and streaming in `h`, run in `work` (a WorkDir), and it gives
// the camera's `Serial()`, `kOtherClass` (the device class of a camera of
// another kind) and `Reopen()` (opens the camera again).
#define TAVO_E2E_SETTING_CHECK_TESTS(Fixture)                                     \
  TEST_F(Fixture, FilesWithRefusedValuesChangeNothing) {                           \
    tavo_e2e::ExpectRefusedFilesChangeNothing(h, work.dir);                        \
  }                                                                                \
  TEST_F(Fixture, SettersRefuseValuesOutsideTheCameraLists) {                      \
    tavo_e2e::ExpectSettersRefuseUnknownValues(h);                                 \
  }                                                                                \
  TEST_F(Fixture, GroupOfAnotherKindOfCameraIsRefused) {                           \
    tavo_e2e::ExpectGroupOfAnotherKindRefused(h, work.dir, Serial(), kOtherClass); \
  }                                                                                \
  TEST_F(Fixture, StoredRecordThatCannotBeUsedIsSetAside) {                        \
    tavo_e2e::ExpectStoredRecordSetAside(h, work.dir, [this] { return Reopen(); }); \
  }                                                                                \
  TEST_F(Fixture, NewCustomCurveShowsInTheNextFrame) {                             \
    tavo_e2e::ExpectCustomCurveShowsNextFrame(h);                                  \
  }                                                                                \
  TEST_F(Fixture, SharpnessAndDeadPixelCorrectionShowInTheFrame) {                 \
    tavo_e2e::ExpectSharpnessAndDeadPixelShow(h);                                  \
  }
