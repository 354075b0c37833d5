// The whole run, called in-process on real files in a scratch directory.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/output_file.h"
#include "native_text.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

namespace gridsift {
namespace {

namespace fs = std::filesystem;
using testing_support::native_lines;

// 4 rows of 5 points; step 2 keeps records 0, 2, 4, 10, 12 and 14.
const char kGrid4x5[] =
    "0 0 10.0 20.0\n1 0 10.1 20.1\n2 0 10.2 20.2\n3 0 10.3 20.3\n4 0 10.4 20.4\n"
    "0 1 11.0 21.0\n1 1 11.1 21.1\n2 1 11.2 21.2\n3 1 11.3 21.3\n4 1 11.4 21.4\n"
    "0 2 12.0 22.0\n1 2 12.1 22.1\n2 2 12.2 22.2\n3 2 12.3 22.3\n4 2 12.4 22.4\n"
    "0 3 13.0 23.0\n1 3 13.1 23.1\n2 3 13.2 23.2\n3 3 13.3 23.3\n4 3 13.4 23.4\n";
const char kGrid4x5Step2[] =
    "0 0 10 20\n2 0 10.2 20.2\n4 0 10.4 20.4\n0 2 12 22\n2 2 12.2 22.2\n4 2 12.4 22.4\n";

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("gridsift_run_" + std::string(info->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The names in the scratch directory, sorted: a temporary file left
  // behind shows here.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the tool; returns the exit status and keeps what it printed.
  int run_tool(const std::vector<std::string>& args) {
    std::ostringstream out;
    const int status = run(args, out);
    messages_ = out.str();
    return status;
  }

  fs::path dir_;
  fs::path previous_;
  std::string messages_;
};

TEST_F(RunTest, ThinsTheGridSilentlyIntoTheNamedOutput) {
  write_file("grid.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "thin.gcp"}), kExitSuccess);
  EXPECT_EQ(messages_, "");
  EXPECT_EQ(read_file("thin.gcp"), native_lines(kGrid4x5Step2));
  EXPECT_EQ(read_file("grid.gcp"), kGrid4x5);
}

TEST_F(RunTest, NamesTheOutputAfterTheArgumentsAsTyped) {
  write_file("grid.gcp", kGrid4x5);
  struct Case {
    std::string step, output;
  };
  const Case cases[] = {
      {"2", "grid.gcp_2"}, {"2x", "grid.gcp_2x"}, {"04", "grid.gcp_04"}, {" +2", "grid.gcp_ +2"}};
  for (const Case& c : cases) {
    EXPECT_EQ(run_tool({"grid.gcp", c.step}), kExitSuccess) << c.step;
    EXPECT_TRUE(fs::exists(c.output)) << c.output;
  }
  EXPECT_EQ(read_file("grid.gcp_2x"), native_lines(kGrid4x5Step2));
  EXPECT_EQ(read_file("grid.gcp_04"), native_lines("0 0 10 20\n4 0 10.4 20.4\n"));
}

TEST_F(RunTest, IgnoresArgumentsAfterTheThird) {
  write_file("grid.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "thin.gcp", "extra", "more"}), kExitSuccess);
  EXPECT_EQ(read_file("thin.gcp"), native_lines(kGrid4x5Step2));
  EXPECT_FALSE(fs::exists("extra"));
}

TEST_F(RunTest, RejectsBadArgumentsBeforeTouchingAnyFile) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "Usage: gridsift input.gcp step [output.gcp]\n"},
      {{"missing.gcp"}, "Usage: gridsift input.gcp step [output.gcp]\n"},
      {{"missing.gcp", "1"}, "ERROR: wrong step 1, must be greater than 1\n"},
      {{"missing.gcp", "0"}, "ERROR: wrong step 0, must be greater than 1\n"},
      {{"missing.gcp", "-3", "out.gcp"}, "ERROR: wrong step -3, must be greater than 1\n"},
      {{"missing.gcp", "abc"}, "ERROR: wrong step abc, must be greater than 1\n"},
      {{"missing.gcp", ""}, "ERROR: wrong step , must be greater than 1\n"},
      {{"missing.gcp", "-99999999999"}, "ERROR: wrong step -99999999999, must be greater than 1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_tool(c.args), kExitBadArguments);
    EXPECT_EQ(messages_, c.message);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RunTest, AStepBeyondTheIntegerRangeKeepsOnlyTheFirstPoint) {
  write_file("grid.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"grid.gcp", "99999999999999999999"}), kExitSuccess);
  EXPECT_EQ(read_file("grid.gcp_99999999999999999999"), native_lines("0 0 10 20\n"));
}

TEST_F(RunTest, ReportsAnInputThatCannotBeOpenedBeforeLookingAtTheOutput) {
  EXPECT_EQ(run_tool({"missing.gcp", "2", "no/such/dir/out.gcp"}), kExitReadError);
  EXPECT_EQ(messages_, "ERROR: error reading input gcp file\n");
  EXPECT_EQ(run_tool({"missing.gcp", "2"}), kExitReadError);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RunTest, ReportsAnOutputThatCannotBeOpenedAndLeavesTheInputAlone) {
  write_file("grid.gcp", kGrid4x5);
  for (const std::string output : {"no/such/dir/out.gcp", ""}) {
    EXPECT_EQ(run_tool({"grid.gcp", "2", output}), kExitWriteError) << "'" << output << "'";
    EXPECT_EQ(messages_, "ERROR: error writing output gcp file\n");
  }
  EXPECT_FALSE(fs::exists("grid.gcp_2"));  // an empty third argument is not the default
  EXPECT_EQ(read_file("grid.gcp"), kGrid4x5);
}

TEST_F(RunTest, RefusesAnOutputThatIsTheInputUnderAnyName) {
  write_file("grid.gcp", kGrid4x5);
  fs::create_directory("sub");
  std::vector<std::string> names = {"grid.gcp", "./grid.gcp", "sub/../grid.gcp",
                                    (dir_ / "grid.gcp").string()};
  fs::create_hard_link("grid.gcp", "hard.gcp");
  names.push_back("hard.gcp");
#ifdef _WIN32
  // Windows file names ignore case, and a backslash separates as well.
  names.push_back("GRID.GCP");
  names.push_back(".\\grid.gcp");
#else
  fs::create_symlink("grid.gcp", "link.gcp");
  names.push_back("link.gcp");
#endif
  for (const std::string& output : names) {
    EXPECT_EQ(run_tool({"grid.gcp", "2", output}), kExitWriteError) << output;
    EXPECT_EQ(messages_, "ERROR: output gcp file is the input gcp file\n") << output;
    EXPECT_EQ(read_file("grid.gcp"), kGrid4x5) << output;
  }
  // A copy is another file, and may be overwritten.
  write_file("copy.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "copy.gcp"}), kExitSuccess);
  EXPECT_EQ(read_file("copy.gcp"), native_lines(kGrid4x5Step2));
}

TEST_F(RunTest, AMalformedLineNamesItsLineAndLeavesTheOutputAsItWas) {
  write_file("grid.gcp", "0 0 1 1\n1 0 1 1\n2 0 1,5\n3 0 1 1\n");
  write_file("old.gcp", "earlier results\n");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "old.gcp"}), kExitMalformedLine);
  EXPECT_EQ(messages_, "ERROR: error parsing input gcp file at line 3: invalid string position\n");
  EXPECT_EQ(read_file("old.gcp"), "earlier results\n");

  write_file("grid.gcp", "0 0 1 1\n\n");
  EXPECT_EQ(run_tool({"grid.gcp", "2"}), kExitMalformedLine);
  EXPECT_EQ(messages_, "ERROR: error parsing input gcp file at line 2: invalid stoi argument\n");
  EXPECT_FALSE(fs::exists("grid.gcp_2"));
}

TEST_F(RunTest, AnEmptyInputGivesAnEmptyOutput) {
  write_file("empty.gcp", "");
  EXPECT_EQ(run_tool({"empty.gcp", "2", "out.gcp"}), kExitSuccess);
  EXPECT_EQ(messages_, "");
  ASSERT_TRUE(fs::exists("out.gcp"));
  EXPECT_EQ(read_file("out.gcp"), "");
}

TEST_F(RunTest, ACrLfInputGivesTheSameOutputAsItsLfForm) {
  std::string crlf;
  for (const char* p = kGrid4x5; *p; ++p) {
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  write_file("crlf.gcp", crlf);
  EXPECT_EQ(run_tool({"crlf.gcp", "2", "out.gcp"}), kExitSuccess);
  EXPECT_EQ(read_file("out.gcp"), native_lines(kGrid4x5Step2));
}

TEST_F(RunTest, ADirectoryAsInputIsAReadErrorAndLeavesNoOutput) {
  fs::create_directory("folder.gcp");
  EXPECT_EQ(run_tool({"folder.gcp", "2", "out.gcp"}), kExitReadError);
  EXPECT_EQ(messages_, "ERROR: error reading input gcp file\n");
  EXPECT_FALSE(fs::exists("out.gcp"));
}

TEST_F(RunTest, AnInputThatCannotBeRewoundIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs are POSIX; a Windows pipe is not opened by path";
#else
  ASSERT_EQ(::mkfifo("pipe.gcp", 0600), 0);
  std::thread writer([] { std::ofstream("pipe.gcp") << "0 0 1 1\n1 0 1 1\n"; });
  const int status = run_tool({"pipe.gcp", "2", "out.gcp"});
  writer.join();
  EXPECT_EQ(status, kExitReadError);
  EXPECT_EQ(messages_, "ERROR: error reading input gcp file\n");
  EXPECT_FALSE(fs::exists("out.gcp"));
#endif
}

TEST_F(RunTest, AFullDiskIsAWriteError) {
#ifdef _WIN32
  GTEST_SKIP() << "there is no /dev/full device on Windows";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  write_file("grid.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "/dev/full"}), kExitWriteError);
  EXPECT_EQ(messages_, "ERROR: error writing output gcp file\n");
  EXPECT_TRUE(fs::exists("/dev/full"));
#endif
}

TEST_F(RunTest, NullDeviceOutputSucceeds) {
#ifdef _WIN32
  const std::string null_device = "NUL";
#else
  const std::string null_device = "/dev/null";
#endif
  write_file("grid.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"grid.gcp", "2", null_device}), kExitSuccess);
  EXPECT_EQ(messages_, "");
}

// Every failure after the output was named leaves it exactly as it was, in
// every form it can take, and leaves no temporary file beside it.
TEST_F(RunTest, AFailedRunLeavesEveryKindOfOutputAsItWas) {
  struct Failure {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Failure failures[] = {
      {"malformed line", {"bad.gcp", "2", "out.gcp"}, kExitMalformedLine},
      {"directory as input", {"folder.gcp", "2", "out.gcp"}, kExitReadError},
  };
  enum class State { absent, existing, symbolic_link, hard_link };
  const State states[] = {State::absent, State::existing, State::symbolic_link, State::hard_link};
  write_file("bad.gcp", "0 0 1 1\n1 0 1 1\n2 0 x 1\n");
  fs::create_directory("folder.gcp");
  for (const Failure& failure : failures) {
    for (const State state : states) {
      const std::string label =
          std::string(failure.name) + ", output state " + std::to_string(static_cast<int>(state));
      fs::remove("out.gcp");
      fs::remove("other.gcp");
      switch (state) {
        case State::absent:
          break;
        case State::existing:
          write_file("out.gcp", "earlier results\n");
          break;
        case State::symbolic_link:
#ifdef _WIN32
          continue;  // symbolic links need a privilege on Windows
#else
          write_file("other.gcp", "earlier results\n");
          fs::create_symlink("other.gcp", "out.gcp");
          break;
#endif
        case State::hard_link:
          write_file("other.gcp", "earlier results\n");
          fs::create_hard_link("other.gcp", "out.gcp");
          break;
      }
      const std::vector<std::string> before = listing();
      EXPECT_EQ(run_tool(failure.args), failure.status) << label;
      EXPECT_EQ(listing(), before) << label;
      if (state == State::absent) {
        EXPECT_FALSE(fs::exists("out.gcp")) << label;
      } else {
        EXPECT_EQ(read_file("out.gcp"), "earlier results\n") << label;
      }
      if (state == State::symbolic_link) {
        EXPECT_TRUE(fs::is_symlink("out.gcp")) << label;
      }
      if (state == State::symbolic_link || state == State::hard_link) {
        EXPECT_EQ(read_file("other.gcp"), "earlier results\n") << label;
      }
#ifndef _WIN32  // Wine reports one link for every file
      if (state == State::hard_link) {
        EXPECT_EQ(fs::hard_link_count("out.gcp"), 2U) << label;
      }
#endif
    }
  }
}

TEST_F(RunTest, ReplacesTheNamedHardLinkOnly) {
  // What the rename does on every platform: the path named gets the new file,
  // the old file keeps its other names and contents.
  write_file("grid.gcp", kGrid4x5);
  write_file("out.gcp", "earlier results\n");
  fs::create_hard_link("out.gcp", "other.gcp");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp"}), kExitSuccess);
  EXPECT_EQ(read_file("out.gcp"), native_lines(kGrid4x5Step2));
  EXPECT_EQ(read_file("other.gcp"), "earlier results\n");
  EXPECT_EQ(fs::hard_link_count("out.gcp"), 1U);
  EXPECT_EQ(listing(), (std::vector<std::string>{"grid.gcp", "other.gcp", "out.gcp"}));
}

TEST_F(RunTest, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  write_file("grid.gcp", kGrid4x5);
  fs::create_directory("sub");
  write_file("sub/target.gcp", "earlier results\n");
  fs::create_symlink("sub/target.gcp", "link.gcp");
  fs::create_symlink("link.gcp", "chain.gcp");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "chain.gcp"}), kExitSuccess);
  EXPECT_TRUE(fs::is_symlink("chain.gcp"));
  EXPECT_TRUE(fs::is_symlink("link.gcp"));
  EXPECT_EQ(read_file("sub/target.gcp"), kGrid4x5Step2);
  EXPECT_EQ(listing(), (std::vector<std::string>{"chain.gcp", "grid.gcp", "link.gcp", "sub"}));
  EXPECT_EQ(std::distance(fs::directory_iterator("sub"), fs::directory_iterator()), 1);

  // A dangling link gets the file it names.
  fs::create_symlink("sub/new.gcp", "dangling.gcp");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "dangling.gcp"}), kExitSuccess);
  EXPECT_TRUE(fs::is_symlink("dangling.gcp"));
  EXPECT_EQ(read_file("sub/new.gcp"), kGrid4x5Step2);
#endif
}

TEST_F(RunTest, KeepsTheModeOfAReplacedOutputAndGivesANewOneTheUmasksMode) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  write_file("grid.gcp", kGrid4x5);
  const mode_t previous = ::umask(0026);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "new.gcp"}), kExitSuccess);
  write_file("old.gcp", "earlier results\n");
  ::chmod("old.gcp", 0604);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "old.gcp"}), kExitSuccess);
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat("new.gcp", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);  // 0666 less the umask
  ASSERT_EQ(::stat("old.gcp", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604U);
  EXPECT_EQ(read_file("old.gcp"), kGrid4x5Step2);
#endif
}

