// The rules every export follows, shared by the files that define exports:
// nothing thrown inside the library crosses the C edge (-1, or NULL where the
// result is a pointer); a per-camera export refuses a null handle, and one
// that is not open, with -6 (NULL) before anything else and keeps its
// controller alive for the length of the call; BOOL values are 32-bit ints,
// setters pass any non-zero value as true and getters store 0 or 1.
#pragma once

#include <exception>
#include <utility>

#include "camera/HandleRegistry.h"
#include "platform/Log.h"
#include "tavo_camera_sdk.h"

namespace tavo_api {

// Pins the open camera of `handle`; empty for a null handle, for one that is
// not open, and when no manager exists (no camera can be open then). Never
// creates the manager.
CHandleRegistry::Pin PinCamera(void* handle);

inline void LogException(const char* where, const char* what) {
  TLOG_Q("%s: exception: %s\n", where, what);
}

// Runs `body` and turns anything it throws into `failed`.
template <class R, class F>
R Guarded(const char* where, R failed, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    LogException(where, e.what());
  } catch (...) {
    LogException(where, "unknown");
  }
  return failed;
}

// An int export of the manager level.
template <class F>
int Export(const char* where, F&& body) noexcept {
  return Guarded<int>(where, CAMERA_STATUS_FAILED, std::forward<F>(body));
}

// An int export taking a camera handle: body(CameraControl&).
template <class F>
int WithCamera(const char* where, void* handle, F&& body) noexcept {
  return Guarded<int>(where, CAMERA_STATUS_FAILED, [&]() -> int {
    if (!handle) return CAMERA_STATUS_PARAMETER_INVALID;
    CHandleRegistry::Pin cam = PinCamera(handle);
    if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
    return body(*cam);
  });
}

// A pointer export taking a camera handle: NULL instead of a status.
template <class T, class F>
T* WithCameraPtr(const char* where, void* handle, F&& body) noexcept {
  return Guarded<T*>(where, nullptr, [&]() -> T* {
    if (!handle) return nullptr;
    CHandleRegistry::Pin cam = PinCamera(handle);
    if (!cam) return nullptr;
    return body(*cam);
  });
}

// BOOL setter argument.
inline bool FromBool(int value) { return value != 0; }

// BOOL getter: the controller gets a truth value that starts false (or null
// when the caller passed no pointer, so the controller's own null rule
// answers); the caller's int receives 0 or 1 whatever the result.
template <class F>
int GetBool(int* out, F&& get) {
  bool value = false;
  const int r = std::forward<F>(get)(out ? &value : nullptr);
  if (out) *out = value ? 1 : 0;
  return r;
}

}  // namespace tavo_api
