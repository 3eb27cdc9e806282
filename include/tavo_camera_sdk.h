/* The exported C interface of libTavoCameraSDK. */
#ifndef TAVO_CAMERA_SDK_H
#define TAVO_CAMERA_SDK_H

#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

#if defined(TAVO_BUILDING_SDK)
#define TAVO_API __attribute__((visibility("default")))
#else
#define TAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CAMERA_SDK_H */
