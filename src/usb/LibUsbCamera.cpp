/*
 * Drives cameras through libusb and finds them on the bus. A scan lists the devices, reuses a
 * camera whose stream is already open, and otherwise creates one and opens it, which reads its
 * serial number, properties and parameters before it is handed out. Opening a stream then resets
 * the device, claims the interface, sets up the sensor and builds a frame receiver around one
 * transfer; closing undoes this in reverse. The factory's thread pumps libusb events while the
 * cameras work, so it has to run for as long as transfers are in use. Device state is guarded by a
 * recursive lock, because the locked methods call one another.
 */
#include "usb/LibUsbCamera.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Log.h"
#include "platform/PlatformShim.h"
#include "platform/TavoAssert.h"
#include "tavo_camera_status.h"
#include "usb/LibUsbDeviceList.h"
#include "usb/LibUsbFrameReceiver.h"

namespace {

// Request types of the USB standard: vendor request to the device, 0xC0 with data towards the host
// and 0x40 with data towards the device.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr int kInterface = 0;
constexpr uint32_t kBufferSlack = 4096;

}  // namespace

// ---- CLibUsbCamera ---------------------------------------------------------------------------

CLibUsbCamera::CLibUsbCamera(libusb_device* device, const char* symbolicName,
                             const char* productName, const char* drvVersion)
    : CUsbCamera(symbolicName, productName, drvVersion), m_pDevice(device) {}

CLibUsbCamera::~CLibUsbCamera() {
  // The stream goes first, since releasing the interface needs the handle that CloseDevice closes.
  CloseStream();
  {
    std::lock_guard<std::recursive_mutex> lock(m_devLock);
    m_pEEPromData = nullptr;
    m_storage.reset();
    CloseDevice();
  }
  // Gives back the reference the constructor took over. It comes after CloseDevice, which still
  // looks the device up by this pointer.
  if (m_pDevice) libusb_unref_device(m_pDevice);
}

