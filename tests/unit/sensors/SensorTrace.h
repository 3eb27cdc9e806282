// The device calls a sensor driver made, one compact line each, for tests
// that compare a whole bring-up with a sequence written by hand. Register
// lists of up to `wholePairs` pairs are shown whole, longer ones by their
// first pair and length (tests pin those lists separately).
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "FakeImgInf.h"

namespace sensor_trace {

inline std::string Hex(const char* fmt, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

inline std::vector<std::string> Trace(tavo_test::FakeImgInf& dev, size_t wholePairs = 12) {
  std::vector<std::string> out;
  for (const auto& c : dev.Calls()) {
    const auto& a = c.args;
    auto join = [&](size_t from) {
      std::string s;
      for (size_t i = from; i < a.size(); ++i) s += (s.empty() ? "" : " ") + std::to_string(a[i]);
      return s;
    };
    if (c.op == "SetGpioDir") out.push_back("GPIO-DIR " + join(0));
    else if (c.op == "SetGpioVal") out.push_back("GPIO " + join(0));
    else if (c.op == "ReadFpgaReg") out.push_back("FPGA-RD " + join(0));
    else if (c.op == "WriteFpgaReg") out.push_back("FPGA " + std::to_string(a[0]) + Hex("=0x%llX", a[1]));
    else if (c.op == "SetSensorI2CCfg") out.push_back(Hex("I2C 0x%llX", a[0]) + Hex(" 0x%llX", a[1]));
    else if (c.op == "PLL_Setting") out.push_back("PLL " + join(0));
    else if (c.op == "SetFpgaInputCfg") out.push_back(Hex("IN 0x%llX", a[0]));
    else if (c.op == "SetTriggerCfg") out.push_back("TRIG " + join(0));
    else if (c.op == "SetTriggerPulseWidth") out.push_back("PULSE " + join(0));
    else if (c.op == "GetTriggerCfg") out.push_back("TRIG-RD");
    else if (c.op == "SetSoftTrigger") out.push_back("SOFT");
    else if (c.op == "ReadSensorReg") out.push_back(Hex("RD %04llX", a[0]));
    else if (c.op == "WriteSensorReg") out.push_back(Hex("REG %04llX", a[0]) + Hex("=%04llX", a[1]));
    else if (c.op == "WriteSensorRegs") {
      std::string s = "REGS";
      const size_t pairs = a.size() / 2;
      for (size_t i = 0; i < a.size() && (pairs <= wholePairs || i < 2); i += 2) {
        if (a[i] == kSensorRegPause)
          s += " P" + std::to_string(a[i + 1]);
        else
          s += Hex(" %04llX", a[i]) + Hex("=%04llX", a[i + 1]);
      }
      if (pairs > wholePairs) s += " .. x" + std::to_string(pairs);
      out.push_back(s);
    } else if (c.op == "SetFpgaInputImgParam") out.push_back("IMG " + join(0));
    else if (c.op == "SetFpgaMemoryCfgParam") out.push_back("MEM " + join(0));
    else if (c.op == "SetFpgaOutPixelFormat") out.push_back(Hex("FMT 0x%08llX", a[0]));
    else if (c.op == "PLL_enable") out.push_back("PLL-EN " + join(0));
  }
  return out;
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
