// Number conversions of the GCP line grammar.
//
// Both conversions skip leading white space (space, tab, LF, VT, FF, CR), never
// depend on the locale, and report failure by throwing an exception whose
// what() is the text the user sees after "line K: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gridsift {

// Converts an optionally signed run of decimal digits at the start of `text`
// (after white space) and stops at the first character that is not a digit.
// Sets `consumed` to the characters used, leading white space included.
// Throws std::invalid_argument("invalid stoi argument") when there is no digit
// and std::out_of_range("stoi argument out of range") when the value does not
// fit a 32-bit signed integer.
std::int32_t convert_integer(std::string_view text, std::size_t& consumed);

// Converts a decimal real at the start of `text` (after white space): an
// optional sign, digits with at most one full stop among them (at least one
// digit in all), then an optional exponent (e or E, optional sign, at least one
// digit; an e without digits is left unconsumed). No infinities, NaN or
// hexadecimal forms. The result is the correctly rounded 64-bit value; a value
// below the smallest subnormal rounds to a signed zero without error.
// Sets `consumed` like convert_integer.
// Throws std::invalid_argument("invalid stod argument") when there is no digit
// and std::out_of_range("stod argument out of range") when the value exceeds
// the largest finite double.
double convert_real(std::string_view text, std::size_t& consumed);

struct GridPoint;

// parse_point_line for a line that lies inside a larger buffer whose bytes may
// be read (never interpreted) up to `readable_end`. With 8 readable bytes
// after the line and a byte that is no digit right after it (its line end),
// every digit is read eight at a time. Writes the fields into
// `point` one by one (a returned record would be copied through the stack);
// when it throws, `point` may hold some of them.
void parse_point_line_in_buffer(std::string_view line, const char* readable_end, GridPoint& point);

// The fast path of loading, for lines whose ends are not yet known and whose
// commas have not been replaced: parses the lines from `first` on, one after
// the other, into points[0], points[1], ..., as parse_point_line parses their
// normalised form, as long as they have the commonest form (plain digits for
// the integers, [-]digits.digits for the reals, runs of at most 7 digits,
// single separators) with their line end (LF, or CR LF) right after the
// fourth number. Stops before the first line in any other form, or whose LF
// is not in the data, or after `capacity` lines. Sets `count` to the lines
// taken and returns the position after the last LF taken (`first` when none),
// which is data_end + 1 when that LF is the one at data_end; the caller
// delimits the next line itself and hands it to parse_point_line_in_buffer.
// The buffer must hold a byte at data_end that is no digit (LF only where the
// input ends there) and 8 readable bytes after it.
const char* parse_common_lines(const char* first, const char* data_end, GridPoint* points,
                               std::size_t capacity, std::size_t& count);

}  // namespace gridsift
