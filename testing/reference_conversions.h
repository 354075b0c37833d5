// Reference conversions for differential checks of the line parser: the
// integer and real conversions built on std::strtoll and std::strtod (as
// std::stoi and std::stod are), narrowed to the tool's decisions: no
// infinities, NaN or hexadecimal reals, and a real too small for a double
// reads as the nearest one without error; and the parser's entry points run
// on one line side by side. Shared by the differential test and the fuzz
// checks. glibc's strtod rounds correctly; not every C
// library's does, so the checks are only as good as the platform's strtod.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse_words.h"
#include "pointfile/characters.h"
#include "pointfile/input_block.h"
#include "pointfile/line_kernels.h"
#include "pointfile/line_reader.h"
#include "testing/padded.h"
#include "testing/throwing_conversions.h"

namespace gridsift::reference {

// std::stoi's behaviour, from strtol, on a NUL-free text.
inline int reference_integer(const std::string& text, std::size_t& consumed) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) throw std::invalid_argument("invalid stoi argument");
  if (errno == ERANGE || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    throw std::out_of_range("stoi argument out of range");
  }
  consumed = static_cast<std::size_t>(end - text.c_str());
  return static_cast<int>(value);
}

// std::stod's behaviour, from strtod, narrowed to the decimal grammar: no
// infinities, NaN or hexadecimal forms, and a value too small for a double
// reads as the nearest one rather than failing.
inline double reference_real(const std::string& text, std::size_t& consumed) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  std::size_t after_sign = i;
  if (after_sign < text.size() && (text[i] == '+' || text[i] == '-')) ++after_sign;
  const auto digit_at = [&](std::size_t k) {
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
  };
  if (!digit_at(after_sign) &&
      !(text.size() > after_sign && text[after_sign] == '.' && digit_at(after_sign + 1))) {
    throw std::invalid_argument("invalid stod argument");
  }
  std::string number = text;
  if (text[after_sign] == '0' && after_sign + 1 < text.size() &&
      (text[after_sign + 1] == 'x' || text[after_sign + 1] == 'X')) {
    number = text.substr(0, after_sign + 1);  // strtod would read a hexadecimal real
  }
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (errno == ERANGE && std::fabs(value) == HUGE_VAL) {
    throw std::out_of_range("stod argument out of range");
  }
  consumed = static_cast<std::size_t>(end - number.c_str());
  return value;
}

inline std::string cut_after(const std::string& line, std::size_t consumed) {
  if (consumed + 1 > line.size()) throw std::out_of_range("invalid string position");
  return line.substr(consumed + 1);
}

// A column or row: a real read by strtod, with the full stop as its one
// decimal point (strtod in the C locale stops at a comma), in the 32-bit
// signed range, failing with the texts of the integer conversion the
// positions were read with before.
inline double reference_position(const std::string& text, std::size_t& consumed) {
  double value = 0;
  try {
    value = reference_real(text, consumed);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoi argument out of range");
  }
  if (!(value >= -2147483648.0 && value <= 2147483647.0)) {
    throw std::out_of_range("stoi argument out of range");
  }
  return value;
}

inline GridPoint reference_line(std::string line) {
  GridPoint p{};
  std::size_t n = 0;
  p.column = reference_position(line, n);
  line = cut_after(line, n);
  p.row = reference_position(line, n);
  line = cut_after(line, n);
  // A comma in the reals is their decimal point.
  for (char& c : line) c = c == ',' ? '.' : c;
  p.third_value = reference_real(line, n);
  line = cut_after(line, n);
  p.fourth_value = reference_real(line, n);
  return p;
}

// "ok <bits>" or the error's kind and text, for comparing outcomes.
template <typename Parse>
std::string outcome(Parse parse) {
  try {
    const GridPoint p = parse();
    char text[192];
    std::uint64_t third = 0, fourth = 0;
    std::memcpy(&third, &p.third_value, 8);
    std::memcpy(&fourth, &p.fourth_value, 8);
    std::snprintf(text, sizeof text, "ok %a %a %a(%llx) %a(%llx)", p.column, p.row, p.third_value,
                  static_cast<unsigned long long>(third), p.fourth_value,
                  static_cast<unsigned long long>(fourth));
    return text;
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  }
}

