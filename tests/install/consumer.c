/* A program built against an installed copy of the library. */
#include <stdio.h>

#include "tavo_camera_sdk.h"

int main(void) {
  char version[64] = {0};
  if (CameraSdkGetVersionString(version) != 0 || !version[0]) return 1;
  printf("%s\n", version);
  return 0;
}
