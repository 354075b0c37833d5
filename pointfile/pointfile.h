// GCP point files: one grid point per line, "column row third fourth".
//
// Reading works on blocks of whole lines held in memory (see parse_lines and
// its buffer contract); where the blocks come from is the caller's business.
// Writing formats one point per line into memory. Nothing here reads files,
// prints or exits; failures come back as values (blocks) or exceptions (one
// line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "pointfile/format.h"

namespace gridsift {

struct GridPoint {
  std::int32_t column;  // position within its grid row; 0 starts a row
  std::int32_t row;     // carried along, never examined
  double fourth_value;  // stored before third_value; lines keep their order
  double third_value;
};

// Returns `line` with every comma replaced by a full stop, so that a decimal
// comma reads as a decimal point. The length never changes.
std::string normalize_decimal_commas(std::string line);

// Parses one normalized line: integer, integer, real, real. Exactly one
// character after each of the first three numbers is dropped unexamined;
// anything after the fourth number is ignored.
// Throws std::invalid_argument or std::out_of_range with the conversion's text;
// a line that ends directly after one of the first three numbers throws
// std::out_of_range("invalid string position").
GridPoint parse_point_line(std::string_view line);

// The buffer contract of a block of lines: the buffer holds kBlockSlack bytes
// after a block's data. parse_lines writes a sentinel into the first of them
// (a line end where the input ends, else a byte that ends every number but
// no line) and may load, never interpret, the rest, so that digits can be
// read eight at a time right up to the last line's end.
inline constexpr std::size_t kBlockSlack = 16;

// The UTF-8 byte-order mark, skipped where it opens the input.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The most points parse_lines can write for `size` bytes of data: a line
// that parses has at least 7 characters ("0 0 0 0") and its line end, and a
// line that fails may have written some fields of one more point.
constexpr std::size_t max_points_in_block(std::size_t size) {
  return size / 8 + 2;
}

struct ParsedLines {
  std::size_t count = 0;  // points written, one per line, in order
  bool failed = false;    // line `count` (0-based in the block) did not parse
  std::string reason;     // the conversion's error text for that line
};

// Parses the lines of data[0, size) into points[0, 1, ...]. Lines end at LF;
// a CR directly before the LF is not part of the line. The data holds whole
// lines: it ends with an LF, unless `ends_input`, when a last line may lack
// it. The buffer must hold kBlockSlack bytes after the data (the sentinel
// goes there), and points must have room for max_points_in_block(size).
// Commas in lines that the general parser reads are replaced in place.
// Stops at the first line that fails to parse.
ParsedLines parse_lines(char* data, std::size_t size, bool ends_input, GridPoint* points);

// The line end written after each point: the platform's own.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// The room format_point needs: two 32-bit integers (11 characters each), two
// reals, three separators and the line end.
inline constexpr std::size_t kIntegerRoom = 11;  // "-2147483648"
inline constexpr std::size_t kMaxPointText =
    2 * kIntegerRoom + 2 * static_cast<std::size_t>(kFormattedRealRoom) + 3 + kLineEnd.size();

// Writes "column row third fourth" and the line end at `out`: integers in
// plain decimal, reals in general notation as `format` asks, by default with
// six significant digits (as a default-formatted stream writes them),
// locale-independent. Needs kMaxPointText characters of room; returns the end
// of what it wrote.
char* format_point(char* out, const GridPoint& point, RealFormat format = RealFormat{});

// format_point into a stream, with a plain LF as line end (a text-mode
// stream turns it into the platform's). A failed write sets badbit on `out`.
void write_point(std::ostream& out, const GridPoint& point, RealFormat format = RealFormat{});

}  // namespace gridsift
