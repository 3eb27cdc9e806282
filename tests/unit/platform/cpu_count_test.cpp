// TEST_LABELS: unit
// TEST_TIMEOUT: 60
//
// The CPU count: a quota in CPUs, cgroup v1 and v2 quota files read from a
// directory tree laid out as the kernel lays it out, the smallest quota on
// the cgroup's path, the affinity mask of the calling thread.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "platform/CpuCount.h"

namespace {

using tavo::platform::CgroupCpuLimit;
using tavo::platform::CpuCountSources;
using tavo::platform::CpusOfQuota;
using tavo::platform::UsableCpus;

// Pins the arithmetic of a CPU quota first, then feeds it from quota files and from the thread's
// affinity mask. The pure functions are checked against tables of numbers. The file-reading test
// builds a fresh CgroupTree for each row, hands its CpuCountSources to CgroupCpuLimit and compares
// both the count and what was logged. The last test changes the real mask of the calling thread,
// so it has to put the old one back before later tests run on that thread.
TEST(CpuCount, QuotaInCpus) {
  // A part of a CPU counts as a whole one: 150000 / 100000 is 1.5 and gives 2, and 1 / 100000
  // still gives 1. A result of 0 means no limit, which is what a quota of 0 or -1 and a period of
  // 0 or below give. A quotient too large for int is held at INT_MAX.
  const struct {
    int64_t quota, period;
    int cpus;
  } rows[] = {
      {100000, 100000, 1}, {150000, 100000, 2}, {1, 100000, 1},   {20000, 100000, 1}, {800000, 100000, 8},
      {0, 100000, 0},      {-1, 100000, 0},     {100000, 0, 0},   {100000, -5, 0},
      {INT64_MAX, 1, INT_MAX},
  };
  for (const auto& r : rows) EXPECT_EQ(CpusOfQuota(r.quota, r.period), r.cpus) << r.quota << " / " << r.period;
}

TEST(CpuCount, MaskLimitedByQuota) {
  // The smaller of mask and quota wins, but a quota of 0 sets no limit, so {4, 0} stays 4. The
  // result has a floor of 1: an empty mask gives 1 with or without a quota.
  const struct {
    int mask, quota, cpus;
  } rows[] = {{4, 0, 4}, {4, 2, 2}, {2, 8, 2}, {1, 1, 1}, {0, 0, 1}, {0, 3, 1}, {15, 15, 15}};
  for (const auto& r : rows) EXPECT_EQ(UsableCpus(r.mask, r.quota), r.cpus) << r.mask << ", " << r.quota;
}

// A cgroup tree under a temporary root, and the process's cgroup file.
class CgroupTree {
 public:
  // mkdtemp writes the final name over the X's, so the template has to be a writable array. Only
  // the fs directory is made here; the process's cgroup file is absent until Put writes it, which
  // the "no cgroup file" row relies on.
  CgroupTree() {
    char name[] = "/tmp/tavo_cgroup_XXXXXX";
    if (mkdtemp(name)) dir_ = name;
    sources.procSelfCgroup = dir_ + "/self_cgroup";
    sources.cgroupRoot = dir_ + "/fs";
    Mkdirs("/fs");
  }
  ~CgroupTree() {
    // FTW_DEPTH visits a directory after its contents, so remove() finds it empty. FTW_PHYS keeps
    // the walk from following symbolic links out of the tree.
    if (!dir_.empty())
      nftw(dir_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  // The destructor deletes the directory, so a copy would take it away from the other object.
  CgroupTree(const CgroupTree&) = delete;
  CgroupTree& operator=(const CgroupTree&) = delete;

  // A file below the root ("/fs/..." or "/self_cgroup"), its directories made.
  void Put(const std::string& path, const std::string& text) {
    // For "/self_cgroup" the last slash is at 0, the directory part is empty and Mkdirs makes
    // nothing.
    Mkdirs(path.substr(0, path.rfind('/')));
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the tested code reads it.
    std::ofstream(dir_ + path) << text;
  }

  CpuCountSources sources;

 private:
  // Makes each directory of the path in turn, parents first. The result of mkdir is ignored
  // because files of one row share directories that already exist.
  void Mkdirs(const std::string& path) {
    std::string at = dir_;
    // Starts past the leading slash. For "/fs/app" the first turn finds the slash at 3 and makes
    // "/fs", the second finds none and makes the whole path.
    size_t from = 1;
    while (from <= path.size()) {
      const size_t next = path.find('/', from);
      at = dir_ + path.substr(0, next);
      ::mkdir(at.c_str(), 0755);
      if (next == std::string::npos) break;
      from = next + 1;
    }
  }
  std::string dir_;
};

TEST(CpuCount, CgroupQuotas) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // Some rows hold a decoy that a wrong lookup would pick up: the cpuacct files give 1 where the
  // cpu line leads to 4, and /other/cpu.max lies beside the root and would give 1 where the root's
  // own file gives 3.
  const struct {
    const char* what;
    Files files;
    // 0 stands for no quota found, whether none is set or the text could not be used.
    int cpus;
    // Text that the log must contain, or null when the lookup must log nothing at all. Absent
    // files and a period of 0 are quiet; a value that does not parse is reported.
    const char* logged;
  } rows[] = {
      {"v2: cpu.max of the process's cgroup, rounded up",
       {{"/self_cgroup", "0::/app/cam\n"}, {"/fs/cgroup.controllers", "cpu\n"}, {"/fs/app/cam/cpu.max", "150000 100000\n"}},
       2, nullptr},
      {"v2: a parent's quota holds where the cgroup sets none",
       {{"/self_cgroup", "0::/app/cam\n"},
        {"/fs/cgroup.controllers", "cpu\n"},
        {"/fs/app/cam/cpu.max", "max 100000\n"},
        {"/fs/app/cpu.max", "50000 100000\n"}},
       1, nullptr},
      {"v2: the smallest quota on the path",
       {{"/self_cgroup", "0::/a/b/c\n"},
        {"/fs/cgroup.controllers", "cpu\n"},
        {"/fs/a/b/c/cpu.max", "400000 100000\n"},
        {"/fs/a/b/cpu.max", "300000 100000\n"},
        {"/fs/a/cpu.max", "600000 100000\n"}},
       3, nullptr},
      {"v2: no quota anywhere",
       {{"/self_cgroup", "0::/app\n"}, {"/fs/cgroup.controllers", "cpu\n"}, {"/fs/app/cpu.max", "max 100000\n"}},
       0, nullptr},
      {"v2 of a container: its own cgroup is the root",
       {{"/self_cgroup", "0::/\n"}, {"/fs/cgroup.controllers", "cpu\n"}, {"/fs/cpu.max", "200000 100000\n"}}, 2,
       nullptr},
      {"v2 on a hybrid system: the unified mount",
       {{"/self_cgroup", "1:cpu:/\n0::/user\n"}, {"/fs/unified/user/cpu.max", "300000 100000\n"}}, 3, nullptr},
      {"v1: cpu,cpuacct hierarchy",
       {{"/self_cgroup", "4:cpu,cpuacct:/docker/x\n"},
        {"/fs/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "250000\n"},
        {"/fs/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
       3, nullptr},
      {"v1: quota -1 sets none",
       {{"/self_cgroup", "4:cpu,cpuacct:/\n"},
        {"/fs/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/fs/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       0, nullptr},
      {"v1: the cpu controller mounted at cpu",
       {{"/self_cgroup", "2:cpuacct:/\n1:cpu:/svc\n"},
        {"/fs/cpu/svc/cpu.cfs_quota_us", "400000\n"},
        {"/fs/cpu/svc/cpu.cfs_period_us", "100000\n"},
        {"/fs/cpuacct/cpu.cfs_quota_us", "100000\n"},
        {"/fs/cpuacct/cpu.cfs_period_us", "100000\n"}},
       4, nullptr},
      {"v1 of a container: its path is not below the mount, the mount is its cgroup",
       {{"/self_cgroup", "4:cpu,cpuacct:/docker/abc\n"},
        {"/fs/cpu,cpuacct/cpu.cfs_quota_us", "200000\n"},
        {"/fs/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2, nullptr},
      {"v1 and v2 both set: the smaller",
       {{"/self_cgroup", "3:cpu:/\n0::/\n"},
        {"/fs/cgroup.controllers", "cpu\n"},
        {"/fs/cpu.max", "200000 100000\n"},
        {"/fs/cpu/cpu.cfs_quota_us", "300000\n"},
        {"/fs/cpu/cpu.cfs_period_us", "100000\n"}},
       2, nullptr},
      {"v2: a cpu.max that does not parse",
       {{"/self_cgroup", "0::/\n"}, {"/fs/cgroup.controllers", "cpu\n"}, {"/fs/cpu.max", "lots 100000\n"}}, 0,
       "holds no quota"},
      {"v2: a cpu.max with more than two fields",
       {{"/self_cgroup", "0::/\n"}, {"/fs/cgroup.controllers", "cpu\n"}, {"/fs/cpu.max", "100000 100000 7\n"}}, 0,
       "holds no quota"},
      {"v2: period 0", {{"/self_cgroup", "0::/\n"}, {"/fs/cgroup.controllers", "cpu\n"}, {"/fs/cpu.max", "100000 0\n"}},
       0, nullptr},
      {"v1: a period that does not parse",
       {{"/self_cgroup", "1:cpu:/\n"}, {"/fs/cpu/cpu.cfs_quota_us", "100000\n"}, {"/fs/cpu/cpu.cfs_period_us", "\n"}},
       0, "holds no quota"},
      {"lines that are not cgroup lines",
       {{"/self_cgroup", "garbage\n1:cpu\n1:cpu:relative\n"},
        {"/fs/cpu/cpu.cfs_quota_us", "100000\n"},
        {"/fs/cpu/cpu.cfs_period_us", "100000\n"}},
       0, nullptr},
      {"v2: a cgroup outside the namespace's root: the root's quota",
       {{"/self_cgroup", "0::/../other\n"},
        {"/fs/cgroup.controllers", "cpu\n"},
        {"/fs/cpu.max", "300000 100000\n"},
        {"/other/cpu.max", "100000 100000\n"}},
       3, nullptr},
      {"no cgroup file", {}, 0, nullptr},
  };
  for (const auto& r : rows) {
    // A new tree for each row, so that files of an earlier row cannot supply a quota.
    CgroupTree tree;
    for (const auto& f : r.files) tree.Put(f.first, f.second);
    tavo_test::LogCapture log;
    EXPECT_EQ(CgroupCpuLimit(tree.sources), r.cpus) << r.what;
    if (r.logged) {
      EXPECT_TRUE(log.Contains(r.logged)) << r.what;
    } else {
      EXPECT_TRUE(log.Lines().empty()) << r.what;
    }
  }
}

// The mask of the calling thread, pinned to one CPU and back.
TEST(CpuCount, AffinityOfTheCallingThread) {
  cpu_set_t original;
  // Pid 0 means the calling thread. The test stops here on failure, since without the old mask it
  // could not restore anything.
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(tavo::platform::AffinityCpuCount(), CPU_COUNT(&original));
  // Takes the first CPU the thread may use instead of CPU 0, which a container's CPU set may
  // exclude; pinning to an excluded CPU would fail.
  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(tavo::platform::AffinityCpuCount(), 1);
  // Holds under any quota of the machine: a quota can only lower the count, and one CPU is already
  // the floor.
  EXPECT_EQ(tavo::platform::UsableCpuCount(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  // At most, not equal, because a cgroup quota on the machine running the test may be smaller than
  // the mask.
  EXPECT_LE(tavo::platform::UsableCpuCount(), CPU_COUNT(&original));
}

}  // namespace
