// Every report of the driver, byte for byte, through the built command: the
// usage text, the option reports, the invalid-angle report, the load report
// for each reason, and the save report; with the exit status and an empty
// standard error in every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "reference/bmp.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

std::string angleReport(const std::string& word)
{
    return "\n\rERROR: Invalid angle \"" + word + "\" \n\r" +
           "       The angle must be a finite number of degrees. \n\r" + "\n\r" + usageText();
}

std::string optionReport(const std::string& word, const std::string& reason)
{
    return "\n\rERROR: Invalid argument \"" + word + "\" \n\r       " + reason + " \n\r\n\r" + usageText();
}

struct ReportCase {
    std::string name;
    std::vector<std::string> words;
    std::string output;  // standard output after the banner
    int exitStatus = 1;
};

void expectRun(const ReportCase& c)
{
    SCOPED_TRACE(c.name);
    const RunResult run = runVeerix(c.words);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.standardOutput, bannerLine() + c.output);
    EXPECT_EQ(run.standardError, "");
}

TEST(CommandReports, UsageTextIsExact)
{
    // The tests' copy of the usage text is checked against the 18 lines it must hold,
    // at the lines that are easy to get wrong, so that the tables below compare with the right thing.
    const std::string usage = usageText();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < usage.size();) {
        const std::size_t end = usage.find("\n\r", start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(usage.substr(start, end + 2 - start));
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[2], " [Input.bmp]  :\tThe input bitmap, hopefully in 24-bit RGB format. \n\r");
    EXPECT_EQ(lines[5], "\n\r");
    EXPECT_EQ(lines[10], "                2 = Anti-alias all pixels, substituting the blend color for\n\r");
    EXPECT_EQ(bannerLine().substr(0, 13), "Veerix v1.00 ");
    EXPECT_EQ(bannerLine().substr(bannerLine().size() - 3), " \n\r");
}

TEST(CommandReports, TooFewWordsPrintABlankLineAndTheUsage)
{
    const std::vector<ReportCase> cases = {
        {"no words", {}, "\n\r" + usageText()},
        {"one word", {"30"}, "\n\r" + usageText()},
        {"two words", {"30", "in.bmp"}, "\n\r" + usageText()},
        // No option word is looked at when the count is short.
        {"two words, the second an option", {"30", "-x"}, "\n\r" + usageText()},
    };
    for (const ReportCase& c : cases) {
        expectRun(c);
    }
}

TEST(CommandReports, OptionReportsAndModeReports)
{
    // The input does not exist: options are parsed before it is opened.
    const std::vector<std::string> base = {"30", "/nonexistent/in.bmp", "/nonexistent/out.bmp"};
    auto with = [&](std::vector<std::string> options) {
        std::vector<std::string> words = base;
        words.insert(words.end(), options.begin(), options.end());
        return words;
    };
    const std::vector<ReportCase> cases = {
        {"no slash", with({"m2"}),
         optionReport("m2", "Chances are good you should use a slash \"-\" before all of your options.")},
        {"unknown letter", with({"-x"}),
         optionReport("-x", "Incur my wrath no further. Valid arguments are listed below.")},
        {"bad mode", with({"-m7"}), optionReport("-m7", "Invalid anti-aliasing mode")},
        {"missing number", with({"-b(1,2)"}),
         optionReport("-b(1,2)", "Make sure your color values aren't seperated by any spaces.")},
        {"too many digits", with({"-d(0255,0,0)"}),
         optionReport("-d(0255,0,0)", "Make sure your color values are all between 0 and 255.")},
        {"above 255", with({"-b(1,2,300)"}),
         optionReport("-b(1,2,300)", "Make sure your color values are all between 0 and 255.")},
        {"first bad word only", with({"-m9", "-x"}), optionReport("-m9", "Invalid anti-aliasing mode")},
        {"mode 2 without colours", with({"-m2", "-b(0,0,0)"}),
         "\n\r"
         "ERROR: You must specify a background color and a blend color for mode 2 \n\r"
         "       i.e. Veerix 45 In.bmp Out.bmp -m2 -b(0,0,0) -d(255,255,255) \n\r"
         "\n\r" +
             usageText()},
        {"mode 3 without background", with({"-m3", "-d(1,2,3)"}),
         "\n\r"
         "ERROR: You must specify a background color for mode 3 \n\r"
         "       i.e. Veerix 45 In.bmp Out.bmp -m3 -b(0,0,0) \n\r"
         "\n\r" +
             usageText()},
        // Options come before the angle check.
        {"bad option and bad angle",
         {"inf", "/nonexistent/in.bmp", "out.bmp", "-m4"},
         optionReport("-m4", "Invalid anti-aliasing mode")},
    };
    for (const ReportCase& c : cases) {
        expectRun(c);
    }
}

