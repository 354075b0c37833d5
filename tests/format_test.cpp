#include "pointfile/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "pointfile/powers_of_ten.h"
#include "testing/differential_count.h"
#include "testing/points.h"

namespace gridsift {
namespace {

using testing_support::record;

std::string formatted(double value) {
  char text[32];
  return std::string(text, format_real(text, value));
}

// What a default-formatted stream writes, through the library's exact path.
std::string reference(double value) {
  char text[32];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr);
}

TEST(FormatReal, WritesSixSignificantDigitsInGeneralNotation) {
  const std::pair<double, const char*> cases[] = {
      {45.123456, "45.1235"},
      {987.654321, "987.654"},
      {100.0, "100"},
      {-0.0, "-0"},
      {0.0, "0"},
      {5.1234567e6, "5.12346e+06"},
      {0.00001234, "1.234e-05"},
      {0.0001, "0.0001"},
      {0.00012345678, "0.000123457"},
      {999999.4, "999999"},
      {999999.5, "1e+06"},   // exact tie, rounds to even: 1000000
      {999998.5, "999998"},  // exact tie, rounds to even
      {123456.5, "123456"},
      {123457.5, "123458"},
      {0.5, "0.5"},
      {-11.6362340, "-11.6362"},
      {1e100, "1e+100"},
      {-1.7976931348623157e308, "-1.79769e+308"},
      {4.9406564584124654e-324, "4.94066e-324"},
      {9.9999949999999e-5, "9.99999e-05"},
      {9.9999950000001e-5, "0.0001"},
      {123456789.0, "1.23457e+08"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatted(value), text) << text;
}

// Random doubles of every kind, and decimal values built to sit on or next to
// the rounding point of the sixth digit, must all come out as the exact
// library conversion writes them.
TEST(FormatReal, AgreesWithTheExactConversionOnManyValues) {
  const long count = testing_support::differential_count(300000);
  std::mt19937_64 random(20261216);
  std::uniform_int_distribution<int> decimal_exponent(-20, 24);
  std::uniform_int_distribution<std::int64_t> seven_digits(1000000, 9999999);
  long mismatches = 0;
  for (long i = 0; i < count && mismatches < 10; ++i) {
    double value = 0;
    switch (i % 4) {
      case 0: {  // any bit pattern
        const std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        if (std::isnan(value)) continue;
        break;
      }
      case 1:  // a seven-digit decimal ending in 5: a decimal tie
        value = std::strtod((std::to_string(seven_digits(random) / 10 * 10 + 5) + "e" +
                             std::to_string(decimal_exponent(random)))
                                .c_str(),
                            nullptr);
        break;
      case 2:  // a seven-digit decimal, like the coordinates of a grid
        value =
            static_cast<double>(seven_digits(random)) / 1e7 * static_cast<double>(random() % 1000);
        break;
      default: {  // next to a power of ten
        const double power = std::pow(10.0, decimal_exponent(random));
        value = random() % 2 ? std::nextafter(power, 0.0) : power;
        break;
      }
    }
    if (random() % 2) value = -value;
    const std::string expected = reference(value);
    const std::string actual = formatted(value);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "value " << std::hexfloat << value << " written as " << actual
                    << ", expected " << expected;
    }
  }
}

std::string formatted(double value, RealFormat format) {
  char text[kFormattedRealRoom];
  return std::string(text, format_real(text, value, format));
}

std::string printf_g(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

bool same_bits(double a, double b) {
  std::uint64_t a_bits = 0;
  std::uint64_t b_bits = 0;
  std::memcpy(&a_bits, &a, sizeof a);
  std::memcpy(&b_bits, &b, sizeof b);
  return a_bits == b_bits;
}

// Values where general notation is easy to get wrong: zeros, the ends of the
// range, subnormals, powers of ten and their neighbours, every power of two
// (where the gap to the next value changes), and exact decimal ties at every
// digit count (odd multiples of a power of one half, integers ending in 5).
std::vector<double> edge_values() {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kMinNormal = std::numeric_limits<double>::min();
  constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                1.0 / 3.0,
                                2.0 / 3.0,
                                kMax,
                                -kMax,
                                std::nextafter(kMax, 0.0),
                                kMinNormal,
                                std::nextafter(kMinNormal, 0.0),
                                kMinSubnormal,
                                -kMinSubnormal,
                                3 * kMinSubnormal,
                                1e23,
                                9007199254740993.0,
                                45.123456,
                                -11.636234};
  for (int power = -30; power <= 30; ++power) {
    const double ten = std::pow(10.0, power);
    values.insert(values.end(), {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 1e300)});
  }
  for (int power = -1074; power <= 1023; ++power) values.push_back(std::ldexp(1.0, power));
  std::mt19937_64 random(17);
  for (int k = 1; k <= 24; ++k) {
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t odd = (random() % (std::uint64_t{1} << 24)) | 1;
      values.push_back(std::ldexp(static_cast<double>(odd), -k));
    }
  }
  for (std::uint64_t scale = 10; scale < (std::uint64_t{1} << 53); scale *= 10) {
    const std::uint64_t ending_in_five = random() % scale / 10 * 10 + 5;
    values.push_back(static_cast<double>(ending_in_five));
  }
  return values;
}

