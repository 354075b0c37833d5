// The line readers of pointfile/line_reader.h: parse_lines, which hands each
// line to the fast or the general reader, and the general reader.
#include "pointfile/line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "pointfile/assertions.h"
#include "pointfile/common_lines.h"
#include "pointfile/line_kernels.h"
#include "pointfile/number_scanners.h"

namespace gridsift {
namespace {

// Same as std::replace(first, last, ',', '.'), in a form that compilers turn
// into vector code: every byte is stored, changed or not.
void replace_commas(char* first, const char* last) {
  for (char* p = first; p < last; ++p) *p = *p == ',' ? '.' : *p;
}

// The error `code` in `field`, whose text starts at field_begin (white space
// included) and whose number, where one was read, ends at number_end.
ParseError field_error(std::string_view line, const char* field_begin, const char* number_end,
                       ParseErrorCode code, LineField field) {
  const char* const end = line.data() + line.size();
  const char* value_begin = field_begin;
  while (value_begin != end && is_space(*value_begin)) ++value_begin;
  const char* value_end = number_end;
  if (code == ParseErrorCode::not_a_number) {
    value_end = value_begin;
    while (value_end != end && !is_space(*value_end)) ++value_end;
  }
  const auto offset = [&](const char* q) {
    const auto distance = static_cast<std::size_t>(q - line.data());
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(distance, std::numeric_limits<std::uint32_t>::max()));
  };
  ParseError error;
  error.code = code;
  error.field = field;
  error.value_begin = offset(value_begin);
  error.value_end = offset(value_end);
  return error;
}

}  // namespace

std::string normalize_decimal_commas(std::string line) {
  replace_commas(line.data(), line.data() + line.size());
  return line;
}

ParseError parse_point_line_in_buffer(std::string_view line, const char* readable_end,
                                      GridPoint& point) {
  if (line.empty()) {
    ParseError error;
    error.code = ParseErrorCode::empty_line;
    return error;
  }
  const char* p = line.data();
  const char* const end = p + line.size();
  const scanners::Bounds bounds{end, readable_end < end ? end : readable_end};
  // A decimal comma reads as a point: the line stays as it is in the input,
  // and a failure shows its value as the user wrote it.
  constexpr auto kPoint = scanners::DecimalPoint::full_stop_or_comma;
  // Each field goes to `point` as soon as it is known. Exactly one character
  // after each of the first three numbers is dropped, as substr(n + 1) would;
  // a number that ends the line leaves none to drop.
  const char* field = p;
  ParseErrorCode code = scanners::scan_integer(p, bounds, point.column);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::column);
  if (p == end)
    return field_error(line, field, p, ParseErrorCode::line_ends_early, LineField::column);
  field = ++p;
  code = scanners::scan_integer(p, bounds, point.row);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::row);
  if (p == end) return field_error(line, field, p, ParseErrorCode::line_ends_early, LineField::row);
  field = ++p;
  code = scanners::scan_real<kPoint>(p, bounds, point.third_value);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::third);
  if (p == end)
    return field_error(line, field, p, ParseErrorCode::line_ends_early, LineField::third);
  field = ++p;
  code = scanners::scan_real<kPoint>(p, bounds, point.fourth_value);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::fourth);
  return ParseError{};
}

namespace {

// The position of the LF that ends the line starting at `begin`: the one in
// the data, or `size` for a last line without one.
std::size_t line_end_after(const char* data, std::size_t size, std::size_t begin) {
  const void* found = std::memchr(data + begin, '\n', size - begin);
  return found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - data);
}

// A line of a block as the general reader read it.
struct GeneralLine {
  std::size_t newline;    // the position of its LF (see line_end_after)
  std::string_view line;  // without its CR
  ParseError error;
};

// The general reader on the line of `block` that starts at `begin`.
GeneralLine read_general_line(PaddedBlock block, std::size_t begin, GridPoint& point) {
  char* const data = block.data();
  GeneralLine read;
  read.newline = line_end_after(data, block.size(), begin);
  std::size_t line_end = read.newline;
  if (line_end > begin && data[line_end - 1] == '\r') --line_end;
  read.line = std::string_view(data + begin, line_end - begin);
  read.error = parse_point_line_in_buffer(read.line, block.end() + kBlockSlack, point);
  return read;
}

// Sets the failure of a ParsedLines or LineScan from the line that failed.
template <class Result>
void record_failure(const GeneralLine& read, Result& result) {
  const ParseError& error = read.error;
  result.failed = true;
  result.error = error;
  result.value_text = std::string(
      read.line.substr(error.value_begin,
                       std::min<std::size_t>(error.value_end - error.value_begin, kMaxValueText)));
}

// The general reader's conversion of a valid line of the block `context`
// points to, starting at `line`.
void convert_general_line(void* context, const char* line, GridPoint& point) {
  const PaddedBlock& block = *static_cast<const PaddedBlock*>(context);
  const GeneralLine read =
      read_general_line(block, static_cast<std::size_t>(line - block.data()), point);
  GRIDSIFT_ASSERT(read.error.code == ParseErrorCode::none);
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
    GRIDSIFT_ASSERT(result.count < capacity);
    const GeneralLine read = read_general_line(block, begin, points[result.count]);
    if (read.error.code != ParseErrorCode::none) {
      record_failure(read, result);
      break;
    }
    ++result.count;
    begin = read.newline + 1;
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
  while (begin < size) {
    // Runs of common lines are checked without converting them; any other
    // line is read by the general reader, which converts it.
    const char* const rest = tier.scan_common(data + begin, block.end(), common);
    if (rest != data + begin) {
      begin = static_cast<std::size_t>(rest - data);
      continue;
    }
    GridPoint point{};
    const GeneralLine read = read_general_line(block, begin, point);
    if (read.error.code != ParseErrorCode::none) {
      record_failure(read, scan);
      break;
    }
    GRIDSIFT_ASSERT(common.column_zeros < max_points_in_block(size));
    column_zero[common.column_zeros] = common.lines;
    common.column_zeros += point.column == 0 ? 1 : 0;
    ++common.lines;
    begin = read.newline + 1;
  }
  scan.lines = common.lines;
  scan.column_zero_count = common.column_zeros;
  return scan;
}

void convert_lines(PaddedBlock block, bool ends_input, const std::uint32_t* lines,
                   std::size_t count, GridPoint* out) {
  write_sentinel(block, ends_input);
  kernels::line_kernels().convert_listed(block.data(), block.end(), lines, count, out,
                                         &convert_general_line, &block);
}

}  // namespace gridsift
