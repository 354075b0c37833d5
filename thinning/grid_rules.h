// What a thinning keeps, counted and listed from the grid's shape alone, and
// where a grid stops being regular.
//
// A grid of `width` points per row and `rows` complete rows keeps, along each
// axis, the positions 0, step, 2 step, ... and, with the edges kept, the last
// position too (column width - 1, the last complete row). A window [A, B)
// along an axis keeps only positions in it, counted from A: A, A + step, ...
// below B and the axis's length, and with the edges the last of them. A
// point is kept when its row and its column both are. Nothing here reads,
// writes or waits.
//
// Regular means: every row has the first row's number of points, starts with
// the first column (the column of the input's first point), has no other
// point with that column, and repeats the first row's columns in order (0, 1,
// 2, ... or pixel positions 0, 10, 20, ..., 100, 110, ... or 0.5, 1.5, ...),
// so that the rows the file means are the rows the positions give. The row
// width is found as everywhere else: the index of the first point after
// point 0 whose column equals point 0's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pointfile/grid_point.h"
#include "thinning/thinning.h"

namespace gridsift {

// How the points of one axis are picked: within the window, every step-th
// position from the window's first, and with keep_last the window's last
// position on the axis.
struct AxisRule {
  std::uint64_t step = 2;  // at least 1
  bool keep_last = false;  // also the last position
  AxisWindow window{};
};

// The rules of the rows and of the columns that `steps` give.
AxisRule row_rule(const GridSteps& steps);
AxisRule column_rule(const GridSteps& steps);

// Whether `position` (below `length`) is kept along an axis of `length`.
bool axis_keeps(std::uint64_t position, std::uint64_t length, AxisRule rule);

// How many positions of an axis of `length` are kept: 0 for an empty axis.
std::uint64_t axis_kept_count(std::uint64_t length, AxisRule rule);

// Appends to `out` the input indices in [first, first + count) of the kept
// points of a grid of `width` points per row with `rows` complete rows, in
// ascending order, and returns how many it appended. Points past the
// complete rows are never kept. It visits the kept rows and steps through
// their kept columns; it never tests the points one by one, so `out` needs
// room for the kept points only.
std::size_t kept_indices(std::uint64_t width, std::uint64_t rows, const GridSteps& steps,
                         std::uint64_t first, std::uint64_t count, std::uint64_t* out);

// A row that may turn out to be the last complete row, and where its kept
// places are among the positions edge_row_candidates writes.
struct EdgeRow {
  std::uint64_t row = 0;
  std::size_t from = 0;  // positions[from, to)
  std::size_t to = 0;
};

// For keeping the edges while the rows are still coming: of the rows the run
// [first, first + count) reaches, only the last two can be the grid's last
// complete row (a run that reaches row b has completed row b - 1). Of those
// two, the ones that are not kept rows anyway (row % row_step != 0) and have
// points in the run are written to `rows` in order, with the run positions
// of their kept places (multiples of the column step, and the last place) in
// `positions`, ascending. Returns how many rows (0 to 2). `width` is the row
// width, known (not 0); `positions` needs room for `count`.
std::size_t edge_row_candidates(std::uint64_t first, std::uint64_t count, std::uint64_t width,
                                const GridSteps& steps, std::uint32_t* positions, EdgeRow* rows);

// The first place where a grid breaks its rows.
struct RowBreak {
  enum class Kind : std::uint8_t {
    none,
    row_ends_early,   // a point with the first column where no row starts
    row_starts_late,  // a row starts with a point whose column is not the first
  };
  Kind kind = Kind::none;
  std::uint64_t index = 0;  // the input index of that point
};

// The first row break among the points [first, first + count), judged only by
// where their first-column points fall (those whose column equals the input's
// first point's): `first_column_lines` holds the offsets (from `first`,
// ascending) of those of them, `found_count` many. `width` is the row width
// as known after these points, 0 when they all lie in the first row; it must
// be final up to first + count (every point before the second row's start
// lies in the first row). Costs one step per row and per first-column point,
// none per point.
RowBreak first_row_break(const std::uint32_t* first_column_lines, std::size_t found_count,
                         std::uint64_t first, std::uint64_t count, std::uint64_t width);

// A row break as the user is told of it: where it is (kind none when the
// rows hold), the 1-based line of the point there, the skipped lines
// counted, and that point's column.
struct RowBreakReport {
  RowBreak at;
  std::uint64_t line = 0;
  double column = 0;
};

// Writes to `first_column_lines` the offsets of the points in [points, points
// + count) whose column equals `first_column`, and returns how many it wrote.
std::size_t first_column_offsets(const GridPoint* points, std::size_t count,
                                 std::uint32_t* first_column_lines, double first_column);

// The columns of a grid's first row, in order, which every later row
// repeats in a regular grid. Held as runs of evenly spaced columns (0, 1,
// 2, ... or pixel positions 0, 10, 20, ... or 0.5, 1.5, ...), so that even a
// file of one long row costs a few bytes. A column joins a run only when
// the run's first column plus its stride times the column's place in it is
// exactly that column, so that at() gives back every column as appended.
class FirstRowColumns {
 public:
  // Appends the next column of the first row; may throw std::bad_alloc.
  void append(double column);
  // How many columns are held.
  std::uint64_t size() const { return size_; }
  // The column at `position` (below size()).
  double at(std::uint64_t position) const;

 private:
  struct Run {
    std::uint64_t start = 0;  // the position of its first column
    std::uint64_t count = 0;
    double first = 0;
    double stride = 0;
  };
  // The column `offset` places into `run`: the one formula both append()
  // and at() use, so that a column joins a run only as at() gives it back.
  static double column_in(const Run& run, std::uint64_t offset) {
    return run.first + run.stride * static_cast<double>(offset);
  }
  std::vector<Run> runs_;
  std::uint64_t size_ = 0;
};

// The first point of a grid that breaks its regularity.
struct MisplacedPoint {
  bool found = false;
  std::uint64_t index = 0;     // its input index
  double column = 0;           // the column it has
  double expected = 0;         // the first row's column at its position (the first at a row start)
  double first_column = 0;     // the grid's first column, which starts every row
  std::uint64_t row = 0;       // its row, counted from 0 by position
  std::uint64_t position = 0;  // its position in that row
  std::uint64_t width = 0;     // the row width, 0 while not known
};

// The first point of [points, points + count), starting at input index
// `first`, that breaks the grid's regularity, given the row width known
// before them (`width_before`, 0 while every earlier point lies in the first
// row; the width is found among these points as everywhere else, from
// `first_column`, the input's first point's column). Within the first row
// nothing breaks it: its columns set those the others repeat. The first
// row's columns come from `first_row`, which holds all of them once the
// width is known before these points, else at least those of the points
// before `first`; the rest are these points' own.
MisplacedPoint first_misplaced_point(const GridPoint* points, std::size_t count,
                                     std::uint64_t first, std::uint64_t width_before,
                                     double first_column, const FirstRowColumns& first_row);

}  // namespace gridsift
