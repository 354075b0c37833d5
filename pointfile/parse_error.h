// Why a GCP line does not parse: a value the line readers return, never an
// exception. The texts users see for it are in cli/parse_words.h.
#pragma once

#include <cstdint>

namespace gridsift {

// The four fields of a line, in order.
enum class LineField : std::uint8_t { column, row, third, fourth };

enum class ParseErrorCode : std::uint8_t {
  none,
  empty_line,       // the line has no characters at all
  not_a_number,     // the field has no digits where its number should start
  out_of_range,     // the column or row is outside the 32-bit signed integers' range, or
                    // the third or fourth value exceeds the largest finite double
  line_ends_early,  // the line ends directly after `field`, one of the first three
  fifth_field,      // strict reading: a field follows the fourth value
  glued_text,       // the default reading: text is glued to the value, after
                    // its number, by a loose separator (51234x5.678, 2x; see
                    // LooseSeparator in pointfile/line_reader.h), which only
                    // the lenient (loose) reading takes
  // A field after the fourth that was asked for (--z-field, --id-field),
  // `field_number`: the line has none, it is no number, or (an Id) it is
  // longer than kLongestId.
  missing_field,
  field_not_a_number,
  field_too_long,
};

struct ParseError {
  ParseErrorCode code = ParseErrorCode::none;
  // The field in error; for line_ends_early the last field present.
  LineField field = LineField::column;
  // The offending value's bytes within the line, [value_begin, value_end):
  // the number's characters (sign and exponent included) for out_of_range and
  // line_ends_early; for not_a_number the characters from the field's first
  // one that is no white space up to the next white space or the line's end;
  // empty for empty_line; for fifth_field the field after the fourth value;
  // for glued_text the value's number and the text glued to it, up to the
  // next white space, , ; : | or the line's end.
  std::uint32_t value_begin = 0;
  std::uint32_t value_end = 0;
  // missing_field, field_not_a_number, field_too_long: the field's number,
  // from 1.
  std::uint32_t field_number = 0;
};

// Whether the documented text names an invalid argument (empty_line,
// not_a_number) rather than a value or position out of range (out_of_range,
// line_ends_early): the kind of exception the conversions that throw use.
constexpr bool is_invalid_argument(ParseErrorCode code) {
  return code == ParseErrorCode::empty_line || code == ParseErrorCode::not_a_number ||
         code == ParseErrorCode::fifth_field || code == ParseErrorCode::glued_text ||
         code == ParseErrorCode::field_not_a_number;
}

}  // namespace gridsift
