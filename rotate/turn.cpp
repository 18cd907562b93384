#include "rotate/turn.h"

#include <cmath>

#include "rotate/constants.h"

namespace veerix {

Turn turnFromDegrees(double degrees)
{
    const double radians = degrees * kPi / 180.0;
    return Turn{std::cos(radians), std::sin(radians)};
}

}  // namespace veerix
