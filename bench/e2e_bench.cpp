// End-to-end speed of the library: 1920x1080 Bayer frames from the
// simulated GigE camera (discovery, GVCP, GVSP over loopback) fetched and
// processed to BGR24 through CameraGetImageBufferEx, with two baselines
// measured in the same run:
//  - raw: the same frames fetched and released without processing (what the
//    transport delivers);
//  - process: one held frame processed again and again (what the image
//    path costs).
// The camera runs in a child process so that the CPU time counted here is
// the library's (receive thread, processing, the benchmark loop). After the
// usual table it prints frames per second, CPU per frame and the ratio of
// the end-to-end rate to the slower baseline.
//
// It runs in its own private network namespace, where nothing it sends can
// reach a real network; without one it does not run.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "NetNamespace.h"
#include "e2e/E2eCamera.h"
#include "tavo_camera_sdk.h"

namespace {

constexpr const char* kSerial = "BENCH0001";
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr unsigned kWaitMs = 2000;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The simulated camera in a child process, until SIGTERM.
[[noreturn]] void ServeCamera(int readyFd) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  tavo_e2e::Imx290Defaults d;
  d.aeOn = false;
  // Paced at about 2.4 Gbit/s: faster than the library can process, well
  // within what loopback and the granted receive buffer take.
  tavo_e2e::SimulatedCamera cam(kSerial, tavo_test::kCameraIp, d, 0.0);
  cam.streamer().SetRate(300e6);
  std::string why;
  const char ok = cam.Start(&why) ? 1 : 0;
  if (!ok) std::fprintf(stderr, "simulated camera: %s\n", why.c_str());
  if (write(readyFd, &ok, 1) != 1 || !ok) _exit(1);
  int sig = 0;
  sigwait(&stop, &sig);
  cam.Stop();
  _exit(0);
}

class Rig {
 public:
  bool Start(std::string* why) {
    if (!tavo_test::EnterPrivateNetNamespace(why)) return false;
    int ready[2];
    if (pipe(ready) != 0) {
      *why = "pipe failed";
      return false;
    }
    m_child = fork();
    if (m_child == 0) {
      close(ready[0]);
      ServeCamera(ready[1]);
    }
    close(ready[1]);
    char ok = 0;
    const bool started = m_child > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    if (!started) {
      *why = "the simulated camera did not start";
      return false;
    }
    for (int i = 0; i < 50 && !m_handle; ++i) {
      int count = 0;
      CameraEnumerateDevice(&count);
      if (count > 0 && CameraInitEx3(&m_handle, kSerial) != CAMERA_STATUS_SUCCESS) m_handle = nullptr;
      if (!m_handle) usleep(200 * 1000);
    }
    if (!m_handle) {
      *why = "the camera could not be opened";
      return false;
    }
    if (CameraPlay(m_handle) != CAMERA_STATUS_SUCCESS) {
      *why = "play failed";
      return false;
    }
    return true;
  }
  void Stop() {
    if (m_handle) CameraUnInit(m_handle);
    m_handle = nullptr;
    if (m_child > 0) {
      kill(m_child, SIGTERM);
      waitpid(m_child, nullptr, 0);
    }
    m_child = -1;
  }
  void* Handle() const { return m_handle; }

 private:
  pid_t m_child = -1;
  void* m_handle = nullptr;
};

Rig g_rig;

struct Result {
  double fps = 0;
  double cpuMsPerFrame = 0;
};
std::map<std::string, Result> g_results;

// Runs `one` (true when it produced a frame) and reports rate and CPU.
template <class F>
void Measure(benchmark::State& state, const char* name, F one) {
  if (!g_rig.Handle()) return state.SkipWithError("no camera");
  int64_t frames = 0, misses = 0;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (one())
      ++frames;
    else
      ++misses;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  Result r;
  r.fps = wall > 0 ? frames / wall : 0;
  r.cpuMsPerFrame = frames ? cpu * 1e3 / frames : 0;
  g_results[name] = r;
  state.counters["fps"] = r.fps;
  state.counters["cpu_ms/frame"] = r.cpuMsPerFrame;
  state.counters["misses"] = static_cast<double>(misses);
}

void RunRaw(benchmark::State& state) {
  void* h = g_rig.Handle();
  Measure(state, "baseline/raw_fetch", [h] {
    void* frame = nullptr;
    if (CameraGetRawImageBuffer(h, &frame, kWaitMs) != CAMERA_STATUS_SUCCESS) return false;
    _stImageInfo info;
    const bool ok = CameraGetImageInfo(h, frame, &info) != nullptr;
    CameraReleaseFrameHandle(h, frame);
    return ok;
  });
}

void RunProcessOnly(benchmark::State& state) {
  void* h = g_rig.Handle();
  void* frame = nullptr;
  if (!h || CameraGetRawImageBuffer(h, &frame, kWaitMs) != CAMERA_STATUS_SUCCESS)
    return state.SkipWithError("no frame");
  _stImageInfo raw;
  unsigned char* data = CameraGetImageInfo(h, frame, &raw);
  std::vector<unsigned char> out(size_t{kWidth} * kHeight * 4);
  Measure(state, "baseline/process", [&] {
    _stImageInfo info = raw;
    return CameraGetOutImageBuffer(h, &info, data, out.data()) == CAMERA_STATUS_SUCCESS;
  });
  CameraReleaseFrameHandle(h, frame);
}

void RunEndToEnd(benchmark::State& state) {
  void* h = g_rig.Handle();
  Measure(state, "e2e/GetImageBufferEx_BGR24", [h] {
    _stImageInfo info;
    const unsigned char* image = CameraGetImageBufferEx(h, &info, kWaitMs);
    return image && info.uBytes == kWidth * kHeight * 3;
  });
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto raw = g_results.find("baseline/raw_fetch");
    const auto proc = g_results.find("baseline/process");
    std::printf("\n%-30s %10s %14s %14s\n", "run", "frames/s", "CPU ms/frame", "x slower base");
    for (const auto& [name, r] : g_results) {
      char ratio[32] = "-";
      if (name.rfind("e2e/", 0) == 0 && raw != g_results.end() && proc != g_results.end()) {
        const double base = std::min(raw->second.fps, proc->second.fps);
        if (base > 0) std::snprintf(ratio, sizeof ratio, "%.2f", r.fps / base);
      }
      std::printf("%-30s %10.1f %14.2f %14s\n", name.c_str(), r.fps, r.cpuMsPerFrame, ratio);
    }
    std::printf("(1920x1080 Bayer GR8 to BGR24; the camera's CPU is not counted)\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The namespace and the child come before any thread of the library.
  std::string why;
  if (!g_rig.Start(&why)) {
    std::fprintf(stderr, "e2e_bench: %s\n", why.c_str());
    g_rig.Stop();
    return 1;
  }
  benchmark::RegisterBenchmark("baseline/raw_fetch", RunRaw)->UseRealTime()->MinTime(3.0);
  benchmark::RegisterBenchmark("baseline/process", RunProcessOnly)->UseRealTime()->MinTime(3.0);
  benchmark::RegisterBenchmark("e2e/GetImageBufferEx_BGR24", RunEndToEnd)
      ->UseRealTime()
      ->MinTime(3.0);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_rig.Stop();
  return 0;
}
