#include "cli/options.h"

#include <cstdlib>
#include <cstring>

namespace veerix {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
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

std::optional<Pixel> parseColorOption(const char* word, OptionFailure& failure)
{
    std::int32_t position = 2;  // right after "-b" or "-d"
    Pixel color;
    for (std::uint8_t* component : {&color.red, &color.green, &color.blue}) {
        failure = parseColorComponent(word, position, *component);
        if (failure != OptionFailure::None) {
            return std::nullopt;
        }
    }
    return color;
}

OptionOutcome parseOptions(int argumentCount, const char* const* arguments, std::int32_t& mode, Pixel& background,
                           Pixel& blend)
{
    std::int32_t parsedMode = 1;
    std::optional<Pixel> parsedBackground;
    std::optional<Pixel> parsedBlend;

    for (int index = 4; index < argumentCount; ++index) {
        const char* word = arguments[index];
        OptionFailure failure = OptionFailure::None;
        if (word[0] != '-') {
            failure = OptionFailure::NoSlash;
        } else if (word[1] == 'm') {
            if (word[2] >= '0' && word[2] <= '3') {
                parsedMode = word[2] - '0';
            } else {
                failure = OptionFailure::BadMode;
            }
        } else if (word[1] == 'b' || word[1] == 'd') {
            std::optional<Pixel>& target = word[1] == 'b' ? parsedBackground : parsedBlend;
            target = parseColorOption(word, failure);
        } else {
            failure = OptionFailure::UnknownOption;
        }
        if (failure != OptionFailure::None) {
            return {failure, word};
        }
    }

    if (parsedMode == 2 && (!parsedBackground || !parsedBlend)) {
        return {OptionFailure::ModeTwoNeedsColors, nullptr};
    }
    if (parsedMode == 3 && !parsedBackground) {
        return {OptionFailure::ModeThreeNeedsColor, nullptr};
    }

    mode = parsedMode;
    background = parsedBackground.value_or(Pixel{});  // black in modes 0 and 1
    if (parsedBlend) {
        blend = *parsedBlend;
    }
    return {};
}

bool parseThreadCount(const char* value, std::int32_t& threads)
{
    std::int32_t count = 0;
    std::int32_t digits = 0;
    for (; value[digits] != '\0'; ++digits) {
        // Five digits already pass the limit; stopping there keeps the sum small.
        if (!isDigit(value[digits]) || digits == 5) {
            return false;
        }
        count = 10 * count + (value[digits] - '0');
    }
    if (digits == 0 || count > kMaxThreads) {
        return false;
    }
    threads = count;
    return true;
}

}  // namespace veerix
