// The built gridsift binary, run as a separate process, for what only a real
// process shows: the stream its messages reach, its exit status, its command
// line, and its behaviour on special files and under a memory limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "compression/compression.h"
#include "pointfile/line_kernels.h"
#include "testing/failed_runs.h"
#include "testing/files.h"
#include "testing/forged_headers.h"
#include "testing/json_object.h"
#include "testing/native_text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

namespace {

namespace fs = std::filesystem;
using gridsift::can_read;
using gridsift::can_write;
using gridsift::Compression;
using gridsift::compression_of_data;
using gridsift::testing_support::names_in;
using gridsift::testing_support::native_lines;
using gridsift::testing_support::read_file;
#ifndef _WIN32
using gridsift::testing_support::quoted;
using gridsift::testing_support::shell;
#endif
using gridsift::testing_support::ScratchDirectory;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, result.data(), size);
  return result;
}

// Starts the binary in `dir` with `args`, its output streams going to the
// inheritable handles `out` and `err`; null when it cannot be started. The
// arguments need no quoting beyond double quotes (none holds one).
HANDLE start_windows_process(const std::vector<std::string>& args, const fs::path& dir, HANDLE out,
                             HANDLE err) {
  std::wstring command = L"\"" + fs::path(GRIDSIFT_BINARY).make_preferred().wstring() + L"\"";
  for (const std::string& arg : args) command += L" \"" + wide(arg) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        dir.wstring().c_str(), &startup, &process)) {
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

// The exit status of a started process, once it has ended; -1 for none.
int exit_status(HANDLE process) {
  if (process == nullptr) return -1;
  ::WaitForSingleObject(process, INFINITE);
  DWORD status = static_cast<DWORD>(-1);
  ::GetExitCodeProcess(process, &status);
  ::CloseHandle(process);
  return static_cast<int>(status);
}

// Runs the binary with `args` in `dir`, its output streams going to files.
// There is no shell to run a POSIX prefix; the tests that need one skip on
// Windows.
int run_process(const std::vector<std::string>& args, const fs::path& dir,
                const std::string& /*prefix*/ = "") {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto create = [&](const char* name) {
    return ::CreateFileW((dir / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE out = create("stdout.txt");
  const HANDLE err = create("stderr.txt");
  const HANDLE process = start_windows_process(args, dir, out, err);
  ::CloseHandle(out);
  ::CloseHandle(err);
  return exit_status(process);
}
#else

// Runs the binary with `args` in `dir` through the shell, after `prefix`
// (shell commands, for example a ulimit), its output streams going to files.
int run_process(const std::vector<std::string>& args, const fs::path& dir,
                const std::string& prefix = "") {
  std::string command = prefix + " " + quoted(GRIDSIFT_BINARY);
  for (const std::string& arg : args) command += " " + quoted(arg);
  return shell(dir, command + " >stdout.txt 2>stderr.txt");
}
#endif

#ifndef _WIN32
// `words` as exec takes them: pointers into `words`, then a null.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts the binary in `dir` with `args`, its output streams going to
// /dev/null and the interruptions at their default actions (a background job
// of a non-interactive shell inherits SIGINT ignored).
// `prefix`: a program, and its arguments, that runs the binary (env, setpriv).
pid_t start_process(const std::vector<std::string>& args, const fs::path& dir,
                    const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> words = prefix;
  words.push_back(GRIDSIFT_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    if (::chdir(dir.c_str()) != 0 || null < 0) ::_exit(127);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The raw wait status of a started process.
int wait_for(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}
#endif

// A grid of `rows` rows of 200 points whose thinned form is far larger than
// a few kilobytes.
std::string large_grid(int rows) {
  std::string grid;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 200; ++c)
      grid += std::to_string(c) + " " + std::to_string(r) + " 1.5 2.5\n";
  }
  return grid;
}

// The second line of a failed run: the path as typed and the system's text.
std::string reason_line(const std::string& path, std::errc error) {
  return "gridsift: " + path + ": " + std::make_error_code(error).message() + "\n";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = std::make_unique<ScratchDirectory>("gridsift_e2e_" + std::string(info->name()));
    dir_ = scratch_->path();
  }
  void TearDown() override { scratch_.reset(); }

  void write_file(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / fs::u8path(name), std::ios::binary) << text;
  }

  template <typename... Prefix>
  Outcome gridsift(const std::vector<std::string>& args, const Prefix&... prefix) const {
    const int status = run_process(args, dir_, prefix...);
    Outcome outcome{status, read_file(dir_ / "stdout.txt"), read_file(dir_ / "stderr.txt")};
    fs::remove(dir_ / "stdout.txt");
    fs::remove(dir_ / "stderr.txt");
    return outcome;
  }

  // gridsift() for the shared failure tables.
  gridsift::testing_support::FailedRunRunner as_a_process() const {
    gridsift::testing_support::FailedRunRunner runner;
    runner.run = [this](const std::vector<std::string>& args, const std::string& prefix) {
      const Outcome run = gridsift(args, prefix);
      return gridsift::testing_support::RunOutcome{run.status, run.out, run.err};
    };
#ifndef _WIN32
    runner.takes_prefixes = true;  // no shell to set a limit on Windows
#endif
    runner.native_line_ends = true;
    return runner;
  }

  std::unique_ptr<ScratchDirectory> scratch_;
  fs::path dir_;
};

TEST_F(EndToEnd, ThinsTheBundledExampleAndNotesTheRounding) {
  // The 7 x 7 example with step 2 keeps columns 0, 2, 4, 6 of rows 0, 2, 4, 6.
  const Outcome run =
      gridsift({std::string(GRIDSIFT_EXAMPLES_DIR) + "/grid_7x7.gcp", "2", "thin.gcp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // Its values have seven decimals, which the default six significant
  // digits round; a note says so, once.
  EXPECT_EQ(run.err,
            native_lines("gridsift: note: 24 kept values had more than 6 significant digits and "
                         "were rounded (largest change 4e-05); --precision round-trip or "
                         "--decimals N keeps them\n"));
  const std::string thin = read_file(dir_ / "thin.gcp");
  EXPECT_EQ(thin.substr(0, native_lines("0 0 11.5 48.1\n2 0 11.525 48.1005\n").size()),
            native_lines("0 0 11.5 48.1\n2 0 11.525 48.1005\n"));
  int lines = 0, column = 0, row = 0;
  double third = 0, fourth = 0;
  std::istringstream in(thin);
  while (in >> column >> row >> third >> fourth) {
    EXPECT_EQ(column, (lines % 4) * 2);
    EXPECT_EQ(row, (lines / 4) * 20);
    ++lines;
  }
  EXPECT_EQ(lines, 16);
}

// Sets an environment variable of this process, which the runs it starts
// inherit, for its lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value.c_str());
  }
  ~ScopedVariable() { set(old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const char* value) const {
#ifdef _WIN32
    ::SetEnvironmentVariableA(name_, value);
    _putenv_s(name_, value ? value : "");
#else
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(EndToEnd, EveryKernelTierCanBeForcedAndOneTheCpuLacksIsRefused) {
  // Lines in the common form, which the tiers read, and some that they leave
  // to the general reader.
  std::string grid;
  for (int row = 0; row < 40; ++row) {
    for (int column = 0; column < 30; ++column) {
      grid += std::to_string(column) + " " + std::to_string(row) +
              (row % 7 == 3
                   ? "\t+1.25e1  -4.5\r\n"
                   : " 11." + std::to_string(column * 37) + " 48.0" + std::to_string(row) + "\n");
    }
  }
  write_file("grid.gcp", grid);
  std::string reference;
  {
    const ScopedVariable none("GRIDSIFT_KERNEL", "");
    ASSERT_EQ(gridsift({"grid.gcp", "3", "reference.gcp"}).status, 0);
    reference = read_file(dir_ / "reference.gcp");
  }
  std::string runs;
  for (const gridsift::KernelTier tier : gridsift::kAllKernelTiers) {
    if (!gridsift::kernel_tier_supported(tier)) continue;
    runs += (runs.empty() ? "" : ", ") + std::string(gridsift::kernel_tier_name(tier));
  }
  for (const gridsift::KernelTier tier : gridsift::kAllKernelTiers) {
    const std::string name = gridsift::kernel_tier_name(tier);
    SCOPED_TRACE(name);
    const ScopedVariable forced("GRIDSIFT_KERNEL", name);
    const Outcome run = gridsift({"grid.gcp", "3", "thin.gcp"});
    if (gridsift::kernel_tier_supported(tier)) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(read_file(dir_ / "thin.gcp"), reference);
    } else {
      EXPECT_EQ(run.status, 1);
      std::string expected = "ERROR: GRIDSIFT_KERNEL names " + name;
      expected.append(", a tier this CPU does not run (it runs ").append(runs).append(")\n");
      EXPECT_EQ(run.out, native_lines(expected));
      EXPECT_FALSE(fs::exists(dir_ / "thin.gcp"));
    }
    fs::remove(dir_ / "thin.gcp");
  }
  const ScopedVariable unknown("GRIDSIFT_KERNEL", "avx512");
  const Outcome run = gridsift({"grid.gcp", "3", "thin.gcp"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, native_lines("ERROR: GRIDSIFT_KERNEL names no tier: avx512 (the tiers: byte, "
                                  "word, sse2, avx2)\n"));
  EXPECT_FALSE(fs::exists(dir_ / "thin.gcp"));
}

TEST_F(EndToEnd, PrintsEveryErrorOnStandardOutputWithItsExitStatus) {
  // The unopenable inputs and outputs and the malformed lines have tables of
  // their own (AnInputThatCannotBeOpenedIsAReadError and the like).
  write_file("grid.gcp", "0 0 1 1\n1 0 1 1\n");
  write_file("2020.gcp", "0 0 1 1\n");
  write_file("2019", "0 0 1 1\n");
  fs::create_directory(dir_ / "4d");
  const std::string try_help = "Try 'gridsift --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err{};  // empty: no second line
  };
  const Case cases[] = {
      {{}, 1, "Usage: gridsift input.gcp step [output.gcp]\n", try_help},
      {{"grid.gcp"}, 1, "Usage: gridsift input.gcp step [output.gcp]\n", try_help},
      {{"grid.gcp", "1"}, 1, "ERROR: wrong step 1, must be greater than 1\n", try_help},
      {{"grid.gcp", "2", "--fast"}, 1, "ERROR: unknown option --fast\n", try_help},
      {{"missing.gcp", "abc"}, 1, "ERROR: wrong step abc, must be greater than 1\n", try_help},
      {{"grid.gcp", "2", "./grid.gcp"}, 4, "ERROR: output gcp file is the input gcp file\n"},
      // What was probably meant is named.
      {{"--thread", "4", "grid.gcp", "2"},
       1,
       "ERROR: unknown option --thread\n",
       "gridsift: did you mean --threads?\n" + try_help},
      {{"grid.gcp", "2", "--stat"},
       1,
       "ERROR: unknown option --stat\n",
       "gridsift: did you mean --stats?\n" + try_help},
      {{"-", "4"},
       1,
       "Usage: gridsift input.gcp step [output.gcp]\n",
       "gridsift: reading standard input needs an output name (- for standard output)\n" +
           try_help},
      // A pattern that expanded to several files put one where the step goes.
      {{"grid.gcp", "2020.gcp", "2021.gcp"},
       1,
       "ERROR: wrong step 2020.gcp, must be greater than 1\n",
       "gridsift: \"2020.gcp\" is a file, not a step: did a pattern expand to several files? "
       "Several files are thinned with gridsift --step N [-o DIR] FILE...\n" +
           try_help},
      {{"grid.gcp", "4d"},
       1,
       "ERROR: wrong step 4d, must be greater than 1\n",
       "gridsift: \"4d\" is a folder, not a step: did a pattern expand to several files? Several "
       "files are thinned with gridsift --step N [-o DIR] FILE...\n" +
           try_help},
      // Names of digits alone: refused where the output would replace a
      // file, else read as the step with a warning.
      {{"grid.gcp", "2019", "2020.gcp"},
       1,
       "ERROR: wrong step 2019, must be greater than 1\n",
       "gridsift: \"2019\" is a file, not a step: did a pattern expand to several files? Several "
       "files are thinned with gridsift --step N [-o DIR] FILE...\n" +
           try_help},
      {{"grid.gcp", "2019", "g.gcp"},
       0,
       "",
       "gridsift: warning: the step 2019 is also a name here: did a pattern expand to several "
       "files?\ngridsift: grid.gcp: warning: step 2019 keeps 1 point of 2\n"},
      // A step with a fraction or a unit after it is no step to round.
      {{"grid.gcp", "4.5"},
       1,
       "ERROR: wrong step 4.5, must be a whole number greater than 1\n",
       "gridsift: the step must be a whole number, as in gridsift grid.gcp 4\n" + try_help},
      {{"grid.gcp", "4x", "a.gcp"},
       1,
       "ERROR: wrong step 4x, must be a whole number greater than 1\n",
       "gridsift: the step must be a whole number, as in gridsift grid.gcp 4\n" + try_help},
      {{"grid.gcp", "-q", "0.5", "a.gcp"},
       1,
       "ERROR: wrong step 0.5, must be a whole number greater than 1\n",
       "gridsift: the step must be a whole number, as in gridsift grid.gcp 2\n" + try_help},
      // Arguments in the wrong order: the right one is named.
      {{"grid.gcp", "out.gcp", "4"},
       1,
       "ERROR: wrong step out.gcp, must be greater than 1\n",
       "gridsift: the order is input, step, output: gridsift grid.gcp 4 out.gcp\n" + try_help},
      {{"4", "grid.gcp"},
       1,
       "ERROR: wrong step grid.gcp, must be greater than 1\n",
       "gridsift: the order is input, step, output: gridsift grid.gcp 4\n" + try_help},
      {{"4", "grid.gcp", "out.gcp"},
       1,
       "ERROR: wrong step grid.gcp, must be greater than 1\n",
       "gridsift: the order is input, step, output: gridsift grid.gcp 4 out.gcp\n" + try_help},
      // Every option's name is offered for a slip: a swap, a letter more,
      // fewer or other.
      {{"--setp", "4", "grid.gcp"},
       1,
       "ERROR: unknown option --setp\n",
       "gridsift: did you mean --step?\n" + try_help},
      {{"grid.gcp", "2", "--fromat", "csv"},
       1,
       "ERROR: unknown option --fromat\n",
       "gridsift: did you mean --format?\n" + try_help},
      {{"grid.gcp", "2", "--keep-edge"},
       1,
       "ERROR: unknown option --keep-edge\n",
       "gridsift: did you mean --keep-edges?\n" + try_help},
      {{"grid.gcp", "2", "--leneint"},
       1,
       "ERROR: unknown option --leneint\n",
       "gridsift: did you mean --lenient?\n" + try_help},
      // A window whose end is not after its start holds nothing in any grid.
      {{"grid.gcp", "2", "--rows", "200:100"},
       1,
       "ERROR: wrong value 200:100 for --rows, must be FIRST:END (0-based, END not included; "
       "either may be left out)\n",
       "gridsift: did you mean --rows 100:200?\n" + try_help},
      {{"grid.gcp", "2", "--columns=3:3"},
       1,
       "ERROR: wrong value 3:3 for --columns, must be FIRST:END (0-based, END not included; "
       "either may be left out)\n",
       "gridsift: --columns 3:3 holds no column; column 3 alone is --columns 3:4\n" + try_help},
      // A window outside the grid is known once the grid is read.
      {{"grid.gcp", "2", "w.gcp", "--rows", "5:"},
       1,
       "ERROR: --rows 5: holds no point of grid.gcp (1 complete row of 2)\n"},
      // --step's value as the positional step: 20* expanded to 2019 2020.gcp.
      {{"--step", "2019", "2020.gcp"},
       1,
       "ERROR: wrong value 2019 for --step, it names a file\n",
       "gridsift: \"2019\" is a file, not a step: did a pattern expand to several files? "
       "(--step=2019 takes it as the step all the same)\n" +
           try_help},
      {{"--step", "4", "grid.gcp", "out.gcp"},
       1,
       "ERROR: out.gcp does not exist: --step reads every FILE as a grid\n",
       "gridsift: to write the outputs into a folder, name it with -o DIR: gridsift --step 4 -o "
       "out.gcp grid.gcp; to write grid.gcp into out.gcp: gridsift grid.gcp 4 out.gcp\n" +
           try_help},
      // Arguments read otherwise than typed complete with a warning.
      {{"grid.gcp", "2", "b.gcp", "c.gcp"},
       0,
       "",
       "gridsift: warning: 1 argument after the output was ignored: \"c.gcp\"\n"},
      {{"grid.gcp", "2", "d.gcp", "c.gcp", "e f.gcp"},
       0,
       "",
       "gridsift: warning: 2 arguments after the output were ignored: \"c.gcp\" \"e f.gcp\"\n"},
      {{"grid.gcp", "-q", "2", "a.gcp", "c.gcp"}, 0, ""},
      {{"grid.gcp", "2", "a.gcp", "c.gcp", "--quiet"}, 0, ""},
      // A step larger than the grid keeps its first point only.
      {{"grid.gcp", "100000", "one.gcp"},
       0,
       "",
       "gridsift: grid.gcp: warning: step 100000 keeps 1 point of 2\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = gridsift(c.args);
    std::string shown = "(none)";
    for (const std::string& arg : c.args) shown += " " + arg;
    EXPECT_EQ(run.status, c.status) << shown;
    EXPECT_EQ(run.out, native_lines(c.out)) << shown;
    EXPECT_EQ(run.err, native_lines(c.err)) << shown;
  }
  EXPECT_EQ(read_file(dir_ / "grid.gcp"), "0 0 1 1\n1 0 1 1\n");
  EXPECT_EQ(read_file(dir_ / "2020.gcp"), "0 0 1 1\n");
  EXPECT_FALSE(fs::exists(dir_ / "2021.gcp"));
  EXPECT_FALSE(fs::exists(dir_ / "c.gcp"));
  // Nothing was written for a refused run.
  for (const char* name : {"grid.gcp_4.5", "out.gcp", "w.gcp", "2020.gcp_2019", "grid.gcp_4"}) {
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }
}

// The tables testing/failed_runs.h runs in-process too.
TEST_F(EndToEnd, AnInputThatCannotBeOpenedIsAReadError) {
  gridsift::testing_support::expect_an_input_that_cannot_be_opened_is_a_read_error(dir_,
                                                                                   as_a_process());
}

TEST_F(EndToEnd, AnOutputThatCannotBeOpenedIsAWriteError) {
  gridsift::testing_support::expect_an_output_that_cannot_be_opened_is_a_write_error(
      dir_, as_a_process());
}

TEST_F(EndToEnd, AMalformedLineIsSaidInPlainWordsAndLeavesTheOutputAsItWas) {
  gridsift::testing_support::expect_a_malformed_line_is_said_in_plain_words(dir_, as_a_process());
}

TEST_F(EndToEnd, PrintsHelpAndVersionOnStandardOutput) {
  const Outcome version = gridsift({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, native_lines(std::string("gridsift ") + GRIDSIFT_VERSION + "\n"));
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(gridsift({"-V"}).out, version.out);
  const Outcome help = gridsift({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: gridsift [options] input.gcp step [output.gcp]"),
            std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(gridsift({"x.gcp", "--help"}).out, help.out);
}

TEST_F(EndToEnd, ALoneSlashQuestionMarkPrintsTheHelpOnWindowsOnly) {
  // Windows users ask a program for its help with /?; elsewhere it is a path
  // like any other, and alone it is one argument too few.
  const Outcome help = gridsift({"--help"});
  const Outcome slash = gridsift({"/?"});
#ifdef _WIN32
  EXPECT_EQ(slash.status, 0);
  EXPECT_EQ(slash.out, help.out);
  EXPECT_EQ(slash.err, "");
#else
  EXPECT_EQ(slash.status, 1);
  EXPECT_EQ(slash.out, "Usage: gridsift input.gcp step [output.gcp]\n");
  EXPECT_EQ(slash.err, "Try 'gridsift --help' for more information.\n");
#endif
  // Among other arguments it is the input path, on every system.
  EXPECT_EQ(gridsift({"/?", "2", "out.gcp"}).status, 3);
}

TEST_F(EndToEnd, OpensPathsWithSpacesAndNonAsciiCharacters) {
  // On Windows this takes the wide command line: a code page would lose the ü.
  fs::create_directory(dir_ / fs::u8path("M\xC3\xBCller dir"));
  write_file("M\xC3\xBCller dir/grid \xC3\xA9t\xC3\xA9.gcp",
             "0 0 1 1\n1 0 2 2\n0 1 3 3\n1 1 4 4\n");
  const Outcome run = gridsift(
      {"--threads", "1", "M\xC3\xBCller dir/grid \xC3\xA9t\xC3\xA9.gcp", "--threads=2", "2"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(dir_ / fs::u8path("M\xC3\xBCller dir/grid \xC3\xA9t\xC3\xA9.gcp_2")),
            native_lines("0 0 1 1\n"));
}

// The POSIX-only cases: a FIFO, /dev/full and ulimit have no Windows form.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << why
#else
#define SKIP_ON_WINDOWS(why) (void)0
#endif

// ThreadSanitizer runs a signal's handler only once the thread the signal
// went to leaves a blocking read. A run that waits in a read of a FIFO that
// never ends may be read by any of its threads, the calling one too (which
// the system prefers to hand a process's signal to), and then never ends.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SKIP_UNDER_THREAD_SANITIZER() \
  GTEST_SKIP() << "ThreadSanitizer defers the signal past the blocking read"
#endif
#endif
#ifndef SKIP_UNDER_THREAD_SANITIZER
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

TEST_F(EndToEnd, APipeAFifoAndStandardInputAreReadLikeFiles) {
  SKIP_ON_WINDOWS("FIFOs and the POSIX shell's pipes");
  write_file("grid.gcp", read_file(fs::path(GRIDSIFT_EXAMPLES_DIR) / "grid_7x7.gcp"));
  const Outcome direct = gridsift({"grid.gcp", "2", "direct.gcp"});
  ASSERT_EQ(direct.status, 0);
  const std::string expected = read_file(dir_ / "direct.gcp");
  ASSERT_FALSE(expected.empty());

  const Outcome fifo =
      gridsift({"pipe.gcp", "2", "fifo.gcp"}, "mkfifo pipe.gcp && (cat grid.gcp >pipe.gcp &) &&");
  EXPECT_EQ(fifo.status, 0) << fifo.out;
  EXPECT_EQ(read_file(dir_ / "fifo.gcp"), expected);

  const Outcome piped = gridsift({"-", "2", "piped.gcp"}, "cat grid.gcp |");
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(read_file(dir_ / "piped.gcp"), expected);

  // Standard input has no name to build the output's from.
  const Outcome unnamed = gridsift({"-", "2"}, "cat grid.gcp |");
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_EQ(unnamed.out, "Usage: gridsift input.gcp step [output.gcp]\n");
}

TEST_F(EndToEnd, AFullDiskIsAWriteError) {
  gridsift::testing_support::expect_a_full_disk_is_a_write_error(dir_, as_a_process());
}

// A GIS user's run: a header passed over, fixed decimals, the edges kept and
// per-axis steps, with the summary as JSON on standard error, read back.
TEST_F(EndToEnd, ThinsWithItsOptionsAndSummarisesAsJson) {
  std::string grid = "column row easting northing\n";
  for (int i = 0; i < 7 * 5; ++i) {
    grid += std::to_string(i % 7) + " " + std::to_string(i / 7) + " " + std::to_string(500000 + i) +
            ".125 5398755.25\n";
  }
  write_file("utm.gcp", grid);
  const Outcome run =
      gridsift({"--skip-lines", "1", "--decimals=2", "--keep-edges", "--column-step", "4",
                "--row-step=3", "--stats=json", "utm.gcp", "2", "out.gcp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // Columns 0, 4 and the last, 6; rows 0, 3 and the last, 4.
  EXPECT_EQ(read_file(dir_ / "out.gcp"),
            native_lines("0 0 500000.12 5398755.25\n4 0 500004.12 5398755.25\n"
                         "6 0 500006.12 5398755.25\n0 3 500021.12 5398755.25\n"
                         "4 3 500025.12 5398755.25\n6 3 500027.12 5398755.25\n"
                         "0 4 500028.12 5398755.25\n4 4 500032.12 5398755.25\n"
                         "6 4 500034.12 5398755.25\n"));
  const auto summary = gridsift::testing_support::parse_json_object(run.err);
  ASSERT_TRUE(summary.has_value()) << run.err;
  EXPECT_EQ(summary->at("points").text, "35");
  EXPECT_EQ(summary->at("kept_points").text, "9");
  EXPECT_EQ(summary->at("output").text, "out.gcp");
  EXPECT_EQ(summary->at("output_bytes").text, std::to_string(read_file(dir_ / "out.gcp").size()));
}

// A ragged grid thins as before, with one warning; --check then names the
// first point off its place with status 7, and passes a regular grid.
TEST_F(EndToEnd, WarnsOfARaggedGridAndChecksIt) {
  write_file("ragged.gcp",
             "0 0 1 1\n1 0 1 1\n2 0 1 1\n0 1 1 1\n1 1 1 1\n0 2 1 1\n1 2 1 1\n"
             "2 2 1 1\n");
  const Outcome run = gridsift({"ragged.gcp", "2", "out.gcp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, native_lines("gridsift: ragged.gcp: warning: line 6: row 1 ends after 2 of 3 "
                                  "points; points are taken by position, so the output is not a "
                                  "regular grid (see --check)\n"));
  const Outcome check = gridsift({"--check", "ragged.gcp"});
  EXPECT_EQ(check.status, 7);
  EXPECT_EQ(check.out, native_lines("ERROR: input gcp file is not a regular grid\n"));
  EXPECT_EQ(check.err, native_lines("gridsift: ragged.gcp:6: row 1 ends after 2 of 3 points\n"));

  write_file("grid.gcp", "0 0 1 1\n1 0 1 1\n0 1 1 1\n1 1 1 1\n");
  const Outcome regular = gridsift({"--check", "grid.gcp"});
  EXPECT_EQ(regular.status, 0);
  EXPECT_EQ(regular.out, "");
  EXPECT_EQ(regular.err.rfind(native_lines("gridsift: grid.gcp: 4 points, rows of 2: 2 complete "
                                           "rows\ngridsift: "),
                              0),
            0U)
      << regular.err;
  EXPECT_FALSE(fs::exists(dir_ / "grid.gcp_2"));
}

// What the loose reading takes otherwise than typed warns; --strict refuses
// it with the reason, thinning and checking alike, and takes a file with
// one consistent separator, decimal commas and CR LF line ends as it is.
// A value with text glued to it is most likely a typo: it fails the run
// (status 5), the old output kept, with the line and the value in words;
// --lenient reads it as gridsift 1.1 did, with its warning; a check fails on
// it (status 7), --lenient given or not. Values separated by white space or
// , ; : |, and text after the fourth value and white space, are read as
// always, without a word.
TEST_F(EndToEnd, TextGluedToAValueFailsTheRunUnlessLenientReadsIt) {
  struct Case {
    std::string line;     // the fifth line of a 2 x 3 grid
    std::string message;  // after "at line 5: "
    std::string words;    // after "typo.gcp:5: ", before "; "
    std::string read_as;  // the fifth line's point as --lenient reads and writes it
    std::string warning;  // after "typo.gcp:5: warning: ", before "; 1 line"
    std::string note;     // the rounding note, if any, after the warning
  };
  const Case cases[] = {
      {"0 2 51234x5.678 5398755.306", "invalid stod argument",
       "the third value \"51234x5.678\" is not a number", "0 2 51234 5.678",
       "\"51234x5.678\" was read as two values, 51234 and 5.678", ""},
      {"0 2 11,x34496132 48.2", "invalid stod argument",
       "the third value \"11,x34496132\" is not a number", "0 2 11 3.44961e+07",
       "\"11,x34496132\" was read as two values, 11, and 34496132",
       "gridsift: note: 1 kept value had more than 6 significant digits and was rounded "
       "(largest change 32); --precision round-trip or --decimals N keeps them\n"},
      {"0 2 53987O5.362 1", "invalid stod argument",
       "the third value \"53987O5.362\" is not a number", "0 2 53987 5.362",
       "\"53987O5.362\" was read as two values, 53987 and 5.362", ""},
      {"0 2 1.5 2x", "invalid stod argument", "the fourth value \"2x\" is not a number",
       "0 2 1.5 2", "\"2x\" was read as 2, the rest of the line ignored", ""},
      {"0 2 1.5 2.5e 7", "invalid stod argument", "the fourth value \"2.5e\" is not a number",
       "0 2 1.5 2.5", "\"2.5e\" was read as 2.5, the rest of the line ignored", ""},
      {"0-2 1.5 2.5", "invalid stoi argument", "the column \"0-2\" is not a number", "0 2 1.5 2.5",
       "\"0-2\" was read as two values, 0 and 2", ""},
      {"0\t2x 1.5 2.5", "invalid stoi argument", "the row \"2x\" is not a number", "0 2 1.5 2.5",
       "\"2x 1.5\" was read as two values, 2 and 1.5", ""},
  };
  const std::string grid_head = "0 0 1.5 2.5\n1 0 1.5 2.5\n0 1 1.5 2.5\n1 1 1.5 2.5\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    write_file("typo.gcp", grid_head + c.line + "\n1 2 1.5 2.5\n");
    write_file("out.gcp", "earlier results\n");
    for (const char* threads : {"1", "3"}) {
      const Outcome refused = gridsift({"--threads", threads, "typo.gcp", "2", "out.gcp"});
      EXPECT_EQ(refused.status, 5);
      EXPECT_EQ(refused.out,
                native_lines("ERROR: error parsing input gcp file at line 5: " + c.message + "\n"));
      EXPECT_EQ(refused.err, native_lines("gridsift: typo.gcp:5: " + c.words +
                                          "; --lenient reads it as gridsift 1.1 did\n"));
      EXPECT_EQ(read_file(dir_ / "out.gcp"), "earlier results\n");
      EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"out.gcp", "typo.gcp"}));
      for (const bool lenient : {false, true}) {
        std::vector<std::string> args = {"--check", "--threads", threads, "typo.gcp"};
        if (lenient) args.push_back("--lenient");
        const Outcome checked = gridsift(args);
        EXPECT_EQ(checked.status, 7);
        EXPECT_EQ(checked.out, native_lines("ERROR: input gcp file is not a regular grid\n"));
        EXPECT_EQ(checked.err, native_lines("gridsift: typo.gcp:5: " + c.words +
                                            "; only --lenient reads such a line\n"));
      }
    }
    const Outcome lenient = gridsift({"--lenient", "typo.gcp", "2", "out.gcp"});
    EXPECT_EQ(lenient.status, 0);
    EXPECT_EQ(lenient.out, "");
    EXPECT_EQ(lenient.err,
              native_lines("gridsift: typo.gcp:5: warning: " + c.warning +
                           "; 1 line like it in all (--strict refuses it)\n" + c.note));
    EXPECT_EQ(read_file(dir_ / "out.gcp"), native_lines("0 0 1.5 2.5\n" + c.read_as + "\n"));
  }
  // What separates values, and what may follow the fourth one.
  const std::string taken[] = {
      "0 2 5.5 6.5 100.0 id7", "0\t2\t5.5\t6.5", "0,2,5.5,6.5,100", "0;2;5,5;6,5",
      "0:2:5.5:6.5",           "0|2|5.5|6.5",    "0, 2, 5.5, 6.5",  "0 2 5.5 6.5\r",
  };
  for (const std::string& line : taken) {
    SCOPED_TRACE(line);
    write_file("grid.gcp", grid_head + line + "\n1 2 1.5 2.5\n");
    const Outcome run = gridsift({"grid.gcp", "2", "out.gcp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir_ / "out.gcp"), native_lines("0 0 1.5 2.5\n0 2 5.5 6.5\n"));
    EXPECT_EQ(gridsift({"--check", "grid.gcp"}).status, 0);
  }
  // --strict refuses what --lenient would read: the two cannot both be meant.
  const Outcome both = gridsift({"--lenient", "--strict", "grid.gcp", "2"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, native_lines("ERROR: --lenient and --strict exclude each other\n"));
  EXPECT_EQ(both.err, native_lines("Try 'gridsift --help' for more information.\n"));
}

TEST_F(EndToEnd, StrictReadingRefusesWhatTheLooseReadingWarnsOf) {
  write_file("loose.gcp", "0 0 1.5 2.5\r\n1 0 1.5 53987O5.362\r\n");
  const Outcome loose = gridsift({"--lenient", "loose.gcp", "2", "out.gcp"});
  EXPECT_EQ(loose.status, 0);
  EXPECT_EQ(loose.err, native_lines("gridsift: loose.gcp:2: warning: \"53987O5.362\" was read as "
                                    "53987, the rest of the line ignored; 1 line like it in all "
                                    "(--strict refuses it)\n"));
  for (const char* mode : {"thin", "check"}) {
    const bool check = std::string(mode) == "check";
    const Outcome strict = check ? gridsift({"--check", "--strict", "loose.gcp"})
                                 : gridsift({"--strict", "loose.gcp", "2", "strict.gcp"});
    EXPECT_EQ(strict.status, 5) << mode;
    EXPECT_EQ(strict.out, native_lines("ERROR: error parsing input gcp file at line 2: invalid "
                                       "stod argument\n"))
        << mode;
    EXPECT_EQ(strict.err,
              native_lines("gridsift: loose.gcp:2: the fourth value \"53987O5.362\" is not a "
                           "number\n"))
        << mode;
  }
  EXPECT_FALSE(fs::exists(dir_ / "strict.gcp"));
  write_file("semicolons.gcp", "0;0;1,5;2,5\r\n1;0;3,5;4,5\r\n0;1;5;6\r\n1;1;7;8\r\n");
  const Outcome taken = gridsift({"--strict", "semicolons.gcp", "2", "strict.gcp"});
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.err, "");
  EXPECT_EQ(read_file(dir_ / "strict.gcp"), native_lines("0 0 1.5 2.5\n"));
  EXPECT_EQ(gridsift({"--check", "--strict", "semicolons.gcp"}).status, 0);
}

// What the compression tools write is read as its text, from a file or
// standard input: several members, frames or streams one after the other
// too; what gridsift compresses, they read back as the plain run's text.
TEST_F(EndToEnd, ReadsAndWritesWhatTheCompressionToolsDo) {
  SKIP_ON_WINDOWS("the compression tools are run by the POSIX shell");
#ifndef _WIN32
  const std::string tools[][2] = {
      {"gzip", "gz"}, {"zstd -q", "zst"}, {"xz", "xz"}, {"bzip2", "bz2"}};
  for (const auto& tool : tools) {
    if (shell(dir_, tool[0] + " --version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << tool[0] << " is not installed";
    }
  }
  write_file("grid.gcp", large_grid(120));
  ASSERT_EQ(gridsift({"grid.gcp", "4", "plain.gcp"}).status, 0);
  const std::string plain = read_file(dir_ / "plain.gcp");
  // Two members of the first 60 rows and one of the others.
  ASSERT_EQ(shell(dir_, "head -n 12000 grid.gcp > top && tail -n +12001 grid.gcp > bottom"), 0);
  const auto format_of = [](const std::string& extension) {
    return extension == "gz"    ? Compression::gzip
           : extension == "zst" ? Compression::zstd
           : extension == "xz"  ? Compression::xz
                                : Compression::bzip2;
  };
  for (const auto& tool : tools) {
    if (!can_read(format_of(tool[1]))) continue;  // checked by RunTest
    SCOPED_TRACE(tool[0]);
    const std::string packed = "grid." + tool[1];
    // Two members or frames: one run of the tool per half of the text.
    std::string command = tool[0];
    command.append(" -c top > ").append(packed).append(" && ").append(tool[0]);
    command.append(" -c bottom >> ").append(packed);
    ASSERT_EQ(shell(dir_, command), 0);
    for (const std::string threads : {"1", "3"}) {
      const Outcome file = gridsift({"--threads", threads, packed, "4", "out.gcp"});
      EXPECT_EQ(file.status, 0) << file.out << file.err;
      EXPECT_TRUE(read_file(dir_ / "out.gcp") == plain);
      const Outcome piped = gridsift({"--threads", threads, "-", "4", "-"}, "cat " + packed + " |");
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_TRUE(piped.out == plain);
    }
  }
  // Written by gridsift, read by the tools: by the name, and on standard
  // output with --compress.
  for (const auto& tool : tools) {
    if (tool[1] == "bz2" || !can_write(format_of(tool[1]))) continue;
    SCOPED_TRACE(tool[0]);
    EXPECT_EQ(gridsift({"grid.gcp", "4", "out." + tool[1]}).status, 0);
    EXPECT_EQ(shell(dir_, tool[0] + " -dc out." + tool[1] + " | cmp -s - plain.gcp"), 0);
    const std::string format = tool[1] == "gz" ? "gzip" : tool[1] == "zst" ? "zstd" : "xz";
    const Outcome written = gridsift({"grid.gcp", "4", "-", "--compress", format});
    EXPECT_EQ(written.status, 0) << written.err;
    write_file("stdout." + tool[1], written.out);
    EXPECT_EQ(shell(dir_, tool[0] + " -dc stdout." + tool[1] + " | cmp -s - plain.gcp"), 0);
  }
#endif
}

// A damaged compressed input is a read error naming where the damage was
// found, even when the damage turned its text to garbage first; an output
// that fails while it is compressed is removed and the old one stays.
TEST_F(EndToEnd, DamagedInputAndFailedCompressedOutputLeaveTheOldOutput) {
  SKIP_ON_WINDOWS("the damage and the file size limit are made by the POSIX shell");
#ifndef _WIN32
  if (shell(dir_, "gzip --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip";
  write_file("grid.gcp", large_grid(500));
  ASSERT_EQ(shell(dir_,
                  "gzip -c grid.gcp > grid.gz && cp grid.gz bad.gz && "
                  "printf 'garbage' | dd of=bad.gz bs=1 seek=5000 conv=notrunc 2>/dev/null"),
            0);
  write_file("out.gcp", "old\n");
  const Outcome damaged = gridsift({"bad.gz", "4", "out.gcp"});
  EXPECT_EQ(damaged.status, 3);
  EXPECT_EQ(damaged.out, "ERROR: error reading input gcp file\n");
  EXPECT_EQ(damaged.err.rfind("gridsift: bad.gz: corrupt gzip data, found at compressed byte ", 0),
            0U)
      << damaged.err;
  EXPECT_EQ(read_file(dir_ / "out.gcp"), "old\n");

  write_file("out.gz", "old\n");
  // 64 blocks of at most 1024 bytes: far less than the compressed output.
  const Outcome full =
      gridsift({"--compress-level", "1", "grid.gz", "2", "out.gz"}, "ulimit -f 64 &&");
  EXPECT_EQ(full.status, 4);
  EXPECT_EQ(full.out, "ERROR: error writing output gcp file\n");
  EXPECT_EQ(full.err, reason_line("out.gz", std::errc::file_too_large));
  EXPECT_EQ(read_file(dir_ / "out.gz"), "old\n");
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{"bad.gz", "grid.gcp", "grid.gz", "out.gcp", "out.gz"}));
#endif
}

// A compressed input whose header asks for more memory than the limit is
// refused (status 6) with what it needs and how to allow it, the old output
// kept, whatever the thread count, the form of the run or the format; a
// limit raised to the need lets it be read, one lowered below a format's
// need refuses it.
TEST_F(EndToEnd, ACompressedInputThatNeedsMoreThanTheMemoryLimitIsRefused) {
  using gridsift::testing_support::with_xz_dictionary;
  using gridsift::testing_support::zstd_frame_with_window;
  write_file("grid.gcp", large_grid(5));
  ASSERT_EQ(gridsift({"grid.gcp", "2", "reference.gcp"}).status, 0);
  const std::string reference = read_file(dir_ / "reference.gcp");
  // The grid itself, compressed by gridsift, then its headers forged to
  // declare a dictionary or window of 1 GiB.
  write_file("forged.zst", zstd_frame_with_window(large_grid(5), 30));
  if (can_write(Compression::gzip)) {
    ASSERT_EQ(
        gridsift({"--row-step", "1", "--column-step", "1", "grid.gcp", "2", "grid.gz"}).status, 0);
  }
  if (can_write(Compression::xz)) {
    ASSERT_EQ(
        gridsift({"--row-step", "1", "--column-step", "1", "grid.gcp", "2", "whole.xz"}).status, 0);
    const std::string forged = with_xz_dictionary(read_file(dir_ / "whole.xz"), 30);
    ASSERT_FALSE(forged.empty());
    write_file("forged.xz", forged);
  }
  const std::string too_large = "ERROR: input gcp file is too large\n";
  const auto needs = [](const std::string& file, const std::string& format, const std::string& need,
                        const std::string& limit, const std::string& option) {
    return "gridsift: " + file + ": decoding this " + format + " data needs " + need +
           " of memory, more than the limit of " + limit + " (--memory-limit " + option +
           " allows it)\n";
  };
  const std::string xz_refused = needs("forged.xz", "xz", "1025 MiB", "256 MiB", "1025M");
  const std::string zstd_refused = needs("forged.zst", "zstd", "1025 MiB", "256 MiB", "1025M");
  struct Case {
    Compression format;  // the build must read it
    std::vector<std::string> args;
    int status;
    std::string out, err;
    bool written;  // out.gcp holds the reference, else its old text
  };
  const Case cases[] = {
      {Compression::xz, {"forged.xz", "2", "out.gcp"}, 6, too_large, xz_refused, false},
      {Compression::xz,
       {"--threads", "4", "forged.xz", "2", "out.gcp"},
       6,
       too_large,
       xz_refused,
       false},
      {Compression::xz, {"--check", "forged.xz"}, 6, too_large, xz_refused, false},
      {Compression::zstd,
       {"--threads", "1", "forged.zst", "2", "out.gcp"},
       6,
       too_large,
       zstd_refused,
       false},
      // Decoded frame by frame on threads of its own, as gridsift's output is.
      {Compression::zstd,
       {"--threads", "4", "forged.zst", "2", "out.gcp"},
       6,
       too_large,
       zstd_refused,
       false},
      {Compression::xz, {"--memory-limit", "1025M", "forged.xz", "2", "out.gcp"}, 0, "", "", true},
      {Compression::zstd,
       {"--memory-limit", "1G", "forged.zst", "2", "out.gcp"},
       6,
       too_large,
       needs("forged.zst", "zstd", "1025 MiB", "1024 MiB", "1025M"),
       false},
      {Compression::zstd, {"--memory-limit=2GiB", "forged.zst", "2", "out.gcp"}, 0, "", "", true},
      {Compression::gzip, {"grid.gz", "2", "out.gcp"}, 0, "", "", true},
      {Compression::gzip,
       {"--memory-limit", "16384", "grid.gz", "2", "out.gcp"},
       6,
       too_large,
       needs("grid.gz", "gzip", "39 KiB", "16 KiB", "39K"),
       false},
      // Each grid of many is refused alone.
      {Compression::xz,
       {"--step", "2", "--suffix", "", "-o", "many", "forged.xz"},
       6,
       "ERROR: forged.xz: input gcp file is too large\nERROR: forged.xz failed with status 6: "
       "input gcp file is too large\nERROR: 1 of 1 grids failed, 0 written\n",
       xz_refused,
       false},
      {Compression::none,
       {"--memory-limit", "0", "grid.gcp", "2", "out.gcp"},
       1,
       "ERROR: wrong value 0 for --memory-limit, must be a size in bytes, or with K, M, G or T "
       "(256M, 1G), at least 1\n",
       "Try 'gridsift --help' for more information.\n",
       false},
  };
  for (const Case& c : cases) {
    if (c.format != Compression::none && !can_read(c.format)) continue;
    if (c.format == Compression::gzip && !can_write(c.format)) continue;
    if (c.format == Compression::xz && !can_write(c.format)) continue;
    std::string words;
    for (const std::string& arg : c.args) words += arg + " ";
    SCOPED_TRACE(words);
    write_file("out.gcp", "old\n");
    const Outcome run = gridsift(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, native_lines(c.out));
    EXPECT_EQ(run.err, native_lines(c.err));
    EXPECT_TRUE(read_file(dir_ / "out.gcp") == (c.written ? reference : "old\n"));
  }
  // The many-grids case, which makes the folder, runs only where xz does.
  if (can_read(Compression::xz) && can_write(Compression::xz)) {
    EXPECT_TRUE(fs::is_empty(dir_ / "many"));
  }
}

// What the compression tools write at their highest settings is read within
// the default limit; a limit just below a file's need refuses it.
TEST_F(EndToEnd, TheCompressionToolsHighestSettingsAreReadWithinTheDefaultLimit) {
  SKIP_ON_WINDOWS("the compression tools are run by the POSIX shell");
#ifndef _WIN32
  write_file("grid.gcp", large_grid(40));
  ASSERT_EQ(gridsift({"grid.gcp", "2", "reference.gcp"}).status, 0);
  const std::string reference = read_file(dir_ / "reference.gcp");
  struct Case {
    std::string tool;  // compresses standard input: a size zstd does not know
    Compression format;
    std::string limit, need, option;  // a limit below the need, which it says
  };
  const Case cases[] = {
      {"xz -9", Compression::xz, "64M", "65 MiB", "65M"},
      {"xz -9e", Compression::xz, "64M", "65 MiB", "65M"},
      {"zstd -q -19", Compression::zstd, "8M", "9 MiB", "9M"},
      // A window of 128 MiB, the largest zstd decodes without being asked.
      {"zstd -q -19 --long=27", Compression::zstd, "128M", "129 MiB", "129M"},
      {"zstd -q --ultra -22", Compression::zstd, "128M", "129 MiB", "129M"},
      {"bzip2 -9", Compression::bzip2, "3M", "4 MiB", "4M"},
      {"gzip -9", Compression::gzip, "32K", "39 KiB", "39K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string program = c.tool.substr(0, c.tool.find(' '));
    if (shell(dir_, program + " --version >/dev/null 2>&1") != 0) {
      std::cout << program << " is not installed: skipped\n";
      continue;
    }
    if (!can_read(c.format)) continue;
    ASSERT_EQ(shell(dir_, "cat grid.gcp | " + c.tool + " > packed"), 0);
    for (const char* threads : {"1", "4"}) {
      const Outcome taken = gridsift({"--threads", threads, "packed", "2", "out.gcp"});
      EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
      EXPECT_TRUE(read_file(dir_ / "out.gcp") == reference);
      const Outcome refused =
          gridsift({"--threads", threads, "--memory-limit", c.limit, "packed", "2", "out.gcp"});
      EXPECT_EQ(refused.status, 6);
      EXPECT_EQ(refused.out, "ERROR: input gcp file is too large\n");
      EXPECT_EQ(refused.err, "gridsift: packed: decoding this " +
                                 std::string(gridsift::name_of(c.format)) + " data needs " +
                                 c.need + " of memory, more than the limit of " +
                                 c.limit.substr(0, c.limit.size() - 1) +
                                 (c.limit.back() == 'M' ? " MiB" : " KiB") + " (--memory-limit " +
                                 c.option + " allows it)\n");
    }
  }
  // Three xz -9 grids side by side within room for one: each waits for the
  // other's memory, and all are read.
  if (shell(dir_, "xz --version >/dev/null 2>&1") == 0 && can_read(Compression::xz)) {
    // Named plainly, so that the outputs are plain too.
    ASSERT_EQ(shell(dir_, "xz -9 -c grid.gcp > a.gcp && cp a.gcp b.gcp && cp a.gcp c.gcp"), 0);
    const Outcome many = gridsift({"--threads", "4", "--memory-limit", "100M", "--step", "2", "-o",
                                   "many", "a.gcp", "b.gcp", "c.gcp"});
    EXPECT_EQ(many.status, 0) << many.out << many.err;
    for (const char* name : {"a.gcp_2", "b.gcp_2", "c.gcp_2"}) {
      EXPECT_TRUE(read_file(dir_ / "many" / name) == reference) << name;
    }
  }
#endif
}

TEST_F(EndToEnd, AnOutputBeyondTheFileSizeLimitIsAWriteErrorAndRemoved) {
  SKIP_ON_WINDOWS("the file size limit is set with the POSIX shell's ulimit");
  std::string grid;
  for (int i = 0; i < 100000; ++i) grid += std::to_string(i % 100) + " 0 1.5 2.5\n";
  write_file("grid.gcp", grid);
  // 64 blocks of at most 1024 bytes: far less than the 25000 lines kept.
  const Outcome run = gridsift({"grid.gcp", "2", "out.gcp"}, "ulimit -f 64 &&");
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out, "ERROR: error writing output gcp file\n");
  EXPECT_EQ(run.err, reason_line("out.gcp", std::errc::file_too_large));
  EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
}

// A regular output is written block by block at its offsets, by several
// threads at once, and cut back past a last row that never completes; the
// file it gives is byte for byte what the same run writes in order to a
// pipe (on Windows, to standard output), whatever the thread count.
TEST_F(EndToEnd, TextHeldBackBeyondMemoryGoesToTheTemporaryDirectoryOrFailsWithItsReason) {
  // A kept row of more than the 2 MiB held in memory, to outputs written in
  // order: its text goes to a file in TMPDIR, and a TMPDIR that cannot take
  // it makes the run a writing error that names TMPDIR and says why.
  SKIP_ON_WINDOWS("TMPDIR and the file size limit are set with the POSIX shell");
#ifndef _WIN32
  // Row 2, kept, waits for its end while the blocks that hold it are written.
  std::string grid;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 200000; ++column) {
      grid += std::to_string(column) + " " + std::to_string(row) + " 11.1234 48.1234\n";
    }
  }
  write_file("grid.gcp", grid);
  ASSERT_EQ(gridsift({"--column-step", "1", "grid.gcp", "2", "reference.gcp"}).status, 0);
  const std::string reference = read_file(dir_ / "reference.gcp");
  ASSERT_GT(reference.size(), std::size_t{4} << 20);
  fs::create_directory(dir_ / "spill");
  const std::string spill = (dir_ / "spill").string();
  const std::string missing = (dir_ / "missing").string();
  const std::string write_error = "ERROR: error writing output gcp file\n";
  struct Setup {
    std::string prefix;
    std::string failure;    // the reason line; empty: the run succeeds
    bool limits_size;       // a regular output meets the limit first
    std::string wrapper{};  // runs the binary
  };
  std::vector<Setup> setups = {
      {"export TMPDIR=" + quoted(spill), "", false},
      {"export TMPDIR=" + quoted(missing),
       reason_line(missing, std::errc::no_such_file_or_directory), false},
      {"ulimit -f 2048 && export TMPDIR=" + quoted(spill),
       reason_line(spill, std::errc::file_too_large), true},
  };
  // A full TMPDIR: a file system of 1 MiB mounted on it for the run alone,
  // where the system lets a process have mounts of its own.
  const std::string full = (dir_ / "spill").string();
  const std::string own_mount =
      "unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs \"$TMPDIR\" && exec \"$@\"' sh";
  if (std::system(("TMPDIR=" + quoted(full) + " " + own_mount + " true >/dev/null 2>&1").c_str()) ==
      0) {
    setups.push_back({"export TMPDIR=" + quoted(full),
                      reason_line(full, std::errc::no_space_on_device), false, own_mount});
  }
  struct Output {
    std::string args;
    std::string redirections;  // of the run (in its own shell, its limit its own)
    bool messages_on_standard_error;
    std::string file;  // where the points go
  };
  const Output outputs[] = {
      {"-", "2>stderr.txt | cat >piped.txt", true, "piped.txt"},
      {"--keep-edges out.gcp", ">stdout.txt 2>stderr.txt", false, "out.gcp"},
      {"--keep-edges /dev/null", ">stdout.txt 2>stderr.txt", false, ""},
  };
  for (const Setup& setup : setups) {
    for (const Output& output : outputs) {
      const std::string label = setup.prefix + " " + setup.wrapper + ": " + output.args;
      shell(dir_, "((" + setup.prefix + " && exec " + setup.wrapper + " " +
                      quoted(GRIDSIFT_BINARY) + " --column-step 1 grid.gcp 2 " + output.args +
                      ") " + output.redirections + "; echo $? >status.txt)");
      const std::string status = read_file(dir_ / "status.txt");
      const std::string failure = setup.limits_size && output.file == "out.gcp"
                                      ? reason_line("out.gcp", std::errc::file_too_large)
                                      : setup.failure;
      if (failure.empty()) {
        EXPECT_EQ(read_file(dir_ / "stderr.txt"), "") << label;
        if (!output.file.empty()) {
          EXPECT_EQ(read_file(dir_ / output.file), reference) << label;
        }
      } else if (output.messages_on_standard_error) {
        EXPECT_EQ(read_file(dir_ / "stderr.txt"), write_error + failure) << label;
        // A pipe keeps what reached it before the failure: the rows before.
        const std::string piped = read_file(dir_ / "piped.txt");
        EXPECT_EQ(piped, reference.substr(0, piped.size())) << label;
        EXPECT_LT(piped.size(), reference.size()) << label;
      } else {
        EXPECT_EQ(read_file(dir_ / "stdout.txt"), write_error) << label;
        EXPECT_EQ(read_file(dir_ / "stderr.txt"), failure) << label;
        EXPECT_FALSE(fs::exists(dir_ / "out.gcp")) << label;
      }
      if (!output.messages_on_standard_error) {
        EXPECT_EQ(status, failure.empty() ? "0\n" : "4\n") << label;
      }
      EXPECT_TRUE(names_in(dir_ / "spill").empty()) << label;
      for (const char* name : {"out.gcp", "piped.txt", "stdout.txt", "stderr.txt"}) {
        fs::remove(dir_ / name);
      }
    }
  }
#endif
}

// With --keep-edges the rows that may be the last complete one wait in a
// file of TMPDIR too once past their share of memory, here while the kept
// rows fit in memory; a TMPDIR that cannot take them fails the run the same
// way.
TEST_F(EndToEnd, EdgeRowsHeldBeyondMemoryGoToTheTemporaryDirectoryOrFailWithItsReason) {
  SKIP_ON_WINDOWS("TMPDIR is set with the POSIX shell");
#ifndef _WIN32
  // Rows 0 and 2 are kept, row 3 is the last complete one, and row 1 is
  // held until row 3 starts.
  std::string grid;
  std::string expected;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 30000; ++column) {
      const std::string line =
          std::to_string(column) + " " + std::to_string(row) + " 11.1234 48.1234\n";
      grid += line;
      if (row != 1) expected += line;
    }
  }
  write_file("grid.gcp", grid);
  fs::create_directory(dir_ / "spill");
  const std::string spill = (dir_ / "spill").string();
  const std::string missing = (dir_ / "missing").string();
  for (const std::string& tmpdir : {spill, missing}) {
    for (const char* threads : {"1", "3"}) {
      for (const char* verbatim : {"", "--verbatim"}) {
        SCOPED_TRACE(tmpdir + ", " + threads + " threads " + verbatim);
        shell(dir_, "(export TMPDIR=" + quoted(tmpdir) + " && " + quoted(GRIDSIFT_BINARY) +
                        " --keep-edges --column-step 1 " + verbatim + " --threads " + threads +
                        " grid.gcp 2 out.gcp >stdout.txt 2>stderr.txt; echo $? >status.txt)");
        if (tmpdir == spill) {
          EXPECT_EQ(read_file(dir_ / "status.txt"), "0\n");
          EXPECT_EQ(read_file(dir_ / "stderr.txt"), "");
          EXPECT_TRUE(read_file(dir_ / "out.gcp") == expected);
        } else {
          EXPECT_EQ(read_file(dir_ / "status.txt"), "4\n");
          EXPECT_EQ(read_file(dir_ / "stdout.txt"), "ERROR: error writing output gcp file\n");
          EXPECT_EQ(read_file(dir_ / "stderr.txt"),
                    reason_line(missing, std::errc::no_such_file_or_directory));
          EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
        }
        EXPECT_TRUE(names_in(dir_ / "spill").empty());
        fs::remove(dir_ / "out.gcp");
      }
    }
  }
#endif
}

// A long kept line copied as read from a pipe, which cannot be read again,
// waits for its turn in a file of TMPDIR, not in memory; a TMPDIR that cannot
// take it makes the run a writing error that names TMPDIR and says why. A
// long line that is never written needs no TMPDIR. However many long lines
// wait (an edge row kept aside until the input ends), few files are open.
// Header lines that --header copies wait there too beyond their first
// megabyte.
TEST_F(EndToEnd, ALongLineCopiedFromAPipeWaitsInTheTemporaryDirectory) {
  SKIP_ON_WINDOWS("TMPDIR and the descriptor limit are set with the POSIX shell");
#ifndef _WIN32
  const std::string kept = "0 0 1.5 2.5\r\n1 0 2,5 3.5" + std::string(1 << 20, ' ') + "x\r\n";
  write_file("grid.gcp", kept + "0 1 3.5 4.5\r\n1 1 4.5 5.5\r\n");
  // More long lines in the edge row than the run may open files.
  std::string edge_row;
  for (int c = 0; c < 20; ++c) {
    edge_row += std::to_string(c) + " 1 1 1" + std::string(std::size_t{1} << 20, ' ') + "\n";
  }
  std::string first_row;
  for (int c = 0; c < 20; ++c) first_row += std::to_string(c) + " 0 1 1\n";
  write_file("edges.gcp", first_row + edge_row + "0 2 1 1\n");
  const std::string long_header = "# " + std::string(std::size_t{2} << 20, 'h') + "\r\n";
  const std::string grid = "0 0 1.5 2.5\r\n1 0 2,5 3.5\r\n0 1 3.5 4.5\r\n";
  write_file("headed.gcp", long_header + grid);
  write_file("short_header.gcp", "# x\n" + grid);
  fs::create_directory(dir_ / "spill");
  const std::string spill = (dir_ / "spill").string();
  const std::string missing = (dir_ / "missing").string();
  struct Case {
    const char* what;
    const char* input;
    const char* options;
    std::string expected;
    bool needs_tmpdir;  // a long line is written
    const char* limit;
  };
  const Case cases[] = {
      {"kept", "grid.gcp", "--column-step 1", kept, true, ""},
      {"dropped", "grid.gcp", "", "0 0 1.5 2.5\r\n", false, ""},
      {"an edge row of 20", "edges.gcp", "--keep-edges --column-step 1", first_row + edge_row, true,
       "ulimit -n 16 && "},
      {"a header of 2 MiB", "headed.gcp", "--header 1", long_header + "0 0 1.5 2.5\r\n", true, ""},
      {"a short header", "short_header.gcp", "--header 1", "# x\n0 0 1.5 2.5\r\n", false, ""},
  };
  for (const Case& c : cases) {
    for (const std::string& tmpdir : {spill, missing}) {
      for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string(c.what) + ", " + tmpdir + ", " + threads + " threads");
        shell(dir_, std::string("(") + c.limit + "export TMPDIR=" + quoted(tmpdir) + " && cat " +
                        c.input + " | " + quoted(GRIDSIFT_BINARY) + " --verbatim " + c.options +
                        " --threads " + threads +
                        " - 2 out.gcp >stdout.txt 2>stderr.txt; echo $? >status.txt)");
        if (tmpdir == spill || !c.needs_tmpdir) {
          EXPECT_EQ(read_file(dir_ / "status.txt"), "0\n");
          EXPECT_EQ(read_file(dir_ / "stderr.txt"), "");
          EXPECT_TRUE(read_file(dir_ / "out.gcp") == c.expected);
        } else {
          EXPECT_EQ(read_file(dir_ / "status.txt"), "4\n");
          EXPECT_EQ(read_file(dir_ / "stdout.txt"), "ERROR: error writing output gcp file\n");
          EXPECT_EQ(read_file(dir_ / "stderr.txt"),
                    reason_line(missing, std::errc::no_such_file_or_directory));
          EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
        }
        EXPECT_TRUE(names_in(dir_ / "spill").empty());
        fs::remove(dir_ / "out.gcp");
      }
    }
  }
#endif
}

TEST_F(EndToEnd, AnOutputWrittenAtOffsetsEqualsOneWrittenInOrder) {
  struct Grid {
    const char* name;
    int width;
    int complete_rows;
    int last_row_points;  // of a last, incomplete row
    const char* step;
    std::string note{};  // on standard error
  };
  // Each grid takes several blocks of input. The values of the third column
  // from 10000.25 on have more than six significant digits; those of the
  // incomplete row, never written, are not counted.
  const Grid grids[] = {
      {"a last row one point short", 1000, 200, 999, "2"},
      {"narrow rows, a last row of three", 7, 30000, 3, "3"},
      {"an incomplete row over several blocks", 100000, 2, 50000, "2",
       "gridsift: note: 48,333 kept values had more than 6 significant digits and were rounded "
       "(largest change 0.25); --precision round-trip or --decimals N keeps them\n"},
      {"no incomplete row", 500, 400, 0, "4"},
  };
#ifdef _WIN32
  const std::string to_pipe;
#else
  const std::string to_pipe = "sh -c '\"$0\" \"$@\" | cat'";
#endif
  for (const Grid& grid : grids) {
    std::string text;
    for (int row = 0; row <= grid.complete_rows; ++row) {
      const int points = row < grid.complete_rows ? grid.width : grid.last_row_points;
      for (int column = 0; column < points; ++column) {
        text += std::to_string(column) + " " + std::to_string(row) + " " +
                std::to_string(column * 3) + ".25 " + std::to_string(row) + ".5\n";
      }
    }
    write_file("grid.gcp", text);
    for (const char* threads : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(std::string(grid.name) + ", " + threads + " threads");
      const Outcome piped = gridsift({"--threads", threads, "grid.gcp", grid.step, "-"}, to_pipe);
      ASSERT_EQ(piped.status, 0) << piped.err;
      ASSERT_FALSE(piped.out.empty());
      EXPECT_EQ(piped.err, native_lines(grid.note));
      const Outcome file = gridsift({"--threads", threads, "grid.gcp", grid.step, "out.gcp"});
      EXPECT_EQ(file.status, 0) << file.err;
      EXPECT_EQ(file.err, native_lines(grid.note));
      // Compared by size and first difference: a diff of megabytes of text
      // would swamp the report.
      const std::string written = read_file(dir_ / "out.gcp");
      EXPECT_EQ(written.size(), piped.out.size());
      const auto differ =
          std::mismatch(written.begin(), written.end(), piped.out.begin(), piped.out.end());
      EXPECT_TRUE(written == piped.out)
          << "first difference at byte " << (differ.first - written.begin());
      EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"grid.gcp", "out.gcp"}));
    }
  }
}

// A write at an offset past the file-size limit, by any of the threads,
// ends the run as a failed write does: status 4, the reason, and no
// temporary file or output left.
TEST_F(EndToEnd, AWriteAtAnOffsetBeyondTheFileSizeLimitIsAWriteError) {
  SKIP_ON_WINDOWS("the file size limit is set with the POSIX shell's ulimit");
  std::string grid;
  for (int i = 0; i < 400000; ++i) grid += std::to_string(i % 100) + " 0 1.5 2.5\n";
  write_file("grid.gcp", grid);
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    // 256 blocks of at most 1024 bytes: a fraction of the 100000 lines kept.
    const Outcome run =
        gridsift({"--threads", threads, "grid.gcp", "2", "out.gcp"}, "ulimit -f 256 &&");
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "ERROR: error writing output gcp file\n");
    EXPECT_EQ(run.err, reason_line("out.gcp", std::errc::file_too_large));
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"grid.gcp"});
  }
}

