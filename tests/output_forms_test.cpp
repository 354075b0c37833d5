// The output's forms through the whole data path: the kept lines copied as
// they were read (--verbatim), the skipped lines copied first (--header), and
// the csv, gdal and geojson forms, for every thread count and block size,
// in order and at offsets.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/parse_words.h"
#include "pipeline/pipeline.h"
#include "pointfile/format.h"
#include "pointfile/line_reader.h"
#include "testing/in_memory.h"
#include "testing/throwing_conversions.h"

namespace gridsift {
namespace {

using testing_support::Thinned;
namespace fs = std::filesystem;

// An input's lines as a list, each with its line end (the last may have
// none), after `skip` lines and, when none are skipped, a byte-order mark.
std::vector<std::string> lines_of(std::string text, std::uint64_t skip,
                                  std::string* skipped = nullptr) {
  if (skip == 0 && text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    text.erase(0, kByteOrderMark.size());
  }
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = text.find('\n', begin);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, next - begin));
    begin = next;
  }
  for (std::uint64_t i = 0; i < skip && !lines.empty(); ++i) {
    if (skipped != nullptr) *skipped += lines.front();
    lines.erase(lines.begin());
  }
  return lines;
}

// The column a line holds, as the general reader reads it.
double column_of(const std::string& line) {
  std::string bare = line;
  while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
  return parse_point_line(bare).column;
}

// What --verbatim writes, found by arithmetic on the line numbers alone, as
// awk's NR would: line i lies in row i / W at place i % W; a row is kept when
// it is complete and a multiple of the row step (or, with the edges, the last
// complete one), a place when it is a multiple of the column step (or the
// last one). A last line without a line end gets the one before it, or LF.
std::string verbatim_reference(const std::string& text, std::uint64_t row_step,
                               std::uint64_t column_step, bool edges, std::uint64_t skip,
                               bool copy_skipped) {
  std::string out;
  std::vector<std::string> lines = lines_of(text, skip, copy_skipped ? &out : nullptr);
  if (!lines.empty() && lines.back().back() != '\n') {
    const bool crlf =
        lines.size() >= 2 && lines[lines.size() - 2].size() >= 2 &&
        lines[lines.size() - 2].compare(lines[lines.size() - 2].size() - 2, 2, "\r\n") == 0;
    lines.back() += crlf ? "\r\n" : "\n";
  }
  // A row ends where the first line's column comes back.
  std::uint64_t width = lines.size();
  for (std::uint64_t i = 1; i < lines.size(); ++i) {
    if (column_of(lines[i]) == column_of(lines[0])) {
      width = i;
      break;
    }
  }
  if (width == 0) return out;
  const std::uint64_t rows = lines.size() / width;
  for (std::uint64_t i = 0; i < rows * width; ++i) {
    const std::uint64_t r = i / width;
    const std::uint64_t c = i % width;
    const bool row_kept = r % row_step == 0 || (edges && r == rows - 1);
    const bool place_kept = c % column_step == 0 || (edges && c == width - 1);
    if (row_kept && place_kept) out += lines[i];
  }
  return out;
}

// A random grid in every form the reader takes: separators of every kind,
// decimal commas, extra fields, CR LF and LF line ends, an incomplete last
// row, and maybe no final line end.
std::string random_grid(std::mt19937& random, int rows, int width, int extra, bool final_end) {
  static const char* const kSeparators[] = {" ", "\t", ";", "  ", " \t"};
  std::uniform_int_distribution<int> pick(0, 99);
  std::string text;
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c < (r < rows ? width : extra); ++c) {
      const char* const sep = kSeparators[pick(random) % 5];
      std::string third = std::to_string(pick(random)) + "." + std::to_string(pick(random));
      if (pick(random) < 30) third[third.find('.')] = ',';
      text += std::to_string(c) + sep + std::to_string(r * 10) + sep + third + sep +
              std::to_string(pick(random) - 50) + "e" + std::to_string(pick(random) % 5);
      if (pick(random) < 20) text += " height=" + std::to_string(pick(random));
      text += pick(random) < 40 ? "\r\n" : "\n";
    }
  }
  if (!final_end) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  return text;
}

