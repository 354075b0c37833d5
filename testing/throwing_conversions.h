// The conversions that report an error by throwing it, as the C++ library's
// std::stoi and std::stod do: convert_integer and convert_real are the
// general line reader's scanners, parse_point_line the general reader on one
// line, their errors thrown with the texts users see (cli/parse_words.h). The
// reference the tests, the differential tests and the fuzz targets hold the
// line readers to; the tool itself reports errors as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pointfile/grid_point.h"
#include "pointfile/parse_error.h"

namespace gridsift {

// Converts an optionally signed run of decimal digits at the start of `text`
// (after white space: space, tab, LF, VT, FF, CR) and stops at the first
// character that is not a digit. Sets `consumed` to the characters used,
// leading white space included. Throws std::invalid_argument("invalid stoi
// argument") when there is no digit and std::out_of_range("stoi argument out
// of range") when the value does not fit a 32-bit signed integer.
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

// parse_point_line_in_buffer (pointfile/line_reader.h) on a line alone, its
// error thrown as throw_parse_error throws it.
GridPoint parse_point_line(std::string_view line);

// Throws the error as std::invalid_argument or std::out_of_range, as
// is_invalid_argument says, with the documented text as what();
// `error.code` is not none.
[[noreturn]] void throw_parse_error(const ParseError& error);

}  // namespace gridsift
