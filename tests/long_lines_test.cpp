#include "pointfile/long_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "pointfile/line_reader.h"

namespace gridsift {
namespace {

// What the readers make of a line: the point, or the error as the user sees
// it (its value's length the one in the line as read).
struct Reading {
  LineFailure failure;
  GridPoint point{};
};

// With `lengths`, the line is a reduced one and they are its values' lengths.
Reading read_line(const std::string& line, const ReducedValueLengths* lengths = nullptr,
                  LineGrammar grammar = LineGrammar::loose) {
  Reading reading;
  const ParseError error =
      grammar == LineGrammar::strict
          ? parse_strict_line(line, line.data() + line.size(), reading.point)
          : parse_point_line_in_buffer(line, line.data() + line.size(), reading.point);
  if (error.code == ParseErrorCode::none) return reading;
  reading.failure = line_failure(line, error);
  if (lengths) reading.failure.value_length = value_length_in_line(error, *lengths);
  reading.point = GridPoint{};
  return reading;
}

// The loose separator of a valid line as its warning quotes it: each text's
// first kMaxValueText characters and its length in the line as read. With
// `lengths`, the line is a reduced one and they are its values' lengths.
std::optional<LooseLine> loose_quote(const std::string& line,
                                     const ReducedValueLengths* lengths = nullptr) {
  GridPoint point{};
  LooseSeparator loose;
  if (parse_point_line_in_buffer(line, line.data() + line.size(), point, &loose).code !=
          ParseErrorCode::none ||
      !loose.found) {
    return std::nullopt;
  }
  const auto text = [&line](std::uint32_t begin, std::uint32_t end) {
    return line.substr(begin, std::min<std::size_t>(end - begin, kMaxValueText));
  };
  LooseLine quote;
  quote.text = text(loose.before_begin, loose.after_end);
  quote.before = text(loose.before_begin, loose.before_end);
  quote.after = text(loose.after_begin, loose.after_end);
  quote.text_length = loose.after_end - loose.before_begin;
  quote.before_length = loose.before_end - loose.before_begin;
  quote.after_length = loose.after_end - loose.after_begin;
  quote.before_field = loose.before_field;
  if (lengths) restore_loose_lengths(quote, *lengths);
  return quote;
}

std::uint64_t bits(double value) {
  std::uint64_t word = 0;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// The line without the CR that may end it, as the block readers hand it over.
std::string without_final_cr(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The line fed `piece` bytes at a time, reduced; its values' lengths in
// `lengths` if given.
std::string reduced(const std::string& line, std::size_t piece,
                    ReducedValueLengths* lengths = nullptr,
                    LineGrammar grammar = LineGrammar::loose) {
  LineReducer reducer(grammar);
  for (std::size_t fed = 0; fed < line.size() && !reducer.complete(); fed += piece) {
    reducer.feed(line.data() + fed, std::min(piece, line.size() - fed));
  }
  std::string short_line = reducer.finish();
  if (lengths) *lengths = reducer.value_lengths();
  return short_line;
}

// Checks that the reduced line reads as the line itself, fed in every piece
// size given, and is no longer than the bound.
void expect_read_alike(const std::string& line, std::initializer_list<std::size_t> pieces,
                       LineGrammar grammar = LineGrammar::loose) {
  const bool strict = grammar == LineGrammar::strict;
  const Reading expected = read_line(without_final_cr(line), nullptr, grammar);
  const std::optional<LooseLine> expected_loose =
      strict ? std::nullopt : loose_quote(without_final_cr(line));
  for (const std::size_t piece : pieces) {
    ReducedValueLengths lengths;
    const std::string short_line = reduced(line, piece, &lengths, grammar);
    SCOPED_TRACE("line of " + std::to_string(line.size()) + " bytes: " + line.substr(0, 120) +
                 (line.size() > 120 ? "..." : "") + ", fed " + std::to_string(piece) +
                 " bytes at a time, reduced to: " + short_line.substr(0, 200));
    ASSERT_LE(short_line.size(), kMaxReducedLine);
    // The reduced line is handed to the readers with a line end after it.
    const Reading got = read_line(without_final_cr(short_line), &lengths, grammar);
    ASSERT_EQ(static_cast<int>(got.failure.error.code),
              static_cast<int>(expected.failure.error.code));
    EXPECT_EQ(static_cast<int>(got.failure.error.field),
              static_cast<int>(expected.failure.error.field));
    EXPECT_EQ(got.failure.value_text, expected.failure.value_text);
    // A failing value is counted up to kCountedValueLength characters.
    if (got.failure.value_length == kCountedValueLength) {
      EXPECT_GE(expected.failure.value_length, kCountedValueLength);
    } else {
      EXPECT_EQ(got.failure.value_length, expected.failure.value_length);
    }
    EXPECT_EQ(got.point.column, expected.point.column);
    EXPECT_EQ(got.point.row, expected.point.row);
    // Bit for bit: the sign of a zero counts.
    EXPECT_EQ(bits(got.point.third_value), bits(expected.point.third_value))
        << got.point.third_value << " != " << expected.point.third_value;
    EXPECT_EQ(bits(got.point.fourth_value), bits(expected.point.fourth_value))
        << got.point.fourth_value << " != " << expected.point.fourth_value;
    if (strict) continue;
    // A loose separator's warning quotes the same texts with the same lengths.
    const std::optional<LooseLine> loose = loose_quote(without_final_cr(short_line), &lengths);
    ASSERT_EQ(loose.has_value(), expected_loose.has_value());
    if (!loose) continue;
    EXPECT_EQ(loose->text, expected_loose->text);
    EXPECT_EQ(loose->before, expected_loose->before);
    EXPECT_EQ(loose->after, expected_loose->after);
    EXPECT_EQ(loose->text_length, expected_loose->text_length);
    EXPECT_EQ(loose->before_length, expected_loose->before_length);
    EXPECT_EQ(loose->after_length, expected_loose->after_length);
  }
}

std::string repeated(char c, std::size_t count) {
  return std::string(count, c);
}

TEST(LineReducer, ReadsAsTheWholeLineWhereverItIsLong) {
  const std::string zeros = repeated('0', 100000);
  const std::string nines = repeated('9', 3000);
  const std::string spaces = repeated(' ', 100000);
  std::string spaced_tabs;
  for (int i = 0; i < 100; ++i) spaced_tabs += repeated(' ', 100) + "\t";
  std::string many_fields = "0 0 1.5 2.5";
  for (int i = 0; i < 100000; ++i) many_fields += " x";
  std::string runs_in_field;
  for (int i = 0; i < 200; ++i) runs_in_field += spaced_tabs + "x";
  const std::string lines[] = {
      // Long after the fourth number, or in the white space before a field.
      "0 0 1.5 2.5" + spaces,
      "0 0 1.5 2.5e" + spaces,
      "0 0 1.5 2.5e-" + spaces,
      "0" + spaces + "1" + spaces + "1.5" + spaces + "2.5",
      spaces + "0 1 2 3",
      // No fourth number, or fewer fields: the line ends early, or a value is missing.
      "0 0 1.5" + spaces,
      "0 0 1.5 " + spaces + "\r",
      spaces,
      spaces + "\r",
      "0 0 1.5" + spaces + "x",
      "0 0 1.5e",
      "0 0 1.5e+",
      "0 1.5e+" + spaces,
      // Integers of many digits: leading zeros, or out of range, with their text.
      zeros + "7 " + zeros + "8 1 2",
      "-" + zeros + "2147483648 0 1 2",
      zeros + "2147483648 0 1 2",
      "1" + zeros + " 0 1 2",
      "0 " + nines + " 1 2",
      "0 +" + zeros,
      // Reals of many digits, before and after the point, and their exponents.
      "0 0 " + zeros + "1.5 2.5",
      "0 0 1" + zeros + ".5 2.5",
      "0 0 -1" + zeros + "e-100000 2.5",
      "0 0 1" + zeros + "e-100001 2.5",
      "0 0 0." + zeros + "15 2.5",
      "0 0 0." + zeros + "15e100002 2.5",
      "0 0 0." + zeros + " 2.5",
      "0 0 -0." + zeros + "e5 2.5",
      "0 0 1." + zeros + "1 2.5",
      "0 0 2,5 1," + zeros + "25",
      "0 0 1e" + zeros + "5 2",
      "0 0 1e-" + zeros + "5 2",
      "0 0 1e+" + zeros + " 2",
      "0 0 1e" + nines + " 2",
      "0 0 1e-" + nines + " 2",
      "0 0 0e" + nines + " 2",
      "0 0 " + repeated('1', 60) + "e" + zeros + "3 2",
      "0 0 " + repeated('1', 62) + "e-" + zeros + "3 2",
      "0 0 " + repeated('1', 63) + "e-" + zeros + "3 2",
      "0 0 " + repeated('1', 62) + "e-" + zeros + " 2",
      "0 0 " + repeated('1', 63) + "e" + zeros + " 2",
      "0 0 " + repeated('1', 3000) + "e-3000 2",
      "0 0 " + repeated('1', 3000) + "." + repeated('2', 3000) + "e-2990 2",
      "0 0 " + repeated('7', 3000) + " 2",
      "0 0 " + repeated('7', 3000) + "e-3000x",
      // The character after a number whose exponent or point went must not
      // go on with it: a decimal comma, a point, an 'e' and digits.
      "0.70e-3214748364828277777777777777777777777777777777777777777777292062328e-0,01e308",
      "0 0 " + repeated('1', 100) + "e0e5 2",
      "0 0 " + repeated('1', 100) + "E-0.5 2",
      "0 0 " + repeated('1', 800) + "2.3.4 2",
      "0 0 " + repeated('1', 799) + "23,4 2",
      // Halfway between two doubles: 2^53 + 1 rounds to even, and up when a
      // digit far past the kept ones is not 0.
      "0 0 9007199254740993." + zeros + " 2",
      "0 0 9007199254740993." + zeros + "1 2",
      "0 0 9007199254740993" + repeated('0', 2000) + "e-2000 2",
      "0 0 9007199254740993" + repeated('0', 2000) + "1e-2001 2",
      // Near the largest double and the smallest subnormal.
      "0 0 1.7976931348623158" + zeros + "1e308 1",
      "0 0 1.7976931348623157" + zeros + "e308 1",
      "0 0 2.4703282292062327" + zeros + "e-324 1",
      "0 0 2.4703282292062328" + zeros + "e-324 1",
      // Values that are no number, shown up to white space, 64 characters at most.
      "0 0 abc" + repeated('x', 100000) + " 1",
      "0 0 +." + repeated('x', 100000),
      "x" + repeated('y', 100000),
      "0 0 1.5 ." + spaces,
      "0 -" + repeated('x', 70) + "\r" + spaces + "1 2",
      "0 0 1.5 " + repeated('x', 65) + "\r",
      // CRs inside the line are white space; one before the line end is no part of it.
      "0 0 1.5\r",
      "0 0 1.5\r\r",
      "0 " + zeros + "\r\r",
      "993\x16" + repeated('0', 58) + "\r\r",
      "0 0 1.5\r " + spaces + "2\r",
      "0\r0\r1.5\r2.5" + spaces + "\r",
      // A loose separator after long values, before long white space, or
      // right after the fourth number with a long text after it.
      "0 0 " + zeros + "1x" + zeros + "2",
      "0 0 1.5x" + spaces + "\t\r" + spaces + "2.5",
      "0 0 1.5x\r" + repeated(' ', 62) + "\r" + spaces + "2.5",
      "0 0 1.5x" + repeated(' ', 61) + "\r\r" + spaces + "2.5",
      "0 0 1.5 " + zeros + "2O5.362" + repeated('7', 100000) + spaces,
      "0 0 1.5 2.5ex" + spaces,
      "0 0 1.5 2.5e+" + repeated('x', 100) + "\r",
      "0 0 1.5 2.5" + repeated('x', 63) + "\r\r",
      // What the strict grammar looks at past the fourth number, and white
      // space inside a field or around , and ;.
      "0 0 1.5 2.5" + spaces + "100.0",
      "0 0 1.5 2.5" + spaces + "x" + spaces + "y\r",
      "0, 0, 1.5, 2.5" + spaces + "," + spaces + repeated('x', 100) + spaces + ",",
      "0;" + spaces + "0" + spaces + ";1,5;" + spaces + "2,5" + spaces,
      "0,0,1.5" + spaces + "x" + spaces + "y,2.5",
      "0,0,1.5,2.5 \t" + spaces + "\t" + spaces + "x",
      "0 0" + spaces + "\r" + spaces + "1.5 2.5\r" + spaces + "\r" + spaces,
      "0,0,1,5,2.5" + spaces,
      // Past the fourth field in the strict grammar: long text, many
      // fields, white space cut in many places; a fifth field of about the
      // most a message quotes, empty or with white space inside.
      "0 0 1.5 2.5 " + repeated('x', 300000),
      "0 0 1.5 2.5 " + repeated('x', 300000) + " y",
      many_fields,
      "0 0 1.5 2.5" + spaced_tabs,
      "0 0 1.5 2.5" + spaced_tabs + "x" + spaced_tabs,
      "0,0,1.5,2.5," + spaced_tabs + repeated('x', 300000) + spaced_tabs + ",y",
      "0;0;1,5;2,5;" + repeated('y', 63) + spaces + "z\r",
      "0;0;1,5;2,5;" + repeated('y', 64) + spaces + "\r",
      "0;0;1,5;2,5;" + repeated('y', 62) + "  z" + spaces + "z;",
      "0;0;1,5;2,5;" + repeated('y', 65),
      "0 0 1.5 2.5 " + repeated('y', 64) + "\r",
      "0,0,1.5,2.5,,x",
      "0,0,1.5,2.5," + spaces,
      "0,0,1.5,2.5" + spaces + ",\t" + spaces + "\r",
      "0 x 1.5 2.5 " + repeated('x', 300000),
      "0 0 1.5 2.5 " + repeated('x', 3950) + " " + repeated('y', 300000),
      // Fields among the first four of thousands of characters in the
      // strict grammar: numbers that run on, valid or not, white space
      // inside a field that , or ; closes (text after it or none), and
      // white space of any kind between fields.
      "0 0 1.5 " + repeated('7', 300000),
      "0 0 1.5 0." + repeated('0', 300000) + "1",
      "0 0 1.5 1" + repeated('0', 300000) + "x",
      "0 0 1.5 1" + repeated('0', 300000) + "e+x",
      "0 0 1.5 1" + repeated('0', 300000) + "e-" + zeros,
      "0 " + repeated('9', 300000) + " 1.5 2.5",
      repeated('0', 300000) + "7 -" + repeated('0', 300000) + "1 1.5 2.5",
      "0 " + repeated('0', 300000) + "1x 1.5 2.5",
      "-" + repeated('0', 63) + "x" + repeated('0', 300000) + " 0 1 2",
      "0 0 " + repeated('1', 3000) + "." + repeated('2', 300000) + " 2.5",
      "0;0;" + repeated('1', 300000) + ",5;2,5",
      "0;0;" + repeated('1', 300000) + ",5" + spaces + ";2,5",
      "0,0,1." + repeated('0', 300000) + "5e3 " + spaces + ",2",
      "0,0,1." + repeated('0', 300000) + "5e3 " + spaces + "x,2",
      "0 0 1.5" + spaced_tabs + "2.5",
      "0,0,1.5," + spaced_tabs + "2.5" + spaced_tabs + "x",
      "0;0;1,5" + spaces + "x;2,5",
      "0;0;1,5" + spaces + ";2,5",
      "0,0,12 " + repeated('x', 300000) + ",2",
      "0,0," + repeated('1', 60) + repeated(' ', 100) + "x" + spaces + ",2",
      "0,0," + repeated('1', 70) + "\t" + spaces + "x" + spaces,
      "0, 7" + spaces + "8 ,1,2",
      "0,0,-" + spaces + "5,2",
      "0;0;1e" + spaces + "5;2",
      "0;0;1e+" + spaces,
      "0,0,1.5" + repeated('\t', 300000) + ",2.5",
      "0,0,1.5,2.5" + spaces + "\r",
      "0,0,1.5,2.5 " + repeated('x', 300000),
      "0,0,1.5 " + runs_in_field + ",2",
      "0" + repeated('\t', 300000) + "0\v" + spaces + "\f1.5" + spaced_tabs + "2.5\r",
      "0 0 1.5 " + repeated('1', 3000) + "e-3000" + spaces + repeated('x', 300000),
  };
  for (const std::string& line : lines) {
    for (const LineGrammar grammar : {LineGrammar::loose, LineGrammar::strict}) {
      expect_read_alike(line, {1, 7, 4096, line.size()}, grammar);
    }
  }
}

// Lines built of runs that make the reducer drop, keep and adjust: long runs
// of zeros, of other digits and of white space, points, signs, exponent
// marks, CRs and other bytes, in any order.
TEST(LineReducer, ReadsAsTheWholeLineForLinesOfRandomRuns) {
  std::mt19937 random(20261217);
  const char singles[] = {'.', ',', 'e', 'E', '+', '-', '\r', 'x', '\t', ';'};
  for (int n = 0; n < 3000; ++n) {
    std::string line;
    const int runs = std::uniform_int_distribution<int>(1, 14)(random);
    for (int r = 0; r < runs; ++r) {
      const int kind = std::uniform_int_distribution<int>(0, 5)(random);
      const std::size_t length = std::uniform_int_distribution<std::size_t>(
          1, std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 1500 : 4)(random);
      switch (kind) {
        case 0:
          line += repeated('0', length);
          break;
        case 1:
          for (std::size_t i = 0; i < length; ++i) {
            line += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random));
          }
          break;
        case 2:
          line += repeated(' ', length);
          break;
        default:
          line +=
              singles[std::uniform_int_distribution<std::size_t>(0, sizeof singles - 1)(random)];
          break;
      }
    }
    expect_read_alike(line, {3, line.size()});
    expect_read_alike(line, {3, line.size()}, LineGrammar::strict);
    if (::testing::Test::HasFailure()) return;
  }
}

// Lines of a few fields, long or short, numbers or not, with the separators
// the strict grammar tells apart and long white space around them: the
// reduction finds the fields where the strict reader finds them.
TEST(LineReducer, ReadsAsTheWholeLineForLinesOfRandomFields) {
  std::mt19937 random(20261218);
  const auto pick = [&random](int last) {
    return std::uniform_int_distribution<int>(0, last)(random);
  };
  const std::string texts[] = {"0",
                               "12",
                               "1.5",
                               "2,5",
                               "x",
                               "",
                               "-7e3",
                               repeated('7', 70),
                               repeated('x', 100),
                               repeated('0', 2000) + "1",
                               repeated('x', 300),
                               "1e+" + repeated('x', 300),
                               repeated('9', 12) + repeated('x', 300),
                               "1.5" + repeated(' ', 300) + "x",
                               repeated('7', 120) + "x" + repeated('7', 300),
                               repeated('7', 3000) + "x",
                               "0." + repeated('0', 3000) + "1",
                               repeated('1', 60) + repeated(' ', 100) + "2",
                               "1e" + repeated('\t', 100) + "5"};
  const std::string separators[] = {" ", ",", ";", " , ", "\t", ";  "};
  const std::string blanks[] = {"", " ", repeated(' ', 200), "\t" + repeated(' ', 70) + "\t", "\r"};
  for (int n = 0; n < 3000; ++n) {
    const std::string& separator = separators[pick(5)];
    std::string line = pick(3) == 0 ? blanks[pick(4)] : "";
    const int fields = 3 + pick(5);
    for (int f = 0; f < fields; ++f) {
      if (f > 0) line += blanks[pick(4)] + (pick(9) == 0 ? separators[pick(5)] : separator);
      line += blanks[pick(4)] + texts[pick(18)];
      if (pick(4) == 0) line += blanks[pick(4)] + texts[pick(18)];
    }
    if (pick(2) == 0) line += blanks[pick(4)];
    expect_read_alike(line, {3, line.size()}, LineGrammar::strict);
    if (::testing::Test::HasFailure()) return;
  }
}

// In the strict grammar a line is cut short past its fourth value, and past
// a field among the first four that is no number, once its first
// characters, and after white space inside it one more, are kept.
TEST(LineReducer, CutsAStrictLineShortWhereNothingMoreCanMatter) {
  const std::string xs = repeated('x', 300000);
  const std::string spaces = repeated(' ', 300000);
  const std::string lines[] = {
      "0 0 " + xs + " 2.5",
      "0 0 1.5 1x" + repeated('7', 300000),
      xs,
      "  -" + xs + "\r",
      "0 " + repeated('9', 12) + xs,
      "0;0;1,5e+" + xs + spaces + "y;z",
      "0,0,1.5,2.5x" + spaces + "y" + spaces + ",z",
      "0,0,1.5,2.5x " + xs,
      "0 0 1.5 2.5 " + xs + spaces + "y",
      "0;0;1,5" + spaces + "x" + spaces + xs + ";2,5",
      "0,0," + spaces + "1" + spaces + "\t" + spaces + "2" + xs + spaces + ",2.5",
      "0 " + repeated('7', 70) + "x" + xs + " 1 2",
  };
  for (const std::string& line : lines) {
    expect_read_alike(line, {1, 7, line.size()}, LineGrammar::strict);
    EXPECT_LT(reduced(line, line.size(), nullptr, LineGrammar::strict).size(), std::size_t{400})
        << line.substr(0, 40);
  }
}

TEST(LineReducer, IsCompleteOnceNothingMoreCanMatter) {
  LineReducer after_fourth;
  after_fourth.feed("0 0 1.5 2.5 ", 12);
  EXPECT_TRUE(after_fourth.complete());
  LineReducer in_fourth;
  in_fourth.feed("0 0 1.5 2.5", 11);
  EXPECT_FALSE(in_fourth.complete());
  LineReducer bad_value;
  bad_value.feed("0 0 x ", 6);
  EXPECT_TRUE(bad_value.complete());
  // Past the characters a failure shows, a bad value's length still counts.
  const std::string long_value = "0 0 " + std::string(100, 'x');
  LineReducer long_bad_value;
  long_bad_value.feed(long_value.data(), long_value.size());
  EXPECT_FALSE(long_bad_value.complete());
  // In the strict grammar, once a fifth field has ended.
  LineReducer strict_fifth(LineGrammar::strict);
  strict_fifth.feed("0 0 1.5 2.5 x", 13);
  EXPECT_FALSE(strict_fifth.complete());
  strict_fifth.feed(" y", 2);
  EXPECT_TRUE(strict_fifth.complete());
  LineReducer strict_comma(LineGrammar::strict);
  strict_comma.feed("0,0,1.5,2.5,x y  ,", 18);
  EXPECT_TRUE(strict_comma.complete());
  EXPECT_EQ(strict_comma.finish(), "0,0,1.5,2.5,x y  ");
  EXPECT_EQ(strict_comma.value_lengths().fifth_length, 3u);
}

// A line known to fail is read no further than its failing value's end or
// kCountedValueLength characters of it, so that a value without end (a
// device of NUL bytes) fails at once; its length then shows as that bound.
// Where the line could still be valid it is read on.
TEST(LineReducer, FailsOnceAFailingValueIsCountedToTheBound) {
  struct Case {
    LineGrammar grammar;
    std::string start;  // then `fill` without end
    char fill;
    bool fails;
    int field;  // whose length is the bound, 4 for a fifth field, -1 for none
  };
  const LineGrammar loose = LineGrammar::loose;
  const LineGrammar strict = LineGrammar::strict;
  const Case cases[] = {
      {loose, "", '\0', true, 0},
      {loose, "0 0 ", 'x', true, 2},
      {loose, "0 0 1.5 -", '\x7f', true, 3},
      {strict, "", '\0', true, 0},
      {strict, "0,0,1x", '\0', true, 2},
      {strict, "0;0;1,5;2,5;", 'y', true, 4},
      {strict, "0 0 1.5 2.5 x", '\0', true, 4},
      // A valid line so far: nothing is certain.
      {loose, "0 0 1.", '0', false, -1},
      {strict, "0 0 1.5 2.5", ' ', false, -1},
      {strict, "0,abc", ' ', false, -1},  // the field's length is not known yet
  };
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " then " + std::to_string(static_cast<int>(c.fill)) + " without end");
    LineReducer reducer(c.grammar);
    reducer.feed(c.start.data(), c.start.size());
    const std::string fill(kPiece, c.fill);
    std::uint64_t fed = 0;
    while (!reducer.complete() && fed < 2 * kCountedValueLength) {
      reducer.feed(fill.data(), fill.size());
      fed += fill.size();
    }
    EXPECT_EQ(reducer.fails(), c.fails);
    EXPECT_EQ(reducer.complete(), c.fails);
    if (!c.fails) continue;
    EXPECT_LE(fed, kCountedValueLength + kPiece);
    const ReducedValueLengths& lengths = reducer.value_lengths();
    EXPECT_EQ(c.field == 4 ? lengths.fifth_length : lengths.field[c.field], kCountedValueLength);
    // The reduced line fails as the line would: the same field, the value's
    // first characters.
    const std::string short_line = reducer.finish();
    const std::string whole = c.start + std::string(kCountedValueLength + 10, c.fill);
    const Reading expected = read_line(whole, nullptr, c.grammar);
    const Reading got = read_line(short_line, &reducer.value_lengths(), c.grammar);
    EXPECT_EQ(static_cast<int>(got.failure.error.code),
              static_cast<int>(expected.failure.error.code));
    EXPECT_EQ(static_cast<int>(got.failure.error.field),
              static_cast<int>(expected.failure.error.field));
    EXPECT_EQ(got.failure.value_text, expected.failure.value_text);
    EXPECT_EQ(got.failure.value_length, kCountedValueLength);
  }
  // A valid line that is complete does not fail.
  LineReducer valid;
  valid.feed("0 0 1.5 2.5 ", 12);
  EXPECT_TRUE(valid.complete());
  EXPECT_FALSE(valid.fails());
}

}  // namespace
}  // namespace gridsift
