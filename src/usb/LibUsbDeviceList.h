// Devices the application opened itself and handed in by file descriptor,
// adopted into the USB scan. The system libusb keeps its device records
// opaque, so the adopted devices live in a side table beside libusb's list:
// each owns a duplicate of the caller's descriptor, is matched to the record
// libusb enumerated for the same bus and address, or wrapped from the
// descriptor when libusb does not list it.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <vector>

// Paths of this many bytes or more are skipped.
constexpr size_t kUsbDevicePathMax = 1024;

// The bus number and device address a path names by its tail: the digits
// after its last non-digit character are the address, the digits right
// before that character the bus (for example ".../001/004": bus 1, address
// 4). False when the path names no device (null, empty, all digits, or no
// character before the bus digits).
bool ParseUsbDevicePath(const char* path, uint8_t* bus, uint8_t* address);

// Adopts `count` devices: `ids` vendor << 16 | product, `fds` open
// descriptors (duplicated; the caller keeps its own), `paths` their device
// paths (null entries are skipped). 0, or a negative libusb error
// (LIBUSB_ERROR_NO_MEM) when a device cannot be recorded; earlier entries stay.
int tavo_usb_set_device_list(libusb_context* ctx, int count, const uint32_t* ids, const int* fds,
                             const char* const* paths);

// One device of a scan; holds one reference to `device`.
struct UsbScanEntry {
  libusb_device* device;
  uint8_t bus;
  uint8_t address;
  uint16_t vendor;
  uint16_t product;
  bool adopted;  // reached through an adopted descriptor
};

// libusb's device list followed by the adopted devices libusb does not list.
// Returns the number of entries or a negative libusb error.
int tavo_usb_get_scan_list(libusb_context* ctx, std::vector<UsbScanEntry>* list);
void tavo_usb_free_scan_list(std::vector<UsbScanEntry>* list);

// Keeps an adopted device's descriptor open while held (null for a device
// that was not adopted).
std::shared_ptr<void> tavo_usb_adoption(libusb_device* device);

// Opens a device of the scan list, through its adopted descriptor when it
// has one (one handle at a time: LIBUSB_ERROR_BUSY for a second); a device
// libusb lists itself is opened by libusb when its descriptor cannot be used.
int tavo_usb_open(libusb_context* ctx, libusb_device* device, libusb_device_handle** handle);
void tavo_usb_close(libusb_device* device, libusb_device_handle* handle);

// The adopted descriptor of a device, or -1.
int tavo_usb_adopted_fd(libusb_device* device);

// Forgets every adopted device; each descriptor is closed when the last
// holder of its adoption lets go.
void tavo_usb_clear_adopted();
