// Speed of the image processor's pipelines (Bayer to colour, mono input, raw
// Bayer output), with baselines measured in
// the same run: memcpy of the frame and, when OpenCV is present, its Bayer to
// BGR conversion (bilinear and edge-aware, one thread). After the usual table
// it prints megapixels per second and the ratios to each baseline, then ours
// against OpenCV's whole chain timed in turns with it, and our speed-up with
// 1, 2, 4 and 8 bands of rows. The table's rows run one band unless named
// "bands_auto".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "isp/CameraISP.h"
#include "platform/Log.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

// ---- allocation count: a frame in steady state allocates nothing -----------------
// The replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// RunIsp reads this before and after its timed loop. Relaxed order is enough because only the
// total matters and no other data is published through it. It sees operator new on any thread, but
// not direct calls to malloc.
std::atomic<uint64_t> g_allocations{0};
}

// A request for zero bytes becomes one byte: malloc(0) may return null, which would be taken here
// for lack of memory, while new must return a usable pointer.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The array form counts and allocates by itself instead of calling the form above, so one new[]
// adds exactly one to the count.
void* operator new[](size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Every form ends in free because both forms of new take their memory from malloc; the sized forms
// have no use for the size. Changing one side of the pair means changing the other.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// The defaults are the reference run: 1080p GR8 to BGR24 at the vector level, one band, no
// sharpening. Each variant in main changes just the fields that set it apart, so a new default
// shifts nearly every row.
struct Config {
  int width = 1920, height = 1080;
  // Scene looks at this flag, not at `raw`, to decide between one and two bytes a pixel. A variant
  // that sets a 12-bit `raw` must set this as well, or the buffer is half the size the format
  // needs.
  bool twelve = false;
  uint32_t out = CAMERA_MEDIA_TYPE_BGR8;
  int level = tavo::isp::kSimdLevelManager;
  int sharpness = 0, contrast = 50;
  bool dead = false, mirrorH = false;
  int frames = 1;  // > 1: rotate through frames larger than the last-level cache
  uint32_t raw = 0;  // raw media type; 0: Bayer GR8 or GR12 by `twelve`
  int monoCamera = 0;
  int bands = 1;  // bands of rows (threads) of a vector Bayer frame; 0: the processor chooses
};

// An explicit raw type wins over `twelve`, which is how the mono variants get past the Bayer
// default.
uint32_t RawType(const Config& c) {
  if (c.raw) return c.raw;
  return c.twelve ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR8;
}

// Bits 16 to 23 of a media type hold the bits a pixel takes: 24 gives 3 bytes, 16 gives 2. The
// division rounds down, so a packed format of 12 bits would come out as 1.
int BytesPerPixel(uint32_t format) { return int((format >> 16) & 0xFF) / 8; }

// Gradient, noise and hot pixels: a scene, not a flat field.
std::vector<uint8_t> Scene(const Config& c, uint32_t seed) {
  // A fixed seed makes the scene repeatable: seed 7 gives the pipelines, the OpenCV baselines and
  // the comparison in turns the same 8-bit 1080p frame.
  std::mt19937 rng(seed);
  const size_t n = size_t(c.width) * size_t(c.height);
  std::vector<uint8_t> bytes(n * (c.twelve ? 2 : 1));
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // The ramps reach 199 across and 54 down at 1920 x 1080 and the noise adds 0 to 23, so the
      // bottom right corner can reach 276. That is why the value is clamped to 255 before it is
      // stored.
      int v = (x * 200) / c.width + (y * 55) / c.height + int(rng() % 24);
      // Roughly one pixel in a thousand is set to 250, which stands out most in the dark top left
      // and gives dead-pixel correction something to find.
      if (rng() % 997 == 0) v = 250;
      v = v > 255 ? 255 : v;
      const size_t i = size_t(y) * size_t(c.width) + size_t(x);
      if (c.twelve) {
        // The 8-bit value becomes the upper eight of twelve bits, with fresh noise in the lower
        // four, stored low byte first. For v = 250 and noise 5, w is 4005 (0xFA5), stored as A5
        // then 0F. The extra draw means a 12-bit scene differs from the 8-bit one of the same
        // seed.
        const int w = (v << 4) | int(rng() % 16);
        bytes[2 * i] = uint8_t(w);
        bytes[2 * i + 1] = uint8_t(w >> 8);
      } else {
        bytes[i] = uint8_t(v);
      }
    }
  }
  return bytes;
}

// Rows are output R, G, B and 256 stands for 1.0. Each row adds up to 256 (300 - 30 - 14), so a
// grey pixel stays grey through the matrix.
const int kMatrix[9] = {300, -30, -14, -20, 290, -14, -10, -40, 306};

