// The cosine and sine of the angle the picture is turned by.
#pragma once

namespace veerix {

struct Turn {
    double c = 1.0;  // cosine
    double s = 0.0;  // sine
};

// The turn for an angle in degrees (finite), counter-clockwise.
//
// Whole multiples of 90 degrees give exact values (0 and +-1): the angle's
// conversion to radians uses 3.14159265359, a little more than pi, so cos 90
// would otherwise come out near -1e-13 instead of 0 and a quarter turn would
// land its positions a hair below whole pixels, which truncation turns into
// the pixel before. Every other angle is converted literally,
// degrees * 3.14159265359 / 180.0, and takes the correctly rounded cos and
// sin of that (rotate/exact_trig.h), the same on every machine; only where
// degrees * 3.14159265359 overflows is the angle first reduced with
// fmod(degrees, 360), so that every finite angle has a turn.
Turn turnFromDegrees(double degrees);

}  // namespace veerix
