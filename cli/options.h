// The option words after the output path: -m (mode), -b (background), -d (blend).
#pragma once

#include <cstdint>
#include <optional>

#include "image/pixel.h"
#include "veerix/types.hpp"

namespace veerix {

// Fills mode, background and (when a -d word is given) blend from the words
// from index 4 on. Prints the report of the first problem and returns false;
// the caller then prints the usage text.
bool parseOptions(int argumentCount, const char* const* arguments, std::int32_t& mode, Pixel& background, Pixel& blend);

// One -b or -d word: its three numbers as red, green and blue.
std::optional<Pixel> parseColorOption(const char* word, char* errorText);

// Skips to the next run of digits from position, reads it into component and
// leaves position after it.
bool parseColorComponent(const char* word, std::int32_t& position, std::uint8_t& component, char* errorText);

void printInvalidArgument(const char* word, const char* reason);

// A thread count: a whole number from 0 to kMaxThreads (veerix/types.hpp), digits only.
bool parseThreadCount(const char* value, std::int32_t& threads);

}  // namespace veerix