int CLibUsbCamera::ioctl(unsigned char request, unsigned short value, unsigned short index,
                         unsigned short inLen, unsigned char* inBuf, unsigned short outLen,
                         unsigned char* outBuf) {
  // Held through the whole transfer, so requests go out one at a time and the handle cannot be
  // closed in the middle of one.
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  int r = LIBUSB_ERROR_NO_DEVICE;
  if (m_pHandle) {
    // The direction follows from inLen alone: non-zero reads into inBuf, zero writes outLen bytes
    // from outBuf. If both lengths are given, the output part is not sent.
    r = inLen ? libusb_control_transfer(m_pHandle, kVendorIn, request, value, index, inBuf, inLen,
                                        kControlTimeoutMs)
              : libusb_control_transfer(m_pHandle, kVendorOut, request, value, index, outBuf, outLen,
                                        kControlTimeoutMs);
  }
  if (r < 0) {
    TLOG_Q("ioctl:err=%d, cmd %hhu, value %hu, index %hu\n", r, request, value, index);
    return CAMERA_STATUS_IO_ERROR;
  }
  if (inLen && r < inLen) {
    // A reply shorter than asked leaves stale bytes where the caller reads.
    TLOG_Q("ioctl: %d of %hu bytes, cmd %hhu, value %hu, index %hu\n", r, inLen, request, value,
           index);
    return CAMERA_STATUS_IO_ERROR;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::OpenDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // A second call keeps the existing handle, so one camera holds at most one.
  if (m_pHandle) return CAMERA_STATUS_SUCCESS;
  libusb_device_handle* handle = nullptr;
  if (tavo_usb_open(nullptr, m_pDevice, &handle) != 0 || !handle) {
    TLOG_Q("libusb open failed\r\n");
    return CAMERA_STATUS_DEVICE_OPEN_FAILED;
  }
  m_pHandle = handle;
  TLOG_Q("Open usb device handle successfully, device handle %p\r\n", static_cast<void*>(handle));
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::CloseDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // Goes through tavo_usb_close and not libusb_close directly, so that an adopted descriptor is
  // marked free for the next open.
  if (m_pHandle) tavo_usb_close(m_pDevice, m_pHandle);
  m_pHandle = nullptr;
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::Open(void* reserved) {
  (void)reserved;
  // The first open and the last close are serialised, so a second caller
  // never sees a device that is still opening or already closing.
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  if (m_bLost) {
    TLOG_Q("lost device %s is not opened again\r\n", GetSymbolicName());
    return CAMERA_STATUS_DEVICE_OPEN_FAILED;
  }
  // fetch_add returns the count before the increment: 0 means this call must do the real open,
  // while 2 means two users already share the device and the count just becomes 3.
  if (m_openRef.fetch_add(1) != 0) return CAMERA_STATUS_SUCCESS;
  // Undoes a partly finished open. The count goes back to 0, so the next Open starts from the
  // beginning instead of taking the device for open.
  auto fail = [this](int status) {
    m_openRef = 0;
    m_pEEPromData = nullptr;
    m_storage.reset();
    CloseDevice();
    return status;
  };
  int status = OpenDevice();
  if (status != CAMERA_STATUS_SUCCESS) return fail(status);
  m_storage = CStorageData::MakeInstance(this, nullptr);
  if (!m_storage) {
    TLOG_T("Make EEPROM instance failed\n");
    return fail(CAMERA_STATUS_DEVICE_OPEN_FAILED);
  }
  // A plain pointer to the object m_storage owns; wherever the storage is reset, this is cleared
  // first.
  m_pEEPromData = m_storage.get();
  unsigned char sn[32] = {};
  if ((status = m_storage->GetDevSN(sn, 0)) != CAMERA_STATUS_SUCCESS) {
    TLOG_T("Get device SN failed\n");
    return fail(status);
  }
  std::memcpy(m_acDevSn, sn, sizeof(sn));
  // The serial number may fill all 32 bytes without a terminator, so byte 32 is set separately;
  // m_acDevSn needs room for at least 33.
  m_acDevSn[32] = '\0';
  if ((status = DevicePropertyCfgReadEE(&m_devProperty)) != CAMERA_STATUS_SUCCESS) {
    TLOG_T("Read device property configure failed\n");
    return fail(status);
  }
  // Set after the property read, which is given the same structure to fill.
  m_devProperty.iUserDataSize = m_storage->GetDevUserDataSize();
  SetFpgaType(GetFpgaType(&m_devProperty));
  if ((status = GetStableParamFromDevice(&m_devInfo)) != CAMERA_STATUS_SUCCESS) {
    TLOG_T("Get stable param from file failed\n");
    return fail(status);
  }
  TLOG_T("open device:%p!\n", static_cast<void*>(this));
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::Close() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  TAVO_ASSERT("src/LibUsbCamera", m_openRef > 0);
  // fetch_sub returns the old count, so only the call that finds 1 closes the device. With three
  // users the first two calls see 3 and 2 and return.
  if (m_openRef.fetch_sub(1) != 1) return CAMERA_STATUS_SUCCESS;
  return __Close();
}

// Can run again on a closed camera: the receiver, the stream flag and the handle are each checked
// before use. That matters after CloseLostDevice, which leaves the open count alone, so a later
// last Close comes through here a second time.
int CLibUsbCamera::__Close() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  CloseStream();
  m_pEEPromData = nullptr;
  m_storage.reset();
  CloseDevice();
  return CAMERA_STATUS_SUCCESS;
}

// Transfers cancelled and freed, interface released, handle closed (which
// takes it out of libusb's event handling): the open count no longer keeps
// a handle on a camera that is gone or no longer answers.
int CLibUsbCamera::CloseLostDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // Set under the same lock Open takes, so no Open can slip in between the mark and the close.
  m_bLost = true;
  __Close();
  TLOG_Q("usb device %s closed as lost\r\n", GetSymbolicName());
  return CAMERA_STATUS_SUCCESS;
}

// Takes no lock itself; OpenStream and CloseStream call it with m_devLock held. The handle must
// still be open, or the interface is not released.
void CLibUsbCamera::FreeStreamResources() {
  if (m_pTransfer) libusb_free_transfer(m_pTransfer);
  m_pTransfer = nullptr;
  if (m_pHandle) libusb_release_interface(m_pHandle, kInterface);
}

int CLibUsbCamera::CreateFrameReceiver(uint32_t bufferSize, uint32_t frameSize, uint32_t headerSize) {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // The receiver is given the raw handle and transfer and does not own them through this class, so
  // it has to be gone before either is freed.
  m_pFrameReceiver = std::make_unique<CLibUsbFrameReceiver>(this, m_pHandle, m_pTransfer, frameSize,
                                                            bufferSize, headerSize);
  return m_pFrameReceiver->Open();
}

