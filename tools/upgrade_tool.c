/* upgrade_tool: upgrades the firmware of one camera from an upgrade file and
 * prints the progress in percent.
 *
 *   upgrade_tool [-i camera_index] [-s camera_sn] [-n camera_friendly_name]
 *                [-f upgrade_file_path] [-h]
 *
 * Exit status: 255 when the program ends before an upgrade was attempted,
 * 0 after a successful upgrade, 1 after a failed one.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tavo_camera_sdk.h"
#include "tavo_camera_status.h"

#define GIGE_DEVICE_CLASS 0x2001u
#define EXIT_NO_ATTEMPT (-1)
#define EXIT_UPGRADE_FAILED 1

static void print_usage(const char* prog) {
  printf("%s usage:\n", prog);
  printf("%s [-i camera_index] [-s camera_sn] [-n camera_friendly_name] [-f upgrade_file_path] [-h]\n",
         prog);
  printf("-i: open camera by scan index\n");
  printf("-s: open camera by camera sn\n");
  printf("-n: open camera by camera friendly name\n");
  printf("-f: upgrade file path\n");
  printf("-h: print this usage\n");
}

static void upgrade_percent(int percent, void* context) {
  (void)context;
  printf("upgrade percent %d\n", percent);
  /* A reader behind a pipe sees each step as it happens. */
  fflush(stdout);
}

/* A decimal index and nothing else: text that is no number must not open
 * camera 0 and upgrade it. */
static int parse_index(const char* text, int* index) {
  char* end = NULL;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    return -1;
  *index = (int)value;
  return 0;
}

static const char* result_message(int status) {
  switch (status) {
    case CAMERA_STATUS_SUCCESS: return "upgrade successfully\n";
    case CAMERA_STATUS_UPGRADE_WRITE_FAILED: return "write upgrade data to camera failed\n";
    case CAMERA_STATUS_UPGRADE_READ_FAILED: return "read upgrade file data failed\n";
    case CAMERA_STATUS_FILE_OPEN_FAILED: return "open upgrade file failed\n";
    case CAMERA_STATUS_NOT_SUPPORTED: return "this upgrade file don't support current camera\n";
    default: return "upgrade failed\n";
  }
}

static void print_reboot_hint(void* camera) {
  _tDevLoadInfo info;
  memset(&info, 0, sizeof info);
  CameraGetCurDevInfo(camera, &info);
  if (info.sDevInfo.uDeviceClass == GIGE_DEVICE_CLASS)
    printf("please reconnect gige camera power cable and reboot the camera\n");
  else
    printf("please reconnect usb cable and reboot the camera\n");
}

int main(int argc, char** argv) {
  void* camera = NULL;
  const char* path = "";
  int count = 0;

  CameraEnumerateDevice(&count);
  if (count == 0) {
    printf("Can't find camera\n");
    return EXIT_NO_ATTEMPT;
  }

  /* '+': options stay in the order given (no permutation); opterr 0: the
   * parser writes nothing to standard error, the usage says what is wrong. */
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "+i:s:n:f:h")) != -1;) {
    int status = 0;
    switch (c) {
      case 'i': {
        int index = 0;
        if (parse_index(optarg, &index) != 0) {
          print_usage(argv[0]);
          if (camera) CameraUnInit(camera);
          return EXIT_NO_ATTEMPT;
        }
        if (!camera) status = CameraInit(&camera, index);
        break;
      }
      case 's':
        if (!camera) status = CameraInitEx3(&camera, optarg);
        break;
      case 'n':
        if (!camera) status = CameraInitEx2(&camera, optarg);
        break;
      case 'f':
        path = optarg;
        break;
      default:
        print_usage(argv[0]);
        if (camera) CameraUnInit(camera);
        return EXIT_NO_ATTEMPT;
    }
    if (status != CAMERA_STATUS_SUCCESS) {
      /* The library may keep a usable handle with some of these codes. */
      printf("open camera failed\n");
      if (camera) CameraUnInit(camera);
      return EXIT_NO_ATTEMPT;
    }
  }
  if (!camera || path[0] == '\0') {
    print_usage(argv[0]);
    if (camera) CameraUnInit(camera);
    return EXIT_NO_ATTEMPT;
  }

  const int status = CameraUpgrade(camera, path, upgrade_percent, NULL);
  printf("%s", result_message(status));
  if (status == CAMERA_STATUS_SUCCESS) print_reboot_hint(camera);
  CameraUnInit(camera);
  return status == CAMERA_STATUS_SUCCESS ? 0 : EXIT_UPGRADE_FAILED;
}
