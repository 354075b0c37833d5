#include "thinning/thinning.h"

#include <ostream>

namespace gridsift {

std::uint32_t find_row_width(const PointTable& table) {
  for (std::uint32_t i = 1; i < table.count; ++i) {
    if (table.points[i].column == 0) return i;
  }
  return table.count;
}

void thin_grid(const PointTable& table, std::uint32_t width, std::int32_t step, std::ostream& out,
               RealFormat format) {
  if (width == 0 || step < 1) return;
  // 64-bit indices: r + step and r * width + c can pass 2^32 before the loop
  // conditions stop them.
  const std::uint64_t stride = static_cast<std::uint64_t>(step);
  const std::uint64_t row_count = table.count / width;
  for (std::uint64_t r = 0; r < row_count; r += stride) {
    const GridPoint* const row_start = table.points.get() + r * width;
    for (std::uint64_t c = 0; c < width; c += stride) {
      write_point(out, row_start[c], format);
    }
  }
}

}  // namespace gridsift
