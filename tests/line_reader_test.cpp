#include "pointfile/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/parse_words.h"
#include "kernel_tiers.h"
#include "testing/padded.h"
#include "testing/points.h"
#include "testing/throwing_conversions.h"

namespace gridsift {
namespace {

using ParseLines = testing_support::OnEveryKernelTier;

using testing_support::record;
using testing_support::same_record;

std::string describe(const GridPoint& p) {
  std::ostringstream out;
  out << p.column << ", " << p.row << ", " << p.third_value << ", " << p.fourth_value;
  return out.str();
}

// Parses a raw input line the way loading does: a comma in a real is its
// decimal point.
GridPoint parse_raw(const std::string& raw) {
  return parse_point_line(raw);
}

TEST(NormalizeDecimalCommas, ReplacesEveryCommaAndNothingElse) {
  EXPECT_EQ(normalize_decimal_commas("0 0 1,5 2,5"), "0 0 1.5 2.5");
  EXPECT_EQ(normalize_decimal_commas(",,a;b,"), "..a;b.");
  EXPECT_EQ(normalize_decimal_commas(""), "");
}

struct LineCase {
  std::string line;
  GridPoint expected;
};

TEST(ParsePointLine, LoadsEachLineFormAsItsRecord) {
  const LineCase cases[] = {
      {"0 0 1,5 2,5", record(0, 0, 1.5, 2.5)},
      {"0;0;1.5;2.5", record(0, 0, 1.5, 2.5)},
      {"0\t0\t1.5\t2.5", record(0, 0, 1.5, 2.5)},
      {"0,0,1.5,2.5", record(0, 0, 1.5, 2.5)},
      {"3  4  1.5  2.5", record(3, 4, 1.5, 2.5)},
      {"0-1 2 3", record(0, 1, 2, 3)},
      {"7 8 1.5 2.5 and further text", record(7, 8, 1.5, 2.5)},
      {"1234 12340 45.0123400 -11.6362340", record(1234, 12340, 45.01234, -11.636234)},
      {"-2147483648 2147483647 -0 1e-400", record(INT32_MIN, INT32_MAX, -0.0, 0.0)},
      {"1 2 1e 2", record(1, 2, 1.0, 2.0)},     // the e is the separator after 1
      {"1 2 0x1p3 9", record(1, 2, 0.0, 1.0)},  // 0, x dropped, then 1 stops at p
      {"5 6 .5 5.", record(5, 6, 0.5, 5.0)},
      {"5 6 ,5 5,", record(5, 6, 0.5, 5.0)},
      {"1,2,3,5,4,5", record(1, 2, 3.5, 4.5)},  // commas as separators and as points
      // The slow conversion with a decimal comma: many digits, a tiny value.
      {"0 0 1,00000000000000000000001 2,5e-400", record(0, 0, 1.0, 0.0)},
      {"0 0 1,5,5 -0,0e5", record(0, 0, 1.5, 5)},  // the second comma is the separator
      {"0 0 1,5;-0,0e5", record(0, 0, 1.5, -0.0)},
  };
  for (const LineCase& c : cases) {
    const GridPoint actual = parse_raw(c.line);
    EXPECT_TRUE(same_record(actual, c.expected))
        << "'" << c.line << "' loaded as " << describe(actual);
  }
}

struct BadLineCase {
  std::string line;
  std::string error;
};

TEST(ParsePointLine, FailsWithTheConversionOrPositionText) {
  const BadLineCase cases[] = {
      {"0 0 1.5", "invalid string position"},
      {"0 0 1.5 ", "invalid stod argument"},
      {"", "invalid stoi argument"},
      {"   ", "invalid stoi argument"},
      {"0", "invalid string position"},
      {"0 ", "invalid stoi argument"},
      {"0 0", "invalid string position"},
      {"0 0 ", "invalid stod argument"},
      {"2147483648 0 1 1", "stoi argument out of range"},
      {"0 -2147483649 1 1", "stoi argument out of range"},
      {"0 0 inf 1", "invalid stod argument"},
      {"0 0 1 nan", "invalid stod argument"},
      {"0 0 1e309 1", "stod argument out of range"},
      {"0 0 1 -1e400", "stod argument out of range"},
      {"a 0 1 1", "invalid stoi argument"},
      {"0 0 . 1", "invalid stod argument"},
  };
  for (const BadLineCase& c : cases) {
    try {
      const GridPoint p = parse_raw(c.line);
      ADD_FAILURE() << "'" << c.line << "' loaded as " << describe(p);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error) << "'" << c.line << "'";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(e.what(), c.error) << "'" << c.line << "'";
    }
  }
}

struct Loaded {
  std::vector<GridPoint> points;
  std::uint64_t line = 0;  // 1-based
  LineFailure failure;
  std::size_t loose_lines = 0;
  LooseLine first_loose;
};

// Parses `text` as one block that ends the input, with `after` in the
// buffer right behind it (the slack, then whatever follows in memory).
Loaded load_text(const std::string& text, bool ends_input = true,
                 const std::string& after = std::string(kBlockSlack, 'x')) {
  InputBlockBuffer buffer = testing_support::padded_copy(text, after);
  std::vector<GridPoint> points(max_points_in_block(text.size()));
  const ParsedLines parsed = parse_lines(buffer.block(text.size()), ends_input, points.data());
  Loaded loaded;
  loaded.points.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(parsed.count));
  loaded.line = parsed.count + 1;
  loaded.failure = parsed.failure;
  loaded.loose_lines = parsed.loose_lines;
  loaded.first_loose = parsed.first_loose;
  return loaded;
}

