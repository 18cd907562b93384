// The version, shown by the banner; CMake and the man page take theirs from
// the line below.
#pragma once

namespace veerix {

inline constexpr double kVersion = 1.0;  // VEERIX_VERSION 1.0.0

}  // namespace veerix
