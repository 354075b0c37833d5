// scan_lines and convert_lines against parse_lines: the data path checks
// every line with the first and converts only the kept ones with the second,
// so together they must give exactly what parse_lines gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/parse_words.h"
#include "kernel_tiers.h"
#include "pointfile/format.h"
#include "pointfile/input_block.h"
#include "pointfile/line_reader.h"
#include "testing/padded.h"
#include "testing/points.h"

namespace gridsift {
namespace {

using ScanLines = testing_support::OnEveryKernelTier;
using ConvertLines = testing_support::OnEveryKernelTier;
using FormatLines = testing_support::OnEveryKernelTier;

using testing_support::padded_copy;
using testing_support::same_record;

struct BlockCase {
  BlockCase(const char* name, std::string text, bool ends_input = true, std::string after = {})
      : name(name), text(std::move(text)), ends_input(ends_input), after(std::move(after)) {}
  const char* name;
  std::string text;
  bool ends_input;
  std::string after;  // what follows the block in memory
};

// Lines in the common form, `count` of them, the column counting up from
// `first_column` and starting again at 0 every `width` lines.
std::string common_lines(int count, int width, int first_column = 0) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int column = (first_column + i) % width;
    text += std::to_string(column) + " " + std::to_string(i / width) + " 45." +
            std::to_string(1000 + i * 37 % 9000) + " -11." + std::to_string(2000 + i * 91 % 7000) +
            "\n";
  }
  return text;
}

std::vector<BlockCase> block_cases() {
  const std::string run = common_lines(300, 7);
  return {
      {"empty", ""},
      {"one line without line end", "0 0 1.5 2.5"},
      {"common lines", run},
      {"common lines, last without line end", run + "0 9 1.5 2.5"},
      {"CR LF line ends", "0 0 1.5 2.5\r\n1 0 3,25 4,5\r\n0 1 -1 -2\r\n"},
      {"CR before the missing last line end", run + "1 0 3.5 4.5\r"},
      {"decimal commas and comma separators", "0,0,1.5,2.5\n1 0 1,5 2,5\n0;1;3,5;4,5\n"},
      {"other forms amid common lines",
       run + "0\t1\t2e0\t+3.5\n00 2 1.25 2.5\n-0 3 1 1\n+0 4 1 1\n5 5 1e-400 7 and text\n" + run},
      {"loose separators amid common lines",
       run + "0 9 51234x5.678 5.5\n" + run + "1 9 5.1e5.5 1\n0x9 1 1\n" + run},
      {"columns that are zero only in value",
       "0 0 1 1\n000 0 1 1\n-00 0 1 1\n+0 0 1 1\n10 0 1 1\n"},
      {"a block inside the input ends at its last line end", run, false, "12345678 1 2.5 3.5\n"},
      {"digits right after the last line", run + "7 1 3.5 4.5", true, "9999999999999999"},
      {"long mantissas and exponents",
       "0 0 45.123456789012345678 -11.5e-3\n1 0 1.7976931348623157e308 4.9e-324\n"},
      // Each line laid out like the line before it, digits and line end,
      // but for one byte that makes it fail.
      {"an exponent where the third number's point was", "0 0 1.999 2.5\n0 0 1e999 2.5\n"},
      {"an exponent where the fourth number's point was", "0 0 1.5 2.999\n0 0 1.5 2E999\n"},
      {"an exponent after the third number", "0 0 1.5 999.5\n0 0 1.5e999.5\n"},
      {"no sign before the third number", "0 0 -1.5 2.5\n0 0 ;1.5 2.5\n"},
      {"no sign before the fourth number", "0 0 1.5 -2.5\n0 0 1.5 ;2.5\n"},
      {"fails on the first line", "x 0 1 1\n" + run},
      {"fails after common lines", run + "0 1 2.5\n" + run},
      {"fails on an empty line", run + "\n" + run},
      {"fails on two final line ends", "0 0 1 1\n1 0 1 1\n\n"},
      {"fails with CR LF after three numbers", "0 0 1 1\r\n0 0 1.5\r\n"},
      {"fails out of range", run + "2147483648 0 1 1\n"},
      {"fails on a real out of range", run + "0 0 1 1e999\n"},
      {"fails on a last line without line end", run + "0 0 1 inf"},
  };
}

