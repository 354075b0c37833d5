#include "thinning/thinning.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace gridsift {
namespace {

// A table from (column, row) pairs. third_value holds the record's index so
// that the written lines say which records were kept.
PointTable table_of(const std::vector<std::pair<int, int>>& cells) {
  PointTable table = allocate_point_table(static_cast<std::uint32_t>(cells.size()));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    table.points[i] = GridPoint{cells[i].first, cells[i].second, 0.0, static_cast<double>(i)};
  }
  return table;
}

// A regular grid of `rows` rows of `width` points, plus `extra` records that
// start a row that never completes.
PointTable grid(int rows, int width, int extra = 0) {
  std::vector<std::pair<int, int>> cells;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) cells.emplace_back(c, r);
  }
  for (int c = 0; c < extra; ++c) cells.emplace_back(c, rows);
  return table_of(cells);
}

// Thins the table with its own row width; returns the kept record indices.
std::vector<int> kept(const PointTable& table, std::int32_t step) {
  std::ostringstream out;
  thin_grid(table, find_row_width(table), step, out);
  std::vector<int> indices;
  std::istringstream lines(out.str());
  int column = 0, row = 0;
  double index = 0, unused = 0;
  while (lines >> column >> row >> index >> unused) indices.push_back(static_cast<int>(index));
  return indices;
}

TEST(FindRowWidth, IsTheDistanceToTheNextRecordWithColumnZero) {
  EXPECT_EQ(find_row_width(grid(4, 5)), 5u);
  EXPECT_EQ(find_row_width(grid(4, 5, 2)), 5u);
  EXPECT_EQ(find_row_width(grid(6, 1)), 1u);
  // Record 0 is not examined, later rows are not checked.
  EXPECT_EQ(find_row_width(table_of({{9, 0}, {1, 0}, {0, 1}, {5, 1}})), 2u);
}

TEST(FindRowWidth, TreatsATableWithoutASecondRowStartAsOneRow) {
  EXPECT_EQ(find_row_width(table_of({})), 0u);
  EXPECT_EQ(find_row_width(table_of({{0, 0}})), 1u);
  EXPECT_EQ(find_row_width(table_of({{0, 0}, {1, 0}, {2, 0}})), 3u);
}

struct ThinCase {
  const char* what;
  PointTable table;
  std::int32_t step;
  std::vector<int> kept;
};

TEST(ThinGrid, KeepsEveryStepthPointOfEveryStepthWholeRow) {
  ThinCase cases[] = {
      {"4 x 5 grid, step 2", grid(4, 5), 2, {0, 2, 4, 10, 12, 14}},
      {"incomplete last row never kept", grid(4, 5, 2), 2, {0, 2, 4, 10, 12, 14}},
      {"step as wide as the grid", grid(4, 5), 5, {0}},
      {"step wider than the grid", grid(4, 5), 2147483647, {0}},
      {"one column", grid(7, 1), 3, {0, 3, 6}},
      {"one row", table_of({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}), 2, {0, 2, 4}},
      {"one record", table_of({{0, 0}}), 2, {0}},
      {"empty table", table_of({}), 2, {}},
      // Rows are addressed by position only: width 5 from the first row.
      {"irregular rows",
       table_of({{0, 0},
                 {1, 0},
                 {2, 0},
                 {3, 0},
                 {4, 0},
                 {0, 1},
                 {1, 1},
                 {0, 2},
                 {1, 2},
                 {2, 2},
                 {0, 3},
                 {0, 4},
                 {1, 4},
                 {2, 4},
                 {3, 4}}),
       2,
       {0, 2, 4, 10, 12, 14}},
      {"7 x 7 grid, step 2",
       grid(7, 7),
       2,
       {0, 2, 4, 6, 14, 16, 18, 20, 28, 30, 32, 34, 42, 44, 46, 48}},
  };
  for (const ThinCase& c : cases) {
    EXPECT_EQ(kept(c.table, c.step), c.kept) << c.what;
  }
}

// Loads the written lines of one thinning as the table for the next.
PointTable rethin(const PointTable& table, std::int32_t step) {
  std::ostringstream out;
  thin_grid(table, find_row_width(table), step, out);
  std::istringstream in(out.str());
  LoadResult loaded = load_point_file(in);
  EXPECT_EQ(loaded.error, LoadError::none);
  return std::move(loaded.table);
}

TEST(ThinGrid, ThinningTwiceKeepsWhatThinningOnceByTheProductKeeps) {
  struct Shape {
    int rows, width, first, second;
  };
  const Shape shapes[] = {{7, 7, 2, 2}, {9, 13, 2, 3}, {25, 10, 3, 2}, {16, 16, 4, 4}};
  for (const Shape& s : shapes) {
    const PointTable original = grid(s.rows, s.width);
    EXPECT_EQ(kept(rethin(original, s.first), s.second), kept(original, s.first * s.second))
        << s.rows << " x " << s.width << ", steps " << s.first << " and " << s.second;
  }
}

}  // namespace
}  // namespace gridsift
