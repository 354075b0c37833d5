#include "pointfile/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pointfile/assertions.h"
#include "pointfile/number_scanners.h"
#include "pointfile/powers_of_ten.h"

namespace gridsift {
namespace {

#if defined(__GNUC__)
#define GRIDSIFT_ALWAYS_INLINE_FORMAT __attribute__((always_inline)) inline
#else
#define GRIDSIFT_ALWAYS_INLINE_FORMAT inline
#endif

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* format_real_exactly(char* first, double value) {
  return std::to_chars(first, first + kFormattedRealRoom, value, std::chars_format::general, 6).ptr;
}

char* format_with_digits(char* first, double value, int digits) {
  return std::to_chars(first, first + kFormattedRealRoom, value, std::chars_format::general, digits)
      .ptr;
}

char* format_fixed(char* first, double value, int decimals) {
  return std::to_chars(first, first + kLongestFixedReal, value, std::chars_format::fixed,
                       std::clamp(decimals, 0, kMaxDecimals))
      .ptr;
}

// The significant digits of a number in scientific notation: those of its
// mantissa without trailing zeros, at least one.
int significant_digits(const char* first, const char* last) {
  const char* const mantissa_end = std::find(first, last, 'e');
  int count = 0;
  int trailing_zeros = 0;
  for (const char* p = first; p < mantissa_end; ++p) {
    if (*p < '0' || *p > '9') continue;
    ++count;
    trailing_zeros = *p == '0' ? trailing_zeros + 1 : 0;
  }
  return std::max(1, count - trailing_zeros);
}

// True when the text reads back, as the tool itself reads reals, as exactly
// `value` (its sign too).
bool reads_back(const char* first, const char* last, double value) {
  const char* p = first;
  double read = 0;
  // Out of range: a rounded-up text beyond the largest real.
  if (scanners::scan_real(p, scanners::Bounds{last, last}, read) != ParseErrorCode::none) {
    return false;
  }
  return p == last && read == value && std::signbit(read) == std::signbit(value);
}

// The shortest text that reads back gives the digit count to start from; the
// correctly rounded text with that many digits can still miss the value (near
// a power of two the values below are closer together than those above), so
// one more digit is tried until one reads back. 17 always does.
char* format_round_trip(char* first, double value) {
  if (!std::isfinite(value)) return format_with_digits(first, value, 17);
  // Scientific: a plain shortest text of a large integer shows all its digits.
  const char* const shortest =
      std::to_chars(first, first + kFormattedRealRoom, value, std::chars_format::scientific).ptr;
  for (int digits = significant_digits(first, shortest);; ++digits) {
    char* const end = format_with_digits(first, value, digits);
    if (digits >= 17 || reads_back(first, end, value)) return end;
  }
}

char* format_real_of(char* out, double value, RealFormat format) {
  return is_six_digits(format) ? format_real(out, value) : format_real(out, value, format);
}

char* append(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The four numbers with `separator` between them.
char* format_fields(char* out, const GridPoint& point, RealFormat format, char separator) {
  out = format_position(out, point.column);
  *out++ = separator;
  out = format_position(out, point.row);
  *out++ = separator;
  out = format_real_of(out, point.third_value, format);
  *out++ = separator;
  return format_real_of(out, point.fourth_value, format);
}

char* format_point_body(char* out, const GridPoint& point, RealFormat format) {
  out = format_position(out, point.column);
  *out++ = ' ';
  out = format_position(out, point.row);
  *out++ = ' ';
  // The default goes straight to its own formatter: one test per point,
  // always decided the same way, so the choice costs next to nothing.
  if (is_six_digits(format)) {
    out = format_real(out, point.third_value);
    *out++ = ' ';
    return format_real(out, point.fourth_value);
  }
  out = format_real(out, point.third_value, format);
  *out++ = ' ';
  return format_real(out, point.fourth_value, format);
}

// magnitude * 10^power in one correctly rounded operation; |power| <= 22.
double scale(double magnitude, int power) {
  return power >= 0 ? magnitude * kExactPowersOfTen[power] : magnitude / kExactPowersOfTen[-power];
}

}  // namespace

char* format_real(char* first, double value, RealFormat format) {
  if (format.fixed) return format_fixed(first, value, format.digits);
  if (format.round_trip) return format_round_trip(first, value);
  if (format.digits == 6) return format_real(first, value);
  return format_with_digits(first, value, std::clamp(format.digits, 1, 17));
}

char* format_position(char* first, double value) {
  // Nearly every position is a whole one; its integer is the one test.
  if (value >= -2147483648.0 && value <= 2147483647.0) {
    const auto whole = static_cast<std::int32_t>(value);
    if (static_cast<double>(whole) == value) {
      return std::to_chars(first, first + kLongestInteger, whole).ptr;
    }
  }
  RealFormat round_trip;
  round_trip.round_trip = true;
  return format_real(first, value, round_trip);
}

namespace {

// The value `text` reads back as, as the tool reads reals; `value` itself
// when it does not read (it then was no finite number to begin with).
double read_back(const char* first, const char* last, double value) {
  const char* p = first;
  double read = 0;
  if (scanners::scan_real(p, scanners::Bounds{last, last}, read) != ParseErrorCode::none) {
    return value;
  }
  return read;
}

// Writes six significant digits `digits` (100000 to 999999) with decimal
// exponent `exponent` (that of the first digit), after a sign when
// `negative`, as %.6g writes them, and returns the end.
char* write_six_digits(char* first, bool negative, std::uint32_t digits, int exponent) {
  // The six digits, then padding: the copies below move eight bytes at a
  // time and let the pointer step over what is not wanted.
  char text[16] = {};
  const std::uint32_t pairs[3] = {digits / 10000, digits / 100 % 100, digits % 100};
  for (std::size_t i = 0; i < 3; ++i) {
    std::memcpy(text + 2 * i, kDigitPairs + std::size_t{2} * pairs[i], 2);
  }
  int length = 6;  // significant digits without trailing zeros
  while (length > 1 && text[length - 1] == '0') --length;

  char* out = first;
  if (negative) *out++ = '-';
  if (exponent >= -4 && exponent < 6) {
    if (exponent < 0) {
      out[0] = '0';
      out[1] = '.';
      std::memset(out + 2, '0', 6);
      out += 1 - exponent;  // "0." and the zeros after the point
      std::memcpy(out, text, 8);
      return out + length;
    }
    std::memcpy(out, text, 8);
    out += exponent + 1;
    if (length > exponent + 1) {
      *out++ = '.';
      std::memcpy(out, text + exponent + 1, 8);
      out += length - exponent - 1;
    }
    return out;
  }
  *out++ = text[0];
  if (length > 1) {
    *out++ = '.';
    std::memcpy(out, text + 1, 8);
    out += length - 1;
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int shown = exponent < 0 ? -exponent : exponent;
  if (shown >= 100) *out++ = static_cast<char>('0' + shown / 100);
  std::memcpy(out, kDigitPairs + std::size_t{2} * static_cast<std::size_t>(shown % 100), 2);
  return out + 2;
}

// format_real's six digits; with a tally, the change the text makes noted
// there: from the six digits and their exponent in one correctly rounded
// operation, or, for the rare values the exact conversion writes, by
// reading the text back.
template <bool kTally>
char* format_six_digits(char* first, double value, RoundingTally* tally) {
  const double magnitude = std::fabs(value);
  // Outside this range the scaling below would need inexact powers of ten.
  if (!(magnitude >= 1e-15 && magnitude <= 1e20)) {
    char* const end = format_real_exactly(first, value);
    if (kTally) {
      const double written = read_back(first, end, value);
      if (written != value) tally->note(std::fabs(written - value));
    }
    return end;
  }

  // The decimal exponent: floor((e2 - 1) * log10(2)) is the exponent or one
  // less, since 2^(e2 - 1) <= magnitude < 2^e2. 78913 / 2^18 = 0.3010292...
  // stands in for log10(2) = 0.3010299...: floor(e * 78913 / 2^18) equals
  // floor(e * log10(2)) for |e| <= 1650 (the estimate Ryu uses: U. Adams,
  // "Ryu: fast float-to-string conversion", PLDI 2018), and |e2| <= 1024
  // here. The checks below would correct an estimate off by one anyway.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binary_exponent = static_cast<int>(bits >> 52) - 1022;  // magnitude is normal
  const int product = (binary_exponent - 1) * 78913;
  int exponent = product >= 0 ? product >> 18 : -((-product + (1 << 18) - 1) >> 18);
  double scaled = scale(magnitude, 5 - exponent);
  if (scaled >= 1e6) {
    ++exponent;
    scaled = scale(magnitude, 5 - exponent);
  } else if (scaled < 1e5) {
    --exponent;
    scaled = scale(magnitude, 5 - exponent);
  }

  // `scaled` is within half an ulp (below 2^-33) of the exact product, so
  // unless its fraction is close to one half, rounding it to an integer gives
  // the same six digits as rounding the exact value. Close cases, exact ties
  // among them, go to the exact conversion.
  const std::uint32_t whole = static_cast<std::uint32_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) < 1e-7) {
    char* const end = format_real_exactly(first, value);
    if (kTally) {
      const double written = read_back(first, end, value);
      if (written != value) tally->note(std::fabs(written - value));
    }
    return end;
  }
  std::uint32_t digits = whole + (fraction > 0.5 ? 1 : 0);
  if (digits >= 1000000) {
    digits /= 10;
    ++exponent;
  }
  if (kTally) {
    // 10^(exponent - 5) is exact here (|exponent - 5| <= 20), and so is the
    // digits' value: one operation gives the text's value correctly rounded.
    const double written = scale(static_cast<double>(digits), exponent - 5);
    if (written != magnitude) tally->note(std::fabs(written - magnitude));
  }

