// What the end-to-end tests do with the library, through its exports only:
// open the simulated camera, fetch and check frames, and read the
// simulator's request log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "E2eCamera.h"
#include "sim/gige/SimWire.h"
#include "tavo_camera_sdk.h"

namespace tavo_e2e {

using SteadyClock = std::chrono::steady_clock;

// Enumerates until the camera with `serial` is listed (discovery answers
// within a cycle) and opens it; the handle, or null.
inline void* OpenCamera(const std::string& serial, int* status = nullptr) {
  const auto end = SteadyClock::now() + std::chrono::seconds(10);
  while (SteadyClock::now() < end) {
    int count = 0;
    CameraEnumerateDevice(&count);
    for (int i = 0; i < count; ++i) {
      _tDevEnumInfo info;
      std::memset(&info, 0, sizeof info);
      if (CameraGetEnumIndexInfo(i, &info) != CAMERA_STATUS_SUCCESS) continue;
      if (std::string(info.sDevInfo.acDevSn, strnlen(info.sDevInfo.acDevSn, 32)) != serial)
        continue;
      void* h = nullptr;
      const int r = CameraInitEx3(&h, serial.c_str());
      if (status) *status = r;
      return r == CAMERA_STATUS_SUCCESS ? h : nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (status) *status = CAMERA_STATUS_NO_DEVICE_FOUND;
  return nullptr;
}

// One raw frame checked against the scene's header: its counter, or -1 for
// no frame, -2 for a torn one.
inline int64_t FetchCheckedFrame(void* h, unsigned waitMs, _stImageInfo* infoOut = nullptr) {
  void* frame = nullptr;
  if (CameraGetRawImageBuffer(h, &frame, waitMs) != CAMERA_STATUS_SUCCESS) return -1;
  _stImageInfo info;
  std::memset(&info, 0, sizeof info);
  const unsigned char* data = CameraGetImageInfo(h, frame, &info);
  uint32_t counter = 0;
  const bool intact = data && gigesim::GvspStreamer::CheckScene(data, info.uBytes, &counter);
  if (infoOut) *infoOut = info;
  EXPECT_EQ(CameraReleaseFrameHandle(h, frame), CAMERA_STATUS_SUCCESS);
  return intact ? static_cast<int64_t>(counter) : int64_t{-2};
}

// Control sessions the camera granted: writes of the control privilege into
// its control-channel register.
inline size_t ControlSessions(const gigesim::SimCamera& sim) {
  constexpr uint32_t kCcp = 0x0A00;
  size_t n = 0;
  for (const auto& r : sim.RequestsOf(gigesim::kCmdWriteReg)) {
    if (r.dropped) continue;
    const auto& p = r.cmd.payload;
    for (size_t i = 0; i + 8 <= p.size(); i += 8)
      if (gigesim::Be32(&p[i]) == kCcp && gigesim::Be32(&p[i + 4]) != 0) ++n;
  }
  return n;
}

// Sensor register writes so far.
inline size_t SensorWriteCount(const gigesim::SimCamera& sim) {
  return sim.SensorWrites(SceneLight::kSensorDevice).size();
}

// Exposure lines (VMAX - SHS1) programmed now.
inline uint32_t ProgrammedLines(const gigesim::SimCamera& sim) {
  auto reg = [&](uint16_t r) { return uint32_t{sim.SensorReg(SceneLight::kSensorDevice, r)} & 0xFF; };
  const uint32_t vmax = reg(0x3018) | reg(0x3019) << 8 | (reg(0x301A) & 0x0F) << 16;
  const uint32_t shs1 = reg(0x3020) | reg(0x3021) << 8 | (reg(0x3022) & 0x01) << 16;
  return vmax > shs1 ? vmax - shs1 : 0;
}

}  // namespace tavo_e2e
