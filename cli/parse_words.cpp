#include "cli/parse_words.h"

#include "pointfile/format.h"
#include "pointfile/long_lines.h"

namespace gridsift {
namespace {

std::string_view field_name(LineField field) {
  switch (field) {
    case LineField::column:
      return "the column";
    case LineField::row:
      return "the row";
    case LineField::third:
      return "the third value";
    case LineField::fourth:
      return "the fourth value";
  }
  return "a value";
}

std::string_view ordinal(LineField field) {
  switch (field) {
    case LineField::column:
      return "first";
    case LineField::row:
      return "second";
    case LineField::third:
      return "third";
    case LineField::fourth:
      return "fourth";
  }
  return "last";
}

bool is_integer_field(LineField field) {
  return field == LineField::column || field == LineField::row;
}

}  // namespace

std::string shown_value(std::string_view text, std::uint64_t length) {
  std::string out = shown(text);
  if (length <= text.size()) return out;
  // The ellipsis is spelt in UTF-8 bytes, whatever the compiler's character set.
  out += "\xE2\x80\xA6(";
  // A failing value is counted no further (pointfile/long_lines.h); one
  // counted to its end is shown as long as it is.
  if (length == kCountedValueLength) out += "at least ";
  return out + std::to_string(length) + " characters)";
}

std::string shown(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string parse_error_words(const LineFailure& failure) {
  const ParseError& error = failure.error;
  const std::string_view value_text = failure.value_text;
  const std::uint64_t value_length = failure.value_length;
  const std::string field(field_name(error.field));
  switch (error.code) {
    case ParseErrorCode::empty_line:
      return "the line is empty";
    case ParseErrorCode::not_a_number:
    case ParseErrorCode::glued_text:
      if (value_text.find_first_not_of(" \t\r") == std::string_view::npos) {
        return field + " is missing";
      }
      return field + " \"" + shown_value(value_text, value_length) + "\" is not a number";
    case ParseErrorCode::out_of_range:
      return field + " " + shown_value(value_text, value_length) +
             (is_integer_field(error.field) ? " is outside the 32-bit integer range"
                                            : " is too large for a 64-bit real");
    case ParseErrorCode::line_ends_early:
      return "the line ends after its " + std::string(ordinal(error.field)) + " value";
    case ParseErrorCode::fifth_field:
      return "the line has a fifth field \"" + shown_value(value_text, value_length) + "\"";
    case ParseErrorCode::missing_field:
      return "the line has no field " + std::to_string(error.field_number);
    case ParseErrorCode::field_not_a_number:
      return "the field " + std::to_string(error.field_number) + " \"" +
             shown_value(value_text, value_length) + "\" is not a number";
    case ParseErrorCode::field_too_long:
      return "the field " + std::to_string(error.field_number) + " \"" +
             shown_value(value_text, value_length) + "\" is longer than " +
             std::to_string(kLongestId) + " characters, too long for an Id";
    case ParseErrorCode::none:
      break;
  }
  return "the line does not parse";
}

std::string_view documented_text(const ParseError& error) {
  // The texts are those of the C++ library's std::stoi, std::stod and
  // std::string::substr, which users of this file format know.
  const bool integer_field = error.field == LineField::column || error.field == LineField::row;
  switch (error.code) {
    case ParseErrorCode::none:
      return "";
    case ParseErrorCode::empty_line:
      return "invalid stoi argument";
    case ParseErrorCode::not_a_number:
    case ParseErrorCode::glued_text:
      return integer_field ? "invalid stoi argument" : "invalid stod argument";
    case ParseErrorCode::out_of_range:
      return integer_field ? "stoi argument out of range" : "stod argument out of range";
    case ParseErrorCode::line_ends_early:
      return "invalid string position";
    case ParseErrorCode::fifth_field:
      return "the line has a fifth field";
    case ParseErrorCode::field_not_a_number:
      return "invalid stod argument";
    case ParseErrorCode::missing_field:
    case ParseErrorCode::field_too_long:
      return "invalid string position";
  }
  return "";
}

std::string parse_error_line(std::string_view path_text, std::uint64_t line,
                             const LineFailure& failure) {
  return "gridsift: " + std::string(path_text) + ":" + std::to_string(line) + ": " +
         parse_error_words(failure);
}

}  // namespace gridsift