// An output word that reads as an option means the output's name was left
// out: refused before the input is opened, and no file is made, whether the
// input exists or not. A name with a leading dash is still writable as ./-m0.
TEST(CommandReports, AForgottenOutputNameIsRefusedBeforeAnythingIsOpened)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{}));
    const RunLimits inTheFolder{.workingDirectory = dir.path()};
    const std::vector<std::vector<std::string>> forgotten = {
        {"30", "in.bmp", "-m0"},       {"30", "in.bmp", "-m3x"},
        {"30", "in.bmp", "-b(1,2,3)"}, {"30", "in.bmp", "-d255,255,255"},
        {"30", "in.bmp", "-h"},        {"30", "in.bmp", "--help"},
        {"30", "in.bmp", "--version"}, {"30", "in.bmp", "-m0", "-b(1,2,3)"},
        {"30", "in.bmp", "-m2", "-x"},                            // ahead of the option words' own report
        {"30", "missing.bmp", "-m0"},  {"inf", "in.bmp", "-m1"},  // ahead of the angle's report too
    };
    for (const std::vector<std::string>& words : forgotten) {
        const std::string& word = words[2];
        SCOPED_TRACE(word);
        const RunResult run = runVeerix(words, inTheFolder);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.standardOutput, bannerLine() + "\n\r" + "ERROR: The output file's name is missing: \"" + word +
                                          "\" is an option \n\r" +
                                          "       A file whose name starts with a dash is written as ./" + word +
                                          " \n\r" + "\n\r" + usageText());
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
    }
    // Words the option parser refuses are names; so is ./-m0.
    for (const std::string name : {"./-m0", "-x", "-m", "-b"}) {
        SCOPED_TRACE(name);
        const RunResult run = runVeerix({"0", "in.bmp", name}, inTheFolder);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(readFile(dir.file(name)), makeBmp(BmpFixture{}));
    }
}

TEST(CommandReports, NonFiniteAnglesAreRefusedBeforeTheInputIsOpened)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{}));
    const std::vector<std::string> angles = {"inf",  "-inf",     "INF",   "infinity", "nan",
                                             "-nan", "NaN(123)", "1e400", "-1e400",   "1e309x"};
    for (const std::string& angle : angles) {
        // Whether the input exists or not, the angle is what is reported.
        expectRun({"angle " + angle + ", missing input",
                   {angle, "/nonexistent/in.bmp", dir.file("out.bmp")},
                   angleReport(angle)});
        expectRun({"angle " + angle + ", good input",
                   {angle, dir.file("in.bmp"), dir.file("out.bmp"), "-m0"},
                   angleReport(angle)});
        EXPECT_FALSE(fileExists(dir.file("out.bmp")));
    }
}

