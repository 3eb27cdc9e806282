/* grab: finds the cameras, opens the first one, sets a manual exposure and
 * gain, starts acquisition, runs one-push white balance and prints the gains
 * it got, fetches processed frames (BGR24) until enough have arrived, then
 * prints how many came, their size and their rate beside the rate the camera
 * is set to, and saves the last one as a BMP snapshot.
 *
 *   grab [frames [timeout-ms]]     defaults: 100 frames, 10000 ms
 *
 * It uses nothing but the library's public interface. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tavo_camera_sdk.h"

/* Wait for one frame: long enough for slow exposures, short enough that a
 * silent camera is noticed. */
#define FRAME_WAIT_MS 1000

/* The manual settings asked for before grabbing. */
#define EXPOSURE_US 4500.0
#define ANALOG_GAIN 2000 /* thousandths: 2.0x */

/* Frames processed after the one-push request: the first measures the white
 * point, the next ones carry its gains. */
#define WB_FRAMES 3

static double NowSeconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static const char* MediaTypeName(unsigned type) {
  switch (type) {
    case CAMERA_MEDIA_TYPE_BGR8: return "BGR24";
    case CAMERA_MEDIA_TYPE_RGB8: return "RGB24";
    case CAMERA_MEDIA_TYPE_BGRA8: return "BGRA32";
    case CAMERA_MEDIA_TYPE_RGBA8: return "RGBA32";
    case CAMERA_MEDIA_TYPE_MONO8: return "Mono8";
    default: return "other";
  }
}

/* A whole number from text, or -1 when it is not one. */
static long ParseCount(const char* text) {
  char* end = NULL;
  long v = strtol(text, &end, 10);
  return (end == text || *end != '\0' || v <= 0) ? -1 : v;
}

/* One-push white balance: the request is served by the next frame
 * processed, so a few frames are fetched before the gains are read. */
static int OnePushWhiteBalance(void* camera) {
  int r = CameraSetOnceWB(camera);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  _stImageInfo info;
  for (int i = 0, got = 0; i < 2 * WB_FRAMES && got < WB_FRAMES; ++i)
    if (CameraGetImageBufferEx(camera, &info, FRAME_WAIT_MS)) ++got;
  unsigned short red = 0, green = 0, blue = 0;
  r = CameraGetGain(camera, &red, &green, &blue);
  if (r == CAMERA_STATUS_SUCCESS)
    printf("one-push white balance: gains R %u%%, G %u%%, B %u%%\n", red, green, blue);
  return r;
}

static void PrintCamera(int index) {
  _tDevEnumInfo info;
  memset(&info, 0, sizeof info);
  if (CameraGetEnumIndexInfo(index, &info) != CAMERA_STATUS_SUCCESS) return;
  /* The serial number may use its whole field without a terminator. */
  printf("camera %d: %.32s %.32s, serial %.32s, %.32s %.128s%s\n", index,
         info.sDevInfo.acDevProductSeries, info.sDevInfo.acDevProductName,
         info.sDevInfo.acDevSn, info.sDevInfo.acDevPortType, info.sDevInfo.acSymbolicName,
         info.uOpened ? " (in use)" : "");
}