TEST_P(ParseLines, ParsesEveryLineInOrder) {
  const std::string body = "0 0 1.5 2.5\n1 0 3,25 4,5\n0 1 -1 -2";
  const std::vector<GridPoint> expected = {record(0, 0, 1.5, 2.5), record(1, 0, 3.25, 4.5),
                                           record(0, 1, -1, -2)};
  // Without a final line end, with one, and with CR LF line ends.
  for (const std::string& text :
       {body, body + "\n", std::string("0 0 1.5 2.5\r\n1 0 3,25 4,5\r\n0 1 -1 -2\r\n")}) {
    const Loaded loaded = load_text(text);
    ASSERT_FALSE(loaded.failure.failed) << documented_text(loaded.failure.error);
    ASSERT_EQ(loaded.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(same_record(loaded.points[i], expected[i])) << i;
    }
  }
}

// A separator other than white space or , ; : | is most likely a typo that
// split one value into two: such lines are counted and the first quoted.
TEST_P(ParseLines, CountsTheLinesWithALooseSeparatorAndQuotesTheFirst) {
  struct Case {
    std::string text;
    std::size_t loose;
    std::size_t index;  // of the first, 0-based
    std::string quoted, before, after;
  };
  const Case cases[] = {
      {"0 0 1.5 2.5\n1 0 51234x5.678 5398755.306\n2 0 5.1e5.5 1\n", 2, 1, "51234x5.678", "51234",
       "5.678"},
      {"0 0 53987O5.362 1\n", 1, 0, "53987O5.362", "53987", "5.362"},
      {"0 0 5.1e5.5 1\n", 1, 0, "5.1e5.5", "5.1e5", "5"},
      {"1x  2 3 4\n", 1, 0, "1x  2", "1", "2"},
      // The minus is the separator: the second value reads as 2.
      {"0 0 1 2\n0 -1-2 3\n", 1, 1, "-1-2", "-1", "2"},
      // Only the first loose separator of a line is quoted.
      {"7/8 1e0/2.5\n", 1, 0, "7/8", "7", "8"},
      // Plain separators and decimal commas are not loose.
      {"0;0;1,5;2,5\n0,0,1.5,2.5\n0:0:1:2\n0|0|1|2\n0\t0\t1 2\n0  0   1.5  2.5\n", 0, 0, "", "",
       ""},
      // Text right after the fourth value starts the ignored rest: quoted
      // to the next plain separator, with no value after.
      {"0 0 1 2x3 4\n", 1, 0, "2x3", "2", ""},
      {"0 0 1.5 53987O5.362\r\n", 1, 0, "53987O5.362", "53987", ""},
      {"0 0 1 2 1 -5.1e5.5;x\n", 0, 0, "", "", ""},
      {"0 0 1 -5.1e5.5;x\n", 1, 0, "-5.1e5.5", "-5.1e5", ""},
      // A fifth field after a plain separator is the loose reading's
      // ignored rest, as files with more columns have it.
      {"0 0 1 2 100.0\n0;0;1;2;\n0 0 1 2\t# note\n", 0, 0, "", "", ""},
      // Lines shaped as the common form but with a loose separator are
      // counted too, amid common lines or alone.
      {"0 0 1.5x2.5\n", 1, 0, "1.5x2.5", "1.5", "2.5"},
      {"0 0 1.5 2.5\n1x2x3.5x4.5\n1 0 1.5-2.5\n", 2, 1, "1x2", "1", "2"},
  };
  for (const Case& c : cases) {
    const Loaded loaded = load_text(c.text);
    ASSERT_FALSE(loaded.failure.failed) << c.text;
    EXPECT_EQ(loaded.loose_lines, c.loose) << c.text;
    if (c.loose == 0) continue;
    EXPECT_EQ(loaded.first_loose.index, c.index) << c.text;
    EXPECT_EQ(loaded.first_loose.text, c.quoted) << c.text;
    EXPECT_EQ(loaded.first_loose.before, c.before) << c.text;
    EXPECT_EQ(loaded.first_loose.after, c.after) << c.text;
  }
}

