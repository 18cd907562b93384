// The cosine and sine of a turn given in degrees.
#pragma once

namespace veerix {

struct Turn {
    double c = 1.0;  // cosine
    double s = 0.0;  // sine
};

// For a finite angle in degrees, counter-clockwise.
Turn turnFromDegrees(double degrees);

}  // namespace veerix
