// Grid thinning, one point at a time.
//
// A grid is stored row after row. Its row width is the index of the first
// point after point 0 whose column is 0; when no later point has column 0,
// the whole input is one row. Points are then addressed by position only:
// point i lies in row i / width at place i % width. A point is kept when
// both its row and its place are multiples of the step, and its row is
// complete: the points of a last, incomplete row are never kept.
//
// GridSelector takes the points in input order and says which are kept as
// soon as it can; whether a kept point's row completes is only known later,
// so it also says where that row ends (see row_end). The first row is always
// complete: either a later point starts the second row, or the input is one
// row. Nothing here reads, writes or waits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pointfile/grid_point.h"

namespace gridsift {

class GridSelector {
 public:
  // Before point `index`, with the row width found so far: 0 while every
  // point before `index` lies in the first row (always so at index 0).
  // Requires step >= 1; the tool's steps are at least 2.
  GridSelector(std::int32_t step, std::uint64_t index = 0, std::uint64_t width = 0);

  // Takes the next point, given its column; returns whether it is kept
  // (provided its row completes: see row_end).
  bool take(std::int32_t column) {
    if (width_ == 0) {
      if (column == 0 && index_ > 0) {
        start_second_row();
      } else {
        const bool kept = place_phase_ == 0;
        ++index_;
        if (++place_phase_ == step_) place_phase_ = 0;
        return kept;
      }
    }
    const bool kept = row_phase_ == 0 && place_phase_ == 0;
    ++index_;
    if (++place_ == width_) {
      place_ = 0;
      place_phase_ = 0;
      row_end_ += width_;
      if (++row_phase_ == step_) row_phase_ = 0;
    } else if (++place_phase_ == step_) {
      place_phase_ = 0;
    }
    return kept;
  }

  // Where the row of the point last taken ends: the index after its last
  // point, or 0 for the first row, which always completes.
  std::uint64_t row_end() const {
    if (width_ == 0 || index_ <= width_) return 0;
    return place_ == 0 ? index_ : row_end_;
  }

  std::uint64_t width() const { return width_; }  // 0 while still in the first row
  std::uint64_t index() const { return index_; }  // of the next point

 private:
  void start_second_row();

  std::uint64_t step_;
  std::uint64_t index_;
  std::uint64_t width_;
  std::uint64_t place_ = 0;        // index_ % width_ once the width is known
  std::uint64_t place_phase_ = 0;  // place (or index_ in the first row) % step_
  std::uint64_t row_phase_ = 0;    // row of index_ % step_
  std::uint64_t row_end_ = 0;      // end of the row of index_
};

// The row width as known after the points [first, first + count), which
// start at input index `index`, given what was known before them (0: all
// earlier points lie in the first row). Returns 0 when these points still
// lie in the first row.
std::uint64_t row_width_after(const GridPoint* first, std::size_t count, std::uint64_t index,
                              std::uint64_t width_before);

}  // namespace gridsift
