// The USB camera device: every hardware operation becomes one or a few
// vendor control requests of the camera firmware, issued through ioctl(),
// which the libusb transport implements. Also the programmable-logic
// bring-up, the clock synthesiser and the trigger, strobe and I/O lines,
// all built on the register access of this class.
#pragma once

#include <cstdint>

#include "device/QuorDevice.h"

struct XO2Image;

// Vendor request codes of the camera firmware.
namespace usbreq {
constexpr unsigned char kWriteRam = 0xA0;        // one byte at 0xE600: CPU reset
constexpr unsigned char kEeprom = 0xA9;
constexpr unsigned char kDeviceReset = 0xB0;
constexpr unsigned char kFirmwareVersion = 0xB6;
constexpr unsigned char kStartFifo = 0xB7;
constexpr unsigned char kStopFifo = 0xB8;
constexpr unsigned char kDeviceType = 0xB9;
constexpr unsigned char kResetPipo = 0xBB;
constexpr unsigned char kFlashControl = 0xBC;
constexpr unsigned char kFlashRead = 0xBD;
constexpr unsigned char kFlashWrite = 0xBE;
constexpr unsigned char kI2cResult = 0xC2;
constexpr unsigned char kSensorWrite = 0xD0;
constexpr unsigned char kSensorRead = 0xD1;
constexpr unsigned char kSensorI2cCfg = 0xD3;
constexpr unsigned char kI2cBridge = 0xD4;
constexpr unsigned char kI2cOperation = 0xD5;
constexpr unsigned char kFpgaWrite = 0xD6;
constexpr unsigned char kFpgaRead = 0xD7;
constexpr unsigned char kFpgaI2cCfg = 0xD8;
constexpr unsigned char kGpioSet = 0xE0;
constexpr unsigned char kGpioGet = 0xE1;
constexpr unsigned char kGpioDir = 0xE2;
constexpr unsigned char kCfgBridge = 0xE3;
constexpr unsigned char kCfgData = 0xE4;
}  // namespace usbreq

class CUsbCamera : public CQuorDevice {
 public:
  CUsbCamera(const char* symbolicName, const char* productName, const char* drvVersion);
  ~CUsbCamera() override;

  // ---- identity and register access ---------------------------------------------
  bool IsOnline() override;
  int GetDevType(unsigned short* type) override;
  int GetVersion(unsigned short* version) override;
  int SetSensorI2CCfg(unsigned char a, unsigned char b) override;
  int WriteSensorReg(unsigned short reg, unsigned short value) override;
  int WriteSensorRegs(SensorRegList regs) override;
  int ReadSensorReg(unsigned short reg, unsigned short* value) override;
  int WriteFpgaReg(unsigned short reg, unsigned int value) override;
  int WriteFpgaRegs(FpgaRegList regs) override;
  int ReadFpgaReg(unsigned short reg, unsigned int* value) override;
  int I2C_send(unsigned char address, unsigned char* data, unsigned char len) override;
  int I2C_recv(unsigned char address, unsigned char* data, unsigned char len) override;
  int I2C_op(unsigned char op, unsigned char* data, unsigned char len) override;
  int SetGpioDir(unsigned char pin, unsigned char dir) override;
  int SetGpioVal(unsigned char pin, unsigned char value) override;
  int GetGpioVal(unsigned char pin, unsigned char* value) override;

  // ---- programmable logic (FpgaBringUp.cpp) ---------------------------------------
  int Fpga_init() override;
  int Fpga_uninit() override;
  int Fpga_cfg(unsigned char* data, unsigned int len) override;
  int Fpga_check() override;
  int Fpga_GetType() override;
  int Fpga_GetVersion(unsigned short* version) override;

  // ---- clocks (FpgaPll.cpp) ----------------------------------------------------------
  int PLL_Setting(unsigned char m, unsigned char d, unsigned char o0, unsigned char o1,
                  unsigned char o2, unsigned char o3, unsigned char o4,
                  unsigned char o5) override;
  int PLL_enable(unsigned char on) override;

  // ---- image path, trigger, strobe and I/O lines -------------------------------------
  int SetFpgaInputCfg(unsigned short cfg) override;
  int SetFpgaInputImgParam(unsigned short p1, unsigned short p2, unsigned short p3,
                           unsigned short p4, unsigned short p5, unsigned short p6,
                           unsigned char bits) override;
  int SetFpgaOutputSyncParam(unsigned short a, unsigned short b, unsigned char c) override;
  int SetFpgaMemoryCfgParam(unsigned int base, unsigned int size, unsigned int frame,
                            unsigned char mode) override;
  int SetFpgaOutPixelFormat(unsigned int mediaType) override;
  int SetTriggerPulseWidth(unsigned short width, unsigned short second) override;
  int SetTriggerFrameCount(unsigned int count) override;
  int SetTriggerJitterTime(int index, unsigned int time) override;
  int SetTriggerDelayTime(unsigned int time) override;
  int SetTriggerCfg(unsigned short a, unsigned short b, unsigned short c,
                    unsigned short d) override;
  int GetTriggerCfg(unsigned short* a, unsigned short* b, unsigned short* c,
                    unsigned short* d) override;
  int SetStrobeMode(int index, emStrobeControl mode) override;
  int SetStrobeDelayTime(int index, unsigned int time) override;
  int SetStrobePolarity(int index, int polarity) override;
  int SetStrobePulseWidth(int index, unsigned int width) override;
  int SetSoftTrigger() override;
  int ClrTimeStamp() override;
  int SetTriggerSignalType(int index, emExtTrigSignal type) override;
  int SetOutputIOMode(int index, emSdkOutputIOMode mode) override;
  int SetInputIOMode(int index, emSdkInputIOMode mode) override;
  int SetOutputIOState(int index, int state) override;
  int SetOutputPWM(int index, unsigned int period, unsigned int width) override;
  int GetInputIOState(int index, int* state) override;
  int RequestTransferFrame() override;

