#include "pointfile/convert.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace gridsift {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

// Decimal exponent of the leading non-zero digit of a mantissa that is known
// not to be zero, plus the explicit exponent. Only its sign matters: a value
// that std::from_chars finds out of range is either far above 1e300 or far
// below 1e-300, so the sign tells overflow from underflow.
long long magnitude(std::string_view mantissa, long long exponent) {
  long long position = 0;  // power of ten of the digit just before the point
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  long long leading = static_cast<long long>(point) - 1;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (i == point) continue;
    if (mantissa[i] != '0') {
      position =
          i < point ? leading - static_cast<long long>(i) : -static_cast<long long>(i - point);
      break;
    }
  }
  return position + exponent;
}

}  // namespace

std::int32_t convert_integer(std::string_view text, std::size_t& consumed) {
  std::size_t i = skip_space(text, 0);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t first_digit = i;
  // Saturates just above the magnitude of INT32_MIN, so the range check below
  // sees an out-of-range value however many digits follow.
  constexpr std::uint64_t kCap = 2147483649ULL;
  std::uint64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (value < kCap) value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i == first_digit) throw std::invalid_argument("invalid stoi argument");
  if (value > (negative ? 2147483648ULL : 2147483647ULL)) {
    throw std::out_of_range("stoi argument out of range");
  }
  consumed = i;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                  : static_cast<std::int32_t>(value);
}

double convert_real(std::string_view text, std::size_t& consumed) {
  std::size_t i = skip_space(text, 0);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t mantissa_begin = i;
  i = skip_digits(text, i);
  std::size_t digit_count = i - mantissa_begin;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction_begin = i + 1;
    i = skip_digits(text, fraction_begin);
    digit_count += i - fraction_begin;
  }
  if (digit_count == 0) throw std::invalid_argument("invalid stod argument");
  const std::size_t mantissa_end = i;

  // Saturating keeps the sign test in magnitude() right for any line shorter
  // than the cap, which every line that fits in memory is.
  constexpr long long kExponentCap = 1000000000000000LL;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool exponent_negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      exponent_negative = text[j] == '-';
      ++j;
    }
    if (j < text.size() && is_digit(text[j])) {
      for (; j < text.size() && is_digit(text[j]); ++j) {
        if (exponent < kExponentCap) exponent = exponent * 10 + (text[j] - '0');
      }
      if (exponent_negative) exponent = -exponent;
      i = j;
    }
  }

  // The span has been checked against the grammar, so std::from_chars sees
  // exactly the number: unsigned (it rejects a plus sign) and nothing after it.
  double value = 0.0;
  const char* first = text.data() + mantissa_begin;
  const char* last = text.data() + i;
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    const std::string_view mantissa(first, mantissa_end - mantissa_begin);
    if (magnitude(mantissa, exponent) > 0) {
      throw std::out_of_range("stod argument out of range");
    }
    value = 0.0;
  } else if (result.ec != std::errc() || result.ptr != last) {
    // Unreachable for a span that matched the grammar; kept so that a library
    // that disagreed could never yield a half-read number.
    throw std::invalid_argument("invalid stod argument");
  }
  consumed = i;
  return negative ? -value : value;
}

}  // namespace gridsift