  return write_six_digits(first, std::signbit(value), digits, exponent);
}

}  // namespace

char* format_real(char* first, double value) {
  return format_six_digits<false>(first, value, nullptr);
}

char* format_real(char* first, double value, RoundingTally& tally) {
  return format_six_digits<true>(first, value, &tally);
}

namespace {

// The decimal digits of `digits`, which is not 0: 1 to 20.
GRIDSIFT_ALWAYS_INLINE_FORMAT int digit_count(std::uint64_t digits) {
#if defined(__GNUC__)
  // floor(bits * log10(2)) is the count or one less: 1233 / 2^12 stands in
  // for log10(2) for bit lengths up to 64.
  const int bits = 64 - __builtin_clzll(digits);
  const int at_least = (bits * 1233) >> 12;
  return at_least + (digits >= kIntegerPowersOfTen[at_least] ? 1 : 0);
#else
  int count = 1;
  while (count < 20 && digits >= kIntegerPowersOfTen[count]) ++count;
  return count;
#endif
}

// digits / 10^power and its remainder, power 1 to 9: a division by a
// constant each, which the compiler makes a multiplication.
struct Quotient {
  std::uint64_t quotient;
  std::uint64_t remainder;
};
template <std::uint64_t kDivisor>
Quotient divide(std::uint64_t digits) {
  return Quotient{digits / kDivisor, digits % kDivisor};
}
GRIDSIFT_ALWAYS_INLINE_FORMAT Quotient divide_by_power(std::uint64_t digits, int power) {
  switch (power) {
    case 1:
      return divide<10>(digits);
    case 2:
      return divide<100>(digits);
    case 3:
      return divide<1000>(digits);
    case 4:
      return divide<10000>(digits);
    case 5:
      return divide<100000>(digits);
    case 6:
      return divide<1000000>(digits);
    case 7:
      return divide<10000000>(digits);
    case 8:
      return divide<100000000>(digits);
    default:
      return divide<1000000000>(digits);
  }
}

// The real's digits as one integer, W * 10^|F| + F: below 10^15.
std::uint64_t digits_of(const DecimalReal& real) {
  return real.whole * kIntegerPowersOfTen[real.fraction_digits] + real.fraction;
}

// The double the reader makes of `real`: both operands exact, one correctly
// rounded division.
double value_of(const DecimalReal& real) {
  const double magnitude =
      static_cast<double>(digits_of(real)) / kExactPowersOfTen[real.fraction_digits];
  return real.negative ? -magnitude : magnitude;
}

// 10^-k, each rounded once.
constexpr double kNegativePowersOfTen[] = {1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                           1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};

// A tie at the sixth digit, which the double's own digits decide, and (on
// the text) a carry past the first digit: written from the value.
template <bool kTally>
char* format_through_value(char* first, const DecimalReal& real, RoundingTally* tally) {
  return kTally ? format_real(first, value_of(real), *tally) : format_real(first, value_of(real));
}

// A real with 1 to 5 significant digits before the point, as its text:
// those digits, the point, the 6 - significant digits after it that make
// six, the next ones rounding the last (ties and carries out of this path),
// trailing zeros dropped.
template <bool kTally>
GRIDSIFT_ALWAYS_INLINE_FORMAT char* format_decimal_text(char* first, const DecimalReal& real,
                                                        RoundingTally* tally) {
  const auto significant = static_cast<unsigned>(digit_count(real.whole));  // 1 to 5
  const unsigned keep = 6 - significant;  // digits after the point: 1 to 5
  char* const out = real.negative ? first + 1 : first;
  *first = '-';
  // Up to the sixth digit, in one move: the point is then made a full stop
  // (it may have been a comma), and the bytes after the last digit kept are
  // scribbles.
  std::memcpy(out, real.text + (real.whole_digits - significant), 8);
  out[significant] = '.';
  unsigned length = significant + 1 + real.fraction_digits;
  if (real.fraction_digits > keep) {
    const int dropped = static_cast<int>(real.fraction_digits - keep);
    const Quotient split = divide_by_power(real.fraction, dropped);
    const std::uint64_t half = kIntegerPowersOfTen[dropped] / 2;
    if (split.remainder == half) return format_through_value<kTally>(first, real, tally);
    // Which way a real rounds is anyone's guess: no branch on it below.
    // (Both below 2^63: the difference's sign bit is the comparison.)
    const auto up = static_cast<unsigned>((half - split.remainder) >> 63);
    length = 7;
    if (out[6] == '9' && up != 0) {
      // The carry turns nines into zeros (those after the point are then
      // dropped); past the first digit it would make a seventh.
      int last = 6;
      for (; last >= 0 && (out[last] == '9' || out[last] == '.'); --last) {
        if (out[last] == '9') out[last] = '0';
      }
      if (last < 0) return format_through_value<kTally>(first, real, tally);
      ++out[last];
    } else {
      out[6] = static_cast<char>(out[6] + up);
    }
    if (kTally && split.remainder != 0) {
      // The text is another value, so the double it reads as is another
      // double (see format.h). The change the tally keeps is the doubles'
      // difference, within 2^-52 * 2 * 10^5 < 1e-10 of the texts' exact one,
      // `units` of 10^-|F|: worked out only when it may be the largest.
      const std::uint64_t units =
          split.remainder + up * (kIntegerPowersOfTen[dropped] - 2 * split.remainder);
      const double bound = static_cast<double>(static_cast<std::int64_t>(units)) *
                               kNegativePowersOfTen[real.fraction_digits] * 1.000001 +
                           1e-10;
      if (bound <= tally->largest_change) {
        ++tally->values;
      } else {
        const double magnitude = std::fabs(value_of(real));
        const std::uint64_t six = real.whole * kIntegerPowersOfTen[keep] + split.quotient + up;
        const double written = scale(static_cast<double>(six), -static_cast<int>(keep));
        if (written != magnitude) tally->note(std::fabs(written - magnitude));
      }
    }
  }
  while (out[length - 1] == '0') --length;
  if (out[length - 1] == '.') --length;
  return out + length;
}

template <bool kTally>
char* format_decimal_six(char* first, const DecimalReal& real, RoundingTally* tally) {
  GRIDSIFT_ASSERT(real.whole_digits >= 1 && real.whole_digits + real.fraction_digits <= 15);
  if (real.whole != 0 && real.whole < 100000) {
    return format_decimal_text<kTally>(first, real, tally);
  }
  const std::uint64_t digits = digits_of(real);
  if (digits == 0) {
    // 0 or -0, as the conversion writes them, and no change.
    if (real.negative) *first++ = '-';
    *first = '0';
    return first + 1;
  }
  const int count = digit_count(digits);
  int exponent = count - 1 - static_cast<int>(real.fraction_digits);
  if (count <= 6) {
    // The real's own digits: the double reads back as it (see format.h).
    const auto six = static_cast<std::uint32_t>(digits * kIntegerPowersOfTen[6 - count]);
    return write_six_digits(first, real.negative, six, exponent);
  }
  const Quotient split = divide_by_power(digits, count - 6);
  const std::uint64_t half = kIntegerPowersOfTen[count - 6] / 2;
  if (split.remainder == half) return format_through_value<kTally>(first, real, tally);
  auto six = static_cast<std::uint32_t>(split.quotient) + (split.remainder > half ? 1U : 0U);
  if (six == 1000000) {
    six = 100000;
    ++exponent;
  }
  if (kTally && split.remainder != 0) {
    // As format_real's tally: the text's value and the real's, each one
    // correctly rounded operation away from the exact numbers.
    const double magnitude = std::fabs(value_of(real));
    const double written = scale(static_cast<double>(six), exponent - 5);
    if (written != magnitude) tally->note(std::fabs(written - magnitude));
  }
  return write_six_digits(first, real.negative, six, exponent);
}

// The integer's text without its leading zeros, in one move; the bytes
// after it are scribbles.
GRIDSIFT_ALWAYS_INLINE_FORMAT char* write_integer(char* out, const DecimalInteger& integer) {
  const unsigned significant =
      integer.value == 0 ? 1U : static_cast<unsigned>(digit_count(integer.value));
  std::memcpy(out, integer.text + (integer.digits - significant), 8);
  return out + significant;
}

char* format_decimal_point(char* out, const DecimalPoint& point, RoundingTally* tally) {
  out = write_integer(out, point.column);
  *out++ = ' ';
  out = write_integer(out, point.row);
  *out++ = ' ';
  if (tally != nullptr) {
    out = format_decimal_six<true>(out, point.third, tally);
    *out++ = ' ';
    out = format_decimal_six<true>(out, point.fourth, tally);
  } else {
    out = format_decimal_six<false>(out, point.third, nullptr);
    *out++ = ' ';
    out = format_decimal_six<false>(out, point.fourth, nullptr);
  }
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return out + kLineEnd.size();
}

}  // namespace

char* format_decimal(char* first, const DecimalReal& real) {
  return format_decimal_six<false>(first, real, nullptr);
}

char* format_decimal(char* first, const DecimalReal& real, RoundingTally& tally) {
  return format_decimal_six<true>(first, real, &tally);
}

char* format_point(char* out, const DecimalPoint& point, RoundingTally* tally) {
  return format_decimal_point(out, point, tally);
}

char* format_point(char* out, const GridPoint& point, RealFormat format) {
  out = format_point_body(out, point, format);
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return out + kLineEnd.size();
}

char* format_point(char* out, const GridPoint& point, RoundingTally& tally) {
  out = format_position(out, point.column);
  *out++ = ' ';
  out = format_position(out, point.row);
  *out++ = ' ';
  out = format_real(out, point.third_value, tally);
  *out++ = ' ';
  out = format_real(out, point.fourth_value, tally);
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return out + kLineEnd.size();
}

namespace {

// `text` as the value of an XML attribute in double quotes.
std::string xml_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\n':
        escaped += "&#10;";
        break;
      case '\r':
        escaped += "&#13;";
        break;
      case '\t':
        escaped += "&#9;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// `text` as a JSON string's content; control characters as \u00XX.
std::string json_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      escaped += "\\u00";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The digits of "EPSG:n", or empty when `srs` is not that form.
std::string_view epsg_code(std::string_view srs) {
  constexpr std::string_view kEpsg = "EPSG:";
  if (srs.size() <= kEpsg.size()) return std::string_view();
  for (std::size_t i = 0; i < kEpsg.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(srs[i])) != kEpsg[i]) return std::string_view();
  }
  const std::string_view code = srs.substr(kEpsg.size());
  const bool digits =
      std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? code : std::string_view();
}