struct Input {
  std::string what;
  std::string text;
};

std::vector<Input> verbatim_inputs() {
  std::mt19937 random(2024);
  std::vector<Input> inputs = {
      {"empty", ""},
      {"one line without line end", "0;0;1,5;2,5 extra"},
      {"a last line without line end after CR LF", "0 0 1 1\r\n1 0 2 2\r\n0 1 3 3\r\n1 1 4 4"},
      {"a byte-order mark", std::string(kByteOrderMark) + "0 0 1 1\n1 0 2 2\n0 1 3 3\n1 1 4 4\n"},
      {"a line longer than any block", "0 0 1 1\r\n1 0 2 2" + std::string(9000, ' ') +
                                           "x\r\n2 0 5 5\r\n0 1 3 3\r\n1 1 4 "
                                           "4\r\n2 1 6 6" +
                                           std::string(6000, ' ')},
      {"long kept lines, CR LF", "0 0 1 1" + std::string(10001, ' ') + "\r\n1 0 2 2\n0 1 3,5 3" +
                                     std::string(9000, '\t') + "tail\r\n1 1 4 4\r\n"},
      {"a last line without line end after a long one with CR LF",
       "0 0 1 1\n0 1 2 2" + std::string(10000, ' ') + "\r\n0 2 3 3"},
      {"a long kept last line without line end",
       "0 0 1 1\r\n0 1 2 2\n0 2 3 3" + std::string(10000, ' ')},
  };
  // Long lines where the edges are: the first row's last place, and the last
  // complete row's places, its last one the input's last line or not.
  for (const bool final_row : {false, true}) {
    const std::string spaces(9000, ' ');
    std::string text;
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 3; ++c) {
        const bool long_line = (r == 0 && c == 2) || (r == 5 && c != 1) || (r == 2 && c == 2);
        text += std::to_string(c) + " " + std::to_string(r) + " 1,5 2.5" +
                (long_line ? spaces : "") + (r == 5 && c == 0 ? "\r\n" : "\n");
      }
    }
    if (final_row) {
      text.pop_back();
    } else {
      text += "0 6 7 7" + spaces + "\n";
    }
    inputs.push_back({final_row ? "long edge lines, the last without line end"
                                : "long edge lines, then an incomplete row",
                      text});
  }
  const struct {
    int rows, width, extra;
  } shapes[] = {{0, 0, 9}, {7, 7, 0}, {9, 13, 5}, {5, 11, 10}, {3, 150, 0}, {40, 3, 2}};
  for (const auto& shape : shapes) {
    for (const bool final_end : {true, false}) {
      inputs.push_back({std::to_string(shape.rows) + " rows of " + std::to_string(shape.width) +
                            ", then " + std::to_string(shape.extra) +
                            (final_end ? "" : ", no final line end"),
                        random_grid(random, shape.rows, shape.width, shape.extra, final_end)});
    }
  }
  return inputs;
}

