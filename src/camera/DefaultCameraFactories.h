// The factories of the transports built into the library, for the camera
// manager's public constructor.
#pragma once

#include "device/QuorDeviceMgr.h"

// The real USB and GigE factories (USB first: it starts libusb and its
// event thread; then GigE, whose discovery thread starts at once).
CameraFactories MakeDefaultCameraFactories();
