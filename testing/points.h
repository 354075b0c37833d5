// Test support: point records built and compared, reals bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "pointfile/grid_point.h"

namespace gridsift::testing_support {

// The bits of `value`: exactness includes the sign of zero and the last bit
// of a correctly rounded result.
inline std::uint64_t bits_of(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A record with its fields named in line order.
inline GridPoint record(double column, double row, double third, double fourth) {
  GridPoint p{};
  p.column = column;
  p.row = row;
  p.third_value = third;
  p.fourth_value = fourth;
  return p;
}

// Whether two records hold the same fields, reals bit for bit.
inline bool same_record(const GridPoint& a, const GridPoint& b) {
  return bits_of(a.column) == bits_of(b.column) && bits_of(a.row) == bits_of(b.row) &&
         bits_of(a.third_value) == bits_of(b.third_value) &&
         bits_of(a.fourth_value) == bits_of(b.fourth_value);
}

}  // namespace gridsift::testing_support