// The strict grammar takes exactly four numbers with one kind of separator,
// and refuses every loose spot with the field and value that show it; on
// every tier, as a block in parse_lines, in scan_lines and convert_lines.
TEST_P(ParseLines, TheStrictGrammarTakesFourNumbersAndNamesWhatElseALineHas) {
  struct Case {
    std::string line;
    ParseErrorCode code;  // none: the point below
    LineField field;
    std::string value;
    GridPoint point;
  };
  const auto ok = [](std::string line, GridPoint point) {
    return Case{std::move(line), ParseErrorCode::none, LineField::column, "", point};
  };
  const auto bad = [](std::string line, ParseErrorCode code, LineField field, std::string value) {
    return Case{std::move(line), code, field, std::move(value), GridPoint{}};
  };
  const Case cases[] = {
      ok("0 0 1.5 2.5", record(0, 0, 1.5, 2.5)),
      ok(" 3\t4   -1e2 .5 ", record(3, 4, -100, 0.5)),
      ok("0,0,1.5,2.5", record(0, 0, 1.5, 2.5)),
      ok("1, 2 , 3 ,4.5", record(1, 2, 3, 4.5)),  // no decimal comma with the comma
      ok("0;0;1,5;2,5", record(0, 0, 1.5, 2.5)),
      ok("0 0 1,5 2,5", record(0, 0, 1.5, 2.5)),
      bad("8 0 51234x5.678 5398755.306", ParseErrorCode::not_a_number, LineField::third,
          "51234x5.678"),
      bad("0 0 53987O5.362 1", ParseErrorCode::not_a_number, LineField::third, "53987O5.362"),
      bad("0 0 5.1e5.5 1", ParseErrorCode::not_a_number, LineField::third, "5.1e5.5"),
      bad("1x2x3.5x4.5", ParseErrorCode::not_a_number, LineField::column, "1x2x3.5x4.5"),
      bad("0 0 1 2 100.0", ParseErrorCode::fifth_field, LineField::fourth, "100.0"),
      bad("0,0,1,5,2,5", ParseErrorCode::fifth_field, LineField::fourth, "2"),
      bad("0;0;1;2;", ParseErrorCode::fifth_field, LineField::fourth, ""),
      bad("0,0 1,2", ParseErrorCode::not_a_number, LineField::row, "0 1"),
      bad("0;0,1;2", ParseErrorCode::not_a_number, LineField::row, "0,1"),
      bad("0,,1,2", ParseErrorCode::not_a_number, LineField::row, ""),
      bad("0 0 1", ParseErrorCode::line_ends_early, LineField::third, "1"),
      bad("0 0 1e999 2", ParseErrorCode::out_of_range, LineField::third, "1e999"),
      bad("2147483648 0 1 2", ParseErrorCode::out_of_range, LineField::column, "2147483648"),
  };
  for (const Case& c : cases) {
    for (const std::string& text : {c.line + "\n", "0 0 1 1\n" + c.line + "\r\n"}) {
      InputBlockBuffer buffer = testing_support::padded_copy(text, std::string(kBlockSlack, 'x'));
      std::vector<GridPoint> points(max_points_in_block(text.size()));
      const ParsedLines parsed =
          parse_lines(buffer.block(text.size()), true, points.data(), LineGrammar::strict);
      const std::size_t index = text == c.line + "\n" ? 0 : 1;
      if (c.code == ParseErrorCode::none) {
        ASSERT_FALSE(parsed.failure.failed) << c.line << ": " << parsed.failure.value_text;
        ASSERT_EQ(parsed.count, index + 1);
        EXPECT_TRUE(same_record(points[index], c.point)) << c.line;
      } else {
        ASSERT_TRUE(parsed.failure.failed) << c.line;
        EXPECT_EQ(parsed.count, index) << c.line;
        EXPECT_EQ(parsed.failure.error.code, c.code) << c.line;
        EXPECT_EQ(parsed.failure.error.field, c.field) << c.line;
        EXPECT_EQ(parsed.failure.value_text, c.value) << c.line;
      }
      InputBlockBuffer scanned = testing_support::padded_copy(text, std::string(kBlockSlack, 'x'));
      std::vector<std::uint32_t> zeros(max_points_in_block(text.size()));
      const LineScan scan =
          scan_lines(scanned.block(text.size()), true, zeros.data(), LineGrammar::strict);
      EXPECT_EQ(scan.failure.failed, parsed.failure.failed) << c.line;
      EXPECT_EQ(scan.lines, parsed.count) << c.line;
      EXPECT_EQ(scan.failure.value_text, parsed.failure.value_text) << c.line;
      if (c.code == ParseErrorCode::none) {
        const std::uint32_t line = static_cast<std::uint32_t>(index);
        GridPoint converted{};
        convert_lines(scanned.block(text.size()), true, &line, 1, &converted, LineGrammar::strict);
        EXPECT_TRUE(same_record(converted, c.point)) << c.line;
      }
    }
  }
}

