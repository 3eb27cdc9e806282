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
#include "device/imginf.h"
#include "platform/Clock.h"
#include "tavo_camera_types.h"

namespace sony_trace {

class FastClock : public ::testing::Environment {
 public:
  void SetUp() override { tavo::Clock::Instance().SetSpeedFactor(50); }
};
inline const auto* const kFastClock = ::testing::AddGlobalTestEnvironment(new FastClock);

inline std::string Hex(const char* fmt, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The device calls a driver made but its board queries, one line each;
// sensor lists of up to `wholePairs` pairs whole, longer ones by their first
// pair and length.
inline std::vector<std::string> Trace(tavo_test::FakeImgInf& dev, size_t wholePairs = 12) {
  std::vector<std::string> out;
  for (const auto& c : dev.Calls()) {
    const auto& a = c.args;
    std::string s;
    for (auto v : a) s += " " + std::to_string(v);
    if (c.op == "SetGpioDir") out.push_back("GPIO-DIR" + s);
    else if (c.op == "SetGpioVal") out.push_back("GPIO" + s);
    else if (c.op == "ReadFpgaReg") out.push_back("FPGA-RD" + s);
    else if (c.op == "WriteFpgaReg") out.push_back("FPGA " + std::to_string(a[0]) + Hex("=0x%llX", a[1]));
    else if (c.op == "SetSensorI2CCfg") out.push_back("I2C" + s);
    else if (c.op == "PLL_Setting") out.push_back("PLL" + s);
    else if (c.op == "PLL_enable") out.push_back("PLL-EN" + s);
    else if (c.op == "SetFpgaInputCfg") out.push_back(Hex("IN 0x%llX", a[0]));
    else if (c.op == "SetTriggerCfg") out.push_back("TRIG" + s);
    else if (c.op == "SetTriggerPulseWidth") out.push_back("PULSE" + s);
    else if (c.op == "GetTriggerCfg") out.push_back("TRIG-RD");
    else if (c.op == "SetSoftTrigger") out.push_back("SOFT");
    else if (c.op == "WriteSensorReg") out.push_back(Hex("REG %04llX", a[0]) + Hex("=%02llX", a[1]));
    else if (c.op == "WriteSensorRegs") {
      std::string l = "REGS";
      const size_t pairs = a.size() / 2;
      for (size_t i = 0; i < a.size() && (pairs <= wholePairs || i < 2); i += 2)
        l += a[i] == kSensorRegPause ? " P" + std::to_string(a[i + 1])
                                     : Hex(" %04llX", a[i]) + Hex("=%02llX", a[i + 1]);
      if (pairs > wholePairs) l += " .. x" + std::to_string(pairs);
      out.push_back(l);
    } else if (c.op == "SetFpgaInputImgParam") out.push_back("IMG" + s);
    else if (c.op == "SetFpgaMemoryCfgParam") out.push_back("MEM" + s);
    else if (c.op == "SetFpgaOutPixelFormat") out.push_back(Hex("FMT 0x%08llX", a[0]));
    else if (c.op != "Fpga_GetType") out.push_back(c.op + s);
  }
  return out;
}

inline std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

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
