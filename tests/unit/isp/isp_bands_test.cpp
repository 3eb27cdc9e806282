// TEST_LABELS: unit concurrency
// TEST_TIMEOUT: 300
// One vector Bayer frame split into bands of rows on several threads writes
// the same bytes as the frame in one band, and the processor's workers are
// gone once it is destroyed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "isp/CameraISP.h"
#include "isp/IspBandPool.h"
#include "platform/CpuCount.h"
#include "tavo_camera_status.h"

namespace {

struct Case {
  int w = 64, h = 32;
  uint32_t out = CAMERA_MEDIA_TYPE_BGR8;
  bool twelve = false, monoCamera = false, mirrorH = false, mirrorV = false, dead = false;
  int sharpness = 0, contrast = 50, saturation = 128, gamma = 60;
};

std::string NameOf(const Case& c) {
  char b[160];
  std::snprintf(b, sizeof(b), "%dx%d out=%08x %s%s mh%d mv%d dead%d sharp%d con%d sat%d", c.w, c.h, c.out,
                c.twelve ? "12-bit" : "8-bit", c.monoCamera ? " monoCam" : "", c.mirrorH, c.mirrorV, c.dead,
                c.sharpness, c.contrast, c.saturation);
  return b;
}

// A noisy gradient with hot pixels, as raw bytes of the case's depth.
std::vector<uint8_t> Scene(const Case& c, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t n = size_t(c.w) * size_t(c.h);
  std::vector<uint8_t> bytes(n * (c.twelve ? 2 : 1));
  for (size_t i = 0; i < n; ++i) {
    int v = int((i % size_t(c.w)) * 200 / size_t(c.w)) + int(rng() % 50);
    if (rng() % 17 == 0) v = 240 + int(rng() % 16);
    v = v > 255 ? 255 : v;
    if (c.twelve) {
      const int word = (v << 4) | int(rng() % 16);
      bytes[2 * i] = uint8_t(word);
      bytes[2 * i + 1] = uint8_t(word >> 8);
    } else {
      bytes[i] = uint8_t(v);
    }
  }
  return bytes;
}

void SetUpIsp(CameraISP& isp, const Case& c) {
  isp.IspCreateCustomLuts();
  _tDevLoadMode s;
  std::memset(&s, 0, sizeof(s));
  const int matrix[9] = {300, -30, -14, -20, 290, -14, -10, -40, 306};
  std::memcpy(s.iColorMatrix, matrix, sizeof(matrix));
  s.uIspOutFormat = c.out;
  s.iSaturation = c.saturation;
  s.iContrast = c.contrast;
  s.iSharpness = c.sharpness;
  s.iLutMode = LUT_MODE_DYNAMIC;
  s.iGamma = c.gamma;
  s.iContrastLut = 100;
  s.bMirrorH = c.mirrorH;
  s.bMirrorV = c.mirrorV;
  s.bDeadPixel = c.dead;
  ASSERT_EQ(isp.CameraISPInit(&s, c.monoCamera ? 1 : 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
  ASSERT_EQ(isp.IspForceSimdLevel(tavo::isp::kSimdLevelManager), tavo::isp::kSimdLevelManager);
  isp.IspSetAvgRGB(100, 120, 118, 90);
}

constexpr size_t kGuard = 64;  // bytes after the output that must stay untouched

struct Result {
  int rc = -1;
  std::vector<uint8_t> pixels;  // output and guard
  std::vector<uint8_t> input;   // after processing
};

Result Process(CameraISP& isp, const Case& c, std::vector<uint8_t> input) {
  const size_t outSize = size_t(c.w) * size_t(c.h) * size_t((c.out >> 16 & 0xFF) / 8);
  Result r;
  r.pixels.assign(outSize + kGuard, 0xA5);
  _stImageInfo in{};
  in.uWidth = uint32_t(c.w);
  in.uHeight = uint32_t(c.h);
  in.uBytes = uint32_t(input.size());
  in.uMediaType = c.twelve ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR8;
  _stImageInfo out{};
  r.rc = isp.ISPProcess(&in, input.data(), &out, r.pixels.data(), 150, 128, 180);
  r.input = std::move(input);
  return r;
}

void ExpectBandsMatchOneBand(const Case& c) {
  SCOPED_TRACE(NameOf(c));
  const auto input = Scene(c, uint32_t(c.w * 31 + c.h));
  CameraISP isp;
  SetUpIsp(isp, c);
  isp.IspForceBandThreads(1);
  const Result one = Process(isp, c, input);
  ASSERT_EQ(one.rc, CAMERA_STATUS_SUCCESS);
  for (size_t i = one.pixels.size() - kGuard; i < one.pixels.size(); ++i) ASSERT_EQ(one.pixels[i], 0xA5);
  for (const int bands : {2, 3, 4, 7, 16, 0}) {
    SCOPED_TRACE("bands " + std::to_string(bands));
    isp.IspForceBandThreads(bands);
    const Result r = Process(isp, c, input);
    ASSERT_EQ(r.rc, CAMERA_STATUS_SUCCESS);
    ASSERT_EQ(r.pixels, one.pixels);
    ASSERT_EQ(r.input, one.input);
  }
}

bool VectorAvailable() { return tavo::isp::CpuHasVectorSets(); }

TEST(IspBands, EveryBandCountWritesTheBytesOfOneBand) {
  if (!VectorAvailable()) GTEST_SKIP() << "CPU without SSE4.1/SSSE3";
  // Heights of 2 to 17 line pairs (fewer pairs than bands among them), odd
  // pair counts, widths off the vector block, every output format.
  const int sizes[][2] = {{16, 4}, {4, 6}, {18, 8}, {22, 10}, {64, 34}, {130, 22}, {38, 14}};
  const uint32_t outs[] = {CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8,
                           CAMERA_MEDIA_TYPE_RGBA8, CAMERA_MEDIA_TYPE_MONO8};
  int k = 0;
  for (const auto& size : sizes) {
    for (const uint32_t out : outs) {
      Case c;
      c.w = size[0];
      c.h = size[1];
      c.out = out;
      // Settings rotate with the case so each size meets several of them.
      c.sharpness = (k % 3 == 0 && c.h >= 8) ? 40 : 0;
      c.mirrorH = k % 4 == 1;
      c.mirrorV = k % 5 == 2;
      c.contrast = k % 3 == 1 ? 70 : 50;
      c.twelve = k % 6 == 5;
      ExpectBandsMatchOneBand(c);
      ++k;
    }
  }
}

TEST(IspBands, SettingsThatChangeTheWorkOfARow) {
  if (!VectorAvailable()) GTEST_SKIP() << "CPU without SSE4.1/SSSE3";
  auto with = [](auto edit) {
    Case c;
    c.w = 70;
    c.h = 46;
    edit(c);
    return c;
  };
  const Case cases[] = {
      with([](Case& c) { c.sharpness = 100, c.mirrorH = c.mirrorV = true; }),
      with([](Case& c) { c.sharpness = -30, c.twelve = true; }),
      with([](Case& c) { c.monoCamera = true, c.sharpness = 30; }),
      with([](Case& c) { c.monoCamera = true, c.out = CAMERA_MEDIA_TYPE_MONO8, c.contrast = 20; }),
      with([](Case& c) { c.saturation = 0, c.gamma = 100; }),
      // Dead-pixel correction rewrites the frame down the rows: one band.
      with([](Case& c) { c.dead = true, c.sharpness = 30; }),
      with([](Case& c) { c.w = 1280, c.h = 720, c.sharpness = 30; }),
  };
  for (const Case& c : cases) ExpectBandsMatchOneBand(c);
}

// ---- threads -----------------------------------------------------------------

int ThreadsOfProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A thread that has been joined may stay listed for a moment.
bool ThreadsReturnTo(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ThreadsOfProcess() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(IspBands, DestroyingTheProcessorLeavesNoThread) {
  if (!VectorAvailable()) GTEST_SKIP() << "CPU without SSE4.1/SSSE3";
  const int before = ThreadsOfProcess();
  Case c;
  c.w = 256;
  c.h = 64;
  const auto input = Scene(c, 5);
  {  // idle: workers asleep between frames
    CameraISP isp;
    SetUpIsp(isp, c);
    isp.IspForceBandThreads(4);
    ASSERT_EQ(Process(isp, c, input).rc, CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(ThreadsOfProcess(), before + 3);
  }
  EXPECT_TRUE(ThreadsReturnTo(before));
  // Just after a frame, while workers may still be waking for it.
  for (int i = 0; i < 50; ++i) {
    CameraISP isp;
    SetUpIsp(isp, c);
    isp.IspForceBandThreads(8);
    ASSERT_EQ(Process(isp, c, input).rc, CAMERA_STATUS_SUCCESS);
  }
  EXPECT_TRUE(ThreadsReturnTo(before));
}

// Bands chosen by the processor never outnumber the CPUs the process may
// run on: pinned to n CPUs, a 1080p frame (7 bands by its size) starts
// n - 1 workers, and none when pinned to one CPU.
TEST(IspBands, AutomaticBandsStayWithinTheAffinityMask) {
  if (!VectorAvailable()) GTEST_SKIP() << "CPU without SSE4.1/SSSE3";
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
  if (tavo::platform::CgroupCpuLimit(tavo::platform::CpuCountSources{}) == 1) GTEST_SKIP() << "CPU quota of 1";
  Case c;
  c.w = 1920;
  c.h = 1080;
  const auto input = Scene(c, 11);
  for (const int n : {1, 2, 3}) {
    if (n > int(cpus.size())) break;
    SCOPED_TRACE("CPUs " + std::to_string(n));
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int i = 0; i < n; ++i) CPU_SET(cpus[size_t(i)], &pinned);
    ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
    const int before = ThreadsOfProcess();
    {
      CameraISP isp;
      SetUpIsp(isp, c);
      isp.IspForceBandThreads(0);
      for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(Process(isp, c, input).rc, CAMERA_STATUS_SUCCESS);
      const int limit = tavo::platform::CgroupCpuLimit(tavo::platform::CpuCountSources{});
      const int expected = limit > 0 && limit < n ? limit : n;
      EXPECT_EQ(ThreadsOfProcess(), before + expected - 1);
    }
    EXPECT_TRUE(ThreadsReturnTo(before));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

TEST(IspBandPool, RunsEveryBandOnceAndJoinsItsWorkers) {
  const int before = ThreadsOfProcess();
  {
    tavo::isp::IspBandPool pool;
    struct Counts {
      std::atomic<int> runs[16];
      std::atomic<int> late{0};
      bool done = false;  // set by the caller after Run: no task may see it
    } counts;
    for (auto& r : counts.runs) r = 0;
    auto task = [](void* context, int band) {
      auto& k = *static_cast<Counts*>(context);
      if (k.done) k.late.fetch_add(1);
      k.runs[band].fetch_add(1);
      volatile int spin = 0;  // a little work, so bands overlap
      for (int i = 0; i < 1000 * (band + 1); ++i) spin = spin + 1;
    };
    for (int frame = 0; frame < 200; ++frame) {
      const int bands = 1 + frame % 16;
      counts.done = false;
      pool.Run(bands, task, &counts);
      counts.done = true;
      for (int b = 0; b < 16; ++b) ASSERT_EQ(counts.runs[b].exchange(0), b < bands ? 1 : 0) << frame;
    }
    EXPECT_EQ(counts.late.load(), 0);
    EXPECT_EQ(pool.Workers(), 15);
  }
  EXPECT_TRUE(ThreadsReturnTo(before));
}

}  // namespace
