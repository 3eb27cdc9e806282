#include "camera/DefaultCameraFactories.h"

#include "gige/GigeCameraFactory.h"
#include "usb/LibUsbCamera.h"

CameraFactories MakeDefaultCameraFactories() {
  CameraFactories f;
  // USB first: it starts libusb and its event thread; the GigE factory's
  // discovery thread starts as soon as it is made.
  f.usb = std::make_unique<CLibUsbCameraFactory>();
  f.gige = std::make_unique<CGigeCameraFactory>();
  return f;
}
