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

// Writes the run position of `last`, the input index of the last place of a
// row `width` wide, when it lies in [from, stop) and its place is not a
// multiple of the column step (which is kept anyway); returns the new count.
// `last` comes after every other kept place of its row, so the positions
// stay in order.
std::size_t keep_last_place(std::uint64_t last, std::uint64_t width, std::uint64_t from,
                            std::uint64_t stop, std::uint64_t column_step, std::uint64_t first,
                            std::uint32_t* kept, std::size_t count) {
  if (last >= from && last < stop && (width - 1) % column_step != 0) {
    kept[count++] = static_cast<std::uint32_t>(last - first);
  }
  return count;
}

}  // namespace

KeptPoints select_kept(const RunPlace& place, const GridSteps& steps, std::uint32_t* kept) {
  GRIDSIFT_ASSERT(steps.row_step >= 1 && steps.column_step >= 1);
  KeptPoints result;
  const std::uint64_t first = place.first_index;
  const std::uint64_t end = first + place.count;
  std::uint64_t from = first;
  if (place.width_before == 0) {
    // The first row: its places are the input indices themselves.
    const std::uint64_t row_end = place.width_after == 0 ? end : place.width_after;
    result.count = keep_every(round_up(from, steps.column_step), row_end, steps.column_step, first,
                              kept, result.count);
    // Its last place, once the width says which one it is.
    if (steps.keep_edges && place.width_after != 0) {
      result.count = keep_last_place(place.width_after - 1, place.width_after, from, row_end,
                                     steps.column_step, first, kept, result.count);
    }
    from = row_end;
  }
  const std::uint64_t width = place.width_before != 0 ? place.width_before : place.width_after;
  if (width != 0 && from < end) {
    const std::uint64_t last_row = (end - 1) / width;
    for (std::uint64_t row = round_up(from / width, steps.row_step); row <= last_row;) {
      const std::uint64_t row_start = row * width;
      const std::uint64_t row_end = row_start + width;
      const std::uint64_t start =
          from > row_start ? row_start + round_up(from - row_start, steps.column_step) : row_start;
      if (row_end > end && result.held_row_end == 0) {
        result.held_from = result.count;
        result.held_row_end = row_end;
      }
      result.count =
          keep_every(start, std::min(row_end, end), steps.column_step, first, kept, result.count);
      if (steps.keep_edges) {
        result.count =
            keep_last_place(row_end - 1, width, std::max(from, row_start), std::min(row_end, end),
                            steps.column_step, first, kept, result.count);
      }
      if (last_row - row < steps.row_step) break;
      row += steps.row_step;
    }
  }
  if (result.held_row_end == 0) result.held_from = result.count;
  return result;
}

std::uint64_t row_width_after(const GridPoint* first, std::size_t count, std::uint64_t index,
                              std::uint64_t width_before) {
  if (width_before != 0) return width_before;
  for (std::size_t i = index == 0 ? 1 : 0; i < count; ++i) {
    if (first[i].column == 0) return index + i;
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
  counts.kept_columns =
      axis_kept_count(counts.row_width, AxisRule{steps.column_step, steps.keep_edges});
  counts.kept_rows =
      axis_kept_count(counts.complete_rows, AxisRule{steps.row_step, steps.keep_edges});
  counts.kept_points = counts.kept_rows * counts.kept_columns;
  return counts;
}

}  // namespace gridsift