TEST_F(RunTest, WritesInPlaceWhereTheDirectoryTakesNoNewFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root may create files in any directory";
  write_file("grid.gcp", kGrid4x5);
  write_file("bad.gcp", "0 0 1 1\nx\n");
  fs::create_directory("locked");
  write_file("locked/out.gcp", "earlier results\n");
  ::chmod("locked", 0555);
  // A failure before writing leaves it as it was; success writes it in place.
  EXPECT_EQ(run_tool({"bad.gcp", "2", "locked/out.gcp"}), kExitMalformedLine);
  EXPECT_EQ(read_file("locked/out.gcp"), "earlier results\n");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "locked/out.gcp"}), kExitSuccess);
  EXPECT_EQ(read_file("locked/out.gcp"), kGrid4x5Step2);
  ::chmod("locked", 0755);
  EXPECT_EQ(std::distance(fs::directory_iterator("locked"), fs::directory_iterator()), 1);
  // A new output cannot be made there.
  ::chmod("locked", 0555);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "locked/new.gcp"}), kExitWriteError);
  ::chmod("locked", 0755);
  EXPECT_FALSE(fs::exists("locked/new.gcp"));
#endif
}

TEST_F(RunTest, RefusesAnOutputThatCannotBeWrittenEvenWhereItCouldBeReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  write_file("grid.gcp", kGrid4x5);
  write_file("readonly.gcp", "earlier results\n");
  ::chmod("readonly.gcp", 0444);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "readonly.gcp"}), kExitWriteError);
  EXPECT_EQ(read_file("readonly.gcp"), "earlier results\n");
