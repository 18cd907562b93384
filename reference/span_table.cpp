#include "reference/span_table.h"

#include <cstdlib>

#include "rotate/outline_edges.h"

namespace veerix::reference {

void walkEdge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t* limits)
{
    // 64-bit throughout: corners anywhere in the 32-bit range cannot overflow.
    const std::int64_t dx = std::int64_t{x1} - x0;
    const std::int64_t dy = std::int64_t{y1} - y0;
    if (dy <= 0) {
        return;
    }
    const std::int64_t adx = dx < 0 ? -dx : dx;
    const std::int64_t step = dx > 0 ? 1 : -1;
    // Starting a leftward edge's error term at 1 - dy makes it, too, take the
    // column at or right of the exact position (the ceiling).
    std::int64_t error = dx >= 0 ? 0 : 1 - dy;
    std::int64_t x = x0;
    const std::int64_t quotient = adx > dy ? adx / dy : 0;
    const std::int64_t remainder = adx > dy ? adx % dy : 0;
    for (std::int64_t y = y0; y <= y1; ++y) {
        limits[y] = static_cast<std::int32_t>(x);
        if (adx == 0) {
            continue;
        }
        if (adx == dy) {
            x += step;
        } else if (dy > adx) {
            error += adx;
            if (error > 0) {
                x += step;
                error -= dy;
            }
        } else {
            x += quotient * step;
            error += remainder;
            if (error > 0) {
                x += step;
                error -= dy;
            }
        }
    }
}

bool buildSpanTable(const IntPoint corners[4], SpanTable& table)
{
    table = SpanTable{};
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    topAndBottomCorners(corners, top, bottom);
    const std::int64_t rowCount = std::int64_t{corners[bottom].y} - corners[top].y + 1;
    auto* left = static_cast<std::int32_t*>(std::malloc(static_cast<std::size_t>(rowCount) * sizeof(std::int32_t)));
    auto* right = static_cast<std::int32_t*>(std::malloc(static_cast<std::size_t>(rowCount) * sizeof(std::int32_t)));
    if (left == nullptr || right == nullptr) {
        std::free(left);
        std::free(right);
        return false;
    }
    table.rowCount = static_cast<std::int32_t>(rowCount);
    table.firstRow = corners[top].y;
    table.left = left;
    table.right = right;

    if (rowCount == 1) {
        // All four corners in one row: no edge goes down, so the walks write
        // nothing; the row then spans the corners' own x range.
        std::int32_t smallest = corners[0].x;
        std::int32_t largest = corners[0].x;
        for (std::int32_t k = 1; k < 4; ++k) {
            smallest = corners[k].x < smallest ? corners[k].x : smallest;
            largest = corners[k].x > largest ? corners[k].x : largest;
        }
        left[0] = smallest;
        right[0] = largest;
        return true;
    }
    // The corners run clockwise on screen, so stepping backwards from the top
    // corner follows the left side down to the bottom corner, and stepping
    // forwards the right side.
    for (std::int32_t k = top; k != bottom;) {
        const std::int32_t next = wrapCorner(k, -1);
        walkEdge(corners[k].x, corners[k].y, corners[next].x, corners[next].y, left);
        k = next;
    }
    for (std::int32_t k = top; k != bottom;) {
        const std::int32_t next = wrapCorner(k, +1);
        walkEdge(corners[k].x, corners[k].y, corners[next].x, corners[next].y, right);
        k = next;
    }
    return true;
}

void releaseSpanTable(SpanTable& table)
{
    std::free(table.left);
    std::free(table.right);
    table = SpanTable{};
}

}  // namespace veerix::reference
