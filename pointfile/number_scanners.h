// The general scanners of the numbers, inline for the line readers; the
// public conversions are in pointfile/numbers.h. For the pointfile sources
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "pointfile/cpu_kernels.h"
#include "pointfile/numbers.h"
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

// The general conversion, for mantissas with many digits or large exponents.
// `number` is the unsigned number exactly as matched by the grammar, its
// mantissa the first `mantissa_length` characters.
double convert_real_slow(std::string_view number, std::size_t mantissa_length, long long exponent,
                         bool negative);

#if defined(__SIZEOF_INT128__)
// The correctly rounded double nearest to digits / 10^k, for digits > 0 and
// 1 <= k <= 22.
double divide_by_power_of_ten(std::uint64_t digits, int k);
#endif

// The integer conversion from p; moves p past the number.
inline std::int32_t scan_integer(const char*& p, Bounds bounds) {
  p = skip_space(p, bounds.end);
  bool negative = false;
  if (p != bounds.end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const DigitRun run = read_digits(p, bounds, 0);
  if (run.length == 0) throw std::invalid_argument("invalid stoi argument");
  constexpr std::uint64_t kLargestMagnitude = 2147483648ULL;  // of INT32_MIN
  const std::uint64_t magnitude =
      run.length <= kMaxExactDigits ? run.value : long_run_value(p, run.length, kLargestMagnitude);
  if (magnitude > (negative ? kLargestMagnitude : kLargestMagnitude - 1)) {
    throw std::out_of_range("stoi argument out of range");
  }
  p += run.length;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                  : static_cast<std::int32_t>(magnitude);
}

// The real conversion from p; moves p past the number.
GRIDSIFT_ALWAYS_INLINE inline double scan_real(const char*& p, Bounds bounds) {
  const char* const end = bounds.end;
  p = skip_space(p, end);
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char* const mantissa_begin = p;
  // The mantissa's digits, read as one integer: the value is then
  // digits * 10^(exponent - fraction digits).
  const DigitRun whole = read_digits(p, bounds, 0);
  p += whole.length;
  DigitRun fraction{whole.value, 0};
  if (p != end && *p == '.') {
    ++p;
    fraction = read_digits(p, bounds, whole.value);
    p += fraction.length;
  }
  if (whole.length + fraction.length == 0) throw std::invalid_argument("invalid stod argument");
  const char* const mantissa_end = p;

  // Saturating keeps the sign test in decimal_exponent() right for any line shorter
  // than the cap, which every line that fits in memory is.
  constexpr long long kExponentCap = 1000000000000000LL;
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

  // Exact fast paths. When the digits and the power of ten are both exact
  // doubles, one IEEE multiplication or division rounds correctly.
  constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
  const long long scale = exponent - static_cast<long long>(fraction.length);
  const bool exact_digits = whole.length + fraction.length <= kMaxExactDigits;
  if (exact_digits && scale >= -kLargestExactPowerOfTen && scale <= kLargestExactPowerOfTen) {
    const std::uint64_t m = fraction.value;
    if (m == 0) return negative ? -0.0 : 0.0;
    if (m <= kMaxExactInteger) {
      const double value = scale >= 0 ? static_cast<double>(m) * kExactPowersOfTen[scale]
                                      : static_cast<double>(m) / kExactPowersOfTen[-scale];
      return negative ? -value : value;
    }
#if defined(__SIZEOF_INT128__)
    // Digits beyond 2^53 are no exact double; the 128-bit method still
    // rounds their quotient exactly.
    if (scale < 0) {
      const double value = divide_by_power_of_ten(m, static_cast<int>(-scale));
      return negative ? -value : value;
    }
#endif
  }
  return convert_real_slow(
      std::string_view(mantissa_begin, static_cast<std::size_t>(p - mantissa_begin)),
      static_cast<std::size_t>(mantissa_end - mantissa_begin), exponent, negative);
}

}  // namespace gridsift::scanners
