// GCP point files: one grid point per line, "column row third fourth".
//
// Reading is two passes over the same stream: count the lines, rewind, then
// parse every line into a table allocated once at the counted size. Writing
// formats one point per line. Nothing here prints or exits; failures come back
// as values (loading) or exceptions (parsing one line).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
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

struct ReleasePoints {
  void operator()(GridPoint* points) const noexcept;
};

// The records of one file in file order, in one allocation of `count` records.
struct PointTable {
  std::unique_ptr<GridPoint[], ReleasePoints> points;
  std::uint32_t count = 0;
};

// Returns a table with room for `count` records, their contents unset. When
// the memory is not there, the table has no points (and count is still set).
PointTable allocate_point_table(std::uint32_t count);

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

// First pass: reads `in` to its end and returns the number of lines. Every
// line counts, empty ones too, and so does a last line without a line end;
// the empty text after a final LF does not. Check in.bad() afterwards: a read
// error ends the count early.
std::uint64_t count_lines(std::istream& in);

enum class LoadError {
  none,
  malformed_line,  // `line` and `reason` say which line and why
  unreadable,      // read error, no rewind, or the file changed between passes
  too_large,       // more lines than a 32-bit count, or no memory for the table
};

struct LoadResult {
  PointTable table;  // holds every record when error is none, nothing otherwise
  LoadError error = LoadError::none;
  std::uint64_t line = 0;  // 1-based number of the malformed line
  std::string reason;      // the conversion's error text for that line
};

// Loads the whole of `in`, which must stand at its start and be able to seek
// back to it. Lines end at LF; a CR directly before the LF is not part of the
// line. Stops at the first line that fails to parse.
LoadResult load_point_file(std::istream& in);

// Same, with a lower ceiling on the line count than the 32-bit limit, so the
// limit's handling can be exercised without a file of four billion lines.
LoadResult load_point_file(std::istream& in, std::uint64_t max_lines);

// Appends "column row third fourth\n": integers in plain decimal, reals in
// general notation as `format` asks, by default with six significant digits
// (as a default-formatted stream writes them), locale-independent. A failed
// write sets badbit on `out`.
void write_point(std::ostream& out, const GridPoint& point, RealFormat format = RealFormat{});

}  // namespace gridsift
