/*
 * Holds coordinate pairs that start at the origin; only the integer pair defines equality here.
 */
#pragma once

#include <cstdint>

namespace veerix {

struct IntPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const IntPoint&, const IntPoint&) = default;
};

struct RealPoint {
    double x = 0.0;
    double y = 0.0;
};

}  // namespace veerix
