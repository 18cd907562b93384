#include <gtest/gtest.h>

#include <vector>

#include "cli/progress_bar.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

std::vector<std::int32_t> barAfterEachRow(std::int32_t total)
{
    std::vector<std::int32_t> stars;
    for (std::int32_t done = 1; done <= total; ++done) {
        stars.push_back(starsDue(done, total));
    }
    return stars;
}

TEST(ProgressBar, StarsDueAfterEachRow)
{
    EXPECT_EQ(barAfterEachRow(1), std::vector<std::int32_t>{46});
    EXPECT_EQ(barAfterEachRow(18),
              (std::vector<std::int32_t>{2, 5, 7, 10, 12, 15, 17, 20, 23, 25, 28, 30, 33, 35, 38, 40, 43, 46}));
    std::vector<std::int32_t> oneEach;
    for (std::int32_t i = 1; i <= 46; ++i) {
        oneEach.push_back(i);
    }
    EXPECT_EQ(barAfterEachRow(46), oneEach);
    const std::vector<std::int32_t> ninetyTwo = barAfterEachRow(92);
    for (std::size_t row = 1; row <= 92; ++row) {
        EXPECT_EQ(ninetyTwo[row - 1], static_cast<std::int32_t>(row / 2));  // a star after every second row
    }
    const std::vector<std::int32_t> hundred = barAfterEachRow(100);
    EXPECT_EQ(hundred[0], 0);
    EXPECT_EQ(hundred[1], 0);
    EXPECT_EQ(hundred[2], 1);
    EXPECT_EQ(hundred.back(), 46);
}

TEST(ProgressBar, CountsPastTheRangeOfA32BitProduct)
{
    // 46 * 2^30 does not fit 32 bits; the bar must still end at 46 and grow steadily.
    const std::int32_t total = 1 << 30;
    EXPECT_EQ(starsDue(total, total), 46);
    EXPECT_EQ(starsDue(total / 2, total), 23);
}

TEST(ProgressBar, PrintsOnlyTheStarsThatBecameDue)
{
    CapturedStdout captured;
    ProgressBar bar;
    showProgress(bar, 1, 1);
    EXPECT_EQ(captured.take(), std::string(46, '*'));
    showProgress(bar, 1, 46);  // the target falls below the count: nothing printed, count lowered
    EXPECT_EQ(captured.take(), "");
    EXPECT_EQ(bar.starsPrinted, 1);
    showProgress(bar, 3, 46);  // two more stars
    EXPECT_EQ(captured.take(), "**");
    showProgress(bar, 46, 46);
    EXPECT_EQ(captured.take(), std::string(43, '*'));
    // A second bar starts from nothing, whatever the first one printed.
    ProgressBar second;
    showProgress(second, 9, 18);
    EXPECT_EQ(captured.take(), std::string(23, '*'));
}

}  // namespace
}  // namespace veerix::testing