struct Expected {
  ParsedLines parsed;
  std::vector<GridPoint> points;
};

Expected parse_whole(const BlockCase& c) {
  InputBlockBuffer buffer = padded_copy(c.text, c.after);
  Expected expected;
  expected.points.resize(max_points_in_block(c.text.size()));
  expected.parsed = parse_lines(buffer.block(c.text.size()), c.ends_input, expected.points.data());
  expected.points.resize(expected.parsed.count);
  return expected;
}

// Which lines of `lines` convert_lines is asked for.
std::vector<std::vector<std::uint32_t>> selections(std::size_t lines) {
  std::vector<std::vector<std::uint32_t>> all(5);
  for (std::uint32_t i = 0; i < lines; ++i) {
    all[0].push_back(i);
    if (i % 2 == 1) all[1].push_back(i);
    if (i % 7 == 3) all[2].push_back(i);
  }
  if (lines > 0) all[3].push_back(static_cast<std::uint32_t>(lines - 1));
  return all;  // all[4]: none
}

TEST_P(ScanLines, FindsTheLinesAndTheFailureThatParseLinesFinds) {
  for (const BlockCase& c : block_cases()) {
    SCOPED_TRACE(c.name);
    const Expected expected = parse_whole(c);
    InputBlockBuffer buffer = padded_copy(c.text, c.after);
    std::vector<std::uint32_t> first_column_lines(max_points_in_block(c.text.size()));
    const LineScan scan =
        scan_lines(buffer.block(c.text.size()), c.ends_input, first_column_lines.data());
    EXPECT_EQ(scan.lines, expected.parsed.count);
    EXPECT_EQ(scan.failure.failed, expected.parsed.failure.failed);
    EXPECT_EQ(documented_text(scan.failure.error), documented_text(expected.parsed.failure.error));
    EXPECT_EQ(scan.failure.error.code, expected.parsed.failure.error.code);
    EXPECT_EQ(scan.failure.error.field, expected.parsed.failure.error.field);
    EXPECT_EQ(scan.failure.error.value_begin, expected.parsed.failure.error.value_begin);
    EXPECT_EQ(scan.failure.error.value_end, expected.parsed.failure.error.value_end);
    EXPECT_EQ(scan.failure.value_text, expected.parsed.failure.value_text);
    EXPECT_EQ(scan.loose_lines, expected.parsed.loose_lines);
    EXPECT_EQ(scan.first_loose.index, expected.parsed.first_loose.index);
    EXPECT_EQ(scan.first_loose.text, expected.parsed.first_loose.text);
    std::vector<std::uint32_t> expected_zero;
    for (std::uint32_t i = 0; i < expected.points.size(); ++i) {
      if (expected.points[i].column == 0) expected_zero.push_back(i);
    }
    first_column_lines.resize(scan.first_column_count);
    EXPECT_EQ(first_column_lines, expected_zero);
  }
}

