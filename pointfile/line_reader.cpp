#include "pointfile/line_reader.h"

#include <cstring>
#include <stdexcept>

#include "pointfile/common_lines.h"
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

namespace {

// The position of the LF that ends the line starting at `begin`: the one in
// the data, or `size` for a last line without one.
std::size_t line_end_after(const char* data, std::size_t size, std::size_t begin) {
  const void* found = std::memchr(data + begin, '\n', size - begin);
  return found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - data);
}

// The general reader on the line of `block` that starts at `begin`; returns
// the position of its LF (see line_end_after). Throws as parse_point_line.
std::size_t read_general_line(PaddedBlock block, std::size_t begin, GridPoint& point) {
  char* const data = block.data();
  const std::size_t newline = line_end_after(data, block.size(), begin);
  std::size_t line_end = newline;
  if (line_end > begin && data[line_end - 1] == '\r') --line_end;
  replace_commas(data + begin, data + line_end);
  parse_point_line_in_buffer(std::string_view(data + begin, line_end - begin),
                             block.end() + kBlockSlack, point);
  return newline;
}

// A line end where the input ends lets its last line end like any other.
void write_sentinel(PaddedBlock block, bool ends_input) {
  block.data()[block.size()] = ends_input ? '\n' : kSentinelInside;
}

}  // namespace

ParsedLines parse_lines(PaddedBlock block, bool ends_input, GridPoint* points) {
  write_sentinel(block, ends_input);
  char* const data = block.data();
  const std::size_t size = block.size();
  const std::size_t capacity = max_points_in_block(size);
  ParsedLines result;
  std::size_t begin = 0;
  try {
    while (begin < size) {
      // Runs of lines in the common form, commas and all, go through the
      // fast reader; it stops before any other line, which is read on its own.
      std::size_t taken = 0;
      const char* const rest = parse_common_lines(data + begin, block.end(), points + result.count,
                                                  capacity - result.count, taken);
      result.count += taken;
      if (rest != data + begin) {
        // May be the sentinel's position + 1: the fast reader took the
        // sentinel line end.
        begin = static_cast<std::size_t>(rest - data);
        continue;
      }
      begin = read_general_line(block, begin, points[result.count]) + 1;
      ++result.count;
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

LineScan scan_lines(PaddedBlock block, bool ends_input, std::uint32_t* column_zero) {
  write_sentinel(block, ends_input);
  const kernels::LineKernels& tier = kernels::line_kernels();
  char* const data = block.data();
  const std::size_t size = block.size();
  kernels::CommonScan common;
  common.column_zero = column_zero;
  LineScan scan;
  std::size_t begin = 0;
  try {
    while (begin < size) {
      // Runs of common lines are checked without converting them; any other
      // line is read by the general reader, which converts it.
      const char* const rest = tier.scan_common(data + begin, block.end(), common);
      if (rest != data + begin) {
        begin = static_cast<std::size_t>(rest - data);
        continue;
      }
      GridPoint point{};
      begin = read_general_line(block, begin, point) + 1;
      column_zero[common.column_zeros] = common.lines;
      common.column_zeros += point.column == 0 ? 1 : 0;
      ++common.lines;
    }
  } catch (const std::invalid_argument& conversion_error) {
    scan.failed = true;
    scan.reason = conversion_error.what();
  } catch (const std::out_of_range& conversion_error) {
    scan.failed = true;
    scan.reason = conversion_error.what();
  }
  scan.lines = common.lines;
  scan.column_zero_count = common.column_zeros;
  return scan;
}

void convert_lines(PaddedBlock block, bool ends_input, const std::uint32_t* lines,
                   std::size_t count, GridPoint* out) {
  write_sentinel(block, ends_input);
  const kernels::LineKernels& tier = kernels::line_kernels();
  const char* const data = block.data();
  const char* p = data;  // the start of line `index`
  std::uint32_t index = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // The lines in between are passed over by counting their LFs.
    p = tier.skip_lines(p, lines[k] - index);
    std::size_t taken = 0;
    const char* const rest = tier.parse_common(p, block.end(), out + k, 1, taken);
    p = taken == 1
            ? rest
            : data + read_general_line(block, static_cast<std::size_t>(p - data), out[k]) + 1;
    index = lines[k] + 1;
  }
}

}  // namespace gridsift
