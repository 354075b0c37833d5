#include "thinning/thinning.h"

#include <gtest/gtest.h>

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
// step-th point of every step-th complete row.
std::vector<std::uint64_t> reference_kept(const std::vector<std::int32_t>& columns,
                                          std::int32_t step) {
  std::uint64_t width = columns.size();
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (columns[i] == 0) {
      width = i;
      break;
    }
  }
  std::vector<std::uint64_t> kept;
  if (width == 0) return kept;
  const auto stride = static_cast<std::uint64_t>(step);
  for (std::uint64_t r = 0; r < columns.size() / width; r += stride) {
    for (std::uint64_t c = 0; c < width; c += stride) kept.push_back(r * width + c);
  }
  return kept;
}

// Feeds the points from `start` on to `selector`; returns the indices it
// keeps whose rows complete within the input.
std::vector<std::uint64_t> selected(GridSelector selector, const std::vector<std::int32_t>& columns,
                                    std::size_t start = 0) {
  std::vector<std::uint64_t> kept;
  for (std::size_t i = start; i < columns.size(); ++i) {
    const std::uint64_t index = selector.index();
    if (selector.take(columns[i]) && selector.row_end() <= columns.size()) kept.push_back(index);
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
      {"first point not at column 0, later rows unchecked", {9, 1, 0, 5, 7, 0, 0, 2}},
      {"two rows, the second incomplete", grid(1, 10, 9)},
      {"many short rows", grid(40, 3, 2)},
  };
}

TEST(GridSelector, KeepsEveryStepthPointOfEveryStepthCompleteRow) {
  for (const Shape& shape : shapes()) {
    for (const std::int32_t step : {2, 3, 4, 7, 1000, 2147483647}) {
      EXPECT_EQ(selected(GridSelector(step), shape.columns), reference_kept(shape.columns, step))
          << shape.what << ", step " << step;
    }
  }
}

TEST(GridSelector, ResumedAtAnyPointDecidesAsIfItHadSeenEverythingBefore) {
  // A selector placed at point i with the width found in points [0, i)
  // must keep exactly what one that took all of them keeps from i on.
  for (const Shape& shape : shapes()) {
    for (const std::int32_t step : {2, 3, 5}) {
      const std::vector<std::uint64_t> all = selected(GridSelector(step), shape.columns);
      for (std::size_t i = 0; i <= shape.columns.size(); ++i) {
        std::vector<GridPoint> points;
        for (const std::int32_t column : shape.columns)
          points.push_back(GridPoint{column, 0, 0, 0});
        const std::uint64_t known = row_width_after(points.data(), i, 0, 0);
        std::vector<std::uint64_t> expected;
        for (const std::uint64_t index : all) {
          if (index >= i) expected.push_back(index);
        }
        EXPECT_EQ(selected(GridSelector(step, i, known), shape.columns, i), expected)
            << shape.what << ", step " << step << ", resumed at " << i;
      }
    }
  }
}

TEST(RowWidthAfter, IsTheIndexOfTheFirstLaterPointWithColumnZero) {
  std::vector<GridPoint> points;
  for (const std::int32_t column : {0, 1, 2, 0, 1, 2, 0})
    points.push_back(GridPoint{column, 0, 0, 0});
  // Point 0 is never a row start; once found, the width stays.
  EXPECT_EQ(row_width_after(points.data(), 3, 0, 0), 0u);
  EXPECT_EQ(row_width_after(points.data(), 4, 0, 0), 3u);
  EXPECT_EQ(row_width_after(points.data() + 2, 3, 2, 0), 3u);
  EXPECT_EQ(row_width_after(points.data() + 3, 1, 3, 0), 3u);
  EXPECT_EQ(row_width_after(points.data() + 4, 3, 4, 3), 3u);
  EXPECT_EQ(row_width_after(points.data() + 1, 2, 1, 0), 0u);
}

}  // namespace
}  // namespace gridsift
