#include "rotate/span_table.h"

#include <cstdlib>

namespace veerix {

namespace {

// Corner indices of the top and the bottom corner, ties to the lower index.
void findTopAndBottom(const IntPoint corners[4], std::int32_t& top, std::int32_t& bottom)
{
    top = 0;
    bottom = 0;
    for (std::int32_t k = 1; k < 4; ++k) {
        if (corners[k].y < corners[top].y) {
            top = k;
        }
        if (corners[k].y > corners[bottom].y) {
            bottom = k;
        }
    }
}

// x0 + ceil((y - y0) * dx / dy) for an edge going down (dy > 0); the product
// fits 64 bits for corners anywhere in the 32-bit range.
std::int32_t edgeColumn(const OutlineEdges::Edge& edge, std::int32_t y)
{
    const std::int64_t dx = std::int64_t{edge.to.x} - edge.from.x;
    const std::int64_t dy = std::int64_t{edge.to.y} - edge.from.y;
    const std::int64_t along = (std::int64_t{y} - edge.from.y) * dx;
    const std::int64_t step = along >= 0 ? (along + dy - 1) / dy : -((-along) / dy);
    return static_cast<std::int32_t>(edge.from.x + step);
}

// The column of the walk at row y: the edge that covers it (consecutive
// edges share their common row and agree on it).
std::int32_t walkColumn(const OutlineEdges::Edge* edges, std::int32_t count, std::int32_t y)
{
    for (std::int32_t k = 0; k + 1 < count; ++k) {
        if (y <= edges[k].to.y) {
            return edgeColumn(edges[k], y);
        }
    }
    return edgeColumn(edges[count - 1], y);  // every row lies above the last edge's end
}

}  // namespace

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
    findTopAndBottom(corners, top, bottom);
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

OutlineEdges outlineEdgesOf(const IntPoint corners[4])
{
    OutlineEdges edges;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    findTopAndBottom(corners, top, bottom);
    edges.rowCount = static_cast<std::int32_t>(std::int64_t{corners[bottom].y} - corners[top].y + 1);
    edges.singleRowLeft = corners[0].x;
    edges.singleRowRight = corners[0].x;
    for (std::int32_t k = 1; k < 4; ++k) {
        edges.singleRowLeft = corners[k].x < edges.singleRowLeft ? corners[k].x : edges.singleRowLeft;
        edges.singleRowRight = corners[k].x > edges.singleRowRight ? corners[k].x : edges.singleRowRight;
    }
    // Only the edges that go down write limits; the walks are those of buildSpanTable.
    for (std::int32_t k = top; k != bottom;) {
        const std::int32_t next = wrapCorner(k, -1);
        if (corners[next].y > corners[k].y) {
            edges.left[edges.leftCount++] = OutlineEdges::Edge{corners[k], corners[next]};
        }
        k = next;
    }
    for (std::int32_t k = top; k != bottom;) {
        const std::int32_t next = wrapCorner(k, +1);
        if (corners[next].y > corners[k].y) {
            edges.right[edges.rightCount++] = OutlineEdges::Edge{corners[k], corners[next]};
        }
        k = next;
    }
    return edges;
}

void rowLimits(const OutlineEdges& edges, std::int32_t r, std::int32_t& left, std::int32_t& right)
{
    if (edges.leftCount == 0 || edges.rightCount == 0) {
        left = edges.singleRowLeft;
        right = edges.singleRowRight;
        return;
    }
    const std::int32_t y = edges.left[0].from.y + r;
    left = walkColumn(edges.left, edges.leftCount, y);
    right = walkColumn(edges.right, edges.rightCount, y);
}

void releaseSpanTable(SpanTable& table)
{
    std::free(table.left);
    std::free(table.right);
    table = SpanTable{};
}

}  // namespace veerix
