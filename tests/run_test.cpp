// The whole run, called in-process on real files in a scratch directory.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/input_file.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "testing/failed_runs.h"
#include "testing/files.h"
#include "testing/in_memory.h"
#include "testing/json_object.h"
#include "testing/native_text.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gridsift {
namespace {

namespace fs = std::filesystem;
using testing_support::native_lines;
using testing_support::read_file;
using testing_support::ScratchDirectory;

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
    scratch_ = std::make_unique<ScratchDirectory>("gridsift_run_" + std::string(info->name()));
    dir_ = scratch_->path();
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    scratch_.reset();
  }

  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // The names in the scratch directory, sorted: a temporary file left
  // behind shows here.
  std::vector<std::string> listing() const { return testing_support::names_in(dir_); }

  // Runs the tool; returns the exit status and keeps what it printed.
  int run_tool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(args, out, err);
    messages_ = out.str();
    diagnostics_ = err.str();
    return status;
  }

  // run_tool for the shared failure tables.
  testing_support::FailedRunRunner in_process() {
    testing_support::FailedRunRunner runner;
    runner.run = [this](const std::vector<std::string>& args, const std::string& /*prefix*/) {
      const int status = run_tool(args);
      return testing_support::RunOutcome{status, messages_, diagnostics_};
    };
    return runner;
  }

  std::unique_ptr<ScratchDirectory> scratch_;
  fs::path dir_;
  fs::path previous_;
  std::string messages_;
  std::string diagnostics_;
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
      {"2", "grid.gcp_2"}, {"+2", "grid.gcp_+2"}, {"04", "grid.gcp_04"}, {" +2", "grid.gcp_ +2"}};
  for (const Case& c : cases) {
    EXPECT_EQ(run_tool({"grid.gcp", c.step}), kExitSuccess) << c.step;
    EXPECT_TRUE(fs::exists(c.output)) << c.output;
  }
  EXPECT_EQ(read_file("grid.gcp_+2"), native_lines(kGrid4x5Step2));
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

TEST_F(RunTest, TakesOptionsAnywhereAndKeepsThePositionalRules) {
  write_file("grid.gcp", kGrid4x5);
  write_file("-grid.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"--threads", "2", "grid.gcp", "2", "a.gcp"}), kExitSuccess);
  EXPECT_EQ(run_tool({"grid.gcp", "--threads=2", "2", "b.gcp", "--threads", "1"}), kExitSuccess);
  EXPECT_EQ(run_tool({"-grid.gcp", "2", "c.gcp"}), kExitSuccess);  // a path, not an option
  EXPECT_EQ(run_tool({"--threads", "1", "--", "-grid.gcp", "2", "--threads"}), kExitSuccess);
  EXPECT_EQ(run_tool({"--", "-grid.gcp", "2"}), kExitSuccess);
  EXPECT_EQ(messages_, "");
  for (const char* output : {"a.gcp", "b.gcp", "c.gcp", "--threads", "-grid.gcp_2"}) {
    EXPECT_EQ(read_file(output), native_lines(kGrid4x5Step2)) << output;
  }
}

TEST_F(RunTest, RejectsAWrongOptionBeforeTouchingAnyFile) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"missing.gcp", "2", "--foo"}, "ERROR: unknown option --foo\n"},
      {{"--foo"}, "ERROR: unknown option --foo\n"},
      {{"missing.gcp", "2", "--threads"}, "ERROR: missing value for --threads\n"},
      {{"--threads=0", "missing.gcp", "2"},
       "ERROR: wrong value 0 for --threads, must be a positive integer\n"},
      // Options are read first: the step is not looked at.
      {{"missing.gcp", "1", "--threads=x"},
       "ERROR: wrong value x for --threads, must be a positive integer\n"},
      // Without options the positional rules are today's.
      {{"--", "--foo"}, "Usage: gridsift input.gcp step [output.gcp]\n"},
      {{"--threads", "2", "missing.gcp"}, "Usage: gridsift input.gcp step [output.gcp]\n"},
      {{"missing.gcp", "-3", "--threads", "2"}, "ERROR: wrong step -3, must be greater than 1\n"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(run_tool(args), kExitBadArguments) << message;
    EXPECT_EQ(messages_, message);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RunTest, HelpAndVersionPrintTheirTextAndTouchNoFile) {
  write_file("grid.gcp", kGrid4x5);
  const std::string help = help_text();
  const std::string version = std::string("gridsift ") + GRIDSIFT_VERSION + "\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"grid.gcp", "2", "--help"}, help},
      {{"--help", "--version"}, help},
      {{"--version"}, version},
      {{"-V"}, version},
      {{"grid.gcp", "--version", "1"}, version},
  };
  for (const auto& [args, text] : cases) {
    EXPECT_EQ(run_tool(args), kExitSuccess) << args[0];
    EXPECT_EQ(messages_, text) << args[0];
  }
  // Among other arguments -h and -V are paths; after -- so is --help.
  EXPECT_EQ(run_tool({"-h", "2"}), kExitReadError);
  EXPECT_EQ(run_tool({"-V", "2", "-h"}), kExitReadError);
  EXPECT_EQ(run_tool({"--", "--help", "2"}), kExitReadError);
  EXPECT_EQ(run_tool({"--help=yes"}), kExitBadArguments);
  EXPECT_EQ(messages_, "ERROR: option --help takes no value\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), fs::directory_iterator()),
            std::vector<fs::path>{dir_ / "grid.gcp"});
}

TEST(HelpText, ListsTheUsageEveryShownOptionAndEveryExitStatusWithinEightyColumns) {
  const std::string help = help_text();
  EXPECT_NE(help.find("\nUsage: gridsift [options] input.gcp step [output.gcp]\n"),
            std::string::npos);
  Options options;
  for (const OptionRule& rule : gridsift_options(options)) {
    if (rule.help.empty()) continue;
    const std::string value = rule.value_name.empty() ? ""
                              : rule.value_optional   ? "[=" + std::string(rule.value_name) + "]"
                                                      : " " + std::string(rule.value_name);
    const std::string head = "\n  --" + std::string(rule.name) + value;
    EXPECT_NE(help.find(head + " "), std::string::npos) << rule.name;
  }
  EXPECT_NE(help.find("\n       gridsift --check [options] input.gcp\n"), std::string::npos);
  for (const int status : {kExitSuccess, kExitBadArguments, kExitReadError, kExitWriteError,
                           kExitMalformedLine, kExitTooLarge, kExitIrregularGrid}) {
    EXPECT_NE(help.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80U) << line;
  EXPECT_EQ(help.back(), '\n');
}

// printf's text of `value` with `count` significant digits (conversion 'g')
// or decimals ('f').
std::string printf_real(char conversion, double value, int count) {
  char text[400];
  if (conversion == 'g') {
    std::snprintf(text, sizeof text, "%.*g", count, value);
  } else {
    std::snprintf(text, sizeof text, "%.*f", count, value);
  }
  return text;
}

// --precision sets the significant digits of the reals written, --decimals
// writes them in fixed notation: each takes its counts as a separate word or
// after "=", and refuses any other value before touching a file.
TEST_F(RunTest, PrecisionAndDecimalsSetHowTheRealsAreWritten) {
  struct Notation {
    std::string option;
    char conversion;   // printf's, for the expected text
    std::string line;  // the grid's one point, its fourth value `fourth`
    double third;      // its third value
    std::vector<int> counts;
    std::vector<std::string> wrong;
    std::string range;  // as the refusal says it
  };
  const double fourth = -0.00012345678901234567;
  const Notation notations[] = {
      {"--precision",
       'g',
       "0 0 45.123456789012345 -0.00012345678901234567\n",
       45.123456789012345,
       {1, 3, 6, 10, 17},
       {"0", "18", "-1", "six", "round-tri", "Round-Trip", ""},
       "1 to 17 or round-trip"},
      {"--decimals",
       'f',
       "0 0 5398755.25 -0.00012345678901234567\n",
       5398755.25,
       {0, 1, 3, 17},
       {"18", "-1", "three", "1.5", ""},
       "0 to 17"},
  };
  for (const Notation& n : notations) {
    write_file("grid.gcp", n.line);
    for (const int count : n.counts) {
      const std::string label = n.option + " " + std::to_string(count);
      const std::string expected =
          native_lines("0 0 " + printf_real(n.conversion, n.third, count) + " " +
                       printf_real(n.conversion, fourth, count) + "\n");
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"grid.gcp", "2", "out.gcp", n.option, std::to_string(count)},
            std::vector<std::string>{n.option + "=" + std::to_string(count), "grid.gcp", "2",
                                     "out.gcp"}}) {
        EXPECT_EQ(run_tool(args), kExitSuccess) << label;
        EXPECT_EQ(read_file("out.gcp"), expected) << label;
      }
    }
    for (const std::string& wrong : n.wrong) {
      EXPECT_EQ(run_tool({"grid.gcp", "2", "new.gcp", n.option, wrong}), kExitBadArguments)
          << n.option << " " << wrong;
      EXPECT_EQ(messages_,
                "ERROR: wrong value " + wrong + " for " + n.option + ", must be " + n.range + "\n");
      EXPECT_FALSE(fs::exists("new.gcp")) << n.option << " " << wrong;
    }
  }
}

TEST_F(RunTest, PrecisionRoundTripWritesTheShortestTextThatReadsBack) {
  write_file("grid.gcp", "0 0 45.123456789012345 -0.00012345678901234567\n");
  write_file("short.gcp", "0 0 45.1234567 -1.25e-4\n");
  EXPECT_EQ(run_tool({"short.gcp", "2", "out.gcp", "--precision", "round-trip"}), kExitSuccess);
  EXPECT_EQ(read_file("out.gcp"), native_lines("0 0 45.1234567 -0.000125\n"));
  // The default is six digits, and the last --precision counts.
  EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--precision=round-trip", "--precision=6"}),
            kExitSuccess);
  EXPECT_EQ(read_file("out.gcp"), native_lines("0 0 45.1235 -0.000123457\n"));
}

