// The option words after the output path: -m (mode), -b (background), -d (blend).
// The parser only judges the words; cli/reports.cpp holds what is printed
// for each failure.
#pragma once

#include <cstdint>
#include <optional>

#include "veerix/types.hpp"

namespace veerix {

// Why the option words were refused. The first five belong to one word,
// the last two to the final mode.
enum class OptionFailure {
    None,
    NoDash,               // the word does not begin with "-"
    UnknownOption,        // a letter other than m, b and d
    BadMode,              // -m without one of the digits 0 to 3
    MissingNumber,        // a color word ends before its third number
    OutOfRange,           // a color number above 255, or of more than three digits
    ModeTwoNeedsColors,   // mode 2 without a background and a blend color
    ModeThreeNeedsColor,  // mode 3 without a background color
};

struct OptionOutcome {
    OptionFailure failure = OptionFailure::None;
    const char* word = nullptr;  // the refused word, for the failures of one word
};

// Fills mode, background and (when a -d word is given) blend from the words
// from index 4 on. On a failure none of the three is written, and the outcome
// says why and which word.
OptionOutcome parseOptions(int argumentCount, const char* const* arguments, Mode& mode, Colour& background,
                           Colour& blend);

// One -b or -d word: its three numbers as red, green and blue; failure is set
// (MissingNumber or OutOfRange) when there is no color.
std::optional<Colour> parseColorOption(const char* word, OptionFailure& failure);

// Skips to the next run of digits from position, reads it into component and
// leaves position after it; None, MissingNumber or OutOfRange.
OptionFailure parseColorComponent(const char* word, std::int32_t& position, std::uint8_t& component);

// Whether an output word is more likely an option than a file's name: a word
// the option parser would take, or -h, --help or --version. Such a word as the
// output means its name was left out.
bool isForgottenOutputName(const char* word);

// A thread count: a whole number from 0 to kMaxThreads (veerix/types.hpp),
// digits only, with any number of leading zeros.
bool parseThreadCount(const char* value, std::int32_t& threads);

// The worker threads VEERIX_THREADS asks for: unset is one, 0 is one per
// processor the command may run on (which the library counts). False, with value
// set to the refused text, when it is not a thread count.
bool threadsFromEnvironment(std::int32_t& threads, const char*& value);

}  // namespace veerix
