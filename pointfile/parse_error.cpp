#include "pointfile/parse_error.h"

#include <stdexcept>
#include <string>

#include "pointfile/assertions.h"

namespace gridsift {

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
      return integer_field ? "invalid stoi argument" : "invalid stod argument";
    case ParseErrorCode::out_of_range:
      return integer_field ? "stoi argument out of range" : "stod argument out of range";
    case ParseErrorCode::line_ends_early:
      return "invalid string position";
    case ParseErrorCode::fifth_field:
      return "the line has a fifth field";
  }
  return "";
}

void throw_parse_error(const ParseError& error) {
  GRIDSIFT_ASSERT(error.code != ParseErrorCode::none);
  const std::string text(documented_text(error));
  if (is_invalid_argument(error.code)) throw std::invalid_argument(text);
  throw std::out_of_range(text);
}

}  // namespace gridsift
