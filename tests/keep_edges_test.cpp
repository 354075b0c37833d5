// Keeping the edges through the data path, against the rule written out on
// whole grids: every row_step-th complete row and the last complete row, and
// of each such row every column_step-th place and its last place; in input
// order, none twice. For several thread counts and block sizes, so that the
// first row's last place, the kept rows and the last complete row all cross
// blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "testing/in_memory.h"
#include "testing/native_text.h"

namespace gridsift {
namespace {

using testing_support::MemorySource;
using testing_support::StringSink;

std::string point_line(int c, int r) {
  return std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(c) + ".5 " +
         std::to_string(r) + ".25\n";
}

std::string grid_text(int width, int rows, int extra) {
  std::string text;
  for (int i = 0; i < width * rows + extra; ++i) text += point_line(i % width, i / width);
  return text;
}

std::string kept_by_rule(int width, int rows, int row_step, int column_step) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    if (r % row_step != 0 && r != rows - 1) continue;
    for (int c = 0; c < width; ++c) {
      if (c % column_step == 0 || c == width - 1) text += point_line(c, r);
    }
  }
  return text;
}

struct Shape {
  int width, rows, extra, row_step, column_step;
};

// W - 1 divisible by the column step and not, R - 1 divisible by the row
// step and not, one row, one column, an incomplete last row, steps of 1,
// steps beyond the grid, rows wider than a block.
const Shape kShapes[] = {
    {7, 7, 0, 2, 2},     {7, 7, 0, 3, 3},     {8, 6, 0, 3, 2},   {5, 4, 3, 2, 2},
    {9, 1, 0, 2, 4},     {9, 1, 0, 2, 2},     {1, 9, 0, 4, 2},   {1, 1, 0, 2, 2},
    {6, 6, 5, 1, 4},     {6, 6, 2, 4, 1},     {3, 4, 0, 1, 1},   {2, 2, 1, 5, 5},
    {10, 3, 9, 9, 3},    {13, 11, 0, 12, 12}, {120, 5, 7, 3, 7}, {41, 9, 40, 4, 10},
    {200, 2, 0, 2, 199},
};

TEST(KeepEdges, KeepsTheLastColumnAndTheLastCompleteRowInInputOrder) {
  for (const Shape& s : kShapes) {
    const std::string input = grid_text(s.width, s.rows, s.extra);
    // Written with the platform's line end, as the tool writes points.
    const std::string expected =
        testing_support::native_lines(kept_by_rule(s.width, s.rows, s.row_step, s.column_step));
    for (const unsigned threads : {1U, 3U}) {
      for (const std::size_t block_size :
           {std::size_t{1}, std::size_t{40}, std::size_t{333}, std::size_t{1} << 16}) {
        for (const bool positional : {false, true}) {
          MemorySource source(input, positional, 13);
          // An output that can be written at any offset, the input read in
          // order: the edges still come in input order.
          StringSink sink(std::string::npos, !positional);
          ThinSettings settings;
          settings.row_step = static_cast<std::uint64_t>(s.row_step);
          settings.column_step = static_cast<std::uint64_t>(s.column_step);
          settings.keep_edges = true;
          settings.threads = threads;
          settings.block_size = block_size;
          const ThinResult result = thin_stream(source, sink, settings);
          const std::string what = std::to_string(s.width) + " x " + std::to_string(s.rows) +
                                   " + " + std::to_string(s.extra) + ", steps " +
                                   std::to_string(s.row_step) + "/" +
                                   std::to_string(s.column_step) + ", " + std::to_string(threads) +
                                   " threads, blocks of " + std::to_string(block_size);
          ASSERT_EQ(result.outcome, ThinOutcome::done) << what;
          EXPECT_EQ(sink.text, expected) << what;
          EXPECT_EQ(result.output_bytes, expected.size()) << what;
          EXPECT_EQ(result.counts.kept_points,
                    static_cast<std::uint64_t>(std::count(expected.begin(), expected.end(), '\n')))
              << what;
        }
      }
    }
  }
}

