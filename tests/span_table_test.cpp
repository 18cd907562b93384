/*
 * Checks the outline arithmetic in two stages. Edge walks and whole span tables are first compared
 * with limits written out by hand or computed from a closed form. The span table then serves as
 * the reference for rowLimits, which must give the same left and right column for each row. The
 * outlines of spanCases feed both stages, and the second adds random rotations and very large
 * corners.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "reference/span_table.h"
#include "rotate/outline_edges.h"
#include "rotate/rotation.h"

namespace veerix {
namespace {

using reference::buildSpanTable;
using reference::releaseSpanTable;
using reference::SpanTable;
using reference::walkEdge;

// Gives the entries from row y0 to the end for an edge that goes down, or the whole buffer
// otherwise. The buffer is indexed by absolute row: 20,7 to 4,17 allocates 18 entries and returns
// the 11 from index 7.
std::vector<std::int32_t> walk(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    // Entries outside y0..y1 must stay untouched: fill with a marker.
    std::vector<std::int32_t> limits(static_cast<std::size_t>(y1 > y0 ? y1 + 1 : y0 + 1), -99);
    walkEdge(x0, y0, x1, y1, limits.data());
    return {limits.begin() + (y1 > y0 ? y0 : 0), limits.end()};
}

TEST(WalkEdge, TakesTheColumnAtOrRightOfTheExactPosition)
{
    struct Case {
        std::int32_t x0, y0, x1, y1;
        std::vector<std::int32_t> written;
    };
    const Case cases[] = {
        {16, 0, 0, 9, {16, 15, 13, 11, 9, 8, 6, 4, 2, 0}},         // shallow, leftward
        {0, 9, 4, 17, {0, 1, 1, 2, 2, 3, 3, 4, 4}},                // steep, rightward
        {20, 7, 4, 17, {20, 19, 17, 16, 14, 12, 11, 9, 8, 6, 4}},  // shallow, leftward
        {0, 0, 3, 2, {0, 2, 3}},
        {3, 0, 0, 2, {3, 2, 0}},  // exact 1.5 either way
        {2, 0, 9, 2, {2, 6, 9}},
        {9, 0, 2, 2, {9, 6, 2}},
        {5, 2, 5, 6, {5, 5, 5, 5, 5}},  // vertical
        {0, 0, 4, 4, {0, 1, 2, 3, 4}},
        {4, 0, 0, 4, {4, 3, 2, 1, 0}},  // diagonal
        {0, 0, 1, 3, {0, 1, 1, 1}},
        {1, 0, 0, 3, {1, 1, 1, 0}},  // steep, one step
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.x0, c.y0, c.x1, c.y1), c.written) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        // The closed form the walk stands for: x0 + ceil((y - y0) * dx / dy).
        const std::int32_t dx = c.x1 - c.x0, dy = c.y1 - c.y0;
        // Every case goes down, so dy is positive and can divide.
        for (std::int32_t y = c.y0; y <= c.y1; ++y) {
            const std::int64_t n = std::int64_t{y - c.y0} * dx;
            // Integer division drops the fraction toward zero, so a ceiling needs a different form
            // for each sign. With n = 4 and dy = 8 it is 11 / 8 = 1; with n = -16 and dy = 9 it is
            // -(16 / 9) = -1, which puts row 1 of the first case at 16 - 1 = 15.
            const std::int64_t ceiling = n >= 0 ? (n + dy - 1) / dy : -((-n) / dy);
            // This checks the expected list itself, so a mistyped entry is told apart from a wrong
            // walk.
            EXPECT_EQ(c.written[static_cast<std::size_t>(y - c.y0)], c.x0 + ceiling);
        }
    }
}

TEST(WalkEdge, EdgesThatDoNotGoDownWriteNothing)
{
    // Ten entries cover rows 3 to 8, so a stray write between the end points would land inside the
    // buffer and show.
    std::vector<std::int32_t> limits(10, -99);
    walkEdge(5, 3, 9, 3, limits.data());
    walkEdge(5, 8, 9, 3, limits.data());
    EXPECT_EQ(limits, std::vector<std::int32_t>(10, -99));
}

TEST(WrapCorner, WrapsAroundFourCorners)
{
    // A plain remainder would fail here, since -1 % 4 is -1 in C++.
    EXPECT_EQ(wrapCorner(0, -1), 3);
    EXPECT_EQ(wrapCorner(3, +1), 0);
    EXPECT_EQ(wrapCorner(1, +1), 2);
    EXPECT_EQ(wrapCorner(2, -1), 1);
}

// An outline with its corners in order around it, and the expected first and last column of each
// row from row 0. Both limits are inclusive: a row of four pixels is 0 and 3, and a left limit
// greater than the right one means an empty row.
struct SpanCase {
    const char* name;
    IntPoint corners[4];
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
};

std::vector<SpanCase> spanCases()
{
    std::vector<SpanCase> cases = {
        {"rotated 20x10 at 30 degrees",
         {{0, 9}, {16, 0}, {20, 7}, {4, 17}},
         {16, 15, 13, 11, 9, 8, 6, 4, 2, 0, 1, 1, 2, 2, 3, 3, 4, 4},
         {16, 17, 18, 18, 19, 19, 20, 20, 19, 17, 16, 14, 12, 11, 9, 8, 6, 4}},
        {"unrotated 4x3", {{0, 0}, {3, 0}, {3, 2}, {0, 2}}, {0, 0, 0}, {3, 3, 3}},
        {"all corners in one row", {{2, 0}, {0, 0}, {5, 0}, {3, 0}}, {0}, {5}},
        {"one pixel", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {0}, {0}},
        {"no columns", {{1, 0}, {0, 0}, {0, 2}, {1, 2}}, {1, 1, 1}, {0, 0, 0}},
    };
    SpanCase diagonal{"diagonal 13x13", {{0, 6}, {6, 0}, {12, 6}, {6, 12}}, {}, {}};
    // The square on its corner widens by one column on each side up to row 6, then narrows: row 0
    // is 6 to 6, row 6 is 0 to 12, row 12 is 6 to 6.
    for (std::int32_t r = 0; r <= 12; ++r) {
        diagonal.left.push_back(std::abs(6 - r));
        diagonal.right.push_back(12 - std::abs(6 - r));
    }
    cases.push_back(diagonal);
    return cases;
}

TEST(BuildSpanTable, RowLimitsOfKnownOutlines)
{
    for (const SpanCase& c : spanCases()) {
        SpanTable table;
        // Without a table there is nothing to read below, so a failure ends the test.
        ASSERT_TRUE(buildSpanTable(c.corners, table)) << c.name;
        EXPECT_EQ(table.rowCount, static_cast<std::int32_t>(c.left.size())) << c.name;
        EXPECT_EQ(table.firstRow, 0) << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(table.left, table.left + table.rowCount), c.left) << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(table.right, table.right + table.rowCount), c.right) << c.name;
        releaseSpanTable(table);
    }
}

// rowLimits gives, row by row, exactly the table: on the outlines of the
// known cases, on every rotation of small pictures by many angles (shallow,
// steep, diagonal and flat edges, one-row outlines), and on large corners.
TEST(RowLimits, GiveTheTableRowByRow)
{
    std::vector<std::array<IntPoint, 4>> outlines;
    for (const SpanCase& c : spanCases()) {
        outlines.push_back({c.corners[0], c.corners[1], c.corners[2], c.corners[3]});
    }
    // This outline has 1000002 rows and columns close to the 32-bit limit. A row offset times a
    // width reaches 1000000 * 2000000000, which needs 64 bits.
    outlines.push_back({{{0, 1000000}, {2000000000, 0}, {2000000001, 1}, {1, 1000001}}});
    // The 30 degree outline mirrored left to right, with its top corner first instead of second.
    outlines.push_back({{{4, 0}, {20, 9}, {16, 17}, {0, 7}}});
    // The fixed seed repeats the same sequence on each run, so a failing outline comes back.
    std::mt19937 random(7);
    for (int k = 0; k < 3000; ++k) {
        const std::int32_t width = std::uniform_int_distribution<std::int32_t>(0, 60)(random);
        const std::int32_t height = std::uniform_int_distribution<std::int32_t>(0, 60)(random);
        const double degrees = std::uniform_real_distribution<double>(-400.0, 400.0)(random);
        RotationPlan plan;
        // Every tenth outline takes an exact multiple of 90 degrees, from 0 to 360, because random
        // angles would hardly ever give flat edges.
        ASSERT_TRUE(planRotation(turnFromDegrees(k % 10 == 0 ? 90.0 * (k / 10 % 5) : degrees), width, height, plan));
        outlines.push_back(
            {plan.outputCorners[0], plan.outputCorners[1], plan.outputCorners[2], plan.outputCorners[3]});
    }
    for (const auto& corners : outlines) {
        SCOPED_TRACE(::testing::Message() << "corners (" << corners[0].x << ", " << corners[0].y << ") ("
                                          << corners[1].x << ", " << corners[1].y << ") (" << corners[2].x << ", "
                                          << corners[2].y << ") (" << corners[3].x << ", " << corners[3].y << ")");
        SpanTable table;
        ASSERT_TRUE(buildSpanTable(corners.data(), table));
        const OutlineEdges edges = outlineEdgesOf(corners.data());
        // The loop below asks edges for rows up to the table's count, so the counts must agree
        // first.
        ASSERT_EQ(edges.rowCount, table.rowCount);
        for (std::int32_t r = 0; r < table.rowCount; ++r) {
            std::int32_t left = 0;
            std::int32_t right = 0;
            rowLimits(edges, r, left, right);
            // Stopping at the first difference avoids up to a million messages for the large
            // outline.
            ASSERT_EQ(left, table.left[r]) << "row " << r;
            ASSERT_EQ(right, table.right[r]) << "row " << r;
        }
        releaseSpanTable(table);
    }
}

}  // namespace
}  // namespace veerix
