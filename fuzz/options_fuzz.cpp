// The option parser fed arbitrary words. Whatever the words, it either accepts
// them silently with a mode from 0 to 3 and colors the system can produce, or
// prints exactly one four-line report and refuses.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/reports.h"
#include "fuzz/fuzz_support.h"

namespace {

using veerix::fuzz::require;

// Long enough for any realistic command line and short enough that a single
// input cannot turn into megabytes of argv copies.
constexpr std::size_t kMaxWords = 32;

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The report that printOptionReport prints for a refusal: an empty line, one ERROR
// line, one indented line and another empty line. (The rejected word is
// quoted inside the ERROR line and may hold line ends of its own, so the
// lines are not counted.)
bool isOneReport(const std::string& printed)
{
    return startsWith(printed, "\n\rERROR: ") && endsWith(printed, " \n\r\n\r") &&
           printed.find(" \n\r       ") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Words are separated by NUL bytes, as they are in argv itself.
    std::vector<std::string> words{"Veerix", "30", "in.bmp", "out.bmp"};
    std::string current;
    for (std::size_t i = 0; i < size && words.size() < 4 + kMaxWords; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() < 4 + kMaxWords && (!current.empty() || size == 0)) {
        words.push_back(current);
    }
    std::vector<const char*> arguments;
    arguments.reserve(words.size());
    for (const std::string& word : words) {
        arguments.push_back(word.c_str());
    }

    // A value no option word gives, to see that a refusal leaves it alone.
    const auto unset = static_cast<veerix::Mode>(-5);
    veerix::Mode mode = unset;
    const veerix::Colour untouched{1, 2, 3};
    veerix::Colour background = untouched;
    veerix::Colour blend = untouched;
    veerix::OptionOutcome outcome;
    const std::string printed = veerix::fuzz::printedBy([&] {
        outcome = veerix::parseOptions(static_cast<int>(arguments.size()), arguments.data(), mode, background, blend);
    });
    require(printed.empty(), "the option parser printed something");
    const std::string report = veerix::fuzz::printedBy([&] { veerix::printOptionReport(outcome); });

    if (outcome.failure != veerix::OptionFailure::None) {
        require(isOneReport(report), "a refusal is not exactly one report");
        require(mode == unset && background == untouched && blend == untouched, "a refusal wrote a result");
        return 0;
    }
    require(report.empty(), "accepted options have a report");
    const auto value = static_cast<std::int32_t>(mode);
    require(value >= 0 && value <= 3, "accepted options give a mode outside 0 to 3");
    const bool blendWord = std::any_of(words.begin() + 4, words.end(),
                                       [](const std::string& word) { return word.size() >= 2 && word[1] == 'd'; });
    require(blendWord || blend == untouched, "a blend color was written without a -d word");
    require(mode != veerix::Mode::Blend || blendWord, "mode 2 was accepted without a blend color");

    // Every color word that the whole parse accepted is accepted on its own.
    for (std::size_t i = 4; i < words.size(); ++i) {
        if (words[i].size() >= 2 && (words[i][1] == 'b' || words[i][1] == 'd')) {
            veerix::OptionFailure failure = veerix::OptionFailure::None;
            require(veerix::parseColorOption(words[i].c_str(), failure).has_value(),
                    "an accepted color word is refused on its own");
        }
    }
    return 0;
}