int CLibUsbCamera::DestoryFrameReceiver() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  if (!m_pFrameReceiver) return CAMERA_STATUS_SUCCESS;
  m_pFrameReceiver->Close();
  m_pFrameReceiver.reset();
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::OpenStream(CFrameBucketProducer* producer, InitCameraParam_Tag* param) {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  if (!m_pHandle) {
    TLOG_T("No open device handle\n");
    return CAMERA_STATUS_STREAM_OPEN_FAILED;
  }
  if (!producer) return CAMERA_STATUS_PARAMETER_INVALID;
  if (m_bStreamOpen || m_pFrameReceiver) CloseStream();  // never two streams on one device
  if (libusb_reset_device(m_pHandle) != 0) {
    TLOG_T("ResetSystemDevice Fail!!! \n");
    TLOG_Q("Reset system device failed\r\n");
    return CAMERA_STATUS_IO_ERROR;
  }
  // Stops the sensor FIFO before the interface is claimed, so setup starts from a stopped stream.
  // Up to here a failure has nothing to undo.
  if (StopStream() != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Stop stream failed\r\n");
    return CAMERA_STATUS_STREAM_OPEN_FAILED;
  }
  if (libusb_claim_interface(m_pHandle, kInterface) < 0) {
    TLOG_Q("libusb_claim_interface failed\r\n");
    return CAMERA_STATUS_IO_ERROR;
  }
  // Zero isochronous packets, as for a bulk transfer. From here on, a failing step must free the
  // transfer and release the interface.
  m_pTransfer = libusb_alloc_transfer(0);
  if (!m_pTransfer) {
    TLOG_Q("alloc transfer failed.\r\n");
    libusb_release_interface(m_pHandle, kInterface);
    return CAMERA_STATUS_STREAM_OPEN_FAILED;
  }
  if (InitSensor(param) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Sensor initialize failed\r\n");
    FreeStreamResources();
    return CAMERA_STATUS_STREAM_OPEN_FAILED;
  }
  _stImageInfo info{};
  if (GetImageInfo(&info) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Get image information failed\r\n");
    FreeStreamResources();
    return CAMERA_STATUS_STREAM_OPEN_FAILED;
  }
  const uint64_t header = static_cast<uint64_t>(GetFrameHeaderSize());
  const uint64_t frame = info.uBytes + header;
  // The sum is made in 64 bits so that it cannot wrap before the check. A 1,000,000 byte image
  // with a 1,000 byte header gives a frame of 1,001,000 and a buffer of 1,005,096; a frame above
  // 4,294,963,199 is refused because the buffer size would no longer fit 32 bits.
  if (info.uBytes == 0 || frame + kBufferSlack > 0xFFFFFFFFull) {
    TLOG_Q("frame of %u bytes refused\r\n", info.uBytes);
    FreeStreamResources();
    return CAMERA_STATUS_STREAM_OPEN_FAILED;
  }
  if (CreateFrameReceiver(static_cast<uint32_t>(frame + kBufferSlack), static_cast<uint32_t>(frame),
                          static_cast<uint32_t>(header)) != CAMERA_STATUS_SUCCESS) {
    TLOG_Q("Create usb frame receiver failed\r\n");
    FreeStreamResources();
    return CAMERA_STATUS_FAILED;
  }
  m_pFrameReceiver->OpenStream(producer);
  // Set only once everything stands, because CloseStream frees the transfer and interface on this
  // flag; the failure paths above have already freed their own.
  m_bStreamOpen = 1;
  return CAMERA_STATUS_SUCCESS;
}

// Stops the capture, lets the receiver finish its transfer, and only then frees what the transfer
// used. Without an open stream it does nothing and still reports success.
int CLibUsbCamera::CloseStream() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  if (m_pFrameReceiver) {
    m_pFrameReceiver->StopCapture();
    TLOG_Q("Close and destroy usb frame receiver\r\n");
    if (m_pFrameReceiver->CloseStream() != CAMERA_STATUS_SUCCESS) {
      // libusb still owns the transfer and writes into memory the receiver
      // knows: both are left alive rather than freed under it.
      TLOG_Q("usb frame receiver abandoned with a transfer in flight\r\n");
      (void)m_pFrameReceiver.release();
      // Cleared so that FreeStreamResources below skips the transfer libusb still owns; the
      // interface is released all the same.
      m_pTransfer = nullptr;
    } else {
      m_pFrameReceiver->Close();
      m_pFrameReceiver.reset();
    }
  }
  if (m_bStreamOpen) {
    FreeStreamResources();
    m_bStreamOpen = 0;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::StartStream() { return StartSFIFO(); }

int CLibUsbCamera::StopStream() { return StopSFIFO(); }

int CLibUsbCamera::StartCapture() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  // Without a receiver, that is before OpenStream or after CloseStream, there is nothing to start
  // and the call fails.
  return m_pFrameReceiver ? m_pFrameReceiver->StartCapture() : CAMERA_STATUS_FAILED;
}