TEST_F(RunTest, DecimalsAndPrecisionExcludeEachOther) {
  write_file("grid.gcp", "0 0 5398755.25 -0.00012345678901234567\n");
  // Two ways to write the reals: whichever comes first, the run stops before
  // touching a file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--decimals=2", "grid.gcp", "2", "new.gcp", "--precision=8"},
        std::vector<std::string>{"--precision=round-trip", "grid.gcp", "2", "new.gcp", "--decimals",
                                 "0"}}) {
    EXPECT_EQ(run_tool(args), kExitBadArguments);
    EXPECT_EQ(messages_, "ERROR: --decimals and --precision exclude each other\n");
    EXPECT_FALSE(fs::exists("new.gcp"));
  }
}

TEST_F(RunTest, VerbatimHeaderAndFormatRefuseWhatTheyExclude) {
  write_file("grid.gcp", "0 0 1 2\n");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--verbatim", "--precision=8"}, "ERROR: --precision and --verbatim exclude each other\n"},
      {{"--decimals=2", "--verbatim"}, "ERROR: --decimals and --verbatim exclude each other\n"},
      {{"--verbatim", "--format=csv"}, "ERROR: --format csv and --verbatim exclude each other\n"},
      {{"--format", "geojson", "--verbatim"},
       "ERROR: --format geojson and --verbatim exclude each other\n"},
      {{"--header=1", "--skip-lines=1"}, "ERROR: --header and --skip-lines exclude each other\n"},
      {{"--format=json"},
       "ERROR: wrong value json for --format, must be gcp, csv, geojson, gdal, aux or "
       "qgis-points\n"},
      {{"--srs", "EPSG:4326", "--format=gdal"},
       "ERROR: --format gdal and --srs exclude each other\n"},
      {{"--srs", "EPSG:4326", "--verbatim"}, "ERROR: --srs and --verbatim exclude each other\n"},
      {{"--srs", "EPSG:32632", "--format=csv"},
       "ERROR: wrong value EPSG:32632 for --srs with --format csv, must be WKT or @FILE\n"},
      {{"--z-field=5", "--format=qgis-points"},
       "ERROR: --format qgis-points and --z-field exclude each other\n"},
      {{"--z-field=5"}, "ERROR: --format gcp and --z-field exclude each other\n"},
      {{"--id-field=6", "--format=csv"}, "ERROR: --format csv and --id-field exclude each other\n"},
      {{"--id-field=6", "--verbatim"}, "ERROR: --id-field and --verbatim exclude each other\n"},
      {{"--z-field=4", "--format=csv"}, "ERROR: wrong value 4 for --z-field, must be 5 or more\n"},
      {{"--srs", "32632", "--format=aux"},
       "ERROR: wrong value 32632 for --srs, must be EPSG:n, WKT or @FILE\n"},
      {{"--srs", "@missing.prj", "--format=aux"},
       "ERROR: wrong value @missing.prj for --srs, must be EPSG:n, WKT or @FILE\n"},
      {{"--header=-1"}, "ERROR: wrong value -1 for --header, must be 0 or a positive integer\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"grid.gcp", "2", "new.gcp"});
    EXPECT_EQ(run_tool(args), kExitBadArguments);
    EXPECT_EQ(messages_, c.message);
    EXPECT_FALSE(fs::exists("new.gcp"));
  }
  // The reason a --srs file cannot be read follows.
  EXPECT_EQ(run_tool({"--srs", "@missing.prj", "--format=aux", "grid.gcp", "2", "new.gcp"}),
            kExitBadArguments);
  EXPECT_NE(diagnostics_.find("gridsift: missing.prj: "), std::string::npos) << diagnostics_;
  // --verbatim with --format gcp asks for nothing else.
  EXPECT_EQ(run_tool({"--verbatim", "--format=gcp", "grid.gcp", "2", "new.gcp"}), kExitSuccess);
  EXPECT_EQ(read_file("new.gcp"), "0 0 1 2\n");
}

// A CSV file gets its columns' types beside it, and with --srs its .prj,
// put in place after it: never beside a stream or a compressed file, never
// left by a failed run, never without its CSV.
TEST_F(RunTest, ACsvFileGetsItsTypesAndItsCoordinateSystemBesideIt) {
  write_file("grid.gcp", "0 0 1.25 2\n1 0 3 4\n0 1 5 6\n1 1 7 8\n");
  write_file("bad.gcp", "0 0 1 2\n1 0 x 4\n");
  const std::string wkt = R"(PROJCS["UTM",GEOGCS["x"]])";
  write_file("crs.prj", "\xEF\xBB\xBF" + wkt + "\r\n");
  EXPECT_EQ(run_tool({"--format=csv", "--srs=@crs.prj", "grid.gcp", "2", "p.CSV"}), kExitSuccess);
  EXPECT_EQ(read_file("p.CSV"), native_lines("pixel,line,x,y\n0,0,1.25,2\n"));
  EXPECT_EQ(read_file("p.csvt"), native_lines("Integer,Integer,Real,Real\n"));
  EXPECT_EQ(read_file("p.prj"), wkt + native_lines("\n"));
  // Without --srs no .prj; the many-grids form gives each CSV its own.
  EXPECT_EQ(run_tool({"--format=csv", "--step=2", "-o", "many", "grid.gcp"}), kExitSuccess);
  EXPECT_EQ(testing_support::names_in(dir_ / "many"),
            (std::vector<std::string>{"grid.gcp_2.csv", "grid.gcp_2.csvt"}));
  // Nothing beside standard output, a compressed file, or a name that is
  // not NAME.csv.
  const std::vector<std::string> before = listing();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--format=csv", "grid.gcp", "2", "-"},
        std::vector<std::string>{"--format=csv", "grid.gcp", "2", "z.csv.gz"},
        std::vector<std::string>{"--format=csv", "grid.gcp", "2", "z.txt"}}) {
    EXPECT_EQ(run_tool(args), kExitSuccess);
  }
  std::vector<std::string> after = before;
  after.insert(after.end(), {"z.csv.gz", "z.txt"});
  std::sort(after.begin(), after.end());
  EXPECT_EQ(listing(), after);
  // A failed run leaves the old CSV and its sidecars as they were.
  EXPECT_EQ(run_tool({"--format=csv", "--srs", wkt, "bad.gcp", "2", "p.CSV"}), kExitMalformedLine);
  EXPECT_EQ(read_file("p.CSV"), native_lines("pixel,line,x,y\n0,0,1.25,2\n"));
  EXPECT_EQ(read_file("p.prj"), wkt + native_lines("\n"));
  EXPECT_EQ(listing(), after);
}

TEST_F(RunTest, AFormatsDefaultOutputGetsItsExtensionAndTheSummaryNamesIt) {
  write_file("grid.gcp", "h1\nh2\n0 0 1.25 5398755.25\n1 0 2 3\n0 1 4 5\n1 1 6 7\n");
  const struct {
    const char* form;
    const char* output;
    std::string text;
  } cases[] = {
      {"gcp", "grid.gcp_2", "h1\nh2\n" + native_lines("0 0 1.25 5.39876e+06\n")},
      {"csv", "grid.gcp_2.csv", native_lines("pixel,line,x,y\n0,0,1.25,5398755.25\n")},
      {"gdal", "grid.gcp_2.txt", "h1\nh2\n" + native_lines("-gcp 0 0 1.25 5398755.25\n")},
      {"aux", "grid.gcp_2.aux.xml",
       native_lines("<PAMDataset>\n  <GCPList>\n    <GCP Id=\"3\" Pixel=\"0\" Line=\"0\" "
                    "X=\"1.25\" Y=\"5398755.25\"/>\n  </GCPList>\n</PAMDataset>\n")},
      {"qgis-points", "grid.gcp_2.points",
       native_lines("mapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n"
                    "1.25,5398755.25,0,0,1,0,0,0\n")},
      {"geojson", "grid.gcp_2.geojson",
       native_lines("{\"type\":\"FeatureCollection\",\"features\":[\n"
                    "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
                    "[1.25,5398755.25]},\"properties\":{\"column\":0,\"row\":0}}\n]}\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(run_tool({"--header=2", "--format", c.form, "--stats=json", "grid.gcp", "2"}),
              kExitSuccess);
    EXPECT_EQ(read_file(c.output), c.text);
    const bool dropped = std::string(c.form) != "gcp" && std::string(c.form) != "gdal";
    // The gcp form's six digits round 5398755.25, and say so.
    // 5398755.25 cannot be a latitude: GeoJSON without --srs says so.
    const std::string beyond =
        std::string(c.form) == "geojson"
            ? "gridsift: warning: grid.gcp_2.geojson holds values beyond longitude and latitude "
              "(|x| > 180 or |y| > 90), which GeoJSON means without a crs member; name their "
              "coordinate system with --srs (e.g. --srs EPSG:32632)\n"
            : "";
    const std::string warning =
        dropped ? "gridsift: grid.gcp: warning: the header (2 lines) is not written: the " +
                      std::string(c.form) + " form has a header of its own\n" + beyond
        : std::string(c.form) == "gcp"
            ? "gridsift: note: 1 kept value had more than 6 significant digits and was rounded "
              "(largest change 4.75); --precision round-trip or --decimals N keeps them\n"
            : std::string();
    ASSERT_EQ(diagnostics_.compare(0, warning.size(), warning), 0) << diagnostics_;
    const auto summary = testing_support::parse_json_object(diagnostics_.substr(warning.size()));
    ASSERT_TRUE(summary.has_value()) << diagnostics_;
    EXPECT_EQ(summary->at("format").text, c.form);
    EXPECT_EQ(summary->at("output").text, c.output);
  }
  // The human summary names any form but gcp, --verbatim too.
  EXPECT_EQ(run_tool({"--verbatim", "--header=2", "--stats", "grid.gcp", "2", "v.gcp"}),
            kExitSuccess);
  EXPECT_EQ(read_file("v.gcp"), "h1\nh2\n0 0 1.25 5398755.25\n");
  EXPECT_NE(diagnostics_.find("gridsift: v.gcp: kept 1 columns x 1 rows = 1 points, 26 bytes "
                              "(verbatim)\n"),
            std::string::npos)
      << diagnostics_;
}

TEST_F(RunTest, AWindowThinsItsPartOfTheGridAndWarnsWhenItHoldsNothing) {
  std::string grid;
  for (int i = 0; i < 5 * 4; ++i) {
    grid += std::to_string(i % 5) + " " + std::to_string(i / 5) + " 1 2\n";
  }
  write_file("grid.gcp", grid);
  EXPECT_EQ(run_tool({"--rows", "1:", "--columns=:4", "--keep-edges", "grid.gcp", "2", "w.gcp"}),
            kExitSuccess);
  EXPECT_EQ(read_file("w.gcp"), native_lines("0 1 1 2\n2 1 1 2\n3 1 1 2\n0 3 1 2\n2 3 1 2\n"
                                             "3 3 1 2\n"));
  EXPECT_EQ(diagnostics_, "");
  // A window outside the grid cannot have been meant: known once the grid
  // is read, it is a wrong argument all the same, and nothing is written.
  const struct {
    std::vector<std::string> window;
    std::string message;
  } outside[] = {
      {{"--rows", "4:9"}, "ERROR: --rows 4:9 holds no point of grid.gcp (4 complete rows of 5)\n"},
      {{"--columns", "5:"},
       "ERROR: --columns 5: holds no point of grid.gcp (4 complete rows of 5)\n"},
      {{"--rows", "1:3", "--columns", "7:9"},
       "ERROR: --rows 1:3 --columns 7:9 holds no point of grid.gcp (4 complete rows of 5)\n"},
  };
  for (const auto& c : outside) {
    std::vector<std::string> args = c.window;
    args.insert(args.end(), {"grid.gcp", "2", "w.gcp"});
    EXPECT_EQ(run_tool(args), kExitBadArguments) << c.message;
    EXPECT_EQ(messages_, c.message);
    EXPECT_EQ(diagnostics_, "");
    EXPECT_EQ(read_file("w.gcp"), native_lines("0 1 1 2\n2 1 1 2\n3 1 1 2\n0 3 1 2\n2 3 1 2\n"
                                               "3 3 1 2\n"));
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"grid.gcp", "w.gcp"}));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } wrong[] = {
      {{"--rows", "5", "grid.gcp", "2"},
       "ERROR: wrong value 5 for --rows, must be FIRST:END (0-based, END not included; either may "
       "be left out)\n"},
      {{"--columns=-1:", "grid.gcp", "2"},
       "ERROR: wrong value -1: for --columns, must be FIRST:END (0-based, END not included; "
       "either may be left out)\n"},
      {{"--columns=1:2:3", "grid.gcp", "2"},
       "ERROR: wrong value 1:2:3 for --columns, must be FIRST:END (0-based, END not included; "
       "either may be left out)\n"},
      {{"--check", "--rows=1:", "grid.gcp"}, "ERROR: --check and --rows exclude each other\n"},
      {{"--columns=:3", "--check", "grid.gcp"},
       "ERROR: --check and --columns exclude each other\n"},
  };
  for (const auto& c : wrong) {
    EXPECT_EQ(run_tool(c.args), kExitBadArguments);
    EXPECT_EQ(messages_, c.message);
  }
}