// A value longer than a message quotes is cut there with its length shown,
// whether its line is read whole or (longer than a block) held reduced, from
// a file or a pipe, on one thread or several.
TEST_F(EndToEnd, AMessageShowsWhereALongValueIsCutAndItsLength) {
  struct Case {
    std::string line;     // the second line
    std::string message;  // on standard output
    std::string before;   // the words before the value and after it
    std::string value;
    std::string after;
  };
  const std::string x65(65, 'x');
  const std::string wide_column = std::string(70, '0') + std::string(10, '9');
  const std::string long_fourth = "-" + std::string(4999, 'y');
  const std::string huge_third = std::string(std::size_t{3} << 20, '9') + ".5";
  const std::string far_fourth(70, 'y');
  const Case cases[] = {
      {"1 0 " + x65 + " 2.5", "invalid stod argument", "the third value \"", x65,
       "\" is not a number"},
      {"1 0 1.5" + std::string(300000, ' ') + far_fourth, "invalid stod argument",
       "the fourth value \"", far_fourth, "\" is not a number"},
      {wide_column + " 0 1.5 2.5", "stoi argument out of range", "the column ", wide_column,
       " is outside the 32-bit integer range"},
      {"1 0 1.5 " + long_fourth, "invalid stod argument", "the fourth value \"", long_fourth,
       "\" is not a number"},
      {"1 0 " + huge_third + " 2.5", "stod argument out of range", "the third value ", huge_third,
       " is too large for a 64-bit real"},
  };
  for (const Case& c : cases) {
    write_file("in.gcp", "0 0 1.5 2.5\n" + c.line + "\n0 1 1.5 2.5\n");
    const std::string words = c.before + c.value.substr(0, 64) + "\xE2\x80\xA6(" +
                              std::to_string(c.value.size()) + " characters)" + c.after + "\n";
    for (const char* threads : {"1", "4"}) {
      // Kept (at column step 1) and copied as read, the line is held no
      // more whole than it is otherwise.
      for (const bool verbatim : {false, true}) {
        SCOPED_TRACE(std::to_string(c.value.size()) + " characters, " + threads + " threads" +
                     (verbatim ? ", verbatim" : ""));
        const std::string form = verbatim ? "--verbatim" : "--row-step=2";
        const Outcome file =
            gridsift({form, "--column-step=1", "--threads", threads, "in.gcp", "2", "out.gcp"});
        EXPECT_EQ(file.status, 5);
        EXPECT_EQ(
            file.out,
            native_lines("ERROR: error parsing input gcp file at line 2: " + c.message + "\n"));
        EXPECT_EQ(file.err, native_lines("gridsift: in.gcp:2: " + words));
#ifndef _WIN32
        const Outcome piped = gridsift(
            {form, "--column-step=1", "--threads", threads, "-", "2", "out.gcp"}, "cat in.gcp |");
        EXPECT_EQ(piped.status, 5);
        EXPECT_EQ(piped.out, file.out);
        EXPECT_EQ(piped.err, "gridsift: -:2: " + words);
#endif
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"in.gcp"});
      }
    }
  }
}