// Settings of every pipeline run: a camera's matrix, gamma 0.6 (lookup on),
// neutral saturation, the average colour the exposure loop would report.
// False when the forced SIMD level is not available.
bool SetUpIsp(CameraISP& isp, const Config& c) {
  isp.IspCreateCustomLuts();
  _tDevLoadMode s;
  // Fields not assigned below stay zero, so a run depends only on the Config and the fixed values
  // here.
  std::memset(&s, 0, sizeof(s));
  std::memcpy(s.iColorMatrix, kMatrix, sizeof(kMatrix));
  s.uIspOutFormat = c.out;
  s.iSaturation = 128;
  s.iContrast = c.contrast;
  s.iSharpness = c.sharpness;
  s.iLutMode = LUT_MODE_DYNAMIC;
  s.iGamma = 60;  // lookup on
  s.iContrastLut = 100;
  s.bMirrorH = c.mirrorH;
  s.bDeadPixel = c.dead;
  isp.CameraISPInit(&s, c.monoCamera, 0, RawType(c));
  // The call returns the level in effect. Stopping on a mismatch keeps a slower level from being
  // reported under a vector name.
  if (isp.IspForceSimdLevel(c.level) != c.level) return false;
  isp.IspForceBandThreads(c.bands);
  isp.IspSetAvgRGB(100, 120, 118, 90);
  return true;
}

// Gains count in units of 1/128, as OpenCvChain's division shows: red is about 1.17, green exactly
// 1, blue about 1.41. Both sides of the comparison use these constants, so a change reaches both.
constexpr unsigned kGainR = 150, kGainG = 128, kGainB = 180;

// Config comes by value, so every registered run keeps its own copy. A run that cannot be set up,
// or whose frame is refused, is reported as an error and leaves no figures in the ratio table.
void RunIsp(benchmark::State& state, Config c) {
  CameraISP isp;
  if (!SetUpIsp(isp, c)) {
    state.SkipWithError("vector level not available on this CPU");
    return;
  }

  // The pristine copies exist for the dead-pixel runs, which restore their input from them before
  // each call.
  std::vector<std::vector<uint8_t>> pristine, frames, outs;
  for (int i = 0; i < c.frames; ++i) {
    pristine.push_back(Scene(c, uint32_t(7 + i)));
    frames.push_back(pristine.back());
    outs.emplace_back(size_t(c.width) * size_t(c.height) * size_t(BytesPerPixel(c.out)));
  }
  _stImageInfo in{};
  in.uWidth = uint32_t(c.width);
  in.uHeight = uint32_t(c.height);
  in.uBytes = uint32_t(frames[0].size());
  in.uMediaType = RawType(c);
  _stImageInfo out{};
  const unsigned gainR = kGainR, gainG = kGainG, gainB = kGainB;
  // This untimed call settles two things before measuring: whether the processor accepts the
  // format pair, and any buffers it sets up on first use. It must stay ahead of the read of the
  // allocation count, or those first allocations would be charged to the steady state.
  if (isp.ISPProcess(&in, frames[0].data(), &out, outs[0].data(), gainR, gainG, gainB) != 0) {
    state.SkipWithError("frame refused");
    return;
  }
  const uint64_t allocBefore = g_allocations.load();
  size_t k = 0;
  for (auto _ : state) {
    if (c.dead) {  // dead-pixel correction rewrites the input: restore it untimed
      state.PauseTiming();
      // Without the restore, later iterations would correct a frame whose hot pixels are already
      // gone. It also undoes the untimed call above, which has already rewritten frame 0.
      std::memcpy(frames[k].data(), pristine[k].data(), frames[k].size());
      state.ResumeTiming();
    }
    isp.ISPProcess(&in, frames[k].data(), &out, outs[k].data(), gainR, gainG, gainB);
    benchmark::DoNotOptimize(outs[k].data());
    benchmark::ClobberMemory();
    // With one frame k stays 0 and the data can remain in cache. With eight, each 1080p frame
    // takes about 2.1 MB in and 6.2 MB out, so a full round touches some 66 MB before it returns
    // to the first.
    k = (k + 1) % frames.size();
  }
  const uint64_t allocs = g_allocations.load() - allocBefore;
  state.counters["allocs/frame"] = benchmark::Counter(double(allocs) / double(state.iterations()));
  // An item is one pixel. The reporter takes its megapixels per second from this rate, so a run
  // without it would show no ratios. Bytes count the output only.
  state.SetItemsProcessed(int64_t(state.iterations()) * c.width * c.height);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(outs[0].size()));
}

