// The point record: what one line of a GCP file holds once it is read, and
// what the thinning and the formatting work on.
#pragma once

#include <cstdint>

namespace gridsift {

// The column and row are pixel and line positions, reals as GDAL's are
// (pixel centres at 0.5): a 64-bit real holds every position a line can
// give, integers of the 32-bit range exactly, any other as read, so a
// position is written back with every digit it had (format_position).
struct GridPoint {
  double column;        // position within its grid row; the first point's starts every row
  double row;           // carried along, never examined
  double fourth_value;  // stored before third_value; lines keep their order
  double third_value;
};

// Blocks hold a record per kept line (per line when every line is
// converted, for a check), and the kept edges one per point: four 64-bit
// reals, no padding, half a cache line. The positions made it grow from 24
// bytes (two 32-bit integers): no narrower field holds 0.5 and 2147483647
// alike.
static_assert(sizeof(GridPoint) == 32, "a GridPoint is four doubles, unpadded");

}  // namespace gridsift
