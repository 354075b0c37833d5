// The failure tables that both the in-process tests (tests/run_test.cpp) and
// the end-to-end tests of the built binary (tests/e2e_test.cpp) run: each
// behaviour's cases and checks are written once, and each suite runs them
// through its own way of starting a run. For GoogleTest programs only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "testing/files.h"
#include "testing/native_text.h"

namespace gridsift::testing_support {

// What a run gave: its exit status and the texts of its two streams.
struct RunOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts a run in the scratch directory with `args` after the POSIX shell
// commands `prefix` (empty for none) and returns what it gave. A way of
// running that cannot honour a prefix is never given one (see
// FailedRunRunner::takes_prefixes).
using RunInDirectory =
    std::function<RunOutcome(const std::vector<std::string>& args, const std::string& prefix)>;

struct FailedRunRunner {
  RunInDirectory run;
  bool takes_prefixes = false;    // shell commands can limit the run
  bool native_line_ends = false;  // the standard streams are text-mode streams
};

// `text` as the runner's standard streams hold it.
inline std::string as_shown(const FailedRunRunner& runner, const std::string& text) {
  return runner.native_line_ends ? native_lines(text) : text;
}

// The names in `dir`, sorted, without the files an end-to-end run captures
// its streams in: a temporary file left behind shows here.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every failure after the output was named leaves it exactly as it was, in
// every form it can take (none, a file, a symbolic link, a second name of a
// file), and leaves no temporary file beside it; the run says why with its
// documented exit status.
inline void expect_failed_runs_leave_every_kind_of_output_as_it_was(
    const std::filesystem::path& dir, const FailedRunRunner& runner) {
  namespace fs = std::filesystem;
  write_text(dir / "bad.gcp", "0 0 1 1\n1 0 1 1\n2 0 x 1\n");
  // 500 rows of 200 points: the thinned grid takes about 350 kB.
  std::string grid;
  for (int r = 0; r < 500; ++r) {
    for (int c = 0; c < 200; ++c)
      grid += std::to_string(c) + " " + std::to_string(r) + " 1.5 2.5\n";
  }
  write_text(dir / "grid.gcp", grid);
  fs::create_directory(dir / "folder.gcp");
  struct Failure {
    const char* name;
    std::vector<std::string> args;
    std::string prefix;  // shell commands before the run
    int status;
    std::string out;
  };
  const Failure failures[] = {
      {"malformed line",
       {"bad.gcp", "2", "out.gcp"},
       "",
       5,
       "ERROR: error parsing input gcp file at line 3: invalid stod argument\n"},
      {"directory as input",
       {"folder.gcp", "2", "out.gcp"},
       "",
       3,
       "ERROR: error reading input gcp file\n"},
      // The process may write 32 kB of the thinned grid's 350 kB.
      {"file-size limit",
       {"grid.gcp", "2", "out.gcp"},
       "ulimit -f 64 &&",
       4,
       "ERROR: error writing output gcp file\n"},
  };
  enum class State { absent, existing, symbolic_link, hard_link };
  const fs::path out = dir / "out.gcp";
  const fs::path other = dir / "other.gcp";
  for (const Failure& failure : failures) {
    if (!failure.prefix.empty() && !runner.takes_prefixes) continue;
    for (const State state :
         {State::absent, State::existing, State::symbolic_link, State::hard_link}) {
      const std::string label =
          std::string(failure.name) + ", output state " + std::to_string(static_cast<int>(state));
      fs::remove(out);
      fs::remove(other);
      if (state == State::existing) write_text(out, "earlier results\n");
      if (state == State::symbolic_link || state == State::hard_link) {
        write_text(other, "earlier results\n");
      }
      if (state == State::symbolic_link) {
#ifdef _WIN32
        continue;  // symbolic links need a privilege on Windows
#else
        fs::create_symlink("other.gcp", out);
#endif
      }
      if (state == State::hard_link) fs::create_hard_link(other, out);
      const std::vector<std::string> before = names_in(dir);
      const RunOutcome run = runner.run(failure.args, failure.prefix);
      EXPECT_EQ(run.status, failure.status) << label;
      EXPECT_EQ(run.out, as_shown(runner, failure.out)) << label;
      EXPECT_EQ(names_in(dir), before) << label;
      if (state == State::absent) {
        EXPECT_FALSE(fs::exists(out)) << label;
      } else {
        EXPECT_EQ(read_file(out), "earlier results\n") << label;
        EXPECT_EQ(read_file(other), state == State::existing ? "" : "earlier results\n") << label;
      }
      if (state == State::symbolic_link) {
        EXPECT_TRUE(fs::is_symlink(out)) << label;
      }
#ifndef _WIN32  // Wine reports one link for every file
      if (state == State::hard_link) {
        EXPECT_EQ(fs::hard_link_count(out), 2U) << label;
      }
#endif
    }
  }
}

// An input that cannot be opened, missing or a directory, is a read error
// with the path as typed and the system's reason; it is found before the
// output is looked at, and no output is made, whatever its name.
inline void expect_an_input_that_cannot_be_opened_is_a_read_error(const std::filesystem::path& dir,
                                                                  const FailedRunRunner& runner) {
  std::filesystem::create_directory(dir / "folder.gcp");
  struct Case {
    std::vector<std::string> args;
    std::errc reason;
  };
  const Case cases[] = {
      {{"missing.gcp", "2", "out.gcp"}, std::errc::no_such_file_or_directory},
      {{"missing.gcp", "2"}, std::errc::no_such_file_or_directory},
      {{"missing.gcp", "2", "no/such/dir/out.gcp"}, std::errc::no_such_file_or_directory},
      {{"folder.gcp", "2", "out.gcp"}, std::errc::is_a_directory},
      {{"folder.gcp", "2"}, std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    const std::vector<std::string> before = names_in(dir);
    const RunOutcome run = runner.run(c.args, "");
    EXPECT_EQ(run.status, 3) << label;
    EXPECT_EQ(run.out, as_shown(runner, "ERROR: error reading input gcp file\n")) << label;
    EXPECT_EQ(run.err, as_shown(runner, "gridsift: " + c.args[0] + ": " +
                                            std::make_error_code(c.reason).message() + "\n"))
        << label;
    EXPECT_EQ(names_in(dir), before) << label;
  }
}

// An output that cannot be opened for writing is a write error with the path
// as typed and the system's reason; the input stays as it was and nothing is
// made, not even the output named by default.
inline void expect_an_output_that_cannot_be_opened_is_a_write_error(
    const std::filesystem::path& dir, const FailedRunRunner& runner) {
  const std::string grid = "0 0 1 1\n1 0 1 1\n";
  write_text(dir / "grid.gcp", grid);
  std::filesystem::create_directory(dir / "folder.gcp");
  struct Case {
    std::string output;
    std::errc reason;
  };
  std::vector<Case> cases = {
      {"no/such/dir/out.gcp", std::errc::no_such_file_or_directory},
      {"missing.gcp/out.gcp", std::errc::no_such_file_or_directory},
      // An empty third argument is not the default name.
      {"", std::errc::no_such_file_or_directory},
  };
#ifndef _WIN32
  // Windows refuses to open a directory for writing with "Permission denied".
  cases.push_back({"folder.gcp", std::errc::is_a_directory});
#endif
  for (const Case& c : cases) {
    const std::string label = "'" + c.output + "'";
    const std::vector<std::string> before = names_in(dir);
    const RunOutcome run = runner.run({"grid.gcp", "2", c.output}, "");
    EXPECT_EQ(run.status, 4) << label;
    EXPECT_EQ(run.out, as_shown(runner, "ERROR: error writing output gcp file\n")) << label;
    EXPECT_EQ(run.err, as_shown(runner, "gridsift: " + c.output + ": " +
                                            std::make_error_code(c.reason).message() + "\n"))
        << label;
    EXPECT_EQ(names_in(dir), before) << label;
    EXPECT_EQ(read_file(dir / "grid.gcp"), grid) << label;
  }
}

// Each kind of malformed line: the documented line on standard output, and
// once on standard error the file, the line and what is wrong in plain words.
// The output, new, existing or named by default, is left as it was.
inline void expect_a_malformed_line_is_said_in_plain_words(const std::filesystem::path& dir,
                                                           const FailedRunRunner& runner) {
  struct Case {
    std::string text, documented, words;
  };
  const Case cases[] = {
      {"0 0 1 1\n1 0 1 1\n2 0 1 1\n3 0 abc 1\n", "4: invalid stod argument",
       "4: the third value \"abc\" is not a number"},
      {"0 0 1 1\n1 0 x 1\n", "2: invalid stod argument",
       "2: the third value \"x\" is not a number"},
      {"99999999999 0 1 1\n", "1: stoi argument out of range",
       "1: the column 99999999999 is outside the 32-bit integer range"},
      {"0 -2147483649 1 1\n", "1: stoi argument out of range",
       "1: the row -2147483649 is outside the 32-bit integer range"},
      {"0 0 1 1e999\n", "1: stod argument out of range",
       "1: the fourth value 1e999 is too large for a 64-bit real"},
      {"0 0 1 1\n0 7\n", "2: invalid string position", "2: the line ends after its second value"},
      {"0 0 1 1\n1 0 1 1\n2 0 1,5\n3 0 1 1\n", "3: invalid string position",
       "3: the line ends after its third value"},
      {"0 0 1 1\n\n", "2: invalid stoi argument", "2: the line is empty"},
      {"0 0 1 1\n0 x 1 1\n", "2: invalid stoi argument", "2: the row \"x\" is not a number"},
      {"0 0 1 1\n0 0 1 \n", "2: invalid stod argument", "2: the fourth value is missing"},
      {"0 0 1 1\n0 0 1 \"q\\\x01\n", "2: invalid stod argument",
       "2: the fourth value \"\\x22q\\x5c\\x01\" is not a number"},
      // Text where the first line's column should be: a header, most likely.
      {"column row x y\n0 0 1 1\n", "1: invalid stoi argument",
       "1: the column \"column\" is not a number; if it is a header, pass over it with "
       "--skip-lines 1"},
  };
  write_text(dir / "old.gcp", "earlier results\n");
  for (const Case& c : cases) {
    write_text(dir / "grid.gcp", c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"grid.gcp", "2", "out.gcp"},
          std::vector<std::string>{"grid.gcp", "2", "old.gcp"},
          std::vector<std::string>{"grid.gcp", "2"}}) {
      const std::string label = c.text + "into " + (args.size() > 2 ? args[2] : "the default");
      const std::vector<std::string> before = names_in(dir);
      const RunOutcome run = runner.run(args, "");
      EXPECT_EQ(run.status, 5) << label;
      EXPECT_EQ(run.out, as_shown(runner, "ERROR: error parsing input gcp file at line " +
                                              c.documented + "\n"))
          << label;
      EXPECT_EQ(run.err, as_shown(runner, "gridsift: grid.gcp:" + c.words + "\n")) << label;
      EXPECT_EQ(names_in(dir), before) << label;
      EXPECT_EQ(read_file(dir / "old.gcp"), "earlier results\n") << label;
    }
  }
}

// A disk that refuses every byte is a write error that names the device and
// the system's reason, and the device stays. Skips where there is no
// /dev/full.
inline void expect_a_full_disk_is_a_write_error(const std::filesystem::path& dir,
                                                const FailedRunRunner& runner) {
#ifdef _WIN32
  (void)dir;
  (void)runner;
  GTEST_SKIP() << "there is no /dev/full device on Windows";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  std::string grid;
  for (int i = 0; i < 100000; ++i) grid += std::to_string(i % 100) + " 0 1.5 2.5\n";
  write_text(dir / "grid.gcp", grid);
  const RunOutcome run = runner.run({"grid.gcp", "2", "/dev/full"}, "");
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out, "ERROR: error writing output gcp file\n");
  EXPECT_EQ(run.err, "gridsift: /dev/full: " +
                         std::make_error_code(std::errc::no_space_on_device).message() + "\n");
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
#endif
}

}  // namespace gridsift::testing_support
