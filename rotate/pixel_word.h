// A pixel as one 32-bit word: how the fast paths compare and move pixels.
#pragma once

#include <cstdint>
#include <cstring>

#include "format/pixel.h"

namespace veerix {

// The three colour bytes at bgr (blue, green, red) as a word, blue lowest,
// the fourth byte cleared. Reads four bytes: a pixel of PixelRows with slack
// may be read so (kPixelRowsSlack), and so may a Pixel, whose reserved byte
// is dropped.
inline std::uint32_t pixelWord(const void* bgr)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bgr, sizeof word);
    return word & 0xFFFFFFu;
}

// A word that no pixelWord gives: its fourth byte is set.
inline constexpr std::uint32_t kNoPixelWord = 0xFFFFFFFFu;

}  // namespace veerix
