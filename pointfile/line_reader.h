// The line readers: GCP lines, "column row third fourth", into point records.
//
// Two readers give the same records and the same errors:
//   general   every line the grammar allows (see parse_point_line_in_buffer),
//             number by number through the scanners of number_scanners.h;
//   fast      lines in the common form only, "C R [-]W.F [-]W.F" with runs of
//             1 to 7 digits, one separator between numbers, and the line end
//             right after the fourth (see parse_common_lines in
//             pointfile/line_kernels.h).
// parse_lines reads a block of lines with both: the fast reader while lines
// come in the common form, the general one for each other line. scan_lines
// and convert_lines split that work for the data path: the first checks and
// counts every line, the second converts only the lines that are kept.
// Nothing here reads files, prints or exits; failures come back as ParseError
// values (pointfile/parse_error.h); nothing here throws them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pointfile/grid_point.h"
#include "pointfile/input_block.h"
#include "pointfile/parse_error.h"

namespace gridsift {

// The longest value_text a failure carries; a longer value is cut there.
inline constexpr std::size_t kMaxValueText = 64;

struct ParsedLines {
  std::size_t count = 0;   // points written, one per line, in order
  bool failed = false;     // line `count` (0-based in the block) did not parse
  ParseError error;        // why; its value span is within that line
  std::string value_text;  // the value's bytes as in the input, at most kMaxValueText
};

// Parses the lines of `block` into points[0, 1, ...]. Lines end at LF; a CR
// directly before the LF is not part of the line. The block holds whole
// lines: it ends with an LF, unless `ends_input`, when a last line may lack
// it. Writes the sentinel, and no other byte; points must have room for
// max_points_in_block(block.size()). A decimal comma reads as a point. Stops
// at the first line that fails to parse.
ParsedLines parse_lines(PaddedBlock block, bool ends_input, GridPoint* points);

// What scan_lines finds in a block.
struct LineScan {
  std::size_t lines = 0;              // lines valid, from the block's first
  bool failed = false;                // line `lines` (0-based in the block) is malformed
  ParseError error;                   // why, as in ParsedLines
  std::string value_text;             // as in ParsedLines
  std::size_t column_zero_count = 0;  // entries written to column_zero
};

// Validates and counts the lines of `block`, as parse_lines reads them,
// converting no more of them than it needs to: the same lines are valid,
// and the first malformed line fails with the same error. Writes to
// column_zero, in ascending order, the 0-based indices of the valid lines
// whose column is 0; it needs room for max_points_in_block(block.size())
// entries. Writes the sentinel, as parse_lines does.
LineScan scan_lines(PaddedBlock block, bool ends_input, std::uint32_t* column_zero);

// Converts the lines of `block` with the given ascending 0-based indices
// into out[0, count), in order. The lines are valid lines that scan_lines
// found in this block, unchanged since, read with the same `ends_input`.
void convert_lines(PaddedBlock block, bool ends_input, const std::uint32_t* lines,
                   std::size_t count, GridPoint* out);

// The readers one by one: parse_lines's parts, public for the tests, the fuzz
// checks and the micro-benchmarks.

// Returns `line` with every comma replaced by a full stop: the form in which
// the reference conversions, which know no decimal comma, read a line as the
// line readers do. The length never changes.
std::string normalize_decimal_commas(std::string line);

// The general reader, on one line: integer, integer, real, real, a comma in
// a real read as its decimal point (a line reads as its form with every comma
// a full stop does). Exactly one character after each of the first three
// numbers is dropped unexamined; anything after the fourth number is ignored.
// The line lies inside a larger buffer whose bytes
// may be loaded (never interpreted) up to `readable_end`; with a word's room
// after the line, digits are read a word at a time right up to its end.
// Writes the fields into `point` one by one (a returned record would be
// copied through the stack) and returns an error whose code is none; on
// failure returns the error, and `point` may hold some of the fields.
ParseError parse_point_line_in_buffer(std::string_view line, const char* readable_end,
                                      GridPoint& point);

}  // namespace gridsift