TEST_P(ScanLines, ListsWhereEachValidLineEndsInEitherGrammar) {
  for (const LineGrammar grammar : {LineGrammar::loose, LineGrammar::strict}) {
    for (const BlockCase& c : block_cases()) {
      SCOPED_TRACE(c.name);
      InputBlockBuffer buffer = padded_copy(c.text, c.after);
      const PaddedBlock block = buffer.block(c.text.size());
      const std::size_t room = max_points_in_block(c.text.size());
      std::vector<std::uint32_t> plain_zero(room);
      const LineScan plain = scan_lines(block, c.ends_input, plain_zero.data(), grammar);
      std::vector<std::uint32_t> first_column_lines(room);
      std::vector<std::uint32_t> ends(room);
      const LineScan scan =
          scan_lines(block, c.ends_input, first_column_lines.data(), grammar, ends.data());
      // Listing the ends changes nothing else.
      ASSERT_EQ(scan.lines, plain.lines);
      EXPECT_EQ(scan.failure.failed, plain.failure.failed);
      EXPECT_EQ(scan.first_column_count, plain.first_column_count);
      first_column_lines.resize(scan.first_column_count);
      plain_zero.resize(plain.first_column_count);
      EXPECT_EQ(first_column_lines, plain_zero);
      std::vector<std::uint32_t> expected;
      for (std::size_t at = 0; expected.size() < scan.lines;) {
        const std::size_t end = c.text.find('\n', at);
        expected.push_back(
            static_cast<std::uint32_t>(end == std::string::npos ? c.text.size() + 1 : end + 1));
        at = end + 1;
      }
      ends.resize(scan.lines);
      EXPECT_EQ(ends, expected);
    }
  }
}

TEST_P(ConvertLines, GivesTheListedLinesAsParseLinesReadsThem) {
  for (const BlockCase& c : block_cases()) {
    SCOPED_TRACE(c.name);
    const Expected expected = parse_whole(c);
    InputBlockBuffer buffer = padded_copy(c.text, c.after);
    const PaddedBlock block = buffer.block(c.text.size());
    std::vector<std::uint32_t> first_column_lines(max_points_in_block(c.text.size()));
    const LineScan scan = scan_lines(block, c.ends_input, first_column_lines.data());
    for (const std::vector<std::uint32_t>& lines : selections(scan.lines)) {
      // A guard record after the last one asked for must stay as it is.
      std::vector<GridPoint> out(lines.size() + 1, testing_support::record(-7, -7, -7, -7));
      convert_lines(block, c.ends_input, lines.data(), lines.size(), out.data());
      for (std::size_t k = 0; k < lines.size(); ++k) {
        ASSERT_TRUE(same_record(out[k], expected.points[lines[k]]))
            << "line " << lines[k] << " of " << lines.size() << " asked for";
      }
      EXPECT_TRUE(same_record(out.back(), testing_support::record(-7, -7, -7, -7)));
    }
  }
}

TEST_P(ScanLines, ReadsMixedFormsAtEveryOffsetAsParseLinesDoes) {
  // Runs of common lines of every length between lines in other forms and
  // widths of every size, so that each kind of line starts at every offset
  // of the 64-byte windows; the failing line is appended last.
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    const int whole = i % 97;
    if (i % 13 == 5 || i % 29 == 0) {
      text += std::to_string(i % 50) + "\t" + std::to_string(i) + "\t" + std::to_string(whole) +
              "e0\t+" + std::to_string(whole) + ".5\n";
    } else {
      text += std::to_string(i % (1 + i / 400)) + " " + std::to_string(i) + " -" +
              std::to_string(whole) + ".25" + std::string(static_cast<std::size_t>(i % 9), '0') +
              " " + std::to_string(whole) + ",75" + (i % 3 == 0 ? "\r\n" : "\n");
    }
  }
  for (const std::string& tail : {std::string(), std::string("0 1 2.5\n")}) {
    const BlockCase c{"mixed", text + tail};
    const Expected expected = parse_whole(c);
    InputBlockBuffer buffer = padded_copy(c.text);
    const PaddedBlock block = buffer.block(c.text.size());
    std::vector<std::uint32_t> first_column_lines(max_points_in_block(c.text.size()));
    const LineScan scan = scan_lines(block, true, first_column_lines.data());
    ASSERT_EQ(scan.lines, expected.parsed.count);
    ASSERT_EQ(scan.failure.failed, expected.parsed.failure.failed);
    EXPECT_EQ(documented_text(scan.failure.error), documented_text(expected.parsed.failure.error));
    std::size_t zeros = 0;
    for (std::uint32_t i = 0; i < expected.points.size(); ++i) {
      if (expected.points[i].column != 0) continue;
      ASSERT_LT(zeros, scan.first_column_count);
      ASSERT_EQ(first_column_lines[zeros], i);
      ++zeros;
    }
    EXPECT_EQ(zeros, scan.first_column_count);
    for (const std::vector<std::uint32_t>& lines : selections(scan.lines)) {
      std::vector<GridPoint> out(lines.size());
      convert_lines(block, true, lines.data(), lines.size(), out.data());
      for (std::size_t k = 0; k < lines.size(); ++k) {
        ASSERT_TRUE(same_record(out[k], expected.points[lines[k]])) << "line " << lines[k];
      }
    }
  }
}

