// Grid thinning: which points are kept, computed from their positions.
//
// A grid is stored row after row. A row ends where the first column comes
// back: the row width is the index of the first point after point 0 whose
// column equals point 0's (0 for most grids, 0.5 for pixel centres, 100 for
// a window cut from a larger grid); when no later point has that column, the
// whole input is one row. Points are then addressed by position only:
// point i lies in row i / width at place i % width. A point is kept when its
// row is a multiple of the row step, its place a multiple of the column step,
// and its row is complete: the points of a last, incomplete row are never
// kept.
//
// The input arrives in runs of points (a block's lines). For each run the
// kept points are computed from the run's first index, the steps and the row
// width (never tested point by point). Whether a kept point's row completes
// is only known later, so the selection also says which of its kept points
// lie in a row that ends after the run. The first row always completes:
// either a later point starts the second row, or the input is one row.
// Nothing here reads, writes or waits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pointfile/grid_point.h"

namespace gridsift {

// A window along one axis: the positions [from, to), as a slice takes them;
// what lies beyond the axis is left out.
struct AxisWindow {
  static constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};
  std::uint64_t from = 0;
  std::uint64_t to = kNoEnd;
};

// Keep every row_step-th row and every column_step-th place of a kept row,
// counted from the window's first row and column; each step at least 1 (1
// keeps every one). Only the rows and places in the windows are kept.
struct GridSteps {
  std::uint64_t row_step = 2;
  std::uint64_t column_step = 2;
  // Also keep the last place of every kept row and the last complete row
  // (see thinning/grid_rules.h); within the windows, their last ones.
  bool keep_edges = false;
  AxisWindow rows{};
  AxisWindow columns{};
};

// Whether the complete row `row` is kept whatever rows follow it: it lies in
// the row window and is a step from its first row, or is the window's last
// row (with the edges kept).
bool row_kept(std::uint64_t row, const GridSteps& steps);

// The input index of the output's first point in a grid `width` wide (0:
// not known yet, when the first row is the window's first row): the
// window's first row and column. Only meaningful when that point is kept.
std::uint64_t first_kept_index(const GridSteps& steps, std::uint64_t width);

// Where a run of points stands in the input.
struct RunPlace {
  std::uint64_t first_index = 0;   // input index of the run's first point
  std::uint64_t count = 0;         // points in the run
  std::uint64_t width_before = 0;  // row width known before the run; 0: none yet
  std::uint64_t width_after = 0;   // row width known after the run; 0: still the first row
};

// The kept points of one run.
struct KeptPoints {
  std::size_t count = 0;  // kept indices written, ascending
  // kept[held_from, count) lie in the run's last row, which ends at input
  // index held_row_end, after the run; held_row_end is 0 (and held_from ==
  // count) when every kept point's row completes within the run or is the
  // first row.
  std::size_t held_from = 0;
  std::uint64_t held_row_end = 0;
};

// The most kept indices select_kept can write for a run of `count` points.
constexpr std::size_t max_kept_in_run(std::size_t count) {
  return count;
}

// Writes to kept[0, 1, ...] the 0-based positions within the run of its kept
// points, in order. `kept` has room for max_kept_in_run(place.count); the
// width_after given must be the one row_width_after finds for the run.
KeptPoints select_kept(const RunPlace& place, const GridSteps& steps, std::uint32_t* kept);

// The row width as known after the points [first, first + count), which
// start at input index `index`, given what was known before them (0: all
// earlier points lie in the first row) and the first point's column.
// Returns 0 when these points still lie in the first row.
std::uint64_t row_width_after(const GridPoint* first, std::size_t count, std::uint64_t index,
                              std::uint64_t width_before, double first_column);

// The shape of a whole input once every point is read, and what the steps
// keep of it.
struct GridCounts {
  std::uint64_t points = 0;                 // points read
  std::uint64_t row_width = 0;              // the row width; all points when one row
  std::uint64_t complete_rows = 0;          // rows with row_width points
  std::uint64_t incomplete_row_points = 0;  // points of the last row when it is incomplete
  std::uint64_t kept_columns = 0;           // places kept in each kept row
  std::uint64_t kept_rows = 0;              // complete rows kept
  std::uint64_t kept_points = 0;            // kept_rows * kept_columns
};

// The counts for `points` points with the row width known after them (0:
// they all lie in the first row).
GridCounts count_grid(std::uint64_t points, std::uint64_t width, const GridSteps& steps);

}  // namespace gridsift