// A line known to fail is read no further than its failing value's end or
// a million characters of it: a value without end (a device of NUL bytes)
// fails at once, its length shown as "at least" that bound, alike on every
// kernel tier and thread count, from a file, a pipe or a device. (The
// timeout only keeps a run that would never end from stalling the tests.)
TEST_F(EndToEnd, ALineThatFailsFailsAtOnceHoweverLongItRuns) {
  std::string nuls;
  for (int i = 0; i < 64; ++i) nuls += "\\x00";
  const std::string at_least = "\xE2\x80\xA6(at least 1000000 characters)";
  const std::string nul_column = ":1: the column \"" + nuls + at_least +
                                 "\" is not a number; if it is a header, pass over it with "
                                 "--skip-lines 1";
  std::ofstream(dir_ / "zeros.gcp", std::ios::binary).close();
  fs::resize_file(dir_ / "zeros.gcp", std::uintmax_t{64} << 20);
  write_file("long.gcp", "0 0 1.5 2.5\n0 1 " + std::string(3000000, 'x') + " 2.5\n");
  // Text glued to a number fails the line too, unless --lenient reads it.
  write_file("glued.gcp", "0 0 1.5 2.5\n0 1 5x" + std::string(3000000, 'y') + " 2.5\n");
  const std::string lenient_hint = "; --lenient reads it as gridsift 1.1 did";
  struct Case {
    std::vector<std::string> args;
    std::string prefix;   // shell commands before the run
    std::string message;  // after "line K: "
    std::string words;    // after "gridsift: "
  };
  const std::string stoi = "invalid stoi argument";
  const std::vector<Case> cases = {
      {{"zeros.gcp", "2", "out.gcp"}, "", stoi, "zeros.gcp" + nul_column},
      {{"--verbatim", "zeros.gcp", "2", "out.gcp"}, "", stoi, "zeros.gcp" + nul_column},
      {{"--strict", "--check", "zeros.gcp"}, "", stoi, "zeros.gcp" + nul_column},
      {{"long.gcp", "2", "out.gcp"},
       "",
       "invalid stod argument",
       "long.gcp:2: the third value \"" + std::string(64, 'x') + at_least + "\" is not a number"},
      {{"glued.gcp", "2", "out.gcp"},
       "",
       "invalid stod argument",
       "glued.gcp:2: the third value \"5x" + std::string(62, 'y') + at_least +
           "\" is not a number" + lenient_hint},
#ifndef _WIN32
      {{"-", "2", "out.gcp"},
       "{ printf '0 0 1.5 2.5\\n0 1 5x'; cat /dev/zero; } | timeout 60",
       "invalid stod argument",
       "-:2: the third value \"5x" + nuls.substr(8) + at_least + "\" is not a number" +
           lenient_hint},
      {{"-", "2", "out.gcp"}, "cat zeros.gcp |", stoi, "-" + nul_column},
      {{"/dev/zero", "2", "out.gcp"}, "timeout 60", stoi, "/dev/zero" + nul_column},
      {{"--verbatim", "--check", "/dev/zero"}, "timeout 60", stoi, "/dev/zero" + nul_column},
      {{"--strict", "-", "2", "out.gcp"},
       "{ printf '0 0 1.5 2.5 '; cat /dev/zero; } | timeout 60",
       "the line has a fifth field",
       "-:1: the line has a fifth field \"" + nuls + at_least + "\""},
#endif
  };
  for (const gridsift::KernelTier tier : gridsift::kAllKernelTiers) {
    if (!gridsift::kernel_tier_supported(tier)) continue;
    const ScopedVariable forced("GRIDSIFT_KERNEL", gridsift::kernel_tier_name(tier));
    for (const Case& c : cases) {
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(c.prefix + " " + c.args[0] + " " + c.args[1] + ", " +
                     gridsift::kernel_tier_name(tier) + ", " + threads + " threads");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--threads", threads});
        const Outcome run = gridsift(args, c.prefix);
        EXPECT_EQ(run.status, 5);
        const std::string line = c.words.substr(c.words.find(':') + 1, 1);
        EXPECT_EQ(run.out, native_lines("ERROR: error parsing input gcp file at line " + line +
                                        ": " + c.message + "\n"));
        EXPECT_EQ(run.err, native_lines("gridsift: " + c.words + "\n"));
        EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
      }
    }
  }
}

