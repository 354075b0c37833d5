// Grid thinning: keeps every step-th point of every step-th row of a table
// that stores a grid row after row.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "pointfile/pointfile.h"

namespace gridsift {

// Returns the row width: the index of the first record after record 0 whose
// column is 0. When no later record starts a row (an empty or one-record table
// among them), the whole table is one row and the width is its count.
std::uint32_t find_row_width(const PointTable& table);

// Writes, with write_point and `format`, records r * width + c for r = 0, step, 2 * step, ...
// below the number of whole rows and c = 0, step, 2 * step, ... below width, in
// that order. A last, incomplete row is never written. Requires step >= 2;
// a width of 0 writes nothing.
void thin_grid(const PointTable& table, std::uint32_t width, std::int32_t step, std::ostream& out,
               RealFormat format = RealFormat{});

}  // namespace gridsift
