// The in-memory picture: Pixel equality, readPixel's bounds, allocatePixels's
// layout and its refusals, releasePixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "reference/image.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

// A value that no test picture holds, so that "left unchanged" can be seen.
constexpr Pixel kUntouched{0xDE, 0xAD, 0xBE, 0xEF};

Pixel pixelOf(std::int32_t x, std::int32_t y)
{
    return Pixel{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + x),
                 static_cast<std::uint8_t>(200 + y), 0};
}

TEST(PixelEquality, AllFourBytesCountReservedIncluded)
{
    EXPECT_EQ((Pixel{1, 2, 3, 0}), (Pixel{1, 2, 3, 0}));
    EXPECT_NE((Pixel{1, 2, 3, 0}), (Pixel{1, 2, 3, 1}));  // only reserved differs
    EXPECT_NE((Pixel{1, 2, 3, 0}), (Pixel{0, 2, 3, 0}));
    EXPECT_NE((Pixel{1, 2, 3, 0}), (Pixel{1, 0, 3, 0}));
    EXPECT_NE((Pixel{1, 2, 3, 0}), (Pixel{1, 2, 0, 0}));
    EXPECT_EQ(Pixel{}, (Pixel{0, 0, 0, 0}));  // the default is black with reserved 0
}

struct ReadPixelCase {
    std::int32_t x;
    std::int32_t y;
    int result;
};

TEST(ReadPixel, InsideAndOutsideAThreeByTwoPicture)
{
    Image image = makeImage(3, 2, pixelOf);
    const std::vector<ReadPixelCase> cases = {
        {0, 0, 0},   {2, 1, 0},         {1, 0, 0},         {2, 0, 0},         {0, 1, 0},
        {3, 0, 1},   {0, 2, 1},         {-1, 0, 1},        {0, -1, 1},        {3, 2, 1},
        {-1, -1, 1}, {INT32_MIN, 0, 1}, {0, INT32_MIN, 1}, {INT32_MAX, 0, 1}, {0, INT32_MAX, 1},
    };
    for (const ReadPixelCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        Pixel out = kUntouched;
        EXPECT_EQ(readPixel(c.x, c.y, image, out), c.result);
        EXPECT_EQ(out, c.result == 0 ? pixelOf(c.x, c.y) : kUntouched);
    }
    releasePixels(image);
}

TEST(ReadPixel, CopiesAllFourBytes)
{
    Image image = makeImage(1, 1, [](std::int32_t, std::int32_t) { return Pixel{1, 2, 3, 4}; });
    Pixel out = kUntouched;
    EXPECT_EQ(readPixel(0, 0, image, out), 0);
    EXPECT_EQ(out, (Pixel{1, 2, 3, 4}));
    releasePixels(image);
}

TEST(ReadPixel, AnEmptyPictureHasNoPixelAnywhere)
{
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{0, 0}, {0, 3}, {3, 0}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        Image image = makeImage(width, height, pixelOf);
        for (std::int32_t x = -1; x <= 3; ++x) {
            for (std::int32_t y = -1; y <= 3; ++y) {
                Pixel out = kUntouched;
                EXPECT_EQ(readPixel(x, y, image, out), 1);
                EXPECT_EQ(out, kUntouched);
            }
        }
        releasePixels(image);
    }
}

TEST(AllocatePixels, StoresColumnsWithRowZeroAtTheTop)
{
    Image image;
    image.width = 2;
    image.height = 3;
    ASSERT_TRUE(allocatePixels(image));
    ASSERT_NE(image.columns, nullptr);
    for (std::int32_t x = 0; x < 2; ++x) {
        for (std::int32_t y = 0; y < 3; ++y) {
            image.columns[x][y] = pixelOf(x, y);
        }
    }
    // Each column is contiguous: columns[x] + y is the pixel in row y.
    EXPECT_EQ(&image.columns[1][2], image.columns[1] + 2);
    Pixel out;
    EXPECT_EQ(readPixel(1, 2, image, out), 0);  // the bottom pixel of the right-hand column
    EXPECT_EQ(out, pixelOf(1, 2));
    EXPECT_EQ(readPixel(0, 0, image, out), 0);  // the top left pixel
    EXPECT_EQ(out, pixelOf(0, 0));
    releasePixels(image);
}

TEST(AllocatePixels, EmptySizesGiveEmptyStorage)
{
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{0, 0}, {0, 5}, {5, 0}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        Image image;
        image.width = width;
        image.height = height;
        EXPECT_TRUE(allocatePixels(image));
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        releasePixels(image);
    }
}

TEST(AllocatePixels, RefusesNegativeSizesWithoutStorage)
{
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{-1, 1},        {1, -1}, {-1, -1}, {INT32_MIN, 1},
                                                                      {1, INT32_MIN}, {-5, 0}, {0, -5}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        Image image;
        image.width = width;
        image.height = height;
        EXPECT_FALSE(allocatePixels(image));
        EXPECT_EQ(image.columns, nullptr);
        releasePixels(image);  // safe on an image without storage
    }
}

TEST(ReleasePixels, KeepsSizesAndIsSafeTwice)
{
    Image image = makeImage(4, 2, pixelOf);
    releasePixels(image);
    EXPECT_EQ(image.columns, nullptr);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 2);
    releasePixels(image);
    EXPECT_EQ(image.columns, nullptr);

    Image neverAllocated;
    releasePixels(neverAllocated);
    EXPECT_EQ(neverAllocated.columns, nullptr);
}

// The picture owns its storage: a move hands it over whole and leaves the
// source empty, and allocating again releases what was held (the sanitizer
// build would report a leak or a double release).
TEST(ImageOwnership, MovesHandTheStorageOverAndReallocationReleases)
{
    Image first = makeImage(3, 2, pixelOf);
    Pixel* const storage = first.storage;
    Image second = std::move(first);
    EXPECT_EQ(second.storage, storage);
    // What a move leaves behind is the point here.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_EQ(first.storage, nullptr);
    EXPECT_EQ(first.columns, nullptr);
    Pixel out;
    EXPECT_EQ(readPixel(2, 1, second, out), 0);
    EXPECT_EQ(out, pixelOf(2, 1));

    Image third = makeImage(1, 1, pixelOf);
    third = std::move(second);
    EXPECT_EQ(third.storage, storage);
    EXPECT_EQ(third.width, 3);
    third.width = 5;
    third.height = 5;
    ASSERT_TRUE(allocatePixels(third));
    EXPECT_NE(third.columns, nullptr);
    static_assert(!std::is_copy_constructible_v<Image> && !std::is_copy_assignable_v<Image>);
}

// The rows of a loaded file move the same way: the storage goes along whole.
TEST(ImageOwnership, LoadedRowsMoveWithTheirStorage)
{
    BmpPixels loaded;
    ASSERT_EQ(readRowsFromBytes(makeBmp(BmpFixture{.width = 5, .height = 2}), loaded), LoadFailure::None);
    const std::uint8_t* const storage = loaded.storage;
    BmpPixels moved(std::move(loaded));
    EXPECT_EQ(moved.storage, storage);
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is the point here
    EXPECT_EQ(loaded.storage, nullptr);
    EXPECT_EQ(loaded.rows.top, nullptr);
    Pixel out;
    EXPECT_EQ(readPixel(4, 1, moved.rows, out), 0);
    BmpPixels assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.storage, storage);
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is the point here
    EXPECT_EQ(moved.storageBytes, 0u);
    static_assert(!std::is_copy_constructible_v<BmpPixels> && !std::is_copy_assignable_v<BmpPixels>);
}

}  // namespace
}  // namespace veerix::testing
