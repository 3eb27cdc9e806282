/*
 * Serves libusb's usbdevfs traffic from camera models, with one heap-allocated Device per camera
 * holding its URB queue. Describe builds the sysfs text and Attach publishes it with a handler
 * whose signals lead to Device::Ioctl. Control requests run against the model during the ioctl
 * itself, while bulk URBs wait in the queue until a reap asks the model for data. The ioctl
 * callbacks and the bus's test methods share the queue, counters and injected failures under the
 * device's mutex. The testbed must outlive the devices, and handlers carry raw Device pointers, so
 * a Device must not move once attached.
 */
#include "sim/usb/UmockdevUsbBus.h"

#ifdef TAVO_HAVE_UMOCKDEV

#include <umockdev.h>
// clang-format off
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
// clang-format on
#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace usbsim {
namespace {

// Kernel speed numbers (enum usb_device_speed) as USBDEVFS_GET_SPEED answers.
int KernelSpeed(int mbps) {
  // Thresholds run from fastest to slowest, so the first match wins: 5000 gives 5 (super), 480
  // gives 3 (high), and anything lower, such as 12, falls through to 2 (full speed).
  if (mbps >= 10000) return 6;
  if (mbps >= 5000) return 5;
  if (mbps >= 480) return 3;
  return 2;
}

// Device descriptor followed directly by the full configuration, the layout of a sysfs
// `descriptors` file. High speed gives 18 + 32 = 50 bytes, super speed 18 + 44 = 62.
std::vector<uint8_t> Descriptors(const UsbDeviceSpec& s) {
  const bool super = s.speedMbps >= 5000;
  // Stored low byte first in the endpoint descriptors: 1024 becomes 00 04, 512 becomes 00 02.
  // Endpoint 0 differs: at super speed its size is an exponent, so 9 means 512 bytes.
  const uint16_t bulkPacket = super ? 1024 : 512;
  std::vector<uint8_t> d = {
      18, 1, 0x00, static_cast<uint8_t>(super ? 0x03 : 0x02),  // bcdUSB
      0xFF, 0, 0, static_cast<uint8_t>(super ? 9 : 64),         // class, packet size 0
      static_cast<uint8_t>(s.vendor), static_cast<uint8_t>(s.vendor >> 8),
      static_cast<uint8_t>(s.product), static_cast<uint8_t>(s.product >> 8),
      0x00, 0x01, 0, 0, 0, 1,  // bcdDevice, no strings, one configuration
  };
  std::vector<uint8_t> cfg = {
      9, 2, 0, 0, 1, 1, 0, 0x80, 250,    // configuration (total length filled below)
      9, 4, 0, 0, 2, 0xFF, 0, 0, 0,      // interface 0, two endpoints
      7, 5, 0x82, 2, static_cast<uint8_t>(bulkPacket), static_cast<uint8_t>(bulkPacket >> 8), 0,
  };
  // A SuperSpeed endpoint companion has to follow its own endpoint directly, which is why the OUT
  // endpoint is appended afterwards instead of sitting in the initial list.
  if (super) cfg.insert(cfg.end(), {6, 0x30, 0, 0, 0, 0});
  const std::vector<uint8_t> out = {7, 5, 0x02, 2, static_cast<uint8_t>(bulkPacket),
                                    static_cast<uint8_t>(bulkPacket >> 8), 0};
  cfg.insert(cfg.end(), out.begin(), out.end());
  if (super) cfg.insert(cfg.end(), {6, 0x30, 0, 0, 0, 0});
  // The total length covers the configuration, interface, endpoint and companion descriptors, so
  // it can be filled in only after the last insert: 9 + 9 + 7 + 7 = 32, plus two companions of 6 =
  // 44 at super speed.
  cfg[2] = static_cast<uint8_t>(cfg.size());
  cfg[3] = static_cast<uint8_t>(cfg.size() >> 8);
  d.insert(d.end(), cfg.begin(), cfg.end());
  return d;
}

// Owns one reference to a umockdev data block, or nothing when `p` is null. It is move-only, so
// the reference is dropped exactly once.
struct DataRef {
  UMockdevIoctlData* p = nullptr;
  explicit DataRef(UMockdevIoctlData* d = nullptr) : p(d) {}
  DataRef(const DataRef&) = delete;
  DataRef& operator=(const DataRef&) = delete;
  DataRef(DataRef&& o) noexcept : p(o.p) { o.p = nullptr; }
  DataRef& operator=(DataRef&& o) noexcept {
    // Swapping hands the old reference to the source object, whose destructor then releases it.
    std::swap(p, o.p);
    return *this;
  }
  ~DataRef() {
    if (p) g_object_unref(p);
  }
};

// Follows the client pointer stored at `offset` inside `parent` and yields a local view of the
// `len` bytes it points to; umockdev copies changes back when the ioctl completes. A failed lookup
// gives an empty DataRef, so callers test `p` before using it.
DataRef Resolve(UMockdevIoctlData* parent, size_t offset, size_t len) {
  GError* err = nullptr;
  UMockdevIoctlData* d = umockdev_ioctl_data_resolve(parent, offset, len, &err);
  if (err) g_error_free(err);
  return DataRef(d);
}

}  // namespace

