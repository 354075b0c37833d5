// The line parser against reference conversions built on std::strtol and
// std::strtod, over random and adversarial texts: the same record, or the same
// error with the same text. GRIDSIFT_DIFFERENTIAL_COUNT sets how many lines
// each test tries (a longer run than the default, for example).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel_tiers.h"
#include "pipeline/pipeline.h"
#include "pointfile/line_reader.h"
#include "testing/differential_count.h"
#include "testing/in_memory.h"
#include "testing/reference_conversions.h"
#include "testing/throwing_conversions.h"

namespace gridsift {
namespace {

using DifferentialOnEveryTier = testing_support::OnEveryKernelTier;

using reference::outcome;
using reference::reference_line;
using reference::reference_real;

using testing_support::differential_count;

// Random pieces of lines, weighted towards the texts where conversions go wrong.
struct TextMaker {
  std::mt19937_64 random{20261216};

  int below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + below(10));
    return text;
  }

  std::string sign() {
    const int k = below(6);
    return k == 0 ? "-" : k == 1 ? "+" : "";
  }

  std::string space() {
    static const char* const kSpaces[] = {"", "", "", " ", "  ", "\t", " \t\v\f\r"};
    return kSpaces[below(7)];
  }

  std::string integer() {
    switch (below(5)) {
      case 0:
        return sign() + digits(1 + below(5));
      case 1:
        return sign() + digits(10 + below(11));  // around the 32-bit limits and beyond
      case 2: {
        static const char* const kEdges[] = {
            "2147483647", "2147483648", "-2147483648", "-2147483649", "0000000000002147483647",
            "4294967296", "-0",         "+0"};
        return kEdges[below(8)];
      }
      case 3:
        return std::to_string(static_cast<int>(random()));
      default:
        return sign() + digits(below(3));  // sometimes no digits at all
    }
  }

  // The exact decimal expansion of the midpoint between a double and the next.
  std::string halfway() {
    double value = 0;
    do {
      const std::uint64_t bits = random() & 0x7FFFFFFFFFFFFFFFULL;
      std::memcpy(&value, &bits, sizeof value);
    } while (!std::isfinite(value) || value == std::numeric_limits<double>::max());
    const long double middle = (static_cast<long double>(value) +
                                static_cast<long double>(std::nextafter(value, HUGE_VAL))) /
                               2;
    char text[1200];
    std::snprintf(text, sizeof text, "%.800Le", middle);
    std::string exact = text;
    // Trim the zeros after the last significant digit, keep the exponent.
    const std::size_t e = exact.find('e');
    std::string mantissa = exact.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    switch (below(3)) {
      case 0:
        break;  // exactly halfway
      case 1:
        mantissa += (mantissa.find('.') == std::string::npos ? ".0" : "") + std::string("1");
        break;  // just above
      default:
        if (mantissa.size() > 3) mantissa.pop_back();  // just below (or above, by digit)
    }
    return mantissa + exact.substr(e);
  }

  // Up to 19 digits with the point anywhere in them or up to 22 places
  // before them: the range of the fast conversions.
  std::string short_decimal() {
    std::string text = digits(1 + below(19));
    const int places = below(23);
    if (places >= static_cast<int>(text.size())) {
      text = "0." + std::string(static_cast<std::size_t>(places) - text.size(), '0') + text;
    } else {
      text.insert(text.size() - static_cast<std::size_t>(places), ".");
    }
    return text;
  }

  // An integer halfway between two doubles (odd, between 2^53 and 2^54),
  // written with trailing zeros after a decimal point.
  std::string integer_tie() {
    const std::uint64_t odd = (std::uint64_t{1} << 53) + (random() % (std::uint64_t{1} << 53) | 1);
    return std::to_string(odd) + "." + std::string(static_cast<std::size_t>(below(4)), '0');
  }