TEST(Verbatim, WritesTheKeptLinesAsReadForEveryThreadCountAndBlockSize) {
  struct Steps {
    std::uint64_t rows, columns;
    bool edges;
    std::uint64_t skip;
    bool copy_skipped;
  };
  const Steps steps[] = {{2, 2, false, 0, false},
                         {3, 2, true, 0, false},
                         {1, 4, false, 1, true},
                         {2, 3, true, 2, true},
                         {5, 1, false, 1, false}};
  for (const Input& input : verbatim_inputs()) {
    for (const Steps& s : steps) {
      const std::string expected =
          verbatim_reference(input.text, s.rows, s.columns, s.edges, s.skip, s.copy_skipped);
      for (const unsigned threads : {1u, 3u, 8u}) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{61}, std::size_t{1} << 18}) {
          for (const bool positional : {false, true}) {
            for (const bool positional_output : {false, true}) {
              SCOPED_TRACE(input.what + ", steps " + std::to_string(s.rows) + "/" +
                           std::to_string(s.columns) + (s.edges ? " with edges" : "") + ", skip " +
                           std::to_string(s.skip) + ", " + std::to_string(threads) +
                           " threads, blocks of " + std::to_string(block) +
                           (positional ? ", positional" : ", in order") +
                           (positional_output ? ", at offsets" : ""));
              ThinSettings settings;
              settings.row_step = s.rows;
              settings.column_step = s.columns;
              settings.keep_edges = s.edges;
              settings.skip_lines = s.skip;
              settings.copy_skipped = s.copy_skipped;
              settings.verbatim = true;
              settings.threads = threads;
              settings.block_size = block;
              const Thinned run = testing_support::thin_in_memory(input.text, settings, positional,
                                                                  7, positional_output);
              ASSERT_EQ(run.result.outcome, ThinOutcome::done)
                  << documented_text(run.result.failure.error);
              ASSERT_EQ(run.text, expected);
              EXPECT_EQ(run.result.output_bytes, expected.size());
            }
          }
        }
      }
    }
  }
}

TEST(Verbatim, AMalformedLineStillFailsTheRun) {
  const std::string text = "0 0 1 1\n1 0 2 2\n0 1 x 3\n1 1 4 4\n";
  for (const unsigned threads : {1u, 3u}) {
    ThinSettings settings;
    settings.verbatim = true;
    settings.threads = threads;
    settings.block_size = 5;
    const Thinned run = testing_support::thin_in_memory(text, settings, true);
    EXPECT_EQ(run.result.outcome, ThinOutcome::malformed_line);
    EXPECT_EQ(run.result.line, 3u);
    EXPECT_EQ(run.result.failure.value_text, "x");
  }
}

// An input in memory that notes the most bytes it was asked for at once.
class WatchedSource : public testing_support::MemorySource {
 public:
  using MemorySource::MemorySource;
  std::ptrdiff_t read(char* data, std::size_t size) override {
    note(size);
    return MemorySource::read(data, size);
  }
  std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) override {
    note(size);
    return MemorySource::read_at(data, size, offset);
  }
  std::atomic<std::size_t> largest{0};

 private:
  void note(std::size_t size) {
    std::size_t seen = largest.load();
    while (seen < size && !largest.compare_exchange_weak(seen, size)) {
    }
  }
};

// A kept line many times longer than a block is copied from where it was
// read, a piece at a time: never read, and so never held, whole; so is one
// kept aside as an edge until the input ends (the first row's last place,
// a place of the last complete row).
TEST(Verbatim, CopiesALongKeptLineInPieces) {
  const std::string line = "1 0 2 2" + std::string(std::size_t{8} << 20, ' ') + "\r\n";
  const std::string last_row_line = "1 1 4 4" + std::string(std::size_t{8} << 20, ' ') + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t row_step, column_step;
    bool edges;
    std::string expected;
  };
  const Case cases[] = {
      {"kept", "0 0 1 1\r\n" + line + "0 1 3 3\r\n1 1 4 4\r\n", 2, 1, false, "0 0 1 1\r\n" + line},
      {"the first row's last place", "0 0 1 1\r\n" + line + "0 1 3 3\r\n1 1 4 4\r\n", 2, 2, true,
       "0 0 1 1\r\n" + line + "0 1 3 3\r\n1 1 4 4\r\n"},
      {"the last place of a one-row grid", "0 0 1 1\r\n" + line, 2, 2, true, "0 0 1 1\r\n" + line},
      {"the last complete row's last place",
       "0 0 1 1\r\n1 0 2 2\r\n0 1 3 3\r\n" + last_row_line + "0 2 5 5\r\n", 2, 1, true,
       "0 0 1 1\r\n1 0 2 2\r\n0 1 3 3\r\n" + last_row_line},
      {"the last complete row's last place, without line end",
       "0 0 1 1\r\n1 0 2 2\r\n0 1 3 3\r\n" + last_row_line.substr(0, last_row_line.size() - 2), 2,
       1, true, "0 0 1 1\r\n1 0 2 2\r\n0 1 3 3\r\n" + last_row_line},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      for (const bool positional : {false, true}) {
        for (const bool positional_output : {false, true}) {
          SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads" +
                       (positional ? ", positional" : "") +
                       (positional_output ? ", at offsets" : ""));
          ThinSettings settings;
          settings.verbatim = true;
          settings.row_step = c.row_step;
          settings.column_step = c.column_step;
          settings.keep_edges = c.edges;
          settings.threads = threads;
          WatchedSource source(c.text, positional, std::size_t{1} << 30);
          testing_support::StringSink sink(std::string::npos, positional_output);
          const ThinResult result = thin_stream(source, sink, settings);
          ASSERT_EQ(result.outcome, ThinOutcome::done);
          EXPECT_TRUE(sink.text == c.expected);
          EXPECT_LE(source.largest.load(), std::size_t{1} << 20);
        }
      }
    }
  }
}

