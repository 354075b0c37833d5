#include "testing/throwing_conversions.h"

#include <stdexcept>
#include <string>

#include "cli/parse_words.h"
#include "pointfile/assertions.h"
#include "pointfile/line_reader.h"
#include "pointfile/number_scanners.h"

namespace gridsift {
namespace {

// A conversion's error as an exception; the field only picks the documented
// text of an integer or a real.
[[noreturn]] void throw_number_error(ParseErrorCode code, LineField field) {
  ParseError error;
  error.code = code;
  error.field = field;
  throw_parse_error(error);
}

}  // namespace

std::int32_t convert_integer(std::string_view text, std::size_t& consumed) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::int32_t value = 0;
  const ParseErrorCode code = scanners::scan_integer(p, scanners::Bounds{end, end}, value);
  if (code != ParseErrorCode::none) throw_number_error(code, LineField::column);
  consumed = static_cast<std::size_t>(p - text.data());
  return value;
}

double convert_real(std::string_view text, std::size_t& consumed) {
  const char* p = text.data();
  const char* const end = p + text.size();
  double value = 0;
  const ParseErrorCode code = scanners::scan_real(p, scanners::Bounds{end, end}, value);
  if (code != ParseErrorCode::none) throw_number_error(code, LineField::third);
  consumed = static_cast<std::size_t>(p - text.data());
  return value;
}

GridPoint parse_point_line(std::string_view line) {
  GridPoint point{};
  const ParseError error = parse_point_line_in_buffer(line, line.data() + line.size(), point);
  if (error.code != ParseErrorCode::none) throw_parse_error(error);
  return point;
}

void throw_parse_error(const ParseError& error) {
  GRIDSIFT_ASSERT(error.code != ParseErrorCode::none);
  const std::string text(documented_text(error));
  if (is_invalid_argument(error.code)) throw std::invalid_argument(text);
  throw std::out_of_range(text);
}

}  // namespace gridsift
