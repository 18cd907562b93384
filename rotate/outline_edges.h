// The rotated outline's rows: for every canvas row, the first and the last
// column that the rotated picture covers, found one row at a time. Integer
// arithmetic only.
#pragma once

#include <cstdint>

#include "rotate/points.h"

namespace veerix {

// The production path needs one band of rows at a time, and a table of
// limits costs eight bytes a row, twice what the file of a picture one pixel
// wide holds for that row. So only the edges are kept, and a row's limit is
// the closed form x0 + ceil((y - y0) * dx / dy) on the edge that covers the
// row. The reference's span table (reference/span_table.h) walks the same
// edges with Bresenham steps; the tests hold the two to the same limits.
struct OutlineEdges {
    struct Edge {
        IntPoint from;
        IntPoint to;
    };
    std::int32_t rowCount = 0;
    std::int32_t leftCount = 0;
    std::int32_t rightCount = 0;
    Edge left[3];
    Edge right[3];
    std::int32_t singleRowLeft = 0;  // the limits when all corners share one row
    std::int32_t singleRowRight = 0;
};

// corners: the outline's four corners in order around it, clockwise on screen
// (y grows downward), the smallest y being 0.
OutlineEdges outlineEdgesOf(const IntPoint corners[4]);

// The limits of row r (0 <= r < rowCount).
void rowLimits(const OutlineEdges& edges, std::int32_t r, std::int32_t& left, std::int32_t& right);

// Corner indices of the top and the bottom corner, ties to the lower index.
void topAndBottomCorners(const IntPoint corners[4], std::int32_t& top, std::int32_t& bottom);

// The neighbour of corner index in the direction step (-1 or +1), around 0..3.
inline std::int32_t wrapCorner(std::int32_t index, std::int32_t step)
{
    return (index + step + 4) % 4;
}

}  // namespace veerix