// An output in memory whose temporary files are named files of a folder of
// their own, so that what was copied into them can be seen after the run;
// or, when `refuse`, one that can make none, as a missing temporary folder.
class WatchedSpillSink : public testing_support::StringSink {
 public:
  WatchedSpillSink(fs::path folder, bool refuse, bool positional)
      : StringSink(std::string::npos, positional), folder_(std::move(folder)), refuse_(refuse) {}
  std::FILE* open_spill_file() override {
    if (refuse_) {
      errno = ENOENT;
      return nullptr;
    }
    return std::fopen((folder_ / std::to_string(files++)).string().c_str(), "w+b");
  }
  void spill_failed(int error) override { failure = error; }
  // The bytes copied into them, once the run closed them.
  std::uintmax_t bytes() const {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) total += entry.file_size();
    return total;
  }
  int files = 0;
  int failure = 0;

 private:
  fs::path folder_;
  bool refuse_;
};

// A long line from a stream, which cannot be read again, is copied aside
// only when it may be written: kept, or kept aside as an edge until the
// input ends, judged from where it stands in the grid, also while the row
// width is not known. So a run that writes none needs no temporary folder.
// And however many wait, they share one temporary file.
TEST(Verbatim, CopiesAsideOnlyTheLongLinesOfAStreamThatMayBeWritten) {
  // Four points a row, five complete rows and two points: every line longer
  // than a block, and all of one length.
  constexpr std::size_t kLength = 9000;
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 22; ++i) {
    std::string line = std::to_string(i % 4) + " " + std::to_string(i / 4) + " 1.5 2,5";
    line += std::string(kLength - 1 - line.size(), ' ') + "\n";
    lines.push_back(line);
    text += line;
  }
  struct Case {
    const char* what;
    std::uint64_t row_step, column_step;
    bool edges;
    AxisWindow rows;
    std::vector<int> written;  // the lines the output holds
    int copied;                // the lines copied aside
  };
  const Case cases[] = {
      // The second row's first line is read before the width is known: it
      // may lie in the first row, at place 4.
      {"every second row and place", 2, 2, false, {}, {0, 2, 8, 10, 16, 18}, 7},
      {"the first point alone", 1000, 1000, false, {}, {0}, 1},
      {"a row window past the grid", 2, 2, false, {10, AxisWindow::kNoEnd}, {}, 0},
      // Every row not kept may be the last complete one until the input
      // ends, and while the width is not known every point of the first row
      // may be its last place.
      {"the edges", 3, 2, true, {}, {0, 2, 3, 12, 14, 15, 16, 18, 19}, 17},
  };
  const fs::path folder = fs::temp_directory_path() / "gridsift-copied-aside";
  for (const Case& c : cases) {
    std::string expected;
    for (const int i : c.written) expected += lines[static_cast<std::size_t>(i)];
    for (const unsigned threads : {1u, 3u, 8u}) {
      for (const bool positional_output : {false, true}) {
        for (const bool refuse : {false, true}) {
          SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads" +
                       (positional_output ? ", at offsets" : "") +
                       (refuse ? ", no temporary folder" : ""));
          fs::remove_all(folder);
          fs::create_directories(folder);
          ThinSettings settings;
          settings.verbatim = true;
          settings.row_step = c.row_step;
          settings.column_step = c.column_step;
          settings.keep_edges = c.edges;
          settings.rows = c.rows;
          settings.threads = threads;
          settings.block_size = 61;
          testing_support::MemorySource source(text, false, 4096);
          WatchedSpillSink sink(folder, refuse, positional_output);
          const ThinResult result = thin_stream(source, sink, settings);
          if (refuse && c.copied > 0) {
            EXPECT_EQ(result.outcome, ThinOutcome::write_failed);
            EXPECT_EQ(sink.failure, ENOENT);
            continue;
          }
          ASSERT_EQ(result.outcome, ThinOutcome::done);
          EXPECT_TRUE(sink.text == expected);
          EXPECT_EQ(sink.bytes(), c.copied * kLength);
          EXPECT_EQ(sink.files, c.copied > 0 ? 1 : 0);
        }
      }
    }
  }
  fs::remove_all(folder);
}

