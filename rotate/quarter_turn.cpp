#include "rotate/quarter_turn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veerix {

namespace {

// Canvas columns transposed together at 90 and 270 degrees: each of them
// reads a short run of one source row, and together they fill whole cache
// lines of every band row they write.
constexpr std::int32_t kTransposeColumns = 32;

bool isUnitOrZero(double value)
{
    return value == 0.0 || value == 1.0 || value == -1.0;
}

// A whole number of small size, as a double; false for anything else.
bool wholeValue(double value, std::int64_t& whole)
{
    constexpr double kLimit = 4.0e15;
    if (!(std::fabs(value) < kLimit) || std::floor(value) != value) {
        return false;
    }
    whole = static_cast<std::int64_t>(value);
    return true;
}

std::int64_t sourceColumn(const QuarterTurn& turn, std::int64_t x, std::int64_t r)
{
    return turn.column + turn.columnPerX * x + turn.columnPerR * r;
}

std::int64_t sourceRow(const QuarterTurn& turn, std::int64_t x, std::int64_t r)
{
    return turn.row + turn.rowPerX * x + turn.rowPerR * r;
}

const std::uint8_t* sourceAddress(const QuarterTurn& turn, std::int64_t x, std::int64_t r)
{
    return turn.source.top + static_cast<std::ptrdiff_t>(sourceRow(turn, x, r)) * turn.source.rowStep +
           3 * static_cast<std::ptrdiff_t>(sourceColumn(turn, x, r));
}

bool isColour(const std::uint8_t* bgr, Pixel colour)
{
    return bgr[0] == colour.blue && bgr[1] == colour.green && bgr[2] == colour.red;
}

// Mode 2's block around whole source position (n, m) is all of the
// background colour: columns n - 1 and n (0 and 1 at n = 0), rows alike,
// every one of them inside the picture.
bool blockIsBackground(const PixelRows& source, std::int64_t n, std::int64_t m, Pixel background)
{
    const std::int64_t left = n == 0 ? 0 : n - 1;
    const std::int64_t top = m == 0 ? 0 : m - 1;
    if (left + 1 >= source.width || top + 1 >= source.height) {
        return false;
    }
    const auto x = static_cast<std::int32_t>(left);
    const auto y = static_cast<std::int32_t>(top);
    return isColour(pixelAddress(source, x, y), background) && isColour(pixelAddress(source, x + 1, y), background) &&
           isColour(pixelAddress(source, x, y + 1), background) &&
           isColour(pixelAddress(source, x + 1, y + 1), background);
}

// Mode 2 on pixels already copied: a background-coloured one keeps its colour
// only inside a block of background, and takes the blend colour elsewhere.
void applyBlendRule(const QuarterTurn& turn, std::int32_t r, std::int32_t first, std::int32_t last, std::uint8_t* out)
{
    const Pixel background = turn.settings.background;
    const Pixel blend = turn.settings.blend;
    for (std::int32_t x = first; x <= last; ++x, out += 3) {
        if (isColour(out, background) &&
            !blockIsBackground(turn.source, sourceColumn(turn, x, r), sourceRow(turn, x, r), background)) {
            out[0] = blend.blue;
            out[1] = blend.green;
            out[2] = blend.red;
        }
    }
}

void copyReversed(const std::uint8_t* from, std::int32_t count, std::uint8_t* out)
{
    for (std::int32_t j = 0; j < count; ++j, from -= 3, out += 3) {
        std::memcpy(out, from, 3);
    }
}

}  // namespace

