// GVSP receive throughput for 1920x1080 8-bit frames at packet sizes 1500
// and 9000, with and without 0.1 % packet loss:
//  - Assembly: the receiver's decode and assembly fed from memory (resends
//    fed back at once), beside a plain copy of the same bytes.
//  - Loopback: a sender paced at the 1 Gbit/s line rate over lo, the
//    receiver on its own thread, beside a plain receive loop under the same
//    load.
//  - Unpaced loopback: senders as fast as the kernel takes the datagrams, at
//    1, 2 and 4 sending threads, clean and with 0.5 % of each frame's packets
//    dropped (every frame must complete through resends), beside a plain
//    batched receive loop under the same senders.
// Counters: frames/s, payload Gbit/s, CPU time per frame or per gigabyte,
// lost frames, allocations per frame, and the ratios to the line rate and
// the baselines.
//
// Runs in a private network namespace when it may make one; otherwise it
// sends only unicast to 127.0.0.1, which never leaves the machine.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "NetNamespace.h"
#include "device/FrameBucket.h"
#include "gige/GVSPReceiverBySocket.h"

// ---------------------------------------------------------------- allocations

namespace {
std::atomic<uint64_t> g_allocations{0};
}

// Out of line, so the compiler does not pair the replaced operators with
// malloc and free and report a mismatch.
__attribute__((noinline)) void* CountedAlloc(std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
__attribute__((noinline)) void CountedFree(void* p) noexcept { std::free(p); }

void* operator new(std::size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kFrameBytes = kWidth * kHeight;
constexpr uint32_t kHeaders = 36;        // IP, UDP, GVSP
constexpr uint32_t kEthernetFraming = 38;  // preamble, header, FCS, gap
constexpr double kLineRateBytesPerSecond = 1e9 / 8;
constexpr int kLoopbackFrames = 120;

// ---------------------------------------------------------------- namespace

// Before main, while no thread runs.
const bool g_privateNet = [] {
  std::string why;
  return tavo_test::EnterPrivateNetNamespace(&why);
}();

// ---------------------------------------------------------------- the bench's own encoder

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The datagrams of one block, laid out one after the other.
struct EncodedFrame {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> packets;  // offset, length; index = packet id
  size_t wireBytes = 0;                             // at 1 Gbit/s framing
  void SetBlock(uint16_t block, uint16_t status) {
    for (const auto& [off, len] : packets) {
      Put16(&bytes[off], status);
      Put16(&bytes[off + 2], block);
    }
  }
};

EncodedFrame EncodeFrame(uint32_t packetSize) {
  const uint32_t payload = packetSize - kHeaders;
  const uint32_t n = (kFrameBytes + payload - 1) / payload;
  EncodedFrame f;
  f.bytes.reserve(size_t{kFrameBytes} + (n + 2) * 64);
  const auto header = [&](uint8_t format, uint32_t id, size_t len) {
    const size_t off = f.bytes.size();
    f.bytes.resize(off + len, 0);
    uint8_t* p = &f.bytes[off];
    p[4] = format;
    p[5] = static_cast<uint8_t>(id >> 16);
    p[6] = static_cast<uint8_t>(id >> 8);
    p[7] = static_cast<uint8_t>(id);
    f.packets.emplace_back(off, len);
    f.wireBytes += len + 28 + kEthernetFraming;
    return p;
  };
  uint8_t* leader = header(1, 0, 44);
  Put16(leader + 10, 0x0001);
  Put32(leader + 20, 0x01080008);
  Put32(leader + 24, kWidth);
  Put32(leader + 28, kHeight);
  for (uint32_t id = 1; id <= n; ++id) {
    const uint32_t len = std::min(payload, kFrameBytes - (id - 1) * payload);
    uint8_t* p = header(3, id, 8 + len);
    for (uint32_t i = 0; i < len; ++i) p[8 + i] = static_cast<uint8_t>((id - 1) * payload + i);
  }
  uint8_t* trailer = header(2, n + 1, 16);
  Put16(trailer + 10, 0x0001);
  Put32(trailer + 12, kHeight);
  return f;
}

// Which first sends are lost: a fixed pseudo-random pattern.
struct Loss {
  explicit Loss(int perMille) : m_perMille(static_cast<uint32_t>(perMille)) {}
  bool Drop() {
    m_state = m_state * 1664525u + 1013904223u;
    return m_perMille && (m_state >> 8) % 1000 < m_perMille;
  }
  uint32_t m_perMille;
  uint32_t m_state = 12345;
};

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The receiver's device: resend requests are queued for whoever plays the
// camera; the image is the 1080p one.
class BenchLink : public CGVSPDeviceLink {
 public:
  BenchLink() {
    m_info.uWidth = kWidth;
    m_info.uHeight = kHeight;
    m_info.uBytes = kFrameBytes;
    m_info.uMediaType = 0x01080008;
    m_requests.reserve(4096);
    m_taken.reserve(4096);
  }
  bool IsSupportPacketResend() override { return true; }
  int SendPacketResendCmd(unsigned block, unsigned first, unsigned last) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.emplace_back(block, first, last);
    return 0;
  }
  int GetImageInfo(_stImageInfo* info) override {
    *info = m_info;
    return 0;
  }
  // The requests made since the last call (the vector is reused).
  const std::vector<std::tuple<unsigned, unsigned, unsigned>>& Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taken.clear();
    m_taken.swap(m_requests);
    return m_taken;
  }

 private:
  _stImageInfo m_info{};
  std::mutex m_mutex;
  std::vector<std::tuple<unsigned, unsigned, unsigned>> m_requests;
  std::vector<std::tuple<unsigned, unsigned, unsigned>> m_taken;
};

