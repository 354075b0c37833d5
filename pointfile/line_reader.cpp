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

namespace {

// The general reader: parse_point_line_in_buffer, or with kPlain
// parse_plain_line, which fails at the first loose separator.
template <bool kPlain>
ParseError read_general(std::string_view line, const char* readable_end, GridPoint& point,
                        LooseSeparator* loose) {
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
  // The first loose separator: the value before it, found when the value
  // after it has been read.
  const char* loose_before = nullptr;
  const char* loose_before_end = nullptr;
  std::uint8_t loose_before_field = 0;
  const auto value_start = [end](const char* q) {
    while (q != end && is_space(*q)) ++q;
    return q;
  };
  const auto offset = [&line](const char* q) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(q - line.data()), std::numeric_limits<std::uint32_t>::max()));
  };
  // After each of the first three numbers: its one separator, noted when
  // loose.
  const auto note_separator = [&](const char* field_begin, const char* number_end,
                                  std::uint8_t field_index) {
    if (loose != nullptr && loose_before == nullptr && !is_plain_separator(*number_end)) {
      loose_before = value_start(field_begin);
      loose_before_end = number_end;
      loose_before_field = field_index;
    }
  };
  // The plain reader's failure at a loose separator right after the number
  // of `field_index`, which ends at number_end.
  const auto glued = [&](const char* field_begin, const char* number_end, LineField field_index) {
    const char* glued_end = number_end;
    while (glued_end != end && !is_plain_separator(*glued_end)) ++glued_end;
    ParseError error;
    error.code = ParseErrorCode::glued_text;
    error.field = field_index;
    error.value_begin = offset(value_start(field_begin));
    error.value_end = offset(glued_end);
    return error;
  };
  // After the number that follows it.
  const auto note_value = [&](const char* field_begin, const char* number_end) {
    if (loose_before == nullptr || loose->found) return;
    loose->found = true;
    loose->before_begin = offset(loose_before);
    loose->before_end = offset(loose_before_end);
    loose->after_begin = offset(value_start(field_begin));
    loose->after_end = offset(number_end);
    loose->before_field = loose_before_field;
  };
  // Each field goes to `point` as soon as it is known. Exactly one character
  // after each of the first three numbers is dropped, as substr(n + 1) would;
  // a number that ends the line leaves none to drop.
  const char* field = p;
  ParseErrorCode code = scanners::scan_position(p, bounds, point.column);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::column);
  if (p == end)
    return field_error(line, field, p, ParseErrorCode::line_ends_early, LineField::column);
  if (kPlain && !is_plain_separator(*p)) return glued(field, p, LineField::column);
  note_separator(field, p, 0);
  field = ++p;
  code = scanners::scan_position(p, bounds, point.row);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::row);
  note_value(field, p);
  if (p == end) return field_error(line, field, p, ParseErrorCode::line_ends_early, LineField::row);
  if (kPlain && !is_plain_separator(*p)) return glued(field, p, LineField::row);
  note_separator(field, p, 1);
  field = ++p;
  code = scanners::scan_real<kPoint>(p, bounds, point.third_value);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::third);
  note_value(field, p);
  if (p == end)
    return field_error(line, field, p, ParseErrorCode::line_ends_early, LineField::third);
  if (kPlain && !is_plain_separator(*p)) return glued(field, p, LineField::third);
  note_separator(field, p, 2);
  field = ++p;
  code = scanners::scan_real<kPoint>(p, bounds, point.fourth_value);
  if (code != ParseErrorCode::none) return field_error(line, field, p, code, LineField::fourth);
  note_value(field, p);
  if (kPlain && p != end && !is_plain_separator(*p)) return glued(field, p, LineField::fourth);
  // The rest of the line is ignored; when it starts right at the fourth
  // number, that number most likely lost its end to a typo (2x3,
  // 53987O5.362): noted with the rest of its field and no value after it.
  if (loose != nullptr && !loose->found && p != end && !is_plain_separator(*p)) {
    const char* rest_end = p;
    while (rest_end != end && !is_plain_separator(*rest_end)) ++rest_end;
    loose->found = true;
    loose->before_begin = offset(value_start(field));
    loose->before_end = offset(p);
    loose->after_begin = offset(rest_end);
    loose->after_end = loose->after_begin;
    loose->before_field = 3;
  }
  return ParseError{};
}

}  // namespace