// The warning of a loose separator shows where a long text it quotes is cut
// and the text's length, whether its line is read whole or (longer than a
// block) held reduced, from a file or a pipe, on one thread or several.
TEST_F(EndToEnd, ALooseSeparatorWarningShowsWhereALongTextIsCutAndItsLength) {
  // With --lenient the warning quotes the loose separator's values; without
  // it the refusal quotes the value with the text glued to it. Either shows
  // a long text's first 64 characters and its length as read, the line held
  // whole or reduced.
  struct Case {
    std::string values;   // the third and fourth of the second line
    std::string words;    // of the warning, between "warning: " and ";"
    std::string refusal;  // of the refusal, between "in.gcp:2: " and ";"
  };
  const std::string z64(64, '0');
  const std::string z65 = z64 + "1";
  const std::string z80 = std::string(79, '0') + "1";
  const std::string cut = "\xE2\x80\xA6(";
  const Case cases[] = {
      {"53987O5.362 1", "\"53987O5.362\" was read as two values, 53987 and 5.362",
       "the third value \"53987O5.362\" is not a number"},
      {z65 + "x2.5",
       "\"" + z64 + cut + "69 characters)\" was read as two values, " + z64 + cut +
           "65 characters) and 2.5",
       "the third value \"" + z64 + cut + "69 characters)\" is not a number"},
      {z80 + "x2.5",
       "\"" + z64 + cut + "84 characters)\" was read as two values, " + z64 + cut +
           "80 characters) and 2.5",
       "the third value \"" + z64 + cut + "84 characters)\" is not a number"},
      {"1.5x" + z65,
       "\"1.5x" + z64.substr(4) + cut + "69 characters)\" was read as two values, 1.5 and " + z64 +
           cut + "65 characters)",
       "the third value \"1.5x" + z64.substr(4) + cut + "69 characters)\" is not a number"},
      {"1.5x" + z80,
       "\"1.5x" + z64.substr(4) + cut + "84 characters)\" was read as two values, 1.5 and " + z64 +
           cut + "80 characters)",
       "the third value \"1.5x" + z64.substr(4) + cut + "84 characters)\" is not a number"},
      {"1.5x" + std::string(100, ' ') + "2.5",
       "\"1.5x" + std::string(60, ' ') + cut +
           "107 characters)\" was read as two values, 1.5 and 2.5",
       "the third value \"1.5x\" is not a number"},
      {"1.5 " + z80 + "O5.362",
       "\"" + z64 + cut + "86 characters)\" was read as " + z64 + cut +
           "80 characters), the rest of the line ignored",
       "the fourth value \"" + z64 + cut + "86 characters)\" is not a number"},
  };
  for (const Case& c : cases) {
    for (const bool long_line : {false, true}) {
      // Longer than a block, the line is held reduced.
      const std::string pad = long_line ? std::string(300000, ' ') : "";
      write_file("in.gcp", "0 0 1.5 2.5\n1 0 " + c.values + pad + "\n0 1 1.5 2.5\n1 1 1.5 2.5\n");
      const std::string warning =
          ":2: warning: " + c.words + "; 1 line like it in all (--strict refuses it)\n";
      const std::string refusal = ":2: " + c.refusal + "; --lenient reads it as gridsift 1.1 did\n";
      for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(c.values.substr(0, 20) + (long_line ? ", a long line, " : ", ") + threads +
                     " threads");
        const Outcome file =
            gridsift({"--lenient", "--threads", threads, "in.gcp", "2", "out.gcp"});
        EXPECT_EQ(file.status, 0);
        EXPECT_EQ(file.err, native_lines("gridsift: in.gcp" + warning));
        const Outcome refused = gridsift({"--threads", threads, "in.gcp", "2", "out.gcp"});
        EXPECT_EQ(refused.status, 5);
        EXPECT_EQ(refused.err, native_lines("gridsift: in.gcp" + refusal));
#ifndef _WIN32
        const Outcome piped =
            gridsift({"--lenient", "--threads", threads, "-", "2", "out.gcp"}, "cat in.gcp |");
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "gridsift: -" + warning);
        const Outcome piped_refused =
            gridsift({"--threads", threads, "-", "2", "out.gcp"}, "cat in.gcp |");
        EXPECT_EQ(piped_refused.status, 5);
        EXPECT_EQ(piped_refused.err, "gridsift: -" + refusal);
#endif
      }
    }
  }
}

// A FIFO whose writer pauses for two seconds: the run lasts that long, long
// enough for a progress line, and then fails on its malformed second line.
const char kSlowInput[] =
    "mkfifo pipe.gcp && ((printf '0 0 1 1\\n'; sleep 2; printf 'x\\n') >pipe.gcp &) &&";
const char kSlowInputMessage[] =
    "ERROR: error parsing input gcp file at line 2: invalid stoi argument";

TEST_F(EndToEnd, ShowsNoProgressWhenStandardErrorIsNoTerminal) {
  SKIP_ON_WINDOWS("the slow input is a POSIX FIFO");
  const Outcome run = gridsift({"pipe.gcp", "2", "out.gcp"}, kSlowInput);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, std::string(kSlowInputMessage) + "\n");
  EXPECT_EQ(run.err, "gridsift: pipe.gcp:2: the column \"x\" is not a number\n");
}

TEST_F(EndToEnd, DrawsAndErasesAProgressLineOnATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "the terminal comes from util-linux's script";
#else
  if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no script(1) to run gridsift on a terminal";
  }
  EXPECT_EQ(shell(dir_, kSlowInput + (" script -qec " +
                                      quoted(quoted(GRIDSIFT_BINARY) + " pipe.gcp 2 out.gcp") +
                                      " /dev/null >terminal.txt")),
            5);
  // On the terminal both streams meet, line ends as CR LF.
  const std::string shown = read_file(dir_ / "terminal.txt");
  const std::size_t drawn = shown.find("\rgridsift: ");
  ASSERT_NE(drawn, std::string::npos) << shown;
  const std::size_t message = shown.find(std::string(kSlowInputMessage) + "\r\n");
  ASSERT_NE(message, std::string::npos) << shown;
  EXPECT_LT(drawn, message);
  // Before the message the line is blanked out and the cursor back at its start.
  const std::string before = shown.substr(0, message);
  ASSERT_GE(before.size(), 2U);
  EXPECT_EQ(before.back(), '\r');
  const std::size_t blank_start = before.rfind('\r', before.size() - 2);
  EXPECT_EQ(before.find_first_not_of(' ', blank_start + 1), before.size() - 1) << shown;
  EXPECT_GT(before.size() - 2 - blank_start, 20U);
#endif
}

TEST_F(EndToEnd, AnInterruptionErasesTheProgressLine) {
#ifdef _WIN32
  GTEST_SKIP() << "the terminal comes from util-linux's script";
#else
  if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no script(1) to run gridsift on a terminal";
  }
  // The run waits on a FIFO until the progress line is drawn, then is
  // interrupted (by SIGTERM: a background job of a script ignores SIGINT).
  const std::string inner =
      "sh -c " + quoted(quoted(GRIDSIFT_BINARY) + " pipe.gcp 2 out.gcp & echo $! >run.pid; wait");
  EXPECT_EQ(shell(dir_,
                  "mkfifo pipe.gcp && ((while printf '0 0 1 1\\n'; do sleep 0.2; done) >pipe.gcp "
                  "2>/dev/null &) && "
                  "{ script -qec " +
                      quoted(inner) +
                      " /dev/null >terminal.txt & } && "
                      "for i in $(seq 200); do grep -q 'gridsift: ' terminal.txt && break; "
                      "sleep 0.05; done && kill -TERM $(cat run.pid) && wait"),
            0);
  const std::string shown = read_file(dir_ / "terminal.txt");
  ASSERT_NE(shown.find("\rgridsift: "), std::string::npos) << shown;
  // The terminal is left with the line blanked out and the cursor at its start.
  ASSERT_GE(shown.size(), 2U);
  EXPECT_EQ(shown.back(), '\r') << shown;
  const std::size_t blank_start = shown.rfind('\r', shown.size() - 2);
  EXPECT_EQ(shown.find_first_not_of(' ', blank_start + 1), shown.size() - 1) << shown;
  EXPECT_GT(shown.size() - 2 - blank_start, 20U) << shown;
#endif
}

#if !defined(_WIN32) && !defined(GRIDSIFT_SANITIZED)
struct Measured {
  int status;
  long max_rss_kib;  // the child's peak resident memory
};

