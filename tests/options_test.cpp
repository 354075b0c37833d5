#include "cli/options.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace gridsift {
namespace {

// A parser with one flag and one option with a value, recording every value
// it is handed, in order.
struct Recorder {
  std::vector<std::string> applied;
  std::vector<OptionRule> rules() {
    return {
        {"flag", "", "", "", "", "a flag", "",
         [this](std::string_view value) {
           applied.push_back("flag" + std::string(value));
           return true;
         }},
        {"level", "N", "1 to 9", "", "", "a level", "",
         [this](std::string_view value) {
           unsigned level = 0;
           if (!parse_positive(value, 9, level)) return false;
           applied.push_back("level=" + std::to_string(level));
           return true;
         }},
    };
  }
};

TEST(ParseArguments, TakesOptionsAnywhereAndLeavesEveryOtherArgumentAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positionals;
    std::vector<std::string> applied;
  };
  const Case cases[] = {
      {{"in", "2", "out"}, {"in", "2", "out"}, {}},
      {{"--level", "3", "in", "2"}, {"in", "2"}, {"level=3"}},
      {{"in", "--level=3", "2", "--flag"}, {"in", "2"}, {"level=3", "flag"}},
      {{"in", "2", "--level", "4", "--level", "5"}, {"in", "2"}, {"level=4", "level=5"}},
      // Single dashes are never options: a negative step, a path.
      {{"-3", "-in", "-", "-h", "-level"}, {"-3", "-in", "-", "-h", "-level"}, {}},
      // After a lone "--" everything is positional, "--" itself the first time only.
      {{"--flag", "--", "--level", "--", "x"}, {"--level", "--", "x"}, {"flag"}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    std::vector<std::string> positionals;
    const std::string error = parse_arguments(c.args, recorder.rules(), positionals);
    const std::string shown = c.args.empty() ? "" : c.args[0] + " ...";
    EXPECT_EQ(error, "") << shown;
    EXPECT_EQ(positionals, c.positionals) << shown;
    EXPECT_EQ(recorder.applied, c.applied) << shown;
  }
}

TEST(ParseArguments, NamesTheFirstWrongOptionInOneLine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"in", "2", "--foo"}, "ERROR: unknown option --foo"},
      {{"--foo=1", "--bar"}, "ERROR: unknown option --foo"},
      {{"--Level=3"}, "ERROR: unknown option --Level"},
      {{"---level=3"}, "ERROR: unknown option ---level"},
      {{"--lev", "3"}, "ERROR: unknown option --lev"},
      {{"in", "2", "--level"}, "ERROR: missing value for --level"},
      {{"--level=0"}, "ERROR: wrong value 0 for --level, must be 1 to 9"},
      {{"--level", "10"}, "ERROR: wrong value 10 for --level, must be 1 to 9"},
      {{"--level="}, "ERROR: wrong value  for --level, must be 1 to 9"},
      {{"--level", "-1"}, "ERROR: wrong value -1 for --level, must be 1 to 9"},
      {{"--level=3x"}, "ERROR: wrong value 3x for --level, must be 1 to 9"},
      // A value is the next argument, whatever it looks like.
      {{"--level", "--", "in"}, "ERROR: wrong value -- for --level, must be 1 to 9"},
      {{"--flag=yes"}, "ERROR: option --flag takes no value"},
      {{"--flag="}, "ERROR: option --flag takes no value"},
  };
  for (const auto& [args, message] : cases) {
    Recorder recorder;
    std::vector<std::string> positionals;
    EXPECT_EQ(parse_arguments(args, recorder.rules(), positionals), message) << args[0];
  }
}