TEST_P(ParseLines, ParsesALastLineWithoutLineEndInEveryForm) {
  // The common form goes through the fast path, the others through the
  // general parser; both must stop at the end of the data.
  const std::pair<std::string, GridPoint> cases[] = {
      {"0 0 1.5 2.5\n1 0 3.5 4,5", record(1, 0, 3.5, 4.5)},
      {"0 0 1.5 2.5\n1 0 3.5 4.5\r", record(1, 0, 3.5, 4.5)},
      {"0 0 1.5 2.5\n1 0 3 4", record(1, 0, 3, 4)},
      {"0 0 1.5 2.5\n1 0 3e0 4 and text", record(1, 0, 3, 4)},
  };
  for (const auto& [text, last] : cases) {
    // Digits right after the data must not be read as part of its last line.
    const Loaded loaded = load_text(text, true, "9999999999999999");
    ASSERT_FALSE(loaded.failure.failed) << text;
    ASSERT_EQ(loaded.points.size(), 2u) << text;
    EXPECT_TRUE(same_record(loaded.points[1], last)) << text;
  }
}

TEST_P(ParseLines, ABlockInsideTheInputEndsAtItsLastLineEnd) {
  // What follows in memory is the next block's start: digits that a reader
  // running past the line end would take as more of the last number.
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 10) + " 0 1.25 -2.5\n";
  text += "7 1 3.5 4.5\n";
  const Loaded loaded = load_text(text, false, "12345678 1 2.5 3.5\n");
  ASSERT_FALSE(loaded.failure.failed) << documented_text(loaded.failure.error);
  ASSERT_EQ(loaded.points.size(), 301u);
  EXPECT_TRUE(same_record(loaded.points.back(), record(7, 1, 3.5, 4.5)));
}

TEST_P(ParseLines, AnEmptyBlockHasNoPoints) {
  const Loaded loaded = load_text("");
  EXPECT_FALSE(loaded.failure.failed);
  EXPECT_TRUE(loaded.points.empty());
}

struct FieldErrorCase {
  std::string text;
  std::uint64_t line;
  ParseErrorCode code;
  LineField field;
  std::string value_text;
  std::string reason;
};

