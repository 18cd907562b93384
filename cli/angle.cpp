#include "cli/angle.h"

#include <cmath>
#include <cstdlib>

namespace veerix {

bool parseAngle(const char* word, double& degrees)
{
    char* end = nullptr;
    degrees = std::strtod(word, &end);
    // Nothing read means no number at all: reading such a word as 0 degrees
    // would turn words in the wrong place, like a path, into a silent copy.
    return end != word && std::isfinite(degrees);
}

}  // namespace veerix
