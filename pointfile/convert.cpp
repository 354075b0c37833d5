#include "pointfile/convert.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "pointfile/pointfile.h"
#include "pointfile/powers_of_ten.h"

// Digits are read eight bytes at a time where the byte order allows it: one
// word load finds how many digits follow and their value without a branch per
// digit. Everything else reads byte by byte.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__GNUC__)
#define GRIDSIFT_WORD_DIGITS 1
#else
#define GRIDSIFT_WORD_DIGITS 0
#endif

// Lines are read in 64-byte blocks where SSE2 finds a block's digits and line
// ends at once: on every x86-64 target, unless the build asks for the form
// other CPUs get. Elsewhere they are read one by one.
#if GRIDSIFT_WORD_DIGITS && defined(__SSE2__) && defined(__x86_64__) && \
    !defined(GRIDSIFT_LINE_BY_LINE)
#define GRIDSIFT_BLOCK_LINES 1
#else
#define GRIDSIFT_BLOCK_LINES 0
#endif

#if GRIDSIFT_BLOCK_LINES
#include <emmintrin.h>
#endif

// The scanners are small and called from one place each; inlining them lets
// the position stay in a register across a whole line.
#if defined(__GNUC__)
#define GRIDSIFT_ALWAYS_INLINE __attribute__((always_inline))
#else
#define GRIDSIFT_ALWAYS_INLINE
#endif

