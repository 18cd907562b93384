// The in-memory picture: Pixel equality, readPixel's bounds, Image::allocate's
// layout and its refusals, Image::release.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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
    bool inside;
};

TEST(ReadPixel, InsideAndOutsideAThreeByTwoPicture)
{
    Image image = makeImage(3, 2, pixelOf);
    const std::vector<ReadPixelCase> cases = {
        {0, 0, true},    {2, 1, true},          {1, 0, true},          {2, 0, true},          {0, 1, true},
        {3, 0, false},   {0, 2, false},         {-1, 0, false},        {0, -1, false},        {3, 2, false},
        {-1, -1, false}, {INT32_MIN, 0, false}, {0, INT32_MIN, false}, {INT32_MAX, 0, false}, {0, INT32_MAX, false},
    };
    for (const ReadPixelCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        const std::optional<Pixel> read = readPixel(c.x, c.y, image);
        EXPECT_EQ(read.has_value(), c.inside);
        EXPECT_EQ(read.value_or(kUntouched), c.inside ? pixelOf(c.x, c.y) : kUntouched);
    }
    image.release();
}

TEST(ReadPixel, CopiesAllFourBytes)
{
    Image image = makeImage(1, 1, [](std::int32_t, std::int32_t) { return Pixel{1, 2, 3, 4}; });
    const std::optional<Pixel> read = readPixel(0, 0, image);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (Pixel{1, 2, 3, 4}));
    image.release();
}

TEST(ReadPixel, AnEmptyPictureHasNoPixelAnywhere)
{
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{0, 0}, {0, 3}, {3, 0}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        Image image = makeImage(width, height, pixelOf);
        for (std::int32_t x = -1; x <= 3; ++x) {
            for (std::int32_t y = -1; y <= 3; ++y) {
                EXPECT_FALSE(readPixel(x, y, image).has_value());
            }
        }
        image.release();
    }
}

TEST(ImageAllocate, StoresColumnsWithRowZeroAtTheTop)
{
    Image image;
    ASSERT_TRUE(image.allocate(2, 3));
    ASSERT_TRUE(image.holdsPixels());
    for (std::int32_t x = 0; x < 2; ++x) {
        for (std::int32_t y = 0; y < 3; ++y) {
            image.at(x, y) = pixelOf(x, y);
        }
    }
    // Each column is contiguous: columns[x] + y is the pixel in row y.
    EXPECT_EQ(&image.at(1, 2), image.column(1) + 2);
    EXPECT_EQ(readPixel(1, 2, image), pixelOf(1, 2));  // the bottom pixel of the right-hand column
    EXPECT_EQ(readPixel(0, 0, image), pixelOf(0, 0));  // the top left pixel
    image.release();
}

TEST(ImageAllocate, EmptySizesGiveEmptyStorage)
{
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{0, 0}, {0, 5}, {5, 0}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        Image image;
        EXPECT_TRUE(image.allocate(width, height));
        EXPECT_EQ(image.width(), width);
        EXPECT_EQ(image.height(), height);
        image.release();
    }
}

TEST(ImageAllocate, RefusesNegativeSizesWithoutStorage)
{
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{-1, 1},        {1, -1}, {-1, -1}, {INT32_MIN, 1},
                                                                      {1, INT32_MIN}, {-5, 0}, {0, -5}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        Image image;
        EXPECT_FALSE(image.allocate(width, height));
        EXPECT_FALSE(image.holdsPixels());
        image.release();  // safe on an image without storage
    }
}

TEST(ImageRelease, KeepsSizesAndIsSafeTwice)
{
    Image image = makeImage(4, 2, pixelOf);
    image.release();
    EXPECT_FALSE(image.holdsPixels());
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 2);
    image.release();
    EXPECT_FALSE(image.holdsPixels());

    Image neverAllocated;
    neverAllocated.release();
    EXPECT_FALSE(neverAllocated.holdsPixels());
}

// The picture owns its storage: a move hands it over whole and leaves the
// source empty, and allocating again releases what was held (the sanitizer
// build would report a leak or a double release).
TEST(ImageOwnership, MovesHandTheStorageOverAndReallocationReleases)
{
    Image first = makeImage(3, 2, pixelOf);
    const Pixel* const storage = first.storage();
    Image second = std::move(first);
    EXPECT_EQ(second.storage(), storage);
    // What a move leaves behind is the point here.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(first.storage(), nullptr);
    EXPECT_FALSE(first.holdsPixels());
    EXPECT_EQ(readPixel(2, 1, second), pixelOf(2, 1));

    Image third = makeImage(1, 1, pixelOf);
    third = std::move(second);
    EXPECT_EQ(third.storage(), storage);
    EXPECT_EQ(third.width(), 3);
    ASSERT_TRUE(third.allocate(5, 5));
    EXPECT_TRUE(third.holdsPixels());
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
    EXPECT_TRUE(readPixel(4, 1, moved.rows).has_value());
    BmpPixels assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.storage, storage);
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is the point here
    EXPECT_EQ(moved.storageBytes, 0u);
    static_assert(!std::is_copy_constructible_v<BmpPixels> && !std::is_copy_assignable_v<BmpPixels>);
}

}  // namespace
}  // namespace veerix::testing