// The rounding note counts every kept real the six digits change, the edge
// points' too: the first row's last place, which a later block shows to be
// one, and the last complete row, written once the input has ended.
TEST(KeepEdges, TheRoundingTallyCountsTheEdgePointsToo) {
  for (const Shape& s : kShapes) {
    std::string input;
    for (int i = 0; i < s.width * s.rows + s.extra; ++i) {
      input += std::to_string(i % s.width) + " " + std::to_string(i / s.width) + " " +
               std::to_string(i % s.width) + ".1234567 " + std::to_string(i / s.width) +
               ".7654321\n";
    }
    for (const unsigned threads : {1U, 3U}) {
      for (const std::size_t block_size : {std::size_t{1}, std::size_t{40}, std::size_t{1} << 16}) {
        MemorySource source(input, false, 13);
        StringSink sink;
        ThinSettings settings;
        settings.row_step = static_cast<std::uint64_t>(s.row_step);
        settings.column_step = static_cast<std::uint64_t>(s.column_step);
        settings.keep_edges = true;
        settings.tally_rounding = true;
        settings.threads = threads;
        settings.block_size = block_size;
        const ThinResult result = thin_stream(source, sink, settings);
        const std::string what = std::to_string(s.width) + " x " + std::to_string(s.rows) + " + " +
                                 std::to_string(s.extra) + ", " + std::to_string(threads) +
                                 " threads, blocks of " + std::to_string(block_size);
        ASSERT_EQ(result.outcome, ThinOutcome::done) << what;
        const auto kept =
            static_cast<std::uint64_t>(std::count(sink.text.begin(), sink.text.end(), '\n'));
        EXPECT_EQ(result.counts.kept_points, kept) << what;
        EXPECT_EQ(result.rounding.values, 2 * kept) << what;
        EXPECT_GT(result.rounding.largest_change, 0.0) << what;
      }
    }
  }
}

// An output in memory that counts the spill files it makes, or makes none
// and says the disk is full.
class SpillCountingSink : public StringSink {
 public:
  explicit SpillCountingSink(bool makes_files) : makes_files_(makes_files) {}
  std::FILE* open_spill_file() override {
    if (!makes_files_) {
      errno = ENOSPC;
      return nullptr;
    }
    ++opened;
    return StringSink::open_spill_file();
  }
  void spill_failed(int error) override { failure = error; }
  int opened = 0;
  int failure = 0;

 private:
  bool makes_files_;
};

// The lines of a grid as another program may write them, which --verbatim
// copies as they are: doubled spaces, CR LF, and line `long_line` padded
// past the blocks' window.
std::vector<std::string> loose_lines(int width, int rows, int extra, int long_line) {
  std::vector<std::string> lines;
  for (int i = 0; i < width * rows + extra; ++i) {
    const int c = i % width;
    const int r = i / width;
    lines.push_back(std::to_string(c) + "  " + std::to_string(r) + " " + std::to_string(c) +
                    ".5  " + std::to_string(r) + ".25" +
                    std::string(i == long_line ? 6000 : 0, ' ') + "\r\n");
  }
  return lines;
}