namespace gridsift {
namespace {

constexpr std::uint64_t kPowersOfTen[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL,
                                          10000000000000000ULL,
                                          100000000000000000ULL,
                                          1000000000000000000ULL,
                                          10000000000000000000ULL};

#if defined(__SIZEOF_INT128__)
// 5^-k for k = 1 to 22 as 128-bit fixed-point significands, top bit set,
// rounded up: floor(2^(z + 127) / 5^k) + 1 with 2^z the least power of two not
// below 5^k. With them, w / 10^k costs two multiplications instead of a
// division, and the 128-bit product is wide enough to round exactly whenever
// k <= 27.
__extension__ typedef unsigned __int128 Uint128;  // __extension__: a GCC and Clang type

struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};
constexpr Wide kInversePowersOfFive[] = {
    {0, 0},
    {0xCCCCCCCCCCCCCCCCULL, 0xCCCCCCCCCCCCCCCDULL},  // 5^-1
    {0xA3D70A3D70A3D70AULL, 0x3D70A3D70A3D70A4ULL},  // 5^-2
    {0x83126E978D4FDF3BULL, 0x645A1CAC083126EAULL},  // 5^-3
    {0xD1B71758E219652BULL, 0xD3C36113404EA4A9ULL},  // 5^-4
    {0xA7C5AC471B478423ULL, 0x0FCF80DC33721D54ULL},  // 5^-5
    {0x8637BD05AF6C69B5ULL, 0xA63F9A49C2C1B110ULL},  // 5^-6
    {0xD6BF94D5E57A42BCULL, 0x3D32907604691B4DULL},  // 5^-7
    {0xABCC77118461CEFCULL, 0xFDC20D2B36BA7C3EULL},  // 5^-8
    {0x89705F4136B4A597ULL, 0x31680A88F8953031ULL},  // 5^-9
    {0xDBE6FECEBDEDD5BEULL, 0xB573440E5A884D1CULL},  // 5^-10
    {0xAFEBFF0BCB24AAFEULL, 0xF78F69A51539D749ULL},  // 5^-11
    {0x8CBCCC096F5088CBULL, 0xF93F87B7442E45D4ULL},  // 5^-12
    {0xE12E13424BB40E13ULL, 0x2865A5F206B06FBAULL},  // 5^-13
    {0xB424DC35095CD80FULL, 0x538484C19EF38C95ULL},  // 5^-14
    {0x901D7CF73AB0ACD9ULL, 0x0F9D37014BF60A11ULL},  // 5^-15
    {0xE69594BEC44DE15BULL, 0x4C2EBE687989A9B4ULL},  // 5^-16
    {0xB877AA3236A4B449ULL, 0x09BEFEB9FAD487C3ULL},  // 5^-17
    {0x9392EE8E921D5D07ULL, 0x3AFF322E62439FD0ULL},  // 5^-18
    {0xEC1E4A7DB69561A5ULL, 0x2B31E9E3D06C32E6ULL},  // 5^-19
    {0xBCE5086492111AEAULL, 0x88F4BB1CA6BCF585ULL},  // 5^-20
    {0x971DA05074DA7BEEULL, 0xD3F6FC16EBCA5E04ULL},  // 5^-21
    {0xF1C90080BAF72CB1ULL, 0x5324C68B12DD6339ULL},  // 5^-22
};

// The correctly rounded double nearest to digits / 10^k, for digits > 0 and
// 1 <= k <= 22 (so the result is a normal number). The product of the
// normalised digits with the 128-bit significand of 5^-k holds the result's
// 53 bits, a rounding bit, and enough below them to tell exact ties.
inline double divide_by_power_of_ten(std::uint64_t digits, int k) {
  const int q = -k;
  const int leading_zeros = __builtin_clzll(digits);
  const std::uint64_t w = digits << leading_zeros;
  const Uint128 first = static_cast<Uint128>(w) * kInversePowersOfFive[k].high;
  std::uint64_t high = static_cast<std::uint64_t>(first >> 64);
  std::uint64_t low = static_cast<std::uint64_t>(first);
  constexpr std::uint64_t kPrecisionMask = ~std::uint64_t{0} >> 55;
  if ((high & kPrecisionMask) == kPrecisionMask) {
    // The bits below the rounding bit are all ones: the lower half of the
    // significand can carry into them.
    const Uint128 second = static_cast<Uint128>(w) * kInversePowersOfFive[k].low;
    const std::uint64_t carry = static_cast<std::uint64_t>(second >> 64);
    low += carry;
    if (carry > low) ++high;
  }
  const int upper_bit = static_cast<int>(high >> 63);
  const int shift = upper_bit + 64 - 52 - 3;
  std::uint64_t mantissa = high >> shift;
  // floor(q * log2(10)) + 63, then the exponent bias of 1023.
  int power = ((217706 * q) >> 16) + 63 + upper_bit - leading_zeros + 1023;
  // An exact tie can only arise for k <= 4 (5^k must divide the digits and
  // leave no bits behind); it rounds to even, so undo the round-up below.
  if (low <= 1 && q >= -4 && (mantissa & 3) == 1 && (mantissa << shift) == high) {
    mantissa &= ~std::uint64_t{1};
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (std::uint64_t{2} << 52)) {
    mantissa = std::uint64_t{1} << 52;
    ++power;
  }
  mantissa &= ~(std::uint64_t{1} << 52);
  const std::uint64_t bits = mantissa | (static_cast<std::uint64_t>(power) << 52);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
#endif

// Space, or one of \t \n \v \f \r, which are consecutive in every
// execution character set C++ allows.
inline bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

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

constexpr std::size_t kMaxExactDigits = 19;  // 10^19 - 1 < 2^64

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

// How many of the word's bytes, from the first, are decimal digits (0 to 8).
GRIDSIFT_ALWAYS_INLINE inline unsigned leading_digit_count(std::uint64_t word) {
  // Per byte b: b - '0' borrows (sets the high bit) when b < '0', b + 0x46
  // reaches the high bit when b > '9', and b itself has it when b >= 0x80. A
  // borrow or carry out of a non-digit byte can spoil the bytes after it,
  // never those before, so the lowest flagged byte ends the run.
  const std::uint64_t flags =
      ((word - 0x3030303030303030ULL) | (word + 0x4646464646464646ULL) | word) &
      0x8080808080808080ULL;
  return flags == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(flags)) / 8;
}

// The value of the word's first `count` bytes, all digits, 1 <= count <= 8.
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t word_digits_value(std::uint64_t word, unsigned count) {
  // Shift out the bytes after the run; the zero bytes shifted in act as
  // leading zeros, so the usual eight-digit reduction applies.
  std::uint64_t digits = (word - 0x3030303030303030ULL) << (8 * (8 - count));
  digits = digits * 10 + (digits >> 8);
  return (((digits & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
          (((digits >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
         32;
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
    const unsigned count = leading_digit_count(word);
    if (count == 0) break;
    value = value * kPowersOfTen[count] + word_digits_value(word, count);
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
std::uint64_t long_run_value(const char* p, std::size_t length, std::uint64_t limit) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    value = value * 10 + static_cast<unsigned>(p[i] - '0');
    if (value > limit) return limit + 1;
  }
  return value;
}

// Decimal exponent of the leading non-zero digit of a mantissa that is known
// not to be zero, plus the explicit exponent. Only its sign matters: a value
// that std::from_chars finds out of range is either far above 1e300 or far
// below 1e-300, so the sign tells overflow from underflow.
long long magnitude(std::string_view mantissa, long long exponent) {
  long long position = 0;  // power of ten of the digit just before the point
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  const long long leading = static_cast<long long>(point) - 1;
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

// The general conversion, for mantissas with many digits or large exponents.
// `number` is the unsigned number exactly as matched by the grammar, its
// mantissa the first `mantissa_length` characters.
double convert_real_slow(std::string_view number, std::size_t mantissa_length, long long exponent,
                         bool negative) {
  // std::from_chars sees exactly the number: unsigned (it rejects a plus
  // sign) and with nothing after it.
  double value = 0.0;
  const char* const last = number.data() + number.size();
  const std::from_chars_result result = std::from_chars(number.data(), last, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude(number.substr(0, mantissa_length), exponent) > 0) {
      throw std::out_of_range("stod argument out of range");
    }
    value = 0.0;
  } else if (result.ec != std::errc() || result.ptr != last) {
    // Unreachable for a span that matched the grammar; kept so that a library
    // that disagreed could never yield a half-read number.
    throw std::invalid_argument("invalid stod argument");
  }
  return negative ? -value : value;
}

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

  // Saturating keeps the sign test in magnitude() right for any line shorter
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
  if (exact_digits && scale >= -22 && scale <= 22) {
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

#if GRIDSIFT_WORD_DIGITS
// The commonest line, "D S D S [-]D.D S [-]D.D" with runs of 1 to 7 digits,
// any single separators S and no exponents, read without the general
// scanners' loops. Every quick_ function returns false, having changed
// nothing, as soon as the text is in any other form; the general scanners
// then read the line from its start, and give the same result either way.

// whole.fraction with `fraction_digits` digits after the point, at most 14
// digits in all. Such digits and the power of ten are both exact doubles, so
// the one IEEE division rounds correctly; it is also the quickest way here.
GRIDSIFT_ALWAYS_INLINE inline double decimal_value(std::uint64_t whole, std::uint64_t fraction,
                                                   unsigned fraction_digits, bool negative) {
  const std::uint64_t digits = whole * kPowersOfTen[fraction_digits] + fraction;
  const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[fraction_digits];
  return negative ? -magnitude : magnitude;
}

// A run of 1 to 7 digits at p, read in one word; 0 when the run is empty or
// may be longer.
GRIDSIFT_ALWAYS_INLINE inline unsigned quick_run(const char* p, std::uint64_t& value) {
  // The caller has made sure that eight bytes can be loaded here and that the
  // byte at the end of the line is no digit, so no mask is needed: a run
  // cannot reach past the line.
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  const unsigned count = leading_digit_count(word);
  if (count == 0 || count == 8) return 0;
  value = word_digits_value(word, count);
  return count;
}

GRIDSIFT_ALWAYS_INLINE inline bool quick_integer(const char*& p, std::int32_t& value) {
  std::uint64_t digits = 0;
  const unsigned count = quick_run(p, digits);
  if (count == 0) return false;
  value = static_cast<std::int32_t>(digits);  // at most 9999999
  p += count;
  return true;
}

GRIDSIFT_ALWAYS_INLINE inline bool quick_real(const char*& p, Bounds bounds, double& value) {
  const char* q = p;
  const bool negative = q != bounds.end && *q == '-';
  if (negative) ++q;
  std::uint64_t whole = 0;
  const unsigned whole_digits = quick_run(q, whole);
  if (whole_digits == 0) return false;
  q += whole_digits;
  // A decimal comma counts as a point: the loader hands this path lines
  // whose commas it has not replaced yet.
  if (q == bounds.end || (*q != '.' && *q != ',')) return false;
  ++q;
  std::uint64_t fraction = 0;
  const unsigned fraction_digits = quick_run(q, fraction);
  if (fraction_digits == 0) return false;
  q += fraction_digits;
  if (q != bounds.end && (*q == 'e' || *q == 'E')) return false;
  value = decimal_value(whole, fraction, fraction_digits, negative);
  p = q;
  return true;
}

// A separator is any one character, but never a line end: a line that is
// not yet known to end somewhere must not be read across one.
GRIDSIFT_ALWAYS_INLINE inline bool quick_separator(const char*& p, Bounds bounds) {
  if (p == bounds.end || *p == '\n') return false;
  ++p;
  return true;
}

// Returns the position after the fourth number, or nullptr.
GRIDSIFT_ALWAYS_INLINE inline const char* quick_line(const char* p, Bounds bounds,
                                                     GridPoint& point) {
  std::int32_t column = 0;
  std::int32_t row = 0;
  double third = 0;
  double fourth = 0;
  if (!quick_integer(p, column) || !quick_separator(p, bounds)) return nullptr;
  if (!quick_integer(p, row) || !quick_separator(p, bounds)) return nullptr;
  if (!quick_real(p, bounds, third) || !quick_separator(p, bounds)) return nullptr;
  if (!quick_real(p, bounds, fourth)) return nullptr;
  point.column = column;
  point.row = row;
  point.third_value = third;
  point.fourth_value = fourth;
  return p;
}

// quick_line for a line whose end is not yet known: returns the position of
// the LF (or CR LF) that directly follows its fourth number, or nullptr.
GRIDSIFT_ALWAYS_INLINE inline const char* quick_line_and_end(const char* line, const char* data_end,
                                                             GridPoint& point) {
  GridPoint parsed{};
  const char* p = quick_line(line, Bounds{data_end, data_end + 8}, parsed);
  if (p == nullptr) return nullptr;
  if (*p == '\r' && p + 1 <= data_end && p[1] == '\n') ++p;
  if (*p != '\n') return nullptr;
  point = parsed;
  return p;
}
#endif

#if GRIDSIFT_BLOCK_LINES
// Runs of lines in the common form are read block by block: the digits and
// LFs of 64 bytes are found at once, as one bit per byte, and each line is
// then taken apart with bit operations on those masks. Finding where a line
// ends no longer waits on the previous line's loads, and every digit run's
// position is known before its value is read.

constexpr std::ptrdiff_t kBlockSize = 64;

// Bit i stands for byte i of a block.
struct ByteClasses {
  std::uint64_t digits;
  std::uint64_t line_ends;
};

GRIDSIFT_ALWAYS_INLINE inline ByteClasses classify_block(const char* block) {
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i line_end = _mm_set1_epi8('\n');
  ByteClasses classes{0, 0};
  for (std::ptrdiff_t i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    // A digit is a byte whose distance above '0' (modulo 256) is at most 9.
    const __m128i above_zero = _mm_sub_epi8(bytes, zero);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(above_zero, nine), above_zero);
    const auto shift = static_cast<unsigned>(16 * i);
    classes.digits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(digit))} << shift;
    classes.line_ends |= std::uint64_t{static_cast<std::uint16_t>(
                             _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_end)))}
                         << shift;
  }
  return classes;
}

// A digit run as the offsets of its first and last digit in the line.
struct Span {
  unsigned first;
  unsigned last;
};

// The digits of `span` as values 0 to 9, one per byte, the last digit in the
// highest byte and zero bytes before the first: a run of at most 8 digits
// read as an 8-digit number with leading zeros.
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t span_digits(const char* line, Span span) {
  std::uint64_t word = 0;
  std::memcpy(&word, line + span.first, 8);
  return (word - 0x3030303030303030ULL) << (8 * (7 - (span.last - span.first)));
}

// The values of two span_digits words at once, in the low and high 64 bits:
// word_digits_value's reduction, pairs of digits, then fours, then eights.
GRIDSIFT_ALWAYS_INLINE inline __m128i two_values(std::uint64_t low, std::uint64_t high) {
  const __m128i digits = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  const __m128i first_of_pair = _mm_and_si128(digits, _mm_set1_epi16(0x00FF));
  const __m128i pairs =
      _mm_add_epi16(_mm_mullo_epi16(first_of_pair, _mm_set1_epi16(10)), _mm_srli_epi16(digits, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 * a + b
  return _mm_add_epi64(_mm_mul_epu32(fours, _mm_set1_epi64x(10000)), _mm_srli_epi64(fours, 32));
}

GRIDSIFT_ALWAYS_INLINE inline std::uint64_t low_value(__m128i values) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(values));
}

GRIDSIFT_ALWAYS_INLINE inline std::uint64_t high_value(__m128i values) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)));
}

