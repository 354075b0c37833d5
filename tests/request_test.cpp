#include "cli/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gridsift {
namespace {

// The request a command line makes: its mode, paths and steps, the output
// defaulted from the input and the step as typed.
TEST(ParseRequest, TurnsTheArgumentsIntoWhatTheRunDoes) {
  struct Case {
    std::vector<std::string> args;
    Request::Mode mode;
    std::string input, step, output;
    std::uint64_t row_step, column_step;
  };
  using Mode = Request::Mode;
  const Case cases[] = {
      {{"grid.gcp", "04"}, Mode::thin, "grid.gcp", "04", "grid.gcp_04", 4, 4},
      {{"grid.gcp", " +3", "out.gcp", "ignored"}, Mode::thin, "grid.gcp", " +3", "out.gcp", 3, 3},
      {{"--row-step=5", "-", "2", "-"}, Mode::thin, "-", "2", "-", 5, 2},
      {{"grid.gcp", "2", "--column-step", "7"}, Mode::thin, "grid.gcp", "2", "grid.gcp_2", 2, 7},
      {{"--check", "grid.gcp"}, Mode::check, "grid.gcp", "", "", 2, 2},
      {{"grid.gcp", "1", "--help"}, Mode::help, "", "", "", 2, 2},
      {{"-V"}, Mode::version, "", "", "", 2, 2},
  };
  for (const Case& c : cases) {
    const ParsedRequest parsed = parse_request(c.args);
    const Request& request = parsed.request;
    ASSERT_EQ(parsed.error, "") << c.args[0];
    EXPECT_EQ(request.mode, c.mode) << c.args[0];
    EXPECT_EQ(request.input, c.input) << c.args[0];
    EXPECT_EQ(request.step, c.step) << c.args[0];
    EXPECT_EQ(request.output, c.output) << c.args[0];
    EXPECT_EQ(request.settings.row_step, c.row_step) << c.args[0];
    EXPECT_EQ(request.settings.column_step, c.column_step) << c.args[0];
    EXPECT_EQ(request.settings.check_only, c.mode == Mode::check) << c.args[0];
  }
}

// Arguments that make no request give the one message line; it goes to
// standard error when the third positional read is "-", even then.
TEST(ParseRequest, NamesWhatIsWrongAndWhereTheMessageGoes) {
  const std::string usage = "Usage: gridsift input.gcp step [output.gcp]";
  const struct {
    std::vector<std::string> args;
    std::string error;
    bool on_standard_error;
  } cases[] = {
      {{}, usage, false},
      {{"grid.gcp"}, usage, false},
      {{"-", "2"}, usage, false},
      {{"grid.gcp", "1", "-"}, "ERROR: wrong step 1, must be greater than 1", true},
      {{"grid.gcp", "x", "out.gcp"}, "ERROR: wrong step x, must be greater than 1", false},
      {{"--check"}, usage, false},
      {{"--check", "grid.gcp", "2"},
       "ERROR: --check takes the input file only, no step or output",
       false},
      {{"grid.gcp", "2", "-", "--threads=0"},
       "ERROR: wrong value 0 for --threads, must be a positive integer",
       true},
      // The arguments after a wrong option are not read.
      {{"--threads=0", "grid.gcp", "2", "-"},
       "ERROR: wrong value 0 for --threads, must be a positive integer",
       false},
      {{"--precision=3", "grid.gcp", "2", "-", "--decimals=1"},
       "ERROR: --decimals and --precision exclude each other",
       true},
  };
  for (const auto& c : cases) {
    const ParsedRequest parsed = parse_request(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(parsed.error, c.error) << shown;
    EXPECT_EQ(parsed.messages_on_standard_error, c.on_standard_error) << shown;
  }
}

}  // namespace
}  // namespace gridsift
