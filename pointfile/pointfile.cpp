#include "pointfile/pointfile.h"

#include <charconv>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "pointfile/convert.h"

namespace gridsift {
namespace {

// Same as std::replace(first, last, ',', '.'), in a form that compilers turn
// into vector code: every byte is stored, changed or not.
void replace_commas(char* first, const char* last) {
  for (char* p = first; p < last; ++p) *p = *p == ',' ? '.' : *p;
}

char* format_point_body(char* out, const GridPoint& point, RealFormat format) {
  constexpr std::ptrdiff_t kIntegerField = 11;
  out = std::to_chars(out, out + kIntegerField, point.column).ptr;
  *out++ = ' ';
  out = std::to_chars(out, out + kIntegerField, point.row).ptr;
  *out++ = ' ';
  // The default goes straight to its own formatter: one test per point,
  // always decided the same way, keeps it as fast as it was.
  if (is_six_digits(format)) {
    out = format_real(out, point.third_value);
    *out++ = ' ';
    return format_real(out, point.fourth_value);
  }
  out = format_real(out, point.third_value, format);
  *out++ = ' ';
  return format_real(out, point.fourth_value, format);
}

}  // namespace

std::string normalize_decimal_commas(std::string line) {
  replace_commas(line.data(), line.data() + line.size());
  return line;
}

ParsedLines parse_lines(char* data, std::size_t size, bool ends_input, GridPoint* points) {
  // A line end where the input ends lets its last line end like any other.
  data[size] = ends_input ? '\n' : '\0';
  const char* const data_end = data + size;
  const char* const readable_end = data_end + kBlockSlack;
  const std::size_t capacity = max_points_in_block(size);
  ParsedLines result;
  std::size_t begin = 0;
  try {
    while (begin < size) {
      // Runs of lines in the common form, commas and all, go through the
      // fast path; it stops before any other line, which is read on its own.
      std::size_t taken = 0;
      const char* const rest = parse_common_lines(data + begin, data_end, points + result.count,
                                                  capacity - result.count, taken);
      result.count += taken;
      if (rest != data + begin) {
        // May be data_end + 1: the fast path took the sentinel line end.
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

char* format_point(char* out, const GridPoint& point, RealFormat format) {
  out = format_point_body(out, point, format);
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return out + kLineEnd.size();
}

void write_point(std::ostream& out, const GridPoint& point, RealFormat format) {
  char line[kMaxPointText];
  char* end = format_point_body(line, point, format);
  *end++ = '\n';
  // Straight to the stream buffer: the sentry of ostream::write costs more
  // than the formatting, and this stream is neither tied nor shared.
  const std::streamsize length = end - line;
  std::streambuf* const buffer = out.rdbuf();
  if (buffer == nullptr || buffer->sputn(line, length) != length) out.setstate(std::ios::badbit);
}

}  // namespace gridsift