  // ---- device level ----------------------------------------------------------------------
  int Reset() override;
  int WriteEEProm(unsigned int address, unsigned char* data, unsigned long len) override;
  int ReadEEProm(unsigned int address, unsigned char* data, unsigned long len) override;
  int FlashErase(unsigned int address, unsigned char operation) override;
  int FlashRead(unsigned int address, unsigned short len, unsigned char* data) override;
  int FlashWrite(unsigned int address, unsigned short len, unsigned char* data) override;
  int GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) override;
  int Upgrade(const char* path, UpgradeProgressFn progress, void* context) override;
  int SetIntValue(emSdkValueType type, int value) override;
  int GetIntValue(emSdkValueType type, int* value) override;

  // ---- own operations ------------------------------------------------------------------
  // One vendor request. A non-zero IN length makes it an IN transfer of
  // exactly that many bytes into `inBuf`; otherwise an OUT transfer of
  // `outLen` bytes (possibly none). 0 on success; -13 when the transfer
  // failed or an IN reply came short.
  virtual int ioctl(unsigned char request, unsigned short value, unsigned short index,
                    unsigned short inLen, unsigned char* inBuf, unsigned short outLen,
                    unsigned char* outBuf) = 0;
  virtual int SetFpgaI2CCfg(unsigned char a, unsigned char b);
  virtual int ResetDevice();

  int GetFrameHeaderSize();
  int ResetPIPO();
  int StartSFIFO();
  int StopSFIFO();
  // FPGA type of a board identifier; 0 for one the table does not know.
  static int GetFpgaType(const CameraProperty_Tag* property);
  static int FpgaTypeOfBoard(uint32_t boardId);
  // The CPLD family (8, 9, 108, 300-306): non-volatile logic, only verified.
  static bool IsCpldFamily(int fpgaType);

  // ---- MachXO2 sysCONFIG commands over I2C 0x40 (FpgaProgramming.cpp) ---------------
  int Cpld_cmd(const unsigned char* command, unsigned char length, unsigned char* reply,
               unsigned char replyLength);
  int Cpld_getUserID(uint32_t& code);
  int Cpld_waitStatus();
  int Cpld_check(const XO2Image& image);
  int Cpld_cfg(const XO2Image& image);

  // ---- JTAG-instruction bridge of the self-loading FPGA (FpgaProgramming.cpp) -------
  int gw_init();
  int gw_uninit();
  int gw_cmd(unsigned char instruction, unsigned char param = 5);
  int gw_send(const unsigned char* data, unsigned short len, unsigned char param);
  int gw_recv(uint32_t* word, unsigned char param = 4);
  int gw_getIDCode(uint32_t* code);
  int gw_getStatus(uint32_t* status);
  int gw_configSram(const unsigned char* image, uint32_t length);
  int gw_eraseEFlash();
  int gw_configEFlash(const unsigned char* image, uint32_t length);

 protected:
  // Sets the FPGA type (the transport's Open does it from the property block).
  void SetFpgaType(int type) { m_fpgaType = type; }

 private:
  // An IN request whose only data is a status byte; -13 unless it is `ok`.
  int StatusRequest(unsigned char request, unsigned short value, unsigned short index,
                    unsigned char ok);
  // Reads, changes and writes back the trigger configuration word.
  template <class Change>
  int ChangeTriggerCfg(Change change);
  template <class Change>
  int ChangeOutputField(int index, Change change);
  int TriggerCfgReg() const;
  int WritePair(unsigned short high, unsigned short low, unsigned int value);
  int Fpga_checkCpld();
  int Fpga_checkFpga();
  int FlashStageType7();
  int ReadLine(unsigned char line, unsigned char* level);
  int PllReconfigure(unsigned char m, unsigned char d, const unsigned char o[6]);
  int PortRead(unsigned char address, uint16_t* value);
  int PortWrite(unsigned char address, uint16_t value);
};

// The firmware upgrade of a USB 2.0 (0x1201) or USB 3.0 (0x1301) camera; the
// upgraders sit in the layer above the transports, which defines it.
int UpgradeUsbCameraDevice(CUsbCamera* camera, unsigned short deviceType, const char* path,
                           UpgradeProgressFn progress, void* user);
