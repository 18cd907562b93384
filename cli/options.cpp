#include "cli/options.h"

#include <cstdlib>
#include <cstring>

#include "cli/console.h"

namespace veerix {

namespace {

constexpr const char* kReasonNoSlash = "Chances are good you should use a slash \"-\" before all of your options.";
constexpr const char* kReasonUnknownOption = "Incur my wrath no further. Valid arguments are listed below.";
constexpr const char* kReasonBadMode = "Invalid anti-aliasing mode";
constexpr const char* kReasonMissingNumber = "Make sure your color values aren't seperated by any spaces.";
constexpr const char* kReasonOutOfRange = "Make sure your color values are all between 0 and 255.";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

void printInvalidArgument(const char* word, const char* reason)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Invalid argument \"%s\" \n\r", word);
    consolePrint("       %s \n\r", reason);
    consolePrint("\n\r");
}

bool parseColorComponent(const char* word, std::int32_t& position, std::uint8_t& component, char* errorText)
{
    // Everything but a decimal digit separates the numbers: parentheses,
    // commas, blanks, signs, letters, bytes above 127.
    while (word[position] != '\0' && !isDigit(word[position])) {
        ++position;
    }
    if (word[position] == '\0') {
        std::strcpy(errorText, kReasonMissingNumber);
        return false;
    }
    const std::int32_t start = position;
    while (isDigit(word[position])) {
        ++position;
    }
    // More than three digits is out of range whatever their value, and keeps
    // strtol far from overflow.
    if (position - start > 3) {
        std::strcpy(errorText, kReasonOutOfRange);
        return false;
    }
    const long value = std::strtol(word + start, nullptr, 10);
    if (value > 255) {
        std::strcpy(errorText, kReasonOutOfRange);
        return false;
    }
    component = static_cast<std::uint8_t>(value);
    return true;
}

std::optional<Pixel> parseColorOption(const char* word, char* errorText)
{
    std::int32_t position = 2;  // right after "-b" or "-d"
    Pixel color;
    if (!parseColorComponent(word, position, color.red, errorText) ||
        !parseColorComponent(word, position, color.green, errorText) ||
        !parseColorComponent(word, position, color.blue, errorText)) {
        return std::nullopt;
    }
    return color;
}

bool parseOptions(int argumentCount, const char* const* arguments, std::int32_t& mode, Pixel& background, Pixel& blend)
{
    std::int32_t parsedMode = 1;
    std::optional<Pixel> parsedBackground;
    std::optional<Pixel> parsedBlend;
    char errorText[255];

    for (int index = 4; index < argumentCount; ++index) {
        const char* word = arguments[index];
        const char* reason = nullptr;
        if (word[0] != '-') {
            reason = kReasonNoSlash;
        } else if (word[1] == 'm') {
            if (word[2] >= '0' && word[2] <= '3') {
                parsedMode = word[2] - '0';
            } else {
                reason = kReasonBadMode;
            }
        } else if (word[1] == 'b' || word[1] == 'd') {
            std::optional<Pixel>& target = word[1] == 'b' ? parsedBackground : parsedBlend;
            target = parseColorOption(word, errorText);
            if (!target) {
                reason = errorText;
            }
        } else {
            reason = kReasonUnknownOption;
        }
        if (reason != nullptr) {
            printInvalidArgument(word, reason);
            return false;
        }
    }

    if (parsedMode == 2 && (!parsedBackground || !parsedBlend)) {
        consolePrint("\n\r");
        consolePrint("ERROR: You must specify a background color and a blend color for mode 2 \n\r");
        consolePrint("       i.e. Veerix 45 In.bmp Out.bmp -m2 -b(0,0,0) -d(255,255,255) \n\r");
        consolePrint("\n\r");
        return false;
    }
    if (parsedMode == 3 && !parsedBackground) {
        consolePrint("\n\r");
        consolePrint("ERROR: You must specify a background color for mode 3 \n\r");
        consolePrint("       i.e. Veerix 45 In.bmp Out.bmp -m3 -b(0,0,0) \n\r");
        consolePrint("\n\r");
        return false;
    }

    mode = parsedMode;
    background = parsedBackground.value_or(Pixel{});  // black in modes 0 and 1
    if (parsedBlend) {
        blend = *parsedBlend;
    }
    return true;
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
