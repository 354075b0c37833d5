// The fast readers: the common form of a line, stated once over a tier of
// the per-CPU layer (pointfile/cpu_kernels.h), and built once per tier by
// the sources that include this header (common_lines.cpp; the AVX2 tier in
// common_lines_avx2.cpp, built for AVX2). For the pointfile sources only.
//
// Everything but the table of entry points has internal linkage: the copy
// built for AVX2 must never be the one another source links to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pointfile/characters.h"
#include "pointfile/cpu_kernels.h"
#include "pointfile/format.h"
#include "pointfile/grid_point.h"
#include "pointfile/line_reader.h"
#include "pointfile/powers_of_ten.h"

namespace gridsift::kernels {

// Where scan_common is, across calls on one block: a line that is
// not in the common form is read by the caller in between.
struct CommonScan {
  // The indices of lines whose column is the grid's first column (the
  // column of the input's first line, which starts every row).
  std::uint32_t* first_column_lines = nullptr;
  std::size_t first_column_count = 0;  // entries written there
  // The first column as a common line writes it (0 to 9999999), or
  // kNoCommonColumn when no common line has it.
  std::uint32_t first_column = 0;
  std::uint32_t lines = 0;               // lines taken from the block's start
  // With scan_common_ends: by line, the offset from `base` (the block's
  // start) just past its LF.
  std::uint32_t* line_ends = nullptr;
  const char* base = nullptr;
  // The layout of the last common line (see Layout), kept between calls.
  std::uint64_t layout_digits = 0;
  unsigned layout_end = kWindowSize;  // none yet
  unsigned char layout_bytes[8] = {};
};

// A first column that no line in the common form has: one with a fraction,
// a negative one, or one with more digits than the form takes.
inline constexpr std::uint32_t kNoCommonColumn = ~std::uint32_t{0};

// The general reader's conversion of a valid line, for convert_listed.
using GeneralConvert = void (*)(void* context, const char* line, GridPoint& point);

// The general reader's conversion of a valid line and the six-digit
// formatter's text of its point (format_point of pointfile/format.h, with
// the tally when there is one), for format_listed; returns the text's end.
using GeneralFormat = char* (*)(void* context, const char* line, char* out, RoundingTally* tally);

// One tier's entry points. Each reads a block whose buffer keeps the
// contract of pointfile/input_block.h, its sentinel written; data_end is
// the sentinel's position.
struct LineKernels {
  const char* name;
  // parse_common_lines of pointfile/line_reader.h.
  const char* (*parse_common)(const char* first, const char* data_end, GridPoint* points,
                              std::size_t capacity, std::size_t& count);
  // Checks and counts the lines from `first` on as parse_common reads them,
  // without converting them: stops before the first line in another form,
  // or whose LF is not in the data, and returns the position after the last
  // LF taken (`first` when none). Counts them in scan.lines and records
  // those whose column is scan.first_column.
  const char* (*scan_common)(const char* first, const char* data_end, CommonScan& scan);
  // scan_common, also noting in scan.line_ends where each line taken ends.
  const char* (*scan_common_ends)(const char* first, const char* data_end, CommonScan& scan);
  // convert_lines of pointfile/line_reader.h from `data` on: the listed
  // lines in the common form are converted here, the others by `general`,
  // given `context` and the line's start.
  void (*convert_listed)(const char* data, const char* data_end, const std::uint32_t* lines,
                         std::size_t count, GridPoint* out, GeneralConvert general, void* context);
  // The listed lines' points written at `out` as format_point writes them
  // with six digits in the gcp form (noting in `tally` when it is not
  // nullptr), the lines in the common form straight from their digits
  // (format_point of a DecimalPoint), the others by `general`; from where
  // `at` is, which is left after the last of them. Returns the text's end;
  // needs count * kMaxPointText bytes of room.
  char* (*format_listed)(const char* data, const char* data_end, ListedLines& at,
                         const std::uint32_t* lines, std::size_t count, char* out,
                         RoundingTally* tally, GeneralFormat general, void* context);
};

// The tier in use (pointfile/line_kernels.h).
const LineKernels& line_kernels();

namespace {

// The common form, "C S R S [-]W.F S [-]W.F" and CR LF or LF: C, R, W and F
// runs of 1 to 7 digits, S one plain separator (white space other than a
// line end, or one of , ; : |), the point a full stop or a comma. The
// general reader reads such a line as the same numbers, with no loose
// separator to count: each separator is the one byte it drops, and nothing
// in the form reaches its slower paths; and none of its numbers can be out
// of range, so a line in the form is valid without converting it.
constexpr unsigned kMaxRunDigits = 7;

// The digits of a common real are few enough for format_decimal; the 8
// bytes it may read past the fourth number lie within the block's slack.
static_assert(2 * kMaxRunDigits <= 15, "a common real's digits must suit format_decimal");
// W * 10^|F| + F below 10^14 < 2^53: an exact double, so the one division in
// decimal_value rounds correctly.
static_assert(kIntegerPowersOfTen[std::size_t{2} * kMaxRunDigits] <= std::uint64_t{1} << 53,
              "the digits of a common real must make an exact double");
// The longest common line, line end included, fits a window from its start.
static_assert(4 * kMaxRunDigits + 2 * (kMaxRunDigits + 1) + 3 + 2 + 2 <= kWindowSize,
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

// Where a common line's numbers are: its digit runs C, R, W, F, W, F, its
// LF, and the bytes the digits leave open. Two lines with the same digits
// and LF have the same runs; they have the same form when the open bytes
// that the form constrains hold the same kind of byte.
struct Layout {
  Span spans[6];
  unsigned end;  // the LF
  bool third_negative;
  bool fourth_negative;
  bool carriage_return;  // a CR before the LF
};

// Whether `next` starts after `previous` and one separator, or after a
// separator and a minus sign (then `negative`).
GRIDSIFT_ALWAYS_INLINE inline bool signed_span_follows(const char* line, Span previous, Span next,
                                                       bool& negative) {
  negative = next.first == previous.last + 3 && line[previous.last + 2] == '-';
  return next.first == previous.last + 2 || negative;
}

// is_plain_separator, asked of three bytes of every line: a space in one
// compare, any other byte in one load.
struct PlainSeparators {
  bool plain[256] = {};
  constexpr PlainSeparators() {
    for (unsigned c = 0; c < 256; ++c) plain[c] = is_plain_separator(static_cast<char>(c));
  }
};
inline constexpr PlainSeparators kPlainSeparators{};

GRIDSIFT_ALWAYS_INLINE inline bool is_plain(char c) {
  return c == ' ' || kPlainSeparators.plain[static_cast<unsigned char>(c)];
}

GRIDSIFT_ALWAYS_INLINE inline bool is_point(char c) {
  return c == '.' || c == ',';
}

// Whether `fraction` follows `whole` after a decimal point or comma.
GRIDSIFT_ALWAYS_INLINE inline bool point_between(const char* line, Span whole, Span fraction) {
  return fraction.first == whole.last + 2 && is_point(line[whole.last + 1]);
}

// The grammar: whether the line at `line` has the common form, given the
// classes of the 64 bytes from its start; if so, its layout.
template <class Tier>
GRIDSIFT_ALWAYS_INLINE inline bool common_layout(const char* line, ByteClasses window,
                                                 Layout& layout) {
  if (window.line_ends == 0) return false;
  const unsigned end = Tier::lowest_bit(window.line_ends);
  const std::uint64_t digits = window.digits & ((std::uint64_t{1} << end) - 1);
  std::uint64_t firsts = digits & ~(digits << 1);
  std::uint64_t lasts = digits & ~(digits >> 1);
  Span* const spans = layout.spans;  // C, R, W, F, W, F
  for (unsigned i = 0; i < 6; ++i) {
    if (firsts == 0) return false;
    spans[i].first = Tier::lowest_bit(firsts);
    spans[i].last = Tier::lowest_bit(lasts);
    if (span_length(spans[i]) > kMaxRunDigits) return false;
    firsts &= firsts - 1;
    lasts &= lasts - 1;
  }
  if (spans[0].first != 0 || spans[1].first != spans[0].last + 2 ||
      !signed_span_follows(line, spans[1], spans[2], layout.third_negative) ||
      !point_between(line, spans[2], spans[3]) ||
      !signed_span_follows(line, spans[3], spans[4], layout.fourth_negative) ||
      !point_between(line, spans[4], spans[5]) || !is_plain(line[spans[0].last + 1]) ||
      !is_plain(line[spans[1].last + 1]) ||
      // (an e or E after the third number, which would start an exponent,
      // is no plain separator either)
      !is_plain(line[spans[3].last + 1])) {
    return false;
  }
  // Nothing after the fourth number but CR LF or LF; this also rules out a
  // seventh run.
  const unsigned after = spans[5].last + 1;
  layout.carriage_return = end == after + 1 && line[after] == '\r';
  layout.end = end;
  return end == after || layout.carriage_return;
}

// The line's fields, from its layout.
template <class Tier>
GRIDSIFT_ALWAYS_INLINE inline void convert_common(const char* line, const Layout& layout,
                                                  GridPoint& point) {
  const Span* const spans = layout.spans;
  const TwoValues integers = Tier::values_of(line, spans[0], spans[1]);
  point.column = static_cast<double>(integers.first);  // at most 9999999
  point.row = static_cast<double>(integers.second);
  const TwoValues third = Tier::values_of(line, spans[2], spans[3]);
  point.third_value =
      decimal_value(third.first, third.second, span_length(spans[3]), layout.third_negative);
  const TwoValues fourth = Tier::values_of(line, spans[4], spans[5]);
  point.fourth_value =
      decimal_value(fourth.first, fourth.second, span_length(spans[5]), layout.fourth_negative);
}

// Keeps the layout for the lines after it: the digits below the LF, the
// LF, the positions of the open bytes whose kind decides a line's verdict
// (the two points, the three separators, and the minus signs where the line
// has them, since another byte there may be no number's start), and the
// column's digit count, which is also where the first separator is. A CR
// before the LF is not kept: it follows the fourth number, after which
// nothing counts.
GRIDSIFT_ALWAYS_INLINE inline void keep_layout(const Layout& layout, std::uint64_t digits,
                                               CommonScan& scan) {
  scan.layout_digits = digits & ((std::uint64_t{1} << layout.end) - 1);
  scan.layout_end = layout.end;
  const Span* const spans = layout.spans;
  unsigned char* const bytes = scan.layout_bytes;
  const auto point = static_cast<unsigned char>(spans[2].last + 1);
  bytes[0] = point;
  bytes[1] = static_cast<unsigned char>(spans[4].last + 1);
  bytes[2] = static_cast<unsigned char>(spans[3].last + 1);
  bytes[3] = layout.third_negative ? static_cast<unsigned char>(spans[2].first - 1) : 0;
  bytes[4] = layout.fourth_negative ? static_cast<unsigned char>(spans[4].first - 1) : 0;
  bytes[5] = layout.third_negative || layout.fourth_negative;
  bytes[6] = static_cast<unsigned char>(span_length(spans[0]));
  bytes[7] = static_cast<unsigned char>(spans[1].last + 1);
}

// Whether the line gets the verdict of the line that left the kept layout,
// and its column the same digit count: the same digits and LF, and the open
// bytes that matter of the right kind.
template <class Tier>
GRIDSIFT_ALWAYS_INLINE inline bool same_layout(const char* line, ByteClasses window, unsigned end,
                                               const CommonScan& scan) {
  const unsigned char* const bytes = scan.layout_bytes;
  if (end != scan.layout_end ||
      (window.digits & ((std::uint64_t{1} << end) - 1)) != scan.layout_digits ||
      !is_point(line[bytes[0]]) || !is_point(line[bytes[1]]) || !is_plain(line[bytes[6]]) ||
      !is_plain(line[bytes[7]]) || !is_plain(line[bytes[2]])) {
    return false;
  }
  // A minus sign stands at a byte past the first run, so 0 marks none.
  return bytes[5] == 0 ||
         ((bytes[3] == 0 || line[bytes[3]] == '-') && (bytes[4] == 0 || line[bytes[4]] == '-'));
}

// Whether the column of a common line with that many digits is 0.
GRIDSIFT_ALWAYS_INLINE inline bool column_is_zero(const char* line, unsigned digits) {
  if (line[0] != '0') return false;
  for (unsigned i = 1; i < digits; ++i) {
    if (line[i] != '0') return false;
  }
  return true;
}

// Whether the column of a common line with that many digits is `column`
// (any value, kNoCommonColumn among them). A grid starting at column 0,
// nearly every grid, takes the first test alone.
GRIDSIFT_ALWAYS_INLINE inline bool column_is(const char* line, unsigned digits,
                                             std::uint32_t column) {
  if (column == 0) return column_is_zero(line, digits);
  std::uint32_t value = 0;
  for (unsigned i = 0; i < digits; ++i) value = value * 10 + static_cast<unsigned>(line[i] - '0');
  return value == column;
}

// Checks one line against the common form, the kept layout first; counts
// it, and with kEnds notes where it ends. Returns the position of its LF in
// the window, or kWindowSize when the line is in another form.
template <class Tier, bool kEnds>
GRIDSIFT_ALWAYS_INLINE inline unsigned scan_line(const char* line, ByteClasses window,
                                                 CommonScan& scan) {
  if (window.line_ends == 0) return kWindowSize;
  const unsigned end = Tier::lowest_bit(window.line_ends);
  if (!same_layout<Tier>(line, window, end, scan)) {
    Layout layout;
    if (!common_layout<Tier>(line, window, layout)) return kWindowSize;
    keep_layout(layout, window.digits, scan);
  }
  scan.first_column_lines[scan.first_column_count] = scan.lines;
  scan.first_column_count += column_is(line, scan.layout_bytes[6], scan.first_column) ? 1 : 0;
  if (kEnds) {
    scan.line_ends[scan.lines] = static_cast<std::uint32_t>(line - scan.base) + end + 1;
  }
  ++scan.lines;
  return end;
}

// The classes of the 64 bytes from `line`, of which only the line ends up
// to the sentinel count, the bytes after it being slack.
template <class Tier>
GRIDSIFT_ALWAYS_INLINE inline ByteClasses window_up_to(const char* line, const char* data_end) {
  ByteClasses window = Tier::classify_window(line);
  const std::ptrdiff_t up_to_sentinel = data_end - line + 1;
  if (up_to_sentinel < kWindowSize) {
    window.line_ends &= (std::uint64_t{1} << up_to_sentinel) - 1;
  }
  return window;
}

// Runs of common lines through `take` (a Scan or a Parse), window by
// window: the classes of 64-byte windows of the data are found once each,
// and each line's window is cut from the two it lies in, so finding where a
// line ends does not wait on the previous line's loads. Each line is first
// taken on its own: after a line in another form the caller comes back for
// each line, and must not pay for classifying windows unless the common
// form has resumed. Stops before a line in another form, or once `count`
// reaches `capacity`; returns the position after the last LF taken.
template <class Tier, class Take>
GRIDSIFT_ALWAYS_INLINE inline const char* take_common_lines(const char* first, const char* data_end,
                                                            std::size_t capacity,
                                                            std::size_t& count, Take take) {
  const char* p = first;
  while (count < capacity && p < data_end) {
    const unsigned line_end = take(p, window_up_to<Tier>(p, data_end), count);
    if (line_end == kWindowSize) break;
    ++count;
    p += line_end + 1;
    // Two whole windows of data from the current one: every common line
    // starting in the first fits.
    if (count >= capacity || data_end - p < 2 * kWindowSize) continue;
    const char* window = p;
    ByteClasses current = Tier::classify_window(window);
    ByteClasses next = Tier::classify_window(window + kWindowSize);
    unsigned offset = 0;  // of the line in `window`, always below kWindowSize
    bool other_form = false;
    while (count < capacity) {
      ByteClasses classes = current;
      if (offset != 0) {
        classes.digits = (current.digits >> offset) | (next.digits << (kWindowSize - offset));
        classes.line_ends =
            (current.line_ends >> offset) | (next.line_ends << (kWindowSize - offset));
      }
      const unsigned end = take(window + offset, classes, count);
      if (end == kWindowSize) {
        other_form = true;
        break;
      }
      ++count;
      offset += end + 1;
      if (offset >= kWindowSize) {
        if (data_end - window < 3 * kWindowSize) break;
        window += kWindowSize;
        offset -= kWindowSize;
        current = next;
        next = Tier::classify_window(window + kWindowSize);
      }
    }
    p = window + offset;
    if (other_form) break;
  }
  return p;
}

// Converts each line taken into points[its count].
template <class Tier>
struct Parse {
  GridPoint* points;
  GRIDSIFT_ALWAYS_INLINE unsigned operator()(const char* line, ByteClasses window,
                                             std::size_t index) const {
    Layout layout;
    if (!common_layout<Tier>(line, window, layout)) return kWindowSize;
    convert_common<Tier>(line, layout, points[index]);
    return layout.end;
  }
};

// Checks and counts each line taken (scan_line).
template <class Tier, bool kEnds>
struct Scan {
  CommonScan* scan;
  GRIDSIFT_ALWAYS_INLINE unsigned operator()(const char* line, ByteClasses window,
                                             std::size_t /*index*/) const {
    return scan_line<Tier, kEnds>(line, window, *scan);
  }
};

template <class Tier>
const char* parse_common(const char* first, const char* data_end, GridPoint* points,
                         std::size_t capacity, std::size_t& count) {
  count = 0;
  return take_common_lines<Tier>(first, data_end, capacity, count, Parse<Tier>{points});
}

template <class Tier, bool kEnds>
const char* scan_common(const char* first, const char* data_end, CommonScan& scan) {
  std::size_t count = 0;
  return take_common_lines<Tier>(first, data_end, ~std::size_t{0}, count, Scan<Tier, kEnds>{&scan});
}

// The listed lines are found by counting LFs in 64-byte windows of the data,
// each window classified once: `at.ends` holds the LFs of the window at
// `at.base` from the current line's start on, so passing over a line costs
// clearing one bit. Each listed line is then read from a window of its own.
// Returns the start of line `target`, at or after `at.index`.
template <class Tier>
GRIDSIFT_ALWAYS_INLINE inline const char* listed_line(const char* data, ListedLines& at,
                                                      std::uint32_t target) {
  if (at.base == nullptr) {
    at.base = data;
    at.ends = Tier::line_ends(data);
    at.line = data;
    at.index = 0;
  }
  // The listed lines and their LFs are in the data, the sentinel at most,
  // so a window is loaded only from a base at or before it.
  std::size_t skip = target - at.index;
  while (skip > 0) {
    const unsigned found = Tier::count_bits(at.ends);
    if (found < skip) {
      skip -= found;
      at.base += kWindowSize;
      at.ends = Tier::line_ends(at.base);
      continue;
    }
    for (; skip > 1; --skip) at.ends &= at.ends - 1;
    at.line = at.base + Tier::lowest_bit(at.ends) + 1;
    at.ends &= at.ends - 1;
    skip = 0;
  }
  at.index = target;
  return at.line;
}

template <class Tier>
void convert_listed(const char* data, const char* data_end, const std::uint32_t* lines,
                    std::size_t count, GridPoint* out, GeneralConvert general, void* context) {
  ListedLines at;
  for (std::size_t k = 0; k < count; ++k) {
    const char* const line = listed_line<Tier>(data, at, lines[k]);
    Layout layout;
    if (common_layout<Tier>(line, window_up_to<Tier>(line, data_end), layout)) {
      convert_common<Tier>(line, layout, out[k]);
    } else {
      general(context, line, out[k]);
    }
  }
}

// A real of a common line by its digits: W, F and where they are.
GRIDSIFT_ALWAYS_INLINE inline DecimalReal decimal_real(const char* line, TwoValues runs, Span whole,
                                                       Span fraction, bool negative) {
  DecimalReal real;
  real.text = line + whole.first;
  real.whole = runs.first;
  real.fraction = runs.second;
  real.whole_digits = span_length(whole);
  real.fraction_digits = span_length(fraction);
  real.negative = negative;
  return real;
}

template <class Tier>
char* format_listed(const char* data, const char* data_end, ListedLines& at,
                    const std::uint32_t* lines, std::size_t count, char* out, RoundingTally* tally,
                    GeneralFormat general, void* context) {
  for (std::size_t k = 0; k < count; ++k) {
    const char* const line = listed_line<Tier>(data, at, lines[k]);
    Layout layout;
    if (!common_layout<Tier>(line, window_up_to<Tier>(line, data_end), layout)) {
      out = general(context, line, out, tally);
      continue;
    }
    const Span* const spans = layout.spans;
    const TwoValues integers = Tier::values_of(line, spans[0], spans[1]);
    DecimalPoint point;
    point.column = DecimalInteger{line, static_cast<std::uint32_t>(integers.first),
                                  span_length(spans[0])};  // at most 9999999
    point.row = DecimalInteger{line + spans[1].first, static_cast<std::uint32_t>(integers.second),
                               span_length(spans[1])};
    point.third = decimal_real(line, Tier::values_of(line, spans[2], spans[3]), spans[2], spans[3],
                               layout.third_negative);
    point.fourth = decimal_real(line, Tier::values_of(line, spans[4], spans[5]), spans[4], spans[5],
                                layout.fourth_negative);
    out = format_point(out, point, tally);
  }
  return out;
}

template <class Tier>
constexpr LineKernels line_kernels_of() {
  return LineKernels{Tier::kName,
                     &parse_common<Tier>,
                     &scan_common<Tier, false>,
                     &scan_common<Tier, true>,
                     &convert_listed<Tier>,
                     &format_listed<Tier>};
}

}  // namespace
}  // namespace gridsift::kernels
