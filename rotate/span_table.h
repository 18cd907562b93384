// Scan conversion of the rotated outline: for every canvas row, the first and
// the last column that the rotated picture covers. Integer arithmetic only.
#pragma once

#include <cstdint>

#include "rotate/points.h"

namespace veerix {

struct SpanTable {
    std::int32_t rowCount = 0;
    std::int32_t firstRow = 0;
    std::int32_t* left = nullptr;   // left[y]: first covered column of row y
    std::int32_t* right = nullptr;  // right[y]: last covered column of row y
};

// corners: the outline's four corners in order around it, clockwise on screen
// (y grows downward), the smallest y being 0. Returns false, with the table
// holding nothing, when its arrays cannot be allocated.
bool buildSpanTable(const IntPoint corners[4], SpanTable& table);
void releaseSpanTable(SpanTable& table);

// Writes limits[y] = x0 + ceil((y - y0) * dx / dy) for y from y0 to y1 with a
// Bresenham-style walk; nothing when the edge does not go down (y1 <= y0).
void walkEdge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t* limits);

// The same limits one row at a time, without a table: the production path
// needs one band of rows at a time, and a table costs eight bytes a row, twice
// what the file of a picture one pixel wide holds for that row. Each walk's
// edges are kept, and a row's limit is the closed form of walkEdge,
// x0 + ceil((y - y0) * dx / dy), on the edge that covers the row.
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

OutlineEdges outlineEdgesOf(const IntPoint corners[4]);

// The limits of row r (0 <= r < rowCount) that buildSpanTable gives for the
// same corners.
void rowLimits(const OutlineEdges& edges, std::int32_t r, std::int32_t& left, std::int32_t& right);

// The neighbour of corner index in the direction step (-1 or +1), around 0..3.
inline std::int32_t wrapCorner(std::int32_t index, std::int32_t step)
{
    return (index + step + 4) % 4;
}

}  // namespace veerix
