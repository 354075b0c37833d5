// Why a line does not parse, in plain words, for the line on standard error
// that follows the documented message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pointfile/line_reader.h"
#include "pointfile/parse_error.h"

namespace gridsift {

// What is wrong with the line, in words, naming the field and quoting the
// offending value (its value_text, as the line holds it, of value_length
// characters in all):
//   the line is empty
//   the column "x" is not a number            (row, third value, fourth value;
//                                              text glued to a number too: "2x")
//   the fourth value is missing               (nothing but blanks where it should be)
//   the column 99999999999 is outside the 32-bit integer range
//   the third value 1e999 is too large for a 64-bit real
//   the line ends after its second value      (first, second, third)
//   the line has no field 5                   (--z-field, --id-field)
//   the field 5 "abc" is not a number
//   the field 6 "…" is longer than 64 characters, too long for an Id
// Bytes that would break the line (control characters, quotes, backslashes)
// are shown as \xHH. A value longer than its text (which the line readers
// cut at kMaxValueText characters) shows the cut and its length:
//   the column "0000…(80 characters)" is not a number
std::string parse_error_words(const LineFailure& failure);

// `value` as it can be shown inside one line of text: control characters,
// quotes and backslashes as \xHH.
std::string shown(std::string_view value);

// `text`, a prefix of a value of `length` characters, as shown; when it is
// shorter than the value, the cut and the value's length follow it:
//   0000…(80 characters)
// and for a value of kCountedValueLength characters, where a failing value
// is counted no further:
//   \x00\x00…(at least 1000000 characters)
std::string shown_value(std::string_view text, std::uint64_t length);
// The reason's documented text, which the user sees after "line K: ":
//   empty_line                      "invalid stoi argument"
//   not_a_number,    column, row    "invalid stoi argument"
//   glued_text       third, fourth  "invalid stod argument"
//   out_of_range     column, row    "stoi argument out of range"
//                    third, fourth  "stod argument out of range"
//   line_ends_early                 "invalid string position"
//   fifth_field                     "the line has a fifth field"
//   field_not_a_number              "invalid stod argument"
//   missing_field, field_too_long   "invalid string position"
//   none                            ""
std::string_view documented_text(const ParseError& error);

// The whole line, without line end: "gridsift: PATH:LINE: WORDS".
std::string parse_error_line(std::string_view path_text, std::uint64_t line,
                             const LineFailure& failure);

}  // namespace gridsift
