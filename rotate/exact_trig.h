// Sine and cosine, correctly rounded to nearest for every double, computed
// with integer arithmetic alone: the same bits on every machine, whatever
// its C library.
#pragma once

namespace veerix {

struct SineCosine {
    double sine = 0.0;
    double cosine = 1.0;
};

// The doubles nearest to the exact sin x and cos x (x in radians). An
// infinite or NaN x gives NaN for both.
SineCosine exactSineCosine(double x);

// What exactSineCosine did for x, for the tests: the result, the working
// precision in bits that settled the rounding of both values (0 where no
// series was needed), and whether it was settled. Unsettled (not seen for
// any double) means the widest working precision still could not tell on
// which side of a rounding boundary the exact value lies; the result is then
// the nearest double to that last approximation.
struct SineCosineTrace {
    SineCosine value;
    int precisionBits = 0;
    bool settled = true;
};
SineCosineTrace traceExactSineCosine(double x);

// The same at one working precision alone, without the retry (128 to 1536
// bits, in steps of 64): for the tests, which check that every precision's
// arithmetic settles only what it gets right.
SineCosineTrace traceSineCosineAtPrecision(double x, int precisionBits);

}  // namespace veerix