  std::string real() {
    switch (below(13)) {
      case 10:
      case 11:
        return sign() + short_decimal();
      case 12:
        return sign() + integer_tie();
      case 0:
        return sign() + digits(1 + below(3)) + "." + digits(7);
      case 1:
        return sign() + digits(below(4)) + (below(2) ? "." : "") + digits(below(4));
      case 2:  // long mantissas
        return sign() + digits(1 + below(40)) + "." + digits(20 + below(780));
      case 3:  // exponents near the limits, subnormals among them
        return sign() + digits(1 + below(3)) + "." + digits(below(20)) + (below(2) ? "e" : "E") +
               (below(2) ? "-" : "+") + std::to_string(290 + below(50));
      case 4:
        return sign() + halfway();
      case 5: {
        static const char* const kForms[] = {"inf",
                                             "-inf",
                                             "nan",
                                             "NaN",
                                             "infinity",
                                             "0x1p3",
                                             "0X1.8",
                                             "1e",
                                             "1e+",
                                             "1e-x",
                                             ".",
                                             "-.",
                                             ".e1",
                                             "5.",
                                             ".5",
                                             "1.5.5",
                                             "1e99999999999999999999",
                                             "1e-99999999999",
                                             "4.9406564584124654e-324",
                                             "2.4703282292062327e-324",
                                             "2.4703282292062328e-324",
                                             "1.7976931348623157e308",
                                             "1.7976931348623159e308",
                                             "0e999999999"};
        return kForms[below(24)];
      }
      case 6:  // many leading zeros
        return sign() + std::string(static_cast<std::size_t>(below(30)), '0') +
               (below(2) ? "." : "") + std::string(static_cast<std::size_t>(below(30)), '0') +
               digits(1 + below(25)) + (below(2) ? "e" + sign() + digits(1 + below(3)) : "");
      case 7:  // exactly at the limits of the fast path
        return sign() + digits(15 + below(6)) + "e" + sign() + std::to_string(below(30));
      case 8:
        return sign() + digits(1 + below(20)) + "e" + sign() + digits(1 + below(3));
      default:
        return sign() + digits(1 + below(8)) + (below(2) ? "," : ".") + digits(below(9));
    }
  }

  std::string separator() {
    static const char* const kSeparators[] = {" ", " ", " ", "\t", ";", ",", ".", "-", "e", "x"};
    return kSeparators[below(10)];
  }

  // Lines in the fast path's form or a small step outside it: runs of 1 to 7
  // digits against 8 or none, one separator against two, a sign or an
  // exponent where it takes none, a CR before the line end or not.
  std::string near_common_line(bool& common) {
    common = true;
    const auto run = [&](int usual_most) {
      const int n = below(16);
      if (n == 0 || n > usual_most) common = false;
      return digits(n == 0 ? 0 : n > usual_most ? 8 : n);
    };
    // The form's separators are plain ones; any other byte the general
    // reader drops is a loose separator (and after a real an e starts its
    // exponent).
    const auto gap = [&] {
      static const char* const kGaps[] = {" ", " ", " ", "\t", ";",  "\r", ":",  "|",
                                          "e", "x", "O", "-",  "  ", " +", " ;", ";x"};
      const int k = below(16);
      if (k >= 8) common = false;
      return std::string(kGaps[k]);
    };
    const auto decimal = [&] {
      std::string text = below(2) ? "-" : "";
      // Now and then a byte other than a point where the point goes.
      static const char* const kPoints[] = {".", ".", ".", ",", ",", ";", " ", "-", "e", "E"};
      const int point = below(below(6) == 0 ? 10 : 5);
      if (point >= 5) common = false;
      text += run(7) + kPoints[point] + run(7);
      if (below(20) == 0) {
        static const char* const kExponents[] = {"e1", "E-2", "e+3", "e", "e-"};
        text += kExponents[below(5)];
        common = false;
      }
      return text;
    };
    std::string text = run(7) + gap() + run(7) + gap() + decimal() + gap() + decimal();
    if (below(4) == 0) text += '\r';
    if (below(20) == 0) {
      text += " ";
      common = false;
    }
    return text;
  }

  // A column or row: an integer, as most files have them, or any real.
  std::string position() { return below(3) == 0 ? real() : integer(); }

  std::string line() {
    std::string text = space() + position() + separator() + space() + position() + separator() +
                       space() + real() + separator() + space() + real();
    switch (below(8)) {
      case 0:
        text += " trailing text";
        break;
      case 1:
        text += separator();
        break;
      case 2:
        text.resize(static_cast<std::size_t>(below(static_cast<int>(text.size()) + 1)));
        break;
      case 3:
        text += '\r';  // a Windows line end, once the LF follows
        break;
      default:
        break;
    }
    return text;
  }
};

// The reference is only as good as the C library's strtod.
#ifdef _WIN32
#define SKIP_WITHOUT_TRUSTED_STRTOD() \
  GTEST_SKIP() << "MinGW's strtod is no trustworthy reference; these run on Linux"
#else
#define SKIP_WITHOUT_TRUSTED_STRTOD() (void)0
#endif