struct UmockdevUsbBus::Testbed {
  UMockdevTestbed* tb = nullptr;
  Testbed() {
    tb = umockdev_testbed_new();
    if (!tb) throw std::runtime_error("umockdev testbed not available");
  }
  ~Testbed() {
    if (tb) g_object_unref(tb);
  }
};

// State of one simulated camera and the handler for its node. It survives Unplug and Replug, so
// counters and unused failures carry over.
struct UmockdevUsbBus::Device {
  struct Urb {
    DataRef data;       // the client's struct usbdevfs_urb
    unsigned long addr;  // its address in the client
    const void* client;  // the connection (each open of the node) it came on
    int type = 0;
    uint8_t endpoint = 0;
    int length = 0;
    // A finished URB stays queued until its own connection reaps it; `status` then holds 0 or a
    // negative errno, as in the kernel's struct.
    bool done = false;
    int status = 0;
    int actual = 0;
  };

  UsbDeviceSpec spec;
  UsbCameraModel* model = nullptr;
  std::string sysfs;
  std::string text;  // the testbed description
  std::vector<uint8_t> descriptors;
  UMockdevIoctlBase* handler = nullptr;
  // Guards `present`, `urbs`, `failures`, `counters` and `scratch` while ioctls are served.
  // PumpBulk, Reap, Submit and Discard expect Ioctl to hold it already and do not lock again.
  mutable std::mutex mutex;
  bool present = true;
  std::deque<Urb> urbs;
  // Bulk receive buffer, grown to the largest URB length seen and reused.
  std::vector<uint8_t> scratch;
  UsbBusCounters counters;
  struct Failure {
    unsigned long request;
    int error;
    int times;
  };
  std::vector<Failure> failures;

  // An injected failure of this request, or 0.
  int Injected(unsigned long req) {
    // The earliest entry with uses left wins, so failures queued for the same request play out in
    // the order they were added. With times = 2, two calls return the error and the third returns
    // 0; spent entries stay in the list and are skipped.
    for (Failure& f : failures)
      if (f.request == req && f.times > 0) {
        --f.times;
        return f.error;
      }
    return 0;
  }

  ~Device() {
    if (handler) g_object_unref(handler);
  }