// Any bit pattern that is a finite value, and decimals such as grids hold.
std::vector<double> random_values(std::size_t count) {
  std::mt19937_64 random(20261217);
  std::vector<double> values;
  while (values.size() < count) {
    double value = 0;
    if (values.size() % 2 == 0) {
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) continue;
    } else {
      value = static_cast<double>(random() % 100000000000) / 1e7;
    }
    values.push_back(value);
  }
  return values;
}

TEST(FormatRealWithDigits, WritesWhatPrintfWritesForEveryDigitCount) {
  std::vector<double> values = edge_values();
  const std::vector<double> more = random_values(20000);
  values.insert(values.end(), more.begin(), more.end());
  for (int digits = 1; digits <= 17; ++digits) {
    int mismatches = 0;
    for (const double value : values) {
      for (const double signed_value : {value, -value}) {
        const std::string expected = printf_g(signed_value, digits);
        const std::string actual = formatted(signed_value, RealFormat{digits, false});
        if (actual != expected && ++mismatches <= 5) {
          ADD_FAILURE() << "%." << digits << "g of " << std::hexfloat << signed_value
                        << " written as " << actual << ", expected " << expected;
        }
      }
    }
  }
}

// The expected text comes from printf and from_chars alone: the first of
// %.1g, %.2g, ... that reads back as the same bits.
TEST(FormatRealRoundTrip, WritesTheFewestPrintfDigitsThatReadBackExactly) {
  std::vector<double> values = edge_values();
  const std::vector<double> more = random_values(20000);
  values.insert(values.end(), more.begin(), more.end());
  int mismatches = 0;
  for (const double value : values) {
    for (const double signed_value : {value, -value}) {
      std::string expected;
      for (int digits = 1; digits <= 17; ++digits) {
        expected = printf_g(signed_value, digits);
        double read = 0;
        std::from_chars(expected.data(), expected.data() + expected.size(), read);
        if (expected[0] == '-') {
          std::from_chars(expected.data() + 1, expected.data() + expected.size(), read);
          read = -read;
        }
        if (same_bits(read, signed_value)) break;
      }
      const std::string actual = formatted(signed_value, RealFormat{17, true});
      if (actual != expected && ++mismatches <= 5) {
        ADD_FAILURE() << "round trip of " << std::hexfloat << signed_value << " written as "
                      << actual << ", expected " << expected;
      }
    }
  }
}

TEST(FormatRealRoundTrip, NearAPowerOfTwoTakesADigitMoreThanTheShortestText) {
  // 2^-1017: the shortest text that reads back has 16 digits, but printf's
  // 16-digit text is the closer value below, which reads back as another.
  const double value = std::ldexp(1.0, -1017);
  char shortest[kFormattedRealRoom];
  EXPECT_EQ(std::string(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr),
            "7.120236347223045e-307");
  EXPECT_EQ(printf_g(value, 16), "7.120236347223044e-307");
  EXPECT_EQ(formatted(value, RealFormat{17, true}), "7.1202363472230444e-307");
}