// Point (c, r) of a grid, written as gridsift writes it.
std::string grid_line(int c, int r) {
  const std::string column = std::to_string(c);
  const std::string row = std::to_string(r);
  return column + " " + row + " " + column + ".5 " + row + ".25\n";
}

// A grid of `rows` complete rows of `width` points and `extra` points of an
// incomplete last row.
std::string grid_text(int width, int rows, int extra) {
  std::string text;
  for (int i = 0; i < width * rows + extra; ++i) {
    const int c = i % width;
    const int r = i / width;
    text += grid_line(c, r);
  }
  return text;
}

// The kept lines written out from the rules: of the complete rows, those
// whose row is a multiple of the row step (or, with edges, the last), and
// of those the points whose column is a multiple of the column step (or,
// with edges, the last column).
std::string kept_by_rule(int width, int rows, int row_step, int column_step, bool edges) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    if (r % row_step != 0 && !(edges && r == rows - 1)) continue;
    for (int c = 0; c < width; ++c) {
      if (c % column_step != 0 && !(edges && c == width - 1)) continue;
      text += grid_line(c, r);
    }
  }
  return text;
}

TEST_F(RunTest, RowAndColumnStepsEachDefaultToTheStep) {
  struct Case {
    int width, rows, extra;
    std::vector<std::string> options;
    int row_step, column_step;
  };
  const Case cases[] = {
      {7, 5, 3, {"--row-step", "3"}, 3, 2},
      {7, 5, 0, {"--column-step=3"}, 2, 3},
      {9, 4, 2, {"--row-step=1", "--column-step", "4"}, 1, 4},
      {6, 6, 0, {"--column-step", "1"}, 2, 1},
      {6, 6, 1, {"--row-step", "1", "--column-step", "1"}, 1, 1},
      // The largest step keeps the first row only, as any step beyond the rows does.
      {5, 3, 0, {"--row-step", "18446744073709551615"}, 1000, 2},
      // A step beyond the 64-bit range is the largest one.
      {5, 3, 0, {"--row-step", "18446744073709551616"}, 1000, 2},
      {5, 3, 0, {"--column-step", "99999999999999999999999"}, 2, 1000},
      {1, 5, 0, {"--row-step", "2"}, 2, 2},
      {8, 1, 0, {"--column-step", "5"}, 2, 5},
  };
  for (const Case& c : cases) {
    write_file("grid.gcp", grid_text(c.width, c.rows, c.extra));
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> args = {"grid.gcp", "2", "out.gcp", "--threads", threads};
      args.insert(args.end(), c.options.begin(), c.options.end());
      ASSERT_EQ(run_tool(args), kExitSuccess) << messages_;
      EXPECT_EQ(read_file("out.gcp"),
                native_lines(kept_by_rule(c.width, c.rows, c.row_step, c.column_step, false)))
          << c.width << " x " << c.rows << " " << c.options[0];
    }
  }
  for (const char* option : {"--row-step", "--column-step"}) {
    for (const char* wrong : {"0", "-1", "two", ""}) {
      EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", option, wrong}), kExitBadArguments);
      EXPECT_EQ(messages_, "ERROR: wrong value " + std::string(wrong) + " for " + option +
                               ", must be a positive integer\n");
    }
  }
  // The positional step stays required, and greater than 1.
  EXPECT_EQ(run_tool({"grid.gcp", "--row-step", "3"}), kExitBadArguments);
  EXPECT_EQ(messages_, "Usage: gridsift input.gcp step [output.gcp]\n");
  EXPECT_EQ(run_tool({"grid.gcp", "1", "--row-step", "3", "--column-step", "3"}),
            kExitBadArguments);
  EXPECT_EQ(messages_, "ERROR: wrong step 1, must be greater than 1\n");
}

// The edges kept, end to end through the options: the last column of every
// kept row and the last complete row, with per-axis steps, and counted in
// the summary.
TEST_F(RunTest, KeepEdgesAddsTheLastColumnAndTheLastCompleteRow) {
  struct Case {
    int width, rows, extra;
    std::vector<std::string> options;
    int row_step, column_step;
  };
  const Case cases[] = {
      {7, 6, 3, {}, 2, 2},
      {9, 7, 0, {"--row-step", "3"}, 3, 2},
      {8, 5, 0, {"--column-step=7"}, 2, 7},
      {6, 1, 0, {}, 2, 2},
      {1, 6, 0, {}, 2, 2},
  };
  for (const Case& c : cases) {
    write_file("grid.gcp", grid_text(c.width, c.rows, c.extra));
    for (const char* threads : {"1", "4"}) {
      std::vector<std::string> args = {"grid.gcp",     "2",         "out.gcp",
                                       "--keep-edges", "--threads", threads};
      args.insert(args.end(), c.options.begin(), c.options.end());
      ASSERT_EQ(run_tool(args), kExitSuccess) << messages_;
      EXPECT_EQ(read_file("out.gcp"),
                native_lines(kept_by_rule(c.width, c.rows, c.row_step, c.column_step, true)))
          << c.width << " x " << c.rows;
    }
  }
  // 11 x 9 at step 4: columns 0, 4, 8 and the last, 10; rows 0, 4 and 8,
  // which is the last complete row already.
  write_file("grid.gcp", grid_text(11, 9, 0));
  ASSERT_EQ(run_tool({"grid.gcp", "4", "out.gcp", "--keep-edges", "--stats=json"}), kExitSuccess);
  const auto object = testing_support::parse_json_object(diagnostics_);
  ASSERT_TRUE(object.has_value()) << diagnostics_;
  EXPECT_EQ(object->at("kept_columns").text, "4");  // 0, 4, 8, 10
  EXPECT_EQ(object->at("kept_rows").text, "3");     // 0, 4, 8
  EXPECT_EQ(object->at("kept_points").text, "12");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--keep-edges=yes"}), kExitBadArguments);
  EXPECT_EQ(messages_, "ERROR: option --keep-edges takes no value\n");
}

TEST_F(RunTest, SkippedLinesAreNotExaminedButStillCounted) {
  write_file("grid.gcp", "column row x y\n# exported\n" + grid_text(5, 4, 0) + "7 x\n");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--skip-lines", "2"}), kExitMalformedLine);
  EXPECT_EQ(messages_, "ERROR: error parsing input gcp file at line 23: invalid stoi argument\n");
  EXPECT_EQ(diagnostics_, "gridsift: grid.gcp:23: the row \"x\" is not a number\n");

  write_file("grid.gcp", "column row x y\n" + grid_text(5, 4, 0));
  EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--skip-lines=1"}), kExitSuccess);
  EXPECT_EQ(read_file("out.gcp"), native_lines(kept_by_rule(5, 4, 2, 2, false)));
  EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--skip-lines=0"}), kExitMalformedLine);
  EXPECT_EQ(run_tool({"grid.gcp", "2", "new.gcp", "--skip-lines=99"}), kExitSuccess);
  EXPECT_EQ(read_file("new.gcp"), "");
  for (const char* wrong : {"-1", "one", ""}) {
    EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--skip-lines", wrong}), kExitBadArguments);
    EXPECT_EQ(messages_, "ERROR: wrong value " + std::string(wrong) +
                             " for --skip-lines, must be 0 or a positive integer\n");
  }
}