// Runs the binary with `args` in `dir`, standard input from `input` (or
// /dev/null when empty; with `piped`, through a pipe that cat fills), its
// output streams to /dev/null; its exit status and its peak resident
// memory as the kernel counted it.
Measured run_measured(const std::vector<std::string>& args, const fs::path& dir,
                      const fs::path& input = {}, bool piped = false) {
  std::vector<std::string> words{GRIDSIFT_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (::chdir(dir.c_str()) != 0 || in < 0 || null < 0) ::_exit(127);
    int pipe_ends[2];
    if (piped && ::pipe(pipe_ends) == 0) {
      if (::fork() == 0) {
        ::dup2(in, 0);
        ::dup2(pipe_ends[1], 1);
        ::close(pipe_ends[0]);
        ::execlp("cat", "cat", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(pipe_ends[1]);
      in = pipe_ends[0];
    }
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &raw, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, usage.ru_maxrss};
}
#endif

// An xz file of a few megabytes whose header declares a dictionary of 1 GiB,
// over 64 MiB of text that would fill that much of it, is refused before the memory is
// taken: the run's peak stays at a plain run's few megabytes. With the limit
// raised, the same file takes its text's worth of dictionary, which shows
// what the refusal saves.
TEST_F(EndToEnd, AForgedDictionaryIsRefusedBeforeItsMemoryIsTaken) {
  SKIP_ON_WINDOWS("the peak memory of a child is read with the POSIX wait4");
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#elif !defined(_WIN32)
  if (shell(dir_, "xz --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xz";
  if (!can_read(Compression::xz)) GTEST_SKIP() << "no xz in this build";
  {
    // Written a row at a time: a child forked from a test holding it whole
    // would count it in its own peak memory.
    std::ofstream out(dir_ / "big.gcp", std::ios::binary);
    for (int row = 0; row < 24000; ++row) {
      std::string line;
      for (int column = 0; column < 200; ++column) {
        line += std::to_string(column) + " " + std::to_string(row) + " 1.5 2.5\n";
      }
      out << line;
    }
  }
  ASSERT_GT(fs::file_size(dir_ / "big.gcp"), std::uint64_t{64} << 20);
  // One block, its dictionary then declared as 1 GiB.
  ASSERT_EQ(shell(dir_, "xz -T1 -0 -c big.gcp > small.xz && rm big.gcp"), 0);
  const std::string forged =
      gridsift::testing_support::with_xz_dictionary(read_file(dir_ / "small.xz"), 30);
  ASSERT_FALSE(forged.empty());
  ASSERT_LT(forged.size(), std::size_t{4} << 20);
  write_file("forged.xz", forged);
  const Measured refused = run_measured({"forged.xz", "2", "out.gcp"}, dir_);
  EXPECT_EQ(refused.status, 6);
  EXPECT_LT(refused.max_rss_kib, 16L * 1024);
  const Measured taken = run_measured(
      {"--memory-limit", "2G", "--threads", "1", "forged.xz", "1000", "out.gcp"}, dir_);
  EXPECT_EQ(taken.status, 0);
  EXPECT_GT(taken.max_rss_kib, 64L * 1024);
  std::cout << "peak memory: refused " << refused.max_rss_kib << " KiB, decoded "
            << taken.max_rss_kib << " KiB\n";
#endif
}

TEST_F(EndToEnd, ALineOf100MegabytesIsReadInBoundedMemory) {
  SKIP_ON_WINDOWS("the peak memory of a child is read with the POSIX wait4");
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#elif !defined(_WIN32)
  // A line is held reduced to what can matter of it, never whole: whatever
  // its length, however many threads, from a file or from standard input,
  // read strictly or not, kept as read (an edge too) or not,
  // the run stays far below the line's size and writes what it always wrote.
  // Written, and compared, a piece at a time: a child forked from a test
  // holding it whole would count it in its own peak memory.
  constexpr std::uint64_t kSpaces = std::uint64_t{100} * 1000 * 1000;
  {
    std::ofstream out(dir_ / "long.gcp", std::ios::binary);
    out << "0 0 1.5 2.5\n1 0 2.5 3.5";
    const std::string spaces(std::size_t{1000} * 1000, ' ');
    for (std::uint64_t i = 0; i < kSpaces / spaces.size(); ++i) out << spaces;
    out << "\n0 1 3.5 4.5\n1 1 4.5 5.5\n";
  }
  const std::uint64_t whole = fs::file_size(dir_ / "long.gcp");
  // Whether `path` holds exactly the first `size` bytes of the input.
  const auto holds_input_start = [&](const fs::path& path, std::uint64_t size) {
    if (fs::file_size(path) != size) return false;
    std::ifstream in(dir_ / "long.gcp", std::ios::binary);
    std::ifstream out(path, std::ios::binary);
    std::string a(std::size_t{1} << 20, '\0');
    std::string b(a.size(), '\0');
    for (std::uint64_t left = size; left > 0;) {
      const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(left, a.size()));
      if (!in.read(&a[0], piece) || !out.read(&b[0], piece) ||
          a.compare(0, static_cast<std::size_t>(piece), b, 0, static_cast<std::size_t>(piece)) !=
              0) {
        return false;
      }
      left -= static_cast<std::uint64_t>(piece);
    }
    return true;
  };
  struct Case {
    std::vector<std::string> steps;
    std::string expected;
    std::uint64_t input_start;  // or, when not 0, the output is the input's first bytes
  };
  const Case cases[] = {
      {{"2"}, "0 0 1.5 2.5\n", 0},
      {{"--strict", "2"}, "0 0 1.5 2.5\n", 0},
      {{"--row-step", "1", "--column-step", "1", "2"},
       "0 0 1.5 2.5\n1 0 2.5 3.5\n0 1 3.5 4.5\n1 1 4.5 5.5\n",
       0},
      {{"--verbatim", "--column-step", "1", "2"}, "", 12 + 11 + kSpaces + 1},
      // The line is the first row's last place, kept aside until the second
      // row starts.
      {{"--verbatim", "--keep-edges", "2"}, "", whole},
  };
  constexpr long kLimitKib = 32L * 1024;
  for (const Case& c : cases) {
    for (const char* threads : {"1", "8"}) {
      // On one thread a run holds one block at a time.
      const long limit_kib = std::string(threads) == "1" ? 8L * 1024 : kLimitKib;
      for (const bool from_stdin : {false, true}) {
        std::string what;
        for (const std::string& step : c.steps) what += step + " ";
        SCOPED_TRACE(what + "threads " + threads + (from_stdin ? ", standard input" : ", file"));
        std::vector<std::string> args{"--threads", threads, from_stdin ? "-" : "long.gcp"};
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        args.push_back("out.gcp");
        const Measured run = run_measured(args, dir_, from_stdin ? dir_ / "long.gcp" : fs::path());
        EXPECT_EQ(run.status, 0);
        EXPECT_LT(run.max_rss_kib, limit_kib);
        if (c.input_start != 0) {
          EXPECT_TRUE(holds_input_start(dir_ / "out.gcp", c.input_start));
        } else {
          EXPECT_EQ(read_file(dir_ / "out.gcp"), c.expected);
        }
        fs::remove(dir_ / "out.gcp");
      }
    }
  }
  fs::remove(dir_ / "long.gcp");
  // Read strictly, a line with 100 MB of text after its fourth number fails
  // at its fifth field, held as far as that field's first characters.
  {
    std::ofstream out(dir_ / "fifth.gcp", std::ios::binary);
    out << "0 0 1.5 2.5\n1 0 2.5 3.5 ";
    const std::string text(std::size_t{1000} * 1000, 'x');
    for (int i = 0; i < 100; ++i) out << text;
    out << "\n0 1 3.5 4.5\n";
  }
  for (const char* threads : {"1", "8"}) {
    for (const bool from_stdin : {false, true}) {
      SCOPED_TRACE(std::string("a fifth field, threads ") + threads +
                   (from_stdin ? ", standard input" : ", file"));
      const Measured run = run_measured(
          {"--strict", "--threads", threads, from_stdin ? "-" : "fifth.gcp", "2", "out.gcp"}, dir_,
          from_stdin ? dir_ / "fifth.gcp" : fs::path());
      EXPECT_EQ(run.status, 5);
      EXPECT_LT(run.max_rss_kib, std::string(threads) == "1" ? 8L * 1024 : kLimitKib);
      EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
    }
  }
  fs::remove(dir_ / "fifth.gcp");
#endif
}

TEST_F(EndToEnd, AHeaderLineOf64MegabytesIsCopiedInBoundedMemory) {
  SKIP_ON_WINDOWS("the peak memory of a child is read with the POSIX wait4");
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#elif !defined(_WIN32)
  // --header copies its lines byte for byte, a byte-order mark and CR LF
  // too, without holding them: from a file it copies them from the input,
  // from a pipe through a temporary file beyond its first megabyte. The
  // csv and geojson forms leave them out. Written, and compared, a piece
  // at a time, as above.
  const std::string grid = "0 0 1.5 2.5\n1 0 2.5 3.5\n0 1 3.5 4.5\n1 1 4.5 5.5\n";
  std::uint64_t header_size = 0;
  {
    std::ofstream out(dir_ / "headed.gcp", std::ios::binary);
    const std::string text(std::size_t{1} << 20, 'h');
    out << "\xEF\xBB\xBF# ";
    for (int i = 0; i < 64; ++i) out << text;
    out << "\r\n";
    header_size = static_cast<std::uint64_t>(out.tellp());
    out << grid;
  }
  write_file("plain.gcp", grid);
  // Whether `path` holds the input's header, then `rest`.
  const auto holds_header_then = [&](const fs::path& path, const std::string& rest) {
    if (fs::file_size(path) != header_size + rest.size()) return false;
    std::ifstream in(dir_ / "headed.gcp", std::ios::binary);
    std::ifstream out(path, std::ios::binary);
    std::string a(std::size_t{1} << 20, '\0');
    std::string b(a.size(), '\0');
    for (std::uint64_t left = header_size; left > 0;) {
      const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(left, a.size()));
      if (!in.read(&a[0], piece) || !out.read(&b[0], piece) ||
          a.compare(0, static_cast<std::size_t>(piece), b, 0, static_cast<std::size_t>(piece)) !=
              0) {
        return false;
      }
      left -= static_cast<std::uint64_t>(piece);
    }
    std::string tail(rest.size(), '\0');
    return static_cast<bool>(out.read(&tail[0], static_cast<std::streamsize>(tail.size()))) &&
           tail == rest && out.peek() == std::char_traits<char>::eof();
  };
  struct Case {
    std::vector<std::string> options;
    bool header_written;
    bool compressed = false;
  };
  const bool gzip = shell(dir_, "gzip --version >/dev/null 2>&1") == 0;
  const Case cases[] = {
      {{}, true},
      {{"--keep-edges"}, true},  // written in order, not at offsets
      {{"--verbatim"}, true},
      {{"--compress", "gzip"}, true, true},
      {{"--format", "csv"}, false},
      {{"--format", "geojson"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> plain_args = c.compressed ? std::vector<std::string>() : c.options;
    plain_args.insert(plain_args.end(), {"plain.gcp", "2", "plain_out.gcp"});
    ASSERT_EQ(gridsift(plain_args).status, 0);
    const std::string expected = read_file(dir_ / "plain_out.gcp");
    for (const char* threads : {"1", "8"}) {
      for (const bool piped : {false, true}) {
        std::string what;
        for (const std::string& option : c.options) what += option + " ";
        SCOPED_TRACE(what + "threads " + threads + (piped ? ", piped" : ", file"));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--header", "1", "--threads", threads, piped ? "-" : "headed.gcp",
                                 "2", "out.gcp"});
        const Measured run =
            run_measured(args, dir_, piped ? dir_ / "headed.gcp" : fs::path(), piped);
        EXPECT_EQ(run.status, 0);
        EXPECT_LT(run.max_rss_kib, 32L * 1024);
        if (c.compressed) {
          if (gzip) {
            ASSERT_EQ(shell(dir_, "gzip -dc <out.gcp >back.gcp"), 0);
            EXPECT_TRUE(holds_header_then(dir_ / "back.gcp", expected));
          }
        } else if (c.header_written) {
          EXPECT_TRUE(holds_header_then(dir_ / "out.gcp", expected));
        } else {
          EXPECT_EQ(read_file(dir_ / "out.gcp"), expected);
        }
        fs::remove(dir_ / "out.gcp");
      }
    }
  }
#endif
}

// The table testing/failed_runs.h runs in-process too.
TEST_F(EndToEnd, AFailedRunLeavesEveryKindOfOutputAsItWas) {
  gridsift::testing_support::expect_failed_runs_leave_every_kind_of_output_as_it_was(
      dir_, as_a_process());
}

// 3 x 3 points; step 2 keeps the four corners.
const char kGrid3x3[] =
    "0 0 1 1\n1 0 2 2\n2 0 3 3\n0 1 4 4\n1 1 5 5\n2 1 6 6\n0 2 7 7\n1 2 8 8\n2 2 9 9\n";
const char kGrid3x3Step2[] = "0 0 1 1\n2 0 3 3\n0 2 7 7\n2 2 9 9\n";
const char kBadGrid[] = "0 0 1 1\n1 0 1 1\n2 0 x 1\n";
const char kBadGridMessage[] =
    "ERROR: error parsing input gcp file at line 3: invalid stod argument\n";

TEST_F(EndToEnd, EveryKindOfOutputTargetGetsThePointsOrKeepsWhatItHad) {
  // Each output target, with a good and a bad input: the bytes that reach a
  // file or a descriptor, the files left (no temporary file) and the status.
  // A path naming an open descriptor is written through it at its position.
  SKIP_ON_WINDOWS("the targets are set up by the POSIX shell");
#ifndef _WIN32
  struct Expected {
    int status;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
  };
  struct Target {
    const char* name;
    std::string setup;                     // shell commands run first
    std::vector<std::string> outputs;      // names of the target, each run alike
    std::string command;                   // RUN stands for gridsift, its input, step and output
    Expected good;                         // the grid's run
    Expected bad;                          // the malformed input's run
    std::vector<std::string> also_left{};  // files left whose contents are not compared
  };
  const std::string thin = kGrid3x3Step2;
  const std::string bad = kBadGridMessage;
  // What is wrong with the bad input's line, always on standard error.
  const std::string words = "gridsift: in.gcp:3: the third value \"x\" is not a number\n";
  const std::string write_error = "ERROR: error writing output gcp file\n";
  const Target targets[] = {
      {"a new path",
       "",
       {"out.gcp"},
       "RUN >stdout.txt 2>stderr.txt",
       {0, {{"out.gcp", thin}, {"stdout.txt", ""}, {"stderr.txt", ""}}},
       {5, {{"stdout.txt", bad}, {"stderr.txt", words}}}},
      {"an existing file",
       "echo old >out.gcp",
       {"out.gcp"},
       "RUN >stdout.txt 2>stderr.txt",
       {0, {{"out.gcp", thin}, {"stdout.txt", ""}, {"stderr.txt", ""}}},
       {5, {{"out.gcp", "old\n"}, {"stdout.txt", bad}, {"stderr.txt", words}}}},
      {"a symbolic link, which stays one",
       "echo old >other.gcp && ln -s other.gcp out.gcp",
       {"out.gcp"},
       "RUN >stdout.txt 2>stderr.txt; echo $? >status.txt; test -L out.gcp && echo yes "
       ">link.txt",
       {0, {{"out.gcp", thin}, {"other.gcp", thin}, {"link.txt", "yes\n"}, {"stdout.txt", ""}}},
       {5,
        {{"out.gcp", "old\n"},
         {"other.gcp", "old\n"},
         {"link.txt", "yes\n"},
         {"stdout.txt", bad},
         {"stderr.txt", words}}}},
      {"a hard link, whose other name keeps the old file",
       "echo old >other.gcp && ln other.gcp out.gcp",
       {"out.gcp"},
       "RUN >stdout.txt 2>stderr.txt",
       {0, {{"out.gcp", thin}, {"other.gcp", "old\n"}, {"stdout.txt", ""}}},
       {5, {{"out.gcp", "old\n"}, {"other.gcp", "old\n"}, {"stdout.txt", bad}}}},
      {"a name of standard output into a pipe",
       "",
       {"/dev/stdout", "/dev/fd/1"},
       "{ RUN 2>stderr.txt; echo $? >status.txt; } | cat >piped.txt",
       {0, {{"piped.txt", thin}, {"stderr.txt", ""}}},
       {5, {{"piped.txt", ""}, {"stderr.txt", bad + words}}}},
      {"a name of standard output into a file the shell appends to",
       "echo keep >log.txt",
       {"/dev/stdout", "/proc/self/fd/1"},
       "RUN >>log.txt 2>stderr.txt",
       {0, {{"log.txt", "keep\n" + thin}, {"stderr.txt", ""}}},
       {5, {{"log.txt", "keep\n"}, {"stderr.txt", bad + words}}}},
      {"/dev/stdout between other writes to one file",
       "",
       {"/dev/stdout"},
       "{ echo header; RUN; echo $? >status.txt; echo footer; } >f.txt 2>stderr.txt",
       {0, {{"f.txt", "header\n" + thin + "footer\n"}, {"stderr.txt", ""}}},
       {5, {{"f.txt", "header\nfooter\n"}, {"stderr.txt", bad + words}}}},
      {"a symbolic link to /dev/stdout",
       "echo keep >log.txt && ln -s /dev/stdout out.gcp",
       {"out.gcp"},
       "RUN >>log.txt 2>stderr.txt",
       {0, {{"log.txt", "keep\n" + thin}, {"stderr.txt", ""}}},
       {5, {{"log.txt", "keep\n"}, {"stderr.txt", bad + words}}},
       {"out.gcp"}},
      {"- into a pipe, messages on standard error",
       "",
       {"-"},
       "{ RUN 2>stderr.txt; echo $? >status.txt; } | cat >piped.txt",
       {0, {{"piped.txt", thin}, {"stderr.txt", ""}}},
       {5, {{"piped.txt", ""}, {"stderr.txt", bad + words}}}},
      {"- into a file the shell appends to",
       "echo keep >log.txt",
       {"-"},
       "RUN >>log.txt 2>stderr.txt",
       {0, {{"log.txt", "keep\n" + thin}, {"stderr.txt", ""}}},
       {5, {{"log.txt", "keep\n"}, {"stderr.txt", bad + words}}}},
      {"./-, a file",
       "",
       {"./-"},
       "RUN >stdout.txt 2>stderr.txt",
       {0, {{"-", thin}, {"stdout.txt", ""}, {"stderr.txt", ""}}},
       {5, {{"stdout.txt", bad}, {"stderr.txt", words}}}},
      {"a FIFO",
       "mkfifo fifo",
       {"fifo"},
       "cat fifo >piped.txt & RUN >stdout.txt 2>stderr.txt; echo $? >status.txt; wait",
       {0, {{"piped.txt", thin}, {"stdout.txt", ""}}},
       {5, {{"piped.txt", ""}, {"stdout.txt", bad}}},
       {"fifo"}},
      {"/dev/null",
       "",
       {"/dev/null"},
       "RUN >stdout.txt 2>stderr.txt",
       {0, {{"stdout.txt", ""}, {"stderr.txt", ""}}},
       {5, {{"stdout.txt", bad}, {"stderr.txt", words}}}},
      {"/dev/full",
       "",
       {"/dev/full"},
       "RUN >stdout.txt 2>stderr.txt",
       {4,
        {{"stdout.txt", write_error},
         {"stderr.txt", reason_line("/dev/full", std::errc::no_space_on_device)}}},
       {5, {{"stdout.txt", bad}, {"stderr.txt", words}}}},
  };
  int round = 0;
  for (const Target& target : targets) {
    for (const std::string& output : target.outputs) {
      for (const bool good : {true, false}) {
        const Expected& expected = good ? target.good : target.bad;
        const std::string label = std::string(target.name) + " (" + output + ")" +
                                  (good ? ", good input" : ", bad input");
        const fs::path dir = dir_ / ("target" + std::to_string(round++));
        fs::create_directory(dir);
        std::ofstream(dir / "in.gcp", std::ios::binary) << (good ? kGrid3x3 : kBadGrid);
        if (!target.setup.empty()) {
          ASSERT_EQ(shell(dir, target.setup), 0) << label;
        }
        std::string command = target.command;
        const std::size_t at = command.find("RUN");
        command.replace(at, 3, quoted(GRIDSIFT_BINARY) + " in.gcp 2 " + quoted(output));
        // The status of gridsift itself, unless the command keeps it.
        if (command.find("status.txt") == std::string::npos) command += "; echo $? >status.txt";
        shell(dir, command);
        EXPECT_EQ(read_file(dir / "status.txt"), std::to_string(expected.status) + "\n") << label;
        std::vector<std::string> names = target.also_left;
        names.insert(names.end(), {"in.gcp", "status.txt"});
        for (const auto& [name, contents] : expected.files) {
          EXPECT_EQ(read_file(dir / name), contents) << label << ": " << name;
          names.push_back(name);
        }
        // Nothing else is left: no temporary file, no output of a failed run.
        for (const std::string& name : names_in(dir)) {
          EXPECT_TRUE(std::count(names.begin(), names.end(), name) == 1) << label << ": " << name;
        }
      }
    }
  }
#endif
}

TEST_F(EndToEnd, AnOutputThatIsStandardOutputGetsPointsAndNothingElse) {
  // Standard output named as the output, by any spelling or by the name of
  // the file it is open on: every message goes to standard error, and an
  // input that is that file is refused with not a byte of it changed.
  SKIP_ON_WINDOWS("the streams are set up by the POSIX shell");
#ifndef _WIN32
  const std::string is_input = "ERROR: output gcp file is the input gcp file\n";
  const std::string words = "gridsift: in.gcp:3: the third value \"x\" is not a number\n";
  struct Case {
    const char* name;
    std::string input;
    std::string redirect;  // standard output's, RUN's standard error going to stderr.txt
    int status;
    std::string err;
    std::string out;  // what reaches out.txt
  };
  const Case cases[] = {
      {"the output is the input", kGrid3x3, "1<>in.gcp", 4, is_input, ""},
      {"a malformed line", kBadGrid, ">out.txt", 5, std::string(kBadGridMessage) + words, ""},
      {"a good grid", kGrid3x3, ">out.txt", 0, "", kGrid3x3Step2},
  };
  for (const Case& c : cases) {
    for (const char* output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "out.txt"}) {
      const std::string label = std::string(c.name) + ", " + output;
      if (std::string(output) == "out.txt" && c.redirect != ">out.txt") continue;
      write_file("in.gcp", c.input);
      fs::remove(dir_ / "out.txt");
      const int status = shell(dir_, quoted(GRIDSIFT_BINARY) + " in.gcp 2 " + output + " " +
                                         c.redirect + " 2>stderr.txt");
      EXPECT_EQ(status, c.status) << label;
      EXPECT_EQ(read_file(dir_ / "stderr.txt"), c.err) << label;
      EXPECT_EQ(read_file(dir_ / "in.gcp"), c.input) << label;
      if (c.redirect == ">out.txt") {
        EXPECT_EQ(read_file(dir_ / "out.txt"), c.out) << label;
      }
    }
  }
#endif
}

TEST_F(EndToEnd, TheOutputTargetsEverySystemHasGetThePointsOrKeepWhatTheyHad) {
  // The targets of the table above that Windows has too, run on every
  // system: a new path, an existing file, a hard link, standard output as
  // "-" (every message then on standard error), "./-" and the null device.
#ifdef _WIN32
  const std::string null_device = "NUL";
#else
  const std::string null_device = "/dev/null";
#endif
  const std::string thin = native_lines(kGrid3x3Step2);
  const std::string bad = native_lines(kBadGridMessage);
  const std::string words =
      native_lines("gridsift: in.gcp:3: the third value \"x\" is not a number\n");
  struct Expected {
    int status;
    std::string out, err;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
  };
  struct Target {
    const char* name;
    std::string output;
    bool existing;   // out.gcp holds "old" before the run
    bool hard_link;  // other.gcp is another name of out.gcp
    Expected good, bad;
  };
  const Target targets[] = {
      {"a new path",
       "out.gcp",
       false,
       false,
       {0, "", "", {{"out.gcp", thin}}},
       {5, bad, words, {}}},
      {"an existing file",
       "out.gcp",
       true,
       false,
       {0, "", "", {{"out.gcp", thin}}},
       {5, bad, words, {{"out.gcp", "old\n"}}}},
      {"a hard link",
       "out.gcp",
       true,
       true,
       {0, "", "", {{"out.gcp", thin}, {"other.gcp", "old\n"}}},
       {5, bad, words, {{"out.gcp", "old\n"}, {"other.gcp", "old\n"}}}},
      {"-", "-", false, false, {0, thin, "", {}}, {5, "", bad + words, {}}},
      {"./-", "./-", false, false, {0, "", "", {{"-", thin}}}, {5, bad, words, {}}},
      {"the null device", null_device, false, false, {0, "", "", {}}, {5, bad, words, {}}},
  };
  int round = 0;
  for (const Target& target : targets) {
    for (const bool good : {true, false}) {
      const Expected& expected = good ? target.good : target.bad;
      const std::string label = std::string(target.name) + (good ? ", good input" : ", bad input");
      const fs::path dir = dir_ / ("target" + std::to_string(round++));
      fs::create_directory(dir);
      std::ofstream(dir / "in.gcp", std::ios::binary) << (good ? kGrid3x3 : kBadGrid);
      if (target.existing) std::ofstream(dir / "out.gcp", std::ios::binary) << "old\n";
      if (target.hard_link) fs::create_hard_link(dir / "out.gcp", dir / "other.gcp");
      const int status = run_process({"in.gcp", "2", target.output}, dir);
      EXPECT_EQ(status, expected.status) << label;
      EXPECT_EQ(read_file(dir / "stdout.txt"), expected.out) << label;
      EXPECT_EQ(read_file(dir / "stderr.txt"), expected.err) << label;
      std::vector<std::string> names{"in.gcp"};
      for (const auto& [name, contents] : expected.files) {
        EXPECT_EQ(read_file(dir / name), contents) << label << ": " << name;
        names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names_in(dir), names) << label;
    }
  }
}

TEST_F(EndToEnd, StandardStreamsAreComparedWithTheFilesTheyAreOpenOn) {
  // Standard input or output open on the other file of the run is refused
  // like any other name of the input; a device on both sides is not.
  SKIP_ON_WINDOWS("the streams are set up by the POSIX shell");
#ifndef _WIN32
  struct Case {
    const char* command;  // G stands for gridsift
    int status;
    std::string err;
  };
  const std::string refused = "ERROR: output gcp file is the input gcp file\n";
  const Case cases[] = {
      {"G - 2 in.gcp <in.gcp >stdout.txt 2>stderr.txt", 4, ""},
      {"G - 2 ./in.gcp <in.gcp >stdout.txt 2>stderr.txt", 4, ""},
      {"G in.gcp 2 - >>in.gcp 2>stderr.txt", 4, refused},
      {"G - 2 - <in.gcp >>in.gcp 2>stderr.txt", 4, refused},
      {"G - 2 /dev/fd/3 <in.gcp 3>>in.gcp >stdout.txt 2>stderr.txt", 4, ""},
      {"G - 2 - </dev/null >/dev/null 2>stderr.txt", 0, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "stdout.txt");
    std::ofstream(dir_ / "in.gcp", std::ios::binary) << kGrid3x3;
    std::string command = c.command;
    command.replace(command.find('G'), 1, quoted(GRIDSIFT_BINARY));
    EXPECT_EQ(shell(dir_, command), c.status) << c.command;
    EXPECT_EQ(read_file(dir_ / "stderr.txt"), c.err) << c.command;
    if (c.err.empty() && c.status != 0) {
      EXPECT_EQ(read_file(dir_ / "stdout.txt"), refused) << c.command;
    }
    EXPECT_EQ(read_file(dir_ / "in.gcp"), kGrid3x3) << c.command;
  }
#endif
}

TEST_F(EndToEnd, AReaderThatStopsReadingEndsTheRunQuietly) {
  // `gridsift big.gcp 2 - | head -1` ends as other tools end: by SIGPIPE,
  // or with status 4 and no message where SIGPIPE is ignored.
  SKIP_ON_WINDOWS("POSIX signals and the shell's pipes");
#ifndef _WIN32
  write_file("big.gcp", large_grid(2000));
  const std::string run = quoted(GRIDSIFT_BINARY) + " big.gcp 2 - 2>stderr.txt";
  struct Case {
    std::string command;
    std::string status;
  };
  const Case cases[] = {
      {"{ " + run + "; echo $? >status.txt; } | head -1 >first.txt", "141\n"},
      {"trap '' PIPE; { " + run + "; echo $? >status.txt; } | head -1 >first.txt", "4\n"},
  };
  for (const Case& c : cases) {
    shell(dir_, c.command);
    EXPECT_EQ(read_file(dir_ / "status.txt"), c.status) << c.command;
    EXPECT_EQ(read_file(dir_ / "stderr.txt"), "") << c.command;
    EXPECT_EQ(read_file(dir_ / "first.txt"), "0 0 1.5 2.5\n") << c.command;
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"big.gcp", "first.txt", "status.txt"}));
  }
