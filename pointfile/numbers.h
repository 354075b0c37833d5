// The numbers of a GCP line: one integer, one real. Their grammar, and their
// exact conversion.
//
// Both conversions skip leading white space (space, tab, LF, VT, FF, CR), never
// depend on the locale, and report failure by throwing the exception that
// throw_parse_error (pointfile/parse_error.h) throws, its what() the text the
// user sees after "line K: ". They are the general line reader's scanners
// with their errors thrown: the reference for every number the tool reads,
// the fast paths of the line readers take only numbers on which they give
// the same value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pointfile/characters.h"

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

}  // namespace gridsift