// A grid whose rows hold the given numbers of points, columns 0, 1, ...
// Rows of the given widths whose columns are 0, spacing, 2 spacing, ...
std::string rows_text(const std::vector<int>& widths, int spacing = 1) {
  std::string text;
  for (std::size_t r = 0; r < widths.size(); ++r) {
    for (int c = 0; c < widths[r]; ++c) text += grid_line(c * spacing, static_cast<int>(r));
  }
  return text;
}

// Grids whose rows the first-column points break, and some they do not: the
// warning, once, in every thread count, with the output the same as without.
TEST_F(RunTest, ARaggedGridWarnsOnceAndThinsByPositionAsBefore) {
  struct Case {
    std::string text;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {rows_text({5, 4, 5, 5}), "line 10: row 1 ends after 4 of 5 points"},
      {rows_text({3, 4, 3, 3}), "line 7: row 2 starts at column 3"},
      {rows_text({5, 5, 5, 6, 5}), "line 21: row 4 starts at column 5"},
      // A row ends where the first column comes back, whatever it is.
      {"100 0 1 1\n110 0 1 1\n120 0 1 1\n100 1 1 1\n110 1 1 1\n100 2 1 1\n",
       "line 6: row 1 ends after 2 of 3 points"},
      {"-7 0 1 1\n-6 0 1 1\n-7 1 1 1\n-6 1 1 1\n-6 2 1 1\n-7 2 1 1\n",
       "line 5: row 2 starts at column -6"},
      {"1 0 1 1\n2 0 1 1\n0 0 1 1\n1 1 1 1\n2 1 1 1\n0 1 1 1\n", ""},
      {"7 0 1 1\n", ""},
      // Regular grids, an incomplete last row, one row: no warning.
      {rows_text({5, 5, 5, 5}), ""},
      {rows_text({5, 5, 5, 2}), ""},
      {rows_text({9}), ""},
      {"", ""},
      // A wrong column between row starts is for --check to find.
      {"0 0 1 1\n1 0 1 1\n0 1 1 1\n5 1 1 1\n", ""},
  };
  for (const Case& c : cases) {
    write_file("grid.gcp", c.text);
    // An empty result does not replace an output with lines.
    fs::remove("out.gcp");
    fs::remove("plain.gcp");
    ASSERT_EQ(run_tool({"grid.gcp", "2", "plain.gcp", "--threads", "1"}), kExitSuccess);
    const std::string expected_output = read_file("plain.gcp");
    for (const char* threads : {"1", "4"}) {
      ASSERT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--threads", threads}), kExitSuccess);
      EXPECT_EQ(messages_, "");
      EXPECT_EQ(diagnostics_,
                c.warning.empty()
                    ? ""
                    : "gridsift: grid.gcp: warning: " + c.warning +
                          "; points are taken by position, so the output is not a regular grid "
                          "(see --check)\n")
          << c.text;
      EXPECT_EQ(read_file("out.gcp"), expected_output);
    }
  }
  // Skipped lines count in the line named.
  write_file("grid.gcp", "header\n" + rows_text({3, 2, 3}));
  ASSERT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--skip-lines", "1"}), kExitSuccess);
  EXPECT_EQ(diagnostics_,
            "gridsift: grid.gcp: warning: line 7: row 1 ends after 2 of 3 points; points are "
            "taken by position, so the output is not a regular grid (see --check)\n");
}

// A separator that is no white space nor , ; : | most likely split one
// value into two: the run completes as before, warns once with the first
// such line in input order, and counts them in the summary.
TEST_F(RunTest, LinesWithALooseSeparatorWarnOnceAndCountInTheSummary) {
  // Enough lines for several blocks, the loose ones in different blocks.
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    const int c = i % 100;
    const int r = i / 100;
    const std::string head = std::to_string(c) + " " + std::to_string(r) + " ";
    text += i == 21000   ? head + "51234x5.678 5398755.306\n"
            : i == 50000 ? head + "5.1e5.5 1\n"
                         : grid_line(c, r);
  }
  write_file("grid.gcp", text);
  const std::string warning =
      "gridsift: grid.gcp:21001: warning: \"51234x5.678\" was read as two values, 51234 and "
      "5.678; 2 lines like it in all (--strict refuses them)\n";
  for (const char* threads : {"1", "4"}) {
    ASSERT_EQ(
        run_tool({"--lenient", "grid.gcp", "2", "out.gcp", "--threads", threads, "--stats=json"}),
        kExitSuccess);
    ASSERT_EQ(diagnostics_.substr(0, warning.size()), warning);
    const auto object = testing_support::parse_json_object(diagnostics_.substr(warning.size()));
    ASSERT_TRUE(object.has_value()) << diagnostics_;
    EXPECT_EQ(object->at("loose_separator_lines").text, "2");
    ASSERT_EQ(run_tool({"--lenient", "grid.gcp", "2", "out.gcp", "--threads", threads, "--stats"}),
              kExitSuccess);
    EXPECT_EQ(diagnostics_.substr(0, warning.size()), warning);
    EXPECT_NE(diagnostics_.find(" 60000 points, rows of 100: 600 complete rows; 2 lines read "
                                "with a loose separator\n"),
              std::string::npos);
    // Without --lenient the first of them fails the run, whichever thread
    // reads it; a check fails on it with --lenient too.
    EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", "--threads", threads}), kExitMalformedLine);
    EXPECT_EQ(diagnostics_,
              "gridsift: grid.gcp:21001: the third value \"51234x5.678\" is not a number; "
              "--lenient reads it as gridsift 1.1 did\n");
    for (const bool lenient : {false, true}) {
      std::vector<std::string> args = {"--check", "grid.gcp", "--threads", threads};
      if (lenient) args.push_back("--lenient");
      EXPECT_EQ(run_tool(args), kExitIrregularGrid);
      EXPECT_EQ(messages_, "ERROR: input gcp file is not a regular grid\n");
      EXPECT_EQ(diagnostics_,
                "gridsift: grid.gcp:21001: the third value \"51234x5.678\" is not a number; "
                "only --lenient reads such a line\n");
    }
  }
  EXPECT_EQ(run_tool({"--lenient", "grid.gcp", "2", "out.gcp", "-q"}), kExitSuccess);
  EXPECT_EQ(diagnostics_, "");
  write_file("one.gcp", "0 0 1.5 2.5\n1 0 53987O5.362 1\n");
  EXPECT_EQ(run_tool({"--lenient", "one.gcp", "2", "out.gcp"}), kExitSuccess);
  EXPECT_EQ(diagnostics_,
            "gridsift: one.gcp:2: warning: \"53987O5.362\" was read as two values, 53987 and "
            "5.362; 1 line like it in all (--strict refuses it)\n");
  // The same typo in the fourth value cuts it short; a fifth field is no typo.
  write_file("one.gcp", "0 0 1.5 2.5 100.0\n1 0 1.5 53987O5.362\n");
  EXPECT_EQ(run_tool({"one.gcp", "2", "out.gcp", "--lenient"}), kExitSuccess);
  EXPECT_EQ(diagnostics_,
            "gridsift: one.gcp:2: warning: \"53987O5.362\" was read as 53987, the rest of the "
            "line ignored; 1 line like it in all (--strict refuses it)\n");
}

// --strict refuses what the loose reading would take otherwise than typed,
// for a thinning and a check alike, with the line and the reason in words;
// lines it takes thin as without it.
TEST_F(RunTest, StrictReadingRefusesEveryLooseSpotWithItsReason) {
  struct Case {
    std::string bad_line;
    std::string message;  // after "line 3: "
    std::string words;    // after "grid.gcp:3: "
  };
  const Case cases[] = {
      {"0 1 51234x5.678 5398755.306", "invalid stod argument",
       "the third value \"51234x5.678\" is not a number"},
      {"0 1 1.5 2.5 100.0", "the line has a fifth field", "the line has a fifth field \"100.0\""},
      {"0,1,1,5,2,5", "the line has a fifth field", "the line has a fifth field \"2\""},
      {"0/1 1.5 2.5", "invalid stoi argument", "the column \"0/1\" is not a number"},
      // Lines longer than the quarter megabyte read at a time.
      {"0 1 1.5 2.5" + std::string(300000, ' ') + "100.0", "the line has a fifth field",
       "the line has a fifth field \"100.0\""},
      {"0 1 1.5 2.5 " + std::string(300000, 'x'), "the line has a fifth field",
       "the line has a fifth field \"" + std::string(64, 'x') +
           "\xE2\x80\xA6(300000 characters)\""},
      {"0,1,1.5" + std::string(300000, ' ') + "2,2.5", "invalid stod argument",
       "the third value \"1.5" + std::string(61, ' ') +
           "\xE2\x80\xA6(300004 characters)\" is not a number"},
  };
  for (const Case& c : cases) {
    write_file("grid.gcp", "0 0 1.5 2.5\n1 0 1.5 2.5\n" + c.bad_line + "\n1 1 1.5 2.5\n");
    EXPECT_EQ(run_tool({"--lenient", "grid.gcp", "2", "out.gcp"}), kExitSuccess) << c.bad_line;
    for (const char* threads : {"1", "4"}) {
      for (const bool check : {false, true}) {
        std::vector<std::string> args = {"--strict", "grid.gcp", "--threads", threads};
        if (!check) args.insert(args.end(), {"2", "strict.gcp"});
        if (check) args.insert(args.begin(), "--check");
        EXPECT_EQ(run_tool(args), kExitMalformedLine) << c.bad_line;
        EXPECT_EQ(messages_, "ERROR: error parsing input gcp file at line 3: " + c.message + "\n");
        EXPECT_EQ(diagnostics_, "gridsift: grid.gcp:3: " + c.words + "\n");
      }
    }
    EXPECT_FALSE(fs::exists("strict.gcp"));
  }
  write_file("grid.gcp", "0;0;1,5;2,5\n1;0;1;2\n0 1 3 4\n1, 1, 5.5, 6.25\n");
  ASSERT_EQ(run_tool({"--strict", "grid.gcp", "2", "strict.gcp"}), kExitSuccess);
  EXPECT_EQ(read_file("strict.gcp"), native_lines("0 0 1.5 2.5\n"));
  EXPECT_EQ(run_tool({"--check", "--strict", "grid.gcp"}), kExitSuccess);
}