// Runs `count` random cases, each a check that returns an AssertionResult,
// and reports the failures, up to 20 of them.
template <typename Check>
void check_cases(long count, Check check) {
  long failures = 0;
  for (long i = 0; i < count && failures < 20; ++i) {
    const ::testing::AssertionResult result = check();
    if (!result) {
      ++failures;
      ADD_FAILURE() << result.message();
    }
  }
}

// Whether every entry point of the parser gives the reference's outcome for
// `line`; both forms of the fast path must also take the same lines.
::testing::AssertionResult parses_like_the_reference(const std::string& line,
                                                     const reference::ParserOutcomes& actual) {
  const std::string expected = outcome([&] { return reference_line(line); });
  const bool fast_agrees =
      (actual.fast == expected || actual.fast == reference::kLeftToGeneralPath) &&
      actual.in_blocks == actual.fast;
  if (actual.direct == expected && actual.in_buffer == expected && fast_agrees &&
      actual.scan_disagrees.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "line '" << line << "'\n  parser:    " << actual.direct
         << "\n  in buffer: " << actual.in_buffer << "\n  fast path: " << actual.fast
         << "\n  in blocks: " << actual.in_blocks << "\n  scanned:   " << actual.scan_disagrees
         << "\n  reference: " << expected;
}

TEST(Differential, LineParserMatchesTheReferenceConversions) {
  SKIP_WITHOUT_TRUSTED_STRTOD();
  TextMaker maker;
  check_cases(differential_count(200000), [&] {
    const std::string line = maker.line();
    return parses_like_the_reference(line, reference::parse_every_way(line));
  });
}

// The fast path sees few of the texts above; these stay at its edges, on
// every kernel tier. It must
// also take every line in its form, or the data path loses its speed unnoticed.
TEST_P(DifferentialOnEveryTier, FastPathMatchesTheReferenceAtItsEdges) {
  SKIP_WITHOUT_TRUSTED_STRTOD();
  TextMaker maker;
  check_cases(differential_count(200000), [&]() -> ::testing::AssertionResult {
    bool common = false;
    const std::string line = maker.near_common_line(common);
    const reference::ParserOutcomes actual = reference::parse_every_way(line);
    const ::testing::AssertionResult result = parses_like_the_reference(line, actual);
    const bool taken = actual.fast != reference::kLeftToGeneralPath;
    if (!result || taken == common) return result;
    return ::testing::AssertionFailure()
           << "line '" << line << "' " << (taken ? "taken by" : "left by") << " the fast path";
  });
}

// A real conversion's value and stopping point, or its error text.
template <typename Convert>
std::string conversion_outcome(Convert convert, const std::string& text) {
  try {
    std::size_t consumed = 0;
    const double value = convert(text, consumed);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a at %zu", value, consumed);
    return buffer;
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The conversions on their own also stop where the reference stops.
TEST(Differential, RealConversionStopsWhereTheReferenceStops) {
  SKIP_WITHOUT_TRUSTED_STRTOD();
  TextMaker maker;
  check_cases(differential_count(200000), [&]() -> ::testing::AssertionResult {
    const std::string text = maker.space() + maker.real() + maker.separator() + "9";
    const std::string expected = conversion_outcome(reference_real, text);
    const std::string actual = conversion_outcome(convert_real, text);
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "text '" << text << "': " << actual << ", reference " << expected;
  });
}

GRIDSIFT_ON_EVERY_KERNEL_TIER(DifferentialOnEveryTier);

// Random grids whose positions are reals (fractions, negative and non-zero
// first columns, exponents), their rows ragged now and then, thinned by the
// data path on one thread and several, in blocks small and large, against a
// reference written out plainly here: each line split at white space, , or ;
// and its numbers read by strtod, the row width as the index of the first
// later line whose column equals the first's, the kept points formatted by
// printf: a whole position as an integer, any other with the fewest digits
// that read back, the reals with %g.
struct RealGrid {
  std::mt19937_64 random{20261218};

  int below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  // value / 10^scale as a decimal text, in one of the forms a file may use.
  std::string decimal(long long value, int scale) {
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    if (scale > 0) {
      if (static_cast<int>(digits.size()) <= scale) {
        digits.insert(0, static_cast<std::size_t>(scale + 1) - digits.size(), '0');
      }
      digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    }
    std::string text = (negative ? "-" : below(8) == 0 ? "+" : "") + digits;
    switch (below(6)) {
      case 0:  // the same number with an exponent: its point moved left
        if (scale == 0 && digits.size() > 1) {
          return (negative ? "-" : "") + digits.substr(0, 1) + "." + digits.substr(1) + "e" +
                 std::to_string(digits.size() - 1);
        }
        return text;
      case 1:
        return scale == 0 ? text + ".0" : text + "0";  // a whole number or a trailing zero
      default:
        return text;
    }
  }

  struct Grid {
    std::string text;
    std::uint64_t row_step = 1;
    std::uint64_t column_step = 1;
  };

  Grid make() {
    static const long long kStarts[] = {0, 5, 100, -7, 1225, -50, 3};
    static const long long kSpacings[] = {10, 100, 5, 25, 1, 1000};
    const int scale = below(4);  // digits after the point of the positions
    const long long first = kStarts[below(7)] * (below(2) == 0 ? 1 : 10);
    const long long spacing = kSpacings[below(6)];
    const long long row_first = kStarts[below(7)];
    const int width = 1 + below(9);
    const int rows = below(7);
    const char* const separator = below(4) == 0 ? ";" : below(3) == 0 ? "," : below(2) ? " " : "\t";
    Grid grid;
    grid.row_step = 1 + static_cast<std::uint64_t>(below(3));
    grid.column_step = 1 + static_cast<std::uint64_t>(below(3));
    // After a comma a real with no point of its own would take the comma
    // for its decimal point.
    const int least_real_scale = *separator == ',' ? 1 : 0;
    for (int r = 0; r <= rows; ++r) {
      // The last row incomplete, some rows cut short or run long.
      int points = r == rows ? below(width + 1) : width;
      if (below(12) == 0) points = below(width + 3);
      for (int c = 0; c < points; ++c) {
        grid.text += decimal(first + c * spacing, scale) + separator +
                     decimal(row_first + r * spacing, scale) + separator +
                     decimal(below(2000000) - 1000000, least_real_scale + below(6)) + separator +
                     decimal(below(2000000) - 1000000, least_real_scale + below(6)) +
                     (below(10) == 0 ? "\r\n" : "\n");
      }
    }
    return grid;
  }
};

// A position as the reference writes it.
std::string reference_position_text(double value) {
  char text[64];
  if (value == static_cast<double>(static_cast<long long>(value))) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string reference_thinning(const std::string& text, std::uint64_t row_step,
                               std::uint64_t column_step) {
  std::vector<std::vector<double>> points;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    for (char& c : line) c = c == ',' || c == ';' || c == '\t' || c == '\r' ? ' ' : c;
    std::vector<double> fields;
    const char* p = line.c_str();
    for (int k = 0; k < 4; ++k) {
      char* after = nullptr;
      fields.push_back(std::strtod(p, &after));
      p = after;
    }
    points.push_back(fields);
  }
  std::size_t width = points.size();
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i][0] == points[0][0]) {
      width = i;
      break;
    }
  }
  std::string out;
  if (width == 0) return out;
  for (std::size_t r = 0; r < points.size() / width; r += row_step) {
    for (std::size_t c = 0; c < width; c += column_step) {
      const std::vector<double>& point = points[r * width + c];
      char reals[96];
      std::snprintf(reals, sizeof reals, " %g %g\n", point[2], point[3]);
      out += reference_position_text(point[0]) + " " + reference_position_text(point[1]) + reals;
    }
  }
  return out;
}

