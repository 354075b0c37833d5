// Many grids in one call (gridsift --step N [-o DIR] FILE...), run in-process
// on real files in a scratch directory.
#include "cli/many_grids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "compression/compression.h"
#include "testing/files.h"
#include "testing/json_object.h"
#include "testing/native_text.h"

namespace gridsift {
namespace {

namespace fs = std::filesystem;
using testing_support::native_lines;
using testing_support::read_file;
using testing_support::ScratchDirectory;

// 3 rows of 3 points; step 2 keeps the four corners.
const char kGrid3x3[] =
    "0 0 1 1\n1 0 2 2\n2 0 3 3\n0 1 4 4\n1 1 5 5\n2 1 6 6\n0 2 7 7\n1 2 8 8\n2 2 9 9\n";
const char kGrid3x3Step2[] = "0 0 1 1\n2 0 3 3\n0 2 7 7\n2 2 9 9\n";
const char kMalformed[] = "0 0 1 1\n1 0 x 2\n";

// `rows` rows of 200 points, about 3 kB a row.
std::string wide_grid(int rows) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 200; ++c) {
      text += std::to_string(c) + " " + std::to_string(r) + " 12.5 -7.25\n";
    }
  }
  return text;
}

class ManyGrids : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = std::make_unique<ScratchDirectory>("gridsift_many_" + std::string(info->name()));
    previous_ = fs::current_path();
    fs::current_path(scratch_->path());
  }
  void TearDown() override {
    fs::current_path(previous_);
    scratch_.reset();
  }

  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Every file and folder under the scratch directory, sorted, folders
  // ending in "/": a temporary file left behind, or a file written when
  // none should be, shows here.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_->path())) {
      std::string name = entry.path().lexically_relative(scratch_->path()).generic_string();
      if (entry.is_directory()) name += "/";
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  int run_tool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(args, out, err);
    messages_ = out.str();
    diagnostics_ = err.str();
    return status;
  }

  std::unique_ptr<ScratchDirectory> scratch_;
  fs::path previous_;
  std::string messages_;
  std::string diagnostics_;
};

