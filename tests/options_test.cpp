// The option words: parseOptions, parseColorOption and parseColorComponent
// called directly (they print nothing), the reports printOptionReport and
// printInvalidArgument print for them, and the same option table once more
// through the built command.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/reports.h"
#include "reference/image.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

constexpr const char* kNoDash = "Chances are good you should use a slash \"-\" before all of your options.";
constexpr const char* kUnknown = "Incur my wrath no further. Valid arguments are listed below.";
constexpr const char* kBadMode = "Invalid anti-aliasing mode";
constexpr const char* kMissing = "Make sure your color values aren't seperated by any spaces.";
constexpr const char* kRange = "Make sure your color values are all between 0 and 255.";

// A value no case's words give, to see what is left alone.
constexpr Colour kUntouched{0xDE, 0xAD, 0xBE};

// Puts the word in unchanged, so an empty word is expected as a pair of quotes with nothing
// between them. Line ends are \n\r, in that order, and the blank before each of them is part of
// the text.
std::string invalidReport(const std::string& word, const std::string& reason)
{
    return "\n\rERROR: Invalid argument \"" + word + "\" \n\r       " + reason + " \n\r\n\r";
}

// The mode reports quote no word, because they judge the combination left after the whole list was
// read. For example, -m2 with -b(0,0,0) alone still gives this text, since the blend color is
// missing.
const std::string kMode2Report =
    "\n\r"
    "ERROR: You must specify a background color and a blend color for mode 2 \n\r"
    "       i.e. Veerix 45 In.bmp Out.bmp -m2 -b(0,0,0) -d(255,255,255) \n\r"
    "\n\r";
const std::string kMode3Report =
    "\n\r"
    "ERROR: You must specify a background color for mode 3 \n\r"
    "       i.e. Veerix 45 In.bmp Out.bmp -m3 -b(0,0,0) \n\r"
    "\n\r";

// red, green, blue in the order a color word names them.
constexpr Colour rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return Colour{red, green, blue};
}

struct ParseOutcome {
    bool accepted = false;
    std::int32_t mode = -1;
    Colour background = kUntouched;
    Colour blend = kUntouched;
    std::string printed;  // by parseOptions itself: always nothing
    std::string report;   // by printOptionReport for the outcome
};

// Calls parseOptions as the driver does: the option words follow the angle,
// the input path and the output path.
ParseOutcome parse(const std::vector<std::string>& options)
{
    std::vector<const char*> words = {"Veerix", "30", "in.bmp", "out.bmp"};
    for (const std::string& option : options) {
        words.push_back(option.c_str());
    }
    ParseOutcome outcome;
    // The value of no mode: a refusal must leave it as it is.
    auto mode = static_cast<Mode>(outcome.mode);
    ::testing::internal::CaptureStdout();
    const OptionOutcome result =
        parseOptions(static_cast<int>(words.size()), words.data(), mode, outcome.background, outcome.blend);
    outcome.printed = ::testing::internal::GetCapturedStdout();
    outcome.mode = static_cast<std::int32_t>(mode);
    outcome.accepted = result.failure == OptionFailure::None;
    ::testing::internal::CaptureStdout();
    printOptionReport(result);
    outcome.report = ::testing::internal::GetCapturedStdout();
    return outcome;
}

// Names a row in failure messages. The brackets keep word borders visible: the split color gives
// "[-b(1,] [2,] [3)]", and a single empty word gives "[]", which differs from the text for an
// empty list.
std::string describe(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "[" : " [") + word + "]";
    }
    return text.empty() ? "(no option words)" : text;
}

struct AcceptedCase {
    std::vector<std::string> words;
    std::int32_t mode;
    Colour background;
    std::optional<Colour> blend;  // nullopt: the blend result is not written
};

