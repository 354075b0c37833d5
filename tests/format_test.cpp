#include "pointfile/format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace gridsift {
namespace {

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
  const char* setting = std::getenv("GRIDSIFT_DIFFERENTIAL_COUNT");
  const long count = setting != nullptr ? std::atol(setting) : 300000;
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

}  // namespace
}  // namespace gridsift
