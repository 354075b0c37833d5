// The point record: what one line of a GCP file holds once it is read, and
// what the thinning and the formatting work on.
#pragma once

#include <cstdint>

namespace gridsift {

struct GridPoint {
  std::int32_t column;  // position within its grid row; 0 starts a row
  std::int32_t row;     // carried along, never examined
  double fourth_value;  // stored before third_value; lines keep their order
  double third_value;
};

// Blocks hold one record per line, so their size is the memory per point of
// the data path: two 32-bit integers packed into the first 8 bytes, no padding.
static_assert(sizeof(GridPoint) == 24, "a GridPoint is two int32 and two doubles, unpadded");

}  // namespace gridsift