#ifndef _WIN32
// A pattern expands to a symbolic link that leads nowhere as well: in the
// step's place it is refused as a file, and the next name is left as it was.
TEST_F(RunTest, AStepThatIsALinkLeadingNowhereIsRefused) {
  write_file("2019.gcp", rows_text({2, 2}));
  write_file("2021.gcp", "mine\n");
  fs::create_symlink("gone.gcp", "2020.gcp");
  EXPECT_EQ(run_tool({"2019.gcp", "2020.gcp", "2021.gcp"}), kExitBadArguments);
  EXPECT_EQ(messages_, "ERROR: wrong step 2020.gcp, must be greater than 1\n");
  EXPECT_EQ(read_file("2021.gcp"), "mine\n");
}
#endif

// Positions as GCPs give them (pixel centres at 0.5, a window cut from a
// larger grid, a grid from -7): read as numbers, thinned by rows where the
// first column comes back, written with every digit they had; the check
// agrees. Every thread count gives the same bytes.
TEST_F(RunTest, PositionsAreNumbersAndRowsEndWhereTheFirstColumnComesBack) {
  const std::string pixel_centres =
      "0.5 0.5 11.00000000 48.50000000\n1.5 0.5 11.10000000 48.50000000\n"
      "2.5 0.5 11.20000000 48.50000000\n0.5 1.5 11.00000000 48.40000000\n"
      "1.5 1.5 11.10000000 48.40000000\n2.5 1.5 11.20000000 48.40000000\n"
      "0.5 2.5 11.00000000 48.30000000\n1.5 2.5 11.10000000 48.30000000\n"
      "2.5 2.5 11.20000000 48.30000000\n";
  const std::string from_100 =
      "100 0 1 1\n110 0 2 1\n120 0 3 1\n130 0 4 1\n100 10 1 2\n110 10 2 2\n120 10 3 2\n"
      "130 10 4 2\n100 20 1 3\n110 20 2 3\n120 20 3 3\n130 20 4 3\n";
  const std::string from_minus_7 =
      "-7 -7 0.5 0.5\n-6 -7 1.5 0.5\n-5 -7 2.5 0.5\n-7 -6 0.5 1.5\n-6 -6 1.5 1.5\n-5 -6 2.5 1.5\n"
      "-7 -5 0.5 2.5\n-6 -5 1.5 2.5\n-5 -5 2.5 2.5\n-7 -4 0.5 3.5\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> options;
    std::string output;  // the step 2 output
    std::string check;   // --check's summary line, or its reason
  };
  const Case cases[] = {
      {"pixel centres",
       pixel_centres,
       {},
       "0.5 0.5 11 48.5\n2.5 0.5 11.2 48.5\n0.5 2.5 11 48.3\n2.5 2.5 11.2 48.3\n",
       "gridsift: grid.gcp: 9 points, rows of 3: 3 complete rows\n"},
      {"pixel centres, fixed decimals",
       pixel_centres,
       {"--decimals", "3"},
       "0.5 0.5 11.000 48.500\n2.5 0.5 11.200 48.500\n0.5 2.5 11.000 48.300\n"
       "2.5 2.5 11.200 48.300\n",
       "gridsift: grid.gcp: 9 points, rows of 3: 3 complete rows\n"},
      {"pixel centres as CSV",
       pixel_centres,
       {"--format", "csv"},
       "pixel,line,x,y\n0.5,0.5,11,48.5\n2.5,0.5,11.2,48.5\n0.5,2.5,11,48.3\n2.5,2.5,11.2,48.3\n",
       "gridsift: grid.gcp: 9 points, rows of 3: 3 complete rows\n"},
      {"columns from 100",
       from_100,
       {},
       "100 0 1 1\n120 0 3 1\n100 20 1 3\n120 20 3 3\n",
       "gridsift: grid.gcp: 12 points, rows of 4: 3 complete rows\n"},
      {"columns and rows from -7",
       from_minus_7,
       {},
       "-7 -7 0.5 0.5\n-5 -7 2.5 0.5\n-7 -5 0.5 2.5\n-5 -5 2.5 2.5\n",
       "gridsift: grid.gcp:10: the last row has 1 of 3 points\n"},
      {"every digit a position had, whole ones as integers",
       "0.1 0.30000000000000004 1 1\n1e3 12.0 2 2\n0.1 -1.25e-7 3 3\n1000 +7 4 4\n"
       "0.1 5 5 5\n1000.000 5 6 6\n",
       {"--row-step", "1", "--column-step", "1"},
       "0.1 0.30000000000000004 1 1\n1000 12 2 2\n0.1 -1.25e-07 3 3\n1000 7 4 4\n"
       "0.1 5 5 5\n1000 5 6 6\n",
       "gridsift: grid.gcp: 6 points, rows of 2: 3 complete rows\n"},
      {"a row of another column sequence",
       "0.5 0 1 1\n1.5 0 1 1\n0.5 1 1 1\n1.25 1 1 1\n",
       {},
       "0.5 0 1 1\n",
       "gridsift: grid.gcp:4: row 1 has column 1.25 where the first row has 1.5\n"},
  };
  for (const Case& c : cases) {
    write_file("grid.gcp", c.text);
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> args = c.options;
      for (const char* arg : {"grid.gcp", "2", "out.gcp", "--threads"}) args.emplace_back(arg);
      args.emplace_back(threads);
      ASSERT_EQ(run_tool(args), kExitSuccess) << c.what << ": " << messages_ << diagnostics_;
      EXPECT_EQ(read_file("out.gcp"), native_lines(c.output)) << c.what;
      EXPECT_EQ(diagnostics_, "") << c.what;
      const int status = run_tool({"--check", "grid.gcp", "--threads", threads});
      const bool regular = c.check.find(" points, rows of ") != std::string::npos;
      EXPECT_EQ(status, regular ? kExitSuccess : kExitIrregularGrid) << c.what;
      EXPECT_EQ(diagnostics_.substr(0, c.check.size()), c.check) << c.what;
    }
  }
  // A position outside the 32-bit integer range is refused, written as an
  // integer or not, as integers always were.
  struct Refused {
    std::string line;
    std::string reason;
  };
  const Refused refused[] = {
      {"0 99999999999 1 1", "the row 99999999999 is outside the 32-bit integer range"},
      {"1e10 0 1 1", "the column 1e10 is outside the 32-bit integer range"},
      {"2147483647.5 0 1 1", "the column 2147483647.5 is outside the 32-bit integer range"},
      {"0 -2147483648.5 1 1", "the row -2147483648.5 is outside the 32-bit integer range"},
  };
  for (const Refused& r : refused) {
    write_file("grid.gcp", "0 0 1 1\n" + r.line + "\n");
    EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp"}), kExitMalformedLine) << r.line;
    EXPECT_EQ(diagnostics_, "gridsift: grid.gcp:2: " + r.reason + "\n") << r.line;
  }
  write_file("grid.gcp", "-2147483648.0 2147483647 1 1\n");
  EXPECT_EQ(run_tool({"grid.gcp", "2", "-"}), kExitSuccess);
}

TEST_F(RunTest, CheckReadsTheWholeGridAndSaysWhetherItIsRegular) {
  struct Case {
    std::string text;
    int status;
    std::string diagnostics;
  };
  const Case cases[] = {
      {rows_text({5, 5, 5, 5}), kExitSuccess,
       "gridsift: grid.gcp: 20 points, rows of 5: 4 complete rows\n"},
      {rows_text({9}), kExitSuccess, "gridsift: grid.gcp: 9 points, rows of 9: 1 complete row\n"},
      {"", kExitSuccess,
       "gridsift: grid.gcp: warning: the input holds no points: the grid is empty\n"},
      // Pixel grids: the columns are positions 0, 10, 20, ..., as every row repeats them.
      {rows_text({4, 4, 4}, 10), kExitSuccess,
       "gridsift: grid.gcp: 12 points, rows of 4: 3 complete rows\n"},
      {rows_text({4, 4}, 10) + "0 2 1 1\n15 2 1 1\n20 2 1 1\n30 2 1 1\n", kExitIrregularGrid,
       "gridsift: grid.gcp:10: row 2 has column 15 where the first row has 10\n"},
      {rows_text({4, 4, 3}, 10), kExitIrregularGrid,
       "gridsift: grid.gcp:11: the last row has 3 of 4 points\n"},
      {rows_text({4, 4}, 10) + "10 2 1 1\n20 2 1 1\n30 2 1 1\n0 3 1 1\n", kExitIrregularGrid,
       "gridsift: grid.gcp:9: row 2 starts at column 10, not 0\n"},
      {rows_text({4, 2, 4}, 10), kExitIrregularGrid,
       "gridsift: grid.gcp:7: row 1 ends after 2 of 4 points\n"},
      {rows_text({5, 4, 5, 5}), kExitIrregularGrid,
       "gridsift: grid.gcp:10: row 1 ends after 4 of 5 points\n"},
      {rows_text({3, 4, 3}), kExitIrregularGrid,
       "gridsift: grid.gcp:7: row 2 starts at column 3, not 0\n"},
      {"0 0 1 1\n1 0 1 1\n0 1 1 1\n5 1 1 1\n", kExitIrregularGrid,
       "gridsift: grid.gcp:4: row 1 has column 5 where the first row has 1\n"},
      // Rows start at the first line's column, whatever it is.
      {"1 0 1 1\n", kExitSuccess, "gridsift: grid.gcp: 1 points, rows of 1: 1 complete row\n"},
      {"100 0 1 1\n110 0 1 1\n100 1 1 1\n110 1 1 1\n", kExitSuccess,
       "gridsift: grid.gcp: 4 points, rows of 2: 2 complete rows\n"},
      {"-7 0 1 1\n-6 0 1 1\n-7 1 1 1\n-6 1 1 1\n-6 2 1 1\n-7 2 1 1\n", kExitIrregularGrid,
       "gridsift: grid.gcp:5: row 2 starts at column -6, not -7\n"},
      {"100 0 1 1\n110 0 1 1\n120 0 1 1\n100 1 1 1\n110 1 1 1\n100 2 1 1\n", kExitIrregularGrid,
       "gridsift: grid.gcp:6: row 1 ends after 2 of 3 points\n"},
      {"0 0 1 1\n-1 0 1 1\n0 1 1 1\n1 1 1 1\n", kExitIrregularGrid,
       "gridsift: grid.gcp:4: row 1 has column 1 where the first row has -1\n"},
      {rows_text({5, 5, 5, 2}), kExitIrregularGrid,
       "gridsift: grid.gcp:17: the last row has 2 of 5 points\n"},
      // The first offence in input order, whichever comes first.
      {rows_text({3, 2, 3}) + "0 x\n", kExitIrregularGrid,
       "gridsift: grid.gcp:6: row 1 ends after 2 of 3 points\n"},
      {rows_text({2, 2}, 10) + "0 2 1 1\n15 2 1 1\n0 x\n", kExitIrregularGrid,
       "gridsift: grid.gcp:6: row 2 has column 15 where the first row has 10\n"},
      {rows_text({3, 3}) + "0 x\n" + rows_text({2}), kExitMalformedLine,
       "gridsift: grid.gcp:7: the row \"x\" is not a number\n"},
  };
  const std::string not_regular = "ERROR: input gcp file is not a regular grid\n";
  for (const Case& c : cases) {
    write_file("grid.gcp", c.text);
    for (const char* threads : {"1", "4"}) {
      EXPECT_EQ(run_tool({"--check", "grid.gcp", "--threads", threads}), c.status) << c.text;
      EXPECT_EQ(messages_, c.status == kExitSuccess         ? ""
                           : c.status == kExitIrregularGrid ? not_regular
                                                            : messages_);
      // The summary's last line is the time, which varies.
      const std::string shown = c.status == kExitSuccess
                                    ? diagnostics_.substr(0, diagnostics_.find("\ngridsift: ") + 1)
                                    : diagnostics_;
      EXPECT_EQ(shown, c.diagnostics) << c.text;
    }
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"grid.gcp"});  // nothing written

  // The check takes the input alone.
  write_file("grid.gcp", rows_text({2, 2}));
  EXPECT_EQ(run_tool({"--check", "grid.gcp", "2"}), kExitBadArguments);
  EXPECT_EQ(messages_, "ERROR: --check takes the input file only, no step or output\n");
  EXPECT_EQ(run_tool({"--check"}), kExitBadArguments);
  EXPECT_EQ(messages_, "Usage: gridsift input.gcp step [output.gcp]\n");
  EXPECT_EQ(run_tool({"--check", "missing.gcp"}), kExitReadError);
  // With --stats=json, the summary comes as JSON.
  EXPECT_EQ(run_tool({"--check", "grid.gcp", "--stats=json"}), kExitSuccess);
  const auto object = testing_support::parse_json_object(diagnostics_);
  ASSERT_TRUE(object.has_value()) << diagnostics_;
  EXPECT_EQ(object->at("output").kind, testing_support::JsonValue::Kind::null);
  EXPECT_EQ(object->at("points").text, "4");
  EXPECT_EQ(object->at("row_width").text, "2");
}