int CLibUsbCamera::StopCapture() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  if (!m_pFrameReceiver) return CAMERA_STATUS_FAILED;
  m_pFrameReceiver->StopCapture();
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::ResetSystemDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  if (!m_pHandle) return CAMERA_STATUS_DEVICE_MISMATCH;
  if (libusb_reset_device(m_pHandle) != 0) {
    TLOG_T("ResetSystemDevice Fail!!! \n");
    return CAMERA_STATUS_IO_ERROR;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::GetDeviceStaInfo(_stDevInfo* state) {
  std::lock_guard<std::recursive_mutex> lock(m_devLock);
  if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!m_pHandle) return CAMERA_STATUS_DEVICE_MISMATCH;
  state->uState = 0;
  state->uDevState = 0;
  // Reported truthfully so that a streaming camera is not offered as idle.
  state->bStreamOpen = m_bStreamOpen;
  return CAMERA_STATUS_SUCCESS;
}

int CLibUsbCamera::GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) {
  const int status = CUsbCamera::GetDeviceInfo(info, misc);
  const int type = Fpga_GetType();
  // Types 0 and 303 get default speed index 1, all others 2.
  if (misc) misc->uDefFrameSpeed = (type == 0 || type == 303) ? 1 : 2;
  if (m_pDevice) {
    // Stays in place for high speed and below, and also when libusb cannot tell the speed.
    const char* port = "USB2.0";
    switch (libusb_get_device_speed(m_pDevice)) {
      case LIBUSB_SPEED_SUPER_PLUS:
        port = "USB3.2";
        break;
      case LIBUSB_SPEED_SUPER:
        port = "USB3.0";
        break;
      default:
        break;
    }
    // Seven bytes are the six characters of the name and its terminator.
    std::memcpy(info->acDevPortType, port, 7);
  }
  return status;
}

// ---- CLibUsbCameraFactory ---------------------------------------------------------------------

CLibUsbCameraFactory::CLibUsbCameraFactory() {
  // If libusb does not start, m_bInit stays false: the scans then return an I/O error and the
  // destructor has nothing to stop.
  if (libusb_init(nullptr) != 0) return;
  m_bInit = true;
  // Started in the constructor body, when all members, m_bStop among them, are initialised.
  m_thread = std::make_unique<std::thread>([this] { run(); });
}

CLibUsbCameraFactory::~CLibUsbCameraFactory() {
  if (!m_bInit) return;
  // The order matters: the event thread must have ended, and the adopted records must have dropped
  // their device references, before libusb_exit tears the context down.
  m_bStop = true;
  m_thread->join();
  m_thread.reset();
  tavo_usb_clear_adopted();
  libusb_exit(nullptr);
}

void CLibUsbCameraFactory::run() {
  TLOG_Q("libusb event handle thread start\n");
  while (!m_bStop) {
    // 10,000 microseconds, so the stop flag is looked at about every 10 ms even when no event
    // arrives.
    timeval tv{0, 10000};
    const int r = libusb_handle_events_timeout(nullptr, &tv);
    if (r != 0) {
      // Keeps a lasting error from turning the loop into a busy spin.
      Sleep(100);
      TLOG_Q("ev:%d\n", r);
    }
  }
  TLOG_Q("libusb event handle thread end\n");
}