std::string printf_f(double value, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Fixed notation prints every digit before the point, 309 of them for the
// largest values, and rounds exact ties (odd multiples of powers of one half)
// to even: both are where a formatter built on scaling goes wrong.
TEST(FormatRealFixed, WritesWhatPrintfWritesForEveryDecimalCount) {
  std::vector<double> values = edge_values();
  const std::vector<double> more = random_values(5000);
  values.insert(values.end(), more.begin(), more.end());
  for (int decimals = 0; decimals <= kMaxDecimals; ++decimals) {
    int mismatches = 0;
    const RealFormat format{decimals, false, true};
    for (const double value : values) {
      for (const double signed_value : {value, -value}) {
        char text[kLongestFixedReal];
        const std::string actual(text, format_real(text, signed_value, format));
        const std::string expected = printf_f(signed_value, decimals);
        if (actual != expected && ++mismatches <= 5) {
          ADD_FAILURE() << "%." << decimals << "f of " << std::hexfloat << signed_value
                        << " written as " << actual << ", expected " << expected;
        }
      }
    }
  }
}

TEST(FormatRealFixed, WritesTheCasesUsersMeet) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {5398755.25, 3, "5398755.250"},  // a projected coordinate, in metres
      {5398755.25, 1, "5398755.2"},    // exact tie: to even
      {5398755.35, 1, "5398755.3"},    // 5398755.3499999996...: below the tie
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},
      {0.0, 0, "0"},
      {1e22, 1, "10000000000000000000000.0"},
      {4.9406564584124654e-324, 17, "0.00000000000000000"},
  };
  for (const Case& c : cases) {
    char text[kLongestFixedReal];
    EXPECT_EQ(std::string(text, format_real(text, c.value, RealFormat{c.decimals, false, true})),
              c.text)
        << c.text;
  }
  // The longest text there is fits the room the header promises.
  char text[kLongestFixedReal];
  const char* end =
      format_real(text, -std::numeric_limits<double>::max(), RealFormat{kMaxDecimals, false, true});
  EXPECT_EQ(end - text, kLongestFixedReal);
  // The longest position: negative, 17 significant digits, a 3-digit exponent.
  GridPoint widest =
      record(-std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
             -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max());
  std::vector<char> line(max_point_text(RealFormat{kMaxDecimals, false, true}));
  EXPECT_EQ(format_point(line.data(), widest, RealFormat{kMaxDecimals, false, true}) - line.data(),
            static_cast<std::ptrdiff_t>(line.size()));
}

struct WriteCase {
  GridPoint point;
  std::string line;
};

// A point's line as format_point writes it, its line end shown as LF.
std::string point_line(const GridPoint& point) {
  char text[kMaxPointText];
  const std::string written(text, format_point(text, point));
  const std::size_t body = written.size() - kLineEnd.size();
  EXPECT_EQ(written.substr(body), kLineEnd);
  return written.substr(0, body) + "\n";
}

