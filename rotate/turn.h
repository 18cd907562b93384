// The cosine and sine of the angle the picture is turned by.
#pragma once

namespace veerix {

// The number the angle's conversion to radians takes for pi,
// degrees * kConversionPi / 180. It is not the double nearest to pi but a
// little more, and it is part of what fixes every output byte.
inline constexpr double kConversionPi = 3.14159265359;

struct Turn {
    double c = 1.0;  // cosine
    double s = 0.0;  // sine
};

// The turn for an angle in degrees (finite), counter-clockwise.
//
// Whole multiples of 90 degrees give exact values (0 and +-1): the angle's
// conversion to radians uses kConversionPi, a little more than pi, so cos 90
// would otherwise come out near -1e-13 instead of 0 and a quarter turn would
// land its positions a hair below whole pixels, which truncation turns into
// the pixel before. Every other angle is converted literally,
// degrees * kConversionPi / 180.0, and takes the correctly rounded cos and
// sin of that (rotate/exact_trig.h), the same on every machine; only where
// degrees * kConversionPi overflows is the angle first reduced with
// fmod(degrees, 360), so that every finite angle has a turn.
Turn turnFromDegrees(double degrees);

}  // namespace veerix