ParseError parse_point_line_in_buffer(std::string_view line, const char* readable_end,
                                      GridPoint& point, LooseSeparator* loose) {
  return read_general<false>(line, readable_end, point, loose);
}

ParseError parse_plain_line(std::string_view line, const char* readable_end, GridPoint& point) {
  return read_general<true>(line, readable_end, point, nullptr);
}

namespace {

// The end of the strict field that starts at `p`: the next separator, or the
// next white space when white space separates (separator ' '), or the line's
// end; white space before a separator is not part of the field.
const char* strict_field_end(const char* p, const char* end, char separator) {
  if (separator == ' ') {
    while (p != end && !is_space(*p)) ++p;
    return p;
  }
  const char* last = p;
  for (; p != end && *p != separator; ++p) {
    if (!is_space(*p)) last = p + 1;
  }
  return last;
}

const char* skip_spaces(const char* p, const char* end) {
  while (p != end && is_space(*p)) ++p;
  return p;
}

// Converts the strict field [begin, field_end) as `kind`'s number into
// `value`; the field must be the number whole.
template <class Value, class Scan>
ParseError strict_field(std::string_view line, const char* begin, const char* field_end,
                        const char* readable_end, LineField field, Scan scan, Value& value) {
  const auto offset = [&line](const char* q) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(q - line.data()), std::numeric_limits<std::uint32_t>::max()));
  };
  ParseError error;
  error.field = field;
  error.value_begin = offset(begin);
  error.value_end = offset(field_end);
  const char* p = begin;
  const scanners::Bounds bounds{field_end, readable_end < field_end ? field_end : readable_end};
  error.code = begin == field_end ? ParseErrorCode::not_a_number : scan(p, bounds, value);
  if (error.code == ParseErrorCode::none && p != field_end)
    error.code = ParseErrorCode::not_a_number;
  if (error.code == ParseErrorCode::none) error = ParseError{};
  return error;
}

}  // namespace

ParseError parse_strict_line(std::string_view line, const char* readable_end, GridPoint& point) {
  if (line.empty()) {
    ParseError error;
    error.code = ParseErrorCode::empty_line;
    return error;
  }
  const char* const end = line.data() + line.size();
  const auto position = [](const char*& p, scanners::Bounds bounds, double& value) {
    return scanners::scan_position(p, bounds, value);
  };
  const auto real_or_comma = [](const char*& p, scanners::Bounds bounds, double& value) {
    return scanners::scan_real<scanners::DecimalPoint::full_stop_or_comma>(p, bounds, value);
  };
  const auto real = [](const char*& p, scanners::Bounds bounds, double& value) {
    return scanners::scan_real<scanners::DecimalPoint::full_stop>(p, bounds, value);
  };
  // The column ends where anything that may separate starts; what follows
  // it says which separator the line uses.
  const char* begin = skip_spaces(line.data(), end);
  const char* field_end = begin;
  while (field_end != end && !is_space(*field_end) && *field_end != ',' && *field_end != ';') {
    ++field_end;
  }
  ParseError error =
      strict_field(line, begin, field_end, readable_end, LineField::column, position, point.column);
  if (error.code != ParseErrorCode::none) return error;
  const char* p = skip_spaces(field_end, end);
  char separator = ' ';
  if (p != end && (*p == ',' || *p == ';')) separator = *p;
  const LineField fields[] = {LineField::column, LineField::row, LineField::third,
                              LineField::fourth};
  const auto offset = [&line](const char* q) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(q - line.data()), std::numeric_limits<std::uint32_t>::max()));
  };
  for (int k = 1; k <= 4; ++k) {
    // After field k - 1: its separator, then field k (a fifth when k is 4).
    p = skip_spaces(field_end, end);
    if (p == end) {
      if (k == 4) return ParseError{};
      ParseError early;
      early.code = ParseErrorCode::line_ends_early;
      early.field = fields[k - 1];
      early.value_begin = offset(begin);
      early.value_end = offset(field_end);
      return early;
    }
    // A field runs to the separator (see strict_field_end), which is there.
    GRIDSIFT_ASSERT(separator == ' ' || *p == separator);
    if (separator != ' ') p = skip_spaces(p + 1, end);
    begin = p;
    field_end = strict_field_end(begin, end, separator);
    if (k == 4) {
      ParseError extra;
      extra.code = ParseErrorCode::fifth_field;
      extra.field = LineField::fourth;
      extra.value_begin = offset(begin);
      extra.value_end = offset(field_end);
      return extra;
    }
    if (k == 1) {
      error =
          strict_field(line, begin, field_end, readable_end, LineField::row, position, point.row);
    } else {
      double& value = k == 2 ? point.third_value : point.fourth_value;
      error =
          separator == ','
              ? strict_field(line, begin, field_end, readable_end, fields[k], real, value)
              : strict_field(line, begin, field_end, readable_end, fields[k], real_or_comma, value);
    }
    if (error.code != ParseErrorCode::none) return error;
  }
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
  LooseSeparator loose;  // when asked for
};

