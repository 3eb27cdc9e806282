/*
 * Keeps a table of devices adopted through descriptors handed in from outside, and merges them
 * with the devices libusb lists by itself. Adopting duplicates the descriptor, finds or makes the
 * libusb device for it and records both; scanning, opening and closing then consult the table by
 * device pointer. One mutex guards the table and the note of which handle is using a descriptor.
 * Records are shared, so a camera holding one keeps its descriptor open even after the table has
 * dropped it.
 */
#include "usb/LibUsbDeviceList.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Log.h"

namespace {

// One adopted device: the record it is reached by and the descriptor it owns.
struct Adopted {
  uint8_t bus = 0;
  uint8_t address = 0;
  uint16_t vendor = 0;
  uint16_t product = 0;
  int fd = -1;                       // our duplicate; closed with the adoption
  libusb_device* device = nullptr;   // one reference held
  bool listedByLibusb = false;       // matched a record libusb enumerated
  // The handle now open on fd, or null while the descriptor is free.
  libusb_device_handle* lentTo = nullptr;

  Adopted() = default;
  Adopted(const Adopted&) = delete;
  Adopted& operator=(const Adopted&) = delete;
  // Runs when the last holder, the table or a camera, lets go.
  ~Adopted() {
    TLOG_Q("destroy device %d.%d\n", bus, address);
    if (device) libusb_unref_device(device);
    if (fd >= 0) ::close(fd);
  }
};

std::mutex g_mutex;
std::vector<std::shared_ptr<Adopted>> g_adopted;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits of [begin, end) as an 8-bit number (0 for none).
uint8_t Number8(const char* begin, const char* end) {
  unsigned v = 0;
  // Masking at each step keeps the value within 8 bits: "300" goes 3, 30, then 300 & 0xFF = 44.
  // "012" gives 12, as leading zeros do not mean octal.
  for (const char* p = begin; p < end; ++p) v = (v * 10 + static_cast<unsigned>(*p - '0')) & 0xFF;
  return static_cast<uint8_t>(v);
}

// A newer adoption of the same device replaces the older one.
void Record(std::shared_ptr<Adopted> a) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto same = [&a](const std::shared_ptr<Adopted>& b) {
    return b->bus == a->bus && b->address == a->address && b->vendor == a->vendor &&
           b->product == a->product && b->listedByLibusb == a->listedByLibusb;
  };
  // A replaced record is destroyed here only if nobody else shares it.
  g_adopted.erase(std::remove_if(g_adopted.begin(), g_adopted.end(), same), g_adopted.end());
  g_adopted.push_back(std::move(a));
}

// The caller must hold g_mutex. Comparing pointers works because each record holds a reference, so
// the address cannot pass to another device.
std::shared_ptr<Adopted> Find(libusb_device* device) {
  for (const auto& a : g_adopted)
    if (a->device == device) return a;
  return nullptr;
}

// The caller keeps its own descriptor and may close it; ours is not inherited across exec. A
// negative input or a failed copy gives -1.
int Duplicate(int fd) { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

}  // namespace

// Reads the last two numbers from the end of the path: "/dev/bus/usb/001/012" gives bus 1 and
// address 12. The outputs are written only on success.
bool ParseUsbDevicePath(const char* path, uint8_t* bus, uint8_t* address) {
  if (!path) return false;
  // Looks at no more than kUsbDevicePathMax characters; a path with no terminator within them is
  // refused.
  const size_t len = ::strnlen(path, kUsbDevicePathMax);
  if (len == 0 || len >= kUsbDevicePathMax) return false;
  const char* end = path + len;
  const char* k = end;  // the last non-digit character
  while (k > path && IsDigit(k[-1])) --k;
  if (k == path) return false;  // only digits
  --k;
  // Walks back over the digits before the separator. "001/012" is refused because its bus digits
  // start the string, while "x/12" passes with bus 0.
  const char* busStart = k;
  while (busStart > path && IsDigit(busStart[-1])) --busStart;
  // The bus digits must have something before them.
  if (k == path || (busStart == path && busStart != k)) return false;
  *address = Number8(k + 1, end);
  *bus = Number8(busStart, k);
  return true;
}