void LineRateCounters(benchmark::State& state, const EncodedFrame& f, double fps) {
  const double lineFps = kLineRateBytesPerSecond / static_cast<double>(f.wireBytes);
  state.counters["fps_1GbE_line"] = lineFps;
  state.counters["x_line_rate"] = fps / lineFps;
}

// ---------------------------------------------------------------- assembly from memory

// The least a receiver must do per frame: copy each packet's image bytes.
double CopyNsPerFrame(const EncodedFrame& f) {
  static std::vector<uint8_t> out(kFrameBytes);
  const auto copyOnce = [&] {
    size_t at = 0;
    for (size_t i = 1; i + 1 < f.packets.size(); ++i) {
      const auto& [off, len] = f.packets[i];
      std::memcpy(out.data() + at, &f.bytes[off + 8], len - 8);
      at += len - 8;
    }
    benchmark::DoNotOptimize(out.data());
  };
  for (int i = 0; i < 20; ++i) copyOnce();
  const int reps = 200;
  const double t0 = ThreadCpuSeconds();
  for (int i = 0; i < reps; ++i) copyOnce();
  return (ThreadCpuSeconds() - t0) * 1e9 / reps;
}

void BM_CopyBaseline(benchmark::State& state) {
  const EncodedFrame f = EncodeFrame(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> out(kFrameBytes);
  for (auto _ : state) {
    size_t at = 0;
    for (size_t i = 1; i + 1 < f.packets.size(); ++i) {
      const auto& [off, len] = f.packets[i];
      std::memcpy(out.data() + at, &f.bytes[off + 8], len - 8);
      at += len - 8;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kFrameBytes});
}
BENCHMARK(BM_CopyBaseline)->ArgName("packet")->Arg(1500)->Arg(9000);

void BM_Assembly(benchmark::State& state) {
  const uint32_t packetSize = static_cast<uint32_t>(state.range(0));
  EncodedFrame f = EncodeFrame(packetSize);
  EncodedFrame resent = f;  // the same packets with status 0x0100
  BenchLink link;
  CFrameBucket bucket(6);
  CGVSPReceiverBySocket rx(&link, ZellComponent::Address("127.0.0.3", 20202));
  rx.Open(static_cast<int>(packetSize - kHeaders));
  rx.AttachProducer(bucket.GetBucketProducer());
  rx.BeginCapture();
  const uint32_t camera = Ip("127.0.0.3");
  Loss loss(static_cast<int>(state.range(1)));
  uint16_t block = 0;
  const auto feedResends = [&] {
    for (const auto& [b, first, last] : link.Take()) {
      resent.SetBlock(static_cast<uint16_t>(b), 0x0100);
      for (unsigned id = first; id <= last && id < resent.packets.size(); ++id)
        rx.HandleDatagram(&resent.bytes[resent.packets[id].first], resent.packets[id].second, camera);
    }
  };
  const auto feedFrame = [&] {
    block = static_cast<uint16_t>(block % 65535 + 1);
    f.SetBlock(block, 0);
    for (const auto& [off, len] : f.packets) {
      if (!loss.Drop()) rx.HandleDatagram(&f.bytes[off], len, camera);
      feedResends();
    }
  };
  // Buffers, tables and pools grow to size once; what follows is steady.
  for (int i = 0; i < 12; ++i) feedFrame();
  const uint64_t allocs0 = g_allocations.load();
  const double cpu0 = ThreadCpuSeconds();
  for (auto _ : state) feedFrame();
  const double cpu = ThreadCpuSeconds() - cpu0;
  const uint64_t allocs = g_allocations.load() - allocs0;  // before the counters allocate
  const double frames = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kFrameBytes});
  state.counters["payload_Gbps"] =
      benchmark::Counter(frames * kFrameBytes * 8 / 1e9, benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = cpu * 1e6 / frames;
  state.counters["x_copy"] = cpu * 1e9 / frames / CopyNsPerFrame(f);
  state.counters["lost_frames"] = rx.GetLostCount();
  state.counters["resends"] = static_cast<double>(rx.GetCount(GvspCount::ResendRequests));
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / frames;
  LineRateCounters(state, f, frames / cpu);
}
BENCHMARK(BM_Assembly)
    ->ArgNames({"packet", "loss_permille"})
    ->Args({1500, 0})
    ->Args({1500, 1})
    ->Args({9000, 0})
    ->Args({9000, 1});