TEST(GridOutputPath, AddsTheSuffixBeforeACompressionEndingInTheFolderOrBesideTheInput) {
  struct Case {
    std::string input, dir, suffix, expected;
  };
  const Case cases[] = {
      {"a.gcp", "out", "_4", "out/a.gcp_4"},
      {"tiles/a.gcp", "out/", "_4", "out/a.gcp_4"},
      {"a.gcp.gz", "out", "_4", "out/a.gcp_4.gz"},
      {"a.gcp.zst", "out", "_04", "out/a.gcp_04.zst"},
      {"a.xz", "out", "_thin", can_write(Compression::xz) ? "out/a_thin.xz" : "out/a_thin"},
      // gridsift reads bzip2 but does not write it: the output is plain.
      {"a.gcp.bz2", "", "_4", "a.gcp_4"},
      {"tiles/a.bz2", "out", "_4", "out/a_4"},
      {"tiles/a.gcp", "", "_4", "tiles/a.gcp_4"},
      {"a.gcp", "out", "", "out/a.gcp"},
      // Only the ending is a compression's: a name that is no more than one
      // is no compressed file of a grid.
      {".gz", "out", "_4", "out/.gz_4"},
      {"a.gzip", "out", "_4", "out/a.gzip_4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid_output_path(c.input, c.dir, c.suffix), c.expected) << c.input << " " << c.dir;
  }
}

TEST_F(ManyGrids, EachGridIsARunOfItsOwnAndTheFailedOnesAreListedAtTheEnd) {
  write_file("good1.gcp", kGrid3x3);
  write_file("good2.gcp", kGrid3x3);
  write_file("bad.gcp", kMalformed);
  fs::create_directory("folder.gcp");
  fs::create_directory("out");
  // An existing output of a grid that fails stays as it was.
  write_file("out/bad.gcp_2", "earlier results\n");
  struct Case {
    std::string name;
    std::vector<std::string> files;
    int status;
    std::vector<std::string> failed;  // in the order given: name, status and why
  };
  const std::string malformed_line =
      "error parsing input gcp file at line 2: invalid stod argument";
  const std::string unreadable = "error reading input gcp file";
  const Case cases[] = {
      {"all good", {"good1.gcp", "good2.gcp"}, 0, {}},
      {"one malformed",
       {"good1.gcp", "bad.gcp", "good2.gcp"},
       5,
       {"bad.gcp failed with status 5: " + malformed_line}},
      {"unreadable first",
       {"missing.gcp", "good1.gcp", "bad.gcp"},
       3,
       {"missing.gcp failed with status 3: " + unreadable,
        "bad.gcp failed with status 5: " + malformed_line}},
      {"a folder and a malformed grid",
       {"bad.gcp", "folder.gcp"},
       5,
       {"bad.gcp failed with status 5: " + malformed_line,
        "folder.gcp failed with status 3: " + unreadable}},
      {"all failing",
       {"missing.gcp", "bad.gcp", "folder.gcp"},
       3,
       {"missing.gcp failed with status 3: " + unreadable,
        "bad.gcp failed with status 5: " + malformed_line,
        "folder.gcp failed with status 3: " + unreadable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* threads : {"1", "4"}) {
      fs::remove("out/good1.gcp_2");
      fs::remove("out/good2.gcp_2");
      std::vector<std::string> args = {"--threads", threads, "--step", "2", "-o", "out"};
      args.insert(args.end(), c.files.begin(), c.files.end());
      EXPECT_EQ(run_tool(args), c.status) << threads;
      for (const std::string& file : c.files) {
        if (file.rfind("good", 0) == 0) {
          EXPECT_EQ(read_file("out/" + file + "_2"), native_lines(kGrid3x3Step2)) << file;
        }
      }
      EXPECT_EQ(read_file("out/bad.gcp_2"), "earlier results\n");
      // Each failure says what it says in a run of its own, naming its
      // grid; the list names every failed grid with why, and ends with the
      // counts.
      std::string expected_end;
      for (const std::string& failed : c.failed) expected_end += "ERROR: " + failed + "\n";
      if (!c.failed.empty()) {
        expected_end += "ERROR: " + std::to_string(c.failed.size()) + " of " +
                        std::to_string(c.files.size()) + " grids failed, " +
                        std::to_string(c.files.size() - c.failed.size()) + " written\n";
      }
      ASSERT_GE(messages_.size(), expected_end.size());
      EXPECT_EQ(messages_.substr(messages_.size() - expected_end.size()), expected_end);
      const bool malformed = std::find(c.files.begin(), c.files.end(), "bad.gcp") != c.files.end();
      EXPECT_EQ(messages_.find("ERROR: bad.gcp: " + malformed_line + "\n") != std::string::npos,
                malformed);
      EXPECT_EQ(diagnostics_.find("gridsift: bad.gcp:2: the third value \"x\" is not a number\n") !=
                    std::string::npos,
                malformed);
      // Outputs of the good grids only, and no temporary file.
      std::vector<std::string> expected = {"bad.gcp",   "folder.gcp/", "good1.gcp",
                                           "good2.gcp", "out/",        "out/bad.gcp_2"};
      for (const std::string& file : c.files) {
        if (file.rfind("good", 0) == 0) expected.push_back("out/" + file + "_2");
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listing(), expected);
    }
  }
}

TEST_F(ManyGrids, GrammarAndMeetingOutputsAreRefusedBeforeAnyFileIsWritten) {
  write_file("a.gcp", kGrid3x3);
  write_file("b.gcp", kGrid3x3);
  fs::create_directory("tiles");
  write_file("tiles/a.gcp", kGrid3x3);
  write_file("2019", kGrid3x3);
  write_file("2020", kGrid3x3);
  const std::vector<std::string> before = listing();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string hint{};  // what was probably meant; empty: none
  };
  const Case cases[] = {
      {{"--step", "2", "-o", "out", "a.gcp", "tiles/a.gcp"},
       1,
       "ERROR: a.gcp and tiles/a.gcp would both write out/a.gcp_2\n"},
      {{"--step", "2", "a.gcp", "b.gcp", "./a.gcp"},
       1,
       "ERROR: a.gcp and ./a.gcp would both write ./a.gcp_2\n"},
      // One grid's output is another grid: which is read first would decide
      // what is written.
      {{"--step", "2", "--suffix", ".gcp", "a", "a.gcp"},
       1,
       "ERROR: a.gcp is read as a grid and written as the output of a\n"},
      {{"--step", "2", "-o", "out", "a.gcp", "-"},
       1,
       "ERROR: --step reads named files, not - (standard input)\n"},
      {{"--step", "2"}, 1, "Usage: gridsift --step N [options] [-o DIR] FILE...\n"},
      {{"--step", "2", "--check", "a.gcp"}, 1, "ERROR: --check and --step exclude each other\n"},
      {{"-o", "out", "a.gcp", "2"}, 1, "ERROR: --output-dir, -o and --suffix need --step N\n"},
      {{"--suffix", "_x", "a.gcp", "2"}, 1, "ERROR: --output-dir, -o and --suffix need --step N\n"},
      {{"--step", "1", "a.gcp"},
       1,
       "ERROR: wrong value 1 for --step, must be a whole number greater than 1\n"},
      {{"--step", "2x", "a.gcp"},
       1,
       "ERROR: wrong value 2x for --step, must be a whole number greater than 1\n",
       "the step must be a whole number, as in --step 2"},
      {{"--step=4.5", "a.gcp"},
       1,
       "ERROR: wrong value 4.5 for --step, must be a whole number greater than 1\n",
       "the step must be a whole number, as in --step 4"},
      // --step 20* with the files 2019 and 2020 here: the pattern put a file
      // where the step goes, as it can among the positionals.
      {{"--step", "2019", "2020"},
       1,
       "ERROR: wrong value 2019 for --step, it names a file\n",
       "\"2019\" is a file, not a step: did a pattern expand to several files? (--step=2019 "
       "takes it as the step all the same)"},
      {{"--step", "tiles", "a.gcp"},
       1,
       "ERROR: wrong value tiles for --step, must be a whole number greater than 1\n"},
      // A last name that is not there, after grids that are: an output
      // given where only grids go.
      {{"--step", "2", "a.gcp", "out.gcp"},
       1,
       "ERROR: out.gcp does not exist: --step reads every FILE as a grid\n",
       "to write the outputs into a folder, name it with -o DIR: gridsift --step 2 -o out.gcp "
       "a.gcp; to write a.gcp into out.gcp: gridsift a.gcp 2 out.gcp"},
      {{"--step", "3", "a.gcp", "b.gcp", "thin"},
       1,
       "ERROR: thin does not exist: --step reads every FILE as a grid\n",
       "to write the outputs into a folder, name it with -o DIR: gridsift --step 3 -o thin a.gcp "
       "..."},
      {{"--step", "2", "--suffix", "/x", "a.gcp"},
       1,
       "ERROR: wrong value /x for --suffix, must be a text without a path separator\n"},
      {{"--step", "2", "a.gcp", "-o"}, 1, "ERROR: missing value for -o\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_tool(c.args), c.status) << c.message;
    EXPECT_EQ(messages_, c.message);
    // Every usage error says where to read more, meeting outputs too.
    EXPECT_EQ(diagnostics_, (c.hint.empty() ? "" : "gridsift: " + c.hint + "\n") +
                                "Try 'gridsift --help' for more information.\n")
        << c.message;
    EXPECT_EQ(listing(), before) << c.message;
  }
  // Outputs that differ in case only are one file where names ignore case.
  fs::create_directory("upper");
  write_file("upper/A.gcp", kGrid3x3);
#ifdef _WIN32
  EXPECT_EQ(run_tool({"--step", "2", "-o", "out", "a.gcp", "upper/A.gcp"}), 1);
  EXPECT_EQ(messages_, "ERROR: a.gcp and upper/A.gcp would both write out/A.gcp_2\n");
  EXPECT_FALSE(fs::exists("out"));
#else
  EXPECT_EQ(run_tool({"--step", "2", "-o", "out", "a.gcp", "upper/A.gcp"}), 0) << messages_;
  EXPECT_EQ(read_file("out/a.gcp_2"), kGrid3x3Step2);
  EXPECT_EQ(read_file("out/A.gcp_2"), kGrid3x3Step2);
#endif
#ifndef _WIN32
  // Links are followed as an output is written through them, a link to an
  // output not yet written too: each pair below meets in one file.
  fs::create_directory("links");
  fs::create_symlink("a.gcp_2", "links/b.gcp_2");
  fs::create_directory_symlink(".", "here");
  fs::create_symlink("a.gcp_2", "c.gcp");
  const std::vector<std::string> linked = listing();
  const Case meeting[] = {
      {{"--step", "2", "-o", "links", "a.gcp", "b.gcp"},
       1,
       "ERROR: a.gcp and b.gcp would both write links/b.gcp_2\n"},
      {{"--step", "2", "a.gcp", "here/a.gcp"},
       1,
       "ERROR: a.gcp and here/a.gcp would both write here/a.gcp_2\n"},
      {{"--step", "2", "a.gcp", "c.gcp"},
       1,
       "ERROR: c.gcp is read as a grid and written as the output of a.gcp\n"},
  };
  for (const Case& c : meeting) {
    EXPECT_EQ(run_tool(c.args), c.status) << c.message;
    EXPECT_EQ(messages_, c.message);
    EXPECT_EQ(listing(), linked) << c.message;
  }
#endif
  // After a lone "--", -o is a grid like any other argument.
  write_file("-o", kGrid3x3);
  EXPECT_EQ(run_tool({"--step", "2", "--", "-o", "a.gcp"}), 0) << messages_;
  EXPECT_EQ(read_file("-o_2"), native_lines(kGrid3x3Step2));
  EXPECT_EQ(read_file("a.gcp_2"), native_lines(kGrid3x3Step2));
}

// A compressed grid is written compressed as its name says, and a bzip2
// grid, which gridsift does not write, as plain text without the ending.
TEST_F(ManyGrids, CompressedGridsAreWrittenAsTheirOutputsNamesSay) {
  using namespace std::string_literals;
  const std::string bzip2 =
      "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\x17\x13\xc8\xfb\x00\x00\x12\x58\x00\x00\x10"
      "\x40\x00\x7f\xe0\x20\x00\x40\x95\x4f\xf5\x29\xa7\xa6\x14\x20\x68\x1a\x1b\x37\x35"
      "\x97\x9b\xb3\xc6\x06\x08\x22\x2b\xde\xf2\x5a\x6b\xb4\xdb\x9a\xaa\x2a\x20\x8a\xf8"
      "\x07\xe2\xee\x48\xa7\x0a\x12\x02\xe2\x79\x1f\x60"s;  // kGrid3x3, by bzip2 -9
  if (!can_read(Compression::bzip2) || !can_write(Compression::gzip)) {
    GTEST_SKIP() << "no bzip2 or gzip in this build";
  }
  write_file("a.gcp.bz2", bzip2);
  write_file("b.gcp", kGrid3x3);
  ASSERT_EQ(run_tool({"--compress", "gzip", "b.gcp", "2", "b.gcp.gz"}), 0);
  fs::remove("b.gcp");
  EXPECT_EQ(run_tool({"--step", "2", "-o", "out", "a.gcp.bz2", "b.gcp.gz"}), 0) << messages_;
  EXPECT_EQ(read_file("out/a.gcp_2"), native_lines(kGrid3x3Step2));
  EXPECT_EQ(read_file("out/b.gcp_2.gz").rfind("\x1f\x8b"s, 0), 0U);
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.gcp.bz2", "b.gcp.gz", "out/", "out/a.gcp_2",
                                                 "out/b.gcp_2.gz"}));
  // Beside the input, as the run of one grid.
  EXPECT_EQ(run_tool({"--step", "2", "a.gcp.bz2"}), 0) << messages_;
  EXPECT_EQ(read_file("a.gcp_2"), native_lines(kGrid3x3Step2));
  // A plain grid and a bzip2 one of the same name would meet.
  write_file("a.gcp", kGrid3x3);
  EXPECT_EQ(run_tool({"--step", "2", "-o", "out2", "a.gcp", "a.gcp.bz2"}), 1);
  EXPECT_FALSE(fs::exists("out2"));
}