TEST_F(RunTest, StatsSummariseWhatWasReadAndKeptOnStandardError) {
  write_file("grid.gcp", grid_text(7, 5, 3));
  ASSERT_EQ(run_tool({"grid.gcp", "3", "out.gcp", "--stats"}), kExitSuccess);
  EXPECT_EQ(messages_, "");
  const std::string expected_head =
      "gridsift: grid.gcp: 38 points, rows of 7: 5 complete rows and 3 points of an incomplete "
      "last row (not kept)\n"
      "gridsift: out.gcp: kept 3 columns x 2 rows = 6 points, " +
      std::to_string(read_file("out.gcp").size()) + " bytes\ngridsift: ";
  EXPECT_EQ(diagnostics_.substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(std::count(diagnostics_.begin(), diagnostics_.end(), '\n'), 3);

  for (const char* threads : {"1", "4"}) {
    ASSERT_EQ(
        run_tool({"grid.gcp", "2", "--stats=json", "--column-step", "3", "--threads", threads}),
        kExitSuccess);
    const auto object = testing_support::parse_json_object(diagnostics_);
    ASSERT_TRUE(object.has_value()) << diagnostics_;
    EXPECT_EQ(diagnostics_.find('\n'), diagnostics_.size() - 1);
    const std::pair<const char*, std::string> expected[] = {
        {"input", "grid.gcp"},  {"output", "grid.gcp_2"},
        {"points", "38"},       {"row_width", "7"},
        {"complete_rows", "5"}, {"incomplete_row_points", "3"},
        {"kept_columns", "3"},  {"kept_rows", "3"},
        {"kept_points", "9"},   {"output_bytes", std::to_string(read_file("grid.gcp_2").size())},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(object->at(key).text, value) << key;
    EXPECT_GE(std::stod(object->at("seconds").text), 0.0);
  }
  // A failed run prints no summary.
  write_file("bad.gcp", "0 0 1 1\nx\n");
  EXPECT_EQ(run_tool({"bad.gcp", "2", "out.gcp", "--stats=json"}), kExitMalformedLine);
  EXPECT_EQ(diagnostics_, "gridsift: bad.gcp:2: the column \"x\" is not a number\n");
  for (const char* wrong : {"--stats=yaml", "--stats=JSON"}) {
    EXPECT_EQ(run_tool({"grid.gcp", "2", "out.gcp", wrong}), kExitBadArguments);
    EXPECT_EQ(messages_, "ERROR: wrong value " + std::string(wrong).substr(8) +
                             " for --stats, must be json\n");
  }
  // Without "=", the next argument is not the option's value.
  ASSERT_EQ(run_tool({"grid.gcp", "--stats", "2", "new.gcp"}), kExitSuccess);
  EXPECT_TRUE(fs::exists("new.gcp"));
}

// Values of every magnitude, subnormals and the largest among them, written
// with all their digits: thinned with round-trip digits and thinned again,
// they must come out as thinning the original once keeps them, bit for bit.
// The default six significant digits name the digits they drop, once, at
// the end; asked-for digits, --quiet and values they keep get no note.
TEST_F(RunTest, TheDefaultDigitsNoteTheValuesTheyRounded) {
  const std::string utm = "0 0 5398755.25 512346.4\n1 0 1.5 2.5\n2 0 45.1234567 7.0000001\n";
  const std::string note =
      "gridsift: note: 4 kept values had more than 6 significant digits "
      "and were rounded (largest change 4.75); --precision round-trip or "
      "--decimals N keeps them\n";
  struct Case {
    std::string text;
    std::vector<std::string> options;
    std::string diagnostics;
  };
  const Case cases[] = {
      {utm, {}, note},
      {utm, {"--precision", "6"}, ""},
      {utm, {"--precision=round-trip"}, ""},
      {utm, {"--decimals", "2"}, ""},
      {utm, {"-q"}, ""},
      // Trailing zeros are no digits dropped; the unkept point counts not.
      {"0 0 45.1000000 7.5\n1 0 45.1234567 1\n", {}, ""},
      {"0 0 -0.000123456789 1\n",
       {},
       "gridsift: note: 1 kept value had more than 6 significant digits and was rounded "
       "(largest change 2.11e-10); --precision round-trip or --decimals N keeps them\n"},
      // The points of an incomplete last row are never written.
      {"0 0 1 1\n1 0 1 1\n0 1 1 1\n1 1 1 1\n0 2 1.2345678 1\n", {}, ""},
  };
  for (const Case& c : cases) {
    write_file("grid.gcp", c.text);
    for (const char* threads : {"1", "4"}) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"grid.gcp", "2", "out.gcp", "--threads", threads});
      EXPECT_EQ(run_tool(args), kExitSuccess);
      EXPECT_EQ(diagnostics_, c.diagnostics) << c.text;
    }
  }
}

TEST_F(RunTest, ARoundTripOutputThinsLikeItsInput) {
  constexpr int kWidth = 12;
  constexpr int kRows = 12;
  std::mt19937_64 random(7);
  std::vector<double> values;
  std::string grid;
  for (int i = 0; i < kWidth * kRows; ++i) {
    double third = 0;
    do {
      const std::uint64_t bits = random();
      std::memcpy(&third, &bits, sizeof third);
    } while (!std::isfinite(third));
    const double fourth = i % 5 == 0 ? std::numeric_limits<double>::denorm_min() * (i + 1)
                                     : static_cast<double>(random() % 100000000) / 1e7;
    values.insert(values.end(), {third, fourth});
    grid += std::to_string(i % kWidth) + " " + std::to_string(i / kWidth) + " " +
            printf_real('g', third, 17) + " " + printf_real('g', fourth, 17) + "\n";
  }
  write_file("grid.gcp", grid);
  const std::string round_trip = "--precision=round-trip";
  ASSERT_EQ(run_tool({"grid.gcp", "2", "a.gcp", round_trip}), kExitSuccess) << messages_;
  ASSERT_EQ(run_tool({"a.gcp", "3", "b.gcp", round_trip}), kExitSuccess) << messages_;
  ASSERT_EQ(run_tool({"grid.gcp", "6", "c.gcp", round_trip}), kExitSuccess) << messages_;
  EXPECT_EQ(read_file("b.gcp"), read_file("c.gcp"));
  EXPECT_LT(read_file("a.gcp").size(), grid.size() / 4);  // fewer digits than %.17g

  std::istringstream kept(read_file("b.gcp"));
  int count = 0;
  for (std::string column, row, third, fourth; kept >> column >> row >> third >> fourth; ++count) {
    const std::size_t index = std::stoul(row) * kWidth + std::stoul(column);
    EXPECT_EQ(std::strtod(third.c_str(), nullptr), values[2 * index]) << third;
    EXPECT_EQ(std::strtod(fourth.c_str(), nullptr), values[2 * index + 1]) << fourth;
  }
  EXPECT_EQ(count, 4);
}