// The general reader on the line of `block` that starts at `begin`; with
// `note_loose`, the line's first loose separator noted.
GeneralLine read_general_line(PaddedBlock block, std::size_t begin, GridPoint& point,
                              bool note_loose = false, LineGrammar grammar = LineGrammar::loose) {
  char* const data = block.data();
  GeneralLine read;
  read.newline = line_end_after(data, block.size(), begin);
  std::size_t line_end = read.newline;
  if (line_end > begin && data[line_end - 1] == '\r') --line_end;
  read.line = std::string_view(data + begin, line_end - begin);
  const char* const readable_end = block.end() + kBlockSlack;
  if (grammar == LineGrammar::strict) {
    read.error = parse_strict_line(read.line, readable_end, point);
  } else if (grammar == LineGrammar::plain) {
    read.error = parse_plain_line(read.line, readable_end, point);
  } else {
    read.error = parse_point_line_in_buffer(read.line, readable_end, point,
                                            note_loose ? &read.loose : nullptr);
  }
  return read;
}

// Counts a valid line read by the general reader, `index` in its block, if
// it has a loose separator, and keeps the first such line's texts.
template <class Result>
void note_loose_line(const GeneralLine& read, std::size_t index, Result& result) {
  if (!read.loose.found) return;
  if (result.loose_lines++ > 0) return;
  const LooseSeparator& loose = read.loose;
  const auto text = [&read](std::uint32_t begin, std::uint32_t end) {
    return std::string(read.line.substr(begin, std::min<std::size_t>(end - begin, kMaxValueText)));
  };
  result.first_loose.index = index;
  result.first_loose.text = text(loose.before_begin, loose.after_end);
  result.first_loose.before = text(loose.before_begin, loose.before_end);
  result.first_loose.after = text(loose.after_begin, loose.after_end);
  result.first_loose.text_length = loose.after_end - loose.before_begin;
  result.first_loose.before_length = loose.before_end - loose.before_begin;
  result.first_loose.after_length = loose.after_end - loose.after_begin;
  result.first_loose.before_field = loose.before_field;
}

// The general reader's conversion of a valid line of the block `context`
// points to, starting at `line`: a line valid in the plain grammar too,
// which reads it as the same point.
void convert_general_line(void* context, const char* line, GridPoint& point) {
  const PaddedBlock& block = *static_cast<const PaddedBlock*>(context);
  const GeneralLine read =
      read_general_line(block, static_cast<std::size_t>(line - block.data()), point);
  GRIDSIFT_ASSERT(read.error.code == ParseErrorCode::none);
}

