// The device calls a sensor driver made, one compact line each, for tests
// that compare a whole bring-up with a sequence written by hand. Register
// lists of up to `wholePairs` pairs are shown whole, longer ones by their
// first pair and length (tests pin those lists separately).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "FakeImgInf.h"
#include "platform/Clock.h"

namespace sensor_trace {

// The library clock runs fast for the drivers' pauses.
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

// How a test shows the calls: the sensor's register and value formats, how
// many pairs of a list are shown whole, and the operations it leaves out.
struct TraceStyle {
  size_t wholePairs = 12;
  const char* reg = "%04llX";
  const char* value = "%04llX";
  bool i2cHex = true;
  bool pauses = true;         // pause entries of lists as "P<ms>"
  bool otherOps = false;      // operations without a short form by name
  std::vector<std::string> hidden{};
};

inline std::vector<std::string> Trace(tavo_test::FakeImgInf& dev, const TraceStyle& style) {
  static const std::vector<std::pair<const char*, const char*>> kPlain = {
      {"SetGpioDir", "GPIO-DIR"},       {"SetGpioVal", "GPIO"},
      {"ReadFpgaReg", "FPGA-RD"},       {"PLL_Setting", "PLL"},
      {"PLL_enable", "PLL-EN"},         {"SetTriggerCfg", "TRIG"},
      {"SetTriggerPulseWidth", "PULSE"}, {"SetFpgaOutputSyncParam", "SYNC"},
      {"SetFpgaInputImgParam", "IMG"},  {"SetFpgaMemoryCfgParam", "MEM"}};
  const std::string reg = std::string(" ") + style.reg;
  const std::string pair = reg + "=" + style.value;
  std::vector<std::string> out;
  for (const auto& c : dev.Calls()) {
    if (std::find(style.hidden.begin(), style.hidden.end(), c.op) != style.hidden.end()) continue;
    const auto& a = c.args;
    std::string args;
    for (auto v : a) args += " " + std::to_string(v);
    auto plain = std::find_if(kPlain.begin(), kPlain.end(),
                              [&](const auto& p) { return c.op == p.first; });
    if (plain != kPlain.end()) out.push_back(plain->second + args);
    else if (c.op == "WriteFpgaReg") out.push_back("FPGA " + std::to_string(a[0]) + Hex("=0x%llX", a[1]));
    else if (c.op == "SetSensorI2CCfg")
      out.push_back(style.i2cHex ? Hex("I2C 0x%llX", a[0]) + Hex(" 0x%llX", a[1]) : "I2C" + args);
    else if (c.op == "SetFpgaInputCfg") out.push_back(Hex("IN 0x%llX", a[0]));
    else if (c.op == "GetTriggerCfg") out.push_back("TRIG-RD");
    else if (c.op == "SetSoftTrigger") out.push_back("SOFT");
    else if (c.op == "ReadSensorReg") out.push_back("RD" + Hex(reg.c_str(), a[0]));
    else if (c.op == "WriteSensorReg")
      out.push_back("REG" + Hex(reg.c_str(), a[0]) + Hex((std::string("=") + style.value).c_str(), a[1]));
    else if (c.op == "WriteSensorRegs") {
      std::string s = "REGS";
      const size_t pairs = a.size() / 2;
      for (size_t i = 0; i < a.size() && (pairs <= style.wholePairs || i < 2); i += 2) {
        if (style.pauses && a[i] == kSensorRegPause)
          s += " P" + std::to_string(a[i + 1]);
        else
          s += Hex(reg.c_str(), a[i]) + Hex((std::string("=") + style.value).c_str(), a[i + 1]);
      }
      if (pairs > style.wholePairs) s += " .. x" + std::to_string(pairs);
      out.push_back(s);
    } else if (c.op == "SetFpgaOutPixelFormat") out.push_back(Hex("FMT 0x%08llX", a[0]));
    else if (style.otherOps && c.op != "Fpga_GetType") out.push_back(c.op + args);
  }
  return out;
}

inline std::vector<std::string> Trace(tavo_test::FakeImgInf& dev, size_t wholePairs = 12) {
  TraceStyle style;
  style.wholePairs = wholePairs;
  return Trace(dev, style);
}

inline std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The pairs of the n-th WriteSensorRegs call (0-based), pauses included.
inline std::vector<std::pair<int, int>> ListOf(tavo_test::FakeImgInf& dev, size_t n) {
  std::vector<std::pair<int, int>> out;
  const auto calls = dev.Calls("WriteSensorRegs");
  if (n >= calls.size()) return out;
  const auto& a = calls[n].args;
  for (size_t i = 0; i + 1 < a.size(); i += 2)
    out.emplace_back(static_cast<int>(a[i]), static_cast<int>(a[i + 1]));
  return out;
}

inline _tSdkImageResolution Window(int w, int h, int fovW, int fovH, int hoff, int voff,
                                   unsigned readMode = 0) {
  _tSdkImageResolution r{};
  r.iIndex = 255;
  r.iWidth = w;
  r.iHeight = h;
  r.iWidthFOV = fovW;
  r.iHeightFOV = fovH;
  r.iHOffset = hoff;
  r.iVOffset = voff;
  r.uReadMode = readMode;
  return r;
}

inline InitCameraParam_Tag Param(const _tSdkImageResolution& res, unsigned media, int speed,
                                 int transferMode = 0, unsigned param108 = 1) {
  InitCameraParam_Tag p{};
  p.sResolution = res;
  p.iFrameSpeed = speed;
  p.uMediaType = media;
  p.iTransferMode = transferMode;
  p.uParam108 = param108;
  return p;
}

}  // namespace sensor_trace