// Shared by the direct test and the command test, so a new row is run both ways and its words must
// also work as real program arguments. The static table is built at the first call, and the
// returned reference stays valid afterwards.
const std::vector<AcceptedCase>& acceptedCases()
{
    // In the row with bytes above 0x7F the literals are split because a hex escape swallows all
    // hex digits that follow it: "\xff255" would be one oversized escape. Those bytes must act as
    // separators like any other non-digit.
    static const std::vector<AcceptedCase> cases = {
        {{}, 1, rgb(0, 0, 0), std::nullopt},
        {{"-m0"}, 0, rgb(0, 0, 0), std::nullopt},
        {{"-m1"}, 1, rgb(0, 0, 0), std::nullopt},
        {{"-m0x"}, 0, rgb(0, 0, 0), std::nullopt},
        {{"-m12"}, 1, rgb(0, 0, 0), std::nullopt},  // only the third character counts
        {{"-m3x", "-b(0,0,0)"}, 3, rgb(0, 0, 0), std::nullopt},
        {{"-m3", "-b(0,0,0)"}, 3, rgb(0, 0, 0), std::nullopt},
        {{"-m2", "-b(0,0,0)", "-d(255,255,255)"}, 2, rgb(0, 0, 0), rgb(255, 255, 255)},
        {{"-d(255,255,255)", "-b(1,2,3)", "-m2"}, 2, rgb(1, 2, 3), rgb(255, 255, 255)},  // any order
        {{"-b(255,128,0)"}, 1, rgb(255, 128, 0), std::nullopt},
        // Only the digits count: every other character separates.
        {{"-b255,128,0"}, 1, rgb(255, 128, 0), std::nullopt},
        {{"-b[255;128;0]"}, 1, rgb(255, 128, 0), std::nullopt},
        {{"-b 255 128 0"}, 1, rgb(255, 128, 0), std::nullopt},
        {{"-bred255green128blue0"}, 1, rgb(255, 128, 0), std::nullopt},
        {{"-b\xff"
          "255\xe9"
          "128\xa0"
          "0"},
         1,
         rgb(255, 128, 0),
         std::nullopt},
        {{"-b(-5,0,0)"}, 1, rgb(5, 0, 0), std::nullopt},  // the minus sign separates
        {{"-b(1,2,3,4)"}, 1, rgb(1, 2, 3), std::nullopt},
        {{"-b(1,2,3,4444444444444)"}, 1, rgb(1, 2, 3), std::nullopt},
        {{"-b(007,08,9)"}, 1, rgb(7, 8, 9), std::nullopt},  // leading zeros, three digits at most
        {{"-b(000,000,255)"}, 1, rgb(0, 0, 255), std::nullopt},
        // A later word replaces an earlier one; the mode checks use the final values.
        {{"-b(1,2,3)", "-b(4,5,6)"}, 1, rgb(4, 5, 6), std::nullopt},
        {{"-d(1,2,3)", "-d(4,5,6)"}, 1, rgb(0, 0, 0), rgb(4, 5, 6)},
        {{"-m2", "-m0"}, 0, rgb(0, 0, 0), std::nullopt},
        {{"-m3", "-m1"}, 1, rgb(0, 0, 0), std::nullopt},
        {{"-m2", "-b(9,8,7)", "-d(1,2,3)", "-m1"}, 1, rgb(9, 8, 7), rgb(1, 2, 3)},
        {{"-b(1,2,3)", "-m0"}, 0, rgb(1, 2, 3), std::nullopt},
        // A blend color outside mode 2 is accepted and delivered.
        {{"-d(1,2,3)"}, 1, rgb(0, 0, 0), rgb(1, 2, 3)},
        {{"-m0", "-d(1,2,3)"}, 0, rgb(0, 0, 0), rgb(1, 2, 3)},
        {{"-m3", "-b(9,9,9)", "-d(1,2,3)"}, 3, rgb(9, 9, 9), rgb(1, 2, 3)},
    };
    return cases;
}

// The report is the parser's part alone; the command test puts the banner before it and the usage
// text after it.
struct RejectedCase {
    std::vector<std::string> words;
    std::string report;  // everything printOptionReport prints for it
};