  // ---- usbdevfs --------------------------------------------------------------------
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    // TRUE tells umockdev that the request has been handled, so every path through Ioctl has to
    // complete the client exactly once.
    static_cast<Device*>(user)->Ioctl(client);
    return TRUE;
  }
  static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    // The descriptors, as usbfs reads them for a device adopted by descriptor.
    Device* d = static_cast<Device*>(user);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // No file offset is kept: each read starts at the first descriptor byte and is cut to the
    // length the client asked for.
    const size_t n = std::min<size_t>(static_cast<size_t>(arg->data_len), d->descriptors.size());
    std::memcpy(arg->data, d->descriptors.data(), n);
    umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
    return TRUE;
  }
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer user) {
    Device* d = static_cast<Device*>(user);
    std::lock_guard<std::mutex> lock(d->mutex);
    ++d->counters.opens;
  }
  // A closed connection takes its URBs with it, as usbfs does.
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Device* d = static_cast<Device*>(user);
    std::lock_guard<std::mutex> lock(d->mutex);
    // PumpBulk serves the oldest pending bulk URB whatever its connection, so one left behind here
    // would swallow stream data nobody can reap. erase returns the next valid iterator, which the
    // loop needs to continue.
    for (auto it = d->urbs.begin(); it != d->urbs.end();)
      it = it->client == client ? d->urbs.erase(it) : it + 1;
  }

  void Ioctl(UMockdevIoctlClient* client) {
    const unsigned long req = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex);
    auto done = [client](glong result, int err) { umockdev_ioctl_client_complete(client, result, err); };
    // After an unplug, reaping and discarding still work so that libusb can collect the URBs that
    // failed; other requests get ENODEV. This comes before the injected failures, so a request to
    // an absent device does not use one up.
    if (!present && req != USBDEVFS_REAPURB && req != USBDEVFS_REAPURBNDELAY &&
        req != USBDEVFS_DISCARDURB)
      return done(-1, ENODEV);
    // Returning here skips the switch, so an injected failure leaves the counters untouched.
    if (const int err = Injected(req)) return done(-1, err);
    switch (req) {
      case USBDEVFS_GET_CAPABILITIES: {
        // One URB per transfer: no splitting of large bulk reads.
        const uint32_t caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        DataRef c = Resolve(arg, 0, sizeof(caps));
        if (!c.p) return done(-1, EFAULT);
        std::memcpy(c.p->data, &caps, sizeof(caps));
        return done(0, 0);
      }
      case USBDEVFS_CLAIMINTERFACE:
        ++counters.claims;
        return done(0, 0);
      case USBDEVFS_RELEASEINTERFACE:
        ++counters.releases;
        return done(0, 0);
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_CLEAR_HALT:
        return done(0, 0);
      case USBDEVFS_RESET:
        ++counters.resets;
        return done(0, 0);
      case USBDEVFS_CONNECTINFO: {
        DataRef c = Resolve(arg, 0, sizeof(usbdevfs_connectinfo));
        if (!c.p) return done(-1, EFAULT);
        auto* ci = reinterpret_cast<usbdevfs_connectinfo*>(c.p->data);
        ci->devnum = spec.address;
        ci->slow = 0;
        return done(0, 0);
      }
      case USBDEVFS_GET_SPEED:
        // The speed travels as the ioctl's return value, not through the argument.
        return done(KernelSpeed(spec.speedMbps), 0);
      case USBDEVFS_CONTROL:
        return SyncControl(arg, done);
      case USBDEVFS_SUBMITURB:
        return Submit(client, arg, done);
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        return Reap(client, arg, done);
      case USBDEVFS_DISCARDURB:
        return Discard(client, arg, done);
      default:
        return done(-1, ENOTTY);
    }
  }

  // Runs one control request; the reply goes to `data` (IN) or comes from it.
  Xfer Control(const uint8_t* setup, uint8_t* data, size_t* actual) {
    // `setup` is the 8-byte USB setup packet with little-endian fields: bytes 2 and 3 holding 34
    // 12 give wValue 0x1234. `data` must have room for wLength bytes, and `actual` counts data
    // bytes without the setup packet.
    ControlSetup s;
    s.bmRequestType = setup[0];
    s.bRequest = setup[1];
    s.wValue = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
    s.wIndex = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
    s.wLength = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    *actual = 0;
    // Standard GET_CONFIGURATION, which libusb asks of an adopted device.
    if (s.bmRequestType == 0x80 && s.bRequest == 8) {
      if (s.wLength) data[0] = 1;
      *actual = s.wLength ? 1 : 0;
      return Xfer::kOk;
    }
    // Checked after GET_CONFIGURATION, so a device without a model still answers that one request
    // and stalls the rest.
    if (!model) return Xfer::kStall;
    return model->Control(s, data, actual);
  }

  template <class Done>
  void SyncControl(UMockdevIoctlData* arg, Done done) {
    // Repacks the usbfs struct into setup-packet bytes so that synchronous requests and control
    // URBs share Control.
    DataRef c = Resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!c.p) return done(-1, EFAULT);
    auto* ct = reinterpret_cast<usbdevfs_ctrltransfer*>(c.p->data);
    const uint8_t setup[8] = {ct->bRequestType, ct->bRequest,
                              static_cast<uint8_t>(ct->wValue), static_cast<uint8_t>(ct->wValue >> 8),
                              static_cast<uint8_t>(ct->wIndex), static_cast<uint8_t>(ct->wIndex >> 8),
                              static_cast<uint8_t>(ct->wLength), static_cast<uint8_t>(ct->wLength >> 8)};
    DataRef buf = ct->wLength ? Resolve(c.p, offsetof(usbdevfs_ctrltransfer, data), ct->wLength)
                              : DataRef();
    // The model works on a local buffer of wLength bytes, filled beforehand with the client's
    // bytes for OUT requests. Only IN requests copy anything back, and then just the `actual`
    // bytes produced.
    std::vector<uint8_t> tmp(ct->wLength);
    if (buf.p) std::memcpy(tmp.data(), buf.p->data, ct->wLength);
    size_t actual = 0;
    const Xfer x = Control(setup, tmp.data(), &actual);
    if (x == Xfer::kStall) return done(-1, EPIPE);
    // A synchronous call has no URB to leave pending, so the model's silence is reported at once
    // as ETIMEDOUT.
    if (x == Xfer::kTimeout) return done(-1, ETIMEDOUT);
    if (x != Xfer::kOk) return done(-1, ENODEV);
    if (buf.p && (ct->bRequestType & 0x80)) std::memcpy(buf.p->data, tmp.data(), actual);
    return done(static_cast<glong>(actual), 0);
  }

  template <class Done>
  void Submit(const void* client, UMockdevIoctlData* arg, Done done) {
    // Control URBs run here and bulk URBs are merely queued, but both deliver their result through
    // Reap. A return of 0 therefore means accepted, not successful: a stall shows up later as
    // -EPIPE in the URB's status.
    DataRef ud = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!ud.p) return done(-1, EFAULT);
    auto* u = reinterpret_cast<usbdevfs_urb*>(ud.p->data);
    Urb urb;
    urb.client = client;
    // The client-side address identifies the URB when Discard is later asked to cancel it.
    urb.addr = ud.p->client_addr;
    urb.type = u->type;
    urb.endpoint = u->endpoint;
    urb.length = u->buffer_length;
    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
      ++counters.controlUrbs;
      // A control URB's buffer starts with the 8 setup bytes and its data follows at offset 8.
      // Reading 2 bytes thus takes a buffer_length of 10 and reports an `actual` of 2.
      if (u->buffer_length < 8) return done(-1, EINVAL);
      DataRef buf = Resolve(ud.p, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(u->buffer_length));
      if (!buf.p) return done(-1, EFAULT);
      size_t actual = 0;
      const Xfer x = Control(buf.p->data, buf.p->data + 8, &actual);
      if (x == Xfer::kNoDevice) return done(-1, ENODEV);
      if (x != Xfer::kTimeout) {  // silence: the URB stays pending until discarded
        urb.done = true;
        urb.status = x == Xfer::kOk ? 0 : -EPIPE;
        urb.actual = static_cast<int>(actual);
      }
    } else if (u->type == USBDEVFS_URB_TYPE_BULK) {
      ++counters.bulkUrbs;
      // Only endpoint 0x82 has a stream behind it; a bulk URB for another endpoint is accepted and
      // then completes as stalled.
      if (u->endpoint != 0x82) {
        urb.done = true;
        urb.status = -EPIPE;
      }
    } else {
      return done(-1, EINVAL);
    }
    // The queue keeps the reference because Reap writes status and length into this same struct
    // long after the submit ioctl has returned.
    urb.data = std::move(ud);
    urbs.push_back(std::move(urb));
    return done(0, 0);
  }

  // Completes the oldest pending bulk URB when the camera has data for it.
  void PumpBulk() {
    // Finishes at most one URB per call, and Reap is its only caller, so stream data moves only
    // when a client reaps.
    for (Urb& urb : urbs) {
      if (urb.done || urb.type != USBDEVFS_URB_TYPE_BULK) continue;
      // The camera's stream goes to the one connection that reads it first.
      if (!present || !model) {
        urb.done = true;
        urb.status = -ESHUTDOWN;
        return;
      }
      if (scratch.size() < static_cast<size_t>(urb.length)) scratch.resize(urb.length);
      size_t actual = 0;
      const Xfer x = model->BulkIn(urb.endpoint, scratch.data(), static_cast<size_t>(urb.length), &actual);
      // Stops at the oldest URB instead of trying later ones, which keeps the stream in submission
      // order.
      if (x == Xfer::kPending) return;
      urb.done = true;
      if (x == Xfer::kOk) {
        DataRef buf = Resolve(urb.data.p, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.length));
        if (buf.p && actual) std::memcpy(buf.p->data, scratch.data(), actual);
        urb.status = 0;
        urb.actual = static_cast<int>(actual);
      } else {
        urb.status = x == Xfer::kNoDevice ? -ESHUTDOWN : -EPIPE;
      }
      return;
    }
  }

  template <class Done>
  void Reap(const void* client, UMockdevIoctlData* arg, Done done) {
    // Pumping first lets data that is ready now be returned by this same call. The URB it
    // completes may belong to another connection, in which case it waits for that client and the
    // scan below passes over it.
    PumpBulk();
    for (auto it = urbs.begin(); it != urbs.end(); ++it) {
      if (!it->done || it->client != client) continue;
      auto* u = reinterpret_cast<usbdevfs_urb*>(it->data.p->data);
      u->status = it->status;
      u->actual_length = it->actual;
      DataRef slot = Resolve(arg, 0, sizeof(void*));
      if (!slot.p) return done(-1, EFAULT);
      // Stores the client's own URB address in its pointer slot, which is how libusb recognises
      // the transfer. The erase comes afterwards because `it->data` is still needed here.
      umockdev_ioctl_data_set_ptr(slot.p, 0, it->data.p);
      urbs.erase(it);
      return done(0, 0);
    }
    // Neither reap request blocks: with nothing finished, both answer EAGAIN. On an unplugged
    // device ENODEV appears only once this client's finished URBs have been drained.
    return done(-1, present ? EAGAIN : ENODEV);
  }

  template <class Done>
  void Discard(const void* client, UMockdevIoctlData* arg, Done done) {
    unsigned long addr = 0;
    // The argument is the URB's address itself, so its value is copied and compared, not followed.
    if (arg->data_len >= static_cast<gint>(sizeof(addr))) std::memcpy(&addr, arg->data, sizeof(addr));
    for (Urb& urb : urbs) {
      // A URB that has already finished cannot be cancelled: the call returns EINVAL and the
      // result stays available to reap.
      if (urb.addr != addr || urb.client != client || urb.done) continue;
      urb.done = true;
      // Discarding does not remove the URB. It becomes finished with -ENOENT, which libusb reads
      // as cancelled when it reaps it; this is also how a control URB left pending by a silent
      // camera ends.
      urb.status = -ENOENT;
      urb.actual = 0;
      ++counters.discarded;
      return done(0, 0);
    }
    return done(-1, EINVAL);
  }
};