// The plain grammar's reading of a raw line (no LF in it, commas as typed),
// by the loose rules of reference_line, each separator, and the character
// right after the fourth number, looked at in the raw line: one that is no
// white space and none of , ; : | fails the line there (glued_text), the
// value from its number's first character to the next such character or the
// line's end. "ok <bits>" as outcome() writes it, a loose error's outcome()
// text, or "glued FIELD BEGIN END".
inline std::string reference_plain_line(const std::string& raw) {
  std::string line = raw;
  for (char& c : line) c = c == ',' ? '.' : c;
  const auto plain = [](char c) {
    return is_space(c) || c == ',' || c == ';' || c == ':' || c == '|';
  };
  std::size_t at = 0;  // where the field starts, in both texts
  for (int field = 0; field < 4; ++field) {
    std::size_t consumed = 0;
    // A comma is a decimal point in the reals only, as reference_line reads it.
    const std::string text = field < 2 ? raw.substr(at) : line.substr(at);
    try {
      if (field < 2) {
        // A position takes the full stop alone: its commas as typed.
        reference_position(raw.substr(at), consumed);
      } else {
        reference_real(text, consumed);
      }
    } catch (...) {
      return outcome([&] { return reference_line(raw); });
    }
    const std::size_t number_end = at + consumed;
    if (number_end < raw.size() && !plain(raw[number_end])) {
      std::size_t begin = at;
      while (is_space(raw[begin])) ++begin;
      std::size_t end = number_end;
      while (end < raw.size() && !plain(raw[end])) ++end;
      return "glued " + std::to_string(field) + " " + std::to_string(begin) + " " +
             std::to_string(end);
    }
    at = number_end + 1;
    if (field < 3 && at > raw.size()) break;  // the loose reading's position error
  }
  return outcome([&] { return reference_line(raw); });
}

// What the fast reader reports when it leaves a line to the general
// parser, which is always allowed.
inline constexpr char kLeftToGeneralPath[] = "left to the general path";

// One raw line through each of the parser's entry points, as outcome() texts.
struct ParserOutcomes {
  std::string direct;     // parse_point_line on the line
  std::string in_buffer;  // parse_point_line_in_buffer on the raw line, digits after its end
  std::string fast;       // parse_common_lines on the raw line, or kLeftToGeneralPath
  std::string in_blocks;  // the same, the line amid enough text to be read in blocks
  // Empty when scan_lines and convert_lines, on the line amid common lines
  // in a block, agree with parse_point_line on the line as the block holds
  // it (its CR before the LF dropped); else what differs.
  std::string scan_disagrees;
};

// How scan_lines and convert_lines read the line at index `line` of the
// block `text`, against `expected`, parse_point_line's outcome on it:
// empty when they agree (see ParserOutcomes::scan_disagrees).
inline std::string scan_disagreement(const std::string& text, std::size_t line,
                                     const std::string& expected) {
  InputBlockBuffer buffer = testing_support::padded_copy(text);
  const PaddedBlock block = buffer.block(text.size());
  std::vector<std::uint32_t> first_column_lines(max_points_in_block(text.size()));
  const LineScan scan = scan_lines(block, true, first_column_lines.data());
  const LineFailure& failure = scan.failure;
  const bool valid = expected.rfind("ok ", 0) == 0;
  if (!valid) {
    const std::string reason = expected.substr(expected.find(": ") + 2);
    if (failure.failed && scan.lines == line &&
        std::string(documented_text(failure.error)) == reason)
      return "";
    return "scan_lines: " + std::to_string(scan.lines) + " lines, " +
           (failure.failed ? "failed: " + std::string(documented_text(failure.error))
                           : "no failure");
  }
  if (failure.failed || scan.lines <= line) {
    return "scan_lines: " + std::to_string(scan.lines) +
           " lines, failed: " + std::string(documented_text(failure.error));
  }
  const bool zero = std::strtod(expected.c_str() + 3, nullptr) == 0;
  const auto index = static_cast<std::uint32_t>(line);
  first_column_lines.resize(scan.first_column_count);
  if ((std::find(first_column_lines.begin(), first_column_lines.end(), index) !=
       first_column_lines.end()) != zero) {
    return std::string("scan_lines: column ") + (zero ? "not " : "") + "found 0";
  }
  const std::string converted = outcome([&] {
    GridPoint point{};
    convert_lines(block, true, &index, 1, &point);
    return point;
  });
  return converted == expected ? "" : "convert_lines: " + converted;
}

