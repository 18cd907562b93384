// The processor count on a POSIX system: Linux's affinity mask
// (sched_getaffinity) and cgroup v2 CPU quota (cpu.max of the process's
// cgroup and its ancestors) where the build has them; elsewhere, and in the
// portable build (VEERIX_LINUX_EXTRAS=OFF), the processors online in place
// of the mask, and no quota files to read.
#include <fcntl.h>
#include <unistd.h>
#if VEERIX_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <thread>

#include "system/processors.h"

namespace veerix {

namespace {

// A small file of the kernel's, whole; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || text.size() > (std::size_t{1} << 20)) {
            close(descriptor);
            return got == 0 ? std::optional<std::string>(text) : std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The processors in the affinity mask, or 0 when it cannot be had. The mask
// is asked for in a set large enough for the machine's processor numbers.
std::int64_t affinityProcessors()
{
#if !VEERIX_HAVE_SCHED_GETAFFINITY
    // POSIX has no call for it: the processors online count instead.
    return 0;
#else
    for (std::size_t processors = 1024; processors <= (std::size_t{1} << 22); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) {
            return 0;
        }
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0 || errno != EINVAL) {
            return count;
        }
    }
    return 0;
#endif
}

}  // namespace

std::optional<std::int64_t> cgroupQuotaProcessors(const CgroupMount& mount, const std::string& cgroupPath)
{
    // Below a mount of part of the hierarchy, the path is the part past its root.
    std::string relative = cgroupPath;
    if (mount.root != "/" && relative.compare(0, mount.root.size(), mount.root) == 0) {
        relative.erase(0, mount.root.size());
    }
    std::optional<std::int64_t> smallest;
    for (;;) {
        if (const std::optional<std::string> cpuMax = readSmallFile(mount.mountPoint + relative + "/cpu.max")) {
            if (const std::optional<std::int64_t> quota = processorsOfCpuMax(*cpuMax)) {
                smallest = smallest ? std::min(*smallest, *quota) : *quota;
            }
        }
        const std::size_t slash = relative.rfind('/');
        if (slash == std::string::npos || relative.empty()) {
            return smallest;
        }
        relative.erase(slash);
    }
}

std::int32_t usableProcessorCount()
{
    std::int64_t processors = affinityProcessors();
    if (processors <= 0) {
        processors = std::thread::hardware_concurrency();
    }
    const std::optional<std::string> cgroup = readSmallFile("/proc/self/cgroup");
    const std::optional<std::string> mounts = readSmallFile("/proc/self/mountinfo");
    if (cgroup && mounts) {
        const std::optional<std::string> path = cgroupV2PathOf(*cgroup);
        const std::optional<CgroupMount> mount = cgroupV2MountOf(*mounts);
        if (path && mount) {
            if (const std::optional<std::int64_t> quota = cgroupQuotaProcessors(*mount, *path)) {
                processors = processors <= 0 ? *quota : std::min(processors, *quota);
            }
        }
    }
    return processors < 1 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(processors, INT32_MAX));
}

}  // namespace veerix
