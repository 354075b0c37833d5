// The general scanners of the numbers, inline for the line readers (and the
// tests' conversions that throw, testing/throwing_conversions.h). For the
// pointfile sources only. A real is read in two steps: its grammar into a RealSyntax record
// (read_real_syntax), then the record's conversion to a double (real_value).
// Failures come back as ParseErrorCode values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pointfile/characters.h"
#include "pointfile/cpu_kernels.h"
#include "pointfile/parse_error.h"
#include "pointfile/powers_of_ten.h"

namespace gridsift::scanners {

using kernels::is_digit;

inline const char* skip_space(const char* p, const char* end) {
  // Most numbers start at once; the loop is for the rest.
  if (p != end && is_digit(*p)) return p;
  while (p != end && is_space(*p)) ++p;
  return p;
}

// Where a scan may look. `end` closes the text being converted; bytes up to
// `readable_end` (never before `end`) may be loaded but not interpreted, which
// lets a line inside a larger buffer be read eight bytes at a time right up
// to its last character.
struct Bounds {
  const char* end;
  const char* readable_end;
};

// A run of decimal digits: its length, and its value read as one integer,
// exact whenever the run has at most 19 digits.
struct DigitRun {
  std::uint64_t value;
  std::size_t length;
};

#if GRIDSIFT_WORD_DIGITS
// The eight bytes at p as a little-endian word, those at or past bounds.end
// replaced by 0 (which is no digit).
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t load_word(const char* p, Bounds bounds) {
  const std::size_t available = static_cast<std::size_t>(bounds.end - p);
  std::uint64_t word = 0;
  if (bounds.readable_end - p >= 8) {
    std::memcpy(&word, p, 8);
    if (available < 8) word &= (std::uint64_t{1} << (8 * available)) - 1;
  } else {
    for (std::size_t i = 0; i < available; ++i) {
      word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
  }
  return word;
}
#endif

// Reads the digits at p, appending them to `value` (value * 10^length +
// digits, wrapping harmlessly once there are more than 19 in all).
GRIDSIFT_ALWAYS_INLINE inline DigitRun read_digits(const char* p, Bounds bounds,
                                                   std::uint64_t value) {
  const char* const first = p;
#if GRIDSIFT_WORD_DIGITS
  for (;;) {
    const std::uint64_t word = load_word(p, bounds);
    const unsigned count = kernels::leading_digit_count(word);
    if (count == 0) break;
    value = value * kIntegerPowersOfTen[count] + kernels::word_digits_value(word, count);
    p += count;
    if (count < 8) break;
  }
#else
  (void)bounds.readable_end;
  for (; p != bounds.end && is_digit(*p); ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
#endif
  return DigitRun{value, static_cast<std::size_t>(p - first)};
}

// The value of a digit run of any length, or more than `limit` if it exceeds
// it; for the rare runs longer than 19 digits (mostly leading zeros).
std::uint64_t long_run_value(const char* p, std::size_t length, std::uint64_t limit);

// The integer conversion from p: white space, an optional sign, digits.
// On success stores the number in `value` and moves p past it. On failure
// returns not_a_number (no digit; p after the sign) or out_of_range (the
// number is outside int32; p past its digits), and `value` is unchanged.
inline ParseErrorCode scan_integer(const char*& p, Bounds bounds, std::int32_t& value) {
  p = skip_space(p, bounds.end);
  bool negative = false;
  if (p != bounds.end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const DigitRun run = read_digits(p, bounds, 0);
  if (run.length == 0) return ParseErrorCode::not_a_number;
  constexpr std::uint64_t kLargestMagnitude = 2147483648ULL;  // of INT32_MIN
  const std::uint64_t magnitude =
      run.length <= kMaxExactDigits ? run.value : long_run_value(p, run.length, kLargestMagnitude);
  p += run.length;
  if (magnitude > (negative ? kLargestMagnitude : kLargestMagnitude - 1)) {
    return ParseErrorCode::out_of_range;
  }
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return ParseErrorCode::none;
}

// The characters a real's grammar takes as its decimal point: the full stop
// alone (the conversions that throw), or also the comma (the line readers,
// which read a decimal comma as a point).
enum class DecimalPoint { full_stop, full_stop_or_comma };

// An exponent's value stops growing once it reaches this. Saturating keeps
// the sign test of the slow conversion right for any line shorter than the
// cap, which every line is.
inline constexpr long long kExponentCap = 1000000000000000LL;

// What the grammar of a real found: an optional sign, digits with at most one
// decimal point among them, an optional exponent. Its value is
// (negative ? -1 : 1) * digits * 10^scale when digit_count <= kMaxExactDigits.
struct RealSyntax {
  std::uint64_t digits = 0;     // the mantissa's digits read as one integer
  std::size_t digit_count = 0;  // how many; 0 means no number
  long long scale = 0;          // exponent minus the digits after the point
  long long exponent = 0;       // the explicit exponent, saturated far out
  bool negative = false;
  const char* begin = nullptr;         // the unsigned number: its mantissa's first character
  const char* point = nullptr;         // the mantissa's decimal point; nullptr if none
  const char* mantissa_end = nullptr;  // after the mantissa
  const char* end = nullptr;           // after the number, exponent included
};

// The grammar of a real at p, which is past any white space, with `kPoint`
// its decimal point. Reads nothing beyond bounds.end but may load bytes up to
// bounds.readable_end.
template <DecimalPoint kPoint = DecimalPoint::full_stop>
GRIDSIFT_ALWAYS_INLINE inline RealSyntax read_real_syntax(const char* p, Bounds bounds) {
  const char* const end = bounds.end;
  RealSyntax number;
  if (p != end && (*p == '+' || *p == '-')) {
    number.negative = *p == '-';
    ++p;
  }
  number.begin = p;
  // The mantissa's digits, read as one integer: the value is then
  // digits * 10^(exponent - fraction digits).
  const DigitRun whole = read_digits(p, bounds, 0);
  p += whole.length;
  DigitRun fraction{whole.value, 0};
  if (p != end && (*p == '.' || (kPoint == DecimalPoint::full_stop_or_comma && *p == ','))) {
    number.point = p;
    ++p;
    fraction = read_digits(p, bounds, whole.value);
    p += fraction.length;
  }
  number.digits = fraction.value;
  number.digit_count = whole.length + fraction.length;
  number.mantissa_end = p;

  long long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q != end && (*q == '+' || *q == '-')) {
      exponent_negative = *q == '-';
      ++q;
    }
    if (q != end && is_digit(*q)) {
      for (; q != end && is_digit(*q); ++q) {
        if (exponent < kExponentCap) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent_negative) exponent = -exponent;
      p = q;
    }
  }
  number.exponent = exponent;
  number.scale = exponent - static_cast<long long>(fraction.length);
  number.end = p;
  return number;
}

// The general conversion, for mantissas with many digits or large exponents:
// the correctly rounded value of `number` (digit_count > 0) into `value`, or
// out_of_range when it exceeds the largest finite double.
ParseErrorCode convert_real_slow(const RealSyntax& number, double& value);

#if defined(__SIZEOF_INT128__)
// The correctly rounded double nearest to digits / 10^k, for digits > 0 and
// 1 <= k <= 22.
double divide_by_power_of_ten(std::uint64_t digits, int k);
#endif

// The conversion of what read_real_syntax found (digit_count > 0): the
// correctly rounded double into `value`; a value below the smallest subnormal
// rounds to a signed zero. Returns out_of_range, `value` unchanged, when the
// number exceeds the largest finite double.
GRIDSIFT_ALWAYS_INLINE inline ParseErrorCode real_value(const RealSyntax& number, double& value) {
  // Exact fast paths. When the digits and the power of ten are both exact
  // doubles, one IEEE multiplication or division rounds correctly.
  constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
  const long long scale = number.scale;
  if (number.digit_count <= kMaxExactDigits && scale >= -kLargestExactPowerOfTen &&
      scale <= kLargestExactPowerOfTen) {
    const std::uint64_t m = number.digits;
    if (m == 0) {
      value = number.negative ? -0.0 : 0.0;
      return ParseErrorCode::none;
    }
    if (m <= kMaxExactInteger) {
      const double magnitude = scale >= 0 ? static_cast<double>(m) * kExactPowersOfTen[scale]
                                          : static_cast<double>(m) / kExactPowersOfTen[-scale];
      value = number.negative ? -magnitude : magnitude;
      return ParseErrorCode::none;
    }
#if defined(__SIZEOF_INT128__)
    // Digits beyond 2^53 are no exact double; the 128-bit method still
    // rounds their quotient exactly.
    if (scale < 0) {
      const double magnitude = divide_by_power_of_ten(m, static_cast<int>(-scale));
      value = number.negative ? -magnitude : magnitude;
      return ParseErrorCode::none;
    }
#endif
  }
  return convert_real_slow(number, value);
}

// The real conversion from p: white space, then the grammar and the
// conversion above, with `kPoint` the decimal point. On success stores the
// number in `value` and moves p past it. On failure returns not_a_number (no
// digit) or out_of_range (p past the number), and `value` is unchanged.
template <DecimalPoint kPoint = DecimalPoint::full_stop>
GRIDSIFT_ALWAYS_INLINE inline ParseErrorCode scan_real(const char*& p, Bounds bounds,
                                                       double& value) {
  p = skip_space(p, bounds.end);
  const RealSyntax number = read_real_syntax<kPoint>(p, bounds);
  if (number.digit_count == 0) return ParseErrorCode::not_a_number;
  p = number.end;
  return real_value(number, value);
}

// The bounds of a position (a column or row): the 32-bit signed integers'.
inline constexpr double kLowestPosition = -2147483648.0;
inline constexpr double kHighestPosition = 2147483647.0;

// The position conversion from p: a real in the grammar above with the full
// stop as its one decimal point (after a position a comma separates, as it
// did when positions were integers), whose value lies within the 32-bit
// signed integer range, so that an integer reads as it always did and one
// outside that range, written as an integer or not (1e10), is refused as
// out_of_range. On success stores the number in `value` and moves p past
// it. On failure returns not_a_number (no digit) or out_of_range (p past
// the number), and `value` is unchanged.
GRIDSIFT_ALWAYS_INLINE inline ParseErrorCode scan_position(const char*& p, Bounds bounds,
                                                           double& value) {
  double read = 0;
  const ParseErrorCode code = scan_real<DecimalPoint::full_stop>(p, bounds, read);
  if (code != ParseErrorCode::none) return code;
  if (!(read >= kLowestPosition && read <= kHighestPosition)) return ParseErrorCode::out_of_range;
  value = read;
  return ParseErrorCode::none;
}

}  // namespace gridsift::scanners