// ---------------------------------------------------------------- loopback

// Plays the camera: sends frames paced at the 1 Gbit/s line rate from
// 127.0.0.1, losing first sends by the pattern and answering resends.
class Sender {
 public:
  Sender(uint32_t packetSize, int lossPerMille, BenchLink* link)
      : m_frame(EncodeFrame(packetSize)), m_resent(m_frame), m_loss(lossPerMille), m_link(link) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Ip("127.0.0.1");
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~Sender() {
    Stop();
    ::close(m_fd);
  }
  uint16_t Port() const { return m_port; }
  const EncodedFrame& Frame() const { return m_frame; }

  void Start(uint16_t destPort, int frames) {
    m_to.sin_family = AF_INET;
    m_to.sin_addr.s_addr = Ip("127.0.0.1");
    m_to.sin_port = htons(destPort);
    m_thread = std::thread([this, frames] { Run(frames); });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  double CpuSeconds() const { return m_cpu.load(); }

 private:
  void Send(const uint8_t* data, size_t len) {
    // Wait for the line, then send: 8 ns per byte at 1 Gbit/s.
    while (Clock::now() < m_due) {
    }
    ::sendto(m_fd, data, len, 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to);
    m_due += std::chrono::nanoseconds(static_cast<int64_t>((len + 28 + kEthernetFraming) * 8));
  }
  void Resends() {
    if (!m_link) return;
    for (const auto& [b, first, last] : m_link->Take()) {
      m_resent.SetBlock(static_cast<uint16_t>(b), 0x0100);
      for (unsigned id = first; id <= last && id < m_resent.packets.size(); ++id)
        Send(&m_resent.bytes[m_resent.packets[id].first], m_resent.packets[id].second);
    }
  }
  void Run(int frames) {
    const double cpu0 = ThreadCpuSeconds();
    m_due = Clock::now();
    for (int k = 1; k <= frames && !m_stop; ++k) {
      m_frame.SetBlock(static_cast<uint16_t>(k), 0);
      for (const auto& [off, len] : m_frame.packets) {
        Resends();
        if (!m_loss.Drop()) Send(&m_frame.bytes[off], len);
      }
    }
    // Resends of the last frames until the receiver is done.
    while (!m_stop) {
      Resends();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    m_cpu = ThreadCpuSeconds() - cpu0;
  }

  EncodedFrame m_frame;
  EncodedFrame m_resent;
  Loss m_loss;
  BenchLink* m_link;
  int m_fd;
  uint16_t m_port = 0;
  sockaddr_in m_to{};
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<double> m_cpu{0};
  Clock::time_point m_due;
};

struct LoopbackRun {
  double seconds = 0;
  double receiverCpu = 0;
  uint64_t completed = 0;
  uint64_t lost = 0;
  uint64_t allocations = 0;
  uint64_t steadyAllocations = 0;  // after the first frames
  uint64_t steadyFrames = 0;
};

// The same load received by a plain loop that only counts datagrams.
LoopbackRun PlainReceive(uint32_t packetSize) {
  Sender sender(packetSize, 0, nullptr);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int rcvbuf = 0xA00000;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const size_t perFrame = sender.Frame().packets.size();
  const size_t want = perFrame * kLoopbackFrames;
  std::vector<uint8_t> buf(9200);
  LoopbackRun r;
  sender.Start(ntohs(a.sin_port), kLoopbackFrames);
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  size_t got = 0;
  while (got < want && ::recv(fd, buf.data(), buf.size(), 0) > 0) ++got;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.receiverCpu = ThreadCpuSeconds() - cpu0;
  r.completed = got / perFrame;
  sender.Stop();
  ::close(fd);
  return r;
}

LoopbackRun GvspReceive(uint32_t packetSize, int lossPerMille) {
  BenchLink link;
  Sender sender(packetSize, lossPerMille, &link);
  CFrameBucket bucket(6);
  CGVSPReceiverBySocket rx(&link, ZellComponent::Address("127.0.0.1", sender.Port()));
  rx.Open(static_cast<int>(packetSize - kHeaders));
  rx.OpenStream(bucket.GetBucketProducer());
  rx.StartCapture();
  LoopbackRun r;
  const uint64_t allocs0 = g_allocations.load();
  const double process0 = ProcessCpuSeconds();
  const double main0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  sender.Start(rx.GetGvspLocalPort(), kLoopbackFrames);
  const auto end = t0 + std::chrono::seconds(30);
  const auto accounted = [&] { return rx.GetCount(GvspCount::FramesCompleted) + rx.GetLostCount(); };
  // Allocations are counted once the receiver has warmed up.
  bool warm = false;
  uint64_t allocsWarm = 0, framesWarm = 0;
  while (Clock::now() < end && accounted() < uint64_t{kLoopbackFrames}) {
    if (!warm && accounted() >= 12) {
      warm = true;
      framesWarm = accounted();
      allocsWarm = g_allocations.load();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double mainCpu = ThreadCpuSeconds() - main0;
  sender.Stop();
  rx.StopCapture();
  r.receiverCpu = ProcessCpuSeconds() - process0 - sender.CpuSeconds() - mainCpu;
  r.allocations = g_allocations.load() - allocs0;
  r.steadyAllocations = warm ? g_allocations.load() - allocsWarm : r.allocations;
  r.steadyFrames = warm ? accounted() - framesWarm : 0;
  r.completed = rx.GetCount(GvspCount::FramesCompleted);
  r.lost = rx.GetLostCount();
  rx.CloseStream();
  return r;
}

void BM_LoopbackPlainReceive(benchmark::State& state) {
  LoopbackRun r;
  for (auto _ : state) r = PlainReceive(static_cast<uint32_t>(state.range(0)));
  const double frames = static_cast<double>(r.completed);
  state.counters["fps"] = frames / r.seconds;
  state.counters["cpu_us_per_frame"] = r.receiverCpu * 1e6 / frames;
  LineRateCounters(state, EncodeFrame(static_cast<uint32_t>(state.range(0))), frames / r.seconds);
}
BENCHMARK(BM_LoopbackPlainReceive)->ArgName("packet")->Arg(1500)->Arg(9000)->Iterations(1)->UseRealTime();

void BM_Loopback(benchmark::State& state) {
  const uint32_t packetSize = static_cast<uint32_t>(state.range(0));
  static std::map<uint32_t, double> plainCpu;  // per frame, measured once per size
  if (!plainCpu.count(packetSize)) {
    const LoopbackRun p = PlainReceive(packetSize);
    plainCpu[packetSize] = p.completed ? p.receiverCpu / static_cast<double>(p.completed) : 0;
  }
  LoopbackRun r;
  for (auto _ : state) r = GvspReceive(packetSize, static_cast<int>(state.range(1)));
  const double frames = static_cast<double>(r.completed);
  const double cpuPerFrame = frames ? r.receiverCpu / frames : 0;
  state.counters["fps"] = frames / r.seconds;
  state.counters["payload_Gbps"] = frames * kFrameBytes * 8 / 1e9 / r.seconds;
  state.counters["cpu_us_per_frame"] = cpuPerFrame * 1e6;
  state.counters["x_plain_recv_cpu"] = plainCpu[packetSize] > 0 ? cpuPerFrame / plainCpu[packetSize] : 0;
  state.counters["lost_frames"] = static_cast<double>(r.lost);
  state.counters["allocs_per_frame"] =
      r.steadyFrames ? static_cast<double>(r.steadyAllocations) / static_cast<double>(r.steadyFrames) : 0;
  state.counters["private_net"] = g_privateNet ? 1 : 0;
  LineRateCounters(state, EncodeFrame(packetSize), frames / r.seconds);
}
BENCHMARK(BM_Loopback)
    ->ArgNames({"packet", "loss_permille"})
    ->Args({1500, 0})
    ->Args({1500, 1})
    ->Args({9000, 0})
    ->Args({9000, 1})
    ->Iterations(1)
    ->UseRealTime();

// ---------------------------------------------------------------- loopback without pacing

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

constexpr int kUnpacedFrames = 600;
// The kernel segments one send into at most this many datagrams of 64 KB.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSendBytes = 65000;
constexpr uint64_t kFramesAhead = 2;

// The CPU time a thread of this process has run, from the scheduler's
// statistics (any thread, not only the calling one).
double TaskCpuSeconds(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns * 1e-9;
}

std::set<pid_t> Tasks() {
  std::set<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
    closedir(d);
  }
  return tids;
}

// Datagrams the kernel dropped for a full receive buffer in this namespace.
uint64_t UdpReceiveBufferErrors() {
  std::ifstream in("/proc/net/snmp");
  std::string names, values, line;
  while (std::getline(in, line)) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value)
    if (name == "RcvbufErrors") return std::strtoull(value.c_str(), nullptr, 10);
  return 0;
}

// The jobs of one frame in stream order: the leader, runs of payload
// packets of one datagram size (the shorter last one ends its run), the
// trailer.
struct Job {
  uint32_t first;
  uint32_t count;
};
std::vector<Job> FrameJobs(const EncodedFrame& f) {
  const size_t n = f.packets.size();
  const size_t datagram = f.packets[1].second;
  const size_t perRun = std::min(kMaxSegments, kMaxSendBytes / datagram);
  std::vector<Job> jobs{{0, 1}};
  for (uint32_t id = 1; id + 1 < n;) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(perRun, n - 1 - id));
    jobs.push_back({id, count});
    id += count;
  }
  jobs.push_back({static_cast<uint32_t>(n - 1), 1});
  return jobs;
}

