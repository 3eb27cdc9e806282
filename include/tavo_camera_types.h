/* Public records, enumerations and media types of libTavoCameraSDK.
 * Every stored, wire and public record is 4-byte packed, as the cameras' own
 * 32-bit software laid them out. */
#ifndef TAVO_CAMERA_TYPES_H
#define TAVO_CAMERA_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
#define TAVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TAVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#pragma pack(push, 4)

#pragma pack(pop)

#endif /* TAVO_CAMERA_TYPES_H */