TEST_F(RunTest, AStepBeyondTheIntegerRangeKeepsOnlyTheFirstPoint) {
  write_file("grid.gcp", kGrid4x5);
  EXPECT_EQ(run_tool({"grid.gcp", "99999999999999999999"}), kExitSuccess);
  EXPECT_EQ(read_file("grid.gcp_99999999999999999999"), native_lines("0 0 10 20\n"));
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

TEST_F(RunTest, AReadOnlyDirectoryRefusesTheOutputWithItsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  write_file("grid.gcp", kGrid4x5);
  fs::create_directory("locked");
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (std::ofstream("locked/probe").is_open()) {
    fs::permissions("locked", fs::perms::owner_all);
    GTEST_SKIP() << "this user may write anywhere (root)";
  }
  EXPECT_EQ(run_tool({"grid.gcp", "2", "locked/out.gcp"}), kExitWriteError);
  fs::permissions("locked", fs::perms::owner_all);
  EXPECT_EQ(messages_, "ERROR: error writing output gcp file\n");
  EXPECT_EQ(diagnostics_, "gridsift: locked/out.gcp: " +
                              std::make_error_code(std::errc::permission_denied).message() + "\n");
#endif
}

// Failures the system gives no reason for get no second line; a malformed
// line gets its reason in words instead.
TEST_F(RunTest, FailuresOfTheDataAloneGetNoSecondLine) {
  write_file("grid.gcp", kGrid4x5);
  write_file("bad.gcp", "0 0 1 x\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string diagnostics;
  };
  const Case cases[] = {
      {{"bad.gcp", "2"},
       kExitMalformedLine,
       "gridsift: bad.gcp:1: the fourth value \"x\" is not a number\n"},
      {{"grid.gcp", "2", "grid.gcp"}, kExitWriteError, ""},
      // A usage error says where to read more.
      {{"grid.gcp", "1"}, kExitBadArguments, "Try 'gridsift --help' for more information.\n"},
      {{"grid.gcp", "--precision=0"},
       kExitBadArguments,
       "Try 'gridsift --help' for more information.\n"},
      {{"grid.gcp", "2", "out.gcp"}, kExitSuccess, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_tool(c.args), c.status) << c.args[0];
    EXPECT_FALSE(messages_.empty() && c.status != kExitSuccess);
    EXPECT_EQ(diagnostics_, c.diagnostics) << c.args[0];
  }
}

// An archive or UTF-16 text fails on line 1 as any bad line does; the line
// on standard error says what the file is, once.
TEST_F(RunTest, AFileOfAnotherKindIsNamedWithHowToProceed) {
  using namespace std::string_literals;
  write_file("grid.zip", "PK\x03\x04\x14\x00\x00\x00"s);
  EXPECT_EQ(run_tool({"grid.zip", "4", "out.gcp"}), kExitMalformedLine);
  EXPECT_EQ(messages_, "ERROR: error parsing input gcp file at line 1: invalid stoi argument\n");
  EXPECT_EQ(diagnostics_,
            "gridsift: grid.zip: this is a zip archive; extract the GCP file from it first, e.g. "
            "unzip -p grid.zip | gridsift - 4 out.gcp\n");
  EXPECT_FALSE(fs::exists("out.gcp"));
  // PowerShell's > writes UTF-16 with a byte-order mark.
  std::string utf16 = "\xff\xfe"s;
  for (const char c : std::string("0 0 1 2\r\n")) utf16 += std::string(1, c) + '\0';
  write_file("ps.gcp", utf16);
  EXPECT_EQ(run_tool({"ps.gcp", "4", "out.gcp"}), kExitMalformedLine);
  EXPECT_EQ(diagnostics_.rfind("gridsift: ps.gcp: this text is UTF-16 (as PowerShell's > writes "
                               "it); convert it to UTF-8 first, e.g. ",
                               0),
            0U)
      << diagnostics_;
  EXPECT_EQ(std::count(diagnostics_.begin(), diagnostics_.end(), '\n'), 1);
  // A signature further on is not the file's kind.
  write_file("late.gcp", "0 0 1 2\n\x1f\x8b\x08\n");
  EXPECT_EQ(run_tool({"late.gcp", "4", "out.gcp"}), kExitMalformedLine);
  EXPECT_EQ(diagnostics_, "gridsift: late.gcp:2: the column \"\\x1f\x8b\\x08\" is not a number\n");
}

// Compressed data is read as its text whatever the file's name; a stream
// cut short is a read error that says where it ends, and the old output
// stays.
TEST_F(RunTest, ACompressedInputCutShortIsAReadErrorSayingWhere) {
  using namespace std::string_literals;
  struct Case {
    Compression compression;
    std::string name, bytes, what;
  };
  const Case cases[] = {
      {Compression::gzip, "grid.gcp", "\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\x03grid.gcp\x00"s,
       "truncated gzip data: it ends at compressed byte 19"},
      {Compression::xz, "grid.xz",
       "\xfd"
       "7zXZ\x00\x00\x04"s,
       "truncated xz data: it ends at compressed byte 8"},
      {Compression::zstd, "grid.zst", "\x28\xb5\x2f\xfd\x24\x0b"s,
       "truncated zstd data: it ends at compressed byte 6"},
      {Compression::bzip2, "grid.bz2", "BZh91AY&SY\n"s,
       "truncated bzip2 data: it ends at compressed byte 11"},
  };
  for (const Case& c : cases) {
    if (!can_read(c.compression)) continue;  // see the next test
    write_file(c.name, c.bytes);
    write_file("out.gcp", "old\n");
    EXPECT_EQ(run_tool({c.name, "4", "out.gcp"}), kExitReadError) << c.name;
    EXPECT_EQ(messages_, "ERROR: error reading input gcp file\n");
    EXPECT_EQ(diagnostics_, "gridsift: " + c.name + ": " + c.what + "\n");
    EXPECT_EQ(read_file("out.gcp"), "old\n");
  }
}

// The text of a compressed file, as gridsift reads it.
std::string decompressed(const std::string& path) {
  InputFile file;
  EXPECT_TRUE(file.open(path));
  DecodedInput input(file);
  EXPECT_TRUE(input.open());
  testing_support::StringSink text;
  char buffer[4096];
  std::ptrdiff_t got = 0;
  while ((got = input.read(buffer, sizeof buffer)) > 0) {
    text.write(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(got, 0) << input.failure();
  return text.text;
}

// An output named .gz, .zst or .xz, or any with --compress, holds the
// plain run's text compressed, on one thread or several, and a compressed
// input thins as its text does.
// A build made without a format's library (the ci and Windows builds have
// them all) says so for such an input, and refuses such an output.
TEST_F(RunTest, ACompressionTheBuildCannotReadIsAReadError) {
  using namespace std::string_literals;
  const std::pair<Compression, std::string> signatures[] = {
      {Compression::gzip, "\x1f\x8b\x08"s},
      {Compression::zstd, "\x28\xb5\x2f\xfd"s},
      {Compression::xz,
       "\xfd"
       "7zXZ\x00"s},
      {Compression::bzip2, "BZh91AY&SY"s},
  };
  bool any_missing = false;
  for (const auto& [compression, signature] : signatures) {
    if (can_read(compression)) continue;
    any_missing = true;
    write_file("grid", signature);
    EXPECT_EQ(run_tool({"grid", "4", "out.gcp"}), kExitReadError);
    EXPECT_EQ(diagnostics_, "gridsift: grid: this is " + std::string(name_of(compression)) +
                                "-compressed data, which this build of gridsift cannot read\n");
    if (compression == Compression::bzip2) continue;  // never written
    write_file("grid.gcp", kGrid4x5);
    EXPECT_EQ(run_tool({"grid.gcp", "4", "out" + std::string(extension_of(compression))}),
              kExitBadArguments);
    EXPECT_EQ(messages_, "ERROR: this build of gridsift cannot write " +
                             std::string(name_of(compression)) + " output\n");
  }
  // The no-word-reads build leaves bzip2 and xz out, so that this is checked.
  if (!any_missing) GTEST_SKIP() << "this build reads every compression";
}

TEST_F(RunTest, ACompressedOutputHoldsThePlainRunsText) {
  std::string grid;
  for (int row = 0; row < 300; ++row) {
    for (int column = 0; column < 500; ++column) {
      grid += std::to_string(column) + " " + std::to_string(row) + " 1." + std::to_string(column) +
              " 2." + std::to_string(row) + "\n";
    }
  }
  write_file("grid.gcp", grid);
  ASSERT_EQ(run_tool({"grid.gcp", "2", "plain.gcp"}), kExitSuccess);
  const std::string plain = read_file("plain.gcp");
  struct Case {
    std::vector<std::string> args;
    std::string output;
    Compression compression;
  };
  const Case cases[] = {
      {{"grid.gcp", "2", "out.gcp.gz"}, "out.gcp.gz", Compression::gzip},
      {{"--threads", "1", "grid.gcp", "2", "out.gcp.gz"}, "out.gcp.gz", Compression::gzip},
      {{"--threads=3", "grid.gcp", "2", "out.zst", "--compress-level", "19"},
       "out.zst",
       Compression::zstd},
      {{"grid.gcp", "2", "out.xz", "--compress-level=0"}, "out.xz", Compression::xz},
      {{"--compress", "zstd", "grid.gcp", "2", "out.gcp"}, "out.gcp", Compression::zstd},
      {{"--compress", "gzip", "grid.gcp", "2", "out.xz"}, "out.xz", Compression::gzip},
  };
  for (const Case& c : cases) {
    if (!can_write(c.compression)) continue;
    SCOPED_TRACE(c.args.back());
    ASSERT_EQ(run_tool(c.args), kExitSuccess) << messages_;
    EXPECT_EQ(listing(), (std::vector<std::string>{"grid.gcp", c.output, "plain.gcp"}));
    EXPECT_EQ(compression_of_data(read_file(c.output)), c.compression);
    EXPECT_TRUE(decompressed(c.output) == plain);
    // Read back as an input, it is the grid thinned once more.
    ASSERT_EQ(run_tool({c.output, "2", "again.gcp"}), kExitSuccess);
    ASSERT_EQ(run_tool({"plain.gcp", "2", "plain_again.gcp"}), kExitSuccess);
    EXPECT_TRUE(read_file("again.gcp") == read_file("plain_again.gcp"));
    fs::remove(c.output);
    fs::remove("again.gcp");
    fs::remove("plain_again.gcp");
  }
  // Nothing kept is still a valid compressed file.
  if (!can_write(Compression::gzip)) return;
  // Each grid of the many-grids form is compressed by its output's name,
  // which keeps the input's compression ending.
  ASSERT_EQ(run_tool({"--compress", "gzip", "grid.gcp", "2", "half.gcp.gz"}), kExitSuccess);
  ASSERT_EQ(run_tool({"--step", "2", "-o", "thin", "half.gcp.gz"}), kExitSuccess) << messages_;
  ASSERT_EQ(run_tool({"plain.gcp", "2", "quarter.gcp"}), kExitSuccess);
  EXPECT_EQ(compression_of_data(read_file("thin/half.gcp_2.gz")), Compression::gzip);
  EXPECT_TRUE(decompressed("thin/half.gcp_2.gz") == read_file("quarter.gcp"));
  write_file("empty.gcp", "");
  ASSERT_EQ(run_tool({"empty.gcp", "2", "none.gz", "--stats=json"}), kExitSuccess);
  EXPECT_EQ(decompressed("none.gz"), "");
  EXPECT_NE(diagnostics_.find("\"output_bytes\":" + std::to_string(read_file("none.gz").size())),
            std::string::npos)
      << diagnostics_;
}

TEST_F(RunTest, ACompressionThatCannotBeWrittenIsAWrongArgument) {
  if (!can_write(Compression::gzip) || !can_write(Compression::zstd)) {
    GTEST_SKIP() << "this build writes neither gzip nor zstd";
  }
  write_file("grid.gcp", kGrid4x5);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"grid.gcp", "2", "out.bz2"},
       "ERROR: cannot write bzip2 output: name it .gz, .zst or .xz, or write it plain\n"},
      {{"grid.gcp", "2", "out.gcp", "--compress-level", "3"},
       "ERROR: --compress-level needs a compressed output (.gz, .zst, .xz or --compress)\n"},
      {{"grid.gcp", "2", "out.gz", "--compress-level", "10"},
       "ERROR: wrong value 10 for --compress-level, must be 1 to 9 for gzip\n"},
      {{"grid.gcp", "2", "out.zst", "--compress-level", "0"},
       "ERROR: wrong value 0 for --compress-level, must be 1 to 19 for zstd\n"},
      {{"grid.gcp", "2", "out.gz", "--compress-level", "20"},
       "ERROR: wrong value 20 for --compress-level, must be 0 to 19\n"},
      {{"grid.gcp", "2", "out.gcp", "--compress", "bzip2"},
       "ERROR: wrong value bzip2 for --compress, must be gzip, zstd or xz\n"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(run_tool(args), kExitBadArguments) << message;
    EXPECT_EQ(messages_, message);
    EXPECT_EQ(listing(), std::vector<std::string>{"grid.gcp"});
  }
}

TEST_F(RunTest, AnEmptyInputGivesAnEmptyOutput) {
  write_file("empty.gcp", "");
  EXPECT_EQ(run_tool({"empty.gcp", "2", "out.gcp"}), kExitSuccess);
  EXPECT_EQ(messages_, "");
  ASSERT_TRUE(fs::exists("out.gcp"));
  EXPECT_EQ(read_file("out.gcp"), "");
}

// An empty result over a file with lines in it is most likely a failed
// command upstream (zcat of a missing file): the old output is kept, status
// 3, unless --lenient asks for the empty result. A new or empty output, the
// null device and standard output get the empty result.
TEST_F(RunTest, AnEmptyResultNeverReplacesAFileWithLinesUnlessAskedTo) {
#ifdef _WIN32
  const std::string null_device = "NUL";
#else
  const std::string null_device = "/dev/null";
#endif
  const std::string kept = "ERROR: input gcp file held no points\n";
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::string output;
    std::string old_output;  // empty: none
    int status;
    std::string messages;
    std::string diagnostics;
  };
  const Case cases[] = {
      {"",
       {},
       "out.gcp",
       "0 0 1 1\n1 0 1 1\n2 0 1 1",
       kExitReadError,
       kept,
       "gridsift: the input held no points; out.gcp (3 lines) was kept (--lenient writes the empty "
       "result)\n"},
      {"header\n",
       {"--skip-lines", "1"},
       "out.gcp",
       "0 0 1 1\n",
       kExitReadError,
       kept,
       "gridsift: the input held no points; out.gcp (1 line) was kept (--lenient writes the empty "
       "result)\n"},
      // --quiet leaves out warnings, not errors.
      {"",
       {"-q"},
       "out.gcp",
       "0 0 1 1\n",
       kExitReadError,
       kept,
       "gridsift: the input held no points; out.gcp (1 line) was kept (--lenient writes the empty "
       "result)\n"},
      {"",
       {"--lenient"},
       "out.gcp",
       "0 0 1 1\n1 0 1 1\n2 0 1 1",
       kExitSuccess,
       "",
       "gridsift: warning: the input held no points; out.gcp (3 lines before) is now empty\n"},
      {"", {"--lenient", "-q"}, "out.gcp", "0 0 1 1\n", kExitSuccess, "", ""},
      {"", {}, "out.gcp", "", kExitSuccess, "", ""},
      {"0 0 1 1\n", {}, "out.gcp", "0 0 1 1\n", kExitSuccess, "", ""},
      {"", {}, null_device, "", kExitSuccess, "", ""},
      {"", {}, "-", "", kExitSuccess, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.output + (c.options.empty() ? "" : " " + c.options[0]));
    fs::remove("out.gcp");
    if (!c.old_output.empty()) write_file("out.gcp", c.old_output);
    // An existing empty file has nothing to lose.
    if (c.old_output.empty() && c.output == "out.gcp") write_file("out.gcp", "");
    write_file("grid.gcp", c.input);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"grid.gcp", "2", c.output});
    EXPECT_EQ(run_tool(args), c.status);
    EXPECT_EQ(messages_, c.messages);
    EXPECT_EQ(diagnostics_, c.diagnostics);
    // No temporary file is left behind.
    if (c.output != "out.gcp") {
      EXPECT_EQ(listing(), std::vector<std::string>{"grid.gcp"});
      continue;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"grid.gcp", "out.gcp"}));
    EXPECT_EQ(read_file("out.gcp"),
              c.status == kExitSuccess
                  ? native_lines(c.input.empty() || c.input == "header\n" ? "" : c.input)
                  : c.old_output);
  }
  // A compressed output is named with its size: its lines would cost
  // decompressing it.
  if (can_write(Compression::gzip)) {
    write_file("old.gcp.gz", std::string(1234, 'x'));
    write_file("grid.gcp", "");
    EXPECT_EQ(run_tool({"grid.gcp", "2", "old.gcp.gz"}), kExitReadError);
    EXPECT_EQ(diagnostics_,
              "gridsift: the input held no points; old.gcp.gz (1234 bytes) was kept (--lenient "
              "writes the empty result)\n");
    EXPECT_EQ(read_file("old.gcp.gz"), std::string(1234, 'x'));
  }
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

