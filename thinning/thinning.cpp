#include "thinning/thinning.h"

#include <algorithm>

#include "pointfile/assertions.h"
#include "thinning/grid_rules.h"

namespace gridsift {
namespace {

// The first multiple of `step` at or after `value`.
std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  return value + (step - value % step) % step;
}

// Writes the run positions of the input indices start, start + stride, ...
// below `stop`; returns the new count. Written so that no index overflows
// however large the stride.
std::size_t keep_every(std::uint64_t start, std::uint64_t stop, std::uint64_t stride,
                       std::uint64_t first, std::uint32_t* kept, std::size_t count) {
  for (std::uint64_t i = start; i < stop;) {
    kept[count++] = static_cast<std::uint32_t>(i - first);
    if (stop - i <= stride) break;
    i += stride;
  }
  return count;
}

// Writes the run position of `last`, the input index of the last place of
// the column window in its row (at `place` in that row), when it lies in
// [from, stop) and is not a step from the window's first place (it is kept
// anyway then); returns the new count. `last` comes after every other kept
// place of its row, so the positions stay in order.
std::size_t keep_last_place(std::uint64_t last, std::uint64_t place, std::uint64_t from,
                            std::uint64_t stop, const GridSteps& steps, std::uint64_t first,
                            std::uint32_t* kept, std::size_t count) {
  const std::uint64_t window_from = steps.columns.from;
  if (last >= from && last < stop && place >= window_from &&
      (place - window_from) % steps.column_step != 0) {
    kept[count++] = static_cast<std::uint32_t>(last - first);
  }
  return count;
}

// The first kept place at or after place `at` of a row: the window's first
// place, or the next step from it.
std::uint64_t first_place_from(std::uint64_t at, const GridSteps& steps) {
  const std::uint64_t window_from = steps.columns.from;
  return at <= window_from ? window_from
                           : window_from + round_up(at - window_from, steps.column_step);
}

// The kept row after `row` (a kept row), or AxisWindow::kNoEnd.
std::uint64_t next_kept_row(std::uint64_t row, const GridSteps& steps) {
  const std::uint64_t to = steps.rows.to;
  const std::uint64_t next =
      steps.row_step > AxisWindow::kNoEnd - row ? AxisWindow::kNoEnd : row + steps.row_step;
  if (steps.keep_edges && to != AxisWindow::kNoEnd && row + 1 < to && next > to - 1) {
    return to - 1;
  }
  return next < to ? next : AxisWindow::kNoEnd;
}

}  // namespace

bool row_kept(std::uint64_t row, const GridSteps& steps) {
  if (row < steps.rows.from || row >= steps.rows.to) return false;
  return (row - steps.rows.from) % steps.row_step == 0 ||
         (steps.keep_edges && row + 1 == steps.rows.to);
}

std::uint64_t first_kept_index(const GridSteps& steps, std::uint64_t width) {
  return steps.rows.from * width + steps.columns.from;
}

KeptPoints select_kept(const RunPlace& place, const GridSteps& steps, std::uint32_t* kept) {
  GRIDSIFT_ASSERT(steps.row_step >= 1 && steps.column_step >= 1);
  KeptPoints result;
  const std::uint64_t first = place.first_index;
  const std::uint64_t end = first + place.count;
  std::uint64_t from = first;
  if (place.width_before == 0) {
    // The first row: its places are the input indices themselves.
    const std::uint64_t row_end = place.width_after == 0 ? end : place.width_after;
    if (row_kept(0, steps)) {
      const std::uint64_t stop = std::min(row_end, steps.columns.to);
      result.count =
          keep_every(first_place_from(from, steps), stop, steps.column_step, first, kept, 0);
      // The window's last place, once the width or the window says which
      // one it is: a place the first row reaches lies within the width.
      const std::uint64_t window_end = std::min(
          steps.columns.to, place.width_after == 0 ? AxisWindow::kNoEnd : place.width_after);
      if (steps.keep_edges && window_end != AxisWindow::kNoEnd && window_end > 0) {
        result.count = keep_last_place(window_end - 1, window_end - 1, from, row_end, steps, first,
                                       kept, result.count);
      }
    }
    from = row_end;
  }
  const std::uint64_t width = place.width_before != 0 ? place.width_before : place.width_after;
  if (width != 0 && from < end) {
    const std::uint64_t last_row = (end - 1) / width;
    const std::uint64_t places_end = std::min(width, steps.columns.to);
    const std::uint64_t from_row = from / width;
    std::uint64_t row = steps.rows.from;
    if (from_row > row) {
      // The first kept row at or after from_row: a step from the window's
      // first row, or its last row.
      row = steps.rows.from + round_up(from_row - steps.rows.from, steps.row_step);
      if (row >= steps.rows.to && steps.keep_edges && steps.rows.to != AxisWindow::kNoEnd &&
          from_row <= steps.rows.to - 1) {
        row = steps.rows.to - 1;
      }
      if (row >= steps.rows.to) row = AxisWindow::kNoEnd;
    }
    for (; steps.columns.from < places_end && row <= last_row && row < steps.rows.to;
         row = next_kept_row(row, steps)) {
      const std::uint64_t row_start = row * width;
      const std::uint64_t row_end = row_start + width;
      const std::uint64_t start =
          row_start + first_place_from(from > row_start ? from - row_start : 0, steps);
      if (row_end > end && result.held_row_end == 0) {
        result.held_from = result.count;
        result.held_row_end = row_end;
      }
      result.count = keep_every(start, std::min(row_start + places_end, end), steps.column_step,
                                first, kept, result.count);
      if (steps.keep_edges) {
        result.count =
            keep_last_place(row_start + places_end - 1, places_end - 1, std::max(from, row_start),
                            std::min(row_end, end), steps, first, kept, result.count);
      }
    }
  }
  if (result.held_row_end == 0) result.held_from = result.count;
  return result;
}

std::uint64_t row_width_after(const GridPoint* first, std::size_t count, std::uint64_t index,
                              std::uint64_t width_before, double first_column) {
  if (width_before != 0) return width_before;
  for (std::size_t i = index == 0 ? 1 : 0; i < count; ++i) {
    if (first[i].column == first_column) return index + i;
  }
  return 0;
}

GridCounts count_grid(std::uint64_t points, std::uint64_t width, const GridSteps& steps) {
  GridCounts counts;
  counts.points = points;
  if (points == 0) return counts;
  counts.row_width = width != 0 ? width : points;
  counts.complete_rows = points / counts.row_width;
  counts.incomplete_row_points = points % counts.row_width;
  counts.kept_columns = axis_kept_count(counts.row_width, column_rule(steps));
  counts.kept_rows = axis_kept_count(counts.complete_rows, row_rule(steps));
  counts.kept_points = counts.kept_rows * counts.kept_columns;
  return counts;
}

}  // namespace gridsift