#endif
}

// Text whose first line starts as bzip2 data does ("BZh" and a block size)
// is text: bzip2 is told by the block after those four bytes too.
TEST_F(EndToEnd, TextThatStartsAsBzip2DataIsReadAsText) {
  const std::string header = "BZh5 survey header\n";
  write_file("survey.gcp", header + kGrid3x3);
  const std::string thin = native_lines(kGrid3x3Step2);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* prefix;  // shell commands before the run; none on Windows
    int status;
    std::string output, out, err;
  };
  const Case cases[] = {
      {"the header passed over",
       {"--skip-lines", "1", "survey.gcp", "2", "out.gcp"},
       "",
       0,
       thin,
       "",
       ""},
      {"the header kept",
       {"--header", "1", "survey.gcp", "2", "out.gcp"},
       "",
       0,
       header + thin,  // the header's bytes as they were read
       "",
       ""},
      {"the header passed over on standard input",
       {"--skip-lines", "1", "-", "2", "out.gcp"},
       "cat survey.gcp |",
       0,
       thin,
       "",
       ""},
      {"the header read as a line",
       {"survey.gcp", "2", "out.gcp"},
       "",
       5,
       "earlier results\n",
       "ERROR: error parsing input gcp file at line 1: invalid stoi argument\n",
       "gridsift: survey.gcp:1: the column \"BZh5\" is not a number; if it is a header, pass "
       "over it with --skip-lines 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (*c.prefix != '\0') continue;
#endif
    write_file("out.gcp", "earlier results\n");
    const Outcome run = gridsift(c.args, std::string(c.prefix));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, native_lines(c.out));
    EXPECT_EQ(run.err, native_lines(c.err));
    EXPECT_EQ(read_file(dir_ / "out.gcp"), c.output);
  }
}

// Zero bytes after the last gzip member are padding (a tape's or a block
// device's copy ends so), passed over as gzip -d passes them over, from a
// file and from standard input; garbage after them is refused where it
// starts, as gzip -d calls it garbage.
TEST_F(EndToEnd, ZeroBytesAfterTheLastGzipMemberArePassedOver) {
  if (!can_read(Compression::gzip) || !can_write(Compression::gzip)) {
    GTEST_SKIP() << "no gzip in this build";
  }
  write_file("grid.gcp", kGrid3x3);
  // The whole grid, compressed by gridsift: every row and column kept.
  ASSERT_EQ(gridsift({"--row-step", "1", "--column-step", "1", "grid.gcp", "2", "grid.gz"}).status,
            0);
  const std::string member = read_file(dir_ / "grid.gz");
  ASSERT_EQ(compression_of_data(member), Compression::gzip);
  const std::string thin = native_lines(kGrid3x3Step2);
  struct Case {
    const char* name;
    std::string after;  // bytes after the member
    int status;
    std::string at;  // where the data is refused
  };
  const Case cases[] = {
      {"one zero byte", std::string(1, '\0'), 0, ""},
      {"four zero bytes", std::string(4, '\0'), 0, ""},
      {"a block's worth of zero bytes", std::string(100000, '\0'), 0, ""},
      {"zero bytes, then garbage", std::string(4, '\0') + "xyz", 3,
       std::to_string(member.size() + 4)},
  };
  for (const Case& c : cases) {
    write_file("padded.gz", member + c.after);
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (piped ? " on standard input" : ""));
#ifdef _WIN32
      if (piped) continue;  // no shell to pipe the file
#endif
      write_file("out.gcp", "earlier results\n");
      const std::string name = piped ? "-" : "padded.gz";
      const Outcome run =
          gridsift({name, "2", "out.gcp"}, std::string(piped ? "cat padded.gz |" : ""));
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      if (c.status == 0) {
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(read_file(dir_ / "out.gcp"), thin);
      } else {
        EXPECT_EQ(run.out, native_lines("ERROR: error reading input gcp file\n"));
        EXPECT_EQ(run.err,
                  native_lines("gridsift: " + name +
                               ": corrupt gzip data, found at compressed byte " + c.at + "\n"));
        EXPECT_EQ(read_file(dir_ / "out.gcp"), "earlier results\n");
      }
    }
  }
}

#ifndef _WIN32
// The words that run a program as a user without privileges: setpriv to
// `nobody` when the tests run as root (as CI does), nothing otherwise. Empty
// `available` when root has no setpriv.
std::vector<std::string> unprivileged_prefix(bool& available) {
  available = true;
  if (::geteuid() != 0) return {};
  available = std::system("setpriv --version >/dev/null 2>&1") == 0;
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

std::string shell_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += quoted(word) + " ";
  return text;
}

// Gives `path` to the unprivileged user when the tests run as root.
void give_to_unprivileged(const fs::path& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  }
}

// Prepares `dir` for runs that write in place as a user without privileges:
// `dir` open to all, `dir`/tmp writable by all, `dir`/locked made (its mode
// is the test's). Returns the words that start such a run with `dir`/tmp as
// its TMPDIR; empty `available` as unprivileged_prefix gives it.
std::vector<std::string> in_place_prefix(const fs::path& dir, bool& available) {
  std::vector<std::string> prefix = unprivileged_prefix(available);
  if (!available) return prefix;
  fs::permissions(dir, fs::perms(0755));
  fs::create_directory(dir / "tmp");
  fs::permissions(dir / "tmp", fs::perms(0777));
  fs::create_directory(dir / "locked");
  prefix.insert(prefix.begin(), {"env", "TMPDIR=" + (dir / "tmp").string()});
  return prefix;
}