TEST_F(ManyGrids, OneGridWithoutAFolderIsTheRunOfOneGrid) {
  write_file("a.gcp", kGrid3x3);
  write_file("bad.gcp", kMalformed);
  struct Case {
    std::vector<std::string> many, one;
  };
  const Case cases[] = {
      {{"--step", "2", "a.gcp"}, {"a.gcp", "2"}},
      {{"--step=02", "--stats", "a.gcp"}, {"a.gcp", "02", "--stats"}},
      {{"--step", "2", "--suffix", ".thin", "a.gcp"}, {"a.gcp", "2", "a.gcp.thin"}},
      {{"--step", "2", "bad.gcp"}, {"bad.gcp", "2"}},
      {{"--step", "2", "missing.gcp"}, {"missing.gcp", "2"}},
  };
  for (const Case& c : cases) {
    const int one_status = run_tool(c.one);
    const std::string one_messages = messages_;
    const std::string one_diagnostics = diagnostics_;
    const std::vector<std::string> one_listing = listing();
    const std::string output =
        c.one.size() > 2 && c.one[2] != "--stats" ? c.one[2] : c.one[0] + "_" + c.one[1];
    const std::string one_output = read_file(output);
    fs::remove(output);
    EXPECT_EQ(run_tool(c.many), one_status) << output;
    EXPECT_EQ(messages_, one_messages);
    // The summary's time differs.
    EXPECT_EQ(diagnostics_.substr(0, diagnostics_.rfind("gridsift: 0")),
              one_diagnostics.substr(0, one_diagnostics.rfind("gridsift: 0")));
    EXPECT_EQ(listing(), one_listing);
    EXPECT_EQ(read_file(output), one_output);
  }
}

