#include "pointfile/line_reader.h"

#include <cstring>
#include <stdexcept>

#include "pointfile/number_scanners.h"

namespace gridsift {
namespace {

// Same as std::replace(first, last, ',', '.'), in a form that compilers turn
// into vector code: every byte is stored, changed or not.
void replace_commas(char* first, const char* last) {
  for (char* p = first; p < last; ++p) *p = *p == ',' ? '.' : *p;
}

// Drops the one separator character after a number. Mirrors substr(n + 1):
// a number that ends the line leaves no separator to drop.
inline void skip_separator(const char*& p, const char* end) {
  if (p == end) throw std::out_of_range("invalid string position");
  ++p;
}

}  // namespace

std::string normalize_decimal_commas(std::string line) {
  replace_commas(line.data(), line.data() + line.size());
  return line;
}

void parse_point_line_in_buffer(std::string_view line, const char* readable_end, GridPoint& point) {
  const char* p = line.data();
  const char* const end = p + line.size();
  const scanners::Bounds bounds{end, readable_end < end ? end : readable_end};
  // Each field goes to `point` as soon as it is known; `point` is only
  // complete when no exception left this function.
  point.column = scanners::scan_integer(p, bounds);
  skip_separator(p, end);
  point.row = scanners::scan_integer(p, bounds);
  skip_separator(p, end);
  point.third_value = scanners::scan_real(p, bounds);
  skip_separator(p, end);
  point.fourth_value = scanners::scan_real(p, bounds);
}

GridPoint parse_point_line(std::string_view line) {
  GridPoint point{};
  parse_point_line_in_buffer(line, line.data() + line.size(), point);
  return point;
}

ParsedLines parse_lines(char* data, std::size_t size, bool ends_input, GridPoint* points) {
  // A line end where the input ends lets its last line end like any other.
  data[size] = ends_input ? '\n' : kSentinelInside;
  const char* const data_end = data + size;
  const char* const readable_end = data_end + kBlockSlack;
  const std::size_t capacity = max_points_in_block(size);
  ParsedLines result;
  std::size_t begin = 0;
  try {
    while (begin < size) {
      // Runs of lines in the common form, commas and all, go through the
      // fast reader; it stops before any other line, which is read on its own.
      std::size_t taken = 0;
      const char* const rest = parse_common_lines(data + begin, data_end, points + result.count,
                                                  capacity - result.count, taken);
      result.count += taken;
      if (rest != data + begin) {
        // May be data_end + 1: the fast reader took the sentinel line end.
        begin = static_cast<std::size_t>(rest - data);
        continue;
      }
      const void* found = std::memchr(data + begin, '\n', size - begin);
      const std::size_t newline =
          found == nullptr ? size
                           : static_cast<std::size_t>(static_cast<const char*>(found) - data);
      std::size_t line_end = newline;
      if (line_end > begin && data[line_end - 1] == '\r') --line_end;
      replace_commas(data + begin, data + line_end);
      parse_point_line_in_buffer(std::string_view(data + begin, line_end - begin), readable_end,
                                 points[result.count]);
      ++result.count;
      begin = newline + 1;
    }
  } catch (const std::invalid_argument& conversion_error) {
    result.failed = true;
    result.reason = conversion_error.what();
  } catch (const std::out_of_range& conversion_error) {
    result.failed = true;
    result.reason = conversion_error.what();
  }
  return result;
}

}  // namespace gridsift
