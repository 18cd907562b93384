#include "rotate/outline_edges.h"

namespace veerix {

namespace {

// x0 + ceil((y - y0) * dx / dy) for an edge going down (dy > 0); the product
// fits 64 bits because the corners lie on the canvas, whose sides are below
// 2^31: both factors are below 2^31 in size.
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

void topAndBottomCorners(const IntPoint corners[4], std::int32_t& top, std::int32_t& bottom)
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

OutlineEdges outlineEdgesOf(const IntPoint corners[4])
{
    OutlineEdges edges;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    topAndBottomCorners(corners, top, bottom);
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

}  // namespace veerix