const std::vector<RejectedCase>& rejectedCases()
{
    static const std::vector<RejectedCase> cases = {
        {{"m2"}, invalidReport("m2", kNoDash)},
        {{""}, invalidReport("", kNoDash)},
        {{"b(0,0,0)"}, invalidReport("b(0,0,0)", kNoDash)},
        {{"/m2"}, invalidReport("/m2", kNoDash)},
        {{"-M2"}, invalidReport("-M2", kUnknown)},
        {{"-x"}, invalidReport("-x", kUnknown)},
        {{"-"}, invalidReport("-", kUnknown)},
        {{"-B(0,0,0)"}, invalidReport("-B(0,0,0)", kUnknown)},
        {{"--m2"}, invalidReport("--m2", kUnknown)},
        {{"-m"}, invalidReport("-m", kBadMode)},
        {{"-m4"}, invalidReport("-m4", kBadMode)},
        {{"-m7"}, invalidReport("-m7", kBadMode)},
        {{"-m9"}, invalidReport("-m9", kBadMode)},
        {{"-m-1"}, invalidReport("-m-1", kBadMode)},
        {{"-mx"}, invalidReport("-mx", kBadMode)},
        {{"-m 2"}, invalidReport("-m 2", kBadMode)},
        {{"-b(1,2)"}, invalidReport("-b(1,2)", kMissing)},
        {{"-b"}, invalidReport("-b", kMissing)},
        {{"-bred"}, invalidReport("-bred", kMissing)},
        {{"-d(1,2)"}, invalidReport("-d(1,2)", kMissing)},
        {{"-d"}, invalidReport("-d", kMissing)},
        // A color written with blanks after its commas, split by the shell.
        {{"-b(1,", "2,", "3)"}, invalidReport("-b(1,", kMissing)},
        {{"-b(256,0,0)"}, invalidReport("-b(256,0,0)", kRange)},
        {{"-b(0,256,0)"}, invalidReport("-b(0,256,0)", kRange)},
        {{"-b(0,0,256)"}, invalidReport("-b(0,0,256)", kRange)},
        {{"-b(1000,0,0)"}, invalidReport("-b(1000,0,0)", kRange)},
        {{"-b(0255,0,0)"}, invalidReport("-b(0255,0,0)", kRange)},  // leading zeros count
        {{"-b123123"}, invalidReport("-b123123", kRange)},          // one run of digits
        {{"-b(99999999999999999999999,0,0)"}, invalidReport("-b(99999999999999999999999,0,0)", kRange)},
        {{"-d(0,999,0)"}, invalidReport("-d(0,999,0)", kRange)},
        // Only the first bad word is reported.
        {{"-m9", "-x"}, invalidReport("-m9", kBadMode)},
        {{"-x", "-m9"}, invalidReport("-x", kUnknown)},
        {{"-b(1,2,3)", "-b(300,0,0)"}, invalidReport("-b(300,0,0)", kRange)},
        {{"-m0", "m1", "-b(300,0,0)"}, invalidReport("m1", kNoDash)},
        // The word checks come before the mode checks.
        {{"-m2", "-x"}, invalidReport("-x", kUnknown)},
        {{"-m3", "-m9"}, invalidReport("-m9", kBadMode)},
        // The mode checks.
        {{"-m2"}, kMode2Report},
        {{"-m2", "-b(0,0,0)"}, kMode2Report},
        {{"-m2", "-d(255,255,255)"}, kMode2Report},
        {{"-m3", "-b(0,0,0)", "-m2"}, kMode2Report},  // the final mode counts
        {{"-m3"}, kMode3Report},
        {{"-m3", "-d(1,2,3)"}, kMode3Report},
        {{"-m3x"}, kMode3Report},
        {{"-m0", "-m3"}, kMode3Report},
    };
    return cases;
}

TEST(ParseOptions, AcceptedWordsGiveModeAndColours)
{
    for (const AcceptedCase& c : acceptedCases()) {
        SCOPED_TRACE(describe(c.words));
        const ParseOutcome outcome = parse(c.words);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(outcome.report, "");
        EXPECT_EQ(outcome.mode, c.mode);
        EXPECT_EQ(outcome.background, c.background);
        // Rows without a -d word expect the marker back, which pins down that the parser leaves
        // the blend color alone instead of setting a default as it does for the background.
        EXPECT_EQ(outcome.blend, c.blend.value_or(kUntouched));
    }
}