QuarterTurn quarterTurnFor(const RotationPlan& plan, const PixelRows& source, const SamplingSettings& settings)
{
    QuarterTurn turn;
    turn.source = source;
    turn.settings = settings;
    turn.settings.mode = effectiveMode(settings.mode);
    if (source.width <= 0 || source.height <= 0 || plan.canvasWidth <= 0 || plan.canvasHeight <= 0 ||
        !isUnitOrZero(plan.c) || !isUnitOrZero(plan.s) || (plan.c == 0.0) == (plan.s == 0.0)) {
        return turn;
    }
    // Every corner of the outline must be a corner of the canvas, so that
    // every canvas pixel is covered.
    for (const IntPoint& corner : plan.outputCorners) {
        if ((corner.x != 0 && corner.x != plan.canvasWidth - 1) ||
            (corner.y != 0 && corner.y != plan.canvasHeight - 1)) {
            return turn;
        }
    }
    const RealPoint atOrigin = sourcePosition(plan, 0, 0);
    const RealPoint acrossOne = sourcePosition(plan, 1, 0);
    const RealPoint downOne = sourcePosition(plan, 0, 1);
    std::int64_t values[6];
    if (!wholeValue(atOrigin.x, values[0]) || !wholeValue(acrossOne.x - atOrigin.x, values[1]) ||
        !wholeValue(downOne.x - atOrigin.x, values[2]) || !wholeValue(atOrigin.y, values[3]) ||
        !wholeValue(acrossOne.y - atOrigin.y, values[4]) || !wholeValue(downOne.y - atOrigin.y, values[5])) {
        return turn;
    }
    turn.column = values[0];
    turn.columnPerX = values[1];
    turn.columnPerR = values[2];
    turn.row = values[3];
    turn.rowPerX = values[4];
    turn.rowPerR = values[5];
    // One step along a canvas row or column is one step along a source row or
    // column; and the canvas's corners land exactly where the affine form says,
    // on pixels of the picture, so every pixel between them does too.
    if (std::abs(turn.columnPerX) + std::abs(turn.rowPerX) != 1 ||
        std::abs(turn.columnPerR) + std::abs(turn.rowPerR) != 1) {
        return turn;
    }
    for (const std::int32_t x : {0, plan.canvasWidth - 1}) {
        for (const std::int32_t r : {0, plan.canvasHeight - 1}) {
            const RealPoint position = sourcePosition(plan, x, r);
            const std::int64_t n = sourceColumn(turn, x, r);
            const std::int64_t m = sourceRow(turn, x, r);
            if (position.x != static_cast<double>(n) || position.y != static_cast<double>(m) || n < 0 ||
                n >= source.width || m < 0 || m >= source.height) {
                return turn;
            }
        }
    }
    turn.exact = true;
    return turn;
}

void copyQuarterRows(const QuarterTurn& turn, std::int32_t firstRow, std::int32_t rows, std::int32_t first,
                     std::int32_t last, std::uint8_t* out, std::size_t rowPitch)
{
    const std::int32_t count = last - first + 1;
    if (turn.rowPerX == 0) {
        // 0 or 180 degrees: each canvas row is a source row, forward or back.
        for (std::int32_t k = 0; k < rows; ++k) {
            const std::uint8_t* from = sourceAddress(turn, first, firstRow - k);
            std::uint8_t* to = out + static_cast<std::size_t>(k) * rowPitch;
            if (turn.columnPerX > 0) {
                std::memcpy(to, from, 3 * static_cast<std::size_t>(count));
            } else {
                copyReversed(from, count, to);
            }
        }
    } else {
        // 90 or 270 degrees: each canvas column is a source row. A tile of
        // columns across all the band's rows reads one short run from each of
        // a few source rows and writes a few cache lines of each band row.
        // One band row on is one canvas row up.
        const std::ptrdiff_t down = -(static_cast<std::ptrdiff_t>(turn.rowPerR) * turn.source.rowStep +
                                      3 * static_cast<std::ptrdiff_t>(turn.columnPerR));
        for (std::int32_t tile = first; tile <= last; tile += kTransposeColumns) {
            const std::int32_t tileEnd = std::min(last, tile + kTransposeColumns - 1);
            for (std::int32_t x = tile; x <= tileEnd; ++x) {
                const std::uint8_t* from = sourceAddress(turn, x, firstRow);
                std::uint8_t* to = out + 3 * static_cast<std::size_t>(x - first);
                for (std::int32_t k = 0; k < rows; ++k, from += down, to += rowPitch) {
                    std::memcpy(to, from, 3);
                }
            }
        }
    }
    if (turn.settings.mode == 2) {
        for (std::int32_t k = 0; k < rows; ++k) {
            applyBlendRule(turn, firstRow - k, first, last, out + static_cast<std::size_t>(k) * rowPitch);
        }
    }
}

}  // namespace veerix
