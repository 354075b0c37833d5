// The slow paths of the general scanners (pointfile/number_scanners.h).
#include "pointfile/number_scanners.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>

#include "pointfile/assertions.h"

namespace gridsift::scanners {

#if defined(__SIZEOF_INT128__)
namespace {

// The 128-bit division below is the method of D. Lemire, "Number parsing at a
// gigabyte per second", Software: Practice and Experience 51(8), 2021, and of
// N. Mushtak and D. Lemire, "Fast number parsing without fallback", same
// journal, 53(6), 2023, restricted to negative powers of ten.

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
static_assert(std::size(kInversePowersOfFive) == kLargestExactPowerOfTen + 1,
              "one significand for each k the exact fast path divides by");

}  // namespace

// For digits > 0 and 1 <= k <= 22 the result is a normal number. The product
// of the normalised digits with the 128-bit significand of 5^-k holds the result's
// 53 bits, a rounding bit, and enough below them to tell exact ties.
double divide_by_power_of_ten(std::uint64_t digits, int k) {
  GRIDSIFT_ASSERT(digits != 0 && k >= 1 && k <= kLargestExactPowerOfTen);
  constexpr int kLog2TenTimes2To16 = 217706;  // round(log2(10) * 2^16) = 152170 + 65536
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
  // The binary exponent: floor(q * log2(10)) + 63, then the bias of 1023.
  // 217706 / 2^16 = 3.32192... stands in for log2(10) = 3.321928...; the
  // product rounded down equals floor(q * log2(10)) for every -400 < q < 350
  // (checked exhaustively in the papers above), far beyond -22 <= q <= -1.
  int power = ((kLog2TenTimes2To16 * q) >> 16) + 63 + upper_bit - leading_zeros + 1023;
  // An exact tie (the quotient exactly halfway between two doubles) needs
  // digits = (2m + 1) * 5^k * 2^j with 2m + 1 >= 2^53 the odd significand
  // one bit wider than a double's; digits < 2^64 then leaves 5^k < 2^11, so
  // k <= 4. Only then can the low bits be a tie rather than the rounding up
  // of the significand (low <= 1, no bit below the rounding bit): ties go to
  // even, so the round-up below is undone.
  constexpr int kLargestTieK = 4;  // 5^4 = 625 < 2^11 < 5^5
  if (low <= 1 && q >= -kLargestTieK && (mantissa & 3) == 1 && (mantissa << shift) == high) {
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

std::uint64_t long_run_value(const char* p, std::size_t length, std::uint64_t limit) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    value = value * 10 + static_cast<unsigned>(p[i] - '0');
    if (value > limit) return limit + 1;
  }
  return value;
}

namespace {

// Decimal exponent of the leading non-zero digit of a mantissa that is known
// not to be zero, its decimal point at `point` (its size if it has none),
// plus the explicit exponent. Only its sign matters: a value that
// std::from_chars finds out of range is either far above 1e300 or far below
// 1e-300, so the sign tells overflow from underflow.
long long decimal_exponent(std::string_view mantissa, std::size_t point, long long exponent) {
  long long position = 0;  // power of ten of the digit just before the point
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

}  // namespace

ParseErrorCode convert_real_slow(const RealSyntax& number, double& value) {
  GRIDSIFT_ASSERT(number.digit_count > 0);
  // std::from_chars sees exactly the number: unsigned (it rejects a plus
  // sign), with nothing after it, and with a full stop as its point.
  const char* first = number.begin;
  const char* last = number.end;
  std::string with_full_stop;
  if (number.point != nullptr && *number.point != '.') {
    with_full_stop.assign(first, last);
    with_full_stop[static_cast<std::size_t>(number.point - first)] = '.';
    first = with_full_stop.data();
    last = first + with_full_stop.size();
  }
  double magnitude = 0.0;
  const std::from_chars_result result = std::from_chars(first, last, magnitude);
  if (result.ec == std::errc::result_out_of_range) {
    const auto mantissa_length = static_cast<std::size_t>(number.mantissa_end - number.begin);
    const std::size_t point = number.point != nullptr
                                  ? static_cast<std::size_t>(number.point - number.begin)
                                  : mantissa_length;
    if (decimal_exponent(std::string_view(number.begin, mantissa_length), point, number.exponent) >
        0) {
      return ParseErrorCode::out_of_range;
    }
    magnitude = 0.0;
  } else if (result.ec != std::errc() || result.ptr != last) {
    // Unreachable for a span that matched the grammar; kept so that a library
    // that disagreed could never yield a half-read number.
    return ParseErrorCode::not_a_number;
  }
  value = number.negative ? -magnitude : magnitude;
  return ParseErrorCode::none;
}

}  // namespace gridsift::scanners