UmockdevUsbBus::UmockdevUsbBus() : tb_(std::make_unique<Testbed>()) {}

UmockdevUsbBus::~UmockdevUsbBus() {
  // Handlers are detached before the devices are destroyed, since their callbacks point into them.
  for (auto& d : devices_) {
    GError* err = nullptr;
    if (d->present) umockdev_testbed_detach_ioctl(tb_->tb, DevNode(d->spec.bus, d->spec.address).c_str(), &err);
    if (err) g_error_free(err);
  }
  devices_.clear();
  tb_.reset();
}

std::string UmockdevUsbBus::DevNode(uint8_t bus, uint8_t address) {
  char b[64];
  // Numbers are zero-padded to three digits: bus 1, address 4 gives /dev/bus/usb/001/004.
  std::snprintf(b, sizeof b, "/dev/bus/usb/%03u/%03u", bus, address);
  return b;
}

// Expects Describe to have filled `d.text`, and `d.handler` to hold no reference, because it is
// overwritten. Signals are connected before the node is published, so the first client already
// finds them in place.
void UmockdevUsbBus::Attach(Device& d) {
  d.handler = umockdev_ioctl_base_new();
  g_signal_connect(d.handler, "handle-ioctl", G_CALLBACK(Device::OnIoctl), &d);
  g_signal_connect(d.handler, "handle-read", G_CALLBACK(Device::OnRead), &d);
  g_signal_connect(d.handler, "client-connected", G_CALLBACK(Device::OnConnected), &d);
  g_signal_connect(d.handler, "client-vanished", G_CALLBACK(Device::OnVanished), &d);
  GError* err = nullptr;
  const std::string node = DevNode(d.spec.bus, d.spec.address);
  // The device is added first because the handler attaches to a node that must exist. The || skips
  // the attach when adding fails, so `err` is set by one call at most.
  if (!umockdev_testbed_add_from_string(tb_->tb, d.text.c_str(), &err) ||
      !umockdev_testbed_attach_ioctl(tb_->tb, node.c_str(), d.handler, &err)) {
    const std::string why = err ? err->message : "unknown";
    if (err) g_error_free(err);
    throw std::runtime_error("umockdev device " + node + ": " + why);
  }
}

