#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/processors.h"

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

// What the option words given so far have set.
struct ParsedOptions {
    std::int32_t mode = 1;
    std::optional<Pixel> background;
    std::optional<Pixel> blend;
};

// Takes one option word into parsed; returns the reason it is refused, or
// nullptr. A color's reason is left in errorText.
const char* takeOptionWord(const char* word, ParsedOptions& parsed, char* errorText)
{
    if (word[0] != '-') {
        return kReasonNoSlash;
    }
    if (word[1] == 'm') {
        if (word[2] >= '0' && word[2] <= '3') {
            parsed.mode = word[2] - '0';
            return nullptr;
        }
        return kReasonBadMode;
    }
    if (word[1] == 'b' || word[1] == 'd') {
        std::optional<Pixel>& target = word[1] == 'b' ? parsed.background : parsed.blend;
        target = parseColorOption(word, errorText);
        return target ? nullptr : errorText;
    }
    return kReasonUnknownOption;
}

}  // namespace

void printInvalidArgument(const char* word, const char* reason)
{
    std::printf("\n\r");
    std::printf("ERROR: Invalid argument \"%s\" \n\r", word);
    std::printf("       %s \n\r", reason);
    std::printf("\n\r");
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
    ParsedOptions parsed;
    char errorText[255];
    for (int index = 4; index < argumentCount; ++index) {
        if (const char* reason = takeOptionWord(arguments[index], parsed, errorText); reason != nullptr) {
            printInvalidArgument(arguments[index], reason);
            return false;
        }
    }

    if (parsed.mode == 2 && (!parsed.background || !parsed.blend)) {
        std::printf("\n\r");
        std::printf("ERROR: You must specify a background color and a blend color for mode 2 \n\r");
        std::printf("       i.e. Veerix 45 In.bmp Out.bmp -m2 -b(0,0,0) -d(255,255,255) \n\r");
        std::printf("\n\r");
        return false;
    }
    if (parsed.mode == 3 && !parsed.background) {
        std::printf("\n\r");
        std::printf("ERROR: You must specify a background color for mode 3 \n\r");
        std::printf("       i.e. Veerix 45 In.bmp Out.bmp -m3 -b(0,0,0) \n\r");
        std::printf("\n\r");
        return false;
    }

    mode = parsed.mode;
    background = parsed.background.value_or(Pixel{});  // black in modes 0 and 1
    if (parsed.blend) {
        blend = *parsed.blend;
    }
    return true;
}

bool isForgottenOutputName(const char* word)
{
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0 || std::strcmp(word, "--version") == 0) {
        return true;
    }
    ParsedOptions scratch;
    char errorText[255];
    return takeOptionWord(word, scratch, errorText) == nullptr;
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
    if (!parseThreadCount(value, threads)) {
        return false;
    }
    if (threads == 0) {
        threads = std::min(usableProcessorCount(), kMaxThreads);
    }
    return true;
}

}  // namespace veerix
