// The fast reader: the common form of a line, stated once over the per-CPU
// layer of pointfile/cpu_kernels.h, which says where a window's digits and
// line ends are and what a run of digits is worth.
#include <cstdint>
#include <iterator>

#include "pointfile/cpu_kernels.h"
#include "pointfile/line_reader.h"
#include "pointfile/powers_of_ten.h"

namespace gridsift {
namespace {

using kernels::ByteClasses;
using kernels::Span;
using kernels::span_length;

// The common form, "C S R S [-]W.F S [-]W.F" and CR LF or LF: C, R, W and F
// runs of 1 to 7 digits, S any one byte (never a line end), the point a full
// stop or a comma, and no exponent (an E or e after a third number's
// fraction would start one). The general reader reads such a line as the
// same numbers: each separator is the one byte it drops, and nothing in the
// form reaches its slower paths.
constexpr unsigned kMaxRunDigits = 7;

// W * 10^|F| + F below 10^14 < 2^53: an exact double, so the one division in
// decimal_value rounds correctly.
static_assert(kIntegerPowersOfTen[std::size_t{2} * kMaxRunDigits] <= std::uint64_t{1} << 53,
              "the digits of a common real must make an exact double");
// The longest common line, line end included, fits a window from its start.
static_assert(4 * kMaxRunDigits + 2 * (kMaxRunDigits + 1) + 3 + 2 + 2 <= kernels::kWindowSize,
              "a common line must fit one window");

// whole.fraction with `fraction_digits` digits after the point. Such digits
// and the power of ten are both exact doubles, so the one IEEE division
// rounds correctly; it is also the quickest way here.
GRIDSIFT_ALWAYS_INLINE inline double decimal_value(std::uint64_t whole, std::uint64_t fraction,
                                                   unsigned fraction_digits, bool negative) {
  const std::uint64_t digits = whole * kIntegerPowersOfTen[fraction_digits] + fraction;
  const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[fraction_digits];
  return negative ? -magnitude : magnitude;
}

// Whether `next` starts after `previous` and one separator, or after a
// separator and a minus sign (then `negative`).
GRIDSIFT_ALWAYS_INLINE inline bool signed_span_follows(const char* line, Span previous, Span next,
                                                       bool& negative) {
  negative = next.first == previous.last + 3 && line[previous.last + 2] == '-';
  return next.first == previous.last + 2 || negative;
}

// Whether `fraction` follows `whole` after a decimal point or comma.
GRIDSIFT_ALWAYS_INLINE inline bool point_between(const char* line, Span whole, Span fraction) {
  const char point = line[whole.last + 1];
  return fraction.first == whole.last + 2 && (point == '.' || point == ',');
}

// The real whose whole and fraction digits are `whole` and `fraction`.
GRIDSIFT_ALWAYS_INLINE inline double span_decimal(const char* line, Span whole, Span fraction,
                                                  bool negative) {
  const kernels::TwoValues values = kernels::values_of(line, whole, fraction);
  return decimal_value(values.first, values.second, span_length(fraction), negative);
}

// The grammar: reads the line at `line` into `point` if it has the common
// form, given the classes of the 64 bytes from its start; returns the
// position of its LF, or nullptr (then `point` is untouched).
GRIDSIFT_ALWAYS_INLINE inline const char* common_line(const char* line, ByteClasses window,
                                                      GridPoint& point) {
  if (window.line_ends == 0) return nullptr;
  const unsigned end = kernels::lowest_bit(window.line_ends);
  const std::uint64_t digits = window.digits & ((std::uint64_t{1} << end) - 1);
  std::uint64_t firsts = digits & ~(digits << 1);
  std::uint64_t lasts = digits & ~(digits >> 1);
  Span spans[6];  // C, R, W, F, W, F
  for (Span& span : spans) {
    if (firsts == 0) return nullptr;
    span.first = kernels::lowest_bit(firsts);
    span.last = kernels::lowest_bit(lasts);
    if (span_length(span) > kMaxRunDigits) return nullptr;
    firsts &= firsts - 1;
    lasts &= lasts - 1;
  }
  bool third_negative = false;
  bool fourth_negative = false;
  const char after_third = line[spans[3].last + 1];
  if (spans[0].first != 0 || spans[1].first != spans[0].last + 2 ||
      !signed_span_follows(line, spans[1], spans[2], third_negative) ||
      !point_between(line, spans[2], spans[3]) || after_third == 'e' || after_third == 'E' ||
      !signed_span_follows(line, spans[3], spans[4], fourth_negative) ||
      !point_between(line, spans[4], spans[5])) {
    return nullptr;
  }
  // Nothing after the fourth number but CR LF or LF; this also rules out a
  // seventh run.
  const unsigned after = spans[5].last + 1;
  if (end != after && (end != after + 1 || line[after] != '\r')) return nullptr;
  const kernels::TwoValues integers = kernels::values_of(line, spans[0], spans[1]);
  point.column = static_cast<std::int32_t>(integers.first);  // at most 9999999
  point.row = static_cast<std::int32_t>(integers.second);
  point.third_value = span_decimal(line, spans[2], spans[3], third_negative);
  point.fourth_value = span_decimal(line, spans[4], spans[5], fourth_negative);
  return line + end;
}

// One line on its own, from a window loaded at its start; only line ends up
// to the sentinel count, the bytes after it being slack.
GRIDSIFT_ALWAYS_INLINE inline const char* line_on_its_own(const char* line, const char* data_end,
                                                          GridPoint& point) {
  ByteClasses window = kernels::classify_window(line);
  const std::ptrdiff_t up_to_sentinel = data_end - line + 1;
  if (up_to_sentinel < kernels::kWindowSize) {
    window.line_ends &= (std::uint64_t{1} << up_to_sentinel) - 1;
  }
  return common_line(line, window, point);
}

// Runs of common lines, block by block: the classes of 64-byte blocks are
// found once each, and each line's window is cut from the two blocks it
// lies in. Finding where a line ends waits on none of the previous line's
// loads, and every digit run's position is known before its value is read.
constexpr std::ptrdiff_t kBlockSize = kernels::kWindowSize;

// Takes common lines from p on into points[count], ... while two whole
// blocks of data remain from the current one; returns where it stopped,
// having set `other_form` if that is before a line in another form.
const char* parse_lines_in_blocks(const char* p, const char* data_end, GridPoint* points,
                                  std::size_t capacity, std::size_t& count, bool& other_form) {
  other_form = false;
  if (data_end - p < 2 * kBlockSize) return p;
  const char* block = p;
  ByteClasses current = kernels::classify_window(block);
  ByteClasses next = kernels::classify_window(block + kBlockSize);
  unsigned offset = 0;  // of the line in `block`, always below kBlockSize
  while (count < capacity) {
    // The 64 bytes from the line's start: every line in the common form
    // fits, line end included.
    ByteClasses window = current;
    if (offset != 0) {
      window.digits = (current.digits >> offset) | (next.digits << (kBlockSize - offset));
      window.line_ends = (current.line_ends >> offset) | (next.line_ends << (kBlockSize - offset));
    }
    const char* const line_end = common_line(block + offset, window, points[count]);
    if (line_end == nullptr) {
      other_form = true;
      break;
    }
    ++count;
    offset = static_cast<unsigned>(line_end + 1 - block);
    if (offset >= kBlockSize) {
      if (data_end - block < 3 * kBlockSize) break;
      block += kBlockSize;
      offset -= kBlockSize;
      current = next;
      next = kernels::classify_window(block + kBlockSize);
    }
  }
  return block + offset;
}

}  // namespace

const char* parse_common_lines(const char* first, const char* data_end, GridPoint* points,
                               std::size_t capacity, std::size_t& count) {
  count = 0;
  const char* p = first;
  while (count < capacity && p < data_end) {
    // One line on its own first: after a line in another form the caller
    // comes back for each line, and must not pay for classifying blocks
    // unless the common form has resumed.
    const char* const line_end = line_on_its_own(p, data_end, points[count]);
    if (line_end == nullptr) break;
    ++count;
    p = line_end + 1;
    bool other_form = false;
    p = parse_lines_in_blocks(p, data_end, points, capacity, count, other_form);
    if (other_form) break;
  }
  return p;
}

}  // namespace gridsift