// The first malformed line stops the reading: which line it is, which field
// failed, what that field held and why.
TEST_P(ParseLines, StopsAtTheFirstMalformedLineAndSaysWhichFieldFailedAndWhy) {
  using Code = ParseErrorCode;
  using Field = LineField;
  const std::string long_digits(100, '1');
  const FieldErrorCase cases[] = {
      // Two final line ends.
      {"0 0 1 1\n1 0 1 1\n\n", 3, Code::empty_line, Field::column, "", "invalid stoi argument"},
      {"\n", 1, Code::empty_line, Field::column, "", "invalid stoi argument"},
      {"0 0 1 1\n1 0 1.5\n2 0 x x\n", 2, Code::line_ends_early, Field::third, "1.5",
       "invalid string position"},
      // The CR of a CR LF pair is not part of the line, so the line still
      // ends directly after its third number.
      {"0 0 1 1\r\n0 0 1.5\r\n", 2, Code::line_ends_early, Field::third, "1.5",
       "invalid string position"},
      {"0 0 1 1\n0 0 1 1e999\n", 2, Code::out_of_range, Field::fourth, "1e999",
       "stod argument out of range"},
      {"0 0 1 1\n\n", 2, Code::empty_line, Field::column, "", "invalid stoi argument"},
      {"  \t\n", 1, Code::not_a_number, Field::column, "", "invalid stoi argument"},
      {"x 0 1 1\n", 1, Code::not_a_number, Field::column, "x", "invalid stoi argument"},
      {"0 0 1 1\n0  x7;y 1 1\n", 2, Code::not_a_number, Field::row, "x7;y",
       "invalid stoi argument"},
      {"0 0 - 1\n", 1, Code::not_a_number, Field::third, "-", "invalid stod argument"},
      {"0 0 1 abc def\r\n", 1, Code::not_a_number, Field::fourth, "abc", "invalid stod argument"},
      {"2147483648 0 1 1\n", 1, Code::out_of_range, Field::column, "2147483648",
       "stoi argument out of range"},
      {"0 -2147483649 1 1\n", 1, Code::out_of_range, Field::row, "-2147483649",
       "stoi argument out of range"},
      {"0 0 -1e999x 1\n", 1, Code::out_of_range, Field::third, "-1e999",
       "stod argument out of range"},
      // The value is shown as the input holds it, its decimal comma too.
      {"0 0 1 1,5e400\n", 1, Code::out_of_range, Field::fourth, "1,5e400",
       "stod argument out of range"},
      {"7\n", 1, Code::line_ends_early, Field::column, "7", "invalid string position"},
      {"7 +8", 1, Code::line_ends_early, Field::row, "+8", "invalid string position"},
      {"0 0 1 1\n0 0  -1.5e1\r\n", 2, Code::line_ends_early, Field::third, "-1.5e1",
       "invalid string position"},
      // A value longer than the text a failure carries is cut.
      {"0 0 " + long_digits + "e400 1\n", 1, Code::out_of_range, Field::third,
       long_digits.substr(0, kMaxValueText), "stod argument out of range"},
  };
  for (const FieldErrorCase& c : cases) {
    const Loaded loaded = load_text(c.text);
    ASSERT_TRUE(loaded.failure.failed) << c.text;
    EXPECT_EQ(loaded.line, c.line) << c.text;
    EXPECT_EQ(loaded.failure.error.code, c.code) << c.text;
    EXPECT_EQ(loaded.failure.error.field, c.field) << c.text;
    EXPECT_EQ(loaded.failure.value_text, c.value_text) << c.text;
    EXPECT_EQ(documented_text(loaded.failure.error), c.reason) << c.text;
    // The span is where the value stands in its line, whole; the text is
    // cut from its start.
    std::size_t line_start = 0;
    for (std::uint64_t i = 1; i < c.line; ++i) line_start = c.text.find('\n', line_start) + 1;
    const std::string span =
        c.text.substr(line_start + loaded.failure.error.value_begin,
                      loaded.failure.error.value_end - loaded.failure.error.value_begin);
    EXPECT_EQ(span.substr(0, kMaxValueText), c.value_text) << c.text;
  }
}

TEST_P(ParseLines, ReadsLongRunsOfTheCommonFormBetweenOtherLines) {
  // Runs of common lines of every length between lines in other forms, so
  // that each kind of line starts at every offset in the fast path's blocks.
  std::string text;
  std::vector<GridPoint> expected;
  for (int i = 0; i < 5000; ++i) {
    const int whole = i % 97;
    if (i % 13 == 5 || i % 29 == 0) {
      text += std::to_string(i % 50) + "\t" + std::to_string(i) + "\t" + std::to_string(whole) +
              "e0\t+" + std::to_string(whole) + ".5\n";
      expected.push_back(record(i % 50, i, whole, whole + 0.5));
    } else {
      // Fractions of 2 to 8 digits: the longest is outside the common form.
      text += std::to_string(i % 50) + " " + std::to_string(i) + " -" + std::to_string(whole) +
              ".25" + std::string(static_cast<std::size_t>(i % 7), '0') + " " +
              std::to_string(whole) + ",75" + (i % 3 == 0 ? "\r\n" : "\n");
      expected.push_back(record(i % 50, i, -(whole + 0.25), whole + 0.75));
    }
  }
  const Loaded loaded = load_text(text);
  ASSERT_FALSE(loaded.failure.failed)
      << loaded.line << ": " << documented_text(loaded.failure.error);
  ASSERT_EQ(loaded.points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(same_record(loaded.points[i], expected[i]))
        << "line " << i + 1 << " loaded as " << describe(loaded.points[i]);
  }

  // A malformed line deep inside such a run is still reported by its number.
  std::string broken;
  for (int i = 0; i < 3000; ++i) broken += std::to_string(i % 40) + " 1 2.5 -3.5\n";
  broken += "0 1 2.5\n";
  for (int i = 0; i < 100; ++i) broken += "0 1 2.5 -3.5\n";
  const Loaded failed = load_text(broken);
  EXPECT_TRUE(failed.failure.failed);
  EXPECT_EQ(failed.line, 3001u);
  EXPECT_EQ(documented_text(failed.failure.error), "invalid string position");
}

GRIDSIFT_ON_EVERY_KERNEL_TIER(ParseLines);

}  // namespace
}  // namespace gridsift
