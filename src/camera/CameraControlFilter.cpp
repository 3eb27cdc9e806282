// The controller's filter step: the image filter over a raw 8-bit frame.
#include "camera/CameraControl.h"

int CameraControl::CameraISPFilterCtl(CameraParam03* /*param*/, unsigned char* data, _stImageInfo* info) {
  return mIsp.ISP_FilterProcess(data, info, 0);
}
