// The numbers that fix every output byte, defined once.
#pragma once

namespace veerix {

// The angle's conversion to radians uses this value, not the double nearest
// to pi: it is part of what fixes every output byte.
inline constexpr double kPi = 3.14159265359;

}  // namespace veerix