// Routines no frame path calls, on a 1920 x 1080 scene: one call a frame.
// Sharpening works in place, so each call starts from the last result.
enum class Routine { kSharpBayer, kSharpMono, kSharpBayerSse, kSharpMonoSse, kSharpCells, kSharpRgb1, kSharpRgb,
                     kMonoOut, kMonoOutSse };

// Calls one member directly instead of going through ISPProcess, so the settings below and the
// buffer layout must suit the chosen routine.
void RunRoutine(benchmark::State& state, Routine r) {
  CameraISP isp;
  isp.IspCreateCustomLuts();
  _tDevLoadMode s;
  std::memset(&s, 0, sizeof(s));
  const bool packed = r == Routine::kSharpRgb1 || r == Routine::kSharpRgb;
  s.uIspOutFormat = packed ? CAMERA_MEDIA_TYPE_BGR8 : CAMERA_MEDIA_TYPE_MONO8;
  s.iSaturation = 128;
  s.iContrast = 70;
  s.iSharpness = 30;
  s.iLutMode = LUT_MODE_DYNAMIC;
  s.iGamma = 100;
  s.iContrastLut = 100;
  const bool mono = r == Routine::kMonoOut || r == Routine::kMonoOutSse;
  isp.CameraISPInit(&s, mono ? 1 : 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
  isp.IspSetAvgRGB(100, 120, 118, 90);
  Config c;
  std::vector<uint8_t> frame = Scene(c, 11);
  if (packed) {
    std::vector<uint8_t> rgb(frame.size() * 3);
    // Each sample is written three times, giving a grey packed image: bytes 0 to 2 come from
    // sample 0, bytes 3 to 5 from sample 1.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = frame[i / 3];
    frame.swap(rgb);
  }
  // Only the two mono output routines write here; the sharpening routines leave it untouched and
  // change `frame`.
  std::vector<uint8_t> out(frame.size());
  _stImageInfo info{};
  info.uWidth = uint32_t(c.width);
  info.uHeight = uint32_t(c.height);
  info.uBytes = uint32_t(frame.size());
  info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
  auto once = [&]() {
    switch (r) {
      case Routine::kSharpBayer: return isp.IspSharpProcess(frame.data(), &info);
      case Routine::kSharpMono: return isp.IspSharpProcessMono(frame.data(), &info);
      case Routine::kSharpBayerSse: return isp.IspSharpProcess_SSE(frame.data(), &info);
      case Routine::kSharpMonoSse: return isp.IspSharpProcessMono_SSE(frame.data(), &info);
      case Routine::kSharpCells: return isp.IspSharpProcess1(frame.data(), &info);
      case Routine::kSharpRgb1: return isp.IspSharpProcess_RGB1(frame.data(), &info);
      case Routine::kSharpRgb: return isp.IspSharpProcess_RGB(frame.data(), &info);
      case Routine::kMonoOut: return isp.IspMono_Out(frame.data(), out.data(), &info);
      case Routine::kMonoOutSse: return isp.IspMono_Out_SSE(frame.data(), out.data(), &info);
    }
    return -1;
  };
  const bool vector = r == Routine::kSharpBayerSse || r == Routine::kSharpMonoSse || r == Routine::kMonoOutSse;
  // The vector members are called by name, so no choice of level stands between them and the CPU.
  // The check has to come before the first call.
  if (vector && !tavo::isp::CpuHasVectorSets()) {
    state.SkipWithError("vector level not available on this CPU");
    return;
  }
  // The packed members log every call (the 49-weight matrix too): keep that
  // out of syslog and out of the timing.
  const tavo::LogSink previous = tavo::SetLogSink([](const std::string&) {});
  // An untimed trial call, since the loop ignores return codes. For the in-place routines the
  // frame has therefore been sharpened once before timing starts.
  if (once() != 0) {
    tavo::SetLogSink(previous);
    state.SkipWithError("frame refused");
    return;
  }
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  tavo::SetLogSink(previous);
  state.SetItemsProcessed(int64_t(state.iterations()) * c.width * c.height);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

// Items are the pixels of a 1080p frame whatever `bytes` is. Copying 6,220,800 bytes thus counts
// as 2,073,600 pixels, which lets the reporter compare copies and pipelines per pixel.
void RunMemcpy(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1920 * 1080);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

#ifdef TAVO_HAVE_OPENCV
// Our mosaic starts G R / B G; OpenCV names patterns from the second row and
// column, so this is its BayerGB.
void RunOpenCv(benchmark::State& state, int code) {
  // This setting holds for the whole process, so it also covers OpenCV work that runs later.
  cv::setNumThreads(1);
  Config c;
  const auto bytes = Scene(c, 7);
  // The Mat only wraps the vector's memory, so `bytes` must outlive it. The const_cast is sound
  // because cvtColor just reads its source.
  cv::Mat src(c.height, c.width, CV_8UC1, const_cast<uint8_t*>(bytes.data()));
  // Given the right size and type beforehand, the output is reused by cvtColor and no allocation
  // falls into the timing.
  cv::Mat dst(c.height, c.width, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(src, dst, code);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * c.width * c.height);
}
#endif

// Collects seconds per iteration and pixels per iteration of every run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Failed runs and aggregates such as means are left out, and a run with zero iterations
      // would divide by zero below.
      if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double seconds = r.real_accumulated_time / double(r.iterations);
      const auto items = r.counters.find("items_per_second");
      const double mps = items != r.counters.end() ? double(items->second) / 1e6 : 0.0;
      results_[r.benchmark_name()] = {seconds, mps};
      order_.push_back(r.benchmark_name());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The table waits until all runs are done because a pipeline can run before the baselines it is
  // measured against.
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Lookup goes by prefix because the library appends parts such as "/real_time" to registered
    // names. The first match in run order wins. Null means the baseline did not run, for example
    // because a filter left it out, and its column then shows "-".
    auto find = [&](const std::string& prefix) -> const Result* {
      for (const auto& name : order_)
        if (name.rfind(prefix, 0) == 0) return &results_[name];
      return nullptr;
    };
    const Result* copyOut = find("baseline/memcpy_output");
    const Result* copyAll = find("baseline/memcpy_input_output");
    const Result* cvBilinear = find("baseline/opencv_bilinear");
    const Result* cvEdge = find("baseline/opencv_edge_aware");
    const Result* plain = find("isp/plain/GR8_BGR24");
    std::printf("\n%-34s %9s %9s %10s %10s %10s %10s %9s\n", "pipeline", "MP/s", "ms/frame", "x memcpy",
                "x memcpy2", "vs cv bil", "vs cv EA", "vs plain");
    for (const auto& name : order_) {
      if (name.rfind("isp/", 0) != 0) continue;
      const Result& r = results_[name];
      // Per pixel, so frames of other sizes compare fairly.
      auto ratio = [&](const Result* base) {
        char b[16];
        // Dividing the baseline's speed by ours gives our time per pixel over its time: a memcpy
        // at 1000 MP/s against a pipeline at 250 prints 4.00. Lower is better here.
        if (!base || r.mps <= 0) return std::string("-");
        std::snprintf(b, sizeof(b), "%.2f", base->mps / r.mps);
        return std::string(b);
      };
      // The opposite direction from `ratio`: 250 MP/s against a baseline of 125 prints 2.00, and
      // higher is better.
      auto speedup = [&](const Result* base) {
        char b[16];
        if (!base || base->mps <= 0) return std::string("-");
        std::snprintf(b, sizeof(b), "%.2f", r.mps / base->mps);
        return std::string(b);
      };
      std::printf("%-34s %9.1f %9.3f %10s %10s %10s %10s %9s\n", name.c_str(), r.mps, r.seconds * 1e3,
                  ratio(copyOut).c_str(), ratio(copyAll).c_str(), speedup(cvBilinear).c_str(),
                  speedup(cvEdge).c_str(), speedup(plain).c_str());
    }
    std::printf(
        "x memcpy: time per pixel over that of a memcpy of a 1080p BGR24 output (x memcpy2: of\n"
        "its input and output); vs: pixels per second relative to that baseline (above 1 is faster).%s\n",
        cvBilinear ? "" : " OpenCV not found: its columns are empty.");
  }

 private:
  struct Result {
    double seconds = 0, mps = 0;
  };
  std::map<std::string, Result> results_;
  std::vector<std::string> order_;
};