// The listed lines' text as format_lines writes it, taken in calls of
// `per_call` lines, each call's tally its own, against convert_lines and
// format_point of each point; a message saying where they differ, or none.
std::string compare_texts(const PaddedBlock& block, bool ends_input,
                          const std::vector<std::uint32_t>& lines, std::size_t per_call,
                          bool tally) {
  std::vector<GridPoint> points(lines.size());
  convert_lines(block, ends_input, lines.data(), lines.size(), points.data());
  ListedLines at;
  for (std::size_t k = 0; k < lines.size(); k += per_call) {
    const std::size_t count = std::min(per_call, lines.size() - k);
    RoundingTally expected_tally;
    std::string expected_part;
    for (std::size_t i = k; i < k + count; ++i) {
      char text[kMaxPointText];
      expected_part.append(text, tally ? format_point(text, points[i], expected_tally)
                                       : format_point(text, points[i]));
    }
    RoundingTally actual_tally;
    std::vector<char> text(count * kMaxPointText);
    const std::string actual_part(
        text.data(), format_lines(block, ends_input, at, lines.data() + k, count, text.data(),
                                  tally ? &actual_tally : nullptr));
    if (actual_part != expected_part || actual_tally.values != expected_tally.values ||
        actual_tally.largest_change != expected_tally.largest_change) {
      std::string difference = "lines from " + std::to_string(lines[k]) + ":\n";
      difference += actual_part;
      difference += "tally " + std::to_string(actual_tally.values) + ", expected:\n";
      difference += expected_part;
      difference += "tally " + std::to_string(expected_tally.values);
      return difference;
    }
  }
  return std::string();
}

TEST_P(FormatLines, WritesTheListedLinesAsTheirConvertedPointsAreWritten) {
  std::vector<BlockCase> cases = block_cases();
  // Reals whose digits round up, tie, carry or need the exponent form.
  cases.emplace_back("rounding at the sixth digit",
                     "0 0 45.0018265 -11.6006088\n1 0 9.9999950 -9.9999949\n"
                     "2 0 123456.5 0.0000999\n3 0 0999999.5 -0.0000001\n"
                     "4 0 1234567.1234567 -000.0000000\n5 0 0.0001000 1.0\r\n");
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputBlockBuffer buffer = padded_copy(c.text, c.after);
    const PaddedBlock block = buffer.block(c.text.size());
    std::vector<std::uint32_t> first_column_lines(max_points_in_block(c.text.size()));
    const LineScan scan = scan_lines(block, c.ends_input, first_column_lines.data());
    for (const std::vector<std::uint32_t>& lines : selections(scan.lines)) {
      for (const std::size_t per_call : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        EXPECT_EQ(compare_texts(block, c.ends_input, lines, per_call, true), "");
        EXPECT_EQ(compare_texts(block, c.ends_input, lines, per_call, false), "");
      }
    }
  }
}

GRIDSIFT_ON_EVERY_KERNEL_TIER(ScanLines);
GRIDSIFT_ON_EVERY_KERNEL_TIER(ConvertLines);
GRIDSIFT_ON_EVERY_KERNEL_TIER(FormatLines);

}  // namespace
}  // namespace gridsift