int CLibUsbCameraFactory::ScanCameras(const char* versionFormat, bool listFailureIsIo,
                                      const std::function<bool(const char*)>& skip,
                                      const std::function<void(std::shared_ptr<CQuorDevice>)>& add) {
  std::vector<UsbScanEntry> list;
  if (tavo_usb_get_scan_list(nullptr, &list) < 0)
    return listFailureIsIo ? CAMERA_STATUS_IO_ERROR : CAMERA_STATUS_FAILED;
  const libusb_version* v = libusb_get_version();
  char version[32];
  // The caller's format decides the look: for libusb 1.0, Scan gives "V1.0" and the other two
  // scans "1.0".
  std::snprintf(version, sizeof(version), versionFormat, static_cast<unsigned short>(v->major),
                static_cast<unsigned short>(v->minor));
  for (const UsbScanEntry& e : list) {
    if (e.vendor != kVendor || (e.product != kProductUsb2 && e.product != kProductUsb3)) continue;
    char name[64];
    // Bus 1, address 12 becomes "bus:1:address:12". This name is the key by which later scans
    // recognise the camera.
    std::snprintf(name, sizeof(name), "bus:%hhu:address:%hhu", e.bus, e.address);
    if (skip && skip(name)) continue;
    if (std::shared_ptr<CQuorDevice> live = LiveCamera(name)) {
      add(std::move(live));
      continue;
    }
    // The camera needs its own reference, since those of the list are dropped at the end of the
    // scan.
    auto camera = std::make_shared<CLibUsbCamera>(libusb_ref_device(e.device), name,
                                                  "libusb camera", version);
    camera->SetAdoption(tavo_usb_adoption(e.device));
    // A camera that fails here is destroyed at once, which closes its handle and drops its
    // reference; the scan goes on. One that passes is handed over already open, with a count of 1.
    if (camera->Open(nullptr) != CAMERA_STATUS_SUCCESS || !camera->IsOnline()) continue;
    {
      std::lock_guard<std::mutex> lock(m_madeLock);
      // Stored as a weak pointer, so the factory does not keep a camera alive that its users have
      // let go.
      m_made.push_back(camera);
    }
    add(std::move(camera));
  }
  tavo_usb_free_scan_list(&list);
  return CAMERA_STATUS_SUCCESS;
}

std::shared_ptr<CQuorDevice> CLibUsbCameraFactory::LiveCamera(const char* name) {
  std::lock_guard<std::mutex> lock(m_madeLock);
  std::shared_ptr<CQuorDevice> found;
  for (auto it = m_made.begin(); it != m_made.end();) {
    std::shared_ptr<CQuorDevice> d = it->lock();
    if (!d) {
      // Entries of destroyed cameras are removed on the way, which keeps the list from growing
      // with each scan. The loop therefore runs to the end even after a match.
      it = m_made.erase(it);
      continue;
    }
    if (!found && d->IsSameSymbolicName(name) && d->IsStreamOpen()) found = std::move(d);
    ++it;
  }
  return found;
}

int CLibUsbCameraFactory::Scan(std::vector<std::shared_ptr<CQuorDevice>>& devices) {
  if (!m_bInit) return CAMERA_STATUS_IO_ERROR;
  return ScanCameras("V%hu.%hu", true, nullptr,
                     [&devices](std::shared_ptr<CQuorDevice> d) { devices.push_back(std::move(d)); });
}

int CLibUsbCameraFactory::Scan_withfd(std::vector<std::shared_ptr<CQuorDevice>>& devices, int count,
                                      int* fds, unsigned int* ids, char** paths) {
  if (!m_bInit) return CAMERA_STATUS_IO_ERROR;
  // Adopts the given descriptors first; the scan that follows still covers the whole bus, not just
  // these devices. A count below 1 adopts nothing.
  if (tavo_usb_set_device_list(nullptr, count, ids, fds, paths) != 0) {
    TLOG_Q("==libusb_set_device_list err\n");
    return CAMERA_STATUS_IO_ERROR;
  }
  return ScanCameras("%hu.%hu", true, nullptr,
                     [&devices](std::shared_ptr<CQuorDevice> d) { devices.push_back(std::move(d)); });
}

int CLibUsbCameraFactory::ScanNewAddDevice(std::list<std::shared_ptr<CQuorDevice>>& devices) {
  if (!m_bInit) return CAMERA_STATUS_IO_ERROR;
  // Looks at the caller's list as it grows, so a camera added earlier in this scan is skipped too
  // if its name turns up again.
  auto known = [&devices](const char* name) {
    for (const auto& d : devices)
      if (d && d->IsSameSymbolicName(name)) return true;
    return false;
  };
  return ScanCameras("%hu.%hu", false, known,
                     [&devices](std::shared_ptr<CQuorDevice> d) { devices.push_back(std::move(d)); });
}