// Waits, for up to ten seconds, for a file whose name starts with `prefix`
// in `dir`.
bool wait_for_file(const fs::path& dir, const std::string& prefix) {
  for (int waited = 0; waited < 2000; ++waited) {
    for (const std::string& name : names_in(dir)) {
      if (name.rfind(prefix, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Runs the binary in `dir` with `args` (after `prefix`, as start_process
// takes it) on the FIFO in.gcp, made afresh: held open for writing after one
// line, it keeps the run waiting for the end of its input. Once a file whose
// name starts with `temporary` shows in `temporary_dir`, stops the run with
// `signal`, which must end it.
void interrupt_a_waiting_run(const fs::path& dir, const std::vector<std::string>& args,
                             const std::vector<std::string>& prefix, int signal,
                             const fs::path& temporary_dir, const std::string& temporary) {
  fs::remove(dir / "in.gcp");
  ASSERT_EQ(::mkfifo((dir / "in.gcp").c_str(), 0644), 0);
  const pid_t pid = start_process(args, dir, prefix);
  ASSERT_GT(pid, 0);
  const int writer = ::open((dir / "in.gcp").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "0 0 1 1\n", 8), 8);
  EXPECT_TRUE(wait_for_file(temporary_dir, temporary));
  ::kill(pid, signal);
  const int raw = wait_for(pid);
  ::close(writer);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << "status " << raw;
}
#endif

TEST_F(EndToEnd, AnInterruptionDuringAnInPlaceCopyIsActedOnOnceTheCopyIsWhole) {
  // The in-place copy held by strace at its start (each truncation waits a
  // second before it returns) and signalled there: the copy ends first, so
  // the output is the new one whole. The run then ends as completed when
  // that output was its last, otherwise by the signal, with no grid's output
  // begun after it. In the last case that grid (read from a FIFO, fed once
  // the other is held) ends while another grid's commit waits (strace holds
  // its fchmod): the interruption removes that one's temporary file, so the
  // run ends by the signal even though the copy completed the grids.
  SKIP_ON_WINDOWS("POSIX signals and permission bits; the copy is held with strace");
#ifndef _WIN32
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
#endif
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no strace, or tracing is not allowed here";
  }
  bool available = false;
  const std::vector<std::string> in_place = in_place_prefix(dir_, available);
  if (!available) GTEST_SKIP() << "running as root without setpriv to drop the privileges";
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms(0777));
  const std::string grid = large_grid(400);
  write_file("locked/big.gcp", grid);
  write_file("open/small.gcp", kGrid3x3);
  ASSERT_EQ(gridsift({"locked/big.gcp", "2", "expected.gcp"}).status, 0);
  const std::string expected = read_file(dir_ / "expected.gcp");
  const std::string old = "earlier results\n";
  struct Case {
    std::string label;
    std::string in_place;  // the grid whose output is written in place
    std::vector<std::string> args;
    std::vector<std::string> held;  // strace's injections that hold the calls
    int signal;
    bool ends_by_signal;
    std::string small_output;  // what open/small.gcp_2 holds at the end
  };
  const std::string hold = "inject=ftruncate:delay_exit=1000000";
  const Case cases[] = {
      {"one grid",
       "big.gcp",
       {"--threads", "1", "locked/big.gcp", "2", "locked/big.gcp_2"},
       {hold},
       SIGINT,
       false,
       old},
      {"the first of two grids",
       "big.gcp",
       {"--threads", "1", "--step", "2", "locked/big.gcp", "open/small.gcp"},
       {hold},
       SIGTERM,
       true,
       old},
      {"the last of two grids",
       "big.gcp",
       {"--threads", "1", "--step", "2", "open/small.gcp", "locked/big.gcp"},
       {hold},
       SIGHUP,
       false,
       kGrid3x3Step2},
      {"the last grid to end, another's commit waiting",
       "fifo.gcp",
       {"--threads", "2", "--step", "2", "open/small.gcp", "locked/fifo.gcp"},
       {hold, "inject=fchmod:delay_exit=6000000"},
       SIGTERM,
       true,
       old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path output = dir_ / "locked" / (c.in_place + "_2");
    fs::permissions(dir_ / "locked", fs::perms(0755));
    write_file("locked/" + c.in_place + "_2", old);
    give_to_unprivileged(output);
    const bool fifo = c.in_place == "fifo.gcp";
    if (fifo) {
      fs::remove(dir_ / "locked/fifo.gcp");
      ASSERT_EQ(::mkfifo((dir_ / "locked/fifo.gcp").c_str(), 0644), 0);
    }
    write_file("open/small.gcp_2", old);
    give_to_unprivileged(dir_ / "open/small.gcp_2");
    fs::permissions(dir_ / "locked", fs::perms(::geteuid() == 0 ? 0755 : 0555));
    fs::remove(dir_ / "pid.txt");
    std::vector<std::string> prefix = {
        "strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=ftruncate,fchmod"};
    for (const std::string& injection : c.held) prefix.insert(prefix.end(), {"-e", injection});
    // Tells the test the run's own process number.
    prefix.insert(prefix.end(), {"sh", "-c", "echo $$ > pid.txt; exec \"$0\" \"$@\""});
    prefix.insert(prefix.end(), in_place.begin(), in_place.end());
    const pid_t tracer = start_process(c.args, dir_, prefix);
    ASSERT_GT(tracer, 0);
    if (fifo) {
      // Fed once the small grid's temporary file has been cut (a second)
      // and its fchmod is held.
      const int writer = ::open((dir_ / "locked/fifo.gcp").c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      EXPECT_TRUE(wait_for_file(dir_ / "open", ".small.gcp_2.gridsift-"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(::write(writer, grid.data(), grid.size()), static_cast<ssize_t>(grid.size()));
      ::close(writer);
    }
    // The copy has begun once the output is emptied, and holds there.
    bool copying = false;
    for (int waited = 0; waited < 4000 && !copying; ++waited) {
      struct stat status {};
      copying = fs::exists(dir_ / "pid.txt") && ::stat(output.c_str(), &status) == 0 &&
                status.st_size == 0;
      if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(copying);
    if (copying) ::kill(static_cast<pid_t>(std::stol(read_file(dir_ / "pid.txt"))), c.signal);
    // Bounded, so that a run that never ends fails here.
    int raw = 0;
    bool ended = false;
    for (int waited = 0; waited < 3000 && !ended; ++waited) {
      ended = ::waitpid(tracer, &raw, WNOHANG) == tracer;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(tracer, SIGKILL);
      raw = wait_for(tracer);
    }
    EXPECT_TRUE(ended) << "the run did not end";
    if (c.ends_by_signal) {
      // strace ends as the process it traced did, by the signal.
      EXPECT_TRUE(WIFEXITED(raw) ? WEXITSTATUS(raw) == 128 + c.signal
                                 : WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal)
          << raw;
    } else {
      EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    }
    fs::permissions(dir_ / "locked", fs::perms(0755));
    EXPECT_EQ(read_file(output), expected);
    EXPECT_EQ(read_file(dir_ / "open/small.gcp_2"), c.small_output);
    EXPECT_EQ(names_in(dir_ / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(names_in(dir_ / "open"), (std::vector<std::string>{"small.gcp", "small.gcp_2"}));
  }
#endif
}

TEST_F(EndToEnd, ConcurrentRunsInPlaceLeaveOneRunsWholeResult) {
  // Four runs with different steps writing one output in place at once: the
  // copies take turns, so the output is one run's whole result.
  SKIP_ON_WINDOWS("POSIX permission bits");
#ifndef _WIN32
  bool available = false;
  const std::vector<std::string> prefix = in_place_prefix(dir_, available);
  if (!available) GTEST_SKIP() << "running as root without setpriv to drop the privileges";
  write_file("grid.gcp", large_grid(1500));
  const std::vector<std::string> steps = {"2", "3", "4", "5"};
  std::vector<std::string> results;
  for (const std::string& step : steps) {
    ASSERT_EQ(gridsift({"grid.gcp", step, "expected.gcp"}).status, 0);
    results.push_back(read_file(dir_ / "expected.gcp"));
  }
  const fs::path output = dir_ / "locked/out.gcp";
  write_file("locked/out.gcp", "earlier results\n");
  give_to_unprivileged(output);
  fs::permissions(dir_ / "locked", fs::perms(::geteuid() == 0 ? 0755 : 0555));
  for (int round = 0; round < 5; ++round) {
    std::vector<pid_t> runs;
    runs.reserve(steps.size());
    for (const std::string& step : steps) {
      runs.push_back(start_process({"grid.gcp", step, "locked/out.gcp"}, dir_, prefix));
    }
    for (const pid_t run : runs) {
      const int raw = wait_for(run);
      EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "round " << round << ": " << raw;
    }
    const std::string out = read_file(output);
    EXPECT_NE(std::find(results.begin(), results.end(), out), results.end())
        << "round " << round << ": " << out.size() << " bytes";
    EXPECT_TRUE(names_in(dir_ / "tmp").empty());
  }
  fs::permissions(dir_ / "locked", fs::perms(0755));
#endif
}

TEST_F(EndToEnd, ARunKilledWhileItWritesInPlaceLeavesNothingThatReadsAsAGrid) {
  // kill -9 at every write of the in-place copy and at writes before it: the
  // output is the old one, the complete new one, or a file that fails at its
  // first line. The kills land at fixed points: strace sends them at the
  // Nth pwrite64 of the run's one thread.
  SKIP_ON_WINDOWS("POSIX permission bits; the calls are traced with strace");
#ifndef _WIN32
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
#endif
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no strace, or tracing is not allowed here";
  }
  bool available = false;
  const std::vector<std::string> prefix = in_place_prefix(dir_, available);
  if (!available) GTEST_SKIP() << "running as root without setpriv to drop the privileges";
  write_file("grid.gcp", large_grid(4000));
  ASSERT_EQ(gridsift({"grid.gcp", "2", "expected.gcp"}).status, 0);
  const std::string expected = read_file(dir_ / "expected.gcp");
  const std::string old = "earlier results\n";
  const fs::path output = dir_ / "locked/out.gcp";
  const auto run_traced = [&](const std::string& strace_options) {
    fs::permissions(dir_ / "locked", fs::perms(0755));
    write_file("locked/out.gcp", old);
    give_to_unprivileged(output);
    fs::permissions(dir_ / "locked", fs::perms(::geteuid() == 0 ? 0755 : 0555));
    return shell(dir_, "strace -qq -f -o trace.txt " + strace_options + " " + shell_words(prefix) +
                           quoted(GRIDSIFT_BINARY) +
                           " --threads 1 grid.gcp 2 locked/out.gcp >/dev/null 2>&1");
  };
  // The writes before the copy and the copy's own, which follow the lock.
  ASSERT_EQ(run_traced("-e trace=flock,pwrite64"), 0);
  ASSERT_EQ(read_file(output), expected);
  int before = 0;
  int copying = 0;
  bool locked = false;
  std::istringstream trace(read_file(dir_ / "trace.txt"));
  for (std::string line; std::getline(trace, line);) {
    locked = locked || line.find("flock(") != std::string::npos;
    if (line.find("pwrite64(") != std::string::npos) ++(locked ? copying : before);
  }
  ASSERT_GE(copying, 3) << "a copy of several pieces";
  std::vector<int> kills = {1, before / 2, before};
  for (int k = 1; k <= copying; ++k) kills.push_back(before + k);
  kills.erase(std::remove(kills.begin(), kills.end(), 0), kills.end());
  std::size_t cut = 0;
  for (const int kill : kills) {
    const std::string label = "killed at pwrite64 " + std::to_string(kill) + " of " +
                              std::to_string(before) + " + " + std::to_string(copying);
    run_traced("-e trace=pwrite64 -e inject=pwrite64:signal=KILL:when=" + std::to_string(kill));
    fs::permissions(dir_ / "locked", fs::perms(0755));
    const std::string left = read_file(output);
    fs::remove_all(dir_ / "tmp");  // what kill -9 leaves behind
    fs::create_directory(dir_ / "tmp");
    fs::permissions(dir_ / "tmp", fs::perms(0777));
    if (left == old || left == expected) continue;
    ++cut;
    // A cut copy: a grid reader fails at its first line.
    EXPECT_EQ(left.size(), expected.size()) << label;
    EXPECT_EQ(left.substr(0, 1), std::string(1, '\0')) << label;
    const Outcome check = gridsift({"--check", "locked/out.gcp"});
    EXPECT_EQ(check.status, 5) << label;
    EXPECT_EQ(check.out.rfind("ERROR: error parsing input gcp file at line 1: ", 0), 0u)
        << label << ": " << check.out;
  }
  // Every kill within the copy but one at its last write cuts it.
  EXPECT_GE(cut, static_cast<std::size_t>(copying - 1));
#endif
}

TEST_F(EndToEnd, ATemporaryFileThatCannotBeCreatedIsAWriteErrorAndTheOutputStays) {
  // No descriptor left, no inode left, no space left: the output is never
  // written in place for these, and stays exactly as it was.
  SKIP_ON_WINDOWS("descriptor limits and tmpfs are POSIX");
#ifndef _WIN32
  write_file("grid.gcp", large_grid(200));
  write_file("bad.gcp", large_grid(200) + "x\n");
  struct Case {
    const char* name;
    std::string prefix;  // shell commands before the run
    std::string output;
    std::errc reason;
    bool needs_mount;
  };
  // The run holds 0, 1, 2 and the input (3), every other inherited
  // descriptor closed: with 4 descriptors the new output's temporary file
  // cannot be opened, with 5 an existing output's.
  const auto descriptor_limit = [](int limit) {
    return "bash -c 'for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && "
           "eval \"exec $n>&-\"; done; ulimit -n " +
           std::to_string(limit) + " && exec \"$0\" \"$@\"'";
  };
  const Case cases[] = {
      {"descriptor limit, new output", descriptor_limit(4), "new.gcp",
       std::errc::too_many_files_open, false},
      {"descriptor limit, existing output", descriptor_limit(5), "out.gcp",
       std::errc::too_many_files_open, false},
      {"no inode left", "", "inodes/out.gcp", std::errc::no_space_on_device, true},
      {"no space left", "", "space/out.gcp", std::errc::no_space_on_device, true},
  };
  // A file system of 2 inodes (its root and out.gcp), and one of 32 kB
  // that holds out.gcp but not the thinned grid.
  bool mounted = false;
  if (::geteuid() == 0) {
    fs::create_directory(dir_ / "inodes");
    fs::create_directory(dir_ / "space");
    mounted = shell(dir_,
                    "mount -t tmpfs -o size=32k,nr_inodes=2 gridsift inodes 2>/dev/null && "
                    "{ mount -t tmpfs -o size=32k gridsift space 2>/dev/null || "
                    "{ umount inodes; false; }; }") == 0;
  }
  for (const Case& c : cases) {
#ifdef GRIDSIFT_SANITIZED
    if (c.output == "new.gcp" || c.output == "out.gcp") {
      std::cout << "[          ] not run: " << c.name
                << ": the sanitizers' runtime needs descriptors of its own\n";
      continue;
    }
#endif
    if (c.needs_mount && !mounted) {
      std::cout << "[          ] not run: " << c.name
                << ": mounting a small tmpfs needs root with the right to mount\n";
      continue;
    }
    for (const char* input : {"grid.gcp", "bad.gcp"}) {
      // A full disk shows only once points are written: the bad input's
      // malformed last line may come first.
      if (c.output == "space/out.gcp" && std::string(input) == "bad.gcp") continue;
      const std::string label = std::string(c.name) + ", " + input;
      fs::remove(dir_ / "new.gcp");
      write_file(c.output, "earlier results\n");
      if (c.output == "new.gcp") fs::remove(dir_ / "new.gcp");
      const fs::path folder = (dir_ / c.output).parent_path();
      const std::vector<std::string> before = names_in(folder);
      const Outcome run = gridsift({input, "2", c.output}, c.prefix);
      EXPECT_EQ(run.status, 4) << label;
      EXPECT_EQ(run.out, "ERROR: error writing output gcp file\n") << label;
      EXPECT_EQ(run.err, reason_line(c.output, c.reason)) << label;
      EXPECT_EQ(names_in(folder), before) << label;
      if (c.output != "new.gcp") {
        EXPECT_EQ(read_file(dir_ / c.output), "earlier results\n") << label;
      }
    }
  }
  if (mounted) shell(dir_, "umount inodes; umount space");
#endif
}

TEST_F(EndToEnd, ManyGridsRunWithinTheDescriptorLimitAndNoDescriptorLeftIsNoReadError) {
  // 500 grids under a limit of 16 descriptors, soft and hard: as many run at
  // once as the limit has room for, and every one succeeds. A soft limit of
  // 4 (the hard one higher) leaves no room for one grid: the run raises it
  // first. With no descriptor left for the input (a limit of 3), the run
  // fails as one the system refuses a resource, never as a read error of
  // the readable input.
  SKIP_ON_WINDOWS("descriptor limits are set with the POSIX shell");
#ifndef _WIN32
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  // Every inherited descriptor but 0, 1 and 2 closed, then the limit set.
  const auto limited = [](const std::string& limit) {
    return "bash -c 'for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && "
           "eval \"exec $n>&-\"; done; ulimit " +
           limit + " && exec \"$0\" \"$@\"'";
  };
  fs::create_directory(dir_ / "many");
  std::vector<std::string> args = {"--threads", "16", "--step", "2", "-o", "out"};
  constexpr int kGrids = 500;
  for (int i = 0; i < kGrids; ++i) {
    args.push_back("many/g" + std::to_string(i) + ".gcp");
    write_file(args.back(), kGrid3x3);
  }
  for (const char* limit : {"-n 16", "-S -n 4"}) {
    SCOPED_TRACE(limit);
    fs::remove_all(dir_ / "out");
    const Outcome run = gridsift(args, limited(limit));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    int right = 0;
    for (int i = 0; i < kGrids; ++i) {
      right += read_file(dir_ / "out" / ("g" + std::to_string(i) + ".gcp_2")) == kGrid3x3Step2;
    }
    EXPECT_EQ(right, kGrids);
  }
  write_file("grid.gcp", kGrid3x3);
  struct Form {
    std::vector<std::string> args;
    std::string message;  // the first; a grid's names it
    std::string reasons;
  };
  const std::string no_room = reason_line("grid.gcp", std::errc::too_many_files_open);
  const Form forms[] = {
      {{"grid.gcp", "2", "out.gcp"}, "ERROR: error writing output gcp file\n", no_room},
      {{"--step", "2", "-o", "out", "grid.gcp", "many/g0.gcp"},
       "ERROR: grid.gcp: error writing output gcp file\n",
       no_room + reason_line("many/g0.gcp", std::errc::too_many_files_open)},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.args.front());
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    const Outcome run = gridsift(form.args, limited("-n 3"));
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out.rfind(form.message, 0), 0U) << run.out;
    EXPECT_EQ(run.out.find("error reading"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, form.reasons);
    EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
    EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{});
  }
#endif
}

TEST_F(EndToEnd, AnOutputInADirectoryThatTakesNoNewFileIsWrittenInPlaceOnlyOnSuccess) {
  // Run as a user without privileges (setpriv when the tests run as root):
  // an existing, writable output whose directory refuses new files is
  // written from a temporary file in TMPDIR, copied over it only once the run
  // has succeeded.
  SKIP_ON_WINDOWS("POSIX permission bits");
#ifndef _WIN32
  bool available = false;
  const std::vector<std::string> unprivileged = unprivileged_prefix(available);
  if (!available) GTEST_SKIP() << "running as root without setpriv to drop the privileges";
  const bool root = ::geteuid() == 0;
  fs::permissions(dir_, fs::perms(0755));
  write_file("grid.gcp", kGrid3x3);
  write_file("bad.gcp", kBadGrid);
  fs::create_directory(dir_ / "locked");
  write_file("locked/out.gcp", "earlier results\n");
  write_file("locked/readonly.gcp", "earlier results\n");
  give_to_unprivileged(dir_ / "locked/out.gcp");
  give_to_unprivileged(dir_ / "locked/readonly.gcp");
  fs::permissions(dir_ / "locked/readonly.gcp", fs::perms(0444));
  fs::permissions(dir_ / "locked", fs::perms(root ? 0755 : 0555));
  fs::create_directory(dir_ / "tmp");
  fs::permissions(dir_ / "tmp", fs::perms(0777));
  // A sticky directory where the user may create files but not replace
  // another user's writable one: only root can set it up.
  fs::create_directory(dir_ / "sticky");
  fs::permissions(dir_ / "sticky", fs::perms(01777));
  write_file("sticky/out.gcp", "earlier results\n");
  fs::permissions(dir_ / "sticky/out.gcp", fs::perms(0666));

  const std::string as_user = shell_words(unprivileged);
  const std::string with_tmp = "TMPDIR=" + quoted((dir_ / "tmp").string()) + " ";
  const std::string thin = kGrid3x3Step2;
  struct Case {
    const char* name;
    std::string command;  // G stands for gridsift
    int status;
    std::string output;  // the file that may change, and what it holds after
    std::string contents;
    std::string err;
    bool needs_root;
  };
  const Case cases[] = {
      {"a failed run", "G bad.gcp 2 locked/out.gcp", 5, "locked/out.gcp", "earlier results\n",
       "gridsift: bad.gcp:3: the third value \"x\" is not a number\n", false},
      {"a successful run", "G grid.gcp 2 locked/out.gcp", 0, "locked/out.gcp", thin, "", false},
      {"a new output", "G grid.gcp 2 locked/new.gcp", 4, "locked/new.gcp", "",
       reason_line("locked/new.gcp", std::errc::permission_denied), false},
      {"an output that cannot be written", "G grid.gcp 2 locked/readonly.gcp", 4,
       "locked/readonly.gcp", "earlier results\n",
       reason_line("locked/readonly.gcp", std::errc::permission_denied), false},
      {"no temporary directory", "TMPDIR=missing G grid.gcp 2 locked/out.gcp", 4, "locked/out.gcp",
       "earlier results\n", reason_line("locked/out.gcp", std::errc::no_such_file_or_directory),
       false},
      {"another user's file in a sticky directory", "G grid.gcp 2 sticky/out.gcp", 0,
       "sticky/out.gcp", thin, "", true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    write_file("locked/out.gcp", "earlier results\n");
    const std::vector<std::string> before = names_in(dir_ / "locked");
    std::string command = with_tmp + c.command;
    command.replace(command.find(" G ") + 1, 1, as_user + quoted(GRIDSIFT_BINARY));
    command += " >stdout.txt 2>stderr.txt";
    const int status = shell(dir_, command);
    EXPECT_EQ(status, c.status) << c.name << ": " << read_file(dir_ / "stdout.txt");
    EXPECT_EQ(read_file(dir_ / "stderr.txt"), c.err) << c.name;
    EXPECT_EQ(read_file(dir_ / c.output), c.contents) << c.name;
    EXPECT_EQ(names_in(dir_ / "locked"), before) << c.name;
    EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << c.name;
  }
  fs::permissions(dir_ / "locked", fs::perms(0755));
#endif
}

TEST_F(EndToEnd, AnInterruptedRunInPlaceLeavesTheOutputAsItWas) {
  // The in-place path as a user without privileges, stopped by each signal
  // once its temporary file exists: the output keeps its old contents (it is
  // only rewritten once the run has succeeded) and the temporary file is gone.
  SKIP_ON_WINDOWS("POSIX signals, permission bits and FIFOs");
  SKIP_UNDER_THREAD_SANITIZER();
#ifndef _WIN32
  bool available = false;
  const std::vector<std::string> prefix = in_place_prefix(dir_, available);
  if (!available) GTEST_SKIP() << "running as root without setpriv to drop the privileges";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string label = "signal " + std::to_string(signal);
    SCOPED_TRACE(label);
    fs::permissions(dir_ / "locked", fs::perms(0755));
    write_file("locked/out.gcp", "earlier results\n");
    give_to_unprivileged(dir_ / "locked/out.gcp");
    fs::permissions(dir_ / "locked", fs::perms(::geteuid() == 0 ? 0755 : 0555));
    ASSERT_NO_FATAL_FAILURE(interrupt_a_waiting_run(dir_, {"in.gcp", "2", "locked/out.gcp"}, prefix,
                                                    signal, dir_ / "tmp", ".out.gcp.gridsift-"));
    EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << label;
    EXPECT_EQ(read_file(dir_ / "locked/out.gcp"), "earlier results\n") << label;
  }
  fs::permissions(dir_ / "locked", fs::perms(0755));
#endif
}

TEST_F(EndToEnd, ALinkInAStickyWorldWritableFolderIsFollowedOnlyWhenItsOwnerMayBeTrusted) {
  // An output that is a symbolic link in a sticky folder all may write (as
  // /tmp is) is followed only when the link is the running user's or the
  // folder owner's, whatever fs.protected_symlinks says: another user's link
  // there is a write error, and what it leads to is untouched (not created
  // when it is missing). Links of other owners are made with lchown, so the
  // test needs root; "as user" runs drop to uid 65534 with setpriv.
  SKIP_ON_WINDOWS("POSIX owners and sticky folders");
#ifndef _WIN32
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  bool available = false;
  const std::vector<std::string> unprivileged = unprivileged_prefix(available);
  if (!available) GTEST_SKIP() << "no setpriv to drop the privileges";
  const std::string as_user = shell_words(unprivileged);
  fs::permissions(dir_, fs::perms(0755));
  write_file("grid.gcp", kGrid3x3);
  // What the links lead to: a folder and a file the unprivileged user may
  // write too, so that only the link decides.
  fs::create_directory(dir_ / "target");
  fs::permissions(dir_ / "target", fs::perms(0777));
  for (const char* folder : {"shared", "open", "sticky"}) fs::create_directory(dir_ / folder);
  fs::permissions(dir_ / "shared", fs::perms(01777));
  fs::permissions(dir_ / "open", fs::perms(0777));     // world-writable, not sticky
  fs::permissions(dir_ / "sticky", fs::perms(01755));  // sticky, not world-writable
  const auto link = [&](const std::string& name, const std::string& to, unsigned owner) {
    fs::remove(dir_ / name);
    fs::create_symlink(to, dir_ / name);
    ASSERT_EQ(::lchown((dir_ / name).c_str(), owner, owner), 0) << name;
  };
  const std::string thin = native_lines(kGrid3x3Step2);
  const auto refused = [](const std::string& output, const std::string& link, unsigned owner,
                          unsigned user) {
    return "gridsift: " + output + ": the symbolic link " + link +
           " is not followed: its owner (uid " + std::to_string(owner) +
           ") is neither this user (uid " + std::to_string(user) +
           ") nor the owner (uid 0) of the sticky, world-writable folder shared it is in\n";
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, unsigned>> links;  // shared/NAME -> ../target/out.gcp
    bool as_user;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    bool written;  // target/out.gcp holds the points, or else what it had
  };
  const std::string write_error = "ERROR: error writing output gcp file\n";
  const Case cases[] = {
      {"another user's link",
       {{"shared/out.gcp", 65534}},
       false,
       {"grid.gcp", "2", "shared/out.gcp"},
       4,
       write_error,
       refused("shared/out.gcp", "shared/out.gcp", 65534, 0),
       false},
      {"a third user's link, run as a user",
       {{"shared/out.gcp", 4321}},
       true,
       {"grid.gcp", "2", "shared/out.gcp"},
       4,
       write_error,
       refused("shared/out.gcp", "shared/out.gcp", 4321, 65534),
       false},
      {"the folder owner's link",
       {{"shared/out.gcp", 0}},
       false,
       {"grid.gcp", "2", "shared/out.gcp"},
       0,
       "",
       "",
       true},
      {"the user's own link",
       {{"shared/out.gcp", 65534}},
       true,
       {"grid.gcp", "2", "shared/out.gcp"},
       0,
       "",
       "",
       true},
      {"the folder owner's link, run as a user",
       {{"shared/out.gcp", 0}},
       true,
       {"grid.gcp", "2", "shared/out.gcp"},
       0,
       "",
       "",
       true},
      {"another user's link behind the owner's",
       {{"shared/b.gcp", 65534}, {"shared/a.gcp", 0}},
       false,
       {"grid.gcp", "2", "shared/a.gcp"},
       4,
       write_error,
       refused("shared/a.gcp", "shared/b.gcp", 65534, 0),
       false},
      {"another user's link in a folder that is not sticky",
       {{"open/out.gcp", 65534}},
       false,
       {"grid.gcp", "2", "open/out.gcp"},
       0,
       "",
       "",
       true},
      {"another user's link in a folder others cannot write",
       {{"sticky/out.gcp", 65534}},
       false,
       {"grid.gcp", "2", "sticky/out.gcp"},
       0,
       "",
       "",
       true},
      {"many grids: another user's link",
       {{"shared/grid.gcp_2", 65534}},
       false,
       {"--step", "2", "-o", "shared", "grid.gcp"},
       4,
       "ERROR: grid.gcp: error writing output gcp file\nERROR: grid.gcp failed with status 4: "
       "error writing output gcp file\nERROR: 1 of 1 grids failed, 0 written\n",
       refused("shared/grid.gcp_2", "shared/grid.gcp_2", 65534, 0),
       false},
      {"many grids: the folder owner's link",
       {{"shared/grid.gcp_2", 0}},
       false,
       {"--step", "2", "-o", "shared", "grid.gcp"},
       0,
       "",
       "",
       true},
  };
  for (const bool missing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (missing ? ", to a missing file" : ""));
      for (const char* folder : {"shared", "open", "sticky"}) {
        for (const std::string& name : names_in(dir_ / folder)) fs::remove(dir_ / folder / name);
      }
      fs::remove(dir_ / "target/out.gcp");
      if (!missing) {
        write_file("target/out.gcp", "earlier results\n");
        fs::permissions(dir_ / "target/out.gcp", fs::perms(0666));
      }
      // The first link leads to the target; each one after to the one before.
      std::string to = "../target/out.gcp";
      for (const auto& [name, owner] : c.links) {
        link(name, to, owner);
        to = fs::path(name).filename().string();
      }
      const Outcome run = gridsift(c.args, c.as_user ? as_user : "");
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
      if (c.written) {
        EXPECT_EQ(read_file(dir_ / "target/out.gcp"), thin);
      } else if (missing) {
        EXPECT_FALSE(fs::exists(dir_ / "target/out.gcp"));
      } else {
        EXPECT_EQ(read_file(dir_ / "target/out.gcp"), "earlier results\n");
      }
      EXPECT_EQ(names_in(dir_ / "target"),
                (c.written || !missing ? std::vector<std::string>{"out.gcp"}
                                       : std::vector<std::string>{}));
    }
  }
#endif
}

TEST_F(EndToEnd, AProgressLineThatCannotStartIsNotDrawn) {
  // On a terminal, under a memory limit that leaves no room for the progress
  // line's thread, the run completes without it and leaves no temporary file.
#ifdef _WIN32
  GTEST_SKIP() << "the terminal comes from util-linux's script";
#else
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no script(1) to run gridsift on a terminal";
  }
  write_file("grid.gcp", kGrid3x3);
  const std::string command =
      "script -qec " +
      quoted("sh -c " + quoted("ulimit -v 10000 && " + quoted(GRIDSIFT_BINARY) +
                               " --threads 1 grid.gcp 2 out.gcp; echo status $?")) +
      " /dev/null >terminal.txt";
  EXPECT_EQ(shell(dir_, command), 0);
  EXPECT_EQ(read_file(dir_ / "terminal.txt"), "status 0\r\n");
  EXPECT_EQ(read_file(dir_ / "out.gcp"), kGrid3x3Step2);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"grid.gcp", "out.gcp", "terminal.txt"}));
#endif
}

TEST_F(EndToEnd, NoMoreThanTwiceTheHardwareThreadsAreStarted) {
  // --threads 4294967295 is accepted; the run works on twice the hardware
  // threads, its main thread among them, never more, however long it waits.
  SKIP_ON_WINDOWS("threads are counted in /proc");
#ifndef _WIN32
  if (!fs::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/PID/task to count threads";
  const std::size_t cap = std::size_t{2} * std::max(1U, std::thread::hardware_concurrency());
  ASSERT_EQ(::mkfifo((dir_ / "in.gcp").c_str(), 0600), 0);
  const pid_t pid = start_process({"--threads", "4294967295", "in.gcp", "2", "out.gcp"}, dir_);
  ASSERT_GT(pid, 0);
  const int writer = ::open((dir_ / "in.gcp").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  const auto threads = [&tasks] {
    std::error_code ignored;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(tasks, ignored), {}));
  };
#ifdef GRIDSIFT_SANITIZED
  // ThreadSanitizer's runtime runs a thread of its own in the process.
  const std::size_t runtime_threads = 1;
#else
  const std::size_t runtime_threads = 0;
#endif
  std::size_t seen = 0;
  for (int waited = 0; waited < 2000 && seen < cap; ++waited) {
    seen = threads();
    if (seen < cap) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(seen, cap);
  EXPECT_LE(seen, cap + runtime_threads);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GE(threads(), cap);
  EXPECT_LE(threads(), cap + runtime_threads);
  ASSERT_EQ(::write(writer, kGrid3x3, sizeof kGrid3x3 - 1),
            static_cast<ssize_t>(sizeof kGrid3x3 - 1));
  ::close(writer);
  const int raw = wait_for(pid);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_EQ(read_file(dir_ / "out.gcp"), kGrid3x3Step2);
#endif
}

TEST_F(EndToEnd, TheOutputGetsItsModeBeforeAnyFlushAndIsFlushedOnlyWithSync) {
  // The system calls that put the output in place, in their order: the
  // replaced file's mode first (a crash then never leaves a private file in
  // its place), the flush only with --sync, the rename last.
  SKIP_ON_WINDOWS("the calls are traced with strace");
#ifndef _WIN32
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
#endif
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no strace, or tracing is not allowed here";
  }
  write_file("grid.gcp", kGrid3x3);
  struct Case {
    std::vector<std::string> options;
    bool existing;
    std::string calls;
  };
  const Case cases[] = {
      {{}, true, "fchmod rename"},
      {{"--sync"}, true, "fchmod fdatasync rename"},
      {{}, false, "rename"},
      {{"--sync"}, false, "fdatasync rename"},
  };
  for (const Case& c : cases) {
    const std::string label = (c.options.empty() ? "" : "--sync, ") +
                              std::string(c.existing ? "existing output" : "new output");
    fs::remove(dir_ / "out.gcp");
    if (c.existing) {
      write_file("out.gcp", "earlier results\n");
      fs::permissions(dir_ / "out.gcp", fs::perms(0640));
    }
    std::string command =
        "strace -qq -f -o trace.txt -e trace=fchmod,fsync,fdatasync,rename,renameat,renameat2 " +
        quoted(GRIDSIFT_BINARY);
    for (const std::string& option : c.options) command += " " + option;
    command += " grid.gcp 2 out.gcp";
    ASSERT_EQ(shell(dir_, command), 0) << label;
    std::istringstream trace(read_file(dir_ / "trace.txt"));
    std::string calls;
    for (std::string line; std::getline(trace, line);) {
      for (const char* call : {"fchmod(", "fsync(", "fdatasync(", "rename"}) {
        const std::size_t at = line.find(call);
        if (at == std::string::npos) continue;
        std::string name = line.substr(at, line.find('(', at) - at);
        if (name.rfind("rename", 0) == 0) name = "rename";
        calls += (calls.empty() ? "" : " ") + name;
      }
    }
    EXPECT_EQ(calls, c.calls) << label;
    EXPECT_EQ(read_file(dir_ / "out.gcp"), kGrid3x3Step2) << label;
    if (c.existing) {
      EXPECT_EQ(fs::status(dir_ / "out.gcp").permissions(), fs::perms(0640)) << label;
    }
    fs::remove(dir_ / "trace.txt");
  }
#endif
}

TEST_F(EndToEnd, AnInterruptionDuringTheRenameEndsTheRunAsCompleted) {
  // Each signal sent while the rename has put the new output in place but
  // not yet returned (strace holds it there): the run's status says what is
  // on the disk, success.
  SKIP_ON_WINDOWS("POSIX signals; the rename is held with strace");
#ifndef _WIN32
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
#endif
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no strace, or tracing is not allowed here";
  }
  write_file("grid.gcp", kGrid3x3);
  const std::vector<std::string> held_rename = {
      "strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
      "inject=rename,renameat,renameat2:delay_exit=2000000",
      // Tells the test the run's own process number.
      "sh", "-c", "echo $$ > pid.txt; exec \"$0\" \"$@\""};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string label = "signal " + std::to_string(signal);
    write_file("out.gcp", "earlier results\n");
    fs::remove(dir_ / "pid.txt");
    const pid_t tracer = start_process({"grid.gcp", "2", "out.gcp"}, dir_, held_rename);
    ASSERT_GT(tracer, 0);
    bool renamed = false;
    for (int waited = 0; waited < 2000 && !renamed; ++waited) {
      renamed = read_file(dir_ / "out.gcp") == kGrid3x3Step2 && fs::exists(dir_ / "pid.txt");
      if (!renamed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(renamed) << label;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(static_cast<pid_t>(std::stol(read_file(dir_ / "pid.txt"))), signal);
    const int raw = wait_for(tracer);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << label << ": " << raw;
    EXPECT_EQ(read_file(dir_ / "out.gcp"), kGrid3x3Step2) << label;
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"grid.gcp", "out.gcp", "pid.txt"}))
        << label;
  }
