// Draws the bundled test chart, examples/chart.bmp:
//
//   make_chart OUTPUT.bmp
//
// A 224 x 140 picture on a white ground: eight colour bars, red, green, blue
// and grey ramps, a grid with a checkerboard, a ringed disc and a triangle.
// The white ground is what the background-aware modes recognise when the
// chart is rotated with -b(255,255,255); the bars, ramps and edges show what
// each mode does to flat colour, smooth shading and hard edges.
//
// Everything is computed in integers, so every build writes the same bytes.

#include <cstdint>
#include <cstdio>

#include "reference/bmp.h"
#include "reference/image.h"

namespace {

using veerix::Pixel;
using veerix::reference::Image;

constexpr std::int32_t kWidth = 224;
constexpr std::int32_t kHeight = 140;
constexpr std::int32_t kMargin = 6;

Pixel rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return Pixel{blue, green, red, 0};
}

const Pixel kWhite = rgb(255, 255, 255);
const Pixel kBlack = rgb(0, 0, 0);

// Columns [left, right) and rows [top, bottom), row 0 at the top.
struct Box {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

bool inside(const Box& box, std::int32_t x, std::int32_t y)
{
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

const Box kBars{kMargin, kMargin, kWidth - kMargin, 46};
const Box kRamps{kMargin, 52, kWidth - kMargin, 84};
const Box kGrid{kMargin, 90, 110, kHeight - kMargin};
// The disc and the triangle stand on the white ground beside the grid.
constexpr std::int32_t kDiscX = 148;
constexpr std::int32_t kDiscY = 112;
constexpr std::int32_t kDiscRadius = 21;
constexpr std::int32_t kRingWidth = 4;
const Box kTriangle{178, 92, kWidth - kMargin, kHeight - kMargin};

// Yellow, cyan, green, magenta, red, blue, black and mid grey, left to right.
Pixel barColor(std::int32_t x)
{
    static const Pixel bars[8] = {rgb(255, 220, 0), rgb(0, 200, 230), rgb(40, 190, 40), rgb(220, 0, 200),
                                  rgb(230, 30, 30), rgb(30, 40, 220), kBlack,           rgb(128, 128, 128)};
    const std::int32_t barWidth = kBars.right - kBars.left;
    return bars[(x - kBars.left) * 8 / barWidth];
}

// Four ramps of eight rows each, from black at the left to full strength at
// the right: red, green, blue, grey.
Pixel rampColor(std::int32_t x, std::int32_t y)
{
    const std::int32_t span = kRamps.right - kRamps.left - 1;
    const auto level = static_cast<std::uint8_t>((x - kRamps.left) * 255 / span);
    switch ((y - kRamps.top) / 8) {
    case 0:
        return rgb(level, 0, 0);
    case 1:
        return rgb(0, level, 0);
    case 2:
        return rgb(0, 0, level);
    default:
        return rgb(level, level, level);
    }
}

// Black one-pixel lines every 8 pixels on pale yellow, and in the right part a
// checkerboard of 2-pixel squares, the finest detail a rotation can keep.
Pixel gridColor(std::int32_t x, std::int32_t y)
{
    const std::int32_t gx = x - kGrid.left;
    const std::int32_t gy = y - kGrid.top;
    if (gx >= 64 && gy >= 8 && gy < 32) {
        return ((gx / 2 + gy / 2) % 2 == 0) ? kBlack : rgb(255, 140, 0);
    }
    if (gx % 8 == 0 || gy % 8 == 0 || gx == kGrid.right - kGrid.left - 1 || gy == kGrid.bottom - kGrid.top - 1) {
        return kBlack;
    }
    return rgb(250, 245, 200);
}

Pixel chartPixel(std::int32_t x, std::int32_t y)
{
    if (inside(kBars, x, y)) {
        return barColor(x);
    }
    if (inside(kRamps, x, y)) {
        return rampColor(x, y);
    }
    if (inside(kGrid, x, y)) {
        return gridColor(x, y);
    }
    // Distance from the disc's centre, squared, in whole pixels. A pixel
    // belongs to a circle of radius r when d^2 <= r^2 + r, which is d below
    // r + 1/2 for whole d^2: no lone pixel sticks out at the four tips.
    const std::int32_t dx = x - kDiscX;
    const std::int32_t dy = y - kDiscY;
    const std::int32_t distance2 = dx * dx + dy * dy;
    if (distance2 <= kDiscRadius * kDiscRadius + kDiscRadius) {
        const std::int32_t inner = kDiscRadius - kRingWidth;
        return distance2 > inner * inner + inner ? rgb(20, 20, 120) : rgb(255, 120, 0);
    }
    // A right triangle with its right angle at the bottom left: a vertical,
    // a horizontal and a diagonal hard edge against the white ground.
    if (inside(kTriangle, x, y)) {
        const std::int32_t fromLeft = x - kTriangle.left;
        const std::int32_t fromBottom = kTriangle.bottom - 1 - y;
        const std::int32_t side = kTriangle.right - kTriangle.left;
        if (fromLeft * (kTriangle.bottom - kTriangle.top) + fromBottom * side <
            side * (kTriangle.bottom - kTriangle.top)) {
            return rgb(0, 150, 70);
        }
    }
    return kWhite;
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount != 2) {
        std::fprintf(stderr, "usage: make_chart OUTPUT.bmp\n");
        return 1;
    }
    Image chart;
    chart.width = kWidth;
    chart.height = kHeight;
    if (!veerix::reference::allocatePixels(chart)) {
        std::fprintf(stderr, "make_chart: out of memory\n");
        return 1;
    }
    for (std::int32_t x = 0; x < kWidth; ++x) {
        for (std::int32_t y = 0; y < kHeight; ++y) {
            chart.columns[x][y] = chartPixel(x, y);
        }
    }
    if (veerix::reference::saveBitmap(arguments[1], chart) != veerix::SaveFailure::None) {
        std::fprintf(stderr, "make_chart: cannot write %s\n", arguments[1]);
        return 1;
    }
    return 0;
}
