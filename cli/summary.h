// The summary a run writes on standard error with --stats (and --check):
// what the input held and what was kept, for a person or, as one JSON
// object on one line, for a program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "thinning/thinning.h"

namespace gridsift {

struct RunSummary {
  std::string input;   // the input path as typed ("-": standard input)
  std::string output;  // the output path as typed or defaulted; empty: none written
  GridCounts counts;
  std::uint64_t loose_lines = 0;  // lines read with a loose separator (see the warning)
  std::uint64_t output_bytes = 0;
  std::string format = "gcp";  // the output's form (--format), or verbatim
  double seconds = 0;          // the run's wall-clock time
};

// A few lines, each starting "gridsift: " and ending in LF: points read, row
// width, complete rows, points of an incomplete last row, the lines read
// with a loose separator (when there are any), kept columns x kept rows =
// kept points, output bytes (and the form, unless gcp), time and rate (for a
// run under a millisecond "less than 0.001 s" and no rate).
std::string human_summary(const RunSummary& summary);

// One JSON object on one line, ending in LF, with the keys input, output
// (null when no output is written), points, row_width, complete_rows,
// incomplete_row_points, loose_separator_lines, kept_columns, kept_rows,
// kept_points, output_bytes, format (null when no output is written) and
// seconds; numbers as JSON numbers, paths as JSON strings.
std::string json_summary(const RunSummary& summary);

// `text` as a JSON string, quotes included: quote, backslash and control
// characters escaped; valid UTF-8 kept as it is; a byte that is not part of
// valid UTF-8 (a path in another encoding) becomes U+FFFD, so that the
// result is always valid JSON.
std::string json_string(std::string_view text);

}  // namespace gridsift