// The kept points in every form: the same numbers in the form's frame,
// whatever the threads, blocks and output, an empty grid included.
TEST(OutputForms, FrameTheKeptPointsForEveryThreadCountAndBlockSize) {
  const std::string grid =
      "0 0 1.5 -2\n1 0 2.25 3\n2 0 1e7 4\n0 1 5 6\n1 1 7 8\n2 1 9 10\n"
      "0 2 11 12\n1 2 13 14\n2 2 15 16\n";
  const std::string line_end(kLineEnd);
  const struct {
    PointForm form;
    std::string input;
    std::string expected;
  } cases[] = {
      {PointForm::csv, grid,
       "pixel,line,x,y" + line_end + "0,0,1.5,-2" + line_end + "2,0,1e+07,4" + line_end +
           "0,2,11,12" + line_end + "2,2,15,16" + line_end},
      {PointForm::gdal, grid,
       "-gcp 0 0 1.5 -2" + line_end + "-gcp 2 0 1e+07 4" + line_end + "-gcp 0 2 11 12" + line_end +
           "-gcp 2 2 15 16" + line_end},
      {PointForm::geojson, grid,
       R"({"type":"FeatureCollection","features":[)" + line_end +
           R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1.5,-2]},"properties":{"column":0,"row":0}})" +
           line_end +
           R"(,{"type":"Feature","geometry":{"type":"Point","coordinates":[1e+07,4]},"properties":{"column":2,"row":0}})" +
           line_end +
           R"(,{"type":"Feature","geometry":{"type":"Point","coordinates":[11,12]},"properties":{"column":0,"row":2}})" +
           line_end +
           R"(,{"type":"Feature","geometry":{"type":"Point","coordinates":[15,16]},"properties":{"column":2,"row":2}})" +
           line_end + "]}" + line_end},
      {PointForm::geojson, "",
       R"({"type":"FeatureCollection","features":[)" + line_end + "]}" + line_end},
      {PointForm::csv, "0 0 1 2\n1 0 3 4\n0 1 5 6",
       "pixel,line,x,y" + line_end + "0,0,1,2" + line_end},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      for (const std::size_t block : {std::size_t{1}, std::size_t{9}, std::size_t{4096}}) {
        for (const bool positional_output : {false, true}) {
          SCOPED_TRACE(std::to_string(static_cast<int>(c.form)) + ", " + std::to_string(threads) +
                       " threads, blocks of " + std::to_string(block) +
                       (positional_output ? ", at offsets" : ", in order"));
          ThinSettings settings;
          settings.form = c.form;
          settings.threads = threads;
          settings.block_size = block;
          const Thinned run =
              testing_support::thin_in_memory(c.input, settings, true, 7, positional_output);
          ASSERT_EQ(run.result.outcome, ThinOutcome::done);
          EXPECT_EQ(run.text, c.expected);
          EXPECT_EQ(run.result.output_bytes, c.expected.size());
        }
      }
    }
  }
}