// The testbed description of the device at its present address.
void UmockdevUsbBus::Describe(Device& d) {
  const UsbDeviceSpec& spec = d.spec;
  d.descriptors = Descriptors(spec);
  char path[128];
  // The address is part of the path, as in usb1/1-4 for bus 1, address 4, so a device that returns
  // at a new address also gets a new sysfs directory. The testbed text takes the path without the
  // /sys prefix that `d.sysfs` carries.
  std::snprintf(path, sizeof path, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", spec.bus, spec.bus,
                spec.address);
  d.sysfs = std::string("/sys") + path;
  std::string hex;
  for (uint8_t b : d.descriptors) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", b);
    hex += h;
  }
  char text[2048];
  // snprintf would cut an overlong text silently. The longest descriptor set, 62 bytes, takes 124
  // hex digits, well within the buffer; larger descriptors need this size checked again.
  std::snprintf(text, sizeof text,
                "P: %s\nN: bus/usb/%03u/%03u\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                "E: DEVNAME=%s\nE: BUSNUM=%03u\nE: DEVNUM=%03u\n"
                "A: busnum=%u\nA: devnum=%u\nA: speed=%d\nA: idVendor=%04x\nA: idProduct=%04x\n"
                "A: bConfigurationValue=1\nA: bNumConfigurations=1\nH: descriptors=%s\n",
                path, spec.bus, spec.address, DevNode(spec.bus, spec.address).c_str(), spec.bus,
                spec.address, spec.bus, spec.address, spec.speedMbps, spec.vendor, spec.product,
                hex.c_str());
  d.text = text;
}