// As convert_general_line, with the strict reader.
void convert_strict_line(void* context, const char* line, GridPoint& point) {
  const PaddedBlock& block = *static_cast<const PaddedBlock*>(context);
  const GeneralLine read = read_general_line(block, static_cast<std::size_t>(line - block.data()),
                                             point, false, LineGrammar::strict);
  GRIDSIFT_ASSERT(read.error.code == ParseErrorCode::none);
}

// The general reader's conversion of a valid line and its point's text, in
// the loose or the strict grammar.
template <LineGrammar kGrammar>
char* format_general_line(void* context, const char* line, char* out, RoundingTally* tally) {
  GridPoint point{};
  if (kGrammar == LineGrammar::strict) {
    convert_strict_line(context, line, point);
  } else {
    convert_general_line(context, line, point);
  }
  return tally != nullptr ? format_point(out, point, *tally) : format_point(out, point);
}

// The first column as a line in the common form writes it, if one can.
std::uint32_t common_column(double column) {
  constexpr double kLargestCommonColumn = 9999999;
  if (!(column >= 0 && column <= kLargestCommonColumn)) return kernels::kNoCommonColumn;
  const auto whole = static_cast<std::uint32_t>(column);
  return static_cast<double>(whole) == column ? whole : kernels::kNoCommonColumn;
}

// A line end where the input ends lets its last line end like any other.
void write_sentinel(PaddedBlock block, bool ends_input) {
  block.data()[block.size()] = ends_input ? '\n' : kSentinelInside;
}

}  // namespace

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool is_field_separator(char c) {
  return is_blank(c) || c == ',' || c == ';' || c == ':' || c == '|';
}

ParseError field_error(ParseErrorCode code, std::string_view line, std::string_view field,
                       std::uint32_t number) {
  ParseError error;
  error.code = code;
  error.field_number = number;
  error.value_begin = static_cast<std::uint32_t>(field.data() - line.data());
  error.value_end = static_cast<std::uint32_t>(error.value_begin + field.size());
  return error;
}

}  // namespace

ParseError find_field(std::string_view line, std::uint32_t number, std::string_view& field) {
  const std::string_view whole = line;
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  std::size_t first_end = at;
  while (first_end < line.size() && !is_field_separator(line[first_end])) ++first_end;
  const bool by_blanks = first_end == line.size() || is_blank(line[first_end]);
  const char separator = by_blanks ? ' ' : line[first_end];
  for (std::uint32_t n = 1;; ++n) {
    // `at` is where field n starts, after the blanks before it.
    std::size_t end = at;
    while (end < line.size() && (by_blanks ? !is_blank(line[end]) : line[end] != separator)) {
      ++end;
    }
    if (n == number) {
      std::size_t last = end;
      while (last > at && is_blank(line[last - 1])) --last;
      field = line.substr(at, last - at);
      if (field.empty()) break;
      return ParseError{};
    }
    if (end >= line.size()) break;
    at = end + 1;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (by_blanks && at >= line.size()) break;
  }
  return field_error(ParseErrorCode::missing_field, whole, whole.substr(whole.size()), number);
}

ParseError read_field_real(std::string_view line, std::string_view field, std::uint32_t number,
                           double& value) {
  const char* p = field.data();
  const char* const end = field.data() + field.size();
  double read = 0;
  const ParseErrorCode code = scanners::scan_real<scanners::DecimalPoint::full_stop_or_comma>(
      p, scanners::Bounds{end, end}, read);
  if (code != ParseErrorCode::none || p != end) {
    return field_error(ParseErrorCode::field_not_a_number, line, field, number);
  }
  value = read;
  return ParseError{};
}

LineFailure line_failure(std::string_view line, const ParseError& error) {
  LineFailure failure;
  failure.failed = true;
  failure.error = error;
  failure.value_length = error.value_end - error.value_begin;
  failure.value_text = std::string(
      line.substr(error.value_begin, std::min<std::size_t>(failure.value_length, kMaxValueText)));
  return failure;
}