TEST(KeepEdges, RowsHeldBeyondMemoryComeBackOnceFromTheirSpillFile) {
  // The rows that may be the last complete one wait in a spill file once
  // past their share of the bytes held: the one that is comes back whole,
  // once, after the kept rows; one that is not (a kept row came after it,
  // or it never completed) never does. 200 bytes hold the kept rows of the
  // 40-wide shapes in memory but not their edge rows.
  const struct {
    Shape shape;
    int long_line;  // in the last complete row
  } cases[] = {
      {{40, 5, 39, 3, 4}, 4 * 40 + 17},         // two held at the end, the first written
      {{40, 6, 0, 2, 3}, 5 * 40 + 39},          // its last place the long line
      {{41, 4, 0, 2, 1}, 3 * 41},               // every place, the long line its first
      {{40, 5, 0, 2, 2}, 3 * 40 + 2},           // the last complete row kept anyway
      {{3000, 3, 100, 3, 1}, 2 * 3000 + 2999},  // records cut between pieces read back
  };
  for (const auto& c : cases) {
    const Shape& s = c.shape;
    const std::vector<std::string> lines = loose_lines(s.width, s.rows, s.extra, c.long_line);
    std::string input;
    for (const std::string& line : lines) input += line;
    std::string as_read;
    for (int r = 0; r < s.rows; ++r) {
      if (r % s.row_step != 0 && r != s.rows - 1) continue;
      for (int col = 0; col < s.width; ++col) {
        if (col % s.column_step == 0 || col == s.width - 1) {
          as_read += lines[static_cast<std::size_t>(r) * static_cast<std::size_t>(s.width) +
                           static_cast<std::size_t>(col)];
        }
      }
    }
    const std::string formatted =
        testing_support::native_lines(kept_by_rule(s.width, s.rows, s.row_step, s.column_step));
    const bool wide = s.width > 1000;
    for (const std::size_t in_memory : {std::size_t{1}, std::size_t{200}, std::size_t{1} << 22}) {
      for (const unsigned threads : {1U, 3U}) {
        for (const std::size_t block_size : {std::size_t{333}, std::size_t{1} << 16}) {
          for (const bool positional : {false, true}) {
            for (const bool verbatim : {false, true}) {
              MemorySource source(input, positional, 13);
              SpillCountingSink sink(true);
              ThinSettings settings;
              settings.row_step = static_cast<std::uint64_t>(s.row_step);
              settings.column_step = static_cast<std::uint64_t>(s.column_step);
              settings.keep_edges = true;
              settings.verbatim = verbatim;
              settings.threads = threads;
              settings.block_size = block_size;
              settings.held_in_memory = in_memory;
              const ThinResult result = thin_stream(source, sink, settings);
              const std::string what =
                  std::to_string(s.width) + " x " + std::to_string(s.rows) + " + " +
                  std::to_string(s.extra) + ", " + std::to_string(in_memory) + " bytes held, " +
                  std::to_string(threads) + " threads, blocks of " + std::to_string(block_size) +
                  (positional ? ", positional" : ", streamed") + (verbatim ? ", verbatim" : "");
              ASSERT_EQ(result.outcome, ThinOutcome::done) << what;
              EXPECT_EQ(sink.text, verbatim ? as_read : formatted) << what;
              EXPECT_EQ(result.output_bytes, sink.text.size()) << what;
              // A streamed long line has a file of its own when copied as read.
              if (block_size > 6000 && !wide && (positional || !verbatim)) {
                EXPECT_EQ(sink.opened > 0, in_memory < (std::size_t{1} << 22)) << what;
              }
            }
          }
        }
      }
    }
  }
}

TEST(KeepEdges, ASpillFileThatCannotBeMadeForAnEdgeRowFailsTheRun) {
  // Only the edge rows are held beyond memory here: the run fails as a
  // writing error, with the system's reason.
  const std::string input = grid_text(40, 5, 39);
  for (const unsigned threads : {1U, 3U}) {
    for (const bool verbatim : {false, true}) {
      MemorySource source(input, true, 13);
      SpillCountingSink sink(false);
      ThinSettings settings;
      settings.row_step = 3;
      settings.column_step = 4;
      settings.keep_edges = true;
      settings.verbatim = verbatim;
      settings.threads = threads;
      settings.block_size = std::size_t{1} << 16;
      settings.held_in_memory = 200;
      EXPECT_EQ(thin_stream(source, sink, settings).outcome, ThinOutcome::write_failed)
          << threads << " threads" << (verbatim ? ", verbatim" : "");
      EXPECT_EQ(sink.failure, ENOSPC);
    }
  }
}