void UmockdevUsbBus::Add(UsbCameraModel* model, const UsbDeviceSpec& spec) {
  auto d = std::make_unique<Device>();
  d->spec = spec;
  d->model = model;
  Describe(*d);
  Attach(*d);
  // Moving the unique_ptr leaves the Device at the address Attach gave to the callbacks. If Attach
  // throws, the device is never listed.
  devices_.push_back(std::move(d));
}

int UmockdevUsbBus::OpenHandles(uint8_t bus, uint8_t address) {
  // umockdev's descriptors point at the testbed's copy of the node.
  const std::string node = DevNode(bus, address);
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(dir)) {
      char link[512];
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      // readlink adds no terminator, so one byte is held back for it. Entries that are not links,
      // such as "." and "..", fail and are skipped.
      const ssize_t len = readlink(path.c_str(), link, sizeof link - 1);
      if (len <= 0) continue;
      link[len] = '\0';
      std::string target(link);
      const std::string deleted = " (deleted)";
      // Linux appends this suffix to the link of a removed file, so handles still open after an
      // unplug are counted too.
      if (target.size() > deleted.size() &&
          target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
      // Matches the end of the path because the testbed's directory comes before the node name.
      if (target.size() > node.size() &&
          target.compare(target.size() - node.size(), node.size(), node) == 0)
        ++n;
    }
    closedir(dir);
  }
  return n;
}

