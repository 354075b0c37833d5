#include "thinning/grid_rules.h"

#include <algorithm>

#include "pointfile/assertions.h"

namespace gridsift {
namespace {

// The first multiple of `step` at or after `value`.
std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  const std::uint64_t rest = value % step;
  return rest == 0 ? value : value + (step - rest);
}

// Calls take(c) for the multiples c of `step` in [begin, end), ascending;
// no sum overflows however large the step.
template <typename Take>
void each_multiple(std::uint64_t begin, std::uint64_t end, std::uint64_t step, Take take) {
  GRIDSIFT_ASSERT(step >= 1);
  if (begin >= end) return;
  const std::uint64_t rest = begin % step;
  if (rest != 0 && step - rest >= end - begin) return;
  for (std::uint64_t c = rest == 0 ? begin : begin + (step - rest);;) {
    take(c);
    if (end - c <= step) return;
    c += step;
  }
}

// The end of an axis of `length` positions within `rule`'s window.
std::uint64_t window_end(std::uint64_t length, const AxisRule& rule) {
  return std::min(length, rule.window.to);
}

// Calls take(p) for the positions p in [begin, end) that `rule` keeps on an
// axis of `length`, ascending; one step per kept position.
template <typename Take>
void each_kept(std::uint64_t begin, std::uint64_t end, std::uint64_t length, const AxisRule& rule,
               Take take) {
  const std::uint64_t from = rule.window.from;
  const std::uint64_t stop = std::min(end, window_end(length, rule));
  begin = std::max(begin, from);
  if (begin >= stop) return;
  each_multiple(begin - from, stop - from, rule.step, [&](std::uint64_t p) { take(from + p); });
  const std::uint64_t last = window_end(length, rule) - 1;
  if (rule.keep_last && (last - from) % rule.step != 0 && last >= begin && last < stop) take(last);
}

}  // namespace

AxisRule row_rule(const GridSteps& steps) {
  return AxisRule{steps.row_step, steps.keep_edges, steps.rows};
}

AxisRule column_rule(const GridSteps& steps) {
  return AxisRule{steps.column_step, steps.keep_edges, steps.columns};
}

bool axis_keeps(std::uint64_t position, std::uint64_t length, AxisRule rule) {
  GRIDSIFT_ASSERT(rule.step >= 1);
  const std::uint64_t end = window_end(length, rule);
  if (position < rule.window.from || position >= end) return false;
  return (position - rule.window.from) % rule.step == 0 || (rule.keep_last && position + 1 == end);
}

std::uint64_t axis_kept_count(std::uint64_t length, AxisRule rule) {
  GRIDSIFT_ASSERT(rule.step >= 1);
  const std::uint64_t end = window_end(length, rule);
  if (end <= rule.window.from) return 0;
  const std::uint64_t span = end - rule.window.from;
  const std::uint64_t stepped = (span - 1) / rule.step + 1;
  return stepped + (rule.keep_last && (span - 1) % rule.step != 0 ? 1 : 0);
}

std::size_t kept_indices(std::uint64_t width, std::uint64_t rows, const GridSteps& steps,
                         std::uint64_t first, std::uint64_t count, std::uint64_t* out) {
  GRIDSIFT_ASSERT(steps.row_step >= 1 && steps.column_step >= 1);
  if (width == 0 || rows == 0) return 0;
  const std::uint64_t end = std::min(first + count, rows * width);
  if (first >= end) return 0;
  std::uint64_t* const start = out;
  const AxisRule columns = column_rule(steps);
  // The part of row r that lies in [first, end).
  const auto add_row = [&](std::uint64_t r) {
    const std::uint64_t row_start = r * width;
    const std::uint64_t begin = std::max(first, row_start) - row_start;
    const std::uint64_t stop = std::min(end, row_start + width) - row_start;
    each_kept(begin, stop, width, columns, [&](std::uint64_t c) { *out++ = row_start + c; });
  };
  each_kept(first / width, (end - 1) / width + 1, rows, row_rule(steps), add_row);
  return static_cast<std::size_t>(out - start);
}