// The edges held back to the end are written in the form too, never as the
// first feature.
TEST(OutputForms, TheEdgesHeldBackAreWrittenInTheForm) {
  const std::string grid = "0 0 1 1\n1 0 2 2\n2 0 3 3\n0 1 4 4\n1 1 5 5\n2 1 6 6\n";
  const std::string line_end(kLineEnd);
  ThinSettings settings;
  settings.form = PointForm::geojson;
  settings.keep_edges = true;
  settings.block_size = 1;
  const Thinned run = testing_support::thin_in_memory(grid, settings, false);
  ASSERT_EQ(run.result.outcome, ThinOutcome::done);
  const auto feature = [&](const char* comma, int x, int column, int row) {
    return std::string(comma) + R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" +
           std::to_string(x) + "," + std::to_string(x) + R"(]},"properties":{"column":)" +
           std::to_string(column) + R"(,"row":)" + std::to_string(row) + "}}" + line_end;
  };
  EXPECT_EQ(run.text, R"({"type":"FeatureCollection","features":[)" + line_end +
                          feature("", 1, 0, 0) + feature(",", 3, 2, 0) + feature(",", 4, 0, 1) +
                          feature(",", 6, 2, 1) + "]}" + line_end);
}

// The edge points held back to the end carry their own lines as Ids, the
// lines passed over counted, whichever block held them.
TEST(OutputForms, TheEdgesHeldBackKeepTheirLinesAsIds) {
  const std::string grid = "h\nh\n0 0 1 1\n1 0 2 2\n2 0 3 3\n0 1 4 4\n1 1 5 5\n2 1 6 6\n";
  const std::string line_end(kLineEnd);
  for (const std::size_t block : {std::size_t{1}, std::size_t{4096}}) {
    SCOPED_TRACE(block);
    ThinSettings settings;
    settings.form = PointForm::aux;
    settings.keep_edges = true;
    settings.skip_lines = 2;
    settings.block_size = block;
    const Thinned run = testing_support::thin_in_memory(grid, settings, false);
    ASSERT_EQ(run.result.outcome, ThinOutcome::done);
    const auto gcp = [&](int id, int column, int row, int x) {
      return "    <GCP Id=\"" + std::to_string(id) + "\" Pixel=\"" + std::to_string(column) +
             "\" Line=\"" + std::to_string(row) + "\" X=\"" + std::to_string(x) + "\" Y=\"" +
             std::to_string(x) + "\"/>" + line_end;
    };
    std::string expected = "<PAMDataset>";
    for (const std::string& part : {line_end, std::string("  <GCPList>"), line_end, gcp(3, 0, 0, 1),
                                     gcp(5, 2, 0, 3), gcp(6, 0, 1, 4), gcp(8, 2, 1, 6),
                                     std::string("  </GCPList>"), line_end,
                                     std::string("</PAMDataset>"), line_end}) {
      expected += part;
    }
    EXPECT_EQ(run.text, expected);
  }
}