int main(int argc, char** argv) {
  long wanted = 100, timeoutMs = 10000;
  if (argc > 3 || (argc > 1 && (wanted = ParseCount(argv[1])) < 0) ||
      (argc > 2 && (timeoutMs = ParseCount(argv[2])) < 0)) {
    fprintf(stderr, "usage: %s [frames [timeout-ms]]\n", argv[0]);
    return 2;
  }

  setvbuf(stdout, NULL, _IOLBF, 0);  /* lines in order with the errors */
  char version[32];
  CameraSdkGetVersionString(version);
  version[31] = '\0';
  printf("libTavoCameraSDK %s\n", version);

  int count = 0;
  int r = CameraEnumerateDevice(&count);
  if (r != CAMERA_STATUS_SUCCESS || count <= 0) {
    fprintf(stderr, "no camera found (%d)\n", r);
    return 1;
  }
  printf("%d camera(s) found\n", count);
  for (int i = 0; i < count; ++i) PrintCamera(i);

  void* camera = NULL;
  r = CameraInit(&camera, 0);
  if (r != CAMERA_STATUS_SUCCESS) {
    fprintf(stderr, "cannot open camera 0 (%d)\n", r);
    if (camera) CameraUnInit(camera);
    return 1;
  }
  /* Manual exposure and gain need auto exposure off; the camera keeps the
   * nearest values it can set, which the getters report. */
  double exposure = 0.0;
  unsigned gain = 0;
  r = CameraSetAeState(camera, 0);
  if (r == CAMERA_STATUS_SUCCESS) r = CameraSetExposureTime(camera, EXPOSURE_US);
  if (r == CAMERA_STATUS_SUCCESS) r = CameraSetAnalogGain(camera, ANALOG_GAIN);
  if (r == CAMERA_STATUS_SUCCESS) r = CameraGetExposureTime(camera, &exposure);
  if (r == CAMERA_STATUS_SUCCESS) r = CameraGetAnalogGain(camera, &gain);
  if (r != CAMERA_STATUS_SUCCESS) {
    fprintf(stderr, "cannot set exposure and gain (%d)\n", r);
    CameraUnInit(camera);
    return 1;
  }
  printf("manual exposure %.0f us (asked %.0f), analog gain %.2fx (asked %.2fx)\n", exposure,
         EXPOSURE_US, gain / 1000.0, ANALOG_GAIN / 1000.0);

  r = CameraPlay(camera);
  if (r != CAMERA_STATUS_SUCCESS) {
    fprintf(stderr, "cannot start acquisition (%d)\n", r);
    CameraUnInit(camera);
    return 1;
  }
  r = OnePushWhiteBalance(camera);
  if (r != CAMERA_STATUS_SUCCESS) {
    fprintf(stderr, "one-push white balance failed (%d)\n", r);
    CameraUnInit(camera);
    return 1;
  }
  /* The rate the camera is set to: its frame speed and the frame time the
   * sensor runs at. */
  int speed = -1;
  double frameTimeUs = 0.0;
  CameraGetFrameSpeed(camera, &speed);
  if (CameraGetFrameTime(camera, &frameTimeUs) != CAMERA_STATUS_SUCCESS) frameTimeUs = 0.0;

  _stImageInfo info;
  memset(&info, 0, sizeof info);
  long frames = 0, misses = 0;
  const unsigned char* lastImage = NULL;
  const double start = NowSeconds();
  double first = 0.0, last = 0.0;
  while (frames < wanted && (NowSeconds() - start) * 1000.0 < (double)timeoutMs) {
    _stImageInfo frame;
    unsigned char* image = CameraGetImageBufferEx(camera, &frame, FRAME_WAIT_MS);
    if (!image) {
      ++misses;
      continue;
    }
    last = NowSeconds();
    if (frames == 0) first = last;
    info = frame;
    lastImage = image;
    ++frames;
  }

  /* The last processed frame, still valid until the next fetch, as a BMP
   * snapshot (file type 2; the library adds the extension). */
  int saved = -1;
  if (frames > 0) saved = CameraSaveImage(camera, "snapshot", lastImage, &info, 2, 0);

  _FrameStatistic stat;
  memset(&stat, 0, sizeof stat);
  CameraGetFrameStatistic(camera, &stat);
  CameraPause(camera);
  CameraUnInit(camera);

  if (frames == 0) {
    printf("no frame arrived within %ld ms\n", timeoutMs);
    return 1;
  }
  printf("%ld frame(s) of %ux%u %s (%u bytes each), %ld wait(s) without a frame\n", frames,
         info.uWidth, info.uHeight, MediaTypeName(info.uMediaType), info.uBytes, misses);
  printf("camera stream: %d frame(s) received, %d lost\n", stat.iCapturedFrames, stat.iLostFrames);
  char cwd[4096];
  if (saved == 0)
    printf("snapshot of the last frame saved to %s/snapshot.bmp\n",
           getcwd(cwd, sizeof cwd) ? cwd : ".");
  else printf("snapshot not saved (%d)\n", saved);
  printf("last frame: exposure %.0f us, analog gain %.2fx\n", info.dExposureTime,
         info.uAnalogGain / 1000.0);
  /* The rate counts the intervals between the first and the last frame. */
  if (frames > 1 && last > first)
    printf("rate: %.1f frames/s over %.2f s\n", (double)(frames - 1) / (last - first),
           last - first);
  if (frameTimeUs > 0.0)
    printf("camera set to: %.1f frames/s (frame speed %d, %.1f us per frame)\n",
           1e6 / frameTimeUs, speed, frameTimeUs);
  else
    printf("camera set to: frame speed %d (frame time not reported)\n", speed);
  return frames == wanted ? 0 : 1;
}