// Looks up the present address: after a Replug to a new one, the old address throws. Callers rely
// on a non-null result.
UmockdevUsbBus::Device* UmockdevUsbBus::Find(uint8_t bus, uint8_t address) const {
  for (const auto& d : devices_)
    if (d->spec.bus == bus && d->spec.address == address) return d.get();
  throw std::runtime_error("no such device on the simulated bus");
}

void UmockdevUsbBus::Unplug(uint8_t bus, uint8_t address) {
  Device* d = Find(bus, address);
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    // A second Unplug does nothing. Below, URBs already finished keep their results and only
    // pending ones fail.
    if (!d->present) return;
    d->present = false;
    for (auto& urb : d->urbs) {
      if (urb.done) continue;
      urb.done = true;
      urb.status = -ESHUTDOWN;
    }
  }
  if (d->model) d->model->Unplug();
  // The remove event goes out while the sysfs entry still exists; the entry is deleted afterwards.
  umockdev_testbed_uevent(tb_->tb, d->sysfs.c_str(), "remove");
  umockdev_testbed_remove_device(tb_->tb, d->sysfs.c_str());
}

void UmockdevUsbBus::Replug(uint8_t bus, uint8_t address, uint8_t newAddress) {
  Device* d = Find(bus, address);
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->present) return;
    d->present = true;
    // URBs not reaped before the return are dropped, so old results cannot reach a client of the
    // returned device.
    d->urbs.clear();
  }
  if (d->model) d->model->Replug();
  GError* err = nullptr;
  // The old handler is detached by its old node name, before the address can change, and released
  // because Attach creates a new one.
  umockdev_testbed_detach_ioctl(tb_->tb, DevNode(bus, address).c_str(), &err);
  if (err) g_error_free(err);
  if (d->handler) g_object_unref(d->handler);
  d->handler = nullptr;
  // Only a changed address needs a new description; otherwise Attach publishes the existing text
  // again.
  if (newAddress && newAddress != address) {
    d->spec.address = newAddress;
    Describe(*d);
  }
  Attach(*d);
}

void UmockdevUsbBus::FailUsbfs(uint8_t bus, uint8_t address, UsbfsOp op, int error, int times) {
  Device* d = Find(bus, address);
  // `error` is a positive errno, passed to the client as is. Any operation other than reset and
  // claim selects URB submission, control and bulk alike.
  const unsigned long req = op == UsbfsOp::kReset            ? USBDEVFS_RESET
                            : op == UsbfsOp::kClaimInterface ? USBDEVFS_CLAIMINTERFACE
                                                             : USBDEVFS_SUBMITURB;
  std::lock_guard<std::mutex> lock(d->mutex);
  d->failures.push_back(Device::Failure{req, error, times});
}

UsbBusCounters UmockdevUsbBus::Counters(uint8_t bus, uint8_t address) const {
  Device* d = Find(bus, address);
  // Copies under the lock, so the returned counts belong to one moment.
  std::lock_guard<std::mutex> lock(d->mutex);
  return d->counters;
}

}  // namespace usbsim

#endif  // TAVO_HAVE_UMOCKDEV