// ---- ours against the OpenCV chain, frame by frame in turns ----------------------
// One 1080p GR8 frame to BGR24 with the settings above, timed in turns with
// OpenCV doing the comparable work: bilinear demosaic, the 3 x 3 matrix (the
// gains folded in) and the lookup table; sharpened, a 3 x 3 filter on the
// colour image after that. Medians of the turns, so a burst of load on a
// shared machine reaches both sides alike. Then ours with 1, 2, 4 and 8 bands
// of rows on as many threads.

double Median(std::vector<double> v) {
  // The vector is a copy, so the caller's order survives the sort. With 101 samples index 50 is
  // the true middle; an even count would give the upper of the two middle values.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

template <typename F>
double Seconds(F&& f) {
  // Elapsed time, not CPU time, so work spread over several threads shows up as a shorter result.
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Our processor on one frame of the scene.
struct OursOnFrame {
  // Builds everything the timed calls need, then makes one call so that a refused frame ends up in
  // `ok`. Check `ok` before timing anything. Run never restores the frame, so a Config with `dead`
  // set would correct an already corrected input from the second call on.
  explicit OursOnFrame(const Config& config) : c(config), frame(Scene(c, 7)) {
    ok = SetUpIsp(isp, c);
    output.resize(size_t(c.width) * size_t(c.height) * size_t(BytesPerPixel(c.out)));
    in.uWidth = uint32_t(c.width);
    in.uHeight = uint32_t(c.height);
    in.uBytes = uint32_t(frame.size());
    in.uMediaType = RawType(c);
    ok = ok && Run() == 0;
  }
  int Run() {
    const int rc = isp.ISPProcess(&in, frame.data(), &out, output.data(), kGainR, kGainG, kGainB);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    return rc;
  }
  // `c` has to be declared before `frame`: members are initialised in this order and Scene reads
  // `c`.
  Config c;
  CameraISP isp;
  std::vector<uint8_t> frame, output;
  _stImageInfo in{}, out{};
  bool ok = false;
};

#ifdef TAVO_HAVE_OPENCV
struct OpenCvChain {
  // `src_` points into `frame_` without owning it, so a copied object would still read the memory
  // of the first. The curve needs at least 256 entries with values that fit a byte; it is copied
  // here and not kept.
  OpenCvChain(const Config& c, const uint16_t* curve, bool sharpen) : sharpen_(sharpen), frame_(Scene(c, 7)) {
    src_ = cv::Mat(c.height, c.width, CV_8UC1, frame_.data());
    // Our matrix maps R,G,B; OpenCV's pixels are B,G,R.
    const float gains[3] = {kGainR / 128.0f, kGainG / 128.0f, kGainB / 128.0f};
    cv::Matx33f m;
    // Reversing both indices turns R,G,B order into B,G,R. The gain depends on the column because
    // it scales an input channel. The red-to-red weight, 300 / 256 times 150 / 128, lands in m(2,
    // 2) as about 1.37.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m(2 - i, 2 - j) = float(kMatrix[3 * i + j]) / 256.0f * gains[j];
    matrix_ = m;
    lut_ = cv::Mat(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) lut_.at<uint8_t>(i) = uint8_t(curve[i]);
    // This matches sharpness 30: k is 0.0375, the centre is 1.3 and the eight neighbours take away
    // 0.3. The weights add up to 1, so flat areas keep their brightness.
    const float k = 30.0f / 100.0f / 8.0f;
    kernel_ = (cv::Mat_<float>(3, 3) << -k, -k, -k, -k, 1 + 8 * k, -k, -k, -k, -k);
    // The first pass allocates the intermediate images; later passes find them at the right size
    // and reuse them.
    Run();
  }
  void Run() {
    cv::cvtColor(src_, bgr_, cv::COLOR_BayerGB2BGR);
    cv::transform(bgr_, mixed_, matrix_);
    // The table has a single channel, so the same curve is applied to blue, green and red.
    cv::LUT(mixed_, lut_, out_);
    if (sharpen_) cv::filter2D(out_, sharp_, -1, kernel_);
    benchmark::DoNotOptimize(out_.data);
    benchmark::DoNotOptimize(sharp_.data);
  }
  bool sharpen_;
  std::vector<uint8_t> frame_;
  cv::Mat src_, bgr_, mixed_, out_, sharp_, lut_, kernel_;
  cv::Matx33f matrix_;
};
#endif

void CompareInTurns() {
  // An odd number of kept turns gives an exact median. Each side runs 106 times and the first 5
  // results are thrown away.
  constexpr int kTurns = 101, kWarmUp = 5;
  std::printf("\nOurs against the OpenCV chain, one thread, medians of %d frames in turns:\n", kTurns);
#ifdef TAVO_HAVE_OPENCV
  cv::setNumThreads(1);
  for (const bool sharpen : {false, true}) {
    Config c;
    c.sharpness = sharpen ? 30 : 0;
    OursOnFrame ours(c);
    if (!ours.ok) {
      std::printf("  our processor refused the frame\n");
      return;
    }
    ours.isp.IspForceBandThreads(1);
    // Our processor has to be set up first, because the chain takes its lookup curve from it. That
    // way both sides apply the same tone curve.
    OpenCvChain chain(c, ours.isp.IspWorkingLut(0), sharpen);
    std::vector<double> a, b;
    for (int t = 0; t < kTurns + kWarmUp; ++t) {
      const double sa = Seconds([&] { ours.Run(); });
      const double sb = Seconds([&] { chain.Run(); });
      if (t < kWarmUp) continue;
      a.push_back(sa);
      b.push_back(sb);
    }
    const double ma = Median(a), mb = Median(b);
    // A ratio below 1 means ours is faster. The goal is only printed beside it; missing it does
    // not change the exit code.
    std::printf("  GR8 -> BGR24%-11s ours %6.3f ms  OpenCV %6.3f ms  ours/OpenCV %.2f (goal <= %.2f)\n",
                sharpen ? " sharpened" : "", ma * 1e3, mb * 1e3, ma / mb, sharpen ? 0.4 : 0.5);
  }
#else
  std::printf("  OpenCV not found: no comparison\n");
#endif
  // The first entry must stay 1, since its median is the base of every speed-up. The length 4 is
  // repeated in the array and loops below.
  const int threads[] = {1, 2, 4, 8};
  for (const bool sharpen : {false, true}) {
    Config c;
    c.sharpness = sharpen ? 30 : 0;
    OursOnFrame ours(c);
    if (!ours.ok) return;
    std::vector<double> runs[4];
    for (int t = 0; t < kTurns + kWarmUp; ++t) {
      // All four band counts run within each turn, so a slow spell on the machine touches them all
      // instead of distorting one. The switch of band count itself is outside the timed call.
      for (int i = 0; i < 4; ++i) {
        ours.isp.IspForceBandThreads(threads[i]);
        const double s = Seconds([&] { ours.Run(); });
        if (t >= kWarmUp) runs[i].push_back(s);
      }
    }
    const double one = Median(runs[0]);
    std::printf("Ours%s by threads (bands of rows), medians of %d frames in turns:\n", sharpen ? " sharpened" : "",
                kTurns);
    for (int i = 0; i < 4; ++i) {
      const double m = Median(runs[i]);
      std::printf("  %d thread%s %6.3f ms  speed-up %.2f\n", threads[i], threads[i] > 1 ? "s" : " ", m * 1e3,
                  one / m);
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  const size_t out24 = size_t(1920) * 1080 * 3, in8 = size_t(1920) * 1080;
  // The reporter finds the baselines by these names, so a renamed one silently turns its column
  // into "-".
  benchmark::RegisterBenchmark("baseline/memcpy_output", RunMemcpy, out24)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("baseline/memcpy_input_output", RunMemcpy, out24 + in8)->Unit(benchmark::kMillisecond);
#ifdef TAVO_HAVE_OPENCV
  benchmark::RegisterBenchmark("baseline/opencv_bilinear", RunOpenCv, int(cv::COLOR_BayerGB2BGR))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("baseline/opencv_edge_aware", RunOpenCv, int(cv::COLOR_BayerGB2BGR_EA))
      ->Unit(benchmark::kMillisecond);
#endif
  struct Variant {
    const char* name;
    Config config;
  };
  auto with = [](auto edit) {
    Config c;
    edit(c);
    return c;
  };
  // The "isp/" prefix is what puts a row in the ratio table, and "isp/plain/GR8_BGR24" is also the
  // base of its last column.
  const Variant variants[] = {
      {"isp/vector/GR8_BGR24", Config{}},
      {"isp/vector/GR8_BGR24_cold", with([](Config& c) { c.frames = 8; })},
      {"isp/vector/GR8_BGR24_bands_auto", with([](Config& c) { c.bands = 0; })},
      {"isp/vector/GR8_BGR24_sharpen_bands_auto", with([](Config& c) { c.bands = 0, c.sharpness = 30; })},
      {"isp/vector/GR8_RGB24", with([](Config& c) { c.out = CAMERA_MEDIA_TYPE_RGB8; })},
      {"isp/vector/GR8_BGRA32", with([](Config& c) { c.out = CAMERA_MEDIA_TYPE_BGRA8; })},
      {"isp/vector/GR8_Mono8", with([](Config& c) { c.out = CAMERA_MEDIA_TYPE_MONO8; })},
      {"isp/vector/GR8_BGR24_sharpen", with([](Config& c) { c.sharpness = 30; })},
      {"isp/vector/GR8_BGR24_deadpixel", with([](Config& c) { c.dead = true; })},
      {"isp/vector/GR8_BGR24_contrast", with([](Config& c) { c.contrast = 70; })},
      {"isp/vector/GR8_BGR24_mirrorH", with([](Config& c) { c.mirrorH = true; })},
      {"isp/vector/GR8_BGR24_1366x768", with([](Config& c) { c.width = 1366, c.height = 768; })},
      {"isp/vector/GR12_BGR24", with([](Config& c) { c.twelve = true; })},
      {"isp/plain/GR8_BGR24", with([](Config& c) { c.level = 0; })},
      {"isp/plain/GR12_BGR24", with([](Config& c) { c.level = 0, c.twelve = true; })},
      {"isp/vector/Mono8_Mono8", with([](Config& c) { c.raw = CAMERA_MEDIA_TYPE_MONO8, c.monoCamera = 1, c.out = CAMERA_MEDIA_TYPE_MONO8; })},
      {"isp/vector/Mono8_BGR24", with([](Config& c) { c.raw = CAMERA_MEDIA_TYPE_MONO8, c.monoCamera = 1; })},
      {"isp/vector/Mono8_Mono8_sharpen_dead", with([](Config& c) {
         c.raw = CAMERA_MEDIA_TYPE_MONO8, c.monoCamera = 1, c.out = CAMERA_MEDIA_TYPE_MONO8, c.sharpness = 30, c.dead = true;
       })},
      {"isp/vector/Mono8_Mono8_contrast", with([](Config& c) {
         c.raw = CAMERA_MEDIA_TYPE_MONO8, c.monoCamera = 1, c.out = CAMERA_MEDIA_TYPE_MONO8, c.contrast = 70;
       })},
      // Mono8 into a 2-byte mono output (values kept to 12 bits).
      {"isp/vector/Mono8_Mono12_contrast", with([](Config& c) {
         c.raw = CAMERA_MEDIA_TYPE_MONO8, c.monoCamera = 1, c.out = CAMERA_MEDIA_TYPE_MONO12, c.contrast = 70;
       })},
      {"isp/vector/Mono12_Mono8", with([](Config& c) {
         // Both the media type and `twelve` are needed: one tells the processor the format, the
         // other makes Scene write two bytes a pixel.
         c.raw = CAMERA_MEDIA_TYPE_MONO12, c.twelve = true, c.monoCamera = 1, c.out = CAMERA_MEDIA_TYPE_MONO8;
       })},
      {"isp/plain/Mono8_Mono8", with([](Config& c) { c.level = 0, c.raw = CAMERA_MEDIA_TYPE_MONO8, c.monoCamera = 1, c.out = CAMERA_MEDIA_TYPE_MONO8; })},
      // Mono12 output takes the plain member at every level.
      {"isp/plain/Mono12_Mono12", with([](Config& c) {
         c.raw = CAMERA_MEDIA_TYPE_MONO12, c.twelve = true, c.monoCamera = 1, c.out = CAMERA_MEDIA_TYPE_MONO12;
       })},
      {"isp/bayer_out/GR8_GR8", with([](Config& c) { c.out = CAMERA_MEDIA_TYPE_BAYGR8; })},
      {"isp/bayer_out/GR8_GR8_sharpen", with([](Config& c) { c.out = CAMERA_MEDIA_TYPE_BAYGR8, c.sharpness = 30; })},
      {"isp/bayer_out/GR12_GR12", with([](Config& c) { c.twelve = true, c.out = CAMERA_MEDIA_TYPE_BAYGR12; })},
      {"isp/bayer_out/GR12_GR8", with([](Config& c) { c.twelve = true, c.out = CAMERA_MEDIA_TYPE_BAYGR8; })},
  };
  // Real time makes the rates follow elapsed time. That matters for the rows with several bands,
  // where CPU time of the calling thread would miss work done on other threads.
  for (const auto& v : variants)
    benchmark::RegisterBenchmark(v.name, RunIsp, v.config)->Unit(benchmark::kMillisecond)->UseRealTime();
  const std::pair<const char*, Routine> routines[] = {
      {"isp/sharpen/bayer_mean25", Routine::kSharpBayer},
      {"isp/sharpen/mono_mean25", Routine::kSharpMono},
      {"isp/sharpen/bayer_laplacian_sse", Routine::kSharpBayerSse},
      {"isp/sharpen/mono_laplacian_sse", Routine::kSharpMonoSse},
      {"isp/sharpen/bayer_cells", Routine::kSharpCells},
      {"isp/sharpen/BGR24_laplacian", Routine::kSharpRgb1},
      {"isp/sharpen/BGR24_mean49", Routine::kSharpRgb},
      {"isp/mono_out/plain", Routine::kMonoOut},
      {"isp/mono_out/vector", Routine::kMonoOutSse},
  };
  for (const auto& r : routines)
    benchmark::RegisterBenchmark(r.first, RunRoutine, r.second)->Unit(benchmark::kMillisecond)->UseRealTime();

  // Initialize takes the library's own flags out of argv, so whatever is left is unknown and ends
  // the program before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs after the ratio table has been printed, and whatever benchmark filter was given.
  CompareInTurns();
  benchmark::Shutdown();
  return 0;
}

// ---- ratio demosaic and single-pass path ----------------------------------
// Registered before main() runs; the reporter places them by name like the rest.
namespace {

enum class LateRoutine { kRatioPlain, kRatioVector, kRatioPlainMono, kSinglePassPlain, kSinglePassVector };

// Measures members called directly, like RunRoutine, but with the SIMD level forced to match the
// member under test. Colour output goes to `out`, while the single pass rewrites `frame`.
void RunLateRoutine(benchmark::State& state, LateRoutine r) {
  const bool vector = r == LateRoutine::kRatioVector || r == LateRoutine::kSinglePassVector;
  if (vector && !tavo::isp::CpuHasVectorSets()) {
    state.SkipWithError("vector level not available on this CPU");
    return;
  }
  CameraISP isp;
  isp.IspCreateCustomLuts();
  _tDevLoadMode s;
  std::memset(&s, 0, sizeof(s));
  // With 256 as 1.0 this matrix leaves colours alone, unlike the camera matrix of the pipeline
  // runs.
  const int identity[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  std::memcpy(s.iColorMatrix, identity, sizeof(identity));
  // Both plain ratio rows call the same member; this output format is all that separates colour
  // from mono.
  s.uIspOutFormat = r == LateRoutine::kRatioPlainMono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BGR8;
  s.iSaturation = 150;
  s.iContrast = 70;
  s.iLutMode = LUT_MODE_DYNAMIC;
  s.iGamma = 100;
  s.iContrastLut = 100;
  s.bDeadPixel = 1;
  isp.CameraISPInit(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8);
  isp.IspForceSimdLevel(vector ? tavo::isp::kSimdLevelManager : 0);
  isp.IspSetAvgRGB(100, 120, 118, 90);
  Config c;
  const std::vector<uint8_t> scene = Scene(c, 13);
  std::vector<uint8_t> frame = scene;
  // Sized for three bytes a pixel, the larger of the two outputs; a mono result needs only a third
  // of it.
  std::vector<uint8_t> out(scene.size() * 3);
  _stImageInfo info{};
  info.uWidth = uint32_t(c.width);
  info.uHeight = uint32_t(c.height);
  info.uBytes = uint32_t(frame.size());
  info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
  auto once = [&]() {
    switch (r) {
      case LateRoutine::kRatioPlain:
      case LateRoutine::kRatioPlainMono:
        return isp.IspBayerToRGB_InterpolationRadio_Skip_Ex(frame.data(), out.data(), &info);
      case LateRoutine::kRatioVector:
        return isp.IspBayerToRGB_InterpolationRadio_Skip_Ex_SSE(frame.data(), out.data(), &info);
      case LateRoutine::kSinglePassPlain:
        return isp.ISP_SCSProcess(frame.data(), &info, 100, 128, 150);
      case LateRoutine::kSinglePassVector:
        return isp.ISP_SCSProcess_SSE(frame.data(), &info, 100, 128, 150);
    }
    return -1;
  };
  if (once() != 0) {
    state.SkipWithError("frame refused");
    return;
  }
  for (auto _ : state) {
    // The single pass works in place: each call starts from the last result.
    once();
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * c.width * c.height);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

// The bool exists so that its initialiser runs the registration. Since that happens before main
// registers its own, these rows run first and head the ratio table, ahead of the baselines they
// are compared with.
const bool kLateRoutinesRegistered = [] {
  const std::pair<const char*, LateRoutine> rows[] = {
      {"isp/ratio/GR8_BGR24_plain", LateRoutine::kRatioPlain},
      {"isp/ratio/GR8_BGR24_vector", LateRoutine::kRatioVector},
      {"isp/ratio/GR8_Mono8_plain", LateRoutine::kRatioPlainMono},
      {"isp/single_pass/GR8_plain", LateRoutine::kSinglePassPlain},
      {"isp/single_pass/GR8_vector", LateRoutine::kSinglePassVector},
  };
  for (const auto& row : rows)
    benchmark::RegisterBenchmark(row.first, RunLateRoutine, row.second)->Unit(benchmark::kMillisecond)->UseRealTime();
  return true;
}();

}  // namespace