TEST(Differential, GridsOfRealPositionsThinAsThePlainReferenceDoes) {
  SKIP_WITHOUT_TRUSTED_STRTOD();
  RealGrid maker;
  check_cases(differential_count(300), [&]() -> ::testing::AssertionResult {
    const RealGrid::Grid grid = maker.make();
    const std::string expected = reference_thinning(grid.text, grid.row_step, grid.column_step);
    for (const unsigned threads : {1u, 4u}) {
      for (const std::size_t block : {std::size_t{16}, std::size_t{100}, std::size_t{1} << 19}) {
        ThinSettings settings;
        settings.row_step = grid.row_step;
        settings.column_step = grid.column_step;
        settings.threads = threads;
        settings.block_size = block;
        const testing_support::Thinned run =
            testing_support::thin_in_memory(grid.text, settings, block % 2 == 0);
        if (run.result.outcome != ThinOutcome::done || run.text != expected) {
          return ::testing::AssertionFailure()
                 << threads << " threads, blocks of " << block << ", steps " << grid.row_step
                 << " x " << grid.column_step << "\ninput:\n"
                 << grid.text << "thinned:\n"
                 << run.text << "reference:\n"
                 << expected;
        }
      }
    }
    return ::testing::AssertionSuccess();
  });
}

}  // namespace
}  // namespace gridsift