GRIDSIFT_ALWAYS_INLINE inline unsigned span_length(Span span) {
  return span.last - span.first + 1;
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
  const __m128i values = two_values(span_digits(line, whole), span_digits(line, fraction));
  return decimal_value(low_value(values), high_value(values), span_length(fraction), negative);
}

// quick_line_and_end for a line whose first 64 bytes are classified in
// `classes`: takes the same lines, with the same values.
GRIDSIFT_ALWAYS_INLINE inline const char* classified_line(const char* line, ByteClasses classes,
                                                          GridPoint& point) {
  if (classes.line_ends == 0) return nullptr;
  const unsigned end = static_cast<unsigned>(__builtin_ctzll(classes.line_ends));
  const std::uint64_t digits = classes.digits & ((std::uint64_t{1} << end) - 1);
  std::uint64_t firsts = digits & ~(digits << 1);
  std::uint64_t lasts = digits & ~(digits >> 1);
  Span spans[6];
  for (Span& span : spans) {
    if (firsts == 0) return nullptr;
    span.first = static_cast<unsigned>(__builtin_ctzll(firsts));
    span.last = static_cast<unsigned>(__builtin_ctzll(lasts));
    if (span_length(span) > 7) return nullptr;  // runs of 1 to 7 digits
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
  const __m128i integers = two_values(span_digits(line, spans[0]), span_digits(line, spans[1]));
  point.column = static_cast<std::int32_t>(low_value(integers));
  point.row = static_cast<std::int32_t>(high_value(integers));
  point.third_value = span_decimal(line, spans[2], spans[3], third_negative);
  point.fourth_value = span_decimal(line, spans[4], spans[5], fourth_negative);
  return line + end;
}

// Takes common lines from p on into points[count], ... while two whole
// blocks of data remain from the current one; returns where it stopped,
// having set `other_form` if that is before a line in another form.
const char* parse_lines_in_blocks(const char* p, const char* data_end, GridPoint* points,
                                  std::size_t capacity, std::size_t& count, bool& other_form) {
  other_form = false;
  if (data_end - p < 2 * kBlockSize) return p;
  const char* block = p;
  ByteClasses current = classify_block(block);
  ByteClasses next = classify_block(block + kBlockSize);
  unsigned offset = 0;  // of the line in `block`, always below kBlockSize
  while (count < capacity) {
    // The 64 bytes from the line's start: every line in the common form
    // fits, line end included.
    ByteClasses window = current;
    if (offset != 0) {
      window.digits = (current.digits >> offset) | (next.digits << (kBlockSize - offset));
      window.line_ends = (current.line_ends >> offset) | (next.line_ends << (kBlockSize - offset));
    }
    const char* const line_end = classified_line(block + offset, window, points[count]);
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
      next = classify_block(block + kBlockSize);
    }
  }
  return block + offset;
}
#endif

