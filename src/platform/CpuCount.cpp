#include "platform/CpuCount.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Log.h"

namespace tavo::platform {

namespace {

constexpr int kMaskCpusLast = 1 << 16;  // larger masks than this are not asked for

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A whole decimal number of the text (sign allowed, nothing after it).
bool ParseInt64(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

// The first line of a file, without its end; false when it cannot be read.
bool ReadFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  if (!in || !std::getline(in, *line)) return false;
  return true;
}

void LogUnreadable(const std::string& path, const std::string& text) {
  TLOG_Q("cgroup file %s holds no quota: \"%s\"\n", path.c_str(), text.c_str());
}

// cgroup v2: "max <period>" sets no limit, "<quota> <period>" does.
int QuotaOfCpuMax(const std::string& dir) {
  const std::string path = dir + "/cpu.max";
  std::string line;
  if (!ReadFirstLine(path, &line)) return 0;
  std::istringstream words(line);
  std::string quota, period, rest;
  words >> quota >> period;
  int64_t q = 0, p = 0;
  if (quota == "max") return 0;
  if (!ParseInt64(quota, &q) || !ParseInt64(period, &p) || (words >> rest)) {
    LogUnreadable(path, line);
    return 0;
  }
  return CpusOfQuota(q, p);
}

// cgroup v1: a quota of -1 sets no limit.
int QuotaOfCfs(const std::string& dir) {
  const std::string quotaPath = dir + "/cpu.cfs_quota_us", periodPath = dir + "/cpu.cfs_period_us";
  std::string quota, period;
  if (!ReadFirstLine(quotaPath, &quota)) return 0;
  int64_t q = 0, p = 0;
  if (!ParseInt64(quota, &q)) {
    LogUnreadable(quotaPath, quota);
    return 0;
  }
  if (q < 0) return 0;
  if (!ReadFirstLine(periodPath, &period) || !ParseInt64(period, &p)) {
    LogUnreadable(periodPath, period);
    return 0;
  }
  return CpusOfQuota(q, p);
}

// The smallest limit on `path` below `base` and on every cgroup above it,
// up to `base` itself (a container may see its own cgroup as the root).
int SmallestOnPath(const std::string& base, std::string path, int (*quotaOf)(const std::string&)) {
  int smallest = 0;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string dir = path == "/" || path.empty() ? base : base + path;
    const int cpus = quotaOf(dir);
    if (cpus > 0 && (smallest == 0 || cpus < smallest)) smallest = cpus;
    if (path == "/" || path.empty()) return smallest;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
}

bool HasController(const std::string& list, const char* name) {
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ','))
    if (item == name) return true;
  return false;
}

int Smaller(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

}  // namespace

int CpusOfQuota(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return cpus > INT_MAX ? INT_MAX : static_cast<int>(cpus);
}

// /proc/self/cgroup: "<id>:<controllers>:<path>" per hierarchy; the v2 one
// is "0::<path>".
int CgroupCpuLimit(const CpuCountSources& sources) {
  std::ifstream in(sources.procSelfCgroup);
  if (!in) return 0;
  const std::string& root = sources.cgroupRoot;
  int limit = 0;
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    // A cgroup outside this namespace's root: only the root is in view.
    if (path.find("/..") != std::string::npos) path = "/";
    if (id == "0" && controllers.empty()) {
      const std::string base = Exists(root + "/cgroup.controllers") ? root : root + "/unified";
      limit = Smaller(limit, SmallestOnPath(base, path, QuotaOfCpuMax));
    } else if (HasController(controllers, "cpu")) {
      const std::string named = root + "/" + controllers;
      const std::string base = Exists(named) ? named : root + "/cpu";
      limit = Smaller(limit, SmallestOnPath(base, path, QuotaOfCfs));
    }
  }
  return limit;
}

int AffinityCpuCount() {
  cpu_set_t set;  // 1024 CPUs: no allocation on the way of a frame
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  if (errno != EINVAL) return 0;  // EINVAL: the kernel's mask is larger
  for (int cpus = 2 * CPU_SETSIZE; cpus <= kMaskCpusLast; cpus *= 2) {
    cpu_set_t* larger = CPU_ALLOC(cpus);
    if (!larger) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    const int rc = sched_getaffinity(0, bytes, larger);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, larger) : 0;
    const int error = rc == 0 ? 0 : errno;
    CPU_FREE(larger);
    if (rc == 0) return count;
    if (error != EINVAL) return 0;
  }
  return 0;
}

int UsableCpus(int maskCpus, int quotaCpus) {
  int cpus = maskCpus > 0 ? maskCpus : 1;
  if (quotaCpus > 0 && quotaCpus < cpus) cpus = quotaCpus;
  return cpus;
}

int UsableCpuCount() {
  static const int quota = CgroupCpuLimit(CpuCountSources{});
  return UsableCpus(AffinityCpuCount(), quota);
}

}  // namespace tavo::platform
