// The interface through which the device manager asks a transport for its
// cameras. The USB and GigE camera factories implement it.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "tavo_camera_status.h"

class CQuorDevice;

class CCameraFactory {
 public:
  virtual ~CCameraFactory() = default;

  // Appends the cameras the transport can see to `devices` (not cleared).
  virtual int Scan(std::vector<std::shared_ptr<CQuorDevice>>& devices) = 0;

  // Appends cameras that `devices` does not yet hold (by symbolic name).
  virtual int ScanNewAddDevice(std::list<std::shared_ptr<CQuorDevice>>& devices) = 0;

  // Scans devices the application opened itself (USB only; other
  // transports list nothing).
  virtual int Scan_withfd(std::vector<std::shared_ptr<CQuorDevice>>& devices, int count, int* fds,
                          unsigned int* ids, char** paths) {
    (void)devices;
    (void)count;
    (void)fds;
    (void)ids;
    (void)paths;
    return CAMERA_STATUS_SUCCESS;
  }
};
