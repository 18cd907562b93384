// How many processors this process may run on: the thread count that
// VEERIX_THREADS=0 asks for. At least 1.
#pragma once

#include <cstdint>

namespace veerix {

std::int32_t usableProcessorCount();

}  // namespace veerix
