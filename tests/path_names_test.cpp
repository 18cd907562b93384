// Names beyond ASCII and paths beyond 260 characters, through the built
// command: the input is read from them, the output lands at them, and a
// report quotes them byte for byte. On Windows this is the path from UTF-16
// words to the wide API and its \\?\ form; on POSIX the bytes pass as they
// are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

struct NameCase {
    const char* what;
    std::string folder;  // below the scratch directory; "" for none
    std::string name;
    std::size_t longerThan = 0;  // the output's path passes this many bytes
};

std::vector<NameCase> nameCases()
{
    const std::string hundred(100, 'p');
    return {
        {"a name with u-umlaut", "",
         "b\xc3\xbc"
         "cher.bmp"},
        {"a name with a CJK character", "", "\xe6\xbc\xa2-picture.bmp"},
        {"a folder and a name outside the basic plane", "\xf0\x9f\x98\x80-folder", "\xf0\x9f\x98\x80.bmp"},
        // Three folders of 100 characters: the whole path passes 300.
        {"a path over 260 characters", hundred + "/" + hundred + "/" + hundred, "long-path-\xc3\xbc.bmp", 260},
    };
}

TEST(PathNames, InputAndOutputAtEveryKindOfNameGiveThePlainNamesBytes)
{
    TempDir dir;
    const std::string picture = makeBmp(BmpFixture{.width = 37, .height = 23});
    writeFile(dir.file("in.bmp"), picture);
    const RunResult plain = runVeerix({"30", dir.file("in.bmp"), dir.file("out.bmp"), "-m3", "-b(1,2,3)"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.standardOutput;
    const std::string expected = readFile(dir.file("out.bmp"));
    ASSERT_GT(expected.size(), 54u);

    for (const NameCase& c : nameCases()) {
        SCOPED_TRACE(c.what);
        const std::string folder = c.folder.empty() ? dir.path() : dir.file(c.folder);
        std::filesystem::create_directories(utf8Path(folder));
        const std::string input = folder + "/in-" + c.name;
        const std::string output = folder + "/" + c.name;
        EXPECT_GT(output.size(), c.longerThan);
        writeFile(input, picture);
        const RunResult run = runVeerix({"30", input, output, "-m3", "-b(1,2,3)"});
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        EXPECT_EQ(run.standardError, "");
        EXPECT_TRUE(readFile(output) == expected) << output;
        // Run again over the output now there: the replacement lands at the
        // same name, and no temporary file stays beside it.
        const RunResult again = runVeerix({"30", input, output, "-m3", "-b(1,2,3)"});
        EXPECT_EQ(again.exitStatus, 0) << again.standardOutput;
        EXPECT_TRUE(readFile(output) == expected) << output;
        for (const std::string& left : listDirectory(folder)) {
            EXPECT_EQ(left.find("Veerix-partial"), std::string::npos) << "left beside the output: " << left;
        }
    }
}

// A report names the path exactly as it was given, in the same UTF-8 bytes.
TEST(PathNames, AReportQuotesTheNameByteForByte)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{}));
    for (const NameCase& c : nameCases()) {
        SCOPED_TRACE(c.what);
        const std::string missing = dir.file(c.folder.empty() ? c.name : c.folder + "/" + c.name);
        const RunResult load = runVeerix({"30", missing, dir.file("out.bmp")});
        EXPECT_EQ(load.exitStatus, 1);
        EXPECT_EQ(load.standardOutput, bannerLine() + loadReport(missing, LoadFailure::CannotOpen));
        EXPECT_EQ(load.standardError, "");
        const std::string unwritable = dir.file("no-such-folder/" + c.name);
        const RunResult save = runVeerix({"30", dir.file("in.bmp"), unwritable});
        EXPECT_EQ(save.exitStatus, 1);
        EXPECT_EQ(save.standardOutput, bannerLine() + saveReport(unwritable, SaveFailure::CannotCreate));
        EXPECT_FALSE(fileExists(dir.file("out.bmp")));
    }
}

}  // namespace
}  // namespace veerix::testing
