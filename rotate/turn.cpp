#include "rotate/turn.h"

#include <cmath>

#include "rotate/exact_trig.h"

namespace veerix {

Turn turnFromDegrees(double degrees)
{
    // fmod is exact, so this holds for every whole multiple of 90, however
    // large, and for -0.
    if (std::fmod(degrees, 90.0) == 0.0) {
        const double quarter = std::fmod(degrees, 360.0);  // 0, +-90, +-180 or +-270
        if (quarter == 0.0) {
            return Turn{1.0, 0.0};
        }
        if (quarter == 90.0 || quarter == -270.0) {
            return Turn{0.0, 1.0};
        }
        if (quarter == 180.0 || quarter == -180.0) {
            return Turn{-1.0, 0.0};
        }
        return Turn{0.0, -1.0};  // 270 or -90
    }
    double product = degrees * kConversionPi;
    if (!std::isfinite(product)) {
        // Beyond about 5.7e307 degrees the product overflows. A full turn
        // changes nothing, so the angle is first reduced (exactly) to less
        // than one turn; smaller angles keep their literal conversion.
        product = std::fmod(degrees, 360.0) * kConversionPi;
    }
    const double radians = product / 180.0;
    // The correctly rounded values, not the C library's: those differ in
    // the last bit between libraries and machines, and that bit can move
    // output pixels.
    const SineCosine exact = exactSineCosine(radians);
    return Turn{exact.cosine, exact.sine};
}

}  // namespace veerix
