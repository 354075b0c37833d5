#include "pointfile/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "pointfile/number_scanners.h"
#include "pointfile/powers_of_ten.h"

namespace gridsift {
namespace {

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
  out = std::to_chars(out, out + kLongestInteger, point.column).ptr;
  *out++ = separator;
  out = std::to_chars(out, out + kLongestInteger, point.row).ptr;
  *out++ = separator;
  out = format_real_of(out, point.third_value, format);
  *out++ = separator;
  return format_real_of(out, point.fourth_value, format);
}

char* format_point_body(char* out, const GridPoint& point, RealFormat format) {
  out = std::to_chars(out, out + kLongestInteger, point.column).ptr;
  *out++ = ' ';
  out = std::to_chars(out, out + kLongestInteger, point.row).ptr;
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
  if (std::signbit(value)) *out++ = '-';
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

}  // namespace

char* format_real(char* first, double value) {
  return format_six_digits<false>(first, value, nullptr);
}

char* format_real(char* first, double value, RoundingTally& tally) {
  return format_six_digits<true>(first, value, &tally);
}

char* format_point(char* out, const GridPoint& point, RealFormat format) {
  out = format_point_body(out, point, format);
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return out + kLineEnd.size();
}

char* format_point(char* out, const GridPoint& point, RoundingTally& tally) {
  out = std::to_chars(out, out + kLongestInteger, point.column).ptr;
  *out++ = ' ';
  out = std::to_chars(out, out + kLongestInteger, point.row).ptr;
  *out++ = ' ';
  out = format_real(out, point.third_value, tally);
  *out++ = ' ';
  out = format_real(out, point.fourth_value, tally);
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return out + kLineEnd.size();
}

std::string form_head(PointForm form) {
  switch (form) {
    case PointForm::csv:
      return "column,row,x,y" + std::string(kLineEnd);
    case PointForm::geojson:
      return R"({"type":"FeatureCollection","features":[)" + std::string(kLineEnd);
    case PointForm::gcp:
    case PointForm::gdal:
      break;
  }
  return std::string();
}

std::string form_tail(PointForm form) {
  return form == PointForm::geojson ? "]}" + std::string(kLineEnd) : std::string();
}

char* format_point(char* out, const GridPoint& point, RealFormat format, PointForm form,
                   bool first) {
  switch (form) {
    case PointForm::gcp:
      return format_point(out, point, format);
    case PointForm::csv:
      out = format_fields(out, point, format, ',');
      break;
    case PointForm::gdal:
      out = format_fields(append(out, "-gcp "), point, format, ' ');
      break;
    case PointForm::geojson:
      if (!first) *out++ = ',';
      out = append(out, R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)");
      out = format_real_of(out, point.third_value, format);
      *out++ = ',';
      out = format_real_of(out, point.fourth_value, format);
      out = append(out, R"(]},"properties":{"column":)");
      out = std::to_chars(out, out + kLongestInteger, point.column).ptr;
      out = append(out, R"(,"row":)");
      out = std::to_chars(out, out + kLongestInteger, point.row).ptr;
      out = append(out, "}}");
      break;
  }
  return append(out, kLineEnd);
}

}  // namespace gridsift