TEST(ParsePositive, AcceptsOnlyPlainDigitsInRange) {
  // 0 stands for a rejected text.
  const std::pair<const char*, unsigned> cases[] = {
      {"1", 1},  {"17", 17}, {"017", 17}, {"18", 0}, {"0", 0},   {"-1", 0},  {"+1", 0},
      {" 1", 0}, {"1 ", 0},  {"", 0},     {"x", 0},  {"1.0", 0}, {"0x1", 0}, {"99999999999999", 0},
  };
  for (const auto& [text, expected] : cases) {
    unsigned value = 0;
    EXPECT_EQ(parse_positive(text, 17, value), expected != 0) << text;
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(ParseCount, AcceptsOnlyPlainDigitsFromZeroToTheLargest) {
  // -1 stands for a rejected text.
  const std::pair<const char*, long long> cases[] = {
      {"0", 0},   {"00", 0},  {"17", 17}, {"18", -1}, {"-0", -1},  {"+1", -1},
      {" 1", -1}, {"1 ", -1}, {"", -1},   {"x", -1},  {"1e1", -1}, {"99999999999999999999", -1},
  };
  for (const auto& [text, expected] : cases) {
    std::uint64_t value = 99;
    EXPECT_EQ(parse_count(text, 17, value), expected >= 0) << text;
    EXPECT_EQ(value, expected >= 0 ? static_cast<std::uint64_t>(expected) : 99U) << text;
  }
}

TEST(ParseSize, TakesBytesOrBinaryUnitsAndRefusesZeroAndOverflow) {
  // 0 stands for a rejected text.
  constexpr std::uint64_t kKiB = 1024;
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"1", 1},
      {"1048576", 1048576},
      {"256M", 256 * kKiB * kKiB},
      {"256m", 256 * kKiB * kKiB},
      {"1G", kKiB * kKiB * kKiB},
      {"1GiB", kKiB * kKiB * kKiB},
      {"39K", 39 * kKiB},
      {"2T", 2 * kKiB * kKiB * kKiB * kKiB},
      {"16777215T", 16777215 * kKiB * kKiB * kKiB * kKiB},
      {"16777216T", 0},  // 2^64
      {"18446744073709551615", 18446744073709551615U},
      {"18446744073709551616", 0},
      {"0", 0},
      {"0M", 0},
      {"", 0},
      {"M", 0},
      {"-1M", 0},
      {"1 M", 0},
      {"1MB", 0},
      {"1Mi", 0},
      {"1P", 0},
      {"1.5G", 0},
  };
  for (const auto& [text, expected] : cases) {
    std::uint64_t value = 99;
    EXPECT_EQ(parse_size(text, value), expected > 0) << text;
    EXPECT_EQ(value, expected > 0 ? expected : 99U) << text;
  }
  Options options;
  EXPECT_EQ(options.memory_limit, kDefaultDecodingMemory);
  EXPECT_EQ(parse_command_line({"in", "--memory-limit", "1G", "2"}, options), "");
  EXPECT_EQ(options.memory_limit, kKiB * kKiB * kKiB);
  EXPECT_EQ(parse_command_line({"in", "--memory-limit=1.5G", "2"}, options),
            "ERROR: wrong value 1.5G for --memory-limit, must be a size in bytes, or with K, M, G "
            "or T (256M, 1G), at least 1");
}

TEST(ParseCommandLine, ThreadsTakeAPositiveIntegerAndDefaultToTheMachines) {
  Options defaults;
  EXPECT_EQ(parse_command_line({"in", "2"}, defaults), "");
  EXPECT_EQ(defaults.threads, 0U);  // the machine's, as thin_stream counts them
  EXPECT_EQ(defaults.positionals, (std::vector<std::string>{"in", "2"}));

  Options options;
  EXPECT_EQ(parse_command_line({"in", "--threads", "3", "2"}, options), "");
  EXPECT_EQ(options.threads, 3U);
  EXPECT_EQ(options.positionals, (std::vector<std::string>{"in", "2"}));

  // Any positive integer, however large; the run caps it.
  for (const char* large :
       {"4294967295", "4294967296", "18446744073709551616", "000099999999999999999999999999"}) {
    Options taken;
    EXPECT_EQ(parse_command_line({"--threads", large, "--row-step", large, "--column-step", large,
                                  "--skip-lines", large},
                                 taken),
              "")
        << large;
    EXPECT_EQ(taken.threads, std::numeric_limits<unsigned>::max());
    EXPECT_GE(taken.row_step, 4294967295U);
    EXPECT_EQ(taken.row_step, taken.column_step);
    EXPECT_EQ(taken.row_step, taken.skip_lines);
  }

  for (const char* wrong : {"0", "-2", "two", "1.5", "", "+3", "00", " 4"}) {
    Options rejected;
    EXPECT_EQ(
        parse_command_line({"--threads=" + std::string(wrong)}, rejected),
        "ERROR: wrong value " + std::string(wrong) + " for --threads, must be a positive integer");
  }
}

}  // namespace
}  // namespace gridsift
