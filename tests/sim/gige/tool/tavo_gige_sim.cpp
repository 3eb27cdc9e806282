// tavo-gige-sim: the simulated GigE camera as a program, with its faults, for
// trying discovery and IP settings by hand; with --stream it also streams
// GVSP at the frame time the driver programs into the IMX290 (or at --fps),
// its scene lit by the exposure and gain programmed there. It serves until SIGINT or SIGTERM and refuses to run where a real
// network interface is present (start it in a private network namespace,
// with its address added to lo).
#include <arpa/inet.h>
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "NetNamespace.h"
#include "sim/gige/GigeSimCamera.h"
#include "sim/gige/GvspStreamer.h"

namespace {

void Usage(const char* prog) {
  std::fprintf(stderr,
               "usage: %s [--ip A] [--port N] [--serial S] [--model M] [--user-name U]\n"
               "       [--sensor-type N] [--mac xx:xx:xx:xx:xx:xx] [--hardware-version V]\n"
               "       [--flash FILE[@ADDRESS]] [--discovery-ack unicast|broadcast|both]\n"
               "       [--fault KIND[:COMMAND[:SKIP[:COUNT[:VALUE]]]]]... [--log]\n"
               "       [--stream [--fps N] [--scene-lines N]]\n"
               "KIND: drop drop-reply delay status short length oversize stale reorder\n"
               "      foreign silence\n",
               prog);
}

// The match is exact and case-sensitive. An unknown name leaves *kind as it was and returns false,
// which main turns into the usage text.
bool ParseKind(const std::string& s, gigesim::FaultKind* kind) {
  using K = gigesim::FaultKind;
  static const struct {
    const char* name;
    K kind;
  } kKinds[] = {{"drop", K::Drop},         {"drop-reply", K::DropReply}, {"delay", K::Delay},
                {"status", K::WrongStatus}, {"short", K::ShortReply},     {"length", K::WrongLength},
                {"oversize", K::Oversize},  {"stale", K::StaleId},        {"reorder", K::Reorder},
                {"foreign", K::Foreign},    {"silence", K::Silence}};
  for (const auto& k : kKinds)
    if (s == k.name) {
      *kind = k.kind;
      return true;
    }
  return false;
}

// Splits the text at its colons into at most five parts, and a part that is not given leaves its
// Fault field at the default. "status:0x0080:2:1:0x8006" gives WrongStatus for command 0x0080 with
// skip 2, count 1 and value 0x8006. Command and value accept hex, while skip and count are
// decimal.
bool ParseFault(const std::string& spec, gigesim::Fault* f) {
  std::string parts[5];
  size_t n = 0, start = 0;
  while (n < 5) {
    const size_t colon = spec.find(':', start);
    parts[n++] = spec.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // Without a further colon the part just taken ran to the end of the text, so n now tells how
    // many parts were given.
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (!ParseKind(parts[0], &f->kind)) return false;
  char* end = nullptr;
  // A part left empty still counts as given and parses to 0: "drop::2" sets command to 0 and skip
  // to 2.
  if (n > 1) f->command = static_cast<uint16_t>(std::strtoul(parts[1].c_str(), &end, 0));
  if (n > 2) f->skip = std::atoi(parts[2].c_str());
  if (n > 3) f->count = std::atoi(parts[3].c_str());
  if (n > 4) f->value = static_cast<uint32_t>(std::strtoul(parts[4].c_str(), &end, 0));
  return true;
}

// Writes *mac after all six hex numbers have been converted, so a text that is too short leaves
// the configured address untouched.
bool ParseMac(const char* text, std::array<uint8_t, 6>* mac) {
  unsigned b[6];
  if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) (*mac)[i] = static_cast<uint8_t>(b[i]);
  return true;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 when the program refuses or fails to start, 0 after a
// stop signal.
int main(int argc, char** argv) {
  gigesim::SimConfig cfg;
  std::vector<gigesim::Fault> faults;
  std::string flashFile;
  uint32_t flashAddress = 0;
  bool log = false;
  bool stream = false;
  double fps = 30.0;  // until the sensor is programmed, or fixed with --fps
  bool fixedRate = false;
  double sceneLines = 800.0;  // lines at unity gain that light the scene to its nominal levels
  // The codes start at 1 and stay far below '?' (63), which getopt_long returns for an unknown
  // option or a missing argument; that case lands in the default branch.
  enum {
    kIp = 1, kPort, kSerial, kModel, kUser, kSensor, kMac, kHw, kFlash, kAck, kFault, kLog,
    kStream, kFps, kSceneLines
  };
  static const option kOptions[] = {
      {"ip", required_argument, nullptr, kIp},
      {"port", required_argument, nullptr, kPort},
      {"serial", required_argument, nullptr, kSerial},
      {"model", required_argument, nullptr, kModel},
      {"user-name", required_argument, nullptr, kUser},
      {"sensor-type", required_argument, nullptr, kSensor},
      {"mac", required_argument, nullptr, kMac},
      {"hardware-version", required_argument, nullptr, kHw},
      {"flash", required_argument, nullptr, kFlash},
      {"discovery-ack", required_argument, nullptr, kAck},
      {"fault", required_argument, nullptr, kFault},
      {"log", no_argument, nullptr, kLog},
      {"stream", no_argument, nullptr, kStream},
      {"fps", required_argument, nullptr, kFps},
      {"scene-lines", required_argument, nullptr, kSceneLines},
      {nullptr, 0, nullptr, 0},
  };
  // The "+" stops parsing at the first word that is not an option, so a stray word leaves optind
  // short of argc and is refused after the loop.
  for (int c; (c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kIp: cfg.id.ip = optarg; break;
      case kPort: cfg.port = static_cast<uint16_t>(std::atoi(optarg)); break;
      case kSerial: cfg.id.serial = optarg; break;
      case kModel: cfg.id.model = optarg; break;
      case kUser: cfg.id.userName = optarg; break;
      case kSensor: cfg.id.sensorType = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 0)); break;
      case kHw: cfg.hardwareVersion = optarg; break;
      case kLog: log = true; break;
      case kStream: stream = true; break;
      case kFps:
      case kSceneLines: {
        char* end = nullptr;
        const double v = std::strtod(optarg, &end);
        // Refuses text without a number, trailing characters, zero and negatives. Writing !(v > 0)
        // instead of v <= 0 catches NaN too, and the upper bound catches infinity.
        if (end == optarg || *end != '\0' || !(v > 0) || v > 1e6) return Usage(argv[0]), 2;
        (c == kFps ? fps : sceneLines) = v;
        // Stays set once --fps was seen, even when --scene-lines follows it through this same
        // branch.
        fixedRate = fixedRate || c == kFps;
        break;
      }
      case kMac:
        if (!ParseMac(optarg, &cfg.id.mac)) return Usage(argv[0]), 2;
        break;
      case kFlash: {
        const std::string s = optarg;
        // "fw.bin@0x1000" gives the file fw.bin and address 4096. Without an '@' the whole text is
        // the file name and the address stays as it was, 0 by default.
        const size_t at = s.find('@');
        flashFile = s.substr(0, at);
        if (at != std::string::npos)
          flashAddress = static_cast<uint32_t>(std::strtoul(s.c_str() + at + 1, nullptr, 0));
        break;
      }
      case kAck:
        if (!std::strcmp(optarg, "unicast")) cfg.discoveryAck = gigesim::AckRoute::Unicast;
        else if (!std::strcmp(optarg, "broadcast")) cfg.discoveryAck = gigesim::AckRoute::Broadcast;
        else if (!std::strcmp(optarg, "both")) cfg.discoveryAck = gigesim::AckRoute::Both;
        else return Usage(argv[0]), 2;
        break;
      case kFault: {
        // Drop is just a starting value; ParseFault replaces it or the program ends with the usage
        // text.
        gigesim::Fault f{gigesim::FaultKind::Drop};
        if (!ParseFault(optarg, &f)) return Usage(argv[0]), 2;
        faults.push_back(f);
        break;
      }
      default:
        return Usage(argv[0]), 2;
    }
  }
  if (optind != argc) return Usage(argv[0]), 2;

