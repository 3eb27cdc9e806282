// The factories of the transports built into the library.
#include "QuorDeviceMgr.h"

CameraFactories MakeDefaultCameraFactories() {
  CameraFactories f;
  return f;
}