TEST_F(RunTest, AByteOrderMarkOpeningTheFileIsSkipped) {
  write_file("bom.gcp", std::string("\xEF\xBB\xBF") + kGrid4x5);
  EXPECT_EQ(run_tool({"bom.gcp", "2", "out.gcp"}), kExitSuccess);
  EXPECT_EQ(read_file("out.gcp"), native_lines(kGrid4x5Step2));
  // Elsewhere the mark is text; line numbers still count from the first line.
  write_file("late.gcp", std::string("\xEF\xBB\xBF"
                                     "0 0 1 1\n\xEF\xBB\xBF"
                                     "1 0 1 1\n"));
  EXPECT_EQ(run_tool({"late.gcp", "2", "out.gcp"}), kExitMalformedLine);
  EXPECT_EQ(messages_, "ERROR: error parsing input gcp file at line 2: invalid stoi argument\n");
}

TEST_F(RunTest, AFifoIsReadLikeAFile) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs are POSIX; a Windows pipe is not opened by path";
#else
  ASSERT_EQ(::mkfifo("pipe.gcp", 0600), 0);
  std::thread writer([] { std::ofstream("pipe.gcp") << kGrid4x5; });
  const int status = run_tool({"pipe.gcp", "2", "out.gcp"});
  writer.join();
  EXPECT_EQ(status, kExitSuccess);
  EXPECT_EQ(messages_, "");
  EXPECT_EQ(read_file("out.gcp"), native_lines(kGrid4x5Step2));
#endif
}

TEST_F(RunTest, AFullDiskIsAWriteError) {
  testing_support::expect_a_full_disk_is_a_write_error(dir_, in_process());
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

// The tables of testing/failed_runs.h run end to end too.
TEST_F(RunTest, AnInputThatCannotBeOpenedIsAReadError) {
  testing_support::expect_an_input_that_cannot_be_opened_is_a_read_error(dir_, in_process());
}

TEST_F(RunTest, AnOutputThatCannotBeOpenedIsAWriteError) {
  testing_support::expect_an_output_that_cannot_be_opened_is_a_write_error(dir_, in_process());
}

TEST_F(RunTest, AMalformedLineIsSaidInPlainWordsAndLeavesTheOutputAsItWas) {
  testing_support::expect_a_malformed_line_is_said_in_plain_words(dir_, in_process());
}

// The table testing/failed_runs.h runs end to end too; in-process runs take
// no shell limit, so its file-size case runs end to end only.
TEST_F(RunTest, AFailedRunLeavesEveryKindOfOutputAsItWas) {
  testing_support::expect_failed_runs_leave_every_kind_of_output_as_it_was(dir_, in_process());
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

TEST_F(RunTest, AnOutputFileWritesPiecesOneAfterAnotherAtAnOffset) {
  // Empty pieces anywhere, more pieces than one system call is given, and a
  // write after them that fills the gap before them.
  std::vector<std::string> texts(21);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k % 4 != 1) texts[k] = std::string(k + 1, "abcdefghijklmnopqrstu"[k]);
  }
  std::vector<system::WritePiece> pieces;
  std::string expected;
  for (const std::string& text : texts) {
    pieces.push_back({text.data(), text.size()});
    expected += text;
  }
  std::error_code why;
  OutputFile output;
  ASSERT_TRUE(output.open("out.gcp", why)) << why.message();
  ASSERT_TRUE(output.write_at(pieces.data(), pieces.size(), 3));
  const system::WritePiece none[] = {{nullptr, 0}, {nullptr, 0}};
  ASSERT_TRUE(output.write_at(none, 2, 3));
  ASSERT_TRUE(output.write_at("abc", 3, 0));
  ASSERT_TRUE(output.commit(why)) << why.message();
  EXPECT_EQ(read_file("out.gcp"), "abc" + expected);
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