TEST(FormatPoint, WritesPlainIntegersAndSixSignificantDigits) {
  const WriteCase cases[] = {
      {record(12, 3, 45.123456, 987.654321), "12 3 45.1235 987.654\n"},
      {record(0, 0, 1.5, 2.5), "0 0 1.5 2.5\n"},
      {record(-1, 10, 100.0, -0.0), "-1 10 100 -0\n"},
      {record(1, 2, 5.1234567e6, 0.00001234), "1 2 5.12346e+06 1.234e-05\n"},
      {record(INT32_MIN, INT32_MAX, 999999.5, 0.0001), "-2147483648 2147483647 1e+06 0.0001\n"},
      {record(0, 0, 123456.4, 1e100), "0 0 123456 1e+100\n"},
      {record(0, 0, -1.7976931348623157e308, 4.9406564584124654e-324),
       "0 0 -1.79769e+308 4.94066e-324\n"},
      {record(0, 0, 45.0123400, -11.6362340), "0 0 45.0123 -11.6362\n"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(point_line(c.point), c.line);
}

// A real's text "[-]W.F" (or "[-]W") as the line readers give it to
// format_decimal; `text` holds 8 bytes more after it, which are read.
DecimalReal decimal(const std::string& text, std::size_t length) {
  DecimalReal real;
  std::size_t i = 0;
  if (text[i] == '-') {
    real.negative = true;
    ++i;
  }
  real.text = text.data() + i;
  real.whole_digits = 0;
  std::uint64_t* value = &real.whole;
  for (; i < length; ++i) {
    if (text[i] == '.' || text[i] == ',') {
      value = &real.fraction;
      continue;
    }
    *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
    ++(value == &real.whole ? real.whole_digits : real.fraction_digits);
  }
  return real;
}

// A real's text with 8 bytes that are no digits after it.
std::string padded(const std::string& text) {
  return text + "\n\n\n\n\n\n\n\n";
}

double value_of(const DecimalReal& real) {
  const double magnitude =
      static_cast<double>(real.whole * kIntegerPowersOfTen[real.fraction_digits] + real.fraction) /
      kExactPowersOfTen[real.fraction_digits];
  return real.negative ? -magnitude : magnitude;
}

// format_decimal against format_real of the value the real reads as: the
// same text and the same tally (which is carried from real to real, as a
// run carries it), or a message saying how they differ.
std::string compare_with_format_real(const std::string& text, std::size_t length,
                                     RoundingTally& expected_tally, RoundingTally& actual_tally) {
  const DecimalReal real = decimal(text, length);
  const double value = value_of(real);
  char expected[kFormattedRealRoom];
  char actual[kFormattedRealRoom];
  char untallied[kFormattedRealRoom];
  const std::string expected_text(expected, format_real(expected, value, expected_tally));
  const std::string actual_text(actual, format_decimal(actual, real, actual_tally));
  const std::string untallied_text(untallied, format_decimal(untallied, real));
  if (actual_text == expected_text && untallied_text == expected_text &&
      actual_tally.values == expected_tally.values &&
      same_bits(actual_tally.largest_change, expected_tally.largest_change)) {
    return std::string();
  }
  return text.substr(0, length) + " written as " + actual_text + " (" + untallied_text +
         " untallied), tally " + std::to_string(actual_tally.values) + " up to " +
         std::to_string(actual_tally.largest_change) + "; format_real writes " + expected_text +
         ", tally " + std::to_string(expected_tally.values) + " up to " +
         std::to_string(expected_tally.largest_change);
}

TEST(FormatDecimal, WritesWhatFormatRealWritesOfTheValueRead) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"45.0018264", "45.0018"},
      {"-11.6006088", "-11.6006"},
      {"0.0", "0"},
      {"-0.0", "-0"},
      {"-000.0000000", "-0"},
      {"0012.5000", "12.5"},
      {"5.0000000", "5"},
      {"7", "7"},
      {"100.0", "100"},
      {"12345.6", "12345.6"},
      {"100000.0", "100000"},
      {"999999.0", "999999"},
      {"999999.4", "999999"},
      {"999999.5", "1e+06"},
      {"9999999.0", "1e+07"},
      {"1234567.0", "1.23457e+06"},
      {"1234567.1234567", "1.23457e+06"},
      {"9.9999949", "9.99999"},
      {"9.9999951", "10"},
      {"-9.9999950", "-10"},
      {"19.9999951", "20"},
      {"0019.0999951", "19.1"},
      {"99999.96", "100000"},
      // Ties in the decimal text: the double, a little above or below, or
      // exactly on it (then to even), decides.
      {"123456.5", "123456"},
      {"123457.5", "123458"},
      {"1.2345650", "1.23456"},
      {"0.1234565", "0.123456"},
      {"-45.0018265", "-45.0018"},
      {"2.000005", "2"},
      {"2.000015", "2.00001"},
      {"0.0001", "0.0001"},
      {"0.0000999999", "9.99999e-05"},
      {"0.00009999995", "0.0001"},
      {"0.00009999996", "0.0001"},
      {"0.0000001", "1e-07"},
      {"0.00012345678", "0.000123457"},
      {"0.00000000000001", "1e-14"},
      {"999999999999999", "1e+15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = padded(c.text);
    const std::size_t length = std::strlen(c.text);
    char written[kFormattedRealRoom];
    EXPECT_EQ(std::string(written, format_decimal(written, decimal(text, length))), c.written);
    RoundingTally expected_tally;
    RoundingTally actual_tally;
    EXPECT_EQ(compare_with_format_real(text, length, expected_tally, actual_tally), "");
  }
}

