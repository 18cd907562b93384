#include "cli/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace veerix {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// What the option words given so far have set.
struct ParsedOptions {
    Mode mode = Mode::Bilinear;
    std::optional<Colour> background;
    std::optional<Colour> blend;
};

// Takes one option word into parsed; returns why it is refused, or None.
OptionFailure takeOptionWord(const char* word, ParsedOptions& parsed)
{
    if (word[0] != '-') {
        return OptionFailure::NoDash;
    }
    if (word[1] == 'm') {
        if (word[2] >= '0' && word[2] <= '3') {
            // The digits are the modes' values.
            parsed.mode = static_cast<Mode>(word[2] - '0');
            return OptionFailure::None;
        }
        return OptionFailure::BadMode;
    }
    if (word[1] == 'b' || word[1] == 'd') {
        std::optional<Colour>& target = word[1] == 'b' ? parsed.background : parsed.blend;
        OptionFailure failure = OptionFailure::None;
        target = parseColorOption(word, failure);
        return failure;
    }
    return OptionFailure::UnknownOption;
}

}  // namespace

OptionFailure parseColorComponent(const char* word, std::int32_t& position, std::uint8_t& component)
{
    // Everything but a decimal digit separates the numbers: parentheses,
    // commas, blanks, signs, letters, bytes above 127.
    while (word[position] != '\0' && !isDigit(word[position])) {
        ++position;
    }
    if (word[position] == '\0') {
        return OptionFailure::MissingNumber;
    }
    const std::int32_t start = position;
    while (isDigit(word[position])) {
        ++position;
    }
    // More than three digits is out of range whatever their value, and keeps
    // strtol far from overflow.
    if (position - start > 3) {
        return OptionFailure::OutOfRange;
    }
    const long value = std::strtol(word + start, nullptr, 10);
    if (value > 255) {
        return OptionFailure::OutOfRange;
    }
    component = static_cast<std::uint8_t>(value);
    return OptionFailure::None;
}

std::optional<Colour> parseColorOption(const char* word, OptionFailure& failure)
{
    std::int32_t position = 2;  // right after "-b" or "-d"
    Colour color;
    for (std::uint8_t* component : {&color.red, &color.green, &color.blue}) {
        failure = parseColorComponent(word, position, *component);
        if (failure != OptionFailure::None) {
            return std::nullopt;
        }
    }
    return color;
}

OptionOutcome parseOptions(int argumentCount, const char* const* arguments, Mode& mode, Colour& background,
                           Colour& blend)
{
    ParsedOptions parsed;
    for (int index = 4; index < argumentCount; ++index) {
        if (const OptionFailure failure = takeOptionWord(arguments[index], parsed); failure != OptionFailure::None) {
            return {failure, arguments[index]};
        }
    }

    if (parsed.mode == Mode::Blend && (!parsed.background || !parsed.blend)) {
        return {OptionFailure::ModeTwoNeedsColors, nullptr};
    }
    if (parsed.mode == Mode::ExceptBackground && !parsed.background) {
        return {OptionFailure::ModeThreeNeedsColor, nullptr};
    }

    mode = parsed.mode;
    background = parsed.background.value_or(Colour{});  // black in modes 0 and 1
    if (parsed.blend) {
        blend = *parsed.blend;
    }
    return {};
}

bool isForgottenOutputName(const char* word)
{
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0 || std::strcmp(word, "--version") == 0) {
        return true;
    }
    ParsedOptions scratch;
    return takeOptionWord(word, scratch) == OptionFailure::None;
}

bool parseThreadCount(const char* value, std::int32_t& threads)
{
    if (value[0] == '\0') {
        return false;
    }
    std::int32_t count = 0;
    for (const char* next = value; *next != '\0'; ++next) {
        if (!isDigit(*next)) {
            return false;
        }
        // Leading zeros change nothing; once past the limit, the count stays
        // there, however many digits follow.
        count = std::min(10 * count + (*next - '0'), kMaxThreads + 1);
    }
    if (count > kMaxThreads) {
        return false;
    }
    threads = count;
    return true;
}

bool threadsFromEnvironment(std::int32_t& threads, const char*& value)
{
    value = std::getenv("VEERIX_THREADS");
    if (value == nullptr) {
        threads = 1;
        return true;
    }
    return parseThreadCount(value, threads);
}

}  // namespace veerix
