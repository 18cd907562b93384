// The version, shown by the banner as 1.00. CMakeLists.txt reads the project's
// version from the comment on the same line (and checks that the man page
// names it), so the two change together.
#pragma once

namespace veerix {

inline constexpr double kVersion = 1.0;  // VEERIX_VERSION 1.0.0

}  // namespace veerix
