// The simulated USB cameras behind the real libusb: each camera is a
// umockdev testbed device (sysfs attributes and binary descriptors) whose
// device node is served by a handler that answers the usbdevfs ioctls libusb
// issues (capabilities, interfaces, reset, control and bulk URBs submitted,
// reaped and discarded) from a UsbCameraModel. The test process must run
// under umockdev-wrapper, and the bus must exist before libusb_init.
#pragma once

#ifdef TAVO_HAVE_UMOCKDEV

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/usb/UsbCameraModel.h"

namespace usbsim {

struct UsbDeviceSpec {
  uint16_t vendor = 0xF266;
  uint16_t product = 0x9A0A;
  uint8_t bus = 1;
  uint8_t address = 4;
  int speedMbps = 480;  // sysfs speed: 480 high, 5000 super, 10000 super-plus
};

// What the handler saw of one device, for tests.
struct UsbBusCounters {
  uint64_t controlUrbs = 0;
  uint64_t bulkUrbs = 0;
  uint64_t discarded = 0;
  uint64_t claims = 0;
  uint64_t releases = 0;
  uint64_t resets = 0;
  uint64_t opens = 0;  // connections to the device node
};

class UmockdevUsbBus {
 public:
  UmockdevUsbBus();
  ~UmockdevUsbBus();
  UmockdevUsbBus(const UmockdevUsbBus&) = delete;
  UmockdevUsbBus& operator=(const UmockdevUsbBus&) = delete;

  // A camera on the bus, answering from `model` (which must outlive the
  // bus); a null model makes a device that stalls every request.
  void Add(UsbCameraModel* model, const UsbDeviceSpec& spec);
  // The camera leaves the bus (its URBs fail, libusb hears of the removal)
  // and comes back, powered up afresh; a hub gives it a new address
  // (`newAddress`, 0: the old one). Counters stay with the camera.
  void Unplug(uint8_t bus, uint8_t address);
  void Replug(uint8_t bus, uint8_t address, uint8_t newAddress = 0);

  // The next `times` requests of that kind fail with errno `error`.
  enum class UsbfsOp { kReset, kClaimInterface, kSubmitUrb };
  void FailUsbfs(uint8_t bus, uint8_t address, UsbfsOp op, int error, int times = 1);

  static std::string DevNode(uint8_t bus, uint8_t address);
  // Descriptors this process holds open on the device node (umockdev
  // reports no closes, the process's descriptor table does).
  static int OpenHandles(uint8_t bus, uint8_t address);
  UsbBusCounters Counters(uint8_t bus, uint8_t address) const;

  struct Device;

 private:
  Device* Find(uint8_t bus, uint8_t address) const;
  void Describe(Device& d);
  void Attach(Device& d);

  struct Testbed;
  std::unique_ptr<Testbed> tb_;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace usbsim

#endif  // TAVO_HAVE_UMOCKDEV