  std::string why;
  // Checked before the camera and streamer objects exist, so a refusal leaves nothing to shut
  // down.
  if (!tavo_test::OnlyPrivateInterfaces(&why)) {
    std::fprintf(stderr, "tavo-gige-sim: refusing to run beside a real network (%s)\n", why.c_str());
    return 1;
  }
  gigesim::SimCamera sim(cfg);
  if (!flashFile.empty()) {
    std::ifstream in(flashFile, std::ios::binary);
    const gigesim::Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly and leave its state flags alone, so this
    // test catches a file that could not be opened.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "tavo-gige-sim: cannot read %s\n", flashFile.c_str());
      return 1;
    }
    // The sum is taken in 64 bits: address 0xFFFFFFFF with a 2-byte image compares as 0x100000001
    // instead of wrapping round to 1.
    if (uint64_t(flashAddress) + image.size() > sim.FlashSize()) {
      std::fprintf(stderr, "tavo-gige-sim: %s does not fit the flash at 0x%X\n", flashFile.c_str(),
                   flashAddress);
      return 1;
    }
    sim.LoadFlash(flashAddress, image);
  }
  // Added before Start, so the faults are in place for the first request.
  for (const auto& f : faults) sim.AddFault(f);

  // New threads inherit the signal mask. With both signals blocked here, they stay pending for the
  // wait calls below instead of ending the process before the orderly stop.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the camera thread starts
  // The stream side, when asked for: geometry from the FPGA image registers,
  // brightness from the sensor registers.
  gigesim::StreamerConfig streamCfg;
  streamCfg.ip = cfg.id.ip;
  streamCfg.frameRate = fps;
  streamCfg.bytesPerSecond = 200e6;
  // Built even without --stream, which lets the shutdown code call Stop unconditionally. The
  // callback below refers to sim, which is declared earlier and so outlives the streamer.
  gigesim::GvspStreamer streamer(streamCfg);
  // The streamer is started and attached before the camera, so a client's first command finds the
  // stream side ready.
  if (stream) {
    if (!streamer.Start(&why)) {
      std::fprintf(stderr, "tavo-gige-sim: %s\n", why.c_str());
      return 1;
    }
    streamer.FollowSensor([&sim] { return sim.SensorRegs(0); }, sceneLines);
    if (fixedRate) streamer.SetFrameRate(fps);
    sim.AttachStreamer(&streamer);
  }
  if (!sim.Start(&why)) {
    std::fprintf(stderr, "tavo-gige-sim: %s\n", why.c_str());
    return 1;
  }
  std::printf("tavo-gige-sim: camera %s at %s:%u\n", cfg.id.serial.c_str(), cfg.id.ip.c_str(),
              static_cast<unsigned>(cfg.port));
  // Stdout into a pipe or file is block-buffered, so without the flush a script waiting for this
  // line would not see it until much later.
  std::fflush(stdout);
  int sig = 0;
  if (log) {
    // Print each request as it arrives, until a stop signal.
    size_t shown = 0;
    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
      // Waits up to 100 ms and gives the signal number, or -1 on timeout. The requests are printed
      // before the result is tested, so those recorded just before a stop signal still appear.
      const int s = sigtimedwait(&stop, nullptr, &tick);
      const auto reqs = sim.Requests();
      // shown is kept across rounds, so each round prints just the entries added since the last
      // one.
      for (; shown < reqs.size(); ++shown) {
        const auto& r = reqs[shown];
        std::printf("%s:%u cmd 0x%04X id %u len %u%s%s\n", r.fromIp.c_str(), r.fromPort,
                    r.cmd.code, r.cmd.reqId, r.cmd.length, r.cmd.valid ? "" : " malformed",
                    r.dropped ? " dropped" : "");
      }
      std::fflush(stdout);
      if (s > 0) break;
    }
  } else {
    sigwait(&stop, &sig);
  }
  // The camera stops first because it was handed a pointer to the streamer.
  sim.Stop();
  streamer.Stop();
  return 0;
}