TEST(CommandReports, LoadReportForEachReason)
{
    TempDir dir;
    const std::string plain = makeBmp(BmpFixture{.width = 3, .height = 2});
    struct LoadCase {
        std::string name;
        std::string bytes;
        LoadFailure reason;
    };
    const std::vector<LoadCase> cases = {
        {"empty file", "", LoadFailure::TooShort},
        {"53 bytes", plain.substr(0, 53), LoadFailure::TooShort},
        {"53 bytes of an 8-bit file", makeBmp(BmpFixture{.bitCount = 8}).substr(0, 53), LoadFailure::TooShort},
        {"8-bit", makeBmp(BmpFixture{.bitCount = 8}), LoadFailure::NotTwentyFourBit},
        {"32-bit", makeBmp(BmpFixture{.bitCount = 32}), LoadFailure::NotTwentyFourBit},
        {"RLE", makeBmp(BmpFixture{.compression = 1}), LoadFailure::Compressed},
        {"bitfields", makeBmp(BmpFixture{.compression = 3}), LoadFailure::Compressed},
        {"negative width", withField(plain, 18, static_cast<std::uint32_t>(-3), 4), LoadFailure::NegativeWidth},
        {"height -2^31", withField(plain, 22, 0x80000000u, 4), LoadFailure::ImpossibleHeight},
        {"last row one byte short", plain.substr(0, 54 + 12 + 8), LoadFailure::Truncated},
        {"no pixel bytes at all", plain.substr(0, 54), LoadFailure::Truncated},
        {"2147483647 x 2147483647 in 54 bytes",
         withField(withField(plain.substr(0, 54), 18, 0x7FFFFFFF, 4), 22, 0x7FFFFFFF, 4), LoadFailure::TooLarge},
        {"2^24 + 1 columns of no rows", withField(withField(plain.substr(0, 54), 18, (1u << 24) + 1, 4), 22, 0, 4),
         LoadFailure::TooLarge},
        {"1025 columns of no rows", withField(withField(plain.substr(0, 54), 18, 1025, 4), 22, 0, 4),
         LoadFailure::EmptyTooLarge},
        {"16777216 x 87 in 54 bytes", withField(withField(plain.substr(0, 54), 18, 1u << 24, 4), 22, 87, 4),
         LoadFailure::NoRotationFits},
    };
    for (const LoadCase& c : cases) {
        const std::string path = dir.file("in.bmp");
        writeFile(path, c.bytes);
        expectRun({c.name, {"30", path, dir.file("out.bmp")}, loadReport(path, c.reason)});
        EXPECT_FALSE(fileExists(dir.file("out.bmp")));
    }
    expectRun({"missing file",
               {"30", dir.file("missing.bmp"), dir.file("out.bmp")},
               loadReport(dir.file("missing.bmp"), LoadFailure::CannotOpen)});
    // The path is printed exactly as typed.
    expectRun({"relative missing path",
               {"30", "./no such/../file.bmp", dir.file("out.bmp")},
               loadReport("./no such/../file.bmp", LoadFailure::CannotOpen)});
    expectRun({"a folder", {"30", dir.path(), dir.file("out.bmp")}, loadReport(dir.path(), LoadFailure::IsFolder)});
    // A header size no BMP version has is named in the reason.
    writeFile(dir.file("in.bmp"), withField(plain, 14, 20, 4));
    expectRun({"a 20-byte information header",
               {"30", dir.file("in.bmp"), dir.file("out.bmp")},
               "\n\rERROR: Unable to load the input bitmap \"" + dir.file("in.bmp") +
                   "\" \n\r       Your input bitmap's information header is 20 bytes long, a size that no BMP "
                   "version uses. \n\r \n\r" +
                   usageText()});
    EXPECT_FALSE(fileExists(dir.file("out.bmp")));
}

// The output is opened before the rotation begins, so an output that cannot
// be made is reported before the progress line, and no pixel is computed.
TEST(CommandReports, AnOutputThatCannotBeOpenedIsReportedBeforeTheProgressLine)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{}));
    // 60000 rows of one column turned by 30 degrees: a canvas of 30000 x
    // 51962 pixels, 4.7 GB of rows, though any turn of so thin a line fits.
    writeFile(dir.file("line.bmp"), makeBmp(BmpFixture{.width = 1, .height = 60000}));
    const std::string missingDirectory = dir.file("no/such/dir/out.bmp");
    std::filesystem::create_directory(utf8Path(dir.file("directory")));
    const std::vector<ReportCase> cases = {
        {"a canvas too large for a BMP file",
         {"30", dir.file("line.bmp"), dir.file("out.bmp")},
         saveReport(dir.file("out.bmp"), SaveFailure::CanvasTooLarge)},
        {"directory that does not exist",
         {"30", dir.file("in.bmp"), missingDirectory},
         saveReport(missingDirectory, SaveFailure::CannotCreate)},
        {"an existing directory",
         {"30", dir.file("in.bmp"), dir.file("directory")},
         saveReport(dir.file("directory"), SaveFailure::IsFolder)},
        {"a directory's name, ending in a slash",
         {"30", dir.file("in.bmp"), dir.file("directory/")},
         saveReport(dir.file("directory/"), SaveFailure::IsFolder)},
        {"the directory itself, as .",
         {"30", dir.file("in.bmp"), dir.file(".")},
         saveReport(dir.file("."), SaveFailure::IsFolder)},
        {"an empty path", {"30", dir.file("in.bmp"), ""}, saveReport("", SaveFailure::CannotCreate)},
    };
    for (const ReportCase& c : cases) {
        expectRun(c);
    }
    EXPECT_FALSE(fileExists(dir.file("no")));
    std::vector<std::string> names = listDirectory(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"directory", "in.bmp", "line.bmp"}));
    EXPECT_TRUE(listDirectory(dir.file("directory")).empty());
}

TEST(CommandRuns, ThreeWordsMeanModeOneOnBlack)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 7, .height = 5}));
    expectRun({"three words", {"30", dir.file("in.bmp"), dir.file("a.bmp")}, kProgressLine, 0});
    expectRun({"explicit", {"30", dir.file("in.bmp"), dir.file("b.bmp"), "-m1", "-b(0,0,0)"}, kProgressLine, 0});
    EXPECT_EQ(readFile(dir.file("a.bmp")), readFile(dir.file("b.bmp")));
}

