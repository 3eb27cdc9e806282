// The window transforms that keep the auto-exposure and white-balance
// statistics windows on the same sensor pixels when the resolution or the
// mirroring changes.
#include <algorithm>
#include <cstdint>

#include "camera/CameraControl.h"

namespace {

int ToRectValue(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Left, top, width and height in dst's raw image; false for an empty window.
bool RawWindow(unsigned int x, unsigned int y, unsigned int w, unsigned int h,
               const ReferWindow_Tag& src, const ReferWindow_Tag& dst, int widthMax,
               int heightMax, int64_t out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (w == 0 || h == 0) return false;
  const uint32_t window[4] = {x, y, w, h};
  unsigned int m[4];
  CameraControl::MapReferWindow(window, src, dst.sResolution, widthMax, heightMax, m);
  for (int i = 0; i < 4; ++i) out[i] = m[i];
  return true;
}

}  // namespace

void CameraControl::CameraSetValidWindow(unsigned int x, unsigned int y, unsigned int w,
                                         unsigned int h, const ReferWindow_Tag& src,
                                         const ReferWindow_Tag& dst, int widthMax,
                                         int heightMax, int rect[4]) {
  int64_t r[4];
  RawWindow(x, y, w, h, src, dst, widthMax, heightMax, r);
  rect[0] = ToRectValue(r[0]);
  rect[1] = ToRectValue(r[1]);
  rect[2] = ToRectValue(r[0] + r[2]);
  rect[3] = ToRectValue(r[1] + r[3]);
}

void CameraControl::CameraGetValidWindow(unsigned int x, unsigned int y, unsigned int w,
                                         unsigned int h, const ReferWindow_Tag& src,
                                         const ReferWindow_Tag& dst, int widthMax,
                                         int heightMax, int rect[4]) {
  int64_t r[4];
  if (!RawWindow(x, y, w, h, src, dst, widthMax, heightMax, r)) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    return;
  }
  int64_t left = r[0], top = r[1], width = r[2], height = r[3];
  const int64_t imageW = dst.sResolution.iWidth, imageH = dst.sResolution.iHeight;
  if (dst.bMirrorH) left = imageW - (left + width);
  if (dst.bMirrorV) top = imageH - (top + height);
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  if (left + width > imageW) width = imageW - left;
  if (top + height > imageH) height = imageH - top;
  // A window wholly outside the image keeps no size rather than a negative one.
  width = std::max<int64_t>(width, 0);
  height = std::max<int64_t>(height, 0);
  rect[0] = ToRectValue(left);
  rect[1] = ToRectValue(top);
  rect[2] = ToRectValue(left + width);
  rect[3] = ToRectValue(top + height);
}

ReferWindow_Tag CameraControl::CurrentReference() const {
  ReferWindow_Tag ref{};
  ref.sResolution = m_curResolution;
  ref.bMirrorH = m_cameraParam.sLoadMode.bMirrorH;
  ref.bMirrorV = m_cameraParam.sLoadMode.bMirrorV;
  return ref;
}
