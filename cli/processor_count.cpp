/*
 * Takes the standard library's processor count, reading its 0 (not known) as 1.
 */
#include <thread>

#include "cli/processor_count.h"

namespace veerix {

std::int32_t usableProcessorCount()
{
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : static_cast<std::int32_t>(processors);
}

}  // namespace veerix
