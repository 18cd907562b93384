// The reference path's scan conversion of the rotated outline (see
// reference/rotation.h): a table of the first and the last covered column of
// every canvas row, filled by a Bresenham-style walk down each edge. The
// library finds the same limits row by row (rotate/outline_edges.h); this
// table is the oracle they are tested against. Integer arithmetic only.
#pragma once

#include <cstdint>

#include "rotate/points.h"

namespace veerix::reference {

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

}  // namespace veerix::reference
