// The row-break warning and the check through the data path: the first
// offence in input order, however the input is cut into blocks and however
// many threads read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "testing/in_memory.h"

namespace gridsift {
namespace {

using testing_support::MemorySource;
using testing_support::StringSink;

// Rows of the given widths whose columns are 0, spacing, 2 spacing, ...;
// row `odd_row` (when not -1) has its columns spaced one more.
std::string rows_text(const std::vector<int>& widths, int spacing, int odd_row) {
  std::string text;
  for (std::size_t r = 0; r < widths.size(); ++r) {
    const int step = static_cast<int>(r) == odd_row ? spacing + 1 : spacing;
    for (int c = 0; c < widths[r]; ++c) {
      text += std::to_string(c * step) + " " + std::to_string(r) + " 1.5 2.5\n";
    }
  }
  return text;
}

ThinResult thinned(const std::string& text, unsigned threads, std::size_t block_size,
                   bool positional, bool check) {
  MemorySource source(text, positional, 5);
  StringSink sink;
  ThinSettings settings;
  settings.threads = threads;
  settings.block_size = block_size;
  settings.check_only = check;
  return thin_stream(source, sink, settings);
}

struct Case {
  std::vector<int> widths;
  int spacing;
  int odd_row;
  RowBreak::Kind kind;
  std::uint64_t break_line;
  std::int32_t break_column;
  std::uint64_t misplaced_line;  // 0: regular
};

const Case kCases[] = {
    {{30, 30, 29, 30, 30}, 1, -1, RowBreak::Kind::row_ends_early, 90, 0, 90},
    {{30, 30, 30, 31, 30}, 1, -1, RowBreak::Kind::row_starts_late, 121, 30, 121},
    {{40, 40, 40, 40, 40, 40}, 1, -1, RowBreak::Kind::none, 0, 0, 0},
    {{40, 40, 40, 40, 40, 12}, 1, -1, RowBreak::Kind::none, 0, 0, 0},
    {{200}, 1, -1, RowBreak::Kind::none, 0, 0, 0},
    // Pixel grids: the first row's columns, spread over several blocks,
    // are what every later row is compared with.
    {{40, 40, 40, 40, 40, 40}, 10, -1, RowBreak::Kind::none, 0, 0, 0},
    {{40, 40, 40, 40, 40, 40}, 10, 4, RowBreak::Kind::none, 0, 0, 162},
    {{40, 40, 40, 40, 40, 40}, 10, 0, RowBreak::Kind::none, 0, 0, 42},
};

TEST(RowChecks, FindTheFirstOffenceWhereverTheBlocksAreCut) {
  for (const Case& c : kCases) {
    const std::string text = rows_text(c.widths, c.spacing, c.odd_row);
    for (const unsigned threads : {1U, 3U}) {
      for (const std::size_t block_size :
           {std::size_t{16}, std::size_t{333}, std::size_t{1} << 16}) {
        for (const bool positional : {false, true}) {
          const std::string what = std::to_string(c.widths.size()) + " rows spaced " +
                                   std::to_string(c.spacing) + ", " + std::to_string(threads) +
                                   " threads, blocks of " + std::to_string(block_size);
          const ThinResult run = thinned(text, threads, block_size, positional, false);
          ASSERT_EQ(run.outcome, ThinOutcome::done) << what;
          EXPECT_EQ(run.row_break.at.kind, c.kind) << what;
          if (c.kind != RowBreak::Kind::none) {
            EXPECT_EQ(run.row_break.line, c.break_line) << what;
            EXPECT_EQ(run.row_break.column, c.break_column) << what;
          }
          const ThinResult check = thinned(text, threads, block_size, positional, true);
          EXPECT_EQ(check.outcome,
                    c.misplaced_line == 0 ? ThinOutcome::done : ThinOutcome::irregular_grid)
              << what;
          EXPECT_EQ(check.line, c.misplaced_line) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gridsift
