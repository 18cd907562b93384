// One pixel as every path holds it: blue, green, red and a reserved byte.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "veerix/types.hpp"

namespace veerix {

// What the byte-level code (pixels loaded as 32-bit words, sizes in size_t)
// takes for granted.
static_assert(CHAR_BIT == 8, "bytes are 8 bits");
static_assert(sizeof(std::size_t) == 8, "size_t is 64 bits");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are loaded as little-endian words");

struct Pixel {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;  // no colour meaning; 0 in every pixel we produce

    // Equal only when all four bytes are: the background-aware samplers rely on it.
    friend bool operator==(const Pixel&, const Pixel&) = default;
};
static_assert(sizeof(Pixel) == 4, "a Pixel is four bytes");

// The engine's pixel of a colour as the settings give it.
constexpr Pixel pixelOf(Colour colour)
{
    return Pixel{colour.blue, colour.green, colour.red, 0};
}

}  // namespace veerix
