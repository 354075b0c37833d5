#include "thinning/thinning.h"

#include "pointfile/assertions.h"

namespace gridsift {

GridSelector::GridSelector(std::int32_t step, std::uint64_t index, std::uint64_t width)
    : step_(static_cast<std::uint64_t>(step)), index_(index), width_(width) {
  GRIDSIFT_ASSERT(step >= 1);
  if (width_ == 0) {
    place_phase_ = index_ % step_;
    return;
  }
  const std::uint64_t row = index_ / width_;
  place_ = index_ % width_;
  place_phase_ = place_ % step_;
  row_phase_ = row % step_;
  row_end_ = (row + 1) * width_;
}

void GridSelector::start_second_row() {
  width_ = index_;
  place_ = 0;
  place_phase_ = 0;
  row_phase_ = 1 % step_;
  row_end_ = 2 * width_;
}

std::uint64_t row_width_after(const GridPoint* first, std::size_t count, std::uint64_t index,
                              std::uint64_t width_before) {
  if (width_before != 0) return width_before;
  for (std::size_t i = index == 0 ? 1 : 0; i < count; ++i) {
    if (first[i].column == 0) return index + i;
  }
  return 0;
}

}  // namespace gridsift
