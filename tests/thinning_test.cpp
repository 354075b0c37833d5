#include "thinning/thinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace gridsift {
namespace {

// A regular grid of `rows` rows of `width` points (columns 0 to width - 1),
// plus `extra` points that start a row that never completes.
std::vector<std::int32_t> grid(int rows, int width, int extra = 0) {
  std::vector<std::int32_t> columns;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) columns.push_back(c);
  }
  for (int c = 0; c < extra; ++c) columns.push_back(c);
  return columns;
}

// The rule written out over a whole table: find the width, then every
// column_step-th point of every row_step-th complete row.
std::uint64_t reference_width(const std::vector<std::int32_t>& columns) {
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (columns[i] == columns[0]) return i;
  }
  return columns.size();
}

std::vector<std::uint64_t> reference_kept(const std::vector<std::int32_t>& columns,
                                          const GridSteps& steps) {
  const std::uint64_t width = reference_width(columns);
  std::vector<std::uint64_t> kept;
  if (width == 0) return kept;
  for (std::uint64_t r = 0; r < columns.size() / width; r += steps.row_step) {
    for (std::uint64_t c = 0; c < width; c += steps.column_step) kept.push_back(r * width + c);
  }
  return kept;
}

// Runs select_kept over the input cut into runs at `cuts` (ascending run
// starts after 0), as the data path does: each run placed with the width
// known before it and the one row_width_after finds. Returns the kept indices
// whose rows complete within the input, and checks on the way that exactly
// the kept points of a row ending after their run are said to be held.
std::vector<std::uint64_t> selected(const std::vector<std::int32_t>& columns,
                                    const GridSteps& steps, std::vector<std::size_t> cuts,
                                    const std::string& what) {
  std::vector<GridPoint> points;
  points.reserve(columns.size());
  for (const std::int32_t column : columns)
    points.push_back(GridPoint{static_cast<double>(column), 0, 0, 0});
  cuts.push_back(columns.size());
  const std::uint64_t width = reference_width(columns);
  std::vector<std::uint64_t> kept;
  std::uint64_t width_known = 0;
  std::size_t begin = 0;
  for (const std::size_t end : cuts) {
    RunPlace place;
    place.first_index = begin;
    place.count = end - begin;
    place.width_before = width_known;
    place.width_after = row_width_after(points.data() + begin, end - begin, begin, width_known,
                                        columns.empty() ? 0 : columns[0]);
    std::vector<std::uint32_t> run(max_kept_in_run(end - begin) + 1, 0xFFFFFFFF);
    const KeptPoints found = select_kept(place, steps, run.data());
    EXPECT_EQ(run[found.count], 0xFFFFFFFF) << what << ": wrote past its count";
    for (std::size_t k = 0; k < found.count; ++k) {
      const std::uint64_t index = begin + run[k];
      if (k > 0) {
        EXPECT_LT(run[k - 1], run[k]) << what;
      }
      const std::uint64_t row = width == 0 ? 0 : index / width;
      const bool held = row > 0 && (row + 1) * width > end;
      EXPECT_EQ(k >= found.held_from, held) << what << ", index " << index;
      if (held) {
        EXPECT_EQ(found.held_row_end, (row + 1) * width) << what << ", index " << index;
      }
      if (!held || found.held_row_end <= columns.size()) kept.push_back(index);
    }
    width_known = place.width_after;
    begin = end;
  }
  return kept;
}

struct Shape {
  const char* what;
  std::vector<std::int32_t> columns;
};

std::vector<Shape> shapes() {
  return {
      {"empty", {}},
      {"one point", {0}},
      {"one row", grid(1, 9)},
      {"7 x 7", grid(7, 7)},
      {"4 x 5 and an incomplete row", grid(4, 5, 3)},
      {"rows of one point", grid(6, 1)},
      {"first column 9, never back: one row", {9, 1, 0, 5, 7, 0, 0, 2}},
      {"rows of 3 from column 100", {100, 110, 120, 100, 110, 120, 100, 110, 120, 100}},
      {"rows of 2 from column -7", {-7, -6, -7, -6, -7, -6, -7}},
      {"two rows, the second incomplete", grid(1, 10, 9)},
      {"many short rows", grid(40, 3, 2)},
  };
}

std::vector<GridSteps> step_pairs() {
  std::vector<GridSteps> pairs;
  for (const std::uint64_t rows : {1, 2, 3, 7, 1000, 2147483647}) {
    for (const std::uint64_t columns : {1, 2, 3, 4, 2147483647}) pairs.push_back({rows, columns});
  }
  return pairs;
}

std::string describe(const Shape& shape, const GridSteps& steps) {
  return std::string(shape.what) + ", steps " + std::to_string(steps.row_step) + " x " +
         std::to_string(steps.column_step);
}

TEST(SelectKept, KeepsEveryStepthPointOfEveryStepthCompleteRowWhateverTheRuns) {
  for (const Shape& shape : shapes()) {
    for (const GridSteps& steps : step_pairs()) {
      const std::vector<std::uint64_t> expected = reference_kept(shape.columns, steps);
      const std::string what = describe(shape, steps);
      EXPECT_EQ(selected(shape.columns, steps, {}, what), expected) << what << ", one run";
      for (const std::size_t length : {1, 2, 3, 5}) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = length; at < shape.columns.size(); at += length) cuts.push_back(at);
        EXPECT_EQ(selected(shape.columns, steps, cuts, what), expected)
            << what << ", runs of " << length;
      }
    }
  }
}

