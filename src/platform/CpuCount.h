// How many CPUs this process may keep busy at once: the CPUs of its affinity
// mask, limited by a cgroup CPU quota where one is set (cgroup v2 "cpu.max",
// v1 "cpu.cfs_quota_us" over "cpu.cfs_period_us"). Workers sized by it never
// outnumber what the scheduler will run side by side.
#pragma once

#include <cstdint>
#include <string>

namespace tavo::platform {

// Where the cgroup files are read from; tests point them at a directory of
// their own. v1 controllers are mounted at <root>/<controllers> (or
// <root>/cpu), v2 at <root> (or <root>/unified on a hybrid system).
struct CpuCountSources {
  std::string procSelfCgroup = "/proc/self/cgroup";
  std::string cgroupRoot = "/sys/fs/cgroup";
};

// CPUs that `quota` per `period` microseconds keep busy, rounded up; 0 when
// the pair sets no limit (a quota or period of 0 or less).
int CpusOfQuota(int64_t quota, int64_t period);

// The smallest CPU quota set on the process's cgroup or any cgroup above
// it, in CPUs; 0 when none is set or none can be read.
int CgroupCpuLimit(const CpuCountSources& sources);

// CPUs in the calling thread's affinity mask; 0 when it cannot be read.
int AffinityCpuCount();

// At least 1: `maskCpus` (0: unknown, taken as 1) limited by `quotaCpus`
// (0: no quota).
int UsableCpus(int maskCpus, int quotaCpus);

// The process's own: the calling thread's affinity mask, and the quota of
// the default sources read once per process.
int UsableCpuCount();

}  // namespace tavo::platform
