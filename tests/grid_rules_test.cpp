#include "thinning/grid_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/points.h"

namespace gridsift {
namespace {

using testing_support::record;

// The selection written out from its rules, point by point: row r = i / W
// and column c = i % W of a complete row are kept when r is a multiple of
// the row step or (edges kept) the last complete row, and c a multiple of
// the column step or (edges kept) the last column; with windows, counted
// from their first row and column, and their last ones the edges.
std::vector<std::uint64_t> reference_kept(std::uint64_t width, std::uint64_t rows,
                                          std::uint64_t extra, const GridSteps& steps) {
  std::vector<std::uint64_t> kept;
  for (std::uint64_t i = 0; i < width * rows + extra; ++i) {
    const std::uint64_t r = i / width;
    const std::uint64_t c = i % width;
    if (r >= rows) continue;
    // Within the windows, as a slice takes them; the edges are the last
    // row and column of the grid within them.
    const std::uint64_t row_end = std::min(rows, steps.rows.to);
    const std::uint64_t column_end = std::min(width, steps.columns.to);
    if (r < steps.rows.from || r >= row_end || c < steps.columns.from || c >= column_end) continue;
    const bool row_kept =
        (r - steps.rows.from) % steps.row_step == 0 || (steps.keep_edges && r == row_end - 1);
    const bool column_kept = (c - steps.columns.from) % steps.column_step == 0 ||
                             (steps.keep_edges && c == column_end - 1);
    if (row_kept && column_kept) kept.push_back(i);
  }
  return kept;
}

struct Shape {
  std::uint64_t width, rows, extra;
  std::uint64_t row_step, column_step;
};

// W - 1 divisible by the step and not, one row, one column, an incomplete
// last row, per-axis steps of 1, steps beyond the grid.
const Shape kShapes[] = {
    {7, 7, 0, 2, 2},          {7, 7, 0, 3, 3},     {8, 5, 0, 3, 2}, {5, 4, 3, 2, 2},
    {4000, 3, 0, 1000, 1000}, {1, 9, 0, 4, 2},     {9, 1, 0, 2, 4}, {1, 1, 0, 2, 2},
    {6, 6, 5, 1, 4},          {6, 6, 2, 4, 1},     {3, 4, 0, 1, 1}, {2, 2, 1, 5, 5},
    {10, 3, 9, 9, 3},         {13, 11, 0, 12, 12}, {5, 0, 3, 2, 2},
};

TEST(KeptIndices, KeepWhatTheRulesKeepForEveryShapeAndEveryCut) {
  constexpr std::uint64_t kNoEnd = AxisWindow::kNoEnd;
  // The whole grid; windows inside it, past its end, empty and beyond it.
  const AxisWindow windows[][2] = {{{0, kNoEnd}, {0, kNoEnd}}, {{1, 5}, {2, kNoEnd}},
                                   {{0, 2}, {1, 4}},           {{3, kNoEnd}, {0, 3}},
                                   {{2, 2}, {0, kNoEnd}},      {{0, kNoEnd}, {4000, 4001}},
                                   {{1, 9}, {1, 3999}}};
  for (const Shape& s : kShapes) {
    for (const auto& window : windows) {
      for (const bool edges : {false, true}) {
        GridSteps rule{s.row_step, s.column_step, edges};
        rule.rows = window[0];
        rule.columns = window[1];
        const std::vector<std::uint64_t> expected = reference_kept(s.width, s.rows, s.extra, rule);
        const std::uint64_t total = s.width * s.rows + s.extra;
        const std::string shown =
            std::to_string(s.width) + " x " + std::to_string(s.rows) + " + " +
            std::to_string(s.extra) + ", steps " + std::to_string(s.row_step) + "/" +
            std::to_string(s.column_step) + (edges ? ", edges" : "") + ", rows from " +
            std::to_string(window[0].from) + ", columns from " + std::to_string(window[1].from);
        // The same points whether asked for at once or piece by piece (blocks
        // that cut rows anywhere, the edge row among them).
        for (const std::uint64_t piece :
             {total + 1, std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{7}, s.width + 1}) {
          std::vector<std::uint64_t> kept;
          for (std::uint64_t first = 0; first < total || first == 0; first += piece) {
            std::vector<std::uint64_t> out(piece + 2);
            const std::size_t n = kept_indices(s.width, s.rows, rule, first, piece, out.data());
            kept.insert(kept.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
            if (total == 0) break;
          }
          EXPECT_EQ(kept, expected) << shown << ", pieces of " << piece;
        }
        const GridCounts counts = count_grid(total, s.width, rule);
        EXPECT_EQ(counts.kept_points, expected.size()) << shown;
        EXPECT_EQ(counts.kept_columns * counts.kept_rows, counts.kept_points) << shown;
        EXPECT_EQ(counts.complete_rows, s.rows) << shown;
        EXPECT_EQ(counts.incomplete_row_points, s.extra) << shown;
      }
    }
  }
}

TEST(CountGrid, CountsTheShapeTheInputHas) {
  const GridSteps rule{2, 3, true};
  struct Case {
    std::uint64_t points, width;
    GridCounts expected;
  };
  const Case cases[] = {
      {0, 0, {0, 0, 0, 0, 0, 0, 0}},
      // One row (no later column 0): its width is the whole input.
      {5, 0, {5, 5, 1, 0, 3, 1, 3}},
      {23, 5, {23, 5, 4, 3, 3, 3, 9}},
      {20, 5, {20, 5, 4, 0, 3, 3, 9}},
      {4, 5, {4, 5, 0, 4, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    const GridCounts got = count_grid(c.points, c.width, rule);
    const GridCounts& e = c.expected;
    EXPECT_EQ(got.points, e.points) << c.points;
    EXPECT_EQ(got.row_width, e.row_width) << c.points;
    EXPECT_EQ(got.complete_rows, e.complete_rows) << c.points;
    EXPECT_EQ(got.incomplete_row_points, e.incomplete_row_points) << c.points;
    EXPECT_EQ(got.kept_columns, e.kept_columns) << c.points;
    EXPECT_EQ(got.kept_rows, e.kept_rows) << c.points;
    EXPECT_EQ(got.kept_points, e.kept_points) << c.points;
  }
}

// The grid a column list describes, as point records.
std::vector<GridPoint> points_of(const std::vector<std::int32_t>& columns) {
  std::vector<GridPoint> points;
  points.reserve(columns.size());
  for (const std::int32_t column : columns) points.push_back(record(column, 0, 0.0, 0.0));
  return points;
}

// The row width by its definition: the first later point with the first
// point's column.
std::uint64_t width_of(const std::vector<std::int32_t>& columns, std::size_t end) {
  for (std::size_t i = 1; i < end; ++i) {
    if (columns[i] == columns[0]) return i;
  }
  return 0;
}

struct RaggedCase {
  const char* what;
  std::vector<std::int32_t> columns;
  RowBreak::Kind kind;
  std::uint64_t index;  // of the first break
};

const RaggedCase kRaggedCases[] = {
    {"regular", {0, 1, 2, 0, 1, 2, 0, 1, 2}, RowBreak::Kind::none, 0},
    {"regular, incomplete last row", {0, 1, 2, 0, 1, 2, 0, 1}, RowBreak::Kind::none, 0},
    {"one row", {0, 1, 2, 3}, RowBreak::Kind::none, 0},
    {"rows of 5, 4, 5, 5",
     {0, 1, 2, 3, 4, 0, 1, 2, 3, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4},
     RowBreak::Kind::row_ends_early,
     9},
    {"rows of 3, 4, 3", {0, 1, 2, 0, 1, 2, 3, 0, 1, 2}, RowBreak::Kind::row_starts_late, 6},
    {"rows of 3 from column 100", {100, 110, 120, 100, 110, 120}, RowBreak::Kind::none, 0},
    {"rows of 3, 2, 3 from column -7",
     {-7, -6, -5, -7, -6, -7, -6, -5},
     RowBreak::Kind::row_ends_early,
     5},
    // First-column points in the right places, a wrong column between them:
    // only the check sees it (below); the warning rests on where the
    // first-column points fall.
    {"a wrong column inside a row", {0, 1, 2, 0, 2, 2, 0, 1, 2}, RowBreak::Kind::none, 0},
};

TEST(FirstRowBreak, FindsWhereTheFirstColumnFallsOffTheRowStartsInAnyCut) {
  for (const RaggedCase& c : kRaggedCases) {
    const std::vector<GridPoint> points = points_of(c.columns);
    for (std::size_t piece = 1; piece <= points.size(); ++piece) {
      RowBreak found;
      for (std::size_t first = 0; first < points.size() && found.kind == RowBreak::Kind::none;
           first += piece) {
        const std::size_t count = std::min(piece, points.size() - first);
        std::vector<std::uint32_t> zeros(count);
        const std::size_t zero_count =
            first_column_offsets(&points[first], count, zeros.data(), c.columns[0]);
        found = first_row_break(zeros.data(), zero_count, first, count,
                                width_of(c.columns, first + count));
      }
      EXPECT_EQ(found.kind, c.kind) << c.what << ", pieces of " << piece;
      if (c.kind != RowBreak::Kind::none) {
        EXPECT_EQ(found.index, c.index) << c.what;
      }
    }
  }
}

TEST(FirstRowColumns, GivesBackEveryColumnAppended) {
  const std::vector<std::vector<std::int32_t>> rows = {
      {0},
      {0, 1, 2, 3, 4},
      {0, 10, 20, 30},
      {0, 10, 20, 25, 30, 35, 36, 7, 7, 7, -4, 2147483647, -2147483647 - 1},
  };
  for (const std::vector<std::int32_t>& row : rows) {
    FirstRowColumns held;
    for (const std::int32_t column : row) held.append(column);
    ASSERT_EQ(held.size(), row.size());
    for (std::size_t p = 0; p < row.size(); ++p) EXPECT_EQ(held.at(p), row[p]) << p;
  }
}

struct IrregularCase {
  const char* what;
  std::vector<std::int32_t> columns;
  bool found;
  std::uint64_t index;  // of the first point that breaks the grid
  std::int32_t column;
  std::int64_t expected;
  std::uint64_t row;
  std::uint64_t position;
};

const IrregularCase kIrregularCases[] = {
    {"regular", {0, 1, 2, 0, 1, 2, 0, 1, 2}, false, 0, 0, 0, 0, 0},
    {"regular pixel grid", {0, 10, 20, 0, 10, 20, 0, 10, 20}, false, 0, 0, 0, 0, 0},
    {"pixel grid, uneven columns", {0, 7, 30, 31, 0, 7, 30, 31}, false, 0, 0, 0, 0, 0},
    {"one row of pixels", {0, 10, 20, 30}, false, 0, 0, 0, 0, 0},
    {"incomplete last row (the caller's to judge)", {0, 10, 20, 0, 10}, false, 0, 0, 0, 0, 0},
    {"rows of 3 from column 100", {100, 110, 120, 100, 110, 120}, false, 0, 0, 0, 0, 0},
    {"from column 100, a row starts late",
     {100, 110, 120, 100, 110, 120, 110, 120, 100},
     true,
     6,
     110,
     100,
     2,
     0},
    {"from column -7, a row ends early", {-7, -6, -5, -7, -6, -7}, true, 5, -7, -5, 1, 2},
    {"rows of 5, 4, 5", {0, 1, 2, 3, 4, 0, 1, 2, 3, 0, 1, 2, 3, 4}, true, 9, 0, 4, 1, 4},
    {"a row starts late", {0, 10, 20, 0, 10, 20, 10, 20, 0}, true, 6, 10, 0, 2, 0},
    {"another column sequence", {0, 10, 20, 0, 10, 20, 0, 15, 20}, true, 7, 15, 10, 2, 1},
    {"the index columns in a pixel grid", {0, 10, 20, 0, 1, 2}, true, 4, 1, 10, 1, 1},
    {"a wrong column inside a row", {0, 1, 2, 0, 2, 2, 0, 1, 2}, true, 4, 2, 1, 1, 1},
    {"negative column", {0, 1, 0, -1}, true, 3, -1, 1, 1, 1},
};

// The check over every cut of the points into blocks, with the first row's
// columns as the pipeline holds them: those of the blocks before (a block
// that failed to parse is checked so), or with the block's own too (a block
// placed before it is checked).
TEST(FirstMisplacedPoint, FindsTheFirstPointThatBreaksTheGridInAnyCut) {
  for (const IrregularCase& c : kIrregularCases) {
    const std::vector<GridPoint> points = points_of(c.columns);
    for (const bool own_first : {false, true}) {
      for (std::size_t piece = 1; piece <= points.size(); ++piece) {
        MisplacedPoint found;
        FirstRowColumns first_row;
        const auto hold = [&](std::size_t first, std::size_t count) {
          if (width_of(c.columns, first) != 0) return;
          const std::uint64_t width = width_of(c.columns, first + count);
          const std::size_t end = width == 0 ? first + count : width;
          for (std::size_t i = first; i < end; ++i) first_row.append(c.columns[i]);
        };
        for (std::size_t first = 0; first < points.size() && !found.found; first += piece) {
          const std::size_t count = std::min(piece, points.size() - first);
          if (own_first) hold(first, count);
          found = first_misplaced_point(&points[first], count, first, width_of(c.columns, first),
                                        c.columns[0], first_row);
          if (!own_first) hold(first, count);
        }
        const std::string where =
            std::string(c.what) + ", pieces of " + std::to_string(piece) + (own_first ? "+" : "");
        EXPECT_EQ(found.found, c.found) << where;
        if (!c.found) continue;
        EXPECT_EQ(found.index, c.index) << where;
        EXPECT_EQ(found.column, c.column) << where;
        EXPECT_EQ(found.expected, c.expected) << where;
        EXPECT_EQ(found.row, c.row) << where;
        EXPECT_EQ(found.position, c.position) << where;
      }
    }
  }
}

}  // namespace
}  // namespace gridsift