int tavo_usb_set_device_list(libusb_context* ctx, int count, const uint32_t* ids, const int* fds,
                             const char* const* paths) {
  TLOG_Q("libusb_set_device_list num:%d\n", count);
  if (count < 1) return 0;
  if (!ids || !fds || !paths) return LIBUSB_ERROR_INVALID_PARAM;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  if (n < 0) return static_cast<int>(n);
  int result = 0;
  for (int i = 0; i < count && result == 0; ++i) {
    uint8_t bus = 0, address = 0;
    if (!ParseUsbDevicePath(paths[i], &bus, &address)) continue;
    // The vendor is in the upper half and the product in the lower: 0xF2669A0B splits into 0xF266
    // and 0x9A0B.
    const uint16_t vendor = static_cast<uint16_t>(ids[i] >> 16);
    const uint16_t product = static_cast<uint16_t>(ids[i] & 0xFFFF);

    bool matched = false;
    for (ssize_t j = 0; j < n; ++j) {
      libusb_device_descriptor d;
      if (libusb_get_bus_number(list[j]) != bus || libusb_get_device_address(list[j]) != address ||
          libusb_get_device_descriptor(list[j], &d) != 0 || d.idVendor != vendor ||
          d.idProduct != product)
        continue;
      auto a = std::make_shared<Adopted>();
      a->bus = bus, a->address = address, a->vendor = vendor, a->product = product;
      // May be -1; the record is kept anyway, since tavo_usb_open can still open a listed device
      // through libusb.
      a->fd = Duplicate(fds[i]);
      a->device = libusb_ref_device(list[j]);
      a->listedByLibusb = true;
      Record(std::move(a));
      matched = true;
    }
    if (matched) continue;

    // A device libusb does not list: its record is made from the descriptor.
    const int fd = Duplicate(fds[i]);
    if (fd < 0) {
      TLOG_Q("descriptor of bus %d address %d cannot be duplicated\n", bus, address);
      continue;
    }
    libusb_device_handle* handle = nullptr;
    const int r = libusb_wrap_sys_device(ctx, static_cast<intptr_t>(fd), &handle);
    if (r != 0) {
      ::close(fd);
      // Running out of memory ends the whole call; other errors only skip this device. Records
      // made before it stay in the table.
      if (r == LIBUSB_ERROR_NO_MEM) {
        result = r;
        break;
      }
      TLOG_Q("device of bus %d address %d cannot be adopted (%d)\n", bus, address, r);
      continue;
    }
    TLOG_Q("add device:bus=%d, addr = %d\n", bus, address);
    auto a = std::make_shared<Adopted>();
    a->bus = bus, a->address = address, a->vendor = vendor, a->product = product;
    a->fd = fd;
    // Takes a reference before the handle is closed, as the handle's own goes with it.
    a->device = libusb_ref_device(libusb_get_device(handle));
    libusb_close(handle);  // the descriptor stays open: it is ours
    Record(std::move(a));
  }
  // The 1 drops the list's references; devices kept in records have their own.
  libusb_free_device_list(list, 1);
  return result;
}

int tavo_usb_get_scan_list(libusb_context* ctx, std::vector<UsbScanEntry>* out) {
  out->clear();
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  if (n < 0) return static_cast<int>(n);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    // Each entry carries its own reference, which the caller returns through
    // tavo_usb_free_scan_list.
    out->push_back(UsbScanEntry{libusb_ref_device(list[i]), libusb_get_bus_number(list[i]),
                                libusb_get_device_address(list[i]), d.idVendor, d.idProduct,
                                Find(list[i]) != nullptr});
  }
  libusb_free_device_list(list, 1);
  for (const auto& a : g_adopted)
    if (!a->listedByLibusb)
      out->push_back(UsbScanEntry{libusb_ref_device(a->device), a->bus, a->address, a->vendor,
                                  a->product, true});
  return static_cast<int>(out->size());
}

void tavo_usb_free_scan_list(std::vector<UsbScanEntry>* list) {
  for (const UsbScanEntry& e : *list) libusb_unref_device(e.device);
  list->clear();
}

std::shared_ptr<void> tavo_usb_adoption(libusb_device* device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The type-erased pointer still destroys the record properly when it is the last one. It is null
  // for a device that was not adopted.
  return Find(device);
}

int tavo_usb_open(libusb_context* ctx, libusb_device* device, libusb_device_handle** handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::shared_ptr<Adopted> a = Find(device);
  if (!a) return libusb_open(device, handle);
  // Refused until tavo_usb_close clears the mark.
  if (a->lentTo) return LIBUSB_ERROR_BUSY;  // its descriptor serves one handle
  int r = a->fd >= 0 ? libusb_wrap_sys_device(ctx, static_cast<intptr_t>(a->fd), handle)
                     : LIBUSB_ERROR_NO_DEVICE;
  if (r != 0 && a->listedByLibusb) {
    // libusb knows the device itself: reach it the ordinary way.
    TLOG_Q("adopted descriptor of bus %d address %d not usable (%d), device opened by libusb\n",
           a->bus, a->address, r);
    return libusb_open(device, handle);
  }
  // Only a handle made from our descriptor is noted; one from libusb_open leaves the descriptor
  // free.
  if (r == 0) a->lentTo = *handle;
  return r;
}

void tavo_usb_close(libusb_device* device, libusb_device_handle* handle) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The mark is cleared only if it names this handle, so closing one that libusb opened itself
    // changes nothing in the record.
    if (const std::shared_ptr<Adopted> a = Find(device))
      if (a->lentTo == handle) a->lentTo = nullptr;
  }
  libusb_close(handle);
}

int tavo_usb_adopted_fd(libusb_device* device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::shared_ptr<Adopted> a = Find(device);
  // The descriptor still belongs to the record, so the caller must not close it.
  return a ? a->fd : -1;
}

void tavo_usb_clear_adopted() {
  std::vector<std::shared_ptr<Adopted>> gone;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Swapped out under the lock and destroyed after it is released, so descriptors are closed
    // without holding the mutex.
    gone.swap(g_adopted);
  }
}
