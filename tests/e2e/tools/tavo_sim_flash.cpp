// tavo-sim-flash: writes the factory flash image of the simulated camera of
// the end-to-end tests (a colour IMX290 on a GigE board) to a file, for
// `tavo-gige-sim --flash FILE`.
//
//   tavo-sim-flash [--serial S] [--ae on|off] FILE
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/E2eCamera.h"

namespace {

void Usage(const char* prog) {
  std::fprintf(stderr, "usage: %s [--serial S] [--ae on|off] FILE\n", prog);
}

}  // namespace

int main(int argc, char** argv) {
  std::string serial = "SIM00001";
  tavo_e2e::Imx290Defaults defaults;
  enum { kSerial = 1, kAe };
  static const option kOptions[] = {
      {"serial", required_argument, nullptr, kSerial},
      {"ae", required_argument, nullptr, kAe},
      {nullptr, 0, nullptr, 0},
  };
  for (int c; (c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kSerial: serial = optarg; break;
      case kAe:
        if (!std::strcmp(optarg, "on")) defaults.aeOn = true;
        else if (!std::strcmp(optarg, "off")) defaults.aeOn = false;
        else return Usage(argv[0]), 2;
        break;
      default: return Usage(argv[0]), 2;
    }
  }
  if (optind + 1 != argc || serial.empty() || serial.size() > 16) return Usage(argv[0]), 2;

  const std::vector<uint8_t> image = tavo_e2e::Imx290Flash(serial, defaults);
  std::FILE* f = std::fopen(argv[optind], "wb");
  if (!f) {
    std::perror(argv[optind]);
    return 1;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "%s: write failed\n", argv[optind]);
    return 1;
  }
  return 0;
}