#endif
}

TEST_F(RunTest, AnOutputFileIsATemporaryFileUntilCommitted) {
  write_file("out.gcp", "earlier results\n");
  std::error_code why;
  {
    OutputFile output;
    ASSERT_TRUE(output.open("out.gcp", why)) << why.message();
    ASSERT_TRUE(output.write("new\n", 4));
    const std::vector<std::string> names = listing();
    ASSERT_EQ(names.size(), 2U);
    EXPECT_EQ(names[0].rfind(".out.gcp.gridsift-", 0), 0U) << names[0];
    EXPECT_EQ(names[0].substr(names[0].size() - 8), ".partial") << names[0];
    EXPECT_EQ(read_file("out.gcp"), "earlier results\n");
  }  // destroyed uncommitted: discarded
  EXPECT_EQ(listing(), std::vector<std::string>{"out.gcp"});
  EXPECT_EQ(read_file("out.gcp"), "earlier results\n");

  OutputFile first;
  ASSERT_TRUE(first.open("out.gcp", why));
  OutputFile moved = std::move(first);
  ASSERT_TRUE(moved.write("new\n", 4));
  EXPECT_FALSE(first.write("x", 1));  // NOLINT(bugprone-use-after-move): moved from is closed
  EXPECT_TRUE(moved.commit(why)) << why.message();
  EXPECT_EQ(read_file("out.gcp"), "new\n");
  EXPECT_EQ(listing(), std::vector<std::string>{"out.gcp"});
  EXPECT_FALSE(moved.commit(why));  // only once

  OutputFile missing;
  EXPECT_FALSE(missing.open("no/such/dir/out.gcp", why));
  EXPECT_TRUE(why);
  EXPECT_EQ(missing.last_error(), why);
}

TEST(ConvertStep, ReadsLikeAtoiAndClampsToTheIntegerRange) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"2", 2},
      {"2x", 2},
      {"04", 4},
      {"  7", 7},
      {"+3", 3},
      {"-3", -3},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"0x10", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(convert_step(text), value) << text;
}

}  // namespace
}  // namespace gridsift
