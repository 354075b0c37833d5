#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "pointfile/number_scanners.h"
#include "testing/points.h"
#include "testing/throwing_conversions.h"

namespace gridsift {
namespace {

using testing_support::bits_of;

struct IntegerCase {
  std::string text;
  std::int32_t value;
  std::size_t consumed;
};

TEST(ConvertInteger, ReadsSignedDigitsAfterWhiteSpaceAndStopsAtTheFirstOtherCharacter) {
  const IntegerCase cases[] = {
      {"0", 0, 1},
      {"42 7", 42, 2},
      {"+17;", 17, 3},
      {"-5x", -5, 2},
      {"-0", 0, 2},
      {" \t\v\f\r\n12", 12, 8},
      {"007", 7, 3},
      {"1e5", 1, 1},
      {"3.9", 3, 1},
      {"2147483647", 2147483647, 10},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), 11},
      {"00000000000000000000000000001", 1, 29},
  };
  for (const IntegerCase& c : cases) {
    std::size_t consumed = 0;
    EXPECT_EQ(convert_integer(c.text, consumed), c.value) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

// The error a conversion of `text` throws, as "type: text", or "accepted".
template <typename Convert>
std::string failure_of(Convert convert, const char* text) {
  std::size_t consumed = 0;
  try {
    convert(text, consumed);
    return "accepted";
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  }
}

TEST(ConvertInteger, FailsWithTheConversionTexts) {
  for (const char* text : {"", "   ", "x1", "+", "-", "+-1", "- 1", ".5", "\t"}) {
    EXPECT_EQ(failure_of(convert_integer, text), "invalid_argument: invalid stoi argument")
        << "'" << text << "'";
  }
  for (const char* text : {"2147483648", "-2147483649", "99999999999999999999999",
                           "-18446744073709551616", "4294967296"}) {
    EXPECT_EQ(failure_of(convert_integer, text), "out_of_range: stoi argument out of range")
        << "'" << text << "'";
  }
}

struct RealCase {
  std::string text;
  double value;
  std::size_t consumed;
};

// Values are compared bit for bit.
void expect_same_bits(double actual, double expected, const std::string& text) {
  EXPECT_EQ(bits_of(actual), bits_of(expected))
      << text << " gave " << actual << ", expected " << expected;
}

TEST(ConvertReal, AcceptsTheDecimalGrammarAndStopsWhereItEnds) {
  const RealCase cases[] = {
      {"5", 5.0, 1},
      {"5.", 5.0, 2},
      {".5", 0.5, 2},
      {"5.5", 5.5, 3},
      {"+1.25", 1.25, 5},
      {"-0", -0.0, 2},
      {"-0.0e0", -0.0, 6},
      {"  \t1.5", 1.5, 6},
      {"1e3", 1000.0, 3},
      {"1E+3", 1000.0, 4},
      {"2.5e-1", 0.25, 6},
      {".5e1", 5.0, 4},
      {"5.e1", 50.0, 4},
      {"1e", 1.0, 1},  // an e without digits is not part of the number
      {"1e+", 1.0, 1},
      {"1e-x", 1.0, 1},
      {"1.5.5", 1.5, 3},  // a second full stop ends the number
      {"0x1p3", 0.0, 1},  // no hexadecimal form: 0, then the x stops it
      {"1,5", 1.0, 1},    // only a normalized line has its commas as full stops
      {"45.0123400 rest", 45.01234, 10},
      {"-11.6362340", -11.636234, 11},
      {"0e999999999999999999999", 0.0, 23},
  };
  for (const RealCase& c : cases) {
    std::size_t consumed = 0;
    expect_same_bits(convert_real(c.text, consumed), c.value, c.text);
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

TEST(ConvertReal, RoundsCorrectlyAtTheHardCases) {
  const double min_subnormal = std::numeric_limits<double>::denorm_min();
  const RealCase cases[] = {
      // Halfway between two doubles: ties go to even, and any digit beyond
      // the halfway point decides upwards.
      {"9007199254740993", 9007199254740992.0, 16},
      {"9007199254740993.00000000000000000000000000000000000000001", 9007199254740994.0, 58},
      {"9007199254740995", 9007199254740996.0, 16},
      {"0.1", 0.1, 3},
      {"1.7976931348623157e308", std::numeric_limits<double>::max(), 22},
      {"1.7976931348623158e308", std::numeric_limits<double>::max(), 22},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min(), 23},
      {"4.9406564584124654e-324", min_subnormal, 23},
      {"2.4703282292062328e-324", min_subnormal, 23},
      // Too small for a double: the nearest value, zero, keeps its sign.
      {"2.4703282292062327e-324", 0.0, 23},
      {"1e-400", 0.0, 6},
      {"-1e-400", -0.0, 7},
      {"1e-99999999999999999999", 0.0, 23},
      {"0.000000000000000000000000000000000000000000001e-300", 0.0, 52},
      // Many digits above the range, scaled down by the exponent.
      {"1000000000000000000000000000000000000000e-340", 1e-301, 45},
  };
  for (const RealCase& c : cases) {
    std::size_t consumed = 0;
    expect_same_bits(convert_real(c.text, consumed), c.value, c.text);
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
  std::size_t consumed = 0;
  const std::string long_mantissa = "1." + std::string(800, '0') + "1";
  expect_same_bits(convert_real(long_mantissa, consumed), 1.0, "1.000...0001");
  EXPECT_EQ(consumed, long_mantissa.size());
}

TEST(ConvertReal, FailsWithTheConversionTexts) {
  for (const char* text : {"", " ", ".", "-", "+.", "e5", ".e5", "inf", "-inf", "infinity", "nan",
                           "NAN", "x", "--1", "+-1"}) {
    EXPECT_EQ(failure_of(convert_real, text), "invalid_argument: invalid stod argument")
        << "'" << text << "'";
  }
  for (const char* text : {"1e309", "-1e309", "1.7976931348623159e308", "1e99999999999999999999",
                           "0.00000000000000000000000001e400"}) {
    EXPECT_EQ(failure_of(convert_real, text), "out_of_range: stod argument out of range")
        << "'" << text << "'";
  }
}

struct SyntaxCase {
  std::string text;
  std::uint64_t digits;
  std::size_t digit_count;
  long long scale;
  bool negative;
  std::size_t begin, mantissa_end, end;  // offsets into text
};

// The grammar alone: what a real's text holds, before any conversion.
TEST(RealSyntax, ReadsDigitsScaleSignAndSpan) {
  const SyntaxCase cases[] = {
      {"-12.5e3x", 125, 3, 2, true, 1, 5, 7},
      {"+.25", 25, 2, -2, false, 1, 4, 4},
      {"7.", 7, 1, 0, false, 0, 2, 2},
      {"0.000 1", 0, 4, -3, false, 0, 5, 5},
      {"3E-2", 3, 1, -2, false, 0, 1, 4},
      {"1e", 1, 1, 0, false, 0, 1, 1},  // an e without digits is not part of the number
      {"1e+x", 1, 1, 0, false, 0, 1, 1},
      {"2.5e+10", 25, 2, 9, false, 0, 3, 7},
      {"1234567890.123456789", 1234567890123456789ULL, 19, -9, false, 0, 20, 20},
      {"-.", 0, 0, 0, true, 1, 2, 2},  // no digit: no number
      {"x", 0, 0, 0, false, 0, 0, 0},
  };
  // With the comma as a point too, as the line readers read: the same record
  // as with a full stop; without, a comma ends the number.
  using scanners::DecimalPoint;
  const SyntaxCase comma_cases[] = {
      {"-12,5e3x", 125, 3, 2, true, 1, 5, 7},
      {"+,25", 25, 2, -2, false, 1, 4, 4},
      {"1,5,5", 15, 2, -1, false, 0, 3, 3},
      {"1.5,5", 15, 2, -1, false, 0, 3, 3},
  };
  for (const SyntaxCase& c : comma_cases) {
    const char* const text = c.text.data();
    const char* const end = text + c.text.size();
    const scanners::RealSyntax number =
        scanners::read_real_syntax<DecimalPoint::full_stop_or_comma>(text, {end, end});
    EXPECT_EQ(number.digits, c.digits) << c.text;
    EXPECT_EQ(number.scale, c.scale) << c.text;
    EXPECT_EQ(number.end - text, static_cast<std::ptrdiff_t>(c.end)) << c.text;
    const scanners::RealSyntax full_stop_only = scanners::read_real_syntax(text, {end, end});
    const std::size_t comma = c.text.find(',');
    if (comma < c.text.find('.')) {
      EXPECT_EQ(full_stop_only.end - text, static_cast<std::ptrdiff_t>(comma)) << c.text;
    }
  }
  for (const SyntaxCase& c : cases) {
    const char* const text = c.text.data();
    const char* const end = text + c.text.size();
    const scanners::RealSyntax number =
        scanners::read_real_syntax(text, scanners::Bounds{end, end});
    EXPECT_EQ(number.digit_count, c.digit_count) << c.text;
    EXPECT_EQ(number.negative, c.negative) << c.text;
    EXPECT_EQ(number.begin - text, static_cast<std::ptrdiff_t>(c.begin)) << c.text;
    EXPECT_EQ(number.mantissa_end - text, static_cast<std::ptrdiff_t>(c.mantissa_end)) << c.text;
    if (c.digit_count == 0) continue;
    EXPECT_EQ(number.digits, c.digits) << c.text;
    EXPECT_EQ(number.scale, c.scale) << c.text;
    EXPECT_EQ(number.end - text, static_cast<std::ptrdiff_t>(c.end)) << c.text;
  }
}

// The conversion alone, on what the grammar found: out of range only above
// the largest double, a signed zero below the smallest.
TEST(RealValue, ConvertsTheGrammarsRecordOrSaysItIsOutOfRange) {
  const struct {
    std::string text;
    ParseErrorCode code;
    double value;
  } cases[] = {
      {"-12.5e3", ParseErrorCode::none, -12500.0},
      {"1.7976931348623157e308", ParseErrorCode::none, std::numeric_limits<double>::max()},
      {"-1e-400", ParseErrorCode::none, -0.0},
      {"1.8e308", ParseErrorCode::out_of_range, 42.0},
      {"-123456789012345678901234567890e300", ParseErrorCode::out_of_range, 42.0},
  };
  for (const auto& c : cases) {
    const char* const end = c.text.data() + c.text.size();
    double value = 42.0;  // what a failed conversion leaves alone
    const scanners::RealSyntax number =
        scanners::read_real_syntax(c.text.data(), scanners::Bounds{end, end});
    EXPECT_EQ(scanners::real_value(number, value), c.code) << c.text;
    expect_same_bits(value, c.value, c.text);
  }
}

}  // namespace
}  // namespace gridsift
