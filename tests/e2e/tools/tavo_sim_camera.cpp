// tavo-sim-camera: the simulated camera of the end-to-end tests as a
// program, for the demo: a colour IMX290 on a GigE board as the factory
// stores it, answering GVCP and streaming GVSP, its scene lit by the
// exposure the driver programs. It serves until SIGINT or SIGTERM and
// refuses to run where a real network interface is present (start it in a
// private network namespace, with its address added to lo).
//
//   tavo-sim-camera [--ip A] [--serial S] [--ae on|off] [--fps N]
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NetNamespace.h"
#include "e2e/E2eCamera.h"

namespace {

void Usage(const char* prog) {
  std::fprintf(stderr, "usage: %s [--ip A] [--serial S] [--ae on|off] [--fps N]\n", prog);
}

// Lines x gain that light the scene to its nominal levels.
constexpr double kSceneLinesAt100 = 800.0;

}  // namespace

int main(int argc, char** argv) {
  std::string ip = tavo_test::kCameraIp, serial = "SIM00001";
  tavo_e2e::Imx290Defaults defaults;
  double fps = 30.0;
  enum { kIp = 1, kSerial, kAe, kFps };
  static const option kOptions[] = {
      {"ip", required_argument, nullptr, kIp},
      {"serial", required_argument, nullptr, kSerial},
      {"ae", required_argument, nullptr, kAe},
      {"fps", required_argument, nullptr, kFps},
      {nullptr, 0, nullptr, 0},
  };
  for (int c; (c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kIp: ip = optarg; break;
      case kSerial: serial = optarg; break;
      case kAe:
        if (!std::strcmp(optarg, "on")) defaults.aeOn = true;
        else if (!std::strcmp(optarg, "off")) defaults.aeOn = false;
        else return Usage(argv[0]), 2;
        break;
      case kFps: {
        char* end = nullptr;
        fps = std::strtod(optarg, &end);
        if (end == optarg || *end != '\0' || fps < 0 || fps > 1000) return Usage(argv[0]), 2;
        break;
      }
      default: return Usage(argv[0]), 2;
    }
  }
  if (optind != argc || serial.empty() || serial.size() > 16) return Usage(argv[0]), 2;

  std::string why;
  if (!tavo_test::OnlyPrivateInterfaces(&why)) {
    std::fprintf(stderr, "tavo-sim-camera: refusing to run beside a real network (%s)\n",
                 why.c_str());
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the camera's threads start
  tavo_e2e::SimulatedCamera cam(serial, ip, defaults, fps);
  if (!cam.Start(&why)) {
    std::fprintf(stderr, "tavo-sim-camera: %s\n", why.c_str());
    return 1;
  }
  cam.FollowExposure(kSceneLinesAt100);
  std::printf("tavo-sim-camera: IMX290 camera %s at %s\n", serial.c_str(), ip.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  cam.Stop();
  return 0;
}