// GeoJSON's crs member (as GeoJSON 2008 defines it, and GDAL and QGIS
// read it) for `srs`: an EPSG code as the OGC's URN, WKT as it is.
std::string geojson_crs(std::string_view srs) {
  const std::string_view code = epsg_code(srs);
  const std::string name =
      code.empty() ? json_escaped(srs) : "urn:ogc:def:crs:EPSG::" + std::string(code);
  return R"("crs":{"type":"name","properties":{"name":")" + name + R"("}},)";
}

// The Id written from a field: every byte that XML takes as it is, others
// escaped.
char* append_xml(char* out, std::string_view text) {
  const std::string escaped = xml_escaped(text);
  return append(out, escaped);
}

}  // namespace

bool srs_is_longitude_latitude(std::string_view srs) {
  return epsg_code(srs) == "4326" || srs == "OGC:CRS84";
}

std::string form_head(PointForm form, const FormFrame& frame) {
  const std::string line_end(kLineEnd);
  switch (form) {
    case PointForm::csv:
      return (frame.z ? "pixel,line,x,y,z" : "pixel,line,x,y") + line_end;
    case PointForm::geojson: {
      const std::string crs = frame.srs.empty() || srs_is_longitude_latitude(frame.srs)
                                  ? std::string()
                                  : geojson_crs(frame.srs);
      return R"({"type":"FeatureCollection",)" + crs + R"("features":[)" + line_end;
    }
    case PointForm::aux:
      return "<PAMDataset>" + line_end + "  <GCPList" +
             (frame.srs.empty() ? std::string()
                                : " Projection=\"" + xml_escaped(frame.srs) + "\"") +
             ">" + line_end;
    case PointForm::qgis_points:
      return "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual" + line_end;
    case PointForm::gcp:
    case PointForm::gdal:
      break;
  }
  return std::string();
}