ParsedLines parse_lines(PaddedBlock block, bool ends_input, GridPoint* points,
                        LineGrammar grammar) {
  write_sentinel(block, ends_input);
  char* const data = block.data();
  const std::size_t size = block.size();
  const std::size_t capacity = max_points_in_block(size);
  ParsedLines result;
  std::size_t begin = 0;
  // The strict grammar reads every line itself: the fast reader takes any
  // byte as a separator.
  while (grammar == LineGrammar::strict && begin < size) {
    const GeneralLine read = read_general_line(block, begin, points[result.count], false, grammar);
    if (read.error.code != ParseErrorCode::none) {
      result.failure = line_failure(read.line, read.error);
      return result;
    }
    ++result.count;
    begin = read.newline + 1;
  }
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
    const GeneralLine read = read_general_line(block, begin, points[result.count], true, grammar);
    if (read.error.code != ParseErrorCode::none) {
      result.failure = line_failure(read.line, read.error);
      break;
    }
    note_loose_line(read, result.count, result);
    ++result.count;
    begin = read.newline + 1;
  }
  return result;
}

LineScan scan_lines(PaddedBlock block, bool ends_input, std::uint32_t* first_column_lines,
                    LineGrammar grammar, std::uint32_t* line_ends, double first_column) {
  write_sentinel(block, ends_input);
  const kernels::LineKernels& tier = kernels::line_kernels();
  char* const data = block.data();
  const std::size_t size = block.size();
  kernels::CommonScan common;
  common.first_column_lines = first_column_lines;
  common.line_ends = line_ends;
  common.base = data;
  common.first_column = common_column(first_column);
  const auto scan_common = line_ends != nullptr ? tier.scan_common_ends : tier.scan_common;
  LineScan scan;
  std::size_t begin = 0;
  while (begin < size) {
    // Runs of common lines are checked without converting them; any other
    // line is read by the general reader, which converts it. The strict
    // grammar reads every line itself, as parse_lines does.
    if (grammar != LineGrammar::strict) {
      const char* const rest = scan_common(data + begin, block.end(), common);
      if (rest != data + begin) {
        begin = static_cast<std::size_t>(rest - data);
        continue;
      }
    }
    GridPoint point{};
    const GeneralLine read = read_general_line(block, begin, point, true, grammar);
    if (read.error.code != ParseErrorCode::none) {
      scan.failure = line_failure(read.line, read.error);
      break;
    }
    note_loose_line(read, common.lines, scan);
    GRIDSIFT_ASSERT(common.first_column_count < max_points_in_block(size));
    first_column_lines[common.first_column_count] = common.lines;
    common.first_column_count += point.column == first_column ? 1 : 0;
    if (line_ends != nullptr)
      line_ends[common.lines] = static_cast<std::uint32_t>(read.newline + 1);
    ++common.lines;
    begin = read.newline + 1;
  }
  scan.lines = common.lines;
  scan.first_column_count = common.first_column_count;
  return scan;
}

void convert_lines(PaddedBlock block, bool ends_input, const std::uint32_t* lines,
                   std::size_t count, GridPoint* out, LineGrammar grammar) {
  write_sentinel(block, ends_input);
  kernels::line_kernels().convert_listed(
      block.data(), block.end(), lines, count, out,
      grammar == LineGrammar::strict ? &convert_strict_line : &convert_general_line, &block);
}

char* format_lines(PaddedBlock block, bool ends_input, ListedLines& at, const std::uint32_t* lines,
                   std::size_t count, char* out, RoundingTally* tally, LineGrammar grammar) {
  write_sentinel(block, ends_input);
  return kernels::line_kernels().format_listed(
      block.data(), block.end(), at, lines, count, out, tally,
      grammar == LineGrammar::strict ? &format_general_line<LineGrammar::strict>
                                     : &format_general_line<LineGrammar::loose>,
      &block);
}

}  // namespace gridsift
