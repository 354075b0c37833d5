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

#include "pointfile/characters.h"
#include "pointfile/format.h"
#include "pointfile/grid_point.h"
#include "pointfile/input_block.h"
#include "pointfile/parse_error.h"

namespace gridsift {

// The longest value_text a failure carries; a longer value is cut there.
inline constexpr std::size_t kMaxValueText = 64;

// The failure of a line: why it did not parse and the value it quotes.
// Which line it is, its holder says.
struct LineFailure {
  bool failed = false;
  ParseError error;                // why; its value span is within that line
  std::string value_text;          // the value's bytes as in the input, at most kMaxValueText
  std::uint64_t value_length = 0;  // the value's length, of which value_text may be a prefix
};

// The failure of `line` with `error`, whose code is not none.
LineFailure line_failure(std::string_view line, const ParseError& error);

// Field `number` (from 1) of `line`, which holds no line end, as a span of
// it: a line whose first field is followed by white space has its fields
// separated by white space (a comma in a field is then a decimal comma);
// otherwise by that first separator, with any white space around it. A
// missing_field error when the line has fewer fields (a UTF-8 byte-order
// mark before the first is passed over).
ParseError find_field(std::string_view line, std::uint32_t number, std::string_view& field);

// The real a field found by find_field holds, all of it (a comma counts as
// the decimal point): field_not_a_number otherwise, its span the field's.
ParseError read_field_real(std::string_view line, std::string_view field, std::uint32_t number,
                           double& value);

// A line the general reader read with a loose separator: one that is neither
// white space nor , ; : | (a typo such as "51234x5.678" or "53987O5.362",
// which reads as two values), or such a character right after the fourth
// value, which starts the ignored rest of the line ("2x3" reads as 2). The
// first such separator of the line.
struct LooseSeparator {
  bool found = false;
  // Within the line: the value before the separator and the value after it,
  // each [begin, end), from its first character that is no white space to
  // the end of its number. After the fourth value no value follows: the
  // value after is empty, at the end of the text that starts at the
  // separator and runs to the next white space, , ; : | or line end.
  std::uint32_t before_begin = 0;
  std::uint32_t before_end = 0;
  std::uint32_t after_begin = 0;
  std::uint32_t after_end = 0;
  std::uint8_t before_field = 0;  // the value before's field: 0 to 3, column to fourth
};

// The first line of a block with a loose separator, as the message quotes
// it: each text at most kMaxValueText bytes, a prefix of the text in the
// line, whose length in the line as read is kept beside it.
struct LooseLine {
  std::size_t index = 0;  // 0-based in the block
  std::string text;       // from the value before the separator to the value after it
  std::string before;     // the value before it, as read
  std::string after;      // the value after it, as read; empty after the fourth value
  std::uint64_t text_length = 0;
  std::uint64_t before_length = 0;
  std::uint64_t after_length = 0;
  std::uint8_t before_field = 0;  // as in LooseSeparator
};

// How lines are read: the loose grammar of parse_point_line_in_buffer (the
// lenient reading), the plain one of parse_plain_line (the default: the
// loose grammar, a line with a loose separator malformed), or the strict one
// of parse_strict_line. The loose and plain grammars read every line the
// plain one takes as the same numbers, and have the same long lines
// (pointfile/long_lines.h) and common lines: a common line has no loose
// separator.
enum class LineGrammar : std::uint8_t { loose, plain, strict };

struct ParsedLines {
  std::size_t count = 0;  // points written, one per line, in order
  LineFailure failure;    // of line `count` (0-based in the block), if it did not parse
  // Valid lines the general reader read with a loose separator (lines in
  // the common form are not looked at), and the first of them.
  std::size_t loose_lines = 0;
  LooseLine first_loose;
};

// Parses the lines of `block` into points[0, 1, ...]. Lines end at LF; a CR
// directly before the LF is not part of the line. The block holds whole
// lines: it ends with an LF, unless `ends_input`, when a last line may lack
// it. Writes the sentinel, and no other byte; points must have room for
// max_points_in_block(block.size()). A decimal comma reads as a point. Stops
// at the first line that fails to parse. With the strict grammar every line
// is read by parse_strict_line.
ParsedLines parse_lines(PaddedBlock block, bool ends_input, GridPoint* points,
                        LineGrammar grammar = LineGrammar::loose);

// What scan_lines finds in a block.
struct LineScan {
  std::size_t lines = 0;              // lines valid, from the block's first
  LineFailure failure;                // of line `lines` (0-based in the block), if malformed
  std::size_t first_column_count = 0;  // entries written to first_column_lines
  std::size_t loose_lines = 0;        // as in ParsedLines
  LooseLine first_loose;              // as in ParsedLines
};

// Validates and counts the lines of `block`, as parse_lines reads them,
// converting no more of them than it needs to: the same lines are valid,
// and the first malformed line fails with the same error. Writes to
// first_column_lines, in ascending order, the 0-based indices of the valid
// lines whose column equals `first_column` (the grid's first column, which
// starts every row); it needs room for max_points_in_block(block.size())
// entries. Writes the sentinel, as parse_lines does. With `line_ends` (room
// as first_column_lines's), writes there for each valid line the offset
// from the block's start just past its LF: a last line without one ends at
// the sentinel, size() + 1.
LineScan scan_lines(PaddedBlock block, bool ends_input, std::uint32_t* first_column_lines,
                    LineGrammar grammar = LineGrammar::loose, std::uint32_t* line_ends = nullptr,
                    double first_column = 0);

// Converts the lines of `block` with the given ascending 0-based indices
// into out[0, count), in order. The lines are valid lines that scan_lines
// found in this block, unchanged since, read with the same `ends_input` and
// `grammar`. A line in the common form that the strict grammar takes reads
// as the same numbers in both grammars, so the fast reader converts it.
void convert_lines(PaddedBlock block, bool ends_input, const std::uint32_t* lines,
                   std::size_t count, GridPoint* out, LineGrammar grammar = LineGrammar::loose);

// Where format_lines is in a block, across calls that take its listed lines
// in turn. Value-initialized: at the block's start.
struct ListedLines {
  const char* base = nullptr;  // a 64-byte window of the block
  std::uint64_t ends = 0;      // its LFs after the line reached
  const char* line = nullptr;  // the start of line `index`
  std::uint32_t index = 0;
};

// Writes the points of the lines of `block` with the given ascending
// 0-based indices at `out`, as convert_lines and then format_point with the
// six-digit default (with a tally: format_point(out, point, *tally)) would:
// a line in the common form straight from its digits (format_decimal of
// pointfile/format.h), any other through its point. The lines are as for
// convert_lines; `at` carries where the lines are to the next call on the
// same block, which takes later lines. Needs count * kMaxPointText bytes of
// room at `out`; returns the end of what it wrote.
char* format_lines(PaddedBlock block, bool ends_input, ListedLines& at, const std::uint32_t* lines,
                   std::size_t count, char* out, RoundingTally* tally,
                   LineGrammar grammar = LineGrammar::loose);

// The readers one by one: parse_lines's parts, public for the tests, the fuzz
// checks and the micro-benchmarks.

// Returns `line` with every comma replaced by a full stop: the form in which
// the reference conversions, which know no decimal comma, read the reals of
// a line as the line readers do. The length never changes.
std::string normalize_decimal_commas(std::string line);

// The general reader, on one line: position, position, real, real (a
// position a real within the 32-bit integer range, see scan_position of
// number_scanners.h), a comma in the third or fourth value read as its
// decimal point (a comma after a position separates). Exactly one character after each of the first
// three numbers is dropped unexamined; anything after the fourth number is ignored. The line lies
// inside a larger buffer whose bytes may be loaded (never interpreted) up to `readable_end`; with a
// word's room after the line, digits are read a word at a time right up to its end. Writes the
// fields into `point` one by one (a returned record would be copied through the stack) and returns
// an error whose code is none; on failure returns the error, and `point` may hold some of the
// fields. With `loose`, notes there the line's first loose separator (see LooseSeparator).
ParseError parse_point_line_in_buffer(std::string_view line, const char* readable_end,
                                      GridPoint& point, LooseSeparator* loose = nullptr);

// The plain reader, on one line: parse_point_line_in_buffer, but a line with
// a loose separator (see LooseSeparator) fails at the first one, as
// glued_text in the field whose number it follows: its value runs from that
// number's first character to the next white space, , ; : | or the line's
// end ("51234x5.678", "11,x34496132", "2x"). Every other line reads as
// there, failures too. Arguments and results as there.
ParseError parse_plain_line(std::string_view line, const char* readable_end, GridPoint& point);

// The strict reader, on one line: exactly four numbers (position, position,
// real, real), separated by white space, or each by the same one of , and ;
// with any white space around it; white space may open and end the line. A
// decimal comma reads as a point unless the separator is the comma. Each
// field, from its first character that is no white space to the separator
// (to the white space after it, when white space separates), must be its
// number whole: "51234x5.678" is no number, and a field after the fourth
// fails as fifth_field. Reads a line it takes as the same numbers as
// parse_point_line_in_buffer, with the decimal comma as the one difference
// (1,2,3,4.5 has a third value 3 here). Arguments and results as there.
ParseError parse_strict_line(std::string_view line, const char* readable_end, GridPoint& point);

}  // namespace gridsift