// Among many grids' messages each says whose it is: the grid's name in every
// warning and error, the rounding notes summed in one line at the end, and
// an empty result kept from replacing an output with lines.
TEST_F(ManyGrids, EveryGridsMessageNamesItAndTheNotesOfAKindAreSummed) {
  const std::string rounded = "0 0 1.2345678 1\n1 0 1 1\n0 1 1 1\n1 1 1 1\n";
  write_file("r1.gcp", rounded);
  write_file("r2.gcp", "0 0 1.23456789 2.5\n1 0 1 1\n0 1 1 1\n1 1 1 1\n");
  write_file("ragged.gcp", "0 0 1 1\n1 0 1 1\n2 0 1 1\n0 1 1 1\n1 1 1 1\n0 2 1 1\n");
  write_file("bad.gcp", kMalformed);
  write_file("empty.gcp", "");
  fs::create_directory("out");
  write_file("out/empty.gcp_2", "0 0 1 1\n");
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(run_tool({"--threads", threads, "--step", "2", "-o", "out", "r1.gcp", "bad.gcp",
                        "ragged.gcp", "r2.gcp", "empty.gcp"}),
              kExitMalformedLine);
    // The grids' own lines come as they end; the list and counts at the end.
    std::istringstream lines(messages_);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    ASSERT_EQ(said.size(), 5U) << messages_;
    std::sort(said.begin(), said.begin() + 2);
    const std::string bad_line = "error parsing input gcp file at line 2: invalid stod argument";
    EXPECT_EQ(said, (std::vector<std::string>{
                        "ERROR: bad.gcp: " + bad_line,
                        "ERROR: empty.gcp: input gcp file held no points",
                        "ERROR: bad.gcp failed with status 5: " + bad_line,
                        "ERROR: empty.gcp failed with status 3: input gcp file held no points",
                        "ERROR: 2 of 5 grids failed, 3 written"}));
    std::istringstream told_lines(diagnostics_);
    std::vector<std::string> told;
    for (std::string line; std::getline(told_lines, line);) told.push_back(line);
    ASSERT_EQ(told.size(), 4U) << diagnostics_;
    EXPECT_EQ(told.back(),
              "gridsift: note: 2 kept values in 2 grids had more than 6 significant digits and "
              "were rounded (largest change 2.2e-06); --precision round-trip or --decimals N "
              "keeps them");
    told.pop_back();
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{
                        "gridsift: bad.gcp:2: the third value \"x\" is not a number",
                        "gridsift: empty.gcp: the input held no points; out/empty.gcp_2 (1 line) "
                        "was kept (--lenient writes the empty result)",
                        "gridsift: ragged.gcp: warning: line 6: row 1 ends after 2 of 3 points; "
                        "points are taken by position, so the output is not a regular grid (see "
                        "--check)",
                    }));
    EXPECT_EQ(read_file("out/empty.gcp_2"), "0 0 1 1\n");
    EXPECT_EQ(read_file("out/r1.gcp_2"), native_lines("0 0 1.23457 1\n"));
  }
  // --quiet leaves the notes out; --lenient writes the empty result.
  EXPECT_EQ(run_tool({"-q", "--lenient", "--step", "2", "-o", "out", "r1.gcp", "empty.gcp"}),
            kExitSuccess);
  EXPECT_EQ(messages_, "");
  EXPECT_EQ(diagnostics_, "");
  EXPECT_EQ(read_file("out/empty.gcp_2"), "");
}