// The coordinate system goes where each form's readers look for it, escaped
// as the form needs; GeoJSON names none for longitude and latitude.
TEST(OutputForms, TheCoordinateSystemGoesIntoTheHead) {
  const std::string line_end(kLineEnd);
  const std::string wkt = R"(GEOGCS["a & \"b\"",UNIT["degree",0.01]])";
  const struct {
    PointForm form;
    std::string srs;
    std::string head;
  } cases[] = {
      {PointForm::geojson, "EPSG:32632",
       R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::32632"}},"features":[)" +
           line_end},
      {PointForm::geojson, wkt,
       R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"GEOGCS[\"a & \\\"b\\\"\",UNIT[\"degree\",0.01]]"}},"features":[)" +
           line_end},
      {PointForm::geojson, "epsg:4326", R"({"type":"FeatureCollection","features":[)" + line_end},
      {PointForm::aux, "EPSG:4326",
       "<PAMDataset>" + line_end + R"(  <GCPList Projection="EPSG:4326">)" + line_end},
      {PointForm::aux, wkt + "\n",
       "<PAMDataset>" + line_end +
           R"(  <GCPList Projection="GEOGCS[&quot;a &amp; \&quot;b\&quot;&quot;,UNIT[&quot;degree&quot;,0.01]]&#10;">)" +
           line_end},
      {PointForm::csv, wkt, "pixel,line,x,y" + line_end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.srs);
    FormFrame frame;
    frame.srs = c.srs;
    EXPECT_EQ(form_head(c.form, frame), c.head);
  }
}