std::string form_tail(PointForm form) {
  const std::string line_end(kLineEnd);
  switch (form) {
    case PointForm::geojson:
      return "]}" + line_end;
    case PointForm::aux:
      return "  </GCPList>" + line_end + "</PAMDataset>" + line_end;
    case PointForm::gcp:
    case PointForm::csv:
    case PointForm::gdal:
    case PointForm::qgis_points:
      break;
  }
  return std::string();
}

char* format_point(char* out, const GridPoint& point, RealFormat format, PointForm form, bool first,
                   bool z, const PointExtras& extras) {
  switch (form) {
    case PointForm::gcp:
      return format_point(out, point, format);
    case PointForm::csv:
      out = format_fields(out, point, format, ',');
      if (z) {
        *out++ = ',';
        out = format_real_of(out, extras.z, format);
      }
      break;
    case PointForm::gdal:
      out = format_fields(append(out, "-gcp "), point, format, ' ');
      if (z) {
        *out++ = ' ';
        out = format_real_of(out, extras.z, format);
      }
      break;
    case PointForm::geojson:
      if (!first) *out++ = ',';
      out = append(out, R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)");
      out = format_real_of(out, point.third_value, format);
      *out++ = ',';
      out = format_real_of(out, point.fourth_value, format);
      if (z) {
        *out++ = ',';
        out = format_real_of(out, extras.z, format);
      }
      out = append(out, R"(]},"properties":{"column":)");
      out = format_position(out, point.column);
      out = append(out, R"(,"row":)");
      out = format_position(out, point.row);
      out = append(out, "}}");
      break;
    case PointForm::aux:
      out = append(out, R"(    <GCP Id=")");
      out = extras.id.empty() ? std::to_chars(out, out + 20, extras.line).ptr
                              : append_xml(out, extras.id.substr(0, kLongestId));
      out = append(out, R"(" Pixel=")");
      out = format_position(out, point.column);
      out = append(out, R"(" Line=")");
      out = format_position(out, point.row);
      out = append(out, R"(" X=")");
      out = format_real_of(out, point.third_value, format);
      out = append(out, R"(" Y=")");
      out = format_real_of(out, point.fourth_value, format);
      if (z) {
        out = append(out, R"(" Z=")");
        out = format_real_of(out, extras.z, format);
      }
      out = append(out, R"("/>)");
      break;
    case PointForm::qgis_points:
      // The map coordinates first; the source's y grows upwards, so a
      // line's is its negative.
      out = format_real_of(out, point.third_value, format);
      *out++ = ',';
      out = format_real_of(out, point.fourth_value, format);
      *out++ = ',';
      out = format_position(out, point.column);
      *out++ = ',';
      out = format_position(out, -point.row);
      out = append(out, ",1,0,0,0");
      break;
  }
  return append(out, kLineEnd);
}

}  // namespace gridsift
