// USB cameras over libusb: the device (open and close, the stream, the
// control transfer behind every vendor request) and the factory that owns
// the libusb context and its event thread and finds cameras on the bus.
#pragma once

#include <libusb.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/CameraFactory.h"
#include "device/EEPromData.h"
#include "usb/UsbCamera.h"

class CLibUsbFrameReceiver;

class CLibUsbCamera : public CUsbCamera {
 public:
  static constexpr unsigned int kControlTimeoutMs = 2000;

  // Takes over one reference to `device`.
  CLibUsbCamera(libusb_device* device, const char* symbolicName, const char* productName,
                const char* drvVersion);
  ~CLibUsbCamera() override;

  int StartStream() override;
  int StopStream() override;
  int Open(void* reserved) override;
  int Close() override;
  int OpenStream(CFrameBucketProducer* producer, InitCameraParam_Tag* param) override;
  int CloseStream() override;
  int GetDeviceStaInfo(_stDevInfo* state) override;
  int StartCapture() override;
  int StopCapture() override;
  int GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) override;
  int CloseLostDevice() override;
  int ioctl(unsigned char request, unsigned short value, unsigned short index,
            unsigned short inLen, unsigned char* inBuf, unsigned short outLen,
            unsigned char* outBuf) override;

  int OpenDevice();
  int CloseDevice();
  int ResetSystemDevice();
  int CreateFrameReceiver(uint32_t bufferSize, uint32_t frameSize, uint32_t headerSize);
  int DestoryFrameReceiver();
  int __Close();

  // Keeps an adopted device's descriptor open for this camera's life.
  void SetAdoption(std::shared_ptr<void> adoption) { m_adoption = std::move(adoption); }
  int OpenCount() const { return m_openRef.load(); }

 private:
  void FreeStreamResources();

  libusb_device* m_pDevice;
  libusb_device_handle* m_pHandle = nullptr;
  libusb_transfer* m_pTransfer = nullptr;
  std::atomic<int> m_openRef{0};
  bool m_bLost = false;  // closed as lost: never opened again
  uint8_t m_bStreamOpen = 0;
  std::unique_ptr<CLibUsbFrameReceiver> m_pFrameReceiver;
  std::unique_ptr<CStorageData> m_storage;  // m_pEEPromData points here while open
  std::shared_ptr<void> m_adoption;
};

class CLibUsbCameraFactory : public CCameraFactory {
 public:
  static constexpr uint16_t kVendor = 0xF266;
  static constexpr uint16_t kProductUsb2 = 0x9A0A;
  static constexpr uint16_t kProductUsb3 = 0x9A0B;

  CLibUsbCameraFactory();
  ~CLibUsbCameraFactory() override;
  CLibUsbCameraFactory(const CLibUsbCameraFactory&) = delete;
  CLibUsbCameraFactory& operator=(const CLibUsbCameraFactory&) = delete;

  int Scan(std::vector<std::shared_ptr<CQuorDevice>>& devices) override;
  int Scan_withfd(std::vector<std::shared_ptr<CQuorDevice>>& devices, int count, int* fds,
                  unsigned int* ids, char** paths) override;
  int ScanNewAddDevice(std::list<std::shared_ptr<CQuorDevice>>& devices) override;

 private:
  void run();
  // Creates, opens and checks every camera of the bus that `skip` does not
  // reject; `add` takes the ones that answer.
  int ScanCameras(const char* versionFormat, bool listFailureIsIo,
                  const std::function<bool(const char*)>& skip,
                  const std::function<void(std::shared_ptr<CQuorDevice>)>& add);

  // A camera made by an earlier scan whose stream is open (a handle has it):
  // a new scan lists that object again instead of opening the device twice.
  std::shared_ptr<CQuorDevice> LiveCamera(const char* name);

  bool m_bInit = false;
  std::unique_ptr<std::thread> m_thread;
  std::atomic<bool> m_bStop{false};
  std::mutex m_madeLock;
  std::vector<std::weak_ptr<CQuorDevice>> m_made;
};