// Random reals of the kinds grids hold, and reals whose digits after the
// sixth sit on or next to a half unit, carry into a new digit, or cross the
// bounds of the exponent form; up to 15 digits, leading zeros included,
// split into W and F anywhere. The tallies run on over 64 reals at a time,
// so that both the reals that may change the largest change and those that
// cannot are met.
TEST(FormatDecimal, AgreesWithFormatRealOnManyReals) {
  const long count = testing_support::differential_count(4000000);
  std::mt19937_64 random(20261218);
  long mismatches = 0;
  RoundingTally expected_tally;
  RoundingTally actual_tally;
  for (long i = 0; i < count && mismatches < 10; ++i) {
    if (i % 64 == 0) expected_tally = actual_tally = RoundingTally{};
    std::uint64_t digits = 0;
    unsigned length = 1 + static_cast<unsigned>(random() % 15);  // digits with leading zeros
    unsigned whole_digits = 1 + static_cast<unsigned>(random() % length);
    switch (i % 4) {
      case 0:  // W.F with 1 to 7 digits each, as in a line in the common form
        whole_digits = 1 + static_cast<unsigned>(random() % 7);
        length = whole_digits + 1 + static_cast<unsigned>(random() % 7);
        digits = random() % kIntegerPowersOfTen[length];
        break;
      case 1: {  // six digits, then a half unit or a few units off it
        const unsigned below = 1 + static_cast<unsigned>(random() % 9);
        const std::uint64_t six = random() % 4 == 0 ? 999999 : 100000 + random() % 900000;
        const std::uint64_t half = kIntegerPowersOfTen[below] / 2;
        const std::uint64_t off = random() % 4;
        digits = six * kIntegerPowersOfTen[below] + (random() % 2 ? half + off : half - off);
        length = std::max(length, 6 + below);
        whole_digits = 1 + static_cast<unsigned>(random() % length);
        break;
      }
      case 2:  // a power of ten, or the largest digits below it
        digits = random() % 2 ? kIntegerPowersOfTen[random() % length]
                              : kIntegerPowersOfTen[1 + random() % length] - (1 + random() % 3);
        break;
      default:  // any digits
        digits = random() % kIntegerPowersOfTen[length];
        break;
    }
    std::string number = std::to_string(digits);
    number.insert(0, length - number.size(), '0');
    if (whole_digits < length) number.insert(whole_digits, random() % 2 ? "." : ",");
    if (random() % 2 == 0) number.insert(0, "-");
    const std::string difference =
        compare_with_format_real(padded(number), number.size(), expected_tally, actual_tally);
    if (!difference.empty()) {
      ++mismatches;
      ADD_FAILURE() << difference;
    }
  }
}

TEST(FormatPoint, WritesAPointFromItsDigitsAsFromItsValues) {
  const std::string third = padded("45.0018264");
  const std::string fourth = padded("-0.0");
  const std::string column = padded("01234567");
  const std::string row = padded("000");
  DecimalPoint point;
  point.column = DecimalInteger{column.data(), 1234567, 8};
  point.row = DecimalInteger{row.data(), 0, 3};
  point.third = decimal(third, 10);
  point.fourth = decimal(fourth, 4);
  char text[kMaxPointText];
  RoundingTally tally;
  const std::string written(text, format_point(text, point, &tally));
  RoundingTally expected_tally;
  const std::string expected(
      text, format_point(text, record(1234567, 0, value_of(point.third), -0.0), expected_tally));
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written, "1234567 0 45.0018 -0" + std::string(kLineEnd));
  EXPECT_EQ(tally.values, 1U);
  EXPECT_TRUE(same_bits(tally.largest_change, expected_tally.largest_change));
  EXPECT_EQ(std::string(text, format_point(text, point, nullptr)), expected);
}

// A locale that writes numbers the German way: decimal comma, grouped thousands.
struct GermanNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(FormatPoint, IgnoresTheGlobalLocale) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new GermanNumbers));
  const std::string line = point_line(record(1234567, 2, 1234.5, 0.25));
  std::locale::global(previous);
  EXPECT_EQ(line, "1234567 2 1234.5 0.25\n");
}

}  // namespace
}  // namespace gridsift