TEST(CommandRuns, TheAngleWordIsReadAsFarAsItIsANumber)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 9, .height = 4}));
    struct AngleCase {
        std::string word;
        std::string sameAs;
    };
    const std::vector<AngleCase> cases = {
        {"30deg", "30"}, {"30", "30.0"},     {"-256", "-256.000"},
        {"1e2", "100"},  {"1e307", "1e307"},  // large but finite: accepted
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.word);
        expectRun({"angle " + c.word, {c.word, dir.file("in.bmp"), dir.file("word.bmp")}, kProgressLine, 0});
        expectRun({"angle " + c.sameAs, {c.sameAs, dir.file("in.bmp"), dir.file("number.bmp")}, kProgressLine, 0});
        EXPECT_EQ(readFile(dir.file("word.bmp")), readFile(dir.file("number.bmp")));
    }
    // 30 degrees and 0 degrees differ, so the comparisons above mean something.
    expectRun({"0", {"0", dir.file("in.bmp"), dir.file("zero.bmp")}, kProgressLine, 0});
    expectRun({"30", {"30", dir.file("in.bmp"), dir.file("thirty.bmp")}, kProgressLine, 0});
    EXPECT_NE(readFile(dir.file("zero.bmp")), readFile(dir.file("thirty.bmp")));
}

// VEERIX_THREADS asks for worker threads; any other value than a whole number
// from 0 to 1024 is refused before the input is opened, and every accepted
// count gives the same bytes.
TEST(CommandReports, TheThreadCountIsCheckedAndChangesNoByte)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 300, .height = 200}));
    const auto run = [&](const char* threads, const std::string& input, const std::string& output) {
        setenv("VEERIX_THREADS", threads, 1);
        RunResult result = runVeerix({"30", input, output, "-m2", "-b(10,20,30)", "-d(200,100,0)"});
        unsetenv("VEERIX_THREADS");
        return result;
    };
    for (const char* bad :
         {"", "-1", "1025", "01025", "00000000000000000001025", "4x", " 4", "4 ", "1e3", "99999999999", "two"}) {
        SCOPED_TRACE(::testing::Message() << "VEERIX_THREADS=\"" << bad << "\"");
        const RunResult refused = run(bad, dir.file("missing.bmp"), dir.file("out.bmp"));
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_EQ(refused.standardOutput, bannerLine() + "\n\rERROR: Invalid VEERIX_THREADS \"" + bad +
                                              "\" \n\r       It must be a whole number from 0 to 1024 (0: one "
                                              "thread per processor). \n\r\n\r" +
                                              usageText());
        EXPECT_EQ(refused.standardError, "");
        EXPECT_FALSE(fileExists(dir.file("out.bmp")));
    }
    const RunResult single =
        runVeerix({"30", dir.file("in.bmp"), dir.file("one.bmp"), "-m2", "-b(10,20,30)", "-d(200,100,0)"});
    ASSERT_EQ(single.exitStatus, 0);
    // Leading zeros change nothing, however many there are.
    for (const char* good :
         {"0", "1", "2", "3", "8", "1024", "0004", "01024", "001024", "0000000000000000000001024", "000000"}) {
        SCOPED_TRACE(::testing::Message() << "VEERIX_THREADS=" << good);
        const RunResult accepted = run(good, dir.file("in.bmp"), dir.file("many.bmp"));
        EXPECT_EQ(accepted.exitStatus, 0);
        EXPECT_EQ(accepted.standardOutput, bannerLine() + kProgressLine);
        EXPECT_TRUE(readFile(dir.file("many.bmp")) == readFile(dir.file("one.bmp")));
    }
}

// The input may be a pipe: /dev/stdin through the command gives the bytes of
// the same file read from the disk.
TEST(CommandRuns, StandardInputIsReadLikeAFile)
{
#if defined(_WIN32)
    GTEST_SKIP() << "/dev/stdin is POSIX's name for standard input; Windows has no path for a redirected one";
#endif
    TempDir dir;
    const std::string picture = makeBmp(BmpFixture{.width = 333, .height = 71, .topDown = true});
    writeFile(dir.file("in.bmp"), picture);
    ASSERT_EQ(runVeerix({"17", dir.file("in.bmp"), dir.file("file.bmp"), "-m3", "-b0,0,0"}).exitStatus, 0);
    const RunResult piped =
        runVeerix({"17", "/dev/stdin", dir.file("pipe.bmp"), "-m3", "-b0,0,0"}, RunLimits{.standardInput = picture});
    EXPECT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(piped.standardOutput, bannerLine() + kProgressLine);
    EXPECT_TRUE(readFile(dir.file("pipe.bmp")) == readFile(dir.file("file.bmp")));
}

}  // namespace
}  // namespace veerix::testing