TEST(SelectKept, ASecondRunStartingAtAnyPointKeepsWhatOneRunKeeps) {
  // A run placed at point i with the width found in points [0, i) must keep
  // exactly what one run over all of them keeps from i on.
  for (const Shape& shape : shapes()) {
    for (const GridSteps& steps : {GridSteps{2, 2}, GridSteps{3, 2}, GridSteps{1, 5}}) {
      const std::vector<std::uint64_t> expected = reference_kept(shape.columns, steps);
      for (std::size_t i = 1; i < shape.columns.size(); ++i) {
        EXPECT_EQ(selected(shape.columns, steps, {i}, describe(shape, steps)), expected)
            << describe(shape, steps) << ", second run from " << i;
      }
    }
  }
}

// The rule with windows, as a slice a[r0:r1:rs, c0:c1:cs] of the complete
// rows takes them.
std::vector<std::uint64_t> sliced(const std::vector<std::int32_t>& columns,
                                  const GridSteps& steps) {
  const std::uint64_t width = reference_width(columns);
  std::vector<std::uint64_t> kept;
  if (width == 0) return kept;
  const std::uint64_t rows = columns.size() / width;
  for (std::uint64_t r = steps.rows.from; r < std::min(rows, steps.rows.to); r += steps.row_step) {
    for (std::uint64_t c = steps.columns.from; c < std::min(width, steps.columns.to);
         c += steps.column_step) {
      kept.push_back(r * width + c);
    }
  }
  return kept;
}

TEST(SelectKept, KeepsTheWindowsSliceWhateverTheRuns) {
  constexpr std::uint64_t kNoEnd = AxisWindow::kNoEnd;
  const AxisWindow windows[] = {{0, kNoEnd}, {1, kNoEnd}, {0, 3},  {2, 5}, {3, 4},
                                {6, kNoEnd}, {4, 4},      {9, 12}, {0, 0}, {100, kNoEnd}};
  for (const Shape& shape : shapes()) {
    for (const GridSteps& pair : {GridSteps{1, 1}, GridSteps{2, 3}, GridSteps{3, 2}}) {
      for (const AxisWindow& rows : windows) {
        for (const AxisWindow& columns : windows) {
          GridSteps steps = pair;
          steps.rows = rows;
          steps.columns = columns;
          const std::string what = describe(shape, steps) + ", rows " + std::to_string(rows.from) +
                                   ":" + std::to_string(rows.to) + ", columns " +
                                   std::to_string(columns.from) + ":" + std::to_string(columns.to);
          const std::vector<std::uint64_t> expected = sliced(shape.columns, steps);
          EXPECT_EQ(selected(shape.columns, steps, {}, what), expected) << what << ", one run";
          for (const std::size_t length : {1, 3, 4}) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = length; at < shape.columns.size(); at += length) {
              cuts.push_back(at);
            }
            EXPECT_EQ(selected(shape.columns, steps, cuts, what), expected)
                << what << ", runs of " << length;
          }
        }
      }
    }
  }
}

TEST(CountGrid, GivesTheShapeAndWhatTheStepsKeep) {
  for (const Shape& shape : shapes()) {
    for (const GridSteps& steps : step_pairs()) {
      std::vector<GridPoint> points;
      for (const std::int32_t column : shape.columns)
        points.push_back(GridPoint{static_cast<double>(column), 0, 0, 0});
      const GridCounts counts =
          count_grid(points.size(),
                     row_width_after(points.data(), points.size(), 0, 0,
                                     shape.columns.empty() ? 0 : shape.columns[0]),
                     steps);
      const std::uint64_t width = reference_width(shape.columns);
      const std::uint64_t rows = width == 0 ? 0 : shape.columns.size() / width;
      const std::string what = describe(shape, steps);
      EXPECT_EQ(counts.points, shape.columns.size()) << what;
      EXPECT_EQ(counts.row_width, width) << what;
      EXPECT_EQ(counts.complete_rows, rows) << what;
      EXPECT_EQ(counts.incomplete_row_points, shape.columns.size() - rows * width) << what;
      EXPECT_EQ(counts.kept_points, reference_kept(shape.columns, steps).size()) << what;
      EXPECT_EQ(counts.kept_points, counts.kept_rows * counts.kept_columns) << what;
      EXPECT_EQ(counts.kept_rows, (rows + steps.row_step - 1) / steps.row_step) << what;
    }
  }
}

TEST(RowWidthAfter, IsTheIndexOfTheFirstLaterPointWithTheFirstColumn) {
  for (const std::int32_t first : {0, 100, -7}) {
    std::vector<GridPoint> points;
    for (const std::int32_t column : {0, 1, 2, 0, 1, 2, 0})
      points.push_back(GridPoint{static_cast<double>(first + column), 0, 0, 0});
    // Point 0 is never a row start; once found, the width stays.
    EXPECT_EQ(row_width_after(points.data(), 3, 0, 0, first), 0u) << first;
    EXPECT_EQ(row_width_after(points.data(), 4, 0, 0, first), 3u) << first;
    EXPECT_EQ(row_width_after(points.data() + 2, 3, 2, 0, first), 3u) << first;
    EXPECT_EQ(row_width_after(points.data() + 3, 1, 3, 0, first), 3u) << first;
    EXPECT_EQ(row_width_after(points.data() + 4, 3, 4, 3, first), 3u) << first;
    EXPECT_EQ(row_width_after(points.data() + 1, 2, 1, 0, first), 0u) << first;
  }
}

}  // namespace
}  // namespace gridsift
