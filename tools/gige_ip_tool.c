/* gige_ip_tool: lists the cameras the library finds and gives a GigE camera
 * a new IP address, net mask and gateway.
 *
 *   gige_ip_tool scan
 *   gige_ip_tool setip camera_sn ip netmask gateway
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "tavo_camera_sdk.h"

#define GIGE_DEVICE_CLASS 0x2001u
/* Each address field holds 15 characters and its terminating zero. */
#define ADDRESS_FIELD 16

static void print_usage(const char* prog) {
  printf("usage:\n");
  printf("%s scan\n", prog);
  printf("%s setip camera_sn ip netmask gateway\n", prog);
}

/* A dotted IPv4 address that fits a camera's address field. */
static int valid_address(const char* text) {
  struct in_addr a;
  return strlen(text) < ADDRESS_FIELD && inet_pton(AF_INET, text, &a) == 1;
}

static int scan(void) {
  int count = 0;
  if (CameraEnumerateDevice(&count) != 0) {
    printf("enumerate 0 camera\n");
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    _tDevEnumInfo info;
    memset(&info, 0, sizeof info);
    if (CameraGetEnumIndexInfo(i, &info) != 0) continue;
    const _tDevInfo* d = &info.sDevInfo;
    printf("camera status: %s\n", info.uOpened ? "open" : "closed");
    printf("camera product series %.32s\n", d->acDevProductSeries);
    printf("camera product name %.32s\n", d->acDevProductName);
    printf("link port type %.32s\n", d->acDevPortType);
    printf("camera sn %.32s\n", d->acDevSn);
    if (d->uDeviceClass != GIGE_DEVICE_CLASS) continue;
    char address[sizeof d->acSymbolicName + 1];
    memcpy(address, d->acSymbolicName, sizeof d->acSymbolicName);
    address[sizeof d->acSymbolicName] = '\0';
    static const char* const labels[] = {"ip %s\n", "netmask %s\n", "gateway ip %s\n"};
    char* rest = NULL;
    char* token = strtok_r(address, ":", &rest);
    for (int t = 0; t < 3 && token; ++t, token = strtok_r(NULL, ":", &rest)) printf(labels[t], token);
  }
  return 0;
}

static int setip(const char* serial, const char* ip, const char* mask, const char* gateway,
                 const char* prog) {
  /* Nothing reaches the camera unless every address is one. */
  if (!valid_address(ip) || !valid_address(mask) || !valid_address(gateway)) {
    printf("not an IPv4 address: %s\n",
           !valid_address(ip) ? ip : !valid_address(mask) ? mask : gateway);
    print_usage(prog);
    return -1;
  }
  int count = 0;
  if (CameraEnumerateDevice(&count) != 0) {
    printf("don't enumerate camera\n");
    return -1;
  }
  _tGigeNetworkInfo info;
  memset(&info, 0, sizeof info);
  if (CameraGigeGetIp(serial, &info) != 0) {
    printf("get gige network information failed\n");
    return -1;
  }
  printf("local netcard interface name %.64s\n", info.acNetcardName);
  printf("local ip %.16s\n", info.acNetcardIp);
  printf("local netmask %.16s\n", info.acNetcardMask);
  printf("local gateway %.16s\n", info.acNetcardBroadcast);
  printf("current ip %.16s\n", info.acCameraIp);
  printf("current netmask %.16s\n", info.acCameraMask);
  printf("current gateway %.16s\n", info.acCameraGateway);
  /* A camera without a persistent address would drop the one it is sent
   * and restart its own configuration: the new address is made its
   * persistent one. */
  if (!info.uPersistentIp) {
    printf("the camera has no persistent address: the new address becomes persistent\n");
    info.uPersistentIp = 1;
  }
  snprintf(info.acCameraIp, sizeof info.acCameraIp, "%s", ip);
  snprintf(info.acCameraMask, sizeof info.acCameraMask, "%s", mask);
  snprintf(info.acCameraGateway, sizeof info.acCameraGateway, "%s", gateway);
  if (CameraGigeSetIp(serial, &info) != 0) {
    printf("set gige network informat failed\n");
    return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    print_usage(argv[0]);
    return -1;
  }
  if (strcmp(argv[1], "scan") == 0) return scan();
  if (strcmp(argv[1], "setip") == 0) {
    if (argc < 6) {
      print_usage(argv[0]);
      return -1;
    }
    return setip(argv[2], argv[3], argv[4], argv[5], argv[0]);
  }
  /* An unknown command is a mistake of the caller. */
  print_usage(argv[0]);
  return -1;
}