// Values that cannot be longitude and latitude are noted for GeoJSON, also
// among the edges held back; values that can, never.
TEST(OutputForms, ValuesBeyondLongitudeAndLatitudeAreNoted) {
  const struct {
    std::string grid;
    bool beyond;
  } cases[] = {
      {"0 0 180 90\n1 0 -180 -90\n0 1 1 2\n1 1 3 4\n0 2 5 6\n1 2 7 8\n", false},
      {"0 0 180.5 0\n1 0 0 0\n0 1 1 2\n1 1 3 4\n0 2 5 6\n1 2 7 8\n", true},
      {"0 0 1 1\n1 0 0 0\n0 1 1 2\n1 1 3 4\n0 2 5 6\n1 2 7 -90.25\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    ThinSettings settings;
    settings.form = PointForm::geojson;
    settings.keep_edges = true;
    settings.row_step = 4;
    settings.note_beyond_longitude_latitude = true;
    settings.block_size = 1;
    const Thinned run = testing_support::thin_in_memory(c.grid, settings, false);
    ASSERT_EQ(run.result.outcome, ThinOutcome::done);
    EXPECT_EQ(run.result.beyond_longitude_latitude, c.beyond);
  }
}

// A field after the fourth is found by the line's own separator: white
// space (a comma then being a decimal comma), or the first field's
// separator with white space around it.
TEST(LineFields, AreSeparatedAsTheLineSeparatesItsFirst) {
  const struct {
    std::string line;
    std::uint32_t number;
    const char* field;  // nullptr: the line has no such field
  } cases[] = {
      {"0 0 1,5 2,5 7,25 id-1", 5, "7,25"},
      {"0 0 1,5 2,5 7,25 id-1", 6, "id-1"},
      {"0\t0  1 2\t 8  \r", 5, "8"},
      {"0, 0, 1.5, 2.5 , 9 , x y", 6, "x y"},
      {"0;0;1,5;2,5;7,25", 5, "7,25"},
      {"\xEF\xBB\xBF"
       "0|0|1|2|3",
       5, "3"},
      {"0 0 1 2", 5, nullptr},
      {"0 0 1 2   ", 5, nullptr},
      {"0,0,1,2,", 5, nullptr},
      {"0,0,1,2,,6", 5, nullptr},
      {"0,0,1,2,,6", 6, "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " field " + std::to_string(c.number));
    std::string_view field;
    const ParseError error = find_field(c.line, c.number, field);
    if (c.field == nullptr) {
      EXPECT_EQ(error.code, ParseErrorCode::missing_field);
      EXPECT_EQ(parse_error_words(line_failure(c.line, error)),
                "the line has no field " + std::to_string(c.number));
    } else {
      ASSERT_EQ(error.code, ParseErrorCode::none);
      EXPECT_EQ(field, c.field);
    }
  }
}

// The height and the Id travel from their fields into every form that has
// a place for them, the edges held back too; a kept line without them, or
// without a number for the height, fails the run at that line, while lines
// that are not kept are not looked at.
TEST(OutputForms, TheHeightAndTheIdComeFromTheirFields) {
  const std::string grid =
      "0 0 1 2 10.5 a\n1 0 3 4\n2 0 5 6 30.25 c\n0 1 7 8 x d\n1 1 9 10\n2 1 11 12 60 f\n";
  const std::string line_end(kLineEnd);
  const struct {
    PointForm form;
    std::uint32_t id_field;
    std::string expected;
  } cases[] = {
      {PointForm::csv, 0,
       "pixel,line,x,y,z" + line_end + "0,0,1,2,10.5" + line_end + "2,0,5,6,30.25" + line_end},
      {PointForm::gdal, 0, "-gcp 0 0 1 2 10.5" + line_end + "-gcp 2 0 5 6 30.25" + line_end},
      {PointForm::geojson, 0,
       R"({"type":"FeatureCollection","features":[)" + line_end +
           R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2,10.5]},"properties":{"column":0,"row":0}})" +
           line_end +
           R"(,{"type":"Feature","geometry":{"type":"Point","coordinates":[5,6,30.25]},"properties":{"column":2,"row":0}})" +
           line_end + "]}" + line_end},
      {PointForm::aux, 6,
       "<PAMDataset>" + line_end + "  <GCPList>" + line_end +
           R"(    <GCP Id="a" Pixel="0" Line="0" X="1" Y="2" Z="10.5"/>)" + line_end +
           R"(    <GCP Id="c" Pixel="2" Line="0" X="5" Y="6" Z="30.25"/>)" + line_end +
           "  </GCPList>" + line_end + "</PAMDataset>" + line_end},
  };
  for (const auto& c : cases) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.form)) + ", blocks of " +
                   std::to_string(block));
      ThinSettings settings;
      settings.form = c.form;
      settings.z_field = 5;
      settings.id_field = c.id_field;
      settings.frame.z = true;
      settings.real_format = RealFormat{17, true};
      settings.block_size = block;
      Thinned run = testing_support::thin_in_memory(grid, settings, false);
      ASSERT_EQ(run.result.outcome, ThinOutcome::done);
      EXPECT_EQ(run.text, c.expected);
      // Row 1 is the last complete row: its edges are read from their lines.
      settings.keep_edges = true;
      run = testing_support::thin_in_memory(grid, settings, false);
      ASSERT_EQ(run.result.outcome, ThinOutcome::malformed_line);
      EXPECT_EQ(run.result.line, 4U);
      EXPECT_EQ(parse_error_words(run.result.failure), "the field 5 \"x\" is not a number");
      settings.keep_edges = false;
      settings.column_step = 1;
      run = testing_support::thin_in_memory(grid, settings, false);
      ASSERT_EQ(run.result.outcome, ThinOutcome::malformed_line);
      EXPECT_EQ(run.result.line, 2U);
      EXPECT_EQ(parse_error_words(run.result.failure), "the line has no field 5");
    }
  }
  // An Id longer than its room fails too.
  ThinSettings settings;
  settings.form = PointForm::aux;
  settings.id_field = 5;
  const Thinned run =
      testing_support::thin_in_memory("0 0 1 2 " + std::string(65, 'i') + "\n", settings, false);
  ASSERT_EQ(run.result.outcome, ThinOutcome::malformed_line);
  EXPECT_EQ(parse_error_words(run.result.failure),
            "the field 5 \"" + std::string(64, 'i') +
                "\xE2\x80\xA6(65 characters)\" is longer than 64 characters, too long for an Id");
}

}  // namespace
}  // namespace gridsift