TEST(ParseOptions, RejectedWordsPrintExactlyOneReport)
{
    for (const RejectedCase& c : rejectedCases()) {
        SCOPED_TRACE(describe(c.words));
        const ParseOutcome outcome = parse(c.words);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_EQ(outcome.printed, "");
        // Comparing the whole text also rules out a second report: with -m9 followed by -x, any
        // extra output for -x would break the equality.
        EXPECT_EQ(outcome.report, c.report);
        // A refusal writes none of the results.
        EXPECT_EQ(outcome.mode, -1);
        // This holds even when good words came first. With -b(1,2,3) followed by -b(300,0,0) the
        // background must not become (1,2,3), so results may be delivered only once the whole list
        // and the mode checks have passed.
        EXPECT_EQ(outcome.background, kUntouched);
        EXPECT_EQ(outcome.blend, kUntouched);
    }
}

TEST(ParseOptions, TheCommandPrintsTheReportAndTheUsageText)
{
    // The input does not exist: options are checked before it is opened.
    for (const RejectedCase& c : rejectedCases()) {
        SCOPED_TRACE(describe(c.words));
        // The list starts at the angle, without the program name that parse() has to supply
        // itself.
        std::vector<std::string> words = {"30", "/nonexistent/in.bmp", "/nonexistent/out.bmp"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const RunResult run = runVeerix(words);
        EXPECT_EQ(run.exitStatus, 1);
        // The exact match also proves the order of the checks: a complaint about the nonexistent
        // input would show up as extra text. The report belongs on standard output, and standard
        // error stays empty.
        EXPECT_EQ(run.standardOutput, bannerLine() + c.report + usageText());
        EXPECT_EQ(run.standardError, "");
    }
}

TEST(ParseOptions, TheCommandRunsWithEveryAcceptedOptionList)
{
    TempDir dir;
    // One input serves all rows, and the runs share one output path, so from the second row on the
    // command must also cope with an output file that already exists.
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 5, .height = 4}));
    for (const AcceptedCase& c : acceptedCases()) {
        SCOPED_TRACE(describe(c.words));
        std::vector<std::string> words = {"30", dir.file("in.bmp"), dir.file("out.bmp")};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const RunResult run = runVeerix(words);
        EXPECT_EQ(run.exitStatus, 0);
        // The expected text is the same for all rows, so neither the mode nor the colors may
        // change what is printed. The pixels written are not looked at here.
        EXPECT_EQ(run.standardOutput, bannerLine() + "Rotating " + std::string(46, '*') + "\n\r");
        EXPECT_EQ(run.standardError, "");
    }
}

TEST(PrintInvalidArgument, PrintsFourLines)
{
    ::testing::internal::CaptureStdout();
    // The expected text below is written out in full instead of being built with invalidReport, so
    // the layout is checked independently of that helper.
    printInvalidArgument("-m7", kBadMode);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\n\r"
              "ERROR: Invalid argument \"-m7\" \n\r"
              "       Invalid anti-aliasing mode \n\r"
              "\n\r");
}

// Positions count from the start of the word, so 2 is the first character after the option letter.
// In refused rows value and end are fillers that the test does not compare.
struct ComponentCase {
    const char* word;
    std::int32_t start;
    bool accepted;
    std::uint8_t value;     // when accepted
    std::int32_t end;       // the position afterwards, when accepted
    OptionFailure failure;  // when refused
};

