// The operations a sensor driver may ask of its camera. Drivers hold an
// imginf* and reach the hardware only through it; the devices implement it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "tavo_camera_types.h"

// A read-only run of words handed to a list write: (register, value) pairs
// for sensors, register words for the FPGA. Built from an array or a vector;
// it does not own the words, so it lives only for the call.
template <typename T>
class RegList {
 public:
  constexpr RegList() = default;
  constexpr RegList(const T* data, size_t size) : data_(data), size_(size) {}
  template <size_t N>
  constexpr RegList(const T (&words)[N]) : data_(words), size_(N) {}
  template <size_t N>
  constexpr RegList(const std::array<T, N>& words) : data_(words.data()), size_(N) {}
  RegList(const std::vector<T>& words) : data_(words.data()), size_(words.size()) {}

  constexpr const T* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T* begin() const { return data_; }
  constexpr const T* end() const { return data_ + size_; }
  constexpr const T& operator[](size_t i) const { return data_[i]; }

 private:
  const T* data_ = nullptr;
  size_t size_ = 0;
};
using SensorRegList = RegList<unsigned short>;
using FpgaRegList = RegList<unsigned int>;

// In a sensor register list, this register is no write but a pause of
// `value` milliseconds before the next pair (0 = no pause).
constexpr unsigned short kSensorRegPause = 0xFFFF;

// Walks a sensor register list pair by pair: `write(reg, value)` for each
// register, Sleep() for each pause. An empty or odd-length list is refused
// with -6 before anything is written; the first failing write ends the walk
// and its status is returned. Transports build WriteSensorRegs on it.
int WriteSensorRegPairs(SensorRegList regs,
                        const std::function<int(unsigned short, unsigned short)>& write);

// The interface sensor drivers hold. No data, no constructor of its own; the
// operations are in the device's slot order.
class imginf {
 public:
  virtual ~imginf() = default;

  virtual bool IsOnline() = 0;
  virtual int GetDevType(unsigned short* type) = 0;
  virtual int GetDevSn(char* sn) = 0;
  virtual int GetVersion(unsigned short* version) = 0;
  virtual int DevWriteSN(unsigned char* sn, int level) = 0;
  virtual int DevReadSN(unsigned char* sn, int level) = 0;
  virtual int DevSaveUserData(unsigned int address, unsigned char* data, int len) = 0;
  virtual int DevLoadUserData(unsigned int address, unsigned char* data, int len) = 0;
  virtual int DevGetFriendlyName(char* name) = 0;
  virtual int DevSetFriendlyName(char* name) = 0;
  virtual int SetSensorI2CCfg(unsigned char a, unsigned char b) = 0;
  virtual int WriteSensorReg(unsigned short reg, unsigned short value) = 0;
  virtual int WriteSensorRegs(SensorRegList regs) = 0;
  virtual int ReadSensorReg(unsigned short reg, unsigned short* value) = 0;
  virtual int WriteFpgaReg(unsigned short reg, unsigned int value) = 0;
  virtual int WriteFpgaRegs(FpgaRegList regs) = 0;
  virtual int ReadFpgaReg(unsigned short reg, unsigned int* value) = 0;
  virtual int I2C_send(unsigned char address, unsigned char* data, unsigned char len) = 0;
  virtual int I2C_recv(unsigned char address, unsigned char* data, unsigned char len) = 0;
  virtual int I2C_op(unsigned char address, unsigned char* data, unsigned char len) = 0;
  virtual int SetGpioDir(unsigned char pin, unsigned char dir) = 0;
  virtual int SetGpioVal(unsigned char pin, unsigned char value) = 0;
  virtual int GetGpioVal(unsigned char pin, unsigned char* value) = 0;
  virtual int Fpga_init() = 0;
  virtual int Fpga_uninit() = 0;
  virtual int Fpga_cfg(unsigned char* data, unsigned int len) = 0;
  // -59 when the logic fails verification or loading.
  virtual int Fpga_check() = 0;
  // The FPGA type number itself, not a status.
  virtual int Fpga_GetType() = 0;
  virtual int Fpga_GetVersion(unsigned short* version) = 0;
  virtual int StartStream() = 0;
  virtual int StopStream() = 0;
  virtual int PLL_Setting(unsigned char p0, unsigned char p1, unsigned char p2, unsigned char p3,
                          unsigned char p4, unsigned char p5, unsigned char p6,
                          unsigned char p7) = 0;
  virtual int PLL_enable(unsigned char enable) = 0;
  virtual int SetFpgaInputCfg(unsigned short cfg) = 0;
  virtual int SetFpgaInputImgParam(unsigned short a, unsigned short b, unsigned short width,
                                   unsigned short height, unsigned short e, unsigned short f,
                                   unsigned char bits) = 0;
  virtual int SetFpgaOutputSyncParam(unsigned short a, unsigned short b, unsigned char c) = 0;
  virtual int SetFpgaMemoryCfgParam(unsigned int start, unsigned int length, unsigned int slot,
                                    unsigned char mode) = 0;
  virtual int SetFpgaOutPixelFormat(unsigned int mediaType) = 0;
  virtual int SetTriggerPulseWidth(unsigned short a, unsigned short b) = 0;
  virtual int SetTriggerFrameCount(unsigned int count) = 0;
  virtual int SetTriggerJitterTime(int index, unsigned int time) = 0;
  virtual int SetTriggerDelayTime(unsigned int time) = 0;
  virtual int SetTriggerCfg(unsigned short a, unsigned short b, unsigned short c,
                            unsigned short d) = 0;
  virtual int GetTriggerCfg(unsigned short* a, unsigned short* b, unsigned short* c,
                            unsigned short* d) = 0;
  virtual int SetStrobeMode(int index, emStrobeControl mode) = 0;
  virtual int SetStrobeDelayTime(int index, unsigned int time) = 0;
  virtual int SetStrobePolarity(int index, int polarity) = 0;
  virtual int SetStrobePulseWidth(int index, unsigned int width) = 0;
  virtual int SetSoftTrigger() = 0;
  virtual int ClrTimeStamp() = 0;
};
