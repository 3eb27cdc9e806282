// The factories of the transports built into the library.
#include "GigeCameraFactory.h"
#include "QuorDeviceMgr.h"

CameraFactories MakeDefaultCameraFactories() {
  CameraFactories f;
  f.gige = std::make_unique<CGigeCameraFactory>();
  return f;
}