TEST(ParseColorComponent, SkipsSeparatorsAndReadsOneRunOfDigits)
{
    // In "-b(12,34,56)" from 2, the parenthesis is skipped, the digits at 3 and 4 give 12, and the
    // position stops at 5, on the comma, where the next call can go on. From 11 only the closing
    // parenthesis is left, so the number is missing. "-b0000" is refused although its value is 0,
    // because a run of four digits is already too long.
    const std::vector<ComponentCase> cases = {
        {"-b(12,34,56)", 2, true, 12, 5, OptionFailure::None},
        {"-b(12,34,56)", 5, true, 34, 8, OptionFailure::None},
        {"-b(12,34,56)", 8, true, 56, 11, OptionFailure::None},
        {"-b(12,34,56)", 11, false, 0, 0, OptionFailure::MissingNumber},
        {"-b(12,34,56)", 4, true, 2, 5, OptionFailure::None},  // goes on from wherever it is put
        {"-b0", 2, true, 0, 3, OptionFailure::None},
        {"-b255", 2, true, 255, 5, OptionFailure::None},
        {"-b000", 2, true, 0, 5, OptionFailure::None},
        {"-b-7x", 2, true, 7, 4, OptionFailure::None},
        {"-b \t\n9", 2, true, 9, 6, OptionFailure::None},
        {"-b\xc3\xa9"
         "42",
         2, true, 42, 6, OptionFailure::None},
        {"-b256", 2, false, 0, 0, OptionFailure::OutOfRange},
        {"-b999", 2, false, 0, 0, OptionFailure::OutOfRange},
        {"-b0255", 2, false, 0, 0, OptionFailure::OutOfRange},
        {"-b0000", 2, false, 0, 0, OptionFailure::OutOfRange},
        {"-b99999999999999999999", 2, false, 0, 0, OptionFailure::OutOfRange},
        {"-b", 2, false, 0, 0, OptionFailure::MissingNumber},
        {"-b(,,)", 2, false, 0, 0, OptionFailure::MissingNumber},
    };
    for (const ComponentCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.word << " from " << c.start);
        std::int32_t position = c.start;
        // No accepted row expects 0xAA (170), so finding it after a refusal shows that the
        // component was not written.
        std::uint8_t component = 0xAA;
        const OptionFailure failure = parseColorComponent(c.word, position, component);
        EXPECT_EQ(failure == OptionFailure::None, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(component, c.value);
            // The position is compared after a success only; what a refusal does to it is left
            // open by this test.
            EXPECT_EQ(position, c.end);
        } else {
            EXPECT_EQ(failure, c.failure);
            EXPECT_EQ(component, 0xAA);
        }
    }
}

TEST(ParseColorOption, ReadsRedGreenBlueInThatOrder)
{
    OptionFailure failure = OptionFailure::BadMode;
    const std::optional<Colour> color = parseColorOption("-b(255,128,0)", failure);
    ASSERT_TRUE(color.has_value());
    EXPECT_EQ(color->red, 255);
    EXPECT_EQ(color->green, 128);
    EXPECT_EQ(color->blue, 0);
    EXPECT_EQ(failure, OptionFailure::None);

    // The word's letter is not looked at: a -d word reads the same.
    EXPECT_EQ(parseColorOption("-d(1,2,3)", failure), rgb(1, 2, 3));
    // The first two characters are skipped whatever they are.
    EXPECT_EQ(parseColorOption("-9(1,2,3)", failure), rgb(1, 2, 3));
}

TEST(ParseColorOption, TheFirstFailingComponentGivesTheReason)
{
    constexpr OptionFailure kMissingNumber = OptionFailure::MissingNumber;
    constexpr OptionFailure kOutOfRange = OptionFailure::OutOfRange;
    // "-b(256,2)" has two defects, a first number that is too large and no third number.
    // Components are read from left to right and the first failure ends the reading, so the range
    // is reported and not the missing number.
    const std::vector<std::pair<const char*, OptionFailure>> cases = {
        {"-b", kMissingNumber},       {"-b(1)", kMissingNumber},     {"-b(1,2)", kMissingNumber},
        {"-b(256,2,3)", kOutOfRange}, {"-b(1,256,3)", kOutOfRange},  {"-b(1,2,256)", kOutOfRange},
        {"-b(256,2)", kOutOfRange},   {"-b(1,2,3000)", kOutOfRange},
    };
    for (const auto& [word, expected] : cases) {
        SCOPED_TRACE(word);
        // Set afresh for each row, so that a reason left over from the row before cannot satisfy
        // the check.
        OptionFailure failure = OptionFailure::None;
        EXPECT_EQ(parseColorOption(word, failure), std::nullopt);
        EXPECT_EQ(failure, expected);
    }
}

}  // namespace
}  // namespace veerix::testing