std::size_t edge_row_candidates(std::uint64_t first, std::uint64_t count, std::uint64_t width,
                                const GridSteps& steps, std::uint32_t* positions, EdgeRow* rows) {
  GRIDSIFT_ASSERT(steps.row_step >= 1 && steps.column_step >= 1);
  if (count == 0 || width == 0) return 0;
  const std::uint64_t end = first + count;
  const std::uint64_t last_row = (end - 1) / width;
  std::size_t found = 0;
  std::size_t written = 0;
  for (std::uint64_t r = last_row == 0 ? 0 : last_row - 1; r <= last_row; ++r) {
    // Rows outside the window are never kept, the window's kept rows always.
    if (r < steps.rows.from || r >= steps.rows.to || row_kept(r, steps)) continue;
    const std::uint64_t row_start = r * width;
    const std::uint64_t begin = std::max(first, row_start) - row_start;
    const std::uint64_t stop = std::min(end, row_start + width) - row_start;
    if (begin >= stop) continue;
    EdgeRow& row = rows[found++];
    row.row = r;
    row.from = written;
    each_kept(begin, stop, width, column_rule(steps), [&](std::uint64_t c) {
      positions[written++] = static_cast<std::uint32_t>(row_start + c - first);
    });
    row.to = written;
  }
  return found;
}

RowBreak first_row_break(const std::uint32_t* first_column_lines, std::size_t found_count,
                         std::uint64_t first, std::uint64_t count, std::uint64_t width) {
  const std::uint64_t end = first + count;
  RowBreak found;
  if (count == 0) return found;
  if (width == 0) {
    // All in the first row: only its start can be wrong.
    if (first == 0 && (found_count == 0 || first_column_lines[0] != 0)) {
      found.kind = RowBreak::Kind::row_starts_late;
      found.index = 0;
    }
    return found;
  }
  // Every row start from here on must come with a first-column point, and
  // no first-column point may come elsewhere: the two ascending lists must
  // agree.
  std::uint64_t next_start = round_up(first, width);
  for (std::size_t z = 0; z < found_count; ++z) {
    const std::uint64_t index = first + first_column_lines[z];
    if (next_start < index) break;  // a row start went by without the first column
    if (index != next_start) {
      found.kind = RowBreak::Kind::row_ends_early;
      found.index = index;
      return found;
    }
    next_start += width;
  }
  if (next_start < end) {
    found.kind = RowBreak::Kind::row_starts_late;
    found.index = next_start;
  }
  return found;
}

std::size_t first_column_offsets(const GridPoint* points, std::size_t count,
                                 std::uint32_t* first_column_lines, double first_column) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Written always, counted when it holds: no branch to mispredict.
    first_column_lines[found] = static_cast<std::uint32_t>(i);
    found += points[i].column == first_column ? 1 : 0;
  }
  return found;
}

void FirstRowColumns::append(double column) {
  if (!runs_.empty()) {
    Run& run = runs_.back();
    if (run.count == 1) run.stride = column - run.first;
    if (column_in(run, run.count) == column) {
      ++run.count;
      ++size_;
      return;
    }
  }
  Run run;
  run.start = size_;
  run.count = 1;
  run.first = column;
  runs_.push_back(run);
  ++size_;
}

double FirstRowColumns::at(std::uint64_t position) const {
  GRIDSIFT_ASSERT(position < size_);
  // The last run that starts at or before `position`.
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), position,
                       [](std::uint64_t p, const Run& run) { return p < run.start; });
  const Run& run = *(after - 1);
  return column_in(run, position - run.start);
}

MisplacedPoint first_misplaced_point(const GridPoint* points, std::size_t count,
                                     std::uint64_t first, std::uint64_t width_before,
                                     double first_column, const FirstRowColumns& first_row) {
  std::uint64_t width = width_before;
  std::uint64_t position = width == 0 ? first : first % width;
  MisplacedPoint found;
  for (std::size_t i = 0; i < count; ++i, ++position) {
    const std::uint64_t index = first + i;
    const double column = points[i].column;
    if (width == 0 && index > 0 && column == first_column) width = index;  // the second row starts
    if (position == width) position = 0;
    double expected = first_column;
    if (width == 0) {
      continue;  // the first row sets the columns the others repeat
    }
    if (position > 0) {
      expected =
          position < first_row.size() ? first_row.at(position) : points[position - first].column;
    }
    if (column != expected) {
      found.found = true;
      found.index = index;
      found.column = column;
      found.expected = expected;
      found.first_column = first_column;
      found.width = width;
      found.row = index / width;
      found.position = position;
      return found;
    }
  }
  return found;
}

}  // namespace gridsift