// Plays a camera without pacing: there is no rate, but a frame is begun
// only while at most kFramesAhead earlier ones are not yet finished by the
// receiver (delivered or lost), so the bench measures what the receiver
// takes instead of filling its socket buffer until resends come too late.
// Each frame goes out in stream order as
// jobs; a job's datagrams are written into a corked socket of its thread
// (the copy into the kernel, in parallel with the other threads) and
// released as one segmented send when the job's turn comes, so the
// receiver sees one camera's stream whatever the number of threads. With
// loss, a fixed share of each frame's packets (at pseudo-random places) is
// left out of the first send and sent again, with status 0x0100, when the
// receiver asks; the thread whose turn it is answers.
class FastSender {
 public:
  FastSender(uint32_t packetSize, int threads, int lossTenthsPercent, BenchLink* link)
      : m_frame(EncodeFrame(packetSize)),
        m_jobs(FrameJobs(m_frame)),
        m_threads(threads),
        m_lossTenths(lossTenthsPercent),
        m_link(link) {
    m_datagram = m_frame.packets[1].second;
    for (int i = 0; i < threads; ++i) m_workers.push_back(std::make_unique<Worker>(m_frame));
  }
  ~FastSender() { Stop(); }

  const EncodedFrame& Frame() const { return m_frame; }
  uint64_t Dropped() const { return m_dropped.load(); }
  uint64_t Resent() const { return m_resent.load(); }
  // Of all threads, once stopped.
  double CpuSeconds() const { return m_cpu; }
  // The port the camera's stream comes from (it takes the dummy bytes).
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(m_workers[0]->resendFd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool SegmentationWorks() const { return m_gsoOk.load(); }

  // `finished`: frames the receiver has delivered or lost so far.
  void Start(uint16_t destPort, int frames, std::function<uint64_t()> finished) {
    m_finished = std::move(finished);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Ip("127.0.0.1");
    to.sin_port = htons(destPort);
    m_frames = frames;
    for (auto& w : m_workers) {
      const int gso = static_cast<int>(m_datagram);
      if (::setsockopt(w->fd, SOL_UDP, UDP_SEGMENT, &gso, sizeof gso) != 0) m_gsoOk = false;
      ::connect(w->fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ::connect(w->resendFd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    for (int i = 0; i < m_threads; ++i)
      m_running.emplace_back([this, i] { Run(*m_workers[static_cast<size_t>(i)], i == 0); });
  }
  void Stop() {
    m_stop = true;
    for (auto& t : m_running)
      if (t.joinable()) t.join();
    m_running.clear();
  }

 private:
  struct Worker {
    explicit Worker(const EncodedFrame& f) : frame(f), resent(f) {
      fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      resendFd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = Ip("127.0.0.1");
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::bind(resendFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Worker() {
      ::close(fd);
      ::close(resendFd);
    }
    EncodedFrame frame;   // this thread's copy, block ids of `block`
    EncodedFrame resent;  // status 0x0100
    int fd;
    int resendFd;
    int block = -1;
    std::set<uint32_t> drops;  // of `block`
  };

  // The packet ids of frame k left out of its first send: the same for
  // every thread.
  std::set<uint32_t> DropsOf(int k) const {
    std::set<uint32_t> drops;
    if (m_lossTenths <= 0) return drops;
    const size_t n = m_frame.packets.size();
    const size_t count = std::max<size_t>(1, (n * static_cast<size_t>(m_lossTenths) + 500) / 1000);
    uint32_t state = 2654435761u * static_cast<uint32_t>(k);
    while (drops.size() < count) {
      state = state * 1664525u + 1013904223u;
      drops.insert((state >> 8) % static_cast<uint32_t>(n));
    }
    return drops;
  }

  void Resends(Worker& w) {
    if (!m_link) return;
    for (const auto& [b, first, last] : m_link->Take()) {
      w.resent.SetBlock(static_cast<uint16_t>(b), 0x0100);
      for (unsigned id = first; id <= last && id < w.resent.packets.size(); ++id) {
        const auto& [off, len] = w.resent.packets[id];
        ::send(w.resendFd, &w.resent.bytes[off], len, 0);
        m_resent.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  void Run(Worker& w, bool answersLast) {
    const double cpu0 = ThreadCpuSeconds();
    const uint64_t perFrame = m_jobs.size();
    const uint64_t total = perFrame * static_cast<uint64_t>(m_frames);
    for (;;) {
      const uint64_t my = m_next.fetch_add(1);
      if (my >= total || m_stop) break;
      const int k = static_cast<int>(my / perFrame) + 1;
      const Job& job = m_jobs[my % perFrame];
      while (m_finished() + kFramesAhead + 1 < static_cast<uint64_t>(k) && !m_stop) {
        // The turn's owner answers resends while the receiver catches up.
        if (m_ticket.load(std::memory_order_acquire) == my) Resends(w);
        std::this_thread::yield();
      }
      if (w.block != k) {
        w.frame.SetBlock(static_cast<uint16_t>((k - 1) % 65535 + 1), 0);
        w.drops = DropsOf(k);
        w.block = k;
      }
      // The copy into the kernel happens here, outside the turn.
      bool pending = false;
      for (uint32_t id = job.first; id < job.first + job.count; ++id) {
        if (w.drops.count(id)) {
          m_dropped.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        const auto& [off, len] = w.frame.packets[id];
        ::send(w.fd, &w.frame.bytes[off], len, MSG_MORE);
        pending = true;
      }
      while (m_ticket.load(std::memory_order_acquire) != my && !m_stop) std::this_thread::yield();
      Resends(w);
      if (pending) ::send(w.fd, nullptr, 0, 0);
      m_ticket.store(my + 1, std::memory_order_release);
    }
    // Resends of the last frames until the receiver is done.
    while (answersLast && !m_stop) {
      Resends(w);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::lock_guard<std::mutex> lock(m_cpuMutex);
    m_cpu += ThreadCpuSeconds() - cpu0;
  }

  EncodedFrame m_frame;
  std::vector<Job> m_jobs;
  size_t m_datagram = 0;
  int m_threads;
  int m_lossTenths;
  BenchLink* m_link;
  int m_frames = 0;
  std::function<uint64_t()> m_finished;
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::vector<std::thread> m_running;
  std::atomic<uint64_t> m_next{0};
  std::atomic<uint64_t> m_ticket{0};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_gsoOk{true};
  std::atomic<uint64_t> m_dropped{0};
  std::atomic<uint64_t> m_resent{0};
  std::mutex m_cpuMutex;
  double m_cpu = 0;
};

struct UnpacedRun {
  double seconds = 0;
  double receiverCpu = 0;  // the receive thread (or the plain loop)
  double senderCpu = 0;
  uint64_t completed = 0;
  uint64_t lost = 0;
  uint64_t datagrams = 0;
  uint64_t kernelDrops = 0;
  uint64_t senderDrops = 0;
  uint64_t resent = 0;
  bool segmentation = true;
  int receiveBuffer = 0;
};

// The same senders into a loop that only takes datagrams, 64 a call.
UnpacedRun PlainBatchReceive(uint32_t packetSize, int threads) {
  FastSender sender(packetSize, threads, 0, nullptr);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = Ip("127.0.0.1");
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int rcvbuf = 0xA00000;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const size_t perFrame = sender.Frame().packets.size();
  const uint64_t want = perFrame * kUnpacedFrames;
  constexpr size_t kBatch = 64;
  std::vector<uint8_t> bufs(kBatch * 9200);
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  for (size_t i = 0; i < kBatch; ++i) {
    iov[i] = {&bufs[i * 9200], 9200};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  UnpacedRun r;
  const uint64_t drops0 = UdpReceiveBufferErrors();
  std::atomic<uint64_t> got{0};
  sender.Start(ntohs(a.sin_port), kUnpacedFrames, [&] { return got.load() / perFrame; });
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  while (got.load() < want) {
    const int n = ::recvmmsg(fd, msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) break;  // the receive time-out: the senders are done
    got.fetch_add(static_cast<uint64_t>(n));
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.receiverCpu = ThreadCpuSeconds() - cpu0;
  sender.Stop();
  r.senderCpu = sender.CpuSeconds();
  r.datagrams = got;
  r.completed = got / perFrame;
  r.kernelDrops = UdpReceiveBufferErrors() - drops0;
  r.segmentation = sender.SegmentationWorks();
  ::close(fd);
  return r;
}

UnpacedRun GvspUnpacedReceive(uint32_t packetSize, int threads, int lossTenths) {
  BenchLink link;
  FastSender sender(packetSize, threads, lossTenths, &link);
  CFrameBucket bucket(6);
  CGVSPReceiverBySocket rx(&link, ZellComponent::Address("127.0.0.1", sender.Port()));
  rx.Open(static_cast<int>(packetSize - kHeaders));
  rx.OpenStream(bucket.GetBucketProducer());
  const std::set<pid_t> before = Tasks();
  rx.StartCapture();
  pid_t receiveThread = 0;
  for (pid_t t : Tasks())
    if (!before.count(t)) receiveThread = t;
  UnpacedRun r;
  r.receiveBuffer = rx.GetReceiveBufferSize();
  const uint64_t drops0 = UdpReceiveBufferErrors();
  const double rxCpu0 = TaskCpuSeconds(receiveThread);
  const auto t0 = Clock::now();
  const auto accounted = [&] { return rx.GetCount(GvspCount::FramesCompleted) + rx.GetLostCount(); };
  sender.Start(rx.GetGvspLocalPort(), kUnpacedFrames, accounted);
  const auto end = t0 + std::chrono::seconds(60);
  while (Clock::now() < end && accounted() < uint64_t{kUnpacedFrames})
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.receiverCpu = TaskCpuSeconds(receiveThread) - rxCpu0;
  sender.Stop();
  rx.StopCapture();
  r.senderCpu = sender.CpuSeconds();
  r.completed = rx.GetCount(GvspCount::FramesCompleted);
  r.lost = rx.GetLostCount();
  r.datagrams = rx.GetCount(GvspCount::PacketsReceived);
  r.kernelDrops = UdpReceiveBufferErrors() - drops0;
  r.senderDrops = sender.Dropped();
  r.resent = sender.Resent();
  r.segmentation = sender.SegmentationWorks();
  rx.CloseStream();
  return r;
}

// Receiver CPU per gigabyte of payload delivered.
double CpuPerGigabyte(const UnpacedRun& r) {
  const double gigabytes = static_cast<double>(r.completed) * kFrameBytes / 1e9;
  return gigabytes > 0 ? r.receiverCpu / gigabytes : 0;
}

void BM_LoopbackUnpaced(benchmark::State& state) {
  if (!g_privateNet) {
    state.SkipWithError("needs a private network namespace");
    return;
  }
  const uint32_t packetSize = static_cast<uint32_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const int lossTenths = static_cast<int>(state.range(2));
  UnpacedRun plain, r;
  for (auto _ : state) {
    // The baseline right before, under the same load.
    plain = PlainBatchReceive(packetSize, threads);
    r = GvspUnpacedReceive(packetSize, threads, lossTenths);
  }
  if (!r.segmentation) state.SkipWithError("the kernel refuses UDP_SEGMENT");
  const double frames = static_cast<double>(r.completed);
  const double gbps = frames * kFrameBytes * 8 / 1e9 / r.seconds;
  const double plainGbps = static_cast<double>(plain.completed) * kFrameBytes * 8 / 1e9 / plain.seconds;
  state.counters["payload_Gbps"] = gbps;
  state.counters["frames_completed"] = frames;
  state.counters["lost_frames"] = static_cast<double>(r.lost);
  state.counters["all_completed"] = r.completed == uint64_t{kUnpacedFrames} ? 1 : 0;
  state.counters["rx_cpu_s_per_GB"] = CpuPerGigabyte(r);
  state.counters["rx_cpu_share"] = r.receiverCpu / r.seconds;
  state.counters["sender_cpu_share"] = r.senderCpu / r.seconds;
  state.counters["plain_Gbps"] = plainGbps;
  state.counters["plain_cpu_s_per_GB"] = CpuPerGigabyte(plain);
  state.counters["x_plain_rate"] = plainGbps > 0 ? gbps / plainGbps : 0;
  state.counters["x_plain_cpu"] = CpuPerGigabyte(plain) > 0 ? CpuPerGigabyte(r) / CpuPerGigabyte(plain) : 0;
  state.counters["kernel_drops"] = static_cast<double>(r.kernelDrops);
  state.counters["sender_drops"] = static_cast<double>(r.senderDrops);
  state.counters["resent"] = static_cast<double>(r.resent);
  state.counters["rcvbuf_MB"] = r.receiveBuffer / 1e6;
}
BENCHMARK(BM_LoopbackUnpaced)
    ->ArgNames({"packet", "senders", "loss_tenths_pct"})
    ->Args({9000, 1, 0})
    ->Args({9000, 2, 0})
    ->Args({9000, 4, 0})
    ->Args({1500, 1, 0})
    ->Args({1500, 2, 0})
    ->Args({1500, 4, 0})
    ->Args({9000, 1, 5})
    ->Args({9000, 2, 5})
    ->Args({1500, 1, 5})
    ->Args({1500, 2, 5})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