TEST_F(ManyGrids, SmallAndLargeGridsGiveWhatTheirOwnRunsGiveWithOneJsonLineEach) {
  // With two threads a grid of 2 MiB or more runs on both, the others side
  // by side: each output is its own run's, whatever the mix.
  write_file("large.gcp", wide_grid(900));
  write_file("small.gcp", wide_grid(20));
  write_file("tiny.gcp", kGrid3x3);
  write_file("ragged.gcp", "0 0 1 1\n1 0 2 2\n0 1 3 3\n1 1 4 4\n2 1 5 5\n0 2 6 6\n");
  const std::vector<std::string> files = {"small.gcp", "large.gcp", "tiny.gcp", "ragged.gcp"};
  for (const std::string& file : files) {
    ASSERT_EQ(run_tool({"--threads", "1", file, "3", file + ".expected"}), 0);
  }
  ASSERT_GE(fs::file_size("large.gcp"), 2u << 20);
  for (const char* threads : {"1", "2", "8"}) {
    std::vector<std::string> args = {"--threads", threads, "--stats=json", "--step",
                                     "3",         "-o",    "new/out"};
    args.insert(args.end(), files.begin(), files.end());
    EXPECT_EQ(run_tool(args), 0) << messages_;
    EXPECT_EQ(messages_, "");
    std::istringstream lines(diagnostics_);
    std::string line;
    std::vector<std::string> inputs;
    while (std::getline(lines, line)) {
      if (line.find("warning") != std::string::npos) {
        EXPECT_EQ(line,
                  "gridsift: ragged.gcp: warning: line 5: row 2 starts at column 2; points are "
                  "taken by position, so the output is not a regular grid (see --check)");
        continue;
      }
      const auto object = testing_support::parse_json_object(line);
      ASSERT_TRUE(object.has_value()) << line;
      inputs.push_back(object->at("input").text);
      EXPECT_EQ(object->at("output").text, "new/out/" + inputs.back() + "_3");
    }
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs,
              (std::vector<std::string>{"large.gcp", "ragged.gcp", "small.gcp", "tiny.gcp"}));
    for (const std::string& file : files) {
      EXPECT_EQ(read_file("new/out/" + file + "_3"), read_file(file + ".expected")) << file;
    }
    fs::remove_all("new");
  }
}

}  // namespace
}  // namespace gridsift
