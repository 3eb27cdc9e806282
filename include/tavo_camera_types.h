/* Public records, enumerations and media types of libTavoCameraSDK.
 * Every stored, wire and public record is 4-byte packed, as the cameras' own
 * 32-bit software laid them out. */
#ifndef TAVO_CAMERA_TYPES_H
#define TAVO_CAMERA_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TAVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TAVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#pragma pack(push, 4)

/* Information that travels with every frame. */
typedef struct _stImageInfo {
  uint32_t uWidth;       /* pixels */
  uint32_t uHeight;      /* lines */
  uint32_t uBytes;       /* size of the image data */
  uint32_t uMediaType;   /* pixel format code */
  double dExposureTime;  /* microseconds */
  double dLineTime;      /* microseconds */
  uint32_t uAnalogGain;  /* thousandths, 1000 = unity */
} _stImageInfo;
TAVO_STATIC_ASSERT(sizeof(_stImageInfo) == 36, "_stImageInfo is 36 bytes");

/* Frame counts of a stream. */
typedef struct _FrameStatistic {
  int iTotalFrames;     /* received + lost */
  int iCapturedFrames;  /* received */
  int iLostFrames;
} _FrameStatistic;
TAVO_STATIC_ASSERT(sizeof(_FrameStatistic) == 12, "_FrameStatistic is 12 bytes");

#pragma pack(pop)

#endif /* TAVO_CAMERA_TYPES_H */
