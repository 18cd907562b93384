// The option words after the output path: -m (mode), -b (background), -d (blend).
#pragma once

#include <cstdint>
#include <optional>

#include "image/image.h"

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

// Whether an output word is more likely an option than a file's name: a word
// the option parser would take, or -h, --help or --version. Such a word as the
// output means its name was left out.
bool isForgottenOutputName(const char* word);

// A thread count: a whole number from 0 to kMaxThreads, digits only, with
// any number of leading zeros.
inline constexpr std::int32_t kMaxThreads = 1024;
bool parseThreadCount(const char* value, std::int32_t& threads);

// The worker threads VEERIX_THREADS asks for: unset is one, 0 is one per
// processor the command may run on (at most kMaxThreads). False, with value
// set to the refused text, when it is not a thread count.
bool threadsFromEnvironment(std::int32_t& threads, const char*& value);

}  // namespace veerix
