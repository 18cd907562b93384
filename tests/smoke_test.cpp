/*
 * Runs the built command once on a generated picture and checks its exit status, exact output and
 * saved file size.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace veerix::testing {
namespace {

TEST(CommandSmoke, RotatesASmallPictureAndPrintsTheProgressLine)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 20, .height = 10}));
    const RunResult run = runVeerix({"30", dir.file("in.bmp"), dir.file("out.bmp")});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, bannerLine() + "Rotating " + std::string(46, '*') + "\n\r");
    EXPECT_EQ(run.standardError, "");
    // The result is 21 by 18 pixels, so 63-byte rows pad to 64: 54 + 64 * 18 = 1206.
    EXPECT_EQ(readFile(dir.file("out.bmp")).size(), 54u + (21 * 3 + 1) * 18u);
}

}  // namespace
}  // namespace veerix::testing
