/* The public headers must compile as strict C99. */
#include "tavo_camera_sdk.h"
#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

int tavo_header_c99_check(void);
int tavo_header_c99_check(void) { return CAMERA_STATUS_SUCCESS; }
