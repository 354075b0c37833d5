// The built gridsift binary, run as a separate process through the shell, for
// what only a real process shows: the stream its messages reach, its exit
// status, and its behaviour on special files and under a memory limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "these tests drive the binary through a POSIX shell";
#endif
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("gridsift_e2e_" + std::string(info->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }

  void write_file(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // Runs `setup` and then gridsift with `args` (shell words) in the scratch
  // directory, under `prefix` (for example a ulimit).
  Outcome gridsift(const std::string& args, const std::string& prefix = "") const {
    const std::string command = "cd '" + dir_.string() + "' && " + prefix + " '" + GRIDSIFT_BINARY +
                                "' " + args + " >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    Outcome outcome{-1, read_file(dir_ / "stdout.txt"), read_file(dir_ / "stderr.txt")};
#ifndef _WIN32
    if (WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
#endif
    fs::remove(dir_ / "stdout.txt");
    fs::remove(dir_ / "stderr.txt");
    return outcome;
  }

  fs::path dir_;
};

TEST_F(EndToEnd, ThinsTheBundledExampleSilently) {
  // The 7 x 7 example with step 2 keeps columns 0, 2, 4, 6 of rows 0, 2, 4, 6.
  const Outcome run =
      gridsift("'" + std::string(GRIDSIFT_EXAMPLES_DIR) + "/grid_7x7.gcp' 2 thin.gcp");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string thin = read_file(dir_ / "thin.gcp");
  EXPECT_EQ(thin.substr(0, thin.find('\n', thin.find('\n') + 1) + 1),
            "0 0 11.5 48.1\n2 0 11.525 48.1005\n");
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

TEST_F(EndToEnd, PrintsEveryErrorOnStandardOutputWithItsExitStatus) {
  write_file("grid.gcp", "0 0 1 1\n1 0 1 1\n");
  write_file("bad.gcp", "0 0 1 1\n1 0 x 1\n");
  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"", 1, "Usage: gridsift input.gcp step [output.gcp]\n"},
      {"grid.gcp", 1, "Usage: gridsift input.gcp step [output.gcp]\n"},
      {"grid.gcp 1", 1, "ERROR: wrong step 1, must be greater than 1\n"},
      {"missing.gcp abc", 1, "ERROR: wrong step abc, must be greater than 1\n"},
      {"missing.gcp 2", 3, "ERROR: error reading input gcp file\n"},
      {"grid.gcp 2 no/dir/out.gcp", 4, "ERROR: error writing output gcp file\n"},
      {"grid.gcp 2 ./grid.gcp", 4, "ERROR: output gcp file is the input gcp file\n"},
      {"bad.gcp 2", 5, "ERROR: error parsing input gcp file at line 2: invalid stod argument\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = gridsift(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_EQ(run.err, "") << c.args;
  }
  EXPECT_EQ(read_file(dir_ / "grid.gcp"), "0 0 1 1\n1 0 1 1\n");
  EXPECT_FALSE(fs::exists(dir_ / "bad.gcp_2"));
}

TEST_F(EndToEnd, APipeAsInputIsAReadError) {
  const Outcome run = gridsift("pipe.gcp 2 out.gcp",
                               "mkfifo pipe.gcp && (printf '0 0 1 1\\n1 0 1 1\\n' >pipe.gcp &) &&");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "ERROR: error reading input gcp file\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
}

TEST_F(EndToEnd, AFullDiskIsAWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  std::string grid;
  for (int i = 0; i < 100000; ++i) grid += std::to_string(i % 100) + " 0 1.5 2.5\n";
  write_file("grid.gcp", grid);
  const Outcome run = gridsift("grid.gcp 2 /dev/full");
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out, "ERROR: error writing output gcp file\n");
}

TEST_F(EndToEnd, ATableBeyondTheMemoryLimitIsTooLarge) {
#ifdef GRIDSIFT_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  // Four million 8-byte lines need a 96 MB table; the process may map 64 MB.
  {
    std::ofstream out(dir_ / "big.gcp", std::ios::binary);
    const std::string line = "0 0 1 1\n";
    std::string block;
    for (int i = 0; i < 4096; ++i) block += line;
    for (int i = 0; i < 1024; ++i) out << block;
  }
  write_file("out.gcp", "earlier results\n");
  const Outcome run = gridsift("big.gcp 2 out.gcp", "ulimit -v 65536 &&");
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.out, "ERROR: input gcp file is too large\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.gcp"));
}

}  // namespace