#endif
}

TEST_F(EndToEnd, AnInterruptionDuringAGridsRenameStopsManyGridsUnlessItWasTheLast) {
  // Two grids one after the other, each rename held by strace once it has
  // put the output in place. A signal then: during the last grid's rename
  // the run ends as completed, both outputs in place; during the first
  // grid's, it ends by the signal, the first output in place and no other
  // file.
  SKIP_ON_WINDOWS("POSIX signals; the renames are held with strace");
#ifndef _WIN32
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
#endif
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no strace, or tracing is not allowed here";
  }
  write_file("a.gcp", kGrid3x3);
  write_file("b.gcp", kGrid3x3);
  const std::vector<std::string> held_rename = {
      "strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
      "inject=rename,renameat,renameat2:delay_exit=1000000",
      // Tells the test the run's own process number.
      "sh", "-c", "echo $$ > pid.txt; exec \"$0\" \"$@\""};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool last : {true, false}) {
      const std::string label =
          "signal " + std::to_string(signal) + (last ? ", the last rename" : ", the first rename");
      fs::remove_all(dir_ / "out");
      fs::remove(dir_ / "pid.txt");
      const pid_t tracer = start_process(
          {"--threads", "1", "--step", "2", "-o", "out", "a.gcp", "b.gcp"}, dir_, held_rename);
      ASSERT_GT(tracer, 0);
      bool held = false;
      for (int waited = 0; waited < 2000 && !held; ++waited) {
        held = fs::exists(dir_ / "pid.txt") && read_file(dir_ / "out/a.gcp_2") == kGrid3x3Step2 &&
               (last ? read_file(dir_ / "out/b.gcp_2") == kGrid3x3Step2
                     : !fs::exists(dir_ / "out/b.gcp_2"));
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(held) << label;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(static_cast<pid_t>(std::stol(read_file(dir_ / "pid.txt"))), signal);
      const int raw = wait_for(tracer);
      EXPECT_EQ(read_file(dir_ / "out/a.gcp_2"), kGrid3x3Step2) << label;
      if (last) {
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << label << ": " << raw;
        EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"a.gcp_2", "b.gcp_2"}))
            << label;
        EXPECT_EQ(read_file(dir_ / "out/b.gcp_2"), kGrid3x3Step2) << label;
      } else {
        // strace ends as the process it traced did, by the signal.
        EXPECT_TRUE(WIFEXITED(raw) ? WEXITSTATUS(raw) == 128 + signal
                                   : WIFSIGNALED(raw) && WTERMSIG(raw) == signal)
            << label << ": " << raw;
        EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"a.gcp_2"}) << label;
      }
    }
  }
#endif
}

TEST_F(EndToEnd, AnInterruptionRemovesTheTemporaryFileAndEndsTheRunAsTheSignalDoes) {
  SKIP_ON_WINDOWS("POSIX signals and FIFOs");
  SKIP_UNDER_THREAD_SANITIZER();
#ifndef _WIN32
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string label = "signal " + std::to_string(signal);
    SCOPED_TRACE(label);
    write_file("out.gcp", "earlier results\n");
    // The run is stopped with its temporary file in place.
    ASSERT_NO_FATAL_FAILURE(interrupt_a_waiting_run(dir_, {"in.gcp", "2", "out.gcp"}, {}, signal,
                                                    dir_, ".out.gcp.gridsift-"));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"in.gcp", "out.gcp"})) << label;
    EXPECT_EQ(read_file(dir_ / "out.gcp"), "earlier results\n") << label;
  }
#endif
}

TEST_F(EndToEnd, TheProgressLineOfManyGridsCountsGridsAndIsGoneBeforeAGridsMessage) {
#ifdef _WIN32
  GTEST_SKIP() << "the terminal comes from util-linux's script";
#else
  if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no script(1) to run gridsift on a terminal";
  }
  write_file("grid.gcp", large_grid(3));
  EXPECT_EQ(shell(dir_, kSlowInput + (" script -qec " +
                                      quoted(quoted(GRIDSIFT_BINARY) +
                                             " --step 2 -o out grid.gcp pipe.gcp") +
                                      " /dev/null >terminal.txt")),
            5);
  // On the terminal both streams meet, line ends as CR LF.
  const std::string shown = read_file(dir_ / "terminal.txt");
  const std::size_t drawn = shown.find("\rgridsift: 1 of 2 grids, ");
  ASSERT_NE(drawn, std::string::npos) << shown;
  // The grid's message names it.
  const std::string named = "ERROR: pipe.gcp: " + std::string(kSlowInputMessage).substr(7);
  const std::size_t message = shown.find(named + "\r\n");
  ASSERT_NE(message, std::string::npos) << shown;
  EXPECT_LT(drawn, message);
  // Erased before the message: blanks, and the cursor back at its start.
  const std::string before = shown.substr(0, message);
  ASSERT_GE(before.size(), 2U);
  EXPECT_EQ(before.back(), '\r');
  const std::string end =
      "ERROR: pipe.gcp failed with status 5: " + std::string(kSlowInputMessage).substr(7) +
      "\r\nERROR: 1 of 2 grids failed, 1 written\r\n";
  ASSERT_GE(shown.size(), end.size());
  EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
#endif
}

TEST_F(EndToEnd, AnInterruptionOfManyGridsLeavesTheFinishedOnesWholeAndNoTemporaryFile) {
  // Two grids done, two read from FIFOs that stay open, both with their
  // temporary files in place at once: the interruption removes both.
  SKIP_ON_WINDOWS("POSIX signals and FIFOs");
  SKIP_UNDER_THREAD_SANITIZER();
#ifndef _WIN32
  write_file("a.gcp", large_grid(3));
  write_file("b.gcp", large_grid(4));
  ASSERT_EQ(gridsift({"a.gcp", "2", "a_2.gcp"}).status, 0);
  ASSERT_EQ(gridsift({"b.gcp", "2", "b_2.gcp"}).status, 0);
  fs::create_directory(dir_ / "out");
  write_file("out/f.gcp_2", "earlier results\n");
  for (const char* fifo : {"f.gcp", "g.gcp"}) ASSERT_EQ(::mkfifo((dir_ / fifo).c_str(), 0644), 0);
  const pid_t pid = start_process(
      {"--threads", "4", "--step", "2", "-o", "out", "a.gcp", "b.gcp", "f.gcp", "g.gcp"}, dir_);
  ASSERT_GT(pid, 0);
  std::vector<int> writers;
  for (const char* fifo : {"f.gcp", "g.gcp"}) {
    writers.push_back(::open((dir_ / fifo).c_str(), O_WRONLY));
    ASSERT_GE(writers.back(), 0);
    ASSERT_EQ(::write(writers.back(), "0 0 1 1\n", 8), 8);
  }
  bool both = false;
  for (int waited = 0; waited < 2000 && !both; ++waited) {
    const std::vector<std::string> names = names_in(dir_ / "out");
    both = std::count_if(names.begin(), names.end(),
                         [](const std::string& name) {
                           return name.find(".gridsift-") != std::string::npos;
                         }) == 2 &&
           std::count(names.begin(), names.end(), "a.gcp_2") == 1 &&
           std::count(names.begin(), names.end(), "b.gcp_2") == 1;
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(both);
  ::kill(pid, SIGTERM);
  const int raw = wait_for(pid);
  for (const int writer : writers) ::close(writer);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << "status " << raw;
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"a.gcp_2", "b.gcp_2", "f.gcp_2"}));
  EXPECT_EQ(read_file(dir_ / "out/a.gcp_2"), read_file(dir_ / "a_2.gcp"));
  EXPECT_EQ(read_file(dir_ / "out/b.gcp_2"), read_file(dir_ / "b_2.gcp"));
  EXPECT_EQ(read_file(dir_ / "out/f.gcp_2"), "earlier results\n");
#endif
}

#ifdef _WIN32
BOOL WINAPI take_no_action(DWORD /*event*/) {
  return TRUE;
}

// Gives this process a console of its own, which the runs it starts share,
// and lets it outlive the Ctrl-C it sends them. Under Wine a program started
// without a terminal has a console that takes no control event
// (GenerateConsoleCtrlEvent fails) and that AllocConsole will not replace
// until it is freed. A handler, unlike SetConsoleCtrlHandler(nullptr, TRUE),
// is not inherited: the runs get Ctrl-C as from a user's console.
bool share_a_console_with_the_runs() {
  ::FreeConsole();
  return ::AllocConsole() && ::SetConsoleCtrlHandler(take_no_action, TRUE);
}

// The writing end of a named pipe that a run opens as its input file, by
// the path `name`.
struct NamedPipe {
  explicit NamedPipe(const std::string& name)
      : name("\\\\.\\pipe\\gridsift-e2e-" + std::to_string(::GetCurrentProcessId()) + "-" + name),
        handle(::CreateNamedPipeW(wide(this->name).c_str(), PIPE_ACCESS_OUTBOUND,
                                  PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr)) {}
  ~NamedPipe() { ::CloseHandle(handle); }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  // Lets a run open the pipe: a pipe whose last client was disconnected
  // refuses the next one (busy) until it listens again, and a run started
  // before that would fail to open its input.
  void listen() {
    fed = false;
    ::ConnectNamedPipe(handle, nullptr);  // without waiting: the pipe is PIPE_NOWAIT
  }

  // Disconnects the run that opened the pipe.
  void release() {
    ::DisconnectNamedPipe(handle);
    fed = false;
  }

  // Once the run has opened the pipe, gives it one line and then keeps it
  // waiting for more; true from then on.
  bool opened_and_fed() {
    if (fed) return true;
    if (::ConnectNamedPipe(handle, nullptr) || ::GetLastError() != ERROR_PIPE_CONNECTED)
      return false;
    DWORD written = 0;
    fed = ::WriteFile(handle, "0 0 1 1\n", 8, &written, nullptr) && written == 8;
    return fed;
  }

  std::string name;
  HANDLE handle;
  bool fed = false;
};
#endif

TEST_F(EndToEnd, CtrlCLeavesEveryFinishedOutputWholeAndNoTemporaryFile) {
  // Runs held with their temporary files in place by inputs that stay open,
  // then sent Ctrl-C through their console: what the signals do on POSIX
  // systems (the tests above), and the status Windows gives a program ended
  // by Ctrl-C, which Wine's own handler would not.
#ifndef _WIN32
  GTEST_SKIP() << "the console's events are Windows'";
#else
  ASSERT_TRUE(share_a_console_with_the_runs()) << ::GetLastError();
  write_file("a.gcp", large_grid(3));
  write_file("b.gcp", large_grid(4));
  ASSERT_EQ(gridsift({"a.gcp", "2", "a_2.gcp"}).status, 0);
  ASSERT_EQ(gridsift({"b.gcp", "2", "b_2.gcp"}).status, 0);
  NamedPipe f("f.gcp");
  NamedPipe g("g.gcp");
  ASSERT_NE(f.handle, INVALID_HANDLE_VALUE);
  ASSERT_NE(g.handle, INVALID_HANDLE_VALUE);
  // Both runs would write f's output over this file, which they never finish.
  const std::string old_name =
      "gridsift-e2e-" + std::to_string(::GetCurrentProcessId()) + "-f.gcp_2";
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::vector<NamedPipe*> inputs;
    std::string output_dir;
    std::vector<std::string> finished;  // before the interruption, and after
  };
  const Case cases[] = {
      {"one grid", {f.name, "2", "one/" + old_name}, {&f}, "one", {}},
      {"many grids",
       {"--threads", "4", "--step", "2", "-o", "out", "a.gcp", "b.gcp", f.name, g.name},
       {&f, &g},
       "out",
       {"a.gcp_2", "b.gcp_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path out = dir_ / c.output_dir;
    fs::create_directory(out);
    write_file(c.output_dir + "/" + old_name, "earlier results\n");
    std::vector<std::string> names_after = c.finished;
    names_after.push_back(old_name);
    std::sort(names_after.begin(), names_after.end());
    for (NamedPipe* input : c.inputs) input->listen();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr);
    const HANDLE run = start_windows_process(c.args, dir_, null, null);
    ::CloseHandle(null);
    ASSERT_NE(run, nullptr);
    // Every input open and fed, and a temporary file for each beside the
    // finished outputs: waited for a minute at most however slow each look
    // is under load, and no longer than the run lives.
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    bool waiting = false;
    bool ended_early = false;
    while (!waiting && !ended_early && ::GetTickCount64() < deadline) {
      waiting = true;
      for (NamedPipe* input : c.inputs) waiting = input->opened_and_fed() && waiting;
      const std::vector<std::string> names = names_in(out);
      const auto temporaries = std::count_if(
          names.begin(), names.end(),
          [](const std::string& name) { return name.find(".gridsift-") != std::string::npos; });
      waiting = waiting && temporaries == static_cast<std::ptrdiff_t>(c.inputs.size()) &&
                std::all_of(c.finished.begin(), c.finished.end(), [&](const std::string& name) {
                  return std::count(names.begin(), names.end(), name) == 1;
                });
      if (!waiting) ended_early = ::WaitForSingleObject(run, 5) == WAIT_OBJECT_0;
    }
    if (!waiting) {
      if (!ended_early) ::TerminateProcess(run, 1);
      ADD_FAILURE() << (ended_early ? "the run ended before it was interrupted"
                                    : "the run's inputs were not all open and fed, and its "
                                      "temporary files not all made, within a minute")
                    << "; its status: " << exit_status(run);
      for (NamedPipe* input : c.inputs) input->release();
      continue;
    }
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    const bool ended = ::WaitForSingleObject(run, 20000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended);
    if (!ended) ::TerminateProcess(run, 1);
    EXPECT_EQ(exit_status(run), static_cast<int>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(names_in(out), names_after);
    for (const std::string& name : c.finished) {
      EXPECT_EQ(read_file(out / name), read_file(dir_ / (name.substr(0, 1) + "_2.gcp"))) << name;
    }
    EXPECT_EQ(read_file(out / old_name), "earlier results\n");
    for (NamedPipe* input : c.inputs) input->release();
  }
#endif
}

#ifdef _WIN32
using Process = HANDLE;

// Starts the binary in `dir` with `args`, its output streams going to NUL;
// null when it cannot be started.
Process start_run(const std::vector<std::string>& args, const fs::path& dir) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);
  const Process process = start_windows_process(args, dir, null, null);
  ::CloseHandle(null);
  return process;
}
#else
using Process = pid_t;

Process start_run(const std::vector<std::string>& args, const fs::path& dir) {
  return start_process(args, dir);
}

int exit_status(Process process) {
  const int raw = wait_for(process);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

TEST_F(EndToEnd, ConcurrentRunsOnOneOutputLeaveOneRunsWholeResult) {
  // Nine runs at once on one output, a third of them failing: every good run
  // succeeds (on Windows a replacement waits out another's), the output is
  // one good run's whole result and no temporary file is left.
  write_file("a.gcp", large_grid(300));
  write_file("b.gcp", large_grid(301));
  write_file("bad.gcp", large_grid(300) + "x\n");
  ASSERT_EQ(gridsift({"a.gcp", "2", "a_2.gcp"}).status, 0);
  ASSERT_EQ(gridsift({"b.gcp", "3", "b_3.gcp"}).status, 0);
  const std::string results[] = {read_file(dir_ / "a_2.gcp"), read_file(dir_ / "b_3.gcp")};
  for (int round = 0; round < 5; ++round) {
    std::vector<Process> runs;
    for (int i = 0; i < 3; ++i) {
      runs.push_back(start_run({"a.gcp", "2", "out.gcp"}, dir_));
      runs.push_back(start_run({"b.gcp", "3", "out.gcp"}, dir_));
      runs.push_back(start_run({"bad.gcp", "2", "out.gcp"}, dir_));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(exit_status(runs[i]), i % 3 == 2 ? 5 : 0) << "round " << round << ", run " << i;
    }
    const std::string out = read_file(dir_ / "out.gcp");
    EXPECT_TRUE(out == results[0] || out == results[1]) << "round " << round;
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a.gcp", "a_2.gcp", "b.gcp", "b_3.gcp",
                                                        "bad.gcp", "out.gcp"}));
  }
}

}  // namespace
