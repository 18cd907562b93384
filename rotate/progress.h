// How the rotation reports its progress: after each finished band of canvas
// rows, the rows done so far and the rows in all. The calls come in order, from
// the thread that called the rotation, and the last one has done == total.
// The report answers whether to go on: false stops the rotation, which then
// computes nothing further.
#pragma once

#include <cstdint>
#include <functional>

namespace veerix {

using ProgressReport = std::function<bool(std::int32_t done, std::int32_t total)>;

}  // namespace veerix
