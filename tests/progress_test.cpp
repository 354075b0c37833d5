#include "cli/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace gridsift {
namespace {

TEST(FormatProgress, ShowsBytesPercentAndRateWhenTheSizeIsKnown) {
  struct Case {
    std::uint64_t bytes, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {0, 3400000000, 0.0, "gridsift: 0 B of 3.4 GB (0 %), 0 B/s"},
      {1200000000, 3400000000, 2.9268, "gridsift: 1.2 GB of 3.4 GB (35 %), 410 MB/s"},
      {999, 1000, 1.0, "gridsift: 999 B of 1.0 kB (99 %), 999 B/s"},
      // Rounded down: never 100 % before the end, never "1000 kB".
      {999999, 1000000, 1.0, "gridsift: 999 kB of 1.0 MB (99 %), 999 kB/s"},
      {99950, 99999, 0.5, "gridsift: 99.9 kB of 99.9 kB (99 %), 199 kB/s"},
      {123456789012, 123456789012, 10.0, "gridsift: 123 GB of 123 GB (100 %), 12.3 GB/s"},
      // An input that grew while it was read.
      {2000, 1000, 1.0, "gridsift: 2.0 kB of 1.0 kB (100 %), 2.0 kB/s"},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1e9,
       "gridsift: 18.4 EB of 18.4 EB (100 %), 18.4 GB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_progress(c.bytes, c.total, 0, c.seconds), c.line);
  }
}

TEST(FormatProgress, ShowsLinesWhenTheSizeIsUnknown) {
  EXPECT_EQ(format_progress(0, 0, 0, 0.0), "gridsift: 0 lines, 0 B, 0 B/s");
  EXPECT_EQ(format_progress(999, 0, 999, 2.0), "gridsift: 999 lines, 999 B, 499 B/s");
  EXPECT_EQ(format_progress(1200000000, 0, 5100000, 1.0),
            "gridsift: 5.1 M lines, 1.2 GB, 1.2 GB/s");
  EXPECT_EQ(format_progress(1000, 0, 1000, 1.0), "gridsift: 1.0 k lines, 1.0 kB, 1.0 kB/s");
}

TEST(FormatProgress, CountsGridsBeforeTheBytesOfManyGrids) {
  EXPECT_EQ(format_grids_progress(12, 40, 1200000000, 3400000000, 0, 2.9268),
            "gridsift: 12 of 40 grids, 1.2 GB of 3.4 GB (35 %), 410 MB/s");
  EXPECT_EQ(format_grids_progress(0, 2, 999, 0, 999, 2.0),
            "gridsift: 0 of 2 grids, 999 lines, 999 B, 499 B/s");
}

}  // namespace
}  // namespace gridsift
