// On Windows the processors this process may use are the bits of its
// affinity mask, which `start /affinity` or a job object may narrow.
#include <windows.h>

#include <bitset>

#include "cli/processor_count.h"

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
