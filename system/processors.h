// How many processors a rotation may use, for a thread count of 0: those its
// affinity mask allows, and no more than its control group's CPU quota
// grants. The counting lives in a platform file (processors_posix.cpp,
// processors_windows.cpp); the parsing of what the system reports is plain
// text work, in processors.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veerix {

// The processors this process may run on now, at least 1.
std::int32_t usableProcessorCount();

// The processors a cgroup v2 cpu.max grants ("QUOTA PERIOD", both in
// microseconds): ceil(QUOTA / PERIOD), at least 1. Nothing for "max" (no
// quota) or for text in another form.
std::optional<std::int64_t> processorsOfCpuMax(std::string_view cpuMax);

// The process's cgroup v2 path (the "0::PATH" line of /proc/self/cgroup),
// or nothing when it has none.
std::optional<std::string> cgroupV2PathOf(std::string_view procSelfCgroup);

// Where the cgroup v2 hierarchy is mounted, and the path of the cgroup at
// that mount's root, from /proc/self/mountinfo; nothing when it is not.
struct CgroupMount {
    std::string mountPoint;
    std::string root;
};
std::optional<CgroupMount> cgroupV2MountOf(std::string_view mountInfo);

// The smallest quota (processorsOfCpuMax) of the cgroup at cgroupPath and of
// each of its ancestors, read from the cpu.max files under the hierarchy
// mounted as mount; nothing when none of them sets one.
std::optional<std::int64_t> cgroupQuotaProcessors(const CgroupMount& mount, const std::string& cgroupPath);

}  // namespace veerix
