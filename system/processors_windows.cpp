// The processor count on Windows: the bits of the process's affinity mask,
// which `start /affinity` or a job object may narrow. Windows has no cgroup
// quota to read; a job's CPU rate limit slows the threads rather than
// forbidding processors, so it is not counted.
#include <windows.h>

#include <bitset>

#include "system/processors.h"

namespace veerix {

std::int32_t usableProcessorCount()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) {
        return 1;
    }
    return static_cast<std::int32_t>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
}

}  // namespace veerix