// A window of the grid, as the slice a[r0:r1:rs, c0:c1:cs] of its complete
// rows takes it, and with the edges the window's last row and column.
std::string sliced(int width, int rows, const AxisWindow& row_window,
                   const AxisWindow& column_window, int row_step, int column_step, bool edges) {
  const auto end_of = [](const AxisWindow& window, int length) {
    return static_cast<int>(std::min<std::uint64_t>(window.to, static_cast<std::uint64_t>(length)));
  };
  const int r0 = static_cast<int>(std::min<std::uint64_t>(row_window.from, 1u << 20));
  const int c0 = static_cast<int>(std::min<std::uint64_t>(column_window.from, 1u << 20));
  const int r1 = end_of(row_window, rows);
  const int c1 = end_of(column_window, width);
  std::string text;
  for (int r = r0; r < r1; ++r) {
    if ((r - r0) % row_step != 0 && !(edges && r == r1 - 1)) continue;
    for (int c = c0; c < c1; ++c) {
      if ((c - c0) % column_step == 0 || (edges && c == c1 - 1)) text += point_line(c, r);
    }
  }
  return text;
}

TEST(Windows, ThinTheSliceOfTheGridWithItsEdgesForEveryThreadCountAndBlockSize) {
  constexpr std::uint64_t kNoEnd = AxisWindow::kNoEnd;
  // Inside the grid, from a row or column on, up to one, past its end,
  // empty, beyond the grid.
  const AxisWindow windows[] = {{0, kNoEnd}, {1, kNoEnd}, {0, 4},        {2, 7},  {3, 4},
                                {5, 5},      {8, kNoEnd}, {150, kNoEnd}, {1, 119}};
  const AxisWindow column_windows[] = {{0, kNoEnd}, {3, 4}, {2, 7}, {1, 119}};
  const Shape shapes[] = {{7, 7, 0, 2, 2}, {8, 6, 3, 3, 2},   {9, 1, 0, 2, 4},
                          {1, 9, 0, 4, 1}, {120, 5, 7, 3, 7}, {41, 9, 40, 4, 10}};
  for (const Shape& s : shapes) {
    const std::string input = grid_text(s.width, s.rows, s.extra);
    for (const AxisWindow& rows : windows) {
      for (const AxisWindow& columns : column_windows) {
        for (const bool edges : {false, true}) {
          const std::string expected = testing_support::native_lines(
              sliced(s.width, s.rows, rows, columns, s.row_step, s.column_step, edges));
          for (const unsigned threads : {1U, 3U}) {
            for (const std::size_t block_size : {std::size_t{1}, std::size_t{1} << 16}) {
              for (const bool positional : {false, true}) {
                MemorySource source(input, positional, 13);
                StringSink sink(std::string::npos, !positional);
                ThinSettings settings;
                settings.row_step = static_cast<std::uint64_t>(s.row_step);
                settings.column_step = static_cast<std::uint64_t>(s.column_step);
                settings.keep_edges = edges;
                settings.rows = rows;
                settings.columns = columns;
                settings.threads = threads;
                settings.block_size = block_size;
                const ThinResult result = thin_stream(source, sink, settings);
                const std::string what =
                    std::to_string(s.width) + " x " + std::to_string(s.rows) + " + " +
                    std::to_string(s.extra) + ", rows " + std::to_string(rows.from) + ":" +
                    std::to_string(rows.to) + ", columns " + std::to_string(columns.from) + ":" +
                    std::to_string(columns.to) + (edges ? ", edges, " : ", ") +
                    std::to_string(threads) + " threads, blocks of " + std::to_string(block_size);
                ASSERT_EQ(result.outcome, ThinOutcome::done) << what;
                ASSERT_EQ(sink.text, expected) << what;
                EXPECT_EQ(result.counts.kept_points, static_cast<std::uint64_t>(std::count(
                                                         expected.begin(), expected.end(), '\n')))
                    << what;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace gridsift
