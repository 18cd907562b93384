#include "cli/angle.h"

#include <cmath>
#include <cstdlib>

namespace veerix {

bool parseAngle(const char* word, double& degrees)
{
    char* end = nullptr;
    const double value = std::strtod(word, &end);
    if (end == word || !std::isfinite(value)) {
        return false;
    }
    degrees = value;
    return true;
}

}  // namespace veerix