// Drops the one separator character after a number. Mirrors substr(n + 1):
// a number that ends the line leaves no separator to drop.
inline void skip_separator(const char*& p, const char* end) {
  if (p == end) throw std::out_of_range("invalid string position");
  ++p;
}

}  // namespace

std::int32_t convert_integer(std::string_view text, std::size_t& consumed) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const std::int32_t value = scan_integer(p, Bounds{end, end});
  consumed = static_cast<std::size_t>(p - text.data());
  return value;
}

double convert_real(std::string_view text, std::size_t& consumed) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const double value = scan_real(p, Bounds{end, end});
  consumed = static_cast<std::size_t>(p - text.data());
  return value;
}

void parse_point_line_in_buffer(std::string_view line, const char* readable_end, GridPoint& point) {
  const char* p = line.data();
  const char* const end = p + line.size();
  const Bounds bounds{end, readable_end < end ? end : readable_end};
#if GRIDSIFT_WORD_DIGITS
  const bool terminated = end != readable_end && !is_digit(*end);
  if (readable_end - end >= 8 && terminated && quick_line(p, bounds, point) != nullptr) return;
#endif
  // Each field goes to `point` as soon as it is known; `point` is only
  // complete when no exception left this function.
  point.column = scan_integer(p, bounds);
  skip_separator(p, end);
  point.row = scan_integer(p, bounds);
  skip_separator(p, end);
  point.third_value = scan_real(p, bounds);
  skip_separator(p, end);
  point.fourth_value = scan_real(p, bounds);
}

const char* parse_common_lines(const char* first, const char* data_end, GridPoint* points,
                               std::size_t capacity, std::size_t& count) {
  count = 0;
  const char* p = first;
#if GRIDSIFT_WORD_DIGITS
  while (count < capacity && p < data_end) {
    // One line on its own first: after a line in another form the caller
    // comes back for each line, and must not pay for classifying blocks
    // unless the common form has resumed.
    const char* const line_end = quick_line_and_end(p, data_end, points[count]);
    if (line_end == nullptr) break;
    ++count;
    p = line_end + 1;
#if GRIDSIFT_BLOCK_LINES
    bool other_form = false;
    p = parse_lines_in_blocks(p, data_end, points, capacity, count, other_form);
    if (other_form) break;
#endif
  }
#else
  (void)data_end;
  (void)points;
  (void)capacity;
#endif
  return p;
}

GridPoint parse_point_line(std::string_view line) {
  GridPoint point{};
  parse_point_line_in_buffer(line, line.data() + line.size(), point);
  return point;
}

}  // namespace gridsift