// The line with its digits kept and its other bytes replaced so that the
// line is in the common form if its digit runs and line end allow it: a
// minus sign where a real's digits follow two bytes after the run before,
// points between the digits of a real, a CR in a single byte after the
// last run, a space anywhere else.
inline std::string common_twin(const std::string& raw) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string twin(raw.size(), ' ');
  std::vector<std::size_t> firsts, lasts;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!digit(raw[i])) continue;
    twin[i] = raw[i];
    if (i == 0 || !digit(raw[i - 1])) firsts.push_back(i);
    if (i + 1 == raw.size() || !digit(raw[i + 1])) lasts.push_back(i);
  }
  if (firsts.size() != 6) return twin;
  for (const std::size_t real : {2, 4}) {
    if (firsts[real] == lasts[real - 1] + 3) twin[firsts[real] - 1] = '-';
    twin[lasts[real] + 1] = '.';
  }
  if (lasts[5] + 2 == raw.size()) twin[lasts[5] + 1] = '\r';
  return twin;
}

// How parse_common_lines fared on the line that starts `leading` bytes into
// `buffer` (its data the first `data_size` bytes) after `leading_lines` lines
// in the common form, the raw line `line_size` bytes long.
inline std::string common_lines_outcome(const std::string& buffer, std::size_t data_size,
                                        std::size_t leading, std::size_t leading_lines,
                                        std::size_t line_size) {
  std::vector<GridPoint> points(leading_lines + 1);
  std::size_t taken = 0;
  const char* const rest = parse_common_lines(buffer.data(), buffer.data() + data_size,
                                              points.data(), points.size(), taken);
  if (taken == leading_lines && rest == buffer.data() + leading) return kLeftToGeneralPath;
  if (taken == leading_lines + 1 && rest == buffer.data() + leading + line_size + 1) {
    return outcome([&] { return points.back(); });
  }
  return "fast path ended the line elsewhere";
}

inline ParserOutcomes parse_every_way(const std::string& raw) {
  ParserOutcomes outcomes;
  outcomes.direct = outcome([&] { return parse_point_line(raw); });
  // Inside a block the parser reads the raw line, its commas as they are, and
  // whole words past the line's end; digits there must change nothing.
  const std::string buffer = raw + "\n98765432109876543210";
  outcomes.in_buffer = outcome([&] {
    GridPoint point{};
    const ParseError error = parse_point_line_in_buffer(std::string_view(buffer.data(), raw.size()),
                                                        buffer.data() + buffer.size(), point);
    if (error.code != ParseErrorCode::none) throw_parse_error(error);
    return point;
  });
  // The fast reader reads the raw text (commas are replaced only for the
  // general reader), followed by its line end and more lines, the sentinel
  // and the slack; it must stop at the line's own end.
  outcomes.fast = kLeftToGeneralPath;
  outcomes.in_blocks = kLeftToGeneralPath;
  if (raw.find('\n') == std::string::npos) {
    const std::string common = "7 7 7.7 7.7\n";
    std::string buffer = raw + "\n" + common;
    std::size_t data_size = buffer.size();
    buffer += std::string(kBlockSlack, kSentinelInside);
    outcomes.fast = common_lines_outcome(buffer, data_size, 0, 0, raw.size());

    // Lines in the common form before and after it, so that the line is read
    // from a block, starting at an offset in it that varies with its length.
    std::string leading;
    const std::size_t leading_lines = 1 + raw.size() % 7;
    for (std::size_t i = 0; i < leading_lines; ++i) leading += std::to_string(i) + " 8 -8.8 8.88\n";
    buffer = leading + raw + "\n";
    for (int i = 0; i < 24; ++i) buffer += common;
    data_size = buffer.size();
    buffer += std::string(kBlockSlack, kSentinelInside);
    outcomes.in_blocks =
        common_lines_outcome(buffer, data_size, leading.size(), leading_lines, raw.size());

    // Before the line, its twin in the common form where it has one: the
    // same digits and line end, so that the line is checked against the
    // layout the twin leaves.
    std::string scanned = leading;
    std::size_t index = leading_lines;
    const std::string twin = common_twin(raw);
    if (outcome([&] { return parse_point_line(twin); }).rfind("ok ", 0) == 0) {
      scanned += twin + "\n";
      ++index;
    }
    scanned += raw + "\n";
    for (int i = 0; i < 24; ++i) scanned += common;
    // A block holds a line without the CR of a CR LF.
    const std::size_t length = !raw.empty() && raw.back() == '\r' ? raw.size() - 1 : raw.size();
    const std::string held = raw.substr(0, length);
    outcomes.scan_disagrees =
        scan_disagreement(scanned, index, outcome([&] { return parse_point_line(held); }));
  }
  return outcomes;
}

}  // namespace gridsift::reference
