// Simulated USB cameras as the factory ships them: the logic and scene of a
// board, its stored identity (EEPROM for USB 2.0, flash for USB 3.0), and
// the exposure response of the sensors the tests drive.
#pragma once

#include <cstdint>
#include <string>

#include "sim/usb/UsbCameraModel.h"

namespace usbsim {

struct SimCameraSpec {
  int fpgaType = 4;                 // the board
  uint32_t boardId = 0xAA020001;    // stored in the property block
  uint32_t sensorType = 14;         // IMX290C
  uint16_t deviceType = 0x1201;     // 0x1201 USB 2.0 (EEPROM), 0x1301 USB 3.0 (flash)
  std::string serial = "SIM-USB-0001";
  std::string friendlyName = "usb sim";
  bool logicLoaded = false;         // the FPGA holds its configuration at power-up
};

// Logic lines, register map and scene of a board of that FPGA type; the
// frames are paced by the sensor's programmed frame time where the model
// knows the sensor's timing on that board.
CameraConfig BoardConfig(const SimCameraSpec& spec);
// Where a board of that FPGA type keeps its trigger and line settings.
TriggerIoMap TriggerIoMapFor(int fpgaType);
// Writes the camera's stored identity into the model's EEPROM or flash.
void WriteFactoryStorage(UsbCameraModel& model, const SimCameraSpec& spec);

// Relative exposure x gain of an IMX290 from its registers: exposure lines
// VMAX - SHS1 (reference 1000 lines) and the 0.3 dB gain code (+6 dB with
// high conversion gain).
double Imx290Response(const RegisterView& regs);

// Frame time of an IMX290 in microseconds: VMAX lines of HMAX periods of its
// pixel clock (four times the clock fed to the sensor); 0 while VMAX or
// HMAX is not programmed.
double Imx290FrameTimeUs(const RegisterView& regs, double sensorClockHz);
// The clock a board feeds an IMX290 (Hz), or 0 where the model does not
// know it.
double Imx290SensorClock(int fpgaType);

}  // namespace usbsim
